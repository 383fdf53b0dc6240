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
#include <memory>

class QzenApplicationInterface;
class QzenWorker;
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

// The outcome of one HistoryReadEvent call on a notifier; events -1 for a failed call.
struct CallReport
{
    quint32 serverId = 0;
    QString nodeText;
    quint32 status = 0;
    int events = -1;
};

// Reads the notifiers of each server in ascending server order, notifiers in the given order; one
// report per call is appended to reports.
QList<QzenEvent> read(const QList<Notifier>& notifiers,
                      const std::function<UaClientSdk::UaSession*(quint32)>& sessionOf, const Settings& settings,
                      QList<CallReport>* reports);
// Logs the reports as (level, text, server id); on the GUI thread, where statusText may run.
void tell(const QList<CallReport>& reports, const std::function<void(int, const QString&, quint32)>& log,
          const std::function<QString(quint32)>& statusText);

} // namespace QzenEventHistory

class QzenEventHistoryReader : public QObject
{
    Q_OBJECT
public:
    QzenEventHistoryReader(QzenApplicationInterface* app, QzenWorker* worker, QObject* parent = nullptr);

    bool isReading() const { return m_reading; }

public slots:
    // Reads the history of the model's notifiers between start and end; ignored while a read runs.
    void readEventHistory(QzenMonitoredItemModel* model, const QDateTime& start, const QDateTime& end);
    // Before the server's session goes (after the worker drained it): its part of a read ends empty.
    void serverRemoved(quint32 serverId);

signals:
    void eventHistoryRead(const QList<QzenEvent>& events);

private:
    QzenApplicationInterface* m_app;
    struct Batch;
    void finishServer(const std::shared_ptr<Batch>& batch, quint32 serverId, const QList<QzenEvent>& events);

    QzenWorker* m_worker;
    bool m_reading = false;
    std::shared_ptr<Batch> m_batch; // the read running
};
