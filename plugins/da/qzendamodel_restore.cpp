// The data access model's rows restored from a project file's keys in parts, so that many thousands
// of rows never hold the GUI thread for long.
#include "qzendamodel.h"

#include <uabase/uastring.h>

#include <QElapsedTimer>
#include <QTimer>

struct QzenDaModel::PendingRestore
{
    QVariantMap file;  // shared with the reader's copy
    QString prefix;
    QMap<int, int> serverMap;
    QVariantMap::const_iterator next;
    // The item being read and the items of its server not yet appended.
    QString serverGroup;
    QString itemGroup;
    quint32 serverId = NoServer;
    QzenDaItem item;
    bool hasItem = false;
    QList<QzenDaItem> items;
};

namespace {

// One setting of an item ("NodeId", "MonitoringParameters/QueueSize", "Filter/Trigger" ...).
void readSetting(QzenDaItem& item, const QStringRef& name, const QVariant& value)
{
    if (name == QLatin1String("DisplayName"))
        item.displayName = value.toString();
    else if (name == QLatin1String("NodeId"))
        item.nodeId = UaNodeId::parseXmlText(UaString(value.toString().toUtf8().constData()));
    else if (name == QLatin1String("Status"))
        item.connectionStatus = value.toInt();
    else if (name == QLatin1String("MonitoringMode")) {
        const int mode = value.toInt();
        item.monitoringMode = mode >= 0 && mode <= 2 ? mode : 2;
    } else if (name == QLatin1String("MonitoringParameters/DiscardOldest"))
        item.discardOldest = value.toBool();
    else if (name == QLatin1String("MonitoringParameters/QueueSize"))
        item.queueSize = value.toUInt();
    else if (name == QLatin1String("MonitoringParameters/SamplingInterval"))
        item.samplingInterval = value.toDouble();
    if (name.startsWith(QLatin1String("Filter/"))) {
        item.hasFilter = true;
        if (name == QLatin1String("Filter/Trigger"))
            item.filterTrigger = value.toUInt();
        else if (name == QLatin1String("Filter/DeadbandType"))
            item.deadbandType = value.toUInt();
        else if (name == QLatin1String("Filter/DeadbandValue"))
            item.deadbandValue = value.toDouble();
    }
}

} // namespace

void QzenDaModel::restoreItems(const QVariantMap& file, const QString& itemsPrefix, const QMap<int, int>& serverMap)
{
    finishRestore();
    auto restore = std::make_shared<PendingRestore>();
    restore->file = file;
    restore->prefix = itemsPrefix;
    restore->serverMap = serverMap;
    // Through a const map: the non-const lowerBound() would detach, copying every key of the file on
    // the GUI thread (and freeing the copy when the restore ends).
    restore->next = qAsConst(restore->file).lowerBound(itemsPrefix);
    m_restore = restore;
    continueRestore(restore);
}

void QzenDaModel::continueRestore(const std::shared_ptr<PendingRestore>& restore)
{
    // A part of a few milliseconds a turn of the event loop; a later restore or finishRestore()
    // ends this one's turns.
    if (m_restore != restore || !restoreSome(4000000))
        return;
    const std::weak_ptr<PendingRestore> weak = restore;
    QTimer::singleShot(0, this, [this, weak] {
        if (const std::shared_ptr<PendingRestore> next = weak.lock())
            continueRestore(next);
    });
}

void QzenDaModel::finishRestore()
{
    if (m_restore)
        restoreSome(0);
}

bool QzenDaModel::restoreSome(qint64 budgetNanoseconds)
{
    PendingRestore& r = *m_restore;
    QElapsedTimer timer;
    timer.start();
    // The items read to the end; with the one being read when its server's group ends.
    const auto appendItems = [this, &r](bool withCurrent) {
        if (withCurrent && r.hasItem) {
            r.items.append(r.item);
            r.hasItem = false;
        }
        if (!r.items.isEmpty())
            addItems(r.serverId, r.items);
        r.items.clear();
    };
    const QVariantMap::const_iterator end = r.file.cend();
    int sinceCheck = 0;
    for (; r.next != end && r.next.key().startsWith(r.prefix); ++r.next) {
        if (budgetNanoseconds > 0 && ++sinceCheck == 256) {
            sinceCheck = 0;
            if (timer.nsecsElapsed() >= budgetNanoseconds) {
                appendItems(false);
                return true;
            }
        }
        // "<server>/<item>/<setting>"; keys directly in a server's group are no item's.
        const QString& key = r.next.key();
        const int serverEnd = key.indexOf(QLatin1Char('/'), r.prefix.size());
        const int itemEnd = serverEnd < 0 ? -1 : key.indexOf(QLatin1Char('/'), serverEnd + 1);
        if (itemEnd < 0)
            continue;
        const QStringRef serverGroup = key.midRef(r.prefix.size(), serverEnd - r.prefix.size());
        const QStringRef itemGroup = key.midRef(serverEnd + 1, itemEnd - serverEnd - 1);
        if (serverGroup != r.serverGroup) {
            appendItems(true);
            r.serverGroup = serverGroup.toString();
            r.itemGroup.clear();
            bool ok = false;
            const int saved = serverGroup.toInt(&ok);
            // A server the project no longer has: its rows stay, bound to no server (never to server 0).
            r.serverId = ok && r.serverMap.contains(saved) ? quint32(r.serverMap.value(saved)) : NoServer;
        }
        if (!r.hasItem || itemGroup != r.itemGroup) {
            if (r.hasItem)
                r.items.append(r.item);
            r.item = QzenDaItem();
            r.hasItem = true;
            r.itemGroup = itemGroup.toString();
        }
        readSetting(r.item, key.midRef(itemEnd + 1), r.next.value());
    }
    appendItems(true);
    m_restore.reset();
    return false;
}
