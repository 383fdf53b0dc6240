// Definitions of the typed array members; used by the sources that define typed arrays.
#ifndef UABASE_UAARRAYS_P_H
#define UABASE_UAARRAYS_P_H

#include <opcua_statuscodes.h>
#include <uabase/uaarraytemplates.h>

namespace UaArrayDetail
{
// The two top bits of a status code hold its severity: 00 good, 01 uncertain, 10 bad. The mask
// drops the other 30 bits, so a good code that carries extra information still counts as good.
// OpcUa_BadTypeMismatch, 0x80740000, leaves 0x80000000 and fails. An uncertain code such as
// 0x40000000 leaves 0x40000000 and fails too, so callers that stop on !isGood treat uncertain like
// bad. Comparing with OpcUa_Good instead would refuse good codes whose low bits are set.
inline bool isGood(OpcUa_StatusCode status) { return (status & 0xC0000000u) == 0; }

// Every structured built-in type has its own element functions in the stack; plain ones need none.
inline bool isPlain(const UaArrayElementType& type)
{
    // The built-in type number alone does not describe a structure element: those descriptors
    // carry OpcUaType_Null here and a non-null structure pointer. That is why the pointer is
    // tested as well as the number.
    const OpcUa_Byte t = type.builtInType;
    // Plain means that the value holds no pointer to memory of its own, so copying its bytes
    // copies all of it and there is nothing to free. Boolean to Double are the consecutive numbers
    // 1 to 11. String, 12, falls just outside the range because it owns a buffer, while DateTime
    // (13), Guid (14) and StatusCode (19) have a fixed size and are named one by one. Adding a
    // type here that owns memory would make two elements share one block after a byte copy.
    return !type.structure && ((t >= OpcUaType_Boolean && t <= OpcUaType_Double) || t == OpcUaType_DateTime ||
                               t == OpcUaType_Guid || t == OpcUaType_StatusCode);
}
} // namespace UaArrayDetail

// The members declared by UA_TYPED_ARRAY_MEMBERS; `elementType` names a UaArrayElementType.
#define UA_TYPED_ARRAY_IMPLEMENT_MEMBERS(Name, T, elementType)                                      \
    void Name::removeAll()                                                                          \
    {                                                                                               \
        OpcUa_Void* data = m_data;                                                                  \
        UaArrayCore::removeAll(elementType, m_noOfElements, data);                                  \
        m_data = static_cast<T*>(data);                                                             \
    }                                                                                               \
    OpcUa_StatusCode Name::allocate(OpcUa_UInt32 count)                                             \
    {                                                                                               \
        OpcUa_Void* data = m_data;                                                                  \
        const OpcUa_StatusCode status = UaArrayCore::allocate(elementType, m_noOfElements, data, count); \
        m_data = static_cast<T*>(data);                                                             \
        return status;                                                                              \
    }                                                                                               \
    OpcUa_StatusCode Name::setLength(OpcUa_UInt32 count)                                            \
    {                                                                                               \
        OpcUa_Void* data = m_data;                                                                  \
        const OpcUa_StatusCode status = UaArrayCore::setLength(elementType, m_noOfElements, data, count); \
        m_data = static_cast<T*>(data);                                                             \
        return status;                                                                              \
    }                                                                                               \
    void Name::adoptRaw(OpcUa_Int32 count, T* buffer)                                               \
    {                                                                                               \
        if (buffer && buffer == m_data && count >= 0)                                               \
        {                                                                                           \
            return; /* already ours */                                                              \
        }                                                                                           \
        removeAll();                                                                                \
        if (count >= 0)                                                                             \
        {                                                                                           \
            m_noOfElements = static_cast<OpcUa_UInt32>(count);                                      \
            m_data = buffer;                                                                        \
        }                                                                                           \
    }                                                                                               \
    void Name::adoptRaw(OpcUa_UInt32 count, T* buffer)                                              \
    {                                                                                               \
        if (buffer && buffer == m_data)                                                             \
        {                                                                                           \
            return; /* already ours */                                                              \
        }                                                                                           \
        removeAll();                                                                                \
        m_noOfElements = count;                                                                     \
        m_data = buffer;                                                                            \
    }                                                                                               \
    T* Name::releaseRaw()                                                                           \
    {                                                                                               \
        T* data = m_data;                                                                           \
        m_data = nullptr;                                                                           \
        m_noOfElements = 0;                                                                         \
        return data;                                                                                \
    }                                                                                               \
    OpcUa_StatusCode Name::copyFromRaw(OpcUa_Int32 count, const T* source)                          \
    {                                                                                               \
        if (count <= 0 || !source)                                                                  \
        {                                                                                           \
            removeAll();                                                                            \
            return OpcUa_Good;                                                                      \
        }                                                                                           \
        OpcUa_Void* data = m_data;                                                                  \
        const OpcUa_StatusCode status = UaArrayCore::copyFrom(elementType, m_noOfElements, data,    \
                                                              static_cast<OpcUa_UInt32>(count), source); \
        m_data = static_cast<T*>(data);                                                             \
        return status;                                                                              \
    }                                                                                               \
    bool Name::operator==(const Name& other) const                                                  \
    {                                                                                               \
        return UaArrayCore::isEqual(elementType, m_noOfElements, m_data, other.m_noOfElements, other.m_data); \
    }

// The members declared by UA_TYPED_ARRAY_VALUE_MEMBERS.
#define UA_TYPED_ARRAY_IMPLEMENT_VALUE_MEMBERS(Name, T, elementType)                                \
    Name::Name(const Name& other) : m_noOfElements(0), m_data(nullptr)                              \
    {                                                                                               \
        copyFromRaw(static_cast<OpcUa_Int32>(other.m_noOfElements), other.m_data);                  \
    }                                                                                               \
    Name::Name(OpcUa_Int32 count, const T* source) : m_noOfElements(0), m_data(nullptr)             \
    {                                                                                               \
        copyFromRaw(count, source);                                                                 \
    }                                                                                               \
    Name::~Name() { removeAll(); }                                                                  \
    Name& Name::operator=(const Name& other)                                                        \
    {                                                                                               \
        if (this != &other)                                                                         \
        {                                                                                           \
            OpcUa_Void* data = m_data;                                                              \
            UaArrayCore::copyFrom(elementType, m_noOfElements, data, other.m_noOfElements, other.m_data); \
            m_data = static_cast<T*>(data);                                                         \
        }                                                                                           \
        return *this;                                                                               \
    }                                                                                               \
    Name& Name::operator=(Name&& other) noexcept                                                    \
    {                                                                                               \
        if (this != &other)                                                                         \
        {                                                                                           \
            removeAll();                                                                            \
            m_noOfElements = other.m_noOfElements;                                                  \
            m_data = other.m_data;                                                                  \
            other.m_noOfElements = 0;                                                               \
            other.m_data = nullptr;                                                                 \
        }                                                                                           \
        return *this;                                                                               \
    }

// Expands both halves for one class; the value half needs the first, since its constructors,
// destructor and move assignment call copyFromRaw and removeAll. The elementType must describe T
// exactly, because UaArrayCore sees only untyped memory. Members pass m_data through a local
// OpcUa_Void*, as a T* cannot bind to the core's pointer reference, and store it back even when
// the call fails, so that pointer and count stay a pair. Move assignment clears the source after
// taking its block, so only one array frees it.
#define UA_TYPED_ARRAY_IMPLEMENT(Name, T, elementType)          \
    UA_TYPED_ARRAY_IMPLEMENT_MEMBERS(Name, T, elementType)      \
    UA_TYPED_ARRAY_IMPLEMENT_VALUE_MEMBERS(Name, T, elementType)

#endif
