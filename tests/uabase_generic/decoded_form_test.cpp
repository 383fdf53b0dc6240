// Values as the binary decoder leaves them: read from many threads at once, changed after the
// decode, kept beyond their parents and beyond later changes of definitions, and re-encoded.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <opcua_memory.h>
#include "generic_test_util.h"
#include "uadefinitions_p.h"
#include "uagenericpacked_p.h"

using namespace gt;

namespace {

// Point { X, Y: Double; Name: String (optional); Id: NodeId (optional) }
UaStructureDefinition point()
{
    // The static object is built on the first call and later calls return copies of it. That
    // sharing matters: nested values and arrays are matched against the definition object of the
    // field, so a Point definition built afresh on each call would not be accepted by the Points
    // and Origin fields of shape().
    static const UaStructureDefinition d = structure(
        "Point", 7101,
        {field("X", OpcUaType_Double), field("Y", OpcUaType_Double), field("Name", OpcUaType_String, false, true),
         field("Id", OpcUaType_NodeId, false, true)});
    return d;
}

UaOptionSetDefinition flags()
{
    // The set is stored in a UInt32 and names five bits, so the bit pattern 0x15 that shapeValue()
    // writes (binary 10101: bits 0, 2 and 4) fits into it.
    static const UaOptionSetDefinition d = optionSet("Flags", 7103, UaOptionSetDefinition::BaseType_UInt32, 5);
    return d;
}

// Shape { Id: NodeId; Label: LocalizedText; Flags: option set; Kind: Int32; Points: Point[];
//         Origin: Point; Tags: String[]; Any: Variant }
UaStructureDefinition shape()
{
    static const UaStructureDefinition d = structure(
        "Shape", 7105,
        {field("Id", OpcUaType_NodeId), field("Label", OpcUaType_LocalizedText), optionSetField("Flags", flags()),
         field("Kind", OpcUaType_Int32), structureField("Points", point(), true), structureField("Origin", point()),
         field("Tags", OpcUaType_String, true), field("Any", OpcUaType_Variant)});
    return d;
}

// Builds a Point in one of two shapes. With a null name the two optional fields stay unset and the
// encoded mask is 0; with a name both Name and Id are set and the mask is 3. The tests rely on
// having both shapes in one array.
UaGenericStructureValue pointValue(double x, double y, const char* name)
{
    UaGenericStructureValue p(point());
    EXPECT_EQ(OpcUa_Good, p.setFieldValue(0, UaVariant(x)));
    EXPECT_EQ(OpcUa_Good, p.setFieldValue(1, UaVariant(y)));
    if (name != nullptr)
    {
        EXPECT_EQ(OpcUa_Good, p.setFieldValue(2, stringVariant(name)));
        EXPECT_EQ(OpcUa_Good, p.setFieldValue(3, UaVariant(UaNodeId(UaString(name), 3))));
    }
    return p;
}

// A Shape with three points, one of them named, built field by field.
UaGenericStructureValue shapeValue()
{
    UaGenericStructureValue s(shape());
    EXPECT_EQ(OpcUa_Good, s.setFieldValue(0, UaVariant(UaNodeId(UaString("Plant.Line4.Shape"), 2))));
    EXPECT_EQ(OpcUa_Good, s.setFieldValue(1, UaVariant(UaLocalizedText(UaString("en"), UaString("Triangle")))));
    EXPECT_EQ(OpcUa_Good, s.setFieldValue(2, UaVariant((OpcUa_UInt32)0x15)));
    EXPECT_EQ(OpcUa_Good, s.setFieldValue(3, int32Variant(3)));
    // The array is created from the same point() definition that the Points field was declared
    // with; setGenericValueArray below checks this.
    UaGenericStructureValues points(point());
    points.create(3);
    points[0] = pointValue(0, 0, nullptr);
    points[1] = pointValue(1, 0, "corner");
    // Only the middle element carries the optional fields, so a decoder has to find the start of
    // the third point from the mask of the second.
    points[2] = pointValue(0, 1, nullptr);
    EXPECT_EQ(OpcUa_Good, s.setGenericValueArray(4, points));
    EXPECT_EQ(OpcUa_Good, s.setGenericValue(5, pointValue(0.5, 0.25, "origin")));
    OpcUa_Variant tags;
    OpcUa_Variant_Initialize(&tags);
    tags.Datatype = OpcUaType_String;
    tags.ArrayType = OpcUa_VariantArrayType_Array;
    tags.Value.Array.Length = 2;
    tags.Value.Array.Value.StringArray = (OpcUa_String*)OpcUa_Memory_Alloc(2 * sizeof(OpcUa_String));
    // Allocated memory is not zeroed, so both strings are initialized before AttachCopy works on
    // them.
    OpcUa_String_Initialize(&tags.Value.Array.Value.StringArray[0]);
    OpcUa_String_Initialize(&tags.Value.Array.Value.StringArray[1]);
    OpcUa_String_AttachCopy(&tags.Value.Array.Value.StringArray[0], "a");
    OpcUa_String_AttachCopy(&tags.Value.Array.Value.StringArray[1], "bc");
    EXPECT_EQ(OpcUa_Good, s.setFieldValue(6, UaVariant(tags, true)));
    EXPECT_EQ(OpcUa_Good, s.setFieldValue(7, UaVariant(81.5)));
    return s;
}

// Decodes into a value that knows its definition but has no field data yet: the false keeps
// setDefinition from filling in defaults. What the caller gets therefore comes from the input
// alone. A failed decode is reported as a test failure here, and the value is returned all the
// same.
UaGenericStructureValue decoded(const std::string& hex, const UaStructureDefinition& definition)
{
    UaGenericStructureValue value;
    value.setDefinition(definition, false);
    EXPECT_EQ(OpcUa_Good, decodeHex(hex, value));
    return value;
}

} // namespace

// Compares a decoded value with one built through the setters, first as bytes and then field by
// field. The encoding is checked before and after the reads, so that reading a field cannot change
// what is written.
TEST(DecodedForm, ReencodesAndEqualsTheBuiltValue)
{
    const UaGenericStructureValue built = shapeValue();
    const std::string hex = encodeHex(built);
    const UaGenericStructureValue value = decoded(hex, shape());
    EXPECT_EQ(hex, encodeHex(value));
    EXPECT_EQ(8, value.fieldCount());
    EXPECT_TRUE(value == built);
    EXPECT_EQ(hex, encodeHex(value)); // the same after the fields were read
    UaVariant bits;
    EXPECT_EQ(OpcUa_Good, value.getGenericOptionSet(2).toVariant(bits, OpcUa_ExtensionObjectEncoding_Binary));
    EXPECT_EQ(UaVariant((OpcUa_UInt32)0x15), bits);
    const UaGenericStructureValues points = value.getGenericValueArray(4);
    // ASSERT rather than EXPECT, because the lines below index up to element 1.
    ASSERT_EQ(3u, points.length());
    EXPECT_FALSE(points[0].hasFieldData(2));
    EXPECT_TRUE(points[1].hasFieldData(3));
    EXPECT_EQ(UaVariant(UaString("corner")), points[1].getFieldValue(2));
}

// Checks that copies of one decoded value can be read at the same time without a lock. Each thread
// has its own handle, but the data behind the handles is shared, so a getter that changed this
// data on first use would show up here as wrong bytes or as a data race.
TEST(DecodedForm, ManyThreadsReadOneValue)
{
    const std::string hex = encodeHex(shapeValue());
    const UaGenericStructureValue value = decoded(hex, shape());
    std::vector<std::thread> threads;
    // One counter per thread: a thread writes its own element only, so the counting needs no lock.
    // The expectations on the counters run on the main thread after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
    {
        // t is captured by value because the loop changes it while earlier threads still run. The
        // rest is captured by reference, which holds because the threads are joined before these
        // locals go away.
        threads.emplace_back([&, t] {
            const UaGenericStructureValue mine(value); // shares the decoded data
            for (int i = 0; i < 50; ++i)
            {
                UaByteString bytes;
                {
                    UaBinaryEncoder encoder;
                    encoder.open(0);
                    failures[t] += mine.encode(encoder) == OpcUa_Good ? 0 : 1;
                    encoder.detachBuffer(bytes);
                }
                failures[t] += toHex(bytes) == hex ? 0 : 1;
                failures[t] += mine.getFieldValue(3) == int32Variant(3) ? 0 : 1;
                failures[t] += mine.getGenericValue(5).getFieldValue(2) == UaVariant(UaString("origin")) ? 0 : 1;
                failures[t] += mine.getGenericValueArray(4).length() == 3 ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    for (int t = 0; t < 8; ++t)
    {
        EXPECT_EQ(0, failures[t]) << "thread " << t;
    }
}

// Two handles share data until one is written. The test changes a copy, then a nested value, then
// a value with no second handle, and re-encodes the original after the first two to see that it
// kept its bytes.
TEST(DecodedForm, ChangesCopyOnWrite)
{
    const std::string hex = encodeHex(shapeValue());
    const UaGenericStructureValue original = decoded(hex, shape());
    UaGenericStructureValue changed(original);
    EXPECT_EQ(OpcUa_Good, changed.setFieldValue(3, int32Variant(4)));
    EXPECT_EQ(OpcUa_BadInvalidArgument, changed.unsetField(0)); // not optional
    EXPECT_EQ(hex, encodeHex(original));
    EXPECT_EQ(int32Variant(4), changed.getFieldValue(3));
    EXPECT_NE(hex, encodeHex(changed));
    EXPECT_FALSE(changed == original);

    // A nested value taken out and changed leaves its parent alone.
    UaGenericStructureValue origin = original.getGenericValue(5);
    // Name is optional in Point, so it can be removed. origin came from a getter, and the next
    // line fetches the nested value again to see that the parent still has its own Name.
    EXPECT_EQ(OpcUa_Good, origin.unsetField(2));
    EXPECT_TRUE(original.getGenericValue(5).hasFieldData(2));
    EXPECT_EQ(hex, encodeHex(original));

    // Changing an unshared decoded value in place.
    UaGenericStructureValue only = decoded(hex, shape());
    // Writing the value that is already there (Kind is 3) must give the same bytes back, even
    // though the field went through the change path.
    EXPECT_EQ(OpcUa_Good, only.setFieldValue(3, int32Variant(3)));
    EXPECT_EQ(hex, encodeHex(only));
    EXPECT_EQ(OpcUa_Good, only.setFieldValue(3, int32Variant(9)));
    // The two values hold 4 and 9 in Kind. An Int32 takes four bytes whatever its value, so the
    // sizes agree although the bytes differ.
    EXPECT_EQ(encodeHex(changed).size(), encodeHex(only).size());
}

// Reads parts out of a decoded value, then lets the value and its definitions go out of scope
// before the parts are used. The parts must hold on to the definition and data they were read
// with.
TEST(DecodedForm, PartsOutliveTheirParentAndDefinitionChanges)
{
    const std::string hex = encodeHex(shapeValue());
    UaGenericStructureValues points(point());
    UaGenericStructureValue origin;
    std::string originHex;
    {
        // Definitions of this scope only: the parts read below must keep what they need.
        UaStructureDefinition localPoint = structure("Point", 7101, {});
        UaStructureDefinition definition = structure("Shape", 7105, {});
        for (int i = 0; i < point().getChildCount(); ++i)
        {
            localPoint.addField(point().getField(i));
        }
        for (int i = 0; i < shape().getChildCount(); ++i)
        {
            const UaStructureField f = shape().getField(i);
            // Fields 4 and 5 are rebuilt on localPoint, so that nothing in this definition leads
            // back to the static point() for them. The other fields are taken over as they are.
            definition.addField(i == 4 ? structureField("Points", localPoint, true) : i == 5 ? structureField("Origin", localPoint) : f);
        }
        const UaGenericStructureValue value = decoded(hex, definition);
        // A changed copy of the definition: the value keeps coding as it was read.
        UaStructureDefinition changed(definition);
        // addField changes this copy alone; definition still has eight fields, as the decode of
        // the shorter input below shows.
        changed.addField(field("Extra", OpcUaType_Byte));
        EXPECT_EQ(hex, encodeHex(value));
        // Extra is the last field, so its one byte 07 simply follows the bytes of the old fields.
        EXPECT_EQ(hex + "07", encodeHex(decoded(hex + "07", changed)));
        EXPECT_EQ(hex, encodeHex(decoded(hex, definition)));
        points = value.getGenericValueArray(4);
        origin = value.getGenericValue(5);
        originHex = encodeHex(origin);
    }
    ASSERT_EQ(3u, points.length());
    EXPECT_EQ(UaVariant(UaString("corner")), points[1].getFieldValue(2));
    EXPECT_EQ(originHex, encodeHex(origin));
    // The first 8 hex digits are the mask of the optional fields. The next 32 are 16 bytes, X and
    // Y as little-endian doubles: 0.5 is 3FE0000000000000 and 0.25 is 3FD0000000000000, each
    // written with its lowest byte first.
    EXPECT_EQ("000000000000e03f000000000000d03f", originHex.substr(8, 32));
}

TEST(DecodedForm, MaskBitsBeyondTheOptionalFieldsAreDropped)
{
    // Both optional fields present, with every other bit of the mask set too.
    const std::string body = "000000000000f03f" "0000000000000040" "0100000061" "0005";
    // After the mask the body holds X = 1.0, Y = 2.0, a string of length 1 (61 is "a") and a
    // NodeId in its two-byte form with identifier 5.
    UaGenericStructureValue value = decoded("ffffffff" + body, point());
    // Two optional fields need bits 0 and 1, so the mask comes back as 3, not as the ffffffff that
    // was read.
    EXPECT_EQ("03000000" + body, encodeHex(value));
    EXPECT_EQ(UaVariant(UaString("a")), value.getFieldValue(2));
}

TEST(DecodedForm, FailedDecodeLeavesNothingBehind)
{
    const std::string hex = encodeHex(shapeValue());
    // Cut inside the point array, inside the nested Origin, and in the last field.
    for (size_t cut : {hex.size() / 2, hex.size() - 40, hex.size() - 2})
    {
        SCOPED_TRACE(cut);
        UaGenericStructureValue value;
        value.setDefinition(shape(), false);
        EXPECT_TRUE(OpcUa_IsBad(decodeHex(hex.substr(0, cut), value)));
        // Id stands at the very start and was complete in the input for each of the cuts. It must
        // still be missing: fields read before the failure are not kept.
        EXPECT_FALSE(value.hasFieldData(0));
    }
}

TEST(DecodedForm, SelfContainingDefinitionsStillCode)
{
    // Tree { N: Int32; Children: Tree[] }
    UaStructureDefinition tree = structure("Tree", 7107, {field("N", OpcUaType_Int32)});
    // The change has to be made in place. The field refers to the definition it is added to, and a
    // changed copy would leave Children pointing at a Tree without that field.
    tree.addFieldInPlace(structureField("Children", tree, true));
    // The root has N = 1 and two children. The first child is N = 2 with an array of length 0, the
    // second is N = 3 with length -1, a null array. The null array is written back as length 0
    // below.
    const std::string hex = "01000000" "02000000" "02000000" "00000000" "03000000" "FFFFFFFF";
    const UaGenericStructureValue value = decoded(hex, tree);
    EXPECT_EQ("01000000" "02000000" "02000000" "00000000" "03000000" "00000000", encodeHex(value));
    EXPECT_EQ(2u, value.getGenericValueArray(1).length());
}

TEST(DecodedForm, LayoutsAreRenewedOnlyWhenTheirDefinitionChanges)
{
    UaStructureDefinition definition = structure("Pair", 7109, {field("A", OpcUaType_Int32), field("B", OpcUaType_String)});
    // The private record is what layouts are looked up by. addFieldInPlace further down changes
    // this same record, so the reference can be used again after the change.
    const UaStructureDefinitionPrivate& record = *static_cast<const UaStructureDefinitionPrivate*>(definition.privateData());
    const UaPackedLayout* first = uaPackedLayout(record);
    ASSERT_NE(nullptr, first);
    // Other definitions change again and again: this one keeps its layout.
    for (int i = 0; i < 100; ++i)
    {
        UaStructureDefinition other = structure("Other", 7111, {field("A", OpcUaType_Int32)});
        other.addField(field("B", OpcUaType_Byte));
        EXPECT_EQ(first, uaPackedLayout(record));
    }
    // A change of its own gives a new layout; a value read with the old one still codes.
    const std::string hex = "07000000" "020000006869";
    const UaGenericStructureValue value = decoded(hex, definition);
    definition.addFieldInPlace(field("C", OpcUaType_Byte));
    const UaPackedLayout* second = uaPackedLayout(record);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(hex, encodeHex(value));
    EXPECT_EQ(hex + "05", encodeHex(decoded(hex + "05", definition)));
}

TEST(DecodedForm, DeepNestingStillCodes)
{
    // Level0 { N }, Level(i) { Inner: Level(i-1) }: deeper than records nest.
    std::vector<UaStructureDefinition> levels;
    levels.push_back(structure("Level", 7200, {field("N", OpcUaType_Int32)}));
    for (OpcUa_UInt32 i = 1; i < 60; ++i)
    {
        // Type ids go up by two because structure() gives the binary encoding the next number. A
        // level adds no bytes of its own: 60 levels around one Int32 still take four bytes.
        levels.push_back(structure("Level", 7200 + 2 * i, {structureField("Inner", levels.back())}));
    }
    UaGenericStructureValue value;
    value.setDefinition(levels.back(), false);
    UaByteString bytes = byteStringFromHex("2a000000");
    UaBinaryDecoder decoder;
    decoder.open(bytes);
    // The 60 levels need a higher limit than usual, which is why this test drives the decoder
    // itself instead of using decoded(). The limit is set after open() and before the decode
    // starts.
    decoder.messageContext().MaxRecursionDepth = 100;
    ASSERT_EQ(OpcUa_Good, value.decode(decoder));
    EXPECT_EQ("2a000000", encodeHex(value));
}
