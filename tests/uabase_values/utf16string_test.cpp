// UaUtf16String, UaUtf16StringList and the local byte helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <uabase/uautf16string.h>

namespace
{

// A plain vector lets the test framework compare the code units and print them when they differ.
typedef std::vector<OpcUa_UInt16> Units;

// Null and empty strings both become an empty vector here, so tests that need the difference ask
// isNull() as well.
Units unitsOf(const UaUtf16String& s)
{
    return s.isNull() ? Units() : Units(s.utf16Data(), s.utf16Data() + s.length());
}

UaUtf16String u(const char* text)
{
    return UaUtf16String(text);
}

// The std::string is built before the temporary UaString ends, so no pointer into the temporary
// outlives this call.
std::string utf8Of(const UaUtf16String& s)
{
    return s.toUaString().utf8Text();
}

std::vector<std::string> items(const UaUtf16StringList& list)
{
    std::vector<std::string> out;
    for (OpcUa_Int32 i = 0; i < list.count(); ++i)
    {
        out.push_back(utf8Of(list.at(i)));
    }
    return out;
}

} // namespace

// Four-byte characters lie above 0xFFFF: F0 9F 98 80 is 0x1F600, and less 0x10000 that is 0xF600,
// whose upper ten bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
TEST(UaUtf16String, FromUtf8)
{
    // four-byte characters become surrogate pairs, so paths keep naming the same file
    EXPECT_EQ(unitsOf(u("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")), (Units{0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    // an incomplete sequence at the end is cut
    EXPECT_EQ(unitsOf(u("ab\xE2\x82")), (Units{0x61, 0x62}));
    // a broken sequence costs one replacement, the text after it stays
    EXPECT_EQ(unitsOf(u("\xE2" "ab")), (Units{0xFFFD, 0x61, 0x62}));
    // The literal is split because a hex escape takes in all hex digits after it, and "a" would
    // count as one.
    EXPECT_EQ(unitsOf(u("\x80" "a")), (Units{0xFFFD, 0x61}));
    // overlong forms are replaced, never read as the short character they spell
    EXPECT_EQ(unitsOf(u("a\xC0\x80" "b")), (Units{0x61, 0xFFFD, 0x62}));
    // Read leniently, C0 AF is 0x2F, a slash, and the text would turn into "../x".
    EXPECT_EQ(unitsOf(u("..\xC0\xAF" "x")), (Units{0x2E, 0x2E, 0xFFFD, 0x78}));
    // All three bytes count as one broken sequence, so there is one replacement and not three.
    EXPECT_EQ(unitsOf(u("\xE0\x80\xAF")), (Units{0xFFFD}));
    EXPECT_EQ(unitsOf(u("\xF0\x80\x80\xAF")), (Units{0xFFFD}));
    // the smallest of each length still decodes
    EXPECT_EQ(unitsOf(u("\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80")), (Units{0x80, 0x800, 0xD800, 0xDC00}));
    EXPECT_TRUE(u(nullptr).isNull());
    EXPECT_FALSE(u("").isNull());
    EXPECT_TRUE(u("").isEmpty());
    EXPECT_TRUE(UaUtf16String().isNull());
    // An empty string still has a terminator to read, so its data pointer can be used without a
    // length check.
    EXPECT_EQ(u("").utf16Data()[0], 0);
    // Bytes, not units, and without the terminator: three units of two bytes.
    EXPECT_EQ(u("abc").byteSize(), 6);
}

TEST(UaUtf16String, FromBuffersAndBackToUtf8)
{
    const OpcUa_UInt16 units[] = {0x41, 0x42, 0, 0x43};
    UaByteBuffer withZero(reinterpret_cast<const OpcUa_Byte*>(units), sizeof(units));
    // The zero in third place ends the string, so 0x43 is dropped although the buffer goes on.
    EXPECT_EQ(unitsOf(UaUtf16String(withZero)), (Units{0x41, 0x42}));
    // no terminator inside the buffer: the copy stops at its end
    UaByteBuffer unterminated(reinterpret_cast<const OpcUa_Byte*>(units), 4);
    EXPECT_EQ(unitsOf(UaUtf16String(unterminated)), (Units{0x41, 0x42}));
    EXPECT_TRUE(UaUtf16String(UaByteBuffer()).isNull());

    const UaUtf16String text = u("\xC3\xA9\xF0\x9F\x98\x80");
    UaByteBuffer utf8 = text.toUtf8();
    // Two bytes and four bytes of text plus the terminator. The check is fatal because memcmp
    // below reads seven bytes.
    ASSERT_EQ(utf8.size(), 7);
    EXPECT_EQ(memcmp(static_cast<const UaByteBuffer&>(utf8).data(), "\xC3\xA9\xF0\x9F\x98\x80", 7), 0);
    EXPECT_EQ(UaUtf16String().toUtf8().size(), 0);
    EXPECT_EQ(UaUtf16String(UaString("x")), u("x"));
}

TEST(UaUtf16String, SearchRows)
{
    const UaUtf16String s = u("a/b/c");
    const UaUtf16String slash = u("/");
    EXPECT_EQ(s.indexOf(slash), 1);
    EXPECT_EQ(s.indexOf(slash, 2), 3);
    // A negative start counts from the end: 5 - 2 is 3, and the slash at 3 itself is found.
    EXPECT_EQ(s.indexOf(slash, -2), 3);
    // A start before the beginning finds nothing; it is not moved to 0, unlike the start of mid().
    EXPECT_EQ(s.indexOf(slash, -9), -1);
    EXPECT_EQ(s.indexOf(slash, 5), -1);
    EXPECT_EQ(s.indexOf(u("")), -1);
    EXPECT_EQ(s.indexOf(u("b/c")), 2);
    EXPECT_EQ(s.indexOf((OpcUa_UInt16)'c'), 4);
    // -1 is the last unit, the c, and the search only goes forward from there.
    EXPECT_EQ(s.indexOf((OpcUa_UInt16)'/', -1), -1);
    EXPECT_EQ(s.lastIndexOf(slash, -1), 3);
    EXPECT_EQ(s.lastIndexOf((OpcUa_UInt16)'/', -1), 3);
    EXPECT_EQ(s.lastIndexOf((OpcUa_UInt16)'/', 2), 1);
    EXPECT_EQ(s.lastIndexOf(slash, 3), 1);  // a match must end at or before 'from'
    // The slash at 3 ends at 4, so 4 is the smallest start that still finds it.
    EXPECT_EQ(s.lastIndexOf(slash, 4), 3);
    EXPECT_EQ(s.lastIndexOf(slash, 6), -1); // past the end
    EXPECT_EQ(s.lastIndexOf(u(""), -1), -1);
    EXPECT_EQ(s.lastIndexOf(u("a/b/c/d"), -1), -1);
    EXPECT_TRUE(s.startsWith(u("a/")));
    // An empty prefix does not count as a match, in line with indexOf, but unlike starts_with of
    // the standard string.
    EXPECT_FALSE(s.startsWith(u("")));
    EXPECT_FALSE(s.startsWith(u("a/b/c/")));
    EXPECT_TRUE(s.endsWith(u("/c")));
    EXPECT_FALSE(s.endsWith(u("/b")));
}

TEST(UaUtf16String, PieceRows)
{
    const UaUtf16String s = u("hello");
    EXPECT_EQ(s.mid(0, -1), s);
    EXPECT_EQ(s.left(-1), s);
    EXPECT_EQ(s.left(9), s);
    EXPECT_EQ(s.left(2), u("he"));
    EXPECT_EQ(s.right(3), u("llo"));
    EXPECT_EQ(s.right(-1), s);
    // A start at the length gives the null string and not an empty one.
    EXPECT_TRUE(s.mid(5, 2).isNull());
    EXPECT_EQ(s.mid(1, 3), u("ell"));
    EXPECT_EQ(s.mid(3, 99), u("lo"));
    // The start is moved to 0 but the count is not shortened for it, hence two units and not none.
    EXPECT_EQ(s.mid(-2, 2), u("he"));
    EXPECT_EQ(u(" \t a b \r\n").trimmed(), u("a b"));
    // This comparison would accept a null result too, since null and empty strings are equal.
    EXPECT_EQ(u("   ").trimmed(), u(""));
    EXPECT_EQ(u("MiXeD 9").toLower(), u("mixed 9"));
}

TEST(UaUtf16String, ReplaceAndConcatenateLeaveCopiesAlone)
{
    UaUtf16String s = u("a-b-c");
    const UaUtf16String copy = s;
    s.replace(u("-"), u("::"));
    EXPECT_EQ(s, u("a::b::c"));
    EXPECT_EQ(copy, u("a-b-c"));
    s.replace(u("x"), u("y"));
    EXPECT_EQ(s, u("a::b::c"));
    UaUtf16String aaa = u("aaa");
    aaa.replace(u("aa"), u("b"));
    // Matches are taken from the left without overlap: the first two units become b, and the
    // single a left over stays.
    EXPECT_EQ(aaa, u("ba"));
    aaa.replace(u("a"), u(""));
    EXPECT_EQ(aaa, u("b"));

    UaUtf16String t = u("ab");
    const UaUtf16String before = t;
    t += u("cd");
    EXPECT_EQ(t, u("abcd"));
    EXPECT_EQ(before, u("ab"));
    UaUtf16String empty;
    const UaUtf16String other = u("x");
    empty += other;
    // Equal pointers show that appending to a null string takes on the other's data without
    // copying the text.
    EXPECT_EQ(empty.utf16Data(), other.utf16Data()); // shared
    EXPECT_EQ(u("1") + u("2"), u("12"));
}

// Empty parts are dropped, whether the separator leads, trails or is doubled. A text without the
// separator comes back as the single item.
TEST(UaUtf16String, SplitRows)
{
    EXPECT_EQ(items(u("/a//b/").split((OpcUa_UInt16)'/')), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(items(u("abc").split((OpcUa_UInt16)'/')), (std::vector<std::string>{"abc"}));
    // Here no separator occurs, so the empty text itself is the item, whereas "///" gives an empty
    // list.
    EXPECT_EQ(items(u("").split((OpcUa_UInt16)'/')), (std::vector<std::string>{""}));
    EXPECT_EQ(items(u("///").split((OpcUa_UInt16)'/')), (std::vector<std::string>{}));
    EXPECT_EQ(items(u("a::b::::c").split(u("::"))), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(items(u("a:b").split(u(""))), (std::vector<std::string>{"a:b"}));
}

TEST(UaUtf16String, ComparisonRows)
{
    EXPECT_TRUE(u("b").greaterThan(u("a")));
    // With case, unit values decide: B is 0x42 and a is 0x61. Without case the order turns round,
    // as b comes after a.
    EXPECT_TRUE(u("B").lessThan(u("a")));
    EXPECT_TRUE(u("B").greaterThan(u("a"), false));
    // Strings that differ only in case are equal here, so neither comparison may be true.
    EXPECT_FALSE(u("A").lessThan(u("a"), false));
    EXPECT_FALSE(u("A").greaterThan(u("a"), false));
    EXPECT_TRUE(u("ab").greaterThan(u("a")));
    const UaUtf16String same = u("x");
    EXPECT_FALSE(same.greaterThan(same));
    EXPECT_FALSE(same.lessThan(same));
    // Equality ignores the difference between null and empty; only isNull() shows it.
    EXPECT_EQ(u(""), UaUtf16String());
    EXPECT_NE(u("a"), u("b"));
}

// The first argument of sort is ascending order, the second is case sensitivity.
TEST(UaUtf16StringList, SortRows)
{
    UaUtf16StringList list;
    list.append(u("B"));
    list.append(u("a"));
    list.append(u("C"));
    // Copied before the call because sort works in place.
    UaUtf16StringList byCase(list);
    list.sort(true, false);
    EXPECT_EQ(items(list), (std::vector<std::string>{"a", "B", "C"}));
    byCase.sort(true, true);
    EXPECT_EQ(items(byCase), (std::vector<std::string>{"B", "C", "a"}));
    byCase.sort(false, true);
    EXPECT_EQ(items(byCase), (std::vector<std::string>{"a", "C", "B"}));

    // a longer list, every gap size of the comb sort
    UaUtf16StringList many;
    std::vector<std::string> expected;
    for (int i = 0; i < 57; ++i)
    {
        // 37 and 57 share no factor, so i * 37 % 57 meets each value from 0 to 56 once, out of
        // order. Adding 100 gives all of them three digits, so text order and number order agree.
        const std::string t = std::to_string((i * 37) % 57 + 100);
        many.append(u(t.c_str()));
        expected.push_back(t);
    }
    std::sort(expected.begin(), expected.end());
    many.sort();
    EXPECT_EQ(items(many), expected);
}

TEST(UaUtf16StringList, Editing)
{
    UaUtf16StringList list(2);
    EXPECT_EQ(list.capacity(), 2);
    list.append(u("b"));
    list.prepend(u("a"));
    list.append(u("d"));
    list.insert(2, u("c"));
    // Positions outside the list are pulled to its ends: 99 appends and -5 puts the item first.
    list.insert(99, u("e"));
    list.insert(-5, u("0"));
    EXPECT_EQ(items(list), (std::vector<std::string>{"0", "a", "b", "c", "d", "e"}));
    EXPECT_GE(list.capacity(), 6);
    list.resize(3);
    EXPECT_EQ(items(list), (std::vector<std::string>{"0", "a", "b"}));
    list.resize(5);
    EXPECT_EQ(list.count(), 5);
    // Growing by resize fills the new places with null strings.
    EXPECT_TRUE(list.at(4).isNull());
    list.squeeze();
    EXPECT_EQ(list.capacity(), 5);
    UaUtf16StringList copy;
    copy.append(u("old"));
    copy = list;
    EXPECT_EQ(copy.count(), 5);
    EXPECT_EQ(utf8Of(copy.at(1)), "a");
    UaUtf16StringList& alias = copy;
    // Self-assignment through a reference; releasing the old items before copying would lose them.
    copy = alias;
    EXPECT_EQ(copy.count(), 5);
    // at() gives access to the stored item, so this writes into the list, and the copy must keep
    // its own "0".
    list.at(0) = u("changed");
    EXPECT_EQ(utf8Of(copy.at(0)), "0");
    list.clear();
    EXPECT_EQ(list.count(), 0);
    // clear() gives the storage back as well, unlike std::vector, so the squeeze() after it runs
    // on a list with no storage.
    EXPECT_EQ(list.capacity(), 0);
    list.squeeze();
    EXPECT_TRUE(list.reserve(20));
    EXPECT_EQ(list.capacity(), 20);
}

TEST(LocalBytes, Conversions)
{
    UaByteBuffer bytes;
    EXPECT_FALSE(stringToLocalBytes(nullptr, bytes));
    const UaString null;
    // A null string is valid input and gives no bytes at all, not even a terminator; a null
    // pointer is an error.
    EXPECT_TRUE(stringToLocalBytes(&null, bytes));
    EXPECT_EQ(bytes.size(), 0);
    const UaString text("p\xC3\xA4th");
    EXPECT_TRUE(stringToLocalBytes(&text, bytes));
    // The terminator is part of the result.
    EXPECT_EQ(bytes.size(), text.byteSize() + 1);

    UaString back("old");
    EXPECT_TRUE(localBytesToString(&bytes, back));
    EXPECT_EQ(back, text);
    EXPECT_FALSE(localBytesToString(nullptr, back));
    // A failed conversion resets the output, so the text from the call before is gone.
    EXPECT_TRUE(back.isNull());
    const UaByteBuffer empty;
    EXPECT_TRUE(localBytesToString(&empty, back));
    EXPECT_TRUE(back.isZeroLength());

    const UaUtf16String wide = u("w\xF0\x9F\x98\x80");
    EXPECT_TRUE(utf16ToLocalBytes(&wide, bytes));
    // One byte for w, four for the surrogate pair and one terminator.
    EXPECT_EQ(bytes.size(), 6);
    EXPECT_FALSE(utf16ToLocalBytes(nullptr, bytes));
    EXPECT_EQ(bytes.size(), 0);
}

// The edge cases of UaUtf16String and its list in one table.
TEST(UaUtf16StringEdges, Rows)
{
    struct Row
    {
        const char* name;
        // The expectations sit in the function itself and are not fatal, so a failing row does not
        // stop the later ones.
        std::function<void()> run;
    };
    const std::vector<Row> rows = {
        {"61 C3A9 E282AC F09F9880: 0x61, 0xE9, 0x20AC and a surrogate pair for the 4-byte character",
         [] { EXPECT_EQ(unitsOf(u("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")), (Units{0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00})); }},
        {"an incomplete 3-byte sequence at the end is cut",
         [] { EXPECT_EQ(unitsOf(u("xy\xE2\x82")), (Units{0x78, 0x79})); }},
        {"mid(0, -1) and left(-1) are the whole string, mid(length, 2) the null string",
         [] {
             const UaUtf16String s = u("path");
             EXPECT_EQ(s.mid(0, -1), s);
             EXPECT_EQ(s.left(-1), s);
             EXPECT_TRUE(s.mid(s.length(), 2).isNull());
         }},
        {"/a//b/ split at a slash: a and b",
         [] { EXPECT_EQ(items(u("/a//b/").split((OpcUa_UInt16)'/')), (std::vector<std::string>{"a", "b"})); }},
        {"indexOf of an empty string is -1; lastIndexOf a slash in a/b/c from -1 is 3",
         [] {
             EXPECT_EQ(-1, u("a/b/c").indexOf(u("")));
             EXPECT_EQ(3, u("a/b/c").lastIndexOf(u("/"), -1));
         }},
        {"B, a, C sorted: a B C without case, B C a with case",
         [] {
             UaUtf16StringList list;
             list.append(u("B"));
             list.append(u("a"));
             list.append(u("C"));
             UaUtf16StringList byCase(list);
             list.sort(true, false);
             byCase.sort(true, true);
             EXPECT_EQ(items(list), (std::vector<std::string>{"a", "B", "C"}));
             EXPECT_EQ(items(byCase), (std::vector<std::string>{"B", "C", "a"}));
         }},
        {"null: a default string is, one from an empty character string is not",
         [] {
             EXPECT_TRUE(UaUtf16String().isNull());
             EXPECT_FALSE(u("").isNull());
         }},
    };
    for (const Row& row : rows)
    {
        // Adds the row's name to failures reported during this pass, as the rows themselves return
        // nothing.
        SCOPED_TRACE(row.name);
        row.run();
    }
}
