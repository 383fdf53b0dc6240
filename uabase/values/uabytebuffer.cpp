/*
 * Implements a byte buffer whose handles share a reference-counted private block until one of them
 * has to change it. Operations that replace the block build the new private first, take a
 * reference to it and only then drop the old one. The shared empty private is never edited in
 * place, whatever its count. Single bytes are read and written through an index proxy that can
 * grow the buffer, and hex conversion works on raw bytes so that another class can use it. Memory
 * comes from the stack's allocator and must go back to it, also for blocks adopted from or
 * released to callers.
 */
#include <uabase/uabytebuffer.h>

#include <cstring>

#include <opcua_memory.h>
#include <uabase/uabytestring.h>
#include <uabase/uastring.h>

namespace
{

// A new private holding a copy of 'length' bytes (and 'capacity' bytes in all, the rest zero),
// or null when the stack cannot allocate.
UaByteBufferPrivate* newPrivate(const OpcUa_Byte* data, OpcUa_Int32 length, OpcUa_Int32 capacity)
{
    // The private is returned without a reference taken for the caller, who must call
    // incrementRefCount before storing it.
    UaByteBufferPrivate* p = new UaByteBufferPrivate();
    if (capacity > 0)
    {
        p->m_data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc((OpcUa_UInt32)capacity));
        if (!p->m_data)
        {
            delete p;
            return nullptr;
        }
        if (length > 0 && data)
        {
            memcpy(p->m_data, data, (size_t)length);
        }
        else
        {
            // With nothing to copy, the fill below has to start at byte 0 and cover the whole
            // block.
            length = 0;
        }
        if (capacity > length)
        {
            memset(p->m_data + length, 0, (size_t)(capacity - length));
        }
        // The size is the capacity, not the copied length, so the zero tail counts as content. For
        // length 3 and capacity 8, bytes 3 to 7 are zero and the size is 8, which resize relies on
        // when it grows a shared buffer.
        p->m_size = capacity;
        p->m_capacity = capacity;
    }
    return p;
}

const char s_hexDigits[] = "0123456789ABCDEF";

// Returns 0 to 15, or -1 for anything else, since 0 is a valid digit. For 'b' it gives 1 + 10 =
// 11.
int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

// Shared by UaByteBuffer and UaByteString.
UaString uaHexText(const OpcUa_Byte* data, OpcUa_Int32 length, bool spaced)
{
    if (!data || length <= 0)
    {
        return UaString();
    }
    // Each byte takes two digits, plus a space before all but the first: 4 bytes give 4 * 3 - 1 =
    // 11 characters spaced and 8 unspaced. The 64-bit product keeps a large length from
    // overflowing before the limit is tested.
    const unsigned long long textLength = spaced ? (unsigned long long)length * 3 - 1 : (unsigned long long)length * 2;
    if (textLength >= 0x7FFFFFFFull)
    {
        return UaString();
    }
    char* text = static_cast<char*>(OpcUa_Memory_Alloc((OpcUa_UInt32)textLength + 1));
    if (!text)
    {
        return UaString();
    }
    char* o = text;
    for (OpcUa_Int32 i = 0; i < length; ++i)
    {
        if (spaced && i > 0)
        {
            *o++ = ' ';
        }
        *o++ = s_hexDigits[data[i] >> 4];
        *o++ = s_hexDigits[data[i] & 0x0F];
    }
    *o = 0;
    UaString result;
    // The string takes over the block, so it is not freed here; the length passed leaves out the
    // terminator.
    result.adoptBuffer(text, (OpcUa_UInt32)textLength);
    return result;
}

// Decodes hex text into 'out' (size / 2 bytes); false at the first character that is not a digit.
bool uaHexDecode(const char* text, OpcUa_Int32 size, OpcUa_Byte* out)
{
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    // An odd last character is never looked at: size 5 decodes the pairs at 0 and 2 only.
    // fromHexText refuses odd sizes beforehand.
    for (OpcUa_Int32 i = 0; i + 1 < size; i += 2)
    {
        const int high = hexValue(t[i]);
        const int low = hexValue(t[i + 1]);
        // Pairs decoded before the bad one are already in the output, so the caller must discard
        // it on false.
        if (high < 0 || low < 0)
        {
            return false;
        }
        out[i / 2] = (OpcUa_Byte)((high << 4) | low);
    }
    return true;
}

// ------------------------------------------------------------------ UaByteBufferPrivate

void UaByteBufferPrivate::destroy()
{
    OpcUa_Memory_Free(m_data);
    delete this;
}

// ------------------------------------------------------------------ UaByteBufferRef

UaByteBufferRef::operator OpcUa_Byte() const
{
    // Reading goes to the private directly and neither detaches nor grows the buffer; an index out
    // of range reads as 0.
    const UaByteBufferPrivate* d = m_buffer->d;
    if (m_index >= 0 && m_index < d->m_size)
    {
        return d->m_data[m_index];
    }
    return 0;
}

// Writing past the end grows the buffer: with size 4, a write to index 9 resizes to 10 and leaves
// bytes 4 to 8 zero. A negative index is ignored, and so is 0x7FFFFFFF, for which index + 1 would
// overflow.
UaByteBufferRef& UaByteBufferRef::operator=(OpcUa_Byte value)
{
    if (m_index < 0 || m_index == 0x7FFFFFFF)
    {
        return *this;
    }
    if (m_index >= m_buffer->size())
    {
        m_buffer->resize(m_index + 1);
        // resize reports no status, so an unchanged size is the only sign that it failed.
        if (m_index >= m_buffer->size())
        {
            return *this; // the stack could not allocate
        }
    }
    // The pointer must be fetched after the resize, which may move the block or replace the
    // private.
    OpcUa_Byte* bytes = m_buffer->data(); // detaches a shared buffer
    if (bytes && m_index < m_buffer->size())
    {
        bytes[m_index] = value;
    }
    return *this;
}

// ------------------------------------------------------------------ UaByteBuffer

UaByteBuffer::UaByteBuffer(const OpcUa_Byte* data, OpcUa_Int32 length)
{
    UaByteBufferPrivate* p = (length > 0 && data) ? newPrivate(data, length, length) : new UaByteBufferPrivate();
    // If the copy could not be allocated, the buffer starts empty, so d is never null.
    d = p ? p : new UaByteBufferPrivate();
    d->incrementRefCount();
}

UaByteBuffer::UaByteBuffer(const UaByteString& byteString)
    : UaByteBuffer(byteString.data(), byteString.length())
{
}

UaByteBuffer::UaByteBuffer(const OpcUa_ByteString& byteString)
    : UaByteBuffer(byteString.Data, byteString.Length)
{
}

void UaByteBuffer::adoptRaw(OpcUa_UInt32 length, OpcUa_Byte* data)
{
    UaByteBufferPrivate* p;
    if (length == 0 || length > 0x7FFFFFFFu || !data)
    {
        p = UaByteBufferPrivate::sharedEmpty();
        if (data && length > 0x7FFFFFFFu)
        {
            OpcUa_Memory_Free(data); // owned from now on, and too large to describe
        }
    }
    else
    {
        // The block is taken over without a copy, and destroy later frees it with
        // OpcUa_Memory_Free, so it must come from the matching allocator.
        p = new UaByteBufferPrivate();
        p->m_data = data;
        p->m_size = (OpcUa_Int32)length;
        p->m_capacity = (OpcUa_Int32)length;
    }
    // Taking the new reference first matters when d already is the shared empty private: dropping
    // the old one first could end its life.
    p->incrementRefCount();
    d->decrementRefCount();
    d = p;
}

void UaByteBuffer::adoptRaw(OpcUa_Int32 length, OpcUa_Byte* data)
{
    // A null ByteString has length -1, which a direct cast would turn into 4294967295 and send
    // down the too-large path instead of the empty one.
    if (length <= 0)
    {
        adoptRaw((OpcUa_UInt32)0, data);
        return;
    }
    adoptRaw((OpcUa_UInt32)length, data);
}

OpcUa_Byte* UaByteBuffer::releaseRaw()
{
    OpcUa_Byte* result = nullptr;
    if (d != UaByteBufferPrivate::sharedEmpty())
    {
        // A sole owner hands out its block itself. Clearing m_data keeps the private from freeing
        // that block when its last reference goes below.
        if (d->refCount() == 1)
        {
            result = d->m_data;
            d->m_data = nullptr;
            d->m_size = 0;
            d->m_capacity = 0;
        }
        else if (d->m_size > 0)
        {
            // Other handles still use the block, so the caller gets a copy of its own.
            result = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc((OpcUa_UInt32)d->m_size));
            if (result)
            {
                memcpy(result, d->m_data, (size_t)d->m_size);
            }
        }
    }
    UaByteBufferPrivate* empty = UaByteBufferPrivate::sharedEmpty();
    empty->incrementRefCount();
    d->decrementRefCount();
    d = empty;
    return result;
}

void UaByteBuffer::resize(OpcUa_Int32 newSize)
{
    if (newSize < 0)
    {
        newSize = 0;
    }
    const bool shared = d == UaByteBufferPrivate::sharedEmpty() || d->refCount() != 1;
    if (shared)
    {
        // An unchanged size keeps the sharing; resize is no substitute for detach.
        if (newSize == d->m_size)
        {
            return;
        }
        // Growing from 4 to 10 keeps 4 bytes and zeroes 6; shrinking from 10 to 4 copies just 4.
        const OpcUa_Int32 keep = d->m_size < newSize ? d->m_size : newSize;
        UaByteBufferPrivate* p = newPrivate(d->m_data, keep, newSize);
        if (!p)
        {
            return;
        }
        p->incrementRefCount();
        d->decrementRefCount();
        d = p;
        return;
    }
    if (newSize == 0)
    {
        OpcUa_Memory_Free(d->m_data);
        d->m_data = nullptr;
        d->m_size = 0;
        d->m_capacity = 0;
        return;
    }
    if (newSize > d->m_capacity)
    {
        OpcUa_Byte* bigger = static_cast<OpcUa_Byte*>(OpcUa_Memory_ReAlloc(d->m_data, (OpcUa_UInt32)newSize));
        // m_data is replaced only after success, because a failed reallocation leaves the old
        // block valid and the buffer unchanged.
        if (!bigger)
        {
            return;
        }
        memset(bigger + d->m_size, 0, (size_t)(newSize - d->m_size));
        d->m_data = bigger;
        d->m_capacity = newSize;
    }
    else if (newSize > d->m_size)
    {
        // Bytes between the old size and the capacity may hold earlier content: clear them.
        memset(d->m_data + d->m_size, 0, (size_t)(newSize - d->m_size));
    }
    // Shrinking in place only lowers the size: from 10 to 4 the capacity stays 10, and growing
    // back to 8 needs no allocation but clears bytes 4 to 7.
    d->m_size = newSize;
}

void UaByteBuffer::detach()
{
    if (d == UaByteBufferPrivate::sharedEmpty() || d->refCount() == 1)
    {
        return;
    }
    UaByteBufferPrivate* p = d->m_size > 0 ? newPrivate(d->m_data, d->m_size, d->m_size) : new UaByteBufferPrivate();
    if (!p)
    {
        return;
    }
    p->incrementRefCount();
    d->decrementRefCount();
    d = p;
}

bool UaByteBuffer::operator==(const UaByteBuffer& other) const
{
    if (d == other.d)
    {
        return true;
    }
    if (d->m_size != other.d->m_size)
    {
        return false;
    }
    // Two empty buffers are equal without calling memcmp, whose pointers could be null here.
    return d->m_size == 0 || memcmp(d->m_data, other.d->m_data, (size_t)d->m_size) == 0;
}

void UaByteBuffer::copyOut(OpcUa_ByteString* target) const
{
    if (!target)
    {
        return;
    }
    // Initialising does not free what the target held, so the caller must clear it beforehand.
    OpcUa_ByteString_Initialize(target);
    if (d->m_size <= 0)
    {
        // An empty buffer is written as an empty ByteString with length 0, not as a null one.
        target->Length = 0;
        return;
    }
    OpcUa_Byte* bytes = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc((OpcUa_UInt32)d->m_size));
    if (!bytes)
    {
        return;
    }
    memcpy(bytes, d->m_data, (size_t)d->m_size);
    target->Data = bytes;
    target->Length = d->m_size;
}

UaString UaByteBuffer::hexText(bool spaced) const
{
    return uaHexText(d->m_data, d->m_size, spaced);
}

UaByteBuffer UaByteBuffer::fromHexText(const UaString& text)
{
    UaByteBuffer result;
    const OpcUa_Int32 size = text.byteSize();
    if (size <= 0 || (size % 2) != 0)
    {
        return result;
    }
    OpcUa_Byte* bytes = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc((OpcUa_UInt32)(size / 2)));
    if (!bytes)
    {
        return result;
    }
    // Decoding goes into a plain block that is adopted only when every pair was valid, so bad text
    // gives an empty buffer, never a partial one.
    if (!uaHexDecode(text.utf8Text(), size, bytes))
    {
        OpcUa_Memory_Free(bytes);
        return result;
    }
    result.adoptRaw((OpcUa_Int32)(size / 2), bytes);
    return result;
}
