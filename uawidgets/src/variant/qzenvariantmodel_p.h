// What the variant model's source files share: scalar values of identifier and field types.
#pragma once

#include <uawidgets/qzenvariantmodel.h>

#include <cfloat>
#include <cmath>

#include <QLocale>

#include <cstring>

#include <opcua_memory.h>
#include <uawidgets/qzenuastring.h>

#include "../values/valuetext_p.h"
#include "variant_p.h"

namespace QzenVariantModelPrivate {

const int IdTypeDataTypeId = 256;

inline const OpcUa_Variant& raw(const UaVariant& value)
{
    return *static_cast<const OpcUa_Variant*>(value);
}

inline UaVariant uint16Variant(OpcUa_UInt16 value)
{
    UaVariant v;
    v.assignUInt16(value);
    return v;
}

inline UaVariant uint32Variant(OpcUa_UInt32 value)
{
    UaVariant v;
    v.assignUInt32(value);
    return v;
}

inline UaVariant dateTimeVariant(OpcUa_DateTime value)
{
    OpcUa_Variant v;
    std::memset(&v, 0, sizeof(v));
    v.Datatype = OpcUaType_DateTime;
    v.Value.DateTime = value;
    return UaVariant(v);
}

// The built-in type that holds an identifier of the identifier type; -1 for an unknown type.
inline int identifierBuiltInType(int identifierType)
{
    switch (identifierType)
    {
    case OpcUa_IdentifierType_Numeric: return OpcUaType_UInt32;
    case OpcUa_IdentifierType_String: return OpcUaType_String;
    case OpcUa_IdentifierType_Guid: return OpcUaType_Guid;
    case OpcUa_IdentifierType_Opaque: return OpcUaType_ByteString;
    default: return -1;
    }
}

inline const QzenVariantNodeScalar* scalarChild(const QzenVariantNode* node, size_t row)
{
    return row < node->children.size() ? dynamic_cast<const QzenVariantNodeScalar*>(node->children[row]) : nullptr;
}

// The value of the scalar child at `row` when it holds the type, else an empty value.
inline UaVariant childValueOfType(const QzenVariantNode* node, size_t row, int type)
{
    const QzenVariantNodeScalar* scalar = scalarChild(node, row);
    if (scalar && scalar->builtInType() == type)
        return scalar->heldValue();
    return UaVariant();
}

} // namespace QzenVariantModelPrivate
