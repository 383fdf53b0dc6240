// The GDS push view's own keys in the user's settings.
#pragma once

namespace QzenGdsPushKey {
// The group of the view's values; the document's object name too.
constexpr const char* SettingsGroup = "QzenGDSPushWidget";
// The folder of the last file opened and of the last file saved.
constexpr const char* LastOpenPath = "LastOpenPath";
constexpr const char* LastSavePath = "LastSavePath";
} // namespace QzenGdsPushKey
