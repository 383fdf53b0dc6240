// The payload of a node drag, "application/UaNodeInformation": a big-endian QDataStream (Qt 4
// conventions) with the project server id, a count and per node: namespace index, identifier type,
// identifier, display name and node class.
#pragma once

#include <QList>
#include <QStringList>

#include <uabase/uanodeid.h>

class QByteArray;
class QMimeData;

inline const char* const QzenNodeInformationMimeType = "application/UaNodeInformation";

struct QzenDraggedNode {
    UaNodeId nodeId;
    QString displayName;
    int nodeClass = 0;
};

QByteArray encodeNodeInformation(int projectServerId, const QList<QzenDraggedNode>& nodes);

// Decodes the payload. A null mime data or an empty payload returns true and touches nothing.
// Otherwise the server id is set and the given lists (displayNames and nodeClasses may be null) are
// cleared and filled index-aligned. A payload that ends early or holds an impossible length keeps
// the entries read completely and returns false. An unknown identifier type gives a null node id.
bool decodeNodeInformation(const QMimeData* data, int* projectServerId, QList<UaNodeId>* nodeIds,
    QStringList* displayNames, QList<int>* nodeClasses);
bool decodeNodeInformation(const QByteArray& payload, int* projectServerId, QList<UaNodeId>* nodeIds,
    QStringList* displayNames, QList<int>* nodeClasses);
