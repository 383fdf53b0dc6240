/*
 * Runs the configured service tests for one server on a worker and hands back the measurements as
 * results keyed by action type. execute() checks the configuration, then goes through either
 * runParallel() or runSequential(); both verify the session, build the actions from the mask, run
 * them and fill m_results. The destructor emits those results, so a job that ended early reports
 * in the same way as a complete one. Stop, disconnect and removal calls may arrive while the run
 * is going on, so the abort flag and the list of actions are handled under m_actionsLock. Nodes,
 * counts and mode must be set before the run starts.
 */
#include "qzenperformancejob.h"

#include "constants.h"
#include "qzenperformanceactions.h"

#include <app/qzenapplicationinterface.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <QElapsedTimer>
#include <QThread>

using namespace UaClientSdk;

QzenPerformanceJob::QzenPerformanceJob(QzenApplicationInterface* application, quint32 projectServerId)
    : QzenJob(true), m_application(application), m_serverId(projectServerId)
{
    // Read once here, so changing the setting later does not switch the mode of an existing job.
    m_sequential = m_application->setting(QLatin1String(QzenPerformanceKey::SequentialMode), false).toBool();
    // Made on the GUI thread: the session is kept for the run, also when its server goes meanwhile.
    useSession(m_application, projectServerId);
}

QzenPerformanceJob::~QzenPerformanceJob()
{
    // execute() works on m_results and m_actions, so neither may be handed over or deleted before
    // the run has ended.
    while (isRunning())
        QThread::msleep(1);
    // Every way out of execute() ends here. After a failed configuration or session check the map
    // is still empty, and the receiver learns from that signal that the job is over.
    emit sigFinished(m_results);
    deleteActions();
}

// Copies the nodes, so the run does not depend on the lifetime of the caller's objects. m_nodes
// points into m_ownNodes; since each copy has its own allocation, the pointers stay valid while
// the owning container grows.
void QzenPerformanceJob::setNodes(const QVector<QzenPerformanceNode*>& nodes)
{
    m_ownNodes.clear();
    m_nodes.clear();
    for (const QzenPerformanceNode* node : nodes) {
        m_ownNodes.push_back(std::make_unique<QzenPerformanceNode>(*node));
        m_nodes.append(m_ownNodes.back().get());
    }
}

// Run mode 0 counts cycles and mode 1 runs for a time; the later call of setCycles() and
// setDuration() decides.
void QzenPerformanceJob::setCycles(int cycles)
{
    m_runMode = 0;
    m_cycles = cycles;
}

void QzenPerformanceJob::setDuration(const QTime& duration)
{
    m_runMode = 1;
    m_duration = duration;
}

void QzenPerformanceJob::trace(QzenLogLevel level, const QString& text)
{
    emit sigTrace(level, text, m_serverId);
}

// Silent in sequential mode, because runSequential() emits sigProgress itself, once per pass or
// per elapsed second; passing these on as well would count progress twice.
void QzenPerformanceJob::emitProgress()
{
    if (!m_sequential)
        emit sigProgress();
}

void QzenPerformanceJob::setCurrentTestName(const QString& name)
{
    emit sigSetCurrentTestName(name);
}

// Sets the flag and reaches the existing actions under one lock. createActions() publishes its
// list and checks for an abort under the same lock, so a stop either finds the actions here or is
// noticed there. The lock also keeps deleteActions() from taking the list away during the loop.
void QzenPerformanceJob::abortActions(bool disconnected)
{
    QMutexLocker lock(&m_actionsLock);
    m_abort.storeRelease(1);
    for (QzenActionBase* action : qAsConst(m_actions))
    {
        if (disconnected)
            action->abortDisconnected();
        else
            action->abort();
    }
}

void QzenPerformanceJob::stop()
{
    abortActions(false);
}

void QzenPerformanceJob::sessionStatusChanged(QzenConnectionStatus status)
{
    if (status != QzenDisconnected)
        return;
    // Each failed reconnect reports the loss again: the run is ended, and told, once.
    if (m_disconnectTold.testAndSetOrdered(0, 1))
        trace(LogWarning, QStringLiteral("Server is disconnected - Test will be aborted!"));
    // Repeated on every reported loss, unlike the log line, so actions created since the last
    // report are told too.
    abortActions(true);
}

void QzenPerformanceJob::sessionRemoved()
{
    if (m_removalTold.testAndSetOrdered(0, 1))
        trace(LogWarning, QStringLiteral("Server removed - Test will be aborted!"));
    abortActions(false);
}

// Logs only the first problem found and returns false for it. Without reuse of nodes every count
// must be covered by the list: with 100 nodes, counts of 10, 50 and 200 fail at 200.
bool QzenPerformanceJob::checkConfiguration()
{
    QString error;
    if (m_nodeCounts.isEmpty())
        error = QStringLiteral("Configuration error: No Node Counts defined!");
    else if (m_runMode == 1 && m_duration.isNull())
        error = QStringLiteral("Configuration error: Duration is Null!");
    else if (m_runMode == 0 && m_cycles == 0)
        error = QStringLiteral("Configuration error: Cycles is Null!");
    else if (m_mask == 0)
        error = QStringLiteral("Configuration error: No test action defined!");
    else if (m_nodes.isEmpty())
        error = QStringLiteral("Configuration error: No nodes defined!");
    else if (!m_application->setting(QLatin1String(QzenPerformanceKey::AllowDuplicates), false).toBool()) {
        for (int count : qAsConst(m_nodeCounts))
        {
            if (count > m_nodes.size())
            {
                error = QStringLiteral("Configuration error: Not enough nodes available (Count=%1, Available=%2)!")
                            .arg(count)
                            .arg(m_nodes.size());
                break;
            }
        }
    }
    else {
        // Reused nodes fill a request up to what one service call carries; beyond that the
        // session would split it into several calls (and build the whole count in memory first).
        const qint64 maximum = qMax<qint64>(m_nodes.size(), UaStackSetup::maxArrayLength());
        for (int count : qAsConst(m_nodeCounts))
        {
            if (count > maximum)
            {
                error = QStringLiteral("Configuration error: Node count larger than one request can hold "
                                       "(Count=%1, Maximum=%2)!")
                            .arg(count)
                            .arg(maximum);
                break;
            }
        }
    }
    if (error.isEmpty())
        return true;
    trace(LogWarning, error);
    return false;
}

void QzenPerformanceJob::execute()
{
    if (!checkConfiguration())
        return;
    if (m_sequential)
        runSequential();
    else
        runParallel();
}

// The job keeps its session even after the server has gone, so a non-null pointer is not enough:
// it must still be the one the application holds for this server, and be connected. Returns null
// after logging the reason.
UaSession* QzenPerformanceJob::checkedSession()
{
    UaSession* session = this->session();
    if (!session || m_application->session(m_serverId) != session)
    {
        trace(LogError, QStringLiteral("Server removed - Test will be aborted!"));
        return nullptr;
    }
    if (!session->isServerConnected())
    {
        trace(LogError, QStringLiteral("Server not connected - Test will be aborted!"));
        return nullptr;
    }
    return session;
}

// Builds one action per known bit set in the mask, in ascending bit order, which is also the order
// they run in. Mode and cycles are parameters because runSequential() wants single-cycle actions
// even when the job itself is timed.
void QzenPerformanceJob::createActions(UaSession* session, int runMode, int cycles)
{
    QList<QzenActionBase*> actions;
    for (quint32 bit = 1; bit <= 32; bit <<= 1)
    {
        if (!(m_mask & bit))
            continue;
        const bool duration = runMode == 1;
        const int n = runMode == 0 ? cycles : 0;
        const QTime time = duration ? m_duration : QTime(0, 0);
        QzenActionBase* action = nullptr;
        switch (bit)
        {
        case ActionRead:
        case ActionReadRegistered:
            // The type of the second argument, QTime or int, picks the constructor and with it a
            // timed or a counted test.
            action = duration ? new QzenActionRead(session, time, m_nodeCounts, m_nodes, bit == ActionReadRegistered, this)
                              : new QzenActionRead(session, n, m_nodeCounts, m_nodes, bit == ActionReadRegistered, this);
            break;
        case ActionWrite:
        case ActionWriteRegistered:
            action = duration ? new QzenActionWrite(session, time, m_nodeCounts, m_nodes, bit == ActionWriteRegistered, this)
                              : new QzenActionWrite(session, n, m_nodeCounts, m_nodes, bit == ActionWriteRegistered, this);
            break;
        case ActionMonitoredItems:
            action = duration ? new QzenActionMonitored(session, time, m_nodeCounts, m_nodes, this)
                              : new QzenActionMonitored(session, n, m_nodeCounts, m_nodes, this);
            break;
        case ActionSubscribe:
            action = duration ? new QzenActionSubscribe(session, time, m_nodeCounts, m_nodes, m_queueSize, m_samplingInterval,
                                                        m_publishingInterval, this)
                              : new QzenActionSubscribe(session, n, m_nodeCounts, m_nodes, m_queueSize, m_samplingInterval,
                                                        m_publishingInterval, this);
            break;
        default:
            break;
        }
        if (action)
            actions.append(action);
    }
    QMutexLocker lock(&m_actionsLock);
    m_actions = actions;
    // A stop that came while the actions were made reaches them too.
    if (isAborted())
        for (QzenActionBase* action : qAsConst(m_actions))
            action->abort();
}

// Empties the shared list under the lock and deletes afterwards, so abortActions() can no longer
// reach an action once its deletion begins. Calling it with an empty list does nothing.
void QzenPerformanceJob::deleteActions()
{
    QList<QzenActionBase*> actions;
    {
        QMutexLocker lock(&m_actionsLock);
        actions.swap(m_actions);
    }
    qDeleteAll(actions);
}

// Runs each action's whole test, with all its cycles or its full duration, before the next one
// begins. An action not reached because of a stop gets no entry in m_results.
void QzenPerformanceJob::runParallel()
{
    // A job runs once: a stop that came before it started is kept.
    deleteActions();
    trace(LogInformation, QStringLiteral("Start performance test"));
    UaSession* session = checkedSession();
    if (!session)
        return;
    createActions(session, m_runMode, m_cycles);
    // Works on a copy of the list so the lock is not held during runTest(); otherwise a stop would
    // have to wait for the test to end. The pointers stay valid because the actions are deleted
    // only after the loop.
    QList<QzenActionBase*> actions;
    {
        QMutexLocker lock(&m_actionsLock);
        actions = m_actions;
    }
    for (QzenActionBase* action : qAsConst(actions))
    {
        if (isAborted())
            break;
        m_results[action->actionType()] = action->runTest();
    }
    deleteActions();
    trace(LogInformation, QStringLiteral("End performance test"));
}

// Interleaves the tests: each pass runs every action for one cycle, and the passes repeat until
// the cycle count or the duration is reached. The results of the single cycles are added up in
// records prepared beforehand.
void QzenPerformanceJob::runSequential()
{
    trace(LogInformation, QStringLiteral("Start performance test"));
    deleteActions();
    UaSession* session = checkedSession();
    if (!session)
        return;
    // Mode 0 with one cycle, whatever m_runMode says; the repetition is done by the loops below.
    createActions(session, 0, 1);
    QList<QzenActionBase*> actions;
    {
        QMutexLocker lock(&m_actionsLock);
        actions = m_actions;
    }
    const uint delay = m_application->setting(QLatin1String(QzenPerformanceKey::SequentialModeDelay), 0).toUInt();
    const bool onJobThread = dynamic_cast<QzenJobThread*>(QThread::currentThread()) != nullptr;
    // Waits after a whole pass, not between actions, and only on a QzenJobThread, so another
    // calling thread is not held up.
    auto pause = [&]() {
        if (onJobThread && delay != 0)
            QzenJobThread::msleep(delay);
    };

    // Prepares the records that the passes add to by index. Monitored items and subscribe take two
    // per node count: counts 10 and 100 give 10, 10, 100, 100, while a read gives 10, 100.
    for (QzenActionBase* action : qAsConst(actions))
    {
        QList<QzenActionResult> list;
        const QzenPerformanceAction type = action->actionType();
        for (int count : qAsConst(m_nodeCounts))
        {
            QzenActionResult record;
            record.nodeCount = count;
            // In a timed run values[0] is a call counter starting at 0; subscribe keeps collecting
            // samples and therefore starts empty.
            if (m_runMode == 1 && type != ActionSubscribe)
                record.values = {0.0};
            list.append(record);
            if (type == ActionMonitoredItems || type == ActionSubscribe)
                list.append(record);
        }
        m_results[type] = list;
    }

    if (m_runMode == 0)
    {
        int passes = 0;
        while (passes < m_cycles && !isAborted())
        {
            for (QzenActionBase* action : qAsConst(actions))
            {
                if (isAborted())
                    break;
                const QList<QzenActionResult> r = action->runTest();
                QList<QzenActionResult>& t = m_results[action->actionType()];
                // Bounded by both lists, since an action may return fewer records than were
                // prepared.
                for (int i = 0; i < r.size() && i < t.size(); ++i)
                {
                    t[i].values.append(r.at(i).values);
                    t[i].cycleCount += r.at(i).cycleCount;
                }
            }
            pause();
            ++passes;
            emit sigProgress();
        }
    }
    else if (m_runMode == 1)
    {
        const qint64 total = durationMs(m_duration);
        QElapsedTimer clock;
        clock.start();
        qint64 lastSecond = 0;
        // The time is checked only after a pass, so at least one pass is started and the last one
        // may end after the set duration.
        do
        {
            for (QzenActionBase* action : qAsConst(actions))
            {
                if (isAborted())
                    break;
                const QzenPerformanceAction type = action->actionType();
                const QList<QzenActionResult> r = action->runTest();
                QList<QzenActionResult>& t = m_results[type];
                for (int i = 0; i < r.size() && i < t.size(); ++i)
                {
                    if (type == ActionSubscribe)
                    {
                        t[i].values.append(r.at(i).values);
                        t[i].cycleCount += r.at(i).cycleCount;
                        continue;
                    }
                    if (t[i].values.isEmpty() || r.at(i).values.isEmpty())
                        continue;
                    // Counts the call and adds its time to the record's duration. For monitored
                    // items, a create of 12 ms and a delete of 3 ms add one call and 15 ms to the
                    // create record; the delete record is then skipped.
                    t[i].values[0] += 1.0;
                    int ms = int(r.at(i).values.at(0));
                    if (type == ActionMonitoredItems && i + 1 < r.size() && !r.at(i + 1).values.isEmpty())
                        ms += int(r.at(i + 1).values.at(0));
                    t[i].duration = QTime(0, 0).addMSecs(durationMs(t[i].duration) + ms);
                    if (type == ActionMonitoredItems)
                        ++i;
                }
            }
            pause();
            const qint64 seconds = clock.elapsed() / 1000;
            // Catches up after a long pass: with lastSecond at 1 and 4300 ms elapsed, three
            // signals follow, so their number matches the seconds passed.
            for (; lastSecond < seconds; ++lastSecond)
                emit sigProgress();
        } while (clock.elapsed() < total && !isAborted());
    }
    // Must come before the results are handed over, or prepared records that no pass filled would
    // appear as measurements.
    dropUnmeasured();
    deleteActions();
    trace(LogInformation, QStringLiteral("End performance test"));
}

// Removes the records that runSequential() prepared but never filled. Paired records are kept or
// dropped together, so the two-by-two order of the list survives. If a stop came after count 10
// but before count 100, only the records for 10 remain.
void QzenPerformanceJob::dropUnmeasured()
{
    for (auto it = m_results.begin(); it != m_results.end();)
    {
        const QzenPerformanceAction type = it.key();
        const bool counted = m_runMode == 1 && type != ActionSubscribe; // a call count, not samples
        auto measured = [counted](const QzenActionResult& record) {
            // value(0) yields 0 for an empty list, so a record without values counts as
            // unmeasured.
            return counted ? record.values.value(0) > 0 : !record.values.isEmpty();
        };
        const int step = type == ActionMonitoredItems || type == ActionSubscribe ? 2 : 1;
        QList<QzenActionResult> kept;
        const QList<QzenActionResult>& list = it.value();
        for (int i = 0; i + step <= list.size(); i += step)
        {
            // Counted create/delete pairs carry their count in the first record.
            if (!measured(list.at(i)) || (step == 2 && !counted && !measured(list.at(i + 1))))
                continue;
            kept.append(list.at(i));
            if (step == 2)
                kept.append(list.at(i + 1));
        }
        // A test that the run never reached (stopped before it) has no entry, as in a parallel run.
        if (kept.isEmpty()) {
            // erase() already returns the next entry, so the iterator is advanced separately only
            // when the entry is kept.
            it = m_results.erase(it);
            continue;
        }
        // Assigned only after the loop, because list refers to this same value.
        it.value() = kept;
        ++it;
    }
}
