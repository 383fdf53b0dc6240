// UaNodeId and UaExpandedNodeId: text forms both ways, ordering, equality and null ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <uabase/uabytestring.h>
#include <uabase/uaexpandednodeid.h>
#include <uabase/uaguid.h>
#include <uabase/uanodeid.h>

namespace
{

// Shared by guid() and by the expected texts, so it must be spelled exactly as the library prints
// a guid: upper-case hex digits and no braces. The rows compare texts byte by byte.
const char* const s_guidText = "72962B91-FA75-4AE6-8D28-B404DC7DAF63";

// Each call parses the text afresh, so ids built from two calls hold separately made guids and
// compare equal by value.
UaGuid guid()
{
    UaGuid g;
    g.parseText(UaString(s_guidText));
    return g;
}

// The length is passed apart from the data because the bytes may include zeros, as in
// "\x00\x01\xFF". A length of 0 gives an empty byte string, which the null rows below tell apart
// from a null one.
UaNodeId opaque(const char* data, OpcUa_Int32 length, OpcUa_UInt16 ns)
{
    return UaNodeId(UaByteString(length, reinterpret_cast<const OpcUa_Byte*>(data)), ns);
}

// Copies by byte count instead of stopping at a terminator, so multi-byte characters and embedded
// zeros would all reach the comparison. A std::string also prints readably when an expectation
// fails.
std::string text(const UaString& s)
{
    return std::string(s.utf8Text(), (size_t)s.byteSize());
}

} // namespace

TEST(UaNodeId, TextFormRows)
{
    struct Row
    {
        const char* name;
        UaNodeId id;
        // The parseable form. Namespace 0 is left out of it, except for opaque ids, which write
        // "ns=0;" as well.
        std::string xml;
        // The display form with namespace, kind and identifier between bars. It names namespace 0
        // too and shows opaque bytes as hex, where the xml form uses base64.
        std::string full;
        // The identifier part alone. It matches the tail of the full text except for an empty
        // opaque id, where the full text ends in "0x" and this one is empty.
        std::string identifier;
    };
    const std::string g = s_guidText;
    // The numeric maximum pairs the largest 32-bit identifier with the largest 16-bit namespace
    // index, so a signed or narrower conversion would show up as a wrong number. In the row with
    // separators only the first "s=" has a meaning; the later ';' and '=' belong to the identifier
    // and are written without escaping.
    const std::vector<Row> rows = {
        {"null", UaNodeId(), "i=0", "NS0|Numeric|0", "0"},
        {"numeric ns0", UaNodeId(85, 0), "i=85", "NS0|Numeric|85", "85"},
        {"numeric ns2", UaNodeId(85, 2), "ns=2;i=85", "NS2|Numeric|85", "85"},
        {"numeric max", UaNodeId(4294967295u, 65535), "ns=65535;i=4294967295", "NS65535|Numeric|4294967295", "4294967295"},
        {"string", UaNodeId(UaString("Pump1"), 3), "ns=3;s=Pump1", "NS3|String|Pump1", "Pump1"},
        {"empty string", UaNodeId(UaString(""), 0), "s=", "NS0|String|", ""},
        {"null string", UaNodeId(UaString(), 1), "ns=1;s=", "NS1|String|", ""},
        {"string with separators", UaNodeId(UaString("a;b=c"), 0), "s=a;b=c", "NS0|String|a;b=c", "a;b=c"},
        {"opaque ns0", opaque("abc", 3, 0), "ns=0;b=YWJj", "NS0|Opaque|0x616263", "0x616263"},
        {"opaque bytes", opaque("\x0A\xFF", 2, 1), "ns=1;b=Cv8=", "NS1|Opaque|0x0AFF", "0x0AFF"},
        {"opaque empty", opaque("", 0, 1), "ns=1;b=", "NS1|Opaque|0x", ""},
        {"guid ns0", UaNodeId(guid(), 0), "g=" + g, "NS0|Guid|{" + g + "}", "{" + g + "}"},
        {"guid ns4", UaNodeId(guid(), 4), "ns=4;g=" + g, "NS4|Guid|{" + g + "}", "{" + g + "}"},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(text(r.id.xmlText()), r.xml) << r.name;
        EXPECT_EQ(text(r.id.fullText()), r.full) << r.name;
        EXPECT_EQ(text(r.id.identifierText()), r.identifier) << r.name;
    }
}

TEST(UaNodeId, LongIdentifiers)
{
    // xmlText is never cut, so long ids read back unchanged
    const std::string longText(10000, 'x');
    const UaNodeId longString(UaString(longText.c_str()), 2);
    // The 7 extra bytes are the prefix "ns=2;s=".
    EXPECT_EQ(longString.xmlText().byteSize(), 10000 + 7);
    EXPECT_EQ(UaNodeId::parseXmlText(longString.xmlText()), longString);
    std::string bytes(3000, '\x5A');
    const UaNodeId longOpaque = opaque(bytes.data(), 3000, 0);
    EXPECT_EQ(UaNodeId::parseXmlText(longOpaque.xmlText()), longOpaque);

    // fullText is cut at 255 characters, identifierText of opaque ids at 126 bytes
    EXPECT_EQ(longString.fullText().byteSize(), 255);
    // The prefix "NS0|Opaque|0x" takes 13 characters. The remaining 242 hold 121 bytes of two hex
    // digits each, so the text is exactly 255 long here. The integer division keeps the cut on a
    // whole byte.
    EXPECT_EQ(longOpaque.fullText().byteSize(), 13 + 2 * ((255 - 13) / 2));
    // Two characters for "0x" and two for each of the 126 bytes kept, 254 in all, although the id
    // holds 3000 bytes.
    EXPECT_EQ(longOpaque.identifierText().byteSize(), 2 + 2 * 126);
    // a cut never splits a UTF-8 character
    std::string accented(243, 'a');
    // The prefix "NS0|String|" is 11 bytes, so the 243 letters end at byte 254. The two-byte
    // character would fill bytes 255 and 256 and straddle the limit; it is dropped whole, which
    // leaves 254 bytes and not 255.
    accented += "\xC3\xA9";
    const UaString full = UaNodeId(UaString(accented.c_str()), 0).fullText();
    EXPECT_EQ(full.byteSize(), 254);
    EXPECT_EQ(text(full), "NS0|String|" + std::string(243, 'a'));
}

TEST(UaNodeId, ParseRows)
{
    struct Row
    {
        const char* text;
        OpcUa_Int32 length; // -1: up to the terminator
        // Marks texts that must be refused. Refusal is reported through the returned value, the
        // numeric null id, so these rows also check its kind.
        bool null;
        UaNodeId expected;
    };
    const std::string g = s_guidText;
    const std::string xmlGuid = "ns=4;g=" + g;
    const std::string bracedGuid = "g={" + g + "}";
    // The accepted rows show the tolerant spots: "ns=;" counts as namespace 0, guids may carry
    // braces, and a string identifier runs to the end of the text, semicolons included. The
    // refused rows cover values just out of range (4294967296 is one above the 32-bit maximum,
    // 70000 exceeds 65535), signs and blanks before digits, trailing characters, incomplete base64
    // padding, and negative numbers that would wrap to a small valid value in 64-bit arithmetic.
    const std::vector<Row> rows = {
        {"i=85", -1, false, UaNodeId(85, 0)},
        {"ns=2;s=Pump1", -1, false, UaNodeId(UaString("Pump1"), 2)},
        {"ns=;i=5", -1, false, UaNodeId(5, 0)},
        {"ns=1;b=YWJj", -1, false, opaque("abc", 3, 1)},
        {"ns=0;b=", -1, false, opaque("", 0, 0)},
        {"s=", -1, false, UaNodeId(UaString(""), 0)},
        {"ns=7;s=a;b", -1, false, UaNodeId(UaString("a;b"), 7)},
        {"ns=65535;i=4294967295", -1, false, UaNodeId(4294967295u, 65535)},
        {xmlGuid.c_str(), -1, false, UaNodeId(guid(), 4)},
        {bracedGuid.c_str(), -1, false, UaNodeId(guid(), 0)},
        {"ns=70000;i=1", -1, true, UaNodeId()},
        {"i=85x", -1, true, UaNodeId()},
        {"i=-1", -1, true, UaNodeId()},
        {"i=4294967296", -1, true, UaNodeId()},
        {"x=1", -1, true, UaNodeId()},
        {"ns=1", -1, true, UaNodeId()},
        {"ns=1;", -1, true, UaNodeId()},
        {"ns=1;x", -1, true, UaNodeId()},
        {"ns=a;i=1", -1, true, UaNodeId()},
        {"nx=1;i=1", -1, true, UaNodeId()},
        {"nsu=urn:a;i=1", -1, true, UaNodeId()},
        {"i=", -1, true, UaNodeId()},
        {"i", -1, true, UaNodeId()},
        {"", -1, true, UaNodeId()},
        {"is5", -1, true, UaNodeId()},
        {"g=nope", -1, true, UaNodeId()},
        {"b=YQ=", -1, true, UaNodeId()},
        {"ns=1;i=1;", -1, true, UaNodeId()},
        {"i=8\0", 4, true, UaNodeId()},
        {"ns=99999999999999999999999;i=1", -1, true, UaNodeId()},
        {"i=+5", -1, true, UaNodeId()},
        {"i= 5", -1, true, UaNodeId()},
        {"i=-18446744073709551615", -1, true, UaNodeId()}, // wraps around to 1
        {"ns=-18446744073709551614;i=5", -1, true, UaNodeId()},
        {"ns= 1;i=5", -1, true, UaNodeId()},
    };
    for (const Row& r : rows)
    {
        // The explicit length lets the row "i=8\0" pass its zero byte into the parser. Built up to
        // the terminator it would be "i=8", a valid id, and the row would test nothing.
        const UaString input = r.length < 0 ? UaString(r.text) : UaString(r.text, r.length);
        const UaNodeId parsed = UaNodeId::parseXmlText(input);
        EXPECT_EQ(parsed, r.expected) << r.text;
        if (r.null)
        {
            // isNullId alone would not be enough, because an empty string id in namespace 0
            // satisfies it too. The kind separates a refused text from a successfully parsed "s=".
            EXPECT_EQ(parsed.identifierKind(), OpcUa_IdentifierType_Numeric) << r.text;
            EXPECT_TRUE(parsed.isNullId()) << r.text;
        }
    }
    // "s=" is a string id (null by isNullId, yet not the numeric null id)
    const UaNodeId emptyString = UaNodeId::parseXmlText(UaString("s="));
    EXPECT_EQ(emptyString.identifierKind(), OpcUa_IdentifierType_String);
    EXPECT_TRUE(emptyString.isNullId());
}

TEST(UaNodeId, ReadsItsOwnTextBack)
{
    // Picks identifiers that could be damaged on the way: multi-byte characters, a semicolon, a
    // "%1" that a formatting step might take for a placeholder, a leading zero byte, and an empty
    // opaque id outside namespace 0.
    const std::vector<UaNodeId> ids = {
        UaNodeId(), UaNodeId(1, 0), UaNodeId(4294967295u, 1), UaNodeId(UaString("Pump1"), 3),
        UaNodeId(UaString("\xC3\xA9t\xC3\xA9;%1"), 9), opaque("\x00\x01\xFF", 3, 0), opaque("", 0, 2),
        UaNodeId(guid(), 0), UaNodeId(guid(), 12),
    };
    for (const UaNodeId& id : ids)
    {
        EXPECT_EQ(UaNodeId::parseXmlText(id.xmlText()), id) << id.xmlText().utf8Text();
    }
}

TEST(UaNodeId, OrderingRows)
{
    struct Row
    {
        const char* name;
        UaNodeId a;
        UaNodeId b;
        bool less;
    };
    // The rows fix the order of the keys: identifier kind first (numeric, string, guid, opaque),
    // then namespace index, then the identifier. Strings and opaque values compare by length
    // before content, so "b" sorts before "aa". 0x80000000 would come out negative, and so first,
    // in a signed comparison.
    const std::vector<Row> rows = {
        {"numeric before string whatever the namespace", UaNodeId(1000, 9), UaNodeId(UaString("a"), 0), true},
        {"string after numeric", UaNodeId(UaString("a"), 0), UaNodeId(1000, 9), false},
        {"namespace before identifier", UaNodeId(99, 0), UaNodeId(5, 1), true},
        {"ns=1;i=5 after ns=0;i=99", UaNodeId(5, 1), UaNodeId(99, 0), false},
        {"numbers unsigned", UaNodeId(1, 0), UaNodeId(0x80000000u, 0), true},
        {"shorter string first", UaNodeId(UaString("b"), 0), UaNodeId(UaString("aa"), 0), true},
        {"equal-length strings by bytes", UaNodeId(UaString("ab"), 0), UaNodeId(UaString("ac"), 0), true},
        {"string before guid", UaNodeId(UaString("zzz"), 5), UaNodeId(guid(), 0), true},
        {"guid before opaque", UaNodeId(guid(), 5), opaque("a", 1, 0), true},
        {"shorter opaque first", opaque("zz", 2, 0), opaque("aaa", 3, 0), true},
        {"opaque by bytes", opaque("ab", 2, 0), opaque("ac", 2, 0), true},
        {"empty opaques unordered", opaque("", 0, 0), opaque("", 0, 0), false},
        {"equal ids", UaNodeId(7, 7), UaNodeId(7, 7), false},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(r.a < r.b, r.less) << r.name;
    }
    // a strict weak order: sorting puts equal ids next to each other
    std::vector<UaNodeId> ids;
    for (const Row& r : rows)
    {
        ids.push_back(r.a);
        ids.push_back(r.b);
    }
    std::sort(ids.begin(), ids.end());
    for (size_t i = 1; i < ids.size(); ++i)
    {
        // Neighbours are tested in the reverse direction because the list holds duplicates, such
        // as the two ids (7, 7), for which neither is less than the other.
        EXPECT_FALSE(ids[i] < ids[i - 1]);
    }
}

TEST(UaNodeId, EqualityAndNullRows)
{
    // Equality needs the same kind, namespace and identifier: the number 5 differs from the string
    // "5", and string identifiers are case-sensitive.
    EXPECT_NE(UaNodeId(5, 0), UaNodeId(UaString("5"), 0));
    EXPECT_NE(UaNodeId(UaString("s"), 1), UaNodeId(UaString("s"), 2));
    EXPECT_NE(UaNodeId(UaString("s"), 1), UaNodeId(UaString("S"), 1));
    EXPECT_EQ(UaNodeId(UaString("s"), 1), UaNodeId(UaString("s"), 1));
    EXPECT_EQ(opaque("ab", 2, 3), opaque("ab", 2, 3));
    EXPECT_NE(opaque("ab", 2, 3), opaque("ac", 2, 3));
    EXPECT_EQ(UaNodeId(guid(), 1), UaNodeId(guid(), 1));
    EXPECT_NE(UaNodeId(guid(), 1), UaNodeId(UaGuid(), 1));

    struct Row
    {
        const char* name;
        UaNodeId id;
        bool null;
    };
    // An id is null only in namespace 0 and with a zero, empty or null identifier. Opaque ids are
    // stricter: a byte string of length 0 is a value, and only the null byte string makes the id
    // null.
    const std::vector<Row> rows = {
        {"default", UaNodeId(), true},
        {"numeric 0 in ns 1", UaNodeId(0, 1), false},
        {"numeric 5", UaNodeId(5, 0), false},
        {"empty string", UaNodeId(UaString(""), 0), true},
        {"null string", UaNodeId(UaString(), 0), true},
        {"empty string ns 2", UaNodeId(UaString(""), 2), false},
        {"null guid", UaNodeId(UaGuid(), 0), true},
        {"guid", UaNodeId(guid(), 0), false},
        {"opaque of length 0", opaque("", 0, 0), false},
        {"null opaque", UaNodeId(UaByteString(), 0), true},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(r.id.isNullId(), r.null) << r.name;
    }
}

TEST(UaNodeId, SettersBuildNewPrivates)
{
    UaNodeId a(5, 0);
    // The copy is made before the first change and checked after it, so a setter that wrote into a
    // shared record would alter the copy's text as well.
    UaNodeId copy(a);
    a.changeNamespaceIndex(3);
    EXPECT_EQ(a.xmlText(), UaString("ns=3;i=5"));
    EXPECT_EQ(copy.xmlText(), UaString("i=5"));
    a.assignString(UaString("s"), 1);
    EXPECT_EQ(a.xmlText(), UaString("ns=1;s=s"));
    a.assignGuid(guid(), 2);
    EXPECT_EQ(a.identifierKind(), OpcUa_IdentifierType_Guid);
    a.assignOpaque(UaByteString(1, reinterpret_cast<const OpcUa_Byte*>("a")), 2);
    EXPECT_EQ(a.xmlText(), UaString("ns=2;b=YQ=="));
    a.assignNumeric(9, 9);
    EXPECT_EQ(a.nsIndex(), 9);
    EXPECT_EQ(a.numericIdentifier(), 9u);
    a.resetToNull();
    EXPECT_EQ(a, UaNodeId());
    EXPECT_EQ(copy, UaNodeId(5, 0));

    OpcUa_NodeId raw;
    // The source is a temporary that is gone after this statement, so raw must hold its own copy
    // of the text. It stays the owner after fromRaw is built and is cleared at the end.
    UaNodeId(UaString("x"), 4).copyOut(&raw);
    UaNodeId fromRaw(raw);
    EXPECT_EQ(fromRaw, UaNodeId(UaString("x"), 4));
    OpcUa_NodeId_Clear(&raw);
}

TEST(UaExpandedNodeId, XmlTextRows)
{
    struct Row
    {
        const char* name;
        UaExpandedNodeId id;
        std::string xml;
    };
    const std::string g = s_guidText;
    // The parts come in a fixed order: server index, then namespace, then identifier. A server
    // index of 0 is left out. A namespace URI takes the place of the index, so namespace 4 with
    // "urn:a" prints only "nsu=urn:a;", and the "ns=0;" of opaque ids disappears too. Percent
    // signs in the URI are neither escaped nor treated as placeholders.
    const std::vector<Row> rows = {
        {"default", UaExpandedNodeId(), "i=0"},
        {"server index", UaExpandedNodeId(UaNodeId(85, 2), UaString(), 1), "svr=1;ns=2;i=85"},
        {"uri", UaExpandedNodeId(UaNodeId(UaString("x"), 4), UaString("urn:a"), 0), "nsu=urn:a;s=x"},
        {"uri and server", UaExpandedNodeId(UaNodeId(UaString("x"), 4), UaString("urn:a"), 7), "svr=7;nsu=urn:a;s=x"},
        {"numeric with uri", UaExpandedNodeId(UaNodeId(85, 0), UaString("urn:example:plant"), 0), "nsu=urn:example:plant;i=85"},
        {"opaque with uri", UaExpandedNodeId(opaque("\x0A\xFF", 2, 0), UaString("urn:a"), 0), "nsu=urn:a;b=Cv8="},
        {"opaque without uri", UaExpandedNodeId(opaque("\x0A\xFF", 2, 0), UaString(), 0), "ns=0;b=Cv8="},
        {"guid with uri", UaExpandedNodeId(UaNodeId(guid(), 3), UaString("urn:a"), 0), "nsu=urn:a;g=" + g},
        {"percent signs stay", UaExpandedNodeId(UaNodeId(1, 0), UaString("urn:a%20b%1"), 2), "svr=2;nsu=urn:a%20b%1;i=1"},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(text(r.id.xmlText()), r.xml) << r.name;
    }
    const UaExpandedNodeId e(opaque("\x0A\xFF", 2, 1), UaString("urn:a"), 0);
    // Both texts describe the inner node id alone, so the full text shows NS1 and the URI does not
    // appear.
    EXPECT_EQ(e.nodeIdIdentifierText(), UaString("0x0AFF"));
    EXPECT_EQ(e.nodeIdFullText(), UaString("NS1|Opaque|0x0AFF"));
}

TEST(UaExpandedNodeId, EqualityAndCopies)
{
    const UaExpandedNodeId a(UaNodeId(5, 1), UaString("urn:a"), 1);
    EXPECT_EQ(a, UaExpandedNodeId(UaNodeId(5, 1), UaString("urn:a"), 1));
    // Each of the three lines changes one part: server index, case of the URI, numeric identifier.
    // All three take part in equality.
    EXPECT_NE(a, UaExpandedNodeId(UaNodeId(5, 1), UaString("urn:a"), 2));
    EXPECT_NE(a, UaExpandedNodeId(UaNodeId(5, 1), UaString("urn:A"), 1));
    EXPECT_NE(a, UaExpandedNodeId(UaNodeId(6, 1), UaString("urn:a"), 1));
    UaExpandedNodeId copy(a);
    UaExpandedNodeId assigned;
    assigned = copy;
    // Assigning through a second reference to the same object must keep all three parts, which the
    // checks below read one by one.
    UaExpandedNodeId& alias = assigned;
    assigned = alias;
    EXPECT_EQ(assigned, a);
    EXPECT_EQ(assigned.nodeId(), UaNodeId(5, 1));
    EXPECT_EQ(assigned.namespaceUri(), UaString("urn:a"));
    EXPECT_EQ(assigned.serverIndex(), 1u);
    // The null URI and server index 0 must replace the old "urn:a" and 1; anything left over would
    // show as a prefix in the text.
    assigned.assign(UaNodeId(UaString("q"), 2), UaString(), 0);
    EXPECT_EQ(assigned.xmlText(), UaString("ns=2;s=q"));
    OpcUa_ExpandedNodeId raw;
    a.copyOut(&raw);
    EXPECT_EQ(UaExpandedNodeId(raw), a);
    OpcUa_ExpandedNodeId_Clear(&raw);
}
