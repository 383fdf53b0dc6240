// UaStructureFieldData and UaStructureFieldDataArray.
#include <uabase/uastructurefielddata.h>

#include <new>
#include <string.h>

#include "uastructurefielddata_p.h"

// Keeps the value of a structure field in a slot that points to a reference-counted private, with
// one private class per kind of value. Copying a slot just raises the count; a setter writes in
// place when its slot is the sole holder of a private of the right kind and otherwise attaches a
// new one, so other slots keep the old value. A private lives on the heap or inside a
// UaFieldBlock, which returns to a per-thread cache or the heap with its last reference. The array
// class runs slots in its own or in supplied storage.
UaStructureFieldDataPrivate::~UaStructureFieldDataPrivate() {}

namespace
{
// Blocks in classes of 64 bytes, up to 4 KiB; each thread keeps a few freed blocks per class.
const size_t BlockClassBytes = 64;
const OpcUa_UInt32 BlockClasses = 64;
// Bounds what a thread can hoard: 16 blocks in each of the classes 64, 128, ... 4096 bytes come to
// about 2 MiB.
const OpcUa_UInt32 BlocksPerClass = 16;

struct BlockCache
{
    // A stack per class: entries below count[c] are free blocks, those above are uninitialised,
    // which is why the constructor clears the counts alone.
    void* free[BlockClasses][BlocksPerClass];
    OpcUa_UInt32 count[BlockClasses];
    BlockCache() { memset(count, 0, sizeof(count)); }
    ~BlockCache()
    {
        for (OpcUa_UInt32 c = 0; c < BlockClasses; ++c)
        {
            for (OpcUa_UInt32 i = 0; i < count[c]; ++i)
            {
                ::operator delete(free[c][i]);
            }
        }
    }
};

// The thread's cache, made on first use and freed when the thread ends; blocks freed later in
// the thread's end (by other thread-local objects) go straight back to the heap.
thread_local BlockCache* t_blockCache = nullptr;
// Has no destructor, so it can still be read while the thread's other objects are being destroyed.
thread_local bool t_blockCacheGone = false;

// Ties the cache to the thread's end. The flag set last keeps blockCache() from building a second
// cache that nobody would free.
struct BlockCacheOwner
{
    ~BlockCacheOwner()
    {
        delete t_blockCache;
        t_blockCache = nullptr;
        t_blockCacheGone = true;
    }
};

// Gives null once the thread's cache is gone or when it cannot be allocated; callers then use the
// heap. After a failed allocation the next call tries again.
BlockCache* blockCache()
{
    if (t_blockCache == nullptr && !t_blockCacheGone)
    {
        // Constructed when control first passes here, which registers its destructor for this
        // thread; a thread that handles no cacheable blocks pays nothing.
        thread_local BlockCacheOwner t_owner;
        t_blockCache = new (std::nothrow) BlockCache();
    }
    return t_blockCache;
}
} // namespace

UaFieldBlock* UaFieldBlock::create(size_t bytes)
{
    const size_t total = HeaderSize + bytes;
    // Rounds up to whole 64-byte units, less one for the index: 100 bytes give a total of 116,
    // class 1. A total of 4096 gives 63, the last cached class, and 4097 gives 64, which is not
    // cached.
    const size_t sizeClass = (total + BlockClassBytes - 1) / BlockClassBytes - 1;
    void* memory = nullptr;
    if (sizeClass < BlockClasses)
    {
        BlockCache* cache = blockCache();
        if (cache != nullptr && cache->count[sizeClass] > 0)
        {
            memory = cache->free[sizeClass][--cache->count[sizeClass]];
        }
        else
        {
            // Allocates the full size of the class, not just the total, so that the block can
            // later serve any request of that class: a total of 116 takes 128 bytes.
            memory = ::operator new((sizeClass + 1) * BlockClassBytes, std::nothrow);
        }
    }
    else
    {
        memory = ::operator new(total, std::nothrow);
    }
    // The header is built anew for a recycled block too, so the count starts at 1 for the creator.
    // Oversized blocks store BlockClasses, which tells destroy() to bypass the cache.
    return memory != nullptr ? new (memory) UaFieldBlock(sizeClass < BlockClasses ? (OpcUa_UInt32)sizeClass : BlockClasses) : nullptr;
}

void UaFieldBlock::destroy()
{
    const OpcUa_UInt32 sizeClass = m_sizeClass;
    void* memory = this;
    if (sizeClass < BlockClasses)
    {
        // This is the cache of the releasing thread, which need not be the one that created the
        // block. No lock is needed because each thread touches its own cache.
        BlockCache* cache = blockCache();
        if (cache != nullptr && cache->count[sizeClass] < BlocksPerClass)
        {
            cache->free[sizeClass][cache->count[sizeClass]++] = memory;
            return;
        }
    }
    ::operator delete(memory);
}

// Rounded up to 8 so that the structure behind the private is aligned; a size of 60 would give 64.
const size_t UaStructureFieldPrivateVariant::InlineOffset = uaFieldAlign(sizeof(UaStructureFieldPrivateVariant));

void UaStructureFieldPrivateVariant::releaseInline()
{
    const OpcUa_Variant& raw = *(const OpcUa_Variant*)m_value;
    // Value.Guid stands in for whichever pointer the union holds. Only a pointer to the bytes
    // right behind this private is handled here; a structure on the heap is left to the variant
    // itself.
    if (m_inlineCapacity != 0 && raw.ArrayType == OpcUa_VariantArrayType_Scalar && raw.Value.Guid != nullptr &&
        (void*)raw.Value.Guid == reinterpret_cast<char*>(this) + InlineOffset)
    {
        OpcUa_BuiltInType_ClearElement((OpcUa_BuiltInType)raw.Datatype, raw.Value.Guid);
        // The variant must let go of the address, since it lies inside this private's own memory
        // and cannot be freed separately.
        m_value.releaseRaw();
    }
}

namespace
{
typedef UaStructureFieldPrivateVariant VariantPrivate;
typedef UaStructureFieldPrivateValue StructurePrivate;
typedef UaStructureFieldPrivateValueArray StructureArrayPrivate;
typedef UaStructureFieldPrivateUnion UnionPrivate;
typedef UaStructureFieldPrivateUnionArray UnionArrayPrivate;
typedef UaStructureFieldPrivateOptionSet OptionSetPrivate;
typedef UaStructureFieldPrivateOptionSetArray OptionSetArrayPrivate;

// Every empty slot shares this private; it is never counted, so empty slots cost no allocation
// and no atomic operation. Constant-initialised: usable before any other static object.
UaStructureFieldDataPrivate s_emptyPrivate;

inline UaStructureFieldDataPrivate* emptyPrivate()
{
    return &s_emptyPrivate;
}

// Relaxed order is enough, because the caller already has access to the private through an
// existing holder or has just made it.
inline void addRef(UaStructureFieldDataPrivate* p)
{
    if (p != emptyPrivate())
    {
        p->m_refCount.fetch_add(1, std::memory_order_relaxed);
    }
}

// The slot that takes the count from 1 to 0 destroys the private; acquire-release order makes the
// other holders' earlier accesses complete before that.
inline void release(UaStructureFieldDataPrivate* p)
{
    if (p != emptyPrivate() && p->m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        // Read before the destructor runs, because m_block is part of the private. The block is
        // released afterwards, as that may free the memory the private stood in.
        UaFieldBlock* block = p->m_block;
        if (block != nullptr)
        {
            p->~UaStructureFieldDataPrivate();
            block->release();
        }
        else
        {
            delete p;
        }
    }
}

const UaStructureDefinition& emptyStructureDefinition()
{
    static const UaStructureDefinition s_definition;
    return s_definition;
}

// Built before main so that no getter has to construct them under concurrency.
struct SharedConstants
{
    SharedConstants()
    {
        emptyPrivate();
        UaStructureFieldData::emptyVariant();
        UaStructureFieldData::emptyGenericStructureValues();
    }
} s_sharedConstants;
} // namespace

const UaVariant& UaStructureFieldData::emptyVariant()
{
    static const UaVariant s_empty;
    return s_empty;
}

const UaGenericStructureValues& UaStructureFieldData::emptyGenericStructureValues()
{
    // The initialiser completes the empty definition first, so at exit that definition is
    // destroyed after these values.
    static const UaGenericStructureValues s_empty{emptyStructureDefinition()};
    return s_empty;
}

UaStructureFieldData::UaStructureFieldData() : d(emptyPrivate()) {}

// Copies the value into a new private and counts this slot as its holder; the other value
// constructors do the same for their kinds.
UaStructureFieldData::UaStructureFieldData(const UaVariant& value) : d(new VariantPrivate(value))
{
    addRef(d);
}

UaStructureFieldData::UaStructureFieldData(const UaGenericStructureValue& value) : d(new StructurePrivate(value))
{
    addRef(d);
}

UaStructureFieldData::UaStructureFieldData(const UaGenericStructureValues& value) : d(new StructureArrayPrivate(value))
{
    addRef(d);
}

UaStructureFieldData::UaStructureFieldData(const UaGenericUnionValue& value) : d(new UnionPrivate(value))
{
    addRef(d);
}

UaStructureFieldData::UaStructureFieldData(const UaGenericUnionValues& value) : d(new UnionArrayPrivate(value))
{
    addRef(d);
}

UaStructureFieldData::UaStructureFieldData(const UaGenericOptionSetValue& value) : d(new OptionSetPrivate(value))
{
    addRef(d);
}

UaStructureFieldData::UaStructureFieldData(const UaGenericOptionSetValues& value) : d(new OptionSetArrayPrivate(value))
{
    addRef(d);
}

UaStructureFieldData::UaStructureFieldData(const UaStructureFieldData& other) : d(other.d)
{
    addRef(d);
}

// The reference changes hands without touching the count; the source is left as a usable empty
// slot.
UaStructureFieldData::UaStructureFieldData(UaStructureFieldData&& other) noexcept : d(other.d)
{
    other.d = emptyPrivate();
}

UaStructureFieldData::~UaStructureFieldData()
{
    release(d);
}

UaStructureFieldData& UaStructureFieldData::operator=(const UaStructureFieldData& other)
{
    // Counting first makes self-assignment work: a count of 1 goes to 2 and back to 1, where
    // releasing first would destroy the value.
    addRef(other.d);
    release(d);
    d = other.d;
    return *this;
}

UaStructureFieldData& UaStructureFieldData::operator=(UaStructureFieldData&& other) noexcept
{
    // Without this test a self-move would release the value and leave the slot empty.
    if (this != &other)
    {
        release(d);
        d = other.d;
        other.d = emptyPrivate();
    }
    return *this;
}

void UaStructureFieldData::attach(UaStructureFieldDataPrivate* p)
{
    addRef(p);
    release(d);
    d = p;
}

// Takes over the reference that uaMakeFieldPrivate has already counted, so unlike attach() it adds
// none.
void UaStructureFieldData::adoptPrivate(UaStructureFieldDataPrivate* p)
{
    release(d);
    d = p;
}

// Drops the pointer without releasing it, for a private that the caller has already destroyed.
void UaStructureFieldData::forgetPrivate()
{
    d = emptyPrivate();
}

void UaStructureFieldData::clear()
{
    release(d);
    d = emptyPrivate();
}

// True when the private may be changed in place. The shared empty private never qualifies, and the
// acquire load pairs with release() in slots that have just let go.
bool UaStructureFieldData::ownsKind(int k) const
{
    return d != emptyPrivate() && d->kind() == k && d->m_refCount.load(std::memory_order_acquire) <= 1;
}

// Moves the raw content out of `value` instead of copying it.
void UaStructureFieldData::setVariant(UaVariant& value)
{
    if (!ownsKind(FieldDataKind_Variant))
    {
        attach(new VariantPrivate());
    }
    VariantPrivate* held = static_cast<VariantPrivate*>(d);
    // A structure held in place has to be cleared before the variant takes new content over it.
    held->releaseInline();
    held->m_value.adoptRaw(*(const OpcUa_Variant*)value);
    // The content now belongs to the slot, so `value` gives it up and it is not freed twice.
    value.releaseRaw();
}

// Setters of the generic kinds: write into an own private of the kind, else a new one.
#define UA_FIELD_DATA_SETTER(Method, PrivateClass, Kind, T)                 \
    void UaStructureFieldData::Method(const T& value)                       \
    {                                                                       \
        if (ownsKind(Kind))                                                 \
        {                                                                   \
            static_cast<PrivateClass*>(d)->m_value = value;                 \
        }                                                                   \
        else                                                                \
        {                                                                   \
            attach(new PrivateClass(value));                                \
        }                                                                   \
    }

// When the private is shared, the new one is built before the old is released, so `value` may
// refer into the slot's current private.
UA_FIELD_DATA_SETTER(setGenericValue, StructurePrivate, FieldDataKind_GenericValue, UaGenericStructureValue)
UA_FIELD_DATA_SETTER(setGenericValueArray, StructureArrayPrivate, FieldDataKind_GenericValueArray, UaGenericStructureValues)
UA_FIELD_DATA_SETTER(setGenericUnion, UnionPrivate, FieldDataKind_GenericUnion, UaGenericUnionValue)
UA_FIELD_DATA_SETTER(setGenericUnionArray, UnionArrayPrivate, FieldDataKind_GenericUnionArray, UaGenericUnionValues)
UA_FIELD_DATA_SETTER(setGenericOptionSet, OptionSetPrivate, FieldDataKind_GenericOptionSet, UaGenericOptionSetValue)
UA_FIELD_DATA_SETTER(setGenericOptionSetArray, OptionSetArrayPrivate, FieldDataKind_GenericOptionSetArray, UaGenericOptionSetValues)

const UaVariant& UaStructureFieldData::variant() const
{
    if (d->kind() == FieldDataKind_Variant)
    {
        return static_cast<const VariantPrivate*>(d)->m_value;
    }
    // Another kind yields the shared empty variant. A reference into the private lasts while the
    // slot keeps that private, and a later setter may change what it shows.
    return emptyVariant();
}

UaGenericStructureValue UaStructureFieldData::genericValue() const
{
    if (d->kind() == FieldDataKind_GenericValue)
    {
        return static_cast<const StructurePrivate*>(d)->m_value;
    }
    return UaGenericStructureValue();
}

const UaGenericStructureValues& UaStructureFieldData::genericValueArray() const
{
    if (d->kind() == FieldDataKind_GenericValueArray)
    {
        return static_cast<const StructureArrayPrivate*>(d)->m_value;
    }
    return emptyGenericStructureValues();
}

UaGenericUnionValue UaStructureFieldData::genericUnion() const
{
    if (d->kind() == FieldDataKind_GenericUnion)
    {
        return static_cast<const UnionPrivate*>(d)->m_value;
    }
    return UaGenericUnionValue();
}

UaGenericUnionValues UaStructureFieldData::genericUnionArray() const
{
    if (d->kind() == FieldDataKind_GenericUnionArray)
    {
        return static_cast<const UnionArrayPrivate*>(d)->m_value;
    }
    return UaGenericUnionValues(emptyStructureDefinition());
}

UaGenericOptionSetValue UaStructureFieldData::genericOptionSet() const
{
    if (d->kind() == FieldDataKind_GenericOptionSet)
    {
        return static_cast<const OptionSetPrivate*>(d)->m_value;
    }
    return UaGenericOptionSetValue();
}

UaGenericOptionSetValues UaStructureFieldData::genericOptionSetArray() const
{
    if (d->kind() == FieldDataKind_GenericOptionSetArray)
    {
        return static_cast<const OptionSetArrayPrivate*>(d)->m_value;
    }
    return UaGenericOptionSetValues(UaOptionSetDefinition());
}

// Avoids the copy genericValue() makes, and null tells a slot of another kind from an empty value.
// The pointer is good while the private lives.
const UaGenericStructureValue* UaStructureFieldData::genericValuePtr() const
{
    return d->kind() == FieldDataKind_GenericValue ? &static_cast<const StructurePrivate*>(d)->m_value : nullptr;
}

const UaGenericUnionValue* UaStructureFieldData::genericUnionPtr() const
{
    return d->kind() == FieldDataKind_GenericUnion ? &static_cast<const UnionPrivate*>(d)->m_value : nullptr;
}

const UaGenericOptionSetValue* UaStructureFieldData::genericOptionSetPtr() const
{
    return d->kind() == FieldDataKind_GenericOptionSet ? &static_cast<const OptionSetPrivate*>(d)->m_value : nullptr;
}

const UaGenericUnionValues* UaStructureFieldData::genericUnionArrayPtr() const
{
    return d->kind() == FieldDataKind_GenericUnionArray ? &static_cast<const UnionArrayPrivate*>(d)->m_value : nullptr;
}

const UaGenericOptionSetValues* UaStructureFieldData::genericOptionSetArrayPtr() const
{
    return d->kind() == FieldDataKind_GenericOptionSetArray ? &static_cast<const OptionSetArrayPrivate*>(d)->m_value
                                                            : nullptr;
}

void UaStructureFieldDataArray::allocate(OpcUa_UInt32 n)
{
    removeAll();
    if (n != 0)
    {
        m_data = new UaStructureFieldData[n];
        m_length = n;
    }
}

// `storage` must be aligned and large enough for n slots. It stays the caller's: removeAll()
// destroys the slots but does not free it.
void UaStructureFieldDataArray::allocateIn(void* storage, OpcUa_UInt32 n)
{
    removeAll();
    if (n != 0)
    {
        m_data = static_cast<UaStructureFieldData*>(storage);
        for (OpcUa_UInt32 i = 0; i < n; ++i)
        {
            new (&m_data[i]) UaStructureFieldData();
        }
        m_length = n;
        m_external = true;
    }
}

// Destroys privates placed in `block` that no other slot shares, and returns how many. Their
// references to the block are still counted, so the caller can return them together through
// UaFieldBlock::release(count). With three privates in the block, one of them shared, the result
// is 2.
OpcUa_Int32 UaStructureFieldDataArray::destroyUnsharedIn(UaFieldBlock* block)
{
    OpcUa_Int32 destroyed = 0;
    for (OpcUa_UInt32 i = m_length; i > 0; --i)
    {
        UaStructureFieldData& slot = m_data[i - 1];
        UaStructureFieldDataPrivate* p = const_cast<UaStructureFieldDataPrivate*>(slot.privateData());
        // A count of 1 is this slot's own reference: nobody else can take one any more.
        if (p->m_block == block && p->m_refCount.load(std::memory_order_acquire) == 1)
        {
            p->~UaStructureFieldDataPrivate();
            // Otherwise the slot's own destructor would release the destroyed private again.
            slot.forgetPrivate();
            ++destroyed;
        }
    }
    return destroyed;
}

void UaStructureFieldDataArray::removeAll()
{
    if (m_data != nullptr)
    {
        // Slots go last first.
        if (m_external)
        {
            for (OpcUa_UInt32 i = m_length; i > 0; --i)
            {
                m_data[i - 1].~UaStructureFieldData();
            }
        }
        else
        {
            for (OpcUa_UInt32 i = m_length; i > 0; --i)
            {
                m_data[i - 1].clear();
            }
            // The cleared slots point to the shared empty private, so their destructors have
            // nothing left to release.
            delete[] m_data;
        }
    }
    m_data = nullptr;
    m_length = 0;
    m_external = false;
}
