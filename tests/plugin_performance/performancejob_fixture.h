// Shared parts of the performance job tests: the application, what a job reported, a session of a
// test's own, the server's request log and the list of the perf_nodes.js nodes.
#pragma once

#include "plainsession.h"
#include "testappinterface.h"

#include <qzenperformanceactions.h>
#include <qzenperformancejob.h>

#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QSemaphore>
#include <QtTest>

#include <functional>

namespace kestrova::test {

using UaClientSdk::ServiceSettings;
using UaClientSdk::UaSession;


class PerfAppInterface : public TestAppInterface
{
public:
    UaSession* session(unsigned int id) const override { return id == 0 ? m_session : nullptr; }
    UaSession* m_session = nullptr;
};

// What a job reported, gathered on whatever thread it emitted.
struct Run {
    QMutex mutex;
    QList<QPair<int, QString>> traces;
    QStringList testNames;
    QzenPerformanceResults results;
    QAtomicInt progress;
    QAtomicInt finished;
    std::function<void(const QString&)> onTestName;
    // When set, the job's destruction waits for one permit after delivering its results (as the
    // document's blocking connection makes it wait), so the test may still call the job.
    QSemaphore* hold = nullptr;

    void attach(QzenPerformanceJob* job)
    {
        QObject::connect(job, &QzenPerformanceJob::sigTrace, [this](QzenLogLevel level, const QString& text, uint) {
            QMutexLocker lock(&mutex);
            traces.append({int(level), text});
        });
        QObject::connect(job, &QzenPerformanceJob::sigProgress, [this]() { progress.fetchAndAddOrdered(1); });
        QObject::connect(job, &QzenPerformanceJob::sigSetCurrentTestName, [this](const QString& name) {
            {
                QMutexLocker lock(&mutex);
                testNames.append(name);
            }
            if (onTestName)
                onTestName(name);
        });
        QObject::connect(job, &QzenPerformanceJob::sigFinished, [this](const QzenPerformanceResults& r) {
            QMutexLocker lock(&mutex);
            results = r;
            finished.storeRelease(1);
            lock.unlock();
            if (hold)
                hold->acquire();
        });
    }
    int traced(const QString& prefix)
    {
        QMutexLocker lock(&mutex);
        int n = 0;
        for (const auto& line : traces)
            n += line.second.startsWith(prefix) ? 1 : 0;
        return n;
    }
    QString allTraces()
    {
        QMutexLocker lock(&mutex);
        QStringList lines;
        for (const auto& line : traces)
            lines << QString::number(line.first) + QLatin1Char(' ') + line.second;
        return lines.join(QLatin1Char('\n'));
    }
};

// A session of the test's own to a server of its own, closed when it goes (also after a failure).
struct OwnSession {
    UaSession session;
    ~OwnSession()
    {
        ServiceCallsOnGuiThreadAllowed direct;
        ServiceSettings settings;
        session.disconnect(settings, OpcUa_True);
    }
};

inline bool waitFinished(Run& run, int ms = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!run.finished.loadAcquire() && timer.elapsed() < ms)
        QTest::qWait(10);
    return run.finished.loadAcquire();
}

// The requests in the log of a server started with --inspect whose text starts with `prefix`; -1
// when the log cannot be read.
inline int loggedRequests(UaSession& session, const QString& prefix)
{
    ServiceCallsOnGuiThreadAllowed direct; // the test reads the server's request log itself
    ServiceSettings settings;
    UaReadValueIds ids;
    ids.allocate(1);
    UaNodeId(UaString("Inspect.RequestLog"), 1).copyOut(&ids[0].NodeId);
    ids[0].AttributeId = 13;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    if (!session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
        || values.length() != 1)
        return -1;
    const UaVariant log(values[0].Value);
    int count = 0;
    for (OpcUa_Int32 i = 0; i < log.arrayElementCount(); ++i)
        count += QString::fromUtf8(log.arrayElement(OpcUa_UInt32(i)).displayText().utf8Text()).startsWith(prefix) ? 1 : 0;
    return count;
}

// s=Perf.0 .. s=Perf.149, then s=Perf.ReadOnly; the caller deletes them.
inline QVector<QzenPerformanceNode*> perfNodes()
{
    QVector<QzenPerformanceNode*> all;
    for (int i = 0; i <= 150; ++i)
    {
        auto* node = new QzenPerformanceNode;
        node->nodeId = i < 150 ? UaNodeId(UaString(QStringLiteral("Perf.%1").arg(i).toUtf8().constData()), 1)
                               : UaNodeId(UaString("Perf.ReadOnly"), 1);
        node->value = UaVariant(OpcUa_Double(i));
        all.append(node);
    }
    return all;
}

// A job of server 0 over `list`, its reports gathered in `run`.
inline QzenPerformanceJob* newPerfJob(QzenApplicationInterface* app, Run& run, const QVector<QzenPerformanceNode*>& list,
                                      quint32 mask, const QList<int>& counts)
{
    auto* job = new QzenPerformanceJob(app, 0);
    job->setNodes(list);
    job->setActions(mask);
    job->setNodeCounts(counts);
    run.attach(job);
    return job;
}

} // namespace kestrova::test
