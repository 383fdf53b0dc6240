/* The OPC UA built-in value structures. Every structure is movable by plain byte copy:
   nothing points into itself. Payload memory comes from OpcUa_Memory_Alloc; _Clear frees it
   and leaves the structure as _Initialize does. */
#ifndef OPCUA_BUILTINTYPES_H
#define OPCUA_BUILTINTYPES_H

#include "opcua_platformdefs.h"
#include "opcua_string.h"

OPCUA_BEGIN_EXTERN_C

struct _OpcUa_Encoder;
struct _OpcUa_Decoder;

/* Built-in type ids */
typedef enum _OpcUa_BuiltInType
{
    OpcUaType_Null            = 0,
    OpcUaType_Boolean         = 1,
    OpcUaType_SByte           = 2,
    OpcUaType_Byte            = 3,
    OpcUaType_Int16           = 4,
    OpcUaType_UInt16          = 5,
    OpcUaType_Int32           = 6,
    OpcUaType_UInt32          = 7,
    OpcUaType_Int64           = 8,
    OpcUaType_UInt64          = 9,
    OpcUaType_Float           = 10,
    OpcUaType_Double          = 11,
    OpcUaType_String          = 12,
    OpcUaType_DateTime        = 13,
    OpcUaType_Guid            = 14,
    OpcUaType_ByteString      = 15,
    OpcUaType_XmlElement      = 16,
    OpcUaType_NodeId          = 17,
    OpcUaType_ExpandedNodeId  = 18,
    OpcUaType_StatusCode      = 19,
    OpcUaType_QualifiedName   = 20,
    OpcUaType_LocalizedText   = 21,
    OpcUaType_ExtensionObject = 22,
    OpcUaType_DataValue       = 23,
    OpcUaType_Variant         = 24,
    OpcUaType_DiagnosticInfo  = 25
} OpcUa_BuiltInType;

/* ---------------------------------------------------------------- ByteString, XmlElement */
/* Length -1: null; 0: empty (Data may be null). */
typedef struct _OpcUa_ByteString
{
    OpcUa_Int32 Length;
    OpcUa_Byte* Data;
} OpcUa_ByteString;

typedef OpcUa_ByteString OpcUa_XmlElement;

OpcUa_Void       OpcUa_ByteString_Initialize(OpcUa_ByteString* pValue);
OpcUa_Void       OpcUa_ByteString_Clear(OpcUa_ByteString* pValue);
OpcUa_StatusCode OpcUa_ByteString_CopyTo(const OpcUa_ByteString* pSource, OpcUa_ByteString* pDestination);
OpcUa_Int        OpcUa_ByteString_Compare(const OpcUa_ByteString* pValue1, const OpcUa_ByteString* pValue2);

#define OpcUa_XmlElement_Initialize OpcUa_ByteString_Initialize
#define OpcUa_XmlElement_Clear      OpcUa_ByteString_Clear
#define OpcUa_XmlElement_CopyTo     OpcUa_ByteString_CopyTo
#define OpcUa_XmlElement_Compare    OpcUa_ByteString_Compare

/* ---------------------------------------------------------------- Guid */
typedef struct _OpcUa_Guid
{
    OpcUa_UInt32 Data1;
    OpcUa_UInt16 Data2;
    OpcUa_UInt16 Data3;
    OpcUa_Byte   Data4[8];
} OpcUa_Guid;

extern const OpcUa_Guid OpcUa_Guid_Null;

OpcUa_Void       OpcUa_Guid_Initialize(OpcUa_Guid* pValue);
OpcUa_Void       OpcUa_Guid_Clear(OpcUa_Guid* pValue);
OpcUa_StatusCode OpcUa_Guid_CopyTo(const OpcUa_Guid* pSource, OpcUa_Guid* pDestination);
OpcUa_Int        OpcUa_Guid_Compare(const OpcUa_Guid* pValue1, const OpcUa_Guid* pValue2);
/* A random (version 4) GUID. */
OpcUa_Guid*      OpcUa_Guid_Create(OpcUa_Guid* pGuid);
/* Accepts "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and the same without braces; the output
   is left untouched on failure (BadInvalidArgument / BadSyntaxError). */
OpcUa_StatusCode OpcUa_Guid_FromString(const OpcUa_CharA* strGuid, OpcUa_Guid* pGuid);
/* Allocates *ppString (free it with OpcUa_String_Delete); text with braces, upper case hex. */
OpcUa_StatusCode OpcUa_Guid_ToString(const OpcUa_Guid* pGuid, OpcUa_String** ppString);
/* Writes the braced text (38 characters + terminator) into a caller buffer of at least 39 bytes. */
OpcUa_StatusCode OpcUa_Guid_ToStringA(const OpcUa_Guid* pGuid, OpcUa_CharA* strBuffer, OpcUa_UInt32 uSize);
OpcUa_Boolean    OpcUa_Guid_IsEqual(const OpcUa_Guid* pGuid1, const OpcUa_Guid* pGuid2);
OpcUa_Boolean    OpcUa_Guid_IsNull(const OpcUa_Guid* pGuid);

/* ---------------------------------------------------------------- DateTime */
/* 100 ns intervals since 1601-01-01 UTC, as two halves, low first. */
typedef struct _OpcUa_DateTime
{
    OpcUa_UInt32 dwLowDateTime;
    OpcUa_UInt32 dwHighDateTime;
} OpcUa_DateTime;

#define OpcUa_DateTime_ToInt64(dt) ((OpcUa_Int64)(((OpcUa_UInt64)(dt).dwHighDateTime << 32) | (OpcUa_UInt64)(dt).dwLowDateTime))
OpcUa_DateTime   OpcUa_DateTime_FromInt64(OpcUa_Int64 iValue);

OpcUa_Void       OpcUa_DateTime_Initialize(OpcUa_DateTime* pValue);
OpcUa_Void       OpcUa_DateTime_Clear(OpcUa_DateTime* pValue);
OpcUa_Int        OpcUa_DateTime_Compare(const OpcUa_DateTime* pValue1, const OpcUa_DateTime* pValue2);
OpcUa_DateTime   OpcUa_DateTime_UtcNow(void);
/* ISO 8601 UTC "YYYY-MM-DDThh:mm:ss.fffZ"; needs at least 25 bytes (100 is always enough). */
OpcUa_StatusCode OpcUa_DateTime_GetStringFromDateTime(OpcUa_DateTime dateTime, OpcUa_StringA strBuffer, OpcUa_UInt32 uLength);
/* Reads "YYYY-MM-DDThh:mm:ss[.f{1,7}](Z|±hh:mm)" and its own output; Good exactly 0 on success. */
OpcUa_StatusCode OpcUa_DateTime_GetDateTimeFromString(const OpcUa_CharA* strDateTime, OpcUa_DateTime* pDateTime);

/* ---------------------------------------------------------------- NodeId */
typedef enum _OpcUa_IdentifierType
{
    OpcUa_IdentifierType_Numeric = 0,
    OpcUa_IdentifierType_String  = 1,
    OpcUa_IdentifierType_Guid    = 2,
    OpcUa_IdentifierType_Opaque  = 3
} OpcUa_IdentifierType;

typedef struct _OpcUa_NodeId
{
    OpcUa_UInt16 IdentifierType;
    OpcUa_UInt16 NamespaceIndex;
    union
    {
        OpcUa_UInt32     Numeric;
        OpcUa_String     String;
        OpcUa_Guid*      Guid;       /* allocated block */
        OpcUa_ByteString ByteString;
    } Identifier;
} OpcUa_NodeId;

OpcUa_Void       OpcUa_NodeId_Initialize(OpcUa_NodeId* pValue);
OpcUa_Void       OpcUa_NodeId_Clear(OpcUa_NodeId* pValue);
OpcUa_StatusCode OpcUa_NodeId_CopyTo(const OpcUa_NodeId* pSource, OpcUa_NodeId* pDestination);
OpcUa_Int        OpcUa_NodeId_Compare(const OpcUa_NodeId* pValue1, const OpcUa_NodeId* pValue2);
/* Null: numeric 0 in namespace 0, or an empty string / null guid / empty opaque in namespace 0. */
OpcUa_Boolean    OpcUa_NodeId_IsNull(const OpcUa_NodeId* pValue);

/* ---------------------------------------------------------------- ExpandedNodeId */
typedef struct _OpcUa_ExpandedNodeId
{
    OpcUa_NodeId NodeId;
    OpcUa_String NamespaceUri; /* empty: NodeId.NamespaceIndex applies */
    OpcUa_UInt32 ServerIndex;
} OpcUa_ExpandedNodeId;

OpcUa_Void       OpcUa_ExpandedNodeId_Initialize(OpcUa_ExpandedNodeId* pValue);
OpcUa_Void       OpcUa_ExpandedNodeId_Clear(OpcUa_ExpandedNodeId* pValue);
OpcUa_StatusCode OpcUa_ExpandedNodeId_CopyTo(const OpcUa_ExpandedNodeId* pSource, OpcUa_ExpandedNodeId* pDestination);
OpcUa_Int        OpcUa_ExpandedNodeId_Compare(const OpcUa_ExpandedNodeId* pValue1, const OpcUa_ExpandedNodeId* pValue2);
OpcUa_Boolean    OpcUa_ExpandedNodeId_IsNull(const OpcUa_ExpandedNodeId* pValue);

/* ---------------------------------------------------------------- StatusCode */
OpcUa_Void       OpcUa_StatusCode_Initialize(OpcUa_StatusCode* pValue);
OpcUa_Void       OpcUa_StatusCode_Clear(OpcUa_StatusCode* pValue);

/* ---------------------------------------------------------------- QualifiedName */
typedef struct _OpcUa_QualifiedName
{
    OpcUa_UInt16 NamespaceIndex;
    OpcUa_UInt16 Reserved;
    OpcUa_String Name;
} OpcUa_QualifiedName;

OpcUa_Void       OpcUa_QualifiedName_Initialize(OpcUa_QualifiedName* pValue);
OpcUa_Void       OpcUa_QualifiedName_Clear(OpcUa_QualifiedName* pValue);
OpcUa_StatusCode OpcUa_QualifiedName_CopyTo(const OpcUa_QualifiedName* pSource, OpcUa_QualifiedName* pDestination);
OpcUa_Int        OpcUa_QualifiedName_Compare(const OpcUa_QualifiedName* pValue1, const OpcUa_QualifiedName* pValue2);

/* ---------------------------------------------------------------- LocalizedText */
typedef struct _OpcUa_LocalizedText
{
    OpcUa_String Locale;
    OpcUa_String Text;
} OpcUa_LocalizedText;

OpcUa_Void       OpcUa_LocalizedText_Initialize(OpcUa_LocalizedText* pValue);
OpcUa_Void       OpcUa_LocalizedText_Clear(OpcUa_LocalizedText* pValue);
OpcUa_StatusCode OpcUa_LocalizedText_CopyTo(const OpcUa_LocalizedText* pSource, OpcUa_LocalizedText* pDestination);
OpcUa_Int        OpcUa_LocalizedText_Compare(const OpcUa_LocalizedText* pValue1, const OpcUa_LocalizedText* pValue2);

/* ---------------------------------------------------------------- DiagnosticInfo */
typedef struct _OpcUa_DiagnosticInfo
{
    OpcUa_Int32                    SymbolicId;    /* -1: absent */
    OpcUa_Int32                    NamespaceUri;  /* -1: absent */
    OpcUa_Int32                    Locale;        /* -1: absent */
    OpcUa_Int32                    LocalizedText; /* -1: absent */
    OpcUa_String                   AdditionalInfo;
    OpcUa_StatusCode               InnerStatusCode;
    struct _OpcUa_DiagnosticInfo*  InnerDiagnosticInfo; /* allocated, or null */
} OpcUa_DiagnosticInfo;

OpcUa_Void       OpcUa_DiagnosticInfo_Initialize(OpcUa_DiagnosticInfo* pValue);
OpcUa_Void       OpcUa_DiagnosticInfo_Clear(OpcUa_DiagnosticInfo* pValue);
OpcUa_StatusCode OpcUa_DiagnosticInfo_CopyTo(const OpcUa_DiagnosticInfo* pSource, OpcUa_DiagnosticInfo* pDestination);
OpcUa_Int        OpcUa_DiagnosticInfo_Compare(const OpcUa_DiagnosticInfo* pValue1, const OpcUa_DiagnosticInfo* pValue2);

/* ---------------------------------------------------------------- Encodeable and enumerated types */
typedef OpcUa_Void       (OpcUa_EncodeableObject_PfnInitialize)(OpcUa_Void* pValue);
typedef OpcUa_Void       (OpcUa_EncodeableObject_PfnClear)(OpcUa_Void* pValue);
/* Measures the encoded size with the encoder's size mode; -1 and the status on failure. */
typedef OpcUa_StatusCode (OpcUa_EncodeableObject_PfnGetSize)(OpcUa_Void* pValue, struct _OpcUa_Encoder* pEncoder, OpcUa_Int32* pSize);
typedef OpcUa_StatusCode (OpcUa_EncodeableObject_PfnEncode)(OpcUa_Void* pValue, struct _OpcUa_Encoder* pEncoder);
/* Initializes the value first; a failure leaves it cleared. */
typedef OpcUa_StatusCode (OpcUa_EncodeableObject_PfnDecode)(OpcUa_Void* pValue, struct _OpcUa_Decoder* pDecoder);
typedef OpcUa_Int        (OpcUa_EncodeableObject_PfnCompare)(const OpcUa_Void* pValue1, const OpcUa_Void* pValue2);
/* Allocates *ppCopy and deep-copies into it. */
typedef OpcUa_StatusCode (OpcUa_EncodeableObject_PfnCopy)(const OpcUa_Void* pSource, OpcUa_Void** ppCopy);
/* Deep copy into an initialised target; a failure leaves the target cleared. */
typedef OpcUa_StatusCode (OpcUa_EncodeableObject_PfnCopyTo)(const OpcUa_Void* pSource, OpcUa_Void* pDestination);

typedef struct _OpcUa_EncodeableType
{
    OpcUa_StringA                        TypeName;             /* without prefix, e.g. "ReadRequest" */
    OpcUa_UInt32                         TypeId;               /* the DataType node id */
    OpcUa_UInt32                         BinaryEncodingTypeId;
    OpcUa_UInt32                         XmlEncodingTypeId;
    OpcUa_StringA                        NamespaceUri;         /* null for namespace 0 */
    OpcUa_UInt32                         AllocationSize;
    OpcUa_EncodeableObject_PfnInitialize* Initialize;
    OpcUa_EncodeableObject_PfnClear*      Clear;
    OpcUa_EncodeableObject_PfnGetSize*    GetSize;
    OpcUa_EncodeableObject_PfnEncode*     Encode;
    OpcUa_EncodeableObject_PfnDecode*     Decode;
    OpcUa_EncodeableObject_PfnCompare*    Compare;
    OpcUa_EncodeableObject_PfnCopy*       Copy;
    OpcUa_EncodeableObject_PfnCopyTo*     CopyTo;
} OpcUa_EncodeableType;

typedef struct _OpcUa_EnumeratedValue
{
    OpcUa_StringA Name;
    OpcUa_Int32   Value;
} OpcUa_EnumeratedValue;

/* Values ends with an entry whose Name is null. */
typedef struct _OpcUa_EnumeratedType
{
    OpcUa_StringA          TypeName;
    OpcUa_EnumeratedValue* Values;
} OpcUa_EnumeratedType;

/* ---------------------------------------------------------------- ExtensionObject */
typedef enum _OpcUa_ExtensionObjectEncoding
{
    OpcUa_ExtensionObjectEncoding_None             = 0,
    OpcUa_ExtensionObjectEncoding_Binary           = 1,
    OpcUa_ExtensionObjectEncoding_Xml              = 2,
    OpcUa_ExtensionObjectEncoding_EncodeableObject = 3
} OpcUa_ExtensionObjectEncoding;

typedef struct _OpcUa_ExtensionObject
{
    OpcUa_ExpandedNodeId          TypeId;   /* first member */
    OpcUa_ExtensionObjectEncoding Encoding; /* 32 bit */
    union
    {
        OpcUa_ByteString Binary;
        OpcUa_XmlElement Xml;
        struct
        {
            OpcUa_Void*           Object; /* allocated with Type->AllocationSize, owned */
            OpcUa_EncodeableType* Type;
        } EncodeableObject;
    } Body;
    OpcUa_Int32 BodySize;
} OpcUa_ExtensionObject;

OpcUa_Void       OpcUa_ExtensionObject_Initialize(OpcUa_ExtensionObject* pValue);
OpcUa_Void       OpcUa_ExtensionObject_Clear(OpcUa_ExtensionObject* pValue);
OpcUa_StatusCode OpcUa_ExtensionObject_CopyTo(const OpcUa_ExtensionObject* pSource, OpcUa_ExtensionObject* pDestination);
OpcUa_Int        OpcUa_ExtensionObject_Compare(const OpcUa_ExtensionObject* pValue1, const OpcUa_ExtensionObject* pValue2);
/* Frees a heap extension object and its body. */
OpcUa_Void       OpcUa_ExtensionObject_Delete(OpcUa_ExtensionObject** ppValue);

/* ---------------------------------------------------------------- Variant */
#define OpcUa_VariantArrayType_Scalar 0
#define OpcUa_VariantArrayType_Array  1
#define OpcUa_VariantArrayType_Matrix 2

struct _OpcUa_Variant;
struct _OpcUa_DataValue;

typedef union _OpcUa_VariantArrayUnion
{
    OpcUa_Void*                  Array;
    OpcUa_Boolean*               BooleanArray;
    OpcUa_SByte*                 SByteArray;
    OpcUa_Byte*                  ByteArray;
    OpcUa_Int16*                 Int16Array;
    OpcUa_UInt16*                UInt16Array;
    OpcUa_Int32*                 Int32Array;
    OpcUa_UInt32*                UInt32Array;
    OpcUa_Int64*                 Int64Array;
    OpcUa_UInt64*                UInt64Array;
    OpcUa_Float*                 FloatArray;
    OpcUa_Double*                DoubleArray;
    OpcUa_String*                StringArray;
    OpcUa_DateTime*              DateTimeArray;
    OpcUa_Guid*                  GuidArray;
    OpcUa_ByteString*            ByteStringArray;
    OpcUa_XmlElement*            XmlElementArray;
    OpcUa_NodeId*                NodeIdArray;
    OpcUa_ExpandedNodeId*        ExpandedNodeIdArray;
    OpcUa_StatusCode*            StatusCodeArray;
    OpcUa_QualifiedName*         QualifiedNameArray;
    OpcUa_LocalizedText*         LocalizedTextArray;
    OpcUa_ExtensionObject*       ExtensionObjectArray;
    struct _OpcUa_DataValue*     DataValueArray;
    struct _OpcUa_Variant*       VariantArray;
    OpcUa_DiagnosticInfo*        DiagnosticInfoArray;
} OpcUa_VariantArrayUnion;

/* Elements inline, one allocated block; Length 0 goes with a null pointer. */
typedef struct _OpcUa_VariantArrayValue
{
    OpcUa_Int32             Length;
    OpcUa_VariantArrayUnion Value;
} OpcUa_VariantArrayValue;

/* Elements in row-major order; the product of the dimensions is the element count. */
typedef struct _OpcUa_VariantMatrixValue
{
    OpcUa_Int32             NoOfDimensions;
    OpcUa_Int32*            Dimensions;
    OpcUa_VariantArrayUnion Value;
} OpcUa_VariantMatrixValue;

typedef union _OpcUa_VariantUnion
{
    OpcUa_Boolean            Boolean;
    OpcUa_SByte              SByte;
    OpcUa_Byte               Byte;
    OpcUa_Int16              Int16;
    OpcUa_UInt16             UInt16;
    OpcUa_Int32              Int32;
    OpcUa_UInt32             UInt32;
    OpcUa_Int64              Int64;
    OpcUa_UInt64             UInt64;
    OpcUa_Float              Float;
    OpcUa_Double             Double;
    OpcUa_String             String;
    OpcUa_DateTime           DateTime;
    OpcUa_Guid*              Guid;
    OpcUa_ByteString         ByteString;
    OpcUa_XmlElement         XmlElement;
    OpcUa_NodeId*            NodeId;
    OpcUa_ExpandedNodeId*    ExpandedNodeId;
    OpcUa_StatusCode         StatusCode;
    OpcUa_QualifiedName*     QualifiedName;
    OpcUa_LocalizedText*     LocalizedText;
    OpcUa_ExtensionObject*   ExtensionObject;
    struct _OpcUa_DataValue* DataValue;
    OpcUa_DiagnosticInfo*    DiagnosticInfo;
    OpcUa_VariantArrayValue  Array;
    OpcUa_VariantMatrixValue Matrix;
} OpcUa_VariantUnion;

/* Datatype at offset 0 and ArrayType at offset 1 (read together as one 16-bit value).
   An initialised or cleared variant is all zero bytes. Scalars of type Variant are not
   held; Variant is allowed as array element. */
typedef struct _OpcUa_Variant
{
    OpcUa_Byte         Datatype;
    OpcUa_Byte         ArrayType;
    OpcUa_UInt16       Reserved;
    OpcUa_VariantUnion Value;
} OpcUa_Variant;

OpcUa_Void       OpcUa_Variant_Initialize(OpcUa_Variant* pValue);
OpcUa_Void       OpcUa_Variant_Clear(OpcUa_Variant* pValue);
OpcUa_StatusCode OpcUa_Variant_CopyTo(const OpcUa_Variant* pSource, OpcUa_Variant* pDestination);
OpcUa_Int        OpcUa_Variant_Compare(const OpcUa_Variant* pValue1, const OpcUa_Variant* pValue2);

/* ---------------------------------------------------------------- DataValue */
typedef struct _OpcUa_DataValue
{
    OpcUa_Variant    Value; /* first member */
    OpcUa_StatusCode StatusCode;
    OpcUa_DateTime   SourceTimestamp;
    OpcUa_DateTime   ServerTimestamp;
    OpcUa_UInt16     SourcePicoseconds;
    OpcUa_UInt16     ServerPicoseconds;
} OpcUa_DataValue;

OpcUa_Void       OpcUa_DataValue_Initialize(OpcUa_DataValue* pValue);
OpcUa_Void       OpcUa_DataValue_Clear(OpcUa_DataValue* pValue);
OpcUa_StatusCode OpcUa_DataValue_CopyTo(const OpcUa_DataValue* pSource, OpcUa_DataValue* pDestination);
OpcUa_Int        OpcUa_DataValue_Compare(const OpcUa_DataValue* pValue1, const OpcUa_DataValue* pValue2);

/* ---------------------------------------------------------------- helpers for the simple built-ins */
/* Size in bytes of one element of a built-in type as held in arrays (0 for Null). */
OpcUa_UInt32     OpcUa_BuiltInType_GetSize(OpcUa_BuiltInType eType);
/* Initialise / clear / deep-copy / compare one element of a built-in type by type id; used by
   generic array code. */
OpcUa_Void       OpcUa_BuiltInType_InitializeElement(OpcUa_BuiltInType eType, OpcUa_Void* pElement);
OpcUa_Void       OpcUa_BuiltInType_ClearElement(OpcUa_BuiltInType eType, OpcUa_Void* pElement);
OpcUa_StatusCode OpcUa_BuiltInType_CopyElement(OpcUa_BuiltInType eType, const OpcUa_Void* pSource, OpcUa_Void* pDestination);
OpcUa_Int        OpcUa_BuiltInType_CompareElement(OpcUa_BuiltInType eType, const OpcUa_Void* pValue1, const OpcUa_Void* pValue2);
/* Clears and frees an array of nCount elements; a null array is harmless. */
OpcUa_Void       OpcUa_BuiltInType_ClearArray(OpcUa_BuiltInType eType, OpcUa_Void* pArray, OpcUa_Int32 nCount);

OPCUA_END_EXTERN_C
#endif
