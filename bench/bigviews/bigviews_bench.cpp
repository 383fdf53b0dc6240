// Opens views with many rows from a project file, as a user does, and prints for each the CPU time
// the GUI thread spent until the view is shown and idle, its longest single event (wall time and the
// thread's own CPU time) and the wall time until the view was filled:
//   data logger        n variables (Nodes array of a "Data Logger View" document)
//   pubsub page        n configurations on the configurations page of a PubSub editor document
//   pubsub open        the same document's whole restore from the file's keys (as the application
//                      restores it), for comparison
//   bench_bigviews [rows (100000)] [view: logger, pubsub (both)]
// Further views add one function below and one line in main.
#include "testappinterface.h"

#include <pubsubconfigdocument.h>
#include <pubsubconfigpage_configurations.h>
#include <qzendataloggerdocument.h>
#include <qzendataloggerplugin.h>

#include <app/qzenini.h>

#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

qint64 threadCpuNanoseconds()
{
    struct timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Times every event the GUI thread handles (outermost events only: a nested one is part of its caller).
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!measuring || depth > 0)
            return QApplication::notify(receiver, event);
        ++depth;
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNanoseconds();
        const bool result = QApplication::notify(receiver, event);
        longest = qMax(longest, timer.nsecsElapsed());
        longestCpu = qMax(longestCpu, threadCpuNanoseconds() - cpuStart);
        --depth;
        return result;
    }
    bool measuring = false;
    int depth = 0;
    qint64 longest = 0;
    qint64 longestCpu = 0;
};

TimedApplication* app()
{
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

// Runs open() as one posted event, then lets the loop run until shown() holds (views fill in parts)
// and a while longer; prints the GUI thread's CPU time for all of it and the longest event.
void measure(const char* name, int rows, const std::function<void()>& open, const std::function<bool()>& shown)
{
    TimedApplication* a = app();
    QCoreApplication::processEvents();
    a->longest = a->longestCpu = 0;
    a->measuring = true;
    const qint64 cpuStart = threadCpuNanoseconds();
    bool opened = false;
    QTimer::singleShot(0, [&] {
        open();
        opened = true;
    });
    QElapsedTimer wall;
    wall.start();
    while (!opened || !shown())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double shownMs = wall.nsecsElapsed() / 1e6;
    // Layout and painting of the shown view follow in later events; the loop sleeps while it has
    // none (a loop of processEvents() would count its own spinning as the view's time).
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    a->measuring = false;
    const double cpuMs = (threadCpuNanoseconds() - cpuStart) / 1e6;
    std::printf("%-14s %7d rows: GUI thread CPU %8.1f ms (limit 2000), longest event %7.1f ms wall / %7.1f ms CPU (limit 100), shown after %7.1f ms wall\n",
        name, rows, cpuMs, a->longest / 1e6, a->longestCpu / 1e6, shownMs);
    std::fflush(stdout);
}

// The file's keys, as the application hands them to a document it restores.
QVariantMap fileKeys(const QString& path)
{
    QVariantMap keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !QzenIni::parse(file.readAll(), QzenIni::Foreign::RefuseFile, &keys))
        std::fprintf(stderr, "bench_bigviews: %s not read\n", qPrintable(path));
    return keys;
}

void dataLogger(int rows, const QString& dir)
{
    const QString path = dir + QStringLiteral("/datalogger.ini");
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Doc"));
        settings.beginWriteArray(QStringLiteral("Nodes"), rows);
        for (int i = 0; i < rows; ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("NodeId"), QStringLiteral("ns=2;s=Logger.Variable.%1").arg(i));
        }
        settings.endArray();
    }
    kestrova::test::TestAppInterface application;
    QzenDataLoggerPlugin plugin;
    plugin.initialize(&application);
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Doc"));
    (void)settings.allKeys(); // the file is parsed before the clock starts
    const QVariantMap keys = fileKeys(path);
    std::unique_ptr<QWidget> document;
    measure("data logger", rows, [&] {
        document.reset(plugin.createDocument(QStringLiteral("Data Logger View"), nullptr));
        auto* logger = qobject_cast<QzenDataLoggerDocument*>(document.get());
        logger->restoreDocumentFromKeys(&settings, {keys, QStringLiteral("Doc/")}, {});
        document->resize(900, 700);
        document->show();
    }, [&] { return document->findChild<QTreeWidget*>()->topLevelItemCount() == rows; });
}

void pubsubPage(int rows, const QString& dir)
{
    const QString path = dir + QStringLiteral("/pubsub.ini");
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Doc/Configurations"));
        for (int i = 0; i < rows; ++i)
            settings.setValue(QStringLiteral("%1/Name").arg(i, 6, 10, QLatin1Char('0')), QStringLiteral("Configuration %1").arg(i));
    }
    kestrova::test::TestAppInterface application;
    application.m_settings.insert(QStringLiteral("PubSubConfigPlugin.EnableConfigurationViewTab"), true);
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Doc"));
    (void)settings.allKeys();
    const QVariantMap keys = fileKeys(path);
    auto document = std::make_unique<QzenPubSubConfigDocument>(&application, nullptr);
    document->resize(900, 700);
    document->show();
    // The configurations page is what the configurations entry of the network tree shows.
    QTreeWidget* network = document->networkTree();
    QTreeWidget* page = document->configurationsPage()->tree();
    auto shown = [&] { return page->topLevelItemCount() == rows; };
    measure("pubsub open", rows, [&] {
        document->restoreDocumentFromKeys(&settings, {keys, QStringLiteral("Doc/")}, {});
        network->setCurrentItem(network->topLevelItem(0));
    }, shown);
    // The page alone: shown again after another entry, it fills its list anew.
    network->setCurrentItem(network->topLevelItem(1));
    QCoreApplication::processEvents();
    measure("pubsub page", rows, [&] { network->setCurrentItem(network->topLevelItem(0)); }, shown);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    QTemporaryDir dir;
    if (only.isEmpty() || only == "logger")
        dataLogger(rows, dir.path());
    if (only.isEmpty() || only == "pubsub")
        pubsubPage(rows, dir.path());
    return 0;
}
