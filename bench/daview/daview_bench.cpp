// Shows n items of the test server (s=Da.<i>, all changing every 100 ms) in a data access view
// document for some seconds and prints the values delivered to the model per second, the longest
// pause of the GUI thread, the resident memory per item, the CPU time per 1,000 values and the
// service calls made on the GUI thread (must be 0). The longest GUI event is given in wall time and
// in the GUI thread's own CPU time.
//   bench_daview [items (10000)] [seconds (30)]
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzendadocument.h>
#include <qzendamodel.h>
#include <qzendaplugin.h>

#include <uabase/uastacksetup.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenwait.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

using namespace UaClientSdk;

namespace {

class BenchApp : public kestrova::test::TestAppInterface
{
public:
    UaSession* session(unsigned int id) const override { return id == 0 ? m_session : nullptr; }
    UaSession* m_session = nullptr;
};

qint64 threadCpuNanoseconds()
{
    struct timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Times every event the GUI thread handles, in wall time and in the thread's own CPU time: the
// CPU time is the model's and the view's work, the rest of the wall time the thread waiting for a
// CPU on a loaded machine.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!measuring)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNanoseconds();
        const int type = event->type();
        const bool result = QApplication::notify(receiver, event);
        const qint64 spent = timer.nsecsElapsed();
        const qint64 cpu = threadCpuNanoseconds() - cpuStart;
        if (spent > longest) {
            longest = spent;
            longestType = type;
        }
        if (cpu > longestCpu) {
            longestCpu = cpu;
            longestCpuType = type;
        }
        return result;
    }
    bool measuring = false;
    qint64 longest = 0;
    int longestType = 0;
    qint64 longestCpu = 0;
    int longestCpuType = 0;
};

double residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

double cpuSeconds()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sleeps between events (processEvents with a time limit would spin and count as the view's CPU).
void waitFor(const std::function<bool()>& done, int timeoutMs)
{
    Qzen::waitUntil(done, timeoutMs);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    TimedApplication application(argc, argv);
    const int items = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    if (UaStackSetup::initialize() != 0) {
        std::fprintf(stderr, "bench_daview: stack set-up failed\n");
        return 1;
    }
    std::string error;
    auto server = kestrova::test::TestServer::start(
        {"--extension", KESTROVA_DA_NODES, "--extension-arg", "da-nodes=" + std::to_string(items)}, &error);
    if (!server) {
        std::fprintf(stderr, "bench_daview: test server: %s\n", error.c_str());
        return 1;
    }
    UaSession session;
    const UaStatus connected = kestrova::test::connectPlainSession(session, server->endpointUrl(), "daview-bench");
    if (connected.isNotGood()) {
        std::fprintf(stderr, "bench_daview: connect: %s\n", connected.displayText().utf8Text());
        return 1;
    }
    BenchApp app;
    app.m_session = &session;
    app.addServer(0, QStringLiteral("Test Server"));
    app.m_settings.insert(QStringLiteral("DaPlugin.PublishingInterval.Default"), 100.0);
    app.m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
    app.m_settings.insert(QStringLiteral("General.PublishTimeout"), 60000);

    int status = 0;
    {
        QzenDaPlugin plugin;
        plugin.initialize(&app);
        std::unique_ptr<QWidget> document(plugin.createDocument(QStringLiteral("Data Access View"), nullptr));
        auto* view = static_cast<QzenDaDocument*>(document.get());
        auto* model = static_cast<QzenDaModel*>(view->model());
        view->resize(1200, 800);
        view->show();

        const double residentBefore = residentBytes();
        QList<QzenDaItem> list;
        for (int i = 0; i < items; ++i) {
            QzenDaItem item;
            item.nodeId = UaNodeId(UaString(QStringLiteral("Da.%1").arg(i).toUtf8().constData()), 1);
            item.displayName = QStringLiteral("V%1").arg(i);
            item.samplingInterval = 100;
            item.queueSize = 1;
            list.append(item);
        }
        QElapsedTimer setup;
        setup.start();
        model->addItems(0, list);
        waitFor([&] { return model->idle(); }, 120000);
        const qint64 createMs = setup.elapsed();
        int monitored = 0;
        for (int row = 0; row < model->rowCount(); ++row)
            monitored += model->item(row).monitoredItemId != 0 ? 1 : 0;
        waitFor([&] { return model->valuesApplied() >= quint64(items); }, 60000);
        const double residentAfter = residentBytes();

        // A heartbeat on the GUI thread: the longest gap between beats is the longest stall.
        QElapsedTimer clock;
        qint64 lastBeat = 0;
        qint64 longestStall = 0;
        QTimer heartbeat;
        heartbeat.setInterval(2);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longestStall = qMax(longestStall, now - lastBeat);
            lastBeat = now;
        });
        const quint64 valuesBefore = model->valuesApplied();
        const double cpuBefore = cpuSeconds();
        const qint64 guiCpuBefore = threadCpuNanoseconds();
        clock.start();
        heartbeat.start();
        application.measuring = true;
        waitFor([&] { return clock.elapsed() >= qint64(seconds) * 1000; }, seconds * 1000 + 1000);
        heartbeat.stop();
        application.measuring = false;
        const double elapsed = double(clock.elapsed()) / 1000.0;
        const quint64 values = model->valuesApplied() - valuesBefore;
        const double cpu = cpuSeconds() - cpuBefore;
        const double guiCpu = double(threadCpuNanoseconds() - guiCpuBefore) / 1e9;

        std::printf("bench_daview: %d items at 100 ms for %d s, in a data access view document\n", items, seconds);
        std::printf("  items monitored:           %d of %d (created in %lld ms)\n", monitored, model->rowCount(),
            static_cast<long long>(createMs));
        std::printf("  values to the model:       %.0f per second\n", double(values) / elapsed);
        std::printf("  longest GUI stall:         %lld ms (target < 50 ms)\n", static_cast<long long>(longestStall));
        std::printf("  longest single GUI event:  %.1f ms (event type %d)\n", double(application.longest) / 1e6,
            application.longestType);
        std::printf("  longest GUI event, CPU:    %.1f ms (event type %d)\n", double(application.longestCpu) / 1e6,
            application.longestCpuType);
        std::printf("  GUI thread CPU:            %.1f %% of the time\n", 100.0 * guiCpu / elapsed);
        std::printf("  resident memory per item:  %.0f bytes\n",
            items > 0 ? (residentAfter > residentBefore ? residentAfter - residentBefore : 0) / items : 0.0);
        std::printf("  CPU per 1,000 values:      %.2f ms\n", values > 0 ? cpu * 1e6 / double(values) : 0.0);
        std::printf("  service calls on the GUI thread: %d\n", QzenDaModel::guiThreadServiceCalls());
        if (monitored != items || QzenDaModel::guiThreadServiceCalls() != 0)
            status = 1;
    }
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    return status;
}
