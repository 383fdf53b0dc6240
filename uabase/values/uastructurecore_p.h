// Definitions of the members declared by UA_STRUCTURE_VALUE; used by the sources of the
// structure value classes.
#ifndef UABASE_UASTRUCTURECORE_P_H
#define UABASE_UASTRUCTURECORE_P_H

#include <opcua_statuscodes.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uastructurecore.h>

// `typeDescription` names the structure's OpcUa_EncodeableType.
#define UA_STRUCTURE_VALUE_IMPLEMENT(Name, T, typeDescription)                                      \
    OpcUa_EncodeableType& Name::stackType() { return typeDescription; }                         \
    UaStructureData* Name::sharedEmpty()                                                            \
    {                                                                                               \
        static UaStructureEmpty s_empty(typeDescription);                                           \
        return s_empty.data();                                                                      \
    }                                                                                               \
    Name::Name() : d(sharedEmpty()) { d->addRef(); }                                                \
    Name::Name(const Name& other) : d(other.d) { d->addRef(); }                                     \
    Name::Name(const T& other) : d(UaStructureData::create(typeDescription, &other)) { d->addRef(); } \
    Name::~Name() { d->release(typeDescription); }                                                  \
    Name& Name::operator=(const Name& other)                                                        \
    {                                                                                               \
        other.d->addRef();                                                                          \
        d->release(typeDescription);                                                                \
        d = other.d;                                                                                \
        return *this;                                                                               \
    }                                                                                               \
    OpcUa_StatusCode Name::copyOut(T* target) const                                                 \
    {                                                                                               \
        return UaStructureCore::copyOut(typeDescription, d->structure(), target);                   \
    }

// Setters: detach, then change one member. BadOutOfMemory (nothing changed) when the private
// could not be detached.
#define UA_STRUCTURE_SET_STRING(Name, setter, member)                                               \
    OpcUa_StatusCode Name::setter(const UaString& value)                                            \
    {                                                                                               \
        auto* s = detach();                                                                         \
        return s ? UaStructureCore::assignString(s->member, value) : OpcUa_BadOutOfMemory;          \
    }
// Copies of a value share one private, and default-constructed values share the one from
// sharedEmpty(). After b = a, a write through b without detach() would therefore change a as well.
// The null test has to come before s->member is formed, because s is the only way to the writable
// structure. Once detaching has worked, the status of assignLocalizedText is returned as it is. A
// caller that gets a bad status thus learns that the text was not taken over, but not always at
// which of the two steps.
#define UA_STRUCTURE_SET_TEXT(Name, setter, member)                                                 \
    OpcUa_StatusCode Name::setter(const UaLocalizedText& value)                                     \
    {                                                                                               \
        auto* s = detach();                                                                         \
        return s ? UaStructureCore::assignLocalizedText(s->member, value) : OpcUa_BadOutOfMemory;   \
    }
// Name, setter and member are pasted in as plain tokens, so the class must declare the setter with
// this signature, and member must be spelled as in the stack structure. For example,
// (UaStructureFieldValue, assignDataType, DataType) defines
// UaStructureFieldValue::assignDataType(const UaNodeId&), which writes s->DataType. The type of s
// follows from the class's own detach(), so no structure type is passed. A node id goes through
// assignNodeId and not through '=', because a string or opaque identifier owns memory and a
// bitwise copy would leave it with two owners. Each use is a whole function definition and takes
// no semicolon.
#define UA_STRUCTURE_SET_NODEID(Name, setter, member)                                               \
    OpcUa_StatusCode Name::setter(const UaNodeId& value)                                            \
    {                                                                                               \
        auto* s = detach();                                                                         \
        return s ? UaStructureCore::assignNodeId(s->member, value) : OpcUa_BadOutOfMemory;          \
    }
// Array members: `elementType` names a UaArrayElementType, `value` is a typed array.
#define UA_STRUCTURE_SET_ARRAY(Name, setter, ArrayType, countMember, member, elementType)           \
    OpcUa_StatusCode Name::setter(const ArrayType& value)                                           \
    {                                                                                               \
        auto* s = detach();                                                                         \
        if (!s)                                                                                     \
        {                                                                                           \
            return OpcUa_BadOutOfMemory;                                                            \
        }                                                                                           \
        return UaStructureCore::assignArray(elementType, s->countMember,                            \
                                            reinterpret_cast<OpcUa_Void**>(&s->member), value.length(), \
                                            value.rawData());                                       \
    }
// For members that own no memory: numbers, enumerations and Booleans. With a string, node id or
// array member the '=' would copy only pointers, so the old buffer would be lost and the new one
// would have two owners; those members need the macros above. The value is stored without a range
// check, so assignValueRank(-1) simply puts -1 into ValueRank. The detach() result is tested
// first, because on failure there is no structure to write to. After that nothing can fail, hence
// the fixed OpcUa_Good.
#define UA_STRUCTURE_SET_VALUE(Name, setter, ArgType, member)                                       \
    OpcUa_StatusCode Name::setter(ArgType value)                                                    \
    {                                                                                               \
        auto* s = detach();                                                                         \
        if (!s)                                                                                     \
        {                                                                                           \
            return OpcUa_BadOutOfMemory;                                                            \
        }                                                                                           \
        s->member = value;                                                                          \
        return OpcUa_Good;                                                                          \
    }

#endif
