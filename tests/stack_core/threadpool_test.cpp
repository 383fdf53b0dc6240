// The callback thread pool's shutdown in OpcUa_ProxyStub_Clear: idle threads are joined, a
// thread inside a job is left to finish, and the next Initialize brings a working pool back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "channel/opcua_threadpool_int.h"
#include "core_test_util.h"

namespace {

// Counts pool threads that have ended: a thread-local object is destroyed as its thread exits.
std::atomic<int> g_threadsEnded{0};

struct ThreadEndMark
{
    bool armed = false;
    ~ThreadEndMark()
    {
        if (armed)
        {
            g_threadsEnded++;
        }
    }
};
thread_local ThreadEndMark t_mark;

// A gate the jobs wait at until the test opens it.
struct Gate
{
    std::mutex mutex;
    std::condition_variable cond;
    int arrived = 0;
    int finished = 0;
    bool open = false;

    bool waitArrived(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= n; });
    }
    bool waitFinished(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(10), [&] { return finished >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cond.notify_all();
    }
};

void gatedJob(OpcUa_Void* argument)
{
    Gate* gate = static_cast<Gate*>(argument);
    t_mark.armed = true;
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->arrived++;
    gate->cond.notify_all();
    gate->cond.wait(lock, [&] { return gate->open; });
    gate->finished++;
    gate->cond.notify_all();
}

// Waits until every thread of the pool waits for a job.
bool waitAllIdle()
{
    for (int i = 0; i < 1000; i++)
    {
        if (OpcUa_StackPool_IdleCount() == OpcUa_StackPool_ThreadCount())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool waitThreadsEnded(int n)
{
    for (int i = 0; i < 1000 && g_threadsEnded.load() < n; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return g_threadsEnded.load() >= n;
}

void initializeStack()
{
    OpcUa_ProxyStubConfiguration config;
    OpcUa_ProxyStub_InitConfiguration(&config);
    ASSERT_EQ(OpcUa_Good, OpcUa_ProxyStub_Initialize(&config));
}

struct StackSession
{
    StackSession() { EXPECT_EQ(OpcUa_Good, OpcUa_P_Initialize()); }
    ~StackSession()
    {
        OpcUa_ProxyStub_Clear();
        OpcUa_P_Clean();
    }
};

} // namespace

TEST(StackThreadPool, ClearWithoutAPoolIsHarmless)
{
    StackSession session;
    EXPECT_EQ(0u, OpcUa_StackPool_ThreadCount());
    OpcUa_ProxyStub_Clear(); // never initialised, no pool
    initializeStack();
    OpcUa_ProxyStub_Clear(); // initialised, still no pool
    OpcUa_StackPool_Shutdown();
    EXPECT_EQ(0u, OpcUa_StackPool_ThreadCount());
}

TEST(StackThreadPool, InitializeClearCyclesJoinTheThreads)
{
    StackSession session;
    const int threads = 4;
    int ended = g_threadsEnded.load();
    for (int cycle = 0; cycle < 3; cycle++)
    {
        SCOPED_TRACE(cycle);
        initializeStack();
        // jobs that all wait at once need a thread each
        Gate gate;
        for (int i = 0; i < threads; i++)
        {
            ASSERT_EQ(OpcUa_Good, OpcUa_StackPool_Add(gatedJob, &gate));
        }
        ASSERT_TRUE(gate.waitArrived(threads));
        EXPECT_EQ(static_cast<OpcUa_UInt32>(threads), OpcUa_StackPool_ThreadCount());
        gate.release();
        ASSERT_TRUE(gate.waitFinished(threads));
        ASSERT_TRUE(waitAllIdle());

        OpcUa_ProxyStub_Clear();
        EXPECT_EQ(0u, OpcUa_StackPool_ThreadCount());
        ended += threads;
        EXPECT_EQ(ended, g_threadsEnded.load()) << "Clear joins the idle threads";
    }
    // the same when the jobs are done but their threads may not be waiting yet
    initializeStack();
    Gate gate;
    gate.release();
    ASSERT_EQ(OpcUa_Good, OpcUa_StackPool_Add(gatedJob, &gate));
    ASSERT_TRUE(gate.waitFinished(1));
    OpcUa_ProxyStub_Clear();
    EXPECT_TRUE(waitThreadsEnded(ended + 1));
}

TEST(StackThreadPool, ClearLeavesABusyThreadToFinishItsJob)
{
    StackSession session;
    initializeStack();
    int ended = g_threadsEnded.load();
    Gate busy;
    ASSERT_EQ(OpcUa_Good, OpcUa_StackPool_Add(gatedJob, &busy));
    ASSERT_TRUE(busy.waitArrived(1));

    OpcUa_ProxyStub_Clear(); // returns although a job still runs
    EXPECT_EQ(0u, OpcUa_StackPool_ThreadCount());
    EXPECT_EQ(0, busy.finished);

    // a new pool works while the old thread is still busy
    initializeStack();
    Gate next;
    next.release();
    ASSERT_EQ(OpcUa_Good, OpcUa_StackPool_Add(gatedJob, &next));
    EXPECT_TRUE(next.waitFinished(1));

    busy.release();
    EXPECT_TRUE(busy.waitFinished(1));
    EXPECT_TRUE(waitThreadsEnded(ended + 1)) << "the detached thread leaves after its job";
    OpcUa_ProxyStub_Clear();
    EXPECT_TRUE(waitThreadsEnded(ended + 2));
}

namespace {

struct InnerShutdown
{
    std::atomic<bool> done{false};
};

void shutdownFromJob(OpcUa_Void* argument)
{
    t_mark.armed = true;
    OpcUa_StackPool_Shutdown(); // must not wait for its own thread
    static_cast<InnerShutdown*>(argument)->done = true;
}

} // namespace

TEST(StackThreadPool, ShutdownFromInsideAJobDoesNotWaitForItself)
{
    StackSession session;
    initializeStack();
    int ended = g_threadsEnded.load();
    InnerShutdown job;
    ASSERT_EQ(OpcUa_Good, OpcUa_StackPool_Add(shutdownFromJob, &job));
    EXPECT_TRUE(waitThreadsEnded(ended + 1));
    EXPECT_TRUE(job.done);
    EXPECT_EQ(0u, OpcUa_StackPool_ThreadCount());
}
