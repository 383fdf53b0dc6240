// Linked into the GUI tests of programs with the application library: its shared settings store
// follows the harness's settings folder.
#include "guitest.h"

#include <app/qzenusersettings.h>

namespace {

void flushUserSettings()
{
    if (QzenUserSettings::sharedInUse())
        QzenUserSettings::shared()->sync();
}

[[maybe_unused]] const bool hooked =
    (kestrova::test::addSettingsCache(&flushUserSettings, &QzenUserSettings::resetShared), true);

} // namespace
