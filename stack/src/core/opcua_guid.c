/* Guid: creation, text forms, comparison. */
#include <stdio.h>
#include <string.h>
#include <uuid/uuid.h>

#include "opcua_memory.h"
#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"

/* Holds the value operations on a GUID: reset, copy, ordering, random creation, and conversion to
   and from text. The struct owns no memory, so a plain assignment copies it completely and
   clearing it is just a reset. Equality and the null test both rest on the one ordering function,
   and the all-zero constant here is both what a reset writes and what the null test compares with.
   Text is written in upper case with braces; the parser accepts that form back, as well as lower
   case and text without braces. */
const OpcUa_Guid OpcUa_Guid_Null = { 0, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 0 } };

OpcUa_Void OpcUa_Guid_Initialize(OpcUa_Guid* pValue)
{
    if (pValue != OpcUa_Null)
    {
        *pValue = OpcUa_Guid_Null;
    }
}

OpcUa_Void OpcUa_Guid_Clear(OpcUa_Guid* pValue)
{
    OpcUa_Guid_Initialize(pValue);
}

OpcUa_StatusCode OpcUa_Guid_CopyTo(const OpcUa_Guid* pSource, OpcUa_Guid* pDestination)
{
    OpcUa_ReturnErrorIfArgumentNull(pSource);
    OpcUa_ReturnErrorIfArgumentNull(pDestination);
    *pDestination = *pSource;
    return OpcUa_Good;
}

/* Orders by Data1, Data2, Data3 and then the Data4 bytes, returning exactly -1, 0 or 1. A null
   pointer sorts before any GUID, and two null pointers are equal. */
OpcUa_Int OpcUa_Guid_Compare(const OpcUa_Guid* pValue1, const OpcUa_Guid* pValue2)
{
    int r;
    if (pValue1 == pValue2)
    {
        return 0;
    }
    if (pValue1 == OpcUa_Null || pValue2 == OpcUa_Null)
    {
        return pValue1 == OpcUa_Null ? -1 : 1;
    }
    if (pValue1->Data1 != pValue2->Data1)
    {
        return pValue1->Data1 < pValue2->Data1 ? -1 : 1;
    }
    if (pValue1->Data2 != pValue2->Data2)
    {
        return pValue1->Data2 < pValue2->Data2 ? -1 : 1;
    }
    if (pValue1->Data3 != pValue2->Data3)
    {
        return pValue1->Data3 < pValue2->Data3 ? -1 : 1;
    }
    r = memcmp(pValue1->Data4, pValue2->Data4, sizeof(pValue1->Data4));
    return r == 0 ? 0 : (r < 0 ? -1 : 1);
}

OpcUa_Guid* OpcUa_Guid_Create(OpcUa_Guid* pGuid)
{
    uuid_t bytes;
    if (pGuid == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    /* Random bytes with the version 4 and variant bits set. */
    uuid_generate_random(bytes);
    /* The fields are assembled most significant byte first, whatever the host's byte order: bytes
       12 34 56 78 (hex) give Data1 = 0x12345678. */
    pGuid->Data1 = ((OpcUa_UInt32)bytes[0] << 24) | ((OpcUa_UInt32)bytes[1] << 16) |
                   ((OpcUa_UInt32)bytes[2] << 8) | (OpcUa_UInt32)bytes[3];
    pGuid->Data2 = (OpcUa_UInt16)(((OpcUa_UInt16)bytes[4] << 8) | bytes[5]);
    pGuid->Data3 = (OpcUa_UInt16)(((OpcUa_UInt16)bytes[6] << 8) | bytes[7]);
    /* Forces the top four bits to 4, so 0x9ABC becomes 0x4ABC. */
    pGuid->Data3 = (OpcUa_UInt16)((pGuid->Data3 & 0x0FFFu) | 0x4000u);
    memcpy(pGuid->Data4, bytes + 8, 8);
    /* Forces the top two bits to binary 10, so 0xFF becomes 0xBF. */
    pGuid->Data4[0] = (OpcUa_Byte)((pGuid->Data4[0] & 0x3Fu) | 0x80u);
    return pGuid;
}

static int opcua_hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Reads nDigits hex digits; -1 when one is not a hex digit. */
static int opcua_read_hex(const char* p, int nDigits, OpcUa_UInt32* pValue)
{
    OpcUa_UInt32 v = 0;
    int i;
    for (i = 0; i < nDigits; i++)
    {
        int d = opcua_hex_value(p[i]);
        if (d < 0)
        {
            return -1;
        }
        /* Each digit moves the earlier ones up four bits: "1A" gives 1, then 0x1A. Eight digits
           fill the 32 bits, so callers must not ask for more. */
        v = (v << 4) | (OpcUa_UInt32)d;
    }
    *pValue = v;
    return 0;
}

/* Parses into a local GUID that is assigned only at the end, so pGuid keeps its old value on every
   error. */
OpcUa_StatusCode OpcUa_Guid_FromString(const OpcUa_CharA* strGuid, OpcUa_Guid* pGuid)
{
    OpcUa_Guid g;
    OpcUa_UInt32 v;
    const char* p;
    size_t len;
    int i;
    OpcUa_ReturnErrorIfArgumentNull(strGuid);
    OpcUa_ReturnErrorIfArgumentNull(pGuid);

    /* The limit stops the scan early: text of 40 or more characters yields 40, which matches
       neither accepted length. */
    len = strnlen(strGuid, 40);
    p = strGuid;
    if (len == 38)
    {
        if (p[0] != '{' || p[37] != '}')
        {
            return OpcUa_BadSyntaxError;
        }
        /* Once past the opening brace, both forms use the same offsets. */
        p++;
    }
    else if (len != 36)
    {
        return OpcUa_BadSyntaxError;
    }
    if (p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-')
    {
        return OpcUa_BadSyntaxError;
    }
    if (opcua_read_hex(p, 8, &v) < 0)
    {
        return OpcUa_BadSyntaxError;
    }
    g.Data1 = v;
    if (opcua_read_hex(p + 9, 4, &v) < 0)
    {
        return OpcUa_BadSyntaxError;
    }
    g.Data2 = (OpcUa_UInt16)v;
    if (opcua_read_hex(p + 14, 4, &v) < 0)
    {
        return OpcUa_BadSyntaxError;
    }
    g.Data3 = (OpcUa_UInt16)v;
    for (i = 0; i < 8; i++)
    {
        /* Skips the dash at offset 23: i = 0 and 1 read at 19 and 21, i = 2 reads at 24 and i = 7
           at 34. */
        int offset = i < 2 ? 19 + 2 * i : 24 + 2 * (i - 2);
        if (opcua_read_hex(p + offset, 2, &v) < 0)
        {
            return OpcUa_BadSyntaxError;
        }
        g.Data4[i] = (OpcUa_Byte)v;
    }
    *pGuid = g;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Guid_ToStringA(const OpcUa_Guid* pGuid, OpcUa_CharA* strBuffer, OpcUa_UInt32 uSize)
{
    OpcUa_ReturnErrorIfArgumentNull(pGuid);
    OpcUa_ReturnErrorIfArgumentNull(strBuffer);
    /* The text takes 38 characters with braces and dashes, plus the terminator. */
    if (uSize < 39)
    {
        return OpcUa_BadInvalidArgument;
    }
    snprintf(strBuffer, uSize, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
             (unsigned)pGuid->Data1, (unsigned)pGuid->Data2, (unsigned)pGuid->Data3,
             pGuid->Data4[0], pGuid->Data4[1], pGuid->Data4[2], pGuid->Data4[3],
             pGuid->Data4[4], pGuid->Data4[5], pGuid->Data4[6], pGuid->Data4[7]);
    return OpcUa_Good;
}

/* On success the caller owns the new string and releases it with OpcUa_String_Delete; on a failure
   after the argument checks *ppString is null. */
OpcUa_StatusCode OpcUa_Guid_ToString(const OpcUa_Guid* pGuid, OpcUa_String** ppString)
{
    OpcUa_CharA text[40];
    OpcUa_String* s = OpcUa_Null;
    OpcUa_StatusCode status;
    OpcUa_ReturnErrorIfArgumentNull(pGuid);
    OpcUa_ReturnErrorIfArgumentNull(ppString);
    *ppString = OpcUa_Null;
    status = OpcUa_Guid_ToStringA(pGuid, text, sizeof(text));
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    status = OpcUa_String_CreateNewString(&s);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    status = OpcUa_String_AttachCopy(s, text);
    if (OpcUa_IsBad(status))
    {
        OpcUa_String_Delete(&s);
        return status;
    }
    *ppString = s;
    return OpcUa_Good;
}

OpcUa_Boolean OpcUa_Guid_IsEqual(const OpcUa_Guid* pGuid1, const OpcUa_Guid* pGuid2)
{
    if (pGuid1 == OpcUa_Null || pGuid2 == OpcUa_Null)
    {
        return pGuid1 == pGuid2 ? OpcUa_True : OpcUa_False;
    }
    return OpcUa_Guid_Compare(pGuid1, pGuid2) == 0 ? OpcUa_True : OpcUa_False;
}

OpcUa_Boolean OpcUa_Guid_IsNull(const OpcUa_Guid* pGuid)
{
    if (pGuid == OpcUa_Null)
    {
        return OpcUa_True;
    }
    return OpcUa_Guid_Compare(pGuid, &OpcUa_Guid_Null) == 0 ? OpcUa_True : OpcUa_False;
}
