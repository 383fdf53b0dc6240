// Setting keys of the data access view.
#pragma once

namespace QzenDaKey {
// The minimum and maximum bound the subscription dialog's interval field; a value outside them
// shows as the nearer bound.
constexpr const char* PublishingIntervalMinimum = "DaPlugin.PublishingInterval.Minimum";
constexpr const char* PublishingIntervalMaximum = "DaPlugin.PublishingInterval.Maximum";
constexpr const char* PublishingIntervalDefault = "DaPlugin.PublishingInterval.Default";
// The minimum and maximum bound the item dialog's interval field.
constexpr const char* SamplingIntervalMinimum = "DaPlugin.SamplingInterval.Minimum";
constexpr const char* SamplingIntervalMaximum = "DaPlugin.SamplingInterval.Maximum";
// Shown when the item dialog has no usable row to start from; otherwise the first row's interval
// replaces it.
constexpr const char* SamplingIntervalDefault = "DaPlugin.SamplingInterval.Default";
// Upper end of the queue size field, whose lower end is 0.
constexpr const char* QueueSizeMaximum = "DaPlugin.QueueSize.Maximum";
constexpr const char* QueueSizeDefault = "DaPlugin.QueueSize.Default";
constexpr const char* DiscardPolicyDefault = "DaPlugin.DiscardPolicy.Default";
constexpr const char* ShowDateWithTimestamps = "DaPlugin.ShowDateWithTimestamps";
constexpr const char* PublishingEnabledDefault = "DaPlugin.PublishingEnabled.Default";
constexpr const char* MonitoringModeDefault = "DaPlugin.MonitoringMode.Default";
constexpr const char* MaxNotificationsPerPublishDefault = "DaPlugin.MaxNotificationsPerPublish.Default";
} // namespace QzenDaKey
