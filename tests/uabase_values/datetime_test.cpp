// UaDateTime and UaVersionTimeValue.
#include <gtest/gtest.h>

#include <string>

#include <uabase/uadatetime.h>

// Checks the time class as a count of 100-nanosecond intervals since 1601: conversion from Unix
// seconds, differences, the raw struct of two 32-bit halves, ordering, and ISO text in both
// directions. The count 0 is the null time and also the parser's answer to a refused text, so the
// first instant of 1601 cannot be parsed as a valid time. The version time is a separate count of
// seconds from 2000 that converts into the same class.
TEST(UaDateTime, ValueRows)
{
    const UaDateTime epoch = UaDateTime::fromUnixSeconds(0);
    // The two epochs lie 11644473600 seconds apart; times 10000000 intervals per second this gives
    // 116444736000000000. Going back by the same seconds lands on count 0.
    EXPECT_EQ(epoch.asInt64(), 116444736000000000LL);
    EXPECT_EQ(UaDateTime::fromUnixSeconds(1).asInt64(), 116444736000000000LL + 10000000LL);
    EXPECT_EQ(UaDateTime::fromUnixSeconds(-11644473600LL).asInt64(), 0);

    // 15000 intervals are 1.5 ms, which gives 1. The 19999 below are 1.9999 ms backwards and give
    // -1, where rounding down would give -2.
    const UaDateTime later(epoch.asInt64() + 15000);
    EXPECT_EQ(epoch.secondsTo(later), 0);
    EXPECT_EQ(epoch.millisecondsTo(later), 1);
    const UaDateTime earlier(epoch.asInt64() - 19999);
    EXPECT_EQ(epoch.millisecondsTo(earlier), -1); // truncated toward zero
    // A day is 86400 seconds of 10000000 intervals, so one interval less is still zero days.
    EXPECT_EQ(epoch.daysTo(UaDateTime(epoch.asInt64() + 864000000000LL)), 1);
    EXPECT_EQ(epoch.daysTo(UaDateTime(epoch.asInt64() + 863999999999LL)), 0);
    EXPECT_EQ(later.secondsTo(epoch), 0);

    // The halves differ, so swapping them would show. The low half has its top bit set and must be
    // joined without sign extension, or it would spoil the high half.
    const OpcUa_DateTime raw = UaDateTime(0x123456789ABCDEF0LL);
    EXPECT_EQ(raw.dwLowDateTime, 0x9ABCDEF0u);
    EXPECT_EQ(raw.dwHighDateTime, 0x12345678u);
    EXPECT_EQ(UaDateTime(raw).asInt64(), 0x123456789ABCDEF0LL);
    OpcUa_DateTime out{1, 1};
    UaDateTime(raw).copyOut(&out);
    EXPECT_EQ(out.dwLowDateTime, raw.dwLowDateTime);
    // A null target must be tolerated; the check is that the call returns.
    UaDateTime(raw).copyOut(nullptr);

    EXPECT_TRUE(UaDateTime().isNull());
    EXPECT_FALSE(epoch.isNull());
}

TEST(UaDateTime, OrderIsUnsigned)
{
    // As a signed number this count is negative and would sort below 1; the order has to treat it
    // as the largest of the three.
    const UaDateTime topBit((OpcUa_Int64)(0x8000000000000000ULL));
    const UaDateTime small(1);
    const UaDateTime big(0x7FFFFFFFFFFFFFFFLL);
    EXPECT_TRUE(topBit > small);
    EXPECT_TRUE(topBit > big);
    EXPECT_TRUE(small < big);
    EXPECT_FALSE(small < small);
    EXPECT_FALSE(small > small);
    // low halves compare unsigned too
    EXPECT_TRUE(UaDateTime(0x80000000LL) > UaDateTime(0x7FFFFFFFLL));
    EXPECT_EQ(UaDateTime(5), UaDateTime(5));
    EXPECT_NE(UaDateTime(5), UaDateTime(6));
}

TEST(UaDateTime, AddSeconds)
{
    UaDateTime t = UaDateTime::fromUnixSeconds(100);
    t.addSeconds(-1);
    EXPECT_EQ(t, UaDateTime::fromUnixSeconds(99));
    // The largest 32-bit step gives about 2.1e16 intervals, so the multiplication must be done in
    // 64 bits.
    t.addSeconds(2147483647);
    EXPECT_EQ(t, UaDateTime::fromUnixSeconds(99LL + 2147483647LL));
    t.addMilliseconds(1500);
    EXPECT_EQ(UaDateTime::fromUnixSeconds(99LL + 2147483647LL).millisecondsTo(t), 1500);
}

TEST(UaDateTime, IsoTextForms)
{
    const UaDateTime epoch = UaDateTime::fromUnixSeconds(0);
    EXPECT_EQ(epoch.isoText(), UaString("1970-01-01T00:00:00.000Z"));
    EXPECT_EQ(epoch.isoDateText(), UaString("1970-01-01"));
    EXPECT_EQ(epoch.isoTimeText(), UaString("00:00:00.000Z"));

    const UaDateTime parsed = UaDateTime::parseIsoText(UaString("2024-05-01T12:30:15.250Z"));
    EXPECT_EQ(UaDateTime::fromUnixSeconds(1714566615).millisecondsTo(parsed), 250);
    EXPECT_EQ(parsed.isoText(), UaString("2024-05-01T12:30:15.250Z"));
    // The round trip is exact because 250 ms fits the three decimals that the text carries.
    EXPECT_EQ(UaDateTime::parseIsoText(parsed.isoText()), parsed);
    EXPECT_TRUE(UaDateTime::parseIsoText(UaString("yesterday")).isNull());
    EXPECT_TRUE(UaDateTime::parseIsoText(UaString()).isNull());

    const UaDateTime now = UaDateTime::utcNow();
    EXPECT_GT(UaDateTime::fromUnixSeconds(1700000000).secondsTo(now), 0);
}

TEST(UaVersionTimeValue, Conversions)
{
    UaVersionTimeValue v;
    EXPECT_EQ(v.value(), 0u);
    EXPECT_EQ(v.toDateTime().isoText(), UaString("2000-01-01T00:00:00.000Z"));
    // 86400 seconds are one day, so the date moves from 1 to 2 January 2000.
    v.setValue(86400);
    EXPECT_EQ(v.toDateTime().isoText(), UaString("2000-01-02T00:00:00.000Z"));
    EXPECT_EQ(v.toDateTime().asInt64(), 125911584000000000LL + 864000000000LL);
    EXPECT_GT(UaVersionTimeValue::currentVersionTime(), 700000000u); // well after 2022
}

// Texts a user or a file may give: impossible dates and times are refused (the null time), offsets
// are taken into UTC, and nothing after the time is ignored.
TEST(UaDateTime, ParseRows)
{
    // An offset is subtracted to reach UTC: 12:30 at +02:00 becomes 10:30, and at -01:30 it
    // becomes 14:00. A text without a zone is read as UTC. Second 60 is refused, so leap seconds
    // cannot be given.
    const struct
    {
        const char* text;
        const char* parsed; // nullptr: the null time
    } rows[] = {
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2024-02-30T00:00:00Z", nullptr},
        {"2024-13-01T00:00:00Z", nullptr},
        {"2024-05-01T24:00:00Z", nullptr},
        {"2024-05-01T12:60:00Z", nullptr},
        {"2024-05-01T12:30:60Z", nullptr},
        {"2024-05-01T12:30:15Z", "2024-05-01T12:30:15.000Z"},
        {"2024-05-01T12:30:15", "2024-05-01T12:30:15.000Z"},
        {"2024-05-01T12:30:15.250+02:00", "2024-05-01T10:30:15.250Z"},
        {"2024-05-01T12:30:15.250-01:30", "2024-05-01T14:00:15.250Z"},
        {"2024-05-01T12:30:15+25:00", nullptr},
        {"2024-05-01T12:30:15.Z", nullptr},
        {"2024-05-01T12:30:15.250Zjunk", nullptr},
        {" 2024-05-01T12:30:15Z", nullptr},
        {"2024-5-1T1:2:3Z", nullptr},
        {"2024-05-01", nullptr},
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59.000Z"},
        {"10000-01-01T00:00:00Z", nullptr},
        {"1601-01-01T00:00:00Z", nullptr}, // the count 0, which is the null time
    };
    for (const auto& row : rows)
    {
        const UaDateTime d = UaDateTime::parseIsoText(UaString(row.text));
        if (row.parsed == nullptr)
        {
            EXPECT_TRUE(d.isNull()) << row.text << " gave " << d.isoText().utf8Text();
        }
        else
        {
            EXPECT_EQ(std::string(row.parsed), d.isoText().utf8Text()) << row.text;
        }
    }
    // Fractions finer than a millisecond are kept to the 100-ns interval.
    const UaDateTime fine = UaDateTime::parseIsoText(UaString("2024-05-01T12:30:15.1234567Z"));
    // The epoch falls on a whole second, so the remainder by 10000000 is the fraction itself:
    // .1234567 s is 1234567 intervals.
    EXPECT_EQ(1234567, fine.asInt64() % 10000000);
}
