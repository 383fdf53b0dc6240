/* OPC UA binary encoder and decoder over chains of ua_buffer records. */
#ifndef EMBEDDEDSTACK_UA_CODEC_H
#define EMBEDDEDSTACK_UA_CODEC_H

#include <embeddedstack/ua_buffer.h>
#include <embeddedstack/ua_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An encoder appends at cur, the buffer in use within a chain that starts at first and is linked
   through ua_buffer.next. Limits, reserves and counters sit in the struct beside the chain and
   there is no lock, so one encoder must not be used by two threads at once. */
typedef struct ua_encoder {
    ua_buffer* first;
    ua_buffer* cur;
    uint32_t written;      /* bytes in buffers left behind, each counted from the head reserve */
    uint32_t max_bytes;
    uint32_t head_reserve;
    uint32_t tail_reserve;
    uint32_t conn_handle;
    uint32_t num_buffers;
    uint32_t max_buffers;
} ua_encoder;

/* The reading side walks the same kind of chain: first keeps the start while cur moves along, so a
   value may begin in one buffer and end in the next. */
typedef struct ua_decoder {
    ua_buffer* first;
    ua_buffer* cur;
    /* Nesting level, to be held against ua_limits.max_depth. Variants and DiagnosticInfos can
       contain their own kind, so without a bound a short message could drive the recursion until
       the stack runs out. */
    uint32_t depth;
    uint32_t consumed;
    const void* string_table;
} ua_decoder;

/* Decoding limits, fixed when the stack starts. */
struct ua_decoding_limits {
    uint32_t max_depth;
    /* Signed like the Int32 length prefixes of the binary encoding, where -1 stands for null.
       Against an unsigned limit, -1 would convert to 4294967295 and look like an oversized length. */
    int32_t max_string;
    int32_t max_bytestring;
    int32_t max_array;
};
extern const struct ua_decoding_limits ua_limits;

void ua_encoder_init(ua_encoder* e);
void ua_encoder_clear(ua_encoder* e);
int ua_encoder_newbuffer(ua_encoder* e);
int ua_encoder_write(ua_encoder* e, const void* bytes, uint32_t count);
int ua_encoder_pad(ua_encoder* e, uint32_t count);
/* A position in the whole message needs written plus the part of cur after its head reserve. With
   written 1000, head_reserve 24 and cur->pos 124 that is 1000 + 100 = 1100. */
uint32_t ua_encoder_position(const ua_encoder* e);
uint32_t ua_encoder_buffer_position(const ua_encoder* e);
/* Caller-side setup: an encoder writing into one caller buffer (no further buffers). */
void ua_encoder_attach(ua_encoder* e, ua_buffer* b);

/* The fast writers return nothing, so a lack of room cannot be reported to the caller. Make sure
   of the space first, for example 4 bytes for a uint32. */
void ua_encode_byte_fast(ua_encoder* e, uint8_t v);
void ua_encode_uint16_fast(ua_encoder* e, uint16_t v);
void ua_encode_uint32_fast(ua_encoder* e, uint32_t v);
void ua_encode_uint64_fast(ua_encoder* e, uint64_t v);

void ua_decoder_init(ua_decoder* d);
void ua_decoder_clear(ua_decoder* d);
ua_buffer* ua_decoder_detach(ua_decoder* d);
void ua_decoder_attach(ua_decoder* d, ua_buffer* b);
uint32_t ua_decoder_remaining(ua_decoder* d);
int ua_decoder_read(ua_decoder* d, void* bytes, uint32_t count);
uint32_t ua_decoder_position(const ua_decoder* d);
int ua_decoder_skip_uint16(ua_decoder* d);
/* The fast readers return the value itself, which leaves no way to signal short input. Check
   ua_decoder_remaining beforehand: 2 bytes here, 4 for the uint32 form. */
uint16_t ua_decode_uint16_fast(ua_decoder* d);
uint32_t ua_decode_uint32_fast(ua_decoder* d);

/* The typed encoders take two arguments while ua_dict_encode_fn takes three, so a ua_dict_codec
   entry needs a wrapper around them. */
int ua_encode_boolean(ua_encoder* e, const uint8_t* v);
int ua_encode_byte(ua_encoder* e, const uint8_t* v);
int ua_encode_uint16(ua_encoder* e, const uint16_t* v);
int ua_encode_uint32(ua_encoder* e, const uint32_t* v);
int ua_encode_uint64(ua_encoder* e, const uint64_t* v);
int ua_encode_float(ua_encoder* e, const float* v);
int ua_encode_double(ua_encoder* e, const double* v);
int ua_encode_string(ua_encoder* e, const ua_string* v);
int ua_encode_datetime(ua_encoder* e, const int64_t* v);
int ua_encode_guid(ua_encoder* e, const ua_guid* v);
int ua_encode_bytestring(ua_encoder* e, const ua_bytestring* v);
int ua_encode_xmlelement(ua_encoder* e, const ua_bytestring* v);
int ua_encode_nodeid(ua_encoder* e, const ua_nodeid* v);
/* An ExpandedNodeId begins as a NodeId whose encoding byte also flags a namespace URI (0x80) and a
   server index (0x40). Those bits must be known when the first byte is written, hence extra_bits. */
int ua_encode_nodeid_ex(ua_encoder* e, const ua_nodeid* v, uint8_t extra_bits);
int ua_encode_expandednodeid(ua_encoder* e, const ua_expandednodeid* v);
int ua_encode_statuscode(ua_encoder* e, const uint32_t* v);
int ua_encode_qualifiedname(ua_encoder* e, const ua_qualifiedname* v);
int ua_encode_localizedtext(ua_encoder* e, const ua_localizedtext* v);
int ua_encode_variant(ua_encoder* e, const ua_variant* v);
/* The element type is passed separately because a Variant states it once, in its encoding byte,
   and not per element: an Int32 array has 6 | 0x80 = 0x86. */
int ua_encode_variant_array(ua_encoder* e, uint8_t type, const ua_variant_array* a);
int ua_encode_datavalue(ua_encoder* e, const ua_datavalue* v);
int ua_encode_extensionobject(ua_encoder* e, const ua_extensionobject* v);
int ua_encode_diagnosticinfo(ua_encoder* e, const ua_diagnosticinfo* v);

/* The binary encoding carries no field names or tags, so decode calls must follow the order and
   types of the encode calls exactly. */
int ua_decode_boolean(ua_decoder* d, uint8_t* v);
int ua_decode_byte(ua_decoder* d, uint8_t* v);
int ua_decode_uint16(ua_decoder* d, uint16_t* v);
int ua_decode_uint32(ua_decoder* d, uint32_t* v);
int ua_decode_uint64(ua_decoder* d, uint64_t* v);
int ua_decode_float(ua_decoder* d, float* v);
int ua_decode_double(ua_decoder* d, double* v);
int ua_decode_string(ua_decoder* d, ua_string* v);
int ua_decode_datetime(ua_decoder* d, int64_t* v);
int ua_decode_guid(ua_decoder* d, ua_guid* v);
int ua_decode_bytestring(ua_decoder* d, ua_bytestring* v);
int ua_decode_xmlelement(ua_decoder* d, ua_bytestring* v);
int ua_decode_nodeid(ua_decoder* d, ua_nodeid* v);
/* Hands the encoding byte back so that the caller can see whether a namespace URI or server index
   still follows. */
int ua_decode_nodeid_ex(ua_decoder* d, ua_nodeid* v, uint8_t* encoding_byte);
int ua_decode_expandednodeid(ua_decoder* d, ua_expandednodeid* v);
int ua_decode_statuscode(ua_decoder* d, uint32_t* v);
int ua_decode_qualifiedname(ua_decoder* d, ua_qualifiedname* v);
int ua_decode_localizedtext(ua_decoder* d, ua_localizedtext* v);
int ua_decode_variant(ua_decoder* d, ua_variant* v);
int ua_decode_variant_array(ua_decoder* d, uint8_t type, ua_variant_array* a);
int ua_decode_datavalue(ua_decoder* d, ua_datavalue* v);
int ua_decode_extensionobject(ua_decoder* d, ua_extensionobject* v);
int ua_decode_diagnosticinfo(ua_decoder* d, ua_diagnosticinfo* v);

#ifdef __cplusplus
}
#endif
#endif
