// Message buffers and the per-connection buffer manager.
#include "es_fixture.h"

using namespace estest;

namespace {

TEST(Buffer, AttachAndDetach)
{
    uint8_t mem[16];
    ua_buffer a, b;
    ua_buffer_attach(&a, mem, sizeof mem);
    ua_buffer_attach(&b, mem, 4);
    // With b linked behind it, a cannot be detached: the caller would get one piece of memory and
    // lose hold of the rest of the chain. The refusal leaves a as it was.
    a.next = &b;
    void* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(ua_buffer_detach(&a, &data, &size), UA_EBADINVALIDSTATE);
    EXPECT_EQ(a.data, mem);
    EXPECT_EQ(ua_buffer_detach(&b, &data, &size), 0);
    EXPECT_EQ(data, mem);
    EXPECT_EQ(size, 4u);
    // Detaching hands the memory to the caller, so the buffer must no longer point to it.
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(ua_buffer_detach(nullptr, &data, &size), UA_EBADINVALIDARGUMENT);
}

// A layout with a pool of buffers (pool id 4) and a table of two connection entries.
class BufferManager : public EsTest
{
protected:
    std::vector<memory_pool_entry> extraPools() const override
    {
        // An element has room for the buffer header and its data together. The pool holds four
        // elements, one more than the three buffers a connection may have, so the fourth
        // allocation in AllocFreeAndLimits fails on the connection's limit and not on an empty
        // pool.
        return {memory_pool_entry{4, sizeof(ua_buffer) + UA_BUFFER_MIN_SIZE, UA_BUFFER_POOL_ID, 1, "buffers"}};
    }
    void SetUp() override
    {
        // The fixture's own set-up comes first, as the manager takes its buffers from the pool
        // named in extraPools.
        EsTest::SetUp();
        struct ua_buffer_settings s = {2, UA_BUFFER_MIN_SIZE, 4, 3};
        ua_buffer_mgt_configure(&s);
        ASSERT_EQ(ua_buffer_mgt_init(), 0);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the manager goes while the pool still exists. The null settings
        // keep this fixture's values from reaching later tests.
        ua_buffer_mgt_cleanup();
        ua_buffer_mgt_configure(nullptr);
        EsTest::TearDown();
    }
};

TEST_F(BufferManager, AllocFreeAndLimits)
{
    uint32_t h = ua_buffer_mgt_register(this);
    ASSERT_NE(h, 0u);
    ua_buffer* a = ua_buffer_alloc(h);
    ua_buffer* b = ua_buffer_alloc(h);
    ua_buffer* c = ua_buffer_alloc(h);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->len, UA_BUFFER_MIN_SIZE);
    // The data starts directly behind the header, in the same pool element.
    EXPECT_EQ(a->data, reinterpret_cast<uint8_t*>(a + 1));
    EXPECT_EQ(ua_buffer_alloc(h), nullptr);
    EXPECT_TRUE(traced("ua_buffer_alloc: reached maximum number of buffers on connection"));
    // A chain of three goes back in one call.
    a->next = b;
    b->next = c;
    ua_buffer_free(a);
    // in_use falls back to 0 while max_in_use keeps the peak of 3.
    EXPECT_EQ(ua_buffer_mgt_table()->in_use, 0u);
    EXPECT_EQ(ua_buffer_mgt_table()->max_in_use, 3u);
    EXPECT_EQ(ua_buffer_mgt_unregister(h), 0);
}

TEST_F(BufferManager, InvalidHandles)
{
    // The low byte of a handle is the index of its entry, as the h & 0xFF look-ups in the tests
    // below show; the upper bits tell apart successive users of that entry. Flipping 0x100
    // therefore gives the right entry with a wrong handle, and 7 names an entry beyond the two
    // configured.
    uint32_t h = ua_buffer_mgt_register(this);
    // Same entry index, other upper bits.
    EXPECT_EQ(ua_buffer_alloc(h ^ 0x100u), nullptr);
    EXPECT_TRUE(traced("ua_buffer_alloc: invalid connection handle"));
    EXPECT_EQ(ua_buffer_alloc(7), nullptr);
    EXPECT_EQ(ua_buffer_mgt_unregister(h ^ 0x100u), UA_EBADINVALIDARGUMENT);
    EXPECT_EQ(ua_buffer_mgt_unregister(h), 0);
}

TEST_F(BufferManager, UnregisterWithBuffersOutIsDeferred)
{
    uint32_t h = ua_buffer_mgt_register(this);
    ua_buffer* a = ua_buffer_alloc(h);
    ua_buffer* b = ua_buffer_alloc(h);
    // Unregistering succeeds although two buffers are out. The entry then refuses new buffers but
    // stays occupied, so that the buffers still out find it when they come back.
    EXPECT_EQ(ua_buffer_mgt_unregister(h), 0);
    EXPECT_TRUE(traced("Detected buffer leak for connection handle"));
    EXPECT_EQ(ua_buffer_alloc(h), nullptr);
    EXPECT_TRUE(traced("alloc on unregistered connection"));
    ua_buffer_free(a);
    EXPECT_EQ(ua_buffer_mgt_table()->entries[h & 0xFF].handle, h);
    // The last buffer to return completes the unregister and sets the entry's handle to 0. From
    // then on the old handle is simply invalid, which is why the trace line of the next allocation
    // differs from the one above.
    ua_buffer_free(b);
    EXPECT_TRUE(traced("deferred unregister of connection handle"));
    EXPECT_EQ(ua_buffer_mgt_table()->entries[h & 0xFF].handle, 0u);
    traceLines().clear();
    EXPECT_EQ(ua_buffer_alloc(h), nullptr);
    EXPECT_TRUE(traced("invalid connection handle"));
}

// A buffer freed a second time is refused: the connection's count, its deferred unregister and the
// pool stay as they were.
TEST_F(BufferManager, ASecondFreeOfABufferChangesNothing)
{
    uint32_t h = ua_buffer_mgt_register(this);
    ua_buffer* a = ua_buffer_alloc(h);
    ua_buffer* b = ua_buffer_alloc(h);
    ASSERT_TRUE(a && b);
    // Unregistering first makes the case sharp: were the second free of a counted, in_use would
    // drop from 1 to 0 and the entry would be released while b is still out.
    EXPECT_EQ(ua_buffer_mgt_unregister(h), 0);
    ua_buffer_free(a);
    traceLines().clear();
    ua_buffer_free(a);
    EXPECT_TRUE(traced("ua_buffer_free: invalid connection handle"));
    EXPECT_EQ(ua_buffer_mgt_table()->entries[h & 0xFF].handle, h) << "still waiting for b";
    EXPECT_EQ(ua_buffer_mgt_table()->entries[h & 0xFF].in_use, 1u);
    EXPECT_EQ(ua_buffer_mgt_table()->in_use, 1u);
    ua_buffer_free(b);
    EXPECT_EQ(ua_buffer_mgt_table()->entries[h & 0xFF].handle, 0u);
    EXPECT_EQ(ua_buffer_mgt_table()->in_use, 0u);
    // The pool hands out each of its buffers once.
    uint32_t again = ua_buffer_mgt_register(this);
    ua_buffer* x = ua_buffer_alloc(again);
    ua_buffer* y = ua_buffer_alloc(again);
    ASSERT_TRUE(x && y);
    // Had the second free put the element into the pool's free list twice, two allocations could
    // return the same address.
    EXPECT_NE(x, y);
    ua_buffer_free(x);
    ua_buffer_free(y);
    ua_buffer_mgt_unregister(again);
}

TEST_F(BufferManager, EncoderTakesFurtherBuffersWithinItsLimits)
{
    uint32_t h = ua_buffer_mgt_register(this);
    ua_encoder e;
    ua_encoder_init(&e);
    e.conn_handle = h;
    e.max_buffers = 2;
    e.max_bytes = 1u << 20;
    // The reserves take 16 bytes from the room in a buffer. A write of one full buffer size thus
    // fills the first buffer and puts its last 16 bytes into a second.
    e.head_reserve = 8;
    e.tail_reserve = 8;
    std::vector<uint8_t> data(3 * UA_BUFFER_MIN_SIZE, 0x42);
    EXPECT_EQ(ua_encoder_write(&e, data.data(), UA_BUFFER_MIN_SIZE), 0);
    EXPECT_EQ(e.num_buffers, 2u);
    EXPECT_EQ(ua_encoder_position(&e), UA_BUFFER_MIN_SIZE);
    // pos includes the reserved head and stops before the reserved tail, whereas the position of
    // the encoder counts written bytes alone.
    EXPECT_EQ(e.first->pos, UA_BUFFER_MIN_SIZE - 8);
    // The second buffer has 16 bytes in use besides its reserves, too little room for another full
    // size. A third buffer would pass max_buffers; max_bytes is far from reached.
    EXPECT_EQ(ua_encoder_write(&e, data.data(), UA_BUFFER_MIN_SIZE), UA_EBADENCODERLIMIT);
    ua_encoder_clear(&e);
    EXPECT_EQ(ua_buffer_mgt_table()->in_use, 0u);
    ua_buffer_mgt_unregister(h);
}

TEST(BufferManagerSettings, TooSmallBufferSize)
{
    traceLines().clear();
    // No fixture stands behind this test, so it turns on the trace itself and resets settings and
    // callback at the end.
    ua_trace_set_callback(collectTrace);
    ua_trace_set_masks(0xFF, 0x7FFFF);
    struct ua_buffer_settings s = {1, 100, 4, 1};
    ua_buffer_mgt_configure(&s);
    EXPECT_EQ(ua_buffer_mgt_init(), UA_EBADINVALIDARGUMENT);
    EXPECT_TRUE(traced("Configured buffer size 100 too small; must be at least 8192 bytes."));
    ua_buffer_mgt_configure(nullptr);
    ua_trace_set_callback(nullptr);
}

// The system's own configuration: no entries, so every handle is invalid.
TEST_F(EsTest, BufferManagerWithoutEntriesRefusesEveryHandle)
{
    ASSERT_EQ(ua_base_init(), 0);
    EXPECT_EQ(ua_buffer_alloc(0), nullptr);
    EXPECT_EQ(ua_buffer_alloc(1), nullptr);
    EXPECT_TRUE(traced("ua_buffer_alloc: invalid connection handle: 1"));
    ua_encoder e;
    ua_encoder_init(&e);
    // One buffer is allowed, so it is the refused allocation and not the encoder's limit that ends
    // the call. The encoder reports it as UA_EBADNOBUFFER.
    e.max_buffers = 1;
    uint8_t byte = 1;
    EXPECT_EQ(ua_encode_byte(&e, &byte), UA_EBADNOBUFFER);
    ua_base_cleanup();
}

} // namespace
