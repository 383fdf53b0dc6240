// The main window's address-space pages: one per connected server, each a tree view over the
// server's address-space model, and the application interface's operations on them.
#include "qzenkestrova.h"

#include "plugins/qzendirector.h"
#include "project/qzenprojectmodel.h"
#include "project/qzenaddressspaceview.h"
#include "project/qzenprojectnodeserver.h"

#include <app/qzenaddressspacemodel.h>

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Finds the view by searching the page's children, so a page must hold one QTreeView only. A null
// page or one without a tree gives null, which addressSpaceModel passes on: callers can chain the
// two and check just the last result.
QTreeView* pageView(QWidget* page)
{
    return page ? page->findChild<QTreeView*>() : nullptr;
}

} // namespace

QList<QTreeView*> QzenKestrova::addressSpaceViews() const
{
    QList<QTreeView*> views;
    // Index 0 of the stack is passed over: with a count of 3, the widgets at 1 and 2 are searched.
    for (int i = 1; i < m_addressSpaceStack->count(); ++i)
        if (QTreeView* view = pageView(m_addressSpaceStack->widget(i)))
            views.append(view);
    return views;
}

// Null for a null view, and also for a view whose model is of another type.
QzenAddressSpaceModel* QzenKestrova::addressSpaceModel(QTreeView* view) const
{
    return view ? qobject_cast<QzenAddressSpaceModel*>(view->model()) : nullptr;
}

// Builds the page from the inside out: the combo box must exist before the model that takes it,
// and the model before the view is set up and expanded.
void QzenKestrova::createAddressSpacePage(QzenProjectNodeServer* server)
{
    auto* page = new QWidget(m_addressSpaceStack);
    auto* view = new QTreeView(page);
    auto* button = new QToolButton(view);
    auto* combo = new QComboBox(view);
    auto* model = new QzenAddressSpaceModel(server, combo, view);
    qzenaddressspace::setUpTreeView(view, model);
    // Opens two levels, the first top row and that row's first child, so the user starts below the
    // root.
    const QModelIndex top = model->index(0, 0);
    view->expand(top);
    view->expand(model->index(0, 0, top));
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    view->addActions(m_addressSpaceActions);
    view->setWhatsThis(tr("<b>Address Space</b><br>This window shows the address space of the current selected "
                          "server. You can switch between the servers in the project window."));
    button->setAutoRaise(true);
    button->setDefaultAction(m_actions[QStringLiteral("rebrowse")]);
    button->setToolTip(tr("Rebrowse selected node"));
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setWhatsThis(
        tr("<b>Highlight Namespace</b><br>Select an entry to highlight all nodes of the namespace in the Address Space."));

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The button and the combo box were created as children of the view. Adding this row to the
    // page's layout makes them children of the page, so they stand above the tree instead of lying
    // on it.
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addWidget(combo);
    layout->addLayout(row);
    layout->addWidget(view);
    m_addressSpaceStack->addWidget(page);
    // From here on the operations that take a server id reach this page through server->widget().
    server->setWidget(page);
    // The page comes on view unless the user is on another server meanwhile: its page, and the node
    // the plug-ins were told about, stay.
    const QzenProjectNode* current = currentProjectNode();
    if (current == server || !current || current->nodeType() != QzenProjectNode::ServerNode) {
        m_addressSpaceStack->setCurrentWidget(page);
        m_projectView->setCurrentIndex(m_projectModel->nodeIndex(server));
    }

    // The selection model belongs to the model now set on the view; setting another model later
    // would replace it and leave this connection behind. Connecting last also keeps the setup
    // above from reaching the slot through this view.
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
        &QzenKestrova::sltAddressSpaceCurrentNodeChanged);
}

void QzenKestrova::removeAddressSpacePage(QzenProjectNodeServer* server)
{
    QWidget* page = server->widget();
    if (!page)
        return;
    // QStackedWidget only lets go of the page here and does not delete it; the delete that follows
    // takes the view, button and combo box along as its children.
    m_addressSpaceStack->removeWidget(page);
    delete page;
    // Without this reset, later lookups through server->widget() would follow a pointer to the
    // deleted page.
    server->setWidget(nullptr);
}

void QzenKestrova::sltServerModelChanged(unsigned int projectServerId, const UaNodeId& nodeId, OpcUa_Byte verb)
{
    if (QzenProjectNodeServer* server = findServer(projectServerId))
        if (QzenAddressSpaceModel* model = addressSpaceModel(pageView(server->widget())))
            model->handleModelChange(nodeId, verb);
    // The director is told even when the server is unknown or has no page, and after the page's
    // own model has handled the change.
    if (m_director)
        m_director->serverModelChanged(projectServerId, nodeId, verb);
}

void QzenKestrova::sltServerAddressSpaceChanged(unsigned int projectServerId)
{
    // Refreshes from the first top row, as no single changed node is given here.
    if (QzenProjectNodeServer* server = findServer(projectServerId))
        if (QzenAddressSpaceModel* model = addressSpaceModel(pageView(server->widget())))
            model->refreshNode(model->index(0, 0));
    if (m_director)
        m_director->serverAddressSpaceChanged(projectServerId);
}

void QzenKestrova::sltAddressSpaceCurrentNodeChanged(const QModelIndex& current, const QModelIndex&)
{
    QzenAddressSpaceModel* model = addressSpaceModel(pageView(m_addressSpaceStack->currentWidget()));
    QzenAddressSpaceNode* node = model ? model->nodeFromIndex(current) : nullptr;
    if (!node || !node->serverNode || !m_director)
        return;
    // A node without a parent, such as a top one, is reported with a null node id as its parent.
    m_director->currentNodeChanged(node->serverNode->projectServerId(), node->nodeId, node->nodeClass,
        node->parent ? node->parent->nodeId : UaNodeId());
}

void QzenKestrova::sltRebrowse()
{
    QTreeView* view = pageView(m_addressSpaceStack->currentWidget());
    // A model that is not null implies a view that is not null, so the view needs no check of its
    // own.
    if (QzenAddressSpaceModel* model = addressSpaceModel(view))
        if (view->currentIndex().isValid())
            model->refreshNode(view->currentIndex());
}

// Each call makes a new model that is not kept here; an unknown server id gives null.
QzenAddressSpaceModel* QzenKestrova::createSubtreeModel(unsigned int projectServerId, const UaNodeId& startNode,
    const UaNodeId& referenceTypeId, int nodeClassMask, int resultMask)
{
    QzenProjectNodeServer* server = findServer(projectServerId);
    return server ? new QzenAddressSpaceModel(server, startNode, referenceTypeId, nodeClassMask, resultMask) : nullptr;
}

QzenAddressSpaceModel* QzenKestrova::createAddressSpaceModel(unsigned int projectServerId)
{
    QzenProjectNodeServer* server = findServer(projectServerId);
    // Null stands where createAddressSpacePage passes its combo box. The server needs no page for
    // this.
    return server ? new QzenAddressSpaceModel(server, nullptr) : nullptr;
}

// Works on the model of the server's page, so without a page both lists stay untouched. The id
// list is required, the name list optional.
void QzenKestrova::collectChildNodes(unsigned int projectServerId, const UaNodeId& startNode, int nodeClassMask,
    QList<UaNodeId>* nodeIds, QStringList* displayNames)
{
    QzenProjectNodeServer* server = findServer(projectServerId);
    QzenAddressSpaceModel* model = server ? addressSpaceModel(pageView(server->widget())) : nullptr;
    if (!model || !nodeIds)
        return;
    // Takes the names when the caller wants none, since the model's method needs a list to write
    // to.
    QStringList names;
    model->collectChildNodes(startNode, nodeClassMask, *nodeIds, displayNames ? *displayNames : names);
}

void QzenKestrova::selectNode(unsigned int projectServerId, const UaNodeId& nodeId)
{
    QzenProjectNodeServer* server = findServer(projectServerId);
    QTreeView* view = server ? pageView(server->widget()) : nullptr;
    QzenAddressSpaceModel* model = addressSpaceModel(view);
    if (!model)
        return;
    const QModelIndex index = model->indexForNodeId(nodeId);
    // A node the model gives no valid index for leaves the current selection as it is.
    if (index.isValid())
        view->setCurrentIndex(index);
}
