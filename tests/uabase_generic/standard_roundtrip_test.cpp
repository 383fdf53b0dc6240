// Every standard structure coded generically against the stack's generated coder: a generic value
// built from the structure's definition and given the content of a filled stack structure encodes
// to the same bytes as the generated encoder, and decodes back equal.
#include <gtest/gtest.h>

#include <cstring>

#include <opcua_encodeableobject.h>
#include <opcua_types_meta.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uastandarddictionary.h>
#include "generic_test_util.h"
#include "type_fill.h"

using namespace gt;

namespace {

// Callers share one dictionary, built on the first call and never deleted. A caller that passes a
// list gets a copy of the structure definitions collected during that build.
const UaDataTypeDictionaryBase& standardDictionary(UaStandardStructureList* structures = nullptr)
{
    static UaStandardStructureList s_structures;
    // The lambda runs once and fills s_structures as a side effect, so the list must be declared
    // before the dictionary. The other three lists only have to exist for the call and go away
    // with the lambda.
    static UaDataTypeDictionaryBase* s_dictionary = [] {
        UaDataTypeDictionaryBase* d = new UaDataTypeDictionaryBase();
        UaStandardEnumList enumerations;
        UaStandardOptionSetList optionSets;
        UaStandardSimpleList simpleTypes;
        addStandardTypeDefinitions(s_structures, enumerations, optionSets, simpleTypes, d);
        return d;
    }();
    if (structures != nullptr)
    {
        *structures = s_structures;
    }
    return *s_dictionary;
}

// The status of the lookup is ignored: type stays null when the table has no entry for the id, and
// the test asserts on that before using it.
OpcUa_EncodeableType* stackType(OpcUa_UInt32 dataTypeId)
{
    OpcUa_EncodeableType* type = nullptr;
    OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, dataTypeId, nullptr, &type);
    return type;
}

Bytes stackEncode(OpcUa_EncodeableType* type, void* value)
{
    OpcUa_OutputStream* stream = nullptr;
    EXPECT_EQ(OpcUa_Good, OpcUa_MemoryStream_CreateWriteable(0, 0, &stream));
    EXPECT_EQ(OpcUa_Good, OpcUa_EncodeableObject_Encode(type, value, nullptr, stream));
    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    OpcUa_Stream_Close(stream);
    // Detaching hands the buffer over to this function, so the bytes outlive the stream and have
    // to be freed separately once they are copied.
    EXPECT_EQ(OpcUa_Good, OpcUa_MemoryStream_DetachBuffer(stream, &data, &length));
    OpcUa_Stream_Delete(&stream);
    Bytes bytes(data, data + length);
    OpcUa_Memory_Free(data);
    return bytes;
}

// What the generic values keep of a filled structure: DiagnosticInfos are not carried (a generic
// value writes them empty) and option sets keep the bits their definition names.
void sanitize(const UaStructureDefinition& definition, OpcUa_EncodeableType* type, void* value)
{
    // Fields are matched by index alone, so the stack's description and the definition must list
    // them in the same order. The test compares counts and names of the outer structure before it
    // calls this; nested structures are taken as they come.
    const OpcUa_StructureMeta* meta = OpcUa_StructureMeta_Find(type);
    OpcUa_Byte* base = static_cast<OpcUa_Byte*>(value);
    for (OpcUa_UInt32 i = 0; i < meta->NoOfFields; ++i)
    {
        const OpcUa_FieldMeta& f = meta->Fields[i];
        const UaStructureField field = definition.getField((int)i);
        // A single field is handled as an array of one whose element lies in the structure itself.
        OpcUa_Int32 count = 1;
        OpcUa_Byte* elements = base + f.Offset;
        // An array field holds only a pointer, with its length stored at a separate offset. A
        // length of 0 or less skips the loop below, so the pointer is then not followed.
        if (f.IsArray)
        {
            std::memcpy(&count, base + f.CountOffset, sizeof(count));
            std::memcpy(&elements, base + f.Offset, sizeof(elements));
        }
        const OpcUa_UInt32 size = typetest::elementSize(f);
        for (OpcUa_Int32 j = 0; j < count; ++j)
        {
            // The index is widened before the multiplication, so the offset is computed in size_t.
            // With 24-byte elements, index 2 lies 48 bytes in.
            OpcUa_Byte* element = elements + (size_t)j * size;
            if (f.Kind == OpcUa_FieldKind_Structure)
            {
                // Nested structures are changed in place, each against the definition its own
                // field carries.
                sanitize(field.getStructureDefinition(), f.EncodeableType, element);
            }
            else if (f.Kind == OpcUa_FieldKind_BuiltIn && f.BuiltInType == OpcUaType_DiagnosticInfo)
            {
                OpcUa_DiagnosticInfo_Clear((OpcUa_DiagnosticInfo*)element);
            }
            else if (!field.getOptionSetDefinition().isEmptyDefinition())
            {
                const int bits = field.getOptionSetDefinition().getChildCount();
                // The number of named bits is the width of the mask, counted from bit 0. Three
                // names give (1 << 3) - 1 = 7, so a value of 13 becomes 5. Shifting a 64-bit value
                // by 64 is undefined, hence the separate case for a full mask.
                const OpcUa_UInt64 mask = bits >= 64 ? ~(OpcUa_UInt64)0 : (((OpcUa_UInt64)1 << bits) - 1);
                // 32-bit option sets are held like enumerations.
                switch (f.Kind == OpcUa_FieldKind_Enumeration ? (OpcUa_Byte)OpcUaType_UInt32 : f.BuiltInType)
                {
                // Each case reads and writes exactly the width of the field, since a wider access
                // would change whatever lies next to it. Types not listed are treated as 64 bits
                // wide.
                case OpcUaType_Byte:
                    *element = (OpcUa_Byte)(*element & mask);
                    break;
                case OpcUaType_UInt16:
                    *(OpcUa_UInt16*)element = (OpcUa_UInt16)(*(OpcUa_UInt16*)element & mask);
                    break;
                case OpcUaType_UInt32:
                    *(OpcUa_UInt32*)element = (OpcUa_UInt32)(*(OpcUa_UInt32*)element & mask);
                    break;
                default:
                    *(OpcUa_UInt64*)element &= mask;
                    break;
                }
            }
        }
    }
}

// A nested structure as an ExtensionObject with a binary body, as a server sends it.
OpcUa_ExtensionObject binaryObject(OpcUa_EncodeableType* type, void* value)
{
    const Bytes body = stackEncode(type, value);
    OpcUa_ExtensionObject object;
    OpcUa_ExtensionObject_Initialize(&object);
    // Only the number is set; the initialized id is already a numeric one in namespace 0, which is
    // where the test expects the encoding ids to be.
    object.TypeId.NodeId.Identifier.Numeric = type->BinaryEncodingTypeId;
    object.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    byteString(body).copyOut(&object.Body.Binary);
    // The result is a plain C structure that owns its body and has no destructor, so the caller
    // must pass it on to something that releases it.
    return object;
}

// The field of a stack structure as the variant a caller would set. `integerOptionSet`: the field
// holds an option set, which the stack keeps as an enumeration when it is 32 bits wide.
UaVariant fieldVariant(const OpcUa_FieldMeta& f, const OpcUa_Byte* structure, bool integerOptionSet)
{
    OpcUa_Variant raw;
    OpcUa_Variant_Initialize(&raw);
    if (f.IsArray)
    {
        OpcUa_Int32 count = 0;
        const OpcUa_Byte* elements = nullptr;
        std::memcpy(&count, structure + f.CountOffset, sizeof(count));
        std::memcpy(&elements, structure + f.Offset, sizeof(elements));
        UaVariant value;
        if (f.Kind == OpcUa_FieldKind_Structure)
        {
            UaExtensionObjectArray objects;
            objects.allocate((OpcUa_UInt32)count);
            for (OpcUa_Int32 j = 0; j < count; ++j)
            {
                // The assignment below overwrites the element without releasing anything, so its
                // old content is cleared first. The body of the new object then belongs to the
                // array.
                OpcUa_ExtensionObject_Clear(&objects[(OpcUa_UInt32)j]);
                objects[(OpcUa_UInt32)j] = binaryObject(f.EncodeableType, (void*)(elements + (size_t)j * f.EncodeableType->AllocationSize));
            }
            value.assignExtensionObjectArray(objects, true);
            return value;
        }
        // Enumeration arrays carry no built-in type of their own here: option sets go in as
        // UInt32, other enumerations as Int32.
        const OpcUa_BuiltInType type = f.Kind != OpcUa_FieldKind_Enumeration ? (OpcUa_BuiltInType)f.BuiltInType
                                       : integerOptionSet                    ? OpcUaType_UInt32
                                                                             : OpcUaType_Int32;
        EXPECT_EQ(OpcUa_Good, value.assignRawArray(type, (OpcUa_UInt32)count, (OpcUa_Void*)elements, false));
        return value;
    }
    const OpcUa_Byte* element = structure + f.Offset;
    if (f.Kind == OpcUa_FieldKind_Structure)
    {
        OpcUa_ExtensionObject object = binaryObject(f.EncodeableType, (void*)element);
        UaExtensionObjectValue wrapped;
        wrapped.adoptRaw(&object);
        UaVariant value;
        value.assignExtensionObject(wrapped, true);
        return value;
    }
    if (f.Kind == OpcUa_FieldKind_Enumeration)
    {
        if (integerOptionSet)
        {
            return UaVariant(*(const OpcUa_UInt32*)element);
        }
        return int32Variant(*(const OpcUa_Int32*)element);
    }
    switch (f.BuiltInType)
    {
    case OpcUaType_Variant:
        return UaVariant(*(const OpcUa_Variant*)element);
    case OpcUaType_DiagnosticInfo:
        return UaVariant();
    case OpcUaType_Guid:
    case OpcUaType_NodeId:
    case OpcUaType_ExpandedNodeId:
    case OpcUaType_QualifiedName:
    case OpcUaType_LocalizedText:
    case OpcUaType_ExtensionObject:
    case OpcUaType_DataValue:
    {
        // Held through a pointer in a variant.
        const OpcUa_BuiltInType type = (OpcUa_BuiltInType)f.BuiltInType;
        // The variant needs a copy of its own, because the filled structure keeps and later frees
        // the original. The memory is initialized before the copy is written into it, and it
        // leaves this function inside raw, which is not cleared here.
        void* copy = OpcUa_Memory_Alloc(OpcUa_BuiltInType_GetSize(type));
        OpcUa_BuiltInType_InitializeElement(type, copy);
        EXPECT_EQ(OpcUa_Good, OpcUa_BuiltInType_CopyElement(type, element, copy));
        raw.Datatype = f.BuiltInType;
        // The pointer members of the union share the same storage, so setting this one serves all
        // the types listed above.
        raw.Value.Guid = (OpcUa_Guid*)copy;
        return UaVariant(raw, true);
    }
    default:
        // The remaining types sit directly in the union, so the copy goes to the address of the
        // value and not to separate memory.
        raw.Datatype = f.BuiltInType;
        EXPECT_EQ(OpcUa_Good, OpcUa_BuiltInType_CopyElement((OpcUa_BuiltInType)f.BuiltInType, element, &raw.Value));
        return UaVariant(raw, true);
    }
}

} // namespace

TEST(StandardRoundTrip, EveryStructureAgreesWithTheGeneratedCoder)
{
    UaStandardStructureList structures;
    standardDictionary(&structures);
    // Without a fixed count, an empty or shortened list would let the loop pass while checking
    // little or nothing.
    ASSERT_EQ(132u, structures.size());
    // The seed runs on across structures, so no two rounds share one: the first structure uses 1
    // to 3, the second 4 to 6.
    uint32_t seed = 1;
    for (const UaStructureDefinition& definition : structures)
    {
        SCOPED_TRACE(definition.getName().utf8Text());
        OpcUa_EncodeableType* type = stackType(definition.getDataTypeId().numericIdentifier());
        // These are assertions and not expectations because the type, the meta data and the
        // matching field count are relied on below; a failure ends the whole test.
        ASSERT_NE(nullptr, type);
        EXPECT_EQ(definition.getBinaryEncodingId(), UaNodeId(type->BinaryEncodingTypeId, 0));
        const OpcUa_StructureMeta* meta = OpcUa_StructureMeta_Find(type);
        ASSERT_NE(nullptr, meta);
        ASSERT_EQ((OpcUa_UInt32)definition.getChildCount(), meta->NoOfFields);
        for (OpcUa_UInt32 i = 0; i < meta->NoOfFields; ++i)
        {
            EXPECT_STREQ(meta->Fields[i].Name, definition.getField((int)i).getName().utf8Text());
        }

        // The defaults of the definition encode and decode back.
        const UaGenericStructureValue defaults(definition);
        // Starts as an error, so the check only passes if the encoder really reports success.
        OpcUa_StatusCode status = OpcUa_BadInternalError;
        const std::string defaultHex = encodeHex(defaults, &status);
        EXPECT_EQ(OpcUa_Good, status);
        UaGenericStructureValue decodedDefaults(definition);
        OpcUa_UInt32 consumed = 0;
        EXPECT_EQ(OpcUa_Good, decodeHex(defaultHex, decodedDefaults, &consumed));
        // Two hex digits stand for one byte, so 20 digits must consume 10 bytes. A decoder that
        // stops early is caught here.
        EXPECT_EQ(defaultHex.size() / 2, consumed);
        EXPECT_EQ(defaults, decodedDefaults);

        for (int round = 0; round < 3; ++round, ++seed)
        {
            SCOPED_TRACE(round);
            typetest::Value filled(type);
            typetest::Filler(seed).fillStructure(type, filled.get());
            // This has to come before both the expected bytes and the field values are taken, so
            // that the two sides start from the same reduced content.
            sanitize(definition, type, filled.get());
            const std::string expected = toHex(stackEncode(type, filled.get()));

            // Built from the definition, every field set from the stack structure's content.
            UaGenericStructureValue value(definition);
            for (OpcUa_UInt32 i = 0; i < meta->NoOfFields; ++i)
            {
                SCOPED_TRACE(meta->Fields[i].Name);
                if (meta->Fields[i].Kind == OpcUa_FieldKind_BuiltIn && meta->Fields[i].BuiltInType == OpcUaType_DiagnosticInfo)
                {
                    continue; // written as an empty DiagnosticInfo
                }
                EXPECT_EQ(OpcUa_Good, value.setFieldValue((int)i, fieldVariant(meta->Fields[i], (const OpcUa_Byte*)filled.get(),
                                                                     !definition.getField((int)i).getOptionSetDefinition().isEmptyDefinition())));
            }
            EXPECT_EQ(expected, encodeHex(value, &status));
            EXPECT_EQ(OpcUa_Good, status);

            // And back, from the generated coder's bytes.
            UaGenericStructureValue decoded(definition);
            // Decoding starts from the stack's bytes, not from the generic encoder's output, so
            // matching mistakes in the generic encoder and decoder can't cancel out.
            EXPECT_EQ(OpcUa_Good, decodeHex(expected, decoded, &consumed));
            EXPECT_EQ(expected.size() / 2, consumed);
            EXPECT_EQ(value, decoded);
            EXPECT_EQ(expected, encodeHex(decoded));
        }
    }
}
