/*
 * Holds the items of a trend view, one row each, and takes them through adding, restoring, editing
 * and removal. A new node passes from addNode through checkNode, run as a worker job, to
 * finishAdd, which appends the row or refuses it; addFinished tells the outcome. Until then the
 * node waits in m_pending, where namespace changes and the removal of its server still reach it.
 * Saved items come in through restoreItems without that check. Before rows go,
 * itemsAboutToBeRemoved gives their ids while the items can still be looked up.
 */
#include "qzentrenditemmodel.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzenini.h>
#include <app/qzennodedragdata.h>
#include <app/qzensettingkeys.h>
#include <app/qzenworker.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>
#include <uaclient/uasession.h>

#include <QApplication>
#include <QColor>
#include <QMimeData>
#include <QPalette>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <functional>

using namespace UaClientSdk;

namespace {

// One counter serves all models of the process, so an id tells items of different models apart,
// and unlike a row number it does not shift when other rows go.
std::atomic_int g_nextItemId{1};

QString idText(const UaNodeId& nodeId)
{
    return QString::fromUtf8(nodeId.identifierText().utf8Text());
}

} // namespace

// Maps a colour name to whether it is taken. The map is shared by all models, so items of
// different trend views get different colours as long as free ones remain. Iteration follows the
// sorted names, not the order of insertion.
QMap<QString, bool>& QzenTrendItemModel::usedColors()
{
    static QMap<QString, bool> colors;
    return colors;
}

QzenTrendItemModel::QzenTrendItemModel(QObject* parent)
    : QAbstractItemModel(parent), m_app(QzenApplicationInterface::processInterface()), m_log(tr("History Plugin"))
{
    qRegisterMetaType<QwtPlotCurve*>("QwtPlotCurve*");
    qRegisterMetaType<QTreeView*>("QTreeView*");
    QMap<QString, bool>& colors = usedColors();
    // Only the first model fills the palette. Filling it again would reset the marks of colours
    // that items of other models already use.
    if (colors.isEmpty())
    {
        for (const char* name : {"red", "green", "blue", "cyan", "magenta", "yellow", "darkorange", "darkslategrey", "greenyellow"})
            colors.insert(QLatin1String(name), false);
    }
}

// m_worker goes first of the members: a running check ends (bounded); its result is dropped.
QzenTrendItemModel::~QzenTrendItemModel() = default;

// Asks the server for all that finishAdd needs: the access level and display name in one read,
// then the Stepped property, found by a browse path and read by a third call. It works from its
// arguments alone and touches no rows, because it runs inside the worker's job. A failed step is
// logged and leaves its field of the result as it was, so a node counts as historizing only when
// the server has said so.
QzenTrendNodeCheck QzenTrendItemModel::checkNode(
    QzenApplicationInterface* app, UaSession& session, int serverId, const UaNodeId& nodeId)
{
    QzenTrendNodeCheck check;
    const QzenPluginLog log = QzenPluginLog(tr("History Plugin")).forServer(serverId);
    auto statusText = [&](OpcUa_StatusCode code) { return app->statusCodeText(code); };
    ServiceSettings settings;
    settings.CallTimeout = OpcUa_UInt32(qzenCallTimeout(app));

    // The display name comes with the access level, so the GUI thread never has to ask for it.
    UaReadValueIds toRead;
    toRead.allocate(2);
    nodeId.copyOut(&toRead[0].NodeId);
    toRead[0].AttributeId = QzenAttribute::UserAccessLevel;
    nodeId.copyOut(&toRead[1].NodeId);
    toRead[1].AttributeId = QzenAttribute::DisplayName;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    // The order of the tests matters: the values may be indexed only after the call was good and
    // exactly two of them came back. OpcUa_BadAttributeIdInvalid is not logged, as it is the
    // normal answer of a node that is no variable and so has no access level.
    UaStatus status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, values, diagnostics);
    if (!status.isGood())
        log.error(tr("Read failed with status code %1.").arg(statusText(status.statusCode())));
    else if (values.length() != 2)
        log.error(tr("Read failed with status code %1.").arg(statusText(OpcUa_BadUnexpectedError)));
    else if (!OpcUa_IsGood(values[0].StatusCode))
    {
        if (values[0].StatusCode != OpcUa_BadAttributeIdInvalid)
            log.error(tr("Read UserAccessLevel attribute on node %1 failed with status code %2.")
                         .arg(idText(nodeId), statusText(values[0].StatusCode)));
    }
    else
    {
        OpcUa_Byte level = 0;
        // In UserAccessLevel the bit of value 4 grants reading of history. A level of 5 (bits 4
        // and 1) passes, a level of 3 (bits 2 and 1) does not.
        if (OpcUa_IsGood(UaVariant(values[0].Value).convertToByte(level)))
            check.historizing = (level & 4) != 0;
        // The variant's value is a union, so type and array kind must be tested before the
        // LocalizedText pointer is used. If the name is missing, finishAdd shows the node's
        // identifier instead.
        const OpcUa_Variant& name = values[1].Value;
        if (OpcUa_IsGood(values[1].StatusCode) && name.Datatype == OpcUaType_LocalizedText
            && name.ArrayType == OpcUa_VariantArrayType_Scalar && name.Value.LocalizedText)
            check.displayName = QString::fromUtf8(UaString(name.Value.LocalizedText->Text).utf8Text());
    }

    UaBrowsePaths paths;
    paths.allocate(1);
    nodeId.copyOut(&paths[0].StartingNode);
    UaRelativePathElements elements;
    elements.allocate(2);
    // In namespace 0, 56 is the reference type HasHistoricalConfiguration and 46 is HasProperty.
    // The path thus leads from the node to its HA Configuration object and on to the Stepped
    // property of that object.
    UaNodeId(56, 0).copyOut(&elements[0].ReferenceTypeId);
    UaQualifiedName(UaString("HA Configuration"), 0).copyOut(&elements[0].TargetName);
    UaNodeId(46, 0).copyOut(&elements[1].ReferenceTypeId);
    UaQualifiedName(UaString("Stepped"), 0).copyOut(&elements[1].TargetName);
    for (OpcUa_UInt32 i = 0; i < 2; i++)
    {
        // Only forward references of exactly these two types are followed; subtypes do not match.
        elements[i].IsInverse = OpcUa_False;
        elements[i].IncludeSubtypes = OpcUa_False;
    }
    // The length has to be taken before releaseRaw, which hands the elements over to the path and
    // leaves the array object empty. From then on the path frees them.
    paths[0].RelativePath.NoOfElements = OpcUa_Int32(elements.length());
    paths[0].RelativePath.Elements = elements.releaseRaw();
    UaBrowsePathResults results;
    status = session.translateBrowsePathsToNodeIds(settings, paths, results, diagnostics);
    if (!status.isGood())
        log.error(tr("TranslateBrowsePathsToNodeIds failed with status code %1.").arg(statusText(status.statusCode())));
    else if (results.length() == 1)
    {
        // The property is read only if the path ends at exactly one target. OpcUa_BadNoMatch is
        // not logged, since many nodes have no history configuration; the step flag then stays
        // untouched.
        const OpcUa_BrowsePathResult& path = results[0];
        if (OpcUa_IsGood(path.StatusCode) && path.NoOfTargets == 1 && path.Targets)
        {
            UaReadValueIds property;
            property.allocate(1);
            OpcUa_NodeId_CopyTo(&path.Targets[0].TargetId.NodeId, &property[0].NodeId);
            property[0].AttributeId = QzenAttribute::Value;
            status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, property, values, diagnostics);
            if (!status.isGood())
                log.error(tr("Read property Stepped failed with status code %1.").arg(statusText(status.statusCode())));
            else if (values.length() != 1 || !OpcUa_IsGood(values[0].StatusCode))
                log.error(tr("Read property Stepped of node %1 failed with status code %2.")
                             .arg(idText(nodeId), statusText(values.length() == 1 ? values[0].StatusCode
                                                                                  : OpcUa_BadUnexpectedError)));
            else
            {
                bool stepped = false;
                if (OpcUa_IsGood(UaVariant(values[0].Value).convertToBoolean(stepped)))
                {
                    log.debug(tr("Get stepped property of node %1 returned %2.")
                                .arg(idText(nodeId), stepped ? QStringLiteral("true") : QStringLiteral("false")));
                    check.stepped = stepped;
                }
            }
        }
        else if (!OpcUa_IsGood(path.StatusCode) && path.StatusCode != OpcUa_BadNoMatch)
            log.error(tr("Get stepped property of node %1 failed with status code %2.")
                         .arg(idText(nodeId), statusText(path.StatusCode)));
    }
    return check;
}

// Starts the add of a node, or refuses it at once if it is already shown, already being checked or
// without a session. The duplicate test comes before the refusal for the missing session, so a
// node already in the list is reported as such even while its server is disconnected.
void QzenTrendItemModel::addNode(int serverId, const UaNodeId& nodeId)
{
    if (!m_app)
        return;
    const bool hasSession = m_app->session(unsigned(serverId)) != nullptr;
    const QzenPluginLog log = m_log.forServer(serverId);
    if (!hasSession)
        log.information(tr("Session object invalid."));
    bool duplicate = false;
    for (const auto& item : m_items)
        duplicate = duplicate || (item->serverId == serverId && item->nodeId == nodeId);
    // Nodes still being checked have no row yet, so without this loop the same node dropped twice
    // in quick succession would be checked twice. The comparison uses the current id, which
    // follows namespace changes; entries whose namespace is gone do not block a new add.
    for (const auto& pending : m_pending)
        duplicate = duplicate || (pending.serverId == serverId && !pending.gone && pending.current == nodeId);
    if (duplicate)
    {
        log.information(tr("Added item already showing in current HistoryTrendView."));
        emit addFinished(false);
        return;
    }
    if (!hasSession)
    {
        log.warning(tr("Added item does not support historizing."));
        emit addFinished(false);
        return;
    }
    if (!m_worker)
        m_worker = std::make_unique<QzenWorker>(m_app);
    // The entry must be in the list before the job is posted, because finishAdd drops a result it
    // finds no entry for. The id is stored twice: asked stays as the job knows it, current is
    // changed along with the server's namespaces.
    m_pending.append({serverId, nodeId, nodeId, false});
    m_worker->post(this, unsigned(serverId),
        [this, app = m_app, serverId, nodeId](UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings&) {
            // The job makes the server calls and returns a second function, which carries the
            // result to finishAdd. The values are captured by copy, as the caller's node id may be
            // gone by then.
            const QzenTrendNodeCheck check = checkNode(app, session, serverId, nodeId);
            return [this, serverId, nodeId, check] { finishAdd(serverId, nodeId, check); };
        });
}

// Completes an add once its check is back. The entry is searched by the id the job started with,
// while the row gets the current one: a node asked for in namespace 2 that moved to 3 meanwhile is
// found by 2 and stored with 3.
void QzenTrendItemModel::finishAdd(int serverId, const UaNodeId& nodeId, QzenTrendNodeCheck check)
{
    // Not pending any more: its server was removed meanwhile, and its add has ended.
    const auto pending = std::find_if(m_pending.begin(), m_pending.end(),
        [&](const PendingCheck& p) { return p.serverId == serverId && p.asked == nodeId; });
    if (pending == m_pending.end())
        return;
    // Copied first, because erase invalidates the iterator. The entry leaves the list before any
    // signal goes out, so a slot that adds the node again is not refused over this finished check.
    const PendingCheck asked = *pending;
    m_pending.erase(pending);
    // Its namespace left the server meanwhile: it goes as the rows of that namespace went.
    if (asked.gone)
    {
        emit addFinished(false);
        return;
    }
    // A saved item of the node may have been restored while the check ran.
    for (const auto& item : m_items)
    {
        if (item->serverId == serverId && item->nodeId == asked.current)
        {
            m_log.forServer(serverId).information(tr("Added item already showing in current HistoryTrendView."));
            emit addFinished(false);
            return;
        }
    }
    if (!check.historizing)
    {
        m_log.forServer(serverId).warning(tr("Added item does not support historizing."));
        emit addFinished(false);
        return;
    }
    auto item = std::make_unique<QzenTrendItem>();
    item->id = g_nextItemId++;
    // The identifier text does not contain the namespace index, so the id from the start of the
    // check serves as well as the current one.
    item->displayName = check.displayName.isEmpty() ? QString::fromUtf8(nodeId.identifierText().utf8Text())
                                                    : check.displayName;
    item->serverId = serverId;
    item->status = 2;
    item->nodeId = asked.current;
    item->color = takeColor();
    item->stepped = check.stepped;
    // New rows go to the end, so the row number is the size before the item is added.
    const int row = int(m_items.size());
    beginInsertRows(QModelIndex(), row, row);
    m_items.push_back(std::move(item));
    endInsertRows();
    // Only a newly added item changes the project; restoreItem leaves this call out, as it brings
    // back what was saved.
    m_app->setProjectModified();
    emit addFinished(true);
}

// Gives the first free colour by name and marks it. With the nine initial names all free, the
// first calls give blue, cyan and darkorange; once all nine are taken the marks are cleared
// together and the tenth call gives blue again.
QString QzenTrendItemModel::takeColor()
{
    QMap<QString, bool>& colors = usedColors();
    auto free = std::find(colors.begin(), colors.end(), false);
    if (free == colors.end())
    {
        for (auto it = colors.begin(); it != colors.end(); ++it)
            it.value() = false;
        free = colors.begin();
    }
    free.value() = true;
    return free.key();
}

// Appends a saved item as it was stored, without asking the server, so it also comes back while
// the server is not connected. The saved colour is kept even if another item already has it.
void QzenTrendItemModel::restoreItem(int serverId, const QString& displayName, const UaNodeId& nodeId,
    const QString& color, bool stepped)
{
    // Items of servers the project no longer has share one server id although their servers
    // differed: each of them is kept.
    for (const auto& item : m_items)
    {
        if (serverId != NoServer && item->serverId == serverId && item->nodeId == nodeId)
            return;
    }
    // If no colour is free, the marks are cleared before this item's own colour is marked, so that
    // one stays taken: with all names used, restoring a red item leaves only red marked. A valid
    // colour outside the initial nine joins the map and can later be given out by takeColor.
    QMap<QString, bool>& colors = usedColors();
    if (std::find(colors.begin(), colors.end(), false) == colors.end())
    {
        for (auto it = colors.begin(); it != colors.end(); ++it)
            it.value() = false;
    }
    auto item = std::make_unique<QzenTrendItem>();
    item->id = g_nextItemId++;
    item->displayName = displayName;
    item->serverId = serverId;
    item->nodeId = nodeId;
    item->color = color;
    item->stepped = stepped;
    // Shown faded and never read: no session belongs to it.
    if (serverId == NoServer)
        item->status = 0;
    // A name that is no colour (a damaged file) does not join the palette new items take from.
    if (QColor::isValidColor(color))
        colors.insert(color, true);
    const int row = int(m_items.size());
    beginInsertRows(QModelIndex(), row, row);
    m_items.push_back(std::move(item));
    endInsertRows();
}

// The model keeps ownership. The pointer stays good while other rows come and go, because the
// vector holds pointers to the items, and ends with the removal of its own row.
QzenTrendItem* QzenTrendItemModel::item(int row) const
{
    if (row < 0 || row >= int(m_items.size()))
        return nullptr;
    return m_items[size_t(row)].get();
}

// Finds an item by the id that itemsAboutToBeRemoved also uses; null means it is no longer in this
// model.
QzenTrendItem* QzenTrendItemModel::itemById(int id) const
{
    for (const auto& item : m_items)
    {
        if (item->id == id)
            return item.get();
    }
    return nullptr;
}

// The row must exist, as it is not tested here. The signal goes out before the erase, so receivers
// can still reach the item, its curve and its value table by the id.
void QzenTrendItemModel::removeItemAt(int row)
{
    emit itemsAboutToBeRemoved({m_items[size_t(row)]->id});
    beginRemoveRows(QModelIndex(), row, row);
    m_items.erase(m_items.begin() + row);
    endRemoveRows();
}

// Takes over a server's new status and, on status 2 with a filled map, its new namespace indexes.
// The map leads from old to new index and must also list unchanged ones, since a missing index
// means the namespace is gone. With 0 to 0 and 2 to 3, a node of namespace 2 moves to 3 and a node
// of namespace 4 loses its row.
void QzenTrendItemModel::sessionStatusChanged(int serverId, int status, const NamespaceMap& namespaces)
{
    if (status == 2 && !namespaces.isEmpty())
    {
        // Entries whose namespace is gone are only marked here. Their checks are still under way,
        // and finishAdd ends each such add when the result arrives.
        for (PendingCheck& pending : m_pending)
        {
            if (pending.serverId != serverId || pending.gone)
                continue;
            const auto found = namespaces.constFind(pending.current.nsIndex());
            if (found == namespaces.constEnd())
                pending.gone = true;
            else
                pending.current.changeNamespaceIndex(found.value());
        }
        // The row number moves on only if the item stays: after a removal the next item already
        // sits at the same row and would otherwise be skipped.
        for (int row = 0; row < int(m_items.size());)
        {
            QzenTrendItem* item = m_items[size_t(row)].get();
            if (item->serverId != serverId)
            {
                row++;
                continue;
            }
            const auto found = namespaces.constFind(item->nodeId.nsIndex());
            if (found == namespaces.constEnd())
            {
                removeItemAt(row);
                continue;
            }
            item->nodeId.changeNamespaceIndex(found.value());
            emit dataChanged(index(row, 2), index(row, 2));
            row++;
        }
    }
    // Runs after the removals, so only remaining rows are touched. The whole row is reported as
    // changed because the text colour of columns 0 to 2 depends on the status.
    for (int row = 0; row < int(m_items.size()); row++)
    {
        if (m_items[size_t(row)]->serverId != serverId)
            continue;
        m_items[size_t(row)]->status = status;
        emit dataChanged(index(row, 0), index(row, 3));
    }
}

void QzenTrendItemModel::serverRemoved(int serverId)
{
    // Before anything else: a running check of the server ends (bounded), waiting ones go; none of
    // them comes back, so their adds end here.
    if (m_worker)
        m_worker->drain(unsigned(serverId));
    // Each entry is taken out before its signal, so a result arriving later finds nothing in
    // finishAdd and does not report the end of the same add twice.
    for (int i = 0; i < m_pending.size();)
    {
        if (m_pending[i].serverId != serverId)
        {
            i++;
            continue;
        }
        m_pending.removeAt(i);
        m_log.forServer(serverId).warning(tr("Added item does not support historizing."));
        emit addFinished(false);
    }
    for (int row = 0; row < int(m_items.size());)
    {
        if (m_items[size_t(row)]->serverId == serverId)
            removeItemAt(row);
        else
            row++;
    }
}

// An index holds no pointer to its item, only row and column; data and setData look the item up
// again by row on each call.
QModelIndex QzenTrendItemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= int(m_items.size()) || column < 0 || column > 3)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex QzenTrendItemModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int QzenTrendItemModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

int QzenTrendItemModel::columnCount(const QModelIndex&) const
{
    return 4;
}

QVariant QzenTrendItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section)
    {
    case 0: return tr("Server");
    case 1: return tr("DisplayName");
    case 2: return tr("Node Id");
    case 3: return tr("Color");
    default: return QVariant();
    }
}

QVariant QzenTrendItemModel::data(const QModelIndex& index, int role) const
{
    // The lookup tests the row range, so an index left over from before a removal gives an empty
    // value instead of reaching past the vector.
    const QzenTrendItem* item = index.isValid() ? this->item(index.row()) : nullptr;
    if (!item)
        return QVariant();
    const int column = index.column();
    switch (role)
    {
    case Qt::DisplayRole:
        switch (column)
        {
        case 0: return m_app ? m_app->serverName(quint32(item->serverId)) : QString();
        case 1: return item->displayName;
        case 2: return QString::fromUtf8(item->nodeId.fullText().utf8Text());
        case 3: return item->color;
        default: return QVariant();
        }
    case Qt::EditRole: return column == 3 ? QVariant(item->color) : QVariant();
    // The colour column is tested first and shows the name in its own colour whatever the status
    // is. In the other columns status 0 or 1 fades the text and status 4 makes it red.
    case Qt::ForegroundRole:
        if (column == 3)
            return QColor(item->color);
        if (item->status == 0 || item->status == 1)
        {
            QColor faded = QApplication::palette().color(QPalette::Current, QPalette::Text);
            // An alpha of 255 becomes 105. Values below 150 are held at 0, since a negative alpha
            // is out of range.
            faded.setAlpha(std::max(0, faded.alpha() - 150));
            return faded;
        }
        if (item->status == 4)
            return QColor(Qt::red);
        return QVariant();
    case Qt::UserRole: return QVariant::fromValue(item->curve);
    case Qt::UserRole + 1: return QVariant::fromValue(item->valueTable);
    default: return QVariant();
    }
}

// Changes the colour by the edit role, and attaches the curve and the value table by the two user
// roles under which data gives them back.
bool QzenTrendItemModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    QzenTrendItem* item = index.isValid() ? this->item(index.row()) : nullptr;
    if (!item)
        return false;
    if (role == Qt::EditRole)
    {
        if (index.column() != 3)
            return false;
        const QString color = value.toString();
        // An editor that lists no entry for the item's name gives an empty one: no choice was made.
        if (color.isEmpty())
            return false;
        // Choosing the same colour again counts as success but neither repaints nor marks the
        // project as modified.
        if (color == item->color)
            return true;
        item->color = color;
        emit dataChanged(index, index);
        if (m_app)
            m_app->setProjectModified();
        return true;
    }
    // No cell shows the curve or the table, so storing these pointers sends no dataChanged and
    // leaves the project unmodified.
    if (role == Qt::UserRole)
    {
        item->curve = value.value<QwtPlotCurve*>();
        return true;
    }
    if (role == Qt::UserRole + 1)
    {
        item->valueTable = value.value<QTreeView*>();
        return true;
    }
    return false;
}

// The invalid index stands for the free area of the view, where nodes may be dropped too. Only the
// colour column is editable, matching the edit role in setData.
Qt::ItemFlags QzenTrendItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    if (index.column() == 3)
        flags |= Qt::ItemIsEditable;
    return flags;
}

// Qt's default drop test compares the dragged data with this list, so drags of other kinds are
// turned away before dropMimeData.
QStringList QzenTrendItemModel::mimeTypes() const
{
    return {QLatin1String(QzenNodeInformationMimeType)};
}

// The drop position is not used, as new rows go to the end. The return value says nothing about
// the nodes, whose checks are still to run; their outcome comes by addFinished. If decoding fills
// in no nodes, the loop does nothing.
bool QzenTrendItemModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&)
{
    int serverId = -1;
    QList<UaNodeId> nodeIds;
    if (data && m_app)
    {
        m_app->decodeNodeInformation(data, &serverId, &nodeIds, nullptr, nullptr);
        for (const UaNodeId& nodeId : nodeIds)
            addNode(serverId, nodeId);
    }
    return true;
}

// Removes a block of rows with one signal for all its ids. The range must lie wholly inside the
// list: of 5 rows, 2 can be removed from row 3 on, while 3 are refused and nothing changes.
bool QzenTrendItemModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || count < 1 || row + count > int(m_items.size()))
        return false;
    QList<int> ids;
    for (int i = row; i < row + count; i++)
        ids.append(m_items[size_t(i)]->id);
    emit itemsAboutToBeRemoved(ids);
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    m_items.erase(m_items.begin() + row, m_items.begin() + row + count);
    endRemoveRows();
    return true;
}

QzenColorListEditor::QzenColorListEditor(QWidget* parent) : QComboBox(parent)
{
    setFrame(false);
    fillColorNames();
}

void QzenColorListEditor::fillColorNames()
{
    // The entries are exactly Qt's named colours, each with its colour as decoration, which Qt
    // draws as a small swatch beside the name.
    const QStringList names = QColor::colorNames();
    for (int i = 0; i < names.size(); i++)
    {
        insertItem(i, QIcon(), names[i], QVariant());
        setItemData(i, QColor(names[i]), Qt::DecorationRole);
    }
}

QString QzenColorListEditor::color() const
{
    return currentText();
}

// The name must match exactly, including case. For one that is not listed, such as #102030,
// findData gives -1 and no entry is selected; color() is then empty, and setData refuses that, so
// the item keeps its colour.
void QzenColorListEditor::setColor(const QString& name)
{
    setCurrentIndex(findData(name, Qt::DisplayRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void QzenTrendItemModel::restoreItems(QSettings* settings, const QMap<int, int>& serverMap)
{
    // The items are grouped by server, each under its row: rows come back in the order of their
    // numbers over all servers (not as text, "10" before "9", nor server by server).
    struct SavedItem
    {
        QString row;
        QString server;
    };
    // The rows are gathered from all servers first and restored only after sorting, because
    // restoreItem appends. Rows 0 and 10 of one server and row 9 of another come back as 0, 9, 10.
    // The stable sort keeps the server order for equal row numbers.
    std::vector<SavedItem> saved;
    settings->beginGroup(QStringLiteral("Items"));
    for (const QString& server : QzenIni::numberedOrder(settings->childGroups()))
    {
        settings->beginGroup(server);
        for (const QString& row : settings->childGroups())
            saved.push_back({row, server});
        settings->endGroup();
    }
    std::stable_sort(saved.begin(), saved.end(),
        [](const SavedItem& a, const SavedItem& b) { return QzenIni::numberedLess(a.row, b.row); });
    for (const SavedItem& item : saved)
    {
        // The joined path enters server and row as one group, so the single endGroup at the end of
        // the loop leaves both.
        settings->beginGroup(item.server + QLatin1Char('/') + item.row);
        // A server the project no longer has: the item stays, bound to no server (never to server 0).
        bool known = false;
        // A group name that is no number clears the flag, and so does a number missing from the
        // map. If the map leads from 1 to 4, an item saved under 1 goes to server 4, while items
        // under 7 or under a word get NoServer.
        const int savedServer = item.server.toInt(&known);
        known = known && serverMap.contains(savedServer);
        restoreItem(known ? serverMap.value(savedServer) : NoServer,
            settings->value(QStringLiteral("DisplayName")).toString(),
            UaNodeId::parseXmlText(UaString(settings->value(QStringLiteral("NodeId")).toString().toUtf8().constData())),
            settings->value(QStringLiteral("Color")).toString(), settings->value(QStringLiteral("Stepped"), false).toBool());
        settings->endGroup();
    }
    settings->endGroup();
}
