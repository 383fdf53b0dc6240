// What the client learned about the nodes of one server: classes, names, variable attributes, type
// links and server-provided icons. Entries come cheaply from browse results and are completed with
// one Read. Not thread-safe: one caller at a time (the GUI thread).
#pragma once

#include <functional>

#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QString>

#include <opcua_types.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>

class QImage;

namespace UaClientSdk {
class UaSession;
}

struct QzenTypeCacheEntry {
    quint32 nodeClass = 0;
    QString displayName;
    UaNodeId dataTypeId;
    qint32 valueRank = -1;
    UaUInt32Array arrayDimensions;
    QString browseName;
    UaLocalizedText description;
    QString inverseName;
    UaNodeId superTypeId;
    UaNodeId typeDefinitionId;
    quint32 accessLevel = 0;
    bool complete = false;
};

class QzenTypeCache
{
    Q_DECLARE_TR_FUNCTIONS(QzenTypeCache)

public:
    // The session is looked up through the application by project server id when first needed;
    // a given session is used instead.
    explicit QzenTypeCache(int projectServerId, UaClientSdk::UaSession* session = nullptr);
    ~QzenTypeCache();
    QzenTypeCache(const QzenTypeCache&) = delete;
    QzenTypeCache& operator=(const QzenTypeCache&) = delete;

    void clear();
    void addReferenceInfo(const OpcUa_ReferenceDescription& reference);
    void addReferenceInfo(const UaNodeId& nodeId, quint32 nodeClass, const QString& displayName,
        const QString& browseName, const UaNodeId& typeDefinitionId);
    void preloadNodeInfos(const QList<UaNodeId>& nodeIds);

    QString displayName(const UaNodeId& nodeId, bool inverse);
    UaNodeId typeDefinition(const UaNodeId& nodeId);
    quint32 nodeClass(const UaNodeId& nodeId);
    void nodeAttributes(const UaNodeId& nodeId, UaNodeId* dataTypeId = nullptr, int* valueRank = nullptr,
        UaUInt32Array* arrayDimensions = nullptr, QString* browseName = nullptr,
        UaLocalizedText* description = nullptr, quint32* nodeClass = nullptr, quint32* accessLevel = nullptr);
    UaNodeId superType(const UaNodeId& nodeId);
    // True when the type equals the base or reaches it through its super types; a super type
    // cycle ends the walk.
    bool isSubtypeOf(const UaNodeId& typeId, const UaNodeId& baseTypeId);
    bool hasIcon(const UaNodeId& nodeId);
    QPixmap iconPixmap(const UaNodeId& nodeId);

    // Entry of a node, null when none (for tests and the server node's views).
    const QzenTypeCacheEntry* entry(const UaNodeId& nodeId) const { return m_entries.value(nodeId); }
    int projectServerId() const { return m_projectServerId; }

    // The image of a node's "Icon" property (empty when none); logs through 'log' when given.
    // Thread-safe as far as the session is.
    static QImage readIconImage(UaClientSdk::UaSession* session, const UaNodeId& nodeId, quint32 callTimeout,
        const std::function<void(const QString&)>& log);

private:
    bool readNodeInfos(const QList<UaNodeId>& nodeIds, const QList<QzenTypeCacheEntry*>& entries);
    bool readNodeInfo(const UaNodeId& nodeId, QzenTypeCacheEntry* entry);
    QPixmap icon(const UaNodeId& nodeId);
    QPixmap readIcon(const UaNodeId& nodeId);
    void log(int level, const QString& text) const;
    UaClientSdk::UaSession* connectedSession();
    quint32 callTimeout() const;

    QMap<UaNodeId, QzenTypeCacheEntry*> m_entries;
    QMap<UaNodeId, QPixmap> m_icons;
    UaClientSdk::UaSession* m_session = nullptr;
    int m_projectServerId;
};
