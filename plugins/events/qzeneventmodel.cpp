/*
 * Keeps received events as the rows of a flat table and turns their fields into text, icons and
 * colours on demand. New events enter through sltNewEvents, which first makes room under the
 * maximum, then appends and asks for type names not known yet. Those are read in worker jobs, one
 * per server, and come back through typeNamesArrived, which stores them and redraws the type
 * cells. Each row has an entry at the same position in m_rowGenerations, so both vectors must
 * change together; server, generation and type id form the key of a name.
 */
#include "qzeneventmodel.h"

#include "constants.h"
#include "qzeneventsettings.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzensettingkeys.h>
#include <app/qzenworker.h>
#include <uabase/uadatetime.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QPalette>
#include <QRegExp>

// The settings are read once here, so a later change of them does not reach an existing model. A
// maximum that does not read as a number becomes 0, and the log then stays empty.
QzenEventModel::QzenEventModel(QzenApplicationInterface* app, bool showDate, QObject* parent, QzenWorker* worker)
    : QAbstractItemModel(parent),
      m_app(app),
      m_showUtc(app->setting(QLatin1String(QzenSettingKey::ShowUTCTimestamps)).toBool()),
      m_maxEntries(app->setting(QLatin1String(QzenEventsKey::MaxEventLogEntries)).toUInt()),
      m_worker(worker)
{
    m_timeFormat = QzenEventSettings::timeFormat(showDate);
}

QModelIndex QzenEventModel::index(int row, int column, const QModelIndex& parent) const
{
    // The cast turns a negative column into a huge number, so one comparison checks both ends. A
    // valid parent gets no children, which keeps the table flat.
    if (parent.isValid() || row < 0 || row >= m_rows.size() || uint(column) >= ColumnCount)
    {
        return QModelIndex();
    }
    return createIndex(row, column);
}

QModelIndex QzenEventModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int QzenEventModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int QzenEventModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QVariant QzenEventModel::valueText(const UaVariant& value) const
{
    return QzenEventSettings::valueText(m_app, value, m_showUtc, m_timeFormat);
}

QVariant QzenEventModel::fieldText(const QzenEvent& event, const QString& path) const
{
    const auto it = event.fields.constFind(path);
    return it == event.fields.constEnd() ? QVariant() : valueText(it->value);
}

// A missing or null field and a value that does not convert to a boolean give no icon, so an event
// without the state is not shown as one whose state is false.
QVariant QzenEventModel::stateIcon(const QzenEvent& event, const QString& path)
{
    const auto it = event.fields.constFind(path);
    if (it == event.fields.constEnd() || it->value.isNullValue())
    {
        return QVariant();
    }
    bool state = false;
    if (it->value.convertToBoolean(state) & 0xC0000000u)
    {
        return QVariant();
    }
    return QIcon(state ? QStringLiteral(":/images/acked.png") : QStringLiteral(":/images/nonacked.png"));
}

// Columns 0 and 1 carry only an icon and have no text. Everything is worked out from the stored
// row at each call, so a change to a row or a type name shows after dataChanged without any cache
// to refresh.
QVariant QzenEventModel::data(const QModelIndex& index, int role) const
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
        case 7: {
            // The name as far as it arrived; never a server call here. A type whose name is not
            // being read (none came, or the read failed) shows its node id.
            TypeKey key;
            if (typeKey(index.row(), &key))
            {
                const auto name = m_typeNames.constFind(key);
                if (name != m_typeNames.constEnd())
                {
                    return *name;
                }
                // An event without a type, or one whose name is still on its way, shows an empty
                // cell; typeNamesArrived redraws it later.
                if (key.typeId.isNullId() || m_typeNamesAsked.contains(key))
                {
                    return QString();
                }
                return QString::fromUtf8(key.typeId.xmlText().utf8Text());
            }
            return valueText(event.fields.value(QStringLiteral("EventType")).value);
        }
        case 8: {
            // A missing field gives an invalid variant, which is what lets the plain ActiveState
            // stand in for the more detailed text.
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
    case Qt::BackgroundRole:
        return event.selected ? QVariant(QApplication::palette().brush(QPalette::Current, QPalette::Highlight)) : QVariant();
    case Qt::ForegroundRole:
        return event.selected ? QVariant(QApplication::palette().brush(QPalette::Current, QPalette::HighlightedText))
                              : QVariant();
    default: return QVariant();
    }
}

QVariant QzenEventModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
    {
        return QVariant();
    }
    return QzenEventSettings::columnTitle(section, role, tr("EventType"));
}

bool QzenEventModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // Comparing count with the rows left after row avoids the sum row + count, which could
    // overflow. A range that runs past the end is refused as a whole, not shortened.
    if (parent.isValid() || row < 0 || count < 1 || count > m_rows.size() - row)
    {
        return false;
    }
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    m_rows.remove(row, count);
    // The generations must go with their rows; otherwise the rows that move up would look up their
    // type names under another row's generation.
    m_rowGenerations.remove(row, count);
    endRemoveRows();
    return true;
}

Qt::ItemFlags QzenEventModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// A row outside the log gives 0xFFFFFFFF and not 0, which is the default server id of an event.
quint32 QzenEventModel::projectServerId(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).serverId : 0xFFFFFFFFu;
}

EventFieldMap QzenEventModel::eventFields(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).fields : EventFieldMap();
}

void QzenEventModel::setRowSelected(int row, bool selected)
{
    // An unchanged state emits nothing, so setting the same selection again causes no repaint.
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).selected == selected)
    {
        return;
    }
    m_rows[row].selected = selected;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void QzenEventModel::clear()
{
    // An empty log has no last row, and beginRemoveRows must not be given a range that ends at -1.
    if (m_rows.isEmpty())
    {
        return;
    }
    beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
    m_rows.clear();
    m_rowGenerations.clear();
    endRemoveRows();
}

// Makes room before inserting, so the log does not exceed the maximum even for a moment. With a
// maximum of 1000 and 990 rows, 30 new events remove the 20 oldest rows. 1200 new events remove
// all 990 and skip their own first 200, which leaves the last 1000.
void QzenEventModel::sltNewEvents(const QList<QzenEvent>& events)
{
    const quint64 n = quint64(events.size());
    const quint64 d = quint64(m_rows.size());
    const quint64 m = m_maxEntries;
    if (n == 0)
    {
        return;
    }
    quint64 skip = 0;
    if (n + d > m)
    {
        // The subtraction cannot wrap, as it runs only when the sum exceeds the maximum. In the
        // else branch the excess is larger than the old rows, so n is larger than m and skip
        // cannot wrap either.
        const quint64 excess = n + d - m;
        if (excess <= d)
        {
            removeRows(0, int(excess));
        }
        else
        {
            if (d > 0)
            {
                removeRows(0, int(d));
            }
            skip = n - m;
        }
    }
    // Reached with a maximum of 0, where every new event is skipped; inserting would need an empty
    // range.
    if (skip >= n)
    {
        return;
    }
    const int first = m_rows.size();
    beginInsertRows(QModelIndex(), first, first + int(n - skip) - 1);
    for (int i = int(skip); i < events.size(); ++i)
    {
        m_rows.append(events.at(i));
        // The generation is fixed on arrival. A server whose table has not changed has no entry in
        // the map and counts as generation 0.
        m_rowGenerations.append(m_generations.value(events.at(i).serverId));
    }
    endInsertRows();
    requestTypeNames(first);
}

// Nothing stored is discarded: older rows still find their names under their old generation, while
// later events build keys with the new one and ask afresh. A name request still open now has an
// outdated generation, and its answer will be dropped.
void QzenEventModel::namespacesChanged(quint32 serverId)
{
    ++m_generations[serverId];
}

// QMap treats two keys as equal when neither is less than the other, so all three members must
// take part; leaving out the generation would merge the names of two namespace tables.
bool QzenEventModel::TypeKey::operator<(const TypeKey& other) const
{
    if (serverId != other.serverId)
    {
        return serverId < other.serverId;
    }
    if (generation != other.generation)
    {
        return generation < other.generation;
    }
    return typeId < other.typeId;
}

// The row must exist. A missing or null EventType still returns true, with a null type id, so
// callers have to test for that separately.
bool QzenEventModel::typeKey(int row, TypeKey* key) const
{
    const QzenEvent& event = m_rows.at(row);
    const UaVariant value = event.fields.value(QStringLiteral("EventType")).value;
    UaNodeId typeId;
    if (!value.isNullValue() && OpcUa_IsNotGood(value.convertToNodeId(typeId)))
    {
        return false;
    }
    key->serverId = event.serverId;
    key->generation = m_rowGenerations.at(row);
    key->typeId = typeId;
    return true;
}

// Call this after the rows and their generations have been appended. The same type in several new
// rows is asked for once, because the first row marks it as asked.
void QzenEventModel::requestTypeNames(int firstRow)
{
    if (!m_worker)
    {
        return;
    }
    // Nothing pending: no request is open any more, also none whose answer was dropped (its
    // server went meanwhile). Those types are asked for again.
    if (m_worker->pending() == 0)
    {
        m_typeNamesAsked.clear();
    }
    QMap<quint32, QList<UaNodeId>> wanted;
    for (int row = firstRow; row < m_rows.size(); ++row)
    {
        TypeKey key;
        if (!typeKey(row, &key) || key.typeId.isNullId() || m_typeNames.contains(key)
            || m_typeNamesAsked.contains(key))
        {
            continue;
        }
        m_typeNamesAsked.insert(key, true);
        wanted[key.serverId].append(key.typeId);
    }
    for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it)
    {
        const quint32 serverId = it.key();
        // One generation serves all ids of the server: sltNewEvents has just stamped these rows
        // with the current one.
        const quint32 generation = m_generations.value(serverId);
        const QList<UaNodeId> ids = it.value();
        // The job works on its own copy of the ids and does not touch the model; only the closure
        // it returns does, once it runs on the GUI thread.
        m_worker->post(this, serverId,
            [this, serverId, generation, ids](
                UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings)
                -> QzenWorker::Apply {
                UaReadValueIds toRead;
                toRead.allocate(OpcUa_UInt32(ids.size()));
                for (int i = 0; i < ids.size(); ++i)
                {
                    ids.at(i).copyOut(&toRead[OpcUa_UInt32(i)].NodeId);
                    toRead[OpcUa_UInt32(i)].AttributeId = QzenAttribute::DisplayName;
                }
                UaDataValues values;
                UaDiagnosticInfos diagnostics;
                const UaStatus status
                    = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, values, diagnostics);
                // Answers are matched to ids by position, so a result of another length counts as
                // a failed read. The names then stay empty, and typeNamesArrived does not look at
                // them.
                const bool answered = status.isGood() && values.length() == toRead.length();
                QStringList names;
                for (int i = 0; answered && i < ids.size(); ++i)
                {
                    const OpcUa_DataValue& value = values[OpcUa_UInt32(i)];
                    UaLocalizedText text;
                    // A type the server cannot name shows its node id.
                    if (OpcUa_IsGood(value.StatusCode)
                        && OpcUa_IsGood(UaVariant(value.Value).convertToLocalizedText(text)))
                    {
                        names.append(QString::fromUtf8(text.text().utf8Text()));
                    }
                    else
                    {
                        names.append(QString::fromUtf8(ids.at(i).xmlText().utf8Text()));
                    }
                }
                return [this, serverId, generation, ids, names, answered] {
                    typeNamesArrived(serverId, generation, ids, names, answered);
                };
            });
    }
}

void QzenEventModel::typeNamesArrived(
    quint32 serverId, quint32 generation, const QList<UaNodeId>& ids, const QStringList& names, bool answered)
{
    // Names read across a change of the namespace table may be of the new table's types: dropped.
    answered = answered && generation == m_generations.value(serverId);
    for (int i = 0; i < ids.size(); ++i)
    {
        const TypeKey key {serverId, generation, ids.at(i)};
        // The mark goes even when the read failed or was outdated. The type then shows its node
        // id, and the next event of that type under the same generation asks again.
        m_typeNamesAsked.remove(key);
        if (answered)
        {
            m_typeNames.insert(key, names.at(i));
        }
    }
    // Redraw the type cells of the rows of these types: their names, or their node ids when the
    // read failed.
    int first = -1;
    int last = -1;
    // Rows may have been removed or added since the request, so they are found again by their key
    // and not by a remembered row number.
    for (int row = 0; row < m_rows.size(); ++row)
    {
        TypeKey key;
        if (m_rows.at(row).serverId == serverId && typeKey(row, &key) && key.generation == generation
            && ids.contains(key.typeId))
        {
            if (first < 0)
            {
                first = row;
            }
            last = row;
        }
    }
    if (first >= 0)
    {
        // One range covers all matches: with matching rows 3 and 9, the type cells of rows 3 to 9
        // are redrawn, including those between that did not change.
        emit dataChanged(index(first, 7), index(last, 7), {Qt::DisplayRole, Qt::ToolTipRole});
    }
}
