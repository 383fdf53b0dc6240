// libFuzzer entry for the node drag payload decoder. Whatever decodes completely is encoded again;
// the second encoding must decode to the same entries.
#include <stddef.h>
#include <stdint.h>

#include <app/qzennodedragdata.h>

#include <QByteArray>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    int server = 0;
    QList<UaNodeId> ids;
    QStringList names;
    QList<int> classes;
    if (!decodeNodeInformation(payload, &server, &ids, &names, &classes) || payload.isEmpty())
        return 0;
    if (ids.size() != names.size() || ids.size() != classes.size())
        std::abort();
    QList<QzenDraggedNode> nodes;
    for (int i = 0; i < ids.size(); ++i)
        nodes.append({ids[i], names[i], classes[i]});
    QList<UaNodeId> again;
    QStringList againNames;
    QList<int> againClasses;
    int againServer = 0;
    if (!decodeNodeInformation(encodeNodeInformation(server, nodes), &againServer, &again, &againNames, &againClasses))
        std::abort();
    if (againServer != server || !(again == ids) || againNames != names || againClasses != classes)
        std::abort();
    return 0;
}
