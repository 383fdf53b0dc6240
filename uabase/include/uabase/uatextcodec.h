// UTF-8 / UTF-16 transcoding shared by the string classes. Bounded by the given lengths: nothing is
// read past them, whatever the input holds.
#ifndef UABASE_UATEXTCODEC_H
#define UABASE_UATEXTCODEC_H

#include <cstddef>

#include <opcua_platformdefs.h>

namespace UaTextCodec
{
// Decodes UTF-8 into UTF-16 units. A malformed byte (a stray continuation byte, 0xFE, 0xFF, or a
// lead whose sequence is broken by a byte that does not continue it) gives U+FFFD and decoding
// goes on at the next byte; a sequence cut off by the end is dropped. Code points above U+FFFF
// become surrogate pairs, those above U+10FFFF (and 5- and 6-byte forms) a '?', encoded
// surrogates U+FFFD.
// 'out' needs room for 'length' units (never more are written). Returns the count of units.
size_t utf8ToUtf16(const unsigned char* text, size_t length, OpcUa_UInt16* out);

// Encodes UTF-16 units as UTF-8. A surrogate pair gives one 4-byte character; a surrogate without
// its partner gives U+FFFD. 'out' needs room for 3 bytes per unit. Returns the count of bytes.
size_t utf16ToUtf8(const OpcUa_UInt16* units, size_t count, char* out);

// Count of units up to the first zero unit.
size_t utf16Length(const OpcUa_UInt16* units);
}

#endif
