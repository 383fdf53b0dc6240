/* Structure dictionary: table-driven descriptions of structured types and the generic encode,
 * decode, copy, compare and free operations over them. */
#ifndef EMBEDDEDSTACK_UA_DICT_H
#define EMBEDDEDSTACK_UA_DICT_H

#include <embeddedstack/ua_ns0_types.h>
#include <embeddedstack/ua_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forward declarations are enough because only pointers to these types appear below, which keeps
   the codec header out of this one. */
struct ua_encoder;
struct ua_decoder;
struct ua_dict_codec;

/* The flags are single bits that combine in the 8-bit ua_dict_field.flags: 0x01 | 0x02 = 0x03
   marks an array of a namespace-0 type. */
#define UA_DICT_IS_NS0_FIELD 0x01
#define UA_DICT_IS_ARRAY 0x02
#define UA_DICT_NO_STORAGE 0x04
#define UA_DICT_IS_PLAIN 0x08
#define UA_DICT_IS_OPTIONAL 0x10
#define UA_DICT_IS_UNION 0x20
#define UA_DICT_HAS_OPTIONAL_FIELDS 0x40

#define UA_DICT_MAX_TABLES 10
/* Also the declared length of ua_ns0_codecs, so the number and that array must change together. */
#define UA_DICT_NS0_SIMPLE_TYPES 70

/* The value pointer is untyped, so the compiler cannot check that it matches the chosen table
   entry. A wrong entry would interpret the memory as another type. */
typedef int (*ua_dict_encode_fn)(struct ua_encoder* enc, const void* value, const struct ua_dict_codec* entry);
typedef int (*ua_dict_decode_fn)(struct ua_decoder* dec, void* value, const struct ua_dict_codec* entry);

typedef struct ua_dict_codec {
    ua_dict_encode_fn encode;
    ua_dict_decode_fn decode;
} ua_dict_codec;

/* Size alone serves only a shallow copy; types that own memory need their compare, copy and clear
   functions. Being 16 bits wide, size can describe at most 65535 bytes. */
typedef struct ua_dict_type {
    uint16_t type_id;
    uint16_t size;
    ua_compare_fn compare;
    ua_copy_fn copy;
    ua_clear_fn clear;
} ua_dict_type;

typedef struct ua_dict_field {
    const char* name;
    uint16_t type_index;
    uint8_t flags;
    uint8_t ns;
    /* Byte distance from the start of the C structure: with offset 16 the member lies at
       (char*)data + 16. It must follow each change of the C layout, since the access goes through
       untyped pointers. */
    uint16_t offset;
} ua_dict_field;

typedef struct ua_dict_structure {
    const char* name;
    const ua_dict_field* fields;
    /* The id of the binary encoding differs from that of the data type: Argument is 296 as a type
       and 298 as its binary encoding. Extension objects carry the encoding id, so lookups for
       received data start from it. */
    uint32_t encoding_id;
    uint32_t type_id;
    uint16_t num_fields;
    uint16_t size;
} ua_dict_structure;

/* Links an encoding id to a position, so a search by id need not depend on the order of the
   structures themselves. */
typedef struct ua_dict_encoding_index {
    uint32_t encoding_id;
    uint32_t position;
} ua_dict_encoding_index;

typedef struct ua_dict_table {
    uint16_t nsindex;
    uint16_t num_types;
    uint16_t num_structures;
    uint16_t num_encodings;
    uint8_t sorted;
    uint8_t builtin;
    /* The table holds pointers and not copies, so these arrays must stay valid for as long as the
       table is in use. The codecs have no count of their own. */
    const ua_dict_type* types;
    const ua_dict_codec* codecs;
    const ua_dict_structure* structures;
    const ua_dict_encoding_index* encodings;
} ua_dict_table;

/* The built-in namespace-0 table (generated). */
extern ua_dict_table ua_dict_ns0_table;
/* The namespace-0 codec table (70 entries). */
extern const ua_dict_codec ua_ns0_codecs[UA_DICT_NS0_SIMPLE_TYPES];

/* The caller must pass the description that belongs to data; the void pointer hides any mismatch
   from the compiler. */
int ua_dict_encode_structure(struct ua_encoder* enc, const ua_dict_structure* desc, const void* data);
int ua_dict_decode_structure(struct ua_decoder* dec, const ua_dict_structure* desc, void* data);
void ua_dict_free_structure(const ua_dict_structure* desc, void* data);
void ua_dict_clear_structure(const ua_dict_structure* desc, void* data);
/* The destination comes before the source, as in memcpy. */
int ua_dict_copy_structure(const ua_dict_structure* desc, void* dst, const void* src);
int ua_dict_compare_structure(const ua_dict_structure* desc, const void* a, const void* b);

/* The lookups return pointers to const descriptions that belong to the tables, so callers must not
   free or change them. */
const ua_dict_table* ua_dict_find_table(uint16_t nsindex);
const ua_dict_structure* ua_dict_find_structure(uint16_t nsindex, uint32_t type_index);
const ua_dict_structure* ua_dict_find_encodeable(const ua_nodeid* encoding_id, uint32_t* struct_index);
/* The description of a namespace-0 structure by name, or NULL. */
const ua_dict_structure* ua_dict_ns0_structure(const char* name, uint32_t* type_index);

/* Registers a table in the first free slot after namespace 0; 0 or UA_EBADLIMITEXCEEDED. */
int ua_dict_register_table(const ua_dict_table* table);
int ua_dict_init(const ua_dict_codec* codecs);
int ua_dict_validate_table(uint16_t count, const ua_dict_structure* structures);
/* The current depth is a parameter so that nested structures can be checked one level deeper up to
   max_depth. A description that contains itself would otherwise never end. */
int validate_structure(const ua_dict_structure* desc, int depth, int max_depth);
void ua_dict_clear_tables(void);

typedef struct ua_servicecontext {
    /* Only 16 bits here, against 32 in ua_dict_structure: an id of 65538 would be stored as 2. */
    uint16_t encoding_id;
    uint16_t type_id;
    uint32_t flags;
    void* handlers[5];
} ua_servicecontext;
int ua_servicecontext_validate(const ua_servicecontext* table, unsigned count);
int ua_servicecontext_validate_table(void);

int ua_encoding_init(void);
void ua_encoding_cleanup(void);

/* Helpers of the stack core. */
void ua_pubsubconfiguration_init(ua_pubsubconfigurationdatatype* v);
/* Clearing has to look at the members to find what to release, so the structure must have been
   initialised or filled before; stray stack contents would be taken for pointers. */
void ua_pubsubconfiguration_clear(ua_pubsubconfigurationdatatype* v);
int ua_pubsubconfiguration_copy(ua_pubsubconfigurationdatatype* dst, const ua_pubsubconfigurationdatatype* src);
void ua_publisheddataset_init(ua_publisheddatasetdatatype* v);
void ua_uabinaryfile_init(ua_uabinaryfiledatatype* v);
void ua_uabinaryfile_clear(ua_uabinaryfiledatatype* v);
int ua_decode_uabinaryfile(struct ua_decoder* dec, ua_uabinaryfiledatatype* v);

#ifdef __cplusplus
}
#endif
#endif
