/* The binary decoder object. Its readers are function members called with the decoder itself as
   the context handle that Open returns. Readers of structures initialise their target first and
   leave it cleared on failure. Array readers return a fresh buffer and count even on failure
   (count 0 and null when nothing was read); the caller owns them. Limits come from the message
   context; exceeding one gives BadEncodingLimitsExceeded, truncated or malformed input
   BadDecodingError. */
#ifndef OPCUA_DECODER_H
#define OPCUA_DECODER_H

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_stream.h"
#include "opcua_messagecontext.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_Decoder
{
    OpcUa_Void*  Handle;          /* implementation state */
    OpcUa_UInt32 RecursionDepth;  /* current nesting depth; callers may adjust it */
    OpcUa_UInt32 MaxRecursionDepth;
    OpcUa_StatusCode (*Open)(struct _OpcUa_Decoder* pDecoder, OpcUa_InputStream* pIstrm, OpcUa_MessageContext* pContext, OpcUa_Handle* phDecodeContext);
    OpcUa_Void       (*Close)(struct _OpcUa_Decoder* pDecoder, OpcUa_Handle* phDecodeContext);
    OpcUa_Void       (*Delete)(struct _OpcUa_Decoder** ppDecoder);
    OpcUa_StatusCode (*ReadBoolean)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Boolean* pValue);
    OpcUa_StatusCode (*ReadSByte)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_SByte* pValue);
    OpcUa_StatusCode (*ReadByte)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Byte* pValue);
    OpcUa_StatusCode (*ReadInt16)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Int16* pValue);
    OpcUa_StatusCode (*ReadUInt16)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_UInt16* pValue);
    OpcUa_StatusCode (*ReadInt32)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Int32* pValue);
    OpcUa_StatusCode (*ReadUInt32)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_UInt32* pValue);
    OpcUa_StatusCode (*ReadInt64)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Int64* pValue);
    OpcUa_StatusCode (*ReadUInt64)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_UInt64* pValue);
    OpcUa_StatusCode (*ReadFloat)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Float* pValue);
    OpcUa_StatusCode (*ReadDouble)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Double* pValue);
    OpcUa_StatusCode (*ReadString)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_String* pValue);
    OpcUa_StatusCode (*ReadDateTime)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_DateTime* pValue);
    OpcUa_StatusCode (*ReadGuid)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Guid* pValue);
    OpcUa_StatusCode (*ReadByteString)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_ByteString* pValue);
    OpcUa_StatusCode (*ReadXmlElement)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_XmlElement* pValue);
    OpcUa_StatusCode (*ReadNodeId)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_NodeId* pValue);
    OpcUa_StatusCode (*ReadExpandedNodeId)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_ExpandedNodeId* pValue);
    OpcUa_StatusCode (*ReadStatusCode)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_StatusCode* pValue);
    OpcUa_StatusCode (*ReadQualifiedName)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_QualifiedName* pValue);
    OpcUa_StatusCode (*ReadLocalizedText)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_LocalizedText* pValue);
    OpcUa_StatusCode (*ReadExtensionObject)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_ExtensionObject* pValue);
    OpcUa_StatusCode (*ReadDataValue)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_DataValue* pValue);
    OpcUa_StatusCode (*ReadVariant)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Variant* pValue);
    OpcUa_StatusCode (*ReadDiagnosticInfo)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_DiagnosticInfo* pValue);
    OpcUa_StatusCode (*ReadBooleanArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Boolean** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadSByteArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_SByte** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadByteArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Byte** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadInt16Array)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Int16** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadUInt16Array)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_UInt16** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadInt32Array)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Int32** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadUInt32Array)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_UInt32** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadInt64Array)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Int64** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadUInt64Array)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_UInt64** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadFloatArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Float** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadDoubleArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Double** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadStringArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_String** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadDateTimeArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_DateTime** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadGuidArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Guid** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadByteStringArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_ByteString** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadXmlElementArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_XmlElement** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadNodeIdArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_NodeId** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadExpandedNodeIdArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_ExpandedNodeId** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadStatusCodeArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_StatusCode** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadQualifiedNameArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_QualifiedName** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadLocalizedTextArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_LocalizedText** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadExtensionObjectArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_ExtensionObject** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadDataValueArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_DataValue** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadVariantArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Variant** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadDiagnosticInfoArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_DiagnosticInfo** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadEnumerated)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_EnumeratedType* pType, OpcUa_Int32* pValue);
    OpcUa_StatusCode (*ReadEnumeratedArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_EnumeratedType* pType, OpcUa_Int32** ppArray, OpcUa_Int32* pCount);
    /* pValue: AllocationSize bytes owned by the caller; decoded through the type's Decode. */
    OpcUa_StatusCode (*ReadEncodeable)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_EncodeableType* pType, OpcUa_Void* pValue);
    OpcUa_StatusCode (*ReadEncodeableArray)(struct _OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_EncodeableType* pType, OpcUa_Void** ppArray, OpcUa_Int32* pCount);
    /* A service message: reads the encoding id, finds the type among the known types (or checks it
       against *ppMessageType when that is not null), allocates and decodes the body. */
    OpcUa_StatusCode (*ReadMessage)(struct _OpcUa_Decoder* pDecoder, OpcUa_EncodeableType** ppMessageType, OpcUa_Void** ppMessage);
} OpcUa_Decoder;

/* Memory of the caller that a message decoder fills in place of new blocks (a synchronous call
   that the same thread repeats: its response and its result array reused from call to call).
   Storage: the message object itself when its type's AllocationSize fits in StorageSize (the
   caller then clears it and never frees it; it must be aligned for any structure). Reserve: a
   block of OpcUa_Memory_Alloc for ReserveCapacity elements of the built-in type ReserveType
   (contents need not be initialised), which the first array of that type among the message's own
   fields (not inside an extension object, variant or structure array) takes when it has
   ReserveCapacity / 2 to ReserveCapacity elements (at least one). ReserveTaken: true, the block belongs to the message (that array points to it, freed with the
   message); false, it is still the caller's. Prepare (may be null): called by a synchronous call
   once its request is sent and before its response is waited for, on the caller's thread, so
   that the caller's work on the target (clearing the reserve's old contents) overlaps the
   server's; not called when the request is not sent. */
typedef struct _OpcUa_DecodeTarget
{
    OpcUa_Void*   Storage;
    OpcUa_UInt32  StorageSize;
    OpcUa_Byte    ReserveType;
    OpcUa_Void*   Reserve;
    OpcUa_Int32   ReserveCapacity;
    OpcUa_Boolean ReserveTaken;
    OpcUa_Void  (*Prepare)(struct _OpcUa_DecodeTarget* pTarget);
    OpcUa_Void*   PrepareContext;
} OpcUa_DecodeTarget;

OpcUa_StatusCode OpcUa_BinaryDecoder_Create(OpcUa_Decoder** ppDecoder);
OpcUa_Void       OpcUa_Decoder_Close(OpcUa_Decoder* pDecoder, OpcUa_Handle* phDecodeContext);
OpcUa_Void       OpcUa_Decoder_Delete(OpcUa_Decoder** ppDecoder);

OPCUA_END_EXTERN_C
#endif
