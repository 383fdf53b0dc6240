#include "qzennodemodel.h"

#include <app/qzenapplicationinterface.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>

#include <QMimeData>
#include <QSettings>

#include <algorithm>

using namespace UaClientSdk;

namespace {

const QString Source = QStringLiteral("Performance Plugin");

QString text(const UaString& s) { return QString::fromUtf8(s.utf8Text()); }

} // namespace

QzenNodeModel::QzenNodeModel(QzenApplicationInterface* application, QObject* parent)
    : QAbstractItemModel(parent), m_pApplication(application)
{
}

QzenNodeModel::~QzenNodeModel()
{
    qDeleteAll(m_nodes);
}

QModelIndex QzenNodeModel::index(int row, int column, const QModelIndex& parent) const
{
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
    if (!index.isValid() || index.row() >= m_nodes.size() || (role != Qt::DisplayRole && role != Qt::EditRole))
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
        static const char* const words[] = {"Readable", "Writeable", "HistoryReadable", "HistoryWriteable"};
        QStringList set;
        for (int bit = 0; bit < 4; ++bit)
            if (node->userAccessLevel & (1u << bit))
                set.append(tr(words[bit]));
        return set.join(QStringLiteral(", "));
    }
    case 5:
        if (node->value.isNullValue())
            return QVariant();
        return node->value.isMatrix() ? QStringLiteral("Matrix") : node->value.isArray() ? QStringLiteral("Array") : QStringLiteral("Scalar");
    case 6: {
        if (!node->value.isArray() && !node->value.isMatrix())
            return QString();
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
    performanceLog(QzenLogDebug, QStringLiteral("QzenNodeModel::dropMimeData"), -1, Source);
    int serverId = -1;
    QList<UaNodeId> nodeIds;
    m_pApplication->decodeNodeInformation(data, &serverId, &nodeIds, nullptr, nullptr);
    addNodes(serverId, nodeIds);
    return true;
}

Qt::ItemFlags QzenNodeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
}

void QzenNodeModel::addNodes(int projectServerId, const QList<UaNodeId>& nodeIds)
{
    if (projectServerId == m_serverId && nodeIds.isEmpty())
        return;
    if (projectServerId != m_serverId && ((m_serverId != -1 && !m_nodes.isEmpty()) || nodeIds.isEmpty()))
    {
        performanceLog(LogWarning, QStringLiteral("QzenNodeModel::addNodes: Only items of the same server can be added to performance view"), -1, Source);
        return;
    }
    m_serverId = projectServerId;
    const bool duplicates = m_pApplication->setting(QStringLiteral("PerformancePlugin.AllowDuplicates")).toBool();
    const int existing = m_nodes.size();
    QVector<QzenPerformanceNode*> added;
    for (const UaNodeId& id : nodeIds)
    {
        if (!duplicates && std::any_of(m_nodes.cbegin(), m_nodes.cbegin() + existing,
                                       [&id](const QzenPerformanceNode* node) { return node->nodeId == id; }))
        {
            performanceLog(LogWarning, tr("QzenNodeModel::addNodes: Node %1 already in list, ignoring it!").arg(text(id.fullText())), -1, Source);
            continue;
        }
        auto* node = new QzenPerformanceNode;
        node->displayName = m_pApplication->nodeDisplayName(unsigned(projectServerId), id, false);
        node->nodeId = id;
        added.append(node);
    }
    if (added.isEmpty())
        return;
    beginInsertRows(QModelIndex(), m_nodes.size(), m_nodes.size() + added.size() - 1);
    m_nodes += added;
    endInsertRows();
    emit sigNodeCountChanged(m_nodes.size());
}

bool QzenNodeModel::removeRows(int row, int count, const QModelIndex& parent)
{
    const int last = row + count - 1;
    if (parent.isValid() || row < 0 || row >= m_nodes.size() || count < 1 || last >= m_nodes.size())
        return false;
    beginRemoveRows(QModelIndex(), row, last);
    for (int i = row; i <= last; ++i)
        delete m_nodes.at(i);
    m_nodes.remove(row, count);
    endRemoveRows();
    emit sigNodeCountChanged(m_nodes.size());
    return true;
}

void QzenNodeModel::removeMarked(const QVector<bool>& marked)
{
    bool removed = false;
    for (int i = m_nodes.size() - 1; i >= 0; --i)
    {
        if (i < marked.size() && marked.at(i))
        {
            delete m_nodes.at(i);
            m_nodes.remove(i);
            removed = true;
        }
    }
    if (removed)
        emit sigNodeCountChanged(m_nodes.size());
}

void QzenNodeModel::sltRefreshValues()
{
    performanceLog(LogInformation, QStringLiteral("Reading current node values"), m_serverId, Source);
    UaSession* session = m_serverId < 0 ? nullptr : m_pApplication->session(unsigned(m_serverId));
    if (!session || m_nodes.isEmpty())
        return;
    beginResetModel();
    ServiceSettings settings;
    bool ok = false;
    const uint timeout = m_pApplication->setting(QStringLiteral("General.CallTimeout")).toUInt(&ok);
    if (ok && timeout > 0)
        settings.CallTimeout = timeout;

    auto readAttribute = [&](OpcUa_UInt32 attribute, UaDataValues& values) {
        UaReadValueIds ids;
        ids.allocate(OpcUa_UInt32(m_nodes.size()));
        for (int i = 0; i < m_nodes.size(); ++i)
        {
            m_nodes.at(i)->nodeId.copyOut(&ids[OpcUa_UInt32(i)].NodeId);
            ids[OpcUa_UInt32(i)].AttributeId = attribute;
        }
        UaDiagnosticInfos diagnostics;
        UaStatus status = session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
        if (status.isGood() && values.length() != ids.length())
            status = UaStatus(OpcUa_BadUnexpectedError);
        if (!status.isGood())
            performanceLog(LogWarning, QStringLiteral("UaSession::read() returned error (%1)").arg(m_pApplication->statusCodeText(status.statusCode())),
                           m_serverId, Source);
        return status.isGood();
    };

    UaDataValues values;
    if (readAttribute(13, values))
    {
        QVector<bool> marked(m_nodes.size(), false);
        for (int i = 0; i < m_nodes.size(); ++i)
        {
            const OpcUa_DataValue& value = values[OpcUa_UInt32(i)];
            if ((value.StatusCode & 0xC0000000u) == 0)
            {
                m_nodes.at(i)->value = UaVariant(value.Value);
                continue;
            }
            performanceLog(LogWarning, QStringLiteral("Could not read value attribute of node %1 (%2), removing it")
                                           .arg(m_nodes.at(i)->displayName, text(m_nodes.at(i)->nodeId.fullText())),
                           m_serverId, Source);
            marked[i] = true;
        }
        removeMarked(marked);
        UaDataValues levels;
        if (readAttribute(18, levels))
        {
            for (int i = 0; i < m_nodes.size(); ++i)
            {
                const OpcUa_DataValue& value = levels[OpcUa_UInt32(i)];
                if ((value.StatusCode & 0xC0000000u) == 0 && value.Value.Datatype == OpcUaType_Byte
                    && value.Value.ArrayType == OpcUa_VariantArrayType_Scalar)
                    m_nodes.at(i)->userAccessLevel = value.Value.Value.Byte;
            }
        }
    }
    endResetModel();
}

void QzenNodeModel::remapNamespaces(const NamespaceMap& map)
{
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
    const QList<NamespaceMap> pending = m_pendingRemaps;
    m_pendingRemaps.clear();
    for (const NamespaceMap& map : pending)
        applyRemap(map);
}

void QzenNodeModel::applyRemap(const NamespaceMap& map)
{
    const int before = m_nodes.size();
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
    for (int i = 0; i < m_nodes.size(); ++i)
        settings->setValue(QString::number(i), text(m_nodes.at(i)->nodeId.xmlText()));
    settings->endGroup();
}

void QzenNodeModel::restoreNodes(QSettings* settings, const QMap<quint32, quint32>& serverMap)
{
    if (settings->contains(QStringLiteral("Server")))
    {
        bool ok = false;
        const uint saved = settings->value(QStringLiteral("Server")).toUInt(&ok);
        // A server the project no longer has leaves the list without one.
        m_serverId = ok && serverMap.contains(saved) ? int(serverMap.value(saved)) : -1;
    }
    settings->beginGroup(QStringLiteral("Nodes"));
    QStringList keys = settings->childKeys();
    // Row order, not text order ("10" after "9").
    std::stable_sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
        bool okA = false;
        bool okB = false;
        const qulonglong x = a.toULongLong(&okA);
        const qulonglong y = b.toULongLong(&okB);
        if (okA != okB)
            return okA;
        return okA ? x < y : a < b;
    });
    QVector<QzenPerformanceNode*> added;
    for (const QString& key : qAsConst(keys))
    {
        const UaNodeId id = UaNodeId::parseXmlText(UaString(settings->value(key).toString().toUtf8().constData()));
        if (id.isNullId())
            continue;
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
