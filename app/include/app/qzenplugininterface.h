// The interfaces a plug-in object implements. A plug-in is one folder plugins/<name>/ built as one
// static library with kestrova_add_plugin() (app/CMakeLists.txt); its class carries
//     Q_OBJECT
//     Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
//     Q_INTERFACES(QzenPluginInterface ...)
// and the executable names it once with Q_IMPORT_PLUGIN(ClassName).
#pragma once

#include <app/qzenconnectionstatus.h>
#include <opcua_builtintypes.h>

#include <QMap>
#include <QObject>
#include <QStringList>

class QSettings;
class QzenApplicationInterface;
class QWidget;
class UaNodeId;

#define QzenPluginInterface_iid "com.zendrik.UaClient.PluginInterface/2.0"
#define QzenDocumentInterface_iid "com.zendrik.UaClient.DocumentInterface/1.0"
#define QzenAppEventInterface_iid "com.zendrik.UaClient.AppEventInterface/2.0"

class QzenPluginInterface
{
public:
    virtual ~QzenPluginInterface() = default;
    // Reads its settings, builds its actions and docks. Not yet in the registry while it runs.
    virtual void initialize(QzenApplicationInterface* app) = 0;
    // The registry key is "<name> (Static Plugin)".
    virtual QString name() const = 0;
    // Called once before the plug-in object is deleted.
    virtual void cleanup() = 0;
};

class QzenDocumentInterface
{
public:
    virtual ~QzenDocumentInterface() = default;
    virtual QStringList documentTypes() const = 0;
    virtual QWidget* createDocument(const QString& documentType, QWidget* parent) = 0;
    // Rich text shown when the type is chosen for a new document.
    virtual QString documentDescription(const QString&) const { return QString(); }
};

// What happens in the application, handed to every plug-in by the director (GUI thread).
class QzenAppEventInterface
{
public:
    virtual ~QzenAppEventInterface() = default;
    // The server node selected in the project tree changed.
    virtual void currentServerChanged(unsigned int projectServerId) = 0;
    // The node selected in an address-space tree changed; parentNodeId is null for a top item.
    virtual void currentNodeChanged(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass,
        const UaNodeId& parentNodeId) = 0;
    virtual void sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
        const NamespaceMap& namespaces) = 0;
    // Sent before the server node is deleted.
    virtual void serverRemoved(unsigned int projectServerId) = 0;
    // The settings are positioned in the plug-in's own group.
    virtual void saveProject(QSettings* settings) = 0;
    // serverMap: project server id in the file -> id of the server node made for it at load.
    virtual void loadProject(QSettings* settings, const QMap<int, int>& serverMap) = 0;
    // verb: the verb mask of the server's model change.
    virtual void serverModelChanged(unsigned int projectServerId, const UaNodeId& nodeId, OpcUa_Byte verb) = 0;
    virtual void serverAddressSpaceChanged(unsigned int) {}
    virtual void dockWidgetsToggled(bool) {}
};

Q_DECLARE_INTERFACE(QzenPluginInterface, QzenPluginInterface_iid)
Q_DECLARE_INTERFACE(QzenDocumentInterface, QzenDocumentInterface_iid)
Q_DECLARE_INTERFACE(QzenAppEventInterface, QzenAppEventInterface_iid)
