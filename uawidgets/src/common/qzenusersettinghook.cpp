/*
 * Holds one process-wide pair of functions for reading and writing user settings; until a pair is
 * installed, reads give an invalid QVariant and writes do nothing.
 */
#include <uawidgets/qzenusersettinghook.h>

#include <atomic>

namespace {

// Constant-initialised: an installer running during static initialisation finds them ready.
std::atomic<Qzen::UserSettingReader> reader{nullptr};
std::atomic<Qzen::UserSettingWriter> writer{nullptr};

} // namespace

namespace Qzen {

void setUserSettingHooks(UserSettingReader read, UserSettingWriter write)
{
    // One null argument clears both hooks, removing an earlier pair as well.
    if (!read || !write)
        read = nullptr, write = nullptr;
    reader.store(read);
    writer.store(write);
}

QVariant userSetting(const QString& key)
{
    const UserSettingReader read = reader.load();
    return read ? read(key) : QVariant();
}

void setUserSetting(const QString& key, const QVariant& value)
{
    if (const UserSettingWriter write = writer.load())
        write(key, value);
}

} // namespace Qzen
