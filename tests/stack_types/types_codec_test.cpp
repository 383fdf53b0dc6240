// The generated standard types through the binary encoder and decoder: round trips, sizes,
// truncated input, wire order, type lookup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "type_fill.h"

using namespace typetest;

namespace {

// Coders over a context that knows every standard type.
class Coder
{
public:
    Coder()
    {
        // Both tables must be filled before the context is used, because it only receives their
        // addresses. The two URIs go into a newly initialised table in this order, so the OPC UA
        // namespace comes first and the second URI follows it at index 1.
        OpcUa_StringTable_Initialize(&m_namespaces);
        const OpcUa_StringA uris[] = {const_cast<OpcUa_StringA>("http://opcfoundation.org/UA/"),
                                      const_cast<OpcUa_StringA>("urn:kestrova:types")};
        OpcUa_StringTable_AddStrings(&m_namespaces, uris, 2);
        OpcUa_EncodeableTypeTable_Create(&m_types);
        OpcUa_EncodeableTypeTable_AddTypes(&m_types, OpcUa_KnownEncodeableTypes);
        // Initialising comes before the two assignments, since it sets up the whole structure and
        // would otherwise overwrite the table pointers.
        OpcUa_MessageContext_Initialize(&m_context);
        m_context.NamespaceUris = &m_namespaces;
        m_context.KnownTypes = &m_types;
    }
    ~Coder()
    {
        // Teardown runs in reverse order of setup: the context goes first because it points at
        // both tables.
        OpcUa_MessageContext_Clear(&m_context);
        OpcUa_EncodeableTypeTable_Delete(&m_types);
        OpcUa_StringTable_Clear(&m_namespaces);
    }

    // Lends the table for direct lookups. The pointer is valid only while this Coder lives.
    OpcUa_EncodeableTypeTable* types() { return &m_types; }

    // Runs fn(encoder) on a fresh encoder; the written bytes go to out.
    template <typename Fn>
    OpcUa_StatusCode encode(std::vector<OpcUa_Byte>& out, Fn fn)
    {
        // Emptying the output first means a failure at any later step leaves it empty, with no
        // bytes from an earlier call.
        out.clear();
        OpcUa_OutputStream* stream = nullptr;
        OpcUa_Encoder* encoder = nullptr;
        OpcUa_Handle handle = nullptr;
        // Each step below runs only if the status is still good, so the first failure is the one
        // returned, and control still reaches the deletes at the end.
        OpcUa_StatusCode status = OpcUa_MemoryStream_CreateWriteable(0, 0, &stream);
        if (OpcUa_IsGood(status))
        {
            status = OpcUa_BinaryEncoder_Create(&encoder);
        }
        if (OpcUa_IsGood(status))
        {
            status = encoder->Open(encoder, stream, &m_context, &handle);
        }
        if (OpcUa_IsGood(status))
        {
            status = fn(encoder);
            // The encoder is closed even when fn fails, and before the buffer is read. The status
            // stays that of fn, so a test sees exactly what the encode function returned.
            encoder->Close(encoder, &handle);
        }
        if (OpcUa_IsGood(status))
        {
            OpcUa_Byte* data = nullptr;
            OpcUa_UInt32 length = 0;
            status = OpcUa_MemoryStream_GetBuffer(stream, &data, &length);
            if (OpcUa_IsGood(status) && length > 0)
            {
                // The bytes are copied out because the buffer belongs to the stream, which is
                // deleted before returning.
                out.assign(data, data + length);
            }
        }
        // Reached on every path, so either pointer may still be null here. The encoder goes before
        // the stream it was opened on.
        OpcUa_Encoder_Delete(&encoder);
        OpcUa_Stream_Delete(&stream);
        return status;
    }

    OpcUa_StatusCode encode(OpcUa_EncodeableType* type, void* value, std::vector<OpcUa_Byte>& out)
    {
        return encode(out, [&](OpcUa_Encoder* e) { return type->Encode(value, e); });
    }

    // Measures through a real, opened encoder, because GetSize takes one as its argument. Going
    // through encode also exposes the stream's content, so a GetSize that writes while measuring
    // is caught by the check on the empty buffer.
    OpcUa_StatusCode getSize(OpcUa_EncodeableType* type, void* value, OpcUa_Int32* size)
    {
        std::vector<OpcUa_Byte> unused;
        OpcUa_StatusCode status = encode(unused, [&](OpcUa_Encoder* e) { return type->GetSize(value, e, size); });
        EXPECT_TRUE(unused.empty()) << "measuring wrote bytes";
        return status;
    }

    // Decodes bytes into value (AllocationSize bytes, any content); *consumed: bytes read.
    OpcUa_StatusCode decode(OpcUa_EncodeableType* type, const std::vector<OpcUa_Byte>& in, size_t length,
                            void* value, OpcUa_UInt32* consumed = nullptr, OpcUa_Int32 allowedAllocations = -1)
    {
        // An empty vector may return a null data pointer, so a zero length, as in a cut at 0,
        // reads from this byte's address instead. The byte itself is outside the given length.
        static const OpcUa_Byte empty = 0;
        OpcUa_InputStream* stream = nullptr;
        OpcUa_Decoder* decoder = nullptr;
        OpcUa_Handle handle = nullptr;
        OpcUa_StatusCode status = OpcUa_MemoryStream_CreateReadable(length ? in.data() : &empty,
                                                                    static_cast<OpcUa_UInt32>(length), 0, &stream);
        if (OpcUa_IsGood(status))
        {
            status = OpcUa_BinaryDecoder_Create(&decoder);
        }
        if (OpcUa_IsGood(status))
        {
            status = decoder->Open(decoder, stream, &m_context, &handle);
        }
        if (OpcUa_IsGood(status))
        {
            // The allocation limit covers only the type's Decode. Creating the stream and decoder
            // is not counted, and the limit is lifted straight afterwards so that closing,
            // deleting and the test's own later work are not affected. The default of -1 is the
            // same value that lifts it.
            OpcUa_Memory_SetFailureCountdown(allowedAllocations);
            status = type->Decode(value, decoder);
            OpcUa_Memory_SetFailureCountdown(-1);
            decoder->Close(decoder, &handle);
            if (consumed != nullptr)
            {
                // Set whether Decode succeeded or failed, but left untouched when the stream or
                // decoder could not be set up.
                stream->GetPosition(stream, consumed);
            }
        }
        OpcUa_Decoder_Delete(&decoder);
        OpcUa_Stream_Delete(&stream);
        return status;
    }

private:
    OpcUa_StringTable m_namespaces;
    OpcUa_EncodeableTypeTable m_types;
    OpcUa_MessageContext m_context;
};

// Gives the byte image of a freshly initialised value, which failed decodes are compared with.
// Starting from zeros fixes any padding that Initialize doesn't write.
std::vector<OpcUa_Byte> initialBytes(OpcUa_EncodeableType* type)
{
    std::vector<OpcUa_Byte> a(type->AllocationSize, 0);
    type->Initialize(a.data());
    return a;
}

// Writes a structure field by field from its table, with the encoder's own writers: the reference
// the generated Encode must match.
OpcUa_StatusCode encodeByTable(OpcUa_Encoder* e, OpcUa_EncodeableType* type, const void* value);

// Each entry pairs a name with its C type. The name is pasted into both the OpcUaType_ constant
// and the encoder's Write function, so it must match both. A built-in type missing from this list
// ends in the default case of writeField and fails the encode.
#define KESTROVA_BUILTIN_WRITERS(X)                                                                       \
    X(Boolean, OpcUa_Boolean) X(SByte, OpcUa_SByte) X(Byte, OpcUa_Byte) X(Int16, OpcUa_Int16)            \
    X(UInt16, OpcUa_UInt16) X(Int32, OpcUa_Int32) X(UInt32, OpcUa_UInt32) X(Int64, OpcUa_Int64)           \
    X(UInt64, OpcUa_UInt64) X(Float, OpcUa_Float) X(Double, OpcUa_Double) X(String, OpcUa_String)          \
    X(DateTime, OpcUa_DateTime) X(Guid, OpcUa_Guid) X(ByteString, OpcUa_ByteString)                        \
    X(XmlElement, OpcUa_XmlElement) X(NodeId, OpcUa_NodeId) X(ExpandedNodeId, OpcUa_ExpandedNodeId)        \
    X(StatusCode, OpcUa_StatusCode) X(QualifiedName, OpcUa_QualifiedName)                                 \
    X(LocalizedText, OpcUa_LocalizedText) X(ExtensionObject, OpcUa_ExtensionObject)                        \
    X(DataValue, OpcUa_DataValue) X(Variant, OpcUa_Variant) X(DiagnosticInfo, OpcUa_DiagnosticInfo)

// Writes one field from its table entry. The kind is tested first, and the built-in type matters
// only when the field is neither an enumeration nor a structure.
OpcUa_StatusCode writeField(OpcUa_Encoder* e, const OpcUa_FieldMeta& f, const OpcUa_Byte* base)
{
    // For a scalar this is the address of the value itself. For an array it is the address of the
    // pointer to the elements, which is why the pointer is copied out below and the count is read
    // from its own offset.
    const void* p = base + f.Offset;
    OpcUa_Int32 count = 0;
    const void* array = nullptr;
    if (f.IsArray)
    {
        std::memcpy(&count, base + f.CountOffset, sizeof(count));
        std::memcpy(&array, p, sizeof(array));
    }
    switch (f.Kind)
    {
    case OpcUa_FieldKind_Enumeration:
        return f.IsArray ? e->WriteEnumeratedArray(e, f.Name, static_cast<const OpcUa_Int32*>(array), count,
                                                   f.EnumeratedType, nullptr)
                         : e->WriteEnumerated(e, f.Name, static_cast<const OpcUa_Int32*>(p), f.EnumeratedType, nullptr);
    case OpcUa_FieldKind_Structure:
        // A single nested structure is again written from its table, so its field order is checked
        // at every level. Array elements go through the encoder's array writer with the element
        // type instead of this table walk.
        return f.IsArray ? e->WriteEncodeableArray(e, f.Name, array, count, f.EncodeableType, nullptr)
                         : encodeByTable(e, f.EncodeableType, p);
    default:
        break;
    }
    switch (f.BuiltInType)
    {
#define KESTROVA_WRITE(N, T)                                                                              \
    case OpcUaType_##N:                                                                                   \
        return f.IsArray ? e->Write##N##Array(e, f.Name, static_cast<const T*>(array), count, nullptr)    \
                         : e->Write##N(e, f.Name, static_cast<const T*>(p), nullptr);
        KESTROVA_BUILTIN_WRITERS(KESTROVA_WRITE)
#undef KESTROVA_WRITE
    default:
        return OpcUa_BadInternalError;
    }
}

// Walks the fields in table order, which makes that order the expected wire order, and stops at
// the first bad status. A structure without fields writes nothing and succeeds, while a type
// without a table entry is an error.
OpcUa_StatusCode encodeByTable(OpcUa_Encoder* e, OpcUa_EncodeableType* type, const void* value)
{
    const OpcUa_StructureMeta* meta = OpcUa_StructureMeta_Find(type);
    if (meta == nullptr)
    {
        return OpcUa_BadInternalError;
    }
    for (OpcUa_UInt32 i = 0; i < meta->NoOfFields; ++i)
    {
        OpcUa_StatusCode status = writeField(e, meta->Fields[i], static_cast<const OpcUa_Byte*>(value));
        if (OpcUa_IsBad(status))
        {
            return status;
        }
    }
    return OpcUa_Good;
}

} // namespace

TEST(StandardTypesCodec, RoundTripKeepsEveryValue)
{
    Coder coder;
    for (OpcUa_EncodeableType* t : allTypes())
    {
        SCOPED_TRACE(t->TypeName);
        for (uint32_t seed = 0; seed <= 6; ++seed)
        {
            SCOPED_TRACE(seed);
            Value original(t);
            // Seed 0 leaves the value as initialised, so the default state of each type makes the
            // round trip too.
            if (seed != 0)
            {
                Filler(seed).fillStructure(t, original.get());
            }
            std::vector<OpcUa_Byte> bytes;
            ASSERT_EQ(coder.encode(t, original.get(), bytes), OpcUa_Good);

            // Starts at a value that is neither a valid size nor the -1 GetSize reports on
            // failure, so a call that never sets it can't pass.
            OpcUa_Int32 size = -2;
            ASSERT_EQ(coder.getSize(t, original.get(), &size), OpcUa_Good);
            EXPECT_EQ(size, static_cast<OpcUa_Int32>(bytes.size()));

            // Decode into garbage: Decode initialises first.
            std::vector<OpcUa_Byte> decoded(t->AllocationSize, 0xA5);
            // Decode must use exactly the bytes written. A mismatch in length would shift whatever
            // follows the value in a longer message.
            OpcUa_UInt32 consumed = 0;
            ASSERT_EQ(coder.decode(t, bytes, bytes.size(), decoded.data(), &consumed), OpcUa_Good);
            EXPECT_EQ(consumed, bytes.size());
            EXPECT_EQ(t->Compare(original.get(), decoded.data()), 0);

            // Encoding the decoded value gives the same bytes.
            std::vector<OpcUa_Byte> again;
            // This check doesn't rely on Compare, so a field that Compare overlooked would still
            // show up as different bytes.
            EXPECT_EQ(coder.encode(t, decoded.data(), again), OpcUa_Good);
            EXPECT_EQ(again, bytes);
            // The vector frees only the structure's own bytes. Strings, arrays and nested values
            // allocated by Decode need Clear.
            t->Clear(decoded.data());
        }
    }
}

// A round trip can't notice two fields swapped in both Encode and Decode, since the errors cancel
// out. Comparing with bytes written from the field table does.
TEST(StandardTypesCodec, EncodingFollowsTheFieldTable)
{
    Coder coder;
    for (OpcUa_EncodeableType* t : allTypes())
    {
        SCOPED_TRACE(t->TypeName);
        for (uint32_t seed = 1; seed <= 3; ++seed)
        {
            Value value(t);
            Filler(seed).fillStructure(t, value.get());
            std::vector<OpcUa_Byte> generated, reference;
            ASSERT_EQ(coder.encode(t, value.get(), generated), OpcUa_Good);
            ASSERT_EQ(coder.encode(reference, [&](OpcUa_Encoder* e) { return encodeByTable(e, t, value.get()); }),
                      OpcUa_Good);
            EXPECT_EQ(generated, reference);
        }
    }
}

TEST(StandardTypesCodec, TruncatedInputFailsAndLeavesTheValueCleared)
{
    Coder coder;
    for (OpcUa_EncodeableType* t : allTypes())
    {
        SCOPED_TRACE(t->TypeName);
        std::vector<OpcUa_Byte> initial = initialBytes(t);
        Value original(t);
        Filler(11).fillStructure(t, original.get());
        std::vector<OpcUa_Byte> bytes;
        ASSERT_EQ(coder.encode(t, original.get(), bytes), OpcUa_Good);
        if (bytes.empty())
        {
            continue; // nothing to cut
        }
        // Every cut for short encodings, a spread of cuts for long ones.
        size_t step = bytes.size() <= 96 ? 1 : bytes.size() / 96;
        // The cut stays below the full length, so each attempt lacks at least one byte and must
        // fail. With 500 bytes the step is 500 / 96 = 5, giving cuts at 0, 5, up to 495. Sizes
        // from 97 to 191 still give a step of 1.
        for (size_t cut = 0; cut < bytes.size(); cut += step)
        {
            std::vector<OpcUa_Byte> decoded(t->AllocationSize, 0x5A);
            EXPECT_TRUE(OpcUa_IsBad(coder.decode(t, bytes, cut, decoded.data()))) << "cut at " << cut;
            // The comparison is bytewise and the buffer began as 0x5A, so a failed Decode must
            // have rewritten the whole structure, padding included, and left no pointer to partly
            // decoded content.
            EXPECT_EQ(decoded, initial) << "cut at " << cut;
        }
    }
}

TEST(StandardTypesCodec, DecodeOutOfMemoryLeavesTheValueCleared)
{
    Coder coder;
    for (OpcUa_EncodeableType* t : allTypes())
    {
        SCOPED_TRACE(t->TypeName);
        std::vector<OpcUa_Byte> initial = initialBytes(t);
        Value original(t);
        Filler(13).fillStructure(t, original.get());
        std::vector<OpcUa_Byte> bytes;
        ASSERT_EQ(coder.encode(t, original.get(), bytes), OpcUa_Good);
        bool decoded = false;
        // Raises the limit by one each time, so the failure moves to the next allocation inside
        // Decode. If a value needs three allocations, limits 0, 1 and 2 should fail and 3 should
        // succeed, which ends the loop for that type.
        for (OpcUa_Int32 allowed = 0; allowed < 400 && !decoded; ++allowed)
        {
            std::vector<OpcUa_Byte> value(t->AllocationSize, 0x5A);
            OpcUa_StatusCode status = coder.decode(t, bytes, bytes.size(), value.data(), nullptr, allowed);
            if (OpcUa_IsGood(status))
            {
                decoded = true;
                EXPECT_EQ(t->Compare(original.get(), value.data()), 0);
                t->Clear(value.data());
            }
            else
            {
                EXPECT_EQ(value, initial) << "after " << allowed << " allocations";
            }
        }
    }
}

TEST(StandardTypesCodec, EncodeAndDecodeRejectNullArguments)
{
    Coder coder;
    std::vector<OpcUa_Byte> bytes;
    // The encoder is valid here, so the null value alone causes the error, and encode hands the
    // status back unchanged.
    EXPECT_EQ(coder.encode(bytes, [](OpcUa_Encoder* e) { return OpcUa_ReadRequest_Encode(nullptr, e); }),
              OpcUa_BadInvalidArgument);
    OpcUa_ReadRequest r;
    OpcUa_ReadRequest_Initialize(&r);
    EXPECT_EQ(OpcUa_ReadRequest_Encode(&r, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_ReadRequest_Decode(&r, nullptr), OpcUa_BadInvalidArgument);
    OpcUa_Int32 size = 0;
    EXPECT_EQ(OpcUa_ReadRequest_GetSize(&r, nullptr, &size), OpcUa_BadInvalidArgument);
    // The size started at 0, so -1 shows that GetSize sets its output even when it rejects the
    // call.
    EXPECT_EQ(size, -1);
}

TEST(StandardTypesCodec, TypesAreFoundByDataTypeAndEncodingIds)
{
    Coder coder;
    for (OpcUa_EncodeableType* t : allTypes())
    {
        SCOPED_TRACE(t->TypeName);
        for (OpcUa_UInt32 id : {t->TypeId, t->BinaryEncodingTypeId, t->XmlEncodingTypeId})
        {
            OpcUa_EncodeableType* found = nullptr;
            ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(coder.types(), id, nullptr, &found), OpcUa_Good) << id;
            EXPECT_EQ(found, t) << id;
            // Reset so that the second lookup can't pass on the result of the first.
            found = nullptr;
            ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(coder.types(), id, "", &found), OpcUa_Good) << id;
            EXPECT_EQ(found, t) << id;
        }
    }
    OpcUa_EncodeableType* byDataType = nullptr;
    OpcUa_EncodeableType* byEncoding = nullptr;
    // The loop takes its ids from the types themselves, so it would accept an id that is wrong in
    // the type. These literal ids check one type independently, by data type and by encoding.
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(coder.types(), 15006, nullptr, &byDataType), OpcUa_Good);
    ASSERT_EQ(OpcUa_EncodeableTypeTable_Find(coder.types(), 15422, nullptr, &byEncoding), OpcUa_Good);
    EXPECT_EQ(byDataType, &OpcUa_UABinaryFileDataType_EncodeableType);
    EXPECT_EQ(byEncoding, &OpcUa_UABinaryFileDataType_EncodeableType);
}
