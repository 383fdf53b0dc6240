// The edge cases of the single-structure value classes in one table.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <uabase/uaarraytemplates.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uastructures.h>
#include "structures_test_util.h"

namespace {

// Runs small edge cases of the structure value classes, one lambda per table row: sharing,
// self-assignment, null and empty arguments, failed allocation and adoption of raw stack
// structures. The single test builds the table and calls run for each row, with name as the trace
// text. Each lambda creates its own values, so the rows do not depend on their order. trustList
// builds the raw input for the adoption row.
struct EdgeRow
{
    const char* name;
    std::function<void()> run;
};

// Fills list with one certificate of one byte, tag, so that two lists can be told apart by that
// byte. Initialize resets the pointers without freeing them, so list must not own memory when
// passed in. The arrays come from the stack's allocator, since the value that adopts the list
// takes them over.
void trustList(OpcUa_TrustListDataType& list, OpcUa_Byte tag)
{
    OpcUa_TrustListDataType_Initialize(&list);
    list.SpecifiedLists = 1;
    list.NoOfTrustedCertificates = 1;
    list.TrustedCertificates = static_cast<OpcUa_ByteString*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ByteString)));
    list.TrustedCertificates[0].Length = 1;
    list.TrustedCertificates[0].Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(1));
    list.TrustedCertificates[0].Data[0] = tag;
}

} // namespace

TEST(StructureValueEdges, Rows)
{
    const std::vector<EdgeRow> rows = {
        {"default descriptions share the empty value until one is set",
         [] {
             UaApplicationDescription a, b;
             EXPECT_TRUE(a.sharesWith(b));
             // Setting a member has to detach a from the shared empty value first; otherwise b and
             // new default descriptions would show urn:a too.
             EXPECT_EQ(OpcUa_Good, a.assignApplicationUri("urn:a"));
             EXPECT_FALSE(a.sharesWith(b));
             EXPECT_TRUE(b.applicationUri().isNull());
             EXPECT_TRUE(UaApplicationDescription().applicationUri().isNull());
             EXPECT_TRUE(b.sharesWith(UaApplicationDescription()));
         }},
        {"self-assignment",
         [] {
             UaApplicationDescription a;
             a.assignApplicationUri("urn:self");
             UaApplicationDescription& same = a;
             a = same;
             EXPECT_EQ(UaString("urn:self"), a.applicationUri());
         }},
        {"copyOut to a null target",
         [] { EXPECT_EQ(OpcUa_BadInvalidArgument, UaApplicationDescription().copyOut(nullptr)); }},
        {"discoveryUrls without URLs empties the output",
         [] {
             UaStringArray out;
             out.allocate(2);
             OpcUa_String_AttachCopy(&out[0], "stale");
             UaApplicationDescription().discoveryUrls(out);
             EXPECT_EQ(0u, out.length());
         }},
        {"no array dimensions",
         [] {
             UaUInt32Array dims;
             dims.allocate(2);
             dims[0] = 2;
             dims[1] = 3;
             // The field starts with the dimensions {2, 3}, so the empty array assigned next has
             // something to remove: the count drops to 0 and the pointer to null.
             UaStructureFieldValue field("F", UaLocalizedText(), UaNodeId(6, 0), 2, dims, 0, OpcUa_False);
             EXPECT_EQ(OpcUa_Good, field.assignArrayDimensions(UaUInt32Array()));
             EXPECT_EQ(0, static_cast<const OpcUa_StructureField*>(field)->NoOfArrayDimensions);
             EXPECT_EQ(nullptr, static_cast<const OpcUa_StructureField*>(field)->ArrayDimensions);
         }},
        {"enum definition to an extension object, and without memory",
         [] {
             UaEnumFields fields;
             fields.allocate(1);
             UaEnumFieldValue(4, UaLocalizedText("en", "On"), UaLocalizedText(), "On").copyOut(&fields[0]);
             UaEnumDefinitionValue definition(fields);
             UaExtensionObjectValue eo;
             ASSERT_EQ(OpcUa_Good, definition.toExtensionObject(eo));
             ASSERT_EQ(&OpcUa_EnumDefinition_EncodeableType, eo.decodedType());
             EXPECT_TRUE(st::same(OpcUa_EnumDefinition_EncodeableType, eo.decodedObject(),
                                  static_cast<const OpcUa_EnumDefinition*>(definition)));
             OpcUa_ExtensionObject target;
             OpcUa_ExtensionObject_Initialize(&target);
             OpcUa_StatusCode status;
             {
                 // Argument 0 lets no allocation succeed. The inner braces end the forced failure
                 // before the target is checked and cleared.
                 st::AllocationFailure failure(0);
                 status = definition.toExtensionObject(target);
             }
             EXPECT_EQ(OpcUa_BadOutOfMemory, status);
             EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, target.Encoding);
             EXPECT_EQ(nullptr, target.Body.EncodeableObject.Object);
             OpcUa_ExtensionObject_Clear(&target);
         }},
        {"adoptRaw on a shared trust list leaves the copy",
         [] {
             OpcUa_TrustListDataType first;
             trustList(first, 0xA1);
             UaTrustListValue value;
             value.adoptRaw(&first);
             // value now owns the certificate array, so first is reset without freeing; clearing
             // it would release memory that value still uses.
             OpcUa_TrustListDataType_Initialize(&first);
             UaTrustListValue copy(value);
             OpcUa_TrustListDataType second;
             trustList(second, 0xB2);
             // value must take the new data without touching what copy sees: afterwards value
             // gives 0xB2 and copy still gives 0xA1.
             value.adoptRaw(&second);
             OpcUa_TrustListDataType_Initialize(&second);
             UaByteStringArray out;
             value.trustedCertificates(out);
             ASSERT_EQ(1u, out.length());
             EXPECT_EQ(0xB2, out[0].Data[0]);
             copy.trustedCertificates(out);
             ASSERT_EQ(1u, out.length());
             EXPECT_EQ(0xA1, out[0].Data[0]);
         }},
    };
    for (const EdgeRow& r : rows)
    {
        SCOPED_TRACE(r.name);
        // A failing ASSERT returns from the lambda only, so the remaining rows still run.
        r.run();
    }
}
