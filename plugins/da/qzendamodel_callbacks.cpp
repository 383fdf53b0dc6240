// The data access model's SDK callbacks: data changes applied in batches, subscription status.
#include "qzendamodel_p.h"

using namespace QzenDaModelPrivate;
using namespace UaClientSdk;

// Values from the server wait in m_batch under their client handle, m_batchOrder keeps the order
// in which the handles first came, and a queued applyBatch moves them into m_items in limited
// turns. m_batchMutex covers both containers and m_batchPosted, while rows are touched in the
// queued step alone. Bad subscription states take a similar path: the callback finds the server
// under m_subscriptionsMutex, then queues subscriptionBroken, which drops the subscription, clears
// the item ids of its rows and asks for the items again if the server is connected.
void QzenDaModel::dataChange(
    OpcUa_UInt32, const UaMonitoredItemNotifications& dataNotifications, const UaDiagnosticInfos&)
{
    QMutexLocker lock(&m_batchMutex);
    for (OpcUa_UInt32 i = 0; i < dataNotifications.length(); ++i) {
        // Taken over without a deep copy; the notification is left empty for its owner.
        OpcUa_MonitoredItemNotification& notification
            = const_cast<OpcUa_MonitoredItemNotification&>(dataNotifications[i]);
        UaDataValue value;
        value.adoptRaw(notification.Value);
        OpcUa_DataValue_Initialize(&notification.Value);
        // A newer value replaces the waiting one but keeps its place, so each handle stands once
        // in m_batchOrder. Changes 7=1, 9=5, 7=2 leave the order 7, 9 with 7=2.
        auto waiting = m_batch.find(notification.ClientHandle);
        if (waiting != m_batch.end()) {
            *waiting = value;
            continue;
        }
        m_batch.insert(notification.ClientHandle, value);
        m_batchOrder.push_back(notification.ClientHandle);
    }
    if (!m_batchPosted && !m_batchOrder.empty()) {
        m_batchPosted = true;
        QMetaObject::invokeMethod(
            this, [this]() { applyBatch(); }, Qt::QueuedConnection);
    }
}

void QzenDaModel::setBatchBudget(int values, int microseconds)
{
    // At least one value per turn, otherwise applyBatch would take nothing and post itself without
    // end. Zero or negative microseconds mean no time limit.
    m_batchValues = std::max(1, values);
    m_batchNanoseconds = qint64(std::max(0, microseconds)) * 1000;
}

int QzenDaModel::pendingValues() const
{
    QMutexLocker lock(&m_batchMutex);
    return int(m_batchOrder.size());
}

void QzenDaModel::applyBatch()
{
    // Taken in small pieces so that the lock is short and the clock is read now and then.
    constexpr int kPiece = 256;
    QElapsedTimer clock;
    clock.start();
    QVector<QPair<quint32, UaDataValue>> piece;
    piece.reserve(kPiece);
    int taken = 0;
    bool more = true;
    // The rows whose values changed, and among them those whose type or status changed: the Type
    // and Statuscode cells of the others show what they showed and are not painted again.
    RowSpan values;
    RowSpan types;
    RowSpan statuses;
    int unknown = 0;
    // The first piece passes whatever the clock says, so a turn makes progress. Time is checked
    // between pieces, so a turn can overrun its limit by one piece.
    auto timeLeft = [&] { return taken == 0 || m_batchNanoseconds == 0 || clock.nsecsElapsed() < m_batchNanoseconds; };
    while (more && taken < m_batchValues && timeLeft()) {
        piece.clear();
        {
            QMutexLocker lock(&m_batchMutex);
            // With a budget of 1000 and enough waiting, the pieces are 256, 256, 256 and 232.
            const int count = std::min({kPiece, m_batchValues - taken, int(m_batchOrder.size())});
            for (int i = 0; i < count; ++i) {
                const quint32 handle = m_batchOrder.front();
                m_batchOrder.pop_front();
                auto waiting = m_batch.find(handle);
                piece.append(qMakePair(handle, *waiting));
                m_batch.erase(waiting);
            }
            // The flag is cleared under the lock that saw the queue empty. Cleared later, a value
            // arriving in between would find it still set and wait with no call posted.
            more = !m_batchOrder.empty();
            if (!more)
                m_batchPosted = false;
        }
        taken += piece.size();
        for (const auto& entry : qAsConst(piece)) {
            const int row = m_handleRows.value(entry.first, -1);
            if (row < 0) {
                ++unknown;
                continue;
            }
            // Type and status are compared before the new value overwrites the shown one.
            UaDataValue& shown = m_items[row].value;
            if (shown.value()->Datatype != entry.second.value()->Datatype)
                types.add(row);
            if (shown.statusCode() != entry.second.statusCode())
                statuses.add(row);
            shown = entry.second;
            ++m_valuesApplied;
            values.add(row);
        }
    }
    // The rest on the next turn of the event loop, after what else is waiting.
    if (more)
        QMetaObject::invokeMethod(
            this, [this]() { applyBatch(); }, Qt::QueuedConnection);
    if (unknown > 0)
        m_log.information(tr("Data change for %1 unknown client handles received").arg(unknown));
    emitChanged(values, ValueColumn, ValueColumn);
    emitChanged(types, TypeColumn, TypeColumn);
    emitChanged(values, SourceTimeColumn, ServerTimeColumn);
    emitChanged(statuses, StatusColumn, StatusColumn);
}

void QzenDaModel::emitChanged(const RowSpan& rows, int firstColumn, int lastColumn)
{
    if (rows.last >= 0)
        emit dataChanged(index(rows.first, firstColumn), index(rows.last, lastColumn));
}

void QzenDaModel::subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status)
{
    int serverId = -1;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        for (auto it = m_subscriptions.cbegin(); it != m_subscriptions.cend(); ++it) {
            if (it->subscription && it->handle == clientSubscriptionHandle)
                serverId = int(it.key());
        }
    }
    m_log.forServer(serverId).information(tr("Status of subscription %1 changed to %2")
                                              .arg(clientSubscriptionHandle)
                                              .arg(statusName(status.statusCode())));
    // The top bit marks a bad status code; good and uncertain ones are just logged.
    if (serverId >= 0 && (status.statusCode() & 0x80000000u)) {
        const quint32 code = status.statusCode();
        QMetaObject::invokeMethod(
            this, [this, clientSubscriptionHandle, code]() { subscriptionBroken(clientSubscriptionHandle, code); },
            Qt::QueuedConnection);
    }
}

void QzenDaModel::subscriptionBroken(quint32 handle, quint32 status)
{
    quint32 serverId = 0;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        auto it = m_subscriptions.begin();
        while (it != m_subscriptions.end() && !(it->subscription && it->handle == handle))
            ++it;
        // The subscription may have been dropped or replaced while this call was queued; then
        // there is nothing to undo.
        if (it == m_subscriptions.end())
            return;
        serverId = it.key();
        it->lastBadStatus = status;
        dropSubscription(serverId, *it);
    }
    m_itemIdRows.remove(serverId);
    int first = -1;
    int last = -1;
    for (int row = 0; row < m_items.size(); ++row) {
        QzenDaItem& item = m_items[row];
        if (item.serverId != serverId)
            continue;
        // An id of 0 marks a row without an item on the server, as monitoredBatches reads it. The
        // last value stays in the row.
        item.monitoredItemId = 0;
        item.requested = false;
        if (first < 0)
            first = row;
        last = row;
    }
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
    UaSession* session = m_app->session(serverId);
    if (session && session->isServerConnected())
        requestItems(serverId);
}
