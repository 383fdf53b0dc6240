// What the client learned about the nodes and data types of one server: classes, names, variable
// attributes, type links, server-provided icons and data type definitions. Entries come cheaply from
// browse results and are completed with one Read.
//
// Thread-safe: every member may be called from any thread. Entries are handed out as shared
// immutable values. A lookup that misses reads the server on the calling thread, except on the GUI
// thread: there it answers with what is known ("not yet known" when nothing is) and has the cache's
// own worker read the rest; known() is emitted when it arrived.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include "qzenlazypool.h"

#include <app/qzentypecacheinterface.h>
#include <opcua_types.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uaenumdefinition.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uaoptionsetdefinition.h>
#include <uabase/uasimpledefinition.h>
#include <uabase/uastructuredefinition.h>
#include <uawidgets/qzenmetatypes.h>

#include <QImage>
class QPixmap;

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

// The definition of a data type as the server's dictionaries give it; kind 0 when it has none.
struct QzenTypeDefinition {
    int kind = 0;
    UaEnumDefinition enumeration;
    UaOptionSetDefinition optionSet;
    UaStructureDefinition structure;
    UaSimpleDefinition simple;
};

// Owned by a shared pointer where work on other threads may outlive its owner (the server node's
// cache): such work keeps it with keepAlive() while it runs.
class QzenTypeCache : public QObject, public QzenTypeCacheInterface, public std::enable_shared_from_this<QzenTypeCache>
{
    Q_OBJECT
    Q_INTERFACES(QzenTypeCacheInterface)

public:
    using Entry = std::shared_ptr<const QzenTypeCacheEntry>;
    using Definition = std::shared_ptr<const QzenTypeDefinition>;

    // The session is looked up through the application by project server id when first needed;
    // a given session is used instead.
    explicit QzenTypeCache(int projectServerId, UaClientSdk::UaSession* session = nullptr, QObject* parent = nullptr);
    ~QzenTypeCache() override;

    // Forgets everything; reads still running are dropped when they end.
    void clear();
    void addReferenceInfo(const OpcUa_ReferenceDescription& reference);
    void addReferenceInfo(const UaNodeId& nodeId, quint32 nodeClass, const QString& displayName,
        const QString& browseName, const UaNodeId& typeDefinitionId);
    // Completes the entries of the nodes with one Read (on the worker when called on the GUI thread).
    void preloadNodeInfos(const QList<UaNodeId>& nodeIds);

    QString displayName(const UaNodeId& nodeId, bool inverse);
    UaNodeId typeDefinition(const UaNodeId& nodeId);
    quint32 nodeClass(const UaNodeId& nodeId);
    void nodeAttributes(const UaNodeId& nodeId, UaNodeId* dataTypeId = nullptr, int* valueRank = nullptr,
        UaUInt32Array* arrayDimensions = nullptr, QString* browseName = nullptr,
        UaLocalizedText* description = nullptr, quint32* nodeClass = nullptr, quint32* accessLevel = nullptr);
    UaNodeId superType(const UaNodeId& nodeId);
    // True when the type equals the base or reaches it through its super types; a super type
    // cycle ends the walk. On the GUI thread a chain not yet known answers false.
    bool isSubtypeOf(const UaNodeId& typeId, const UaNodeId& baseTypeId);
    bool hasIcon(const UaNodeId& nodeId);
    QPixmap iconPixmap(const UaNodeId& nodeId);
    // The "Icon" image of a node, else of its type definition (null when none); for worker threads.
    QImage iconImage(const UaNodeId& nodeId, const UaNodeId& typeDefinitionId);

    // Data type definitions (see UaDataTypeDictionary): the kind and the definition of that kind.
    Definition definition(const UaNodeId& dataTypeId);
    // QzenTypeCacheInterface over definition(); no data type choice here (a null id).
    int getDefinitionKind(const UaNodeId& dataTypeId) override;
    UaEnumDefinition getEnumDefinition(const UaNodeId& dataTypeId) override;
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId& dataTypeId) override;
    UaStructureDefinition getStructureDefinition(const UaNodeId& dataTypeId) override;
    UaSimpleDefinition getSimpleDefinition(const UaNodeId& dataTypeId) override;
    int builtInType(const UaNodeId& dataTypeId) override;
    UaNodeId selectDataType(const UaNodeId& startTypeId) override;
    // Reads the definitions on the worker; known() follows.
    void preloadDefinitions(const QList<UaNodeId>& dataTypeIds);

    // Entry of a node as known now, null when none; never reads.
    Entry entry(const UaNodeId& nodeId) const;
    // The known definition, null when not yet asked for; never reads.
    Definition knownDefinition(const UaNodeId& dataTypeId) const;
    int projectServerId() const { return m_projectServerId; }
    // A share of the cache for work that may outlive its owner; null when no shared pointer owns it.
    std::shared_ptr<QzenTypeCache> keepAlive() { return weak_from_this().lock(); }
    // True while no read of the worker is queued or running.
    bool isIdle() const;
    bool isStopped() const;
    // Stops taking work for the worker (a queued read is dropped); wait with isIdle() afterwards.
    void stop();

    // The image of a node's "Icon" property (empty when none); logs through 'log' when given.
    // Thread-safe as far as the session is.
    static QImage readIconImage(UaClientSdk::UaSession* session, const UaNodeId& nodeId, quint32 callTimeout,
        const std::function<void(const QString&)>& log);

signals:
    // Entries or definitions of these ids arrived from the worker (emitted on the worker: receivers
    // on the GUI thread get it queued).
    void known(const QList<UaNodeId>& ids);

private:
    // The entry, completed when asked for; on the GUI thread a miss is queued for the worker.
    Entry lookup(const UaNodeId& nodeId, bool complete);
    // The super type from a complete entry, else from one Browse (off the GUI thread) kept apart.
    UaNodeId superTypeLink(const UaNodeId& nodeId);
    bool readNodeInfos(const QList<UaNodeId>& nodeIds);
    Definition readDefinition(const UaNodeId& dataTypeId);
    void queueNodes(const QList<UaNodeId>& nodeIds);
    void queueDefinitions(const QList<UaNodeId>& dataTypeIds);
    void scheduleWorker();
    void runWorker();
    QImage icon(const UaNodeId& nodeId);
    void log(int level, const QString& text) const;
    UaClientSdk::UaSession* connectedSession();
    quint32 callTimeout() const;
    static bool onGuiThread();

    mutable QMutex m_mutex;
    QMap<UaNodeId, Entry> m_entries;
    QMap<UaNodeId, Definition> m_definitions;
    QMap<UaNodeId, UaNodeId> m_superTypes; // links browsed alone, for walks off the GUI thread
    QMap<UaNodeId, QImage> m_icons; // a node's icon, else its type's
    QMap<UaNodeId, QImage> m_ownIcons; // the node's own "Icon" property
    quint64 m_generation = 0; // counts clear(); a read that began before one is dropped
    QMap<UaNodeId, bool> m_queuedNodes; // value: completion asked for
    QMap<UaNodeId, bool> m_queuedDefinitions;
    bool m_workerScheduled = false;
    bool m_workerRunning = false;
    bool m_stopped = false;
    UaClientSdk::UaSession* m_session = nullptr;
    // A use of the given session: a cache that outlives its server node still reads on a live session.
    std::shared_ptr<void> m_sessionUse;
    int m_projectServerId;
    QzenLazyPool m_worker;
};
