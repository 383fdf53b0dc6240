/*
 * Builds and changes values of the library's encodeable types by walking their field metadata, so
 * no type needs code of its own. Filling runs from structure to field to element to built-in type,
 * and returns to the top for nested structures and typed extension object bodies. Choices are
 * drawn from next() and below(), and a depth counter passed down the calls ends the recursion.
 * Targets must be initialized first, because the fill functions for strings, ids, variants and the
 * like clear the old content before writing. Mutation follows the same metadata but changes one
 * field and reports whether it differs afterwards.
 */
#include "type_fill.h"

#include <cstdlib>
#include <cstring>

namespace typetest {

namespace {

// From this depth on, array fields stay null, variants draw from the first 12 kinds, extension
// objects get no typed body and diagnostic infos no inner one. Without the limit, a type that
// reaches itself through an array or a variant could recurse without end.
constexpr int kMaxDepth = 3; // nesting of structures, variants and extension objects

// Takes the memory from the library's allocator, because the library's own Clear functions release
// it later. Returns null when the allocation fails.
template <typename T>
T* allocZeroed(size_t count = 1)
{
    void* p = OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(T) * count));
    if (p != nullptr)
    {
        std::memset(p, 0, sizeof(T) * count);
    }
    return static_cast<T*>(p);
}

} // namespace

std::vector<OpcUa_EncodeableType*> allTypes()
{
    std::vector<OpcUa_EncodeableType*> types;
    // The table has no count; a null entry ends it.
    for (OpcUa_EncodeableType** p = OpcUa_KnownEncodeableTypes; *p != nullptr; ++p)
    {
        types.push_back(*p);
    }
    return types;
}

// Gives the size of one element as stored inline, which is also the stride in an array field.
// Enumerations are stored as Int32.
uint32_t elementSize(const OpcUa_FieldMeta& field)
{
    switch (field.Kind)
    {
    case OpcUa_FieldKind_Enumeration:
        return sizeof(OpcUa_Int32);
    case OpcUa_FieldKind_Structure:
        return field.EncodeableType->AllocationSize;
    default:
        return OpcUa_BuiltInType_GetSize(static_cast<OpcUa_BuiltInType>(field.BuiltInType));
    }
}

// Enumerations need nothing beyond the zeroing; structures and built-ins also run their own
// initializer, whose defaults need not be all zero bytes.
void initializeElement(const OpcUa_FieldMeta& field, void* element)
{
    std::memset(element, 0, elementSize(field));
    if (field.Kind == OpcUa_FieldKind_Structure)
    {
        field.EncodeableType->Initialize(element);
    }
    else if (field.Kind == OpcUa_FieldKind_BuiltIn)
    {
        OpcUa_BuiltInType_InitializeElement(static_cast<OpcUa_BuiltInType>(field.BuiltInType), element);
    }
}

// Releases what the element owns but not the element's own memory, which belongs to the
// surrounding structure or array.
void clearElement(const OpcUa_FieldMeta& field, void* element)
{
    if (field.Kind == OpcUa_FieldKind_Structure)
    {
        field.EncodeableType->Clear(element);
    }
    else if (field.Kind == OpcUa_FieldKind_BuiltIn)
    {
        OpcUa_BuiltInType_ClearElement(static_cast<OpcUa_BuiltInType>(field.BuiltInType), element);
    }
    else
    {
        *static_cast<OpcUa_Int32*>(element) = 0;
    }
}

Value::Value(OpcUa_EncodeableType* type) : m_type(type), m_data(std::malloc(type->AllocationSize))
{
    // The pattern makes a member that Initialize leaves out hold 0xA5 bytes instead of a zero that
    // looks right by chance.
    std::memset(m_data, 0xA5, type->AllocationSize);
    m_type->Initialize(m_data);
}

// Clear releases what the members own; the block itself came from malloc and so goes back through
// free.
Value::~Value()
{
    m_type->Clear(m_data);
    std::free(m_data);
}

void Filler::fillStructure(OpcUa_EncodeableType* type, void* value, int depth)
{
    const OpcUa_StructureMeta* meta = OpcUa_StructureMeta_Find(type);
    // A type without metadata keeps the content it came with.
    if (meta == nullptr)
    {
        return;
    }
    for (OpcUa_UInt32 i = 0; i < meta->NoOfFields; ++i)
    {
        fillField(meta->Fields[i], value, depth);
    }
}

// An array field must still be null here, because its pointer is overwritten without being freed.
void Filler::fillField(const OpcUa_FieldMeta& field, void* structure, int depth)
{
    OpcUa_Byte* base = static_cast<OpcUa_Byte*>(structure);
    if (!field.IsArray)
    {
        fillElement(field, base + field.Offset, depth);
        return;
    }
    // Gives 0 to 3 elements, and none once the depth limit is reached.
    OpcUa_Int32 count = depth < kMaxDepth ? static_cast<OpcUa_Int32>(below(4)) : 0;
    if (count == 0)
    {
        return; // stays null
    }
    uint32_t size = elementSize(field);
    OpcUa_Byte* array = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(size * static_cast<uint32_t>(count)));
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        // The new memory holds arbitrary bytes. Filling clears the element first, and without this
        // step that would try to free garbage pointers.
        initializeElement(field, array + i * size);
        fillElement(field, array + i * size, depth);
    }
    // Metadata gives byte offsets and no C++ types, so count and pointer are copied in as raw
    // bytes. Both are written, since a reader needs the count to know how far the pointer reaches.
    std::memcpy(base + field.CountOffset, &count, sizeof(count));
    std::memcpy(base + field.Offset, &array, sizeof(array));
}

void Filler::fillElement(const OpcUa_FieldMeta& field, void* element, int depth)
{
    switch (field.Kind)
    {
    case OpcUa_FieldKind_Enumeration:
    {
        const OpcUa_EnumeratedValue* values = field.EnumeratedType->Values;
        uint32_t n = 0;
        // The value table ends with an entry whose name is null. The result is one of the listed
        // values, or 0 for an empty table.
        while (values[n].Name != nullptr)
        {
            ++n;
        }
        *static_cast<OpcUa_Int32*>(element) = n > 0 ? values[below(n)].Value : 0;
        break;
    }
    case OpcUa_FieldKind_Structure:
        // Entering a nested structure costs one level. Inline structures are still filled beyond
        // the limit; that ends by itself, as a type cannot contain itself by value.
        fillStructure(field.EncodeableType, element, depth + 1);
        break;
    default:
        fillBuiltIn(static_cast<OpcUa_BuiltInType>(field.BuiltInType), element, depth);
        break;
    }
}

// Gives null, an empty string or 1 to 5 random pieces. With allowEmpty false, the draw for the
// empty string falls through to text, so the result is null or has at least one character.
void Filler::fillString(OpcUa_String* s, bool allowEmpty)
{
    // Some pieces are multi-byte UTF-8 characters, so byte length and character count can differ.
    // The number of entries must match the below(8) that picks one.
    static const char* const kPieces[] = {"a", "Temp", "x_9", "\xc3\xa4", "\xe2\x82\xac", " ", "urn:", "Z"};
    OpcUa_String_Clear(s);
    uint32_t r = below(4);
    if (r == 0)
    {
        return; // null
    }
    if (r == 1 && allowEmpty)
    {
        OpcUa_String_AttachCopy(s, "");
        return;
    }
    std::string text;
    uint32_t pieces = 1 + below(5);
    for (uint32_t i = 0; i < pieces; ++i)
    {
        text += kPieces[below(8)];
    }
    OpcUa_String_AttachCopy(s, text.c_str());
}

void Filler::fillByteString(OpcUa_ByteString* b)
{
    OpcUa_ByteString_Clear(b);
    uint32_t r = below(4);
    if (r == 0)
    {
        return; // null
    }
    if (r == 1)
    {
        // Length 0 is an empty value, which the binary encoding keeps apart from the null that
        // Clear leaves.
        b->Length = 0;
        return;
    }
    OpcUa_Int32 n = 1 + static_cast<OpcUa_Int32>(below(24));
    b->Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(n)));
    for (OpcUa_Int32 i = 0; i < n; ++i)
    {
        b->Data[i] = static_cast<OpcUa_Byte>(next());
    }
    b->Length = n;
}

// Covers each identifier type, and the numeric one in three value ranges, because the binary
// encoding picks a shorter form for small numbers.
void Filler::fillNodeId(OpcUa_NodeId* id)
{
    OpcUa_NodeId_Clear(id);
    switch (below(6))
    {
    case 0: // two-byte form
        id->IdentifierType = OpcUa_IdentifierType_Numeric;
        id->Identifier.Numeric = below(256);
        break;
    case 1: // four-byte form
        id->IdentifierType = OpcUa_IdentifierType_Numeric;
        // The namespace index fits one byte and the identifier two, the limits of this form.
        id->NamespaceIndex = static_cast<OpcUa_UInt16>(below(256));
        id->Identifier.Numeric = below(65536);
        break;
    case 2:
        id->IdentifierType = OpcUa_IdentifierType_Numeric;
        // Full-range values: nearly every draw is too large for the two short forms.
        id->NamespaceIndex = static_cast<OpcUa_UInt16>(next());
        id->Identifier.Numeric = next();
        break;
    case 3:
        id->IdentifierType = OpcUa_IdentifierType_String;
        id->NamespaceIndex = static_cast<OpcUa_UInt16>(1 + below(4));
        OpcUa_String_AttachCopy(&id->Identifier.String, ("Node." + std::to_string(next())).c_str());
        break;
    case 4:
    {
        id->IdentifierType = OpcUa_IdentifierType_Guid;
        id->NamespaceIndex = static_cast<OpcUa_UInt16>(below(4));
        // The union holds a pointer to the Guid, so it needs memory of its own, which the node id
        // then owns.
        id->Identifier.Guid = allocZeroed<OpcUa_Guid>();
        fillBuiltIn(OpcUaType_Guid, id->Identifier.Guid, kMaxDepth);
        break;
    }
    default:
    {
        id->IdentifierType = OpcUa_IdentifierType_Opaque;
        id->NamespaceIndex = static_cast<OpcUa_UInt16>(below(4));
        // Length 1 to 12, so an opaque identifier is not empty.
        OpcUa_Int32 n = 1 + static_cast<OpcUa_Int32>(below(12));
        id->Identifier.ByteString.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(n)));
        for (OpcUa_Int32 i = 0; i < n; ++i)
        {
            id->Identifier.ByteString.Data[i] = static_cast<OpcUa_Byte>(next());
        }
        id->Identifier.ByteString.Length = n;
        break;
    }
    }
}

// The order of the cases matters: those that can nest come last, so lowering the upper bound of
// the draw shuts them out.
void Filler::fillVariant(OpcUa_Variant* v, int depth)
{
    OpcUa_Variant_Clear(v);
    // At the depth limit cases 12 to 15 drop out; 0 to 11 hold null, plain values and a UInt32
    // array.
    uint32_t kinds = depth < kMaxDepth ? 16 : 12;
    switch (below(kinds))
    {
    case 0:
        break; // null
    case 1:
        v->Datatype = OpcUaType_Boolean;
        v->Value.Boolean = static_cast<OpcUa_Boolean>(below(2));
        break;
    case 2:
        v->Datatype = OpcUaType_Int32;
        v->Value.Int32 = static_cast<OpcUa_Int32>(next());
        break;
    case 3:
        v->Datatype = OpcUaType_Double;
        // A 32-bit integer divided by a power of two is exact in a double and cannot be NaN, so it
        // compares equal to a faithful copy.
        v->Value.Double = static_cast<OpcUa_Int32>(next()) / 1024.0;
        break;
    case 4:
        v->Datatype = OpcUaType_String;
        fillString(&v->Value.String, true);
        break;
    case 5:
        v->Datatype = OpcUaType_DateTime;
        fillBuiltIn(OpcUaType_DateTime, &v->Value.DateTime, depth);
        break;
    case 6:
        v->Datatype = OpcUaType_Guid;
        // A variant keeps its larger types behind a pointer. Each of these cases allocates the
        // object and hands it to the variant, whose Clear releases it.
        v->Value.Guid = allocZeroed<OpcUa_Guid>();
        fillBuiltIn(OpcUaType_Guid, v->Value.Guid, depth);
        break;
    case 7:
        v->Datatype = OpcUaType_ByteString;
        fillByteString(&v->Value.ByteString);
        break;
    case 8:
        v->Datatype = OpcUaType_NodeId;
        v->Value.NodeId = allocZeroed<OpcUa_NodeId>();
        OpcUa_NodeId_Initialize(v->Value.NodeId);
        fillNodeId(v->Value.NodeId);
        break;
    case 9:
        v->Datatype = OpcUaType_LocalizedText;
        v->Value.LocalizedText = allocZeroed<OpcUa_LocalizedText>();
        OpcUa_LocalizedText_Initialize(v->Value.LocalizedText);
        fillBuiltIn(OpcUaType_LocalizedText, v->Value.LocalizedText, depth);
        break;
    case 10:
        v->Datatype = OpcUaType_QualifiedName;
        v->Value.QualifiedName = allocZeroed<OpcUa_QualifiedName>();
        OpcUa_QualifiedName_Initialize(v->Value.QualifiedName);
        fillBuiltIn(OpcUaType_QualifiedName, v->Value.QualifiedName, depth);
        break;
    case 11:
    {
        v->Datatype = OpcUaType_UInt32;
        v->ArrayType = OpcUa_VariantArrayType_Array;
        // Zero is a possible length: the variant is then still an array, with a null data pointer.
        OpcUa_Int32 n = static_cast<OpcUa_Int32>(below(4));
        v->Value.Array.Length = n;
        if (n > 0)
        {
            v->Value.Array.Value.UInt32Array = allocZeroed<OpcUa_UInt32>(static_cast<size_t>(n));
            for (OpcUa_Int32 i = 0; i < n; ++i)
            {
                v->Value.Array.Value.UInt32Array[i] = next();
            }
        }
        break;
    }
    case 12:
        v->Datatype = OpcUaType_ExtensionObject;
        v->Value.ExtensionObject = allocZeroed<OpcUa_ExtensionObject>();
        OpcUa_ExtensionObject_Initialize(v->Value.ExtensionObject);
        fillExtensionObject(v->Value.ExtensionObject, depth + 1);
        break;
    case 13:
    {
        v->Datatype = OpcUaType_String;
        v->ArrayType = OpcUa_VariantArrayType_Array;
        OpcUa_Int32 n = 1 + static_cast<OpcUa_Int32>(below(3));
        v->Value.Array.Length = n;
        v->Value.Array.Value.StringArray = allocZeroed<OpcUa_String>(static_cast<size_t>(n));
        for (OpcUa_Int32 i = 0; i < n; ++i)
        {
            OpcUa_String_Initialize(&v->Value.Array.Value.StringArray[i]);
            fillString(&v->Value.Array.Value.StringArray[i], true);
        }
        break;
    }
    case 14:
    {
        v->Datatype = OpcUaType_Variant;
        v->ArrayType = OpcUa_VariantArrayType_Array;
        OpcUa_Int32 n = 1 + static_cast<OpcUa_Int32>(below(3));
        v->Value.Array.Length = n;
        v->Value.Array.Value.VariantArray = allocZeroed<OpcUa_Variant>(static_cast<size_t>(n));
        for (OpcUa_Int32 i = 0; i < n; ++i)
        {
            OpcUa_Variant_Initialize(&v->Value.Array.Value.VariantArray[i]);
            // Each level adds one: variants nested from depth 0 reach depth 3, where another
            // variant array can no longer be drawn.
            fillVariant(&v->Value.Array.Value.VariantArray[i], depth + 1);
        }
        break;
    }
    default:
    {
        v->Datatype = OpcUaType_ExtensionObject;
        v->ArrayType = OpcUa_VariantArrayType_Array;
        OpcUa_Int32 n = 1 + static_cast<OpcUa_Int32>(below(2));
        v->Value.Array.Length = n;
        v->Value.Array.Value.ExtensionObjectArray = allocZeroed<OpcUa_ExtensionObject>(static_cast<size_t>(n));
        for (OpcUa_Int32 i = 0; i < n; ++i)
        {
            OpcUa_ExtensionObject_Initialize(&v->Value.Array.Value.ExtensionObjectArray[i]);
            fillExtensionObject(&v->Value.Array.Value.ExtensionObjectArray[i], depth + 1);
        }
        break;
    }
    }
}

// Produces no body, an opaque binary body or a decoded structure; the last is possible only below
// the depth limit.
void Filler::fillExtensionObject(OpcUa_ExtensionObject* eo, int depth)
{
    OpcUa_ExtensionObject_Clear(eo);
    uint32_t r = below(depth < kMaxDepth ? 3 : 2);
    if (r == 0)
    {
        return; // no body
    }
    if (r == 1)
    {
        // A body of a type no table knows: stays binary.
        eo->TypeId.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
        eo->TypeId.NodeId.Identifier.Numeric = 90000 + below(100);
        eo->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
        OpcUa_Int32 n = 1 + static_cast<OpcUa_Int32>(below(16));
        eo->Body.Binary.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(n)));
        for (OpcUa_Int32 i = 0; i < n; ++i)
        {
            eo->Body.Binary.Data[i] = static_cast<OpcUa_Byte>(next());
        }
        eo->Body.Binary.Length = n;
        // Kept equal to the binary length, so both report the same number of bytes.
        eo->BodySize = n;
        return;
    }
    // Built on the first use and shared by later calls.
    static const std::vector<OpcUa_EncodeableType*> types = allTypes();
    OpcUa_EncodeableType* type = types[below(static_cast<uint32_t>(types.size()))];
    void* body = nullptr;
    // On success the body belongs to the extension object and is released with it, so it is filled
    // in place and not freed here.
    if (OpcUa_IsBad(OpcUa_EncodeableObject_CreateExtension(type, eo, &body)))
    {
        return;
    }
    // What a decoder reports: the binary encoding id.
    eo->TypeId.NodeId.Identifier.Numeric = type->BinaryEncodingTypeId;
    // Example: an object at depth 1 has its body filled at depth 2, where arrays can still appear.
    // A typed object inside it gets a body at depth 3, whose arrays stay null.
    fillStructure(type, body, depth + 1);
}

void Filler::fillDiagnosticInfo(OpcUa_DiagnosticInfo* d, int depth)
{
    OpcUa_DiagnosticInfo_Clear(d);
    // Each of the four indexes is absent, written as -1, in half of the draws, and otherwise 0 to
    // 9.
    d->SymbolicId = below(2) ? -1 : static_cast<OpcUa_Int32>(below(10));
    d->NamespaceUri = below(2) ? -1 : static_cast<OpcUa_Int32>(below(10));
    d->Locale = below(2) ? -1 : static_cast<OpcUa_Int32>(below(10));
    d->LocalizedText = below(2) ? -1 : static_cast<OpcUa_Int32>(below(10));
    // Passing false rules out the empty string, so the text is null or has content.
    fillString(&d->AdditionalInfo, false);
    d->InnerStatusCode = below(2) ? 0 : next();
    // One in three gets an inner info, and each is a level deeper, so the chain ends at the depth
    // limit.
    if (depth < kMaxDepth && below(3) == 0)
    {
        d->InnerDiagnosticInfo = allocZeroed<OpcUa_DiagnosticInfo>();
        OpcUa_DiagnosticInfo_Initialize(d->InnerDiagnosticInfo);
        fillDiagnosticInfo(d->InnerDiagnosticInfo, depth + 1);
    }
}

// Signed and unsigned types of one width share a case, because any bit pattern is valid for both.
// The depth matters just for types that can nest.
void Filler::fillBuiltIn(OpcUa_BuiltInType type, void* element, int depth)
{
    switch (type)
    {
    case OpcUaType_Boolean:
        *static_cast<OpcUa_Boolean*>(element) = static_cast<OpcUa_Boolean>(below(2));
        break;
    case OpcUaType_SByte:
    case OpcUaType_Byte:
        *static_cast<OpcUa_Byte*>(element) = static_cast<OpcUa_Byte>(next());
        break;
    case OpcUaType_Int16:
    case OpcUaType_UInt16:
        *static_cast<OpcUa_UInt16*>(element) = static_cast<OpcUa_UInt16>(next());
        break;
    case OpcUaType_Int32:
    case OpcUaType_UInt32:
    case OpcUaType_StatusCode:
        *static_cast<OpcUa_UInt32*>(element) = next();
        break;
    case OpcUaType_Int64:
    case OpcUaType_UInt64:
        *static_cast<OpcUa_UInt64*>(element) = (static_cast<OpcUa_UInt64>(next()) << 32) | next();
        break;
    // Dividing an integer gives a finite number; random bits could form a NaN, which is not equal
    // even to itself.
    case OpcUaType_Float:
        *static_cast<OpcUa_Float*>(element) = static_cast<OpcUa_Float>(static_cast<OpcUa_Int32>(next()) / 64.0);
        break;
    case OpcUaType_Double:
        *static_cast<OpcUa_Double*>(element) = static_cast<OpcUa_Int32>(next()) / 1024.0;
        break;
    case OpcUaType_String:
        fillString(static_cast<OpcUa_String*>(element), true);
        break;
    // The largest 32-bit draw times 8765432 is about 3.76e16 ticks of 100 ns, roughly 119 years
    // after the start.
    case OpcUaType_DateTime:
    {
        // 0 or a time between 1970 and about 2090
        OpcUa_Int64 ticks = below(4) == 0 ? 0 : 116444736000000000LL + static_cast<OpcUa_Int64>(next()) * 8765432LL;
        *static_cast<OpcUa_DateTime*>(element) = OpcUa_DateTime_FromInt64(ticks);
        break;
    }
    case OpcUaType_Guid:
    {
        OpcUa_Guid* g = static_cast<OpcUa_Guid*>(element);
        g->Data1 = next();
        g->Data2 = static_cast<OpcUa_UInt16>(next());
        g->Data3 = static_cast<OpcUa_UInt16>(next());
        for (auto& b : g->Data4)
        {
            b = static_cast<OpcUa_Byte>(next());
        }
        break;
    }
    case OpcUaType_ByteString:
        fillByteString(static_cast<OpcUa_ByteString*>(element));
        break;
    case OpcUaType_XmlElement:
    {
        OpcUa_XmlElement* x = static_cast<OpcUa_XmlElement*>(element);
        OpcUa_ByteString_Clear(x);
        // One in three stays null. Otherwise the bytes are stored without a terminator and Length
        // alone marks the end: a draw of 7 gives 10 bytes.
        if (below(3) != 0)
        {
            std::string xml = "<v n=\"" + std::to_string(next()) + "\"/>";
            x->Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(xml.size())));
            std::memcpy(x->Data, xml.data(), xml.size());
            x->Length = static_cast<OpcUa_Int32>(xml.size());
        }
        break;
    }
    case OpcUaType_NodeId:
        fillNodeId(static_cast<OpcUa_NodeId*>(element));
        break;
    case OpcUaType_ExpandedNodeId:
    {
        OpcUa_ExpandedNodeId* e = static_cast<OpcUa_ExpandedNodeId*>(element);
        OpcUa_ExpandedNodeId_Clear(e);
        fillNodeId(&e->NodeId);
        if (below(3) == 0)
        {
            // A URI that no table holds, with index 0 as a writer sets it.
            e->NodeId.NamespaceIndex = 0;
            OpcUa_String_AttachCopy(&e->NamespaceUri, ("urn:kestrova:test:" + std::to_string(below(50))).c_str());
        }
        // One in three names a server index of 1 to 1000; the others keep what Clear left.
        if (below(3) == 0)
        {
            e->ServerIndex = 1 + below(1000);
        }
        break;
    }
    case OpcUaType_QualifiedName:
    {
        OpcUa_QualifiedName* q = static_cast<OpcUa_QualifiedName*>(element);
        OpcUa_QualifiedName_Clear(q);
        q->NamespaceIndex = static_cast<OpcUa_UInt16>(below(5));
        fillString(&q->Name, true);
        break;
    }
    case OpcUaType_LocalizedText:
    {
        OpcUa_LocalizedText* t = static_cast<OpcUa_LocalizedText*>(element);
        OpcUa_LocalizedText_Clear(t);
        // Half of the texts get a locale. Locale and text are drawn separately, so either can be
        // present without the other.
        if (below(2))
        {
            OpcUa_String_AttachCopy(&t->Locale, below(2) ? "en-US" : "de");
        }
        fillString(&t->Text, false);
        break;
    }
    case OpcUaType_ExtensionObject:
        fillExtensionObject(static_cast<OpcUa_ExtensionObject*>(element), depth);
        break;
    case OpcUaType_DataValue:
    {
        OpcUa_DataValue* dv = static_cast<OpcUa_DataValue*>(element);
        OpcUa_DataValue_Clear(dv);
        fillVariant(&dv->Value, depth);
        static const OpcUa_StatusCode kCodes[] = {0, 0x80340000u, 0x408F0000u, 0x00A50000u};
        dv->StatusCode = kCodes[below(4)];
        // Picoseconds are set only together with their timestamp. They count 10 ps steps inside
        // one 100 ns tick, hence the bound of 10000.
        if (below(2))
        {
            fillBuiltIn(OpcUaType_DateTime, &dv->SourceTimestamp, depth);
            dv->SourcePicoseconds = static_cast<OpcUa_UInt16>(below(10000));
        }
        if (below(2))
        {
            fillBuiltIn(OpcUaType_DateTime, &dv->ServerTimestamp, depth);
            dv->ServerPicoseconds = static_cast<OpcUa_UInt16>(below(10000));
        }
        break;
    }
    case OpcUaType_Variant:
        fillVariant(static_cast<OpcUa_Variant*>(element), depth);
        break;
    case OpcUaType_DiagnosticInfo:
        fillDiagnosticInfo(static_cast<OpcUa_DiagnosticInfo*>(element), depth);
        break;
    // A type without a case leaves the element as it was.
    default:
        break;
    }
}

// Changes the value so that a comparison with an earlier copy must notice it. An array grows by
// one element, which differs by its length whatever the new element holds.
bool Filler::mutateField(const OpcUa_FieldMeta& field, void* structure)
{
    OpcUa_Byte* base = static_cast<OpcUa_Byte*>(structure);
    if (!field.IsArray)
    {
        return mutateElement(field, base + field.Offset);
    }
    // One more element.
    OpcUa_Int32 count = 0;
    OpcUa_Byte* array = nullptr;
    std::memcpy(&count, base + field.CountOffset, sizeof(count));
    std::memcpy(&array, base + field.Offset, sizeof(array));
    uint32_t size = elementSize(field);
    // With 2 elements of 16 bytes this takes 48 bytes, and the new element starts at byte 32.
    OpcUa_Byte* grown = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(size * static_cast<uint32_t>(count + 1)));
    if (count > 0)
    {
        // A flat copy moves the elements: strings and other memory they own now belong to the new
        // block.
        std::memcpy(grown, array, size * static_cast<size_t>(count));
    }
    initializeElement(field, grown + count * size);
    // Filling at the limit keeps the new element small, as array fields inside it stay null.
    fillElement(field, grown + count * size, kMaxDepth);
    // Only the old block goes. Clearing its elements too would free memory that the moved ones
    // still use.
    OpcUa_Memory_Free(array);
    ++count;
    std::memcpy(base + field.CountOffset, &count, sizeof(count));
    std::memcpy(base + field.Offset, &grown, sizeof(grown));
    return true;
}

// Returns false when no change was possible, so a caller can tell a field that cannot differ from
// one that was changed.
bool Filler::mutateElement(const OpcUa_FieldMeta& field, void* element)
{
    switch (field.Kind)
    {
    case OpcUa_FieldKind_Enumeration:
    {
        OpcUa_Int32* value = static_cast<OpcUa_Int32*>(element);
        // Takes the first listed value that differs from the present one. The search fails for an
        // empty table or one that lists nothing but the present value.
        for (const OpcUa_EnumeratedValue* v = field.EnumeratedType->Values; v->Name != nullptr; ++v)
        {
            if (v->Value != *value)
            {
                *value = v->Value;
                return true;
            }
        }
        return false;
    }
    case OpcUa_FieldKind_Structure:
    {
        const OpcUa_StructureMeta* meta = OpcUa_StructureMeta_Find(field.EncodeableType);
        // Changing the first field is enough to make the structure differ. This can go down
        // several levels, and fails if the first field cannot change or the type has no fields or
        // metadata.
        return meta != nullptr && meta->NoOfFields > 0 && mutateField(meta->Fields[0], element);
    }
    default:
        break;
    }
    OpcUa_BuiltInType type = static_cast<OpcUa_BuiltInType>(field.BuiltInType);
    switch (type)
    {
    case OpcUaType_Boolean:
        *static_cast<OpcUa_Boolean*>(element) = !*static_cast<OpcUa_Boolean*>(element);
        return true;
    // Flipping the lowest bit of an integer gives a different value whatever it was, with no
    // overflow to consider.
    case OpcUaType_SByte:
    case OpcUaType_Byte:
        *static_cast<OpcUa_Byte*>(element) ^= 1;
        return true;
    case OpcUaType_Int16:
    case OpcUaType_UInt16:
        *static_cast<OpcUa_UInt16*>(element) ^= 1;
        return true;
    case OpcUaType_Int32:
    case OpcUaType_UInt32:
    case OpcUaType_StatusCode:
        *static_cast<OpcUa_UInt32*>(element) ^= 1;
        return true;
    case OpcUaType_Int64:
    case OpcUaType_UInt64:
        *static_cast<OpcUa_UInt64*>(element) ^= 1;
        return true;
    case OpcUaType_Float:
        *static_cast<OpcUa_Float*>(element) += 1.0f;
        return true;
    case OpcUaType_Double:
        *static_cast<OpcUa_Double*>(element) += 1.0;
        return true;
    // Flips the lowest bit, which moves the time by a single tick.
    case OpcUaType_DateTime:
        static_cast<OpcUa_DateTime*>(element)->dwLowDateTime ^= 1;
        return true;
    case OpcUaType_Guid:
        static_cast<OpcUa_Guid*>(element)->Data4[7] ^= 1;
        return true;
    default:
        break;
    }
    // Other built-ins: new random content until the element compares different.
    std::vector<OpcUa_Byte> old(elementSize(field));
    // The buffer must be a valid element before the copy goes in; the deep copy then survives the
    // refills of the original.
    OpcUa_BuiltInType_InitializeElement(type, old.data());
    OpcUa_BuiltInType_CopyElement(type, element, old.data());
    bool changed = false;
    // A refill can repeat the old value: a null string comes out null again in one of four draws.
    // The loop therefore retries, and 50 attempts bound it for types that do not change.
    for (int attempt = 0; attempt < 50 && !changed; ++attempt)
    {
        // The fill functions clear the element first, so repeated attempts do not pile up memory.
        fillBuiltIn(type, element, 1);
        changed = OpcUa_BuiltInType_CompareElement(type, old.data(), element) != 0;
    }
    // The vector frees just its raw bytes, so what the copied element owns must be released here.
    OpcUa_BuiltInType_ClearElement(type, old.data());
    return changed;
}

} // namespace typetest
