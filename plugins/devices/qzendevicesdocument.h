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

    quint32 currentServer() const { return m_currentServerId; }
    QComboBox* serverCombo() const { return m_serverCombo; }
    QTreeView* treeView(quint32 projectServerId) const { return m_treeViews.value(projectServerId); }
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
    void sltCurrentChanged(const QModelIndex& current);
    void sltResizeTreeView();

private:
    void addServerItem(quint32 projectServerId);
    void createTree(quint32 projectServerId);
    void deleteTree(quint32 projectServerId);
    void showEmpty();
    QList<QzenDevicesWidgetBase*> editors() const;
    // The editor for a tree node's configuration type id (the generic editor for 0 and others).
    QzenDevicesWidgetBase* editorFor(int typeId);
    void deactivateShown();

    QzenApplicationInterface* m_application;
    QzenDevicesTypeKinds* m_kinds;
    // Serves every model and editor of the document.
    QzenWorker m_worker;
    quint32 m_currentServerId = 0xFFFFFFFFu;
    QComboBox* m_serverCombo;
    QStackedWidget* m_treeStack;
    QStackedWidget* m_editorStack;
    QzenDevicesWidget* m_deviceEditor;
    QzenLinksWidget* m_linksEditor;
    QzenUaServersWidget* m_uaServers;
    QzenUaServerWidget* m_uaServer;
    QzenComServersWidget* m_comServers[4];
    QzenComServerWidget* m_comServer;
    QMap<quint32, QStringList> m_namespaceArrays;
    QMap<quint32, QPointer<QTreeView>> m_treeViews;
    QAction* m_actionRebrowse;
};
