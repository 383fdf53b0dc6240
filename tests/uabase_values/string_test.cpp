// UaString, UaUtf8Char and the UTF-8 / UTF-16 transcoding.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opcua_memory.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uabytestring.h>
#include <uabase/uastring.h>
#include <uabase/uatextcodec.h>

namespace
{

typedef std::vector<OpcUa_UInt16> Units;
typedef std::vector<unsigned char> Bytes;

Bytes bytesOf(const UaString& s)
{
    // Uses the byte size rather than the terminator, so embedded zero bytes are kept.
    return Bytes(s.utf8Text(), s.utf8Text() + s.byteSize());
}

Units unitsOf(const UaByteBuffer& b)
{
    Units u;
    // size() counts bytes, two per unit: a 4-byte buffer gives units 0 and 1, and an odd last byte
    // is left out.
    for (OpcUa_Int32 i = 0; i + 1 < b.size(); i += 2)
    {
        u.push_back(b.utf16Data()[i / 2]);
    }
    return u;
}

// Decodes from a heap block of exactly the input's size, so that ASan sees any read past it.
Units decodeExact(const Bytes& in)
{
    std::unique_ptr<unsigned char[]> block(new unsigned char[in.size() ? in.size() : 1]);
    // data() of an empty vector may be null, which memcpy must not be given.
    if (!in.empty())
    {
        memcpy(block.get(), in.data(), in.size());
    }
    // One unit per input byte is enough: one to three bytes give at most one unit each sequence,
    // and four bytes give two.
    std::unique_ptr<OpcUa_UInt16[]> out(new OpcUa_UInt16[in.size() ? in.size() : 1]);
    const size_t n = UaTextCodec::utf8ToUtf16(block.get(), in.size(), out.get());
    EXPECT_LE(n, in.size());
    return Units(out.get(), out.get() + n);
}

Bytes encodeExact(const Units& in)
{
    std::unique_ptr<OpcUa_UInt16[]> block(new OpcUa_UInt16[in.size() ? in.size() : 1]);
    if (!in.empty())
    {
        // memcpy counts bytes, hence two per unit.
        memcpy(block.get(), in.data(), in.size() * 2);
    }
    // A single unit needs at most 3 bytes, and a surrogate pair needs 4 for its two units, so
    // three per unit covers both. The extra byte keeps the block non-empty for empty input.
    std::unique_ptr<char[]> out(new char[in.size() * 3 + 1]);
    const size_t n = UaTextCodec::utf16ToUtf8(block.get(), in.size(), out.get());
    EXPECT_LE(n, in.size() * 3);
    return Bytes(out.get(), out.get() + n);
}

struct Utf16ToUtf8Row
{
    const char* name;
    Units units;
    Bytes utf8;
};

struct Utf8ToUtf16Row
{
    const char* name;
    Bytes utf8;
    Units units; // without the terminating zero
};

} // namespace

TEST(UaString, NullAndEmptyAreDistinctButEqual)
{
    UaString null;
    UaString empty("");
    EXPECT_TRUE(null.isNull());
    EXPECT_TRUE(null.isZeroLength());
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(empty.isZeroLength());
    // Equality and order ignore the difference; isNull() is what tells the two apart.
    EXPECT_EQ(null, empty);
    EXPECT_FALSE(null < empty);
    EXPECT_FALSE(empty < null);
    EXPECT_STREQ(null.utf8Text(), "");
    // Unlike the constructor above, fromUtf8 turns an empty text into a null string.
    EXPECT_TRUE(UaString::fromUtf8("").isNull());
    EXPECT_FALSE(UaString::fromUtf8("x").isNull());
    EXPECT_TRUE(UaString(static_cast<const char*>(nullptr)).isNull());
    EXPECT_TRUE(UaString(static_cast<const OpcUa_UInt16*>(nullptr)).isNull());
    // The UTF-16 constructor follows the same rule as the narrow one: a null pointer gives null, a
    // lone terminator gives an empty string.
    const OpcUa_UInt16 zero[] = {0};
    EXPECT_FALSE(UaString(zero).isNull());
    EXPECT_TRUE(UaString(zero).isZeroLength());
}

TEST(UaString, OrderIsByLengthThenBytes)
{
    // Length is compared first, so "b" sorts before "aa". It counts bytes, not characters: the
    // two-byte \xC3\xA9 is not less than the one-byte "z".
    struct Row
    {
        const char* a;
        const char* b;
        bool less;
    } rows[] = {
        {"b", "aa", true}, {"aa", "b", false}, {"ab", "ac", true}, {"ac", "ab", false},
        {"ab", "ab", false}, {"", "a", true}, {"\xC3\xA9", "z", false},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(UaString(r.a) < UaString(r.b), r.less) << r.a << " < " << r.b;
    }
    // embedded zero bytes take part in comparison
    EXPECT_NE(UaString("a\0b", 3), UaString("a\0c", 3));
    EXPECT_TRUE(UaString("a\0b", 3) < UaString("a\0c", 3));
    EXPECT_EQ(UaString("a\0b", 3), UaString("a\0b", 3));
    // The explicit length makes the zero part of the text, so 2 bytes are compared with 3.
    EXPECT_NE(UaString("ab"), UaString("ab\0", 3));
}

TEST(UaString, Concatenation)
{
    UaString a("ab");
    a += UaString("cd");
    EXPECT_EQ(a, UaString("abcd"));
    UaString empty;
    const UaString other("xyz");
    empty += other;
    // Appending to a null string takes over the other string's data, so both give the same raw
    // pointer.
    EXPECT_EQ(static_cast<const OpcUa_String*>(empty), static_cast<const OpcUa_String*>(other)); // shared
    UaString keep("k");
    const OpcUa_String* before = keep;
    keep += UaString();
    // Appending a null string leaves the storage untouched, not merely the text.
    EXPECT_EQ(static_cast<const OpcUa_String*>(keep), before);
    EXPECT_EQ(UaString("a\0b", 3) + UaString("c"), UaString("a\0bc", 4)); // nothing lost after a zero byte
    EXPECT_EQ(UaString("1") + "2" + "3", UaString("123"));
}

TEST(UaString, ConstructionFromStackAndByteStrings)
{
    OpcUa_String raw = OpcUa_String_FromCString("stack");
    UaString fromRaw(raw);
    EXPECT_STREQ(fromRaw.utf8Text(), "stack");
    EXPECT_NE(fromRaw.utf8Text(), raw.strContent); // a copy
    EXPECT_TRUE(UaString(static_cast<const OpcUa_String*>(nullptr)).isNull());

    // A length of -1 gives a null string and 0 an empty one, even though data is passed in both
    // cases. With length 2 the "c" of "abc" is left out.
    struct Row
    {
        OpcUa_Int32 length;
        const char* data;
        bool null;
        const char* text;
    } rows[] = {
        {-1, "abc", true, ""},
        {0, "abc", false, ""},
        {3, "abc", false, "abc"},
        {5, "ab\0cd", false, "ab"},
        {2, "abc", false, "ab"},
    };
    for (const Row& r : rows)
    {
        UaByteString bs(r.length, reinterpret_cast<const OpcUa_Byte*>(r.data));
        UaString s(bs);
        EXPECT_EQ(s.isNull(), r.null) << r.length;
        // This comparison ends at the first zero byte, so for "ab\0cd" it checks the leading "ab"
        // and nothing after it.
        EXPECT_STREQ(s.utf8Text(), r.text) << r.length;
    }

    OpcUa_String target;
    OpcUa_String_Initialize(&target);
    UaString("out").copyOut(&target);
    EXPECT_STREQ(target.strContent, "out");
    // The source comes first. target still holds "out" here, so the copy has to replace an
    // existing value.
    UaString::copyRawString(raw, target);
    EXPECT_STREQ(target.strContent, "stack");
    OpcUa_String_Clear(&target);
}

TEST(UaString, Buffers)
{
    UaByteBuffer b = UaString("ab").utf8Buffer();
    // The buffer includes the terminator: two letters and one zero byte.
    ASSERT_EQ(b.size(), 3);
    EXPECT_EQ(b[0], 'a');
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(UaString().utf8Buffer().size(), 0);
    EXPECT_EQ(UaString().utf16Buffer().size(), 0);
    // An empty string still yields its two-byte terminator, whereas a null string yields no bytes
    // at all.
    UaByteBuffer w = UaString("").utf16Buffer();
    ASSERT_EQ(w.size(), 2);
    EXPECT_EQ(w.utf16Data()[0], 0);
}

TEST(UaUtf8Char, FromBytes)
{
    // available limits how many bytes may be read, and a count of 0 marks an invalid character.
    // The code point is 0 for both invalid input and the terminator, so the count is what
    // separates them.
    struct Row
    {
        const char* bytes;
        OpcUa_Int32 available;
        OpcUa_Int32 count;
        OpcUa_UInt32 codePoint;
    } rows[] = {
        {"A", 4, 1, 0x41},
        {"\xC3\xA9", 4, 2, 0xE9},
        {"\xE2\x82\xAC", 4, 3, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, 4, 0x1F600},
        {"\xC3\x41", 4, 0, 0},          // broken sequence
        {"\x80", 4, 0, 0},              // stray continuation byte
        {"\xF8\x88\x80\x80\x80", 4, 0, 0}, // 5-byte form
        {"\xFF", 4, 0, 0},
        {"\xC3\xA9", 1, 0, 0},          // cut by the available bytes
        {"\xE2\x82", 4, 0, 0},          // cut by the terminator
        {"", 4, 1, 0},                  // the terminator itself is the zero character
    };
    for (const Row& r : rows)
    {
        UaUtf8Char c(r.bytes, r.available);
        EXPECT_EQ(c.byteCount(), r.count) << r.bytes;
        EXPECT_EQ(c.codePoint(), r.codePoint) << r.bytes;
        // The constructor without a length must agree with four available bytes. The row with one
        // available byte is left out, because its full sequence would be valid there.
        if (r.available == 4)
        {
            EXPECT_EQ(UaUtf8Char(r.bytes).byteCount(), r.count);
        }
    }
    UaUtf8Char invalid("\xFF");
    // An invalid character is neither equal nor unequal to another, itself included, so != is not
    // the negation of == here.
    EXPECT_FALSE(invalid == invalid);
    EXPECT_FALSE(invalid != UaUtf8Char('a'));
    EXPECT_TRUE(UaUtf8Char('a') == UaUtf8Char("a"));
    EXPECT_TRUE(UaUtf8Char('a') != UaUtf8Char("\xC3\xA9"));
    // The default is the zero character, which is valid and counts as one byte, unlike an invalid
    // one.
    EXPECT_EQ(UaUtf8Char().byteCount(), 1);
    EXPECT_EQ(UaUtf8Char().codePoint(), 0u);
}

TEST(UaString, CharAtAndFind)
{
    const UaString e("\xC3\xA9");
    // The index counts characters, so both bytes belong to index 0 and index 1 is already past the
    // end.
    EXPECT_EQ(e.charAt(0).byteCount(), 2);
    EXPECT_EQ(e.charAt(0).codePoint(), 0xE9u);
    EXPECT_EQ(e.charAt(1).codePoint(), 0u); // one character only
    EXPECT_EQ(e.charAt(-1).codePoint(), 0u);

    // The literal is split because "c" is a hex digit and would otherwise be read as part of the
    // \xA9 escape.
    const UaString mixed("a\xC3\xA9" "c");
    EXPECT_EQ(mixed.charAt(2).codePoint(), (OpcUa_UInt32)'c');
    // The result is a character index: "c" is character 2 although it is byte 3.
    EXPECT_EQ(mixed.find(UaUtf8Char('c')), 2);
    EXPECT_EQ(mixed.find(UaUtf8Char("\xC3\xA9")), 1);
    EXPECT_EQ(mixed.find(UaUtf8Char('z')), -1);
    EXPECT_EQ(UaString().find(UaUtf8Char('a')), -1);

    // an invalid character ends the walk
    const UaString broken("a\xFF" "b");
    EXPECT_EQ(broken.charAt(0).codePoint(), (OpcUa_UInt32)'a');
    EXPECT_FALSE(broken.charAt(1).isValid());
    EXPECT_FALSE(broken.charAt(2).isValid());
    // The "b" is present, but the search stops at the invalid byte before it.
    EXPECT_EQ(broken.find(UaUtf8Char('b')), -1);
    // a character cut by the end of the text is invalid and nothing beyond is read
    const UaString cut("a\xE2\x82", 3);
    EXPECT_FALSE(cut.charAt(1).isValid());
}

TEST(Transcoding, Utf16ToUtf8Table)
{
    // A pair joins 10 bits from each unit: D83D gives 0x3D and DE00 gives 0x200, so 0x10000 + 0x3D
    // * 0x400 + 0x200 = 0x1F600, encoded as F0 9F 98 80. The limits row holds the values where the
    // encoded length changes, such as 0x7F with one byte and 0x80 with two.
    const std::vector<Utf16ToUtf8Row> rows = {
        {"ascii", {0x41}, {0x41}},
        {"two bytes", {0xE9}, {0xC3, 0xA9}},
        {"three bytes", {0x20AC}, {0xE2, 0x82, 0xAC}},
        {"surrogate pair", {0xD83D, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80}},
        {"all four", {0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00},
         {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}},
        {"limits", {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF},
         {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}},
        {"highest pair", {0xDBFF, 0xDFFF}, {0xF4, 0x8F, 0xBF, 0xBF}},
        // a surrogate without its partner becomes U+FFFD and the next unit is kept
        {"lone low", {0xDC00, 0x41}, {0xEF, 0xBF, 0xBD, 0x41}},
        {"high then letter", {0xD800, 0x41}, {0xEF, 0xBF, 0xBD, 0x41}},
        {"high at the end", {0x41, 0xD800}, {0x41, 0xEF, 0xBF, 0xBD}},
        {"high then pair", {0xD800, 0xD83D, 0xDE00}, {0xEF, 0xBF, 0xBD, 0xF0, 0x9F, 0x98, 0x80}},
        {"empty", {}, {}},
    };
    for (const Utf16ToUtf8Row& r : rows)
    {
        EXPECT_EQ(encodeExact(r.units), r.utf8) << r.name;
        Units terminated = r.units;
        // This constructor takes no length and needs a terminator. It also makes the empty row an
        // empty string rather than a null one.
        terminated.push_back(0);
        const UaString s(terminated.data());
        EXPECT_EQ(bytesOf(s), r.utf8) << r.name;
        EXPECT_FALSE(s.isNull()) << r.name;
        // the counted form reads exactly the given units
        std::unique_ptr<OpcUa_UInt16[]> exact(new OpcUa_UInt16[r.units.size() + 1]);
        std::copy(r.units.begin(), r.units.end(), exact.get());
        EXPECT_EQ(bytesOf(UaString::fromUtf16(exact.get(), (OpcUa_Int32)r.units.size())), r.utf8) << r.name;
    }
}

TEST(Transcoding, Utf8ToUtf16Table)
{
    // Malformed bytes become U+FFFD, while five-byte and six-byte forms and values above U+10FFFF
    // become one 0x3F for the whole sequence. In the broken four-byte row the started sequence F0
    // 9F 98 costs a single U+FFFD and the 0x41 after it is kept.
    const std::vector<Utf8ToUtf16Row> rows = {
        {"four characters", {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80},
         {0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00}},
        {"stray continuation", {0x80, 0x41}, {0xFFFD, 0x41}},
        {"ff and fe", {0xFF, 0x41, 0xFE}, {0xFFFD, 0x41, 0xFFFD}},
        // one bad byte costs one replacement; the valid text after it stays
        {"broken three-byte", {0xE2, 0x41, 0x42, 0x43}, {0xFFFD, 0x41, 0x42, 0x43}},
        {"broken four-byte", {0xF0, 0x9F, 0x98, 0x41}, {0xFFFD, 0x41}},
        {"broken after lead", {0xC3, 0xC3, 0xA9}, {0xFFFD, 0xE9}},
        // a sequence cut off by the end is dropped
        {"cut two-byte", {0x41, 0xC3}, {0x41}},
        {"cut three-byte", {0x41, 0xE2, 0x82}, {0x41}},
        {"cut four-byte", {0xF0, 0x9F, 0x98}, {}},
        {"five-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80, 0x41}, {0x3F, 0x41}},
        {"six-byte form", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, {0x3F}},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, {0x3F}},
        {"highest code point", {0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}},
        {"encoded surrogate", {0xED, 0xA0, 0x80, 0x41}, {0xFFFD, 0x41}},
        {"zero byte", {0x41, 0x00, 0x42}, {0x41, 0x00, 0x42}},
        {"empty", {}, {}},
    };
    for (const Utf8ToUtf16Row& r : rows)
    {
        EXPECT_EQ(decodeExact(r.utf8), r.units) << r.name;
        // The empty row uses a literal so that the string is empty and not null; a null string
        // would give a buffer without the terminator expected below.
        const UaString s = r.utf8.empty() ? UaString("")
                                          : UaString(reinterpret_cast<const char*>(r.utf8.data()), (OpcUa_Int32)r.utf8.size());
        Units expected = r.units;
        expected.push_back(0);
        EXPECT_EQ(unitsOf(s.utf16Buffer()), expected) << r.name;
    }
}

// Every short byte sequence decodes inside its buffer, and what comes out encodes back to UTF-8
// that decodes to the same units.
TEST(Transcoding, ShortSequencesStayInsideTheirBuffers)
{
    // The values take in ASCII, continuation bytes, lead bytes of each length and bytes that
    // cannot start a sequence.
    const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC3, 0xDF, 0xE0,
                                         0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF7, 0xF8, 0xFC, 0xFE, 0xFF};
    const size_t n = sizeof(interesting);
    size_t checked = 0;
    for (size_t a = 0; a < n; ++a)
    {
        for (size_t b = 0; b < n; ++b)
        {
            for (size_t c = 0; c < n; ++c)
            {
                // Every third value keeps the run short: 19 * 19 * 19 * 7 combinations with 4
                // lengths each give 192052 checks.
                for (size_t d = 0; d < n; d += 3)
                {
                    const Bytes in = {interesting[a], interesting[b], interesting[c], interesting[d]};
                    for (size_t len = 1; len <= 4; ++len)
                    {
                        const Bytes prefix(in.begin(), in.begin() + (long)len);
                        const Units units = decodeExact(prefix);
                        // Units are compared instead of bytes, because malformed input was already
                        // replaced in the first decoding and would not come back unchanged.
                        ASSERT_EQ(decodeExact(encodeExact(units)), units);
                        ++checked;
                    }
                }
            }
        }
    }
    // Guards against loops that run too few times and pass without testing much.
    EXPECT_GT(checked, 10000u);
    // and every pair of UTF-16 units encodes within 3 bytes per unit
    for (OpcUa_UInt32 u = 0xD700; u < 0xE100; u += 7)
    {
        // The second unit is a low surrogate in each pair, so it completes a high one and stands
        // alone after anything else.
        const Units pair = {(OpcUa_UInt16)u, (OpcUa_UInt16)(0xDC00 + (u & 0x3FF))};
        ASSERT_EQ(decodeExact(encodeExact(pair)).size() <= 2, true);
    }
}

TEST(BoundedStr, CopyAndAppend)
{
    char buffer[6];
    boundedStrCopy(buffer, "abc", sizeof(buffer));
    EXPECT_STREQ(buffer, "abc");
    // The size is that of the whole buffer, terminator included: after "abc" there is room for
    // "de" and the zero.
    boundedStrAppend(buffer, "defgh", sizeof(buffer));
    EXPECT_STREQ(buffer, "abcde");
    boundedStrAppend(buffer, "x", sizeof(buffer)); // full: nothing written
    EXPECT_STREQ(buffer, "abcde");
    boundedStrCopy(buffer, "0123456789", sizeof(buffer));
    EXPECT_STREQ(buffer, "01234");
    char untouched[2] = {'q', 'q'};
    // With size 0 not even a terminator may be written.
    boundedStrCopy(untouched, "abc", 0);
    EXPECT_EQ(untouched[0], 'q');
    char notTerminated[3] = {'a', 'b', 'c'};
    // Without a terminator there is no place to append at, so the array must stay as it is.
    boundedStrAppend(notTerminated, "d", sizeof(notTerminated)); // no terminator within size
    EXPECT_EQ(notTerminated[2], 'c');
    // A null source counts as an empty text and clears the buffer.
    boundedStrCopy(buffer, nullptr, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
}
