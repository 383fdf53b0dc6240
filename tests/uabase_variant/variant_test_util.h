// Builders for variants of every built-in type, shared by the variant tests.
#pragma once

#include <cstring>
#include <string>

#include <opcua.h>
#include <uabase/uabytestring.h>
#include <uabase/uadatavalue.h>
#include <uabase/uastring.h>
#include <uabase/uavariant.h>

namespace vt {

// The slot must be fresh: its old contents are overwritten by the initialize call and not
// released. The copy ends at the first zero byte, since the text is passed as a C string, and a
// temporary argument is fine because the characters are copied.
inline void setText(OpcUa_String& s, const std::string& text)
{
    OpcUa_String_Initialize(&s);
    OpcUa_String_AttachCopy(&s, text.c_str());
}

inline void setBytes(OpcUa_ByteString& b, const std::string& bytes)
{
    // The length comes from the std::string, so zero bytes inside the data are kept, unlike in
    // setText.
    b.Length = static_cast<OpcUa_Int32>(bytes.size());
    // The stack's allocator is used so that the stack's clear functions can release the data
    // later, together with the structure that holds it.
    b.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes.size())));
    memcpy(b.Data, bytes.data(), bytes.size());
}

// Writes element `seed` of a type into zero-filled storage; distinct seeds give unequal values.
inline void fillElement(OpcUa_Byte type, int seed, void* slot)
{
    // The type decides how the untyped slot is read, so the slot must be large enough and aligned
    // for that type. Cases that set just some fields rely on the zero fill for the rest.
    switch (type)
    {
    // Parity picks the value: seed 0 gives false, seed 1 true, seed 2 false again.
    case OpcUaType_Boolean: *static_cast<OpcUa_Boolean*>(slot) = static_cast<OpcUa_Boolean>(seed % 2); break;
    case OpcUaType_SByte: *static_cast<OpcUa_SByte*>(slot) = static_cast<OpcUa_SByte>(-seed); break;
    // Seed 1 gives 201, above the signed 8-bit range. Seeds up to 55 fit; 56 would wrap to 0.
    case OpcUaType_Byte: *static_cast<OpcUa_Byte*>(slot) = static_cast<OpcUa_Byte>(seed + 200); break;
    // Seeds up to 32 fit into 16 bits: 32 gives -32000.
    case OpcUaType_Int16: *static_cast<OpcUa_Int16*>(slot) = static_cast<OpcUa_Int16>(-1000 * seed); break;
    case OpcUaType_UInt16: *static_cast<OpcUa_UInt16*>(slot) = static_cast<OpcUa_UInt16>(60000 + seed); break;
    case OpcUaType_Int32: *static_cast<OpcUa_Int32*>(slot) = -100000 * seed; break;
    // The base lies above the largest Int32, so a value read through a signed type would show up
    // as wrong.
    case OpcUaType_UInt32: *static_cast<OpcUa_UInt32*>(slot) = 4000000000u + seed; break;
    // The LL suffix makes the product 64 bits wide; seed 1 gives -5000000000, which no Int32 can
    // hold.
    case OpcUaType_Int64: *static_cast<OpcUa_Int64*>(slot) = -5000000000LL * seed; break;
    case OpcUaType_UInt64: *static_cast<OpcUa_UInt64*>(slot) = 10000000000000000000ULL + seed; break;
    // Halves are exact in binary, so seed 1 is exactly 1.5 and no rounding enters a comparison.
    case OpcUaType_Float: *static_cast<OpcUa_Float*>(slot) = 0.5f + seed; break;
    case OpcUaType_Double: *static_cast<OpcUa_Double*>(slot) = 0.25 + seed; break;
    case OpcUaType_String: setText(*static_cast<OpcUa_String*>(slot), "text" + std::to_string(seed)); break;
    // A seed adds ticks of 100 ns. Values of neighbouring seeds are unequal, yet their texts with
    // milliseconds can be the same.
    case OpcUaType_DateTime:
        *static_cast<OpcUa_DateTime*>(slot) = OpcUa_DateTime_FromInt64(133000000000000000LL + seed);
        break;
    case OpcUaType_Guid:
    {
        OpcUa_Guid* g = static_cast<OpcUa_Guid*>(slot);
        // Data3 and the first seven bytes of Data4 stay zero. Seed 1 gives
        // 12345679-9ABC-0000-0000-000000000001.
        g->Data1 = 0x12345678u + seed;
        g->Data2 = 0x9ABC;
        g->Data4[7] = static_cast<OpcUa_Byte>(seed);
        break;
    }
    case OpcUaType_ByteString:
        // The literal is wrapped in std::string first, so that + appends a character instead of
        // moving a pointer. Seed 0 gives the bytes 01 AB 61.
        setBytes(*static_cast<OpcUa_ByteString*>(slot), std::string("\x01\xAB") + char('a' + seed));
        break;
    case OpcUaType_XmlElement:
        setBytes(*static_cast<OpcUa_ByteString*>(slot), "<a>" + std::to_string(seed) + "</a>");
        break;
    case OpcUaType_NodeId:
    {
        OpcUa_NodeId* n = static_cast<OpcUa_NodeId*>(slot);
        // Zero would mean a numeric identifier, so the type has to be set for the String member of
        // the union to be the one in use.
        n->IdentifierType = OpcUa_IdentifierType_String;
        n->NamespaceIndex = 2;
        setText(n->Identifier.String, "Pump" + std::to_string(seed));
        break;
    }
    case OpcUaType_ExpandedNodeId:
    {
        OpcUa_ExpandedNodeId* e = static_cast<OpcUa_ExpandedNodeId*>(slot);
        // The identifier type stays zero, which means numeric. Seed 1 gives the identifier 86.
        e->NodeId.Identifier.Numeric = 85u + seed;
        setText(e->NamespaceUri, "urn:plant");
        e->ServerIndex = static_cast<OpcUa_UInt32>(seed);
        break;
    }
    case OpcUaType_StatusCode: *static_cast<OpcUa_StatusCode*>(slot) = 0x803C0000u + seed; break;
    case OpcUaType_QualifiedName:
    {
        OpcUa_QualifiedName* q = static_cast<OpcUa_QualifiedName*>(slot);
        q->NamespaceIndex = 3;
        setText(q->Name, "Name" + std::to_string(seed));
        break;
    }
    case OpcUaType_LocalizedText:
    {
        OpcUa_LocalizedText* l = static_cast<OpcUa_LocalizedText*>(slot);
        setText(l->Locale, "en");
        setText(l->Text, "Temperature" + std::to_string(seed));
        break;
    }
    case OpcUaType_ExtensionObject:
    {
        OpcUa_ExtensionObject* x = static_cast<OpcUa_ExtensionObject*>(slot);
        OpcUa_ExtensionObject_Initialize(x);
        x->TypeId.NodeId.Identifier.Numeric = 5000u + seed;
        x->TypeId.NodeId.NamespaceIndex = 4;
        x->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
        // The last byte is the seed itself. For seed 0 it is a zero byte, which still counts, so
        // the body is three bytes long for any seed.
        setBytes(x->Body.Binary, std::string("\x07\x08") + char(seed));
        x->BodySize = 3;
        break;
    }
    case OpcUaType_DataValue:
    {
        OpcUa_DataValue* d = static_cast<OpcUa_DataValue*>(slot);
        OpcUa_DataValue_Initialize(d);
        // The inner variant is a scalar string: its array type keeps the zero from initialization,
        // and the data type tells which union member to read and release.
        d->Value.Datatype = OpcUaType_String;
        setText(d->Value.Value.String, "value" + std::to_string(seed));
        // A status other than zero lets a test set it to 0 and get an unequal value.
        d->StatusCode = 0x40000000u;
        d->SourceTimestamp = OpcUa_DateTime_FromInt64(1000 + seed);
        d->ServerPicoseconds = 7;
        break;
    }
    case OpcUaType_Variant:
    {
        // A variant that holds an array itself: {seed, seed + 1} as strings.
        OpcUa_Variant* v = static_cast<OpcUa_Variant*>(slot);
        // Neighbouring seeds share one string: seed 0 holds inner0 and inner1, seed 1 holds inner1
        // and inner2. They still differ at each position.
        v->Datatype = OpcUaType_String;
        v->ArrayType = OpcUa_VariantArrayType_Array;
        v->Value.Array.Length = 2;
        v->Value.Array.Value.StringArray = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_String)));
        setText(v->Value.Array.Value.StringArray[0], "inner" + std::to_string(seed));
        setText(v->Value.Array.Value.StringArray[1], "inner" + std::to_string(seed + 1));
        break;
    }
    case OpcUaType_DiagnosticInfo:
    {
        // Two levels: "info<seed>" over an inner info with its own string.
        OpcUa_DiagnosticInfo* d = static_cast<OpcUa_DiagnosticInfo*>(slot);
        OpcUa_DiagnosticInfo_Initialize(d);
        d->SymbolicId = seed;
        setText(d->AdditionalInfo, "info" + std::to_string(seed));
        d->InnerStatusCode = 0x803C0000u;
        d->InnerDiagnosticInfo = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
        // Freshly allocated memory has no defined contents. Initializing it also leaves the inner
        // level's own inner pointer null, which ends the chain.
        OpcUa_DiagnosticInfo_Initialize(d->InnerDiagnosticInfo);
        setText(d->InnerDiagnosticInfo->AdditionalInfo, "inner" + std::to_string(seed));
        break;
    }
    // Other types leave the slot as it was, zero-filled.
    default: break;
    }
}

// A buffer from the stack's allocator holding `count` elements with seeds first, first + 1, ...
inline void* makeElements(OpcUa_Byte type, int count, int first = 0)
{
    const OpcUa_UInt32 size = UaVariant::builtInTypeSize(type);
    // The callers below ask for at least one element; a count of 0 is handled before they get
    // here. The caller takes over the buffer.
    char* buffer = static_cast<char*>(OpcUa_Memory_Alloc(size * static_cast<OpcUa_UInt32>(count)));
    // fillElement needs zeroed storage, because several cases leave fields unset.
    memset(buffer, 0, static_cast<size_t>(size) * count);
    for (int i = 0; i < count; ++i)
    {
        // The buffer is a char pointer, so the offset is in bytes: element 2 of a 4-byte type
        // starts at byte 8.
        fillElement(type, first + i, buffer + static_cast<size_t>(i) * size);
    }
    return buffer;
}

// The final true hands the buffer to the variant, so nothing is freed here. A count of 0 gives an
// empty array with a null data pointer, which is still typed and shows as {}.
inline UaVariant makeArray(OpcUa_Byte type, int count, int first = 0)
{
    UaVariant v;
    v.assignRawArray(static_cast<OpcUa_BuiltInType>(type), static_cast<OpcUa_UInt32>(count),
                     count > 0 ? makeElements(type, count, first) : nullptr, true);
    return v;
}

inline UaVariant makeMatrix(OpcUa_Byte type, int rows, int columns, int first = 0)
{
    UaVariant v;
    const OpcUa_Int32 lengths[2] = {rows, columns};
    // The elements lie in one flat buffer and the lengths only describe its shape, so the count
    // must equal their product: 2 rows and 3 columns take seeds first to first + 5.
    const int count = rows * columns;
    v.assignRawMatrix(static_cast<OpcUa_BuiltInType>(type), static_cast<OpcUa_UInt32>(count),
                      count > 0 ? makeElements(type, count, first) : nullptr, 2, lengths, true);
    return v;
}

// DiagnosticInfo values, which the setters do not take: a scalar (count 0) or an array of `count`.
inline UaVariant makeDiagnosticInfos(int count, int first = 0)
{
    OpcUa_Variant v;
    // Zeroing makes the value a scalar until an array type is set, and clears the whole union.
    memset(&v, 0, sizeof(v));
    v.Datatype = OpcUaType_DiagnosticInfo;
    if (count == 0)
    {
        // A scalar of this type is held by pointer, so a buffer of one element serves as the
        // value.
        v.Value.DiagnosticInfo = static_cast<OpcUa_DiagnosticInfo*>(makeElements(OpcUaType_DiagnosticInfo, 1, first));
    }
    else
    {
        v.ArrayType = OpcUa_VariantArrayType_Array;
        v.Value.Array.Length = count;
        v.Value.Array.Value.Array = makeElements(OpcUaType_DiagnosticInfo, count, first);
    }
    // The true argument passes the buffers on to the result; the local structure is not cleared
    // here.
    return UaVariant(v, true);
}

// A scalar of the type (1 to 23) holding element `seed`.
inline UaVariant makeScalar(OpcUa_Byte type, int seed = 0)
{
    // The one-element array is a temporary that ends with this statement, so the element returned
    // has to own its data.
    return makeArray(type, 1, seed).arrayElement(0);
}

// This gives a view into the variant, not a copy, so it must not outlive it. Tests cast away its
// const to alter a stored value in place.
inline const OpcUa_Variant& raw(const UaVariant& v) { return *static_cast<const OpcUa_Variant*>(v); }

inline UaVariant text(const char* s) { return UaVariant(UaString(s)); }

// These wrappers fix the built-in type by name instead of leaving it to overload resolution. That
// matters for equality, where int32Value(5) and int64Value(5) are different values.
inline UaVariant sbyteValue(OpcUa_SByte x) { UaVariant v; v.assignSByte(x); return v; }
inline UaVariant byteValue(OpcUa_Byte x) { UaVariant v; v.assignByte(x); return v; }
inline UaVariant int16Value(OpcUa_Int16 x) { UaVariant v; v.assignInt16(x); return v; }
inline UaVariant uint16Value(OpcUa_UInt16 x) { UaVariant v; v.assignUInt16(x); return v; }
inline UaVariant int32Value(OpcUa_Int32 x) { UaVariant v; v.assignInt32(x); return v; }
inline UaVariant uint32Value(OpcUa_UInt32 x) { UaVariant v; v.assignUInt32(x); return v; }
inline UaVariant int64Value(OpcUa_Int64 x) { UaVariant v; v.assignInt64(x); return v; }
inline UaVariant uint64Value(OpcUa_UInt64 x) { UaVariant v; v.assignUInt64(x); return v; }
inline UaVariant floatValue(OpcUa_Float x) { UaVariant v; v.assignFloat(x); return v; }
inline UaVariant doubleValue(OpcUa_Double x) { UaVariant v; v.assignDouble(x); return v; }
inline UaVariant boolValue(bool x) { UaVariant v; v.assignBoolean(x); return v; }

} // namespace vt
