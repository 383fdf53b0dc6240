// Shared privates: reference counts, the shared null records, copy on write and the moves of
// payloads to and from stack structures. Run under ASan/LSan these also prove that every buffer is
// freed exactly once.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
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
#include <uabase/uastring.h>

namespace
{

// Gives the address of the characters, so tests can tell a moved or shared buffer from an equal
// copy.
const char* rawText(const OpcUa_String* s)
{
    return s->strContent;
}

// A stack string that owns a copy of the text (as a decoder hands it out).
OpcUa_String ownedStackString(const char* text)
{
    // Returning the structure copies only its fields, so ownership of the buffer passes to the
    // caller, who must clear it or hand it to an adopting handle.
    OpcUa_String s;
    OpcUa_String_Initialize(&s);
    OpcUa_String_AttachCopy(&s, text);
    return s;
}

// Reports its own destruction through a flag outside the object, because the object cannot be
// asked once it is gone. The flag must outlive it.
class Counted : public ReferenceCounter
{
public:
    explicit Counted(bool* deleted) : m_deleted(deleted) {}
    ~Counted() override { *m_deleted = true; }

private:
    bool* m_deleted;
};

} // namespace

TEST(ReferenceCounter, StartsAtOneAndDeletesItselfAtZero)
{
    bool deleted = false;
    // Must come from new, since the last decrement deletes the object. After that c dangles and
    // only the flag may be read.
    Counted* c = new Counted(&deleted);
    EXPECT_EQ(c->refCount(), 1);
    EXPECT_EQ(c->incrementRefCount(), 2);
    EXPECT_EQ(c->decrementRefCount(), 1);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(c->decrementRefCount(), 0);
    EXPECT_TRUE(deleted);
}

TEST(SharedNull, DefaultHandlesShareOneRecordThatOutlivesThem)
{
    // Counts are compared with this starting value and not with fixed numbers, as other handles in
    // the process may refer to the same record.
    const OpcUa_Int32 before = UaStringPrivate::sharedEmpty()->refCount();
    {
        std::vector<UaString> many(100);
        EXPECT_EQ(UaStringPrivate::sharedEmpty()->refCount(), before + 100);
        for (const UaString& s : many)
        {
            EXPECT_EQ(static_cast<const OpcUa_String*>(s), static_cast<const OpcUa_String*>(many[0]));
        }
    }
    EXPECT_EQ(UaStringPrivate::sharedEmpty()->refCount(), before);
    // With the handles gone at least one reference remains, so the shared record's count does not
    // reach zero and delete it.
    EXPECT_GE(before, 1);

    UaNodeId a, b;
    EXPECT_EQ(static_cast<const OpcUa_NodeId*>(a), static_cast<const OpcUa_NodeId*>(b));
    UaByteBuffer x, y;
    EXPECT_EQ(x.data(), nullptr);
    // x and y account for two references; the third keeps the record alive without any handle.
    EXPECT_EQ(UaByteBufferPrivate::sharedEmpty()->refCount() >= 3, true);
}

TEST(SharedNull, MadeOnceUnderConcurrentFirstUseAndCountsStayExact)
{
    UaString shared("shared text");
    UaNodeId sharedId(UaString("node"), 4);
    const OpcUa_Int32 emptyBefore = UaStringPrivate::sharedEmpty()->refCount();
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own element without a lock and the
    // vector never reallocates. The thread number is captured by value because the loop variable
    // changes.
    std::vector<const void*> seen(8);
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&, t]() {
            seen[t] = UaStringPrivate::sharedEmpty();
            for (int i = 0; i < 2000; ++i)
            {
                // Every handle made in a round is destroyed at its end, so each round must leave
                // all counts as they were. The default handles add traffic on the shared null
                // records, and the rest on the two outer payloads.
                UaString a(shared);
                UaString b;
                b = a;
                UaNodeId n(sharedId);
                UaNodeId m;
                m = n;
                UaString moved(std::move(a));
            }
        });
    }
    for (std::thread& t : threads)
    {
        // Joining first makes the threads' writes to seen visible here and ends all counting
        // before the totals are read.
        t.join();
    }
    for (const void* p : seen)
    {
        EXPECT_EQ(p, UaStringPrivate::sharedEmpty());
    }
    EXPECT_EQ(UaStringPrivate::sharedEmpty()->refCount(), emptyBefore);
    // The originals are sole owners again: their payloads can be moved out.
    OpcUa_String raw;
    // releaseRaw refuses while a payload is shared, so success here shows that 16000 rounds of
    // copying brought the count back to exactly one. A lost decrement would give null.
    ASSERT_EQ(shared.releaseRaw(&raw), &raw);
    EXPECT_STREQ(raw.strContent, "shared text");
    OpcUa_String_Clear(&raw);
    OpcUa_NodeId rawId;
    ASSERT_EQ(sharedId.releaseRaw(&rawId), &rawId);
    OpcUa_NodeId_Clear(&rawId);
}

TEST(Sharing, CopiesShareAndOutliveTheOriginal)
{
    UaString* first = new UaString("payload");
    UaString copy(*first);
    // Equal addresses prove that the copy shares the record; equal text would not.
    EXPECT_EQ(static_cast<const OpcUa_String*>(copy), static_cast<const OpcUa_String*>(*first));
    delete first;
    EXPECT_STREQ(copy.utf8Text(), "payload");

    UaNodeId* id = new UaNodeId(UaString("Pump"), 2);
    UaNodeId idCopy(*id);
    delete id;
    EXPECT_EQ(idCopy.xmlText(), UaString("ns=2;s=Pump"));
}

TEST(Sharing, SelfAssignmentChangesNothing)
{
    UaString s("self");
    UaString& alias = s;
    // If assignment dropped the old reference before taking the new one, a sole owner would free
    // the very payload it is about to keep.
    s = alias;
    EXPECT_STREQ(s.utf8Text(), "self");
    UaNodeId n(7, 1);
    UaNodeId& nAlias = n;
    n = nAlias;
    EXPECT_EQ(n, UaNodeId(7, 1));
    UaByteBuffer b(reinterpret_cast<const OpcUa_Byte*>("ab"), 2);
    UaByteBuffer& bAlias = b;
    b = bAlias;
    EXPECT_EQ(b.size(), 2);
    UaByteString bs(2, reinterpret_cast<const OpcUa_Byte*>("ab"));
    // The source lies inside the record that this assignment replaces, so its content has to be
    // copied before the old record is let go.
    bs = *static_cast<const OpcUa_ByteString*>(bs); // its own raw structure
    EXPECT_EQ(bs, UaByteString(2, reinterpret_cast<const OpcUa_Byte*>("ab")));
    UaLocalizedText lt(UaString("en"), UaString("x"));
    lt = *static_cast<const OpcUa_LocalizedText*>(lt);
    EXPECT_EQ(lt.fullText(), UaString("en|x"));
    UaQualifiedName qn(UaString("q"), 3);
    qn = *static_cast<const OpcUa_QualifiedName*>(qn);
    EXPECT_EQ(qn.fullText(), UaString("ns=3|q"));
}

// releaseRaw moves only what one handle owns alone; every other handle stays intact.
TEST(ReleaseRaw, StringRows)
{
    {
        // unshared: the text moves without a copy
        UaString s("moved");
        const char* bytes = rawText(s);
        // Left uninitialised on purpose of the call: releaseRaw may only write to the target,
        // never read or clear it.
        OpcUa_String target;
        ASSERT_EQ(s.releaseRaw(&target), &target);
        // The same address as before shows that the buffer itself changed owner. The handle is
        // null afterwards, and the target must be cleared by the caller.
        EXPECT_EQ(target.strContent, bytes);
        EXPECT_TRUE(s.isNull());
        OpcUa_String_Clear(&target);
    }
    {
        // shared: refused, both handles unchanged
        UaString s("kept");
        UaString other(s);
        OpcUa_String target;
        // Needed here because the call is refused and writes nothing; the null check at the end
        // would otherwise read indeterminate fields.
        OpcUa_String_Initialize(&target);
        EXPECT_EQ(s.releaseRaw(&target), nullptr);
        EXPECT_STREQ(s.utf8Text(), "kept");
        EXPECT_STREQ(other.utf8Text(), "kept");
        EXPECT_TRUE(OpcUa_String_IsNull(&target));
    }
    {
        // the null string hands out a null string
        UaString s;
        OpcUa_String target = ownedStackString("junk");
        OpcUa_String_Clear(&target);
        EXPECT_EQ(s.releaseRaw(&target), &target);
        EXPECT_TRUE(OpcUa_String_IsNull(&target));
    }
}

TEST(ReleaseRaw, NodeIdRows)
{
    {
        UaNodeId id(UaString("alone"), 3);
        OpcUa_NodeId target;
        ASSERT_EQ(id.releaseRaw(&target), &target);
        EXPECT_TRUE(id.isNullId());
        EXPECT_EQ(target.NamespaceIndex, 3);
        EXPECT_STREQ(target.Identifier.String.strContent, "alone");
        OpcUa_NodeId_Clear(&target);
    }
    {
        UaNodeId id(UaString("shared"), 3);
        UaNodeId other(id);
        OpcUa_NodeId target;
        // A refused call hands nothing over, so the target stays uninitialised and must not be
        // cleared.
        EXPECT_EQ(id.releaseRaw(&target), nullptr);
        EXPECT_EQ(id, other);
        EXPECT_EQ(other.xmlText(), UaString("ns=3;s=shared"));
    }
}

TEST(ReleaseRaw, ByteBufferRows)
{
    const OpcUa_Byte bytes[] = {1, 2, 3};
    {
        UaByteBuffer b(bytes, 3);
        // The cast picks the const data(), which only reads; the writable one detaches a shared
        // buffer.
        const OpcUa_Byte* own = static_cast<const UaByteBuffer&>(b).data();
        OpcUa_Byte* out = b.releaseRaw();
        EXPECT_EQ(out, own);
        EXPECT_EQ(b.size(), 0);
        OpcUa_Memory_Free(out);
    }
    {
        UaByteBuffer b(bytes, 3);
        UaByteBuffer other(b);
        // Unlike the string and node id versions, this one does not refuse a shared buffer but
        // returns a fresh copy. The caller frees the result with OpcUa_Memory_Free in both cases.
        OpcUa_Byte* out = b.releaseRaw();
        ASSERT_NE(out, nullptr);
        EXPECT_NE(out, static_cast<const UaByteBuffer&>(other).data());
        EXPECT_EQ(memcmp(out, bytes, 3), 0);
        EXPECT_EQ(other.size(), 3);
        EXPECT_EQ(memcmp(static_cast<const UaByteBuffer&>(other).data(), bytes, 3), 0);
        OpcUa_Memory_Free(out);
    }
}

TEST(AdoptRaw, TakesBuffersOverWithoutCopiesAndLeavesTheCallerEmpty)
{
    {
        OpcUa_String raw = ownedStackString("adopted");
        const char* bytes = raw.strContent;
        // Starts with content of its own, which adoptRaw has to release before it takes the new
        // buffer.
        UaString s("previous");
        s.adoptRaw(raw);
        EXPECT_EQ(rawText(s), bytes);
        EXPECT_TRUE(OpcUa_String_IsNull(&raw));
        OpcUa_String_Clear(&raw); // harmless: the caller's structure owns nothing now
    }
    {
        // a string that only references someone else's bytes is copied
        char local[] = "borrowed";
        // This structure points at the local array without owning it. Taking the pointer over
        // would tie the handle to stack memory, which the later change to local[0] would reveal.
        OpcUa_String raw = OpcUa_String_FromCString(local);
        UaString s;
        s.adoptRaw(raw);
        EXPECT_NE(rawText(s), local);
        local[0] = 'X';
        EXPECT_STREQ(s.utf8Text(), "borrowed");
    }
    {
        OpcUa_NodeId raw;
        OpcUa_NodeId_Initialize(&raw);
        // The kind decides which union member is valid, so it is set together with the string.
        // After adoption the text belongs to the handle and clearing raw does not free it again.
        raw.IdentifierType = OpcUa_IdentifierType_String;
        raw.NamespaceIndex = 5;
        raw.Identifier.String = ownedStackString("n");
        UaNodeId id;
        id.adoptRaw(&raw);
        EXPECT_EQ(id.xmlText(), UaString("ns=5;s=n"));
        OpcUa_NodeId_Clear(&raw);
    }
    {
        // Allocated with the stack's allocator because the adopting buffer becomes responsible for
        // freeing it.
        OpcUa_Byte* bytes = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(4));
        memcpy(bytes, "wxyz", 4);
        UaByteBuffer b;
        b.adoptRaw((OpcUa_Int32)4, bytes);
        EXPECT_EQ(static_cast<const UaByteBuffer&>(b).data(), bytes);
        UaByteBuffer none;
        // A length of -1 with no data is the null form, and it must end up as size 0.
        none.adoptRaw((OpcUa_Int32)-1, nullptr);
        EXPECT_EQ(none.size(), 0);
    }
    {
        OpcUa_ByteString raw;
        raw.Length = 2;
        raw.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(2));
        raw.Data[0] = 0x0A;
        raw.Data[1] = 0xFF;
        UaByteString bs;
        bs.adoptRaw(&raw);
        EXPECT_EQ(bs.hexText(), UaString("0AFF"));
        // The length of -1 marks the caller's structure as a null byte string, so it no longer
        // claims the bytes.
        EXPECT_EQ(raw.Length, -1);
    }
    {
        OpcUa_LocalizedText raw;
        OpcUa_LocalizedText_Initialize(&raw);
        raw.Locale = ownedStackString("de");
        raw.Text = ownedStackString("Pumpe");
        UaLocalizedText lt;
        lt.adoptRaw(&raw);
        EXPECT_EQ(lt.fullText(), UaString("de|Pumpe"));
        OpcUa_QualifiedName qraw;
        OpcUa_QualifiedName_Initialize(&qraw);
        qraw.NamespaceIndex = 2;
        qraw.Name = ownedStackString("Pump");
        UaQualifiedName qn;
        qn.adoptRaw(&qraw);
        EXPECT_EQ(qn.toString(), UaString("2:Pump"));
        OpcUa_ExpandedNodeId eraw;
        OpcUa_ExpandedNodeId_Initialize(&eraw);
        eraw.NamespaceUri = ownedStackString("urn:a");
        // Only the number is set; the initialised structure already describes a numeric id in
        // namespace 0. The raw structures in this block are not cleared, since their strings have
        // passed to the handles.
        eraw.NodeId.Identifier.Numeric = 85;
        UaExpandedNodeId en;
        en.adoptRaw(&eraw);
        EXPECT_EQ(en.xmlText(), UaString("nsu=urn:a;i=85"));
    }
}

TEST(CopyOnWrite, ByteBufferRows)
{
    const OpcUa_Byte four[] = {1, 2, 3, 4};
    {
        // resizing a shared buffer leaves the other handle's bytes and size
        UaByteBuffer a(four, 4);
        UaByteBuffer b(a);
        // Shrinking in place would cut the record that b still uses, so the resize must first give
        // a a record of its own.
        a.resize(2);
        EXPECT_EQ(a.size(), 2);
        EXPECT_EQ(a[0], 1);
        EXPECT_EQ(a[1], 2);
        EXPECT_EQ(b.size(), 4);
        EXPECT_EQ(memcmp(static_cast<const UaByteBuffer&>(b).data(), four, 4), 0);
    }
    {
        // writing one byte through a shared handle detaches it first
        UaByteBuffer a(four, 4);
        UaByteBuffer b(a);
        a[1] = 9;
        // Reading through const references uses the plain read access, so the check itself cannot
        // detach or grow anything.
        EXPECT_EQ(static_cast<const UaByteBuffer&>(a)[1], 9);
        EXPECT_EQ(static_cast<const UaByteBuffer&>(b)[1], 2);
        // so does the writable data pointer
        UaByteBuffer c(b);
        c.data()[0] = 7;
        EXPECT_EQ(static_cast<const UaByteBuffer&>(b)[0], 1);
        EXPECT_EQ(static_cast<const UaByteBuffer&>(c)[0], 7);
    }
    {
        // a write beyond the end of an empty buffer grows it with zeros
        UaByteBuffer a;
        UaByteBuffer untouched;
        // Index 5 makes the size 6. Both default buffers start on the shared null record, so the
        // growth must go to a new one; the untouched handle proves it by keeping size 0.
        a[5] = 0xEE;
        ASSERT_EQ(a.size(), 6);
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ(static_cast<const UaByteBuffer&>(a)[i], 0);
        }
        EXPECT_EQ(static_cast<const UaByteBuffer&>(a)[5], 0xEE);
        EXPECT_EQ(untouched.size(), 0);
        EXPECT_EQ(static_cast<OpcUa_Byte>(a[100]), 0); // reading outside gives 0
    }
    {
        // an unshared buffer keeps its bytes on shrink and zeroes what grows back
        UaByteBuffer a(four, 4);
        a.resize(1);
        // The bytes go from 1 2 3 4 to 1 and then to 1 0 0. The old 2 and 3 must not reappear,
        // even if the memory was never given back.
        a.resize(3);
        EXPECT_EQ(a[0], 1);
        EXPECT_EQ(a[1], 0);
        EXPECT_EQ(a[2], 0);
        a.resize(0);
        EXPECT_EQ(a.size(), 0);
    }
}

TEST(CopyToVariant, MovesWhenUnsharedAndCopiesWhenShared)
{
    OpcUa_Variant v;
    // Initialised once and then reused by all three blocks, so each later call has to free the
    // string left by the one before.
    OpcUa_Variant_Initialize(&v);
    {
        UaString s("alone");
        const char* bytes = rawText(s);
        // Passing true empties the handle. As its only owner it can give its buffer away, which
        // the equal address confirms.
        s.copyToVariant(&v, true);
        EXPECT_EQ(v.Datatype, OpcUaType_String);
        EXPECT_EQ(v.ArrayType, OpcUa_VariantArrayType_Scalar);
        EXPECT_EQ(v.Value.String.strContent, bytes);
        EXPECT_TRUE(s.isNull());
    }
    {
        UaString s("together");
        UaString other(s);
        s.copyToVariant(&v, true); // clears the old variant content first
        EXPECT_STREQ(v.Value.String.strContent, "together");
        // The text had to be copied because another handle still uses the buffer. s is emptied all
        // the same, so the caller sees one result whether or not it was shared.
        EXPECT_NE(v.Value.String.strContent, rawText(other));
        EXPECT_TRUE(s.isNull());
        EXPECT_STREQ(other.utf8Text(), "together");
    }
    {
        UaString s("copy");
        // Without the second argument the handle keeps its text and the variant gets its own.
        s.copyToVariant(&v);
        EXPECT_STREQ(v.Value.String.strContent, "copy");
        EXPECT_STREQ(s.utf8Text(), "copy");
    }
    OpcUa_Variant_Clear(&v);
}

TEST(Clone, GivesIndependentStackStructures)
{
    UaNodeId id(UaString("c"), 1);
    OpcUa_NodeId* raw = id.clone();
    ASSERT_NE(raw, nullptr);
    // Drops the original payload before the clone is read, so a clone that still pointed into it
    // would be caught.
    id = UaNodeId();
    EXPECT_STREQ(raw->Identifier.String.strContent, "c");
    // Two steps are needed: Clear releases what the structure owns, and Free releases the
    // structure itself, which clone allocated.
    OpcUa_NodeId_Clear(raw);
    OpcUa_Memory_Free(raw);

    UaLocalizedText lt(UaString("en"), UaString("t"));
    OpcUa_LocalizedText* rawText = lt.clone();
    ASSERT_NE(rawText, nullptr);
    OpcUa_LocalizedText_Clear(rawText);
    OpcUa_Memory_Free(rawText);

    UaExpandedNodeId en(UaNodeId(1, 0), UaString("urn:x"), 2);
    OpcUa_ExpandedNodeId* rawEn = en.clone();
    ASSERT_NE(rawEn, nullptr);
    EXPECT_EQ(UaExpandedNodeId(*rawEn), en);
    OpcUa_ExpandedNodeId_Clear(rawEn);
    OpcUa_Memory_Free(rawEn);
}
