// The data access view as the user gets it, in two runs:
//   bench_daview [items (10000)] [seconds (30)] [--load] [--unbounded] [--feed] [--texts]
//                [--window WxH (1200x800)] [--value-delegate]
// shows n items of the test server (s=Da.<i>, all changing every 100 ms) in a data access view
// document for some seconds and prints the values delivered to the model per second, the longest
// pause of the GUI thread, the resident memory per item, the CPU time per 1,000 values, the service
// calls made on the GUI thread (must be 0) and, at the end, what a paint costs per cell in sight,
// also by column, and for the Value cells with the table's delegate and with the shared one. The
// longest GUI event is given in wall time and in the GUI thread's own CPU time.
// With --load a second process keeps every core busy meanwhile; --unbounded hands every waiting
// value over in one event (no budget), for comparison; --feed adds a thread that publishes a new
// value to every row every 100 ms into the model's notification entry, so that the GUI gets the
// goal's rate even where the test server falls behind; with --texts it publishes long values
// instead (a String of 80 characters to one row in three, an array of 20 Doubles to the next, a
// Double to the third). --window sets the document's size (e.g. 1920x1200). --value-delegate draws
// the table with the shared value delegate instead of the table's own, for comparison.
//   bench_daview open [rows (100000)] [--load]
// opens n rows of the test server's s=Walk.<i>: restored from a project (the document's settings
// written to a project file first, the server connecting after the restore), then added to an empty
// document while the server is connected. Each until every row is monitored and shows its first
// value; printed: the GUI thread's CPU time and the longest single GUI event (CPU and wall).
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzendadocument.h>
#include <qzendamodel.h>
#include <qzendaplugin.h>

#include <app/qzenini.h>
#include <app/qzenprojectfile.h>
#include <uabase/uastacksetup.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmodeldelegate.h>
#include <uawidgets/qzenwait.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <pthread.h>
#include <spawn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// CLOCK_MONOTONIC, the clock a profile recorded with `perf record -k CLOCK_MONOTONIC` is stamped with.
qint64 monotonicNanoseconds()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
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
        const qint64 startMonotonic = monotonicNanoseconds();
        const qint64 cpuStart = threadCpuNanoseconds();
        const int type = event->type();
        const char* receiverClass = receiver->metaObject()->className();
        ++depth;
        const bool result = QApplication::notify(receiver, event);
        --depth;
        const qint64 spent = timer.nsecsElapsed();
        const qint64 cpu = threadCpuNanoseconds() - cpuStart;
        if (depth == 0)
            inEvents += cpu;
        if (spent > longest) {
            longest = spent;
            longestType = type;
        }
        if (cpu > longestCpu) {
            longestCpu = cpu;
            longestCpuType = type;
        }
        if (depth == 0)
            noteLong({cpu, spent, startMonotonic, type, receiverClass});
        return result;
    }
    // An outermost event with its receiver's class, for the list of the longest ones.
    struct Event
    {
        qint64 cpu;
        qint64 wall;
        qint64 start;
        int type;
        const char* receiver;
    };
    void reset()
    {
        longest = longestCpu = inEvents = 0;
        longestType = longestCpuType = 0;
        longestEvents.clear();
    }
    // The few longest outermost events in CPU time, longest first.
    void noteLong(const Event& event)
    {
        constexpr size_t kKept = 5;
        if (longestEvents.size() == kKept && event.cpu <= longestEvents.back().cpu)
            return;
        auto at = std::find_if(longestEvents.begin(), longestEvents.end(),
            [&](const Event& kept) { return event.cpu > kept.cpu; });
        longestEvents.insert(at, event);
        if (longestEvents.size() > kKept)
            longestEvents.pop_back();
    }
    std::vector<Event> longestEvents;
    bool measuring = false;
    int depth = 0;
    // The GUI thread's CPU time inside events (the outermost ones), without the waiting loop's own.
    qint64 inEvents = 0;
    qint64 longest = 0;
    int longestType = 0;
    qint64 longestCpu = 0;
    int longestCpuType = 0;
};

// The second process that keeps every core busy: this program again, spinning a thread per core.
// Started by posix_spawn, not fork: a fork marks every page of this process copy-on-write, and the
// first events after it (a paint of the whole backing store above all) then spent tens of ms of the
// GUI thread's CPU in write faults, a cost of the benchmark and not of the view.
class Load
{
public:
    explicit Load(bool on, const char* self)
    {
        if (!on)
            return;
        const std::string parent = std::to_string(::getpid());
        const char* argv[] = {self, "--spin", parent.c_str(), nullptr};
        if (::posix_spawn(&m_pid, self, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            m_pid = -1;
    }
    ~Load()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// Ends with its parent (the benchmark's pid is the argument).
[[noreturn]] void spin(const char* parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!parent || ::getppid() != pid_t(std::atoll(parent)))
        std::exit(1);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < cores; ++i)
        threads.emplace_back([] {
            volatile unsigned long n = 0;
            for (;;)
                n = n + 1;
        });
    for (std::thread& thread : threads)
        thread.join();
    std::exit(0);
}

// The GUI thread's CPU time for a fixed piece of work (the same each call), in ms.
double fixedWorkMs()
{
    const qint64 start = threadCpuNanoseconds();
    volatile double x = 1;
    for (int i = 0; i < 5000000; ++i)
        x = x * 1.0000001 + 1e-9;
    return double(threadCpuNanoseconds() - start) / 1e6;
}

// The fixed work timed 15 times: the median and the longest. On a loaded machine (a virtual one
// above all) the thread's CPU time of the same work can grow: this tells how far.
std::pair<double, double> calibrate()
{
    std::vector<double> times;
    for (int i = 0; i < 15; ++i)
        times.push_back(fixedWorkMs());
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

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

// --unbounded: every waiting value handed over in one event, as before the budget (for comparison).
bool g_unbounded = false;
// --value-delegate: the shared value delegate instead of the table's own (for comparison).
bool g_valueDelegate = false;
bool g_feed = false;
bool g_texts = false;
QSize g_window(1200, 800);

// Publishes a new Double to every row every 100 ms from a thread of its own, as an SDK thread does
// (--feed: the rate of the view's goal whatever the test server manages on a loaded machine).
class Feeder
{
public:
    explicit Feeder(QzenDaModel* model)
    {
        if (!model)
            return;
        for (int row = 0; row < model->rowCount(); ++row)
            m_handles.push_back(model->item(row).clientHandle);
        m_thread = std::thread([this, model] {
            for (int tick = 1; !m_stop.load(); ++tick) {
                UaMonitoredItemNotifications notifications;
                notifications.allocate(OpcUa_UInt32(m_handles.size()));
                for (size_t i = 0; i < m_handles.size(); ++i) {
                    OpcUa_MonitoredItemNotification& n = notifications[OpcUa_UInt32(i)];
                    n.ClientHandle = m_handles[i];
                    setValue(n.Value.Value, tick, i);
                    n.Value.SourceTimestamp = n.Value.ServerTimestamp = OpcUa_DateTime_UtcNow();
                }
                model->dataChange(0, notifications, UaDiagnosticInfos());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~Feeder() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    static void setValue(OpcUa_Variant& target, int tick, size_t row)
    {
        const double number = tick * 100000.0 + double(row);
        if (!g_texts || row % 3 == 2) {
            target.Datatype = OpcUaType_Double;
            target.Value.Double = number;
            return;
        }
        UaVariant value;
        if (row % 3 == 0) {
            const std::string text = "line " + std::to_string(row) + " reading " + std::to_string(tick);
            value = UaString((text + std::string(80 - std::min<size_t>(80, text.size()), '.')).c_str());
        } else {
            UaDoubleArray numbers;
            numbers.allocate(20);
            for (OpcUa_UInt32 k = 0; k < 20; ++k)
                numbers[k] = number + k * 0.125;
            value.assignDoubleArray(numbers, true);
        }
        value.copyOut(&target);
    }

    std::vector<quint32> m_handles;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

QzenDaItem benchItem(const char* prefix, int i)
{
    QzenDaItem item;
    item.nodeId = UaNodeId(UaString(QStringLiteral("%1.%2").arg(QLatin1String(prefix)).arg(i).toUtf8().constData()), 1);
    item.displayName = QStringLiteral("V%1").arg(i);
    item.samplingInterval = 100;
    item.queueSize = 1;
    return item;
}

std::unique_ptr<kestrova::test::TestServer> startServer(const std::vector<std::string>& arguments)
{
    std::string error;
    auto server = kestrova::test::TestServer::start(arguments, &error);
    if (!server)
        std::fprintf(stderr, "bench_daview: test server: %s\n", error.c_str());
    return server;
}

bool connectTo(kestrova::test::TestServer& server, UaSession& session, const char* name)
{
    const UaStatus connected = kestrova::test::connectPlainSession(session, server.endpointUrl(), name);
    if (connected.isNotGood())
        std::fprintf(stderr, "bench_daview: connect: %s\n", connected.displayText().utf8Text());
    return connected.isGood();
}

void benchSettings(BenchApp& app)
{
    app.addServer(0, QStringLiteral("Test Server"));
    app.m_settings.insert(QStringLiteral("DaPlugin.PublishingInterval.Default"), 100.0);
    app.m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
    app.m_settings.insert(QStringLiteral("General.PublishTimeout"), 60000);
}

void printLongestEvents(const TimedApplication& application)
{
    std::printf("  longest GUI events (CPU ms / wall ms, event type, receiver, monotonic start s):\n");
    for (const TimedApplication::Event& event : application.longestEvents)
        std::printf("    %6.1f / %6.1f  %3d  %-28s %.6f\n", double(event.cpu) / 1e6, double(event.wall) / 1e6, event.type,
            event.receiver, double(event.start) / 1e9);
}

// The Value column's cells in sight painted by the table's delegate and by the shared value
// delegate into an image, in turns within this process (so that the machine's load falls on both
// alike), at the column's width and at 150 px: CPU per cell.
void printValueColumnDelegates(QzenDaDocument* view, const std::vector<QModelIndex>& cells)
{
    std::vector<QModelIndex> values;
    for (const QModelIndex& cell : cells)
        if (cell.column() == QzenDaModel::ValueColumn)
            values.push_back(cell);
    if (values.empty())
        return;
    QAbstractItemDelegate* own = view->itemDelegate();
    QzenModelDelegate shared(view);
    QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.font = view->font();
    option.textElideMode = view->textElideMode();
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    if (view->wordWrap())
        option.features |= QStyleOptionViewItem::WrapText;
    for (const int width : {view->columnWidth(QzenDaModel::ValueColumn), 150}) {
        std::vector<qint64> times[2];
        for (int i = 0; i < 21; ++i)
            for (int which = 0; which < 2; ++which) {
                QPainter painter(&image);
                const qint64 start = threadCpuNanoseconds();
                for (const QModelIndex& cell : values) {
                    option.rect = QRect(0, view->rowViewportPosition(cell.row()), width, view->rowHeight(cell.row()));
                    (which == 0 ? own : &shared)->paint(&painter, option, cell);
                }
                times[which].push_back((threadCpuNanoseconds() - start) / qint64(values.size()));
            }
        std::sort(times[0].begin(), times[0].end());
        std::sort(times[1].begin(), times[1].end());
        std::printf("  Value cells at %d px, delegate's paint per cell (us): %.1f; with the shared value delegate "
                    "%.1f\n", width, double(times[0][10]) / 1e3, double(times[1][10]) / 1e3);
    }
}

// What a paint of the whole viewport costs per cell in sight, in the GUI thread's CPU time (median of
// 21 paints), and how much of it is the model's data(): every role the delegate asks for, for every
// cell in sight.
void printPaintCost(QzenDaDocument* view)
{
    QAbstractItemModel* model = view->model();
    QWidget* viewport = view->viewport();
    const int firstRow = std::max(0, view->rowAt(0));
    int lastRow = view->rowAt(viewport->height() - 1);
    if (lastRow < 0)
        lastRow = model->rowCount() - 1;
    std::vector<QModelIndex> cells;
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = 0; column < model->columnCount(); ++column)
            if (!view->isColumnHidden(column) && view->columnViewportPosition(column) < viewport->width()
                && view->columnViewportPosition(column) + view->columnWidth(column) > 0)
                cells.push_back(model->index(row, column));
    if (cells.empty())
        return;
    const auto median = [](std::vector<qint64> times) {
        std::sort(times.begin(), times.end());
        return double(times[times.size() / 2]);
    };
    std::vector<qint64> paints;
    std::vector<qint64> reads;
    const int roles[] = {Qt::FontRole, Qt::TextAlignmentRole, Qt::ForegroundRole, Qt::CheckStateRole,
        Qt::DecorationRole, Qt::DisplayRole, Qt::BackgroundRole};
    for (int i = 0; i < 21; ++i) {
        const qint64 start = threadCpuNanoseconds();
        viewport->repaint();
        paints.push_back(threadCpuNanoseconds() - start);
        const qint64 readStart = threadCpuNanoseconds();
        for (const QModelIndex& cell : cells)
            for (int role : roles)
                (void)cell.data(role);
        reads.push_back(threadCpuNanoseconds() - readStart);
    }
    const double count = double(cells.size());
    std::printf("  a paint of the viewport:   %.2f ms CPU for %zu cells in sight, %.1f us per cell, of which the "
                "model's data() %.1f us\n", median(paints) / 1e6, cells.size(), median(paints) / 1e3 / count,
        median(reads) / 1e3 / count);
    // The same per column: the data() of one column's cells in sight, per cell.
    std::printf("  data() per cell by column (us):");
    for (int column = 0; column < model->columnCount(); ++column) {
        std::vector<qint64> times;
        for (int i = 0; i < 11; ++i) {
            const qint64 start = threadCpuNanoseconds();
            int n = 0;
            for (const QModelIndex& cell : cells)
                if (cell.column() == column) {
                    ++n;
                    for (int role : roles)
                        (void)cell.data(role);
                }
            times.push_back(n > 0 ? (threadCpuNanoseconds() - start) / n : 0);
        }
        std::printf(" %.1f", median(times) / 1e3);
    }
    std::printf("\n");
    // A paint of one column's cells in sight, per cell (the long texts are in the Value column).
    std::printf("  paint per cell by column (us):");
    for (int column = 0; column < model->columnCount(); ++column) {
        const auto n = std::count_if(cells.begin(), cells.end(),
                                     [column](const QModelIndex& cell) { return cell.column() == column; });
        std::vector<qint64> times;
        for (int i = 0; i < 11 && n > 0; ++i) {
            const qint64 start = threadCpuNanoseconds();
            viewport->repaint(view->columnViewportPosition(column), 0, view->columnWidth(column), viewport->height());
            times.push_back((threadCpuNanoseconds() - start) / n);
        }
        std::printf(" %.1f", times.empty() ? 0.0 : median(times) / 1e3);
    }
    std::printf("\n  column widths (px):");
    for (int column = 0; column < model->columnCount(); ++column)
        std::printf(" %d", view->isColumnHidden(column) ? 0 : view->columnWidth(column));
    std::printf("\n");
    printValueColumnDelegates(view, cells);
}

int runUpdates(TimedApplication& application, int items, int seconds, bool loaded, const char* self)
{
    auto server = startServer({"--extension", KESTROVA_DA_NODES, "--extension-arg", "da-nodes=" + std::to_string(items)});
    UaSession session;
    if (!server || !connectTo(*server, session, "daview-bench"))
        return 1;
    BenchApp app;
    app.m_session = &session;
    benchSettings(app);

    int status = 0;
    {
        QzenDaPlugin plugin;
        plugin.initialize(&app);
        std::unique_ptr<QWidget> document(plugin.createDocument(QStringLiteral("Data Access View"), nullptr));
        auto* view = static_cast<QzenDaDocument*>(document.get());
        auto* model = static_cast<QzenDaModel*>(view->model());
        if (g_unbounded)
            model->setBatchBudget(std::numeric_limits<int>::max(), 0);
        if (g_valueDelegate)
            view->setItemDelegate(new QzenModelDelegate(view));
        view->resize(g_window);
        view->show();

        const double residentBefore = residentBytes();
        QList<QzenDaItem> list;
        for (int i = 0; i < items; ++i)
            list.append(benchItem("Da", i));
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

        const auto calmWork = calibrate();
        Load load(loaded, self);
        if (load.running())
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto loadedWork = calibrate();
        Feeder feeder(g_feed ? model : nullptr);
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
        application.reset();
        application.measuring = true;
        waitFor([&] { return clock.elapsed() >= qint64(seconds) * 1000; }, seconds * 1000 + 1000);
        feeder.stop();
        heartbeat.stop();
        application.measuring = false;
        const double elapsed = double(clock.elapsed()) / 1000.0;
        const quint64 values = model->valuesApplied() - valuesBefore;
        const double cpu = cpuSeconds() - cpuBefore;
        const double guiCpu = double(threadCpuNanoseconds() - guiCpuBefore) / 1e9;

        std::printf("bench_daview: %d items at 100 ms for %d s, in a data access view document of %dx%d%s%s\n", items,
            seconds, view->width(), view->height(), g_texts ? ", long texts and arrays" : "",
            load.running() ? ", every core loaded by a second process" : "");
        std::printf("  items monitored:           %d of %d (created in %lld ms)\n", monitored, model->rowCount(),
            static_cast<long long>(createMs));
        std::printf("  values to the model:       %.0f per second\n", double(values) / elapsed);
        std::printf("  longest GUI stall:         %lld ms (goal < 50 ms)\n", static_cast<long long>(longestStall));
        std::printf("  longest single GUI event:  %.1f ms wall (event type %d; goal < 50 ms)\n",
            double(application.longest) / 1e6, application.longestType);
        std::printf("  longest GUI event, CPU:    %.1f ms (event type %d; goal <= 16 ms)\n",
            double(application.longestCpu) / 1e6, application.longestCpuType);
        std::printf("  GUI thread CPU:            %.1f %% of the time\n", 100.0 * guiCpu / elapsed);
        printLongestEvents(application);
        std::printf("  a fixed piece of work:     %.1f ms CPU before the run (median of 15, longest %.1f), %.1f ms at its "
                    "start (longest %.1f)\n", calmWork.first, calmWork.second, loadedWork.first, loadedWork.second);
        std::printf("  values waiting at the end: %d\n", model->pendingValues());
        std::printf("  resident memory per item:  %.0f bytes\n",
            items > 0 ? (residentAfter > residentBefore ? residentAfter - residentBefore : 0) / items : 0.0);
        std::printf("  CPU per 1,000 values:      %.2f ms (all threads, the load excluded)\n",
            values > 0 ? cpu * 1e6 / double(values) : 0.0);
        std::printf("  service calls on the GUI thread: %d\n", QzenDaModel::guiThreadServiceCalls());
        printPaintCost(view);
        if (monitored != items || QzenDaModel::guiThreadServiceCalls() != 0)
            status = 1;
    }
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    return status;
}

// One way of opening the rows, timed from the first event to the first value of every row.
struct Opening
{
    double guiCpuMs = 0;
    double inEventsMs = 0;
    double wallMs = 0;
    double longestCpuMs = 0;
    double longestWallMs = 0;
    int longestCpuType = 0;
    int monitored = 0;
};

bool openRows(TimedApplication& application, BenchApp& app, int rows, const std::function<void(QzenDaDocument*)>& open,
              Opening& result)
{
    QzenDaPlugin plugin;
    plugin.initialize(&app);
    std::unique_ptr<QWidget> document(plugin.createDocument(QStringLiteral("Data Access View"), nullptr));
    auto* view = static_cast<QzenDaDocument*>(document.get());
    auto* model = static_cast<QzenDaModel*>(view->model());
    view->resize(1200, 800);
    view->show();
    waitFor([] { return false; }, 200);  // shown and settled

    QElapsedTimer clock;
    const qint64 cpuBefore = threadCpuNanoseconds();
    application.reset();
    application.measuring = true;
    clock.start();
    QTimer::singleShot(0, view, [&] { open(view); });
    const bool done = Qzen::waitUntil([&] {
        return model->rowCount() == rows && model->idle() && model->valuesApplied() >= quint64(rows) &&
            model->pendingValues() == 0;
    }, 600000);
    application.measuring = false;
    result.wallMs = double(clock.elapsed());
    result.guiCpuMs = double(threadCpuNanoseconds() - cpuBefore) / 1e6;
    result.inEventsMs = double(application.inEvents) / 1e6;
    result.longestCpuMs = double(application.longestCpu) / 1e6;
    result.longestCpuType = application.longestCpuType;
    result.longestWallMs = double(application.longest) / 1e6;
    for (int row = 0; row < model->rowCount(); ++row)
        result.monitored += model->item(row).monitoredItemId != 0 ? 1 : 0;
    return done;
}

void printOpening(const char* how, int rows, const Opening& o)
{
    std::printf("  %-9s %d of %d rows monitored with their first value in %.0f ms: GUI thread CPU in events %.0f ms "
                "(goal < 2000; the thread's total, the benchmark's waiting loop included, %.0f ms), longest GUI event "
                "%.1f ms CPU (event type %d), %.1f ms wall (goal < 100)\n",
                how, o.monitored, rows, o.wallMs, o.inEventsMs, o.guiCpuMs, o.longestCpuMs, o.longestCpuType, o.longestWallMs);
}

int runOpen(TimedApplication& application, int rows, bool loaded, const char* self)
{
    auto server = startServer({"--walk-nodes", std::to_string(rows)});
    UaSession session;
    if (!server || !connectTo(*server, session, "daview-open"))
        return 1;
    BenchApp app;
    benchSettings(app);
    QList<QzenDaItem> list;
    for (int i = 0; i < rows; ++i)
        list.append(benchItem("Walk", i));

    // The project: a document of the rows saved while its server was away.
    QTemporaryDir folder;
    const QString projectPath = folder.filePath(QStringLiteral("rows.uap"));
    {
        QzenDaPlugin plugin;
        plugin.initialize(&app);
        std::unique_ptr<QWidget> document(plugin.createDocument(QStringLiteral("Data Access View"), nullptr));
        auto* view = static_cast<QzenDaDocument*>(document.get());
        static_cast<QzenDaModel*>(view->model())->addItems(0, list);
        QSettings project(projectPath, QzenIni::projectFormat());
        project.beginGroup(QStringLiteral("Documents/1/DocumentSettings"));
        view->saveDocument(&project);
        project.endGroup();
    }

    Load load(loaded, self);
    std::printf("bench_daview open: %d rows of the test server%s\n", rows,
        load.running() ? ", every core loaded by a second process" : "");
    Opening restored;
    Opening added;
    // The project file is read first, outside the measurement (the application's part of opening it).
    QElapsedTimer parse;
    parse.start();
    const qint64 parseCpu = threadCpuNanoseconds();
    QSettings project(projectPath, QzenIni::projectFormat());
    QzenProjectFileContents contents;
    QString error;
    if (!QzenProjectFile::read(project, &contents, &error)) {
        std::fprintf(stderr, "bench_daview: the project file: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("  the project file read by the application: %lld ms, %.0f ms CPU (not counted below)\n",
        static_cast<long long>(parse.elapsed()), double(threadCpuNanoseconds() - parseCpu) / 1e6);
    bool ok = openRows(application, app, rows, [&](QzenDaDocument* view) {
        project.beginGroup(QStringLiteral("Documents/1/DocumentSettings"));
        QMap<int, int> serverMap;
        serverMap.insert(0, 0);
        view->restoreDocumentFromKeys(&project, {contents.keys, QStringLiteral("Documents/1/DocumentSettings/")}, serverMap);
        project.endGroup();
        // The server connects after the project is open, in an event of its own.
        QTimer::singleShot(0, view, [&app, &session, view] {
            app.m_session = &session;
            static_cast<QzenDaModel*>(view->model())->sessionStatusChanged(0, QzenConnected, NamespaceMap());
        });
    }, restored);
    printOpening("restored:", rows, restored);
    ok = ok && openRows(application, app, rows, [&](QzenDaDocument* view) {
        static_cast<QzenDaModel*>(view->model())->addItems(0, list);
    }, added);
    printOpening("added:", rows, added);
    std::printf("  service calls on the GUI thread: %d\n", QzenDaModel::guiThreadServiceCalls());
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    return ok && restored.monitored == rows && added.monitored == rows && QzenDaModel::guiThreadServiceCalls() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--spin") == 0)
        spin(argc > 2 ? argv[2] : nullptr);
    std::vector<std::string> arguments;
    bool loaded = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--load") == 0)
            loaded = true;
        else if (std::strcmp(argv[i], "--unbounded") == 0)
            g_unbounded = true;
        else if (std::strcmp(argv[i], "--value-delegate") == 0)
            g_valueDelegate = true;
        else if (std::strcmp(argv[i], "--feed") == 0)
            g_feed = true;
        else if (std::strcmp(argv[i], "--texts") == 0)
            g_feed = g_texts = true;
        else if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc) {
            int width = 0;
            int height = 0;
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) == 2 && width > 0 && height > 0)
                g_window = QSize(width, height);
        }
        else
            arguments.push_back(argv[i]);
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    TimedApplication application(argc, argv);
    if (UaStackSetup::initialize() != 0) {
        std::fprintf(stderr, "bench_daview: stack set-up failed\n");
        return 1;
    }
    const bool open = !arguments.empty() && arguments.front() == "open";
    if (open)
        arguments.erase(arguments.begin());
    const int first = !arguments.empty() ? std::atoi(arguments[0].c_str()) : (open ? 100000 : 10000);
    const int seconds = arguments.size() > 1 ? std::atoi(arguments[1].c_str()) : 30;
    const int status = open ? runOpen(application, first, loaded, argv[0])
                            : runUpdates(application, first, seconds, loaded, argv[0]);
    UaStackSetup::cleanup();
    return status;
}
