// Encoder and decoder members beyond the node-opcua table: every array member, enumerations,
// structures and messages, extension object type resolution, size mode.
#include <gtest/gtest.h>

#include "codec_util.h"

using namespace codectest;

namespace {

// Array writer and reader members of one built-in type.
struct ArrayMembers
{
    OpcUa_Byte type;
    // The last argument chooses the mode: null writes the array to the stream, a pointer receives
    // the encoded size and nothing is written.
    std::function<OpcUa_StatusCode(OpcUa_Encoder*, const void*, OpcUa_Int32, OpcUa_Int32*)> write;
    // The array read is allocated by the decoder and belongs to the caller, who also gets its
    // element count.
    std::function<OpcUa_StatusCode(OpcUa_Decoder*, void**, OpcUa_Int32*)> read;
};

// Pastes the type name into the enumerator and both member names, so MEMBERS(Int16, OpcUa_Int16)
// binds OpcUaType_Int16, WriteInt16Array and ReadInt16Array. The lambdas cast from void pointers
// because each member takes its own element type, and one table could not hold them otherwise.
#define MEMBERS(Name, CType)                                                                                              \
    ArrayMembers                                                                                                          \
    {                                                                                                                     \
        OpcUaType_##Name,                                                                                                 \
            [](OpcUa_Encoder* e, const void* a, OpcUa_Int32 n, OpcUa_Int32* s) { return e->Write##Name##Array(e, nullptr, (const CType*)a, n, s); }, \
            [](OpcUa_Decoder* d, void** a, OpcUa_Int32* n) { return d->Read##Name##Array(d, nullptr, (CType**)a, n); }     \
    }

// Has one entry for each of the 25 built-in types, built on the first call and shared after that.
const std::vector<ArrayMembers>& arrayMembers()
{
    static const std::vector<ArrayMembers> table = {
        MEMBERS(Boolean, OpcUa_Boolean), MEMBERS(SByte, OpcUa_SByte), MEMBERS(Byte, OpcUa_Byte), MEMBERS(Int16, OpcUa_Int16),
        MEMBERS(UInt16, OpcUa_UInt16), MEMBERS(Int32, OpcUa_Int32), MEMBERS(UInt32, OpcUa_UInt32), MEMBERS(Int64, OpcUa_Int64),
        MEMBERS(UInt64, OpcUa_UInt64), MEMBERS(Float, OpcUa_Float), MEMBERS(Double, OpcUa_Double), MEMBERS(String, OpcUa_String),
        MEMBERS(DateTime, OpcUa_DateTime), MEMBERS(Guid, OpcUa_Guid), MEMBERS(ByteString, OpcUa_ByteString),
        MEMBERS(XmlElement, OpcUa_XmlElement), MEMBERS(NodeId, OpcUa_NodeId), MEMBERS(ExpandedNodeId, OpcUa_ExpandedNodeId),
        MEMBERS(StatusCode, OpcUa_StatusCode), MEMBERS(QualifiedName, OpcUa_QualifiedName),
        MEMBERS(LocalizedText, OpcUa_LocalizedText), MEMBERS(ExtensionObject, OpcUa_ExtensionObject),
        MEMBERS(DataValue, OpcUa_DataValue), MEMBERS(Variant, OpcUa_Variant), MEMBERS(DiagnosticInfo, OpcUa_DiagnosticInfo)};
    return table;
}

// A few elements of a type: default elements with some distinct content where it is simple to set.
std::vector<unsigned char> sampleElements(OpcUa_Byte type, int count)
{
    OpcUa_UInt32 size = OpcUa_BuiltInType_GetSize((OpcUa_BuiltInType)type);
    // A flat block of bytes stands in for an array whose element type is known only at run time;
    // element i starts at i * size.
    std::vector<unsigned char> block(size * count);
    for (int i = 0; i < count; i++)
    {
        void* p = &block[i * size];
        // Every element is initialised first, because the types with no case below, such as
        // ByteString or DataValue, keep this default. The cases can then overwrite it freely, as a
        // default element owns no memory.
        OpcUa_BuiltInType_InitializeElement((OpcUa_BuiltInType)type, p);
        switch (type)
        {
        case OpcUaType_String: *(OpcUa_String*)p = str(i ? "second" : ""); break;
        case OpcUaType_NodeId: *(OpcUa_NodeId*)p = stringId((OpcUa_UInt16)i, "n"); break;
        case OpcUaType_LocalizedText: *(OpcUa_LocalizedText*)p = ltext("en", i ? "x" : "y"); break;
        // The cast matters: scalarOf copies as many bytes as its argument has, and a plain int
        // would copy 4 where a UInt16 has 2.
        case OpcUaType_Variant: *(OpcUa_Variant*)p = scalarOf(OpcUaType_UInt16, (OpcUa_UInt16)i); break;
        // Element 0 gets 0, which differs from the default of -1 that means no symbolic id.
        case OpcUaType_DiagnosticInfo: ((OpcUa_DiagnosticInfo*)p)->SymbolicId = i; break;
        default:
            // The first test covers Boolean and the numeric types, whose type ids run up to
            // Double. These are plain bytes without pointers, so they can be filled with a
            // pattern.
            if (type <= OpcUaType_Double || type == OpcUaType_StatusCode || type == OpcUaType_DateTime || type == OpcUaType_Guid)
            {
                // Each element repeats its own byte, so the third UInt32 is 0x03030303, and two
                // swapped elements would show.
                std::memset(p, i + 1, size);
                // A Boolean is written as 0 or 1, so a pattern byte of 3 would come back as 1 and
                // compare as different.
                if (type == OpcUaType_Boolean) *(OpcUa_Boolean*)p = (OpcUa_Boolean)(i & 1);
            }
            break;
        }
    }
    return block;
}

// Frees what the elements own but not the block, which belongs to the vector.
void clearElements(OpcUa_Byte type, std::vector<unsigned char>& block)
{
    OpcUa_UInt32 size = OpcUa_BuiltInType_GetSize((OpcUa_BuiltInType)type);
    for (size_t off = 0; off < block.size(); off += size)
    {
        OpcUa_BuiltInType_ClearElement((OpcUa_BuiltInType)type, &block[off]);
    }
}

// For each type the same three elements are written, measured in size mode and read back. The
// measured size must match the bytes really written, or a length prefix worked out from it would
// be wrong.
TEST(Arrays, EveryTypeRoundTripsAndMeasures)
{
    Coder coder;
    for (const ArrayMembers& m : arrayMembers())
    {
        // Cast to int, as a byte would be printed as a character.
        SCOPED_TRACE((int)m.type);
        auto elements = sampleElements(m.type, 3);
        Bytes out;
        ASSERT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) { return m.write(e, elements.data(), 3, nullptr); }));
        OpcUa_Int32 size = 0;
        Bytes none;
        ASSERT_EQ(OpcUa_Good, coder.encode(none, [&](OpcUa_Encoder* e) { return m.write(e, elements.data(), 3, &size); }));
        EXPECT_EQ((OpcUa_Int32)out.size(), size);
        EXPECT_TRUE(none.empty());

        void* array = nullptr;
        // A value no reader should give back, so a count left unset is noticed.
        OpcUa_Int32 count = -5;
        ASSERT_EQ(OpcUa_Good, coder.decode(out, [&](OpcUa_Decoder* d) { return m.read(d, &array, &count); }));
        ASSERT_EQ(3, count);
        OpcUa_UInt32 esize = OpcUa_BuiltInType_GetSize((OpcUa_BuiltInType)m.type);
        for (int i = 0; i < 3; i++)
        {
            EXPECT_EQ(0, OpcUa_BuiltInType_CompareElement((OpcUa_BuiltInType)m.type, &elements[i * esize], (char*)array + i * esize)) << i;
        }
        // The decoded array and the samples own separate memory, so both are cleared. The pointer
        // is passed by value: array keeps its old address and count stays 3, so the checks below
        // prove that the reader sets both for an empty array.
        OpcUa_BuiltInType_ClearArray((OpcUa_BuiltInType)m.type, array, count);
        clearElements(m.type, elements);

        // empty and null arrays: count 0 and -1 on the wire, null and 0 back
        ASSERT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) {
            // Both arrays go into one stream, so reading the second one also shows that the first
            // consumed exactly its 4 bytes.
            OpcUa_StatusCode s = m.write(e, nullptr, 0, nullptr);
            return OpcUa_IsGood(s) ? m.write(e, nullptr, -1, nullptr) : s;
        }));
        EXPECT_EQ("00000000ffffffff", toHex(out));
        ASSERT_EQ(OpcUa_Good, coder.decode(out, [&](OpcUa_Decoder* d) {
            OpcUa_StatusCode s = m.read(d, &array, &count);
            EXPECT_EQ(nullptr, array);
            EXPECT_EQ(0, count);
            // The second read has its result checked after the decode, since the outer variables
            // still hold it.
            return OpcUa_IsGood(s) ? m.read(d, &array, &count) : s;
        }));
        EXPECT_EQ(nullptr, array);
        EXPECT_EQ(0, count);
    }
}

TEST(Arrays, FailureReturnsTheElementsReadSoFar)
{
    Coder coder;
    // three strings, the third cut short
    Bytes in = fromHex("03000000" "0100000061" "0100000062" "05000000636465");
    OpcUa_String* array = nullptr;
    OpcUa_Int32 count = 0;
    // The third string announces 5 bytes and only 3 follow. The error comes with the array, which
    // the caller has to clear in spite of the bad status.
    EXPECT_EQ(OpcUa_BadDecodingError, coder.decode(in, [&](OpcUa_Decoder* d) { return d->ReadStringArray(d, nullptr, &array, &count); }));
    ASSERT_NE(nullptr, array);
    // The count is that of the whole array, not of the 2 strings read, so clearing it visits the
    // failed element too and relies on that element being initialised.
    ASSERT_EQ(3, count); // the failed element is left initialised
    EXPECT_STREQ("b", OpcUa_String_GetRawString(&array[1]));
    EXPECT_TRUE(OpcUa_String_IsNull(&array[2]));
    OpcUa_BuiltInType_ClearArray(OpcUaType_String, array, count);
}

TEST(Scalars, FixedSizeWritersAndReaders)
{
    Coder coder;
    Bytes out;
    ASSERT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) {
        OpcUa_Boolean b = 2; // any non-zero is true
        OpcUa_SByte sb = -2;
        OpcUa_Int16 i16 = -3;
        OpcUa_UInt16 u16 = 0xBEEF;
        OpcUa_Int32 i32 = -4;
        OpcUa_UInt32 u32 = 0xDEADBEEF;
        OpcUa_Int64 i64 = -5;
        OpcUa_UInt64 u64 = 0x0102030405060708ULL;
        OpcUa_Float f = -1.0f;
        OpcUa_Double d = 0.5;
        OpcUa_StatusCode sc = 0x80AB0000u;
        OpcUa_DateTime dt = OpcUa_DateTime_FromInt64(0x0102030405060708LL);
        OpcUa_Int32 en = 3;
        // Good is 0, so or-ing the codes gives Good only if every call succeeded. The combined
        // value of several failures means nothing by itself, which is enough for a check against
        // Good.
        OpcUa_StatusCode s = e->WriteBoolean(e, nullptr, &b, nullptr);
        s |= e->WriteSByte(e, nullptr, &sb, nullptr);
        s |= e->WriteInt16(e, nullptr, &i16, nullptr);
        s |= e->WriteUInt16(e, nullptr, &u16, nullptr);
        s |= e->WriteInt32(e, nullptr, &i32, nullptr);
        s |= e->WriteUInt32(e, nullptr, &u32, nullptr);
        s |= e->WriteInt64(e, nullptr, &i64, nullptr);
        s |= e->WriteUInt64(e, nullptr, &u64, nullptr);
        s |= e->WriteFloat(e, nullptr, &f, nullptr);
        s |= e->WriteDouble(e, nullptr, &d, nullptr);
        s |= e->WriteStatusCode(e, nullptr, &sc, nullptr);
        s |= e->WriteDateTime(e, nullptr, &dt, nullptr);
        // An enumeration travels as a plain Int32; the type description goes along but adds no
        // bytes.
        s |= e->WriteEnumerated(e, nullptr, &en, &OpcUa_NodeClass_EnumeratedType, nullptr);
        return s;
    }));
    // Numbers are little-endian on the wire: 0xBEEF is "efbe", -3 is "fdff", and -1.0f, whose bits
    // are 0xBF800000, is "000080bf". The status code and the date follow the same rule as UInt32
    // and Int64.
    EXPECT_EQ("01" "fe" "fdff" "efbe" "fcffffff" "efbeadde" "fbffffffffffffff" "0807060504030201" "000080bf"
              "000000000000e03f" "0000ab80" "0807060504030201" "03000000",
              toHex(out));
    ASSERT_EQ(OpcUa_Good, coder.decode(out, [&](OpcUa_Decoder* d) {
        OpcUa_Boolean b;
        OpcUa_SByte sb;
        OpcUa_Int16 i16;
        OpcUa_UInt16 u16;
        OpcUa_Int32 i32;
        OpcUa_UInt32 u32;
        OpcUa_Int64 i64;
        OpcUa_UInt64 u64;
        OpcUa_Float f;
        OpcUa_Double dd;
        OpcUa_StatusCode sc;
        OpcUa_DateTime dt;
        OpcUa_Int32 en;
        // The values are read in the order they were written, since the stream carries no type
        // marks and a reader out of place would take its neighbour's bytes.
        OpcUa_StatusCode s = d->ReadBoolean(d, nullptr, &b);
        s |= d->ReadSByte(d, nullptr, &sb);
        s |= d->ReadInt16(d, nullptr, &i16);
        s |= d->ReadUInt16(d, nullptr, &u16);
        s |= d->ReadInt32(d, nullptr, &i32);
        s |= d->ReadUInt32(d, nullptr, &u32);
        s |= d->ReadInt64(d, nullptr, &i64);
        s |= d->ReadUInt64(d, nullptr, &u64);
        s |= d->ReadFloat(d, nullptr, &f);
        s |= d->ReadDouble(d, nullptr, &dd);
        s |= d->ReadStatusCode(d, nullptr, &sc);
        s |= d->ReadDateTime(d, nullptr, &dt);
        s |= d->ReadEnumerated(d, nullptr, &OpcUa_NodeClass_EnumeratedType, &en);
        EXPECT_EQ(1, b);
        EXPECT_EQ(-2, sb);
        EXPECT_EQ(-3, i16);
        EXPECT_EQ(0xBEEF, u16);
        EXPECT_EQ(-4, i32);
        EXPECT_EQ(0xDEADBEEFu, u32);
        EXPECT_EQ(-5, i64);
        EXPECT_EQ(0x0102030405060708ULL, u64);
        EXPECT_EQ(-1.0f, f);
        EXPECT_EQ(0.5, dd);
        EXPECT_EQ(0x80AB0000u, sc);
        EXPECT_EQ(0x0102030405060708LL, OpcUa_DateTime_ToInt64(dt));
        EXPECT_EQ(3, en);
        OpcUa_Byte extra;
        // The writers gave 58 bytes, and the readers must have used exactly that many.
        EXPECT_EQ(OpcUa_BadDecodingError, d->ReadByte(d, nullptr, &extra)); // nothing left
        return s;
    }));
}

TEST(Scalars, EmptyAndNullStringsStayApart)
{
    Coder coder;
    Bytes out;
    OpcUa_String empty = str("");
    OpcUa_String null = str(nullptr);
    ASSERT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) {
        return e->WriteString(e, nullptr, &empty, nullptr) | e->WriteString(e, nullptr, &null, nullptr);
    }));
    // An empty string is a length of 0 and a null one a length of -1, both without any text bytes.
    EXPECT_EQ("00000000ffffffff", toHex(out));
    OpcUa_String a, b;
    ASSERT_EQ(OpcUa_Good, coder.decode(out, [&](OpcUa_Decoder* d) { return d->ReadString(d, nullptr, &a) | d->ReadString(d, nullptr, &b); }));
    EXPECT_FALSE(OpcUa_String_IsNull(&a));
    EXPECT_EQ(0u, OpcUa_String_StrLen(&a));
    EXPECT_TRUE(OpcUa_String_IsNull(&b));
    OpcUa_String_Clear(&a);
    OpcUa_String_Clear(&b);
    // Even the empty string is cleared, since it was attached as a copy; the null one holds
    // nothing.
    OpcUa_String_Clear(&empty);
}

// An empty locale or text is written (mask bit set, length 0) and comes back empty; only a null
// one is left out. Decoding and encoding again gives the same bytes.
TEST(Scalars, LocalizedTextKeepsEmptyAndNullApart)
{
    struct Case
    {
        const char* locale;
        const char* text;
        const char* hex;
    };
    // The first byte is a mask, 1 for the locale and 2 for the text, followed by the fields
    // present, each with its length. {"en", ""} is mask 03, length 2, the bytes 65 6e, then length
    // 0.
    const Case cases[] = {
        {nullptr, nullptr, "00"},
        {"", nullptr, "0100000000"},
        {nullptr, "", "0200000000"},
        {"", "", "030000000000000000"},
        {"en", "", "0302000000656e00000000"},
        {"", "x", "03000000000100000078"},
    };
    Coder coder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hex);
        OpcUa_LocalizedText value = ltext(c.locale, c.text);
        Bytes out;
        ASSERT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) { return e->WriteLocalizedText(e, nullptr, &value, nullptr); }));
        EXPECT_EQ(c.hex, toHex(out));
        OpcUa_LocalizedText back;
        ASSERT_EQ(OpcUa_Good, coder.decode(out, [&](OpcUa_Decoder* d) { return d->ReadLocalizedText(d, nullptr, &back); }));
        // Comparing with OpcUa_False turns the library's Boolean into a C++ bool that can be
        // matched with the expected one.
        EXPECT_EQ(c.locale == nullptr, OpcUa_String_IsNull(&back.Locale) != OpcUa_False);
        EXPECT_EQ(c.text == nullptr, OpcUa_String_IsNull(&back.Text) != OpcUa_False);
        Bytes again;
        ASSERT_EQ(OpcUa_Good, coder.encode(again, [&](OpcUa_Encoder* e) { return e->WriteLocalizedText(e, nullptr, &back, nullptr); }));
        EXPECT_EQ(out, again);
        OpcUa_LocalizedText_Clear(&back);
        OpcUa_LocalizedText_Clear(&value);
    }
}

TEST(Scalars, DiagnosticInfoInAVariant)
{
    // a null record is written as an empty one and read back as an allocated empty record
    Coder coder;
    Bytes out;
    OpcUa_Variant v;
    OpcUa_Variant_Initialize(&v);
    // Only the type is set, so the pointer to the record stays null from Initialize.
    v.Datatype = OpcUaType_DiagnosticInfo;
    ASSERT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) { return e->WriteVariant(e, nullptr, &v, nullptr); }));
    // 0x19 is 25, the type id of DiagnosticInfo with no array bits, and 00 is a record mask with
    // no field present.
    EXPECT_EQ("1900", toHex(out));
    // v can be read into again without a clear, since it held no memory.
    ASSERT_EQ(OpcUa_Good, coder.decode(out, [&](OpcUa_Decoder* d) { return d->ReadVariant(d, nullptr, &v); }));
    EXPECT_EQ(OpcUaType_DiagnosticInfo, v.Datatype);
    EXPECT_EQ(OpcUa_VariantArrayType_Scalar, v.ArrayType);
    ASSERT_NE(nullptr, v.Value.DiagnosticInfo);
    // -1 stands for an absent symbolic id, so 0 remains usable as a real one.
    EXPECT_EQ(-1, v.Value.DiagnosticInfo->SymbolicId);
    EXPECT_EQ(nullptr, v.Value.DiagnosticInfo->InnerDiagnosticInfo);
    OpcUa_Variant_Clear(&v);

    // in a data value, next to its status and time stamp
    ASSERT_EQ(OpcUa_Good, coder.decode(fromHex("07" "19410300000000" "00000000" "0100000000000000"), [&](OpcUa_Decoder* d) {
        // The mask 07 announces a value, a status and a source time stamp. In the value, 19 is the
        // type and 41 the record's mask: 01 for the symbolic id, here 3, and 40 for an inner
        // record, which is the single byte 00. The status and the 8 bytes of time follow, so the
        // inner record must end at the right place for them to be read.
        OpcUa_DataValue dv;
        OpcUa_StatusCode s = d->ReadDataValue(d, nullptr, &dv);
        if (OpcUa_IsGood(s))
        {
            EXPECT_EQ(OpcUaType_DiagnosticInfo, dv.Value.Datatype);
            EXPECT_EQ(3, dv.Value.Value.DiagnosticInfo->SymbolicId);
            EXPECT_NE(nullptr, dv.Value.Value.DiagnosticInfo->InnerDiagnosticInfo);
        }
        // Cleared outside the check, so a failed read also has to leave a data value that can be
        // cleared.
        OpcUa_DataValue_Clear(&dv);
        return s;
    }));
}

// ---------------------------------------------------------------- structures and messages

TEST(Structures, EncodeableArraysAndSizeMode)
{
    Coder coder;
    OpcUa_ReadValueId ids[2];
    for (auto& id : ids)
    {
        OpcUa_ReadValueId_Initialize(&id);
        // The two ids differ in which field owns memory: the first has a string node id, the
        // second an index range. The array therefore mixes null and filled fields.
        id.AttributeId = 13;
    }
    ids[0].NodeId = stringId(2, "a");
    ids[1].IndexRange = str("0:1");
    Bytes out;
    OpcUa_Int32 size = 0;
    // Size mode runs first and must leave the stream empty. The same call without the size pointer
    // then writes, and both have to agree on the number of bytes.
    ASSERT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) {
        return e->WriteEncodeableArray(e, nullptr, ids, 2, &OpcUa_ReadValueId_EncodeableType, &size);
    }));
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) {
        return e->WriteEncodeableArray(e, nullptr, ids, 2, &OpcUa_ReadValueId_EncodeableType, nullptr);
    }));
    EXPECT_EQ((OpcUa_Int32)out.size(), size);
    void* array = nullptr;
    OpcUa_Int32 count = 0;
    ASSERT_EQ(OpcUa_Good, coder.decode(out, [&](OpcUa_Decoder* d) {
        return d->ReadEncodeableArray(d, nullptr, &OpcUa_ReadValueId_EncodeableType, &array, &count);
    }));
    ASSERT_EQ(2, count);
    EXPECT_EQ(0, OpcUa_ReadValueId_Compare(&ids[0], &((OpcUa_ReadValueId*)array)[0]));
    EXPECT_EQ(0, OpcUa_ReadValueId_Compare(&ids[1], &((OpcUa_ReadValueId*)array)[1]));
    // Structures are cleared one at a time through their own Clear, and the block that held them
    // is freed afterwards. The other order would lose the strings the elements point to.
    for (int i = 0; i < count; i++)
    {
        OpcUa_ReadValueId_Clear(&((OpcUa_ReadValueId*)array)[i]);
    }
    OpcUa_Memory_Free(array);
    for (auto& id : ids)
    {
        OpcUa_ReadValueId_Clear(&id);
    }
}

// An array of ReadValueIds has a path of its own for the usual id (numeric node, no index range,
// no data encoding): its bytes are those of each id written alone, in every node id form, and a
// long array written from a small buffer grows it and comes back whole.
TEST(Structures, ReadValueIdArrayAsEachIdAlone)
{
    struct Case
    {
        OpcUa_UInt16 ns;
        OpcUa_UInt32 id;
        const char* range;
        OpcUa_UInt16 encodingNs;
        const char* encoding;
    };
    // The first eight sit at the limits of the node id forms. Namespace 0 with an id up to 255
    // takes two bytes, a namespace up to 255 with an id up to 65535 takes four, and anything above
    // takes the full form: {0, 255} is short, {0, 256} and {255, 65535} are middle, {256, 5} and
    // {0, 65536} are full. The last four set an index range or a data encoding, where an empty
    // range is not the same as a null one.
    const Case cases[] = {
        {0, 5, nullptr, 0, nullptr},          {0, 255, nullptr, 0, nullptr},   {0, 256, nullptr, 0, nullptr},
        {3, 5, nullptr, 0, nullptr},          {255, 65535, nullptr, 0, nullptr}, {256, 5, nullptr, 0, nullptr},
        {0, 65536, nullptr, 0, nullptr},      {7, 0xFFFFFFFFu, nullptr, 0, nullptr}, {0, 5, nullptr, 1, nullptr},
        {2, 300, "1:2", 0, nullptr},          {0, 5, nullptr, 0, "Default Binary"}, {0, 5, "", 0, nullptr},
    };
    const OpcUa_Int32 count = 3000;
    std::vector<OpcUa_ReadValueId> ids(count);
    for (OpcUa_Int32 i = 0; i < count; i++)
    {
        // Walks through the 12 cases again and again, 250 times over, so usual and unusual ids
        // stand next to each other all along the array.
        const Case& c = cases[(size_t)i % (sizeof(cases) / sizeof(cases[0]))];
        OpcUa_ReadValueId_Initialize(&ids[i]);
        ids[i].NodeId.NamespaceIndex = c.ns;
        ids[i].NodeId.Identifier.Numeric = c.id;
        // Each id gets its own attribute number, so an element that is lost, doubled or out of
        // place changes the bytes.
        ids[i].AttributeId = 1 + (OpcUa_UInt32)i;
        ids[i].IndexRange = str(c.range);
        ids[i].DataEncoding.NamespaceIndex = c.encodingNs;
        ids[i].DataEncoding.Name = str(c.encoding);
    }
    // Overwrites a numeric node id, which owns no memory, so nothing leaks.
    ids[1].NodeId = stringId(2, "a"); // not numeric: the general path between usual ones
    Coder coder;
    Bytes array, alone;
    ASSERT_EQ(OpcUa_Good, coder.encode(array, [&](OpcUa_Encoder* e) {
        return e->WriteEncodeableArray(e, nullptr, ids.data(), count, &OpcUa_ReadValueId_EncodeableType, nullptr);
    }));
    ASSERT_EQ(OpcUa_Good, coder.encode(alone, [&](OpcUa_Encoder* e) {
        // An array is its Int32 count followed by the elements, so writing the count by hand and
        // then each id gives the reference bytes. WriteEncodeable handles one id at a time and
        // never enters the array writer.
        OpcUa_StatusCode status = e->WriteInt32(e, nullptr, &count, nullptr);
        for (OpcUa_Int32 i = 0; i < count && OpcUa_IsGood(status); i++)
            status = e->WriteEncodeable(e, nullptr, &ids[i], &OpcUa_ReadValueId_EncodeableType, nullptr);
        return status;
    }));
    EXPECT_EQ(toHex(alone), toHex(array));
    void* decoded = nullptr;
    OpcUa_Int32 decodedCount = 0;
    ASSERT_EQ(OpcUa_Good, coder.decode(array, [&](OpcUa_Decoder* d) {
        return d->ReadEncodeableArray(d, nullptr, &OpcUa_ReadValueId_EncodeableType, &decoded, &decodedCount);
    }));
    ASSERT_EQ(count, decodedCount);
    // Compares before clearing, then clears both sides, as the decoded ids own their own copies of
    // the strings. The block of the decoded array is freed after the loop, while the vector frees
    // its own.
    for (OpcUa_Int32 i = 0; i < count; i++)
    {
        EXPECT_EQ(0, OpcUa_ReadValueId_Compare(&ids[i], &((OpcUa_ReadValueId*)decoded)[i])) << i;
        OpcUa_ReadValueId_Clear(&((OpcUa_ReadValueId*)decoded)[i]);
        OpcUa_ReadValueId_Clear(&ids[i]);
    }
    OpcUa_Memory_Free(decoded);
}

TEST(Structures, MessageOfAnotherTypeIsRefused)
{
    Coder coder;
    OpcUa_ReadRequest request;
    OpcUa_ReadRequest_Initialize(&request);
    Bytes out;
    ASSERT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) { return e->WriteMessage(e, &request, &OpcUa_ReadRequest_EncodeableType); }));
    // 01 is the four-byte node id form, 00 the namespace, and 77 02 the id 0x0277 in little-endian
    // order.
    EXPECT_EQ("0100770200", toHex(out).substr(0, 10)); // ReadRequest binary encoding id 631
    // The type passed in is the one the caller will accept; a null type, as in the last check of
    // this test, accepts any known one.
    OpcUa_EncodeableType* expected = &OpcUa_ReadResponse_EncodeableType;
    OpcUa_Void* message = nullptr;
    EXPECT_EQ(OpcUa_BadTypeMismatch, coder.decode(out, [&](OpcUa_Decoder* d) { return d->ReadMessage(d, &expected, &message); }));
    // A refused message must not leave an object behind, as the caller has no way to know its type
    // and delete it.
    EXPECT_EQ(nullptr, message);
    expected = &OpcUa_ReadRequest_EncodeableType;
    // Each decode opens a new stream on the same bytes, so the refused attempt has used nothing
    // up.
    EXPECT_EQ(OpcUa_Good, coder.decode(out, [&](OpcUa_Decoder* d) { return d->ReadMessage(d, &expected, &message); }));
    OpcUa_EncodeableObject_Delete(expected, &message);
    EXPECT_EQ(nullptr, message);
    // an encoding id no known type has
    OpcUa_EncodeableType* found = nullptr;
    // With no expected type, the id 0xffff has to be looked up in the type table, and its absence
    // has an error of its own, different from a mismatch.
    EXPECT_EQ(OpcUa_BadDataTypeIdUnknown, coder.decode(fromHex("0100ffff00"), [&](OpcUa_Decoder* d) { return d->ReadMessage(d, &found, &message); }));
}

TEST(EncodeableObjects, CreateExtensionEncodeAndDecode)
{
    OpcUa_ExtensionObject eo;
    OpcUa_ExtensionObject_Initialize(&eo);
    OpcUa_Range* range = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(&OpcUa_Range_EncodeableType, &eo, (OpcUa_Void**)&range));
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_EncodeableObject, eo.Encoding);
    EXPECT_EQ(OpcUa_Range_EncodeableType.TypeId, eo.TypeId.NodeId.Identifier.Numeric);
    // The extension object owns the new Range and range only points into it, so clearing eo at the
    // end is what frees it.
    EXPECT_EQ(range, eo.Body.EncodeableObject.Object);
    range->Low = 1;
    range->High = 2;

    // the body alone, with the global tables
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_MemoryStream_CreateWriteable(0, 0, &out));
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableObject_Encode(&OpcUa_Range_EncodeableType, range, nullptr, out));
    OpcUa_Stream_Close(out);
    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    // The buffer now belongs to the test and outlives the stream, which is deleted next.
    ASSERT_EQ(OpcUa_Good, OpcUa_MemoryStream_DetachBuffer(out, &data, &length));
    OpcUa_Stream_Delete(&out);
    // Two doubles of 8 bytes each: a body alone carries neither a type id nor a length.
    ASSERT_EQ(16u, length);

    OpcUa_InputStream* in = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_MemoryStream_CreateReadable(data, length, 0, &in));
    OpcUa_Range* copy = nullptr;
    // Decode fills an object that already exists, so one is created first and later deleted with
    // the same type.
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableObject_Create(&OpcUa_Range_EncodeableType, (OpcUa_Void**)&copy));
    EXPECT_EQ(OpcUa_Good, OpcUa_EncodeableObject_Decode(&OpcUa_Range_EncodeableType, in, nullptr, copy));
    EXPECT_EQ(0, OpcUa_Range_Compare(range, copy));
    OpcUa_EncodeableObject_Delete(&OpcUa_Range_EncodeableType, (OpcUa_Void**)&copy);
    EXPECT_EQ(nullptr, copy);
    // The input stream was opened over data, so it goes before the buffer does.
    OpcUa_Stream_Delete(&in);
    OpcUa_Memory_Free(data);

    // in an extension object the body goes with its binary encoding id and its length
    Coder coder;
    Bytes bytesOut;
    ASSERT_EQ(OpcUa_Good, coder.encode(bytesOut, [&](OpcUa_Encoder* e) { return e->WriteExtensionObject(e, nullptr, &eo, nullptr); }));
    // 76 03 is 0x0376, or 886, the binary encoding id rather than the type id in eo. The 01 after
    // it marks a binary body, then come the length 16 and the doubles 1 and 2.
    EXPECT_EQ("0100760301" "10000000" "000000000000f03f" "0000000000000040", toHex(bytesOut));
    OpcUa_ExtensionObject_Clear(&eo);
}

// A type of a non-zero namespace, for the type resolution rules.
OpcUa_EncodeableType customType()
{
    // Starts as a copy of the Range type, so its size and functions still fit an OpcUa_Range, and
    // only the identity below changes.
    OpcUa_EncodeableType t = OpcUa_Range_EncodeableType;
    t.TypeName = const_cast<OpcUa_StringA>("CustomRange");
    t.TypeId = 884;               // the same numbers as Range ...
    t.BinaryEncodingTypeId = 886;
    t.XmlEncodingTypeId = 885;
    t.NamespaceUri = const_cast<OpcUa_StringA>("urn:kestrova:test"); // ... in another namespace
    return t;
}

TEST(ExtensionObjects, NonZeroNamespaceNeverMatchesANamespaceZeroType)
{
    // index 1 is urn:kestrova:test, unknown to the type table: the body must stay binary, not
    // become a Range that happens to share the number
    Coder coder;
    // The bytes of a Range with one change: the second byte, the namespace index, is 1 instead of
    // 0.
    Bytes in = fromHex("0101760301" "10000000" "000000000000f03f" "0000000000000040");
    OpcUa_ExtensionObject eo;
    ASSERT_EQ(OpcUa_Good, coder.decode(in, [&](OpcUa_Decoder* d) { return d->ReadExtensionObject(d, nullptr, &eo); }));
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_Binary, eo.Encoding);
    EXPECT_EQ(1, eo.TypeId.NodeId.NamespaceIndex);
    // The decoder also adds the URI behind the index, so the body can later be written for a peer
    // that numbers its namespaces differently.
    EXPECT_STREQ("urn:kestrova:test", OpcUa_String_GetRawString(&eo.TypeId.NamespaceUri));
    OpcUa_ExtensionObject_Clear(&eo);

    // an index the table does not have
    in[2] = 9;
    ASSERT_EQ(OpcUa_Good, coder.decode(in, [&](OpcUa_Decoder* d) { return d->ReadExtensionObject(d, nullptr, &eo); }));
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_Binary, eo.Encoding);
    OpcUa_ExtensionObject_Clear(&eo);
}

TEST(ExtensionObjects, TypesOfOtherNamespacesResolveThroughTheTable)
{
    // Static, because the type table keeps the address of the type, as the check of
    // Body.EncodeableObject.Type below shows, so the type must outlive the Coder.
    static OpcUa_EncodeableType custom = customType();
    // The null pointer marks the end of the list.
    OpcUa_EncodeableType* list[] = {&custom, nullptr};
    Coder coder;
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_AddTypes(coder.types(), list));
    // The same bytes as in the test before. With the type now in the table, namespace 1 leads to
    // its URI, and the URI with id 886 leads to custom.
    Bytes in = fromHex("0101760301" "10000000" "000000000000f03f" "0000000000000040");
    OpcUa_ExtensionObject eo;
    ASSERT_EQ(OpcUa_Good, coder.decode(in, [&](OpcUa_Decoder* d) { return d->ReadExtensionObject(d, nullptr, &eo); }));
    ASSERT_EQ(OpcUa_ExtensionObjectEncoding_EncodeableObject, eo.Encoding);
    EXPECT_EQ(&custom, eo.Body.EncodeableObject.Type);
    EXPECT_EQ(1, eo.TypeId.NodeId.NamespaceIndex);

    // written for a peer whose table has the URI at index 2
    Coder other({"http://opcfoundation.org/UA/", "urn:other", "urn:kestrova:test"});
    Bytes out;
    // The index written comes from the encoder's own table, not from the one the value was decoded
    // with, so index 1 turns into 2.
    ASSERT_EQ(OpcUa_Good, other.encode(out, [&](OpcUa_Encoder* e) { return e->WriteExtensionObject(e, nullptr, &eo, nullptr); }));
    EXPECT_EQ("0102760301", toHex(out).substr(0, 10));
    // a table without the URI cannot express the type
    Coder none({"http://opcfoundation.org/UA/"});
    // Clearing leaves eo initialised, so it can be filled again with a new object.
    OpcUa_ExtensionObject_Clear(&eo);
    OpcUa_Range* body = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(&custom, &eo, (OpcUa_Void**)&body));
    EXPECT_STREQ("urn:kestrova:test", OpcUa_String_GetRawString(&eo.TypeId.NamespaceUri));
    // Writing an index anyway would name some other type to the peer, so the encoder has to fail
    // instead.
    EXPECT_EQ(OpcUa_BadEncodingError, none.encode(out, [&](OpcUa_Encoder* e) { return e->WriteExtensionObject(e, nullptr, &eo, nullptr); }));
    OpcUa_ExtensionObject_Clear(&eo);

    // a binary body whose TypeId carries a URI: the URI is mapped to the peer's index
    eo.TypeId.NodeId = numericId(0, 5001);
    eo.TypeId.NamespaceUri = str("urn:kestrova:test");
    eo.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    eo.Body.Binary = bytes({7});
    ASSERT_EQ(OpcUa_Good, other.encode(out, [&](OpcUa_Encoder* e) { return e->WriteExtensionObject(e, nullptr, &eo, nullptr); }));
    // 02 is the peer's index of the URI and 89 13 is 0x1389, or 5001. Then come 01 for a binary
    // body, its length 1 and the byte 7.
    EXPECT_EQ("01028913" "01" "01000000" "07", toHex(out));
    OpcUa_ExtensionObject_Clear(&eo);
}

TEST(ExtensionObjects, BodiesThatFailToDecodeAreErrorsAndExtraBytesAreSkipped)
{
    Coder coder;
    OpcUa_ExtensionObject eo;
    // a Range body of 8 bytes: too short for two doubles
    EXPECT_EQ(OpcUa_BadDecodingError, coder.decode(fromHex("0100760301" "08000000" "000000000000f03f"),
                                                   [&](OpcUa_Decoder* d) { return d->ReadExtensionObject(d, nullptr, &eo); }));
    // A failed body leaves an empty extension object, so the test may reuse eo without clearing
    // it.
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, eo.Encoding);
    // a length past the end
    EXPECT_EQ(OpcUa_BadDecodingError, coder.decode(fromHex("0100760301" "20000000" "000000000000f03f0000000000000040"),
                                                   [&](OpcUa_Decoder* d) { return d->ReadExtensionObject(d, nullptr, &eo); }));
    // a longer body (a newer version of the type): the rest is skipped, the next value follows
    OpcUa_UInt32 consumed = 0;
    // The length 0x12 is 18: the 16 bytes of the two doubles and the extra bytes aa bb. The 05
    // after them must be the next byte read, which shows that the decoder moves on by the stated
    // length and not by what the Range used.
    ASSERT_EQ(OpcUa_Good, coder.decode(fromHex("0100760301" "12000000" "000000000000f03f0000000000000040aabb" "05"),
                                       [&](OpcUa_Decoder* d) {
                                           OpcUa_Byte next = 0;
                                           OpcUa_StatusCode s = d->ReadExtensionObject(d, nullptr, &eo);
                                           s |= d->ReadByte(d, nullptr, &next);
                                           EXPECT_EQ(5, next);
                                           return s;
                                       }, &consumed));
    // 4 bytes of type id, 1 of encoding, 4 of length, 18 of body and the 1 byte that follows.
    EXPECT_EQ(28u, consumed);
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_EncodeableObject, eo.Encoding);
    // The size kept is the length on the wire, not the 16 bytes a Range needs.
    EXPECT_EQ(18, eo.BodySize);
    OpcUa_ExtensionObject_Clear(&eo);
    // unknown encoding byte
    EXPECT_EQ(OpcUa_BadDecodingError, coder.decode(fromHex("000003"), [&](OpcUa_Decoder* d) { return d->ReadExtensionObject(d, nullptr, &eo); }));
}

TEST(Nesting, DepthCountersAreRestored)
{
    Coder coder;
    Bytes out;
    // Variant[Variant[DataValue(Variant Int32)]]
    OpcUa_DataValue dv;
    OpcUa_DataValue_Initialize(&dv);
    dv.Value = scalarOf(OpcUaType_Int32, (OpcUa_Int32)5);
    // Each step moves the value before it bytewise into the next: dv into inner, inner into the
    // array of outer. Only outer is cleared at the end, as clearing dv or inner too would free the
    // same memory twice.
    OpcUa_Variant inner = scalarOf(OpcUaType_DataValue, dv);
    OpcUa_Variant outer = arrayOf<OpcUa_Variant>(OpcUaType_Variant, {inner});
    ASSERT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) { return e->WriteVariant(e, nullptr, &outer, nullptr); }));
    OpcUa_Variant back;
    ASSERT_EQ(OpcUa_Good, coder.decode(out, [&](OpcUa_Decoder* d) {
        OpcUa_StatusCode s = d->ReadVariant(d, nullptr, &back);
        // Each nested value raises the depth and has to lower it again on the way out. Checked
        // inside the callback, while the decoder is still open: a level left behind would count
        // against every later value read by the same decoder.
        EXPECT_EQ(0u, d->RecursionDepth);
        return s;
    }));
    EXPECT_EQ(0, OpcUa_Variant_Compare(&outer, &back));
    OpcUa_Variant_Clear(&back);
    OpcUa_Variant_Clear(&outer);
}

} // namespace
