// Helpers shared by the sources of the generic values.
#ifndef UABASE_UAGENERICVALUE_P_H
#define UABASE_UAGENERICVALUE_P_H

#include "opcua_builtintypes.h"
#include "uadefinitions_p.h"
#include "uaextensionobject.h"
#include "uanodeid.h"
#include "uastructurefielddata.h"

// The binary body of an ExtensionObject whose TypeId must be `encodingId`. A decoded body is
// encoded into `converted` first. BadNotSupported for other bodies, BadTypeMismatch for another
// TypeId; on Good `body` points into the ExtensionObject or into `converted`.
OpcUa_StatusCode uaGenericBinaryBody(const UaExtensionObjectValue& extensionObject, const UaNodeId& encodingId,
                                     UaExtensionObjectValue& converted, const OpcUa_ByteString*& body);

// Equal kinds and equal content (variants by value, nested values by content).
bool uaFieldDataEqual(const UaStructureFieldData& a, const UaStructureFieldData& b);

// The fields of a definition, read in place: the generic values walk them on every decode and
// encode, where copies of the handles would cost atomic operations per field.
inline const std::vector<UaStructureField>& uaFieldsOf(const UaStructureDefinition& definition)
{
    return static_cast<const UaStructureDefinitionPrivate*>(definition.privateData())->m_fields;
}

// Whether a definition is empty, without a virtual call for the shared empty records.
inline bool uaIsEmptyOptionSet(const UaOptionSetDefinition& definition)
{
    static const UaAbstractDefinitionPrivate* const s_empty = UaOptionSetDefinitionPrivate::sharedEmpty();
    return definition.privateData() == s_empty || definition.isEmptyDefinition();
}

inline bool uaIsEmptyStructure(const UaStructureDefinition& definition)
{
    static const UaAbstractDefinitionPrivate* const s_empty = UaStructureDefinitionPrivate::sharedEmpty();
    return definition.privateData() == s_empty || definition.isEmptyDefinition();
}

// The masking of a failed body decode's status reported by the ExtensionObject setters.
inline OpcUa_StatusCode uaMaskedDecodeStatus(OpcUa_StatusCode status)
{
    return status & 0xCFFF0000u;
}

#endif
