// The stack's state machine and interface: calls in the wrong state, the communication loop on
// its own thread with shutdown from another, restarts after cleanup, handles, iterators, user
// data and registrations.
#include "pubsub_p.h"
#include "uadp_support.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace uadptest;

namespace {

// One connection publishing writer 1 (one Int32 field) and reading it back.
ConfigDef loopConfig(double interval = 20)
{
    // Publisher, writer group and content masks stay at the builder's defaults, which are the same
    // on both sides, so reader "R" matches the messages of writer 1 without further settings.
    ConfigDef c;
    c.dataSets.push_back({"DS", {{"V", UA_VT_INT32}}});
    ConnectionDef conn;
    WriterGroupDef g;
    g.interval = interval;
    g.writers = {{"W", 1, "DS"}};
    conn.groups.push_back(g);
    ReaderGroupDef rg;
    rg.readers.push_back(int32Reader("R", 1));
    conn.readerGroups.push_back(rg);
    c.connections.push_back(conn);
    return c;
}

// Polls with 5 ms pauses, so it gives up after at least 6000 * 5 ms = 30 seconds and then asks
// once more. The predicate runs on the calling thread and may do work itself; some tests drive
// pubsub_do_com_cycle from inside it.
template <typename Pred>
bool waitFor(Pred pred)
{
    for (int i = 0; i < 6000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Shared helpers for the tests below. They look handles up afresh on each call, starting at the
// configuration (handle 0), so they still fit after the stack has been applied again.
class StateMachine : public StackTest
{
protected:
    pubsub_handle writer() { return pubsub_writer_first(pubsub_writergroup_first(pubsub_connection_first(0))); }
    pubsub_handle reader() { return pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0))); }
    // Gives -1 when no queue was announced for the reader, when the read yields nothing, or when
    // the value is not an Int32. Tests therefore publish values from 0 upwards, which can't be
    // mistaken for "nothing received".
    int32_t received()
    {
        pubsub_sampling_item* q = queues.of(reader());
        ua_datavalue* v = q != nullptr ? pubsub_samplingitem_read(q, nullptr) : nullptr;
        return v != nullptr && v->value.type == UA_VT_INT32 ? v->value.value.i32 : -1;
    }
    // Needs the writer's queue to be announced already: for an unknown handle of() returns null,
    // and produce passes that on unchecked. Call it after start or startup.
    void setValue(int32_t n)
    {
        ua_variant v;
        ua_variant_init(&v);
        v.type = UA_VT_INT32;
        v.value.i32 = n;
        produce(queues.of(writer()), v, 0);
    }
};

// The stack is already initialised when a test body begins, which is why the very first
// pubsub_init here counts as the second one and the trace reports state 1.
TEST_F(StateMachine, CallsInTheWrongState)
{
    // init twice: the second fails and leaves the stack in error.
    EXPECT_EQ(pubsub_init(), UA_EBADINVALIDSTATE);
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_ERROR);
    EXPECT_TRUE(traced("invalid state: pubsub_init called but pubsub stack state is 1"));
    EXPECT_EQ(pubsub_shutdown(0), 0) << "the error path with nothing to release";
    // Leaving the error state through shutdown ends in "configured", although no configuration was
    // ever set in this test.
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_CONFIGURED);
    EXPECT_EQ(pubsub_cleanup(), 0);

    // cleanup when uninitialised is suspicious but fine.
    traceLines().clear();
    EXPECT_EQ(pubsub_cleanup(), 0);
    EXPECT_TRUE(traced("suspicious state: pubsub_cleanup called but pubsub stack state is uninitialized"));

    // Apply, startup and the loop before a configuration.
    ASSERT_EQ(pubsub_init(), 0);
    // A failed call may leave another state behind, so a cleanup and a new init separate this
    // check from the loop checks that follow.
    EXPECT_EQ(pubsub_startup(0), UA_EBADINVALIDSTATE);
    EXPECT_EQ(pubsub_cleanup(), 0);
    ASSERT_EQ(pubsub_init(), 0);
    EXPECT_EQ(pubsub_do_com(0), UA_EBADINVALIDSTATE);
    EXPECT_EQ(pubsub_do_com_cycle(0), UA_EBADINVALIDSTATE);
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_INITIALIZED) << "the loop entries do not change the state";
    // Comes last because, unlike the loop entries above, a refused apply moves the stack to the
    // error state.
    EXPECT_EQ(pubsub_apply_configuration(0), UA_EBADINVALIDSTATE);
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_ERROR);
}

TEST_F(StateMachine, ApplyOfAnotherBufferAndShutdownBeforeStart)
{
    // Registered once for both halves of the test: the second half applies after cleanup and init
    // without registering the backend again.
    ASSERT_EQ(pubsub_register_backend(&backend.descriptor), 0);
    // The builder owns the records behind the variant and so has to outlive both calls that read
    // it.
    ConfigBuilder b(loopConfig());
    ASSERT_EQ(pubsub_set_configuration_struct(&b.variant()), 0);
    // The refused argument also costs the state: the stack goes to error. Nothing is running, so
    // cleanup is still accepted from there, in contrast to the error state in
    // ShutdownTwiceWhileTheLoopRuns.
    EXPECT_EQ(pubsub_apply_configuration(0x20000), UA_EBADINVALIDARGUMENT);
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_ERROR);
    EXPECT_EQ(pubsub_cleanup(), 0);

    ASSERT_EQ(pubsub_init(), 0);
    ASSERT_EQ(pubsub_set_configuration_struct(&b.variant()), 0);
    ASSERT_EQ(pubsub_apply_configuration(0), 0);
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_APPLIED);
    EXPECT_EQ(pubsub_shutdown(0), 0);
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_APPLIED) << "shutdown before start-up changes nothing";
}

// A refused cleanup must have no side effect: the state stays "started" and the regular shutdown
// afterwards still succeeds.
TEST_F(StateMachine, CleanupWhileStartedIsRefused)
{
    ASSERT_EQ(start(loopConfig()), 0);
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_STARTED);
    EXPECT_EQ(pubsub_cleanup(), UA_EBADINVALIDSTATE);
    EXPECT_TRUE(traced("(forgot to call shutdown?)"));
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_STARTED);
    EXPECT_EQ(pubsub_shutdown(0), 0);
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_CONFIGURED);
    // MemoryBackend adds a context to this set in init_context and removes it in clear_context, so
    // an empty set means that the two calls were paired.
    EXPECT_TRUE(backend.contexts.empty()) << "every backend context is cleared again";
}

// The loop publishes and receives (receive dispatch 1) on its own thread; a second loop is refused;
// shutdown from this thread ends it.
TEST_F(StateMachine, LoopOnItsOwnThreadDoComTwiceAndCleanupWhileRunning)
{
    // MemoryBackend's constructor chooses dispatch 2, so the change has to come before start.
    backend.descriptor.recv_dispatch = 1;
    ASSERT_EQ(start(loopConfig(), false), 0);
    // Produced before the loop thread exists, so the first published message can already carry the
    // 7.
    setValue(7);
    // Starts at 1, which is neither success (0) nor the error code a refused loop returns, so a
    // result that was never stored can't pass the check below.
    std::atomic<int32_t> loopResult{1};
    std::thread loop([&] { loopResult = pubsub_do_com(0); });
    // Both conditions are needed: the state alone shows that the loop was entered, the value shows
    // that a message went out, was looped back and reached the reader's queue.
    EXPECT_TRUE(waitFor([&] { return pubsub_state() == PUBSUB_STATE_RUNNING && received() == 7; }));
    // Runs on the test thread and has to return at once; if it were let in, the test would hang
    // here.
    EXPECT_EQ(pubsub_do_com(0), UA_EBADINVALIDSTATE);
    traceLines().clear();
    EXPECT_EQ(pubsub_cleanup(), UA_EBADINVALIDSTATE) << "cleanup while the loop runs";
    EXPECT_TRUE(traced("pubsub stack state is 6 (forgot to call shutdown?)"));
    EXPECT_EQ(pubsub_shutdown(0), 0);
    loop.join();
    EXPECT_EQ(loopResult.load(), 0);
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_CONFIGURED);
    // Read only after the join, because the loop thread appends to this vector without a lock.
    EXPECT_GE(backend.sent.size(), 1u);
}

// A second shutdown while the first waits for the loop fails with -29 and moves to error; the
// first still releases everything once the loop has left.
TEST_F(StateMachine, ShutdownTwiceWhileTheLoopRuns)
{
    // The mutex guards both flags. The loop thread sets inSend and waits for release, the test
    // thread does the reverse, so the loop can be held in the middle of a send for as long as the
    // test needs.
    std::mutex m;
    std::condition_variable cv;
    bool inSend = false, release = false;
    // Must be in place before the loop starts. Waiting gives up the mutex, so the test thread can
    // take it; sends after the release find the flag set and pass straight through.
    backend.onSend = [&] {
        std::unique_lock<std::mutex> lock(m);
        inSend = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    ASSERT_EQ(start(loopConfig(), false), 0);
    std::thread loop([&] { pubsub_do_com(0); });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return inSend; }));
    }
    std::atomic<int32_t> first{1};
    std::thread stopper([&] { first = pubsub_shutdown(0); });
    // Reads the stack's own flag, atomically since the stopper thread writes it. Without this wait
    // the shutdown on the next line could come first, and the roles of the two calls would be
    // swapped.
    EXPECT_TRUE(waitFor([&] { return __atomic_load_n(&ps.shutdown_flag, __ATOMIC_SEQ_CST) == SHUTDOWN_REQUESTED; }));
    EXPECT_EQ(pubsub_shutdown(0), UA_EBADOUTOFRANGE);
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_ERROR);
    EXPECT_TRUE(traced("pubsub_shutdown called twice - shutdown flag is 1 [SHUTDOWN_REQUESTED]"));
    // In the error state neither a third shutdown nor cleanup may release what the loop still uses.
    EXPECT_EQ(pubsub_shutdown(0), UA_EBADOUTOFRANGE);
    EXPECT_EQ(pubsub_cleanup(), UA_EBADINVALIDSTATE);
    {
        // Set under the mutex, so the change can't fall between the waiter's check of the flag and
        // its going to sleep, which would lose the wake-up.
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // The first shutdown is waiting for the loop to leave, so the stopper thread can finish only
    // after the loop has been let go.
    loop.join();
    stopper.join();
    // The callback refers to this test's local mutex and flags, while the backend belongs to the
    // fixture and outlives them.
    backend.onSend = nullptr;
    // The second call's failure and the error state do not spoil the first shutdown: it still
    // reports success and clears the contexts.
    EXPECT_EQ(first.load(), 0);
    EXPECT_TRUE(traced("signaled shutdown but state is not running"));
    EXPECT_TRUE(backend.contexts.empty());
}

// Holds the first thread that reaches one sync point of the stack until released.
struct Gate {
    // Guards arrived and open. The point is read without it, so it has to be set before the hook
    // is installed.
    std::mutex m;
    std::condition_variable cv;
    int point = -1;
    bool arrived = false, open = false;

    // The stack's hook is a plain function that receives nothing but the point, so the gate in use
    // is reached through this static pointer.
    static Gate*& current()
    {
        static Gate* g = nullptr;
        return g;
    }
    // Runs on whichever thread of the stack reaches a sync point. Other points pass through, and
    // so does a later arrival at the same point, because arrived is set by then; a second loop
    // entry on the test thread is thus not caught by the gate that holds the first.
    static void hook(int p)
    {
        Gate* g = current();
        if (g == nullptr || p != g->point) return;
        std::unique_lock<std::mutex> lock(g->m);
        if (g->arrived) return;
        g->arrived = true;
        g->cv.notify_all();
        // Waiting releases the mutex, which lets waitArrived and release take it while this thread
        // is held.
        g->cv.wait(lock, [g] { return g->open; });
    }
    // Returns false after 60 seconds if no thread got to the point, so a wrong path shows up as a
    // failed assertion and not as a hang.
    bool waitArrived()
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [this] { return arrived; });
    }
    // The gate stays open from here on; it serves one hold and each case creates a new one.
    void release()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

int32_t shutdownFlag() { return __atomic_load_n(&ps.shutdown_flag, __ATOMIC_SEQ_CST); }

// Shutdown at each point of a starting loop (do_com or one do_com_cycle), and a loop entered
// while a shutdown holds the stack: the loop ends or is refused, never runs on released records;
// afterwards the stack is configured, every backend context cleared, and it starts again.
TEST_F(StateMachine, ShutdownInterleavedWithTheLoop)
{
    enum Entry { DoCom, Cycle };
    // Holds only the loop's expected result, since the shutdown is expected to return 0 in each
    // case.
    struct Case {
        const char* name;
        int point;
        Entry entry;
        int32_t loopResult;
    };
    // The result depends on who owns the shutdown flag. A loop held after claiming it makes the
    // shutdown wait and then ends normally with 0. A loop that has merely passed its state check,
    // or that enters while the shutdown owns the flag, is refused.
    const Case cases[] = {
        {"do_com past its state check, shutdown ends first", PS_SYNC_COM_ENTERED, DoCom, UA_EBADINVALIDSTATE},
        {"do_com owns the flag, not yet running", PS_SYNC_COM_CLAIMED, DoCom, 0},
        {"do_com in its first pass", PS_SYNC_COM_RUNNING, DoCom, 0},
        {"do_com_cycle owns the flag", PS_SYNC_CYCLE_CLAIMED, Cycle, 0},
        {"do_com while shutdown releases", PS_SYNC_SHUTDOWN_CLAIMED, DoCom, UA_EBADINVALIDSTATE},
        {"do_com_cycle while shutdown releases", PS_SYNC_SHUTDOWN_CLAIMED, Cycle, UA_EBADINVALIDSTATE},
    };
    backend.descriptor.recv_dispatch = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Queues::of returns the first entry for a handle, and starting the same configuration
        // again can yield the same handles, so an entry left from the previous case would hide the
        // new queue.
        queues.entries.clear();
        ASSERT_EQ(start(loopConfig(), false), 0);
        Gate gate;
        gate.point = c.point;
        // The gate is set up completely before the hook is installed, and both come after start,
        // so the start-up is not held.
        Gate::current() = &gate;
        ps_sync_hook = Gate::hook;
        auto loopEntry = [&] { return c.entry == DoCom ? pubsub_do_com(0) : pubsub_do_com_cycle(0); };
        std::atomic<int32_t> loopResult{1}, shutdownResult{1};
        std::atomic<bool> shutdownDone{false};
        // Stores the result before the done flag, so a thread that sees the flag also finds the
        // result.
        auto stop = [&] {
            shutdownResult = pubsub_shutdown(0);
            shutdownDone = true;
        };
        std::thread loop, stopper;
        // Here the gate holds the shutdown, not the loop. The loop entry can run on the test
        // thread because it is expected to be refused at once.
        if (c.point == PS_SYNC_SHUTDOWN_CLAIMED) {
            stopper = std::thread(stop);
            ASSERT_TRUE(gate.waitArrived());
            // Cleared so that the message checked below can only stem from this loop entry.
            traceLines().clear();
            loopResult = loopEntry();
            EXPECT_TRUE(traced("called while a shutdown is in progress"));
            EXPECT_EQ(pubsub_cleanup(), UA_EBADINVALIDSTATE) << "cleanup while the records are released";
        } else {
            loop = std::thread([&] { loopResult = loopEntry(); });
            ASSERT_TRUE(gate.waitArrived());
            stopper = std::thread(stop);
            // The shutdown either ends at once or waits for the held loop to leave.
            EXPECT_TRUE(waitFor([&] { return shutdownDone || shutdownFlag() == SHUTDOWN_REQUESTED; }));
            // Refused in either situation the wait above lets through: the shutdown has finished,
            // or it is still pending.
            EXPECT_EQ(pubsub_do_com(0), UA_EBADINVALIDSTATE) << "a second loop meanwhile";
        }
        gate.release();
        // The cases that hold the shutdown never started a loop thread, and joining an empty
        // thread object would throw.
        if (loop.joinable()) loop.join();
        stopper.join();
        // Removed only after both threads have ended, because the gate is local to this iteration
        // and a late hook call would use it after its end.
        ps_sync_hook = nullptr;
        Gate::current() = nullptr;

        EXPECT_EQ(loopResult.load(), c.loopResult);
        EXPECT_EQ(shutdownResult.load(), 0);
        EXPECT_EQ(pubsub_state(), PUBSUB_STATE_CONFIGURED);
        EXPECT_EQ(shutdownFlag(), SHUTDOWN_NONE);
        EXPECT_TRUE(backend.contexts.empty());

        // The stack starts again and its loop publishes and receives.
        queues.entries.clear();
        // The configuration is not set again: shutdown keeps it, and apply builds the records from
        // it anew.
        ASSERT_EQ(pubsub_apply_configuration(0), 0);
        ASSERT_EQ(pubsub_startup(0), 0);
        setValue(11);
        // One cycle need not be enough, as the publishing interval is 20 ms, so the predicate
        // keeps calling it. The nested check makes sure that no single cycle fails on the way.
        EXPECT_TRUE(waitFor([&] {
            EXPECT_EQ(pubsub_do_com_cycle(0), 0);
            return received() == 11;
        }));
        // Takes the stack back to "initialised", from which the next case starts.
        ASSERT_EQ(pubsub_shutdown(0), 0);
        ASSERT_EQ(pubsub_cleanup(), 0);
        ASSERT_EQ(pubsub_init(), 0);
    }
}

// The receive list of do_com_cycle is emptied by cleanup: every restart receives again, and no
// restart writes past the list's four entries.
TEST_F(StateMachine, RestartAfterCleanupKeepsReceiving)
{
    backend.descriptor.recv_dispatch = 1;
    // Six rounds are more than the list's four entries, so entries surviving a cleanup would add
    // up to an overrun instead of staying unnoticed.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            ASSERT_EQ(pubsub_shutdown(0), 0);
            ASSERT_EQ(pubsub_cleanup(), 0);
            ASSERT_EQ(pubsub_init(), 0);
            queues.entries.clear();
        }
        // An interval of 1 ms makes a publish due soon, which keeps the polling below short.
        ASSERT_EQ(start(loopConfig(1), false), 0);
        // A different value per round, 100 to 105, so a value left from an earlier round can't
        // satisfy the check.
        setValue(100 + round);
        EXPECT_TRUE(waitFor([&] {
            EXPECT_EQ(pubsub_do_com_cycle(0), 0);
            return received() == 100 + round;
        }));
        EXPECT_EQ(pubsub_state(), PUBSUB_STATE_RUNNING);
    }
    EXPECT_TRUE(traced("reentering pubsub_do_com_cycle"));
}

// Shutdown leaves the stack configured; applying again starts from empty record tables.
TEST_F(StateMachine, ApplyAgainAfterShutdown)
{
    ASSERT_EQ(start(loopConfig()), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(pubsub_shutdown(0), 0);
        ASSERT_EQ(pubsub_state(), PUBSUB_STATE_CONFIGURED);
        queues.entries.clear();
        ASSERT_EQ(pubsub_apply_configuration(0), 0);
        // Would be 2 if apply added its records to those of the previous run.
        EXPECT_EQ(pubsub_connection_count(0), 1);
        EXPECT_EQ(pubsub_writer_count(pubsub_writergroup_first(pubsub_connection_first(0))), 1);
        ASSERT_EQ(pubsub_startup(0), 0);
        // Must come before the send: the backend loops a message back only to receives that are
        // armed at that moment.
        pubsub_connection_start_receive(pubsub_connection_first(0));
        setValue(50 + round);
        pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
        ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
        ASSERT_EQ(pubsub_writergroup_send(wg), 0);
        // No waiting is needed. The backend calls the receive callback from inside send, and with
        // dispatch 2 the stack processes the message on that same thread.
        EXPECT_EQ(received(), 50 + round);
    }
}

TEST_F(StateMachine, HandlesIteratorsAndUserData)
{
    // Without a configuration the counters answer 0 and the iterators none, whereas the odd handle
    // 1 is an error even then.
    EXPECT_EQ(pubsub_connection_count(0), 0);
    EXPECT_EQ(pubsub_dataset_count(0), 0);
    EXPECT_EQ(pubsub_connection_count(1), UA_EBADINVALIDARGUMENT);
    EXPECT_EQ(pubsub_connection_first(0), PUBSUB_HANDLE_NONE);
    EXPECT_EQ(pubsub_dataset_first(0), PUBSUB_HANDLE_NONE);

    ConfigDef c = loopConfig();
    ConnectionDef second;
    second.name = "Second";
    WriterGroupDef g;
    g.writers = {{"W2", 2, "DS"}};
    second.groups.push_back(g);
    c.connections[0].groups.clear(); // the first keeps only its reader group
    c.connections.push_back(second);
    ASSERT_EQ(apply(c), 0);
    pubsub_handle c0 = pubsub_connection_first(0);
    pubsub_handle c1 = pubsub_connection_next(c0);
    // The two connections' handles differ by 0x20000, and bit 0 is clear in both. Setting that
    // bit, as c0 | 1 does below, makes a handle invalid.
    EXPECT_EQ(c0, 0xE0000002u);
    EXPECT_EQ(c1, 0xE0020002u);
    EXPECT_EQ(pubsub_connection_next(c1), PUBSUB_HANDLE_NONE);
    EXPECT_EQ(pubsub_writergroup_first(c0), PUBSUB_HANDLE_NONE);
    EXPECT_EQ(pubsub_writergroup_first(c1), 0xE0000026u);
    EXPECT_EQ(pubsub_writergroup_count(c1), 1);
    EXPECT_EQ(pubsub_readergroup_count(c0), 1);
    EXPECT_EQ(pubsub_reader_count(pubsub_readergroup_first(c0)), 1);
    EXPECT_EQ(pubsub_writer_count(pubsub_writergroup_first(c1)), 1);
    EXPECT_EQ(pubsub_connection_count(0), 2);
    EXPECT_EQ(pubsub_dataset_count(0), 1);
    EXPECT_STREQ(ua_string_data(&pubsub_connection_config(c1)->name), "Second");
    EXPECT_EQ(pubsub_connection_config(pubsub_writergroup_first(c1)), nullptr) << "a getter of another type";
    // Iterators report an error as the negative code cast to a handle: -5 becomes 0xFFFFFFFB,
    // which has bit 0 set and so can't be taken for a valid handle.
    EXPECT_EQ(pubsub_writergroup_first(c0 | 1), (pubsub_handle)UA_EBADINVALIDARGUMENT);
    pubsub_handle w = pubsub_writer_first(pubsub_writergroup_first(c1));
    EXPECT_STREQ(ua_string_data(&pubsub_writer_dataset_config(w)->name), "DS");

    int tag = 0;
    pubsub_set_userdata(w, &tag);
    EXPECT_EQ(pubsub_get_userdata(w), &tag);
    // If the stack ignored bit 0, this call would overwrite the tag with null, and the next check
    // would notice.
    pubsub_set_userdata(w | 1, nullptr);
    EXPECT_EQ(pubsub_get_userdata(w), &tag) << "an invalid handle stores nothing";
    EXPECT_EQ(pubsub_get_userdata(w | 1), nullptr);
    pubsub_set_userdata(0, &tag);
    EXPECT_EQ(pubsub_get_userdata(0), &tag) << "the configuration's own entry";
}

// Every entry that takes a handle, with handles of every type, parent and index (valid ones and
// their neighbours out of range), in each state from initialised to shut down: counters answer a
// count or -5, iterators a valid handle of their own kind or none, getters an entry or null.
TEST_F(StateMachine, HostileHandlesInEveryState)
{
    ConfigDef c = loopConfig();
    ConnectionDef second;
    second.name = "Second";
    WriterGroupDef g;
    g.writers = {{"W2", 2, "DS"}, {"W3", 3, "DS"}};
    second.groups.push_back(g);
    c.connections.push_back(second);

    std::vector<pubsub_handle> handles = {0, PUBSUB_HANDLE_NONE, 0x7FFFFFFFu, 0x80000000u, 0xE0000000u};
    // Small numbers lie on and just past the few records in use, the larger ones far outside. With
    // 16 types and three variants this gives 16 * 11 * 11 * 3 = 5808 handles, plus the five listed
    // above.
    const uint32_t numbers[] = {0, 1, 2, 3, 4, 7, 8, 31, 32, 64, 0xFFF};
    for (uint32_t type = 0; type < 16; ++type)
        for (uint32_t parent : numbers)
            for (uint32_t index : numbers) {
                handles.push_back(pubsub_handle_make(type, parent, index));
                // The variants spoil one property each: this one sets bit 0, the next clears the
                // top three bits.
                handles.push_back(pubsub_handle_make(type, parent, index) | 1u);
                handles.push_back(pubsub_handle_make(type, parent, index) & 0x1FFFFFFEu);
            }
    // Accepts "none" or a handle that has bit 0 clear, carries the wanted type and resolves to a
    // record.
    auto isOfType = [](pubsub_handle h, uint32_t type) {
        return h == PUBSUB_HANDLE_NONE ||
               ((h & 1u) == 0 && pubsub_handle_type_of(h) == type && pubsub_handle_record(h) != nullptr);
    };
    auto sweep = [&](const char* stage) {
        SCOPED_TRACE(stage);
        int tag = 0;
        for (pubsub_handle h : handles) {
            SCOPED_TRACE(testing::Message() << std::hex << "handle 0x" << h);
            for (int32_t n : {pubsub_connection_count(h), pubsub_dataset_count(h), pubsub_writergroup_count(h),
                              pubsub_writer_count(h), pubsub_readergroup_count(h), pubsub_reader_count(h)}) {
                EXPECT_TRUE(n == UA_EBADINVALIDARGUMENT || (n >= 0 && n <= 32)) << n;
            }
            const pubsub_handle invalid = (pubsub_handle)UA_EBADINVALIDARGUMENT;
            // Pairs each iterator's answer with the one kind of handle that it may return, so a
            // single check covers them all.
            struct {
                pubsub_handle got;
                uint32_t type;
            } iters[] = {
                {pubsub_connection_first(h), PUBSUB_TYPE_CONNECTION}, {pubsub_connection_next(h), PUBSUB_TYPE_CONNECTION},
                {pubsub_dataset_first(h), PUBSUB_TYPE_DATASET},       {pubsub_dataset_next(h), PUBSUB_TYPE_DATASET},
                {pubsub_writergroup_first(h), PUBSUB_TYPE_WRITERGROUP},
                {pubsub_writergroup_next(h), PUBSUB_TYPE_WRITERGROUP},
                {pubsub_writer_first(h), PUBSUB_TYPE_WRITER},         {pubsub_writer_next(h), PUBSUB_TYPE_WRITER},
                {pubsub_readergroup_first(h), PUBSUB_TYPE_READERGROUP},
                {pubsub_readergroup_next(h), PUBSUB_TYPE_READERGROUP},
                {pubsub_reader_first(h), PUBSUB_TYPE_READER},         {pubsub_reader_next(h), PUBSUB_TYPE_READER},
            };
            for (const auto& it : iters) EXPECT_TRUE(it.got == invalid || isOfType(it.got, it.type)) << it.got;
            EXPECT_TRUE(pubsub_connection_config(h) == nullptr || isOfType(h, PUBSUB_TYPE_CONNECTION));
            EXPECT_TRUE(pubsub_writergroup_config(h) == nullptr || isOfType(h, PUBSUB_TYPE_WRITERGROUP));
            EXPECT_TRUE(pubsub_writer_config(h) == nullptr || isOfType(h, PUBSUB_TYPE_WRITER));
            EXPECT_TRUE(pubsub_writer_dataset_config(h) == nullptr || isOfType(h, PUBSUB_TYPE_WRITER));
            EXPECT_TRUE(pubsub_readergroup_config(h) == nullptr || isOfType(h, PUBSUB_TYPE_READERGROUP));
            EXPECT_TRUE(pubsub_reader_config(h) == nullptr || isOfType(h, PUBSUB_TYPE_READER));
            // The previous entry is saved and put back, since tag lives only as long as this sweep
            // and its address must not stay in the stack.
            void* before = pubsub_get_userdata(h);
            pubsub_set_userdata(h, &tag);
            void* now = pubsub_get_userdata(h);
            EXPECT_TRUE(now == nullptr || now == &tag);
            pubsub_set_userdata(h, before);
            EXPECT_EQ(pubsub_get_userdata(h), before);
            // A lock that was granted is given back at once; the sweep calls the stack again with
            // the same handle right after.
            if (pubsub_fields_lock(h) == 0) {
                EXPECT_EQ(pubsub_fields_unlock(h), 0);
            }
            // The return values are ignored on purpose of the sweep's final check: what counts is
            // that the calls return and that the stack still works after the last stage.
            pubsub_connection_start_receive(h);
            pubsub_writergroup_send(h);
            pubsub_writergroup_message(h, nullptr, 0);
            pubsub_nm_context ctx{};
            ctx.base.object = h;
            ctx.header.writer_count = 1;
            EXPECT_TRUE(isOfType(pubsub_context_writer(&ctx), PUBSUB_TYPE_WRITER));
        }
    };
    sweep("initialised");
    ASSERT_EQ(start(c), 0);
    // Added while the stack is started and kept for the next stage, where the same handles are
    // used after the shutdown.
    handles.push_back(writer());
    handles.push_back(reader());
    sweep("started");
    ASSERT_EQ(pubsub_shutdown(0), 0);
    sweep("shut down");
    queues.entries.clear();
    ASSERT_EQ(pubsub_apply_configuration(0), 0);
    ASSERT_EQ(pubsub_startup(0), 0);
    pubsub_connection_start_receive(pubsub_connection_first(0));
    setValue(42);
    pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
    ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
    ASSERT_EQ(pubsub_writergroup_send(wg), 0);
    EXPECT_EQ(received(), 42) << "the stack still publishes and receives after the sweeps";
}

// Receive dispatch 2: a backend thread hands in messages that the stack processes on that thread
// while the application thread publishes on the same connection and reads the reader's values.
TEST_F(StateMachine, ReceivingOnTheBackendThreadWhilePublishing)
{
    // With loopback off, the application's sends neither use up the armed receives nor touch that
    // list, so only the network thread works on it while the test runs.
    backend.loopback = false;
    ASSERT_EQ(start(loopConfig()), 0);
    pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
    setValue(7);
    ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
    ASSERT_EQ(pubsub_writergroup_send(wg), 0);
    ASSERT_EQ(backend.sent.size(), 1u);
    // A copy, because the list of sent messages is emptied on the next line and the network thread
    // replays these bytes 2000 times.
    const std::vector<uint8_t> seven = backend.sent[0];
    backend.sent.clear();

    std::atomic<int> delivered{0};
    std::thread network([&] {
        for (int i = 0; i < 2000; ++i) {
            backend.deliver(seven);
            delivered++;
        }
    });
    int published = 0;
    while (delivered.load() < 2000) {
        // Publishes 0, 1, 2 and so on. None of these messages is looped back, so the reader can
        // see nothing but the replayed 7.
        setValue(published);
        ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
        ASSERT_EQ(pubsub_writergroup_send(wg), 0);
        const int32_t got = received();
        EXPECT_TRUE(got == -1 || got == 7) << got;
        ++published;
        // Keeps the capture from growing with the number of passes. Only this thread sends, so
        // clearing needs no lock.
        if (backend.sent.size() > 100) backend.sent.clear();
    }
    network.join();
    EXPECT_EQ(received(), 7);
    EXPECT_FALSE(traced("fatal error"));
}

TEST_F(StateMachine, RegistrationsAndOperationRecord)
{
    EXPECT_EQ(pubsub_register_callback(Queues::resolver), 0);
    EXPECT_EQ(pubsub_register_callback(Queues::resolver), UA_EBADALREADYREGISTERED);
    EXPECT_EQ(pubsub_register_callback(nullptr), UA_EBADINVALIDARGUMENT);

    EXPECT_EQ(pubsub_register_backend(&backend.descriptor), 0);
    EXPECT_EQ(pubsub_register_backend(&backend.descriptor), UA_EBAD) << "the class is taken";
    // A copy in a class that is still free, so a refusal below comes from the changed members and
    // not from the class being taken. recv_cb goes back to null, as in a descriptor that was never
    // registered.
    pubsub_backend_descriptor d = backend.descriptor;
    d.recv_cb = nullptr;
    d.backend_class = PUBSUB_BACKEND_UDP;
    d.io_mode = 0;
    EXPECT_EQ(pubsub_register_backend(&d), UA_EBADINVALIDARGUMENT) << "synchronous mode with start-receive";
    // Restores the accepted mode, which leaves the missing accepts function as the sole reason for
    // the refusal.
    d.io_mode = 2;
    d.accepts = nullptr;
    EXPECT_EQ(pubsub_register_backend(&d), UA_EBADINVALIDARGUMENT);
    EXPECT_EQ(pubsub_register_backend(nullptr), UA_EBAD);

    pubsub_api* api = nullptr;
    ASSERT_EQ(pubsub_api_load(&api), 0);
    // The pointer is already set by the first load, and a second load into it is refused.
    EXPECT_EQ(pubsub_api_load(&api), UA_EBADINVALIDARGUMENT);
    // Proves that the table has the size of 42 pointers, which the walk over it as an array below
    // relies on. Entry 12 is the single one expected to be null.
    static_assert(sizeof(pubsub_api) == 42 * sizeof(void*), "42 entries");
    auto* entries = reinterpret_cast<void**>(api);
    for (int i = 0; i < 42; ++i) EXPECT_EQ(entries[i] == nullptr, i == 12) << "entry " << i;
    EXPECT_EQ(api->connection_count(0), 0);
    EXPECT_EQ(pubsub_api_free(api), 0);
    EXPECT_EQ(pubsub_api_free(nullptr), UA_EBADINVALIDARGUMENT);
}

} // namespace
