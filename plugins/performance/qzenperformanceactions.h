// The measuring actions of a performance run: Read and Write (plain or on registered node ids),
// creating and deleting monitored items, and the data changes of a subscription.
#pragma once

#include "qzenperformancetypes.h"

#include <uaclient/uasessioncallback.h>
#include <uaclient/uasubscription.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QSemaphore>

class QzenPerformanceJob;
class UaUInt32Array;
namespace UaClientSdk {
class UaSession;
class ServiceSettings;
}

// What every action holds. A duration makes it run in duration mode, else it runs its cycles.
class QzenMeasuringAction : public QzenActionBase
{
    Q_OBJECT
public:
    QzenMeasuringAction(UaClientSdk::UaSession* session, int cycles, const QTime& duration, bool durationMode,
                        const QList<int>& nodeCounts, const QVector<QzenPerformanceNode*>& nodes,
                        QzenPerformanceJob* job);

protected:
    // Starts a run: an abort of the action's own earlier run is cleared, a stop of its job is kept
    // (it may have come after the job's last look). False when the job was stopped.
    bool beginRun();
    UaClientSdk::ServiceSettings callSettings() const;
    QString statusText(quint32 status) const;
    // A deviation warning when the loop's wall time and the summed samples differ by more than 5 %;
    // none after a stop or a disconnection.
    void checkDeviation(const QString& what, qint64 referenceMs, double cumulativeMs);

    UaClientSdk::UaSession* m_session;
    int m_cycles;
    QTime m_duration;
    bool m_durationMode;
    QList<int> m_nodeCounts;
    QVector<QzenPerformanceNode*> m_nodes;
    QzenPerformanceJob* m_job;
};

class QzenActionRead : public QzenMeasuringAction
{
    Q_OBJECT
public:
    QzenActionRead(UaClientSdk::UaSession* session, int cycles, const QList<int>& nodeCounts,
                   const QVector<QzenPerformanceNode*>& nodes, bool registered, QzenPerformanceJob* job);
    QzenActionRead(UaClientSdk::UaSession* session, const QTime& duration, const QList<int>& nodeCounts,
                   const QVector<QzenPerformanceNode*>& nodes, bool registered, QzenPerformanceJob* job);
    QzenPerformanceAction actionType() const override { return m_registered ? ActionReadRegistered : ActionRead; }
    QList<QzenActionResult> runTest() override;

protected:
    QzenActionRead(UaClientSdk::UaSession* session, int cycles, const QTime& duration, bool durationMode,
                   const QList<int>& nodeCounts, const QVector<QzenPerformanceNode*>& nodes, bool registered,
                   bool write, QzenPerformanceJob* job);
    bool m_registered;
    bool m_write;
};

class QzenActionWrite : public QzenActionRead
{
    Q_OBJECT
public:
    QzenActionWrite(UaClientSdk::UaSession* session, int cycles, const QList<int>& nodeCounts,
                    const QVector<QzenPerformanceNode*>& nodes, bool registered, QzenPerformanceJob* job);
    QzenActionWrite(UaClientSdk::UaSession* session, const QTime& duration, const QList<int>& nodeCounts,
                    const QVector<QzenPerformanceNode*>& nodes, bool registered, QzenPerformanceJob* job);
    QzenPerformanceAction actionType() const override { return m_registered ? ActionWriteRegistered : ActionWrite; }
};

class QzenActionMonitored : public QzenMeasuringAction, public UaClientSdk::UaSubscriptionCallback
{
    Q_OBJECT
public:
    QzenActionMonitored(UaClientSdk::UaSession* session, int cycles, const QList<int>& nodeCounts,
                        const QVector<QzenPerformanceNode*>& nodes, QzenPerformanceJob* job);
    QzenActionMonitored(UaClientSdk::UaSession* session, const QTime& duration, const QList<int>& nodeCounts,
                        const QVector<QzenPerformanceNode*>& nodes, QzenPerformanceJob* job);
    QzenPerformanceAction actionType() const override { return ActionMonitoredItems; }
    QList<QzenActionResult> runTest() override;

    void subscriptionStatusChanged(OpcUa_UInt32, const UaStatus&) override {}
    void dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications&, const UaDiagnosticInfos&) override {}
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override {}
};

class QzenActionSubscribe : public QzenMeasuringAction, public UaClientSdk::UaSubscriptionCallback
{
    Q_OBJECT
public:
    QzenActionSubscribe(UaClientSdk::UaSession* session, int cycles, const QList<int>& nodeCounts,
                        const QVector<QzenPerformanceNode*>& nodes, int queueSize, double samplingInterval,
                        double publishingInterval, QzenPerformanceJob* job);
    QzenActionSubscribe(UaClientSdk::UaSession* session, const QTime& duration, const QList<int>& nodeCounts,
                        const QVector<QzenPerformanceNode*>& nodes, int queueSize, double samplingInterval,
                        double publishingInterval, QzenPerformanceJob* job);
    QzenPerformanceAction actionType() const override { return ActionSubscribe; }
    QList<QzenActionResult> runTest() override;
    // The subscription's settings as requested, from the session and publish time-outs.
    UaClientSdk::SubscriptionParameters subscriptionParameters() const;

    void subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status) override;
    void dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& dataNotifications,
                    const UaDiagnosticInfos& diagnosticInfos) override;
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override {}
    void keepAlive(OpcUa_UInt32) override {}

private:
    UaStatus createItems(UaClientSdk::UaSubscription* subscription, int n, UaUInt32Array& itemIds);
    UaStatus deleteItems(UaClientSdk::UaSubscription* subscription, const UaUInt32Array& itemIds);

    double m_samplingInterval;
    double m_publishingInterval;
    int m_queueSize;
    QMutex m_lock;
    QSemaphore m_dataChanges;
    QzenStopWatch m_watch;
    bool m_first = true;
    QzenActionResult* m_intervals = nullptr;
    QzenActionResult* m_notifications = nullptr;
};
