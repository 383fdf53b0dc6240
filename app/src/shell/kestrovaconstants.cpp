/*
 * Holds the application's identity strings and builds its version text from two macros: version
 * "1.2.3" with build "45" gives "V1.2.3 45".
 */
#include <app/kestrovaconstants.h>

namespace Kestrova {
const char* const OrganizationName = "tessvale/kestrova/";
const char* const ApplicationName = "kestrova";
const char* const ApplicationUri = "urn:Tessvale:Kestrova";
const char* const ProductName = "Kestrova";

QString applicationVersion()
{
    return QStringLiteral(KESTROVA_VERSION);
}

QString buildNumber()
{
    return QStringLiteral(KESTROVA_BUILD_NUMBER);
}

QString productVersionText()
{
    return QStringLiteral("V%1 %2").arg(applicationVersion(), buildNumber());
}
} // namespace Kestrova
