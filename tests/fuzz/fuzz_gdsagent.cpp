// libFuzzer entry for the GDS agent's settings file (gdsagent.ini): any bytes through the reader of
// its push server entries. Every entry is listed once, named by one group of "PushServers".
#include <stddef.h>
#include <stdint.h>

#include "qzengdsagentlist.h"

#include <QSet>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const QVector<QzenGdsAgent::PushServerEntry> entries = QzenGdsAgent::parsePushServers(text);
    QSet<QString> groups;
    for (const QzenGdsAgent::PushServerEntry& entry : entries) {
        if (entry.group.isEmpty() || entry.group.contains(QLatin1Char('/')) || groups.contains(entry.group))
            std::abort();
        groups.insert(entry.group);
    }
    return 0;
}
