// A performance run on a job pool thread: checks the configuration, runs one measuring action per
// chosen test against the server's session and hands the results over when it is destroyed.
#pragma once

#include "qzenperformancetypes.h"

#include <app/qzenconnectionstatus.h>
#include <app/qzenjobpool.h>

#include <QMutex>

#include <memory>
#include <vector>

class QzenApplicationInterface;
namespace UaClientSdk {
class UaSession;
}

class QzenPerformanceJob : public QObject, public QzenJob
{
    Q_OBJECT
public:
    QzenPerformanceJob(QzenApplicationInterface* application, quint32 projectServerId);
    // Waits for execute to end, then emits sigFinished with the results.
    ~QzenPerformanceJob() override;

    void setCycles(int cycles);
    void setDuration(const QTime& duration);
    void setActions(quint32 mask) { m_mask = mask; }
    // Copies the records: the node list may delete its own while the run still goes on (a server
    // removed while it holds a call).
    void setNodes(const QVector<QzenPerformanceNode*>& nodes);
    void setNodeCounts(const QList<int>& counts) { m_nodeCounts = counts; }
    void setSamplingInterval(double ms) { m_samplingInterval = ms; }
    void setPublishingInterval(double ms) { m_publishingInterval = ms; }
    void setQueueSize(int size) { m_queueSize = size; }

    void execute() override;
    // Any thread: aborts the run; running actions end at their next check.
    void stop();

    // For the actions.
    bool isAborted() const { return m_abort.loadAcquire() != 0; }
    void trace(QzenLogLevel level, const QString& text);
    void emitProgress();
    void setCurrentTestName(const QString& name);
    QzenApplicationInterface* application() const { return m_application; }

signals:
    void sigFinished(QzenPerformanceResults results);
    void sigTrace(QzenLogLevel level, QString text, uint projectServerId);
    void sigProgress();
    void sigSetCurrentTestName(const QString& name);

public slots:
    void sessionStatusChanged(QzenConnectionStatus status);
    void sessionRemoved();

private:
    bool checkConfiguration();
    UaClientSdk::UaSession* checkedSession();
    void createActions(UaClientSdk::UaSession* session, int runMode, int cycles);
    void deleteActions();
    void abortActions(bool disconnected);
    void runParallel();
    void runSequential();
    // Sequential runs list every node count up front: a count that a failure left without any
    // measurement is taken out again.
    void dropUnmeasured();

    QzenApplicationInterface* m_application;
    quint32 m_serverId;
    QAtomicInt m_abort;
    QAtomicInt m_disconnectTold;
    QAtomicInt m_removalTold;
    bool m_sequential = false;
    quint32 m_mask = 0;
    int m_runMode = 2;
    int m_cycles = 0;
    QTime m_duration;
    QList<int> m_nodeCounts;
    std::vector<std::unique_ptr<QzenPerformanceNode>> m_ownNodes;
    QVector<QzenPerformanceNode*> m_nodes; // the records of m_ownNodes, for the actions
    double m_samplingInterval = 0;
    double m_publishingInterval = 0;
    int m_queueSize = 0;
    QMutex m_actionsLock; // guards m_actions against stop() from other threads
    QList<QzenActionBase*> m_actions;
    QzenPerformanceResults m_results;
};
