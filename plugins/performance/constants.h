// The setting keys of the performance plug-in.
#pragma once

namespace QzenPerformanceKey {
constexpr const char* AllowDuplicates = "PerformancePlugin.AllowDuplicates";
constexpr const char* EnableSubscribeTest = "PerformancePlugin.EnableSubscribeTest";
constexpr const char* SequentialMode = "PerformancePlugin.SequentialMode";
constexpr const char* SequentialModeDelay = "PerformancePlugin.SequentialModeDelay";
} // namespace QzenPerformanceKey
