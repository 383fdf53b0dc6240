// The configuration record, the effective limits and the process-wide tables.
#include <gtest/gtest.h>

#include <string>

#include "core_test_util.h"

namespace {

// Leaves the stack released after each test.
struct ProxyStubSession
{
    // Releases in the reverse order of the set-up, the proxy/stub before the platform layer. It
    // also runs when an ASSERT ends a test early, and a test that has already called Clear itself
    // does no harm.
    ~ProxyStubSession()
    {
        OpcUa_ProxyStub_Clear();
        OpcUa_P_Clean();
    }
};

} // namespace

TEST(StackProxyStub, InitConfigurationDefaults)
{
    OpcUa_ProxyStubConfiguration c;
    // The fill pattern differs from every expected default, so a field that InitConfiguration
    // forgets to set shows up in the checks below.
    std::memset(&c, 0x5A, sizeof(c));
    ASSERT_EQ(OpcUa_Good, OpcUa_ProxyStub_InitConfiguration(&c));
    EXPECT_EQ(OpcUa_False, c.bProxyStub_Trace_Enabled);
    // In this record -1 means not set. The number that applies is worked out only when the record
    // is passed to Initialize.
    EXPECT_EQ(-1, c.uProxyStub_Trace_Level);
    const OpcUa_Int32 limits[] = {
        c.iSerializer_MaxAlloc, c.iSerializer_MaxStringLength, c.iSerializer_MaxByteStringLength,
        c.iSerializer_MaxArrayLength, c.iSerializer_MaxMessageSize, c.iSecureListener_ThreadPool_MinThreads,
        c.iSecureListener_ThreadPool_MaxThreads, c.iSecureListener_ThreadPool_MaxJobs,
        c.iSecureListener_ThreadPool_Timeout, c.iSecureConnection_MinRevisedSecureChannelLifetime,
        c.iSecureConnection_MaxRevisedSecureChannelLifetime, c.iTcpListener_DefaultChunkSize,
        c.iTcpConnection_DefaultChunkSize, c.iTcpTransport_MaxMessageLength, c.iTcpTransport_MaxChunkCount,
    };
    for (OpcUa_Int32 value : limits)
    {
        EXPECT_EQ(-1, value);
    }
    EXPECT_EQ(OpcUa_True, c.bSecureListener_ThreadPool_Enabled);
    EXPECT_EQ(OpcUa_True, c.bSecureListener_ThreadPool_BlockOnAdd);
    EXPECT_EQ(OpcUa_False, c.bTcpListener_ClientThreadsEnabled);
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_ProxyStub_InitConfiguration(nullptr));
}

TEST(StackProxyStub, EffectiveLimitsApplyDefaultsForZeroAndNegative)
{
    ProxyStubSession session;
    ASSERT_EQ(OpcUa_Good, OpcUa_P_Initialize());
    OpcUa_ProxyStubConfiguration c;
    OpcUa_ProxyStub_InitConfiguration(&c);
    // The five serializer fields cover the three cases: zero, a negative value other than -1, and
    // a positive value. Only the positive one is a real setting; the fields not touched here keep
    // their -1.
    c.iSerializer_MaxAlloc = 0;
    c.iSerializer_MaxStringLength = -5;
    c.iSerializer_MaxByteStringLength = 100;
    c.iSerializer_MaxArrayLength = 0;
    c.iSerializer_MaxMessageSize = 0;
    ASSERT_EQ(OpcUa_Good, OpcUa_ProxyStub_Initialize(&c));
    EXPECT_TRUE(OpcUa_ProxyStub_IsInitialized());
    EXPECT_EQ(0, c.iSerializer_MaxAlloc) << "the record itself is not changed";
    // This is 16 * 1024 * 1024, put in place of the 0 in the record.
    EXPECT_EQ(16777216u, OpcUa_ProxyStub_g_Limits.MaxAlloc);
    EXPECT_EQ(16646145u, OpcUa_ProxyStub_g_Limits.MaxStringLength);
    // A positive value passes through unchanged, even one far below the default.
    EXPECT_EQ(100u, OpcUa_ProxyStub_g_Limits.MaxByteStringLength);
    EXPECT_EQ(65536u, OpcUa_ProxyStub_g_Limits.MaxArrayLength);
    EXPECT_EQ(16777216u, OpcUa_ProxyStub_g_Limits.MaxMessageSize);
    // The thread pool and transport fields were left at -1 by InitConfiguration, so their defaults
    // must appear too.
    EXPECT_EQ(static_cast<OpcUa_UInt32>(OPCUA_THREADPOOL_MINTHREADS_DEFAULT), OpcUa_ProxyStub_g_Limits.ThreadPoolMinThreads);
    EXPECT_EQ(static_cast<OpcUa_UInt32>(OPCUA_THREADPOOL_MAXTHREADS_DEFAULT), OpcUa_ProxyStub_g_Limits.ThreadPoolMaxThreads);
    EXPECT_EQ(static_cast<OpcUa_UInt32>(OPCUA_TCPTRANSPORT_MAXMESSAGELENGTH_DEFAULT), OpcUa_ProxyStub_g_Limits.TcpMaxMessageLength);
    EXPECT_GE(OpcUa_ProxyStub_g_Limits.TcpMaxMessageLength, 16u * 1024 * 1024) << "room for the largest responses";

    // The message context follows the effective limits.
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    EXPECT_EQ(16646145u, context.MaxStringLength);
    EXPECT_EQ(100u, context.MaxByteStringLength);
    // The array limit is the exception: the effective limit is 65536 here, yet the context starts
    // with 0, which means no limit. Code that needs an array limit in a context must set it there.
    EXPECT_EQ(0u, context.MaxArrayLength);
    OpcUa_MessageContext_Clear(&context);

    // A changed record takes effect with ReInitialize.
    c.iSerializer_MaxArrayLength = 1000;
    c.iSecureListener_ThreadPool_MinThreads = 4;
    c.iSecureListener_ThreadPool_MaxThreads = 3; // below the minimum: raised to it
    c.iTcpTransport_MaxChunkCount = 20;
    c.bSecureListener_ThreadPool_Enabled = OpcUa_False;
    // ReInitialize works on the running stack without a Clear in between. It reads the whole
    // record again, so the values set earlier in this test still apply.
    ASSERT_EQ(OpcUa_Good, OpcUa_ProxyStub_ReInitialize(&c));
    EXPECT_EQ(1000u, OpcUa_ProxyStub_g_Limits.MaxArrayLength);
    EXPECT_EQ(4u, OpcUa_ProxyStub_g_Limits.ThreadPoolMinThreads);
    // With a minimum of 4 and a maximum of 3 the larger of the two wins, which gives a pool of
    // exactly 4 threads. The minimum is not lowered.
    EXPECT_EQ(4u, OpcUa_ProxyStub_g_Limits.ThreadPoolMaxThreads);
    EXPECT_EQ(20u, OpcUa_ProxyStub_g_Limits.TcpMaxChunkCount);
    EXPECT_EQ(OpcUa_False, OpcUa_ProxyStub_g_Limits.ThreadPoolEnabled);
    std::string config = OpcUa_ProxyStub_GetConfigString();
    // The text shows the value that is in force after ReInitialize, not the default.
    EXPECT_NE(std::string::npos, config.find("Serializer_MaxArrayLength=1000")) << config;
    EXPECT_NE(std::string::npos, std::string(OpcUa_ProxyStub_GetStaticConfigString()).find('\\'));

    OpcUa_ProxyStub_Clear();
    EXPECT_FALSE(OpcUa_ProxyStub_IsInitialized());
    // Clear resets the limits and does not leave the last record's 1000 behind, so code that reads
    // them afterwards still finds usable numbers.
    EXPECT_EQ(65536u, OpcUa_ProxyStub_g_Limits.MaxArrayLength) << "defaults again after Clear";
}

TEST(StackProxyStub, RecordDoesNotSwitchTheTraceOff)
{
    ProxyStubSession session;
    // Mask and hook are process-wide, so the old values are kept here and put back at the end of
    // the test.
    OpcUa_UInt32 mask = OpcUa_Trace_GetTraceLevel();
    OpcUa_Trace_ChangeTraceLevel(OPCUA_TRACE_OUTPUT_LEVEL_ERROR);
    OpcUa_Trace_Toggle(OpcUa_True);
    OpcUa_P_TraceHook* hook = g_OpcUa_P_TraceHook;
    // Swallows the lines so that the test prints nothing. Whether tracing is on is read from the
    // return value of OpcUa_Trace_Imp instead.
    g_OpcUa_P_TraceHook = [](OpcUa_UInt32, const OpcUa_CharA*, va_list) {};

    OpcUa_ProxyStubConfiguration c;
    // The default record says trace disabled and level -1. Both calls below must take that as no
    // request, not as an order to switch off a trace that the application has enabled.
    OpcUa_ProxyStub_InitConfiguration(&c);
    ASSERT_EQ(OpcUa_Good, OpcUa_ProxyStub_Initialize(&c));
    ASSERT_EQ(OpcUa_Good, OpcUa_ProxyStub_ReInitialize(&c));
    EXPECT_TRUE(OpcUa_Trace_Imp(OPCUA_TRACE_LEVEL_ERROR, "still on\n")) << "a default record leaves the trace alone";

    // Once the record enables the trace, its level counts and replaces the mask that was set by
    // hand.
    c.bProxyStub_Trace_Enabled = OpcUa_True;
    c.uProxyStub_Trace_Level = OPCUA_TRACE_OUTPUT_LEVEL_ALL;
    ASSERT_EQ(OpcUa_Good, OpcUa_ProxyStub_ReInitialize(&c));
    EXPECT_EQ(OPCUA_TRACE_OUTPUT_LEVEL_ALL, OpcUa_Trace_GetTraceLevel());

    OpcUa_Trace_Toggle(OpcUa_False);
    OpcUa_Trace_ChangeTraceLevel(mask);
    g_OpcUa_P_TraceHook = hook;
}

TEST(StackProxyStub, InitializeFillsTheProcessTables)
{
    ProxyStubSession session;
    ASSERT_EQ(OpcUa_Good, OpcUa_P_Initialize());
    OpcUa_ProxyStubConfiguration c;
    OpcUa_ProxyStub_InitConfiguration(&c);
    ASSERT_EQ(OpcUa_Good, OpcUa_ProxyStub_Initialize(&c));
    ASSERT_EQ(OpcUa_Good, OpcUa_ProxyStub_Initialize(&c)) << "a second call only applies the record";

    // ASSERT, because the next line reads element 0.
    ASSERT_GE(OpcUa_ProxyStub_g_NamespaceUris.Count, 1u);
    // OPC UA reserves namespace index 0 for this URI, so it has to be the first entry.
    EXPECT_STREQ("http://opcfoundation.org/UA/", OpcUa_String_GetRawString(&OpcUa_ProxyStub_g_NamespaceUris.Values[0]));
    EXPECT_EQ(1u, OpcUa_ProxyStub_g_NamespaceUris.Count) << "not added twice";

    // The standard types are known: a structure found by its DataType and its binary encoding id.
    OpcUa_EncodeableType* byDataType = nullptr;
    OpcUa_EncodeableType* byEncoding = nullptr;
    // A null namespace stands for namespace 0. The two numbers are different ids of one type, so
    // both lookups must lead to the same type object.
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, 15006, nullptr, &byDataType));
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, 15422, nullptr, &byEncoding));
    EXPECT_EQ(byDataType, byEncoding);
    EXPECT_STREQ("UABinaryFileDataType", byDataType->TypeName);
    // A lower bound instead of an exact number, so the check still holds when the set of standard
    // types grows.
    EXPECT_GT(OpcUa_ProxyStub_g_EncodeableTypes.TypeCount, 100);

    // Types added through the proxy/stub land in the same table.
    OpcUa_EncodeableType custom;
    // Members that are not set below are then zero or null instead of stack garbage.
    std::memset(&custom, 0, sizeof(custom));
    custom.TypeName = const_cast<char*>("ApplicationRecordDataType");
    // Ids are unique only within their namespace, so a small number like 1 cannot clash with a
    // standard type as long as the URI differs.
    custom.TypeId = 1;
    custom.BinaryEncodingTypeId = 134;
    custom.XmlEncodingTypeId = 127;
    custom.NamespaceUri = const_cast<char*>("http://opcfoundation.org/UA/GDS/");
    // The list carries no length. The null at its end is what stops AddTypes.
    OpcUa_EncodeableType* list[] = { &custom, nullptr };
    ASSERT_EQ(OpcUa_Good, OpcUa_ProxyStub_AddTypes(list));
    OpcUa_EncodeableType* found = nullptr;
    EXPECT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, 134,
                                                         "http://opcfoundation.org/UA/GDS/", &found));
    // The table hands back the very object that was added, not a copy. A type must therefore stay
    // alive for as long as the table refers to it.
    EXPECT_EQ(&custom, found);
    EXPECT_EQ(OpcUa_BadNotFound, OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, 134,
                                                                "urn:wrong", &found));

    // Empties both tables, the standard types included. It is called while custom still exists.
    OpcUa_ProxyStub_Clear();
    EXPECT_EQ(0u, OpcUa_ProxyStub_g_NamespaceUris.Count);
    EXPECT_EQ(OpcUa_BadNotFound, OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, 15006, nullptr, &found));
    OpcUa_ProxyStub_Clear(); // harmless when not initialised
}

// Adding types: what each list does to the table; a refused list leaves it as it was.
TEST(StackProxyStub, AddTypesChangesTheTableOnlyWhenItSucceeds)
{
    ProxyStubSession session;
    ASSERT_EQ(OpcUa_Good, OpcUa_P_Initialize());
    OpcUa_ProxyStubConfiguration c;
    OpcUa_ProxyStub_InitConfiguration(&c);
    ASSERT_EQ(OpcUa_Good, OpcUa_ProxyStub_Initialize(&c));

    // Builds a type with two ids, id and id + 1, so 1000 is also found as 1001. The XML encoding
    // id stays 0, and zero ids are not entered into the table.
    const auto makeType = [](OpcUa_UInt32 id) {
        OpcUa_EncodeableType type;
        std::memset(&type, 0, sizeof(type));
        type.TypeName = const_cast<char*>("Probe");
        type.TypeId = id;
        type.BinaryEncodingTypeId = id + 1;
        type.NamespaceUri = const_cast<char*>("urn:kestrova:probe");
        return type;
    };
    OpcUa_EncodeableType first = makeType(1000);
    OpcUa_EncodeableType second = makeType(2000);
    OpcUa_EncodeableType* none[] = {nullptr};
    // The same pointer twice within one list, to show that duplicates are dropped inside a single
    // call as well as against the table.
    OpcUa_EncodeableType* twice[] = {&first, &first, nullptr};
    OpcUa_EncodeableType* again[] = {&first, nullptr};
    OpcUa_EncodeableType* other[] = {&second, nullptr};
    // One call of AddTypes and the change it must cause. The rows share one table, so each starts
    // from what the rows before it left behind.
    struct Case
    {
        const char* name;
        OpcUa_EncodeableType** list;
        bool allocationFails;
        OpcUa_StatusCode status;
        // By how much TypeCount must grow, which is not always the length of the list.
        int added;
        OpcUa_UInt32 findable; // binary encoding id found afterwards (0: none)
    };
    // The order matters: the third row enters the type that the fourth finds already known, and
    // the failing row has to come before the row that adds the same list successfully.
    const Case cases[] = {
        {"null list", nullptr, false, OpcUa_BadInvalidArgument, 0, 0},
        {"empty list", none, false, OpcUa_Good, 0, 0},
        {"one type twice in a list", twice, false, OpcUa_Good, 1, 1001},
        {"a known type again", again, false, OpcUa_Good, 0, 1001},
        {"no memory", other, true, OpcUa_BadOutOfMemory, 0, 0},
        {"the same list with memory", other, false, OpcUa_Good, 1, 2001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Read anew for each row, because successful rows leave their types in the table.
        const OpcUa_Int32 before = OpcUa_ProxyStub_g_EncodeableTypes.TypeCount;
        // 0 makes the addition run out of memory, while -1 lets every allocation succeed.
        OpcUa_Memory_SetFailureCountdown(c.allocationFails ? 0 : -1);
        const OpcUa_StatusCode status = OpcUa_ProxyStub_AddTypes(c.list);
        // Switched back before anything is checked, so that only the addition itself meets the
        // failure. The status waits in a local until then.
        OpcUa_Memory_SetFailureCountdown(-1);
        EXPECT_EQ(c.status, status);
        // For the list with one type twice this expects before + 1, not before + 2.
        EXPECT_EQ(before + c.added, OpcUa_ProxyStub_g_EncodeableTypes.TypeCount);
        OpcUa_EncodeableType* found = nullptr;
        if (c.findable != 0)
        {
            EXPECT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, c.findable,
                                                                 "urn:kestrova:probe", &found));
        }
        if (c.allocationFails)
        {
            // 2001 is the binary id of second. The failed call must not leave it findable, not
            // even while TypeCount looks right.
            EXPECT_EQ(OpcUa_BadNotFound, OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, 2001,
                                                                        "urn:kestrova:probe", &found));
        }
    }
}
