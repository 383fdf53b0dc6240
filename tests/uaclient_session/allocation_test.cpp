// Heap allocations of a Read through the session: the values of a large Read reach the caller's
// UaDataValues without a heap block per value beyond what a value holds itself (the text of a
// string); a larger message may only take a few more blocks as its buffers grow; a Read repeated
// into the same values reuses their buffer and the request's. Counted with a
// malloc hook of this test program (the sanitizers' hook in their builds).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

#include <opcua_identifiers.h>
#include <uaclient/uasession.h>

#include "plainsession.h"
#include "session_fixture.h"
#include "testserver.h"

namespace {
std::atomic<unsigned long> g_allocations{0};
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime (its header is not installed everywhere).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void countAllocation(const volatile void*, size_t)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}
void ignoreFree(const volatile void*) {}
const int g_hooked = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree);
} // namespace
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void free(void* p)
{
    __libc_free(p);
}
}
#endif

using namespace UaClientSdk;

namespace {

class ReadAllocations : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sessiontest::initStack();
        std::string error;
        server_ = kestrova::test::TestServer::start({}, &error).release();
        ASSERT_NE(server_, nullptr) << error;
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(server_, nullptr);
        ASSERT_TRUE(kestrova::test::connectPlainSession(session_, server_->endpointUrl(), "allocations").isGood());
    }
    void TearDown() override
    {
        ServiceSettings settings;
        session_.disconnect(settings, OpcUa_True);
    }

    // Heap blocks of a Read of `count` nodes cycling through `nodes`: the fewest over a few
    // calls (another thread of the session may allocate meanwhile), each into empty values or
    // (`sameValues`) into those of the call before.
    unsigned long allocationsOfRead(const std::vector<OpcUa_UInt32>& nodes, OpcUa_UInt32 count, bool sameValues = false)
    {
        UaReadValueIds ids;
        ids.allocate(count);
        for (OpcUa_UInt32 i = 0; i < count; i++)
        {
            ids[i].NodeId.Identifier.Numeric = nodes[i % nodes.size()];
            ids[i].AttributeId = 13;
        }
        ServiceSettings settings;
        settings.CallTimeout = 60000;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        unsigned long fewest = ~0ul;
        for (int call = 0; call < 5; call++)
        {
            if (!sameValues)
            {
                values.removeAll();
            }
            const unsigned long before = g_allocations.load();
            UaStatus status = session_.read(settings, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics);
            const unsigned long after = g_allocations.load();
            EXPECT_TRUE(status.isGood()) << status.displayText().utf8Text();
            EXPECT_EQ(values.length(), count);
            for (OpcUa_UInt32 i = 0; i < values.length(); i++)
            {
                EXPECT_TRUE(OpcUa_IsGood(values[i].StatusCode)) << i;
            }
            if (call > 0) // the first call may warm caches
            {
                fewest = std::min(fewest, after - before);
            }
        }
        return fewest;
    }

    // Blocks a larger request and response may add as their buffers grow (geometrically).
    static const unsigned long kGrowth = 16;

    static kestrova::test::TestServer* server_;
    UaSession session_;
};

kestrova::test::TestServer* ReadAllocations::server_ = nullptr;

// The same values read again into the same UaDataValues: the response is decoded on the caller's
// stack and the values into the buffer of the previous Read, the request header borrows the
// session's token (this server's is not numeric), and a large request is encoded into the buffer
// the channel kept from the previous one. Values without heap cost of their own: no block at all.
TEST_F(ReadAllocations, RepeatedReadTakesNoHeapBlock)
{
    const std::vector<OpcUa_UInt32> state = {OpcUaId_Server_ServerStatus_State};
    EXPECT_EQ(allocationsOfRead(state, 1, true), 0u);
    const std::vector<OpcUa_UInt32> scalars = {OpcUaId_Server_ServerStatus_State, OpcUaId_Server_ServerStatus_CurrentTime,
                                               OpcUaId_Server_ServerStatus_StartTime};
    EXPECT_EQ(allocationsOfRead(scalars, 3000, true), 0u);
}

// The same values read again into the same UaDataValues: the response is decoded on the caller's
// stack and the values into the buffer of the previous Read, so the Read takes one block fewer
// than a Read into empty values (its values' buffer).
TEST_F(ReadAllocations, RepeatedReadReusesTheValuesBuffer)
{
    const std::vector<OpcUa_UInt32> state = {OpcUaId_Server_ServerStatus_State};
    EXPECT_EQ(allocationsOfRead(state, 1, true) + 1, allocationsOfRead(state, 1));
}

// Reads of changing counts into the same UaDataValues (the buffer of the previous Read taken
// again where the count fits it, a new one where not): every value is the one of its node.
TEST_F(ReadAllocations, ReadsOfChangingCountsIntoTheSameValues)
{
    const OpcUa_UInt32 nodes[] = {OpcUaId_Server_ServerStatus_State, OpcUaId_Server_ServerStatus_BuildInfo_ProductName,
                                  OpcUaId_Server_ServerStatus_CurrentTime};
    const OpcUa_Byte types[] = {OpcUaType_Int32, OpcUaType_String, OpcUaType_DateTime};
    ServiceSettings settings;
    settings.CallTimeout = 60000;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    for (OpcUa_UInt32 count : {3u, 1u, 2u, 3u, 3u, 1000u, 1u, 4u, 3u})
    {
        SCOPED_TRACE(count);
        UaReadValueIds ids;
        ids.allocate(count);
        for (OpcUa_UInt32 i = 0; i < count; i++)
        {
            // shifted by the count: a value left from the previous Read would show
            ids[i].NodeId.Identifier.Numeric = nodes[(i + count) % 3];
            ids[i].AttributeId = 13;
        }
        UaStatus status = session_.read(settings, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics);
        ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
        ASSERT_EQ(values.length(), count);
        for (OpcUa_UInt32 i = 0; i < count; i++)
        {
            ASSERT_TRUE(OpcUa_IsGood(values[i].StatusCode)) << i;
            ASSERT_EQ(values[i].Value.Datatype, types[(i + count) % 3]) << i;
            ASSERT_EQ(values[i].Value.ArrayType, OpcUa_VariantArrayType_Scalar) << i;
        }
    }
}

// The previous values of a Read are cleared once its request is sent, or, when it is not sent,
// with the call: a Read that fails leaves the values empty and nothing of them behind (the leak
// check of the sanitizer builds).
TEST_F(ReadAllocations, FailedReadFreesThePreviousValues)
{
    const OpcUa_UInt32 count = 2000;
    UaReadValueIds ids;
    ids.allocate(count);
    for (OpcUa_UInt32 i = 0; i < count; i++)
    {
        ids[i].NodeId.Identifier.Numeric = OpcUaId_Server_ServerStatus_BuildInfo_ProductName;
        ids[i].AttributeId = 13;
    }
    ServiceSettings settings;
    settings.CallTimeout = 60000;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    for (int call = 0; call < 2; call++)
    {
        ASSERT_TRUE(session_.read(settings, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics).isGood());
        ASSERT_EQ(values.length(), count);
        ASSERT_EQ(values[count - 1].Value.Datatype, OpcUaType_String);
    }
    ServiceSettings disconnect;
    ASSERT_TRUE(session_.disconnect(disconnect, OpcUa_True).isGood());
    EXPECT_TRUE(session_.read(settings, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics).isBad());
    EXPECT_EQ(values.length(), 0u);
}

TEST_F(ReadAllocations, ValuesWithoutHeapCostNoBlockEach)
{
    const std::vector<OpcUa_UInt32> scalars = {OpcUaId_Server_ServerStatus_State, OpcUaId_Server_ServerStatus_CurrentTime,
                                               OpcUaId_Server_ServerStatus_StartTime};
    const unsigned long one = allocationsOfRead(scalars, 1);
    const unsigned long many = allocationsOfRead(scalars, 3000);
    EXPECT_LE(many, one + kGrowth) << "one node: " << one << ", 3000 nodes: " << many;
}

TEST_F(ReadAllocations, StringValuesCostTheirTextOnly)
{
    const std::vector<OpcUa_UInt32> strings = {OpcUaId_Server_ServerStatus_BuildInfo_ProductName,
                                               OpcUaId_Server_ServerStatus_BuildInfo_ManufacturerName};
    const unsigned long one = allocationsOfRead(strings, 1);
    const unsigned long many = allocationsOfRead(strings, 3000);
    EXPECT_LE(many, one + 2999 + kGrowth) << "one node: " << one << ", 3000 nodes: " << many;
}

} // namespace
