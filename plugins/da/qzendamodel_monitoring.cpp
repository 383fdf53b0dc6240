// The data access model's monitoring parameters and monitoring modes of chosen rows.
#include "qzendamodel_p.h"

using namespace QzenDaModelPrivate;
using namespace UaClientSdk;

// Rows chosen for a change are split by whether they have an item on the server. Those without one
// take the new values at once, for their creation; the others are grouped into one batch per
// server and changed by a worker job. While a change is on its way it is counted in
// m_requestedParameters or m_requestedModes under the client handle, and requestedItem shows a row
// as if it had been taken. The step after the job finds the rows again by client handle and item
// id, because they may have moved, gone or been created anew, and after a timeout it asks the
// server again for what the table shows.
QVector<QzenDaModel::MonitoredBatch> QzenDaModel::monitoredBatches(
    const QList<int>& rows, const std::function<void(QzenDaItem&)>& unmonitored)
{
    QMap<quint32, MonitoredBatch> batches;
    for (int row : rows) {
        if (row < 0 || row >= m_items.size())
            continue;
        QzenDaItem& item = m_items[row];
        if (item.monitoredItemId == 0) {
            unmonitored(item);
            continue;
        }
        MonitoredBatch& batch = batches[item.serverId];
        batch.serverId = item.serverId;
        // Handles and item ids grow together; later code pairs them, and the server's results, by
        // index.
        batch.clientHandles.append(item.clientHandle);
        batch.itemIds.append(item.monitoredItemId);
    }
    QVector<MonitoredBatch> result;
    for (MonitoredBatch& batch : batches) {
        // A server without a current subscription yields no batch, so its rows keep what they show
        // and no job is submitted for them.
        if (currentSubscription(batch.serverId, &batch.subscription, &batch.generation))
            result.append(batch);
    }
    return result;
}

namespace {
bool timedOut(quint32 status)
{
    // Either code leaves open whether the server carried out the call.
    return status == OpcUa_BadTimeout || status == OpcUa_BadRequestTimeout;
}
} // namespace

// A call that timed out may still reach the server: its items are asked once more for the modes
// their rows show, behind it, so that a late answer leaves the server as the table says.
void QzenDaModel::restoreModes(const MonitoredBatch& batch)
{
    // One call sets one mode for a list of items, so the items are grouped by the mode shown.
    // Items showing 2, 0 and 2 make two calls.
    QMap<int, MonitoredBatch> byMode;
    for (int i = 0; i < batch.clientHandles.size(); ++i) {
        // Looked up by handle, since rows can move while a job runs. A row whose item id differs
        // has been given another item, which the late call cannot affect.
        const int row = m_handleRows.value(batch.clientHandles.at(i), -1);
        // A later change on its way sets the item anyway.
        if (row < 0 || m_items.at(row).monitoredItemId != batch.itemIds.at(i)
            || m_requestedModes.contains(batch.clientHandles.at(i)))
            continue;
        MonitoredBatch& shown = byMode[m_items.at(row).monitoringMode];
        shown.serverId = batch.serverId;
        shown.subscription = batch.subscription;
        shown.generation = batch.generation;
        shown.itemIds.append(batch.itemIds.at(i));
    }
    const std::shared_ptr<SubscriptionState> state = m_state;
    for (auto it = byMode.cbegin(); it != byMode.cend(); ++it) {
        const int mode = it.key();
        const MonitoredBatch shown = it.value();
        submitWork(shown.serverId, [=](UaSession&, ServiceSettings& settings) -> QzenWorker::Apply {
            // Checked again on the worker, as the subscription may have been replaced while the
            // job waited.
            if (isCurrent(*state, shown.serverId, shown.subscription, shown.generation)) {
                UaUInt32Array list;
                list.allocate(OpcUa_UInt32(shown.itemIds.size()));
                for (int i = 0; i < shown.itemIds.size(); ++i)
                    list[OpcUa_UInt32(i)] = shown.itemIds.at(i);
                UaStatusCodeArray results;
                shown.subscription->setMonitoringMode(settings, OpcUa_MonitoringMode(mode), list, results);
            }
            // Nothing to apply: the table already shows these modes, and the results are not
            // looked at.
            return []() {};
        });
    }
}

// The same for parameters: each item is asked for those its row shows.
void QzenDaModel::restoreParameters(const MonitoredBatch& batch)
{
    // The copy keeps server, subscription and generation; the lists are refilled with the items
    // that still need restoring.
    MonitoredBatch shown = batch;
    shown.clientHandles.clear();
    shown.itemIds.clear();
    // The rows are copied here so that the job does not read m_items from the worker. Unlike the
    // modes, parameters are sent per item, so one request can carry them all.
    QVector<QzenDaItem> parameters;
    for (int i = 0; i < batch.clientHandles.size(); ++i) {
        const int row = m_handleRows.value(batch.clientHandles.at(i), -1);
        if (row < 0 || m_items.at(row).monitoredItemId != batch.itemIds.at(i)
            || m_requestedParameters.contains(batch.clientHandles.at(i)))
            continue;
        shown.clientHandles.append(batch.clientHandles.at(i));
        shown.itemIds.append(batch.itemIds.at(i));
        parameters.append(m_items.at(row));
    }
    if (shown.itemIds.isEmpty())
        return;
    const std::shared_ptr<SubscriptionState> state = m_state;
    submitWork(shown.serverId, [=](UaSession&, ServiceSettings& settings) -> QzenWorker::Apply {
        if (isCurrent(*state, shown.serverId, shown.subscription, shown.generation)) {
            UaMonitoredItemModifyRequests requests;
            requests.allocate(OpcUa_UInt32(shown.itemIds.size()));
            for (int i = 0; i < shown.itemIds.size(); ++i) {
                requests[OpcUa_UInt32(i)].MonitoredItemId = shown.itemIds.at(i);
                fillParameters(requests[OpcUa_UInt32(i)].RequestedParameters, shown.clientHandles.at(i), parameters.at(i));
            }
            UaMonitoredItemModifyResults modified;
            shown.subscription->modifyMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, requests, modified);
        }
        return []() {};
    });
}

// Gives the row as last asked for: its own data, overlaid with parameters and mode that are still
// unanswered. Without an open request the row's own values stand.
QzenDaItem QzenDaModel::requestedItem(int row) const
{
    QzenDaItem item = m_items.at(row);
    const auto requested = m_requestedParameters.constFind(item.clientHandle);
    const QzenDaItem& parameters = requested == m_requestedParameters.cend() ? m_items.at(row) : requested->second;
    item.samplingInterval = parameters.samplingInterval;
    item.queueSize = parameters.queueSize;
    item.discardOldest = parameters.discardOldest;
    item.hasFilter = parameters.hasFilter;
    item.filterTrigger = parameters.filterTrigger;
    item.deadbandType = parameters.deadbandType;
    item.deadbandValue = parameters.deadbandValue;
    const auto mode = m_requestedModes.constFind(item.clientHandle);
    if (mode != m_requestedModes.cend())
        item.monitoringMode = mode->second;
    return item;
}

void QzenDaModel::setMonitoringParameters(
    const QList<int>& rows, const QzenDaItem& parameters, std::function<void()> changed)
{
    // Called once per item that took the change, so `changed` can run several times for one
    // request, or not at all when every item failed.
    const auto tell = [changed]() {
        if (changed)
            changed();
    };
    // Sampling interval and queue size are left out because the server may revise them. If 100 is
    // asked for and the server answers 250, the row shows 250.
    const auto takeParameters = [parameters](QzenDaItem& item) {
        item.discardOldest = parameters.discardOldest;
        item.hasFilter = parameters.hasFilter;
        item.filterTrigger = parameters.filterTrigger;
        item.deadbandType = parameters.deadbandType;
        item.deadbandValue = parameters.deadbandValue;
    };
    const auto takePending = [this, parameters, takeParameters, tell](QzenDaItem& item) {
        // Created later with these; a creation on its way asked for the former ones.
        item.samplingInterval = parameters.samplingInterval;
        item.queueSize = parameters.queueSize;
        takeParameters(item);
        // The creation already sent carries the former parameters, so the new ones are kept under
        // the handle for when it is done.
        if (item.requested)
            m_parametersAfterCreate.insert(item.clientHandle, parameters);
        tell();
    };
    const QVector<MonitoredBatch> batches = monitoredBatches(rows, takePending);
    const std::shared_ptr<SubscriptionState> state = m_state;
    for (const MonitoredBatch& batch : batches) {
        for (quint32 handle : batch.clientHandles) {
            // A new entry starts at zero. After two changes the count is 2 and the second's
            // parameters are held; the first answer lowers it to 1 and the entry stays, the second
            // removes it.
            QPair<int, QzenDaItem>& requested = m_requestedParameters[handle];
            ++requested.first;
            requested.second = parameters;
        }
        submitWork(batch.serverId, [=](UaSession&, ServiceSettings& settings) -> QzenWorker::Apply {
            const QVector<quint32>& itemIds = batch.itemIds;
            QVector<CreateResult> results;
            quint32 serviceStatus = OpcUa_BadNoSubscription;
            // When the subscription is no longer current nothing is sent, and the step below
            // treats the change as one to keep for the next creation.
            const bool asked = isCurrent(*state, batch.serverId, batch.subscription, batch.generation);
            if (asked) {
                UaMonitoredItemModifyRequests requests;
                requests.allocate(OpcUa_UInt32(itemIds.size()));
                for (int i = 0; i < itemIds.size(); ++i) {
                    OpcUa_MonitoredItemModifyRequest& request = requests[OpcUa_UInt32(i)];
                    request.MonitoredItemId = itemIds.at(i);
                    fillParameters(request.RequestedParameters, batch.clientHandles.at(i), parameters);
                }
                UaMonitoredItemModifyResults modified;
                const UaStatus status = batch.subscription->modifyMonitoredItems(
                    settings, OpcUa_TimestampsToReturn_Both, requests, modified);
                serviceStatus = status.statusCode();
                // Results are paired with items by index, so a list of another length is not used
                // at all and leaves the rows as they are.
                if (status.isGood() && modified.length() == OpcUa_UInt32(itemIds.size())) {
                    for (int i = 0; i < itemIds.size(); ++i) {
                        const OpcUa_MonitoredItemModifyResult& r = modified[OpcUa_UInt32(i)];
                        results.append({batch.clientHandles.at(i), r.StatusCode, itemIds.at(i),
                            r.RevisedSamplingInterval, r.RevisedQueueSize});
                    }
                }
            }
            return [=]() {
                // Must come before restoreParameters, which skips handles that still have an
                // entry. What remains after this belongs to another change still on its way.
                for (quint32 handle : batch.clientHandles) {
                    auto requested = m_requestedParameters.find(handle);
                    if (requested != m_requestedParameters.end() && --requested->first <= 0)
                        m_requestedParameters.erase(requested);
                }
                if (asked)
                    logServiceResult(
                        m_log.forServer(int(batch.serverId)), QStringLiteral("ModifyMonitoredItems"), serviceStatus);
                if (asked && timedOut(serviceStatus))
                    restoreParameters(batch);
                // Rows whose item went meanwhile (a disconnect, a rebuild) keep what the server took, or
                // was not asked, for their next creation.
                for (int i = 0; i < batch.clientHandles.size(); ++i) {
                    const int row = m_handleRows.value(batch.clientHandles.at(i), -1);
                    // An id of 0 means the item has gone; rows that have an item are handled by
                    // the loop below.
                    if (row < 0 || m_items.at(row).monitoredItemId != 0)
                        continue;
                    // After a failed service call `results` is empty, so such rows keep their
                    // former parameters.
                    if (!asked || (i < results.size() && OpcUa_IsGood(results.at(i).status)))
                        takePending(m_items[row]);
                }
                for (const CreateResult& r : results) {
                    const int row = m_handleRows.value(r.clientHandle, -1);
                    // Also passes over the rows handled above, whose id is 0, and rows whose item
                    // has since been created anew under another id.
                    if (row < 0 || m_items.at(row).monitoredItemId != r.monitoredItemId)
                        continue;
                    QzenDaItem& item = m_items[row];
                    if (!OpcUa_IsGood(r.status)) {
                        m_log.forServer(int(batch.serverId))
                            .information(
                                tr("Item [%1] failed [ret = %2]").arg(fullText(item.nodeId), statusName(r.status)));
                        continue;
                    }
                    m_log.forServer(int(batch.serverId))
                        .information(tr("Item [%1] succeeded: RevisedQueueSize=%2, RevisedSamplingInterval=%3 [ret = %4]")
                                         .arg(fullText(item.nodeId), QString::number(r.revisedQueueSize),
                                             Qzen::doubleText(r.revisedSamplingInterval), statusName(r.status)));
                    // The revised values go into the row, so a later change or creation starts
                    // from what the server really uses.
                    item.samplingInterval = r.revisedSamplingInterval;
                    item.queueSize = r.revisedQueueSize;
                    takeParameters(item);
                    tell();
                }
            };
        });
    }
}

void QzenDaModel::setMonitoringMode(const QList<int>& rows, int mode, std::function<void()> changed)
{
    // Other numbers are ignored without calling `changed`, before anything is counted or sent.
    if (mode < 0 || mode > 2)
        return;
    const auto tell = [changed]() {
        if (changed)
            changed();
    };
    // A row without an item takes the mode directly. If its creation is already on the way with
    // the former mode, the new one is also kept in m_modesAfterCreate.
    const auto takePending = [this, mode, tell](QzenDaItem& item) {
        item.monitoringMode = mode;
        if (item.requested)
            m_modesAfterCreate.insert(item.clientHandle, mode);
        tell();
    };
    const QVector<MonitoredBatch> batches = monitoredBatches(rows, takePending);
    const std::shared_ptr<SubscriptionState> state = m_state;
    for (const MonitoredBatch& batch : batches) {
        for (quint32 handle : batch.clientHandles) {
            // Counted like the parameters, so the entry lives until the last open change of this
            // handle is answered and holds the latest mode.
            QPair<int, int>& requested = m_requestedModes[handle];
            ++requested.first;
            requested.second = mode;
        }
        submitWork(batch.serverId, [=](UaSession&, ServiceSettings& settings) -> QzenWorker::Apply {
            const QVector<quint32>& itemIds = batch.itemIds;
            QVector<quint32> statuses;
            quint32 serviceStatus = OpcUa_BadNoSubscription;
            const bool asked = isCurrent(*state, batch.serverId, batch.subscription, batch.generation);
            if (asked) {
                // All items of the batch get the same mode, so one call with a list of ids is
                // enough.
                UaUInt32Array list;
                list.allocate(OpcUa_UInt32(itemIds.size()));
                for (int i = 0; i < itemIds.size(); ++i)
                    list[OpcUa_UInt32(i)] = itemIds.at(i);
                UaStatusCodeArray results;
                const UaStatus status
                    = batch.subscription->setMonitoringMode(settings, OpcUa_MonitoringMode(mode), list, results);
                serviceStatus = status.statusCode();
                // As with the parameters, a result list of the wrong length is dropped whole,
                // because its entries could not be matched to items.
                if (status.isGood() && results.length() == OpcUa_UInt32(itemIds.size())) {
                    for (OpcUa_UInt32 i = 0; i < results.length(); ++i)
                        statuses.append(results[i]);
                }
            }
            return [=]() {
                // Counted down before restoreModes, which leaves out handles with an entry;
                // otherwise this finished change would block its own restoring.
                for (quint32 handle : batch.clientHandles) {
                    auto requested = m_requestedModes.find(handle);
                    if (requested != m_requestedModes.end() && --requested->first <= 0)
                        m_requestedModes.erase(requested);
                }
                if (asked)
                    logServiceResult(
                        m_log.forServer(int(batch.serverId)), QStringLiteral("Set MonitoringMode"), serviceStatus);
                if (asked && timedOut(serviceStatus))
                    restoreModes(batch);
                // As for the parameters: a row whose item went meanwhile keeps the mode for its next creation.
                for (int i = 0; i < batch.clientHandles.size(); ++i) {
                    const int row = m_handleRows.value(batch.clientHandles.at(i), -1);
                    if (row < 0 || m_items.at(row).monitoredItemId != 0)
                        continue;
                    // Kept when the server was not asked or accepted the mode. A refusal, or a
                    // call that failed as a whole, leaves the row's mode unchanged.
                    if (!asked || (i < statuses.size() && OpcUa_IsGood(statuses.at(i))))
                        takePending(m_items[row]);
                }
                for (int i = 0; i < statuses.size(); ++i) {
                    const int row = m_handleRows.value(batch.clientHandles.at(i), -1);
                    // The answer belongs to the item id that was sent; a row that now has another
                    // item, or none, is not touched by it.
                    if (row < 0 || m_items.at(row).monitoredItemId != itemIds.at(i))
                        continue;
                    if (OpcUa_IsGood(statuses.at(i))) {
                        // Set before `changed` runs, so that the callback finds the new mode in
                        // the row.
                        m_items[row].monitoringMode = mode;
                        tell();
                        m_log.forServer(int(batch.serverId))
                            .information(tr("Item [%1] succeeded [ret = %2]")
                                             .arg(fullText(m_items.at(row).nodeId), statusName(statuses.at(i))));
                    } else
                        m_log.forServer(int(batch.serverId))
                            .information(tr("Item [%1] failed [ret = %2]")
                                             .arg(fullText(m_items.at(row).nodeId), statusName(statuses.at(i))));
                }
            };
        });
    }
}
