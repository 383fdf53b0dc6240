// Helpers shared by the PubSub object classes: child lists, array compaction, relinking,
// settings bodies and the accessor macros.
#ifndef PUBSUB_PUBSUB_P_H
#define PUBSUB_PUBSUB_P_H

#include <algorithm>
#include <cstring>
#include <vector>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <pubsub/pubsubgroups.h>
#include <pubsub/pubsubresources.h>
#include <uabase/uamutex.h>
#include <uabase/uastructurecore.h>

namespace PubSubBase {

struct PubSubTreeAccess
{
    static void setStatus(PubSubObject* object, OpcUa_Int32 status) { object->m_status = status; }
    static void markModified(PubSubObject* object) { object->markModified(); }
    template <class T>
    static void detach(T* object) { object->detach(); }
    template <class T>
    static void detachHeldDescendants(T* object) { object->detachHeldDescendants(); }
    // A child that outlives its parent object no longer reaches it.
    template <class T>
    static void forgetParent(T* object) { object->forgetParent(); }
};

// An object that leaves the tree while someone still holds it takes a deep copy of its entry
// (removed entries are cleared by the next sync, the whole structure by a load or the end of
// the tree); it is then StatusRemoved and owns the copy. False when it had nothing to take.
template <class T>
bool detachEntry(PubSubObject* object, T*& entry, bool& ownsEntry, const OpcUa_EncodeableType& type)
{
    if (object->status() == StatusNew || ownsEntry)
    {
        return false;
    }
    T* copy = static_cast<T*>(OpcUa_Memory_Alloc(type.AllocationSize));
    if (copy == nullptr)
    {
        return false;
    }
    type.Initialize(copy);
    if (OpcUa_IsBad(type.CopyTo(entry, copy)))
    {
        type.Clear(copy);
        type.Initialize(copy);
    }
    entry = copy;
    ownsEntry = true;
    PubSubTreeAccess::setStatus(object, StatusRemoved);
    return true;
}

// Detaches the objects of a list, and of their descendants, that someone besides the tree
// still holds (before their entries are cleared). With `forgetParent` (the list's container is
// going) those held forget it after they took their data.
template <class T>
void detachHeld(const std::vector<T*>& list, bool forgetParent = false)
{
    for (T* object : list)
    {
        if (object->refCount() > 1)
        {
            PubSubTreeAccess::detach(object);
            if (forgetParent)
            {
                PubSubTreeAccess::forgetParent(object);
            }
        }
        else
        {
            PubSubTreeAccess::detachHeldDescendants(object);
        }
    }
}

// Detaches every object of a list (the children of a detached container).
template <class T>
void detachAll(const std::vector<T*>& list)
{
    for (T* object : list)
    {
        PubSubTreeAccess::detach(object);
    }
}

template <class T>
T* childAt(const std::vector<T*>& list, OpcUa_Int32 index)
{
    if (index < 0 || static_cast<size_t>(index) >= list.size())
    {
        return nullptr;
    }
    return list[static_cast<size_t>(index)];
}

// The remove operation of a child kind.
template <class T>
UaStatus removeChild(PubSubResources* resources, std::vector<T*>& list, std::vector<T*>& removed, T* object)
{
    auto it = std::find(list.begin(), list.end(), object);
    if (object == nullptr || it == list.end())
    {
        return OpcUa_BadInvalidArgument;
    }
    list.erase(it);
    resources->structureDirty = true;
    if (object->status() == StatusNew)
    {
        if (object->refCount() > 1)
        {
            PubSubTreeAccess::forgetParent(object); // held elsewhere: out of the tree from now on
        }
        object->decrementRefCount();
        return OpcUa_Good;
    }
    PubSubTreeAccess::setStatus(object, StatusRemoved);
    // Kept in ascending entry order for the compaction.
    auto pos = std::find_if(removed.begin(), removed.end(), [object](T* r) { return r->index() > object->index(); });
    removed.insert(pos, object);
    return OpcUa_Good;
}

template <class T>
void releaseAll(std::vector<T*>& list, bool forgetParent = false)
{
    detachHeld(list, forgetParent);
    for (T* object : list)
    {
        object->decrementRefCount();
    }
    list.clear();
}

// Releases the children of a container that is going: those still held elsewhere keep their
// data and forget the container.
template <class T>
void releaseChildren(std::vector<T*>& list)
{
    releaseAll(list, true);
}

template <class T>
std::vector<OpcUa_Int32> indicesOf(const std::vector<T*>& list)
{
    std::vector<OpcUa_Int32> indices;
    for (T* object : list)
    {
        indices.push_back(object->index());
    }
    std::sort(indices.begin(), indices.end());
    return indices;
}

template <class T>
bool hasChildNamed(const std::vector<T*>& list, const UaString& name)
{
    for (T* object : list)
    {
        if (object->name() == name)
        {
            return true;
        }
    }
    return false;
}

// Compacts an array of structures of `type` to `newCount` entries: the removed entries (ascending
// indices) are cleared, the others move down in order, new entries at the end are initialised.
// A failed allocation leaves the array as it was after the compaction step and gives false.
bool compactArray(void*& array, OpcUa_Int32& count, const OpcUa_EncodeableType& type, OpcUa_UInt32 newCount,
                  const std::vector<OpcUa_Int32>& removed);

template <class T>
bool compactTypedArray(T*& array, OpcUa_Int32& count, const OpcUa_EncodeableType& type, size_t newCount,
                       const std::vector<OpcUa_Int32>& removed)
{
    void* raw = array;
    const bool done = compactArray(raw, count, type, static_cast<OpcUa_UInt32>(newCount), removed);
    array = static_cast<T*>(raw);
    return done;
}

// The first bad of two results.
inline UaStatus firstBad(const UaStatus& first, const UaStatus& second)
{
    return first.isBad() ? first : second;
}

// A heap structure of the type, initialised; null without memory.
void* newStructure(const OpcUa_EncodeableType& type);
// Clears and frees a heap structure of the type.
void deleteStructure(const OpcUa_EncodeableType& type, void* structure);

// The relink step: a new object's structure moves into the slot by a byte copy.
template <class T>
void relinkEntry(PubSubObject* object, T*& entry, OpcUa_Int32& index, T* slot, OpcUa_Int32 newIndex)
{
    if (object->status() == StatusNew && entry != slot)
    {
        std::memcpy(static_cast<void*>(slot), entry, sizeof(T));
        OpcUa_Memory_Free(entry);
    }
    entry = slot;
    index = newIndex;
    PubSubTreeAccess::setStatus(object, StatusLinked);
}

// The decoded body when its binary encoding id is `encodingId`, else null.
void* decodedBody(const OpcUa_ExtensionObject& extensionObject, OpcUa_UInt32 encodingId);
// Replaces the content by a new initialised body of the type; null without memory.
void* createBody(OpcUa_ExtensionObject& extensionObject, OpcUa_EncodeableType& type);

// Typed settings getter: Good and a copy, or `mismatch` and `value` unchanged.
template <class Value, class Raw>
UaStatus getSettings(const OpcUa_ExtensionObject& field, OpcUa_UInt32 encodingId, Value& value,
                     OpcUa_StatusCode mismatch = OpcUa_BadInvalidState)
{
    const void* body = decodedBody(field, encodingId);
    if (body == nullptr)
    {
        return mismatch;
    }
    value = Value(*static_cast<const Raw*>(body));
    return OpcUa_Good;
}

// Typed settings setter: marks the object and copies the value into the body.
template <class Value, class Raw>
UaStatus setSettings(PubSubObject* object, OpcUa_ExtensionObject& field, OpcUa_UInt32 encodingId,
                     const Value& value, OpcUa_StatusCode mismatch)
{
    void* body = decodedBody(field, encodingId);
    if (body == nullptr)
    {
        return mismatch;
    }
    PubSubTreeAccess::markModified(object);
    field.Body.EncodeableObject.Type->Clear(body);
    return value.copyOut(static_cast<Raw*>(body));
}

// Enumerations read from files may hold any 32-bit value: they are read and copied as integers.
using UaStructureCore::copyEnum;
using UaStructureCore::enumValue;

bool sameString(const OpcUa_String& a, const char* text);
void assignString(OpcUa_String& target, const UaString& value);

} // namespace PubSubBase

// Accessors of one field of the object's entry (m_entry) under the resources mutex.
#define PUBSUB_SCALAR_ACCESSORS(Class, Getter, Setter, Type, Field) \
    Type Class::Getter() const                                      \
    {                                                               \
        UaMutexGuard guard(mutex());                                \
        return static_cast<Type>(m_entry->Field);                   \
    }                                                               \
    void Class::Setter(Type value)                                  \
    {                                                               \
        UaMutexGuard guard(mutex());                                \
        markModified();                                             \
        m_entry->Field = value;                                     \
    }

#define PUBSUB_STRING_ACCESSORS(Class, Getter, Setter, Field) \
    UaString Class::Getter() const                            \
    {                                                         \
        UaMutexGuard guard(mutex());                          \
        return UaString(&m_entry->Field);                     \
    }                                                         \
    void Class::Setter(const UaString& value)                 \
    {                                                         \
        UaMutexGuard guard(mutex());                          \
        markModified();                                       \
        assignString(m_entry->Field, value);                  \
    }

#define PUBSUB_BOOL_ACCESSORS(Class, Getter, Setter, Field) \
    bool Class::Getter() const                              \
    {                                                       \
        UaMutexGuard guard(mutex());                        \
        return m_entry->Field != OpcUa_False;               \
    }                                                       \
    void Class::Setter(bool value)                          \
    {                                                       \
        UaMutexGuard guard(mutex());                        \
        markModified();                                     \
        m_entry->Field = value ? OpcUa_True : OpcUa_False;  \
    }

#define PUBSUB_VARIANT_ACCESSORS(Class, Getter, Setter, Field) \
    UaVariant Class::Getter() const                            \
    {                                                          \
        UaMutexGuard guard(mutex());                           \
        return UaVariant(m_entry->Field);                      \
    }                                                          \
    void Class::Setter(const UaVariant& value)                 \
    {                                                          \
        UaMutexGuard guard(mutex());                           \
        markModified();                                        \
        OpcUa_Variant_Clear(&m_entry->Field);                  \
        value.copyOut(&m_entry->Field);                        \
    }

#endif
