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

QVector<PushServerEntry> readPushServers(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > QzenIni::MaxFileSize)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parsePushServers(file.read(QzenIni::MaxFileSize + 1));
}

} // namespace QzenGdsAgent
