// UaString: shared UTF-8 text over the stack's OpcUa_String; UaUtf8Char: one UTF-8 character.
#ifndef UABASE_UASTRING_H
#define UABASE_UASTRING_H

#include <atomic>
#include <cstddef>

#include <opcua_builtintypes.h>
#include <opcua_platformdefs.h>
#include <opcua_string.h>

class UaByteBuffer;
class UaByteString;

// One UTF-8 character: its bytes padded with zeros and the number of bytes used (1 to 4; 0 for an
// invalid character, whose bytes are then all zero).
class UaUtf8Char
{
public:
    // The zero character.
    UaUtf8Char() : m_count(1) { m_bytes[0] = m_bytes[1] = m_bytes[2] = m_bytes[3] = 0; }
    // One single-byte character.
    UaUtf8Char(char c) : m_count(1) { m_bytes[0] = c; m_bytes[1] = m_bytes[2] = m_bytes[3] = 0; }
    // The character that starts at p in zero-terminated UTF-8 text. A following byte is read only
    // while the bytes before it form a valid prefix, so the terminator is never passed.
    explicit UaUtf8Char(const char* p);
    // The same over at most 'available' bytes.
    UaUtf8Char(const char* p, OpcUa_Int32 available);

    OpcUa_UInt32 codePoint() const;
    OpcUa_Int32 byteCount() const { return m_count; }
    const char* bytes() const { return m_bytes; }
    bool isValid() const { return m_count > 0; }

    // Compares as many bytes as this character announces; false for an invalid character.
    bool operator==(const UaUtf8Char& other) const;
    bool operator!=(const UaUtf8Char& other) const;

private:
    char m_bytes[4];
    OpcUa_Int32 m_count;
};

// Private of UaString: one OpcUa_String and the reference count.
class UaStringPrivate
{
public:
    OpcUa_String m_string;

    UaStringPrivate() : m_refCount(0) { OpcUa_String_Initialize(&m_string); }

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

    // The one shared empty (null) string. Constant-initialised: made once, before any thread runs,
    // and never destroyed; its own reference keeps the count above 0.
    static UaStringPrivate* sharedEmpty();

private:
    struct SharedTag {};
    constexpr explicit UaStringPrivate(SharedTag) : m_string{0, 0, 0, nullptr}, m_refCount(1) {}
    UaStringPrivate(const UaStringPrivate&) = delete;
    UaStringPrivate& operator=(const UaStringPrivate&) = delete;
    void destroy();

    std::atomic<OpcUa_Int32> m_refCount;
};

// Defined after the class so that the record is constant-initialised (no guard on each use).
inline UaStringPrivate* UaStringPrivate::sharedEmpty()
{
    static UaStringPrivate s_empty(SharedTag{});
    return &s_empty;
}

struct UaLikeToken;

class UaString
{
public:
    // The null string (shared, allocation-free).
    UaString() : d(UaStringPrivate::sharedEmpty()) { d->incrementRefCount(); }
    // A copy of zero-terminated UTF-8 text; a null pointer gives the null string, "" an empty one.
    UaString(const char* utf8);
    // A copy of 'byteCount' bytes of UTF-8 text (zero bytes included).
    UaString(const char* utf8, OpcUa_Int32 byteCount);
    UaString(const OpcUa_String* other);
    UaString(const OpcUa_String& other);
    // Bytes up to the first zero byte or the length; a null byte string gives the null string.
    explicit UaString(const OpcUa_ByteString& byteString);
    explicit UaString(const UaByteString& byteString);
    // Zero-terminated UTF-16; a null pointer gives the null string.
    explicit UaString(const OpcUa_UInt16* utf16);
    UaString(const UaString& other) noexcept : d(other.d) { d->incrementRefCount(); }
    UaString(UaString&& other) noexcept : d(other.d)
    {
        other.d = UaStringPrivate::sharedEmpty();
        other.d->incrementRefCount();
    }
    ~UaString() { d->decrementRefCount(); }

    UaString& operator=(const UaString& other) noexcept
    {
        if (this != &other)
        {
            other.d->incrementRefCount();
            d->decrementRefCount();
            d = other.d;
        }
        return *this;
    }
    UaString& operator=(UaString&& other) noexcept
    {
        UaStringPrivate* p = d;
        d = other.d;
        other.d = p;
        return *this;
    }

    // UTF-16 units (count given, no terminator needed); a null pointer gives the null string.
    static UaString fromUtf16(const OpcUa_UInt16* utf16, OpcUa_Int32 unitCount);
    // As the const char* constructor, except that "" gives the null string.
    static UaString fromUtf8(const char* utf8);

    // Ownership at the stack boundary.
    // Takes over the caller's string: an owned buffer without copying, a string that only
    // references its bytes by copying them. The caller's structure is left null.
    void adoptRaw(OpcUa_String& raw);
    // Takes over a zero-terminated buffer from OpcUa_Memory_Alloc of 'byteCount' text bytes.
    void adoptBuffer(char* buffer, OpcUa_UInt32 byteCount);
    // Moves the text into 'target' (overwritten, not cleared) when this handle is its only owner
    // and returns target; this string becomes null. Returns null and changes nothing when shared.
    OpcUa_String* releaseRaw(OpcUa_String* target);
    // Deep copy into an initialised target (its old content is cleared).
    void copyOut(OpcUa_String* target) const;
    static void copyRawString(const OpcUa_String& source, OpcUa_String& target);
    // Clears the variant and makes it a String scalar holding the text; with 'detach' the text is
    // moved when unshared and this string becomes null in every case.
    void copyToVariant(OpcUa_Variant* variant, bool detach = false);

    operator const OpcUa_String*() const { return &d->m_string; }
    operator const OpcUa_String*() { return &d->m_string; }

    // Zero-terminated UTF-8; "" for the null string.
    const char* utf8Text() const { return d->m_string.strContent ? d->m_string.strContent : ""; }
    // Size in bytes without the terminator.
    OpcUa_Int32 byteSize() const { return (OpcUa_Int32)d->m_string.uLength; }
    // The length used for character indexes (the stack's StrLen: bytes).
    OpcUa_Int32 textLength() const { return (OpcUa_Int32)d->m_string.uLength; }
    bool isZeroLength() const { return d->m_string.uLength == 0; }
    bool isNull() const { return d->m_string.strContent == nullptr; }

    // The character at a character index; the zero character outside the text. An invalid
    // character ends the walk: it is returned for its own and every later index.
    UaUtf8Char charAt(OpcUa_Int32 index) const;
    // Character index of the first occurrence, or -1.
    OpcUa_Int32 find(const UaUtf8Char& c) const;

    // The UTF-8 bytes and their terminating zero; empty for the null string.
    UaByteBuffer utf8Buffer() const;
    // The text as zero-terminated UTF-16 (invalid input becomes U+FFFD).
    UaByteBuffer utf16Buffer() const;

    bool operator==(const UaString& other) const
    {
        if (d == other.d)
        {
            return true;
        }
        return equalBytes(other);
    }
    bool operator!=(const UaString& other) const { return !(*this == other); }
    // Shorter first, then by bytes.
    bool operator<(const UaString& other) const;
    UaString& operator+=(const UaString& other);

    // Text tools.
    // Replaces every occurrence of the lowest-numbered placeholder (%0 to %99) by the argument,
    // widened to |fieldWidth| with the fill character (positive: right-aligned).
    UaString replacePlaceholder(const UaString& argument, OpcUa_Int32 fieldWidth = 0,
                                const UaUtf8Char& fill = UaUtf8Char(' ')) const;
    UaString replacePlaceholder(OpcUa_Int32 value, OpcUa_Int32 fieldWidth = 0, OpcUa_Int32 base = 10,
                                const UaUtf8Char& fill = UaUtf8Char(' ')) const;
    UaString replacePlaceholder(OpcUa_UInt32 value, OpcUa_Int32 fieldWidth = 0, OpcUa_Int32 base = 10,
                                const UaUtf8Char& fill = UaUtf8Char(' ')) const;
    static UaString number(OpcUa_Int32 value, OpcUa_Int32 base = 10);
    static UaString number(OpcUa_UInt32 value, OpcUa_Int32 base = 10);
    // Parses decimal or 0x-hexadecimal text. hexDigits is the width of the target type in
    // hexadecimal digits (2, 4, 8, 16); an n-digit hexadecimal text whose first digit is above 7
    // is negative. Good, BadInvalidArgument or BadOutOfRange; 'value' is written only on Good.
    OpcUa_StatusCode toSignedInteger(OpcUa_Int64& value, OpcUa_Int32 hexDigits) const;
    OpcUa_StatusCode toUnsignedInteger(OpcUa_UInt64& value) const;
    // The OPC UA Like match: % any sequence, _ any character, [set], [^set], \ escape.
    bool like(const UaString& pattern) const;
    // Whether the pattern is well formed; with 'tokens' the caller receives the token list
    // (delete the first element), or null for an empty or invalid pattern.
    static bool parseLikePattern(const UaString& pattern, UaLikeToken** tokens = nullptr);

private:
    explicit UaString(UaStringPrivate* p) : d(p) {}
    bool equalBytes(const UaString& other) const;
    void setPrivate(UaStringPrivate* p);
    UaString substitute(const char* argument, OpcUa_Int32 argumentSize, OpcUa_Int32 fieldWidth,
                        const UaUtf8Char& fill, bool limitOccurrences) const;

    UaStringPrivate* d;
};

// One element of a parsed Like pattern; the list is owned by its first element.
struct UaLikeToken
{
    enum Kind
    {
        Literal = 0,
        AnySequence = 1,
        AnyCharacter = 2,
        CharacterSet = 3,
        NegatedCharacterSet = 4
    };
    UaLikeToken() : kind(Literal), next(nullptr) {}
    // Deletes the rest of the list (iteratively).
    ~UaLikeToken();

    OpcUa_Int32 kind;
    UaString text; // the literal, or the characters of the set
    UaLikeToken* next;

private:
    UaLikeToken(const UaLikeToken&) = delete;
    UaLikeToken& operator=(const UaLikeToken&) = delete;
};

UaString operator+(const UaString& a, const UaString& b);

// Copy (or append after the target's text) at most size - 1 bytes in all, always terminating.
void boundedStrCopy(char* target, const char* source, size_t size);
void boundedStrAppend(char* target, const char* source, size_t size);

#endif
