// UaByteBuffer: shared, copy-on-write byte array.
#ifndef UABASE_UABYTEBUFFER_H
#define UABASE_UABYTEBUFFER_H

#include <atomic>

#include <opcua_builtintypes.h>
#include <opcua_platformdefs.h>

class UaString;
class UaByteString;
class UaByteBuffer;

// Private of UaByteBuffer: size, capacity, bytes (stack allocator), reference count.
class UaByteBufferPrivate
{
public:
    OpcUa_Int32 m_size;
    OpcUa_Int32 m_capacity;
    OpcUa_Byte* m_data;

    UaByteBufferPrivate() : m_size(0), m_capacity(0), m_data(nullptr), m_refCount(0) {}

    OpcUa_Int32 incrementRefCount() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    OpcUa_Int32 decrementRefCount()
    {
        OpcUa_Int32 before = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 1)
        {
            destroy();
            return 0;
        }
        return before - 1;
    }
    OpcUa_Int32 refCount() const { return m_refCount.load(std::memory_order_acquire); }

    // The one shared empty buffer (constant-initialised, never destroyed).
    static UaByteBufferPrivate* sharedEmpty();

private:
    struct SharedTag {};
    constexpr explicit UaByteBufferPrivate(SharedTag) : m_size(0), m_capacity(0), m_data(nullptr), m_refCount(1) {}
    UaByteBufferPrivate(const UaByteBufferPrivate&) = delete;
    UaByteBufferPrivate& operator=(const UaByteBufferPrivate&) = delete;
    void destroy();

    std::atomic<OpcUa_Int32> m_refCount;
};

// Defined after the class so that the record is constant-initialised (no guard on each use).
inline UaByteBufferPrivate* UaByteBufferPrivate::sharedEmpty()
{
    static UaByteBufferPrivate s_empty(SharedTag{});
    return &s_empty;
}

// A writable reference to one byte of a buffer. Writing detaches the buffer from other handles
// first and grows it when the index lies at or beyond its size.
class UaByteBufferRef
{
public:
    UaByteBufferRef(UaByteBuffer* buffer, OpcUa_Int32 index) : m_buffer(buffer), m_index(index) {}
    // The byte, or 0 outside the buffer.
    operator OpcUa_Byte() const;
    UaByteBufferRef& operator=(OpcUa_Byte value);
    UaByteBufferRef& operator=(const UaByteBufferRef& other) { return *this = (OpcUa_Byte)other; }

private:
    UaByteBuffer* m_buffer;
    OpcUa_Int32 m_index;
};

class UaByteBuffer
{
public:
    UaByteBuffer() : d(UaByteBufferPrivate::sharedEmpty()) { d->incrementRefCount(); }
    // A copy of 'length' bytes; a length of 0 or below gives an empty buffer.
    UaByteBuffer(const OpcUa_Byte* data, OpcUa_Int32 length);
    explicit UaByteBuffer(const UaByteString& byteString);
    explicit UaByteBuffer(const OpcUa_ByteString& byteString);
    UaByteBuffer(const UaByteBuffer& other) noexcept : d(other.d) { d->incrementRefCount(); }
    UaByteBuffer(UaByteBuffer&& other) noexcept : d(other.d)
    {
        other.d = UaByteBufferPrivate::sharedEmpty();
        other.d->incrementRefCount();
    }
    ~UaByteBuffer() { d->decrementRefCount(); }
    UaByteBuffer& operator=(const UaByteBuffer& other) noexcept
    {
        if (this != &other)
        {
            other.d->incrementRefCount();
            d->decrementRefCount();
            d = other.d;
        }
        return *this;
    }
    UaByteBuffer& operator=(UaByteBuffer&& other) noexcept
    {
        UaByteBufferPrivate* p = d;
        d = other.d;
        other.d = p;
        return *this;
    }

    // Takes over 'length' bytes from OpcUa_Memory_Alloc without copying.
    void adoptRaw(OpcUa_UInt32 length, OpcUa_Byte* data);
    void adoptRaw(OpcUa_Int32 length, OpcUa_Byte* data);
    // Bytes that the caller owns afterwards (OpcUa_Memory_Free): the own bytes when unshared,
    // else a copy of size() bytes (null when empty). The buffer becomes empty. Read size() first.
    OpcUa_Byte* releaseRaw();
    // Copy on write: a shared buffer gets its own copy first. New bytes are zero.
    void resize(OpcUa_Int32 newSize);
    // Gives this handle its own copy of the bytes when they are shared.
    void detach();

    OpcUa_Int32 size() const { return d->m_size; }
    const OpcUa_Byte* data() const { return d->m_data; }
    // Writable bytes: detaches first, so other handles keep their content.
    OpcUa_Byte* data()
    {
        detach();
        return d->m_data;
    }
    const OpcUa_UInt16* utf16Data() const { return reinterpret_cast<const OpcUa_UInt16*>(d->m_data); }
    bool isShared() const { return d != UaByteBufferPrivate::sharedEmpty() && d->refCount() != 1; }

    // The caller keeps the index below size().
    OpcUa_Byte operator[](OpcUa_Int32 index) const { return d->m_data[index]; }
    UaByteBufferRef operator[](OpcUa_Int32 index) { return UaByteBufferRef(this, index); }

    bool operator==(const UaByteBuffer& other) const;
    bool operator!=(const UaByteBuffer& other) const { return !(*this == other); }

    // Allocates size() bytes into the target (overwritten, not cleared); an empty buffer gives an
    // empty byte string. The length is set only when the allocation succeeds.
    void copyOut(OpcUa_ByteString* target) const;

    // Two upper-case hex digits per byte, separated by blanks when 'spaced'.
    UaString hexText(bool spaced = false) const;
    // Hex digits in pairs (either case); empty when malformed.
    static UaByteBuffer fromHexText(const UaString& text);

private:
    friend class UaByteBufferRef;
    UaByteBufferPrivate* d;
};

#endif
