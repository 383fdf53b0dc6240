// Shared helpers of the structure value class tests.
#pragma once

#include <string>

#include <opcua.h>
#include <opcua_types.h>
#include <uabase/uaextensionobject.h>
#include "type_fill.h"

namespace st {

// Makes the stack's allocator fail after `successes` further allocations while alive.
class AllocationFailure
{
public:
    explicit AllocationFailure(int successes) { OpcUa_Memory_SetFailureCountdown(successes); }
    ~AllocationFailure() { OpcUa_Memory_SetFailureCountdown(-1); }
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
};

// An initialised stack structure of one type on the heap, cleared and freed on destruction.
using Raw = typetest::Value;

// A raw structure filled with varied content (the same seed gives the same content).
void fill(Raw& raw, uint32_t seed);
// Compared with the stack's own function, not the code under test.
bool same(OpcUa_EncodeableType& type, const void* a, const void* b);

// Clears the string and attaches a copy of the text (null: the null string).
void setText(OpcUa_String& s, const char* text);
std::string text(const OpcUa_String& s);

// Encodes a decoded body to binary and decodes it again through the extension object wrapper;
// returns the decoded body or null (with a test failure).
const void* binaryRoundTrip(UaExtensionObjectValue& value, OpcUa_EncodeableType& type);

} // namespace st
