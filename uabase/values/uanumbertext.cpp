// UaNumberText: shortest round-trip texts of Float and Double.
#include <uabase/uanumbertext.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace
{

// Lays out the shortest digits of a finite number. to_chars in scientific form gives those digits
// and the exponent; fixed notation is kept from 1e-4 up while it is not longer than the exponent
// form by more than a character, as printf's %g does for its digits.
template <typename Real>
std::string numberText(Real value)
{
    if (std::isnan(value))
    {
        return "NaN";
    }
    if (std::isinf(value))
    {
        return value < 0 ? "-INF" : "INF";
    }
    char scientific[64];
    const std::to_chars_result result =
        std::to_chars(scientific, scientific + sizeof(scientific), value, std::chars_format::scientific);
    const std::string text(scientific, result.ptr);
    const std::string::size_type e = text.find('e');
    const bool negative = text[0] == '-';
    std::string digits;
    for (std::string::size_type i = negative ? 1 : 0; i < e; ++i)
    {
        if (text[i] != '.')
        {
            digits += text[i];
        }
    }
    const int exponent = std::atoi(text.c_str() + e + 1);
    const int count = static_cast<int>(digits.size());
    const int integerDigits = exponent + 1;
    if (exponent < -4)
    {
        return text;
    }
    if (exponent >= 0)
    {
        // Length of the exponent form plus one, counting its decimal point only where the fixed
        // form has one as well.
        int cutoff = count + 4 + (integerDigits > 100 ? 2 : 1);
        if (count > integerDigits)
        {
            ++cutoff;
        }
        if (exponent >= cutoff)
        {
            return text;
        }
    }
    std::string fixed = negative ? "-" : "";
    if (integerDigits <= 0)
    {
        fixed += "0." + std::string(static_cast<std::string::size_type>(-integerDigits), '0') + digits;
    }
    else if (count <= integerDigits)
    {
        fixed += digits + std::string(static_cast<std::string::size_type>(integerDigits - count), '0');
    }
    else
    {
        fixed += digits.substr(0, static_cast<std::string::size_type>(integerDigits)) + "." +
                 digits.substr(static_cast<std::string::size_type>(integerDigits));
    }
    return fixed;
}

} // namespace

std::string UaNumberText::floatText(OpcUa_Float value)
{
    return numberText(value);
}

std::string UaNumberText::doubleText(OpcUa_Double value)
{
    return numberText(value);
}
