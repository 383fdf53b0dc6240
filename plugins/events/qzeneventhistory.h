// The event history of notifiers: one HistoryRead of events per notifier, continued with its
// continuation points up to a limit and then released. The read blocks; QzenEventHistoryReader
// runs it on the document's worker and hands the events back on the GUI thread.
#pragma once

#include "qzenevent.h"
#include "qzeneventnode.h"

#include <uabase/uadatetime.h>

#include <QDateTime>
#include <QObject>

#include <functional>

class QzenApplicationInterface;
class QzenEventWorker;
class QzenMonitoredItemModel;
namespace UaClientSdk {
class UaSession;
}

namespace QzenEventHistory {

// What the read needs of one notifier, copied on the GUI thread.
struct Notifier
{
    quint32 serverId = 0;
    UaNodeId nodeId;
    QString name;
    QList<QzenBrowsePath> paths;
    QMap<int, UaEnumDefinition> enumDefinitions;
    QMap<int, UaOptionSetDefinition> optionSetDefinitions;
};

struct Settings
{
    int callTimeout = 10000;
    quint32 numValuesPerNode = 1000;
    // Calls that read data per notifier (at least one); a continuation point still offered
    // after the last of them is released with one more call.
    quint32 maxReadNextCalls = 1000;
    UaDateTime start;
    UaDateTime end;
};

Notifier fromNotifier(const QzenEventNodeMonitored& notifier);

// Reads the notifiers of each server in ascending server order, notifiers in the given order.
// log receives (level, text, server id) per call.
QList<QzenEvent> read(const QList<Notifier>& notifiers,
                      const std::function<UaClientSdk::UaSession*(quint32)>& sessionOf, const Settings& settings,
                      const std::function<void(int, const QString&, quint32)>& log,
                      const std::function<QString(quint32)>& statusText);

} // namespace QzenEventHistory

class QzenEventHistoryReader : public QObject
{
    Q_OBJECT
public:
    QzenEventHistoryReader(QzenApplicationInterface* app, QzenEventWorker* worker, QObject* parent = nullptr);

    bool isReading() const { return m_reading; }

public slots:
    // Reads the history of the model's notifiers between start and end; ignored while a read runs.
    void readEventHistory(QzenMonitoredItemModel* model, const QDateTime& start, const QDateTime& end);

signals:
    void eventHistoryRead(const QList<QzenEvent>& events);

private:
    QzenApplicationInterface* m_app;
    QzenEventWorker* m_worker;
    bool m_reading = false;
};
