// Value classes of single standard structures: application and endpoint descriptions, user
// token policies, trust lists and the records of enumeration and structure definitions. Copies
// share one private (see uastructurecore.h); every setter detaches first and returns Good, or
// BadOutOfMemory when it could not (the value is then unchanged).
#ifndef UABASE_UASTRUCTURES_H
#define UABASE_UASTRUCTURES_H

#include <opcua_types.h>
#include <uabase/uabytestring.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uastring.h>
#include <uabase/uastructurecore.h>

class UaStringArray;
class UaByteStringArray;
class UaUInt32Array;
class UaEnumFields;
class UaStructureFieldDataTypes;
class UaUserTokenPolicys;

// The conversions of the classes whose records are written to servers and files: a decoded
// body of the structure's type holding a copy (the target is cleared first and left cleared when
// the body cannot be made; the status tells), a variant holding that ExtensionObject, a data
// value holding that variant.
#define UA_STRUCTURE_CONVERSIONS                                                               \
    OpcUa_StatusCode toExtensionObject(OpcUa_ExtensionObject& target) const;                   \
    OpcUa_StatusCode toExtensionObject(UaExtensionObjectValue& target) const;                  \
    OpcUa_StatusCode toVariant(UaVariant& target) const;                                       \
    OpcUa_StatusCode toDataValue(UaDataValue& target, OpcUa_Boolean updateTimestamps) const;

class UaApplicationDescription
{
    UA_STRUCTURE_VALUE(UaApplicationDescription, OpcUa_ApplicationDescription)

    UaString applicationUri() const { return UaString(&raw().ApplicationUri); }
    UaString productUri() const { return UaString(&raw().ProductUri); }
    UaLocalizedText applicationName() const { return UaLocalizedText(raw().ApplicationName); }
    OpcUa_Int32 applicationType() const { return UaStructureCore::enumValue(raw().ApplicationType); }
    UaString gatewayServerUri() const { return UaString(&raw().GatewayServerUri); }
    UaString discoveryProfileUri() const { return UaString(&raw().DiscoveryProfileUri); }
    // Empties `out`, then copies the discovery URLs into it.
    void discoveryUrls(UaStringArray& out) const;

    OpcUa_StatusCode assignApplicationUri(const UaString& value);
    OpcUa_StatusCode assignProductUri(const UaString& value);
    OpcUa_StatusCode assignApplicationName(const UaLocalizedText& value);
    OpcUa_StatusCode assignApplicationType(OpcUa_ApplicationType value);
    OpcUa_StatusCode assignGatewayServerUri(const UaString& value);
    OpcUa_StatusCode assignDiscoveryProfileUri(const UaString& value);
    OpcUa_StatusCode assignDiscoveryUrls(const UaStringArray& value);
};

class UaEndpointDescription
{
    UA_STRUCTURE_VALUE(UaEndpointDescription, OpcUa_EndpointDescription)

    UaString endpointUrl() const { return UaString(&raw().EndpointUrl); }
    UaApplicationDescription server() const { return UaApplicationDescription(raw().Server); }
    UaByteString serverCertificate() const { return UaByteString(raw().ServerCertificate); }
    OpcUa_Int32 securityMode() const { return UaStructureCore::enumValue(raw().SecurityMode); }
    UaString securityPolicyUri() const { return UaString(&raw().SecurityPolicyUri); }
    // Empties `out`, then copies the user token policies into it.
    void userIdentityTokens(UaUserTokenPolicys& out) const;
    UaString transportProfileUri() const { return UaString(&raw().TransportProfileUri); }
    OpcUa_Byte securityLevel() const { return raw().SecurityLevel; }
};

class UaUserTokenPolicyValue
{
    UA_STRUCTURE_VALUE(UaUserTokenPolicyValue, OpcUa_UserTokenPolicy)

    UaString policyId() const { return UaString(&raw().PolicyId); }
    OpcUa_Int32 tokenType() const { return UaStructureCore::enumValue(raw().TokenType); }
    UaString issuedTokenType() const { return UaString(&raw().IssuedTokenType); }
    UaString issuerEndpointUrl() const { return UaString(&raw().IssuerEndpointUrl); }
    UaString securityPolicyUri() const { return UaString(&raw().SecurityPolicyUri); }
};

class UaTrustListValue
{
    UA_STRUCTURE_VALUE(UaTrustListValue, OpcUa_TrustListDataType)

    OpcUa_UInt32 specifiedLists() const { return raw().SpecifiedLists; }
    // Each empties `out`, then copies the list into it.
    void trustedCertificates(UaByteStringArray& out) const;
    void trustedCrls(UaByteStringArray& out) const;
    void issuerCertificates(UaByteStringArray& out) const;
    void issuerCrls(UaByteStringArray& out) const;

    // Shares the empty value again.
    void makeEmpty();
    // Takes the caller's structure over byte for byte: the value owns its lists afterwards and the
    // caller must re-initialise its structure (never clear it). Other handles that shared this
    // value keep the old lists. A null source does nothing.
    void adoptRaw(OpcUa_TrustListDataType* source);

    OpcUa_StatusCode toExtensionObject(OpcUa_ExtensionObject& target) const;
    OpcUa_StatusCode toExtensionObject(UaExtensionObjectValue& target) const;
};

class UaEnumFieldValue
{
    UA_STRUCTURE_VALUE(UaEnumFieldValue, OpcUa_EnumField)

    UaEnumFieldValue(OpcUa_Int64 value, const UaLocalizedText& displayName, const UaLocalizedText& description,
                     const UaString& name);

    OpcUa_Int64 value() const { return raw().Value; }
    UaLocalizedText displayName() const { return UaLocalizedText(raw().DisplayName); }
    UaLocalizedText description() const { return UaLocalizedText(raw().Description); }
    UaString name() const { return UaString(&raw().Name); }

    OpcUa_StatusCode assignValue(OpcUa_Int64 value);
    OpcUa_StatusCode assignDisplayName(const UaLocalizedText& value);
    OpcUa_StatusCode assignDescription(const UaLocalizedText& value);
    OpcUa_StatusCode assignName(const UaString& value);
};

class UaEnumDefinitionValue
{
    UA_STRUCTURE_VALUE(UaEnumDefinitionValue, OpcUa_EnumDefinition)

    explicit UaEnumDefinitionValue(const UaEnumFields& fields);

    // Empties `out`, then copies the fields into it.
    void fields(UaEnumFields& out) const;
    // Replaces the fields by copies; without memory the value is left as it was.
    OpcUa_StatusCode assignFields(const UaEnumFields& fields);

    UA_STRUCTURE_CONVERSIONS
};

class UaStructureFieldValue
{
    UA_STRUCTURE_VALUE(UaStructureFieldValue, OpcUa_StructureField)

    UaStructureFieldValue(const UaString& name, const UaLocalizedText& description, const UaNodeId& dataType,
                          OpcUa_Int32 valueRank, const UaUInt32Array& arrayDimensions, OpcUa_UInt32 maxStringLength,
                          OpcUa_Boolean isOptional);

    UaString name() const { return UaString(&raw().Name); }
    UaLocalizedText description() const { return UaLocalizedText(raw().Description); }
    UaNodeId dataType() const { return UaNodeId(raw().DataType); }
    OpcUa_Int32 valueRank() const { return raw().ValueRank; }
    void arrayDimensions(UaUInt32Array& out) const;
    OpcUa_UInt32 maxStringLength() const { return raw().MaxStringLength; }
    OpcUa_Boolean isOptional() const { return raw().IsOptional; }

    OpcUa_StatusCode assignName(const UaString& value);
    OpcUa_StatusCode assignDescription(const UaLocalizedText& value);
    OpcUa_StatusCode assignDataType(const UaNodeId& value);
    OpcUa_StatusCode assignValueRank(OpcUa_Int32 value);
    // An empty array leaves the field without dimensions.
    OpcUa_StatusCode assignArrayDimensions(const UaUInt32Array& value);
    OpcUa_StatusCode assignMaxStringLength(OpcUa_UInt32 value);
    OpcUa_StatusCode assignIsOptional(OpcUa_Boolean value);
};

class UaStructureDefinitionValue
{
    UA_STRUCTURE_VALUE(UaStructureDefinitionValue, OpcUa_StructureDefinition)

    UaStructureDefinitionValue(const UaNodeId& defaultEncodingId, const UaNodeId& baseDataType,
                               OpcUa_StructureType structureType, const UaStructureFieldDataTypes& fields);

    UaNodeId defaultEncodingId() const { return UaNodeId(raw().DefaultEncodingId); }
    UaNodeId baseDataType() const { return UaNodeId(raw().BaseDataType); }
    OpcUa_Int32 structureType() const { return UaStructureCore::enumValue(raw().StructureType); }
    // Empties `out`, then copies the fields into it.
    void fields(UaStructureFieldDataTypes& out) const;

    OpcUa_StatusCode assignDefaultEncodingId(const UaNodeId& value);
    OpcUa_StatusCode assignBaseDataType(const UaNodeId& value);
    OpcUa_StatusCode assignStructureType(OpcUa_StructureType value);
    // Replaces the fields by copies; without memory the value is left as it was.
    OpcUa_StatusCode assignFields(const UaStructureFieldDataTypes& fields);

    UA_STRUCTURE_CONVERSIONS
};

#endif
