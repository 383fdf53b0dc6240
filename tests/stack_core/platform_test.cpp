// Mutex, semaphore, threads, time and trace of the platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "core_test_util.h"
#include "platform/opcua_p_sync_int.h"

namespace {

// A thread body that waits for a go signal, then records that it finished.
struct Gate
{
    // The count starts at 0, so a body that waits on it blocks until the test posts. The maximum
    // of 10 leaves room for tests that release several threads with one post.
    OpcUa_Semaphore go = nullptr;
    std::atomic<int> finished{ 0 };
    // Milliseconds the body sleeps between the go signal and setting finished; 0 skips the sleep.
    // It has to be set before the post, because the body reads it as soon as it is released.
    std::atomic<int> sleepMs{ 0 };
    // EXPECT is used because the ASSERT macros contain a return statement and cannot be used in a
    // constructor.
    Gate() { EXPECT_EQ(OpcUa_Good, OpcUa_Semaphore_Create(&go, 0, 10)); }
    // No thread may still be waiting on the semaphore here, so each test sees its threads finish
    // before the gate goes out of scope.
    ~Gate() { OpcUa_Semaphore_Delete(&go); }
};

// The argument must be a Gate that outlives the thread. As finished is stored last, a test that
// reads 1 knows that both the wait and the optional sleep are over.
void gatedMain(OpcUa_Void* argument)
{
    Gate* gate = static_cast<Gate*>(argument);
    OpcUa_Semaphore_Wait(gate->go);
    if (gate->sleepMs > 0)
    {
        OpcUa_Thread_Sleep(static_cast<OpcUa_UInt32>(gate->sleepMs.load()));
    }
    gate->finished = 1;
}

} // namespace

TEST(StackThread, StartedThreadReportsRunningAtOnce)
{
    Gate gate;
    OpcUa_Thread thread = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Create(&thread, gatedMain, &gate));
    EXPECT_FALSE(OpcUa_Thread_IsRunning(thread)) << "Create does not start";
    EXPECT_EQ(OpcUa_Good, OpcUa_Thread_WaitForShutdown(thread, 0)) << "nothing to wait for before Start";
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Start(thread));
    // There is no race in this check or the next ones: the body cannot get past gate.go before the
    // post below, so the thread is certain to be alive.
    EXPECT_TRUE(OpcUa_Thread_IsRunning(thread));
    // A timeout of 0 asks for the state without blocking. The same call gave Good before Start, so
    // Good means that nothing is running and BadTimeout that the thread has not ended yet.
    EXPECT_EQ(OpcUa_BadTimeout, OpcUa_Thread_WaitForShutdown(thread, 0)) << "poll";
    EXPECT_EQ(OpcUa_BadInvalidState, OpcUa_Thread_Start(thread)) << "a thread starts once";
    // From here on the body may end at any moment, so the next check first waits for the end.
    OpcUa_Semaphore_Post(gate.go, 1);
    EXPECT_EQ(OpcUa_Good, OpcUa_Thread_WaitForShutdown(thread, OpcUa_Infinite));
    EXPECT_FALSE(OpcUa_Thread_IsRunning(thread));
    EXPECT_EQ(1, gate.finished.load());
    EXPECT_EQ(OpcUa_BadInvalidState, OpcUa_Thread_Start(thread)) << "not even after it ended";
    EXPECT_EQ(OpcUa_Good, OpcUa_Thread_WaitForShutdown(thread, OpcUa_Infinite)) << "again: still ended";
    OpcUa_Thread_Delete(&thread);
    EXPECT_EQ(nullptr, thread);
}

namespace {

std::string currentThreadName()
{
    // Linux limits a thread name to 16 bytes including the terminating null, and a smaller buffer
    // could make the call fail. The zero fill means that a failed call yields an empty name
    // instead of garbage.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Writes the caller's string without a lock. That works because the test reads the string only
// after it has waited for the thread or joined the worker.
void recordThreadName(OpcUa_Void* argument)
{
    *static_cast<std::string*>(argument) = currentThreadName();
}

} // namespace

// Linux gives a new thread its creator's name: the stack's threads started from a named application
// thread (a document worker's call) carry names of their own.
TEST(StackThread, ThreadsStartedFromANamedThreadCarryTheirOwnNames)
{
    // The test runs on the thread that also runs the tests after it, so the old name is kept and
    // put back.
    const std::string before = currentThreadName();
    // These are 15 characters plus the terminating null, which is the longest name Linux accepts.
    // One more character would make the call fail.
    ASSERT_EQ(0, pthread_setname_np(pthread_self(), "document worker"));
    std::string threadName;
    std::string workerName;
    OpcUa_Thread thread = nullptr;
    // EXPECT instead of ASSERT from here on: a failure must not leave the test before the old name
    // is restored below.
    EXPECT_EQ(OpcUa_Good, OpcUa_Thread_Create(&thread, recordThreadName, &threadName));
    EXPECT_EQ(OpcUa_Good, OpcUa_Thread_Start(thread));
    EXPECT_EQ(OpcUa_Good, OpcUa_Thread_WaitForShutdown(thread, OpcUa_Infinite));
    OpcUa_Thread_Delete(&thread);
    OpcUa_P_Worker worker;
    // Join is called only for a worker that did start. If the start fails, workerName stays empty
    // and the comparison at the end reports it.
    if (OpcUa_P_Worker_Start(&worker, recordThreadName, &workerName, OpcUa_False) == OpcUa_Good)
        OpcUa_P_Worker_Join(&worker);
    // The name goes back before the results are compared. Both strings are complete by now, as the
    // thread has been waited for and the worker joined.
    pthread_setname_np(pthread_self(), before.c_str());
    EXPECT_EQ("ua thread", threadName);
    EXPECT_EQ("ua stack", workerName);
}

TEST(StackThread, WaitForeverReturnsOnlyAfterTheEntryEnded)
{
    // A wait that returned too early would depend on timing, so a single round could pass by luck.
    for (int round = 0; round < 5; round++)
    {
        Gate gate;
        // The sleep widens the gap between the go signal and the store to finished. A wait that
        // returned on anything but the end of the entry function would then still read 0.
        gate.sleepMs = 30;
        OpcUa_Thread thread = nullptr;
        ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Create(&thread, gatedMain, &gate));
        ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Start(thread));
        OpcUa_Semaphore_Post(gate.go, 1);
        ASSERT_EQ(OpcUa_Good, OpcUa_Thread_WaitForShutdown(thread, OpcUa_Infinite));
        EXPECT_EQ(1, gate.finished.load()) << "round " << round;
        OpcUa_Thread_Delete(&thread);
    }
}

TEST(StackThread, TimedWaitTimesOut)
{
    Gate gate;
    OpcUa_Thread thread = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Create(&thread, gatedMain, &gate));
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Start(thread));
    OpcUa_UInt64 before = OpcUa_P_GetTickCount();
    // The gate is still closed, so the only way out of this wait is the timeout.
    EXPECT_EQ(OpcUa_BadTimeout, OpcUa_Thread_WaitForShutdown(thread, 50));
    // The bound is 5 ms below the requested 50 ms, as a tolerance for the tick resolution. There
    // is no upper bound, because a busy machine may wake the test late.
    EXPECT_GE(OpcUa_P_GetTickCount() - before, 45u) << "it did wait";
    EXPECT_TRUE(OpcUa_Thread_IsRunning(thread));
    OpcUa_Semaphore_Post(gate.go, 1);
    // The limit of 10 seconds turns a thread that does not end into a test failure instead of a
    // hang. It also shows that an earlier timeout does not spoil a later wait.
    EXPECT_EQ(OpcUa_Good, OpcUa_Thread_WaitForShutdown(thread, 10000));
    OpcUa_Thread_Delete(&thread);
}

TEST(StackThread, DeleteNeitherStopsNorWaits)
{
    Gate gate;
    OpcUa_Thread thread = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Create(&thread, gatedMain, &gate));
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Start(thread));
    OpcUa_Thread_Delete(&thread); // returns at once, the thread goes on
    // With the handle gone the thread can no longer be waited for. The rest of the test can follow
    // it only through the gate.
    EXPECT_EQ(nullptr, thread);
    EXPECT_EQ(0, gate.finished.load());
    OpcUa_Semaphore_Post(gate.go, 1);
    // Polls up to 500 times with 2 ms sleeps, so for about a second at least, and stops as soon as
    // the body has finished. The gate lives on this stack, so the test must not leave while the
    // thread still uses it.
    for (int i = 0; i < 500 && gate.finished.load() == 0; i++)
    {
        OpcUa_Thread_Sleep(2);
    }
    EXPECT_EQ(1, gate.finished.load());
    OpcUa_Thread_Sleep(20); // let the ended thread release what it shares with the handle

    // The same gate can be passed again because this thread is never started and so its body does
    // not touch it.
    OpcUa_Thread never = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Create(&never, gatedMain, &gate));
    OpcUa_Thread_Delete(&never); // never started
    OpcUa_Thread_Delete(&never); // harmless
}

TEST(StackThread, WaitingForItsOwnEndIsRefused)
{
    // Static, because a lambda converts to a plain function pointer only when it captures nothing.
    // The body reads self only after Start, when Create has already stored the handle.
    static OpcUa_Thread self = nullptr;
    static std::atomic<OpcUa_StatusCode> result{ 0 };
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Create(&self, [](OpcUa_Void*) {
        result = OpcUa_Thread_WaitForShutdown(self, OpcUa_Infinite);
    }, nullptr));
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Start(self));
    // This wait can return only because the thread's wait for itself was refused. If that call
    // blocked, both threads would hang here.
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_WaitForShutdown(self, OpcUa_Infinite));
    EXPECT_EQ(OpcUa_BadInvalidState, result.load()) << "instead of a dead-lock";
    OpcUa_Thread_Delete(&self);
}

TEST(StackThread, ThreadIdsDiffer)
{
    // Zero stands for not written yet, which is why the test also demands that a real thread id is
    // not 0.
    static std::atomic<OpcUa_UInt32> otherId{ 0 };
    OpcUa_Thread thread = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Create(&thread, [](OpcUa_Void*) { otherId = OpcUa_Thread_GetCurrentThreadId(); },
                                              nullptr));
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Start(thread));
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_WaitForShutdown(thread, OpcUa_Infinite));
    OpcUa_Thread_Delete(&thread);
    EXPECT_NE(0u, otherId.load());
    EXPECT_NE(OpcUa_Thread_GetCurrentThreadId(), otherId.load());
    EXPECT_EQ(OpcUa_Thread_GetCurrentThreadId(), OpcUa_Thread_GetCurrentThreadId());
}

TEST(StackMutex, RelocksOnOneThreadAndExcludesOthers)
{
    static OpcUa_Mutex mutex = nullptr;
    static std::atomic<int> entered{ 0 };
    // The static keeps its value when the test is repeated in one process, so it is reset here.
    entered = 0;
    ASSERT_EQ(OpcUa_Good, OpcUa_Mutex_Create(&mutex));
    OpcUa_Mutex_Lock(mutex);
    OpcUa_Mutex_Lock(mutex); // recursive: no dead-lock
    OpcUa_Thread thread = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Create(&thread, [](OpcUa_Void*) {
        OpcUa_Mutex_Lock(mutex);
        entered = 1;
        OpcUa_Mutex_Unlock(mutex);
    }, nullptr));
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Start(thread));
    // Two locks need two unlocks: this one takes the hold from two to one, and the other thread
    // must stay out.
    OpcUa_Mutex_Unlock(mutex);
    // Gives the other thread time to reach its lock. Too short a sleep could only hide an error,
    // not cause a false failure, because entered stays 0 while the mutex is held.
    OpcUa_Thread_Sleep(30);
    EXPECT_EQ(0, entered.load()) << "still held once";
    OpcUa_Mutex_Unlock(mutex);
    // The thread has to be done with the mutex before the mutex is deleted below.
    ASSERT_EQ(OpcUa_Good, OpcUa_Thread_WaitForShutdown(thread, OpcUa_Infinite));
    EXPECT_EQ(1, entered.load());
    OpcUa_Thread_Delete(&thread);
    OpcUa_Mutex_Delete(&mutex);
    EXPECT_EQ(nullptr, mutex);
    OpcUa_Mutex_Delete(&mutex); // harmless
}

TEST(StackSemaphore, MaximumIsEnforced)
{
    OpcUa_Semaphore s = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_Semaphore_Create(&s, 1, 2));
    // A post is all or nothing. Had the refused call added just the one unit that fits, the next
    // post of 1 would fail.
    EXPECT_EQ(OpcUa_BadTooManyPosts, OpcUa_Semaphore_Post(s, 2)) << "1 + 2 passes the maximum";
    EXPECT_EQ(OpcUa_Good, OpcUa_Semaphore_Post(s, 1));
    EXPECT_EQ(OpcUa_BadTooManyPosts, OpcUa_Semaphore_Post(s, 1));
    // The count is 2 here: this call takes it to 1 and the untimed wait to 0, so the timed wait
    // after that finds nothing.
    EXPECT_EQ(OpcUa_Good, OpcUa_Semaphore_TimedWait(s, 0));
    EXPECT_EQ(OpcUa_Good, OpcUa_Semaphore_Wait(s));
    EXPECT_EQ(OpcUa_BadTimeout, OpcUa_Semaphore_TimedWait(s, 0)) << "nothing was posted by the refused calls";
    OpcUa_UInt64 before = OpcUa_P_GetTickCount();
    EXPECT_EQ(OpcUa_BadTimeout, OpcUa_Semaphore_TimedWait(s, 40));
    EXPECT_GE(OpcUa_P_GetTickCount() - before, 35u);
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Semaphore_Post(s, 0));
    OpcUa_Semaphore_Delete(&s);
    EXPECT_EQ(nullptr, s);

    // Creation refuses an initial count above the maximum, here 3 over 2, and in the next call a
    // maximum of 0. In both cases the handle stays null.
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Semaphore_Create(&s, 3, 2));
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Semaphore_Create(&s, 0, 0));
    EXPECT_EQ(nullptr, s);
    ASSERT_EQ(OpcUa_Good, OpcUa_Semaphore_Create(&s, 0, 0xFFFFFFFFu));
    EXPECT_EQ(OpcUa_Good, OpcUa_Semaphore_Post(s, 0xFFFFFFFFu));
    // In 32 bits 0xFFFFFFFF + 1 is 0, which would pass a plain comparison with the maximum. The
    // limit check has to work without that sum wrapping.
    EXPECT_EQ(OpcUa_BadTooManyPosts, OpcUa_Semaphore_Post(s, 1)) << "no wrap-around";
    OpcUa_Semaphore_Delete(&s);
}

TEST(StackSemaphore, PostWakesWaitingThreads)
{
    Gate gate;
    std::vector<OpcUa_Thread> threads(3, nullptr);
    static std::atomic<int> done{ 0 };
    done = 0;
    for (OpcUa_Thread& t : threads)
    {
        ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Create(&t, [](OpcUa_Void* a) {
            OpcUa_Semaphore_Wait(static_cast<Gate*>(a)->go);
            done++;
        }, &gate));
        ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Start(t));
    }
    // Gives the threads time to block. The test does not depend on it, since a post made before a
    // thread waits stays in the count.
    OpcUa_Thread_Sleep(10);
    EXPECT_EQ(0, done.load());
    // One post of 3 has to release all three threads, and each takes exactly one unit. With a lost
    // wake-up the endless wait below would hang.
    EXPECT_EQ(OpcUa_Good, OpcUa_Semaphore_Post(gate.go, 3));
    for (OpcUa_Thread& t : threads)
    {
        EXPECT_EQ(OpcUa_Good, OpcUa_Thread_WaitForShutdown(t, OpcUa_Infinite));
        OpcUa_Thread_Delete(&t);
    }
    EXPECT_EQ(3, done.load());
}

TEST(StackTime, TickCountIsMonotonicAndSleepWaits)
{
    OpcUa_UInt64 a = OpcUa_P_GetTickCount();
    OpcUa_Thread_Sleep(20);
    OpcUa_UInt64 b = OpcUa_P_GetTickCount();
    EXPECT_GE(b - a, 19u);
    for (int i = 0; i < 1000; i++)
    {
        OpcUa_UInt64 c = OpcUa_P_GetTickCount();
        // Equal values are allowed, because many reads in a row fall into the same tick; the
        // counter just must not go back.
        ASSERT_GE(c, b);
        b = c;
    }
}

namespace {

// One call of the trace hook, as the recorder below saw it.
struct TraceCall
{
    OpcUa_UInt32 level;
    // Holds the pointer as received, not a copy of the text, so that a test can compare addresses.
    const char* format;
    std::string formatted;
};
// Global, because the hook receives only level, format and arguments and has no parameter for a
// context. There is no lock, so only one thread may trace while the recorder is installed.
std::vector<TraceCall> g_traceCalls;

void recordTrace(OpcUa_UInt32 level, const OpcUa_CharA* format, va_list args)
{
    char buffer[256];
    va_list copy;
    // Formatting uses up a va_list. Working on a copy leaves the caller's list intact, and each
    // va_copy needs its own va_end.
    va_copy(copy, args);
    OpcUa_StringA_vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);
    g_traceCalls.push_back({ level, format, buffer });
}

// Restores the process-wide trace state after a test.
struct TraceState
{
    // The initialisers take the snapshot when the object is constructed, so it has to be declared
    // before a test changes the mask or the hook.
    OpcUa_UInt32 mask = OpcUa_Trace_GetTraceLevel();
    OpcUa_P_TraceHook* hook = g_OpcUa_P_TraceHook;
    // As a destructor this also runs when an ASSERT leaves the test early. The on/off switch is
    // not saved: tracing is off afterwards, whatever it was before.
    ~TraceState()
    {
        // Switched off first, so that no line is emitted while the mask and the hook are being put
        // back.
        OpcUa_Trace_Toggle(OpcUa_False);
        OpcUa_Trace_ChangeTraceLevel(mask);
        g_OpcUa_P_TraceHook = hook;
        g_traceCalls.clear();
    }
};

} // namespace

TEST(StackTrace, HookGetsLevelAndFormatUnformatted)
{
    TraceState restore;
    g_traceCalls.clear();
    g_OpcUa_P_TraceHook = recordTrace;
    OpcUa_Trace_ChangeTraceLevel(OPCUA_TRACE_OUTPUT_LEVEL_WARNING); // errors and warnings
    OpcUa_Trace_Toggle(OpcUa_True);

    // A named static array has one fixed address, which the pointer comparison further down relies
    // on.
    static const char format[] = "channel %u closed [ret=0x%08X]\n";
    EXPECT_TRUE(OpcUa_Trace_Imp(OPCUA_TRACE_LEVEL_ERROR, format, 7u, 0x80AE0000u));
    EXPECT_TRUE(OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "warning %s\n", "text"));
    EXPECT_FALSE(OpcUa_Trace_Imp(OPCUA_TRACE_LEVEL_INFO, "filtered %d\n", 1)) << "not in the mask";
    EXPECT_FALSE(OpcUa_Trace_Imp(OPCUA_TRACE_LEVEL_DEBUG, "filtered\n"));

    // Two of the four calls pass the mask. ASSERT guards the indexed reads that follow.
    ASSERT_EQ(2u, g_traceCalls.size());
    EXPECT_EQ(OPCUA_TRACE_LEVEL_ERROR, g_traceCalls[0].level);
    // Both sides decay to const char pointers, so this compares addresses and not characters. A
    // formatted or copied string would fail even with equal text.
    EXPECT_EQ(format, g_traceCalls[0].format) << "the format itself, not a formatted copy";
    EXPECT_EQ("channel 7 closed [ret=0x80AE0000]\n", g_traceCalls[0].formatted);
    EXPECT_EQ(OPCUA_TRACE_LEVEL_WARNING, g_traceCalls[1].level);
    EXPECT_EQ("warning text\n", g_traceCalls[1].formatted);

    OpcUa_Trace_ChangeTraceLevel(OPCUA_TRACE_OUTPUT_LEVEL_ALL);
    EXPECT_EQ(OPCUA_TRACE_OUTPUT_LEVEL_ALL, OpcUa_Trace_GetTraceLevel());
    EXPECT_TRUE(OpcUa_Trace_Imp(OPCUA_TRACE_LEVEL_CONTENT, "content\n"));
    EXPECT_EQ(3u, g_traceCalls.size());

    OpcUa_Trace_Toggle(OpcUa_False);
    EXPECT_FALSE(OpcUa_Trace_Imp(OPCUA_TRACE_LEVEL_ERROR, "off\n"));
    EXPECT_EQ(3u, g_traceCalls.size()) << "nothing while switched off";
}

TEST(StackTrace, WithoutAHookLinesGoToStandardError)
{
    TraceState restore;
    g_OpcUa_P_TraceHook = nullptr;
    OpcUa_Trace_ChangeTraceLevel(OPCUA_TRACE_OUTPUT_LEVEL_ERROR);
    OpcUa_Trace_Toggle(OpcUa_True);
    // The capture starts right before the call and has to be ended by GetCapturedStderr, or later
    // output would stay redirected.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(OpcUa_Trace_Imp(OPCUA_TRACE_LEVEL_ERROR, "stack error %d\n", 42));
    std::string output = testing::internal::GetCapturedStderr();
    // Searches for the text instead of comparing the whole output, so the trace may put something
    // in front of the line.
    EXPECT_NE(std::string::npos, output.find("stack error 42\n")) << output;
}

TEST(StackPlatform, InitializeCountsAndVersionTextsHaveSixFields)
{
    EXPECT_EQ(OpcUa_Good, OpcUa_P_Initialize());
    EXPECT_EQ(OpcUa_Good, OpcUa_P_Initialize());
    OpcUa_P_Clean();
    OpcUa_P_Clean();
    OpcUa_P_Clean(); // one too many is harmless

    const char* texts[] = { OpcUa_P_GetVersion(), OpcUa_ProxyStub_GetVersion() };
    for (const char* text : texts)
    {
        ASSERT_NE(nullptr, text);
        std::vector<std::string> fields;
        std::string s = text;
        size_t start = 0;
        // Splits at each backslash and keeps empty fields, so that every field stays at its fixed
        // index. Text with n separators gives n + 1 fields, and the last one has no separator
        // behind it and is added after the loop.
        for (size_t pos; (pos = s.find('\\', start)) != std::string::npos; start = pos + 1)
        {
            fields.push_back(s.substr(start, pos - start));
        }
        fields.push_back(s.substr(start));
        // ASSERT, because the checks below index up to field 5. More than six fields are accepted.
        ASSERT_GE(fields.size(), 6u) << text;
        EXPECT_EQ("0.1.0", fields[0]);
        EXPECT_FALSE(fields[1].empty()) << "source time stamp";
        EXPECT_FALSE(fields[2].empty()) << "build time stamp";
        EXPECT_EQ("Kestrova", fields[3]);
        EXPECT_FALSE(fields[4].empty()) << "vendor info";
        EXPECT_FALSE(fields[5].empty()) << "compiler";
    }
    std::string config = OpcUa_P_GetConfigString();
    EXPECT_NE(std::string::npos, config.find('\\'));
}
