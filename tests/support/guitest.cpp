#include "guitest.h"

#include <uaclient/uaservicecallcheck.h>

#include <QApplication>
#include <QDir>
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
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrova-home-XXXXXX"));
    if (!dir->isValid())
        qFatal("cannot create a temporary home folder");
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
    return home;
}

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
    homes().clear();
    return result;
}

}  // namespace kestrova::test
