// Small helpers shared by the stack core tests.
#pragma once

#include <cstring>
#include <vector>

#include <opcua.h>

namespace core_test {

// The bytes of an object, for "nothing changed" and "all zero" checks.
template <class T>
std::vector<unsigned char> bytesOf(const T& value)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&value);
    return std::vector<unsigned char>(p, p + sizeof(T));
}

template <class T>
bool allZero(const T& value)
{
    for (unsigned char b : bytesOf(value))
    {
        if (b != 0)
        {
            return false;
        }
    }
    return true;
}

// Sets a string to an owned copy of text (null text: null string).
inline void setString(OpcUa_String* s, const char* text)
{
    OpcUa_String_Initialize(s);
    if (text != nullptr)
    {
        OpcUa_String_AttachCopy(s, text);
    }
}

inline void setByteString(OpcUa_ByteString* b, const void* data, int length)
{
    OpcUa_ByteString_Initialize(b);
    if (length >= 0)
    {
        b->Length = length;
        b->Data = nullptr;
        if (length > 0)
        {
            b->Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length)));
            std::memcpy(b->Data, data, static_cast<size_t>(length));
        }
    }
}

inline OpcUa_Guid* newGuid(OpcUa_UInt32 data1)
{
    OpcUa_Guid* g = static_cast<OpcUa_Guid*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Guid)));
    *g = OpcUa_Guid_Null;
    g->Data1 = data1;
    g->Data4[7] = 0x5A;
    return g;
}

// Fails every allocation after n successes while alive.
struct AllocationFailure
{
    explicit AllocationFailure(int n) { OpcUa_Memory_SetFailureCountdown(n); }
    ~AllocationFailure() { OpcUa_Memory_SetFailureCountdown(-1); }
};

} // namespace core_test
