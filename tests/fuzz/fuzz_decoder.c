/* libFuzzer entry for the binary decoder. One build per FUZZ_TARGET_* definition: a Variant, a
   DataValue, an ExtensionObject or a whole service message. Whatever decodes is encoded again; a
   message is decoded a second time into a caller's storage and reserve. */
#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include <opcua.h>
#include <opcua_types.h>
#if defined(FUZZ_TARGET_message)
#include "codec/opcua_codec_int.h"
#include "codec/opcua_memorystream_int.h"
#endif

/* LLVMFuzzerTestOneInput decodes each input from a memory stream and hands a good result to
   encode_again, which writes it to a second stream. The message build then gives the same bytes to
   decode_into, which compares its outcome with the first status. Decoders and encoders share these
   three statics, so LLVMFuzzerInitialize has to fill them first. Results of the encoding are
   dropped; the explicit traps are for a nesting count left over and for two decodes that disagree. */
static OpcUa_StringTable         s_namespaces;
static OpcUa_EncodeableTypeTable s_types;
static OpcUa_MessageContext      s_context;

int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static const OpcUa_StringA uris[] = {"http://opcfoundation.org/UA/", "urn:fuzz:one", "urn:fuzz:two"};
    (void)argc;
    (void)argv;
    OpcUa_StringTable_Initialize(&s_namespaces);
    OpcUa_StringTable_AddStrings(&s_namespaces, uris, 3);
    OpcUa_EncodeableTypeTable_Create(&s_types);
    OpcUa_EncodeableTypeTable_AddTypes(&s_types, OpcUa_KnownEncodeableTypes);
    OpcUa_MessageContext_Initialize(&s_context);
    /* The context holds plain pointers to the two tables, so they are static like the context
       itself. */
    s_context.NamespaceUris     = &s_namespaces;
    s_context.KnownTypes        = &s_types;
    /* An array's length prefix can claim about two billion elements in four bytes; this cap and
       the nesting cap below bound what a short input can ask for. */
    s_context.MaxArrayLength    = 100000;
    s_context.MaxRecursionDepth = 50;
    return 0;
}

typedef union
{
    OpcUa_Variant         Variant;
    OpcUa_DataValue       DataValue;
    OpcUa_ExtensionObject ExtensionObject;
} AnyValue;

static void encode_again(AnyValue* value, OpcUa_EncodeableType* pType, void* pMessage)
{
    OpcUa_OutputStream* stream  = NULL;
    OpcUa_Encoder*      encoder = NULL;
    OpcUa_Handle        handle  = NULL;
    OpcUa_Int32         size    = 0;
    /* The calls run left to right and stop at the first failure, so encoder may still be NULL in
       the cleanup branch. */
    if (OpcUa_IsBad(OpcUa_MemoryStream_CreateWriteable(0, 0, &stream)) || OpcUa_IsBad(OpcUa_BinaryEncoder_Create(&encoder)) ||
        OpcUa_IsBad(encoder->Open(encoder, stream, &s_context, &handle)))
    {
        OpcUa_Encoder_Delete(&encoder);
        OpcUa_Stream_Delete(&stream);
        return;
    }
#if defined(FUZZ_TARGET_variant)
    (void)pType; (void)pMessage;
    encoder->WriteVariant(encoder, NULL, &value->Variant, &size);
    encoder->WriteVariant(encoder, NULL, &value->Variant, NULL);
#elif defined(FUZZ_TARGET_datavalue)
    (void)pType; (void)pMessage;
    encoder->WriteDataValue(encoder, NULL, &value->DataValue, &size);
    encoder->WriteDataValue(encoder, NULL, &value->DataValue, NULL);
#elif defined(FUZZ_TARGET_extensionobject)
    (void)pType; (void)pMessage;
    encoder->WriteExtensionObject(encoder, NULL, &value->ExtensionObject, &size);
    encoder->WriteExtensionObject(encoder, NULL, &value->ExtensionObject, NULL);
#else
    (void)value;
    encoder->WriteMessage(encoder, pMessage, pType);
    (void)size;
#endif
    OpcUa_Encoder_Close(encoder, &handle);
    OpcUa_Encoder_Delete(&encoder);
    OpcUa_Stream_Delete(&stream);
}

#if defined(FUZZ_TARGET_message)
/* The same bytes into storage and a reserve of 1 to 4 data values of the caller: the outcome is
   that of a fresh decode, and nothing is left behind or freed twice. */
static void decode_into(const uint8_t* data, size_t size, OpcUa_StatusCode expected)
{
    /* The union gives one block of at least 512 bytes, aligned for either response type. */
    union
    {
        OpcUa_ReadResponse Read;
        OpcUa_ServiceFault Fault;
        OpcUa_Byte         Bytes[512];
    } storage;
    OpcUa_DecodeTarget    target;
    OpcUa_ByteRange       range;
    OpcUa_EncodeableType* pType    = NULL;
    OpcUa_Void*           pMessage = NULL;
    OpcUa_StatusCode      status;
    memset(&target, 0, sizeof(target));
    target.Storage         = &storage;
    target.StorageSize     = sizeof(storage);
    target.ReserveType     = OpcUaType_DataValue;
    /* The last input byte sets the capacity: 7 % 4 = 3 gives 4. An empty input gives 1 without
       reading in front of data. */
    target.ReserveCapacity = 1 + (size > 0 ? data[size - 1] % 4 : 0);
    target.Reserve         = OpcUa_Memory_Alloc(sizeof(OpcUa_DataValue) * (OpcUa_UInt32)target.ReserveCapacity);
    range.Data             = data;
    range.Length           = (OpcUa_UInt32)size;
    status = OpcUa_BinaryDecoder_DecodeMessageInto(&s_context, &range, 1, &target, &pType, &pMessage);
    /* Only good against not good is compared, so two different bad codes pass. */
    if (OpcUa_IsGood(status) != OpcUa_IsGood(expected))
    {
        __builtin_trap();
    }
    /* A message built in storage lies in this stack frame, so only its contents are cleared; a
       message elsewhere is deleted as a whole. */
    if (pMessage == (OpcUa_Void*)&storage)
    {
        pType->Clear(pMessage);
    }
    else if (pMessage != NULL)
    {
        OpcUa_EncodeableObject_Delete(pType, &pMessage);
    }
    /* A reserve the decoder has taken is no longer this function's to free. The memset of target
       makes an untouched flag mean "not taken". */
    if (!target.ReserveTaken)
    {
        OpcUa_Memory_Free(target.Reserve);
    }
}
#endif

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OpcUa_InputStream*    stream  = NULL;
    OpcUa_Decoder*        decoder = NULL;
    OpcUa_Handle          handle  = NULL;
    OpcUa_StatusCode      status;
    AnyValue              value;
    OpcUa_EncodeableType* pType    = NULL;
    OpcUa_Void*           pMessage = NULL;

    /* Inputs up to and including 1 MiB (1048576 bytes) run, so the casts of size to 32 bits here
       and in decode_into lose nothing. */
    if (size > 1u << 20)
    {
        return 0;
    }
    if (OpcUa_IsBad(OpcUa_MemoryStream_CreateReadable(data, (OpcUa_UInt32)size, 0, &stream)))
    {
        return 0;
    }
    if (OpcUa_IsBad(OpcUa_BinaryDecoder_Create(&decoder)) || OpcUa_IsBad(decoder->Open(decoder, stream, &s_context, &handle)))
    {
        OpcUa_Decoder_Delete(&decoder);
        OpcUa_Stream_Delete(&stream);
        return 0;
    }
    /* The clear calls below run after a failed decode too; zeroed members keep them from following
       garbage pointers if the decoder stopped early. */
    memset(&value, 0, sizeof(value));
#if defined(FUZZ_TARGET_variant)
    status = decoder->ReadVariant(decoder, NULL, &value.Variant);
#elif defined(FUZZ_TARGET_datavalue)
    status = decoder->ReadDataValue(decoder, NULL, &value.DataValue);
#elif defined(FUZZ_TARGET_extensionobject)
    status = decoder->ReadExtensionObject(decoder, NULL, &value.ExtensionObject);
#else
    status = decoder->ReadMessage(decoder, &pType, &pMessage);
#endif
    /* Checked after failed decodes as well, and before the decoder that holds the count is
       deleted. */
    if (decoder->RecursionDepth != 0)
    {
        __builtin_trap(); /* the nesting count must be back at zero */
    }
    /* Decoder and stream go before the value is encoded again, so the value must not depend on
       either. */
    OpcUa_Decoder_Close(decoder, &handle);
    OpcUa_Decoder_Delete(&decoder);
    OpcUa_Stream_Delete(&stream);

    if (OpcUa_IsGood(status))
    {
        encode_again(&value, pType, pMessage);
    }
#if defined(FUZZ_TARGET_variant)
    OpcUa_Variant_Clear(&value.Variant);
#elif defined(FUZZ_TARGET_datavalue)
    OpcUa_DataValue_Clear(&value.DataValue);
#elif defined(FUZZ_TARGET_extensionobject)
    OpcUa_ExtensionObject_Clear(&value.ExtensionObject);
#else
    if (pMessage != NULL)
    {
        OpcUa_EncodeableObject_Delete(pType, &pMessage);
    }
    /* Runs for a rejected message too; decode_into then expects the same bytes to be rejected
       again. */
    decode_into(data, size, status);
#endif
    return 0;
}
