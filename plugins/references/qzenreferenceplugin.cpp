/*
 * Shows the references of the current node in a dock window, with a bar of buttons for the path
 * the user has followed. currentNodeChanged stores server and node and queues a browse; the rows
 * come back later through the model, and its reset decides whether the bar stays. Steps made in
 * the bar are announced through navigateTo with m_navigating set, so that their browses are
 * entered in m_ownBrowses. The two history vectors run parallel to the buttons and have to change
 * together with them. initialize builds everything the slots use.
 */
#include "qzenreferenceplugin.h"

#include "constants.h"
#include "qzenreferencemodel.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenjobpool.h>
#include <app/qzenpluginlog.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmetatypes.h>

#include <QAction>
#include <QIcon>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QString kSource = QStringLiteral("Reference Plugin");
}

// Stands outside the unnamed namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initReferenceResources()
{
    Q_INIT_RESOURCE(references); // resources of a static library are linked only when named
}

QzenReferencePlugin::QzenReferencePlugin() = default;

QzenReferencePlugin::~QzenReferencePlugin()
{
    cleanup();
}

QString QzenReferencePlugin::name() const
{
    return tr("Reference Plugin");
}

void QzenReferencePlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    // One worker and one waiting browse: a newer selection replaces a browse not yet started.
    m_pool = new QzenJobPool(1, 1, m_app);
    m_model = new QzenReferenceModel;

    QMainWindow* window = m_app->mainWindow();
    m_dock = new QDockWidget(tr("References"), window);
    // QMainWindow tells docks apart by this name when it saves and restores their layout, so it is
    // not translated like the title.
    m_dock->setObjectName(QStringLiteral("References Dock Widget"));
    // The dock owns the model as it owns the tool bar actions, so deleting the dock removes them
    // too. The three context menu actions made below belong to the plug-in instead.
    m_model->setParent(m_dock);
    initReferenceResources();
    m_onOff = new QAction(QIcon(QStringLiteral(":/images/on.png")), tr("On/Off"), m_dock);
    m_onOff->setCheckable(true);
    // The start states are set before any signal is connected, so they neither start a browse nor
    // mark the project as modified.
    m_onOff->setChecked(true);
    m_refresh = new QAction(QIcon(QStringLiteral(":/images/refresh.png")), tr("Refresh"), m_dock);
    m_hierarchical = new QAction(QIcon(QStringLiteral(":/images/hierarchy.png")), tr("Show Hierarchical References"), m_dock);
    m_hierarchical->setCheckable(true);
    m_hierarchical->setChecked(true);
    m_nonHierarchical =
        new QAction(QIcon(QStringLiteral(":/images/nonhierarchy.png")), tr("Show Non Hierarchical References"), m_dock);
    m_nonHierarchical->setCheckable(true);
    m_nonHierarchical->setChecked(true);
    m_setCustomNodeId = new QAction(QIcon(QStringLiteral(":/images/addtab.png")), tr("Set Custom NodeId"), m_dock);
    auto* follow = new QAction(tr("Follow Reference"), this);
    auto* browseType = new QAction(tr("Browse Reference Type"), this);
    auto* showInAddressSpace = new QAction(tr("Show in Address Space"), this);

    m_direction = new QComboBox;
    // The order is fixed: the index is stored in the project file and handed to the browse job as
    // the direction value.
    m_direction->addItems({tr("Forward"), tr("Inverse"), tr("Both")});
    m_direction->setToolTip(tr("Browse Direction"));
    m_direction->setWhatsThis(
        tr("The <b>Browse Direction</b> specifies what kind of references should be returned in the browse call."));

    m_view = new QTreeView;
    m_view->setModel(m_model);
    m_view->setRootIsDecorated(false);
    m_view->setAlternatingRowColors(true);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    m_view->setWhatsThis(tr("<b>References</b><br>This window shows the references of the current selected node. "
                            "You can change the selection in the address space window."));
    m_menu = new QMenu(m_view);
    m_menu->addAction(follow);
    m_menu->addAction(browseType);
    m_menu->addAction(showInAddressSpace);

    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(0, 0, 0, 0);
    for (QAction* action : {m_refresh, m_onOff, m_hierarchical, m_nonHierarchical}) {
        auto* button = new QToolButton;
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        tools->addWidget(button);
    }
    tools->addWidget(m_direction);
    tools->addStretch();
    auto* custom = new QToolButton;
    custom->setDefaultAction(m_setCustomNodeId);
    custom->setAutoRaise(true);
    tools->addWidget(custom);

    m_bar = new QScrollArea;
    m_bar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_bar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_bar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    m_barContainer = new QWidget;
    m_barLayout = new QHBoxLayout(m_barContainer);
    // Keeps the container at least as wide as its buttons, so a long history scrolls sideways
    // instead of squeezing them.
    m_barLayout->setSizeConstraint(QLayout::SetMinimumSize);
    m_barLayout->setContentsMargins(0, 0, 0, 0);
    m_barLayout->setSpacing(0);
    m_bar->setWidget(m_barContainer);
    m_bar->setWidgetResizable(true);
    // Hidden also stands for an empty history: sltItemActivated starts a new one when it finds the
    // bar hidden.
    m_bar->hide();

    auto* container = new QWidget;
    auto* layout = new QVBoxLayout(container);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(tools);
    layout->addWidget(m_view);
    layout->addWidget(m_bar);
    m_dock->setWidget(container);
    // Without a main window the dock still exists, with no parent and not docked anywhere.
    if (window)
        window->addDockWidget(Qt::RightDockWidgetArea, m_dock);

    connect(m_model, &QAbstractItemModel::modelReset, this, &QzenReferencePlugin::sltModelReset);
    connect(m_onOff, &QAction::toggled, this, &QzenReferencePlugin::sltOnOffToggled);
    connect(m_refresh, &QAction::triggered, this, &QzenReferencePlugin::sltRefreshTriggered);
    // A changed filter or direction only marks the project here. queueBrowse reads the values, so
    // the table follows with the next browse, for example a refresh.
    for (QAction* filter : {m_hierarchical, m_nonHierarchical})
        connect(filter, &QAction::toggled, this, [this] { m_app->setProjectModified(); });
    connect(m_direction, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { m_app->setProjectModified(); });
    connect(m_setCustomNodeId, &QAction::triggered, this, &QzenReferencePlugin::sltSetCustomNodeId);
    connect(follow, &QAction::triggered, this, &QzenReferencePlugin::sltFollowReference);
    connect(browseType, &QAction::triggered, this, &QzenReferencePlugin::sltBrowseReference);
    connect(showInAddressSpace, &QAction::triggered, this, &QzenReferencePlugin::sltShowInAddressSpace);
    connect(m_view, &QTreeView::doubleClicked, this, &QzenReferencePlugin::sltItemActivated);
    connect(m_view, &QWidget::customContextMenuRequested, this, &QzenReferencePlugin::sltViewContextMenu);
}

void QzenReferencePlugin::cleanup()
{
    // The pool waits for a running browse; its result comes back queued, so nothing waits for us.
    delete m_pool;
    m_pool = nullptr;
    // The model goes with the dock, its parent. Its pointer is set to null because queueBrowse,
    // sessionStatusChanged and serverRemoved test it before use.
    delete m_dock;
    m_model = nullptr;
    m_view = nullptr;
}

int QzenReferencePlugin::referenceTypeFilter() const
{
    // The numbers are the standard type ids in namespace 0: 31 is References, the base of both
    // branches, 33 HierarchicalReferences and 32 NonHierarchicalReferences. With neither filter
    // on, 0 makes the job send a null type id.
    const bool hierarchical = m_hierarchical->isChecked();
    const bool nonHierarchical = m_nonHierarchical->isChecked();
    if (hierarchical && nonHierarchical)
        return 31;
    if (hierarchical)
        return 33;
    if (nonHierarchical)
        return 32;
    return 0;
}

void QzenReferencePlugin::queueBrowse(BrowseOrigin origin)
{
    if (!m_pool || !m_model)
        return;
    auto* job = new QzenBrowseJob(m_app, m_serverId, m_nodeId, referenceTypeFilter(), m_direction->currentIndex(), m_model);
    // The session and the browse number have to be set before addJob, since the worker may start
    // the job at once.
    job->useSession(m_app, m_serverId);
    job->setBrowse(++m_browses);
    // Only the window's own browses are entered, true for a bar step and false for a refresh; a
    // selection is known by its absence. Selection 4, bar step 5 and refresh 6 leave {5: true, 6:
    // false}. Numbers start at 1, as 0 means a cleared table.
    if (origin != BrowseOrigin::Selection)
        m_ownBrowses.emplace(m_browses, origin == BrowseOrigin::Bar);
    m_pool->addJob(job);
    m_emptied = false;
}

void QzenReferencePlugin::currentNodeChanged(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass,
    const UaNodeId&)
{
    if (!m_onOff)
        return;
    // While the window is off, the current server and node stay unchanged and so still fit the
    // rows shown; only the latest selection is remembered. m_navigating is stored with it, because
    // navigateTo has reset it long before the window is switched on again.
    if (!m_onOff->isChecked()) {
        // Browsed when the window is switched on again.
        m_selectedWhileOff = Selection {projectServerId, nodeId, nodeClass, true, m_navigating};
        return;
    }
    // A selection that arrives while the window is on replaces one remembered from before.
    m_selectedWhileOff.valid = false;
    // The node shown is not browsed again, unless a session loss emptied its table.
    if (projectServerId == m_serverId && nodeId == m_nodeId && !m_emptied)
        return;
    // Tested before the members change, so a node without a session leaves the window on its old
    // node.
    if (!m_app->session(projectServerId))
        return;
    m_serverId = projectServerId;
    m_nodeId = nodeId;
    m_nodeClass = nodeClass;
    // Nodes announced by sltBrowseReference or sltSetCustomNodeId come here with m_navigating
    // false and count as plain selections.
    queueBrowse(m_navigating ? BrowseOrigin::Bar : BrowseOrigin::Selection);
}

void QzenReferencePlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
    const NamespaceMap&)
{
    // Every state but these two empties the table. The clear also voids a browse still under way,
    // and its reset, with browse number 0, empties the bar. m_emptied then lets the same node be
    // browsed again once it is selected.
    if (projectServerId == m_serverId && status != QzenConnected && status != QzenNewSessionCreated && m_model) {
        m_model->clear();
        m_emptied = true;
    }
}

void QzenReferencePlugin::serverRemoved(unsigned int projectServerId)
{
    // A waiting browse of the server goes and a running one is waited for (bounded), as it asks the
    // application about the server; one that outlasts the wait keeps its session, and its rows are
    // dropped by the clear below. Another server's removal leaves the window as it is.
    if (m_pool)
        m_pool->drain(projectServerId);
    // Done before the test of the shown server, because the remembered selection may belong to a
    // different one; left valid, it would be taken up when the window is switched on.
    if (m_selectedWhileOff.serverId == projectServerId)
        m_selectedWhileOff.valid = false;
    if (projectServerId != m_serverId || !m_model)
        return;
    // Rows and history of a server that is gone: nothing left in them can be followed or shown.
    m_ownBrowses.clear();
    m_model->clear();
    clearBar();
    // The null node is what keeps sltRefreshTriggered from browsing; m_serverId keeps its old
    // value.
    m_nodeId = UaNodeId();
    m_nodeClass = 0;
    m_emptied = true;
}

void QzenReferencePlugin::saveProject(QSettings* settings)
{
    // The direction is saved as an index and not as its text, which depends on the language.
    settings->setValue(QLatin1String(QzenReferencesKey::OnOffChecked), m_onOff->isChecked());
    settings->setValue(QLatin1String(QzenReferencesKey::ShowHierarchicalChecked), m_hierarchical->isChecked());
    settings->setValue(QLatin1String(QzenReferencesKey::ShowNonHierarchicalChecked), m_nonHierarchical->isChecked());
    settings->setValue(QLatin1String(QzenReferencesKey::BrowseDirectionState), m_direction->currentIndex());
}

void QzenReferencePlugin::loadProject(QSettings* settings, const QMap<int, int>&)
{
    // A project without these keys gets everything switched on and direction Forward. A stored
    // direction outside the list is bound, so 7 becomes 2.
    m_onOff->setChecked(settings->value(QLatin1String(QzenReferencesKey::OnOffChecked), true).toBool());
    m_hierarchical->setChecked(settings->value(QLatin1String(QzenReferencesKey::ShowHierarchicalChecked), true).toBool());
    m_nonHierarchical->setChecked(settings->value(QLatin1String(QzenReferencesKey::ShowNonHierarchicalChecked), true).toBool());
    m_direction->setCurrentIndex(qBound(0, settings->value(QLatin1String(QzenReferencesKey::BrowseDirectionState), 0).toInt(), 2));
}

void QzenReferencePlugin::sltOnOffToggled(bool checked)
{
    if (checked) {
        // A node selected while the window was off is shown now, as a selection; else the shown one again.
        const Selection selected = m_selectedWhileOff;
        m_selectedWhileOff.valid = false;
        // The same test as in currentNodeChanged: for a node already shown and not emptied that
        // call would return without browsing, so the refresh in the other branch does it.
        if (selected.valid && !(selected.serverId == m_serverId && selected.nodeId == m_nodeId && !m_emptied)) {
            // Puts back the flag as it was at the time of the selection, so that a bar step made
            // while the window was off still counts as one and keeps its history.
            m_navigating = selected.navigation;
            currentNodeChanged(selected.serverId, selected.nodeId, selected.nodeClass, UaNodeId());
            m_navigating = false;
        } else
            sltRefreshTriggered();
    }
    m_app->setProjectModified();
}

void QzenReferencePlugin::sltRefreshTriggered()
{
    if (m_nodeId.isNullId() || !m_app->session(m_serverId))
        return;
    // Goes straight to queueBrowse, past the check in currentNodeChanged that skips a node already
    // shown.
    queueBrowse(BrowseOrigin::Refresh);
}

void QzenReferencePlugin::sltModelReset()
{
    m_view->expandToDepth(0);
    // The browse these rows come from decides, not the last one started: the window's own keep
    // the bar. A selection's rows empty it, unless the user went on in the bar after that
    // selection: the bar then holds what that step left. Browses before this one ended before it
    // or were dropped unstarted.
    const quint64 browse = m_model->browse();
    // Has to be read before the erase below, which removes this browse's own entry along with the
    // older ones.
    const bool own = browse != 0 && m_ownBrowses.count(browse) != 0;
    if (browse != 0)
        m_ownBrowses.erase(m_ownBrowses.begin(), m_ownBrowses.upper_bound(browse));
    // Only later browses are left in the map now. If selection 4 is followed by bar step 5, the
    // rows of 4 find {5: true} and the bar stays; if 5 was a refresh, its entry is false and the
    // rows of 4 empty the bar.
    const bool barStepAfter = browse != 0
        && std::any_of(m_ownBrowses.begin(), m_ownBrowses.end(), [](const auto& entry) { return entry.second; });
    if (own || barStepAfter) {
        // Brings the newest step, at the right end, into view.
        m_bar->horizontalScrollBar()->setValue(m_bar->horizontalScrollBar()->maximum());
        return;
    }
    clearBar();
}

QWidget* QzenReferencePlugin::addToBar(QWidget* widget)
{
    widget->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    // Callers add a button first and then arrow and button in turn; the index arithmetic in
    // historyButtons and sltNodeButtonClicked rests on that order.
    m_barLayout->addWidget(widget);
    return widget;
}

void QzenReferencePlugin::clearBar()
{
    // takeAt gives the item to the caller, and an item does not own its widget, so both are
    // deleted.
    while (QLayoutItem* item = m_barLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_bar->hide();
    m_historyIds.clear();
    m_historyClasses.clear();
}

QList<QWidget*> QzenReferencePlugin::historyButtons() const
{
    QList<QWidget*> buttons;
    // Buttons sit at even places and arrows at odd ones: three buttons make five items, at 0, 2
    // and 4.
    for (int i = 0; i < m_barLayout->count(); i += 2)
        buttons.append(m_barLayout->itemAt(i)->widget());
    return buttons;
}

void QzenReferencePlugin::sltItemActivated(const QModelIndex& activated)
{
    if (!activated.isValid() || activated.row() >= m_model->rowCount())
        return;
    // Rows of a node left behind (the current one's browse is on the way) lead nowhere from here.
    if (m_model->shownServer() != m_serverId || !(m_model->shownNode() == m_nodeId))
        return;
    const ReferenceRow& row = m_model->row(activated.row());
    // Tested before the null id: describe leaves the id null for a target on another server too,
    // and the message about the namespace would then give the wrong reason.
    if (row.targetServerIndex != 0) {
        QzenPluginLog(kSource, int(m_serverId))
            .warning(tr("The target of the reference is on another server (server index %1).").arg(row.targetServerIndex));
        return;
    }
    if (row.targetId.isNullId()) {
        QzenPluginLog(kSource, int(m_serverId))
            .warning(tr("The namespace '%1' of the target is not in the server's namespace table.")
                         .arg(row.targetNamespaceUri));
        return;
    }
    auto makeButton = [this](const QString& text) {
        auto* button = new QToolButton;
        button->setText(text);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, &QzenReferencePlugin::sltNodeButtonClicked);
        return addToBar(button);
    };
    // The first step puts the starting node in front, so the user can get back to it. Going from A
    // to B leaves three widgets (A, arrow, B) and two history entries. The server is kept
    // separately, because m_serverId may change while the buttons are still there.
    if (m_bar->isHidden()) {
        m_bar->show();
        m_historyServer = m_serverId;
        makeButton(m_app->nodeDisplayName(m_serverId, m_nodeId, false));
        m_historyIds.push_back(m_nodeId);
        m_historyClasses.push_back(m_nodeClass);
    }
    addToBar(new QLabel(QString(QChar(0x21D2))));
    makeButton(row.targetName);
    m_historyIds.push_back(row.targetId);
    m_historyClasses.push_back(row.targetNodeClass);
    // Comes last, when bar and history already hold the new step, because the announcement can
    // lead back into currentNodeChanged.
    navigateTo(m_serverId, row.targetId, row.targetNodeClass);
}

void QzenReferencePlugin::sltFollowReference()
{
    sltItemActivated(m_view->currentIndex());
}

void QzenReferencePlugin::sltNodeButtonClicked()
{
    // One slot serves all the buttons, so the sender tells which was clicked. Called without one,
    // it does nothing.
    auto* button = qobject_cast<QWidget*>(sender());
    const int p = button ? m_barLayout->indexOf(button) : -1;
    if (p < 0)
        return;
    // Every second place is an arrow, so half the place is the history index. In A, B, C a click
    // on B has p = 2 and h = 1: the items at 3 and 4 go and the history is cut to two entries.
    const size_t h = size_t(p / 2);
    if (h >= m_historyIds.size())
        return;
    // Removal starts behind the clicked button, which must stay alive while its own signal is
    // being handled.
    while (m_barLayout->count() > p + 1) {
        QLayoutItem* item = m_barLayout->takeAt(p + 1);
        delete item->widget();
        delete item;
    }
    m_historyIds.resize(h + 1);
    m_historyClasses.resize(h + 1);
    navigateTo(m_historyServer, m_historyIds[h], m_historyClasses[h]);
}

void QzenReferencePlugin::navigateTo(quint32 serverId, const UaNodeId& nodeId, int nodeClass)
{
    // The browse this announcement starts in this window is marked as its own.
    m_navigating = true;
    // The flag holds only during this call; an announcement that reached currentNodeChanged after
    // it would count as a selection and cost the bar its history.
    m_app->notifyCurrentNodeChanged(serverId, nodeId, nodeClass);
    m_navigating = false;
}

void QzenReferencePlugin::sltBrowseReference()
{
    const QModelIndex index = m_view->currentIndex();
    if (!index.isValid())
        return;
    // Column 0 carries the reference type whichever column is current. The announcement is made
    // without navigateTo, so the type's browse counts as a selection.
    const UaNodeId typeId = m_model->index(index.row(), 0).data(QzenReferenceModel::IdRole).value<UaNodeId>();
    // The rows' own server: another may have been selected since they came.
    if (!typeId.isNullId())
        m_app->notifyCurrentNodeChanged(m_model->shownServer(), typeId, 32);
}

void QzenReferencePlugin::sltShowInAddressSpace()
{
    const QModelIndex index = m_view->currentIndex();
    if (!index.isValid())
        return;
    // Column 1 carries the target. Its id is null for a target on another server or in an unknown
    // namespace, and then nothing is selected.
    const UaNodeId target = m_model->index(index.row(), 1).data(QzenReferenceModel::IdRole).value<UaNodeId>();
    if (!target.isNullId())
        m_app->selectNode(m_model->shownServer(), target);
}

void QzenReferencePlugin::sltSetCustomNodeId()
{
    // The dialog works on copies; the members change only when the announcement comes back through
    // currentNodeChanged. Node class 0 is sent because the class of a typed id is not known here.
    unsigned int serverId = m_serverId;
    UaNodeId nodeId = m_nodeId;
    if (m_app->askCustomNodeId(tr("Set Custom NodeId"), &serverId, &nodeId))
        m_app->notifyCurrentNodeChanged(serverId, nodeId, 0);
}

void QzenReferencePlugin::sltViewContextMenu(const QPoint& pos)
{
    // The menu's actions work on the current index, not on the position, so both must be valid; a
    // click below the last row opens nothing. The position is relative to the viewport, hence its
    // mapToGlobal.
    if (m_view->currentIndex().isValid() && m_view->indexAt(pos).isValid())
        m_menu->popup(m_view->viewport()->mapToGlobal(pos));
}
