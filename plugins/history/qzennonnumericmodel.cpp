/*
 * Shows history values to a Qt view as a flat, read-only table. setValues flattens the pages into
 * one vector of copies, and the index, count and data functions all work from that vector, so a
 * row number is directly a position in it. Old rows are taken out as one announced step and new
 * ones put in as another, which keeps attached views in step. Cell texts are built anew on each
 * data call.
 */
#include "qzennonnumericmodel.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>
#include <uabase/uadatetime.h>
#include <uabase/uastatuscode.h>
#include <uabase/uavariant.h>

#include <QColor>

// The UTC setting is read once here, so a model keeps its time format for its whole life. Without
// an application object the times are local.
QzenNonNumericModel::QzenNonNumericModel(QObject* parent)
    : QAbstractItemModel(parent), m_app(QzenApplicationInterface::processInterface()), m_showUtcTimestamps(false)
{
    if (m_app)
        m_showUtcTimestamps = m_app->setting(QLatin1String(QzenSettingKey::ShowUTCTimestamps), false).toBool();
}

void QzenNonNumericModel::setValues(const std::vector<UaDataValues>& values)
{
    // The pointers refer to the caller's arrays and are only used during this call, since the
    // other overload copies the values before it returns.
    QList<const UaDataValues*> list;
    for (const UaDataValues& array : values)
        list.append(&array);
    setValues(list);
}

void QzenNonNumericModel::setValues(const QList<const UaDataValues*>& values)
{
    if (!m_rows.empty())
    {
        // Qt wants the last row inclusive, so 3 rows are announced as 0 to 2. An empty model must
        // skip this, as 0 to -1 is no valid range.
        beginRemoveRows(QModelIndex(), 0, int(m_rows.size()) - 1);
        m_rows.clear();
        endRemoveRows();
    }
    // The rows must be announced before they exist, so they are counted first. Arrays of 3 values,
    // null and 2 values give 5, announced as rows 0 to 4.
    size_t total = 0;
    for (const UaDataValues* array : values)
        total += array ? array->length() : 0;
    if (total == 0)
        return;
    beginInsertRows(QModelIndex(), 0, int(total) - 1);
    m_rows.reserve(total);
    for (const UaDataValues* array : values)
    {
        for (OpcUa_UInt32 i = 0; array && i < array->length(); i++)
            m_rows.emplace_back((*array)[i]);
    }
    endInsertRows();
}

QModelIndex QzenNonNumericModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= int(m_rows.size()) || column < 0 || column > 3)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex QzenNonNumericModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int QzenNonNumericModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int QzenNonNumericModel::columnCount(const QModelIndex&) const
{
    return 4;
}

QVariant QzenNonNumericModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section)
    {
    case 0: return tr("Source Timestamp");
    case 1: return tr("Server Timestamp");
    case 2: return tr("Value");
    case 3: return tr("Status");
    default: return QVariant();
    }
}

Qt::ItemFlags QzenNonNumericModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
}

QString QzenNonNumericModel::timeText(const UaDateTime& time) const
{
    if (m_showUtcTimestamps)
        return QString::fromUtf8(time.isoText().utf8Text());
    // The fallback counts 100-ns ticks from 1601: 15,000,000 ticks are 1500 ms, which is
    // 00:00:01.500 UTC on the first day before the change to local time.
    const QDateTime local = m_app ? m_app->toQDateTime(time)
                                  : QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC)
                                        .addMSecs(time.asInt64() / UaDateTime::TicksPerMillisecond)
                                        .toLocalTime();
    return local.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

QVariant QzenNonNumericModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return QVariant();
    const UaDataValue& value = m_rows[size_t(index.row())];
    const OpcUa_StatusCode status = value.statusCode();
    if (role == Qt::ForegroundRole)
    {
        // The top two bits of a status code hold its severity. 0x80340000 has the top bit set and
        // turns red; 0x40920000 masks to 0x40000000 and turns orange; a Good code keeps the view's
        // own colour.
        if (status & 0x80000000u)
            return QColor(QStringLiteral("red"));
        if ((status & 0xC0000000u) == 0x40000000u)
            return QColor(QStringLiteral("orange"));
        return QVariant();
    }
    if (role == Qt::ToolTipRole)
    {
        // The whole of a value the cell shows cut.
        if (index.column() != 2)
            return QVariant();
        // The limit must match the one of the cell below: 256 characters are shown whole without a
        // tool tip, 257 are cut and get one.
        const QString text = QString::fromUtf8(UaVariant(value.value()).displayText().utf8Text());
        return text.size() > MaxShownText ? QVariant(text) : QVariant();
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column())
    {
    case 0: return timeText(UaDateTime(value.sourceTimestamp()));
    case 1: return timeText(UaDateTime(value.serverTimestamp()));
    case 2:
    {
        // Long texts are cut for the view; the tool tip has them whole.
        const QString text = QString::fromUtf8(UaVariant(value.value()).displayText().utf8Text());
        return text.size() > MaxShownText ? text.left(MaxShownText) + QStringLiteral("...") : text;
    }
    case 3:
    {
        // A code with info bits or without a name already carries its number.
        const QString name = QString::fromUtf8(UaStatusCode::displayText(status).utf8Text());
        if (name.contains(QStringLiteral("0x")))
            return name;
        // Both texts go in by a single arg call, so a percent sign in the name is not taken for a
        // place marker. The number is padded to 8 digits, as in 0x00000000.
        return tr("%1 (0x%2)").arg(name, QStringLiteral("%1").arg(status, 8, 16, QLatin1Char('0')));
    }
    default: return QVariant();
    }
}
