/*
 * Holds an OPC UA node id in a reference-counted private that several UaNodeId objects can share,
 * and converts it to and from raw stack structures and text. Because of the sharing, a change
 * builds a new private and swaps it in through setPrivate; releaseRaw, which empties a private in
 * place, first checks that it has a single owner. copyRawNodeId makes the deep copies for raw
 * input, copyOut, clone and changeNamespaceIndex. xmlText and parseXmlText handle the standard
 * form such as "ns=2;i=85", while fullText produces a display form of at most 255 bytes.
 */
#include <uabase/uanodeid.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <uabase/uabytestring.h>
#include <uabase/uaguid.h>

UaString uaHexText(const OpcUa_Byte* data, OpcUa_Int32 length, bool spaced);

namespace
{

// A GUID id can carry a null pointer, for instance after a failed allocation in copyRawNodeId.
// Reading it as the null GUID spares the comparisons and text forms a check, and makes a missing
// GUID equal to a stored null one.
const OpcUa_Guid& guidOf(const OpcUa_NodeId& id)
{
    return id.Identifier.Guid ? *id.Identifier.Guid : OpcUa_Guid_Null;
}

// The braced GUID text of the stack (38 characters), or false.
bool guidText(const OpcUa_Guid& guid, char (&buffer)[40])
{
    // The buffer is passed as an array reference, so sizeof gives 40, enough for 38 characters and
    // the terminator. A good status with an empty text still counts as failure.
    return OpcUa_IsGood(OpcUa_Guid_ToStringA(&guid, buffer, sizeof(buffer))) && buffer[0] != 0;
}

// Drops an incomplete UTF-8 character at the end of a text that was cut.
size_t trimCutCharacter(const char* text, size_t length)
{
    // Steps back over at most three continuation bytes to find the lead byte, then compares the
    // length it announces with the bytes present. For 61 E2 82, start goes from 3 to 2, the lead
    // E2 needs 3 bytes but only 2 are there, so the result is 1 and just the 61 is kept.
    size_t start = length;
    while (start > 0 && (((unsigned char)text[start - 1]) & 0xC0) == 0x80 && length - start < 3)
    {
        --start;
    }
    // No lead byte precedes the cut, so there is no character to measure and the length stays as
    // it is.
    if (start == 0)
    {
        return length;
    }
    const unsigned char lead = (unsigned char)text[start - 1];
    size_t need = 1;
    if (lead >= 0xF0)
    {
        need = 4;
    }
    else if (lead >= 0xE0)
    {
        need = 3;
    }
    else if (lead >= 0xC0)
    {
        need = 2;
    }
    if (need > 1 && length - (start - 1) < need)
    {
        return start - 1;
    }
    return length;
}

// A text assembled in one block from the stack's allocator and handed to a UaString.
class TextBuilder
{
public:
    // One byte beyond the capacity is reserved for the terminator that take() writes. A capacity
    // of 0x7FFFFFFF or more is refused before the cast to 32 bits, and then ok() is false just as
    // after a failed allocation.
    explicit TextBuilder(size_t capacity)
        : m_text(capacity < 0x7FFFFFFFu ? static_cast<char*>(OpcUa_Memory_Alloc((OpcUa_UInt32)capacity + 1)) : nullptr),
          m_length(0), m_capacity(capacity)
    {
    }
    ~TextBuilder() { OpcUa_Memory_Free(m_text); }
    bool ok() const { return m_text != nullptr; }
    // A piece that does not fit is dropped whole, not cut, so the capacity must be worked out in
    // full beforehand.
    void append(const char* text, size_t length)
    {
        if (m_text && m_length + length <= m_capacity)
        {
            memcpy(m_text + m_length, text, length);
            m_length += length;
        }
    }
    char* tail() { return m_text + m_length; }
    // Counts bytes the caller has already written at tail(). Nothing is checked here, so they must
    // lie within the capacity.
    void grow(size_t length) { m_length += length; }
    UaString take()
    {
        UaString result;
        if (m_text)
        {
            // The text is terminated before the buffer goes to the UaString. Setting the pointer
            // to null afterwards keeps the destructor from freeing a buffer that now has another
            // owner.
            m_text[m_length] = 0;
            result.adoptBuffer(m_text, (OpcUa_UInt32)m_length);
            m_text = nullptr;
        }
        return result;
    }

private:
    char* m_text;
    size_t m_length;
    size_t m_capacity;
};

// Writes the identifier part of the standard string form ("i=85", "s=x", "g=...", "b=...");
// returns the text as a UaString, prefixed by 'prefix'.
UaString xmlForm(const char* prefix, size_t prefixLength, const OpcUa_NodeId& id)
{
    // Holds the two short forms: "i=4294967295" takes 12 characters and a GUID 2 + 36 = 38.
    // Strings and byte strings have no such limit, so their cases size a builder themselves and
    // return directly.
    char small[64];
    const char* part = nullptr;
    size_t partLength = 0;
    switch (id.IdentifierType)
    {
    case OpcUa_IdentifierType_Numeric:
    {
        const int n = OpcUa_StringA_snprintf(small, sizeof(small), "i=%u", (unsigned)id.Identifier.Numeric);
        part = small;
        partLength = n > 0 ? (size_t)n : 0;
        break;
    }
    case OpcUa_IdentifierType_String:
    {
        const size_t length = id.Identifier.String.uLength;
        TextBuilder builder(prefixLength + 2 + length);
        if (!builder.ok())
        {
            return UaString();
        }
        builder.append(prefix, prefixLength);
        builder.append("s=", 2);
        if (length > 0)
        {
            builder.append(id.Identifier.String.strContent, length);
        }
        return builder.take();
    }
    case OpcUa_IdentifierType_Guid:
    {
        char text[40];
        if (!guidText(guidOf(id), text))
        {
            return UaString();
        }
        // The standard form has no braces. Skipping the opening one and stopping after 36
        // characters also leaves out the closing one.
        const char* g = text[0] == '{' ? text + 1 : text;
        const size_t length = strnlen(g, 36);
        small[0] = 'g';
        small[1] = '=';
        memcpy(small + 2, g, length);
        part = small;
        partLength = length + 2;
        break;
    }
    case OpcUa_IdentifierType_Opaque:
    {
        // A negative length or missing data counts as zero bytes, which gives just "b=" after the
        // prefix.
        const OpcUa_UInt32 count = id.Identifier.ByteString.Length > 0 && id.Identifier.ByteString.Data
                                       ? (OpcUa_UInt32)id.Identifier.ByteString.Length
                                       : 0;
        const size_t encoded = UaByteString::base64EncodedLength(count);
        TextBuilder builder(prefixLength + 2 + encoded);
        if (!builder.ok())
        {
            return UaString();
        }
        builder.append(prefix, prefixLength);
        builder.append("b=", 2);
        if (count > 0)
        {
            // Encodes straight into the builder's block, which saves a temporary text. Writing at
            // tail() does not move the end, so grow() has to follow with the same length that was
            // reserved.
            UaByteString::base64EncodeTo(count, id.Identifier.ByteString.Data, builder.tail());
            builder.grow(encoded);
        }
        return builder.take();
    }
    default:
        return UaString();
    }
    // No ok() test is needed here: without a buffer, append does nothing and take returns an empty
    // text.
    TextBuilder builder(prefixLength + partLength);
    builder.append(prefix, prefixLength);
    builder.append(part, partLength);
    return builder.take();
}

// Decimal digits only: strtoul would also take blanks, a sign, and a negative number wrapped
// around into range.
bool parseUnsigned(const char* text, size_t length, unsigned long maximum, unsigned long& value)
{
    // Requiring a digit first shuts out the blanks and signs that strtoul would skip or accept.
    if (length == 0 || text[0] < '0' || text[0] > '9')
    {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(text, &end, 10);
    // The end must match exactly, so "12x" fails. The errno test matters where unsigned long has
    // 32 bits: 4294967296 then comes back as 4294967295, which the maximum alone would let
    // through. The output is written only on success.
    if (end != text + length || errno != 0 || v > maximum)
    {
        return false;
    }
    value = v;
    return true;
}

} // namespace

// ------------------------------------------------------------------ UaNodeIdPrivate

void UaNodeIdPrivate::destroy()
{
    // Frees the string, GUID or bytes the id owns while the object still exists. Since it deletes
    // itself, it must live on the heap and must not be touched after this call.
    OpcUa_NodeId_Clear(&m_nodeId);
    delete this;
}

// ------------------------------------------------------------------ construction

UaNodeId::UaNodeId(const OpcUa_NodeId& other) : d(new UaNodeIdPrivate())
{
    copyRawNodeId(other, d->m_nodeId);
    d->incrementRefCount();
}

UaNodeId::UaNodeId(OpcUa_UInt32 numericId, OpcUa_UInt16 namespaceIndex) : d(new UaNodeIdPrivate())
{
    // The identifier type is not set here, so this constructor depends on a new private starting
    // out as a numeric id.
    d->m_nodeId.NamespaceIndex = namespaceIndex;
    d->m_nodeId.Identifier.Numeric = numericId;
    d->incrementRefCount();
}

UaNodeId::UaNodeId(const UaString& stringId, OpcUa_UInt16 namespaceIndex) : d(new UaNodeIdPrivate())
{
    d->m_nodeId.IdentifierType = OpcUa_IdentifierType_String;
    d->m_nodeId.NamespaceIndex = namespaceIndex;
    stringId.copyOut(&d->m_nodeId.Identifier.String);
    d->incrementRefCount();
}

UaNodeId::UaNodeId(const UaGuid& guidId, OpcUa_UInt16 namespaceIndex) : d(new UaNodeIdPrivate())
{
    d->m_nodeId.IdentifierType = OpcUa_IdentifierType_Guid;
    d->m_nodeId.NamespaceIndex = namespaceIndex;
    // The id takes ownership of the clone. If that allocation failed the pointer is null, which
    // guidOf reads as the null GUID.
    d->m_nodeId.Identifier.Guid = guidId.clone();
    d->incrementRefCount();
}

UaNodeId::UaNodeId(const UaByteString& opaqueId, OpcUa_UInt16 namespaceIndex) : d(new UaNodeIdPrivate())
{
    d->m_nodeId.IdentifierType = OpcUa_IdentifierType_Opaque;
    d->m_nodeId.NamespaceIndex = namespaceIndex;
    opaqueId.copyOut(&d->m_nodeId.Identifier.ByteString);
    d->incrementRefCount();
}

void UaNodeId::setPrivate(UaNodeIdPrivate* p)
{
    // Incrementing first matters when p is already the current private, as when a null id is reset
    // again: the count then cannot drop to zero in between.
    p->incrementRefCount();
    d->decrementRefCount();
    d = p;
}

// Like the other assign methods, this builds a complete new id and assigns it instead of editing
// the private, so ids that share the old private keep their value.
void UaNodeId::assignNumeric(OpcUa_UInt32 numericId, OpcUa_UInt16 namespaceIndex)
{
    *this = UaNodeId(numericId, namespaceIndex);
}

void UaNodeId::assignString(const UaString& stringId, OpcUa_UInt16 namespaceIndex)
{
    *this = UaNodeId(stringId, namespaceIndex);
}

void UaNodeId::assignGuid(const UaGuid& guidId, OpcUa_UInt16 namespaceIndex)
{
    *this = UaNodeId(guidId, namespaceIndex);
}

void UaNodeId::assignOpaque(const UaByteString& opaqueId, OpcUa_UInt16 namespaceIndex)
{
    *this = UaNodeId(opaqueId, namespaceIndex);
}

void UaNodeId::resetToNull()
{
    setPrivate(UaNodeIdPrivate::sharedNull());
}

void UaNodeId::changeNamespaceIndex(OpcUa_UInt16 namespaceIndex)
{
    if (namespaceIndex == d->m_nodeId.NamespaceIndex)
    {
        return;
    }
    // The private may be shared, so the index is changed in a fresh copy; writing it in place
    // would alter other ids too.
    UaNodeIdPrivate* p = new UaNodeIdPrivate();
    copyRawNodeId(d->m_nodeId, p->m_nodeId);
    p->m_nodeId.NamespaceIndex = namespaceIndex;
    setPrivate(p);
}

void UaNodeId::adoptRaw(OpcUa_NodeId* raw)
{
    if (!raw)
    {
        resetToNull();
        return;
    }
    UaNodeIdPrivate* p = new UaNodeIdPrivate();
    // Takes over the pointers without copying. Resetting the raw id afterwards keeps a later clear
    // by the caller from freeing what this object now owns.
    p->m_nodeId = *raw;
    OpcUa_NodeId_Initialize(raw);
    setPrivate(p);
}

OpcUa_NodeId* UaNodeId::releaseRaw(OpcUa_NodeId* target)
{
    if (!target)
    {
        return nullptr;
    }
    // The shared null private must not be emptied, whatever its count, so the target simply
    // receives an initialized id.
    if (d == UaNodeIdPrivate::sharedNull())
    {
        OpcUa_NodeId_Initialize(target);
        return target;
    }
    // With other owners the contents cannot be moved out from under them. Null tells the caller
    // that nothing was handed over and that the target is untouched; copyOut still works in that
    // case.
    if (d->refCount() != 1)
    {
        return nullptr;
    }
    *target = d->m_nodeId;
    // Must come before the swap, because dropping the last reference clears the private and would
    // free the contents just moved to the target.
    OpcUa_NodeId_Initialize(&d->m_nodeId);
    setPrivate(UaNodeIdPrivate::sharedNull());
    return target;
}

void UaNodeId::copyOut(OpcUa_NodeId* target) const
{
    if (target && target != &d->m_nodeId)
    {
        copyRawNodeId(d->m_nodeId, *target);
    }
}

void UaNodeId::copyRawNodeId(const OpcUa_NodeId& source, OpcUa_NodeId& target)
{
    if (&source == &target)
    {
        return;
    }
    // The old contents of the target are overwritten, not freed, so it must be uninitialized or
    // cleared beforehand.
    OpcUa_NodeId_Initialize(&target);
    target.IdentifierType = source.IdentifierType;
    target.NamespaceIndex = source.NamespaceIndex;
    switch (source.IdentifierType)
    {
    case OpcUa_IdentifierType_Numeric:
        target.Identifier.Numeric = source.Identifier.Numeric;
        break;
    case OpcUa_IdentifierType_String:
        OpcUa_String_Initialize(&target.Identifier.String);
        OpcUa_String_StrnCpy(&target.Identifier.String, &source.Identifier.String, OPCUA_STRING_LENDONTCARE);
        break;
    case OpcUa_IdentifierType_Guid:
        target.Identifier.Guid = nullptr;
        if (source.Identifier.Guid)
        {
            target.Identifier.Guid = static_cast<OpcUa_Guid*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Guid)));
            if (target.Identifier.Guid)
            {
                *target.Identifier.Guid = *source.Identifier.Guid;
            }
        }
        break;
    case OpcUa_IdentifierType_Opaque:
    {
        const OpcUa_ByteString& bytes = source.Identifier.ByteString;
        // An empty byte string keeps length 0 and a null one keeps -1, a difference that isNullId
        // relies on.
        target.Identifier.ByteString.Length = bytes.Length;
        target.Identifier.ByteString.Data = nullptr;
        if (bytes.Length >= 1 && bytes.Data)
        {
            target.Identifier.ByteString.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc((OpcUa_UInt32)bytes.Length));
            if (target.Identifier.ByteString.Data)
            {
                memcpy(target.Identifier.ByteString.Data, bytes.Data, (size_t)bytes.Length);
            }
            else
            {
                // Without a buffer the copy becomes a null byte string, so no positive length is
                // left standing next to a null pointer.
                target.Identifier.ByteString.Length = -1;
            }
        }
        else if (bytes.Length >= 1)
        {
            target.Identifier.ByteString.Length = -1;
        }
        break;
    }
    default:
        break; // unknown identifier type: no identifier is carried over
    }
}

// The caller owns the structure as well as the identifier inside it, and gets null if the
// structure cannot be allocated.
OpcUa_NodeId* UaNodeId::clone() const
{
    OpcUa_NodeId* copy = static_cast<OpcUa_NodeId*>(OpcUa_Memory_Alloc(sizeof(OpcUa_NodeId)));
    if (copy)
    {
        copyRawNodeId(d->m_nodeId, *copy);
    }
    return copy;
}

// ------------------------------------------------------------------ access and comparison

bool UaNodeId::isNullId() const
{
    const OpcUa_NodeId& id = d->m_nodeId;
    // A null identifier counts only in namespace 0, so numeric 0 in namespace 1 is not a null id.
    if (id.NamespaceIndex != 0)
    {
        return false;
    }
    switch (id.IdentifierType)
    {
    case OpcUa_IdentifierType_Numeric:
        return id.Identifier.Numeric == 0;
    case OpcUa_IdentifierType_String:
        return id.Identifier.String.strContent == nullptr || id.Identifier.String.uLength == 0;
    case OpcUa_IdentifierType_Guid:
        return id.Identifier.Guid == nullptr || OpcUa_Guid_IsNull(id.Identifier.Guid);
    case OpcUa_IdentifierType_Opaque:
        // Only length -1 is null here; an empty byte string of length 0 is not, although an empty
        // string is.
        return id.Identifier.ByteString.Length == -1;
    default:
        return false;
    }
}

bool UaNodeId::equalIds(const OpcUa_NodeId& a, const OpcUa_NodeId& b)
{
    if (a.IdentifierType != b.IdentifierType || a.NamespaceIndex != b.NamespaceIndex)
    {
        return false;
    }
    switch (a.IdentifierType)
    {
    case OpcUa_IdentifierType_Numeric:
        return a.Identifier.Numeric == b.Identifier.Numeric;
    case OpcUa_IdentifierType_String:
    {
        // Lengths are compared first, so memcmp stays within both strings, and it is skipped for
        // size 0, where the pointers may be null.
        const OpcUa_UInt32 size = a.Identifier.String.uLength;
        return size == b.Identifier.String.uLength &&
               (size == 0 || memcmp(a.Identifier.String.strContent, b.Identifier.String.strContent, size) == 0);
    }
    case OpcUa_IdentifierType_Guid:
        return memcmp(&guidOf(a), &guidOf(b), sizeof(OpcUa_Guid)) == 0;
    case OpcUa_IdentifierType_Opaque:
        return OpcUa_ByteString_Compare(&a.Identifier.ByteString, &b.Identifier.ByteString) == 0;
    default:
        return false;
    }
}

// Orders by identifier type, then namespace index, then identifier, for use as a sort key rather
// than for display.
bool UaNodeId::operator<(const UaNodeId& other) const
{
    if (d == other.d)
    {
        return false;
    }
    const OpcUa_NodeId& a = d->m_nodeId;
    const OpcUa_NodeId& b = other.d->m_nodeId;
    if (a.IdentifierType != b.IdentifierType)
    {
        return a.IdentifierType < b.IdentifierType;
    }
    if (a.NamespaceIndex != b.NamespaceIndex)
    {
        return a.NamespaceIndex < b.NamespaceIndex;
    }
    switch (a.IdentifierType)
    {
    case OpcUa_IdentifierType_Numeric:
        return a.Identifier.Numeric < b.Identifier.Numeric;
    case OpcUa_IdentifierType_String:
    {
        const OpcUa_UInt32 sa = a.Identifier.String.uLength;
        const OpcUa_UInt32 sb = b.Identifier.String.uLength;
        // The shorter string comes first whatever its content, so "b" sorts before "aa". Bytes are
        // compared only at equal length, which keeps memcmp within both buffers.
        if (sa != sb)
        {
            return sa < sb;
        }
        return sa != 0 && memcmp(a.Identifier.String.strContent, b.Identifier.String.strContent, sa) < 0;
    }
    case OpcUa_IdentifierType_Guid:
        // Compares the bytes as they lie in memory, so the order need not follow the printed
        // GUIDs.
        return memcmp(&guidOf(a), &guidOf(b), sizeof(OpcUa_Guid)) < 0;
    case OpcUa_IdentifierType_Opaque:
    {
        const OpcUa_Int32 la = a.Identifier.ByteString.Length;
        const OpcUa_Int32 lb = b.Identifier.ByteString.Length;
        if (la != lb)
        {
            return la < lb;
        }
        // With equal lengths and no bytes to compare, neither id is less than the other.
        if (la <= 0 || !a.Identifier.ByteString.Data || !b.Identifier.ByteString.Data)
        {
            return false;
        }
        return memcmp(a.Identifier.ByteString.Data, b.Identifier.ByteString.Data, (size_t)la) < 0;
    }
    default:
        return false;
    }
}

// ------------------------------------------------------------------ text forms

UaString UaNodeId::identifierText() const
{
    const OpcUa_NodeId& id = d->m_nodeId;
    switch (id.IdentifierType)
    {
    case OpcUa_IdentifierType_Numeric:
        return UaString::number((OpcUa_UInt32)id.Identifier.Numeric);
    case OpcUa_IdentifierType_String:
        return UaString(&id.Identifier.String);
    case OpcUa_IdentifierType_Guid:
    {
        char text[40];
        return guidText(guidOf(id), text) ? UaString(text) : UaString();
    }
    case OpcUa_IdentifierType_Opaque:
    {
        const OpcUa_Int32 length = id.Identifier.ByteString.Length;
        if (length <= 0 || !id.Identifier.ByteString.Data)
        {
            return UaString();
        }
        // Only the first 126 bytes go into the text, so longer identifiers that differ further on
        // look the same here.
        return UaString("0x") + uaHexText(id.Identifier.ByteString.Data, length < 126 ? length : 126, false);
    }
    default:
        return UaString();
    }
}

UaString UaNodeId::fullText() const
{
    const OpcUa_NodeId& id = d->m_nodeId;
    const unsigned ns = id.NamespaceIndex;
    char buffer[256];
    int n = 0;
    switch (id.IdentifierType)
    {
    case OpcUa_IdentifierType_Numeric:
        n = OpcUa_StringA_snprintf(buffer, sizeof(buffer), "NS%u|Numeric|%u", ns, (unsigned)id.Identifier.Numeric);
        break;
    case OpcUa_IdentifierType_String:
    {
        const int prefix = OpcUa_StringA_snprintf(buffer, sizeof(buffer), "NS%u|String|", ns);
        size_t length = id.Identifier.String.strContent ? id.Identifier.String.uLength : 0;
        // One byte of the buffer is left out, which limits the text to 255 bytes. "NS2|String|"
        // takes 11, leaving room for 244; a longer identifier is cut there, and trimCutCharacter
        // keeps the cut from splitting a UTF-8 character.
        const size_t room = sizeof(buffer) - 1 - (size_t)prefix;
        if (length > room)
        {
            length = trimCutCharacter(id.Identifier.String.strContent, room);
        }
        if (length > 0)
        {
            memcpy(buffer + prefix, id.Identifier.String.strContent, length);
        }
        n = prefix + (int)length;
        break;
    }
    case OpcUa_IdentifierType_Guid:
    {
        char text[40];
        if (!guidText(guidOf(id), text))
        {
            return UaString();
        }
        n = OpcUa_StringA_snprintf(buffer, sizeof(buffer), "NS%u|Guid|%s", ns, text);
        break;
    }
    case OpcUa_IdentifierType_Opaque:
    {
        n = OpcUa_StringA_snprintf(buffer, sizeof(buffer), "NS%u|Opaque|0x", ns);
        const OpcUa_Int32 length = id.Identifier.ByteString.Data ? id.Identifier.ByteString.Length : 0;
        if (length > 0)
        {
            static const char digits[] = "0123456789ABCDEF";
            // Each byte needs two digits. After "NS0|Opaque|0x", which is 13 characters, (255 -
            // 13) / 2 = 121 bytes fit, and the rest are left out without a mark.
            OpcUa_Int32 fit = (255 - n) / 2;
            if (fit > length)
            {
                fit = length;
            }
            for (OpcUa_Int32 i = 0; i < fit; ++i)
            {
                buffer[n++] = digits[id.Identifier.ByteString.Data[i] >> 4];
                buffer[n++] = digits[id.Identifier.ByteString.Data[i] & 0x0F];
            }
        }
        break;
    }
    default:
        return UaString();
    }
    if (n < 0)
    {
        return UaString();
    }
    // snprintf may report the length it wanted rather than the length it wrote, so n is limited to
    // what the buffer can hold.
    if (n > 255)
    {
        n = 255;
    }
    return UaString(buffer, n);
}

// Gives the identifier without its namespace, so ids from different namespaces can yield the same
// text.
UaString UaNodeId::identifierXmlText(const OpcUa_NodeId& nodeId)
{
    return xmlForm("", 0, nodeId);
}

UaString UaNodeId::xmlText() const
{
    const OpcUa_NodeId& id = d->m_nodeId;
    char prefix[16];
    size_t prefixLength = 0;
    // Namespace 0 is normally left out, as in "i=85", but an opaque id always gets its prefix, as
    // in "ns=0;b=...".
    if (id.NamespaceIndex != 0 || id.IdentifierType == OpcUa_IdentifierType_Opaque)
    {
        const int n = OpcUa_StringA_snprintf(prefix, sizeof(prefix), "ns=%u;", (unsigned)id.NamespaceIndex);
        prefixLength = n > 0 ? (size_t)n : 0;
    }
    return xmlForm(prefix, prefixLength, id);
}

UaNodeId UaNodeId::parseXmlText(const UaString& text)
{
    const size_t size = (size_t)text.byteSize();
    const char* s = text.utf8Text();
    if (size < 2)
    {
        return UaNodeId();
    }
    unsigned long ns = 0;
    const char* part = s;
    size_t partLength = size;
    // No identifier type starts with 'n', so this letter can only open a namespace part. In
    // "ns=2;s=abc" the semicolon is at offset 4, part then points at "s=abc" and partLength is 5.
    if (size > 3 && s[0] == 'n')
    {
        if (strncmp(s, "ns=", 3) != 0)
        {
            return UaNodeId();
        }
        const char* semicolon = static_cast<const char*>(memchr(s + 3, ';', size - 3));
        if (!semicolon)
        {
            return UaNodeId();
        }
        const size_t nsLength = (size_t)(semicolon - (s + 3));
        // An empty index, as in "ns=;i=5", is accepted and leaves the namespace at 0.
        if (nsLength > 0)
        {
            char nsText[32];
            // Refuses 32 or more characters, so that the copy and its terminator fit in nsText.
            if (nsLength >= sizeof(nsText))
            {
                return UaNodeId();
            }
            memcpy(nsText, s + 3, nsLength);
            nsText[nsLength] = 0;
            if (!parseUnsigned(nsText, nsLength, 65535, ns))
            {
                return UaNodeId();
            }
        }
        part = semicolon + 1;
        partLength = size - (size_t)(part - s);
        if (partLength == 0)
        {
            return UaNodeId();
        }
    }
    if (partLength < 2 || part[1] != '=')
    {
        return UaNodeId();
    }
    const char* value = part + 2;
    const size_t valueLength = partLength - 2;
    // The cast loses nothing, since parseUnsigned has limited the index to 65535.
    const OpcUa_UInt16 nsIndex = (OpcUa_UInt16)ns;
    switch (part[0])
    {
    case 'i':
    {
        unsigned long number = 0;
        // The limit is the largest 32-bit value, so the cast below keeps the number whole.
        if (valueLength == 0 || !parseUnsigned(value, valueLength, 4294967295UL, number))
        {
            return UaNodeId();
        }
        return UaNodeId((OpcUa_UInt32)number, nsIndex);
    }
    case 's':
        // Everything after "s=" is taken as it stands. Because the search above stopped at the
        // first semicolon, "ns=2;s=a;b=c" gives the string "a;b=c". An empty value is accepted
        // too.
        return UaNodeId(UaString(value, (OpcUa_Int32)valueLength), nsIndex);
    case 'g':
    {
        UaGuid guid;
        if (OpcUa_IsGood(guid.parseText(UaString(value, (OpcUa_Int32)valueLength))))
        {
            return UaNodeId(guid, nsIndex);
        }
        return UaNodeId();
    }
    case 'b':
    {
        UaByteString bytes;
        // Text that does not decode gives a default id, the same result as the other parse
        // failures, so the caller gets no separate error.
        if (OpcUa_IsGood(UaByteString::base64Decode(value, bytes, (OpcUa_Int32)valueLength)))
        {
            return UaNodeId(bytes, nsIndex);
        }
        return UaNodeId();
    }
    default:
        return UaNodeId();
    }
}
