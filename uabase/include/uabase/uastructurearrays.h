// Typed arrays of the standard structures (see uaarraytemplates.h for the operations they share).
#ifndef UABASE_UASTRUCTUREARRAYS_H
#define UABASE_UASTRUCTUREARRAYS_H

#include <opcua_types.h>
#include <uabase/uaarraytemplates.h>

// Reads a one-dimensional ExtensionObject array whose bodies are all decoded structures of the
// element type (namespace 0). BadTypeMismatch when the variant is not such an array or any element
// is of another type, not decoded or missing: the array is then as it was and the variant
// untouched. takeOver moves each body into the array and leaves an empty body behind (the variant
// stays valid and is cleared as usual); only when every element has been accepted.
// BadOutOfMemory: the array as it was, the variant untouched.
#define UA_STRUCTURE_ARRAY_FROM_VARIANT                                                        \
    OpcUa_StatusCode copyFromVariant(const OpcUa_Variant& source, OpcUa_Boolean takeOver);     \
    OpcUa_StatusCode copyFromVariant(const OpcUa_Variant& source);                             \
    OpcUa_StatusCode copyFromVariant(const UaVariant& source, OpcUa_Boolean takeOver);         \
    OpcUa_StatusCode copyFromVariant(const UaVariant& source);

class UaAddNodesResults
{
    UA_TYPED_ARRAY(UaAddNodesResults, OpcUa_AddNodesResult)
};

class UaApplicationDescriptions
{
    UA_TYPED_ARRAY(UaApplicationDescriptions, OpcUa_ApplicationDescription)
    UA_STRUCTURE_ARRAY_FROM_VARIANT
};

class UaArguments
{
    UA_TYPED_ARRAY(UaArguments, OpcUa_Argument)
    UA_STRUCTURE_ARRAY_FROM_VARIANT
};

class UaBrowseDescriptions
{
    UA_TYPED_ARRAY(UaBrowseDescriptions, OpcUa_BrowseDescription)
};

class UaBrowsePathResults
{
    UA_TYPED_ARRAY(UaBrowsePathResults, OpcUa_BrowsePathResult)
};

class UaBrowsePaths
{
    UA_TYPED_ARRAY(UaBrowsePaths, OpcUa_BrowsePath)
};

class UaBrowseResults
{
    UA_TYPED_ARRAY(UaBrowseResults, OpcUa_BrowseResult)
};

class UaCallMethodRequests
{
    UA_TYPED_ARRAY(UaCallMethodRequests, OpcUa_CallMethodRequest)
};

class UaCallMethodResults
{
    UA_TYPED_ARRAY(UaCallMethodResults, OpcUa_CallMethodResult)
};

class UaEndpointDescriptions
{
    UA_TYPED_ARRAY(UaEndpointDescriptions, OpcUa_EndpointDescription)
};

class UaEnumFields
{
    UA_TYPED_ARRAY(UaEnumFields, OpcUa_EnumField)
};

class UaEnumValueTypes
{
    UA_TYPED_ARRAY(UaEnumValueTypes, OpcUa_EnumValueType)
    UA_STRUCTURE_ARRAY_FROM_VARIANT
};

class UaEventFieldLists
{
    UA_TYPED_ARRAY(UaEventFieldLists, OpcUa_EventFieldList)
};

class UaHistoryEventFieldLists
{
    UA_TYPED_ARRAY(UaHistoryEventFieldLists, OpcUa_HistoryEventFieldList)
};

class UaHistoryReadValueIds
{
    UA_TYPED_ARRAY(UaHistoryReadValueIds, OpcUa_HistoryReadValueId)
};

class UaHistoryUpdateResults
{
    UA_TYPED_ARRAY(UaHistoryUpdateResults, OpcUa_HistoryUpdateResult)
};

class UaModificationInfos
{
    UA_TYPED_ARRAY(UaModificationInfos, OpcUa_ModificationInfo)
};

class UaMonitoredItemCreateRequests
{
    UA_TYPED_ARRAY(UaMonitoredItemCreateRequests, OpcUa_MonitoredItemCreateRequest)
};

class UaMonitoredItemCreateResults
{
    UA_TYPED_ARRAY(UaMonitoredItemCreateResults, OpcUa_MonitoredItemCreateResult)
};

class UaMonitoredItemModifyRequests
{
    UA_TYPED_ARRAY(UaMonitoredItemModifyRequests, OpcUa_MonitoredItemModifyRequest)
};

class UaMonitoredItemModifyResults
{
    UA_TYPED_ARRAY(UaMonitoredItemModifyResults, OpcUa_MonitoredItemModifyResult)
};

class UaMonitoredItemNotifications
{
    UA_TYPED_ARRAY(UaMonitoredItemNotifications, OpcUa_MonitoredItemNotification)
};

class UaReadValueIds
{
    UA_TYPED_ARRAY(UaReadValueIds, OpcUa_ReadValueId)
};

class UaReferenceDescriptions
{
    UA_TYPED_ARRAY(UaReferenceDescriptions, OpcUa_ReferenceDescription)
};

class UaRelativePathElements
{
    UA_TYPED_ARRAY(UaRelativePathElements, OpcUa_RelativePathElement)
};

class UaServerOnNetworks
{
    UA_TYPED_ARRAY(UaServerOnNetworks, OpcUa_ServerOnNetwork)
    UA_STRUCTURE_ARRAY_FROM_VARIANT
};

class UaSimpleAttributeOperands
{
    UA_TYPED_ARRAY(UaSimpleAttributeOperands, OpcUa_SimpleAttributeOperand)
};

class UaStructureFieldDataTypes
{
    UA_TYPED_ARRAY(UaStructureFieldDataTypes, OpcUa_StructureField)
};

class UaUserTokenPolicys
{
    UA_TYPED_ARRAY(UaUserTokenPolicys, OpcUa_UserTokenPolicy)
};

class UaWriteValues
{
    UA_TYPED_ARRAY(UaWriteValues, OpcUa_WriteValue)
};

#endif
