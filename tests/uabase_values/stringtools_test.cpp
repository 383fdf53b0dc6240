// Text tools of UaString: placeholders, numbers, integer parsing and the Like match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opcua_statuscodes.h>
#include <uabase/uastring.h>

// Most cases here sit in tables: a loop runs the rows and streams the inputs into the failure
// message, so that a failing row can be found among many. The parsing loops preset the output
// variable, which shows whether a refused call left it alone. Like patterns are checked from two
// sides, by the match result and by the token list of parseLikePattern, which the test walks
// through next and frees through its head.
TEST(Placeholder, TextRows)
{
    // One call fills the lowest placeholder number found, at each place it occurs, and leaves the
    // others: "%5 %3 %3" with "m" gives "%5 m m". A number has at most two digits, so "%10%1"
    // holds 10 and 1 and becomes "%10a". A percent sign with no digit after it stays as text.
    struct Row
    {
        const char* pattern;
        const char* argument;
        // A minimum width, not a limit: 5 pads "ab" in front to "***ab", -5 pads it behind, and 1
        // leaves it whole. An empty argument is padded too.
        OpcUa_Int32 width;
        char fill;
        const char* expected;
    } rows[] = {
        {"%1 and %1", "x", 0, ' ', "x and x"},
        {"%2 %1", "a", 0, ' ', "%2 a"},
        {"%10%1", "a", 0, ' ', "%10a"},
        {"100%", "a", 0, ' ', "100%"},
        {"no placeholder", "a", 0, ' ', "no placeholder"},
        {"%%1", "a", 0, ' ', "%a"},
        {"%123", "a", 0, ' ', "a3"},       // placeholder 12, then a 3
        {"%x%1", "a", 0, ' ', "%xa"},
        {"[%0]", "zero", 0, ' ', "[zero]"},
        {"%1", "ab", 5, '*', "***ab"},
        {"%1", "ab", -5, '*', "ab***"},
        {"%1", "ab", 1, '*', "ab"},
        {"%1|%1", "", 2, '-', "--|--"},
        {"%5 %3 %3", "m", 0, ' ', "%5 m m"},
        {"", "a", 0, ' ', ""},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(UaString(r.pattern).replacePlaceholder(UaString(r.argument), r.width, UaUtf8Char(r.fill)),
                  UaString(r.expected))
            << r.pattern << " / " << r.argument << " / " << r.width;
    }
    // two calls in a row fill two placeholders
    EXPECT_EQ(UaString("%1|%2").replacePlaceholder(UaString("en")).replacePlaceholder(UaString("Temp")),
              UaString("en|Temp"));
    // a multi-byte fill character is written whole
    EXPECT_EQ(UaString("%1").replacePlaceholder(UaString("a"), 3, UaUtf8Char("\xC3\xA9")),
              UaString("\xC3\xA9\xC3\xA9" "a"));
}

TEST(Placeholder, OccurrenceLimitOnlyForText)
{
    std::string many;
    for (int i = 0; i < 1001; ++i)
    {
        many += "%1";
    }
    // Above the limit nothing is filled, not even the first 1000 places; the pattern comes back
    // unchanged.
    EXPECT_EQ(UaString(many.c_str()).replacePlaceholder(UaString("x")), UaString(many.c_str()));
    // Each two-byte placeholder shrinks to one digit, so 1001 bytes mean that all were filled. An
    // unchanged pattern would have 2002.
    EXPECT_EQ(UaString(many.c_str()).replacePlaceholder((OpcUa_Int32)7).byteSize(), 1001);
    std::string thousand;
    for (int i = 0; i < 1000; ++i)
    {
        thousand += "%1";
    }
    // Exactly 1000 occurrences are still accepted: 2000 bytes of pattern become 1000 bytes of
    // text.
    EXPECT_EQ(UaString(thousand.c_str()).replacePlaceholder(UaString("x")).byteSize(), 1000);
}

TEST(Placeholder, NumberRows)
{
    EXPECT_EQ(UaString("v=%1").replacePlaceholder((OpcUa_Int32)-42), UaString("v=-42"));
    // The arguments after the value are width, base and fill: 255 in base 16 is "FF", padded to
    // four places with zeros.
    EXPECT_EQ(UaString("v=%1").replacePlaceholder((OpcUa_UInt32)255, 4, 16, UaUtf8Char('0')), UaString("v=00FF"));
    // A bad base is not signalled separately; the message that number() returns for it lands in
    // the text where the number would stand.
    EXPECT_EQ(UaString("%1").replacePlaceholder((OpcUa_Int32)5, 0, 1),
              UaString("invalid argument - base 1"));
}

TEST(Number, Rows)
{
    struct Row
    {
        // Negative values are a minus sign and the magnitude in other bases too, not two's
        // complement: -5 in base 2 is "-101". The lowest value is spelled -2147483647 - 1 because
        // the literal 2147483648 does not fit an int before the minus is applied.
        OpcUa_Int32 value;
        // Bases 2 and 36 work, while 1, 37 and -3 give the message text instead of digits.
        OpcUa_Int32 base;
        const char* expected;
    } rows[] = {
        {255, 16, "FF"},
        {-5, 2, "-101"},
        {0, 10, "0"},
        {0, 2, "0"},
        {35, 36, "Z"},
        {-2147483647 - 1, 10, "-2147483648"},
        {-2147483647 - 1, 16, "-80000000"},
        {2147483647, 10, "2147483647"},
        {7, 1, "invalid argument - base 1"},
        {7, 37, "invalid argument - base 37"},
        {7, -3, "invalid argument - base -3"},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(UaString::number(r.value, r.base), UaString(r.expected)) << r.value << " base " << r.base;
    }
    EXPECT_EQ(UaString::number((OpcUa_UInt32)4294967295u, 10), UaString("4294967295"));
    // Unsigned values have no sign bit, so all 32 bits set print as eight F digits and not as -1.
    EXPECT_EQ(UaString::number((OpcUa_UInt32)4294967295u, 16), UaString("FFFFFFFF"));
}

TEST(IntegerParsing, SignedRows)
{
    struct Row
    {
        const char* text;
        // The number of hex digits in the target type, which fixes where the sign bit is: "0xFF"
        // is -1 at width 2, but "0x0fff" at width 4 has its top bit clear and stays 4095. Width 3
        // is refused for hex and accepted for decimal; 1 and 17 are refused even for decimal.
        OpcUa_Int32 width;
        // BadInvalidArgument is about the width. Malformed text and values that do not fit share
        // BadOutOfRange, so a caller cannot tell these two apart by the status.
        OpcUa_StatusCode status;
        OpcUa_Int64 value;
    } rows[] = {
        {"0xFF", 2, OpcUa_Good, -1},
        {"0x7F", 2, OpcUa_Good, 127},
        {"0xF", 2, OpcUa_Good, 15},
        {"0x80", 2, OpcUa_Good, -128},
        {"0x100", 2, OpcUa_BadOutOfRange, 0},
        {"-128", 2, OpcUa_Good, -128},
        {"300", 2, OpcUa_Good, 300}, // range of the target is the caller's check
        {"0x1", 3, OpcUa_BadInvalidArgument, 0},
        {"12", 3, OpcUa_Good, 12},
        {"1", 1, OpcUa_BadInvalidArgument, 0},
        {"1", 17, OpcUa_BadInvalidArgument, 0},
        {"", 8, OpcUa_BadOutOfRange, 0},
        {"0x", 8, OpcUa_BadOutOfRange, 0},
        {"0X8000", 4, OpcUa_Good, -32768},
        {"0xffff", 4, OpcUa_Good, -1},
        {"0x0fff", 4, OpcUa_Good, 4095},
        {"0xFFFFFFFF", 8, OpcUa_Good, -1},
        {"0x80000000", 8, OpcUa_Good, -2147483647LL - 1},
        {"0xFFFFFFFFFFFFFFFF", 16, OpcUa_Good, -1},
        {"0x8000000000000000", 16, OpcUa_Good, INT64_MIN},
        {"0x7FFFFFFFFFFFFFFF", 16, OpcUa_Good, INT64_MAX},
        {"0xG1", 2, OpcUa_BadOutOfRange, 0},
        {"9223372036854775807", 16, OpcUa_Good, INT64_MAX},
        {"9223372036854775808", 16, OpcUa_BadOutOfRange, 0},
        {"-9223372036854775808", 16, OpcUa_Good, INT64_MIN},
        {"-9223372036854775809", 16, OpcUa_BadOutOfRange, 0},
        {"99999999999999999999", 16, OpcUa_BadOutOfRange, 0},   // 20 digits, overflows 64 bits
        {"000000000000000000001", 16, OpcUa_BadOutOfRange, 0},  // 21 digits
        {"00000000000000000001", 16, OpcUa_Good, 1},            // 20 digits
        {"-", 8, OpcUa_BadOutOfRange, 0},
        {"-0", 8, OpcUa_Good, 0},
        {"+5", 8, OpcUa_BadOutOfRange, 0},
        {" 5", 8, OpcUa_BadOutOfRange, 0},
        {"5 ", 8, OpcUa_BadOutOfRange, 0},
        {"1.5", 8, OpcUa_BadOutOfRange, 0},
    };
    for (const Row& r : rows)
    {
        // A preset that no row expects as its result, so a write by a failing call is noticed.
        OpcUa_Int64 value = 12345;
        EXPECT_EQ(UaString(r.text).toSignedInteger(value, r.width), r.status) << r.text << " w " << r.width;
        EXPECT_EQ(value, r.status == OpcUa_Good ? r.value : 12345) << r.text << " w " << r.width;
    }
    OpcUa_Int64 value = 1;
    // The length 3 takes the zero byte into the string; a parser that stops at it would read 1 and
    // report success. The literal is in two parts because "\02" would be a single octal escape.
    EXPECT_EQ(UaString("1\0" "2", 3).toSignedInteger(value, 8), OpcUa_BadOutOfRange);
}

TEST(IntegerParsing, UnsignedRows)
{
    // There is no width here, and a minus sign is refused even for zero, although the signed
    // parser accepts "-0". One above the 64-bit maximum must fail and not wrap to 0.
    struct Row
    {
        const char* text;
        OpcUa_StatusCode status;
        OpcUa_UInt64 value;
    } rows[] = {
        {"18446744073709551615", OpcUa_Good, UINT64_MAX},
        {"18446744073709551616", OpcUa_BadOutOfRange, 0},
        {"0x", OpcUa_BadOutOfRange, 0},
        {"0xffffffffffffffff", OpcUa_Good, UINT64_MAX},
        {"0x1ffffffffffffffff", OpcUa_BadOutOfRange, 0},
        {"-0", OpcUa_BadOutOfRange, 0},
        {"", OpcUa_BadOutOfRange, 0},
        {"0", OpcUa_Good, 0},
        {"42", OpcUa_Good, 42},
        {"0X2a", OpcUa_Good, 42},
        {"+1", OpcUa_BadOutOfRange, 0},
        {"1 ", OpcUa_BadOutOfRange, 0},
        {"000000000000000000001", OpcUa_BadOutOfRange, 0},
        {"0xg", OpcUa_BadOutOfRange, 0},
    };
    for (const Row& r : rows)
    {
        OpcUa_UInt64 value = 777;
        EXPECT_EQ(UaString(r.text).toUnsignedInteger(value), r.status) << r.text;
        EXPECT_EQ(value, r.status == OpcUa_Good ? r.value : 777u) << r.text;
    }
}

TEST(Like, MatchRows)
{
    // The pattern must cover the whole text: "ab" does not match "abc". An underscore stands for
    // one character, not one byte, so it matches the two bytes C3 A9. A backslash makes the next
    // special character literal, and an invalid pattern such as "[]" gives no match instead of an
    // error.
    struct Row
    {
        const char* text;
        const char* pattern;
        // A percent sign must be able to take more text after a first try: in "abcbc" like "a%c"
        // the first c is followed by more text, so the run has to stretch to the last c.
        bool match;
    } rows[] = {
        {"opc.tcp://host:4840", "opc.tcp%", true},
        {"opc.tcp://host:4840", "http%", false},
        {"abc", "a_c", true},
        {"abc", "a%", true},
        {"abc", "%c", true},
        {"abc", "[a-c]bc", true},
        {"abc", "[^x]bc", true},
        {"abc", "[^a]bc", false},
        {"abc", "ab", false},
        {"abcbc", "a%c", true},
        {"abcbd", "a%c", false},
        {"", "", true},
        {"", "%", true},
        {"", "_", false},
        {"x", "", false},
        {"abc", "[]", false},
        {"abc", "a\\b", false},
        {"a%c", "a\\%c", true},
        {"abc", "a\\%c", false},
        {"a_c", "a\\_c", true},
        {"a[c", "a\\[c", true},
        {"x\\y", "x\\\\y", true},
        {"Key Usage: Digital Signature, Non Repudiation", "%Digital Signature%", true},
        {"Key Usage: Key Encipherment", "%Digital Signature%", false},
        {"aXbXc", "a%b%c", true},
        {"acb", "a%b%c", false},
        {"a-c", "a[-]c", true},
        {"a5", "a[0-9]", true},
        {"aZ", "a[A-Z]", true},
        {"az", "a[A-Z]", false},
        {"ab", "a[%_]", false},
        {"a%", "a[%_]", true},
        {"\xC3\xA9t\xC3\xA9", "_t_", true},
        {"\xC3\xA9t\xC3\xA9", "[\xC3\xA9]t%", true},
        {"abc", "ABC", false}, // case-sensitive
        {"abcabc", "%abc", true},
        {"aaa", "%a%a%a%", true},
        {"aa", "%a%a%a%", false},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(UaString(r.text).like(UaString(r.pattern)), r.match) << r.text << " like " << r.pattern;
    }
}

TEST(Like, PatternValidity)
{
    struct Row
    {
        // A range needs ascending ends of the same sort: "[c-a]", "[a-Z]" and "[0-z]" are refused.
        // A hyphen is an ordinary character when it comes first in the set, also after ^, or when
        // it is escaped.
        const char* pattern;
        bool valid;
        // Token kinds: 0 is literal text, 1 a percent sign, 2 an underscore, 3 a set and 4 an
        // excluded set. Neighbouring percent signs fold into one token.
        std::vector<OpcUa_Int32> kinds;
        // Literals are stored without their escapes and ranges written out, so "[^0-2x]" holds
        // "012x". Wildcards have empty text.
        std::vector<std::string> texts;
    } rows[] = {
        {"", true, {}, {}},
        {"abc", true, {0}, {"abc"}},
        {"a%%%b", true, {0, 1, 0}, {"a", "", "b"}},
        {"_x_", true, {2, 0, 2}, {"", "x", ""}},
        {"[a-c]", true, {3}, {"abc"}},
        {"[^0-2x]", true, {4}, {"012x"}},
        {"[-a]", true, {3}, {"-a"}},
        {"[^-a]", true, {4}, {"-a"}},
        {"[a\\-z]", true, {3}, {"a-z"}},
        {"[%_]", true, {3}, {"%_"}},
        {"[a-cx-z]", true, {3}, {"abcxyz"}},
        {"x-y", true, {0}, {"x-y"}},
        {"\\\\", true, {0}, {"\\"}},
        {"[]", false, {}, {}},
        {"a\\b", false, {}, {}},
        {"a\\", false, {}, {}},
        {"]", false, {}, {}},
        {"[abc", false, {}, {}},
        {"[^", false, {}, {}},
        {"[a[b]", false, {}, {}},
        {"[a-", false, {}, {}},
        {"[a-]", false, {}, {}},
        {"[c-a]", false, {}, {}},
        {"[a-Z]", false, {}, {}},
        {"[0-z]", false, {}, {}},
        {"[a-c-e]", false, {}, {}},
        {"[a--]", false, {}, {}},
        {"\xFF", false, {}, {}},
        {"[\xC3\xA9-z]", false, {}, {}},
    };
    for (const Row& r : rows)
    {
        // Not a usable address: the parser must overwrite it even when it refuses the pattern or
        // the pattern is empty. Otherwise the loop below would follow it.
        UaLikeToken* tokens = reinterpret_cast<UaLikeToken*>(1);
        EXPECT_EQ(UaString::parseLikePattern(UaString(r.pattern), &tokens), r.valid) << r.pattern;
        // The token output is optional, and leaving it out must not change the verdict.
        EXPECT_EQ(UaString::parseLikePattern(UaString(r.pattern)), r.valid) << r.pattern;
        std::vector<OpcUa_Int32> kinds;
        std::vector<std::string> texts;
        // Refused patterns expect empty vectors, so this walk also checks that they leave no
        // tokens behind.
        for (UaLikeToken* t = tokens; t; t = t->next)
        {
            kinds.push_back(t->kind);
            texts.push_back(t->text.utf8Text());
        }
        EXPECT_EQ(kinds, r.kinds) << r.pattern;
        EXPECT_EQ(texts, r.texts) << r.pattern;
        delete tokens;
        if (!r.valid)
        {
            EXPECT_FALSE(UaString("anything").like(UaString(r.pattern)));
        }
    }
}

// With 200000 wildcards, a destructor that called itself once for each node could exhaust the
// stack. Getting past the delete is the check.
TEST(Like, LongTokenListsAreFreedWithoutDeepRecursion)
{
    std::string pattern;
    for (int i = 0; i < 200000; ++i)
    {
        pattern += "_";
    }
    UaLikeToken* tokens = nullptr;
    ASSERT_TRUE(UaString::parseLikePattern(UaString(pattern.c_str()), &tokens));
    delete tokens;
}
