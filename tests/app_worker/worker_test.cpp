// The document worker (dropped work, bounded drain and close, questions cancelled by close, teardown
// with work in flight) and the browse-all helper against the node-opcua test server.
#include "guitest.h"
#include "plainsession.h"
#include "scriptedquestions.h"
#include "silentserver.h"
#include "testappinterface.h"
#include "testserver.h"
#include "testserverpool.h"
#include "threadcount.h"

#include "project/qzenprojectnodeserver.h"

#include <app/qzenattributeids.h>
#include <app/qzenbrowseall.h>
#include <app/qzenworker.h>

#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QMutex>
#include <QWaitCondition>
#include <QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <opcua_identifiers.h>

#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>

using namespace UaClientSdk;
using kestrova::test::TestServer;

namespace {

// A gate the test opens; waits are bounded so a fault fails the test instead of hanging it.
class Latch
{
public:
    void open()
    {
        QMutexLocker lock(&m_mutex);
        m_open = true;
        m_cond.wakeAll();
    }
    bool wait(int ms = 30000)
    {
        QMutexLocker lock(&m_mutex);
        QDeadlineTimer deadline(ms);
        while (!m_open)
            if (!m_cond.wait(&m_mutex, deadline))
                return m_open;
        return true;
    }

private:
    QMutex m_mutex;
    QWaitCondition m_cond;
    bool m_open = false;
};

// The test application with sessions per server id; removing a server takes its session away.
class WorkerApp : public kestrova::test::TestAppInterface
{
public:
    UaSession* session(unsigned int projectServerId) const override { return m_sessions.value(projectServerId); }
    void setSession(unsigned int id, UaSession* session) { m_sessions.insert(id, session); }
    void removeServer(unsigned int id) override { m_sessions.remove(id); }

private:
    QMap<unsigned int, UaSession*> m_sessions;
};

int countBrowseNext(UaSession& session)
{
    ServiceSettings settings;
    UaReadValueIds ids;
    ids.allocate(1);
    UaNodeId(UaString("Inspect.RequestLog"), 1).copyOut(&ids[0].NodeId);
    ids[0].AttributeId = QzenAttribute::Value;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    if (session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isBad()
        || values.length() != 1)
        return -1;
    const OpcUa_Variant& raw = values[0].Value;
    if (raw.Datatype != OpcUaType_String || raw.ArrayType != OpcUa_VariantArrayType_Array)
        return -1;
    int count = 0;
    for (OpcUa_Int32 i = 0; i < raw.Value.Array.Length; ++i)
        count += QString::fromUtf8(UaString(&raw.Value.Array.Value.StringArray[i]).utf8Text())
                     .startsWith(QLatin1String("BrowseNext "))
            ? 1
            : 0;
    return count;
}

// The browse tests share one server (kept from function to function).
const std::vector<std::string> kBrowseServerOptions = {"--inspect", "--large-folder", "25"};

} // namespace

class WorkerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WorkerApp> m_app;
    // Never connected: the worker only hands them on.
    std::unique_ptr<UaSession> m_idleSession;
    std::unique_ptr<UaSession> m_otherSession;

private slots:
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        m_idleSession = std::make_unique<UaSession>();
        m_otherSession = std::make_unique<UaSession>();
    }

    void init()
    {
        m_app.reset();
        m_app = std::make_unique<WorkerApp>();
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        m_app->setSession(1, m_idleSession.get());
        m_app->setSession(2, m_otherSession.get());
    }
    void cleanup() { m_app.reset(); }

    // A worker's thread starts with its first work: one that never gets any (a document restored
    // while its servers are not connected) costs no thread, and its waits end at once.
    void threadStartsWithTheFirstWork()
    {
        QTRY_COMPARE_WITH_TIMEOUT(workerThreads(), 0, 60000); // other cases' detached workers
        // A thread shows in the count as soon as it is created (its name comes later); threads of
        // the process that end meanwhile only lower it.
        const int before = threadCount();
        {
            QzenWorker idle(m_app.get());
            idle.post(this, 3, [](UaSession&, ServiceSettings&) { return QzenWorker::Apply(); }); // no session
            QVERIFY(threadCount() <= before);
            QVERIFY(idle.drain(1));
            QVERIFY(idle.wait());
            QVERIFY(idle.close());
            idle.postLocal(this, [] { return QzenWorker::Apply(); }); // closed: dropped
            QVERIFY(threadCount() <= before);
            QCOMPARE(idle.pending(), 0);
        }
        QzenWorker worker(m_app.get());
        bool applied = false;
        worker.postLocal(this, [&applied] { return [&applied] { applied = true; }; });
        QTRY_VERIFY(applied);
        QCOMPARE(workerThreads(), 1);
        QVERIFY(worker.close());
        QTRY_COMPARE(workerThreads(), 0);
    }

    // Work reaches the worker thread with the session and the call time-out.
    void workGetsSessionAndSettings()
    {
        QzenWorker worker(m_app.get());
        std::atomic<UaSession*> seen{nullptr};
        std::atomic<OpcUa_UInt32> timeout{0};
        std::atomic<bool> offGuiThread{false};
        bool applied = false;
        worker.post(this, 1, [&](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            seen = &session;
            timeout = settings.CallTimeout;
            offGuiThread = QThread::currentThread() != qApp->thread();
            return [&applied] { applied = true; };
        });
        QTRY_VERIFY(applied);
        QCOMPARE(seen.load(), m_idleSession.get());
        QCOMPARE(timeout.load(), OpcUa_UInt32(1000));
        QVERIFY(offGuiThread);
        QCOMPARE(worker.pending(), 0);
    }

    // Work of a server without session, or drained before it ran, never runs; the rest still does.
    void workForRemovedServerIsDropped()
    {
        QzenWorker worker(m_app.get());
        Latch gate;
        Latch started;
        std::atomic<int> ranForTwo{0};
        std::atomic<bool> ranForThree{false};
        worker.post(this, 3, [&](UaSession&, ServiceSettings&) {
            ranForThree = true;
            return QzenWorker::Apply();
        });
        QCOMPARE(worker.pending(), 0);
        worker.post(this, 1, [&](UaSession&, ServiceSettings&) {
            started.open();
            gate.wait();
            return QzenWorker::Apply();
        });
        for (int i = 0; i < 5; ++i)
            worker.post(this, 2, [&](UaSession&, ServiceSettings&) {
                ++ranForTwo;
                return QzenWorker::Apply();
            });
        QVERIFY(started.wait());
        QCOMPARE(worker.pending(), 6);
        QVERIFY(worker.drain(2));
        m_app->removeServer(2);
        QCOMPARE(worker.pending(), 1);
        bool last = false;
        worker.post(this, 1, [&](UaSession&, ServiceSettings&) { return [&last] { last = true; }; });
        gate.open();
        QTRY_VERIFY(last);
        QCOMPARE(ranForTwo.load(), 0);
        QVERIFY(!ranForThree);
    }

    // Work without a server runs off the GUI thread in order with the rest, also with no session at
    // all; drain() of a server leaves it; its apply goes with its receiver or the worker.
    void localWorkNeedsNoServer()
    {
        QzenWorker worker(m_app.get());
        m_app->removeServer(1);
        m_app->removeServer(2);
        std::atomic<bool> offGuiThread{false};
        QStringList order;
        worker.postLocal(this, [&] {
            offGuiThread = QThread::currentThread() != qApp->thread();
            return [&order] { order << QStringLiteral("first"); };
        });
        worker.postLocal(this, [&] { return [&order] { order << QStringLiteral("second"); }; });
        QVERIFY(worker.drain(1));
        QTRY_COMPARE(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        QVERIFY(offGuiThread);
        QCOMPARE(worker.pending(), 0);

        // When the second item runs, the first one's apply waits in the GUI thread's queue.
        auto receiver = std::make_unique<QObject>();
        bool applied = false;
        worker.postLocal(receiver.get(), [&] { return [&applied] { applied = true; }; });
        Latch firstApplyQueued;
        bool marker = false;
        worker.postLocal(this, [&] {
            firstApplyQueued.open();
            return [&marker] { marker = true; };
        });
        QVERIFY(firstApplyQueued.wait());
        receiver.reset();
        QTRY_VERIFY(marker);
        QVERIFY(!applied);
        QVERIFY(worker.close());
        worker.postLocal(this, [&] { return [&applied] { applied = true; }; });
        QCoreApplication::sendPostedEvents();
        QVERIFY(!applied);
        QCOMPARE(worker.pending(), 0);
    }

    // The apply runs only while receiver, session and worker are all still there.
    void applyIsDroppedWhenItsOwnerGoes_data()
    {
        QTest::addColumn<QString>("gone");
        QTest::newRow("nothing") << QString();
        QTest::newRow("receiver deleted") << QStringLiteral("receiver");
        QTest::newRow("server removed") << QStringLiteral("server");
        QTest::newRow("session replaced") << QStringLiteral("session");
        QTest::newRow("worker closed") << QStringLiteral("worker");
    }
    void applyIsDroppedWhenItsOwnerGoes()
    {
        QFETCH(QString, gone);
        QzenWorker worker(m_app.get());
        auto receiver = std::make_unique<QObject>();
        bool applied = false;
        worker.post(receiver.get(), 1,
            [&](UaSession&, ServiceSettings&) -> QzenWorker::Apply { return [&applied] { applied = true; }; });
        // Work runs in order: when the second one runs, the first one's apply waits in the GUI
        // thread's queue, which this thread does not handle until the change below is made.
        Latch firstApplyQueued;
        bool marker = false;
        worker.post(this, 2, [&](UaSession&, ServiceSettings&) {
            firstApplyQueued.open();
            return [&marker] { marker = true; };
        });
        QVERIFY(firstApplyQueued.wait());
        if (gone == QLatin1String("receiver"))
            receiver.reset();
        else if (gone == QLatin1String("server"))
            m_app->removeServer(1);
        else if (gone == QLatin1String("session"))
            m_app->setSession(1, m_otherSession.get());
        if (gone == QLatin1String("worker")) {
            QVERIFY(worker.close());
            QCoreApplication::sendPostedEvents();
            QVERIFY(!marker);
        } else {
            QTRY_VERIFY(marker);
        }
        QCOMPARE(applied, gone.isEmpty());
    }

    // An exception of a work item or an apply is logged; the worker goes on.
    void exceptionsStayOnTheirThread()
    {
        QzenWorker worker(m_app.get());
        worker.post(
            this, 1, [](UaSession&, ServiceSettings&) -> QzenWorker::Apply { throw std::runtime_error("work broke"); });
        worker.post(this, 1, [](UaSession&, ServiceSettings&) -> QzenWorker::Apply { return [] { throw 42; }; });
        bool after = false;
        worker.post(this, 1, [&](UaSession&, ServiceSettings&) { return [&after] { after = true; }; });
        QTRY_VERIFY(after);
        QStringList errors;
        for (const auto& line : m_app->lines())
            if (line.level == QzenLogError)
                errors << line.text;
        QCOMPARE(errors.size(), 2);
        QVERIFY(errors[0].contains(QLatin1String("work broke")));
    }

    // While a connect hangs on a server that never answers, drain and close give up after the call
    // time-out instead of waiting for the connect's own (much longer) time-out; the work then sees
    // that it was stopped, to make no further calls.
    void drainAndCloseAreBoundedBySilentServer()
    {
        SilentServer silent;
        QVERIFY(!silent.url().empty());
        auto hanging = std::make_shared<UaSession>();
        m_app->setSession(5, hanging.get());
        auto started = std::make_shared<Latch>();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto stoppedBefore = std::make_shared<std::atomic<bool>>(true);
        auto stoppedAfter = std::make_shared<std::atomic<bool>>(false);
        auto worker = std::make_unique<QzenWorker>(m_app.get());
        const std::string url = silent.url();
        worker->post(this, 5, [started, ended, stoppedBefore, stoppedAfter, url](UaSession& session, ServiceSettings&) {
            SessionConnectInfo info;
            info.ApplicationUri = UaString("urn:kestrova:worker-test");
            info.ApplicationName = UaString("worker-test");
            info.ConnectTimeout = 8000;
            info.InternalServiceCallTimeout = 8000;
            SessionSecurityInfo security;
            *stoppedBefore = QzenWorker::stopped();
            started->open();
            session.connect(UaString(url.c_str()), info, security, nullptr);
            *stoppedAfter = QzenWorker::stopped();
            *ended = true;
            return QzenWorker::Apply();
        });
        QVERIFY(started->wait());
        // Both give up while the connect still hangs (its own time-out is far longer).
        QVERIFY(!worker->drain(5));
        QVERIFY(!worker->close());
        QVERIFY(!*ended);
        // The worker object goes now; its thread ends with the connect and cleans up after itself.
        // The exit's wait for such loops is bounded and sees the loop end.
        worker.reset();
        QVERIFY(!QzenWorker::waitForGivenUp(0));
        QVERIFY(QzenWorker::waitForGivenUp(60000));
        QVERIFY(*ended);
        QVERIFY(!*stoppedBefore);
        QVERIFY(*stoppedAfter);
        QVERIFY(!QzenWorker::stopped()); // not on a worker
        QCoreApplication::sendPostedEvents();
        m_app->removeServer(5);
    }

    // When drain gives up on a call hanging on a silent server, the application deletes the server
    // node anyway, and with it the server's session. The work still running keeps a live session:
    // its next call fails with a status instead of running on freed memory.
    void sessionOutlivesTheCallDrainGaveUpOn()
    {
        SilentServer silent;
        QVERIFY(!silent.url().empty());
        // A server node of the project, never connected: its destructor ends its session as the
        // application does after the plug-ins' serverRemoved.
        QzenDiscoverySetting setting;
        setting.displayName = QStringLiteral("Silent");
        auto* server = new QzenProjectNodeServer(setting);
        m_app->setSession(6, server->session());
        auto started = std::make_shared<Latch>();
        auto goOn = std::make_shared<Latch>();
        auto status = std::make_shared<std::atomic<OpcUa_StatusCode>>(OpcUa_Good);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        QzenWorker worker(m_app.get());
        const std::string url = silent.url();
        worker.post(this, 6, [=](UaSession& session, ServiceSettings& settings) {
            SessionConnectInfo info;
            info.ApplicationUri = UaString("urn:kestrova:worker-test");
            info.ApplicationName = UaString("worker-test");
            info.ConnectTimeout = 3000;
            info.InternalServiceCallTimeout = 3000;
            SessionSecurityInfo security;
            started->open();
            session.connect(UaString(url.c_str()), info, security, nullptr);
            goOn->wait();
            UaReadValueIds ids;
            ids.allocate(1);
            UaNodeId(OpcUaId_Server_ServerStatus_State, 0).copyOut(&ids[0].NodeId);
            ids[0].AttributeId = QzenAttribute::Value;
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            *status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).statusCode();
            *ended = true;
            return QzenWorker::Apply();
        });
        QVERIFY(started->wait());
        QVERIFY(!worker.drain(6));
        m_app->removeServer(6);
        delete server;
        goOn->open();
        QTRY_VERIFY_WITH_TIMEOUT(*ended, 30000);
        QVERIFY(OpcUa_IsBad(status->load()));
        QVERIFY(worker.close());
    }

    // A question open when the document closes gets its fallback and the worker thread ends.
    void closeCancelsTheOpenQuestion_data()
    {
        QTest::addColumn<bool>("closeWhileShown");
        QTest::newRow("closed while the question is shown") << true;
        QTest::newRow("closed before it is shown") << false;
    }
    void closeCancelsTheOpenQuestion()
    {
        QFETCH(bool, closeWhileShown);
        QzenWorker worker(m_app.get());
        Latch asking;
        std::atomic<int> answer{0};
        std::atomic<bool> finished{false};
        bool shown = false;
        bool closed = false;
        worker.post(this, 1, [&](UaSession&, ServiceSettings&) {
            asking.open();
            answer = QzenWorker::ask(
                [&] {
                    shown = true;
                    // The document closes while its dialog is open (from the dialog's event loop).
                    if (closeWhileShown)
                        closed = worker.close();
                    return 1;
                },
                -1);
            finished = true;
            return QzenWorker::Apply();
        });
        QVERIFY(asking.wait());
        if (closeWhileShown) {
            QTRY_VERIFY(shown);
        } else {
            closed = worker.close();
            QCoreApplication::sendPostedEvents();
            QVERIFY(!shown);
        }
        QVERIFY(closed);
        QVERIFY(finished);
        QCOMPARE(answer.load(), -1);
    }

    // The document goes from inside its own open dialog (the dialog's handler deletes the worker):
    // the work gets the fallback, and the question's return touches nothing the worker freed.
    void workerDeletedFromItsOwnOpenQuestion_data()
    {
        QTest::addColumn<bool>("yesNo");
        QTest::newRow("ask") << false;
        QTest::newRow("askYesNo") << true;
    }
    void workerDeletedFromItsOwnOpenQuestion()
    {
        QFETCH(bool, yesNo);
        kestrova::test::ScriptedQuestions scripted;
        auto* worker = new QzenWorker(m_app.get());
        scripted.answerDialog([&worker](QDialog*) {
            delete worker;
            worker = nullptr;
            return int(QDialog::Accepted);
        });
        std::atomic<int> answer{0};
        std::atomic<bool> finished{false};
        // No apply: nothing after the question keeps the worker's state alive.
        worker->post(this, 1, [yesNo, &answer, &finished](UaSession&, ServiceSettings&) {
            // The question owns what it uses after its dialog (the title), the work thread may be gone.
            const QString title = QStringLiteral("Question of a closing document");
            if (yesNo) {
                answer = QzenWorker::askYesNo([title](bool* yes) {
                    QDialog dialog;
                    dialog.setWindowTitle(title);
                    *yes = QzenQuestions::instance()->exec(&dialog) == QDialog::Accepted && !title.isEmpty();
                }) ? 1 : -1;
            } else {
                answer = QzenWorker::ask(
                    [title] {
                        QDialog dialog;
                        dialog.setWindowTitle(title);
                        return QzenQuestions::instance()->exec(&dialog) == QDialog::Accepted ? title.size() : 0;
                    },
                    -1);
            }
            finished = true;
            return QzenWorker::Apply();
        });
        QTRY_VERIFY(!worker);
        QTRY_VERIFY(finished);
        QCOMPARE(answer.load(), -1);
        QCOMPARE(scripted.pending(), 0);
        QCoreApplication::sendPostedEvents();
    }

    // The server goes (a project closing at exit): the question of the work drain() waits for is
    // not shown, the work gets its fallback at once; no deadlock, no time-out. Work of the server
    // posted after the drain asks again.
    void drainGivesTheQuestionItsFallbackUnasked()
    {
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        QzenWorker worker(m_app.get());
        Latch asking;
        std::atomic<int> answer{0};
        bool shown = false;
        worker.post(this, 1, [&](UaSession&, ServiceSettings&) {
            asking.open();
            answer = QzenWorker::ask(
                [&shown] {
                    shown = true;
                    return 7;
                },
                -1);
            return QzenWorker::Apply();
        });
        QVERIFY(asking.wait());
        QVERIFY(worker.drain(1));
        QCOMPARE(answer.load(), -1);
        QCoreApplication::sendPostedEvents();
        QVERIFY(!shown);

        worker.post(this, 1, [&](UaSession&, ServiceSettings&) {
            answer = QzenWorker::ask([] { return 7; }, -1);
            return QzenWorker::Apply();
        });
        QVERIFY(worker.wait());
        QCOMPARE(answer.load(), 7);
    }

    void questionIsAnsweredOnTheGuiThread()
    {
        QzenWorker worker(m_app.get());
        std::atomic<bool> answer{false};
        std::atomic<bool> askedOnGui{false};
        std::atomic<bool> done{false};
        worker.post(this, 1, [&](UaSession&, ServiceSettings&) {
            answer = QzenWorker::askYesNo([&](bool* yes) {
                askedOnGui = QThread::currentThread() == qApp->thread();
                *yes = true;
            });
            done = true;
            return QzenWorker::Apply();
        });
        QTRY_VERIFY(done);
        QVERIFY(answer);
        QVERIFY(askedOnGui);
    }

    // Workers deleted with hundreds of items queued and one running: no apply after the delete,
    // nothing left running, no crash.
    void teardownWithManyPostsInFlight()
    {
        auto applies = std::make_shared<std::atomic<int>>(0);
        for (int round = 0; round < 20; ++round) {
            auto receiver = std::make_unique<QObject>();
            auto worker = std::make_unique<QzenWorker>(m_app.get());
            std::atomic<int> ran{0};
            for (int i = 0; i < 300; ++i)
                worker->post(receiver.get(), 1 + unsigned(i % 3), [&ran, applies](UaSession&, ServiceSettings&) {
                    ++ran;
                    return [applies] { ++*applies; };
                });
            if (round % 2)
                receiver.reset();
            QTRY_VERIFY(ran > 0);
            worker.reset();
            const int before = *applies;
            QCoreApplication::sendPostedEvents();
            QCOMPARE(applies->load(), before);
            // Server 3 has no session: its third of the work never ran.
            QVERIFY(ran <= 200);
        }
    }

    // Work whose apply waits in the GUI thread's queue still counts; wait() runs the apply (and
    // only the worker's calls: an object deleted later before it stays until the event loop).
    void pendingCountsUntilTheApplyRan()
    {
        QzenWorker worker(m_app.get());
        auto later = new QObject;
        QPointer<QObject> laterGuard(later);
        later->deleteLater();
        std::atomic<bool> workEnded{false};
        bool applied = false;
        worker.post(this, 1, [&](UaSession&, ServiceSettings&) -> QzenWorker::Apply {
            workEnded = true;
            return [&applied] { applied = true; };
        });
        QDeadlineTimer deadline(30000);
        while (!workEnded && !deadline.hasExpired())
            QThread::msleep(1);
        QVERIFY(workEnded);
        QCOMPARE(worker.pending(), 1);
        QVERIFY(!applied);
        QVERIFY(worker.wait());
        QVERIFY(applied);
        QCOMPARE(worker.pending(), 0);
        QVERIFY(laterGuard);
        QTRY_VERIFY(laterGuard.isNull());
        // A dropped apply counts as done as well (its receiver went while it waited).
        auto receiver = std::make_unique<QObject>();
        workEnded = false;
        applied = false;
        worker.post(receiver.get(), 1, [&](UaSession&, ServiceSettings&) -> QzenWorker::Apply {
            workEnded = true;
            return [&applied] { applied = true; };
        });
        while (!workEnded && !deadline.hasExpired())
            QThread::msleep(1);
        QVERIFY(workEnded);
        QCOMPARE(worker.pending(), 1);
        receiver.reset();
        QVERIFY(worker.wait());
        QVERIFY(!applied);
        QCOMPARE(worker.pending(), 0);
    }

    // A drained server's applies not run yet are dropped with its waiting work.
    void drainDropsTheServersApplies()
    {
        QzenWorker worker(m_app.get());
        std::atomic<int> ended{0};
        QStringList applied;
        worker.post(this, 1, [&](UaSession&, ServiceSettings&) -> QzenWorker::Apply {
            ++ended;
            return [&applied] { applied << QStringLiteral("one"); };
        });
        worker.post(this, 2, [&](UaSession&, ServiceSettings&) -> QzenWorker::Apply {
            ++ended;
            return [&applied] { applied << QStringLiteral("two"); };
        });
        QDeadlineTimer deadline(30000);
        while (ended < 2 && !deadline.hasExpired())
            QThread::msleep(1);
        QCOMPARE(ended.load(), 2);
        QVERIFY(worker.drain(1));
        QVERIFY(worker.wait());
        QCOMPARE(applied, QStringList{QStringLiteral("two")});
        // Work posted after the drain applies again.
        worker.post(this, 1, [&](UaSession&, ServiceSettings&) -> QzenWorker::Apply {
            return [&applied] { applied << QStringLiteral("after"); };
        });
        QVERIFY(worker.wait());
        QCOMPARE(applied.last(), QStringLiteral("after"));
    }

    // wait() answers a question a work item asks while it waits: no deadlock, no time-out.
    void waitAnswersQuestionsOfTheWork()
    {
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        QzenWorker worker(m_app.get());
        std::atomic<int> answer{0};
        int applied = 0;
        worker.post(this, 1, [&](UaSession&, ServiceSettings&) -> QzenWorker::Apply {
            const int value = QzenWorker::ask([] { return 7; }, -1);
            answer = value;
            return [&applied, value] { applied = value; };
        });
        // A deadlock would end only at the call time-out, and wait() would say so.
        QVERIFY(worker.wait());
        QCOMPARE(answer.load(), 7);
        QCOMPARE(applied, 7);
    }

    // With a server that answers nothing, wait() gives up at the call time-out; closing then is
    // bounded too, and nothing of the hanging work is applied after the close, also once the
    // server answers again.
    void waitGivesUpOnASilentServer()
    {
        std::string error;
        auto server = TestServer::start({}, &error);
        QVERIFY2(server, error.c_str());
        auto session = std::make_shared<UaSession>();
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed allowed;
            QVERIFY(kestrova::test::connectPlainSession(*session, server->endpointUrl(), "worker-test").isGood());
        }
        m_app->setSession(7, session.get());
        auto worker = std::make_unique<QzenWorker>(m_app.get());
        auto answered = std::make_shared<std::atomic<bool>>(false);
        bool applied = false;
        server->pause();
        worker->post(this, 7, [answered](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            // Longer than the worker's bound: the read outlives both waits.
            settings.CallTimeout = 8000;
            UaReadValueIds ids;
            ids.allocate(1);
            UaNodeId(OpcUaId_Server_ServerStatus_State, 0).copyOut(&ids[0].NodeId);
            ids[0].AttributeId = QzenAttribute::Value;
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
            *answered = true;
            return [] { };
        });
        worker->post(this, 7, [&applied](UaSession&, ServiceSettings&) -> QzenWorker::Apply {
            return [&applied] { applied = true; };
        });
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!worker->wait());
        // Not before the call time-out; and while the read still waits for the paused server.
        QVERIFY2(timer.elapsed() >= 900, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(worker->pending() > 0);
        QVERIFY(!*answered);
        QVERIFY(!worker->close());
        worker.reset();
        server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(*answered, 60000);
        QCoreApplication::sendPostedEvents();
        QVERIFY(!applied);
        m_app->removeServer(7);
        kestrova::test::ServiceCallsOnGuiThreadAllowed allowed;
        ServiceSettings settings;
        session->disconnect(settings, OpcUa_True);
    }

    // The browse loop over a folder of 25 objects, four references a page (seven pages).
    void browseAllFollowsContinuationPoints_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("stopAfterPages");
        QTest::addColumn<int>("references");
        QTest::addColumn<int>("browseNextCalls");
        QTest::addColumn<bool>("truncated");
        // BrowseNext requests the server saw: the fetches plus one release where a point stayed open.
        QTest::addColumn<int>("browseNextRequests");
        QTest::newRow("all pages") << "Large" << 1000 << 0 << 25 << 6 << false << 6;
        QTest::newRow("no cap") << "Large" << -1 << 0 << 25 << 6 << false << 6;
        QTest::newRow("cap reached, point released") << "Large" << 2 << 0 << 12 << 2 << true << 3;
        // 0 allows one BrowseNext, as 1 does.
        QTest::newRow("cap 0") << "Large" << 0 << 0 << 8 << 1 << true << 2;
        QTest::newRow("cap 1") << "Large" << 1 << 0 << 8 << 1 << true << 2;
        QTest::newRow("cap 6, the last page") << "Large" << 6 << 0 << 25 << 6 << false << 6;
        QTest::newRow("stopped by the caller, point released") << "Large" << 1000 << 2 << 8 << 1 << false << 2;
        QTest::newRow("empty first page with a point") << "Inspect.Paged" << 1000 << 0 << 4 << 2 << false << 2;
    }
    void browseAllFollowsContinuationPoints()
    {
        QFETCH(QString, node);
        QFETCH(int, cap);
        QFETCH(int, stopAfterPages);
        QFETCH(int, references);
        QFETCH(int, browseNextCalls);
        QFETCH(bool, truncated);
        QFETCH(int, browseNextRequests);
        kestrova::test::TestServerLease server(kBrowseServerOptions);
        QVERIFY2(server, server.error().c_str());
        kestrova::test::ServiceCallsOnGuiThreadAllowed allowed;
        UaSession session;
        QVERIFY(kestrova::test::connectPlainSession(session, server->endpointUrl(), "worker-test").isGood());

        ServiceSettings settings;
        BrowseParameters parameters;
        parameters.maxReferencesToReturn = node == QLatin1String("Large") ? 4 : 2;
        parameters.referenceTypeId = UaNodeId(OpcUaId_HierarchicalReferences, 0);
        int pages = 0;
        int seen = 0;
        const int requestsBefore = countBrowseNext(session);
        const QzenBrowseAllResult result = qzenBrowseAll(
            session, settings, UaNodeId(UaString(node.toUtf8().constData()), 1), parameters,
            [&](const UaReferenceDescriptions& page) {
                seen += int(page.length());
                return ++pages != stopAfterPages;
            },
            cap);
        QCOMPARE(result.status, OpcUa_Good);
        QCOMPARE(seen, references);
        QCOMPARE(result.browseNextCalls, browseNextCalls);
        QCOMPARE(result.truncated, truncated);
        QCOMPARE(countBrowseNext(session) - requestsBefore, browseNextRequests);
        session.disconnect(settings, OpcUa_True);
    }

    // An unknown node fails with the server's status and no BrowseNext.
    void browseAllReportsFailure()
    {
        kestrova::test::TestServerLease server(kBrowseServerOptions);
        QVERIFY2(server, server.error().c_str());
        kestrova::test::ServiceCallsOnGuiThreadAllowed allowed;
        UaSession session;
        QVERIFY(kestrova::test::connectPlainSession(session, server->endpointUrl(), "worker-test").isGood());
        ServiceSettings settings;
        BrowseParameters parameters;
        int pages = 0;
        const QzenBrowseAllResult result = qzenBrowseAll(
            session, settings, UaNodeId(UaString("NoSuchNode"), 1), parameters,
            [&](const UaReferenceDescriptions&) { return ++pages > 0; }, 1000);
        QCOMPARE(result.status, OpcUa_BadNodeIdUnknown);
        QCOMPARE(pages, 0);
        QCOMPARE(result.browseNextCalls, 0);
        session.disconnect(settings, OpcUa_True);
    }

#ifdef KESTROVA_TSAN_BUILD
    // ThreadSanitizer still sees a race in work (the hand-offs made visible to it do not hide one):
    // in a child process, a counter that a work item and its apply share (ordered by the hand-back)
    // and then one that a work item and the GUI thread both write unlocked; exactly the second is
    // reported.
    void threadSanitizerSeesUnorderedWork()
    {
        if (qEnvironmentVariableIsSet("KESTROVA_WORKER_RACE")) {
            QzenWorker worker(m_app.get());
            int counter = 0;
            bool applied = false;
            worker.post(this, 1, [&](UaSession&, ServiceSettings&) -> QzenWorker::Apply {
                ++counter;
                return [&] {
                    ++counter;
                    applied = true;
                };
            });
            QTRY_VERIFY(applied);
            Latch ran;
            worker.post(this, 1, [&](UaSession&, ServiceSettings&) {
                ++counter;
                ran.open();
                return QzenWorker::Apply();
            });
            ++counter;
            QVERIFY(ran.wait());
            return;
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KESTROVA_WORKER_RACE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("TSAN_OPTIONS"),
            environment.value(QStringLiteral("TSAN_OPTIONS")) + QStringLiteral(":halt_on_error=0:exitcode=66"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("threadSanitizerSeesUnorderedWork")});
        QVERIFY(child.waitForFinished(120000));
        const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
        QCOMPARE(child.exitCode(), 66);
        QCOMPARE(errors.count(QStringLiteral("WARNING: ThreadSanitizer: data race")), 1);
        QVERIFY2(errors.contains(QStringLiteral("threadSanitizerSeesUnorderedWork")), qPrintable(errors));
    }
#endif
};

KESTROVA_GUI_TEST_MAIN(WorkerTest)
#include "worker_test.moc"
