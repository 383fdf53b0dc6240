// The data access model's rows restored from a project file's keys in parts, so that many thousands
// of rows never hold the GUI thread for long.
#include "qzendamodel.h"

#include <app/qzenini.h>
#include <uabase/uastring.h>

#include <QElapsedTimer>
#include <QTimer>

#include <vector>

struct QzenDaModel::PendingRestore
{
    QVariantMap file;  // shared with the reader's copy
    QMap<int, int> serverMap;
    // The items' groups ("<server>/<item>/") in the order of their numbers, the next to read, and
    // the items of the server being read not yet appended.
    struct Entry
    {
        int server;  // index in servers
        QVariantMap::const_iterator begin;
        QVariantMap::const_iterator end;
        int settingsAt;  // where a key's setting name starts
    };
    QStringList servers;
    std::vector<Entry> entries;
    size_t next = 0;
    int server = -1;
    quint32 serverId = NoServer;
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
    restore->serverMap = serverMap;
    // Through a const map: a non-const lookup would detach, copying every key of the file on the GUI
    // thread. Rows come back in the order of the groups' numbers, not of their texts: the saved
    // handles are padded to three digits only, so "1000" sorts before "996" as text.
    const QVariantMap& keys = qAsConst(restore->file);
    for (const QzenIni::GroupRange& server : QzenIni::numberedGroups(keys, itemsPrefix)) {
        const QString serverPrefix = itemsPrefix + server.name + QLatin1Char('/');
        const int index = restore->servers.size();
        restore->servers.append(server.name);
        for (const QzenIni::GroupRange& item : QzenIni::numberedGroups(keys, serverPrefix))
            restore->entries.push_back({index, item.begin, item.end, serverPrefix.size() + item.name.size() + 1});
    }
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
    const auto appendRead = [this, &r] {
        if (!r.items.isEmpty())
            appendItems(r.serverId, r.items, false);
        r.items.clear();
    };
    int sinceCheck = 0;
    for (; r.next < r.entries.size(); ++r.next) {
        if (budgetNanoseconds > 0 && ++sinceCheck == 32) {
            sinceCheck = 0;
            if (timer.nsecsElapsed() >= budgetNanoseconds) {
                appendRead();
                return true;
            }
        }
        const PendingRestore::Entry& entry = r.entries[r.next];
        if (entry.server != r.server) {
            appendRead();
            r.server = entry.server;
            bool ok = false;
            const int saved = r.servers.at(entry.server).toInt(&ok);
            // A server the project no longer has: its rows stay, bound to no server (never to server 0).
            r.serverId = ok && r.serverMap.contains(saved) ? quint32(r.serverMap.value(saved)) : NoServer;
        }
        QzenDaItem item;
        for (auto it = entry.begin; it != entry.end; ++it)
            readSetting(item, it.key().midRef(entry.settingsAt), it.value());
        r.items.append(item);
    }
    appendRead();
    m_restore.reset();
    return false;
}
