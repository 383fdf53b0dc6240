/*
 * Keeps the user's settings in memory as one flat map of slash-separated keys and saves them by
 * merging into the file. Reads come from the map alone; a set or removal changes the map and is
 * noted in an ordered change list. sync() reads the file afresh, replays that list on it and
 * writes the result, so keys another running copy stored survive unless they were changed here.
 * QzenSettings puts a stack of groups on top and holds no values itself. Setting a value does not
 * save it: that takes a sync().
 */
#include <app/qzenusersettings.h>

#include <app/qzenini.h>
#include <uawidgets/qzensavefile.h>
#include <uawidgets/qzenusersettinghook.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>

#include <memory>

namespace {

// Guards only the pointer below; the contents of a store are guarded by its own m_mutex.
QMutex sharedMutex;
std::unique_ptr<QzenUserSettings> sharedStore;

// A missing file counts as readable and empty, so a first start can save. Only an existing file
// that cannot be read or parsed sets 'readable' to false, and the map is then empty.
QVariantMap readSettingsFile(const QString& path, bool* readable)
{
    QVariantMap map;
    QByteArray data;
    *readable = true;
    if (!QFileInfo::exists(path))
        return map;
    if (!QzenSaveFile::readRegular(path, QzenIni::MaxFileSize, &data) || !QzenIni::parse(data, QzenIni::Foreign::DropValue, &map)) {
        *readable = false;
        map.clear();
    }
    return map;
}

QVariant sharedValue(const QString& key)
{
    return QzenUserSettings::shared()->value(key);
}

void setSharedValue(const QString& key, const QVariant& value)
{
    QzenUserSettings::shared()->setValue(key, value);
}

// The widgets' own settings (dialog geometry) live in this store in every program that links it.
[[maybe_unused]] const bool widgetSettingsHooked = (Qzen::setUserSettingHooks(sharedValue, setSharedValue), true);

} // namespace

QzenUserSettings::QzenUserSettings(const QString& path)
    : m_path(path)
{
    // The flag is not kept: an unreadable file gives an empty store, and sync() tests the file
    // again before it writes.
    bool readable = false;
    m_values = readSettingsFile(path, &readable);
}

// An empty group matches every key. "Dialog/Size" is below "Dialog", "Dialogs/Size" is not, as a
// slash must follow the prefix. at() stays in range because a key that starts with the group
// without being equal to it is longer.
bool QzenUserSettings::below(const QString& key, const QString& group)
{
    return group.isEmpty() || key == group || (key.startsWith(group) && key.at(group.size()) == QLatin1Char('/'));
}

void QzenUserSettings::removeFrom(QVariantMap* map, const QString& key) const
{
    for (auto it = map->begin(); it != map->end();) {
        if (below(it.key(), key))
            it = map->erase(it);
        else
            ++it;
    }
}

QVariant QzenUserSettings::value(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key, defaultValue);
}

void QzenUserSettings::setValue(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    // A value the store already holds, as the file would spell it, is no change: saving it would
    // write back what this copy once read over another copy's newer value.
    const auto held = m_values.constFind(key);
    if (held != m_values.cend()
        && QzenIni::write({{QStringLiteral("v"), held.value()}}) == QzenIni::write({{QStringLiteral("v"), value}}))
        return;
    m_values.insert(key, value);
    // Only the last set of a key needs replaying, but removals stay: after remove("A") and
    // setValue("A/x", 1) the replay must first drop A and then insert A/x.
    for (int i = m_changes.size() - 1; i >= 0; --i) {
        if (!m_changes.at(i).removed && m_changes.at(i).key == key)
            m_changes.removeAt(i);
    }
    m_changes.append({key, false, value});
}

void QzenUserSettings::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    removeFrom(&m_values, key);
    // Earlier changes below the key are overruled by the removal.
    for (int i = m_changes.size() - 1; i >= 0; --i) {
        if (below(m_changes.at(i).key, key))
            m_changes.removeAt(i);
    }
    // Noted even if this map held nothing below the key, because the file may by now hold such
    // keys from another copy.
    m_changes.append({key, true, QVariant()});
}

bool QzenUserSettings::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QStringList QzenUserSettings::childKeys(const QString& group) const
{
    QMutexLocker lock(&m_mutex);
    // For group "A" the prefix is "A/": "A/x" gives "x", while "A/b/y" is left out because another
    // slash follows.
    const QString prefix = group.isEmpty() ? QString() : group + QLatin1Char('/');
    QStringList keys;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        if (it.key().startsWith(prefix) && it.key().indexOf(QLatin1Char('/'), prefix.size()) < 0)
            keys.append(it.key().mid(prefix.size()));
    }
    return QzenIni::numberedOrder(keys);
}

QStringList QzenUserSettings::childGroups(const QString& group) const
{
    QMutexLocker lock(&m_mutex);
    const QString prefix = group.isEmpty() ? QString() : group + QLatin1Char('/');
    QStringList groups;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        if (!it.key().startsWith(prefix))
            continue;
        // For "A/b/y" and prefix "A/" the next slash is at 3, so the name is "b" (3 - 2 = 1
        // character). A key without a further slash is a value, not a group.
        const int slash = it.key().indexOf(QLatin1Char('/'), prefix.size());
        if (slash < 0)
            continue;
        const QString name = it.key().mid(prefix.size(), slash - prefix.size());
        if (groups.isEmpty() || groups.last() != name)
            groups.append(name);
    }
    groups.removeDuplicates();
    return QzenIni::numberedOrder(groups);
}

QStringList QzenUserSettings::allKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

bool QzenUserSettings::hasChanges() const
{
    QMutexLocker lock(&m_mutex);
    return !m_changes.isEmpty();
}

bool QzenUserSettings::sync(QString* error)
{
    QMutexLocker lock(&m_mutex);
    // Without changes the file is not even read, so newer values of another copy are not picked up
    // here.
    if (m_changes.isEmpty())
        return true;
    bool readable = false;
    QVariantMap merged = readSettingsFile(m_path, &readable);
    if (!readable) {
        // A file we cannot read (too large, not a regular file) is not replaced by our keys alone.
        if (error)
            *error = QCoreApplication::translate("QzenUserSettings", "%1 could not be read: the settings are not saved").arg(m_path);
        return false;
    }
    for (const Change& change : qAsConst(m_changes)) {
        if (change.removed)
            removeFrom(&merged, change.key);
        else
            merged.insert(change.key, change.value);
    }
    // On a first start the settings folder does not exist yet.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // On failure the map and the change list stay as they are, so a later sync() tries the same
    // changes again.
    if (!QzenSaveFile::write(m_path, QzenIni::write(merged), error))
        return false;
    m_values = merged;
    m_changes.clear();
    return true;
}

QString QzenUserSettings::defaultPath()
{
    // Through our format: Qt's own would read (and decode) the file just to name it.
    return QSettings(QzenIni::settingsFormat(), QSettings::UserScope, QCoreApplication::organizationName(),
        QCoreApplication::applicationName())
        .fileName();
}

// The path is fixed when the first call creates the store, so the organization and application
// names must be set before. The pointer is used outside the lock and is good until resetShared().
QzenUserSettings* QzenUserSettings::shared()
{
    QMutexLocker lock(&sharedMutex);
    if (!sharedStore)
        sharedStore.reset(new QzenUserSettings(defaultPath()));
    return sharedStore.get();
}

bool QzenUserSettings::sharedInUse()
{
    QMutexLocker lock(&sharedMutex);
    return sharedStore != nullptr;
}

// Destroys the store: pointers from shared(), such as the one a QzenSettings keeps, must not be
// used afterwards. The next shared() reads the file anew.
void QzenUserSettings::resetShared()
{
    QMutexLocker lock(&sharedMutex);
    sharedStore.reset();
}

// ------------------------------------------------------------------------------------ QzenSettings

QzenSettings::QzenSettings(QzenUserSettings* store)
    : m_store(store ? store : QzenUserSettings::shared())
{
}

void QzenSettings::beginGroup(const QString& group)
{
    // An empty group is pushed too, so that each endGroup() undoes one beginGroup(); group() skips
    // it.
    m_groups.append(group);
}

void QzenSettings::endGroup()
{
    if (!m_groups.isEmpty())
        m_groups.removeLast();
}

QString QzenSettings::group() const
{
    QStringList parts;
    for (const QString& g : m_groups) {
        if (!g.isEmpty())
            parts.append(g);
    }
    return parts.join(QLatin1Char('/'));
}

QString QzenSettings::full(const QString& key) const
{
    const QString g = group();
    // In group "A/b" the key "x" gives "A/b/x" and an empty key gives "A/b", so remove() with an
    // empty key drops the whole group.
    return g.isEmpty() ? key : key.isEmpty() ? g : g + QLatin1Char('/') + key;
}

QVariant QzenSettings::value(const QString& key, const QVariant& defaultValue) const
{
    return m_store->value(full(key), defaultValue);
}

void QzenSettings::setValue(const QString& key, const QVariant& value)
{
    m_store->setValue(full(key), value);
}

void QzenSettings::remove(const QString& key)
{
    m_store->remove(full(key));
}

bool QzenSettings::contains(const QString& key) const
{
    return m_store->contains(full(key));
}

QStringList QzenSettings::childKeys() const
{
    return m_store->childKeys(group());
}

QStringList QzenSettings::childGroups() const
{
    return m_store->childGroups(group());
}

QStringList QzenSettings::allKeys() const
{
    const QString g = group();
    if (g.isEmpty())
        return m_store->allKeys();
    QStringList keys;
    for (const QString& key : m_store->allKeys()) {
        // The slash keeps out a value stored under the group's own name; in "A", "A/b/y" is
        // returned as "b/y".
        if (key.startsWith(g + QLatin1Char('/')))
            keys.append(key.mid(g.size() + 1));
    }
    return keys;
}

// Outside a group the name is empty, which matches every key: the whole store is emptied.
void QzenSettings::clear()
{
    m_store->remove(group());
}

bool QzenSettings::sync(QString* error)
{
    return m_store->sync(error);
}
