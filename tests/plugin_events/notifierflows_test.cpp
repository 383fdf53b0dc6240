// The notifier model's server flows against the test server, with every service call on the
// model's worker: adding notifiers, applying a field selection, removing rows, restoring a
// project, reconnecting with a changed namespace table and removing a server.
#include "guitest.h"
#include "plainsession.h"
#include "qzenalarmmodel.h"
#include "qzeneventsettings.h"
#include "qzeneventsubscription.h"
#include "qzenmonitoreditemmodel.h"
#include "testappinterface.h"
#include "testserver.h"

#include <app/qzennodedragdata.h>

#include <uabase/uaarraytemplates.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>

#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include "testpaths.h"

using kestrova::test::TestServer;
using namespace UaClientSdk;

namespace {

const UaNodeId TestEventType(UaString("KestrovaTestEventType"), 1);
const UaNodeId EventSource(UaString("EventSource"), 1);
const UaNodeId ServerObject(2253, 0);

class FlowApp : public kestrova::test::TestAppInterface
{
public:
    UaSession* session(unsigned int id) const override { return m_sessions.value(id); }
    QMap<unsigned int, UaSession*> m_sessions;
};

QzenEventNodeTypeTree* findItem(QzenEventNode* start, const QString& name)
{
    for (QzenEventNode* item : start->children)
    {
        if (item->name == name)
        {
            return static_cast<QzenEventNodeTypeTree*>(item);
        }
        if (QzenEventNodeTypeTree* found = findItem(item, name))
        {
            return found;
        }
    }
    return nullptr;
}

UaNodeId nodeIdField(const QzenEvent& event, const QString& key)
{
    UaNodeId id;
    event.fields.value(key).value.convertToNodeId(id);
    return id;
}

} // namespace

class EventCollector : public QObject
{
    Q_OBJECT
public:
    QList<QzenEvent> events;
    QList<quint32> removed;

    int customEvents(bool withSequence) const
    {
        int n = 0;
        for (const QzenEvent& event : events)
        {
            if (nodeIdField(event, QStringLiteral("EventType")) == TestEventType
                && event.fields.contains(QStringLiteral("1:Sequence")) == withSequence)
            {
                ++n;
            }
        }
        return n;
    }

public slots:
    void onEvents(const QList<QzenEvent>& received) { events.append(received); }
    void onRemoved(QzenEventNodeMonitored* notifier) { removed.append(notifier->notifierId); }
};

class NotifierFlowTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestServer> server;
    std::unique_ptr<UaSession> session;
    std::unique_ptr<FlowApp> app;
    QTemporaryDir dir;

    // The test's own calls run off the GUI thread too.
    UaStatus raise(const char* method, const QList<OpcUa_UInt32>& arguments = {})
    {
        UaSession* s = session.get();
        return std::async(std::launch::async, [=]() {
                   MethodCallInput input;
                   input.objectId = EventSource;
                   input.methodId = UaNodeId(UaString((std::string("EventSource.") + method).c_str()), 1);
                   input.inputArguments.allocate(OpcUa_UInt32(arguments.size()));
                   for (int i = 0; i < arguments.size(); ++i)
                   {
                       UaVariant(arguments.at(i)).copyOut(&input.inputArguments[OpcUa_UInt32(i)]);
                   }
                   MethodCallOutput output;
                   ServiceSettings settings;
                   settings.CallTimeout = 10000;
                   const UaStatus status = s->call(settings, input, output);
                   return status.isGood() ? output.status : status;
               })
            .get();
    }

    // The server keeps its last 10,000 requests, and one event type browse takes thousands: counts
    // start at a mark that each test function reads first (init), so that entries falling out of
    // the log before it do not change a difference of two counts.
    int m_mark = 0;

    void markRequests()
    {
        ++m_mark;
        UaSession* s = session.get();
        const int mark = m_mark;
        std::async(std::launch::async, [=]() {
            ServiceSettings settings;
            UaReadValueIds ids;
            ids.allocate(1);
            UaNodeId(UaString(QStringLiteral("Inspect.Mark.%1").arg(mark).toUtf8().constData()), 1)
                .copyOut(&ids[0].NodeId);
            ids[0].AttributeId = 13;
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            s->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
        }).get();
    }

    // Requests starting with prefix since the mark; -1 when the mark has left the log.
    int requests(const QString& prefix)
    {
        UaSession* s = session.get();
        const QString mark = QStringLiteral("Read 1 ns=1;s=Inspect.Mark.%1").arg(m_mark);
        return std::async(std::launch::async, [=]() {
                   ServiceSettings settings;
                   UaReadValueIds ids;
                   ids.allocate(1);
                   UaNodeId(UaString("Inspect.RequestLog"), 1).copyOut(&ids[0].NodeId);
                   ids[0].AttributeId = 13;
                   UaDataValues values;
                   UaDiagnosticInfos diagnostics;
                   if (!s->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
                       || values.length() != 1)
                   {
                       return -1;
                   }
                   const UaVariant log(values[0].Value);
                   int count = -1;
                   for (OpcUa_Int32 i = 0; i < log.arrayElementCount(); ++i)
                   {
                       const QString entry = QString::fromUtf8(log.arrayElement(OpcUa_UInt32(i)).displayText().utf8Text());
                       if (entry == mark)
                       {
                           count = 0;
                       }
                       else if (count >= 0 && entry.startsWith(prefix))
                       {
                           ++count;
                       }
                   }
                   return count;
               })
            .get();
    }

    int logged(const QString& text, int level = -1) const
    {
        int n = 0;
        for (const auto& line : app->lines())
        {
            n += line.text.startsWith(text) && (level < 0 || line.level == level) ? 1 : 0;
        }
        return n;
    }

    // The server paused with calls timing out soon, until the end of the scope.
    struct Paused {
        TestServer* server;
        FlowApp* app;
        Paused(TestServer* server, FlowApp* app) : server(server), app(app)
        {
            server->pause();
            app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1500);
        }
        ~Paused()
        {
            server->resume();
            app->m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        }
    };

    static bool settle(QzenMonitoredItemModel& model)
    {
        // Idle twice in a row: a finished job may queue the next one. A loaded machine took more
        // than 20 s for the subscription and its items.
        for (int i = 0; i < 2; ++i)
        {
            if (!QTest::qWaitFor([&] { return model.isIdle(); }, 120000))
            {
                return false;
            }
            QTest::qWait(20);
        }
        return model.isIdle();
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        QVERIFY(dir.isValid());
        std::string error;
        server = TestServer::start({"--inspect", "--extension",
                                    std::string(KESTROVA_SOURCE_DIR) + "/tests/server/event_objects.js"},
                                   &error);
        QVERIFY2(server, error.c_str());
        session = std::make_unique<UaSession>();
        const UaStatus connected = kestrova::test::connectPlainSession(*session, server->endpointUrl(), "flows");
        QVERIFY2(connected.isGood(), connected.displayText().utf8Text());
        app = std::make_unique<FlowApp>();
        app->addServer(1, QStringLiteral("Test Server"));
        app->m_sessions.insert(1, session.get());
        QzenEventSettings::registerSettings(app.get());
        app->m_settings.insert(QStringLiteral("EventsPlugin.PublishingInterval"), 100.0);
        app->m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        app->m_settings.insert(QStringLiteral("General.SessionTimeout"), 60000);
        app->m_settings.insert(QStringLiteral("General.PublishTimeout"), 30000);
    }

    void init() { markRequests(); }

    void cleanupTestCase()
    {
        app.reset();
        session.reset();
        server.reset();
        UaStackSetup::cleanup();
    }

    // Add, apply, add again to the same subscription, remove: the texts of the log and the
    // services the server saw.
    void addApplyAndRemoveNotifiers()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        EventCollector sink;
        connect(&model, &QzenMonitoredItemModel::newEvents, &sink, &EventCollector::onEvents);
        connect(&model, &QzenMonitoredItemModel::itemRemoved, &sink, &EventCollector::onRemoved);
        QSignalSpy modified(&model, &QzenMonitoredItemModel::modified);
        const int subscriptionsBefore = requests(QStringLiteral("CreateSubscription"));

        model.addNotifiers(1, {ServerObject});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 1);
        QzenEventNodeMonitored* notifier = model.notifiers().first();
        QCOMPARE(notifier->status, 2);
        QCOMPARE(notifier->name, QStringLiteral("Test Server / Server"));
        QCOMPARE(model.rowCount(model.index(0, 0)), 3);
        QCOMPARE(modified.count(), 1);
        QCOMPARE(logged(QStringLiteral("No subscription available for ServerId 1")), 1);
        QCOMPARE(logged(QStringLiteral("Created subscription for ServerId 1")), 1);
        QCOMPARE(logged(QStringLiteral("Creating new subscription: ClientHandle=1, PublishingEnable=1, "
                                       "LifeTimeCount=600, MaxKeepAliveCount=50, Priority=0, PublishingInterval=100")),
                 1);
        QCOMPARE(logged(QStringLiteral("CreateMonitoredItems succeeded."), 30), 1);
        QCOMPARE(logged(QStringLiteral("Item 0: QueueSize=4294967295, SamplingInterval=0"), 30), 1);
        QCOMPARE(logged(QStringLiteral("Item 0 succeeded: RevisedQueueSize="), 30), 1);
        QVERIFY(logged(QStringLiteral("SelectClause:"), 10) >= 1);
        // The server's verdict on each select clause.
        QCOMPARE(logged(QStringLiteral("SelectClauseResult:"), 10), 1);
        QVERIFY(logged(QStringLiteral("    SelectClause [0]: Good"), 10) >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Call ConditionRefresh returned Good for ServerId Test Server."),
                                        30) == 1,
                                 60000);
        QCOMPARE(requests(QStringLiteral("CreateSubscription")) - subscriptionsBefore, 1);

        // The custom event arrives without its extra field until the selection is applied.
        QVERIFY(raise("RaiseEvents", {1}).isGood());
        QTRY_VERIFY_WITH_TIMEOUT(sink.customEvents(false) >= 1, 60000);
        QzenEventNodeTypeTree* custom = findItem(notifier, QStringLiteral("KestrovaTestEventType"));
        QVERIFY(custom);
        QVERIFY(model.setData(model.indexOf(custom), Qt::Checked, Qt::CheckStateRole));
        const int modifiesBefore = requests(QStringLiteral("ModifyMonitoredItems"));
        model.applyFieldSelection();
        QVERIFY(settle(model));
        QCOMPARE(requests(QStringLiteral("ModifyMonitoredItems")) - modifiesBefore, 1);
        QCOMPARE(logged(QStringLiteral("ModifyMonitoredItems succeeded."), 30), 1);
        QVERIFY(notifier->selectedPaths.contains(parseBrowsePath(QStringLiteral("1:Sequence"))));
        QCOMPARE(modified.count(), 2);
        QVERIFY(raise("RaiseEvents", {1}).isGood());
        QTRY_VERIFY_WITH_TIMEOUT(sink.customEvents(true) >= 1, 60000);

        // A second notifier joins the same subscription.
        model.addNotifiers(1, {EventSource});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(logged(QStringLiteral("Found existing subscription for ServerId 1")), 2); // apply and add
        QCOMPARE(requests(QStringLiteral("CreateSubscription")) - subscriptionsBefore, 1);
        QVERIFY(model.notifiers().at(1)->notifierId != notifier->notifierId);

        // Removing the rows deletes their items and, with the last one, the subscription.
        const int deletesBefore = requests(QStringLiteral("DeleteSubscriptions"));
        QVERIFY(!model.removeRows(0, 3));
        QVERIFY(!model.removeRows(0, 1, model.index(0, 0)));
        QVERIFY(model.removeRows(0, 2));
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(sink.removed.size(), 2);
        QVERIFY(settle(model));
        QCOMPARE(logged(QStringLiteral("DeleteMonitoredItems succeeded [ret = Good]"), 30), 1);
        QCOMPARE(logged(QStringLiteral("Removing item 'NS0|Numeric|2253' succeeded [ret = Good]"), 30), 1);
        QCOMPARE(logged(QStringLiteral("DeleteSubscription succeeded [ret = Good]"), 30), 1);
        QCOMPARE(requests(QStringLiteral("DeleteSubscriptions")) - deletesBefore, 1);
        QVERIFY(!model.subscription(1));
    }

    // Apply, and Apply again before the first's answer: the first times out (the server held), the
    // second is answered. The selection the server took stays in the tree and in the decoding of
    // events; the first's refusal does not put back a selection older than the second.
    void secondApplyBeforeTheFirstsAnswer()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        EventCollector sink;
        connect(&model, &QzenMonitoredItemModel::newEvents, &sink, &EventCollector::onEvents);
        model.addNotifiers(1, {ServerObject});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 1);
        QzenEventNodeMonitored* notifier = model.notifiers().first();
        QzenEventNodeTypeTree* custom = findItem(notifier, QStringLiteral("KestrovaTestEventType"));
        QVERIFY(custom);
        QVERIFY(model.setData(model.indexOf(custom), Qt::Checked, Qt::CheckStateRole));
        const QString failed = QStringLiteral("ModifyMonitoredItems failed with error");
        const QString succeeded = QStringLiteral("ModifyMonitoredItems succeeded.");
        const int failedBefore = logged(failed, 100);
        const int succeededBefore = logged(succeeded, 30);

        struct Held {
            TestServer* server;
            FlowApp* app;
            ~Held()
            {
                server->resume();
                app->m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
            }
        } held{server.get(), app.get()};
        server->pause();
        app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1500);
        model.applyFieldSelection();
        app->m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        model.applyFieldSelection();
        QTRY_VERIFY_WITH_TIMEOUT(logged(failed, 100) > failedBefore, 60000);
        server->resume();
        QVERIFY(settle(model));
        QCOMPARE(logged(failed, 100) - failedBefore, 1);
        QCOMPARE(logged(succeeded, 30) - succeededBefore, 1);
        QVERIFY(notifier->selectedPaths.contains(parseBrowsePath(QStringLiteral("1:Sequence"))));
        QCOMPARE(model.data(model.indexOf(custom), Qt::CheckStateRole).toInt(), int(Qt::Checked));

        sink.events.clear();
        QVERIFY(raise("RaiseEvents", {1}).isGood());
        QTRY_VERIFY_WITH_TIMEOUT(sink.customEvents(true) >= 1, 60000);
        QCOMPARE(sink.customEvents(false), 0);
        model.removeServer(1);
        QVERIFY(settle(model));
    }

    // One Apply whose answer comes after the time-out: the server took the new filter late. The
    // events that follow are read with the fields the server sends, never shifted onto other names.
    void applyAnsweredAfterTheTimeout()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        EventCollector sink;
        connect(&model, &QzenMonitoredItemModel::newEvents, &sink, &EventCollector::onEvents);
        model.addNotifiers(1, {ServerObject});
        QVERIFY(settle(model));
        QzenEventNodeMonitored* notifier = model.notifiers().first();
        QzenEventNodeTypeTree* custom = findItem(notifier, QStringLiteral("KestrovaTestEventType"));
        QVERIFY(custom);
        QVERIFY(model.setData(model.indexOf(custom), Qt::Checked, Qt::CheckStateRole));
        const QString failed = QStringLiteral("ModifyMonitoredItems failed with error");
        const int failedBefore = logged(failed, 100);
        struct Held {
            TestServer* server;
            FlowApp* app;
            ~Held()
            {
                server->resume();
                app->m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
            }
        } held{server.get(), app.get()};
        server->pause();
        app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1500);
        model.applyFieldSelection();
        QTRY_VERIFY_WITH_TIMEOUT(logged(failed, 100) > failedBefore, 60000);
        server->resume();
        app->m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        QVERIFY(settle(model));

        sink.events.clear();
        QVERIFY(raise("RaiseEvents", {1}).isGood());
        QTRY_VERIFY_WITH_TIMEOUT(sink.customEvents(true) + sink.customEvents(false) >= 1, 60000);
        for (const QzenEvent& event : sink.events)
        {
            if (nodeIdField(event, QStringLiteral("EventType")) != TestEventType)
            {
                continue;
            }
            // The client's selection and the one the server runs agree: the tree shows what arrives.
            const bool shown = model.data(model.indexOf(custom), Qt::CheckStateRole).toInt() == int(Qt::Checked);
            QCOMPARE(event.fields.contains(QStringLiteral("1:Sequence")), shown);
            const UaVariant condition = event.fields.value(QString()).value;
            QVERIFY2(condition.isNullValue() || condition.builtInTypeId() == OpcUaType_NodeId,
                condition.displayText().utf8Text());
        }
        model.removeServer(1);
        QVERIFY(settle(model));
    }

    // A field selection refused after the user checked another box: the refused one goes, the box
    // checked since stays checked and unsent, and Apply sends it.
    void editMadeWhileAnApplyIsRefusedStays()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        model.addNotifiers(1, {ServerObject});
        QVERIFY(settle(model));
        QzenEventNodeMonitored* notifier = model.notifiers().first();
        QzenEventNodeTypeTree* custom = findItem(notifier, QStringLiteral("KestrovaTestEventType"));
        QzenEventNodeTypeTree* audit = findItem(notifier, QStringLiteral("AuditEventType"));
        QVERIFY(custom && audit);
        QCOMPARE(audit->checkState, int(Qt::Unchecked));
        const QList<QzenBrowsePath> running = notifier->selectedPaths;
        QVERIFY(model.setData(model.indexOf(custom), Qt::Checked, Qt::CheckStateRole));
        const QString failed = QStringLiteral("ModifyMonitoredItems failed with error");
        const int failedBefore = logged(failed, 100);
        {
            const Paused paused(server.get(), app.get());
            model.applyFieldSelection();
            QVERIFY(model.setData(model.indexOf(audit), Qt::Checked, Qt::CheckStateRole));
            QTRY_VERIFY_WITH_TIMEOUT(logged(failed, 100) > failedBefore, 60000);
        }
        QVERIFY(settle(model));
        QCOMPARE(notifier->selectedPaths, running);
        QCOMPARE(model.data(model.indexOf(audit), Qt::CheckStateRole).toInt(), int(Qt::Checked));
        model.applyFieldSelection();
        QVERIFY(settle(model));
        QCOMPARE(model.data(model.indexOf(audit), Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY(notifier->selectedEventTypes.contains(audit->nodeId));
        model.removeServer(1);
        QVERIFY(settle(model));
    }

    // A field selection applied to notifiers of two servers, one refusing every ModifyMonitoredItems:
    // the notifier of the server that took it keeps it, also across a reconnect, and its events
    // carry the field; the other's tree goes back to what its server runs, and its refusal is told
    // under its own server only.
    void fieldSelectionOnTwoServersOneRefusing()
    {
        std::string error;
        const auto refusing = TestServer::start(
            {"--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/server/event_objects.js", "--extension",
                std::string(KESTROVA_SOURCE_DIR) + "/tests/plugin_da/refusing_server.js"},
            &error);
        QVERIFY2(refusing, error.c_str());
        UaSession second;
        const UaStatus connected = std::async(std::launch::async, [&] {
            return kestrova::test::connectPlainSession(second, refusing->endpointUrl(), "flows2");
        }).get();
        QVERIFY2(connected.isGood(), connected.displayText().utf8Text());
        app->addServer(2, QStringLiteral("Refusing Server"));
        app->m_sessions.insert(2, &second);
        auto forget = qScopeGuard([this, &second] {
            app->m_sessions.remove(2);
            app->removeServer(2);
            ServiceSettings settings;
            std::async(std::launch::async, [&] { second.disconnect(settings, OpcUa_True); }).get();
        });
        {
            QzenMonitoredItemModel model(app.get(), nullptr);
            model.addNotifiers(1, {ServerObject});
            model.addNotifiers(2, {ServerObject});
            QVERIFY(settle(model));
            QCOMPARE(model.rowCount(), 2);
            QzenEventNodeMonitored* notifiers[2] = {nullptr, nullptr};
            for (QzenEventNodeMonitored* notifier : model.notifiers())
                notifiers[notifier->serverId - 1] = notifier;
            QVERIFY(notifiers[0] && notifiers[1]);
            const QzenBrowsePath sequence = parseBrowsePath(QStringLiteral("1:Sequence"));
            for (QzenEventNodeMonitored* notifier : notifiers) {
                QzenEventNodeTypeTree* custom = findItem(notifier, QStringLiteral("KestrovaTestEventType"));
                QVERIFY(custom);
                QVERIFY(model.setData(model.indexOf(custom), Qt::Checked, Qt::CheckStateRole));
            }
            const int lines = app->lines().size();
            model.applyFieldSelection();
            QVERIFY(settle(model));
            int refusals[2] = {0, 0};
            for (const auto& line : app->lines().mid(lines))
                if (line.level >= 50 && (line.projectServerId == 1 || line.projectServerId == 2))
                    ++refusals[line.projectServerId - 1];
            QCOMPARE(refusals[0], 0);
            QVERIFY(refusals[1] > 0);
            const auto check = [&]() {
                QVERIFY(notifiers[0]->selectedPaths.contains(sequence));
                QVERIFY(!notifiers[1]->selectedPaths.contains(sequence));
                for (int i = 0; i < 2; ++i) {
                    QzenEventNodeTypeTree* custom = findItem(notifiers[i], QStringLiteral("KestrovaTestEventType"));
                    QVERIFY(custom);
                    QCOMPARE(model.data(model.indexOf(custom), Qt::CheckStateRole).toInt(),
                        int(i == 0 ? Qt::Checked : Qt::Unchecked));
                }
            };
            check();
            if (QTest::currentTestFailed())
                return;
            // A reconnect of each server makes its item with the selection it runs.
            for (quint32 serverId : {1u, 2u}) {
                model.sessionStatusChanged(serverId, 0, NamespaceMap());
                QVERIFY(settle(model));
                model.sessionStatusChanged(serverId, 2, NamespaceMap());
                QVERIFY(settle(model));
            }
            QCOMPARE(notifiers[0]->status, 2);
            QCOMPARE(notifiers[1]->status, 2);
            check();
            if (QTest::currentTestFailed())
                return;
            EventCollector sink;
            connect(&model, &QzenMonitoredItemModel::newEvents, &sink, &EventCollector::onEvents);
            QVERIFY(raise("RaiseEvents", {1}).isGood());
            QTRY_VERIFY_WITH_TIMEOUT(sink.customEvents(true) >= 1, 60000);
            model.removeServer(2);
            model.removeServer(1);
            QVERIFY(settle(model));
        }
    }

    // A notifier is added, and before its item is answered the server's only notifier row is
    // removed: the subscription stays for the one being added, which becomes a row and reports.
    void lastRowRemovedWhileANotifierIsAdded()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        EventCollector sink;
        connect(&model, &QzenMonitoredItemModel::newEvents, &sink, &EventCollector::onEvents);
        model.addNotifiers(1, {ServerObject});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 1);
        const QString lost = QStringLiteral("Notifier '");
        const int lostBefore = logged(lost);
        const int deletesBefore = requests(QStringLiteral("DeleteSubscriptions"));

        struct Held {
            TestServer* server;
            ~Held() { server->resume(); }
        } held{server.get()};
        server->pause();
        model.addNotifiers(1, {EventSource});
        QVERIFY(model.removeRows(0, 1));
        server->resume();
        QVERIFY(settle(model));
        QCOMPARE(logged(lost) - lostBefore, 0);
        QCOMPARE(model.rowCount(), 1);
        QzenEventNodeMonitored* added = model.notifiers().first();
        QCOMPARE(added->nodeId, EventSource);
        QCOMPARE(added->status, 2);
        QVERIFY(model.subscription(1));
        QCOMPARE(requests(QStringLiteral("DeleteSubscriptions")) - deletesBefore, 0);

        QVERIFY(raise("RaiseEvents", {1}).isGood());
        QTRY_VERIFY_WITH_TIMEOUT(sink.customEvents(false) >= 1, 60000);

        // Its removal, the last row again, takes the subscription along.
        QVERIFY(model.removeRows(0, 1));
        QVERIFY(settle(model));
        QVERIFY(!model.subscription(1));
        QCOMPARE(requests(QStringLiteral("DeleteSubscriptions")) - deletesBefore, 1);
    }

    // The server connects (a status change) while a restore's subscription is still being made:
    // the restored notifier gets one monitored item, not one per flow.
    void connectedWhileRestoring()
    {
        const QString file = dir.filePath(QStringLiteral("restoreconnect.ini"));
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("DocumentSettings"));
            settings.setValue(QStringLiteral("1/3/Name"), QStringLiteral("Test Server / EventSource"));
            settings.setValue(QStringLiteral("1/3/NodeId"), QStringLiteral("ns=1;s=EventSource"));
        }
        QzenMonitoredItemModel model(app.get(), nullptr);
        const int createsBefore = requests(QStringLiteral("CreateMonitoredItems"));
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("DocumentSettings"));
        model.restoreSettings(&settings, {{1, 1}});
        model.sessionStatusChanged(1, 2, {});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.notifiers().first()->status, 2);
        QVERIFY(model.notifiers().first()->hasMonitoredItem);
        QCOMPARE(requests(QStringLiteral("CreateMonitoredItems")) - createsBefore, 1);
        model.removeServer(1);
        QVERIFY(settle(model));
    }

    // A restored row is removed while its item is being made (the server held): the item it got
    // is deleted too, and the server's other notifier keeps its one item.
    void restoredRowRemovedWhileItsItemIsMade()
    {
        const QString file = dir.filePath(QStringLiteral("restoreremove.ini"));
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("DocumentSettings"));
            settings.setValue(QStringLiteral("1/3/Name"), QStringLiteral("Test Server / EventSource"));
            settings.setValue(QStringLiteral("1/3/NodeId"), QStringLiteral("ns=1;s=EventSource"));
        }
        QzenMonitoredItemModel model(app.get(), nullptr);
        model.addNotifiers(1, {ServerObject});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 1);
        const int createsBefore = requests(QStringLiteral("CreateMonitoredItems"));
        const int deletesBefore = requests(QStringLiteral("DeleteMonitoredItems"));

        struct Held {
            TestServer* server;
            ~Held() { server->resume(); }
        } held{server.get()};
        server->pause();
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("DocumentSettings"));
        model.restoreSettings(&settings, {{1, 1}});
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(model.removeRows(1, 1));
        server->resume();
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(requests(QStringLiteral("CreateMonitoredItems")) - createsBefore, 1);
        QCOMPARE(requests(QStringLiteral("DeleteMonitoredItems")) - deletesBefore, 1);
        model.removeServer(1);
        QVERIFY(settle(model));
    }

    // A drop of nodes adds a notifier per node; a drop without nodes adds nothing; both accept.
    void droppedNodesBecomeNotifiers()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        QCOMPARE(model.mimeTypes(), QStringList{QStringLiteral("application/UaNodeInformation")});
        QVERIFY(model.flags(QModelIndex()) == Qt::ItemIsDropEnabled);
        QMimeData empty;
        empty.setData(QStringLiteral("application/UaNodeInformation"), encodeNodeInformation(1, {}));
        QVERIFY(model.dropMimeData(&empty, Qt::CopyAction, -1, -1, QModelIndex()));
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 0);
        QMimeData data;
        data.setData(QStringLiteral("application/UaNodeInformation"),
                     encodeNodeInformation(1, {{ServerObject, QStringLiteral("Server"), 1},
                                               {EventSource, QStringLiteral("EventSource"), 1}}));
        QVERIFY(model.dropMimeData(&data, Qt::MoveAction, 5, 0, QModelIndex()));
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.notifiers().at(1)->name, QStringLiteral("Test Server / EventSource"));
        QCOMPARE(model.notifiers().at(1)->nodeId, EventSource);
    }

    // Each RefreshRequired event makes one refresh, run on the worker and logged.
    void refreshRequiredCallsOneRefresh()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        model.addNotifiers(1, {ServerObject});
        QVERIFY(settle(model));
        const QString returned = QStringLiteral("Call ConditionRefresh returned");
        const int requiredBefore = logged(QStringLiteral("Received RefreshRequiredEvent, calling ConditionRefresh"));
        const int refreshesBefore = logged(returned);
        QVERIFY(raise("RaiseRefreshRequired").isGood());
        QTRY_COMPARE_WITH_TIMEOUT(
            logged(QStringLiteral("Received RefreshRequiredEvent, calling ConditionRefresh")) - requiredBefore, 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(logged(returned) - refreshesBefore, 1, 60000);
        QVERIFY(settle(model));
        QCOMPARE(logged(returned) - refreshesBefore, 1);
    }

    // A server without a session adds nothing and is not blocked for later.
    void serverWithoutSessionIsTriedAgainLater()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        app->addServer(2, QStringLiteral("Second"));
        model.addNotifiers(2, {ServerObject});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 0);
        app->m_sessions.insert(2, session.get());
        model.addNotifiers(2, {ServerObject});
        QVERIFY(settle(model));
        app->m_sessions.remove(2);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.notifiers().first()->status, 2);
        model.removeServer(2);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.subscription(2));
    }

    // Restore: rows of a connected server get their saved selection and monitored items; a server
    // the project no longer has keeps its rows unassigned and disconnected.
    void restoreCreatesMonitoredItemsOfConnectedServers()
    {
        const QString file = dir.filePath(QStringLiteral("restore.ini"));
        {
            QzenMonitoredItemModel model(app.get(), nullptr);
            model.addNotifiers(1, {ServerObject});
            QVERIFY(settle(model));
            QCOMPARE(model.rowCount(), 1);
            QzenEventNodeTypeTree* custom = findItem(model.notifiers().first(), QStringLiteral("KestrovaTestEventType"));
            QVERIFY(model.setData(model.indexOf(custom), Qt::Checked, Qt::CheckStateRole));
            model.applyFieldSelection();
            QVERIFY(settle(model));
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("DocumentSettings"));
            model.saveSettings(&settings);
            // A second server's notifier saved with an id the loaded project does not map.
            settings.setValue(QStringLiteral("9/7/Name"), QStringLiteral("Gone / Server"));
            settings.setValue(QStringLiteral("9/7/NodeId"), QStringLiteral("i=2253"));
        }
        QzenMonitoredItemModel model(app.get(), nullptr);
        EventCollector sink;
        connect(&model, &QzenMonitoredItemModel::newEvents, &sink, &EventCollector::onEvents);
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("DocumentSettings"));
        const int firstSavedId = settings.childGroups().isEmpty() ? -1 : settings.childGroups().first().toInt();
        QVERIFY(firstSavedId >= 0);
        model.restoreSettings(&settings, {{firstSavedId, 1}});
        QCOMPARE(model.rowCount(), 2); // at once, before any service answered
        QVERIFY(settle(model));
        QzenEventNodeMonitored* restored = nullptr;
        QzenEventNodeMonitored* orphan = nullptr;
        for (QzenEventNodeMonitored* notifier : model.notifiers())
        {
            (notifier->serverId == 1 ? restored : orphan) = notifier;
        }
        QVERIFY(restored && orphan);
        QCOMPARE(restored->status, 2);
        QVERIFY(restored->hasMonitoredItem);
        QCOMPARE(findItem(restored, QStringLiteral("KestrovaTestEventType"))->checkState, int(Qt::Checked));
        QCOMPARE(orphan->serverId, QzenEventNodeMonitored::NoServer);
        QCOMPARE(orphan->status, 0);
        QCOMPARE(orphan->notifierId, 7u);
        QVERIFY(raise("RaiseEvents", {1}).isGood());
        QTRY_VERIFY_WITH_TIMEOUT(sink.customEvents(true) >= 1, 60000);

        // Ids go on above the highest restored one.
        model.addNotifiers(1, {EventSource});
        QVERIFY(settle(model));
        QCOMPARE(model.notifiers().last()->notifierId, 8u);
    }

    // A restored notifier whose saved fields and event type its server's type trees do not show
    // (browses cut short by the settings) keeps them: sent to the server and saved again.
    void restoredSelectionOutsideAShortTreeIsKept()
    {
        const QString file = dir.filePath(QStringLiteral("short.ini"));
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("DocumentSettings"));
            settings.setValue(QStringLiteral("1/1/Name"), QStringLiteral("Test Server / Server"));
            settings.setValue(QStringLiteral("1/1/NodeId"), QStringLiteral("i=2253"));
            settings.setValue(QStringLiteral("1/1/SelectClause/0"), QStringLiteral("ReceiveTime"));
            settings.setValue(QStringLiteral("1/1/SelectClause/1"), QStringLiteral("1:Sequence"));
            settings.setValue(QStringLiteral("1/1/EventTypes/0"), QStringLiteral("ns=1;s=KestrovaTestEventType"));
        }
        app->m_settings.insert(QStringLiteral("General.MaxReferencesToReturn"), 1);
        app->m_settings.insert(QStringLiteral("General.MaxBrowseNextCalls"), 0);
        QzenMonitoredItemModel model(app.get(), nullptr);
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("DocumentSettings"));
        model.restoreSettings(&settings, {{1, 1}});
        const bool settled = settle(model);
        app->m_settings.remove(QStringLiteral("General.MaxReferencesToReturn"));
        app->m_settings.remove(QStringLiteral("General.MaxBrowseNextCalls"));
        QVERIFY(settled);
        QCOMPARE(model.rowCount(), 1);
        QzenEventNodeMonitored* restored = model.notifiers().first();
        QCOMPARE(restored->status, 2);
        QVERIFY(!findItem(restored, QStringLiteral("ReceiveTime")));
        QVERIFY(!findItem(restored, QStringLiteral("KestrovaTestEventType")));

        const QString again = dir.filePath(QStringLiteral("short-again.ini"));
        {
            QSettings saved(again, QSettings::IniFormat);
            saved.beginGroup(QStringLiteral("DocumentSettings"));
            model.saveSettings(&saved);
        }
        QSettings saved(again, QSettings::IniFormat);
        saved.beginGroup(QStringLiteral("DocumentSettings/1/1"));
        QStringList clauses;
        saved.beginGroup(QStringLiteral("SelectClause"));
        for (const QString& key : saved.childKeys())
        {
            clauses.append(saved.value(key).toString());
        }
        saved.endGroup();
        QVERIFY2(clauses.contains(QStringLiteral("ReceiveTime")), qPrintable(clauses.join(QLatin1Char(' '))));
        QVERIFY2(clauses.contains(QStringLiteral("1:Sequence")), qPrintable(clauses.join(QLatin1Char(' '))));
        // Beside the types the short tree checks above its required fields.
        QStringList types;
        saved.beginGroup(QStringLiteral("EventTypes"));
        for (const QString& key : saved.childKeys())
        {
            types.append(saved.value(key).toString());
        }
        saved.endGroup();
        QVERIFY2(types.contains(QStringLiteral("ns=1;s=KestrovaTestEventType")), qPrintable(types.join(QLatin1Char(' '))));
        model.removeServer(1);
    }

    // A project written without the required fields (another writer, or a version that required
    // fewer) still requests them: the fields stay checked and the alarm list gets its conditions.
    // The server is connected when the project is read, or (as the main window opens a project)
    // connects after it.
    void restoredSelectionWithoutRequiredFieldsRequestsThem_data()
    {
        QTest::addColumn<bool>("connectedAtRestore");
        QTest::newRow("connected at the restore") << true;
        QTest::newRow("connected afterwards") << false;
    }

    void restoredSelectionWithoutRequiredFieldsRequestsThem()
    {
        QFETCH(bool, connectedAtRestore);
        const QString file = dir.filePath(QStringLiteral("required.ini"));
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("DocumentSettings"));
            settings.setValue(QStringLiteral("1/1/Name"), QStringLiteral("Test Server / Server"));
            settings.setValue(QStringLiteral("1/1/NodeId"), QStringLiteral("i=2253"));
            settings.setValue(QStringLiteral("1/1/SelectClause/0"), QStringLiteral("Message"));
        }
        QzenMonitoredItemModel model(app.get(), nullptr);
        QzenAlarmModel alarms(app.get(), false, nullptr);
        connect(&model, &QzenMonitoredItemModel::newEvents, &alarms, &QzenAlarmModel::sltNewEvents);
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("DocumentSettings"));
        if (!connectedAtRestore)
        {
            app->m_sessions.remove(1);
        }
        model.restoreSettings(&settings, {{1, 1}});
        if (!connectedAtRestore)
        {
            QVERIFY(settle(model));
            QCOMPARE(model.notifiers().first()->status, 0);
            app->m_sessions.insert(1, session.get());
            model.sessionStatusChanged(1, 2, {});
        }
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 1);
        QzenEventNodeMonitored* restored = model.notifiers().first();
        QCOMPARE(restored->status, 2);
        QVERIFY(restored->selectedPaths.contains(parseBrowsePath(QStringLiteral("Message"))));
        for (const char* name : {"Retain", "EventId", "Severity", "BranchId"})
        {
            QzenEventNodeTypeTree* field = findItem(restored, QLatin1String(name));
            QVERIFY2(field && field->mandatory, name);
            QVERIFY2(field->checkState == int(Qt::Checked), name);
            QVERIFY2(restored->selectedPaths.contains(field->browsePath()), name);
        }
        // The refresh after the restore brings the server's active alarm.
        QTRY_VERIFY_WITH_TIMEOUT(alarms.rowCount() == 1, 60000);
        model.removeServer(1);
    }

    // A restored notifier whose item the server refused stays in the error state, also after an
    // interruption the session survives, and its item is asked for again at that connect.
    void refusedRestoredItemStaysInError()
    {
        const QString file = dir.filePath(QStringLiteral("refused.ini"));
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("DocumentSettings"));
            settings.setValue(QStringLiteral("1/1/Name"), QStringLiteral("Test Server / Server"));
            settings.setValue(QStringLiteral("1/1/NodeId"), QStringLiteral("i=2253"));
            settings.setValue(QStringLiteral("1/2/Name"), QStringLiteral("Test Server / Missing"));
            settings.setValue(QStringLiteral("1/2/NodeId"), QStringLiteral("ns=1;s=NoSuchNotifier"));
        }
        QzenMonitoredItemModel model(app.get(), nullptr);
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("DocumentSettings"));
        model.restoreSettings(&settings, {{1, 1}});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 2);
        QzenEventNodeMonitored* good = nullptr;
        QzenEventNodeMonitored* refused = nullptr;
        for (QzenEventNodeMonitored* notifier : model.notifiers())
        {
            (notifier->nodeId == ServerObject ? good : refused) = notifier;
        }
        QVERIFY(good && refused);
        QCOMPARE(good->status, 2);
        QCOMPARE(refused->status, 4);
        QVERIFY(!refused->hasMonitoredItem);

        const int createsBefore = requests(QStringLiteral("CreateMonitoredItems"));
        model.sessionStatusChanged(1, 4, {});
        model.sessionStatusChanged(1, 2, {});
        QVERIFY(settle(model));
        QVERIFY(model.subscription(1));
        QCOMPARE(requests(QStringLiteral("CreateMonitoredItems")) - createsBefore, 1);
        QCOMPARE(good->status, 2);
        QCOMPARE(refused->status, 4);
        QVERIFY(!refused->hasMonitoredItem);
        model.removeServer(1);
    }

    // A refresh for a server whose session has gone is skipped and says why.
    void refreshWithoutSessionIsSkipped()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        model.addNotifiers(1, {ServerObject});
        QVERIFY(settle(model));
        QVERIFY(model.subscription(1));
        const QString returned = QStringLiteral("Call ConditionRefresh returned");
        const int refreshesBefore = logged(returned);
        app->m_sessions.remove(1);
        model.conditionRefresh(1);
        QVERIFY(settle(model));
        app->m_sessions.insert(1, session.get());
        QCOMPARE(logged(QStringLiteral("No session exists for server Test Server, skip calling refresh."), 50), 1);
        QCOMPARE(logged(returned) - refreshesBefore, 0);
        model.removeServer(1);
    }

    // A refresh the server does not answer in time is logged as an error with the status the call
    // returned.
    void unansweredRefreshIsLoggedAsAnError()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        model.addNotifiers(1, {ServerObject});
        QVERIFY(settle(model));
        const QString returned = QStringLiteral("Call ConditionRefresh returned Bad");
        const int before = logged(returned);
        const int errorsBefore = logged(returned, 100);
        const QString key = QStringLiteral("General.CallTimeout");
        const QVariant timeout = app->m_settings.value(key);
        app->m_settings.insert(key, 1000);
        server->pause();
        model.conditionRefresh(1);
        const bool ended = settle(model);
        server->resume();
        app->m_settings.insert(key, timeout);
        QVERIFY(ended);
        QCOMPARE(logged(returned) - before, 1);
        QCOMPARE(logged(returned, 100) - errorsBefore, 1);
        model.removeServer(1);
        QVERIFY(settle(model));
    }

    // The server connects again (its session dropped and came back) while the subscription and the
    // items of the connect before are still being made: one subscription, one item per notifier,
    // one refresh at the end.
    void connectAgainWhileRecreating_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::newRow("connected twice") << QList<int>{2, 2};
        QTest::newRow("interrupted and back") << QList<int>{2, 4, 2};
        QTest::newRow("three times") << QList<int>{2, 2, 2};
    }
    void connectAgainWhileRecreating()
    {
        QFETCH(QList<int>, statuses);
        QzenMonitoredItemModel model(app.get(), nullptr);
        model.addNotifiers(1, {ServerObject, EventSource});
        QVERIFY(settle(model));
        model.sessionStatusChanged(1, 0, {});
        QVERIFY(settle(model));
        QVERIFY(!model.subscription(1));
        const int subscriptionsBefore = requests(QStringLiteral("CreateSubscription"));
        const int itemsBefore = requests(QStringLiteral("CreateMonitoredItems"));
        const int refreshesBefore = logged(QStringLiteral("Session could be restored, calling ConditionRefresh"));
        for (int status : statuses) model.sessionStatusChanged(1, status, {});
        QVERIFY(settle(model));
        QCOMPARE(requests(QStringLiteral("CreateSubscription")) - subscriptionsBefore, 1);
        QCOMPARE(requests(QStringLiteral("CreateMonitoredItems")) - itemsBefore, 1);
        QVERIFY(logged(QStringLiteral("Session could be restored, calling ConditionRefresh")) - refreshesBefore >= 1);
        QCOMPARE(model.rowCount(), 2);
        for (QzenEventNodeMonitored* notifier : model.notifiers())
        {
            QCOMPARE(notifier->status, 2);
            QVERIFY(notifier->hasMonitoredItem);
        }
        model.removeServer(1);
    }

    // The server ends the subscription (a Bad status, as when a new session could not take it over)
    // and the session reports a new session and connected while its successor is being made: one
    // new subscription, one item per notifier, so every event arrives once, and one refresh.
    void subscriptionEndedWhileReconnecting()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        EventCollector sink;
        connect(&model, &QzenMonitoredItemModel::newEvents, &sink, &EventCollector::onEvents);
        model.addNotifiers(1, {ServerObject, EventSource});
        QVERIFY(settle(model));
        model.sessionStatusChanged(1, 2, {});
        QVERIFY(settle(model));
        QzenEventSubscription* ended = model.subscription(1);
        QVERIFY(ended);
        // By handle: the successor may be allocated where the ended one was.
        const quint32 endedHandle = ended->clientHandle();
        const int subscriptionsBefore = requests(QStringLiteral("CreateSubscription"));
        const int itemsBefore = requests(QStringLiteral("CreateMonitoredItems"));
        const QString changed = QStringLiteral("Status of subscription %1 changed to").arg(ended->clientHandle());
        const QString refreshed = QStringLiteral("Call ConditionRefresh returned");
        const int refreshesBefore = logged(refreshed);
        // As the SDK calls it; the model takes it up on the GUI thread.
        ended->subscriptionStatusChanged(ended->clientHandle(), UaStatus(OpcUa_BadTimeout));
        QTRY_COMPARE_WITH_TIMEOUT(logged(changed), 1, 60000);
        model.sessionStatusChanged(1, 5, {});
        model.sessionStatusChanged(1, 2, {});
        // The successor itself, not a quiet moment before it was asked for.
        QTRY_VERIFY_WITH_TIMEOUT(model.subscription(1) && model.subscription(1)->clientHandle() != endedHandle, 60000);
        QVERIFY(settle(model));
        QCOMPARE(requests(QStringLiteral("CreateSubscription")) - subscriptionsBefore, 1);
        QCOMPARE(requests(QStringLiteral("CreateMonitoredItems")) - itemsBefore, 1);
        QCOMPARE(logged(refreshed) - refreshesBefore, 1);
        for (QzenEventNodeMonitored* notifier : model.notifiers())
        {
            QCOMPARE(notifier->status, 2);
            QVERIFY(notifier->hasMonitoredItem);
        }

        // Two events after each other: once the second is in, the first arrived once per notifier.
        sink.events.clear();
        QVERIFY(raise("RaiseEvents", {1}).isGood());
        QTRY_VERIFY_WITH_TIMEOUT(sink.customEvents(false) >= 1, 60000);
        const auto message = [](const QzenEvent& event) {
            return QString::fromUtf8(event.fields.value(QStringLiteral("Message")).value.displayText().utf8Text());
        };
        QString first;
        for (const QzenEvent& event : sink.events)
        {
            if (nodeIdField(event, QStringLiteral("EventType")) == TestEventType)
            {
                first = message(event);
            }
        }
        QVERIFY(!first.isEmpty());
        QVERIFY(raise("RaiseEvents", {1}).isGood());
        const auto count = [&](const QString& text) {
            int n = 0;
            for (const QzenEvent& event : sink.events)
            {
                n += message(event) == text ? 1 : 0;
            }
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(sink.customEvents(false) > count(first), 60000);
        QCOMPARE(count(first), 2); // the Server object and EventSource
        model.removeServer(1);
    }

    // A server that refuses the subscription (its only one is taken): adding adds nothing, restored
    // rows stay disconnected, and when the session reports connected the rows show the error
    // state, not connected, since nothing monitors them.
    void refusedSubscription()
    {
        std::string error;
        const std::unique_ptr<TestServer> limited = TestServer::start({"--max-subscriptions", "1"}, &error);
        QVERIFY2(limited, error.c_str());
        // The test's own session is set up and closed on this thread.
        struct OwnSession {
            std::unique_ptr<UaSession> session = std::make_unique<UaSession>();
            ~OwnSession()
            {
                kestrova::test::ServiceCallsOnGuiThreadAllowed allowed;
                session.reset();
            }
        } own;
        UaSession* const limitedSession = own.session.get();
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed allowed;
            const UaStatus connected
                = kestrova::test::connectPlainSession(*limitedSession, limited->endpointUrl(), "limited");
            QVERIFY2(connected.isGood(), connected.displayText().utf8Text());
        }
        struct Registered {
            FlowApp* app;
            ~Registered()
            {
                app->m_sessions.remove(3);
                app->removeServer(3);
            }
        } registered{app.get()};
        app->addServer(3, QStringLiteral("Limited"));
        app->m_sessions.insert(3, limitedSession);

        QzenMonitoredItemModel holder(app.get(), nullptr);
        holder.addNotifiers(3, {ServerObject});
        QVERIFY(settle(holder));
        QCOMPARE(holder.rowCount(), 1);

        QzenMonitoredItemModel model(app.get(), nullptr);
        const QString refused = QStringLiteral("CreateSubscription failed with error");
        const int refusedBefore = logged(refused, 100);
        model.addNotifiers(3, {ServerObject});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(logged(refused, 100) - refusedBefore, 1);

        const QString file = dir.filePath(QStringLiteral("limited.ini"));
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("DocumentSettings"));
            settings.setValue(QStringLiteral("3/4/Name"), QStringLiteral("Limited / Server"));
            settings.setValue(QStringLiteral("3/4/NodeId"), QStringLiteral("i=2253"));
        }
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("DocumentSettings"));
        model.restoreSettings(&settings, {{3, 3}});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 1);
        QzenEventNodeMonitored* notifier = model.notifiers().first();
        QCOMPARE(notifier->status, 0);
        QCOMPARE(logged(refused, 100) - refusedBefore, 2);

        model.sessionStatusChanged(3, 2, {});
        QVERIFY(settle(model));
        QCOMPARE(logged(refused, 100) - refusedBefore, 3);
        QVERIFY(!model.subscription(3));
        QVERIFY(!notifier->hasMonitoredItem);
        QCOMPARE(notifier->status, 4);
        // A refresh of all servers tells that this one has no subscription to refresh.
        const QString skipped = QStringLiteral("No subscription exists for server Limited, skip calling refresh.");
        const int skippedBefore = logged(skipped, 50);
        model.conditionRefresh(-1);
        QVERIFY(settle(model));
        QCOMPARE(logged(skipped, 50) - skippedBefore, 1);
        model.removeServer(3);
        holder.removeServer(3);
    }

    // The server connects again and refuses the new subscription's items as a whole: the rows stay,
    // in the error state, not connected, since nothing monitors them.
    void itemsRefusedAsAWholeAfterAConnect()
    {
        std::string error;
        const std::unique_ptr<TestServer> limited = TestServer::start(
            {"--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/server/event_objects.js", "--extension",
             std::string(KESTROVA_SOURCE_DIR) + "/tests/plugin_events/item_limit_server.js"},
            &error);
        QVERIFY2(limited, error.c_str());
        struct OwnSession {
            std::unique_ptr<UaSession> session = std::make_unique<UaSession>();
            ~OwnSession()
            {
                kestrova::test::ServiceCallsOnGuiThreadAllowed allowed;
                session.reset();
            }
        } own;
        UaSession* const limitedSession = own.session.get();
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed allowed;
            const UaStatus connected
                = kestrova::test::connectPlainSession(*limitedSession, limited->endpointUrl(), "itemlimit");
            QVERIFY2(connected.isGood(), connected.displayText().utf8Text());
        }
        struct Registered {
            FlowApp* app;
            ~Registered()
            {
                app->m_sessions.remove(4);
                app->removeServer(4);
            }
        } registered{app.get()};
        app->addServer(4, QStringLiteral("Item Limit"));
        app->m_sessions.insert(4, limitedSession);

        QzenMonitoredItemModel model(app.get(), nullptr);
        model.addNotifiers(4, {ServerObject, EventSource});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 2);
        model.sessionStatusChanged(4, 0, {});
        QVERIFY(settle(model));
        // From now on one item per call; the session keeps the limit it read at connect.
        const UaStatus lowered = std::async(std::launch::async, [limitedSession] {
            MethodCallInput input;
            input.objectId = UaNodeId(UaString("ItemLimit"), 1);
            input.methodId = UaNodeId(UaString("ItemLimit.Set"), 1);
            input.inputArguments.allocate(1);
            UaVariant(OpcUa_UInt32(1)).copyOut(&input.inputArguments[0]);
            MethodCallOutput output;
            ServiceSettings settings;
            settings.CallTimeout = 10000;
            const UaStatus status = limitedSession->call(settings, input, output);
            return status.isGood() ? output.status : status;
        }).get();
        QVERIFY2(lowered.isGood(), lowered.displayText().utf8Text());

        const QString failed = QStringLiteral("CreateMonitoredItems failed with error");
        const int failedBefore = logged(failed, 100);
        model.sessionStatusChanged(4, 2, {});
        QVERIFY(settle(model));
        QCOMPARE(logged(failed, 100) - failedBefore, 1);
        QVERIFY(model.subscription(4));
        QCOMPARE(model.rowCount(), 2);
        for (QzenEventNodeMonitored* notifier : model.notifiers())
        {
            QVERIFY(!notifier->hasMonitoredItem);
            QCOMPARE(notifier->status, 4);
        }
        model.removeServer(4);
    }

    // Events the SDK delivered just before a notifier's row was removed reach the GUI thread after
    // it: they are dropped, so the alarm list keeps no row of a notifier that is gone.
    void eventsOfARemovedNotifierAreDropped()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        QzenAlarmModel alarms(app.get(), false);
        connect(&model, &QzenMonitoredItemModel::newEvents, &alarms, &QzenAlarmModel::sltNewEvents);
        connect(&model, &QzenMonitoredItemModel::itemRemoved, &alarms, &QzenAlarmModel::sltRemoveItem);
        model.addNotifiers(1, {EventSource});
        QVERIFY(settle(model));
        // The active test alarm, sent by the refresh after adding.
        QTRY_COMPARE_WITH_TIMEOUT(alarms.rowCount(), 1, 60000);
        QzenEventNodeMonitored* notifier = model.notifiers().first();
        QzenEventSubscription* subscription = model.subscription(1);
        QVERIFY(subscription);

        // The alarm's next event as the server sends it, one field per select clause.
        std::vector<UaVariant> fields;
        for (const QzenBrowsePath& path : notifier->selectedPaths)
        {
            const QString text = browsePathText(path);
            fields.push_back(text == QLatin1String("EventType") ? UaVariant(UaNodeId(2915, 0))
                             : text.isEmpty()                     ? UaVariant(UaNodeId(UaString("TestAlarm"), 1))
                             : text == QLatin1String("Retain")    ? UaVariant(true)
                                                                  : UaVariant());
        }
        std::vector<OpcUa_Variant> raw;
        for (const UaVariant& field : fields)
        {
            raw.push_back(*static_cast<const OpcUa_Variant*>(field));
        }
        UaEventFieldLists lists;
        lists.allocate(1);
        lists[0].ClientHandle = notifier->notifierId;
        lists[0].NoOfEventFields = OpcUa_Int32(raw.size());
        lists[0].EventFields = raw.data();
        // On an SDK thread, as a publish response that came just before the removal.
        std::async(std::launch::async, [&] { subscription->newEvents(subscription->clientHandle(), lists); }).get();
        lists[0].EventFields = nullptr; // points into raw
        lists[0].NoOfEventFields = 0;

        QVERIFY(model.removeRows(0, 1));
        QCOMPARE(alarms.rowCount(), 0);
        // What was queued before the removal arrives now.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(alarms.rowCount(), 0);
        QVERIFY(settle(model));
        QCOMPARE(alarms.rowCount(), 0);
    }

    // What the SDK reports on its own threads (events, RefreshRequired, a Bad subscription status)
    // changes the model and its rows on the GUI thread only: every signal of the model, caught
    // where it is emitted, comes from the GUI thread.
    void sdkCallbacksChangeTheModelOnTheGuiThread()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        QThread* const gui = QThread::currentThread();
        std::atomic<int> offGui{0};
        QStringList seen;
        const auto record = [&](const char* name) {
            if (QThread::currentThread() != gui)
                ++offGui;
            else
                seen << QLatin1String(name);
        };
        const auto direct = Qt::DirectConnection;
        connect(&model, &QAbstractItemModel::rowsInserted, this, [&] { record("rowsInserted"); }, direct);
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [&] { record("rowsRemoved"); }, direct);
        connect(&model, &QAbstractItemModel::dataChanged, this, [&] { record("dataChanged"); }, direct);
        connect(&model, &QzenMonitoredItemModel::newEvents, this, [&] { record("newEvents"); }, direct);
        connect(&model, &QzenMonitoredItemModel::itemRemoved, this, [&] { record("itemRemoved"); }, direct);
        connect(&model, &QzenMonitoredItemModel::modified, this, [&] { record("modified"); }, direct);

        model.addNotifiers(1, {ServerObject, EventSource});
        QVERIFY(settle(model));
        QVERIFY(raise("RaiseEvents", {1}).isGood());
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(QStringLiteral("newEvents")), 60000);
        const QString required = QStringLiteral("Received RefreshRequiredEvent, calling ConditionRefresh");
        const int requiredBefore = logged(required);
        QVERIFY(raise("RaiseRefreshRequired").isGood());
        QTRY_COMPARE_WITH_TIMEOUT(logged(required) - requiredBefore, 1, 60000);
        QVERIFY(settle(model));

        // A Bad status as the SDK reports it from its thread: the subscription and items are made anew.
        QzenEventSubscription* ended = model.subscription(1);
        QVERIFY(ended);
        const quint32 endedHandle = ended->clientHandle();
        std::async(std::launch::async, [ended] {
            ended->subscriptionStatusChanged(ended->clientHandle(), UaStatus(OpcUa_BadTimeout));
        }).get();
        QTRY_VERIFY_WITH_TIMEOUT(model.subscription(1) && model.subscription(1)->clientHandle() != endedHandle, 60000);
        QVERIFY(settle(model));
        for (QzenEventNodeMonitored* notifier : model.notifiers())
            QVERIFY(notifier->hasMonitoredItem);
        model.removeServer(1);
        QCOMPARE(model.rowCount(), 0);

        QCOMPARE(offGui.load(), 0);
        for (const char* name : {"rowsInserted", "rowsRemoved", "newEvents", "itemRemoved", "modified"})
            QVERIFY2(seen.contains(QLatin1String(name)), name);
    }

    // A condition reported through two notifiers of a server has one alarm row, kept by the
    // notifier that reported it first: removing that notifier brings the row back through the
    // other one (a refresh), instead of losing an alarm that is still monitored.
    void alarmOfTwoNotifiersStaysWhenOneGoes()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        QzenAlarmModel alarms(app.get(), false);
        connect(&model, &QzenMonitoredItemModel::newEvents, &alarms, &QzenAlarmModel::sltNewEvents);
        connect(&model, &QzenMonitoredItemModel::itemRemoved, &alarms, &QzenAlarmModel::sltRemoveItem);
        model.addNotifiers(1, {ServerObject, EventSource});
        QVERIFY(settle(model));
        QTRY_COMPARE_WITH_TIMEOUT(alarms.rowCount(), 1, 60000);
        QVERIFY(settle(model));
        const quint32 owner = alarms.rows().first().notifierId;
        int row = -1;
        for (int r = 0; r < model.notifiers().size(); ++r)
        {
            row = model.notifiers().at(r)->notifierId == owner ? r : row;
        }
        QVERIFY(row >= 0);
        QVERIFY(model.removeRows(row, 1));
        QCOMPARE(model.rowCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(alarms.rowCount(), 1, 60000);
        QCOMPARE(alarms.rows().first().notifierId, model.notifiers().first()->notifierId);
        model.removeServer(1);
    }

    // The session reports disconnected while the subscription of its connect is being made: the
    // subscription made meanwhile is deleted again, not kept (without items) for a session that is
    // gone; the next connect makes everything anew.
    void disconnectWhileSubscriptionIsMade()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        model.addNotifiers(1, {ServerObject});
        QVERIFY(settle(model));
        model.sessionStatusChanged(1, 0, {});
        QVERIFY(settle(model));
        QVERIFY(!model.subscription(1));
        model.sessionStatusChanged(1, 2, {});
        model.sessionStatusChanged(1, 0, {});
        QVERIFY(settle(model));
        QzenEventNodeMonitored* notifier = model.notifiers().first();
        QVERIFY(!model.subscription(1));
        QCOMPARE(notifier->status, 0);
        QVERIFY(!notifier->hasMonitoredItem);
        QCOMPARE(requests(QStringLiteral("CreateSubscription")), 2);
        QCOMPARE(requests(QStringLiteral("DeleteSubscriptions")), 2);

        model.sessionStatusChanged(1, 2, {});
        QVERIFY(settle(model));
        QVERIFY(model.subscription(1));
        QCOMPARE(notifier->status, 2);
        QVERIFY(notifier->hasMonitoredItem);
        model.removeServer(1);
    }

    // Apply while the server is disconnected: the notifier has no item to modify, but the selection
    // the tree shows is taken, so it is saved with the project and made at the reconnect.
    void applyWhileDisconnectedKeepsTheSelection()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        model.addNotifiers(1, {ServerObject});
        QVERIFY(settle(model));
        model.sessionStatusChanged(1, 0, {});
        QVERIFY(settle(model));
        QzenEventNodeMonitored* notifier = model.notifiers().first();
        QVERIFY(!notifier->hasMonitoredItem);
        QVERIFY(model.setData(model.indexOf(findItem(notifier, QStringLiteral("KestrovaTestEventType"))), Qt::Checked,
            Qt::CheckStateRole));
        const int modifiesBefore = requests(QStringLiteral("ModifyMonitoredItems"));
        model.applyFieldSelection();
        QVERIFY(settle(model));
        QCOMPARE(requests(QStringLiteral("ModifyMonitoredItems")), modifiesBefore);
        const QzenBrowsePath sequence = parseBrowsePath(QStringLiteral("1:Sequence"));
        QVERIFY(notifier->selectedPaths.contains(sequence));
        const QString file = dir.filePath(QStringLiteral("disconnected.ini"));
        {
            QSettings settings(file, QSettings::IniFormat);
            model.saveSettings(&settings);
        }
        QSettings settings(file, QSettings::IniFormat);
        bool saved = false;
        for (const QString& key : settings.allKeys())
        {
            saved = saved || settings.value(key).toString() == browsePathText(sequence);
        }
        QVERIFY(saved);
        model.removeServer(1);
    }

    // The namespace table changed while the session kept its subscription (connected with a map):
    // the notifiers keep their trees and selection, so a later Apply sends the selected fields, and
    // their items are made anew with the new indexes, followed by a refresh. Then a table without
    // namespace 1 takes that namespace's fields out of the selection.
    void namespacesChangedWithSubscriptionKept()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        EventCollector sink;
        connect(&model, &QzenMonitoredItemModel::newEvents, &sink, &EventCollector::onEvents);
        model.addNotifiers(1, {ServerObject});
        QVERIFY(settle(model));
        QzenEventNodeMonitored* notifier = model.notifiers().first();
        QVERIFY(model.setData(model.indexOf(findItem(notifier, QStringLiteral("KestrovaTestEventType"))), Qt::Checked,
            Qt::CheckStateRole));
        model.applyFieldSelection();
        QVERIFY(settle(model));
        const QzenBrowsePath sequence = parseBrowsePath(QStringLiteral("1:Sequence"));
        QVERIFY(notifier->selectedPaths.contains(sequence));
        model.sessionStatusChanged(1, 2, {});
        QVERIFY(settle(model));

        const int subscriptionsBefore = requests(QStringLiteral("CreateSubscription"));
        const int itemsBefore = requests(QStringLiteral("CreateMonitoredItems"));
        const QString refreshed = QStringLiteral("Call ConditionRefresh returned");
        const int refreshesBefore = logged(refreshed);
        model.sessionStatusChanged(1, 5, {});
        model.sessionStatusChanged(1, 2, {{0, 0}, {1, 1}});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(model.indexOf(notifier)), 3);
        QCOMPARE(findItem(notifier, QStringLiteral("KestrovaTestEventType"))->checkState, int(Qt::Checked));
        QCOMPARE(requests(QStringLiteral("CreateSubscription")) - subscriptionsBefore, 1);
        QCOMPARE(requests(QStringLiteral("CreateMonitoredItems")) - itemsBefore, 1);
        QCOMPARE(logged(refreshed) - refreshesBefore, 1);
        QCOMPARE(notifier->status, 2);
        QVERIFY(notifier->hasMonitoredItem);

        model.applyFieldSelection();
        QVERIFY(settle(model));
        QVERIFY(notifier->selectedPaths.contains(sequence));
        sink.events.clear();
        QVERIFY(raise("RaiseEvents", {1}).isGood());
        QTRY_VERIFY_WITH_TIMEOUT(sink.customEvents(true) >= 1, 60000);

        // A table that lost namespace 1: the selected fields of that namespace leave the selection,
        // as their old index may now name another namespace's field.
        QList<QzenBrowsePath> kept;
        for (const QzenBrowsePath& path : notifier->selectedPaths)
            if (std::none_of(path.cbegin(), path.cend(), [](const QzenBrowsePathElement& e) { return e.namespaceIndex == 1; }))
                kept.append(path);
        QVERIFY(kept.size() < notifier->selectedPaths.size());
        model.sessionStatusChanged(1, 0, {});
        QVERIFY(settle(model));
        model.sessionStatusChanged(1, 2, {{0, 0}, {2, 2}});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(notifier->hasMonitoredItem);
        QCOMPARE(notifier->selectedPaths, kept);
        QCOMPARE(logged(QStringLiteral("Can't find namespace of event field 1:Sequence in changed namespace table"), 50),
            1);
        model.removeServer(1);
    }

    // Disconnect deletes the subscription; connecting again creates it and the items anew, with a
    // refresh; a namespace table without the notifier's namespace removes its row.
    void reconnectRecreatesItemsAndRemapsNamespaces()
    {
        QzenMonitoredItemModel model(app.get(), nullptr);
        EventCollector sink;
        connect(&model, &QzenMonitoredItemModel::newEvents, &sink, &EventCollector::onEvents);
        connect(&model, &QzenMonitoredItemModel::itemRemoved, &sink, &EventCollector::onRemoved);
        model.addNotifiers(1, {ServerObject, EventSource});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 2);
        model.sessionStatusChanged(1, 2, {});
        QVERIFY(settle(model));

        const int deletesBefore = requests(QStringLiteral("DeleteSubscriptions"));
        const int createsBefore = requests(QStringLiteral("CreateSubscription"));
        model.sessionStatusChanged(1, 0, {});
        QVERIFY(settle(model));
        QCOMPARE(requests(QStringLiteral("DeleteSubscriptions")) - deletesBefore, 1);
        QCOMPARE(model.notifiers().first()->status, 0);
        QVERIFY(!model.subscription(1));

        // Namespace 1 moved to 1 (kept); an index the map lacks would remove the row.
        const int restoredBefore = logged(QStringLiteral("Session could be restored, calling ConditionRefresh"));
        model.sessionStatusChanged(1, 2, {{1, 1}});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(requests(QStringLiteral("CreateSubscription")) - createsBefore, 1);
        QCOMPARE(logged(QStringLiteral("CreateMonitoredItems succeeded"), 30) >= 1, true);
        QCOMPARE(logged(QStringLiteral("Session could be restored, calling ConditionRefresh")) - restoredBefore, 1);
        for (QzenEventNodeMonitored* notifier : model.notifiers())
        {
            QCOMPARE(notifier->status, 2);
            QVERIFY(notifier->hasMonitoredItem);
            QCOMPARE(model.rowCount(model.indexOf(notifier)), 3); // trees rebuilt
        }
        sink.events.clear();
        QVERIFY(raise("RaiseEvents", {1}).isGood());
        QTRY_VERIFY_WITH_TIMEOUT(sink.customEvents(false) >= 1, 60000);

        model.sessionStatusChanged(1, 0, {});
        model.sessionStatusChanged(1, 2, {{2, 3}});
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.notifiers().first()->nodeId, ServerObject);
        QCOMPARE(sink.removed.size(), 1);
        QCOMPARE(logged(QStringLiteral("Can't find namespace of node NS1|String|EventSource in changed namespace "
                                       "table, removing it from view"),
                        50),
                 1);
        QVERIFY(model.notifiers().first()->hasMonitoredItem);

        // Removing the server takes its rows and subscription.
        const int deletes = requests(QStringLiteral("DeleteSubscriptions"));
        model.removeServer(1);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(requests(QStringLiteral("DeleteSubscriptions")) - deletes, 1);
    }

    // A call that uses the subscription is held by the server (paused) when the model goes, or its
    // server is removed, with a short call time-out: the waits give up, the subscription's deletion
    // queued behind the call is dropped, and yet the subscription stays until the held call has
    // ended with it (run under AddressSanitizer by scripts/test.sh).
    void subscriptionOutlivesHeldCall_data()
    {
        QTest::addColumn<bool>("deleteModel");
        QTest::newRow("model deleted") << true;
        QTest::newRow("server removed") << false;
    }

    void subscriptionOutlivesHeldCall()
    {
        QFETCH(bool, deleteModel);
        auto model = std::make_unique<QzenMonitoredItemModel>(app.get(), nullptr);
        model->addNotifiers(1, {ServerObject});
        QVERIFY(settle(*model));
        QzenEventSubscription* subscription = model->subscription(1);
        QVERIFY(subscription);
        auto gone = std::make_shared<std::atomic<bool>>(false);
        connect(subscription, &QObject::destroyed, [gone] { *gone = true; });

        struct Held {
            TestServer* server;
            FlowApp* app;
            ~Held()
            {
                server->resume();
                app->m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
            }
        } held{server.get(), app.get()};
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        server->pause();
        // The new notifier's name is read (held), then its item is created on the subscription.
        model->addNotifiers(1, {EventSource});
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; },
            30000));
        // Posted with the call time-out of 60 s; the waits of the teardown use the short one.
        app->m_settings.insert(QStringLiteral("General.CallTimeout"), 300);
        if (deleteModel) {
            model.reset();
        } else {
            model->sessionStatusChanged(1, 0, {});
            model->removeServer(1);
            QVERIFY(!model->subscription(1));
        }
        // Returned while the held call (60 s) still uses the subscription, which is kept for it.
        QVERIFY2(!*gone, "the subscription was deleted while a call still used it");

        server->resume();
        // The held work ends and lets the subscription go (on the worker).
        QVERIFY(QTest::qWaitFor([gone] { return gone->load(); }, 120000));
        app->m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        model.reset();
    }
};

KESTROVA_GUI_TEST_MAIN(NotifierFlowTest)
#include "notifierflows_test.moc"
