/*
 * Implements value classes around OPC UA stack structures for application and endpoint
 * descriptions, token policies, trust lists and the definitions of enumerations and structures.
 * Each object holds one counted pointer d to a UaStructureData; copying an object shares it, and
 * the macro-made setters detach before they write. Array getters hand the raw count and pointer to
 * a typed array class, while array setters go through UaStructureCore with a descriptor of the
 * element type. The constructors that take field values create a private of their own, take a
 * reference and then run the setters. Conversions to extension objects, variants and data values
 * only read the structure and leave the work to UaStructureCore.
 */
#include <uabase/uastructures.h>

#include <string.h>

#include <uabase/uastructurearrays.h>
#include "uastructurecore_p.h"

namespace
{
// Descriptors for assignArray: element size, built-in type and encodeable type. Either the
// built-in type is given and the last entry is null, or the type is OpcUaType_Null and the last
// entry names the structure. The arrays are passed as untyped pointers, so the compiler cannot
// notice a descriptor that does not fit the member.
const UaArrayElementType StringElement = {sizeof(OpcUa_String), OpcUaType_String, OpcUa_Null};
const UaArrayElementType UInt32Element = {sizeof(OpcUa_UInt32), OpcUaType_UInt32, OpcUa_Null};
// An enum field has texts and a name of its own, so its size alone does not describe it; the
// encodeable type tells what the element consists of.
const UaArrayElementType EnumFieldElement = {sizeof(OpcUa_EnumField), OpcUaType_Null, &OpcUa_EnumField_EncodeableType};
const UaArrayElementType StructureFieldElement = {sizeof(OpcUa_StructureField), OpcUaType_Null,
                                                  &OpcUa_StructureField_EncodeableType};
} // namespace

// All four conversions read d->structure() without detaching, so the object and its copies stay as
// they are. The type description goes along because the core functions serve many structure types
// and could not tell them apart by the pointer. Their status is returned unchanged.
#define UA_STRUCTURE_CONVERSIONS_IMPLEMENT(Name, typeDescription)                                   \
    OpcUa_StatusCode Name::toExtensionObject(OpcUa_ExtensionObject& target) const                   \
    {                                                                                               \
        return UaStructureCore::toExtensionObject(typeDescription, d->structure(), target);         \
    }                                                                                               \
    OpcUa_StatusCode Name::toExtensionObject(UaExtensionObjectValue& target) const                  \
    {                                                                                               \
        return UaStructureCore::toExtensionObject(typeDescription, d->structure(), target);         \
    }                                                                                               \
    OpcUa_StatusCode Name::toVariant(UaVariant& target) const                                       \
    {                                                                                               \
        return UaStructureCore::toVariant(typeDescription, d->structure(), target);                 \
    }                                                                                               \
    OpcUa_StatusCode Name::toDataValue(UaDataValue& target, OpcUa_Boolean updateTimestamps) const   \
    {                                                                                               \
        return UaStructureCore::toDataValue(typeDescription, d->structure(), target, updateTimestamps); \
    }

// ---------------------------------------------------------------------------------- UaApplicationDescription

UA_STRUCTURE_VALUE_IMPLEMENT(UaApplicationDescription, OpcUa_ApplicationDescription,
                             OpcUa_ApplicationDescription_EncodeableType)

void UaApplicationDescription::discoveryUrls(UaStringArray& out) const
{
    // Count and pointer must come from the same structure, because the count is the only bound on
    // how far the raw array may be read. raw() is only read here, so a shared private stays
    // shared.
    out.copyFromRaw(raw().NoOfDiscoveryUrls, raw().DiscoveryUrls);
}

// Each setter detaches by itself and reports its own status, so a series of calls can succeed in
// part: if the third of four fails, the first two stay stored. The array setter names the count
// member together with the pointer member, so that both are updated by the one assignArray call.
UA_STRUCTURE_SET_STRING(UaApplicationDescription, assignApplicationUri, ApplicationUri)
UA_STRUCTURE_SET_STRING(UaApplicationDescription, assignProductUri, ProductUri)
UA_STRUCTURE_SET_TEXT(UaApplicationDescription, assignApplicationName, ApplicationName)
UA_STRUCTURE_SET_VALUE(UaApplicationDescription, assignApplicationType, OpcUa_ApplicationType, ApplicationType)
UA_STRUCTURE_SET_STRING(UaApplicationDescription, assignGatewayServerUri, GatewayServerUri)
UA_STRUCTURE_SET_STRING(UaApplicationDescription, assignDiscoveryProfileUri, DiscoveryProfileUri)
UA_STRUCTURE_SET_ARRAY(UaApplicationDescription, assignDiscoveryUrls, UaStringArray, NoOfDiscoveryUrls, DiscoveryUrls,
                       StringElement)

// ---------------------------------------------------------------------------------- UaEndpointDescription

UA_STRUCTURE_VALUE_IMPLEMENT(UaEndpointDescription, OpcUa_EndpointDescription, OpcUa_EndpointDescription_EncodeableType)

void UaEndpointDescription::userIdentityTokens(UaUserTokenPolicys& out) const
{
    // The policies arrive as an array of raw stack structures; the typed array does the
    // conversion, and the endpoint description is not modified.
    out.copyFromRaw(raw().NoOfUserIdentityTokens, raw().UserIdentityTokens);
}

// ---------------------------------------------------------------------------------- UaUserTokenPolicyValue

UA_STRUCTURE_VALUE_IMPLEMENT(UaUserTokenPolicyValue, OpcUa_UserTokenPolicy, OpcUa_UserTokenPolicy_EncodeableType)

// ---------------------------------------------------------------------------------- UaTrustListValue

UA_STRUCTURE_VALUE_IMPLEMENT(UaTrustListValue, OpcUa_TrustListDataType, OpcUa_TrustListDataType_EncodeableType)

void UaTrustListValue::trustedCertificates(UaByteStringArray& out) const
{
    // The trust list keeps four separate pairs of count and pointer. Mixing the count of one list
    // with the pointer of another would compile, since the types are the same, but would read the
    // wrong number of elements.
    out.copyFromRaw(raw().NoOfTrustedCertificates, raw().TrustedCertificates);
}

void UaTrustListValue::trustedCrls(UaByteStringArray& out) const
{
    out.copyFromRaw(raw().NoOfTrustedCrls, raw().TrustedCrls);
}

void UaTrustListValue::issuerCertificates(UaByteStringArray& out) const
{
    out.copyFromRaw(raw().NoOfIssuerCertificates, raw().IssuerCertificates);
}

void UaTrustListValue::issuerCrls(UaByteStringArray& out) const
{
    out.copyFromRaw(raw().NoOfIssuerCrls, raw().IssuerCrls);
}

// Lets go of the current content by switching to the shared empty private. Nothing is cleared in
// place, so other objects that share the old private keep their lists.
void UaTrustListValue::makeEmpty()
{
    UaStructureData* empty = sharedEmpty();
    // The new reference is taken before the old one is given up. If d already is the shared empty
    // private, its count goes from n to n + 1 and back to n and cannot touch zero in between.
    empty->addRef();
    d->release(stackType());
    d = empty;
}

// Moves the content of a raw trust list into this object without duplicating certificates or
// revocation lists, which can be large.
void UaTrustListValue::adoptRaw(OpcUa_TrustListDataType* source)
{
    // The object's own structure must be refused as a source: reset() would drop the content
    // before memcpy could read it, and memcpy does not allow overlapping memory. A null source
    // leaves the object unchanged.
    if (!source || source == d->structure())
    {
        return;
    }
    // The old content has to go before the copy, because memcpy overwrites the pointers through
    // which it could still be freed.
    OpcUa_Void* target = UaStructureData::reset(stackType(), d);
    // A bitwise copy takes over the array and buffer pointers themselves, so nothing is allocated
    // here and this step cannot fail. The buffers now belong to the private.
    memcpy(target, source, sizeof(OpcUa_TrustListDataType));
}

// Written out by hand because this class has the two extension object conversions here but not the
// variant and data value ones that the conversion macro would also define.
OpcUa_StatusCode UaTrustListValue::toExtensionObject(OpcUa_ExtensionObject& target) const
{
    return UaStructureCore::toExtensionObject(stackType(), d->structure(), target);
}

OpcUa_StatusCode UaTrustListValue::toExtensionObject(UaExtensionObjectValue& target) const
{
    return UaStructureCore::toExtensionObject(stackType(), d->structure(), target);
}

// ---------------------------------------------------------------------------------- UaEnumFieldValue

UA_STRUCTURE_VALUE_IMPLEMENT(UaEnumFieldValue, OpcUa_EnumField, OpcUa_EnumField_EncodeableType)

UaEnumFieldValue::UaEnumFieldValue(OpcUa_Int64 value, const UaLocalizedText& displayName,
                                   const UaLocalizedText& description, const UaString& name)
    : d(UaStructureData::create(OpcUa_EnumField_EncodeableType, OpcUa_Null))
{
    // Takes the reference that the destructor's release() gives back. It comes before the setters,
    // since these work on a private that this object must already hold.
    d->addRef();
    // A constructor has no return value, so the setters' statuses end here. Code that has to know
    // whether a text was stored can call the setter itself and look at its result.
    assignValue(value);
    assignDisplayName(displayName);
    assignDescription(description);
    assignName(name);
}

// The value is a full 64-bit integer and is stored unchecked; whether it is unique within an
// enumeration is not examined here.
UA_STRUCTURE_SET_VALUE(UaEnumFieldValue, assignValue, OpcUa_Int64, Value)
UA_STRUCTURE_SET_TEXT(UaEnumFieldValue, assignDisplayName, DisplayName)
UA_STRUCTURE_SET_TEXT(UaEnumFieldValue, assignDescription, Description)
UA_STRUCTURE_SET_STRING(UaEnumFieldValue, assignName, Name)

// ---------------------------------------------------------------------------------- UaEnumDefinitionValue

UA_STRUCTURE_VALUE_IMPLEMENT(UaEnumDefinitionValue, OpcUa_EnumDefinition, OpcUa_EnumDefinition_EncodeableType)
UA_STRUCTURE_CONVERSIONS_IMPLEMENT(UaEnumDefinitionValue, OpcUa_EnumDefinition_EncodeableType)

UaEnumDefinitionValue::UaEnumDefinitionValue(const UaEnumFields& fields)
    : d(UaStructureData::create(OpcUa_EnumDefinition_EncodeableType, OpcUa_Null))
{
    // As in the enum field constructor, the reference comes first and assignFields then fills the
    // structure that belongs to this object alone.
    d->addRef();
    assignFields(fields);
}

void UaEnumDefinitionValue::fields(UaEnumFields& out) const
{
    // Works on the raw pair of count and pointer, so an enumeration without fields is passed on as
    // a count of zero and needs no special case here.
    out.copyFromRaw(raw().NoOfFields, raw().Fields);
}

// EnumFieldElement has to match the element type of Fields, because the macro casts the address of
// the member to OpcUa_Void** and so removes the compiler's type check.
UA_STRUCTURE_SET_ARRAY(UaEnumDefinitionValue, assignFields, UaEnumFields, NoOfFields, Fields, EnumFieldElement)

// ---------------------------------------------------------------------------------- UaStructureFieldValue

UA_STRUCTURE_VALUE_IMPLEMENT(UaStructureFieldValue, OpcUa_StructureField, OpcUa_StructureField_EncodeableType)

UaStructureFieldValue::UaStructureFieldValue(const UaString& name, const UaLocalizedText& description,
                                             const UaNodeId& dataType, OpcUa_Int32 valueRank,
                                             const UaUInt32Array& arrayDimensions, OpcUa_UInt32 maxStringLength,
                                             OpcUa_Boolean isOptional)
    : d(UaStructureData::create(OpcUa_StructureField_EncodeableType, OpcUa_Null))
{
    d->addRef();
    // The setters touch different members, so their order among themselves is free; only the
    // reference above has to come first.
    assignName(name);
    assignDescription(description);
    assignDataType(dataType);
    // Rank and dimensions are stored independently and are not compared. For a matrix of 3 by 4
    // the caller passes rank 2 and the dimensions {3, 4}; a rank of 2 with a single dimension
    // would be stored just the same.
    assignValueRank(valueRank);
    assignArrayDimensions(arrayDimensions);
    assignMaxStringLength(maxStringLength);
    assignIsOptional(isOptional);
}

void UaStructureFieldValue::arrayDimensions(UaUInt32Array& out) const
{
    // These are plain 32-bit numbers, so unlike the field lists there is no nested content behind
    // the elements.
    out.copyFromRaw(raw().NoOfArrayDimensions, raw().ArrayDimensions);
}

// Name, description and data type own memory and use the assign functions, whereas rank, maximum
// length and the optional flag are plain values. A new member has to be put into the right group.
UA_STRUCTURE_SET_STRING(UaStructureFieldValue, assignName, Name)
UA_STRUCTURE_SET_TEXT(UaStructureFieldValue, assignDescription, Description)
UA_STRUCTURE_SET_NODEID(UaStructureFieldValue, assignDataType, DataType)
UA_STRUCTURE_SET_VALUE(UaStructureFieldValue, assignValueRank, OpcUa_Int32, ValueRank)
UA_STRUCTURE_SET_ARRAY(UaStructureFieldValue, assignArrayDimensions, UaUInt32Array, NoOfArrayDimensions,
                       ArrayDimensions, UInt32Element)
UA_STRUCTURE_SET_VALUE(UaStructureFieldValue, assignMaxStringLength, OpcUa_UInt32, MaxStringLength)
UA_STRUCTURE_SET_VALUE(UaStructureFieldValue, assignIsOptional, OpcUa_Boolean, IsOptional)

// ---------------------------------------------------------------------------------- UaStructureDefinitionValue

UA_STRUCTURE_VALUE_IMPLEMENT(UaStructureDefinitionValue, OpcUa_StructureDefinition,
                             OpcUa_StructureDefinition_EncodeableType)
UA_STRUCTURE_CONVERSIONS_IMPLEMENT(UaStructureDefinitionValue, OpcUa_StructureDefinition_EncodeableType)

UaStructureDefinitionValue::UaStructureDefinitionValue(const UaNodeId& defaultEncodingId, const UaNodeId& baseDataType,
                                                       OpcUa_StructureType structureType,
                                                       const UaStructureFieldDataTypes& fields)
    : d(UaStructureData::create(OpcUa_StructureDefinition_EncodeableType, OpcUa_Null))
{
    d->addRef();
    // The ids, the structure type and the fields are stored as given; no check is made that they
    // fit together, for example that a union type comes with suitable fields.
    assignDefaultEncodingId(defaultEncodingId);
    assignBaseDataType(baseDataType);
    assignStructureType(structureType);
    assignFields(fields);
}

void UaStructureDefinitionValue::fields(UaStructureFieldDataTypes& out) const
{
    // The result is filled from the raw fields in their stored order, which matters because the
    // binary encoding of a structure follows the order of its fields.
    out.copyFromRaw(raw().NoOfFields, raw().Fields);
}

// Both ids are node ids that may own memory, so they go through assignNodeId; the structure type
// is an enumeration and is simply assigned.
UA_STRUCTURE_SET_NODEID(UaStructureDefinitionValue, assignDefaultEncodingId, DefaultEncodingId)
UA_STRUCTURE_SET_NODEID(UaStructureDefinitionValue, assignBaseDataType, BaseDataType)
UA_STRUCTURE_SET_VALUE(UaStructureDefinitionValue, assignStructureType, OpcUa_StructureType, StructureType)
UA_STRUCTURE_SET_ARRAY(UaStructureDefinitionValue, assignFields, UaStructureFieldDataTypes, NoOfFields, Fields,
                       StructureFieldElement)
