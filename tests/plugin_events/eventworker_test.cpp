// The event document's worker: work runs in order, results reach only receivers still there, and
// a server's removal can wait until no call of it runs any more.
#include "qzeneventworker.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

class EventWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void waitForPostedReturnsAfterRunningWork()
    {
        QzenEventWorker worker;
        QObject receiver;
        auto done = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 3; ++i)
            worker.post(&receiver, [done, i]() -> std::function<void()> {
                // A service call that takes its time.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                int expected = i;
                done->compare_exchange_strong(expected, i + 1);
                return {};
            });
        worker.waitForPosted();
        QCOMPARE(done->load(), 3);
    }

    void resultOfAGoneReceiverIsDropped()
    {
        QzenEventWorker worker;
        auto receiver = std::make_unique<QObject>();
        bool delivered = false;
        worker.post(receiver.get(), [&delivered]() -> std::function<void()> {
            return [&delivered] { delivered = true; };
        });
        worker.waitForPosted();
        receiver.reset();
        QCoreApplication::processEvents();
        QVERIFY(!delivered);

        QObject kept;
        worker.post(&kept, [&delivered]() -> std::function<void()> {
            return [&delivered] { delivered = true; };
        });
        QTRY_VERIFY(delivered);
    }
};

QTEST_GUILESS_MAIN(EventWorkerTest)
#include "eventworker_test.moc"
