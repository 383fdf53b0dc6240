/*
 * Converts text between UTF-8 bytes and UTF-16 units in buffers that the caller provides. Both
 * converters allocate nothing, write no terminator and return how many units or bytes they wrote.
 * Malformed input does not stop them and is not reported: it is replaced or, for a sequence cut
 * off by the end of UTF-8 text, dropped. The caller must therefore size the output for the worst
 * case beforehand.
 */
#include <uabase/uatextcodec.h>

namespace UaTextCodec
{

// out needs room for length units. That is enough because no input byte yields more than one unit:
// ASCII gives one per byte, and a four-byte sequence gives two.
size_t utf8ToUtf16(const unsigned char* text, size_t length, OpcUa_UInt16* out)
{
    size_t n = 0;
    size_t i = 0;
    while (i < length)
    {
        const unsigned b = text[i];
        if (b < 0x80)
        {
            out[n++] = (OpcUa_UInt16)b;
            ++i;
            continue;
        }
        // need is the number of continuation bytes, and cp starts with the payload bits of the
        // lead byte. For E2 82 AC, need is 2 and cp goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        size_t need;
        OpcUa_UInt32 cp;
        if (b >= 0xC0 && b <= 0xDF)
        {
            need = 1;
            cp = b & 0x1F;
        }
        else if (b >= 0xE0 && b <= 0xEF)
        {
            need = 2;
            cp = b & 0x0F;
        }
        else if (b >= 0xF0 && b <= 0xF7)
        {
            need = 3;
            cp = b & 0x07;
        }
        else if (b >= 0xF8 && b <= 0xFB)
        {
            // Sequences of five and six bytes are not valid UTF-8, but they are read to their end
            // so that the whole sequence yields one '?' and not a mark for each byte.
            need = 4;
            cp = b & 0x03;
        }
        else if (b == 0xFC || b == 0xFD)
        {
            need = 5;
            cp = b & 0x01;
        }
        else
        {
            // stray continuation byte, 0xFE, 0xFF
            out[n++] = 0xFFFD;
            ++i;
            continue;
        }
        size_t j = 1;
        bool broken = false;
        for (; j <= need; ++j)
        {
            if (i + j >= length)
            {
                return n; // cut off by the end: dropped
            }
            const unsigned c = text[i + j];
            if ((c & 0xC0) != 0x80)
            {
                broken = true;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (broken)
        {
            out[n++] = 0xFFFD;
            i += j; // go on at the byte that broke the sequence
            continue;
        }
        i += need + 1;
        // This test has to come first: the overlong test below knows limits only for one to three
        // continuation bytes. F4 90 80 80 decodes to 0x110000 and ends here.
        if (need >= 4 || cp > 0x10FFFF)
        {
            out[n++] = '?';
        }
        else if (cp < (need == 1 ? 0x80u : need == 2 ? 0x800u : 0x10000u))
        {
            // An overlong form ("\xC0\x80" for NUL, "\xC0\xAF" for '/') is no character: it would
            // smuggle what a byte-wise check of the text never saw.
            out[n++] = 0xFFFD;
        }
        else if (cp >= 0xD800 && cp <= 0xDFFF)
        {
            out[n++] = 0xFFFD; // a surrogate is no character of its own
        }
        else if (cp <= 0xFFFF)
        {
            out[n++] = (OpcUa_UInt16)cp;
        }
        else
        {
            // Example: U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and whose lower
            // ten bits 0x200 give DE00.
            cp -= 0x10000;
            out[n++] = (OpcUa_UInt16)(0xD800 + (cp >> 10));
            out[n++] = (OpcUa_UInt16)(0xDC00 + (cp & 0x3FF));
        }
    }
    return n;
}

// out needs up to three bytes for each unit; a surrogate pair takes four bytes for its two units
// and so stays within that.
size_t utf16ToUtf8(const OpcUa_UInt16* units, size_t count, char* out)
{
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    size_t n = 0;
    size_t i = 0;
    while (i < count)
    {
        OpcUa_UInt32 u = units[i++];
        if (u < 0x80)
        {
            o[n++] = (unsigned char)u;
            continue;
        }
        if (u < 0x800)
        {
            o[n++] = (unsigned char)(0xC0 | (u >> 6));
            o[n++] = (unsigned char)(0x80 | (u & 0x3F));
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF)
        {
            // i already points behind u, so units[i] is the possible partner; i < count must be
            // tested before it is read.
            if (u <= 0xDBFF && i < count && units[i] >= 0xDC00 && units[i] <= 0xDFFF)
            {
                const OpcUa_UInt32 cp = 0x10000 + (((u - 0xD800) << 10) | (units[i] - 0xDC00u));
                ++i;
                o[n++] = (unsigned char)(0xF0 | (cp >> 18));
                o[n++] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
                o[n++] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
                o[n++] = (unsigned char)(0x80 | (cp & 0x3F));
                continue;
            }
            u = 0xFFFD; // a surrogate without its partner
        }
        o[n++] = (unsigned char)(0xE0 | (u >> 12));
        o[n++] = (unsigned char)(0x80 | ((u >> 6) & 0x3F));
        o[n++] = (unsigned char)(0x80 | (u & 0x3F));
    }
    return n;
}

// Needs a non-null pointer and a terminating zero unit, as there is no other bound. The result
// counts units, so a surrogate pair counts as two.
size_t utf16Length(const OpcUa_UInt16* units)
{
    size_t n = 0;
    while (units[n] != 0)
    {
        ++n;
    }
    return n;
}

} // namespace UaTextCodec
