// Shared helpers of the typed array tests: element kinds, filling, independent comparison,
// raw stack buffers and the allocation failure switch.
#pragma once

#include <cstdint>
#include <string>

#include <opcua.h>
#include "type_fill.h"

namespace at {

// One element type: a built-in (structure null) or a standard structure.
struct ElementKind
{
    OpcUa_Byte builtIn;
    OpcUa_EncodeableType* structure;
    uint32_t size;
};

inline ElementKind builtInKind(OpcUa_BuiltInType type)
{
    return ElementKind{static_cast<OpcUa_Byte>(type), nullptr, OpcUa_BuiltInType_GetSize(type)};
}
inline ElementKind structureKind(OpcUa_EncodeableType* type) { return ElementKind{0, type, type->AllocationSize}; }

void initializeElement(const ElementKind& kind, void* element);
void clearElement(const ElementKind& kind, void* element);
// Clears the element and fills it with varied content; the same seed gives the same content.
void fillElement(const ElementKind& kind, void* element, uint32_t seed);
// Compared with the stack's own functions (not the code under test).
bool sameElement(const ElementKind& kind, const void* a, const void* b);
bool isInitialised(const ElementKind& kind, const void* element);

// A buffer of `count` filled elements from the stack's allocator, as a response would carry.
void* newFilledBuffer(const ElementKind& kind, uint32_t count, uint32_t seed);
// Clears `count` elements and frees the buffer.
void freeBuffer(const ElementKind& kind, void* buffer, uint32_t count);

inline void* elementAt(const ElementKind& kind, void* buffer, uint32_t index)
{
    return static_cast<char*>(buffer) + static_cast<size_t>(index) * kind.size;
}

// Makes the stack's allocator fail after `successes` further allocations while alive.
class AllocationFailure
{
public:
    explicit AllocationFailure(int successes) { OpcUa_Memory_SetFailureCountdown(successes); }
    ~AllocationFailure() { OpcUa_Memory_SetFailureCountdown(-1); }
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
};

void setText(OpcUa_String& s, const char* text);

} // namespace at
