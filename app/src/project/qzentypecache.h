// Per-server cache of node information and icons.
#pragma once

#include <opcua_builtintypes.h>

#include <QList>
#include <QPixmap>
#include <QString>

class UaLocalizedText;
class UaNodeId;
class UaUInt32Array;
struct _OpcUa_ReferenceDescription;

class QzenTypeCache
{
public:
    explicit QzenTypeCache(int projectServerId);
    ~QzenTypeCache();
    // Drops every entry and icon.
    void clear();

    void addReferenceInfo(const _OpcUa_ReferenceDescription& reference);
    void preloadNodeInfos(const QList<UaNodeId>& nodeIds);
    QString displayName(const UaNodeId& nodeId, bool inverse);
    UaNodeId typeDefinition(const UaNodeId& nodeId);
    OpcUa_UInt32 nodeClass(const UaNodeId& nodeId);
    void nodeAttributes(const UaNodeId& nodeId, UaNodeId* dataType, OpcUa_Int32* valueRank,
        UaUInt32Array* arrayDimensions, QString* browseName, UaLocalizedText* description,
        OpcUa_UInt32* nodeClass, OpcUa_UInt32* accessLevel);
    UaNodeId superType(const UaNodeId& nodeId);
    bool hasIcon(const UaNodeId& nodeId);
    QPixmap iconPixmap(const UaNodeId& nodeId);

private:
    int m_projectServerId;
};
