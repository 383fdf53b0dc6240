// The events plug-in's own setting keys and the log level its filter lines use.
#pragma once

namespace QzenEventsKey {
constexpr const char* PublishingInterval = "EventsPlugin.PublishingInterval";
constexpr const char* SamplingInterval = "EventsPlugin.SamplingInterval";
constexpr const char* QueueSize = "EventsPlugin.QueueSize";
constexpr const char* DiscardOldest = "EventsPlugin.DiscardOldest";
constexpr const char* ShowDateWithTimestamps = "EventsPlugin.ShowDateWithTimestamps";
constexpr const char* ShowNullEventFields = "EventsPlugin.ShowNullEventFields";
constexpr const char* MaxEventLogEntries = "EventsPlugin.MaxEventLogEntries";
constexpr const char* HistoryNumValuesPerNode = "EventsPlugin.History.NumValuesPerNode";
constexpr const char* HistoryMaxReadNextCalls = "EventsPlugin.History.MaxReadNextCalls";
constexpr const char* ShowDialogConditions = "EventsPlugin.ShowDialogConditions";
} // namespace QzenEventsKey

namespace QzenEventsLog {
// The log's "DATA" level: select clauses and filter results.
constexpr int Data = 10;
// The source of the plug-in's entries.
constexpr const char* Source = "Event Plugin";
} // namespace QzenEventsLog
