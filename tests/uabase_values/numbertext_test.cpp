// Float and Double texts: each is the shortest text that reads back to the same bits, and the same
// under a locale with a decimal comma.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <uabase/uanumbertext.h>

namespace {

struct FloatCase
{
    const char* name;
    float value;
    // The exact text expected, so it fixes the notation as well as the digits.
    const char* text;
};

struct DoubleCase
{
    const char* name;
    double value;
    const char* text;
};

const float FloatNaN = std::numeric_limits<float>::quiet_NaN();
const float FloatInf = std::numeric_limits<float>::infinity();
const double DoubleNaN = std::numeric_limits<double>::quiet_NaN();
const double DoubleInf = std::numeric_limits<double>::infinity();

// The notation changes with size: 100000 and 0.0001 stay plain, while 1e10 and 1e-5 use an
// exponent with a sign and at least two digits. 1/3 needs eight digits here, and zero keeps its
// sign.
const FloatCase FloatCases[] = {
    {"0.1", 0.1f, "0.1"},
    {"21.3", 21.3f, "21.3"},
    {"1/3", 1.0f / 3.0f, "0.33333334"},
    {"smallest denormal", 1e-45f, "1e-45"},
    {"largest denormal", 1.1754942e-38f, "1.1754942e-38"},
    {"smallest normal", FLT_MIN, "1.1754944e-38"},
    {"largest", FLT_MAX, "3.4028235e+38"},
    {"lowest", -FLT_MAX, "-3.4028235e+38"},
    {"zero", 0.0f, "0"},
    {"negative zero", -0.0f, "-0"},
    {"integer", 16777216.0f, "16777216"},
    {"1e10", 1e10f, "1e+10"},
    {"100000", 100000.0f, "100000"},
    {"1e-4", 1e-4f, "0.0001"},
    {"1e-5", 1e-5f, "1e-05"},
    {"NaN", FloatNaN, "NaN"},
    {"Inf", FloatInf, "INF"},
    {"-Inf", -FloatInf, "-INF"},
};

// Widening 0.1f keeps the float's rounding error, so its shortest double text is
// 0.10000000149011612 and not 0.1. 1e7 takes an exponent, but 1234567 is written out.
const DoubleCase DoubleCases[] = {
    {"0.1", 0.1, "0.1"},
    {"Float 0.1 widened", double(0.1f), "0.10000000149011612"},
    {"1/3", 1.0 / 3.0, "0.3333333333333333"},
    {"-2/3", -2.0 / 3.0, "-0.6666666666666666"},
    {"smallest denormal", 5e-324, "5e-324"},
    {"smallest normal", DBL_MIN, "2.2250738585072014e-308"},
    {"largest", DBL_MAX, "1.7976931348623157e+308"},
    {"1e300", 1e300, "1e+300"},
    {"1e-300", 1e-300, "1e-300"},
    {"1e100", 1e100, "1e+100"},
    {"zero", 0.0, "0"},
    {"negative zero", -0.0, "-0"},
    {"2^53", 9007199254740992.0, "9007199254740992"},
    {"1e7", 1e7, "1e+07"},
    {"1234567", 1234567.0, "1234567"},
    {"12345.678", 12345.678, "12345.678"},
    {"0.00012", 0.00012, "0.00012"},
    {"1.5e-7", 1.5e-7, "1.5e-07"},
    {"NaN", DoubleNaN, "NaN"},
    {"Inf", DoubleInf, "INF"},
    {"-Inf", -DoubleInf, "-INF"},
};

// Compares bytes because == treats 0 and -0 as equal and would hide a lost sign.
template <typename Real>
bool sameBits(Real a, Real b)
{
    return std::memcmp(&a, &b, sizeof(Real)) == 0;
}

// Reads straight to float, since going through double could round twice. strtof follows the
// locale's decimal separator, so these readers need one with a point.
float readFloat(const std::string& text) { return std::strtof(text.c_str(), nullptr); }
double readDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Significant digits of a finite text ("0.00012" has 2, "1.5e-07" has 2, "100000" has 1).
int significantDigits(const std::string& text)
{
    // Gathers mantissa digits only; sign and point are skipped and the loop stops before the
    // exponent. "0.00012" gives "000012", where the first nonzero digit is at 4 and the last at 5,
    // hence 2.
    std::string digits;
    for (char c : text)
    {
        if (c == 'e')
            break;
        if (c >= '0' && c <= '9')
            digits += c;
    }
    const std::string::size_type first = digits.find_first_not_of('0');
    // "0" and "INF" have no nonzero digit and count as one, which makes shorterReadsBack stop at
    // once.
    if (first == std::string::npos)
        return 1;
    const std::string::size_type last = digits.find_last_not_of('0');
    return static_cast<int>(last - first + 1);
}

// True when a text with one significant digit fewer reads back to the same value.
template <typename Real>
bool shorterReadsBack(Real value, int digits, Real (*read)(const std::string&))
{
    // Also keeps the precision below from going negative, which printf would treat as not given.
    if (digits <= 1)
        return false;
    char buffer[64];
    // "%.*e" prints one digit before the point, so a precision of digits - 2 gives digits - 1 in
    // total. For 21.3f with 3 digits this is "2.1e+01", which reads back as 21.
    std::snprintf(buffer, sizeof(buffer), "%.*e", digits - 2, double(value));
    return sameBits(read(buffer), value);
}

TEST(NumberText, FloatTextsAreShortestAndReadBack)
{
    for (const FloatCase& c : FloatCases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = UaNumberText::floatText(c.value);
        EXPECT_EQ(c.text, text);
        const float back = readFloat(text);
        // NaN is checked by class only, as its bits need not survive the text.
        if (std::isnan(c.value))
        {
            EXPECT_TRUE(std::isnan(back));
            continue;
        }
        EXPECT_TRUE(sameBits(back, c.value)) << text;
        EXPECT_FALSE(shorterReadsBack(c.value, significantDigits(text), readFloat)) << text;
    }
}

TEST(NumberText, DoubleTextsAreShortestAndReadBack)
{
    for (const DoubleCase& c : DoubleCases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = UaNumberText::doubleText(c.value);
        EXPECT_EQ(c.text, text);
        const double back = readDouble(text);
        if (std::isnan(c.value))
        {
            EXPECT_TRUE(std::isnan(back));
            continue;
        }
        EXPECT_TRUE(sameBits(back, c.value)) << text;
        EXPECT_FALSE(shorterReadsBack(c.value, significantDigits(text), readDouble)) << text;
    }
}

TEST(NumberText, TextsIgnoreTheProcessLocale)
{
    const char* current = std::setlocale(LC_ALL, nullptr);
    // Copied because the next setlocale call may overwrite the string behind the returned pointer.
    const std::string previous = current ? current : "C";
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "de_DE.UTF-8")) << "locale de_DE.UTF-8 missing: run scripts/setup.sh";
    const std::string floatText = UaNumberText::floatText(21.3f);
    const std::string doubleText = UaNumberText::doubleText(-1.5e-7);
    const std::string large = UaNumberText::doubleText(12345.678);
    // The texts are made under the comma locale but compared after this restore, so later tests in
    // the process do not inherit it.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ("21.3", floatText);
    EXPECT_EQ("-1.5e-07", doubleText);
    EXPECT_EQ("12345.678", large);
}

} // namespace
