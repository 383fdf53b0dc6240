/*
 * Keeps one device tree per project server and shows the chosen server's tree next to the editor
 * for its selected node. A connection makes or re-browses that server's tree; selecting a node in
 * the shown tree picks an editor page, hands it the node and activates it. m_current is the server
 * chosen and m_shown the one whose tree is visible: they part while the chosen server is offline.
 * Page 0 of both stacks is the blank page, and an editor is deactivated before it leaves view. One
 * worker serves the trees and the editors, so it has to outlive them.
 */
#include "qzendevicesdocument.h"

#include "qzendeviceslog.h"
#include "qzendevicesmodel.h"
#include "qzendeviceswidget.h"
#include "qzenlinkswidget.h"
#include "qzencomserverwidget.h"
#include "qzenuaserverswidget.h"
#include "qzenuaserverwidget.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>
#include <uaclient/uasession.h>

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>

namespace {

// Looked up in each server's own namespace table, because the index of a namespace differs from
// server to server.
const char kDiUri[] = "http://opcfoundation.org/UA/DI/";
// The gateway's configuration types (editor choice by type id) live in this namespace.
const char kConfigurationUri[] = "urn:kestrova:gateway:configuration";

} // namespace

// Builds the pages first and then replays the state of the servers already in the project. Without
// an application the widgets exist but no server is ever listed here.
QzenDevicesDocument::QzenDevicesDocument(
    QzenApplicationInterface* application, QzenDevicesTypeKinds* kinds, QWidget* parent)
    : QWidget(parent), m_application(application), m_kinds(kinds), m_worker(application)
{
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Current Server:"), this));
    m_serverCombo = new QComboBox(this);
    m_serverCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    top->addWidget(m_serverCombo);
    auto* splitter = new QSplitter(this);
    splitter->setChildrenCollapsible(false);
    m_treeStack = new QStackedWidget(splitter);
    m_treeStack->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // The blank tree page has to be added first: showTree() selects it by index 0 when there is no
    // tree to show.
    m_treeStack->addWidget(new QTreeView(m_treeStack));
    m_editorStack = new QStackedWidget(splitter);
    // The blank editor page, again index 0; shownEditor() reports null for it.
    m_editorStack->addWidget(new QWidget(m_editorStack));
    m_deviceEditor = new QzenDevicesWidget(application, this, &m_worker);
    m_editorStack->addWidget(m_deviceEditor);
    // The gateway's server connection pages.
    m_uaServers = new QzenUaServersWidget(application, this, &m_worker);
    m_uaServer = new QzenUaServerWidget(application, this, &m_worker);
    m_comServer = new QzenComServerWidget(application, this, &m_worker);
    m_editorStack->addWidget(m_uaServers);
    m_editorStack->addWidget(m_uaServer);
    m_editorStack->addWidget(m_comServer);
    connect(m_uaServers, &QzenServersListWidget::sigEditNodeId, this, &QzenDevicesDocument::sltSelectNodeId);
    // Kinds count from 1 and the array from 0, so the list page for kind 4 is m_comServers[3].
    for (int kind = 1; kind <= 4; ++kind) {
        m_comServers[kind - 1] = new QzenComServersWidget(kind, application, this, &m_worker);
        m_editorStack->addWidget(m_comServers[kind - 1]);
        connect(
            m_comServers[kind - 1], &QzenServersListWidget::sigEditNodeId, this, &QzenDevicesDocument::sltSelectNodeId);
    }
    m_linksEditor = new QzenLinksWidget(application, this, &m_worker);
    m_editorStack->addWidget(m_linksEditor);
    splitter->addWidget(m_treeStack);
    splitter->addWidget(m_editorStack);
    // Spare width goes one part to the tree and two parts to the editor.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(splitter);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(bottom);

    m_actionRebrowse = new QAction(tr("Rebrowse"), this);
    connect(m_actionRebrowse, &QAction::triggered, this, &QzenDevicesDocument::sltRebrowse);
    connect(m_serverCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &QzenDevicesDocument::sltComboBoxChanged);

    if (!m_application)
        return;
    registerDevicesSettings(m_application);
    // Servers that connected before the document existed send no new event, so their state is fed
    // through the same path as a live change. The empty map means that no namespace table changed.
    // The first connected server that gets a tree becomes the current one.
    for (quint32 id : m_application->projectServerIds()) {
        addServerItem(id);
        UaClientSdk::UaSession* session = m_application->session(id);
        sessionStatusChanged(
            id, session && session->isServerConnected() ? QzenConnected : QzenDisconnected, NamespaceMap());
    }
}

// Everything that uses m_worker is deleted here by hand. Left to QWidget, the children would go in
// the base class destructor, after the member m_worker is already destroyed.
QzenDevicesDocument::~QzenDevicesDocument()
{
    const QList<QzenDevicesWidgetBase*> editors = this->editors();
    for (QzenDevicesWidgetBase* editor : editors)
        editor->setActive(false, false);
    // Deleting the shown tree runs showEmpty(), which may still deactivate an editor, so the
    // editors have to be alive at this point.
    for (auto& entry : m_servers)
        deleteTree(*entry.second);
    // The subscriptions go before the worker closes; both waits are bounded.
    m_worker.wait();
    m_worker.close();
    // The editors post to the worker: they go before it.
    qDeleteAll(editors);
}

// The destructor deletes exactly what this returns and serverRemoved() walks it too, so a new
// editor page has to be added here. m_comServer appears once although it serves four kinds.
QList<QzenDevicesWidgetBase*> QzenDevicesDocument::editors() const
{
    return {m_deviceEditor, m_linksEditor, m_uaServers, m_uaServer, m_comServer, m_comServers[0], m_comServers[1],
        m_comServers[2], m_comServers[3]};
}

// Null while the server has no tree; the QPointer also becomes null if the view is destroyed
// elsewhere.
QzenDevicesModel* QzenDevicesDocument::Server::model() const
{
    return view ? qobject_cast<QzenDevicesModel*>(view->model()) : nullptr;
}

QzenDevicesDocument::Server* QzenDevicesDocument::findServer(quint32 projectServerId) const
{
    const auto it = m_servers.find(projectServerId);
    return it == m_servers.end() ? nullptr : it->second.get();
}

quint32 QzenDevicesDocument::currentServer() const
{
    return m_current ? m_current->id : 0xFFFFFFFFu;
}

QTreeView* QzenDevicesDocument::treeView(quint32 projectServerId) const
{
    const Server* server = findServer(projectServerId);
    return server ? server->view.data() : nullptr;
}

QzenDevicesModel* QzenDevicesDocument::model(quint32 projectServerId) const
{
    const Server* server = findServer(projectServerId);
    return server ? server->model() : nullptr;
}

QWidget* QzenDevicesDocument::shownEditor() const
{
    return m_editorStack->currentIndex() > 0 ? m_editorStack->currentWidget() : nullptr;
}

// Can be called repeatedly for the same server: the entry and the combo box item are each made
// only if absent.
void QzenDevicesDocument::addServerItem(quint32 projectServerId)
{
    // The map holds pointers so that a Server keeps its address: m_current, m_shown and the
    // selection lambda refer to it directly.
    std::unique_ptr<Server>& server = m_servers[projectServerId];
    if (!server) {
        server = std::make_unique<Server>();
        server->id = projectServerId;
    }
    if (m_serverCombo->findData(projectServerId) >= 0)
        return;
    // The first item added to an empty combo box becomes current at once and runs
    // sltComboBoxChanged(), which looks the server up; that is why its entry is made above.
    m_serverCombo->addItem(QIcon(), m_application->serverName(projectServerId), projectServerId);
}

// At most one selection connection is live at a time, so a change of selection in a hidden tree
// cannot replace the editor of the visible one.
void QzenDevicesDocument::showTree(Server* server)
{
    // m_shown is dereferenced here, so a Server must stop being the shown one before it is erased;
    // deleteTree() sees to that.
    if (m_shown)
        disconnect(m_shown->selection);
    m_shown = server && server->view ? server : nullptr;
    if (!m_shown) {
        m_treeStack->setCurrentIndex(0);
        return;
    }
    m_treeStack->setCurrentWidget(server->view);
    // Connected only after the view has its model, since setModel() gives the view a new selection
    // model. The lambda's server pointer holds because the connection is cut before the Server
    // goes.
    server->selection = connect(server->view->selectionModel(), &QItemSelectionModel::currentChanged, this,
        [this, server](const QModelIndex& current) { currentItemChanged(*server, current); });
}

// Leaves m_current alone: a server that lost its connection stays the chosen one and gets its tree
// back on reconnecting.
void QzenDevicesDocument::showEmpty()
{
    // An editor that goes out of sight is deactivated: nothing else would end its subscription.
    if (shownEditor())
        deactivateShown();
    showTree(nullptr);
    m_editorStack->setCurrentIndex(0);
}

void QzenDevicesDocument::createTree(Server& server)
{
    // indexOf() gives -1 for a server without DI, and index 0 belongs to the OPC UA base
    // namespace, so only 1 and up can be DI. Otherwise the server stays without a tree, and
    // choosing it shows the blank pages.
    const int di = server.namespaces.indexOf(QLatin1String(kDiUri));
    if (di <= 0)
        return;
    const int configuration = server.namespaces.indexOf(QLatin1String(kConfigurationUri));
    auto* view = new QTreeView(m_treeStack);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->header()->hide();
    // A missing configuration namespace (-1) is passed as 65535, the largest value a 16-bit
    // namespace index can take.
    auto* model = new QzenDevicesModel(m_application, m_kinds, server.id, quint16(di),
        configuration < 0 ? quint16(65535) : quint16(configuration), view, &m_worker);
    view->setModel(model);
    view->resizeColumnToContents(0);
    m_treeStack->addWidget(view);
    server.view = view;
    connect(view, &QWidget::customContextMenuRequested, this, &QzenDevicesDocument::sltAddressContextMenu);
    connect(view, &QTreeView::expanded, this, &QzenDevicesDocument::sltResizeTreeView);
    connect(view, &QTreeView::collapsed, this, &QzenDevicesDocument::sltResizeTreeView);
    // The view is the context object, so the connection ends with it and the lambda cannot run on
    // a deleted view.
    connect(model, &QzenDevicesModel::browseFinished, view, [view] { view->resizeColumnToContents(0); });
}

// Does nothing more than clear the pointer for a server without a tree, and never changes
// m_current, so a caller can build a new tree for the same server straight away.
void QzenDevicesDocument::deleteTree(Server& server)
{
    QPointer<QTreeView> view = server.view;
    // Cleared before showEmpty() runs, so that the server already counts as having no tree. The
    // local pointer keeps hold of the view for deletion.
    server.view.clear();
    if (&server == m_shown)
        showEmpty();
    if (!view)
        return;
    m_treeStack->removeWidget(view);
    // removeWidget() only takes the page off the stack; the view still has to be deleted.
    delete view.data();
}

// Losing the connection keeps the tree but hides it and drops the namespace table. Connecting
// reads the table again, then either makes a tree or re-browses the one kept. A non-empty
// namespaces argument signals that the table changed.
void QzenDevicesDocument::sessionStatusChanged(
    quint32 projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces)
{
    // Listed first, so that a switch to this server below selects its entry.
    addServerItem(projectServerId);
    // Never null here, since addServerItem() has just made sure of the entry.
    Server& server = *findServer(projectServerId);
    const bool current = &server == m_current;
    switch (status) {
    case QzenDisconnected:
    case QzenConnecting:
    case QzenConnectionError:
    case QzenConnectionInterrupted:
        if (current)
            showEmpty();
        server.namespaces.clear();
        break;
    case QzenConnected: {
        server.namespaces = m_application->namespaceTable(projectServerId);
        // A changed namespace table invalidates the indexes the tree was made with: build it anew.
        if (!namespaces.isEmpty())
            deleteTree(server);
        bool created = false;
        if (!server.view) {
            createTree(server);
            created = true;
        } else if (QzenDevicesModel* devices = server.model()) {
            devices->browse(devices->index(0, 0));
        }
        // A reconnected current server gets its tree back on screen, with the blank editor page,
        // whatever was being edited before.
        if (current) {
            if (shownEditor())
                deactivateShown();
            showTree(&server);
            if (QTreeView* view = server.view) {
                // A tree made anew opens its DeviceSet as the one it replaces showed it.
                if (created)
                    view->expand(view->model()->index(0, 0));
                // With no current item left, clicking even the node that was current before counts
                // as a change and opens its editor.
                view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::SelectCurrent);
            }
            m_editorStack->setCurrentIndex(0);
        } else if (!m_current) {
            // Only when no server is current: a server connecting in the background does not take
            // the view away from the chosen one.
            currentServerChanged(projectServerId);
        }
        break;
    }
    default:
        break;
    }
}

// Makes the server current only if it has a tree and a connected session; otherwise no server is
// current and both stacks go blank. An editor in view should be deactivated first, as
// sltComboBoxChanged() does, because the switch below only changes the page.
void QzenDevicesDocument::currentServerChanged(quint32 projectServerId)
{
    Server* server = findServer(projectServerId);
    UaClientSdk::UaSession* session = m_application ? m_application->session(projectServerId) : nullptr;
    if (!server || !server->view || !session || !session->isServerConnected()) {
        m_current = nullptr;
        showEmpty();
        return;
    }
    m_current = server;
    QTreeView* view = server->view;
    showTree(server);
    view->expand(view->model()->index(0, 0));
    view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::SelectCurrent);
    m_editorStack->setCurrentIndex(0);
    // The combo box names the server whose tree is shown.
    const int item = m_serverCombo->findData(projectServerId);
    if (item >= 0 && item != m_serverCombo->currentIndex()) {
        // m_current is already set, so the signal would only lead sltComboBoxChanged() to find its
        // server current; blocking it saves that detour.
        const QSignalBlocker block(m_serverCombo);
        m_serverCombo->setCurrentIndex(item);
    }
}

void QzenDevicesDocument::sltComboBoxChanged()
{
    // An emptied combo box has no data, which toUInt() would turn into 0 and so into a seemingly
    // real server id.
    if (m_serverCombo->count() == 0)
        return;
    const quint32 id = m_serverCombo->currentData().toUInt();
    // With no current server the comparison is against 0xFFFFFFFF, so a listed server's id counts
    // as a switch.
    if (id != currentServer()) {
        deactivateShown();
        currentServerChanged(id);
    }
}

void QzenDevicesDocument::currentItemChanged(Server& server, const QModelIndex& current)
{
    // The current item was reset, for example by a server switch: the editor is stopped and the
    // blank page shown.
    if (!current.isValid()) {
        if (shownEditor())
            deactivateShown();
        m_editorStack->setCurrentIndex(0);
        return;
    }
    QzenDevicesModel* devices = server.model();
    if (!devices || current.model() != devices)
        return;
    // Link folders and the gateway's configuration objects have their own editors; every other element
    // goes to the generic editor.
    QzenDevicesWidgetBase* editor = editorFor(devices->typeId(current));
    // Only when the page changes; the editor about to be used is stopped by the next call in
    // either case.
    if (m_editorStack->currentWidget() != editor)
        deactivateShown();
    // Two nodes in a row can share one editor. It is stopped on the old node, given the new one
    // and only then started, so that it becomes active with the new node in place.
    editor->setActive(false, false);
    editor->setNode(devices->nodeId(current), devices->kind(current), server.namespaces, server.id);
    editor->setActive(true, false);
    m_editorStack->setCurrentWidget(editor);
}

// Each COM kind has a list page of its own but shares the single-server page: 1013 gives the list
// m_comServers[1] for kind 2, while 1012 sets m_comServer to kind 2. Because of setKind() the call
// has a side effect, so ask only for an editor that is about to be shown.
QzenDevicesWidgetBase* QzenDevicesDocument::editorFor(int typeId)
{
    switch (typeId) {
    case 1007:
        return m_linksEditor;
    case 1001:
        return m_uaServers;
    case 1004:
        return m_uaServer;
    case 1002:
        return m_comServers[0];
    case 1013:
        return m_comServers[1];
    case 1021:
        return m_comServers[2];
    case 1009:
        return m_comServers[3];
    case 1006:
        m_comServer->setKind(1);
        return m_comServer;
    case 1012:
        m_comServer->setKind(2);
        return m_comServer;
    case 1020:
        m_comServer->setKind(3);
        return m_comServer;
    case 1010:
        m_comServer->setKind(4);
        return m_comServer;
    default:
        return m_deviceEditor;
    }
}

void QzenDevicesDocument::deactivateShown()
{
    // The blank page is a plain QWidget, so the cast gives null and the generic editor takes the
    // call instead.
    if (auto* editor = qobject_cast<QzenDevicesWidgetBase*>(m_editorStack->currentWidget()))
        editor->setActive(false, false);
    else
        m_deviceEditor->setActive(false, false);
}

// Answers a list editor's request to open one of its entries. It looks among the children already
// in the tree, and if the node is not there, browses the parent and looks once more.
void QzenDevicesDocument::sltSelectNodeId(uint projectServerId, const UaNodeId& parentNode, const UaNodeId& nodeId)
{
    // Only in the tree shown.
    Server* server = m_shown;
    QTreeView* view = server && server->id == projectServerId ? server->view.data() : nullptr;
    QzenDevicesModel* devices = server ? server->model() : nullptr;
    if (!view || !devices)
        return;
    // The request holds only while the parent is still the current node; if the selection has
    // moved on, it is dropped.
    const QModelIndex parent = view->currentIndex();
    if (!parent.isValid() || devices->nodeId(parent) != parentNode)
        return;
    // A browse can insert or remove rows before the second look. A persistent index follows its
    // node through that and turns invalid if the node goes, which ends the loop.
    const QPersistentModelIndex persistent(parent);
    auto select = [view, devices, persistent, nodeId] {
        for (int row = 0; persistent.isValid() && row < devices->rowCount(persistent); ++row) {
            const QModelIndex child = devices->index(row, 0, persistent);
            if (devices->nodeId(child) == nodeId) {
                view->setCurrentIndex(child);
                return true;
            }
        }
        return false;
    };
    if (select())
        return;
    // The folder's children are read first (once).
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(devices, &QzenDevicesModel::browseFinished, this, [connection, select] {
        // Cut after the first browseFinished, found or not, so that a later browse cannot move the
        // user's selection. The handle is shared because the lambda needs it before connect() has
        // returned it.
        QObject::disconnect(*connection);
        select();
    });
    // Started after connecting, so that the end of the browse cannot be missed.
    devices->browse(parent);
    view->expand(parent);
}

void QzenDevicesDocument::sltRebrowse()
{
    // A model implies a view, so m_current->view needs no check of its own.
    if (QzenDevicesModel* devices = m_current ? m_current->model() : nullptr)
        devices->browse(m_current->view->currentIndex());
    if (auto* editor = qobject_cast<QzenDevicesWidgetBase*>(shownEditor()))
        editor->refresh();
}

void QzenDevicesDocument::serverModelChanged(quint32 projectServerId, const UaNodeId& nodeId, uchar changeKind)
{
    Server* server = findServer(projectServerId);
    if (!server)
        return;
    // The editors show nodes of the current server only, so changes on other servers do not
    // concern them.
    if (server == m_current) {
        if (auto* editor = qobject_cast<QzenDevicesWidgetBase*>(shownEditor()))
            editor->serverModelChanged(nodeId, changeKind);
    }
    // The tree re-browses its current node whichever node changed, and does so for hidden trees as
    // well.
    if (QzenDevicesModel* devices = server->model())
        devices->browse(server->view->currentIndex());
}

// The order matters: work for the server is drained, subscriptions are forgotten, the tree goes,
// then the entry, and the combo box item last, because removing it can switch to another server at
// once.
void QzenDevicesDocument::serverRemoved(quint32 projectServerId)
{
    // Nothing of the server runs or waits any more; its session takes the subscriptions with it.
    m_worker.drain(projectServerId);
    for (QzenDevicesWidgetBase* editor : editors()) {
        // Not every editor holds a subscription; the cast picks those that do. This comes before
        // deleteTree(), which may deactivate the shown editor.
        if (auto* live = qobject_cast<QzenDevicesWidgetSubscription*>(editor))
            live->forgetSubscription(projectServerId);
    }
    const bool current = m_current && m_current->id == projectServerId;
    if (Server* server = findServer(projectServerId)) {
        deleteTree(*server);
        // Reset before the erase below, which would leave it pointing at a destroyed Server.
        if (current)
            m_current = nullptr;
        m_servers.erase(projectServerId);
    }
    const int item = m_serverCombo->findData(projectServerId);
    if (item >= 0)
        m_serverCombo->removeItem(item); // the combo box selects another entry and switches to it
    // Unless the combo box's new entry was switched to already.
    if (current && !m_current) {
        // Reached, for example, when the last server went, where the slot returns at once, or when
        // the newly selected one is not connected.
        showEmpty();
        sltComboBoxChanged();
    }
}

void QzenDevicesDocument::sltAddressContextMenu(const QPoint&)
{
    QMenu menu(this);
    menu.addAction(m_actionRebrowse);
    // The signal's position is relative to the widget, while exec() wants screen coordinates,
    // which the cursor supplies directly.
    menu.exec(QCursor::pos());
}

void QzenDevicesDocument::sltResizeTreeView()
{
    // One slot serves all the trees, so the sender tells which one was expanded or collapsed.
    if (auto* view = qobject_cast<QTreeView*>(sender()))
        view->resizeColumnToContents(0);
}
