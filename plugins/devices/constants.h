// The devices view's own setting keys.
#pragma once

namespace QzenDevicesSetting {
constexpr const char* PublishingInterval = "DevicesPlugin.PublishingInterval";
constexpr const char* SamplingInterval = "DevicesPlugin.SamplingInterval";
} // namespace QzenDevicesSetting
