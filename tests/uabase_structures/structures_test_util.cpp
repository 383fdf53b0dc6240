/*
 * Helpers that fill, compare, and round-trip raw stack structures for the value class tests.
 * Linking this code in also registers a global environment that initialises the stack before the
 * first test and cleans it up after the last, so the helpers must be called from running tests and
 * not from static initialisers.
 */
#include "structures_test_util.h"

#include <gtest/gtest.h>

#include <uabase/uastacksetup.h>

namespace st {

namespace {
// The stack's type table is needed for extension object bodies.
class StackEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(0, UaStackSetup::initialize()); }
    void TearDown() override { UaStackSetup::cleanup(); }
};
::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new StackEnvironment);
} // namespace

void fill(Raw& raw, uint32_t seed)
{
    typetest::Filler filler(seed);
    filler.fillStructure(raw.type(), raw.get());
}

bool same(OpcUa_EncodeableType& type, const void* a, const void* b) { return type.Compare(a, b) == 0; }

void setText(OpcUa_String& s, const char* value)
{
    // Clearing first releases the earlier text, so `s` must already be initialised; a null `value`
    // stops here and leaves the null string.
    OpcUa_String_Clear(&s);
    if (value)
    {
        OpcUa_String_AttachCopy(&s, value);
    }
}

std::string text(const OpcUa_String& s)
{
    // The null string and an empty one both come back as "".
    return s.strContent ? std::string(s.strContent, s.uLength) : std::string();
}

const void* binaryRoundTrip(UaExtensionObjectValue& value, OpcUa_EncodeableType& type)
{
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_EncodeableObject, value.encoding());
    EXPECT_EQ(OpcUa_Good, value.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).statusCode());
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_Binary, value.encoding());
    const OpcUa_ExtensionObject* raw = value;
    EXPECT_EQ(type.BinaryEncodingTypeId, raw->TypeId.NodeId.Identifier.Numeric);
    EXPECT_EQ(OpcUa_Good, value.changeEncoding(OpcUa_ExtensionObjectEncoding_EncodeableObject).statusCode());
    // The EXPECT checks above only record failures, so this one still runs after them and keeps a
    // body of another type from being cast by the caller.
    if (value.decodedType() != &type)
    {
        ADD_FAILURE() << "decoded as another type";
        return nullptr;
    }
    return value.decodedObject();
}

} // namespace st
