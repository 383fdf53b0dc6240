// Raw field encoding: fixed-size slots of data set fields.
#include "es_fixture.h"

#include <embeddedstack/ua_raw.h>

#include <cstring>
#include <thread>

using namespace estest;

namespace {

// Builds the description of a raw field. In these tables rank -1 stands for a scalar, 1 for an
// array and 2 for a matrix. The dimensions are borrowed from the vector, which must outlive the
// result and must not be resized while it is in use.
ua_fieldmetadata field(uint8_t type, int32_t rank, std::vector<uint32_t>* dims, uint32_t maxlen)
{
    ua_fieldmetadata md;
    // Leaves the dimension pointer null and the count 0 when no vector is given.
    std::memset(&md, 0, sizeof md);
    md.built_in_type = type;
    md.value_rank = rank;
    md.max_string_length = maxlen;
    if (dims != nullptr) {
        md.array_dimensions = dims->data();
        md.no_of_array_dimensions = (int32_t)dims->size();
    }
    return md;
}

class RawFields : public EsTest
{
};

// Encodes a value into the fixed slot its field describes. A string slot is a 4 byte length plus
// max_string_length bytes, an array slot a 4 byte count plus room for the full dimension, and
// unused room is filled with zeros.
TEST_F(RawFields, EncodeTable)
{
    std::vector<uint32_t> four{4}, two_three{2, 3};
    ua_variant str;
    ua_variant_init(&str);
    str.type = UA_VT_STRING;
    ua_string_attach_const(&str.value.string, "abc");
    ua_variant null_str;
    ua_variant_init(&null_str);
    // Only the type is set, so the string stays null. It is written as length -1 and still fills
    // its 16 bytes of room.
    null_str.type = UA_VT_STRING;
    int32_t two_values[2] = {7, 8};
    ua_variant arr;
    ua_variant_init(&arr);
    arr.type = UA_VT_INT32 | UA_VARIANT_ARRAY;
    // Two elements in a field for four: count 2, then 07 and 08 as int32, then 8 zero bytes, 20
    // bytes altogether. The elements stay on the stack, so the Variant must not be cleared.
    arr.value.array = {2, two_values};
    ua_variant five;
    ua_variant_init(&five);
    five.type = UA_VT_INT32 | UA_VARIANT_ARRAY;
    int32_t five_values[5] = {1, 2, 3, 4, 5};
    five.value.array = {5, five_values};
    ua_variant i32;
    ua_variant_init(&i32);
    i32.type = UA_VT_INT32;
    i32.value.i32 = -2;
    int32_t mvalues[6] = {1, 2, 3, 4, 5, 6};
    // The first entry is the number of dimensions and the dimensions follow: 2, then 2 and 3.
    // Their product must match the 6 elements of marr.
    int32_t mdims[3] = {2, 2, 3};
    ua_variant_array marr{6, mvalues};
    ua_variant matrix;
    ua_variant_init(&matrix);
    matrix.type = UA_VT_INT32 | UA_VARIANT_MATRIX;
    matrix.value.matrix.array = &marr;
    matrix.value.matrix.dims = mdims;
    // The same "abc" under another name. Its 3 bytes do not fit the room of 2 in its row, and the
    // encoder must refuse it instead of cutting it.
    ua_variant long_str = str;
    ua_variant nodeid;
    ua_variant_init(&nodeid);
    nodeid.type = UA_VT_NODEID;

    struct {
        const char* name;
        const ua_variant* value;
        ua_fieldmetadata md;
        int result;
        std::string bytes;
    } rows[] = {
        {"string in 16", &str, field(UA_VT_STRING, -1, nullptr, 16), 0, "03000000" "616263" + std::string(26, '0')},
        {"null string in 16", &null_str, field(UA_VT_STRING, -1, nullptr, 16), 0, "ffffffff" + std::string(32, '0')},
        {"string longer than its room", &long_str, field(UA_VT_STRING, -1, nullptr, 2), UA_EBADINVALIDARGUMENT, ""},
        {"int32 array 2 of 4", &arr, field(UA_VT_INT32, 1, &four, 0), 0,
         "02000000" "07000000" "08000000" + std::string(16, '0')},
        {"int32 array 5 of 4", &five, field(UA_VT_INT32, 1, &four, 0), UA_EBADINVALIDARGUMENT, ""},
        {"int32 scalar", &i32, field(UA_VT_INT32, -1, nullptr, 0), 0, "feffffff"},
        {"matrix 2x3 in a 2x3 field", &matrix, field(UA_VT_INT32, 2, &two_three, 0), UA_EBADNOTSUPPORTED, ""},
        {"matrix in a one-dimensional field", &matrix, field(UA_VT_INT32, 1, &four, 0), UA_EBADINVALIDARGUMENT, ""},
        {"nodeid has no raw form", &nodeid, field(UA_VT_NODEID, -1, nullptr, 0), UA_EBADINVALIDARGUMENT, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string out;
        EXPECT_EQ(encode([&](ua_encoder* e) { return pubsub_encode_raw(e, row.value, &row.md); }, out), row.result);
        // Bytes are compared for successful rows only; the test makes no promise about the output
        // after a refusal.
        if (row.result == 0) {
            EXPECT_EQ(out, row.bytes);
        }
    }
    // Comes from the row that puts the matrix into a one-dimensional field. The lines are not
    // cleared between rows, so it can be looked up after the loop.
    EXPECT_TRUE(traced("pubsub_encode_raw - matrix of rank 2 does not match expected rank 1"));
}

// Encodes a field that has no value. A missing string becomes length -1 plus zeroed room, while a
// missing array becomes count 0 plus zeroed room: three uint16 give 4 + 6 bytes. Expected texts
// count hex digits, so 32 zeros are the 16 bytes of a Guid.
TEST_F(RawFields, DefaultsTable)
{
    std::vector<uint32_t> three{3};
    struct {
        ua_fieldmetadata md;
        int result;
        std::string bytes;
    } rows[] = {
        {field(UA_VT_GUID, -1, nullptr, 0), 0, std::string(32, '0')},
        {field(UA_VT_DOUBLE, -1, nullptr, 0), 0, std::string(16, '0')},
        {field(UA_VT_STRING, -1, nullptr, 4), 0, "ffffffff" "00000000"},
        {field(UA_VT_BYTESTRING, -1, nullptr, 2), 0, "ffffffff" "0000"},
        {field(UA_VT_UINT16, 1, &three, 0), 0, "00000000" "000000000000"},
        {field(UA_VT_INT32, 0, nullptr, 0), UA_EBADINVALIDARGUMENT, ""},
        {field(UA_VT_INT32, 2, &three, 0), UA_EBADNOTSUPPORTED, ""},
    };
    for (const auto& row : rows) {
        std::string out;
        EXPECT_EQ(encode([&](ua_encoder* e) { return pubsub_encode_raw_default(e, &row.md); }, out), row.result);
        if (row.result == 0) {
            EXPECT_EQ(out, row.bytes);
        }
    }
    EXPECT_TRUE(traced("pubsub_encode_raw_default - matrix values not supported"));
    EXPECT_TRUE(traced("pubsub_encode_raw_default - configuration error - rawencoding does not allow value rank 0"));
}

// Runs two field types with different default bytes side by side. If the calls shared one zero
// value, a thread could pick up the type of the other and write the wrong bytes.
TEST_F(RawFields, DefaultsOnTwoThreadsAtOnce)
{
    // Each call works on its own zero value.
    ua_fieldmetadata a = field(UA_VT_INT32, -1, nullptr, 0);
    ua_fieldmetadata b = field(UA_VT_STRING, -1, nullptr, 4);
    // Encoder and buffer are local to each round, so the threads share nothing of the test's own.
    // Mismatches go to a counter that one thread alone writes.
    auto run = [this](const ua_fieldmetadata* md, const char* expected, int* bad) {
        for (int i = 0; i < 2000; ++i) {
            // Enough for both defaults, which take 4 and 8 bytes.
            uint8_t mem[16];
            ua_buffer buf;
            ua_buffer_attach(&buf, mem, sizeof mem);
            ua_encoder e;
            ua_encoder_attach(&e, &buf);
            if (pubsub_encode_raw_default(&e, md) != 0 || hex(mem, buf.pos) != expected) ++*bad;
        }
    };
    int bad_a = 0, bad_b = 0;
    std::thread t1(run, &a, "00000000", &bad_a);
    std::thread t2(run, &b, "ffffffff00000000", &bad_b);
    // The counters are plain ints and may only be read once both threads have been joined.
    t1.join();
    t2.join();
    EXPECT_EQ(bad_a, 0);
    EXPECT_EQ(bad_b, 0);
}

// Decodes raw slots and encodes the result with the same description. The first row has a stray
// byte ee behind the slot: exactly 4 + 16 = 20 bytes must be consumed, so that the next field
// would start at the right place.
TEST_F(RawFields, DecodeTable)
{
    // The vector two holds two dimensions of 2. Combined with rank 1 it is a contradiction, which
    // the decoder must refuse even though enough input is present.
    std::vector<uint32_t> four{4}, two{2, 2};
    struct {
        const char* name;
        ua_fieldmetadata md;
        std::string input;
        int result;
        uint32_t consumed;
        std::string reencoded; // raw form of the decoded value, when it decodes
    } rows[] = {
        {"string in 16", field(UA_VT_STRING, -1, nullptr, 16), "03000000" "616263" + std::string(26, '0') + "ee", 0, 20,
         "03000000" "616263" + std::string(26, '0')},
        {"null bytestring in 8", field(UA_VT_BYTESTRING, -1, nullptr, 8), "ffffffff" + std::string(16, '0'), 0, 12,
         "ffffffff" + std::string(16, '0')},
        {"string longer than its room", field(UA_VT_STRING, -1, nullptr, 2), "03000000" "616263", UA_EBADLIMITEXCEEDED, 0, ""},
        {"padding missing", field(UA_VT_STRING, -1, nullptr, 16), "03000000" "616263", UA_EBADNOSPACE, 0, ""},
        {"int32 array 2 of 4", field(UA_VT_INT32, 1, &four, 0), "02000000" "07000000" "08000000" + std::string(16, '0'), 0,
         20, "02000000" "07000000" "08000000" + std::string(16, '0')},
        {"int32 array 5 of 4", field(UA_VT_INT32, 1, &four, 0), "05000000" + std::string(32, '0'), UA_EBADINVALIDARGUMENT,
         0, ""},
        {"array field cut short", field(UA_VT_INT32, 1, &four, 0), "02000000" "07000000", UA_EBADNOSPACE, 0, ""},
        {"array length -2", field(UA_VT_INT32, 1, &four, 0), "feffffff" + std::string(32, '0'), UA_EBADDECODINGERROR, 0, ""},
        {"string array element longer than its room", field(UA_VT_STRING, 1, &four, 1),
         "01000000" "05000000" + std::string(32, '1'), UA_EBADLIMITEXCEEDED, 0, ""},
        {"two array dimensions", field(UA_VT_INT32, 1, &two, 0), std::string(40, '0'), UA_EBADINVALIDARGUMENT, 0, ""},
        {"boolean byte 2 reads as true", field(UA_VT_BOOLEAN, -1, nullptr, 0), "02", 0, 1, "01"},
        {"guid", field(UA_VT_GUID, -1, nullptr, 0), "912b967275fae64a8d28b404dc7daf63", 0, 16,
         "912b967275fae64a8d28b404dc7daf63"},
        {"matrix field", field(UA_VT_INT32, 2, &two, 0), "00", UA_EBADNOTSUPPORTED, 0, ""},
        {"rank 0", field(UA_VT_INT32, 0, nullptr, 0), "00", UA_EBADINVALIDARGUMENT, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Deliberately not initialised: the decoder must set it on failure as well, which the
        // check in the else branch relies on.
        ua_variant v;
        uint32_t consumed = 0;
        int r = decode(row.input, [&](ua_decoder* d) { return pubsub_decode_raw(d, &row.md, &v); }, &consumed);
        EXPECT_EQ(r, row.result);
        if (r == 0) {
            EXPECT_EQ(consumed, row.consumed);
            std::string out;
            // Shows what the decoder normalised. A boolean byte 02 is stored as true and comes
            // back as 01.
            EXPECT_EQ(encode([&](ua_encoder* e) { return pubsub_encode_raw(e, &v, &row.md); }, out), 0);
            EXPECT_EQ(out, row.reencoded);
            ua_variant_clear(&v);
        } else {
            // A failed decode must leave a null Variant behind, so a caller has nothing to clear.
            EXPECT_EQ(v.type, 0);
        }
        EXPECT_EQ(mem_heap_in_use(), heapAtStart_);
    }
}

} // namespace
