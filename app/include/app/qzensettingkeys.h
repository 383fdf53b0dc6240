// Keys of the application's general settings that plug-ins read, and their defaults.
#pragma once

#include <QString>

class QzenApplicationInterface;

namespace QzenSettingKey {
constexpr const char* CallTimeout = "General.CallTimeout";
constexpr const char* BrowseTimeout = "General.BrowseTimeout";
constexpr const char* MaxBrowseNextCalls = "General.MaxBrowseNextCalls";
constexpr const char* MaxReferencesToReturn = "General.MaxReferencesToReturn";
constexpr const char* MaxRecursiveChildNodes = "General.MaxRecursiveChildNodes";
constexpr const char* SessionTimeout = "General.SessionTimeout";
constexpr const char* PublishTimeout = "General.PublishTimeout";
constexpr const char* ShowUTCTimestamps = "General.ShowUTCTimestamps";
constexpr const char* LocaleId = "General.LocaleId";
} // namespace QzenSettingKey

// "General.CallTimeout" in milliseconds: 10,000 when unset or not positive. app: the process-wide
// interface when null (10,000 without one).
int qzenCallTimeout(const QzenApplicationInterface* app = nullptr);
