/* The binary encoder object. Its writers are function members called with the encoder itself as
   the context handle that Open returns. Field names are ignored by the binary encoding.
   With a non-null pSize a writer only measures: it adds nothing to the stream and stores the
   encoded size in *pSize. */
#ifndef OPCUA_ENCODER_H
#define OPCUA_ENCODER_H

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_stream.h"
#include "opcua_messagecontext.h"

/* Declares a table of function pointers through which typed values are turned into OPC UA binary
   form on an output stream. An encoder comes from OpcUa_BinaryEncoder_Create, is bound to a stream
   and message context by Open, and is then driven through its writers before Close and Delete.
   Apart from WriteMessage, each writer takes pSize last: null sends the bytes to the stream,
   non-null asks for their length. Structures go through the Encode of their type, which receives
   this same encoder interface, so nested values follow the same path. */
OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_Encoder
{
    /* Opaque to users of the interface. It is not the context handle: Open hands out the encoder
       itself, and that is what the writers expect as their first argument. */
    OpcUa_Void* Handle; /* implementation state */
    /* Binds the encoder to a stream and a context; *phEncodeContext receives the encoder itself. */
    OpcUa_StatusCode (*Open)(struct _OpcUa_Encoder* pEncoder, OpcUa_OutputStream* pOstrm, OpcUa_MessageContext* pContext, OpcUa_Handle* phEncodeContext);
    /* Counterpart of Open: ends the binding to a stream, while the encoder object itself is
       released separately by Delete. The handle is passed by address, as it is to Open. */
    OpcUa_Void       (*Close)(struct _OpcUa_Encoder* pEncoder, OpcUa_Handle* phEncodeContext);
    OpcUa_Void       (*Delete)(struct _OpcUa_Encoder** ppEncoder);
    /* Even scalars are passed by const address, which gives the single-value writers one common
       shape. A Boolean takes one byte on the wire. */
    OpcUa_StatusCode (*WriteBoolean)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Boolean* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteSByte)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_SByte* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteByte)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Byte* pValue, OpcUa_Int32* pSize);
    /* Multi-byte numbers are little-endian on the wire whatever the byte order of the host, so an
       Int16 of 1 becomes the bytes 01 00. */
    OpcUa_StatusCode (*WriteInt16)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Int16* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteUInt16)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_UInt16* pValue, OpcUa_Int32* pSize);
    /* A measured size is stored, not added to what *pSize held. A caller measuring several fields
       must sum them itself: an Int32 gives 4 and the string "abc" gives 7, 11 in total. */
    OpcUa_StatusCode (*WriteInt32)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Int32* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteUInt32)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_UInt32* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteInt64)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Int64* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteUInt64)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_UInt64* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteFloat)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Float* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteDouble)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Double* pValue, OpcUa_Int32* pSize);
    /* An Int32 byte length comes before the UTF-8 bytes, so "abc" takes 4 + 3 = 7 bytes. Length -1
       marks a null string and 0 an empty one; both take 4 bytes. */
    OpcUa_StatusCode (*WriteString)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_String* pValue, OpcUa_Int32* pSize);
    /* Travels as an Int64 count of 100-nanosecond intervals since 1601 UTC, hence 8 bytes; one
       second is 10,000,000 units. */
    OpcUa_StatusCode (*WriteDateTime)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_DateTime* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteGuid)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Guid* pValue, OpcUa_Int32* pSize);
    /* Same layout as a string, an Int32 length and then the raw bytes, with -1 for null. */
    OpcUa_StatusCode (*WriteByteString)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_ByteString* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteXmlElement)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_XmlElement* pValue, OpcUa_Int32* pSize);
    /* The format has several forms, chosen by identifier type and value, so the size cannot be
       assumed. Numeric id 85 in namespace 0 fits the 2-byte form, whereas id 100000 in namespace 2
       needs 1 + 2 + 4 = 7 bytes. */
    OpcUa_StatusCode (*WriteNodeId)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_NodeId* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteExpandedNodeId)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_ExpandedNodeId* pValue, OpcUa_Int32* pSize);
    /* The status in *pValue is data to be sent as a UInt32. A bad code there is not a failure of
       the writer, which reports its own outcome through the return value. */
    OpcUa_StatusCode (*WriteStatusCode)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_StatusCode* pValue, OpcUa_Int32* pSize);
    /* Namespace index as a UInt16, then the name as a string: "abc" takes 2 + 4 + 3 = 9 bytes. */
    OpcUa_StatusCode (*WriteQualifiedName)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_QualifiedName* pValue, OpcUa_Int32* pSize);
    /* A leading mask byte tells which of locale and text follow. With only the text "abc" the size
       is 1 + 4 + 3 = 8 bytes. */
    OpcUa_StatusCode (*WriteLocalizedText)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_LocalizedText* pValue, OpcUa_Int32* pSize);
    /* The header holds a type id, an encoding byte and the body length. That length stands before
       the body, so it has to be known before the body is written, which is where measuring helps. */
    OpcUa_StatusCode (*WriteExtensionObject)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_ExtensionObject* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteDataValue)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_DataValue* pValue, OpcUa_Int32* pSize);
    /* One byte gives the built-in type and flags an array, then the value follows: a scalar Int32
       takes 1 + 4 = 5 bytes. */
    OpcUa_StatusCode (*WriteVariant)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Variant* pValue, OpcUa_Int32* pSize);
    /* May hold an inner DiagnosticInfo, so the size grows with the nesting depth. */
    OpcUa_StatusCode (*WriteDiagnosticInfo)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_DiagnosticInfo* pValue, OpcUa_Int32* pSize);
    /* Array writers take the element count by value and put it on the wire as an Int32 before the
       elements; three Booleans take 4 + 3 = 7 bytes. */
    OpcUa_StatusCode (*WriteBooleanArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Boolean* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteSByteArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_SByte* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteByteArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Byte* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteInt16Array)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Int16* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteUInt16Array)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_UInt16* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteInt32Array)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Int32* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteUInt32Array)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_UInt32* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteInt64Array)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Int64* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteUInt64Array)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_UInt64* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteFloatArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Float* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteDoubleArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Double* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    /* Every element carries its own length, so "a" and "bc" take 4 + (4 + 1) + (4 + 2) = 15 bytes. */
    OpcUa_StatusCode (*WriteStringArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_String* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteDateTimeArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_DateTime* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteGuidArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Guid* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteByteStringArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_ByteString* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteXmlElementArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_XmlElement* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteNodeIdArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_NodeId* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteExpandedNodeIdArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_ExpandedNodeId* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteStatusCodeArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_StatusCode* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteQualifiedNameArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_QualifiedName* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteLocalizedTextArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_LocalizedText* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteExtensionObjectArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_ExtensionObject* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteDataValueArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_DataValue* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    /* Every element has its own type byte, so types may be mixed; two Int32 variants take 4 + 2 *
       5 = 14 bytes. A single Variant holding an array states the type once. */
    OpcUa_StatusCode (*WriteVariantArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Variant* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteDiagnosticInfoArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_DiagnosticInfo* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    /* Enumerations are Int32 on the wire. */
    OpcUa_StatusCode (*WriteEnumerated)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Int32* pValue, OpcUa_EnumeratedType* pType, OpcUa_Int32* pSize);
    /* pType comes after the array and count here, but before them in the decoder's
       ReadEnumeratedArray. Elements are Int32, so three take 4 + 12 = 16 bytes. */
    OpcUa_StatusCode (*WriteEnumeratedArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Int32* pArray, OpcUa_Int32 nCount, OpcUa_EnumeratedType* pType, OpcUa_Int32* pSize);
    /* A structure body through its type's Encode (no ExtensionObject header). */
    OpcUa_StatusCode (*WriteEncodeable)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Void* pValue, OpcUa_EncodeableType* pType, OpcUa_Int32* pSize);
    /* pArray: nCount elements of pType->AllocationSize bytes each. */
    OpcUa_StatusCode (*WriteEncodeableArray)(struct _OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Void* pArray, OpcUa_Int32 nCount, OpcUa_EncodeableType* pType, OpcUa_Int32* pSize);
    /* A service message: the binary encoding id as a NodeId, then the body. */
    OpcUa_StatusCode (*WriteMessage)(struct _OpcUa_Encoder* pEncoder, const OpcUa_Void* pMessage, OpcUa_EncodeableType* pMessageType);
} OpcUa_Encoder;

/* Takes no stream or context; those are supplied later through the Open member, which must come
   before any writer. */
OpcUa_StatusCode OpcUa_BinaryEncoder_Create(OpcUa_Encoder** ppEncoder);
OpcUa_Void       OpcUa_Encoder_Close(OpcUa_Encoder* pEncoder, OpcUa_Handle* phEncodeContext);
/* Takes the address of the caller's pointer, with the same signature as the Delete member. */
OpcUa_Void       OpcUa_Encoder_Delete(OpcUa_Encoder** ppEncoder);

OPCUA_END_EXTERN_C
#endif
