// UaGuid, UaLocalizedText and UaQualifiedName.
#include <gtest/gtest.h>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <uabase/uaguid.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uaqualifiedname.h>

// These tests build guids, localized texts and qualified names, then compare their printed forms
// and equality. Each test makes its own objects and shares no state with the others. The raw stack
// copies they take out are compared with the original first and released last.
TEST(UaGuid, NullGenerateParseAndText)
{
    UaGuid a;
    UaGuid b;
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(a, b);
    UaGuid g1 = UaGuid::generate();
    UaGuid g2 = UaGuid::generate();
    EXPECT_FALSE(g1.isNull());
    EXPECT_NE(g1, g2);

    UaGuid parsed;
    EXPECT_EQ(parsed.parseText(UaString("72962B91-FA75-4AE6-8D28-B404DC7DAF63")), OpcUa_Good);
    // Printing adds the braces that the input lacked; parsing the printed form next shows that
    // both spellings are accepted.
    EXPECT_EQ(parsed.displayText(), UaString("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"));
    UaGuid braced;
    EXPECT_EQ(braced.parseText(parsed.displayText()), OpcUa_Good);
    EXPECT_EQ(braced, parsed);

    // Starting from a valid guid shows that a failed parse resets the target to null instead of
    // keeping the old value.
    UaGuid bad = g1;
    const OpcUa_StatusCode status = bad.parseText(UaString("not a guid"));
    EXPECT_TRUE(OpcUa_IsBad(status));
    EXPECT_TRUE(bad.isNull());

    OpcUa_Guid* copy = parsed.clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(parsed, *copy);
    OpcUa_Memory_Free(copy);
}

TEST(UaLocalizedText, Rows)
{
    UaLocalizedText empty;
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.fullText(), UaString("|"));
    UaLocalizedText x(UaString(""), UaString("x"));
    EXPECT_FALSE(x.isNull());
    EXPECT_EQ(x.fullText(), UaString("|x"));
    EXPECT_EQ(UaLocalizedText(UaString("en"), UaString("Temperature")).fullText(), UaString("en|Temperature"));
    EXPECT_NE(UaLocalizedText(UaString("en"), UaString("t")), UaLocalizedText(UaString("de"), UaString("t")));
    EXPECT_EQ(UaLocalizedText(UaString("en"), UaString("t")), UaLocalizedText(UaString("en"), UaString("t")));
    // placeholders inside the parts are not substituted again
    EXPECT_EQ(UaLocalizedText(UaString("%2"), UaString("a")).fullText(), UaString("%2|a"));

    UaLocalizedText t(UaString("en"), UaString("old"));
    // The old locale goes too: "en|old" becomes "|new", not "en|new".
    t.setFromText(UaString("new"));
    EXPECT_EQ(t.fullText(), UaString("|new"));
    EXPECT_EQ(t.text(), UaString("new"));

    UaLocalizedText copy(t);
    UaLocalizedText assigned;
    assigned = copy;
    EXPECT_EQ(assigned, t);
    OpcUa_LocalizedText raw;
    t.copyOut(&raw);
    EXPECT_EQ(UaLocalizedText(raw), t);
    // raw holds its own copy of the strings, so it is cleared after the comparison.
    OpcUa_LocalizedText_Clear(&raw);
}

TEST(UaQualifiedName, Rows)
{
    UaQualifiedName empty;
    EXPECT_EQ(empty.fullText(), UaString("ns=0|"));
    EXPECT_EQ(empty.toString(), UaString(""));
    // browse drops the index only for namespace 0 and a name without a colon: "ab" stays "ab", but
    // "a:b" becomes "0:a:b" so that its own colon cannot be taken for the separator.
    struct Row
    {
        const char* name;
        OpcUa_UInt16 ns;
        const char* full;
        const char* browse;
    } rows[] = {
        {"a:b", 0, "ns=0|a:b", "0:a:b"},
        {"a:b", 3, "ns=3|a:b", "3:a:b"},
        {"ab", 0, "ns=0|ab", "ab"},
        {"Pump", 2, "ns=2|Pump", "2:Pump"},
        {"%1", 65535, "ns=65535|%1", "65535:%1"},
    };
    for (const Row& r : rows)
    {
        const UaQualifiedName q(UaString(r.name), r.ns);
        EXPECT_EQ(q.fullText(), UaString(r.full)) << r.name;
        EXPECT_EQ(q.toString(), UaString(r.browse)) << r.name;
    }
    UaQualifiedName q(UaString("n"), 1);
    EXPECT_EQ(q, UaQualifiedName(UaString("n"), 1));
    EXPECT_NE(q, UaQualifiedName(UaString("n"), 2));
    EXPECT_NE(q, UaQualifiedName(UaString("N"), 1));
    q.setNamespaceIndex(4);
    EXPECT_EQ(q.namespaceIndex(), 4);
    EXPECT_EQ(q.name(), UaString("n"));
    q.assign(UaString("m"), 5);
    EXPECT_EQ(q.fullText(), UaString("ns=5|m"));
    OpcUa_QualifiedName* raw = q.clone();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(q, *raw);
    // The clone owns both its name and its struct, so the name is cleared before the block is
    // freed.
    OpcUa_QualifiedName_Clear(raw);
    OpcUa_Memory_Free(raw);
}
