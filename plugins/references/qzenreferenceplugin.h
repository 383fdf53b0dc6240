// The reference window: a dock with the references of the current node. A reference can be
// followed to its target; a bar of node buttons leads back. Browses run on the plug-in's worker.
#pragma once

#include <app/qzenplugininterface.h>
#include <uabase/uanodeid.h>

#include <QDockWidget>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <map>
#include <vector>

class QAction;
class QComboBox;
class QHBoxLayout;
class QMenu;
class QScrollArea;
class QTreeView;
class QzenJobPool;
class QzenReferenceModel;

class QzenReferencePlugin : public QObject, public QzenPluginInterface, public QzenAppEventInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenAppEventInterface)

public:
    QzenReferencePlugin();
    ~QzenReferencePlugin() override;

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

    QzenReferenceModel* model() const { return m_model; }
    UaNodeId shownNode() const { return m_nodeId; }
    QTreeView* view() const { return m_view; }
    QDockWidget* dock() const { return m_dock; }
    QAction* onOffAction() const { return m_onOff; }
    QAction* hierarchicalAction() const { return m_hierarchical; }
    QAction* nonHierarchicalAction() const { return m_nonHierarchical; }
    QAction* setCustomNodeIdAction() const { return m_setCustomNodeId; }
    QComboBox* directionBox() const { return m_direction; }
    // The node buttons of the history bar, oldest first; empty while the bar is hidden.
    QList<QWidget*> historyButtons() const;
    // The reference type id of the next browse: 31, 33, 32 or 0 from the two filters.
    int referenceTypeFilter() const;

public slots:
    void sltRefreshTriggered();
    void sltItemActivated(const QModelIndex& index);
    void sltBrowseReference();
    void sltShowInAddressSpace();
    // Asks for a server and a node and makes that node the current one of every window.
    void sltSetCustomNodeId();

private slots:
    void sltModelReset();
    void sltOnOffToggled(bool checked);
    void sltViewContextMenu(const QPoint& pos);
    void sltFollowReference();
    void sltNodeButtonClicked();

private:
    // Who started a browse: a selection's rows empty the bar, the window's own keep it.
    enum class BrowseOrigin { Selection, Refresh, Bar };
    void queueBrowse(BrowseOrigin origin);
    QWidget* addToBar(QWidget* widget);
    void clearBar();
    void navigateTo(quint32 serverId, const UaNodeId& nodeId, int nodeClass);

    QzenApplicationInterface* m_app = nullptr;
    QzenJobPool* m_pool = nullptr;
    QzenReferenceModel* m_model = nullptr;
    QPointer<QDockWidget> m_dock;
    QTreeView* m_view = nullptr;
    QComboBox* m_direction = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_onOff = nullptr;
    QAction* m_refresh = nullptr;
    QAction* m_hierarchical = nullptr;
    QAction* m_nonHierarchical = nullptr;
    QAction* m_setCustomNodeId = nullptr;
    QScrollArea* m_bar = nullptr;
    QWidget* m_barContainer = nullptr;
    QHBoxLayout* m_barLayout = nullptr;
    quint32 m_serverId = 0;
    UaNodeId m_nodeId;
    int m_nodeClass = 0;
    // Set while the window itself announces a node: the browse that follows keeps the bar.
    bool m_navigating = false;
    // Browses are numbered; those the window started itself (true: from the bar) keep the bar
    // when their rows come.
    quint64 m_browses = 0;
    std::map<quint64, bool> m_ownBrowses;
    // The table was emptied by a session loss and shows no node.
    bool m_emptied = false;
    // The last node selected while the window was off.
    struct Selection {
        quint32 serverId = 0;
        UaNodeId nodeId;
        int nodeClass = 0;
        bool valid = false;
        bool navigation = false;
    };
    Selection m_selectedWhileOff;
    // The server of the nodes in the history: a selection of another server's node may be on
    // the way while the bar still shows it.
    quint32 m_historyServer = 0;
    std::vector<UaNodeId> m_historyIds;
    std::vector<int> m_historyClasses;
};
