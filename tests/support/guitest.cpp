#include "guitest.h"

#include <uaclient/uaservicecallcheck.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kestrova::test {

namespace {
std::vector<std::unique_ptr<QTemporaryDir>>& homes()
{
    static std::vector<std::unique_ptr<QTemporaryDir>> list;
    return list;
}
std::unique_ptr<QTemporaryDir> newTemporaryDir(const char* pattern, const QString& parent = QDir::tempPath())
{
    auto dir = std::make_unique<QTemporaryDir>(parent + QLatin1Char('/') + QLatin1String(pattern));
    if (!dir->isValid())
        qFatal("cannot create a temporary folder for %s", pattern);
    return dir;
}

// The user settings: the folder QSettings' user scope points at, initTestCase's settings and the
// running function's copy of them.
struct SettingsCache
{
    void (*flush)();
    void (*drop)();
};
std::vector<SettingsCache>& settingsCaches()
{
    static std::vector<SettingsCache> list;
    return list;
}
QString g_settingsFolder;
std::unique_ptr<QTemporaryDir> g_suiteSettings;
std::unique_ptr<QTemporaryDir> g_functionSettings;
bool g_inTestFunction = false;

void useSettingsFolder(const QString& folder)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    g_settingsFolder = folder;
    for (const SettingsCache& cache : settingsCaches())
        cache.drop();
}

// Settings files only: PKI folders and logs below the same folder stay where they are.
void copySettings(const QString& from, const QString& to)
{
    QDirIterator it(from, {QStringLiteral("*.ini"), QStringLiteral("*.conf")}, QDir::Files | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(source, target))
            qFatal("cannot copy the settings file %s", qPrintable(source));
    }
}

// What the suite's fixture (initTestCase) left in the settings: each function starts from it.
void keepSuiteSettings()
{
    for (const SettingsCache& cache : settingsCaches())
        cache.flush();
    g_suiteSettings = newTemporaryDir(".suite-settings-XXXXXX", QDir::homePath());
    copySettings(g_settingsFolder, g_suiteSettings->path());
}

QByteArray slotName(const QMetaObject& meta, int id)
{
    return meta.method(meta.methodOffset() + id).name();
}

// Only the GUI thread changes or reads it while it matters.
int g_allowed = 0;
std::atomic<int> g_offGuiThread{0};

void failOnGuiThread(const char* service)
{
    if (qApp && QThread::currentThread() != qApp->thread()) {
        ++g_offGuiThread;
        return;
    }
    if (!qApp || g_allowed > 0)
        return;
    // A test's fixture (its own session set up or torn down) is test code, not the application's.
    const char* function = QTest::currentTestFunction();
    if (function && (!strcmp(function, "initTestCase") || !strcmp(function, "cleanupTestCase")
                        || !strcmp(function, "init") || !strcmp(function, "cleanup")))
        return;
    const QByteArray message = QByteArray("service call on the GUI thread: ") + (service ? service : "?");
    qWarning("%s", message.constData());
    QTest::qFail(message.constData(), __FILE__, __LINE__);
}
}  // namespace

int serviceCallsOffGuiThread()
{
    return g_offGuiThread.load();
}

ServiceCallsOnGuiThreadAllowed::ServiceCallsOnGuiThreadAllowed()
{
    ++g_allowed;
}

ServiceCallsOnGuiThreadAllowed::~ServiceCallsOnGuiThreadAllowed()
{
    --g_allowed;
}

QString freshHome()
{
    auto dir = newTemporaryDir("kestrova-home-XXXXXX");
    const QString home = dir->path();
    const QByteArray h = QFile::encodeName(home);
    setenv("HOME", h.constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
    QDir().mkpath(home + QStringLiteral("/.runtime"));
    QFile::setPermissions(home + QStringLiteral("/.runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", (h + "/.runtime").constData(), 1);
    homes().push_back(std::move(dir));
    // Qt names the settings folder once per process: it follows the new home only when told.
    useSettingsFolder(home + QStringLiteral("/.config"));
    return home;
}

void freshSettings()
{
    if (!g_suiteSettings)
        keepSuiteSettings();
    // Below the home, like everything the program writes.
    auto folder = newTemporaryDir(".settings-XXXXXX", QDir::homePath());
    copySettings(g_suiteSettings->path(), folder->path());
    useSettingsFolder(folder->path());
    g_functionSettings = std::move(folder);
}

void addSettingsCache(void (*flush)(), void (*drop)())
{
    settingsCaches().push_back({flush, drop});
}

namespace detail {

void beforeSlot(const QMetaObject& meta, int id)
{
    const char* function = QTest::currentTestFunction();
    if (!function || g_inTestFunction)
        return;
    const QByteArray name = slotName(meta, id);
    // Before init() when the test class has one, else before the function itself (each row).
    const bool ownInit = meta.indexOfMethod("init()") >= meta.methodOffset();
    if (name == "init" ? ownInit : (!ownInit && name == function)) {
        freshSettings();
    }
    g_inTestFunction = name == function;
}

void afterSlot(const QMetaObject& meta, int id)
{
    const char* function = QTest::currentTestFunction();
    const QByteArray name = slotName(meta, id);
    if (function && name == function) {
        g_inTestFunction = false;
        if (name == "initTestCase")
            keepSuiteSettings();
    }
}

} // namespace detail

int runGuiTest(int argc, char** argv, QObject* (*make)())
{
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    freshHome();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    UaClientSdk::setServiceCallCheck(&failOnGuiThread);
    std::unique_ptr<QObject> test(make());
    const int result = QTest::qExec(test.get(), argc, argv);
    test.reset();
    UaClientSdk::setServiceCallCheck(nullptr);
    g_functionSettings.reset();
    g_suiteSettings.reset();
    homes().clear();
    return result;
}

}  // namespace kestrova::test
