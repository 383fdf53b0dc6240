/*
 * Implements a reference-counted UTF-16 string, a list of such strings and helpers that convert
 * between strings and UTF-8 byte buffers. Strings share their text through the private d; replace
 * and += build a complete new private first and then exchange it, so other holders keep the old
 * text. Lengths and positions count 16-bit units, not characters. When memory runs out or a text
 * would be too long, a new string becomes the shared null one, while replace and += leave the
 * string as it was. The list owns its strings one by one through an array of pointers.
 */
#include <uabase/uautf16string.h>

#include <cstring>

#include <opcua_memory.h>
#include <uabase/uatextcodec.h>

namespace
{

// A new private holding a copy of 'length' units, or the shared null one when the stack cannot
// allocate.
UaUtf16StringPrivate* newPrivate(const OpcUa_UInt16* units, size_t length)
{
    // Keeps the byte count within 31 bits: the largest accepted length, 0x3FFFFFFE, needs
    // 0x7FFFFFFE bytes with the terminator. It also makes the cast of the length to OpcUa_Int32
    // lossless.
    if (length >= 0x3FFFFFFFu)
    {
        return UaUtf16StringPrivate::sharedNull();
    }
    OpcUa_UInt16* data = static_cast<OpcUa_UInt16*>(OpcUa_Memory_Alloc((OpcUa_UInt32)((length + 1) * 2)));
    if (!data)
    {
        return UaUtf16StringPrivate::sharedNull();
    }
    if (length > 0)
    {
        memcpy(data, units, length * 2);
    }
    data[length] = 0;
    // No reference is counted here; whoever stores the pointer in d has to take one.
    UaUtf16StringPrivate* p = new UaUtf16StringPrivate();
    p->m_data = data;
    p->m_length = (OpcUa_Int32)length;
    return p;
}

// Takes over an allocated buffer of 'length' units plus the terminator.
UaUtf16StringPrivate* newPrivateOwning(OpcUa_UInt16* data, size_t length)
{
    data[length] = 0;
    UaUtf16StringPrivate* p = new UaUtf16StringPrivate();
    p->m_data = data;
    p->m_length = (OpcUa_Int32)length;
    return p;
}

UaUtf16StringPrivate* fromUtf8Bytes(const char* utf8, size_t length)
{
    if (length >= 0x3FFFFFFFu)
    {
        return UaUtf16StringPrivate::sharedNull();
    }
    // One unit per input byte is enough, since UTF-8 never decodes to more units than it has
    // bytes. Text outside ASCII uses less: the two bytes of an e with acute accent become one
    // unit.
    OpcUa_UInt16* data = static_cast<OpcUa_UInt16*>(OpcUa_Memory_Alloc((OpcUa_UInt32)((length + 1) * 2)));
    if (!data)
    {
        return UaUtf16StringPrivate::sharedNull();
    }
    const size_t n = UaTextCodec::utf8ToUtf16(reinterpret_cast<const unsigned char*>(utf8), length, data);
    return newPrivateOwning(data, n);
}

// Folds only the 26 ASCII letters, so 'A' (65) becomes 'a' (97) while accented or Greek capitals
// stay different from their small forms.
OpcUa_UInt16 folded(OpcUa_UInt16 u, bool caseSensitive)
{
    return (!caseSensitive && u >= 'A' && u <= 'Z') ? (OpcUa_UInt16)(u + 32) : u;
}

// <0, 0, >0 as a is below, equal to or above b.
int compareUnits(const UaUtf16String& a, const UaUtf16String& b, bool caseSensitive)
{
    // Compares by unit value over the common length; if that part is equal, the shorter text comes
    // first, so "ab" is below "abc". No language rules apply.
    const OpcUa_Int32 n = a.length() < b.length() ? a.length() : b.length();
    for (OpcUa_Int32 i = 0; i < n; ++i)
    {
        const OpcUa_UInt16 x = folded(a.at(i), caseSensitive);
        const OpcUa_UInt16 y = folded(b.at(i), caseSensitive);
        if (x != y)
        {
            return x < y ? -1 : 1;
        }
    }
    return a.length() == b.length() ? 0 : (a.length() < b.length() ? -1 : 1);
}

bool isBlank(OpcUa_UInt16 u)
{
    return (u >= 9 && u <= 13) || u == 32;
}

} // namespace

void UaUtf16StringPrivate::destroy()
{
    // Buffer and object come from different allocators, so each has to go back to its own. Nothing
    // may use the private after this.
    OpcUa_Memory_Free(m_data);
    delete this;
}

// ------------------------------------------------------------------ UaUtf16String

UaUtf16String::UaUtf16String(const UaByteBuffer& buffer) : d(UaUtf16StringPrivate::sharedNull())
{
    const OpcUa_UInt16* units = buffer.utf16Data();
    // An odd last byte is ignored: 7 bytes give 3 units. The text also ends at the first zero
    // unit, if there is one.
    const OpcUa_Int32 available = buffer.size() / 2;
    if (units && available > 0)
    {
        OpcUa_Int32 length = 0;
        while (length < available && units[length] != 0)
        {
            ++length;
        }
        // The shared null private set above can be overwritten without a release because its
        // reference has not been taken yet; the increment below counts whichever private d ends up
        // with.
        d = newPrivate(units, (size_t)length);
    }
    d->incrementRefCount();
}

UaUtf16String::UaUtf16String(const char* utf8)
    : d(utf8 ? fromUtf8Bytes(utf8, strlen(utf8)) : UaUtf16StringPrivate::sharedNull())
{
    d->incrementRefCount();
}

UaUtf16String::UaUtf16String(const UaString& text)
    : d(text.isNull() ? UaUtf16StringPrivate::sharedNull() : fromUtf8Bytes(text.utf8Text(), (size_t)text.byteSize()))
{
    d->incrementRefCount();
}

UaUtf16String UaUtf16String::fromUtf16(const OpcUa_UInt16* units, OpcUa_Int32 length)
{
    if (!units)
    {
        return UaUtf16String();
    }
    // A negative length is treated as 0. With a non-null pointer that asks for an empty text, not
    // for the null string.
    return UaUtf16String(newPrivate(units, length > 0 ? (size_t)length : 0));
}

bool UaUtf16String::operator==(const UaUtf16String& other) const
{
    if (d == other.d)
    {
        return true;
    }
    // Equal length is required before memcmp, which then cannot read past either buffer. Two texts
    // of length 0 are equal whatever their pointers are.
    return d->m_length == other.d->m_length &&
           (d->m_length == 0 || memcmp(d->m_data, other.d->m_data, (size_t)d->m_length * 2) == 0);
}

bool UaUtf16String::greaterThan(const UaUtf16String& other, bool caseSensitive) const
{
    return d != other.d && compareUnits(*this, other, caseSensitive) > 0;
}

bool UaUtf16String::lessThan(const UaUtf16String& other, bool caseSensitive) const
{
    return d != other.d && compareUnits(*this, other, caseSensitive) < 0;
}

UaUtf16String UaUtf16String::toLower() const
{
    if (isNull())
    {
        return *this;
    }
    UaUtf16StringPrivate* p = newPrivate(d->m_data, (size_t)d->m_length);
    // The bound is the length of p, not of d: if the copy could not be allocated, p is the shared
    // null private and has no room for d's text.
    for (OpcUa_Int32 i = 0; i < p->m_length; ++i)
    {
        p->m_data[i] = folded(p->m_data[i], false);
    }
    return UaUtf16String(p);
}

// Does no bounds check. The caller must make sure that position is not negative and that position
// plus the length of text stays within this string.
bool UaUtf16String::matchesAt(OpcUa_Int32 position, const UaUtf16String& text) const
{
    return memcmp(d->m_data + position, text.d->m_data, (size_t)text.d->m_length * 2) == 0;
}

OpcUa_Int32 UaUtf16String::indexOf(const UaUtf16String& text, OpcUa_Int32 from) const
{
    const OpcUa_Int32 len = d->m_length;
    // A negative start counts from the end: with length 5, -2 becomes 3. If it still lies before
    // the first unit, the search fails and does not start at 0.
    if (from < 0)
    {
        from += len;
        if (from < 0)
        {
            return -1;
        }
    }
    const OpcUa_Int32 n = text.d->m_length;
    if (from >= len || n == 0)
    {
        return -1;
    }
    for (OpcUa_Int32 i = from; i + n <= len; ++i)
    {
        if (matchesAt(i, text))
        {
            return i;
        }
    }
    return -1;
}

OpcUa_Int32 UaUtf16String::indexOf(OpcUa_UInt16 unit, OpcUa_Int32 from) const
{
    const OpcUa_Int32 len = d->m_length;
    if (from < 0)
    {
        from += len;
        if (from < 0)
        {
            return -1;
        }
    }
    for (OpcUa_Int32 i = from; i < len; ++i)
    {
        if (d->m_data[i] == unit)
        {
            return i;
        }
    }
    return -1;
}

OpcUa_Int32 UaUtf16String::lastIndexOf(const UaUtf16String& text, OpcUa_Int32 from) const
{
    const OpcUa_Int32 len = d->m_length;
    if (from < 0)
    {
        // Here from is the position that a match may reach at most, not its start, and -1 means
        // the very end. In "abcabc", looking for "abc" from -1 gives 6 and finds 3; from 5 it
        // finds 0.
        from = len + from + 1;
    }
    const OpcUa_Int32 n = text.d->m_length;
    if (from < 0 || from > len || n == 0 || n > from)
    {
        return -1;
    }
    for (OpcUa_Int32 i = from - n; i >= 0; --i)
    {
        if (matchesAt(i, text))
        {
            return i;
        }
    }
    return -1;
}

OpcUa_Int32 UaUtf16String::lastIndexOf(OpcUa_UInt16 unit, OpcUa_Int32 from) const
{
    const OpcUa_Int32 len = d->m_length;
    if (from < 0)
    {
        from += len;
        if (from < 0)
        {
            return -1;
        }
    }
    // Unlike the search for a text, from is the index of the first unit examined, and one beyond
    // the end is moved to the last unit. For an empty string this gives -1 and the loop does not
    // run.
    if (from >= len)
    {
        from = len - 1;
    }
    for (OpcUa_Int32 i = from; i >= 0; --i)
    {
        if (d->m_data[i] == unit)
        {
            return i;
        }
    }
    return -1;
}

bool UaUtf16String::startsWith(const UaUtf16String& other) const
{
    const OpcUa_Int32 n = other.d->m_length;
    // An empty text is not accepted as a prefix. The length test must stand before matchesAt,
    // which relies on it.
    return n > 0 && n <= d->m_length && matchesAt(0, other);
}

bool UaUtf16String::endsWith(const UaUtf16String& other) const
{
    const OpcUa_Int32 n = other.d->m_length;
    return n > 0 && n <= d->m_length && matchesAt(d->m_length - n, other);
}

// The range must already lie within the string; left, right, mid, trimmed and split see to that. A
// request for the whole text shares the private and copies nothing.
UaUtf16String UaUtf16String::piece(OpcUa_Int32 start, OpcUa_Int32 n) const
{
    if (start == 0 && n == d->m_length)
    {
        return *this;
    }
    return UaUtf16String(newPrivate(d->m_data + start, (size_t)n));
}

UaUtf16String UaUtf16String::left(OpcUa_Int32 n) const
{
    if (n < 0 || n >= d->m_length)
    {
        return *this;
    }
    return piece(0, n);
}

UaUtf16String UaUtf16String::right(OpcUa_Int32 n) const
{
    if (n < 0 || n >= d->m_length)
    {
        return *this;
    }
    return piece(d->m_length - n, n);
}

UaUtf16String UaUtf16String::mid(OpcUa_Int32 start, OpcUa_Int32 n) const
{
    if (start < 0)
    {
        // A negative start is moved to 0 without shortening n, so mid(-2, 3) returns the first
        // three units.
        start = 0;
    }
    if (start >= d->m_length)
    {
        return UaUtf16String();
    }
    // Comparing with the remaining length avoids the sum start + n, which could overflow for a
    // large n. With length 5, start 3 and n 10, n becomes 2.
    if (n < 0 || n > d->m_length - start)
    {
        n = d->m_length - start;
    }
    return piece(start, n);
}

UaUtf16String UaUtf16String::trimmed() const
{
    OpcUa_Int32 start = 0;
    OpcUa_Int32 end = d->m_length;
    while (start < end && isBlank(d->m_data[start]))
    {
        ++start;
    }
    while (end > start && isBlank(d->m_data[end - 1]))
    {
        --end;
    }
    // A null string stays null, whereas a text made only of blanks becomes a piece of length 0.
    if (isNull())
    {
        return *this;
    }
    return piece(start, end - start);
}

void UaUtf16String::replace(const UaUtf16String& before, const UaUtf16String& after)
{
    const OpcUa_Int32 n = before.d->m_length;
    if (n == 0 || indexOf(before, 0) < 0)
    {
        return;
    }
    // Count first, then build the new text once.
    long long occurrences = 0;
    // Steps over each match as a whole, as the writing loop below does; the two must agree, since
    // the buffer is sized by this count. "aa" occurs once in "aaa".
    for (OpcUa_Int32 i = indexOf(before, 0); i >= 0; i = indexOf(before, i + n))
    {
        ++occurrences;
        if (i + n >= d->m_length)
        {
            break;
        }
    }
    // Computed in 64 bits because many matches with a long replacement can exceed 32. Replacing
    // "," by "--" in "a,b,c" gives 5 + 2 * (2 - 1) = 7.
    const long long total = d->m_length + occurrences * ((long long)after.d->m_length - n);
    if (total >= 0x3FFFFFFF)
    {
        return;
    }
    OpcUa_UInt16* data = static_cast<OpcUa_UInt16*>(OpcUa_Memory_Alloc((OpcUa_UInt32)((total + 1) * 2)));
    if (!data)
    {
        return;
    }
    OpcUa_UInt16* o = data;
    OpcUa_Int32 i = 0;
    while (i < d->m_length)
    {
        if (i + n <= d->m_length && matchesAt(i, before))
        {
            if (after.d->m_length > 0)
            {
                memcpy(o, after.d->m_data, (size_t)after.d->m_length * 2);
            }
            o += after.d->m_length;
            i += n;
        }
        else
        {
            *o++ = d->m_data[i++];
        }
    }
    // The old private is released only now, after the last read, so before or after may be this
    // very string.
    UaUtf16StringPrivate* p = newPrivateOwning(data, (size_t)(o - data));
    p->incrementRefCount();
    d->decrementRefCount();
    d = p;
}

UaUtf16StringList UaUtf16String::split(OpcUa_UInt16 separator) const
{
    const OpcUa_UInt16 units[1] = {separator};
    return split(fromUtf16(units, 1));
}

UaUtf16StringList UaUtf16String::split(const UaUtf16String& separator) const
{
    UaUtf16StringList list;
    const OpcUa_Int32 n = separator.d->m_length;
    // Without a match the list holds the whole string, even if that is empty. An empty separator
    // must end here too, as it would not move the loop below forward.
    if (n == 0 || indexOf(separator, 0) < 0)
    {
        list.append(*this);
        return list;
    }
    OpcUa_Int32 start = 0;
    while (start <= d->m_length)
    {
        OpcUa_Int32 next = start < d->m_length ? indexOf(separator, start) : -1;
        if (next < 0)
        {
            next = d->m_length;
        }
        // Empty pieces are left out: "a,,b" gives "a" and "b". In that text the second separator
        // is found at start 2 itself, so nothing is appended and start moves on to 3.
        if (next > start)
        {
            list.append(piece(start, next - start));
        }
        start = next + n;
    }
    return list;
}

UaUtf16String& UaUtf16String::operator+=(const UaUtf16String& other)
{
    if (other.d->m_length == 0)
    {
        return *this;
    }
    if (d->m_length == 0)
    {
        return *this = other;
    }
    const size_t total = (size_t)d->m_length + (size_t)other.d->m_length;
    if (total >= 0x3FFFFFFFu)
    {
        return *this;
    }
    OpcUa_UInt16* data = static_cast<OpcUa_UInt16*>(OpcUa_Memory_Alloc((OpcUa_UInt32)((total + 1) * 2)));
    if (!data)
    {
        return *this;
    }
    // Both parts are copied before d is released, so appending a string to itself works.
    memcpy(data, d->m_data, (size_t)d->m_length * 2);
    memcpy(data + d->m_length, other.d->m_data, (size_t)other.d->m_length * 2);
    UaUtf16StringPrivate* p = newPrivateOwning(data, total);
    p->incrementRefCount();
    d->decrementRefCount();
    d = p;
    return *this;
}

UaUtf16String operator+(const UaUtf16String& a, const UaUtf16String& b)
{
    UaUtf16String result(a);
    result += b;
    return result;
}

UaString UaUtf16String::toUaString() const
{
    if (isNull())
    {
        return UaString();
    }
    return UaString::fromUtf16(d->m_data, d->m_length);
}

UaByteBuffer UaUtf16String::toUtf8() const
{
    return toUaString().utf8Buffer();
}

// ------------------------------------------------------------------ UaUtf16StringList

UaUtf16StringList::UaUtf16StringList(OpcUa_Int32 initialCapacity)
    : m_items(nullptr), m_count(0), m_capacity(0), m_step(10)
{
    if (initialCapacity > 0)
    {
        reserve(initialCapacity);
    }
}

UaUtf16StringList::UaUtf16StringList(const UaUtf16StringList& other)
    : m_items(nullptr), m_count(0), m_capacity(0), m_step(10)
{
    *this = other;
}

UaUtf16StringList::~UaUtf16StringList()
{
    clear();
}

UaUtf16StringList& UaUtf16StringList::operator=(const UaUtf16StringList& other)
{
    if (this == &other)
    {
        return *this;
    }
    // First drops surplus strings, then makes room, then overwrites the strings both lists have
    // and appends the rest. With 2 strings here and 5 in other, 2 are assigned and 3 appended.
    resize(other.m_count < m_count ? other.m_count : m_count);
    reserve(other.m_capacity > other.m_count ? other.m_capacity : other.m_count);
    m_step = other.m_step;
    for (OpcUa_Int32 i = 0; i < other.m_count; ++i)
    {
        if (i < m_count)
        {
            *m_items[i] = *other.m_items[i];
        }
        else
        {
            append(*other.m_items[i]);
        }
    }
    return *this;
}

void UaUtf16StringList::clear()
{
    for (OpcUa_Int32 i = 0; i < m_count; ++i)
    {
        delete m_items[i];
    }
    // The strings were made with new, but the pointer array comes from the stack's allocator.
    // Afterwards all members are as in an empty new list, so the list can be used again.
    OpcUa_Memory_Free(m_items);
    m_items = nullptr;
    m_count = 0;
    m_capacity = 0;
    m_step = 10;
}

bool UaUtf16StringList::reserve(OpcUa_Int32 n)
{
    if (n <= m_capacity)
    {
        return true;
    }
    // Keeps the byte size within 31 bits; with 8-byte pointers that allows 268435455 entries.
    if ((size_t)n > 0x7FFFFFFFu / sizeof(UaUtf16String*))
    {
        return false;
    }
    UaUtf16String** items = static_cast<UaUtf16String**>(
        OpcUa_Memory_ReAlloc(m_items, (OpcUa_UInt32)((size_t)n * sizeof(UaUtf16String*))));
    // The result is held in a local variable first, so that a failed call does not overwrite
    // m_items and the list keeps its old array.
    if (!items)
    {
        return false;
    }
    m_items = items;
    m_capacity = n;
    return true;
}

bool UaUtf16StringList::grow()
{
    if (m_count < m_capacity)
    {
        return true;
    }
    // Grows by a fixed step, so a list starting at capacity 0 goes to 10, then 20, once it is
    // full.
    return reserve(m_capacity + (m_step > 0 ? m_step : 10));
}

void UaUtf16StringList::append(const UaUtf16String& text)
{
    if (!grow())
    {
        return;
    }
    m_items[m_count++] = new UaUtf16String(text);
}

void UaUtf16StringList::prepend(const UaUtf16String& text)
{
    insert(0, text);
}

void UaUtf16StringList::insert(OpcUa_Int32 index, const UaUtf16String& text)
{
    if (index < 0)
    {
        index = 0;
    }
    if (index >= m_count)
    {
        append(text);
        return;
    }
    // The free slot must exist before the move. Inserting at 1 into 4 strings shifts three
    // pointers from slots 1 to 3 into slots 2 to 4.
    if (!grow())
    {
        return;
    }
    memmove(m_items + index + 1, m_items + index, (size_t)(m_count - index) * sizeof(UaUtf16String*));
    m_items[index] = new UaUtf16String(text);
    ++m_count;
}

void UaUtf16StringList::resize(OpcUa_Int32 n)
{
    if (n < 0)
    {
        n = 0;
    }
    while (m_count > n)
    {
        delete m_items[--m_count];
    }
    // New entries are real empty strings, because other methods dereference each pointer below
    // m_count. Shrinking keeps the capacity; if reserve fails, the count stays as it is.
    if (n > m_count && reserve(n))
    {
        while (m_count < n)
        {
            m_items[m_count++] = new UaUtf16String();
        }
    }
}

void UaUtf16StringList::squeeze()
{
    if (m_count == m_capacity)
    {
        return;
    }
    if (m_count == 0)
    {
        OpcUa_Memory_Free(m_items);
        m_items = nullptr;
        m_capacity = 0;
        return;
    }
    UaUtf16String** items = static_cast<UaUtf16String**>(
        OpcUa_Memory_ReAlloc(m_items, (OpcUa_UInt32)((size_t)m_count * sizeof(UaUtf16String*))));
    // If the smaller block cannot be had, the old array and capacity stay in use.
    if (items)
    {
        m_items = items;
        m_capacity = m_count;
    }
}

void UaUtf16StringList::sort(bool ascending, bool caseSensitive)
{
    if (m_count < 2)
    {
        return;
    }
    OpcUa_Int32 gap = m_count;
    bool swapped = true;
    // A comb sort: distant entries are compared first, and the gap shrinks by a factor of 1.3. For
    // 20 strings it runs 15, 11, 8, 6, 4, 3, 2, 1, then repeats at 1 until a pass swaps nothing.
    while (gap > 1 || swapped)
    {
        gap = gap * 10 / 13;
        if (gap == 9 || gap == 10)
        {
            gap = 11;
        }
        if (gap < 1)
        {
            gap = 1;
        }
        swapped = false;
        if (gap == m_count)
        {
            continue;
        }
        for (OpcUa_Int32 i = 0; i + gap < m_count; ++i)
        {
            // Both comparisons are strict, so equal strings are not swapped; otherwise the passes
            // at gap 1 would never end. Strings that differ only in case may change their order
            // when case is ignored.
            const bool outOfOrder = ascending ? m_items[i]->greaterThan(*m_items[i + gap], caseSensitive)
                                              : m_items[i]->lessThan(*m_items[i + gap], caseSensitive);
            if (outOfOrder)
            {
                UaUtf16String* t = m_items[i];
                m_items[i] = m_items[i + gap];
                m_items[i + gap] = t;
                swapped = true;
            }
        }
    }
}

// ------------------------------------------------------------------ local bytes

bool stringToLocalBytes(const UaString* text, UaByteBuffer& bytes)
{
    // The output is cleared first, so a caller that gets false for a null pointer does not find
    // old bytes in it.
    bytes = UaByteBuffer();
    if (!text)
    {
        return false;
    }
    bytes = text->utf8Buffer();
    return true;
}

bool utf16ToLocalBytes(const UaUtf16String* text, UaByteBuffer& bytes)
{
    bytes = UaByteBuffer();
    if (!text)
    {
        return false;
    }
    // False means only that there was no string object; an empty or null string still returns
    // true.
    bytes = text->toUtf8();
    return true;
}

bool localBytesToString(const UaByteBuffer* bytes, UaString& text)
{
    text = UaString();
    if (!bytes)
    {
        return false;
    }
    if (bytes->size() <= 0)
    {
        return true;
    }
    const char* data = reinterpret_cast<const char*>(bytes->data());
    const void* zero = memchr(data, 0, (size_t)bytes->size());
    // The text ends at the first zero byte, or at the buffer's end if there is none, so no
    // terminator is needed. The bytes 'a', 'b', 0, 'c' give a length of 2.
    const OpcUa_Int32 length = zero ? (OpcUa_Int32)(static_cast<const char*>(zero) - data) : bytes->size();
    text = UaString(data, length);
    return true;
}
