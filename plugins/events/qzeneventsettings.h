// Settings of the events plug-in, the event subscription's parameters and the notifiers'
// layout in a project file.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

class QSettings;
class QVariant;
class QzenApplicationInterface;
class UaVariant;
class QzenEventNodeMonitored;

namespace QzenEventSettings {

// The time format of the event tables: the locale's short time with seconds and milliseconds,
// the short date before it when showDate.
QString timeFormat(bool showDate);
// A field value as the event tables show it: DateTime in local time (timeFormat) or as UTC ISO
// text, everything else as its display text; a null value gives a null variant.
QVariant valueText(QzenApplicationInterface* app, const UaVariant& value, bool showUtc, const QString& timeFormat);
// The nine column titles of the event log and the alarm list (Qt::DisplayRole, or the tool tip);
// they differ in column 7 only.
QVariant columnTitle(int section, int role, const QString& column7);

// Writes every key back with its stored value converted to its type, or its default.
void registerSettings(QzenApplicationInterface* app);

struct SubscriptionParameters
{
    double publishingInterval = 1000;
    quint32 lifetimeCount = 1200;
    quint32 maxKeepAliveCount = 5;
    quint32 maxNotificationsPerPublish = 0;
    quint8 priority = 0;
};

// Lifetime = session time-out / interval (at least 3); keep-alive = min(5000, publish time-out / 3)
// / interval (at least 1); an interval of 0 or less keeps 1200 and 5.
SubscriptionParameters subscriptionParameters(double publishingInterval, qint64 sessionTimeoutMs,
                                              qint64 publishTimeoutMs);

// Writes the notifiers below the group the caller has opened (server id / notifier id groups).
void saveNotifiers(QSettings* settings, const QVector<QzenEventNodeMonitored*>& notifiers);

struct RestoredNotifiers
{
    QList<QzenEventNodeMonitored*> notifiers; // owned by the caller; server order, then notifier order
    quint32 nextNotifierId = 0;
};

// Reads what saveNotifiers wrote. Saved server ids missing from serverMap leave the notifier
// without server (QzenEventNodeMonitored::NoServer); groups that are not numbers are skipped;
// a notifier id used twice gets a fresh one, so client handles stay unique.
RestoredNotifiers restoreNotifiers(QSettings* settings, const QMap<int, int>& serverMap,
                                   quint32 nextNotifierId = 0);

} // namespace QzenEventSettings
