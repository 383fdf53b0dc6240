// Event history against the test server's history notifier: pages with continuation points up
// to the call limit and their release (counted on the server), the time range, events in order,
// and one error line per notifier that keeps no history.
#include "liveevents_fixture.h"
#include "qzeneventhistory.h"
#include <app/qzenworker.h>
#include "qzenmonitoreditemmodel.h"

#include <uabase/uastacksetup.h>

#include <QSignalSpy>
#include "testpaths.h"

using kestrova::test::ServiceCallsOnGuiThreadAllowed;
using kestrova::test::TestServer;

// Lets a QVariant carry the list, which readHistory needs to take it back out of the arguments
// recorded by the signal spy; initTestCase adds the run-time registration.
Q_DECLARE_METATYPE(QList<QzenEvent>)

namespace {

// Base time of the history, in UTC so the local time zone cannot shift it. As timeRange expects,
// event n lies n - 1 seconds after it: event 3 at +2 s, event 5 at +4 s.
const QDateTime First(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);

// Builds a notifier with a fixed set of selected fields; the tests hand the new object straight to
// a model's appendNotifier.
QzenEventNodeMonitored* notifier(quint32 serverId, const UaNodeId& nodeId, const QString& name)
{
    auto* item = new QzenEventNodeMonitored;
    item->serverId = serverId;
    item->nodeId = nodeId;
    item->name = name;
    // The empty path counts as a selected field too, which is why pagesAndRelease expects five
    // fields per event.
    for (const char* path : {"EventId", "Message", "Severity", "Time", ""})
    {
        item->selectedPaths.append(parseBrowsePath(QString::fromLatin1(path)));
    }
    return item;
}

QStringList messages(const QList<QzenEvent>& events)
{
    QStringList texts;
    for (const QzenEvent& event : events)
    {
        // The temporary text lives until the end of this statement, and fromUtf8 copies its bytes
        // before then.
        texts.append(QString::fromUtf8(event.fields.value(QStringLiteral("Message")).value.displayText().utf8Text()));
    }
    return texts;
}

// Both ends are included: 3 and 5 give the texts for events 3, 4 and 5. If first is greater than
// last the list is empty.
QStringList historyMessages(int first, int last)
{
    QStringList texts;
    for (int i = first; i <= last; ++i)
    {
        texts.append(QStringLiteral("History event %1").arg(i));
    }
    return texts;
}

} // namespace

// The test functions share one server, one session and one application object. Settings, log lines
// and server counters therefore carry over from one test to the next, so tests compare differences
// from a starting value, and a changed call time-out has to be set back.
class EventHistoryTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestServer> server;
    std::unique_ptr<UaClientSdk::UaSession> session;
    kestrova::test::SessionAppInterface app;
    const UaNodeId historyNotifier{UaString("HistoryNotifier"), 1};

    // Asks the server for its running totals, history reads first and releases second. A failed
    // call or a wrong number of outputs gives the highest value in both places, which no real
    // count here comes near.
    QPair<quint32, quint32> serverCounts()
    {
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::MethodCallInput input;
        input.objectId = historyNotifier;
        input.methodId = UaNodeId(UaString("HistoryNotifier.GetHistoryCounts"), 1);
        UaClientSdk::MethodCallOutput output;
        UaClientSdk::ServiceSettings settings;
        // Set here directly, so the short General.CallTimeout of some tests does not apply to this
        // call.
        settings.CallTimeout = 10000;
        if (!session->call(settings, input, output).isGood() || output.outputArguments.length() != 2)
        {
            return {0xFFFFFFFFu, 0xFFFFFFFFu};
        }
        return {output.outputArguments[0].Value.UInt32, output.outputArguments[1].Value.UInt32};
    }

    // Reads the model's notifiers from First - 1 s to First + 60 s unless given otherwise.
    QList<QzenEvent> readHistory(QzenMonitoredItemModel& model, quint32 maxCalls, quint32 perNode,
                                 const QDateTime& start = First.addSecs(-1), const QDateTime& end = First.addSecs(60))
    {
        // Both limits are written on each call, before the reader starts, so no test inherits them
        // from the one before.
        app.m_settings.insert(QStringLiteral("EventsPlugin.History.MaxReadNextCalls"), maxCalls);
        app.m_settings.insert(QStringLiteral("EventsPlugin.History.NumValuesPerNode"), perNode);
        QzenWorker worker(&app);
        QzenEventHistoryReader reader(&app, &worker);
        // The spy must be connected before the read starts, or it could miss the signal.
        QSignalSpy done(&reader, &QzenEventHistoryReader::eventHistoryRead);
        reader.readEventHistory(&model, start, end);
        reader.readEventHistory(&model, start, end); // ignored while the first read runs
        // Runs the event loop until the signal arrives. The 30 s leave ample room for the 1 s call
        // time-out used with a paused server.
        if (!done.wait(30000))
        {
            return {};
        }
        return done.first().first().value<QList<QzenEvent>>();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QList<QzenEvent>>();
        QCOMPARE(UaStackSetup::initialize(), 0);
        std::string error;
        server = TestServer::start(
            {"--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/server/event_history.js"}, &error);
        QVERIFY2(server, error.c_str());
        session = std::make_unique<UaClientSdk::UaSession>();
        ServiceCallsOnGuiThreadAllowed direct;
        const UaStatus connected = kestrova::test::connectPlainSession(*session, server->endpointUrl(), "history");
        QVERIFY2(connected.isGood(), connected.displayText().utf8Text());
        // Both server ids lead to the same session, so one test server can stand for two. The test
        // keeps ownership, and the session must outlive each read made through these pointers.
        app.m_sessions.insert(1, session.get());
        app.m_sessions.insert(2, session.get());
    }

    // The application makes its status texts on the GUI thread only.
    void cleanup() { QCOMPARE(int(app.m_textsOffGuiThread), 0); }

    // Order matters: the session goes before the server it is connected to, and the stack is
    // cleaned up once neither is left.
    void cleanupTestCase()
    {
        session.reset();
        server.reset();
        UaStackSetup::cleanup();
    }

    // The history holds 7 events. With 2 per page that makes pages of 2, 2, 2 and 1, hence 4
    // reads. A limit of 3 stops after 6 events with a continuation point still open, which costs
    // one release.
    void pagesAndRelease_data()
    {
        QTest::addColumn<quint32>("maxCalls");
        QTest::addColumn<quint32>("perNode");
        QTest::addColumn<int>("events");
        QTest::addColumn<quint32>("reads");
        QTest::addColumn<quint32>("releases");
        QTest::newRow("limit 3: three reads, then the release") << 3u << 2u << 6 << 3u << 1u;
        QTest::newRow("limit above the pages: no release") << 1000u << 2u << 7 << 4u << 0u;
        // A page size of 0 sets no limit, so a single read returns all 7 events and leaves nothing
        // to release.
        QTest::newRow("one page holds all") << 3u << 0u << 7 << 1u << 0u;
        // A limit of 0 still reads once before it releases.
        QTest::newRow("limit 0 reads once") << 0u << 2u << 2 << 1u << 1u;
    }

    void pagesAndRelease()
    {
        QFETCH(quint32, maxCalls);
        QFETCH(quint32, perNode);
        QFETCH(int, events);
        QFETCH(quint32, reads);
        QFETCH(quint32, releases);
        QzenMonitoredItemModel model;
        model.appendNotifier(notifier(1, historyNotifier, QStringLiteral("Server 1 / HistoryNotifier")));
        const QPair<quint32, quint32> before = serverCounts();
        const int logBefore = app.lines().size();
        const QList<QzenEvent> result = readHistory(model, maxCalls, perNode);
        QCOMPARE(messages(result), historyMessages(1, events));
        const QPair<quint32, quint32> after = serverCounts();
        QCOMPARE(after.first - before.first, reads);
        QCOMPARE(after.second - before.second, releases);
        QCOMPARE(app.lines().size() - logBefore, int(reads + releases)); // one line per call
        // The first new line belongs to the first read; level 30 marks success, while failed reads
        // are logged at level 100.
        const auto line = app.lines().at(logBefore);
        QCOMPARE(line.level, 30);
        QCOMPARE(line.projectServerId, 1);
        QVERIFY2(line.text.startsWith(QStringLiteral("HistoryReadEvent on node NS1|String|HistoryNotifier returned ")),
                 qPrintable(line.text));
        const QzenEvent& first = result.first();
        QCOMPARE(first.serverId, 1u);
        QCOMPARE(first.notifierId, 0u);
        QCOMPARE(first.notifierName, QStringLiteral("Server 1 / HistoryNotifier"));
        QCOMPARE(first.fields.size(), 5);
        QCOMPARE(first.fields.value(QStringLiteral("Severity")).value.displayText(), UaString("101"));
    }

    // Both bounds belong to the range: +2 s to +4 s yields events 3, 4 and 5.
    void timeRange()
    {
        QzenMonitoredItemModel model;
        model.appendNotifier(notifier(1, historyNotifier, QStringLiteral("History")));
        QCOMPARE(messages(readHistory(model, 1000, 1000, First.addSecs(2), First.addSecs(4))), historyMessages(3, 5));
        // Start after end goes to the server as given.
        QCOMPARE(messages(readHistory(model, 1000, 1000, First.addSecs(4), First.addSecs(2))), historyMessages(3, 5));
    }

    // The notifiers are appended with server 2 first, yet the events of server 1 must come first.
    // Both ids reach the same 7 events, so the total is 14, and the two nodes without history add
    // only an error line each.
    void serversInOrderAndNotifiersWithoutHistory()
    {
        QzenMonitoredItemModel model;
        model.appendNotifier(notifier(2, historyNotifier, QStringLiteral("second")));
        model.appendNotifier(notifier(1, UaNodeId(2253, 0), QStringLiteral("Server")));
        model.appendNotifier(notifier(1, historyNotifier, QStringLiteral("first")));
        model.appendNotifier(notifier(1, UaNodeId(85, 0), QStringLiteral("Objects")));
        const int logBefore = app.lines().size();
        const QList<QzenEvent> result = readHistory(model, 1000, 1000);
        QCOMPARE(result.size(), 14);
        QCOMPARE(result.first().notifierName, QStringLiteral("first"));
        QCOMPARE(result.last().notifierName, QStringLiteral("second"));
        QStringList errors;
        for (int i = logBefore; i < app.lines().size(); ++i)
        {
            if (app.lines().at(i).level == 100)
            {
                // Keeps the first five words, up to "returned", so the comparison does not depend
                // on the status text that follows.
                errors.append(app.lines().at(i).text.section(QLatin1Char(' '), 0, 4));
            }
        }
        QCOMPARE(errors, (QStringList{"HistoryReadEvent on node NS0|Numeric|2253 returned",
                                      "HistoryReadEvent on node NS0|Numeric|85 returned"}));
    }

    // A server that does not answer: the read ends with the call time-out, each notifier's failure
    // is logged as an error and no event is handed on; once the server runs again the next read works.
    void unansweredReadIsToldAndTheNextOneReads()
    {
        QzenMonitoredItemModel model;
        model.appendNotifier(notifier(1, historyNotifier, QStringLiteral("History")));
        const int logBefore = app.lines().size();
        // Shortens the wait for the paused server.
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        server->pause();
        const QList<QzenEvent> held = readHistory(model, 1000, 1000);
        // Resuming and restoring the time-out come before the checks, because a failed QVERIFY
        // leaves the function at once and later tests would inherit both.
        server->resume();
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        QVERIFY(held.isEmpty());
        // One notifier gives one failed call and so one line; the repeated request inside
        // readHistory adds none.
        QCOMPARE(app.lines().size() - logBefore, 1);
        QCOMPARE(app.lines().at(logBefore).level, 100);
        QVERIFY2(app.lines().at(logBefore).text.startsWith(
                     QStringLiteral("HistoryReadEvent on node NS1|String|HistoryNotifier returned error [Bad")),
                 qPrintable(app.lines().at(logBefore).text));
        // The time-out may have cost the session its connection, so the next read waits until it
        // is back.
        QTRY_VERIFY_WITH_TIMEOUT(session->isServerConnected(), 20000);
        QCOMPARE(messages(readHistory(model, 1000, 1000)), historyMessages(1, 7));
    }

    // A paged read answered after its time-out: the server made a continuation point for an
    // answer nobody reads. Nothing stays open: every page read is read on, or released.
    void lateAnswerLeavesNoContinuationPointOpen()
    {
        QzenMonitoredItemModel model;
        model.appendNotifier(notifier(1, historyNotifier, QStringLiteral("History")));
        // Taken before the pause so that the late read is counted as well.
        const QPair<quint32, quint32> before = serverCounts();
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        server->pause();
        QVERIFY(readHistory(model, 1000, 3).isEmpty());
        server->resume();
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(session->isServerConnected(), 20000);
        // With 3 events per page, the 7 events come as 3, 3 and 1, which takes three reads.
        QCOMPARE(messages(readHistory(model, 1000, 3)), historyMessages(1, 7));
        // Three reads of the pages and the late one; its point released once it came.
        QTRY_COMPARE_WITH_TIMEOUT(serverCounts(), qMakePair(before.first + 4, before.second + 1), 20000);
    }

    void noNotifiersReadsNothing()
    {
        QzenMonitoredItemModel model;
        const int logBefore = app.lines().size();
        QVERIFY(readHistory(model, 3, 2).isEmpty());
        // Each call would log a line, so an unchanged log shows that none was made.
        QCOMPARE(app.lines().size(), logBefore);
    }
};

KESTROVA_GUI_TEST_MAIN(EventHistoryTest)
#include "eventhistory_test.moc"
