// UaDiagnosticInfos: the array part and the string table, owned and handed over independently.
#include <gtest/gtest.h>

#include <utility>

#include <uabase/uadiagnosticinfos.h>
#include "arrays_test_util.h"

namespace {

// Diagnostic infos as a response carries them: with texts and nested inner infos.
OpcUa_DiagnosticInfo* responseInfos(OpcUa_Int32 count)
{
    // The buffer belongs to the caller. It has to end up either in adoptRaw with a count of zero
    // or more, or in at::freeBuffer with the same count.
    return static_cast<OpcUa_DiagnosticInfo*>(
        at::newFilledBuffer(at::builtInKind(OpcUaType_DiagnosticInfo), static_cast<uint32_t>(count), 5));
}

// Builds a table whose entries read "text 0", "text 1" and so on. The caller owns the buffer until
// adoptStringTable takes it.
OpcUa_String* responseStrings(OpcUa_Int32 count)
{
    OpcUa_String* strings = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_String)));
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        // The block comes back as raw memory, so each string needs a valid null state before
        // setText may touch it.
        OpcUa_String_Initialize(&strings[i]);
        at::setText(strings[i], ("text " + std::to_string(i)).c_str());
    }
    return strings;
}

TEST(UaDiagnosticInfos, AllocateInitialisesAndRemoveAllKeepsTheStringTable)
{
    UaDiagnosticInfos infos;
    ASSERT_EQ(OpcUa_Good, infos.allocate(2));
    ASSERT_EQ(2u, infos.length());
    // The initialised value is -1, not 0: these fields are indexes into the string table, where 0
    // is already the first entry.
    EXPECT_EQ(-1, infos[0].SymbolicId);
    EXPECT_EQ(-1, infos[1].LocalizedText);
    infos[0].SymbolicId = 0;
    // The inner info comes from the stack's own allocator because removeAll has to free it, text
    // included, together with its element.
    infos[0].InnerDiagnosticInfo = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
    OpcUa_DiagnosticInfo_Initialize(infos[0].InnerDiagnosticInfo);
    at::setText(infos[0].InnerDiagnosticInfo->AdditionalInfo, "inner");
    infos.adoptStringTable(3, responseStrings(3));

    infos.removeAll();
    EXPECT_EQ(0u, infos.length());
    EXPECT_EQ(nullptr, infos.rawData());
    EXPECT_EQ(3u, infos.stringTable().length());
}

TEST(UaDiagnosticInfos, ReleasedPartsAreNotFreedByTheObject)
{
    // The asynchronous pattern: attach, hand to a callback, give everything back.
    OpcUa_DiagnosticInfo* infos = responseInfos(3);
    OpcUa_String* strings = responseStrings(2);
    {
        UaDiagnosticInfos attached;
        attached.adoptRaw(3, infos);
        attached.adoptStringTable(2, strings);
        EXPECT_EQ(infos, attached.rawData());
        EXPECT_EQ(strings, attached.stringTable().rawData());
        // Both releases must come before the closing brace. Otherwise the destructor would free
        // the buffers and the freeBuffer calls below would free them again.
        EXPECT_EQ(infos, attached.releaseRaw());
        EXPECT_EQ(strings, attached.releaseStringTable());
    }
    // Still ours (a double free would show under the sanitizers).
    at::freeBuffer(at::builtInKind(OpcUaType_DiagnosticInfo), infos, 3);
    at::freeBuffer(at::builtInKind(OpcUaType_String), strings, 2);
}

TEST(UaDiagnosticInfos, DestroyingFreesBothParts)
{
    UaDiagnosticInfos owner;
    owner.adoptRaw(4, responseInfos(4));
    owner.adoptStringTable(3, responseStrings(3));
    // The freeing happens after this line, when owner goes out of scope, so no assertion covers
    // it; only a leak check can.
    EXPECT_EQ(4u, owner.length());
}

TEST(UaDiagnosticInfos, NegativeCountsTakeNothing)
{
    OpcUa_DiagnosticInfo* infos = responseInfos(1);
    OpcUa_String* strings = responseStrings(1);
    UaDiagnosticInfos d;
    // Starting with two elements shows that a negative count also drops the old content: the
    // length goes from 2 to 0.
    d.allocate(2);
    d.adoptRaw(-1, infos);
    d.adoptStringTable(-5, strings);
    EXPECT_EQ(0u, d.length());
    EXPECT_EQ(nullptr, d.rawData());
    EXPECT_EQ(0u, d.stringTable().length());
    // A refused buffer stays with the caller, so the test frees both itself.
    at::freeBuffer(at::builtInKind(OpcUaType_DiagnosticInfo), infos, 1);
    at::freeBuffer(at::builtInKind(OpcUaType_String), strings, 1);
}

TEST(UaDiagnosticInfos, CopiesKeepDiagnosticsBeyondTheResponse)
{
    UaDiagnosticInfos response;
    response.adoptRaw(3, responseInfos(3));
    response.adoptStringTable(2, responseStrings(2));

    UaDiagnosticInfos kept(response);
    ASSERT_EQ(3u, kept.length());
    // Different buffers with equal elements prove a deep copy, one that stays valid once the
    // response is gone.
    EXPECT_NE(response.rawData(), kept.rawData());
    for (OpcUa_UInt32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(0, OpcUa_DiagnosticInfo_Compare(&kept[i], &response[i]));
    }
    EXPECT_TRUE(kept.stringTable() == response.stringTable());
    EXPECT_TRUE(kept == response);

    UaDiagnosticInfos& alias = kept;
    // An assignment that freed its target before copying would read freed elements here.
    kept = alias;
    EXPECT_EQ(3u, kept.length());

    UaDiagnosticInfos moved(std::move(kept));
    EXPECT_EQ(0u, kept.length());
    EXPECT_EQ(0u, kept.stringTable().length());
    EXPECT_EQ(2u, moved.stringTable().length());

    // Without memory both parts are left empty rather than one without the other.
    UaDiagnosticInfos partial;
    {
        // One allocation succeeds and the next fails, so the copy breaks off after it has begun.
        at::AllocationFailure failure(1);
        partial = response;
    }
    EXPECT_EQ(0u, partial.length());
    EXPECT_EQ(0u, partial.stringTable().length());
}

TEST(UaDiagnosticInfos, AllocationFailureLeavesItEmpty)
{
    UaDiagnosticInfos d;
    d.allocate(1);
    at::AllocationFailure failure(0);
    // The element allocated before is gone as well: failure gives length 0, not the old 1.
    EXPECT_EQ(OpcUa_BadOutOfMemory, d.allocate(4));
    EXPECT_EQ(0u, d.length());
}

} // namespace
