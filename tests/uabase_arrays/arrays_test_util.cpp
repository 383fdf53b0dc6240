/*
 * Brings the stack up once for the test run and handles raw elements whose type is known only at
 * run time. Element operations go through the structure's type entry when kind.structure is set,
 * and otherwise dispatch on kind.builtIn. A buffer is allocated, initialised, filled, then cleared
 * and freed.
 */
#include "arrays_test_util.h"

#include <cstring>

#include <gtest/gtest.h>

#include <uabase/uastacksetup.h>

namespace at {

namespace {
// The stack's type table is needed for decoding extension object bodies.
class StackEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(0, UaStackSetup::initialize()); }
    void TearDown() override { UaStackSetup::cleanup(); }
};
::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new StackEnvironment);
} // namespace

void initializeElement(const ElementKind& kind, void* element)
{
    if (kind.structure)
    {
        kind.structure->Initialize(element);
    }
    else
    {
        OpcUa_BuiltInType_InitializeElement(static_cast<OpcUa_BuiltInType>(kind.builtIn), element);
    }
}

void clearElement(const ElementKind& kind, void* element)
{
    if (kind.structure)
    {
        kind.structure->Clear(element);
    }
    else
    {
        OpcUa_BuiltInType_ClearElement(static_cast<OpcUa_BuiltInType>(kind.builtIn), element);
    }
}

void fillElement(const ElementKind& kind, void* element, uint32_t seed)
{
    // Releases the old content first, so the element must already be initialised; raw memory would
    // be read as owned pointers.
    clearElement(kind, element);
    initializeElement(kind, element);
    typetest::Filler filler(seed);
    if (kind.structure)
    {
        filler.fillStructure(kind.structure, element);
    }
    else
    {
        filler.fillBuiltIn(static_cast<OpcUa_BuiltInType>(kind.builtIn), element, 0);
    }
}

bool sameElement(const ElementKind& kind, const void* a, const void* b)
{
    if (kind.structure)
    {
        return kind.structure->Compare(a, b) == 0;
    }
    return OpcUa_BuiltInType_CompareElement(static_cast<OpcUa_BuiltInType>(kind.builtIn), a, b) == 0;
}

bool isInitialised(const ElementKind& kind, const void* element)
{
    // Zeroed scratch bytes for one default element; the string frees only these bytes, so the
    // element is cleared separately below.
    std::string fresh(kind.size, '\0');
    initializeElement(kind, &fresh[0]);
    const bool same = sameElement(kind, element, fresh.data());
    clearElement(kind, &fresh[0]);
    return same;
}

void* newFilledBuffer(const ElementKind& kind, uint32_t count, uint32_t seed)
{
    void* buffer = OpcUa_Memory_Alloc(count * kind.size);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Allocated memory has no defined content, and fillElement starts by clearing.
        std::memset(elementAt(kind, buffer, i), 0, kind.size);
        initializeElement(kind, elementAt(kind, buffer, i));
        // Seeds run on by index: with seed 7 and count 3, the elements use 7, 8 and 9.
        fillElement(kind, elementAt(kind, buffer, i), seed + i);
    }
    return buffer;
}

void freeBuffer(const ElementKind& kind, void* buffer, uint32_t count)
{
    // A null buffer skips the loop whatever the count.
    for (uint32_t i = 0; i < count && buffer; ++i)
    {
        clearElement(kind, elementAt(kind, buffer, i));
    }
    OpcUa_Memory_Free(buffer);
}

void setText(OpcUa_String& s, const char* text)
{
    // Drops the previous text before attaching the copy, so s must be initialised.
    OpcUa_String_Clear(&s);
    OpcUa_String_AttachCopy(&s, text);
}

} // namespace at
