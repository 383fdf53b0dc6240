// The push server entries of the GDS agent's settings file, read without QSettings: only a
// regular file of bounded size is opened (a FIFO never blocks), and the entries come back in the
// order QSettings lists its child groups. Qt Core only.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

namespace QzenGdsAgent {

struct PushServerEntry
{
    QString group;   // e.g. "PushServer2"
    QString name;    // its "Name"
};

// The entries of the group "PushServers" in the INI text.
QVector<PushServerEntry> parsePushServers(const QByteArray& data);
// The same from a file; empty when it is not a regular file or cannot be read.
QVector<PushServerEntry> readPushServers(const QString& path);

} // namespace QzenGdsAgent
