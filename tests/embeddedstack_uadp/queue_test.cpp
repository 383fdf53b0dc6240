// Field queues: the sampling item exchange between one producer and one consumer, and the queue
// allocation checks.
#include "pubsub_p.h"
#include "uadp_support.h"

#include <atomic>
#include <thread>

using namespace uadptest;

namespace {

// Use the result only while s is alive, since the characters are attached to the variant. In
// produce(&items[0], text("one"), 0) the temporary string lasts until the call has returned.
ua_variant text(const std::string& s)
{
    ua_variant v;
    ua_variant_init(&v);
    v.type = UA_VT_STRING;
    ua_string_attach_const(&v.value.string, s.c_str());
    return v;
}

// A missing item, another type and a string without data all give an empty string, which the
// two-thread test treats as nothing received yet. The characters are copied out.
std::string textOf(const ua_datavalue* dv)
{
    if (dv == nullptr || dv->value.type != UA_VT_STRING || ua_string_data(&dv->value.value.string) == nullptr) return {};
    return std::string(ua_string_data(&dv->value.value.string), ua_string_length(&dv->value.value.string));
}

class FieldQueue : public StackTest
{
protected:
    // The items are set up after the stack and cleared before it goes down, so both steps run
    // while the stack is up.
    void SetUp() override
    {
        StackTest::SetUp();
        ASSERT_EQ(queue_init(items, 2, nullptr), 0);
    }
    void TearDown() override
    {
        queue_clear(items, 2, nullptr);
        StackTest::TearDown();
    }
    pubsub_sampling_item items[2];
};

TEST_F(FieldQueue, ReadsTheNewestCommittedValue)
{
    ua_datavalue* v = pubsub_samplingitem_read(&items[0], nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->status, 0x80320000u) << "BadWaitingForInitialData before the first value";
    EXPECT_EQ(v->value.type, UA_VT_NULL);

    produce(&items[0], text("one"), 0);
    // A second commit before any read replaces the first, so the consumer never sees "one".
    produce(&items[0], text("two"), 0x40000000u);
    v = pubsub_samplingitem_read(&items[0], nullptr);
    EXPECT_EQ(textOf(v), "two");
    EXPECT_EQ(v->status, 0x40000000u);
    EXPECT_EQ(textOf(pubsub_samplingitem_read(&items[0], nullptr)), "two") << "no new value: the same copy";
    produce(&items[0], text("three"), 0);
    EXPECT_EQ(textOf(pubsub_samplingitem_read(&items[0], nullptr)), "three");
    EXPECT_EQ(pubsub_samplingitem_read(&items[1], nullptr)->status, 0x80320000u) << "items are independent";
}

// The consumer never sees an older value after a newer one, nor a torn one.
TEST_F(FieldQueue, ProducerAndConsumerOnTwoThreads)
{
    const int n = 20000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 1; i <= n; ++i) {
            std::string s = "value " + std::to_string(i);
            produce(&items[0], text(s), 0);
        }
        // Set after the last commit, so a consumer that sees it knows that value n is already
        // there to be read.
        done = true;
    });
    int last = 0, reads = 0;
    bool ordered = true;
    while (!done || last < n) {
        std::string s = textOf(pubsub_samplingitem_read(&items[0], nullptr));
        ++reads;
        // Reads before the producer's first commit give no text and are not counted as values.
        if (s.empty()) continue;
        ASSERT_EQ(s.rfind("value ", 0), 0u) << s;
        int got = std::stoi(s.substr(6));
        // Equal numbers are fine: a read without a newer commit returns the same value again.
        ordered = ordered && got >= last;
        last = got;
        // Ends the loop if the last value never shows up after the producer is done, so the check
        // after the join fails instead of the test hanging.
        if (done && last < n && reads > 10 * n) break;
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(textOf(pubsub_samplingitem_read(&items[0], nullptr)), "value " + std::to_string(n));
}

TEST_F(FieldQueue, AllocationChecks)
{
    pubsub_sampling_item* q = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(queue_alloc(&q, &n, nullptr), UA_EBADINVALIDARGUMENT);
    pubsub_sampling_item* set = items;
    pubsub_handle h = 0xE0000002u;
    // The queue pointer is checked before the handle: this handle is refused as well, in the next
    // call, once the pointer is null.
    EXPECT_EQ(queue_alloc(&set, &n, &h), UA_EBADINVALIDSTATE) << "a queue is there already";
    EXPECT_EQ(queue_alloc(&q, &n, &h), UA_EBADINVALIDARGUMENT) << "a connection handle";

    // A heartbeat reader (no fields) of an applied configuration has no queue to allocate.
    ReaderDef beat;
    beat.name = "Beat";
    ASSERT_EQ(apply(readersOnly({beat})), 0);
    EXPECT_EQ(queue_alloc(&q, &n, &ps.readers[0].handle), UA_EBADINVALIDSTATE);
    EXPECT_TRUE(traced("queue_alloc - dataset has zero fields configured; invalid configuration"));
    EXPECT_EQ(q, nullptr);
}

} // namespace
