// Ownership of every typed array: allocation, resizing, hand-over, copies and allocation failures.
// One table over all the classes; leaks and double frees show under the sanitizers.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <uabase/uaarraytemplates.h>
#include <uabase/uastructurearrays.h>
#include "arrays_test_util.h"

using at::ElementKind;

namespace {

// Gives the buffer address without its element type, so the checks can take it before and after an
// operation and compare the two to tell a kept or handed-over block from a new one.
template <class A>
void* raw(A& a)
{
    return a.rawData();
}

// Element `i` of an array, untyped.
template <class A>
void* element(A& a, OpcUa_UInt32 i)
{
    // Goes through the array's own operator[], then drops the type, because the at:: helpers take
    // a plain address and learn the type from the ElementKind passed beside it.
    return &a[i];
}
// The const counterpart of element(), which sameContent needs because it takes both arrays by
// const reference.
template <class A>
const void* constElement(const A& a, OpcUa_UInt32 i)
{
    return &a[i];
}

// Gives element i the seed `seed + i`, so neighbours get different seeds: seed 40 on four elements
// uses 40 to 43. An empty array is left alone. For kinds that own memory, such as strings, filling
// also gives the next resize or destructor something to free.
template <class A>
void fill(const ElementKind& kind, A& a, uint32_t seed)
{
    for (OpcUa_UInt32 i = 0; i < a.length(); ++i)
    {
        at::fillElement(kind, element(a, i), seed + i);
    }
}

// Element-wise check with the stack's compare functions, independent of operator==.
template <class A>
bool sameContent(const ElementKind& kind, const A& a, const A& b, OpcUa_UInt32 count)
{
    // The caller chooses `count` and neither length is checked here, so both arrays must hold at
    // least that many elements. That is what allows comparing just the surviving head after a
    // resize.
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        if (!at::sameElement(kind, constElement(a, i), constElement(b, i)))
        {
            return false;
        }
    }
    return true;
}

// The ownership checks for one array class, written once as static functions. They share one
// signature that does not mention A, so their addresses fit into the ArrayCase table next to those
// of the other classes.
template <class A>
struct Kit
{
    static void allocate(const ElementKind& kind)
    {
        A a;
        EXPECT_EQ(0u, a.length());
        EXPECT_EQ(nullptr, a.rawData());
        a.removeAll(); // harmless on an empty array

        // ASSERT rather than EXPECT, because the loop below indexes five elements and must not run
        // if they were not obtained.
        ASSERT_EQ(OpcUa_Good, a.allocate(5));
        ASSERT_EQ(5u, a.length());
        ASSERT_NE(nullptr, a.rawData());
        for (OpcUa_UInt32 i = 0; i < 5; ++i)
        {
            EXPECT_TRUE(at::isInitialised(kind, element(a, i))) << "element " << i;
        }
        // Filled before the next allocate so that replacing the block also has element contents to
        // free; a leak of those would show under the sanitizers.
        fill(kind, a, 10);

        // A second allocate drops the filled elements and starts over.
        ASSERT_EQ(OpcUa_Good, a.allocate(3));
        ASSERT_EQ(3u, a.length());
        for (OpcUa_UInt32 i = 0; i < 3; ++i)
        {
            EXPECT_TRUE(at::isInitialised(kind, element(a, i))) << "element " << i;
        }
        fill(kind, a, 20);

        // A count of zero succeeds and leaves a null buffer, the same state as a
        // default-constructed array.
        EXPECT_EQ(OpcUa_Good, a.allocate(0));
        EXPECT_EQ(0u, a.length());
        EXPECT_EQ(nullptr, a.rawData());

        // Filled elements go with the destructor.
        a.allocate(4);
        fill(kind, a, 30);
    }

    // Takes one array through the lengths 4, 4, 7, 2, 0 and 3, checking at each step what is kept,
    // what is new and what is gone.
    static void setLength(const ElementKind& kind)
    {
        A a;
        a.allocate(4);
        fill(kind, a, 40);
        // A deep copy made before any resize, so it keeps the contents with seeds 40 to 43 to
        // compare the surviving head against.
        const A reference(a);

        void* before = raw(a);
        EXPECT_EQ(OpcUa_Good, a.setLength(4));
        EXPECT_EQ(before, raw(a)); // the same count changes nothing
        EXPECT_TRUE(a == reference);

        // Growing from 4 to 7 keeps elements 0 to 3 and adds 4 to 6, which must come initialised
        // like those of a fresh allocate.
        ASSERT_EQ(OpcUa_Good, a.setLength(7));
        ASSERT_EQ(7u, a.length());
        EXPECT_TRUE(sameContent(kind, a, reference, 4));
        for (OpcUa_UInt32 i = 4; i < 7; ++i)
        {
            EXPECT_TRUE(at::isInitialised(kind, element(a, i))) << "element " << i;
            // The new elements get seeds 54 to 56, so the shrink below has filled elements to
            // clean up, both old and new.
            at::fillElement(kind, element(a, i), 50 + i);
        }

        // Elements 2 to 6 are dropped here; the first two must still match the reference.
        ASSERT_EQ(OpcUa_Good, a.setLength(2));
        ASSERT_EQ(2u, a.length());
        EXPECT_TRUE(sameContent(kind, a, reference, 2));

        EXPECT_EQ(OpcUa_Good, a.setLength(0));
        EXPECT_EQ(0u, a.length());
        EXPECT_EQ(nullptr, a.rawData());

        ASSERT_EQ(OpcUa_Good, a.setLength(3)); // growing an empty array
        ASSERT_EQ(3u, a.length());
        for (OpcUa_UInt32 i = 0; i < 3; ++i)
        {
            EXPECT_TRUE(at::isInitialised(kind, element(a, i)));
        }
        fill(kind, a, 60);
    }

    // Follows one buffer through several owners: the test, `a`, the test again, `a` again, then
    // `b`. At each point exactly one of them has to free it, so a wrong hand-over shows as a leak
    // or a double free.
    static void adoptAndRelease(const ElementKind& kind)
    {
        typedef typename A::ElementType T;
        A a;
        EXPECT_EQ(nullptr, a.releaseRaw()); // empty: nothing to hand out

        T* buffer = static_cast<T*>(at::newFilledBuffer(kind, 3, 70));
        a.adoptRaw(static_cast<OpcUa_Int32>(3), buffer);
        EXPECT_EQ(3u, a.length());
        EXPECT_EQ(buffer, a.rawData()); // taken over, not copied

        // Adopting the own buffer again changes nothing (and frees nothing).
        a.adoptRaw(static_cast<OpcUa_Int32>(a.length()), a.rawData());
        EXPECT_EQ(buffer, a.rawData());
        EXPECT_EQ(3u, a.length());

        // From here the test owns the buffer again, and `a` must be as empty as a new array or its
        // destructor would free the block too.
        T* released = a.releaseRaw();
        EXPECT_EQ(buffer, released);
        EXPECT_EQ(0u, a.length());
        EXPECT_EQ(nullptr, a.rawData());

        // A negative count empties the array and takes nothing: the caller still owns the buffer.
        a.allocate(2);
        // These two elements are what the adoption with a negative count has to free, although it
        // takes nothing in return.
        fill(kind, a, 80);
        // The cast selects the signed overload, where a count can be negative; the unsigned
        // overload is called further down.
        a.adoptRaw(static_cast<OpcUa_Int32>(-1), released);
        EXPECT_EQ(0u, a.length());
        EXPECT_EQ(nullptr, a.rawData());

        // The unsigned form takes count and buffer as they are.
        a.adoptRaw(static_cast<OpcUa_UInt32>(3), released);
        EXPECT_EQ(released, a.rawData());

        // Passing a buffer on between arrays without copying.
        A b;
        // The count is read first because releaseRaw() sets the length to 0. Inside one call the
        // order of evaluating arguments is unspecified, so a.length() written next to
        // a.releaseRaw() could yield 0.
        const OpcUa_UInt32 count = a.length();
        b.adoptRaw(count, a.releaseRaw());
        EXPECT_EQ(released, b.rawData());
        EXPECT_EQ(3u, b.length());
        EXPECT_EQ(0u, a.length());

        // Count 0: the buffer is taken (and freed later) with no elements.
        T* empty = static_cast<T*>(OpcUa_Memory_Alloc(kind.size));
        a.adoptRaw(static_cast<OpcUa_Int32>(0), empty);
        EXPECT_EQ(0u, a.length());
        // Unlike after allocate(0), length 0 goes with a non-null buffer here, so the array has to
        // decide by the pointer and not by the length whether there is a block to free.
        EXPECT_EQ(empty, a.rawData());

        // Adopting over a filled array frees what it held.
        b.adoptRaw(static_cast<OpcUa_Int32>(2), static_cast<T*>(at::newFilledBuffer(kind, 2, 90)));
        // The three-element buffer that `b` held ends here, so `released` and `buffer` point to
        // freed memory from now on.
        EXPECT_EQ(2u, b.length());
    }

    // Covers each way to fill an array from another one or from a raw pointer, then the moves. `a`
    // stays unchanged throughout and serves as the expected content.
    static void copy(const ElementKind& kind)
    {
        typedef typename A::ElementType T;
        A a;
        a.allocate(3);
        fill(kind, a, 100);

        A b(a);
        ASSERT_EQ(3u, b.length());
        // Separate blocks are a must: with a shared one, both destructors would free it.
        EXPECT_NE(a.rawData(), b.rawData());
        EXPECT_TRUE(sameContent(kind, a, b, 3));
        EXPECT_TRUE(a == b);
        EXPECT_FALSE(a != b);

        // Self-assignment keeps buffer and content.
        void* before = raw(b);
        A& alias = b;
        b = alias;
        EXPECT_EQ(before, raw(b));
        EXPECT_TRUE(sameContent(kind, a, b, 3));

        // Deep: changing the copy leaves the original.
        A c;
        c = a;
        // Taken before `c` is changed. If `c` shared anything with `a`, the change would show up
        // as a difference between `a` and this copy.
        A reference(a);
        at::fillElement(kind, element(c, 0), 999);
        EXPECT_TRUE(sameContent(kind, a, reference, 3));

        // Assigning an empty array empties the target.
        A empty;
        c = empty;
        EXPECT_EQ(0u, c.length());
        EXPECT_EQ(nullptr, c.rawData());
        EXPECT_TRUE(c == empty);
        EXPECT_FALSE(a == empty); // different lengths are never equal

        // From a raw array.
        A d(static_cast<OpcUa_Int32>(3), a.rawData());
        EXPECT_TRUE(sameContent(kind, a, d, 3));
        A e(static_cast<OpcUa_Int32>(0), a.rawData());
        EXPECT_EQ(0u, e.length());
        A f(static_cast<OpcUa_Int32>(-2), a.rawData());
        EXPECT_EQ(0u, f.length());
        // A null source gives an empty array even with count 3, not three initialised elements.
        A g(static_cast<OpcUa_Int32>(3), static_cast<const T*>(nullptr));
        EXPECT_EQ(0u, g.length());

        // Zero elements or a null source count as success and empty the target, which held three
        // elements before this call.
        EXPECT_EQ(OpcUa_Good, d.copyFromRaw(0, a.rawData()));
        EXPECT_EQ(0u, d.length());
        EXPECT_EQ(OpcUa_Good, d.copyFromRaw(3, nullptr));
        EXPECT_EQ(0u, d.length());
        EXPECT_EQ(OpcUa_Good, d.copyFromRaw(3, a.rawData()));
        EXPECT_TRUE(sameContent(kind, a, d, 3));

        // Copying from the array's own buffer reads it before it goes.
        EXPECT_EQ(OpcUa_Good, d.copyFromRaw(2, d.rawData() + 1));
        // `d` held copies of elements 0, 1 and 2 of `a`. The source started at its element 1, so
        // the two left are a[1] and a[2]; freeing the old block before reading it would break
        // this.
        ASSERT_EQ(2u, d.length());
        EXPECT_TRUE(at::sameElement(kind, element(d, 0), element(a, 1)));
        EXPECT_TRUE(at::sameElement(kind, element(d, 1), element(a, 2)));

        // Moves hand the buffer over.
        void* buffer = raw(b);
        A m(std::move(b));
        // The same block goes from `b` to `m` and on to `c`; the equal addresses show that no
        // elements were copied.
        EXPECT_EQ(buffer, raw(m));
        EXPECT_EQ(0u, b.length());
        c = std::move(m);
        EXPECT_EQ(buffer, raw(c));
        // Reading `m` after the move is intended: a moved-from array must be empty with a null
        // buffer, or two owners would free one block.
        EXPECT_EQ(nullptr, m.rawData());
    }

    // Each AllocationFailure sits in its own block, so allocations work again once it goes out of
    // scope and the next step can set up its arrays.
    static void outOfMemory(const ElementKind& kind)
    {
        A a;
        {
            // The argument is the number of allocations that still succeed, so 0 makes the first
            // one fail.
            at::AllocationFailure failure(0);
            EXPECT_EQ(OpcUa_BadOutOfMemory, a.allocate(3));
        }
        EXPECT_EQ(0u, a.length());
        EXPECT_EQ(nullptr, a.rawData());

        a.allocate(2);
        fill(kind, a, 120);
        // Copied while memory is still available, since this copy needs allocations of its own.
        A reference(a);
        {
            at::AllocationFailure failure(0);
            // Growing without memory leaves the array as it was.
            EXPECT_EQ(OpcUa_BadOutOfMemory, a.setLength(5));
            EXPECT_EQ(2u, a.length());
            EXPECT_TRUE(sameContent(kind, a, reference, 2));
            // Shrinking still drops the tail and keeps the old block.
            EXPECT_EQ(OpcUa_Good, a.setLength(1));
            EXPECT_EQ(1u, a.length());
            EXPECT_TRUE(sameContent(kind, a, reference, 1));
        }

        A b;
        b.allocate(2);
        fill(kind, b, 130);
        {
            at::AllocationFailure failure(0);
            b = reference; // left empty, nothing reported, nothing leaked
            EXPECT_EQ(0u, b.length());
            EXPECT_EQ(nullptr, b.rawData());

            // Neither a constructor nor the assignment above returns a status, so a failed copy
            // can be recognised just by the length 0. copyFromRaw reports the same failure as a
            // status code.
            A c(reference);
            EXPECT_EQ(0u, c.length());
            EXPECT_EQ(OpcUa_BadOutOfMemory, c.copyFromRaw(2, reference.rawData()));
            EXPECT_EQ(0u, c.length());
        }
    }
};

// One row of the test table: a class name, its element kind and the Kit functions for that class.
// The function pointers hide the array type, so one ordinary fixture serves all the classes.
struct ArrayCase
{
    const char* name;
    ElementKind kind;
    void (*allocate)(const ElementKind&);
    void (*setLength)(const ElementKind&);
    void (*adoptAndRelease)(const ElementKind&);
    void (*copy)(const ElementKind&);
    void (*outOfMemory)(const ElementKind&);
};

// Expands to five initialisers in the order of ArrayCase's function fields. The pointers all have
// the same type, so swapping two would still compile and run a check under the wrong test name.
#define KIT(A) &Kit<A>::allocate, &Kit<A>::setLength, &Kit<A>::adoptAndRelease, &Kit<A>::copy, &Kit<A>::outOfMemory
#define BUILTIN_CASE(A, type) ArrayCase{#A, at::builtInKind(type), KIT(A)}
// Builds the stack's type descriptor name from T: for UaArguments, T is Argument and the kind
// comes from OpcUa_Argument_EncodeableType.
#define STRUCTURE_CASE(A, T) ArrayCase{#A, at::structureKind(&OpcUa_##T##_EncodeableType), KIT(A)}

// A new array class needs one row here to get all five tests. The class name becomes the test's
// name suffix, so it must appear once and hold nothing but letters, digits and underscores.
const ArrayCase kCases[] = {
    BUILTIN_CASE(UaBooleanArray, OpcUaType_Boolean),
    BUILTIN_CASE(UaSByteArray, OpcUaType_SByte),
    BUILTIN_CASE(UaInt16Array, OpcUaType_Int16),
    BUILTIN_CASE(UaUInt16Array, OpcUaType_UInt16),
    BUILTIN_CASE(UaInt32Array, OpcUaType_Int32),
    BUILTIN_CASE(UaUInt32Array, OpcUaType_UInt32),
    BUILTIN_CASE(UaInt64Array, OpcUaType_Int64),
    BUILTIN_CASE(UaUInt64Array, OpcUaType_UInt64),
    BUILTIN_CASE(UaFloatArray, OpcUaType_Float),
    BUILTIN_CASE(UaDoubleArray, OpcUaType_Double),
    BUILTIN_CASE(UaDateTimeArray, OpcUaType_DateTime),
    BUILTIN_CASE(UaGuidArray, OpcUaType_Guid),
    BUILTIN_CASE(UaStatusCodeArray, OpcUaType_StatusCode),
    BUILTIN_CASE(UaStringArray, OpcUaType_String),
    BUILTIN_CASE(UaByteStringArray, OpcUaType_ByteString),
    BUILTIN_CASE(UaNodeIdArray, OpcUaType_NodeId),
    BUILTIN_CASE(UaExpandedNodeIdArray, OpcUaType_ExpandedNodeId),
    BUILTIN_CASE(UaQualifiedNameArray, OpcUaType_QualifiedName),
    BUILTIN_CASE(UaLocalizedTextArray, OpcUaType_LocalizedText),
    BUILTIN_CASE(UaExtensionObjectArray, OpcUaType_ExtensionObject),
    BUILTIN_CASE(UaVariantArray, OpcUaType_Variant),
    BUILTIN_CASE(UaDataValues, OpcUaType_DataValue),
    STRUCTURE_CASE(UaAddNodesResults, AddNodesResult),
    STRUCTURE_CASE(UaApplicationDescriptions, ApplicationDescription),
    STRUCTURE_CASE(UaArguments, Argument),
    STRUCTURE_CASE(UaBrowseDescriptions, BrowseDescription),
    STRUCTURE_CASE(UaBrowsePathResults, BrowsePathResult),
    STRUCTURE_CASE(UaBrowsePaths, BrowsePath),
    STRUCTURE_CASE(UaBrowseResults, BrowseResult),
    STRUCTURE_CASE(UaCallMethodRequests, CallMethodRequest),
    STRUCTURE_CASE(UaCallMethodResults, CallMethodResult),
    STRUCTURE_CASE(UaEndpointDescriptions, EndpointDescription),
    STRUCTURE_CASE(UaEnumFields, EnumField),
    STRUCTURE_CASE(UaEnumValueTypes, EnumValueType),
    STRUCTURE_CASE(UaEventFieldLists, EventFieldList),
    STRUCTURE_CASE(UaHistoryEventFieldLists, HistoryEventFieldList),
    STRUCTURE_CASE(UaHistoryReadValueIds, HistoryReadValueId),
    STRUCTURE_CASE(UaHistoryUpdateResults, HistoryUpdateResult),
    STRUCTURE_CASE(UaModificationInfos, ModificationInfo),
    STRUCTURE_CASE(UaMonitoredItemCreateRequests, MonitoredItemCreateRequest),
    STRUCTURE_CASE(UaMonitoredItemCreateResults, MonitoredItemCreateResult),
    STRUCTURE_CASE(UaMonitoredItemModifyRequests, MonitoredItemModifyRequest),
    STRUCTURE_CASE(UaMonitoredItemModifyResults, MonitoredItemModifyResult),
    STRUCTURE_CASE(UaMonitoredItemNotifications, MonitoredItemNotification),
    STRUCTURE_CASE(UaReadValueIds, ReadValueId),
    STRUCTURE_CASE(UaReferenceDescriptions, ReferenceDescription),
    STRUCTURE_CASE(UaRelativePathElements, RelativePathElement),
    STRUCTURE_CASE(UaServerOnNetworks, ServerOnNetwork),
    STRUCTURE_CASE(UaSimpleAttributeOperands, SimpleAttributeOperand),
    STRUCTURE_CASE(UaStructureFieldDataTypes, StructureField),
    STRUCTURE_CASE(UaUserTokenPolicys, UserTokenPolicy),
    STRUCTURE_CASE(UaWriteValues, WriteValue),
};

// Needs no state of its own; GetParam() supplies the row. A failed ASSERT inside a Kit function
// returns from that function alone, which is enough because each test body is just that one call.
class TypedArrayOwnership : public ::testing::TestWithParam<ArrayCase>
{
};

TEST_P(TypedArrayOwnership, AllocateInitialisesAndReplaces) { GetParam().allocate(GetParam().kind); }
TEST_P(TypedArrayOwnership, SetLengthGrowsAndShrinksKeepingTheHead) { GetParam().setLength(GetParam().kind); }
TEST_P(TypedArrayOwnership, AdoptAndReleaseMoveBuffersWithoutCopies) { GetParam().adoptAndRelease(GetParam().kind); }
TEST_P(TypedArrayOwnership, CopiesAreDeepAndSelfAssignmentIsHarmless) { GetParam().copy(GetParam().kind); }
TEST_P(TypedArrayOwnership, WithoutMemoryNothingIsLostOrLeaked) { GetParam().outOfMemory(GetParam().kind); }

// Names each instance after its class, for example
// AllArrays/TypedArrayOwnership.AllocateInitialisesAndReplaces/UaGuidArray, so a failure shows the
// array type at once.
INSTANTIATE_TEST_SUITE_P(AllArrays, TypedArrayOwnership, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ArrayCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------- strings in detail

UaStringArray strings(std::initializer_list<const char*> texts)
{
    UaStringArray a;
    // Sized once up front, so the loop can write each text into an element that is already
    // initialised.
    a.allocate(static_cast<OpcUa_UInt32>(texts.size()));
    OpcUa_UInt32 i = 0;
    for (const char* text : texts)
    {
        at::setText(a[i++], text);
    }
    return a;
}

TEST(UaStringArray, GrowingAddsNullStringsAndShrinkingDropsTheTail)
{
    UaStringArray a = strings({"alpha", "beta", "gamma"});
    ASSERT_EQ(OpcUa_Good, a.setLength(5));
    EXPECT_STREQ("alpha", OpcUa_String_GetRawString(&a[0]));
    EXPECT_STREQ("gamma", OpcUa_String_GetRawString(&a[2]));
    EXPECT_TRUE(OpcUa_String_IsNull(&a[3]));
    EXPECT_TRUE(OpcUa_String_IsNull(&a[4]));
    // Drops elements 1 to 4, two with text and two null, and must leave the first string intact.
    ASSERT_EQ(OpcUa_Good, a.setLength(1));
    EXPECT_STREQ("alpha", OpcUa_String_GetRawString(&a[0]));
}

TEST(UaStringArray, EqualityIsCaseSensitiveAndCountsTheLength)
{
    EXPECT_TRUE(UaStringArray() == UaStringArray());
    EXPECT_TRUE(strings({"a", "b"}) == strings({"a", "b"}));
    EXPECT_FALSE(strings({"a", "b"}) == strings({"a", "B"}));
    EXPECT_TRUE(strings({"a", "b"}) != strings({"a", "B"}));
    // A matching head is not enough: two elements against three are unequal although the first two
    // agree.
    EXPECT_FALSE(strings({"a", "b"}) == strings({"a", "b", "c"}));
    EXPECT_FALSE(strings({"a"}) == UaStringArray());
}

TEST(UaStringArray, RequestPatternFillsInPlaceAndFreesEverything)
{
    // allocate, fill in place, hand count and pointer to a consumer that only reads.
    UaStringArray a;
    a.allocate(100);
    for (OpcUa_UInt32 i = 0; i < a.length(); ++i)
    {
        // The temporary string ends with this statement, so the element needs its own copy of the
        // text for the check after the loop to read.
        at::setText(a[i], std::to_string(i).c_str());
    }
    // Just a view of the buffer: `a` still owns it and frees all 100 strings when the test ends.
    const OpcUa_String* raw = a.rawData();
    EXPECT_STREQ("99", OpcUa_String_GetRawString(&raw[99]));
}

TEST(UaStringArray, AFailingElementCopyLeavesNoPartialArray)
{
    const UaStringArray source = strings({"one", "two", "three"});
    UaStringArray target = strings({"old"});
    {
        // The buffer is obtained, the second string's bytes are not.
        at::AllocationFailure failure(2);
        // With two allocations allowed, the buffer and the text "one" succeed and the text "two"
        // fails. The copy then has to free what it already built and report the failure.
        EXPECT_EQ(OpcUa_BadOutOfMemory, target.copyFromRaw(3, source.rawData()));
    }
    // The earlier content "old" is gone as well: a failed copy empties the target, whereas a
    // failed setLength leaves the array as it was.
    EXPECT_EQ(0u, target.length());
    {
        at::AllocationFailure failure(2);
        target = source;
    }
    EXPECT_EQ(0u, target.length()); // never a copy with a silently missing element
}

// The arrays differ in the sign of one element alone, -2 against 2, and that must be enough to
// make them unequal.
TEST(UaInt32Array, CompareByValue)
{
    UaInt32Array a;
    a.allocate(3);
    a[0] = 1;
    a[1] = -2;
    a[2] = 3;
    UaInt32Array b(a);
    EXPECT_TRUE(a == b);
    b[1] = 2;
    EXPECT_FALSE(a == b);
}

// 0.0 and -0.0 are equal as numbers but differ in their sign bit, so this fails if the elements
// are compared byte by byte.
TEST(UaDoubleArray, CompareByValue)
{
    UaDoubleArray a;
    a.allocate(1);
    a[0] = 0.0;
    UaDoubleArray b;
    b.allocate(1);
    b[0] = -0.0;
    EXPECT_TRUE(a == b);
}

} // namespace
