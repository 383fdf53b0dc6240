// kestrova_screenshots <output folder> [scene ...]: writes <scene>.png for every registered scene (or
// the ones named), each in a fresh temporary HOME so no user settings are read or written.
#include "scene.h"

#include "shell/dialoggeometry_p.h"

#include <app/kestrovaconstants.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace screenshots {
// The map is created on the first call, so scenes can register themselves during static
// initialisation of their own files, in whatever order the linker runs them. Being a std::map, it
// also makes main visit the scenes sorted by name.
static std::map<std::string, SceneFactory>& scenes()
{
    static std::map<std::string, SceneFactory> all;
    return all;
}

// Registering a name twice replaces the earlier function. The result is always true and exists so
// that the macro can run this call as the initialiser of a static constant.
bool registerScene(const char* name, SceneFactory make)
{
    scenes()[name] = make;
    return true;
}
}  // namespace screenshots

// Runs the event loop instead of sleeping, so paints, timers and queued calls still happen; each
// pass is capped at about 20 ms before the clock is checked again.
static void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [scene ...]\n", argv[0]);
        return 2;
    }
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kestrova-shots-XXXXXX"));
    const QByteArray h = QFile::encodeName(home.path());
    // The environment has to be in place before QApplication is constructed, because Qt may look
    // up these folders from then on.
    setenv("HOME", h.constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    QDir().mkpath(home.path() + QStringLiteral("/.runtime"));
    QFile::setPermissions(home.path() + QStringLiteral("/.runtime"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", (h + "/.runtime").constData(), 1);

    QApplication app(argc, argv);
    // Dialogs open as the application opens them.
    kestrova::installDialogFitting();
    QCoreApplication::setOrganizationName(QString::fromLatin1(Kestrova::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(Kestrova::ApplicationName));
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    int failures = 0;
    for (const auto& [name, make] : screenshots::scenes()) {
        if (argc > 2) {
            bool wanted = false;
            for (int i = 2; i < argc; ++i)
                wanted = wanted || name == argv[i];
            if (!wanted)
                continue;
        }
        // The widget is deleted at the end of each round, before the static servers, sessions and
        // plugins of its scene are destroyed at exit.
        std::unique_ptr<QWidget> widget(make());
        if (!widget) {
            std::fprintf(stderr, "scene %s: nothing to show\n", name.c_str());
            ++failures;
            continue;
        }
        widget->show();
        settle(400);
        const QString file = out + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
        if (!widget->grab().save(file)) {
            std::fprintf(stderr, "scene %s: cannot write %s\n", name.c_str(), qPrintable(file));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(file));
        }
    }
    return failures ? 1 : 0;
}
