// Expands the test server's folder s=Large (--large-folder) in the address-space tree as the main
// window shows it (its view set-up and coalesced column fitting) and prints the time to the first
// rows and to all rows, the longest pause of the GUI thread while they load, and the heap the model
// holds per row.
//   bench_addressspace [children (50000)] [references per Browse page (100)] [noview]
// With "noview" the model is expanded without a tree view (the model's own share of the stalls).
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include "project/qzenaddressspaceview.h"

#include <app/qzenaddressspacemodel.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>

#include <malloc.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <opcua_identifiers.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

using namespace UaClientSdk;

namespace {

// CPU time of the calling thread in milliseconds: a gap between heartbeats that the GUI thread spent
// working, as opposed to waiting for a core on a loaded machine.
double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void waitIdle(const QzenAddressSpaceModel& model)
{
    while (model.isBrowsing())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

bool sortedByName(const QAbstractItemModel& model, const QModelIndex& parent)
{
    QString previous;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QString name = model.index(row, 0, parent).data().toString();
        if (name < previous)
            return false;
        previous = name;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    const int children = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int pageSize = argc > 2 ? std::atoi(argv[2]) : 100;
    const bool withView = !(argc > 3 && QByteArray(argv[3]) == "noview");
    if (UaStackSetup::initialize() != 0) {
        std::fprintf(stderr, "bench_addressspace: stack set-up failed\n");
        return 1;
    }
    std::string error;
    auto server = kestrova::test::TestServer::start({"--large-folder", std::to_string(children)}, &error);
    if (!server) {
        std::fprintf(stderr, "bench_addressspace: test server: %s\n", error.c_str());
        return 1;
    }
    UaSession session;
    const UaStatus connected = kestrova::test::connectPlainSession(session, server->endpointUrl(), "addressspace-bench");
    if (connected.isNotGood()) {
        std::fprintf(stderr, "bench_addressspace: connect: %s\n", connected.displayText().utf8Text());
        return 1;
    }
    kestrova::test::TestAppInterface app;
    app.m_settings.insert(QStringLiteral("General.MaxReferencesToReturn"), pageSize);
    app.m_settings.insert(QStringLiteral("General.MaxBrowseNextCalls"), -1);
    app.m_settings.insert(QStringLiteral("General.BrowseTimeout"), 60000);

    int status = 0;
    {
        QzenAddressSpaceModel model(&session, 1, UaNodeId(OpcUaId_ObjectsFolder, 0));
        QTreeView view;
        if (withView) {
            qzenaddressspace::setUpTreeView(&view, &model);
            view.resize(320, 700);
            view.show();
            view.expand(model.index(0, 0));
        }
        const QModelIndex objects = model.index(0, 0);
        waitIdle(model);
        model.fetchMore(objects);
        waitIdle(model);
        QModelIndex large;
        for (int row = 0; row < model.rowCount(objects); ++row) {
            if (model.index(row, 0, objects).data().toString() == QLatin1String("Large"))
                large = model.index(row, 0, objects);
        }
        if (!large.isValid()) {
            std::fprintf(stderr, "bench_addressspace: no folder Large\n");
            return 1;
        }

        // A heartbeat on the GUI thread: the longest gap between beats is the longest stall.
        QElapsedTimer clock;
        qint64 lastBeat = 0;
        qint64 longestStall = 0;
        double lastCpu = 0;
        double longestBusy = 0;
        QTimer heartbeat;
        heartbeat.setInterval(2);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            const double cpu = threadCpuMilliseconds();
            longestStall = qMax(longestStall, now - lastBeat);
            longestBusy = qMax(longestBusy, cpu - lastCpu);
            lastBeat = now;
            lastCpu = cpu;
        });
        qint64 firstRows = -1;
        const auto noteFirstRows = [&](const QModelIndex& parent) {
            if (firstRows < 0 && parent == large)
                firstRows = clock.elapsed();
        };
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
            [&](const QModelIndex& parent, int, int) { noteFirstRows(parent); });
        bool done = false;
        bool ok = false;
        QObject::connect(&model, &QzenAddressSpaceModel::browseFinished, [&](QzenAddressSpaceNode* node, bool result) {
            if (node == model.nodeFromIndex(large)) {
                done = true;
                ok = result;
            }
        });

        const size_t heapBefore = heapInUse();
        clock.start();
        lastCpu = threadCpuMilliseconds();
        heartbeat.start();
        if (withView)
            view.expand(large);
        else
            model.fetchMore(large);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        const qint64 allRows = clock.elapsed();
        // The last layout and column fit follow the last rows: their stall counts too.
        const qint64 settle = allRows + 2 * qzenaddressspace::ColumnFitInterval;
        while (clock.elapsed() < settle)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        heartbeat.stop();
        const int rows = model.rowCount(large);
        const bool sorted = sortedByName(model, large);
        const size_t heapAfter = heapInUse();

        std::printf("bench_addressspace: folder of %d children, %d references per page, %s\n", children, pageSize,
            withView ? "in the main window's tree view" : "model only");
        std::printf("  rows loaded:            %d (%s, %s)\n", rows, ok ? "browse ok" : "browse FAILED",
            sorted ? "sorted" : "NOT SORTED");
        std::printf("  time to first rows:     %lld ms\n", static_cast<long long>(firstRows));
        std::printf("  time to all rows:       %lld ms (target < 3000 ms)\n", static_cast<long long>(allRows));
        std::printf("  longest GUI stall:      %lld ms wall clock, %.1f ms of it GUI-thread CPU (target < 50 ms)\n",
            static_cast<long long>(longestStall), longestBusy);
        if (withView)
            std::printf("  column width:           %d px\n", view.columnWidth(0));
        std::printf("  model heap per row:     %.0f bytes\n",
            rows > 0 ? double(heapAfter > heapBefore ? heapAfter - heapBefore : 0) / rows : 0.0);
        if (!ok || rows != children || !sorted)
            status = 1;
    }
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    return status;
}
