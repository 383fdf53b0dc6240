// The user settings file, kept by the application itself: read once through our INI reader, shared
// in the process, written only at explicit sync points through the atomic save (temporary beside
// the file, fsync, rename, folder fsync). A failed save keeps the old file and the unsaved changes,
// and says why. Qt Core only; safe to use from any thread.
#pragma once

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class QWidget;

class QzenUserSettings
{
public:
    // Reads the file at path (a missing or unreadable file gives no keys; foreign value forms are
    // dropped, as the settings format does).
    explicit QzenUserSettings(const QString& path);

    QString path() const { return m_path; }

    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void setValue(const QString& key, const QVariant& value);
    // Removes the key and every key below it ("Group" removes "Group/…"); an empty key removes all.
    void remove(const QString& key);
    bool contains(const QString& key) const;
    // Keys and groups directly below group ("" for the top level), numbered ones in their numbers' order.
    QStringList childKeys(const QString& group) const;
    QStringList childGroups(const QString& group) const;
    QStringList allKeys() const;
    // Changes not yet saved.
    bool hasChanges() const;

    // Saves the changes. Two running copies share the file, so the file is read again just before
    // the save and only the keys this store changed since its last save (set or removed) are
    // applied over it: the other copy's keys survive, and of one key the last save wins. The merged
    // result becomes this store's view. False, with error set, when the file could not be
    // replaced: the old file keeps its bytes and the changes stay for the next sync.
    bool sync(QString* error = nullptr);

    // The user settings of this process, loaded on first use from the default file name of the
    // organisation and application names.
    static QzenUserSettings* shared();
    // The default file name; where shared() reads.
    static QString defaultPath();
    // Syncs the shared store (when it was used) and reports a failure in the log and to the user
    // through the question seam. For the application's sync points (settings dialogs, exit).
    static bool syncShared(QWidget* parent = nullptr);
    // Whether shared() was called (and not reset since).
    static bool sharedInUse();
    // Drops the shared store, so that the next use reads the file again (tests with a fresh HOME).
    static void resetShared();

private:
    static bool below(const QString& key, const QString& group);
    void removeFrom(QVariantMap* map, const QString& key) const;

    const QString m_path;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    // Keys set since the last save (with their values) and keys or groups removed since then, in
    // order: a removal followed by a set of a key below it keeps that key.
    struct Change
    {
        QString key;
        bool removed;
        QVariant value;
    };
    QList<Change> m_changes;
};

// The shared store seen through a group, in the manner of QSettings: settings.beginGroup("Dialog");
// settings.value("geometry"). Cheap to make; nothing is written until a sync.
class QzenSettings
{
public:
    explicit QzenSettings(QzenUserSettings* store = nullptr);

    void beginGroup(const QString& group);
    void endGroup();
    QString group() const;

    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    bool contains(const QString& key) const;
    QStringList childKeys() const;
    QStringList childGroups() const;
    QStringList allKeys() const;
    // Removes every key of the current group (all keys at the top level).
    void clear();
    // Saves the store; see QzenUserSettings::sync().
    bool sync(QString* error = nullptr);
    QString fileName() const { return m_store->path(); }

private:
    QString full(const QString& key) const;

    QzenUserSettings* m_store;
    QStringList m_groups;
};
