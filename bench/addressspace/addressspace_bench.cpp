// Expands the test server's folder s=Walk (--walk-nodes) in a tree view of the address-space model
// and prints the time to the first rows and to all rows, the longest pause of the GUI thread while
// they load, and the heap the model holds per row.
//   bench_addressspace [nodes (100000)] [references per Browse page (1000)] [noview]
// With "noview" the model is expanded without a tree view (the model's own share of the stalls).
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <app/qzenaddressspacemodel.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <opcua_identifiers.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

using namespace UaClientSdk;

namespace {

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    const int nodes = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int pageSize = argc > 2 ? std::atoi(argv[2]) : 1000;
    const bool withView = !(argc > 3 && QByteArray(argv[3]) == "noview");
    if (UaStackSetup::initialize() != 0) {
        std::fprintf(stderr, "bench_addressspace: stack set-up failed\n");
        return 1;
    }
    std::string error;
    auto server = kestrova::test::TestServer::start({"--walk-nodes", std::to_string(nodes)}, &error);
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
            view.setModel(&model);
            view.resize(400, 600);
            view.show();
            view.expand(model.index(0, 0));
        }
        const QModelIndex objects = model.index(0, 0);
        while (model.isBrowsing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        model.fetchMore(objects);
        while (model.isBrowsing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        QModelIndex walk;
        for (int row = 0; row < model.rowCount(objects); ++row) {
            if (model.index(row, 0, objects).data().toString() == QLatin1String("Walk"))
                walk = model.index(row, 0, objects);
        }
        if (!walk.isValid()) {
            std::fprintf(stderr, "bench_addressspace: no folder Walk\n");
            return 1;
        }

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
        qint64 firstRows = -1;
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex& parent, int, int) {
            if (firstRows < 0 && parent == walk)
                firstRows = clock.elapsed();
        });
        bool done = false;
        bool ok = false;
        QObject::connect(&model, &QzenAddressSpaceModel::browseFinished, [&](QzenAddressSpaceNode* node, bool result) {
            if (node == model.nodeFromIndex(walk)) {
                done = true;
                ok = result;
            }
        });

        const size_t heapBefore = heapInUse();
        clock.start();
        heartbeat.start();
        if (withView)
            view.expand(walk);
        else
            model.fetchMore(walk);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        const qint64 allRows = clock.elapsed();
        heartbeat.stop();
        QCoreApplication::processEvents();
        const int rows = model.rowCount(walk);
        const size_t heapAfter = heapInUse();

        std::printf("bench_addressspace: %d variables, %d references per page, %s\n", nodes, pageSize,
            withView ? "in a tree view" : "model only");
        std::printf("  rows loaded:            %d (%s)\n", rows, ok ? "browse ok" : "browse FAILED");
        std::printf("  time to first rows:     %lld ms\n", static_cast<long long>(firstRows));
        std::printf("  time to all rows:       %lld ms\n", static_cast<long long>(allRows));
        std::printf("  longest GUI stall:      %lld ms (target < 100 ms)\n", static_cast<long long>(longestStall));
        std::printf("  model heap per row:     %.0f bytes\n",
            rows > 0 ? double(heapAfter > heapBefore ? heapAfter - heapBefore : 0) / rows : 0.0);
        if (!ok || rows != nodes)
            status = 1;
    }
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    return status;
}
