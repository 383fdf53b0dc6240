// Setting keys of the attribute window.
#pragma once

namespace QzenAttributePluginKey {
// The MaxAge of the attribute reads, in milliseconds.
constexpr const char* MaxAge = "AttributePlugin.MaxAge";
} // namespace QzenAttributePluginKey
