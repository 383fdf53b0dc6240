/*
 * Keeps the log as a table of four columns and fills it in batches. log and addLog only append to
 * m_pending under the mutex; a timer calls internalAddLog every 100 ms, which takes the whole
 * queue and moves it to m_rows, so views are told once or twice per batch and not per line. m_rows
 * has no lock and belongs to the model's thread. Entries are raw pointers owned by the list that
 * holds them, so whatever removes one must delete it.
 */
#include "project/qzenlogmodel.h"
#include "project/qzensettingsmodel.h"

#include <QBrush>
#include <QColor>
#include <QLocale>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <climits>

QzenLogModel::QzenLogModel(QzenSettingsModel* settings, QObject* parent)
    : QAbstractTableModel(parent)
{
    bool showDate = true;
    if (settings) {
        showDate = settings->value("General.LogShowDateWithTimestamps", true).toBool();
        // Writing the value back gives the setting an entry even when only the default was found.
        // It is read again below, so what the settings model then returns is what counts.
        settings->setValue("General.LogShowDateWithTimestamps", showDate);
        const uint limit = settings->value("General.LogMaxEntries", 1000u).toUInt();
        settings->setValue("General.LogMaxEntries", limit);
        m_limit = settings->value("General.LogMaxEntries").toUInt();
        m_utc = settings->value("General.ShowUTCTimestamps").toBool();
        showDate = settings->value("General.LogShowDateWithTimestamps").toBool();
    }
    // A limit of 0 would drop every line; the table always keeps at least the newest one.
    m_limit = std::max<quint32>(m_limit, 1);

    m_timestampFormat = timestampFormat(QLocale::system(), showDate);

    connect(&m_timer, &QTimer::timeout, this, &QzenLogModel::internalAddLog);
    m_timer.setInterval(100);
    m_timer.setSingleShot(false);
    m_timer.start();
}

// Builds the format of the first column from the locale's short formats. "h:mm AP" becomes
// "h:mm:ss.zzz AP" and "H.mm" becomes "H.mm.ss.zzz". Seconds already in the format are matched
// together with the minutes, so they don't appear twice.
QString QzenLogModel::timestampFormat(const QLocale& locale, bool showDate)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Minutes, seconds and milliseconds always show, after the locale's own separator (a colon,
    // or a point as in "H.mm").
    format.replace(QRegularExpression(QStringLiteral("([:.])m+(\\1s+(.z+)?)?")), QStringLiteral("\\1mm\\1ss.zzz"));
    if (showDate)
        format.prepend(locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' '));
    return format;
}

QzenLogModel::~QzenLogModel()
{
    m_timer.stop();
    // Frees the rows and the entries still queued. Other threads must have stopped logging by now,
    // since the queue and its mutex go with the object.
    sltClear();
}

// Takes ownership of the entry. It touches nothing but the queue, so it can be called from other
// threads.
void QzenLogModel::queue(QzenLogEntry* entry)
{
    QMutexLocker lock(&m_queueMutex);
    m_pending.append(entry);
}

void QzenLogModel::addLog(const QDateTime& timestamp, int level, const QString& message, const QString& source,
    const QString& server)
{
    // The id -1 keeps internalAddLog from replacing the given server name with a resolved one.
    queue(new QzenLogEntry{timestamp, level, message, source, server, -1});
}

void QzenLogModel::log(int level, const QString& text, int projectServerId, const QString& source)
{
    // The time is taken here, so the wait in the queue doesn't shift it. The server name stays
    // empty until the batch is taken.
    queue(new QzenLogEntry{QDateTime::currentDateTime(), level, text, source, QString(), projectServerId});
}

void QzenLogModel::setServerNameResolver(std::function<QString(int)> resolver)
{
    // Not covered by the mutex, so it has to be set on the model's thread, where internalAddLog
    // calls it.
    m_serverName = std::move(resolver);
}

void QzenLogModel::internalAddLog()
{
    QVector<QzenLogEntry*> taken;
    {
        QMutexLocker lock(&m_queueMutex);
        // The swap keeps the lock short: the resolver and the change notices run without it, so
        // code they call may itself log.
        taken.swap(m_pending);
    }
    if (taken.isEmpty())
        return;

    // Row counts are int; without the cap a limit above INT_MAX would turn negative.
    const int limit = int(std::min<quint32>(m_limit, INT_MAX));
    if (taken.size() > limit) {
        // With a limit of 1000 and 1500 waiting entries, the oldest 500 are deleted without ever
        // being shown.
        const int drop = taken.size() - limit;
        qDeleteAll(taken.begin(), taken.begin() + drop);
        taken.erase(taken.begin(), taken.begin() + drop);
    }
    if (m_serverName) {
        // Done after the surplus is dropped, so no lookup is spent on lines that go. The name is
        // stored in the entry, so a later change of name leaves existing rows as they are.
        for (QzenLogEntry* e : taken)
            if (e->projectServerId >= 0)
                e->server = m_serverName(e->projectServerId);
    }

    const int r = m_rows.size();
    const int n = taken.size();
    // With a limit of 1000, 990 rows and 30 new entries k is 20: rows 0 to 19 go, 970 stay and the
    // batch fills the table to 1000.
    const int k = std::max(0, r + n - limit);  // oldest rows that give way, k <= r since n <= limit
    if (k > 0 && r == limit) {
        // Full table stays full: one change notice for the whole table.
        qDeleteAll(m_rows.begin(), m_rows.begin() + k);
        m_rows.erase(m_rows.begin(), m_rows.begin() + k);
        m_rows += taken;
        // The row count is as before but the contents have moved up by k, so all cells are
        // reported. A selection stays at its row number and does not follow its entry.
        emit dataChanged(index(0, 0), index(limit - 1, 3));
        return;
    }
    if (k > 0) {
        // The table grows to its limit: the oldest rows are removed, then the batch appended.
        beginRemoveRows(QModelIndex(), 0, k - 1);
        qDeleteAll(m_rows.begin(), m_rows.begin() + k);
        m_rows.erase(m_rows.begin(), m_rows.begin() + k);
        endRemoveRows();
    }
    const int at = m_rows.size();
    beginInsertRows(QModelIndex(), at, at + n - 1);
    m_rows += taken;
    endInsertRows();
}

void QzenLogModel::sltClear()
{
    // beginRemoveRows needs a last row that is not before the first, so an empty table is skipped.
    if (!m_rows.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
        qDeleteAll(m_rows);
        m_rows.clear();
        endRemoveRows();
    }
    // Waiting entries go too, or the next timer tick would bring back lines logged before the
    // clear.
    QVector<QzenLogEntry*> dropped;
    {
        QMutexLocker lock(&m_queueMutex);
        dropped.swap(m_pending);
    }
    qDeleteAll(dropped);
}

int QzenLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int QzenLogModel::columnCount(const QModelIndex&) const
{
    return 4;
}

QVariant QzenLogModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // Also catches an invalid index, whose row is -1.
    if (row < 0 || row >= m_rows.size())
        return QVariant();
    const QzenLogEntry* e = m_rows.at(row);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case 0:
            // The ISO form shows whole seconds; the local form uses the format built in the
            // constructor, with milliseconds.
            return m_utc ? e->timestamp.toUTC().toString(Qt::ISODate) : e->timestamp.toString(m_timestampFormat);
        case 1:
            return e->source;
        case 2:
            return e->server;
        case 3:
            return e->message;
        default:
            return QVariant();
        }
    case Qt::ForegroundRole:
        if (e->level == QzenLogWarning)
            return QColor(255, 140, 0);
        if (e->level == QzenLogError)
            return QColor(255, 0, 0);
        // No colour of its own: the view then uses its normal text colour.
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant QzenLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("Timestamp");
    case 1:
        return tr("Source");
    case 2:
        return tr("Server");
    case 3:
        return tr("Message");
    default:
        return QVariant();
    }
}

void QzenLogModel::writeLog(QTextStream& out) const
{
    for (const QzenLogEntry* e : m_rows) {
        QString source = e->source;
        // The dots count towards the width: 15 + 3 makes 18 here, and 27 + 3 makes 30 for the
        // server.
        if (source.size() > 18)
            source = source.left(15) + QLatin1String("...");
        QString server = e->server;
        if (server.size() > 30)
            server = server.left(27) + QLatin1String("...");
        // leftJustified pads short texts but doesn't cut long ones, hence the cuts above. The
        // message has no fixed width and so comes last. The time is written as the entry holds it,
        // whatever m_utc says.
        out << e->timestamp.toString(QStringLiteral("hh:mm:ss.zzz")).leftJustified(12) << " | "
            << source.leftJustified(18) << " | " << server.leftJustified(30) << " | " << e->message << '\n';
    }
}
