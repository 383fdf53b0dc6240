// What the main window offers plug-ins and dialogs. Operations that take a project server id give
// neutral results ("Unknown Server", null, false, -1, empty) for an id no server node has.
#pragma once

#include <app/qzenlog.h>
#include <app/qzentypecacheinterface.h>
#include <opcua_builtintypes.h>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QStringList>
#include <QVariant>

#include <memory>

class QAction;
class QDockWidget;
class QMainWindow;
class QMimeData;
class QTabWidget;
class QzenAddressSpaceModel;
class UaDateTime;
class UaLocalizedText;
class UaNodeId;
class UaUInt32Array;
namespace UaClientSdk {
class UaSession;
}

class QzenApplicationInterface : public QzenLogTarget
{
public:
    ~QzenApplicationInterface() override = default;

    // Settings. `setting` may be called from pool threads; an invalid default gives the stored
    // value (or the key's registered default) unchanged.
    virtual void setSetting(const QString& key, const QVariant& value);
    virtual QVariant setting(const QString& key, const QVariant& defaultValue = QVariant()) const = 0;
    virtual void setSettingDescription(const QString& key, const QString& description);
    virtual void setSettingRange(const QString& key, double minimum, double maximum);
    // Lists a setting with the type of `fallback`: the stored value (the fallback when there is
    // none) is set again, converted to that type. A stored value that does not convert (edited by
    // hand) is kept as the file has it, and false is returned.
    bool registerSetting(const QString& key, const QVariant& fallback);

    // Windows
    virtual QMainWindow* mainWindow() const;
    virtual QTabWidget* documentTabWidget() const;
    virtual QDockWidget* addressSpaceDockWidget() const;

    // Servers and their nodes
    virtual UaClientSdk::UaSession* session(unsigned int projectServerId) const;
    // The server node's display name, "Unknown Server" for an id without node.
    virtual QString serverName(quint32 projectServerId) const = 0;
    // The server node's endpoint URL, empty for an id without node.
    virtual QString serverUrl(quint32 projectServerId) const;
    // Node information from the server's type cache, from any thread. Off the GUI thread a node not
    // yet known is read at once; on the GUI thread it answers as unknown (empty name, null ids,
    // class 0, no icon) and is read in the background: ask from a job to have it known.
    virtual QString nodeDisplayName(unsigned int projectServerId, const UaNodeId& nodeId, bool inverseName) const;
    virtual UaNodeId nodeTypeDefinition(unsigned int projectServerId, const UaNodeId& nodeId) const;
    virtual void nodeAttributes(unsigned int projectServerId, const UaNodeId& nodeId, UaNodeId* dataType,
        OpcUa_Int32* valueRank, UaUInt32Array* arrayDimensions, QString* browseName, UaLocalizedText* description,
        OpcUa_UInt32* nodeClass, OpcUa_UInt32* accessLevel) const;
    virtual void preloadNodeInfos(unsigned int projectServerId, const QList<UaNodeId>& nodeIds) const;
    virtual bool isSubtypeOf(unsigned int projectServerId, const UaNodeId& typeId, const UaNodeId& baseTypeId) const;
    virtual bool hasNodeIcon(unsigned int projectServerId, const UaNodeId& nodeId) const;
    // The icon the server node holds for the node; a null pixmap when no server node has this id.
    virtual QPixmap nodeIcon(int projectServerId, const UaNodeId& nodeId) const = 0;
    // Decodes a node drag (see qzennodedragdata.h); the lists may be null except the node ids.
    virtual void decodeNodeInformation(const QMimeData* data, int* projectServerId, QList<UaNodeId>* nodeIds,
        QStringList* displayNames, QList<int>* nodeClasses) const;
    // "OpcUaType_<name>" for built-in type ids 0..25, "Invalid DataType" otherwise.
    virtual QString builtInTypeName(int typeId) const;

    // Log (QzenLogTarget::log, any thread) and conversions
    virtual QDateTime toQDateTime(const UaDateTime& value) const;
    virtual void toUaDateTime(const QDateTime& value, UaDateTime& result) const;
    virtual QString statusCodeText(quint32 statusCode) const;

    // Address-space models (owned by the caller) and the address-space pages
    virtual QzenAddressSpaceModel* createSubtreeModel(unsigned int projectServerId, const UaNodeId& startNode,
        const UaNodeId& referenceTypeId, int nodeClassMask, int resultMask);
    virtual QzenAddressSpaceModel* createAddressSpaceModel(unsigned int projectServerId);
    virtual void collectChildNodes(unsigned int projectServerId, const UaNodeId& startNode, int nodeClassMask,
        QList<UaNodeId>* nodeIds, QStringList* displayNames);
    virtual void addAddressSpaceAction(QAction* action);
    virtual void removeAddressSpaceAction(QAction* action);
    // 0: the add-server command; other values do nothing.
    virtual void triggerAction(int action);
    virtual void removeServer(unsigned int projectServerId);
    virtual void notifyCurrentNodeChanged(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass);
    virtual void selectNode(unsigned int projectServerId, const UaNodeId& nodeId);
    // Asks through the question seam for a server of the project and a node id, preset with the
    // given ones; false (nothing asked) when the project has no server, false when cancelled.
    virtual bool askCustomNodeId(const QString& title, unsigned int* projectServerId, UaNodeId* nodeId);
    virtual void setProjectModified();

    // Namespace table of a connected server
    virtual int namespaceIndex(unsigned int projectServerId, const QString& namespaceUri) const;
    virtual QString namespaceUri(unsigned int projectServerId, int namespaceIndex) const;
    // Project server ids of all server nodes, in project order.
    virtual QList<quint32> projectServerIds() const = 0;
    QList<quint32> serverIds() const { return projectServerIds(); }
    virtual QStringList namespaceTable(unsigned int projectServerId) const;
    virtual QzenTypeCacheInterface* typeCacheInterface(unsigned int projectServerId) const;
    // The server's type cache for work on other threads: it lives while held, also when its server
    // goes meanwhile. Null when no server has this id. Any thread.
    virtual std::shared_ptr<QzenTypeCacheInterface> typeCacheShare(unsigned int projectServerId) const;

    // Services plug-ins offer each other (an interface in app/include/app/ that a plug-in object
    // implements): the loaded plug-in objects in key order, and the first that implements T (null
    // for none). GUI thread.
    virtual QList<QObject*> pluginObjects() const;
    template <typename T> T* pluginService() const
    {
        for (QObject* object : pluginObjects()) {
            if (T* service = qobject_cast<T*>(object))
                return service;
        }
        return nullptr;
    }

    // The process-wide instance (the main window), published like the log target; may be null.
    static QzenApplicationInterface* processInterface();
    static void setProcessInterface(QzenApplicationInterface* app);
};
