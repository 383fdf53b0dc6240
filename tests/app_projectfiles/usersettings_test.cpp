// The user settings store: what it reads, what it saves, and how two running copies that share one
// file merge their changes (each save applies only the keys its copy changed over the file as it
// is then).
#include <app/qzenusersettings.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <string>

namespace {

// An unreadable file gives the marker text, so a comparison tells it apart from a file that exists
// but is empty.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Returns void because ASSERT_TRUE needs that. The QFile closes when it goes out of scope, so the
// bytes are written out before a caller loads a store from the path.
void putBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Every key of the file as text, read by a fresh store.
std::map<std::string, std::string> keysOf(const QString& path)
{
    // A store of its own sees only what reached the file, never the unsaved changes that a test's
    // other stores still hold. Values go through toString(), so a type without a text form gives
    // "": the QSize of the first case is expected as an empty string.
    QzenUserSettings store(path);
    std::map<std::string, std::string> keys;
    for (const QString& key : store.allKeys())
        keys[key.toStdString()] = store.value(key).toString().toStdString();
    return keys;
}

// One scenario of the merge test. The end state is compared as a whole map, so a key too many
// fails a case just as a missing one does.
struct Case
{
    const char* name;
    QByteArray before;  // the file's content first ("" for no file)
    // Works on two stores a and b that were loaded from the file before any step.
    std::function<void(QzenUserSettings& a, QzenUserSettings& b)> steps;
    std::map<std::string, std::string> after;  // the keys of the file in the end
};

TEST(UserSettings, LoadSaveAndMergeOfTwoCopies)
{
    // The start content of most cases. A section name becomes the first part of the key: geometry
    // under [Window] is read as "Window/geometry".
    const QByteArray file = "[Window]\ngeometry=old\nstate=kept\n\n[Recent]\nfiles=a.uap\n";
    const Case cases[] = {
        {"load: typed values, and a foreign value form dropped with the rest kept",
            "[Window]\ngeometry=@ByteArray(xyz)\nbad=@Variant(\\0\\0\\0\\x7f)\nsize=@Size(3 4)\n",
            [](QzenUserSettings& a, QzenUserSettings&) {
                EXPECT_EQ(QVariant(QByteArray("xyz")), a.value(QStringLiteral("Window/geometry")));
                EXPECT_EQ(QVariant(QSize(3, 4)), a.value(QStringLiteral("Window/size")));
                // The value that can't be read leaves no key at all, rather than a key with an
                // empty value, and its neighbours on both sides still load.
                EXPECT_FALSE(a.contains(QStringLiteral("Window/bad")));
                EXPECT_EQ(QStringList({QStringLiteral("geometry"), QStringLiteral("size")}), a.childKeys(QStringLiteral("Window")));
                // Dropping a key while loading must not count as a change of this copy, or merely
                // opening the file would give the next sync something to write.
                EXPECT_FALSE(a.hasChanges());
                EXPECT_TRUE(a.sync()) << "nothing to save";
            },
            {{"Window/geometry", "xyz"}, {"Window/size", ""}}},
        {"no file yet: the save makes it", "",
            [](QzenUserSettings& a, QzenUserSettings&) {
                a.setValue(QStringLiteral("Window/geometry"), QByteArray("new"));
                EXPECT_TRUE(a.hasChanges());
                EXPECT_TRUE(a.sync());
                EXPECT_FALSE(a.hasChanges());
            },
            {{"Window/geometry", "new"}}},
        {"nothing is written before a sync", file,
            [](QzenUserSettings& a, QzenUserSettings&) { a.setValue(QStringLiteral("Window/geometry"), QStringLiteral("unsaved")); },
            {{"Window/geometry", "old"}, {"Window/state", "kept"}, {"Recent/files", "a.uap"}}},
        {"different keys of both copies survive", file,
            [](QzenUserSettings& a, QzenUserSettings& b) {
                // Both copies hold geometry=old and files=a.uap from their load, and each changes
                // one key. When b saves second it must not write its stale "old" back over "from
                // a".
                a.setValue(QStringLiteral("Window/geometry"), QStringLiteral("from a"));
                b.setValue(QStringLiteral("Recent/files"), QStringLiteral("b.uap"));
                EXPECT_TRUE(a.sync());
                EXPECT_TRUE(b.sync());
                // The sync of b also brings its values in memory up to date with the merged file,
                // so b needs no new load to see what a saved.
                EXPECT_EQ(QVariant(QStringLiteral("from a")), b.value(QStringLiteral("Window/geometry"))) << "b sees a's key";
            },
            {{"Window/geometry", "from a"}, {"Window/state", "kept"}, {"Recent/files", "b.uap"}}},
        {"one key changed by both: the last save wins", file,
            [](QzenUserSettings& a, QzenUserSettings& b) {
                b.setValue(QStringLiteral("Window/geometry"), QStringLiteral("from b"));
                a.setValue(QStringLiteral("Window/geometry"), QStringLiteral("from a"));
                EXPECT_TRUE(b.sync());
                EXPECT_TRUE(a.sync());
            },
            {{"Window/geometry", "from a"}, {"Window/state", "kept"}, {"Recent/files", "a.uap"}}},
        {"a removed group goes, a key the other copy saved after it stays", file,
            [](QzenUserSettings& a, QzenUserSettings& b) {
                // The removal takes geometry and state out of the file. b still holds both from
                // its load but never changed them, so its later sync adds only Window/late and
                // does not bring them back.
                a.remove(QStringLiteral("Window"));
                EXPECT_TRUE(a.sync());
                b.setValue(QStringLiteral("Window/late"), QStringLiteral("b"));
                EXPECT_TRUE(b.sync());
            },
            {{"Window/late", "b"}, {"Recent/files", "a.uap"}}},
        {"a removal saved after the other copy's key removes it too", file,
            [](QzenUserSettings& a, QzenUserSettings& b) {
                // a has never seen Window/late. Its removal is kept as one of the whole group and
                // applied to the file as it is at the save, so it also takes a key that b added in
                // between.
                a.remove(QStringLiteral("Window"));
                b.setValue(QStringLiteral("Window/late"), QStringLiteral("b"));
                EXPECT_TRUE(b.sync());
                EXPECT_TRUE(a.sync());
            },
            {{"Recent/files", "a.uap"}}},
        {"a key set again after its group was removed is kept", file,
            [](QzenUserSettings& a, QzenUserSettings&) {
                // The order of the calls counts within one copy: the later setValue must outlive
                // the pending removal, while Window/state, which is not set again, goes.
                a.remove(QStringLiteral("Window"));
                a.setValue(QStringLiteral("Window/geometry"), QStringLiteral("again"));
                EXPECT_TRUE(a.sync());
            },
            {{"Window/geometry", "again"}, {"Recent/files", "a.uap"}}},
        {"a value set to what the copy already holds is no change: the other copy's newer value stays", file,
            [](QzenUserSettings& a, QzenUserSettings& b) {
                a.setValue(QStringLiteral("Window/geometry"), QStringLiteral("from a"));
                EXPECT_TRUE(a.sync());
                // b still holds "old" from its load, although the file says "from a" by now.
                // Setting "old" again is compared with b's own value, so nothing is pending and
                // the sync leaves "from a" alone.
                b.setValue(QStringLiteral("Window/geometry"), QStringLiteral("old"));
                EXPECT_FALSE(b.hasChanges());
                EXPECT_TRUE(b.sync());
            },
            {{"Window/geometry", "from a"}, {"Window/state", "kept"}, {"Recent/files", "a.uap"}}},
        {"typed values equal to the file's texts are no change", "[C]\nn=10000\nflag=true\nname=x\n",
            [](QzenUserSettings& a, QzenUserSettings&) {
                // The file holds plain text, so the comparison has to match the number 10000 with
                // "10000" and true with "true". Comparing types as well would mark both keys as
                // changed.
                a.setValue(QStringLiteral("C/n"), 10000);
                a.setValue(QStringLiteral("C/flag"), true);
                a.setValue(QStringLiteral("C/name"), QStringLiteral("x"));
                EXPECT_FALSE(a.hasChanges());
                a.setValue(QStringLiteral("C/n"), 0);
                EXPECT_TRUE(a.hasChanges()) << "the default value is a change";
                EXPECT_TRUE(a.sync());
            },
            {{"C/n", "0"}, {"C/flag", "true"}, {"C/name", "x"}}},
        {"a key removed by name only, not its neighbours with a longer name", "[G]\nkey=1\nkeyboard=2\nkey\\sub=3\n",
            [](QzenUserSettings& a, QzenUserSettings&) {
                // In the file key\sub is the key "G/key/sub", a child of the removed key, so it
                // goes too. G/keyboard only begins with the same letters and stays: of three keys
                // one is left.
                a.remove(QStringLiteral("G/key"));
                EXPECT_TRUE(a.sync());
            },
            {{"G/keyboard", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no file is carried over from the case before.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        if (!c.before.isEmpty())
            putBytes(path, c.before);
        // Both copies load before the first step, so each starts from the same content and b knows
        // nothing of a's steps until it syncs.
        QzenUserSettings a(path);
        QzenUserSettings b(path);
        c.steps(a, b);
        EXPECT_EQ(c.after, keysOf(path));
    }
}

// A save that fails keeps what is there's bytes and the unsaved changes, which the next sync writes.
TEST(UserSettings, FailedSaveKeepsTheFileAndTheChanges)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    const QByteArray old = "[Window]\ngeometry=old\n";
    putBytes(path, old);
    QzenUserSettings store(path);
    store.setValue(QStringLiteral("Window/geometry"), QStringLiteral("new"));
    // Where the file was there is now a folder: it can be neither read nor replaced. (Full and
    // read-only file systems are rows of the saves tests.)
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".kept")));
    // A folder at the path makes the save fail whatever rights the user has. The real file waits
    // under another name, so its bytes can be compared afterwards.
    ASSERT_TRUE(QDir().mkdir(path));
    QString error;
    EXPECT_FALSE(store.sync(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(store.hasChanges());
    EXPECT_TRUE(QFileInfo(path).isDir()) << "what was there stays";
    // rmdir removes only an empty folder, so this also shows that the failed save left nothing
    // inside it.
    ASSERT_TRUE(QDir().rmdir(path));
    ASSERT_TRUE(QFile::rename(path + QStringLiteral(".kept"), path));
    EXPECT_EQ(old, fileBytes(path));
    // No setValue comes before this second sync: what it writes is the change kept from the failed
    // one.
    EXPECT_TRUE(store.sync(&error)) << error.toStdString();
    EXPECT_FALSE(store.hasChanges());
    EXPECT_EQ((std::map<std::string, std::string>{{"Window/geometry", "new"}}), keysOf(path));
}

// A first start: neither the settings file nor its folders exist yet.
TEST(UserSettings, FirstSaveMakesTheSettingsFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two folder levels, .config and Org, are missing below the temporary folder, so the sync has
    // to make both before it can write the file.
    const QString path = dir.filePath(QStringLiteral(".config/Org/app.ini"));
    QzenUserSettings store(path);
    store.setValue(QStringLiteral("Window/geometry"), QStringLiteral("first"));
    QString error;
    EXPECT_TRUE(store.sync(&error)) << error.toStdString();
    EXPECT_EQ((std::map<std::string, std::string>{{"Window/geometry", "first"}}), keysOf(path));
}

// The group view of the shared-store handle.
TEST(UserSettings, GroupsOfTheHandle)
{
    QTemporaryDir dir;
    QzenUserSettings store(dir.filePath(QStringLiteral("s.ini")));
    // The handle works on the store behind the pointer and holds no keys of its own: what is set
    // here shows up in store.allKeys() below. The store is declared first, so it outlives the
    // handle.
    QzenSettings settings(&store);
    settings.beginGroup(QStringLiteral("Dialog"));
    settings.setValue(QStringLiteral("geometry"), 1);
    // Groups nest, so the two values are stored as "Dialog/geometry" and "Dialog/Inner/x".
    settings.beginGroup(QStringLiteral("Inner"));
    settings.setValue(QStringLiteral("x"), 2);
    EXPECT_EQ(QStringLiteral("Dialog/Inner"), settings.group());
    settings.endGroup();
    // Back in Dialog, names are relative to the open group. childKeys lists only direct keys and
    // allKeys goes down into Inner. The order is by character code, which puts "Inner/x" before
    // "geometry".
    EXPECT_EQ(QStringList({QStringLiteral("geometry")}), settings.childKeys());
    EXPECT_EQ(QStringList({QStringLiteral("Inner")}), settings.childGroups());
    EXPECT_EQ(QStringList({QStringLiteral("Inner/x"), QStringLiteral("geometry")}), settings.allKeys());
    // Called while Dialog is open, so it takes the keys of that group and of Inner below it. After
    // the last endGroup a key has no prefix, which leaves "top" as the only key.
    settings.clear();
    settings.endGroup();
    settings.setValue(QStringLiteral("top"), 3);
    EXPECT_EQ(QStringList({QStringLiteral("top")}), store.allKeys());
}

} // namespace
