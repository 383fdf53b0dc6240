/* Generic operations over described structures; the registry of namespace tables. */
#include <embeddedstack/ua_codec.h>
#include <embeddedstack/ua_dict.h>
#include <embeddedstack/ua_memory.h>
#include <embeddedstack/ua_platform.h>

#include <string.h>

/* Encodes, decodes, copies, compares, frees and checks C structures by walking field descriptions
   instead of using code written for one type. Slot 0 of this array is the namespace 0 table and
   ua_dict_register_table appends others behind it; resolve turns a field's namespace and type
   index into a built-in type or a nested structure. The walkers share three layers: a structure
   function picks the union, optional-field or plain walk, a field function handles arrays and
   storage, and a one-element function calls the type's handler or recurses. ua_encoding_init has
   to run first because it supplies the namespace 0 codecs, and ua_encoding_cleanup resets the
   registry. */
static const ua_dict_table* g_tables[UA_DICT_MAX_TABLES] = {&ua_dict_ns0_table};
static unsigned g_num_tables = 1;

/* What a field's type index refers to. */
typedef struct target {
    /* Set for a built-in type and NULL for a structure, while st is the other way round, so a test
       of st tells the two cases apart. codec can be NULL even for a built-in type. */
    const ua_dict_type* type;
    const ua_dict_codec* codec;
    const ua_dict_structure* st;
    size_t size;
} target;

/* The offset counts bytes from the start of the C structure. An array field is stored there as an
   element pointer directly followed by an int32_t count, so with 8-byte pointers the count sits at
   offset + 8. */
#define FIELD_PTR(data, f) ((char*)(data) + (f)->offset)
#define ARRAY_DATA(p) (*(void**)(p))
#define ARRAY_COUNT(p) (*(int32_t*)((char*)(p) + sizeof(void*)))

/* Searches in registration order, so the first table with a given nsindex wins and a later
   duplicate is not reached. */
const ua_dict_table* ua_dict_find_table(uint16_t nsindex)
{
    for (unsigned i = 0; i < g_num_tables; ++i)
        if (g_tables[i] != NULL && g_tables[i]->nsindex == nsindex) return g_tables[i];
    return NULL;
}

/* Looks the type up anew on each call, so a field works only while its table is registered. A
   table without codecs still resolves: copy, compare and free need only the type, while encode and
   decode then report UA_EBADNOTFOUND. */
static int resolve(const ua_dict_field* f, target* t)
{
    memset(t, 0, sizeof *t);
    const ua_dict_table* table = ua_dict_find_table((f->flags & UA_DICT_IS_NS0_FIELD) ? 0 : f->ns);
    if (table == NULL) return UA_EBADNOTFOUND;
    if (f->type_index < table->num_types) {
        t->type = &table->types[f->type_index];
        t->codec = table->codecs != NULL ? &table->codecs[f->type_index] : NULL;
        t->size = t->type->size;
        return 0;
    }
    /* Type indexes run through the built-in types first and continue into the structures. With
       num_types 30, index 29 is types[29] and index 32 is structures[2]. */
    uint32_t s = (uint32_t)f->type_index - table->num_types;
    if (s >= table->num_structures) return UA_EBADNOTFOUND;
    t->st = &table->structures[s];
    t->size = t->st->size;
    return 0;
}

/* Takes the same combined index that fields use, so an index below num_types names a built-in type
   and gives NULL. */
const ua_dict_structure* ua_dict_find_structure(uint16_t nsindex, uint32_t type_index)
{
    const ua_dict_table* t = ua_dict_find_table(nsindex);
    if (t == NULL || type_index < t->num_types || type_index - t->num_types >= t->num_structures) return NULL;
    return &t->structures[type_index - t->num_types];
}

/* Finds a structure by the numeric id of its encoding and returns its combined index through
   struct_index, which may be NULL and stays untouched when nothing is found. Node ids of another
   identifier type never match. */
const ua_dict_structure* ua_dict_find_encodeable(const ua_nodeid* id, uint32_t* struct_index)
{
    if (id == NULL || id->identifier_type != UA_IDTYPE_NUMERIC) return NULL;
    const ua_dict_table* t = ua_dict_find_table(id->nsindex);
    if (t == NULL) return NULL;
    uint32_t want = id->identifier.numeric;
    if (t->encodings != NULL) {
        /* Binary search over the half-open range lo to hi, which requires encodings to be
           ascending by encoding_id. When this list exists its answer is final: a miss does not
           fall through to the searches below. */
        uint32_t lo = 0, hi = t->num_encodings;
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            uint32_t v = t->encodings[mid].encoding_id;
            if (v == want) {
                uint32_t pos = t->encodings[mid].position;
                /* The position comes from table data, so it is checked before it is used as an
                   index into structures. */
                if (pos >= t->num_structures) return NULL;
                if (struct_index != NULL) *struct_index = pos + t->num_types;
                return &t->structures[pos];
            }
            if (v < want) lo = mid + 1;
            else hi = mid;
        }
        return NULL;
    }
    /* Without a separate list the structures themselves can be searched by halves, provided the
       table declares them sorted by encoding_id. Tables of up to 7 structures, or unsorted ones,
       take the linear scan below. */
    if (t->sorted && t->num_structures > 7) {
        uint32_t lo = 0, hi = t->num_structures;
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            uint32_t v = t->structures[mid].encoding_id;
            if (v == want) {
                if (struct_index != NULL) *struct_index = mid + t->num_types;
                return &t->structures[mid];
            }
            if (v < want) lo = mid + 1;
            else hi = mid;
        }
        return NULL;
    }
    for (uint32_t i = 0; i < t->num_structures; ++i) {
        if (t->structures[i].encoding_id == want) {
            if (struct_index != NULL) *struct_index = i + t->num_types;
            return &t->structures[i];
        }
    }
    return NULL;
}

/* Compares names exactly, including case, and scans from the start each time. The returned
   type_index is the combined one, ready for ua_dict_find_structure with namespace 0. */
const ua_dict_structure* ua_dict_ns0_structure(const char* name, uint32_t* type_index)
{
    for (uint32_t i = 0; i < ua_dict_ns0_table.num_structures; ++i) {
        if (strcmp(ua_dict_ns0_table.structures[i].name, name) == 0) {
            if (type_index != NULL) *type_index = i + ua_dict_ns0_table.num_types;
            return &ua_dict_ns0_table.structures[i];
        }
    }
    return NULL;
}

/* ---------------- encode ---------------- */

static int encode_one(ua_encoder* e, const target* t, const void* p)
{
    /* A NULL p means the field has no storage in the C structure but still has to appear on the
       wire. For a structure, a zeroed temporary instance is encoded in its place; a built-in codec
       receives the NULL itself. */
    if (t->st != NULL) {
        if (p != NULL) return ua_dict_encode_structure(e, t->st, p);
        void* zero = mem_heap_calloc(1, t->st->size);
        if (zero == NULL) return UA_EBADNOMEM;
        int r = ua_dict_encode_structure(e, t->st, zero);
        mem_heap_free(zero);
        return r;
    }
    if (t->codec == NULL || t->codec->encode == NULL) return UA_EBADNOTFOUND;
    return t->codec->encode(e, p, t->codec);
}

static int encode_field(ua_encoder* e, const ua_dict_field* f, const void* data)
{
    target t;
    int r = resolve(f, &t);
    if (r != 0) return r;
    const char* p = FIELD_PTR(data, f);
    /* The low three flag bits choose the form: 0 and 1 are a value stored in place, 2 and 3 a
       stored array, 4 and 5 a single value without storage, and 6 and 7 an array without storage,
       written as length 0. */
    switch (f->flags & 0x07) {
    case 0:
    case 1: return encode_one(e, &t, p);
    case 2:
    case 3: {
        int32_t count = ARRAY_COUNT(p);
        const char* elems = (const char*)ARRAY_DATA(p);
        /* The signed count is written as its bit pattern, so a count of -1 goes out as 0xFFFFFFFF.
           For zero and negative counts the length is the whole encoding and the element pointer is
           not looked at. */
        r = ua_encode_uint32(e, (const uint32_t*)&count);
        if (r != 0 || count <= 0) return r;
        if (elems == NULL) return UA_EBADENCODINGERROR;
        /* Elements lie next to each other at a stride of t.size, which for a nested structure is
           the size from its description. The first error ends the loop. */
        for (int32_t i = 0; i < count && r == 0; ++i) r = encode_one(e, &t, elems + (size_t)i * t.size);
        return r;
    }
    case 4:
    case 5: return encode_one(e, &t, NULL);
    default: {
        uint32_t zero = 0;
        return ua_encode_uint32(e, &zero);
    }
    }
}

/* Output is not rolled back on error: what was written before the failing field stays in the
   encoder. */
int ua_dict_encode_structure(ua_encoder* e, const ua_dict_structure* desc, const void* data)
{
    if (desc == NULL || data == NULL) return UA_EBADINVALIDARGUMENT;
    if (desc->num_fields == 0) return 0;
    const ua_dict_field* fs = desc->fields;
    /* The flags of the first field describe the whole structure: it is either the union switch,
       the mask of optional fields, or an ordinary field. */
    uint8_t f0 = fs[0].flags;
    int r = 0;
    if (f0 & UA_DICT_IS_UNION) {
        /* The switch value is also the index of the active field, since fs[0] is the switch
           itself. Value 2 encodes fs[2] alone, and 0 means that no member is set, so only the
           switch is written. */
        uint32_t sw = *(const uint32_t*)FIELD_PTR(data, &fs[0]);
        r = ua_encode_uint32(e, &sw);
        if (r != 0 || sw == 0) return r;
        if (sw >= desc->num_fields) {
            ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: invalid union encoding: %u\n", "ua_dict_encode_structure", sw);
            return UA_EBADENCODINGERROR;
        }
        return encode_field(e, &fs[sw], data);
    }
    if (f0 & UA_DICT_HAS_OPTIONAL_FIELDS) {
        uint32_t mask = *(const uint32_t*)FIELD_PTR(data, &fs[0]);
        r = ua_encode_uint32(e, &mask);
        /* Mask bits are handed out to optional fields alone, in field order. With fields mask, A
           (mandatory), B (optional) and C (optional), a mask of 2 encodes A and C: bit 1 belongs
           to B and is clear, bit 2 belongs to C. */
        uint32_t bit = 1;
        for (uint16_t i = 1; r == 0 && i < desc->num_fields; ++i) {
            if (fs[i].flags & UA_DICT_IS_OPTIONAL) {
                if (mask & bit) r = encode_field(e, &fs[i], data);
                /* The bit moves on even when the field is absent; otherwise the following optional
                   fields would be tested against the wrong bit. */
                bit <<= 1;
            } else {
                r = encode_field(e, &fs[i], data);
            }
        }
        return r;
    }
    for (uint16_t i = 0; r == 0 && i < desc->num_fields; ++i) r = encode_field(e, &fs[i], data);
    return r;
}

/* ---------------- free ---------------- */

static void clear_one(const target* t, void* p)
{
    /* A built-in type without a clear function is skipped. Only the content is released; the
       memory at p itself belongs to the caller. */
    if (t->st != NULL) ua_dict_free_structure(t->st, p);
    else if (t->type->clear != NULL) t->type->clear(p);
}

static void free_field(const ua_dict_field* f, void* data)
{
    target t;
    /* The element size and clear function are unknown without the type, so an unresolvable field
       is left as it is. */
    if (resolve(f, &t) != 0) return;
    char* p = FIELD_PTR(data, f);
    /* Four flag bits matter here, not three as in encoding. Values 8 and 9 are in-place values
       that need no release and end in the default branch, as do fields without storage, while
       arrays are released with or without bit 8. */
    switch (f->flags & 0x0F) {
    case 0:
    case 1: clear_one(&t, p); break;
    case 2:
    case 3:
    case 10:
    case 11: {
        int32_t count = ARRAY_COUNT(p);
        char* elems = (char*)ARRAY_DATA(p);
        if (count > 0 && elems != NULL) {
            /* Elements of a plain array own nothing further, so releasing the block is enough.
               Otherwise the elements have to be cleared first, while the block can still be read. */
            if ((f->flags & UA_DICT_IS_PLAIN) == 0)
                for (int32_t i = 0; i < count; ++i) clear_one(&t, elems + (size_t)i * t.size);
            mem_heap_free(elems);
        }
        /* Resetting pointer and count makes a second free of the same field find an empty array. */
        ARRAY_DATA(p) = NULL;
        ARRAY_COUNT(p) = 0;
        break;
    }
    default: break;
    }
}

/* Releases the fields with an index below upto; besides the normal free it undoes a decode or copy
   that stopped half way. With optional_mask set, field 0 is the mask and is skipped, and the mask
   must still hold its value in data, because it tells which optional fields were filled. */
static void free_fields_before(const ua_dict_structure* desc, void* data, uint16_t upto, int optional_mask)
{
    uint32_t bit = 1;
    uint32_t mask = optional_mask ? *(uint32_t*)FIELD_PTR(data, &desc->fields[0]) : 0;
    for (uint16_t j = optional_mask ? 1 : 0; j < upto; ++j) {
        const ua_dict_field* f = &desc->fields[j];
        if (optional_mask && (f->flags & UA_DICT_IS_OPTIONAL)) {
            if (mask & bit) free_field(f, data);
            bit <<= 1;
        } else {
            free_field(f, data);
        }
    }
}

/* Releases what the fields own but does not reset the switch, the mask or in-place values as a
   whole. Use ua_dict_clear_structure when the instance is going to be used again. */
void ua_dict_free_structure(const ua_dict_structure* desc, void* data)
{
    if (desc == NULL || data == NULL || desc->num_fields == 0) return;
    const ua_dict_field* fs = desc->fields;
    if (fs[0].flags & UA_DICT_IS_UNION) {
        uint32_t sw = *(uint32_t*)FIELD_PTR(data, &fs[0]);
        if (sw == 0) return;
        if (sw >= desc->num_fields) {
            ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: invalid union encoding: %u\n", "ua_dict_free_structure", sw);
            return;
        }
        /* The members of a union may share storage, so only the one named by the switch may be
           released. */
        free_field(&fs[sw], data);
        return;
    }
    if (fs[0].flags & UA_DICT_HAS_OPTIONAL_FIELDS) {
        free_fields_before(desc, data, desc->num_fields, 1);
        return;
    }
    free_fields_before(desc, data, desc->num_fields, 0);
}

/* Afterwards the instance is all zero: arrays are empty and a union has no member. data must span
   at least desc->size bytes, as that many are overwritten. */
void ua_dict_clear_structure(const ua_dict_structure* desc, void* data)
{
    if (desc == NULL || data == NULL) return;
    ua_dict_free_structure(desc, data);
    memset(data, 0, desc->size);
}

/* ---------------- decode ---------------- */

static int decode_one(ua_decoder* d, const target* t, void* p)
{
    if (t->st != NULL) {
        if (p != NULL) return ua_dict_decode_structure(d, t->st, p);
        /* A field without storage still occupies bytes in the stream, so it is decoded into a
           temporary instance and dropped. On failure the structure decoder has already released
           the fields it completed, which is why only the block is freed then. */
        void* tmp = mem_heap_calloc(1, t->st->size);
        if (tmp == NULL) return UA_EBADNOMEM;
        int r = ua_dict_decode_structure(d, t->st, tmp);
        if (r == 0) ua_dict_free_structure(t->st, tmp);
        mem_heap_free(tmp);
        return r;
    }
    if (t->codec == NULL || t->codec->decode == NULL) return UA_EBADNOTFOUND;
    return t->codec->decode(d, p, t->codec);
}

/* Reads the length as unsigned and reinterprets it, so 0xFFFFFFFF becomes -1, the null array.
   Checking the configured limit here, before the caller allocates, keeps a short message from
   requesting a huge block. */
static int decode_array_length(ua_decoder* d, int32_t* count)
{
    static const char* fn = "ua_dict_decode_array_length";
    int r = ua_decode_uint32(d, (uint32_t*)count);
    if (r != 0) {
        *count = 0;
        return r;
    }
    if (*count < -1) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: invalid array length: %i\n", fn, *count);
        /* The rejected value stays in *count, so a caller that stores it in a structure has to
           reset it, as decode_field does. */
        return UA_EBADDECODINGERROR;
    }
    if (*count > ua_limits.max_array) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: array length exceeds configured limit: %i\n", fn, *count);
        return UA_EBADLIMITEXCEEDED;
    }
    return 0;
}

static int decode_field(ua_decoder* d, const ua_dict_field* f, void* data)
{
    char* p = FIELD_PTR(data, f);
    uint8_t kind = f->flags & 0x07;
    target t;
    int r;
    if (kind == 2 || kind == 3) {
        /* The pointer is set to NULL first and gets the block only after the last element
           succeeded, so a failed array never leaves a dangling pointer behind. */
        ARRAY_DATA(p) = NULL;
        r = decode_array_length(d, &ARRAY_COUNT(p));
        if (r != 0) {
            ARRAY_COUNT(p) = 0;
            return r;
        }
        int32_t count = ARRAY_COUNT(p);
        /* The count is kept as read, so null (-1) and empty (0) stay distinguishable. The type is
           resolved only after this, hence an empty array of an unregistered type still decodes. */
        if (count <= 0) return 0;
        r = resolve(f, &t);
        if (r != 0) {
            ARRAY_COUNT(p) = 0;
            return r;
        }
        char* elems = (char*)mem_heap_calloc((size_t)count, t.size);
        if (elems == NULL) {
            ARRAY_COUNT(p) = 0;
            return UA_EBADNOMEM;
        }
        for (int32_t i = 0; i < count; ++i) {
            r = decode_one(d, &t, elems + (size_t)i * t.size);
            if (r != 0) {
                /* If element 3 fails, elements 0 to 2 are cleared here. Element 3 is left out,
                   because a nested structure cleans up after itself when its decoding fails. */
                for (int32_t j = 0; j < i; ++j) {
                    if (t.st != NULL) ua_dict_clear_structure(t.st, elems + (size_t)j * t.size);
                    else if (t.type->clear != NULL) t.type->clear(elems + (size_t)j * t.size);
                }
                mem_heap_free(elems);
                ARRAY_COUNT(p) = 0;
                return r;
            }
        }
        ARRAY_DATA(p) = elems;
        return 0;
    }
    r = resolve(f, &t);
    if (r != 0) return r;
    switch (kind) {
    case 0:
    case 1: return decode_one(d, &t, p);
    case 4:
    case 5: return decode_one(d, &t, NULL);
    default: {
        /* An array without storage: the elements are decoded one after the other and dropped,
           which moves the decoder past them. A null array runs the loop zero times. */
        int32_t count;
        r = decode_array_length(d, &count);
        for (int32_t i = 0; r == 0 && i < count; ++i) r = decode_one(d, &t, NULL);
        return r;
    }
    }
}

int ua_dict_decode_structure(ua_decoder* d, const ua_dict_structure* desc, void* data)
{
    static const char* fn = "ua_dict_decode_structure";
    if (desc == NULL || data == NULL) return UA_EBADINVALIDARGUMENT;
    /* Nested structures come back through this function, so the counter in the decoder bounds
       recursion driven by the input. The check precedes the increment; all later paths reach the
       decrement at the end, and a return in between would leave the depth too high for the rest of
       the message. */
    if (d->depth >= ua_limits.max_depth) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: configured call depth reached\n", fn);
        return UA_EBADCALLDEPTH;
    }
    d->depth++;
    int r = 0;
    const ua_dict_field* fs = desc->fields;
    /* Tested first because without fields there is no fs[0] to inspect; such a structure consumes
       no input. */
    if (desc->num_fields == 0) {
    } else if (fs[0].flags & UA_DICT_IS_UNION) {
        uint32_t* sw = (uint32_t*)FIELD_PTR(data, &fs[0]);
        r = ua_decode_uint32(d, sw);
        if (r == 0 && *sw != 0) {
            if (*sw >= desc->num_fields) {
                ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: invalid union encoding: %u\n", fn, *sw);
                *sw = 0;
                r = UA_EBADDECODINGERROR;
            } else {
                r = decode_field(d, &fs[*sw], data);
                /* The failed member has released its own parts, so the switch goes back to 0 and a
                   later free treats the union as empty. */
                if (r != 0) *sw = 0;
            }
        }
    } else if (fs[0].flags & UA_DICT_HAS_OPTIONAL_FIELDS) {
        uint32_t* mask = (uint32_t*)FIELD_PTR(data, &fs[0]);
        r = ua_decode_uint32(d, mask);
        uint32_t bit = 1;
        uint16_t i = 1;
        for (; r == 0 && i < desc->num_fields; ++i) {
            if (fs[i].flags & UA_DICT_IS_OPTIONAL) {
                if (*mask & bit) r = decode_field(d, &fs[i], data);
                bit <<= 1;
            } else {
                r = decode_field(d, &fs[i], data);
            }
        }
        if (r != 0) {
            /* The loop increments i once more after a failure. If field 3 fails, i is 4 and fields
               1 and 2 are released. If reading the mask failed, i is still 1 and there is nothing
               to undo. The mask is zeroed only afterwards, since the release reads it. */
            if (i > 1) free_fields_before(desc, data, (uint16_t)(i - 1), 1);
            *mask = 0;
        }
    } else {
        for (uint16_t i = 0; i < desc->num_fields; ++i) {
            r = decode_field(d, &fs[i], data);
            if (r != 0) {
                /* The failing field i is excluded; decode_field has already dealt with it. */
                free_fields_before(desc, data, i, 0);
                break;
            }
        }
    }
    d->depth--;
    return r;
}

/* ---------------- copy ---------------- */

static int copy_one(const target* t, void* dst, const void* src)
{
    if (t->st != NULL) return ua_dict_copy_structure(t->st, dst, src);
    /* Without a copy function the value is copied byte by byte, which is right only for types that
       hold no pointers. */
    if (t->type->copy != NULL) return t->type->copy(dst, src);
    memcpy(dst, src, t->size);
    return 0;
}

static int copy_field(const ua_dict_field* f, void* dst, const void* src)
{
    target t;
    int r = resolve(f, &t);
    if (r != 0) return r;
    char* dp = FIELD_PTR(dst, f);
    const char* sp = FIELD_PTR(src, f);
    switch (f->flags & 0x0F) {
    case 0:
    case 1: return copy_one(&t, dp, sp);
    case 2:
    case 3:
    case 10:
    case 11: {
        int32_t count = ARRAY_COUNT(sp);
        const char* elems = (const char*)ARRAY_DATA(sp);
        /* The old content of dst is overwritten without being released. The count is taken over
           even if it is zero or negative, so a null array stays a null array. */
        ARRAY_COUNT(dp) = count;
        ARRAY_DATA(dp) = NULL;
        if (count <= 0 || elems == NULL) return 0;
        char* block = (char*)mem_heap_calloc((size_t)count, t.size);
        if (block == NULL) {
            ARRAY_COUNT(dp) = 0;
            return UA_EBADNOMEM;
        }
        if (f->flags & UA_DICT_IS_PLAIN) {
            memcpy(block, elems, (size_t)count * t.size);
        } else {
            for (int32_t i = 0; i < count; ++i) {
                r = copy_one(&t, block + (size_t)i * t.size, elems + (size_t)i * t.size);
                if (r != 0) {
                    /* Undoes the elements before the failing one. The destination pointer is still
                       NULL at this point, so dst ends up with an empty array. */
                    for (int32_t j = 0; j < i; ++j) clear_one(&t, block + (size_t)j * t.size);
                    mem_heap_free(block);
                    ARRAY_COUNT(dp) = 0;
                    return r;
                }
            }
        }
        ARRAY_DATA(dp) = block;
        return 0;
    }
    case 8:
    /* In-place values with bit 8 set are copied flat, without calling the type's copy function. */
    case 9: memcpy(dp, sp, t.size); return 0;
    default: return 0;
    }
}

/* Makes a deep copy. dst must not own anything beforehand, because its arrays are overwritten and
   not freed. On failure the copied parts are released again, so the caller has nothing to clean
   up. */
int ua_dict_copy_structure(const ua_dict_structure* desc, void* dst, const void* src)
{
    if (desc == NULL || dst == NULL || src == NULL) return UA_EBADINVALIDARGUMENT;
    if (desc->num_fields == 0) return 0;
    const ua_dict_field* fs = desc->fields;
    int r = 0;
    if (fs[0].flags & UA_DICT_IS_UNION) {
        /* The destination switch stays 0 until the member has been copied, so after an error dst
           reads as an empty union. */
        uint32_t* dsw = (uint32_t*)FIELD_PTR(dst, &fs[0]);
        uint32_t sw = *(const uint32_t*)FIELD_PTR(src, &fs[0]);
        *dsw = 0;
        if (sw == 0) return 0;
        if (sw >= desc->num_fields) {
            ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: invalid union encoding: %u\n", "ua_dict_copy_structure", sw);
            return UA_EBADINVALIDARGUMENT;
        }
        r = copy_field(&fs[sw], dst, src);
        if (r == 0) *dsw = sw;
        return r;
    }
    if (fs[0].flags & UA_DICT_HAS_OPTIONAL_FIELDS) {
        /* The mask is stored in dst before the fields are copied, because free_fields_before reads
           it from dst if a copy fails. It is set to 0 only after that release. */
        uint32_t* dmask = (uint32_t*)FIELD_PTR(dst, &fs[0]);
        uint32_t mask = *(const uint32_t*)FIELD_PTR(src, &fs[0]);
        *dmask = mask;
        uint32_t bit = 1;
        uint16_t i = 1;
        for (; r == 0 && i < desc->num_fields; ++i) {
            if (fs[i].flags & UA_DICT_IS_OPTIONAL) {
                if (mask & bit) r = copy_field(&fs[i], dst, src);
                bit <<= 1;
            } else {
                r = copy_field(&fs[i], dst, src);
            }
        }
        if (r != 0) {
            free_fields_before(desc, dst, (uint16_t)(i - 1), 1);
            *dmask = 0;
        }
        return r;
    }
    for (uint16_t i = 0; i < desc->num_fields; ++i) {
        r = copy_field(&fs[i], dst, src);
        if (r != 0) {
            free_fields_before(desc, dst, i, 0);
            return r;
        }
    }
    return 0;
}

/* ---------------- compare ---------------- */

static int compare_one(const target* t, const void* a, const void* b)
{
    if (t->st != NULL) return ua_dict_compare_structure(t->st, a, b);
    /* A built-in type without a compare function counts as equal; validate_structure rejects such
       types for fields that have storage. */
    if (t->type->compare == NULL) return 0;
    return t->type->compare(a, b);
}

static int compare_field(const ua_dict_field* f, const void* a, const void* b)
{
    if (f->flags & UA_DICT_NO_STORAGE) return 0;
    target t;
    int r = resolve(f, &t);
    if (r != 0) return r;
    const char* pa = FIELD_PTR(a, f);
    const char* pb = FIELD_PTR(b, f);
    if ((f->flags & UA_DICT_IS_ARRAY) == 0) return compare_one(&t, pa, pb);
    int32_t ca = ARRAY_COUNT(pa), cb = ARRAY_COUNT(pb);
    /* The count decides before any content: 2 elements sort before 3 whatever they hold, and a
       null array (-1) before an empty one (0). */
    if (ca != cb) return ca < cb ? -1 : 1;
    const char* ea = (const char*)ARRAY_DATA(pa);
    const char* eb = (const char*)ARRAY_DATA(pb);
    if (ca <= 0) return 0;
    if (ea == NULL || eb == NULL) return ea == eb ? 0 : (ea == NULL ? -1 : 1);
    for (int32_t i = 0; i < ca; ++i) {
        r = compare_one(&t, ea + (size_t)i * t.size, eb + (size_t)i * t.size);
        if (r != 0) return r;
    }
    return 0;
}

/* Gives an ordering for instances of the same description: negative, 0 or positive, decided by the
   first difference in field order. desc, a and b have to be valid pointers. */
int ua_dict_compare_structure(const ua_dict_structure* desc, const void* a, const void* b)
{
    if (desc->num_fields == 0) return 0;
    const ua_dict_field* fs = desc->fields;
    if (fs[0].flags & UA_DICT_IS_UNION) {
        uint32_t sa = *(const uint32_t*)FIELD_PTR(a, &fs[0]), sb = *(const uint32_t*)FIELD_PTR(b, &fs[0]);
        if (sa != sb) return sa < sb ? -1 : 1;
        if (sa == 0) return 0;
        if (sa >= desc->num_fields) {
            ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: invalid union encoding: %u\n", "ua_dict_compare_structure", sa);
            return UA_EBADINVALIDARGUMENT;
        }
        return compare_field(&fs[sa], a, b);
    }
    if (fs[0].flags & UA_DICT_HAS_OPTIONAL_FIELDS) {
        uint32_t ma = *(const uint32_t*)FIELD_PTR(a, &fs[0]), mb = *(const uint32_t*)FIELD_PTR(b, &fs[0]);
        /* Different masks decide the order at once. From here on both masks are equal, so testing
           ma alone tells which optional fields are present in both instances. */
        if (ma != mb) return ma < mb ? -1 : 1;
        uint32_t bit = 1;
        for (uint16_t i = 1; i < desc->num_fields; ++i) {
            int r = 0;
            if (fs[i].flags & UA_DICT_IS_OPTIONAL) {
                if (ma & bit) r = compare_field(&fs[i], a, b);
                bit <<= 1;
            } else {
                r = compare_field(&fs[i], a, b);
            }
            if (r != 0) return r;
        }
        return 0;
    }
    for (uint16_t i = 0; i < desc->num_fields; ++i) {
        int r = compare_field(&fs[i], a, b);
        if (r != 0) return r;
    }
    return 0;
}

/* ---------------- validation and registry ---------------- */

int validate_structure(const ua_dict_structure* desc, int depth, int max_depth)
{
    static const char* fn = "validate_structure";
/* Logs the specific reason and then jumps to the shared exit, which adds the field and structure
   names. The do-while wrapper makes it a single statement, so it can follow an if without braces. */
#define VFAIL(...)                                                        \
    do {                                                                  \
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, __VA_ARGS__);         \
        goto field_failed;                                                \
    } while (0)
    /* Counts this structure plus the nested ones, once per use: two fields of the same leaf
       structure give 3. A failure is returned as -1. */
    int total = 1;
    size_t sum = 0;
    const ua_dict_field* f = NULL;
    /* The depth limit also ends the walk for a description that contains itself, which is rejected
       this way. */
    if (depth >= max_depth) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "%s: max call depth reached\n", fn);
        goto failed;
    }
    if (desc->num_fields == 0) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "%s: structure has zero fields\n", fn);
        goto failed;
    }
    if (desc->size == 0) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "%s: structure has zero size\n", fn);
        goto failed;
    }
    for (uint16_t i = 0; i < desc->num_fields; ++i) {
        f = &desc->fields[i];
        int ns0 = (f->flags & UA_DICT_IS_NS0_FIELD) != 0;
        const ua_dict_table* table = ua_dict_find_table(ns0 ? 0 : f->ns);
        if (table == NULL) VFAIL("%s: Could not find table for namespace %u\n", fn, (unsigned)f->ns);
        /* The flag and the namespace number have to agree, because resolve picks table 0 by the
           flag alone and ignores ns when it is set. */
        if (ns0 && f->ns != 0) VFAIL("%s: field has flag UA_DICT_IS_NS0_FIELD set but is from %u\n", fn, (unsigned)f->ns);
        if (!ns0 && f->ns == 0) VFAIL("%s: field is from namespace 0, but does not have flag UA_DICT_IS_NS0_FIELD\n", fn);
        if (f->type_index == 0 && f->ns == 0) VFAIL("%s: invalid field: type=0 and namespace=0\n", fn);
        int storage = (f->flags & UA_DICT_NO_STORAGE) == 0;
        size_t size = 0;
        if (f->type_index < table->num_types) {
            const ua_dict_type* t = &table->types[f->type_index];
            if (storage) {
                if (t->size == 0) VFAIL("%s: field has zero size\n", fn);
                if (t->compare == NULL) VFAIL("%s: field does not have compare function\n", fn);
                /* Plain fields get by without clear and copy functions; others need both, since
                   freeing and copying rely on them. */
                if ((f->flags & UA_DICT_IS_PLAIN) == 0) {
                    if (t->clear == NULL) VFAIL("%s: field does not have clear function\n", fn);
                    if (t->copy == NULL) VFAIL("%s: field does not have copy function\n", fn);
                }
            }
            size = t->size;
        } else {
            uint32_t s = (uint32_t)f->type_index - table->num_types;
            if (s >= table->num_structures)
                VFAIL("%s: could not find structure for the field, the namespace or type may be invalid\n", fn);
            int r = validate_structure(&table->structures[s], depth + 1, max_depth);
            if (r < 0) goto field_failed_quiet;
            total += r;
            size = table->structures[s].size;
        }
        /* Padding is not counted, so the sum is a lower bound. With 8-byte pointers, a 4-byte
           value and an array add up to 4 + 12 = 16, while the aligned C structure takes 24 and
           passes. */
        if (storage) sum += (f->flags & UA_DICT_IS_ARRAY) ? sizeof(void*) + sizeof(int32_t) : size;
    }
    /* Union members may overlap, so their sum says nothing about the size of the structure. */
    if ((desc->fields[0].flags & UA_DICT_IS_UNION) == 0 && desc->size < sum) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "%s: the size of the structure is less than the sum of its fields\n", fn);
        goto failed;
    }
    return total;
field_failed_quiet:
/* A nested failure lands here too, so each level adds its field and structure and the log shows
   the path from the innermost error outwards. */
field_failed:
    ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "%s: error in field %s\n", fn, f->name != NULL ? f->name : "");
failed:
    ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "%s: error in structure %s\n", fn, desc->name != NULL ? desc->name : "");
    return -1;
#undef VFAIL
}

/* Checks each structure as a root at depth 0 and stops at the first failure. The total counts
   nested structures again for each use, so it can exceed count. */
int ua_dict_validate_table(uint16_t count, const ua_dict_structure* structures)
{
    int total = 0;
    for (uint16_t i = 0; i < count; ++i) {
        int r = validate_structure(&structures[i], 0, (int)ua_limits.max_depth);
        if (r < 0) return r;
        total += r;
    }
    return total;
}

/* codecs is indexed like the table's types and is kept by pointer, so it has to stay valid until
   the registry is cleared. Slot 0 is set before validation, because validate_structure looks field
   types up through the registry. */
int ua_dict_init(const ua_dict_codec* codecs)
{
    ua_dict_ns0_table.codecs = codecs;
    g_tables[0] = &ua_dict_ns0_table;
    if (g_num_tables == 0) g_num_tables = 1;
    int r = ua_dict_validate_table(ua_dict_ns0_table.num_structures, ua_dict_ns0_table.structures);
    return r < 0 ? r : 0;
}

/* Stores the pointer only, so the table must outlive its registration. Namespace 0 is reserved for
   the table in slot 0. The content is not checked here; ua_dict_validate_table does that, and it
   finds a table's own types only once the table is registered. */
int ua_dict_register_table(const ua_dict_table* table)
{
    if (table == NULL || table->nsindex == 0) return UA_EBADINVALIDARGUMENT;
    if (g_num_tables >= UA_DICT_MAX_TABLES) return UA_EBADLIMITEXCEEDED;
    g_tables[g_num_tables++] = table;
    return 0;
}

/* For tables not marked builtin, the structures and their field arrays are handed to
   mem_heap_free, so they must come from that heap and the memory layout must still be up. The
   field arrays go first, as their pointers are stored in the structures. */
void ua_dict_clear_tables(void)
{
    for (unsigned i = 1; i < UA_DICT_MAX_TABLES; ++i) {
        const ua_dict_table* t = g_tables[i];
        if (t != NULL && !t->builtin) {
            for (uint16_t s = 0; s < t->num_structures; ++s) mem_heap_free((void*)t->structures[s].fields);
            mem_heap_free((void*)t->structures);
        }
        g_tables[i] = NULL;
    }
    ua_dict_ns0_table.codecs = NULL;
    g_num_tables = 1;
}

/* ---------------- service contexts ---------------- */

static const ua_servicecontext g_service_contexts[7] = {
    {397, 395, 0, {0}}, {440, 438, 0, {0}}, {452, 450, 1, {0}}, {455, 453, 0, {0}},
    {476, 474, 0, {0}}, {569, 567, 0, {0}}, {12212, 12194, 0, {0}},
};

/* Requires both id columns to be strictly ascending, so duplicates fail as well. In the table
   above, 397, 440, 452 and 395, 438, 450 begin the two sequences. An empty table passes. */
int ua_servicecontext_validate(const ua_servicecontext* t, unsigned count)
{
    static const char* fn = "ua_servicecontext_validate_table";
    if (count == 0) return 0;
    /* Entry 0 has no predecessor, so it is checked against 0. Together with the ascending order
       this rules out a zero id anywhere in the table. */
    if (t[0].encoding_id == 0) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: encoding ids of index %u are not ascending: %u <= %u\n", fn, 0u,
                 0u, 0u);
        return -1;
    }
    if (t[0].type_id == 0) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: type ids of index %u are not ascending: %u <= %u\n", fn, 0u, 0u,
                 0u);
        return -1;
    }
    for (unsigned i = 1; i < count; ++i) {
        if (t[i].encoding_id <= t[i - 1].encoding_id) {
            ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: encoding ids of index %u are not ascending: %u <= %u\n", fn,
                     i, (unsigned)t[i].encoding_id, (unsigned)t[i - 1].encoding_id);
            return -1;
        }
        if (t[i].type_id <= t[i - 1].type_id) {
            ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: type ids of index %u are not ascending: %u <= %u\n", fn, i,
                     (unsigned)t[i].type_id, (unsigned)t[i - 1].type_id);
            return -1;
        }
    }
    return 0;
}

int ua_servicecontext_validate_table(void) { return ua_servicecontext_validate(g_service_contexts, 7); }

/* The service contexts are checked first, and if that fails the codecs are not installed. */
int ua_encoding_init(void)
{
    int r = ua_servicecontext_validate_table();
    if (r != 0) return r;
    return ua_dict_init(ua_ns0_codecs);
}

void ua_encoding_cleanup(void) { ua_dict_clear_tables(); }

/* ---------------- helpers of the stack core ---------------- */

void ua_pubsubconfiguration_init(ua_pubsubconfigurationdatatype* v) { memset(v, 0, sizeof *v); }

/* If the lookup finds no description, the clear does nothing, because it accepts a NULL desc. */
void ua_pubsubconfiguration_clear(ua_pubsubconfigurationdatatype* v)
{
    ua_dict_clear_structure(ua_dict_find_structure(0, UA_NS0_PUB_SUB_CONFIGURATION_DATA_TYPE_INDEX), v);
}

/* dst should be freshly initialized or cleared, since its old arrays are not freed. A missing
   description yields UA_EBADINVALIDARGUMENT. */
int ua_pubsubconfiguration_copy(ua_pubsubconfigurationdatatype* dst, const ua_pubsubconfigurationdatatype* src)
{
    return ua_dict_copy_structure(ua_dict_find_structure(0, UA_NS0_PUB_SUB_CONFIGURATION_DATA_TYPE_INDEX), dst, src);
}

/* The zeroed state means empty arrays and unset unions, so clearing right after init has nothing
   to free. */
void ua_publisheddataset_init(ua_publisheddatasetdatatype* v) { memset(v, 0, sizeof *v); }
void ua_uabinaryfile_init(ua_uabinaryfiledatatype* v) { memset(v, 0, sizeof *v); }

void ua_uabinaryfile_clear(ua_uabinaryfiledatatype* v)
{
    ua_dict_clear_structure(ua_dict_find_structure(0, UA_NS0_UA_BINARY_FILE_DATA_TYPE_INDEX), v);
}

/* On failure, fields decoded up to that point have already been released by the structure decoder. */
int ua_decode_uabinaryfile(ua_decoder* dec, ua_uabinaryfiledatatype* v)
{
    return ua_dict_decode_structure(dec, ua_dict_find_structure(0, UA_NS0_UA_BINARY_FILE_DATA_TYPE_INDEX), v);
}
