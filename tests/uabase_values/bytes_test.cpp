// UaByteBuffer and UaByteString: hexadecimal text, Base64 and the byte string operations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uabytestring.h>
#include <uabase/uastring.h>

namespace
{

// Feeds literal bytes through the hexadecimal and Base64 conversions of the byte classes and
// checks how they copy, resize, append and hand out memory. Two helpers turn a literal into a byte
// string and back, and tables of rows drive the text conversions. Memory that leaves a class
// belongs to the test: encoded text goes back with delete[], raw stack strings with their Clear
// function. Null and empty are different states of a byte string, and several checks depend on
// that.
UaByteString bytes(const char* data, OpcUa_Int32 length)
{
    return UaByteString(length, reinterpret_cast<const OpcUa_Byte*>(data));
}

// A length of zero or less gives the empty string, so null and empty look alike here; a test that
// must tell them apart also asks isNull() or length(). The explicit length keeps zero bytes inside
// the data.
std::string content(const UaByteString& b)
{
    return b.length() > 0 ? std::string(reinterpret_cast<const char*>(b.data()), (size_t)b.length()) : std::string();
}

} // namespace

TEST(HexText, Rows)
{
    const OpcUa_Byte three[] = {0x0A, 0x1B, 0xFF};
    UaByteBuffer buffer(three, 3);
    EXPECT_EQ(buffer.hexText(true), UaString("0A 1B FF"));
    EXPECT_EQ(buffer.hexText(false), UaString("0A1BFF"));
    EXPECT_EQ(UaByteBuffer().hexText(true), UaString(""));
    UaByteString bs(3, three);
    EXPECT_EQ(bs.hexText(true), UaString("0A 1B FF"));
    EXPECT_EQ(bs.hexText(), UaString("0A1BFF"));
    EXPECT_EQ(UaByteString().hexText(), UaString(""));
    EXPECT_EQ(bytes("", 0).hexText(), UaString(""));
    EXPECT_EQ(bytes("\x01", 1).hexText(true), UaString("01"));

    struct Row
    {
        const char* text;
        // Size 0 stands for a refused text as well as an empty one. The size is given apart from
        // the bytes because "\xFF\x00" holds a zero that would end a C string early.
        OpcUa_Int32 size;
        const char* expected;
    } rows[] = {
        {"0a1B", 2, "\x0A\x1B"},
        {"FF00", 2, "\xFF\x00"},
        {"0a1", 0, ""},   // odd
        {"0g", 0, ""},    // not a digit
        {"0A g", 0, ""},
        {"", 0, ""},
        {"\xC3\xA9", 0, ""},
    };
    for (const Row& r : rows)
    {
        UaByteBuffer b = UaByteBuffer::fromHexText(UaString(r.text));
        // This must stop the test on a mismatch, since the memcmp below reads r.size bytes from
        // the buffer.
        ASSERT_EQ(b.size(), r.size) << r.text;
        if (r.size > 0)
        {
            EXPECT_EQ(memcmp(static_cast<const UaByteBuffer&>(b).data(), r.expected, (size_t)r.size), 0) << r.text;
        }
        UaByteString s = UaByteString::fromHexText(UaString(r.text));
        // A refused text gives a null string, whose length need not be 0, so anything not positive
        // is clamped to match the row's 0.
        EXPECT_EQ(s.length() > 0 ? s.length() : 0, r.size) << r.text;
        EXPECT_EQ(content(s), std::string(r.expected, (size_t)r.size)) << r.text;
    }
    EXPECT_TRUE(UaByteString::fromHexText(UaString("0a1")).isNull());
    EXPECT_TRUE(UaByteString::fromHexText(UaString("0g")).isNull());
}

TEST(Base64, EncodeRows)
{
    // One byte "a" is 01100001, split into 011000 and 010000, which are Y and Q, then two padding
    // signs. A count of -1 must give an empty text, not a null pointer.
    struct Row
    {
        const char* data;
        OpcUa_Int32 count;
        const char* text;
    } rows[] = {
        {"abc", 3, "YWJj"},
        {"a", 1, "YQ=="},
        {"ab", 2, "YWI="},
        {"abcd", 4, "YWJjZA=="},
        {"\xFF\xFE\xFD", 3, "//79"},
        {"\xFB\xEF", 2, "++8="},
        {"", 0, ""},
        {"x", -1, ""},
    };
    for (const Row& r : rows)
    {
        char* text = UaByteString::base64Encode(r.count, reinterpret_cast<const OpcUa_Byte*>(r.data));
        EXPECT_STREQ(text, r.text) << r.data;
        delete[] text;
    }
}

TEST(Base64, DecodeRows)
{
    struct Row
    {
        const char* text;
        // With -1 the loop measures the text by strlen. An explicit length cuts the text, so
        // "YWJjYQ==" with 4 decodes just "YWJj" to "abc", or carries a zero byte into the decoder,
        // as "YQ\0=" does.
        OpcUa_Int32 length;
        OpcUa_StatusCode status;
        const char* data;
        OpcUa_Int32 count;
    } rows[] = {
        {"YWJj", -1, OpcUa_Good, "abc", 3},
        {"YQ==", -1, OpcUa_Good, "a", 1},
        {"YWI=", -1, OpcUa_Good, "ab", 2},
        {"", -1, OpcUa_Good, "", 0},
        {"YQ=", -1, OpcUa_BadInvalidArgument, "", 0},     // not a multiple of 4
        {"Y=Q=", -1, OpcUa_BadInvalidArgument, "", 0},    // data after padding
        {"=QQQ", -1, OpcUa_BadInvalidArgument, "", 0},
        {"Q===", -1, OpcUa_BadInvalidArgument, "", 0},
        {"YWJ*", -1, OpcUa_BadInvalidArgument, "", 0},
        {"YWJj YQ==", -1, OpcUa_BadInvalidArgument, "", 0},
        {"YWJjYQ==", 4, OpcUa_Good, "abc", 3},            // explicit length
        {"YWJj\r\nYWJj", -1, OpcUa_Good, "abcabc", 6},    // line breaks are skipped
        {"YWJj\n", -1, OpcUa_Good, "abc", 3},
        {"\nYWJj\r", -1, OpcUa_Good, "abc", 3},
        {"YW\nJj", -1, OpcUa_Good, "abc", 3},
        {"YQ==\n", -1, OpcUa_Good, "a", 1},
        {"YWJj\n\r\n", -1, OpcUa_Good, "abc", 3},
        {"YQ\0=", 4, OpcUa_BadInvalidArgument, "", 0},
    };
    for (const Row& r : rows)
    {
        // decode from a block of exactly the text's length: nothing beyond may be read
        const size_t length = r.length < 0 ? strlen(r.text) : (size_t)r.length;
        // The copy has no terminating zero, so the decoder must go by the length alone. An empty
        // text still gets one byte of storage.
        std::unique_ptr<char[]> exact(new char[length ? length : 1]);
        memcpy(exact.get(), r.text, length);
        // The old content makes both outcomes visible: success must replace it, even with zero
        // bytes, and a refusal must leave it.
        UaByteString target = bytes("keep", 4);
        EXPECT_EQ(UaByteString::base64Decode(exact.get(), target, (OpcUa_Int32)length), r.status) << r.text;
        if (r.status == OpcUa_Good)
        {
            EXPECT_EQ(target.length(), r.count) << r.text;
            EXPECT_EQ(content(target), std::string(r.data, (size_t)r.count)) << r.text;
        }
        else
        {
            EXPECT_EQ(content(target), "keep") << r.text; // untouched
        }
    }
    UaByteString t;
    EXPECT_EQ(UaByteString::base64Decode(nullptr, t), OpcUa_BadInvalidArgument);
}

TEST(Base64, RoundTripsEveryLength)
{
    OpcUa_Byte data[64];
    for (int i = 0; i < 64; ++i)
    {
        data[i] = (OpcUa_Byte)(i * 37 + 11);
    }
    // Lengths 1 to 64 cover the three remainders of a division by 3, so texts with no, one and two
    // padding signs are all decoded again.
    for (OpcUa_Int32 n = 1; n <= 64; ++n)
    {
        char* text = UaByteString::base64Encode(n, data);
        UaByteString back;
        ASSERT_EQ(UaByteString::base64Decode(text, back), OpcUa_Good) << n;
        EXPECT_EQ(back, UaByteString(n, data)) << n;
        delete[] text;
    }
}

TEST(UaByteString, NullEmptyAndEquality)
{
    const OpcUa_Byte p[] = {7};
    UaByteString empty(0, p);
    // A negative length makes a null string even though the pointer is valid; length 0 makes an
    // empty one that is not null.
    UaByteString null(-1, p);
    UaByteString one(1, p);
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty.length(), 0);
    EXPECT_TRUE(null.isNull());
    EXPECT_NE(empty, one);
    EXPECT_NE(null, one);
    EXPECT_EQ(one, UaByteString(1, p));
    UaByteString copy(one);
    EXPECT_NE(copy.data(), one.data()); // deep copy
    EXPECT_EQ(copy, one);
    UaByteString fromBuffer{UaByteBuffer(p, 1)};
    EXPECT_EQ(fromBuffer, one);
    // Braces are needed here: with parentheses the line would declare a function instead of an
    // object.
    UaByteString fromEmptyBuffer{UaByteBuffer()};
    EXPECT_EQ(fromEmptyBuffer.length(), 0);
}

TEST(UaByteString, AssignResizeAppend)
{
    UaByteString s = bytes("abc", 3);
    s.assignBytes(2, reinterpret_cast<const OpcUa_Byte*>("xy"));
    EXPECT_EQ(content(s), "xy");
    // Assigning zero bytes leaves an empty string that is not null, whereas resize(0) below makes
    // it null.
    s.assignBytes(0, nullptr);
    EXPECT_EQ(s.length(), 0);
    EXPECT_FALSE(s.isNull());

    s = bytes("abcd", 4);
    s.resize(2);
    EXPECT_EQ(content(s), "ab");
    s.resize(2);
    EXPECT_EQ(content(s), "ab");
    s.resize(0);
    EXPECT_TRUE(s.isNull());
    s.resize(3);
    EXPECT_EQ(s.length(), 3);

    UaByteString a = bytes("ab", 2);
    a.append(bytes("cd", 2));
    EXPECT_EQ(content(a), "abcd");
    a.append(UaByteString());
    EXPECT_EQ(content(a), "abcd");
    // Source and target are the same object, so the four old bytes must still be readable while
    // the string grows to eight.
    a.append(a); // itself
    EXPECT_EQ(content(a), "abcdabcd");
    UaByteString fromNull;
    fromNull.append(bytes("z", 1));
    EXPECT_EQ(content(fromNull), "z");

    UaByteString moved(std::move(a));
    EXPECT_EQ(content(moved), "abcdabcd");
    UaByteString target;
    target = moved;
    EXPECT_EQ(target, moved);

    OpcUa_ByteString raw;
    // The raw struct is not initialised, so copyOut has to overwrite it without reading or freeing
    // what it held. The copy has its own memory, which the test clears.
    moved.copyOut(&raw);
    EXPECT_EQ(raw.Length, 8);
    EXPECT_NE(raw.Data, moved.data());
    OpcUa_ByteString_Clear(&raw);

    UaByteString handed = bytes("h", 1);
    // The pointer is saved first because forgetContent drops the data without freeing it; from
    // then on the test owns the block and returns it to the stack's allocator.
    OpcUa_Byte* data = handed.data();
    handed.forgetContent();
    EXPECT_TRUE(handed.isNull());
    OpcUa_Memory_Free(data);
}

TEST(UaByteBuffer, ConstructionAndCopyOut)
{
    const OpcUa_Byte p[] = {1, 2, 3};
    EXPECT_EQ(UaByteBuffer(p, 0).size(), 0);
    // A negative size counts as empty, so the pointer is not read for it.
    EXPECT_EQ(UaByteBuffer(p, -4).size(), 0);
    UaByteBuffer b(p, 3);
    EXPECT_EQ(b.size(), 3);
    EXPECT_EQ(b, UaByteBuffer(bytes("\x01\x02\x03", 3)));
    OpcUa_ByteString raw;
    b.copyOut(&raw);
    EXPECT_EQ(raw.Length, 3);
    EXPECT_EQ(memcmp(raw.Data, p, 3), 0);
    OpcUa_ByteString_Clear(&raw);
    UaByteBuffer().copyOut(&raw);
    EXPECT_EQ(raw.Length, 0);
    OpcUa_ByteString_Clear(&raw);
}
