/* Encodeable objects: creation, extension objects and body coding; helpers of the coders. */
#include <string.h>

#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_proxystub.h"
#include "opcua_encoder.h"
#include "opcua_decoder.h"
#include "opcua_encodeableobject.h"
#include "opcua_codec_int.h"

/* ------------------------------------------------------------------------------------------------
   Helpers of the coders */

OpcUa_Int32 OpcUa_Codec_FindNamespace(const OpcUa_StringTable* pTable, const OpcUa_CharA* sUri, OpcUa_UInt32 nLength)
{
    /* Linear search that returns the lowest matching index, so the first of several equal URIs
       wins. A missing table and an unknown URI both give -1. */
    OpcUa_UInt32 i;
    if (pTable == OpcUa_Null || pTable->Values == OpcUa_Null)
    {
        return -1;
    }
    /* Namespace indexes are 16 bits wide, so entries beyond 65535 could not be expressed and are
       not searched. */
    for (i = 0; i < pTable->Count && i <= 0xFFFFu; i++)
    {
        const OpcUa_String* s = &pTable->Values[i];
        /* Lengths are compared first, so memcmp stays inside both strings and sUri needs no
           terminating zero. */
        if (s->strContent != OpcUa_Null && s->uLength == nLength && memcmp(s->strContent, sUri, nLength) == 0)
        {
            return (OpcUa_Int32)i;
        }
    }
    return -1;
}

/* Reverse of OpcUa_Codec_FindNamespace. The result points into the table and is not a copy, so it
   must not be freed. Null means an index outside the table or an entry without content. */
const OpcUa_CharA* OpcUa_Codec_NamespaceUri(const OpcUa_StringTable* pTable, OpcUa_UInt16 uIndex)
{
    if (pTable == OpcUa_Null || pTable->Values == OpcUa_Null || uIndex >= pTable->Count)
    {
        return OpcUa_Null;
    }
    return pTable->Values[uIndex].strContent;
}

/* Takes the first nonzero limit: context, then global setting, then built-in default. A context
   with 0 and a global value of 50 gives 50, so 0 means "not set" and cannot switch the limit off. */
OpcUa_UInt32 OpcUa_Codec_MaxDepth(const OpcUa_MessageContext* pContext)
{
    if (pContext != OpcUa_Null && pContext->MaxRecursionDepth != 0)
    {
        return pContext->MaxRecursionDepth;
    }
    if (OpcUa_ProxyStub_g_Limits.MaxRecursionDepth != 0)
    {
        return OpcUa_ProxyStub_g_Limits.MaxRecursionDepth;
    }
    return CODEC_DEFAULT_MAX_DEPTH;
}

/* ------------------------------------------------------------------------------------------------
   Encodeable objects */

OpcUa_StatusCode OpcUa_EncodeableObject_Create(OpcUa_EncodeableType* pType, OpcUa_Void** ppEncodeable)
{
    OpcUa_Void* pObject;
    /* The output pointer is checked and nulled before the type is looked at, so callers see null
       after every later failure. */
    OpcUa_ReturnErrorIfArgumentNull(ppEncodeable);
    *ppEncodeable = OpcUa_Null;
    OpcUa_ReturnErrorIfArgumentNull(pType);
    /* Without a size or an initializer the object could only be handed out as raw memory, so such
       types are refused. */
    if (pType->AllocationSize == 0 || pType->Initialize == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    pObject = OpcUa_Memory_Alloc(pType->AllocationSize);
    if (pObject == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    pType->Initialize(pObject);
    *ppEncodeable = pObject;
    return OpcUa_Good;
}

/* Clear must run before the block is freed, because it works on the object's members. With a null
   type only the outer block is released. The pointer is reset, so a second call does nothing. */
OpcUa_Void OpcUa_EncodeableObject_Delete(OpcUa_EncodeableType* pType, OpcUa_Void** ppEncodeable)
{
    if (ppEncodeable == OpcUa_Null || *ppEncodeable == OpcUa_Null)
    {
        return;
    }
    if (pType != OpcUa_Null && pType->Clear != OpcUa_Null)
    {
        pType->Clear(*ppEncodeable);
    }
    OpcUa_Memory_Free(*ppEncodeable);
    *ppEncodeable = OpcUa_Null;
}

/* Creates an object and makes it the body of pExtension. The extension must already be
   initialized, since its old content is cleared; on failure that content stays as it was. The
   extension and *ppEncodeable then refer to the same object, not to two copies. */
OpcUa_StatusCode OpcUa_EncodeableObject_CreateExtension(OpcUa_EncodeableType* pType, OpcUa_ExtensionObject* pExtension, OpcUa_Void** ppEncodeable)
{
    OpcUa_Void*      pObject = OpcUa_Null;
    OpcUa_String     namespaceUri;
    OpcUa_StatusCode uStatus;
    OpcUa_ReturnErrorIfArgumentNull(pExtension);
    OpcUa_ReturnErrorIfArgumentNull(ppEncodeable);
    *ppEncodeable = OpcUa_Null;
    OpcUa_ReturnErrorIfArgumentNull(pType);
    uStatus = OpcUa_EncodeableObject_Create(pType, &pObject);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    /* Everything that can fail happens before the old content is released. */
    OpcUa_String_Initialize(&namespaceUri);
    if (pType->NamespaceUri != OpcUa_Null && pType->NamespaceUri[0] != '\0')
    {
        uStatus = OpcUa_String_AttachCopy(&namespaceUri, pType->NamespaceUri);
        if (OpcUa_IsBad(uStatus))
        {
            /* The object is not yet attached to the extension, so it has to be released here. */
            OpcUa_EncodeableObject_Delete(pType, &pObject);
            return uStatus;
        }
    }
    OpcUa_ExtensionObject_Clear(pExtension);
    OpcUa_ExtensionObject_Initialize(pExtension);
    pExtension->TypeId.NodeId.IdentifierType     = OpcUa_IdentifierType_Numeric;
    /* The namespace is carried by the URI instead of an index. A type with a null or empty URI
       leaves the string in its initialized state. */
    pExtension->TypeId.NodeId.NamespaceIndex     = 0;
    pExtension->TypeId.NodeId.Identifier.Numeric = pType->TypeId;
    /* Struct assignment hands the copied string over to the extension, so the local variable must
       not be cleared afterwards. */
    pExtension->TypeId.NamespaceUri              = namespaceUri;
    pExtension->Encoding                     = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    pExtension->Body.EncodeableObject.Object = pObject;
    pExtension->Body.EncodeableObject.Type   = pType;
    pExtension->BodySize                     = 0;
    *ppEncodeable = pObject;
    return OpcUa_Good;
}

/* Runs a temporary binary encoder over the caller's stream. The status returned is that of the
   first step that failed, or else of the write itself. */
OpcUa_StatusCode OpcUa_EncodeableObject_Encode(OpcUa_EncodeableType* pType, OpcUa_Void* pEncodeable, OpcUa_MessageContext* pContext, OpcUa_OutputStream* pOstrm)
{
    OpcUa_Encoder*       pEncoder = OpcUa_Null;
    OpcUa_Handle         hContext = OpcUa_Null;
    OpcUa_MessageContext context;
    OpcUa_StatusCode     uStatus;
    OpcUa_ReturnErrorIfArgumentNull(pType);
    OpcUa_ReturnErrorIfArgumentNull(pEncodeable);
    OpcUa_ReturnErrorIfArgumentNull(pOstrm);
    if (pContext == OpcUa_Null)
    {
        /* Without a caller's context, a local one borrows the global namespace and type tables. */
        OpcUa_MessageContext_Initialize(&context);
        context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
        context.KnownTypes    = &OpcUa_ProxyStub_g_EncodeableTypes;
        pContext = &context;
    }
    uStatus = OpcUa_BinaryEncoder_Create(&pEncoder);
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = pEncoder->Open(pEncoder, pOstrm, pContext, &hContext);
        if (OpcUa_IsGood(uStatus))
        {
            /* Open delivers the encoder to write with as a handle; pEncoder only supplies the
               function table here. */
            uStatus = pEncoder->WriteEncodeable((OpcUa_Encoder*)hContext, OpcUa_Null, pEncodeable, pType, OpcUa_Null);
            OpcUa_Encoder_Close(pEncoder, &hContext);
        }
        OpcUa_Encoder_Delete(&pEncoder);
    }
    /* The local context was initialized only when the caller gave none. Otherwise it holds
       indeterminate data and must not be cleared. */
    if (pContext == &context)
    {
        OpcUa_MessageContext_Clear(&context);
    }
    return uStatus;
}

/* Counterpart of OpcUa_EncodeableObject_Encode. The caller provides the memory for the object, and
   a null namespace table selects the global one. */
OpcUa_StatusCode OpcUa_EncodeableObject_Decode(OpcUa_EncodeableType* pType, OpcUa_InputStream* pIstrm, OpcUa_StringTable* pNamespaceUris, OpcUa_Void* pEncodeable)
{
    OpcUa_Decoder*       pDecoder = OpcUa_Null;
    OpcUa_Handle         hContext = OpcUa_Null;
    OpcUa_MessageContext context;
    OpcUa_StatusCode     uStatus;
    OpcUa_ReturnErrorIfArgumentNull(pType);
    OpcUa_ReturnErrorIfArgumentNull(pIstrm);
    OpcUa_ReturnErrorIfArgumentNull(pEncodeable);
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = pNamespaceUris != OpcUa_Null ? pNamespaceUris : &OpcUa_ProxyStub_g_NamespaceUris;
    context.KnownTypes    = &OpcUa_ProxyStub_g_EncodeableTypes;
    uStatus = OpcUa_BinaryDecoder_Create(&pDecoder);
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = pDecoder->Open(pDecoder, pIstrm, &context, &hContext);
        if (OpcUa_IsGood(uStatus))
        {
            uStatus = pDecoder->ReadEncodeable((OpcUa_Decoder*)hContext, OpcUa_Null, pType, pEncodeable);
            OpcUa_Decoder_Close(pDecoder, &hContext);
        }
        else if (pType->Initialize != OpcUa_Null)
        {
            /* ReadEncodeable has not run on this path, so the object is put into its initial state
               here and the caller does not find raw memory. */
            pType->Initialize(pEncodeable);
        }
        OpcUa_Decoder_Delete(&pDecoder);
    }
    OpcUa_MessageContext_Clear(&context);
    return uStatus;
}
