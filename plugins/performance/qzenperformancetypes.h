// Types shared by the performance test: the tests, their result records, the measuring action
// base, the stopwatch, a node under test and the log function.
#pragma once

#include <app/qzenlog.h>
#include <uabase/uanodeid.h>
#include <uabase/uavariant.h>

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QTime>
#include <QVector>

#include <time.h>

enum QzenPerformanceAction : quint32 {
    ActionRead = 1,
    ActionWrite = 2,
    ActionReadRegistered = 4,
    ActionWriteRegistered = 8,
    ActionMonitoredItems = 16,
    ActionSubscribe = 32
};

// The application log's levels, by the names the tests use.
constexpr QzenLogLevel LogInformation = QzenLogInformation;
constexpr QzenLogLevel LogWarning = QzenLogWarning;
constexpr QzenLogLevel LogError = QzenLogError;

struct QzenActionResult {
    qint32 nodeCount = 0;
    QVector<double> values;
    qint32 cycleCount = 0;
    QTime duration;
};

typedef QMap<QzenPerformanceAction, QList<QzenActionResult>> QzenPerformanceResults;

Q_DECLARE_METATYPE(QzenLogLevel)
Q_DECLARE_METATYPE(QzenPerformanceResults)

// One node under test; the node list owns the records, a run shares them.
struct QzenPerformanceNode {
    QString displayName;
    UaNodeId nodeId;
    UaVariant value;
    quint8 userAccessLevel = 0;
};

// Stopwatch on the monotonic clock (clock steps do not bend it), microsecond resolution or better.
class QzenStopWatch
{
public:
    void start() { clock_gettime(CLOCK_MONOTONIC, &m_start); }
    void stop() { clock_gettime(CLOCK_MONOTONIC, &m_stop); }
    double elapsedMs() const
    {
        return double(m_stop.tv_sec - m_start.tv_sec) * 1000.0 + double(m_stop.tv_nsec - m_start.tv_nsec) / 1.0e6;
    }

private:
    timespec m_start{};
    timespec m_stop{};
};

// A measuring action. Its flags are set from other threads and polled between calls.
class QzenActionBase : public QObject
{
    Q_OBJECT
public:
    QzenActionBase() = default;
    virtual QzenPerformanceAction actionType() const = 0;
    virtual QList<QzenActionResult> runTest() = 0;

    void abort() { m_abort.storeRelaxed(1); }
    void abortDisconnected()
    {
        m_disconnected.storeRelaxed(1);
        m_abort.storeRelaxed(1);
    }

protected:
    bool aborted() const { return m_abort.loadRelaxed() != 0; }
    bool disconnected() const { return m_disconnected.loadRelaxed() != 0; }
    void clearAbort() { m_abort.fetchAndStoreOrdered(0); }

private:
    QAtomicInt m_abort;
    QAtomicInt m_disconnected;
};

// Milliseconds of a duration given as a time of day since 00:00:00.000.
int durationMs(const QTime& duration);
