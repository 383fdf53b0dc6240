// Stack set-up: the configuration record, the effective limits and the counted start.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <opcua_proxystub.h>
#include <uabase/uastacksetup.h>

namespace
{
// Runs first: the effective limits hold their defaults before any setter.
TEST(UaStackSetupTest, EffectiveLimitsStartWithTheDefaults)
{
    // The same figures return in the later tests as the fallback for a limit set to 0 or below.
    EXPECT_EQ(16777216u, UaStackSetup::maxAlloc());
    EXPECT_EQ(16646145u, UaStackSetup::maxStringLength());
    EXPECT_EQ(16646145u, UaStackSetup::maxByteStringLength());
    EXPECT_EQ(65536u, UaStackSetup::maxArrayLength());
    EXPECT_EQ(16777216u, UaStackSetup::maxMessageSize());
}

TEST(UaStackSetupTest, SetterFillsTheRecordAndKeepsValuesUnchanged)
{
    // Covers three kinds of value at once: zero, negative and positive. The record keeps each as
    // given, while the effective getters replace 0 and -5 by the defaults and take the 100 as it
    // is.
    UaStackSetup::setSerializerLimits(0, -5, 100, 0, 0);
    // Refers to the live record, so the setters called further down show through it without
    // fetching it again.
    const OpcUa_ProxyStubConfiguration& record = UaStackSetup::configuration();
    EXPECT_EQ(0, record.iSerializer_MaxAlloc);
    EXPECT_EQ(-5, record.iSerializer_MaxStringLength);
    EXPECT_EQ(100, record.iSerializer_MaxByteStringLength);
    EXPECT_EQ(0, record.iSerializer_MaxArrayLength);
    EXPECT_EQ(0, record.iSerializer_MaxMessageSize);
    EXPECT_EQ(16777216u, UaStackSetup::maxAlloc());
    EXPECT_EQ(16646145u, UaStackSetup::maxStringLength());
    EXPECT_EQ(100u, UaStackSetup::maxByteStringLength());
    EXPECT_EQ(65536u, UaStackSetup::maxArrayLength());
    EXPECT_EQ(16777216u, UaStackSetup::maxMessageSize());

    // The rest of the record holds the program's defaults.
    EXPECT_FALSE(record.bProxyStub_Trace_Enabled);
    EXPECT_EQ(-1, record.uProxyStub_Trace_Level);
    EXPECT_TRUE(record.bSecureListener_ThreadPool_Enabled);
    EXPECT_EQ(-1, record.iSecureListener_ThreadPool_MaxJobs);
    EXPECT_TRUE(record.bSecureListener_ThreadPool_BlockOnAdd);
    EXPECT_FALSE(record.bTcpListener_ClientThreadsEnabled);
    EXPECT_EQ(-1, record.iTcpTransport_MaxChunkCount);

    // The numbers differ from one another, so two arguments stored in each other's field would be
    // noticed.
    UaStackSetup::setThreadPoolSettings(false, 3, 7, 50, false, 0);
    UaStackSetup::setTcpSettings(true, 8192, -1, 0, 12);
    // Setters do not correct or compare values: a maximum of -3 below a minimum of 60000 is stored
    // as it stands.
    UaStackSetup::setSecureChannelLifetimes(60000, -3);
    EXPECT_FALSE(record.bSecureListener_ThreadPool_Enabled);
    EXPECT_EQ(3, record.iSecureListener_ThreadPool_MinThreads);
    EXPECT_EQ(7, record.iSecureListener_ThreadPool_MaxThreads);
    EXPECT_EQ(50, record.iSecureListener_ThreadPool_MaxJobs);
    EXPECT_FALSE(record.bSecureListener_ThreadPool_BlockOnAdd);
    EXPECT_EQ(0, record.iSecureListener_ThreadPool_Timeout);
    EXPECT_TRUE(record.bTcpListener_ClientThreadsEnabled);
    EXPECT_EQ(8192, record.iTcpListener_DefaultChunkSize);
    EXPECT_EQ(-1, record.iTcpConnection_DefaultChunkSize);
    EXPECT_EQ(0, record.iTcpTransport_MaxMessageLength);
    EXPECT_EQ(12, record.iTcpTransport_MaxChunkCount);
    EXPECT_EQ(60000, record.iSecureConnection_MinRevisedSecureChannelLifetime);
    EXPECT_EQ(-3, record.iSecureConnection_MaxRevisedSecureChannelLifetime);
}

TEST(UaStackSetupTest, CountedStartPassesTheRecordToTheStack)
{
    UaStackSetup::setSerializerLimits(1000, 200, 300, 40, 5000);
    EXPECT_FALSE(OpcUa_ProxyStub_IsInitialized());
    // The use count is unsigned, so a cleanup without a start must leave it at 0 instead of
    // wrapping round.
    UaStackSetup::cleanup(); // not started: nothing
    EXPECT_EQ(0u, UaStackSetup::useCount());

    // The first start hands over the record filled above, which is why the limits 40 and 5000
    // appear in the stack.
    ASSERT_EQ(0, UaStackSetup::initialize());
    EXPECT_TRUE(OpcUa_ProxyStub_IsInitialized());
    EXPECT_EQ(40u, OpcUa_ProxyStub_g_Limits.MaxArrayLength);
    EXPECT_EQ(5000u, OpcUa_ProxyStub_g_Limits.MaxMessageSize);

    ASSERT_EQ(0, UaStackSetup::initialize());
    EXPECT_EQ(2u, UaStackSetup::useCount());
    // Takes the count from 2 to 1, and the stack must stay up for the remaining user.
    UaStackSetup::cleanup();
    EXPECT_TRUE(OpcUa_ProxyStub_IsInitialized());

    // Setters change the record only; reinitialize hands it to the running stack.
    UaStackSetup::setSerializerLimits(0, 0, 0, 77, 0);
    EXPECT_EQ(40u, OpcUa_ProxyStub_g_Limits.MaxArrayLength);
    EXPECT_EQ(0, UaStackSetup::reinitialize());
    EXPECT_EQ(77u, OpcUa_ProxyStub_g_Limits.MaxArrayLength);
    // The record holds 0 for this limit, yet the stack receives the effective default and not the
    // raw 0.
    EXPECT_EQ(16777216u, OpcUa_ProxyStub_g_Limits.MaxMessageSize);
    // Returns the limits to their defaults, in the record and in the running stack, so that later
    // tests do not inherit the 77.
    UaStackSetup::setSerializerLimits(0, 0, 0, 0, 0);
    EXPECT_EQ(0, UaStackSetup::applyConfiguration());

    // One cleanup is enough to reach 0 here, which also shows that reinitialize and
    // applyConfiguration do not raise the count.
    UaStackSetup::cleanup();
    EXPECT_EQ(0u, UaStackSetup::useCount());
    EXPECT_FALSE(OpcUa_ProxyStub_IsInitialized());
    UaStackSetup::cleanup();
    EXPECT_EQ(0u, UaStackSetup::useCount());

    // A released stack starts again.
    ASSERT_EQ(0, UaStackSetup::initialize());
    EXPECT_TRUE(OpcUa_ProxyStub_IsInitialized());
    UaStackSetup::cleanup();
    EXPECT_FALSE(OpcUa_ProxyStub_IsInitialized());
}
// The edge cases of the stack set-up in one table; each row leaves the stack released and the
// limits at their defaults.
TEST(UaStackSetupTest, EdgeRows)
{
    struct Row
    {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Row> rows = {
        {"limits 0, -5, 100, 0, 0: stored unchanged, effective defaults except 100",
         [] {
             UaStackSetup::setSerializerLimits(0, -5, 100, 0, 0);
             const OpcUa_ProxyStubConfiguration& record = UaStackSetup::configuration();
             EXPECT_EQ(0, record.iSerializer_MaxAlloc);
             EXPECT_EQ(-5, record.iSerializer_MaxStringLength);
             EXPECT_EQ(100, record.iSerializer_MaxByteStringLength);
             EXPECT_EQ(0, record.iSerializer_MaxArrayLength);
             EXPECT_EQ(0, record.iSerializer_MaxMessageSize);
             EXPECT_EQ(16777216u, UaStackSetup::maxAlloc());
             EXPECT_EQ(16646145u, UaStackSetup::maxStringLength());
             EXPECT_EQ(100u, UaStackSetup::maxByteStringLength());
             EXPECT_EQ(65536u, UaStackSetup::maxArrayLength());
             EXPECT_EQ(16777216u, UaStackSetup::maxMessageSize());
         }},
        {"a setter before initialize: initialize hands the changed record to the stack",
         [] {
             // Set while the stack is down, so the values can reach it only through the start that
             // follows.
             UaStackSetup::setSerializerLimits(0, 0, 0, 33, 4444);
             ASSERT_EQ(0, UaStackSetup::initialize());
             EXPECT_EQ(33u, OpcUa_ProxyStub_g_Limits.MaxArrayLength);
             EXPECT_EQ(4444u, OpcUa_ProxyStub_g_Limits.MaxMessageSize);
             UaStackSetup::cleanup();
         }},
        {"two initialize, one cleanup: still up; the second cleanup releases",
         [] {
             ASSERT_EQ(0, UaStackSetup::initialize());
             ASSERT_EQ(0, UaStackSetup::initialize());
             UaStackSetup::cleanup();
             EXPECT_TRUE(OpcUa_ProxyStub_IsInitialized());
             UaStackSetup::cleanup();
             EXPECT_FALSE(OpcUa_ProxyStub_IsInitialized());
             EXPECT_EQ(0u, UaStackSetup::useCount());
         }},
    };
    for (const Row& row : rows)
    {
        // Names the row in any failure reported while it runs.
        SCOPED_TRACE(row.name);
        row.run();
        // A row left early by a failed ASSERT skips its own cleanup calls. This loop gives back
        // whatever uses remain, so the next row starts with a released stack.
        while (UaStackSetup::useCount() > 0)
            UaStackSetup::cleanup();
        // The limits are static and outlive the row, so they are reset here; 0 makes every
        // effective limit fall back to its default.
        UaStackSetup::setSerializerLimits(0, 0, 0, 0, 0);
    }
}
} // namespace
