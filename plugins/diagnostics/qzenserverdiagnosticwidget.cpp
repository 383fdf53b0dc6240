/*
 * Shows the diagnostics of one OPC UA server, picked in a combo box, on four tabs: discovery
 * results, server information, sessions and subscriptions. A new choice ends in setCurrentServer,
 * which drops the old state, hands the server to m_service and fills the tabs from the reply to
 * the subscription request. The fill methods put rows with empty values into the trees first and
 * then give the service node ids and row pointers as parallel lists, so values arrive later.
 * Because replies can come late, generation counters guard the two lists and pick counters guard
 * their detail pages. Rows taken off a detail page wait in m_retired until the service has been
 * reset.
 */
#include "qzenserverdiagnosticwidget.h"

#include "qzendiagnosticrows.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenpluginlog.h>
#include <app/qzenusersettings.h>
#include <uabase/uapubsubstructures.h>
#include <uabase/uastructures.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzensavefile.h>
#include <uawidgets/qzentoolbox.h>
#include <uawidgets/qzenuastring.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QUrl>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

using namespace qzendiagnostic;
using Qzen::toQString;

namespace {

// Translated on each call, so the name follows the language in force when the message is logged.
QString logSource()
{
    return QObject::tr("ServerDiagnostic Plugin");
}

// A cell cut by its column and without a tool tip of its own shows its whole text as tool tip;
// a marked row keeps its reason.
class WholeTextTipDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Returns true when it has shown the tip itself; every other event, including a tool tip for a
    // cell with its own tip text, goes on to the base class.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        if (event && event->type() == QEvent::ToolTip && index.isValid()
            && index.data(Qt::ToolTipRole).toString().isEmpty()) {
            const QString text = index.data(Qt::DisplayRole).toString();
            // The size hint is the width the cell would need. A hint of 240 in a column 100 wide
            // shows the tip, a hint of 80 does not.
            if (!text.isEmpty() && sizeHint(option, index).width() > option.rect.width()) {
                // Escaped rich text: the server's text is never read as markup, and it wraps.
                QToolTip::showText(event->globalPos(),
                                   QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped()),
                                   view, option.rect);
                return true;
            }
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
};

// Both roles are read from column 0. Session rows carry their node under the first role and
// subscription rows under the second, so a session row in the subscription list gives a null node
// when it is asked for a subscription.
const int kNodeIdRole = Qt::UserRole + 1;
const int kSubscriptionNodeRole = Qt::UserRole + 2;

// One value row: the text of its first column and the numeric id, in namespace 0, of the node
// whose value fills the second.
struct NodeRow
{
    const char* label;
    quint32 node;
};

// Used twice: for the Build Info page and for the BuildInfo group on the Server Status page. The
// order here is the order of the rows.
const NodeRow kBuildInfo[] = {{"ProductUri", 2262},      {"ManufacturerName", 2263}, {"ProductName", 2261},
                              {"SoftwareVersion", 2264}, {"BuildNumber", 2265},      {"BuildDate", 2266}};

// Each id is written out because they do not run on: 3705 stands between 2279 and 2281. Label and
// id must be moved together.
const NodeRow kServerDiagnostics[] = {
    {"ServerViewCount", 2276},           {"CurrentSessionCount", 2277},         {"CumulatedSessionCount", 2278},
    {"SecurityRejectedSessionCount", 2279}, {"RejectedSessionCount", 3705},     {"SessionTimeoutCount", 2281},
    {"SessionAbortCount", 2282},         {"PublishingIntervalCount", 2284},     {"CurrentSubscriptionCount", 2285},
    {"CumulatedSubscriptionCount", 2286}, {"SecurityRejectedRequestsCount", 2287}, {"RejectedRequestsCount", 2288}};

// These rows are read once when the page is filled and are not monitored afterwards.
const NodeRow kCapabilities[] = {
    {"ServerProfileArray", 2269},          {"LocaleIdArray", 2271},          {"MinSupportedSampleRate", 2272},
    {"MaxBrowseContinuationPoints", 2735}, {"MaxQueryContinuationPoints", 2736},
    {"MaxHistoryContinuationPoints", 2737}, {"SoftwareCertificates", 3704}, {"MaxArrayLength", 11702},
    {"MaxStringLength", 11703},            {"MaxByteStringLength", 12911}};

// These become children of the OperationLimits row instead of rows at the top level.
const NodeRow kOperationLimits[] = {
    {"MaxNodesPerRead", 11705},          {"MaxNodesPerHistoryReadData", 12165},  {"MaxNodesPerHistoryReadEvents", 12166},
    {"MaxNodesPerWrite", 11707},         {"MaxNodesPerHistoryUpdateData", 12167}, {"MaxNodesPerHistoryUpdateEvents", 12168},
    {"MaxNodesPerMethodCall", 11709},    {"MaxNodesPerBrowse", 11710},           {"MaxNodesPerRegisterNodes", 11711},
    {"MaxNodesPerTranslateBrowsePathsToNodeIds", 11712}, {"MaxNodesPerNodeManagement", 11713},
    {"MaxMonitoredItemsPerCall", 11714}};

// Each entry is both the row's label and the last step of the browse path in fillDetailPage. It
// must therefore match the server's browse name exactly and must not be translated.
const QStringList kSessionRows{
    "SessionId", "SessionName", "ClientDescription", "ServerUri", "EndpointUrl", "LocaleIds",
    "MaxResponseMessageSize", "ActualSessionTimeout", "ClientConnectionTime", "ClientLastContactTime",
    "CurrentSubscriptionsCount", "CurrentMonitoredItemsCount", "CurrentPublishRequestsInQueue", "TotalRequestCount",
    "UnauthorizedRequestCount", "ReadCount", "HistoryReadCount", "WriteCount", "HistoryUpdateCount", "CallCount",
    "CreateMonitoredItemsCount", "ModifyMonitoredItemsCount", "SetMonitoringModeCount", "SetTriggeringCount",
    "DeleteMonitoredItemsCount", "CreateSubscriptionCount", "ModifySubscriptionCount", "SetPublishingModeCount",
    "PublishCount", "RepublishCount", "TransferSubscriptionsCount", "DeleteSubscriptionsCount", "AddNodesCount",
    "AddReferencesCount", "DeleteNodesCount", "DeleteReferencesCount", "BrowseCount", "BrowseNextCount",
    "TranslateBrowsePathsToNodeIdsCount", "QueryFirstCount", "QueryNextCount", "RegisterNodesCount",
    "UnregisterNodesCount"};

// Looked up below the SessionSecurityDiagnostics child of the picked session, under the same
// naming rule as kSessionRows.
const QStringList kSessionSecurityRows{"SessionId", "ClientUserIdOfSession", "ClientUserIdHistory",
                                       "AuthenticationMechanism", "Encoding", "TransportProtocol", "SecurityMode",
                                       "SecurityPolicyUri", "ClientCertificate"};

// Looked up directly below the picked subscription node, without a step in between.
const QStringList kSubscriptionRows{
    "SessionId", "SubscriptionId", "Priority", "PublishingInterval", "MaxKeepAliveCount", "MaxLifetimeCount",
    "MaxNotificationsPerPublish", "PublishingEnabled", "ModifyCount", "EnableCount", "DisableCount",
    "RepublishRequestCount", "RepublishMessageRequestCount", "RepublishMessageCount", "TransferRequestCount",
    "TransferredToAltClientCount", "TransferredToSameClientCount", "PublishRequestCount",
    "DataChangeNotificationsCount", "EventNotificationsCount", "NotificationsCount", "LatePublishRequestCount",
    "CurrentKeepAliveCount", "CurrentLifetimeCount", "UnacknowledgedMessageCount", "DiscardedMessageCount",
    "MonitoredItemCount", "DisabledMonitoredItemCount", "MonitoringQueueOverflowCount", "NextSequenceNumber",
    "EventQueueOverflowCount"};

// Appends to nodes and rows in step, so that entry i of one belongs to entry i of the other, also
// over several calls with the same lists. With a parent the new rows go below it and top is left
// alone. The status page makes three calls with 3, 6 and 2 entries: 11 nodes and 11 rows, but with
// the group row only 6 top-level items.
template <size_t N>
void addNodeRows(const NodeRow (&table)[N], QTreeWidgetItem* parent, QList<QTreeWidgetItem*>* top,
                 QList<UaNodeId>* nodes, QList<QTreeWidgetItem*>* rows)
{
    for (const NodeRow& entry : table) {
        auto* row = new QTreeWidgetItem(QStringList{QString::fromLatin1(entry.label), QString()});
        if (parent)
            parent->addChild(row);
        else
            top->append(row);
        nodes->append(UaNodeId(entry.node, 0));
        rows->append(row);
    }
}

// A group row is not entered in the node and row lists, so no value is read for it. The caller
// owns it until it is put into a tree.
QTreeWidgetItem* groupRow(const QString& label) { return new QTreeWidgetItem(QStringList{label, QString()}); }

// The session rows of a subscription list being built; freed with the last result that needs them
// unless the list took them over.
struct PendingList
{
    // Owned by this struct until adopted is set; from then on the tree widget owns them.
    QList<QTreeWidgetItem*> rows;
    // The same items as in rows, found by their session's node id; this map owns nothing.
    QMap<UaNodeId, QTreeWidgetItem*> byId;
    bool adopted = false;
    PendingList() = default;
    // A copy would hold the same pointers and delete the rows a second time.
    PendingList(const PendingList&) = delete;
    PendingList& operator=(const PendingList&) = delete;
    ~PendingList()
    {
        if (!adopted)
            qDeleteAll(rows);
    }
};

} // namespace

QzenServerDiagnosticWidget::QzenServerDiagnosticWidget(QzenApplicationInterface* app, QWidget* parent)
    : QWidget(parent), m_app(app), m_service(app)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ServerDiagnosticDocument"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Current Server:"), this));
    m_servers = new QComboBox(this);
    m_servers->setObjectName(QStringLiteral("comboBox_serverName"));
    m_servers->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    // Long server names and URLs are cut in the box rather than widening the window.
    m_servers->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_servers->setMinimumContentsLength(24);
    top->addWidget(m_servers);
    layout->addLayout(top);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);

    m_discovery = newTree(QStringLiteral("treeWidget_discovery"));
    m_discovery->setHeaderHidden(true);
    m_discovery->setColumnCount(1);
    m_discoveryDetails = newTree(QStringLiteral("treeWidget_discoveryDetails"));
    // Unlike the pages in pageTrees(), this tree does not grow with its rows but scrolls by
    // itself, row by row instead of by pixel.
    m_discoveryDetails->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // Without this policy the tree does not send customContextMenuRequested, and the certificate
    // menu would not open.
    m_discoveryDetails->setContextMenuPolicy(Qt::CustomContextMenu);
    m_certificateMenu = new QMenu(this);
    m_certificateMenu->addAction(tr("Show Certificate..."), this, &QzenServerDiagnosticWidget::sltShowCert);
    m_certificateMenu->addAction(tr("Save Certificate..."), this, &QzenServerDiagnosticWidget::sltSaveCert);
    // Kept as a function object so that the way a file is opened can be replaced; sltShowCert
    // skips the call when it is empty.
    m_openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    connect(m_discoveryDetails, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        // The current row decides, not the row under the mouse.
        QTreeWidgetItem* current = m_discoveryDetails->currentItem();
        // A row holds a certificate when its user data is a UaByteString. certificateOf makes the
        // same test, so the menu opens on the rows its actions can work with.
        if (current && current->data(0, Qt::UserRole).userType() == qMetaTypeId<UaByteString>())
            m_certificateMenu->popup(m_discoveryDetails->viewport()->mapToGlobal(position));
    });
    m_buildInfo = newTree(QStringLiteral("treeWidget_buildInfo"));
    m_serverDiagnostics = newTree(QStringLiteral("treeWidget_serverDiagnostics"));
    m_serverStatus = newTree(QStringLiteral("treeWidget_serverStatus"));
    m_serverRedundancy = newTree(QStringLiteral("treeWidget_serverRedundancy"));
    m_serverCapabilities = newTree(QStringLiteral("treeWidget_serverCapabilities"));
    m_sessions = newTree(QStringLiteral("treeWidget_sessions"));
    m_sessions->setHeaderHidden(true);
    m_sessions->setColumnCount(1);
    m_sessionDiagnostics = newTree(QStringLiteral("treeWidget_sessionDiagnostics"));
    m_sessionSecurityDiagnostics = newTree(QStringLiteral("treeWidget_sessionSecurityDiagnostics"));
    m_subscriptions = newTree(QStringLiteral("treeWidget_subscriptions"));
    m_subscriptions->setHeaderHidden(true);
    m_subscriptions->setColumnCount(1);
    m_subscriptionDiagnostics = newTree(QStringLiteral("treeWidget_subscriptionDiagnostics"));

    // Builds a scrolled tool box with one page per tree. The titles come in a single string,
    // parted by '|' and in the order of the trees: Server Information passes five titles for five
    // trees. A change to one list needs the same change to the other.
    auto toolBoxPage = [](const QString& name, const QString& titles, const QList<QTreeWidget*>& trees) {
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto* box = new QzenToolBox;
        box->setObjectName(name);
        for (QTreeWidget* tree : trees)
            box->addPage(tree);
        box->setItemTexts(titles);
        scroll->setWidget(box);
        return scroll;
    };
    // Puts the list above its details with a height ratio of 1 to 4. The button may be null, as on
    // the Endpoints tab, which has no refresh. Adding the widgets to the layout moves them from
    // this widget to the page.
    auto listPage = [](const QString& label, QToolButton* button, QTreeWidget* list, QWidget* details) {
        auto* page = new QWidget;
        auto* v = new QVBoxLayout(page);
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(label, page));
        if (button)
            row->addWidget(button);
        row->addStretch();
        v->addLayout(row);
        v->addWidget(list, 1);
        v->addWidget(details, 4);
        return page;
    };
    auto refreshButton = [this](const QString& name, const QString& tip) {
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setIcon(QIcon(QStringLiteral(":/uawidgets/images/refresh.png")));
        button->setText(QStringLiteral("..."));
        button->setToolTip(tip);
        return button;
    };

    m_tabs->addTab(listPage(tr("Select FindServers or GetEndpoints result:"), nullptr, m_discovery,
                            toolBoxPage(QStringLiteral("qzentoolbox_discovery"), tr("FindServers Response"),
                                        {m_discoveryDetails})),
                   tr("Endpoints"));
    m_tabs->addTab(toolBoxPage(QStringLiteral("qzentoolbox"),
                               tr("Build Info|Server Diagnostics|Server Status|Server Redundancy|Server Capabilities"),
                               {m_buildInfo, m_serverDiagnostics, m_serverStatus, m_serverRedundancy,
                                m_serverCapabilities}),
                   tr("Server Information"));
    QToolButton* refreshSessions = refreshButton(QStringLiteral("toolButton_refreshSessions"), tr("Refresh Session List"));
    m_tabs->addTab(listPage(tr("Select Session:"), refreshSessions, m_sessions,
                            toolBoxPage(QStringLiteral("qzentoolbox_2"),
                                        tr("Session Diagnostics|Session Security Diagnostics"),
                                        {m_sessionDiagnostics, m_sessionSecurityDiagnostics})),
                   tr("Session Diagnostics"));
    QToolButton* refreshSubscriptions =
        refreshButton(QStringLiteral("toolButton_refreshSubscriptions"), tr("Refresh Subscription List"));
    m_tabs->addTab(listPage(tr("Select Subscription:"), refreshSubscriptions, m_subscriptions,
                            toolBoxPage(QStringLiteral("qzentoolbox_3"), tr("Subscription Diagnostics"),
                                        {m_subscriptionDiagnostics})),
                   tr("Subscription Diagnostics"));

    // The pages grow with their rows: the tool box scrolls, not each page in a box of its own.
    for (QTreeWidget* page : pageTrees()) {
        // Opening or closing a row changes the number of visible rows, so the height is fitted at
        // once. Inserted and removed rows go through scheduleFit instead, because they come in
        // bursts.
        connect(page, &QTreeWidget::itemExpanded, this, [this, page]() { fitTreeHeight(page); });
        connect(page, &QTreeWidget::itemCollapsed, this, [this, page]() { fitTreeHeight(page); });
        connect(page->model(), &QAbstractItemModel::rowsInserted, this, [this, page]() { scheduleFit(page); });
        connect(page->model(), &QAbstractItemModel::rowsRemoved, this, [this, page]() { scheduleFit(page); });
        // A new width may add or drop the horizontal scroll bar below the rows.
        page->installEventFilter(this);
    }
    connect(refreshSessions, &QToolButton::clicked, this, &QzenServerDiagnosticWidget::sltRefreshSessions);
    connect(refreshSubscriptions, &QToolButton::clicked, this, &QzenServerDiagnosticWidget::sltRefreshSubscriptions);
    // The signal also passes the previous item, which the lambdas leave out. The item is null when
    // nothing is current any more; the three slots accept that.
    connect(m_discovery, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { sltCurrentDiscoveryNodeChanged(item); });
    connect(m_sessions, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { sltCurrentSessionNodeChanged(item); });
    connect(m_subscriptions, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { sltCurrentSubscriptionNodeChanged(item); });
    // Changed counts call sltGetSessions and sltGetSubscriptions, not the refresh slots: those
    // would also unsubscribe and disable the detail page the user is looking at.
    connect(&m_service, &QzenDiagnosticService::sessionCountChanged, this, &QzenServerDiagnosticWidget::sltGetSessions);
    connect(&m_service, &QzenDiagnosticService::subscriptionCountChanged, this,
            &QzenServerDiagnosticWidget::sltGetSubscriptions);

    // The box is filled with its signals blocked, so the first entry does not load by itself. The
    // explicit call at the end does that, once the signal is connected and the pages have been
    // reset.
    fillServerComboBox();
    connect(m_servers, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenServerDiagnosticWidget::sltComboBoxChanged);
    resetDiagnostics();
    if (m_servers->count() > 0)
        sltComboBoxChanged();
}

QzenServerDiagnosticWidget::~QzenServerDiagnosticWidget()
{
    // The service comes first because it was given plain pointers to these rows. The retired rows
    // are in no tree, so nothing else frees them.
    m_service.reset();
    qDeleteAll(m_retired);
}

// Makes a tree with two columns, parameter and value; the three selection lists cut it down to one
// column without a header. The object name matters, since tree() finds the widget by it.
QTreeWidget* QzenServerDiagnosticWidget::newTree(const QString& objectName)
{
    auto* tree = new QTreeWidget(this);
    tree->setObjectName(objectName);
    tree->setColumnCount(2);
    tree->setHeaderLabels({tr("Parameter"), tr("Value")});
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setItemDelegate(new WholeTextTipDelegate(tree));
    return tree;
}

// The trees whose minimum height follows their rows. The discovery trees and the session and
// subscription lists are left out, as they scroll inside their own area.
QList<QTreeWidget*> QzenServerDiagnosticWidget::pageTrees() const
{
    return {m_buildInfo,          m_serverDiagnostics,          m_serverStatus,
            m_serverRedundancy,   m_serverCapabilities,         m_sessionDiagnostics,
            m_sessionSecurityDiagnostics, m_subscriptionDiagnostics};
}

// Searches all nested children, so the tree is found although the layouts have moved it to a tab
// page. Gives null for an unknown name.
QTreeWidget* QzenServerDiagnosticWidget::tree(const QString& objectName) const
{
    return findChild<QTreeWidget*>(objectName);
}

void QzenServerDiagnosticWidget::fillServerComboBox()
{
    // Clearing the box and adding the first entry both change the current index; unblocked, each
    // change would reach sltComboBoxChanged and could load a server.
    const QSignalBlocker blocker(m_servers);
    m_servers->clear();
    if (!m_app)
        return;
    // The id is stored as quint32, and the lookups with findData pass a quint32 as well.
    for (quint32 id : m_app->projectServerIds())
        m_servers->addItem(m_app->serverName(id), id);
}

void QzenServerDiagnosticWidget::saveDocument(QSettings* settings)
{
    // Without a current server, as after the shown one was removed, this writes -1.
    settings->setValue(QStringLiteral("ProjectServerId"), m_currentServerId);
}

// The map leads from the ids in the saved document to those of the open project. With a saved id
// of 3 and a map entry 3 to 7, the box entry holding 7 is chosen.
void QzenServerDiagnosticWidget::restoreDocument(QSettings* settings, const QMap<int, int>& serverMap)
{
    bool ok = false;
    const int saved = settings->value(QStringLiteral("ProjectServerId"), -1).toInt(&ok);
    // A saved server that the project no longer has leaves the choice as it is.
    if (!ok || !serverMap.contains(saved))
        return;
    fillServerComboBox();
    const int index = m_servers->findData(quint32(serverMap.value(saved)));
    if (index >= 0) {
        m_servers->setCurrentIndex(index);
        // setCurrentIndex sends no signal when the index is already the current one, as it may be
        // after refilling the box. If it did send one, the server is loaded by now and this call
        // returns early.
        sltComboBoxChanged();
    }
}

// An empty box has no valid current data, so nothing is loaded then.
void QzenServerDiagnosticWidget::sltComboBoxChanged()
{
    const QVariant data = m_servers->currentData();
    // Choosing the shown server again does not reload it.
    if (!data.isValid() || int(data.toUInt()) == m_currentServerId)
        return;
    setCurrentServer(int(data.toUInt()));
}

// Stops the work for the shown server and leaves its trees disabled. The page rows stay visible,
// greyed out, until setCurrentServer clears them; the session and subscription lists are emptied
// at once.
void QzenServerDiagnosticWidget::resetDiagnostics()
{
    // Must stay ahead of deleting the retired rows, because the service holds plain pointers to
    // them.
    m_service.reset();
    qDeleteAll(m_retired);
    m_retired.clear();
    // The maps of monitored items are only emptied here, without unsubscribing entry by entry,
    // since the service has just been reset.
    m_pageItems.clear();
    m_sessionDiagnosticsItems.clear();
    m_sessionSecurityDiagnosticsItems.clear();
    m_subscriptionDiagnosticsItems.clear();
    // List replies still under way carry the old number and are dropped when they arrive.
    ++m_sessionsGeneration;
    ++m_subscriptionsGeneration;
    for (QTreeWidget* tree : {m_discovery, m_discoveryDetails, m_buildInfo, m_serverDiagnostics, m_serverStatus,
                              m_serverRedundancy, m_serverCapabilities, m_sessionDiagnostics,
                              m_sessionSecurityDiagnostics, m_subscriptionDiagnostics})
        tree->setEnabled(false);
    // Clearing the lists would otherwise run the slots for a changed current item, which
    // unsubscribe and disable the detail pages again.
    const QSignalBlocker sessions(m_sessions);
    const QSignalBlocker subscriptions(m_subscriptions);
    m_sessions->clear();
    m_subscriptions->clear();
}

// Loads a server from the start, even when it is the shown one; sessionStatusChanged relies on
// this to rebuild after a status change. A negative id gives no session and leaves the pages
// empty.
void QzenServerDiagnosticWidget::setCurrentServer(int projectServerId)
{
    // Has to come before the trees are cleared below: clearing deletes rows the service may still
    // point to.
    resetDiagnostics();
    m_currentServerId = projectServerId;
    m_session = projectServerId >= 0 && m_app ? m_app->session(quint32(projectServerId)) : nullptr;
    {
        // Rows and m_applications go together, and the blocked signals keep the slot from running
        // between the two. The loop below then finds the discovery tree already empty, so clearing
        // it there unblocked changes no current item.
        const QSignalBlocker blocker(m_discovery);
        m_discovery->clear();
        m_discoveryDetails->clear();
        m_applications.clear();
    }
    for (QTreeWidget* tree : {m_discovery, m_discoveryDetails, m_buildInfo, m_serverDiagnostics, m_serverStatus,
                              m_serverRedundancy, m_serverCapabilities, m_sessionDiagnostics,
                              m_sessionSecurityDiagnostics, m_subscriptionDiagnostics}) {
        tree->clear();
        tree->setEnabled(true);
    }
    // clear() resets the model and sends no rowsRemoved, so the pages would keep their old height
    // without this.
    for (QTreeWidget* page : pageTrees())
        fitTreeHeight(page);
    const int index = m_servers->findData(quint32(projectServerId));
    // Brings the box into line when the change did not come from it. The block keeps this from
    // loading the server a second time.
    if (index >= 0 && index != m_servers->currentIndex()) {
        const QSignalBlocker blocker(m_servers);
        m_servers->setCurrentIndex(index);
    }
    // Without a connection the pages stay enabled but empty. A later status that maps to Rebuild
    // runs this method again.
    if (!m_session || !m_session->isServerConnected()) {
        m_service.setServer(-1);
        return;
    }
    m_service.setServer(projectServerId);
    // Everything is filled from this callback, since the page items need the diagnostic
    // subscription to exist before they can be added to it. When it was refused, the same calls
    // still run so that the values are read once.
    m_service.createDiagnosticSubscription([this](bool subscribed) {
        // The pages are still read once; the user learns why they stand still.
        if (!subscribed)
            QzenPluginLog(logSource(), m_currentServerId)
                .warning(tr("The server refused the diagnostic subscription: the values shown are not updated."));
        fillBuildInfo();
        fillServerDiagnostics();
        fillServerStatus();
        fillServerRedundancy();
        fillServerCapabilities();
        sltGetSessions();
        sltGetSubscriptions();
        m_service.monitorSessionAndSubscriptionCounts();
        // Last: it asks every discovery URL the server names, each up to twice with the call
        // time-out, and the pages would wait behind unreachable ones.
        fillDiscoveryTree();
    });
}

// Handles the status of any project server. For a server that is not the shown one, the most it
// does is add the missing box entry.
void QzenServerDiagnosticWidget::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status)
{
    // A server the box does not know yet (added to the project after the view) gets its entry; in
    // an empty box that entry becomes current and so loads the server at once.
    bool loaded = false;
    if (m_servers->findData(quint32(projectServerId)) < 0) {
        m_servers->addItem(m_app ? m_app->serverName(projectServerId) : QString(), quint32(projectServerId));
        // Adding to an empty box has already run sltComboBoxChanged by this point. If the new
        // server became the current one that way, loaded keeps Rebuild from loading it twice.
        loaded = int(projectServerId) == m_currentServerId;
    }
    if (int(projectServerId) != m_currentServerId)
        return;
    switch (statusAction(status)) {
    case StatusAction::Rebuild:
        if (!loaded)
            setCurrentServer(int(projectServerId));
        break;
    // m_currentServerId is kept, so that the same server is rebuilt when it comes back.
    case StatusAction::Reset:
        resetDiagnostics();
        m_service.setServer(-1);
        break;
    case StatusAction::Keep:
        break;
    }
}

void QzenServerDiagnosticWidget::serverRemoved(unsigned int projectServerId)
{
    if (int(projectServerId) == m_currentServerId) {
        // The removed server's session must not be used again, not even by a job still queued.
        resetDiagnostics();
        m_service.detachSession();
        m_session = nullptr;
        // No entry of the box matches -1, so the call at the end loads whichever entry is shown
        // next.
        m_currentServerId = -1;
    }
    const int index = m_servers->findData(quint32(projectServerId));
    if (index < 0)
        return;
    {
        // Removing the current entry moves the index and would send the signal; the single call
        // below takes its place. If another server was removed, that call finds the shown id
        // unchanged and returns. If the box is now empty, the pages stay disabled.
        const QSignalBlocker blocker(m_servers);
        m_servers->removeItem(index);
    }
    // When the shown server went, the entry the box shows now becomes current.
    sltComboBoxChanged();
}

// To be called after rows were added. It expands first, because the width of the first column and
// the height both depend on the child rows being visible.
void QzenServerDiagnosticWidget::finishTree(QTreeWidget* tree)
{
    tree->expandAll();
    tree->resizeColumnToContents(0);
    if (tree != m_discoveryDetails)
        fitTreeHeight(tree);
}

// Sets the minimum height that shows all visible rows without a vertical scroll bar. For ten rows
// of 20 pixels, a frame of 1 and a header of 24 this is 200 + 2 + 24 = 226; a horizontal bar of 15
// would make it 241.
void QzenServerDiagnosticWidget::fitTreeHeight(QTreeWidget* tree)
{
    // Measured from the rows themselves: no round through the event loop, which could reset or
    // delete the trees while they are being filled.
    int content = 0;
    if (tree->topLevelItemCount() > 0) {
        QTreeWidgetItem* first = tree->topLevelItem(0);
        QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
        // Goes down to the lowest visible row: the last child of the last row, as long as each
        // level is expanded.
        while (last->isExpanded() && last->childCount() > 0)
            last = last->child(last->childCount() - 1);
        // QRect::bottom() is the last pixel inside the row, hence the 1. Both rectangles move with
        // the scroll position, which cancels out in the difference.
        content = tree->visualItemRect(last).bottom() + 1 - tree->visualItemRect(first).top();
    }
    int height = content + 2 * tree->frameWidth();
    if (!tree->isHeaderHidden())
        height += tree->header()->sizeHint().height();
    // Columns wider than the page (without a vertical bar, once fitted) add the horizontal bar.
    QHeaderView* header = tree->header();
    int needed = 0;
    for (int section = 0; section < header->count(); ++section) {
        // A stretched last column fills whatever is left, so its present width tells nothing about
        // its need; its minimum counts instead. With a first column of 300 and a minimum of 30,
        // the need is 330, and a tree 320 wide with a frame of 1 offers 318, so the bar is added.
        const bool stretched = header->stretchLastSection() && section == header->count() - 1;
        needed += stretched ? header->minimumSectionSize() : header->sectionSize(section);
    }
    if (tree->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && needed > tree->width() - 2 * tree->frameWidth())
        height += tree->horizontalScrollBar()->sizeHint().height();
    tree->setMinimumHeight(height);
}

bool QzenServerDiagnosticWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        auto* resize = static_cast<QResizeEvent*>(event);
        auto* tree = qobject_cast<QTreeWidget*>(watched);
        // A change of height alone is ignored, because fitTreeHeight itself causes one and would
        // then be called again for its own result.
        if (tree && resize->size().width() != resize->oldSize().width() && pageTrees().contains(tree))
            fitTreeHeight(tree);
    }
    // The event is handed on, so the tree still does its own resizing.
    return QWidget::eventFilter(watched, event);
}

void QzenServerDiagnosticWidget::scheduleFit(QTreeWidget* tree)
{
    // Rows come and go one at a time (array elements, refreshed lists): one fit per turn of the
    // event loop for all of them.
    if (m_fitPending.contains(tree))
        return;
    m_fitPending.insert(tree);
    QMetaObject::invokeMethod(
        this,
        [this, tree]() {
            // Taken out before the fit, so that rows changed from here on can schedule the next
            // one. As the call is queued on this widget, it is dropped if the widget is destroyed
            // first.
            m_fitPending.remove(tree);
            fitTreeHeight(tree);
        },
        Qt::QueuedConnection);
}

// Asks for the server's applications and their endpoints, logs what went wrong or was altered, and
// then rebuilds the tree in any case. After a failed FindServers the tree is empty and the log
// tells why.
void QzenServerDiagnosticWidget::fillDiscoveryTree()
{
    m_service.discover([this](const QVector<QzenDiscoveryApplication>& applications,
                              const QList<QPair<QString, QString>>& replaced, int notAsked, OpcUa_StatusCode found,
                              const QList<QPair<QString, OpcUa_StatusCode>>& failed) {
        if (OpcUa_IsBad(found))
            QzenPluginLog(logSource(), m_currentServerId)
                .warning(tr("FindServers failed (%1): no discovery results are shown")
                             .arg(toQString(UaStatusCode::displayText(found))));
        for (const auto& pair : failed)
            QzenPluginLog(logSource(), m_currentServerId)
                .warning(tr("GetEndpoints of '%1' failed (%2): its row has no endpoints")
                             .arg(pair.first, toQString(UaStatusCode::displayText(pair.second))));
        for (const auto& pair : replaced)
            QzenPluginLog(logSource(), m_currentServerId)
                .information(tr("Replaced host '%1' with '%2' for calling GetEndpoints").arg(pair.first, pair.second));
        if (notAsked > 0)
            QzenPluginLog(logSource(), m_currentServerId)
                .warning(tr("FindServers named more than %1 discovery URLs; GetEndpoints was not called for %2 of them")
                             .arg(qzendiagnostic::kMaxDiscoveryUrlsAsked)
                             .arg(notAsked));
        // The old rows hold indexes into m_applications, so the slot must not run while the tree
        // and that list are being exchanged.
        const QSignalBlocker blocker(m_discovery);
        m_discovery->clear();
        m_applications = applications;
        for (int i = 0; i < applications.size(); ++i) {
            const QzenDiscoveryApplication& application = applications.at(i);
            const QString scheme = application.discoveryUrl.section(QLatin1Char(':'), 0, 0);
            auto* row = new QTreeWidgetItem(
                m_discovery, QStringList{tr("%1 (%2)").arg(toQString(application.record.applicationName().text()), scheme)});
            row->setIcon(0, QIcon(QStringLiteral(":/uawidgets/images/server.png")));
            row->setData(0, Qt::UserRole, application.discoveryUrl);
            // Role layout of both row kinds: UserRole holds the URL, +1 the kind (0 application, 1
            // endpoint), +2 the index in m_applications and +3, for endpoints, the index in that
            // application's endpoints. sltCurrentDiscoveryNodeChanged reads these back.
            row->setData(0, Qt::UserRole + 1, 0);
            row->setData(0, Qt::UserRole + 2, i);
            for (int j = 0; j < application.endpoints.size(); ++j) {
                const UaEndpointDescription& endpoint = application.endpoints.at(j);
                auto* child = new QTreeWidgetItem(row, QStringList{endpointRowText(endpoint)});
                const QString icon =
                    endpointIconPath(toQString(endpoint.securityPolicyUri()), endpoint.securityMode());
                if (!icon.isEmpty())
                    child->setIcon(0, QIcon(icon));
                child->setData(0, Qt::UserRole, toQString(endpoint.endpointUrl()));
                child->setData(0, Qt::UserRole + 1, 1);
                child->setData(0, Qt::UserRole + 2, i);
                child->setData(0, Qt::UserRole + 3, j);
            }
        }
        m_discovery->expandAll();
        m_discovery->resizeColumnToContents(0);
        emit discoveryListed();
    });
}

// Rebuilds the details from m_applications by the indexes in the row, without asking the server
// again. Clearing first means that no current row, or an index out of range, leaves the details
// empty.
void QzenServerDiagnosticWidget::sltCurrentDiscoveryNodeChanged(QTreeWidgetItem* item)
{
    m_discoveryDetails->clear();
    if (!item)
        return;
    const int application = item->data(0, Qt::UserRole + 2).toInt();
    if (application < 0 || application >= m_applications.size())
        return;
    const QzenDiscoveryApplication& record = m_applications.at(application);
    auto* box = findChild<QzenToolBox*>(QStringLiteral("qzentoolbox_discovery"));
    if (item->data(0, Qt::UserRole + 1).toInt() == 0) {
        // One page serves both kinds of row, so its title has to change with the selection.
        if (box)
            box->setCurrentItemText(tr("FindServers Response"));
        m_discoveryDetails->addTopLevelItems(applicationDescriptionItems(record.record));
    } else {
        const int endpoint = item->data(0, Qt::UserRole + 3).toInt();
        if (endpoint < 0 || endpoint >= record.endpoints.size())
            return;
        if (box)
            box->setCurrentItemText(tr("GetEndpoints Response"));
        m_discoveryDetails->addTopLevelItems(endpointDescriptionItems(record.endpoints.at(endpoint), record.record));
    }
    finishTree(m_discoveryDetails);
}

namespace {

// Copies the certificate bytes out of a row. The result is empty for a null row, for a row with
// other data and for a byte string of length zero; both callers stop on an empty result.
QByteArray certificateOf(const QTreeWidgetItem* row)
{
    if (!row || row->data(0, Qt::UserRole).userType() != qMetaTypeId<UaByteString>())
        return QByteArray();
    const UaByteString bytes = row->data(0, Qt::UserRole).value<UaByteString>();
    return bytes.length() > 0 ? QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.length()) : QByteArray();
}

} // namespace

void QzenServerDiagnosticWidget::sltShowCert()
{
    const QByteArray certificate = certificateOf(m_discoveryDetails->currentItem());
    if (certificate.isEmpty())
        return;
    // The folder is made on first use and kept in the member, so the files outlive this call and
    // are there when the viewer opens them. QTemporaryDir deletes the folder when it is destroyed.
    if (!m_tempFolder) {
        m_tempFolder = std::make_unique<QTemporaryDir>();
        if (!m_tempFolder->isValid()) {
            // Dropped, so that the next try makes a new folder instead of using the invalid one.
            m_tempFolder.reset();
            QzenPluginLog(logSource(), m_currentServerId).warning(tr("No temporary folder for the certificate"));
            return;
        }
    }
    // The counter gives each shown certificate a name of its own, so a file that a viewer still
    // has open is not overwritten.
    const QString path = m_tempFolder->filePath(QStringLiteral("certificate_%1.der").arg(++m_tempFiles));
    QString error;
    if (!QzenSaveFile::write(path, certificate, &error)) {
        QzenPluginLog(logSource(), m_currentServerId).warning(error);
        return;
    }
    if (m_openFile)
        m_openFile(path);
}

void QzenServerDiagnosticWidget::sltSaveCert()
{
    const QByteArray certificate = certificateOf(m_discoveryDetails->currentItem());
    if (certificate.isEmpty())
        return;
    // The folder of the last save is offered again, kept in the user settings under the form's name.
    QzenSettings settings;
    settings.beginGroup(QStringLiteral("ServerDiagnosticDocument"));
    const QString path = QzenQuestions::instance()->saveFileName(
        this, tr("Save Certificate"), settings.value(QStringLiteral("LastSavePath")).toString(),
        tr("DER Files (*.der)"), nullptr);
    // An empty path means that the user cancelled; the remembered folder stays unchanged.
    if (path.isEmpty())
        return;
    QString error;
    if (!QzenSaveFile::write(path, certificate, &error)) {
        Qzen::warning(this, tr("Save Certificate"), error);
        return;
    }
    // Only a folder that took the file is offered next time.
    settings.setValue(QStringLiteral("LastSavePath"), QFileInfo(path).absolutePath());
    // Writes the setting out now instead of at some later time.
    settings.sync();
}

// Fills a page that is read once and not monitored. The tree takes over the rows when they are
// added, while the service keeps working on the same pointers; pagesFilled is sent when the read
// has finished.
void QzenServerDiagnosticWidget::fillBuildInfo()
{
    QList<QTreeWidgetItem*> top;
    QList<UaNodeId> nodes;
    QList<QTreeWidgetItem*> rows;
    addNodeRows(kBuildInfo, nullptr, &top, &nodes, &rows);
    m_buildInfo->addTopLevelItems(top);
    finishTree(m_buildInfo);
    m_service.readItems(nodes, rows, [this]() { emit pagesFilled(); });
}

void QzenServerDiagnosticWidget::fillServerDiagnostics()
{
    QList<QTreeWidgetItem*> top;
    QList<UaNodeId> nodes;
    QList<QTreeWidgetItem*> rows;
    addNodeRows(kServerDiagnostics, nullptr, &top, &nodes, &rows);
    m_serverDiagnostics->addTopLevelItems(top);
    finishTree(m_serverDiagnostics);
    // The read brings the first values; the items subscribed next keep them up to date. The items
    // are recorded in m_pageItems, which both monitored pages share.
    m_service.readItems(nodes, rows);
    m_service.subscribeItems(nodes, rows, &m_pageItems);
}

// Builds three blocks in display order: the first rows, the BuildInfo group with its children, and
// the shutdown rows. All of them go into one pair of node and row lists, so one read and one
// subscription cover the page.
void QzenServerDiagnosticWidget::fillServerStatus()
{
    QList<QTreeWidgetItem*> top;
    QList<UaNodeId> nodes;
    QList<QTreeWidgetItem*> rows;
    const NodeRow first[] = {{"StartTime", 2257}, {"CurrentTime", 2258}, {"State", 2259}};
    addNodeRows(first, nullptr, &top, &nodes, &rows);
    QTreeWidgetItem* buildInfo = groupRow(QStringLiteral("BuildInfo"));
    top.append(buildInfo);
    addNodeRows(kBuildInfo, buildInfo, &top, &nodes, &rows);
    const NodeRow last[] = {{"SecondsTillShutdown", 2992}, {"ShutdownReason", 2993}};
    addNodeRows(last, nullptr, &top, &nodes, &rows);
    m_serverStatus->addTopLevelItems(top);
    finishTree(m_serverStatus);
    // Index 2 is State because the first table went in first: StartTime 0, CurrentTime 1, State 2.
    // A row put in front of it must move this index.
    QTreeWidgetItem* state = rows.at(2);
    // The definition arrives before the read: both go through the one worker in order.
    m_service.enumDefinition(UaNodeId(852, 0), [state](const UaEnumDefinition& definition) {
        state->setData(1, Qt::UserRole, QVariant::fromValue(definition));
    });
    m_service.readItems(nodes, rows);
    m_service.subscribeItems(nodes, rows, &m_pageItems);
}

void QzenServerDiagnosticWidget::fillServerRedundancy()
{
    QList<QTreeWidgetItem*> top;
    QList<UaNodeId> nodes;
    QList<QTreeWidgetItem*> rows;
    const NodeRow table[] = {
        {"RedundancySupport", 3709}, {"CurrentServerId", 11312}, {"RedundantServerArray", 11313}, {"ServerUriArray", 11314}};
    addNodeRows(table, nullptr, &top, &nodes, &rows);
    m_serverRedundancy->addTopLevelItems(top);
    finishTree(m_serverRedundancy);
    // RedundancySupport is the first entry of the table. Its definition is requested before the
    // read, as on the status page.
    QTreeWidgetItem* support = rows.at(0);
    m_service.enumDefinition(UaNodeId(851, 0), [support](const UaEnumDefinition& definition) {
        support->setData(1, Qt::UserRole, QVariant::fromValue(definition));
    });
    // These values are read once; no items are subscribed for this page.
    m_service.readItems(nodes, rows);
}

// Mixes two kinds of content: rows with fixed node ids, which are read straight away, and three
// groups whose children are known only after browsing the server.
void QzenServerDiagnosticWidget::fillServerCapabilities()
{
    QList<QTreeWidgetItem*> top;
    QList<UaNodeId> nodes;
    QList<QTreeWidgetItem*> rows;
    addNodeRows(kCapabilities, nullptr, &top, &nodes, &rows);
    QTreeWidgetItem* limits = groupRow(QStringLiteral("OperationLimits"));
    top.append(limits);
    addNodeRows(kOperationLimits, limits, &top, &nodes, &rows);
    QTreeWidgetItem* modellingRules = groupRow(QStringLiteral("ModellingRules"));
    QTreeWidgetItem* aggregates = groupRow(QStringLiteral("AggregateFunctions"));
    QTreeWidgetItem* roleSet = groupRow(QStringLiteral("RoleSet"));
    top << modellingRules << aggregates << roleSet;
    m_serverCapabilities->addTopLevelItems(top);
    finishTree(m_serverCapabilities);
    m_service.readItems(nodes, rows);

    // Makes the reply handler for one group. Children are labelled by position and the count is
    // added to the group's own text, so three references give "[0]" to "[2]" below
    // "ModellingRules[3]". The count is appended, so the handler must run once per group row; a
    // browse that brought nothing shows "[0]".
    auto listChildren = [this](QTreeWidgetItem* group) {
        return [this, group](const QVector<QzenDiagnosticReference>& references, OpcUa_StatusCode) {
            for (int i = 0; i < references.size(); ++i)
                group->addChild(new QTreeWidgetItem(QStringList{QStringLiteral("[%1]").arg(i), references.at(i).displayName}));
            group->setText(0, group->text(0) + QStringLiteral("[%1]").arg(references.size()));
            finishTree(m_serverCapabilities);
        };
    };
    m_service.browseChildren(UaNodeId(2996, 0), 1, listChildren(modellingRules));
    m_service.browseChildren(UaNodeId(2997, 0), 1, listChildren(aggregates));
    m_service.browseChildren(UaNodeId(15606, 0), 1, [this, roleSet](const QVector<QzenDiagnosticReference>& roles,
                                                        OpcUa_StatusCode) {
        static const QStringList properties{"Identities", "ApplicationsExclude", "Applications", "EndpointsExclude",
                                            "Endpoints"};
        // Three parallel lists with one entry per role and property. With five properties, entry 5
        // * role + property belongs together: "Applications" (2) of role 2 is at index 12.
        QList<UaNodeId> starts;
        QList<QStringList> paths;
        QList<QTreeWidgetItem*> propertyRows;
        for (int i = 0; i < roles.size(); ++i) {
            auto* role = new QTreeWidgetItem(QStringList{QStringLiteral("[%1]").arg(i), roles.at(i).displayName});
            roleSet->addChild(role);
            for (const QString& property : properties) {
                auto* row = new QTreeWidgetItem(QStringList{property, QString()});
                role->addChild(row);
                starts.append(roles.at(i).nodeId);
                paths.append(QStringList{property});
                propertyRows.append(row);
            }
        }
        roleSet->setText(0, roleSet->text(0) + QStringLiteral("[%1]").arg(roles.size()));
        finishTree(m_serverCapabilities);
        // Without roles there is nothing to look up, but pagesFilled must still be sent for
        // whoever waits for it.
        if (paths.isEmpty()) {
            emit pagesFilled();
            return;
        }
        m_service.translateBrowsePaths(starts, paths, [this, propertyRows](const QList<UaNodeId>& found, bool ns1,
                                                          OpcUa_StatusCode failed) {
            if (ns1)
                QzenPluginLog(logSource(), m_currentServerId)
                    .warning(
                        tr("The BrowsePath's NamespaceIndex of the childs of the RoleSet nodes is wrong, should be 0 "
                           "instead of 1"));
            // A call that failed found nothing missing: the rows tell why they have no value.
            if (OpcUa_IsBad(failed)) {
                for (QTreeWidgetItem* row : propertyRows)
                    markUnreadable(row, failed);
                finishTree(m_serverCapabilities);
                emit pagesFilled();
                return;
            }
            // Nodes and rows are matched by position alone, so nothing is read when the counts
            // differ.
            if (found.size() == propertyRows.size())
                m_service.readItems(found, propertyRows, [this]() {
                    // Fitted once more because the values may have brought child rows, such as
                    // array elements.
                    finishTree(m_serverCapabilities);
                    emit pagesFilled();
                });
            else
                emit pagesFilled();
        });
    });
}

// Asks for the session list anew. Of several requests under way only the latest may build it: if
// numbers 5 and 6 are out, the reply to 5 finds the counter at 6 and returns without touching the
// list or sending sessionsListed.
void QzenServerDiagnosticWidget::sltGetSessions()
{
    const quint64 generation = ++m_sessionsGeneration;
    UaNodeId own;
    if (m_session)
        own = m_session->sessionId();
    m_service.browseChildren(UaNodeId(3706, 0), 1, [this, generation, own](
                                                        const QVector<QzenDiagnosticReference>& refs,
                                                        OpcUa_StatusCode status) {
        if (generation != m_sessionsGeneration)
            return;
        // A browse that failed before any row came (told by the service) keeps the list as it was.
        if (OpcUa_IsBad(status) && refs.isEmpty()) {
            emit sessionsListed();
            return;
        }
        // Rebuilt with the signals blocked: the pages keep the session that was picked.
        const QSignalBlocker blocker(m_sessions);
        m_sessions->clear();
        for (const QzenDiagnosticReference& reference : refs) {
            // The browsed node has other children besides sessions; the type definition sorts them
            // out.
            if (!(reference.typeDefinition == UaNodeId(2029, 0)))
                continue;
            QString text = reference.displayName;
            // With no session, or one without an id, own is null and no row is marked.
            if (!own.isNullId() && reference.nodeId == own)
                text += tr(" (Current session)");
            auto* row = new QTreeWidgetItem(m_sessions, QStringList{text});
            row->setData(0, kNodeIdRole, QVariant::fromValue(reference.nodeId));
        }
        m_sessions->expandAll();
        emit sessionsListed();
    });
}

void QzenServerDiagnosticWidget::sltRefreshSessions()
{
    // Overtakes a lookup still running for the old pick, so that it does not bind its rows after
    // the refresh.
    ++m_sessionPick;
    m_service.unsubscribeItems(&m_sessionDiagnosticsItems);
    m_service.unsubscribeItems(&m_sessionSecurityDiagnosticsItems);
    // The old values stay readable but greyed out. As the list is rebuilt with its signals
    // blocked, the pages are enabled again only by a new selection.
    m_sessionDiagnostics->setEnabled(false);
    m_sessionSecurityDiagnostics->setEnabled(false);
    sltGetSessions();
}

// Takes the rows out of the tree without deleting them, because reads and items already handed to
// the service may still write to them. From here m_retired owns them; resetDiagnostics and the
// destructor free them after resetting the service.
void QzenServerDiagnosticWidget::retire(QTreeWidget* tree)
{
    while (tree->topLevelItemCount() > 0)
        m_retired.append(tree->takeTopLevelItem(0));
}

// Fills one detail page in three steps: add empty rows, look up the node of each label below the
// picked node, then read and subscribe what was found. The caller must already have raised *pick,
// unsubscribed the old items and retired the old rows. The callbacks use items and pick after this
// method has returned, so both must point to members. The text in warning takes the node id as %1.
void QzenServerDiagnosticWidget::fillDetailPage(QTreeWidget* tree, const UaNodeId& node, const QStringList& labels,
                                                const QString& first, QMap<quint32, quint32>* items,
                                                quint64* pick, const QString& warning)
{
    QList<QTreeWidgetItem*> rows;
    QList<UaNodeId> starts;
    QList<QStringList> paths;
    for (const QString& label : labels) {
        auto* row = new QTreeWidgetItem(QStringList{label, QString()});
        // An empty description provides the child rows, so the structure of this value is there
        // before the value arrives.
        if (label == QLatin1String("ClientDescription"))
            row->addChildren(applicationDescriptionItems(UaApplicationDescription()));
        rows.append(row);
        starts.append(node);
        // For a session, first adds a step: "SessionDiagnostics", then "ReadCount". For a
        // subscription it is empty and the path is the label alone.
        paths.append(first.isEmpty() ? QStringList{label} : QStringList{first, label});
    }
    tree->addTopLevelItems(rows);
    finishTree(tree);
    // The number of this pick is copied; the callbacks compare it with the live counter behind the
    // pointer.
    const quint64 mine = *pick;
    m_service.translateBrowsePaths(starts, paths, [=](const QList<UaNodeId>& found, bool ns1,
                                                      OpcUa_StatusCode failed) {
        if (ns1)
            QzenPluginLog(logSource(), m_currentServerId).warning(warning.arg(toQString(node.fullText())));
        // Rows of a pick that a newer pick, a refresh or an empty pick overtook are not bound.
        if (*pick != mine || rows.isEmpty() || rows.first()->treeWidget() != tree)
            return;
        // A call that failed found nothing missing: the rows tell why they have no value.
        if (OpcUa_IsBad(failed)) {
            for (QTreeWidgetItem* row : rows)
                markUnreadable(row, failed);
            finishTree(tree);
            emit pagesFilled();
            return;
        }
        m_service.readItems(found, rows);
        // The items land in a map of their own: when the pick was overtaken before they were made,
        // they are deleted again instead of joining (or being dropped from) the page's map.
        auto made = std::make_shared<QMap<quint32, quint32>>();
        // Checked again because the pick can change between the lookup and this reply. The shared
        // pointer keeps the map alive until the handler has run, whichever way it ends.
        m_service.subscribeItems(found, rows, made.get(), [this, tree, made, items, pick, mine]() {
            if (*pick != mine) {
                m_service.unsubscribeItems(made.get());
                return;
            }
            for (auto it = made->cbegin(); it != made->cend(); ++it)
                items->insert(it.key(), it.value());
            finishTree(tree);
            emit pagesFilled();
        });
    });
}

// The steps depend on their order: raise the counter so that older replies drop out, unsubscribe
// the old items, and only then take their rows away. With no item the pages stay disabled and keep
// their old rows.
void QzenServerDiagnosticWidget::sltCurrentSessionNodeChanged(QTreeWidgetItem* item)
{
    ++m_sessionPick;
    m_service.unsubscribeItems(&m_sessionDiagnosticsItems);
    m_service.unsubscribeItems(&m_sessionSecurityDiagnosticsItems);
    m_sessionDiagnostics->setEnabled(false);
    m_sessionSecurityDiagnostics->setEnabled(false);
    if (!item)
        return;
    m_sessionDiagnostics->setEnabled(true);
    m_sessionSecurityDiagnostics->setEnabled(true);
    retire(m_sessionDiagnostics);
    retire(m_sessionSecurityDiagnostics);
    const UaNodeId node = item->data(0, kNodeIdRole).value<UaNodeId>();
    // Both pages use m_sessionPick, which is raised once per selection, so a new pick overtakes
    // the two lookups together.
    fillDetailPage(m_sessionDiagnostics, node, kSessionRows, QStringLiteral("SessionDiagnostics"),
                   &m_sessionDiagnosticsItems, &m_sessionPick,
                   tr("The BrowsePath's NamespaceIndex of the diagnostics children of session node '%1' is wrong, "
                      "should be 0 instead of 1"));
    fillDetailPage(m_sessionSecurityDiagnostics, node, kSessionSecurityRows, QStringLiteral("SessionSecurityDiagnostics"),
                   &m_sessionSecurityDiagnosticsItems, &m_sessionPick,
                   tr("The BrowsePath's NamespaceIndex of the security diagnostics children of session node '%1' is "
                      "wrong, should be 0 instead of 1"));
}

// Decides whether a browsed node is listed as a subscription. A node with the data type as its
// type definition is accepted as well, with one warning for each such node; any other type is
// refused without a message.
bool QzenServerDiagnosticWidget::acceptSubscriptionReference(const QzenDiagnosticReference& reference)
{
    if (reference.typeDefinition == UaNodeId(2172, 0))
        return true;
    if (!(reference.typeDefinition == UaNodeId(874, 0)))
        return false;
    QzenPluginLog(logSource(), m_currentServerId)
        .warning(tr("The TypeDefinition of SubscriptionDiagnostics node '%1' is wrong, should be "
                    "SubscriptionDiagnosticsType instead of SubscriptionDiagnosticsDataType")
                     .arg(toQString(reference.nodeId.fullText())));
    return true;
}

// Adds the subscription below its session row and marks the one this widget's own service created.
// Callers pass 0 when the id could not be read.
void QzenServerDiagnosticWidget::addSubscriptionRow(QTreeWidgetItem* session, const QzenDiagnosticReference& reference,
                                                    quint32 subscriptionId)
{
    QString text = reference.displayName;
    if (m_service.hasSubscription() && m_service.subscriptionId() == subscriptionId)
        text += tr(" (Diagnostic subscription)");
    auto* row = new QTreeWidgetItem(session, QStringList{text});
    row->setData(0, kSubscriptionNodeRole, QVariant::fromValue(reference.nodeId));
}

namespace {

// The decoded SubscriptionDiagnosticsDataType of a value, or none.
bool subscriptionDiagnostics(const UaDataValue& value, UaNodeId* sessionId, quint32* subscriptionId)
{
    // The type, the array kind and the pointer are checked before the union member is used. When a
    // check fails, the result is false and the output arguments keep what the caller put in.
    const OpcUa_Variant* v = value.value();
    if (!OpcUa_IsGood(value.statusCode()) || !v || v->Datatype != OpcUaType_ExtensionObject
        || v->ArrayType != OpcUa_VariantArrayType_Scalar || !v->Value.ExtensionObject)
        return false;
    // Empty unless the body is a decoded SubscriptionDiagnosticsDataType.
    const UaSubscriptionDiagnosticsValue diagnostics(*v->Value.ExtensionObject);
    *sessionId = diagnostics.sessionId();
    *subscriptionId = diagnostics.subscriptionId();
    return true;
}

} // namespace

// Builds the list in up to three rounds: browse the sessions, ask each for its subscriptions, and
// fall back to the server-wide array if none were found. The rows are collected outside the tree,
// so the old list stays in place until the new one is complete.
void QzenServerDiagnosticWidget::sltGetSubscriptions()
{
    const quint64 generation = ++m_subscriptionsGeneration;
    UaNodeId own;
    if (m_session)
        own = m_session->sessionId();
    // Sessions first (in node-id order), then each session's SubscriptionDiagnosticsArray.
    m_service.browseChildren(UaNodeId(3706, 0), 1, [this, generation, own](
                                                        const QVector<QzenDiagnosticReference>& refs,
                                                        OpcUa_StatusCode status) {
        if (generation != m_subscriptionsGeneration)
            return;
        // A browse that failed before any session came (told by the service) keeps the list as it was.
        if (OpcUa_IsBad(status) && refs.isEmpty()) {
            emit subscriptionsListed();
            return;
        }
        // The map sorts the sessions by node id and keeps one entry per id, so the order stays the
        // same from one refresh to the next.
        QMap<UaNodeId, QString> sessions;
        for (const QzenDiagnosticReference& reference : refs) {
            if (!(reference.typeDefinition == UaNodeId(2029, 0)))
                continue;
            QString text = reference.displayName;
            if (!own.isNullId() && reference.nodeId == own)
                text += tr(" (Current session)");
            sessions.insert(reference.nodeId, text);
        }
        // Shared by the callbacks below. If a round is overtaken, the last of them to go frees the
        // rows that were never shown.
        auto state = std::make_shared<PendingList>();
        for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
            auto* row = new QTreeWidgetItem(QStringList{it.value()});
            // The node is stored under the session role, so selecting a session row here binds no
            // subscription.
            row->setData(0, kNodeIdRole, QVariant::fromValue(it.key()));
            state->rows.append(row);
            state->byId.insert(it.key(), row);
        }
        auto finish = [this, generation, state]() {
            if (generation != m_subscriptionsGeneration)
                return;
            const QSignalBlocker blocker(m_subscriptions);
            m_subscriptions->clear();
            // From here the tree owns the rows; without the flag the destructor of PendingList
            // would delete them from under it.
            state->adopted = true;
            m_subscriptions->addTopLevelItems(state->rows);
            m_subscriptions->expandAll();
            emit subscriptionsListed();
        };
        // The fallback: the subscriptions of all sessions from the server-wide array, each put
        // under the session its value names.
        auto serverWide = [this, generation, state, finish]() {
            m_service.browseChildren(UaNodeId(2290, 0), 2, [this, generation, state, finish](
                                                                const QVector<QzenDiagnosticReference>& subs,
                                                                OpcUa_StatusCode) {
                if (generation != m_subscriptionsGeneration)
                    return;
                QList<UaNodeId> nodes;
                QVector<QzenDiagnosticReference> accepted;
                for (const QzenDiagnosticReference& reference : subs) {
                    if (!acceptSubscriptionReference(reference))
                        continue;
                    nodes.append(reference.nodeId);
                    // Kept in step with nodes, so that value i can be matched with its reference.
                    accepted.append(reference);
                }
                if (nodes.isEmpty()) {
                    finish();
                    return;
                }
                m_service.readValues(nodes, [this, accepted, state, finish](const QVector<UaDataValue>& values) {
                    // Stops at the shorter list, in case fewer values than nodes came back.
                    for (int i = 0; i < accepted.size() && i < values.size(); ++i) {
                        UaNodeId sessionId;
                        quint32 subscriptionId = 0;
                        if (!subscriptionDiagnostics(values.at(i), &sessionId, &subscriptionId))
                            continue;
                        // A subscription whose session is not among the listed ones is left out.
                        if (QTreeWidgetItem* session = state->byId.value(sessionId, nullptr))
                            addSubscriptionRow(session, accepted.at(i), subscriptionId);
                    }
                    // No generation check is needed in this reply: it changes only the pending
                    // rows, and finish makes the check before it touches the tree.
                    finish();
                });
            });
        };
        if (sessions.isEmpty() || !m_sessionPathLookup) {
            serverWide();
            return;
        }
        m_service.sessionSubscriptions(sessions.keys(), [this, generation, state, serverWide, finish](
                                                            const QVector<QzenSessionSubscriptions>& found) {
            if (generation != m_subscriptionsGeneration)
                return;
            int made = 0;
            for (const QzenSessionSubscriptions& entry : found) {
                if (entry.ns1)
                    QzenPluginLog(logSource(), m_currentServerId)
                        .warning(
                            tr("The BrowsePath's NamespaceIndex of the SubscriptionDiagnosticsArray child of session "
                               "node '%1' is wrong, should be 0 instead of 1")
                                .arg(toQString(entry.session.fullText())));
                QTreeWidgetItem* session = state->byId.value(entry.session, nullptr);
                if (!session)
                    continue;
                for (int i = 0; i < entry.references.size(); ++i) {
                    const QzenDiagnosticReference& reference = entry.references.at(i);
                    if (!acceptSubscriptionReference(reference))
                        continue;
                    UaNodeId sessionId;
                    quint32 subscriptionId = 0;
                    // The values can be matched by position only if there is one for each
                    // reference. Otherwise the id stays 0 and the row is still added, just without
                    // the mark for the diagnostic subscription.
                    if (entry.values.size() == entry.references.size())
                        subscriptionDiagnostics(entry.values.at(i), &sessionId, &subscriptionId);
                    addSubscriptionRow(session, reference, subscriptionId);
                    ++made;
                }
            }
            // No rows may mean that there are no subscriptions or that the sessions do not expose
            // them, so the server-wide array is asked. The count runs over all sessions: a single
            // row found is enough to skip the fallback.
            if (made == 0)
                serverWide();
            else
                finish();
        });
    });
}

void QzenServerDiagnosticWidget::sltRefreshSubscriptions()
{
    // Works like the session refresh: replies for the old pick drop out, and the page stays
    // disabled until a subscription is selected again.
    ++m_subscriptionPick;
    m_service.unsubscribeItems(&m_subscriptionDiagnosticsItems);
    m_subscriptionDiagnostics->setEnabled(false);
    sltGetSubscriptions();
}

void QzenServerDiagnosticWidget::sltCurrentSubscriptionNodeChanged(QTreeWidgetItem* item)
{
    ++m_subscriptionPick;
    m_service.unsubscribeItems(&m_subscriptionDiagnosticsItems);
    m_subscriptionDiagnostics->setEnabled(false);
    if (!item)
        return;
    m_subscriptionDiagnostics->setEnabled(true);
    // Done before the node is checked, so selecting a session row empties the page instead of
    // leaving the values of the previous subscription.
    retire(m_subscriptionDiagnostics);
    const UaNodeId node = item->data(0, kSubscriptionNodeRole).value<UaNodeId>();
    // Session rows have no node under this role and end here.
    if (node.isNullId())
        return;
    // The empty step makes fillDetailPage look for the labels directly below the subscription
    // node.
    fillDetailPage(m_subscriptionDiagnostics, node, kSubscriptionRows, QString(), &m_subscriptionDiagnosticsItems,
                   &m_subscriptionPick,
                   tr("The BrowsePath's NamespaceIndex of the diagnostics children of subscription node '%1' is "
                      "wrong, should be 0 instead of 1"));
}
