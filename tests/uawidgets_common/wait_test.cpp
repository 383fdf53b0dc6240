// The GUI thread's one wait: work of another thread that hands something to the GUI thread is
// answered meanwhile; a time-out ends the wait; only the receiver's calls while it is deleted.
#include "guitest.h"

#include <uawidgets/qzenwait.h>

#include <QtTest>

#include <atomic>
#include <thread>

class WaitTest : public QObject
{
    Q_OBJECT

private slots:
    // A worker that needs the GUI thread (a blocking queued call) before it ends does not lock up.
    void answersTheWorkersCallToTheGuiThread()
    {
        QObject guiObject;
        std::atomic<bool> finished{false};
        bool ranOnGui = false;
        std::thread worker([&] {
            QMetaObject::invokeMethod(&guiObject, [&] { ranOnGui = QThread::currentThread() == qApp->thread(); },
                Qt::BlockingQueuedConnection);
            finished = true;
        });
        QVERIFY(Qzen::waitUntil([&finished] { return finished.load(); }, 30000));
        worker.join();
        QVERIFY(ranOnGui);
    }

    void timeOutEndsTheWait()
    {
        QVERIFY(!Qzen::waitUntil([] { return false; }, 30));
        QVERIFY(Qzen::waitUntil([] { return true; }, 0));
    }

    // With user input excluded, queued calls still run.
    void queuedCallsRunWithInputExcluded()
    {
        QObject target;
        bool called = false;
        QMetaObject::invokeMethod(&target, [&called] { called = true; }, Qt::QueuedConnection);
        QVERIFY(Qzen::waitUntil([&called] { return called; }, 30000, QEventLoop::ExcludeUserInputEvents));
    }

    void answeringCallsDeliversOnlyTheReceiversCalls()
    {
        QObject receiver;
        QObject other;
        bool receiverCalled = false;
        bool otherCalled = false;
        QMetaObject::invokeMethod(&other, [&otherCalled] { otherCalled = true; }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(&receiver, [&receiverCalled] { receiverCalled = true; }, Qt::QueuedConnection);
        QVERIFY(Qzen::waitAnsweringCalls([&receiverCalled] { return receiverCalled; }, &receiver, 30000));
        QVERIFY(!otherCalled);
        QCoreApplication::sendPostedEvents(&other, QEvent::MetaCall);
        QVERIFY(otherCalled);
    }
};

KESTROVA_GUI_TEST_MAIN(WaitTest)
#include "wait_test.moc"
