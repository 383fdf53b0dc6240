// The allocator and OpcUa_String.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core_test_util.h"

using core_test::AllocationFailure;

// Exercises the stack's allocator and the string functions built on it, from raw blocks through
// attaching, comparing, copying and appending text to bounded formatting. Much of it is about
// ownership: a string may own its buffer, merely reference text, or be null, and Clear has to do
// the right thing in each case. Out-of-memory paths are forced with AllocationFailure, which
// changes allocator-wide state until its scope ends, so it sits in inner braces and later steps
// can allocate again. Strings are initialized before they are first attached to, because attaching
// releases what the string held before.
TEST(StackMemory, AllocOfZeroGivesNull)
{
    EXPECT_EQ(nullptr, OpcUa_Memory_Alloc(0));
    OpcUa_Memory_Free(nullptr); // harmless
}

TEST(StackMemory, MemCpyIsBoundedByTheTargetSize)
{
    char target[8] = "abcdefg";
    const char source[16] = "0123456789ABCDE";
    // A count of 9 against a target of 8 is refused as a whole, not cut down to 8.
    EXPECT_EQ(OpcUa_BadOutOfRange, OpcUa_Memory_MemCpy(target, sizeof(target), source, 9));
    EXPECT_STREQ("abcdefg", target) << "nothing copied when the count is too large";
    EXPECT_EQ(OpcUa_Good, OpcUa_Memory_MemCpy(target, sizeof(target), source, 8));
    // All 8 bytes are now digits and the terminator is gone, so the target can't be compared as a
    // C string any more.
    EXPECT_EQ(0, std::memcmp(target, source, 8));
    EXPECT_EQ(OpcUa_Good, OpcUa_Memory_MemCpy(target, sizeof(target), source, 0));
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Memory_MemCpy(nullptr, 8, source, 1));
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Memory_MemCpy(target, 8, nullptr, 1));
}

TEST(StackMemory, ReAllocKeepsContentAndAFailureLeavesTheOldBlock)
{
    char* block = static_cast<char*>(OpcUa_Memory_Alloc(4));
    ASSERT_NE(nullptr, block);
    // Four bytes: three letters and the terminator, which fills the block exactly.
    std::memcpy(block, "abc", 4);
    block = static_cast<char*>(OpcUa_Memory_ReAlloc(block, 4096));
    ASSERT_NE(nullptr, block);
    EXPECT_STREQ("abc", block);
    {
        AllocationFailure fail(0);
        // The result is deliberately not assigned to block: the null return would overwrite the
        // only pointer to memory that is still allocated.
        EXPECT_EQ(nullptr, OpcUa_Memory_ReAlloc(block, 1 << 20));
        EXPECT_EQ(nullptr, OpcUa_Memory_Alloc(16));
    }
    EXPECT_STREQ("abc", block) << "old block still valid";
    // Size 0 does not free the block here, so the caller still owns it and has to free it
    // afterwards.
    EXPECT_EQ(nullptr, OpcUa_Memory_ReAlloc(block, 0)) << "size 0 counts as a failure";
    EXPECT_STREQ("abc", block);
    OpcUa_Memory_Free(block);
    // With no old block, ReAlloc behaves like a plain allocation.
    void* fresh = OpcUa_Memory_ReAlloc(nullptr, 8);
    EXPECT_NE(nullptr, fresh);
    OpcUa_Memory_Free(fresh);
}

TEST(StackString, NullAndEmptyAreDifferent)
{
    OpcUa_String null;
    OpcUa_String_Initialize(&null);
    EXPECT_TRUE(OpcUa_String_IsNull(&null));
    EXPECT_TRUE(OpcUa_String_IsEmpty(&null));
    EXPECT_EQ(0u, OpcUa_String_StrLen(&null));
    EXPECT_EQ(nullptr, OpcUa_String_GetRawString(&null));
    EXPECT_EQ(0u, OpcUa_String_StrLen(nullptr));
    EXPECT_TRUE(OpcUa_String_IsNull(nullptr));

    OpcUa_String empty;
    OpcUa_String_Initialize(&empty);
    // Empty text makes the string non-null with length 0. IsEmpty is true for both states, so only
    // IsNull can tell them apart.
    ASSERT_EQ(OpcUa_Good, OpcUa_String_AttachCopy(&empty, ""));
    EXPECT_FALSE(OpcUa_String_IsNull(&empty));
    EXPECT_TRUE(OpcUa_String_IsEmpty(&empty));
    EXPECT_STREQ("", OpcUa_String_GetRawString(&empty));
    EXPECT_EQ(0, OpcUa_String_StrnCmp(&null, &empty, OPCUA_STRING_LENDONTCARE, OpcUa_False))
        << "as text, null and empty are equal";
    OpcUa_String_Clear(&empty);
    EXPECT_TRUE(OpcUa_String_IsNull(&empty));

    // Attaching null text is not an error: it succeeds and leaves the string null.
    ASSERT_EQ(OpcUa_Good, OpcUa_String_AttachCopy(&empty, nullptr));
    EXPECT_TRUE(OpcUa_String_IsNull(&empty));
}

TEST(StackString, AttachToStringInItsThreeModes)
{
    // Copy: the string owns a copy; the source may change afterwards.
    char source[] = "hello world";
    OpcUa_String copied;
    OpcUa_String_Initialize(&copied);
    // Only the first 5 characters are taken, and the copy gets its own terminator although the
    // source goes on with a space.
    ASSERT_EQ(OpcUa_Good, OpcUa_String_AttachToString(source, 5, 0, OpcUa_True, OpcUa_True, &copied));
    source[0] = 'J';
    EXPECT_STREQ("hello", OpcUa_String_GetRawString(&copied));
    EXPECT_EQ(5u, OpcUa_String_StrSize(&copied));
    OpcUa_String_Clear(&copied);

    // Take over: the allocated buffer is freed by Clear (a leak would show under the sanitizer).
    char* buffer = static_cast<char*>(OpcUa_Memory_Alloc(16));
    std::strcpy(buffer, "taken over");
    OpcUa_String owner;
    OpcUa_String_Initialize(&owner);
    // The special length makes the function measure the text itself, giving 10, while 16 is the
    // size of the whole buffer. From here on the buffer belongs to the string and must not be
    // freed separately.
    ASSERT_EQ(OpcUa_Good, OpcUa_String_AttachToString(buffer, OPCUA_STRINGLENZEROTERMINATED, 16, OpcUa_False,
                                                      OpcUa_True, &owner));
    EXPECT_EQ(buffer, OpcUa_String_GetRawString(&owner)) << "no copy";
    EXPECT_EQ(10u, OpcUa_String_StrLen(&owner));
    OpcUa_String_Clear(&owner);

    // Reference: a literal, never freed (freeing it would crash under the sanitizer).
    static const char literal[] = "false";
    OpcUa_String reference;
    OpcUa_String_Initialize(&reference);
    // The parameter is not const, hence the cast. With copy and free-on-clear both false, the
    // string only points at the literal.
    ASSERT_EQ(OpcUa_Good, OpcUa_String_AttachToString(const_cast<char*>(literal), 5, 0, OpcUa_False,
                                                      OpcUa_False, &reference));
    EXPECT_EQ(literal, OpcUa_String_GetRawString(&reference));
    OpcUa_String_Clear(&reference);
    EXPECT_TRUE(OpcUa_String_IsNull(&reference));

    // Attaching over a string that owns text frees the old text.
    OpcUa_String s;
    core_test::setString(&s, "old");
    ASSERT_EQ(OpcUa_Good, OpcUa_String_AttachToString(const_cast<char*>(literal), 5, 0, OpcUa_False,
                                                      OpcUa_False, &s));
    EXPECT_STREQ("false", OpcUa_String_GetRawString(&s));
    OpcUa_String_Clear(&s);

    // Re-attaching a string's own buffer keeps it alive and owned once.
    core_test::setString(&s, "mine");
    // Source and target share one buffer here. Freeing the old text before attaching would leave
    // the string pointing at released memory. The length is 4 and the buffer size 5, counting the
    // terminator.
    ASSERT_EQ(OpcUa_Good, OpcUa_String_AttachToString(OpcUa_String_GetRawString(&s), 4, 5, OpcUa_False,
                                                      OpcUa_True, &s));
    EXPECT_STREQ("mine", OpcUa_String_GetRawString(&s));
    OpcUa_String_Clear(&s);
}

TEST(StackString, AdoptingTheRawBufferOfAStringMovesIt)
{
    // The hand-over pattern of the value classes: raw text + size, attach with free-on-clear.
    OpcUa_String from;
    core_test::setString(&from, "moved text");
    OpcUa_String to;
    OpcUa_String_Initialize(&to);
    // The length excludes the terminator and the buffer size includes it, so this passes 10 and 11
    // for "moved text".
    ASSERT_EQ(OpcUa_Good, OpcUa_String_AttachToString(OpcUa_String_GetRawString(&from), OpcUa_String_StrSize(&from),
                                                      OpcUa_String_StrSize(&from) + 1, OpcUa_False, OpcUa_True, &to));
    // Initialize rather than Clear: Clear would free the buffer that the other string now owns.
    OpcUa_String_Initialize(&from); // the caller gives up the buffer
    EXPECT_STREQ("moved text", OpcUa_String_GetRawString(&to));
    OpcUa_String_Clear(&to);

    // An empty string owns nothing, so adopting it must not free anything either.
    core_test::setString(&from, "");
    // The target can be reused without another Initialize because Clear has put it back into the
    // null state.
    ASSERT_EQ(OpcUa_Good, OpcUa_String_AttachToString(OpcUa_String_GetRawString(&from), 0, 1, OpcUa_False,
                                                      OpcUa_True, &to));
    OpcUa_String_Initialize(&from);
    EXPECT_FALSE(OpcUa_String_IsNull(&to));
    OpcUa_String_Clear(&to);
}

TEST(StackString, FromCStringReferencesWithoutOwning)
{
    const char* text = "endpoint";
    OpcUa_String s = OpcUa_String_FromCString(text);
    // Comparing addresses, not text, shows that no copy was made. The text must therefore outlive
    // the string.
    EXPECT_EQ(text, OpcUa_String_GetRawString(&s));
    EXPECT_EQ(8u, OpcUa_String_StrLen(&s));
    OpcUa_String_Clear(&s);
    OpcUa_String n = OpcUa_String_FromCString(nullptr);
    EXPECT_TRUE(OpcUa_String_IsNull(&n));
}

TEST(StackString, StrnCmpRows)
{
    struct Row { const char* a; const char* b; OpcUa_UInt32 count; bool ignoreCase; int expected; };
    // The count limits how many characters are compared, and a string that ends earlier sorts
    // first. So "ab" equals "abc" for count 2 but is less for count 3, and "falsey" equals "false"
    // for count 5. In the accented row the second bytes are 0xA9 and 0x89; they aren't folded, so
    // the first string is greater.
    const Row rows[] = {
        { "abc", "abc", OPCUA_STRING_LENDONTCARE, false, 0 },
        { "abc", "abd", OPCUA_STRING_LENDONTCARE, false, -1 },
        { "abd", "abc", OPCUA_STRING_LENDONTCARE, false, 1 },
        { "ab", "abc", OPCUA_STRING_LENDONTCARE, false, -1 },
        { "abc", "ab", OPCUA_STRING_LENDONTCARE, false, 1 },
        { "abc", "abd", 2, false, 0 },
        { "ab", "abc", 2, false, 0 },
        { "ab", "abc", 3, false, -1 },
        { "FALSE", "false", 5, true, 0 },
        { "FaLsE", "false", 5, false, -1 },
        { "falsey", "false", 5, true, 0 },
        { "fals", "false", 5, true, -1 },
        { "Zeta", "alpha", OPCUA_STRING_LENDONTCARE, true, 1 },
        { "\xC3\xA9", "\xC3\x89", OPCUA_STRING_LENDONTCARE, true, 1 }, // only ASCII folds
        { nullptr, "", OPCUA_STRING_LENDONTCARE, false, 0 },
        { nullptr, nullptr, OPCUA_STRING_LENDONTCARE, false, 0 },
        { nullptr, "a", OPCUA_STRING_LENDONTCARE, false, -1 },
        { "a", nullptr, OPCUA_STRING_LENDONTCARE, false, 1 },
        { "anything", "else", 0, false, 0 },
    };
    for (const Row& row : rows)
    {
        OpcUa_String a, b;
        core_test::setString(&a, row.a);
        core_test::setString(&b, row.b);
        int r = OpcUa_String_StrnCmp(&a, &b, row.count, row.ignoreCase ? OpcUa_True : OpcUa_False);
        // The rows fix only the sign of the result, so its size is reduced to -1, 0 or 1 before
        // comparing.
        int sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
        // A null char pointer must not be streamed, so null rows print a placeholder.
        EXPECT_EQ(row.expected, sign) << (row.a ? row.a : "(null)") << " vs " << (row.b ? row.b : "(null)")
                                      << " count " << row.count;
        OpcUa_String_Clear(&a);
        OpcUa_String_Clear(&b);
    }
}

TEST(StackString, StrnCpyCopiesDeepAndHonoursTheLength)
{
    OpcUa_String src, dst;
    core_test::setString(&src, "namespace");
    core_test::setString(&dst, "previous content"); // cleared by StrnCpy, no leak
    ASSERT_EQ(OpcUa_Good, OpcUa_String_StrnCpy(&dst, &src, OPCUA_STRING_LENDONTCARE));
    EXPECT_NE(OpcUa_String_GetRawString(&src), OpcUa_String_GetRawString(&dst));
    // The source is cleared before the copy is read, so a copy that shared the source's buffer
    // would be caught.
    OpcUa_String_Clear(&src);
    EXPECT_STREQ("namespace", OpcUa_String_GetRawString(&dst));

    core_test::setString(&src, "namespace");
    ASSERT_EQ(OpcUa_Good, OpcUa_String_StrnCpy(&dst, &src, 4));
    EXPECT_STREQ("name", OpcUa_String_GetRawString(&dst));
    EXPECT_EQ(4u, OpcUa_String_StrLen(&dst));

    // Source and target are the same string, so its text has to be read before the old buffer is
    // released. "name" is cut to "na".
    ASSERT_EQ(OpcUa_Good, OpcUa_String_StrnCpy(&dst, &dst, 2)) << "copy onto itself";
    EXPECT_STREQ("na", OpcUa_String_GetRawString(&dst));
    ASSERT_EQ(OpcUa_Good, OpcUa_String_StrnCpy(&dst, &dst, OPCUA_STRING_LENDONTCARE));
    EXPECT_STREQ("na", OpcUa_String_GetRawString(&dst));

    OpcUa_String null;
    OpcUa_String_Initialize(&null);
    // Copying a null string gives null, not empty, and drops the text the target held.
    ASSERT_EQ(OpcUa_Good, OpcUa_String_StrnCpy(&dst, &null, OPCUA_STRING_LENDONTCARE));
    EXPECT_TRUE(OpcUa_String_IsNull(&dst));

    {
        AllocationFailure fail(0);
        EXPECT_EQ(OpcUa_BadOutOfMemory, OpcUa_String_StrnCpy(&dst, &src, OPCUA_STRING_LENDONTCARE));
    }
    OpcUa_String_Clear(&src);
    OpcUa_String_Clear(&dst);
}

TEST(StackString, StrnCatAppends)
{
    OpcUa_String a, b;
    core_test::setString(&a, "opc.tcp://");
    core_test::setString(&b, "localhost:4840/path");
    // The count applies to the appended text, not to the result: 14 characters are
    // "localhost:4840", and "/path" is left out.
    ASSERT_EQ(OpcUa_Good, OpcUa_String_StrnCat(&a, &b, 14));
    EXPECT_STREQ("opc.tcp://localhost:4840", OpcUa_String_GetRawString(&a));
    // Appending to itself has to use the original 24 characters even though the target grows; the
    // result has 48.
    ASSERT_EQ(OpcUa_Good, OpcUa_String_StrnCat(&a, &a, OPCUA_STRING_LENDONTCARE)) << "append to itself";
    EXPECT_STREQ("opc.tcp://localhost:4840opc.tcp://localhost:4840", OpcUa_String_GetRawString(&a));

    // Appending to a string that references a literal copies instead of writing into the literal.
    OpcUa_String lit = OpcUa_String_FromCString("ab");
    // After this the string owns a new buffer holding "ab" plus "loc", so the Clear below has
    // memory to free although the string began as a reference.
    ASSERT_EQ(OpcUa_Good, OpcUa_String_StrnCat(&lit, &b, 3));
    EXPECT_STREQ("abloc", OpcUa_String_GetRawString(&lit));
    OpcUa_String_Clear(&lit);

    OpcUa_String null;
    OpcUa_String_Initialize(&null);
    // A null target acts as empty text, so the result is just the appended string.
    ASSERT_EQ(OpcUa_Good, OpcUa_String_StrnCat(&null, &b, OPCUA_STRING_LENDONTCARE));
    EXPECT_STREQ("localhost:4840/path", OpcUa_String_GetRawString(&null));
    OpcUa_String_Clear(&null);

    {
        AllocationFailure fail(0);
        EXPECT_EQ(OpcUa_BadOutOfMemory, OpcUa_String_StrnCat(&a, &b, OPCUA_STRING_LENDONTCARE));
    }
    // The failed append must leave both text and buffer intact, since the string is still read
    // here and cleared below.
    EXPECT_STREQ("opc.tcp://localhost:4840opc.tcp://localhost:4840", OpcUa_String_GetRawString(&a))
        << "unchanged after a failed append";
    OpcUa_String_Clear(&a);
    OpcUa_String_Clear(&b);
}

TEST(StackString, HeapStringsAndAllocationFailures)
{
    OpcUa_String* heap = nullptr;
    // This allocates the OpcUa_String structure itself, which starts out null. The text attached
    // later is a separate allocation, and Delete gets rid of both.
    ASSERT_EQ(OpcUa_Good, OpcUa_String_CreateNewString(&heap));
    ASSERT_NE(nullptr, heap);
    EXPECT_TRUE(OpcUa_String_IsNull(heap));
    ASSERT_EQ(OpcUa_Good, OpcUa_String_AttachCopy(heap, "on the heap"));
    // Delete takes the address of the pointer so that it can set it to null, which is what makes
    // the second call harmless.
    OpcUa_String_Delete(&heap);
    EXPECT_EQ(nullptr, heap);
    OpcUa_String_Delete(&heap); // harmless

    OpcUa_String s;
    core_test::setString(&s, "kept");
    {
        AllocationFailure fail(0);
        EXPECT_EQ(OpcUa_BadOutOfMemory, OpcUa_String_AttachCopy(&s, "new text"));
        EXPECT_EQ(OpcUa_Good, OpcUa_String_AttachCopy(&s, "")) << "empty text needs no memory";
        // The failure stays in force after the first refused request, so this allocation fails as
        // well.
        EXPECT_EQ(OpcUa_BadOutOfMemory, OpcUa_String_CreateNewString(&heap));
        EXPECT_EQ(nullptr, heap);
    }
    OpcUa_String_Clear(&s);
}

TEST(StackString, SnprintfIsBoundedAndTerminated)
{
    char buffer[8];
    // The result counts the characters written without the terminator.
    EXPECT_EQ(5, OpcUa_StringA_snprintf(buffer, sizeof(buffer), "%d-%s", 12, "ab"));
    EXPECT_STREQ("12-ab", buffer);
    // On truncation the result is -1, not the length that would have been needed as with the
    // standard snprintf. The buffer still holds the first 7 characters and a terminator.
    EXPECT_EQ(-1, OpcUa_StringA_snprintf(buffer, sizeof(buffer), "%s", "much too long"));
    EXPECT_STREQ("much to", buffer);
    // Seven characters plus the terminator use all 8 bytes, the longest text that fits. The next
    // case has 8 characters and is cut to 7.
    EXPECT_EQ(7, OpcUa_StringA_snprintf(buffer, sizeof(buffer), "%s", "exactly")) << "fills the buffer";
    EXPECT_STREQ("exactly", buffer);
    EXPECT_EQ(-1, OpcUa_StringA_snprintf(buffer, sizeof(buffer), "%s", "one more")) << "no room for the terminator";
    EXPECT_STREQ("one mor", buffer);
    // With size 0 there is no room even for a terminator, so the call reports failure, as it does
    // for a null buffer.
    EXPECT_EQ(-1, OpcUa_StringA_snprintf(buffer, 0, "x"));
    EXPECT_EQ(-1, OpcUa_StringA_snprintf(nullptr, 8, "x"));
}
