// The attribute window: a dock with the attributes of the node selected in the address space.
// Reads and writes run on the plug-in's own worker threads; their results come back queued.
#pragma once

#include <app/qzenplugininterface.h>
#include <uabase/uanodeid.h>
#include <uabase/uavariant.h>

#include <QDockWidget>
#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QTreeView;
class QzenAttributeModel;
class QzenJobPool;

class QzenAttributePlugin : public QObject, public QzenPluginInterface, public QzenAppEventInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenAppEventInterface)

public:
    QzenAttributePlugin();
    ~QzenAttributePlugin() override;

    // The attribute ids read for a node class, in the order they are shown.
    static QList<int> attributesOf(int nodeClass);

    void initialize(QzenApplicationInterface* app) override;
    QString name() const override;
    void cleanup() override;

    void currentServerChanged(unsigned int) override {}
    void currentNodeChanged(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass,
        const UaNodeId& parentNodeId) override;
    void sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
        const NamespaceMap& namespaces) override;
    void serverRemoved(unsigned int projectServerId) override;
    void saveProject(QSettings* settings) override;
    void loadProject(QSettings* settings, const QMap<int, int>& serverMap) override;
    void serverModelChanged(unsigned int, const UaNodeId&, OpcUa_Byte) override {}

    // A read ended: show shows its result, at once or, while an editor is open, when it closes
    // (the newest result only).
    void readEnded(const std::function<void()>& show);

    // The read of a node failed: the window goes on showing the node it showed before.
    void readFailed(unsigned int projectServerId, const UaNodeId& nodeId);

    // A write of the node ended: read it again when it is still the one shown.
    void writeEnded(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass, bool reread = true);

    // A read found the class of a node: a node named by hand is announced again with it, so that
    // the windows that go by the class (file actions, ...) see it as a selection would show it.
    void classLearned(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass);

    QzenAttributeModel* model() const { return m_model; }
    QTreeView* view() const { return m_view; }
    QDockWidget* dock() const { return m_dock; }
    QAction* onOffAction() const { return m_onOff; }
    QAction* refreshAction() const { return m_refresh; }
    QAction* setCustomNodeIdAction() const { return m_setCustomNodeId; }

public slots:
    void sltRefreshTriggered();

private slots:
    void sltModelReset();
    void sltOnOffToggled(bool checked);
    void sltExpandAllTriggered();
    void sltShowInAddressSpaceTriggered();
    // Asks for a server and a node and makes that node the current one of every window.
    void sltSetCustomNodeIdTriggered();
    void sltWriteRequested(quint32 serverId, const UaNodeId& nodeId, int nodeClass, int attributeId,
        const UaVariant& value);

private:
    void queueRead();
    void queueRead(qint64 serverId, const UaNodeId& nodeId, int nodeClass);
    // The server's session went: the window neither shows nor follows its nodes any more.
    void forgetServer(unsigned int projectServerId);

    QzenApplicationInterface* m_app = nullptr;
    QzenJobPool* m_readPool = nullptr;
    QzenJobPool* m_writePool = nullptr;
    QzenAttributeModel* m_model = nullptr;
    QPointer<QDockWidget> m_dock;
    QTreeView* m_view = nullptr;
    QAction* m_onOff = nullptr;
    QAction* m_refresh = nullptr;
    QAction* m_expandAll = nullptr;
    QAction* m_showInAddressSpace = nullptr;
    QAction* m_setCustomNodeId = nullptr;
    qint64 m_serverId = -1;
    UaNodeId m_nodeId;
    int m_nodeClass = 0;
    // The node the tree shows, or is about to with the read last queued: switched off, the window
    // keeps it while the current node moves on. Writes and Show in Address Space go by it.
    qint64 m_shownServerId = -1;
    UaNodeId m_shownNodeId;
    // The current node was named by hand and the others were told class 0.
    bool m_classToTell = false;
    bool m_tellingClass = false;
    std::function<void()> m_heldResult;
};
