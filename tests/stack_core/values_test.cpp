// The value structures other than Variant, DataValue and ExtensionObject.
#include <gtest/gtest.h>

#include "value_table.h"

using namespace core_test;

namespace {

// Applies the shared checks to strings, byte strings, Guids, node ids, names, localized texts and
// diagnostic infos. A typical test fills a ValueType with the stack's functions, adds samples that
// must differ from one another and pairs that must be equal, and calls checkValueType. The small
// setters build the nested contents and expect a freshly initialised structure, because they
// overwrite fields without releasing them. What the table cannot express, such as null tests,
// default values and a very long chain, is checked directly.
void setStringNodeId(OpcUa_NodeId* n, OpcUa_UInt16 ns, const char* text)
{
    n->IdentifierType = OpcUa_IdentifierType_String;
    n->NamespaceIndex = ns;
    setString(&n->Identifier.String, text);
}

void setGuidNodeId(OpcUa_NodeId* n, OpcUa_UInt16 ns, OpcUa_UInt32 data1)
{
    n->IdentifierType = OpcUa_IdentifierType_Guid;
    n->NamespaceIndex = ns;
    // The Guid is held through a pointer, unlike the numeric identifier, so copying a node id must
    // duplicate it as well.
    n->Identifier.Guid = newGuid(data1);
}

void setOpaqueNodeId(OpcUa_NodeId* n, OpcUa_UInt16 ns, const char* bytes, int length)
{
    n->IdentifierType = OpcUa_IdentifierType_Opaque;
    n->NamespaceIndex = ns;
    setByteString(&n->Identifier.ByteString, bytes, length);
}

void addInner(OpcUa_DiagnosticInfo* d, OpcUa_StatusCode code, const char* info)
{
    // Walks to the end of the chain, so repeated calls go one level deeper instead of replacing
    // the first inner info.
    while (d->InnerDiagnosticInfo != nullptr)
    {
        d = d->InnerDiagnosticInfo;
    }
    // Comes from the stack's allocator because the outer value's Clear releases the chain.
    OpcUa_DiagnosticInfo* inner = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
    // Sets the inner pointer to null, which is what ends the walk above on the next call.
    OpcUa_DiagnosticInfo_Initialize(inner);
    inner->InnerStatusCode = code;
    setString(&inner->AdditionalInfo, info);
    d->InnerDiagnosticInfo = inner;
}

OpcUa_StatusCode copyString(const OpcUa_String* s, OpcUa_String* d)
{
    // The checks pass a target filled with a byte pattern, so it has to become a valid empty
    // string before the copy.
    OpcUa_String_Initialize(d);
    return OpcUa_String_StrnCpy(d, s, OPCUA_STRING_LENDONTCARE);
}

OpcUa_Int compareString(const OpcUa_String* a, const OpcUa_String* b)
{
    // The last argument keeps the comparison sensitive to case, as the samples "ab" and "Ab" must
    // differ.
    return OpcUa_String_StrnCmp(a, b, OPCUA_STRING_LENDONTCARE, OpcUa_False);
}

} // namespace

TEST(StackValues, String)
{
    ValueType<OpcUa_String> type{ OpcUa_String_Initialize, OpcUa_String_Clear, copyString, compareString, {}, {} };
    // The unary + turns a lambda without captures into the plain function pointer that the table
    // stores. The samples cover an unset string, a prefix pair, a case pair, a multi-byte UTF-8
    // character and a string made from a literal.
    type.samples = {
        +[](OpcUa_String*) {},
        +[](OpcUa_String* s) { OpcUa_String_AttachCopy(s, "a"); },
        +[](OpcUa_String* s) { OpcUa_String_AttachCopy(s, "ab"); },
        +[](OpcUa_String* s) { OpcUa_String_AttachCopy(s, "Ab"); },
        +[](OpcUa_String* s) { OpcUa_String_AttachCopy(s, "a longer text with \xE2\x82\xAC in it"); },
        +[](OpcUa_String* s) { *s = OpcUa_String_FromCString("a literal"); },
    };
    // An unset string equals an empty one, and a string made from a literal equals an allocated
    // copy with the same text.
    type.equalPairs = {
        { +[](OpcUa_String*) {}, +[](OpcUa_String* s) { OpcUa_String_AttachCopy(s, ""); } },
        { +[](OpcUa_String* s) { *s = OpcUa_String_FromCString("same"); },
          +[](OpcUa_String* s) { OpcUa_String_AttachCopy(s, "same"); } },
    };
    checkValueType(type);
}

TEST(StackValues, ByteString)
{
    ValueType<OpcUa_ByteString> type{ OpcUa_ByteString_Initialize, OpcUa_ByteString_Clear, OpcUa_ByteString_CopyTo,
                                      OpcUa_ByteString_Compare, {}, {} };
    // Null and empty are separate samples and so must compare as different, unlike with strings.
    // The last sample has a zero byte in the middle, so copy and compare must go by Length and not
    // stop there.
    type.samples = {
        +[](OpcUa_ByteString*) {},                                  // null (-1)
        +[](OpcUa_ByteString* b) { setByteString(b, "", 0); },       // empty (0)
        +[](OpcUa_ByteString* b) { setByteString(b, "\x01", 1); },
        +[](OpcUa_ByteString* b) { setByteString(b, "\x01\x02", 2); },
        +[](OpcUa_ByteString* b) { setByteString(b, "\x02", 1); },
        +[](OpcUa_ByteString* b) { setByteString(b, "\x01\x00\x03", 3); },
    };
    checkValueType(type);

    OpcUa_ByteString null;
    OpcUa_ByteString_Initialize(&null);
    EXPECT_EQ(-1, null.Length);
    EXPECT_EQ(nullptr, null.Data);

    // A positive length without data is refused and the target stays initialised.
    OpcUa_ByteString broken{ 4, nullptr }, copy;
    // The target was never initialised, so the length of -1 checked next has to come from CopyTo
    // itself.
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_ByteString_CopyTo(&broken, &copy));
    EXPECT_EQ(-1, copy.Length);
}

TEST(StackValues, Guid)
{
    ValueType<OpcUa_Guid> type{ OpcUa_Guid_Initialize, OpcUa_Guid_Clear, OpcUa_Guid_CopyTo, OpcUa_Guid_Compare, {}, {} };
    // Changes one field at a time, including both ends of Data4, so a comparison that skipped one
    // of these places would find two samples equal.
    type.samples = {
        +[](OpcUa_Guid*) {},
        +[](OpcUa_Guid* g) { g->Data1 = 1; },
        +[](OpcUa_Guid* g) { g->Data2 = 1; },
        +[](OpcUa_Guid* g) { g->Data3 = 1; },
        +[](OpcUa_Guid* g) { g->Data4[7] = 1; },
        +[](OpcUa_Guid* g) { g->Data4[0] = 1; },
    };
    checkValueType(type);

    OpcUa_Guid a = OpcUa_Guid_Null, b = OpcUa_Guid_Null;
    EXPECT_TRUE(OpcUa_Guid_IsNull(&a));
    EXPECT_TRUE(OpcUa_Guid_IsEqual(&a, &b));
    // A byte in the middle of Data4 is enough to make the Guid neither null nor equal to the null
    // Guid.
    b.Data4[3] = 9;
    EXPECT_FALSE(OpcUa_Guid_IsNull(&b));
    EXPECT_FALSE(OpcUa_Guid_IsEqual(&a, &b));
}

TEST(StackValues, NodeId)
{
    ValueType<OpcUa_NodeId> type{ OpcUa_NodeId_Initialize, OpcUa_NodeId_Clear, OpcUa_NodeId_CopyTo,
                                  OpcUa_NodeId_Compare, {}, {} };
    // Setting only Numeric works because an initialised node id is of the numeric type.
    // Neighbouring samples differ in a single respect: the namespace, one identifier value, or the
    // length of an opaque id.
    type.samples = {
        +[](OpcUa_NodeId*) {},
        +[](OpcUa_NodeId* n) { n->Identifier.Numeric = 2253; },
        +[](OpcUa_NodeId* n) { n->NamespaceIndex = 2; n->Identifier.Numeric = 2253; },
        +[](OpcUa_NodeId* n) { setStringNodeId(n, 1, "Demo.Static"); },
        +[](OpcUa_NodeId* n) { setStringNodeId(n, 1, "Demo.Dynamic"); },
        +[](OpcUa_NodeId* n) { setStringNodeId(n, 2, "Demo.Static"); },
        +[](OpcUa_NodeId* n) { setGuidNodeId(n, 1, 0x1234); },
        +[](OpcUa_NodeId* n) { setGuidNodeId(n, 1, 0x1235); },
        +[](OpcUa_NodeId* n) { setOpaqueNodeId(n, 1, "\x01\x02", 2); },
        +[](OpcUa_NodeId* n) { setOpaqueNodeId(n, 1, "\x01", 1); },
    };
    // A missing identifier equals its empty counterpart: an unset string equals "", and a Guid
    // node id without a Guid equals one whose Guid is zero.
    type.equalPairs = {
        { +[](OpcUa_NodeId* n) { setStringNodeId(n, 0, nullptr); }, +[](OpcUa_NodeId* n) { setStringNodeId(n, 0, ""); } },
        { +[](OpcUa_NodeId* n) { n->IdentifierType = OpcUa_IdentifierType_Guid; },
          +[](OpcUa_NodeId* n) { setGuidNodeId(n, 0, 0); n->Identifier.Guid->Data4[7] = 0; } },
    };
    checkValueType(type);
}

TEST(StackValues, NodeIdIsNull)
{
    struct Row { void (*fill)(OpcUa_NodeId*); bool isNull; };
    // A node id is null only in namespace 0 and with an empty or zero identifier. Namespace 1 with
    // the numeric identifier 0 is therefore not null.
    const Row rows[] = {
        { +[](OpcUa_NodeId*) {}, true },
        { +[](OpcUa_NodeId* n) { n->Identifier.Numeric = 1; }, false },
        { +[](OpcUa_NodeId* n) { n->NamespaceIndex = 1; }, false },
        { +[](OpcUa_NodeId* n) { setStringNodeId(n, 0, ""); }, true },
        { +[](OpcUa_NodeId* n) { setStringNodeId(n, 0, "x"); }, false },
        { +[](OpcUa_NodeId* n) { n->IdentifierType = OpcUa_IdentifierType_Guid; }, true },
        { +[](OpcUa_NodeId* n) { setGuidNodeId(n, 0, 7); }, false },
        { +[](OpcUa_NodeId* n) { setOpaqueNodeId(n, 0, "", 0); }, true },
        { +[](OpcUa_NodeId* n) { setOpaqueNodeId(n, 0, "\x01", 1); }, false },
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
    {
        OpcUa_NodeId n;
        OpcUa_NodeId_Initialize(&n);
        rows[i].fill(&n);
        // The comparison with OpcUa_False turns the stack's own boolean into a bool that can be
        // matched with the expected one.
        EXPECT_EQ(rows[i].isNull, OpcUa_NodeId_IsNull(&n) != OpcUa_False) << "row " << i;
        OpcUa_NodeId_Clear(&n);
    }
}

TEST(StackValues, ExpandedNodeId)
{
    ValueType<OpcUa_ExpandedNodeId> type{ OpcUa_ExpandedNodeId_Initialize, OpcUa_ExpandedNodeId_Clear,
                                          OpcUa_ExpandedNodeId_CopyTo, OpcUa_ExpandedNodeId_Compare, {}, {} };
    // The second to fourth samples share the numeric identifier 85, so only the server index or
    // the namespace URI can tell them apart.
    type.samples = {
        +[](OpcUa_ExpandedNodeId*) {},
        +[](OpcUa_ExpandedNodeId* e) { e->NodeId.Identifier.Numeric = 85; },
        +[](OpcUa_ExpandedNodeId* e) { e->NodeId.Identifier.Numeric = 85; e->ServerIndex = 1; },
        +[](OpcUa_ExpandedNodeId* e) { e->NodeId.Identifier.Numeric = 85; setString(&e->NamespaceUri, "urn:a"); },
        +[](OpcUa_ExpandedNodeId* e) { setStringNodeId(&e->NodeId, 0, "x"); setString(&e->NamespaceUri, "urn:a"); },
        +[](OpcUa_ExpandedNodeId* e) { setGuidNodeId(&e->NodeId, 3, 42); setString(&e->NamespaceUri, "urn:b"); },
    };
    type.equalPairs = {
        { +[](OpcUa_ExpandedNodeId*) {}, +[](OpcUa_ExpandedNodeId* e) { setString(&e->NamespaceUri, ""); } },
    };
    checkValueType(type);

    OpcUa_ExpandedNodeId e;
    OpcUa_ExpandedNodeId_Initialize(&e);
    EXPECT_TRUE(OpcUa_ExpandedNodeId_IsNull(&e));
    setString(&e.NamespaceUri, "urn:x");
    EXPECT_FALSE(OpcUa_ExpandedNodeId_IsNull(&e));
    // Removes the URI so that the next check depends on ServerIndex alone. ServerIndex is likewise
    // reset before the numeric identifier is tried.
    OpcUa_ExpandedNodeId_Clear(&e);
    e.ServerIndex = 2;
    EXPECT_FALSE(OpcUa_ExpandedNodeId_IsNull(&e));
    e.ServerIndex = 0;
    e.NodeId.Identifier.Numeric = 1;
    EXPECT_FALSE(OpcUa_ExpandedNodeId_IsNull(&e));
}

TEST(StackValues, QualifiedName)
{
    ValueType<OpcUa_QualifiedName> type{ OpcUa_QualifiedName_Initialize, OpcUa_QualifiedName_Clear,
                                         OpcUa_QualifiedName_CopyTo, OpcUa_QualifiedName_Compare, {}, {} };
    // Names that differ only in case count as different, and so does a namespace index without a
    // name.
    type.samples = {
        +[](OpcUa_QualifiedName*) {},
        +[](OpcUa_QualifiedName* q) { setString(&q->Name, "Server"); },
        +[](OpcUa_QualifiedName* q) { q->NamespaceIndex = 1; setString(&q->Name, "Server"); },
        +[](OpcUa_QualifiedName* q) { setString(&q->Name, "server"); },
        +[](OpcUa_QualifiedName* q) { q->NamespaceIndex = 1; },
    };
    type.equalPairs = {
        { +[](OpcUa_QualifiedName*) {}, +[](OpcUa_QualifiedName* q) { setString(&q->Name, ""); } },
    };
    checkValueType(type);
}

TEST(StackValues, LocalizedText)
{
    ValueType<OpcUa_LocalizedText> type{ OpcUa_LocalizedText_Initialize, OpcUa_LocalizedText_Clear,
                                         OpcUa_LocalizedText_CopyTo, OpcUa_LocalizedText_Compare, {}, {} };
    // The same text under another locale, or with no locale, is a different value. A text alone
    // and a locale alone also differ from the unset value.
    type.samples = {
        +[](OpcUa_LocalizedText*) {},
        +[](OpcUa_LocalizedText* t) { setString(&t->Locale, "en"); setString(&t->Text, "Hello"); },
        +[](OpcUa_LocalizedText* t) { setString(&t->Locale, "de"); setString(&t->Text, "Hello"); },
        +[](OpcUa_LocalizedText* t) { setString(&t->Locale, "en"); setString(&t->Text, "World"); },
        +[](OpcUa_LocalizedText* t) { setString(&t->Text, "Hello"); },
        +[](OpcUa_LocalizedText* t) { setString(&t->Locale, "en"); },
    };
    // A locale that was never set and an empty one mean the same.
    type.equalPairs = {
        { +[](OpcUa_LocalizedText* t) { setString(&t->Text, "x"); },
          +[](OpcUa_LocalizedText* t) { setString(&t->Locale, ""); setString(&t->Text, "x"); } },
    };
    checkValueType(type);
}

TEST(StackValues, DiagnosticInfo)
{
    ValueType<OpcUa_DiagnosticInfo> type{ OpcUa_DiagnosticInfo_Initialize, OpcUa_DiagnosticInfo_Clear,
                                          OpcUa_DiagnosticInfo_CopyTo, OpcUa_DiagnosticInfo_Compare, {}, {} };
    // SymbolicId 0 must differ from the untouched value, whose default is -1. The last two samples
    // differ only in the text at the second inner level, so a comparison that stopped at the first
    // level would call them equal.
    type.samples = {
        +[](OpcUa_DiagnosticInfo*) {},
        +[](OpcUa_DiagnosticInfo* d) { d->SymbolicId = 0; },
        +[](OpcUa_DiagnosticInfo* d) { d->LocalizedText = 3; d->Locale = 2; },
        +[](OpcUa_DiagnosticInfo* d) { setString(&d->AdditionalInfo, "details"); },
        +[](OpcUa_DiagnosticInfo* d) { d->InnerStatusCode = OpcUa_BadTimeout; },
        +[](OpcUa_DiagnosticInfo* d) { addInner(d, OpcUa_BadNotFound, "inner"); },
        +[](OpcUa_DiagnosticInfo* d) { addInner(d, OpcUa_BadNotFound, "inner"); addInner(d, OpcUa_Good, nullptr); },
        +[](OpcUa_DiagnosticInfo* d) { addInner(d, OpcUa_BadNotFound, "inner"); addInner(d, OpcUa_Good, "x"); },
    };
    checkValueType(type);

    OpcUa_DiagnosticInfo d;
    OpcUa_DiagnosticInfo_Initialize(&d);
    // The index fields start at -1 for not set, since 0 is a usable index.
    EXPECT_EQ(-1, d.SymbolicId);
    EXPECT_EQ(-1, d.NamespaceUri);
    EXPECT_EQ(-1, d.Locale);
    EXPECT_EQ(-1, d.LocalizedText);
    EXPECT_EQ(nullptr, d.InnerDiagnosticInfo);
}

TEST(StackValues, LongDiagnosticInfoChainNeedsNoDeepStack)
{
    // A chain this long would overflow the stack if copy, compare or clear recursed.
    const int length = 200000;
    OpcUa_DiagnosticInfo head;
    OpcUa_DiagnosticInfo_Initialize(&head);
    OpcUa_DiagnosticInfo* last = &head;
    // Keeps a pointer to the tail instead of calling addInner, which walks the chain from the
    // start on each call and would take about 20 billion steps for this length.
    for (int i = 0; i < length; i++)
    {
        OpcUa_DiagnosticInfo* inner = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
        OpcUa_DiagnosticInfo_Initialize(inner);
        // Gives the links different numbers, so a copy that lost or swapped some of them would not
        // compare equal.
        inner->SymbolicId = i;
        last->InnerDiagnosticInfo = inner;
        last = inner;
    }
    OpcUa_DiagnosticInfo copy;
    ASSERT_EQ(OpcUa_Good, OpcUa_DiagnosticInfo_CopyTo(&head, &copy));
    EXPECT_EQ(0, OpcUa_DiagnosticInfo_Compare(&head, &copy));
    // This changes the source chain only, from 199999 to -7. The comparison has to pass all the
    // equal links before it meets the difference.
    last->SymbolicId = -7;
    EXPECT_NE(0, OpcUa_DiagnosticInfo_Compare(&head, &copy)) << "the difference at the far end is seen";
    OpcUa_DiagnosticInfo_Clear(&copy);
    // Releases the whole chain through its head, which is a local variable and is itself only
    // reset.
    OpcUa_DiagnosticInfo_Clear(&head);
    EXPECT_EQ(nullptr, head.InnerDiagnosticInfo);
}
