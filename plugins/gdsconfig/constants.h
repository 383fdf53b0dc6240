// The GDS configuration view's own setting keys.
#pragma once

namespace QzenGdsConfigKey {
// The group of the view's own values in the user's settings.
constexpr const char* SettingsGroup = "QzenGDSConfigWidget";
// Show every group as a standard one and list applications through the standard methods only.
constexpr const char* IgnoreExtension = "GdsConfigPlugin.IgnoreTessvaleExtensions";
// ApplicationPendingGetList calls kept per refresh of the pending lists (0: no limit).
constexpr const char* MaxMethodCalls = "GdsConfigPlugin.MaxMethodCalls";
} // namespace QzenGdsConfigKey
