/* Value records of the OPC UA built-in types and their compare, copy and clear operations. All
 * owned memory comes from the heap pool (mem_heap_alloc). */
#ifndef EMBEDDEDSTACK_UA_TYPES_H
#define EMBEDDEDSTACK_UA_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* These codes are also the low six bits of a Variant encoding byte, so their numbers are part of
   the wire format and must not be renumbered. */
enum {
    UA_VT_NULL = 0, UA_VT_BOOLEAN = 1, UA_VT_SBYTE = 2, UA_VT_BYTE = 3, UA_VT_INT16 = 4, UA_VT_UINT16 = 5,
    UA_VT_INT32 = 6, UA_VT_UINT32 = 7, UA_VT_INT64 = 8, UA_VT_UINT64 = 9, UA_VT_FLOAT = 10, UA_VT_DOUBLE = 11,
    UA_VT_STRING = 12, UA_VT_DATETIME = 13, UA_VT_GUID = 14, UA_VT_BYTESTRING = 15, UA_VT_XMLELEMENT = 16,
    UA_VT_NODEID = 17, UA_VT_EXPANDEDNODEID = 18, UA_VT_STATUSCODE = 19, UA_VT_QUALIFIEDNAME = 20,
    UA_VT_LOCALIZEDTEXT = 21, UA_VT_EXTENSIONOBJECT = 22, UA_VT_DATAVALUE = 23, UA_VT_VARIANT = 24,
    /* Local marker and not a wire type: value.string holds bytes that are already encoded, and
       ua_encode_variant copies them out without writing a type byte. */
    UA_VT_DIAGNOSTICINFO = 25, UA_VT_PREENCODED = 26
};

/* Flags in the two high bits of the encoding byte; the type code sits in the low six. An Int32
   array is 0x80 | 6 = 0x86 and an Int32 matrix 0xC0 | 6 = 0xC6. The dimensions bit without the
   array bit is rejected by both the encoder and the decoder. */
#define UA_VARIANT_ARRAY 0x80
#define UA_VARIANT_DIMENSIONS 0x40
#define UA_VARIANT_MATRIX 0xC0
#define UA_VARIANT_TYPEMASK 0x3F

/* Ownership shares a word with the length: an owned five-character string has len_flags
   0x80000005. Mask with UA_STRING_LENMASK, or use ua_string_length, before treating the word as a
   length. */
#define UA_STRING_OWNER 0x80000000u
#define UA_STRING_LENMASK 0x7FFFFFFFu

typedef struct ua_string {
    uint32_t len_flags; /* bits 0-30 length, bit 31 owner */
    /* NULL means a null string, which is encoded as length -1. An empty string has a non-NULL
       pointer and length 0, so the two stay distinct on the wire. */
    char* data;
} ua_string;

typedef struct ua_bytestring {
    int32_t length; /* -1 null, 0 empty */
    uint8_t* data;
} ua_bytestring;

typedef struct ua_guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} ua_guid;

enum { UA_IDTYPE_NUMERIC = 0, UA_IDTYPE_STRING = 1, UA_IDTYPE_GUID = 2, UA_IDTYPE_OPAQUE = 3 };

typedef struct ua_nodeid {
    /* A numeric id is stored in place, the other forms by pointer to a separate record. The
       decoder stores whichever record it made through the string member, so identifier_type must
       be read before a pointer is followed. */
    union {
        uint32_t numeric;
        ua_string* string;
        ua_guid* guid;
        ua_bytestring* opaque;
    } identifier;
    /* One of the UA_IDTYPE values. It selects the union member, so change both together. */
    uint32_t identifier_type;
    uint16_t nsindex;
} ua_nodeid;

typedef struct ua_expandednodeid {
    ua_nodeid id;
    /* Sent only if it is not empty; flag 0x80 in the encoding byte of the id announces it. */
    ua_string nsuri;
    /* Sent only if it is not 0; flag 0x40 in the encoding byte of the id announces it. */
    uint32_t serverindex;
} ua_expandednodeid;

typedef struct ua_qualifiedname {
    ua_string name;
    uint16_t nsindex;
} ua_qualifiedname;

typedef struct ua_localizedtext {
    ua_string locale;
    ua_string text;
} ua_localizedtext;

typedef struct ua_variant_array {
    /* -1 for a null array, 0 for an empty one. With type code 0 a positive length can stand with
       data NULL, as null elements have no content. */
    int32_t len;
    /* Elements lie back to back, spaced by the size that ua_builtin_info_get reports for the type. */
    void* data;
} ua_variant_array;

typedef struct ua_variant {
    /* Type code in the low six bits plus the array and dimension flags. It selects the union
       member, so the decoders set it back to 0 when a value fails to decode. */
    uint8_t type; /* encoding byte */
    union {
        uint8_t boolean;
        int8_t sbyte;
        uint8_t byte;
        int16_t i16;
        uint16_t ui16;
        int32_t i32;
        uint32_t ui32;
        int64_t i64;
        uint64_t ui64;
        float f;
        double d;
        int64_t datetime;
        uint32_t status;
        ua_string string;
        ua_bytestring bytestring;
        /* Used for the types whose ua_builtin_info has by_reference set; the encoder refuses a
           NULL here. */
        void* ptr; /* scalars stored by reference */
        ua_variant_array array;
        struct {
            ua_variant_array* array;
            /* A 2 by 3 matrix has dims {2, 2, 3} and an array of 6 elements. The decoder insists
               that the product of the lengths equals the element count. */
            int32_t* dims; /* dims[0] = n, then n lengths */
        } matrix;
    } value;
} ua_variant;

typedef struct ua_datavalue {
    /* Type 0 means no value; the encoder then leaves the field out. */
    ua_variant value;
    uint32_t status;
    /* 0 counts as absent for both timestamps and is not sent. */
    int64_t server_timestamp;
    int64_t source_timestamp;
} ua_datavalue;

/* Tells which member of body is in use. The binary codec refuses XML bodies in both directions. */
enum { UA_EXTOBJ_NONE = 0, UA_EXTOBJ_DECODED = 1, UA_EXTOBJ_BINARY = 2, UA_EXTOBJ_XML = 3 };

typedef struct ua_extensionobject {
    ua_nodeid type_id;
    /* Id read from or written to the wire for undecoded bodies. For a decoded body the encoder
       builds the id from ns_index and the dictionary instead. */
    ua_nodeid encoding_id;
    /* Together with ns_index this is the key under which the encoder looks up the structure
       description of a decoded body. */
    uint32_t struct_index;
    uint16_t ns_index;
    union {
        /* Block of the size given by the structure description, valid when body_kind is
           UA_EXTOBJ_DECODED. */
        void* obj;
        ua_bytestring bytes;
    } body;
    int32_t body_kind;
} ua_extensionobject;

typedef struct ua_diagnosticinfo {
    /* Tells which of the fields below are present, one bit per field; the encoder trusts it and
       does not look at the field values to decide. */
    uint8_t mask;
    int32_t symbolic_id;
    int32_t namespace_uri;
    int32_t localized_text;
    int32_t locale;
    ua_string additional_info;
    uint32_t inner_status;
    /* Nested record, present when mask has 0x40. Decoding puts it in its own heap block. */
    struct ua_diagnosticinfo* inner;
    /* Copied from the decoder and not part of the encoded form. */
    const void* string_table;
} ua_diagnosticinfo;

typedef int (*ua_compare_fn)(const void* a, const void* b);
typedef int (*ua_copy_fn)(void* dst, const void* src);
typedef void (*ua_clear_fn)(void* v);

/* Per-type facts that let generic code handle values through void pointers: size is the element
   stride in arrays, by_reference decides between value.ptr and in-place storage. clear may be
   NULL, so test it before calling. */
typedef struct ua_builtin_info {
    uint8_t by_reference;
    uint16_t size;
    ua_compare_fn compare;
    ua_copy_fn copy;
    ua_clear_fn clear;
} ua_builtin_info;

const ua_builtin_info* ua_builtin_info_get(uint8_t encoding_byte);

/* String */
void ua_string_init(ua_string* s);
void ua_string_clear(ua_string* s);
int ua_string_alloc(ua_string* s, int64_t capacity);
int ua_string_compare(const ua_string* a, const ua_string* b);
int ua_string_copy(ua_string* dst, const ua_string* src);
uint32_t ua_string_length(const ua_string* s);
const char* ua_string_data(const ua_string* s);
int ua_string_is_null(const ua_string* s);
int ua_string_is_empty(const ua_string* s);
/* Points at caller-owned characters (no owner flag). */
void ua_string_attach_const(ua_string* s, const char* text);

/* ByteString */
void ua_bytestring_clear(ua_bytestring* b);
int32_t ua_bytestring_length(const ua_bytestring* b);
const uint8_t* ua_bytestring_data(const ua_bytestring* b);
int ua_bytestring_is_null(const ua_bytestring* b);
int ua_bytestring_compare(const ua_bytestring* a, const ua_bytestring* b);
int ua_bytestring_copy(ua_bytestring* dst, const ua_bytestring* src);
int ua_bytestring_to_base64(char* buf, size_t size, const ua_bytestring* b);

/* Guid */
void ua_guid_clear(ua_guid* g);
int ua_guid_compare(const ua_guid* a, const ua_guid* b);
int ua_guid_copy(ua_guid* dst, const ua_guid* src);
int ua_guid_print(char* buf, size_t size, const ua_guid* g);

/* NodeId */
void ua_nodeid_init(ua_nodeid* id);
void ua_nodeid_clear(ua_nodeid* id);
void ua_nodeid_set_numeric(ua_nodeid* id, uint16_t ns, uint32_t value);
int ua_nodeid_compare(const ua_nodeid* a, const ua_nodeid* b);
int ua_nodeid_copy(ua_nodeid* dst, const ua_nodeid* src);
int ua_nodeid_is_null(const ua_nodeid* id);
const char* ua_nodeid_text(const ua_nodeid* id);
int ua_nodeid_print(char* buf, size_t size, const ua_nodeid* id);
int ua_nodeid_to_string(const ua_nodeid* id, ua_string* out);

void ua_expandednodeid_clear(ua_expandednodeid* v);
int ua_expandednodeid_compare(const ua_expandednodeid* a, const ua_expandednodeid* b);
int ua_expandednodeid_copy(ua_expandednodeid* dst, const ua_expandednodeid* src);
void ua_qualifiedname_clear(ua_qualifiedname* v);
int ua_qualifiedname_compare(const ua_qualifiedname* a, const ua_qualifiedname* b);
int ua_qualifiedname_copy(ua_qualifiedname* dst, const ua_qualifiedname* src);
void ua_localizedtext_clear(ua_localizedtext* v);
int ua_localizedtext_compare(const ua_localizedtext* a, const ua_localizedtext* b);
int ua_localizedtext_copy(ua_localizedtext* dst, const ua_localizedtext* src);
void ua_datavalue_clear(ua_datavalue* v);
int ua_datavalue_compare(const ua_datavalue* a, const ua_datavalue* b);
int ua_datavalue_copy(ua_datavalue* dst, const ua_datavalue* src);
void ua_extensionobject_clear(ua_extensionobject* v);
int ua_extensionobject_compare(const ua_extensionobject* a, const ua_extensionobject* b);
int ua_extensionobject_copy(ua_extensionobject* dst, const ua_extensionobject* src);
void ua_diagnosticinfo_clear(ua_diagnosticinfo* v);
int ua_diagnosticinfo_compare(const ua_diagnosticinfo* a, const ua_diagnosticinfo* b);
int ua_diagnosticinfo_copy(ua_diagnosticinfo* dst, const ua_diagnosticinfo* src);

void ua_datetime_clear(int64_t* v);
int ua_datetime_compare(const int64_t* a, const int64_t* b);
int ua_boolean_compare(const uint8_t* a, const uint8_t* b);
int ua_sbyte_compare(const int8_t* a, const int8_t* b);
int ua_byte_compare(const uint8_t* a, const uint8_t* b);
int ua_int16_compare(const int16_t* a, const int16_t* b);
int ua_uint16_compare(const uint16_t* a, const uint16_t* b);
int ua_int32_compare(const int32_t* a, const int32_t* b);
int ua_uint32_compare(const uint32_t* a, const uint32_t* b);
int ua_int64_compare(const int64_t* a, const int64_t* b);
int ua_uint64_compare(const uint64_t* a, const uint64_t* b);
int ua_float_compare(const float* a, const float* b);
int ua_double_compare(const double* a, const double* b);
int ua_statuscode_compare(const uint32_t* a, const uint32_t* b);

/* Variant */
void ua_variant_init(ua_variant* v);
void ua_variant_clear(ua_variant* v);
int ua_variant_compare(const ua_variant* a, const ua_variant* b);
int ua_variant_copy(ua_variant* dst, const ua_variant* src);
void ua_variant_set_statuscode(ua_variant* v, uint32_t status);
void ua_variant_array_clear(uint8_t type, ua_variant_array* a);
int ua_variant_array_compare(uint8_t type, const ua_variant_array* a, const ua_variant_array* b);
int ua_variant_array_copy(uint8_t type, ua_variant_array* dst, const ua_variant_array* src);

#ifdef __cplusplus
}
#endif
#endif
