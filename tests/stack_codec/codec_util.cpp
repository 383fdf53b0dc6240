/*
 * Gives the codec tests a ready message context, runners that open an encoder or decoder on a
 * memory stream around a callback, and makers for the values they feed in. A Coder holds the
 * namespace and type tables its context points to, and each run creates and deletes its own stream
 * and codec. The runners stop at the first failing step but still clean up. The makers build plain
 * C structs whose memory comes from the library allocator, and composite makers take over the
 * memory of their parts bytewise, so only the outermost value is cleared.
 */
#include "codec_util.h"

#include <cstdlib>

namespace codectest {

std::string toHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (OpcUa_Byte b : bytes)
    {
        // High half first: 0x5a becomes "5a".
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

Bytes fromHex(const std::string& hex)
{
    Bytes out;
    // Comparing i + 1 keeps an empty string from wrapping below zero and drops an odd last digit:
    // "0a1" gives the single byte 0x0a.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        out.push_back((OpcUa_Byte)std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return out;
}

Coder::Coder(std::vector<std::string> namespaces)
{
    OpcUa_StringTable_Initialize(&m_namespaces);
    std::vector<OpcUa_StringA> uris;
    for (auto& uri : namespaces)
    {
        // These pointers borrow the text of the namespaces parameter, which lives until the
        // constructor ends. The order of the list sets the indexes: the first URI is index 0, the
        // second index 1.
        uris.push_back(const_cast<OpcUa_StringA>(uri.c_str()));
    }
    OpcUa_StringTable_AddStrings(&m_namespaces, uris.data(), (OpcUa_UInt32)uris.size());
    OpcUa_EncodeableTypeTable_Create(&m_types);
    OpcUa_EncodeableTypeTable_AddTypes(&m_types, OpcUa_KnownEncodeableTypes);
    OpcUa_MessageContext_Initialize(&m_context);
    // The context keeps the addresses of this object's own members, which is why a Coder cannot be
    // copied.
    m_context.NamespaceUris = &m_namespaces;
    m_context.KnownTypes = &m_types;
}

Coder::~Coder()
{
    // The context goes first, as it points at both tables.
    OpcUa_MessageContext_Clear(&m_context);
    OpcUa_EncodeableTypeTable_Delete(&m_types);
    OpcUa_StringTable_Clear(&m_namespaces);
}

// Runs the steps only as long as the status is good, then cleans up on every path. Bytes written
// before fn failed still reach out, so callers must go by the status.
OpcUa_StatusCode Coder::encode(Bytes& out, const std::function<OpcUa_StatusCode(OpcUa_Encoder*)>& fn)
{
    out.clear();
    OpcUa_OutputStream* stream = nullptr;
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_Handle handle = nullptr;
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
        // Open returns the encoder bound to the stream as a handle; fn must use that one, not the
        // object made by Create.
        status = fn((OpcUa_Encoder*)handle);
        OpcUa_Encoder_Close(encoder, &handle);
    }
    if (stream != nullptr)
    {
        OpcUa_Byte* data = nullptr;
        OpcUa_UInt32 length = 0;
        OpcUa_Stream_Close(stream);
        // Data is null when nothing was written, as in size mode, and out then stays empty. A
        // detached buffer no longer belongs to the stream and is freed here once copied.
        if (OpcUa_IsGood(OpcUa_MemoryStream_DetachBuffer(stream, &data, &length)) && data != nullptr)
        {
            out.assign(data, data + length);
            OpcUa_Memory_Free(data);
        }
    }
    OpcUa_Encoder_Delete(&encoder);
    OpcUa_Stream_Delete(&stream);
    return status;
}

// Mirrors encode. consumed is set even when fn fails, but stays untouched if the decoder could not
// be opened.
OpcUa_StatusCode Coder::decode(const Bytes& in, const std::function<OpcUa_StatusCode(OpcUa_Decoder*)>& fn, OpcUa_UInt32* consumed)
{
    OpcUa_InputStream* stream = nullptr;
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_Handle handle = nullptr;
    // a private copy, so that any read past the end is caught by the sanitizers
    OpcUa_Byte* copy = in.empty() ? nullptr : (OpcUa_Byte*)std::malloc(in.size());
    if (copy != nullptr)
    {
        std::memcpy(copy, in.data(), in.size());
    }
    OpcUa_StatusCode status = OpcUa_MemoryStream_CreateReadable(copy, (OpcUa_UInt32)in.size(), 0, &stream);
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
        status = fn((OpcUa_Decoder*)handle);
        if (consumed != nullptr)
        {
            // The position is read while the decoder and stream are still open.
            stream->GetPosition(stream, consumed);
        }
        OpcUa_Decoder_Close(decoder, &handle);
    }
    OpcUa_Decoder_Delete(&decoder);
    OpcUa_Stream_Delete(&stream);
    // The stream reads from this block, so it is freed only after the stream is deleted.
    std::free(copy);
    return status;
}

OpcUa_String str(const char* text)
{
    OpcUa_String s;
    OpcUa_String_Initialize(&s);
    if (text != nullptr)
    {
        // The string gets its own copy, so text may be a temporary.
        OpcUa_String_AttachCopy(&s, text);
    }
    return s;
}

OpcUa_ByteString bytes(std::initializer_list<int> values)
{
    OpcUa_ByteString b;
    b.Length = (OpcUa_Int32)values.size();
    // An empty list gives length 0 and null data. Each value is cut to its low byte, so 256 would
    // become 0.
    b.Data = values.size() ? (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)values.size()) : nullptr;
    int i = 0;
    for (int v : values)
    {
        b.Data[i++] = (OpcUa_Byte)v;
    }
    return b;
}

OpcUa_NodeId numericId(OpcUa_UInt16 ns, OpcUa_UInt32 id)
{
    OpcUa_NodeId n;
    OpcUa_NodeId_Initialize(&n);
    // The identifier type is not set because Initialize leaves it numeric.
    n.NamespaceIndex = ns;
    n.Identifier.Numeric = id;
    return n;
}

OpcUa_NodeId stringId(OpcUa_UInt16 ns, const char* text)
{
    OpcUa_NodeId n;
    OpcUa_NodeId_Initialize(&n);
    n.IdentifierType = OpcUa_IdentifierType_String;
    n.NamespaceIndex = ns;
    n.Identifier.String = str(text);
    return n;
}

OpcUa_NodeId guidId(OpcUa_UInt16 ns, const OpcUa_Guid& g)
{
    OpcUa_NodeId n;
    OpcUa_NodeId_Initialize(&n);
    n.IdentifierType = OpcUa_IdentifierType_Guid;
    n.NamespaceIndex = ns;
    // A node id holds its Guid by pointer, so it needs a block that clearing the node id can free.
    n.Identifier.Guid = (OpcUa_Guid*)OpcUa_Memory_Alloc(sizeof(OpcUa_Guid));
    *n.Identifier.Guid = g;
    return n;
}

OpcUa_NodeId opaqueId(OpcUa_UInt16 ns, std::initializer_list<int> values)
{
    OpcUa_NodeId n;
    OpcUa_NodeId_Initialize(&n);
    n.IdentifierType = OpcUa_IdentifierType_Opaque;
    n.NamespaceIndex = ns;
    n.Identifier.ByteString = bytes(values);
    return n;
}

OpcUa_ExpandedNodeId expandedId(const OpcUa_NodeId& id, const char* uri, OpcUa_UInt32 serverIndex)
{
    OpcUa_ExpandedNodeId e;
    OpcUa_ExpandedNodeId_Initialize(&e);
    // A bytewise copy: the result takes over the identifier's memory, and id must not be cleared
    // as well.
    e.NodeId = id;
    e.NamespaceUri = str(uri);
    e.ServerIndex = serverIndex;
    return e;
}

OpcUa_QualifiedName qname(OpcUa_UInt16 ns, const char* name)
{
    OpcUa_QualifiedName q;
    OpcUa_QualifiedName_Initialize(&q);
    q.NamespaceIndex = ns;
    q.Name = str(name);
    return q;
}

OpcUa_LocalizedText ltext(const char* locale, const char* text)
{
    OpcUa_LocalizedText l;
    OpcUa_LocalizedText_Initialize(&l);
    l.Locale = str(locale);
    l.Text = str(text);
    return l;
}

OpcUa_DateTime dateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // days from 1601-01-01 via the civil-from-days algorithm
    auto daysFromCivil = [](long long y, unsigned m, unsigned d) {
        // Years are counted from March, so a leap day falls at the end of its year. 1601-01-01
        // becomes year 1600, era 4, day of year 306, giving 4 * 146097 + 306 - 719468 = -134774,
        // which the offset below turns into 0.
        y -= m <= 2;
        // Subtracting 399 makes the division round down for negative years.
        const long long era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = (unsigned)(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + (long long)doe - 719468; // days since 1970-01-01
    };
    long long days = daysFromCivil(year, (unsigned)month, (unsigned)day) + 134774; // 1601 -> 1970
    long long ms = ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + millisecond;
    // Ticks are 100 ns long, 10000 to the millisecond.
    return OpcUa_DateTime_FromInt64((OpcUa_Int64)(ms * 10000));
}

OpcUa_Guid guid(const char* text)
{
    OpcUa_Guid g;
    OpcUa_Guid_FromString(text, &g);
    return g;
}

OpcUa_Variant scalar(OpcUa_Byte type, const void* value, size_t size)
{
    OpcUa_Variant v;
    OpcUa_Variant_Initialize(&v);
    v.Datatype = type;
    // A variant holds the listed types by pointer, so their bytes move into a fresh block and the
    // block's address goes into the value. The others are stored in place: an Int32 copies 4
    // bytes. size must therefore be that of the C type that matches type.
    switch (type)
    {
    case OpcUaType_Guid:
    case OpcUaType_NodeId:
    case OpcUaType_ExpandedNodeId:
    case OpcUaType_QualifiedName:
    case OpcUaType_LocalizedText:
    case OpcUaType_ExtensionObject:
    case OpcUaType_DataValue:
    case OpcUaType_DiagnosticInfo:
    {
        void* p = OpcUa_Memory_Alloc((OpcUa_UInt32)size);
        std::memcpy(p, value, size);
        std::memcpy(&v.Value, &p, sizeof(p));
        break;
    }
    default:
        std::memcpy(&v.Value, value, size);
        break;
    }
    return v;
}

OpcUa_Variant array(OpcUa_Byte type, const void* elements, OpcUa_Int32 count, size_t elementSize)
{
    OpcUa_Variant v;
    OpcUa_Variant_Initialize(&v);
    v.Datatype = type;
    v.ArrayType = OpcUa_VariantArrayType_Array;
    v.Value.Array.Length = count;
    if (count > 0)
    {
        // The elements' own memory passes to the variant with their bytes, so the source must not
        // be cleared. With a count of 0 or less, the array pointer stays null and elements is
        // never read.
        v.Value.Array.Value.Array = OpcUa_Memory_Alloc((OpcUa_UInt32)(count * elementSize));
        std::memcpy(v.Value.Array.Value.Array, elements, count * elementSize);
    }
    return v;
}

OpcUa_Variant matrix(OpcUa_Variant a, std::vector<OpcUa_Int32> dimensions)
{
    OpcUa_Variant m;
    OpcUa_Variant_Initialize(&m);
    m.Datatype = a.Datatype;
    m.ArrayType = OpcUa_VariantArrayType_Matrix;
    m.Value.Matrix.NoOfDimensions = (OpcUa_Int32)dimensions.size();
    m.Value.Matrix.Dimensions = (OpcUa_Int32*)OpcUa_Memory_Alloc((OpcUa_UInt32)(dimensions.size() * 4));
    std::memcpy(m.Value.Matrix.Dimensions, dimensions.data(), dimensions.size() * 4);
    // Takes over the block of a, which must not be cleared afterwards. The element count is not
    // carried over, so the dimensions have to multiply to it: 6 elements fit {2, 3}.
    m.Value.Matrix.Value.Array = a.Value.Array.Value.Array;
    return m;
}

} // namespace codectest
