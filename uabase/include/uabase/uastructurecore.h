// The shared private of the structure value classes (UaApplicationDescription, the PubSub
// settings, the GDS application record ...): a reference count and one stack structure, handled
// through the structure's encodeable type (its Initialize, Clear and CopyTo). Handles hold one
// pointer to it; copies share it and a change detaches first (copy on write).
//
// UA_STRUCTURE_VALUE declares the members every such class has; UA_STRUCTURE_VALUE_IMPLEMENT
// (uastructurecore_p.h) defines them.
#ifndef UABASE_UASTRUCTURECORE_H
#define UABASE_UASTRUCTURECORE_H

#include <atomic>
#include <cstring>

#include <opcua_builtintypes.h>

class UaVariant;
class UaDataValue;
class UaExtensionObjectValue;
struct UaArrayElementType;

class UaStructureData
{
public:
    // A new private with count 0 holding a deep copy of `source`, or an initialised structure
    // when `source` is null. A copy that fails for want of memory leaves the structure empty.
    static UaStructureData* create(OpcUa_EncodeableType& type, const OpcUa_Void* source);

    void addRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    // The last reference clears the structure and frees the private.
    void release(OpcUa_EncodeableType& type);
    bool isShared() const { return m_refCount.load(std::memory_order_acquire) > 1; }
    OpcUa_Int32 refCount() const { return m_refCount.load(std::memory_order_acquire); }

    OpcUa_Void* structure() { return reinterpret_cast<char*>(this) + HeaderSize; }
    const OpcUa_Void* structure() const { return reinterpret_cast<const char*>(this) + HeaderSize; }

    // Before a change: a shared private is replaced by a deep copy of its own (count 1) and
    // released. Returns the structure to change, or null when the copy could not be made (the
    // handle then still shares the old private).
    static OpcUa_Void* detach(OpcUa_EncodeableType& type, UaStructureData*& d);
    // Gives the handle a private of its own holding an initialised structure: the structure is
    // cleared in place when not shared, else the shared one is released for a new one.
    static OpcUa_Void* reset(OpcUa_EncodeableType& type, UaStructureData*& d);

    static const unsigned HeaderSize = 16;

private:
    explicit UaStructureData(OpcUa_Int32 count) : m_refCount(count) {}
    ~UaStructureData() {}
    UaStructureData(const UaStructureData&) = delete;
    UaStructureData& operator=(const UaStructureData&) = delete;
    friend class UaStructureEmpty;

    std::atomic<OpcUa_Int32> m_refCount;
};

// The shared empty private of one class: made once (function-local static), count 1 for its own
// reference so that it is never freed; its structure is cleared at process exit.
class UaStructureEmpty
{
public:
    explicit UaStructureEmpty(OpcUa_EncodeableType& type);
    ~UaStructureEmpty();
    UaStructureData* data() const { return m_data; }

private:
    UaStructureEmpty(const UaStructureEmpty&) = delete;
    UaStructureEmpty& operator=(const UaStructureEmpty&) = delete;
    OpcUa_EncodeableType& m_type;
    UaStructureData* m_data;
};

// Operations shared by the classes, on untyped structures.
namespace UaStructureCore
{
// Initialises the target, then deep-copies into it. BadInvalidArgument for a null target.
OpcUa_StatusCode copyOut(OpcUa_EncodeableType& type, const OpcUa_Void* structure, OpcUa_Void* target);
// Clears the target and hangs a deep copy of the structure in it as a decoded body. When the
// stack cannot create the body or the copy fails, the target is left cleared and the status
// returned.
OpcUa_StatusCode toExtensionObject(OpcUa_EncodeableType& type, const OpcUa_Void* structure,
                                   OpcUa_ExtensionObject& target);
OpcUa_StatusCode toExtensionObject(OpcUa_EncodeableType& type, const OpcUa_Void* structure,
                                   UaExtensionObjectValue& target);
// The variant becomes an ExtensionObject scalar holding a copy (empty when that fails).
OpcUa_StatusCode toVariant(OpcUa_EncodeableType& type, const OpcUa_Void* structure, UaVariant& target);
// The data value gets that variant as its value (status Good); updateTimestamps stamps it.
OpcUa_StatusCode toDataValue(OpcUa_EncodeableType& type, const OpcUa_Void* structure, UaDataValue& target,
                             OpcUa_Boolean updateTimestamps);
// Replaces an array member of a structure (count and buffer) by a deep copy of `sourceCount`
// elements. Without memory the member is left as it was and BadOutOfMemory returned.
OpcUa_StatusCode assignArray(const UaArrayElementType& elementType, OpcUa_Int32& count, OpcUa_Void** data,
                             OpcUa_UInt32 sourceCount, const OpcUa_Void* source);
// Replaces a string member by a copy of `value` (null stays null). Unchanged without memory.
OpcUa_StatusCode assignString(OpcUa_String& member, const OpcUa_String* value);
OpcUa_StatusCode assignLocalizedText(OpcUa_LocalizedText& member, const OpcUa_LocalizedText* value);
OpcUa_StatusCode assignNodeId(OpcUa_NodeId& member, const OpcUa_NodeId* value);

// Enumeration members of structures read from a file or a server may hold any 32-bit value, also
// one outside the enumeration's range: they are read, written and copied as integers.
template <class E>
OpcUa_Int32 enumValue(const E& member)
{
    static_assert(sizeof(E) == sizeof(OpcUa_Int32), "32-bit enumeration");
    OpcUa_Int32 value;
    std::memcpy(&value, &member, sizeof(value));
    return value;
}

template <class E>
void setEnumValue(E& member, OpcUa_Int32 value)
{
    static_assert(sizeof(E) == sizeof(OpcUa_Int32), "32-bit enumeration");
    std::memcpy(&member, &value, sizeof(value));
}

template <class E>
void copyEnum(E& target, const E& source)
{
    std::memcpy(&target, &source, sizeof(E));
}
} // namespace UaStructureCore

// The members every structure value class has (T: the stack structure).
#define UA_STRUCTURE_VALUE(Name, T)                                                                   \
public:                                                                                               \
    /* The empty value, shared by every default-constructed object of the class. */                   \
    Name();                                                                                           \
    Name(const Name& other);                                                                          \
    /* A deep copy of the stack structure. */                                                         \
    Name(const T& other);                                                                             \
    ~Name();                                                                                          \
    /* Shares the other's private; safe when both already share one. */                              \
    Name& operator=(const Name& other);                                                               \
    /* Deep copy into the caller's structure, which is initialised first (what it held is not        \
       freed). BadInvalidArgument for a null target. */                                               \
    OpcUa_StatusCode copyOut(T* target) const;                                                        \
    /* The held structure, read-only. */                                                              \
    operator const T*() const { return static_cast<const T*>(d->structure()); }                       \
    /* True when both handles share one private. */                                                   \
    bool sharesWith(const Name& other) const { return d == other.d; }                                 \
                                                                                                      \
private:                                                                                              \
    const T& raw() const { return *static_cast<const T*>(d->structure()); }                           \
    /* The structure to change (see UaStructureData::detach); null without memory. */                 \
    T* detach() { return static_cast<T*>(UaStructureData::detach(stackType(), d)); }              \
    static OpcUa_EncodeableType& stackType();                                                     \
    static UaStructureData* sharedEmpty();                                                            \
    UaStructureData* d;                                                                               \
                                                                                                      \
public:

#endif
