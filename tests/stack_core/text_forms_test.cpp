// Text forms of Guid and DateTime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core_test_util.h"

namespace {

// Checks how Guid and DateTime values turn into text and back. The helpers guidText and dateText
// do the formatting and report a bad status as a non-fatal failure, while parsing is called
// directly in the tests. Where a test must see whether a parser wrote its output, it presets that
// output to a known pattern or value. Tables list accepted and refused forms, and two tests feed
// formatted text back to the parser. DateTime values are signed 64-bit counts of 100 ns ticks from
// 1601-01-01 UTC, so a negative count lies before 1601.
const int64_t kTicksPerSecond = 10000000LL;
const int64_t kYear2000 = 125911584000000000LL; // 2000-01-01T00:00:00Z
// The Unix epoch in ticks. kYear2000 lies 9466848000000000 ticks after it, which is 946684800
// seconds.
const int64_t kYear1970 = 116444736000000000LL;

std::string guidText(const OpcUa_Guid& g)
{
    // Stays null if the conversion sets nothing, and the text is then empty. The characters are
    // copied into text before OpcUa_String_Delete gives the string back.
    OpcUa_String* s = nullptr;
    EXPECT_EQ(OpcUa_Good, OpcUa_Guid_ToString(&g, &s));
    std::string text = s ? OpcUa_String_GetRawString(s) : "";
    OpcUa_String_Delete(&s);
    return text;
}

std::string dateText(int64_t ticks)
{
    char buffer[100];
    EXPECT_EQ(OpcUa_Good, OpcUa_DateTime_GetStringFromDateTime(OpcUa_DateTime_FromInt64(ticks), buffer, sizeof(buffer)));
    return buffer;
}

} // namespace

TEST(StackGuidText, ReadsBracedAndUnbracedForms)
{
    struct Row { const char* text; };
    const Row rows[] = {
        { "{72962B91-FA75-4AE6-8D28-B404DC7DAF63}" },
        { "72962B91-FA75-4AE6-8D28-B404DC7DAF63" },
        { "72962b91-fa75-4ae6-8d28-b404dc7daf63" },
        { "{72962b91-FA75-4ae6-8D28-b404DC7daf63}" },
    };
    for (const Row& row : rows)
    {
        OpcUa_Guid g;
        ASSERT_EQ(OpcUa_Good, OpcUa_Guid_FromString(row.text, &g)) << row.text;
        EXPECT_EQ(0x72962B91u, g.Data1);
        EXPECT_EQ(0xFA75u, g.Data2);
        EXPECT_EQ(0x4AE6u, g.Data3);
        // Data4 holds the last two groups byte by byte in written order, so 8D28 gives 0x8D, 0x28.
        // Data1 to Data3 are compared as numbers above.
        const OpcUa_Byte data4[8] = { 0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63 };
        EXPECT_EQ(0, std::memcmp(data4, g.Data4, 8)) << row.text;
        // The output has one fixed form, whatever braces or letter case the input row had.
        EXPECT_EQ("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}", guidText(g)) << "braced upper case";
    }
}

TEST(StackGuidText, RefusesInvalidTextsAndLeavesTheOutput)
{
    const char* rows[] = {
        "",
        "{}",
        "72962B91-FA75-4AE6-8D28-B404DC7DAF6",      // one digit short
        "72962B91-FA75-4AE6-8D28-B404DC7DAF633",    // one digit too many
        "{72962B91-FA75-4AE6-8D28-B404DC7DAF63",     // no closing brace
        "72962B91-FA75-4AE6-8D28-B404DC7DAF63}",     // no opening brace
        "(72962B91-FA75-4AE6-8D28-B404DC7DAF63)",
        "72962B91FFA75-4AE6-8D28-B404DC7DAF63",      // dash missing
        "72962B91-FA75-4AE6-8D28B-404DC7DAF63",      // dash misplaced
        "72962G91-FA75-4AE6-8D28-B404DC7DAF63",      // not hex
        "72962B91-FA75-4AE6-8D28-B404DC7DAF6 ",
        "{72962B91-FA75-4AE6-8D28-B404DC7DAF63}x",
        "{ 72962B91-FA75-4AE6-8D28-B404DC7DAF6}",
    };
    for (const char* text : rows)
    {
        OpcUa_Guid g;
        // The fill pattern makes a partial write visible: a parser that stored Data1 before it met
        // a bad digit further on would change these bytes.
        std::memset(&g, 0x77, sizeof(g));
        const std::vector<unsigned char> before = core_test::bytesOf(g);
        EXPECT_TRUE(OpcUa_IsBad(OpcUa_Guid_FromString(text, &g))) << text;
        EXPECT_EQ(before, core_test::bytesOf(g)) << "output untouched for " << text;
    }
    OpcUa_Guid g;
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Guid_FromString(nullptr, &g));
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Guid_FromString("72962B91-FA75-4AE6-8D28-B404DC7DAF63", nullptr));
}

TEST(StackGuidText, NullGuidAndSmallBuffer)
{
    EXPECT_EQ("{00000000-0000-0000-0000-000000000000}", guidText(OpcUa_Guid_Null));
    // The text has 32 digits, 4 dashes and 2 braces, 38 characters in all. With the terminating
    // zero it needs 39 bytes, so 38 is the largest size that must fail.
    char small[38];
    EXPECT_TRUE(OpcUa_IsBad(OpcUa_Guid_ToStringA(&OpcUa_Guid_Null, small, sizeof(small))));
    char enough[39];
    EXPECT_EQ(OpcUa_Good, OpcUa_Guid_ToStringA(&OpcUa_Guid_Null, enough, sizeof(enough)));
    EXPECT_EQ(38u, std::strlen(enough));
}

TEST(StackGuidText, CreateGivesDistinctVersion4Guids)
{
    OpcUa_Guid a, b;
    // Create returns the pointer it was given, and null for null as checked at the end.
    ASSERT_EQ(&a, OpcUa_Guid_Create(&a));
    ASSERT_EQ(&b, OpcUa_Guid_Create(&b));
    EXPECT_FALSE(OpcUa_Guid_IsEqual(&a, &b));
    EXPECT_FALSE(OpcUa_Guid_IsNull(&a));
    EXPECT_EQ(0x4000u, a.Data3 & 0xF000u) << "version 4";
    // The top two bits must be binary 10, so the first byte of Data4 lies between 0x80 and 0xBF.
    EXPECT_EQ(0x80u, a.Data4[0] & 0xC0u) << "RFC 4122 variant";
    OpcUa_Guid parsed;
    ASSERT_EQ(OpcUa_Good, OpcUa_Guid_FromString(guidText(a).c_str(), &parsed));
    EXPECT_TRUE(OpcUa_Guid_IsEqual(&a, &parsed)) << "own text reads back";
    EXPECT_EQ(nullptr, OpcUa_Guid_Create(nullptr));
}

TEST(StackDateTimeText, FormatsIsoTextWithTAndZ)
{
    struct Row { int64_t ticks; const char* text; };
    // Digits below a millisecond are cut off, not rounded: 1234567 ticks are 0.1234567 s and show
    // as .123, and one tick before 2000 still shows 1999 with .999. In the leap-year row, 31 + 28
    // days after 1 January is 29 February, and 3723 s is 01:02:03. The last row is one second
    // before tick 0.
    const Row rows[] = {
        { 0, "1601-01-01T00:00:00.000Z" },
        { kYear1970, "1970-01-01T00:00:00.000Z" },
        { kYear2000, "2000-01-01T00:00:00.000Z" },
        { kYear2000 + 1234567, "2000-01-01T00:00:00.123Z" },
        { kYear2000 - 1, "1999-12-31T23:59:59.999Z" },
        { kYear2000 + (31 + 28) * 86400LL * kTicksPerSecond + 3723 * kTicksPerSecond, "2000-02-29T01:02:03.000Z" },
        { INT64_MAX, "+30828-09-14T02:48:05.477Z" }, // years past 9999: expanded form
        { -kTicksPerSecond, "1600-12-31T23:59:59.000Z" },
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(std::string(row.text), dateText(row.ticks)) << row.ticks;
    }
}

TEST(StackDateTimeText, FormatNeedsRoomForTheText)
{
    // The text for a four-digit year has 24 characters, so 24 bytes leave no room for the
    // terminating zero and 25 are just enough.
    char buffer[24];
    EXPECT_TRUE(OpcUa_IsBad(OpcUa_DateTime_GetStringFromDateTime(OpcUa_DateTime_FromInt64(kYear2000), buffer, sizeof(buffer))));
    char exact[25];
    EXPECT_EQ(OpcUa_Good, OpcUa_DateTime_GetStringFromDateTime(OpcUa_DateTime_FromInt64(kYear2000), exact, sizeof(exact)));
    EXPECT_TRUE(OpcUa_IsBad(OpcUa_DateTime_GetStringFromDateTime(OpcUa_DateTime_FromInt64(0), nullptr, 100)));
}

TEST(StackDateTimeText, ReadsIsoTexts)
{
    struct Row { const char* text; int64_t ticks; };
    // A fraction is scaled by its digit count: .5 gives 5000000 ticks and .12 gives 1200000. An
    // offset is subtracted to reach UTC, so 01:00 at +01:00 is midnight, and the 1601 limit
    // applies to that result: 01:00+01:00 on the first day is tick 0. The last row is INT64_MAX
    // without its 5807 ticks below a whole millisecond.
    const Row rows[] = {
        { "2000-01-01T00:00:00Z", kYear2000 },
        { "2000-01-01T00:00:00.000Z", kYear2000 },
        { "2000-01-01T00:00:00.5Z", kYear2000 + 5000000 },
        { "2000-01-01T00:00:00.12Z", kYear2000 + 1200000 },
        { "2000-01-01T00:00:00.123Z", kYear2000 + 1230000 },
        { "2000-01-01T00:00:00.1234567Z", kYear2000 + 1234567 },
        { "2000-01-01T00:00:00.123456789Z", kYear2000 + 1234567 }, // past 100 ns: dropped
        { "2000-01-01T00:00:00,5Z", kYear2000 + 5000000 },
        { "2000-01-01T01:00:00+01:00", kYear2000 },
        { "1999-12-31T23:00:00-01:00", kYear2000 },
        { "2000-01-01T05:30:00+0530", kYear2000 },
        { "2000-01-01T02:00:00+02", kYear2000 },
        { "2000-01-01t00:00:00z", kYear2000 },
        { "2000-01-01 00:00:00Z", kYear2000 },
        { "2000-01-01T00:00:00", kYear2000 }, // no zone: UTC
        { "1601-01-01T00:00:00Z", 0 },
        { "1970-01-01T00:00:00Z", kYear1970 },
        { "2024-02-29T12:00:00Z", 133536816000000000LL },
        { "1601-01-01T01:00:00+01:00", 0 },
        { "+30828-09-14T02:48:05.477Z", INT64_MAX - 5807 },
    };
    for (const Row& row : rows)
    {
        // No row expects 42, so a parser that reports success without storing a value is caught.
        OpcUa_DateTime dt = OpcUa_DateTime_FromInt64(42);
        ASSERT_EQ(0u, OpcUa_DateTime_GetDateTimeFromString(row.text, &dt)) << row.text;
        EXPECT_EQ(row.ticks, OpcUa_DateTime_ToInt64(dt)) << row.text;
    }
}

TEST(StackDateTimeText, RefusesInvalidTextsWithABadStatus)
{
    // Some rows sit right beside accepted ones. A year of five digits needs a sign, so 20000 is
    // refused although +30828 is read. Second 60 and hour 24 are out of range.
    // 1601-01-01T00:00:00+00:01 looks like a valid date but is one minute before tick 0 in UTC.
    const char* rows[] = {
        "",
        "2000",
        "2000-01-01",
        "2000-01-01T",
        "2000-01-01T00:00",
        "2000-13-01T00:00:00Z",
        "2000-00-01T00:00:00Z",
        "2000-01-32T00:00:00Z",
        "2023-02-29T00:00:00Z",
        "2000-04-31T00:00:00Z",
        "2000-01-01T24:00:00Z",
        "2000-01-01T00:60:00Z",
        "2000-01-01T00:00:60Z",
        "2000-01-01T00:00:00.Z",
        "2000-01-01T00:00:00.12aZ",
        "2000-01-01T00:00:00Zjunk",
        "2000-01-01T00:00:00Z ",
        " 2000-01-01T00:00:00Z",
        "2000-01-01T00:00:00+25:00",
        "2000-01-01T00:00:00+01:60",
        "2000-01-01T00:00:00+1",
        "2000-1-01T00:00:00Z",
        "abcd-01-01T00:00:00Z",
        "2000/01/01T00:00:00Z",
        "2000-01-01X00:00:00Z",
        "+99999999-01-01T00:00:00Z",
        "+999999-01-01T00:00:00Z", // past the 64-bit range
        "-999999-01-01T00:00:00Z",
        "20000-01-01T00:00:00Z",
        "-",
        "+",
        // Before 1601-01-01 UTC, which a DateTime cannot hold.
        "1600-12-31T23:59:59Z",
        "1600-12-31T23:59:59.9999999Z",
        "1601-01-01T00:00:00+00:01",
        "0000-01-01T00:00:00Z",
        "-0001-01-01T00:00:00Z",
        "-2000-06-15T00:00:00Z",
    };
    for (const char* text : rows)
    {
        OpcUa_DateTime dt = OpcUa_DateTime_FromInt64(42);
        EXPECT_TRUE(OpcUa_IsBad(OpcUa_DateTime_GetDateTimeFromString(text, &dt))) << "'" << text << "'";
        EXPECT_EQ(42, OpcUa_DateTime_ToInt64(dt)) << "output untouched for '" << text << "'";
    }
    // A huge run of digits must end in a bad status as well.
    std::string veryLong(100000, '9');
    OpcUa_DateTime dt;
    EXPECT_TRUE(OpcUa_IsBad(OpcUa_DateTime_GetDateTimeFromString(veryLong.c_str(), &dt)));
    // Length alone is no reason to refuse a text. Of the 10000 fraction digits the first seven
    // count, giving 1111111 ticks, and the rest are dropped.
    std::string longFraction = "2000-01-01T00:00:00." + std::string(10000, '1') + "Z";
    EXPECT_EQ(OpcUa_Good, OpcUa_DateTime_GetDateTimeFromString(longFraction.c_str(), &dt));
    EXPECT_EQ(kYear2000 + 1111111, OpcUa_DateTime_ToInt64(dt));
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_DateTime_GetDateTimeFromString(nullptr, &dt));
}

TEST(StackDateTimeText, OwnOutputReadsBack)
{
    // Covers both ends of the positive range, values with and without digits below a millisecond,
    // and two times before 1601.
    const int64_t values[] = { 0, 1, kYear1970, kYear2000, kYear2000 + 1234567, 133536816123456789LL, INT64_MAX,
                               -1, -kYear2000 };
    for (int64_t value : values)
    {
        std::string text = dateText(value);
        OpcUa_DateTime dt;
        // Formatting accepts negative ticks but parsing does not: -1 is written as a time in the
        // last second of 1600, and reading that must give this exact status.
        if (value < 0)
        {
            // Shown as it came (a faulty peer), but no DateTime is read from a time before 1601.
            EXPECT_EQ(OpcUa_BadOutOfRange, OpcUa_DateTime_GetDateTimeFromString(text.c_str(), &dt)) << text;
            continue;
        }
        ASSERT_EQ(OpcUa_Good, OpcUa_DateTime_GetDateTimeFromString(text.c_str(), &dt)) << text;
        // The text holds milliseconds: the value comes back cut down to a whole millisecond.
        int64_t expected = value - ((value % 10000) + 10000) % 10000;
        // For 133536816123456789 the remainder is 6789, so 133536816123450000 is expected; for 1
        // it is 0.
        EXPECT_EQ(expected, OpcUa_DateTime_ToInt64(dt)) << text;
    }
}

TEST(StackDateTimeText, UtcNowIsCurrent)
{
    OpcUa_DateTime now = OpcUa_DateTime_UtcNow();
    int64_t ticks = OpcUa_DateTime_ToInt64(now);
    // Moves the origin from 1601 to 1970 and drops the fraction, which makes the value comparable
    // with time().
    int64_t unixSeconds = (ticks - kYear1970) / kTicksPerSecond;
    int64_t systemSeconds = static_cast<int64_t>(time(nullptr));
    // The two clocks are read one after the other, so a second may turn over in between. The
    // tolerance covers that.
    EXPECT_LE(std::llabs(unixSeconds - systemSeconds), 2);
    OpcUa_DateTime later = OpcUa_DateTime_UtcNow();
    // Equal is allowed, because both calls may fall within the same clock step.
    EXPECT_GE(OpcUa_DateTime_Compare(&later, &now), 0);
}
