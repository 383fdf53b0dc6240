/* libFuzzer entry for the embedded PubSub stack's decoder. FUZZ_TARGET_esdecoder: the first byte
   picks a built-in type (Variant, DataValue, ExtensionObject, DiagnosticInfo, NodeId, raw field);
   FUZZ_TARGET_esdict: the input is a configuration file body, decoded through the structure
   dictionary. Whatever decodes is encoded, copied, compared and cleared; the heap must end empty. */
#include <stdint.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <embeddedstack/ua_codec.h>
#include <embeddedstack/ua_dict.h>
#include <embeddedstack/ua_memory.h>
#include <embeddedstack/ua_raw.h>

/* Buffers are attached directly to the input bytes, and what decodes goes on through encode, copy,
   compare and clear. run_kind does this through the function pointers of s_kinds, run_raw decodes
   and encodes a field described by metadata, and the dictionary build adds a pass over a
   configuration structure. LLVMFuzzerInitialize must lay out the memory area first.
   LLVMFuzzerTestOneInput compares heap use before and after, so a block not released ends in
   abort. */
static void* s_area;
static struct memory_pool_entry s_pools[1] = {{1, 0, 0, 1, "heap"}};
static struct memory_layout_config s_config;
/* Overwritten by each encode step and never read back. It is smaller than the largest input, so a
   big value may not fit; the encode results are ignored. */
static uint8_t s_out[1 << 17];

int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    (void)argc;
    (void)argv;
    s_area = aligned_alloc(64, 8u << 20);
    s_config.baseaddr = s_area;
    s_config.size = 8u << 20;
    s_config.num_pools = 1;
    s_config.pools = s_pools;
    if (memory_layout_init(&s_config) != 0 || ua_encoding_init() != 0) abort();
    return 0;
}

static void encode_again(int (*encode)(ua_encoder*, const void*), const void* value)
{
    ua_buffer b;
    ua_buffer_attach(&b, s_out, sizeof s_out);
    ua_encoder e;
    ua_encoder_attach(&e, &b);
    encode(&e, value);
}

/* Calling a function through a pointer of another type is undefined, so these wrappers give the
   typed functions one void pointer signature. WRAP(nodeid, ua_nodeid) makes enc_nodeid, which
   calls ua_encode_nodeid. */
#define WRAP(name, type)                                                                                           \
    static int enc_##name(ua_encoder* e, const void* v) { return ua_encode_##name(e, (const type*)v); }           \
    static int dec_##name(ua_decoder* d, void* v) { return ua_decode_##name(d, (type*)v); }                       \
    static int cpy_##name(void* d, const void* s) { return ua_##name##_copy((type*)d, (const type*)s); }          \
    static int cmp_##name(const void* a, const void* b) { return ua_##name##_compare((const type*)a, (const type*)b); } \
    static void clr_##name(void* v) { ua_##name##_clear((type*)v); }

WRAP(variant, ua_variant)
WRAP(datavalue, ua_datavalue)
WRAP(extensionobject, ua_extensionobject)
WRAP(diagnosticinfo, ua_diagnosticinfo)
WRAP(nodeid, ua_nodeid)

struct kind {
    int (*enc)(ua_encoder*, const void*);
    int (*dec)(ua_decoder*, void*);
    int (*cpy)(void*, const void*);
    int (*cmp)(const void*, const void*);
    void (*clr)(void*);
};

/* The row order gives the input's first byte its meaning, and the dictionary build uses row 2 by
   number. A new row also needs the 6 and the 5 in LLVMFuzzerTestOneInput changed. */
static const struct kind s_kinds[] = {
    {enc_variant, dec_variant, cpy_variant, cmp_variant, clr_variant},
    {enc_datavalue, dec_datavalue, cpy_datavalue, cmp_datavalue, clr_datavalue},
    {enc_extensionobject, dec_extensionobject, cpy_extensionobject, cmp_extensionobject, clr_extensionobject},
    {enc_diagnosticinfo, dec_diagnosticinfo, cpy_diagnosticinfo, cmp_diagnosticinfo, clr_diagnosticinfo},
    {enc_nodeid, dec_nodeid, cpy_nodeid, cmp_nodeid, clr_nodeid},
};

static void run_kind(const struct kind* k, ua_decoder* d)
{
    /* Nothing checks the size, so a type added to s_kinds must fit 256 bytes and an alignment of
       16. */
    _Alignas(16) unsigned char value[256], copy[256];
    /* A field the decoder forgets to set then holds 0xA5 bytes instead of a harmless zero, which
       encode or clear is likely to trip over. */
    memset(value, 0xA5, sizeof value);
    /* Nothing is cleared after a failed decode: the decoder has to release its own partial work,
       or the final heap check aborts. The same holds for a failed copy below. */
    if (k->dec(d, value) != 0) return;
    encode_again(k->enc, value);
    if (k->cpy(copy, value) == 0) {
        k->cmp(copy, value);
        k->clr(copy);
    }
    k->clr(value);
}

#if defined(FUZZ_TARGET_esdecoder)
/* A raw field: two bytes choose the built-in type and the room of strings. */
static void run_raw(ua_decoder* d, const uint8_t* data, size_t size)
{
    if (size < 3) return;
    uint32_t dims[1] = {data[2] % 8};
    ua_fieldmetadata md;
    memset(&md, 0, sizeof md);
    /* Gives types 0 to 25. In the next byte, 11 is odd and so means an array, and 11 >> 1 = 5 is
       the string limit. */
    md.built_in_type = data[0] % 26;
    md.value_rank = (data[1] & 1) ? 1 : -1;
    md.max_string_length = data[1] >> 1;
    md.array_dimensions = dims;
    md.no_of_array_dimensions = 1;
    /* The decoder still stands at the three bytes read here through data, so it is moved past
       them. */
    d->cur->pos += 3;
    ua_variant v;
    if (pubsub_decode_raw(d, &md, &v) != 0) return;
    ua_buffer b;
    ua_buffer_attach(&b, s_out, sizeof s_out);
    ua_encoder e;
    ua_encoder_attach(&e, &b);
    pubsub_encode_raw(&e, &v, &md);
    ua_variant_clear(&v);
}
#endif

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    /* Blocks held since initialization belong to this baseline and do not count as left over. */
    size_t before = mem_heap_in_use();
    ua_buffer b;
    ua_decoder d;
#if defined(FUZZ_TARGET_esdecoder)
    if (size < 1) return 0;
    ua_buffer_attach(&b, (uint8_t*)data + 1, (uint32_t)(size - 1));
    ua_decoder_attach(&d, &b);
    unsigned pick = data[0] % 6;
    if (pick < 5) run_kind(&s_kinds[pick], &d);
    else run_raw(&d, data + 1, size - 1);
#elif defined(FUZZ_TARGET_esdict)
    /* The file form: an ExtensionObject of UABinaryFileDataType; then the same bytes as a bare
       PubSubConfigurationDataType. */
    ua_buffer_attach(&b, (uint8_t*)data, (uint32_t)size);
    ua_decoder_attach(&d, &b);
    run_kind(&s_kinds[2], &d);
    const ua_dict_structure* config = ua_dict_find_structure(0, UA_NS0_PUB_SUB_CONFIGURATION_DATA_TYPE_INDEX);
    ua_pubsubconfigurationdatatype c, cc;
    /* The first pass moved the decoder, so buffer and decoder are attached anew to start at byte
       0. */
    ua_buffer_attach(&b, (uint8_t*)data, (uint32_t)size);
    ua_decoder_attach(&d, &b);
    memset(&c, 0, sizeof c);
    if (ua_dict_decode_structure(&d, config, &c) == 0) {
        ua_buffer ob;
        ua_buffer_attach(&ob, s_out, sizeof s_out);
        ua_encoder e;
        ua_encoder_attach(&e, &ob);
        ua_dict_encode_structure(&e, config, &c);
        memset(&cc, 0, sizeof cc);
        if (ua_pubsubconfiguration_copy(&cc, &c) == 0) {
            /* Unlike in run_kind, the result counts here: a copy must compare equal to its source. */
            if (ua_dict_compare_structure(config, &cc, &c) != 0) abort();
            ua_pubsubconfiguration_clear(&cc);
        }
        ua_pubsubconfiguration_clear(&c);
    }
#else
#error "define FUZZ_TARGET_esdecoder or FUZZ_TARGET_esdict"
#endif
    if (mem_heap_in_use() != before) abort(); /* heap blocks left over */
    return 0;
}
