// The alarm list with many conditions: how fast batches of events are taken in when they add
// conditions, update known ones (with a branch each), and re-send all of them inside a refresh.
//   bench_alarms [conditions (2000)] [update events (20000)]
#include "qzenalarmmodel.h"
#include "testappinterface.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

namespace {

void put(QzenEvent& event, const QString& key, const UaVariant& value)
{
    event.fields.insert(key, {value, {}, {}});
}

UaVariant nodeId(const UaNodeId& id)
{
    UaVariant value;
    value.assignNodeId(id);
    return value;
}

// The condition number alone makes the node id, so a later event with the same server and number
// means the same condition. Branch 0 stands for the condition itself and adds no BranchId field.
QzenEvent conditionEvent(quint32 server, int condition, int branch, OpcUa_Int32 severity)
{
    QzenEvent event;
    event.serverId = server;
    event.notifierId = 1;
    event.notifierName = QStringLiteral("Server / Server");
    put(event, QStringLiteral("EventType"), nodeId(UaNodeId(2915, 0)));
    put(event, QString(), nodeId(UaNodeId(UaString(QStringLiteral("Alarm%1").arg(condition).toUtf8().constData()), 2)));
    if (branch > 0)
    {
        put(event, QStringLiteral("BranchId"), nodeId(UaNodeId(OpcUa_UInt32(branch), 3)));
    }
    UaVariant retain;
    retain.assignBoolean(true);
    put(event, QStringLiteral("Retain"), retain);
    put(event, QStringLiteral("Severity"), UaVariant(severity));
    put(event, QStringLiteral("Message"), UaVariant("Level high"));
    return event;
}

// Carries only a type and the ids of server 1 and notifier 1, the same ones the re-sent events
// between two brackets have.
QzenEvent bracket(OpcUa_UInt32 type)
{
    QzenEvent event;
    event.serverId = 1;
    event.notifierId = 1;
    put(event, QStringLiteral("EventType"), nodeId(UaNodeId(type, 0)));
    return event;
}

// Returns the milliseconds spent in the calls, slicing included. mid() stops at the end of the
// list, so 250 events at a batch size of 100 go in as 100, 100 and 50. The batch size must be
// above 0 or the loop does not advance.
double feed(QzenAlarmModel& model, const QList<QzenEvent>& events, int batchSize)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < events.size(); i += batchSize)
    {
        model.sltNewEvents(events.mid(i, batchSize));
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int conditions = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int updates = argc > 2 ? std::atoi(argv[2]) : 20000;
    kestrova::test::TestAppInterface app;
    QzenAlarmModel model(&app, false);

    QList<QzenEvent> adds;
    for (int c = 0; c < conditions; ++c)
    {
        // Even conditions belong to server 1, odd ones to server 2. The branch is c + 1 so that
        // condition 0 gets one as well: condition 3 is on server 2 with branch 4.
        adds.append(conditionEvent(1 + quint32(c % 2), c, 0, 100));
        adds.append(conditionEvent(1 + quint32(c % 2), c, c + 1, 100)); // a branch below each
    }
    const double addMs = feed(model, adds, 100);
    std::printf("rows after intake: %d\n", model.rowCount());
    std::printf("intake of %d conditions with a branch each: %.1f ms (%.0f events/s)\n", conditions, addMs,
                adds.size() / (addMs / 1000.0));

    QList<QzenEvent> changes;
    for (int i = 0; i < updates; ++i)
    {
        // The stride spreads the updates over the list instead of walking it in order; 64 bits
        // keep the product from overflowing at large counts. With 2000 conditions, i = 1 gives
        // 7919 % 2000 = 1919: server 2, branch 1920, severity 101, a row the intake added.
        const int c = int((quint64(i) * 7919u) % quint64(conditions));
        changes.append(conditionEvent(1 + quint32(c % 2), c, i % 2 ? c + 1 : 0, OpcUa_Int32(100 + i % 900)));
    }
    const double updateMs = feed(model, changes, 100);
    std::printf("%d updates of known rows: %.1f ms (%.0f events/s)\n", updates, updateMs,
                updates / (updateMs / 1000.0));

    QList<QzenEvent> refresh{bracket(2787)};
    // Steps by 2 to take just the conditions of server 1, without their branches.
    for (int c = 0; c < conditions; c += 2)
    {
        refresh.append(conditionEvent(1, c, 0, 100));
    }
    refresh.append(bracket(2788));
    // With 2000 conditions the list has 1000 events and 2 brackets, so the batch of 1000 ends
    // before the last event and the closing bracket arrives in a second call.
    const double refreshMs = feed(model, refresh, 1000);
    std::printf("refresh of server 1 (%d re-sent, its branches dropped): %.1f ms, rows left %d\n",
                int(refresh.size()) - 2, refreshMs, model.rowCount());
    return 0;
}
