// The GUI thread's one wait: work of another thread that hands something to the GUI thread is
// answered meanwhile; a time-out ends the wait; only the receiver's calls while it is deleted.
// The one way a worker asks the user: on the GUI thread, cancelled by a close.
#include "guitest.h"

#include <uawidgets/qzenwait.h>
#include <uawidgets/qzenworkerquestions.h>

#include <QDeadlineTimer>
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

    void workerQuestionRunsOnTheGuiThread()
    {
        QObject owner;
        QzenWorkerQuestions questions(&owner);
        std::atomic<int> answer{-1};
        bool askedOnGui = false;
        std::thread worker([&] {
            answer = questions.ask(
                [&askedOnGui] {
                    askedOnGui = QThread::currentThread() == qApp->thread();
                    return 7;
                },
                0);
        });
        QVERIFY(Qzen::waitUntil([&answer] { return answer.load() != -1; }, 30000));
        worker.join();
        QCOMPARE(answer.load(), 7);
        QVERIFY(askedOnGui);
        // From the GUI thread itself: asked at once.
        QCOMPARE(questions.ask([] { return 3; }, 0), 3);
    }

    // A close (the window goes) releases a waiting worker with its fallback; the question is not
    // asked afterwards, nor is any later one.
    void closeCancelsWaitingAndLaterQuestions()
    {
        QObject owner;
        QzenWorkerQuestions questions(&owner);
        std::atomic<int> answer{-1};
        bool asked = false;
        std::thread worker([&] {
            answer = questions.ask(
                [&asked] {
                    asked = true;
                    return 1;
                },
                42);
        });
        // The question is posted, but this thread runs no events meanwhile: it stays unasked.
        const QDeadlineTimer deadline(30000);
        while (questions.waiting() == 0 && !deadline.hasExpired())
            std::this_thread::yield();
        QCOMPARE(questions.waiting(), 1);
        questions.close();
        worker.join();
        QCOMPARE(answer.load(), 42);
        QCoreApplication::sendPostedEvents(&owner, QEvent::MetaCall);
        QVERIFY(!asked);
        QCOMPARE(questions.ask([] { return 1; }, 5), 5);
    }
};

KESTROVA_GUI_TEST_MAIN(WaitTest)
#include "wait_test.moc"
