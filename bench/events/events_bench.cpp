// The test server raises its test event at a fixed rate on a notifier of the Server object; the
// events reach the event log model through the notifier model's queued signal, as in the document. Prints the events
// delivered per second, the sequence numbers missing (the events carry one in 1:Sequence), the
// longest pause of the GUI thread and the heap before and after (the log keeps at most its maximum).
//   bench_events [events per second (5000)] [seconds (20)] [log maximum (1000)]
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include "qzeneventmodel.h"
#include "qzenmonitoreditemmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

namespace {

// glibc counts the bytes handed out from its arenas in uordblks and those in separately mapped
// blocks in hblkhd. Large allocations go to the second kind, so the sum is needed to see the whole
// heap.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Searches depth first and returns the first match. A child is compared before its own
// descendants, but its whole subtree is searched before the next sibling. The start node itself is
// not compared, and null means that no descendant has the name.
QzenEventNodeTypeTree* findItem(QzenEventNode* start, const QString& name)
{
    for (QzenEventNode* item : start->children)
    {
        if (item->name == name)
        {
            // The cast is unchecked, so the caller must ask for a name that belongs to a
            // QzenEventNodeTypeTree.
            return static_cast<QzenEventNodeTypeTree*>(item);
        }
        if (QzenEventNodeTypeTree* found = findItem(item, name))
        {
            return found;
        }
    }
    return nullptr;
}

class BenchApp : public kestrova::test::TestAppInterface
{
public:
    // Answers only for id 1, the id main() passes to addServer() and addNotifiers(); for other ids
    // it returns null.
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 ? session1 : nullptr; }
    // Borrowed: main() owns the session and declares it before the app, so it outlives this
    // pointer.
    UaClientSdk::UaSession* session1 = nullptr;
};

// Runs the GUI thread's event loop by hand until the model reports idle in two rounds running, for
// at most 30 seconds. A busy round sets the count back, so idle, busy, idle, idle counts 1, 0, 1,
// 2 and a short gap between two pieces of work does not end the wait. The model is asked once more
// at the end, so a timeout with work still open returns false.
bool waitIdle(QzenMonitoredItemModel& model)
{
    QElapsedTimer timer;
    timer.start();
    int idleRounds = 0;
    while (idleRounds < 2 && timer.elapsed() < 30000)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        idleRounds = model.isIdle() ? idleRounds + 1 : 0;
    }
    return model.isIdle();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int rate = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    const int maxEntries = argc > 3 ? std::atoi(argv[3]) : 1000;
    if (UaStackSetup::initialize() != 0)
    {
        std::fprintf(stderr, "bench_events: stack set-up failed\n");
        return 1;
    }
    // The block below ends the lives of the server, the session and both models before
    // UaStackSetup::cleanup() runs. Within it the order of declaration matters: the session goes
    // before the server it talks to, and the models go before the app and the session they use.
    int result = 0;
    {
        std::string error;
        auto server = kestrova::test::TestServer::start(
            {"--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/server/event_objects.js", "--extension-arg",
             "events-per-second=" + std::to_string(rate)},
            &error);
        if (!server)
        {
            std::fprintf(stderr, "bench_events: test server: %s\n", error.c_str());
            return 1;
        }
        UaClientSdk::UaSession session;
        const UaStatus connected = kestrova::test::connectPlainSession(session, server->endpointUrl(), "bench_events");
        if (connected.isNotGood())
        {
            std::fprintf(stderr, "bench_events: connect: %s\n", connected.displayText().utf8Text());
            return 1;
        }
        BenchApp app;
        app.addServer(1, QStringLiteral("Test Server"));
        app.session1 = &session;
        // The settings are filled in before the models are constructed, so they are there however
        // early a model reads them.
        app.m_settings.insert(QStringLiteral("EventsPlugin.MaxEventLogEntries"), maxEntries);
        app.m_settings.insert(QStringLiteral("EventsPlugin.PublishingInterval"), 100.0);
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        app.m_settings.insert(QStringLiteral("General.SessionTimeout"), 60000);
        app.m_settings.insert(QStringLiteral("General.PublishTimeout"), 30000);
        QzenEventModel log(&app, false);
        // Held by pointer so that it can be destroyed before the figures are printed, while the
        // log is still needed.
        auto model = std::make_unique<QzenMonitoredItemModel>(&app, nullptr);

        // Sequence numbers seen, on the GUI thread.
        qint64 delivered = 0;
        // 0 stands for "none seen yet", so the first event sets the starting point without
        // counting a gap, whatever its number is.
        quint32 lastSequence = 0;
        qint64 missing = 0;
        // Both connections have the log as their receiver, so with the queued signal the log's
        // slot and the counting lambda run in the log's thread. The counters therefore need no
        // lock.
        QObject::connect(model.get(), &QzenMonitoredItemModel::newEvents, &log, &QzenEventModel::sltNewEvents);
        QObject::connect(model.get(), &QzenMonitoredItemModel::newEvents, &log,
                         [&](const QList<QzenEvent>& events) {
                             for (const QzenEvent& event : events)
                             {
                                 OpcUa_UInt32 sequence = 0;
                                 // An event whose field does not convert to a UInt32 is left out
                                 // of both the delivered count and the gap check.
                                 if (OpcUa_IsGood(event.fields.value(QStringLiteral("1:Sequence")).value.convertToUInt32(sequence)))
                                 {
                                     ++delivered;
                                     // After 7, a 10 adds 10 - 7 - 1 = 2 missing numbers (8 and
                                     // 9). The comparison also keeps the unsigned subtraction from
                                     // wrapping when a number repeats or goes back.
                                     if (lastSequence != 0 && sequence > lastSequence + 1)
                                     {
                                         missing += sequence - lastSequence - 1;
                                     }
                                     lastSequence = sequence;
                                 }
                             }
                         });
        // The notifier is added and its Sequence field applied as the document does it, through
        // the model's worker.
        model->addNotifiers(1, {UaNodeId(2253, 0)});
        // Idle only says that the worker has finished; the row count tells whether the notifier
        // was really added.
        if (!waitIdle(*model) || model->rowCount() != 1)
        {
            std::fprintf(stderr, "bench_events: notifier not added\n");
            return 1;
        }
        QzenEventNodeTypeTree* sequence = findItem(model->notifiers().first(), QStringLiteral("Sequence"));
        // Checking the item only marks the field. The selection is put into effect by
        // applyFieldSelection() below, which is why a second wait follows.
        if (!sequence || !model->setData(model->indexOf(sequence), Qt::Checked, Qt::CheckStateRole))
        {
            std::fprintf(stderr, "bench_events: no Sequence field\n");
            return 1;
        }
        model->applyFieldSelection();
        if (!waitIdle(*model))
        {
            std::fprintf(stderr, "bench_events: apply failed\n");
            return 1;
        }
        // Taken after the set-up, so the growth covers the timed run and not the connection or the
        // notifier.
        const size_t heapBefore = heapInUse();

        QElapsedTimer clock;
        clock.start();
        qint64 lastBeat = 0;
        qint64 longestStall = 0;
        QTimer heartbeat;
        heartbeat.setInterval(5);
        // A tick cannot run while the GUI thread is busy, so the longest gap between two ticks
        // shows the longest pause. Ticks at 100, 105 and 160 ms give 55 ms; the normal 5 ms
        // interval is part of the figure.
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longestStall = qMax(longestStall, now - lastBeat);
            lastBeat = now;
        });
        heartbeat.start();
        // The first gap is counted from here, without the time spent setting up the timer.
        lastBeat = clock.elapsed();
        QTimer::singleShot(seconds * 1000, &application, &QApplication::quit);
        application.exec();
        const qint64 elapsed = clock.elapsed();
        // Read while the notifier model and the log's entries still exist, so what they hold
        // counts as growth.
        const size_t heapAfter = heapInUse();
        model.reset();

        std::printf("bench_events: %d events/s requested for %d s, log maximum %d\n", rate, seconds, maxEntries);
        std::printf("  events delivered:       %lld (%.0f per second)\n", static_cast<long long>(delivered),
                    delivered * 1000.0 / double(qMax<qint64>(1, elapsed)));
        std::printf("  sequence numbers lost:  %lld\n", static_cast<long long>(missing));
        std::printf("  longest GUI stall:      %lld ms (target < 50 ms)\n", static_cast<long long>(longestStall));
        std::printf("  log rows:               %d (maximum %d)\n", log.rowCount(), maxEntries);
        // Both sizes become double before the subtraction; as size_t the difference would wrap if
        // the heap had shrunk.
        std::printf("  heap growth:            %.1f KiB\n", (double(heapAfter) - double(heapBefore)) / 1024.0);
        // Exit code 2 marks a run that completed but lost sequence numbers or let the log grow
        // past its maximum; 1 is kept for set-up failures.
        result = missing == 0 && log.rowCount() <= maxEntries ? 0 : 2;
    }
    UaStackSetup::cleanup();
    return result;
}
