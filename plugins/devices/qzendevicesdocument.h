// The "Devices View" document: a server chooser, the DI device tree of the chosen server and the
// editor of the selected element.
#pragma once

#include <app/qzenconnectionstatus.h>
#include <app/qzendocumentwidgetinterface.h>
#include <app/qzenworker.h>
#include <uabase/uanodeid.h>

#include <QMap>
#include <QPointer>
#include <QTreeView>
#include <QWidget>

#include <map>
#include <memory>

class QAction;
class QComboBox;
class QStackedWidget;

class QzenApplicationInterface;
class QzenDevicesModel;
class QzenDevicesTypeKinds;
class QzenDevicesWidget;
class QzenLinksWidget;
class QzenDevicesWidgetBase;
class QzenComServerWidget;
class QzenComServersWidget;
class QzenUaServerWidget;
class QzenUaServersWidget;

class QzenDevicesDocument : public QWidget, public QzenDocumentWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    // kinds: the plug-in's DI kind cache; it outlives the document.
    QzenDevicesDocument(QzenApplicationInterface* application, QzenDevicesTypeKinds* kinds, QWidget* parent = nullptr);
    ~QzenDevicesDocument() override;

    void currentServerChanged(quint32 projectServerId);
    void sessionStatusChanged(quint32 projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    void serverRemoved(quint32 projectServerId);
    void serverModelChanged(quint32 projectServerId, const UaNodeId& nodeId, uchar changeKind);
    void saveDocument(QSettings*) override { }
    void restoreDocument(QSettings*, const QMap<int, int>&) override { }

    // 0xFFFFFFFF: none.
    quint32 currentServer() const;
    QComboBox* serverCombo() const { return m_serverCombo; }
    QTreeView* treeView(quint32 projectServerId) const;
    QzenDevicesModel* model(quint32 projectServerId) const;
    QzenDevicesWidget* deviceEditor() const { return m_deviceEditor; }
    QzenLinksWidget* linksEditor() const { return m_linksEditor; }
    // The editor shown, null for the empty page.
    QWidget* shownEditor() const;
    QAction* rebrowseAction() const { return m_actionRebrowse; }
    QzenUaServersWidget* uaServersEditor() const { return m_uaServers; }
    QzenUaServerWidget* uaServerEditor() const { return m_uaServer; }
    // kind 1 to 4
    QzenComServersWidget* comServersEditor(int kind) const { return m_comServers[qBound(1, kind, 4) - 1]; }
    QzenComServerWidget* comServerEditor() const { return m_comServer; }

public slots:
    // Makes nodeId, a child of parentNode, the current node of the server's tree.
    void sltSelectNodeId(uint projectServerId, const UaNodeId& parentNode, const UaNodeId& nodeId);

private slots:
    void sltComboBoxChanged();
    void sltAddressContextMenu(const QPoint& position);
    void sltRebrowse();
    void sltResizeTreeView();

private:
    // A server of the project as the document holds it: its namespace table while it is connected
    // and its tree. Events of a server act on its own object; only the shown tree's selection is
    // connected to the editors.
    struct Server {
        quint32 id = 0;
        QStringList namespaces; // empty while not connected
        QPointer<QTreeView> view;
        QMetaObject::Connection selection; // the view's current item to the editors, while shown
        QzenDevicesModel* model() const;
    };

    Server* findServer(quint32 projectServerId) const;
    void addServerItem(quint32 projectServerId);
    void createTree(Server& server);
    void deleteTree(Server& server);
    // Puts the server's tree (page 0 for null or a server without one) on the tree stack; its
    // selection alone reaches the editors.
    void showTree(Server* server);
    void showEmpty();
    // The current item of the server's tree, which is the tree shown, changed.
    void currentItemChanged(Server& server, const QModelIndex& current);
    QList<QzenDevicesWidgetBase*> editors() const;
    // The editor for a tree node's configuration type id (the generic editor for 0 and others).
    QzenDevicesWidgetBase* editorFor(int typeId);
    void deactivateShown();

    QzenApplicationInterface* m_application;
    QzenDevicesTypeKinds* m_kinds;
    // Serves every model and editor of the document.
    QzenWorker m_worker;
    std::map<quint32, std::unique_ptr<Server>> m_servers;
    // The server chosen (its tree is shown while it is connected), null for none.
    Server* m_current = nullptr;
    // The server whose tree the tree stack shows, null for page 0.
    Server* m_shown = nullptr;
    QComboBox* m_serverCombo;
    QStackedWidget* m_treeStack;
    QStackedWidget* m_editorStack;
    QzenDevicesWidget* m_deviceEditor;
    QzenLinksWidget* m_linksEditor;
    QzenUaServersWidget* m_uaServers;
    QzenUaServerWidget* m_uaServer;
    QzenComServersWidget* m_comServers[4];
    QzenComServerWidget* m_comServer;
    QAction* m_actionRebrowse;
};
