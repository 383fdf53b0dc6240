// The event subscription end to end against the test server: a notifier on the Server object,
// the custom event with its extra field after ModifyMonitoredItems, condition refresh brackets
// around the active alarm, RefreshRequired events and the event log fed by the subscription.
#include "guitest.h"
#include "plainsession.h"
#include "qzeneventmodel.h"
#include "qzeneventsubscription.h"
#include "qzeneventtypes.h"
#include "testappinterface.h"
#include "testserver.h"

#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <opcua_identifiers.h>

#include <QtTest>

#include <future>
#include <memory>
#include "testpaths.h"

using kestrova::test::TestServer;

namespace {

// Runs a real subscription against a test server that the class starts once, and checks the events
// that come back; a last test feeds hand-built field lists straight into the conversion without a
// session. The server, session and event type trees are shared by the tests, while each test
// creates its own subscription and notifier. Service calls block on a worker thread, and received
// events reach the sink only when the GUI event loop runs, which happens inside the QTRY macros.
// The order is therefore to connect signals, create the subscription, create items, trigger the
// server and then wait.
const UaNodeId TestEventType(UaString("KestrovaTestEventType"), 1);
// Identifies the alarm instance, not its type, and is compared with the ConditionId, which events
// carry under the empty field key.
const UaNodeId TestAlarm(UaString("TestAlarm"), 1);

// A field that is absent or not convertible leaves the id null, so the result simply fails to
// match any real type or node.
UaNodeId nodeIdField(const QzenEvent& event, const QString& key)
{
    UaNodeId id;
    event.fields.value(key).value.convertToNodeId(id);
    return id;
}

// Depth-first search below start; start itself is not compared. The first match is cast without a
// check, so only names that belong to event type nodes may be asked for. Returns null when nothing
// matches.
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

// The test's own service calls run off the GUI thread, as the application's do.
template <class Call>
UaStatus offGui(Call call)
{
    // get() blocks the caller until the call has finished, so the lambdas may capture locals by
    // reference. The GUI thread handles no queued signals meanwhile.
    return std::async(std::launch::async, call).get();
}

} // namespace

// Receives the subscription's signals on the GUI thread.
class EventSink : public QObject
{
    Q_OBJECT
public:
    QList<QzenEvent> events;
    int refreshRequests = 0;

    // Counts over everything received so far. The id is taken in namespace 0, so this works for
    // standard types and not for the custom one.
    int countOfType(OpcUa_UInt32 id) const
    {
        int n = 0;
        for (const QzenEvent& event : events)
        {
            n += nodeIdField(event, QStringLiteral("EventType")) == UaNodeId(id, 0) ? 1 : 0;
        }
        return n;
    }

public slots:
    void onEvents(const QList<QzenEvent>& received) { events.append(received); }
};

class EventSubscriptionTest : public QObject
{
    Q_OBJECT

private:
    // The server is declared before the session; cleanupTestCase also releases the session first,
    // while the server is still there to answer.
    std::unique_ptr<TestServer> server;
    std::unique_ptr<UaClientSdk::UaSession> session;
    // Browsed once in initTestCase, handed to every notifier and deleted in cleanupTestCase.
    QList<QzenEventNode*> roots;
    QzenEventItemSettings itemSettings;

    // Calls a method of the EventSource object. Method ids are built from the object name, so
    // "RaiseEvents" becomes "EventSource.RaiseEvents" in namespace 1.
    UaStatus callSource(const char* method, const QList<OpcUa_UInt32>& arguments = {})
    {
        UaClientSdk::MethodCallInput input;
        input.objectId = UaNodeId(UaString("EventSource"), 1);
        input.methodId = UaNodeId(UaString((std::string("EventSource.") + method).c_str()), 1);
        input.inputArguments.allocate(OpcUa_UInt32(arguments.size()));
        for (int i = 0; i < arguments.size(); ++i)
        {
            // copyOut fills the raw array element with its own copy, so the temporary variant may
            // go at the end of the statement.
            UaVariant(arguments.at(i)).copyOut(&input.inputArguments[OpcUa_UInt32(i)]);
        }
        UaClientSdk::MethodCallOutput output;
        UaClientSdk::ServiceSettings settings;
        settings.CallTimeout = 10000;
        UaClientSdk::UaSession* s = session.get();
        const UaStatus status = offGui([&] { return s->call(settings, input, output); });
        // Two results are merged: a failed service call returns its own status, and a call that
        // went through returns the status of the method itself.
        return status.isGood() ? output.status : status;
    }

    // The id ends up as the notifierId of received events, which is how a test can tell its own
    // notifier's events. The node is the standard Server object.
    std::unique_ptr<QzenEventNodeMonitored> serverNotifier(quint32 id)
    {
        auto notifier = std::make_unique<QzenEventNodeMonitored>();
        notifier->serverId = 1;
        notifier->notifierId = id;
        notifier->name = QStringLiteral("Test Server / Server");
        notifier->nodeId = UaNodeId(2253, 0);
        notifier->setEventTypeTrees(roots);
        return notifier;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        std::string error;
        // The extension script supplies the event source, custom type and alarm that the tests
        // refer to by name.
        server = TestServer::start({"--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/server/event_objects.js"},
                                   &error);
        QVERIFY2(server, error.c_str()); // no skip: these tests need the server
        session = std::make_unique<UaClientSdk::UaSession>();
        const UaStatus connected = kestrova::test::connectPlainSession(*session, server->endpointUrl(), "events");
        QVERIFY2(connected.isGood(), connected.displayText().utf8Text());
        roots = browseEventTypes(session.get(), QzenEventTypeBrowseSettings());
        QCOMPARE(roots.size(), 3);
    }

    // Undoes initTestCase in reverse: the session ends before its server, and the client stack is
    // cleaned up last, when nothing uses it any more.
    void cleanupTestCase()
    {
        qDeleteAll(roots);
        session.reset();
        server.reset();
        UaStackSetup::cleanup();
    }

    void customEventArrivesWithItsExtraField()
    {
        QzenEventSubscription subscription(session.get(), 1, 1);
        EventSink sink;
        kestrova::test::TestAppInterface app;
        app.m_settings.insert(QStringLiteral("EventsPlugin.MaxEventLogEntries"), 1000);
        QzenEventModel log(&app, false);
        // Connected before the subscription exists on the server, so no early event can be missed.
        connect(&subscription, &QzenEventSubscription::eventsReceived, &sink, &EventSink::onEvents);
        auto parameters = QzenEventSettings::subscriptionParameters(100, 60000, 30000);
        QVERIFY(offGui([&] { return subscription.create(parameters, 10000); }).isGood());
        QVERIFY(subscription.subscriptionId() != 0);

        auto notifier = serverNotifier(7);
        QVector<OpcUa_StatusCode> results;
        QVERIFY(offGui([&] { return subscription.createItems({notifier.get()}, itemSettings, &results); }).isGood());
        QCOMPARE(results.size(), 1);
        QVERIFY(OpcUa_IsGood(results.first()));
        QVERIFY(notifier->hasMonitoredItem);
        // The last select clause has an empty path. It asks for the ConditionId, and its value is
        // stored under the empty key checked below.
        QVERIFY(notifier->selectedPaths.last().isEmpty());

        QVERIFY(callSource("RaiseEvents", {1}).isGood());
        // Filters the sink afresh on each call, so the waiting macros can poll it while events
        // keep arriving.
        auto customEvents = [&] {
            QList<QzenEvent> found;
            for (const QzenEvent& event : sink.events)
            {
                if (nodeIdField(event, QStringLiteral("EventType")) == TestEventType)
                {
                    found.append(event);
                }
            }
            return found;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!customEvents().isEmpty(), 20000);
        const QzenEvent first = customEvents().first();
        QCOMPARE(first.notifierId, 7u);
        QCOMPARE(first.serverId, 1u);
        QVERIFY(first.fields.contains(QString()));
        QVERIFY(first.fields.value(QString()).value.isNullValue()); // not a condition
        // The custom field is not selected yet, so its absence now proves that its later arrival
        // is due to modifyItems.
        QVERIFY(!first.fields.contains(QStringLiteral("1:Sequence")));
        QCOMPARE(QString::fromUtf8(first.fields.value(QStringLiteral("SourceName")).value.displayText().utf8Text()),
                 QStringLiteral("EventSource"));

        // Check the extra fields and apply: ModifyMonitoredItems with the new select clauses.
        QzenEventNodeTypeTree* custom = findItem(notifier.get(), QStringLiteral("KestrovaTestEventType"));
        QVERIFY(custom);
        // Changes only the local tree; the server learns of it through modifyItems.
        QVERIFY(QzenEventChecks::setUserCheckState(custom, 2, {}));
        QVERIFY(offGui([&] { return subscription.modifyItems({notifier.get()}, itemSettings, &results); }).isGood());
        QCOMPARE(results.size(), 1);
        QVERIFY(OpcUa_IsGood(results.first()));
        QVERIFY(notifier->selectedPaths.contains(parseBrowsePath(QStringLiteral("1:Sequence"))));
        QVERIFY(notifier->selectedEventTypes.contains(TestEventType));
        const int stateIndex = notifier->selectedPaths.indexOf(parseBrowsePath(QStringLiteral("1:State")));
        QVERIFY(stateIndex >= 0);
        // Enum definitions are keyed by the position of the path in selectedPaths, so the index
        // has to be looked up after the modification has rebuilt the list.
        QVERIFY(notifier->enumDefinitions.contains(stateIndex));

        // The level-10 log lines name the same paths in the same order.
        const QStringList lines = selectClauseLogLines(buildEventFilter(notifier->selectedPaths));
        QCOMPARE(lines.size(), 1 + 4 * notifier->selectedPaths.size());
        for (int i = 0; i < notifier->selectedPaths.size(); ++i)
        {
            QCOMPARE(lines.at(1 + 4 * i), QStringLiteral("    SelectClause [%1]:").arg(i));
            QCOMPARE(lines.at(3 + 4 * i),
                     QStringLiteral("        BrowsePath: %1").arg(browsePathText(notifier->selectedPaths.at(i))));
        }
        QCOMPARE(lines.last(), QStringLiteral("        AttributeId: 1")); // the ConditionId

        // An event from before the modification could still be on its way, so a larger count alone
        // is not enough; the wait also demands that the newest event carries the new field.
        const int before = customEvents().size();
        QVERIFY(callSource("RaiseEvents", {1}).isGood());
        QTRY_VERIFY_WITH_TIMEOUT(customEvents().size() > before
                                     && customEvents().last().fields.contains(QStringLiteral("1:Sequence")),
                                 20000);
        const QzenEvent extra = customEvents().last();
        OpcUa_UInt32 sequence = 0;
        QVERIFY(OpcUa_IsGood(extra.fields.value(QStringLiteral("1:Sequence")).value.convertToUInt32(sequence)));
        QVERIFY(sequence >= 2);
        QVERIFY(!extra.fields.value(QStringLiteral("1:State")).enumDefinition.isEmptyDefinition());

        // The event log model fed through the same queued signal.
        connect(&subscription, &QzenEventSubscription::eventsReceived, &log, &QzenEventModel::sltNewEvents);
        QVERIFY(callSource("RaiseEvents", {3}).isGood());
        QTRY_VERIFY_WITH_TIMEOUT(log.rowCount() >= 3, 20000);
        QCOMPARE(log.data(log.index(0, 4)).toString(), QStringLiteral("Test Server / Server"));

        QVERIFY(offGui([&] { return subscription.deleteItems({notifier.get()}, 10000); }).isGood());
        QVERIFY(!notifier->hasMonitoredItem);
        QVERIFY(offGui([&] { return subscription.remove(10000); }).isGood());
    }

    void refreshBracketsTheActiveAlarm()
    {
        QzenEventSubscription subscription(session.get(), 1, 2);
        EventSink sink;
        connect(&subscription, &QzenEventSubscription::eventsReceived, &sink, &EventSink::onEvents);
        // The owner answers each RefreshRequired event with one refresh, off the GUI thread.
        std::vector<std::future<UaStatus>> refreshes;
        // The sink as context object makes the lambda run on the GUI thread, so the counter and
        // the vector need no lock. The refresh itself starts on another thread and its future is
        // kept: a discarded std::async future would block in its destructor until the call was
        // done.
        connect(&subscription, &QzenEventSubscription::refreshRequired, &sink, [&](quint32 serverId) {
            QCOMPARE(serverId, 1u);
            ++sink.refreshRequests;
            refreshes.push_back(std::async(std::launch::async, [&subscription] { return subscription.conditionRefresh(10000); }));
        });
        auto parameters = QzenEventSettings::subscriptionParameters(100, 60000, 30000);
        QVERIFY(offGui([&] { return subscription.create(parameters, 10000); }).isGood());
        auto notifier = serverNotifier(8);
        QVERIFY(offGui([&] { return subscription.createItems({notifier.get()}, itemSettings); }).isGood());

        const UaStatus refreshed = offGui([&] { return subscription.conditionRefresh(10000); });
        QVERIFY2(refreshed.isGood(), refreshed.displayText().utf8Text());
        // The end event closes the refresh, so once it is here the start event and the alarm in
        // between must have been received too.
        QTRY_VERIFY_WITH_TIMEOUT(sink.countOfType(OpcUaId_RefreshEndEventType) == 1, 20000);
        int start = -1;
        int alarm = -1;
        int end = -1;
        for (int i = 0; i < sink.events.size(); ++i)
        {
            const UaNodeId type = nodeIdField(sink.events.at(i), QStringLiteral("EventType"));
            if (type == UaNodeId(OpcUaId_RefreshStartEventType, 0))
            {
                start = i;
            }
            else if (type == UaNodeId(OpcUaId_RefreshEndEventType, 0))
            {
                end = i;
            }
            else if (nodeIdField(sink.events.at(i), QString()) == TestAlarm && alarm < 0 && start >= 0)
            {
                alarm = i;
            }
        }
        QVERIFY(start >= 0);
        QVERIFY2(start < alarm && alarm < end, qPrintable(QStringLiteral("%1 %2 %3").arg(start).arg(alarm).arg(end)));
        const QzenEvent alarmEvent = sink.events.at(alarm);
        QVERIFY(alarmEvent.fields.contains(QStringLiteral("ActiveState/Id")));
        bool active = false;
        QVERIFY(OpcUa_IsGood(alarmEvent.fields.value(QStringLiteral("ActiveState/Id")).value.convertToBoolean(active)));
        QVERIFY(active);

        // Each RefreshRequired event causes exactly one further refresh.
        QVERIFY(callSource("RaiseRefreshRequired").isGood());
        QVERIFY(callSource("RaiseRefreshRequired").isGood());
        QTRY_VERIFY_WITH_TIMEOUT(sink.countOfType(OpcUaId_RefreshRequiredEventType) == 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sink.refreshRequests, 2, 20000);
        // A refresh that overlapped the other may be refused by the server; each request was sent once.
        int good = 0;
        for (std::future<UaStatus>& future : refreshes)
        {
            // get() waits for each refresh to finish, so none is still running when the
            // subscription is removed at the end.
            good += future.get().isGood() ? 1 : 0;
        }
        QVERIFY(good >= 1);
        // The first refresh plus the accepted ones: 3 end events if both were accepted, 2 if one
        // was refused.
        QTRY_VERIFY_WITH_TIMEOUT(sink.countOfType(OpcUaId_RefreshEndEventType) == 1 + good, 20000);
        // No wait is needed, because each start event precedes its end event and all end events
        // have arrived.
        QCOMPARE(sink.countOfType(OpcUaId_RefreshStartEventType), 1 + good);

        offGui([&] { return subscription.remove(10000); });
    }

    // Calls the conversion directly, with no session or server, because a regular server would not
    // send lists whose length disagrees with the select clauses.
    void fieldListsOfAnyLength()
    {
        QzenEventSubscription subscription(nullptr, 3, 9);
        QzenEventNodeMonitored notifier;
        notifier.notifierId = 5;
        notifier.name = QStringLiteral("S / N");
        notifier.selectedPaths = {parseBrowsePath(QStringLiteral("EventType")), parseBrowsePath(QStringLiteral("Message")),
                                  parseBrowsePath(QStringLiteral("Severity")), {}};
        // Makes handle 5 known to the subscription without creating a monitored item; handle 6
        // stays unknown on purpose.
        subscription.trackNotifier(&notifier);

        // Fields as the server sends them: a short list, a long list, a hostile count without
        // fields, an unknown handle and two RefreshRequired events.
        std::vector<std::vector<UaVariant>> fields = {
            {UaVariant(UaNodeId(2041, 0))},
            {UaVariant(UaNodeId(2041, 0)), UaVariant("m"), UaVariant(OpcUa_UInt32(10)), UaVariant(), UaVariant("extra")},
            {},
            {UaVariant(UaNodeId(2789, 0))},
            {UaVariant(UaNodeId(2789, 0))},
            {UaVariant(UaNodeId(2041, 0))},
        };
        const OpcUa_UInt32 handles[] = {5, 5, 5, 5, 5, 6};
        UaEventFieldLists lists;
        lists.allocate(OpcUa_UInt32(fields.size()));
        std::vector<std::vector<OpcUa_Variant>> raw(fields.size());
        for (size_t i = 0; i < fields.size(); ++i)
        {
            raw[i].resize(fields[i].size());
            for (size_t j = 0; j < fields[i].size(); ++j)
            {
                // A shallow copy of the raw struct: strings and node ids still belong to the
                // variants in `fields`, which must therefore outlive the conversion.
                raw[i][j] = *static_cast<const OpcUa_Variant*>(fields[i][j]);
            }
            lists[OpcUa_UInt32(i)].ClientHandle = handles[i];
            lists[OpcUa_UInt32(i)].NoOfEventFields = OpcUa_Int32(raw[i].size());
            // Each inner vector has its final size before its address is taken, so the pointer
            // stays valid while the lists are in use.
            lists[OpcUa_UInt32(i)].EventFields = raw[i].empty() ? nullptr : raw[i].data();
        }
        lists[2].NoOfEventFields = 1000; // no buffer behind the count
        int refreshes = 0;
        const QList<QzenEvent> events = subscription.convertEvents(lists, &refreshes);
        // The lists point into `raw`; they must not free it.
        for (OpcUa_UInt32 i = 0; i < lists.length(); ++i)
        {
            lists[i].EventFields = nullptr;
            lists[i].NoOfEventFields = 0;
        }
        // Six lists go in and five events come out; the one with the unknown handle 6 is dropped.
        QCOMPARE(events.size(), 5);
        QCOMPARE(refreshes, 2);
        // One value for four selected paths: paths without a value get no key.
        QCOMPARE(events.at(0).fields.keys(), QStringList{QStringLiteral("EventType")});
        // Five values for four paths: the surplus value is ignored, and the fourth is stored under
        // the empty key.
        QCOMPARE(events.at(1).fields.size(), 4);
        QVERIFY(events.at(1).fields.contains(QString()));
        QCOMPARE(QString::fromUtf8(events.at(1).fields.value(QStringLiteral("Severity")).value.displayText().utf8Text()),
                 QStringLiteral("10"));
        QCOMPARE(events.at(2).fields.keys(), QStringList{QStringLiteral("EventType")}); // always present, empty
        // The count of 1000 has no array behind it, so the list must be treated as empty and the
        // pointer never read.
        QVERIFY(events.at(2).fields.value(QStringLiteral("EventType")).value.isNullValue());
        QCOMPARE(events.at(0).notifierName, QStringLiteral("S / N"));
        QCOMPARE(events.at(0).serverId, 3u);
        QVERIFY(!events.at(0).selected && !events.at(0).stale);

        // create was never called and there is no session, so both calls must return a bad status
        // instead of using the null pointer.
        QVERIFY(!subscription.createItems({&notifier}, itemSettings).isGood()); // no subscription
        QVERIFY(!subscription.conditionRefresh(1000).isGood());
    }
};

// Both EventSink and the test class carry Q_OBJECT in this .cpp file, so their moc output is
// included below.
KESTROVA_GUI_TEST_MAIN(EventSubscriptionTest)
#include "eventsubscription_test.moc"
