#include "qzengdsagentlist.h"

#include <app/qzenini.h>
#include <uawidgets/qzensavefile.h>

#include <QMap>

namespace QzenGdsAgent {

QVector<PushServerEntry> parsePushServers(const QByteArray& data)
{
    QVector<PushServerEntry> entries;
    QVariantMap keys;
    if (!QzenIni::parse(data, QzenIni::Foreign::DropValue, &keys))
        return entries;
    // The entries ("PushServer<n>") in the order of their numbers, not as text ("PushServer10" before "PushServer9").
    for (const QzenIni::GroupRange& group : QzenIni::numberedGroups(keys, QStringLiteral("PushServers/"))) {
        if (group.name.isEmpty())
            continue;
        entries.append({group.name, QString()});
        const QString name = QStringLiteral("PushServers/") + group.name + QStringLiteral("/Name");
        if (keys.contains(name))
            entries.last().name = keys.value(name).toString();
    }
    return entries;
}

namespace {

// The file's text when it is a regular file of bounded size; empty otherwise (a FIFO is never waited on).
QByteArray readAgentFile(const QString& path)
{
    QByteArray data;
    if (!QzenSaveFile::readRegular(path, QzenIni::MaxFileSize, &data))
        return {};
    return data;
}

// The keys directly below `group` (a text ending in '/'), by their names.
QMap<QString, QString> groupKeys(const QVariantMap& keys, const QString& group)
{
    QMap<QString, QString> values;
    for (auto it = keys.lowerBound(group); it != keys.end() && it.key().startsWith(group); ++it) {
        const QString name = it.key().mid(group.size());
        if (!name.contains(QLatin1Char('/')))
            values.insert(name, it.value().toString());
    }
    return values;
}

} // namespace

QVector<PushServerEntry> readPushServers(const QString& path)
{
    return parsePushServers(readAgentFile(path));
}

PushServerDetails parsePushServer(const QByteArray& data, const QString& group)
{
    PushServerDetails details;
    QVariantMap keys;
    if (group.isEmpty() || group.contains(QLatin1Char('/')) || !QzenIni::parse(data, QzenIni::Foreign::DropValue, &keys))
        return details;
    details.server = groupKeys(keys, QStringLiteral("PushServers/") + group + QLatin1Char('/'));
    const QString gds = details.server.value(QStringLiteral("GDS"));
    if (!gds.isEmpty() && !gds.contains(QLatin1Char('/')))
        details.gds = groupKeys(keys, QStringLiteral("GdsServers/") + gds + QLatin1Char('/'));
    return details;
}

PushServerDetails readPushServer(const QString& path, const QString& group)
{
    return parsePushServer(readAgentFile(path), group);
}

} // namespace QzenGdsAgent
