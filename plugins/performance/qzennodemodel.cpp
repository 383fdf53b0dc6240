/*
 * Keeps a flat list of nodes from a single server, shown as a seven-column table, and fills in
 * their values by reading them on a worker. Nodes come in by drop, by a recursive browse or from
 * saved settings, and the model owns them as raw pointers. Worker functions get copies of the ids
 * and hand back a function that changes the list, so the list itself is not touched while a
 * service call runs. Since rows can change meanwhile, read results are matched by node id and not
 * by row. While the list is locked, read results are dropped and namespace changes are queued
 * until it is unlocked.
 */
#include "qzennodemodel.h"

#include "constants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenini.h>
#include <app/qzenattributeids.h>
#include <app/qzenbrowseall.h>
#include <app/qzenpluginlog.h>
#include <app/qzensettingkeys.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>

#include <opcua_identifiers.h>

#include <QMimeData>
#include <QSettings>

#include <QDeadlineTimer>
#include <QHash>
#include <QThread>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <set>

using namespace UaClientSdk;

namespace {

// Shared by the model's methods; forServer() is used where a message concerns a certain server.
const QzenPluginLog Log(QStringLiteral("Performance Plugin"));

QString text(const UaString& s) { return QString::fromUtf8(s.utf8Text()); }

} // namespace

QzenNodeModel::QzenNodeModel(QzenApplicationInterface* application, QObject* parent)
    : QAbstractItemModel(parent), m_pApplication(application), m_worker(application)
{
}

QzenNodeModel::~QzenNodeModel()
{
    // The worker is closed before the nodes are deleted, because the functions posted to it
    // capture this object.
    m_worker.close();
    qDeleteAll(m_nodes);
}

QModelIndex QzenNodeModel::index(int row, int column, const QModelIndex& parent) const
{
    // The table has no children, so a valid parent gives no index. The index carries no node
    // pointer; data() finds the node by its row.
    if (parent.isValid() || row < 0 || row >= m_nodes.size() || column < 0 || column > 6)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex QzenNodeModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int QzenNodeModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_nodes.size();
}

int QzenNodeModel::columnCount(const QModelIndex&) const
{
    return 7;
}

QVariant QzenNodeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_nodes.size())
        return QVariant();
    // Name, node id and value are the server's texts, of any length: the tool tip shows them whole
    // where the column cuts them.
    if (role == Qt::ToolTipRole && index.column() <= 2)
        role = Qt::DisplayRole;
    // The edit role gives the same text as the display role; other roles, apart from the tool tips
    // mapped above, have no data.
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    const QzenPerformanceNode* node = m_nodes.at(index.row());
    switch (index.column())
    {
    case 0:
        return node->displayName;
    case 1:
        return text(node->nodeId.fullText());
    case 2:
        return text(node->value.fullText());
    case 3:
        return m_pApplication->builtInTypeName(int(node->value.builtInTypeId()));
    case 4: {
        // The position of a word is its bit in the access level: 5 has bits 0 and 2 set and gives
        // "Readable, HistoryReadable". Bits above 3 are not shown.
        static const char* const words[] = {"Readable", "Writeable", "HistoryReadable", "HistoryWriteable"};
        QStringList set;
        for (int bit = 0; bit < 4; ++bit)
            if (node->userAccessLevel & (1u << bit))
                set.append(tr(words[bit]));
        return set.join(QStringLiteral(", "));
    }
    case 5:
        // A node without a value yet has no array type at all, which keeps it apart from a scalar.
        if (node->value.isNullValue())
            return QVariant();
        return node->value.isMatrix() ? QStringLiteral("Matrix") : node->value.isArray() ? QStringLiteral("Array") : QStringLiteral("Scalar");
    case 6: {
        if (!node->value.isArray() && !node->value.isMatrix())
            return QString();
        // Dimensions 2 and 3 are shown as "[2;3]".
        UaUInt32Array dimensions;
        node->value.arrayDimensions(dimensions);
        QStringList parts;
        for (OpcUa_UInt32 i = 0; i < dimensions.length(); ++i)
            parts.append(QString::number(dimensions[i]));
        return QStringLiteral("[%1]").arg(parts.join(QLatin1Char(';')));
    }
    default:
        return QVariant();
    }
}

QVariant QzenNodeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section)
    {
    case 0: return tr("Display Name");
    case 1: return tr("Node Id");
    case 2: return tr("Value");
    case 3: return tr("Data Type");
    case 4: return tr("User Access Level");
    case 5: return tr("Array Type");
    case 6: return tr("Array Dimensions");
    default: return QVariant();
    }
}

QStringList QzenNodeModel::mimeTypes() const
{
    return {QStringLiteral("application/UaNodeInformation")};
}

bool QzenNodeModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&)
{
    Log.debug(QStringLiteral("QzenNodeModel::dropMimeData"));
    int serverId = -1;
    QList<UaNodeId> nodeIds;
    QList<int> nodeClasses;
    // The server id stays -1 and the lists stay empty unless the decoder fills them. That is why
    // the class is fetched with value(0), which gives 0 for an empty list instead of failing.
    m_pApplication->decodeNodeInformation(data, &serverId, &nodeIds, nullptr, &nodeClasses);
    if (nodeIds.size() == 1 && nodeClasses.value(0) == OpcUa_NodeClass_Object
        && Qzen::question(nullptr, tr("Recursively Add Nodes"),
                          tr("This will recursively add all variables and variable types that are referenced hierarchically by '%1' to the performance view.\n"
                             "This might take a long time, do you want to continue?")
                              .arg(text(nodeIds.first().fullText())),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
               == QMessageBox::Yes)
    {
        // The recursive way needs a session to browse with. Without one, or when the question is
        // answered with No, the object itself goes to addNodes() like any other dropped node.
        if (serverId >= 0 && m_pApplication->session(unsigned(serverId))) {
            addChildrenOf(serverId, nodeIds.first());
            return true;
        }
    }
    // The drop is reported as handled even when addNodes() turns the nodes away; the reason then
    // stands in the log.
    addNodes(serverId, nodeIds);
    return true;
}

// Browses below the object on the worker and adds the variables and variable types found, at most
// the child node limit of them (0: no limit).
void QzenNodeModel::addChildrenOf(int serverId, const UaNodeId& object)
{
    bool ok = false;
    // Text that is not a number counts as no limit too, just like 0. No limit is expressed as the
    // largest 32-bit value, so the browse needs no special case.
    quint32 max = m_pApplication->setting(QLatin1String(QzenSettingKey::MaxRecursiveChildNodes), 1000).toUInt(&ok);
    if (!ok || max == 0)
        max = 0xFFFFFFFFu;
    m_worker.post(this, unsigned(serverId),
        [this, serverId, object, max](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            // The limit was read before posting, so a setting changed during the browse takes
            // effect with the next one.
            const QzenVariablesBelow below = qzenVariablesBelow(session, settings, object, max);
            return [this, serverId, object, below]() {
                // A failed browse does not discard the rest: the nodes found elsewhere are still
                // added below.
                if (below.failedBrowses > 0)
                    Log.forServer(serverId).error(tr("Browsing the variables below '%1' failed [ret = %2]")
                                                      .arg(text(object.fullText()),
                                                           m_pApplication->statusCodeText(below.status)));
                if (below.limited)
                    Log.forServer(serverId).information(
                        tr("Maximum number of matching child nodes reached (setting '%1')")
                            .arg(QLatin1String(QzenSettingKey::MaxRecursiveChildNodes)));
                // A run started meanwhile has taken its list: the nodes found would be shown, not run.
                if (!m_accepting && !below.nodes.isEmpty())
                    Log.forServer(serverId).warning(
                        tr("A test was started before the variables below '%1' were found, %2 nodes not added")
                            .arg(text(object.fullText()))
                            .arg(below.nodes.size()));
                else
                    addNodes(serverId, below.nodes);
                // Sent whether nodes were added, refused or not found, so a listener waiting for
                // the browse is released in each of these cases.
                emit sigDropFinished();
            };
        });
}

Qt::ItemFlags QzenNodeModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the free area of the view. Allowing drops there is what lets an
    // empty table take its first node.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
}

void QzenNodeModel::addNodes(int projectServerId, const QList<UaNodeId>& nodeIds)
{
    if (projectServerId == m_serverId && nodeIds.isEmpty())
        return;
    // The list can change its server just while it is empty or has none, and just when there are
    // nodes to add. With rows from server 1 listed, nodes from server 2 are refused; once those
    // rows are removed, they are accepted.
    if (projectServerId != m_serverId && ((m_serverId != -1 && !m_nodes.isEmpty()) || nodeIds.isEmpty()))
    {
        Log.warning(
            QStringLiteral("QzenNodeModel::addNodes: Only items of the same server can be added to performance view"));
        return;
    }
    m_serverId = projectServerId;
    const bool duplicates = m_pApplication->setting(QLatin1String(QzenPerformanceKey::AllowDuplicates)).toBool();
    // The nodes already listed, looked up in one set (not a scan per dropped node).
    std::set<UaNodeId> listed;
    if (!duplicates)
        for (const QzenPerformanceNode* node : qAsConst(m_nodes))
            listed.insert(node->nodeId);
    // Collected first, because beginInsertRows() needs the exact range before the list changes.
    QVector<QzenPerformanceNode*> added;
    for (const UaNodeId& id : nodeIds)
    {
        if (!duplicates && listed.count(id) > 0)
        {
            Log.warning(tr("QzenNodeModel::addNodes: Node %1 already in list, ignoring it!").arg(text(id.fullText())));
            continue;
        }
        auto* node = new QzenPerformanceNode;
        node->displayName = m_pApplication->nodeDisplayName(unsigned(projectServerId), id, false);
        node->nodeId = id;
        added.append(node);
    }
    // Without this, the range announced below would end before it starts, which Qt does not allow.
    if (added.isEmpty())
        return;
    // The last row is inclusive: two nodes added to three rows are announced as rows 3 to 4.
    beginInsertRows(QModelIndex(), m_nodes.size(), m_nodes.size() + added.size() - 1);
    m_nodes += added;
    endInsertRows();
    emit sigNodeCountChanged(m_nodes.size());
}

bool QzenNodeModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // The last row is inclusive: row 2 with count 3 gives 4, so at least five rows must exist. A
    // range that does not fit is refused as a whole.
    const int last = row + count - 1;
    if (parent.isValid() || row < 0 || row >= m_nodes.size() || count < 1 || last >= m_nodes.size())
        return false;
    // The nodes are deleted between the begin and end calls, so that views have let go of the rows
    // before they vanish.
    beginRemoveRows(QModelIndex(), row, last);
    for (int i = row; i <= last; ++i)
        delete m_nodes.at(i);
    m_nodes.remove(row, count);
    endRemoveRows();
    emit sigNodeCountChanged(m_nodes.size());
    return true;
}

struct QzenNodeModel::ReadResult {
    // Filled on the worker and then read by applyRead(). The vectors are indexed like the list of
    // ids that was sent, not like the rows of the model.
    quint32 valueStatus = 0;    // service result of the Value read
    QVector<quint32> valueCodes; // per node, when the service result was Good
    QVector<UaVariant> values;
    bool levelsRead = false;    // the UserAccessLevel read was made
    quint32 levelStatus = 0;
    QVector<int> levels;        // per node; -1 when not read
};

void QzenNodeModel::waitForWorker()
{
    // Work runs in order: once this marker ran, the reads and browses before it have ended.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // One call timeout for each piece of work still pending and one for the marker: with two
    // pending, the wait lasts at most three timeouts.
    const int timeout = (m_worker.pending() + 1) * qzenCallTimeout(m_pApplication);
    m_worker.postLocal(nullptr, [ran] {
        *ran = true;
        return QzenWorker::Apply();
    });
    QDeadlineTimer deadline(timeout);
    // Sleeping instead of running an event loop keeps the calling thread from re-entering the
    // model during the wait. When the deadline passes, the method returns without reporting it.
    while (!*ran && !deadline.hasExpired())
        QThread::msleep(1);
}

void QzenNodeModel::drain(unsigned int projectServerId)
{
    m_worker.drain(projectServerId);
}

void QzenNodeModel::sltRefreshValues()
{
    Log.forServer(m_serverId).information(QStringLiteral("Reading current node values"));
    // Each refresh gets a new serial, and the same number is stored as finished when it ends.
    // Comparing the two tells whether the latest refresh or an earlier one has ended.
    const quint64 serial = ++m_refreshSerial;
    // With nothing to read or no session, the refresh ends at once as Good, and the signal is sent
    // before this method returns.
    if (m_serverId < 0 || m_nodes.isEmpty() || !m_pApplication->session(unsigned(m_serverId))) {
        m_finishedRefresh = serial;
        m_finishedRefreshStatus = OpcUa_Good;
        emit sigRefreshFinished();
        return;
    }
    // The ids are copied here because the worker must not look into the node list, which can
    // change while it reads.
    QVector<UaNodeId> ids;
    ids.reserve(m_nodes.size());
    for (const QzenPerformanceNode* node : qAsConst(m_nodes))
        ids.append(node->nodeId);
    const int serverId = m_serverId;

    m_worker.post(this, unsigned(serverId),
        [this, ids, serverId, serial](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            // Reads one attribute for the chosen positions in the id list. Result i belongs to
            // rows.at(i), not to position i of the id list.
            auto read = [&](const QVector<int>& rows, OpcUa_UInt32 attribute, UaDataValues& values) {
                UaReadValueIds request;
                request.allocate(OpcUa_UInt32(rows.size()));
                for (int i = 0; i < rows.size(); ++i) {
                    ids.at(rows.at(i)).copyOut(&request[OpcUa_UInt32(i)].NodeId);
                    request[OpcUa_UInt32(i)].AttributeId = attribute;
                }
                UaDiagnosticInfos diagnostics;
                UaStatus status
                    = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, request, values, diagnostics);
                // A Good answer of the wrong length is turned into an error, so after a Good
                // status the callers can index the values up to the number of rows asked for.
                if (status.isGood() && values.length() != request.length())
                    status = UaStatus(OpcUa_BadUnexpectedError);
                return quint32(status.statusCode());
            };
            auto result = std::make_shared<ReadResult>();
            QVector<int> all(ids.size());
            std::iota(all.begin(), all.end(), 0);
            UaDataValues values;
            result->valueStatus = read(all, QzenAttribute::Value, values);
            if (OpcUa_IsGood(result->valueStatus)) {
                result->valueCodes.resize(ids.size());
                result->values.resize(ids.size());
                // The access level is asked just for nodes whose value could be read. If the
                // second of three nodes failed, this holds 0 and 2, and level result 1 is stored
                // at position 2.
                QVector<int> readable;
                for (int i = 0; i < ids.size(); ++i) {
                    const OpcUa_DataValue& value = values[OpcUa_UInt32(i)];
                    result->valueCodes[i] = value.StatusCode;
                    if (OpcUa_IsGood(value.StatusCode)) {
                        result->values[i] = UaVariant(value.Value);
                        readable.append(i);
                    }
                }
                UaDataValues levels;
                result->levelsRead = true;
                // Filled with -1 first, so a level that fails to arrive differs from a real level
                // of 0.
                result->levels.fill(-1, ids.size());
                result->levelStatus = read(readable, QzenAttribute::UserAccessLevel, levels);
                if (OpcUa_IsGood(result->levelStatus)) {
                    for (int i = 0; i < readable.size(); ++i) {
                        const OpcUa_DataValue& value = levels[OpcUa_UInt32(i)];
                        // The type is checked before the byte is taken, because the value is a
                        // union and another type would be misread.
                        if (OpcUa_IsGood(value.StatusCode) && value.Value.Datatype == OpcUaType_Byte
                            && value.Value.ArrayType == OpcUa_VariantArrayType_Scalar)
                            result->levels[readable.at(i)] = value.Value.Value.Byte;
                    }
                }
            }
            return [this, serverId, ids, result, serial]() {
                // Set before applyRead(), which sends the finished signal: a listener asking at
                // that moment must see this serial.
                m_finishedRefresh = serial;
                applyRead(serverId, ids, *result);
            };
        });
}

// Results go to the rows that hold the same node of the same server now; rows added since the
// read started keep their state, rows removed since are simply not found.
void QzenNodeModel::applyRead(int serverId, const QVector<UaNodeId>& ids, const ReadResult& result)
{
    // Dropped: its values are not the list's.
    m_finishedRefreshStatus = serverId != m_serverId || m_locked ? OpcUa_BadInvalidState : result.valueStatus;
    // The list may have been locked or moved to another server since the read was posted. The
    // signal is sent all the same, so no listener waits in vain.
    if (serverId != m_serverId || m_locked)
    {
        emit sigRefreshFinished();
        return;
    }
    auto logError = [this](quint32 status) {
        Log.forServer(m_serverId)
            .warning(
                QStringLiteral("UaSession::read() returned error (%1)").arg(m_pApplication->statusCodeText(status)));
    };
    // When the whole service call failed, nothing is known about the single nodes, so the rows and
    // their old values stay.
    if (OpcUa_IsNotGood(result.valueStatus)) {
        logError(result.valueStatus);
        emit sigRefreshFinished();
        return;
    }
    // Finds the result of a row without a search through all ids. For a node listed twice the
    // later position replaces the earlier one, and both rows take that result.
    QHash<QString, int> position; // node id (full text) -> index into ids
    for (int i = 0; i < ids.size(); ++i)
        position.insert(text(ids.at(i).fullText()), i);
    // Failed rows are just marked in this pass; removing them now would shift the rows still to be
    // visited.
    QVector<bool> failed(m_nodes.size(), false);
    bool anyFailed = false;
    for (int row = 0; row < m_nodes.size(); ++row)
    {
        QzenPerformanceNode* node = m_nodes.at(row);
        const QString key = text(node->nodeId.fullText());
        const auto it = position.constFind(key);
        if (it == position.constEnd() || !(ids.at(it.value()) == node->nodeId))
            continue;
        const int i = it.value();
        if (OpcUa_IsNotGood(result.valueCodes.at(i))) {
            Log.forServer(m_serverId)
                .warning(QStringLiteral("Could not read value attribute of node %1 (%2), removing it")
                             .arg(node->displayName, key));
            failed[row] = anyFailed = true;
            continue;
        }
        node->value = result.values.at(i);
        // Without a level the node keeps its former one, while the value is replaced in any case.
        if (result.levels.value(i, -1) >= 0)
            node->userAccessLevel = quint8(result.levels.at(i));
        // Columns 2 to 6 are all drawn from the value or the access level; name and node id are
        // unchanged.
        emit dataChanged(index(row, 2), index(row, 6));
    }
    if (anyFailed)
    {
        // Going from the bottom up keeps the marks in step with the rows: if rows 1 and 3 failed,
        // removing 3 first leaves row 1 in its place.
        for (int row = m_nodes.size() - 1; row >= 0; --row)
        {
            if (!failed.at(row))
                continue;
            beginRemoveRows(QModelIndex(), row, row);
            delete m_nodes.at(row);
            m_nodes.remove(row);
            endRemoveRows();
        }
        emit sigNodeCountChanged(m_nodes.size());
    }
    // A failed access level read is logged after the values have been applied, so it does not undo
    // them.
    if (result.levelsRead && OpcUa_IsNotGood(result.levelStatus))
        logError(result.levelStatus);
    emit sigRefreshFinished();
}

void QzenNodeModel::remapNamespaces(const NamespaceMap& map)
{
    // Locked means that neither the ids nor the rows may change, so the map is kept for
    // setLocked(false).
    if (m_locked)
        m_pendingRemaps.append(map);
    else
        applyRemap(map);
}

void QzenNodeModel::setLocked(bool locked)
{
    m_locked = locked;
    if (locked)
        return;
    // The maps are applied in the order they came, since each starts from the indexes the one
    // before produced: 2 to 3 and then 3 to 5 takes a node from 2 to 5. The queue is emptied
    // before the signals of the first map go out.
    const QList<NamespaceMap> pending = m_pendingRemaps;
    m_pendingRemaps.clear();
    for (const NamespaceMap& map : pending)
        applyRemap(map);
}

void QzenNodeModel::applyRemap(const NamespaceMap& map)
{
    const int before = m_nodes.size();
    // The row advances just when its node is kept; after a removal the next node has moved into
    // the same row.
    for (int row = 0; row < m_nodes.size();)
    {
        QzenPerformanceNode* node = m_nodes.at(row);
        const auto it = map.constFind(node->nodeId.nsIndex());
        if (it != map.constEnd())
        {
            node->nodeId.changeNamespaceIndex(it.value());
            emit dataChanged(index(row, 1), index(row, 1));
            ++row;
            continue;
        }
        // A namespace without an entry in the map no longer exists for this list, so its nodes are
        // removed.
        beginRemoveRows(QModelIndex(), row, row);
        delete node;
        m_nodes.remove(row);
        endRemoveRows();
    }
    if (m_nodes.size() != before)
        emit sigNodeCountChanged(m_nodes.size());
}

void QzenNodeModel::saveNodes(QSettings* settings) const
{
    settings->setValue(QStringLiteral("Server"), m_serverId);
    settings->beginGroup(QStringLiteral("Nodes"));
    // The key is the row number, from which restoreNodes() rebuilds the order. Values and display
    // names are not saved.
    for (int i = 0; i < m_nodes.size(); ++i)
        settings->setValue(QString::number(i), text(m_nodes.at(i)->nodeId.xmlText()));
    settings->endGroup();
}

void QzenNodeModel::restoreNodes(QSettings* settings, const QMap<quint32, quint32>& serverMap)
{
    if (settings->contains(QStringLiteral("Server")))
    {
        bool ok = false;
        // The map leads from the saved server id to the one in the project now. A saved -1,
        // meaning no server, finds no entry and gives -1 again.
        const uint saved = settings->value(QStringLiteral("Server")).toUInt(&ok);
        // A server the project no longer has leaves the list without one.
        m_serverId = ok && serverMap.contains(saved) ? int(serverMap.value(saved)) : -1;
    }
    settings->beginGroup(QStringLiteral("Nodes"));
    // Row order, not text order ("10" after "9").
    const QStringList keys = QzenIni::numberedOrder(settings->childKeys());
    QVector<QzenPerformanceNode*> added;
    for (const QString& key : qAsConst(keys))
    {
        const UaNodeId id = UaNodeId::parseXmlText(UaString(settings->value(key).toString().toUtf8().constData()));
        // An entry that does not give a usable node id is skipped, and the others are still
        // restored.
        if (id.isNullId())
            continue;
        // Just the id is set here; the value comes with a later refresh. The nodes are appended to
        // rows already present, without the duplicate check of addNodes().
        auto* node = new QzenPerformanceNode;
        node->nodeId = id;
        added.append(node);
    }
    settings->endGroup();
    if (added.isEmpty())
        return;
    beginInsertRows(QModelIndex(), m_nodes.size(), m_nodes.size() + added.size() - 1);
    m_nodes += added;
    endInsertRows();
    emit sigNodeCountChanged(m_nodes.size());
}
