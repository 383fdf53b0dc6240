// The history plug-in's own setting keys.
#pragma once

namespace QzenHistoryKey {
constexpr const char* ReadModified = "HistoryPlugin.ReadModified";
constexpr const char* ReturnBounds = "HistoryPlugin.ReturnBounds";
constexpr const char* NumValuesPerNode = "HistoryPlugin.NumValuesPerNode";
// The message that a read of a server got too many continuation points quotes this key literally,
// so renaming it means changing that text too.
constexpr const char* MaxHistoryNextCalls = "HistoryPlugin.MaxHistoryNextCalls";
constexpr const char* RequestServerTimestamp = "HistoryPlugin.RequestServerTimestamp";
} // namespace QzenHistoryKey
