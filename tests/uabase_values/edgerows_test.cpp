// The edge cases of each value class in one table per class: handles and their privates, status
// texts, strings, bytes, the small inline values, node ids and expanded node ids.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <opcua_memory.h>
#include <uabase/referencecounter.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uabytestring.h>
#include <uabase/uaexpandednodeid.h>
#include <uabase/uaguid.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>

namespace
{

// Runs edge cases as named closures: each test builds a list of rows and hands it to one runner,
// which calls them in order under their names. The rows build their own values and share little
// beyond small factories for stack structs, so a new case is one more entry. Much of the checking
// is about ownership: handles share counted privates, a change to one handle must not reach its
// copies, and raw structs pass memory in and out that has to be freed exactly once.
struct EdgeRow
{
    const char* name;
    std::function<void()> run;
};

void runRows(const std::vector<EdgeRow>& rows)
{
    for (const EdgeRow& r : rows)
    {
        // The row name is added to any failure reported inside the closure. A failed ASSERT
        // returns from that closure alone, so the remaining rows still run.
        SCOPED_TRACE(r.name);
        r.run();
    }
}

// The byte size is passed so that a zero byte inside the string would not cut the result.
std::string text(const UaString& s)
{
    return std::string(s.utf8Text(), (size_t)s.byteSize());
}

// Bytes become ints so that a failed comparison prints numbers; 0xFF appears as 255. The const
// parameter keeps the access read-only.
std::vector<int> bytesOf(const UaByteBuffer& b)
{
    return std::vector<int>(b.data(), b.data() + b.size());
}

// The length is lost here, so callers must give it themselves; it cannot be measured when the data
// holds a zero byte.
const OpcUa_Byte* bytes(const char* s)
{
    return reinterpret_cast<const OpcUa_Byte*>(s);
}

// Records its own destruction in a flag outside the object, so a test can see the deletion without
// touching freed memory. The flag must outlive the object.
class Counted : public ReferenceCounter
{
public:
    explicit Counted(bool* deleted) : m_deleted(deleted) {}
    ~Counted() override { *m_deleted = true; }

private:
    bool* m_deleted;
};

} // namespace

TEST(SharedHandleEdges, Rows)
{
    runRows({
        {"default handles share one private that outlives them",
         [] {
             // The count is taken first and compared as a difference, because other null ids alive
             // in the process may hold references too.
             const OpcUa_Int32 before = UaNodeIdPrivate::sharedNull()->refCount();
             {
                 // Fifty default ids add fifty references to one private and allocate no ids of
                 // their own, hence the equal raw pointers of the first and last.
                 std::vector<UaNodeId> ids(50);
                 EXPECT_EQ(static_cast<const OpcUa_NodeId*>(ids[0]), static_cast<const OpcUa_NodeId*>(ids[49]));
                 EXPECT_EQ(UaNodeIdPrivate::sharedNull()->refCount(), before + 50);
             }
             EXPECT_EQ(UaNodeIdPrivate::sharedNull()->refCount(), before);
             EXPECT_TRUE(UaNodeId().isNullId());
         }},
        {"a copy outlives the first handle; the last one frees",
         [] {
             // The first handle lives on the heap so that it can be destroyed while its copy is
             // still in use.
             UaString* first = new UaString("kept");
             UaString copy(*first);
             delete first;
             EXPECT_EQ(text(copy), "kept");
             EXPECT_EQ(static_cast<const OpcUa_String*>(copy)->strContent, copy.utf8Text());
         }},
        {"self-assignment changes and frees nothing",
         [] {
             UaString s("self");
             const OpcUa_String* raw = s;
             UaString& alias = s;
             // If the old private were released before the new reference is taken, the count would
             // fall from 1 to 0 and free the very text being assigned. The unchanged raw pointer
             // shows that it stayed in place.
             s = alias;
             EXPECT_EQ(static_cast<const OpcUa_String*>(s), raw);
             EXPECT_EQ(text(s), "self");
             UaByteBuffer b(bytes("xy"), 2);
             UaByteBuffer& bAlias = b;
             b = bAlias;
             EXPECT_EQ(bytesOf(b), (std::vector<int>{'x', 'y'}));
         }},
        {"decrementRefCount at count 1 deletes and returns 0",
         [] {
             bool deleted = false;
             Counted* c = new Counted(&deleted);
             // A new counter starts with one reference, so this call deletes the object; c must
             // not be used afterwards.
             EXPECT_EQ(c->decrementRefCount(), 0);
             EXPECT_TRUE(deleted);
         }},
        {"releaseRaw of a shared string refuses; of an unshared one moves",
         [] {
             UaString a("text");
             UaString b(a);
             OpcUa_String raw;
             OpcUa_String_Initialize(&raw);
             // Two handles share the text, so moving it out would take it from b as well. The call
             // refuses with a null pointer and leaves both handles and the target as they were.
             EXPECT_EQ(a.releaseRaw(&raw), nullptr);
             EXPECT_EQ(text(a), "text");
             EXPECT_EQ(text(b), "text");
             EXPECT_EQ(raw.strContent, nullptr);
             // Dropping b's reference makes a the sole owner, and the same call now succeeds. It
             // leaves a null, and the test has to clear the raw string.
             b = UaString();
             EXPECT_EQ(a.releaseRaw(&raw), &raw);
             EXPECT_TRUE(a.isNull());
             EXPECT_STREQ(raw.strContent, "text");
             OpcUa_String_Clear(&raw);
         }},
        {"resizing a shared byte buffer leaves the copy",
         [] {
             UaByteBuffer a(bytes("abcd"), 4);
             UaByteBuffer b(a);
             // The resize must first give a its own private; shortening the shared one would cut b
             // to two bytes as well.
             a.resize(2);
             EXPECT_EQ(bytesOf(a), (std::vector<int>{'a', 'b'}));
             EXPECT_EQ(bytesOf(b), (std::vector<int>{'a', 'b', 'c', 'd'}));
         }},
    });
}

TEST(StatusTextEdges, Rows)
{
    // The returned struct carries the pointer to a fresh copy of the text, so whoever receives it
    // has to clear it.
    auto stackString = [](const char* s) {
        OpcUa_String r;
        OpcUa_String_Initialize(&r);
        OpcUa_String_AttachCopy(&r, s);
        return r;
    };
    auto emptyInfo = [] {
        OpcUa_DiagnosticInfo info;
        OpcUa_DiagnosticInfo_Initialize(&info);
        // Index 0 is a valid place in the string table, so -1 has to mark a string that is absent.
        info.SymbolicId = info.NamespaceUri = info.Locale = info.LocalizedText = -1;
        return info;
    };
    runRows({
        {"severities by name",
         [] {
             EXPECT_EQ(text(UaStatusCode::displayText(0x00000000u)), "Good");
             EXPECT_EQ(text(UaStatusCode::displayText(0x40000000u)), "Uncertain");
             EXPECT_EQ(text(UaStatusCode::displayText(0x80000000u)), "Bad");
         }},
        {"info bits add the whole code",
         [] {
             EXPECT_EQ(text(UaStatusCode::displayText(0x803C0000u)), "BadOutOfRange");
             // The upper 16 bits select the name. Any bit set in the lower half, here 1, adds the
             // whole code in brackets, so that the detail is not lost.
             EXPECT_EQ(text(UaStatusCode::displayText(0x803C0001u)), "BadOutOfRange (0x803c0001)");
         }},
        {"unknown codes in hexadecimal",
         [] {
             EXPECT_EQ(text(UaStatusCode::displayText(0x81230000u)), "0x81230000");
             // Without a known name the hexadecimal code stands alone; it already shows the lower
             // bits, so nothing is added in brackets.
             EXPECT_EQ(text(UaStatusCode::displayText(0x81230401u)), "0x81230401");
         }},
        {"stack range", [] { EXPECT_EQ(text(UaStatusCode::displayText(0xA0090000u)), "BadFileNotFound"); }},
        {"an empty info gives no record; an inner code gives one",
         [&] {
             OpcUa_DiagnosticInfo info = emptyInfo();
             EXPECT_EQ(UaStatusPrivate::fromDiagnosticInfo(&info, 0, nullptr), nullptr);
             info.InnerStatusCode = 0x80010000u;
             UaStatusPrivate* r = UaStatusPrivate::fromDiagnosticInfo(&info, 0, nullptr);
             ASSERT_NE(r, nullptr);
             EXPECT_EQ(r->innerStatus.statusCode(), 0x80010000u);
             // The caller receives the record with one reference, and giving it back deletes the
             // record.
             r->decrementRefCount();
         }},
        {"a locale without a text leaves the localized text empty",
         [&] {
             OpcUa_String table[2] = {stackString("en"), stackString("unused")};
             OpcUa_DiagnosticInfo info = emptyInfo();
             // Locale points at "en" while LocalizedText stays -1, so there is a language but no
             // text to go with it.
             info.Locale = 0;
             UaStatusPrivate* r = UaStatusPrivate::fromDiagnosticInfo(&info, 2, table);
             // Both no record and a record with a null localized text are accepted here; what must
             // not appear is a text made from the locale alone.
             if (r)
             {
                 EXPECT_TRUE(r->localizedText.isNull());
                 r->decrementRefCount();
             }
             OpcUa_String_Clear(&table[0]);
             OpcUa_String_Clear(&table[1]);
         }},
        {"a null table: count 0 accepted, count 3 refused",
         [&] {
             OpcUa_DiagnosticInfo info = emptyInfo();
             info.InnerStatusCode = 0x80020000u;
             UaStatusPrivate* r = UaStatusPrivate::fromDiagnosticInfo(&info, 0, nullptr);
             ASSERT_NE(r, nullptr);
             r->decrementRefCount();
             // The inner code alone would yield a record, as the call with count 0 shows. A count
             // of 3 promises entries that a null table cannot supply, so the whole conversion is
             // refused.
             EXPECT_EQ(UaStatusPrivate::fromDiagnosticInfo(&info, 3, nullptr), nullptr);
         }},
        {"a code assignment drops diagnostics; a copy shares them",
         [] {
             UaStatus s(0x80020000u);
             UaStatusPrivate* d = new UaStatusPrivate();
             d->additionalInfo = UaString("why");
             // The status takes over the reference that came with new, which is why the test never
             // releases d. After the copy the count is 2, one for each status.
             s.setDiagnostics(d);
             UaStatus copy(s);
             EXPECT_EQ(copy.diagnostics(), s.diagnostics());
             EXPECT_EQ(d->refCount(), 2);
             // The assignment releases just this status's reference. The record lives on through
             // the copy, so its text can still be read below.
             s = (OpcUa_StatusCode)0x80030000u;
             EXPECT_EQ(s.diagnostics(), nullptr);
             ASSERT_NE(copy.diagnostics(), nullptr);
             EXPECT_EQ(text(copy.diagnostics()->additionalInfo), "why");
         }},
    });
}

TEST(UaStringEdges, Rows)
{
    runRows({
        {"null and empty",
         [] {
             UaString null;
             UaString empty("");
             EXPECT_TRUE(null.isNull());
             EXPECT_FALSE(empty.isNull());
             EXPECT_TRUE(null.isZeroLength());
             EXPECT_TRUE(empty.isZeroLength());
             // Null and empty compare equal although isNull() tells them apart, so equality cannot
             // be used to detect a null string.
             EXPECT_TRUE(null == empty);
         }},
        {"shorter first, then bytes",
         [] {
             // Length decides before content: "b" has one byte and "aa" two, so "b" comes first.
             // This is not alphabetical order and must not be used for sorted display.
             EXPECT_TRUE(UaString("b") < UaString("aa"));
             EXPECT_FALSE(UaString("aa") < UaString("b"));
             EXPECT_TRUE(UaString("ab") < UaString("ac"));
         }},
        {"UTF-16 to UTF-8 and back",
         [] {
             // The characters take one, two, three and four bytes in UTF-8, ten in total. The last
             // is the surrogate pair D83D DE00, which must be joined into the one code point
             // U+1F600 before encoding. The closing 0 ends the input.
             const OpcUa_UInt16 units[] = {0x0041, 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};
             UaString s(units);
             const std::string expected = "\x41\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
             EXPECT_EQ(text(s), expected);
             UaByteBuffer w = s.utf16Buffer();
             // Five units and the terminating zero make six units of two bytes, so the size counts
             // the terminator.
             ASSERT_EQ(w.size(), 12);
             EXPECT_EQ(0, std::memcmp(w.utf16Data(), units, sizeof(units)));
         }},
        {"charAt of a two-byte character and past it",
         [] {
             UaString e("\xC3\xA9");
             UaUtf8Char c = e.charAt(0);
             EXPECT_EQ(c.byteCount(), 2);
             EXPECT_EQ(c.codePoint(), 0xE9u);
             // The index counts characters, not bytes: the string has two bytes but one character,
             // so 1 is already past the end. Indexes outside the string, negative ones included,
             // give code point 0.
             EXPECT_EQ(e.charAt(1).codePoint(), 0u);
             EXPECT_EQ(e.charAt(-1).codePoint(), 0u);
         }},
    });
}

TEST(ByteEdges, Rows)
{
    runRows({
        {"shared buffer resized from 4 to 2",
         [] {
             UaByteBuffer a(bytes("\x01\x02\x03\x04"), 4);
             UaByteBuffer b(a);
             a.resize(2);
             EXPECT_EQ(bytesOf(a), (std::vector<int>{1, 2}));
             EXPECT_EQ(bytesOf(b), (std::vector<int>{1, 2, 3, 4}));
         }},
        {"a write at index 5 of an empty buffer grows it",
         [] {
             UaByteBuffer b;
             // Indexing a non-const buffer past its end enlarges it to index + 1, here 6 bytes,
             // with the gap filled with zeros.
             b[5] = 0x7F;
             EXPECT_EQ(bytesOf(b), (std::vector<int>{0, 0, 0, 0, 0, 0x7F}));
             UaByteBuffer unchanged;
             EXPECT_EQ(unchanged.size(), 0);
         }},
        {"hex text",
         [] {
             UaByteBuffer b(bytes("\x0A\x1B\xFF"), 3);
             EXPECT_EQ(text(b.hexText(true)), "0A 1B FF");
             EXPECT_EQ(text(b.hexText(false)), "0A1BFF");
             EXPECT_EQ(text(UaByteBuffer().hexText()), "");
         }},
        {"from hex text",
         [] {
             EXPECT_EQ(bytesOf(UaByteBuffer::fromHexText(UaString("0a1B"))), (std::vector<int>{0x0A, 0x1B}));
             EXPECT_EQ(UaByteBuffer::fromHexText(UaString("0a1")).size(), 0);
             EXPECT_EQ(UaByteBuffer::fromHexText(UaString("0g")).size(), 0);
             // A refused text gives a null byte string whose length may be negative, hence the
             // comparison with <= 0.
             EXPECT_EQ(UaByteString::fromHexText(UaString("0g")).length() <= 0, true);
         }},
        {"Base64 both ways",
         [] {
             char* abc = UaByteString::base64Encode(3, bytes("abc"));
             EXPECT_STREQ(abc, "YWJj");
             delete[] abc;
             char* a = UaByteString::base64Encode(1, bytes("a"));
             EXPECT_STREQ(a, "YQ==");
             delete[] a;
             UaByteString out;
             EXPECT_EQ(UaByteString::base64Decode("YQ==", out), 0u);
             ASSERT_EQ(out.length(), 1);
             EXPECT_EQ(out.data()[0], 0x61);
             UaByteString kept(2, bytes("zz"));
             // The number is the status that the byte tests name OpcUa_BadInvalidArgument.
             EXPECT_EQ(UaByteString::base64Decode("YQ=", kept), 0x80AB0000u);
             EXPECT_EQ(UaByteString::base64Decode("Y=Q=", kept), 0x80AB0000u);
             EXPECT_EQ(kept, UaByteString(2, bytes("zz"))); // a refused text leaves the target
         }},
        {"zero and negative lengths",
         [] {
             UaByteString empty(0, bytes("x"));
             UaByteString null(-1, bytes("x"));
             EXPECT_FALSE(empty.isNull());
             EXPECT_EQ(empty.length(), 0);
             EXPECT_TRUE(null.isNull());
             UaByteString one(1, bytes("x"));
             EXPECT_NE(empty, one);
             EXPECT_NE(null, one);
         }},
    });
}

TEST(SimpleValueEdges, Rows)
{
    runRows({
        {"localized text: null, empty locale, full text",
         [] {
             EXPECT_TRUE(UaLocalizedText().isNull());
             // A locale that is empty but not null, together with a text, is enough to make the
             // value non-null. The full text keeps the separator even when the locale is empty.
             UaLocalizedText x(UaString(""), UaString("x"));
             EXPECT_FALSE(x.isNull());
             EXPECT_EQ(text(x.fullText()), "|x");
         }},
        {"localized texts with different locales differ",
         [] { EXPECT_NE(UaLocalizedText(UaString("en"), UaString("t")), UaLocalizedText(UaString("de"), UaString("t"))); }},
        {"default qualified name",
         [] {
             EXPECT_EQ(text(UaQualifiedName().fullText()), "ns=0|");
             EXPECT_EQ(text(UaQualifiedName().toString()), "");
         }},
        {"qualified names with a colon",
         [] {
             // Namespace 0 is normally left out, as "ab" shows. A name with a colon gets it
             // nevertheless, since "a:b" alone could be taken for a name b with prefix a.
             EXPECT_EQ(text(UaQualifiedName(UaString("a:b"), 0).toString()), "0:a:b");
             EXPECT_EQ(text(UaQualifiedName(UaString("a:b"), 3).toString()), "3:a:b");
             EXPECT_EQ(text(UaQualifiedName(UaString("ab"), 0).toString()), "ab");
         }},
        {"a GUID text the stack refuses",
         [] {
             // The value starts as a generated GUID, so the null check proves that a failed parse
             // resets it. Base64 decoding behaves the other way and keeps its target on failure.
             UaGuid g = UaGuid::generate();
             const OpcUa_StatusCode status = g.parseText(UaString("not a guid"));
             EXPECT_TRUE(OpcUa_IsBad(status));
             EXPECT_TRUE(g.isNull());
             EXPECT_TRUE(UaGuid() == UaGuid());
         }},
        {"adoptRaw frees the adopted strings once",
         [] {
             OpcUa_LocalizedText raw;
             OpcUa_LocalizedText_Initialize(&raw);
             OpcUa_String_AttachCopy(&raw.Locale, "en");
             OpcUa_String_AttachCopy(&raw.Text, "owned");
             {
                 UaLocalizedText t;
                 // Ownership of both strings moves into the object and the source pointers are set
                 // to null. The end of the inner scope frees them, so the raw struct needs no
                 // clearing afterwards.
                 t.adoptRaw(&raw);
                 EXPECT_EQ(text(t.fullText()), "en|owned");
             }
             EXPECT_EQ(raw.Text.strContent, nullptr);
             OpcUa_QualifiedName q;
             OpcUa_QualifiedName_Initialize(&q);
             OpcUa_String_AttachCopy(&q.Name, "owned");
             {
                 UaQualifiedName n;
                 n.adoptRaw(&q);
                 EXPECT_EQ(text(n.name()), "owned");
             }
             EXPECT_EQ(q.Name.strContent, nullptr);
         }},
    });
}

TEST(UaNodeIdEdges, Rows)
{
    // The length is explicit because opaque identifiers may contain zero bytes.
    auto opaque = [](const char* data, OpcUa_Int32 length, OpcUa_UInt16 ns) {
        return UaNodeId(UaByteString(length, bytes(data)), ns);
    };
    runRows({
        {"null ids",
         [&] {
             EXPECT_TRUE(UaNodeId().isNullId());
             // A null id needs namespace 0 and an empty identifier: number 0 in namespace 1 is a
             // real id. An opaque identifier of length 0 does not count as null, whereas an empty
             // string does.
             EXPECT_FALSE(UaNodeId(0, 1).isNullId());
             EXPECT_TRUE(UaNodeId(UaString(""), 0).isNullId());
             EXPECT_FALSE(opaque("", 0, 0).isNullId());
         }},
        {"ordering",
         [] {
             // The kind of identifier is compared first, then the namespace, then the value. So
             // numeric 99999 in namespace 9 precedes a string in namespace 0, and 99 in namespace
             // 0 precedes 5 in namespace 1. String values follow the shorter-first order of
             // UaString.
             EXPECT_TRUE(UaNodeId(99999, 9) < UaNodeId(UaString("a"), 0));
             EXPECT_FALSE(UaNodeId(UaString("a"), 0) < UaNodeId(99999, 9));
             EXPECT_TRUE(UaNodeId(99, 0) < UaNodeId(5, 1));
             EXPECT_TRUE(UaNodeId(UaString("b"), 0) < UaNodeId(UaString("aa"), 0));
         }},
        {"xml text",
         [&] {
             EXPECT_EQ(text(UaNodeId(85, 0).xmlText()), "i=85");
             EXPECT_EQ(text(UaNodeId(85, 2).xmlText()), "ns=2;i=85");
             EXPECT_EQ(text(UaNodeId(UaString("Pump1"), 3).xmlText()), "ns=3;s=Pump1");
             // Opaque ids write their namespace even when it is 0, while numeric ids leave it out.
             EXPECT_EQ(text(opaque("abc", 3, 0).xmlText()), "ns=0;b=YWJj");
         }},
        {"full text",
         [&] {
             EXPECT_EQ(text(UaNodeId(85, 0).fullText()), "NS0|Numeric|85");
             // The full text shows opaque bytes in hexadecimal, unlike the Base64 of the XML text.
             EXPECT_EQ(text(opaque("\x0A\xFF", 2, 1).fullText()), "NS1|Opaque|0x0AFF");
         }},
        {"parse",
         [&] {
             EXPECT_EQ(UaNodeId::parseXmlText(UaString("i=85")), UaNodeId(85, 0));
             EXPECT_EQ(UaNodeId::parseXmlText(UaString("ns=2;s=Pump1")), UaNodeId(UaString("Pump1"), 2));
             EXPECT_EQ(UaNodeId::parseXmlText(UaString("ns=;i=5")), UaNodeId(5, 0));
             EXPECT_EQ(UaNodeId::parseXmlText(UaString("ns=1;b=YWJj")), opaque("abc", 3, 1));
             // Refused are a namespace above 65535, trailing characters, a negative number, an
             // unknown kind letter and a missing identifier. Each gives the numeric null id, not a
             // partly filled one.
             for (const char* bad : {"ns=70000;i=1", "i=85x", "i=-1", "x=1", "ns=1", "i=", "i"})
             {
                 const UaNodeId n = UaNodeId::parseXmlText(UaString(bad));
                 EXPECT_TRUE(n.isNullId()) << bad;
                 EXPECT_EQ(n.identifierKind(), OpcUa_IdentifierType_Numeric) << bad;
             }
             const UaNodeId emptyString = UaNodeId::parseXmlText(UaString("s="));
             // An empty string identifier is accepted. The kind has to be checked, because a
             // string id of length 0 in namespace 0 also counts as null, just like the result of a
             // refused text.
             EXPECT_EQ(emptyString.identifierKind(), OpcUa_IdentifierType_String);
             EXPECT_EQ(emptyString.stringIdentifier()->uLength, 0u);
         }},
        {"reads its own text back",
         [&] {
             // These values strain the parser: 4000000000 exceeds a signed 32-bit number, 65535 is
             // the highest namespace, "a;b=c" contains the separators and so must be taken whole
             // after "s=", and the opaque id begins with a zero byte.
             for (const UaNodeId& n : {UaNodeId(4000000000u, 65535), UaNodeId(UaString("a;b=c"), 7),
                                       opaque("\x00\xFF\x10", 3, 2)})
             {
                 EXPECT_EQ(UaNodeId::parseXmlText(n.xmlText()), n) << text(n.xmlText());
             }
         }},
    });
}

TEST(UaExpandedNodeIdEdges, Rows)
{
    const UaByteString opaqueBytes(2, bytes("\x0A\xFF"));
    runRows({
        {"default", [] { EXPECT_EQ(text(UaExpandedNodeId().xmlText()), "i=0"); }},
        {"server index without URI",
         [] { EXPECT_EQ(text(UaExpandedNodeId(UaNodeId(85, 2), UaString(), 1).xmlText()), "svr=1;ns=2;i=85"); }},
        {"URI and server index",
         [] {
             // A URI replaces the namespace index, so the 4 does not appear in the text. Server
             // index 0 is left out, while 7 comes first.
             EXPECT_EQ(text(UaExpandedNodeId(UaNodeId(UaString("x"), 4), UaString("urn:a"), 0).xmlText()),
                       "nsu=urn:a;s=x");
             EXPECT_EQ(text(UaExpandedNodeId(UaNodeId(UaString("x"), 4), UaString("urn:a"), 7).xmlText()),
                       "svr=7;nsu=urn:a;s=x");
         }},
        // Opaque ids take the standard Base64 form with a URI too (the 0x form reads back nowhere).
        {"opaque with and without URI",
         [&] {
             // The bytes 0A FF split into 000010, 101111 and 111100, which are C, v and 8,
             // followed by one padding sign.
             EXPECT_EQ(text(UaExpandedNodeId(UaNodeId(opaqueBytes, 0), UaString("urn:a"), 0).xmlText()),
                       "nsu=urn:a;b=Cv8=");
             EXPECT_EQ(text(UaExpandedNodeId(UaNodeId(opaqueBytes, 0), UaString(), 0).xmlText()), "ns=0;b=Cv8=");
         }},
        {"server index and URI case count",
         [] {
             const UaNodeId n(85, 2);
             EXPECT_NE(UaExpandedNodeId(n, UaString("urn:a"), 1), UaExpandedNodeId(n, UaString("urn:a"), 2));
             EXPECT_NE(UaExpandedNodeId(n, UaString("urn:a"), 1), UaExpandedNodeId(n, UaString("urn:A"), 1));
             EXPECT_EQ(UaExpandedNodeId(n, UaString("urn:a"), 1), UaExpandedNodeId(n, UaString("urn:a"), 1));
         }},
    });
}

// What the value classes rely on from the stack: Good means the two severity bits are clear, and
// every classification of the library agrees with the stack's; a failed reallocation keeps the
// block; a bounded copy refuses what does not fit.
TEST(StackContract, Rows)
{
    struct Code
    {
        OpcUa_StatusCode code;
        bool good;
        bool uncertain;
        bool bad;
    };
    // The values sit at the edges of the severity ranges, so a test that looked at more than the
    // top two bits would fail. 0xC0000000 has both bits set and still counts as bad, not
    // uncertain.
    const Code codes[] = {{0x00000000u, true, false, false}, {0x3FFFFFFFu, true, false, false},
                          {0x40000000u, false, true, false}, {0x7FFFFFFFu, false, true, false},
                          {0x80000000u, false, false, true}, {0xC0000000u, false, false, true},
                          {0xFFFFFFFFu, false, false, true}};
    runRows({
        {"severity classification",
         [&] {
             for (const Code& c : codes)
             {
                 SCOPED_TRACE(c.code);
                 EXPECT_EQ(c.good, OpcUa_IsGood(c.code) != 0);
                 EXPECT_EQ(c.good, UaStatusCode(c.code).isGood());
                 EXPECT_EQ(c.good, UaStatus(c.code).isGood());
                 EXPECT_EQ(!c.good, UaStatus(c.code).isNotGood());
                 EXPECT_EQ(c.uncertain, OpcUa_IsUncertain(c.code) != 0);
                 EXPECT_EQ(c.uncertain, UaStatusCode(c.code).isUncertain());
                 EXPECT_EQ(c.bad, OpcUa_IsBad(c.code) != 0);
                 EXPECT_EQ(c.bad, UaStatus(c.code).isBad());
             }
         }},
        {"a failed reallocation keeps the block",
         [] {
             OpcUa_Byte* block = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(4));
             ASSERT_NE(block, nullptr);
             std::memcpy(block, "abcd", 4);
             // Countdown 0 makes the next stack allocation fail. It is set back to -1 right after
             // the call, before anything else can allocate.
             OpcUa_Memory_SetFailureCountdown(0);
             void* grown = OpcUa_Memory_ReAlloc(block, 1 << 20);
             OpcUa_Memory_SetFailureCountdown(-1);
             EXPECT_EQ(grown, nullptr);
             // After a failure the old block is still valid and still owned by the caller, so the
             // result must not overwrite the only pointer to it.
             EXPECT_EQ(0, std::memcmp(block, "abcd", 4));
             OpcUa_Memory_Free(block);
         }},
        {"a bounded copy refuses what does not fit",
         [] {
             char target[4] = {'x', 'x', 'x', 'x'};
             // Four bytes do not fit into two. The copy is refused as a whole, so even the first
             // byte keeps its old value.
             EXPECT_TRUE(OpcUa_IsBad(OpcUa_Memory_MemCpy(target, 2, "abcd", 4)));
             EXPECT_EQ(target[0], 'x');
             EXPECT_TRUE(OpcUa_IsBad(OpcUa_Memory_MemCpy(target, 4, nullptr, 4)));
             EXPECT_TRUE(OpcUa_IsGood(OpcUa_Memory_MemCpy(target, 4, "abcd", 4)));
             EXPECT_EQ(0, std::memcmp(target, "abcd", 4));
         }},
        {"string comparison and length",
         [] {
             UaString a("abc"), b("abd");
             EXPECT_EQ(0, OpcUa_String_StrnCmp(a, UaString("abc"), OPCUA_STRING_LENDONTCARE, OpcUa_False));
             EXPECT_NE(0, OpcUa_String_StrnCmp(a, b, OPCUA_STRING_LENDONTCARE, OpcUa_False));
             // With a limit of 2 just "ab" is compared, so the different third letter does not
             // matter. The last argument switches to a comparison that ignores case.
             EXPECT_EQ(0, OpcUa_String_StrnCmp(a, b, 2, OpcUa_False));
             EXPECT_EQ(0, OpcUa_String_StrnCmp(a, UaString("ABC"), OPCUA_STRING_LENDONTCARE, OpcUa_True));
             EXPECT_EQ(3u, OpcUa_String_StrLen(a));
             EXPECT_EQ(0u, OpcUa_String_StrLen(UaString()));
         }},
    });
}
