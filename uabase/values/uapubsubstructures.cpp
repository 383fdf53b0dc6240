/*
 * Wraps OPC UA structures of the C stack in C++ value and array classes. Macros generate the bulk:
 * one descriptor constant per element structure feeds the array classes, and each structure value
 * is tied to its stack type and encodeable type. The code written by hand covers what a macro
 * pattern doesn't: filtering an extension object before it becomes a value, copying array members
 * out, and filling a whole structure at once. Values keep their structure behind d, read it
 * through raw(), and have it created or reset by UaStructureData.
 */
#include <uabase/uapubsubstructures.h>

#include "uaarrays_p.h"
#include "uastructurecore_p.h"

namespace
{
// Pastes T into three stack names, so T must be the stack name without its OpcUa_ prefix. For
// KeyValuePair it defines KeyValuePairElement from sizeof(OpcUa_KeyValuePair) and the address of
// OpcUa_KeyValuePair_EncodeableType. The built-in type is set to OpcUaType_Null, which leaves the
// encodeable type to identify the element.
#define UA_STRUCTURE_ELEMENT(T) \
    const UaArrayElementType T##Element = {sizeof(OpcUa_##T), OpcUaType_Null, &OpcUa_##T##_EncodeableType};
// A structure needs its entry here before an array class further down can name the matching
// Element constant. The macro is undefined again after the list, so it cannot be used outside this
// block.
UA_STRUCTURE_ELEMENT(KeyValuePair)
UA_STRUCTURE_ELEMENT(EnumDescription)
UA_STRUCTURE_ELEMENT(FieldMetaData)
UA_STRUCTURE_ELEMENT(FieldTargetDataType)
UA_STRUCTURE_ELEMENT(SimpleTypeDescription)
UA_STRUCTURE_ELEMENT(StructureDescription)
#undef UA_STRUCTURE_ELEMENT
} // namespace

// The second and third arguments have to name the same structure, because the descriptor carries
// the element size and the encodeable type of the structure it was built from.
UA_TYPED_ARRAY_IMPLEMENT(UaKeyValuePairs, OpcUa_KeyValuePair, KeyValuePairElement)
UA_TYPED_ARRAY_IMPLEMENT(UaEnumDescriptions, OpcUa_EnumDescription, EnumDescriptionElement)
UA_TYPED_ARRAY_IMPLEMENT(UaFieldMetaDatas, OpcUa_FieldMetaData, FieldMetaDataElement)
UA_TYPED_ARRAY_IMPLEMENT(UaFieldTargetDataTypes, OpcUa_FieldTargetDataType, FieldTargetDataTypeElement)
UA_TYPED_ARRAY_IMPLEMENT(UaSimpleTypeDescriptions, OpcUa_SimpleTypeDescription, SimpleTypeDescriptionElement)
UA_TYPED_ARRAY_IMPLEMENT(UaStructureDescriptions, OpcUa_StructureDescription, StructureDescriptionElement)

// ---------------------------------------------------------------------------------- read-only values

UA_STRUCTURE_VALUE_IMPLEMENT(UaEndpointTypeValue, OpcUa_EndpointType, OpcUa_EndpointType_EncodeableType)
UA_STRUCTURE_VALUE_IMPLEMENT(UaIdentityMappingRuleTypeValue, OpcUa_IdentityMappingRuleType,
                             OpcUa_IdentityMappingRuleType_EncodeableType)
UA_STRUCTURE_VALUE_IMPLEMENT(UaConfigurationVersionValue, OpcUa_ConfigurationVersionDataType,
                             OpcUa_ConfigurationVersionDataType_EncodeableType)

UA_STRUCTURE_VALUE_IMPLEMENT(UaSubscriptionDiagnosticsValue, OpcUa_SubscriptionDiagnosticsDataType,
                             OpcUa_SubscriptionDiagnosticsDataType_EncodeableType)

namespace
{
// Returns the decoded diagnostics body of an extension object, or null when the object holds
// anything else. The pointer is borrowed: the body still belongs to source, so it must not be
// freed or kept beyond the life of source.
const OpcUa_Void* subscriptionDiagnosticsBody(const OpcUa_ExtensionObject& source)
{
    // This only fetches the pointer. It has meaning for the decoded encoding alone, which is why
    // the condition below tests Encoding before it follows type.
    const OpcUa_EncodeableType* type = source.Body.EncodeableObject.Type;
    // The type is matched by its contents and not by its address, so another descriptor of the
    // same type is accepted too. A null NamespaceUri stands for the standard OPC UA namespace;
    // without that test a vendor type with the same numeric id would pass. The size test guards
    // the later use of the body as an OpcUa_SubscriptionDiagnosticsDataType.
    if (source.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject || !type ||
        type->TypeId != OpcUa_SubscriptionDiagnosticsDataType_EncodeableType.TypeId || type->NamespaceUri ||
        type->AllocationSize != sizeof(OpcUa_SubscriptionDiagnosticsDataType))
    {
        // A body still in binary or XML form, an absent type and a foreign type all end here, so
        // callers cannot tell these cases apart.
        return OpcUa_Null;
    }
    // Object is passed on as it stands, so the result can also be null when the type matches but
    // no object is set.
    return source.Body.EncodeableObject.Object;
}
} // namespace

// Builds the value from an extension object by way of subscriptionDiagnosticsBody, so create
// receives either a body of the right type or null. A mismatch raises no error here.
UaSubscriptionDiagnosticsValue::UaSubscriptionDiagnosticsValue(const OpcUa_ExtensionObject& source)
    : d(UaStructureData::create(OpcUa_SubscriptionDiagnosticsDataType_EncodeableType, subscriptionDiagnosticsBody(source)))
{
    // The value holds a counted reference on d, and that reference is taken here, after create has
    // returned.
    d->addRef();
}

// The fields() accessor below passes the element count and the array pointer of the same raw()
// structure. The two belong together, as the pointer alone doesn't tell where the array ends.
UA_STRUCTURE_VALUE_IMPLEMENT(UaDataSetMetaDataValue, OpcUa_DataSetMetaDataType, OpcUa_DataSetMetaDataType_EncodeableType)

void UaDataSetMetaDataValue::fields(UaFieldMetaDatas& out) const { out.copyFromRaw(raw().NoOfFields, raw().Fields); }

// No setter macro follows for this type. The transports below have one setter per listed member:
// UA_STRUCTURE_SET_STRING for text, and UA_STRUCTURE_SET_VALUE, which also names the member's
// type, for numbers and enumerations.
UA_STRUCTURE_VALUE_IMPLEMENT(UaBrokerConnectionTransportValue, OpcUa_BrokerConnectionTransportDataType,
                             OpcUa_BrokerConnectionTransportDataType_EncodeableType)

// ---------------------------------------------------------------------------------- broker transports

UA_STRUCTURE_VALUE_IMPLEMENT(UaBrokerDataSetReaderTransportValue, OpcUa_BrokerDataSetReaderTransportDataType,
                             OpcUa_BrokerDataSetReaderTransportDataType_EncodeableType)
UA_STRUCTURE_SET_STRING(UaBrokerDataSetReaderTransportValue, assignQueueName, QueueName)
UA_STRUCTURE_SET_STRING(UaBrokerDataSetReaderTransportValue, assignResourceUri, ResourceUri)
UA_STRUCTURE_SET_STRING(UaBrokerDataSetReaderTransportValue, assignAuthenticationProfileUri, AuthenticationProfileUri)
UA_STRUCTURE_SET_VALUE(UaBrokerDataSetReaderTransportValue, assignRequestedDeliveryGuarantee,
                       OpcUa_BrokerTransportQualityOfService, RequestedDeliveryGuarantee)
UA_STRUCTURE_SET_STRING(UaBrokerDataSetReaderTransportValue, assignMetaDataQueueName, MetaDataQueueName)

UA_STRUCTURE_VALUE_IMPLEMENT(UaBrokerDataSetWriterTransportValue, OpcUa_BrokerDataSetWriterTransportDataType,
                             OpcUa_BrokerDataSetWriterTransportDataType_EncodeableType)
UA_STRUCTURE_SET_STRING(UaBrokerDataSetWriterTransportValue, assignQueueName, QueueName)
UA_STRUCTURE_SET_STRING(UaBrokerDataSetWriterTransportValue, assignResourceUri, ResourceUri)
UA_STRUCTURE_SET_STRING(UaBrokerDataSetWriterTransportValue, assignAuthenticationProfileUri, AuthenticationProfileUri)
UA_STRUCTURE_SET_VALUE(UaBrokerDataSetWriterTransportValue, assignRequestedDeliveryGuarantee,
                       OpcUa_BrokerTransportQualityOfService, RequestedDeliveryGuarantee)
UA_STRUCTURE_SET_STRING(UaBrokerDataSetWriterTransportValue, assignMetaDataQueueName, MetaDataQueueName)
UA_STRUCTURE_SET_VALUE(UaBrokerDataSetWriterTransportValue, assignMetaDataUpdateTime, OpcUa_Double, MetaDataUpdateTime)

UA_STRUCTURE_VALUE_IMPLEMENT(UaBrokerWriterGroupTransportValue, OpcUa_BrokerWriterGroupTransportDataType,
                             OpcUa_BrokerWriterGroupTransportDataType_EncodeableType)
UA_STRUCTURE_SET_STRING(UaBrokerWriterGroupTransportValue, assignQueueName, QueueName)
UA_STRUCTURE_SET_STRING(UaBrokerWriterGroupTransportValue, assignResourceUri, ResourceUri)
UA_STRUCTURE_SET_STRING(UaBrokerWriterGroupTransportValue, assignAuthenticationProfileUri, AuthenticationProfileUri)
UA_STRUCTURE_SET_VALUE(UaBrokerWriterGroupTransportValue, assignRequestedDeliveryGuarantee,
                       OpcUa_BrokerTransportQualityOfService, RequestedDeliveryGuarantee)

UA_STRUCTURE_VALUE_IMPLEMENT(UaDatagramWriterGroupTransportValue, OpcUa_DatagramWriterGroupTransportDataType,
                             OpcUa_DatagramWriterGroupTransportDataType_EncodeableType)
UA_STRUCTURE_SET_VALUE(UaDatagramWriterGroupTransportValue, assignMessageRepeatCount, OpcUa_Byte, MessageRepeatCount)
UA_STRUCTURE_SET_VALUE(UaDatagramWriterGroupTransportValue, assignMessageRepeatDelay, OpcUa_Double, MessageRepeatDelay)

// ---------------------------------------------------------------------------------- UADP messages

UA_STRUCTURE_VALUE_IMPLEMENT(UaUadpDataSetReaderMessageValue, OpcUa_UadpDataSetReaderMessageDataType,
                             OpcUa_UadpDataSetReaderMessageDataType_EncodeableType)
UA_STRUCTURE_SET_VALUE(UaUadpDataSetReaderMessageValue, assignGroupVersion, OpcUa_UInt32, GroupVersion)
UA_STRUCTURE_SET_VALUE(UaUadpDataSetReaderMessageValue, assignNetworkMessageNumber, OpcUa_UInt16, NetworkMessageNumber)
UA_STRUCTURE_SET_VALUE(UaUadpDataSetReaderMessageValue, assignDataSetOffset, OpcUa_UInt16, DataSetOffset)
UA_STRUCTURE_SET_VALUE(UaUadpDataSetReaderMessageValue, assignNetworkMessageContentMask,
                       OpcUa_UadpNetworkMessageContentMask, NetworkMessageContentMask)
UA_STRUCTURE_SET_VALUE(UaUadpDataSetReaderMessageValue, assignDataSetMessageContentMask,
                       OpcUa_UadpDataSetMessageContentMask, DataSetMessageContentMask)
UA_STRUCTURE_SET_VALUE(UaUadpDataSetReaderMessageValue, assignPublishingInterval, OpcUa_Double, PublishingInterval)

UA_STRUCTURE_VALUE_IMPLEMENT(UaUadpDataSetWriterMessageValue, OpcUa_UadpDataSetWriterMessageDataType,
                             OpcUa_UadpDataSetWriterMessageDataType_EncodeableType)
UA_STRUCTURE_SET_VALUE(UaUadpDataSetWriterMessageValue, assignDataSetMessageContentMask,
                       OpcUa_UadpDataSetMessageContentMask, DataSetMessageContentMask)
UA_STRUCTURE_SET_VALUE(UaUadpDataSetWriterMessageValue, assignConfiguredSize, OpcUa_UInt16, ConfiguredSize)
UA_STRUCTURE_SET_VALUE(UaUadpDataSetWriterMessageValue, assignNetworkMessageNumber, OpcUa_UInt16, NetworkMessageNumber)
UA_STRUCTURE_SET_VALUE(UaUadpDataSetWriterMessageValue, assignDataSetOffset, OpcUa_UInt16, DataSetOffset)

OpcUa_StatusCode UaUadpDataSetWriterMessageValue::assignAll(OpcUa_UadpDataSetMessageContentMask dataSetMessageContentMask,
                                                            OpcUa_UInt16 configuredSize,
                                                            OpcUa_UInt16 networkMessageNumber, OpcUa_UInt16 dataSetOffset)
{
    // The members are written through the pointer that reset returns, not through raw(). The cast
    // relies on stackType() describing this very structure.
    OpcUa_UadpDataSetWriterMessageDataType* s =
        static_cast<OpcUa_UadpDataSetWriterMessageDataType*>(UaStructureData::reset(stackType(), d));
    // All four members are set in one pass after a single reset. A member added to the structure
    // later needs a line here as well, or it stays as reset left it.
    s->DataSetMessageContentMask = dataSetMessageContentMask;
    s->ConfiguredSize = configuredSize;
    s->NetworkMessageNumber = networkMessageNumber;
    s->DataSetOffset = dataSetOffset;
    // Good is the only status this method returns.
    return OpcUa_Good;
}

UA_STRUCTURE_VALUE_IMPLEMENT(UaUadpWriterGroupMessageValue, OpcUa_UadpWriterGroupMessageDataType,
                             OpcUa_UadpWriterGroupMessageDataType_EncodeableType)

void UaUadpWriterGroupMessageValue::publishingOffset(UaDoubleArray& out) const
{
    // The count is a number of doubles, not of bytes, and it has to come from the same structure
    // as the pointer.
    out.copyFromRaw(raw().NoOfPublishingOffset, raw().PublishingOffset);
}

// These setters cover scalar members only. The offsets are an array and are reached through
// publishingOffset() above.
UA_STRUCTURE_SET_VALUE(UaUadpWriterGroupMessageValue, assignGroupVersion, OpcUa_UInt32, GroupVersion)
UA_STRUCTURE_SET_VALUE(UaUadpWriterGroupMessageValue, assignDataSetOrdering, OpcUa_DataSetOrderingType, DataSetOrdering)
UA_STRUCTURE_SET_VALUE(UaUadpWriterGroupMessageValue, assignNetworkMessageContentMask,
                       OpcUa_UadpNetworkMessageContentMask, NetworkMessageContentMask)
