/*
 * Prepares what the event documents need: default settings, column titles, cell texts,
 * subscription counts and the saved notifier rows. saveNotifiers writes a group per server id with
 * a group per notifier id inside, and restoreNotifiers rebuilds the rows from it. Select paths are
 * stored as plain text and, where that text would not parse back to the same names, a second time
 * in escaped form under the same index, which the restore prefers.
 */
#include "qzeneventsettings.h"

#include "constants.h"
#include "qzenevent.h"
#include "qzeneventnode.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenini.h>
#include <uabase/uadatetime.h>
#include <uabase/uavariant.h>

#include <QCoreApplication>
#include <QLocale>
#include <QRegExp>
#include <QSet>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace QzenEventSettings {

// A short format such as "h:mm AP" becomes "h:mm:ss.zzz AP". The pattern also takes in seconds
// already present, so "HH:mm:ss" does not end up with them twice.
QString timeFormat(bool showDate)
{
    // Short time formats gain seconds and milliseconds; hours and AM/PM stay as the locale has them.
    QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    format.replace(QRegExp(QStringLiteral(":m+(:s+(.z+)?)?")), QStringLiteral(":mm:ss.zzz"));
    if (showDate)
        format.prepend(QLocale::system().dateFormat(QLocale::ShortFormat) + QLatin1Char(' '));
    return format;
}

// Columns 0 and 1 show one letter and give the full title as tooltip; the other columns use one
// text for both. Other roles and sections give an invalid QVariant, which Qt views treat as no
// data.
QVariant columnTitle(int section, int role, const QString& column7)
{
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    // Texts are looked up in the QzenEventModel context, so their translations must be filed under
    // that name.
    const auto tr = [](const char* text) { return QCoreApplication::translate("QzenEventModel", text); };
    switch (section) {
    case 0: return role == Qt::DisplayRole ? tr("A") : tr("Acknowledged State");
    case 1: return role == Qt::DisplayRole ? tr("C") : tr("Confirmed State");
    case 2: return tr("Time");
    case 3: return tr("Severity");
    case 4: return tr("Server/Object");
    case 5: return tr("SourceName");
    case 6: return tr("Message");
    case 7: return column7;
    case 8: return tr("Active");
    default: return QVariant();
    }
}

// A null value gives an invalid QVariant, not an empty text. With showUtc a single date is shown
// as ISO text and timeFormat is ignored.
QVariant valueText(QzenApplicationInterface* app, const UaVariant& value, bool showUtc, const QString& timeFormat)
{
    if (value.isNullValue())
        return QVariant();
    // Arrays and matrices of dates do not enter this branch and fall through to displayText.
    if (value.builtInTypeId() == OpcUaType_DateTime && !value.isArray() && !value.isMatrix()) {
        UaDateTime time;
        value.convertToDateTime(time);
        if (showUtc)
            return QString::fromUtf8(time.isoText().utf8Text());
        return app->toQDateTime(time).toString(timeFormat);
    }
    return QString::fromUtf8(value.displayText().utf8Text());
}

void registerSettings(QzenApplicationInterface* app)
{
    enum Kind { Double, UInt32, Bool };
    struct Key {
        const char* name;
        Kind kind;
        QVariant defaultValue;
    };
    const Key keys[] = {
        {QzenEventsKey::PublishingInterval, Double, 500.0},
        {QzenEventsKey::SamplingInterval, Double, 0.0},
        {QzenEventsKey::QueueSize, UInt32, quint32(0xFFFFFFFFu)},
        {QzenEventsKey::DiscardOldest, Bool, true},
        {QzenEventsKey::ShowDateWithTimestamps, Bool, false},
        {QzenEventsKey::ShowNullEventFields, Bool, false},
        {QzenEventsKey::MaxEventLogEntries, UInt32, quint32(1000)},
        {QzenEventsKey::HistoryNumValuesPerNode, UInt32, quint32(1000)},
        {QzenEventsKey::HistoryMaxReadNextCalls, UInt32, quint32(1000)},
        {QzenEventsKey::ShowDialogConditions, Bool, true},
    };
    for (const Key& key : keys)
    {
        const QString name = QString::fromLatin1(key.name);
        // The value is read with its default as fallback, converted to its kind and stored again,
        // so later readers find the expected type: a stored text "500" becomes the double 500.
        const QVariant stored = app->setting(name, key.defaultValue);
        QVariant converted;
        switch (key.kind)
        {
        case Double: converted = stored.toDouble(); break;
        case UInt32: converted = stored.toUInt(); break;
        case Bool: converted = stored.toBool(); break;
        }
        app->setSetting(name, converted);
    }
    // Registering the type by name lets queued signals carry an EventFieldMap between threads.
    qRegisterMetaType<EventFieldMap>("EventFieldMap");
}

// Turns times into counts of publishing intervals. At an interval of 500 ms, a session timeout of
// 60000 ms gives a lifetime count of 120, and a publish timeout of 60000 ms gives a keep-alive
// count of 10.
SubscriptionParameters subscriptionParameters(double publishingInterval, qint64 sessionTimeoutMs,
                                              qint64 publishTimeoutMs)
{
    SubscriptionParameters p;
    p.publishingInterval = publishingInterval;
    // The negated comparison catches NaN as well as zero and negative intervals, which must not
    // reach the divisions below. Both counts then keep the struct's defaults.
    if (!(publishingInterval > 0))
    {
        return p;
    }
    // Negative or absurd settings must not wrap into huge counts.
    const double maxCount = double(std::numeric_limits<quint32>::max());
    const double lifetime = std::trunc(double(std::max<qint64>(sessionTimeoutMs, 0)) / publishingInterval);
    // A timeout of 1000 ms at 500 ms gives 2 and is raised to 3. The upper bound is applied before
    // the cast, because converting a double too large for quint32 is undefined.
    p.lifetimeCount = lifetime < 3 ? 3 : quint32(std::min(lifetime, maxCount));
    // Takes a third of the publish timeout, but at most 5 seconds: 9000 ms gives 3000 ms, which is
    // 6 intervals of 500 ms.
    const double keepAliveMs = std::min(5000.0, double(std::max<qint64>(publishTimeoutMs, 0)) / 3.0);
    const double keepAlive = std::trunc(keepAliveMs / publishingInterval);
    p.maxKeepAliveCount = keepAlive < 1 ? 1 : quint32(keepAlive);
    return p;
}

// A path whose names hold '/' or ':' (or are empty) does not read back from its text form. Such a
// path is also written escaped: "<namespace>:<name>" per element, joined by '/', with '%', '/' and
// ':' of the names percent-encoded. Readers that know only the text form read it as before.
static bool textReadsBack(const QzenBrowsePath& path)
{
    // Node classes stay out of the comparison, since the text does not carry them. The empty path
    // reads back as itself and needs no escaped form.
    return sameBrowseNames(parseBrowsePath(browsePathText(path)), path);
}

static QString escapedPathText(const QzenBrowsePath& path)
{
    QStringList parts;
    for (const QzenBrowsePathElement& element : path)
    {
        QString name = element.name;
        // '%' must be replaced first, or the '%' of a fresh "%2F" would be encoded again. The name
        // "a/b:c" in namespace 0 ends up as "0:a%2Fb%3Ac".
        name.replace(QLatin1Char('%'), QLatin1String("%25"));
        name.replace(QLatin1Char('/'), QLatin1String("%2F"));
        name.replace(QLatin1Char(':'), QLatin1String("%3A"));
        parts.append(QStringLiteral("%1:%2").arg(element.namespaceIndex).arg(name));
    }
    return parts.join(QLatin1Char('/'));
}

// Splits at '/' before decoding, so a decoded '/' stays inside its name. escapedPathText writes
// the namespace even when it is 0, so the first ':' is the separator and an empty name still
// leaves a part such as "0:".
static QzenBrowsePath parseEscapedPath(const QString& text)
{
    QzenBrowsePath path;
    for (const QString& part : text.split(QLatin1Char('/'), Qt::SkipEmptyParts))
    {
        const int colon = part.indexOf(QLatin1Char(':'));
        QzenBrowsePathElement element;
        bool ok = false;
        const uint ns = part.left(colon).toUInt(&ok, 10);
        element.namespaceIndex = ok && ns <= 0xFFFF ? quint16(ns) : 0;
        element.name = colon < 0 ? part : QUrl::fromPercentEncoding(part.mid(colon + 1).toUtf8());
        element.nodeClass = 2;
        path.append(element);
    }
    return path;
}

// No old keys are removed here, so the caller must provide an empty group; otherwise entries of a
// longer earlier list would be read back with the new ones.
void saveNotifiers(QSettings* settings, const QVector<QzenEventNodeMonitored*>& notifiers)
{
    for (const QzenEventNodeMonitored* notifier : notifiers)
    {
        settings->beginGroup(QString::number(notifier->serverId));
        settings->beginGroup(QString::number(notifier->notifierId));
        settings->setValue(QStringLiteral("Name"), notifier->name);
        settings->setValue(QStringLiteral("NodeId"), QString::fromUtf8(notifier->nodeId.xmlText().utf8Text()));
        if (!notifier->selectedPaths.isEmpty())
        {
            settings->beginGroup(QStringLiteral("SelectClause"));
            for (int i = 0; i < notifier->selectedPaths.size(); ++i)
            {
                settings->setValue(QString::number(i), browsePathText(notifier->selectedPaths.at(i)));
            }
            settings->endGroup();
        }
        // Keyed by the path's index in SelectClause, which is how restoreNotifiers pairs the two
        // forms.
        QMap<int, QString> escaped;
        for (int i = 0; i < notifier->selectedPaths.size(); ++i)
        {
            if (!textReadsBack(notifier->selectedPaths.at(i)))
                escaped.insert(i, escapedPathText(notifier->selectedPaths.at(i)));
        }
        if (!escaped.isEmpty())
        {
            settings->beginGroup(QStringLiteral("SelectClauseEscaped"));
            for (auto it = escaped.cbegin(); it != escaped.cend(); ++it)
                settings->setValue(QString::number(it.key()), it.value());
            settings->endGroup();
        }
        if (!notifier->selectedEventTypes.isEmpty())
        {
            settings->beginGroup(QStringLiteral("EventTypes"));
            for (int i = 0; i < notifier->selectedEventTypes.size(); ++i)
            {
                settings->setValue(QString::number(i),
                                   QString::fromUtf8(notifier->selectedEventTypes.at(i).xmlText().utf8Text()));
            }
            settings->endGroup();
        }
        settings->endGroup();
        settings->endGroup();
    }
}

// A group's numeric keys and their values in ascending key order.
static QList<QPair<uint, QString>> numberedEntries(QSettings* settings, const QString& group)
{
    settings->beginGroup(group);
    QList<QPair<uint, QString>> entries;
    for (const QString& key : settings->childKeys())
    {
        bool ok = false;
        const uint index = key.toUInt(&ok);
        if (ok)
        {
            entries.append({index, settings->value(key).toString()});
        }
    }
    settings->endGroup();
    // Sorted as numbers because the keys are text, where "10" comes before "2"; the select paths
    // would otherwise change their order.
    std::sort(entries.begin(), entries.end(),
              [](const QPair<uint, QString>& a, const QPair<uint, QString>& b) { return a.first < b.first; });
    return entries;
}

// Values of a group's numeric keys in ascending key order.
static QStringList numberedValues(QSettings* settings, const QString& group)
{
    QStringList values;
    for (const auto& entry : numberedEntries(settings, group))
    {
        values.append(entry.second);
    }
    return values;
}

// Creates the rows without event-type trees and hands them to the caller, who must delete them.
// Saved ids are kept unless they occur twice, and the returned nextNotifierId is where numbering
// goes on.
RestoredNotifiers restoreNotifiers(QSettings* settings, const QMap<int, int>& serverMap, quint32 nextNotifierId)
{
    RestoredNotifiers result;
    QSet<quint32> usedIds;
    QList<QzenEventNodeMonitored*> needFreshId;
    // The rows in their saved order: notifier ids grow with the rows, so the ids over all servers give
    // the table's order back (not server by server, nor "10" before "9" as text).
    QList<QPair<quint32, QzenEventNodeMonitored*>> ordered;
    for (const QString& serverGroup : QzenIni::numberedOrder(settings->childGroups()))
    {
        bool ok = false;
        // Unassigned notifiers were saved under the largest id; they stay unassigned.
        const int savedServer = int(serverGroup.toUInt(&ok));
        if (!ok)
        {
            continue;
        }
        // Saved server ids are translated through the map; a row whose server is not in it is
        // kept, but unassigned.
        const quint32 serverId = serverMap.contains(savedServer) ? quint32(serverMap.value(savedServer))
                                                                 : QzenEventNodeMonitored::NoServer;
        settings->beginGroup(serverGroup);
        for (const QString& notifierGroup : QzenIni::numberedOrder(settings->childGroups()))
        {
            bool idOk = false;
            const uint notifierId = notifierGroup.toUInt(&idOk);
            if (!idOk)
            {
                continue;
            }
            settings->beginGroup(notifierGroup);
            auto* notifier = new QzenEventNodeMonitored;
            notifier->name = settings->value(QStringLiteral("Name")).toString();
            notifier->nodeId =
                UaNodeId::parseXmlText(UaString(settings->value(QStringLiteral("NodeId")).toString().toUtf8().constData()));
            notifier->serverId = serverId;
            // Read first so that the loop below can prefer the escaped form. That loop runs over
            // SelectClause, so an escaped entry without a plain partner is ignored.
            QMap<uint, QString> escaped;
            for (const auto& entry : numberedEntries(settings, QStringLiteral("SelectClauseEscaped")))
                escaped.insert(entry.first, entry.second);
            for (const auto& entry : numberedEntries(settings, QStringLiteral("SelectClause")))
            {
                notifier->selectedPaths.append(escaped.contains(entry.first) ? parseEscapedPath(escaped.value(entry.first))
                                                                              : parseBrowsePath(entry.second));
            }
            for (const QString& text : numberedValues(settings, QStringLiteral("EventTypes")))
            {
                const UaNodeId typeId = UaNodeId::parseXmlText(UaString(text.toUtf8().constData()));
                if (!typeId.isNullId())
                {
                    notifier->selectedEventTypes.append(typeId);
                }
            }
            settings->endGroup();
            // The same id may turn up under two servers; the first row read keeps it and the later
            // one waits for a new id.
            if (usedIds.contains(notifierId))
            {
                needFreshId.append(notifier);
            }
            else
            {
                notifier->notifierId = notifierId;
                usedIds.insert(notifierId);
                // Moves the next id past those read: after 7 it is at least 8. The largest value
                // is left out, as adding 1 would wrap to 0.
                if (notifierId >= nextNotifierId && notifierId != std::numeric_limits<quint32>::max())
                {
                    nextNotifierId = notifierId + 1;
                }
                ordered.append({notifierId, notifier});
            }
        }
        settings->endGroup();
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const QPair<quint32, QzenEventNodeMonitored*>& a,
                        const QPair<quint32, QzenEventNodeMonitored*>& b) { return a.first < b.first; });
    for (const auto& entry : ordered)
    {
        result.notifiers.append(entry.second);
    }
    // Ids given twice (a damaged file) get new ones, after all others.
    result.notifiers.append(needFreshId);
    // New ids are given after all groups are read, so they cannot clash with an id read later.
    // With saved ids 3, 3 and 4 and a next id of 1, the second 3 becomes 5 and the returned next
    // id is 6.
    for (QzenEventNodeMonitored* notifier : needFreshId)
    {
        while (usedIds.contains(nextNotifierId))
        {
            ++nextNotifierId;
        }
        notifier->notifierId = nextNotifierId;
        usedIds.insert(nextNotifierId++);
    }
    result.nextNotifierId = nextNotifierId;
    return result;
}

} // namespace QzenEventSettings
