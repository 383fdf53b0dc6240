// Helpers shared by the sources of the generic values.
#ifndef UABASE_UAGENERICVALUE_P_H
#define UABASE_UAGENERICVALUE_P_H

#include "opcua_builtintypes.h"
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

// The masking of a failed body decode's status reported by the ExtensionObject setters.
inline OpcUa_StatusCode uaMaskedDecodeStatus(OpcUa_StatusCode status)
{
    return status & 0xCFFF0000u;
}

#endif
