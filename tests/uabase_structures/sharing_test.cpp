// Sharing and ownership of every structure value class, one table: construction copies deeply,
// copies share, a setter detaches, the shared empty value stays empty, copyOut copies deeply.
// Leaks and double frees show under AddressSanitizer and LeakSanitizer.
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <uabase/uagdsrecord.h>
#include <uabase/uapubsubstructures.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uastructures.h>
#include "structures_test_util.h"

using st::Raw;

namespace {

// Puts each value class through the same sequence of copy, assignment, copyOut and change, with
// the class-specific parts supplied by a table row. A row names the value class, its raw
// structure, a function that fills the structure and, where there is a setter, a change to apply.
// The template compares contents through the type descriptor and record identity through
// sharesWith. A last test copies one constant value on several threads at once and checks that it
// comes out unchanged.
void fillGdsRecord(Raw& raw, uint32_t seed)
{
    OpcUaGds_ApplicationRecordDataType& r = *static_cast<OpcUaGds_ApplicationRecordDataType*>(raw.get());
    r.ApplicationId.Identifier.Numeric = seed;
    st::setText(r.ApplicationUri, "urn:record");
    // Allocated with the stack's allocator, since the structure's Clear function releases the
    // array. The one string in it is initialized before any text is set, because fresh memory is
    // not a valid string.
    r.DiscoveryUrls = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(sizeof(OpcUa_String)));
    OpcUa_String_Initialize(&r.DiscoveryUrls[0]);
    r.NoOfDiscoveryUrls = 1;
    st::setText(r.DiscoveryUrls[0], "opc.tcp://record");
}

// V is the value class and T its raw structure; type must be the descriptor of T. The order of the
// steps matters: the later checks count on value, copy and assigned holding one record, and on
// otherDefault still holding the shared empty one.
template <class V, class T>
void checkSharing(OpcUa_EncodeableType& type, void (*fill)(Raw&, uint32_t), const std::function<OpcUa_StatusCode(V&)>& change)
{
    Raw raw(&type);
    fill(raw, 5);
    const T& source = *static_cast<const T*>(raw.get());

    V value(source);
    // A different address with the same content shows that the constructor copied and did not keep
    // a pointer to the caller's structure.
    EXPECT_NE(static_cast<const T*>(value), &source);
    EXPECT_TRUE(st::same(type, static_cast<const T*>(value), &source));

    V copy(value);
    EXPECT_TRUE(copy.sharesWith(value));
    V assigned;
    V otherDefault;
    EXPECT_TRUE(assigned.sharesWith(otherDefault));
    assigned = value;
    EXPECT_TRUE(assigned.sharesWith(value));
    // The value is one of several holders here; assigning it to itself must leave it attached to
    // the same record.
    assigned = assigned;
    EXPECT_TRUE(assigned.sharesWith(value));

    T out;
    // The structure is not initialized beforehand, so the comparison depends on copyOut writing
    // every member.
    ASSERT_EQ(OpcUa_Good, value.copyOut(&out));
    EXPECT_TRUE(st::same(type, &out, &source));
    // The caller owns the deep copy, and its nested memory leaks if it is not cleared.
    type.Clear(&out);
    EXPECT_EQ(OpcUa_BadInvalidArgument, value.copyOut(nullptr));

    // A std::function made from a null pointer is empty and converts to false, so classes without
    // a setter skip the rest.
    if (change)
    {
        // Three values hold the record before this call. Only the changed one may leave it; the
        // other two must go on sharing the old content.
        ASSERT_EQ(OpcUa_Good, change(copy));
        EXPECT_FALSE(copy.sharesWith(value));
        EXPECT_TRUE(assigned.sharesWith(value));
        EXPECT_TRUE(st::same(type, static_cast<const T*>(value), &source));
        EXPECT_FALSE(st::same(type, static_cast<const T*>(copy), &source));

        // A change of a default value leaves the shared empty value empty.
        V changedDefault;
        ASSERT_EQ(OpcUa_Good, change(changedDefault));
        EXPECT_FALSE(changedDefault.sharesWith(otherDefault));
        Raw empty(&type);
        EXPECT_TRUE(st::same(type, static_cast<const T*>(otherDefault), empty.get()));
        // A value created after the change must be empty too, which a test of the older default
        // alone would not show.
        EXPECT_TRUE(st::same(type, static_cast<const T*>(V()), empty.get()));

        // Only owner: the change happens in place.
        const T* before = static_cast<const T*>(copy);
        ASSERT_EQ(OpcUa_Good, change(copy));
        EXPECT_EQ(before, static_cast<const T*>(copy));
    }
}

struct Row
{
    const char* name;
    std::function<void()> run;
};

// The class name becomes the trace text, and the descriptor name is pasted together from the
// structure name: OpcUa_EnumField gives OpcUa_EnumField_EncodeableType. A change must keep its
// commas inside parentheses, because the preprocessor splits arguments at others.
#define ROW(V, T, change) \
    Row { #V, [] { checkSharing<V, T>(T##_EncodeableType, st::fill, change); } }
// Takes the fill function as an extra argument, for a structure that is not filled by st::fill.
#define ROW_FILLED_BY(V, T, filler, change) \
    Row { #V, [] { checkSharing<V, T>(T##_EncodeableType, filler, change); } }
#define NO_SETTER nullptr

UaEnumFields oneEnumField()
{
    UaEnumFields fields;
    fields.allocate(1);
    // As with the other changes in the table, the result must differ from both the filled and the
    // default content, or the checks that expect a difference would fail.
    fields[0].Value = 0x0BADC0DE;
    return fields;
}

} // namespace

TEST(StructureValueSharing, EveryClass)
{
    const Row rows[] = {
        ROW(UaApplicationDescription, OpcUa_ApplicationDescription,
            [](UaApplicationDescription& v) { return v.assignApplicationUri("urn:changed-value"); }),
        ROW(UaEndpointDescription, OpcUa_EndpointDescription, NO_SETTER),
        ROW(UaUserTokenPolicyValue, OpcUa_UserTokenPolicy, NO_SETTER),
        ROW(UaTrustListValue, OpcUa_TrustListDataType, NO_SETTER),
        ROW(UaEnumFieldValue, OpcUa_EnumField, [](UaEnumFieldValue& v) { return v.assignName("changed-value"); }),
        ROW(UaEnumDefinitionValue, OpcUa_EnumDefinition,
            [](UaEnumDefinitionValue& v) { return v.assignFields(oneEnumField()); }),
        ROW(UaStructureFieldValue, OpcUa_StructureField,
            [](UaStructureFieldValue& v) { return v.assignDataType(UaNodeId("changed-value", 9)); }),
        ROW(UaStructureDefinitionValue, OpcUa_StructureDefinition,
            [](UaStructureDefinitionValue& v) { return v.assignBaseDataType(UaNodeId("changed-value", 9)); }),
        ROW(UaEndpointTypeValue, OpcUa_EndpointType, NO_SETTER),
        ROW(UaIdentityMappingRuleTypeValue, OpcUa_IdentityMappingRuleType, NO_SETTER),
        ROW(UaSubscriptionDiagnosticsValue, OpcUa_SubscriptionDiagnosticsDataType, NO_SETTER),
        ROW(UaConfigurationVersionValue, OpcUa_ConfigurationVersionDataType, NO_SETTER),
        ROW(UaDataSetMetaDataValue, OpcUa_DataSetMetaDataType, NO_SETTER),
        ROW(UaBrokerConnectionTransportValue, OpcUa_BrokerConnectionTransportDataType, NO_SETTER),
        ROW(UaBrokerDataSetReaderTransportValue, OpcUa_BrokerDataSetReaderTransportDataType,
            [](UaBrokerDataSetReaderTransportValue& v) { return v.assignMetaDataQueueName("changed-value"); }),
        ROW(UaBrokerDataSetWriterTransportValue, OpcUa_BrokerDataSetWriterTransportDataType,
            [](UaBrokerDataSetWriterTransportValue& v) { return v.assignMetaDataUpdateTime(-12345.25); }),
        ROW(UaBrokerWriterGroupTransportValue, OpcUa_BrokerWriterGroupTransportDataType,
            [](UaBrokerWriterGroupTransportValue& v) { return v.assignAuthenticationProfileUri("changed-value"); }),
        ROW(UaDatagramWriterGroupTransportValue, OpcUa_DatagramWriterGroupTransportDataType,
            [](UaDatagramWriterGroupTransportValue& v) { return v.assignMessageRepeatDelay(-0.5); }),
        ROW(UaUadpDataSetReaderMessageValue, OpcUa_UadpDataSetReaderMessageDataType,
            [](UaUadpDataSetReaderMessageValue& v) { return v.assignPublishingInterval(-7.5); }),
        ROW(UaUadpDataSetWriterMessageValue, OpcUa_UadpDataSetWriterMessageDataType,
            [](UaUadpDataSetWriterMessageValue& v) {
                return v.assignAll(static_cast<OpcUa_UadpDataSetMessageContentMask>(0x5A5A5A5A), 7, 8, 9);
            }),
        ROW(UaUadpWriterGroupMessageValue, OpcUa_UadpWriterGroupMessageDataType,
            [](UaUadpWriterGroupMessageValue& v) { return v.assignGroupVersion(0x0BADC0DE); }),
        ROW_FILLED_BY(OpcUaGds::ApplicationRecordDataType, OpcUaGds_ApplicationRecordDataType, fillGdsRecord,
                      [](OpcUaGds::ApplicationRecordDataType& v) { return v.assignProductUri("urn:changed-value"); }),
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.run();
    }
}

TEST(StructureValueSharing, CopiesLiveOnSeveralThreads)
{
    Raw raw(&OpcUa_BrokerDataSetWriterTransportDataType_EncodeableType);
    st::fill(raw, 3);
    const UaBrokerDataSetWriterTransportValue value(*static_cast<OpcUa_BrokerDataSetWriterTransportDataType*>(raw.get()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        // The value is captured by reference so that all threads copy the same record. The loop
        // counter is captured by copy, because it moves on while the threads run.
        threads.emplace_back([&value, t] {
            for (int i = 0; i < 2000; ++i)
            {
                UaBrokerDataSetWriterTransportValue copy(value);
                // Each thread detaches at its own iterations: thread 2 does so at 2, 102 and so on
                // up to 1902, which is 20 times in 2000. The other copies only take and drop a
                // share.
                if (i % 100 == t)
                {
                    copy.assignQueueName("own");
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        // Joining comes before the final comparison, and the threads must have ended before the
        // value they refer to is destroyed.
        thread.join();
    }
    EXPECT_TRUE(st::same(OpcUa_BrokerDataSetWriterTransportDataType_EncodeableType,
                         static_cast<const OpcUa_BrokerDataSetWriterTransportDataType*>(value), raw.get()));
}
