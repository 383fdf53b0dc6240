// Value classes of the standard structures that the PubSub settings and the server diagnostics
// use, and the typed arrays of PubSub metadata. Copies share one private (see
// uastructurecore.h); setters detach first and return Good, or BadOutOfMemory when they could
// not (the value is then unchanged).
#ifndef UABASE_UAPUBSUBSTRUCTURES_H
#define UABASE_UAPUBSUBSTRUCTURES_H

#include <opcua_types.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uaguid.h>
#include <uabase/uanodeid.h>
#include <uabase/uastring.h>
#include <uabase/uastructurecore.h>

// Wraps stack structures in value classes, so that callers read and change them without handling
// stack memory. Readers go through raw() and return a number or a new UaString, UaNodeId or
// UaGuid; enumerations and masks pass through UaStructureCore::enumValue first. The assign
// functions, where a class has them, report by status code, so the caller has to check each
// result. Lists are not returned: fields() and publishingOffset() fill a container the caller
// supplies. The typed arrays stand at the end, and UaFieldMetaDatas is announced here because
// fields() names it before its definition.
class UaFieldMetaDatas;

class UaEndpointTypeValue
{
    // No access label follows in the class, so the members below have whatever access the macro
    // leaves in force; a C++ class would otherwise start private. Keep the macro as the first line
    // of the body. Its first argument repeats the name of the enclosing class and its second is
    // the wrapped stack structure.
    UA_STRUCTURE_VALUE(UaEndpointTypeValue, OpcUa_EndpointType)

    UaString endpointUrl() const { return UaString(&raw().EndpointUrl); }
    OpcUa_Int32 securityMode() const { return UaStructureCore::enumValue(raw().SecurityMode); }
    // The returned UaString is a temporary, and utf8Text() points into the string it is called on.
    // Keep the UaString in a variable for as long as that pointer is used.
    UaString securityPolicyUri() const { return UaString(&raw().SecurityPolicyUri); }
    UaString transportProfileUri() const { return UaString(&raw().TransportProfileUri); }
};

class UaIdentityMappingRuleTypeValue
{
    UA_STRUCTURE_VALUE(UaIdentityMappingRuleTypeValue, OpcUa_IdentityMappingRuleType)

    OpcUa_Int32 criteriaType() const { return UaStructureCore::enumValue(raw().CriteriaType); }
    UaString criteria() const { return UaString(&raw().Criteria); }
};

// The ExtensionObject constructor has no status to return, so a source of the wrong kind shows
// only as an empty value. A caller that cannot be sure of its source has to test for that before
// using the ids.
class UaSubscriptionDiagnosticsValue
{
    UA_STRUCTURE_VALUE(UaSubscriptionDiagnosticsValue, OpcUa_SubscriptionDiagnosticsDataType)

    // A copy of the body when the ExtensionObject holds a decoded SubscriptionDiagnosticsDataType;
    // empty for anything else (a binary body, another type, no body).
    explicit UaSubscriptionDiagnosticsValue(const OpcUa_ExtensionObject& source);

    UaNodeId sessionId() const { return UaNodeId(raw().SessionId); }
    OpcUa_UInt32 subscriptionId() const { return raw().SubscriptionId; }
};

class UaConfigurationVersionValue
{
    UA_STRUCTURE_VALUE(UaConfigurationVersionValue, OpcUa_ConfigurationVersionDataType)

    OpcUa_UInt32 majorVersion() const { return raw().MajorVersion; }
    OpcUa_UInt32 minorVersion() const { return raw().MinorVersion; }
};

class UaDataSetMetaDataValue
{
    UA_STRUCTURE_VALUE(UaDataSetMetaDataValue, OpcUa_DataSetMetaDataType)

    // Empties `out`, then copies the field descriptions into it.
    void fields(UaFieldMetaDatas& out) const;
    // Returns by value from an inline body, which needs the complete type:
    // UaConfigurationVersionValue has to stay defined above this class. By contrast fields() takes
    // its array by reference and is only declared here, so a forward declaration is enough for it.
    UaConfigurationVersionValue configurationVersion() const
    {
        return UaConfigurationVersionValue(raw().ConfigurationVersion);
    }
};

class UaBrokerConnectionTransportValue
{
    UA_STRUCTURE_VALUE(UaBrokerConnectionTransportValue, OpcUa_BrokerConnectionTransportDataType)

    UaString resourceUri() const { return UaString(&raw().ResourceUri); }
    UaString authenticationProfileUri() const { return UaString(&raw().AuthenticationProfileUri); }
};

// The three broker transport classes wrap separate stack structures and have no common base, so a
// change to the handling of a shared field, such as the queue name, has to be made in each of
// them.
class UaBrokerDataSetReaderTransportValue
{
    UA_STRUCTURE_VALUE(UaBrokerDataSetReaderTransportValue, OpcUa_BrokerDataSetReaderTransportDataType)

    UaString queueName() const { return UaString(&raw().QueueName); }
    UaString resourceUri() const { return UaString(&raw().ResourceUri); }
    UaString authenticationProfileUri() const { return UaString(&raw().AuthenticationProfileUri); }
    OpcUa_Int32 requestedDeliveryGuarantee() const
    {
        return UaStructureCore::enumValue(raw().RequestedDeliveryGuarantee);
    }
    UaString metaDataQueueName() const { return UaString(&raw().MetaDataQueueName); }

    // Each setter succeeds or fails on its own. If the third of several calls returns
    // BadOutOfMemory, the first two changes stay in place; to get all or nothing, set the fields
    // on a copy and assign the copy back once every call returned Good.
    OpcUa_StatusCode assignQueueName(const UaString& value);
    OpcUa_StatusCode assignResourceUri(const UaString& value);
    OpcUa_StatusCode assignAuthenticationProfileUri(const UaString& value);
    // Takes the stack's enumeration type, while the reader above returns a plain OpcUa_Int32. A
    // number obtained from the reader therefore needs a cast before it can be passed in here.
    OpcUa_StatusCode assignRequestedDeliveryGuarantee(OpcUa_BrokerTransportQualityOfService value);
    OpcUa_StatusCode assignMetaDataQueueName(const UaString& value);
};

// Has the fields of the reader transport and, in addition, the metadata update time.
class UaBrokerDataSetWriterTransportValue
{
    UA_STRUCTURE_VALUE(UaBrokerDataSetWriterTransportValue, OpcUa_BrokerDataSetWriterTransportDataType)

    UaString queueName() const { return UaString(&raw().QueueName); }
    UaString resourceUri() const { return UaString(&raw().ResourceUri); }
    UaString authenticationProfileUri() const { return UaString(&raw().AuthenticationProfileUri); }
    OpcUa_Int32 requestedDeliveryGuarantee() const
    {
        return UaStructureCore::enumValue(raw().RequestedDeliveryGuarantee);
    }
    UaString metaDataQueueName() const { return UaString(&raw().MetaDataQueueName); }
    OpcUa_Double metaDataUpdateTime() const { return raw().MetaDataUpdateTime; }

    OpcUa_StatusCode assignQueueName(const UaString& value);
    OpcUa_StatusCode assignResourceUri(const UaString& value);
    OpcUa_StatusCode assignAuthenticationProfileUri(const UaString& value);
    OpcUa_StatusCode assignRequestedDeliveryGuarantee(OpcUa_BrokerTransportQualityOfService value);
    OpcUa_StatusCode assignMetaDataQueueName(const UaString& value);
    OpcUa_StatusCode assignMetaDataUpdateTime(OpcUa_Double value);
};

// Carries the first four fields of the data set transports, but no metadata queue name and no
// update time.
class UaBrokerWriterGroupTransportValue
{
    UA_STRUCTURE_VALUE(UaBrokerWriterGroupTransportValue, OpcUa_BrokerWriterGroupTransportDataType)

    UaString queueName() const { return UaString(&raw().QueueName); }
    UaString resourceUri() const { return UaString(&raw().ResourceUri); }
    UaString authenticationProfileUri() const { return UaString(&raw().AuthenticationProfileUri); }
    OpcUa_Int32 requestedDeliveryGuarantee() const
    {
        return UaStructureCore::enumValue(raw().RequestedDeliveryGuarantee);
    }

    OpcUa_StatusCode assignQueueName(const UaString& value);
    OpcUa_StatusCode assignResourceUri(const UaString& value);
    OpcUa_StatusCode assignAuthenticationProfileUri(const UaString& value);
    OpcUa_StatusCode assignRequestedDeliveryGuarantee(OpcUa_BrokerTransportQualityOfService value);
};

class UaDatagramWriterGroupTransportValue
{
    UA_STRUCTURE_VALUE(UaDatagramWriterGroupTransportValue, OpcUa_DatagramWriterGroupTransportDataType)

    OpcUa_Byte messageRepeatCount() const { return raw().MessageRepeatCount; }
    OpcUa_Double messageRepeatDelay() const { return raw().MessageRepeatDelay; }

    // The parameter is a single byte, so a wider integer is reduced modulo 256 before the call:
    // 300 would arrive as 44. Check the range beforehand, as the status code cannot report it.
    OpcUa_StatusCode assignMessageRepeatCount(OpcUa_Byte value);
    OpcUa_StatusCode assignMessageRepeatDelay(OpcUa_Double value);
};

class UaUadpDataSetReaderMessageValue
{
    UA_STRUCTURE_VALUE(UaUadpDataSetReaderMessageValue, OpcUa_UadpDataSetReaderMessageDataType)

    OpcUa_UInt32 groupVersion() const { return raw().GroupVersion; }
    OpcUa_UInt16 networkMessageNumber() const { return raw().NetworkMessageNumber; }
    OpcUa_UInt16 dataSetOffset() const { return raw().DataSetOffset; }
    UaGuid dataSetClassId() const { return UaGuid(raw().DataSetClassId); }
    OpcUa_UInt32 networkMessageContentMask() const
    {
        // The mask is a set of bits, so it is returned unsigned. The cast keeps the bit pattern
        // when enumValue gives a negative number: -1 becomes 0xFFFFFFFF, and a mask with the top
        // bit set can still be tested with & as usual.
        return static_cast<OpcUa_UInt32>(UaStructureCore::enumValue(raw().NetworkMessageContentMask));
    }
    OpcUa_UInt32 dataSetMessageContentMask() const
    {
        return static_cast<OpcUa_UInt32>(UaStructureCore::enumValue(raw().DataSetMessageContentMask));
    }
    OpcUa_Double publishingInterval() const { return raw().PublishingInterval; }
    OpcUa_Double receiveOffset() const { return raw().ReceiveOffset; }
    OpcUa_Double processingOffset() const { return raw().ProcessingOffset; }

    OpcUa_StatusCode assignGroupVersion(OpcUa_UInt32 value);
    OpcUa_StatusCode assignNetworkMessageNumber(OpcUa_UInt16 value);
    OpcUa_StatusCode assignDataSetOffset(OpcUa_UInt16 value);
    OpcUa_StatusCode assignNetworkMessageContentMask(OpcUa_UadpNetworkMessageContentMask value);
    OpcUa_StatusCode assignDataSetMessageContentMask(OpcUa_UadpDataSetMessageContentMask value);
    OpcUa_StatusCode assignPublishingInterval(OpcUa_Double value);
};

class UaUadpDataSetWriterMessageValue
{
    UA_STRUCTURE_VALUE(UaUadpDataSetWriterMessageValue, OpcUa_UadpDataSetWriterMessageDataType)

    OpcUa_UInt32 dataSetMessageContentMask() const

    {

        return static_cast<OpcUa_UInt32>(UaStructureCore::enumValue(raw().DataSetMessageContentMask));

    }
    OpcUa_UInt16 configuredSize() const { return raw().ConfiguredSize; }
    OpcUa_UInt16 networkMessageNumber() const { return raw().NetworkMessageNumber; }
    OpcUa_UInt16 dataSetOffset() const { return raw().DataSetOffset; }

    OpcUa_StatusCode assignDataSetMessageContentMask(OpcUa_UadpDataSetMessageContentMask value);
    // Sizes, message numbers and offsets are 16 bits wide here; 70000 would arrive as 4464 (70000
    // - 65536).
    OpcUa_StatusCode assignConfiguredSize(OpcUa_UInt16 value);
    OpcUa_StatusCode assignNetworkMessageNumber(OpcUa_UInt16 value);
    // To change all four fields, prefer assignAll to a row of single setters, which can stop half
    // way with some fields already changed.
    OpcUa_StatusCode assignDataSetOffset(OpcUa_UInt16 value);
    // All four at once, on a private of this handle's own (other handles keep the old values).
    OpcUa_StatusCode assignAll(OpcUa_UadpDataSetMessageContentMask dataSetMessageContentMask,
                               OpcUa_UInt16 configuredSize, OpcUa_UInt16 networkMessageNumber,
                               OpcUa_UInt16 dataSetOffset);
};

class UaUadpWriterGroupMessageValue
{
    UA_STRUCTURE_VALUE(UaUadpWriterGroupMessageValue, OpcUa_UadpWriterGroupMessageDataType)

    OpcUa_UInt32 groupVersion() const { return raw().GroupVersion; }
    // An enumeration and not a mask, so it stays a signed OpcUa_Int32, unlike the content mask
    // below.
    OpcUa_Int32 dataSetOrdering() const { return UaStructureCore::enumValue(raw().DataSetOrdering); }
    OpcUa_UInt32 networkMessageContentMask() const
    {
        return static_cast<OpcUa_UInt32>(UaStructureCore::enumValue(raw().NetworkMessageContentMask));
    }
    OpcUa_Double samplingOffset() const { return raw().SamplingOffset; }
    // Empties `out`, then copies the offsets into it.
    void publishingOffset(UaDoubleArray& out) const;

    OpcUa_StatusCode assignGroupVersion(OpcUa_UInt32 value);
    OpcUa_StatusCode assignDataSetOrdering(OpcUa_DataSetOrderingType value);
    OpcUa_StatusCode assignNetworkMessageContentMask(OpcUa_UadpNetworkMessageContentMask value);
};

// ---------------------------------------------------------------------------------- typed arrays

class UaKeyValuePairs
{
    UA_TYPED_ARRAY(UaKeyValuePairs, OpcUa_KeyValuePair)
};

class UaEnumDescriptions
{
    UA_TYPED_ARRAY(UaEnumDescriptions, OpcUa_EnumDescription)
};

// The container that UaDataSetMetaDataValue::fields() fills; what it held before that call is
// lost.
class UaFieldMetaDatas
{
    UA_TYPED_ARRAY(UaFieldMetaDatas, OpcUa_FieldMetaData)
};

class UaFieldTargetDataTypes
{
    UA_TYPED_ARRAY(UaFieldTargetDataTypes, OpcUa_FieldTargetDataType)
};

class UaSimpleTypeDescriptions
{
    UA_TYPED_ARRAY(UaSimpleTypeDescriptions, OpcUa_SimpleTypeDescription)
};

class UaStructureDescriptions
{
    UA_TYPED_ARRAY(UaStructureDescriptions, OpcUa_StructureDescription)
};

#endif
