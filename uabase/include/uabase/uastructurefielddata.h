// The value slot of one field of a generic structure or union value: nothing (the field is not
// set), a variant (every plain built-in type, scalar or array), or a nested generic value or
// array of them. Slots are handles on a shared, reference-counted private; copying one costs an
// atomic increment, and setting a slot never changes a private another slot shares.
#ifndef UABASE_UASTRUCTUREFIELDDATA_H
#define UABASE_UASTRUCTUREFIELDDATA_H

#include <atomic>

#include <opcua_platformdefs.h>

class UaVariant;
class UaGenericStructureValue;
class UaGenericStructureValues;
class UaGenericUnionValue;
class UaGenericUnionValues;
class UaGenericOptionSetValue;
class UaGenericOptionSetValues;

enum FieldDataKind
{
    FieldDataKind_Variant = 0,
    FieldDataKind_GenericValue = 1,
    FieldDataKind_GenericValueArray = 2,
    FieldDataKind_GenericUnion = 3,
    FieldDataKind_GenericUnionArray = 4,
    FieldDataKind_GenericOptionSet = 5,
    FieldDataKind_GenericOptionSetArray = 6,
    FieldDataKind_Empty = 7
};

class UaFieldBlock;

// The base private: a slot without data. Each kind derives its own private holding one value.
// A private lives on the heap, or in a block shared with the other privates of one decoded value
// (m_block), which it keeps alive until it is released.
class UaStructureFieldDataPrivate
{
public:
    constexpr UaStructureFieldDataPrivate() : m_refCount(0), m_block(nullptr) {}
    virtual ~UaStructureFieldDataPrivate();
    virtual int kind() const { return FieldDataKind_Empty; }

    std::atomic<OpcUa_Int32> m_refCount;
    UaFieldBlock* m_block;

private:
    UaStructureFieldDataPrivate(const UaStructureFieldDataPrivate&) = delete;
    UaStructureFieldDataPrivate& operator=(const UaStructureFieldDataPrivate&) = delete;
};

class UaStructureFieldData
{
public:
    // No data (kind 7).
    UaStructureFieldData();
    // A slot holding a deep copy of the variant, or a handle on the generic value (which shares
    // its data).
    explicit UaStructureFieldData(const UaVariant& value);
    explicit UaStructureFieldData(const UaGenericStructureValue& value);
    explicit UaStructureFieldData(const UaGenericStructureValues& value);
    explicit UaStructureFieldData(const UaGenericUnionValue& value);
    explicit UaStructureFieldData(const UaGenericUnionValues& value);
    explicit UaStructureFieldData(const UaGenericOptionSetValue& value);
    explicit UaStructureFieldData(const UaGenericOptionSetValues& value);
    UaStructureFieldData(const UaStructureFieldData& other);
    UaStructureFieldData(UaStructureFieldData&& other) noexcept;
    ~UaStructureFieldData();
    UaStructureFieldData& operator=(const UaStructureFieldData& other);
    UaStructureFieldData& operator=(UaStructureFieldData&& other) noexcept;

    int kind() const { return d->kind(); }
    bool isEmpty() const { return d->kind() == FieldDataKind_Empty; }
    // No data afterwards.
    void clear();

    // Moves the variant's content in without copying; the caller's variant is left empty.
    void setVariant(UaVariant& value);
    void setGenericValue(const UaGenericStructureValue& value);
    void setGenericValueArray(const UaGenericStructureValues& value);
    void setGenericUnion(const UaGenericUnionValue& value);
    void setGenericUnionArray(const UaGenericUnionValues& value);
    void setGenericOptionSet(const UaGenericOptionSetValue& value);
    void setGenericOptionSetArray(const UaGenericOptionSetValues& value);

    // The held variant, or the shared empty variant for another kind.
    const UaVariant& variant() const;
    // A handle on the held value, or an empty value for another kind.
    UaGenericStructureValue genericValue() const;
    // The held array, or the shared empty array (no definition) for another kind.
    const UaGenericStructureValues& genericValueArray() const;
    UaGenericUnionValue genericUnion() const;
    UaGenericUnionValues genericUnionArray() const;
    UaGenericOptionSetValue genericOptionSet() const;
    UaGenericOptionSetValues genericOptionSetArray() const;

    // The held value of the kind, without a copy of its handle; null for another kind. For the
    // coders, which only read it.
    const UaGenericStructureValue* genericValuePtr() const;
    const UaGenericUnionValue* genericUnionPtr() const;
    const UaGenericOptionSetValue* genericOptionSetPtr() const;
    const UaGenericUnionValues* genericUnionArrayPtr() const;
    const UaGenericOptionSetValues* genericOptionSetArrayPtr() const;

    // The shared private, for tests of sharing.
    const UaStructureFieldDataPrivate* privateData() const { return d; }
    // Takes a reference to a newly made private (of any kind) in place of the current one; for the
    // generic values' decoders.
    void attachPrivate(UaStructureFieldDataPrivate* p) { attach(p); }
    // The same with the one reference that a new private already counts.
    void adoptPrivate(UaStructureFieldDataPrivate* p);
    // Empties the slot without releasing its private, which the caller has destroyed.
    void forgetPrivate();

    // The process-wide empty variant and empty structure array (no definition) that the getters
    // return for a slot of another kind.
    static const UaVariant& emptyVariant();
    static const UaGenericStructureValues& emptyGenericStructureValues();

private:
    // Takes a reference to p (which is not null) and releases the current private.
    void attach(UaStructureFieldDataPrivate* p);
    // Whether this slot may write into its private of kind k.
    bool ownsKind(int k) const;
    UaStructureFieldDataPrivate* d; // never null
};

// A fixed number of slots, all empty after allocate.
class UaStructureFieldDataArray
{
public:
    UaStructureFieldDataArray() : m_length(0), m_data(nullptr), m_external(false) {}
    ~UaStructureFieldDataArray() { removeAll(); }
    // Drops the slots (last first) and creates n empty ones.
    void allocate(OpcUa_UInt32 n);
    // As allocate, with the slots placed in the caller's storage (room for n slots, kept until
    // removeAll).
    void allocateIn(void* storage, OpcUa_UInt32 n);
    // Drops every slot; length 0.
    void removeAll();
    // Destroys the privates that lie in the block and that no other slot shares, leaving those
    // slots empty; returns how many there were (the caller releases as many block references).
    OpcUa_Int32 destroyUnsharedIn(UaFieldBlock* block);
    OpcUa_UInt32 length() const { return m_length; }
    // The index must be below length().
    UaStructureFieldData& operator[](OpcUa_UInt32 index) { return m_data[index]; }
    const UaStructureFieldData& operator[](OpcUa_UInt32 index) const { return m_data[index]; }

private:
    UaStructureFieldDataArray(const UaStructureFieldDataArray&) = delete;
    UaStructureFieldDataArray& operator=(const UaStructureFieldDataArray&) = delete;
    OpcUa_UInt32 m_length;
    UaStructureFieldData* m_data;
    bool m_external;
};

#endif
