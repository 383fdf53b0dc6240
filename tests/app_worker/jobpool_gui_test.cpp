// The plug-ins' job pool on the GUI thread: stop and drain bounded by the call time-out (the job
// they give up on ends on its own), the session a job took when it was queued outliving its server,
// and the project's server look-ups from job threads while the GUI thread adds and removes servers.
// Run under ThreadSanitizer by scripts/test.sh.
#include "guitest.h"
#include "silentserver.h"
#include "testappinterface.h"

#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"

#include <app/qzenattributeids.h>
#include <app/qzenjobpool.h>
#include <app/qzenworker.h>

#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <opcua_identifiers.h>

#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>

using namespace UaClientSdk;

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
    bool isOpen()
    {
        QMutexLocker lock(&m_mutex);
        return m_open;
    }

private:
    QMutex m_mutex;
    QWaitCondition m_cond;
    bool m_open = false;
};

class PoolApp : public kestrova::test::TestAppInterface
{
public:
    UaSession* session(unsigned int projectServerId) const override { return m_sessions.value(projectServerId); }
    QMap<unsigned int, UaSession*> m_sessions;
};

// What happened to the jobs, shared with them (a job may outlive the test's scope).
struct Journal {
    QMutex mutex;
    QStringList ran;
    QStringList deleted;
    void add(QStringList& list, const QString& name)
    {
        QMutexLocker lock(&mutex);
        list << name;
    }
    QStringList ranNow()
    {
        QMutexLocker lock(&mutex);
        return ran;
    }
    QStringList deletedNow()
    {
        QMutexLocker lock(&mutex);
        return deleted;
    }
};

class Job : public QzenJob
{
public:
    Job(std::shared_ptr<Journal> journal, const QString& name, std::function<void(Job&)> work = {})
        : QzenJob(true), m_journal(std::move(journal)), m_name(name), m_work(std::move(work))
    {
    }
    ~Job() override { m_journal->add(m_journal->deleted, m_name); }
    void execute() override
    {
        m_journal->add(m_journal->ran, m_name);
        if (m_work)
            m_work(*this);
    }

private:
    std::shared_ptr<Journal> m_journal;
    QString m_name;
    std::function<void(Job&)> m_work;
};

} // namespace

class JobPoolGuiTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PoolApp> m_app;

private slots:
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }

    void init()
    {
        m_app = std::make_unique<PoolApp>();
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
    }

    void cleanup() { m_app.reset(); }

    // A job that does not end: deleting its pool gives up after the call time-out instead of
    // waiting for it; the job ends later on its own, is deleted, and its thread cleans up.
    void stopIsBoundedAndTheJobEndsOnItsOwn()
    {
        auto journal = std::make_shared<Journal>();
        auto release = std::make_shared<Latch>();
        auto started = std::make_shared<Latch>();
        auto stopped = std::make_shared<Latch>();
        // Opens the gate once the pool gave up, or after a long bound (so that a pool that waits
        // for ever fails the test instead of hanging it).
        std::unique_ptr<QThread> opener(QThread::create([release, stopped] {
            stopped->wait(60000);
            release->open();
        }));
        opener->start();
        auto* pool = new QzenJobPool(1, 4, m_app.get());
        pool->addJob(new Job(journal, QStringLiteral("running"), [started, release](Job&) {
            started->open();
            release->wait(120000);
        }));
        QVERIFY(started->wait());
        pool->addJob(new Job(journal, QStringLiteral("waiting")));
        delete pool;
        const bool releasedMeanwhile = release->isOpen();
        // Read before the gate opens: once it is open the running job may end and go at once.
        const QStringList deletedByStop = journal->deletedNow();
        stopped->open();
        QVERIFY2(!releasedMeanwhile, "the pool waited for the job instead of giving up after the call time-out");
        QCOMPARE(deletedByStop, QStringList({"waiting"}));
        QTRY_COMPARE_WITH_TIMEOUT(journal->deletedNow(), QStringList({"waiting", "running"}), 30000);
        QCOMPARE(journal->ranNow(), QStringList({"running"}));
        opener->wait();
        // The thread's own clean-up arrives as a posted call.
        QCoreApplication::sendPostedEvents();
    }

    // The exit frees the application only after the work given up on ended: a job its pool gave up
    // on counts as that work until it ends (it may still read the application).
    void exitWaitsForAJobItsPoolGaveUpOn()
    {
        QVERIFY(QzenWorker::waitForGivenUp(60000)); // nothing of an earlier test is left
        auto journal = std::make_shared<Journal>();
        auto release = std::make_shared<Latch>();
        auto started = std::make_shared<Latch>();
        auto* pool = new QzenJobPool(2, 4, m_app.get());
        pool->addJob(new Job(journal, QStringLiteral("running"), [started, release](Job&) {
            started->open();
            release->wait(120000);
        }));
        QVERIFY(started->wait());
        delete pool; // gives up after the call time-out
        const bool counted = !QzenWorker::waitForGivenUp(0);
        release->open();
        QVERIFY2(counted, "the exit would free the application under the running job");
        QVERIFY(QzenWorker::waitForGivenUp(60000));
        QCOMPARE(journal->deletedNow(), QStringList({"running"}));
        // The thread's own clean-up arrives as a posted call.
        QCoreApplication::sendPostedEvents();
    }

    // drain(server): the server's waiting jobs go unrun, other servers' jobs stay; its running job
    // is waited for, bounded; a job of another server running does not hold it up.
    void drainDropsAndWaitsForOneServerOnly()
    {
        auto journal = std::make_shared<Journal>();
        auto release = std::make_shared<Latch>();
        auto started = std::make_shared<Latch>();
        QzenJobPool pool(1, 10, m_app.get());
        auto job = [&](const char* name, unsigned int server, bool blocks) {
            auto* made = new Job(journal, QLatin1String(name), [started, release, blocks](Job&) {
                if (!blocks)
                    return;
                started->open();
                release->wait();
            });
            made->useSession(m_app.get(), server);
            return made;
        };
        pool.addJob(job("s1-running", 1, true));
        QVERIFY(started->wait());
        pool.addJob(job("s2-waiting", 2, false));
        pool.addJob(job("s1-waiting", 1, false));
        pool.addJob(job("s3-waiting", 3, false));
        QVERIFY(pool.drain(2)); // nothing of server 2 runs
        QVERIFY(!pool.drain(1)); // its running job outlasts the call time-out
        QCOMPARE(journal->deletedNow(), QStringList({"s2-waiting", "s1-waiting"}));
        release->open();
        QTRY_COMPARE_WITH_TIMEOUT(journal->ranNow(), QStringList({"s1-running", "s3-waiting"}), 30000);
        QVERIFY(pool.drain(1));
        QVERIFY(pool.stop());
    }

    // A job takes its server's session when it is queued. The server is then removed and its node
    // deleted while the job hangs in a call the pool's drain gave up on: the session is kept for
    // the job, whose next call fails with a status instead of running on freed memory.
    void jobKeepsTheSessionOfARemovedServer()
    {
        SilentServer silent;
        QVERIFY(!silent.url().empty());
        QzenDiscoverySetting setting;
        setting.displayName = QStringLiteral("Silent");
        auto* server = new QzenProjectNodeServer(setting);
        m_app->m_sessions.insert(6, server->session());
        auto journal = std::make_shared<Journal>();
        auto started = std::make_shared<Latch>();
        auto goOn = std::make_shared<Latch>();
        auto status = std::make_shared<std::atomic<OpcUa_StatusCode>>(OpcUa_Good);
        const std::string url = silent.url();
        QzenJobPool pool(1, 1, m_app.get());
        auto* job = new Job(journal, QStringLiteral("read"), [=](Job& self) {
            SessionConnectInfo info;
            info.ApplicationUri = UaString("urn:kestrova:jobpool-test");
            info.ApplicationName = UaString("jobpool-test");
            info.ConnectTimeout = 3000;
            info.InternalServiceCallTimeout = 3000;
            SessionSecurityInfo security;
            started->open();
            self.session()->connect(UaString(url.c_str()), info, security, nullptr);
            goOn->wait();
            UaReadValueIds ids;
            ids.allocate(1);
            UaNodeId(OpcUaId_Server_ServerStatus_State, 0).copyOut(&ids[0].NodeId);
            ids[0].AttributeId = QzenAttribute::Value;
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            ServiceSettings settings;
            settings.CallTimeout = 1000;
            *status = self.session()->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics)
                          .statusCode();
        });
        QCOMPARE(job->useSession(m_app.get(), 6), server->session());
        pool.addJob(job);
        QVERIFY(started->wait());
        QVERIFY(!pool.drain(6));
        m_app->m_sessions.remove(6);
        delete server;
        goOn->open();
        QTRY_COMPARE_WITH_TIMEOUT(journal->deletedNow(), QStringList({"read"}), 30000);
        QVERIFY(OpcUa_IsBad(status->load()));
    }

    // Job threads look servers and sessions up while the GUI thread adds and removes servers.
    void serverLookUpsWhileServersComeAndGo()
    {
        QzenProjectModel model;
        QzenDiscoverySetting setting;
        setting.displayName = QStringLiteral("First");
        QzenProjectNodeServer* first = model.addServer(setting);
        const unsigned int firstId = first->projectServerId();
        std::atomic<bool> done{false};
        std::atomic<int> found{0};
        std::unique_ptr<QThread> looker(QThread::create([&] {
            while (!done) {
                UaSession* session = nullptr;
                const std::shared_ptr<void> use = model.useSession(firstId, &session);
                found += model.findServer(firstId) && model.session(firstId) && session == model.session(firstId) ? 1 : 0;
                model.session(firstId + 1000);
            }
        }));
        looker->start();
        QList<QzenProjectNodeServer*> added;
        for (int i = 0; i < 40; ++i) {
            setting.displayName = QStringLiteral("Server %1").arg(i);
            added.append(model.addServer(setting));
            if (i % 3 == 2) {
                QzenProjectNodeServer* gone = added.takeFirst();
                model.removeServer(gone);
                delete gone;
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(found > 0, 30000);
        for (QzenProjectNodeServer* server : model.takeServers())
            delete server;
        done = true;
        looker->wait();
        QVERIFY(!model.findServer(firstId));
        QVERIFY(!model.session(firstId));
    }
};

KESTROVA_GUI_TEST_MAIN(JobPoolGuiTest)
#include "jobpool_gui_test.moc"
