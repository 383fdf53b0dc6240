#include "qzengdsagentlist.h"

#include <app/qzenini.h>

#include <QFile>
#include <QFileInfo>
#include <QMap>

namespace QzenGdsAgent {

QVector<PushServerEntry> parsePushServers(const QByteArray& data)
{
    QVector<PushServerEntry> entries;
    QVariantMap keys;
    if (!QzenIni::parse(data, QzenIni::Foreign::DropValue, &keys))
        return entries;
    const QString prefix = QStringLiteral("PushServers/");
    // Keys are sorted, so the keys of one group follow each other and the groups come in order.
    for (auto it = keys.lowerBound(prefix); it != keys.end() && it.key().startsWith(prefix); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'), prefix.size());
        if (slash <= prefix.size())
            continue;
        const QString group = it.key().mid(prefix.size(), slash - prefix.size());
        if (entries.isEmpty() || entries.last().group != group)
            entries.append({group, QString()});
        if (it.key().size() == slash + 5 && it.key().endsWith(QLatin1String("/Name")))
            entries.last().name = it.value().toString();
    }
    return entries;
}

namespace {

// The file's text when it is a regular file of bounded size; empty otherwise.
QByteArray readAgentFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > QzenIni::MaxFileSize)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(QzenIni::MaxFileSize + 1);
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
