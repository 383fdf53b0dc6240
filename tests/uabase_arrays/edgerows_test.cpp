// The edge cases of the typed arrays, of their variant forms and of the diagnostic infos: one
// table each.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <uabase/uaarraytemplates.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>
#include "arrays_test_util.h"

namespace {

// One table entry: the name labels failures, and run holds the whole check, building its own data
// so that rows do not depend on each other.
struct EdgeRow
{
    const char* name;
    std::function<void()> run;
};

// Runs the rows in order. A failing ASSERT inside a row returns from that row's lambda only, so
// the rows after it still run.
void runRows(const std::vector<EdgeRow>& rows)
{
    for (const EdgeRow& r : rows)
    {
        // The trace lasts until the end of this pass, so a failure reported inside run() carries
        // the row's name.
        SCOPED_TRACE(r.name);
        r.run();
    }
}

// Gives a view of the variant's own structure, not a copy. It is valid only as long as the variant
// lives, and rows that cast the const away write straight into that variant.
const OpcUa_Variant& raw(const UaVariant& v) { return *static_cast<const OpcUa_Variant*>(v); }

// Builds an array with one element per text, in the order given. allocate leaves initialised
// strings behind, so setText can be used on them directly.
UaStringArray strings(std::initializer_list<const char*> texts)
{
    UaStringArray a;
    a.allocate(static_cast<OpcUa_UInt32>(texts.size()));
    OpcUa_UInt32 i = 0;
    for (const char* text : texts)
    {
        at::setText(a[i++], text);
    }
    return a;
}

// The pointer refers to memory of the array, so it must be used before the array is resized,
// reassigned or destroyed.
const char* textAt(const UaStringArray& a, OpcUa_UInt32 i) { return OpcUa_String_GetRawString(&a[i]); }

// An ExtensionObject array variant of decoded application descriptions; the last `binary`
// elements are turned into their binary encoding.
UaVariant descriptions(OpcUa_Int32 count, OpcUa_Int32 binary)
{
    OpcUa_ExtensionObject* elements =
        static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_ExtensionObject)));
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        // The element must be in a valid empty state before CreateExtension puts a body into it.
        OpcUa_ExtensionObject_Initialize(&elements[i]);
        void* body = nullptr;
        // The new body belongs to the element; the pointer received here only serves to fill it
        // in.
        EXPECT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(&OpcUa_ApplicationDescription_EncodeableType,
                                                                      &elements[i], &body));
        OpcUa_String_AttachCopy(&static_cast<OpcUa_ApplicationDescription*>(body)->ApplicationUri,
                                ("urn:app" + std::to_string(i)).c_str());
        // With count 3 and binary 1 the limit is 2, so only element 2 is encoded. With binary 0
        // the limit equals count and no element is.
        if (i >= count - binary)
        {
            UaExtensionObjectValue element;
            // From here on the wrapper and elements[i] describe the same body. changeEncoding
            // replaces that body, which leaves elements[i] out of date until the structure is
            // copied back below.
            element.adoptRaw(&elements[i]);
            EXPECT_EQ(OpcUa_Good, element.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).statusCode());
            std::memcpy(&elements[i], static_cast<OpcUa_ExtensionObject*>(element), sizeof(OpcUa_ExtensionObject));
            // elements[i] owns the binary body again. Without this call the wrapper's destructor
            // would free it and the variant would be left with a dangling pointer.
            element.forgetContent();
        }
    }
    UaVariant v;
    // The last argument hands the buffer over to the variant, which is why nothing is freed here.
    EXPECT_EQ(OpcUa_Good, v.assignRawArray(OpcUaType_ExtensionObject, count, elements, true));
    return v;
}

} // namespace

TEST(TypedArrayEdges, Rows)
{
    runRows({
        {"allocate(0) empties a filled array",
         [] {
             UaStringArray a = strings({"a", "b"});
             EXPECT_EQ(OpcUa_Good, a.allocate(0));
             EXPECT_EQ(0u, a.length());
             EXPECT_EQ(nullptr, a.rawData());
         }},
        {"setLength to the count changes nothing; to 0 frees",
         [] {
             UaStringArray a = strings({"a", "b"});
             // Comparing the buffer address as well as the text shows that setting the same length
             // does not reallocate.
             const OpcUa_String* buffer = a.rawData();
             EXPECT_EQ(OpcUa_Good, a.setLength(2));
             EXPECT_EQ(buffer, a.rawData());
             EXPECT_STREQ("b", textAt(a, 1));
             EXPECT_EQ(OpcUa_Good, a.setLength(0));
             EXPECT_EQ(0u, a.length());
             EXPECT_EQ(nullptr, a.rawData());
         }},
        {"growing keeps the strings and adds null ones; shrinking drops the tail",
         [] {
             UaStringArray a = strings({"a", "b"});
             // Going from 2 to 4 elements may move the buffer, so the old strings are checked by
             // text and not by address.
             EXPECT_EQ(OpcUa_Good, a.setLength(4));
             EXPECT_STREQ("a", textAt(a, 0));
             EXPECT_STREQ("b", textAt(a, 1));
             EXPECT_TRUE(OpcUa_String_IsNull(&a[2]));
             EXPECT_TRUE(OpcUa_String_IsNull(&a[3]));
             EXPECT_EQ(OpcUa_Good, a.setLength(1));
             EXPECT_EQ(1u, a.length());
             EXPECT_STREQ("a", textAt(a, 0));
         }},
        {"adoptRaw with -1 takes nothing; with 0 takes the buffer",
         [] {
             UaStringArray a = strings({"a"});
             OpcUa_String* p = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(sizeof(OpcUa_String)));
             // Initialised because the array that finally takes the buffer may treat it as a valid
             // string.
             OpcUa_String_Initialize(p);
             // The array's own "a" is dropped although nothing is taken. p still belongs to the
             // test and can be offered again below.
             a.adoptRaw(static_cast<OpcUa_Int32>(-1), p);
             EXPECT_EQ(0u, a.length());
             EXPECT_EQ(nullptr, a.rawData());
             a.adoptRaw(static_cast<OpcUa_Int32>(0), p); // freed with the array
             EXPECT_EQ(0u, a.length());
             // An adopted buffer is kept even at length 0, so a length of 0 does not imply that
             // rawData() is null.
             EXPECT_EQ(p, a.rawData());
         }},
        {"releaseRaw of an empty array", [] { EXPECT_EQ(nullptr, UaStringArray().releaseRaw()); }},
        {"self-assignment and assigning an empty array",
         [] {
             UaStringArray a = strings({"a", "b"});
             UaStringArray& same = a;
             // The strings must survive: freeing the target first would destroy the source too.
             a = same;
             ASSERT_EQ(2u, a.length());
             EXPECT_STREQ("b", textAt(a, 1));
             a = UaStringArray();
             EXPECT_EQ(0u, a.length());
         }},
        {"copyFromRaw of nothing",
         [] {
             UaStringArray a = strings({"a"});
             // The source is the array's own buffer, yet a count of 0 simply empties the array.
             EXPECT_EQ(OpcUa_Good, a.copyFromRaw(0, a.rawData()));
             EXPECT_EQ(0u, a.length());
             // Filled again, since the step before left it empty and the next one must have
             // something to drop.
             a = strings({"a"});
             // A null source wins over the count: the result is a good status and an empty array,
             // not three null strings.
             EXPECT_EQ(OpcUa_Good, a.copyFromRaw(3, nullptr));
             EXPECT_EQ(0u, a.length());
         }},
        {"equality",
         [] {
             EXPECT_TRUE(UaStringArray() == UaStringArray());
             // Same length, and the last element differs only in case, so the comparison has to
             // reach the end and be case sensitive.
             EXPECT_FALSE(strings({"a", "b"}) == strings({"a", "B"}));
             // The shorter array is a prefix of the longer one, so only the length tells them
             // apart.
             EXPECT_FALSE(strings({"a"}) == strings({"a", "a"}));
             EXPECT_FALSE(strings({"a"}) == UaStringArray());
         }},
    });
}

TEST(TypedArrayVariantEdges, Rows)
{
    runRows({
        {"a scalar NodeId is a type mismatch",
         [] {
             UaNodeIdArray a;
             // Two elements beforehand make an untouched array distinguishable from one that was
             // emptied on refusal.
             a.allocate(2);
             EXPECT_EQ(OpcUa_BadTypeMismatch, a.copyFromVariant(UaVariant(UaNodeId(85, 0))));
             EXPECT_EQ(2u, a.length()); // the caller's array as it was
         }},
        // With take-over the source bodies stay where they are when one element is refused.
        {"a body still in binary refuses the whole array and leaves the source",
         [] {
             for (OpcUa_Boolean takeOver : {OpcUa_False, OpcUa_True})
             {
                 // Elements 0 and 1 are decoded and only element 2 is binary. Code that moved
                 // bodies one by one would have taken two of them before meeting the mismatch, so
                 // all elements must be checked before the first is moved.
                 UaVariant source = descriptions(3, 1);
                 // A deep copy, so it keeps the expected state whatever happens to the source.
                 const UaVariant before(source);
                 UaApplicationDescriptions a;
                 a.allocate(1);
                 EXPECT_EQ(OpcUa_BadTypeMismatch, a.copyFromVariant(source, takeOver));
                 EXPECT_EQ(1u, a.length()); // the caller's array as it was
                 EXPECT_TRUE(source == before);
                 // Reads the first body directly from the variant, since that is the one a
                 // premature take-over would have removed.
                 const OpcUa_ApplicationDescription* first = static_cast<const OpcUa_ApplicationDescription*>(
                     raw(source).Value.Array.Value.ExtensionObjectArray[0].Body.EncodeableObject.Object);
                 EXPECT_STREQ("urn:app0", OpcUa_String_GetRawString(&first->ApplicationUri));
             }
         }},
        {"the right DataType id in another namespace is refused",
         [] {
             UaVariant source = descriptions(2, 0);
             // A copy of the descriptor with the same type id and functions; only the namespace
             // URI differs, so only that can cause the refusal.
             OpcUa_EncodeableType foreign = OpcUa_ApplicationDescription_EncodeableType;
             foreign.NamespaceUri = const_cast<OpcUa_StringA>("urn:other");
             // Changes the element inside the variant. Element 0 still matches, so the refusal has
             // to come from checking element 1 too.
             OpcUa_ExtensionObject& second = const_cast<OpcUa_ExtensionObject&>(raw(source).Value.Array.Value.ExtensionObjectArray[1]);
             second.Body.EncodeableObject.Type = &foreign;
             UaApplicationDescriptions a;
             EXPECT_EQ(OpcUa_BadTypeMismatch, a.copyFromVariant(source));
             EXPECT_EQ(0u, a.length());
             // The real descriptor must be back before the row ends: foreign is declared after
             // source and so is destroyed first, and clearing the body through it would use a
             // dangling pointer.
             second.Body.EncodeableObject.Type = &OpcUa_ApplicationDescription_EncodeableType;
         }},
        {"an empty ExtensionObject array",
         [] {
             UaVariant none;
             // Length 0 without a buffer is still an array of the right type, so the conversion
             // below succeeds and empties the target instead of reporting a mismatch.
             ASSERT_EQ(OpcUa_Good, none.assignRawArray(OpcUaType_ExtensionObject, 0, nullptr, false));
             UaApplicationDescriptions a;
             a.allocate(1);
             EXPECT_EQ(OpcUa_Good, a.copyFromVariant(none));
             EXPECT_EQ(0u, a.length());
         }},
        {"UInt32 array to a variant, moved or copied",
         [] {
             UaUInt32Array values;
             values.allocate(3);
             values[0] = 1;
             // Above 2147483647, the largest signed 32-bit value, so a detour through Int32 would
             // show up in the round trip.
             values[1] = 4000000000u;
             values[2] = 3;
             const UaUInt32Array before(values);
             UaVariant copy;
             // OpcUa_False copies, so the source has to equal its earlier copy afterwards.
             ASSERT_EQ(OpcUa_Good, values.copyToVariant(const_cast<OpcUa_Variant&>(raw(copy)), OpcUa_False));
             EXPECT_TRUE(values == before);
             UaUInt32Array back;
             ASSERT_EQ(OpcUa_Good, copy.convertToUInt32Array(back));
             EXPECT_TRUE(back == before);
             UaVariant moved;
             // OpcUa_True moves: the source ends up empty and the variant holds the same values as
             // the copied one.
             ASSERT_EQ(OpcUa_Good, values.copyToVariant(const_cast<OpcUa_Variant&>(raw(moved)), OpcUa_True));
             EXPECT_EQ(0u, values.length());
             EXPECT_TRUE(moved == copy);
         }},
        {"an empty NodeId array gives a NodeId array of length 0",
         [] {
             // The target starts with a scalar, so the type, the array kind and the length must
             // all be replaced.
             UaVariant target(5);
             ASSERT_EQ(OpcUa_Good, UaNodeIdArray().copyToVariant(const_cast<OpcUa_Variant&>(raw(target))));
             EXPECT_EQ(OpcUaType_NodeId, raw(target).Datatype);
             EXPECT_EQ(OpcUa_VariantArrayType_Array, raw(target).ArrayType);
             EXPECT_EQ(0, raw(target).Value.Array.Length);
         }},
    });
}

TEST(DiagnosticInfosEdges, Rows)
{
    auto infos = [](OpcUa_Int32 count) {
        return static_cast<OpcUa_DiagnosticInfo*>(
            at::newFilledBuffer(at::builtInKind(OpcUaType_DiagnosticInfo), static_cast<uint32_t>(count), 5));
    };
    // The returned table belongs to the caller, like the buffer from infos, until a
    // UaDiagnosticInfos adopts it.
    auto table = [](OpcUa_Int32 count) {
        OpcUa_String* s = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_String)));
        for (OpcUa_Int32 i = 0; i < count; ++i)
        {
            OpcUa_String_Initialize(&s[i]);
            at::setText(s[i], "text");
        }
        return s;
    };
    // The rows capture the two helpers by reference, which works because runRows finishes before
    // this function returns.
    runRows({
        {"removeAll keeps the string table",
         [&] {
             UaDiagnosticInfos d;
             d.adoptRaw(2, infos(2));
             d.adoptStringTable(3, table(3));
             d.removeAll();
             EXPECT_EQ(0u, d.length());
             EXPECT_EQ(3u, d.stringTable().length());
         }},
        {"what was released is not freed by the object",
         [&] {
             OpcUa_DiagnosticInfo* i = infos(2);
             OpcUa_String* s = table(2);
             {
                 UaDiagnosticInfos d;
                 d.adoptRaw(2, i);
                 d.adoptStringTable(2, s);
                 // The same addresses come back, so the object hands out the adopted buffers
                 // themselves and not copies.
                 EXPECT_EQ(i, d.releaseRaw());
                 EXPECT_EQ(s, d.releaseStringTable());
             }
             at::freeBuffer(at::builtInKind(OpcUaType_DiagnosticInfo), i, 2);
             at::freeBuffer(at::builtInKind(OpcUaType_String), s, 2);
         }},
        {"destroying frees both parts (checked by the sanitizers)",
         [&] {
             UaDiagnosticInfos d;
             d.adoptRaw(3, infos(3));
             d.adoptStringTable(2, table(2));
             EXPECT_EQ(3u, d.length());
         }},
    });
}
