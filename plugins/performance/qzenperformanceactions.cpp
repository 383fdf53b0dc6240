/*
 * Measures OPC UA services against a connected session: reads and writes, the creation and
 * deletion of monitored items, and the arrival of data changes. A runTest() walks through the list
 * of node counts, repeats its service for a number of cycles or until a duration has passed, and
 * returns one record or a pair of records per node count. It begins with beginRun(), which refuses
 * to start under a stopped job, and its loops look at aborted() between calls. The subscribe
 * action differs in that its numbers are written by dataChange() while runTest() waits on a
 * semaphore, so a lock guards the records they share. A run that ends with a bad status stops the
 * whole job, yet still returns what was collected before.
 */
#include "qzenperformanceactions.h"

#include "qzenperformancejob.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzensettingkeys.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>

#include <cmath>
#include <uawidgets/qzenuastring.h>

using namespace UaClientSdk;

namespace {

// The plain Bad code of OPC UA, with only the severity bit set. It marks a run as failed when the
// service call itself was good but the result of a single node was not; the node's own code has
// been traced by then.
constexpr OpcUa_StatusCode BadStatus = 0x80000000u;

QString nodeText(const OpcUa_NodeId& nodeId) { return QString::fromUtf8(UaNodeId(nodeId).fullText().utf8Text()); }

} // namespace

// ------------------------------------------------------------------------------------------ common

QzenMeasuringAction::QzenMeasuringAction(UaSession* session, int cycles, const QTime& duration, bool durationMode,
                                         const QList<int>& nodeCounts, const QVector<QzenPerformanceNode*>& nodes,
                                         QzenPerformanceJob* job)
    : m_session(session), m_cycles(durationMode ? 0 : cycles), m_duration(durationMode ? duration : QTime(0, 0)),
      m_durationMode(durationMode), m_nodeCounts(nodeCounts), m_nodes(nodes), m_job(job)
{
}

// False means the job was stopped before this action began; the runTest() methods then return an
// empty list without calling the server.
bool QzenMeasuringAction::beginRun()
{
    // The order matters: the flag of an earlier run is cleared first and the job is asked
    // afterwards. The other way round, a stop that came in between the two steps could be wiped
    // out by the clearing.
    clearAbort();
    if (!m_job->isAborted())
        return true;
    // Sets the action's own flag too, so that aborted() agrees with the state of the job.
    abort();
    return false;
}

// Default service settings with the call time-out taken from the application. They are built anew
// for each use, so a call that hangs is bounded by the time-out configured at that moment.
ServiceSettings QzenMeasuringAction::callSettings() const
{
    ServiceSettings settings;
    settings.CallTimeout = OpcUa_UInt32(qzenCallTimeout(m_job->application()));
    return settings;
}

QString QzenMeasuringAction::statusText(quint32 status) const
{
    return m_job->application()->statusCodeText(status);
}

// Compares the sum of the single measurements with one clock that ran over the whole loop. A large
// gap means that much time went by outside the measured calls, so the single values tell less
// about the real throughput.
void QzenMeasuringAction::checkDeviation(const QString& what, qint64 referenceMs, double cumulativeMs)
{
    // A loop ended by a stop or a lost server holds time of a call that was never measured.
    if (aborted() || disconnected())
        return;
    // References up to 100 ms are not judged, since a few milliseconds of loop overhead would
    // already exceed 5% there. With a reference of 2000 ms the tolerance is 100 ms: a sum of 1880
    // ms is reported, a sum of 1920 ms is not.
    const double reference = double(referenceMs);
    if (reference > 100 && std::fabs(reference - cumulativeMs) > reference * 0.05)
        m_job->trace(LogWarning, QStringLiteral("%1: Deviation to reference measure more than 5%! Reference=%2ms - Cumulative=%3ms")
                                     .arg(what, Qzen::doubleText(reference), Qzen::doubleText(cumulativeMs)));
}

// ------------------------------------------------------------------------------------ read / write

QzenActionRead::QzenActionRead(UaSession* session, int cycles, const QTime& duration, bool durationMode,
                               const QList<int>& nodeCounts, const QVector<QzenPerformanceNode*>& nodes,
                               bool registered, bool write, QzenPerformanceJob* job)
    : QzenMeasuringAction(session, cycles, duration, durationMode, nodeCounts, nodes, job), m_registered(registered),
      m_write(write)
{
}

// Cycle mode: the loop ends after a number of successful calls, and the empty duration is not
// used. The overload below takes a duration instead and passes 0 cycles.
QzenActionRead::QzenActionRead(UaSession* session, int cycles, const QList<int>& nodeCounts,
                               const QVector<QzenPerformanceNode*>& nodes, bool registered, QzenPerformanceJob* job)
    : QzenActionRead(session, cycles, QTime(), false, nodeCounts, nodes, registered, false, job)
{
}

QzenActionRead::QzenActionRead(UaSession* session, const QTime& duration, const QList<int>& nodeCounts,
                               const QVector<QzenPerformanceNode*>& nodes, bool registered, QzenPerformanceJob* job)
    : QzenActionRead(session, 0, duration, true, nodeCounts, nodes, registered, false, job)
{
}

// A write test is a read test with the write flag set; runTest() is inherited and branches on that
// flag. This overload counts cycles.
QzenActionWrite::QzenActionWrite(UaSession* session, int cycles, const QList<int>& nodeCounts,
                                 const QVector<QzenPerformanceNode*>& nodes, bool registered, QzenPerformanceJob* job)
    : QzenActionRead(session, cycles, QTime(), false, nodeCounts, nodes, registered, true, job)
{
}

// Duration mode of the write test: calls are repeated until the time is up, and their number is
// the result.
QzenActionWrite::QzenActionWrite(UaSession* session, const QTime& duration, const QList<int>& nodeCounts,
                                 const QVector<QzenPerformanceNode*>& nodes, bool registered, QzenPerformanceJob* job)
    : QzenActionRead(session, 0, duration, true, nodeCounts, nodes, registered, true, job)
{
}

// Registers the nodes if asked to, then builds one request per node count and sends that same
// request again and again, so preparing it is not part of the measured time. Registered nodes are
// unregistered at the end, also after a failed or stopped loop.
QList<QzenActionResult> QzenActionRead::runTest()
{
    QList<QzenActionResult> results;
    if (!beginRun())
        return results;
    UaStatus overall;
    ServiceSettings settings = callSettings();
    const QString registeredWord = m_registered ? QStringLiteral(" Registered") : QString();
    const QString service = m_write ? QStringLiteral("UaSession::write()") : QStringLiteral("UaSession::read()");

    UaNodeIdArray ids;
    ids.allocate(OpcUa_UInt32(m_nodes.size()));
    for (int i = 0; i < m_nodes.size(); ++i)
        m_nodes.at(i)->nodeId.copyOut(&ids[OpcUa_UInt32(i)]);
    // An empty list has to end here: the requests below pick their nodes with a modulo by this
    // length.
    if (ids.length() == 0)
        return results;

    if (m_registered)
    {
        // The ids returned by the server replace the original ones in every request and are also
        // what is handed back to unregisterNodes(). Their number must match, because the same
        // index selects the id here and the node's value in m_nodes.
        UaNodeIdArray registered;
        overall = m_session->registerNodes(settings, ids, registered);
        if (overall.isGood() && registered.length() != ids.length())
            overall = UaStatus(OpcUa_BadUnexpectedError);
        if (!overall.isGood()) {
            m_job->trace(LogError, QStringLiteral("UaSession::registerNodes() returned error (%1)").arg(statusText(overall.statusCode())));
            m_job->stop();
            return results;
        }
        ids = std::move(registered);
    }

    UaReadValueIds reads;
    UaWriteValues writes;
    UaDataValues values;
    UaStatusCodeArray codes;
    UaDiagnosticInfos diagnostics;

    // One call and its checks.
    auto call = [&](OpcUa_UInt32 n) {
        // Returns a bad status if the service failed, if the number of results is wrong, or if one
        // node was refused. The callers have to look only at this one status to end their loop.
        UaStatus status = m_write ? m_session->write(settings, writes, codes, diagnostics)
                                  : m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, reads, values, diagnostics);
        // Checked before the results are indexed: a shorter answer would otherwise be read past
        // its end in the loop below.
        if (status.isGood() && (m_write ? codes.length() : values.length()) != n)
            status = UaStatus(OpcUa_BadUnexpectedError);
        if (!status.isGood()) {
            m_job->trace(LogWarning, QStringLiteral("%1%2 returned error (%3) - Test will be aborted!")
                                         .arg(service, registeredWord, statusText(status.statusCode())));
        } else {
            for (OpcUa_UInt32 i = 0; i < n; ++i)
            {
                const OpcUa_StatusCode result = m_write ? codes[i] : values[i].StatusCode;
                // Only bad codes end the test; an uncertain result counts as a successful call.
                // The first bad node is traced and the rest are not looked at, so a long list of
                // failing nodes gives one message.
                if (OpcUa_IsBad(result)) {
                    m_job->trace(LogWarning, QStringLiteral("%1%2 returned error (%3) for node '%4' - Test will be aborted!")
                                                 .arg(service, registeredWord, statusText(result),
                                                      nodeText(m_write ? writes[i].NodeId : reads[i].NodeId)));
                    status = UaStatus(BadStatus);
                    break;
                }
            }
        }
        // The results stay until the next call overwrites them: freeing them here would add work
        // to every measured call that a plain loop of calls does not have.
        return status;
    };

    for (int n : m_nodeCounts)
    {
        if (aborted() || !overall.isGood())
            break;
        // A node count below zero is treated as an empty request instead of wrapping round to a
        // huge unsigned number.
        const OpcUa_UInt32 count = OpcUa_UInt32(qMax(0, n));
        m_job->setCurrentTestName(QStringLiteral("%1 %2(%3 Nodes)...")
                                      .arg(m_write ? QStringLiteral("Write") : QStringLiteral("Read"),
                                           m_registered ? QStringLiteral("Registered ") : QString(), QString::number(n)));
        QzenActionResult record;
        record.nodeCount = n;
        if (m_write)
        {
            writes.allocate(count);
            for (OpcUa_UInt32 i = 0; i < count; ++i)
            {
                // The node count may be larger than the list, in which case the nodes repeat. With
                // 3 nodes and a count of 5 the request holds the nodes 0, 1, 2, 0, 1.
                const OpcUa_UInt32 k = i % ids.length();
                UaNodeId::copyRawNodeId(ids[k], writes[i].NodeId);
                writes[i].AttributeId = QzenAttribute::Value;
                // Writes the value that the node's record already holds; nothing is generated
                // here. Both the id and the value are taken at index k, which keeps them together
                // when the nodes repeat.
                m_nodes.at(int(k))->value.copyOut(&writes[i].Value.Value);
            }
        }
        else
        {
            reads.allocate(count);
            for (OpcUa_UInt32 i = 0; i < count; ++i)
            {
                UaNodeId::copyRawNodeId(ids[i % ids.length()], reads[i].NodeId);
                reads[i].AttributeId = QzenAttribute::Value;
            }
        }

        QzenStopWatch watch;
        if (!m_durationMode)
        {
            record.values.reserve(m_cycles);
            // Runs over the whole loop, including the bookkeeping between the calls, and serves as
            // the reference for checkDeviation().
            QElapsedTimer reference;
            reference.start();
            while (record.values.size() < m_cycles && !aborted())
            {
                watch.start();
                overall = call(count);
                watch.stop();
                if (!overall.isGood())
                    break;
                // Reached only after a good call, so the time of a failed one never enters the
                // record. The loop condition counts these values, not the attempts.
                record.values.append(watch.elapsedMs());
            }
            // The number of cycles really done, which is lower than m_cycles after a stop or a
            // failure.
            record.cycleCount = record.values.size();
            double cumulative = 0;
            for (double v : record.values)
                cumulative += v;
            checkDeviation((m_write ? QStringLiteral("Write") : QStringLiteral("Read")) + registeredWord, reference.elapsed(),
                           cumulative);
        }
        else
        {
            // The time is looked at only before a call, so the last call may run over the limit.
            // With a limit of 10000 ms and a call from 9990 to 10030 ms, that call is counted and
            // the record gets the longer duration.
            const qint64 total = durationMs(m_duration);
            QElapsedTimer clock;
            clock.start();
            int calls = 0;
            qint64 measuredMs = 0; // up to the end of the last call that succeeded
            while (clock.elapsed() < total && !aborted())
            {
                overall = call(count);
                if (!overall.isGood())
                    break;
                ++calls;
                measuredMs = clock.elapsed();
            }
            // The duration has to fit the counted calls. If the last success ended at 4900 ms and
            // the next call timed out at 14900 ms, the record says 4900 ms; the ten seconds of
            // waiting would otherwise lower the rate.
            record.duration = QTime(0, 0).addMSecs(int(overall.isGood() ? clock.elapsed() : measuredMs));
            record.values = {double(calls)};
            if (calls < 100)
                m_job->trace(LogWarning, QStringLiteral("%1%2 called only %3 times, measured number of service calls is inaccurate (< 100). "
                                                        "Try to increase test duration to increase measurement accuracy.")
                                             .arg(service, registeredWord, QString::number(calls)));
        }
        // Progress is reported for a node count that failed as well; the loop then ends at its
        // next check of the overall status.
        m_job->emitProgress();
        // A call that failed after others had been measured (a time-out mid-run) keeps what they
        // measured: the record tells its own number of cycles or calls.
        const bool measured = m_durationMode ? record.values.value(0) > 0 : !record.values.isEmpty();
        if (overall.isGood() || measured)
            results.append(record);
    }

    // The results of the last call were kept for the sake of the measurement and are released now
    // that no clock is running.
    values.removeAll();
    codes.removeAll();
    if (m_registered)
    {
        // Uses its own status, so that a good unregister does not hide an earlier failure of the
        // loop. If it fails itself, the job is stopped, but the measured records are still
        // returned.
        const UaStatus status = m_session->unregisterNodes(settings, ids);
        if (!status.isGood()) {
            m_job->trace(LogError, QStringLiteral("UaSession::unregisterNodes() returned error (%1)").arg(statusText(status.statusCode())));
            overall = status;
        }
    }
    if (!overall.isGood())
        m_job->stop();
    return results;
}

// ------------------------------------------------------------------------------- monitored items

namespace {

// Fills one create request per item and repeats the nodes when n is larger than their number. The
// list must not be empty, because its size is the divisor; both runTest() methods that lead here
// return early in that case.
void buildItems(UaMonitoredItemCreateRequests& items, const QVector<QzenPerformanceNode*>& nodes, int n,
                double samplingInterval, int queueSize)
{
    items.allocate(OpcUa_UInt32(qMax(0, n)));
    for (OpcUa_UInt32 i = 0; i < items.length(); ++i)
    {
        OpcUa_MonitoredItemCreateRequest& item = items[i];
        nodes.at(int(i % OpcUa_UInt32(nodes.size())))->nodeId.copyOut(&item.ItemToMonitor.NodeId);
        item.ItemToMonitor.AttributeId = QzenAttribute::Value;
        item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
        // The position in the request is the handle, so two items on the same repeated node still
        // have different handles.
        item.RequestedParameters.ClientHandle = i;
        item.RequestedParameters.SamplingInterval = samplingInterval;
        item.RequestedParameters.QueueSize = OpcUa_UInt32(qMax(0, queueSize));
    }
}

} // namespace

QzenActionMonitored::QzenActionMonitored(UaSession* session, int cycles, const QList<int>& nodeCounts,
                                         const QVector<QzenPerformanceNode*>& nodes, QzenPerformanceJob* job)
    : QzenMeasuringAction(session, cycles, QTime(), false, nodeCounts, nodes, job)
{
}

QzenActionMonitored::QzenActionMonitored(UaSession* session, const QTime& duration, const QList<int>& nodeCounts,
                                         const QVector<QzenPerformanceNode*>& nodes, QzenPerformanceJob* job)
    : QzenMeasuringAction(session, 0, duration, true, nodeCounts, nodes, job)
{
}

// One subscription is created up front and used for all node counts; only the creation and
// deletion of the items in it are timed. The two service calls alternate, so each creation starts
// from a subscription without the items of the cycle before.
QList<QzenActionResult> QzenActionMonitored::runTest()
{
    QList<QzenActionResult> results;
    if (!beginRun())
        return results;
    UaStatus overall;
    ServiceSettings settings = callSettings();
    if (m_nodes.isEmpty())
        return results;

    SubscriptionParameters parameters;
    parameters.publishingInterval = 1000.0;
    UaSubscription* subscription = nullptr;
    overall = m_session->createSubscription(settings, this, 0, parameters, OpcUa_True, &subscription);
    // The pointer is tested besides the status, since everything below goes through it.
    if (!overall.isGood() || !subscription) {
        m_job->trace(LogWarning, QStringLiteral("UaSession::createSubscription() returned error (%1) - Test will be aborted!")
                                     .arg(statusText(overall.statusCode())));
        m_job->stop();
        return results;
    }
    m_job->trace(LogInformation, QStringLiteral("UaSession::createSubscription(): Revised PublishingInterval=%1")
                                     .arg(Qzen::doubleText(subscription->currentPublishingInterval())));

    UaMonitoredItemCreateRequests items;
    UaMonitoredItemCreateResults created;
    UaStatusCodeArray deleted;
    UaUInt32Array itemIds;

    auto createStep = [&](int n) {
        UaStatus status = subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, created);
        if (!status.isGood()) {
            m_job->trace(LogWarning, QStringLiteral("UaSubscription::createMonitoredItems() returned error (%1) - Test will be aborted!")
                                         .arg(statusText(status.statusCode())));
        } else {
            // Bounded by both lengths because their equality is tested only after the loop. This
            // way a refused node is named in the trace before a wrong number of results is looked
            // at.
            for (OpcUa_UInt32 i = 0; i < created.length() && i < items.length(); ++i)
            {
                if (OpcUa_IsBad(created[i].StatusCode)) {
                    m_job->trace(LogWarning, QStringLiteral("UaSubscription::createMonitoredItems() returned error (%1) for node '%2' - Test will be aborted!")
                                                 .arg(statusText(created[i].StatusCode), nodeText(items[i].ItemToMonitor.NodeId)));
                    status = UaStatus(BadStatus);
                    break;
                }
            }
            if (status.isGood() && created.length() != OpcUa_UInt32(n))
                status = UaStatus(OpcUa_BadUnexpectedError);
        }
        // Hands the server's ids over to deleteStep(), which has no other source for them. A
        // deletion is therefore valid only after the creation of the same cycle.
        for (OpcUa_UInt32 i = 0; i < created.length() && i < itemIds.length(); ++i)
            itemIds[i] = created[i].MonitoredItemId;
        created.removeAll();
        return status;
    };
    auto deleteStep = [&]() {
        // Deletes the items of the last createStep(). The results come back in the order of the
        // ids, which is the order of the requests, so items[i] names the node of a failed
        // deletion.
        UaStatus status = subscription->deleteMonitoredItems(settings, itemIds, deleted);
        if (!status.isGood()) {
            m_job->trace(LogWarning, QStringLiteral("UaSubscription::deleteMonitoredItems() returned error (%1) - Test will be aborted!")
                                         .arg(statusText(status.statusCode())));
        } else {
            for (OpcUa_UInt32 i = 0; i < deleted.length() && i < items.length(); ++i)
            {
                if (OpcUa_IsBad(deleted[i])) {
                    m_job->trace(LogWarning, QStringLiteral("UaSubscription::deleteMonitoredItems() returned error (%1) for node '%2' - Test will be aborted!")
                                                 .arg(statusText(deleted[i]), nodeText(items[i].ItemToMonitor.NodeId)));
                    status = UaStatus(BadStatus);
                    break;
                }
            }
        }
        deleted.removeAll();
        return status;
    };

    for (int n : m_nodeCounts)
    {
        if (aborted() || disconnected())
            break;
        m_job->setCurrentTestName(QStringLiteral("CreateMonitoredItems (%1 Nodes)...").arg(n));
        QzenActionResult createRecord;
        QzenActionResult deleteRecord;
        createRecord.nodeCount = deleteRecord.nodeCount = n;
        buildItems(items, m_nodes, n, 0, 0);
        // Sized once per node count; the cycles below only overwrite the entries.
        itemIds.allocate(items.length());
        QzenStopWatch watch;
        if (!m_durationMode)
        {
            createRecord.values.reserve(m_cycles);
            deleteRecord.values.reserve(m_cycles);
            QElapsedTimer reference;
            reference.start();
            while (createRecord.values.size() < m_cycles && !aborted() && !disconnected())
            {
                watch.start();
                // The measured time covers the whole step, which includes checking the results and
                // copying the ids, not the service call alone.
                overall = createStep(n);
                watch.stop();
                if (!overall.isGood())
                    break;
                createRecord.values.append(watch.elapsedMs());
                // A stop between the two steps leaves the items on the server, and the creation
                // has one value more than the deletion. The items go away with the subscription,
                // which is deleted at the end of the run.
                if (aborted() || disconnected())
                    break;
                watch.start();
                overall = deleteStep();
                watch.stop();
                if (!overall.isGood())
                    break;
                deleteRecord.values.append(watch.elapsedMs());
            }
            createRecord.cycleCount = createRecord.values.size();
            deleteRecord.cycleCount = deleteRecord.values.size();
            double cumulative = 0;
            for (double v : createRecord.values)
                cumulative += v;
            // The reference clock ran over both kinds of calls, so both lists go into the sum that
            // is compared with it.
            for (double v : deleteRecord.values)
                cumulative += v;
            checkDeviation(QStringLiteral("Create / Delete MonitoredItems"), reference.elapsed(), cumulative);
        }
        else
        {
            const qint64 total = durationMs(m_duration);
            QElapsedTimer clock;
            clock.start();
            // Counted apart, because a stop or a failure can fall between a creation and its
            // deletion. The end time is taken only after a complete pair.
            int creates = 0;
            int pairs = 0;
            qint64 measuredMs = 0; // up to the end of the last complete pair
            while (clock.elapsed() < total && !aborted() && !disconnected())
            {
                overall = createStep(n);
                if (!overall.isGood())
                    break;
                ++creates;
                if (aborted() || disconnected())
                    break;
                overall = deleteStep();
                if (!overall.isGood())
                    break;
                ++pairs;
                measuredMs = clock.elapsed();
            }
            // Both records get the same duration, and it covers creations and deletions together.
            // After a failure it reaches only to the end of the last complete pair.
            const int elapsed = int(overall.isGood() ? clock.elapsed() : measuredMs);
            createRecord.duration = QTime(0, 0).addMSecs(elapsed);
            createRecord.values = {double(creates)};
            deleteRecord.duration = QTime(0, 0).addMSecs(elapsed);
            deleteRecord.values = {double(pairs)};
            if (pairs < 100 || creates < 100)
                m_job->trace(LogWarning, QStringLiteral("UaSubscription::createMonitoredItems() and UaSubscription::deleteMonitoredItems() called only %1 times, "
                                                        "measured number of service calls is inaccurate (< 100). Try to increase test duration to increase measurement accuracy.")
                                             .arg(creates));
        }
        if (!overall.isGood())
        {
            // A failure after measured pairs (a time-out mid-run) keeps the complete pairs.
            const bool measured = m_durationMode ? deleteRecord.values.value(0) > 0 : !deleteRecord.values.isEmpty();
            if (measured)
            {
                // Brings the creations down to the number of complete pairs. If the 41st deletion
                // fails, 41 creations and 40 deletions were done, and both records keep 40, which
                // fits the duration measured up to the 40th pair.
                if (m_durationMode)
                    createRecord.values = deleteRecord.values;
                else
                    createRecord.values = createRecord.values.mid(0, deleteRecord.values.size());
                createRecord.cycleCount = deleteRecord.cycleCount;
                results.append(createRecord);
                results.append(deleteRecord);
            }
            break;
        }
        // A run ended by a stop also arrives here, since its status is still good; its shorter
        // records are kept.
        results.append(createRecord);
        results.append(deleteRecord);
        m_job->emitProgress();
    }

    if (!disconnected())
    {
        // Has its own status for the same reason as above: a good deletion must not cover up a
        // failed measurement.
        const UaStatus status = m_session->deleteSubscription(settings, &subscription, 0);
        if (!status.isGood()) {
            m_job->trace(LogWarning, QStringLiteral("UaSession::deleteSubscription() returned error (%1)").arg(statusText(status.statusCode())));
            overall = status;
        }
    }
    else
    {
        // The session is gone; the call only releases the client's object.
        m_session->deleteSubscription(settings, &subscription, 0);
    }
    if (!overall.isGood())
        m_job->stop();
    return results;
}

// -------------------------------------------------------------------------------------- subscribe

QzenActionSubscribe::QzenActionSubscribe(UaSession* session, int cycles, const QList<int>& nodeCounts,
                                         const QVector<QzenPerformanceNode*>& nodes, int queueSize,
                                         double samplingInterval, double publishingInterval, QzenPerformanceJob* job)
    : QzenMeasuringAction(session, cycles, QTime(), false, nodeCounts, nodes, job), m_samplingInterval(samplingInterval),
      m_publishingInterval(publishingInterval), m_queueSize(queueSize)
{
}

QzenActionSubscribe::QzenActionSubscribe(UaSession* session, const QTime& duration, const QList<int>& nodeCounts,
                                         const QVector<QzenPerformanceNode*>& nodes, int queueSize,
                                         double samplingInterval, double publishingInterval, QzenPerformanceJob* job)
    : QzenMeasuringAction(session, 0, duration, true, nodeCounts, nodes, job), m_samplingInterval(samplingInterval),
      m_publishingInterval(publishingInterval), m_queueSize(queueSize)
{
}

// Turns times in milliseconds into counts of publishing intervals. The fixed counts above the
// branch remain when the interval is zero or negative, where the divisions would make no sense.
SubscriptionParameters QzenActionSubscribe::subscriptionParameters() const
{
    SubscriptionParameters parameters;
    parameters.publishingInterval = m_publishingInterval;
    parameters.lifetimeCount = 1200;
    parameters.maxKeepAliveCount = 5;
    if (m_publishingInterval > 0)
    {
        QzenApplicationInterface* app = m_job->application();
        const double sessionTimeout = app->setting(QLatin1String(QzenSettingKey::SessionTimeout)).toDouble();
        const double publishTimeout = app->setting(QLatin1String(QzenSettingKey::PublishTimeout)).toDouble();
        const double lifetime = sessionTimeout / m_publishingInterval;
        // The subscription should last about as long as the session time-out: 1200000 ms at an
        // interval of 1000 ms gives 1200. Results below 3 become 3, and very large ones are capped
        // before the conversion, as they would not fit into 32 bits.
        parameters.lifetimeCount = lifetime >= 3 && lifetime < 4.0e9 ? OpcUa_UInt32(lifetime) : (lifetime < 3 ? 3u : 4000000000u);
        // A keep-alive is due after 5 seconds or a third of the publish time-out, whichever is
        // shorter. With a time-out of 60000 ms and an interval of 1000 ms this gives 5; an
        // interval of 10000 ms gives 0.5, which is raised to 1.
        const double keepAlive = qMin(5000.0, publishTimeout / 3.0) / m_publishingInterval;
        parameters.maxKeepAliveCount = keepAlive >= 1 ? OpcUa_UInt32(keepAlive) : 1u;
    }
    parameters.maxNotificationsPerPublish = 0;
    parameters.priority = 0;
    return parameters;
}

// Creates n items and leaves in itemIds exactly those that exist on the server, even when the
// returned status is bad. The caller passes the list to deleteItems() in either case, so a partly
// refused request leaves nothing behind in the subscription.
UaStatus QzenActionSubscribe::createItems(UaSubscription* subscription, int n, UaUInt32Array& itemIds)
{
    if (disconnected())
        return UaStatus();
    ServiceSettings settings = callSettings();
    UaMonitoredItemCreateRequests items;
    buildItems(items, m_nodes, n, m_samplingInterval, m_queueSize);
    itemIds.removeAll();
    UaMonitoredItemCreateResults created;
    UaStatus status = subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, created);
    if (!status.isGood()) {
        m_job->trace(LogWarning, QStringLiteral("UaSubscription::createMonitoredItems() returned error (%1) - Test will be aborted!")
                                     .arg(statusText(status.statusCode())));
    } else {
        for (OpcUa_UInt32 i = 0; i < created.length() && i < items.length(); ++i)
        {
            if (OpcUa_IsBad(created[i].StatusCode)) {
                m_job->trace(LogWarning, QStringLiteral("UaSubscription::createMonitoredItems() returned error (%1) for node '%2' - Test will be aborted!")
                                             .arg(statusText(created[i].StatusCode), nodeText(items[i].ItemToMonitor.NodeId)));
                status = UaStatus(BadStatus);
                break;
            }
        }
    }
    // Only the items the server made are deleted afterwards: a refused call made none.
    QVector<OpcUa_UInt32> made;
    // If 5 items were requested and the third was refused, 4 ids are collected. The id of a
    // refused item has no meaning and would make the later deletion fail.
    for (OpcUa_UInt32 i = 0; i < created.length() && i < items.length(); ++i)
        if (OpcUa_IsGood(created[i].StatusCode))
            made.append(created[i].MonitoredItemId);
    itemIds.allocate(OpcUa_UInt32(made.size()));
    for (int i = 0; i < made.size(); ++i)
        itemIds[OpcUa_UInt32(i)] = made.at(i);
    return status;
}

UaStatus QzenActionSubscribe::deleteItems(UaSubscription* subscription, const UaUInt32Array& itemIds)
{
    // Nothing to delete counts as success. The service is not called with an empty list, which a
    // server would answer with an error.
    if (disconnected() || itemIds.length() == 0)
        return UaStatus();
    ServiceSettings settings = callSettings();
    UaStatusCodeArray deleted;
    UaStatus status = subscription->deleteMonitoredItems(settings, itemIds, deleted);
    if (!status.isGood()) {
        m_job->trace(LogWarning, QStringLiteral("UaSubscription::deleteMonitoredItems() returned error (%1) - Test will be aborted!")
                                     .arg(statusText(status.statusCode())));
        return status;
    }
    for (OpcUa_UInt32 i = 0; i < deleted.length() && i < itemIds.length(); ++i)
    {
        if (OpcUa_IsBad(deleted[i])) {
            m_job->trace(LogWarning, QStringLiteral("UaSubscription::deleteMonitoredItems() returned error (%1) for item '%2' - Test will be aborted!")
                                         .arg(statusText(deleted[i])).arg(itemIds[i]));
            return UaStatus(BadStatus);
        }
    }
    return status;
}

// Creates a new subscription for each node count, connects the two local records with
// dataChange(), and then waits for callbacks until enough have come or the time is up. The items
// and the subscription are deleted before the next count starts.
QList<QzenActionResult> QzenActionSubscribe::runTest()
{
    QList<QzenActionResult> results;
    if (!beginRun())
        return results;
    UaStatus overall;
    ServiceSettings settings = callSettings();
    if (m_nodes.isEmpty())
        return results;

    for (int n : m_nodeCounts)
    {
        if (aborted())
            break;
        m_job->setCurrentTestName(QStringLiteral("Subscribe (%1 Nodes)...").arg(n));
        QzenActionResult intervals;
        QzenActionResult notifications;
        intervals.nodeCount = notifications.nodeCount = n;
        if (!m_durationMode)
        {
            // The callbacks go on adding values until the records are disconnected, so there can
            // be more than m_cycles of them. The spare room avoids most reallocations in the
            // callback.
            intervals.values.reserve(m_cycles + 16);
            notifications.values.reserve(m_cycles + 16);
        }

        SubscriptionParameters parameters = subscriptionParameters();
        UaSubscription* subscription = nullptr;
        overall = m_session->createSubscription(settings, this, 0, parameters, OpcUa_True, &subscription);
        if (!overall.isGood() || !subscription) {
            m_job->trace(LogWarning, QStringLiteral("UaSession::createSubscription() returned error (%1) - Test will be aborted!")
                                         .arg(statusText(overall.statusCode())));
            // A good status without a subscription is turned into a bad one; otherwise the check
            // after the loop would not stop the job.
            if (overall.isGood())
                overall = UaStatus(BadStatus);
            break;
        }
        const double revised = subscription->currentPublishingInterval();
        m_job->trace(LogInformation, QStringLiteral("UaSession::createSubscription(): Revised PublishingInterval=%1")
                                         .arg(Qzen::doubleText(revised)));
        // The server may change the requested interval. The revised one is stored because
        // dataChange() uses it as the first value, and it is also what the next node count asks
        // for.
        m_publishingInterval = revised;
        // Twice the time in which the server must send at least a keep-alive: a count of 5 at 1000
        // ms gives 10000 ms. Very short intervals are raised to 100 ms.
        const int waitLimit = qMax(100, int(2.0 * double(subscription->currentMaxKeepAliveCount()) * revised));

        UaUInt32Array itemIds;
        {
            QMutexLocker lock(&m_lock);
            // Permits of callbacks before this node count would end its measurement early.
            m_dataChanges.tryAcquire(m_dataChanges.available());
            // The records are connected before the items are created, because the first
            // notification can arrive while createItems() is still running.
            m_intervals = &intervals;
            m_notifications = &notifications;
            m_first = true;
        }
        const UaStatus created = createItems(subscription, n, itemIds);
        overall = created;
        if (created.isGood()) {
            int received = 0;
            auto waitOne = [&]() {
                // One permit stands for one call of dataChange(). Running into the limit sets the
                // overall status to bad, and the records of this node count are then not returned.
                if (!m_dataChanges.tryAcquire(1, waitLimit))
                {
                    m_job->trace(LogWarning, QStringLiteral("No publish received for %1ms - Test will be aborted!").arg(waitLimit));
                    overall = UaStatus(BadStatus);
                    return false;
                }
                ++received;
                return true;
            };
            if (!m_durationMode)
            {
                QElapsedTimer reference;
                reference.start();
                while (received < m_cycles && !aborted())
                {
                    if (!waitOne())
                        break;
                }
                // Disconnects the records under the lock. After that no callback can touch them,
                // so they are read below without it; they are also local variables, and a pointer
                // left behind would outlive them.
                QMutexLocker lock(&m_lock);
                m_intervals = m_notifications = nullptr;
                lock.unlock();
                intervals.cycleCount = intervals.values.size();
                notifications.cycleCount = notifications.values.size();
                double cumulative = 0;
                for (double v : intervals.values)
                    cumulative += v;
                checkDeviation(QStringLiteral("Subscribe"), reference.elapsed(), cumulative);
            }
            else
            {
                const qint64 total = durationMs(m_duration);
                QElapsedTimer clock;
                clock.start();
                while (clock.elapsed() < total && !aborted())
                {
                    if (!waitOne())
                        break;
                }
                // The same disconnection as in cycle mode, and again needed before the sizes are
                // read.
                QMutexLocker lock(&m_lock);
                m_intervals = m_notifications = nullptr;
                lock.unlock();
                // The number of values, not of permits taken: callbacks that arrived after the
                // last wait have added theirs too.
                intervals.cycleCount = intervals.values.size();
                notifications.cycleCount = notifications.values.size();
                if (received < 100)
                    m_job->trace(LogWarning, QStringLiteral("Only %1 DataChanges received, measured number of service calls is inaccurate (< 100). "
                                                            "Try to increase test duration to increase measurement accuracy.")
                                                 .arg(received));
            }
            // A stopped run still has a good status and keeps its values.
            if (overall.isGood()) {
                results.append(intervals);
                results.append(notifications);
            }
        } else {
            // createItems told the failure.
            QMutexLocker lock(&m_lock);
            m_intervals = m_notifications = nullptr;
        }

        // Also runs after a failed creation, for the items that the server did accept.
        const UaStatus removed = deleteItems(subscription, itemIds);
        if (!removed.isGood()) {
            m_job->trace(LogWarning, QStringLiteral("UaSession::deleteMonitoredItems() returned error (%1)").arg(statusText(removed.statusCode())));
            overall = removed;
        }
        const UaStatus gone = m_session->deleteSubscription(settings, &subscription, 0);
        // With the connection lost, an error is to be expected here and is neither traced nor
        // taken as the result of the run.
        if (!gone.isGood() && !disconnected()) {
            m_job->trace(LogWarning, QStringLiteral("UaSession::deleteSubscription() returned error (%1)").arg(statusText(gone.statusCode())));
            overall = gone;
            break;
        }
        m_job->emitProgress();
    }
    if (!overall.isGood())
        m_job->stop();
    return results;
}

// Called by the client library for each data change message while runTest() waits. It records the
// time since the previous callback and the number of notifications in this one: 100 changed items
// in one message add the value 100.
void QzenActionSubscribe::dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications& dataNotifications,
                                     const UaDiagnosticInfos&)
{
    // Stopped before the lock is taken and started again after it is released, so waiting for the
    // lock does not count as part of an interval.
    m_watch.stop();
    {
        QMutexLocker lock(&m_lock);
        // The first callback has no predecessor to measure from, so the publishing interval stands
        // in for it. Without a connected record, before or after a measurement, nothing is stored.
        if (m_intervals)
            m_intervals->values.append(m_first ? m_publishingInterval : m_watch.elapsedMs());
        if (m_notifications)
            m_notifications->values.append(double(dataNotifications.length()));
        m_first = false;
        // Released under the lock, together with the values it stands for. When runTest() empties
        // the semaphore under the same lock, it cannot fall between a stored value and its permit.
        m_dataChanges.release();
    }
    m_watch.start();
}

// Good and uncertain states are ignored. A bad one means the subscription can no longer deliver,
// so the action's abort flag is set and the loops in runTest() end at their next check.
void QzenActionSubscribe::subscriptionStatusChanged(OpcUa_UInt32, const UaStatus& status)
{
    if (!OpcUa_IsBad(status.statusCode()))
        return;
    abort();
    m_job->trace(LogWarning, QStringLiteral("Subscription Status Changed to (%1) - Test will be aborted!").arg(statusText(status.statusCode())));
}
