/*
 * Shows the servers configured below a folder as a table of name, status and URL, and adds, edits
 * or removes them. refresh posts a read to the worker, readList collects the rows and showRows
 * puts them into the tree on the GUI thread. The jobs share a WorkerState that holds the method
 * ids, the status nodes and the monitored item ids of the latest read. Status changes come in
 * through dataChange, where the client handle is the row number, so rows and status nodes must
 * keep the same order. Add and Remove post their call first and then queue a new read, which shows
 * the outcome.
 */
#include "qzenserverslistwidget.h"

#include "qzendeviceslog.h"

#include "constants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzenusersettings.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzentoolbox.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace QzenServers;

// The worker state is held by a shared pointer that every posted job copies, so it stays alive
// until the last job that uses it is gone.
QzenServersListWidget::QzenServersListWidget(QzenApplicationInterface* application, QWidget* parent, QzenWorker* worker)
    : QzenDevicesWidgetSubscription(application, parent, worker), m_state(std::make_shared<WorkerState>(application))
{
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_toolBox = new QzenToolBox(this);
    m_toolBox->setObjectName(QStringLiteral("qzentoolbox"));
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    page->setWindowTitle(tr("Group Settings"));
    auto* outer = new QHBoxLayout(page);
    outer->setObjectName(QStringLiteral("horizontalLayout_3"));
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QVBoxLayout;
    inner->setObjectName(QStringLiteral("verticalLayout_3"));
    outer->addLayout(inner);
    m_tree = new QTreeWidget(page);
    m_tree->setObjectName(QStringLiteral("treeWidget_configuredServers"));
    m_tree->setColumnCount(3);
    m_tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Server Status"), QStringLiteral("Server URL")});
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setDragDropOverwriteMode(false);
    m_tree->setAlternatingRowColors(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setRootIsDecorated(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setItemsExpandable(false);
    m_tree->setAllColumnsShowFocus(true);
    m_tree->setProperty("showDropIndicator", false);
    inner->addWidget(m_tree);
    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    m_btnAdd = new QPushButton(tr("Add Server..."), page);
    m_btnAdd->setObjectName(QStringLiteral("pushButton_addServer"));
    m_btnEdit = new QPushButton(tr("Edit Server"), page);
    m_btnEdit->setObjectName(QStringLiteral("pushButton_editServer"));
    // Edit and Remove start disabled because no row is current yet; sltCurrentServerChanged
    // enables them.
    m_btnEdit->setEnabled(false);
    m_btnRemove = new QPushButton(tr("Remove Server"), page);
    m_btnRemove->setObjectName(QStringLiteral("pushButton_removeServer"));
    m_btnRemove->setEnabled(false);
    buttons->addWidget(m_btnAdd);
    buttons->addWidget(m_btnEdit);
    buttons->addWidget(m_btnRemove);
    inner->addLayout(buttons);
    m_toolBox->addPage(page);
    m_toolBox->setItemTexts(tr("Configured Servers"));
    m_toolBox->setCurrentIndex(0);
    layout->addWidget(m_toolBox);
    resize(548, 483);

    // Two filters are needed: key presses reach the tree itself, while mouse events go to its
    // viewport.
    m_tree->installEventFilter(this);
    m_tree->viewport()->installEventFilter(this);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &QzenServersListWidget::sltCurrentServerChanged);
    connect(m_btnAdd, &QPushButton::clicked, this, &QzenServersListWidget::sltOpenAddServerDialog);
    connect(m_btnEdit, &QPushButton::clicked, this, &QzenServersListWidget::sltEditServer);
    connect(m_btnRemove, &QPushButton::clicked, this, &QzenServersListWidget::sltRemoveServer);
}

QzenServersListWidget::~QzenServersListWidget()
{
    // The posted jobs capture this, so the work is stopped here, while the members of this class
    // still exist.
    stopWorker();
}

void QzenServersListWidget::stopWorker()
{
    stopWork();
}

// The indexes have to be set before refresh, which copies them into the job. They belong to this
// server's namespace table and are worked out anew for each node.
void QzenServersListWidget::setNode(
    const UaNodeId& nodeId, int, const QStringList& namespaceUris, quint32 projectServerId)
{
    m_folder = nodeId;
    m_namespaceUris = namespaceUris;
    m_serverId = projectServerId;
    m_diIndex = namespaceIndex(namespaceUris, kDiUri);
    m_configIndex = namespaceIndex(namespaceUris, kConfigurationUri);
    refresh();
}

void QzenServersListWidget::refresh()
{
    // The rows go at once; the read shows the new ones.
    m_tree->clear();
    // Each refresh takes a new number and showRows drops results that carry an older one. If read
    // 4 finishes after refresh 5 was started, its rows are never shown.
    const quint64 generation = ++m_generation;
    const UaNodeId folder = m_folder;
    const quint32 serverId = m_serverId;
    const quint16 di = m_diIndex;
    const quint16 configuration = m_configIndex;
    // Without a session nothing is posted: the empty list is shown at once, and listRefreshed is
    // still emitted.
    if (!m_application || !m_application->session(serverId)) {
        showRows(generation, {}, false);
        return;
    }
    // The page's own answers are collected here, before posting, so that readList works from the
    // query and the state alone and doesn't have to ask the widget from the worker.
    ListQuery query;
    query.application = m_application;
    query.addMethodName = addMethodName();
    query.extraPaths = extraMethodPaths(di);
    query.details = lookupDetails();
    query.serverTypeId = serverTypeId();
    query.methodsHook = methodsHook();
    worker()->post(this, serverId,
        [this, state = m_state, subscription = liveSubscription(), query, generation, folder, serverId, di,
            configuration](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            // The state is filled inside the job, not in refresh, so a call posted earlier still
            // sees the folder and the methods of the list it was made for.
            state->folder = folder;
            state->serverId = serverId;
            state->di = di;
            state->config = configuration;
            // A read of an active page (the Rebrowse): its status items were made for the rows of
            // the read before, which the gateway may have changed; they are made anew for these.
            UaClientSdk::UaSubscription* live = subscription->current();
            // The old items go before readList replaces statusNodes: their client handles are row
            // numbers of the previous list and would set the status of the wrong server.
            if (live)
                state->remove(session, live, settings, serverId);
            const QVector<Row> rows = readList(query, *state, &session, settings);
            // After a stop the list is dropped, so no items are made for it. Without a live
            // subscription only the rows are read.
            if (live && !QzenWorker::stopped())
                state->create(live, settings, serverId);
            // Copied by value because showRows runs on the GUI thread, while the state belongs to
            // the worker's jobs.
            const bool extended = state->extended;
            return [this, generation, rows, extended] { showRows(generation, rows, extended); };
        });
}

// Paths returned here are translated together with the add and remove methods and take the
// positions from 2 on. The default adds none.
QVector<Path> QzenServersListWidget::extraMethodPaths(quint16) const
{
    return {};
}

// Finds the methods first, then the server objects, then reads each server's entry. A failed
// method lookup is logged and doesn't stop the list from being read.
QVector<QzenServersListWidget::Row> QzenServersListWidget::readList(const ListQuery& query, WorkerState& state,
    UaClientSdk::UaSession* session, UaClientSdk::ServiceSettings& settings)
{
    QVector<Row> rows;
    // Reset first, so that a failed lookup leaves null ids and not the methods of an earlier
    // folder.
    state.addMethod = UaNodeId();
    state.removeMethod = UaNodeId();
    state.statusNodes.clear();
    {
        const quint16 di = state.di;
        // The order is fixed: 0 is the add method, 1 is RemoveServer, the extra paths follow.
        // query.details is looked up by the same index, and value() gives an empty text where it
        // has no entry.
        QVector<Path> paths{setPath("MethodSet", di, query.addMethodName, 1),
            setPath("MethodSet", di, QStringLiteral("RemoveServer"), 1)};
        paths += query.extraPaths;
        const Translation methods = translate(session, settings, state.folder, paths);
        if (!OpcUa_IsGood(methods.status)) {
            logDevicesServiceError(
                QStringLiteral("TranslateBrowsePathsToNodeIds"), methods.status, state.serverId, state.folder);
        } else {
            // The methods are taken all or none. With two extra paths there are four, and if only
            // the third fails to resolve, the add and remove ids stay null as well.
            bool all = true;
            for (int i = 0; i < paths.size(); ++i)
                all = all && methods.resolved(i);
            if (all) {
                state.addMethod = methods.targets.at(0);
                state.removeMethod = methods.targets.at(1);
            } else {
                for (int i = 0; i < paths.size(); ++i) {
                    if (!OpcUa_IsGood(methods.results.at(i))) {
                        logDevicesServiceError(QStringLiteral("TranslateBrowsePathsToNodeIds"), methods.results.at(i),
                            state.serverId, state.folder, query.details.value(i));
                        // Only the first refused path is logged, so one missing method set doesn't
                        // fill the log with an entry per method.
                        break;
                    }
                }
            }
        }
        // The hook also runs after a failed translation, when the result vectors are empty, so it
        // has to check the status itself before indexing. Without a hook, extended is false.
        state.extended
            = query.methodsHook && query.methodsHook(session, settings, methods, state.serverId, state.folder);

        // A closed document's or removed server's list is dropped: its read ends here.
        if (QzenWorker::stopped())
            return rows;
        // The connection objects of this page's type.
        QVector<UaNodeId> servers;
        // The type must match exactly; an object of a subtype isn't listed.
        const UaNodeId wanted(query.serverTypeId, state.config);
        browseDevicesNode(query.application, *session, settings, state.serverId, state.folder, UaNodeId(47, 0), 1,
            [&](const UaReferenceDescriptions& references) {
                for (OpcUa_UInt32 i = 0; i < references.length(); ++i) {
                    if (UaNodeId(references[i].TypeDefinition.NodeId) == wanted)
                        servers.append(UaNodeId(references[i].NodeId.NodeId));
                }
            });
        // The entries are read only after the browse has ended. Each one costs a translate and a
        // read, so a stop is checked before every server.
        for (const UaNodeId& server : servers) {
            if (QzenWorker::stopped())
                break;
            Row row;
            UaNodeId statusNode;
            // A row and its status node are appended together or not at all, which keeps their
            // indexes equal. If the second of three servers can't be read, the third becomes row 1
            // with status node 1.
            if (readEntry(state, session, settings, server, &row, &statusNode)) {
                rows.append(row);
                state.statusNodes.append(statusNode);
            }
        }
    }
    return rows;
}

// Needs all three parameters: a server that lacks one of them, or whose read fails, is left out of
// the list. Row and statusNode are written only on success.
bool QzenServersListWidget::readEntry(const WorkerState& state, UaClientSdk::UaSession* session,
    UaClientSdk::ServiceSettings& settings, const UaNodeId& server, Row* row, UaNodeId* statusNode)
{
    const QVector<Path> paths{setPath("ParameterSet", state.di, QStringLiteral("Name"), state.config),
        setPath("ParameterSet", state.di, QStringLiteral("ServerStatus"), state.config),
        setPath("ParameterSet", state.di, QStringLiteral("ServerUrl"), state.config)};
    const Translation translation = translate(session, settings, server, paths);
    if (!OpcUa_IsGood(translation.status)) {
        logDevicesServiceError(
            QStringLiteral("TranslateBrowsePathsToNodeIds"), translation.status, state.serverId, state.folder);
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (!OpcUa_IsGood(translation.results.at(i))) {
            logDevicesServiceError(QStringLiteral("TranslateBrowsePathsToNodeIds"), translation.results.at(i),
                state.serverId, state.folder);
            return false;
        }
        // A good status with no target or with several is no service error, so the server is
        // skipped without a log entry.
        if (!translation.resolved(i))
            return false;
    }
    UaReadValueIds ids;
    ids.allocate(3);
    // Name, status and URL keep the order of the paths, so values[1] below is the status and
    // targets.at(1) its node.
    for (OpcUa_UInt32 i = 0; i < 3; ++i) {
        translation.targets.at(int(i)).copyOut(&ids[i].NodeId);
        ids[i].AttributeId = QzenAttribute::Value;
    }
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    const quint32 status
        = session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).statusCode();
    if (!OpcUa_IsGood(status) || values.length() != 3) {
        logDevicesServiceError(QStringLiteral("Read"),
            OpcUa_IsGood(status) ? quint32(OpcUa_BadUnexpectedError) : status, state.serverId, state.folder);
        return false;
    }
    row->name = utf8(UaVariant(values[0].Value).displayText());
    row->status = utf8(UaVariant(values[1].Value).displayText());
    row->url = utf8(UaVariant(values[2].Value).displayText());
    row->nodeId = server;
    *statusNode = translation.targets.at(1);
    return true;
}

void QzenServersListWidget::showRows(quint64 generation, const QVector<Row>& rows, bool extended)
{
    // A newer refresh has been started since this read was posted, and its own result will fill
    // the tree.
    if (generation != m_generation)
        return;
    m_extendedAdd = extended;
    m_tree->clear();
    for (const Row& row : rows) {
        auto* item = new QTreeWidgetItem(m_tree, {row.name, row.status, row.url});
        // The node id travels with the item, so sltEditServer can take it from the current row
        // without a separate list.
        item->setData(0, Qt::UserRole, QVariant::fromValue(row.nodeId));
        // A name or URL wider than its column is elided; the tip holds it whole.
        item->setToolTip(0, row.name);
        item->setToolTip(2, row.url);
    }
    for (int column = 0; column < 3; ++column)
        m_tree->resizeColumnToContents(column);
    // Called directly so that the buttons fit the new rows even if the tree reports no change of
    // its current item.
    sltCurrentServerChanged(m_tree->currentItem());
    emit listRefreshed();
}

// Makes one item per status node in a single call. Nothing is done without a subscription or for
// an empty list.
void QzenServersListWidget::WorkerState::create(
    UaClientSdk::UaSubscription* subscription, UaClientSdk::ServiceSettings& settings, quint32 projectServerId)
{
    if (!subscription || !application || statusNodes.isEmpty())
        return;
    const double sampling = devicesSetting(application, QzenDevicesSetting::SamplingInterval);
    UaMonitoredItemCreateRequests requests;
    requests.allocate(OpcUa_UInt32(statusNodes.size()));
    for (int i = 0; i < statusNodes.size(); ++i) {
        OpcUa_MonitoredItemCreateRequest& request = requests[OpcUa_UInt32(i)];
        statusNodes.at(i).copyOut(&request.ItemToMonitor.NodeId);
        request.ItemToMonitor.AttributeId = QzenAttribute::Value;
        request.MonitoringMode = OpcUa_MonitoringMode_Reporting;
        // The handle is the row number that dataChange gets back with each value, so no map from
        // items to rows is needed.
        request.RequestedParameters.ClientHandle = OpcUa_UInt32(i);
        request.RequestedParameters.SamplingInterval = sampling;
        request.RequestedParameters.QueueSize = 1;
    }
    UaMonitoredItemCreateResults results;
    const quint32 status
        = subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Server, requests, results).statusCode();
    // Ids are stored by position, so a reply of another length can't be matched to the requests
    // and none of its ids are kept.
    if (!OpcUa_IsGood(status) || results.length() != requests.length()) {
        logDevicesServiceError(tr("CreateMonitoredItems"),
            OpcUa_IsGood(status) ? quint32(OpcUa_BadUnexpectedError) : status, projectServerId, UaNodeId());
        return;
    }
    for (OpcUa_UInt32 i = 0; i < results.length(); ++i) {
        if (OpcUa_IsBad(results[i].StatusCode))
            logDevicesServiceError(
                tr("CreateMonitoredItems"), results[i].StatusCode, projectServerId, statusNodes.at(int(i)));
        itemIds.append(results[i].MonitoredItemId);
    }
}

void QzenServersListWidget::WorkerState::remove(UaClientSdk::UaSession&, UaClientSdk::UaSubscription* subscription,
    UaClientSdk::ServiceSettings& settings, quint32 projectServerId)
{
    if (subscription && !itemIds.isEmpty()) {
        UaUInt32Array ids;
        ids.allocate(OpcUa_UInt32(itemIds.size()));
        for (int i = 0; i < itemIds.size(); ++i)
            ids[OpcUa_UInt32(i)] = itemIds.at(i);
        UaStatusCodeArray results;
        const quint32 status = subscription->deleteMonitoredItems(settings, ids, results).statusCode();
        if (!OpcUa_IsGood(status)) {
            logDevicesServiceError(QStringLiteral("DeleteMonitoredItems"), status, projectServerId, UaNodeId());
        } else {
            // The number of results isn't checked before, so the loop is bounded by both arrays.
            for (OpcUa_UInt32 i = 0; i < results.length() && i < ids.length(); ++i) {
                if (OpcUa_IsBad(results[i]))
                    logDevicesServiceError(QStringLiteral("DeleteMonitoredItems"), results[i], projectServerId,
                        UaNodeId(), tr("for MonitoredItemId %1").arg(ids[i]));
            }
        }
    }
    // Cleared even when the deletion failed: the ids aren't tried again, and create starts with an
    // empty list.
    itemIds.clear();
}

// Turns the values into text at once and changes the tree only in the queued part, on the widget's
// own thread.
void QzenServersListWidget::dataChange(
    OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& data, const UaDiagnosticInfos&)
{
    const quint32 server = subscriptionServer(clientSubscriptionHandle);
    QVector<QPair<quint32, QString>> changes;
    for (OpcUa_UInt32 i = 0; i < data.length(); ++i) {
        // A value whose status isn't good is left out, so the row keeps the last text it showed.
        if (OpcUa_IsGood(data[i].Value.StatusCode))
            changes.append({data[i].ClientHandle, utf8(UaVariant(data[i].Value.Value).displayText())});
    }
    if (changes.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this,
        [this, server, changes] {
            // The page may have moved to another server while the change was queued; the same row
            // number would then mean a different connection.
            if (server != m_serverId)
                return;
            for (const auto& change : changes) {
                // The tree may have been cleared or have become shorter since. With two rows left,
                // a change for handle 2 is ignored.
                if (change.first < quint32(m_tree->topLevelItemCount()))
                    m_tree->topLevelItem(int(change.first))->setText(1, change.second);
            }
        },
        Qt::QueuedConnection);
}

void QzenServersListWidget::sltCurrentServerChanged(QTreeWidgetItem* current)
{
    m_btnEdit->setEnabled(current != nullptr);
    m_btnRemove->setEnabled(current != nullptr);
}

void QzenServersListWidget::sltEditServer()
{
    // The current item is null after a double click on the empty area, since the press before it
    // has reset the current index.
    QTreeWidgetItem* current = m_tree->currentItem();
    if (!current)
        return;
    emit sigEditNodeId(m_serverId, m_folder, current->data(0, Qt::UserRole).value<UaNodeId>());
}

void QzenServersListWidget::sltRemoveServer()
{
    QTreeWidgetItem* current = m_tree->currentItem();
    if (!current || !m_application || !m_application->session(m_serverId))
        return;
    // Copied now because queueRelist below clears the tree, which deletes the current item. The
    // gateway is given this name, not the node id.
    const QString name = current->text(0);
    const bool messages = removeFailureShown();
    worker()->post(this, m_serverId,
        [this, application = m_application, state = m_state, name, messages](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            // Folder and method come from the state, so they belong together as the latest read
            // found them.
            const CallResult result
                = callMethod(&session, settings, state->folder, state->removeMethod, {UaVariant(toUa(name))});
            const QVector<Message> shown
                = evaluateCall(application, *state, QStringLiteral("RemoveServer"), result, messages, true);
            return [this, shown] { showMessages(shown); };
        });
    // Queued behind the call, so the read is meant to find the list as the call has left it. This
    // relies on the worker running its jobs in the order they were posted.
    queueRelist();
}

// Takes a function instead of the finished arguments because they depend on state->extended, which
// only the read on the worker determines. The function runs on the worker, so it must not touch
// widgets.
void QzenServersListWidget::queueAdd(const std::function<QVector<UaVariant>(bool extended)>& arguments)
{
    if (!m_application || !m_application->session(m_serverId))
        return;
    const QString method = addMethodName();
    const QStringList names = addArgumentNames();
    worker()->post(this, m_serverId,
        [this, application = m_application, state = m_state, arguments, method, names](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            const CallResult result = callMethod(
                &session, settings, state->folder, state->addMethod, arguments(state->extended), names);
            const QVector<Message> shown = evaluateCall(application, *state, method, result, true, false);
            return [this, shown] { showMessages(shown); };
        });
    queueRelist();
}

void QzenServersListWidget::queueRelist()
{
    // The document may have deactivated the page meanwhile (an add dialog stays open over a lost
    // session): it stays inactive then.
    const bool active = isActive();
    // The page is made inactive before the read is posted and active again after it. The earlier
    // state has to be saved first, as this call changes it.
    setActive(false, false);
    refresh();
    if (active)
        setActive(true, false);
}

// Logs a failed call and returns the messages to show; the list is empty on success. With messages
// false, failures go to the log alone.
QVector<QzenServersListWidget::Message> QzenServersListWidget::evaluateCall(QzenApplicationInterface* application,
    const WorkerState& state, const QString& method, const CallResult& result, bool messages, bool onlyOneArgument)
{
    QVector<Message> out;
    const QString operation = QStringLiteral("Call ") + method;
    const QString title
        = method == QLatin1String("RemoveServer") ? tr("Remove Server Failed") : tr("Add Server Failed");
    // The service status comes first, because the method status means something only when the
    // service itself worked.
    const quint32 first = !OpcUa_IsGood(result.service) ? result.service : result.method;
    if (!OpcUa_IsGood(first)) {
        logDevicesServiceError(operation, first, state.serverId, state.folder);
        if (messages)
            out.append({title, tr("Calling %1 returned %2").arg(method, application->statusCodeText(first))});
        return out;
    }
    // With this flag, argument results are looked at only when there is exactly one of them.
    if (onlyOneArgument && result.inputs.size() != 1)
        return out;
    // Arguments are counted from 0: for results good, bad, good there is one message, and it names
    // input argument 1.
    for (int i = 0; i < result.inputs.size(); ++i) {
        if (OpcUa_IsGood(result.inputs.at(i)))
            continue;
        logDevicesServiceError(
            operation, result.inputs.at(i), state.serverId, state.folder, tr("for input argument %1").arg(i));
        if (messages)
            out.append({title,
                tr("Calling %1 returned %2 for input argument %3")
                    .arg(method, application->statusCodeText(result.inputs.at(i)))
                    .arg(i)});
    }
    return out;
}

void QzenServersListWidget::showMessages(const QVector<Message>& messages)
{
    for (const Message& message : messages)
        Qzen::warning(this, message.title, message.text);
    // Emitted after the messages and also when there are none, so it marks the end of a call and
    // not its success.
    emit callFinished();
}

// A double click and the Delete key are used up here; other events go on to the base class.
bool QzenServersListWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tree->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            // Reset before the tree handles the press: a click on a row then makes that row
            // current, while a click on the empty area leaves none and so disables Edit and
            // Remove.
            m_tree->clearSelection();
            m_tree->setCurrentIndex(QModelIndex());
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            sltEditServer();
            return true;
        }
    } else if (watched == m_tree && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        sltRemoveServer();
        return true;
    }
    return QzenDevicesWidgetSubscription::eventFilter(watched, event);
}

// The QSettings passed in isn't used; the value is read from the user settings under "group/key".
// A page with an empty group has no stored values and gets an invalid QVariant.
QVariant QzenServersListWidget::settingValue(QSettings*, const QString& key)
{
    const QString group = settingsGroup();
    if (group.isEmpty())
        return QVariant();
    return QzenSettings().value(group + QLatin1Char('/') + key);
}

void QzenServersListWidget::setSettingValue(QSettings*, const QString& key, const QVariant& value)
{
    // The same empty group test as in settingValue, so that pages without a group don't write keys
    // that begin with a slash.
    const QString group = settingsGroup();
    if (!group.isEmpty())
        QzenSettings().setValue(group + QLatin1Char('/') + key, value);
}

void QzenServersListWidget::trace(int kind, const QString& text)
{
    // Logged under the server the page shows now.
    devicesLog(m_serverId).trace(kind, text);
}
