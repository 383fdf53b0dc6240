// Typed arrays of the standard structures, and the structure arrays read from variants.
#include <string.h>

#include <opcua_memory.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>
#include "uaarrays_p.h"

using namespace UaArrayDetail;

namespace
{
// Builds each descriptor by pasting T into three names. For Argument it defines ArgumentElement as
// {sizeof(OpcUa_Argument), OpcUaType_Null, &OpcUa_Argument_EncodeableType}. The null built-in type
// together with the non-null last field marks the element as a structure.
#define UA_STRUCTURE_ELEMENT(T) \
    const UaArrayElementType T##Element = {sizeof(OpcUa_##T), OpcUaType_Null, &OpcUa_##T##_EncodeableType};

// Each structure used by an array below needs its line here, because the later macros refer to the
// descriptor by its pasted name. The suffix is added even where the type name already ends in it,
// so RelativePathElement gives RelativePathElementElement.
UA_STRUCTURE_ELEMENT(AddNodesResult)
UA_STRUCTURE_ELEMENT(ApplicationDescription)
UA_STRUCTURE_ELEMENT(Argument)
UA_STRUCTURE_ELEMENT(BrowseDescription)
UA_STRUCTURE_ELEMENT(BrowsePathResult)
UA_STRUCTURE_ELEMENT(BrowsePath)
UA_STRUCTURE_ELEMENT(BrowseResult)
UA_STRUCTURE_ELEMENT(CallMethodRequest)
UA_STRUCTURE_ELEMENT(CallMethodResult)
UA_STRUCTURE_ELEMENT(EndpointDescription)
UA_STRUCTURE_ELEMENT(EnumField)
UA_STRUCTURE_ELEMENT(EnumValueType)
UA_STRUCTURE_ELEMENT(EventFieldList)
UA_STRUCTURE_ELEMENT(HistoryEventFieldList)
UA_STRUCTURE_ELEMENT(HistoryReadValueId)
UA_STRUCTURE_ELEMENT(HistoryUpdateResult)
UA_STRUCTURE_ELEMENT(ModificationInfo)
UA_STRUCTURE_ELEMENT(MonitoredItemCreateRequest)
UA_STRUCTURE_ELEMENT(MonitoredItemCreateResult)
UA_STRUCTURE_ELEMENT(MonitoredItemModifyRequest)
UA_STRUCTURE_ELEMENT(MonitoredItemModifyResult)
UA_STRUCTURE_ELEMENT(MonitoredItemNotification)
UA_STRUCTURE_ELEMENT(ReadValueId)
UA_STRUCTURE_ELEMENT(ReferenceDescription)
UA_STRUCTURE_ELEMENT(RelativePathElement)
UA_STRUCTURE_ELEMENT(ServerOnNetwork)
UA_STRUCTURE_ELEMENT(SimpleAttributeOperand)
UA_STRUCTURE_ELEMENT(StructureField)
UA_STRUCTURE_ELEMENT(UserTokenPolicy)
UA_STRUCTURE_ELEMENT(WriteValue)
#undef UA_STRUCTURE_ELEMENT

// True when the element is a decoded body of exactly the element's standard type.
bool isDecodedBodyOf(const OpcUa_ExtensionObject& element, const UaArrayElementType& type)
{
    // Body is a union, so this pointer means something only when the encoding says the body is
    // decoded. It is merely read here; the condition below checks Encoding and null before
    // following it.
    const OpcUa_EncodeableType* body = element.Body.EncodeableObject.Type;
    // The order of the tests matters, as each one permits the next to be evaluated. Types are
    // matched by number, and a null NamespaceUri restricts that to the standard namespace: a body
    // with the same TypeId under another URI is refused. The equal AllocationSize guarantees that
    // the flat move of type.size bytes in structuresFromVariant stays within the body.
    return element.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject && body &&
           element.Body.EncodeableObject.Object && body->TypeId == type.structure->TypeId &&
           body->NamespaceUri == OpcUa_Null && body->AllocationSize == type.size;
}

// An ExtensionObject array of decoded bodies into a structure array (see copyFromVariant).
// Every element is checked before anything is copied or moved, so a refusal leaves the
// source as it was; the array changes only on success.
OpcUa_StatusCode structuresFromVariant(const UaArrayElementType& type, OpcUa_UInt32& count, OpcUa_Void*& data,
                                       const OpcUa_Variant& source, bool takeOver)
{
    // The variant's value is a union too, so Value.Array may be read only after this test. A
    // single ExtensionObject and a matrix are refused as well as other data types.
    if (source.Datatype != OpcUaType_ExtensionObject || source.ArrayType != OpcUa_VariantArrayType_Array)
    {
        return OpcUa_BadTypeMismatch;
    }
    const OpcUa_Int32 length = source.Value.Array.Length;
    OpcUa_ExtensionObject* elements = source.Value.Array.Value.ExtensionObjectArray;
    // A null array, with length -1, and an empty one both succeed and leave the target empty. This
    // comes before the pointer test because such arrays may well have no element pointer.
    if (length <= 0)
    {
        UaArrayCore::removeAll(type, count, data);
        return OpcUa_Good;
    }
    if (!elements)
    {
        return OpcUa_BadTypeMismatch; // elements counted but none there
    }
    const OpcUa_UInt32 sourceCount = static_cast<OpcUa_UInt32>(length);
    for (OpcUa_UInt32 i = 0; i < sourceCount; ++i)
    {
        // With three elements of which the last is wrong, nothing is touched. If the check were
        // part of the loop below, a take-over would already have emptied the first two bodies.
        if (!isDecodedBodyOf(elements[i], type))
        {
            return OpcUa_BadTypeMismatch;
        }
    }
    // The result is built in a separate block, so the caller's count and data keep their old
    // content through each failure return.
    OpcUa_UInt32 newCount = 0;
    OpcUa_Void* buffer = OpcUa_Null;
    OpcUa_StatusCode status = UaArrayCore::allocate(type, newCount, buffer, sourceCount);
    if (!isGood(status))
    {
        return status;
    }
    // The element type is known only at run time, so the target advances in bytes: with a size of
    // 40, element 2 starts at byte 80.
    char* target = static_cast<char*>(buffer);
    for (OpcUa_UInt32 i = 0; i < sourceCount; ++i, target += type.size)
    {
        OpcUa_Void* body = elements[i].Body.EncodeableObject.Object;
        if (takeOver)
        {
            // The element was initialised and owns nothing yet: a flat move.
            memcpy(target, body, type.size);
            // After the flat move both structures point to the same strings and nested arrays.
            // Initialize resets the source body without freeing them, which leaves the new array
            // as their one owner; without it, clearing the variant later would free them a second
            // time. The body's own block stays with its ExtensionObject, so the source keeps its
            // length but holds blank structures, even though it is passed as const.
            type.structure->Initialize(body);
        }
        else
        {
            // CopyTo duplicates the members that a structure owns, so source and array can be
            // cleared independently. Unlike the flat move it can fail halfway through the array.
            status = type.structure->CopyTo(body, target);
            if (!isGood(status))
            {
                // newCount covers the whole block, so this clears the elements copied so far as
                // well as the initialised ones not yet reached. Only the copying path gets here,
                // so no source body has been emptied.
                UaArrayCore::removeAll(type, newCount, buffer);
                return status;
            }
        }
    }
    // The old elements are released only once the new block is complete; from here on nothing can
    // fail.
    UaArrayCore::removeAll(type, count, data);
    data = buffer;
    count = newCount;
    return OpcUa_Good;
}
} // namespace

// These expansions stand outside the unnamed namespace because they define members of classes
// declared in a header. The second and third arguments must name the same structure: one gives the
// pointer type, the other the size and functions used on the memory. The class name need not
// follow from them, as UaStructureFieldDataTypes over OpcUa_StructureField shows. For the four
// classes that also read variants, each copyFromVariant overload ends in structuresFromVariant,
// and those without a takeOver argument copy.
UA_TYPED_ARRAY_IMPLEMENT(UaAddNodesResults, OpcUa_AddNodesResult, AddNodesResultElement)
UA_TYPED_ARRAY_IMPLEMENT(UaApplicationDescriptions, OpcUa_ApplicationDescription, ApplicationDescriptionElement)
UA_TYPED_ARRAY_IMPLEMENT(UaArguments, OpcUa_Argument, ArgumentElement)
UA_TYPED_ARRAY_IMPLEMENT(UaBrowseDescriptions, OpcUa_BrowseDescription, BrowseDescriptionElement)
UA_TYPED_ARRAY_IMPLEMENT(UaBrowsePathResults, OpcUa_BrowsePathResult, BrowsePathResultElement)
UA_TYPED_ARRAY_IMPLEMENT(UaBrowsePaths, OpcUa_BrowsePath, BrowsePathElement)
UA_TYPED_ARRAY_IMPLEMENT(UaBrowseResults, OpcUa_BrowseResult, BrowseResultElement)
UA_TYPED_ARRAY_IMPLEMENT(UaCallMethodRequests, OpcUa_CallMethodRequest, CallMethodRequestElement)
UA_TYPED_ARRAY_IMPLEMENT(UaCallMethodResults, OpcUa_CallMethodResult, CallMethodResultElement)
UA_TYPED_ARRAY_IMPLEMENT(UaEndpointDescriptions, OpcUa_EndpointDescription, EndpointDescriptionElement)
UA_TYPED_ARRAY_IMPLEMENT(UaEnumFields, OpcUa_EnumField, EnumFieldElement)
UA_TYPED_ARRAY_IMPLEMENT(UaEnumValueTypes, OpcUa_EnumValueType, EnumValueTypeElement)
UA_TYPED_ARRAY_IMPLEMENT(UaEventFieldLists, OpcUa_EventFieldList, EventFieldListElement)
UA_TYPED_ARRAY_IMPLEMENT(UaHistoryEventFieldLists, OpcUa_HistoryEventFieldList, HistoryEventFieldListElement)
UA_TYPED_ARRAY_IMPLEMENT(UaHistoryReadValueIds, OpcUa_HistoryReadValueId, HistoryReadValueIdElement)
UA_TYPED_ARRAY_IMPLEMENT(UaHistoryUpdateResults, OpcUa_HistoryUpdateResult, HistoryUpdateResultElement)
UA_TYPED_ARRAY_IMPLEMENT(UaModificationInfos, OpcUa_ModificationInfo, ModificationInfoElement)
UA_TYPED_ARRAY_IMPLEMENT(UaMonitoredItemCreateRequests, OpcUa_MonitoredItemCreateRequest, MonitoredItemCreateRequestElement)
UA_TYPED_ARRAY_IMPLEMENT(UaMonitoredItemCreateResults, OpcUa_MonitoredItemCreateResult, MonitoredItemCreateResultElement)
UA_TYPED_ARRAY_IMPLEMENT(UaMonitoredItemModifyRequests, OpcUa_MonitoredItemModifyRequest, MonitoredItemModifyRequestElement)
UA_TYPED_ARRAY_IMPLEMENT(UaMonitoredItemModifyResults, OpcUa_MonitoredItemModifyResult, MonitoredItemModifyResultElement)
UA_TYPED_ARRAY_IMPLEMENT(UaMonitoredItemNotifications, OpcUa_MonitoredItemNotification, MonitoredItemNotificationElement)
UA_TYPED_ARRAY_IMPLEMENT(UaReadValueIds, OpcUa_ReadValueId, ReadValueIdElement)
UA_TYPED_ARRAY_IMPLEMENT(UaReferenceDescriptions, OpcUa_ReferenceDescription, ReferenceDescriptionElement)
UA_TYPED_ARRAY_IMPLEMENT(UaRelativePathElements, OpcUa_RelativePathElement, RelativePathElementElement)
UA_TYPED_ARRAY_IMPLEMENT(UaServerOnNetworks, OpcUa_ServerOnNetwork, ServerOnNetworkElement)
UA_TYPED_ARRAY_IMPLEMENT(UaSimpleAttributeOperands, OpcUa_SimpleAttributeOperand, SimpleAttributeOperandElement)
UA_TYPED_ARRAY_IMPLEMENT(UaStructureFieldDataTypes, OpcUa_StructureField, StructureFieldElement)
UA_TYPED_ARRAY_IMPLEMENT(UaUserTokenPolicys, OpcUa_UserTokenPolicy, UserTokenPolicyElement)
UA_TYPED_ARRAY_IMPLEMENT(UaWriteValues, OpcUa_WriteValue, WriteValueElement)

#define UA_STRUCTURE_FROM_VARIANT(Name, T)                                                             \
    OpcUa_StatusCode Name::copyFromVariant(const OpcUa_Variant& source, OpcUa_Boolean takeOver)        \
    {                                                                                                  \
        OpcUa_Void* data = m_data;                                                                     \
        const OpcUa_StatusCode status =                                                                \
            structuresFromVariant(T##Element, m_noOfElements, data, source, takeOver != OpcUa_False);  \
        m_data = static_cast<OpcUa_##T*>(data);                                                        \
        return status;                                                                                 \
    }                                                                                                  \
    OpcUa_StatusCode Name::copyFromVariant(const OpcUa_Variant& source) { return copyFromVariant(source, OpcUa_False); } \
    OpcUa_StatusCode Name::copyFromVariant(const UaVariant& source, OpcUa_Boolean takeOver)            \
    {                                                                                                  \
        return copyFromVariant(*static_cast<const OpcUa_Variant*>(source), takeOver);                  \
    }                                                                                                  \
    OpcUa_StatusCode Name::copyFromVariant(const UaVariant& source)                                    \
    {                                                                                                  \
        return copyFromVariant(*static_cast<const OpcUa_Variant*>(source), OpcUa_False);               \
    }

UA_STRUCTURE_FROM_VARIANT(UaApplicationDescriptions, ApplicationDescription)
UA_STRUCTURE_FROM_VARIANT(UaArguments, Argument)
UA_STRUCTURE_FROM_VARIANT(UaEnumValueTypes, EnumValueType)
UA_STRUCTURE_FROM_VARIANT(UaServerOnNetworks, ServerOnNetwork)
