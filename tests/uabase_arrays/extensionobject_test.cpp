// UaExtensionObjectValue: copies and hand-over, and the body between binary and decoded form.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <uabase/uaextensionobject.h>
#include "arrays_test_util.h"

namespace {

// Gives write access to the wrapper's own structure. Tests use it to build states the wrapper's
// methods would not produce; whoever writes through it must keep the encoding, the type id and the
// body consistent enough to be freed.
OpcUa_ExtensionObject& raw(UaExtensionObjectValue& v) { return *static_cast<OpcUa_ExtensionObject*>(v); }

// A decoded body of the type, filled from the seed.
UaExtensionObjectValue decoded(OpcUa_EncodeableType* type, uint32_t seed)
{
    UaExtensionObjectValue value;
    void* body = nullptr;
    // CreateExtension sets up the type id and the encoding in the wrapper's structure and returns
    // the new body, which the wrapper owns. EXPECT is used because ASSERT works only in functions
    // returning void.
    EXPECT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(type, &raw(value), &body));
    // The same seed gives the same content, so a failure can be repeated.
    typetest::Filler(seed).fillStructure(type, body);
    return value;
}

// A binary body with the given type id and bytes.
UaExtensionObjectValue binary(const OpcUa_NodeId& typeId, const std::string& bytes)
{
    UaExtensionObjectValue value;
    OpcUa_ExtensionObject& e = raw(value);
    // A deep copy: the caller may clear its own id afterwards, as the test with the string id
    // does.
    OpcUa_NodeId_CopyTo(&typeId, &e.TypeId.NodeId);
    e.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    e.Body.Binary.Length = static_cast<OpcUa_Int32>(bytes.size());
    // The bytes must come from the stack's allocator because the wrapper frees them as part of its
    // body.
    e.Body.Binary.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes.size())));
    std::memcpy(e.Body.Binary.Data, bytes.data(), bytes.size());
    return value;
}

// Initialising gives a null numeric id, so only the value and the namespace index remain to be
// set. The result holds no heap memory and needs no clearing.
OpcUa_NodeId numericId(OpcUa_UInt32 id, OpcUa_UInt16 ns)
{
    OpcUa_NodeId n;
    OpcUa_NodeId_Initialize(&n);
    n.Identifier.Numeric = id;
    n.NamespaceIndex = ns;
    return n;
}

// Copies the bytes so that they can be compared after the body has changed. A null pointer, a null
// byte string with length -1 and an empty one all give an empty string; the length test also keeps
// -1 from turning into a huge size_t.
std::string bytesOf(const OpcUa_ByteString* b)
{
    return b && b->Length > 0 ? std::string(reinterpret_cast<const char*>(b->Data), static_cast<size_t>(b->Length))
                              : std::string();
}

OpcUa_StatusCode code(const UaStatus& s) { return s.statusCode(); }

// ---------------------------------------------------------------------------------- round trips

TEST(UaExtensionObjectValue, EveryStandardStructureGoesDecodedBinaryDecodedUnchanged)
{
    for (OpcUa_EncodeableType* type : typetest::allTypes())
    {
        SCOPED_TRACE(type->TypeName);
        // Using the type id as the seed gives each structure its own but repeatable content.
        UaExtensionObjectValue value = decoded(type, type->TypeId);
        // A deep copy taken before the first conversion, because changeEncoding replaces the body
        // it would be compared with.
        const UaExtensionObjectValue original(value);
        EXPECT_EQ(UaNodeId(type->TypeId, 0), value.dataTypeId());

        // ASSERT rather than EXPECT: the lines below dereference the binary body, which is null if
        // the conversion failed.
        ASSERT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary)));
        EXPECT_EQ(OpcUa_ExtensionObjectEncoding_Binary, value.encoding());
        EXPECT_EQ(nullptr, value.decodedObject());
        ASSERT_NE(nullptr, value.binaryBody());
        // The type id field changes its meaning with the encoding: it names the binary encoding
        // now and the data type while decoded. That is why dataTypeId() gives the null id for a
        // binary body.
        EXPECT_EQ(UaNodeId(type->BinaryEncodingTypeId, 0), value.encodingTypeId());
        EXPECT_TRUE(value.dataTypeId().isNullId());

        // The same target again changes nothing.
        const OpcUa_Byte* bytes = value.binaryBody()->Data;
        EXPECT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary)));
        // The same address shows that the bytes were neither encoded again nor copied.
        EXPECT_EQ(bytes, value.binaryBody()->Data);

        ASSERT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_EncodeableObject)));
        ASSERT_NE(nullptr, value.decodedObject());
        EXPECT_EQ(nullptr, value.binaryBody());
        EXPECT_EQ(type, value.decodedType());
        // Decoding has built a new object, so it is compared by value, once through the type's own
        // function and once through the wrapper.
        EXPECT_EQ(0, type->Compare(original.decodedObject(), value.decodedObject()));
        EXPECT_TRUE(value == original);
        EXPECT_EQ(UaNodeId(type->TypeId, 0), value.dataTypeId());

        const void* object = value.decodedObject();
        EXPECT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_EncodeableObject)));
        // As with the binary form, the object must stay where it is, so pointers to it remain
        // valid.
        EXPECT_EQ(object, value.decodedObject());
    }
}

// ---------------------------------------------------------------------------------- refusals

TEST(UaExtensionObjectValue, UnknownTypeIdIsNotFoundAndTheBytesStay)
{
    const std::string bytes("\x01\x02\x03\x04", 4);
    // An id the type table does contain in namespace 0. With it, only the index 77 can be the
    // reason for the refusal below.
    const OpcUa_UInt32 known = OpcUa_ApplicationDescription_EncodeableType.BinaryEncodingTypeId;

    UaExtensionObjectValue unknown = binary(numericId(999999, 0), bytes);
    // A namespace index that no table knows never matches a namespace 0 type.
    UaExtensionObjectValue foreignIndex = binary(numericId(known, 77), bytes);
    OpcUa_NodeId stringId;
    OpcUa_NodeId_Initialize(&stringId);
    stringId.IdentifierType = OpcUa_IdentifierType_String;
    OpcUa_String_AttachCopy(&stringId.Identifier.String, "Pump");
    UaExtensionObjectValue notNumeric = binary(stringId, bytes);
    // binary() has made its own copy, so the local string is released here and the wrapper keeps a
    // valid id.
    OpcUa_NodeId_Clear(&stringId);

    // Pointers are listed because an initializer list of values would hold copies, and the checks
    // should run on the originals.
    for (UaExtensionObjectValue* value : {&unknown, &foreignIndex, &notNumeric})
    {
        const OpcUa_Byte* data = value->binaryBody()->Data;
        EXPECT_EQ(OpcUa_BadNotFound, code(value->changeEncoding(OpcUa_ExtensionObjectEncoding_EncodeableObject)));
        EXPECT_EQ(OpcUa_ExtensionObjectEncoding_Binary, value->encoding());
        ASSERT_NE(nullptr, value->binaryBody());
        // The address and the content are both checked: a refused decode must neither replace the
        // buffer nor write into it.
        EXPECT_EQ(data, value->binaryBody()->Data);
        EXPECT_EQ(bytes, bytesOf(value->binaryBody()));
    }
}

TEST(UaExtensionObjectValue, BodyThatDoesNotDecodeStaysBinary)
{
    UaExtensionObjectValue value = decoded(&OpcUa_EnumDefinition_EncodeableType, 4);
    ASSERT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary)));
    // Ensures that something is left after the cut: the shortest accepted body has 5 bytes and
    // keeps 2.
    ASSERT_GT(value.binaryBody()->Length, 4);
    // Only the length changes. The block keeps its address and can still be freed normally.
    value.binaryBody()->Length -= 3; // truncated
    const std::string before = bytesOf(value.binaryBody());
    // Which bad code the decoder reports is left open; what counts is that the failure leaves the
    // binary body in place.
    EXPECT_TRUE(value.changeEncoding(OpcUa_ExtensionObjectEncoding_EncodeableObject).isBad());
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_Binary, value.encoding());
    EXPECT_EQ(before, bytesOf(value.binaryBody()));
}

TEST(UaExtensionObjectValue, OnlyBinaryAndDecodedBodiesConvert)
{
    UaExtensionObjectValue none;
    EXPECT_EQ(OpcUa_BadNotSupported, code(none.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary)));
    EXPECT_EQ(OpcUa_BadNotSupported, code(none.changeEncoding(OpcUa_ExtensionObjectEncoding_EncodeableObject)));

    UaExtensionObjectValue xml = binary(numericId(OpcUa_EnumDefinition_EncodeableType.XmlEncodingTypeId, 0), "<a/>");
    // Only the label changes; the bytes stay where binary() put them. All accessors and
    // conversions must go by this field, so binaryBody() gives null below although there are
    // bytes.
    raw(xml).Encoding = OpcUa_ExtensionObjectEncoding_Xml;
    EXPECT_EQ(OpcUa_BadNotSupported, code(xml.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary)));
    EXPECT_EQ(OpcUa_BadNotSupported, code(xml.changeEncoding(OpcUa_ExtensionObjectEncoding_EncodeableObject)));
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_Xml, xml.encoding());
    EXPECT_EQ(nullptr, xml.binaryBody());

    UaExtensionObjectValue value = decoded(&OpcUa_EnumDefinition_EncodeableType, 5);
    // Targets other than 1 (binary) and 3 (decoded) are refused: 0 would drop the body, 2 is XML,
    // and 4 and -1 name no encoding.
    for (OpcUa_Int32 target : {0, 2, 4, -1})
    {
        EXPECT_EQ(OpcUa_BadNotSupported, code(value.changeEncoding(target))) << target;
    }
    // Checked after all four refusals, so none of them may have touched the body.
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_EncodeableObject, value.encoding());
}

// ---------------------------------------------------------------------------------- a type in its own namespace

const char* const kTestNamespace = "urn:kestrova:test:extensionobjects";

// Starts from the descriptor of an existing structure, so size, encode, decode and compare
// functions fit the body. Only the name, the three ids and the namespace URI are replaced, which
// makes it a separate type to the lookup.
OpcUa_EncodeableType makeTestType()
{
    OpcUa_EncodeableType type = OpcUa_EnumValueType_EncodeableType;
    type.TypeName = const_cast<OpcUa_StringA>("TestEnumValue");
    type.TypeId = 5001;
    type.BinaryEncodingTypeId = 5002;
    type.XmlEncodingTypeId = 5003;
    // The descriptor stores just the pointer, so the text has to live as long as the descriptor; a
    // string literal does.
    type.NamespaceUri = const_cast<OpcUa_StringA>(kTestNamespace);
    return type;
}
// Has static storage because the type table is given its address and decoded values point to it.
OpcUa_EncodeableType s_testType = makeTestType();

OpcUa_StatusCode failingEncode(OpcUa_Void*, struct _OpcUa_Encoder*) { return OpcUa_BadEncodingError; }
// The top two bits of a status code hold the severity, and 01 means uncertain: neither good nor
// bad. A check for bad codes alone would accept this result.
OpcUa_StatusCode uncertainEncode(OpcUa_Void*, struct _OpcUa_Encoder*) { return 0x40000000u; }

// Adds the test type once per process. Each test that needs the type calls this first, so the
// tests can run alone or in any order.
void registerTestType()
{
    static bool registered = false;
    if (!registered)
    {
        // The list ends with a null pointer, which is how AddTypes finds its end.
        OpcUa_EncodeableType* types[] = {&s_testType, nullptr};
        // On failure ASSERT leaves only this function, with the flag still false, so the next
        // caller tries again.
        ASSERT_EQ(OpcUa_Good, OpcUa_ProxyStub_AddTypes(types));
        registered = true;
    }
}

TEST(UaExtensionObjectValue, TypeWithANamespaceUriKeepsItInTheBinaryTypeId)
{
    registerTestType();
    UaExtensionObjectValue value = decoded(&s_testType, 8);
    const UaExtensionObjectValue original(value);

    ASSERT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary)));
    // A reference into the wrapper's structure, not a copy, so it must not be used to judge the
    // state before a later conversion.
    const OpcUa_ExpandedNodeId& typeId = raw(value).TypeId;
    EXPECT_EQ(OpcUa_IdentifierType_Numeric, typeId.NodeId.IdentifierType);
    EXPECT_EQ(5002u, typeId.NodeId.Identifier.Numeric);
    EXPECT_STREQ(kTestNamespace, OpcUa_String_GetRawString(&typeId.NamespaceUri));

    // Found again through the URI; the namespace index the value came with is kept.
    raw(value).TypeId.NodeId.NamespaceIndex = 3;
    ASSERT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_EncodeableObject)));
    EXPECT_EQ(&s_testType, value.decodedType());
    EXPECT_EQ(0, s_testType.Compare(original.decodedObject(), value.decodedObject()));
    // The two halves have different sources: 5001 is the data type id from the descriptor, 3 the
    // index set above.
    EXPECT_EQ(UaNodeId(5001, 3), value.dataTypeId());
}

TEST(UaExtensionObjectValue, EncodingBuildsAFreshTypeIdWhateverTheOldOne)
{
    registerTestType();
    UaExtensionObjectValue value = decoded(&s_testType, 9);
    // A string type id with a URI of its own: neither may survive into the binary type id.
    OpcUa_ExpandedNodeId& typeId = raw(value).TypeId;
    // Frees the old id and leaves a valid null one, so that the fields below are written onto a
    // clean state.
    OpcUa_ExpandedNodeId_Clear(&typeId);
    typeId.NodeId.IdentifierType = OpcUa_IdentifierType_String;
    // Both strings are allocated copies now owned by the type id, so the conversion has to free
    // them when it replaces the id.
    OpcUa_String_AttachCopy(&typeId.NodeId.Identifier.String, "SomeName");
    OpcUa_String_AttachCopy(&typeId.NamespaceUri, "urn:old");

    ASSERT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary)));
    EXPECT_EQ(OpcUa_IdentifierType_Numeric, raw(value).TypeId.NodeId.IdentifierType);
    EXPECT_EQ(5002u, raw(value).TypeId.NodeId.Identifier.Numeric);
    EXPECT_STREQ(kTestNamespace, OpcUa_String_GetRawString(&raw(value).TypeId.NamespaceUri));
}

TEST(UaExtensionObjectValue, FailedEncodingLeavesTheBodyDecoded)
{
    for (auto encode : {&failingEncode, &uncertainEncode})
    {
        // A private copy of the descriptor: replacing Encode in the shared one would break the
        // type for the other tests.
        OpcUa_EncodeableType broken = OpcUa_EnumValueType_EncodeableType;
        broken.Encode = encode;
        UaExtensionObjectValue value = decoded(&OpcUa_EnumValueType_EncodeableType, 10);
        // Swapped in only after the body was created, so the body itself is sound and just the
        // encoding step fails.
        raw(value).Body.EncodeableObject.Type = &broken;
        const void* object = value.decodedObject();
        // Tests for "not good" because the two encoders differ: one status is bad, the other
        // merely uncertain, and neither may replace the body.
        EXPECT_FALSE(value.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).isGood());
        EXPECT_EQ(OpcUa_ExtensionObjectEncoding_EncodeableObject, value.encoding());
        EXPECT_EQ(object, value.decodedObject());
        raw(value).Body.EncodeableObject.Type = &OpcUa_EnumValueType_EncodeableType;
    }
}

TEST(UaExtensionObjectValue, AllocationFailuresAtEveryStepLeaveTheObjectAsItWas)
{
    UaExtensionObjectValue source = decoded(&OpcUa_EnumDefinition_EncodeableType, 11);
    // Each round lets one more allocation succeed, so the failure moves through the conversion
    // step by step. If it needs n allocations, the rounds 0 to n-1 fail at different places and
    // round n succeeds and ends the loop.
    for (int successes = 0;; ++successes)
    {
        // Copied before the failure is switched on, since the deep copy needs memory itself.
        UaExtensionObjectValue value(source);
        const void* object = value.decodedObject();
        UaStatus status;
        {
            // Limited to the call under test: the block ends before the checks, so they run with
            // normal allocation. The status is declared outside for the same reason.
            at::AllocationFailure failure(successes);
            status = value.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary);
        }
        if (status.isGood())
        {
            break;
        }
        // The encoding, the address of the object and its content must all be as before: a
        // half-finished conversion may not show.
        ASSERT_EQ(OpcUa_ExtensionObjectEncoding_EncodeableObject, value.encoding()) << successes;
        ASSERT_EQ(object, value.decodedObject());
        ASSERT_TRUE(value == source);
        // Keeps the loop finite if the conversion fails for a reason other than memory.
        ASSERT_LT(successes, 1000);
    }

    // The second half runs the other direction. It encodes once with normal allocation and copies
    // that result for each round.
    UaExtensionObjectValue encoded(source);
    ASSERT_EQ(OpcUa_Good, code(encoded.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary)));
    for (int successes = 0;; ++successes)
    {
        UaExtensionObjectValue value(encoded);
        const OpcUa_Byte* data = value.binaryBody()->Data;
        UaStatus status;
        {
            at::AllocationFailure failure(successes);
            status = value.changeEncoding(OpcUa_ExtensionObjectEncoding_EncodeableObject);
        }
        if (status.isGood())
        {
            // Once enough allocations succeed, the decoded value must equal the one encoded at the
            // start, so the failed rounds have not harmed their common source.
            EXPECT_TRUE(value == source);
            break;
        }
        ASSERT_EQ(OpcUa_ExtensionObjectEncoding_Binary, value.encoding()) << successes;
        ASSERT_EQ(data, value.binaryBody()->Data);
        ASSERT_TRUE(value == encoded);
        ASSERT_LT(successes, 1000);
    }
}

// ---------------------------------------------------------------------------------- copies and hand-over

TEST(UaExtensionObjectValue, CopiesAreDeep)
{
    UaExtensionObjectValue value = decoded(&OpcUa_EnumDefinition_EncodeableType, 12);
    UaExtensionObjectValue copy(value);
    EXPECT_TRUE(copy == value);
    // Equal content at different addresses: each wrapper frees its own body.
    EXPECT_NE(copy.decodedObject(), value.decodedObject());

    UaExtensionObjectValue assigned;
    assigned = value;
    EXPECT_TRUE(assigned == value);
    UaExtensionObjectValue& alias = assigned;
    assigned = alias;
    EXPECT_TRUE(assigned == value);
    // The source is the structure inside the target itself, reached through the raw type. A check
    // that compares only wrapper addresses would miss it, and clearing first would destroy the
    // source.
    assigned = raw(assigned); // its own structure
    EXPECT_TRUE(assigned == value);

    UaExtensionObjectValue fromRaw(raw(value));
    EXPECT_TRUE(fromRaw == value);

    // Not initialised, so copyOut must fill it without clearing what happens to be there.
    OpcUa_ExtensionObject out;
    ASSERT_EQ(OpcUa_Good, value.copyOut(out));
    EXPECT_EQ(0, OpcUa_ExtensionObject_Compare(&out, &raw(value)));
    // Frees only the contents, because the structure itself lives on the stack.
    OpcUa_ExtensionObject_Clear(&out);
    EXPECT_EQ(OpcUa_BadInvalidArgument, value.copyOut(nullptr));

    OpcUa_ExtensionObject* cloned = value.clone();
    ASSERT_NE(nullptr, cloned);
    EXPECT_EQ(0, OpcUa_ExtensionObject_Compare(cloned, &raw(value)));
    // A clone is a separate heap block, so Delete is needed to free the block along with its
    // contents.
    OpcUa_ExtensionObject_Delete(&cloned);
    {
        at::AllocationFailure failure(1); // the block, not the body
        // The clone is all or nothing: when the body cannot be copied, the caller gets null and no
        // half-filled structure.
        EXPECT_EQ(nullptr, value.clone());
    }

    const void* object = value.decodedObject();
    UaExtensionObjectValue moved(std::move(value));
    // The same address shows that moving transfers the body instead of copying it.
    EXPECT_EQ(object, moved.decodedObject());
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, value.encoding());
    // copy still owns a body of its own here, which the move assignment has to free before taking
    // the other one.
    copy = std::move(moved);
    EXPECT_EQ(object, copy.decodedObject());

    copy.clear();
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, copy.encoding());
    EXPECT_EQ(nullptr, copy.decodedObject());
}

TEST(UaExtensionObjectValue, AdoptRawAndForgetContent)
{
    UaExtensionObjectValue source = decoded(&OpcUa_EnumDefinition_EncodeableType, 13);
    const void* object = source.decodedObject();

    UaExtensionObjectValue target = decoded(&OpcUa_EnumValueType_EncodeableType, 14); // freed on adopt
    // Takes over the content but leaves the source structure as it is, so both wrappers point to
    // one body for a moment.
    target.adoptRaw(&raw(source));
    // Must follow adoptRaw: it empties the source without freeing, otherwise both destructors
    // would free the same body.
    source.forgetContent(); // the content went to `target`
    EXPECT_EQ(object, target.decodedObject());
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, source.encoding());

    // Freeing the old content first would lose the very body that is being adopted.
    target.adoptRaw(&raw(target)); // its own structure: nothing happens
    EXPECT_EQ(object, target.decodedObject());

    // Null still frees the current body and leaves the wrapper empty.
    target.adoptRaw(nullptr);
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, target.encoding());
}

// The edge cases of the extension object wrapper in one table.
TEST(UaExtensionObjectValueEdges, Rows)
{
    // A named check. Each run builds its own value, so rows can be added or removed without
    // affecting the others.
    struct Row
    {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Row> rows = {
        {"changeEncoding(1) without a body: BadNotSupported",
         [] {
             UaExtensionObjectValue none;
             EXPECT_EQ(OpcUa_BadNotSupported, code(none.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary)));
             EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, none.encoding());
         }},
        {"changeEncoding(3) of a type id the table lacks: BadNotFound, the bytes stay",
         [] {
             const std::string bytes("\x05\x06", 2);
             UaExtensionObjectValue value = binary(numericId(987654, 0), bytes);
             // The bytes are no valid body of a known type, but the lookup fails before they would
             // matter, hence BadNotFound and not a decoding error.
             EXPECT_EQ(OpcUa_BadNotFound, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_EncodeableObject)));
             ASSERT_NE(nullptr, value.binaryBody());
             EXPECT_EQ(bytes, bytesOf(value.binaryBody()));
         }},
        {"a decoded object encoded: the binary encoding id, in the type's namespace URI",
         [] {
             // Called here too, so the row does not rely on an earlier test having registered the
             // type.
             registerTestType();
             UaExtensionObjectValue value = decoded(&s_testType, 3);
             ASSERT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary)));
             // 5002, the binary encoding id, and not the data type id 5001 that the decoded value
             // carried.
             EXPECT_EQ(s_testType.BinaryEncodingTypeId, raw(value).TypeId.NodeId.Identifier.Numeric);
             EXPECT_STREQ(kTestNamespace, OpcUa_String_GetRawString(&raw(value).TypeId.NamespaceUri));
             EXPECT_EQ(nullptr, value.decodedObject());
             ASSERT_NE(nullptr, value.binaryBody());
             EXPECT_GT(value.binaryBody()->Length, 0);
         }},
        {"the same target twice: the second call changes nothing",
         [] {
             UaExtensionObjectValue value = decoded(&OpcUa_ApplicationDescription_EncodeableType, 5);
             ASSERT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary)));
             // Taken after the first conversion, so the comparison covers only the repeated call.
             const OpcUa_Byte* data = value.binaryBody()->Data;
             EXPECT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary)));
             EXPECT_EQ(data, value.binaryBody()->Data);
             ASSERT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_EncodeableObject)));
             const void* object = value.decodedObject();
             EXPECT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_EncodeableObject)));
             EXPECT_EQ(object, value.decodedObject());
         }},
        {"dataTypeId of a binary body: the null node id",
         [] {
             UaExtensionObjectValue value = decoded(&OpcUa_ApplicationDescription_EncodeableType, 6);
             ASSERT_EQ(OpcUa_Good, code(value.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary)));
             EXPECT_TRUE(value.dataTypeId().isNullId());
         }},
    };
    for (const Row& row : rows)
    {
        // Names the row in any failure reported while run() is active; an ASSERT in it ends that
        // row only.
        SCOPED_TRACE(row.name);
        row.run();
    }
}

} // namespace
