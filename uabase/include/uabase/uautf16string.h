// UaUtf16String: shared UTF-16 text (paths, wide text); UaUtf16StringList; local byte helpers.
#ifndef UABASE_UAUTF16STRING_H
#define UABASE_UAUTF16STRING_H

#include <atomic>

#include <opcua_platformdefs.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uastring.h>

class UaUtf16StringList;

// Private of UaUtf16String: count, units (stack allocator, zero-terminated), length in units.
class UaUtf16StringPrivate
{
public:
    OpcUa_UInt16* m_data;
    OpcUa_Int32 m_length;

    UaUtf16StringPrivate() : m_data(nullptr), m_length(0), m_refCount(0) {}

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

    // The one shared null string (constant-initialised, never destroyed).
    static UaUtf16StringPrivate* sharedNull();

private:
    struct SharedTag {};
    constexpr explicit UaUtf16StringPrivate(SharedTag) : m_data(nullptr), m_length(0), m_refCount(1) {}
    UaUtf16StringPrivate(const UaUtf16StringPrivate&) = delete;
    UaUtf16StringPrivate& operator=(const UaUtf16StringPrivate&) = delete;
    void destroy();

    std::atomic<OpcUa_Int32> m_refCount;
};

// Defined after the class so that the record is constant-initialised (no guard on each use).
inline UaUtf16StringPrivate* UaUtf16StringPrivate::sharedNull()
{
    static UaUtf16StringPrivate s_null(SharedTag{});
    return &s_null;
}

class UaUtf16String
{
public:
    UaUtf16String() : d(UaUtf16StringPrivate::sharedNull()) { d->incrementRefCount(); }
    UaUtf16String(const UaUtf16String& other) noexcept : d(other.d) { d->incrementRefCount(); }
    // Zero-terminated UTF-16 data, copied up to the first zero unit (or the end of the buffer).
    explicit UaUtf16String(const UaByteBuffer& buffer);
    // Zero-terminated UTF-8; characters above U+FFFF become surrogate pairs, malformed bytes U+FFFD.
    UaUtf16String(const char* utf8);
    explicit UaUtf16String(const UaString& text);
    ~UaUtf16String() { d->decrementRefCount(); }
    UaUtf16String& operator=(const UaUtf16String& other) noexcept
    {
        if (this != &other)
        {
            other.d->incrementRefCount();
            d->decrementRefCount();
            d = other.d;
        }
        return *this;
    }

    // 'length' units (no terminator needed); a null pointer gives the null string.
    static UaUtf16String fromUtf16(const OpcUa_UInt16* units, OpcUa_Int32 length);

    const OpcUa_UInt16* utf16Data() const { return d->m_data; }
    OpcUa_Int32 length() const { return d->m_length; }
    OpcUa_Int32 byteSize() const { return d->m_length * 2; }
    bool isEmpty() const { return d->m_length == 0; }
    bool isNull() const { return d->m_data == nullptr; }
    // No bounds check.
    OpcUa_UInt16 at(OpcUa_Int32 index) const { return d->m_data[index]; }

    bool operator==(const UaUtf16String& other) const;
    bool operator!=(const UaUtf16String& other) const { return !(*this == other); }
    // Unit by unit; without case sensitivity 'A'-'Z' compare as 'a'-'z'. A longer string with an
    // equal start is the greater.
    bool greaterThan(const UaUtf16String& other, bool caseSensitive = true) const;
    bool lessThan(const UaUtf16String& other, bool caseSensitive = true) const;

    UaUtf16String toLower() const;
    // A negative 'from' counts from the end. -1 when not found.
    OpcUa_Int32 indexOf(const UaUtf16String& text, OpcUa_Int32 from = 0) const;
    OpcUa_Int32 indexOf(OpcUa_UInt16 unit, OpcUa_Int32 from = 0) const;
    // The last match that ends at or before 'from' (-1: the end).
    OpcUa_Int32 lastIndexOf(const UaUtf16String& text, OpcUa_Int32 from = -1) const;
    // The last match at or before 'from' (negative: counted from the end).
    OpcUa_Int32 lastIndexOf(OpcUa_UInt16 unit, OpcUa_Int32 from = -1) const;
    bool startsWith(const UaUtf16String& other) const;
    bool endsWith(const UaUtf16String& other) const;
    UaUtf16String left(OpcUa_Int32 n) const;
    UaUtf16String right(OpcUa_Int32 n) const;
    // A negative start counts as 0; n negative or beyond the end: up to the end.
    UaUtf16String mid(OpcUa_Int32 start, OpcUa_Int32 n = -1) const;
    // Without leading and trailing units 9-13 and 32.
    UaUtf16String trimmed() const;
    // Replaces every occurrence, left to right; other handles keep the old text.
    void replace(const UaUtf16String& before, const UaUtf16String& after);
    // Pieces between separators, empty pieces dropped.
    UaUtf16StringList split(OpcUa_UInt16 separator) const;
    UaUtf16StringList split(const UaUtf16String& separator) const;

    UaUtf16String& operator+=(const UaUtf16String& other);

    // UTF-8 bytes with their terminating zero; empty for the null string.
    UaByteBuffer toUtf8() const;
    UaString toUaString() const;

private:
    explicit UaUtf16String(UaUtf16StringPrivate* p) : d(p) { d->incrementRefCount(); }
    UaUtf16String piece(OpcUa_Int32 start, OpcUa_Int32 n) const;
    bool matchesAt(OpcUa_Int32 position, const UaUtf16String& text) const;

    UaUtf16StringPrivate* d;
};

UaUtf16String operator+(const UaUtf16String& a, const UaUtf16String& b);

// Growable list of UaUtf16String with a comb sort.
class UaUtf16StringList
{
public:
    explicit UaUtf16StringList(OpcUa_Int32 initialCapacity = 0);
    UaUtf16StringList(const UaUtf16StringList& other);
    ~UaUtf16StringList();
    UaUtf16StringList& operator=(const UaUtf16StringList& other);

    void clear();
    OpcUa_Int32 count() const { return m_count; }
    OpcUa_Int32 capacity() const { return m_capacity; }
    // No bounds check.
    const UaUtf16String& at(OpcUa_Int32 index) const { return *m_items[index]; }
    UaUtf16String& at(OpcUa_Int32 index) { return *m_items[index]; }

    void append(const UaUtf16String& text);
    void prepend(const UaUtf16String& text);
    // An index outside 0..count() is clamped.
    void insert(OpcUa_Int32 index, const UaUtf16String& text);
    // Grows the array to n entries; false (and the list unchanged) when the stack cannot allocate.
    bool reserve(OpcUa_Int32 n);
    // Shrinking frees the surplus elements, growing appends null strings.
    void resize(OpcUa_Int32 n);
    void squeeze();
    void sort(bool ascending = true, bool caseSensitive = true);

private:
    bool grow();

    UaUtf16String** m_items;
    OpcUa_Int32 m_count;
    OpcUa_Int32 m_capacity;
    OpcUa_Int32 m_step;
};

// The platform's local byte encoding is UTF-8: the bytes are copied unchanged.
bool stringToLocalBytes(const UaString* text, UaByteBuffer& bytes);
bool utf16ToLocalBytes(const UaUtf16String* text, UaByteBuffer& bytes);
bool localBytesToString(const UaByteBuffer* bytes, UaString& text);

#endif
