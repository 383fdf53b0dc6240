// The GDS application record: its stack functions, the registration with the stack, the value
// class and the array class.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <uabase/uaarraytemplates.h>
#include <uabase/uagdsrecord.h>
#include <uabase/uastacksetup.h>
#include <uabase/uavariant.h>
#include "codec_util.h"
#include "structures_test_util.h"

using Record = OpcUaGds_ApplicationRecordDataType;
using st::setText;
using st::text;

namespace {

// Handed out as a reference so that tests can compare its address: a lookup passes only when it
// returns this very type object, not one with equal contents.
OpcUa_EncodeableType& gdsType() { return OpcUaGds_ApplicationRecordDataType_EncodeableType; }

// Plain input for one record. The pointers are borrowed string literals and each names entry is a
// locale and text pair. An empty vector stands for an absent array, which build leaves as count 0
// and a null pointer.
struct Spec
{
    OpcUa_UInt32 id;
    const char* uri;
    OpcUa_ApplicationType type;
    std::vector<std::pair<const char*, const char*>> names;
    const char* product;
    std::vector<const char*> urls;
    std::vector<const char*> capabilities;
};

// Returned by value, so a test can alter its own copy without touching another test's input.
// Several tests depend on its shape: swapping URLs 0 and 1 needs two URLs, changing names[1] needs
// two names, and the type must be Server for the type differences in CompareRows to work out.
Spec fullSpec()
{
    return Spec{42,
                "urn:host:pump",
                OpcUa_ApplicationType_Server,
                {{"en", "Pump"}, {"de", "Pumpe"}},
                "urn:maker:pump",
                {"opc.tcp://host:4840", "opc.tcp://host:4841"},
                {"DA", "HD", "AC"}};
}

// Allocates with the stack's allocator because these arrays become part of stack structures, whose
// Clear functions give the memory back to that same allocator. Memory from new[] would not match.
// Each element is initialised here, before a caller writes to it, since the raw memory holds
// indeterminate pointers.
template <typename T>
T* newArray(size_t count, void (*init)(T*))
{
    T* data = static_cast<T*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * sizeof(T))));
    for (size_t i = 0; i < count; ++i)
    {
        init(&data[i]);
    }
    return data;
}

void setStrings(const std::vector<const char*>& values, OpcUa_Int32& count, OpcUa_String*& data)
{
    // Count and pointer are left alone for an empty list, so they keep the 0 and null set by the
    // record's Initialize.
    if (values.empty())
    {
        return;
    }
    data = newArray<OpcUa_String>(values.size(), OpcUa_String_Initialize);
    count = static_cast<OpcUa_Int32>(values.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        setText(data[i], values[i]);
    }
}

// Fills an initialised record.
void build(const Spec& spec, Record& r)
{
    // Only the number is written. The identifier type stays as Initialize set it, which is
    // numeric.
    r.ApplicationId.Identifier.Numeric = spec.id;
    r.ApplicationId.NamespaceIndex = 2;
    setText(r.ApplicationUri, spec.uri);
    r.ApplicationType = spec.type;
    // Same rule as in setStrings: without names the record keeps count 0 and a null array instead
    // of an allocation of zero bytes.
    if (!spec.names.empty())
    {
        r.ApplicationNames = newArray<OpcUa_LocalizedText>(spec.names.size(), OpcUa_LocalizedText_Initialize);
        r.NoOfApplicationNames = static_cast<OpcUa_Int32>(spec.names.size());
        for (size_t i = 0; i < spec.names.size(); ++i)
        {
            setText(r.ApplicationNames[i].Locale, spec.names[i].first);
            setText(r.ApplicationNames[i].Text, spec.names[i].second);
        }
    }
    setText(r.ProductUri, spec.product);
    setStrings(spec.urls, r.NoOfDiscoveryUrls, r.DiscoveryUrls);
    setStrings(spec.capabilities, r.NoOfServerCapabilities, r.ServerCapabilities);
}

// A record on the stack of the test, cleared at its end.
struct RawRecord
{
    Record r;
    RawRecord() { OpcUaGds_ApplicationRecordDataType_Initialize(&r); }
    // Delegating to the default constructor initialises the record before build writes into it.
    // The object counts as constructed from then on, so the destructor clears the record even if
    // build throws.
    explicit RawRecord(const Spec& spec) : RawRecord() { build(spec, r); }
    ~RawRecord() { OpcUaGds_ApplicationRecordDataType_Clear(&r); }
    // A memberwise copy would leave two records pointing to the same strings and arrays, and both
    // destructors would free them.
    RawRecord(const RawRecord&) = delete;
    RawRecord& operator=(const RawRecord&) = delete;
};

// Stricter than the Compare function: the record has to match a freshly initialised one byte for
// byte, padding included. A stale count or a pointer left behind after a failed decode or copy
// therefore shows up here.
bool isEmptyRecord(const Record& r)
{
    RawRecord empty;
    return std::memcmp(&r, &empty.r, sizeof(Record)) == 0;
}

// Counts over the whole program run and is not reset, so tests take its value first and check the
// difference.
int g_addTypesCalls = 0;
// Forwards to the real stack function after counting, so a registration made through it takes
// effect and can be looked up afterwards.
OpcUa_StatusCode countingAddTypes(OpcUa_EncodeableType** types)
{
    ++g_addTypesCalls;
    return OpcUa_ProxyStub_AddTypes(types);
}

// The status of the lookup is dropped on purpose: found starts as null, and null is what callers
// read as "not registered".
OpcUa_EncodeableType* findInStackTable(OpcUa_UInt32 id)
{
    OpcUa_EncodeableType* found = nullptr;
    OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, id, OpcUaGds_NamespaceUri, &found);
    return found;
}

} // namespace

// ---------------------------------------------------------------------------------- registration

TEST(GdsRegistration, KnownToTheStackAndNotAddedTwice)
{
    ASSERT_EQ(OpcUa_Good, OpcUaGds::registerTypes(countingAddTypes));
    // Taken after the first registration, so that the check at the end covers the two later ones
    // only.
    const int calls = g_addTypesCalls;
    EXPECT_LE(calls, 1); // the stack set-up may have registered already
    // The data type id and the id of its binary encoding must both lead to the same type object.
    EXPECT_EQ(&gdsType(), findInStackTable(OpcUaGdsId_ApplicationRecordDataType));
    EXPECT_EQ(&gdsType(), findInStackTable(OpcUaGdsId_ApplicationRecordDataType_Encoding_DefaultBinary));

    EXPECT_EQ(OpcUa_Good, OpcUaGds::registerTypes(countingAddTypes));
    // This form is not given the counting function, so the counter says nothing about it. Its
    // status is what is checked.
    EXPECT_EQ(OpcUa_Good, OpcUaGds::registerTypes());
    EXPECT_EQ(calls, g_addTypesCalls);
}

TEST(GdsRegistration, StackSetUpRegistersAgainAfterARestart)
{
    UaStackSetup::cleanup();
    EXPECT_EQ(nullptr, findInStackTable(OpcUaGdsId_ApplicationRecordDataType_Encoding_DefaultBinary));
    // No registerTypes call stands between this and the next lookup, so finding the type proves
    // that the stack set-up registers it by itself.
    ASSERT_EQ(0, UaStackSetup::initialize());
    EXPECT_EQ(&gdsType(), findInStackTable(OpcUaGdsId_ApplicationRecordDataType_Encoding_DefaultBinary));

    const int calls = g_addTypesCalls;
    // The type is already back in the table at this point, so the request has to succeed without
    // reaching the stack.
    EXPECT_EQ(OpcUa_Good, OpcUaGds::registerTypes(countingAddTypes));
    EXPECT_EQ(calls, g_addTypesCalls);
}

TEST(GdsRegistration, AnEmptiedTableIsFilledAgain)
{
    // The stack's table loses the type when the stack is released; the next registration must
    // reach the stack although the type was registered before.
    ASSERT_EQ(OpcUa_Good, OpcUaGds::registerTypes());
    // The table is emptied without a new set-up, which leaves it to the next registerTypes call to
    // notice the loss. A mere "already registered" flag would skip the stack and fail the two
    // checks on the counter and the lookup.
    UaStackSetup::cleanup();
    const int calls = g_addTypesCalls;
    EXPECT_EQ(OpcUa_Good, OpcUaGds::registerTypes(countingAddTypes));
    EXPECT_EQ(calls + 1, g_addTypesCalls);
    EXPECT_EQ(&gdsType(), findInStackTable(OpcUaGdsId_ApplicationRecordDataType_Encoding_DefaultBinary));
    // Setting up the stack after the type was registered must leave it findable, and it also
    // restores the running stack that the following tests work with.
    ASSERT_EQ(0, UaStackSetup::initialize());
    EXPECT_EQ(&gdsType(), findInStackTable(OpcUaGdsId_ApplicationRecordDataType_Encoding_DefaultBinary));
}

// ---------------------------------------------------------------------------------- structure functions

TEST(GdsRecordStructure, RoundTripInsideAnExtensionObject)
{
    // Registered first so that the step back from binary can find the type by the id stored in the
    // extension object.
    ASSERT_EQ(OpcUa_Good, OpcUaGds::registerTypes());
    RawRecord original(fullSpec());
    OpcUaGds::ApplicationRecordDataType value(original.r);
    UaExtensionObjectValue eo;
    ASSERT_EQ(OpcUa_Good, value.toExtensionObject(eo));

    ASSERT_EQ(OpcUa_Good, eo.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).statusCode());
    const OpcUa_ExtensionObject* raw = eo;
    // In binary form the extension object names the encoding, not the data type, and carries the
    // namespace as a URI.
    EXPECT_EQ(OpcUaGdsId_ApplicationRecordDataType_Encoding_DefaultBinary, raw->TypeId.NodeId.Identifier.Numeric);
    EXPECT_EQ(OpcUaGds_NamespaceUri, text(raw->TypeId.NamespaceUri));

    ASSERT_EQ(OpcUa_Good, eo.changeEncoding(OpcUa_ExtensionObjectEncoding_EncodeableObject).statusCode());
    ASSERT_EQ(&gdsType(), eo.decodedType());
    // Compared with the raw source record, not with the value object, so that a loss in any of the
    // steps, including the construction of the value, is seen.
    EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(static_cast<const Record*>(eo.decodedObject()), &original.r));
}

TEST(GdsRecordStructure, EmptyArraysDecodeToCountZeroAndNull)
{
    ASSERT_EQ(OpcUa_Good, OpcUaGds::registerTypes());
    // Names, URLs and capabilities are all empty and the product URI is a null pointer, so only
    // the id, the URI and the type carry content.
    Spec spec{7, "urn:x", OpcUa_ApplicationType_Client, {}, nullptr, {}, {}};
    RawRecord original(spec);
    UaExtensionObjectValue eo;
    ASSERT_EQ(OpcUa_Good, OpcUaGds::ApplicationRecordDataType(original.r).toExtensionObject(eo));
    const Record* decoded = static_cast<const Record*>(st::binaryRoundTrip(eo, gdsType()));
    ASSERT_NE(nullptr, decoded);
    // Count and pointer are checked as a pair for each array: a missing array must not come back
    // as -1, nor as an allocated block of no elements.
    EXPECT_EQ(0, decoded->NoOfApplicationNames);
    EXPECT_EQ(nullptr, decoded->ApplicationNames);
    EXPECT_EQ(0, decoded->NoOfDiscoveryUrls);
    EXPECT_EQ(nullptr, decoded->DiscoveryUrls);
    EXPECT_EQ(0, decoded->NoOfServerCapabilities);
    EXPECT_EQ(nullptr, decoded->ServerCapabilities);
    EXPECT_EQ("urn:x", text(decoded->ApplicationUri));
    EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(decoded, &original.r));
}

TEST(GdsRecordStructure, VariantArrayMessageDecodesIntoRecords)
{
    // As a FindApplications result: an ExtensionObject array in a message, the type named by
    // its namespace index.
    codectest::Coder coder({"http://opcfoundation.org/UA/", "urn:other", OpcUaGds_NamespaceUri});
    // The list ends with a null pointer because AddTypes reads up to it. The type goes into the
    // coder's own table, and the GDS namespace is the third URI given to the coder, so its index
    // is 2.
    OpcUa_EncodeableType* types[] = {&gdsType(), nullptr};
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_AddTypes(coder.types(), types));

    RawRecord first(fullSpec());
    Spec secondSpec = fullSpec();
    secondSpec.uri = "urn:host:valve";
    // The second record has no URLs, so a record with a null array follows one with every array
    // filled. A decoder that carried state over from the first element would fail the comparison
    // at the end.
    secondSpec.urls = {};
    RawRecord second(secondSpec);

    OpcUa_Variant variant;
    OpcUa_Variant_Initialize(&variant);
    variant.Datatype = OpcUaType_ExtensionObject;
    variant.ArrayType = OpcUa_VariantArrayType_Array;
    variant.Value.Array.Length = 2;
    variant.Value.Array.Value.ExtensionObjectArray =
        newArray<OpcUa_ExtensionObject>(2, OpcUa_ExtensionObject_Initialize);
    // The conversion writes straight into the array slot, so the raw variant owns the body from
    // here on and one Clear of the variant releases both elements.
    ASSERT_EQ(OpcUa_Good, OpcUaGds::ApplicationRecordDataType(first.r).toExtensionObject(
                              variant.Value.Array.Value.ExtensionObjectArray[0]));
    ASSERT_EQ(OpcUa_Good, OpcUaGds::ApplicationRecordDataType(second.r).toExtensionObject(
                              variant.Value.Array.Value.ExtensionObjectArray[1]));

    codectest::Bytes bytes;
    ASSERT_EQ(OpcUa_Good, coder.encode(bytes, [&](OpcUa_Encoder* e) { return e->WriteVariant(e, "Value", &variant, nullptr); }));
    // Released before decoding starts, so the records compared below can only come from the
    // encoded bytes.
    OpcUa_Variant_Clear(&variant);

    UaVariant decoded;
    OpcUa_Variant raw;
    OpcUa_Variant_Initialize(&raw);
    ASSERT_EQ(OpcUa_Good, coder.decode(bytes, [&](OpcUa_Decoder* d) { return d->ReadVariant(d, "Value", &raw); }));
    // The content of raw is handed over, not copied. That is why no Clear of raw follows: it would
    // free what decoded now holds.
    decoded.adoptRaw(raw);

    OpcUaGds::ApplicationRecordDataTypes records;
    ASSERT_EQ(OpcUa_Good, records.copyFromVariant(decoded, OpcUa_True));
    ASSERT_EQ(2u, records.length());
    EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(&records[0], &first.r));
    EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(&records[1], &second.r));
}

// Each row changes one or both of two equal records and states the result of Compare. A difference
// inside an array gives 1 whichever side was changed, as the mirrored rows for URLs and names
// show. That result means "different" and gives no order, so it cannot serve for sorting. The URI
// rows do give an order, -1 or 1.
TEST(GdsRecordStructure, CompareRows)
{
    struct Row
    {
        const char* name;
        std::function<void(Spec&)> changeA;
        std::function<void(Spec&)> changeB;
        int expected;
        // Set where only the direction of the result is promised, not its size.
        bool signOnly;
    };
    auto none = [](Spec&) {};
    // The type rows expect the plain difference of the enum values. Client is 1 and Server 0, so
    // client against server gives 1. DiscoveryServer is 3, so server against it gives 0 - 3 = -3.
    const Row rows[] = {
        {"identical", none, none, 0, false},
        {"discovery URLs swapped", none, [](Spec& s) { std::swap(s.urls[0], s.urls[1]); }, 1, false},
        {"discovery URLs swapped, other side", [](Spec& s) { std::swap(s.urls[0], s.urls[1]); }, none, 1, false},
        {"application URI before", [](Spec& s) { s.uri = "urn:a"; }, [](Spec& s) { s.uri = "urn:b"; }, -1, false},
        {"application URI after", [](Spec& s) { s.uri = "urn:b"; }, [](Spec& s) { s.uri = "urn:a"; }, 1, false},
        {"application type: client minus server", [](Spec& s) { s.type = OpcUa_ApplicationType_Client; }, none, 1, false},
        {"application type: server minus discovery server", none,
         [](Spec& s) { s.type = OpcUa_ApplicationType_DiscoveryServer; }, -3, false},
        {"one name less", none, [](Spec& s) { s.names.pop_back(); }, 1, false},
        {"one name less, other side", [](Spec& s) { s.names.pop_back(); }, none, 1, false},
        {"name text", none, [](Spec& s) { s.names[1].second = "Pompe"; }, 1, false},
        {"product URI before", [](Spec& s) { s.product = "urn:a"; }, none, -1, false},
        {"one capability less", [](Spec& s) { s.capabilities.pop_back(); }, none, 1, false},
        {"capability text", none, [](Spec& s) { s.capabilities[0] = "LDS"; }, 1, false},
        {"application id", none, [](Spec& s) { s.id = 43; }, -1, true},
        {"URI decides before the URLs", [](Spec& s) { s.uri = "urn:a"; },
         [](Spec& s) {
             // Both fields differ here. The swapped URLs alone would give 1, so the expected -1
             // shows that the URI is compared first and settles the result.
             s.uri = "urn:b";
             std::swap(s.urls[0], s.urls[1]);
         },
         -1, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Spec a = fullSpec();
        Spec b = fullSpec();
        row.changeA(a);
        row.changeB(b);
        RawRecord ra(a);
        RawRecord rb(b);
        const int result = OpcUaGds_ApplicationRecordDataType_Compare(&ra.r, &rb.r);
        if (row.signOnly)
        {
            // Reduces the result to its sign: -5 gives 0 - 1 = -1, 7 gives 1 - 0 = 1, and 0 stays
            // 0.
            EXPECT_EQ(row.expected, (result > 0) - (result < 0));
        }
        else
        {
            EXPECT_EQ(row.expected, result);
        }
    }
    RawRecord r(fullSpec());
    EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(&r.r, &r.r));
    // A null record sorts before a real one, from either side.
    EXPECT_EQ(-1, OpcUaGds_ApplicationRecordDataType_Compare(nullptr, &r.r));
    EXPECT_EQ(1, OpcUaGds_ApplicationRecordDataType_Compare(&r.r, nullptr));
}

TEST(GdsRecordStructure, NullArgumentsAreRefused)
{
    RawRecord r(fullSpec());
    // Only its being non-null matters, so that the reset can be seen. The pointer is compared
    // later but not followed.
    Record* copy = reinterpret_cast<Record*>(&r); // must be reset to null
    // Starts at a value other than -1, so that the -1 expected after the refused GetSize must have
    // been written by it.
    OpcUa_Int32 size = 5;
    codectest::Coder coder;
    codectest::Bytes bytes;
    // Used only to get hold of a live encoder. The lambda writes nothing and returns Good, so the
    // status of encode is of no interest.
    coder.encode(bytes, [&](OpcUa_Encoder* e) {
        EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUaGds_ApplicationRecordDataType_Encode(nullptr, e));
        EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUaGds_ApplicationRecordDataType_GetSize(nullptr, e, &size));
        EXPECT_EQ(-1, size);
        EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUaGds_ApplicationRecordDataType_GetSize(&r.r, e, nullptr));
        return OpcUa_Good;
    });
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUaGds_ApplicationRecordDataType_Encode(&r.r, nullptr));
    // This call and the CopyTo with a null source have the filled record as their target. They
    // must refuse before clearing it, which the check of the URI at the end confirms.
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUaGds_ApplicationRecordDataType_Decode(&r.r, nullptr));
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUaGds_ApplicationRecordDataType_CopyTo(nullptr, &r.r));
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUaGds_ApplicationRecordDataType_CopyTo(&r.r, nullptr));
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUaGds_ApplicationRecordDataType_Copy(nullptr, &copy));
    EXPECT_EQ(nullptr, copy);
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUaGds_ApplicationRecordDataType_Copy(&r.r, nullptr));
    // Initialize and Clear are called without a status to check. Returning from the call with null
    // is the whole test.
    OpcUaGds_ApplicationRecordDataType_Initialize(nullptr);
    OpcUaGds_ApplicationRecordDataType_Clear(nullptr);
    EXPECT_EQ("urn:host:pump", text(r.r.ApplicationUri)); // untouched by all of it
}

TEST(GdsRecordStructure, SizeMatchesTheEncodingAndTruncatedInputFails)
{
    codectest::Coder coder;
    RawRecord r(fullSpec());
    codectest::Bytes bytes;
    OpcUa_Int32 size = -5;
    ASSERT_EQ(OpcUa_Good, coder.encode(bytes, [&](OpcUa_Encoder* e) {
        // The size is asked of the same encoder that then writes the record, because it depends on
        // that encoder's rules. If it fails, its status is passed on and nothing is encoded.
        OpcUa_StatusCode status = OpcUaGds_ApplicationRecordDataType_GetSize(&r.r, e, &size);
        return OpcUa_IsGood(status) ? OpcUaGds_ApplicationRecordDataType_Encode(&r.r, e) : status;
    }));
    EXPECT_EQ(static_cast<OpcUa_Int32>(bytes.size()), size);

    RawRecord decoded;
    OpcUa_UInt32 consumed = 0;
    ASSERT_EQ(OpcUa_Good, coder.decode(bytes, [&](OpcUa_Decoder* d) { return OpcUaGds_ApplicationRecordDataType_Decode(&decoded.r, d); },
                                       &consumed));
    // The decoder must stop exactly at the end of the record. Equal content alone would not show a
    // read that was too long or too short.
    EXPECT_EQ(bytes.size(), consumed);
    EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(&decoded.r, &r.r));

    // Every cut of the body fails and leaves the target cleared (no leaks, no reads past the end).
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        // The shortened input is a buffer of its own that ends at the cut, so the missing bytes
        // are not there to be read. The longest cut lacks only the last byte of the record.
        codectest::Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        RawRecord target; // decoding starts by initialising it
        const OpcUa_StatusCode status = coder.decode(part, [&](OpcUa_Decoder* d) {
            return OpcUaGds_ApplicationRecordDataType_Decode(&target.r, d);
        });
        if (cut == 0)
        {
            EXPECT_TRUE(OpcUa_IsBad(status));
            continue; // an empty stream may be refused before the record is touched
        }
        EXPECT_TRUE(OpcUa_IsBad(status));
        // Strings and arrays decoded before the cut must have been freed and reset. Comparing
        // bytes catches a single pointer that was left over.
        EXPECT_TRUE(isEmptyRecord(target.r));
    }
}

TEST(GdsRecordStructure, CopiesWithoutMemoryFailCleanly)
{
    RawRecord source(fullSpec());
    bool copied = false;
    // Each pass allows one more allocation than the pass before, so every allocation in the copy
    // gets its turn to fail. The loop ends when CopyTo succeeds, and the limit of 100 keeps it
    // from running on if that does not happen.
    for (int successes = 0; successes < 100 && !copied; ++successes)
    {
        SCOPED_TRACE(successes);
        // The target is filled beforehand. A failed CopyTo must drop this old content as well and
        // leave the record empty, neither old nor half copied.
        RawRecord target(fullSpec());
        Record* copy = nullptr;
        OpcUa_StatusCode copyToStatus;
        OpcUa_StatusCode copyStatus;
        {
            st::AllocationFailure failure(successes);
            copyToStatus = OpcUaGds_ApplicationRecordDataType_CopyTo(&source.r, &target.r);
        }
        {
            // A new limit for the second call, so that the allocations made by CopyTo do not count
            // against Copy. The inner scopes end the shortage before the checks run, as these may
            // need memory themselves.
            st::AllocationFailure failure(successes);
            copyStatus = OpcUaGds_ApplicationRecordDataType_Copy(&source.r, &copy);
        }
        if (OpcUa_IsGood(copyToStatus))
        {
            EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(&target.r, &source.r));
            copied = true;
        }
        else
        {
            EXPECT_EQ(OpcUa_BadOutOfMemory, copyToStatus);
            EXPECT_TRUE(isEmptyRecord(target.r));
        }
        // Judged apart from CopyTo because Copy also has to allocate the record itself and can
        // therefore still fail in the pass where CopyTo succeeds.
        if (OpcUa_IsGood(copyStatus))
        {
            ASSERT_NE(nullptr, copy);
            EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(copy, &source.r));
            // Clear frees what the record points to and Free the record itself. In the opposite
            // order, Clear would work on freed memory.
            OpcUaGds_ApplicationRecordDataType_Clear(copy);
            OpcUa_Memory_Free(copy);
        }
        else
        {
            EXPECT_EQ(OpcUa_BadOutOfMemory, copyStatus);
            EXPECT_EQ(nullptr, copy);
        }
    }
    // Without this check the test would pass even if the limit of passes was reached before any
    // copy had succeeded.
    EXPECT_TRUE(copied);
}

// ---------------------------------------------------------------------------------- value class

namespace {
// Builds both the input of the setters and the expected result of the getters. The size is
// allocated once, then the elements are filled by position.
UaStringArray strings(std::initializer_list<const char*> values)
{
    UaStringArray out;
    out.allocate(static_cast<OpcUa_UInt32>(values.size()));
    OpcUa_UInt32 i = 0;
    for (const char* v : values)
    {
        setText(out[i++], v);
    }
    return out;
}
} // namespace

TEST(GdsRecordValue, DefaultValuesShareTheEmptyRecordUntilChanged)
{
    OpcUaGds::ApplicationRecordDataType a;
    OpcUaGds::ApplicationRecordDataType b;
    EXPECT_TRUE(a.sharesWith(b));
    EXPECT_EQ(OpcUa_Good, a.assignApplicationUri("urn:a"));
    EXPECT_FALSE(a.sharesWith(b));
    EXPECT_EQ(UaString("urn:a"), a.applicationUri());
    EXPECT_TRUE(b.applicationUri().isNull());
    // A new default value must still be empty. If the setter had written into the record shared by
    // the default values, "urn:a" would appear here and in b.
    EXPECT_TRUE(OpcUaGds::ApplicationRecordDataType().applicationUri().isNull());

    OpcUaGds::ApplicationRecordDataType c(a);
    EXPECT_TRUE(c.sharesWith(a));
    EXPECT_EQ(OpcUa_Good, c.assignProductUri("urn:p"));
    EXPECT_EQ(OpcUa_Good, c.assignApplicationType(OpcUa_ApplicationType_ClientAndServer));
    EXPECT_TRUE(a.productUri().isNull());
    // The type of a was not set. Server is the enum value 0, so it is what an initialised record
    // reports.
    EXPECT_EQ(OpcUa_ApplicationType_Server, a.applicationType());
    EXPECT_EQ(UaString("urn:p"), c.productUri());
    EXPECT_EQ(UaString("urn:a"), c.applicationUri());

    // Self-assignment must not release the record before taking it again. The content is read
    // afterwards because the record could otherwise be gone.
    c = c;
    EXPECT_EQ(UaString("urn:p"), c.productUri());
}

TEST(GdsRecordValue, ArraySettersAndGetters)
{
    OpcUaGds::ApplicationRecordDataType value;
    UaLocalizedTextArray names;
    names.allocate(2);
    setText(names[0].Text, "Pump");
    setText(names[1].Text, "Pumpe");
    EXPECT_EQ(OpcUa_Good, value.assignApplicationNames(names));
    EXPECT_EQ(OpcUa_Good, value.assignDiscoveryUrls(strings({"opc.tcp://a", "opc.tcp://b"})));
    EXPECT_EQ(OpcUa_Good, value.assignServerCapabilities(strings({"DA"})));

    UaLocalizedTextArray namesOut;
    // The output array starts longer than the result, so the getter has to replace it, taking it
    // from five elements to two. The string getters below go from three to two and from two to
    // one.
    namesOut.allocate(5);
    value.applicationNames(namesOut);
    EXPECT_EQ(names, namesOut);
    UaStringArray urls = strings({"x", "y", "z"});
    value.discoveryUrls(urls);
    EXPECT_EQ(strings({"opc.tcp://a", "opc.tcp://b"}), urls);
    value.serverCapabilities(urls);
    EXPECT_EQ(strings({"DA"}), urls);

    EXPECT_EQ(OpcUa_Good, value.assignDiscoveryUrls(UaStringArray()));
    // The pointer is fetched after the setter, because a setter may move the value to a record of
    // its own and leave an earlier pointer aimed at the old one.
    const Record* raw = value;
    EXPECT_EQ(0, raw->NoOfDiscoveryUrls);
    EXPECT_EQ(nullptr, raw->DiscoveryUrls);
    value.discoveryUrls(urls);
    EXPECT_EQ(0u, urls.length());
}

TEST(GdsRecordValue, SettersWithoutMemoryLeaveTheValueAsItWas)
{
    RawRecord source(fullSpec());
    OpcUaGds::ApplicationRecordDataType value(source.r);
    // The second owner is what forces the setter to make a deep copy before it can change
    // anything.
    OpcUaGds::ApplicationRecordDataType shared(value);
    {
        // Detaching needs a deep copy: without memory the setter changes nothing.
        st::AllocationFailure failure(0);
        EXPECT_EQ(OpcUa_BadOutOfMemory, value.assignApplicationUri("urn:new"));
    }
    // Still sharing shows that the failed setter did not leave the value with a new, half-built
    // record.
    EXPECT_TRUE(value.sharesWith(shared));
    EXPECT_EQ(UaString("urn:host:pump"), value.applicationUri());
}

// With the flag set, the content leaves the value. A sole owner can give its record away, while a
// shared record must stay intact for the other owner. Both cases run through the extension object
// and the variant.
TEST(GdsRecordValue, DetachingConversions)
{
    RawRecord source(fullSpec());
    struct Row
    {
        const char* name;
        bool shared;
        bool viaVariant;
    };
    const Row rows[] = {{"sole owner, extension object", false, false},
                        {"shared, extension object", true, false},
                        {"sole owner, variant", false, true},
                        {"shared, variant", true, true}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Built anew for every row, since the conversion empties it.
        OpcUaGds::ApplicationRecordDataType value(source.r);
        OpcUaGds::ApplicationRecordDataType other;
        if (row.shared)
        {
            other = value;
        }
        UaExtensionObjectValue eo;
        if (row.viaVariant)
        {
            UaVariant variant;
            ASSERT_EQ(OpcUa_Good, value.toVariant(variant, true));
            // Brings the variant route to an extension object too, so that both routes end in the
            // same checks.
            ASSERT_EQ(OpcUa_Good, variant.convertToExtensionObject(eo));
        }
        else
        {
            ASSERT_EQ(OpcUa_Good, value.toExtensionObject(eo, true));
        }
        ASSERT_EQ(&gdsType(), eo.decodedType());
        EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(static_cast<const Record*>(eo.decodedObject()), &source.r));
        EXPECT_TRUE(value.applicationUri().isNull());
        // The value must go back to the common empty record, which is more than having fields that
        // read as empty.
        EXPECT_TRUE(value.sharesWith(OpcUaGds::ApplicationRecordDataType()));
        if (row.shared)
        {
            EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(other, &source.r));
        }
    }

    // Without the flag the value keeps its content.
    OpcUaGds::ApplicationRecordDataType kept(source.r);
    UaVariant variant;
    ASSERT_EQ(OpcUa_Good, kept.toVariant(variant));
    EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(kept, &source.r));
}

TEST(GdsRecordValue, ConversionWithoutMemoryKeepsTheValue)
{
    RawRecord source(fullSpec());
    OpcUaGds::ApplicationRecordDataType value(source.r);
    UaExtensionObjectValue eo;
    {
        st::AllocationFailure failure(0);
        EXPECT_TRUE(OpcUa_IsBad(value.toExtensionObject(eo, true)));
    }
    // The failed conversion must not leave a type or a partial body in the target.
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, eo.encoding());
    EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(value, &source.r));
    // Zero allocations were tried above, so this starts at 1. The flag is not passed here, so the
    // value keeps its content and can be converted again in each pass.
    for (int successes = 1; successes < 60; ++successes)
    {
        SCOPED_TRACE(successes);
        OpcUa_StatusCode status;
        {
            st::AllocationFailure failure(successes);
            status = value.toExtensionObject(eo);
        }
        if (OpcUa_IsGood(status))
        {
            EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(static_cast<const Record*>(eo.decodedObject()), &source.r));
            break;
        }
        EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, eo.encoding());
    }
}

// ---------------------------------------------------------------------------------- array class

namespace {
// The kinds of array element the tests can mix. Only Record is acceptable to copyFromVariant; each
// of the others has to be refused for a reason of its own.
enum class Element
{
    Record,
    Binary,
    OtherType,
    NullObject
};

// A variant holding an ExtensionObject array with the given elements; records are made from
// fullSpec with the index as application id.
void makeVariant(UaVariant& out, const std::vector<Element>& elements)
{
    // The googletest ASSERT macros work only in functions returning void, which is why the result
    // goes out through a parameter. If one fails, this function returns early and out is left as
    // it was.
    OpcUa_Variant v;
    OpcUa_Variant_Initialize(&v);
    v.Datatype = OpcUaType_ExtensionObject;
    v.ArrayType = OpcUa_VariantArrayType_Array;
    v.Value.Array.Length = static_cast<OpcUa_Int32>(elements.size());
    v.Value.Array.Value.ExtensionObjectArray =
        elements.empty() ? nullptr : newArray<OpcUa_ExtensionObject>(elements.size(), OpcUa_ExtensionObject_Initialize);
    for (size_t i = 0; i < elements.size(); ++i)
    {
        OpcUa_ExtensionObject& eo = v.Value.Array.Value.ExtensionObjectArray[i];
        Spec spec = fullSpec();
        // The index as id makes the records distinguishable, so a test also notices when elements
        // come back in the wrong order.
        spec.id = static_cast<OpcUa_UInt32>(i);
        RawRecord record(spec);
        switch (elements[i])
        {
        case Element::Record:
            ASSERT_EQ(OpcUa_Good, OpcUaGds::ApplicationRecordDataType(record.r).toExtensionObject(eo));
            break;
        case Element::Binary:
        {
            // The change to binary is made on the value class, and the result is then put into the
            // raw array slot.
            UaExtensionObjectValue value;
            ASSERT_EQ(OpcUa_Good, OpcUaGds::ApplicationRecordDataType(record.r).toExtensionObject(value));
            ASSERT_EQ(OpcUa_Good, value.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).statusCode());
            value.copyOut(eo);
            break;
        }
        case Element::OtherType:
        {
            void* body = nullptr;
            ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(&OpcUa_ApplicationDescription_EncodeableType, &eo, &body));
            break;
        }
        case Element::NullObject:
            // Type and encoding are right and only the object is missing, so a check of the type
            // alone would accept this element and then follow a null pointer.
            eo.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
            eo.Body.EncodeableObject.Type = &gdsType();
            eo.Body.EncodeableObject.Object = nullptr;
            break;
        }
    }
    // The variant takes over the array and its elements, hence no Clear of v.
    out.adoptRaw(v);
}

// Returns a borrowed pointer into the variant, usable while the variant keeps its content. It does
// not check the type, so the caller must pass a variant that holds an extension object array.
const OpcUa_ExtensionObject* elementsOf(const UaVariant& v)
{
    return static_cast<const OpcUa_Variant*>(v)->Value.Array.Value.ExtensionObjectArray;
}
} // namespace

TEST(GdsRecordArray, CopyFromVariantRows)
{
    ASSERT_EQ(OpcUa_Good, OpcUaGds::registerTypes());
    struct Row
    {
        const char* name;
        std::vector<Element> elements;
        OpcUa_StatusCode expected;
    };
    // The wrong element comes after good ones in each refused row. Moving records one at a time
    // while checking would already have emptied the first ones, so all elements have to be checked
    // before any is taken.
    const Row rows[] = {
        {"three records", {Element::Record, Element::Record, Element::Record}, OpcUa_Good},
        {"empty array", {}, OpcUa_Good},
        {"second element binary", {Element::Record, Element::Binary, Element::Record}, OpcUa_BadTypeMismatch},
        {"last element of another type", {Element::Record, Element::Record, Element::OtherType}, OpcUa_BadTypeMismatch},
        {"decoded element without object", {Element::Record, Element::NullObject}, OpcUa_BadTypeMismatch},
    };
    for (const Row& row : rows)
    {
        for (OpcUa_Boolean takeOver : {OpcUa_False, OpcUa_True})
        {
            SCOPED_TRACE(std::string(row.name) + (takeOver ? ", take over" : ", copy"));
            UaVariant variant;
            makeVariant(variant, row.elements);
            const UaVariant before(variant);
            OpcUaGds::ApplicationRecordDataTypes records;
            records.setLength(2); // replaced on success, kept on failure
            // Marks the old content. The string is a real copy, so the array can free it like any
            // other when it is replaced.
            OpcUa_String_AttachCopy(&records[1].ApplicationUri, "urn:kept");
            // The address shows more than the content does: after a failure it must be the same
            // block, not an equal copy.
            const void* held = records.rawData();
            EXPECT_EQ(row.expected, records.copyFromVariant(variant, takeOver));
            if (row.expected != OpcUa_Good)
            {
                // The caller's records are as they were.
                ASSERT_EQ(2u, records.length());
                EXPECT_EQ(held, records.rawData());
                EXPECT_EQ("urn:kept", text(records[1].ApplicationUri));
                EXPECT_TRUE(before == variant); // nothing moved out on failure
                continue;
            }
            // For the empty array this is the whole check: the two old elements must be gone, and
            // the loop below does not run.
            ASSERT_EQ(row.elements.size(), records.length());
            for (OpcUa_UInt32 i = 0; i < records.length(); ++i)
            {
                Spec spec = fullSpec();
                spec.id = i;
                RawRecord expected(spec);
                EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(&records[i], &expected.r));
                // Taking over moves the content out of the record, but the record object itself
                // stays in the variant. It can still be read here and must look freshly
                // initialised.
                const Record* inVariant = static_cast<const Record*>(elementsOf(variant)[i].Body.EncodeableObject.Object);
                if (takeOver)
                {
                    EXPECT_TRUE(isEmptyRecord(*inVariant));
                }
                else
                {
                    EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(inVariant, &expected.r));
                }
            }
        }
    }

    OpcUaGds::ApplicationRecordDataTypes records;
    records.setLength(1);
    EXPECT_EQ(OpcUa_BadTypeMismatch, records.copyFromVariant(UaVariant("text")));
    EXPECT_EQ(1u, records.length());
    // Two elements counted, no array: refused, not read as an empty list.
    OpcUa_Variant counted;
    OpcUa_Variant_Initialize(&counted);
    counted.Datatype = OpcUaType_ExtensionObject;
    counted.ArrayType = OpcUa_VariantArrayType_Array;
    // Initialize left the array pointer null and only the count is set. Nothing was allocated, so
    // this variant needs no Clear.
    counted.Value.Array.Length = 2;
    EXPECT_EQ(OpcUa_BadTypeMismatch, records.copyFromVariant(counted));
    EXPECT_EQ(1u, records.length());
    // A single extension object holding a record is not treated as an array of one.
    UaVariant scalar;
    OpcUaGds::ApplicationRecordDataType one;
    one.toVariant(scalar);
    EXPECT_EQ(OpcUa_BadTypeMismatch, records.copyFromVariant(scalar));
}

TEST(GdsRecordArray, SetLengthAndCopies)
{
    RawRecord source(fullSpec());
    OpcUaGds::ApplicationRecordDataTypes records;
    ASSERT_EQ(OpcUa_Good, records.setLength(3));
    ASSERT_EQ(3u, records.length());
    for (OpcUa_UInt32 i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(isEmptyRecord(records[i]));
        // Filled by CopyTo, which gives each element strings and arrays of its own, so the
        // elements can be cleared one by one.
        ASSERT_EQ(OpcUa_Good, OpcUaGds_ApplicationRecordDataType_CopyTo(&source.r, &records[i]));
    }

    OpcUaGds::ApplicationRecordDataTypes copy(records);
    // Changing the copy must not show in the source. The array class is expected to copy deeply
    // here.
    setText(copy[0].ApplicationUri, "urn:changed");
    EXPECT_EQ("urn:host:pump", text(records[0].ApplicationUri));

    {
        // Growing without memory changes nothing.
        st::AllocationFailure failure(0);
        EXPECT_EQ(OpcUa_BadOutOfMemory, records.setLength(10));
    }
    EXPECT_EQ(3u, records.length());
    EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(&records[2], &source.r));

    {
        // Shrinking without memory keeps the count, the dropped elements emptied.
        st::AllocationFailure failure(0);
        EXPECT_EQ(OpcUa_BadOutOfMemory, records.setLength(1));
    }
    ASSERT_EQ(3u, records.length());
    EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(&records[0], &source.r));
    EXPECT_TRUE(isEmptyRecord(records[1]));
    EXPECT_TRUE(isEmptyRecord(records[2]));

    // The same request with memory available completes the shrink that failed above, so the
    // failure left the array in a usable state.
    ASSERT_EQ(OpcUa_Good, records.setLength(1));
    EXPECT_EQ(1u, records.length());
    EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(&records[0], &source.r));

    // The target still holds three records, so the assignment has to release those and not merely
    // overwrite the first.
    copy = records;
    EXPECT_EQ(1u, copy.length());
    copy = copy;
    EXPECT_EQ(1u, copy.length());
    records.removeAll();
    EXPECT_EQ(0u, records.length());
    EXPECT_EQ(nullptr, records.rawData());
}

// A detaching conversion into a variant that fails at any allocation keeps the record: its
// content is not lost between the extension object and the variant.
TEST(GdsRecordValue, FailedDetachIntoAVariantKeepsTheValue)
{
    RawRecord source(fullSpec());
    bool converted = false;
    for (int successes = 0; successes < 60 && !converted; ++successes)
    {
        SCOPED_TRACE(successes);
        // Created before the shortage starts and anew in each pass, so that each failure point
        // meets a full record with a single owner.
        OpcUaGds::ApplicationRecordDataType value(source.r);
        UaVariant variant;
        OpcUa_StatusCode status;
        {
            st::AllocationFailure failure(successes);
            status = value.toVariant(variant, true);
        }
        if (OpcUa_IsGood(status))
        {
            converted = true;
            // Either form of an empty string is accepted, since the point is that the content has
            // left the value.
            EXPECT_TRUE(value.applicationUri().isNull() || value.applicationUri().isZeroLength());
            continue;
        }
        EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(value, &source.r));
        // The target must not be left with an empty or partial extension object when the
        // conversion fails.
        EXPECT_TRUE(variant.isNullValue());
    }
    EXPECT_TRUE(converted);
}

// The edge cases of the GDS application record and its registration in one table.
TEST(GdsRecordEdges, Rows)
{
    // Makes sure the type is registered before any row runs, so the row about a second
    // registration really starts from a registered type.
    ASSERT_EQ(OpcUa_Good, OpcUaGds::registerTypes());
    struct Row
    {
        const char* name;
        // Each row is a lambda without captures and builds its own data. A failed ASSERT leaves
        // only that lambda, so the remaining rows still run.
        std::function<void()> run;
    };
    const std::vector<Row> rows = {
        {"records differing only in the order of two URLs compare 1; only in the URI, as the URIs",
         [] {
             Spec swapped = fullSpec();
             std::swap(swapped.urls[0], swapped.urls[1]);
             RawRecord a(fullSpec()), b(swapped);
             EXPECT_EQ(1, OpcUaGds_ApplicationRecordDataType_Compare(&a.r, &b.r));
             Spec later = fullSpec();
             // The URIs first differ at 'p' against 'q', so the unchanged record comes first. Only
             // the sign is checked, once from each side.
             later.uri = "urn:host:qump";
             RawRecord c(later);
             EXPECT_LT(OpcUaGds_ApplicationRecordDataType_Compare(&a.r, &c.r), 0);
             EXPECT_GT(OpcUaGds_ApplicationRecordDataType_Compare(&c.r, &a.r), 0);
         }},
        {"a record without names, URLs and capabilities decodes to counts 0 and null arrays",
         [] {
             RawRecord bare(Spec{3, "urn:bare", OpcUa_ApplicationType_Client, {}, nullptr, {}, {}});
             UaExtensionObjectValue eo;
             ASSERT_EQ(OpcUa_Good, OpcUaGds::ApplicationRecordDataType(bare.r).toExtensionObject(eo));
             const Record* decoded = static_cast<const Record*>(st::binaryRoundTrip(eo, gdsType()));
             ASSERT_NE(nullptr, decoded);
             EXPECT_EQ(0, decoded->NoOfApplicationNames);
             EXPECT_EQ(nullptr, decoded->ApplicationNames);
             EXPECT_EQ(0, decoded->NoOfDiscoveryUrls);
             EXPECT_EQ(nullptr, decoded->DiscoveryUrls);
             EXPECT_EQ(0, decoded->NoOfServerCapabilities);
             EXPECT_EQ(nullptr, decoded->ServerCapabilities);
         }},
        {"copyFromVariant with a binary second element: BadTypeMismatch, the array as it was",
         [] {
             UaVariant variant;
             // The first element is valid, so the refusal must not leave it behind as a list of
             // one record.
             makeVariant(variant, {Element::Record, Element::Binary});
             OpcUaGds::ApplicationRecordDataTypes records;
             EXPECT_EQ(OpcUa_BadTypeMismatch, records.copyFromVariant(variant, OpcUa_False));
             EXPECT_EQ(0u, records.length());
         }},
        {"copyFromVariant: take-over empties the variant's records, a copy leaves them",
         [] {
             // Two variants with equal content, because the take-over empties the records of the
             // one it reads.
             UaVariant copied, taken;
             makeVariant(copied, {Element::Record, Element::Record});
             makeVariant(taken, {Element::Record, Element::Record});
             const UaVariant before(copied);
             OpcUaGds::ApplicationRecordDataTypes a, b;
             ASSERT_EQ(OpcUa_Good, a.copyFromVariant(copied, OpcUa_False));
             ASSERT_EQ(OpcUa_Good, b.copyFromVariant(taken, OpcUa_True));
             EXPECT_TRUE(before == copied);
             ASSERT_EQ(2u, b.length());
             EXPECT_EQ("urn:host:pump", text(b[1].ApplicationUri));
             // Read through the raw variant to look at the record objects that remain after their
             // content was moved.
             const OpcUa_Variant& raw = *static_cast<const OpcUa_Variant*>(taken);
             for (int i = 0; i < 2; ++i)
                 EXPECT_TRUE(isEmptyRecord(*static_cast<const Record*>(
                     raw.Value.Array.Value.ExtensionObjectArray[i].Body.EncodeableObject.Object)));
         }},
        {"a second registration does not call the stack again",
         [] {
             const int calls = g_addTypesCalls;
             EXPECT_EQ(OpcUa_Good, OpcUaGds::registerTypes(countingAddTypes));
             EXPECT_EQ(calls, g_addTypesCalls);
         }},
        {"a detaching toVariant on a shared record: the others keep it, this value is empty",
         [] {
             RawRecord source(fullSpec());
             OpcUaGds::ApplicationRecordDataType value(source.r);
             // The second owner must be created before the conversion, while value still holds the
             // record.
             const OpcUaGds::ApplicationRecordDataType other(value);
             UaVariant variant;
             ASSERT_EQ(OpcUa_Good, value.toVariant(variant, true));
             EXPECT_TRUE(value.applicationUri().isNull());
             EXPECT_EQ(0, OpcUaGds_ApplicationRecordDataType_Compare(other, &source.r));
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.run();
    }
}
