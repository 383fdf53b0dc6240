/* Compare, copy and clear of the built-in value records; NodeId text forms. */
#include <embeddedstack/ua_dict.h>
#include <embeddedstack/ua_memory.h>
#include <embeddedstack/ua_platform.h>
#include <embeddedstack/ua_types.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

/* Gives each built-in value type an order, a deep copy and a release, and renders node ids as
   text. Records made of parts call the functions of those parts, while variants pick theirs at run
   time from a table indexed by type number, so variants, data values and extension objects can
   nest and recurse through one another. A copy allocates from the mem_heap functions and hands the
   memory to its destination, which the matching clear later gives back. Copies overwrite the
   destination without releasing it, so clear it first if it holds memory. A failed step undoes
   what the same call has already allocated. */
#define CMP(a, b) ((a) < (b) ? -1 : ((a) > (b) ? 1 : 0))

/* ---- scalars ---- */
int ua_boolean_compare(const uint8_t* a, const uint8_t* b)
{
    /* Bytes other than 0 all count as true, so 1 and 2 compare equal; a plain numeric comparison
       would tell them apart. */
    if (*a == *b || (*a != 0 && *b != 0)) return 0;
    return *a != 0 ? 1 : -1;
}
int ua_sbyte_compare(const int8_t* a, const int8_t* b) { return CMP(*a, *b); }
int ua_byte_compare(const uint8_t* a, const uint8_t* b) { return CMP(*a, *b); }
int ua_int16_compare(const int16_t* a, const int16_t* b) { return CMP(*a, *b); }
int ua_uint16_compare(const uint16_t* a, const uint16_t* b) { return CMP(*a, *b); }
int ua_int32_compare(const int32_t* a, const int32_t* b) { return CMP(*a, *b); }
int ua_uint32_compare(const uint32_t* a, const uint32_t* b) { return CMP(*a, *b); }
int ua_int64_compare(const int64_t* a, const int64_t* b) { return CMP(*a, *b); }
int ua_uint64_compare(const uint64_t* a, const uint64_t* b) { return CMP(*a, *b); }
int ua_statuscode_compare(const uint32_t* a, const uint32_t* b) { return CMP(*a, *b); }
/* The cast makes the order unsigned: a negative value such as -1 becomes the largest 64-bit number
   and sorts after the non-negative ones. */
int ua_datetime_compare(const int64_t* a, const int64_t* b) { return CMP((uint64_t)*a, (uint64_t)*b); }
void ua_datetime_clear(int64_t* v) { *v = 0; }
int ua_float_compare(const float* a, const float* b)
{
    /* NaN fails both tests in CMP and would look equal to any number. Here two NaNs are equal and
       a NaN sorts before every number, which keeps the order consistent. */
    if (isnan(*a) || isnan(*b)) return isnan(*a) && isnan(*b) ? 0 : (isnan(*a) ? -1 : 1);
    return CMP(*a, *b);
}
int ua_double_compare(const double* a, const double* b)
{
    /* Same NaN rule as for float: equal to another NaN, below any number. */
    if (isnan(*a) || isnan(*b)) return isnan(*a) && isnan(*b) ? 0 : (isnan(*a) ? -1 : 1);
    return CMP(*a, *b);
}

/* ---- String ---- */
void ua_string_init(ua_string* s) { memset(s, 0, sizeof *s); }

/* Works for owned and borrowed text alike, and resets the record so that a second clear finds
   nothing to free. */
void ua_string_clear(ua_string* s)
{
    if (s == NULL) return;
    /* Only the owner flag tells heap text from text attached by ua_string_attach_const, which must
       not be freed here. */
    if ((s->len_flags & UA_STRING_OWNER) != 0) mem_heap_free(s->data);
    s->data = NULL;
    s->len_flags = 0;
}

/* Borrows the text instead of copying it. The owner flag stays off, so the caller keeps the text
   alive for as long as s is used. Whatever s held before is not released. */
void ua_string_attach_const(ua_string* s, const char* text)
{
    s->data = (char*)text;
    /* The mask keeps an oversized length from spilling into the flag bits. A null text gives a
       null string of length 0. */
    s->len_flags = text != NULL ? (uint32_t)strlen(text) & UA_STRING_LENMASK : 0;
}

/* Capacity counts the terminating zero. The new string owns its buffer but has length 0; the
   caller writes the characters and then stores the length together with the owner flag, as
   ua_nodeid_to_string does. On failure s is left untouched. */
int ua_string_alloc(ua_string* s, int64_t capacity)
{
    if (s == NULL || capacity < 1 || capacity > INT32_MAX) return UA_EBADINVALIDARGUMENT;
    char* p = (char*)mem_heap_alloc((size_t)capacity);
    if (p == NULL) return UA_EBADNOMEM;
    p[0] = '\0';
    s->data = p;
    s->len_flags = UA_STRING_OWNER;
    return 0;
}

uint32_t ua_string_length(const ua_string* s)
{
    /* Null pointers and null strings both report 0, so callers need no test of their own before
       asking for a length. */
    return s == NULL || s->data == NULL ? 0 : s->len_flags & UA_STRING_LENMASK;
}
const char* ua_string_data(const ua_string* s) { return s != NULL ? s->data : NULL; }
int ua_string_is_null(const ua_string* s) { return s == NULL || s->data == NULL; }
/* Empty means that a buffer exists but holds no characters; a null string is therefore not empty
   here. */
int ua_string_is_empty(const ua_string* s) { return s != NULL && s->data != NULL && ua_string_length(s) == 0; }

/* Orders by length first and by bytes second, so this is not alphabetical: "b" sorts before "aa".
   A null string and an empty one both have length 0 and compare equal. */
int ua_string_compare(const ua_string* a, const ua_string* b)
{
    if (a == NULL || b == NULL) return a == b ? 0 : (a == NULL ? -1 : 1);
    uint32_t la = ua_string_length(a), lb = ua_string_length(b);
    if (la != lb) return la < lb ? -1 : 1;
    if (la == 0) return 0;
    int r = memcmp(a->data, b->data, la);
    /* memcmp promises only the sign of its result, so CMP reduces it to -1, 0 or 1. */
    return CMP(r, 0);
}

/* The result owns its buffer even when the source only borrowed its text. Bytes are copied by
   length, so zeros inside the text survive. */
int ua_string_copy(ua_string* dst, const ua_string* src)
{
    if (dst == NULL || src == NULL) return UA_EBADINVALIDARGUMENT;
    if (src->data == NULL) {
        ua_string_init(dst);
        return 0;
    }
    uint32_t len = ua_string_length(src);
    /* The extra byte is for the terminator. It also means that an empty source gets a real buffer,
       which keeps it distinct from a null one. */
    char* p = (char*)mem_heap_alloc((size_t)len + 1);
    if (p == NULL) {
        /* Resetting dst lets the caller clear it after a failure without freeing a stale pointer. */
        ua_string_init(dst);
        return UA_EBADNOMEM;
    }
    if (len > 0) memcpy(p, src->data, len);
    p[len] = '\0';
    dst->data = p;
    dst->len_flags = len | UA_STRING_OWNER;
    return 0;
}

/* ---- ByteString ---- */
void ua_bytestring_clear(ua_bytestring* b)
{
    if (b == NULL) return;
    /* There is no owner flag as in ua_string, so data must come from the mem_heap functions or be
       null. */
    mem_heap_free(b->data);
    b->data = NULL;
    /* Length 0 makes the cleared record count as empty; ua_bytestring_is_null would need a
       negative length. */
    b->length = 0;
}
int32_t ua_bytestring_length(const ua_bytestring* b) { return b == NULL || b->length < 0 ? 0 : b->length; }
const uint8_t* ua_bytestring_data(const ua_bytestring* b) { return b != NULL ? b->data : NULL; }
int ua_bytestring_is_null(const ua_bytestring* b) { return b == NULL || (b->data == NULL && b->length < 0); }

/* Compares raw lengths, so a null value with length -1 sorts before an empty one with length 0,
   whereas strings treat the two as equal. Neither pointer may be null. */
int ua_bytestring_compare(const ua_bytestring* a, const ua_bytestring* b)
{
    if (a->length != b->length) return a->length < b->length ? -1 : 1;
    if (a->length <= 0) return 0;
    /* Reached only with equal positive lengths; a record that lacks its data sorts first instead
       of being handed to memcmp. */
    if (a->data == NULL || b->data == NULL) return a->data == b->data ? 0 : (a->data == NULL ? -1 : 1);
    int r = memcmp(a->data, b->data, (size_t)a->length);
    return CMP(r, 0);
}

int ua_bytestring_copy(ua_bytestring* dst, const ua_bytestring* src)
{
    if (dst == NULL || src == NULL) return UA_EBADINVALIDARGUMENT;
    if (src->data != NULL && src->length > 0) {
        uint8_t* p = (uint8_t*)mem_heap_alloc((size_t)src->length);
        if (p == NULL) {
            dst->data = NULL;
            dst->length = 0;
            return UA_EBADNOMEM;
        }
        memcpy(p, src->data, (size_t)src->length);
        dst->data = p;
        dst->length = src->length;
        return 0;
    }
    dst->data = NULL;
    /* Keeps null and empty apart without allocating: any negative length becomes -1, and
       everything else that has no bytes to copy becomes 0. */
    dst->length = src->length < 0 ? -1 : 0;
    return 0;
}

int ua_bytestring_to_base64(char* buf, size_t size, const ua_bytestring* b)
{
    /* A negative length is encoded as zero bytes, but b itself is dereferenced and must not be
       null. */
    return ua_base64_encode(b->data, (size_t)ua_bytestring_length(b), buf, size);
}

/* ---- Guid ---- */
void ua_guid_clear(ua_guid* g) { memset(g, 0, sizeof *g); }
/* Compares memory bytes, not field values. On a little-endian machine data1 = 0x100 is stored as
   00 01 00 00 and sorts before data1 = 1, stored as 01 00 00 00. The order is stable but not
   numeric. */
int ua_guid_compare(const ua_guid* a, const ua_guid* b)
{
    int r = memcmp(a, b, sizeof *a);
    return CMP(r, 0);
}
int ua_guid_copy(ua_guid* dst, const ua_guid* src)
{
    memcpy(dst, src, sizeof *dst);
    return 0;
}
int ua_guid_print(char* buf, size_t size, const ua_guid* g)
{
    /* Produces 36 characters in groups of 8, 4, 4, 4 and 12 hex digits, so a caller needs at least
       37 bytes. */
    return ua_snprintf(buf, size, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g->data1, g->data2, g->data3,
                       g->data4[0], g->data4[1], g->data4[2], g->data4[3], g->data4[4], g->data4[5], g->data4[6],
                       g->data4[7]);
}

/* ---- NodeId ---- */
void ua_nodeid_init(ua_nodeid* id) { memset(id, 0, sizeof *id); }

/* String, guid and opaque identifiers live in their own heap records, so the type has to be intact
   when this runs: it decides which union member is freed. */
void ua_nodeid_clear(ua_nodeid* id)
{
    if (id == NULL) return;
    switch (id->identifier_type) {
    case UA_IDTYPE_STRING:
        /* Two allocations are involved: the characters go first, then the record that points to
           them. */
        ua_string_clear(id->identifier.string);
        mem_heap_free(id->identifier.string);
        break;
    case UA_IDTYPE_GUID: mem_heap_free(id->identifier.guid); break;
    case UA_IDTYPE_OPAQUE:
        ua_bytestring_clear(id->identifier.opaque);
        mem_heap_free(id->identifier.opaque);
        break;
    default: break;
    }
    memset(id, 0, sizeof *id);
}

/* Overwrites the union without freeing it, so an id that owns a string, guid or opaque record must
   be cleared beforehand. */
void ua_nodeid_set_numeric(ua_nodeid* id, uint16_t ns, uint32_t value)
{
    id->identifier_type = UA_IDTYPE_NUMERIC;
    id->nsindex = ns;
    id->identifier.numeric = value;
}

/* Orders by identifier type, then namespace index, then value. The type check comes first because
   the union may only be read once both sides are known to use the same member. */
int ua_nodeid_compare(const ua_nodeid* a, const ua_nodeid* b)
{
    if (a->identifier_type != b->identifier_type) return CMP(a->identifier_type, b->identifier_type);
    if (a->nsindex != b->nsindex) return CMP(a->nsindex, b->nsindex);
    switch (a->identifier_type) {
    case UA_IDTYPE_NUMERIC: return CMP(a->identifier.numeric, b->identifier.numeric);
    case UA_IDTYPE_STRING: return ua_string_compare(a->identifier.string, b->identifier.string);
    case UA_IDTYPE_GUID:
        if (a->identifier.guid == NULL || b->identifier.guid == NULL)
            return a->identifier.guid == b->identifier.guid ? 0 : (a->identifier.guid == NULL ? -1 : 1);
        return ua_guid_compare(a->identifier.guid, b->identifier.guid);
    case UA_IDTYPE_OPAQUE:
        if (a->identifier.opaque == NULL || b->identifier.opaque == NULL)
            return a->identifier.opaque == b->identifier.opaque ? 0 : (a->identifier.opaque == NULL ? -1 : 1);
        return ua_bytestring_compare(a->identifier.opaque, b->identifier.opaque);
    /* An unknown type never compares equal, not even to itself. */
    default: return -1;
    }
}

/* Gives dst its own identifier record. When the source pointer is null, dst still receives a
   record: a null string, an all-zero guid or a null byte string. */
int ua_nodeid_copy(ua_nodeid* dst, const ua_nodeid* src)
{
    memset(dst, 0, sizeof *dst);
    dst->identifier_type = src->identifier_type;
    dst->nsindex = src->nsindex;
    int r = 0;
    switch (src->identifier_type) {
    case UA_IDTYPE_NUMERIC: dst->identifier.numeric = src->identifier.numeric; return 0;
    case UA_IDTYPE_STRING: {
        ua_string* s = (ua_string*)mem_heap_alloc(sizeof *s);
        /* The chain leaves r at 0 only when s is fully set up. A failed text copy frees s at once,
           and the test below then keeps the dead pointer out of dst. */
        if (s == NULL) r = UA_EBADNOMEM;
        else if (src->identifier.string == NULL) ua_string_init(s);
        else if ((r = ua_string_copy(s, src->identifier.string)) != 0) mem_heap_free(s);
        if (r == 0) dst->identifier.string = s;
        break;
    }
    case UA_IDTYPE_GUID: {
        ua_guid* g = (ua_guid*)mem_heap_alloc(sizeof *g);
        if (g == NULL) r = UA_EBADNOMEM;
        else {
            if (src->identifier.guid != NULL) *g = *src->identifier.guid;
            else memset(g, 0, sizeof *g);
            dst->identifier.guid = g;
        }
        break;
    }
    case UA_IDTYPE_OPAQUE: {
        ua_bytestring* b = (ua_bytestring*)mem_heap_alloc(sizeof *b);
        if (b == NULL) r = UA_EBADNOMEM;
        else if (src->identifier.opaque == NULL) {
            /* No data and length -1 is the form that ua_bytestring_is_null recognises. */
            b->data = NULL;
            b->length = -1;
        } else if ((r = ua_bytestring_copy(b, src->identifier.opaque)) != 0) mem_heap_free(b);
        if (r == 0) dst->identifier.opaque = b;
        break;
    }
    default: r = UA_EBAD; break;
    }
    /* The failing case has already freed its own record, so wiping dst loses no memory and also
       removes the type and namespace set at the top. */
    if (r != 0) memset(dst, 0, sizeof *dst);
    return r;
}

int ua_nodeid_is_null(const ua_nodeid* id)
{
    /* Only namespace 0 can hold a null id: "i=0" is null, "ns=1;i=0" is not. */
    if (id->nsindex != 0) return 0;
    switch (id->identifier_type) {
    case UA_IDTYPE_NUMERIC: return id->identifier.numeric == 0;
    case UA_IDTYPE_STRING: return id->identifier.string == NULL || ua_string_length(id->identifier.string) == 0;
    case UA_IDTYPE_GUID: {
        static const ua_guid zero;
        return id->identifier.guid == NULL || memcmp(id->identifier.guid, &zero, sizeof zero) == 0;
    }
    case UA_IDTYPE_OPAQUE: return id->identifier.opaque == NULL || id->identifier.opaque->length < 1;
    default: return 0;
    }
}

/* Writes the namespace prefix only for a non-zero index, then one letter for the type and the
   value. Returns the result of ua_snprintf or a negative error code. */
int ua_nodeid_print(char* buf, size_t size, const ua_nodeid* id)
{
    /* For a 16-bit index the longest prefix is "ns=65535;", nine characters, so 16 bytes are
       enough. */
    char ns[16] = "";
    if (id->nsindex != 0) snprintf(ns, sizeof ns, "ns=%i;", (int)id->nsindex);
    switch (id->identifier_type) {
    case UA_IDTYPE_NUMERIC: return ua_snprintf(buf, size, "%si=%u", ns, id->identifier.numeric);
    case UA_IDTYPE_STRING: {
        const ua_string* s = id->identifier.string;
        /* The precision limits how far the characters are read, so they need no terminator. A
           missing string prints as nothing after "s=". */
        return ua_snprintf(buf, size, "%ss=%.*s", ns, (int)ua_string_length(s),
                           s != NULL && s->data != NULL ? s->data : "");
    }
    case UA_IDTYPE_GUID: {
        /* Holds the 36 guid characters and their terminator. */
        char g[40];
        static const ua_guid zero;
        ua_guid_print(g, sizeof g, id->identifier.guid != NULL ? id->identifier.guid : &zero);
        return ua_snprintf(buf, size, "%sg=%s", ns, g);
    }
    case UA_IDTYPE_OPAQUE: {
        const ua_bytestring* b = id->identifier.opaque;
        int32_t len = b != NULL ? ua_bytestring_length(b) : 0;
        /* Caps the input at 50331648 bytes, which already encode to 67108864 characters, before a
           buffer is sized from it. */
        if (len > 3 * 0x1000000) return UA_EBADINVALIDARGUMENT;
        /* Base64 turns each started group of 3 bytes into 4 characters, plus one for the
           terminator. 4 bytes need 4 * 2 + 1 = 9; 189 bytes need 253 and still fit the stack
           buffer, while 190 need 257 and go to the heap. */
        size_t need = 4 * (((size_t)len + 2) / 3) + 1;
        char stack_text[256];
        char* text = need <= sizeof stack_text ? stack_text : (char*)mem_heap_alloc(need);
        if (text == NULL) return UA_EBADNOMEM;
        ua_base64_encode(b != NULL ? b->data : NULL, (size_t)len, text, need);
        int r = ua_snprintf(buf, size, "%sb=%s", ns, text);
        /* The text may be on the stack, so it is freed only if it came from the heap. */
        if (text != stack_text) mem_heap_free(text);
        return r;
    }
    default: return UA_EBAD;
    }
}

/* Prints twice: the first pass has no buffer and only yields the length, the second fills a buffer
   of exactly that size. For "i=85" the first pass gives 4, 5 bytes are allocated and the stored
   length is 4. The old content of out is not released. */
int ua_nodeid_to_string(const ua_nodeid* id, ua_string* out)
{
    int n = ua_nodeid_print(NULL, 0, id);
    if (n < 0) {
        ua_string_init(out);
        return n;
    }
    int r = ua_string_alloc(out, (int64_t)n + 1);
    if (r != 0) {
        ua_string_init(out);
        return r;
    }
    r = ua_nodeid_print(out->data, (size_t)n + 1, id);
    if (r == UA_EBADTRUNCATED) {
        /* ua_string_alloc left the length at 0, so it is set here by hand. The text is kept
           despite the error code, so the caller still has to clear out. */
        out->len_flags = UA_STRING_OWNER | (uint32_t)n;
        return r;
    }
    /* Any other error drops the buffer, leaving out as a null string. */
    if (r < 0) {
        ua_string_clear(out);
        return r;
    }
    out->len_flags = UA_STRING_OWNER | (uint32_t)r;
    return 0;
}

/* Never allocates and never fails: long values are cut to fit 63 characters. Opaque ids appear in
   hex here, not in base64 as in ua_nodeid_print, so the two texts are not interchangeable. Copy
   the result if two ids are needed at once. */
const char* ua_nodeid_text(const ua_nodeid* id)
{
    /* One buffer per thread: a text stays valid until the same thread asks again. */
    static _Thread_local char text[64];
    if (id == NULL) {
        snprintf(text, sizeof text, "<null pointer>");
        return text;
    }
    if (id->identifier_type == UA_IDTYPE_NUMERIC) {
        if (id->nsindex != 0) snprintf(text, sizeof text, "ns=%u;i=%u", (unsigned)id->nsindex, id->identifier.numeric);
        else snprintf(text, sizeof text, "i=%u", id->identifier.numeric);
        return text;
    }
    size_t p = 0;
    /* From here on p is the write position, 0 when there is no namespace prefix. */
    if (id->nsindex != 0) p = (size_t)snprintf(text, sizeof text, "ns=%u;", (unsigned)id->nsindex);
    switch (id->identifier_type) {
    case UA_IDTYPE_GUID: {
        static const ua_guid zero;
        const ua_guid* g = id->identifier.guid != NULL ? id->identifier.guid : &zero;
        /* Fits even with the longest 16-bit prefix: 9 + 2 + 36 = 47 characters. */
        snprintf(text + p, sizeof text - p, "g=%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g->data1, g->data2,
                 g->data3, g->data4[0], g->data4[1], g->data4[2], g->data4[3], g->data4[4], g->data4[5], g->data4[6],
                 g->data4[7]);
        break;
    }
    case UA_IDTYPE_STRING: {
        const ua_string* s = id->identifier.string;
        uint32_t len = ua_string_length(s);
        memcpy(text + p, "s=", 2);
        p += 2;
        if (len == 0) {
            snprintf(text + p, sizeof text - p, "<empty>");
        } else if (p + len <= 63) {
            memcpy(text + p, s->data, len);
            text[p + len] = '\0';
        } else {
            /* Fills up to column 60, then the three dots and the terminator take bytes 60 to 63,
               the last of the buffer. With "ns=1;s=" in front, p is 7 and 53 characters of the
               name remain. */
            memcpy(text + p, s->data, 60 - p);
            memcpy(text + 60, "...", 4);
        }
        break;
    }
    case UA_IDTYPE_OPAQUE: {
        const ua_bytestring* b = id->identifier.opaque;
        memcpy(text + p, "b=", 2);
        p += 2;
        if (b == NULL || (b->data == NULL && b->length < 0)) snprintf(text + p, sizeof text - p, "<null>");
        else if (b->length <= 0) snprintf(text + p, sizeof text - p, "<empty>");
        else if (p + 2 * (size_t)b->length <= 63) {
            /* Two digits per byte. Without a prefix p starts at 2, so 30 bytes end at 62 and still
               fit, while 31 would reach 64 and take the other branch. */
            for (int32_t i = 0; i < b->length; ++i) p += (size_t)snprintf(text + p, sizeof text - p, "%02x", b->data[i]);
        } else {
            /* Stops by column, not by b->length; this branch is entered only when the value is too
               long, so the columns run out before the bytes do. Without a prefix 29 bytes are
               shown, ending at column 60, which leaves room for the dots and terminator. */
            for (int32_t i = 0; p + 2 <= 60; ++i) p += (size_t)snprintf(text + p, sizeof text - p, "%02x", b->data[i]);
            memcpy(text + p, "...", 4);
        }
        break;
    }
    default: snprintf(text + p, sizeof text - p, "<invalid type=%u>", id->identifier_type); break;
    }
    return text;
}

/* ---- composites ---- */
void ua_expandednodeid_clear(ua_expandednodeid* v)
{
    ua_nodeid_clear(&v->id);
    ua_string_clear(&v->nsuri);
    v->serverindex = 0;
}
/* Orders by server index, then namespace URI, then id. A null URI equals an empty one, as in
   ua_string_compare. */
int ua_expandednodeid_compare(const ua_expandednodeid* a, const ua_expandednodeid* b)
{
    if (a->serverindex != b->serverindex) return CMP(a->serverindex, b->serverindex);
    int r = ua_string_compare(&a->nsuri, &b->nsuri);
    return r != 0 ? r : ua_nodeid_compare(&a->id, &b->id);
}
int ua_expandednodeid_copy(ua_expandednodeid* dst, const ua_expandednodeid* src)
{
    int r = ua_nodeid_copy(&dst->id, &src->id);
    /* At this point nsuri and serverindex still hold whatever dst had before, so dst may only be
       cleared after this failure if it was initialised beforehand. */
    if (r != 0) return r;
    r = ua_string_copy(&dst->nsuri, &src->nsuri);
    if (r != 0) {
        /* The id was already copied and would leak if only the URI failure were reported. */
        ua_nodeid_clear(&dst->id);
        return r;
    }
    dst->serverindex = src->serverindex;
    return 0;
}

void ua_qualifiedname_clear(ua_qualifiedname* v)
{
    ua_string_clear(&v->name);
    v->nsindex = 0;
}
int ua_qualifiedname_compare(const ua_qualifiedname* a, const ua_qualifiedname* b)
{
    if (a->nsindex != b->nsindex) return CMP(a->nsindex, b->nsindex);
    return ua_string_compare(&a->name, &b->name);
}
int ua_qualifiedname_copy(ua_qualifiedname* dst, const ua_qualifiedname* src)
{
    dst->nsindex = src->nsindex;
    /* If this fails, the name is null but nsindex has already been set. */
    return ua_string_copy(&dst->name, &src->name);
}

void ua_localizedtext_clear(ua_localizedtext* v)
{
    ua_string_clear(&v->locale);
    ua_string_clear(&v->text);
}
int ua_localizedtext_compare(const ua_localizedtext* a, const ua_localizedtext* b)
{
    int r = ua_string_compare(&a->locale, &b->locale);
    return r != 0 ? r : ua_string_compare(&a->text, &b->text);
}
int ua_localizedtext_copy(ua_localizedtext* dst, const ua_localizedtext* src)
{
    int r = ua_string_copy(&dst->locale, &src->locale);
    if (r != 0) return r;
    r = ua_string_copy(&dst->text, &src->text);
    /* Undoes the first copy so that a failed call leaves no owned text behind; text has already
       been reset by ua_string_copy. */
    if (r != 0) ua_string_clear(&dst->locale);
    return r;
}

void ua_datavalue_clear(ua_datavalue* v)
{
    ua_variant_clear(&v->value);
    v->status = 0;
    v->server_timestamp = 0;
    v->source_timestamp = 0;
}
int ua_datavalue_compare(const ua_datavalue* a, const ua_datavalue* b)
{
    int r = ua_variant_compare(&a->value, &b->value);
    if (r != 0) return r;
    if (a->status != b->status) return CMP(a->status, b->status);
    /* Compared as unsigned, matching ua_datetime_compare. The timestamps only matter once value
       and status are equal. */
    if (a->server_timestamp != b->server_timestamp)
        return CMP((uint64_t)a->server_timestamp, (uint64_t)b->server_timestamp);
    return CMP((uint64_t)a->source_timestamp, (uint64_t)b->source_timestamp);
}
int ua_datavalue_copy(ua_datavalue* dst, const ua_datavalue* src)
{
    dst->status = src->status;
    dst->server_timestamp = src->server_timestamp;
    dst->source_timestamp = src->source_timestamp;
    /* Status and timestamps are set even if this fails; the variant is then left empty, so dst
       owns nothing. */
    return ua_variant_copy(&dst->value, &src->value);
}

void ua_extensionobject_clear(ua_extensionobject* v)
{
    if (v == NULL) return;
    if (v->body_kind == UA_EXTOBJ_DECODED && v->body.obj != NULL) {
        /* A decoded body is an untyped block; only its dictionary description tells which members
           own memory. The two indices must therefore still be intact, which is why the record is
           wiped last. */
        const ua_dict_structure* d = ua_dict_find_structure(v->ns_index, v->struct_index);
        if (d != NULL) ua_dict_free_structure(d, v->body.obj);
        /* The block is a separate allocation and is freed whether or not a description was found. */
        mem_heap_free(v->body.obj);
    } else if (v->body_kind == UA_EXTOBJ_BINARY) {
        ua_bytestring_clear(&v->body.bytes);
    }
    ua_nodeid_clear(&v->type_id);
    ua_nodeid_clear(&v->encoding_id);
    memset(v, 0, sizeof *v);
}

/* The result may be an error code as well as an order: a missing description or body, an XML body
   or an unknown kind cannot be compared. Callers that only test for 0 will treat these as
   different. */
int ua_extensionobject_compare(const ua_extensionobject* a, const ua_extensionobject* b)
{
    int r = ua_nodeid_compare(&a->type_id, &b->type_id);
    if (r == 0) r = ua_nodeid_compare(&a->encoding_id, &b->encoding_id);
    if (r != 0) return r;
    /* The body is a union, so both sides must have the same kind before either is read. */
    if (a->body_kind != b->body_kind) return CMP((uint32_t)a->body_kind, (uint32_t)b->body_kind);
    switch (a->body_kind) {
    case UA_EXTOBJ_NONE: return 0;
    case UA_EXTOBJ_DECODED: {
        /* The description is found through the indices of a and used for both bodies, relying on
           equal type and encoding ids to mean the same layout. */
        const ua_dict_structure* d = ua_dict_find_structure(a->ns_index, a->struct_index);
        if (d == NULL || a->body.obj == NULL || b->body.obj == NULL) return UA_EBADNOTFOUND;
        return ua_dict_compare_structure(d, a->body.obj, b->body.obj);
    }
    case UA_EXTOBJ_BINARY: return ua_bytestring_compare(&a->body.bytes, &b->body.bytes);
    case UA_EXTOBJ_XML: return UA_EBADNOTSUPPORTED;
    default: return UA_EBADINVALIDARGUMENT;
    }
}

/* Copies both ids, then the body according to its kind. On failure dst ends up zeroed and owns
   nothing, also for XML bodies, which are refused. */
int ua_extensionobject_copy(ua_extensionobject* dst, const ua_extensionobject* src)
{
    memset(dst, 0, sizeof *dst);
    int r = ua_nodeid_copy(&dst->type_id, &src->type_id);
    if (r != 0) return r;
    r = ua_nodeid_copy(&dst->encoding_id, &src->encoding_id);
    if (r != 0) {
        ua_nodeid_clear(&dst->type_id);
        return r;
    }
    dst->body_kind = src->body_kind;
    dst->ns_index = src->ns_index;
    dst->struct_index = src->struct_index;
    switch (src->body_kind) {
    case UA_EXTOBJ_NONE: return 0;
    case UA_EXTOBJ_DECODED: {
        const ua_dict_structure* d = ua_dict_find_structure(src->ns_index, src->struct_index);
        if (d == NULL) r = UA_EBADNOTFOUND;
        else if ((dst->body.obj = mem_heap_calloc(1, d->size)) == NULL) r = UA_EBADNOMEM;
        else if ((r = ua_dict_copy_structure(d, dst->body.obj, src->body.obj)) != 0) {
            /* Frees just the block, so ua_dict_copy_structure must not leave members that own
               memory behind when it fails. */
            mem_heap_free(dst->body.obj);
            dst->body.obj = NULL;
        }
        break;
    }
    case UA_EXTOBJ_BINARY: r = ua_bytestring_copy(&dst->body.bytes, &src->body.bytes); break;
    case UA_EXTOBJ_XML: r = UA_EBADNOTSUPPORTED; break;
    default: r = UA_EBAD; break;
    }
    if (r != 0) {
        /* By now both ids are complete copies and have to be released before the memset wipes
           their pointers. */
        ua_nodeid_clear(&dst->type_id);
        ua_nodeid_clear(&dst->encoding_id);
        memset(dst, 0, sizeof *dst);
    }
    return r;
}

void ua_diagnosticinfo_clear(ua_diagnosticinfo* v)
{
    if (v == NULL) return;
    ua_string_clear(&v->additional_info);
    if (v->inner != NULL) {
        /* Recurses to the end of the inner chain, so stack use grows with its length. The contents
           go before the record that holds them. */
        ua_diagnosticinfo_clear(v->inner);
        mem_heap_free(v->inner);
    }
    memset(v, 0, sizeof *v);
}

/* Walks both inner chains in step instead of recursing. At each level it compares the mask bits,
   the text and the inner status, and goes deeper only while all are equal. */
int ua_diagnosticinfo_compare(const ua_diagnosticinfo* a, const ua_diagnosticinfo* b)
{
    while (a != NULL && b != NULL) {
        /* Only three mask bits take part: 0x10 for the text, 0x20 for the inner status and 0x40
           for the inner record. Masks 0x11 and 0x10 count as equal. */
        uint8_t ma = a->mask & 0x70, mb = b->mask & 0x70;
        if (ma != mb) return CMP(ma, mb);
        int r = ua_string_compare(&a->additional_info, &b->additional_info);
        if (r != 0) return r;
        if (a->inner_status != b->inner_status) return CMP(a->inner_status, b->inner_status);
        if ((ma & 0x40) == 0) return 0;
        a = a->inner;
        b = b->inner;
    }
    /* One chain has ended: both ending together is equality, otherwise the shorter one sorts
       first. */
    return a == b ? 0 : (a == NULL ? -1 : 1);
}

/* Rebuilds the mask bit by bit, so a set bit in dst stands for a field that was really taken over.
   Other bits are dropped: a source mask of 0x71 with an inner record becomes 0x70, and 0x40
   without an inner record is lost. */
int ua_diagnosticinfo_copy(ua_diagnosticinfo* dst, const ua_diagnosticinfo* src)
{
    memset(dst, 0, sizeof *dst);
    if (src->mask & 0x10) {
        int r = ua_string_copy(&dst->additional_info, &src->additional_info);
        if (r != 0) return r;
        dst->mask |= 0x10;
    }
    if ((src->mask & 0x40) && src->inner != NULL) {
        ua_diagnosticinfo* in = (ua_diagnosticinfo*)mem_heap_alloc(sizeof *in);
        int r = in == NULL ? UA_EBADNOMEM : ua_diagnosticinfo_copy(in, src->inner);
        if (r != 0) {
            /* The nested call has already released its own parts, so only the bare record and the
               text of this level remain to be undone. */
            mem_heap_free(in);
            ua_string_clear(&dst->additional_info);
            dst->mask = 0;
            return r;
        }
        dst->inner = in;
        dst->mask |= 0x40;
    }
    if (src->mask & 0x20) {
        dst->inner_status = src->inner_status;
        dst->mask |= 0x20;
    }
    return 0;
}

/* ---- descriptor table ---- */
static void str_clear(void* v) { ua_string_clear((ua_string*)v); }
/* The small static wrappers in this group take void pointers because the table calls copy and
   clear without knowing the type; they cast and forward. */
static int str_copy(void* d, const void* s) { return ua_string_copy((ua_string*)d, (const ua_string*)s); }
static void bs_clear(void* v) { ua_bytestring_clear((ua_bytestring*)v); }
static int bs_copy(void* d, const void* s) { return ua_bytestring_copy((ua_bytestring*)d, (const ua_bytestring*)s); }
static int guid_copy(void* d, const void* s) { return ua_guid_copy((ua_guid*)d, (const ua_guid*)s); }
static void guid_clear(void* v) { ua_guid_clear((ua_guid*)v); }
static void nid_clear(void* v) { ua_nodeid_clear((ua_nodeid*)v); }
static int nid_copy(void* d, const void* s) { return ua_nodeid_copy((ua_nodeid*)d, (const ua_nodeid*)s); }
static void enid_clear(void* v) { ua_expandednodeid_clear((ua_expandednodeid*)v); }
static int enid_copy(void* d, const void* s)
{
    return ua_expandednodeid_copy((ua_expandednodeid*)d, (const ua_expandednodeid*)s);
}
static void qn_clear(void* v) { ua_qualifiedname_clear((ua_qualifiedname*)v); }
static int qn_copy(void* d, const void* s) { return ua_qualifiedname_copy((ua_qualifiedname*)d, (const ua_qualifiedname*)s); }
static void lt_clear(void* v) { ua_localizedtext_clear((ua_localizedtext*)v); }
static int lt_copy(void* d, const void* s) { return ua_localizedtext_copy((ua_localizedtext*)d, (const ua_localizedtext*)s); }
static void eo_clear(void* v) { ua_extensionobject_clear((ua_extensionobject*)v); }
static int eo_copy(void* d, const void* s)
{
    return ua_extensionobject_copy((ua_extensionobject*)d, (const ua_extensionobject*)s);
}
static void dv_clear(void* v) { ua_datavalue_clear((ua_datavalue*)v); }
static int dv_copy(void* d, const void* s) { return ua_datavalue_copy((ua_datavalue*)d, (const ua_datavalue*)s); }
static void var_clear(void* v) { ua_variant_clear((ua_variant*)v); }
static int var_copy(void* d, const void* s) { return ua_variant_copy((ua_variant*)d, (const ua_variant*)s); }

/* Compare functions are cast into the table directly instead of being wrapped, so a caller must
   pass pointers to the type the slot stands for. */
#define CF(f) ((ua_compare_fn)(f))

/* The position is the type number, so entries must not be reordered. Each gives by_reference,
   size, compare, copy and clear. By_reference means that a scalar variant holds a pointer to a
   separate heap record; arrays store their elements side by side either way. A null copy means
   that plain bytes suffice, a null clear that nothing is owned. Slots 0 and 25 have no size and no
   handlers. */
static const ua_builtin_info g_builtins[27] = {
    {0, 0, NULL, NULL, NULL},
    {0, 1, CF(ua_boolean_compare), NULL, NULL},
    {0, 1, CF(ua_sbyte_compare), NULL, NULL},
    {0, 1, CF(ua_byte_compare), NULL, NULL},
    {0, 2, CF(ua_int16_compare), NULL, NULL},
    {0, 2, CF(ua_uint16_compare), NULL, NULL},
    {0, 4, CF(ua_int32_compare), NULL, NULL},
    {0, 4, CF(ua_uint32_compare), NULL, NULL},
    {0, 8, CF(ua_int64_compare), NULL, NULL},
    {0, 8, CF(ua_uint64_compare), NULL, NULL},
    {0, 4, CF(ua_float_compare), NULL, NULL},
    {0, 8, CF(ua_double_compare), NULL, NULL},
    {0, sizeof(ua_string), CF(ua_string_compare), str_copy, str_clear},
    {0, 8, CF(ua_datetime_compare), NULL, NULL},
    {1, sizeof(ua_guid), CF(ua_guid_compare), guid_copy, guid_clear},
    {0, sizeof(ua_bytestring), CF(ua_bytestring_compare), bs_copy, bs_clear},
    {1, sizeof(ua_bytestring), CF(ua_bytestring_compare), bs_copy, bs_clear},
    {1, sizeof(ua_nodeid), CF(ua_nodeid_compare), nid_copy, nid_clear},
    {1, sizeof(ua_expandednodeid), CF(ua_expandednodeid_compare), enid_copy, enid_clear},
    {0, 4, CF(ua_statuscode_compare), NULL, NULL},
    {1, sizeof(ua_qualifiedname), CF(ua_qualifiedname_compare), qn_copy, qn_clear},
    {1, sizeof(ua_localizedtext), CF(ua_localizedtext_compare), lt_copy, lt_clear},
    {1, sizeof(ua_extensionobject), CF(ua_extensionobject_compare), eo_copy, eo_clear},
    {1, sizeof(ua_datavalue), CF(ua_datavalue_compare), dv_copy, dv_clear},
    {1, sizeof(ua_variant), CF(ua_variant_compare), var_copy, var_clear},
    {0, 0, NULL, NULL, NULL},
    {0, sizeof(ua_string), CF(ua_string_compare), str_copy, str_clear},
};

/* Masks off the array and matrix flags, so a variant's type byte can be passed as it is. Numbers
   above 26 give null; slots 0 and 25 give an entry without handlers, so callers also test the
   field they need. */
const ua_builtin_info* ua_builtin_info_get(uint8_t encoding_byte)
{
    uint8_t t = encoding_byte & UA_VARIANT_TYPEMASK;
    return t <= 26 ? &g_builtins[t] : NULL;
}

/* ---- Variant ---- */
void ua_variant_init(ua_variant* v) { memset(v, 0, sizeof *v); }

/* Overwrites the old value without releasing it; clear a variant that owns memory first. */
void ua_variant_set_statuscode(ua_variant* v, uint32_t status)
{
    memset(v, 0, sizeof *v);
    v->type = UA_VT_STATUSCODE;
    v->value.status = status;
}

/* Releases the elements and their block but not the record a itself, which may sit inside a
   variant. */
void ua_variant_array_clear(uint8_t type, ua_variant_array* a)
{
    const ua_builtin_info* bi = ua_builtin_info_get(type);
    /* A block is freed only for a positive length, which fits ua_variant_array_copy: it allocates
       none otherwise. */
    if (a->len > 0 && a->data != NULL) {
        if (bi != NULL && bi->clear != NULL)
            for (int32_t i = 0; i < a->len; ++i) bi->clear((char*)a->data + (size_t)i * bi->size);
        mem_heap_free(a->data);
    }
    a->data = NULL;
    a->len = 0;
}

/* The shorter array sorts first; with equal lengths the first differing element decides. An error
   code from an element's compare is passed on as the result. */
int ua_variant_array_compare(uint8_t type, const ua_variant_array* a, const ua_variant_array* b)
{
    if (a->len != b->len) return CMP(a->len, b->len);
    const ua_builtin_info* bi = ua_builtin_info_get(type);
    if (a->len <= 0 || bi == NULL || bi->compare == NULL || bi->size == 0) return 0;
    if (a->data == NULL || b->data == NULL) return a->data == b->data ? 0 : (a->data == NULL ? -1 : 1);
    for (int32_t i = 0; i < a->len; ++i) {
        int r = bi->compare((const char*)a->data + (size_t)i * bi->size, (const char*)b->data + (size_t)i * bi->size);
        if (r != 0) return r;
    }
    return 0;
}

int ua_variant_array_copy(uint8_t type, ua_variant_array* dst, const ua_variant_array* src)
{
    const ua_builtin_info* bi = ua_builtin_info_get(type);
    /* The length is taken over first, so a null array with a negative length stays negative and is
       not turned into an empty one. */
    dst->len = src->len;
    dst->data = NULL;
    if (src->len <= 0 || src->data == NULL) return 0;
    if (bi == NULL || bi->size == 0) {
        dst->len = 0;
        return UA_EBADINVALIDARGUMENT;
    }
    char* block = (char*)mem_heap_alloc((size_t)src->len * bi->size);
    if (block == NULL) {
        dst->len = 0;
        return UA_EBADNOMEM;
    }
    if (bi->copy == NULL) {
        /* Types without a copy handler own no memory, so one block copy serves the whole array. */
        memcpy(block, src->data, (size_t)src->len * bi->size);
    } else {
        for (int32_t i = 0; i < src->len; ++i) {
            int r = bi->copy(block + (size_t)i * bi->size, (const char*)src->data + (size_t)i * bi->size);
            if (r != 0) {
                /* Only elements before i are complete; the failing one cleans up after itself.
                   Calling clear without a null test works because each table entry with a copy
                   also has a clear. */
                for (int32_t j = 0; j < i; ++j) bi->clear(block + (size_t)j * bi->size);
                mem_heap_free(block);
                dst->len = 0;
                return r;
            }
        }
    }
    dst->data = block;
    return 0;
}

void ua_variant_clear(ua_variant* v)
{
    if (v == NULL) return;
    const ua_builtin_info* bi = ua_builtin_info_get(v->type);
    /* The matrix mask covers both the array and the dimensions flag, so kind is 0 for a scalar, or
       one of the two flags, or both. */
    uint8_t kind = v->type & UA_VARIANT_MATRIX;
    if (kind == UA_VARIANT_ARRAY) {
        ua_variant_array_clear(v->type, &v->value.array);
    } else if (kind == UA_VARIANT_MATRIX) {
        if (v->value.matrix.array != NULL) {
            /* A matrix owns three things beyond its elements: the element block, the array record
               and the dimensions, released in that order. */
            ua_variant_array_clear(v->type, v->value.matrix.array);
            mem_heap_free(v->value.matrix.array);
        }
        mem_heap_free(v->value.matrix.dims);
    } else if (kind == 0 && bi != NULL) {
        /* By-reference types need the record's contents cleared and then the record freed; the
           others lie inside the union itself, so there is no outer block. */
        if (bi->by_reference) {
            if (v->value.ptr != NULL) {
                if (bi->clear != NULL) bi->clear(v->value.ptr);
                mem_heap_free(v->value.ptr);
            }
        } else if (bi->clear != NULL) {
            bi->clear(&v->value);
        }
    }
    memset(v, 0, sizeof *v);
}

int ua_variant_compare(const ua_variant* a, const ua_variant* b)
{
    /* The type byte includes the array and matrix flags, so after this test both sides have the
       same shape and the same union member is valid for both. */
    if (a->type != b->type) return CMP(a->type, b->type);
    const ua_builtin_info* bi = ua_builtin_info_get(a->type);
    uint8_t kind = a->type & UA_VARIANT_MATRIX;
    /* Dimensions without the array flag give nothing to compare, so two such variants count as
       equal. */
    if (kind == UA_VARIANT_DIMENSIONS) return 0;
    if (kind == UA_VARIANT_ARRAY) return ua_variant_array_compare(a->type, &a->value.array, &b->value.array);
    if (kind == UA_VARIANT_MATRIX) {
        const ua_variant_array* aa = a->value.matrix.array;
        const ua_variant_array* ba = b->value.matrix.array;
        if (aa == NULL || ba == NULL) return aa == ba ? 0 : (aa == NULL ? -1 : 1);
        if (aa->len != ba->len) return CMP(aa->len, ba->len);
        const int32_t* ad = a->value.matrix.dims;
        const int32_t* bd = b->value.matrix.dims;
        if (ad == NULL || bd == NULL) return ad == bd ? 0 : (ad == NULL ? -1 : 1);
        /* Entry 0 holds the number of dimensions and the extents follow it. A 2 by 3 matrix {2, 2,
           3} and a 3 by 2 matrix {2, 3, 2} both have 6 elements; index 1 decides and gives -1
           before any element is looked at. */
        if (ad[0] != bd[0]) return CMP(ad[0], bd[0]);
        for (int32_t i = 1; i <= ad[0]; ++i)
            if (ad[i] != bd[i]) return CMP(ad[i], bd[i]);
        return ua_variant_array_compare(a->type, aa, ba);
    }
    /* Two empty variants of type 0 are equal; any other type without a compare function is
       reported as different. */
    if (bi == NULL || bi->compare == NULL) return (a->type & UA_VARIANT_TYPEMASK) == 0 ? 0 : -1;
    if (bi->by_reference) {
        if (a->value.ptr == NULL || b->value.ptr == NULL)
            return a->value.ptr == b->value.ptr ? 0 : (a->value.ptr == NULL ? -1 : 1);
        return bi->compare(a->value.ptr, b->value.ptr);
    }
    return bi->compare(&a->value, &b->value);
}

/* Each branch frees its own allocations on failure and stores a pointer in dst only once it is
   complete. */
int ua_variant_copy(ua_variant* dst, const ua_variant* src)
{
    memset(dst, 0, sizeof *dst);
    dst->type = src->type;
    const ua_builtin_info* bi = ua_builtin_info_get(src->type);
    uint8_t kind = src->type & UA_VARIANT_MATRIX;
    int r = 0;
    /* Dimensions without the array flag are refused here, although compare and clear accept them. */
    if (bi == NULL || kind == UA_VARIANT_DIMENSIONS) {
        r = UA_EBADINVALIDARGUMENT;
    } else if (kind == UA_VARIANT_ARRAY) {
        r = ua_variant_array_copy(src->type, &dst->value.array, &src->value.array);
    } else if (kind == UA_VARIANT_MATRIX) {
        const int32_t* sd = src->value.matrix.dims;
        /* The count is checked before it sizes the allocation below; more than 1000 dimensions or
           a negative count is rejected. */
        if (src->value.matrix.array == NULL || sd == NULL || sd[0] < 0 || sd[0] > 1000) {
            r = UA_EBADINVALIDARGUMENT;
        } else {
            /* One extra entry for the count itself: 2 dimensions take 3 * 4 = 12 bytes. */
            size_t dbytes = ((size_t)sd[0] + 1) * 4;
            int32_t* dims = (int32_t*)mem_heap_alloc(dbytes);
            ua_variant_array* arr = (ua_variant_array*)mem_heap_alloc(sizeof *arr);
            /* Both allocations are tried before the test so that a single cleanup below covers
               either one failing. */
            if (dims == NULL || arr == NULL) {
                r = UA_EBADNOMEM;
            } else {
                memcpy(dims, sd, dbytes);
                r = ua_variant_array_copy(src->type, arr, src->value.matrix.array);
            }
            if (r != 0) {
                mem_heap_free(dims);
                mem_heap_free(arr);
            } else {
                dst->value.matrix.dims = dims;
                dst->value.matrix.array = arr;
            }
        }
    } else if (bi->by_reference) {
        /* A null pointer is not an error: dst keeps the type with a null value. */
        if (src->value.ptr != NULL) {
            void* p = mem_heap_alloc(bi->size);
            if (p == NULL) r = UA_EBADNOMEM;
            else if (bi->copy != NULL) r = bi->copy(p, src->value.ptr);
            else memcpy(p, src->value.ptr, bi->size);
            if (r != 0) mem_heap_free(p);
            else dst->value.ptr = p;
        }
    } else if (bi->copy != NULL) {
        /* For inline types the union itself is the record, so its address goes to the handler. */
        r = bi->copy(&dst->value, &src->value);
    } else {
        /* Copies the whole union, which covers any inline scalar whatever its size. */
        memcpy(&dst->value, &src->value, sizeof dst->value);
    }
    /* Also resets the type, so a failed copy leaves an empty variant that can be cleared like any
       other. */
    if (r != 0) memset(dst, 0, sizeof *dst);
    return r;
}
