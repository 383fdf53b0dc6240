// Mutex, semaphore, thread and thread pool.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <opcua_memory.h>
#include <opcua_platform.h>
#include <opcua_statuscodes.h>
#include <uabase/uamutex.h>
#include <uabase/uathread.h>
#include <uabase/uathreadpool.h>
#include <uabase/uatrace.h>
#include "latch.h"

namespace
{
// ---- mutex, guard, semaphore ----------------------------------------------------------------

// Another thread that tries to take the mutex; joined on destruction.
class LockProbe
{
public:
    explicit LockProbe(UaMutex& mutex)
        : m_thread([this, &mutex] {
              UaMutexGuard guard(&mutex);
              locked.countDown();
          })
    {
    }
    ~LockProbe() { m_thread.join(); }
    Latch locked;

private:
    std::thread m_thread;
};

TEST(UaMutexGuardTest, HoldsTheLockForItsScopeAndReleasesEarly)
{
    UaMutex mutex;
    {
        UaMutexGuard guard(&mutex);
        {
            LockProbe probe(mutex);
            EXPECT_FALSE(probe.locked.waitMs(100));
            guard.unlock();
            EXPECT_TRUE(probe.locked.wait());
        }
        guard.unlock(); // a second unlock does nothing
        guard.lock(&mutex);
        {
            LockProbe probe(mutex);
            EXPECT_FALSE(probe.locked.waitMs(100));
            guard.unlock();
            EXPECT_TRUE(probe.locked.wait());
        }
        guard.lock(&mutex);
    }
    LockProbe probe(mutex); // the guard's end released it
    EXPECT_TRUE(probe.locked.wait());
}

// Taking another mutex while the guard still holds one releases the first: a guard never owns
// two locks, and its end releases only the one it holds.
TEST(UaMutexGuardTest, LockWhileHoldingReleasesTheFirst)
{
    UaMutex first;
    UaMutex second;
    {
        UaMutexGuard guard(&first);
        guard.lock(&second);
        {
            LockProbe probe(first);
            EXPECT_TRUE(probe.locked.wait());
        }
        guard.lock(&second); // the same one again: still one lock
    }
    LockProbe probe(second);
    EXPECT_TRUE(probe.locked.wait());
}

TEST(UaMutexGuardTest, NullMutexIsANoOp)
{
    UaMutexGuard guard(nullptr);
    guard.unlock();
    guard.lock(nullptr);
}

TEST(UaCountingSemaphoreTest, LimitsAreCorrected)
{
    // (5, 0): maximum 1, initial 1 -> full.
    UaCountingSemaphore full(5, 0);
    EXPECT_EQ(OpcUa_BadTooManyPosts, full.post(1));
    EXPECT_EQ(OpcUa_Good, full.wait());
    EXPECT_EQ(OpcUa_Good, full.post(1));

    // (0, 1): empty, maximum 1.
    UaCountingSemaphore empty(0, 1);
    EXPECT_EQ(OpcUa_Good, empty.post(1));
    EXPECT_EQ(OpcUa_BadTooManyPosts, empty.post(1));
    EXPECT_EQ(OpcUa_Good, empty.wait());
}

TEST(UaCountingSemaphoreTest, WaitBlocksUntilPosted)
{
    UaCountingSemaphore semaphore(0, 1);
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        semaphore.wait();
        passed = true;
    });
    EXPECT_FALSE(passed.load());
    EXPECT_EQ(OpcUa_Good, semaphore.post(1));
    waiter.join();
    EXPECT_TRUE(passed.load());
}

// ---- thread ---------------------------------------------------------------------------------

class GatedThread : public UaThread
{
public:
    ~GatedThread() override { joinWithTimeout(0xFFFFFFFFu); }
    std::atomic<int> runs{0};
    std::atomic<unsigned int> lastThreadId{0};
    std::unique_ptr<Latch> started{new Latch};
    std::unique_ptr<Latch> release{new Latch};
    void rearm()
    {
        started.reset(new Latch);
        release.reset(new Latch);
    }

protected:
    void run() override
    {
        ++runs;
        lastThreadId = OpcUa_Thread_GetCurrentThreadId();
        started->countDown();
        release->wait();
    }
};

TEST(UaThreadTest, StartJoinAndRestart)
{
    GatedThread thread;
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(thread.joinWithTimeout(0)); // never started: not running

    EXPECT_EQ(OpcUa_Good, thread.start());
    EXPECT_TRUE(thread.isRunning()); // running when start returns
    ASSERT_TRUE(thread.started->wait());
    thread.start(); // already running: no effect
    RecordingHook hook;
    UaTraceLog::setTraceHook(&hook);
    EXPECT_TRUE(thread.joinWithTimeout(0));
    UaTraceLog::setTraceHook(nullptr);
    // The wait that timed out is reported.
    char expected[80];
    snprintf(expected, sizeof(expected), "Error: OpcUa_Thread_WaitForShutdown returned error [ret=0x%lx]",
             static_cast<unsigned long>(OpcUa_BadTimeout));
    EXPECT_EQ(1, hook.count(1, expected));
    EXPECT_EQ(1, thread.runs.load());

    thread.release->countDown();
    EXPECT_FALSE(thread.joinWithTimeout(0xFFFFFFFFu));
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(thread.joinWithTimeout(0));

    // Started again after it ended: run() runs once more on a fresh thread.
    thread.rearm();
    EXPECT_EQ(OpcUa_Good, thread.start());
    ASSERT_TRUE(thread.started->wait());
    EXPECT_EQ(2, thread.runs.load());
    thread.release->countDown();
    EXPECT_FALSE(thread.joinWithTimeout(0xFFFFFFFFu));
}

// The edge cases of the mutex, semaphore and thread wrappers in one table.
TEST(ThreadPrimitiveEdges, Rows)
{
    struct Row
    {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Row> rows = {
        {"semaphore (5, 0): maximum 1, initial 1",
         [] {
             UaCountingSemaphore semaphore(5, 0);
             EXPECT_EQ(OpcUa_BadTooManyPosts, semaphore.post(1));
             EXPECT_EQ(OpcUa_Good, semaphore.wait());
             EXPECT_EQ(OpcUa_Good, semaphore.post(1));
             EXPECT_EQ(OpcUa_BadTooManyPosts, semaphore.post(1));
         }},
        {"semaphore (0, 1): empty, maximum 1",
         [] {
             UaCountingSemaphore semaphore(0, 1);
             EXPECT_EQ(OpcUa_Good, semaphore.post(1));
             EXPECT_EQ(OpcUa_BadTooManyPosts, semaphore.post(1));
             EXPECT_EQ(OpcUa_Good, semaphore.wait());
         }},
        {"start while running does nothing; start after run returned runs again",
         [] {
             GatedThread thread;
             ASSERT_EQ(OpcUa_Good, thread.start());
             ASSERT_TRUE(thread.started->wait());
             thread.start();
             EXPECT_EQ(1, thread.runs.load());
             thread.release->countDown();
             EXPECT_FALSE(thread.joinWithTimeout(0xFFFFFFFFu));
             thread.rearm();
             ASSERT_EQ(OpcUa_Good, thread.start());
             ASSERT_TRUE(thread.started->wait());
             EXPECT_EQ(2, thread.runs.load());
             thread.release->countDown();
         }},
        {"joinWithTimeout(0): true while running, false once ended",
         [] {
             GatedThread thread;
             ASSERT_EQ(OpcUa_Good, thread.start());
             ASSERT_TRUE(thread.started->wait());
             EXPECT_TRUE(thread.joinWithTimeout(0));
             thread.release->countDown();
             EXPECT_FALSE(thread.joinWithTimeout(0xFFFFFFFFu));
             EXPECT_FALSE(thread.joinWithTimeout(0));
         }},
        {"a guard on a null mutex locks and unlocks nothing",
         [] {
             UaMutexGuard guard(nullptr);
             guard.unlock();
             guard.lock(nullptr);
         }},
        {"unlock twice: the second does nothing, the mutex is free and can be taken again",
         [] {
             UaMutex mutex;
             UaMutexGuard guard(&mutex);
             guard.unlock();
             guard.unlock();
             {
                 LockProbe probe(mutex);
                 EXPECT_TRUE(probe.locked.wait());
             }
             guard.lock(&mutex);
             guard.unlock();
             LockProbe probe(mutex);
             EXPECT_TRUE(probe.locked.wait());
         }},
    };
    RecordingHook hook;
    UaTraceLog::setTraceHook(&hook); // the timed-out join traces an error
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.run();
    }
    UaTraceLog::setTraceHook(nullptr);
}

// ---- thread pool ----------------------------------------------------------------------------

struct JobCounters
{
    std::atomic<int> executed{0};
    std::atomic<int> deleted{0};
};

class CountingJob : public UaThreadPoolJob
{
public:
    CountingJob(JobCounters& counters, Latch* pDone = nullptr) : m_counters(counters), m_pDone(pDone) {}
    ~CountingJob() override { ++m_counters.deleted; }
    void execute() override
    {
        ++m_counters.executed;
        if (m_pDone)
            m_pDone->countDown();
    }

private:
    JobCounters& m_counters;
    Latch* m_pDone;
};

// Runs until released; tells when it has started.
class BlockingJob : public CountingJob
{
public:
    BlockingJob(JobCounters& counters, Latch& started, Latch& release)
        : CountingJob(counters), m_started(started), m_release(release)
    {
    }
    void execute() override
    {
        m_started.countDown();
        m_release.wait();
        CountingJob::execute();
    }

private:
    Latch& m_started;
    Latch& m_release;
};

class ThreadPoolTest : public ::testing::Test
{
protected:
    void SetUp() override { UaTraceLog::setTraceHook(&hook); }
    void TearDown() override { UaTraceLog::setTraceHook(nullptr); }
    RecordingHook hook;
    JobCounters counters;
};

const char* const AbortLine =
    "ThreadPool::addJob() - cannot find available thread for processing - aborting with error BadResourceUnavailable";
const char* const WaitLine = "ThreadPool::addJob() - cannot find available thread for processing";

TEST_F(ThreadPoolTest, RunsManyJobsFromSeveralProducers)
{
    const int producers = 4;
    const int jobsEach = 50;
    Latch done(producers * jobsEach);
    {
        UaThreadPool pool(2, 4);
        EXPECT_EQ(2u, pool.startedThreads());
        std::vector<std::thread> threads;
        std::atomic<int> refused{0};
        for (int p = 0; p < producers; ++p)
        {
            threads.emplace_back([&, p] {
                for (int i = 0; i < jobsEach; ++i)
                {
                    // Half may be queued, half wait for a free thread.
                    bool queue = ((i + p) % 2) == 0;
                    if (pool.addJob(new CountingJob(counters, &done), true, queue) != OpcUa_Good)
                        ++refused;
                }
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(0, refused.load());
        ASSERT_TRUE(done.wait());
        EXPECT_LE(pool.startedThreads(), 4u);
    }
    EXPECT_EQ(producers * jobsEach, counters.executed.load());
    EXPECT_EQ(producers * jobsEach, counters.deleted.load());
}

TEST_F(ThreadPoolTest, RefusesWithoutWaitAndQueuesUpToFourTimesMax)
{
    Latch started(4), release;
    {
        UaThreadPool pool(2, 4);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(OpcUa_Good, pool.addJob(new BlockingJob(counters, started, release), false, false));
        ASSERT_TRUE(started.wait());
        EXPECT_EQ(4u, pool.startedThreads());

        // Every thread busy, no queueing, no waiting: refused, and the job stays the caller's.
        CountingJob* pRefused = new CountingJob(counters);
        EXPECT_EQ(OpcUa_BadResourceUnavailable, pool.addJob(pRefused, false, false));
        EXPECT_EQ(1, hook.count(1, AbortLine));
        EXPECT_EQ(0, counters.deleted.load());
        delete pRefused;

        Latch drained(16);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(OpcUa_Good, pool.addJob(new CountingJob(counters, &drained), false, true)) << i;
        EXPECT_EQ(16u, pool.queuedJobs());
        pRefused = new CountingJob(counters);
        EXPECT_EQ(OpcUa_BadResourceUnavailable, pool.addJob(pRefused, false, true));
        delete pRefused;
        EXPECT_EQ(2, hook.count(1, AbortLine));

        EXPECT_EQ(OpcUa_BadInvalidArgument, pool.addJob(nullptr, false, true));

        // Released, the busy threads drain the queue.
        release.countDown();
        ASSERT_TRUE(drained.wait());
    }
    EXPECT_EQ(4 + 16, counters.executed.load());
    EXPECT_EQ(2 + 4 + 16, counters.deleted.load());
}

// Makes the stack's allocator (and so every thread creation) fail while alive.
class ThreadCreationFails
{
public:
    ThreadCreationFails() { OpcUa_Memory_SetFailureCountdown(0); }
    ~ThreadCreationFails() { OpcUa_Memory_SetFailureCountdown(-1); }
};

// A worker whose start failed never receives a job: the pool goes on with the workers that run,
// and tries the slot again when it next needs a thread.
TEST_F(ThreadPoolTest, FailedThreadStartIsNeverUsed)
{
    Latch startedA, releaseA;
    {
        UaThreadPool pool(0, 2);
        ASSERT_EQ(OpcUa_Good, pool.addJob(new BlockingJob(counters, startedA, releaseA), false, false));
        ASSERT_TRUE(startedA.wait());
        Latch queuedDone;
        {
            ThreadCreationFails failing;
            CountingJob* pRefused = new CountingJob(counters);
            EXPECT_EQ(OpcUa_BadResourceUnavailable, pool.addJob(pRefused, false, false));
            delete pRefused;
            EXPECT_EQ(OpcUa_Good, pool.addJob(new CountingJob(counters, &queuedDone), false, true));
        }
        EXPECT_EQ(1u, pool.startedThreads());
        EXPECT_EQ(1u, pool.queuedJobs());
        EXPECT_EQ(2, hook.count(1, "ThreadPool::addJob() - cannot start a new thread [ret=0x80030000]"));

        // The running worker drains the queue.
        releaseA.countDown();
        ASSERT_TRUE(queuedDone.wait());

        // Creation works again: the failed slot is started for the next job that needs it.
        Latch startedB, releaseB, doneC;
        ASSERT_EQ(OpcUa_Good, pool.addJob(new BlockingJob(counters, startedB, releaseB), false, false));
        ASSERT_TRUE(startedB.wait());
        // The first worker may not have turned idle yet after the queued job (B then started the
        // second): C waits for it rather than being refused.
        ASSERT_EQ(OpcUa_Good, pool.addJob(new CountingJob(counters, &doneC), true, false));
        EXPECT_EQ(2u, pool.startedThreads());
        ASSERT_TRUE(doneC.wait());
        releaseB.countDown();
    }
    // With no worker at all a job can neither run nor wait for one.
    {
        UaThreadPool pool(0, 1);
        ThreadCreationFails failing;
        CountingJob* pRefused = new CountingJob(counters);
        EXPECT_EQ(OpcUa_BadResourceUnavailable, pool.addJob(pRefused, true, true));
        EXPECT_EQ(0u, pool.queuedJobs());
        delete pRefused;
    }
    EXPECT_EQ(4, counters.executed.load());
    EXPECT_EQ(6, counters.deleted.load());
}

TEST_F(ThreadPoolTest, StopDeletesQueuedJobsUnexecutedAndReleasesWaitingCaller)
{
    Latch started, release;
    UaThreadPool* pPool = new UaThreadPool(1, 1);
    ASSERT_EQ(OpcUa_Good, pPool->addJob(new BlockingJob(counters, started, release), false, false));
    ASSERT_TRUE(started.wait());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(OpcUa_Good, pPool->addJob(new CountingJob(counters), false, true));

    // A caller that may neither queue nor go without a thread waits...
    OpcUa_StatusCode waitingResult = OpcUa_Good;
    CountingJob* pWaiting = new CountingJob(counters);
    std::thread waiter([&] {
        // queue=false: the free queue slots do not help it.
        waitingResult = pPool->addJob(pWaiting, true, false);
    });
    ASSERT_TRUE(hook.waitFor(3, WaitLine));
    // ...and reports that only once, however long it waits.
    UaThread::sleepMilliseconds(50);

    std::thread destroyer([&] { delete pPool; });
    waiter.join(); // the stopping pool turns it away
    EXPECT_EQ(OpcUa_BadInvalidState, waitingResult);
    EXPECT_EQ(1, hook.count(3, WaitLine));
    delete pWaiting;

    release.countDown(); // the running job finishes; the queued ones never run
    destroyer.join();
    EXPECT_EQ(1, counters.executed.load());
    EXPECT_EQ(1 + 3 + 1, counters.deleted.load());
}

TEST_F(ThreadPoolTest, ThreadCountsFollowMinimumAndMaximum)
{
    {
        UaThreadPool pool(0, 0);
        EXPECT_EQ(1u, pool.maxThreads());
        EXPECT_EQ(0u, pool.startedThreads());
        Latch done;
        ASSERT_EQ(OpcUa_Good, pool.addJob(new CountingJob(counters, &done), false, false));
        EXPECT_EQ(1u, pool.startedThreads());
        ASSERT_TRUE(done.wait());
    }
    {
        UaThreadPool pool(8, 4);
        EXPECT_EQ(4u, pool.maxThreads());
        EXPECT_EQ(4u, pool.startedThreads());
    }
    EXPECT_EQ(1, counters.executed.load());
}

// Adds a follow-up job from inside the pool.
class ChainJob : public UaThreadPoolJob
{
public:
    ChainJob(UaThreadPool& pool, JobCounters& counters, Latch& done, int remaining)
        : m_pool(pool), m_counters(counters), m_done(done), m_remaining(remaining)
    {
    }
    void execute() override
    {
        if (m_remaining == 0)
        {
            m_done.countDown();
            return;
        }
        ChainJob* pNext = new ChainJob(m_pool, m_counters, m_done, m_remaining - 1);
        if (m_pool.addJob(pNext, true, true) != OpcUa_Good)
            delete pNext;
    }

private:
    UaThreadPool& m_pool;
    JobCounters& m_counters;
    Latch& m_done;
    int m_remaining;
};

TEST_F(ThreadPoolTest, JobsMayAddJobs)
{
    Latch done;
    UaThreadPool pool(1, 1);
    ASSERT_EQ(OpcUa_Good, pool.addJob(new ChainJob(pool, counters, done, 20), true, true));
    EXPECT_TRUE(done.wait());
}

// A job queued while the only worker has just finished its job must still run: the caller
// spins on the job's completion and adds the next job in the instant the worker turns idle. A
// stranded job never runs: the bound only ends the wait, it is no measure.
TEST_F(ThreadPoolTest, JobQueuedBehindJustIdleWorkerRuns)
{
    UaThreadPool pool(1, 1);
    const int rounds = 20000;
    for (int i = 0; i < rounds; ++i)
    {
        ASSERT_EQ(OpcUa_Good, pool.addJob(new CountingJob(counters), true, true));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (counters.executed.load() != i + 1)
        {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "job " << i << " was stranded in the queue";
            std::this_thread::yield(); // lets the worker run on a busy machine
        }
    }
    Latch last;
    ASSERT_EQ(OpcUa_Good, pool.addJob(new CountingJob(counters, &last), true, true));
    ASSERT_TRUE(last.wait());
    EXPECT_EQ(rounds + 1, counters.executed.load());
}

TEST_F(ThreadPoolTest, QueuedJobsRunInOrder)
{
    Latch started, release;
    std::vector<int> order;
    std::mutex orderMutex;
    class OrderJob : public UaThreadPoolJob
    {
    public:
        OrderJob(std::vector<int>& order, std::mutex& m, int n, Latch* pDone) : m_order(order), m_m(m), m_n(n), m_pDone(pDone) {}
        void execute() override
        {
            {
                std::lock_guard<std::mutex> lock(m_m);
                m_order.push_back(m_n);
            }
            if (m_pDone)
                m_pDone->countDown();
        }

    private:
        std::vector<int>& m_order;
        std::mutex& m_m;
        int m_n;
        Latch* m_pDone;
    };
    Latch done;
    UaThreadPool pool(1, 1);
    ASSERT_EQ(OpcUa_Good, pool.addJob(new BlockingJob(counters, started, release), false, false));
    ASSERT_TRUE(started.wait());
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(OpcUa_Good, pool.addJob(new OrderJob(order, orderMutex, i, i == 3 ? &done : nullptr), false, true));
    release.countDown();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), order);
}
} // namespace
