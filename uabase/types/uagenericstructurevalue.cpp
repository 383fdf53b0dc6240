// UaGenericStructureValue and UaGenericStructureValues.
#include <uabase/uagenericstructurevalue.h>

#include <mutex>
#include <new>
#include <typeinfo>
#include <vector>

#include <opcua_memory.h>
#include <opcua_proxystub.h>
#include <opcua_statuscodes.h>
#include <uabase/uabinarydecoder.h>
#include <uabase/uabinaryencoder.h>
#include <uabase/uagenericoptionsetvalue.h>
#include <uabase/uagenericunionvalue.h>
#include "uagenericpacked_p.h"
#include "uagenericvalue_p.h"
#include "uastructurefielddata_p.h"

// State behind one or more UaGenericStructureValue handles, copied only when a handle writes. It
// is in one of two forms: the compact record alone, where m_record and m_layout describe the value
// and m_fields is still empty, or the slots in m_fields. The change goes from record to slots and
// not back, and code that reads m_fields has to call unpack() before it does.
class UaGenericStructureValuePrivate
{
public:
    // Starts at zero references, so whoever stores the pointer in a handle has to pass it through
    // addRef(). The shared empty private is made this way too and stays at zero.
    UaGenericStructureValuePrivate()
        : m_refCount(0), m_block(nullptr), m_inBlock(false), m_inPackedBlock(false), m_packed(nullptr), m_record(nullptr), m_layout(nullptr),
          m_unpacked(false)
    {
    }
    // Counting the reference of its first handle.
    explicit UaGenericStructureValuePrivate(const UaStructureDefinition& definition)
        : m_refCount(1),
          m_definition(definition),
          m_block(nullptr),
          m_inBlock(false),
          m_inPackedBlock(false),
          m_packed(nullptr),
          m_record(nullptr),
          m_layout(nullptr),
          m_unpacked(false)
    {
    }
    // release() takes the pointer out of m_packed before it runs this destructor. The private may
    // lie in that block, and giving up the last reference from in here would free the memory under
    // the running destructor.
    ~UaGenericStructureValuePrivate()
    {
        if (m_packed != nullptr)
        {
            m_packed->release();
        }
    }
    // Whether the value is in its compact record form only: the slots are then not made yet.
    bool packedOnly() const { return m_packed != nullptr && !m_unpacked.load(std::memory_order_acquire); }

    // Handles that point here. Above 1, a writer has to take a copy first (see detach()). For the
    // shared empty private the number has no meaning.
    std::atomic<OpcUa_Int32> m_refCount;
    UaStructureDefinition m_definition;
    // One slot per field of the definition, in the same order. An empty slot stands for an absent
    // optional field. The length is 0 after setDefinition() without defaults and as long as only
    // the record exists.
    UaStructureFieldDataArray m_fields;
    // A decoded value's slots and their privates share one block, of which the private holds one
    // reference; the private itself lies in the block too when it was made by the decode.
    UaFieldBlock* m_block;
    // Decides how release() ends the private's life: one placed in a block gets only its
    // destructor called, since the memory belongs to the block, while one from the heap is
    // deleted.
    bool m_inBlock;
    // Lies in front of the records of m_packed.
    bool m_inPackedBlock;
    // A value decoded in compact form: its record in a block the private holds a reference of.
    // The slots are made from it on first use (m_unpacked); from then on they hold the value.
    UaPackedBlock* m_packed;
    // Points into the records of m_packed, to the value's own record or to a nested one inside a
    // larger record. It is valid only while the reference on m_packed is held.
    char* m_record;
    // Owned by the definition record, not by this private. The definition held in the packed block
    // keeps it alive.
    const UaPackedLayout* m_layout;
    // Set once, as the last step of making the slots. The release store pairs with the acquire
    // load in packedOnly(), so a thread that reads true also sees the finished slots without
    // taking the lock.
    std::atomic<bool> m_unpacked;
};

// An array's private and its elements lie in one block.
class UaGenericStructureValuesPrivate
{
public:
    // A private with `count` elements without definition; null without memory.
    // `extra` bytes after the elements stay for the caller (extraAt()), in the same block; without
    // memory for them the result is null.
    static UaGenericStructureValuesPrivate* create(const UaStructureDefinition& definition, OpcUa_UInt32 count, size_t extra = 0)
    {
        // The elements start at the first aligned offset behind the private, and the caller's
        // extra bytes at the next aligned offset behind the elements. extraAt() repeats this sum,
        // so a change here has to be made there as well.
        const size_t offset = uaFieldAlign(sizeof(UaGenericStructureValuesPrivate));
        UaFieldBlock* block = UaFieldBlock::create(uaFieldAlign(offset + (size_t)count * sizeof(UaGenericStructureValue)) + extra);
        if (block == nullptr)
        {
            // Only a caller that asked for extra bytes gets null, because it can fall back to a
            // plain array. With extra 0 an exception is thrown instead, so those callers use the
            // result without a test.
            if (extra != 0)
            {
                return nullptr;
            }
            throw std::bad_alloc();
        }
        // The private takes over the creator's reference of the block, and destroy() gives it
        // back. Its own count starts at 0, so the result still has to go through addRef().
        UaGenericStructureValuesPrivate* p = new (block->storage()) UaGenericStructureValuesPrivate(definition, block);
        if (count != 0)
        {
            p->m_elements = reinterpret_cast<UaGenericStructureValue*>(block->storage() + offset);
            for (OpcUa_UInt32 i = 0; i < count; ++i)
            {
                // The elements are raw memory until constructed here. A default value points to
                // the shared empty private, so this allocates nothing per element.
                new (&p->m_elements[i]) UaGenericStructureValue();
            }
            p->m_count = count;
        }
        return p;
    }
    // Runs when the last handle is gone. The elements and the private lie inside the block, so the
    // block pointer is read first and released last. An element whose own private was placed in
    // the same block gives back a separate block reference when it is destroyed, and the array's
    // reference keeps the memory valid through the loop.
    static void destroy(UaGenericStructureValuesPrivate* p)
    {
        UaFieldBlock* block = p->m_block;
        for (OpcUa_UInt32 i = p->m_count; i > 0; --i)
        {
            p->m_elements[i - 1].~UaGenericStructureValue();
        }
        p->~UaGenericStructureValuesPrivate();
        if (block != nullptr)
        {
            block->release();
        }
    }
    // The block and the caller's bytes behind the elements.
    UaFieldBlock* block() const { return m_block; }
    // Start of the extra bytes asked for in create(). It depends on m_count being the count the
    // block was made for.
    char* extraAt() const
    {
        const size_t offset = uaFieldAlign(sizeof(UaGenericStructureValuesPrivate));
        return m_block->storage() + uaFieldAlign(offset + (size_t)m_count * sizeof(UaGenericStructureValue));
    }
    // The shared empty array of handles made without definition; never counted nor freed.
    UaGenericStructureValuesPrivate() : m_refCount(0), m_count(0), m_elements(nullptr), m_block(nullptr) {}

    UaStructureDefinition m_definition;
    std::atomic<OpcUa_Int32> m_refCount;
    // Set after the elements are constructed. It is the number destroy() runs destructors for.
    OpcUa_UInt32 m_count;
    UaGenericStructureValue* m_elements;

private:
    UaGenericStructureValuesPrivate(const UaStructureDefinition& definition, UaFieldBlock* block)
        : m_definition(definition), m_refCount(0), m_count(0), m_elements(nullptr), m_block(block)
    {
    }
    // Null only for the shared empty array. The private itself lies in this block, which is why it
    // is not freed with delete.
    UaFieldBlock* m_block;
};

namespace
{
// Every value without definition shares this private; it is never counted nor deleted.
UaGenericStructureValuePrivate* emptyPrivate()
{
    // Held by pointer and left allocated at exit, so that handles destroyed late, such as those in
    // other static objects, can still compare against it.
    static UaGenericStructureValuePrivate* const s_empty = new UaGenericStructureValuePrivate();
    return s_empty;
}

// Relaxed order is enough because the caller already has the private through a live handle or has
// just made it, so it cannot be freed meanwhile. The shared empty private is skipped, which spares
// default values a counter that threads would contend for.
inline UaGenericStructureValuePrivate* addRef(UaGenericStructureValuePrivate* p)
{
    if (p != emptyPrivate())
    {
        p->m_refCount.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

inline void release(UaGenericStructureValuePrivate* p)
{
    // The acquire and release order makes the writes done through other handles visible to the
    // thread that destroys the private.
    if (p != emptyPrivate() && p->m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        // The packed block goes last: the private may lie in it.
        UaPackedBlock* packed = p->m_packed;
        // Cleared so that the destructor does not release the block too. The reference now belongs
        // to this function and is given back at its end.
        p->m_packed = nullptr;
        UaFieldBlock* block = p->m_block;
        if (block != nullptr)
        {
            // The slot privates of the same block go in one step.
            const OpcUa_Int32 destroyed = p->m_fields.destroyUnsharedIn(block);
            // A private can own a block without lying in it: decodeWith() keeps a private made by
            // setDefinition() and puts only the slots in the block. Such a private came from the
            // heap and is deleted.
            if (p->m_inBlock)
            {
                p->~UaGenericStructureValuePrivate();
            }
            else
            {
                delete p;
            }
            // Gives back the references of the destroyed slot privates and the private's own in a
            // single step. With 3 slot privates destroyed it releases 4. Slot privates that are
            // still shared elsewhere keep their references, and with them the block.
            block->release(destroyed + 1);
        }
        else if (p->m_inPackedBlock)
        {
            // The memory goes with the packed block below. The pointer was copied out beforehand
            // because p can no longer be read after this.
            p->~UaGenericStructureValuePrivate();
        }
        else
        {
            delete p;
        }
        if (packed != nullptr)
        {
            packed->release();
        }
    }
}

UaGenericStructureValuesPrivate* emptyValuesPrivate()
{
    static UaGenericStructureValuesPrivate* const s_empty = new UaGenericStructureValuesPrivate();
    return s_empty;
}

inline UaGenericStructureValuesPrivate* addRef(UaGenericStructureValuesPrivate* p)
{
    if (p != emptyValuesPrivate())
    {
        p->m_refCount.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

inline void release(UaGenericStructureValuesPrivate* p)
{
    if (p != emptyValuesPrivate() && p->m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        UaGenericStructureValuesPrivate::destroy(p);
    }
}

// Serialises the first reads of values decoded in compact form, which make their slots.
std::mutex& unpackMutex(const void* p)
{
    // A fixed set of locks shared by address instead of one mutex per value. The low 6 bits are
    // dropped, so 0x1000 gives 64 % 16 = 0 and 0x1040 gives 65 % 16 = 1, while 0x1400 gives 80 %
    // 16 = 0 and shares the first lock. Unrelated values can therefore meet on one lock, and since
    // std::mutex is not recursive, nothing done while holding one may unpack another value.
    static std::mutex s_locks[16];
    return s_locks[(reinterpret_cast<size_t>(p) >> 6) % 16];
}

// The definitions whose defaults are being built on this thread, innermost last: a non-optional
// field that contains its own structure again is left without data instead of recursing forever.
const size_t MaxDefaultDepth = 100;
// Each entry is the private of a definition, pushed by createDefaultFieldValues() while it fills
// the fields of that type. Being per thread, it needs no lock and does not mix values built at the
// same time.
thread_local std::vector<const void*> t_defaulting;
// Nested structure values made for one outermost value: structures that each hold several of
// the next would otherwise make exponentially many. The ones past it are left without data too.
const size_t MaxDefaultValues = 65536;
// Set back to 0 when an outermost value starts, so the limit counts per outermost value and not
// over the life of the thread.
thread_local size_t t_defaultValues = 0;

} // namespace

// ================================================================== shared helpers

OpcUa_StatusCode uaGenericBinaryBody(const UaExtensionObjectValue& extensionObject, const UaNodeId& encodingId,
                                     UaExtensionObjectValue& converted, const OpcUa_ByteString*& body)
{
    // Stays null on each failing return. On success the body is borrowed, not owned: it belongs to
    // the source object, or to `converted` when a conversion was needed, so both have to outlive
    // its use.
    body = nullptr;
    const UaExtensionObjectValue* source = &extensionObject;
    if (extensionObject.encoding() == OpcUa_ExtensionObjectEncoding_EncodeableObject)
    {
        // The change of encoding is done on the caller's scratch object because the source is
        // const. It comes before the type check, since the id compared below is the one of the
        // binary encoding.
        converted = extensionObject;
        if (converted.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).isNotGood())
        {
            return OpcUa_BadNotSupported;
        }
        source = &converted;
    }
    if (source->encoding() != OpcUa_ExtensionObjectEncoding_Binary)
    {
        return OpcUa_BadNotSupported;
    }
    // A body of another type could still decode into plausible but wrong fields, so the encoding
    // id has to match before any byte is read.
    if (source->encodingTypeId() != encodingId)
    {
        return OpcUa_BadTypeMismatch;
    }
    body = source->binaryBody();
    return OpcUa_Good;
}

// Finds the binary body of one raw array element, or returns null when the element has another
// type or an encoding that gives no binary body. A binary element is used in place without
// conversion.
const OpcUa_ByteString* uaGenericElementBody(const OpcUa_ExtensionObject& element, const UaNodeId& encodingId,
                                             UaExtensionObjectValue& converted)
{
    if (element.Encoding == OpcUa_ExtensionObjectEncoding_Binary)
    {
        return UaNodeId(element.TypeId.NodeId) == encodingId ? &element.Body.Binary : nullptr;
    }
    const OpcUa_ByteString* body = nullptr;
    // The wrapper made from the element is a temporary that ends with this condition. The body
    // outlives it because in the EncodeableObject case uaGenericBinaryBody() takes the body from
    // `converted`, which the caller owns.
    if (element.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
        OpcUa_IsGood(uaGenericBinaryBody(UaExtensionObjectValue(element), encodingId, converted, body)))
    {
        return body;
    }
    return nullptr;
}

// Compares the data of two slots. Slots that share one private are equal without looking inside,
// which makes comparing copies of a value cheap. Slots of different kinds are unequal, whatever
// they hold.
bool uaFieldDataEqual(const UaStructureFieldData& a, const UaStructureFieldData& b)
{
    if (a.privateData() == b.privateData())
    {
        return true;
    }
    if (a.kind() != b.kind())
    {
        return false;
    }
    switch (a.kind())
    {
    case FieldDataKind_Variant:
        return a.variant() == b.variant();
    case FieldDataKind_GenericValue:
        return *a.genericValuePtr() == *b.genericValuePtr();
    case FieldDataKind_GenericValueArray:
        return a.genericValueArray() == b.genericValueArray();
    case FieldDataKind_GenericUnion:
        return *a.genericUnionPtr() == *b.genericUnionPtr();
    case FieldDataKind_GenericUnionArray:
        return *a.genericUnionArrayPtr() == *b.genericUnionArrayPtr();
    case FieldDataKind_GenericOptionSet:
        return *a.genericOptionSetPtr() == *b.genericOptionSetPtr();
    case FieldDataKind_GenericOptionSetArray:
        return *a.genericOptionSetArrayPtr() == *b.genericOptionSetArrayPtr();
    default:
        // Reached when both slots have the same kind and it is none of the above, as with two
        // slots without data: an optional field absent on both sides counts as equal.
        return true;
    }
}

// ================================================================== UaGenericStructureValue

UaGenericStructureValue::UaGenericStructureValue() : d(emptyPrivate()) {}

// Shares the private. The two handles part only when one of them is written, in detach().
UaGenericStructureValue::UaGenericStructureValue(const UaGenericStructureValue& other) : d(addRef(other.d)) {}

UaGenericStructureValue::UaGenericStructureValue(const UaStructureDefinition& definition) : d(emptyPrivate())
{
    // Union types have a value class of their own, so a union definition leaves the value as if
    // made without definition. Callers can tell from getDefinition().
    if (!definition.isUnion())
    {
        setDefinition(definition, true);
    }
}

// The status is dropped. After a failure the value has no definition, which is how a caller can
// notice it.
UaGenericStructureValue::UaGenericStructureValue(const UaExtensionObjectValue& extensionObject, const UaStructureDefinition& definition)
    : d(emptyPrivate())
{
    (void)setGenericValue(extensionObject, definition);
}

// Takes only binary bodies. With another encoding the value keeps the definition but has no slots,
// so encode() refuses it as soon as the definition has fields.
UaGenericStructureValue::UaGenericStructureValue(const UaByteString& body, int encoding, const UaStructureDefinition& definition)
    : d(emptyPrivate())
{
    if (definition.isUnion())
    {
        return;
    }
    // Has to come before decode(), which takes the type to read from the value's own definition.
    // Defaults are not made because the decode replaces the fields anyway.
    setDefinition(definition, false);
    if (encoding == OpcUa_ExtensionObjectEncoding_Binary)
    {
        UaBinaryDecoder decoder;
        if (decoder.open(body).isGood() && OpcUa_IsBad(decode(decoder)))
        {
            clear();
        }
    }
}

UaGenericStructureValue::~UaGenericStructureValue()
{
    release(d);
}

UaGenericStructureValue& UaGenericStructureValue::operator=(const UaGenericStructureValue& other)
{
    // The new reference is taken before the old one is given up. In a self-assignment with a
    // single handle the other order would free the private that is about to be stored.
    addRef(other.d);
    release(d);
    d = other.d;
    return *this;
}

void UaGenericStructureValue::clear()
{
    release(d);
    d = emptyPrivate();
}

// Makes this handle the only owner of a private in slot form, as needed before a slot is written.
// The copy has no packed block or field block of its own: it takes the slots one by one, while the
// other handles keep the old private.
void UaGenericStructureValue::detach()
{
    // Comes first because the loop below copies slots. For a value still in compact form, m_fields
    // would have length 0 and the copy would lose its fields.
    unpack();
    // The shared empty private is not counted, so its number says nothing about sharing and it has
    // to be tested for by itself.
    if (d == emptyPrivate() || d->m_refCount.load(std::memory_order_acquire) > 1)
    {
        UaGenericStructureValuePrivate* copy = new UaGenericStructureValuePrivate();
        copy->m_definition = d->m_definition;
        const OpcUa_UInt32 count = d->m_fields.length();
        copy->m_fields.allocate(count);
        for (OpcUa_UInt32 i = 0; i < count; ++i)
        {
            copy->m_fields[i] = d->m_fields[i];
        }
        // The copy starts at zero references, so this makes it 1. The old private is released only
        // now, after its slots and definition were read.
        addRef(copy);
        release(d);
        d = copy;
    }
}

// Wraps a record that already lies in a block, without reading it. The value holds its own
// reference of the block, so a nested value taken out of a parent stays valid after the parent is
// gone.
UaGenericStructureValue UaGenericStructureValue::packedValue(const UaStructureDefinition& definition, const UaPackedLayout& layout,
                                                             UaPackedBlock* block, char* record)
{
    UaGenericStructureValuePrivate* p = new UaGenericStructureValuePrivate(definition);
    block->addRef();
    p->m_packed = block;
    p->m_record = record;
    p->m_layout = &layout;
    UaGenericStructureValue value;
    // Replaces the shared empty private without a release, as that one is not counted. The private
    // was made with a count of 1, which is this handle's.
    value.d = p;
    return value;
}

bool UaGenericStructureValue::isPackedOnly() const
{
    return d->packedOnly();
}

// Makes the slots from the record on first use. The method is const because the value does not
// change, only its form, and several threads may read one value at the same time. Nested
// structures and arrays are handed on still packed and are unpacked when they are read themselves,
// so the cost is paid level by level.
void UaGenericStructureValue::unpackSlow() const
{
    UaGenericStructureValuePrivate* p = d;
    std::lock_guard<std::mutex> lock(unpackMutex(p));
    // Another thread may have made the slots between the caller's test and this lock. Without a
    // second look they would be allocated again while that thread reads them.
    if (p->m_unpacked.load(std::memory_order_acquire))
    {
        return;
    }
    const UaPackedLayout& layout = *p->m_layout;
    const OpcUa_UInt32 count = (OpcUa_UInt32)layout.fields.size();
    p->m_fields.allocate(count);
    // In a layout with optional fields the record begins with the encoding mask.
    const OpcUa_UInt32 mask = layout.hasOptionalFields ? *reinterpret_cast<const OpcUa_UInt32*>(p->m_record) : 0;
    OpcUa_UInt32 bit = 0;
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        const UaPackedField& field = layout.fields[i];
        // The bit is advanced only for optional fields, because the left side of && is tested
        // first. With fields a (required), b and c (optional) and mask 2, b has bit 0 and stays
        // empty, and c has bit 1 and is filled.
        if (field.isOptional && (mask & (1u << bit++)) == 0)
        {
            continue;
        }
        UaStructureFieldData& slot = p->m_fields[i];
        char* at = p->m_record + field.offset;
        switch (field.kind)
        {
        case UaPackedKind_Nested:
            // The nested record lies inside this one, so the new value shares the same block and
            // only points further in.
            slot.setGenericValue(packedValue(field.nestedDefinition, *field.nested, p->m_packed, at));
            break;
        case UaPackedKind_NestedArray:
        {
            UaGenericStructureValues values;
            values.adoptPacked(*reinterpret_cast<const UaPackedArray*>(at), field.nestedDefinition, *field.nested);
            slot.setGenericValueArray(values);
            break;
        }
        case UaPackedKind_OptionSetInteger:
        case UaPackedKind_Scalar:
        {
            OpcUa_Variant scalar;
            // This variant borrows the bytes of the record and owns nothing, so it must not be
            // cleared. The UaVariant made from it is what the slot gets.
            uaPackedScalar(field, p->m_record, scalar);
            UaVariant value(scalar); // a copy
            if (field.kind == UaPackedKind_Scalar)
            {
                slot.setVariant(value);
            }
            else
            {
                slot.setGenericOptionSet(UaGenericOptionSetValue(value, field.field.privateData()->m_optionSetDefinition));
            }
            break;
        }
        default:
        {
            // The record keeps its variant, which is cleared with the block. The slot therefore
            // has to get a value of its own and not the raw one.
            UaVariant value(*reinterpret_cast<const OpcUa_Variant*>(at));
            slot.setVariant(value);
            break;
        }
        }
    }
    // Must stay the last step. From here on readers use the slots without the lock, so a slot
    // filled after this could be seen half made.
    p->m_unpacked.store(true, std::memory_order_release);
}

// Decodes into one allocation that holds the private and its record, and makes no slots. It
// replaces the private of this handle, so other handles of the old one are not affected.
OpcUa_StatusCode UaGenericStructureValue::decodePacked(UaBinaryDecoder& decoder, const UaStructureDefinition& definition,
                                                       const UaPackedLayout& layout)
{
    // The new private lies in front of the record.
    UaPackedBlock* block = UaPackedBlock::create(layout, definition, 1, sizeof(UaGenericStructureValuePrivate));
    if (block == nullptr)
    {
        return OpcUa_BadOutOfMemory;
    }
    UaGenericStructureValuePrivate* p = new (block->prefix()) UaGenericStructureValuePrivate(definition);
    // Has to be set before the handle can be released. It keeps release() from calling delete on
    // memory that belongs to the block.
    p->m_inPackedBlock = true;
    release(d);
    d = p;
    p->m_packed = block; // takes the creator's reference
    p->m_record = block->record(0);
    p->m_layout = &layout;
    const OpcUa_StatusCode status = uaDecodePackedRecord(decoder, layout, p->m_record);
    if (OpcUa_IsBad(status))
    {
        // What was read goes; the value keeps its definition with empty fields.
        uaClearPackedRecord(layout, p->m_record);
        // With empty slots in place and m_unpacked set, packedOnly() is false, so later reads and
        // encodes go to the slots and not to the cleared record.
        p->m_fields.allocate((OpcUa_UInt32)layout.fields.size());
        p->m_unpacked.store(true, std::memory_order_release);
    }
    return status;
}

UaStructureDefinition UaGenericStructureValue::getDefinition() const
{
    return d->m_definition;
}

int UaGenericStructureValue::fieldCount() const
{
    // Answers from the layout while the value is packed, so that asking for the count does not
    // force the slots to be made.
    return d->packedOnly() ? (int)d->m_layout->fields.size() : (int)d->m_fields.length();
}

// Starts over with a new private, so the former field data is dropped for this handle only.
// Without defaults there are no slots: decodeWith() can fill such a private in place, but setters
// and getters refuse each index.
void UaGenericStructureValue::setDefinition(const UaStructureDefinition& definition, bool createDefaults)
{
    release(d);
    d = addRef(new UaGenericStructureValuePrivate());
    d->m_definition = definition;
    if (createDefaults)
    {
        createDefaultFieldValues();
    }
}

void UaGenericStructureValue::createDefaultFieldValues()
{
    const UaStructureDefinition& definition = d->m_definition;
    const int count = definition.getChildCount();
    // Done before the depth test, so that a value cut off there still has one slot per field and
    // valid indexes.
    d->m_fields.allocate(count > 0 ? (OpcUa_UInt32)count : 0);
    if (t_defaulting.size() >= MaxDefaultDepth)
    {
        return;
    }
    // Nothing is being built on this thread, so this is an outermost value and its count starts
    // anew.
    if (t_defaulting.empty())
    {
        t_defaultValues = 0;
    }
    // Puts this definition on the thread's stack for the length of the loop, where the nested
    // values made below find it.
    UaDefinitionWalkStep step(t_defaulting, definition.privateData());
    for (int i = 0; i < count; ++i)
    {
        const UaStructureField field = definition.getField(i);
        // An empty slot is what marks an optional field as absent, both for hasFieldData() and for
        // the encoding mask.
        if (field.isOptional())
        {
            continue;
        }
        UaStructureFieldData& slot = d->m_fields[(OpcUa_UInt32)i];
        const UaStructureDefinition structure = field.getStructureDefinition();
        // Fields without a structure definition are plain or option sets. A free ExtensionObject
        // field is handled as plain even when it names a definition, as its content may have
        // another type.
        if (structure.isEmptyDefinition() || isFreeExtensionObjectField(field))
        {
            const UaOptionSetDefinition optionSet = field.getOptionSetDefinition();
            if (optionSet.isEmptyDefinition() || isFreeExtensionObjectField(field))
            {
                UaVariant value = defaultFieldValue(field);
                slot.setVariant(value);
            }
            else if (field.isArrayField())
            {
                slot.setGenericOptionSetArray(UaGenericOptionSetValues(optionSet));
            }
            else
            {
                slot.setGenericOptionSet(UaGenericOptionSetValue(optionSet));
            }
        }
        else if (structure.isUnion())
        {
            if (field.isArrayField())
            {
                slot.setGenericUnionArray(UaGenericUnionValues(structure));
            }
            else
            {
                slot.setGenericUnion(UaGenericUnionValue(structure));
            }
        }
        else if (field.isArrayField())
        {
            // Arrays start with no elements, so a type that contains an array of itself needs no
            // guard against recursion.
            slot.setGenericValueArray(UaGenericStructureValues(structure));
        }
        else if (!UaDefinitionWalkStep::contains(t_defaulting, structure.privateData()) && t_defaultValues < MaxDefaultValues)
        {
            ++t_defaultValues;
            // Recurses through the constructor, which calls setDefinition() with defaults and so
            // comes back to this method one level deeper.
            slot.setGenericValue(UaGenericStructureValue(structure));
        }
    }
}

// Bits go to the optional fields in their order, not by field index. With a (required), b and c
// (optional) and only c set, the result is 2. Optional fields past the 32nd have no bit and are
// left out here; encode() refuses them if they hold data.
OpcUa_UInt32 UaGenericStructureValue::encodingMask() const
{
    const std::vector<UaStructureField>& fields = uaFieldsOf(d->m_definition);
    OpcUa_UInt32 mask = 0;
    int optionalIndex = 0;
    for (size_t i = 0; i < fields.size(); ++i)
    {
        if (!fields[i].privateData()->m_isOptional)
        {
            continue;
        }
        if (optionalIndex < 32 && i < d->m_fields.length() && !d->m_fields[(OpcUa_UInt32)i].isEmpty())
        {
            mask |= 1u << optionalIndex;
        }
        ++optionalIndex;
    }
    return mask;
}

OpcUa_StatusCode UaGenericStructureValue::decode(UaAbstractDecoder& decoder)
{
    // Decoded aside: a failed decode leaves the value as it was, with none of the fields it read.
    UaGenericStructureValue decoded;
    // An uncertain status counts as success here: only a bad one keeps the former content.
    const OpcUa_StatusCode status = decoded.decodeWith(decoder, d->m_definition);
    if (!OpcUa_IsBad(status))
    {
        *this = decoded;
    }
    return status;
}

// The bytes decodeWith() uses from its `at` argument for one value: private, slots, then the space
// of each field. An array reserves this much per element, so the parts have to be the same as in
// decodeWith() or elements would overlap.
size_t UaGenericStructureValue::blockSize(const UaStructureDefinition& definition)
{
    const std::vector<UaStructureField>& fields = uaFieldsOf(definition);
    size_t size = uaFieldAlign(sizeof(UaGenericStructureValuePrivate)) + uaFieldAlign(fields.size() * sizeof(UaStructureFieldData));
    for (const UaStructureField& field : fields)
    {
        size += fieldSpaceSize(field);
    }
    return size;
}

// Reads one value in the definition's field order. A plain binary decoder takes the compact form
// when the definition has a layout; otherwise the slots are filled directly. With `shared` the
// value is placed at `at` in the caller's block and needs blockSize() bytes there. A failure past
// the support check can leave this handle with a new private holding part of the fields, so
// callers decode aside or clear the value.
OpcUa_StatusCode UaGenericStructureValue::decodeWith(UaAbstractDecoder& decoder, const UaStructureDefinition& definition,
                                                     UaFieldBlock* shared, char* at)
{
    const OpcUa_StatusCode support = definition.supportStatus();
    if (OpcUa_IsNotGood(support))
    {
        return support;
    }
    const UaStructureDefinitionPrivate& record = *static_cast<const UaStructureDefinitionPrivate*>(definition.privateData());
    // Compares the exact type and not a base class, since a derived decoder may read in its own
    // way and must not be bypassed.
    UaBinaryDecoder* const binary = typeid(decoder) == typeid(UaBinaryDecoder) ? static_cast<UaBinaryDecoder*>(&decoder) : nullptr;
    if (shared == nullptr && binary != nullptr)
    {
        if (const UaPackedLayout* layout = uaPackedLayout(record))
        {
            return decodePacked(*binary, definition, *layout);
        }
    }
    const std::vector<UaStructureField>& fields = record.m_fields;
    const OpcUa_UInt32 count = (OpcUa_UInt32)fields.size();
    // Has to be balanced by popNamespace() on each return below, the failing ones included.
    decoder.pushNamespace(record.m_namespaceUri);

    // Every field is replaced, so a new private takes the decoded value; a shared one is left to
    // its other handles. The private, its slots and their privates share one block.
    const size_t slotsOffset = uaFieldAlign(sizeof(UaGenericStructureValuePrivate));
    size_t size = slotsOffset + uaFieldAlign(count * sizeof(UaStructureFieldData));
    // Avoids a heap allocation for structures of up to 32 fields. The sizes are kept because they
    // are needed twice, for the total and for placing the fields.
    OpcUa_UInt32 spaceOnStack[32];
    std::vector<OpcUa_UInt32> spaceOnHeap;
    OpcUa_UInt32* spaces = spaceOnStack;
    if (count > 32)
    {
        spaceOnHeap.resize(count);
        spaces = spaceOnHeap.data();
    }
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        spaces[i] = fieldSpaceSize(fields[i]);
        size += spaces[i];
    }
    UaFieldBlock* block = shared;
    char* slotsAt = nullptr;
    UaGenericStructureValuePrivate* p = d;
    if (shared != nullptr)
    {
        // In the caller's block (an array's elements share one).
        shared->addRef();
        p = new (at) UaGenericStructureValuePrivate(definition);
        p->m_inBlock = true;
        slotsAt = at + slotsOffset;
        release(d);
        d = p;
    }
    else
    {
        // An own private made by setDefinition without fields is kept (the block then holds only
        // the slots), so that the usual set-up of a value before a decode costs nothing extra.
        const bool keepPrivate = d != emptyPrivate() && d->m_block == nullptr && d->m_fields.length() == 0 &&
                                 d->m_definition == definition && d->m_refCount.load(std::memory_order_acquire) == 1;
        // A missing block is not an error: the private and the slots then come from the heap one
        // by one, and the fields are told so through the space they are given.
        block = UaFieldBlock::create(keepPrivate ? size - slotsOffset : size);
        slotsAt = block != nullptr ? block->storage() + (keepPrivate ? 0 : slotsOffset) : nullptr;
        // A kept private is already in the handle with the right definition, and only gets its
        // slots below.
        if (!keepPrivate)
        {
            if (block != nullptr)
            {
                p = new (block->storage()) UaGenericStructureValuePrivate(definition);
                p->m_inBlock = true;
            }
            else
            {
                p = new UaGenericStructureValuePrivate(definition);
            }
            release(d);
            d = p;
        }
    }
    p->m_block = block; // takes the creator's reference
    if (block != nullptr)
    {
        p->m_fields.allocateIn(slotsAt, count);
    }
    else
    {
        p->m_fields.allocate(count);
    }

    OpcUa_StatusCode status = decoder.enterNestedLevel();
    if (OpcUa_IsBad(status))
    {
        // The level was not entered, so only the namespace is undone. The later error paths have
        // to leave the level as well.
        decoder.popNamespace();
        return status;
    }
    // A union has a switch field in place of the mask, so the two are not read together.
    const bool hasOptionalFields = record.m_hasOptionalFields && !record.m_isUnion;
    OpcUa_UInt32 mask = 0;
    if (hasOptionalFields)
    {
        static const UaString s_encodingMask("EncodingMask");
        status = decoder.readUInt32(s_encodingMask, mask);
        if (OpcUa_IsBad(status))
        {
            decoder.leaveNestedLevel();
            decoder.popNamespace();
            return status;
        }
    }
    // A union: the switch field, then the selected field alone (none for 0).
    const bool isUnion = record.m_isUnion;
    OpcUa_UInt32 switchField = 0;
    if (isUnion)
    {
        status = decoder.readUInt32(UaString(), switchField);
        if (OpcUa_IsGood(status) && switchField > count)
        {
            // The field's encoding is unknown, so nothing after it can be read in step.
            status = OpcUa_BadDecodingError;
        }
        if (OpcUa_IsBad(status))
        {
            decoder.leaveNestedLevel();
            decoder.popNamespace();
            return status;
        }
    }
    int optionalIndex = 0;
    char* where = block != nullptr ? slotsAt + uaFieldAlign(count * sizeof(UaStructureFieldData)) : nullptr;
    // One block reference per space, given back below for the spaces left unused.
    OpcUa_Int32 unused = 0;
    if (block != nullptr)
    {
        // All references are taken in one step instead of one atomic operation per field. With 5
        // fields of which 2 use their space, unused ends at 3 and those 3 are returned after the
        // loop.
        block->addRef((OpcUa_Int32)count);
        unused = (OpcUa_Int32)count;
    }
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        const UaStructureField& field = fields[i];
        // The space is described before it is known whether the field is present. `where` moves on
        // for skipped fields too, so each field keeps the place that was counted for it in the
        // block's size.
        const UaFieldSpace space = {block, where, spaces[i], block == nullptr, binary};
        if (where != nullptr)
        {
            where += spaces[i];
        }
        // The switch field counts from 1: with the value 2 only the field at index 1 is read. With
        // 0 no index matches and the union stays empty.
        if (isUnion && i + 1 != switchField)
        {
            continue;
        }
        if (hasOptionalFields && field.privateData()->m_isOptional)
        {
            // The test against 32 comes first because shifting a 32-bit number by 32 or more is
            // undefined. Optional fields past the 32nd have no bit and count as absent.
            const bool present = optionalIndex < 32 && (mask & (1u << optionalIndex)) != 0;
            ++optionalIndex;
            if (!present)
            {
                continue;
            }
        }
        // Straight into the (empty) slot; a failed read leaves it empty.
        decodeField(decoder, field, status, &space, d->m_fields[i]);
        // The reference taken for this space now belongs to the data placed there, so it is not
        // given back below.
        if (space.consumed && block != nullptr)
        {
            --unused;
        }
        if (OpcUa_IsBad(status))
        {
            break;
        }
    }
    if (block != nullptr)
    {
        // Also reached after a failed field, when the spaces not yet used are returned. The
        // private still holds its own reference, so the block does not go away here.
        block->release(unused);
    }
    decoder.leaveNestedLevel();
    decoder.popNamespace();
    return status;
}

// Writes a value still in compact form straight from its record when the encoder is exactly the
// binary one. Any other encoder works on slots, which are made first. The slot path checks the
// definition and the number of slots before it writes anything.
OpcUa_StatusCode UaGenericStructureValue::encode(UaAbstractEncoder& encoder) const
{
    if (d->packedOnly())
    {
        if (typeid(encoder) == typeid(UaBinaryEncoder))
        {
            return uaEncodePackedRecord(static_cast<UaBinaryEncoder&>(encoder), *d->m_layout, d->m_record);
        }
        unpack();
    }
    const UaStructureDefinition& definition = d->m_definition;
    if (definition.isEmptyDefinition())
    {
        return OpcUa_BadInvalidState; // no type: nothing a reader could tell apart from another
    }
    const OpcUa_StatusCode support = definition.supportStatus();
    if (OpcUa_IsNotGood(support))
    {
        return support;
    }
    const UaStructureDefinitionPrivate& record = *static_cast<const UaStructureDefinitionPrivate*>(definition.privateData());
    const std::vector<UaStructureField>& fields = record.m_fields;
    const OpcUa_UInt32 count = (OpcUa_UInt32)fields.size();
    // The loops below index the slots by the definition's fields, so fewer slots than fields would
    // be read out of range.
    if (count > d->m_fields.length())
    {
        return OpcUa_BadInvalidState; // not created with defaults nor decoded
    }
    if (record.m_isUnion)
    {
        // The switch field names the one field with data; 0 when none has, refused for several.
        OpcUa_UInt32 switchField = 0;
        for (OpcUa_UInt32 i = 0; i < count; ++i)
        {
            if (!d->m_fields[i].isEmpty())
            {
                // switchField is 1-based, so a value other than 0 means an earlier field already
                // had data. A union can carry only one, and the check comes before anything is
                // written.
                if (switchField != 0)
                {
                    return OpcUa_BadInvalidState;
                }
                switchField = i + 1;
            }
        }
        encoder.pushNamespace(record.m_namespaceUri);
        OpcUa_StatusCode status = encoder.writeUInt32(UaString("SwitchField"), switchField);
        if (OpcUa_IsGood(status) && switchField > 0)
        {
            status = encodeField(encoder, fields[switchField - 1], d->m_fields[switchField - 1]);
        }
        encoder.popNamespace();
        return status;
    }
    encoder.pushNamespace(record.m_namespaceUri);
    OpcUa_StatusCode status = OpcUa_Good;
    const bool hasOptionalFields = record.m_hasOptionalFields;
    const OpcUa_UInt32 mask = hasOptionalFields ? encodingMask() : 0;
    if (hasOptionalFields)
    {
        static const UaString s_encodingMask("EncodingMask");
        status = encoder.writeUInt32(s_encodingMask, mask);
        if (OpcUa_IsNotGood(status))
        {
            encoder.popNamespace();
            return status;
        }
    }
    int optionalIndex = 0;
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        const UaStructureField& field = fields[i];
        const UaStructureFieldData& data = d->m_fields[i];
        if (hasOptionalFields && field.privateData()->m_isOptional)
        {
            // Counts optional fields in the same order as encodingMask(), so bit and field agree.
            // If one of the two changed alone, a reader would assign the data to the wrong fields.
            const int bit = optionalIndex++;
            if (bit >= 32)
            {
                // An absent field past the 32nd costs nothing and is skipped. One with data cannot
                // be announced in the mask, and leaving it out silently would lose it.
                if (!data.isEmpty())
                {
                    status = OpcUa_BadEncodingLimitsExceeded; // no bit left in the mask
                    break;
                }
                continue;
            }
            if ((mask & (1u << bit)) == 0)
            {
                continue;
            }
        }
        status = encodeField(encoder, field, data);
        if (OpcUa_IsNotGood(status))
        {
            break;
        }
    }
    encoder.popNamespace();
    return status;
}

// The tests made before a body may be decoded: no union, a binary or convertible encoding, and the
// matching type. It does not touch a value, so a refusal here leaves the target unchanged.
OpcUa_StatusCode UaGenericStructureValue::checkExtensionObject(const UaExtensionObjectValue& extensionObject,
                                                               const UaStructureDefinition& definition,
                                                               UaExtensionObjectValue& converted, const OpcUa_ByteString*& body)
{
    body = nullptr;
    if (definition.isUnion())
    {
        return OpcUa_BadInvalidArgument;
    }
    return uaGenericBinaryBody(extensionObject, definition.getBinaryEncodingId(), converted, body);
}

// Decodes straight into this handle, and on failure clears the value to one without definition, so
// that no partly read fields remain. An uncertain status is reported as good.
OpcUa_StatusCode UaGenericStructureValue::decodeBody(const OpcUa_ByteString& body, const UaStructureDefinition& definition)
{
    UaBinaryDecoder decoder;
    OpcUa_StatusCode status = decoder.open(body).statusCode();
    if (OpcUa_IsGood(status))
    {
        status = decodeWith(decoder, definition);
    }
    if (OpcUa_IsBad(status))
    {
        clear();
        return uaMaskedDecodeStatus(status);
    }
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericStructureValue::setGenericValue(const UaExtensionObjectValue& extensionObject, const UaStructureDefinition& definition)
{
    UaExtensionObjectValue converted;
    const OpcUa_ByteString* body = nullptr;
    // The two kinds of failure differ: when the object is refused here the former content stays,
    // while a failure of the decode itself clears the value.
    OpcUa_StatusCode status = checkExtensionObject(extensionObject, definition, converted, body);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    return decodeBody(*body, definition);
}

OpcUa_StatusCode UaGenericStructureValue::setFieldValue(int index, const UaVariant& value)
{
    UaStructureField field;
    if (!fieldAt(index, field))
    {
        return OpcUa_BadInvalidArgument;
    }
    // The checks and the conversion come before slotToWrite(). A refused value thus leaves the
    // fields as they were and does not cause a copy of a shared private.
    if (!isValidFieldValue(field, value))
    {
        return OpcUa_BadTypeMismatch;
    }
    UaVariant copy(value);
    UaStructureFieldData data;
    OpcUa_StatusCode status = variantToFieldData(field, copy, data);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    slotToWrite(index) = data;
    return OpcUa_Good;
}

// Shared entry check of the setters: unpacks, tests the range and gives the field's description.
// Its success is what allows slotToWrite() to index without a test of its own.
bool UaGenericStructureValue::fieldAt(int index, UaStructureField& field)
{
    unpack();
    if (index < 0 || (OpcUa_UInt32)index >= d->m_fields.length())
    {
        return false;
    }
    field = d->m_definition.getField(index);
    return true;
}

// The index has to be checked already. Detaching first keeps the write out of other handles that
// share the private. The reference is good only until this value is changed or assigned again.
UaStructureFieldData& UaGenericStructureValue::slotToWrite(int index)
{
    detach();
    return d->m_fields[(OpcUa_UInt32)index];
}

OpcUa_StatusCode UaGenericStructureValue::setGenericValueArray(int index, const UaGenericStructureValues& values)
{
    UaStructureField field;
    if (!fieldAt(index, field))
    {
        return OpcUa_BadInvalidArgument;
    }
    // The array has to be of exactly the field's type, because elements are written without a type
    // of their own next to them. An array handle made without definition is refused for the same
    // reason.
    if (!isNestedArrayField(field) || values.getDefinition() != field.getStructureDefinition())
    {
        return OpcUa_BadTypeMismatch;
    }
    slotToWrite(index).setGenericValueArray(values);
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericStructureValue::setGenericUnionArray(int index, const UaGenericUnionValues& values)
{
    UaStructureField field;
    if (!fieldAt(index, field))
    {
        return OpcUa_BadInvalidArgument;
    }
    if (!isNestedArrayField(field) || values.getDefinition() != field.getStructureDefinition())
    {
        return OpcUa_BadTypeMismatch;
    }
    slotToWrite(index).setGenericUnionArray(values);
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericStructureValue::setGenericOptionSetArray(int index, const UaGenericOptionSetValues& values)
{
    UaStructureField field;
    if (!fieldAt(index, field))
    {
        return OpcUa_BadInvalidArgument;
    }
    // Option sets are matched against the field's option set definition, not its structure
    // definition, which is the one difference from the other two array setters.
    if (!isNestedArrayField(field) || values.getDefinition() != field.getOptionSetDefinition())
    {
        return OpcUa_BadTypeMismatch;
    }
    slotToWrite(index).setGenericOptionSetArray(values);
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericStructureValue::setGenericValue(int index, const UaGenericStructureValue& value)
{
    UaStructureField field;
    if (!fieldAt(index, field))
    {
        return OpcUa_BadInvalidArgument;
    }
    // Both the shape and the type have to fit: a single value is refused for an array field, even
    // when the definitions are the same.
    if (!isNestedScalarField(field) || value.getDefinition() != field.getStructureDefinition())
    {
        return OpcUa_BadTypeMismatch;
    }
    slotToWrite(index).setGenericValue(value);
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericStructureValue::setGenericUnion(int index, const UaGenericUnionValue& value)
{
    UaStructureField field;
    if (!fieldAt(index, field))
    {
        return OpcUa_BadInvalidArgument;
    }
    if (!isNestedScalarField(field) || value.getDefinition() != field.getStructureDefinition())
    {
        return OpcUa_BadTypeMismatch;
    }
    slotToWrite(index).setGenericUnion(value);
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericStructureValue::setGenericOptionSet(int index, const UaGenericOptionSetValue& value)
{
    UaStructureField field;
    if (!fieldAt(index, field))
    {
        return OpcUa_BadInvalidArgument;
    }
    // The test for an empty definition matters by itself. A field that is no option set and a
    // value without definition both have an empty one, and comparing them alone could let the
    // value in.
    if (field.isArrayField() || field.getOptionSetDefinition().isEmptyDefinition() ||
        value.getDefinition() != field.getOptionSetDefinition())
    {
        return OpcUa_BadTypeMismatch;
    }
    slotToWrite(index).setGenericOptionSet(value);
    return OpcUa_Good;
}

// Gives any kind of field as a variant. Nested values and arrays are converted with the binary
// encoding at each call, so the typed getters are cheaper for repeated access. `status` may be
// null. Nested data can fail to convert, and its status is then passed on.
UaVariant UaGenericStructureValue::getFieldValue(int index, OpcUa_StatusCode* status) const
{
    unpack();
    UaVariant result;
    OpcUa_StatusCode code = OpcUa_Good;
    if (index < 0 || (OpcUa_UInt32)index >= d->m_fields.length())
    {
        code = OpcUa_BadInvalidArgument;
    }
    else
    {
        const UaStructureFieldData& data = d->m_fields[(OpcUa_UInt32)index];
        switch (data.kind())
        {
        case FieldDataKind_Variant:
            result = data.variant();
            break;
        case FieldDataKind_GenericValue:
            code = data.genericValuePtr()->toVariant(result, OpcUa_ExtensionObjectEncoding_Binary);
            break;
        case FieldDataKind_GenericValueArray:
            code = data.genericValueArray().toVariant(result);
            break;
        case FieldDataKind_GenericUnion:
            code = data.genericUnionPtr()->toVariant(result, OpcUa_ExtensionObjectEncoding_Binary);
            break;
        case FieldDataKind_GenericUnionArray:
            code = data.genericUnionArrayPtr()->toVariant(result);
            break;
        case FieldDataKind_GenericOptionSet:
            code = data.genericOptionSetPtr()->toVariant(result, OpcUa_ExtensionObjectEncoding_Binary);
            break;
        case FieldDataKind_GenericOptionSetArray:
            code = data.genericOptionSetArrayPtr()->toVariant(result, OpcUa_ExtensionObjectEncoding_Binary);
            break;
        default:
            // An empty slot is normal for an optional field and reported as no data. For a
            // required field it means the value was never fully filled, as with a self-containing
            // type that got no default.
            code = d->m_definition.getField(index).isOptional() ? OpcUa_BadNoData : OpcUa_BadInternalError;
            break;
        }
    }
    if (status != nullptr)
    {
        *status = code;
    }
    return result;
}

// The status of a typed getter: Good when the field holds that kind.
#define UA_STRUCTURE_GETTER_STATUS(kindWanted)                                                     \
    unpack();                                                                                      \
    OpcUa_StatusCode code = OpcUa_Good;                                                            \
    if (index < 0 || (OpcUa_UInt32)index >= d->m_fields.length())                                  \
    {                                                                                              \
        code = OpcUa_BadInvalidArgument;                                                           \
    }                                                                                              \
    else if (d->m_fields[(OpcUa_UInt32)index].kind() != (kindWanted))                              \
    {                                                                                              \
        code = d->m_fields[(OpcUa_UInt32)index].isEmpty() && d->m_definition.getField(index).isOptional() \
                   ? OpcUa_BadNoData                                                               \
                   : OpcUa_BadTypeMismatch;                                                        \
    }                                                                                              \
    if (status != nullptr)                                                                         \
    {                                                                                              \
        *status = code;                                                                            \
    }

// Returns a handle on the nested value, or one without definition on failure, so `status` is the
// way to tell the two apart. An empty optional field gives BadNoData; a field of another kind, or
// an empty required one, gives BadTypeMismatch. The getters below follow the same rules.
UaGenericStructureValue UaGenericStructureValue::getGenericValue(int index, OpcUa_StatusCode* status) const
{
    UA_STRUCTURE_GETTER_STATUS(FieldDataKind_GenericValue)
    return OpcUa_IsGood(code) ? d->m_fields[(OpcUa_UInt32)index].genericValue() : UaGenericStructureValue();
}

UaGenericStructureValues UaGenericStructureValue::getGenericValueArray(int index, OpcUa_StatusCode* status) const
{
    // The macro declares `code`, which the return line uses. On failure the result is an empty
    // array without definition.
    UA_STRUCTURE_GETTER_STATUS(FieldDataKind_GenericValueArray)
    return OpcUa_IsGood(code) ? d->m_fields[(OpcUa_UInt32)index].genericValueArray()
                              : UaGenericStructureValues(UaStructureDefinition());
}

UaGenericUnionValue UaGenericStructureValue::getGenericUnion(int index, OpcUa_StatusCode* status) const
{
    UA_STRUCTURE_GETTER_STATUS(FieldDataKind_GenericUnion)
    return OpcUa_IsGood(code) ? d->m_fields[(OpcUa_UInt32)index].genericUnion() : UaGenericUnionValue();
}

UaGenericUnionValues UaGenericStructureValue::getGenericUnionArray(int index, OpcUa_StatusCode* status) const
{
    UA_STRUCTURE_GETTER_STATUS(FieldDataKind_GenericUnionArray)
    return OpcUa_IsGood(code) ? d->m_fields[(OpcUa_UInt32)index].genericUnionArray()
                              : UaGenericUnionValues(UaStructureDefinition());
}

UaGenericOptionSetValue UaGenericStructureValue::getGenericOptionSet(int index, OpcUa_StatusCode* status) const
{
    UA_STRUCTURE_GETTER_STATUS(FieldDataKind_GenericOptionSet)
    return OpcUa_IsGood(code) ? d->m_fields[(OpcUa_UInt32)index].genericOptionSet() : UaGenericOptionSetValue();
}

UaGenericOptionSetValues UaGenericStructureValue::getGenericOptionSetArray(int index, OpcUa_StatusCode* status) const
{
    UA_STRUCTURE_GETTER_STATUS(FieldDataKind_GenericOptionSetArray)
    return OpcUa_IsGood(code) ? d->m_fields[(OpcUa_UInt32)index].genericOptionSetArray()
                              : UaGenericOptionSetValues(UaOptionSetDefinition());
}

// Accepts any index and answers false for one out of range, so it can be asked before a getter.
bool UaGenericStructureValue::hasFieldData(int index) const
{
    unpack();
    return index >= 0 && (OpcUa_UInt32)index < d->m_fields.length() && !d->m_fields[(OpcUa_UInt32)index].isEmpty();
}

OpcUa_StatusCode UaGenericStructureValue::unsetField(int index)
{
    unpack();
    // Required fields cannot be unset, since the wire format has no way to mark them as absent.
    // The range test has to come before getField().
    if (index < 0 || (OpcUa_UInt32)index >= d->m_fields.length() || !d->m_definition.getField(index).isOptional())
    {
        return OpcUa_BadInvalidArgument;
    }
    detach();
    // The empty slot makes encodingMask() leave out the field's bit, and the field is then not
    // written.
    d->m_fields[(OpcUa_UInt32)index].clear();
    return OpcUa_Good;
}

// Compares definitions first, then slot by slot. Values that are still packed are unpacked for
// this, one after the other, and stay in slot form, so a later binary encode goes through the
// slots. Handles on the same private skip all that.
bool UaGenericStructureValue::operator==(const UaGenericStructureValue& other) const
{
    if (d == other.d)
    {
        return true;
    }
    unpack();
    other.unpack();
    if (d->m_definition != other.d->m_definition || d->m_fields.length() != other.d->m_fields.length())
    {
        return false;
    }
    for (OpcUa_UInt32 i = 0; i < d->m_fields.length(); ++i)
    {
        if (!uaFieldDataEqual(d->m_fields[i], other.d->m_fields[i]))
        {
            return false;
        }
    }
    return true;
}

// ================================================================== UaGenericStructureValues

UaGenericStructureValues::UaGenericStructureValues(const UaStructureDefinition& definition)
    : d(addRef(UaGenericStructureValuesPrivate::create(definition.isUnion() ? UaStructureDefinition() : definition, 0)))
{
}

UaGenericStructureValues::UaGenericStructureValues() : d(emptyValuesPrivate()) {}

// Keeps one element per object, in the same positions. An object of another type, or one that
// fails to decode, leaves its element without definition: with 3 objects and a foreign one in the
// middle, length() is 3 and element 1 is empty. A union definition gives an empty array.
UaGenericStructureValues::UaGenericStructureValues(const UaExtensionObjectArray& extensionObjects, const UaStructureDefinition& definition)
    : d(addRef(UaGenericStructureValuesPrivate::create(definition.isUnion() ? UaStructureDefinition() : definition,
                                                       definition.isUnion() ? 0 : extensionObjects.length())))
{
    const OpcUa_UInt32 count = d->m_count;
    const UaNodeId encodingId = definition.getBinaryEncodingId();
    const UaDecodeBudgetScope budget; // the bodies together
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        UaExtensionObjectValue converted;
        if (const OpcUa_ByteString* body = uaGenericElementBody(extensionObjects[i], encodingId, converted))
        {
            d->m_elements[i] = UaGenericStructureValue(UaByteString(*body), OpcUa_ExtensionObjectEncoding_Binary, definition);
        }
    }
}

UaGenericStructureValues::UaGenericStructureValues(const UaGenericStructureValues& other) : d(addRef(other.d)) {}

UaGenericStructureValues::~UaGenericStructureValues()
{
    release(d);
}

UaGenericStructureValues& UaGenericStructureValues::operator=(const UaGenericStructureValues& other)
{
    // Same order as for a single value: the new reference first, so that assigning an array to
    // itself does not free it.
    addRef(other.d);
    release(d);
    d = other.d;
    return *this;
}

UaStructureDefinition UaGenericStructureValues::getDefinition() const
{
    return d->m_definition;
}

// Avoids a copy of the definition handle. The reference ends with the private, so it must not be
// kept over an assignment, clear() or a new allocation of this array.
const UaStructureDefinition& UaGenericStructureValues::definitionRef() const
{
    return d->m_definition;
}

OpcUa_UInt32 UaGenericStructureValues::length() const
{
    return d->m_count;
}

// The index is not checked and has to be below length(). The array is not detached here: copies of
// the handle share the same elements, so a change made through this reference is seen by them too.
UaGenericStructureValue& UaGenericStructureValues::operator[](OpcUa_UInt32 index)
{
    return d->m_elements[index];
}

const UaGenericStructureValue& UaGenericStructureValues::operator[](OpcUa_UInt32 index) const
{
    return d->m_elements[index];
}

// Replaces the elements by `count` ones with default field values. The defaults are built once and
// the elements share that private; each gets its own on its first write.
void UaGenericStructureValues::create(OpcUa_UInt32 count)
{
    UaGenericStructureValuesPrivate* p = addRef(UaGenericStructureValuesPrivate::create(d->m_definition, count));
    if (count != 0)
    {
        const UaGenericStructureValue initial(d->m_definition);
        for (OpcUa_UInt32 i = 0; i < count; ++i)
        {
            p->m_elements[i] = initial;
        }
    }
    // Released last because the definition for the new elements is read from the old private.
    release(d);
    d = p;
}

// Unlike create(), gives elements without definition or fields, for callers that fill each one
// themselves.
void UaGenericStructureValues::allocateEmpty(OpcUa_UInt32 count, const UaStructureDefinition& definition)
{
    UaGenericStructureValuesPrivate* p = addRef(UaGenericStructureValuesPrivate::create(definition, count));
    release(d);
    d = p;
}

// Reserves the elements and `extra` bytes behind them in one block, where a decode can place the
// elements' data. When that much memory is not to be had, it returns null and sets `block` to
// null, but the array still has its `count` elements.
char* UaGenericStructureValues::allocateForDecode(OpcUa_UInt32 count, const UaStructureDefinition& definition, size_t extra,
                                                  UaFieldBlock*& block)
{
    UaGenericStructureValuesPrivate* p = UaGenericStructureValuesPrivate::create(definition, count, extra);
    if (p == nullptr)
    {
        // The elements then get blocks of their own.
        allocateEmpty(count, definition);
        block = nullptr;
        return nullptr;
    }
    addRef(p);
    release(d);
    d = p;
    block = p->block();
    return p->extraAt();
}

// Gives each element a private that points to its record in the array's block, without decoding or
// copying the records. The elements stay packed until they are read.
void UaGenericStructureValues::adoptPacked(const UaPackedArray& array, const UaStructureDefinition& definition, const UaPackedLayout& layout)
{
    // A negative count, which stands for a null array on the wire, is treated like 0.
    const OpcUa_UInt32 count = array.count > 0 ? (OpcUa_UInt32)array.count : 0;
    if (count == 0)
    {
        allocateEmpty(0, definition);
        return;
    }
    // The elements' privates lie in the array's block when there is memory for them.
    const size_t privateSize = uaFieldAlign(sizeof(UaGenericStructureValuePrivate));
    UaFieldBlock* block = nullptr;
    char* at = allocateForDecode(count, definition, (size_t)count * privateSize, block);
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        UaGenericStructureValuePrivate* p;
        if (at != nullptr)
        {
            p = new (at + (size_t)i * privateSize) UaGenericStructureValuePrivate(definition);
            p->m_block = block;
            p->m_inBlock = true;
            // Each private placed here holds its own reference of the array's block, so an element
            // copied out of the array keeps the memory alive after the array is gone.
            block->addRef();
        }
        else
        {
            p = new UaGenericStructureValuePrivate(definition);
        }
        // One reference per element, as each can outlive the others. The reference held by `array`
        // itself stays with its owner.
        array.block->addRef();
        p->m_packed = array.block;
        p->m_record = array.block->record(i);
        p->m_layout = &layout;
        d->m_elements[i].d = p; // replaces the empty private, which is not counted
    }
}

void UaGenericStructureValues::clear()
{
    // An unshared array that is already empty is kept, which saves an allocation. Otherwise the
    // handle gets a new empty array of the same definition, and other handles keep their elements.
    if (d == emptyValuesPrivate() || (d->m_refCount.load(std::memory_order_acquire) <= 1 && d->m_count == 0))
    {
        return;
    }
    UaGenericStructureValuesPrivate* p = addRef(UaGenericStructureValuesPrivate::create(d->m_definition, 0));
    release(d);
    d = p;
}

OpcUa_StatusCode UaGenericStructureValues::toVariant(UaVariant& out) const
{
    // Emptied first, so a failure on the way leaves no former content in `out`. The result is
    // assigned only when each element was converted; the loop stops at the first one that fails.
    out.makeEmpty();
    UaExtensionObjectArray objects;
    OpcUa_StatusCode status = objects.allocate(d->m_count);
    for (OpcUa_UInt32 i = 0; i < d->m_count && OpcUa_IsGood(status); ++i)
    {
        status = d->m_elements[i].toExtensionObject(objects[i], OpcUa_ExtensionObjectEncoding_Binary);
    }
    if (OpcUa_IsGood(status))
    {
        out.assignExtensionObjectArray(objects, true);
    }
    return status;
}

// Arrays are equal when definition, length and the elements in order are. Comparing elements may
// unpack them, as in the comparison of single values.
bool UaGenericStructureValues::operator==(const UaGenericStructureValues& other) const
{
    if (d == other.d)
    {
        return true;
    }
    if (d->m_definition != other.d->m_definition || d->m_count != other.d->m_count)
    {
        return false;
    }
    for (OpcUa_UInt32 i = 0; i < d->m_count; ++i)
    {
        if (d->m_elements[i] != other.d->m_elements[i])
        {
            return false;
        }
    }
    return true;
}
