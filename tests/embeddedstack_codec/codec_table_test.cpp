// The codec table: exact bytes and result codes of the binary decoder and encoder, each input
// decoded, re-encoded and compared; failures leave no heap blocks behind (fixture).
#include "es_fixture.h"

#include <embeddedstack/ua_types.h>

#include <cstring>

using namespace estest;

namespace {

// Picks the typed decoder for a built-in type code, so one table can drive nine record types. The
// caller must pass a record large and aligned enough for the type chosen. A code without a case
// returns -100, which no row expects, so a row with an unhandled type fails its result check
// instead of passing unnoticed.
int decodeAs(uint8_t code, ua_decoder* d, void* rec)
{
    switch (code) {
    case UA_VT_STRING: return ua_decode_string(d, (ua_string*)rec);
    case UA_VT_BYTESTRING: return ua_decode_bytestring(d, (ua_bytestring*)rec);
    case UA_VT_NODEID: return ua_decode_nodeid(d, (ua_nodeid*)rec);
    case UA_VT_EXPANDEDNODEID: return ua_decode_expandednodeid(d, (ua_expandednodeid*)rec);
    case UA_VT_LOCALIZEDTEXT: return ua_decode_localizedtext(d, (ua_localizedtext*)rec);
    case UA_VT_VARIANT: return ua_decode_variant(d, (ua_variant*)rec);
    case UA_VT_DATAVALUE: return ua_decode_datavalue(d, (ua_datavalue*)rec);
    case UA_VT_EXTENSIONOBJECT: return ua_decode_extensionobject(d, (ua_extensionobject*)rec);
    case UA_VT_DIAGNOSTICINFO: return ua_decode_diagnosticinfo(d, (ua_diagnosticinfo*)rec);
    default: return -100;
    }
}

// Encoder counterpart of decodeAs. The table test hands it the same code and the same record that
// decodeAs filled, so both switches must map a code to the same record type. A type added only to
// the decoder shows up as -100 where 0 is expected.
int encodeAs(uint8_t code, ua_encoder* e, const void* rec)
{
    switch (code) {
    case UA_VT_STRING: return ua_encode_string(e, (const ua_string*)rec);
    case UA_VT_BYTESTRING: return ua_encode_bytestring(e, (const ua_bytestring*)rec);
    case UA_VT_NODEID: return ua_encode_nodeid(e, (const ua_nodeid*)rec);
    case UA_VT_EXPANDEDNODEID: return ua_encode_expandednodeid(e, (const ua_expandednodeid*)rec);
    case UA_VT_LOCALIZEDTEXT: return ua_encode_localizedtext(e, (const ua_localizedtext*)rec);
    case UA_VT_VARIANT: return ua_encode_variant(e, (const ua_variant*)rec);
    case UA_VT_DATAVALUE: return ua_encode_datavalue(e, (const ua_datavalue*)rec);
    case UA_VT_EXTENSIONOBJECT: return ua_encode_extensionobject(e, (const ua_extensionobject*)rec);
    case UA_VT_DIAGNOSTICINFO: return ua_encode_diagnosticinfo(e, (const ua_diagnosticinfo*)rec);
    default: return -100;
    }
}

// Releases what a successful decodeAs put into the record. An unknown code is ignored without a
// sign here, so a type added to the other two switches but not to this one is noticed only through
// the heap comparison, and only if its record owns heap memory.
void clearAs(uint8_t code, void* rec)
{
    switch (code) {
    case UA_VT_STRING: ua_string_clear((ua_string*)rec); break;
    case UA_VT_BYTESTRING: ua_bytestring_clear((ua_bytestring*)rec); break;
    case UA_VT_NODEID: ua_nodeid_clear((ua_nodeid*)rec); break;
    case UA_VT_EXPANDEDNODEID: ua_expandednodeid_clear((ua_expandednodeid*)rec); break;
    case UA_VT_LOCALIZEDTEXT: ua_localizedtext_clear((ua_localizedtext*)rec); break;
    case UA_VT_VARIANT: ua_variant_clear((ua_variant*)rec); break;
    case UA_VT_DATAVALUE: ua_datavalue_clear((ua_datavalue*)rec); break;
    case UA_VT_EXTENSIONOBJECT: ua_extensionobject_clear((ua_extensionobject*)rec); break;
    case UA_VT_DIAGNOSTICINFO: ua_diagnosticinfo_clear((ua_diagnosticinfo*)rec); break;
    default: break;
    }
}

// Repeats a piece of hex text n times. Since two digits make one byte, rep("61", 1000) gives 2000
// characters for 1000 bytes; a count of zero or less gives an empty string.
std::string rep(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// One row: hex input, expected decoder code and expected hex after encoding the decoded record
// again. The expected trace is matched for successful rows as well as failing ones, because some
// inputs are accepted with a complaint.
struct Case {
    const char* name;
    uint8_t type;
    std::string input;
    int result;
    // Needed only where the encoder picks another form than the input had. Rows that fail to
    // decode leave it empty too, and it is not looked at for them.
    std::string reencoded; // empty: the input itself
    const char* trace;     // a line the decode must write, or nullptr
};

// Builds the rows on the first call, since le32 and rep produce some inputs at run time. The split
// literals are joined by the compiler and only mark field borders: "020001" "01000000" is form 2,
// namespace bytes 00 01 (256, low byte first) and id 1. Keep the pieces in wire order when adding
// a row.
const std::vector<Case>& cases()
{
    // Some over-limit rows, such as the ByteString of 65536 bytes and the array of 1001, carry a
    // length and no content. They expect the limit code and not the decoding error of a short
    // input, so the limit has to be checked before the content is read. Matrix rows start with c6,
    // which is array 0x80, dimensions 0x40 and int32 6; dimensions 2 and 3 need exactly 6
    // elements.
    static const std::vector<Case> table = {
        // NodeId forms
        {"nodeid two-byte", UA_VT_NODEID, "00ff", 0, "", nullptr},
        {"nodeid four-byte", UA_VT_NODEID, "01000001", 0, "", nullptr},
        {"nodeid four-byte ns 255 id 65535", UA_VT_NODEID, "01ffffff", 0, "", nullptr},
        {"nodeid seven-byte", UA_VT_NODEID, "020001" "01000000", 0, "", nullptr},
        {"nodeid numeric form of a small id is re-encoded in two bytes", UA_VT_NODEID, "020000" "07000000", 0, "0007", nullptr},
        {"nodeid string", UA_VT_NODEID, "030100" "02000000" "6162", 0, "", nullptr},
        {"nodeid guid", UA_VT_NODEID, "040200" "912b9672" "75fa" "e64a" "8d28b404dc7daf63", 0, "", nullptr},
        {"nodeid opaque", UA_VT_NODEID, "050300" "03000000" "aabbcc", 0, "", nullptr},
        {"nodeid with server index flag is no plain nodeid", UA_VT_NODEID, "41010200", UA_EBADDECODINGERROR, "", nullptr},
        {"nodeid form 6", UA_VT_NODEID, "06", UA_EBADDECODINGERROR, "", nullptr},
        {"nodeid cut short", UA_VT_NODEID, "0200", UA_EBADDECODINGERROR, "", nullptr},
        {"nodeid string cut short", UA_VT_NODEID, "030100" "05000000" "6162", UA_EBADDECODINGERROR, "", nullptr},
        {"expanded nodeid with server index", UA_VT_EXPANDEDNODEID, "41010200" "07000000", 0, "", nullptr},
        {"expanded nodeid with uri", UA_VT_EXPANDEDNODEID, "81010200" "03000000" "75726e", 0, "", nullptr},
        // Strings
        {"string of 1000 bytes", UA_VT_STRING, le32(1000) + rep("61", 1000), 0, "", nullptr},
        {"string of 1001 bytes", UA_VT_STRING, le32(1001) + rep("61", 1001), UA_EBADLIMITEXCEEDED, "",
         "ua_decode_string: string length exceeds configured limit: 1001"},
        {"string length -1 is null", UA_VT_STRING, "ffffffff", 0, "", nullptr},
        {"string length 0 is empty", UA_VT_STRING, "00000000", 0, "", nullptr},
        {"string length -2", UA_VT_STRING, "feffffff", UA_EBADDECODINGERROR, "", nullptr},
        {"string cut short", UA_VT_STRING, "05000000" "6162", UA_EBADDECODINGERROR, "", nullptr},
        {"bytestring length -1", UA_VT_BYTESTRING, "ffffffff", 0, "", nullptr},
        {"bytestring length 0", UA_VT_BYTESTRING, "00000000", 0, "", nullptr},
        {"bytestring of 65535 bytes", UA_VT_BYTESTRING, le32(65535) + rep("5a", 65535), 0, "", nullptr},
        {"bytestring of 65536 bytes", UA_VT_BYTESTRING, le32(65536), UA_EBADLIMITEXCEEDED, "",
         "ua_decode_bytestring: bytestring length exceeds configured limit: 65536"},
        {"localized text with both parts", UA_VT_LOCALIZEDTEXT, "03" "02000000" "6465" "01000000" "78", 0, "", nullptr},
        {"localized text empty text becomes absent", UA_VT_LOCALIZEDTEXT, "02" "00000000", 0, "00", nullptr},
        // Variants
        {"variant int32", UA_VT_VARIANT, "06" "05000000", 0, "", nullptr},
        {"variant null", UA_VT_VARIANT, "00", 0, "", nullptr},
        {"variant string", UA_VT_VARIANT, "0c" "02000000" "6869", 0, "", nullptr},
        {"variant guid", UA_VT_VARIANT, "0e" "912b967275fae64a8d28b404dc7daf63", 0, "", nullptr},
        {"variant holding a variant scalar", UA_VT_VARIANT, "18" "0601000000", UA_EBADDECODINGERROR, "", nullptr},
        {"variant holding a diagnosticinfo", UA_VT_VARIANT, "19" "00", UA_EBADDECODINGERROR, "", nullptr},
        {"variant array of variants", UA_VT_VARIANT, "98" "02000000" "0601000000" "0c" "01000000" "61", 0, "", nullptr},
        {"variant array empty", UA_VT_VARIANT, "86" "00000000", 0, "", nullptr},
        {"variant array null", UA_VT_VARIANT, "86" "ffffffff", 0, "", nullptr},
        {"variant array length -2", UA_VT_VARIANT, "86" "feffffff", UA_EBADDECODINGERROR, "", nullptr},
        {"variant array of 1001", UA_VT_VARIANT, "86" + le32(1001), UA_EBADLIMITEXCEEDED, "",
         "ua_decode_variant_array: array length exceeds configured limit: 1001"},
        {"variant array of diagnosticinfos", UA_VT_VARIANT, "99" "01000000" "00", UA_EBADDECODINGERROR, "", nullptr},
        {"variant array cut in its third element", UA_VT_VARIANT, "8c" "03000000" "0100000061" "0100000062" "05000000",
         UA_EBADDECODINGERROR, "", nullptr},
        {"matrix 2x3 over 6 elements", UA_VT_VARIANT,
         "c6" "06000000" "01000000" "02000000" "03000000" "04000000" "05000000" "06000000" "02000000" "02000000" "03000000",
         0, "", nullptr},
        {"matrix 2x3 over 5 elements", UA_VT_VARIANT,
         "c6" "05000000" "01000000" "02000000" "03000000" "04000000" "05000000" "02000000" "02000000" "03000000",
         UA_EBADDECODINGERROR, "", nullptr},
        {"matrix of strings 1x2", UA_VT_VARIANT, "cc" "02000000" "0100000061" "0100000062" "02000000" "01000000" "02000000", 0,
         "", nullptr},
        {"matrix with 1001 dimensions", UA_VT_VARIANT, "c6" "00000000" + le32(1001), UA_EBADDECODINGERROR, "", nullptr},
        {"empty matrix without dimensions", UA_VT_VARIANT, "c6" "00000000" "00000000", 0, "", nullptr},
        {"empty matrix with a zero dimension", UA_VT_VARIANT, "c6" "00000000" "02000000" "00000000" "03000000", 0, "", nullptr},
        {"empty matrix of strings", UA_VT_VARIANT, "cc" "00000000" "01000000" "00000000", 0, "", nullptr},
        {"matrix of one element without dimensions", UA_VT_VARIANT, "c6" "01000000" "05000000" "00000000",
         UA_EBADDECODINGERROR, "", nullptr},
        {"matrix of no element with dimensions 2x2", UA_VT_VARIANT, "c6" "00000000" "02000000" "02000000" "02000000",
         UA_EBADDECODINGERROR, "", nullptr},
        {"matrix with a negative dimension", UA_VT_VARIANT, "c6" "00000000" "02000000" "ffffffff" "00000000",
         UA_EBADDECODINGERROR, "", nullptr},
        {"matrix whose dimensions multiply past 1000", UA_VT_VARIANT, "c6" "00000000" "02000000" "e8030000" "02000000",
         UA_EBADDECODINGERROR, "", nullptr},
        {"dimensions flag without array flag", UA_VT_VARIANT, "46" "00000000", UA_EBADDECODINGERROR, "", nullptr},
        // DataValues
        {"datavalue value and status", UA_VT_DATAVALUE, "03" "0605000000" "00000080", 0, "", nullptr},
        {"datavalue picoseconds are skipped", UA_VT_DATAVALUE,
         "3d" "0605000000" "0100000000000000" "0700" "0200000000000000" "0900", 0,
         "0d" "0605000000" "0100000000000000" "0200000000000000", nullptr},
        {"datavalue cut after its variant", UA_VT_DATAVALUE, "03" "0c0100000061" "0000", UA_EBADDECODINGERROR, "", nullptr},
        // DiagnosticInfos
        {"diagnosticinfo with ten inner records", UA_VT_DIAGNOSTICINFO, rep("40", 10) + "00", 0, "", nullptr},
        {"diagnosticinfo with eleven inner records", UA_VT_DIAGNOSTICINFO, rep("40", 11) + "00", UA_EBADCALLDEPTH, "",
         "ua_decode_diagnosticinfo: configured call depth reached"},
        {"diagnosticinfo with all fields", UA_VT_DIAGNOSTICINFO,
         "7f" "01000000" "02000000" "03000000" "04000000" "02000000" "6869" "00000080" "20" "05000080", 0, "", nullptr},
        // ExtensionObjects
        {"extensionobject with an unknown id keeps its body", UA_VT_EXTENSIONOBJECT, "01000f27" "01" "03000000" "aabbcc", 0,
         "", "ua_decode_extensionobject: could not find properties for nodeid from namespace: 0"},
        {"extensionobject with an unknown string id", UA_VT_EXTENSIONOBJECT, "030200" "01000000" "78" "01" "00000000", 0, "",
         "could not find properties for nodeid from namespace: 2"},
        {"extensionobject without body", UA_VT_EXTENSIONOBJECT, "0000" "00", 0, "", nullptr},
        {"extensionobject range", UA_VT_EXTENSIONOBJECT, "01007603" "01" "10000000" "000000000000f03f" "0000000000000040", 0,
         "", nullptr},
        {"extensionobject sent length 0 is read anyway", UA_VT_EXTENSIONOBJECT,
         "01007603" "01" "00000000" "000000000000f03f" "0000000000000040", 0,
         "01007603" "01" "10000000" "000000000000f03f" "0000000000000040",
         "ua_decode_encodeableobject: extensionobject has encoded length 0, actual length=16"},
        {"extensionobject wrong length", UA_VT_EXTENSIONOBJECT,
         "01007603" "01" "11000000" "000000000000f03f" "0000000000000040", 0,
         "01007603" "01" "10000000" "000000000000f03f" "0000000000000040",
         "extensionobject length is incorrect, encoded length=17, actual length=16"},
        {"extensionobject body longer than its structure: the next value follows the sent length", UA_VT_VARIANT,
         "96" "02000000" "01007603" "01" "14000000" "000000000000f03f" "0000000000000040" "aabbccdd"
         "01007603" "01" "10000000" "0000000000000840" "0000000000001040",
         0,
         "96" "02000000" "01007603" "01" "10000000" "000000000000f03f" "0000000000000040"
         "01007603" "01" "10000000" "0000000000000840" "0000000000001040",
         "extensionobject length is incorrect, encoded length=20, actual length=16"},
        {"extensionobject negative length", UA_VT_EXTENSIONOBJECT, "01007603" "01" "ffffffff", UA_EBADDECODINGERROR, "",
         "ua_decode_encodeableobject: invalid extensionobject length: -1"},
        {"extensionobject body cut short", UA_VT_EXTENSIONOBJECT, "01007603" "01" "10000000" "000000000000f03f",
         UA_EBADDECODINGERROR, "", nullptr},
        {"extensionobject xml body", UA_VT_EXTENSIONOBJECT, "0000" "02" "00000000", UA_EBADNOTSUPPORTED, "", nullptr},
        {"extensionobject encoding byte 3", UA_VT_EXTENSIONOBJECT, "0000" "03", UA_EBADDECODINGERROR, "", nullptr},
        {"extensionobject in a variant", UA_VT_VARIANT, "16" "01007603" "01" "10000000" "000000000000f03f" "0000000000000040",
         0, "", nullptr},
    };
    // The returned reference stays valid for the whole run because the table is static.
    return table;
}

// Adds nothing to the base fixture; heapAtStart_, the figure the table test compares the heap
// with, is inherited.
class CodecTable : public EsTest
{
};

// Runs a row through decode, result check, trace check, re-encode and clear, then compares the
// heap. Failures are reported with EXPECT, so one bad row does not hide the rows after it.
TEST_F(CodecTable, DecodesAndReEncodesEveryCase)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Trace lines pile up across rows. Without this, a line written by an earlier row could
        // satisfy the trace check of a later one.
        traceLines().clear();
        // Raw storage reused for whichever record type the row names. It must stay at least as
        // large as the largest record decodeAs can fill, and as strictly aligned; check the 256
        // when a record grows.
        alignas(16) unsigned char rec[256];
        std::memset(rec, 0xA5, sizeof rec); // decoders must not rely on zeroed records
        int r = decode(c.input, [&](ua_decoder* d) { return decodeAs(c.type, d, rec); });
        EXPECT_EQ(r, c.result);
        // Checked whatever the result was: the row with sent length 17 for a 16 byte Range decodes
        // with code 0 and must still leave its complaint.
        if (c.trace != nullptr) {
            EXPECT_TRUE(traced(c.trace)) << "missing trace line: " << c.trace;
        }
        // Tests the actual result, not the expected one, because only a successful decode leaves a
        // record worth encoding and clearing. After a failure nothing is cleared here: the decoder
        // must already have given back what it took.
        if (r == 0) {
            std::string out;
            EXPECT_EQ(encode([&](ua_encoder* e) { return encodeAs(c.type, e, rec); }, out), 0);
            // The encoder is free to choose a shorter form. Input 020000 07000000 decodes to
            // namespace 0, id 7 and comes back as 0007, which is why that row names its own
            // output.
            EXPECT_EQ(out, c.reencoded.empty() ? c.input : c.reencoded);
            // Has to come after the encoding, which still reads the record, and before the heap
            // comparison, which would otherwise count the record's blocks as lost.
            clearAs(c.type, rec);
        }
        // Compared per row, so a lost block is reported under the name of the row that lost it.
        // The array cut in its third element is such a probe: two strings have been decoded by the
        // time the third fails.
        EXPECT_EQ(mem_heap_in_use(), heapAtStart_);
    }
}

// Steps over the borders between the numeric forms. Namespace 0 with id 255 fits two bytes and id
// 256 needs four; id 65536 or namespace 256 no longer fits the four-byte form and needs seven.
TEST_F(CodecTable, NodeIdFormsAreTheSmallest)
{
    struct {
        uint16_t ns;
        uint32_t id;
        const char* bytes;
    } rows[] = {{0, 255, "00ff"}, {0, 256, "01000001"}, {255, 65535, "01ffffff"}, {0, 65536, "020000" "00000100"},
                {256, 1, "020001" "01000000"}};
    for (const auto& row : rows) {
        ua_nodeid id;
        ua_nodeid_init(&id);
        ua_nodeid_set_numeric(&id, row.ns, row.id);
        std::string out;
        EXPECT_EQ(encode([&](ua_encoder* e) { return ua_encode_nodeid(e, &id); }, out), 0);
        EXPECT_EQ(out, row.bytes);
    }
    ua_nodeid bad;
    ua_nodeid_init(&bad);
    // An identifier type the encoder does not know. It must be refused with an encoding error, as
    // there is no form byte to write for it.
    bad.identifier_type = 7;
    std::string out;
    EXPECT_EQ(encode([&](ua_encoder* e) { return ua_encode_nodeid(e, &bad); }, out), UA_EBADENCODINGERROR);
}

// Hands the encoder records that a decoder would not produce but a caller can build by hand, and
// pins the code for each refusal. The DataValue in between is a positive case.
TEST_F(CodecTable, EncoderRefusals)
{
    std::string out;
    // A Variant holding a Variant scalar does not encode.
    ua_variant inner;
    ua_variant_init(&inner);
    ua_variant outer;
    ua_variant_init(&outer);
    // The scalar type without the array flag is what gets refused. An array of Variants is
    // allowed, as the table row starting with 98 shows.
    outer.type = UA_VT_VARIANT;
    // The inner Variant is a well-formed null one, so the refusal can only come from the outer
    // type.
    outer.value.ptr = &inner;
    EXPECT_EQ(encode([&](ua_encoder* e) { return ua_encode_variant(e, &outer); }, out), UA_EBADINVALIDARGUMENT);
    // The dimensions flag alone writes nothing.
    ua_variant dims;
    ua_variant_init(&dims);
    // 0x46 is the dimensions flag 0x40 plus int32 (6), without the array flag 0x80. The decoder
    // refuses the same byte in the table above.
    dims.type = 0x46;
    EXPECT_EQ(encode([&](ua_encoder* e) { return ua_encode_variant(e, &dims); }, out), UA_EBADENCODINGERROR);
    EXPECT_EQ(out, "");
    // A matrix without its dimension array writes nothing.
    ua_variant m;
    ua_variant_init(&m);
    // Both flags are set this time, but the matrix pointers are still as ua_variant_init left
    // them. The encoder has to notice this before it writes the type byte, or the output would not
    // be empty.
    m.type = 0xC6;
    EXPECT_EQ(encode([&](ua_encoder* e) { return ua_encode_variant(e, &m); }, out), UA_EBADENCODINGERROR);
    EXPECT_EQ(out, "");
    // A DataValue with zero timestamps has no timestamp bits.
    ua_datavalue dv;
    // Zeroing the whole record is what makes both timestamps zero, and so absent from the mask.
    std::memset(&dv, 0, sizeof dv);
    dv.value.type = UA_VT_INT32;
    dv.value.value.i32 = 5;
    dv.status = 0x80000000u;
    EXPECT_EQ(encode([&](ua_encoder* e) { return ua_encode_datavalue(e, &dv); }, out), 0);
    // The mask 03 announces only value and status. Then come the int32 Variant 06 05000000 and the
    // status 0x80000000 with its low byte first.
    EXPECT_EQ(out, "03" "0605000000" "00000080");
    // Body kind 1 without a description.
    ua_extensionobject eo;
    std::memset(&eo, 0, sizeof eo);
    eo.body_kind = UA_EXTOBJ_DECODED;
    // No structure description is found under this index, so the encoder cannot tell how to write
    // the body.
    eo.struct_index = 500;
    int dummy = 0;
    // A real object is attached so that the body pointer is not null and the failed lookup is what
    // decides the result.
    eo.body.obj = &dummy;
    EXPECT_EQ(encode([&](ua_encoder* e) { return ua_encode_extensionobject(e, &eo); }, out), UA_EBADNOTFOUND);
}

// Covers what happens when a value does not fit the current buffer: an error when there is no next
// buffer, a split when the caller has chained one, and the same split when reading back.
TEST_F(CodecTable, EncoderBufferLimits)
{
    // A value split over a full caller buffer needs a new buffer; none may be taken.
    std::string out;
    uint32_t v = 0x01020304;
    // The buffer has 2 bytes and the value needs 4, so after two bytes the encoder asks for
    // another buffer. With a maximum of 0 new buffers the request fails.
    EXPECT_EQ(encode([&](ua_encoder* e) { return ua_encode_uint32(e, &v); }, out, 2), UA_EBADENCODERLIMIT);
    EXPECT_TRUE(traced("ua_encoder_newbuffer: maximum number of buffers reached: 0"));
    // Padding only fits the current buffer.
    EXPECT_EQ(encode([&](ua_encoder* e) { return ua_encoder_pad(e, 5); }, out, 4), UA_EBADNOSPACE);
    // A chain of caller buffers is used before any new buffer: a value split over two buffers.
    uint8_t m1[3], m2[8];
    ua_buffer b1, b2;
    ua_buffer_attach(&b1, m1, 3);
    ua_buffer_attach(&b2, m2, 8);
    // The link must be in place before encoding starts to fill b1, since the encoder follows it
    // once the 3 bytes are used up.
    b1.next = &b2;
    ua_encoder e;
    ua_encoder_attach(&e, &b1);
    uint8_t one = 9;
    EXPECT_EQ(ua_encode_byte(&e, &one), 0);
    // One byte of m1 is already taken, so the low bytes 04 03 go to the end of m1 and 02 01 open
    // m2.
    EXPECT_EQ(ua_encode_uint32(&e, &v), 0);
    EXPECT_EQ(hex(m1, 3) + hex(m2, b2.pos), "090403" "0201");
    // The position counts over the whole chain, 1 + 4 bytes, whereas b2.pos alone is 2.
    EXPECT_EQ(ua_encoder_position(&e), 5u);
    // Reading it back across the two buffers.
    b1.pos = 0;
    // Cuts b2 down to the 2 bytes written, so the decoder sees where the data ends. This must
    // happen before pos is reset, or the length would become 0. b1 was filled completely and keeps
    // its length of 3.
    b2.len = b2.pos;
    b2.pos = 0;
    ua_decoder d;
    ua_decoder_attach(&d, &b1);
    uint8_t first = 0;
    uint32_t back = 0;
    EXPECT_EQ(ua_decode_byte(&d, &first), 0);
    EXPECT_EQ(ua_decode_uint32(&d, &back), 0);
    EXPECT_EQ(back, v);
    EXPECT_EQ(ua_decoder_position(&d), 5u);
    // All 5 bytes are consumed. This read fails only because b2.len was reduced; with the full 8
    // bytes it would have found more to read.
    EXPECT_EQ(ua_decode_byte(&d, &first), UA_EBADDECODINGERROR);
}

// The NodeId takes 4 bytes and the encoding byte 1, so a 7 byte buffer leaves room for just two of
// the four length bytes. The length 16 must therefore end up as 10 00 at the end of m1 and 00 00
// at the start of m2.
TEST_F(CodecTable, ExtensionObjectLengthWrittenOverSplitPlaceholder)
{
    // Range in an ExtensionObject through a chain whose first buffer ends inside the length.
    uint8_t m1[7], m2[64];
    ua_buffer b1, b2;
    ua_buffer_attach(&b1, m1, sizeof m1);
    ua_buffer_attach(&b2, m2, sizeof m2);
    b1.next = &b2;
    ua_encoder e;
    ua_encoder_attach(&e, &b1);
    ua_extensionobject eo;
    std::memset(&eo, 0, sizeof eo);
    uint32_t index = 0;
    // Looks up the index at run time instead of fixing a number in the test; the encoder uses
    // struct_index to find how Range is laid out.
    const ua_dict_structure* range = ua_dict_ns0_structure("Range", &index);
    ASSERT_NE(range, nullptr);
    ua_range body{1.0, 2.0};
    eo.body_kind = UA_EXTOBJ_DECODED;
    eo.struct_index = index;
    // The record only borrows the stack object, so it must not be passed to
    // ua_extensionobject_clear.
    eo.body.obj = &body;
    // An ASSERT, because the bytes compared next mean nothing if encoding stopped halfway.
    ASSERT_EQ(ua_encode_extensionobject(&e, &eo), 0);
    EXPECT_EQ(hex(m1, 7) + hex(m2, b2.pos), "01007603" "01" "1000" "0000" "000000000000f03f" "0000000000000040");
}

} // namespace
