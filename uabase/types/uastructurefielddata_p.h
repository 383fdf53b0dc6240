// The privates of the field data slots, and the blocks that hold the privates of one decoded value
// together; used only by the sources of the generic values.
#ifndef UABASE_UASTRUCTUREFIELDDATA_P_H
#define UABASE_UASTRUCTUREFIELDDATA_P_H

#include <atomic>
#include <new>

#include <uabase/uagenericoptionsetvalue.h>
#include <uabase/uagenericstructurevalue.h>
#include <uabase/uagenericunionvalue.h>
#include <uabase/uastructurefielddata.h>
#include <uabase/uavariant.h>

// One allocation shared by several objects; freed with the last reference. The creator holds one
// reference while it places the objects.
class UaFieldBlock
{
public:
    // A block with `bytes` of storage after its header; null without memory. Blocks of up to
    // 4 KiB are recycled through a small cache of the thread that frees them.
    static UaFieldBlock* create(size_t bytes);
    void addRef(OpcUa_Int32 count = 1) { m_refs.fetch_add(count, std::memory_order_relaxed); }
    void release(OpcUa_Int32 count = 1)
    {
        if (count > 0 && m_refs.fetch_sub(count, std::memory_order_acq_rel) == count)
        {
            destroy();
        }
    }
    char* storage() { return reinterpret_cast<char*>(this) + HeaderSize; }

    static const size_t HeaderSize = 16;

private:
    explicit UaFieldBlock(OpcUa_UInt32 sizeClass) : m_refs(1), m_sizeClass(sizeClass) {}
    void destroy();
    std::atomic<OpcUa_Int32> m_refs;
    OpcUa_UInt32 m_sizeClass; // index of the cache's size class, or the number of classes (not cached)
};

class UaBinaryDecoder;

// Room for one slot private in a block: where it goes and how many bytes it may take. The block
// counts one reference for the space, which a private placed there takes over (`consumed`).
struct UaFieldSpace
{
    UaFieldBlock* block;
    void* where;
    OpcUa_UInt32 size;
    mutable bool consumed;
    // The decoder when it is the binary one, which the codec reads from directly.
    UaBinaryDecoder* binary;
};

// Rounds a size up to the alignment of the privates.
inline size_t uaFieldAlign(size_t size)
{
    return (size + 7) & ~(size_t)7;
}

// The privates of the kinds with data: each holds one value.
template <int Kind, class T>
class UaFieldDataPrivate : public UaStructureFieldDataPrivate
{
public:
    explicit UaFieldDataPrivate(const T& value) : m_value(value) {}
    int kind() const override { return Kind; }
    T m_value;
};

typedef UaFieldDataPrivate<FieldDataKind_GenericValue, UaGenericStructureValue> UaStructureFieldPrivateValue;
typedef UaFieldDataPrivate<FieldDataKind_GenericValueArray, UaGenericStructureValues> UaStructureFieldPrivateValueArray;
typedef UaFieldDataPrivate<FieldDataKind_GenericUnion, UaGenericUnionValue> UaStructureFieldPrivateUnion;
typedef UaFieldDataPrivate<FieldDataKind_GenericUnionArray, UaGenericUnionValues> UaStructureFieldPrivateUnionArray;
typedef UaFieldDataPrivate<FieldDataKind_GenericOptionSet, UaGenericOptionSetValue> UaStructureFieldPrivateOptionSet;
typedef UaFieldDataPrivate<FieldDataKind_GenericOptionSetArray, UaGenericOptionSetValues> UaStructureFieldPrivateOptionSetArray;

// A variant slot. The structure a scalar variant points to (a node id, a localized text, ...) may
// sit right behind the private, in `inlineCapacity` bytes, instead of on the heap; it is cleared
// in place before the variant is changed or freed.
class UaStructureFieldPrivateVariant : public UaStructureFieldDataPrivate
{
public:
    explicit UaStructureFieldPrivateVariant(OpcUa_UInt32 inlineCapacity = 0) : m_inlineCapacity(inlineCapacity) {}
    explicit UaStructureFieldPrivateVariant(const UaVariant& value) : m_value(value), m_inlineCapacity(0) {}
    ~UaStructureFieldPrivateVariant() override { releaseInline(); }
    int kind() const override { return FieldDataKind_Variant; }

    // The storage behind the private, or null when there is none of that size.
    void* inlineElement(OpcUa_UInt32 size) { return size <= m_inlineCapacity ? reinterpret_cast<char*>(this) + InlineOffset : nullptr; }
    // Frees a structure held in place and leaves the variant empty.
    void releaseInline();

    static const size_t InlineOffset;
    UaVariant m_value;
    OpcUa_UInt32 m_inlineCapacity;
};

// Makes a private of class P in the space when it fits (the private then keeps the block alive),
// else on the heap. The private counts one reference, for UaStructureFieldData::adoptPrivate.
template <class P, class... Args>
P* uaMakeFieldPrivate(const UaFieldSpace* space, Args&&... args)
{
    P* p;
    if (space != nullptr && space->where != nullptr && !space->consumed && sizeof(P) <= space->size)
    {
        p = new (space->where) P(static_cast<Args&&>(args)...);
        p->m_block = space->block;
        space->consumed = true;
    }
    else
    {
        p = new P(static_cast<Args&&>(args)...);
    }
    p->m_refCount.store(1, std::memory_order_relaxed);
    return p;
}

#endif
