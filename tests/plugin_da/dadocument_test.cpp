// The data access plug-in and its document: settings registered in their types, documents with
// their models, events reaching only living models, nodes dropped on the view, rows removed by
// selection, and the project round trip of items of two servers.
#include "guitest.h"
#include "plainsession.h"
#include "scriptedquestions.h"
#include "testappinterface.h"
#include "testpaths.h"
#include "testserver.h"
#include "withoutnumbers.h"

#include <qzendadialogs.h>
#include <qzendadocument.h>
#include <qzendamodel.h>
#include <qzendaplugin.h>

#include <app/qzenini.h>
#include <app/qzennodedragdata.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenwidgetnodeid.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <functional>
#include <memory>

using namespace kestrova::test;
using namespace UaClientSdk;

namespace {

// The test application with what these tests steer and watch: which server has a session, the
// order in which settings are written, and how often the project is reported as modified. The
// sessions are held as plain pointers and are not deleted here, so whoever inserts one keeps it
// alive as long as it is used.
class DaAppInterface : public TestAppInterface
{
public:
    // A server id without an entry has no session. Tests remove an entry, or clear the map, to get
    // rows that wait without anything being requested for them.
    UaSession* session(unsigned int id) const override { return m_sessions.value(id, nullptr); }
    void setSetting(const QString& key, const QVariant& value) override
    {
        m_settings.insert(key, value);
        // Each write is noted, so a key written twice appears twice. Values a test inserts
        // straight into m_settings bypass this list, which is why the two that init() puts there
        // do not count.
        m_order.append(key);
    }
    // Tests note the count before a step and compare the difference afterwards, so they see both a
    // missing report and one made twice.
    void setProjectModified() override { ++modified; }
    int modified = 0;
    QStringList m_order;
    QMap<unsigned int, UaSession*> m_sessions;
};

// Waits up to 30 seconds for the model to have nothing outstanding. qWait() runs the event loop,
// without which answers queued for this thread would not be delivered. The result is asked anew at
// the end, so a timeout returns false; a model already idle returns true at once, so call it after
// the step that starts the work.
bool waitIdle(QzenDaModel& model)
{
    QElapsedTimer timer;
    timer.start();
    while (!model.idle() && timer.elapsed() < 30000)
        QTest::qWait(10);
    return model.idle();
}

} // namespace

// The server and its two sessions are started once and shared by all tests; application, plug-in
// and home directory are new for each. Both sessions lead to the same server process, under the
// project's server ids 0 and 1, so a test can tell rows of two servers apart while every node
// exists on both.
class DaDocumentTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaSession> m_first;
    std::unique_ptr<UaSession> m_second;
    // Made in init() and deleted in cleanup(), since QtTest runs these around each test and each
    // row of test data. Both are null outside that span.
    DaAppInterface* m_app = nullptr;
    QzenDaPlugin* m_plugin = nullptr;

    // A string id in namespace 1: node("Dynamic.Counter") is what the log prints as
    // NS1|String|Dynamic.Counter. Nodes of another namespace are written out where they are
    // needed.
    static UaNodeId node(const char* id) { return UaNodeId(UaString(id), 1); }

    // The document has no parent, so the caller owns it. The cast gives null when the plug-in
    // returns nothing or a widget of another class.
    QzenDaDocument* newDocument()
    {
        auto* document = qobject_cast<QzenDaDocument*>(m_plugin->createDocument(QStringLiteral("Data Access View"), nullptr));
        return document;
    }

    // The document's model once its one Dynamic.Counter item is monitored; null when it is not.
    QzenDaModel* monitorCounter(QzenDaDocument& document)
    {
        auto* model = qobject_cast<QzenDaModel*>(document.model());
        QzenDaItem item = model->defaultItem();
        item.nodeId = node("Dynamic.Counter");
        model->addItems(0, {item});
        // The order of the two conditions matters: the item id is assigned by the server's answer,
        // so it is looked at after the model went idle. An id of 0 means the item was not created.
        return waitIdle(*model) && model->item(0).monitoredItemId != 0 ? model : nullptr;
    }

private slots:
    void initTestCase()
    {
        // The stack has to be up before a session or the server connection uses it;
        // cleanupTestCase() takes it down last for the same reason.
        QVERIFY(UaStackSetup::initialize() == 0);
        std::string error;
        m_server = TestServer::start({}, &error);
        QVERIFY2(m_server, error.c_str());
        m_first = std::make_unique<UaSession>();
        m_second = std::make_unique<UaSession>();
        // The two sessions differ in name and not in endpoint. A failed connection ends the set-up
        // here, and QtTest then skips the tests instead of letting each run into its timeout.
        QVERIFY(connectPlainSession(*m_first, m_server->endpointUrl(), "dadocument1").isGood());
        QVERIFY(connectPlainSession(*m_second, m_server->endpointUrl(), "dadocument2").isGood());
    }

    void init()
    {
        // Comes before the application and the plug-in are made, so that settings stored by one
        // test are not found by the next.
        freshHome();
        m_app = new DaAppInterface;
        m_app->addServer(0, QStringLiteral("First"));
        m_app->addServer(1, QStringLiteral("Second"));
        m_app->m_sessions.insert(0, m_first.get());
        m_app->m_sessions.insert(1, m_second.get());
        // These two stand in the settings before initialize() runs, as if stored by an earlier
        // run. The rest of the class relies on them: the default queue size is 0, because "many"
        // is no number, and new rows start in mode "Sampling", which is 1.
        m_app->m_settings.insert(QStringLiteral("DaPlugin.QueueSize.Default"), QStringLiteral("many"));
        m_app->m_settings.insert(QStringLiteral("DaPlugin.MonitoringMode.Default"), QStringLiteral("Sampling"));
        m_plugin = new QzenDaPlugin;
        m_plugin->initialize(m_app);
    }

    void cleanup()
    {
        // The plug-in holds the application's pointer, so it is deleted before the application.
        delete m_plugin;
        delete m_app;
    }

    void cleanupTestCase()
    {
        ServiceSettings settings;
        // Disconnecting needs the running server, destroying a session needs the initialized
        // stack: hence sessions, then server, then stack.
        m_first->disconnect(settings, OpcUa_True);
        m_second->disconnect(settings, OpcUa_True);
        m_first.reset();
        m_second.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    void settingsAreStoredInTheirTypes()
    {
        // Thirteen writes, one for each setting the plug-in registers. A setting stored before,
        // such as the two from init(), is written again in its proper type and counted as well.
        QCOMPARE(m_app->m_order.size(), 13);
        QCOMPARE(m_app->m_order.first(), QStringLiteral("DaPlugin.PublishingInterval.Minimum"));
        QCOMPARE(m_app->m_order.last(), QStringLiteral("DaPlugin.MaxNotificationsPerPublish.Default"));
        QCOMPARE(m_app->m_settings.value(QStringLiteral("DaPlugin.PublishingInterval.Default")), QVariant(500.0));
        // A stored text that is no number becomes 0.
        QCOMPARE(m_app->m_settings.value(QStringLiteral("DaPlugin.QueueSize.Default")), QVariant(0));
        QCOMPARE(m_app->m_settings.value(QStringLiteral("DaPlugin.MonitoringMode.Default")), QVariant(QStringLiteral("Sampling")));
        QCOMPARE(m_plugin->documentTypes(), QStringList{QStringLiteral("Data Access View")});
        // An unknown document type gives null and an unknown description an empty text, so asking
        // the plug-in for a type of another plug-in does no harm.
        QVERIFY(!m_plugin->createDocument(QStringLiteral("Data Access Classic View"), nullptr));
        QVERIFY(m_plugin->documentDescription(QStringLiteral("Other")).isEmpty());
    }

    void eventsReachOnlyLivingModels()
    {
        std::unique_ptr<QzenDaDocument> first(newDocument());
        std::unique_ptr<QzenDaDocument> second(newDocument());
        QVERIFY(first && second);
        QCOMPARE(m_plugin->models().size(), 2);
        // Closing the document must take its model off the plug-in's list. Otherwise the two
        // events sent below would be forwarded to a destroyed model.
        first.reset();
        QCOMPARE(m_plugin->models().size(), 1);
        auto* model = qobject_cast<QzenDaModel*>(second->model());
        QVERIFY(model);
        // Without a session the added row just waits, so the status it shows afterwards can come
        // only from the forwarded event.
        m_app->m_sessions.remove(0);
        QzenDaItem item;
        item.nodeId = node("Dynamic.Counter");
        model->addItems(0, {item});
        m_plugin->sessionStatusChanged(0, QzenConnecting, NamespaceMap());
        QCOMPARE(model->item(0).connectionStatus, int(QzenConnecting));
        m_plugin->serverRemoved(0);
        QCOMPARE(model->rowCount(), 0);
    }

    // A document closed while an earlier one's model handles a forwarded removal is not called any
    // more; the models after it still are.
    void documentClosedDuringTheRemovalIsNotCalled()
    {
        std::unique_ptr<QzenDaDocument> first(newDocument());
        // A QPointer and not an owning pointer, because the slot connected below deletes this
        // document while the test runs. The QPointer turns null by itself, which is both the check
        // further down and the reason a second emission of the signal would delete nothing.
        QPointer<QzenDaDocument> second(newDocument());
        std::unique_ptr<QzenDaDocument> third(newDocument());
        QVERIFY(first && second && third);
        m_app->m_sessions.remove(0);
        QzenDaItem item;
        item.nodeId = node("Dynamic.Counter");
        for (QzenDaDocument* document : {first.get(), second.data(), third.get()})
            qobject_cast<QzenDaModel*>(document->model())->addItems(0, {item});
        // The first model removes its row inside the plug-in's loop over the models, so the second
        // document disappears in the middle of that loop. A loop over a plain copy of the list
        // would go on to call the destroyed model.
        connect(first->model(), &QAbstractItemModel::rowsRemoved, this, [&second] { delete second.data(); });
        m_plugin->serverRemoved(0);
        QVERIFY(second.isNull());
        // The third model lost its row too, so the loop went on past the gap and did not just stop
        // at it.
        QCOMPARE(third->model()->rowCount(), 0);
        QCOMPARE(m_plugin->models().size(), 2);
    }

    void droppedNodesAndRemovedSelections()
    {
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        WithoutNumbers numbers(model);
        QAbstractItemModelTester tester(&numbers, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<QzenDraggedNode> nodes;
        for (const char* id : {"Dynamic.Counter", "Dynamic.Sine", "Writable.Int32", "Writable.Double", "Writable.String"})
            nodes.append({node(id), QString::fromLatin1(id), 2});
        QMimeData mime;
        mime.setData(QString::fromLatin1(QzenNodeInformationMimeType), encodeNodeInformation(1, nodes));
        QVERIFY(model->mimeTypes().contains(QString::fromLatin1(QzenNodeInformationMimeType)));
        // Row and column of -1 with an invalid parent are how Qt reports a drop on the view itself
        // and not on or between rows.
        QVERIFY(model->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
        // The rows are there as soon as the drop returns, before the server answered. The second
        // count, after the wait, shows that no row was refused or added twice.
        QCOMPARE(model->rowCount(), 5);
        QVERIFY(waitIdle(*model));
        QCOMPARE(model->rowCount(), 5);
        QCOMPARE(model->item(2).serverId, 1u);
        QCOMPARE(model->item(2).monitoringMode, 1); // "Sampling"
        QCOMPARE(model->item(2).displayName, QStringLiteral("Writable.Int32"));
        QVERIFY(model->item(2).monitoredItemId != 0);

        // Nothing selected: the Delete key does nothing.
        const int modified = m_app->modified;
        QTest::keyClick(document.get(), Qt::Key_Delete);
        QCOMPARE(model->rowCount(), 5);
        QCOMPARE(m_app->modified, modified);
        QVERIFY(!document->removeAction()->isEnabled());

        // Rows 0, 1 and 3 go in two runs.
        for (int row : {0, 1, 3})
            document->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(document->removeAction()->isEnabled());
        // Deselecting one row of several leaves the row actions on for the rows still selected;
        // the last one deselected switches them off.
        const auto rowActionsOn = [&document] {
            return document->removeAction()->isEnabled() && document->itemSettingsAction()->isEnabled()
                && document->monitoringModeAction()->isEnabled();
        };
        document->selectionModel()->select(model->index(1, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        QVERIFY(rowActionsOn());
        for (int row : {0, 3})
            document->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        QVERIFY(!document->removeAction()->isEnabled() && !document->itemSettingsAction()->isEnabled()
                && !document->monitoringModeAction()->isEnabled());
        for (int row : {0, 1, 3})
            document->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(rowActionsOn());
        // Rows 0 and 1 are neighbours and go together, row 3 goes by itself. What stays is the
        // former row 2, "Writable.Int32", and the former row 4, "Writable.String". Removing from
        // the top without adjusting the numbers would take row 4 in place of row 3.
        QTest::keyClick(document.get(), Qt::Key_Delete);
        QCOMPARE(model->rowCount(), 2);
        // The selected rows went: nothing is selected, the row actions are off.
        QVERIFY(!document->removeAction()->isEnabled());
        QCOMPARE(model->item(0).displayName, QStringLiteral("Writable.Int32"));
        QCOMPARE(model->item(1).displayName, QStringLiteral("Writable.String"));
        // One key press is one change of the project, although the rows went in two removals.
        QCOMPARE(m_app->modified, modified + 1);
        QVERIFY(waitIdle(*model));

        // An empty drop adds nothing.
        QMimeData empty;
        // The drop counts as handled even without node data, so the return value does not tell
        // whether rows were added.
        QVERIFY(model->dropMimeData(&empty, Qt::CopyAction, -1, -1, QModelIndex()));
        QCOMPARE(model->rowCount(), 2);
    }

    // One dropped object asks whether its variables are wanted: Yes adds them (at most
    // "General.MaxRecursiveChildNodes"), No adds the object itself, whose Value the server refuses.
    void droppedObjectAsksForItsVariables_data()
    {
        QTest::addColumn<int>("answer");
        // A limit of 0 sets no bound: the first case gets all four variables. With 2 it is the
        // first two in browse order that come.
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("yes") << int(QMessageBox::Yes) << 0 << QStringList{"Int32", "Double", "String", "Float"};
        QTest::newRow("yes, limited") << int(QMessageBox::Yes) << 2 << QStringList{"Int32", "Double"};
        QTest::newRow("no") << int(QMessageBox::No) << 0 << QStringList();
    }

    void droppedObjectAsksForItsVariables()
    {
        QFETCH(int, answer);
        QFETCH(int, limit);
        QFETCH(QStringList, rows);
        m_app->m_settings.insert(QStringLiteral("General.MaxRecursiveChildNodes"), limit);
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        ScriptedQuestions questions;
        // The answer is put in place before the drop, because the message box opens inside
        // dropMimeData() and would otherwise wait for a user. That nothing is pending right after
        // the call confirms that the question came at that moment.
        questions.answerMessage(QMessageBox::StandardButton(answer), QStringLiteral("Recursively Add Nodes"));
        QMimeData mime;
        mime.setData(QString::fromLatin1(QzenNodeInformationMimeType),
                     encodeNodeInformation(0, {{node("Writable"), QStringLiteral("Writable"), 1}}));
        QVERIFY(model->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
        QCOMPARE(questions.pending(), 0);
        QVERIFY(questions.asked().first().text.contains(QStringLiteral("referenced hierarchically by 'NS1|String|Writable' to the DA view.")));
        QVERIFY(waitIdle(*model));
        QStringList shown;
        // Collected after the model went idle. In the "no" case the object itself was asked for,
        // the server refused it and its row is gone again, which leaves the empty list.
        for (int row = 0; row < model->rowCount(); ++row)
            shown << model->item(row).displayName;
        QCOMPARE(shown, rows);
        for (int row = 0; row < model->rowCount(); ++row)
            QVERIFY(model->item(row).monitoredItemId != 0);
    }

    // Defaults of exactly 0, false and "Disabled" are what dropped nodes are asked for with.
    void droppedNodesTakeDefaultsOfZero()
    {
        // Each value here is one that a check for "nothing set" could take for a missing setting,
        // so the plug-in must tell a stored zero from an absent one. They replace what
        // initialize() registered and are in place before the document is made.
        m_app->m_settings.insert(QStringLiteral("DaPlugin.SamplingInterval.Default"), 0.0);
        m_app->m_settings.insert(QStringLiteral("DaPlugin.QueueSize.Default"), 0);
        m_app->m_settings.insert(QStringLiteral("DaPlugin.DiscardPolicy.Default"), false);
        m_app->m_settings.insert(QStringLiteral("DaPlugin.MonitoringMode.Default"), QStringLiteral("Disabled"));
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        QMimeData mime;
        mime.setData(QString::fromLatin1(QzenNodeInformationMimeType),
                     encodeNodeInformation(0, {{node("Writable.Int32"), QStringLiteral("Int32"), 2}}));
        QVERIFY(model->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
        QVERIFY(waitIdle(*model));
        QCOMPARE(model->rowCount(), 1);
        // A disabled item is still created on the server and has an id; it just neither samples
        // nor reports. An id of 0 would mean that it was not created at all.
        QVERIFY(model->item(0).monitoredItemId != 0);
        QCOMPARE(model->item(0).monitoringMode, 0);
        QVERIFY(!model->item(0).discardOldest);
        int asked = 0;
        // A comparison adds 0 or 1, so `asked` counts the matching lines. Exactly one means that
        // the item was requested once, with zeros in all three places.
        for (const auto& line : m_app->lines())
            asked += line.text.startsWith(QStringLiteral("Item [NS1|String|Writable.Int32]: SamplingInterval=0, QueueSize=0, DiscardOldest=0"));
        QCOMPARE(asked, 1);
    }

    // A dropped object whose browse the server refuses adds nothing and says why.
    void droppedObjectTheServerCannotBrowse()
    {
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Recursively Add Nodes"));
        QMimeData mime;
        mime.setData(QString::fromLatin1(QzenNodeInformationMimeType),
                     encodeNodeInformation(0, {{node("NoSuchObject"), QStringLiteral("Gone"), 1}}));
        // The drop itself succeeds, since the browse runs afterwards; the failure arrives while
        // waiting and shows in the log instead of in the return value.
        QVERIFY(model->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
        QVERIFY(waitIdle(*model));
        QCOMPARE(model->rowCount(), 0);
        int told = 0;
        for (const auto& line : m_app->lines()) {
            if (line.text.startsWith(QStringLiteral("Browsing the variables below 'NS1|String|NoSuchObject' failed [ret = BadNodeIdUnknown"))) {
                ++told;
                // The line carries the id of the server that refused, so with several servers the
                // user can tell which one is meant. The count below allows it once and not once
                // per attempt.
                QCOMPARE(line.level, 100);
                QCOMPARE(line.projectServerId, 0);
            }
        }
        QCOMPARE(told, 1);
    }

    // Nodes added while the server's namespace table changes (a reconnect told meanwhile) take the
    // new index, or are not added when their namespace went; never the old index.
    void nodesAddedWhileTheNamespacesChange_data()
    {
        // Two ways to add, by name and through an object's variables, each with the namespace
        // moved and with it gone. The ways differ in what is outstanding when the change arrives:
        // the read of a display name or a browse.
        QTest::addColumn<bool>("children");
        QTest::addColumn<bool>("gone");
        QTest::newRow("named, moved") << false << false;
        QTest::newRow("named, gone") << false << true;
        QTest::newRow("object's variables, moved") << true << false;
        QTest::newRow("object's variables, gone") << true << true;
    }

    void nodesAddedWhileTheNamespacesChange()
    {
        QFETCH(bool, children);
        QFETCH(bool, gone);
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        ScriptedQuestions questions;
        QMimeData mime;
        if (children) {
            questions.answerMessage(QMessageBox::Yes, QStringLiteral("Recursively Add Nodes"));
            mime.setData(QString::fromLatin1(QzenNodeInformationMimeType),
                         encodeNodeInformation(0, {{node("Writable"), QStringLiteral("Writable"), 1}}));
            QVERIFY(model->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
        } else {
            QzenDaItem item = model->defaultItem();
            item.nodeId = node("Dynamic.Counter");
            model->addItemWithName(0, item);
        }
        // This has to hold before the change is sent, or the test would not hit the gap between
        // asking and adding. No event loop runs between the add and the change, so the answer
        // cannot slip in.
        QCOMPARE(model->rowCount(), 0); // the add waits for its read or browse
        // The server's namespace 1 is now at 2 (a namespace this server does not hold the node in), or gone.
        NamespaceMap map{{0, 0}};
        if (!gone)
            map.insert(1, 2);
        m_plugin->sessionStatusChanged(0, QzenConnected, map);
        QVERIFY(waitIdle(*model));
        // Never added under the old index: not added, or refused by the server under the new one.
        QCOMPARE(model->rowCount(), 0);
        // Zero rows alone would also result if the old index had been requested and refused. The
        // log settles it: a request under the old index would leave a line with "Item [NS1|".
        int oldIndex = 0;
        int told = 0;
        for (const auto& line : m_app->lines()) {
            if (line.text.contains(QStringLiteral("Item [NS1|")))
                ++oldIndex;
            if (line.text.startsWith(QStringLiteral("Can't find namespace of node NS1|String|")))
                ++told;
        }
        QCOMPARE(oldIndex, 0);
        // The message belongs to the case without a mapping. In the moved case the node has a
        // valid new index, and it is the server that turns it down.
        if (gone)
            QVERIFY(told >= 1);
    }

    // A node added by id while the namespace table changes is named from the node it maps to:
    // its display name is read under the new index, not the one typed.
    void customNodeNamedUnderTheChangedNamespace()
    {
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        // With the server paused the first add stays outstanding and keeps the worker busy, so the
        // second one is still queued when the namespaces change.
        m_server->pause();
        // A failed check returns from the test at once. The guard then lets the shared server run
        // again, or the tests after this one would wait for it. It is dismissed just before the
        // regular resume, so the server is resumed once.
        auto resume = qScopeGuard([this] { m_server->resume(); });
        // Holds the server's worker until the server answers, so the next add starts after the change.
        QzenDaItem first = model->defaultItem();
        first.nodeId = UaNodeId(2258, 0); // Server_ServerStatus_CurrentTime
        model->addItemWithName(0, first);
        QzenDaItem item = model->defaultItem();
        // Dynamic.Counter lives in namespace 1 on this server. With the typed index 2 the name
        // read would fail and the name stay empty, so "Counter" at the end proves that the mapped
        // id was read.
        item.nodeId = UaNodeId(UaString("Dynamic.Counter"), 2);
        model->addItemWithName(0, item);
        // The namespace typed as 2 is at 1 now.
        m_plugin->sessionStatusChanged(0, QzenConnected, NamespaceMap{{0, 0}, {2, 1}});
        resume.dismiss();
        m_server->resume();
        QVERIFY(waitIdle(*model));
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->item(1).nodeId, node("Dynamic.Counter"));
        QCOMPARE(model->item(1).displayName, QStringLiteral("Counter"));
    }

    void columnsMenuAndDefaultHeader()
    {
        std::unique_ptr<QzenDaDocument> document(newDocument());
        const QList<QAction*> columns = document->columnsMenu()->actions();
        QCOMPARE(columns.size(), 9);
        QCOMPARE(columns.first()->text(), QStringLiteral("#"));
        QCOMPARE(columns.last()->text(), QStringLiteral("Statuscode"));
        const int modified = m_app->modified;
        // Trigger toggles the checkable action. Number 7 is the eighth of the nine columns,
        // counted from 0 as in the header, so the menu and the header use the same index.
        columns.at(7)->trigger(); // unchecks: hidden
        QVERIFY(document->horizontalHeader()->isSectionHidden(7));
        QCOMPARE(m_app->modified, modified + 1);
        document->sltSetAsDefaultHeader();
        // Storing the header as the default goes to the settings and not to the project, so the
        // count stays where hiding the column left it.
        QCOMPARE(m_app->modified, modified + 1);
        std::unique_ptr<QzenDaDocument> next(newDocument());
        // A document made afterwards starts from the stored header, and its menu must agree: a
        // hidden column with a ticked entry would need two clicks to come back.
        QVERIFY(next->horizontalHeader()->isSectionHidden(7));
        QVERIFY(!next->columnsMenu()->actions().at(7)->isChecked());
    }

    void settingsDialogsChangeTheModel()
    {
        ScriptedQuestions questions;
        QzenQuestions::install(&questions);
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        QzenDaItem first;
        first.nodeId = node("Dynamic.Counter");
        // The field ends at 50000, so the dialog shows that instead of 90000. The difference lets
        // the test see what a dialog does with a value it cannot display.
        first.samplingInterval = 90000; // above the configured maximum
        QzenDaItem second = first;
        second.nodeId = node("Dynamic.Sine");
        // The rows differ in this one setting, which is what puts the check box into its third
        // state.
        second.discardOldest = false;
        model->addItems(0, {first, second});
        QVERIFY(waitIdle(*model));
        document->selectAll();
        QVERIFY(document->itemSettingsAction()->isEnabled());

        // Mixed discard policies show the mixed state; OK without touching it keeps each row's own.
        questions.answerDialog([](QDialog* dialog) {
            // A dialog that does not look as expected is rejected, since a check macro cannot
            // return the dialog's result from here. The rejection shows in the checks below: the
            // modified count would not have moved.
            auto* discard = dialog->findChild<QCheckBox*>();
            if (!discard || discard->checkState() != Qt::PartiallyChecked)
                return int(QDialog::Rejected);
            auto* sampling = dialog->findChild<QDoubleSpinBox*>();
            if (!sampling || sampling->value() != 50000.0)
                return int(QDialog::Rejected);
            dialog->findChild<QSpinBox*>()->setValue(5);
            dialog->findChild<QGroupBox*>()->setChecked(true);
            return int(QDialog::Accepted);
        }, QStringLiteral("Monitored Item Settings"));
        int modified = m_app->modified;
        document->itemSettingsAction()->trigger();
        QVERIFY(waitIdle(*model));
        QCOMPARE(m_app->modified, modified + 1);
        // The check box was left undecided, so each row keeps its own policy, while the queue size
        // and the filter that were edited reach both rows.
        QVERIFY(model->item(0).discardOldest);
        QVERIFY(!model->item(1).discardOldest);
        QCOMPARE(model->item(1).queueSize, 5u);
        QVERIFY(model->item(1).hasFilter);
        QCOMPARE(model->item(1).filterTrigger, 1u);

        questions.answerDialog([](QDialog* dialog) {
            for (QRadioButton* button : dialog->findChildren<QRadioButton*>())
                if (button->text() == QStringLiteral("Sampling"))
                    button->setChecked(true);
            return int(QDialog::Accepted);
        }, QStringLiteral("Monitoring Mode"));
        document->monitoringModeAction()->trigger();
        QVERIFY(waitIdle(*model));
        QCOMPARE(model->item(0).monitoringMode, 1);
        QCOMPARE(model->item(1).monitoringMode, 1);

        // Keep-alive 500 raises a lifetime count of 1200 to 1500; the interval has no decimals.
        questions.answerDialog([](QDialog* dialog) {
            const QList<QSpinBox*> counts = dialog->findChildren<QSpinBox*>();
            dialog->findChild<QDoubleSpinBox*>()->setValue(333.6);
            // The order counts. The lifetime is set first and the keep-alive second, whose change
            // raises the lifetime to 3 * 500 = 1500, because 1200 is below that. The interval
            // 333.6 is rounded to 334 by the field.
            counts.at(0)->setValue(1200);
            counts.at(1)->setValue(500);
            return int(QDialog::Accepted);
        }, QStringLiteral("Subscription Settings"));
        for (QAction* action : document->actions())
            if (action->text() == QStringLiteral("Subscription Settings..."))
                action->trigger();
        QVERIFY(waitIdle(*model));
        QCOMPARE(model->subscriptionSettings().publishingInterval, 334.0);
        QCOMPARE(model->subscriptionSettings().lifetimeCount, 1500u);
        QCOMPARE(model->subscriptionSettings().maxKeepAliveCount, 500u);

        // Cancel changes nothing.
        modified = m_app->modified;
        questions.answerDialog([](QDialog* dialog) {
            dialog->findChild<QCheckBox*>()->setChecked(false);
            return int(QDialog::Rejected);
        }, QStringLiteral("Publishing Mode"));
        for (QAction* action : document->actions())
            if (action->text() == QStringLiteral("Set Publishing Mode..."))
                action->trigger();
        // The box was unticked before the dialog was rejected, so a dialog that wrote to the model
        // on each click would be caught here.
        QVERIFY(model->publishingEnabled());
        QCOMPARE(m_app->modified, modified);
        questions.answerDialog([](QDialog* dialog) {
            dialog->findChild<QCheckBox*>()->setChecked(false);
            return int(QDialog::Accepted);
        }, QStringLiteral("Publishing Mode"));
        for (QAction* action : document->actions())
            if (action->text() == QStringLiteral("Set Publishing Mode..."))
                action->trigger();
        QVERIFY(waitIdle(*model));
        QVERIFY(!model->publishingEnabled());
        QCOMPARE(questions.pending(), 0);
        // The scripted answers are a local object, so the global pointer to them has to be cleared
        // before it goes out of scope.
        QzenQuestions::install(nullptr);
    }

    // Changed values repaint their own cells in sight, also with moved columns, and nothing else.
    void changedValuesRepaintTheirCells()
    {
        // Adds up the areas of all paint events since the region was last emptied. It returns
        // false, so the viewport still paints as usual. As it is declared before the document, it
        // outlives the viewport it filters.
        struct PaintSpy : QObject
        {
            QRegion region;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    region += static_cast<QPaintEvent*>(event)->region();
                return false;
            }
        } spy;
        m_app->m_sessions.clear(); // the rows wait; no values flow
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        QList<QzenDaItem> items;
        // Two hundred rows are far more than fit into a window 300 pixels high, so there are rows
        // in sight and rows out of sight to tell apart.
        for (int i = 0; i < 200; ++i)
            items.append(model->defaultItem());
        model->addItems(0, items);
        document->resize(800, 300);
        document->show();
        // A window that is not exposed gets no paint events, and the checks for untouched cells
        // would pass for the wrong reason.
        QVERIFY(QTest::qWaitForWindowExposed(document.get()));
        // The value column is now leftmost while its logical number is unchanged. Code that turned
        // logical column numbers straight into a span of pixels would repaint the wrong cells.
        document->horizontalHeader()->moveSection(QzenDaModel::ValueColumn, 0);
        document->viewport()->installEventFilter(&spy);
        // Quiet first: paints still owed to the set-up (header moves, layouts late on a loaded
        // machine) come in until a span passes without any.
        auto settled = [&] {
            // Up to 100 spans of 50 ms, about five seconds, and it stops at the first span without
            // a paint. The region is emptied at the start of each span, so only paints of that
            // span decide.
            for (int i = 0; i < 100; ++i) {
                spy.region = QRegion();
                QTest::qWait(50);
                if (spy.region.isEmpty())
                    break;
            }
            spy.region = QRegion();
        };
        // True when the visible part of the cell was painted completely. The cell is cut to the
        // viewport first, as the last row may stick out at the bottom, and an empty rectangle
        // counts as not covered, so a cell out of sight cannot pass.
        auto covers = [&](int row, int column) {
            const QRect cell = document->visualRect(model->index(row, column)) & document->viewport()->rect();
            return !cell.isEmpty() && spy.region.intersected(cell) == QRegion(cell);
        };
        // True when any pixel of the cell was painted. It is the weaker test, used negated: for
        // cells that must be left alone a single pixel is already too much.
        auto touches = [&](int row, int column) { return spy.region.intersects(document->visualRect(model->index(row, column))); };

        settled();
        // The range runs from row 2 to row 150, past the lower edge of the window. The view has to
        // cut it to the rows in sight and still reach the last of them, which rowAt() finds from
        // the lowest pixel line.
        emit model->dataChanged(model->index(2, QzenDaModel::ValueColumn), model->index(150, QzenDaModel::StatusColumn));
        QTRY_VERIFY_WITH_TIMEOUT(!spy.region.isEmpty(), 60000);
        QVERIFY(covers(2, QzenDaModel::ValueColumn));
        QVERIFY(covers(2, QzenDaModel::TypeColumn));
        QVERIFY(covers(document->rowAt(document->viewport()->height() - 1), QzenDaModel::ValueColumn));
        // The row above the range and the columns left out of it stay untouched, so the repaint is
        // neither the whole viewport nor the whole row.
        QVERIFY(!touches(1, QzenDaModel::ValueColumn));
        QVERIFY(!touches(2, QzenDaModel::NameColumn));
        QVERIFY(!touches(2, QzenDaModel::NumberColumn));

        // Rows out of sight repaint nothing; a hidden column is left out.
        settled();
        emit model->dataChanged(model->index(160, QzenDaModel::ValueColumn), model->index(199, QzenDaModel::StatusColumn));
        QTest::qWait(50);
        QVERIFY(spy.region.isEmpty());
        document->setColumnHidden(QzenDaModel::TypeColumn, true);
        // Hiding a column repaints the viewport by itself. Those paints have to pass first, or
        // they would be taken for the effect of the signal below.
        settled();
        emit model->dataChanged(model->index(0, QzenDaModel::ValueColumn), model->index(3, QzenDaModel::StatusColumn));
        QTRY_VERIFY_WITH_TIMEOUT(!spy.region.isEmpty(), 60000);
        QVERIFY(covers(0, QzenDaModel::ValueColumn));
        // This column is still repainted, so a hidden column inside the range does not end the
        // range.
        QVERIFY(covers(3, QzenDaModel::SourceTimeColumn));
        QVERIFY(!touches(4, QzenDaModel::ValueColumn));
    }

    // The subscription dialog's time mode: durations of the counts at the publishing interval, past
    // 24 hours without wrapping; a changed interval never rewrites a count.
    // The help of each subscription setting, on its label and its field, says every statement the
    // setting's description holds.
    void subscriptionDialogHelpTexts_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("statements");
        QTest::newRow("publishing interval") << "Publishing Interval:"
            << QStringList{"This interval defines the cylic rate that the <i>Subscription</i> is being requested to "
                           "return <i>Notifications</i> to the <i>Client</i>.",
                   "milliseconds", "publishing timer in the <i>Subscription</i> state table",
                   "used as the default sampling interval for <i>MonitoredItems</i> assigned to this <i>Subscription</i>"};
        QTest::newRow("priority") << "Priority:"
            << QStringList{"Indicates the relative priority of the <i>Subscription</i>.", "highest priority number",
                   "equal priority are served in turn", "Keep-alive messages are sent before everything else",
                   "does not require special priority settings should set this value to zero"};
        QTest::newRow("lifetime count") << "Life Time Count:"
            << QStringList{"Requested lifetime count. The lifetime count shall be a minumum of three times the "
                           "keep-alive count.", "without a Publish request available"};
        QTest::newRow("keep-alive count") << "Max Keep Alive Count:"
            << QStringList{"Requested maximum keep-alive count.", "keep-alive message"};
    }

    void subscriptionDialogHelpTexts()
    {
        QFETCH(QString, label);
        QFETCH(QStringList, statements);
        QzenSubscriptionDialog dialog(m_app, UaClientSdk::SubscriptionParameters());
        auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
        QWidget* text = nullptr;
        QWidget* field = nullptr;
        // Finds the label by its text in the first grid column and takes the widget beside it as
        // the field. Rows without a widget in the first column are passed over. If the text is
        // found nowhere, both pointers stay null and the check after the loop fails.
        for (int row = 0; row < grid->rowCount(); ++row) {
            auto* item = grid->itemAtPosition(row, 0);
            auto* name = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
            if (name && name->text() == label) {
                text = name;
                field = grid->itemAtPosition(row, 1)->widget();
            }
        }
        QVERIFY(text && field);
        QCOMPARE(field->whatsThis(), text->whatsThis());
        for (const QString& statement : statements)
            QVERIFY2(text->whatsThis().contains(statement), qPrintable(statement));
        // Two of the settings do not allow 0, and their help has to end with that statement; for
        // the others this is not asked.
        if (label == QLatin1String("Publishing Interval:") || label == QLatin1String("Max Keep Alive Count:"))
            QVERIFY(text->whatsThis().endsWith(QStringLiteral("The value 0 is invalid.")));
    }

    void subscriptionDialogTimeMode()
    {
        // Builds a dialog from interval, lifetime count and keep-alive count. The dialogs are not
        // shown, so the visibility checks use isHidden(), which reports a widget's own state;
        // isVisible() would be false for all of them.
        auto dialog = [this](double interval, quint32 lifetime, quint32 keepAlive) {
            UaClientSdk::SubscriptionParameters settings;
            settings.publishingInterval = interval;
            settings.lifetimeCount = lifetime;
            settings.maxKeepAliveCount = keepAlive;
            return std::make_unique<QzenSubscriptionDialog>(m_app, settings);
        };
        auto time = [](QzenSubscriptionDialog& d, const char* name) {
            return d.findChild<QzenDurationEdit*>(QLatin1String(name))->text();
        };
        auto box = [](QzenSubscriptionDialog& d, const char* name) { return d.findChild<QAbstractSpinBox*>(QLatin1String(name)); };
        auto spin = [](QzenSubscriptionDialog& d, const char* name) { return d.findChild<QSpinBox*>(QLatin1String(name)); };

        {
            auto d = dialog(500, 1200, 5);
            QVERIFY(!d->timeMode());
            // 1200 intervals of 500 ms are 600 seconds, so ten minutes, and 5 intervals are 2.5
            // seconds.
            QCOMPARE(time(*d, "lifetimeTime"), QStringLiteral("00:10:00.000"));
            QCOMPARE(time(*d, "maxKeepAliveTime"), QStringLiteral("00:00:02.500"));
            // Count mode: a keep-alive count of 500 raises the lifetime count to 1500, the durations follow.
            spin(*d, "maxKeepAliveCount")->setValue(500);
            QCOMPARE(d->subscriptionSettings().lifetimeCount, 1500u);
            QCOMPARE(time(*d, "lifetimeTime"), QStringLiteral("00:12:30.000"));
            // The radio buttons swap the count boxes for the durations in rows 1 and 2.
            auto* grid = qobject_cast<QGridLayout*>(d->layout());
            const QList<QRadioButton*> radios = d->findChildren<QRadioButton*>();
            QCOMPARE(radios.size(), 2);
            QCOMPARE(radios.at(1)->text(), QStringLiteral("Show counts as ms"));
            radios.at(1)->setChecked(true);
            QVERIFY(d->timeMode());
            // The grid position is checked as well as the visibility, because count box and
            // duration share one cell. A field that was shown but not placed would lie somewhere
            // over the dialog.
            QCOMPARE(grid->itemAtPosition(1, 1)->widget(), box(*d, "lifetimeTime"));
            QCOMPARE(grid->itemAtPosition(2, 1)->widget(), box(*d, "maxKeepAliveTime"));
            QVERIFY(box(*d, "lifetimeCount")->isHidden() && !box(*d, "lifetimeTime")->isHidden());
            radios.at(0)->setChecked(true);
            QVERIFY(!d->timeMode());
            QCOMPARE(grid->itemAtPosition(1, 1)->widget(), box(*d, "lifetimeCount"));
            QVERIFY(!box(*d, "lifetimeCount")->isHidden() && box(*d, "lifetimeTime")->isHidden());
        }
        {
            // Time mode: durations typed drive the counts and the lifetime's minimum.
            auto d = dialog(1000, 1200, 5);
            d->setTimeMode(true);
            QVERIFY(d->findChildren<QRadioButton*>().at(1)->isChecked());
            auto* keepAlive = d->findChild<QzenDurationEdit*>(QStringLiteral("maxKeepAliveTime"));
            keepAlive->selectAll();
            QTest::keyClicks(keepAlive, QStringLiteral("00:00:07.000"));
            // The typed duration is taken over when Enter is pressed. 7 seconds at an interval of
            // 1000 ms are 7 counts, and three times that is the lifetime's minimum of 21000 ms.
            QTest::keyClick(keepAlive, Qt::Key_Enter);
            QCOMPARE(d->subscriptionSettings().maxKeepAliveCount, 7u);
            QCOMPARE(d->findChild<QzenDurationEdit*>(QStringLiteral("lifetimeTime"))->minimum(), 21000);
            // 60500 ms are 60 and a half intervals; the count has no fractions and becomes 60.
            d->findChild<QzenDurationEdit*>(QStringLiteral("lifetimeTime"))->setValue(60500);
            QCOMPARE(d->subscriptionSettings().lifetimeCount, 60u);
            QCOMPARE(d->subscriptionSettings().publishingInterval, 1000.0);
        }
        // Lifetimes past 24 hours, and past the editor's range: a new interval recomputes the
        // duration and keeps the count.
        struct Case
        {
            quint32 lifetime;
            const char* before; // at 50000 ms
            const char* after;  // at 49900 ms
        };
        // In the first case 2000 * 50000 ms are 100,000 seconds, or 27:46:40, and at 49900 ms
        // 99,800 seconds, or 27:43:20. In the second the product is far beyond an int, so the
        // duration stays at the largest int, 2147483647 ms, for both intervals.
        const Case cases[] = {
            {2000, "27:46:40.000", "27:43:20.000"},
            {2147483647u, "596:31:23.647", "596:31:23.647"},
        };
        for (const Case& c : cases)
        {
            auto d = dialog(50000, c.lifetime, 5);
            QCOMPARE(time(*d, "lifetimeTime"), QLatin1String(c.before));
            // Time mode is switched on before the interval changes, since there the durations
            // drive the counts. Deriving the count back from the capped duration would turn
            // 2147483647 into about 43,000.
            d->setTimeMode(true);
            d->findChild<QDoubleSpinBox*>(QStringLiteral("publishingInterval"))->setValue(49900);
            QCOMPARE(time(*d, "lifetimeTime"), QLatin1String(c.after));
            QCOMPARE(d->subscriptionSettings().lifetimeCount, c.lifetime);
            QCOMPARE(d->subscriptionSettings().maxKeepAliveCount, 5u);
        }

        // Duration texts.
        struct Text
        {
            const char* text;
            int milliseconds;
        };
        // Accepted are hours, minutes and seconds with optional milliseconds, leading zeros not
        // required: "1:2:3.4" is 3723 seconds and 400 ms. Minutes or seconds of 60, a missing
        // part, an empty text and a result beyond an int give -1.
        const Text texts[] = {
            {"00:00:02.500", 2500}, {"27:46:40.000", 100000000}, {"1:2:3.4", 3723400}, {"00:00:05", 5000},
            {"00:60:00.000", -1}, {"00:00:60.000", -1}, {"12:00", -1}, {"", -1}, {"999999:00:00.000", -1},
        };
        for (const Text& t : texts)
        {
            QCOMPARE(QzenDurationEdit::milliseconds(QLatin1String(t.text)), t.milliseconds);
            // What was read is written out and read again. The milliseconds are compared and not
            // the texts, because "1:2:3.4" comes back in the long form.
            if (t.milliseconds >= 0)
                QCOMPARE(QzenDurationEdit::milliseconds(QzenDurationEdit::durationText(t.milliseconds)), t.milliseconds);
        }
    }

    // A dialog accepted untouched gives back what it was given: a count record that breaks the
    // three-times rule, a sampling interval and a deadband finer than the fields' decimals. Each
    // dialog keeps its size for the next time.
    void dialogsAcceptedUntouchedGiveBackTheirValues()
    {
        UaClientSdk::SubscriptionParameters record;
        record.publishingInterval = 500;
        // Three times the keep-alive count would be 15, so 10 breaks the rule on purpose. A dialog
        // that corrected it on opening would change a project merely by being looked at.
        record.lifetimeCount = 10;
        record.maxKeepAliveCount = 5;
        {
            // An interval finer than the field's whole milliseconds comes back as it was given.
            UaClientSdk::SubscriptionParameters fine = record;
            fine.publishingInterval = 333.3;
            QzenSubscriptionDialog dialog(m_app, fine);
            QCOMPARE(dialog.subscriptionSettings().publishingInterval, 333.3);
            // From the first edit on the field's value counts, so the finer interval the dialog
            // had kept must no longer win.
            dialog.findChild<QDoubleSpinBox*>(QStringLiteral("publishingInterval"))->setValue(400);
            QCOMPARE(dialog.subscriptionSettings().publishingInterval, 400.0);
        }
        {
            QzenSubscriptionDialog dialog(m_app, record);
            QCOMPARE(dialog.subscriptionSettings().lifetimeCount, 10u);
            QCOMPARE(dialog.subscriptionSettings().maxKeepAliveCount, 5u);
            // The rule holds again from the first keep-alive change on.
            dialog.findChild<QSpinBox*>(QStringLiteral("maxKeepAliveCount"))->setValue(6);
            QCOMPARE(dialog.subscriptionSettings().lifetimeCount, 18u);
        }

        m_app->m_sessions.clear(); // the rows wait; nothing is requested
        QzenDaModel model(m_app, false);
        QzenDaItem fine = model.defaultItem();
        // The values have more decimals than the fields show. Reading them back from the fields
        // would give a rounded number and look like an edit.
        fine.samplingInterval = 33.333;
        fine.hasFilter = true;
        fine.deadbandType = 1;
        fine.deadbandValue = 0.005;
        model.addItems(0, {fine});
        {
            QzenItemDialog dialog(m_app, &model, {0});
            QCOMPARE(dialog.monitoringParameters().samplingInterval, 33.333);
            QCOMPARE(dialog.monitoringParameters().deadbandValue, 0.005);
            // An edit is taken as typed.
            dialog.findChild<QDoubleSpinBox*>()->setValue(40);
            QCOMPARE(dialog.monitoringParameters().samplingInterval, 40.0);
        }

        // Factories and not finished dialogs, because each kind is needed twice: the size is
        // stored by the first and read by the second when it is built. The caller takes ownership
        // of what they return.
        const std::function<QDialog*()> dialogs[] = {
            [&] { return new QzenSubscriptionDialog(m_app, record); },
            [&] { return new QzenItemDialog(m_app, &model, {0}); },
            [&] { return new QzenMonitoringModeDialog(&model, {0}); },
            [&] { return new QzenPublishingModeDialog(true); },
        };
        for (const auto& make : dialogs)
        {
            QSize size;
            {
                std::unique_ptr<QDialog> dialog(make());
                // The size is derived from the hint, so it differs from the one the dialog would
                // take by itself, and the comparison cannot pass by accident.
                size = dialog->sizeHint() + QSize(123, 45);
                dialog->show(); // a dialog never shown keeps what was stored
                dialog->resize(size);
            }
            // The first dialog is gone by now, as its block has ended, so its size has been stored
            // before this one asks for it.
            std::unique_ptr<QDialog> again(make());
            QCOMPARE(again->size(), size);
        }
    }

    // Counts beyond what the count fields can show (a project or server record) come back as they
    // were given when the dialog is accepted untouched; an edit of one count leaves the others.
    void subscriptionDialogKeepsCountsItCannotShow_data()
    {
        QTest::addColumn<quint32>("lifetime");
        QTest::addColumn<quint32>("keepAlive");
        QTest::addColumn<quint32>("notifications");
        // 4000000000 fits an unsigned 32-bit count but not a spin box, whose largest value is
        // 2147483647. The second row also has a lifetime below three times its keep-alive, and the
        // last one sits exactly on the limit.
        QTest::newRow("lifetime") << 4000000000u << 10u << 0u;
        QTest::newRow("keep-alive") << 4000000000u << 3000000000u << 0u;
        QTest::newRow("notifications") << 30u << 10u << 4294967295u;
        QTest::newRow("int maximum") << 2147483647u << 10u << 2147483647u;
    }

    void subscriptionDialogKeepsCountsItCannotShow()
    {
        QFETCH(quint32, lifetime);
        QFETCH(quint32, keepAlive);
        QFETCH(quint32, notifications);
        UaClientSdk::SubscriptionParameters record;
        record.publishingInterval = 500;
        record.lifetimeCount = lifetime;
        record.maxKeepAliveCount = keepAlive;
        record.maxNotificationsPerPublish = notifications;
        QzenSubscriptionDialog dialog(m_app, record);
        // The dialog has to remember the counts it was given beside its fields. Taken from the
        // fields, 4000000000 would come back as 2147483647.
        QCOMPARE(dialog.subscriptionSettings().lifetimeCount, lifetime);
        QCOMPARE(dialog.subscriptionSettings().maxKeepAliveCount, keepAlive);
        QCOMPARE(dialog.subscriptionSettings().maxNotificationsPerPublish, notifications);
        dialog.findChild<QSpinBox*>(QStringLiteral("maxNotificationsPerPublish"))->setValue(7);
        QCOMPARE(dialog.subscriptionSettings().maxNotificationsPerPublish, 7u);
        // Editing one count must not make the dialog read the others from their fields too, as
        // those still show capped values.
        QCOMPARE(dialog.subscriptionSettings().lifetimeCount, lifetime);
        QCOMPARE(dialog.subscriptionSettings().maxKeepAliveCount, keepAlive);
    }

    // A second item settings change made while the server still holds the first: the first's
    // values stay, the second adds its own (it sent the row's old values back).
    void secondItemSettingsChangeKeepsTheFirst()
    {
        ScriptedQuestions questions;
        QzenQuestions::install(&questions);
        std::unique_ptr<QzenDaDocument> document(newDocument());
        QzenDaModel* model = monitorCounter(*document);
        QVERIFY(model);
        document->selectAll();
        // Both new values are derived from the current ones, so they differ from them whatever the
        // server revised the defaults to, and each dialog makes a real change.
        const double sampling = model->item(0).samplingInterval + 500;
        const int queue = int(model->item(0).queueSize) + 4;
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        questions.answerDialog([sampling](QDialog* dialog) {
            dialog->findChild<QDoubleSpinBox*>()->setValue(sampling);
            return int(QDialog::Accepted);
        }, QStringLiteral("Monitored Item Settings"));
        // The first change is sent and stays unanswered because the server is paused. The row
        // still holds the old sampling interval, so the second dialog has to start from what was
        // requested and not from what is confirmed.
        document->itemSettingsAction()->trigger();
        questions.answerDialog([queue](QDialog* dialog) {
            dialog->findChild<QSpinBox*>()->setValue(queue);
            return int(QDialog::Accepted);
        }, QStringLiteral("Monitored Item Settings"));
        document->itemSettingsAction()->trigger();
        // Checked while the server is still paused: both dialogs were opened and accepted before
        // any answer could arrive.
        QCOMPARE(questions.pending(), 0);
        resume.dismiss();
        m_server->resume();
        QVERIFY(waitIdle(*model));
        QCOMPARE(model->item(0).samplingInterval, sampling);
        QCOMPARE(int(model->item(0).queueSize), queue);
    }

    // Changes of a row's monitoring mode and parameters made while the server still holds the first,
    // with the server's session lost before either is answered: the row keeps both, and its item is
    // made with them at the reconnect instead of the former ones.
    void itemChangesBeforeADisconnectSurviveTheReconnect()
    {
        ScriptedQuestions questions;
        QzenQuestions::install(&questions);
        // Clears the global pointer on each way out, an early return from a failed check included,
        // because the scripted answers end with this test.
        auto uninstall = qScopeGuard([] { QzenQuestions::install(nullptr); });
        std::unique_ptr<QzenDaDocument> document(newDocument());
        QzenDaModel* model = monitorCounter(*document);
        QVERIFY(model);
        QCOMPARE(model->item(0).monitoringMode, 1); // "Sampling", the configured default
        document->selectAll();
        const double sampling = model->item(0).samplingInterval + 500;
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        questions.answerDialog([](QDialog* dialog) {
            // The buttons come in the order of the mode numbers, so index 2 is "Reporting". It
            // differs from the configured default, 1.
            dialog->findChildren<QRadioButton*>().at(2)->setChecked(true);
            return int(QDialog::Accepted);
        }, QStringLiteral("Monitoring Mode"));
        document->monitoringModeAction()->trigger();
        questions.answerDialog([sampling](QDialog* dialog) {
            dialog->findChild<QDoubleSpinBox*>()->setValue(sampling);
            return int(QDialog::Accepted);
        }, QStringLiteral("Monitored Item Settings"));
        document->itemSettingsAction()->trigger();
        QCOMPARE(questions.pending(), 0);
        // The model alone is told that the session went; the real session stays connected. The
        // answers that arrive after the resume then belong to a state the model has already given
        // up, and they must not bring the former values back.
        model->sessionStatusChanged(0, QzenDisconnected, NamespaceMap());
        resume.dismiss();
        m_server->resume();
        QVERIFY(waitIdle(*model));
        // Taken after the first wait, so that the request lines of the original creation and of
        // the two changes are not counted below.
        const int lines = m_app->lines().size();
        model->sessionStatusChanged(0, QzenConnected, NamespaceMap());
        QVERIFY(waitIdle(*model));
        QVERIFY(model->item(0).monitoredItemId != 0);
        QCOMPARE(model->item(0).monitoringMode, 2);
        QCOMPARE(model->item(0).samplingInterval, sampling);
        int made = 0;
        for (const auto& line : m_app->lines().mid(lines))
            made += line.text.startsWith(QStringLiteral("Item [NS1|String|Dynamic.Counter]: SamplingInterval=%1,").arg(sampling));
        // One creation with the new interval. Had the item been made with the old values and
        // modified afterwards, the row would end up the same, and this count would show the
        // difference.
        QCOMPARE(made, 1);
    }

    // The same for the subscription settings: a second change made while the server still holds
    // the first keeps the first's publishing interval.
    void secondSubscriptionSettingsChangeKeepsTheFirst()
    {
        ScriptedQuestions questions;
        QzenQuestions::install(&questions);
        std::unique_ptr<QzenDaDocument> document(newDocument());
        QzenDaModel* model = monitorCounter(*document);
        QVERIFY(model);
        // Two different settings are changed, one in each dialog. If the second dialog sent the
        // old interval back along with its own change, the first comparison at the end would fail.
        const double interval = model->subscriptionSettings().publishingInterval + 700;
        const int notifications = int(model->subscriptionSettings().maxNotificationsPerPublish) + 9;
        const auto trigger = [&] {
            for (QAction* action : document->actions())
                if (action->text() == QStringLiteral("Subscription Settings..."))
                    action->trigger();
        };
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        questions.answerDialog([interval](QDialog* dialog) {
            dialog->findChild<QDoubleSpinBox*>(QStringLiteral("publishingInterval"))->setValue(interval);
            return int(QDialog::Accepted);
        }, QStringLiteral("Subscription Settings"));
        trigger();
        questions.answerDialog([notifications](QDialog* dialog) {
            dialog->findChild<QSpinBox*>(QStringLiteral("maxNotificationsPerPublish"))->setValue(notifications);
            return int(QDialog::Accepted);
        }, QStringLiteral("Subscription Settings"));
        trigger();
        QCOMPARE(questions.pending(), 0);
        resume.dismiss();
        m_server->resume();
        QVERIFY(waitIdle(*model));
        QCOMPARE(model->subscriptionSettings().publishingInterval, interval);
        QCOMPARE(int(model->subscriptionSettings().maxNotificationsPerPublish), notifications);
        // The requested settings must agree with the confirmed ones once everything is answered; a
        // remainder would show up in the next dialog as a pending change.
        QCOMPARE(model->requestedSubscriptionSettings().publishingInterval, interval);
    }

    // The publishing-mode and monitoring-mode dialogs opened again while the server still holds a
    // change show that change; accepted untouched they send nothing, and a change back to the old
    // state is sent (it is not mistaken for the state the server has not left yet).
    void modeDialogsShowAChangeNotYetAnswered_data()
    {
        QTest::addColumn<bool>("publishing");
        QTest::newRow("publishing mode") << true;
        QTest::newRow("monitoring mode") << false;
    }

    void modeDialogsShowAChangeNotYetAnswered()
    {
        QFETCH(bool, publishing);
        ScriptedQuestions questions;
        QzenQuestions::install(&questions);
        std::unique_ptr<QzenDaDocument> document(newDocument());
        QzenDaModel* model = monitorCounter(*document);
        QVERIFY(model);
        QVERIFY(model->publishingEnabled());
        const int mode = model->item(0).monitoringMode;
        // The new state chosen below is "Disabled", number 0, so the row must not be in it
        // already.
        QVERIFY(mode != 0);
        document->selectAll();
        const QString title = publishing ? QStringLiteral("Publishing Mode") : QStringLiteral("Monitoring Mode");
        QAction* action = nullptr;
        for (QAction* a : document->actions())
            if (a->text() == (publishing ? QStringLiteral("Set Publishing Mode...") : QStringLiteral("Set Monitoring Mode...")))
                action = a;
        QVERIFY(action);
        // What a dialog shows: the check box, or the id of the checked mode.
        const auto shown = [publishing](QDialog* dialog) {
            return publishing ? int(dialog->findChild<QCheckBox*>()->isChecked())
                              : static_cast<QzenMonitoringModeDialog*>(dialog)->monitoringMode();
        };
        // Sets the dialog to the old state (true / the row's mode) or the new one (false / Disabled).
        const auto choose = [publishing, mode](QDialog* dialog, bool old) {
            if (publishing)
                dialog->findChild<QCheckBox*>()->setChecked(old);
            else
                dialog->findChildren<QRadioButton*>().at(old ? mode : 0)->setChecked(true);
        };
        const int lines = m_app->lines().size();
        m_server->pause();
        // Makes sure that the shared server runs again even if a check fails while it is paused.
        auto resume = qScopeGuard([this] { m_server->resume(); });
        QList<int> seen;
        // First opening: shows the confirmed state and switches to the new one. Since the server
        // is paused, that request stays open during the next two dialogs.
        questions.answerDialog([&](QDialog* dialog) {
            seen << shown(dialog);
            choose(dialog, false);
            return int(QDialog::Accepted);
        }, title);
        action->trigger();
        // Second opening: shows the requested state and is accepted as it is. It must not send
        // anything, although what it shows differs from what the server has confirmed.
        questions.answerDialog([&](QDialog* dialog) {
            seen << shown(dialog);
            return int(QDialog::Accepted);
        }, title);
        action->trigger();
        // Third opening: goes back to the old state. Compared with the confirmed state this looks
        // like no change, so the dialog's result has to be compared with the requested one or the
        // way back would be lost.
        questions.answerDialog([&](QDialog* dialog) {
            seen << shown(dialog);
            choose(dialog, true);
            return int(QDialog::Accepted);
        }, title);
        action->trigger();
        QCOMPARE(questions.pending(), 0);
        // Opened on the old state, then twice on the change not yet answered.
        QCOMPARE(seen, (QList<int>{publishing ? 1 : mode, 0, 0}));
        resume.dismiss();
        m_server->resume();
        QVERIFY(waitIdle(*model));
        // Two requests went out: the change and the change back; the untouched accept sent nothing.
        int requests = 0;
        for (const auto& line : m_app->lines().mid(lines))
            requests += line.text.startsWith(publishing ? QStringLiteral("Set PublishingMode of subscription")
                                                        : QStringLiteral("Set MonitoringMode"));
        // Fewer than two would mean that the change back was dropped, more that the untouched
        // accept was sent.
        QCOMPARE(requests, 2);
        QVERIFY(model->publishingEnabled());
        // Confirmed and requested state meet again, so nothing is left that a later dialog would
        // take for an open change.
        QVERIFY(model->requestedPublishingEnabled());
        QCOMPARE(model->item(0).monitoringMode, mode);
        QCOMPARE(model->requestedItem(0).monitoringMode, mode);
    }

    // Each settings dialog opened and accepted untouched is a look: no service call, no log line
    // and the project not marked modified. A change on one row of two goes to that row only.
    void dialogsAcceptedUntouchedSendNothing()
    {
        ScriptedQuestions questions;
        QzenQuestions::install(&questions);
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        QzenDaItem first = model->defaultItem();
        first.nodeId = node("Dynamic.Counter");
        QzenDaItem second = first;
        second.nodeId = node("Dynamic.Sine");
        model->addItems(0, {first, second});
        QVERIFY(waitIdle(*model));
        document->selectAll();
        const auto trigger = [&](const QString& text) {
            for (QAction* action : document->actions())
                if (action->text() == text)
                    action->trigger();
        };
        const int modified = m_app->modified;
        const int lines = m_app->lines().size();
        // Accepts without touching a field. The dialogs are still opened and closed for real, so
        // whatever they do on opening or accepting takes effect.
        const auto accept = [](QDialog*) { return int(QDialog::Accepted); };
        questions.answerDialog(accept, QStringLiteral("Subscription Settings"));
        trigger(QStringLiteral("Subscription Settings..."));
        questions.answerDialog(accept, QStringLiteral("Publishing Mode"));
        trigger(QStringLiteral("Set Publishing Mode..."));
        questions.answerDialog(accept, QStringLiteral("Monitored Item Settings"));
        document->itemSettingsAction()->trigger();
        questions.answerDialog(accept, QStringLiteral("Monitoring Mode"));
        document->monitoringModeAction()->trigger();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(waitIdle(*model));
        QCOMPARE(m_app->modified, modified);
        // Any line at all is a failure, and its text becomes the message, which names the call
        // that should not have been made.
        for (const auto& line : m_app->lines().mid(lines))
            QFAIL(qPrintable(line.text));

        // The second row in another mode; both selected and set to the first's mode: the second
        // row changes.
        const QStringList names = {QStringLiteral("Disabled"), QStringLiteral("Sampling"), QStringLiteral("Reporting")};
        const auto choose = [&](int chosen) {
            return [text = names.at(chosen)](QDialog* dialog) {
                for (QRadioButton* button : dialog->findChildren<QRadioButton*>())
                    if (button->text() == text)
                        button->setChecked(true);
                return int(QDialog::Accepted);
            };
        };
        const int mode = model->item(0).monitoringMode;
        document->clearSelection();
        document->selectRow(1);
        // Picks a mode that the first row does not have, whatever that is: 0 normally, and 1 if it
        // is 0 already. With just row 1 selected the two rows differ afterwards.
        questions.answerDialog(choose(mode == 0 ? 1 : 0), QStringLiteral("Monitoring Mode"));
        document->monitoringModeAction()->trigger();
        QVERIFY(waitIdle(*model));
        QVERIFY(model->item(1).monitoringMode != mode);
        document->selectAll();
        // Rows in different modes: no mode is checked, and accepted so nothing changes.
        const int otherMode = model->item(1).monitoringMode;
        // Filled in by the dialog and checked after it closed, since a check inside would return
        // from the lambda and not from the test.
        bool shownChecked = false;
        questions.answerDialog([&shownChecked](QDialog* dialog) {
            for (QRadioButton* button : dialog->findChildren<QRadioButton*>())
                shownChecked = shownChecked || button->isChecked();
            return int(QDialog::Accepted);
        }, QStringLiteral("Monitoring Mode"));
        document->monitoringModeAction()->trigger();
        QVERIFY(waitIdle(*model));
        QVERIFY(!shownChecked);
        QCOMPARE(model->item(0).monitoringMode, mode);
        QCOMPARE(model->item(1).monitoringMode, otherMode);
        // One change so far, the one of row 1; accepting the dialog with no mode checked added
        // none.
        QCOMPARE(m_app->modified, modified + 1);
        // Row 0 has this mode already and row 1 has not. If the first selected row alone decided
        // whether there is something to do, row 1 would stay as it was.
        questions.answerDialog(choose(mode), QStringLiteral("Monitoring Mode"));
        document->monitoringModeAction()->trigger();
        QVERIFY(waitIdle(*model));
        QCOMPARE(model->item(0).monitoringMode, mode);
        QCOMPARE(model->item(1).monitoringMode, mode);
        QCOMPARE(m_app->modified, modified + 2);
        QzenQuestions::install(nullptr);
    }

    // Rows of different settings selected together: the item dialog accepted untouched changes none
    // of them; a field the user edits goes to every row, the fields left as shown stay each row's own.
    void itemDialogChangesOnlyTheEditedFields()
    {
        ScriptedQuestions questions;
        QzenQuestions::install(&questions);
        // With a session the values would come back as the server revised them, and a queue size
        // or interval could differ for a reason that has nothing to do with the dialog.
        m_app->m_sessions.clear(); // the rows wait: they take what they are given at once
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        QzenDaItem fast = model->defaultItem();
        fast.nodeId = node("Dynamic.Counter");
        fast.samplingInterval = 100;
        fast.queueSize = 2;
        fast.discardOldest = true;
        QzenDaItem slow = fast;
        slow.nodeId = node("Dynamic.Sine");
        // Along with the differing queue size, policy and filter, this value cannot be shown by
        // the field, so reading the fields back would damage the row in several ways at once.
        slow.samplingInterval = 90000; // beyond the field's maximum
        slow.queueSize = 9;
        slow.discardOldest = false;
        slow.hasFilter = true;
        slow.deadbandType = 1;
        slow.deadbandValue = 0.5;
        model->addItems(0, {fast, slow});
        document->selectAll();
        const int modified = m_app->modified;
        // Opens the item dialog, lets `edit` work on it and accepts it. The function is copied
        // into the answer, as that runs later, from within the action.
        const auto trigger = [&](std::function<void(QDialog*)> edit) {
            questions.answerDialog(
                [edit](QDialog* dialog) {
                    edit(dialog);
                    return int(QDialog::Accepted);
                },
                QStringLiteral("Monitored Item Settings"));
            document->itemSettingsAction()->trigger();
            QCOMPARE(questions.pending(), 0);
        };
        // Compares a row with what it was given, except for the queue size: that is the field
        // edited in the second round and is compared separately.
        const auto unchanged = [&](int row, const QzenDaItem& given) {
            const QzenDaItem& item = model->item(row);
            QCOMPARE(item.samplingInterval, given.samplingInterval);
            QCOMPARE(item.discardOldest, given.discardOldest);
            QCOMPARE(item.hasFilter, given.hasFilter);
            QCOMPARE(item.deadbandValue, given.deadbandValue);
        };

        trigger([](QDialog*) {});
        QCOMPARE(m_app->modified, modified);
        unchanged(0, fast);
        unchanged(1, slow);
        QCOMPARE(model->item(0).queueSize, 2u);
        QCOMPARE(model->item(1).queueSize, 9u);

        // Both rows take the 5, although one had 2 and the other 9. Everything that was not edited
        // stays different from row to row.
        trigger([](QDialog* dialog) { dialog->findChild<QSpinBox*>()->setValue(5); });
        QCOMPARE(m_app->modified, modified + 1);
        unchanged(0, fast);
        unchanged(1, slow);
        QCOMPARE(model->item(0).queueSize, 5u);
        QCOMPARE(model->item(1).queueSize, 5u);

        // The mixed discard policy set, and the filter switched on: every row takes both.
        trigger([](QDialog* dialog) {
            dialog->findChild<QCheckBox*>()->setCheckState(Qt::Unchecked);
            dialog->findChild<QGroupBox*>()->setChecked(true);
        });
        QVERIFY(!model->item(0).discardOldest && !model->item(1).discardOldest);
        QVERIFY(model->item(0).hasFilter && model->item(1).hasFilter);
        // 90000 has survived three accepted dialogs, though the field ends below it.
        QCOMPARE(model->item(1).samplingInterval, 90000.0);
        QzenQuestions::install(nullptr);
    }

    // Keys in each settings dialog: Return on the button Tab reached does that button's work, Return
    // in a field accepts, Escape rejects, Space clicks the button with the focus.
    void dialogKeys()
    {
        m_app->m_sessions.clear(); // the row waits; nothing is requested
        QzenDaModel model(m_app, false);
        QzenDaItem item = model.defaultItem();
        item.nodeId = node("Dynamic.Counter");
        model.addItems(0, {item});
        const UaClientSdk::SubscriptionParameters record = model.subscriptionSettings();
        const std::function<QDialog*()> dialogs[] = {
            [&] { return new QzenSubscriptionDialog(m_app, record); },
            [&] { return new QzenItemDialog(m_app, &model, {0}); },
            [&] { return new QzenMonitoringModeDialog(&model, {0}); },
            [&] { return new QzenPublishingModeDialog(true); },
        };
        // The expected result belongs to the key and the button it is pressed on. Escape on "OK"
        // is included because the button with the focus must not turn a cancel into an accept.
        const struct
        {
            const char* target; // the button Tab goes to; empty: the first field keeps the focus
            Qt::Key key;
            int result;
        } cases[] = {
            {"Cancel", Qt::Key_Return, QDialog::Rejected},
            {"OK", Qt::Key_Return, QDialog::Accepted},
            {"Cancel", Qt::Key_Space, QDialog::Rejected},
            {"OK", Qt::Key_Space, QDialog::Accepted},
            {"", Qt::Key_Return, QDialog::Accepted},
            {"", Qt::Key_Escape, QDialog::Rejected},
            {"OK", Qt::Key_Escape, QDialog::Rejected},
        };
        // Four dialogs and seven cases make 28 openings. Each needs a dialog of its own, since the
        // key closes it.
        for (const auto& make : dialogs) {
            for (const auto& c : cases) {
                std::unique_ptr<QDialog> dialog(make());
                const QString name = QStringLiteral("%1, %2 on '%3'")
                                         .arg(dialog->windowTitle(), QKeySequence(c.key).toString(), QLatin1String(c.target));
                dialog->show();
                QApplication::setActiveWindow(dialog.get());
                // Keyboard focus exists only in an active window; without waiting, focusWidget()
                // could still be null or belong to the dialog before.
                QVERIFY2(QTest::qWaitForWindowActive(dialog.get()), qPrintable(name));
                if (*c.target) {
                    // Walks with Tab as a user would, so it also shows that the button can be
                    // reached by keyboard. The limit of 30 ends the walk in a dialog where it
                    // cannot, and the check after the loop reports it. The ampersand that marks
                    // the shortcut is taken out before comparing.
                    for (int tabs = 0; tabs < 30; ++tabs) {
                        auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
                        if (button && button->text().remove(QLatin1Char('&')) == QLatin1String(c.target))
                            break;
                        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog.get(), Qt::Key_Tab);
                    }
                    auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
                    QVERIFY2(button && button->text().remove(QLatin1Char('&')) == QLatin1String(c.target), qPrintable(name));
                }
                QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : dialog.get();
                QTest::keyClick(focus, c.key);
                // Visibility has to be checked along with the result: a dialog starts with the
                // result 0, which is QDialog::Rejected, so one that ignored the key would look
                // rejected.
                QVERIFY2(!dialog->isVisible(), qPrintable(name));
                QVERIFY2(dialog->result() == c.result, qPrintable(name));
            }
        }
    }

    // Rows go while a row dialog is open (the server's answer refuses an item above the selected
    // one): what the dialog sets reaches the row it was opened on, not the one now at its place.
    void rowDialogsSetTheRowsTheyWereOpenedOn_data()
    {
        QTest::addColumn<bool>("modeDialog");
        // With the refused row selected too, one of the rows the dialog was opened on no longer
        // exists when it is accepted. It has to be skipped without shifting the change to a
        // neighbour.
        QTest::addColumn<bool>("refusedSelected"); // the row that goes is selected too
        QTest::newRow("Monitored Item Settings") << false << false;
        QTest::newRow("Monitoring Mode") << true << false;
        QTest::newRow("Monitored Item Settings, the refused row selected") << false << true;
        QTest::newRow("Monitoring Mode, the refused row selected") << true << true;
    }

    void rowDialogsSetTheRowsTheyWereOpenedOn()
    {
        QFETCH(bool, modeDialog);
        QFETCH(bool, refusedSelected);
        ScriptedQuestions questions;
        QzenQuestions::install(&questions);
        auto uninstall = qScopeGuard([] { QzenQuestions::install(nullptr); });
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        QList<QzenDaItem> items;
        // The first node does not exist on the server and is refused, which later moves the other
        // two rows up by one.
        for (const char* id : {"NoSuchNode", "Dynamic.Counter", "Dynamic.Sine"}) {
            QzenDaItem item = model->defaultItem();
            item.nodeId = node(id);
            items.append(item);
        }
        // Paused before the rows are added, so all three are there, unanswered, when the dialog
        // opens.
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        model->addItems(0, items);
        QCOMPARE(model->rowCount(), 3);
        document->selectRow(1);
        if (refusedSelected)
            document->selectionModel()->select(model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Nothing is confirmed yet, so the requested values are the ones to compare with. The new
        // interval is derived from them and differs from what the rows were requested with.
        const QzenDaItem sine = model->requestedItem(2);
        const double sampling = sine.samplingInterval + 700;
        questions.answerDialog(
            [&](QDialog* dialog) {
                if (modeDialog)
                    dialog->findChildren<QRadioButton*>().first()->setChecked(true); // Disabled
                else
                    dialog->findChild<QDoubleSpinBox*>()->setValue(sampling);
                // The answer comes while the dialog is open: the refused row above goes.
                resume.dismiss();
                m_server->resume();
                QElapsedTimer timer;
                timer.start();
                // Runs the event loop inside the open dialog until the refused row has gone, at
                // most 30 seconds. When the dialog returns, "Dynamic.Counter" has moved from row 1
                // to row 0, and a remembered row number would now point at "Dynamic.Sine".
                while (model->rowCount() != 2 && timer.elapsed() < 30000)
                    QTest::qWait(10);
                return int(QDialog::Accepted);
            },
            modeDialog ? QStringLiteral("Monitoring Mode") : QStringLiteral("Monitored Item Settings"));
        (modeDialog ? document->monitoringModeAction() : document->itemSettingsAction())->trigger();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(model->rowCount(), 2);
        QVERIFY(waitIdle(*model));
        // Makes sure which node sits in row 0 before its values are compared, as the rest relies
        // on the shift having happened.
        QCOMPARE(model->data(model->index(0, QzenDaModel::NodeIdColumn)).toString(),
            QStringLiteral("NS1|String|Dynamic.Counter"));
        if (modeDialog) {
            QCOMPARE(model->item(0).monitoringMode, 0);
            QCOMPARE(model->item(1).monitoringMode, sine.monitoringMode);
        } else {
            QCOMPARE(model->item(0).samplingInterval, sampling);
            // The sine row stands where the counter was when the dialog opened. Getting the new
            // interval here would mean that the change went by row number.
            QVERIFY(model->item(1).samplingInterval != sampling);
        }
    }

    // Each settings dialog edited and cancelled: the model, the server and the project as they were.
    void dialogsCancelledChangeNothing()
    {
        ScriptedQuestions questions;
        QzenQuestions::install(&questions);
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        QzenDaItem first = model->defaultItem();
        first.nodeId = node("Dynamic.Counter");
        model->addItems(0, {first});
        QVERIFY(waitIdle(*model));
        document->selectAll();
        // A copy, so that it still holds the old values if the row changes below.
        const QzenDaItem before = model->item(0);
        const SubscriptionParameters settings = model->subscriptionSettings();
        const int modified = m_app->modified;
        const int lines = m_app->lines().size();
        // The dialog's title picks the prepared answer and the command picks the action; the two
        // texts differ for three of the four dialogs' wording or ending, so both are listed.
        const struct
        {
            const char* title;
            const char* command;
            std::function<void(QDialog*)> edit;
        } cases[] = {
            {"Subscription Settings", "Subscription Settings...",
                [](QDialog* d) { d->findChild<QDoubleSpinBox*>()->setValue(1234); }},
            {"Publishing Mode", "Set Publishing Mode...", [](QDialog* d) { d->findChild<QCheckBox*>()->setChecked(false); }},
            {"Monitored Item Settings", "Monitored Item Settings...",
                [](QDialog* d) {
                    d->findChild<QDoubleSpinBox*>()->setValue(777);
                    d->findChild<QGroupBox*>()->setChecked(true);
                }},
            {"Monitoring Mode", "Set Monitoring Mode...",
                [](QDialog* d) { d->findChildren<QRadioButton*>().first()->setChecked(true); }},
        };
        for (const auto& c : cases) {
            questions.answerDialog(
                [edit = c.edit](QDialog* dialog) {
                    edit(dialog);
                    return int(QDialog::Rejected);
                },
                QLatin1String(c.title));
            for (QAction* action : document->actions())
                if (action->text() == QLatin1String(c.command))
                    action->trigger();
            QCOMPARE(questions.pending(), 0);
        }
        QVERIFY(waitIdle(*model));
        QCOMPARE(m_app->modified, modified);
        // The log is where a service call would show, so no new line means that the server was not
        // asked for anything.
        for (const auto& line : m_app->lines().mid(lines))
            QFAIL(qPrintable(line.text));
        QVERIFY(model->publishingEnabled());
        QCOMPARE(model->subscriptionSettings().publishingInterval, settings.publishingInterval);
        QCOMPARE(model->item(0).samplingInterval, before.samplingInterval);
        QCOMPARE(model->item(0).hasFilter, false);
        QCOMPARE(model->item(0).monitoringMode, before.monitoringMode);
        QzenQuestions::install(nullptr);
    }

    // A display name longer than a cell shows is kept whole: the row added by its node id (its
    // name read from the server) and the row of a dropped folder's variables name the node with all of it.
    void longDisplayNameKeptWhole()
    {
        std::string error;
        const auto server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/hostile_nodes.js",
                                                  "--extension-arg", "hostile-long-names"},
            &error);
        QVERIFY2(server, error.c_str());
        UaSession session;
        // Runs before the session and the server are destroyed, because local objects go in
        // reverse order of declaration. The document is declared later still and so is gone before
        // the disconnect.
        auto disconnect = qScopeGuard([&session] {
            ServiceCallsOnGuiThreadAllowed direct;
            ServiceSettings service;
            session.disconnect(service, OpcUa_True);
        });
        {
            ServiceCallsOnGuiThreadAllowed direct; // the test's own session
            QVERIFY(connectPlainSession(session, server->endpointUrl(), "dalongname").isGood());
        }
        // Takes the place of the shared session for server 0 in this test alone; init() enters the
        // shared one again for the next.
        m_app->m_sessions.insert(0, &session);
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        QzenDaItem item = model->defaultItem();
        item.nodeId = node("Hostile.LongName");
        model->addItemWithName(0, item);
        QVERIFY(waitIdle(*model));
        QCOMPARE(model->rowCount(), 1);
        // 300 characters, with a different last one: a name cut anywhere, even by a single
        // character, would not end in Z.
        const QString name = QString(299, QLatin1Char('N')) + QLatin1Char('Z');
        QCOMPARE(model->item(0).displayName, name);
        QCOMPARE(model->index(0, QzenDaModel::NameColumn).data().toString(), name);

        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Recursively Add Nodes"));
        QMimeData mime;
        mime.setData(QString::fromLatin1(QzenNodeInformationMimeType),
                     encodeNodeInformation(0, {{node("Hostile"), QStringLiteral("Hostile"), 1}}));
        QVERIFY(model->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
        QCOMPARE(questions.pending(), 0);
        QVERIFY(waitIdle(*model));
        QStringList names;
        // Starts at row 1 to leave out the row added by its id above, which already has the name.
        // The list compared at the end then proves that the folder brought the node in exactly
        // once.
        for (int row = 1; row < model->rowCount(); ++row) {
            if (model->item(row).nodeId == node("Hostile.LongName"))
                names << model->index(row, QzenDaModel::NameColumn).data().toString();
        }
        QCOMPARE(names, QStringList{name});
    }

    // A server that refuses every change of its subscription and monitored items: each settings
    // dialog edited and accepted leaves the model, the saved project and its modified flag as they
    // were, and the log names the refusal.
    void refusedSettingsChangeNothing()
    {
        std::string error;
        const auto server = TestServer::start(
            {"--extension", KESTROVA_SOURCE_DIR + "/tests/plugin_da/refusing_server.js"}, &error);
        QVERIFY2(server, error.c_str());
        UaSession session;
        // A failed check leaves the test early, and the session still has to be closed while the
        // server is running, which this guard does on each way out.
        auto disconnect = qScopeGuard([&session] {
            ServiceCallsOnGuiThreadAllowed direct;
            ServiceSettings service;
            session.disconnect(service, OpcUa_True);
        });
        {
            ServiceCallsOnGuiThreadAllowed direct; // the test's own session
            QVERIFY(connectPlainSession(session, server->endpointUrl(), "darefusing").isGood());
        }
        m_app->m_sessions.insert(0, &session);
        ScriptedQuestions questions;
        QzenQuestions::install(&questions);
        QTemporaryDir dir;
        {
            std::unique_ptr<QzenDaDocument> document(newDocument());
            auto* model = qobject_cast<QzenDaModel*>(document->model());
            QzenDaItem first = model->defaultItem();
            first.nodeId = node("Dynamic.Counter");
            model->addItems(0, {first});
            QVERIFY(waitIdle(*model));
            // The creation is accepted by this server; it is later changes that it refuses.
            // Without an existing item the cases below would have nothing to change.
            QVERIFY(model->item(0).monitoredItemId != 0);
            document->selectAll();
            const QzenDaItem before = model->item(0);
            const SubscriptionParameters settings = model->subscriptionSettings();
            const int modified = m_app->modified;
            // Title and command drive the dialog as in the cancelled case; `service` is how the
            // log line about the refusal begins.
            const struct
            {
                const char* title;
                const char* command;
                const char* service;
                std::function<void(QDialog*)> edit;
            } cases[] = {
                {"Subscription Settings", "Subscription Settings...", "ModifySubscription failed",
                    [](QDialog* d) { d->findChild<QDoubleSpinBox*>()->setValue(1234); }},
                {"Publishing Mode", "Set Publishing Mode...", "Set PublishingMode failed",
                    [](QDialog* d) { d->findChild<QCheckBox*>()->setChecked(false); }},
                {"Monitored Item Settings", "Monitored Item Settings...", "ModifyMonitoredItems failed",
                    [](QDialog* d) {
                        d->findChild<QDoubleSpinBox*>()->setValue(777);
                        d->findChild<QGroupBox*>()->setChecked(true);
                    }},
                {"Monitoring Mode", "Set Monitoring Mode...", "Set MonitoringMode failed",
                    [](QDialog* d) { d->findChildren<QRadioButton*>().first()->setChecked(true); }},
            };
            for (const auto& c : cases) {
                qInfo() << c.title;
                // Taken anew for each case, so a refusal logged by one case cannot satisfy the
                // next.
                const int lines = m_app->lines().size();
                questions.answerDialog(
                    [edit = c.edit](QDialog* dialog) {
                        edit(dialog);
                        return int(QDialog::Accepted);
                    },
                    QLatin1String(c.title));
                for (QAction* action : document->actions())
                    if (action->text() == QLatin1String(c.command))
                        action->trigger();
                QCOMPARE(questions.pending(), 0);
                QVERIFY(waitIdle(*model));
                bool logged = false;
                for (const auto& line : m_app->lines().mid(lines))
                    logged = logged || line.text.startsWith(QLatin1String(c.service));
                QVERIFY(logged);
                // Compared after each of the four cases with the same values from the start, so a
                // refused change that stuck would also show in the cases after it.
                QCOMPARE(m_app->modified, modified);
                QVERIFY(model->publishingEnabled());
                QCOMPARE(model->subscriptionSettings().publishingInterval, settings.publishingInterval);
                QCOMPARE(model->item(0).samplingInterval, before.samplingInterval);
                QCOMPARE(model->item(0).hasFilter, false);
                QCOMPARE(model->item(0).monitoringMode, before.monitoringMode);
            }
            QSettings saved(dir.filePath(QStringLiteral("project.ini")), QSettings::IniFormat);
            document->saveDocument(&saved);
            QCOMPARE(saved.value(QStringLiteral("SubscriptionSettings/publishingInterval")).toDouble(),
                settings.publishingInterval);
            QCOMPARE(saved.value(QStringLiteral("SubscriptionSettings/publishingEnabled")).toBool(), true);
            QCOMPARE(saved.value(QStringLiteral("Items/000/000/MonitoringParameters/SamplingInterval")).toDouble(),
                before.samplingInterval);
            // The group box was ticked and refused, so no trace of a filter may reach the saved
            // project. The key is absent and not merely zero.
            QVERIFY(!saved.contains(QStringLiteral("Items/000/000/Filter/Trigger")));
            QCOMPARE(saved.value(QStringLiteral("Items/000/000/MonitoringMode")).toInt(), before.monitoringMode);
        }
        QzenQuestions::install(nullptr);
    }

    // Every action the view applies to the rows or subscriptions of several servers at once, with one
    // of two servers refusing it: the server that took it runs it, also after a reconnect and after
    // the project is saved and opened again; the one that refused keeps what it ran and its refusal
    // is told under its own id; the view shows what each server does.
    void severalServersOneRefuses_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("command");
        QTest::newRow("subscription settings") << "Subscription Settings" << "Subscription Settings...";
        QTest::newRow("publishing mode") << "Publishing Mode" << "Set Publishing Mode...";
        QTest::newRow("monitoring parameters") << "Monitored Item Settings" << "Monitored Item Settings...";
        QTest::newRow("monitoring mode") << "Monitoring Mode" << "Set Monitoring Mode...";
    }

    void severalServersOneRefuses()
    {
        QFETCH(QString, title);
        QFETCH(QString, command);
        std::string error;
        const auto refusing = TestServer::start(
            {"--extension", KESTROVA_SOURCE_DIR + "/tests/plugin_da/refusing_server.js"}, &error);
        QVERIFY2(refusing, error.c_str());
        UaSession session;
        auto disconnect = qScopeGuard([&session] {
            ServiceCallsOnGuiThreadAllowed direct;
            ServiceSettings service;
            session.disconnect(service, OpcUa_True);
        });
        {
            ServiceCallsOnGuiThreadAllowed direct; // the test's own session
            QVERIFY(connectPlainSession(session, refusing->endpointUrl(), "daonerefuses").isGood());
        }
        // Server 0 keeps the shared session to the ordinary server, server 1 now leads to the one
        // that refuses. In the application they are called "First" and "Second", which the notes
        // below refer to.
        m_app->m_sessions.insert(1, &session);
        ScriptedQuestions questions;
        QzenQuestions::install(&questions);
        auto uninstall = qScopeGuard([] { QzenQuestions::install(nullptr); });
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("project.ini"));
        const auto trigger = [](QzenDaDocument& document, const QString& text) {
            for (QAction* action : document.actions())
                if (action->text() == text)
                    action->trigger();
        };
        // What the server's subscription and first row are made with, from the creation's log lines
        // after `from`: "<publishing interval>/<publishing enabled>/<sampling interval>".
        const auto made = [this](int from, int serverId) {
            QString interval;
            QString publishing;
            QString sampling;
            const QRegularExpression subscription(QStringLiteral("^Creating new subscription: .*PublishingEnable=(\\d).*PublishingInterval=([^,]+),"));
            const QRegularExpression item(QStringLiteral("^Item \\[NS1\\|String\\|Dynamic.Counter\\]: SamplingInterval=([^,]+),"));
            for (const auto& line : m_app->lines().mid(from)) {
                if (line.projectServerId != serverId)
                    continue;
                const QRegularExpressionMatch s = subscription.match(line.text);
                if (s.hasMatch()) {
                    publishing = s.captured(1);
                    interval = s.captured(2);
                }
                const QRegularExpressionMatch i = item.match(line.text);
                if (i.hasMatch())
                    sampling = i.captured(1);
            }
            return QStringLiteral("%1/%2/%3").arg(interval, publishing, sampling);
        };
        QString before;
        QString taken;
        {
            std::unique_ptr<QzenDaDocument> document(newDocument());
            auto* model = qobject_cast<QzenDaModel*>(document->model());
            QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            QzenDaItem counter = model->defaultItem();
            counter.nodeId = node("Dynamic.Counter");
            counter.monitoringMode = 2;
            const int start = m_app->lines().size();
            model->addItems(0, {counter});
            model->addItems(1, {counter});
            QVERIFY(waitIdle(*model));
            QVERIFY(model->item(0).monitoredItemId != 0 && model->item(1).monitoredItemId != 0);
            before = made(start, 1);
            // All three parts must be whole numbers. An empty part, from a log line that did not
            // match, would otherwise make the later comparisons of equal strings meaningless.
            QCOMPARE(before.split(QLatin1Char('/')).filter(QRegularExpression(QStringLiteral("^\\d+$"))).size(), 3);
            QCOMPARE(made(start, 0), before);
            const double interval = model->subscriptionSettings().publishingInterval;
            // The change each case makes, and what a server runs after taking it.
            taken = before;
            if (title == QLatin1String("Subscription Settings"))
                taken = QStringLiteral("1234/1/%1").arg(before.section(QLatin1Char('/'), 2));
            else if (title == QLatin1String("Publishing Mode"))
                taken = QStringLiteral("%1/0/%2").arg(before.section(QLatin1Char('/'), 0, 0), before.section(QLatin1Char('/'), 2));
            else if (title == QLatin1String("Monitored Item Settings"))
                taken = QStringLiteral("%1/777").arg(before.section(QLatin1Char('/'), 0, 1));
            document->selectAll();
            const int modified = m_app->modified;
            const int asked = m_app->lines().size();
            // The title is copied into the answer and decides which field is changed; each case
            // changes a single one.
            questions.answerDialog([title](QDialog* dialog) {
                if (title == QLatin1String("Subscription Settings"))
                    dialog->findChild<QDoubleSpinBox*>(QStringLiteral("publishingInterval"))->setValue(1234);
                else if (title == QLatin1String("Publishing Mode"))
                    dialog->findChild<QCheckBox*>()->setChecked(false);
                else if (title == QLatin1String("Monitored Item Settings"))
                    dialog->findChild<QDoubleSpinBox*>()->setValue(777);
                else
                    dialog->findChildren<QRadioButton*>().first()->setChecked(true);
                return int(QDialog::Accepted);
            }, title);
            trigger(*document, command);
            QCOMPARE(questions.pending(), 0);
            QVERIFY(waitIdle(*model));
            // A server took it: the project changed. The refusal is told under the refusing server only.
            QCOMPARE(m_app->modified, modified + 1);
            // Indexed by server id. Lines of level 50 and above are counted, which takes in
            // warnings and errors; the id is checked first, as a line without a server carries -1.
            int refusals[2] = {0, 0};
            for (const auto& line : m_app->lines().mid(asked))
                if (line.level >= 50 && (line.projectServerId == 0 || line.projectServerId == 1))
                    ++refusals[line.projectServerId];
            QCOMPARE(refusals[0], 0);
            QVERIFY(refusals[1] > 0);
            const bool modes = title == QLatin1String("Monitoring Mode");
            QCOMPARE(model->item(0).monitoringMode, modes ? 0 : 2);
            QCOMPARE(model->item(1).monitoringMode, 2);
            // The Server cell of a server whose subscription runs its own settings says so, the other's
            // says nothing.
            const bool subscriptionWide = title == QLatin1String("Subscription Settings") || title == QLatin1String("Publishing Mode");
            QVERIFY(model->data(model->index(0, QzenDaModel::ServerColumn), Qt::ToolTipRole).toString().isEmpty());
            QCOMPARE(model->data(model->index(1, QzenDaModel::ServerColumn), Qt::ToolTipRole).toString().isEmpty(),
                !subscriptionWide);
            if (title == QLatin1String("Subscription Settings")) {
                QCOMPARE(model->subscriptionSettings().publishingInterval, 1234.0);
                // Opened again, the dialog names the server with other settings; OK asks it again.
                const int again = m_app->lines().size();
                // The answer accepts only if the note names the second server with its old
                // interval. Otherwise the dialog is rejected, nothing is sent and the count of two
                // requests below fails.
                questions.answerDialog([interval](QDialog* dialog) {
                    auto* note = dialog->findChild<QLabel*>(QStringLiteral("note"));
                    return note && note->text().contains(QStringLiteral("Second: Publishing Interval %1 ms").arg(interval))
                        ? int(QDialog::Accepted) : int(QDialog::Rejected);
                }, title);
                trigger(*document, command);
                QVERIFY(waitIdle(*model));
                int modifies = 0;
                for (const auto& line : m_app->lines().mid(again))
                    modifies += line.text.startsWith(QStringLiteral("Modifying subscription"));
                // Both servers are asked, including the one that already runs these settings: the
                // accepted dialog applies to all subscriptions of the view.
                QCOMPARE(modifies, 2);
            } else if (title == QLatin1String("Publishing Mode")) {
                QVERIFY(!model->publishingEnabled());
                // Opened again, the box is undecided; accepted so, nothing is sent.
                const int again = m_app->lines().size();
                bool undecided = false;
                questions.answerDialog([&undecided](QDialog* dialog) {
                    auto* note = dialog->findChild<QLabel*>(QStringLiteral("note"));
                    // The servers disagree, so the box is in its third state and the note lists
                    // who publishes and who does not. An undecided box is no choice, hence nothing
                    // is sent on OK.
                    undecided = dialog->findChild<QCheckBox*>()->checkState() == Qt::PartiallyChecked && note
                        && note->text() == QStringLiteral("Publishing is enabled on: Second\nPublishing is disabled on: First");
                    return int(QDialog::Accepted);
                }, title);
                trigger(*document, command);
                QVERIFY(waitIdle(*model));
                QVERIFY(undecided);
                QCOMPARE(m_app->lines().size(), again);
                QCOMPARE(m_app->modified, modified + 1);
            } else {
                // Opened again on both rows, the dialog shows that they differ; accepted so, it sends nothing.
                bool differ = false;
                questions.answerDialog([modes, &differ](QDialog* dialog) {
                    auto* note = dialog->findChild<QLabel*>(QStringLiteral("note"));
                    // -1 is what the mode dialog returns when no button is checked, which is how
                    // it shows rows in different modes.
                    differ = modes ? static_cast<QzenMonitoringModeDialog*>(dialog)->monitoringMode() == -1
                                   : note && note->text().startsWith(QStringLiteral("The selected rows differ in: Sampling Interval."));
                    return int(QDialog::Accepted);
                }, title);
                const int again = m_app->lines().size();
                trigger(*document, command);
                QVERIFY(waitIdle(*model));
                QVERIFY(differ);
                QCOMPARE(m_app->lines().size(), again);
                QCOMPARE(m_app->modified, modified + 1);
            }
            // A reconnect of each server makes its subscription and item with what it took or kept.
            const int reconnect = m_app->lines().size();
            // Tells the model of a lost and a regained session without touching the real ones.
            // Both subscriptions and items are then created afresh, and the log shows with which
            // values.
            for (quint32 serverId : {0u, 1u}) {
                model->sessionStatusChanged(serverId, QzenDisconnected, NamespaceMap());
                model->sessionStatusChanged(serverId, QzenConnected, NamespaceMap());
            }
            QVERIFY(waitIdle(*model));
            QCOMPARE(made(reconnect, 0), taken);
            // The refusing server is asked for what it really ran. Sending it the view's new
            // settings here would bring in through the creation what it had refused as a change.
            QCOMPARE(made(reconnect, 1), before);
            QCOMPARE(model->item(0).monitoringMode, modes ? 0 : 2);
            QCOMPARE(model->item(1).monitoringMode, 2);
            // Written out at the latest when this object is destroyed at the end of the block,
            // which is before the file is opened again below.
            QSettings saved(file, QSettings::IniFormat);
            saved.beginGroup(QStringLiteral("Document"));
            document->saveDocument(&saved);
        }
        // Opened again: each server's subscription and item are made as they ran.
        QSettings settings(file, QSettings::IniFormat);
        std::unique_ptr<QzenDaDocument> restored(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(restored->model());
        const int opened = m_app->lines().size();
        settings.beginGroup(QStringLiteral("Document"));
        // The map goes from the server ids in the file to those of the project; here both stay the
        // same.
        restored->restoreDocument(&settings, {{0, 0}, {1, 1}});
        settings.endGroup();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isRestoring(), 60000);
        QVERIFY(waitIdle(*model));
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(made(opened, 0), taken);
        QCOMPARE(made(opened, 1), before);
        if (title == QLatin1String("Publishing Mode")) {
            // Only the server that kept publishing left: the dialog shows it publishing.
            QCOMPARE(model->item(0).serverId, 0u);
            // Row 0 belongs to the server that had stopped publishing. With it gone no
            // disagreement is left, and the box must show what the remaining server does and not
            // the view's last choice.
            QVERIFY(model->removeRows(0, 1));
            QVERIFY(waitIdle(*model));
            // Starts with a state that is not the expected one, so a dialog that did not open at
            // all makes the comparison fail.
            Qt::CheckState shown = Qt::PartiallyChecked;
            questions.answerDialog([&shown](QDialog* dialog) {
                shown = dialog->findChild<QCheckBox*>()->checkState();
                return int(QDialog::Rejected);
            }, title);
            trigger(*restored, command);
            QCOMPARE(shown, Qt::Checked);
        }
        // The document goes before the session does, since the session is a local object of this
        // test and the model still uses it.
        restored.reset();
        m_app->m_sessions.remove(1);
    }

    // A change to every subscription, and one of the two servers removed before its answer came: the
    // other server's answer still decides, so the change it took is the view's and its subscription
    // is made with it at the next reconnect.
    void serverRemovedBeforeItAnsweredAChangeToEverySubscription_data()
    {
        QTest::addColumn<bool>("publishing");
        QTest::newRow("publishing mode") << true;
        QTest::newRow("subscription settings") << false;
    }

    void serverRemovedBeforeItAnsweredAChangeToEverySubscription()
    {
        QFETCH(bool, publishing);
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        QzenDaItem counter = model->defaultItem();
        counter.nodeId = node("Dynamic.Counter");
        model->addItems(0, {counter});
        model->addItems(1, {counter});
        QVERIFY(waitIdle(*model));
        QVERIFY(model->item(0).monitoredItemId != 0 && model->item(1).monitoredItemId != 0);
        SubscriptionParameters settings = model->subscriptionSettings();
        // An offset instead of a fixed value makes sure that the interval is a new one; the
        // publishing case uses it to check that the interval did not change.
        settings.publishingInterval += 321;
        if (publishing)
            model->setPublishingEnabled(false);
        else
            model->setSubscriptionSettings(settings);
        // Comes directly after the change, with no event loop in between, so the second server's
        // answer cannot have been delivered yet. The change then waits for a server that no longer
        // exists, and that must not hold up the other's answer.
        model->serverRemoved(1);
        QVERIFY(waitIdle(*model));
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->publishingEnabled(), !publishing);
        // In the publishing case the settings were changed in the local copy alone, so 321 is
        // taken off again to get the model's unchanged interval.
        QCOMPARE(model->subscriptionSettings().publishingInterval, settings.publishingInterval - (publishing ? 321 : 0));
        const int lines = m_app->lines().size();
        model->sessionStatusChanged(0, QzenDisconnected, NamespaceMap());
        model->sessionStatusChanged(0, QzenConnected, NamespaceMap());
        QVERIFY(waitIdle(*model));
        const QString made = publishing ? QStringLiteral("PublishingEnable=0")
                                        : QStringLiteral("PublishingInterval=%1,").arg(settings.publishingInterval);
        int found = 0;
        for (const auto& line : m_app->lines().mid(lines))
            found += line.text.startsWith(QStringLiteral("Creating new subscription:")) && line.text.contains(made);
        // The reconnect creates one subscription, and it carries the change. A creation with the
        // former settings followed by a modification would not be counted.
        QCOMPARE(found, 1);
    }

    // "Add custom node..." asks for a server and a node id and adds it with the default settings,
    // its DisplayName read on the worker (empty when the read fails or the server is away).
    void addCustomNode()
    {
        ScriptedQuestions questions;
        QzenQuestions::install(&questions);
        std::unique_ptr<QzenDaDocument> document(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(document->model());
        QVERIFY(document->contextMenuPolicy() == Qt::CustomContextMenu);
        QCOMPARE(document->addNodeAction()->text(), QStringLiteral("Add custom node..."));
        QVERIFY(document->addNodeAction()->isEnabled());

        // Prepares the next dialog: picks the server by its place in the list, which equals its id
        // here, and enters a string id of namespace 1. A dialog without the expected fields is
        // rejected, so the missing row is noticed afterwards.
        auto answer = [&questions](const char* nodeId, int serverIndex, int result = QDialog::Accepted) {
            questions.answerDialog([=](QDialog* dialog) {
                auto* editor = dialog->findChild<QzenWidgetNodeId*>();
                auto* servers = dialog->findChild<QComboBox*>();
                if (!editor || !servers)
                    return int(QDialog::Rejected);
                servers->setCurrentIndex(serverIndex);
                editor->setNodeId(UaNodeId(UaString(nodeId), 1));
                return result;
            }, QStringLiteral("Add Custom Node"));
        };
        // The fields are filled in and the dialog is cancelled all the same; the node must not be
        // added.
        answer("Writable.Double", 1, QDialog::Rejected);
        document->addNodeAction()->trigger();
        QCOMPARE(model->rowCount(), 0);

        struct Case
        {
            const char* nodeId;
            int serverIndex;
            bool connected;
            const char* displayName;
        };
        const Case cases[] = {
            {"Writable.Double", 1, true, "Double"},
            {"Writable.Int32", 1, false, ""}, // no session: nothing read
        };
        for (const Case& c : cases)
        {
            if (!c.connected)
                m_app->m_sessions.remove(1);
            answer(c.nodeId, c.serverIndex);
            // The number of rows before the add is the index of the new row.
            const int row = model->rowCount();
            document->addNodeAction()->trigger();
            QVERIFY(waitIdle(*model));
            QCOMPARE(model->rowCount(), row + 1);
            const QzenDaItem& item = model->item(row);
            QCOMPARE(item.serverId, quint32(c.serverIndex));
            QCOMPARE(item.nodeId, node(c.nodeId));
            QCOMPARE(item.displayName, QString::fromLatin1(c.displayName));
            // The plug-in's defaults: "Sampling" mode, 250 ms, the queue size stored as 0 (the server
            // revises it to 1), discard oldest, no filter.
            QCOMPARE(item.monitoringMode, 1);
            QCOMPARE(item.samplingInterval, 250.0);
            QCOMPARE(item.queueSize, c.connected ? 1u : 0u);
            QVERIFY(item.discardOldest);
            QVERIFY(!item.hasFilter);
            QCOMPARE(item.connectionStatus, int(c.connected ? QzenConnected : QzenDisconnected));
        }
        QCOMPARE(questions.pending(), 0);
        // Names and items must be requested on the worker; a service call made on the user
        // interface's thread would be counted here and would freeze the window while it lasts.
        QCOMPARE(QzenDaModel::guiThreadServiceCalls(), 0);

        // Without servers: a warning, no question.
        const int asked = questions.asked().size();
        // Another application without servers, with a document built directly instead of through
        // the plug-in. It is declared before the document and therefore outlives it.
        DaAppInterface empty;
        QzenDaDocument lonely(&empty);
        lonely.setModel(new QzenDaModel(&empty, false, &lonely));
        lonely.addNodeAction()->trigger();
        QCOMPARE(questions.asked().size(), asked);
        QCOMPARE(lonely.model()->rowCount(), 0);
        QCOMPARE(empty.lines().size(), 1);
        QCOMPARE(empty.lines().first().text, QStringLiteral("No server configured, cannot add custom node"));
        QCOMPARE(empty.lines().first().level, 50);
        // The warning concerns no particular server, so its server id is -1.
        QCOMPARE(empty.lines().first().projectServerId, -1);
        QCOMPARE(empty.lines().first().source, QStringLiteral("DA Plugin"));
        QzenQuestions::install(nullptr);
    }

    void projectRoundTripOfTwoServers()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("project.ini"));
        {
            std::unique_ptr<QzenDaDocument> document(newDocument());
            auto* model = qobject_cast<QzenDaModel*>(document->model());
            QzenDaItem counter;
            counter.nodeId = node("Dynamic.Counter");
            counter.displayName = QStringLiteral("Counter");
            // These values differ from the defaults, so a key that was not saved or not read back
            // shows up as a wrong number after the restore.
            counter.samplingInterval = 100;
            counter.queueSize = 4;
            counter.discardOldest = false;
            QzenDaItem sine;
            sine.nodeId = node("Dynamic.Sine");
            sine.displayName = QStringLiteral("Sine");
            sine.hasFilter = true;
            sine.filterTrigger = 1;
            sine.deadbandType = 1;
            sine.deadbandValue = 0.25;
            model->addItems(0, {counter});
            model->addItems(1, {sine});
            QVERIFY(waitIdle(*model));
            QCOMPARE(model->rowCount(), 2);
            // Waiting for the server's answer also means that revised values are in place before
            // they are saved.
            QVERIFY(model->item(1).monitoredItemId != 0); // the filter was accepted
            SubscriptionParameters parameters;
            parameters.publishingInterval = 250;
            parameters.lifetimeCount = 400;
            parameters.maxKeepAliveCount = 20;
            parameters.priority = 7;
            model->setSubscriptionSettings(parameters);
            model->setPublishingEnabled(false);
            QVERIFY(waitIdle(*model));
            document->horizontalHeader()->hideSection(6);
            // This object is destroyed at the end of the block, which writes the file; the checks
            // below and both restores read it from disk.
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Document"));
            document->saveDocument(&settings);
            settings.endGroup();
            // A saved priority above 255 keeps its low 8 bits; a server the project lost.
            settings.setValue(QStringLiteral("Document/SubscriptionSettings/priority"), 300);
            // Server 42 is not in the map that the restore gets. This entry has a node id and
            // nothing else, so the other settings have to come from defaults.
            settings.setValue(QStringLiteral("Document/Items/042/009/NodeId"), QStringLiteral("ns=1;s=Dynamic.Counter"));
        }
        QSettings settings(file, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Document/Items/000/000/DisplayName")).toString(), QStringLiteral("Counter"));
        // The first number is the server, the second the row. The sine row is the second of the
        // view and keeps the number 001 although it is the first of its server.
        QCOMPARE(settings.value(QStringLiteral("Document/Items/001/001/Filter/DeadbandValue")).toDouble(), 0.25);
        // The counter has no filter, so no filter key is written for it. On loading, the presence
        // of the key is what tells the two rows apart.
        QVERIFY(!settings.contains(QStringLiteral("Document/Items/000/000/Filter/Trigger")));
        QCOMPARE(settings.value(QStringLiteral("Document/Items/000/000/MonitoringParameters/DiscardOldest")).toInt(), 0);

        // Restored through the settings and, as the application does, from the file's keys.
        for (const bool fromKeys : {false, true})
            restoredAsSaved(file, fromKeys);
    }

    // QtTest runs slots without parameters as tests, so this one is a helper despite its place
    // among them. Its caller passes the saved file and chooses the way of reading; both ways have
    // to give the same document.
    void restoredAsSaved(const QString& file, bool fromKeys)
    {
        qInfo() << (fromKeys ? "from the file's keys" : "through the settings");
        QSettings settings(file, QSettings::IniFormat);
        std::unique_ptr<QzenDaDocument> restored(newDocument());
        auto* model = qobject_cast<QzenDaModel*>(restored->model());
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        settings.beginGroup(QStringLiteral("Document"));
        // The file's servers 0 and 1 are now 1 and 0.
        if (fromKeys)
            restored->restoreDocumentFromKeys(&settings, {fileKeys(file), QStringLiteral("Document/")}, {{0, 1}, {1, 0}});
        else
            restored->restoreDocument(&settings, {{0, 1}, {1, 0}});
        settings.endGroup();
        // Rows may arrive after the call has returned, so the test waits for the restore first and
        // for the server's answers second.
        QTRY_VERIFY_WITH_TIMEOUT(!model->isRestoring(), 120000);
        QVERIFY(waitIdle(*model));
        // Two saved rows and the one of the unknown server, which is kept and not dropped, so
        // saving the project again does not lose it.
        QCOMPARE(model->rowCount(), 3);
        QVERIFY(restored->horizontalHeader()->isSectionHidden(6));
        QVERIFY(!restored->columnsMenu()->actions().at(6)->isChecked());
        QCOMPARE(model->subscriptionSettings().publishingInterval, 250.0);
        QCOMPARE(model->subscriptionSettings().lifetimeCount, 400u);
        QCOMPARE(model->subscriptionSettings().priority, OpcUa_Byte(44));
        QVERIFY(!model->publishingEnabled());
        QCOMPARE(model->item(0).serverId, 1u);
        QCOMPARE(model->item(0).queueSize, 4u);
        QVERIFY(!model->item(0).discardOldest);
        QCOMPARE(model->item(1).serverId, 0u);
        QVERIFY(model->item(1).hasFilter);
        QCOMPARE(model->item(1).deadbandType, 1u);
        QCOMPARE(model->item(1).deadbandValue, 0.25);
        // The restored filter was sent and accepted, so it came back as a filter the server
        // understands and not just as numbers in the row.
        QVERIFY(model->item(1).monitoredItemId != 0);
        // The lost server's row stays, inert, bound to no server of the project.
        QCOMPARE(model->item(2).serverId, QzenDaModel::NoServer);
        QCOMPARE(model->item(2).monitoredItemId, 0u);
        QCOMPARE(model->data(model->index(2, QzenDaModel::ServerColumn)).toString(), QStringLiteral("Unknown Server"));
        QCOMPARE(model->data(model->index(2, QzenDaModel::NodeIdColumn)).toString(), QStringLiteral("NS1|String|Dynamic.Counter"));
    }

    static QVariantMap fileKeys(const QString& file)
    {
        QFile in(file);
        QVariantMap keys;
        // A file that cannot be opened or read leaves a warning and whatever was parsed, normally
        // nothing. The number of rows then fails in the caller.
        if (!in.open(QIODevice::ReadOnly) || !QzenIni::parse(in.readAll(), QzenIni::Foreign::RefuseFile, &keys))
            qWarning() << "cannot read" << file;
        return keys;
    }

    // Many rows come in parts after the call, in the file's order; a save or a server's removal
    // meanwhile takes every row into account.
    void manyRowsRestoredInParts()
    {
        const int rows = 30000;
        QVariantMap keys;
        for (int i = 0; i < rows; ++i) {
            // Even numbers go to server 0 and odd ones to server 1. The row number is padded to
            // six digits because the map sorts its keys as text: "000002" comes before "000010",
            // whereas "2" would come after "10".
            const QString item = QStringLiteral("Doc/Items/%1/%2/").arg(i % 2).arg(i, 6, 10, QLatin1Char('0'));
            keys.insert(item + QStringLiteral("DisplayName"), QStringLiteral("Row %1").arg(i));
            keys.insert(item + QStringLiteral("NodeId"), QStringLiteral("ns=1;s=Nowhere.%1").arg(i));
            // Runs from 1 to 7, so a value taken from a neighbouring row would be noticed.
            keys.insert(item + QStringLiteral("MonitoringParameters/QueueSize"), i % 7 + 1);
        }
        QTemporaryDir dir;
        // Step 0 lets the restore finish by itself, step 1 saves in the middle of it and step 2
        // removes a server in the middle of it.
        for (const int step : {0, 1, 2}) {
            std::unique_ptr<QzenDaDocument> document(newDocument());
            auto* model = qobject_cast<QzenDaModel*>(document->model());
            QSettings settings(dir.filePath(QStringLiteral("%1.ini").arg(step)), QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Doc"));
            // The file's servers 0 and 1 are project servers 7 and 8, which have no session here.
            document->restoreDocumentFromKeys(&settings, {keys, QStringLiteral("Doc/")}, {{0, 7}, {1, 8}});
            settings.endGroup();
            QVERIFY(model->isRestoring());
            // Some rows are still missing when the call returns, which is the state the following
            // steps need; with too few rows all would be there at once and the test would check
            // nothing.
            QVERIFY(model->rowCount() < rows);
            // The map shares its data with the copy held by the restore, and isDetached() is false
            // as long as it does.
            QVERIFY(!keys.isDetached()); // read where they are, never copied
            if (step == 0) {
                QTRY_VERIFY_WITH_TIMEOUT(!model->isRestoring(), 120000);
                QCOMPARE(model->rowCount(), rows);
                // Rows read from the project are no change of it.
                QCOMPARE(m_app->modified, 0);
            } else if (step == 1) {
                settings.beginGroup(QStringLiteral("Saved"));
                document->saveDocument(&settings);
                settings.endGroup();
                // Saving has to bring in the remaining rows first, or the project would be written
                // with part of its rows and lose the others.
                QVERIFY(!model->isRestoring());
                QCOMPARE(model->rowCount(), rows);
                settings.beginGroup(QStringLiteral("Saved/Items"));
                QCOMPARE(settings.childGroups().size(), 2);
                settings.beginGroup(settings.childGroups().at(1));
                // Half the rows, 15,000, under the second server, so the part that had not been
                // read when the save began is in the file.
                QCOMPARE(settings.childGroups().size(), rows / 2);
                settings.endGroup();
                settings.endGroup();
            } else {
                model->serverRemoved(7);
                QVERIFY(!model->isRestoring());
                // The rows of server 7 are gone, the ones that had not been read yet included. If
                // those were read after the removal, they would bring the removed server back.
                QCOMPARE(model->rowCount(), rows / 2);
                continue;
            }
            // Server 0's rows first, each server's in the order of its item groups.
            QCOMPARE(model->item(0).displayName, QStringLiteral("Row 0"));
            QCOMPARE(model->item(1).displayName, QStringLiteral("Row 2"));
            // Server 0 has the rows 0, 2, 4 and so on, 15,000 of them, so number 15,000 is the
            // first of the other server, "Row 1". The last is row 29,999 with a queue size of
            // 29,999 % 7 + 1 = 5.
            QCOMPARE(model->item(rows / 2).displayName, QStringLiteral("Row 1"));
            QCOMPARE(model->item(rows - 1).serverId, 8u);
            QCOMPARE(model->item(rows - 1).queueSize, quint32((rows - 1) % 7 + 1));
        }
    }

    // Rows restored in parts for a connected server are requested part by part: each monitored once,
    // in the file's order, also when a save takes the rest at once.
    void rowsRestoredInPartsWhileConnected()
    {
        // Rows of one node: past 5,000 monitored items of one variable the test server used to end.
        const int rows = 10000;
        QVariantMap keys;
        for (int i = 0; i < rows; ++i) {
            const QString item = QStringLiteral("Doc/Items/000/%1/").arg(i, 6, 10, QLatin1Char('0'));
            keys.insert(item + QStringLiteral("DisplayName"), QStringLiteral("Row %1").arg(i));
            // A node that keeps its value: one notification per row.
            keys.insert(item + QStringLiteral("NodeId"), QStringLiteral("ns=1;s=Writable.String"));
            keys.insert(item + QStringLiteral("MonitoringParameters/SamplingInterval"), 1000);
            keys.insert(item + QStringLiteral("MonitoringParameters/QueueSize"), 1);
            keys.insert(item + QStringLiteral("MonitoringParameters/DiscardOldest"), 1);
            keys.insert(item + QStringLiteral("MonitoringMode"), 2);
            keys.insert(item + QStringLiteral("Status"), 0);
        }
        QTemporaryDir dir;
        for (const bool saveMeanwhile : {false, true}) {
            std::unique_ptr<QzenDaDocument> document(newDocument());
            auto* model = qobject_cast<QzenDaModel*>(document->model());
            QSettings settings(dir.filePath(QStringLiteral("%1.ini").arg(saveMeanwhile)), QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Doc"));
            // Server 0 keeps its id and has the shared session, so each part is requested from the
            // server as soon as it is read.
            document->restoreDocumentFromKeys(&settings, {keys, QStringLiteral("Doc/")}, {{0, 0}});
            settings.endGroup();
            QVERIFY(model->isRestoring());
            if (saveMeanwhile) {
                // The model has requests outstanding while rows are still missing. The save then
                // adds the rest in one go, which must not request the first part a second time.
                QVERIFY(!model->idle()); // the first part's rows requested
                settings.beginGroup(QStringLiteral("Saved"));
                document->saveDocument(&settings);
                settings.endGroup();
                QVERIFY(!model->isRestoring());
                QCOMPARE(model->rowCount(), rows);
            }
            // After a save this is true at once; without one it waits for the last part. Idle is
            // asked second, since between two parts the model may have nothing outstanding.
            QTRY_VERIFY_WITH_TIMEOUT(!model->isRestoring(), 120000);
            QTRY_VERIFY_WITH_TIMEOUT(model->idle(), 120000);
            QCOMPARE(model->rowCount(), rows);
            QSet<quint32> ids;
            for (int row = 0; row < rows; ++row) {
                const QzenDaItem& item = model->item(row);
                // The row number and the name agree throughout, so answers arriving part by part
                // went to their own rows and did not disturb the order.
                QCOMPARE(item.displayName, QStringLiteral("Row %1").arg(row));
                QCOMPARE(item.serverId, 0u);
                QVERIFY(item.monitoredItemId != 0);
                // The mark of an outstanding request has to be cleared with the answer.
                QVERIFY(!item.requested);
                ids.insert(item.monitoredItemId);
            }
            // A set keeps each id once, so fewer than 10,000 would mean that two rows share a
            // monitored item.
            QCOMPARE(ids.size(), rows);
            QCOMPARE(QzenDaModel::guiThreadServiceCalls(), 0);
        }
    }
};

KESTROVA_GUI_TEST_MAIN(DaDocumentTest)
#include "dadocument_test.moc"
