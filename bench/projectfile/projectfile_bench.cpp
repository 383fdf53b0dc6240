// Opens a project file of many offline servers in a shown main window and closes it again; prints
// the time of each (wall and the GUI thread's CPU), the heap the open project holds and the peak resident size. Then opens a file
// larger than any project (refused unparsed) and prints its time and the peak again.
//   bench_projectfile [servers (10000)] [large file MB (200)]
#include "shell/qzenkestrova.h"
#include "project/qzenprojectmodel.h"

#include <app/qzenini.h>
#include <uabase/uastacksetup.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// uordblks covers what is allocated inside malloc's arenas, hblkhd the large blocks it took
// straight from mmap; without the second, big tables of the project would be missing from the
// figure.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// CPU time of the calling (GUI) thread: on a loaded machine the wall time also counts the waits for a core.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// ru_maxrss is in kilobytes on Linux and is a high-water mark that does not fall again, so the
// second print differs from the first only if loading the large file went beyond the earlier peak.
long peakResidentKb()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes six entries per server, all with Connected false. Ports repeat every 1000 servers: server
// 1 and server 1001 both get 20001. A count of zero or less leaves the map empty.
QByteArray projectText(int servers)
{
    QVariantMap map;
    for (int i = 1; i <= servers; ++i) {
        const QString group = QStringLiteral("Servers/%1/").arg(i);
        map.insert(group + QStringLiteral("Name"), QStringLiteral("Server %1").arg(i));
        map.insert(group + QStringLiteral("Connected"), false);
        map.insert(group + QStringLiteral("ProjectServerId"), i);
        map.insert(group + QStringLiteral("ServerUrl"), QStringLiteral("opc.tcp://127.0.0.1:%1").arg(20000 + i % 1000));
        map.insert(group + QStringLiteral("Namespaces/0"), QStringLiteral("http://opcfoundation.org/UA/"));
        map.insert(group + QStringLiteral("Namespaces/1"), QStringLiteral("urn:server:%1").arg(i));
    }
    return QzenIni::write(map);
}

} // namespace

int main(int argc, char** argv)
{
    // Declared first and so destroyed last, after the window and the application have finished
    // with the files in it. HOME and the configuration path must point here before QApplication
    // and any QSettings exist, or the user's own settings would be read.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    // QSettings objects built without an explicit format take the default at construction, so this
    // has to precede the window.
    QSettings::setDefaultFormat(QzenIni::settingsFormat());
    const int servers = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int largeMb = argc > 2 ? std::atoi(argv[2]) : 200;
    if (UaStackSetup::initialize() != 0) {
        std::fprintf(stderr, "bench_projectfile: stack set-up failed\n");
        return 1;
    }
    const QString file = home.filePath(QStringLiteral("many.uap"));
    {
        // The inner block ends the life of the QFile, which flushes and closes it before
        // loadProject opens the same path.
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(projectText(servers)) < 0)
            return 1;
        std::printf("project file: %d servers, %lld bytes\n", servers, static_cast<long long>(out.size()));
    }

    QzenKestrova window;
    window.show();
    // Handles the events that show() queued, so that the first layout and paint do not count as
    // opening time. The same call after loadProject and closeProject puts their queued work inside
    // the measured span.
    QCoreApplication::processEvents();
    const size_t heapBefore = heapInUse();
    QElapsedTimer timer;
    timer.start();
    double cpuStart = threadCpuMs();
    window.loadProject(file);
    QCoreApplication::processEvents();
    const qint64 openMs = timer.elapsed();
    const double openCpuMs = threadCpuMs() - cpuStart;
    const int rows = window.projectModel()->serversNode()->childNodes().size();
    const size_t heapOpen = heapInUse();
    timer.restart();
    cpuStart = threadCpuMs();
    window.closeProject();
    QCoreApplication::processEvents();
    const qint64 closeMs = timer.elapsed();
    const double closeCpuMs = threadCpuMs() - cpuStart;
    std::printf("open:  %lld ms, %.0f ms CPU of the GUI thread (%d servers in the tree)\n",
        static_cast<long long>(openMs), openCpuMs, rows);
    std::printf("close: %lld ms, %.0f ms CPU of the GUI thread (%d left)\n", static_cast<long long>(closeMs),
        closeCpuMs, window.projectModel()->serversNode()->childNodes().size());
    // Both sizes are unsigned: without the comparison, a heap smaller than before would wrap to a
    // huge number instead of printing 0.
    std::printf("heap held by the open project: %.1f MB; peak resident: %.1f MB\n",
        double(heapOpen > heapBefore ? heapOpen - heapBefore : 0) / 1048576.0, double(peakResidentKb()) / 1024.0);

    if (largeMb > 0) {
        const QString large = home.filePath(QStringLiteral("large.uap"));
        {
            QFile out(large);
            if (!out.open(QIODevice::WriteOnly))
                return 1;
            // 17 bytes of header and key, 1,048,556 of filler and a newline make 1,048,574 bytes,
            // two short of 1 MiB; 200 of them give 209,714,800 bytes.
            const QByteArray line = "[Servers]\n1\\Name=" + QByteArray(1024 * 1024 - 20, 'x') + "\n";
            for (int i = 0; i < largeMb; ++i)
                out.write(line);
        }
        timer.restart();
        window.loadProject(large);
        QCoreApplication::processEvents();
        std::printf("%d MB file: %lld ms, %d servers loaded; peak resident: %.1f MB\n", largeMb,
            static_cast<long long>(timer.elapsed()), window.projectModel()->serversNode()->childNodes().size(),
            double(peakResidentKb()) / 1024.0);
    }
    return 0;
}
