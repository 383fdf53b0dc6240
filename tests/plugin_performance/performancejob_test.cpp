// The performance job and its actions against one node-opcua test server shared by the cases: a
// full run of all six tests, the configuration checks, the abort paths and the run modes (servers
// that refuse or stop answering: performancejob_faults_test.cpp).
#include "guitest.h"
#include "performancejob_fixture.h"
#include "scriptedquestions.h"
#include "testserver.h"

#include <qzennodemodel.h>

#include <app/qzennodedragdata.h>

#include <uabase/uastacksetup.h>

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QSignalSpy>

#include <future>
#include <memory>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;

// Runs the job, single actions and the node list model against one server process and one session
// that live for the whole class, while each case gets its own app object with default settings.
// Cases that go through the pool wait for the run to finish and then read its results, traces and
// progress; cases on a bare action drive it on a thread of their own. Since the server's request
// log spans all cases, request checks compare differences, not totals. Qt Test runs the slots in
// declaration order, so the case that kills the server has to stay at the end.
class PerformanceJobTest : public QObject
{
    Q_OBJECT
private:
    // The app object points at the session and the session needs the server, so the members are
    // declared in the order they are built and go away in reverse.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaSession> m_session;
    std::unique_ptr<PerfAppInterface> m_app;
    // Owned here through raw pointers and freed in cleanupTestCase. Jobs and actions only borrow
    // the nodes, so no case may delete one. Index 150 is the read-only node.
    QVector<QzenPerformanceNode*> m_all; // s=Perf.0 .. s=Perf.149, then s=Perf.ReadOnly

    // Copies pointers, not nodes. mid() cuts the range to what exists and nodes(0, 0) gives an
    // empty list, which the "no nodes" row relies on.
    QVector<QzenPerformanceNode*> nodes(int first, int count) const { return m_all.mid(first, count); }

    // The log belongs to the server and outlives a case, so callers take the number before and
    // after a run and compare the difference.
    int requests(const QString& prefix) { return loggedRequests(*m_session, prefix); }

    // Binds the job to the app object of the current case. A job that is processed deletes itself,
    // so callers hand the raw pointer to a pool or call process(); a job that is never processed
    // must be held in a unique_ptr instead.
    QzenPerformanceJob* newJob(Run& run, const QVector<QzenPerformanceNode*>& list, quint32 mask, const QList<int>& counts)
    {
        return newPerfJob(m_app.get(), run, list, mask, counts);
    }

private slots:
    // A failed check returns from here at once, and Qt Test then skips all cases but still calls
    // cleanupTestCase, which therefore has to cope with members that were never set.
    void initTestCase()
    {
        // Qt can only queue signal arguments between threads, or record them in a spy, when their
        // types are registered.
        qRegisterMetaType<QzenPerformanceResults>();
        qRegisterMetaType<QzenLogLevel>();
        // The client stack has to be up before the first session is created; its counterpart is
        // the last call of cleanupTestCase.
        QVERIFY(UaStackSetup::initialize() == 0);
        std::string error;
        m_server = TestServer::start({"--inspect", "--extension", KESTROVA_SOURCE_DIR + "/tests/server/perf_nodes.js"}, &error);
        // A null pointer means the server did not start; the text it filled in is then the failure
        // message.
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaSession>();
        QVERIFY(connectPlainSession(*m_session, m_server->endpointUrl(), "perfjob").isGood());
        m_all = perfNodes();
    }

    // Runs before each case and each data row. The new app object drops the settings, log lines
    // and session pointer that the last case changed, so a case only sets what differs from these
    // defaults.
    void init()
    {
        m_app = std::make_unique<PerfAppInterface>();
        m_app->m_session = m_session.get();
        // The time-outs are in milliseconds. Cases that depend on one of them overwrite it before
        // they build their job.
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        m_app->m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
        m_app->m_settings.insert(QStringLiteral("General.PublishTimeout"), 60000);
    }

    // Only the app object goes; the session and the server stay for the next case.
    void cleanup() { m_app.reset(); }

    void cleanupTestCase()
    {
        // Null when the server failed to start, because initTestCase returns before it creates the
        // session.
        if (m_session)
        {
            ServiceSettings settings;
            // True also deletes the subscriptions of the session. The status is ignored, as the
            // last case has killed the server and the call may then fail.
            m_session->disconnect(settings, OpcUa_True);
        }
        // The session goes before its server process, the nodes after the last case that borrowed
        // them, and the stack last because the session is built on it.
        m_session.reset();
        m_server.reset();
        qDeleteAll(m_all);
        UaStackSetup::cleanup();
    }

    // All six tests over 100 and 250 nodes (the 150 nodes reused), 10 cycles, on the job pool.
    void fullRunOfAllSixTests()
    {
        // The count 250 exceeds the 150 nodes of the list. Without this setting the job ends with
        // the "Not enough nodes available" error before it measures anything.
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.AllowDuplicates"), true);
        // Registration is logged with the size of the whole list, 150, not with the node counts
        // 100 and 250, so these prefixes find it whatever counts are measured.
        const int registerBefore = requests(QStringLiteral("RegisterNodes 150"));
        const int unregisterBefore = requests(QStringLiteral("UnregisterNodes 150"));
        const int reads250Before = requests(QStringLiteral("Read 250"));
        const int writes250Before = requests(QStringLiteral("Write 250"));
        Run run;
        // 63 has the six lowest bits set, one for each action, so all six tests run.
        QzenPerformanceJob* job = newJob(run, nodes(0, 150), 63, {100, 250});
        job->setCycles(10);
        job->setSamplingInterval(20);
        job->setPublishingInterval(100);
        {
            // The block destroys the pool before the results are inspected.
            QzenJobPool pool(1, 1);
            pool.addJob(job);
            QVERIFY(waitFinished(run));
        }
        const QzenPerformanceResults& r = run.results;
        QCOMPARE(r.keys(), (QList<QzenPerformanceAction>{ActionRead, ActionWrite, ActionReadRegistered,
                                                          ActionWriteRegistered, ActionMonitoredItems, ActionSubscribe}));
        // The four call tests give one record for each node count, in the order of the counts,
        // with one value for each cycle. The duration stays null because the run is bounded by
        // cycles.
        for (QzenPerformanceAction key : {ActionRead, ActionWrite, ActionReadRegistered, ActionWriteRegistered})
        {
            const QList<QzenActionResult>& list = r.value(key);
            QCOMPARE(list.size(), 2);
            QCOMPARE(list.at(0).nodeCount, 100);
            QCOMPARE(list.at(1).nodeCount, 250);
            for (const QzenActionResult& record : list)
            {
                QCOMPARE(record.values.size(), 10);
                QCOMPARE(record.cycleCount, 10);
                QVERIFY(record.duration.isNull());
                for (double v : record.values)
                    QVERIFY(v > 0);
            }
        }
        // The monitored items test gives two records for each node count, so two counts make four.
        const QList<QzenActionResult>& monitored = r.value(ActionMonitoredItems);
        QCOMPARE(monitored.size(), 4);
        for (int i = 0; i < 4; ++i)
        {
            // Records 0 and 1 belong to 100 nodes, records 2 and 3 to 250.
            QCOMPARE(monitored.at(i).nodeCount, i < 2 ? 100 : 250);
            QCOMPARE(monitored.at(i).values.size(), 10);
        }
        // Subscribe also gives pairs: the even record is the one whose cycle count is checked, the
        // odd one after it holds the notifications of the same publishes.
        const QList<QzenActionResult>& subscribe = r.value(ActionSubscribe);
        QCOMPARE(subscribe.size(), 4);
        // A step of two visits the first record of each pair: i = 0 checks records 0 and 1 for 100
        // nodes, i = 2 checks records 2 and 3 for 250.
        for (int i = 0; i < 4; i += 2)
        {
            QCOMPARE(subscribe.at(i).nodeCount, i == 0 ? 100 : 250);
            // Ten cycles were asked for, but more may be recorded, so this is a lower bound and
            // the cycle count is compared with the number of values instead of with 10.
            QVERIFY(subscribe.at(i).values.size() >= 10);
            QCOMPARE(subscribe.at(i).values.size(), subscribe.at(i + 1).values.size());
            QCOMPARE(subscribe.at(i).cycleCount, subscribe.at(i).values.size());
            for (double notifications : subscribe.at(i + 1).values)
                QVERIFY(notifications >= 1);
        }
        // One step per node count and test.
        QCOMPARE(run.progress.loadAcquire(), 12);
        // One start and one end for the whole run, not for each test.
        QCOMPARE(run.traced(QStringLiteral("Start performance test")), 1);
        QCOMPARE(run.traced(QStringLiteral("End performance test")), 1);
        QVERIFY2(!run.allTraces().contains(QStringLiteral("aborted")), qPrintable(run.allTraces()));
        // Registration once per registered test, outside the measured calls; the 250-node requests
        // of both read tests and both write tests reuse the ids cyclically.
        QCOMPARE(requests(QStringLiteral("RegisterNodes 150")) - registerBefore, 2);
        // Each of the two registered tests gives its ids back, so as many unregister as register
        // calls are expected.
        QCOMPARE(requests(QStringLiteral("UnregisterNodes 150")) - unregisterBefore, 2);
        // Two read tests times ten cycles make 20 requests. An extra unmeasured call with 250
        // nodes would show up here.
        QCOMPARE(requests(QStringLiteral("Read 250")) - reads250Before, 20);
        QCOMPARE(requests(QStringLiteral("Write 250")) - writes250Before, 20);
        // The announced name is the test name followed by the node count. Other cases match on the
        // start of this text to act when a given test begins.
        QVERIFY(run.testNames.contains(QStringLiteral("Read Registered (250 Nodes)...")));
        QVERIFY(run.testNames.contains(QStringLiteral("Write (100 Nodes)...")));
    }

    // Level 50 marks a rejected configuration. Level 100 marks a row that passed the checks and
    // ended later for lack of a session, which is how the accepted configurations are told apart.
    void configurationChecks_data()
    {
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<int>("mode"); // 0 cycles 3, 1 duration, 2 cycles 0, 3 null duration
        QTest::addColumn<quint32>("mask");
        QTest::addColumn<int>("nodeCount");
        QTest::addColumn<bool>("duplicates");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("level");
        QTest::newRow("no counts") << QList<int>{} << 0 << 1u << 10 << false
                                   << "Configuration error: No Node Counts defined!" << 50;
        QTest::newRow("null duration") << QList<int>{5} << 3 << 1u << 10 << false
                                       << "Configuration error: Duration is Null!" << 50;
        QTest::newRow("no cycles") << QList<int>{5} << 2 << 1u << 10 << false
                                   << "Configuration error: Cycles is Null!" << 50;
        QTest::newRow("no test") << QList<int>{5} << 0 << 0u << 10 << false
                                 << "Configuration error: No test action defined!" << 50;
        // The count 5 does not fit an empty list either, yet the missing nodes must be the error
        // reported, not "Not enough nodes".
        QTest::newRow("no nodes") << QList<int>{5} << 0 << 1u << 0 << false
                                  << "Configuration error: No nodes defined!" << 50;
        // The count 100 fits into 150 nodes and 250 does not; one bad count rejects the whole run,
        // and the message names that count.
        QTest::newRow("250 of 150") << QList<int>{100, 250} << 0 << 1u << 150 << false
                                    << "Configuration error: Not enough nodes available (Count=250, Available=150)!" << 50;
        // Both 500 and 300 exceed the 150 nodes; the message names the one that comes first in the
        // list.
        QTest::newRow("first too large named") << QList<int>{500, 100, 300} << 0 << 1u << 150 << false
                                               << "Configuration error: Not enough nodes available (Count=500, Available=150)!" << 50;
        // With duplicates a count is bounded by what one request carries (65536 by default), or
        // by the list when it is longer.
        QTest::newRow("2,000,000,000 with duplicates")
            << QList<int>{100, 2000000000} << 0 << 1u << 150 << true
            << "Configuration error: Node count larger than one request can hold (Count=2000000000, Maximum=65536)!" << 50;
        // 65537 is one above the limit and the next row's 65536 is exactly the limit, so the two
        // rows pin the comparison on both sides.
        QTest::newRow("one beyond a request with duplicates")
            << QList<int>{65537, 100} << 0 << 1u << 150 << true
            << "Configuration error: Node count larger than one request can hold (Count=65537, Maximum=65536)!" << 50;
        QTest::newRow("a full request with duplicates") << QList<int>{65536} << 0 << 1u << 150 << true
                                                        << "Server removed - Test will be aborted!" << 100;
        // Passing every check, the run asks for the session, which server 0 lacks here.
        QTest::newRow("duplicates allowed") << QList<int>{100, 250} << 0 << 1u << 150 << true
                                            << "Server removed - Test will be aborted!" << 100;
        // QTime(0, 0) is a valid time of zero length while QTime() is null; only the null one is a
        // configuration error.
        QTest::newRow("zero duration passes") << QList<int>{5} << 1 << 1u << 10 << false
                                              << "Server removed - Test will be aborted!" << 100;
    }

    // Calls process() directly on the test thread. That works without a pool because no row gets
    // as far as a service call.
    void configurationChecks()
    {
        QFETCH(QList<int>, counts);
        QFETCH(int, mode);
        QFETCH(quint32, mask);
        QFETCH(int, nodeCount);
        QFETCH(bool, duplicates);
        QFETCH(QString, message);
        QFETCH(int, level);
        // Without a session even an accepted configuration ends at once, so rows such as 65536
        // nodes cost no request.
        m_app->m_session = nullptr;
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.AllowDuplicates"), duplicates);
        Run run;
        QzenPerformanceJob* job = newJob(run, nodes(0, nodeCount), mask, counts);
        // Just one of the two setters is called, so the row alone decides whether the run is
        // bounded by cycles or by time.
        if (mode == 0 || mode == 2)
            job->setCycles(mode == 0 ? 3 : 0);
        else
            job->setDuration(mode == 1 ? QTime(0, 0) : QTime());
        QCOMPARE(job->process(), 0); // deletes the job, which delivers the results
        QVERIFY(run.finished.loadAcquire());
        QVERIFY(run.results.isEmpty());
        // A configuration error is the only trace of its run. A row that passes the checks leaves
        // one trace before the abort message, hence two.
        QCOMPARE(run.traces.size(), level == 100 ? 2 : 1);
        QCOMPARE(run.traces.last().second, message);
        QCOMPARE(run.traces.last().first, level);
    }

    // A stop while the second of three tests runs: the second keeps what it measured, the third
    // never starts, the first is complete.
    void stopDuringTheSecondTest()
    {
        Run run;
        QzenPerformanceJob* job = newJob(run, nodes(0, 10), ActionRead | ActionWrite | ActionReadRegistered, {10});
        job->setCycles(20);
        // The callback acts on the announcement of the test. "Write" matches only the plain write
        // test here, as the registered one is not in the mask. The job is still alive then,
        // because it is the one that announces the name.
        run.onTestName = [job](const QString& name) {
            if (name.startsWith(QStringLiteral("Write")))
                job->stop();
        };
        {
            QzenJobPool pool(1, 1);
            pool.addJob(job);
            QVERIFY(waitFinished(run));
        }
        // The interrupted test must still have its key and a record; only the test that never
        // started is missing.
        QCOMPARE(run.results.keys(), (QList<QzenPerformanceAction>{ActionRead, ActionWrite}));
        QCOMPARE(run.results.value(ActionRead).first().values.size(), 20);
        // The stop comes when the test is announced, so any number below the 20 cycles is right,
        // even zero.
        QVERIFY(run.results.value(ActionWrite).first().values.size() < 20);
        QVERIFY(!run.testNames.contains(QStringLiteral("Read Registered (10 Nodes)...")));
    }

    // A stop that reaches the job after its look before an action but before the action began
    // (the action then clears its own abort of an earlier pass): the action calls nothing.
    void actionOfAStoppedJobCallsNothing_data()
    {
        // Each row names the request that would betray the action at work. The two subscription
        // actions are recognised by the subscription they would have to create first.
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("request");
        QTest::newRow("read") << int(ActionRead) << "Read 10";
        QTest::newRow("write") << int(ActionWrite) << "Write 10";
        QTest::newRow("monitored items") << int(ActionMonitoredItems) << "CreateSubscription";
        QTest::newRow("subscribe") << int(ActionSubscribe) << "CreateSubscription";
    }
    void actionOfAStoppedJobCallsNothing()
    {
        QFETCH(int, action);
        QFETCH(QString, request);
        Run run;
        // The job is never processed and so does not delete itself. It is declared before the
        // action, which keeps a pointer to it, and is therefore destroyed after it.
        std::unique_ptr<QzenPerformanceJob> job(newJob(run, nodes(0, 10), quint32(action), {10}));
        // The action is built only after the stop, so it has to learn of it from the job; nothing
        // tells the action itself.
        job->stop();
        const QList<int> counts{10};
        std::unique_ptr<QzenActionBase> measuring;
        switch (action) {
        case ActionRead:
            measuring = std::make_unique<QzenActionRead>(m_session.get(), 50, counts, nodes(0, 10), false, job.get());
            break;
        case ActionWrite:
            measuring = std::make_unique<QzenActionWrite>(m_session.get(), 50, counts, nodes(0, 10), false, job.get());
            break;
        case ActionMonitoredItems:
            measuring = std::make_unique<QzenActionMonitored>(m_session.get(), 50, counts, nodes(0, 10), job.get());
            break;
        // Covers the remaining row, ActionSubscribe.
        default:
            measuring = std::make_unique<QzenActionSubscribe>(m_session.get(), 50, counts, nodes(0, 10), 0, 20.0, 100.0,
                                                              job.get());
            break;
        }
        const int before = requests(request);
        // On a thread of its own, as on the job's.
        const QList<QzenActionResult> results
            = std::async(std::launch::async, [&] { return measuring->runTest(); }).get();
        QVERIFY(results.isEmpty());
        // The server's log keeps its last 10,000 requests: older entries may leave it meanwhile.
        QVERIFY(requests(request) - before <= 0);
    }

    // Data changes that came after a node count's measurement (a late publish) leave no permits
    // behind: the next node count still measures its own cycles.
    void lateDataChangesDoNotShortenTheNextMeasurement()
    {
        Run run;
        std::unique_ptr<QzenPerformanceJob> job(newJob(run, nodes(0, 10), ActionSubscribe, {10}));
        // The action is driven directly and the job is only its owner for settings and stop state,
        // so the run has exactly this one node count to measure.
        QzenActionSubscribe subscribe(m_session.get(), 10, {10}, nodes(0, 10), 0, 20.0, 50.0, job.get());
        // Ten early data changes match the ten cycles. If they still counted when the measurement
        // starts, the waits would be satisfied with too few publishes of the run's own.
        for (int i = 0; i < 10; ++i)
            subscribe.dataChange(0, UaMonitoredItemNotifications(), UaDiagnosticInfos());
        const QList<QzenActionResult> results
            = std::async(std::launch::async, [&] { return subscribe.runTest(); }).get();
        // One node count gives one pair of records.
        QCOMPARE(results.size(), 2);
        QVERIFY2(results.at(0).values.size() >= 10, qPrintable(QString::number(results.at(0).values.size())));
        QCOMPARE(results.at(0).cycleCount, results.at(0).values.size());
    }

    // Writing a read-only node: the node's error, no record, and the job stops (the following
    // test is not run).
    void readOnlyNodeStopsTheWriteTest()
    {
        // The list has three nodes and the largest count is 3, so no node has to be used twice.
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.AllowDuplicates"), false);
        Run run;
        QVector<QzenPerformanceNode*> list = nodes(0, 2);
        // The read-only node goes last: the count 2 takes only the two writable nodes, and the
        // count 3 is the first to include it.
        list.append(m_all.at(150));
        QzenPerformanceJob* job = newJob(run, list, ActionWrite | ActionReadRegistered, {2, 3});
        job->setCycles(3);
        {
            QzenJobPool pool(1, 1);
            pool.addJob(job);
            QVERIFY(waitFinished(run));
        }
        // The action after the failed one has no key at all, as the job stopped before it.
        QCOMPARE(run.results.keys(), (QList<QzenPerformanceAction>{ActionWrite}));
        // The 2-node count is complete, the 3-node count is dropped.
        QCOMPARE(run.results.value(ActionWrite).size(), 1);
        QCOMPARE(run.results.value(ActionWrite).first().nodeCount, 2);
        QCOMPARE(run.traced(QStringLiteral("UaSession::write() returned error (BadNotWritable) for node 'NS1|String|Perf.ReadOnly' - Test will be aborted!")),
                 1);
    }

    // The Subscribe test's subscription settings from the session and publish time-outs.
    void subscribeParameters_data()
    {
        // With an interval of 1000 ms the lifetime is the session time-out divided by the
        // interval: 1200000 / 1000 = 1200. The rows cover the limits on both counts and the
        // interval 0, which cannot serve as a divisor.
        QTest::addColumn<int>("sessionTimeout");
        QTest::addColumn<int>("publishTimeout");
        QTest::addColumn<double>("publishingInterval");
        QTest::addColumn<uint>("lifetime");
        QTest::addColumn<uint>("keepAlive");
        QTest::newRow("interval 0") << 60000 << 20000 << 0.0 << 1200u << 5u;
        // Lifetime 60000 / 1000 = 60. The publish time-out alone would allow 20000 / 1000 = 20
        // intervals between keep-alives, but 5 s at 1000 ms hold it to 5.
        QTest::newRow("keep-alive limited to 5 s") << 60000 << 20000 << 1000.0 << 60u << 5u;
        // 2000 / 1000 gives 2, which is raised to 3.
        QTest::newRow("lifetime at least 3") << 2000 << 20000 << 1000.0 << 3u << 5u;
        // The publish time-out of 600 ms is shorter than one interval, so the division would give
        // 0, which is raised to 1.
        QTest::newRow("keep-alive at least 1") << 1200000 << 600 << 1000.0 << 1200u << 1u;
    }
    void subscribeParameters()
    {
        QFETCH(int, sessionTimeout);
        QFETCH(int, publishTimeout);
        QFETCH(double, publishingInterval);
        QFETCH(uint, lifetime);
        QFETCH(uint, keepAlive);
        // The settings are in place before the job and the action are built, so it does not matter
        // which of them reads the values or when.
        m_app->m_settings.insert(QStringLiteral("General.SessionTimeout"), sessionTimeout);
        m_app->m_settings.insert(QStringLiteral("General.PublishTimeout"), publishTimeout);
        Run run;
        std::unique_ptr<QzenPerformanceJob> job(newJob(run, nodes(0, 1), ActionSubscribe, {1}));
        QzenActionSubscribe subscribe(m_session.get(), 1, {1}, nodes(0, 1), 0, 0.0, publishingInterval, job.get());
        // Asks the action for its parameters without running it, so the case creates no
        // subscription.
        const SubscriptionParameters parameters = subscribe.subscriptionParameters();
        QCOMPARE(parameters.publishingInterval, publishingInterval);
        // The casts give both sides the same type, which QCOMPARE requires.
        QCOMPARE(uint(parameters.lifetimeCount), lifetime);
        QCOMPARE(uint(parameters.maxKeepAliveCount), keepAlive);
        // In OPC UA, 0 means no limit on the notifications in one publish.
        QCOMPARE(uint(parameters.maxNotificationsPerPublish), 0u);
        QCOMPARE(int(parameters.priority), 0);
    }

    // A node whose value the server reads as Uncertain is no failure: the Read test measures all
    // its cycles and goes on.
    void uncertainResultDoesNotStopTheReadTest()
    {
        Run run;
        // Lives on the stack and is not in m_all, so it is not deleted with the others. It must
        // outlast the job that borrows it, which the pool's block below ensures.
        QzenPerformanceNode uncertain;
        uncertain.nodeId = UaNodeId(UaString("PerfUncertain"), 1);
        {
            ServiceCallsOnGuiThreadAllowed direct; // the test's own look at the node
            ServiceSettings settings;
            UaReadValueIds ids;
            ids.allocate(1);
            uncertain.nodeId.copyOut(&ids[0].NodeId);
            // 13 is the Value attribute in OPC UA.
            ids[0].AttributeId = 13;
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            QVERIFY(m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood());
            QCOMPARE(values.length(), 1u);
            // Neither good nor bad leaves only uncertain. This secures the premise: if the server
            // gave a good value, the rest of the case would prove nothing.
            QVERIFY(!OpcUa_IsGood(values[0].StatusCode) && !OpcUa_IsBad(values[0].StatusCode));
        }
        // One ordinary node and the uncertain one, so the count 2 has both in each request.
        QVector<QzenPerformanceNode*> list = nodes(100, 1);
        list.append(&uncertain);
        QzenPerformanceJob* job = newJob(run, list, ActionRead | ActionReadRegistered, {2});
        job->setCycles(3);
        {
            QzenJobPool pool(1, 1);
            pool.addJob(job);
            QVERIFY(waitFinished(run));
        }
        QCOMPARE(run.results.keys(), (QList<QzenPerformanceAction>{ActionRead, ActionReadRegistered}));
        for (const QzenActionResult& record : run.results.value(ActionRead) + run.results.value(ActionReadRegistered))
            QCOMPARE(record.values.size(), 3);
        // An uncertain result must not be logged as a read error either.
        QVERIFY2(run.traced(QStringLiteral("UaSession::read()")) == 0, qPrintable(run.allTraces()));
    }

    // Constant values: after the initial data change only keep-alives come, so the wait for the
    // second data change ends at its limit and that node count gives no records.
    void subscribeOnConstantNodesEndsWithoutPublish()
    {
        m_app->m_settings.insert(QStringLiteral("General.PublishTimeout"), 600); // keep-alive 200 ms / interval
        Run run;
        // The nodes from index 100 on serve as the constant ones here; the other Subscribe case
        // that runs takes nodes(0, 10), whose values have to change.
        QzenPerformanceJob* job = newJob(run, nodes(100, 50), ActionSubscribe, {10});
        job->setCycles(3);
        job->setPublishingInterval(50);
        {
            QzenJobPool pool(1, 1);
            pool.addJob(job);
            QVERIFY(waitFinished(run));
        }
        QVERIFY2(run.traced(QStringLiteral("No publish received for ")) == 1, qPrintable(run.allTraces()));
        // value() also returns an empty list for a missing key, so the next check is needed to
        // show that the test ran and reported nothing.
        QVERIFY(run.results.value(ActionSubscribe).isEmpty());
        QVERIFY(run.results.contains(ActionSubscribe));
    }

    // In sequential mode the records grow by one value with each pass over the tests, and must end
    // up the same shape as in a normal run: one value for each of the 10 cycles.
    void sequentialModeReportsPassesFromTheJob()
    {
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.SequentialMode"), true);
        Run run;
        QzenPerformanceJob* job = newJob(run, nodes(0, 20), ActionRead | ActionMonitoredItems, {5, 20});
        job->setCycles(10);
        {
            QzenJobPool pool(1, 1);
            pool.addJob(job);
            QVERIFY(waitFinished(run));
        }
        // Steps reported by the actions, one for each node count and test, would add 2 x 2 = 4 in
        // a normal run; here the 10 passes alone count.
        QCOMPARE(run.progress.loadAcquire(), 10); // one per pass, none from the actions
        const QList<QzenActionResult> reads = run.results.value(ActionRead);
        QCOMPARE(reads.size(), 2);
        for (const QzenActionResult& record : reads)
        {
            QCOMPARE(record.values.size(), 10);
            QCOMPARE(record.cycleCount, 10);
        }
        const QList<QzenActionResult> monitored = run.results.value(ActionMonitoredItems);
        QCOMPARE(monitored.size(), 4);
        // Index 3 is the second record of the pair for 20 nodes.
        QCOMPARE(monitored.at(3).nodeCount, 20);
        QCOMPARE(monitored.at(3).values.size(), 10);
    }

    // Sequential duration run: each pass adds one to the first value of a record and its call
    // time to the record's duration; the monitored-items pair counts on its create record only.
    void sequentialDurationMergesPasses()
    {
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.SequentialMode"), true);
        Run run;
        QzenPerformanceJob* job = newJob(run, nodes(0, 10), ActionRead | ActionMonitoredItems, {5});
        job->setDuration(QTime(0, 0, 2));
        {
            QzenJobPool pool(1, 1);
            pool.addJob(job);
            QVERIFY(waitFinished(run));
        }
        const QList<QzenActionResult> reads = run.results.value(ActionRead);
        const QList<QzenActionResult> monitored = run.results.value(ActionMonitoredItems);
        QCOMPARE(reads.size(), 1);
        QCOMPARE(monitored.size(), 2);
        // value(0) gives 0 instead of asserting when the record is empty, so the next check fails
        // cleanly.
        const double passes = reads.first().values.value(0);
        QVERIFY(passes >= 1);
        // Both tests take part in each pass, so their counts must agree. The numbers are small
        // whole ones, which a double holds exactly.
        QCOMPARE(monitored.at(0).values, QVector<double>{passes});
        QCOMPARE(monitored.at(1).values, QVector<double>{0.0});
        QVERIFY(monitored.at(1).duration.isNull());
        QVERIFY(QTime(0, 0).msecsTo(reads.first().duration) >= 0);
        QVERIFY(run.progress.loadAcquire() >= 2); // one per elapsed second, from the job
    }

    // Bounded by time, a record holds a single value, the number of calls made, instead of one
    // value for each cycle; the measured time goes into its duration.
    void durationModeCountsCalls()
    {
        Run run;
        QzenPerformanceJob* job = newJob(run, nodes(0, 10), ActionRead, {10});
        job->setDuration(QTime(0, 0, 1)); // the shortest duration there is
        {
            QzenJobPool pool(1, 1);
            pool.addJob(job);
            QVERIFY(waitFinished(run));
        }
        const QList<QzenActionResult> reads = run.results.value(ActionRead);
        QCOMPARE(reads.size(), 1);
        QCOMPARE(reads.first().values.size(), 1);
        QVERIFY(reads.first().values.first() >= 1);
        // The time from midnight turns the QTime into milliseconds. The run may overshoot its
        // second but not fall short of it.
        QVERIFY(QTime(0, 0).msecsTo(reads.first().duration) >= 1000);
        QCOMPARE(run.progress.loadAcquire(), 1);
    }

    // Values and access levels come from the server; a node without a value (the folder) leaves
    // the list with a warning.
    void nodeListRefresh()
    {
        QzenNodeModel model(m_app.get());
        // Checks the model's consistency as its signals arrive and reports a violation as a
        // failure of this case.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A variable, the folder that has no value, and the read-only variable. The folder sits in
        // the middle, so its removal moves the last row from 2 to 1.
        model.addNodes(0, {UaNodeId(UaString("Perf.3"), 1), UaNodeId(UaString("Perf"), 1), UaNodeId(UaString("Perf.ReadOnly"), 1)});
        // Created after addNodes, so the spy sees only the change caused by the refresh.
        QSignalSpy counts(&model, &QzenNodeModel::sigNodeCountChanged);
        QSignalSpy finished(&model, &QzenNodeModel::sigRefreshFinished);
        model.sltRefreshValues();
        // The read runs on a worker, so the model is busy when the slot returns; the results
        // arrive through the event loop that wait() runs.
        QVERIFY(model.isBusy());
        QVERIFY(finished.wait(30000));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(counts.size(), 1);
        // Column 1 holds the node id, 2 the value, 3 the data type and 4 the access level.
        QCOMPARE(model.data(model.index(0, 3)).toString(), QStringLiteral("OpcUaType_Double"));
        QCOMPARE(model.data(model.index(0, 4)).toString(), QStringLiteral("Readable, Writeable"));
        QCOMPARE(model.data(model.index(1, 4)).toString(), QStringLiteral("Readable"));
        QCOMPARE(model.data(model.index(1, 2)).toString(), QStringLiteral("1.5"));
        int removed = 0;
        // Only the start and the end of the line are compared, because other text stands between
        // them.
        for (const auto& line : m_app->lines())
            removed += line.text.startsWith(QStringLiteral("Could not read value attribute of node "))
                && line.text.endsWith(QStringLiteral(" (NS1|String|Perf), removing it")) ? 1 : 0;
        QCOMPARE(removed, 1);
    }

    // A list whose server the project lacks reads nothing; a session that is not connected fails
    // the read, which is logged and leaves the rows as they were.
    void refreshWithoutAConnection_data()
    {
        // The app object of this case serves server 0 only, so id 1 stands for a server the
        // project lacks.
        QTest::addColumn<int>("serverId");
        QTest::addColumn<int>("errors");
        QTest::newRow("no such server") << 1 << 0;
        QTest::newRow("not connected") << 0 << 1;
    }

    void refreshWithoutAConnection()
    {
        QFETCH(int, serverId);
        QFETCH(int, errors);
        // Declared before the model, so the model is destroyed first and cannot outlive the
        // session it reads from. The next case gets the connected session back through init().
        UaSession unconnected;
        m_app->m_session = &unconnected;
        QzenNodeModel model(m_app.get());
        model.addNodes(serverId, {UaNodeId(UaString("Perf.3"), 1), UaNodeId(UaString("Perf"), 1)});
        QSignalSpy finished(&model, &QzenNodeModel::sigRefreshFinished);
        model.sltRefreshValues();
        // The signal may come while the slot is still running. wait() only waits for a further
        // signal, so the count is looked at first.
        QVERIFY(finished.count() == 1 || finished.wait(30000));
        QCOMPARE(model.rowCount(), 2);
        int logged = 0;
        for (const auto& line : m_app->lines())
            logged += line.text.startsWith(QStringLiteral("UaSession::read() returned error (BadConnectionClosed")) ? 1 : 0;
        QCOMPARE(logged, errors);
        QVERIFY(!model.isBusy());
    }

    // The read's results reach the rows that hold the same node of the same server when they
    // arrive: rows removed meanwhile are not touched (by row number they would be), rows added
    // meanwhile keep their state, and a list that changed server takes nothing.
    void refreshAfterTheRowsChanged_data()
    {
        QTest::addColumn<bool>("otherServer");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("removedWarnings");
        // Removing row 0 leaves Perf and Perf.ReadOnly, then Perf.5 is added. The results remove
        // Perf with a warning, give Perf.ReadOnly its 1.5, and leave Perf.5 without a value.
        QTest::newRow("rows changed") << false << QStringList{QStringLiteral("1.5"), QString()} << 1;
        // The same node id is in the list again, but for server 1, so it gets no value, and the
        // failed folder read of server 0 causes no warning.
        QTest::newRow("server changed") << true << QStringList{QString()} << 0;
    }

    void refreshAfterTheRowsChanged()
    {
        QFETCH(bool, otherServer);
        QFETCH(QStringList, values);
        QFETCH(int, removedWarnings);
        QzenNodeModel model(m_app.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.addNodes(0, {UaNodeId(UaString("Perf.3"), 1), UaNodeId(UaString("Perf"), 1), UaNodeId(UaString("Perf.ReadOnly"), 1)});
        QSignalSpy finished(&model, &QzenNodeModel::sigRefreshFinished);
        model.sltRefreshValues();
        model.waitForWorker(); // the results are posted, not yet applied
        // No events are handled between here and the wait below, so the rows really change before
        // the posted results are applied.
        QVERIFY(model.removeRows(0, 1));
        if (otherServer)
        {
            // The list is emptied first, as it belongs to one server at a time.
            QVERIFY(model.removeRows(0, model.rowCount()));
            model.addNodes(1, {UaNodeId(UaString("Perf.ReadOnly"), 1)});
        }
        else
        {
            model.addNodes(0, {UaNodeId(UaString("Perf.5"), 1)});
        }
        QVERIFY(finished.wait(30000));
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << model.data(model.index(row, 2)).toString();
        QCOMPARE(shown, values);
        int removed = 0;
        for (const auto& line : m_app->lines())
            removed += line.text.startsWith(QStringLiteral("Could not read value attribute of node ")) ? 1 : 0;
        QCOMPARE(removed, removedWarnings);
    }

    // A dropped object asks whether to add its variables recursively: Yes browses below it on the
    // worker (through a reference cycle, within the child node limit), No adds the object itself.
    void dropOfAnObject_data()
    {
        // A limit of 0 lets all three variables through. The limit 2 cuts the list after the
        // second one and logs that once.
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("limitLines");
        QTest::addColumn<QString>("object");
        QTest::newRow("yes") << int(QMessageBox::Yes) << 0
                             << QStringList{"NS1|String|PerfGroup.A", "NS1|String|PerfGroup.B", "NS1|String|PerfGroup.Sub.C"} << 0
                             << "PerfGroup";
        QTest::newRow("yes, limited") << int(QMessageBox::Yes) << 2
                                      << QStringList{"NS1|String|PerfGroup.A", "NS1|String|PerfGroup.B"} << 1 << "PerfGroup";
        QTest::newRow("no") << int(QMessageBox::No) << 0 << QStringList{"NS1|String|PerfGroup"} << 0 << "PerfGroup";
        // The server cannot browse it: nothing added, and the failure is told once.
        QTest::newRow("yes, not browsable") << int(QMessageBox::Yes) << 0 << QStringList{} << 0 << "NoSuchObject";
    }

    void dropOfAnObject()
    {
        QFETCH(int, answer);
        QFETCH(int, limit);
        QFETCH(QStringList, rows);
        QFETCH(int, limitLines);
        QFETCH(QString, object);
        m_app->m_settings.insert(QStringLiteral("General.MaxRecursiveChildNodes"), limit);
        QzenNodeModel model(m_app.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        ScriptedQuestions questions;
        // The answer has to be queued before the drop, because the question is asked inside
        // dropMimeData.
        questions.answerMessage(QMessageBox::StandardButton(answer), QStringLiteral("Recursively Add Nodes"));
        QMimeData mime;
        mime.setData(QString::fromLatin1(QzenNodeInformationMimeType),
                     encodeNodeInformation(0, {{UaNodeId(UaString(object.toUtf8().constData()), 1), object, 1}}));
        // The spy exists before the drop so that a quick worker cannot finish unseen.
        QSignalSpy dropped(&model, &QzenNodeModel::sigDropFinished);
        // Row and column -1 with an invalid parent mean a drop on the view itself, not on a row.
        QVERIFY(model.dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 1);
        QVERIFY(questions.asked().first().text.contains(QStringLiteral("referenced hierarchically by 'NS1|String|%1'").arg(object)));
        // Only Yes starts the worker. With No the object is in the list when dropMimeData returns.
        if (answer == QMessageBox::Yes)
            QVERIFY(dropped.wait(30000));
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << model.data(model.index(row, 1)).toString();
        QCOMPARE(shown, rows);
        // A drop that added nothing must not tie the list to server 0: without rows the id stays
        // -1.
        QCOMPARE(model.serverId(), rows.isEmpty() ? -1 : 0);
        int lines = 0;
        int failures = 0;
        for (const auto& line : m_app->lines()) {
            lines += line.text.startsWith(QStringLiteral("Maximum number of matching child nodes reached")) ? 1 : 0;
            if (line.text.startsWith(QStringLiteral("Browsing the variables below 'NS1|String|%1' failed [ret = ").arg(object))) {
                ++failures;
                QVERIFY2(line.text.contains(QStringLiteral("BadNodeIdUnknown")), qPrintable(line.text));
                QCOMPARE(line.level, 100);
            }
        }
        QCOMPARE(lines, limitLines);
        QCOMPARE(failures, object == QStringLiteral("NoSuchObject") ? 1 : 0);
    }

    // Last: kills the server. The run ends with the disconnect message instead of hanging.
    void serverKilledMidRun()
    {
        Run run;
        QzenPerformanceJob* job = newJob(run, nodes(0, 10), ActionRead | ActionWrite, {10});
        // Far more cycles than can pass before the kill, so the read test cannot end by itself.
        job->setCycles(1000000);
        // These two are declared before the pool, so they outlast the job thread that uses them.
        QAtomicInt started;
        QSemaphore hold;
        run.hold = &hold;
        run.onTestName = [&started](const QString&) { started.storeRelease(1); };
        QzenJobPool pool(1, 1);
        pool.addJob(job);
        // Killing the server before the first test is announced would exercise the start of the
        // job instead of a running test.
        QTRY_VERIFY_WITH_TIMEOUT(started.loadAcquire(), 30000);
        m_server->kill();
        job->sessionStatusChanged(QzenConnecting); // ignored
        job->sessionStatusChanged(QzenDisconnected);
        // A reconnect attempt that fails again reports the loss again: told once.
        job->sessionStatusChanged(QzenConnecting);
        job->sessionStatusChanged(QzenDisconnected);
        // Released only after the kill and all status changes, so the job goes on with the loss
        // already reported.
        hold.release();
        QVERIFY(waitFinished(run, 60000));
        QCOMPARE(run.traced(QStringLiteral("Server is disconnected - Test will be aborted!")), 1);
        // The read test may or may not leave a record, so only the test that must not have started
        // is checked.
        QVERIFY(!run.results.contains(ActionWrite));
    }
};

KESTROVA_GUI_TEST_MAIN(PerformanceJobTest)
#include "performancejob_test.moc"
