/* OpcUa_String: UTF-8 text with ownership flags. */
#include <stdio.h>
#include <string.h>

#include "opcua_memory.h"
#include "opcua_string.h"
#include "opcua_statuscodes.h"
#include "core/opcua_core_internal.h"

/* Every empty string that owns nothing points here; it is never freed. */
static OpcUa_CharA s_emptyText[1] = { 0 };

/* Gives 0 for a null pointer or null content, so callers that test the length first never touch
   strContent of a null string. */
static inline OpcUa_UInt32 opcua_string_length(const OpcUa_String* s)
{
    return (s == OpcUa_Null || s->strContent == OpcUa_Null) ? 0u : s->uLength;
}

/* Fills an initialised target with an owned copy of nLength bytes; empty text allocates nothing. */
OpcUa_StatusCode opcua_core_string_set(OpcUa_String* pDst, const OpcUa_CharA* pText, OpcUa_UInt32 nLength)
{
    /* The target's previous content is overwritten, not freed, so a target that owns a buffer must
       be cleared first. On failure the target is left as it was. */
    OpcUa_CharA* buffer;
    if (nLength == 0)
    {
        pDst->flags = 0;
        pDst->uLength = 0;
        pDst->strContent = s_emptyText;
        return OpcUa_Good;
    }
    /* The terminator needs one more byte, and nLength + 1 would wrap to 0 here. */
    if (nLength == 0xFFFFFFFFu)
    {
        return OpcUa_BadOutOfMemory;
    }
    buffer = (OpcUa_CharA*)OpcUa_Memory_Alloc(nLength + 1);
    if (buffer == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    memcpy(buffer, pText, nLength);
    buffer[nLength] = 0;
    pDst->flags = OPCUA_STRING_FLAG_OWNS_BYTES;
    pDst->uLength = nLength;
    pDst->strContent = buffer;
    return OpcUa_Good;
}

/* A null source leaves pDst untouched, so an initialised target stays null, while an empty source
   makes it empty but not null. Neither pointer is checked. */
OpcUa_StatusCode opcua_core_string_copy(const OpcUa_String* pSrc, OpcUa_String* pDst)
{
    if (pSrc->strContent == OpcUa_Null)
    {
        return OpcUa_Good;
    }
    return opcua_core_string_set(pDst, pSrc->strContent, pSrc->uLength);
}

OpcUa_Void OpcUa_String_Initialize(OpcUa_String* pString)
{
    if (pString != OpcUa_Null)
    {
        pString->flags = 0;
        pString->reserved = 0;
        pString->uLength = 0;
        pString->strContent = OpcUa_Null;
    }
}

/* Frees the bytes only when the string owns them, then returns it to the initialised state, so a
   second call does nothing more. The struct itself is not freed. */
OpcUa_Void OpcUa_String_Clear(OpcUa_String* pString)
{
    if (pString == OpcUa_Null)
    {
        return;
    }
    /* The shared empty text is static storage and must never reach the allocator, whatever the
       flags say. */
    if ((pString->flags & OPCUA_STRING_FLAG_OWNS_BYTES) && pString->strContent != s_emptyText)
    {
        OpcUa_Memory_Free(pString->strContent);
    }
    pString->flags = 0;
    pString->reserved = 0;
    pString->uLength = 0;
    pString->strContent = OpcUa_Null;
}

/* Frees the struct as well as its content without looking at the flags, so it fits only strings
   whose struct came from the stack's allocator, as in OpcUa_String_CreateNewString. Embedded or
   local strings need OpcUa_String_Clear instead. */
OpcUa_Void OpcUa_String_Delete(OpcUa_String** ppString)
{
    if (ppString == OpcUa_Null || *ppString == OpcUa_Null)
    {
        return;
    }
    OpcUa_String_Clear(*ppString);
    OpcUa_Memory_Free(*ppString);
    *ppString = OpcUa_Null;
}

/* The new string is null, not empty, until something is attached. When the allocation fails,
   *ppNewString is set to null. */
OpcUa_StatusCode OpcUa_String_CreateNewString(OpcUa_String** ppNewString)
{
    OpcUa_String* s;
    OpcUa_ReturnErrorIfArgumentNull(ppNewString);
    s = (OpcUa_String*)OpcUa_Memory_Alloc(sizeof(OpcUa_String));
    *ppNewString = s;
    if (s == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_String_Initialize(s);
    s->flags = OPCUA_STRING_FLAG_HEAP_STRUCT;
    return OpcUa_Good;
}

/* Builds the copy in a local first and clears the target afterwards. A failed allocation therefore
   leaves pDst intact, and pSrc may point into the buffer pDst owns. A null pSrc turns pDst into a
   null string. */
OpcUa_StatusCode OpcUa_String_AttachCopy(OpcUa_String* pDst, const OpcUa_CharA* pSrc)
{
    OpcUa_String copy;
    OpcUa_StatusCode status;
    OpcUa_ReturnErrorIfArgumentNull(pDst);
    OpcUa_String_Initialize(&copy);
    if (pSrc != OpcUa_Null)
    {
        size_t len = strlen(pSrc);
        if (len >= 0xFFFFFFFFu)
        {
            return OpcUa_BadOutOfRange;
        }
        status = opcua_core_string_set(&copy, pSrc, (OpcUa_UInt32)len);
        if (OpcUa_IsBad(status))
        {
            return status;
        }
    }
    OpcUa_String_Clear(pDst);
    *pDst = copy;
    return OpcUa_Good;
}

/* Takes a full copy, so pSrc may change or go away once the call returns. */
OpcUa_StatusCode OpcUa_String_AttachReadOnly(OpcUa_String* pDst, const OpcUa_CharA* pSrc)
{
    return OpcUa_String_AttachCopy(pDst, pSrc);
}

/* Attaches text in one of three ways: as an owned copy (bCopy), as a buffer taken over and freed
   on clear (bFreeOnClear), or as a borrowed pointer that must outlive its use in pDst. bCopy wins
   when both flags are set. A null strSource makes pDst null. */
OpcUa_StatusCode OpcUa_String_AttachToString(OpcUa_StringA strSource, OpcUa_UInt32 uLength,
                                             OpcUa_UInt32 uBufferSize, OpcUa_Boolean bCopy,
                                             OpcUa_Boolean bFreeOnClear, OpcUa_String* pDst)
{
    OpcUa_String result;
    OpcUa_ReturnErrorIfArgumentNull(pDst);
    OpcUa_String_Initialize(&result);

    if (strSource != OpcUa_Null)
    {
        if (uLength == OPCUA_STRINGLENZEROTERMINATED)
        {
            size_t len = strlen(strSource);
            if (len >= 0xFFFFFFFFu)
            {
                return OpcUa_BadOutOfRange;
            }
            uLength = (OpcUa_UInt32)len;
        }
        if (bCopy)
        {
            OpcUa_StatusCode status = opcua_core_string_set(&result, strSource, uLength);
            if (OpcUa_IsBad(status))
            {
                return status;
            }
        }
        else
        {
            result.uLength = uLength;
            result.strContent = strSource;
            /* A buffer taken over is later released with OpcUa_Memory_Free, so it must come from
               the same heap. */
            if (bFreeOnClear)
            {
                /* A taken-over buffer is ours: make sure the text ends where its length says. */
                if (uBufferSize > uLength)
                {
                    /* There is room for a terminator only when the buffer is larger than the text:
                       with uLength 5, uBufferSize must be at least 6. Otherwise the bytes stay as
                       they are. */
                    strSource[uLength] = 0;
                }
                if (strSource != s_emptyText)
                {
                    result.flags = OPCUA_STRING_FLAG_OWNS_BYTES;
                }
            }
        }
    }

    /* Re-attaching the target's own buffer must not free it. */
    if (pDst->strContent == result.strContent && result.strContent != OpcUa_Null)
    {
        /* The target owned this buffer and the new attachment only borrows it, so ownership moves
           into the result; without that nobody would free it. */
        if (!(result.flags & OPCUA_STRING_FLAG_OWNS_BYTES) && (pDst->flags & OPCUA_STRING_FLAG_OWNS_BYTES))
        {
            result.flags |= OPCUA_STRING_FLAG_OWNS_BYTES; /* still must be freed once */
        }
        /* With its flags gone, the old target no longer owns the buffer, and the clear below
           leaves it alone for the result. */
        pDst->flags = 0;
    }
    OpcUa_String_Clear(pDst);
    *pDst = result;
    return OpcUa_Good;
}

/* Wraps the C string without copying or owning it: strSource must outlive the result, and clearing
   the result frees nothing. The const is cast away only to fit the field, so the text must not be
   written through it. */
OpcUa_String OpcUa_String_FromCString(const OpcUa_CharA* strSource)
{
    OpcUa_String s;
    OpcUa_String_Initialize(&s);
    if (strSource != OpcUa_Null)
    {
        size_t len = strlen(strSource);
        s.uLength = len >= 0xFFFFFFFFu ? 0xFFFFFFFEu : (OpcUa_UInt32)len;
        s.strContent = (OpcUa_CharA*)strSource;
    }
    return s;
}

OpcUa_CharA* OpcUa_String_GetRawString(const OpcUa_String* pString)
{
    return pString == OpcUa_Null ? OpcUa_Null : pString->strContent;
}

/* Tells a null string from an empty one: "" is not null here, although OpcUa_String_IsEmpty
   returns true for both. */
OpcUa_Boolean OpcUa_String_IsNull(const OpcUa_String* pString)
{
    return (pString == OpcUa_Null || pString->strContent == OpcUa_Null) ? OpcUa_True : OpcUa_False;
}

OpcUa_Boolean OpcUa_String_IsEmpty(const OpcUa_String* pString)
{
    return opcua_string_length(pString) == 0 ? OpcUa_True : OpcUa_False;
}

OpcUa_UInt32 OpcUa_String_StrLen(const OpcUa_String* pString)
{
    return opcua_string_length(pString);
}

/* Returns the byte count without the terminator, the same value as OpcUa_String_StrLen. */
OpcUa_UInt32 OpcUa_String_StrSize(const OpcUa_String* pString)
{
    return opcua_string_length(pString);
}

/* Folds A to Z only; bytes of multi-byte UTF-8 characters pass through unchanged, so case is
   ignored for ASCII letters alone. */
static inline unsigned char opcua_ascii_lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + ('a' - 'A')) : c;
}

/* Compares at most uLength bytes of each string, as unsigned values, and returns -1, 0 or 1. If
   the shared part is equal the shorter one sorts first: "ab" against "abc" gives 0 with uLength 2
   and -1 with uLength 3. Null and empty strings compare equal. */
OpcUa_Int32 OpcUa_String_StrnCmp(const OpcUa_String* pString1, const OpcUa_String* pString2,
                                 OpcUa_UInt32 uLength, OpcUa_Boolean bIgnoreCase)
{
    OpcUa_UInt32 l1 = opcua_string_length(pString1);
    OpcUa_UInt32 l2 = opcua_string_length(pString2);
    OpcUa_UInt32 n;
    const unsigned char* a;
    const unsigned char* b;

    if (l1 > uLength)
    {
        l1 = uLength;
    }
    if (l2 > uLength)
    {
        l2 = uLength;
    }
    n = l1 < l2 ? l1 : l2;
    /* A non-zero n means both lengths are non-zero, so both pointers and their contents are
       non-null here. */
    if (n > 0)
    {
        a = (const unsigned char*)pString1->strContent;
        b = (const unsigned char*)pString2->strContent;
        if (!bIgnoreCase)
        {
            int r = memcmp(a, b, n);
            if (r != 0)
            {
                return r < 0 ? -1 : 1;
            }
        }
        else
        {
            OpcUa_UInt32 i;
            for (i = 0; i < n; i++)
            {
                unsigned char ca = opcua_ascii_lower(a[i]);
                unsigned char cb = opcua_ascii_lower(b[i]);
                if (ca != cb)
                {
                    return ca < cb ? -1 : 1;
                }
            }
        }
    }
    return l1 == l2 ? 0 : (l1 < l2 ? -1 : 1);
}

/* Copies at most uLength bytes, cutting by bytes and not by characters. The copy is made before
   the target is cleared, so a string can be shortened onto itself: "hello" with uLength 2 becomes
   "he". A null source makes pDst null. */
OpcUa_StatusCode OpcUa_String_StrnCpy(OpcUa_String* pDst, const OpcUa_String* pSrc, OpcUa_UInt32 uLength)
{
    OpcUa_String copy;
    OpcUa_ReturnErrorIfArgumentNull(pDst);
    OpcUa_String_Initialize(&copy);
    if (pSrc != OpcUa_Null && pSrc->strContent != OpcUa_Null)
    {
        OpcUa_UInt32 n = pSrc->uLength < uLength ? pSrc->uLength : uLength;
        OpcUa_StatusCode status;
        if (pSrc == pDst && n == pSrc->uLength)
        {
            return OpcUa_Good;
        }
        status = opcua_core_string_set(&copy, pSrc->strContent, n);
        if (OpcUa_IsBad(status))
        {
            return status;
        }
    }
    OpcUa_String_Clear(pDst);
    *pDst = copy;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_String_StrnCat(OpcUa_String* pDst, const OpcUa_String* pSrc, OpcUa_UInt32 uLength)
{
    OpcUa_UInt32 l1, l2;
    OpcUa_CharA* buffer;
    OpcUa_ReturnErrorIfArgumentNull(pDst);
    if (pSrc == OpcUa_Null || pSrc->strContent == OpcUa_Null)
    {
        return OpcUa_Good;
    }
    l2 = pSrc->uLength < uLength ? pSrc->uLength : uLength;
    if (pDst->strContent == OpcUa_Null || pDst->uLength == 0)
    {
        /* Appending to a null or empty string is a copy (keeps a non-null result). */
        OpcUa_String copy;
        OpcUa_StatusCode status;
        OpcUa_String_Initialize(&copy);
        status = opcua_core_string_set(&copy, pSrc->strContent, l2);
        if (OpcUa_IsBad(status))
        {
            return status;
        }
        OpcUa_String_Clear(pDst);
        *pDst = copy;
        return OpcUa_Good;
    }
    if (l2 == 0)
    {
        return OpcUa_Good;
    }
    l1 = pDst->uLength;
    /* Summed in 64 bits so that the total cannot wrap before it is tested; it includes the
       terminator. */
    if ((OpcUa_UInt64)l1 + l2 + 1 > 0xFFFFFFFFu)
    {
        return OpcUa_BadOutOfRange;
    }
    /* Growing in place needs an owned buffer, because borrowed text cannot be reallocated. A
       string appended to itself is excluded too, since ReAlloc may release the block the source
       still points to. */
    if ((pDst->flags & OPCUA_STRING_FLAG_OWNS_BYTES) && pSrc != pDst)
    {
        buffer = (OpcUa_CharA*)OpcUa_Memory_ReAlloc(pDst->strContent, l1 + l2 + 1);
        if (buffer == OpcUa_Null)
        {
            return OpcUa_BadOutOfMemory;
        }
        memcpy(buffer + l1, pSrc->strContent, l2);
        buffer[l1 + l2] = 0;
        pDst->strContent = buffer;
        pDst->uLength = l1 + l2;
        return OpcUa_Good;
    }
    buffer = (OpcUa_CharA*)OpcUa_Memory_Alloc(l1 + l2 + 1);
    if (buffer == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    memcpy(buffer, pDst->strContent, l1);
    memcpy(buffer + l1, pSrc->strContent, l2);
    buffer[l1 + l2] = 0;
    /* Both parts must be copied before this clear, because pSrc may be pDst. */
    OpcUa_String_Clear(pDst);
    pDst->flags = OPCUA_STRING_FLAG_OWNS_BYTES;
    pDst->uLength = l1 + l2;
    pDst->strContent = buffer;
    return OpcUa_Good;
}

/* Returns the number of characters written, or -1 on error or when the text did not fit. Cut text
   stays in the buffer, terminated: "hello" with uiSize 4 leaves "hel" and returns -1. */
OpcUa_Int32 OpcUa_StringA_vsnprintf(OpcUa_StringA strDestination, OpcUa_UInt32 uiSize,
                                    const OpcUa_CharA* strFormat, va_list argptr)
{
    int n;
    if (strDestination == OpcUa_Null || uiSize == 0)
    {
        return -1;
    }
    if (strFormat == OpcUa_Null)
    {
        strDestination[0] = 0;
        return -1;
    }
    n = vsnprintf(strDestination, uiSize, strFormat, argptr);
    strDestination[uiSize - 1] = 0;
    if (n < 0 || (OpcUa_UInt32)n >= uiSize)
    {
        return -1;
    }
    return (OpcUa_Int32)n;
}

OpcUa_Int32 OpcUa_StringA_snprintf(OpcUa_StringA strDestination, OpcUa_UInt32 uiSize,
                                   const OpcUa_CharA* strFormat, ...)
{
    OpcUa_Int32 n;
    va_list args;
    va_start(args, strFormat);
    n = OpcUa_StringA_vsnprintf(strDestination, uiSize, strFormat, args);
    va_end(args);
    return n;
}
