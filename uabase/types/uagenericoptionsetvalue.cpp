// UaGenericOptionSetValue and UaGenericOptionSetValues.
#include <uabase/uagenericoptionsetvalue.h>

#include <string.h>

#include <opcua_identifiers.h>
#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <uabase/uabinarydecoder.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uabytestring.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uastring.h>
#include "uadefinitions_p.h"
#include "uastructurefielddata_p.h"

// One Boolean per named bit; up to 64 of them held in place (option sets rarely have more).
class UaOptionSetEntries
{
public:
    // The inline array may stay uninitialised because a count of 0 means no entry is read.
    UaOptionSetEntries() : m_count(0), m_heap(nullptr) {}
    UaOptionSetEntries(const UaOptionSetEntries& other) : m_count(0), m_heap(nullptr) { *this = other; }
    ~UaOptionSetEntries() { delete[] m_heap; }
    UaOptionSetEntries& operator=(const UaOptionSetEntries& other)
    {
        // Self-assignment must be skipped: resize() frees the heap array that would then be copied
        // from.
        if (this != &other)
        {
            resize(other.m_count);
            memcpy(data(), other.data(), m_count);
        }
        return *this;
    }
    // `count` entries of the value.
    void assign(OpcUa_UInt32 count, bool value)
    {
        resize(count);
        // Filling by memset relies on OpcUa_Boolean being one byte wide, as do the copy and the
        // comparison.
        memset(data(), value ? OpcUa_True : OpcUa_False, count);
    }
    void removeAll() { resize(0); }
    OpcUa_UInt32 length() const { return m_count; }
    OpcUa_Boolean& operator[](OpcUa_UInt32 index) { return data()[index]; }
    OpcUa_Boolean operator[](OpcUa_UInt32 index) const { return data()[index]; }
    bool operator==(const UaOptionSetEntries& other) const
    {
        // A byte comparison is enough because entries are only written as OpcUa_True or
        // OpcUa_False, never as another non-zero value.
        return m_count == other.m_count && memcmp(data(), other.data(), m_count) == 0;
    }

private:
    OpcUa_Boolean* data() { return m_heap != nullptr ? m_heap : m_inline; }
    const OpcUa_Boolean* data() const { return m_heap != nullptr ? m_heap : m_inline; }
    // Drops the old contents and leaves the new entries unset, so each caller has to fill them. Up
    // to 64 entries stay in the inline array; 65 go to the heap.
    void resize(OpcUa_UInt32 count)
    {
        delete[] m_heap;
        m_heap = count > sizeof(m_inline) ? new OpcUa_Boolean[count] : nullptr;
        m_count = count;
    }
    OpcUa_UInt32 m_count;
    OpcUa_Boolean* m_heap;
    OpcUa_Boolean m_inline[64];
};

// The state that copies of a UaGenericOptionSetValue share until one of them is changed. Entry i
// of both bit lists belongs to the i-th named bit of m_definition in ascending bit order, so the
// definition and the lists must be replaced together.
class UaGenericOptionSetValuePrivate
{
public:
    // The count starts at 0; whoever creates a private passes it through addRef() to own the first
    // reference.
    UaGenericOptionSetValuePrivate() : m_refCount(0), m_block(nullptr), m_unnamed(0), m_keepsBytes(false) {}
    std::atomic<OpcUa_Int32> m_refCount;
    // The block of a decoded value the private lies in (one reference), or null on the heap.
    UaFieldBlock* m_block;
    UaOptionSetDefinition m_definition;
    UaOptionSetEntries m_bits;
    UaOptionSetEntries m_validBits; // structure form only
    // Integer forms: the bits of the integer that the definition does not name, carried unchanged.
    OpcUa_UInt64 m_unnamed;
    // Structure form, when decoded: the byte strings as they came, so that the bits the definition
    // does not name (and the strings' lengths) are carried unchanged.
    bool m_keepsBytes;
    // Setters leave these bytes alone and change only the entries; encode() merges the two through
    // overlay(), so these bytes can be out of date for named bits.
    UaByteString m_valueBytes;
    UaByteString m_validBytes;
};

// An array of option set values under one definition, shared by reference count between
// UaGenericOptionSetValues handles. It owns m_elements, and m_count must match the allocated
// length.
class UaGenericOptionSetValuesPrivate
{
public:
    explicit UaGenericOptionSetValuesPrivate(const UaOptionSetDefinition& definition)
        : m_definition(definition), m_count(0), m_elements(nullptr), m_refCount(0)
    {
    }
    ~UaGenericOptionSetValuesPrivate() { delete[] m_elements; }
    UaOptionSetDefinition m_definition;
    OpcUa_UInt32 m_count;
    UaGenericOptionSetValue* m_elements;
    std::atomic<OpcUa_Int32> m_refCount;
};

namespace
{
// One shared private stands for every value without definition, so default construction allocates
// nothing. It is never deleted, and addRef() and release() skip its count, which therefore stays
// at 0 and must not be used to judge whether it is shared.
UaGenericOptionSetValuePrivate* emptyPrivate()
{
    static UaGenericOptionSetValuePrivate* const s_empty = new UaGenericOptionSetValuePrivate();
    return s_empty;
}

inline UaGenericOptionSetValuePrivate* addRef(UaGenericOptionSetValuePrivate* p)
{
    if (p != emptyPrivate())
    {
        // Relaxed order is enough for an increment: the caller already holds a handle, so the
        // object cannot vanish meanwhile.
        p->m_refCount.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

inline void release(UaGenericOptionSetValuePrivate* p)
{
    // The empty private is tested first so that its count never moves. For others, the
    // acquire-release decrement makes the writes of all former owners visible to the thread that
    // destroys the object.
    if (p != emptyPrivate() && p->m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        // The block pointer is read before the destructor runs, since it lies inside the object
        // being destroyed.
        if (UaFieldBlock* block = p->m_block)
        {
            // A private placed in a block was built by placement new: only its destructor is
            // called, and the memory goes back with the reference on the block. The block must be
            // released last, as that may free the storage of p.
            p->~UaGenericOptionSetValuePrivate();
            block->release();
        }
        else
        {
            delete p;
        }
    }
}

inline UaGenericOptionSetValuesPrivate* addRef(UaGenericOptionSetValuesPrivate* p)
{
    p->m_refCount.fetch_add(1, std::memory_order_relaxed);
    return p;
}

inline void release(UaGenericOptionSetValuesPrivate* p)
{
    if (p->m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        delete p;
    }
}

// The target namespace of the standard XML types schema: the OptionSet structure's namespace.
const UaString& typesNamespace()
{
    static const UaString s_uri("http://opcfoundation.org/UA/2008/02/Types.xsd");
    return s_uri;
}

// Bits of each integer storage type.
int integerWidth(int code)
{
    // Width 0 marks a code that is not an integer form, such as the OptionSet structure; both
    // toVariant() methods test for it before building an integer.
    switch (code)
    {
    case UaOptionSetDefinition::BaseType_Byte:
        return 8;
    case UaOptionSetDefinition::BaseType_UInt16:
        return 16;
    case UaOptionSetDefinition::BaseType_UInt32:
        return 32;
    case UaOptionSetDefinition::BaseType_UInt64:
        return 64;
    default:
        return 0;
    }
}

typedef std::map<OpcUa_Int32, UaEnumValue> NamedBits;

// The definition's named bits by bit number; entry i of a value is the i-th of them.
const NamedBits& namedBits(const UaOptionSetDefinition& definition)
{
    // The reference points into the definition's private data, so it is usable only as long as
    // that definition stays alive and unchanged.
    return static_cast<const UaOptionSetDefinitionPrivate*>(definition.privateData())->m_bits;
}

// The entry of a bit number, or -1 when the definition does not name it.
int entryOf(const UaOptionSetDefinition& definition, int bit)
{
    const NamedBits& bits = namedBits(definition);
    const NamedBits::const_iterator it = bits.find(bit);
    // The position in ascending order, found by walking the map: with bits 1, 4 and 9 named, bit 4
    // has entry 1 and bit 5 gives -1.
    return it == bits.end() ? -1 : (int)std::distance(bits.begin(), it);
}

// Bit numbers the byte strings of the structure form carry (a bound on what a definition from a
// server makes us allocate).
const OpcUa_Int32 kMaxPackedBits = 65536;

// Bytes that hold the named bits: up to the highest bit number, one byte also for no bits.
OpcUa_Int32 packedLength(const NamedBits& bits)
{
    OpcUa_Int32 highest = 0;
    // Walks down from the largest bit number and stops at the first one below the limit, so larger
    // numbers do not lengthen the string. A negative number counts as 0.
    for (NamedBits::const_reverse_iterator it = bits.rbegin(); it != bits.rend(); ++it)
    {
        if (it->first < kMaxPackedBits)
        {
            highest = it->first > 0 ? it->first : 0;
            break;
        }
    }
    // With 9 as the highest bit this gives 9 / 8 + 1 = 2 bytes; with 7 it gives 1.
    return highest / 8 + 1;
}

// Each true entry sets the bit of its bit number.
UaByteString pack(const UaOptionSetEntries& entries, const NamedBits& bits)
{
    UaByteString bytes;
    const OpcUa_Int32 length = packedLength(bits);
    bytes.resize(length);
    // Writes only if the resize gave the wanted length, so a failed allocation is never written
    // to.
    if (bytes.length() == length)
    {
        memset(bytes.data(), 0, (size_t)length);
        OpcUa_UInt32 i = 0;
        // The map and the entries advance together, because the i-th entry belongs to the i-th
        // named bit. The length test also covers an empty entry list, which leaves all bytes zero.
        for (NamedBits::const_iterator it = bits.begin(); it != bits.end() && i < entries.length(); ++it, ++i)
        {
            const OpcUa_Int32 bit = it->first;
            if (entries[i] && bit >= 0 && bit < kMaxPackedBits)
            {
                // Bits count from the lowest bit of the first byte: with 0, 3 and 9 named and the
                // entries true, false, true, the bytes become 0x01 0x02.
                bytes.data()[bit / 8] = (OpcUa_Byte)(bytes.data()[bit / 8] | (1u << (bit % 8)));
            }
        }
    }
    return bytes;
}

// The kept bytes with each named bit set as its entry says: the other bits and the length stay
// (a null string stays null) unless a set bit lies beyond the end, which then grows the string
// with zero bytes.
UaByteString overlay(const UaByteString& kept, const UaOptionSetEntries& entries, const NamedBits& bits)
{
    UaByteString bytes = kept;
    // Any length that is not positive, as for a null string, counts as zero bytes.
    const OpcUa_Int32 length = bytes.length() > 0 ? bytes.length() : 0;
    OpcUa_Int32 needed = length;
    OpcUa_UInt32 i = 0;
    for (NamedBits::const_iterator it = bits.begin(); it != bits.end() && i < entries.length(); ++it, ++i)
    {
        // Only true entries may lengthen the string; a false bit beyond the end already reads as
        // false, so it needs no byte.
        if (entries[i] && it->first >= 0 && it->first < kMaxPackedBits && it->first / 8 + 1 > needed)
        {
            needed = it->first / 8 + 1;
        }
    }
    if (needed > length)
    {
        bytes.resize(needed);
        if (bytes.length() != needed)
        {
            // If the string could not grow, the kept bytes are returned as they were, without any
            // of the entries applied.
            return kept;
        }
        // The added bytes need clearing, since bits in them that the definition does not name must
        // read as 0.
        memset(bytes.data() + length, 0, (size_t)(needed - length));
    }
    i = 0;
    for (NamedBits::const_iterator it = bits.begin(); it != bits.end() && i < entries.length(); ++it, ++i)
    {
        const OpcUa_Int32 bit = it->first;
        // Skips numbers that have no place in the bytes. After the growth above, a bit beyond the
        // end belongs to a false entry.
        if (bit < 0 || bit >= kMaxPackedBits || bit / 8 >= bytes.length())
        {
            continue;
        }
        const OpcUa_Byte mask = (OpcUa_Byte)(1u << (bit % 8));
        // Both directions are needed, as a kept bit may have been switched off since. Kept 0x81
        // with bits 0 and 9 named and the entries false and true gives 0x80 0x02: bit 7 is not
        // named and survives.
        bytes.data()[bit / 8] = (OpcUa_Byte)(entries[i] ? (bytes.data()[bit / 8] | mask) : (bytes.data()[bit / 8] & ~mask));
    }
    return bytes;
}

// The integer bits of the named bit numbers below `width`.
OpcUa_UInt64 namedMask(int width, const NamedBits& bits)
{
    OpcUa_UInt64 mask = 0;
    for (NamedBits::const_iterator it = bits.begin(); it != bits.end(); ++it)
    {
        // The range test also keeps the shift below 64, where a shift of a 64-bit integer would be
        // undefined.
        if (it->first >= 0 && it->first < width)
        {
            mask |= (OpcUa_UInt64)1 << it->first;
        }
    }
    return mask;
}

// Entry i from the bit of the i-th bit number; bits the integer does not have are false. Returns
// the bits of the integer the definition does not name.
OpcUa_UInt64 readInteger(OpcUa_UInt64 integer, int width, const NamedBits& bits, UaOptionSetEntries& entries)
{
    OpcUa_UInt32 i = 0;
    for (NamedBits::const_iterator it = bits.begin(); it != bits.end() && i < entries.length(); ++it, ++i)
    {
        const OpcUa_Int32 bit = it->first;
        // The bounds are tested before the shift, so a bit number outside the width never reaches
        // it.
        entries[i] = bit >= 0 && bit < width && ((integer >> bit) & 1u) != 0 ? OpcUa_True : OpcUa_False;
    }
    // For 0x0B with bits 0 and 2 named and a width of 8, the entries become true and false, and
    // 0x0B & ~0x05 = 0x0A is returned. toVariant() starts from that remainder.
    return integer & ~namedMask(width, bits);
}
} // namespace

// ================================================================== UaGenericOptionSetValue

UaGenericOptionSetValue::UaGenericOptionSetValue() : d(emptyPrivate()) {}

UaGenericOptionSetValue::UaGenericOptionSetValue(const UaOptionSetDefinition& definition) : d(emptyPrivate())
{
    setDefinition(definition);
}

UaGenericOptionSetValue::UaGenericOptionSetValue(const UaVariant& value, const UaOptionSetDefinition& definition) : d(emptyPrivate())
{
    (void)setVariant(value, definition);
}

UaGenericOptionSetValue::UaGenericOptionSetValue(const UaGenericOptionSetValue& other) : d(addRef(other.d)) {}

UaGenericOptionSetValue::~UaGenericOptionSetValue()
{
    release(d);
}

UaGenericOptionSetValue& UaGenericOptionSetValue::operator=(const UaGenericOptionSetValue& other)
{
    // The new reference comes before the release, so assigning a value to itself cannot destroy
    // the private in between.
    addRef(other.d);
    release(d);
    d = other.d;
    return *this;
}

void UaGenericOptionSetValue::clear()
{
    release(d);
    d = emptyPrivate();
}

void UaGenericOptionSetValue::detach()
{
    // The empty private counts as shared although its count is 0; writing into it would change
    // every value without definition. A sole owner keeps its private, including one that lies in a
    // block.
    if (d == emptyPrivate() || d->m_refCount.load(std::memory_order_acquire) > 1)
    {
        // The copy always goes on the heap with no block, so a changed value no longer depends on
        // the block of the one it was copied from.
        UaGenericOptionSetValuePrivate* p = addRef(new UaGenericOptionSetValuePrivate());
        p->m_definition = d->m_definition;
        p->m_bits = d->m_bits;
        p->m_validBits = d->m_validBits;
        p->m_unnamed = d->m_unnamed;
        p->m_keepsBytes = d->m_keepsBytes;
        p->m_valueBytes = d->m_valueBytes;
        p->m_validBytes = d->m_validBytes;
        release(d);
        d = p;
    }
}

void UaGenericOptionSetValue::setDefinition(const UaOptionSetDefinition& definition)
{
    // Always starts a new private instead of detaching: entries, unnamed bits and kept bytes
    // belong to the old definition and must not carry over.
    release(d);
    d = addRef(new UaGenericOptionSetValuePrivate());
    d->m_definition = definition;
    const int count = definition.getChildCount();
    d->m_bits.assign(count > 0 ? (OpcUa_UInt32)count : 0, false);
    if (definition.isStructureBased())
    {
        // A value built here starts with every valid bit on and every value bit off. Integer forms
        // keep this list empty.
        d->m_validBits.assign(count > 0 ? (OpcUa_UInt32)count : 0, true);
    }
}

// Gives callers of setInteger() the number of bytes to reserve at `where`, as the private class is
// known only in this file.
size_t UaGenericOptionSetValue::privateSize()
{
    return sizeof(UaGenericOptionSetValuePrivate);
}

// Replaces the value by one read from an integer. With `where` set, the private is built in that
// memory, which must be large enough for privateSize() bytes, aligned for the private, and part of
// `block`, which must then not be null. No type check is made here, unlike in setVariant().
void UaGenericOptionSetValue::setInteger(OpcUa_UInt64 integer, const UaOptionSetDefinition& definition, UaFieldBlock* block,
                                         void* where)
{
    UaGenericOptionSetValuePrivate* p;
    if (where != nullptr)
    {
        p = new (where) UaGenericOptionSetValuePrivate();
        p->m_block = block;
        // The private holds its own reference on the block, so the memory outlives any handle that
        // still uses it; release() gives it back.
        block->addRef();
    }
    else
    {
        p = new UaGenericOptionSetValuePrivate();
    }
    addRef(p);
    release(d);
    d = p;
    d->m_definition = definition;
    const int count = definition.getChildCount();
    const OpcUa_UInt32 bits = count > 0 ? (OpcUa_UInt32)count : 0;
    d->m_bits.assign(bits, false);
    // Fills the entries in place and keeps the bits without a name. No detach is needed, as the
    // private was created just above.
    d->m_unnamed = readInteger(integer, integerWidth(definition.getBaseTypeCode()), namedBits(definition), d->m_bits);
}

namespace
{
// Entry i from the bit of the i-th bit number in the bytes; bits beyond the bytes are false.
void unpack(const OpcUa_Byte* bytes, OpcUa_Int32 length, const NamedBits& bits, UaOptionSetEntries& entries)
{
    OpcUa_UInt32 i = 0;
    for (NamedBits::const_iterator it = bits.begin(); it != bits.end() && i < entries.length(); ++it, ++i)
    {
        const OpcUa_Int32 bit = it->first;
        // A null pointer, a negative number and a bit beyond the string all give false. The tests
        // come before the byte access, so the index stays inside the bytes.
        entries[i] = (bytes != nullptr && bit >= 0 && bit < kMaxPackedBits && bit / 8 < length &&
                      (bytes[bit / 8] & (1u << (bit % 8))) != 0)
                         ? OpcUa_True
                         : OpcUa_False;
    }
}
} // namespace

// Takes a scalar in exactly the storage form the definition asks for. An integer of another width
// is refused even if its number would fit, and every failure returns before this value is changed.
OpcUa_StatusCode UaGenericOptionSetValue::setVariant(const UaVariant& value, const UaOptionSetDefinition& definition)
{
    if (value.dimensionKind() != OpcUa_VariantArrayType_Scalar)
    {
        return OpcUa_BadInvalidArgument;
    }
    const int code = definition.getBaseTypeCode();
    const OpcUa_Variant& raw = *(const OpcUa_Variant*)value;
    OpcUa_UInt64 integer = 0;
    switch (code)
    {
    case UaOptionSetDefinition::BaseType_Byte:
        if (raw.Datatype != OpcUaType_Byte)
        {
            return OpcUa_BadInvalidArgument;
        }
        integer = raw.Value.Byte;
        break;
    case UaOptionSetDefinition::BaseType_UInt16:
        if (raw.Datatype != OpcUaType_UInt16)
        {
            return OpcUa_BadInvalidArgument;
        }
        integer = raw.Value.UInt16;
        break;
    case UaOptionSetDefinition::BaseType_UInt32:
        if (raw.Datatype != OpcUaType_UInt32)
        {
            return OpcUa_BadInvalidArgument;
        }
        integer = raw.Value.UInt32;
        break;
    case UaOptionSetDefinition::BaseType_UInt64:
        if (raw.Datatype != OpcUaType_UInt64)
        {
            return OpcUa_BadInvalidArgument;
        }
        integer = raw.Value.UInt64;
        break;
    case UaOptionSetDefinition::BaseType_OptionSet:
    {
        // The structure form needs a data type id in the definition and an extension object in the
        // variant.
        if (definition.getDataTypeId().isNullId() || raw.Datatype != OpcUaType_ExtensionObject)
        {
            return OpcUa_BadInvalidArgument;
        }
        if (raw.Value.ExtensionObject == nullptr ||
            (raw.Value.ExtensionObject->Encoding != OpcUa_ExtensionObjectEncoding_Binary &&
             raw.Value.ExtensionObject->Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject))
        {
            // Only binary and decoded bodies can be read here; a missing object or a body in
            // another encoding is refused.
            return OpcUa_BadInvalidState;
        }
        // A decoded OptionSet record is read through its binary encoding, which has the same two
        // byte strings whatever the record's type.
        UaExtensionObjectValue object(*raw.Value.ExtensionObject);
        if (object.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).isNotGood())
        {
            return OpcUa_BadInvalidState;
        }
        // A body of another type may well read as two byte strings: only the set's own encoding
        // and the OptionSet structure's are taken (any, when the set has no encoding id).
        const UaNodeId typeId = object.encodingTypeId();
        const UaNodeId ownId = definition.getBinaryEncodingId();
        if (!ownId.isNullId() && typeId != ownId && typeId != UaNodeId(OpcUaId_OptionSet_Encoding_DefaultBinary, 0))
        {
            return OpcUa_BadTypeMismatch;
        }
        // Decoding goes into a local value, so a body that fails to decode does not disturb the
        // current one.
        UaGenericOptionSetValue decoded(definition);
        UaBinaryDecoder decoder;
        OpcUa_StatusCode status = decoder.open(*object.binaryBody()).statusCode();
        if (OpcUa_IsGood(status))
        {
            status = decoded.decode(decoder);
        }
        if (OpcUa_IsNotGood(status))
        {
            return status;
        }
        *this = decoded;
        return OpcUa_Good;
    }
    default:
        // A base type that is neither one of the four integers nor the OptionSet structure has no
        // form to read.
        return OpcUa_BadInvalidState;
    }
    setDefinition(definition);
    // setDefinition() has just made a private with this handle as its only owner, so the entries
    // can be written directly.
    d->m_unnamed = readInteger(integer, integerWidth(code), namedBits(definition), d->m_bits);
    return OpcUa_Good;
}

// Takes a bit number, not an entry index. An unnamed bit returns false, which only `status` tells
// apart from a named bit that is off; the pointer may be null.
bool UaGenericOptionSetValue::getBitValue(int bit, OpcUa_StatusCode* status) const
{
    const int entry = entryOf(d->m_definition, bit);
    const bool valid = entry >= 0 && (OpcUa_UInt32)entry < d->m_bits.length();
    if (status != nullptr)
    {
        *status = valid ? OpcUa_Good : OpcUa_BadInvalidArgument;
    }
    // The check on `valid` must come first, because an unnamed bit has entry -1.
    return valid && d->m_bits[(OpcUa_UInt32)entry] != OpcUa_False;
}

bool UaGenericOptionSetValue::getValidBit(int bit, OpcUa_StatusCode* status) const
{
    OpcUa_StatusCode code = OpcUa_Good;
    const int entry = entryOf(d->m_definition, bit);
    // The form is tested before the bit, so an integer-based set reports a type mismatch even for
    // a bit number it does not name.
    if (!d->m_definition.isStructureBased())
    {
        code = OpcUa_BadTypeMismatch;
    }
    else if (entry < 0 || (OpcUa_UInt32)entry >= d->m_validBits.length())
    {
        code = OpcUa_BadInvalidArgument;
    }
    if (status != nullptr)
    {
        *status = code;
    }
    // A good code implies that the entry is in range, which is what makes the access after it
    // valid.
    return OpcUa_IsGood(code) && d->m_validBits[(OpcUa_UInt32)entry] != OpcUa_False;
}

OpcUa_StatusCode UaGenericOptionSetValue::setBitValue(int bit, bool value)
{
    const int entry = entryOf(d->m_definition, bit);
    // Unnamed bits cannot be set, so the remainder in m_unnamed never overlaps with an entry.
    if (entry < 0 || (OpcUa_UInt32)entry >= d->m_bits.length())
    {
        return OpcUa_BadInvalidArgument;
    }
    // Detaching only after the checks avoids a needless copy when the call is refused. The entry
    // index stays right, since the copy has the same definition.
    detach();
    d->m_bits[(OpcUa_UInt32)entry] = value ? OpcUa_True : OpcUa_False;
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericOptionSetValue::setValidBit(int bit, bool value)
{
    // Integer forms have no valid bits to store, so this fails before the bit number is looked at.
    if (!d->m_definition.isStructureBased())
    {
        return OpcUa_BadTypeMismatch;
    }
    const int entry = entryOf(d->m_definition, bit);
    if (entry < 0 || (OpcUa_UInt32)entry >= d->m_validBits.length())
    {
        return OpcUa_BadInvalidArgument;
    }
    detach();
    d->m_validBits[(OpcUa_UInt32)entry] = value ? OpcUa_True : OpcUa_False;
    return OpcUa_Good;
}

int UaGenericOptionSetValue::bitCount() const
{
    // Counts the named bits, not the width of the storage: a UInt32 set with three names gives 3.
    return (int)d->m_bits.length();
}

UaOptionSetDefinition UaGenericOptionSetValue::getDefinition() const
{
    return d->m_definition;
}

UaNodeId UaGenericOptionSetValue::getBinaryEncodingId() const
{
    return d->m_definition.getBinaryEncodingId();
}

OpcUa_StatusCode UaGenericOptionSetValue::toVariant(OpcUa_Variant& out, int encoding) const
{
    // The old content is cleared first, so `out` must be an initialised variant; if an error
    // returns below for an unknown form, it is left empty.
    OpcUa_Variant_Clear(&out);
    const int code = d->m_definition.getBaseTypeCode();
    if (code == UaOptionSetDefinition::BaseType_OptionSet)
    {
        return UaAbstractGenericValue::toVariant(out, encoding);
    }
    const int width = integerWidth(code);
    if (width == 0)
    {
        return OpcUa_BadInvalidState; // a storage code without a form: nothing to give
    }
    // Starting from the unnamed bits carries them through a read and write: with 0x0A kept and bit
    // 0 on, the result is 0x0B again.
    OpcUa_UInt64 integer = d->m_unnamed;
    const NamedBits& bits = namedBits(d->m_definition);
    OpcUa_UInt32 i = 0;
    for (NamedBits::const_iterator it = bits.begin(); it != bits.end() && i < d->m_bits.length(); ++it, ++i)
    {
        // A named bit beyond the width is left out, as the integer has no place for it.
        if (d->m_bits[i] && it->first >= 0 && it->first < width)
        {
            integer |= (OpcUa_UInt64)1 << it->first;
        }
    }
    switch (code)
    {
    case UaOptionSetDefinition::BaseType_Byte:
        out.Datatype = OpcUaType_Byte;
        out.Value.Byte = (OpcUa_Byte)integer;
        break;
    case UaOptionSetDefinition::BaseType_UInt16:
        out.Datatype = OpcUaType_UInt16;
        out.Value.UInt16 = (OpcUa_UInt16)integer;
        break;
    case UaOptionSetDefinition::BaseType_UInt32:
        out.Datatype = OpcUaType_UInt32;
        out.Value.UInt32 = (OpcUa_UInt32)integer;
        break;
    // Only UInt64 can arrive here, since codes without a width returned earlier.
    default:
        out.Datatype = OpcUaType_UInt64;
        out.Value.UInt64 = integer;
        break;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericOptionSetValue::toVariant(UaVariant& out, int encoding) const
{
    OpcUa_Variant raw;
    OpcUa_Variant_Initialize(&raw);
    OpcUa_StatusCode status = toVariant(raw, encoding);
    // The raw variant is handed over and not cleared here. This happens on failure too, so `out`
    // never keeps its earlier value.
    out.adoptRaw(raw);
    return status;
}

// Reads two fields in the order of the structure form, the value bytes and then the valid bytes.
// The definition must be set beforehand, as it supplies the field descriptions and the names of
// the bits.
OpcUa_StatusCode UaGenericOptionSetValue::decode(UaAbstractDecoder& decoder)
{
    decoder.pushNamespace(typesNamespace());
    const UaStructureDefinition form = d->m_definition.toStructureDefinition();
    OpcUa_StatusCode status = OpcUa_Good;
    UaStructureFieldData value = decodeField(decoder, form.getField(0), status);
    UaStructureFieldData validBits;
    if (OpcUa_IsGood(status))
    {
        validBits = decodeField(decoder, form.getField(1), status);
    }
    // A failed decode leaves the value as it was.
    if (OpcUa_IsGood(status))
    {
        // Like detach(), but only the definition is copied, because everything else is overwritten
        // below. A sole owner reuses its private.
        if (d == emptyPrivate() || d->m_refCount.load(std::memory_order_acquire) > 1)
        {
            UaGenericOptionSetValuePrivate* p = addRef(new UaGenericOptionSetValuePrivate());
            p->m_definition = d->m_definition;
            release(d);
            d = p;
        }
        d->m_bits.removeAll();
        d->m_validBits.removeAll();
        d->m_unnamed = 0;
        UaByteString valueBytes;
        UaByteString validBytes;
        value.variant().convertToByteString(valueBytes);
        validBits.variant().convertToByteString(validBytes);
        // From now on encode() starts from the received bytes, so their lengths and unnamed bits
        // survive a decode followed by an encode.
        d->m_keepsBytes = true;
        d->m_valueBytes = valueBytes;
        d->m_validBytes = validBytes;
        const int count = d->m_definition.getChildCount();
        // The list needs its length before unpack() runs, which fills existing entries and adds
        // none.
        d->m_bits.assign(count > 0 ? (OpcUa_UInt32)count : 0, false);
        const NamedBits& bits = namedBits(d->m_definition);
        unpack(valueBytes.data(), valueBytes.length(), bits, d->m_bits);
        if (d->m_definition.isStructureBased())
        {
            // Starts from false, unlike setDefinition(): a valid bit missing from the received
            // bytes stays off.
            d->m_validBits.assign(count > 0 ? (OpcUa_UInt32)count : 0, false);
            unpack(validBytes.data(), validBytes.length(), bits, d->m_validBits);
        }
    }
    // Reached on success and failure alike, so the namespace pushed at the start is always taken
    // off again.
    decoder.popNamespace();
    return status;
}

OpcUa_StatusCode UaGenericOptionSetValue::encode(UaAbstractEncoder& encoder) const
{
    if (d->m_definition.isEmptyDefinition())
    {
        return OpcUa_BadInvalidState; // no type: nothing a reader could tell apart from another
    }
    encoder.pushNamespace(typesNamespace());
    const UaStructureDefinition form = d->m_definition.toStructureDefinition();
    const NamedBits& bits = namedBits(d->m_definition);
    // A decoded value goes out as received, with only the named bits adjusted; one built here is
    // packed to the shortest string that holds its highest named bit below the limit.
    UaByteString valueBytes = d->m_keepsBytes ? overlay(d->m_valueBytes, d->m_bits, bits) : pack(d->m_bits, bits);
    UaByteString validBytes = d->m_keepsBytes ? overlay(d->m_validBytes, d->m_validBits, bits) : pack(d->m_validBits, bits);
    UaVariant variant;
    variant.assignByteString(valueBytes, true);
    UaStructureFieldData data;
    data.setVariant(variant);
    OpcUa_StatusCode status = encodeField(encoder, form.getField(0), data);
    // The second field is written only after the first succeeded; the variant and field data are
    // reused for it.
    if (OpcUa_IsGood(status))
    {
        variant.assignByteString(validBytes, true);
        data.setVariant(variant);
        status = encodeField(encoder, form.getField(1), data);
    }
    // Pops on both outcomes, to match the push above.
    encoder.popNamespace();
    return status;
}

bool UaGenericOptionSetValue::operator==(const UaGenericOptionSetValue& other) const
{
    if (d == other.d)
    {
        return true;
    }
    // The cheap parts come first: values with different definitions, entries or unnamed integer
    // bits are unequal, whatever bytes they carry.
    if (!(d->m_definition == other.d->m_definition && d->m_bits == other.d->m_bits &&
          d->m_validBits == other.d->m_validBits && d->m_unnamed == other.d->m_unnamed))
    {
        return false;
    }
    // Settles two cases without building strings: neither side keeps bytes, or both keep identical
    // ones. Equal entries over equal bytes encode the same.
    if (d->m_keepsBytes == other.d->m_keepsBytes &&
        (!d->m_keepsBytes || (d->m_valueBytes == other.d->m_valueBytes && d->m_validBytes == other.d->m_validBytes)))
    {
        return true;
    }
    // One of them carries the bytes it was decoded from: equal when both encode alike.
    const NamedBits& bits = namedBits(d->m_definition);
    // Makes the same choice as encode(), so the two must be changed together. With one byte of
    // named bits, a decoded 0x01 and a built value with only bit 0 on both give 0x01 here.
    const auto valueOf = [&bits](const UaGenericOptionSetValuePrivate* p) {
        return p->m_keepsBytes ? overlay(p->m_valueBytes, p->m_bits, bits) : pack(p->m_bits, bits);
    };
    const auto validOf = [&bits](const UaGenericOptionSetValuePrivate* p) {
        return p->m_keepsBytes ? overlay(p->m_validBytes, p->m_validBits, bits) : pack(p->m_validBits, bits);
    };
    return valueOf(d) == valueOf(other.d) && validOf(d) == validOf(other.d);
}

// ================================================================== UaGenericOptionSetValues

UaGenericOptionSetValues::UaGenericOptionSetValues(const UaOptionSetDefinition& definition)
    : d(addRef(new UaGenericOptionSetValuesPrivate(definition)))
{
}

UaGenericOptionSetValues::UaGenericOptionSetValues(const UaVariant& value, const UaOptionSetDefinition& definition)
    : d(addRef(new UaGenericOptionSetValuesPrivate(definition)))
{
    (void)setVariant(value);
}

UaGenericOptionSetValues::UaGenericOptionSetValues(const UaGenericOptionSetValues& other) : d(addRef(other.d)) {}

UaGenericOptionSetValues::~UaGenericOptionSetValues()
{
    release(d);
}

UaGenericOptionSetValues& UaGenericOptionSetValues::operator=(const UaGenericOptionSetValues& other)
{
    // Same order as for the single value: the reference is taken before the old one is released,
    // so self-assignment is harmless.
    addRef(other.d);
    release(d);
    d = other.d;
    return *this;
}

UaOptionSetDefinition UaGenericOptionSetValues::getDefinition() const
{
    return d->m_definition;
}

OpcUa_UInt32 UaGenericOptionSetValues::length() const
{
    return d->m_count;
}

// There is no range check: the index must be below length(), and an empty array has no element to
// refer to.
UaGenericOptionSetValue& UaGenericOptionSetValues::operator[](OpcUa_UInt32 index)
{
    return d->m_elements[index];
}

const UaGenericOptionSetValue& UaGenericOptionSetValues::operator[](OpcUa_UInt32 index) const
{
    return d->m_elements[index];
}

// Makes `count` elements without a definition, for a caller that fills each one itself; create()
// is the variant that gives them the definition.
void UaGenericOptionSetValues::allocateEmpty(OpcUa_UInt32 count)
{
    // A sole owner with no elements can take the new array in place; as its count is 0, there is
    // no earlier array to free.
    if (d->m_refCount.load(std::memory_order_acquire) <= 1 && d->m_count == 0)
    {
        if (count != 0)
        {
            d->m_elements = new UaGenericOptionSetValue[count];
            d->m_count = count;
        }
        return;
    }
    // Otherwise a new private with the same definition takes over, and other handles keep their
    // elements.
    UaGenericOptionSetValuesPrivate* p = addRef(new UaGenericOptionSetValuesPrivate(d->m_definition));
    if (count != 0)
    {
        p->m_elements = new UaGenericOptionSetValue[count];
        p->m_count = count;
    }
    release(d);
    d = p;
}

void UaGenericOptionSetValues::clear()
{
    // Already empty and not shared, so there is nothing to replace.
    if (d->m_refCount.load(std::memory_order_acquire) <= 1 && d->m_count == 0)
    {
        return;
    }
    // Only the elements go; the definition moves to the new private, so the array can be filled
    // again.
    UaGenericOptionSetValuesPrivate* p = addRef(new UaGenericOptionSetValuesPrivate(d->m_definition));
    release(d);
    d = p;
}

void UaGenericOptionSetValues::create(OpcUa_UInt32 count)
{
    UaGenericOptionSetValuesPrivate* p = addRef(new UaGenericOptionSetValuesPrivate(d->m_definition));
    if (count != 0)
    {
        p->m_elements = new UaGenericOptionSetValue[count];
        p->m_count = count;
        for (OpcUa_UInt32 i = 0; i < count; ++i)
        {
            // Every element gets its own private, with all bits off and, in the structure form,
            // all valid bits on.
            p->m_elements[i].setDefinition(d->m_definition);
        }
    }
    // The old private is released only now, because its definition is still read in the loop
    // above.
    release(d);
    d = p;
}

OpcUa_StatusCode UaGenericOptionSetValues::setVariant(const UaVariant& value)
{
    // Only one-dimensional arrays are taken; a scalar or a matrix is refused.
    if (value.dimensionKind() != OpcUa_VariantArrayType_Array)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_Int32 count = value.arrayElementCount();
    UaGenericOptionSetValuesPrivate* p = addRef(new UaGenericOptionSetValuesPrivate(d->m_definition));
    // A count of zero or less gives an empty array and still succeeds.
    if (count > 0)
    {
        p->m_elements = new UaGenericOptionSetValue[count];
        p->m_count = (OpcUa_UInt32)count;
        for (OpcUa_Int32 i = 0; i < count; ++i)
        {
            // An element that does not convert refuses the whole array: it would be kept without
            // bits and written back as 0.
            const OpcUa_StatusCode status = p->m_elements[i].setVariant(value.arrayElement((OpcUa_UInt32)i), d->m_definition);
            if (OpcUa_IsNotGood(status))
            {
                // Frees the new private with all elements converted so far; this handle still
                // holds its old array.
                release(p);
                return status;
            }
        }
    }
    release(d);
    d = p;
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericOptionSetValues::toVariant(UaVariant& out, int encoding) const
{
    // Emptied up front, so `out` holds nothing after any of the error returns below.
    out.makeEmpty();
    const int code = d->m_definition.getBaseTypeCode();
    const OpcUa_UInt32 count = d->m_count;
    if (code == UaOptionSetDefinition::BaseType_OptionSet)
    {
        UaExtensionObjectArray objects;
        OpcUa_StatusCode status = objects.allocate(count);
        // Stops at the first element that fails; its status is then returned and the objects
        // collected so far are not handed out.
        for (OpcUa_UInt32 i = 0; i < count && OpcUa_IsGood(status); ++i)
        {
            OpcUa_Variant element;
            OpcUa_Variant_Initialize(&element);
            status = d->m_elements[i].toVariant(element, encoding);
            if (OpcUa_IsGood(status) && element.Datatype == OpcUaType_ExtensionObject && element.Value.ExtensionObject != nullptr)
            {
                // Moved into the array: the element's structure is freed without its content.
                OpcUa_ExtensionObject_Clear(&objects[i]);
                memcpy(&objects[i], element.Value.ExtensionObject, sizeof(OpcUa_ExtensionObject));
                OpcUa_Memory_Free(element.Value.ExtensionObject);
            }
            else
            {
                // An element that was not moved still owns its content and is freed here.
                OpcUa_Variant_Clear(&element);
            }
        }
        if (OpcUa_IsGood(status))
        {
            out.assignExtensionObjectArray(objects, true);
        }
        return status;
    }
    // One integer type serves the whole array, chosen from the definition's base type and not from
    // the elements.
    const int width = integerWidth(code);
    if (width == 0)
    {
        return OpcUa_BadInternalError;
    }
    OpcUa_Variant raw;
    OpcUa_Variant_Initialize(&raw);
    const OpcUa_BuiltInType type = code == UaOptionSetDefinition::BaseType_Byte     ? OpcUaType_Byte
                                   : code == UaOptionSetDefinition::BaseType_UInt16 ? OpcUaType_UInt16
                                   : code == UaOptionSetDefinition::BaseType_UInt32 ? OpcUaType_UInt32
                                                                                    : OpcUaType_UInt64;
    const OpcUa_UInt32 size = UaVariant::builtInTypeSize((OpcUa_Byte)type);
    OpcUa_Byte* buffer = nullptr;
    // An empty array needs no buffer: the result is still an array of the chosen type, with length
    // 0 and a null pointer.
    if (count > 0)
    {
        // Uses the stack's allocator because the buffer becomes part of the raw variant, whose
        // owner later frees it.
        buffer = (OpcUa_Byte*)OpcUa_Memory_Alloc(count * size);
        if (buffer == nullptr)
        {
            return OpcUa_BadOutOfMemory;
        }
    }
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        OpcUa_Variant element;
        OpcUa_Variant_Initialize(&element);
        // The encoding passed here has no effect on integer elements; it matters only for the
        // structure form, which was handled above.
        const OpcUa_StatusCode status = d->m_elements[i].toVariant(element, OpcUa_ExtensionObjectEncoding_Binary);
        if (OpcUa_IsNotGood(status))
        {
            // An element without definition has no integer: no array rather than a made-up 0.
            OpcUa_Variant_Clear(&element);
            // Before the handover the buffer belongs to this method, so an early return has to
            // free it.
            OpcUa_Memory_Free(buffer);
            return status;
        }
        OpcUa_UInt64 integer = 0;
        // Reads the integer by the element's own type, since an element may carry a definition
        // other than that of the array; the second switch then converts it to the array's type.
        switch (element.Datatype)
        {
        case OpcUaType_Byte:
            integer = element.Value.Byte;
            break;
        case OpcUaType_UInt16:
            integer = element.Value.UInt16;
            break;
        case OpcUaType_UInt32:
            integer = element.Value.UInt32;
            break;
        case OpcUaType_UInt64:
            integer = element.Value.UInt64;
            break;
        default:
            break;
        }
        OpcUa_Variant_Clear(&element);
        switch (type)
        {
        case OpcUaType_Byte:
            buffer[i] = (OpcUa_Byte)integer;
            break;
        case OpcUaType_UInt16:
            ((OpcUa_UInt16*)buffer)[i] = (OpcUa_UInt16)integer;
            break;
        case OpcUaType_UInt32:
            ((OpcUa_UInt32*)buffer)[i] = (OpcUa_UInt32)integer;
            break;
        default:
            ((OpcUa_UInt64*)buffer)[i] = integer;
            break;
        }
    }
    // The fields describe the buffer to its next owner: type and length must match what was
    // allocated, and after adoptRaw() the buffer must not be freed here.
    raw.Datatype = (OpcUa_Byte)type;
    raw.ArrayType = OpcUa_VariantArrayType_Array;
    raw.Value.Array.Length = (OpcUa_Int32)count;
    raw.Value.Array.Value.Array = buffer;
    out.adoptRaw(raw);
    return OpcUa_Good;
}

bool UaGenericOptionSetValues::operator==(const UaGenericOptionSetValues& other) const
{
    if (d == other.d)
    {
        return true;
    }
    // The counts must agree before the loop, which indexes both arrays with the same bound.
    if (d->m_definition != other.d->m_definition || d->m_count != other.d->m_count)
    {
        return false;
    }
    for (OpcUa_UInt32 i = 0; i < d->m_count; ++i)
    {
        // Elements are compared in order by their own equality, so decoded and built values can
        // still match here.
        if (d->m_elements[i] != other.d->m_elements[i])
        {
            return false;
        }
    }
    return true;
}
