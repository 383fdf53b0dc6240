/*
 * Implements a string of UTF-8 bytes whose copies share a reference-counted private, together with
 * a class for single UTF-8 characters and two bounded C-string helpers. Texts enter through the
 * newPrivate functions, which return null on failure; orEmpty then substitutes the shared empty
 * private, so d is never null. A new private starts without a reference, and the constructor or
 * setPrivate that stores it adds the first. Bytes may be moved out to stack structures only while
 * the count is 1, since other strings would lose their text otherwise.
 */
#include <uabase/uastring.h>

#include <cstring>

#include <opcua_memory.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uabytestring.h>
#include <uabase/uatextcodec.h>

namespace
{

// A new private that owns a copy of 'length' bytes (zero-terminated), or null when the stack
// cannot allocate.
UaStringPrivate* newPrivateFromBytes(const char* bytes, size_t length)
{
    // The longest accepted text is 0x7FFFFFFE bytes, so that the length plus its terminator still
    // fits a signed 32-bit size.
    if (length >= 0x7FFFFFFFu)
    {
        return nullptr;
    }
    char* buffer = static_cast<char*>(OpcUa_Memory_Alloc((OpcUa_UInt32)length + 1));
    if (!buffer)
    {
        return nullptr;
    }
    // An empty byte string may arrive here with a null pointer, which must not reach memcpy.
    if (length > 0)
    {
        memcpy(buffer, bytes, length);
    }
    buffer[length] = 0;
    UaStringPrivate* p = new UaStringPrivate();
    // The two flags tell the stack not to copy the buffer but to free it when the string is
    // cleared. If attaching fails, the buffer is still owned here and has to be freed by hand.
    if (OpcUa_IsBad(OpcUa_String_AttachToString(buffer, (OpcUa_UInt32)length, (OpcUa_UInt32)length + 1,
                                                OpcUa_False, OpcUa_True, &p->m_string)))
    {
        OpcUa_Memory_Free(buffer);
        delete p;
        return nullptr;
    }
    return p;
}

// A new private that takes over an allocated, zero-terminated buffer.
UaStringPrivate* newPrivateOwning(char* buffer, OpcUa_UInt32 length)
{
    // The buffer is consumed in either case: it is freed when attaching fails, so callers must not
    // touch it after a null result.
    UaStringPrivate* p = new UaStringPrivate();
    if (OpcUa_IsBad(OpcUa_String_AttachToString(buffer, length, length + 1, OpcUa_False, OpcUa_True, &p->m_string)))
    {
        OpcUa_Memory_Free(buffer);
        delete p;
        return nullptr;
    }
    return p;
}

UaStringPrivate* orEmpty(UaStringPrivate* p)
{
    return p ? p : UaStringPrivate::sharedEmpty();
}

// UTF-16 units to a new private; null when the stack cannot allocate.
UaStringPrivate* newPrivateFromUtf16(const OpcUa_UInt16* units, size_t count)
{
    // One UTF-16 unit needs at most 3 bytes of UTF-8, and a surrogate pair needs 4 for its two
    // units. The limit keeps count * 3 + 1 within 0x7FFFFFFE.
    if (count > (0x7FFFFFFEu - 1) / 3)
    {
        return nullptr;
    }
    char* buffer = static_cast<char*>(OpcUa_Memory_Alloc((OpcUa_UInt32)(count * 3 + 1)));
    if (!buffer)
    {
        return nullptr;
    }
    const size_t used = UaTextCodec::utf16ToUtf8(units, count, buffer);
    buffer[used] = 0;
    if (used < count * 3)
    {
        // Shrinking is optional. If it fails, the larger buffer remains valid and is used as it
        // is.
        char* smaller = static_cast<char*>(OpcUa_Memory_ReAlloc(buffer, (OpcUa_UInt32)used + 1));
        if (smaller)
        {
            buffer = smaller;
        }
    }
    return newPrivateOwning(buffer, (OpcUa_UInt32)used);
}

} // namespace

// ------------------------------------------------------------------ UaUtf8Char

UaUtf8Char::UaUtf8Char(const char* p) : UaUtf8Char(p, 4)
{
}

// The lead byte gives the length of the character, which must fit into the available bytes. Each
// failure leaves m_count at 0 and all four bytes zero, which marks the character as invalid.
UaUtf8Char::UaUtf8Char(const char* p, OpcUa_Int32 available) : m_count(0)
{
    m_bytes[0] = m_bytes[1] = m_bytes[2] = m_bytes[3] = 0;
    if (!p || available < 1)
    {
        return;
    }
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    const unsigned b0 = u[0];
    OpcUa_Int32 count;
    if (b0 < 0x80)
    {
        count = 1;
    }
    else if (b0 >= 0xC0 && b0 <= 0xDF)
    {
        count = 2;
    }
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
        count = 3;
    }
    else if (b0 >= 0xF0 && b0 <= 0xF7)
    {
        count = 4;
    }
    else
    {
        return;
    }
    if (count > available)
    {
        return;
    }
    // Each following byte is read only after the previous one proved to be part of the character.
    for (OpcUa_Int32 i = 1; i < count; ++i)
    {
        if ((u[i] & 0xC0) != 0x80)
        {
            return;
        }
    }
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        m_bytes[i] = p[i];
    }
    m_count = count;
}

// Joins the payload bits of the lead byte with 6 bits from each following byte. E2 82 AC gives
// 0x2000 | 0x80 | 0x2C = 0x20AC. An invalid character yields 0, the same as a real zero byte.
OpcUa_UInt32 UaUtf8Char::codePoint() const
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(m_bytes);
    switch (m_count)
    {
    case 1:
        return b[0];
    case 2:
        return ((b[0] & 0x1Fu) << 6) | (b[1] & 0x3Fu);
    case 3:
        return ((b[0] & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
    case 4:
        return ((b[0] & 0x07u) << 18) | ((b[1] & 0x3Fu) << 12) | ((b[2] & 0x3Fu) << 6) | (b[3] & 0x3Fu);
    default:
        return 0;
    }
}

bool UaUtf8Char::operator==(const UaUtf8Char& other) const
{
    return m_count > 0 && m_count == other.m_count && memcmp(m_bytes, other.m_bytes, (size_t)m_count) == 0;
}

// An invalid left side is neither equal nor unequal to anything, so != is not simply the negation
// of ==.
bool UaUtf8Char::operator!=(const UaUtf8Char& other) const
{
    return m_count > 0 && !(*this == other);
}

// ------------------------------------------------------------------ UaStringPrivate

void UaStringPrivate::destroy()
{
    OpcUa_String_Clear(&m_string);
    delete this;
}

// ------------------------------------------------------------------ UaString

UaString::UaString(const char* utf8)
    : d(utf8 ? orEmpty(newPrivateFromBytes(utf8, strlen(utf8))) : UaStringPrivate::sharedEmpty())
{
    d->incrementRefCount();
}

UaString::UaString(const char* utf8, OpcUa_Int32 byteCount)
    : d(utf8 && byteCount >= 0 ? orEmpty(newPrivateFromBytes(utf8, (size_t)byteCount))
                               : UaStringPrivate::sharedEmpty())
{
    d->incrementRefCount();
}

UaString::UaString(const OpcUa_String* other)
    : d(other && other->strContent ? orEmpty(newPrivateFromBytes(other->strContent, other->uLength))
                                   : UaStringPrivate::sharedEmpty())
{
    d->incrementRefCount();
}

UaString::UaString(const OpcUa_String& other) : UaString(&other)
{
}

UaString::UaString(const OpcUa_ByteString& byteString) : d(UaStringPrivate::sharedEmpty())
{
    if (byteString.Length >= 0 && (byteString.Data || byteString.Length == 0))
    {
        size_t length = 0;
        if (byteString.Length > 0)
        {
            // The text ends at the first zero byte, if there is one: 41 42 00 43 becomes "AB".
            const void* zero = memchr(byteString.Data, 0, (size_t)byteString.Length);
            length = zero ? (size_t)(static_cast<const OpcUa_Byte*>(zero) - byteString.Data) : (size_t)byteString.Length;
        }
        d = orEmpty(newPrivateFromBytes(reinterpret_cast<const char*>(byteString.Data), length));
    }
    d->incrementRefCount();
}

UaString::UaString(const UaByteString& byteString) : UaString(*static_cast<const OpcUa_ByteString*>(byteString))
{
}

UaString::UaString(const OpcUa_UInt16* utf16) : d(UaStringPrivate::sharedEmpty())
{
    if (utf16)
    {
        d = orEmpty(newPrivateFromUtf16(utf16, UaTextCodec::utf16Length(utf16)));
    }
    d->incrementRefCount();
}

UaString UaString::fromUtf16(const OpcUa_UInt16* utf16, OpcUa_Int32 unitCount)
{
    if (!utf16)
    {
        return UaString();
    }
    const size_t count = unitCount < 0 ? UaTextCodec::utf16Length(utf16) : (size_t)unitCount;
    UaStringPrivate* p = orEmpty(newPrivateFromUtf16(utf16, count));
    // The reference is counted here on behalf of the returned string, which receives the bare
    // private.
    p->incrementRefCount();
    return UaString(p);
}

UaString UaString::fromUtf8(const char* utf8)
{
    if (!utf8 || !*utf8)
    {
        return UaString();
    }
    return UaString(utf8);
}

void UaString::setPrivate(UaStringPrivate* p)
{
    // Incrementing first matters when p is the private already held: with a count of 1, the
    // decrement would otherwise destroy it.
    p->incrementRefCount();
    d->decrementRefCount();
    d = p;
}

void UaString::adoptRaw(OpcUa_String& raw)
{
    UaStringPrivate* p = UaStringPrivate::sharedEmpty();
    if (raw.strContent)
    {
        if (raw.flags & OPCUA_STRING_FLAG_OWNS_BYTES)
        {
            p = new UaStringPrivate();
            p->m_string = raw;
            // The structure now lives inside the private, so the flag for a separately allocated
            // structure must not come along with the copied ones.
            p->m_string.flags = (OpcUa_UInt16)(p->m_string.flags & ~OPCUA_STRING_FLAG_HEAP_STRUCT);
        }
        else
        {
            // Only a reference to someone else's bytes: keep a copy instead.
            p = orEmpty(newPrivateFromBytes(raw.strContent, raw.uLength));
        }
    }
    // The caller's structure no longer refers to the text (a heap structure stays deletable).
    const OpcUa_UInt16 heap = (OpcUa_UInt16)(raw.flags & OPCUA_STRING_FLAG_HEAP_STRUCT);
    raw.strContent = nullptr;
    raw.uLength = 0;
    raw.flags = heap;
    setPrivate(p);
}

// Takes ownership of buffer, which must come from the stack's allocator and hold a terminating
// zero at byteCount. A null buffer makes the string empty.
void UaString::adoptBuffer(char* buffer, OpcUa_UInt32 byteCount)
{
    UaStringPrivate* p = UaStringPrivate::sharedEmpty();
    if (buffer)
    {
        p = orEmpty(newPrivateOwning(buffer, byteCount));
    }
    setPrivate(p);
}

// Moves the text into target without copying. Null is returned for a null target or when other
// strings share the text; target is then left untouched and this string keeps its text.
OpcUa_String* UaString::releaseRaw(OpcUa_String* target)
{
    if (!target)
    {
        return nullptr;
    }
    // The shared empty private serves many strings, so its structure is never handed out; target
    // just becomes an empty string.
    if (d == UaStringPrivate::sharedEmpty())
    {
        OpcUa_String_Initialize(target);
        return target;
    }
    if (d->refCount() != 1)
    {
        return nullptr;
    }
    *target = d->m_string;
    // The bytes now belong to target. Without this reset, setPrivate would drop the last reference
    // and destroy() would free them.
    OpcUa_String_Initialize(&d->m_string);
    setPrivate(UaStringPrivate::sharedEmpty());
    return target;
}

void UaString::copyOut(OpcUa_String* target) const
{
    if (target)
    {
        OpcUa_String_StrnCpy(target, &d->m_string, OPCUA_STRING_LENDONTCARE);
    }
}

void UaString::copyRawString(const OpcUa_String& source, OpcUa_String& target)
{
    if (&source != &target)
    {
        OpcUa_String_StrnCpy(&target, &source, OPCUA_STRING_LENDONTCARE);
    }
}

void UaString::copyToVariant(OpcUa_Variant* variant, bool detach)
{
    if (!variant)
    {
        return;
    }
    OpcUa_Variant_Clear(variant);
    variant->Datatype = OpcUaType_String;
    variant->ArrayType = OpcUa_VariantArrayType_Scalar;
    OpcUa_String_Initialize(&variant->Value.String);
    if (!detach)
    {
        copyOut(&variant->Value.String);
        return;
    }
    // With detach, a sole owner moves its bytes and a shared text is copied. This string ends up
    // empty either way.
    if (d != UaStringPrivate::sharedEmpty() && d->refCount() == 1)
    {
        variant->Value.String = d->m_string;
        OpcUa_String_Initialize(&d->m_string);
    }
    else
    {
        copyOut(&variant->Value.String);
    }
    setPrivate(UaStringPrivate::sharedEmpty());
}

// The index counts characters, not bytes, so each call walks from the start. In 61 C3 A9, index 1
// gives the two-byte character; index 2 is below the byte size of 3 but runs out of text and gives
// an invalid character.
UaUtf8Char UaString::charAt(OpcUa_Int32 index) const
{
    const OpcUa_Int32 size = byteSize();
    if (index < 0 || index >= size)
    {
        return UaUtf8Char();
    }
    const char* p = d->m_string.strContent;
    OpcUa_Int32 remaining = size;
    for (OpcUa_Int32 i = 0;; ++i)
    {
        UaUtf8Char c(p, remaining);
        if (!c.isValid() || i == index)
        {
            return c;
        }
        p += c.byteCount();
        remaining -= c.byteCount();
        if (remaining <= 0)
        {
            return UaUtf8Char();
        }
    }
}

// Returns a character index that suits charAt, not a byte offset. The search ends with -1 at the
// first malformed byte, even if c occurs after it.
OpcUa_Int32 UaString::find(const UaUtf8Char& c) const
{
    OpcUa_Int32 remaining = byteSize();
    const char* p = d->m_string.strContent;
    for (OpcUa_Int32 i = 0; remaining > 0; ++i)
    {
        UaUtf8Char here(p, remaining);
        if (!here.isValid())
        {
            return -1;
        }
        if (here == c)
        {
            return i;
        }
        p += here.byteCount();
        remaining -= here.byteCount();
    }
    return -1;
}

UaByteBuffer UaString::utf8Buffer() const
{
    if (isNull())
    {
        return UaByteBuffer();
    }
    // The size includes the terminating zero, so "abc" gives a buffer of 4 bytes.
    return UaByteBuffer(reinterpret_cast<const OpcUa_Byte*>(d->m_string.strContent), byteSize() + 1);
}

UaByteBuffer UaString::utf16Buffer() const
{
    UaByteBuffer result;
    if (isNull())
    {
        return result;
    }
    const size_t length = d->m_string.uLength;
    // UTF-8 text never decodes to more UTF-16 units than it has bytes, so length + 1 units suffice
    // with the terminator. The product is formed in 64 bits to keep it from wrapping before the
    // limit test.
    const unsigned long long bytes = ((unsigned long long)length + 1) * 2;
    if (bytes > 0x7FFFFFFFull)
    {
        return result;
    }
    OpcUa_UInt16* units = static_cast<OpcUa_UInt16*>(OpcUa_Memory_Alloc((OpcUa_UInt32)bytes));
    if (!units)
    {
        return result;
    }
    const size_t n = UaTextCodec::utf8ToUtf16(reinterpret_cast<const unsigned char*>(d->m_string.strContent), length, units);
    units[n] = 0;
    // Only the used part is reported: C3 A9 reserves 6 bytes but yields one unit and a zero, so 4.
    // The result takes over the allocation.
    result.adoptRaw((OpcUa_Int32)((n + 1) * 2), reinterpret_cast<OpcUa_Byte*>(units));
    return result;
}

bool UaString::equalBytes(const UaString& other) const
{
    const OpcUa_UInt32 size = d->m_string.uLength;
    if (size != other.d->m_string.uLength)
    {
        return false;
    }
    return size == 0 || memcmp(d->m_string.strContent, other.d->m_string.strContent, size) == 0;
}

// Orders by byte length first and by content only for equal lengths, so "b" sorts before "aa".
// This suits ordered containers but is not alphabetical.
bool UaString::operator<(const UaString& other) const
{
    if (d == other.d)
    {
        return false;
    }
    const OpcUa_UInt32 size = d->m_string.uLength;
    const OpcUa_UInt32 otherSize = other.d->m_string.uLength;
    if (size != otherSize)
    {
        return size < otherSize;
    }
    return size != 0 && memcmp(d->m_string.strContent, other.d->m_string.strContent, size) < 0;
}

UaString& UaString::operator+=(const UaString& other)
{
    const size_t otherSize = other.d->m_string.uLength;
    if (otherSize == 0)
    {
        return *this;
    }
    const size_t size = d->m_string.uLength;
    if (size == 0)
    {
        // Appending to an empty string shares the other private instead of copying its bytes.
        setPrivate(other.d);
        return *this;
    }
    // An oversized result or a failed allocation leaves this string as it was, without a report to
    // the caller.
    if (size + otherSize >= 0x7FFFFFFFu)
    {
        return *this;
    }
    char* buffer = static_cast<char*>(OpcUa_Memory_Alloc((OpcUa_UInt32)(size + otherSize + 1)));
    if (!buffer)
    {
        return *this;
    }
    // The joined text is built in a new buffer before d changes. This leaves other strings sharing
    // the old private unaffected and lets a string be appended to itself.
    memcpy(buffer, d->m_string.strContent, size);
    memcpy(buffer + size, other.d->m_string.strContent, otherSize);
    buffer[size + otherSize] = 0;
    UaStringPrivate* p = newPrivateOwning(buffer, (OpcUa_UInt32)(size + otherSize));
    if (p)
    {
        setPrivate(p);
    }
    return *this;
}

UaString operator+(const UaString& a, const UaString& b)
{
    UaString result(a);
    result += b;
    return result;
}

// ------------------------------------------------------------------ bounded C-string helpers

void boundedStrCopy(char* target, const char* source, size_t size)
{
    if (!target || size == 0)
    {
        return;
    }
    size_t n = 0;
    if (source)
    {
        // The size includes the terminator, so one byte is held back: size 4 turns "abcdef" into
        // "abc". A null source gives an empty target.
        while (n + 1 < size && source[n])
        {
            target[n] = source[n];
            ++n;
        }
    }
    target[n] = 0;
}

void boundedStrAppend(char* target, const char* source, size_t size)
{
    if (!target || size == 0)
    {
        return;
    }
    size_t len = 0;
    // The scan is bounded by size because target may lack a terminator.
    while (len < size && target[len])
    {
        ++len;
    }
    if (len + 1 >= size)
    {
        return; // already full (or not terminated within size)
    }
    // The remaining size still counts the terminator. With "ab" in a target of size 5, appending
    // "cdef" copies with size 3 and gives "abcd".
    boundedStrCopy(target + len, source, size - len);
}
