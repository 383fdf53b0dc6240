/* Fixed-size (raw) field encoding of data set fields. */
#ifndef EMBEDDEDSTACK_UA_RAW_H
#define EMBEDDEDSTACK_UA_RAW_H

#include <embeddedstack/ua_codec.h>
#include <embeddedstack/ua_dict.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of one value of a raw field of this built-in type, or 0 when the type has no raw form. */
uint64_t pubsub_raw_value_size(uint8_t builtin_type, uint32_t max_string_length);

int pubsub_encode_raw(ua_encoder* e, const ua_variant* v, const ua_fieldmetadata* md);
int pubsub_encode_raw_default(ua_encoder* e, const ua_fieldmetadata* md);
int pubsub_decode_raw(ua_decoder* d, const ua_fieldmetadata* md, ua_variant* v);
int pubsub_encode_raw_scalar(ua_encoder* e, const ua_variant* v, uint32_t max_string_length);
int pubsub_encode_raw_array(ua_encoder* e, uint8_t type, const ua_variant_array* a, const uint32_t* dims,
                            int32_t num_dims, uint32_t max_string_length);

#ifdef __cplusplus
}
#endif
#endif
