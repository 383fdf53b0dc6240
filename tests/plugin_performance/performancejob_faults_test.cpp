// The performance job against servers that refuse a service or stop answering mid-run. The refusing
// cases share one server of the process, told what to refuse by each; a server that stops answering
// is the case's own.
#include "guitest.h"
#include "performancejob_fixture.h"
#include "testserver.h"

#include <uabase/uastacksetup.h>

#include <memory>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;

class PerformanceJobFaultsTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<PerfAppInterface> m_app;
    QVector<QzenPerformanceNode*> m_all; // s=Perf.0 .. s=Perf.149, then s=Perf.ReadOnly
    std::unique_ptr<TestServer> m_refusing; // started by the first refusing case, then reused

    QVector<QzenPerformanceNode*> nodes(int first, int count) const { return m_all.mid(first, count); }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QzenPerformanceResults>();
        qRegisterMetaType<QzenLogLevel>();
        QVERIFY(UaStackSetup::initialize() == 0);
        m_all = perfNodes();
    }

    void init()
    {
        m_app = std::make_unique<PerfAppInterface>();
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        m_app->m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
        m_app->m_settings.insert(QStringLiteral("General.PublishTimeout"), 60000);
    }

    void cleanup() { m_app.reset(); }

    void cleanupTestCase()
    {
        m_refusing.reset();
        qDeleteAll(m_all);
        UaStackSetup::cleanup();
    }

    // A server that refuses a service once a request is large: the node counts measured before
    // the refusal are kept, the refusal is told once with its status, nothing else is reported as
    // failed and the run stops there.
    void refusedServices_data()
    {
        QTest::addColumn<QString>("refuse");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("records"); // kept for the 100-node count (the 250-node one is refused)
        QTest::addColumn<QString>("told");
        QTest::addColumn<bool>("sequential");
        QTest::newRow("read") << "Read:200" << int(ActionRead) << 1
                              << "UaSession::read() returned error (BadOutOfService) - Test will be aborted!" << false;
        QTest::newRow("write") << "Write:200" << int(ActionWrite) << 1
                               << "UaSession::write() returned error (BadOutOfService) - Test will be aborted!" << false;
        QTest::newRow("register") << "RegisterNodes:1" << int(ActionReadRegistered) << 0
                                  << "UaSession::registerNodes() returned error (BadOutOfService)" << false;
        QTest::newRow("monitored items") << "CreateMonitoredItems:200" << int(ActionMonitoredItems) << 2
                                         << "UaSubscription::createMonitoredItems() returned error (BadOutOfService) - Test will be aborted!" << false;
        QTest::newRow("subscribe") << "CreateMonitoredItems:200" << int(ActionSubscribe) << 2
                                   << "UaSubscription::createMonitoredItems() returned error (BadOutOfService) - Test will be aborted!" << false;
        QTest::newRow("monitored items, no subscription") << "CreateSubscription:0" << int(ActionMonitoredItems) << 0
                                         << "UaSession::createSubscription() returned error (BadOutOfService) - Test will be aborted!" << false;
        QTest::newRow("subscribe, no subscription") << "CreateSubscription:0" << int(ActionSubscribe) << 0
                                   << "UaSession::createSubscription() returned error (BadOutOfService) - Test will be aborted!" << false;
        // One cycle of each test per pass: the refused count is refused in the first pass.
        QTest::newRow("read, sequential") << "Read:200" << int(ActionRead) << 1
                                          << "UaSession::read() returned error (BadOutOfService) - Test will be aborted!" << true;
        QTest::newRow("monitored items, sequential")
            << "CreateMonitoredItems:200" << int(ActionMonitoredItems) << 2
            << "UaSubscription::createMonitoredItems() returned error (BadOutOfService) - Test will be aborted!" << true;
    }
    void refusedServices()
    {
        QFETCH(QString, refuse);
        QFETCH(int, action);
        QFETCH(int, records);
        QFETCH(QString, told);
        QFETCH(bool, sequential);
        std::string error;
        if (!m_refusing || !m_refusing->running()) {
            m_refusing = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/perf_nodes.js", "--extension",
                                            KESTROVA_SOURCE_DIR + "/tests/plugin_performance/refusing_server.js"}, &error);
            QVERIFY2(m_refusing, error.c_str());
        }
        // Replaces what an earlier case refused; the server keeps no other state of a case once
        // its session is closed.
        QVERIFY2(m_refusing->command("refuse " + refuse.toStdString(), &error), error.c_str());
        OwnSession own;
        {
            ServiceCallsOnGuiThreadAllowed direct; // the test's own session
            QVERIFY(connectPlainSession(own.session, m_refusing->endpointUrl(), "perfrefused").isGood());
        }
        m_app->m_session = &own.session;
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.AllowDuplicates"), true);
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.SequentialMode"), sequential);
        Run run;
        // The test after the refused one in the run's order (none after Subscribe).
        const quint32 next = action < int(ActionSubscribe) ? quint32(action) << 1 : 0u;
        QzenPerformanceJob* job = newPerfJob(m_app.get(), run, nodes(0, 150), quint32(action) | next, {100, 250});
        job->setCycles(3);
        job->setSamplingInterval(20);
        job->setPublishingInterval(100);
        {
            QzenJobPool pool(1, 1);
            pool.addJob(job);
            QVERIFY(waitFinished(run));
        }
        const QList<QzenActionResult> list = run.results.value(QzenPerformanceAction(action));
        QCOMPARE(list.size(), records);
        for (const QzenActionResult& record : list)
            QCOMPARE(record.nodeCount, 100);
        QVERIFY2(run.traced(told) == 1, qPrintable(run.allTraces()));
        // The refusal stops the run: the following test is not started.
        QCOMPARE(run.results.keys(), (QList<QzenPerformanceAction>{QzenPerformanceAction(action)}));
        // One failure, told once: no error of a clean-up that had nothing to clean up.
        QCOMPARE(run.traced(QStringLiteral("UaSession::deleteMonitoredItems()")), 0);
        QCOMPARE(run.traced(QStringLiteral("UaSubscription::deleteMonitoredItems()")), 0);
        QCOMPARE(run.traced(QStringLiteral("UaSession::deleteSubscription()")), 0);
        QCOMPARE(run.traced(QStringLiteral("UaSession::createMonitoredItems()")), 0);
        QCOMPARE(run.traced(QStringLiteral("End performance test")), 1);
    }

    // A server that stops answering mid-run: the call's time-out ends the run with the error told
    // and the cycles measured before it kept; the run does not wait longer than that time-out. The
    // paused server is not handed on: each case starts its own.
    void serverStopsAnswering_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("duration");
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("told");
        const QString read = QStringLiteral("UaSession::read() returned error (BadTimeout) - Test will be aborted!");
        const QString monitored = QStringLiteral("returned error (BadTimeout) - Test will be aborted!");
        QTest::newRow("read") << int(ActionRead) << false << 1 << read;
        QTest::newRow("monitored items") << int(ActionMonitoredItems) << false << 2 << monitored;
        QTest::newRow("read, duration") << int(ActionRead) << true << 1 << read;
        QTest::newRow("monitored items, duration") << int(ActionMonitoredItems) << true << 2 << monitored;
    }
    void serverStopsAnswering()
    {
        QFETCH(int, action);
        QFETCH(bool, duration);
        QFETCH(int, records);
        QFETCH(QString, told);
        std::string error;
        auto server = TestServer::start({"--inspect", "--extension", KESTROVA_SOURCE_DIR + "/tests/server/perf_nodes.js"}, &error);
        QVERIFY2(server, error.c_str());
        OwnSession own;
        OwnSession watch; // reads the server's request log
        {
            ServiceCallsOnGuiThreadAllowed direct; // the test's own sessions
            QVERIFY(connectPlainSession(own.session, server->endpointUrl(), "perfpaused").isGood());
            QVERIFY(connectPlainSession(watch.session, server->endpointUrl(), "perfwatch").isGood());
        }
        m_app->m_session = &own.session;
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        Run run;
        QzenPerformanceJob* job = newPerfJob(m_app.get(), run, nodes(0, 10), quint32(action) | ActionSubscribe, {10});
        if (duration)
            job->setDuration(QTime(1, 0));
        else
            job->setCycles(1000000);
        QAtomicInt started;
        run.onTestName = [&started](const QString&) { started.storeRelease(1); };
        QElapsedTimer sinceQueued;
        qint64 ended = 0;
        {
            QzenJobPool pool(1, 1);
            sinceQueued.start();
            pool.addJob(job);
            // Bounds for a hang only: 30 s ran out with four copies of this test on a loaded machine.
            QTRY_VERIFY_WITH_TIMEOUT(started.loadAcquire(), 120000);
            // Some cycles are measured before the server stops answering.
            const QString measured = action == ActionRead ? QStringLiteral("Read 10") : QStringLiteral("DeleteMonitoredItems");
            QTRY_VERIFY_WITH_TIMEOUT(loggedRequests(watch.session, measured) >= 3, 120000);
            server->pause();
            QVERIFY(waitFinished(run, 60000));
            ended = sinceQueued.elapsed();
        }
        server->resume();
        int toldLines = 0;
        {
            QMutexLocker lock(&run.mutex);
            for (const auto& line : run.traces)
                toldLines += line.second.endsWith(told) ? 1 : 0;
        }
        QVERIFY2(toldLines == 1, qPrintable(run.allTraces()));
        QCOMPARE(run.results.keys(), (QList<QzenPerformanceAction>{QzenPerformanceAction(action)}));
        const QList<QzenActionResult> list = run.results.value(QzenPerformanceAction(action));
        QCOMPARE(list.size(), records);
        for (const QzenActionResult& record : list) {
            QVERIFY(!record.values.isEmpty());
            QCOMPARE(record.values.size(), list.first().values.size());
            if (duration) {
                // The calls made, over the time up to the last that succeeded, not the time-out: the
                // failed call was sent after that success and failed a whole call time-out (1 s)
                // later, before the run ended. Replies already on their way when the server was
                // paused may still succeed, so the pause itself is no bound.
                QVERIFY(record.values.first() >= 1);
                QVERIFY2(durationMs(record.duration) <= ended - 500,
                         qPrintable(QStringLiteral("%1 ms measured, run ended after %2 ms").arg(durationMs(record.duration)).arg(ended)));
                QCOMPARE(record.values, list.first().values);
            } else {
                QCOMPARE(record.cycleCount, record.values.size());
            }
        }
        QCOMPARE(run.traced(QStringLiteral("End performance test")), 1);
        // The late answers are released: the server, going on, deletes the run's subscription
        // (with the items its late CreateMonitoredItems made).
        if (action == ActionMonitoredItems)
            QTRY_VERIFY_WITH_TIMEOUT(loggedRequests(watch.session, QStringLiteral("DeleteSubscriptions")) >= 1, 30000);
    }

};

KESTROVA_GUI_TEST_MAIN(PerformanceJobFaultsTest)
#include "performancejob_faults_test.moc"
