// Helpers shared by the sources of the generic values.
#ifndef UABASE_UAGENERICVALUE_P_H
#define UABASE_UAGENERICVALUE_P_H

#include <vector>

#include <opcua_builtintypes.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uanodeid.h>
#include <uabase/uastructurefielddata.h>
#include "uadefinitions_p.h"

// The binary body of an ExtensionObject whose TypeId must be `encodingId`. A decoded body is
// encoded into `converted` first. BadNotSupported for other bodies, BadTypeMismatch for another
// TypeId; on Good `body` points into the ExtensionObject or into `converted`.
OpcUa_StatusCode uaGenericBinaryBody(const UaExtensionObjectValue& extensionObject, const UaNodeId& encodingId,
                                     UaExtensionObjectValue& converted, const OpcUa_ByteString*& body);

// The Structure DataType (i=22): a field of it holds an ExtensionObject of any type.
inline const UaNodeId& structureDataTypeId()
{
    static const UaNodeId s_id(OpcUaType_ExtensionObject, 0);
    return s_id;
}

// Held as an ExtensionObject of whatever type it carries rather than decoded inline.
inline bool isFreeExtensionObjectField(const UaStructureFieldPrivate& field)
{
    return field.m_builtInType == OpcUaType_ExtensionObject && (field.m_allowSubtypes || field.m_dataTypeId == structureDataTypeId());
}

inline bool isFreeExtensionObjectField(const UaStructureField& field)
{
    return isFreeExtensionObjectField(*field.privateData());
}

inline bool isIntegerOptionSetType(int builtInType)
{
    return builtInType == OpcUaType_Byte || builtInType == OpcUaType_UInt16 || builtInType == OpcUaType_UInt32 ||
           builtInType == OpcUaType_UInt64;
}

// The built-in type of an integer option set's storage code; 0 for the structure form and
// unknown codes.
inline int integerTypeOfCode(int code)
{
    const int type = UaStructureField::builtInTypeOfOptionSetCode(code);
    return type == OpcUaType_ExtensionObject ? 0 : type;
}

// Bytes of a structure that a scalar variant holds through a pointer, when the value's storage may
// keep it in place; 0 for the types held in the variant itself and for large ones.
inline OpcUa_UInt32 inlineElementSize(int type)
{
    switch (type)
    {
    case OpcUaType_Guid:
        return sizeof(OpcUa_Guid);
    case OpcUaType_NodeId:
        return sizeof(OpcUa_NodeId);
    case OpcUaType_ExpandedNodeId:
        return sizeof(OpcUa_ExpandedNodeId);
    case OpcUaType_QualifiedName:
        return sizeof(OpcUa_QualifiedName);
    case OpcUaType_LocalizedText:
        return sizeof(OpcUa_LocalizedText);
    default:
        return 0;
    }
}

// The field holds an array of nested values (of structures, unions or option sets in structure form).
inline bool isNestedArrayField(const UaStructureField& field)
{
    return field.getBuiltInType() == OpcUaType_ExtensionObject && field.isArrayField();
}

// The field holds one nested value coded inline.
inline bool isNestedScalarField(const UaStructureField& field)
{
    return field.getBuiltInType() == OpcUaType_ExtensionObject && !field.isArrayField() && !isFreeExtensionObjectField(field);
}

// The binary body of an array element that is a value of the encoding `encodingId`: the element's
// own body, or one encoded into `converted` from a decoded body; null for any other element.
const OpcUa_ByteString* uaGenericElementBody(const OpcUa_ExtensionObject& element, const UaNodeId& encodingId,
                                             UaExtensionObjectValue& converted);

// One step of a walk through nested definitions on this thread: the definition is on the walk's
// stack (innermost last) while the step lasts, so that a definition met again inside itself is seen.
class UaDefinitionWalkStep
{
public:
    UaDefinitionWalkStep(std::vector<const void*>& walk, const void* definition) : m_walk(walk) { walk.push_back(definition); }
    ~UaDefinitionWalkStep() { m_walk.pop_back(); }
    static bool contains(const std::vector<const void*>& walk, const void* definition)
    {
        for (const void* p : walk)
        {
            if (p == definition)
            {
                return true;
            }
        }
        return false;
    }

private:
    std::vector<const void*>& m_walk;
};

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
