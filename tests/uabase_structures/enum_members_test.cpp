// Enumeration members hold whatever a file or a server sent, also values outside the enumeration
// (negative ones are outside its range: loading them as the enumeration is undefined, which the
// sanitizer build catches). The getters hand back the stored value unchanged.
#include <climits>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include <uabase/uagdsrecord.h>
#include <uabase/uapubsubstructures.h>
#include <uabase/uastructures.h>
#include "structures_test_util.h"

namespace {

// Checks that enumeration members pass through getters, codec, comparison and copies as the exact
// 32 bits stored. The first test goes through a table of Getter rows made by ENUM_GETTER: each
// writes a number into a raw stack structure, builds the value class from it and returns what the
// getter gives. The second test takes the GDS application record through an extension object and a
// binary round trip. Both write the member with memcpy, so that the test itself does not convert
// an out-of-range number to the enumeration type.
struct Getter {
    const char* name;
    bool mask; // an option set: read as unsigned
    // 64 bits hold both the signed and the unsigned reading of 32 bits, so one function type
    // serves enumerations and masks without losing the sign or the top bit.
    std::function<OpcUa_Int64(OpcUa_Int32 stored)> read;
};

// Builds the value class from a stack structure whose member holds `stored`, and calls the getter.
#define ENUM_GETTER(Value, T, Member, getter, mask)                                                   \
    Getter                                                                                            \
    {                                                                                                 \
        #Value "::" #getter, mask, [](OpcUa_Int32 stored) -> OpcUa_Int64 {                            \
            st::Raw raw(&T##_EncodeableType);                                                         \
            std::memcpy(&static_cast<T*>(raw.get())->Member, &stored, sizeof stored);                 \
            return Value(*static_cast<const T*>(raw.get())).getter();                                 \
        }                                                                                             \
    }

TEST(EnumMembers, GettersReturnTheStoredValueAlsoOutsideTheEnumeration)
{
    const Getter getters[] = {
        ENUM_GETTER(UaApplicationDescription, OpcUa_ApplicationDescription, ApplicationType, applicationType, false),
        ENUM_GETTER(UaEndpointDescription, OpcUa_EndpointDescription, SecurityMode, securityMode, false),
        ENUM_GETTER(UaUserTokenPolicyValue, OpcUa_UserTokenPolicy, TokenType, tokenType, false),
        ENUM_GETTER(UaStructureDefinitionValue, OpcUa_StructureDefinition, StructureType, structureType, false),
        ENUM_GETTER(OpcUaGds::ApplicationRecordDataType, OpcUaGds_ApplicationRecordDataType, ApplicationType,
                    applicationType, false),
        ENUM_GETTER(UaEndpointTypeValue, OpcUa_EndpointType, SecurityMode, securityMode, false),
        ENUM_GETTER(UaIdentityMappingRuleTypeValue, OpcUa_IdentityMappingRuleType, CriteriaType, criteriaType, false),
        ENUM_GETTER(UaBrokerDataSetReaderTransportValue, OpcUa_BrokerDataSetReaderTransportDataType,
                    RequestedDeliveryGuarantee, requestedDeliveryGuarantee, false),
        ENUM_GETTER(UaBrokerDataSetWriterTransportValue, OpcUa_BrokerDataSetWriterTransportDataType,
                    RequestedDeliveryGuarantee, requestedDeliveryGuarantee, false),
        ENUM_GETTER(UaBrokerWriterGroupTransportValue, OpcUa_BrokerWriterGroupTransportDataType,
                    RequestedDeliveryGuarantee, requestedDeliveryGuarantee, false),
        ENUM_GETTER(UaUadpDataSetReaderMessageValue, OpcUa_UadpDataSetReaderMessageDataType, NetworkMessageContentMask,
                    networkMessageContentMask, true),
        ENUM_GETTER(UaUadpDataSetReaderMessageValue, OpcUa_UadpDataSetReaderMessageDataType, DataSetMessageContentMask,
                    dataSetMessageContentMask, true),
        ENUM_GETTER(UaUadpDataSetWriterMessageValue, OpcUa_UadpDataSetWriterMessageDataType, DataSetMessageContentMask,
                    dataSetMessageContentMask, true),
        ENUM_GETTER(UaUadpWriterGroupMessageValue, OpcUa_UadpWriterGroupMessageDataType, DataSetOrdering,
                    dataSetOrdering, false),
        ENUM_GETTER(UaUadpWriterGroupMessageValue, OpcUa_UadpWriterGroupMessageDataType, NetworkMessageContentMask,
                    networkMessageContentMask, true),
    };
    // Small values, a larger one and both ends of the 32-bit range; the negative ones show whether
    // a getter reads the member as signed or unsigned.
    const OpcUa_Int32 stored[] = {1, 0, 77, INT_MAX, -1, INT_MIN};
    for (const Getter& g : getters)
    {
        for (OpcUa_Int32 s : stored)
        {
            SCOPED_TRACE(::testing::Message() << g.name << " holding " << s);
            // The step through UInt32 keeps a negative mask from being sign-extended: for a mask,
            // -1 is expected as 4294967295 and INT_MIN as 2147483648, but for an enumeration as -1
            // and -2147483648.
            const OpcUa_Int64 expected = g.mask ? static_cast<OpcUa_Int64>(static_cast<OpcUa_UInt32>(s)) : s;
            EXPECT_EQ(expected, g.read(s));
        }
    }
}

// The hand-written codec of the GDS record encodes, decodes, compares and copies the member as stored.
TEST(EnumMembers, GdsRecordKeepsAnApplicationTypeOutsideTheEnumeration)
{
    // Registration comes before the round trip, because the decoder can only turn bytes back into
    // a record type it knows.
    ASSERT_EQ(OpcUa_Good, OpcUaGds::registerTypes());
    for (OpcUa_Int32 s : {-1, INT_MIN, 9})
    {
        SCOPED_TRACE(s);
        st::Raw raw(&OpcUaGds_ApplicationRecordDataType_EncodeableType);
        auto* record = static_cast<OpcUaGds_ApplicationRecordDataType*>(raw.get());
        std::memcpy(&record->ApplicationType, &s, sizeof s);
        OpcUaGds::ApplicationRecordDataType value(*record);
        EXPECT_EQ(s, value.applicationType());
        UaExtensionObjectValue eo;
        ASSERT_EQ(OpcUa_Good, value.toExtensionObject(eo));
        const auto* decoded = static_cast<const OpcUaGds_ApplicationRecordDataType*>(
            st::binaryRoundTrip(eo, OpcUaGds_ApplicationRecordDataType_EncodeableType));
        ASSERT_NE(nullptr, decoded);
        EXPECT_EQ(s, OpcUaGds::ApplicationRecordDataType(*decoded).applicationType());
        EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(decoded, record));
        const OpcUa_Int32 two = 2;
        // Only the source record changes to 2; decoded still holds s, so the pair that was equal a
        // moment ago now differs.
        std::memcpy(&record->ApplicationType, &two, sizeof two);
        // With s = -1 or INT_MIN the decoded record sorts before 2, with 9 after it. An unsigned
        // comparison would read -1 as 4294967295 and put it last.
        EXPECT_EQ(s < 2, OpcUaGds_ApplicationRecordDataType_Compare(decoded, record) < 0) << "ordered as signed";
    }
}

} // namespace
