// The editor document with the node-opcua test server: the configurations of connected servers
// join the document, and "download all" writes only the server configurations that changed.
#include "document_fixture.h"
#include "pubsubconfig_fileserver.h"
#include "pubsubconfigpage_configurations.h"

#include <app/qzenaddressspacemodel.h>
#include <app/qzenconnectionstatus.h>
#include <guitest.h>
#include <plainsession.h>
#include <scriptedquestions.h>
#include <testserver.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <QDeadlineTimer>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QLineEdit>
#include <QDialog>
#include <QFile>
#include <QThread>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <QStackedWidget>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QSettings>
#include <QtTest>

#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include "testpaths.h"

using namespace PubSubBase;
using namespace kestrova::test;

namespace {

// The ways to write a configuration to its server.
enum WriteWay { PageButton, ContextMenu, DownloadAll };
// The callers of a configuration's reload.
enum ReloadCaller { UpdateFromServer, UpdateFromAllServers, ProjectReload };

QStringList callLog(UaClientSdk::UaSession& session)
{
    ServiceCallsOnGuiThreadAllowed allowed;
    UaClientSdk::ServiceSettings settings;
    UaReadValueIds ids;
    ids.allocate(1);
    UaNodeId(UaString("PubSubCallLog"), 1).copyOut(&ids[0].NodeId);
    ids[0].AttributeId = 13; // Value
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    QStringList log;
    if (session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isBad() ||
        values.length() != 1 || OpcUa_IsBad(values[0].StatusCode))
        return {QStringLiteral("call log not readable")};
    const OpcUa_Variant& value = values[0].Value;
    if (value.Datatype == OpcUaType_String && value.ArrayType == OpcUa_VariantArrayType_Array)
        for (OpcUa_Int32 i = 0; i < value.Value.Array.Length; ++i)
            log << QString::fromUtf8(UaString(&value.Value.Array.Value.StringArray[i]).utf8Text());
    return log;
}

// A server whose configuration file holds one UDP connection, and a session to it (closed with
// service calls allowed, also when a check fails early); reused from case to case (ConfigFileServer).
struct Server : ConfigFileServer
{
    QTemporaryDir dir;
};

// `fault` as pubsubconfig_server.js takes it (none for an empty one). With `fixedLayout` the group
// "WG" is periodic-fixed with two writers whose offsets are not yet worked out, beside a dynamic
// group "WG2" whose writer "Writer 3" has raw field encoding and a field of ValueRank 0. With
// `readers` the connection has the reader groups "RG" (readers "Reader" and "Reader 2" of "Writer")
// and "RG2".
std::unique_ptr<Server> startServer(const std::string& fault = std::string(), bool fixedLayout = false,
                                    bool readers = false)
{
    auto result = std::make_unique<Server>();
    const QString file = result->dir.filePath(QStringLiteral("server.uabinary"));
    {
        PubSubConfiguration source;
        source.setNamespaceArray(stringList({"urn:kestrova:test"}));
        addInt32DataSet(source, "DataSet 1", {"A"});
        PubSubConnection* connection =
            addUdpConnection(source, "Conn", publisherIdOf(OpcUaType_UInt16, 10), "opc.udp://239.0.0.1:4840");
        WriterGroup* group = connection->addWriterGroup("WG", true, 1, 100, 1000, -1, -1,
                                                        fixedLayout ? HeaderLayoutPeriodicFixed : HeaderLayoutDynamic, 1400);
        DataSetWriter* writer = group->createDataSetWriter("Writer", true, 1, source.dataSetAt(0));
        if (readers)
        {
            ReaderGroup* readerGroup = connection->addReaderGroup("RG", true, 1400);
            for (const char* name : {"Reader", "Reader 2"})
                if (!readerGroup->addDataSetReader(name, true, connection->publisherId(), group->entry(), writer->entry(),
                                                   400, 0, 0, source.dataSetAt(0)->dataSetMetaData()))
                    return nullptr;
            connection->addReaderGroup("RG2", true, 1400);
        }
        if (fixedLayout)
        {
            addInt32DataSet(source, "DataSet 2", {"B"});
            group->createDataSetWriter("Writer 2", true, 2, source.dataSetAt(1));
            for (OpcUa_Int32 i = 0; i < group->dataSetWriterCount(); ++i)
            {
                UaUadpDataSetWriterMessageValue settings;
                if (group->dataSetWriterAt(i)->getUadpMessageSettings(settings).isNotGood()) return nullptr;
                settings.assignNetworkMessageNumber(0);
                settings.assignDataSetOffset(0);
                settings.assignConfiguredSize(0);
                group->dataSetWriterAt(i)->setUadpMessageSettings(settings);
            }
            WriterGroup* dynamic = connection->addWriterGroup("WG2", true, 2, 100, 1000, -1, -1, HeaderLayoutDynamic, 1400);
            PublishedDataSet* ranked = addInt32DataSet(source, "DataSet 3", {"C"});
            ranked->dataSetMetaData()->Fields[0].ValueRank = 0;
            DataSetWriter* raw = dynamic->createDataSetWriter("Writer 3", true, 3, ranked);
            if (!raw) return nullptr;
            raw->setDataSetFieldContentMask(0x20);
        }
        if (source.saveConfiguration(Qzen::toUaString(file)).isNotGood()) return nullptr;
    }
    if (!openConfigFileServer(*result, file, QString::fromStdString(fault), "pubsubconfig-document-test",
                              {"--extension", KESTROVA_SOURCE_DIR + "/tests/plugin_pubsubconfig/pubsubconfig_calllog.js",
                               "--extension", KESTROVA_SOURCE_DIR + "/tests/server/state_report.js"}))
        return nullptr;
    return result;
}

// Scripted questions that run `meanwhile` once, at the first message not titled `notAt` (or, with
// `atDialogs`, the first dialog): what happens while the user is asked.
struct MeanwhileQuestions : ScriptedQuestions
{
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        if (notAt.isEmpty() || title != notAt) runMeanwhile();
        return ScriptedQuestions::message(parent, icon, title, text, buttons, defaultButton);
    }
    int exec(QDialog* dialog) override
    {
        if (atDialogs) runMeanwhile();
        return ScriptedQuestions::exec(dialog);
    }
    void runMeanwhile()
    {
        if (meanwhile) std::exchange(meanwhile, nullptr)();
    }

    std::function<void()> meanwhile;
    QString notAt;
    bool atDialogs = false;
};

// The server connects as server 1 of the document; true once the document holds `configurations`.
bool connectServer(DocumentApp& app, QzenPubSubConfigDocument& document, Server& server, int configurations)
{
    app.sessions.insert(1, server.session.get());
    document.onSessionStatusChanged(1, QzenConnected);
    const auto arrived = [&document, configurations] {
        return document.project()->configurations().size() == configurations;
    };
    return QTest::qWaitFor(arrived, 30000);
}

// Makes the item current in the configuration view and sets the publishing interval on its page (a
// writer group's): the page, null without the item or the field.
QzenPubSubAbstractPage* editInterval(QzenPubSubConfigDocument& document, QTreeWidgetItem* item, double interval)
{
    if (!item) return nullptr;
    document.configurationTree()->setCurrentItem(item);
    QzenPubSubAbstractPage* page = document.currentPage();
    auto* field = page ? page->findChild<QDoubleSpinBox*>(QStringLiteral("doubleSpinBox_publishingInterval")) : nullptr;
    if (!field) return nullptr;
    field->setValue(interval);
    return page;
}

// The tool button of `type` in the item's row.
QToolButton* toolButton(QTreeWidget* tree, QTreeWidgetItem* item, int type)
{
    for (int column = 0; column < tree->columnCount(); ++column)
    {
        auto* button = qobject_cast<QToolButton*>(tree->itemWidget(item, column));
        if (button && button->property("ButtonType").toInt() == type) return button;
    }
    return nullptr;
}

} // namespace

// Address-space models over the test's session.
class PanelApp : public DocumentApp
{
public:
    QzenAddressSpaceModel* createAddressSpaceModel(unsigned int id) override
    {
        ++models;
        return sessions.contains(id) ? new QzenAddressSpaceModel(sessions.value(id), int(id), UaNodeId(85, 0)) : nullptr;
    }
    int models = 0;
};

class DocumentServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }

    // Load from server: a second click before the answer reads once; a read given up while the
    // server was paused says so, adds nothing and leaves no handle on the server once it answers
    // late; the next load adds the configuration once, current in the configuration view.
    void loadFromServerBeforeAndAfterAnswer()
    {
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        server->reusable = false; // paused
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        app.sessions.insert(1, server->session.get());
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QToolButton* load = toolButton(tree, tree->topLevelItem(0), 3);
        QVERIFY(load);

        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 700);
        server->server->pause();
        questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
        questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Read Error"));
        load->click();
        load->click();
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        server->server->resume();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(project->configurations().isEmpty());
        QCOMPARE(tree->topLevelItem(0)->childCount(), 0);
        std::string held;
        QVERIFY2(QTest::qWaitFor([&] { return server->server->command("expect file-handles=0", &held); }, 15000),
                 held.c_str());

        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
        questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
        load = toolButton(tree, tree->topLevelItem(0), 3);
        QVERIFY(load);
        load->click();
        load->click();
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(project->configurations().size(), 1);
        QCOMPARE(project->configurations().first()->name(), QStringLiteral("Line"));
        QCOMPARE(tree->topLevelItem(0)->childCount(), 1);
        QCOMPARE(tree->currentItem(), tree->topLevelItem(0)->child(0));
    }

    // A server that connects while the document is open brings its configuration, once.
    void connectedServerJoins()
    {
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        PanelApp app;
        app.addServer(1, QStringLiteral("Line"));
        ScriptedQuestions questions;
        // The address-space model goes (deferred) with the document, before the session.
        struct Flush {
            ~Flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
        } flush;
        QzenPubSubConfigDocument document(&app, nullptr);
        QVERIFY(document.project()->configurations().isEmpty());
        app.sessions.insert(1, server->session.get());
        document.onSessionStatusChanged(1, QzenConnected);
        QCOMPARE(document.configurationsPage()->serverStatus(1), 2);
        QTRY_COMPARE_WITH_TIMEOUT(document.project()->configurations().size(), 1, 30000);
        // The visible tree was rebuilt with the configuration's domain.
        QTRY_VERIFY_WITH_TIMEOUT(findItem(document.networkTree(), AppItem), 30000);
        QCOMPARE(findItem(document.networkTree(), AppItem)->text(0), QStringLiteral("Line"));
        const int reads = callLog(*server->session).filter(QRegularExpression(QStringLiteral("^Read "))).size();
        document.onSessionStatusChanged(1, QzenConnected);
        QCOMPARE(document.project()->configurations().size(), 1);
        QCOMPARE(callLog(*server->session).filter(QRegularExpression(QStringLiteral("^Read "))).size(), reads);

        // Without the main window's dock a writer shows its server's address space beside the page.
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        tree->setCurrentItem(findItem(tree, DataSetWriterItem));
        QVERIFY(document.isAddressSpaceShown());
        document.onDockWidgetsToggled(true);
        QVERIFY(!document.isAddressSpaceShown());
        document.onDockWidgetsToggled(false);
        QVERIFY(document.isAddressSpaceShown());
        QCOMPARE(app.models, 1);
        QCOMPARE(document.findChild<QStackedWidget*>(QStringLiteral("addressSpace_stackedWidget"))->count(), 1);
        tree->setCurrentItem(findItem(tree, ConnectionItem));
        QVERIFY(!document.isAddressSpaceShown());

        document.onSessionStatusChanged(1, QzenDisconnected);
        QCOMPARE(document.configurationsPage()->serverStatus(1), 0);
    }

    // The server connects again (its session dropped and came back) while its configuration is
    // still being read: one read, one configuration, no duplicate PublisherId question; a read the
    // drop cut off is followed by another, so the configuration still comes.
    void connectWhileReading_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QList<int>>("statuses"); // after the first Connected, before its result
        QTest::addColumn<int>("readErrors");
        QTest::newRow("connected twice") << QString() << QList<int>{QzenConnected} << 0;
        QTest::newRow("dropped and back") << QString()
                                          << QList<int>{QzenConnectionInterrupted, QzenConnected} << 0;
        // The read that follows succeeds: the cut-off one is not shown as an error.
        QTest::newRow("read cut off, back") << QStringLiteral("first-open")
                                            << QList<int>{QzenConnectionInterrupted, QzenConnected} << 0;
        QTest::newRow("read cut off, not back") << QStringLiteral("first-open")
                                                << QList<int>{QzenConnectionInterrupted} << 1;
    }
    void connectWhileReading()
    {
        QFETCH(QString, fault);
        QFETCH(QList<int>, statuses);
        QFETCH(int, readErrors);
        std::unique_ptr<Server> server = startServer(fault.toStdString());
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        ScriptedQuestions questions;
        for (int i = 0; i < readErrors; ++i) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Read Error"));
        QzenPubSubConfigDocument document(&app, nullptr);
        app.sessions.insert(1, server->session.get());
        document.onSessionStatusChanged(1, QzenConnected);
        // The read's result comes back through the event loop, so the first read is still open here.
        for (int status : statuses) document.onSessionStatusChanged(1, status);
        const bool back = statuses.last() == QzenConnected;
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QCOMPARE(document.project()->configurations().size(), fault.isEmpty() || back ? 1 : 0);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), readErrors);
        // The next connect reads only when no configuration came: one good read in all.
        document.onSessionStatusChanged(1, QzenConnected);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QCOMPARE(document.project()->configurations().size(), 1);
        QCOMPARE(callLog(*server->session).filter(QRegularExpression(QStringLiteral("^Open "))).size(), 1);
        QCOMPARE(questions.asked().size(), readErrors);
    }

    // A server's configuration arrives while a page holds edits of another configuration: it shows
    // at once, the edited element stays current with its edits, nothing is asked.
    void connectWhileEditing()
    {
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* local = addConfiguration(document, QStringLiteral("Plant"), 100);
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* connection = findItem(tree, ConnectionItem);
        tree->setCurrentItem(connection);
        QzenPubSubAbstractPage* page = document.currentPage();
        QVERIFY(page);
        auto* name = page->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"));
        QVERIFY(name);
        name->setText(QStringLiteral("Edited"));
        QVERIFY(page->isModified());

        // The server's configuration comes in beside the edited one: nothing asked, the edits stay.
        const void* edited = PubSubTree::itemObjectPointer(connection);
        app.sessions.insert(1, server->session.get());
        document.onSessionStatusChanged(1, QzenConnected);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(document.project()->configurations().size(), 2, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(questions.asked().size(), 0);
        QCOMPARE(tree->topLevelItem(0)->childCount(), 2);
        QVERIFY(tree->currentItem());
        QCOMPARE(PubSubTree::itemObjectPointer(tree->currentItem()), edited);
        QCOMPARE(document.currentPage(), page);
        QVERIFY(page->isModified());
        QCOMPARE(name->text(), QStringLiteral("Edited"));
        QCOMPARE(Qzen::toQString(local->connectionAt(0)->name()), QStringLiteral("Conn A"));

        // Applied now, a rebuild keeps the connection.
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(Qzen::toQString(local->connectionAt(0)->name()), QStringLiteral("Edited"));
        document.rebuildTree();
        QCOMPARE(tree->topLevelItem(0)->childCount(), 2);
    }

    // A server's configuration arrives during a question of an apply (from the leave prompt or by
    // OK): the tree is built anew though no element went, so the apply goes on and the applied
    // element's new item takes the mark.
    void connectWhileApplying_data()
    {
        QTest::addColumn<bool>("leave"); // applied from the leave prompt of another selection, not by OK
        QTest::newRow("left with Apply") << true;
        QTest::newRow("OK") << false;
    }
    void connectWhileApplying()
    {
        QFETCH(bool, leave);
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        MeanwhileQuestions questions;
        questions.notAt = QStringLiteral("Changes not applied");
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        PubSubConfigurationData* local = addConfiguration(document, QStringLiteral("Plant"), 100);
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* item = findItem(tree, WriterGroupItem);
        QzenPubSubAbstractPage* page = editInterval(document, item, 0);
        QVERIFY(page);
        QVERIFY(page->isModified());

        bool arrived = false;
        questions.meanwhile = [&] {
            arrived = connectServer(app, document, *server, 2);
        };
        if (leave) questions.answerMessage(QMessageBox::Apply, QStringLiteral("Changes not applied"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Publishing Interval potentially invalid"));
        const quint64 drops = project->dropCount();
        if (leave)
            tree->setCurrentItem(item->parent());
        else
            document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(arrived);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(project->dropCount(), drops);
        QCOMPARE(local->connectionAt(0)->writerGroupAt(0)->publishingInterval(), 0.0);
        QVERIFY(project->isModified(local));
        QTreeWidgetItem* group = findItem(tree, WriterGroupItem);
        QVERIFY(group);
        QCOMPARE(PubSubTree::itemObject<WriterGroup>(group), local->connectionAt(0)->writerGroupAt(0));
        // After OK the applied element stays current, its page shown without edits.
        if (!leave)
        {
            QCOMPARE(tree->currentItem(), group);
            QCOMPARE(document.currentPage(), page);
        }
        QVERIFY(!page->isModified());
        QVERIFY2(findItem(tree, ConfigurationItem)->text(0).endsWith(QLatin1Char('*')),
                 qPrintable(findItem(tree, ConfigurationItem)->text(0)));
    }

    // A server's configuration arrives while the user is asked about a page's edits on leaving its
    // item: the items asked about stay until the answer was carried out, then the tree is built anew.
    void connectWhileAskedToApply_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("Apply") << int(QMessageBox::Apply);
        QTest::newRow("Discard") << int(QMessageBox::Discard);
        QTest::newRow("Cancel") << int(QMessageBox::Cancel);
    }
    void connectWhileAskedToApply()
    {
        QFETCH(int, answer);
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        MeanwhileQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        PubSubConfigurationData* local = addConfiguration(document, QStringLiteral("Plant"), 100);
        WriterGroup* group = local->connectionAt(0)->writerGroupAt(0);
        const double before = group->publishingInterval();
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* item = findItem(tree, WriterGroupItem);
        QzenPubSubAbstractPage* page = editInterval(document, item, 250);
        QVERIFY(page);
        QVERIFY(page->isModified());

        bool arrived = false;
        questions.meanwhile = [&] {
            arrived = connectServer(app, document, *server, 2);
        };
        const auto asked = QMessageBox::StandardButton(answer);
        questions.answerMessage(asked, QStringLiteral("Changes not applied"));
        // Kept edits are not asked about again: the tree is built anew around them.
        const void* edited = PubSubTree::itemObjectPointer(item);
        tree->setCurrentItem(item->parent());
        QVERIFY(arrived);
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 60000);
        QCoreApplication::processEvents();

        QCOMPARE(group->publishingInterval(), asked == QMessageBox::Apply ? 250.0 : before);
        QCOMPARE(project->isModified(local), asked == QMessageBox::Apply);
        // Only Cancel keeps the edits on view.
        QCOMPARE(document.currentPage() == page && page->isModified(), asked == QMessageBox::Cancel);
        QTreeWidgetItem* configuration = findItem(tree, ConfigurationItem);
        QCOMPARE(configuration->text(0).endsWith(QLatin1Char('*')), asked == QMessageBox::Apply);
        // Cancel stays on the edited element; the server's configuration shows at once.
        if (asked == QMessageBox::Cancel)
        {
            QVERIFY(tree->currentItem());
            QCOMPARE(PubSubTree::itemObjectPointer(tree->currentItem()), edited);
        }
        QCOMPARE(tree->topLevelItem(0)->childCount(), 2);
    }

    // The read of a server's configuration again ends while the user is asked about a page's edits
    // on leaving its item: the tree built anew meanwhile let go of both items and, as for any page
    // not on view, of the edits; the answer then touches nothing (it went on with deleted items).
    void reloadedWhileAskedToApply_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("Apply") << int(QMessageBox::Apply);
        QTest::newRow("Discard") << int(QMessageBox::Discard);
        QTest::newRow("Cancel") << int(QMessageBox::Cancel);
    }
    void reloadedWhileAskedToApply()
    {
        QFETCH(int, answer);
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        MeanwhileQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        PubSubConfigurationData* own = project->configurations().first();
        PubSubConfigurationData* local = addConfiguration(document, QStringLiteral("Plant"), 100);
        WriterGroup* group = local->connectionAt(0)->writerGroupAt(0);
        const double before = group->publishingInterval();
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* item = nullptr;
        for (QTreeWidgetItemIterator it(tree); *it && !item; ++it)
            if (PubSubTree::itemObject<WriterGroup>(*it) == group) item = *it;
        QzenPubSubAbstractPage* page = editInterval(document, item, 250);
        QVERIFY(page);
        project->reloadConfiguration(own);
        QCOMPARE(questions.asked().size(), 0);
        item = tree->currentItem();
        QCOMPARE(PubSubTree::itemObject<WriterGroup>(item), group);
        QVERIFY(page->isModified());

        bool readEnded = false;
        questions.meanwhile = [&] {
            readEnded = QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000);
        };
        questions.answerMessage(QMessageBox::StandardButton(answer), QStringLiteral("Changes not applied"));
        tree->setCurrentItem(item->parent());
        QVERIFY(readEnded);
        QCOMPARE(questions.pending(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(group->publishingInterval(), before);
        QVERIFY(!project->isModified(local));
        QVERIFY(tree->currentItem());
    }

    // Another server's configuration arrives and a third one is read again while a page holds
    // edits: no question comes, the edited element stays current with its edits, and they apply.
    void reloadedWhileAnotherArrives()
    {
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        PubSubConfigurationData* own = project->configurations().first();
        PubSubConfigurationData* local = addConfiguration(document, QStringLiteral("Plant"), 100);
        WriterGroup* group = local->connectionAt(0)->writerGroupAt(0);
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* item = nullptr;
        for (QTreeWidgetItemIterator it(tree); *it && !item; ++it)
            if (PubSubTree::itemObject<WriterGroup>(*it) == group) item = *it;
        QzenPubSubAbstractPage* page = editInterval(document, item, 250);
        QVERIFY(page);
        QVERIFY(page->isModified());

        // The second server's configuration is the first one's again: told when it arrives and when
        // the first one is read again.
        for (int i = 0; i < 2; ++i)
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate PublisherId in opc.udp://239.0.0.1:4840"));
        app.addServer(2, QStringLiteral("Line 2"));
        app.sessions.insert(2, server->session.get());
        document.onSessionStatusChanged(2, QzenConnected);
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 3, 30000);
        project->reloadConfiguration(own);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(questions.asked().size(), 2);
        QVERIFY(tree->currentItem());
        QCOMPARE(PubSubTree::itemObject<WriterGroup>(tree->currentItem()), group);
        QCOMPARE(document.currentPage(), page);
        QVERIFY(page->isModified());
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(group->publishingInterval(), 250.0);
    }

    // Another server's removal, or the read of its configuration again (the reload a write or an
    // update ends with, started or ended while the user edits), keeps the unapplied edits of a page
    // of a surviving server's configuration, in either view: no question, its element stays
    // current, the edits apply after.
    void otherServerRemovedKeepsEdits_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("reloaded");
        QTest::addColumn<int>("type"); // in the configuration view
        QTest::newRow("configuration view, connection") << false << false << int(ConnectionItem);
        QTest::newRow("network view, application") << true << false << int(ConnectionItem);
        QTest::newRow("configuration view, connection, other server read again") << false << true << int(ConnectionItem);
        QTest::newRow("network view, application, other server read again") << true << true << int(ConnectionItem);
        QTest::newRow("configuration view, writer group, other server read again") << false << true << int(WriterGroupItem);
        QTest::newRow("configuration view, reader group, other server removed") << false << false << int(ReaderGroupItem);
        QTest::newRow("configuration view, writer, other server read again") << false << true << int(DataSetWriterItem);
        QTest::newRow("configuration view, reader, other server removed") << false << false << int(DataSetReaderItem);
    }
    void otherServerRemovedKeepsEdits()
    {
        QFETCH(bool, network);
        QFETCH(bool, reloaded);
        QFETCH(int, type);
        const bool readers = type == ReaderGroupItem || type == DataSetReaderItem;
        std::unique_ptr<Server> server = startServer(std::string(), false, readers);
        QVERIFY(server);
        // Two project servers reach the same server: a configuration each, in one domain.
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.addServer(2, QStringLiteral("Press"));
        app.sessions.insert(1, server->session.get());
        app.sessions.insert(2, server->session.get());
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate PublisherId"));
        QzenPubSubConfigDocument document(&app, nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(document.project()->configurations().size(), 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
        PubSubConfigurationData* line = nullptr;
        PubSubConfigurationData* press = nullptr;
        for (PubSubConfigurationData* configuration : document.project()->configurations())
            (configuration->projectServerId() == 1 ? line : press) = configuration;
        QVERIFY(line && press);
        PubSubConnection* connection = line->connectionAt(0);
        // The element of Line's configuration whose page holds the edit.
        void* lineElement = connection;
        if (type == WriterGroupItem) lineElement = connection->writerGroupAt(0);
        if (type == ReaderGroupItem) lineElement = connection->readerGroupAt(0);
        if (type == DataSetWriterItem) lineElement = connection->writerGroupAt(0)->dataSetWriterAt(0);
        if (type == DataSetReaderItem) lineElement = connection->readerGroupAt(0)->dataSetReaderAt(0);
        auto storedName = [&] {
            switch (type)
            {
            case WriterGroupItem: return Qzen::toQString(static_cast<WriterGroup*>(lineElement)->name());
            case ReaderGroupItem: return Qzen::toQString(static_cast<ReaderGroup*>(lineElement)->name());
            case DataSetWriterItem: return Qzen::toQString(static_cast<DataSetWriter*>(lineElement)->name());
            case DataSetReaderItem: return Qzen::toQString(static_cast<DataSetReader*>(lineElement)->name());
            default: return Qzen::toQString(connection->name());
            }
        };

        document.tabWidget()->setCurrentIndex(network ? 0 : 1);
        QTreeWidget* tree = network ? document.networkTree() : document.configurationTree();
        if (network) type = AppItem;
        void* object = nullptr;
        for (QTreeWidgetItemIterator it(tree); *it && !object; ++it)
        {
            if (PubSubTree::itemType(*it) != type) continue;
            void* candidate = PubSubTree::itemObjectPointer(*it);
            const bool ofLine = network ? static_cast<PubSubApp*>(candidate)->configuration == line
                                        : candidate == lineElement;
            if (!ofLine) continue;
            object = candidate;
            tree->setCurrentItem(*it);
        }
        QVERIFY(object);
        QzenPubSubAbstractPage* page = document.currentPage();
        QVERIFY(page);
        auto* name = page->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"));
        auto* enabled = page->findChild<QToolButton*>(QStringLiteral("enabled_toolButton"));
        if (network)
        {
            QVERIFY(enabled);
            enabled->click();
        }
        else
        {
            QVERIFY(name);
            name->setText(QStringLiteral("Edited"));
        }
        QVERIFY(page->isModified());

        auto editsKept = [&] {
            QCOMPARE(document.currentPage(), page);
            QVERIFY(page->isModified());
            QTreeWidgetItem* current = tree->currentItem();
            QVERIFY(current);
            QCOMPARE(PubSubTree::itemType(current), type);
            QCOMPARE(PubSubTree::itemObjectPointer(current), object);
        };
        if (reloaded)
        {
            bool keptAtEnd = false;
            document.project()->reloadConfiguration(press, [&] {
                editsKept();
                keptAtEnd = !QTest::currentTestFailed();
            });
            editsKept();
            // Back in the one domain, the reloaded connection meets Line's PublisherId again.
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate PublisherId"));
            QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
            QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
            QVERIFY(keptAtEnd);
            QCOMPARE(questions.asked().size(), 2);
            QCOMPARE(document.project()->configurations().size(), 2);
        }
        else
        {
            document.onServerRemoved(2);
            QCOMPARE(questions.asked().size(), 1);
            QCOMPARE(document.project()->configurations(), (QList<PubSubConfigurationData*>{line}));
        }
        editsKept();
        // The removed configuration left the tree; a reloaded one is shown on its new records.
        QSet<const void*> live;
        for (PubSubDomain* domain : document.project()->domains())
            for (PubSubApp* record : domain->apps) live << record;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if (PubSubTree::itemType(*it) == AppItem)
            {
                QVERIFY(live.contains(PubSubTree::itemObjectPointer(*it)));
                if (!reloaded)
                    QCOMPARE(static_cast<PubSubApp*>(PubSubTree::itemObjectPointer(*it))->configuration, line);
            }
        if (!network) QCOMPARE(tree->topLevelItem(0)->childCount(), reloaded ? 2 : 1);

        // An application applied is checked against the others of its domain.
        if (network && reloaded) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate PublisherId"));
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!page->isModified());
        if (network)
            QVERIFY(!connection->isEnabled());
        else
            QCOMPARE(storedName(), QStringLiteral("Edited"));
        QCOMPARE(questions.pending(), 0);
    }

    // The edits of an element of the configuration read again go, without a question, once the read
    // replaced the element (in the configuration view the element stays until then; the network view
    // shows none of it while it is read); the server's values stay.
    void readConfigurationDropsItsOwnEdits_data()
    {
        QTest::addColumn<bool>("network");
        QTest::newRow("configuration view, connection") << false;
        QTest::newRow("network view, application") << true;
    }
    void readConfigurationDropsItsOwnEdits()
    {
        QFETCH(bool, network);
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        PubSubConfigurationData* line = project->configurations().first();
        document.tabWidget()->setCurrentIndex(network ? 0 : 1);
        QTreeWidget* tree = network ? document.networkTree() : document.configurationTree();
        QTreeWidgetItem* item = findItem(tree, network ? AppItem : ConnectionItem);
        QVERIFY(item);
        tree->setCurrentItem(item);
        QzenPubSubAbstractPage* page = document.currentPage();
        QVERIFY(page);
        if (network)
            page->findChild<QToolButton*>(QStringLiteral("enabled_toolButton"))->click();
        else
            page->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Edited"));
        QVERIFY(page->isModified());

        project->reloadConfiguration(line);
        QCOMPARE(page->isModified(), !network);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QVERIFY(!page->isModified());
        QCOMPARE(questions.asked().size(), 0);
        QCOMPARE(Qzen::toQString(line->connectionAt(0)->name()), QStringLiteral("Conn"));
        QVERIFY(line->connectionAt(0)->isEnabled());
    }

    // The document goes after its worker read a server's configuration and before the result came
    // back: the result is dropped with the document and its record freed, round after round.
    void closedDocumentDropsTheResult()
    {
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        ScriptedQuestions questions;
        for (int round = 0; round < 5; ++round) {
            auto document = std::make_unique<QzenPubSubConfigDocument>(&app, nullptr);
            // Work runs in order: when this item runs, the read has ended and its result waits.
            QzenWorker* worker = document->worker();
            std::atomic<bool> readEnded{false};
            worker->postLocal(nullptr, [&readEnded] {
                readEnded = true;
                return QzenWorker::Apply();
            });
            QDeadlineTimer deadline(30000);
            while (!readEnded && !deadline.hasExpired())
                QThread::yieldCurrentThread();
            QVERIFY(readEnded);
            document.reset();
            QCoreApplication::processEvents();
        }
        // Kept open, the document gets the configuration.
        QzenPubSubConfigDocument document(&app, nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(document.project()->configurations().size(), 1, 30000);
        QCOMPARE(questions.asked().size(), 0);
    }

    // A configuration edited while its write to the server runs keeps its "*": the server has the
    // content from before the edit. Without an edit the write ends the mark, unless the server
    // refused it.
    void editWhileWriting_data()
    {
        QTest::addColumn<bool>("page"); // the configurations page's download, else the document's write
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("refused"); // the server refuses the write at its Close: the "*" stays
        QTest::newRow("document, edited") << false << true << false;
        QTest::newRow("document, not edited") << false << false << false;
        QTest::newRow("page, edited") << true << true << false;
        QTest::newRow("page, not edited") << true << false << false;
        QTest::newRow("document, refused") << false << false << true;
        QTest::newRow("page, refused") << true << false << true;
    }
    void editWhileWriting()
    {
        QFETCH(bool, page);
        QFETCH(bool, edit);
        QFETCH(bool, refused);
        std::unique_ptr<Server> server = startServer(refused ? "close" : "");
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        PubSubConfigurationData* configuration = project->configurations().first();
        project->markModified(ConfigurationItem, configuration);
        const int before = callLog(*server->session).size();
        if (page)
        {
            questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); },
                                   QStringLiteral("Download configurations to servers"));
            if (refused) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
            document.configurationsPage()->sltWriteAllConfig();
        }
        else
        {
            document.tabWidget()->setCurrentIndex(1);
            QTreeWidgetItem* item = findItem(document.configurationTree(), ConfigurationItem);
            QVERIFY(item);
            if (refused) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
            document.sltWriteToServer(item);
        }
        if (edit) project->markModified(ConnectionItem, configuration->connectionAt(0));
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        // A refused write is followed by the write of the server's previous configuration.
        QCOMPARE(callLog(*server->session).mid(before).filter(QRegularExpression(QStringLiteral("^Write "))).size(),
                 refused ? 2 : 1);
        QCOMPARE(project->isModified(configuration), edit || refused);
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
        if (!page)
            QCOMPARE(findItem(document.configurationTree(), ConfigurationItem)->text(0).endsWith(QLatin1Char('*')),
                     edit || refused);
    }

    // The configurations page writes another configuration to a server whose own configuration is
    // marked "*"; that configuration's reload fails: the mark stays.
    void pageWriteKeepsMarkWhenReloadFails()
    {
        std::unique_ptr<Server> server = startServer("read-after-write");
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        PubSubConfigurationData* own = project->configurations().first();
        project->markModified(ConfigurationItem, own);
        auto* other = new PubSubConfigurationData(&document);
        other->setName(QStringLiteral("Other"));
        project->addObject(ConfigurationItem, other);
        QzenPubSubConfigurationsPage* page = document.configurationsPage();
        QTreeWidget* network = document.networkTree();
        network->setCurrentItem(network->topLevelItem(1));
        network->setCurrentItem(network->topLevelItem(0));
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < page->tree()->topLevelItemCount(); ++i)
            if (page->tree()->topLevelItem(i)->text(1).startsWith(QLatin1String("Other"))) row = page->tree()->topLevelItem(i);
        QVERIFY(row);
        page->tree()->setCurrentItem(row);
        questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Read Error"));
        page->sltWriteToServer();
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QVERIFY(project->configurations().contains(own));
        QVERIFY(project->isModified(own));
    }

    // A configuration loaded from a file, with changes not saved there, written to a server from the
    // configurations page: the user is asked before it leaves the project; No keeps it with its
    // changes and its file, Yes removes it as for a configuration without unsaved changes.
    void pageWriteAsksBeforeDroppingUnsavedFile_data()
    {
        QTest::addColumn<bool>("modified");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("projectSaved");
        QTest::newRow("unsaved changes, No keeps it") << true << int(QMessageBox::No) << false;
        QTest::newRow("unsaved changes, Yes removes it") << true << int(QMessageBox::Yes) << false;
        QTest::newRow("saved, removed without a question") << false << -1 << false;
        // The project save leaves the "*": the file still wants the changes.
        QTest::newRow("unsaved in the file, project saved, No keeps it") << true << int(QMessageBox::No) << true;
    }
    void pageWriteAsksBeforeDroppingUnsavedFile()
    {
        QFETCH(bool, modified);
        QFETCH(int, answer);
        QFETCH(bool, projectSaved);
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        QTemporaryDir files;
        QVERIFY(files.isValid());
        const QString path = files.filePath(QStringLiteral("line.uabinary"));
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        {
            PubSubConfiguration content;
            content.setNamespaceArray(stringList({"urn:kestrova:test"}));
            addInt32DataSet(content, "DataSet 1", {"A"});
            QVERIFY(content.saveConfiguration(Qzen::toUaString(path)).isGood());
        }
        const QByteArray fileBefore = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(!fileBefore.isEmpty());
        auto* fromFile = new PubSubConfigurationData(&document);
        QVERIFY(fromFile->loadFromFile(path).isGood());
        project->addObject(ConfigurationItem, fromFile);
        project->clearModified(fromFile);
        if (modified) project->markModified(ConfigurationItem, fromFile);
        if (projectSaved)
        {
            QSettings settings(files.filePath(QStringLiteral("project.ini")), QSettings::IniFormat);
            document.saveDocument(&settings);
            QVERIFY(project->isModified(fromFile));
        }
        QzenPubSubConfigurationsPage* page = document.configurationsPage();
        QTreeWidget* network = document.networkTree();
        network->setCurrentItem(network->topLevelItem(1));
        network->setCurrentItem(network->topLevelItem(0));
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < page->tree()->topLevelItemCount(); ++i)
            if (page->tree()->topLevelItem(i)->text(1).startsWith(QLatin1String("line.uabinary")))
                row = page->tree()->topLevelItem(i);
        QVERIFY(row);
        page->tree()->setCurrentItem(row);
        questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
        if (answer >= 0)
            questions.answerMessage(QMessageBox::StandardButton(answer), QStringLiteral("Transfer configuration to server"));
        page->sltWriteToServer();
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QCOMPARE(questions.asked().size(), answer >= 0 ? 2 : 1);
        const bool kept = answer == int(QMessageBox::No);
        QCOMPARE(project->configurations().contains(fromFile), kept);
        if (kept)
        {
            QVERIFY(project->isModified(fromFile));
            QCOMPARE(fromFile->filePath(), path);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), fileBefore);
    }

    // A reload from the configurations page or from any other caller of the project: while the read
    // runs, when its callers hear that it ended, and after, every application and data set item of
    // the network view stands for a record the project still holds (the read lets go of the
    // configuration's records when it starts and makes new ones when it ends).
    void networkItemsFollowReload_data()
    {
        QTest::addColumn<int>("caller");
        QTest::addColumn<bool>("refused");
        QTest::newRow("update from server") << int(UpdateFromServer) << false;
        QTest::newRow("update from all servers") << int(UpdateFromAllServers) << false;
        QTest::newRow("update from server, content does not decode") << int(UpdateFromServer) << true;
        QTest::newRow("the project's reload") << int(ProjectReload) << false;
    }
    void networkItemsFollowReload()
    {
        QFETCH(int, caller);
        QFETCH(bool, refused);
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QTreeWidget* network = document.networkTree();
        document.sltReload();
        auto staleItems = [project, network] {
            QSet<const void*> live;
            for (PubSubDomain* domain : project->domains())
                for (PubSubApp* record : domain->apps)
                {
                    live << record;
                    for (PubDataSet* pub : record->pubDataSets) live << pub;
                    for (SubDataSet* sub : record->subDataSets) live << sub;
                }
            int stale = 0;
            int records = 0;
            for (QTreeWidgetItemIterator it(network); *it; ++it)
            {
                const int type = PubSubTree::itemType(*it);
                if (type != AppItem && type != PubDataSetItem && type != SubDataSetItem) continue;
                ++records;
                if (!live.contains(PubSubTree::itemObjectPointer(*it))) ++stale;
            }
            return std::make_pair(stale, records);
        };
        QVERIFY(staleItems().second > 0);
        QCOMPARE(staleItems().first, 0);
        QzenPubSubConfigurationsPage* page = document.configurationsPage();
        QTreeWidgetItem* row = page->tree()->topLevelItem(0);
        QVERIFY(row);
        const int records = staleItems().second;
        if (refused)
        {
            QFile junk(server->dir.filePath(QStringLiteral("server.uabinary")));
            QVERIFY(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(junk.write("not a configuration") > 0);
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Read Error"));
        }
        std::pair<int, int> atEnd{-1, -1};
        if (caller == UpdateFromAllServers)
        {
            questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); },
                                   QStringLiteral("Upload configurations from servers"));
            page->sltUpdateFromAllServers();
        }
        else if (caller == UpdateFromServer)
        {
            page->sltUpdateFromServer(row);
        }
        else
        {
            project->reloadConfiguration(project->configurations().first(),
                                         [&atEnd, &staleItems] { atEnd = staleItems(); });
        }
        QCOMPARE(staleItems().first, 0);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
        if (caller == ProjectReload)
            QCOMPARE(atEnd, std::make_pair(0, records));
        QCOMPARE(staleItems().first, 0);
        // A refused read keeps the configuration: its records and items come back as they were.
        QCOMPARE(staleItems().second, records);
    }

    // Two servers whose configurations share one address (one domain) read again together: a server
    // that refuses keeps its configuration and application and says so, the other's new one is
    // shown beside it; asked again while the reads run, no server is read twice; Cancel reads none;
    // a server removed while the reads run leaves the other's application alone in the domain.
    void updateAllOfTwoServersOnOneAddress_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("twice");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("removed");
        QTest::newRow("both read") << false << false << false << false;
        QTest::newRow("one refuses") << true << false << false << false;
        QTest::newRow("asked again while reading") << false << true << false << false;
        QTest::newRow("cancelled") << false << false << true << false;
        QTest::newRow("one removed while reading") << false << false << false << true;
    }
    void updateAllOfTwoServersOnOneAddress()
    {
        QFETCH(bool, refused);
        QFETCH(bool, twice);
        QFETCH(bool, cancel);
        QFETCH(bool, removed);
        std::unique_ptr<Server> line = startServer();
        QVERIFY(line);
        std::unique_ptr<Server> press = startServer();
        QVERIFY(press);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.addServer(2, QStringLiteral("Press"));
        app.sessions.insert(1, line->session.get());
        app.sessions.insert(2, press->session.get());
        ScriptedQuestions questions;
        // Both connections carry PublisherId 10 on one address.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate PublisherId"));
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 2, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
        QCOMPARE(project->domains().size(), 1);
        PubSubDomain* domain = project->domains().first();
        QCOMPARE(domain->apps.size(), 2);
        PubSubConfigurationData* pressConfiguration = nullptr;
        for (PubSubConfigurationData* configuration : project->configurations())
            if (configuration->projectServerId() == 2) pressConfiguration = configuration;
        QVERIFY(pressConfiguration);
        auto bytesOf = [](PubSubConfigurationData* configuration) {
            UaByteString bytes;
            configuration->saveConfiguration(bytes);
            return QByteArray(reinterpret_cast<const char*>(bytes.data()), qMax(0, int(bytes.length())));
        };
        const QByteArray pressBytes = bytesOf(pressConfiguration);
        QVERIFY(!pressBytes.isEmpty());
        const int asked = questions.asked().size();
        const int lineOpens = callLog(*line->session).filter(QRegularExpression(QStringLiteral("^Open "))).size();
        const int pressOpens = callLog(*press->session).filter(QRegularExpression(QStringLiteral("^Open "))).size();

        if (refused)
        {
            QFile junk(press->dir.filePath(QStringLiteral("server.uabinary")));
            QVERIFY(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(junk.write("not a configuration") > 0);
        }
        QzenPubSubConfigurationsPage* page = document.configurationsPage();
        questions.answerDialog([cancel](QDialog*) { return int(cancel ? QDialog::Rejected : QDialog::Accepted); },
                               QStringLiteral("Upload configurations from servers"));
        page->sltUpdateFromAllServers();
        if (twice)
        {
            questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); },
                                   QStringLiteral("Upload configurations from servers"));
            page->sltUpdateFromAllServers();
        }
        if (removed)
        {
            app.sessions.remove(2);
            document.onServerRemoved(2);
        }
        if (refused) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Read Error"));
        // The two come back into one domain: the second to return meets the first's PublisherId.
        if (!cancel && !removed) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate PublisherId"));
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
        const QList<ScriptedQuestions::Asked> told = questions.asked().mid(asked);
        QCOMPARE(told.size(), 1 + (cancel || removed ? 0 : 1) + (refused ? 1 : 0) + (twice ? 1 : 0));
        if (refused)
        {
            bool named = false;
            for (const ScriptedQuestions::Asked& question : told)
                named |= question.title == QLatin1String("Read Error") && question.text.contains(QLatin1String("Press"));
            QVERIFY(named);
            // The refusing server's configuration stays as it was.
            QCOMPARE(bytesOf(pressConfiguration), pressBytes);
        }
        const int reads = cancel ? 0 : 1;
        QCOMPARE(callLog(*line->session).filter(QRegularExpression(QStringLiteral("^Open "))).size(), lineOpens + reads);
        if (!removed)
            QCOMPARE(callLog(*press->session).filter(QRegularExpression(QStringLiteral("^Open "))).size(),
                     pressOpens + reads);

        // The applications in the one domain, each on its configuration's connection, all shown.
        const int servers = removed ? 1 : 2;
        QCOMPARE(project->configurations().size(), servers);
        QCOMPARE(project->domains().size(), 1);
        domain = project->domains().first();
        QCOMPARE(domain->apps.size(), servers);
        QSet<PubSubConfigurationData*> configurations;
        for (PubSubApp* record : domain->apps)
        {
            QCOMPARE(record->connection, record->configuration->connectionAt(0));
            configurations << record->configuration;
        }
        QCOMPARE(configurations.size(), servers);
        QTreeWidgetItem* shown = findItem(document.networkTree(), DomainItem);
        QVERIFY(shown);
        QSet<void*> items;
        for (int i = 0; i < shown->childCount(); ++i)
            if (PubSubTree::itemType(shown->child(i)) == AppItem) items << PubSubTree::itemObjectPointer(shown->child(i));
        QCOMPARE(items, (QSet<void*>(domain->apps.cbegin(), domain->apps.cend())));
        QCOMPARE(page->tree()->topLevelItemCount(), servers);
    }

    // A configuration of the project, or an element of the server's, is removed while its write to
    // the server waits for the answer: the write ends without bringing the removed back; what stays
    // keeps its "*".
    void removedWhileWriting_data()
    {
        QTest::addColumn<int>("removed"); // the item type removed during the write
        QTest::newRow("configuration") << int(ConfigurationItem);
        QTest::newRow("connection") << int(ConnectionItem);
    }
    void removedWhileWriting()
    {
        QFETCH(int, removed);
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        const auto resume = qScopeGuard([&server] { server->server->resume(); });
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        PubSubConfigurationData* configuration = project->configurations().first();
        if (removed == ConfigurationItem)
        {
            // A configuration of the project's own, written to the server chosen.
            configuration = new PubSubConfigurationData(&document);
            configuration->setName(QStringLiteral("Plant"));
            PubSubConnection* connection = configuration->addConnection(TransportUdpUadp);
            QVERIFY(connection);
            connection->setName("Conn");
            connection->setAddressUrl("opc.udp://239.0.0.9:4840");
            connection->setPublisherId(UaVariant(OpcUa_UInt16(77)));
            project->addObject(ConfigurationItem, configuration);
            questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
        }
        document.tabWidget()->setCurrentIndex(1);
        document.rebuildTree();
        QTreeWidgetItem* item = nullptr;
        for (QTreeWidgetItemIterator it(document.configurationTree()); *it; ++it)
            if (PubSubTree::itemObject<PubSubConfigurationData>(*it) == configuration) item = *it;
        QVERIFY(item);
        QVERIFY(configuration->connectionCount() > 0 || removed == ConfigurationItem);
        project->markModified(ConfigurationItem, configuration);
        const int connections = configuration->connectionCount();
        const int configurations = project->configurations().size();
        server->server->pause();
        document.sltWriteToServer(item);
        QVERIFY(configuration->isWriting());
        QTreeWidgetItem* target = removed == ConfigurationItem ? item : findItem(document.configurationTree(), removed);
        QVERIFY(target);
        document.configurationTree()->setCurrentItem(target);
        document.sltRemoveItem(target);
        server->server->resume();
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
        if (removed == ConfigurationItem)
        {
            QCOMPARE(project->configurations().size(), configurations - 1);
            for (QTreeWidgetItemIterator it(document.configurationTree()); *it; ++it)
                QVERIFY((*it)->text(0) != QLatin1String("Plant") && (*it)->text(0) != QLatin1String("Plant*"));
        }
        else
        {
            QCOMPARE(project->configurations().size(), configurations);
            QCOMPARE(configuration->connectionCount(), connections - 1);
            QVERIFY(project->isModified(configuration));
            QVERIFY(findItem(document.configurationTree(), ConfigurationItem)->text(0).endsWith(QLatin1Char('*')));
        }
    }

    // "Write to Server" given again while the first write runs starts no second write and asks
    // for no server; the first write ends the "*" as usual, and a later write runs.
    void writeAgainWhileWriting_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("configuration page button (asks the server)") << int(PageButton);
        QTest::newRow("context menu") << int(ContextMenu);
        QTest::newRow("configurations page, download all") << int(DownloadAll);
    }
    void writeAgainWhileWriting()
    {
        QFETCH(int, way);
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        PubSubConfigurationData* configuration = project->configurations().first();
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidgetItem* item = findItem(document.configurationTree(), ConfigurationItem);
        QVERIFY(item);
        document.configurationTree()->setCurrentItem(item);
        auto* button = document.findChild<QPushButton*>(QStringLiteral("pushButton_writeToServer"));
        QVERIFY(button);
        const int before = callLog(*server->session).size();
        auto writes = [&server, before] {
            return callLog(*server->session).mid(before).filter(QRegularExpression(QStringLiteral("^Write "))).size();
        };
        // Starts one write the chosen way, answering what that way asks.
        auto write = [&] {
            switch (way)
            {
            case PageButton:
                questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
                button->click();
                break;
            case ContextMenu: document.sltWriteToServer(item); break;
            case DownloadAll:
                questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); },
                                       QStringLiteral("Download configurations to servers"));
                document.configurationsPage()->sltWriteAllConfig();
                break;
            }
        };
        project->markModified(ConfigurationItem, configuration);
        write();
        QVERIFY(configuration->isWriting());
        const int askedOnce = questions.asked().size();
        // The second: the download dialog still comes (it lists what to write), no server question.
        if (way == PageButton)
            button->click();
        else
            write();
        QCOMPARE(questions.asked().size(), way == DownloadAll ? 2 * askedOnce : askedOnce);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(!configuration->isWriting(), 30000);
        QCOMPARE(writes(), 1);
        QCOMPARE(questions.pending(), 0);
        QVERIFY(!project->isModified(configuration));

        project->markModified(ConfigurationItem, configuration);
        write();
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(!configuration->isWriting(), 30000);
        QCOMPARE(writes(), 2);
        QCOMPARE(questions.pending(), 0);
    }

    // A write given while an upload of the same configuration runs is refused and told: it would
    // put the content the upload is about to replace on the server, and the document would then show
    // the server's older content as written. A write first and an upload after it both run.
    void writeWhileUploading_data()
    {
        QTest::addColumn<bool>("uploadFirst");
        QTest::addColumn<bool>("page"); // the page's download all, else the document's write
        QTest::newRow("upload, then download all") << true << true;
        QTest::newRow("upload, then write") << true << false;
        QTest::newRow("download all, then upload") << false << true;
    }
    void writeWhileUploading()
    {
        QFETCH(bool, uploadFirst);
        QFETCH(bool, page);
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        PubSubConfigurationData* configuration = project->configurations().first();
        configuration->connectionAt(0)->setName("Edited");
        project->markModified(ConnectionItem, configuration->connectionAt(0));
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(1));
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(0));
        QTreeWidgetItem* row = document.configurationsPage()->tree()->topLevelItem(0);
        QVERIFY(row);
        const int before = callLog(*server->session).size();
        auto write = [&] {
            if (page)
                questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); },
                                       QStringLiteral("Download configurations to servers"));
            if (uploadFirst) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
            if (page)
            {
                document.configurationsPage()->sltWriteAllConfig();
                return;
            }
            document.tabWidget()->setCurrentIndex(1);
            QTreeWidgetItem* item = findItem(document.configurationTree(), ConfigurationItem);
            QVERIFY(item);
            document.sltWriteToServer(item);
        };
        if (uploadFirst)
        {
            document.configurationsPage()->sltUpdateFromServer(row);
            // The read's result comes back through the event loop: it still runs here.
            QVERIFY(configuration->isReloading());
            write();
        }
        else
        {
            write();
            document.configurationsPage()->sltUpdateFromServer(row);
        }
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(!configuration->isWriting() && !configuration->isReloading(), 30000);
        QCOMPARE(questions.pending(), 0);
        if (uploadFirst)
            QCOMPARE(questions.asked().last().text,
                     QStringLiteral("Writing PubSub configuration to Line skipped - it is being read from its server; "
                                    "nothing was written"));
        const QString expected = QLatin1String(uploadFirst ? "Conn" : "Edited");
        QCOMPARE(callLog(*server->session).mid(before).filter(QRegularExpression(QStringLiteral("^Write "))).size(),
                 uploadFirst ? 0 : 1);
        PubSubConfiguration onServer;
        QVERIFY(onServer.loadConfiguration(Qzen::toUaString(server->dir.filePath(QStringLiteral("server.uabinary"))), false)
                    .isGood());
        QCOMPARE(Qzen::toQString(onServer.connectionAt(0)->name()), expected);
        QCOMPARE(Qzen::toQString(configuration->connectionAt(0)->name()), expected);
        // Only a written configuration loses its "*".
        QCOMPARE(project->isModified(configuration), uploadFirst);
    }

    // "Download all" and "upload all" with two servers, the second failing: the first is written or
    // read as usual, the second keeps its content and its "*", and the user is told about it.
    void bulkTransferWithOneServerFailing_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("download all") << true;
        QTest::newRow("upload all") << false;
    }
    void bulkTransferWithOneServerFailing()
    {
        QFETCH(bool, download);
        std::unique_ptr<Server> good = startServer();
        std::unique_ptr<Server> bad = startServer(download ? "write" : "");
        QVERIFY(good && bad);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.addServer(2, QStringLiteral("Press"));
        app.sessions.insert(1, good->session.get());
        app.sessions.insert(2, bad->session.get());
        ScriptedQuestions questions;
        // Both configurations carry the same PublisherId in one domain.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate PublisherId"));
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 2, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
        QMap<QString, PubSubConfigurationData*> byName;
        for (PubSubConfigurationData* configuration : project->configurations())
        {
            byName.insert(configuration->name(), configuration);
            configuration->connectionAt(0)->setName("Edited");
            project->markModified(ConnectionItem, configuration->connectionAt(0));
        }
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(1));
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(0));
        QzenPubSubConfigurationsPage* page = document.configurationsPage();
        const QString title = download ? QStringLiteral("Download configurations to servers")
                                       : QStringLiteral("Upload configurations from servers");
        const auto run = [&] { download ? page->sltWriteAllConfig() : page->sltUpdateFromAllServers(); };
        const int before = callLog(*good->session).size();
        // Cancel transfers nothing.
        questions.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, title);
        run();
        QCOMPARE(document.worker()->pending(), 0);
        QCOMPARE(callLog(*good->session).size(), before);
        if (!download)
        {
            QFile junk(bad->dir.filePath(QStringLiteral("server.uabinary")));
            QVERIFY(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(junk.write("not a configuration") > 0);
        }
        questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, title);
        questions.answerMessage(QMessageBox::Ok, download ? QStringLiteral("Write Error") : QStringLiteral("Read Error"));
        // The content read back again has the same PublisherId as the other.
        if (!download) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate PublisherId"));
        run();
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
        QVERIFY(questions.asked().at(questions.asked().size() - (download ? 1 : 2)).text.contains(QLatin1String("Press")));
        QCOMPARE(Qzen::toQString(byName.value(QStringLiteral("Line"))->connectionAt(0)->name()),
                 QLatin1String(download ? "Edited" : "Conn"));
        QCOMPARE(Qzen::toQString(byName.value(QStringLiteral("Press"))->connectionAt(0)->name()), QStringLiteral("Edited"));
        QVERIFY(project->isModified(byName.value(QStringLiteral("Press"))));
        if (download) QVERIFY(!project->isModified(byName.value(QStringLiteral("Line"))));
        // The network view shows both applications.
        QStringList apps;
        for (QTreeWidgetItemIterator it(document.networkTree()); *it; ++it)
            if (PubSubTree::itemType(*it) == AppItem) apps << (*it)->text(0);
        apps.sort();
        QCOMPARE(apps, (QStringList{download ? QStringLiteral("Line") : QStringLiteral("Line*"), QStringLiteral("Press*")}));
    }

    // "Load from server" again for a server whose read runs (started by the action or by a
    // connect) starts no second read: the configuration is added once.
    void loadAgainWhileLoading_data()
    {
        QTest::addColumn<bool>("connected"); // the document read the server on its own first
        QTest::newRow("load, load") << false;
        QTest::newRow("connect's read, load") << true;
    }
    void loadAgainWhileLoading()
    {
        QFETCH(bool, connected);
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        app.sessions.insert(1, server->session.get());
        const int before = callLog(*server->session).size();
        if (connected)
        {
            document.onSessionStatusChanged(1, QzenConnected);
        }
        else
        {
            questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
            document.loadConfigurationFromServer(nullptr);
        }
        // The read's result comes back through the event loop: the first read is still open here.
        questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
        document.loadConfigurationFromServer(nullptr);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        QCOMPARE(project->configurations().size(), 1);
        QCOMPARE(callLog(*server->session).mid(before).filter(QRegularExpression(QStringLiteral("^Open "))).size(), 1);
        QCOMPARE(questions.pending(), 0);
    }

    // "Load from server" with two servers of one name: the choice names them by id and the read
    // goes to the one chosen (only the second has a session here).
    void loadFromOneOfTwoServersOfOneName()
    {
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.addServer(2, QStringLiteral("Line"));
        app.sessions.insert(2, server->session.get());
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        questions.answerItem(QStringLiteral("Line (2)"), true, QStringLiteral("Select Server"));
        document.loadConfigurationFromServer(nullptr);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().last().items, (QStringList{"Line (1)", "Line (2)"}));
        QTRY_COMPARE_WITH_TIMEOUT(document.project()->configurations().size(), 1, 30000);
        PubSubConfigurationData* configuration = document.project()->configurations().first();
        QVERIFY(configuration->isServerSet());
        QCOMPARE(configuration->projectServerId(), 2u);
        QCOMPARE(configuration->connectionCount(), 1);
    }

    void downloadAllWritesOnlyModified()
    {
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        UaClientSdk::UaSession* session = server->session.get();

        // Two project servers reach the same server: each gets a server configuration of its own.
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.addServer(2, QStringLiteral("Press"));
        app.sessions.insert(1, session);
        app.sessions.insert(2, session);
        ScriptedQuestions questions;
        // Both configurations carry the same PublisherId in one domain.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate PublisherId"));
        {
            QzenPubSubConfigDocument document(&app, nullptr);
            QzenPubSubConfigProject* project = document.project();
            QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 2, 30000);
            QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
            PubSubConfigurationData* press = nullptr;
            for (PubSubConfigurationData* configuration : project->configurations())
            {
                QCOMPARE(configuration->configMode(), int(PubSubConfigurationData::ModeServer));
                if (configuration->name() == QLatin1String("Press")) press = configuration;
            }
            QVERIFY(press);
            // The network view shows both applications in the one domain.
            QTreeWidgetItem* domain = findItem(document.networkTree(), DomainItem);
            QVERIFY(domain);
            QCOMPARE(domain->childCount(), 3);

            project->markModified(ConfigurationItem, press);
            QTreeWidget* network = document.networkTree();
            // Shown anew: the page refills.
            network->setCurrentItem(domain);
            network->setCurrentItem(network->topLevelItem(0));
            QzenPubSubConfigurationsPage* page = document.configurationsPage();
            QCOMPARE(page->tree()->topLevelItemCount(), 2);
            QStringList names;
            for (int i = 0; i < 2; ++i) names << page->tree()->topLevelItem(i)->text(1);
            names.sort();
            QCOMPARE(names, (QStringList{QStringLiteral("Line"), QStringLiteral("Press*")}));
            // A status of one server changes the state icon of its own row only.
            const auto stateIcon = [page](const QString& name) {
                for (int i = 0; i < page->tree()->topLevelItemCount(); ++i)
                    if (page->tree()->topLevelItem(i)->text(1).startsWith(name))
                        return page->tree()->topLevelItem(i)->icon(QzenPubSubConfigurationsPage::StateColumn).pixmap(16, 16).toImage();
                return QImage();
            };
            const QImage connected = stateIcon(QStringLiteral("Line"));
            QVERIFY(!connected.isNull());
            QCOMPARE(stateIcon(QStringLiteral("Press")), connected);
            page->setServerStatus(2, 3);
            QCOMPARE(stateIcon(QStringLiteral("Line")), connected);
            QVERIFY(stateIcon(QStringLiteral("Press")) != connected);
            page->setServerStatus(2, 2);
            QCOMPARE(stateIcon(QStringLiteral("Press")), connected);

            const int before = callLog(*session).size();
            // The dialog by keyboard: Tab from the first row's box to a button, then the key.
            const auto byKeys = [](QDialog* dialog, QDialogButtonBox::StandardButton button, Qt::Key key) {
                dialog->show();
                dialog->activateWindow();
                if (!QTest::qWaitForWindowActive(dialog)) return int(QDialog::Accepted) + 10;
                QWidget* first = dialog->findChildren<QCheckBox*>().value(0);
                if (!first) return int(QDialog::Accepted) + 11;
                first->setFocus();
                QWidget* target = button == QDialogButtonBox::NoButton
                                      ? first
                                      : dialog->findChild<QDialogButtonBox*>()->button(button);
                for (int i = 0; i < 10 && QApplication::focusWidget() != target; ++i)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                if (QApplication::focusWidget() != target) return int(QDialog::Accepted) + 12;
                QTest::keyClick(target, key);
                return dialog->result();
            };
            for (const auto& cancel : {std::make_pair(QDialogButtonBox::Cancel, Qt::Key_Return),
                                       std::make_pair(QDialogButtonBox::Cancel, Qt::Key_Space),
                                       std::make_pair(QDialogButtonBox::NoButton, Qt::Key_Escape)})
            {
                int result = -1;
                questions.answerDialog(
                    [&](QDialog* dialog) { return result = byKeys(dialog, cancel.first, cancel.second); },
                    QStringLiteral("Download configurations to servers"));
                page->sltWriteAllConfig();
                QCOMPARE(result, int(QDialog::Rejected));
                QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
                QVERIFY(project->isModified(press));
            }
            QCOMPARE(callLog(*session).size(), before);
            QStringList rows;
            questions.answerDialog(
                [&rows, &byKeys](QDialog* dialog) {
                    for (QLabel* label : dialog->findChildren<QLabel*>()) rows << label->text();
                    return byKeys(dialog, QDialogButtonBox::Ok, Qt::Key_Return);
                },
                QStringLiteral("Download configurations to servers"));
            page->sltWriteAllConfig();
            rows.sort();
            QCOMPARE(rows, (QStringList{QStringLiteral("Line"), QStringLiteral("Press")}));
            QTRY_VERIFY_WITH_TIMEOUT(project->modifiedConfigurations().isEmpty(), 30000);
            const QStringList calls = callLog(*session).mid(before);
            QCOMPARE(calls.filter(QRegularExpression(QStringLiteral("^Write "))).size(), 1);
            for (int i = 0; i < 2; ++i) QVERIFY(!page->tree()->topLevelItem(i)->text(1).endsWith(QLatin1Char('*')));

            // Nothing changed: a second download writes nothing.
            questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); },
                                   QStringLiteral("Download configurations to servers"));
            page->sltWriteAllConfig();
            QCOMPARE(questions.pending(), 0);
            const QStringList again = callLog(*session).mid(before);
            QCOMPARE(again.filter(QRegularExpression(QStringLiteral("^Write "))).size(), 1);
        }
    }

    // Another configuration written to the server from the configurations page ends while an OK
    // or a layout change on a page of the server's own configuration asks: that configuration is
    // read again and its elements, which the page holds, are replaced. The page then lets them be
    // (no writes into them, no reload of the page from them, no "*"): the configuration is the
    // server's.
    void writtenWhileAsked_data()
    {
        QTest::addColumn<int>("itemType");
        QTest::addColumn<QString>("itemText"); // the start of the item's text; empty: the first of its type
        QTest::addColumn<QString>("field"); // object name of the field edited
        QTest::addColumn<QString>("value"); // entered, or the start of the entry chosen
        QTest::addColumn<QString>("title"); // of the question during which the write and read end
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("leave"); // applied from the leave prompt of another selection, not by OK
        const int yesToAll = QMessageBox::YesToAll;
        const int ok = QMessageBox::Ok;
        QTest::newRow("writer group page, fixed-layout check") << int(WriterGroupItem) << "" << "doubleSpinBox_publishingInterval"
                                                               << "250" << "Update Fixed Layout Settings?" << yesToAll << false;
        QTest::newRow("writer group page, interval warning") << int(WriterGroupItem) << "" << "doubleSpinBox_publishingInterval"
                                                             << "0" << "Publishing Interval potentially invalid" << ok << false;
        QTest::newRow("writer group page, header layout") << int(WriterGroupItem) << "" << "comboBox_headerLayoutUri"
                                                          << "UADP-Dynamic" << "Update DataSetWriters" << ok << false;
        QTest::newRow("DataSet Writer page") << int(DataSetWriterItem) << "" << "lineEdit_name" << "Renamed"
                                             << "Invalid Fixed Layout Settings in DataSetWriter" << yesToAll << false;
        QTest::newRow("published data set page, name") << int(PubDataSetItem) << "" << "name_lineEdit" << "Renamed"
                                                       << "Invalid Fixed Layout Settings in DataSetWriter" << yesToAll << false;
        QTest::newRow("published data set page, moved to another group")
            << int(PubDataSetItem) << "" << "group_ComboBox" << "WG2" << "Update Fixed Layout Settings?" << yesToAll << false;
        QTest::newRow("published data set page, raw encoding check")
            << int(PubDataSetItem) << "Writer 3" << "name_lineEdit" << "Renamed" << "Invalid Field ValueRank" << ok << false;
        QTest::newRow("published data set page, details dialog")
            << int(PubDataSetItem) << "" << "details_toolButton" << "" << "DataSet Writer Settings"
            << int(QDialog::Accepted) << false;
        QTest::newRow("writer group page, left with Apply")
            << int(WriterGroupItem) << "" << "doubleSpinBox_publishingInterval" << "250" << "Update Fixed Layout Settings?"
            << yesToAll << true;
        // The reader pages, over a server configuration with readers. In the details dialog the
        // value is entered into both pages' names before OK.
        QTest::newRow("reader group page, name taken") << int(ReaderGroupItem) << "RG" << "lineEdit_name" << "RG2"
                                                       << "Duplicate Reader Group Name" << ok << false;
        QTest::newRow("DataSet Reader page, name taken") << int(DataSetReaderItem) << "" << "lineEdit_name" << "Reader 2"
                                                         << "Duplicate DataSet Reader Name" << ok << false;
        QTest::newRow("DataSet Reader page, PublisherId out of range")
            << int(DataSetReaderItem) << "" << "lineEdit_publisherId" << "70000" << "Invalid Publisher ID" << ok << false;
        QTest::newRow("subscribed data set page, details dialog")
            << int(SubDataSetItem) << "" << "details_toolButton" << "Renamed" << "DataSet Reader Settings"
            << int(QDialog::Accepted) << false;
        QTest::newRow("connection page, PublisherId out of range")
            << int(ConnectionItem) << "" << "lineEdit_publisherId" << "70000" << "Invalid Publisher ID" << ok << false;
        QTest::newRow("application page, connection settings dialog")
            << int(AppItem) << "" << "details_toolButton" << "Renamed" << "Connection settings" << int(QDialog::Accepted)
            << false;
    }
    void writtenWhileAsked()
    {
        QFETCH(int, itemType);
        QFETCH(QString, itemText);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, title);
        QFETCH(int, answer);
        QFETCH(bool, leave);
        const bool readers = itemType == ReaderGroupItem || itemType == DataSetReaderItem || itemType == SubDataSetItem;
        std::unique_ptr<Server> server = startServer(std::string(), true, readers);
        QVERIFY(server);
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        MeanwhileQuestions questions;
        questions.notAt = QStringLiteral("Changes not applied");
        questions.atDialogs = true;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        PubSubConfigurationData* own = project->configurations().first();
        auto* other = new PubSubConfigurationData(&document);
        other->setName(QStringLiteral("Other"));
        project->addObject(ConfigurationItem, other);
        document.rebuildTree();
        QCOMPARE(questions.asked().size(), 0);

        const bool network = itemType == PubDataSetItem || itemType == SubDataSetItem || itemType == AppItem;
        document.tabWidget()->setCurrentIndex(network ? 0 : 1);
        QTreeWidget* tree = network ? document.networkTree() : document.configurationTree();
        QTreeWidgetItem* item = nullptr;
        for (QTreeWidgetItemIterator it(tree); *it && !item; ++it)
            if (PubSubTree::itemType(*it) == itemType && (*it)->text(0).startsWith(itemText)) item = *it;
        QVERIFY(item);
        tree->setCurrentItem(item);
        QzenPubSubAbstractPage* page = document.currentPage();
        QVERIFY(page);
        QVERIFY(!page->isModified());
        QWidget* edited = page->findChild<QWidget*>(field);
        QVERIFY(edited);
        // The layout change and the details button ask at once: the write starts before.
        const bool layout = field == QLatin1String("comboBox_headerLayoutUri");
        auto* details = qobject_cast<QToolButton*>(edited);
        const auto enter = [&edited, &value, details] {
            if (details)
                details->click();
            else if (auto* spin = qobject_cast<QDoubleSpinBox*>(edited))
                spin->setValue(value.toDouble());
            else if (auto* text = qobject_cast<QLineEdit*>(edited))
                text->setText(value);
            else if (auto* choice = qobject_cast<QComboBox*>(edited))
                choice->setCurrentIndex(choice->findText(value, Qt::MatchStartsWith));
        };
        if (!layout && !details)
        {
            enter();
            QVERIFY(page->isModified());
        }

        // "Write to Server" of the other configuration: the write runs on the worker, its result
        // comes back by a queued call while the check asks, and starts the read of the server's.
        QzenPubSubConfigurationsPage* configurations = document.configurationsPage();
        for (int i = 0; i < configurations->tree()->topLevelItemCount(); ++i)
            if (configurations->tree()->topLevelItem(i)->text(1).startsWith(QLatin1String("Other")))
                configurations->tree()->setCurrentItem(configurations->tree()->topLevelItem(i));
        questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
        configurations->sltWriteToServer();
        QCOMPARE(questions.pending(), 0);
        bool readEnded = false;
        questions.meanwhile = [&document, &readEnded] {
            readEnded = QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000);
        };
        if (leave)
            questions.answerMessage(QMessageBox::Apply, QStringLiteral("Changes not applied"));
        if (details)
            questions.answerDialog(
                [answer, &value](QDialog* dialog) {
                    if (!value.isEmpty())
                        for (QLineEdit* name : dialog->findChildren<QLineEdit*>(QStringLiteral("lineEdit_name")))
                            name->setText(value);
                    return answer;
                },
                title);
        // Edits made in a details dialog whose objects were read again meanwhile are not applied:
        // OK says so.
        const bool lostEdits = details && !value.isEmpty();
        if (lostEdits) questions.answerMessage(QMessageBox::Ok, title);
        if (!details)
            questions.answerMessage(QMessageBox::StandardButton(answer), title);
        if (layout || details)
            enter();
        else if (leave)
            tree->setCurrentItem(item->parent());
        else
            document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(readEnded);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), (leave ? 3 : 2) + (lostEdits ? 1 : 0));

        // The server's configuration now is the one written, unmarked.
        QCOMPARE(project->configurations(), (QList<PubSubConfigurationData*>{own}));
        QCOMPARE(own->connectionCount(), 0);
        QVERIFY(!project->isModified(own));
        for (QTreeWidget* view : {document.networkTree(), document.configurationTree()})
            for (QTreeWidgetItemIterator it(view); *it; ++it)
                QVERIFY2(!(*it)->text(0).endsWith(QLatin1Char('*')), qPrintable((*it)->text(0)));
        QVERIFY(!document.currentPage() || !document.currentPage()->isModified());
    }

    // A read after a reconnect, "Update from server" or a write that does not come back (the server
    // paused past a short call time-out, or refusing): an element page with edits not applied keeps
    // them, whether the element is of another configuration or of the one read, and the user is told.
    void failedReadKeepsPageEdits_data()
    {
        QTest::addColumn<int>("caller"); // 0 reconnect, 1 "Update from server", 2 write then read
        QTest::addColumn<QString>("fault"); // "pause" or the server's fault
        QTest::addColumn<bool>("ownElement"); // the edited element is of the configuration read
        QTest::newRow("reconnect, paused") << 0 << "pause" << false;
        QTest::newRow("reconnect, refused") << 0 << "first-open" << false;
        QTest::newRow("update from server, paused, other configuration") << 1 << "pause" << false;
        QTest::newRow("update from server, paused, configuration read") << 1 << "pause" << true;
        QTest::newRow("write then read, refused, other configuration") << 2 << "read-after-write" << false;
        QTest::newRow("write then read, refused, configuration read") << 2 << "read-after-write" << true;
    }
    void failedReadKeepsPageEdits()
    {
        QFETCH(int, caller);
        QFETCH(QString, fault);
        QFETCH(bool, ownElement);
        const bool pause = fault == QLatin1String("pause");
        std::unique_ptr<Server> server = startServer(pause ? std::string() : fault.toStdString());
        QVERIFY(server);
        const auto resume = qScopeGuard([&server] { server->server->resume(); });
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        if (caller != 0) app.sessions.insert(1, server->session.get());
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        addConfiguration(document, QStringLiteral("Plant"), 100);
        if (caller != 0) QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 2, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QzenPubSubAbstractPage* page = nullptr;
        QLineEdit* name = nullptr;
        const QString edited = ownElement ? QStringLiteral("Conn") : QStringLiteral("Conn A");
        const auto edit = [&] {
            QTreeWidgetItem* item = findItemByText(tree, edited);
            QVERIFY(item);
            tree->setCurrentItem(item);
            page = document.currentPage();
            QVERIFY(page);
            name = page->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"));
            QVERIFY(name);
            name->setText(QStringLiteral("Edited"));
            QVERIFY(page->isModified());
        };

        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 300);
        if (pause)
        {
            server->reusable = false; // what it holds answers after the case
            server->server->pause();
        }
        const int linesBefore = app.lines().size();
        if (caller == 0)
        {
            edit();
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Read Error"));
            app.sessions.insert(1, server->session.get());
            document.onSessionStatusChanged(1, QzenConnected);
        }
        else
        {
            QzenPubSubConfigurationsPage* configurations = document.configurationsPage();
            QTreeWidgetItem* row = nullptr;
            const QString wanted = caller == 1 ? QStringLiteral("Line") : QStringLiteral("Other");
            if (caller == 2)
            {
                auto* other = new PubSubConfigurationData(&document);
                other->setName(wanted);
                project->addObject(ConfigurationItem, other);
                configurations->setProject(&app, project);
                questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
            }
            for (int i = 0; i < configurations->tree()->topLevelItemCount(); ++i)
                if (configurations->tree()->topLevelItem(i)->text(1).startsWith(wanted))
                    row = configurations->tree()->topLevelItem(i);
            QVERIFY(row);
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Read Error"));
            configurations->tree()->setCurrentItem(row);
            if (caller == 1)
                configurations->sltUpdateFromServer(row);
            else
                configurations->sltWriteToServer();
            // The user goes on editing while the read runs.
            edit();
        }
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));

        QVERIFY2(page == document.currentPage(), "another page is shown");
        QVERIFY(page->isModified());
        QCOMPARE(name->text(), QStringLiteral("Edited"));
        QCOMPARE(tree->currentItem()->text(0), edited);
        bool told = false;
        for (const auto& line : app.lines().mid(linesBefore))
            told = told || (line.level == 100 && line.text.startsWith(QLatin1String("Reading PubSub configuration from Line failed")));
        QVERIFY2(told, "the failed read is not logged");

        // Applied, the edit reaches its element.
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!page->isModified());
        bool applied = false;
        for (PubSubConfigurationData* configuration : project->configurations())
            for (OpcUa_Int32 i = 0; i < configuration->connectionCount(); ++i)
                applied = applied || Qzen::toQString(configuration->connectionAt(i)->name()) == QLatin1String("Edited");
        QVERIFY(applied);
    }

    // "Write to Server..." on the configuration page while the Enabled switch is changed and not
    // applied: the write takes the applied configuration; whether it fails (the server paused past
    // the call time-out, then answering late) or succeeds, the page keeps the edit for OK.
    void configurationPageWriteKeepsUnappliedEdit_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("write times out") << true;
        QTest::newRow("write succeeds") << false;
    }
    void configurationPageWriteKeepsUnappliedEdit()
    {
        QFETCH(bool, paused);
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        const auto resume = qScopeGuard([&server] { server->server->resume(); });
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        PubSubConfigurationData* configuration = project->configurations().first();
        const bool enabled = configuration->isEnabled();
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidgetItem* item = findItem(document.configurationTree(), ConfigurationItem);
        QVERIFY(item);
        document.configurationTree()->setCurrentItem(item);
        QzenPubSubAbstractPage* page = document.currentPage();
        QVERIFY(page);
        auto* box = page->findChild<QCheckBox*>(QStringLiteral("checkBox_enabled"));
        auto* write = page->findChild<QPushButton*>(QStringLiteral("pushButton_writeToServer"));
        QVERIFY(box && write);
        QCOMPARE(box->isChecked(), enabled);
        box->setChecked(!enabled);
        QVERIFY(page->isModified());

        const int writesBefore = callLog(*server->session).filter(QRegularExpression(QStringLiteral("^Write "))).size();
        if (paused)
        {
            app.m_settings.insert(QStringLiteral("General.CallTimeout"), 300);
            server->reusable = false;
            server->server->pause();
        }
        // The page's button asks for the server to write to.
        questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
        if (paused) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
        write->click();
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        if (paused)
        {
            QVERIFY(questions.asked().last().text.contains(QLatin1String("Line")));
            server->server->resume();
        }
        QCOMPARE(document.currentPage(), page);
        QVERIFY(page->isModified());
        QCOMPARE(box->isChecked(), !enabled);
        QCOMPARE(configuration->isEnabled(), enabled);
        QVERIFY(!project->isModified(configuration));

        // Applied and written again, the edit reaches the server (also after the late answer).
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!page->isModified());
        QCOMPARE(configuration->isEnabled(), !enabled);
        QVERIFY(project->isModified(configuration));
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
        write->click();
        QTRY_VERIFY_WITH_TIMEOUT(!project->isModified(configuration), 30000);
        QCOMPARE(questions.pending(), 0);
        QVERIFY(callLog(*server->session).filter(QRegularExpression(QStringLiteral("^Write "))).size() > writesBefore);
    }

    // The enable switch of a server configuration's row pressed while its upload runs (the server
    // paused): once the upload answers, the row shows what the configuration holds.
    void enableToggledWhileUploadRuns()
    {
        std::unique_ptr<Server> server = startServer();
        QVERIFY(server);
        const auto resume = qScopeGuard([&server] { server->server->resume(); });
        DocumentApp app;
        app.addServer(1, QStringLiteral("Line"));
        app.sessions.insert(1, server->session.get());
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        QTRY_COMPARE_WITH_TIMEOUT(project->configurations().size(), 1, 30000);
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        PubSubConfigurationData* configuration = project->configurations().first();
        QzenPubSubConfigurationsPage* page = document.configurationsPage();
        page->setProject(&app, project);
        QCOMPARE(page->tree()->topLevelItemCount(), 1);
        const bool enabled = configuration->isEnabled();
        const auto shows = [page](bool on) {
            QTreeWidgetItem* row = page->tree()->topLevelItem(0);
            const QImage want = QIcon(on ? QStringLiteral(":/images/on.png") : QStringLiteral(":/images/clearlog.png"))
                                    .pixmap(16, 16).toImage();
            return row && row->icon(QzenPubSubConfigurationsPage::EnableColumn).pixmap(16, 16).toImage() == want;
        };
        QVERIFY(shows(enabled));

        server->reusable = false;
        server->server->pause();
        page->sltUpdateFromServer(page->tree()->topLevelItem(0));
        emit page->tree()->itemClicked(page->tree()->topLevelItem(0), QzenPubSubConfigurationsPage::EnableColumn);
        server->server->resume();
        QVERIFY(QTest::qWaitFor([&document] { return document.worker()->pending() == 0; }, 30000));
        QCoreApplication::processEvents();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(project->configurations().size(), 1);
        QVERIFY2(shows(configuration->isEnabled()), "the row's switch disagrees with the configuration");
        QCOMPARE(page->tree()->topLevelItem(0)->text(1).endsWith(QLatin1Char('*')), project->isModified(configuration));
    }
};

KESTROVA_GUI_TEST_MAIN(DocumentServerTest)
#include "document_server_test.moc"
