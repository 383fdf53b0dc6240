/*
 * Holds a flat table of alarm conditions, with at most one row per combination of server,
 * condition and branch, and renders it for Qt views. Events arrive in batches and pass through
 * takeEvent, which handles refresh brackets first, then inserts, updates or removes a row
 * according to Retain. Rows and their lookup keys live in two parallel vectors that must change
 * together, so removals go through removeRows or clear. Selection and refresh marks are kept on
 * the row itself, and data() derives texts, icons and colours from the stored event fields on each
 * request.
 */
#include "qzenalarmmodel.h"

#include "qzeneventnode.h"
#include "qzeneventsettings.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>
#include <uabase/uadatetime.h>

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QLocale>
#include <QPalette>
#include <QRegExp>

namespace {

const UaNodeId RefreshStartEventType(2787, 0);
const UaNodeId RefreshEndEventType(2788, 0);

// A path the event doesn't carry yields an empty variant, so callers test for null or for the type
// instead of checking presence first.
UaVariant field(const QzenEvent& event, const QString& path)
{
    const auto it = event.fields.constFind(path);
    return it == event.fields.constEnd() ? UaVariant() : it->value;
}

// The type is tested before converting, so a value of another type or an array of NodeIds is
// refused and not coerced.
bool scalarNodeId(const UaVariant& value, UaNodeId* id)
{
    return value.builtInTypeId() == OpcUaType_NodeId && !value.isArray() && !value.isMatrix() &&
           OpcUa_IsGood(value.convertToNodeId(*id));
}

// The null NodeId for an empty BranchId; false when it is neither empty nor a scalar NodeId.
bool branchOf(const QzenEvent& event, UaNodeId* branch)
{
    const UaVariant value = field(event, QStringLiteral("BranchId"));
    if (value.isNullValue())
    {
        *branch = UaNodeId();
        return true;
    }
    return scalarNodeId(value, branch);
}

// Three outcomes: one icon for true, another for false, and an invalid QVariant, hence no icon,
// when the field is missing, null or not convertible to a boolean.
QVariant stateIcon(const QzenEvent& event, const QString& path)
{
    const UaVariant value = field(event, path);
    bool state = false;
    if (value.isNullValue() || !OpcUa_IsGood(value.convertToBoolean(state)))
    {
        return QVariant();
    }
    return QIcon(state ? QStringLiteral(":/images/acked.png") : QStringLiteral(":/images/nonacked.png"));
}

} // namespace

QzenAlarmModel::QzenAlarmModel(QzenApplicationInterface* app, bool showDate, QObject* parent)
    : QAbstractItemModel(parent),
      m_app(app),
      m_showUtc(app->setting(QLatin1String(QzenSettingKey::ShowUTCTimestamps)).toBool())
{
    m_timeFormat = QzenEventSettings::timeFormat(showDate);
}

QModelIndex QzenAlarmModel::index(int row, int column, const QModelIndex& parent) const
{
    // The cast turns a negative column into a huge unsigned number, so one comparison rejects both
    // ends of the range. Valid parents are refused because rows have no children.
    if (parent.isValid() || row < 0 || row >= m_rows.size() || uint(column) >= ColumnCount)
    {
        return QModelIndex();
    }
    return createIndex(row, column);
}

QModelIndex QzenAlarmModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int QzenAlarmModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int QzenAlarmModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QVariant QzenAlarmModel::valueText(const UaVariant& value) const
{
    return QzenEventSettings::valueText(m_app, value, m_showUtc, m_timeFormat);
}

QVariant QzenAlarmModel::fieldText(const QzenEvent& event, const QString& path) const
{
    return valueText(field(event, path));
}

QVariant QzenAlarmModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
    {
        return QVariant();
    }
    const QzenEvent& event = m_rows.at(index.row());
    switch (role)
    {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column())
        {
        case 2: return fieldText(event, QStringLiteral("Time"));
        case 3: return fieldText(event, QStringLiteral("Severity"));
        case 4: return event.notifierName;
        case 5: return fieldText(event, QStringLiteral("SourceName"));
        case 6: return fieldText(event, QStringLiteral("Message"));
        case 7: return fieldText(event, QStringLiteral("ConditionName"));
        case 8: {
            // The effective display name is preferred; the plain ActiveState text stands in when
            // formatting that field gives an invalid QVariant.
            const QVariant text = fieldText(event, QStringLiteral("ActiveState/EffectiveDisplayName"));
            return text.isValid() ? text : fieldText(event, QStringLiteral("ActiveState"));
        }
        default: return QVariant();
        }
    case Qt::DecorationRole:
        if (index.column() == 0)
        {
            return stateIcon(event, QStringLiteral("AckedState/Id"));
        }
        if (index.column() == 1)
        {
            return stateIcon(event, QStringLiteral("ConfirmedState/Id"));
        }
        return QVariant();
    case Qt::BackgroundRole: {
        // Selection is tested first, so a selected branch row shows the highlight and not the
        // light grey of branches.
        if (event.selected)
        {
            return QApplication::palette().brush(QPalette::Current, QPalette::Highlight);
        }
        UaNodeId branch;
        if (branchOf(event, &branch) && !branch.isNullId())
        {
            return QBrush(QColor(QStringLiteral("lightgrey")));
        }
        return QVariant();
    }
    case Qt::ForegroundRole: {
        if (event.selected)
        {
            return QApplication::palette().brush(QPalette::Current, QPalette::HighlightedText);
        }
        const UaVariant retainValue = field(event, QStringLiteral("Retain"));
        bool retain = false;
        // Without a usable Retain the row keeps the default text colour, even if its
        // ActiveState/Id is true.
        if (retainValue.builtInTypeId() != OpcUaType_Boolean || !OpcUa_IsGood(retainValue.convertToBoolean(retain)))
        {
            return QVariant();
        }
        // Retain outranks the active state: a row with Retain false and ActiveState/Id true is
        // grey, and red is reached only with both true.
        if (!retain)
        {
            return QBrush(QColor(QStringLiteral("grey")));
        }
        const UaVariant activeValue = field(event, QStringLiteral("ActiveState/Id"));
        bool active = false;
        if (activeValue.builtInTypeId() == OpcUaType_Boolean && OpcUa_IsGood(activeValue.convertToBoolean(active)) &&
            active)
        {
            return QBrush(QColor(QStringLiteral("red")));
        }
        return QVariant();
    }
    default: return QVariant();
    }
}

QVariant QzenAlarmModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
    {
        return QVariant();
    }
    return QzenEventSettings::columnTitle(section, role, tr("ConditionName"));
}

bool QzenAlarmModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // Comparing count with the rows left avoids the overflow that row + count could cause. With 5
    // rows, row 3 and count 3 the test is 3 > 2 and nothing is removed. A row beyond the end
    // leaves a negative remainder and is refused too.
    if (parent.isValid() || row < 0 || count < 1 || count > m_rows.size() - row)
    {
        return false;
    }
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    m_rows.remove(row, count);
    // Must mirror the line above: takeEvent finds a position in m_keys and uses it as an index
    // into m_rows.
    m_keys.remove(row, count);
    endRemoveRows();
    return true;
}

Qt::ItemFlags QzenAlarmModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// A row outside the table gives the largest quint32 in place of a server id, so callers have to
// check for it.
quint32 QzenAlarmModel::projectServerId(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).serverId : 0xFFFFFFFFu;
}

EventFieldMap QzenAlarmModel::eventFields(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).fields : EventFieldMap();
}

// The condition's own NodeId is stored in the field map under the empty path, the same entry
// takeEvent requires before it makes a row.
UaVariant QzenAlarmModel::conditionId(int row) const
{
    return row >= 0 && row < m_rows.size() ? field(m_rows.at(row), QString()) : UaVariant();
}

UaVariant QzenAlarmModel::eventId(int row) const
{
    return row >= 0 && row < m_rows.size() ? field(m_rows.at(row), QStringLiteral("EventId")) : UaVariant();
}

void QzenAlarmModel::setRowSelected(int row, bool selected)
{
    // An unchanged state returns early, so views get no needless dataChanged.
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).selected == selected)
    {
        return;
    }
    m_rows[row].selected = selected;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void QzenAlarmModel::removeRowsWhere(const std::function<bool(const QzenEvent&)>& match)
{
    for (int row = 0; row < m_rows.size();)
    {
        if (match(m_rows.at(row)))
        {
            // The index stays put after a removal because the next row has moved into this
            // position; advancing would skip it.
            removeRows(row, 1);
        }
        else
        {
            ++row;
        }
    }
}

void QzenAlarmModel::removeServerRows(quint32 projectServerId)
{
    // Adjacent rows of the server leave in one removal.
    for (int row = 0; row < m_rows.size();)
    {
        if (m_rows.at(row).serverId != projectServerId)
        {
            ++row;
            continue;
        }
        // Finds the end of the run, exclusive. For servers 1, 2, 2, 1 and removal of server 2, row
        // is 1 and end becomes 3, so two rows go in one call.
        int end = row + 1;
        while (end < m_rows.size() && m_rows.at(end).serverId == projectServerId)
        {
            ++end;
        }
        removeRows(row, end - row);
    }
}

void QzenAlarmModel::sessionStatusChanged(quint32 projectServerId, QzenConnectionStatus status)
{
    // Only a disconnect drops the rows; any other status leaves them in place.
    if (status == QzenDisconnected)
    {
        removeServerRows(projectServerId);
    }
}

void QzenAlarmModel::clear()
{
    if (m_rows.isEmpty())
    {
        return;
    }
    beginResetModel();
    m_rows.clear();
    m_keys.clear();
    endResetModel();
}

void QzenAlarmModel::sltRemoveItem(QzenEventNodeMonitored* notifier)
{
    if (!notifier)
    {
        return;
    }
    const quint32 serverId = notifier->serverId;
    const quint32 notifierId = notifier->notifierId;
    removeRowsWhere([&](const QzenEvent& row) { return row.serverId == serverId && row.notifierId == notifierId; });
}

// Switching off removes the rows whose Retain is false, while rows with a missing or unreadable
// Retain stay. Switching on brings nothing back; it only affects how later events are taken.
void QzenAlarmModel::sltShowRetainIfFalse(bool show)
{
    m_showRetainIfFalse = show;
    if (show)
    {
        return;
    }
    removeRowsWhere([](const QzenEvent& row) {
        bool retain = true;
        const UaVariant value = field(row, QStringLiteral("Retain"));
        return !value.isNullValue() && OpcUa_IsGood(value.convertToBoolean(retain)) && !retain;
    });
}

// The hash of the NodeId's XML text is computed once per key, letting searches discard most rows
// with an integer comparison. The full NodeIds are kept as well, so a hash collision can't merge
// two conditions.
QzenAlarmModel::RowKey QzenAlarmModel::keyOf(quint32 serverId, const UaNodeId& condition, const UaNodeId& branch)
{
    return {serverId, qHash(QByteArray(condition.xmlText().utf8Text())), condition, branch};
}

void QzenAlarmModel::sltNewEvents(const QList<QzenEvent>& events)
{
    for (const QzenEvent& event : events)
    {
        takeEvent(event);
    }
}

void QzenAlarmModel::takeEvent(const QzenEvent& event)
{
    UaNodeId eventType;
    if (!scalarNodeId(field(event, QStringLiteral("EventType")), &eventType))
    {
        return;
    }
    // Refresh brackets belong to a notifier of one server: the rows of another server's notifier
    // with the same id are left alone.
    const quint32 notifierId = event.notifierId;
    const QPair<quint32, quint32> notifier(event.serverId, notifierId);
    if (eventType == RefreshStartEventType)
    {
        m_refreshingNotifiers.append(notifier);
        for (QzenEvent& row : m_rows)
        {
            if (row.serverId == event.serverId && row.notifierId == notifierId)
            {
                // Marks every row of this notifier as unconfirmed. Events received during the
                // refresh clear the mark on rows they update, and the end event removes whatever
                // still carries it.
                row.stale = true;
            }
        }
        return;
    }
    if (eventType == RefreshEndEventType)
    {
        // Removes every entry for the notifier, so two start events followed by one end event
        // don't leave it counted as refreshing.
        m_refreshingNotifiers.removeAll(notifier);
        removeRowsWhere([&](const QzenEvent& row) {
            return row.serverId == event.serverId && row.notifierId == notifierId && row.stale;
        });
        return;
    }

    UaNodeId condition;
    UaNodeId branch;
    const UaVariant retainValue = field(event, QStringLiteral("Retain"));
    bool retain = false;
    if (!scalarNodeId(field(event, QString()), &condition) || retainValue.builtInTypeId() != OpcUaType_Boolean ||
        retainValue.isArray() || retainValue.isMatrix() || !OpcUa_IsGood(retainValue.convertToBoolean(retain)) ||
        !branchOf(event, &branch))
    {
        return; // plain events and malformed conditions never become rows
    }
    const bool isBranch = !branch.isNullId();

    const RowKey key = keyOf(event.serverId, condition, branch);
    const auto sameCondition = [&](const RowKey& row) {
        return row.conditionHash == key.conditionHash && row.serverId == key.serverId && row.condition == condition;
    };

    // A false Retain normally ends the row. The exception is a main condition, with a null branch,
    // while m_showRetainIfFalse is on; a branch with Retain false is removed regardless of that
    // setting.
    if (!retain && !(m_showRetainIfFalse && !isBranch))
    {
        for (int row = 0; row < m_keys.size(); ++row)
        {
            // The branch must match too, so removing the main condition's row leaves its branch
            // rows, and the other way round.
            if (sameCondition(m_keys.at(row)) && m_keys.at(row).branch == branch)
            {
                removeRows(row, 1);
                return;
            }
        }
        return;
    }

    // Looks for the condition's main row and, for a branch event, the branch's row as well. A main
    // event can stop at its row, but a branch event searches on because it needs the main row as
    // an insertion point if the branch is new.
    int conditionRow = -1;
    int branchRow = -1;
    for (int row = 0; row < m_keys.size(); ++row)
    {
        if (!sameCondition(m_keys.at(row)))
        {
            continue;
        }
        const UaNodeId& rowBranch = m_keys.at(row).branch;
        if (rowBranch.isNullId())
        {
            conditionRow = row;
            if (!isBranch)
            {
                break;
            }
        }
        else if (isBranch && rowBranch == branch)
        {
            branchRow = row;
            if (conditionRow >= 0)
            {
                break;
            }
        }
    }

    const bool refreshing = m_refreshingNotifiers.contains(notifier);
    const int existing = isBranch ? branchRow : conditionRow;
    if (existing >= 0)
    {
        QzenEvent& row = m_rows[existing];
        if (refreshing)
        {
            row.stale = false;
        }
        // Replaces the whole field map, so fields absent from the new event disappear. Selection,
        // notifier and key stay as they were, the key because it was just matched.
        row.fields = event.fields;
        emit dataChanged(index(existing, 0), index(existing, ColumnCount - 1));
        return;
    }
    // A new branch goes directly below its main row: with that at row 4 it is inserted at 5,
    // pushing earlier branches down. Main conditions, and branches with no main row, are appended.
    const int at = isBranch && conditionRow >= 0 ? conditionRow + 1 : m_rows.size();
    QzenEvent added = event;
    // The flags belong to the table row, so values carried in by the incoming event are discarded.
    added.selected = false;
    added.stale = false;
    beginInsertRows(QModelIndex(), at, at);
    m_rows.insert(at, added);
    m_keys.insert(at, key);
    endInsertRows();
}
