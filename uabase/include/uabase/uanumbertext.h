// UaNumberText: the text of a Float or Double a user reads or a file keeps. It is the shortest text
// that reads back to the same bits, in the C locale whatever the process locale is: fixed notation
// while it is about as short as the exponent form, else "1.5e+300". NaN and the infinities are
// spelt "NaN", "INF" and "-INF" (the XML Schema spelling, which strtod and Qt read back too).
#ifndef UABASE_UANUMBERTEXT_H
#define UABASE_UANUMBERTEXT_H

#include <string>

#include <opcua_platformdefs.h>

class UaNumberText
{
public:
    static std::string floatText(OpcUa_Float value);
    static std::string doubleText(OpcUa_Double value);
};

#endif
