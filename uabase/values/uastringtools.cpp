// Text tools of UaString: placeholder substitution, numbers, integer parsing, the Like match.
#include <uabase/uastring.h>

#include <cstring>
#include <string>
#include <vector>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>

namespace
{

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    return -1;
}

// The placeholder at s[i] (which is '%'): its number and length, or false.
bool placeholderAt(const char* s, size_t n, size_t i, int& number, size_t& length)
{
    // A '%' at the end of the text or before a non-digit is ordinary text. The bounds test comes
    // before the read, so s needs no terminator.
    if (i + 1 >= n || !isDigit(s[i + 1]))
    {
        return false;
    }
    number = s[i + 1] - '0';
    length = 2;
    // At most two digits belong to a placeholder: "%123" is number 12 with length 3, followed by a
    // plain '3'. "%1" and "%01" share number 1 but differ in length, so callers must add up
    // lengths instead of assuming a fixed one.
    if (i + 2 < n && isDigit(s[i + 2]))
    {
        number = number * 10 + (s[i + 2] - '0');
        length = 3;
    }
    return true;
}

// Digits of a magnitude in the given base, most significant first, written backwards from 'end'.
char* writeDigits(OpcUa_UInt32 magnitude, OpcUa_Int32 base, char* end)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The body runs before the test so that 0 still yields the digit "0". For 255 in base 16 it
    // stores 'F' twice, moving left, and returns the start of "FF". The caller must pass a base
    // from 2 to 36 and leave enough room before 'end'; neither is checked here.
    do
    {
        *--end = digits[magnitude % (OpcUa_UInt32)base];
        magnitude /= (OpcUa_UInt32)base;
    } while (magnitude != 0);
    return end;
}

// Builds the text that number() returns in place of digits. The replacement itself goes through
// number() with the default base, so that default must lie in 2..36 or the two would call each
// other without end.
UaString invalidBase(OpcUa_Int32 base)
{
    return UaString("invalid argument - base %1").replacePlaceholder(base);
}

// ------------------------------------------------------------------ Like patterns

struct LikeToken
{
    // One of the UaLikeToken kind constants.
    OpcUa_Int32 kind;
    // Bytes to compare for a literal, or the characters of a set with its ranges already expanded.
    // Empty for the two wildcards.
    std::string text;
};

bool isSpecialAfterEscape(char b)
{
    return b == '%' || b == '_' || b == '[' || b == ']' || b == '-' || b == '\\';
}

// Both ends must lie in the same group of digits, lower case or upper case letters. 'a' to 'f'
// passes; 'A' to 'z' fails because it crosses groups, and 'a' to 'a' fails because the end must be
// greater than the start.
bool validRange(unsigned char start, unsigned char end)
{
    if (end <= start)
    {
        return false;
    }
    const bool digits = start >= '0' && end <= '9';
    const bool lower = start >= 'a' && end <= 'z';
    const bool upper = start >= 'A' && end <= 'Z';
    return digits || lower || upper;
}

// Scans the pattern one UTF-8 character at a time, with flags carrying the state between
// characters. A false return can leave tokens partly filled, so callers must not use them then.
bool parseLike(const char* p, size_t n, std::vector<LikeToken>& tokens)
{
    std::string literal;
    std::string set;
    bool inSet = false;
    bool negated = false;
    bool escape = false;
    // Set after a '-' that follows a set character; the next character must then close the range.
    bool pendingRange = false;
    bool lastWasRange = false;
    // Tells whether set.back() is a whole character. After a multi-byte character it is only the
    // last byte and can't start a range.
    bool lastSetCharSingle = false;
    // Literal characters are collected until a wildcard, a set or the end of the pattern. Every
    // such place must flush first, or the tokens would come out in the wrong order.
    auto flushLiteral = [&]() {
        if (!literal.empty())
        {
            tokens.push_back(LikeToken{UaLikeToken::Literal, literal});
            literal.clear();
        }
    };

    size_t i = 0;
    while (i < n)
    {
        // A UTF-8 character has at most four bytes, and the window is cut at the end of the
        // pattern so that nothing beyond it is read.
        const UaUtf8Char c(p + i, (OpcUa_Int32)(n - i < 4 ? n - i : 4));
        if (!c.isValid())
        {
            return false;
        }
        i += (size_t)c.byteCount();
        const bool single = c.byteCount() == 1;
        const char b = c.bytes()[0];
        bool escaped = false;
        if (escape)
        {
            escape = false;
            // Only characters with a meaning of their own may follow a backslash; "\a" makes the
            // whole pattern invalid.
            if (!single || b == 0 || !isSpecialAfterEscape(b))
            {
                return false;
            }
            // From here on the character skips the tests for special meaning, so "\%" becomes a
            // literal percent sign.
            escaped = true;
        }
        else if (single && b == '\\')
        {
            escape = true;
            continue;
        }

        if (!inSet)
        {
            if (!escaped && single)
            {
                if (b == '%')
                {
                    flushLiteral();
                    // Adjacent '%' signs fold into one token, since a second one could match
                    // nothing more. The flush above ensures that a literal between two of them
                    // keeps them apart.
                    if (tokens.empty() || tokens.back().kind != UaLikeToken::AnySequence)
                    {
                        tokens.push_back(LikeToken{UaLikeToken::AnySequence, std::string()});
                    }
                    continue;
                }
                if (b == '_')
                {
                    flushLiteral();
                    tokens.push_back(LikeToken{UaLikeToken::AnyCharacter, std::string()});
                    continue;
                }
                if (b == '[')
                {
                    flushLiteral();
                    inSet = true;
                    set.clear();
                    negated = false;
                    pendingRange = false;
                    lastWasRange = false;
                    // '^' negates only directly after '['. Anywhere else in the set it is an
                    // ordinary character.
                    if (i < n && p[i] == '^')
                    {
                        negated = true;
                        ++i;
                        if (i >= n)
                        {
                            return false;
                        }
                    }
                    continue;
                }
                // A closing bracket without an open set must be escaped, otherwise the pattern is
                // rejected.
                if (b == ']')
                {
                    return false;
                }
            }
            literal.append(c.bytes(), (size_t)c.byteCount());
            continue;
        }

        // inside a set
        if (!escaped && single)
        {
            if (b == '[')
            {
                return false;
            }
            if (b == ']')
            {
                // Rejects "[]" and "[^]", and also a set such as "[a-]" whose range has no end.
                if (pendingRange || set.empty())
                {
                    return false;
                }
                tokens.push_back(LikeToken{negated ? UaLikeToken::NegatedCharacterSet : UaLikeToken::CharacterSet, set});
                inSet = false;
                continue;
            }
            if (b == '-')
            {
                // A range can't be continued, so "[a-c-e]" fails at its second '-'. "[a-cx-z]" is
                // fine, because the 'x' resets lastWasRange.
                if (lastWasRange || pendingRange)
                {
                    return false;
                }
                if (!set.empty())
                {
                    pendingRange = true;
                    continue;
                }
                // first in the set: an ordinary character
            }
        }
        if (pendingRange)
        {
            pendingRange = false;
            // The start of the range is already in the set, so only the characters after it are
            // added: "[a-d]" holds 'a' and the loop appends 'b', 'c' and 'd'. The matcher thus
            // never has to know about ranges.
            const unsigned char start = (unsigned char)set.back();
            if (!lastSetCharSingle || !single || !validRange(start, (unsigned char)b))
            {
                return false;
            }
            for (unsigned ch = start + 1u; ch <= (unsigned char)b; ++ch)
            {
                set.push_back((char)ch);
            }
            lastWasRange = true;
            lastSetCharSingle = true;
            continue;
        }
        lastWasRange = false;
        lastSetCharSingle = single;
        set.append(c.bytes(), (size_t)c.byteCount());
    }
    // A trailing backslash or an unclosed '[' leaves its state open at the end of the pattern.
    if (escape || inSet)
    {
        return false;
    }
    flushLiteral();
    return true;
}

// Byte count of the character at text[pos]; an invalid byte counts as one.
size_t charLength(const char* text, size_t pos, size_t length)
{
    // The position must be below length; otherwise the subtraction gives zero or wraps around.
    const size_t avail = length - pos;
    const UaUtf8Char c(text + pos, (OpcUa_Int32)(avail < 4 ? avail : 4));
    return c.isValid() ? (size_t)c.byteCount() : 1;
}

// Steps through the set by whole characters. A plain byte search could hit the middle of a
// multi-byte character and report a false match.
bool setContains(const std::string& set, const char* ch, size_t chLength)
{
    size_t i = 0;
    while (i < set.size())
    {
        const size_t l = charLength(set.data(), i, set.size());
        if (l == chLength && memcmp(set.data() + i, ch, l) == 0)
        {
            return true;
        }
        i += l;
    }
    return false;
}

// Matches the whole text, not a part of it, without recursion. Only the latest '%' is remembered:
// it first takes nothing and grows by one character at each mismatch. For "a%bd" on "abcbd", "bd"
// fails at offsets 1 and 2, then fits at 3 and ends the text.
bool matchLike(const char* text, size_t length, const std::vector<LikeToken>& tokens)
{
    size_t ti = 0;
    size_t pos = 0;
    bool haveBacktrack = false;
    size_t backToken = 0;
    size_t backPos = 0;
    for (;;)
    {
        bool mismatch = false;
        if (ti == tokens.size())
        {
            if (pos == length)
            {
                return true;
            }
            // The tokens are used up but text remains. An earlier '%' may still take more, as "%a"
            // on "aba" needs: the first 'a' leaves "ba" over, the last one fits.
            mismatch = true;
        }
        else
        {
            const LikeToken& tok = tokens[ti];
            if (tok.kind == UaLikeToken::AnySequence)
            {
                // A '%' at the end accepts whatever is left, including nothing.
                if (ti + 1 == tokens.size())
                {
                    return true;
                }
                haveBacktrack = true;
                backToken = ti;
                backPos = pos;
                ++ti;
                continue;
            }
            // Every token other than '%' needs at least one character, and a later start for the
            // last '%' would leave even less text, so there is no point in going back.
            if (pos >= length)
            {
                return false;
            }
            switch (tok.kind)
            {
            case UaLikeToken::Literal:
                if (length - pos >= tok.text.size() && memcmp(text + pos, tok.text.data(), tok.text.size()) == 0)
                {
                    pos += tok.text.size();
                    ++ti;
                }
                else
                {
                    mismatch = true;
                }
                break;
            case UaLikeToken::AnyCharacter:
                pos += charLength(text, pos, length);
                ++ti;
                break;
            default:
            {
                const size_t l = charLength(text, pos, length);
                const bool found = setContains(tok.text, text + pos, l);
                // One comparison serves both kinds: a plain set wants the character found, a
                // negated one wants it absent.
                if (found == (tok.kind == UaLikeToken::CharacterSet))
                {
                    pos += l;
                    ++ti;
                }
                else
                {
                    mismatch = true;
                }
                break;
            }
            }
        }
        if (mismatch)
        {
            if (!haveBacktrack || backPos >= length)
            {
                return false;
            }
            // Advancing by a whole character keeps the retry from starting inside a multi-byte
            // sequence.
            backPos += charLength(text, backPos, length);
            pos = backPos;
            ti = backToken + 1;
        }
    }
}

} // namespace

// ------------------------------------------------------------------ placeholders and numbers

UaString UaString::substitute(const char* argument, OpcUa_Int32 argumentSize, OpcUa_Int32 fieldWidth,
                              const UaUtf8Char& fill, bool limitOccurrences) const
{
    const char* s = d->m_string.strContent;
    const size_t n = d->m_string.uLength;
    // One above the largest two-digit number, so the first placeholder found always replaces it.
    int lowest = 100;
    size_t occurrences = 0;
    size_t placeholderBytes = 0;
    // First pass: finds the lowest number in use, how often it occurs and how many bytes those
    // placeholders take. In "%2 %1 %1" only the two "%1" are counted; "%2" stays for a later call.
    for (size_t i = 0; i < n;)
    {
        int number;
        size_t length;
        if (s[i] != '%' || !placeholderAt(s, n, i, number, length))
        {
            ++i;
            continue;
        }
        if (number < lowest)
        {
            lowest = number;
            occurrences = 1;
            placeholderBytes = length;
        }
        else if (number == lowest)
        {
            ++occurrences;
            placeholderBytes += length;
        }
        i += length;
    }
    if (occurrences == 0 || (limitOccurrences && occurrences > 1000))
    {
        return *this;
    }
    // Widened before negation, because the smallest 32-bit value has no positive counterpart in 32
    // bits.
    const long long width = fieldWidth < 0 ? -(long long)fieldWidth : (long long)fieldWidth;
    const long long fillCount = width > argumentSize ? width - argumentSize : 0;
    // Size of one inserted field in bytes. With width 5, argument "42" and a one-byte fill,
    // fillCount is 3 and piece is 5; "a%1b" then grows from 4 bytes to 4 - 2 + 5 = 7.
    const long long piece = argumentSize + fillCount * fill.byteCount();
    const long long total = (long long)n - (long long)placeholderBytes + (long long)occurrences * piece;
    // The limit leaves room for the terminator within a signed 32-bit size. Here, as when
    // allocation fails, the text is returned unchanged.
    if (total >= 0x7FFFFFFFLL)
    {
        return *this;
    }
    char* buffer = static_cast<char*>(OpcUa_Memory_Alloc((OpcUa_UInt32)total + 1));
    if (!buffer)
    {
        return *this;
    }
    // The second pass must recognise placeholders exactly as the first did, since the buffer was
    // sized from those counts.
    char* o = buffer;
    for (size_t i = 0; i < n;)
    {
        int number;
        size_t length;
        if (s[i] != '%' || !placeholderAt(s, n, i, number, length))
        {
            *o++ = s[i++];
            continue;
        }
        if (number != lowest)
        {
            memcpy(o, s + i, length);
            o += length;
            i += length;
            continue;
        }
        // A negative width puts the argument before the fill, aligning it left; otherwise the fill
        // comes first.
        if (fieldWidth < 0 && argumentSize > 0)
        {
            memcpy(o, argument, (size_t)argumentSize);
            o += argumentSize;
        }
        for (long long f = 0; f < fillCount; ++f)
        {
            memcpy(o, fill.bytes(), (size_t)fill.byteCount());
            o += fill.byteCount();
        }
        if (fieldWidth >= 0 && argumentSize > 0)
        {
            memcpy(o, argument, (size_t)argumentSize);
            o += argumentSize;
        }
        i += length;
    }
    *o = 0;
    UaString result;
    // The buffer is handed to the result and not freed here.
    result.adoptBuffer(buffer, (OpcUa_UInt32)total);
    return result;
}

UaString UaString::replacePlaceholder(const UaString& argument, OpcUa_Int32 fieldWidth, const UaUtf8Char& fill) const
{
    // Text arguments are subject to the limit: with more than 1000 occurrences of the lowest
    // placeholder nothing is replaced. The numeric overloads pass false and have no such limit.
    return substitute(argument.utf8Text(), argument.byteSize(), fieldWidth, fill, true);
}

UaString UaString::replacePlaceholder(OpcUa_Int32 value, OpcUa_Int32 fieldWidth, OpcUa_Int32 base,
                                      const UaUtf8Char& fill) const
{
    // For a base outside 2..36 this is the error text, which is then inserted like a number.
    const UaString text = number(value, base);
    return substitute(text.utf8Text(), text.byteSize(), fieldWidth, fill, false);
}

UaString UaString::replacePlaceholder(OpcUa_UInt32 value, OpcUa_Int32 fieldWidth, OpcUa_Int32 base,
                                      const UaUtf8Char& fill) const
{
    const UaString text = number(value, base);
    return substitute(text.utf8Text(), text.byteSize(), fieldWidth, fill, false);
}

UaString UaString::number(OpcUa_Int32 value, OpcUa_Int32 base)
{
    if (base < 2 || base > 36)
    {
        return invalidBase(base);
    }
    // Base 2 is the longest case, with 32 digits and a sign, so 40 bytes are enough.
    char buffer[40];
    char* end = buffer + sizeof(buffer);
    // Negated in 64 bits so that -2147483648 gives the magnitude 2147483648 without overflow.
    const OpcUa_UInt32 magnitude = value < 0 ? (OpcUa_UInt32)(-(long long)value) : (OpcUa_UInt32)value;
    char* start = writeDigits(magnitude, base, end);
    if (value < 0)
    {
        *--start = '-';
    }
    return UaString(start, (OpcUa_Int32)(end - start));
}

UaString UaString::number(OpcUa_UInt32 value, OpcUa_Int32 base)
{
    if (base < 2 || base > 36)
    {
        return invalidBase(base);
    }
    char buffer[40];
    char* end = buffer + sizeof(buffer);
    char* start = writeDigits(value, base, end);
    return UaString(start, (OpcUa_Int32)(end - start));
}

// ------------------------------------------------------------------ integer parsing

OpcUa_StatusCode UaString::toSignedInteger(OpcUa_Int64& value, OpcUa_Int32 hexDigits) const
{
    if (hexDigits < 2 || hexDigits > 16)
    {
        return OpcUa_BadInvalidArgument;
    }
    const size_t n = (size_t)textLength();
    const char* s = d->m_string.strContent;
    if (n == 0)
    {
        return OpcUa_BadOutOfRange;
    }
    if (n >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    {
        if (hexDigits != 2 && hexDigits != 4 && hexDigits != 8 && hexDigits != 16)
        {
            return OpcUa_BadInvalidArgument;
        }
        const size_t digits = n - 2;
        if (digits < 1 || digits > (size_t)hexDigits)
        {
            return OpcUa_BadOutOfRange;
        }
        OpcUa_UInt64 bits = 0;
        for (size_t i = 2; i < n; ++i)
        {
            const int v = hexDigitValue(s[i]);
            if (v < 0)
            {
                return OpcUa_BadOutOfRange;
            }
            bits = (bits << 4) | (OpcUa_UInt64)v;
        }
        // Hex text of full width is read as two's complement. With hexDigits 2, "0xFF" gives -1
        // and "0x7F" gives 127, while "0xF" has only one digit and stays 15. Sixteen digits
        // already fill the value, and a shift by 64 would be undefined.
        if (digits == (size_t)hexDigits && s[2] > '7' && hexDigits < 16)
        {
            bits |= ~0ULL << (4 * hexDigits); // sign extension
        }
        value = (OpcUa_Int64)bits;
        return OpcUa_Good;
    }
    const bool negative = s[0] == '-';
    const size_t first = negative ? 1 : 0;
    const size_t digits = n - first;
    if (digits < 1 || digits > 20)
    {
        return OpcUa_BadOutOfRange;
    }
    OpcUa_UInt64 magnitude = 0;
    for (size_t i = first; i < n; ++i)
    {
        if (!isDigit(s[i]))
        {
            return OpcUa_BadOutOfRange;
        }
        const OpcUa_UInt64 digit = (OpcUa_UInt64)(s[i] - '0');
        // Tests for overflow before it happens. With 1844674407370955161 so far, a digit 5 still
        // fits and gives the 64-bit maximum, but a 6 lowers the quotient by one and is refused.
        if (magnitude > (UINT64_MAX - digit) / 10)
        {
            return OpcUa_BadOutOfRange;
        }
        magnitude = magnitude * 10 + digit;
    }
    // The negative side reaches one further than the positive one.
    const OpcUa_UInt64 limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    if (magnitude > limit)
    {
        return OpcUa_BadOutOfRange;
    }
    // Unsigned subtraction wraps, so the magnitude 2^63 turns into the smallest 64-bit value
    // without a signed overflow.
    value = negative ? (OpcUa_Int64)(0 - magnitude) : (OpcUa_Int64)magnitude;
    return OpcUa_Good;
}

OpcUa_StatusCode UaString::toUnsignedInteger(OpcUa_UInt64& value) const
{
    const size_t n = (size_t)textLength();
    const char* s = d->m_string.strContent;
    // Any leading minus is refused, even in "-0".
    if (n == 0 || s[0] == '-')
    {
        return OpcUa_BadOutOfRange;
    }
    OpcUa_UInt64 result = 0;
    if (n >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    {
        // One to sixteen digits after the prefix, which is what 64 bits can hold; "0x" alone is an
        // error.
        if (n < 3 || n > 18)
        {
            return OpcUa_BadOutOfRange;
        }
        for (size_t i = 2; i < n; ++i)
        {
            const int v = hexDigitValue(s[i]);
            if (v < 0)
            {
                return OpcUa_BadOutOfRange;
            }
            result = (result << 4) | (OpcUa_UInt64)v;
        }
        value = result;
        return OpcUa_Good;
    }
    if (n > 20)
    {
        return OpcUa_BadOutOfRange;
    }
    for (size_t i = 0; i < n; ++i)
    {
        if (!isDigit(s[i]))
        {
            return OpcUa_BadOutOfRange;
        }
        const OpcUa_UInt64 digit = (OpcUa_UInt64)(s[i] - '0');
        if (result > (UINT64_MAX - digit) / 10)
        {
            return OpcUa_BadOutOfRange;
        }
        result = result * 10 + digit;
    }
    value = result;
    return OpcUa_Good;
}

// ------------------------------------------------------------------ Like

UaLikeToken::~UaLikeToken()
{
    UaLikeToken* p = next;
    while (p)
    {
        UaLikeToken* following = p->next;
        p->next = nullptr;
        delete p;
        p = following;
    }
}

// With a null tokens pointer this only checks the pattern. Otherwise the caller owns the list and
// frees it by deleting its head. An empty pattern is valid and gives a null list, so the return
// value, not the pointer, tells success.
bool UaString::parseLikePattern(const UaString& pattern, UaLikeToken** tokens)
{
    if (tokens)
    {
        *tokens = nullptr;
    }
    std::vector<LikeToken> parsed;
    if (!parseLike(pattern.utf8Text(), (size_t)pattern.byteSize(), parsed))
    {
        return false;
    }
    if (tokens)
    {
        UaLikeToken* first = nullptr;
        UaLikeToken* last = nullptr;
        for (const LikeToken& t : parsed)
        {
            UaLikeToken* token = new UaLikeToken();
            token->kind = t.kind;
            token->text = UaString(t.text.data(), (OpcUa_Int32)t.text.size());
            if (last)
            {
                last->next = token;
            }
            else
            {
                first = token;
            }
            last = token;
        }
        *tokens = first;
    }
    return true;
}

bool UaString::like(const UaString& pattern) const
{
    // An empty pattern yields no tokens and is refused below, so the match of empty with empty is
    // settled here.
    if (byteSize() == 0 && pattern.byteSize() == 0)
    {
        return true;
    }
    std::vector<LikeToken> tokens;
    // An invalid pattern looks the same to the caller as a text that doesn't match;
    // parseLikePattern can tell them apart.
    if (!parseLike(pattern.utf8Text(), (size_t)pattern.byteSize(), tokens) || tokens.empty())
    {
        return false;
    }
    return matchLike(utf8Text(), (size_t)byteSize(), tokens);
}
