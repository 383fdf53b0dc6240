// Structure dictionary: validation of described structures, look-ups, and the generic encode,
// decode, copy, compare and free over hand-made descriptions.
#include "es_fixture.h"

#include <cstddef>
#include <cstring>

using namespace estest;

namespace {

// Type indices of namespace 0.
constexpr uint16_t kInt32 = 6, kUInt32 = 7, kString = 12, kByteString = 15, kVariant = 22;
// Short forms of the field flags, so that the descriptions below fit on one line.
constexpr uint8_t NS0 = UA_DICT_IS_NS0_FIELD, ARR = UA_DICT_IS_ARRAY, PLAIN = UA_DICT_IS_PLAIN;

class Dictionary : public EsTest
{
};

TEST_F(Dictionary, NamespaceZeroTableValidatesAndIsFound)
{
    EXPECT_EQ(ua_dict_ns0_table.num_structures, 45);
    EXPECT_EQ(ua_dict_ns0_table.num_encodings, 45);
    EXPECT_GT(ua_dict_validate_table(ua_dict_ns0_table.num_structures, ua_dict_ns0_table.structures), 45);
    // Sorted by data type id, encoding index sorted by encoding id.
    for (int i = 1; i < 45; ++i) {
        // Strictly ascending, so two entries with the same id fail here as well as two in the
        // wrong order.
        EXPECT_LT(ua_dict_ns0_table.structures[i - 1].type_id, ua_dict_ns0_table.structures[i].type_id);
        EXPECT_LT(ua_dict_ns0_table.encodings[i - 1].encoding_id, ua_dict_ns0_table.encodings[i].encoding_id);
    }
    EXPECT_EQ(ua_dict_ns0_table.encodings[0].encoding_id, 122u);
    EXPECT_EQ(ua_dict_ns0_table.encodings[44].encoding_id, 21155u);

    ua_nodeid id;
    ua_nodeid_init(&id);
    // 21154 is the encoding id, not the data type id: the look-up goes from the id found in front
    // of an encoded body to the structure whose type_id is 15530. The index it hands back, 102,
    // leads to the same structure through ua_dict_find_structure.
    ua_nodeid_set_numeric(&id, 0, 21154);
    uint32_t index = 0;
    const ua_dict_structure* s = ua_dict_find_encodeable(&id, &index);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "PubSubConfigurationDataType");
    EXPECT_EQ(index, 102u);
    EXPECT_EQ(s->type_id, 15530u);
    EXPECT_EQ(s->num_fields, 3);
    EXPECT_EQ(ua_dict_find_structure(0, 102), s);
    // The same number in namespace 2 must not match; the namespace is part of the key.
    ua_nodeid_set_numeric(&id, 2, 21154);
    EXPECT_EQ(ua_dict_find_encodeable(&id, &index), nullptr);

    struct {
        const char* name;
        uint32_t type_id, encoding_id;
        uint16_t fields;
    } rows[] = {{"UABinaryFileDataType", 15006, 15422, 7},
                {"DataSetReaderDataType", 15623, 15703, 17},
                {"TimeZoneDataType", 8912, 8917, 2}};
    for (const auto& row : rows) {
        const ua_dict_structure* d = ua_dict_ns0_structure(row.name, nullptr);
        ASSERT_NE(d, nullptr) << row.name;
        EXPECT_EQ(d->type_id, row.type_id);
        EXPECT_EQ(d->encoding_id, row.encoding_id);
        EXPECT_EQ(d->num_fields, row.fields);
    }
}

struct Pair {
    int32_t a;
    ua_string b;
};
// A field description gives the name, the type index, the flags, the namespace of the type and the
// offset in the C struct. The string has no PLAIN flag, unlike the integer.
const ua_dict_field kPairFields[] = {{"A", kInt32, NS0 | PLAIN, 0, offsetof(Pair, a)},
                                     {"B", kString, NS0, 0, offsetof(Pair, b)}};

TEST_F(Dictionary, ValidationFailures)
{
    ua_dict_structure good = {"Pair", kPairFields, 1, 1, 2, sizeof(Pair)};
    // A valid structure yields its nesting depth: 1 for Pair, which has no structure inside it,
    // and 10 for the chain of ten in NestingDepthOfValidation. Errors yield -1.
    EXPECT_EQ(validate_structure(&good, 0, 10), 1);

    ua_dict_structure small = good;
    // One byte less than the two members need even without padding between them.
    small.size = sizeof(int32_t) + sizeof(ua_string) - 1;
    EXPECT_EQ(validate_structure(&small, 0, 10), -1);
    EXPECT_TRUE(traced("validate_structure: the size of the structure is less than the sum of its fields"));
    EXPECT_TRUE(traced("validate_structure: error in structure Pair"));

    // Namespace 0 without the NS0 flag is a contradiction in the description. The trace is emptied
    // before each such case, so that a line left by the case before cannot satisfy the check.
    const ua_dict_field noflag[] = {{"Loose", kInt32, PLAIN, 0, 0}};
    ua_dict_structure loose = {"Loose", noflag, 1, 1, 1, 4};
    traceLines().clear();
    EXPECT_EQ(validate_structure(&loose, 0, 10), -1);
    EXPECT_TRUE(traced("field is from namespace 0, but does not have flag UA_DICT_IS_NS0_FIELD"));
    EXPECT_TRUE(traced("validate_structure: error in field Loose"));

    // The reverse case: a namespace other than 0 for which no table is registered.
    const ua_dict_field other_ns[] = {{"Far", kInt32, 0, 5, 0}};
    ua_dict_structure far = {"Far", other_ns, 1, 1, 1, 4};
    traceLines().clear();
    EXPECT_EQ(validate_structure(&far, 0, 10), -1);
    EXPECT_TRUE(traced("Could not find table for namespace 5"));

    // The second field is the one that fails: its type index 150 leads to no structure in
    // namespace 0.
    const ua_dict_field no_clear[] = {{"S", kString, NS0 | UA_DICT_NO_STORAGE, 0, 0}, {"T", 150, NS0, 0, 0}};
    ua_dict_structure unknown = {"Unknown", no_clear, 1, 1, 2, 16};
    traceLines().clear();
    EXPECT_EQ(validate_structure(&unknown, 0, 10), -1);
    EXPECT_TRUE(traced("could not find structure for the field"));

    // The field array is valid here; the count of zero alone makes the structure invalid.
    ua_dict_structure empty = {"Empty", kPairFields, 1, 1, 0, 8};
    EXPECT_EQ(validate_structure(&empty, 0, 10), -1);
    EXPECT_TRUE(traced("structure has zero fields"));
}

// A chain of structure types in a table of namespace 3, each a field of the one before.
TEST_F(Dictionary, NestingDepthOfValidation)
{
    // Static storage, because the table registered below refers to these arrays by address and the
    // test does not take it out again at its end.
    static ua_dict_field fields[12][1];
    static ua_dict_structure chain[12];
    for (int i = 0; i < 12; ++i) {
        // The table starts at type index 70, so chain[i] has the index 70 + i and its field names
        // the next one: chain[0] refers to 71, which is chain[1]. The last link holds a plain
        // Int32 and ends the chain.
        if (i < 11) fields[i][0] = {"Next", (uint16_t)(70 + i + 1), 0, 3, 0};
        else fields[i][0] = {"Leaf", kInt32, NS0 | PLAIN, 0, 0};
        chain[i] = {"Link", fields[i], (uint32_t)(5000 + i), (uint32_t)(6000 + i), 1, 8};
    }
    static const ua_dict_table table = {3, 70, 12, 0, 1, 1, ua_dict_ns0_table.types, ua_ns0_codecs, chain, nullptr};
    ASSERT_EQ(ua_dict_register_table(&table), 0);
    // Ten structures deep (chain 2 .. 11) validate; eleven (chain 1 .. 11) do not.
    EXPECT_EQ(validate_structure(&chain[2], 0, 10), 10);
    // Starting one link earlier makes eleven structures, one more than the limit of 10 passed in.
    // The limit also keeps the recursion of the validation bounded.
    EXPECT_EQ(validate_structure(&chain[1], 0, 10), -1);
    EXPECT_TRUE(traced("validate_structure: max call depth reached"));
    // Look-ups in the other namespace.
    ua_nodeid id;
    ua_nodeid_init(&id);
    ua_nodeid_set_numeric(&id, 3, 5004);
    uint32_t index = 0;
    EXPECT_EQ(ua_dict_find_encodeable(&id, &index), &chain[4]);
    // Id 5004 belongs to chain[4], and 70 + 4 = 74.
    EXPECT_EQ(index, 74u);
    EXPECT_EQ(ua_dict_find_structure(3, 74), &chain[4]);
    // Twelve structures from index 70 on end at 81, so 82 is the first index past the table.
    EXPECT_EQ(ua_dict_find_structure(3, 82), nullptr);
}

// An array member is a pointer followed by its int32_t count. The description gives the offset of
// the pointer and no other, so the generic code relies on the count standing right behind it.
struct Holder {
    ua_string* items;
    int32_t count;
};

TEST_F(Dictionary, ArrayCounts)
{
    const ua_dict_field fields[] = {{"Items", kString, NS0 | ARR, 0, offsetof(Holder, items)}};
    ua_dict_structure desc = {"Holder", fields, 1, 1, 1, sizeof(Holder)};
    // The counts are little-endian: 1001 is above the configured limit, "feffffff" is -2 and
    // invalid, "ffffffff" is -1, a null array. The fourth row holds the string "a" and a null
    // string. The last row announces three strings but ends after two, so the decoder has to give
    // back the elements it has already read.
    struct {
        std::string input;
        int result;
        int32_t count;
        const char* line;
    } rows[] = {
        {le32(1001), UA_EBADLIMITEXCEEDED, 0, "ua_dict_decode_array_length: array length exceeds configured limit: 1001"},
        {"feffffff", UA_EBADDECODINGERROR, 0, "ua_dict_decode_array_length: invalid array length: -2"},
        {"ffffffff", 0, -1, nullptr},
        {"02000000" "0100000061" "ffffffff", 0, 2, nullptr},
        {"03000000" "0100000061" "ffffffff", UA_EBADDECODINGERROR, 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        traceLines().clear();
        Holder h;
        // Filled with garbage on purpose: a count of 0 and a null pointer after a failure can then
        // come from nothing but the decoder itself.
        std::memset(&h, 0xEE, sizeof h);
        EXPECT_EQ(decode(row.input, [&](ua_decoder* d) { return ua_dict_decode_structure(d, &desc, &h); }), row.result);
        if (row.line != nullptr) {
            EXPECT_TRUE(traced(row.line));
        }
        EXPECT_EQ(h.count, row.count);
        if (row.result == 0) {
            // Going back to the same bytes shows that a null array stays -1 and is not turned into
            // an empty one with count 0.
            std::string out;
            EXPECT_EQ(encode([&](ua_encoder* e) { return ua_dict_encode_structure(e, &desc, &h); }, out), 0);
            EXPECT_EQ(out, row.input);
            ua_dict_free_structure(&desc, &h);
        } else {
            // After a failure there is nothing to free; a pointer left here would be freed a
            // second time by a caller that clears the structure.
            EXPECT_EQ(h.items, nullptr);
        }
    }
}

// One C struct serves both descriptions in this test: sw is the switch of the union first and the
// mask of the optional fields later. The members have storage of their own and do not overlap.
struct Choice {
    uint32_t sw;
    int32_t number;
    ua_string text;
};

TEST_F(Dictionary, UnionsAndOptionalFields)
{
    const ua_dict_field ufields[] = {{"Switch", kUInt32, NS0 | PLAIN | UA_DICT_IS_UNION, 0, offsetof(Choice, sw)},
                                     {"Number", kInt32, NS0 | PLAIN, 0, offsetof(Choice, number)},
                                     {"Text", kString, NS0, 0, offsetof(Choice, text)}};
    ua_dict_structure u = {"Choice", ufields, 1, 1, 3, sizeof(Choice)};
    Choice c;
    // Switch 0 means that no member is chosen, so the four bytes of the switch are the whole
    // encoding.
    std::memset(&c, 0, sizeof c);
    std::string out;
    EXPECT_EQ(encode([&](ua_encoder* e) { return ua_dict_encode_structure(e, &u, &c); }, out), 0);
    EXPECT_EQ(out, "00000000");
    // The switch value is the index of the chosen field: 2 picks Text. The output is the switch,
    // the string length 2 and the bytes 68 69 for "hi"; Number is left out.
    c.sw = 2;
    ua_string_attach_const(&c.text, "hi");
    EXPECT_EQ(encode([&](ua_encoder* e) { return ua_dict_encode_structure(e, &u, &c); }, out), 0);
    EXPECT_EQ(out, "02000000" "02000000" "6869");
    // The union has two members besides its switch, so 3 is out of range. Encoder and decoder have
    // to refuse it, as it would index past the three field descriptions.
    c.sw = 3;
    EXPECT_EQ(encode([&](ua_encoder* e) { return ua_dict_encode_structure(e, &u, &c); }, out), UA_EBADENCODINGERROR);
    EXPECT_TRUE(traced("ua_dict_encode_structure: invalid union encoding: 3"));
    Choice back;
    EXPECT_EQ(decode("03000000", [&](ua_decoder* d) { return ua_dict_decode_structure(d, &u, &back); }),
              UA_EBADDECODINGERROR);
    ASSERT_EQ(decode("02000000" "02000000" "6869", [&](ua_decoder* d) { return ua_dict_decode_structure(d, &u, &back); }),
              0);
    // The reference value still carries the invalid switch 3 from the failure above and is set
    // back before the comparison.
    c.sw = 2;
    EXPECT_EQ(ua_dict_compare_structure(&u, &back, &c), 0);
    Choice copy;
    // copy and back each own their text and are cleared one by one. The text of c is an attached
    // constant, so c is not cleared.
    ASSERT_EQ(ua_dict_copy_structure(&u, &copy, &back), 0);
    EXPECT_EQ(ua_dict_compare_structure(&u, &copy, &c), 0);
    ua_dict_clear_structure(&u, &copy);
    ua_dict_clear_structure(&u, &back);

    // Optional fields: field 0 is the mask; with mask 0x02 only the second optional field goes out.
    const ua_dict_field ofields[] = {
        {"Mask", kUInt32, NS0 | PLAIN | UA_DICT_HAS_OPTIONAL_FIELDS, 0, offsetof(Choice, sw)},
        {"Number", kInt32, NS0 | PLAIN | UA_DICT_IS_OPTIONAL, 0, offsetof(Choice, number)},
        {"Text", kString, NS0 | UA_DICT_IS_OPTIONAL, 0, offsetof(Choice, text)}};
    ua_dict_structure o = {"Optional", ofields, 1, 1, 3, sizeof(Choice)};
    // Bit 0 stands for Number and bit 1 for Text, so Number keeps its 9 in memory but is not
    // written. The bytes equal those of the union above, though there 2 was the index of a field
    // and here it is a bit.
    c.sw = 0x02;
    c.number = 9;
    EXPECT_EQ(encode([&](ua_encoder* e) { return ua_dict_encode_structure(e, &o, &c); }, out), 0);
    EXPECT_EQ(out, "02000000" "02000000" "6869");
    Choice oback;
    ASSERT_EQ(decode(out, [&](ua_decoder* d) { return ua_dict_decode_structure(d, &o, &oback); }), 0);
    EXPECT_EQ(oback.sw, 2u);
    EXPECT_STREQ(oback.text.data, "hi");
    ua_dict_clear_structure(&o, &oback);
    // A failure after the first optional field frees it and clears the mask.
    EXPECT_EQ(decode("03000000" "07000000" "05000000" "68",
                     [&](ua_decoder* d) { return ua_dict_decode_structure(d, &o, &oback); }),
              UA_EBADDECODINGERROR);
    // The input has mask 3 for both fields, Number 7, then a Text of length 5 with a single byte
    // behind it. With the mask at 0, later code that goes by the mask does not touch the fields of
    // the failed decode.
    EXPECT_EQ(oback.sw, 0u);
}

struct Three {
    ua_string first;
    ua_bytestring second;
    ua_variant third;
};

TEST_F(Dictionary, CopyFailingOnItsThirdFieldLeavesNothing)
{
    const ua_dict_field fields[] = {{"First", kString, NS0, 0, offsetof(Three, first)},
                                    {"Second", kByteString, NS0, 0, offsetof(Three, second)},
                                    {"Third", kVariant, NS0, 0, offsetof(Three, third)}};
    ua_dict_structure desc = {"Three", fields, 1, 1, 3, sizeof(Three)};
    uint8_t bytes[] = {1, 2, 3};
    Three src;
    std::memset(&src, 0, sizeof src);
    ua_string_attach_const(&src.first, "copied first");
    src.second = {3, bytes};
    // The first two fields are good and get copied before this one is refused, so the copy has
    // something to undo.
    src.third.type = 0x46; // dimensions flag without the array flag: no copy
    Three dst;
    std::memset(&dst, 0, sizeof dst);
    EXPECT_EQ(ua_dict_copy_structure(&desc, &dst, &src), UA_EBADINVALIDARGUMENT);
    // Null pointers, not just freed memory: clearing dst afterwards must not free the two copies
    // again.
    EXPECT_EQ(dst.first.data, nullptr);
    EXPECT_EQ(dst.second.data, nullptr);
    // (the fixture checks that the heap holds nothing more; sanitizer builds also run LeakSanitizer)

    // The same with a standard structure: PubSubConnectionDataType fails on PublisherId, its third field.
    uint32_t index = 0;
    const ua_dict_structure* conn = ua_dict_ns0_structure("PubSubConnectionDataType", &index);
    ASSERT_NE(conn, nullptr);
    // Guards the premise of this case: name is copied before PublisherId fails. Were the order of
    // the fields to change, the check on cc.name would show nothing.
    EXPECT_STREQ(conn->fields[2].name, "PublisherId");
    ua_pubsubconnectiondatatype c;
    std::memset(&c, 0, sizeof c);
    ua_string_attach_const(&c.name, "Connection 1");
    c.enabled = 1;
    c.publisher_id.type = 0x46;
    ua_pubsubconnectiondatatype cc;
    std::memset(&cc, 0, sizeof cc);
    EXPECT_EQ(ua_dict_copy_structure(conn, &cc, &c), UA_EBADINVALIDARGUMENT);
    EXPECT_EQ(cc.name.data, nullptr);
}

TEST_F(Dictionary, DecodingNestsWithinTheCallDepth)
{
    // Arrays of Variants ten deep inside a structure pass the limit; nine stay within it.
    std::string nested;
    // One level is five bytes, or ten hex characters: 98 is the array bit 0x80 with type 24,
    // Variant, followed by the length 1. The innermost value is 06 for Int32 and the number 5.
    for (int i = 0; i < 10; ++i) nested += "98" "01000000";
    nested += "0605000000";
    const ua_dict_field fields[] = {{"Value", kVariant, NS0, 0, 0}};
    ua_dict_structure desc = {"Holder", fields, 1, 1, 1, sizeof(ua_variant)};
    ua_variant v;
    EXPECT_EQ(decode(nested, [&](ua_decoder* d) { return ua_dict_decode_structure(d, &desc, &v); }), UA_EBADCALLDEPTH);
    EXPECT_TRUE(traced("ua_decode_variant_array: configured call depth reached"));
    // Dropping the first ten characters removes the outermost level and leaves nine arrays, which
    // still form a complete value.
    std::string shallower = nested.substr(10);
    ASSERT_EQ(decode(shallower, [&](ua_decoder* d) { return ua_dict_decode_structure(d, &desc, &v); }), 0);
    ua_dict_free_structure(&desc, &v);
}

TEST_F(Dictionary, ServiceContextTableOrder)
{
    EXPECT_EQ(ua_servicecontext_validate_table(), 0);
    // The first number of an entry is the encoding id, the second the type id. Both columns have
    // to ascend strictly, so an equal neighbour is refused: first 397 twice, then, with the
    // encoding ids put right by 440, 395 twice.
    ua_servicecontext t[2] = {{397, 395, 0, {}}, {397, 438, 0, {}}};
    EXPECT_EQ(ua_servicecontext_validate(t, 2), -1);
    EXPECT_TRUE(traced("ua_servicecontext_validate_table: encoding ids of index 1 are not ascending: 397 <= 397"));
    t[1] = {440, 395, 0, {}};
    EXPECT_EQ(ua_servicecontext_validate(t, 2), -1);
    EXPECT_TRUE(traced("type ids of index 1 are not ascending: 395 <= 395"));
}

} // namespace
