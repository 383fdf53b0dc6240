// The data access model's rows: adding items, creating and deleting their monitored items, removing
// rows, servers going and sessions changing.
#include "qzendamodel_p.h"

using namespace QzenDaModelPrivate;
using namespace UaClientSdk;

// Appends items as rows of one server and, when it is connected, asks for their monitored items at
// once. Rows of a disconnected server just wait: sessionStatusChanged() requests them when the
// server connects. restoreSome() passes changesProject as false, so that loading a project does
// not mark it as modified.
void QzenDaModel::appendItems(quint32 serverId, const QList<QzenDaItem>& items, bool changesProject)
{
    if (items.isEmpty())
        return;
    UaSession* session = m_app->session(serverId);
    const bool connected = session && session->isServerConnected();
    // The first new row is also where requestItems() starts looking below, so the rows already
    // there are normally not scanned again.
    const int first = m_items.size();
    beginInsertRows(QModelIndex(), first, first + items.size() - 1);
    // Grown by doubling: rows added in many parts (a restore) would otherwise copy every row each time.
    if (m_items.capacity() < first + items.size()) {
        // With 1000 rows at capacity 1000, adding one row reserves 2000. Adding 5000 rows at once
        // instead reserves 6000, because the sum is then larger than the doubled capacity.
        const int capacity = qMax(first + items.size(), 2 * m_items.capacity());
        m_items.reserve(capacity);
        m_handleRows.reserve(capacity);
    }
    for (const QzenDaItem& given : items) {
        // The given item supplies the node, the name and the settings. What belongs to the running
        // session is set anew here, so a connection status read from a project file has no effect.
        QzenDaItem row = given;
        row.serverId = serverId;
        // The client handle identifies the row from here on. Row numbers shift when rows are
        // removed, so work under way carries the handle and finds the row again through
        // m_handleRows.
        row.clientHandle = m_nextItemHandle++;
        row.monitoredItemId = 0;
        row.requested = false;
        row.connectionStatus = connected ? QzenConnected : QzenDisconnected;
        if (connected)
            row.value.assignStatusCode(kBadWaitingForInitialData);
        // Must come before the append: the size of m_items is then exactly the index the row is
        // about to get.
        m_handleRows.insert(row.clientHandle, m_items.size());
        m_items.append(row);
    }
    endInsertRows();
    if (changesProject)
        m_app->setProjectModified();
    // Comes after endInsertRows(), when the rows are in place and their handles are mapped,
    // because the request reads both the rows and their connection status.
    if (connected)
        requestItems(serverId, first, true);
}

// An epoch is the number of namespace changes of the server that a node id has already gone
// through. With three changes recorded and an epoch of 1, the second and third are returned and
// *now becomes 3, the epoch to go on from. An epoch that is up to date gives an empty list, which
// mapNamespace() passes without touching the id.
QVector<NamespaceMap> QzenDaModel::namespaceChangesSince(
    SubscriptionState& state, quint32 serverId, int epoch, int* now)
{
    QMutexLocker lock(&state.mutex);
    // Copied under the lock, so that the caller can go through the changes while others are being
    // recorded.
    const QVector<NamespaceMap> all = state.namespaceChanges.value(serverId);
    if (now)
        *now = all.size();
    return epoch < all.size() ? all.mid(epoch) : QVector<NamespaceMap>();
}

// Adds one item under the DisplayName its server gives. The read runs as work of the server's
// session and the row is added by the returned function, so the namespace table can change twice
// on the way: before the read and after it. Both times the node id is mapped before it is used.
void QzenDaModel::addItemWithName(quint32 serverId, const QzenDaItem& item)
{
    UaSession* session = m_app->session(serverId);
    if (!session || !session->isServerConnected()) {
        // Without a connection there is nobody to ask for a name, so the item is added under the
        // one it came with.
        addItems(serverId, {item});
        return;
    }
    // The node id is of the namespace table of now: a change told before the row is added maps it.
    int epoch = 0;
    // Starts at 0 because just the count matters here; the returned changes are ignored.
    namespaceChangesSince(*m_state, serverId, 0, &epoch);
    const std::shared_ptr<SubscriptionState> state = m_state;
    submitWork(serverId, [this, serverId, item, state, epoch](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
        QzenDaItem named = item;
        int seen = epoch;
        // Maps from the epoch at submission up to now and notes the new count in seen. If the
        // epoch was 2 and one change came in while the work was queued, that change is applied
        // here and seen becomes 3; the returned function later applies the changes from 3 on.
        if (!mapNamespace(namespaceChangesSince(*state, serverId, epoch, &seen), named.nodeId))
            return [this, serverId, item]() { namespaceGone(serverId, item.nodeId); };
        // The warning names item.nodeId, the id as the caller gave it, because mapNamespace() may
        // have changed named.nodeId part of the way before it failed.
        UaReadValueIds ids;
        ids.allocate(1);
        named.nodeId.copyOut(&ids[0].NodeId);
        ids[0].AttributeId = QzenAttribute::DisplayName;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        const UaStatus status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
        // A failed read does not stop the adding: the row then keeps the name the item came with.
        if (status.isGood() && values.length() == 1 && values[0].StatusCode == OpcUa_Good)
            named.displayName = QString::fromUtf8(UaVariant(values[0].Value).displayText().utf8Text());
        // The lambda is mutable because mapping changes its own copy of the node id.
        return [this, serverId, named, seen]() mutable {
            // Kept for the warning, since a mapping that fails midway leaves the id between two
            // namespace tables.
            const UaNodeId taken = named.nodeId;
            if (!mapNamespace(namespaceChangesSince(*m_state, serverId, seen, nullptr), named.nodeId))
                namespaceGone(serverId, taken);
            else
                addItems(serverId, {named});
        };
    });
}

void QzenDaModel::namespaceGone(quint32 serverId, const UaNodeId& node)
{
    m_log.forServer(int(serverId))
        .warning(tr("Can't find namespace of node %1 in changed namespace table, not adding it to view").arg(fullText(node)));
}

// Collects the rows of a connected server that have neither a monitored item nor a request under
// way, and submits them in parts. The requested flag set here is cleared by applyCreateResults()
// or by a disconnect; until then another call passes the row over, which keeps it from getting two
// monitored items.
void QzenDaModel::requestItems(quint32 serverId, int fromRow, bool announce)
{
    if (!m_app->session(serverId))
        return;
    // A create that failed or was overtaken leaves rows waiting before fromRow, so the scan then
    // covers all rows. The mark is taken off here, after the session check, so it survives a call
    // made without a session.
    if (m_retryRequests.remove(serverId))
        fromRow = 0;
    QVector<CreateRequest> requests;
    for (int i = qMax(fromRow, 0); i < m_items.size(); ++i) {
        QzenDaItem& row = m_items[i];
        // Rows of a disconnected server wait for its status 2.
        if (row.serverId != serverId || row.monitoredItemId != 0 || row.requested
            || row.connectionStatus != QzenConnected)
            continue;
        row.requested = true;
        row.value.assignStatusCode(kBadWaitingForInitialData);
        // The settings are copied because the work runs later, when the row may have been changed,
        // moved or removed.
        requests.append({row.clientHandle, row.nodeId, row.samplingInterval, row.queueSize, row.discardOldest,
            row.monitoringMode, row.hasFilter, row.filterTrigger, row.deadbandType, row.deadbandValue});
    }
    if (requests.isEmpty())
        return;
    quint32 generation = 0;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        // An entry without a subscription is made first, so that the work has a generation to
        // compare with. The worker puts the subscription into it once the server has created it.
        if (!m_subscriptions.contains(serverId))
            m_subscriptions[serverId].generation = ++m_generations;
        generation = m_subscriptions[serverId].generation;
    }
    // One handle for all parts: the first part that finds no subscription creates it.
    const quint32 subscriptionHandle = m_nextSubscriptionHandle++;
    // 2500 requests become parts of 1000, 1000 and 500. All carry the same generation, and just
    // the first one announces whether a subscription was found, so the log says it once.
    for (int start = 0; start < requests.size(); start += kMaxItemsPerCreate)
        submitCreate(serverId, generation, subscriptionHandle, requests.mid(start, kMaxItemsPerCreate),
            announce && start == 0);
}

// Submits the work that makes the monitored items of one part, with the subscription first if the
// server has none. What it needs of the model is read here and captured by value; the work itself
// touches shared state under the state's mutex and hands its results to applyCreateResults().
void QzenDaModel::submitCreate(quint32 serverId, quint32 generation, quint32 subscriptionHandle,
    const QVector<CreateRequest>& requests, bool announce)
{
    // A server that refused a change of the view's settings is made with what it took before.
    const SubscriptionParameters requested = serverSettings(serverId);
    const bool publishing = serverPublishingEnabled(serverId);
    const std::shared_ptr<QzenTypeCacheInterface> types = m_app->typeCacheShare(serverId);
    const std::shared_ptr<SubscriptionState> state = m_state;
    QzenSubscriptionProxy* const callback = m_callback;
    submitWork(serverId,
        [=, log = m_log.forServer(int(serverId))](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            // Subscriptions a disconnected session refused to delete go first.
            QList<UaSubscription*> orphans;
            {
                QMutexLocker lock(&state->mutex);
                // Taking the whole list makes this work the one that deletes these subscriptions:
                // the work queued by dropSubscription() does not find its pointer any more and
                // returns. The lock is released before the service calls.
                orphans = state->orphans.take(serverId);
            }
            QList<UaSubscription*> kept;
            for (UaSubscription* orphan : orphans) {
                UaSubscription* pointer = orphan;
                // A closed connection is the one result after which the subscription is kept for
                // another try; after other results it is not put back.
                if (session.deleteSubscription(settings, &pointer, 0).statusCode() == OpcUa_BadConnectionClosed)
                    kept.append(orphan);
            }
            UaSubscription* subscription = nullptr;
            bool stale = false;
            {
                QMutexLocker lock(&state->mutex);
                // Appended rather than assigned, because other subscriptions may have become
                // orphans since the list was taken.
                if (!kept.isEmpty())
                    state->orphans[serverId].append(kept);
                auto it = state->subscriptions.find(serverId);
                // The generation changes when the subscription is dropped, so work queued before a
                // disconnect does not put its items into the subscription of the next connection.
                stale = it == state->subscriptions.end() || it->generation != generation;
                if (!stale)
                    subscription = it->subscription;
            }
            quint32 serviceStatus = OpcUa_BadNotFound;
            bool itemsAsked = false;
            QVector<CreateResult> results;
            if (!stale && announce)
                log.information((subscription ? tr("Found existing subscription for ServerId %1")
                                              : tr("No subscription available for ServerId %1"))
                                    .arg(serverId));
            // Parts of one request run into this in turn: the first creates the subscription and
            // stores it, the later ones find it in the entry.
            if (!stale && !subscription) {
                SubscriptionParameters parameters = requested;
                detail(log, tr("Creating new subscription: ClientHandle=%1, PublishingEnable=%2, LifeTimeCount=%3, "
                             "MaxKeepAliveCount=%4, Priority=%5, PublishingInterval=%6, MaxNotificationsPerPublish=%7")
                              .arg(subscriptionHandle)
                              .arg(publishing ? 1 : 0)
                              .arg(parameters.lifetimeCount)
                              .arg(parameters.maxKeepAliveCount)
                              .arg(parameters.priority)
                              .arg(Qzen::doubleText(parameters.publishingInterval))
                              .arg(parameters.maxNotificationsPerPublish));
                // The call writes the server's revised settings back into parameters, which is why
                // a local copy of the requested ones is passed and logged again afterwards.
                const UaStatus created = session.createSubscription(
                    settings, callback, subscriptionHandle, parameters, publishing, &subscription);
                if (!created.isGood()) {
                    log.error(tr("CreateSubscription failed [ret = %1]").arg(statusName(created.statusCode())));
                    serviceStatus = created.statusCode();
                    // A null pointer makes both blocks below skip their service calls, so the
                    // failure goes straight to applyCreateResults() with itemsAsked still false.
                    subscription = nullptr;
                } else {
                    log.information(
                        tr("CreateSubscription succeeded [ret = %1]").arg(statusName(created.statusCode())));
                    detail(log, tr("Revised values: LifeTimeCount=%1, MaxKeepAliveCount=%2, Priority=%3, "
                                   "PublishingInterval=%4, SubscriptionId=%5")
                                    .arg(parameters.lifetimeCount)
                                    .arg(parameters.maxKeepAliveCount)
                                    .arg(parameters.priority)
                                    .arg(Qzen::doubleText(parameters.publishingInterval))
                                    .arg(subscription->subscriptionIdentifier()));
                    bool wanted = false;
                    {
                        QMutexLocker lock(&state->mutex);
                        auto it = state->subscriptions.find(serverId);
                        // Looked up again because the lock was not held during the service call.
                        // The entry must still exist, have the same generation and have no
                        // subscription yet, or storing this one would lose track of another.
                        wanted = it != state->subscriptions.end() && it->generation == generation && !it->subscription;
                        if (wanted) {
                            it->subscription = subscription;
                            it->handle = subscriptionHandle;
                            it->lastBadStatus = 0;
                        }
                    }
                    if (!wanted) {
                        // The rows went or the server dropped while it was created.
                        session.deleteSubscription(settings, &subscription, 0);
                        subscription = nullptr;
                        stale = true;
                    } else if (announce) {
                        log.information(tr("Created subscription for ServerId %1").arg(serverId));
                    }
                }
            }
            // The DataType and ValueRank the Value column and its editor need, read in one go here so that
            // data() never asks the server.
            QVector<UaNodeId> dataTypes(requests.size());
            // Rows whose attributes can't be read keep a null data type and the rank -2, which in
            // OPC UA means any rank. Their monitored items are created all the same.
            QVector<int> valueRanks(requests.size(), -2);
            if (subscription) {
                UaReadValueIds toRead;
                // Two reads for a row: request i has its DataType at 2 * i and its ValueRank at 2
                // * i + 1, so request 3 uses entries 6 and 7. The answers are taken apart by the
                // same rule.
                toRead.allocate(OpcUa_UInt32(requests.size() * 2));
                for (int i = 0; i < requests.size(); ++i) {
                    requests.at(i).nodeId.copyOut(&toRead[OpcUa_UInt32(2 * i)].NodeId);
                    toRead[OpcUa_UInt32(2 * i)].AttributeId = QzenAttribute::DataType;
                    requests.at(i).nodeId.copyOut(&toRead[OpcUa_UInt32(2 * i + 1)].NodeId);
                    toRead[OpcUa_UInt32(2 * i + 1)].AttributeId = QzenAttribute::ValueRank;
                }
                UaDataValues read;
                UaDiagnosticInfos diagnostics;
                // The length is compared as well, because the loop below indexes the answer by the
                // number of requests.
                if (session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, read, diagnostics).isGood()
                    && read.length() == toRead.length()) {
                    QVector<UaNodeId> readAhead;
                    for (int i = 0; i < requests.size(); ++i) {
                        const OpcUa_DataValue& type = read[OpcUa_UInt32(2 * i)];
                        // The variant holds a union, so its type and array type are checked before
                        // the node id pointer is read.
                        if (OpcUa_IsGood(type.StatusCode) && type.Value.Datatype == OpcUaType_NodeId
                            && type.Value.ArrayType == OpcUa_VariantArrayType_Scalar && type.Value.Value.NodeId) {
                            dataTypes[i] = UaNodeId(*type.Value.Value.NodeId);
                            // What the editors look up on the GUI thread (enumerations, fields, IdType).
                            if (types && !readAhead.contains(dataTypes[i])) {
                                // A type is read ahead once in a part: 1000 rows of the same type
                                // cost one read-ahead, not 1000.
                                readAhead.append(dataTypes[i]);
                                QzenTypeCacheInterface::readAhead(types.get(), dataTypes[i]);
                            }
                        }
                        const OpcUa_DataValue& rank = read[OpcUa_UInt32(2 * i + 1)];
                        if (OpcUa_IsGood(rank.StatusCode) && rank.Value.Datatype == OpcUaType_Int32
                            && rank.Value.ArrayType == OpcUa_VariantArrayType_Scalar)
                            valueRanks[i] = rank.Value.Value.Int32;
                    }
                }
            }
            if (subscription) {
                UaMonitoredItemCreateRequests items;
                items.allocate(OpcUa_UInt32(requests.size()));
                for (int i = 0; i < requests.size(); ++i) {
                    const CreateRequest& request = requests.at(i);
                    OpcUa_MonitoredItemCreateRequest& item = items[OpcUa_UInt32(i)];
                    request.nodeId.copyOut(&item.ItemToMonitor.NodeId);
                    item.ItemToMonitor.AttributeId = QzenAttribute::Value;
                    item.MonitoringMode = OpcUa_MonitoringMode(request.monitoringMode);
                    fillParameters(item.RequestedParameters, request.clientHandle, request);
                    detail(log, tr("Item [%1]: SamplingInterval=%2, QueueSize=%3, DiscardOldest=%4, ClientHandle=%5")
                                    .arg(fullText(request.nodeId), Qzen::doubleText(request.samplingInterval),
                                        QString::number(request.queueSize), QString::number(request.discardOldest ? 1 : 0),
                                        QString::number(request.clientHandle)));
                }
                UaMonitoredItemCreateResults created;
                // Set before the call, so that a failure is reported as one of
                // CreateMonitoredItems. Without it applyCreateResults() stays silent about the
                // service, as creating the subscription has then already logged its error.
                itemsAsked = true;
                const UaStatus status
                    = subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, created);
                serviceStatus = status.statusCode();
                // A call the session made in parts (the server's per-call limit) that failed part-way
                // still has the results of the parts before: those items exist on the server.
                if (created.length() == OpcUa_UInt32(requests.size())) {
                    results.reserve(requests.size());
                    for (int i = 0; i < requests.size(); ++i) {
                        const OpcUa_MonitoredItemCreateResult& r = created[OpcUa_UInt32(i)];
                        // Results match the requests by position. The client handle goes along
                        // with them, because rows may move or go before the results are applied.
                        results.append({requests.at(i).clientHandle, r.StatusCode, r.MonitoredItemId,
                            r.RevisedSamplingInterval, r.RevisedQueueSize, dataTypes.at(i), valueRanks.at(i)});
                    }
                } else if (status.isGood()) {
                    // A call reported as good with the wrong number of results can't be matched to
                    // its rows. It is turned into a failure, so that the rows show a status and
                    // are tried again.
                    serviceStatus = OpcUa_BadUnexpectedError;
                }
            }
            // Handles of all requests are passed on, also of those without a result: their rows
            // still have the requested flag, and it must be cleared.
            QVector<quint32> handles;
            handles.reserve(requests.size());
            for (const CreateRequest& request : requests)
                handles.append(request.clientHandle);
            return [=]() {
                applyCreateResults(
                    serverId, stale ? generation + 1 : generation, serviceStatus, itemsAsked, handles, results);
            };
        });
}

// Brings the results of one create call into the rows. A row either takes its item, is removed
// because the server refused it, or waits for another request after a failed call. Rows are found
// by client handle, as they may have moved or gone since the call was submitted.
void QzenDaModel::applyCreateResults(quint32 serverId, quint32 generation, quint32 serviceStatus, bool itemsAsked,
    const QVector<quint32>& requested, const QVector<CreateResult>& results)
{
    quint32 current = 0;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        auto it = m_subscriptions.constFind(serverId);
        // A server without an entry counts as another generation, since generation + 1 differs
        // from generation whatever its value.
        current = it == m_subscriptions.constEnd() ? generation + 1 : it->generation;
    }
    if (generation != current) {
        // The subscription was dropped meanwhile: the rows are requested again with the next one.
        for (quint32 handle : requested) {
            // Rows that already have an item are left alone, and a handle without a row gives -1.
            const int row = m_handleRows.value(handle, -1);
            if (row >= 0 && m_items.at(row).monitoredItemId == 0)
                m_items[row].requested = false;
        }
        m_retryRequests.insert(serverId);
        sendChangesMadeDuringCreate(requested);
        return;
    }
    // A failed call (a time-out after a reconnect, say) may still have created the items of its first
    // parts: those rows take their items, the others show the failure and wait for the next try.
    // Without a subscription no item was asked for: the refused CreateSubscription was logged.
    const bool failed = !OpcUa_IsGood(serviceStatus);
    if (failed && itemsAsked)
        m_log.forServer(int(serverId))
            .error(tr("CreateMonitoredItems failed [ret = %1]").arg(statusName(serviceStatus)));
    else if (!failed)
        m_log.forServer(int(serverId))
            .information(tr("CreateMonitoredItems succeeded [ret = %1]").arg(statusName(serviceStatus)));
    // Despite its name the map leads from monitored item ids to client handles. Removing other
    // rows therefore doesn't change its entries; m_handleRows does the last step to the row.
    QHash<quint32, quint32>& itemIdRows = m_itemIdRows[serverId];
    QVector<quint32> orphanedIds;
    QVector<int> refused;
    int minRow = m_items.size();
    int maxRow = -1;
    for (const CreateResult& r : results) {
        if (failed && r.status == serviceStatus)
            continue; // a part the call did not reach
        const int row = m_handleRows.value(r.clientHandle, -1);
        if (row < 0 || m_items.at(row).monitoredItemId != 0) {
            // Removed while the request ran, or monitored by another request: the item must not stay
            // on the server (unless a server gave a row's id again).
            if (OpcUa_IsGood(r.status) && r.monitoredItemId != 0 && !monitoredItemIdUsed(serverId, r.monitoredItemId))
                orphanedIds.append(r.monitoredItemId);
            // The item isn't entered anywhere in the model: its id is at most put on the list for
            // deletion below.
            continue;
        }
        QzenDaItem& item = m_items[row];
        // Cleared for refused rows too, which keeps the failure loop below from treating them as
        // waiting.
        item.requested = false;
        if (!OpcUa_IsGood(r.status)) {
            m_log.forServer(int(serverId))
                .error(tr("Item [%1] failed [ret = %2]").arg(fullText(item.nodeId), statusName(r.status)));
            refused.append(row);
        } else if (r.monitoredItemId == 0) {
            // An id of 0 marks a row without a monitored item throughout the model, so it can't be
            // accepted as a real one.
            m_log.forServer(int(serverId))
                .error(tr("Item [%1] has invalid MonitoredItemId 0").arg(fullText(item.nodeId)));
            refused.append(row);
        } else if (monitoredItemIdUsed(serverId, r.monitoredItemId)) {
            m_log.forServer(int(serverId))
                .error(tr("Item [%1] has MonitoredItemId %2 that is already used")
                           .arg(fullText(item.nodeId), QString::number(r.monitoredItemId)));
            // The id isn't put on the deletion list, because on the server it names the item of
            // the other row.
            refused.append(row);
        } else {
            detail(m_log.forServer(int(serverId)),
                tr("Item [%1] succeeded : RevisedSamplingInterval=%2, RevisedQueueSize=%3, MonitoredItemId=%4 [ret = %5]")
                    .arg(fullText(item.nodeId), Qzen::doubleText(r.revisedSamplingInterval),
                        QString::number(r.revisedQueueSize), QString::number(r.monitoredItemId), statusName(r.status)));
            itemIdRows.insert(r.monitoredItemId, item.clientHandle);
            item.monitoredItemId = r.monitoredItemId;
            // The revised values replace the requested ones, so the row holds what the server
            // really uses. If 10 ms was asked for and 100 ms granted, the row has 100 from now on.
            item.samplingInterval = r.revisedSamplingInterval;
            item.queueSize = r.revisedQueueSize;
            item.dataType = r.dataType;
            item.valueRank = r.valueRank;
            minRow = std::min(minRow, row);
            maxRow = std::max(maxRow, row);
        }
    }
    if (failed) {
        for (quint32 handle : requested) {
            const int row = m_handleRows.value(handle, -1);
            // Passes over rows that are gone, rows that took an item from a part that succeeded,
            // and rows refused above; the rest were not reached by the call.
            if (row < 0 || m_items.at(row).monitoredItemId != 0 || !m_items.at(row).requested)
                continue;
            m_items[row].requested = false;
            m_items[row].value.assignStatusCode(serviceStatus);
            minRow = std::min(minRow, row);
            maxRow = std::max(maxRow, row);
        }
        // The next requestItems() for this server then starts at row 0, even if it is called for
        // newly added rows further down.
        m_retryRequests.insert(serverId);
    }
    // Sent before any row is removed, while minRow and maxRow still name the rows they were taken
    // from.
    if (maxRow >= 0)
        emit dataChanged(index(minRow, 0), index(maxRow, ColumnCount - 1));
    // Results come in request order, and removal needs the highest row first. With rows 2, 5 and 7
    // refused, removing 7 leaves 2 and 5 where they are; removing 2 first would shift the others.
    std::sort(refused.begin(), refused.end(), std::greater<int>());
    removeRowsOf(refused);
    // Must run before deleteUnusedSubscriptions(), which may drop the subscription these items
    // belong to; without it nothing would be sent.
    if (!orphanedIds.isEmpty())
        deleteMonitoredItems(serverId, orphanedIds);
    if (!refused.isEmpty())
        m_app->setProjectModified();
    // The refused rows may have been the last ones of their server, whose subscription then has no
    // use.
    deleteUnusedSubscriptions();
    // Comes last, because it needs the new monitored item ids and the row numbers that hold after
    // the removal.
    sendChangesMadeDuringCreate(requested);
}

// Changes made to a row while its create call ran had no monitored item id to be sent to, so they
// were kept by client handle. They are sent here, once the row has its item.
void QzenDaModel::sendChangesMadeDuringCreate(const QVector<quint32>& handles)
{
    if (m_parametersAfterCreate.isEmpty() && m_modesAfterCreate.isEmpty())
        return;
    for (quint32 handle : handles) {
        const bool hasParameters = m_parametersAfterCreate.contains(handle);
        const bool hasMode = m_modesAfterCreate.contains(handle);
        if (!hasParameters && !hasMode)
            continue;
        // Taken out before the row is looked at, so nothing stays behind for a row that went. For
        // a missing key take() gives a default value, which is why the two flags were read first.
        const QzenDaItem parameters = m_parametersAfterCreate.take(handle);
        const int mode = m_modesAfterCreate.take(handle);
        // A row still waiting is requested again with what it holds now; one that went needs nothing.
        const int row = m_handleRows.value(handle, -1);
        if (row < 0 || m_items.at(row).monitoredItemId == 0)
            continue;
        // The row number is looked up anew for each handle and passed on directly, as both setters
        // work on rows.
        if (hasParameters)
            setMonitoringParameters({row}, parameters);
        if (hasMode)
            setMonitoringMode({row}, mode);
    }
}

// Goes from the id to the client handle and on to the row, without a scan of the rows. The entry
// counts only if that row still has this server and this id, so a leftover entry doesn't block an
// id the server gives out again.
bool QzenDaModel::monitoredItemIdUsed(quint32 serverId, quint32 monitoredItemId) const
{
    const auto ids = m_itemIdRows.constFind(serverId);
    if (ids == m_itemIdRows.constEnd())
        return false;
    const auto entry = ids->constFind(monitoredItemId);
    if (entry == ids->constEnd())
        return false;
    const int row = m_handleRows.value(*entry, -1);
    return row >= 0 && m_items.at(row).serverId == serverId && m_items.at(row).monitoredItemId == monitoredItemId;
}

// Rows before `from` keep their numbers, so a removal costs just the rows behind it. Handles of
// removed rows are not cleaned up here: callers take them out first.
void QzenDaModel::rebuildHandleRows(int from)
{
    for (int row = from; row < m_items.size(); ++row)
        m_handleRows.insert(m_items.at(row).clientHandle, row);
}

// Removes single rows, given from the highest to the lowest so that the numbers still to come stay
// right. Unlike removeRows() it neither deletes monitored items on the server nor touches
// m_itemIdRows.
void QzenDaModel::removeRowsOf(const QVector<int>& rowsDescending)
{
    if (rowsDescending.isEmpty())
        return;
    for (int row : rowsDescending) {
        beginRemoveRows(QModelIndex(), row, row);
        m_handleRows.remove(m_items.at(row).clientHandle);
        m_editSnapshots.remove(m_items.at(row).clientHandle);
        m_items.remove(row);
        endRemoveRows();
    }
    // Done once for all removals: the last number is the lowest, and rows before it haven't moved.
    // Until then m_handleRows still has the old numbers for the rows behind a removed one.
    rebuildHandleRows(rowsDescending.last());
}

// Removes a block of rows, then queues the deletion of their monitored items and of subscriptions
// left without rows. An invalid range returns false and changes nothing.
bool QzenDaModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || count < 1 || row + count > m_items.size())
        return false;
    // Gathered by server before the rows go, since a block can mix servers and each needs its own
    // call. The node ids are there for the log lines; a row without a monitored item adds nothing.
    QMap<quint32, QVector<quint32>> ids;
    QMap<quint32, QVector<UaNodeId>> nodes;
    for (int r = row; r < row + count; ++r) {
        const QzenDaItem& item = m_items.at(r);
        if (item.monitoredItemId != 0) {
            ids[item.serverId].append(item.monitoredItemId);
            nodes[item.serverId].append(item.nodeId);
            m_itemIdRows[item.serverId].remove(item.monitoredItemId);
        }
    }
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    for (int r = row; r < row + count; ++r) {
        m_handleRows.remove(m_items.at(r).clientHandle);
        m_editSnapshots.remove(m_items.at(r).clientHandle);
    }
    m_items.remove(row, count);
    endRemoveRows();
    rebuildHandleRows(row);
    // Before deleteUnusedSubscriptions(), since that clears the pointer this call needs. If the
    // rows were the server's last, the subscription's own deletion is queued after that of its
    // items.
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        deleteMonitoredItems(it.key(), it.value(), nodes.value(it.key()));
    deleteUnusedSubscriptions();
    return true;
}

// Queues the deletion of items from the server's current subscription. The nodes, if given, stand
// in the same order as the ids and just name the items in the log; without them the result of the
// whole call is logged alone.
void QzenDaModel::deleteMonitoredItems(quint32 serverId, const QVector<quint32>& ids, const QVector<UaNodeId>& nodes)
{
    UaSubscription* subscription = nullptr;
    quint32 generation = 0;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        auto it = m_subscriptions.constFind(serverId);
        if (it != m_subscriptions.constEnd()) {
            subscription = it->subscription;
            generation = it->generation;
        }
    }
    // Without a subscription the model has no items on that server that could be deleted.
    if (!subscription)
        return;
    const std::shared_ptr<SubscriptionState> state = m_state;
    submitWork(serverId,
        [=, log = m_log.forServer(int(serverId))](UaSession&, ServiceSettings& settings) mutable -> QzenWorker::Apply {
            {
                // Only while the subscription is still the model's (the worker deletes subscriptions in order).
                QMutexLocker lock(&state->mutex);
                auto it = state->subscriptions.constFind(serverId);
                // Pointer and generation are both compared: after a drop, memory at the same
                // address could belong to a newer subscription, and the ids would then mean other
                // items.
                if (it == state->subscriptions.constEnd() || it->subscription != subscription
                    || it->generation != generation)
                    subscription = nullptr;
            }
            if (subscription) {
                UaUInt32Array list;
                list.allocate(OpcUa_UInt32(ids.size()));
                for (int i = 0; i < ids.size(); ++i)
                    list[OpcUa_UInt32(i)] = ids.at(i);
                UaStatusCodeArray results;
                const UaStatus status = subscription->deleteMonitoredItems(settings, list, results);
                if (!status.isGood()) {
                    log.error(tr("DeleteMonitoredItem failed [ret = %1]").arg(statusName(status.statusCode())));
                } else {
                    log.information(
                        tr("DeleteMonitoredItems succeeded [ret = %1]").arg(statusName(status.statusCode())));
                    // Bounded by both lists, so a short result array just ends the log lines
                    // early.
                    for (int i = 0; i < nodes.size() && OpcUa_UInt32(i) < results.length(); ++i) {
                        const bool good = OpcUa_IsGood(results[OpcUa_UInt32(i)]);
                        const QString text = tr("Item '%1' %2 [ret = %3]")
                                                 .arg(fullText(nodes.at(i)),
                                                     good ? QStringLiteral("succeeded") : QStringLiteral("failed"),
                                                     statusName(results[OpcUa_UInt32(i)]));
                        if (good)
                            log.information(text);
                        else
                            log.error(text);
                    }
                }
            }
            return {};
        });
}

// Takes the subscription out of its entry and queues its deletion. The entry itself stays:
// deleteUnusedSubscriptions() erases it, while after a disconnect it is kept and filled again on
// the next connection.
void QzenDaModel::dropSubscription(quint32 serverId, SubscriptionEntry& entry)
{
    // Caller holds m_subscriptionsMutex.
    UaSubscription* subscription = entry.subscription;
    const quint32 handle = entry.handle;
    entry.subscription = nullptr;
    entry.handle = 0;
    // The new generation makes work under way stale. If a create was submitted with generation 4
    // and the entry now has 7, the create doesn't use the entry and its results aren't taken for
    // the current ones.
    entry.generation = ++m_generations;
    // The entry may still be waiting for its first subscription. The new generation is then
    // enough: the create that is under way sees it and deletes what it made.
    if (!subscription)
        return;
    const std::shared_ptr<SubscriptionState> state = m_state;
    // Kept as an orphan until the deletion ran: dropped with its server's work (a removal, a close),
    // it is deleted later or when the model goes, and the callback it names stays until then.
    m_orphans[serverId].append(subscription);
    submitWork(serverId,
        [=, log = m_log.forServer(int(serverId))](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            {
                // A create's clean-up or the model's end took it over meanwhile.
                QMutexLocker lock(&state->mutex);
                const auto orphans = state->orphans.find(serverId);
                // Removing the pointer from the list under the lock is the claim to delete it. A
                // create's clean-up takes the list under the same lock, so one of the two gets the
                // pointer and the subscription isn't deleted twice.
                if (orphans == state->orphans.end() || !orphans->removeOne(subscription))
                    return {};
                if (orphans->isEmpty())
                    state->orphans.erase(orphans);
            }
            // The service takes the address of a pointer, and the captured one is const inside
            // this lambda.
            UaSubscription* pointer = subscription;
            detail(log, tr("Deleting subscription %1").arg(handle));
            const UaStatus status = session.deleteSubscription(settings, &pointer, 0);
            logServiceResult(log, QStringLiteral("Deleting subscription"), status.statusCode());
            if (status.statusCode() == OpcUa_BadConnectionClosed) {
                // The session still holds it (and may revive it): keep it for a later deletion.
                QMutexLocker lock(&state->mutex);
                state->orphans[serverId].append(subscription);
            }
            return {};
        });
}

// Drops the subscriptions of servers that have no row left, together with their item ids and
// settings. It is called after rows were removed, and also covers entries whose subscription is
// not created yet.
void QzenDaModel::deleteUnusedSubscriptions()
{
    // The servers with a subscription and no row; the rows are looked at until each has shown one.
    QSet<quint32> unused;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        for (auto it = m_subscriptions.cbegin(); it != m_subscriptions.cend(); ++it)
            unused.insert(it.key());
    }
    // The scan ends as soon as all servers have shown a row: with one server and 10000 rows it
    // looks at the first row and stops.
    for (int row = 0; row < m_items.size() && !unused.isEmpty(); ++row)
        unused.remove(m_items.at(row).serverId);
    QMutexLocker lock(&m_subscriptionsMutex);
    for (const quint32 serverId : qAsConst(unused)) {
        auto it = m_subscriptions.find(serverId);
        if (it == m_subscriptions.end())
            continue;
        // Before the erase, as it works on a reference to the entry. The lock it asks of its
        // caller is held here.
        dropSubscription(serverId, *it);
        m_subscriptions.erase(it);
        m_itemIdRows.remove(serverId);
        forgetServerSettings(serverId);
    }
}

// Takes a server's rows, subscription and settings out of the model before its session goes. The
// order matters: restored rows first, then the removals that queue deletions, then a wait for
// those, and last what could not be deleted.
void QzenDaModel::serverRemoved(quint32 serverId)
{
    finishRestore(); // restored rows of this server go with the others
    // Work queued earlier for this server is discarded, so the wait below is spent on the
    // deletions that removing the rows queues.
    m_worker.drain(serverId);
    // Removes the rows in connected runs. For rows of servers 1, 2, 2, 1 and server 2 going, the
    // first pass finds rows 1 and 2 and removes them in one call. The search then starts over,
    // because the row numbers have changed.
    for (;;) {
        int first = -1;
        for (int row = 0; row < m_items.size() && first < 0; ++row) {
            if (m_items.at(row).serverId == serverId)
                first = row;
        }
        if (first < 0)
            break;
        int last = first;
        while (last + 1 < m_items.size() && m_items.at(last + 1).serverId == serverId)
            ++last;
        removeRows(first, last - first + 1);
    }
    // The session goes after this returns: the deletions queued on it end first (bounded), what is
    // left of them is dropped. Subscriptions not deleted then stay in that session, naming the
    // callback: the model deletes them when it goes if the session is still the server's, and
    // otherwise keeps the callback alive.
    UaSession* session = m_app->session(serverId);
    m_worker.wait();
    m_worker.drain(serverId);
    QMutexLocker lock(&m_subscriptionsMutex);
    // The session is stored beside the subscription so that it can later be compared with the
    // session the server has then.
    for (UaSubscription* subscription : m_orphans.take(serverId))
        m_removedOrphans.append({serverId, session, subscription});
    // Released before the calls are answered, so that the answering code doesn't run with the
    // mutex held.
    lock.unlock();
    // Calls to every subscription whose answer of this server was dropped are answered by the others.
    const QList<std::shared_ptr<OpenCall>> open = m_openCalls;
    // The loop runs over a copy holding shared pointers, so the calls stay valid even if answering
    // one changes m_openCalls.
    for (const std::shared_ptr<OpenCall>& call : open)
        answerCall(call, serverId, nullptr);
    // Also needed for a server without a subscription entry, which deleteUnusedSubscriptions()
    // doesn't see.
    forgetServerSettings(serverId);
}

// Follows a session's state in three steps: node ids are mapped to a changed namespace table, the
// rows take the new status, and then the subscription is dropped or the items are requested.
// Mapping must come first, or the items would be requested with node ids of the old table.
void QzenDaModel::sessionStatusChanged(quint32 serverId, QzenConnectionStatus status, const NamespaceMap& namespaceMap)
{
    if (status == QzenConnected && !namespaceMap.isEmpty()) {
        // Rows still to be restored and work under way that took node ids are mapped too.
        finishRestore();
        {
            QMutexLocker lock(&m_subscriptionsMutex);
            // Recorded as well as applied to the rows, because addItemWithName() may hold a node
            // id that isn't in a row yet.
            m_state->namespaceChanges[serverId].append(namespaceMap);
        }
        // The row number advances just where the row stays. After a removal the next row has moved
        // to the same number and must be looked at there.
        for (int row = 0; row < m_items.size();) {
            QzenDaItem& item = m_items[row];
            if (item.serverId != serverId) {
                ++row;
                continue;
            }
            const quint16 ns = item.nodeId.nsIndex();
            // Namespaces that kept their index must be in the map too. With a map of 2 to 3 alone,
            // a node of namespace 2 moves to 3, and a node of namespace 1 is removed like one
            // whose namespace is gone.
            if (namespaceMap.contains(ns)) {
                item.nodeId.changeNamespaceIndex(namespaceMap.value(ns));
                emit dataChanged(index(row, NodeIdColumn), index(row, NodeIdColumn));
                ++row;
            } else {
                // Logged before the removal, because item refers into the row that is about to go.
                m_log.forServer(int(serverId))
                    .warning(tr("Can't find namespace of node %1 in changed namespace table, removing it from view")
                                 .arg(fullText(item.nodeId)));
                removeRowsOf({row});
            }
        }
    }
    int first = -1;
    int last = -1;
    for (int row = 0; row < m_items.size(); ++row) {
        QzenDaItem& item = m_items[row];
        if (item.serverId != serverId)
            continue;
        item.connectionStatus = status;
        if (status == QzenDisconnected) {
            // The ids belonged to the subscription dropped below. With the id at 0 and the flag
            // cleared, requestItems() picks the row up again after a reconnect, even if a create
            // was still under way.
            item.monitoredItemId = 0;
            item.requested = false;
        }
        if (first < 0)
            first = row;
        last = row;
    }
    if (status == QzenDisconnected) {
        m_itemIdRows.remove(serverId);
        QMutexLocker lock(&m_subscriptionsMutex);
        auto it = m_subscriptions.find(serverId);
        if (it != m_subscriptions.end()) {
            // The entry stays, without a subscription but with a new generation, and the first
            // create after the reconnect fills it.
            dropSubscription(serverId, *it);
            it->lastBadStatus = 0;
        }
    } else if (status == QzenConnected && first >= 0) {
        // After the loop above, because requestItems() passes over rows whose status isn't yet
        // QzenConnected.
        requestItems(serverId);
    }
    // One signal from the first to the last row of the server; rows of other servers in between
    // are merely refreshed along with them.
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}
