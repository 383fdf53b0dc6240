#ifndef KESTROVACONSTANTS_H
#define KESTROVACONSTANTS_H

#include <QString>

// Names the application registers with Qt and presents to servers.
namespace Kestrova {
extern const char* const OrganizationName; // "tessvale/kestrova/"
extern const char* const ApplicationName;  // "kestrova"
extern const char* const ApplicationUri;   // "urn:Tessvale:Kestrova"
extern const char* const ProductName;      // "Kestrova"
// The application's version ("major.minor.patch"), its build number and both as the trace files'
// header names them ("V<version> <build>").
QString applicationVersion();
QString buildNumber();
QString productVersionText();
} // namespace Kestrova

#endif
