// UaStructureFieldData and UaStructureFieldDataArray.
#include "uastructurefielddata.h"

#include <new>

#include "uagenericoptionsetvalue.h"
#include "uagenericstructurevalue.h"
#include "uagenericunionvalue.h"
#include "uavariant.h"

// release() deletes the derived kinds through this base, so the destructor has to be virtual for
// their m_value to be destroyed.
UaStructureFieldDataPrivate::~UaStructureFieldDataPrivate() {}

namespace
{
// The privates of the kinds with data: each holds one value.
template <int Kind, class T>
class FieldDataPrivate : public UaStructureFieldDataPrivate
{
public:
    explicit FieldDataPrivate(const T& value) : m_value(value) {}
    // The tag that makes the static_casts below valid: the accessors compare it before they cast d
    // to the class of that kind.
    int kind() const override { return Kind; }
    T m_value;
};

// Not an instance of the template because setVariant needs a default constructor: it attaches an
// empty private and then moves the content in without a deep copy.
class VariantPrivate : public UaStructureFieldDataPrivate
{
public:
    VariantPrivate() {}
    explicit VariantPrivate(const UaVariant& value) : m_value(value) {}
    int kind() const override { return FieldDataKind_Variant; }
    UaVariant m_value;
};

// These pairs of kind and class are what the casts rely on. Two classes with the same kind would
// let an accessor read a value as the wrong type.
typedef FieldDataPrivate<FieldDataKind_GenericValue, UaGenericStructureValue> StructurePrivate;
typedef FieldDataPrivate<FieldDataKind_GenericValueArray, UaGenericStructureValues> StructureArrayPrivate;
typedef FieldDataPrivate<FieldDataKind_GenericUnion, UaGenericUnionValue> UnionPrivate;
typedef FieldDataPrivate<FieldDataKind_GenericUnionArray, UaGenericUnionValues> UnionArrayPrivate;
typedef FieldDataPrivate<FieldDataKind_GenericOptionSet, UaGenericOptionSetValue> OptionSetPrivate;
typedef FieldDataPrivate<FieldDataKind_GenericOptionSetArray, UaGenericOptionSetValues> OptionSetArrayPrivate;

// Every empty slot shares this private; it is never counted nor deleted, so empty slots cost no
// allocation and no atomic operation.
UaStructureFieldDataPrivate* emptyPrivate()
{
    // Allocated once and left alive on purpose: slots with static lifetime may still compare
    // against it while the program shuts down.
    static UaStructureFieldDataPrivate* const s_empty = new UaStructureFieldDataPrivate();
    return s_empty;
}

// Relaxed order is enough, since whoever adds a reference already holds one or has just created
// the private. p must not be null.
inline void addRef(UaStructureFieldDataPrivate* p)
{
    if (p != emptyPrivate())
    {
        p->m_refCount.fetch_add(1, std::memory_order_relaxed);
    }
}

inline void release(UaStructureFieldDataPrivate* p)
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire and release order makes what other holders wrote visible before the delete.
    if (p != emptyPrivate() && p->m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        delete p;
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
    // The shared definition is complete before s_empty is built from it, so at exit it is also
    // destroyed after it.
    static const UaGenericStructureValues s_empty{emptyStructureDefinition()};
    return s_empty;
}

// d is never null: an empty slot points to the shared private, and the getters can therefore call
// d->kind() without a check.
UaStructureFieldData::UaStructureFieldData() : d(emptyPrivate()) {}

// The first reference is taken by addRef, as in attach, so the count of a new private has to start
// at 0. The constructors below follow the same pattern.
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

UaStructureFieldData::UaStructureFieldData(UaStructureFieldData&& other) noexcept : d(other.d)
{
    // The source becomes an ordinary empty slot that can be set again, and the count stays
    // unchanged because the reference has only changed hands.
    other.d = emptyPrivate();
}

UaStructureFieldData::~UaStructureFieldData()
{
    release(d);
}

UaStructureFieldData& UaStructureFieldData::operator=(const UaStructureFieldData& other)
{
    // Adding before releasing makes self-assignment work: a count of 1 goes to 2 and back to 1. In
    // the reverse order it would reach 0 and the private would be deleted while still needed.
    addRef(other.d);
    release(d);
    d = other.d;
    return *this;
}

UaStructureFieldData& UaStructureFieldData::operator=(UaStructureFieldData&& other) noexcept
{
    // The check is needed here because release comes first; on self-assignment it could delete the
    // very private that is then taken over.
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
    // For a new private the count goes from 0 to 1. Taking the new reference first also covers a p
    // that is already attached.
    addRef(p);
    release(d);
    d = p;
}

void UaStructureFieldData::clear()
{
    release(d);
    d = emptyPrivate();
}

// Tells whether a setter may write in place. With a count of 2 another slot shares the private and
// would see the change, so the setter attaches a new one instead. The empty private is ruled out
// first, since its count never rises and would pass for unshared.
bool UaStructureFieldData::ownsKind(int k) const
{
    return d != emptyPrivate() && d->kind() == k && d->m_refCount.load(std::memory_order_acquire) <= 1;
}

void UaStructureFieldData::setVariant(UaVariant& value)
{
    if (!ownsKind(FieldDataKind_Variant))
    {
        attach(new VariantPrivate());
    }
    UaVariant& held = static_cast<VariantPrivate*>(d)->m_value;
    // The content changes owner without a deep copy. releaseRaw must follow, or value and the slot
    // would both clear the same data.
    held.adoptRaw(*(const OpcUa_Variant*)value);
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

// When a new private is needed, it is built completely before attach releases the old one, so
// value may refer to data inside the old private.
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
        // The reference points into the private, so it must not be kept beyond the next change or
        // the end of this slot.
        return static_cast<const VariantPrivate*>(d)->m_value;
    }
    return emptyVariant();
}

UaGenericStructureValue UaStructureFieldData::genericValue() const
{
    if (d->kind() == FieldDataKind_GenericValue)
    {
        return static_cast<const StructurePrivate*>(d)->m_value;
    }
    // Another kind gives a default value, not an error; genericValuePtr tells the two cases apart.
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
    // A new empty array on each such call, unlike genericValueArray, which returns a reference to
    // a shared one.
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

const UaGenericStructureValue* UaStructureFieldData::genericValuePtr() const
{
    // Null means another kind. The pointer avoids the copy genericValue makes, but is valid only
    // while the private lives and is not replaced.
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
    // The old slots go even when n is 0, so allocate(0) equals removeAll.
    removeAll();
    if (n != 0)
    {
        // New slots share the empty private, so n slots cost this one allocation. If new throws,
        // the array stays empty, because m_length is set afterwards.
        m_data = new UaStructureFieldData[n];
        m_length = n;
    }
}

void UaStructureFieldDataArray::removeAll()
{
    if (m_data != nullptr)
    {
        // Slots go last first.
        for (OpcUa_UInt32 i = m_length; i > 0; --i)
        {
            // Drops the slot's reference and leaves it on the shared empty private, so the
            // destructors run by delete[] have nothing more to release.
            m_data[i - 1].clear();
        }
        delete[] m_data;
    }
    // Pointer and length are reset together, so a second call finds nothing to free.
    m_data = nullptr;
    m_length = 0;
}
