// The data logger's own setting keys.
#pragma once

namespace QzenDataLoggerKey {
constexpr const char* MaxNodes = "DataLoggerPlugin.MaxNodes";
constexpr const char* Separator = "DataLoggerPlugin.Separator";
} // namespace QzenDataLoggerKey
