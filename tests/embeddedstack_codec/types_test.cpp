// Compare, copy and clear of the built-in value records, and the NodeId text forms.
#include "es_fixture.h"

#include <embeddedstack/ua_types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

using namespace estest;

namespace {

class BuiltinTypes : public EsTest
{
};

// Pins the cases where the compare functions differ from plain C++ operators.
TEST_F(BuiltinTypes, ScalarCompareRules)
{
    double nan = std::nan(""), one = 1.0;
    // With the C++ operators NaN is neither equal to itself nor smaller than 1.0. Here it equals
    // itself and sorts below numbers, which gives a consistent order.
    EXPECT_EQ(ua_double_compare(&nan, &nan), 0);
    EXPECT_EQ(ua_double_compare(&nan, &one), -1);
    EXPECT_EQ(ua_double_compare(&one, &nan), 1);
    uint8_t two = 2, b1 = 1, b0 = 0;
    // Two nonzero bytes both mean true, so 2 and 1 compare equal although the bytes differ.
    EXPECT_EQ(ua_boolean_compare(&two, &b1), 0);
    EXPECT_EQ(ua_boolean_compare(&b1, &two), 0);
    EXPECT_EQ(ua_boolean_compare(&b1, &b0), 1);
    // INT64_MIN has only the top bit set. It must sort after 5, so date values are ordered as
    // unsigned 64 bit numbers.
    int64_t top = INT64_MIN, small = 5;
    EXPECT_GT(ua_datetime_compare(&top, &small), 0);
}

// Null and empty strings remain distinguishable after a copy although they compare as equal. The
// owner flag decides whether clearing releases the characters.
TEST_F(BuiltinTypes, StringsNullEmptyAndOwnership)
{
    ua_string null_s, empty_s, cn, ce;
    ua_string_init(&null_s);
    ua_string_attach_const(&empty_s, "");
    ASSERT_EQ(ua_string_copy(&cn, &null_s), 0);
    ASSERT_EQ(ua_string_copy(&ce, &empty_s), 0);
    EXPECT_TRUE(ua_string_is_null(&cn));
    EXPECT_EQ(cn.len_flags, 0u);
    EXPECT_TRUE(ua_string_is_empty(&ce));
    // The copy of an empty string owns storage of its own, so it must be cleared even though it
    // has no characters. The copy of a null string has no flags set.
    EXPECT_NE(ce.len_flags & UA_STRING_OWNER, 0u);
    EXPECT_EQ(ua_string_compare(&cn, &ce), 0);
    ua_string_clear(&cn);
    ua_string_clear(&ce);
    // Clearing caller-owned characters frees nothing.
    ua_string borrowed;
    ua_string_attach_const(&borrowed, "abc");
    ua_string_clear(&borrowed);
    EXPECT_TRUE(ua_string_is_null(&borrowed));
    // A length of 0 is refused by the allocation; an empty string is made by attaching or copying
    // one.
    EXPECT_EQ(ua_string_alloc(&borrowed, 0), UA_EBADINVALIDARGUMENT);
}

// Unlike strings, a null ByteString (length -1) sorts before an empty one (length 0). Both copies
// keep their length and have no data, so there is nothing to clear.
TEST_F(BuiltinTypes, ByteStringLengths)
{
    ua_bytestring n{-1, nullptr}, e{0, nullptr}, cn, ce;
    EXPECT_LT(ua_bytestring_compare(&n, &e), 0);
    ASSERT_EQ(ua_bytestring_copy(&cn, &n), 0);
    ASSERT_EQ(ua_bytestring_copy(&ce, &e), 0);
    EXPECT_EQ(cn.length, -1);
    EXPECT_EQ(ce.length, 0);
    EXPECT_EQ(cn.data, nullptr);
    EXPECT_EQ(ce.data, nullptr);
}

// Covers three renderings: ua_nodeid_text for a short readable form, ua_nodeid_print into a
// caller's buffer, and ua_nodeid_to_string into an owned string.
TEST_F(BuiltinTypes, NodeIdCompareAndText)
{
    ua_nodeid num, str;
    ua_nodeid_init(&num);
    // Above the largest signed 32 bit number, so printing the id as signed would show up as a
    // negative value.
    ua_nodeid_set_numeric(&num, 2, 4000000000u);
    ua_string s;
    ua_string_attach_const(&s, "a");
    ua_nodeid_init(&str);
    str.identifier_type = UA_IDTYPE_STRING;
    str.nsindex = 2;
    str.identifier.string = &s;
    // Both have namespace 2, so the order comes from the identifier type: numeric before string.
    EXPECT_LT(ua_nodeid_compare(&num, &str), 0);
    EXPECT_STREQ(ua_nodeid_text(&num), "ns=2;i=4000000000");

    std::string hundred(100, 'x');
    ua_string longs;
    ua_string_attach_const(&longs, hundred.c_str());
    str.nsindex = 0;
    str.identifier.string = &longs;
    std::string text = ua_nodeid_text(&str);
    // Namespace 0 is left out of the text. A long identifier is cut to 2 + 58 + 3 = 63 characters,
    // dots included, which makes 64 bytes with the terminator.
    EXPECT_EQ(text, "s=" + std::string(58, 'x') + "...");
    EXPECT_EQ(text.size(), 63u);

    uint8_t bytes[] = {0xde, 0xad, 0xbe};
    ua_bytestring op{3, bytes};
    ua_nodeid opaque;
    ua_nodeid_init(&opaque);
    opaque.identifier_type = UA_IDTYPE_OPAQUE;
    opaque.identifier.opaque = &op;
    EXPECT_STREQ(ua_nodeid_text(&opaque), "b=deadbe");
    char buf[32];
    EXPECT_EQ(ua_nodeid_print(buf, sizeof buf, &opaque), 6);
    // The same three bytes that ua_nodeid_text shows as hex are printed here in Base64: de ad be
    // becomes 3q2+.
    EXPECT_STREQ(buf, "b=3q2+");
    // A null buffer of size 0 only measures: "ns=2;" has 5 characters, "i=" 2 and the number 10.
    // With a real buffer that is too small the call returns an error code instead of the length.
    EXPECT_EQ(ua_nodeid_print(nullptr, 0, &num), 17);
    EXPECT_EQ(ua_nodeid_print(buf, 5, &num), UA_EBADTRUNCATED);

    ua_string out;
    ASSERT_EQ(ua_nodeid_to_string(&num, &out), 0);
    EXPECT_STREQ(out.data, "ns=2;i=4000000000");
    // The string made by ua_nodeid_to_string belongs to the caller, unlike the pointer from
    // ua_nodeid_text.
    ua_string_clear(&out);
    EXPECT_STREQ(ua_nodeid_text(nullptr), "<null pointer>");

    // The text of one thread stays while another thread makes its own.
    const char* mine = ua_nodeid_text(&num);
    std::string theirs;
    // The text is copied into a std::string inside the thread, because the returned pointer refers
    // to text that belongs to that thread. The immediate join makes the copy readable afterwards.
    std::thread([&] { theirs = ua_nodeid_text(&opaque); }).join();
    EXPECT_EQ(theirs, "b=deadbe");
    EXPECT_STREQ(mine, "ns=2;i=4000000000");
}

// The first element copies well before the second fails, so the copy has to be undone halfway. The
// destination must then be a null Variant that needs no clearing.
TEST_F(BuiltinTypes, VariantCopyFailureLeavesNullVariant)
{
    // An array of NodeIds whose second element has an invalid identifier type.
    ua_nodeid ids[2];
    ua_nodeid_init(&ids[0]);
    ua_string s;
    ua_string_attach_const(&s, "abc");
    ids[0].identifier_type = UA_IDTYPE_STRING;
    ids[0].identifier.string = &s;
    ua_nodeid_init(&ids[1]);
    ids[1].identifier_type = 9;
    ua_variant src, dst;
    ua_variant_init(&src);
    src.type = UA_VT_NODEID | UA_VARIANT_ARRAY;
    src.value.array.len = 2;
    src.value.array.data = ids;
    EXPECT_NE(ua_variant_copy(&dst, &src), 0);
    EXPECT_EQ(dst.type, 0);

    ua_variant bad;
    ua_variant_init(&bad);
    // Dimensions flag without the array flag, the same malformed type the encoder and decoder
    // refuse.
    bad.type = 0x46;
    EXPECT_EQ(ua_variant_copy(&dst, &bad), UA_EBADINVALIDARGUMENT);
    EXPECT_EQ(dst.type, 0);
}

TEST_F(BuiltinTypes, MatrixCopyAndCompare)
{
    int32_t values[6] = {1, 2, 3, 4, 5, 6};
    // Count first, then the sizes: two dimensions, 2 and 3.
    int32_t dims[3] = {2, 2, 3};
    ua_variant_array arr{6, values};
    ua_variant m;
    ua_variant_init(&m);
    m.type = UA_VT_INT32 | UA_VARIANT_MATRIX;
    m.value.matrix.array = &arr;
    m.value.matrix.dims = dims;
    ua_variant c;
    ASSERT_EQ(ua_variant_copy(&c, &m), 0);
    EXPECT_EQ(ua_variant_compare(&c, &m), 0);
    // Changes the last element in the copy only, 6 to 7. If copy and source shared their elements,
    // the next comparison would still give 0.
    static_cast<int32_t*>(c.value.matrix.array->data)[5] = 7;
    EXPECT_GT(ua_variant_compare(&c, &m), 0);
    // Only the copy may be cleared; m points at arrays on the stack.
    ua_variant_clear(&c);
}

// The copy drops the symbolic id, the locale and the other low mask bits, and keeps the additional
// text and the inner record: 0x5F without 0x0F leaves 0x50.
TEST_F(BuiltinTypes, DiagnosticInfoCopyDropsIndices)
{
    ua_diagnosticinfo inner, outer, copy;
    std::memset(&inner, 0, sizeof inner);
    std::memset(&outer, 0, sizeof outer);
    inner.mask = 0x20;
    inner.inner_status = 0x80010000u;
    outer.mask = 0x5F;
    outer.symbolic_id = 4;
    outer.locale = 2;
    ua_string_attach_const(&outer.additional_info, "more");
    outer.inner = &inner;
    ASSERT_EQ(ua_diagnosticinfo_copy(&copy, &outer), 0);
    EXPECT_EQ(copy.symbolic_id, 0);
    EXPECT_EQ(copy.locale, 0);
    EXPECT_EQ(copy.mask, 0x50);
    // Copy and source now differ in their mask and indices and still compare as equal, so the
    // comparison ignores those parts.
    EXPECT_EQ(ua_diagnosticinfo_compare(&copy, &outer), 0);
    ua_diagnosticinfo_clear(&copy);
}

TEST_F(BuiltinTypes, ExtensionObjectWithoutDescription)
{
    ua_extensionobject a, b, c;
    std::memset(&a, 0, sizeof a);
    int body = 0;
    a.body_kind = UA_EXTOBJ_DECODED;
    a.struct_index = 3; // below the first structure index
    a.body.obj = &body;
    // Both records share the same body pointer, yet the comparison does not take this as equality:
    // without a description it reports an error.
    b = a;
    // The return value can be an error code as well as an order, so a nonzero result does not
    // always mean that the objects differ.
    EXPECT_EQ(ua_extensionobject_compare(&a, &b), UA_EBADNOTFOUND);
    EXPECT_EQ(ua_extensionobject_copy(&c, &a), UA_EBADNOTFOUND);
    // The failed copy leaves an object without a body, not a half-filled one.
    EXPECT_EQ(c.body_kind, 0);
}

// Checks the small helpers for time, formatting, Base64 and semaphores.
TEST_F(BuiltinTypes, PlatformHelpers)
{
    // The Unix epoch counted in 100 ns steps since the start of 1601.
    EXPECT_EQ(platform_datetime_from_time(0, 0), INT64_C(116444736000000000));
    int64_t s;
    long ns;
    // 10.6 s plus 1500 ms is 12.1 s. The nanoseconds first add up to 1100000000, so one second has
    // to be carried for the result to stay below a full second.
    platform_deadline(10, 600000000L, 1500, &s, &ns);
    EXPECT_EQ(s, 12);
    EXPECT_EQ(ns, 100000000L);
    char buf[16];
    // Four bytes hold three characters and the terminator. The cut is reported as an error, but
    // the text is still usable.
    EXPECT_EQ(ua_snprintf(buf, 4, "%s", "abcd"), UA_EBADTRUNCATED);
    EXPECT_STREQ(buf, "abc");
    // A null buffer is accepted only with size 0, where the call measures; a null buffer with a
    // nonzero size is an invalid argument.
    EXPECT_EQ(ua_snprintf(nullptr, 0, "%s", "abcd"), 4);
    EXPECT_EQ(ua_snprintf(nullptr, 3, "%s", "abcd"), UA_EBADINVALIDARGUMENT);
    struct {
        const char* in;
        size_t len;
        const char* out;
    } b64[] = {{"abc", 3, "YWJj"}, {"ab", 2, "YWI="}, {"a", 1, "YQ=="}, {"", 0, ""}};
    for (const auto& row : b64) {
        EXPECT_EQ(ua_base64_encode((const uint8_t*)row.in, row.len, buf, sizeof buf), (int)strlen(row.out));
        EXPECT_STREQ(buf, row.out);
    }
    // Returns the full length 8 even though only one group of 4 plus the terminator fits into 5
    // bytes. Callers must compare the result with their size to notice the cut.
    EXPECT_EQ(ua_base64_encode((const uint8_t*)"abcdef", 6, buf, 5), 8);
    EXPECT_STREQ(buf, "YWJj");
    EXPECT_EQ(ua_base64_encode((const uint8_t*)"abcdef", 6, nullptr, 0), 8);
    EXPECT_EQ(ua_base64_encode((const uint8_t*)"abcdef", 6, nullptr, 3), -1);
    char field[10];
    // The dots fill the gap so that label and value together take 9 characters, one less than the
    // field for the terminator: 4 + 3 + 2.
    ua_format_field(field, sizeof field, "heap", '.', "%d", 42);
    EXPECT_STREQ(field, "heap...42");
    sem_t sem;
    ASSERT_EQ(platform_sem_init(&sem, 0, 0), 0);
    // The count starts at 0 and nobody posts, so the wait can only time out. After the post below,
    // the same call succeeds.
    EXPECT_EQ(platform_sem_timedwait(&sem, 1), UA_EBADTIMEOUT);
    EXPECT_EQ(platform_sem_post(&sem), 0);
    EXPECT_EQ(platform_sem_timedwait(&sem, 1000), 0);
    EXPECT_EQ(platform_sem_destroy(&sem), 0);
}

// The text helpers over every small output size: nothing is written past the size, the text is
// always terminated, and what is written is the front of the whole text (whole Base64 groups).
TEST(TextHelpers, EveryOutputSizeStaysInsideItsBuffer)
{
    const uint8_t data[] = {0xFB, 0xFF, 0xBF, 0x00, 0x10, 0x83, 0xFF, 0xEE, 0x01, 0x02, 0x03, 0x04, 0x05};
    // Lengths 0 to 13 cover the three possible remainders of a division by 3, and so both kinds of
    // Base64 padding and none.
    for (size_t len = 0; len <= sizeof data; ++len) {
        char whole[64];
        const int needed = ua_base64_encode(data, len, whole, sizeof whole);
        // Three input bytes make four characters, rounded up: 13 bytes give 4 * (15 / 3) = 20.
        ASSERT_EQ(needed, (int)(4 * ((len + 2) / 3)));
        ASSERT_EQ(strlen(whole), (size_t)needed);
        for (size_t size = 1; size <= 24; ++size) {
            SCOPED_TRACE(testing::Message() << "length " << len << ", size " << size);
            // Eight marker characters behind the stated size reveal a write past the end while
            // still lying inside the string's own memory.
            std::string out(size + 8, '#');
            EXPECT_EQ(ua_base64_encode(data, len, &out[0], size), needed);
            EXPECT_EQ(out.substr(size), std::string(8, '#'));
            const size_t written = strlen(out.c_str());
            EXPECT_LT(written, size);
            EXPECT_EQ(written % 4, 0u);
            EXPECT_EQ(std::string(out.c_str()), std::string(whole, written));
            // Only complete groups are written and one byte is kept for the terminator. With size
            // 10 and 20 characters needed, 4 * (9 / 4) = 8 are written.
            EXPECT_EQ(written, std::min((size_t)needed, 4 * ((size - 1) / 4)));
        }
    }
    // Widths and value lengths run past each other in both directions, so label and value have to
    // be cut in some rounds and padded in others.
    for (size_t width = 1; width <= 40; ++width) {
        for (size_t vlen = 0; vlen <= 40; ++vlen) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", value of " << vlen);
            std::string out(width + 8, '#');
            const std::string value(vlen, '7');
            ua_format_field(&out[0], width, "label", '.', "%s", value.c_str());
            EXPECT_EQ(out.substr(width), std::string(8, '#'));
            EXPECT_EQ(out[width - 1], '\0');
            // The field is filled to width - 1 in all of these rounds, whether by dots or by
            // cutting, so columns stay aligned.
            EXPECT_EQ(strlen(out.c_str()), width - 1);
        }
    }
    for (size_t size = 1; size <= 10; ++size) {
        std::string out(size + 8, '#');
        const int r = ua_snprintf(&out[0], size, "%s", "abcdef");
        // The 6 characters need 7 bytes with the terminator, so sizes 1 to 6 report truncation and
        // 7 to 10 return the length.
        EXPECT_EQ(r, size > 6 ? 6 : UA_EBADTRUNCATED) << size;
        EXPECT_EQ(out.substr(size), std::string(8, '#'));
        EXPECT_EQ(std::string(out.c_str()), std::string("abcdef").substr(0, std::min<size_t>(6, size - 1)));
    }
}

// The trace reaches its callback by level mask, and by module mask unless it is an error.
TEST(Trace, LevelAndModuleMasks)
{
    // A row sets both masks, sends one line and says whether it must arrive. The error row with
    // modules 0 arrives, the warning with the wrong module does not, and a level mask of 0 stops
    // even an error.
    struct {
        const char* name;
        bool callback;
        uint32_t levels, modules, level, module;
        bool delivered;
    } rows[] = {
        {"no callback", false, 0xFF, 0x7FFFF, UA_TRACE_LEVEL_ERROR, UA_MOD_NET, false},
        {"level off", true, UA_TRACE_LEVEL_WARNING, 0x7FFFF, UA_TRACE_LEVEL_DEBUG, UA_MOD_NET, false},
        {"error, module off", true, 0xFF, 0, UA_TRACE_LEVEL_ERROR, UA_MOD_NET, true},
        {"warning, module off", true, 0xFF, UA_MOD_MEMORY, UA_TRACE_LEVEL_WARNING, UA_MOD_NET, false},
        {"warning, module on", true, 0xFF, UA_MOD_NET, UA_TRACE_LEVEL_WARNING, UA_MOD_NET, true},
        {"default masks", true, 0, 0x7FFFF, UA_TRACE_LEVEL_ERROR, UA_MOD_NET, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Delivery is judged by the number of lines, so lines from the row before must be gone.
        traceLines().clear();
        ua_trace_set_callback(row.callback ? collectTrace : nullptr);
        ua_trace_set_masks(row.levels, row.modules);
        ua_trace(row.level, row.module, "line %d\n", 7);
        EXPECT_EQ(traceLines().size(), row.delivered ? 1u : 0u);
        if (row.delivered) {
            EXPECT_EQ(traceLines()[0], "line 7\n");
        }
        // Returns the matching level bits and not 0 or 1, and it does not depend on a callback:
        // the first row has none and still reports its level as enabled.
        EXPECT_EQ(ua_trace_level_enabled(row.level), row.level & row.levels);
    }
    // Callback and masks outlive the test, and this test has no fixture to restore them, so it
    // puts back a silent trace itself.
    ua_trace_set_callback(nullptr);
    ua_trace_set_masks(0, 0x7FFFF);
}

} // namespace
