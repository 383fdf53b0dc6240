// Layout facts that callers rely on when they reach into the stack's structures directly.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core_test_util.h"

// Pins down the memory layout of the stack's structures, first at compile time by asserting sizes,
// offsets and member types, then at run time by filling structures and reading them back through
// another type. A failed assertion stops the build, so the tests below run only with a layout that
// has already passed the compile-time checks. The tests share no state: each builds its own values
// on the stack.
static_assert(sizeof(OpcUa_Boolean) == 1, "Boolean is one byte");
static_assert(sizeof(OpcUa_Guid) == 16, "Guid is 16 bytes");
static_assert(offsetof(OpcUa_Guid, Data1) == 0 && offsetof(OpcUa_Guid, Data2) == 4 &&
              offsetof(OpcUa_Guid, Data3) == 6 && offsetof(OpcUa_Guid, Data4) == 8, "Guid fields in order");
static_assert(sizeof(OpcUa_DateTime) == 8, "DateTime is two 32-bit halves");
// The order of the halves matters as much as their size: with the low half first, a little-endian
// host can copy all eight bytes straight into a 64-bit integer.
static_assert(offsetof(OpcUa_DateTime, dwLowDateTime) == 0 && offsetof(OpcUa_DateTime, dwHighDateTime) == 4,
              "DateTime low half first");
// Because the identifier is a pointer, a plain structure copy of a NodeId shares the same Guid
// instead of duplicating it.
static_assert(std::is_same<decltype(OpcUa_NodeId::Identifier.Guid), OpcUa_Guid*>::value,
              "the Guid identifier of a NodeId is a pointer");
// Together with the next assertion this puts the type and the array kind in adjacent bytes, so a
// two-byte read from the start of a variant covers exactly these two fields.
static_assert(offsetof(OpcUa_Variant, Datatype) == 0 && sizeof(OpcUa_Variant::Datatype) == 1, "variant type byte at 0");
static_assert(offsetof(OpcUa_Variant, ArrayType) == 1 && sizeof(OpcUa_Variant::ArrayType) == 1, "variant array byte at 1");
static_assert(offsetof(OpcUa_DataValue, Value) == 0, "DataValue.Value first");
static_assert(offsetof(OpcUa_ExtensionObject, TypeId) == 0, "ExtensionObject.TypeId first");
static_assert(sizeof(OpcUa_ExtensionObject) == 80, "ExtensionObject is 80 bytes");
static_assert(sizeof(OpcUa_String) == 16, "String is 16 bytes");
static_assert(offsetof(OpcUa_ByteString, Length) == 0, "ByteString length first");
static_assert(std::is_same<decltype(OpcUa_ByteString::Length), OpcUa_Int32>::value, "ByteString length is Int32");
// A bytewise copy of a variant holding one of these types copies only the address, so both
// variants then refer to one object.
static_assert(std::is_same<decltype(OpcUa_VariantUnion::Guid), OpcUa_Guid*>::value &&
              std::is_same<decltype(OpcUa_VariantUnion::NodeId), OpcUa_NodeId*>::value &&
              std::is_same<decltype(OpcUa_VariantUnion::ExpandedNodeId), OpcUa_ExpandedNodeId*>::value &&
              std::is_same<decltype(OpcUa_VariantUnion::QualifiedName), OpcUa_QualifiedName*>::value &&
              std::is_same<decltype(OpcUa_VariantUnion::LocalizedText), OpcUa_LocalizedText*>::value &&
              std::is_same<decltype(OpcUa_VariantUnion::ExtensionObject), OpcUa_ExtensionObject*>::value &&
              std::is_same<decltype(OpcUa_VariantUnion::DataValue), OpcUa_DataValue*>::value,
              "variant scalars of the structured types are pointers");
static_assert(std::is_same<decltype(OpcUa_VariantUnion::String), OpcUa_String>::value &&
              std::is_same<decltype(OpcUa_VariantUnion::ByteString), OpcUa_ByteString>::value,
              "variant strings and byte strings are inline");
// Apart from the first field at offset 0, only relative order within each pair is checked. The
// pairs are not chained, so a field can be added between them without failing here.
static_assert(offsetof(OpcUa_ProxyStubConfiguration, bProxyStub_Trace_Enabled) == 0 &&
              offsetof(OpcUa_ProxyStubConfiguration, uProxyStub_Trace_Level) <
                  offsetof(OpcUa_ProxyStubConfiguration, iSerializer_MaxAlloc) &&
              offsetof(OpcUa_ProxyStubConfiguration, iSerializer_MaxMessageSize) <
                  offsetof(OpcUa_ProxyStubConfiguration, bSecureListener_ThreadPool_Enabled) &&
              offsetof(OpcUa_ProxyStubConfiguration, iSecureListener_ThreadPool_Timeout) <
                  offsetof(OpcUa_ProxyStubConfiguration, iSecureConnection_MinRevisedSecureChannelLifetime) &&
              offsetof(OpcUa_ProxyStubConfiguration, bTcpListener_ClientThreadsEnabled) <
                  offsetof(OpcUa_ProxyStubConfiguration, iTcpTransport_MaxChunkCount),
              "configuration record order");

namespace {

// Copies the first two bytes with memcpy, since reading the variant through a uint16_t pointer
// would break the aliasing rules.
uint16_t typeAndArrayKind(const OpcUa_Variant& v)
{
    uint16_t word;
    std::memcpy(&word, &v, sizeof(word));
    return word;
}

} // namespace

TEST(StackLayout, VariantTypeAndArrayBytesReadAsOne16BitValue)
{
    struct Row { OpcUa_Byte type; OpcUa_Byte kind; uint16_t expected; };
    // On a little-endian host the value is type + 256 * array kind. ByteString is type 15 and an
    // array has kind 1, so 15 + 256 = 271; a scalar has kind 0, which leaves just the type, 22 or
    // 0x0016.
    const Row rows[] = {
        { OpcUaType_ByteString, OpcUa_VariantArrayType_Array, 271 },
        { OpcUaType_DateTime, OpcUa_VariantArrayType_Array, 269 },
        { OpcUaType_NodeId, OpcUa_VariantArrayType_Array, 273 },
        { OpcUaType_ExtensionObject, OpcUa_VariantArrayType_Array, 278 },
        { OpcUaType_ExtensionObject, OpcUa_VariantArrayType_Scalar, 0x0016 },
    };
    for (const Row& row : rows)
    {
        OpcUa_Variant v;
        OpcUa_Variant_Initialize(&v);
        v.Datatype = row.type;
        v.ArrayType = row.kind;
        // The casts to int make the message print numbers; a byte-sized value would be streamed as
        // a character.
        EXPECT_EQ(row.expected, typeAndArrayKind(v)) << int(row.type) << "/" << int(row.kind);
    }
}

TEST(StackLayout, DateTimeHalvesMakeTheValueLowFirst)
{
    // Every byte of this value is different, so swapped halves or swapped bytes cannot pass
    // unnoticed.
    OpcUa_DateTime dt = OpcUa_DateTime_FromInt64(0x0123456789ABCDEFLL);
    EXPECT_EQ(0x89ABCDEFu, dt.dwLowDateTime);
    EXPECT_EQ(0x01234567u, dt.dwHighDateTime);
    int64_t raw;
    std::memcpy(&raw, &dt, sizeof(raw));
    EXPECT_EQ(0x0123456789ABCDEFLL, raw); // little-endian host: the bytes are the 64-bit value
    EXPECT_EQ(0x0123456789ABCDEFLL, OpcUa_DateTime_ToInt64(dt));
}

TEST(StackLayout, DataValueAddressReadsAsItsVariant)
{
    OpcUa_DataValue dv;
    OpcUa_DataValue_Initialize(&dv);
    dv.Value.Datatype = OpcUaType_Int32;
    dv.Value.Value.Int32 = 7;
    // The cast is valid only while Value stays at offset 0, as asserted above. The read then goes
    // through the variant type, not through DataValue.
    const OpcUa_Variant* v = reinterpret_cast<const OpcUa_Variant*>(&dv);
    EXPECT_EQ(OpcUaType_Int32, v->Datatype);
    EXPECT_EQ(7, v->Value.Int32);
}

TEST(StackLayout, BuiltInElementSizesAreTheStructureSizes)
{
    struct Row { OpcUa_BuiltInType type; size_t size; };
    // One row for each built-in type from 0 to 25. Types with a fixed width are given as literal
    // numbers, while most structures use sizeof so that the table follows their definition.
    const Row rows[] = {
        { OpcUaType_Null, 0 }, { OpcUaType_Boolean, 1 }, { OpcUaType_SByte, 1 }, { OpcUaType_Byte, 1 },
        { OpcUaType_Int16, 2 }, { OpcUaType_UInt16, 2 }, { OpcUaType_Int32, 4 }, { OpcUaType_UInt32, 4 },
        { OpcUaType_Int64, 8 }, { OpcUaType_UInt64, 8 }, { OpcUaType_Float, 4 }, { OpcUaType_Double, 8 },
        { OpcUaType_String, sizeof(OpcUa_String) }, { OpcUaType_DateTime, 8 }, { OpcUaType_Guid, 16 },
        { OpcUaType_ByteString, sizeof(OpcUa_ByteString) }, { OpcUaType_XmlElement, sizeof(OpcUa_XmlElement) },
        { OpcUaType_NodeId, sizeof(OpcUa_NodeId) }, { OpcUaType_ExpandedNodeId, sizeof(OpcUa_ExpandedNodeId) },
        { OpcUaType_StatusCode, 4 }, { OpcUaType_QualifiedName, sizeof(OpcUa_QualifiedName) },
        { OpcUaType_LocalizedText, sizeof(OpcUa_LocalizedText) }, { OpcUaType_ExtensionObject, 80 },
        { OpcUaType_DataValue, sizeof(OpcUa_DataValue) }, { OpcUaType_Variant, sizeof(OpcUa_Variant) },
        { OpcUaType_DiagnosticInfo, sizeof(OpcUa_DiagnosticInfo) },
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.size, OpcUa_BuiltInType_GetSize(row.type)) << int(row.type);
    }
    // 26 is one past the last type and -1 lies before the first. Both give 0, the same answer as
    // for Null, so a size of 0 alone doesn't tell an unknown type from Null.
    EXPECT_EQ(0u, OpcUa_BuiltInType_GetSize(static_cast<OpcUa_BuiltInType>(26)));
    EXPECT_EQ(0u, OpcUa_BuiltInType_GetSize(static_cast<OpcUa_BuiltInType>(-1)));
}
