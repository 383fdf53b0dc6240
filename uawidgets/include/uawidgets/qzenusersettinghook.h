// Where this library's widgets keep the user's settings (a dialog's size and position). The
// application installs its store once at start-up; until then nothing is kept: a read gives an
// invalid value and a write is dropped.
#pragma once

#include <QString>
#include <QVariant>

namespace Qzen {

using UserSettingReader = QVariant (*)(const QString& key);
using UserSettingWriter = void (*)(const QString& key, const QVariant& value);

// Both or neither (nulls uninstall). Any thread.
void setUserSettingHooks(UserSettingReader read, UserSettingWriter write);

QVariant userSetting(const QString& key);
void setUserSetting(const QString& key, const QVariant& value);

} // namespace Qzen
