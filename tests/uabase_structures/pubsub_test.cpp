// PubSub and diagnostics structure values and the typed arrays of PubSub metadata.
#include <functional>

#include <gtest/gtest.h>

#include <uabase/uapubsubstructures.h>
#include "structures_test_util.h"

using st::Raw;
using st::setText;

// Puts values into the PubSub and diagnostics classes through setters or through a raw stack
// structure, and reads them back through getters. Several tests keep a second holder of the same
// record, so a setter that fails to detach shows up as a change in the other holder. Getters with
// an output array are called with an array that already has elements, because an empty source must
// clear it. The array tests pass a buffer through adopting, copying, resizing and releasing, and
// the final table repeats the edge cases in small independent rows.
TEST(PubSubValues, DefaultWriterGroupTransportIsEmptyAndStaysSo)
{
    UaBrokerWriterGroupTransportValue value;
    EXPECT_TRUE(value.queueName().isNull());
    EXPECT_TRUE(value.resourceUri().isNull());
    EXPECT_TRUE(value.authenticationProfileUri().isNull());
    EXPECT_EQ(0, value.requestedDeliveryGuarantee());

    EXPECT_EQ(OpcUa_Good, value.assignQueueName("q/1"));
    EXPECT_EQ(OpcUa_Good, value.assignResourceUri("urn:r"));
    EXPECT_EQ(OpcUa_Good, value.assignRequestedDeliveryGuarantee(OpcUa_BrokerTransportQualityOfService_AtLeastOnce));
    EXPECT_EQ(UaString("q/1"), value.queueName());
    EXPECT_EQ(UaString("urn:r"), value.resourceUri());
    EXPECT_EQ(OpcUa_BrokerTransportQualityOfService_AtLeastOnce, value.requestedDeliveryGuarantee());
    // Built after the setters ran: if they had written into the record that default values share,
    // this new value would show "q/1" instead of a null string.
    UaBrokerWriterGroupTransportValue other;
    EXPECT_TRUE(other.queueName().isNull());
    EXPECT_EQ(0, other.requestedDeliveryGuarantee());
}

TEST(PubSubValues, SettersAndGettersOfEachClass)
{
    UaBrokerDataSetReaderTransportValue reader;
    reader.assignQueueName("q");
    reader.assignAuthenticationProfileUri("urn:auth");
    reader.assignMetaDataQueueName("meta");
    EXPECT_EQ(UaString("q"), reader.queueName());
    EXPECT_EQ(UaString("urn:auth"), reader.authenticationProfileUri());
    EXPECT_EQ(UaString("meta"), reader.metaDataQueueName());

    UaBrokerDataSetWriterTransportValue writer;
    writer.assignMetaDataUpdateTime(250.5);
    writer.assignQueueName("w");
    EXPECT_EQ(250.5, writer.metaDataUpdateTime());
    EXPECT_EQ(UaString("w"), writer.queueName());

    UaDatagramWriterGroupTransportValue datagram;
    datagram.assignMessageRepeatCount(3);
    datagram.assignMessageRepeatDelay(1.5);
    EXPECT_EQ(3, datagram.messageRepeatCount());
    EXPECT_EQ(1.5, datagram.messageRepeatDelay());

    UaUadpDataSetReaderMessageValue uadpReader;
    uadpReader.assignGroupVersion(77);
    uadpReader.assignNetworkMessageNumber(2);
    uadpReader.assignDataSetOffset(15);
    // The cast is needed because C++ does not convert an integer to an enum implicitly, and a mask
    // combines several bits.
    uadpReader.assignNetworkMessageContentMask(static_cast<OpcUa_UadpNetworkMessageContentMask>(0x3F));
    uadpReader.assignDataSetMessageContentMask(static_cast<OpcUa_UadpDataSetMessageContentMask>(0x21));
    uadpReader.assignPublishingInterval(100);
    EXPECT_EQ(77u, uadpReader.groupVersion());
    EXPECT_EQ(2, uadpReader.networkMessageNumber());
    EXPECT_EQ(15, uadpReader.dataSetOffset());
    EXPECT_EQ(0x3F, uadpReader.networkMessageContentMask());
    EXPECT_EQ(0x21, uadpReader.dataSetMessageContentMask());
    EXPECT_EQ(100.0, uadpReader.publishingInterval());
    // The class id is the member this test does not assign, so it must still equal a default GUID
    // after the setters around it have run.
    EXPECT_EQ(UaGuid(), uadpReader.dataSetClassId());

    UaUadpWriterGroupMessageValue group;
    group.assignGroupVersion(5);
    group.assignDataSetOrdering(OpcUa_DataSetOrderingType_AscendingWriterId);
    group.assignNetworkMessageContentMask(static_cast<OpcUa_UadpNetworkMessageContentMask>(1));
    EXPECT_EQ(5u, group.groupVersion());
    EXPECT_EQ(OpcUa_DataSetOrderingType_AscendingWriterId, group.dataSetOrdering());
    EXPECT_EQ(1, group.networkMessageContentMask());
}

TEST(PubSubValues, AssignAllOnASharedValueLeavesTheOthers)
{
    UaUadpDataSetWriterMessageValue value;
    value.assignConfiguredSize(64);
    value.assignDataSetOffset(3);
    // The second holder is what forces assignAll to detach; with a single owner there would be
    // nothing to protect.
    UaUadpDataSetWriterMessageValue shared(value);
    // The arguments are, in order, content mask, configured size, network message number and data
    // set offset, so 7, 128, 4 and 9 come back from the matching getters below.
    EXPECT_EQ(OpcUa_Good, value.assignAll(static_cast<OpcUa_UadpDataSetMessageContentMask>(7), 128, 4, 9));
    EXPECT_FALSE(value.sharesWith(shared));
    EXPECT_EQ(7, value.dataSetMessageContentMask());
    EXPECT_EQ(128, value.configuredSize());
    EXPECT_EQ(4, value.networkMessageNumber());
    EXPECT_EQ(9, value.dataSetOffset());
    EXPECT_EQ(64, shared.configuredSize());
    EXPECT_EQ(3, shared.dataSetOffset());
    // The message number was still 0 when the copy was made, so a 4 here would mean that assignAll
    // wrote into the common record.
    EXPECT_EQ(0, shared.networkMessageNumber());
}

TEST(PubSubValues, SubscriptionDiagnosticsOnlyFromADecodedBodyOfItsType)
{
    Raw raw(&OpcUa_SubscriptionDiagnosticsDataType_EncodeableType);
    st::fill(raw, 21);
    const OpcUa_SubscriptionDiagnosticsDataType& diagnostics =
        *static_cast<OpcUa_SubscriptionDiagnosticsDataType*>(raw.get());
    // Built straight from the structure, this value supplies the expected session id for the row
    // that goes through an extension object.
    UaSubscriptionDiagnosticsValue fromRaw(diagnostics);

    UaExtensionObjectValue decoded;
    OpcUa_Void* body = nullptr;
    // CreateExtension makes an empty body of the given type inside the extension object and
    // returns a pointer to it. The extension object owns that body, so it is filled in place and
    // not cleared here.
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(&OpcUa_SubscriptionDiagnosticsDataType_EncodeableType,
                                                                  decoded, &body));
    ASSERT_EQ(OpcUa_Good, OpcUa_SubscriptionDiagnosticsDataType_CopyTo(&diagnostics,
                                                                       static_cast<OpcUa_SubscriptionDiagnosticsDataType*>(body)));
    // Copied before the encoding changes, because the table needs the same content both as a
    // decoded body and as a binary one.
    UaExtensionObjectValue binary(decoded);
    ASSERT_EQ(OpcUa_Good, binary.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).statusCode());
    UaExtensionObjectValue otherType;
    // The body pointer is reused only as an output. The earlier body still belongs to its own
    // extension object, so overwriting the pointer loses nothing.
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(&OpcUa_ConfigurationVersionDataType_EncodeableType,
                                                                  otherType, &body));
    UaExtensionObjectValue none;

    struct Row
    {
        const char* name;
        const UaExtensionObjectValue* source;
        // Tells whether the source is one the constructor accepts; the other rows must give an
        // empty value.
        bool filled;
    };
    const Row rows[] = {{"decoded", &decoded, true},
                        {"binary body", &binary, false},
                        {"other type", &otherType, false},
                        {"no body", &none, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The cast selects the raw extension object as the constructor's argument. A constructor
        // returns no status, so a source that is not accepted can be recognised only by the empty
        // value it leaves.
        UaSubscriptionDiagnosticsValue value(*static_cast<const OpcUa_ExtensionObject*>(*row.source));
        if (row.filled)
        {
            EXPECT_TRUE(st::same(OpcUa_SubscriptionDiagnosticsDataType_EncodeableType,
                                 static_cast<const OpcUa_SubscriptionDiagnosticsDataType*>(value), &diagnostics));
            EXPECT_EQ(fromRaw.sessionId(), value.sessionId());
            EXPECT_EQ(diagnostics.SubscriptionId, value.subscriptionId());
        }
        else
        {
            EXPECT_TRUE(value.sessionId().isNullId());
            EXPECT_EQ(0u, value.subscriptionId());
        }
    }
}

TEST(PubSubValues, MetaDataFieldsAndConfigurationVersion)
{
    Raw raw(&OpcUa_DataSetMetaDataType_EncodeableType);
    st::fill(raw, 4);
    OpcUa_DataSetMetaDataType& metaData = *static_cast<OpcUa_DataSetMetaDataType*>(raw.get());
    // Set after the fill, which would otherwise overwrite them. Two different numbers also show a
    // mix-up of major and minor.
    metaData.ConfigurationVersion.MajorVersion = 12;
    metaData.ConfigurationVersion.MinorVersion = 34;
    UaDataSetMetaDataValue value(metaData);
    UaFieldMetaDatas fields;
    value.fields(fields);
    // The expected array is built from the raw count and pointer, so the comparison covers the
    // elements and not just their number.
    EXPECT_EQ(UaFieldMetaDatas(metaData.NoOfFields, metaData.Fields), fields);
    UaConfigurationVersionValue version = value.configurationVersion();
    EXPECT_EQ(12u, version.majorVersion());
    EXPECT_EQ(34u, version.minorVersion());

    // A value without fields empties the caller's array.
    Raw oneField(&OpcUa_FieldMetaData_EncodeableType);
    st::fill(oneField, 8);
    // Adopting a null buffer of length 0 drops the fields read above, so the allocation that
    // follows starts from an empty array.
    fields.adoptRaw(0, nullptr);
    fields.allocate(1);
    // A deep copy, so the array and the raw structure each release their own nested strings and
    // arrays.
    OpcUa_FieldMetaData_CopyTo(static_cast<OpcUa_FieldMetaData*>(oneField.get()), &fields[0]);
    UaDataSetMetaDataValue().fields(fields);
    EXPECT_EQ(0u, fields.length());
}

TEST(PubSubValues, PublishingOffsets)
{
    Raw raw(&OpcUa_UadpWriterGroupMessageDataType_EncodeableType);
    OpcUa_UadpWriterGroupMessageDataType& message = *static_cast<OpcUa_UadpWriterGroupMessageDataType*>(raw.get());
    // The array becomes part of the structure, whose Clear function frees it with the stack's own
    // allocator. It therefore has to come from OpcUa_Memory_Alloc and not from new.
    message.PublishingOffset = static_cast<OpcUa_Double*>(OpcUa_Memory_Alloc(3 * sizeof(OpcUa_Double)));
    // A raw array is a pointer with a separate count; without the count the three doubles would
    // not be seen when the structure is copied.
    message.NoOfPublishingOffset = 3;
    message.PublishingOffset[0] = 0.5;
    message.PublishingOffset[1] = 1.5;
    message.PublishingOffset[2] = 2.5;
    message.SamplingOffset = 0.25;
    UaUadpWriterGroupMessageValue value(message);
    UaDoubleArray offsets;
    value.publishingOffset(offsets);
    ASSERT_EQ(3u, offsets.length());
    EXPECT_EQ(2.5, offsets[2]);
    EXPECT_EQ(0.25, value.samplingOffset());
    // The array still holds the three offsets from the call above, so a getter that merely skipped
    // an empty source would leave a length of 3.
    UaUadpWriterGroupMessageValue().publishingOffset(offsets);
    EXPECT_EQ(0u, offsets.length());
}

TEST(PubSubValues, ReadOnlyGetters)
{
    Raw endpoint(&OpcUa_EndpointType_EncodeableType);
    OpcUa_EndpointType& e = *static_cast<OpcUa_EndpointType*>(endpoint.get());
    setText(e.EndpointUrl, "opc.tcp://e");
    e.SecurityMode = OpcUa_MessageSecurityMode_Sign;
    setText(e.SecurityPolicyUri, "urn:policy");
    setText(e.TransportProfileUri, "urn:transport");
    // These classes are filled from a raw structure because the test covers reading only; each
    // string has its own text, so swapped getters would be noticed.
    UaEndpointTypeValue endpointValue(e);
    EXPECT_EQ(UaString("opc.tcp://e"), endpointValue.endpointUrl());
    EXPECT_EQ(OpcUa_MessageSecurityMode_Sign, endpointValue.securityMode());
    EXPECT_EQ(UaString("urn:policy"), endpointValue.securityPolicyUri());
    EXPECT_EQ(UaString("urn:transport"), endpointValue.transportProfileUri());

    Raw rule(&OpcUa_IdentityMappingRuleType_EncodeableType);
    OpcUa_IdentityMappingRuleType& r = *static_cast<OpcUa_IdentityMappingRuleType*>(rule.get());
    r.CriteriaType = OpcUa_IdentityCriteriaType_Thumbprint;
    setText(r.Criteria, "AB12");
    UaIdentityMappingRuleTypeValue ruleValue(r);
    EXPECT_EQ(OpcUa_IdentityCriteriaType_Thumbprint, ruleValue.criteriaType());
    EXPECT_EQ(UaString("AB12"), ruleValue.criteria());

    Raw connection(&OpcUa_BrokerConnectionTransportDataType_EncodeableType);
    OpcUa_BrokerConnectionTransportDataType& c = *static_cast<OpcUa_BrokerConnectionTransportDataType*>(connection.get());
    setText(c.ResourceUri, "urn:resource");
    setText(c.AuthenticationProfileUri, "urn:auth");
    UaBrokerConnectionTransportValue connectionValue(c);
    EXPECT_EQ(UaString("urn:resource"), connectionValue.resourceUri());
    EXPECT_EQ(UaString("urn:auth"), connectionValue.authenticationProfileUri());
}

// The six metadata arrays share the typed array operations; one table covers their ownership.
namespace {
// Follows one buffer of three elements through its owners. The element type comes from the array
// class, and the type descriptor supplies Initialize, Compare and Clear, so A and type must
// describe the same structure.
template <class A>
void checkArray(OpcUa_EncodeableType& type)
{
    using T = typename A::ElementType;
    const OpcUa_UInt32 count = 3;
    T* buffer = static_cast<T*>(OpcUa_Memory_Alloc(count * sizeof(T)));
    typetest::Filler filler(9);
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        // Freshly allocated memory has no defined content, so each element is initialized before
        // the filler writes into it.
        type.Initialize(&buffer[i]);
        filler.fillStructure(&type, &buffer[i]);
    }
    A adopted;
    // Ownership of the buffer passes to the array here, which is why this function neither clears
    // nor frees it afterwards.
    adopted.adoptRaw(static_cast<OpcUa_Int32>(count), buffer);
    A copy(adopted);
    ASSERT_EQ(count, copy.length());
    // Different addresses with equal content show a deep copy. Two arrays with the same buffer
    // would free it twice.
    EXPECT_NE(copy.rawData(), adopted.rawData());
    EXPECT_TRUE(copy == adopted);
    // Unlike adoptRaw, this constructor has to copy, since the adopted array keeps its buffer and
    // releases it at the end of the function.
    A fromRaw(static_cast<OpcUa_Int32>(count), adopted.rawData());
    EXPECT_TRUE(fromRaw == adopted);

    A assigned;
    assigned = copy;
    // Self-assignment must not release the elements before they are copied; the comparison below
    // would then read freed memory.
    assigned = assigned;
    EXPECT_TRUE(assigned == adopted);
    // The length goes from 3 to 5 and then to 1: growing has to keep the old elements and add two,
    // shrinking has to drop four. Only the first element is left to compare.
    ASSERT_EQ(OpcUa_Good, assigned.setLength(5));
    ASSERT_EQ(OpcUa_Good, assigned.setLength(1));
    EXPECT_EQ(0, type.Compare(&assigned[0], &adopted[0]));

    // Read before the release, because the array reports 0 afterwards and the loop below would
    // then clear nothing.
    const OpcUa_UInt32 length = copy.length();
    // The caller owns the buffer from here on, and the array must no longer refer to it.
    T* released = copy.releaseRaw();
    EXPECT_EQ(0u, copy.length());
    for (OpcUa_UInt32 i = 0; i < length; ++i)
    {
        // Clearing releases what each element holds inside; freeing only the outer buffer would
        // leak the nested strings and arrays.
        type.Clear(&released[i]);
    }
    OpcUa_Memory_Free(released);
}
} // namespace

TEST(PubSubArrays, OwnershipOfEachArray)
{
    struct Row
    {
        const char* name;
        // Hides the template arguments behind one signature, so that checks for different array
        // classes fit in one table.
        std::function<void()> run;
    };
    const Row rows[] = {
        {"UaKeyValuePairs", [] { checkArray<UaKeyValuePairs>(OpcUa_KeyValuePair_EncodeableType); }},
        {"UaEnumDescriptions", [] { checkArray<UaEnumDescriptions>(OpcUa_EnumDescription_EncodeableType); }},
        {"UaFieldMetaDatas", [] { checkArray<UaFieldMetaDatas>(OpcUa_FieldMetaData_EncodeableType); }},
        {"UaFieldTargetDataTypes", [] { checkArray<UaFieldTargetDataTypes>(OpcUa_FieldTargetDataType_EncodeableType); }},
        {"UaSimpleTypeDescriptions", [] { checkArray<UaSimpleTypeDescriptions>(OpcUa_SimpleTypeDescription_EncodeableType); }},
        {"UaStructureDescriptions", [] { checkArray<UaStructureDescriptions>(OpcUa_StructureDescription_EncodeableType); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A failed ASSERT returns only from the function that contains it, so the remaining rows
        // still run, and the trace names the array concerned.
        row.run();
    }
}

// The edge cases of the PubSub and diagnostics structure values in one table.
TEST(PubSubValueEdges, Rows)
{
    struct Row
    {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Row> rows = {
        {"a default writer group transport: empty strings and 0; a queue name set leaves other defaults empty",
         [] {
             UaBrokerWriterGroupTransportValue value;
             EXPECT_TRUE(value.queueName().isNull());
             EXPECT_TRUE(value.resourceUri().isNull());
             EXPECT_TRUE(value.authenticationProfileUri().isNull());
             EXPECT_EQ(0, value.requestedDeliveryGuarantee());
             EXPECT_EQ(OpcUa_Good, value.assignQueueName("q"));
             // A separate temporary is checked, not the changed value, because the point is that
             // later default values stay empty.
             EXPECT_TRUE(UaBrokerWriterGroupTransportValue().queueName().isNull());
         }},
        {"a setter on one of two sharers changes only that one",
         [] {
             UaBrokerDataSetReaderTransportValue a;
             a.assignQueueName("old");
             // Both values hold one record at this point, so the setter on b has to make its own
             // copy before it writes.
             UaBrokerDataSetReaderTransportValue b(a);
             EXPECT_EQ(OpcUa_Good, b.assignQueueName("new"));
             EXPECT_EQ(UaString("old"), a.queueName());
             EXPECT_EQ(UaString("new"), b.queueName());
         }},
        {"copyOut into a null pointer does nothing",
         [] { EXPECT_EQ(OpcUa_BadInvalidArgument, UaDatagramWriterGroupTransportValue().copyOut(nullptr)); }},
        {"subscription diagnostics from a binary body or another type: empty",
         [] {
             UaExtensionObjectValue other;
             OpcUa_Void* body = nullptr;
             ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(
                                       &OpcUa_ConfigurationVersionDataType_EncodeableType, other, &body));
             UaExtensionObjectValue binary;
             ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(
                                       &OpcUa_SubscriptionDiagnosticsDataType_EncodeableType, binary, &body));
             // A nonzero id is written before encoding. Reading 0 later then shows that the binary
             // body was not used, and not that it was empty from the start.
             static_cast<OpcUa_SubscriptionDiagnosticsDataType*>(body)->SubscriptionId = 7;
             ASSERT_EQ(OpcUa_Good, binary.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).statusCode());
             // The list holds pointers, so the loop visits the two extension objects themselves
             // without copying them.
             for (const UaExtensionObjectValue* source : {&other, &binary})
             {
                 UaSubscriptionDiagnosticsValue value(*static_cast<const OpcUa_ExtensionObject*>(*source));
                 EXPECT_TRUE(value.sessionId().isNullId());
                 EXPECT_EQ(0u, value.subscriptionId());
             }
         }},
        {"fields of metadata without fields leave the caller's array empty",
         [] {
             UaFieldMetaDatas out;
             // Starts with two elements, so that an untouched output could not pass for an emptied
             // one.
             out.allocate(2);
             UaDataSetMetaDataValue().fields(out);
             EXPECT_EQ(0u, out.length());
         }},
        {"assignAll on a shared value leaves the other sharers untouched",
         [] {
             UaUadpDataSetWriterMessageValue a;
             a.assignConfiguredSize(10);
             UaUadpDataSetWriterMessageValue b(a);
             EXPECT_EQ(OpcUa_Good, a.assignAll(static_cast<OpcUa_UadpDataSetMessageContentMask>(1), 20, 2, 3));
             // The size of 10 was set before the copy was made; b keeps it while a moves on to 20.
             EXPECT_EQ(10, b.configuredSize());
             EXPECT_EQ(20, a.configuredSize());
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.run();
    }
}
