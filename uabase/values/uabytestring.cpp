/*
 * Holds a byte string that owns a buffer from the stack's allocator, and converts it to and from
 * hex and Base64 text. The constructors and copying assignments go through copyBytes, which makes
 * a deep copy; moves and adoptRaw take over the pointer instead. A null value (as initialised) is
 * kept apart from an empty one (Length 0). The copying assignments prepare the new buffer before
 * releasing the old one, so their input may point into the object itself. Base64 encoding works on
 * plain buffers, while decoding fills a target object.
 */
#include <uabase/uabytestring.h>

#include <cstring>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uastring.h>

UaString uaHexText(const OpcUa_Byte* data, OpcUa_Int32 length, bool spaced);
bool uaHexDecode(const char* text, OpcUa_Int32 size, OpcUa_Byte* out);

namespace
{

constexpr char s_base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each Base64 character, -1 for the others.
struct Base64Table
{
    signed char value[256];
    constexpr Base64Table() : value()
    {
        // The members start at 0, which is the value of 'A', so each entry must be set to -1
        // before the alphabet is entered.
        for (int i = 0; i < 256; ++i)
        {
            value[i] = -1;
        }
        for (int i = 0; i < 64; ++i)
        {
            // Inverts the alphabet: 'B' has index 1 and code 66, so value[66] becomes 1. '=' is
            // not in the alphabet and stays -1, so the decoder has to treat it before the lookup.
            value[(unsigned char)s_base64Alphabet[i]] = (signed char)i;
        }
    }
};
constexpr Base64Table s_base64Table;

// Copies 'length' bytes into the (cleared) value; a length of 0 gives an empty byte string.
void copyBytes(OpcUa_ByteString& value, OpcUa_Int32 length, const OpcUa_Byte* data)
{
    // Sets the fields without freeing anything, so the caller must have released an earlier
    // buffer; the early returns below then leave a well-formed value.
    OpcUa_ByteString_Initialize(&value);
    if (length < 0)
    {
        return;
    }
    // A positive length with no data also ends as empty, not null.
    if (length == 0 || !data)
    {
        value.Length = 0;
        return;
    }
    OpcUa_Byte* bytes = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc((OpcUa_UInt32)length));
    if (!bytes)
    {
        return;
    }
    memcpy(bytes, data, (size_t)length);
    value.Data = bytes;
    value.Length = length;
}

} // namespace

UaByteString::UaByteString(OpcUa_Int32 length, const OpcUa_Byte* data)
{
    copyBytes(m_value, length, data);
}

UaByteString::UaByteString(const UaByteBuffer& buffer)
{
    copyBytes(m_value, buffer.size(), buffer.data());
}

UaByteString::UaByteString(const OpcUa_ByteString& other)
{
    copyBytes(m_value, other.Length, other.Data);
}

UaByteString::UaByteString(const UaByteString& other)
{
    copyBytes(m_value, other.m_value.Length, other.m_value.Data);
}

UaByteString& UaByteString::operator=(const UaByteString& other)
{
    if (this != &other)
    {
        *this = other.m_value;
    }
    return *this;
}

UaByteString& UaByteString::operator=(UaByteString&& other) noexcept
{
    if (this != &other)
    {
        OpcUa_ByteString_Clear(&m_value);
        m_value = other.m_value;
        OpcUa_ByteString_Initialize(&other.m_value);
    }
    return *this;
}

UaByteString& UaByteString::operator=(const OpcUa_ByteString& other)
{
    // Copy first: 'other' may be this object's own structure.
    OpcUa_ByteString copy;
    copyBytes(copy, other.Length, other.Data);
    OpcUa_ByteString_Clear(&m_value);
    // If the allocation failed, copy is null and so is this object from here on.
    m_value = copy;
    return *this;
}

void UaByteString::assignBytes(OpcUa_Int32 length, const OpcUa_Byte* data)
{
    OpcUa_ByteString copy;
    copyBytes(copy, length, data);
    OpcUa_ByteString_Clear(&m_value);
    m_value = copy;
}

void UaByteString::resize(OpcUa_Int32 length)
{
    if (length == m_value.Length)
    {
        return;
    }
    if (length < 1)
    {
        clear();
        return;
    }
    // A null or empty value passes nullptr, which makes this a plain allocation. Nothing is
    // written to the added bytes, so the caller must fill them before reading.
    OpcUa_Byte* bytes = static_cast<OpcUa_Byte*>(OpcUa_Memory_ReAlloc(m_value.Length > 0 ? m_value.Data : nullptr,
                                                                      (OpcUa_UInt32)length));
    if (!bytes)
    {
        return;
    }
    // A buffer kept with a length of 0 was not handed to the reallocation, so it has to be freed
    // here.
    if (m_value.Length <= 0 && m_value.Data && bytes != m_value.Data)
    {
        OpcUa_Memory_Free(m_value.Data);
    }
    m_value.Data = bytes;
    m_value.Length = length;
}

void UaByteString::append(const UaByteString& other)
{
    const OpcUa_Int32 extra = other.m_value.Length;
    if (extra < 1 || !other.m_value.Data)
    {
        return;
    }
    const OpcUa_Int32 own = m_value.Length > 0 ? m_value.Length : 0;
    // Added in 64 bits, since an OpcUa_Int32 sum would overflow: 2147483647 + 1 is refused here
    // and the value stays unchanged.
    if ((long long)own + extra > 0x7FFFFFFFLL)
    {
        return;
    }
    OpcUa_Byte* bytes = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc((OpcUa_UInt32)(own + extra)));
    if (!bytes)
    {
        return;
    }
    if (own > 0)
    {
        memcpy(bytes, m_value.Data, (size_t)own);
    }
    memcpy(bytes + own, other.m_value.Data, (size_t)extra); // also right when other is *this
    // Freed after both copies, because the second one reads this buffer when a value is appended
    // to itself.
    OpcUa_ByteString_Clear(&m_value);
    m_value.Data = bytes;
    m_value.Length = own + extra;
}

bool UaByteString::operator==(const UaByteString& other) const
{
    return OpcUa_ByteString_Compare(&m_value, &other.m_value) == 0;
}

void UaByteString::copyOut(OpcUa_ByteString* target) const
{
    if (target && target != &m_value)
    {
        // The target's earlier contents are overwritten, not released.
        copyBytes(*target, m_value.Length, m_value.Data);
    }
}

void UaByteString::adoptRaw(OpcUa_ByteString* raw)
{
    if (raw == &m_value)
    {
        return;
    }
    clear();
    if (raw)
    {
        m_value = *raw;
        // Ownership has moved, so the caller's structure must no longer refer to the buffer.
        OpcUa_ByteString_Initialize(raw);
    }
}

UaString UaByteString::hexText(bool spaced) const
{
    return uaHexText(m_value.Data, m_value.Length, spaced);
}

UaByteString UaByteString::fromHexText(const UaString& text)
{
    UaByteString result;
    const OpcUa_Int32 size = text.byteSize();
    // Null text and an odd number of characters give a null result, like bad digits below; empty
    // text gives an empty byte string.
    if (text.isNull() || (size % 2) != 0)
    {
        return result;
    }
    if (size == 0)
    {
        result.m_value.Length = 0;
        return result;
    }
    OpcUa_Byte* bytes = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc((OpcUa_UInt32)(size / 2)));
    if (!bytes)
    {
        return result;
    }
    if (!uaHexDecode(text.utf8Text(), size, bytes))
    {
        OpcUa_Memory_Free(bytes);
        return result;
    }
    result.m_value.Data = bytes;
    result.m_value.Length = size / 2;
    return result;
}

// ------------------------------------------------------------------ Base64

OpcUa_UInt32 UaByteString::base64EncodedLength(OpcUa_UInt32 count)
{
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 = 2 groups, so 8 characters.
    // The 64-bit sum keeps count + 2 from wrapping.
    return (OpcUa_UInt32)(((unsigned long long)count + 2) / 3 * 4);
}

// Writes exactly base64EncodedLength(count) characters and no terminator; out must have that much
// room.
void UaByteString::base64EncodeTo(OpcUa_UInt32 count, const OpcUa_Byte* data, char* out)
{
    OpcUa_UInt32 i = 0;
    for (; i + 3 <= count; i += 3)
    {
        // Three bytes become four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5, 46 and the
        // text "TWFu".
        const OpcUa_UInt32 v = ((OpcUa_UInt32)data[i] << 16) | ((OpcUa_UInt32)data[i + 1] << 8) | data[i + 2];
        *out++ = s_base64Alphabet[(v >> 18) & 0x3F];
        *out++ = s_base64Alphabet[(v >> 12) & 0x3F];
        *out++ = s_base64Alphabet[(v >> 6) & 0x3F];
        *out++ = s_base64Alphabet[v & 0x3F];
    }
    const OpcUa_UInt32 rest = count - i;
    if (rest == 1)
    {
        // One byte left fills 6 + 2 bits, the rest is zero: "M" gives "TQ==".
        const OpcUa_UInt32 v = (OpcUa_UInt32)data[i] << 16;
        *out++ = s_base64Alphabet[(v >> 18) & 0x3F];
        *out++ = s_base64Alphabet[(v >> 12) & 0x3F];
        *out++ = '=';
        *out++ = '=';
    }
    else if (rest == 2)
    {
        const OpcUa_UInt32 v = ((OpcUa_UInt32)data[i] << 16) | ((OpcUa_UInt32)data[i + 1] << 8);
        *out++ = s_base64Alphabet[(v >> 18) & 0x3F];
        *out++ = s_base64Alphabet[(v >> 12) & 0x3F];
        *out++ = s_base64Alphabet[(v >> 6) & 0x3F];
        *out++ = '=';
    }
}

char* UaByteString::base64Encode(OpcUa_Int32 count, const OpcUa_Byte* data)
{
    if (count < 1 || !data)
    {
        // Also a heap array, so that the caller can release each result with delete[].
        char* empty = new char[1];
        empty[0] = 0;
        return empty;
    }
    const OpcUa_UInt32 length = base64EncodedLength((OpcUa_UInt32)count);
    char* text = new char[(size_t)length + 1];
    base64EncodeTo((OpcUa_UInt32)count, data, text);
    text[length] = 0;
    return text;
}

OpcUa_StatusCode UaByteString::base64Decode(const char* text, UaByteString& target, OpcUa_Int32 length)
{
    if (!text)
    {
        return OpcUa_BadInvalidArgument;
    }
    const size_t textLength = length < 0 ? strlen(text) : (size_t)length;

    // Count the characters that carry data and check the padding; every read stays within
    // textLength.
    size_t significant = 0;
    size_t padding = 0;
    for (size_t i = 0; i < textLength; ++i)
    {
        const char c = text[i];
        if (c == '\r' || c == '\n')
        {
            continue;
        }
        if (c == '=')
        {
            ++padding;
        }
        else if (padding > 0)
        {
            return OpcUa_BadInvalidArgument; // data after padding
        }
        ++significant;
    }
    // Padding is counted in significant too, so complete text comes out as a multiple of 4.
    if (significant % 4 != 0 || padding > 2)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Room for full groups, padding included: "TWE=" has capacity 3 and, less one '=', a final
    // length of 2.
    const size_t capacity = significant / 4 * 3;
    if (capacity > 0x7FFFFFFFu)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Byte* bytes = nullptr;
    if (capacity > 0)
    {
        bytes = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc((OpcUa_UInt32)capacity));
        if (!bytes)
        {
            return OpcUa_BadOutOfMemory;
        }
    }
    size_t written = 0;
    int group[4];
    int inGroup = 0;
    for (size_t i = 0; i < textLength; ++i)
    {
        const unsigned char c = (unsigned char)text[i];
        if (c == '\r' || c == '\n')
        {
            continue;
        }
        int v;
        if (c == '=')
        {
            if (inGroup < 2)
            {
                OpcUa_Memory_Free(bytes);
                return OpcUa_BadInvalidArgument;
            }
            v = 0;
        }
        else
        {
            v = s_base64Table.value[c];
            if (v < 0)
            {
                OpcUa_Memory_Free(bytes);
                return OpcUa_BadInvalidArgument;
            }
        }
        group[inGroup++] = v;
        if (inGroup == 4)
        {
            const OpcUa_UInt32 bits = ((OpcUa_UInt32)group[0] << 18) | ((OpcUa_UInt32)group[1] << 12) |
                                      ((OpcUa_UInt32)group[2] << 6) | (OpcUa_UInt32)group[3];
            bytes[written++] = (OpcUa_Byte)(bits >> 16);
            bytes[written++] = (OpcUa_Byte)(bits >> 8);
            bytes[written++] = (OpcUa_Byte)bits;
            inGroup = 0;
        }
    }
    // Touched on success alone: after an error the target keeps its value, and text may lie in the
    // target's buffer until here.
    target.clear();
    target.m_value.Data = bytes;
    target.m_value.Length = (OpcUa_Int32)(capacity - padding);
    return OpcUa_Good;
}
