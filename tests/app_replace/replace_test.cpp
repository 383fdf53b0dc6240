// Every save of the application and its plug-ins that asks for a file name, typed without an
// extension where an existing file has the name the save completes it to: the replace question names
// that file, and No (or Cancel of a per-file question) leaves it bit for bit, writes nothing else and
// leaves the remembered files and the project as they were.
#include "guitest.h"
#include "mainwindowsetup.h"
#include "scriptedquestions.h"
#include "testserver.h"

#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"
#include "shell/qzendocumentdialog.h"
#include "shell/qzenkestrova.h"

#include <app/kestrovabuiltinplugins.h>
#include <app/qzencertificatedialog.h>
#include <app/qzencertificatemanager.h>
#include <app/qzenplugininterface.h>
#include <app/qzenpkistoremanager.h>
#include <pubsubconfigdocument.h>
#include <pubsubconfigpage_configurations.h>
#include <pubsubconfigtree.h>
#include <uabase/uastacksetup.h>
#include <opcua_identifiers.h>
#include <uawidgets/qzenwidgetbytestring.h>

#include <QAbstractItemView>
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "testpaths.h"

using kestrova::test::ScriptedQuestions;
using kestrova::test::TestServer;

namespace {

// The upper limit in milliseconds for one wait on the server. The waits end as soon as their
// condition holds, so a larger value costs time only when a row fails.
const int kWait = 30000;

// What the prepare step of a row hands to its save step, made anew for each row. The plain
// pointers refer to objects owned elsewhere. The unique_ptr members are owned here, so they live
// until the save is over and are destroyed before the window, which the test declares earlier.
struct Context {
    QzenKestrova* window = nullptr;
    ScriptedQuestions* scripted = nullptr;
    QString folder;
    std::string serverUrl;
    // Null until connectServer has run, so only rows that connect in their prepare step may use
    // it.
    QzenProjectNodeServer* server = nullptr;
    // The tab page that addDocument opened last. The widget a row works with can be this page
    // itself or a child of it, hence the lookups through widgetOfClass.
    QWidget* document = nullptr;
    std::unique_ptr<QzenCertificateManager> certificates;
    std::unique_ptr<QzenCertificateDialog> certificateDialog;
    std::unique_ptr<QzenEditWidgetByteString> value;
};

// One save command. prepare brings the application to the point where only the command is missing,
// and save starts it. Questions are expected in the order firstQuestion, file question, replace
// question. With "session" typed and "session.log" replaced, the save has to add the extension
// before it looks for an existing file.
struct Row {
    const char* place;
    const char* caption;  // the title of the file question
    const char* typed;    // the name typed
    const char* replaced; // the existing file the save would write
    std::function<void(Context&)> prepare;
    std::function<void(Context&)> save; // starts the save that asks for the file name
    // A question before the file question, answered No.
    const char* firstQuestion = nullptr;
    // A save that asks per file itself (DontConfirmOverwrite): its question's title; it is cancelled.
    const char* ownQuestion = nullptr;
};

// The first widget of the class at or below root.
QObject* widgetOfClass(QWidget* root, const char* className)
{
    // Looks the class up by its name at run time, so widgets whose header is not included here can
    // be found too. Derived classes match as well. findChildren does not return root itself, so
    // root is checked first. The result is null when nothing matches.
    if (!root)
        return nullptr;
    if (root->inherits(className))
        return root;
    for (QWidget* child : root->findChildren<QWidget*>())
        if (child->inherits(className))
            return child;
    return nullptr;
}

void connectServer(Context& context)
{
    // The address is passed the way a start argument would be, which adds a server to the project.
    // value(0) instead of at(0) keeps an empty id list from ending the program, and the check
    // below then reports the missing server.
    context.window->handleCommandLine({QString::fromStdString(context.serverUrl)});
    context.server = context.window->projectModel()->findServer(context.window->projectServerIds().value(0));
    QVERIFY(context.server);
    // Connecting needs the event loop, which this macro keeps running while it waits. A failed
    // check leaves only this helper, so callers ask currentTestFailed() before they use
    // context.server.
    QTRY_VERIFY_WITH_TIMEOUT(context.server->connectionStatus() == QzenConnected, 60000);
    context.window->projectView()->setCurrentIndex(context.window->projectModel()->nodeIndex(context.server));
}

void addDocument(Context& context, const QString& type)
{
    // The answer has to be in place before the command runs, because sltDocumentAdd returns only
    // after its dialog is closed. The function picks the document type by its visible text and
    // accepts the dialog.
    context.scripted->answerDialog(
        [type](QDialog* d) {
            auto* dialog = static_cast<QzenDocumentDialog*>(d);
            dialog->typeCombo()->setCurrentIndex(dialog->typeCombo()->findText(type));
            return int(QDialog::Accepted);
        },
        QStringLiteral("Add Document"));
    context.window->sltDocumentAdd();
    // Relies on the new document becoming the current tab. The pending count below shows that the
    // dialog really came up and used its answer.
    context.document = context.window->documentTabWidget()->currentWidget();
    QVERIFY2(context.document, qPrintable(type));
    QCOMPARE(context.scripted->pending(), 0);
}

// What the director tells every plug-in when the user selects a node of the server's tree.
void selectNode(Context& context, const char* id, int nodeClass)
{
    const unsigned int serverId = context.server->projectServerId();
    // Calls the plug-ins directly, so the node need not be loaded or visible in the tree. Plug-ins
    // without the event interface are skipped, and each one hears of the server before the node.
    for (QObject* plugin : context.window->pluginManager().plugins()) {
        if (auto* events = qobject_cast<QzenAppEventInterface*>(plugin)) {
            events->currentServerChanged(serverId);
            events->currentNodeChanged(serverId, UaNodeId::parseXmlText(UaString(id)), nodeClass,
                UaNodeId(OpcUaId_ObjectsFolder, 0));
        }
    }
}

// Finds a command among the actions of the first tree view in the server's widget. The text must
// match exactly, with its dots. The result is null while the widget or the command does not exist,
// so a prepare step checks it before the save step uses it.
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

// The own store's folders.
QzenCertificateStoreInfo ownStore()
{
    // The paths are asked for when a row runs, not when the table is built: the PKI store is
    // started only in initTestCase, after the static objects of this file exist.
    const QString pki = QzenPkiStoreManager::instance()->pkiPath();
    QzenCertificateStoreInfo info;
    info.trustedCertificateFolder = pki + QStringLiteral("/trusted/certs");
    info.trustedCrlFolder = pki + QStringLiteral("/trusted/crl");
    info.issuerCertificateFolder = pki + QStringLiteral("/issuers/certs");
    info.issuerCrlFolder = pki + QStringLiteral("/issuers/crl");
    info.rejectedFolder = pki + QStringLiteral("/rejected");
    info.certificateFile = QzenPkiStoreManager::instance()->certificateFile();
    info.privateKeyFile = QzenPkiStoreManager::instance()->privateKeyFile();
    return info;
}

void nodesetExport(Context& context, bool allNamespaces)
{
    connectServer(context);
    // A failed check inside a helper returns from that helper alone. Without this test the next
    // steps would go on with a null server or document.
    if (QTest::currentTestFailed())
        return;
    addDocument(context, QStringLiteral("XML Nodeset Export View"));
    if (QTest::currentTestFailed())
        return;
    auto* namespaces = context.document->findChild<QListWidget*>(QStringLiteral("listWidget_namespaces"));
    QVERIFY(namespaces);
    // More than one entry is needed because the branch for a single namespace checks the item at
    // index 1.
    QTRY_VERIFY_WITH_TIMEOUT(namespaces->count() > 1, kWait);
    if (allNamespaces) {
        context.document->findChild<QRadioButton*>(QStringLiteral("radioButton_exportAll"))->setChecked(true);
    } else {
        context.document->findChild<QRadioButton*>(QStringLiteral("radioButton_exportSelected"))->setChecked(true);
        namespaces->item(1)->setCheckState(Qt::Checked);
    }
}

void pubSubDocument(Context& context)
{
    addDocument(context, QStringLiteral("PubSub Config View"));
    if (QTest::currentTestFailed())
        return;
    // The cast gives null both when no such widget was found and when its type is wrong, so the
    // single check below covers both.
    auto* document =
        qobject_cast<QzenPubSubConfigDocument*>(widgetOfClass(context.document, "QzenPubSubConfigDocument"));
    QVERIFY(document);
    // A new configuration added with the configurations page's button, its row current.
    QTreeWidget* network = document->networkTree();
    QTreeWidget* rows = document->configurationsPage()->tree();
    network->setCurrentItem(network->topLevelItem(0));
    // The button is picked by its position, so the order of the page's tool buttons matters here.
    document->configurationsPage()->toolButtons().at(1)->click();
    // The new configuration may not be listed for the network item that is current now. The loop
    // makes one top-level item after the other current and stops at the first for which the page
    // shows a row.
    for (int i = 0; i < network->topLevelItemCount() && rows->topLevelItemCount() == 0; ++i)
        network->setCurrentItem(network->topLevelItem(i));
    // On failure the message gives the number of network items and of configurations in the
    // project, which tells a configuration that was never added from one that is merely not shown.
    QVERIFY2(rows->topLevelItemCount() > 0,
        qPrintable(QStringLiteral("network %1 configurations %2")
                       .arg(document->networkTree()->topLevelItemCount())
                       .arg(document->project()->configurations().size())));
    rows->setCurrentItem(rows->topLevelItem(0));
}

void savePubSubConfiguration(Context& context)
{
    // Looks the widget up again, since the context keeps only the tab page. The unchecked cast
    // relies on pubSubDocument having verified the same lookup before.
    static_cast<QzenPubSubConfigDocument*>(widgetOfClass(context.document, "QzenPubSubConfigDocument"))
        ->configurationsPage()
        ->sltSaveToFile();
}

void certificateManager(Context& context)
{
    // Kept in the context because the save step runs after this function has returned.
    context.certificates = std::make_unique<QzenCertificateManager>(ownStore());
}

// The table behind replacingTheCompletedFileAsks, one test row per entry. Where typed and replaced
// are equal, the name is expected to be used as typed. "config.bin" becomes "config.bin.uabinary":
// a foreign suffix is kept and the format's own is added after it. The project rows mark the
// project as modified first, so a save that clears the mark in spite of No shows up in
// windowState.
const Row kRows[] = {
    // The main window
    {"main window: Save Log As", "Save Log As", "session", "session.log", [](Context&) {},
        [](Context& c) { c.window->sltLogSave(); }},
    {"main window: Save Project As", "Save Project", "plant", "plant.uap",
        [](Context& c) { c.window->setProjectModified(); }, [](Context& c) { c.window->sltFileSaveAs(); }},
    {"main window: Save of a project never saved", "Save Project", "plant", "plant.uap",
        [](Context& c) { c.window->setProjectModified(); }, [](Context& c) { c.window->sltFileSave(); }},
    // Certificates
    {"certificate manager: Copy Certificate To", "", "copy", "copy.der", certificateManager,
        [](Context& c) { c.certificates->sltCopyCertificateTo(); }},
    {"certificate manager: Save CSR", "Save CSR", "request", "request.csr", certificateManager,
        [](Context& c) { c.certificates->sltCreateCSR(); }},
    {"certificate dialog: Save Certificate of the chain", "Save Certificate", "chain", "chain.der",
        [](Context& c) {
            // Any readable certificate would do for the dialog. This one must be in the trusted
            // folder by the time the row runs.
            QFile file(QzenPkiStoreManager::instance()->pkiPath() + QStringLiteral("/trusted/certs/testserver.der"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray der = file.readAll();
            // The dialog is built directly from the bytes and a status code, so this row needs no
            // connection.
            c.certificateDialog = std::make_unique<QzenCertificateDialog>(QStringLiteral("Test Server"),
                UaByteString(der.size(), reinterpret_cast<const OpcUa_Byte*>(der.constData())),
                UaStatusCode(OpcUa_BadCertificateUntrusted));
            auto* chain = c.certificateDialog->findChild<QTreeView*>(QStringLiteral("treeView_certificateChain"));
            QVERIFY(chain->model()->rowCount() > 0);
            // The save command works on a certificate of the chain, so one has to be current
            // before it is called.
            chain->setCurrentIndex(chain->model()->index(0, 0));
        },
        [](Context& c) { QVERIFY(QMetaObject::invokeMethod(c.certificateDialog.get(), "sltSaveChainCert")); }},
    // The value editors of ByteString, String and XmlElement save through one function.
    {"value editor: Save as...", "Save", "value", "value",
        [](Context& c) {
            c.value = std::make_unique<QzenEditWidgetByteString>(1);
            // These bytes differ from those of the existing file, so a save that writes in spite
            // of No changes the folder listing.
            const QByteArray bytes("new value");
            UaByteString value(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.constData()));
            c.value->setValue(UaVariant(value, true));
        },
        [](Context& c) { c.value->loadSaveButton()->click(); }},
    // Plug-ins
    {"PubSub Config View: Save Configuration", "Save Configuration", "config", "config.uabinary", pubSubDocument,
        savePubSubConfiguration},
    {"PubSub Config View: Save Configuration, another suffix typed", "Save Configuration", "config.bin",
        "config.bin.uabinary", pubSubDocument, savePubSubConfiguration},
    {"file transfer: Read to local file...", "Save File", "local", "local",
        [](Context& c) {
            connectServer(c);
            if (QTest::currentTestFailed())
                return;
            selectNode(c, "ns=1;s=Files.Plain", OpcUa_NodeClass_Object);
            QAction* read = addressSpaceCommand(c.server, QStringLiteral("Read to local file..."));
            QVERIFY(read);
            // The command exists before it can be used. It becomes visible some time after the
            // node was selected, so the row waits for that and not just for the action.
            QTRY_VERIFY_WITH_TIMEOUT(read->isVisible(), kWait);
        },
        [](Context& c) { addressSpaceCommand(c.server, QStringLiteral("Read to local file..."))->trigger(); }},
    {"XML Nodeset Export View: one namespace", "Save Nodeset As...", "model", "model",
        [](Context& c) { nodesetExport(c, false); },
        [](Context& c) { c.document->findChild<QPushButton*>(QStringLiteral("pushButton_export"))->click(); }},
    {"XML Nodeset Export View: one file per namespace", "Save Nodeset As...", "model", "model_1",
        [](Context& c) { nodesetExport(c, true); },
        [](Context& c) { c.document->findChild<QPushButton*>(QStringLiteral("pushButton_export"))->click(); },
        nullptr, "File Already Exists"},
    {"GDS Push View: Create CSR", "Save CSR", "request", "request",
        [](Context& c) { addDocument(c, QStringLiteral("GDS Push View")); },
        [](Context& c) {
            // The slot is called by name, so the class need not be known here. A missing widget or
            // an unknown slot name makes invokeMethod return false, which fails the row. The slot
            // first asks "Create CSR", and the No scripted for it leads on to the file question.
            QVERIFY(QMetaObject::invokeMethod(widgetOfClass(c.document, "QzenGDSPushWidget"), "sltCreateCSR"));
        },
        "Create CSR"},
    {"Server Diagnostics View: Save Certificate", "Save Certificate", "server", "server",
        [](Context& c) {
            connectServer(c);
            if (QTest::currentTestFailed())
                return;
            addDocument(c, QStringLiteral("Server Diagnostics View"));
            if (QTest::currentTestFailed())
                return;
            auto* discovery = c.document->findChild<QTreeWidget*>(QStringLiteral("treeWidget_discovery"));
            auto* details = c.document->findChild<QTreeWidget*>(QStringLiteral("treeWidget_discoveryDetails"));
            QVERIFY(discovery && details);
            // The tree fills while events run. The number of top-level items is tested first,
            // because topLevelItem(0) is null in an empty tree.
            QTRY_VERIFY_WITH_TIMEOUT(discovery->topLevelItemCount() > 0 && discovery->topLevelItem(0)->childCount() > 0,
                kWait);
            // An endpoint's details: its certificate row.
            discovery->setCurrentItem(discovery->topLevelItem(0)->child(0));
            // The row is found by the start of its label, so text after "ServerCertificate" does
            // not matter. If several rows match, the last one is taken.
            QTreeWidgetItem* certificate = nullptr;
            for (int i = 0; i < details->topLevelItemCount(); ++i)
                if (details->topLevelItem(i)->text(0).startsWith(QStringLiteral("ServerCertificate")))
                    certificate = details->topLevelItem(i);
            QVERIFY(certificate);
            details->setCurrentItem(certificate);
        },
        [](Context& c) {
            QVERIFY(QMetaObject::invokeMethod(widgetOfClass(c.document, "QzenServerDiagnosticWidget"), "sltSaveCert"));
        }},
};

// Every file below the folder with its bytes.
QStringList folderFiles(const QString& folder)
{
    // Gives one line per file: the path below the folder, a space and the content in hex, such as
    // "/session.log 6b6570742000ff206279746573". Comparing two such lists shows files that were
    // added, removed, renamed or changed. Hidden files are included, so a temporary file with a
    // leading dot is noticed too.
    QStringList lines;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        lines << path.mid(folder.size()) + QLatin1Char(' ') + QString::fromLatin1(file.readAll().toHex());
    }
    // QDirIterator promises no order, so without sorting two listings of the same files could
    // differ.
    lines.sort();
    return lines;
}

QStringList windowState(const QzenKestrova& window)
{
    // Everything a refused save could change by mistake, as texts, so that one comparison covers
    // it and a failure prints readable values. The modified flag becomes "1" or "0".
    return {window.lastFiles().logFile, window.lastFiles().projectFile, window.currentProjectFile(),
        window.windowTitle(), QString::number(window.isWindowModified())};
}

// Runs what is posted (bounded rounds, no sleep).
void settle()
{
    // One round may post new events, hence several. Each round lasts about 10 ms at most and ends
    // early when nothing is left, so the whole takes roughly 200 ms at worst.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

// Both tests script the answers before they start a save. The server is started once and shared,
// while each row gets its own window, folder and script, so no remembered file passes from one row
// to the next.
class ReplaceTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        kestrova::test::useApplicationSettings();
        std::string error;
        // The PKI is started only if the stack came up, because || stops at the first failure.
        if (UaStackSetup::initialize() != 0 || !kestrova::test::startPki())
            QFAIL("stack or PKI start failed");
        // The files of the file transfer plug-in.
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js"}, &error);
        QVERIFY2(m_server, error.c_str());
        // Done before any row connects. The rows script no question about the server's
        // certificate, so connecting must not raise one.
        QVERIFY(kestrova::test::trustServer(m_server->endpointUrl()));
    }

    void cleanupTestCase() { kestrova::test::stopTrustedServer(m_server); }

    void replacingTheCompletedFileAsks_data()
    {
        // Only the index goes through the test data. The row itself holds functions and is read
        // from the table by its index. Its place becomes the name of the test row, and the count
        // comes from the size of the table, so a new entry is picked up by itself.
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(sizeof(kRows) / sizeof(kRows[0])); ++i)
            QTest::newRow(kRows[i].place) << i;
    }

    void replacingTheCompletedFileAsks()
    {
        QFETCH(int, index);
        const Row& row = kRows[index];
        // The order of these objects matters on the way out: the context goes first, then the
        // window, then the folder, and the script of answers last, so it is there for as long as
        // the window can ask something.
        ScriptedQuestions scripted;
        QTemporaryDir folder;
        QzenKestrova window;
        Context context;
        context.window = &window;
        context.scripted = &scripted;
        context.folder = folder.path();
        context.serverUrl = m_server->endpointUrl();
        row.prepare(context);
        if (QTest::currentTestFailed())
            return;
        // Answers left over from the preparation would be taken for questions of the save, so none
        // may remain.
        QCOMPARE(scripted.pending(), 0);
        {
            QFile existing(folder.filePath(QLatin1String(row.replaced)));
            QVERIFY(existing.open(QIODevice::WriteOnly));
            // The length is given because the text contains a zero byte, at which a plain string
            // would end: 5 + 2 + 6 = 13 bytes. The inner block closes the file, so all of them are
            // on disk before the listing below is taken.
            existing.write(QByteArray("kept \0\xff bytes", 13));
        }
        // Taken after prepare and after the existing file was made, so that only what the save
        // does can cause a difference.
        const QStringList filesBefore = folderFiles(folder.path());
        const QStringList stateBefore = windowState(window);
        const int askedBefore = scripted.asked().size();

        // The answers are scripted in the order in which the save will ask: the optional first
        // question, the file name, then the replace question.
        if (row.firstQuestion)
            scripted.answerMessage(QMessageBox::No, QLatin1String(row.firstQuestion));
        scripted.answerFiles(QzenQuestions::SaveFile, {folder.filePath(QLatin1String(row.typed))},
            QLatin1String(row.caption));
        // With a question of its own, the save asks under that title and is cancelled. Otherwise
        // the replace question belongs to the file question, has the same caption and is answered
        // No.
        if (row.ownQuestion)
            scripted.answerMessage(QMessageBox::Cancel, QLatin1String(row.ownQuestion));
        else
            scripted.answerMessage(QMessageBox::No, QLatin1String(row.caption));
        row.save(context);
        if (QTest::currentTestFailed())
            return;
        // A write or a change of state that the save only posted has to happen before the checks,
        // or they would pass too early.
        settle();
        QCOMPARE(scripted.pending(), 0);
        // The question names the file that would have been replaced.
        const ScriptedQuestions::Asked& question = scripted.asked().last();
        QCOMPARE(question.kind, QzenQuestions::Message);
        QVERIFY2(question.text.contains(QLatin1String(row.replaced)) && question.text.contains(QLatin1String("replace")),
            qPrintable(question.text));
        // Looks only at the file questions of the save, not at those of the preparation. The
        // option has to be set exactly in the rows whose save asks for itself: without it the user
        // would be asked twice there, and with it in the other rows not at all.
        for (int i = askedBefore; i < scripted.asked().size(); ++i)
            if (scripted.asked().at(i).kind == QzenQuestions::SaveFile)
                QCOMPARE(bool(scripted.asked().at(i).options & QFileDialog::DontConfirmOverwrite), row.ownQuestion != nullptr);
        QCOMPARE(folderFiles(folder.path()), filesBefore);
        QCOMPARE(windowState(window), stateBefore);
    }

    // Yes to the question: the completed file is the one written and remembered.
    void completedFileReplacedAfterYes_data()
    {
        QTest::addColumn<bool>("project");
        QTest::newRow("Save Log As") << false;
        QTest::newRow("Save Project As") << true;
    }
    void completedFileReplacedAfterYes()
    {
        QFETCH(bool, project);
        ScriptedQuestions scripted;
        QTemporaryDir folder;
        QzenKestrova window;
        const QString completed = folder.filePath(project ? QStringLiteral("plant.uap") : QStringLiteral("session.log"));
        {
            // Closed at the end of the block, so the old content is on disk before the save
            // replaces it.
            QFile existing(completed);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("old");
        }
        const QString caption = project ? QStringLiteral("Save Project") : QStringLiteral("Save Log As");
        // The name is typed without its extension, "plant" or "session", while the file that
        // exists is "plant.uap" or "session.log".
        scripted.answerFiles(QzenQuestions::SaveFile,
            {folder.filePath(project ? QStringLiteral("plant") : QStringLiteral("session"))}, caption);
        scripted.answerMessage(QMessageBox::Yes, caption);
        if (project)
            window.sltFileSaveAs();
        else
            window.sltLogSave();
        QCOMPARE(scripted.pending(), 0);
        // Exactly one file may be listed: a second one named as typed, such as "plant" next to
        // "plant.uap", would fail here.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QFileInfo(completed).fileName()});
        QFile written(completed);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // What a project or a log contains is not checked here, only that the old bytes are gone.
        QVERIFY(written.readAll() != "old");
        if (project) {
            // A saved project becomes both the open project and the remembered one, under the
            // completed name. For a log there is only the remembered file to check.
            QCOMPARE(window.currentProjectFile(), completed);
            QCOMPARE(window.lastFiles().projectFile, completed);
        } else {
            QCOMPARE(window.lastFiles().logFile, completed);
        }
    }

private:
    // Empty until initTestCase has started the server. The rows take only its address from here,
    // through the context.
    std::unique_ptr<TestServer> m_server;
};

KESTROVA_GUI_TEST_MAIN(ReplaceTest)
#include "replace_test.moc"
