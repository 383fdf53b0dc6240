// The push server entries of the GDS agent's settings file, read without QSettings: only a
// regular file of bounded size is opened (a FIFO never blocks), and the entries come back in the
// order QSettings lists its child groups. Qt Core only.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

namespace QzenGdsAgent {

struct PushServerEntry
{
    QString group;   // e.g. "PushServer2"
    QString name;    // its "Name"
};

// The keys of one push server entry and those of the GDS server it names (key "GDS"), by key name.
struct PushServerDetails
{
    QMap<QString, QString> server;
    QMap<QString, QString> gds;
};

// The entries of the group "PushServers" in the INI text.
QVector<PushServerEntry> parsePushServers(const QByteArray& data);
// The same from a file; empty when it is not a regular file or cannot be read.
QVector<PushServerEntry> readPushServers(const QString& path);
// One entry's details (its group below "PushServers"); empty where the file or the entry has none.
PushServerDetails parsePushServer(const QByteArray& data, const QString& group);
PushServerDetails readPushServer(const QString& path, const QString& group);

} // namespace QzenGdsAgent
