// Every plug-in torn down while its work runs: for each of the 16 built-in plug-ins its document is
// opened (or its dock, or its address-space command, where it has no document), given a node so that
// it calls the server, and then its server is removed or disconnected or the document closed at
// once, round after round (KESTROVA_TEARDOWN_ROUNDS, default 20). Then the stress of a server that
// holds its replies back (paused): servers added and removed, disconnected and projects closed while
// the work of every plug-in waits on it. Run under ThreadSanitizer and AddressSanitizer in CI: no
// crash, no hang, no call on a deleted session or subscription, no lost apply, no wait past its bound.
#include "guitest.h"
#include "mainwindowsetup.h"
#include "scriptedquestions.h"
#include "testserver.h"

#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnode.h"
#include "project/qzenprojectnodeserver.h"
#include "shell/qzendocumentdialog.h"
#include "shell/qzenkestrova.h"

#include <app/qzennodedragdata.h>
#include <app/qzenplugininterface.h>
#include <app/qzenattributeids.h>
#include <app/qzenworker.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>

#include <opcua_identifiers.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QDropEvent>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QProgressDialog>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <app/kestrovabuiltinplugins.h>
#include "testpaths.h"

using kestrova::test::ScriptedQuestions;
using kestrova::test::TestServer;

// How a plug-in is shown with a node.
enum class Shown {
    Document, // a document of the type named; nodes are dropped on it
    Dock,     // its dock follows the current node
    Command,  // its address-space command for the node, by the command's text
};
Q_DECLARE_METATYPE(Shown)

namespace {

// A round that takes longer than this hangs (the waits are bounded by the call time-out).

int rounds()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KESTROVA_TEARDOWN_ROUNDS", &ok);
    return ok && n > 0 ? n : 20;
}

QzenDraggedNode node(const char* id, int nodeClass)
{
    QzenDraggedNode dragged;
    dragged.nodeId = UaNodeId::parseXmlText(UaString(id));
    dragged.displayName = QString::fromLatin1(id);
    dragged.nodeClass = nodeClass;
    return dragged;
}

// Runs what is posted (bounded rounds, no sleep).
void settle()
{
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QzenProjectNodeServer* connectServer(QzenKestrova& window, const std::string& url)
{
    window.handleCommandLine({QString::fromStdString(url)});
    QzenProjectNodeServer* server = window.projectModel()->findServer(window.projectServerIds().value(0));
    if (server && !QTest::qWaitFor([server] { return server->connectionStatus() == QzenConnected; }, 60000))
        return nullptr;
    return server;
}

QWidget* addDocument(QzenKestrova& window, ScriptedQuestions& scripted, const QString& type)
{
    scripted.answerDialog(
        [type](QDialog* d) {
            auto* dialog = static_cast<QzenDocumentDialog*>(d);
            dialog->typeCombo()->setCurrentIndex(dialog->typeCombo()->findText(type));
            return int(QDialog::Accepted);
        },
        QStringLiteral("Add Document"));
    window.sltDocumentAdd();
    return window.documentTabWidget()->currentWidget();
}

void removeDocument(QzenKestrova& window, QWidget* widget)
{
    for (QzenProjectNode* node : window.projectModel()->documentsNode()->childNodes()) {
        auto* document = qobject_cast<QzenProjectNodeDocument*>(node);
        if (document && document->documentWidget() == widget) {
            window.projectView()->setCurrentIndex(window.projectModel()->nodeIndex(document));
            window.sltDocumentRemove();
            return;
        }
    }
}

// What the director tells every plug-in when the user selects a server and a node in its tree.
void selectNode(QzenKestrova& window, unsigned int serverId, const QzenDraggedNode& node, const UaNodeId& parent)
{
    for (QObject* plugin : window.pluginManager().plugins()) {
        if (auto* events = qobject_cast<QzenAppEventInterface*>(plugin)) {
            events->currentServerChanged(serverId);
            events->currentNodeChanged(serverId, node.nodeId, node.nodeClass, parent);
        }
    }
}

// Drops the nodes on every view and drop target of the document, as a drag from the address space.
void dropNodes(QWidget* document, unsigned int serverId, const QList<QzenDraggedNode>& nodes)
{
    QMimeData mime;
    mime.setData(QLatin1String(QzenNodeInformationMimeType), encodeNodeInformation(int(serverId), nodes));
    QList<QPointer<QWidget>> targets;
    for (QWidget* widget : document->findChildren<QWidget*>())
        targets << widget;
    for (const QPointer<QWidget>& widget : targets) {
        if (!widget)
            continue;
        if (auto* view = qobject_cast<QAbstractItemView*>(widget.data())) {
            QAbstractItemModel* model = view->model();
            if (model && model->mimeTypes().contains(QLatin1String(QzenNodeInformationMimeType))
                && model->canDropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()))
                model->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex());
            continue;
        }
        if (!widget->acceptDrops() || qobject_cast<QAbstractItemView*>(widget->parentWidget()))
            continue;
        const QPoint centre = widget->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &enter);
        if (!widget || !enter.isAccepted())
            continue;
        QDropEvent drop(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &drop);
    }
}

// Connects a new server node to the URL; the node, or null when it did not connect in time.
QzenProjectNodeServer* addServer(QzenKestrova& window, const std::string& url, bool waitConnected = true)
{
    const QList<unsigned int> before = window.projectServerIds();
    window.handleCommandLine({QString::fromStdString(url)});
    QzenProjectNodeServer* server = nullptr;
    for (unsigned int id : window.projectServerIds())
        if (!before.contains(id))
            server = window.projectModel()->findServer(id);
    if (server && waitConnected
        && !QTest::qWaitFor([server] { return server->connectionStatus() == QzenConnected; }, 60000))
        return nullptr;
    return server;
}

QAction* addressSpaceCommand(QzenProjectNodeServer* server, const QString& text)
{
    auto* view = server->widget() ? server->widget()->findChild<QTreeView*>() : nullptr;
    if (!view)
        return nullptr;
    for (QAction* action : view->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

class TeardownTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        kestrova::test::useApplicationSettings();
        std::string error;
        if (UaStackSetup::initialize() != 0 || !kestrova::test::startPki())
            QFAIL("stack or PKI start failed");
        // The methods, files and images of the method, file transfer and image viewer plug-ins.
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js"}, &error);
        QVERIFY2(m_server, error.c_str());
        QVERIFY(kestrova::test::trustServer(m_server->endpointUrl()));
        m_held = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js"}, &error);
        QVERIFY2(m_held, error.c_str());
        QVERIFY(kestrova::test::trustServer(m_held->endpointUrl()));
        QVERIFY(m_files.isValid());
    }

    void cleanupTestCase()
    {
        if (m_held)
            m_held->resume();
        kestrova::test::stopTrustedServer(m_held);
        kestrova::test::stopTrustedServer(m_server);
    }

    void pluginTornDownWhileItsWorkRuns_data()
    {
        QTest::addColumn<Shown>("shown");
        QTest::addColumn<QString>("what");
        const auto row = [](const char* plugin, Shown shown, const char* what) {
            QTest::newRow(plugin) << shown << QString::fromLatin1(what);
        };
        row("attributes", Shown::Dock, "Attributes");
        row("references", Shown::Dock, "References");
        row("da", Shown::Document, "Data Access View");
        row("filetransfer", Shown::Command, "Read to local file...");
        row("method", Shown::Command, "Call...");
        row("imageviewer", Shown::Document, "Image Viewer");
        row("events", Shown::Document, "Event View");
        row("history", Shown::Document, "History Trend View");
        row("datalogger", Shown::Document, "Data Logger View");
        row("diagnostics", Shown::Document, "Server Diagnostics View");
        row("devices", Shown::Document, "Devices View");
        row("xmlnodesetexport", Shown::Document, "XML Nodeset Export View");
        row("certpush", Shown::Document, "GDS Push View");
        row("pubsubconfig", Shown::Document, "PubSub Config View");
        row("gdsconfig", Shown::Document, "GDS Config View");
        row("performance", Shown::Document, "Performance View");
    }

    // Each round: a connected server, the plug-in shown with a node so that its work reaches the
    // server, then at once the server removed (and the document closed). A document's rounds take
    // turns: the server removed; the document closed while its server stays; the server
    // disconnected while the document stays, then the document closed and the server removed.
    void pluginTornDownWhileItsWorkRuns()
    {
        QFETCH(Shown, shown);
        QFETCH(QString, what);
        ScriptedQuestions scripted;
        // Questions a plug-in asks on the way (a failed call, a file) are answered with Cancel.
        scripted.setFailureHandler([](const QString&) {});
        QzenKestrova window;
        window.resize(1280, 1000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (shown == Shown::Document)
            QVERIFY2(window.pluginManager().documentInterface(what), qPrintable(what));
        if (shown == Shown::Dock)
            QVERIFY2(window.findChild<QDockWidget*>(what + QStringLiteral(" Dock Widget")), qPrintable(what));

        const QList<QzenDraggedNode> dropped{node("ns=1;s=Scalar.Double", OpcUa_NodeClass_Variable),
            node("ns=1;s=Dynamic.Sine", OpcUa_NodeClass_Variable), node("ns=1;s=Images.Png", OpcUa_NodeClass_Variable),
            node("i=2253", OpcUa_NodeClass_Object)};
        const QzenDraggedNode serverObject = node("i=2253", OpcUa_NodeClass_Object);
        const UaNodeId objectsFolder(OpcUaId_ObjectsFolder, 0);
        QzenProjectNodeServer* server = nullptr;
        for (int round = 0; round < rounds(); ++round) {
            const QByteArray context = QStringLiteral("round %1").arg(round).toUtf8();
            if (!server)
                server = connectServer(window, m_server->endpointUrl());
            QVERIFY2(server, context.constData());
            const unsigned int serverId = server->projectServerId();
            bool removeServer = shown != Shown::Document || round % 3 == 0;
            const bool disconnectServer = shown == Shown::Document && round % 3 == 2;
            if (shown == Shown::Command && what == QLatin1String("Call...")) {
                selectNode(window, serverId, node("ns=1;s=Calls.NoArgs", OpcUa_NodeClass_Method),
                    UaNodeId::parseXmlText(UaString("ns=1;s=Calls")));
                QAction* call = addressSpaceCommand(server, what);
                QVERIFY2(call && call->isVisible(), context.constData());
                // The dialog reads the method's names while it opens: every other round its server
                // goes while the dialog is open, else the dialog is cancelled under the read.
                const bool inDialog = round % 2 == 0;
                scripted.answerDialog([&window, &server, inDialog](QDialog*) {
                    if (inDialog) {
                        window.sltServerRemove(server);
                        server = nullptr;
                    }
                    return int(QDialog::Rejected);
                });
                call->trigger();
                removeServer = server != nullptr;
            } else if (shown == Shown::Command) {
                selectNode(window, serverId, node("ns=1;s=Files.Plain", OpcUa_NodeClass_Object), objectsFolder);
                // Every other round the file type check is still running; else a file read is.
                if (round % 2 == 0) {
                    QAction* read = addressSpaceCommand(server, what);
                    QVERIFY2(read, context.constData());
                    QVERIFY2(QTest::qWaitFor([read] { return read->isVisible(); }, 30000), context.constData());
                    scripted.answerFiles(ScriptedQuestions::SaveFile,
                        {m_files.filePath(QStringLiteral("plain-%1.bin").arg(round))});
                    read->trigger();
                }
            } else {
                QWidget* document = shown == Shown::Document ? addDocument(window, scripted, what) : nullptr;
                QVERIFY2(shown != Shown::Document || document, context.constData());
                selectNode(window, serverId, serverObject, objectsFolder);
                if (document)
                    dropNodes(document, serverId, dropped);
                if (removeServer) {
                    window.sltServerRemove(server);
                    server = nullptr;
                }
                if (disconnectServer) {
                    window.projectView()->setCurrentIndex(window.projectModel()->nodeIndex(server));
                    window.sltServerDisconnect();
                    QVERIFY2(server->connectionStatus() == QzenDisconnected, context.constData());
                    settle();
                    removeServer = true;
                }
                if (document)
                    removeDocument(window, document);
            }
            if (removeServer && server) {
                window.sltServerRemove(server);
                server = nullptr;
            }
            settle();
        }
        if (server)
            window.sltServerRemove(server);
        settle();
        window.setWindowModified(false);
    }

    // A server that holds its replies back (paused) while every plug-in's work waits on it; then
    // at once: its server removed, the project closed, the server disconnected, its documents
    // closed, or a server removed while its connect waits for the endpoints. Each step ends while
    // the server is still paused (every wait is bounded by the call time-out); after the
    // server goes on, nothing runs on what was deleted (AddressSanitizer, ThreadSanitizer), the
    // sessions of deleted nodes end, and work for another server is applied all the same.
    void workHeldByPausedServer_data()
    {
        QTest::addColumn<QString>("step");
        for (const char* step : {"server removed", "project closed", "server disconnected", "documents closed",
                 "connecting server removed"})
            QTest::newRow(step) << QString::fromLatin1(step);
    }

    void workHeldByPausedServer()
    {
        QFETCH(QString, step);
        ScriptedQuestions scripted;
        scripted.setFailureHandler([](const QString&) {});
        QzenKestrova window;
        window.resize(1280, 1000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Work for a server that keeps answering, applied whatever happens to the held one.
        QzenProjectNodeServer* live = addServer(window, m_server->endpointUrl());
        QVERIFY(live);
        const unsigned int liveId = live->projectServerId();

        QPointer<QzenProjectNodeServer> held;
        QList<QWidget*> documents;
        const bool connecting = step == QLatin1String("connecting server removed");
        if (!connecting) {
            held = addServer(window, m_held->endpointUrl());
            QVERIFY(held);
            const unsigned int heldId = held->projectServerId();
            const QList<QzenDraggedNode> dropped{node("ns=1;s=Scalar.Double", OpcUa_NodeClass_Variable),
                node("ns=1;s=Dynamic.Sine", OpcUa_NodeClass_Variable),
                node("ns=1;s=Images.Png", OpcUa_NodeClass_Variable), node("i=2253", OpcUa_NodeClass_Object)};
            for (const char* type : {"Data Access View", "Image Viewer", "Event View", "History Trend View",
                     "Data Logger View", "Server Diagnostics View", "Devices View", "XML Nodeset Export View",
                     "GDS Push View", "PubSub Config View", "GDS Config View", "Performance View"}) {
                QWidget* document = addDocument(window, scripted, QString::fromLatin1(type));
                QVERIFY2(document, type);
                documents << document;
                dropNodes(document, heldId, dropped);
            }
            // The docks (attributes, references) follow the node selected on the held server.
            selectNode(window, heldId, node("i=2253", OpcUa_NodeClass_Object), UaNodeId(OpcUaId_ObjectsFolder, 0));
            settle();
        }
        // Short time-outs for what the steps wait on; the connects above had the usual ones (a
        // loaded machine may take longer than these to connect).
        const int callTimeout = 1500;
        window.setSetting(QStringLiteral("General.CallTimeout"), callTimeout);
        window.setSetting(QStringLiteral("General.ConnectTimeout"), callTimeout);
        m_held->pause();
        if (connecting) {
            held = addServer(window, m_held->endpointUrl(), false);
            QVERIFY(held);
            QCOMPARE(held->connectionStatus(), QzenConnecting);
        }

        QzenWorker worker;
        int applied = 0;
        worker.post(this, liveId, [&applied](UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) {
            UaReadValueIds nodes;
            nodes.allocate(1);
            UaNodeId(OpcUaId_Server_ServerStatus_State, 0).copyOut(&nodes[0].NodeId);
            nodes[0].AttributeId = QzenAttribute::Value;
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, nodes, values, diagnostics);
            return QzenWorker::Apply([&applied] { ++applied; });
        });

        // Each step returns while the held server stays paused: every wait it makes gives up on its
        // own (a wait for the paused server would never end, and the test would hit its time-out).
        if (step == QLatin1String("server removed") || connecting) {
            window.sltServerRemove(held);
        } else if (step == QLatin1String("project closed")) {
            window.closeProject();
        } else if (step == QLatin1String("server disconnected")) {
            window.projectView()->setCurrentIndex(window.projectModel()->nodeIndex(held));
            window.sltServerDisconnect();
        } else {
            for (QWidget* document : qAsConst(documents))
                removeDocument(window, document);
        }

        m_held->resume();
        // The held calls return now, on objects that must still be there.
        QVERIFY(QTest::qWaitFor([&applied] { return applied > 0; }, 60000));
        QCOMPARE(applied, 1);
        QVERIFY2(QzenProjectNodeServer::waitForEndedSessions(60000), "a deleted node's session did not end");
        if (held) {
            // The held server's node stays usable: disconnect (it may still end its session) and remove.
            window.sltServerRemove(held);
        }
        if (window.projectModel()->findServer(liveId))
            window.sltServerRemove(window.projectModel()->findServer(liveId));
        QVERIFY(QzenProjectNodeServer::waitForEndedSessions(60000));
        settle();
        window.setWindowModified(false);
    }

    // The attribute and reference windows' jobs look their server up (its session, its type cache)
    // while the GUI thread adds servers to the project and removes others: no look-up races with
    // the changes of the server list.
    void serversComeAndGoWhileReadsRun()
    {
        ScriptedQuestions scripted;
        scripted.setFailureHandler([](const QString&) {});
        QzenKestrova window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QzenProjectNodeServer* server = connectServer(window, m_server->endpointUrl());
        QVERIFY(server);
        auto* dock = window.findChild<QDockWidget*>(QStringLiteral("Attributes Dock Widget"));
        QVERIFY(dock && dock->findChild<QTreeView*>());
        QAbstractItemModel* attributes = dock->findChild<QTreeView*>()->model();
        const QzenDraggedNode shown[] = {
            node("ns=1;s=Scalar.Double", OpcUa_NodeClass_Variable), node("i=2253", OpcUa_NodeClass_Object)};
        QList<QzenProjectNodeServer*> extra;
        for (int round = 0; round < rounds(); ++round) {
            const QByteArray context = QStringLiteral("round %1").arg(round).toUtf8();
            int resets = 0;
            const QMetaObject::Connection counting
                = connect(attributes, &QAbstractItemModel::modelReset, this, [&resets] { ++resets; });
            selectNode(window, server->projectServerId(), shown[round % 2], UaNodeId(OpcUaId_ObjectsFolder, 0));
            QzenDiscoverySetting setting;
            setting.displayName = QStringLiteral("Extra %1").arg(round);
            extra.append(window.projectModel()->addServer(setting));
            if (extra.size() > 2)
                window.sltServerRemove(extra.takeFirst());
            QVERIFY2(QTest::qWaitFor([&resets] { return resets > 0; }, 30000), context.constData());
            disconnect(counting);
        }
        for (QzenProjectNodeServer* added : qAsConst(extra))
            window.sltServerRemove(added);
        window.sltServerRemove(server);
        settle();
        window.setWindowModified(false);
    }

    // The application exits (as main ends it) while a file read runs: the exit closes the session
    // under it, but an exit is no failure, so nothing is asked; the user's file stays as it was and
    // no partial file is left beside it.
    void fileReadEndsQuietlyAtExit()
    {
        QTemporaryDir serverFiles;
        QVERIFY(serverFiles.isValid());
        std::string error;
        // Small chunks: the read takes thousands of Reads and still runs at the exit.
        std::unique_ptr<TestServer> server = TestServer::start(
            {"--extension", KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js", "--extension-arg",
                "methods-files=" + serverFiles.path().toStdString(), "--extension-arg", "max-byte-string-length=1000"},
            &error);
        QVERIFY2(server, error.c_str());
        QVERIFY(kestrova::test::trustServer(server->endpointUrl()));
        {
            QFile plain(serverFiles.filePath(QStringLiteral("plain.bin")));
            QVERIFY(plain.open(QIODevice::WriteOnly));
            QVERIFY(plain.write(QByteArray(2000 * 1000, 'x')) == 2000 * 1000);
        }
        QTemporaryDir localDir;
        const QString local = localDir.filePath(QStringLiteral("exit.bin"));
        {
            QFile file(local);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        }

        ScriptedQuestions scripted;
        auto* window = new QzenKestrova;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QzenProjectNodeServer* files = addServer(*window, server->endpointUrl());
        QVERIFY(files);
        selectNode(*window, files->projectServerId(), node("ns=1;s=Files.Plain", OpcUa_NodeClass_Object),
            UaNodeId(OpcUaId_ObjectsFolder, 0));
        QAction* read = addressSpaceCommand(files, QStringLiteral("Read to local file..."));
        QVERIFY(read);
        QVERIFY(QTest::qWaitFor([read] { return read->isVisible(); }, 30000));
        scripted.answerFiles(ScriptedQuestions::SaveFile, {local});
        scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Save File")); // replaces the old local file
        read->trigger();
        // Some KiB were read (the partial file is unnamed until its commit).
        QVERIFY(QTest::qWaitFor([window] {
            const auto* progress = window->findChild<QProgressDialog*>(QStringLiteral("QzenFileTransferProgress"));
            return progress && !progress->labelText().startsWith(QLatin1Char('0'))
                && progress->labelText().endsWith(QStringLiteral(" KiB transferred"));
        }, 30000));

        // Short only for the exit's waits on the running read; the connect, the browse and the read's
        // start above had the usual time-outs (a loaded machine may take longer than this for them).
        window->setSetting(QStringLiteral("General.CallTimeout"), 1500);
        // As main ends it: the window closes, the event loop ends, shutDown, delete.
        window->setWindowModified(false);
        QVERIFY(window->close());
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();
        window->shutDown();
        QVERIFY(QzenWorker::waitForGivenUp(30000));
        delete window;
        QVERIFY(QzenProjectNodeServer::waitForEndedSessions(60000));

        QStringList titles;
        for (const ScriptedQuestions::Asked& asked : scripted.asked())
            titles << asked.title;
        // The file name and the question before the old local file is replaced; nothing at exit.
        QCOMPARE(titles, (QStringList{QStringLiteral("Save File"), QStringLiteral("Save File")}));
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
        QCOMPARE(QDir(localDir.path()).entryList(QDir::Files), QStringList{QStringLiteral("exit.bin")});
    }

private:
    std::unique_ptr<TestServer> m_server;
    // Paused by the stress: a server of its own, so that the others answer meanwhile.
    std::unique_ptr<TestServer> m_held;
    QTemporaryDir m_files;
};

KESTROVA_GUI_TEST_MAIN(TeardownTest)
#include "teardown_test.moc"
