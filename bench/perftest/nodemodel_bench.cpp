// The performance view's node list as the user fills it: a list of `listed` nodes, then one drop of
// `dropped` more (one of them already listed). Prints the GUI-thread time of the drop's addNodes.
//   bench_perftest_nodemodel [listed (20000)] [dropped (20000)]
#include "testappinterface.h"

#include <qzennodemodel.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

namespace {

QList<UaNodeId> nodes(int first, int count)
{
    QList<UaNodeId> list;
    list.reserve(count);
    for (int i = first; i < first + count; ++i)
        list.append(UaNodeId(UaString(QStringLiteral("Walk.%1").arg(i).toUtf8().constData()), 2));
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int listed = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int dropped = argc > 2 ? std::atoi(argv[2]) : 20000;
    kestrova::test::TestAppInterface app;
    QzenNodeModel model(&app);
    model.addNodes(1, nodes(0, listed));
    // The drop overlaps the list by one node.
    const QList<UaNodeId> drop = nodes(listed - 1, dropped);
    QElapsedTimer timer;
    timer.start();
    model.addNodes(1, drop);
    const qint64 ns = timer.nsecsElapsed();
    std::printf("listed %d, dropped %d: addNodes %.1f ms on the GUI thread, %d rows\n", listed, dropped, ns / 1.0e6,
                model.rowCount());
    return model.rowCount() == listed + dropped - 1 ? 0 : 1;
}
