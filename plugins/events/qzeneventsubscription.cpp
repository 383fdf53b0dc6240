/*
 * Turns notifiers' field selections into event filters, sends them to the server as monitored
 * items, and turns the field lists that come back into QzenEvent objects. The link between both
 * directions is m_snapshots: a notifier's id travels as the client handle, and the layout stored
 * under it tells which path each received value belongs to. create must succeed before items can
 * be made; the overloads taking notifiers copy them into requests and pass these to the overloads
 * that do the service calls. SDK callbacks come in through newEvents and leave as signals, with
 * m_mutex guarding the layouts between the threads.
 */
#include "qzeneventsubscription.h"

#include <uabase/uaqualifiedname.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uaclient/uasubscription.h>

#include <opcua_identifiers.h>

#include <QMutexLocker>

using namespace UaClientSdk;

namespace {
// Attribute ids as the OPC UA standard numbers them; they go into the requests and select clauses
// unchanged.
constexpr OpcUa_UInt32 AttributeNodeId = 1;
constexpr OpcUa_UInt32 AttributeEventNotifier = 12;
constexpr OpcUa_UInt32 AttributeValue = 13;
// Numeric node ids in namespace 0, the namespace of the standard's own nodes; each is wrapped in a
// UaNodeId where it is used.
constexpr OpcUa_UInt32 ConditionRefreshMethod = 3875;
constexpr OpcUa_UInt32 RefreshRequiredEventType = 2789;

// Clamps before the unsigned cast: a call timeout of -1 becomes 0 instead of 4294967295.
ServiceSettings serviceSettings(int callTimeout)
{
    ServiceSettings settings;
    settings.CallTimeout = OpcUa_UInt32(qMax(0, callTimeout));
    return settings;
}
} // namespace

// Clause i comes from path i. The server returns event fields in clause order, and convertEvents
// matches them to the paths by index alone, so no path may be skipped or reordered here. An empty
// selection gives a filter without select clauses.
UaEventFilterValue buildEventFilter(const QList<QzenBrowsePath>& selectedPaths)
{
    UaEventFilterValue filter;
    const OpcUa_Int32 count = OpcUa_Int32(selectedPaths.size());
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        const QzenBrowsePath& path = selectedPaths.at(i);
        UaSimpleAttributeOperand operand;
        if (path.isEmpty())
        {
            // No browse path element is set here: the standard addresses the ConditionId as the
            // NodeId attribute of the condition itself, with ConditionType as the type and an
            // empty path.
            operand.setTypeDefinitionId(UaNodeId(OpcUaId_ConditionType, 0));
            operand.setAttributeId(AttributeNodeId);
        }
        else
        {
            // Each non-empty path is given relative to BaseEventType, also when its field is
            // declared by a subtype; the operand carries no trace of the subtype.
            operand.setTypeDefinitionId(UaNodeId(OpcUaId_BaseEventType, 0));
            for (int e = 0; e < path.size(); ++e)
            {
                const QzenBrowsePathElement& element = path.at(e);
                // The full path length goes along with each element: a path of two elements makes
                // the calls (0, ..., 2) and (1, ..., 2).
                operand.setBrowsePathElement(OpcUa_UInt32(e),
                                             UaQualifiedName(UaString(element.name.toUtf8().constData()),
                                                             element.namespaceIndex),
                                             OpcUa_UInt32(path.size()));
            }
            // The last element decides what is read. Node class 1 is an Object, which has no Value
            // attribute, so its NodeId is asked for; other classes give their Value.
            operand.setAttributeId(path.last().nodeClass == 1 ? AttributeNodeId : AttributeValue);
        }
        filter.setSelectClause(i, operand, count);
    }
    return filter;
}

// Reads the clauses back from the finished filter rather than from the selected paths, so the log
// shows what is really in the filter.
QStringList selectClauseLogLines(const UaEventFilterValue& filter)
{
    QStringList lines{QStringLiteral("SelectClause:")};
    const UaSimpleAttributeOperands& clauses = filter.selectClauses();
    for (OpcUa_UInt32 i = 0; i < clauses.length(); ++i)
    {
        const OpcUa_SimpleAttributeOperand& clause = clauses[i];
        QStringList elements;
        // An empty path runs this loop zero times and leaves the text after "BrowsePath: " empty.
        for (OpcUa_Int32 e = 0; e < clause.NoOfBrowsePath; ++e)
        {
            const OpcUa_QualifiedName& name = clause.BrowsePath[e];
            const QString text = QString::fromUtf8(UaString(&name.Name).utf8Text());
            // Namespace 0 is left out: elements (2, Machine) and (0, State) are joined below to
            // "2:Machine/State". The name is inserted last, so a percent sign inside it is not
            // taken for a placeholder.
            elements.append(name.NamespaceIndex != 0 ? QStringLiteral("%1:%2").arg(name.NamespaceIndex).arg(text) : text);
        }
        lines.append(QStringLiteral("    SelectClause [%1]:").arg(i));
        lines.append(QStringLiteral("        TypeDefinitionId: %1")
                         .arg(QString::fromUtf8(UaNodeId(clause.TypeDefinitionId).fullText().utf8Text())));
        lines.append(QStringLiteral("        BrowsePath: %1").arg(elements.join(QLatin1Char('/'))));
        lines.append(QStringLiteral("        AttributeId: %1").arg(clause.AttributeId));
    }
    return lines;
}

// Clears the old content first, so a result can be filled again and an early return leaves no
// codes of an earlier answer behind.
void QzenItemResult::readFilterResult(const OpcUa_ExtensionObject& filterResult)
{
    hasFilterResult = false;
    selectClauseResults.clear();
    whereClauseResults.clear();
    // The cast below is valid only after all three tests: the body is a decoded object, its type
    // is EventFilterResult, and the pointer is set.
    if (filterResult.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject
        || filterResult.Body.EncodeableObject.Type != &OpcUa_EventFilterResult_EncodeableType
        || !filterResult.Body.EncodeableObject.Object)
    {
        return;
    }
    // Only borrowed from the response; the codes are copied out, so they stay usable once the
    // response is gone.
    const auto* result = static_cast<const OpcUa_EventFilterResult*>(filterResult.Body.EncodeableObject.Object);
    hasFilterResult = true;
    if (result->SelectClauseResults)
    {
        for (OpcUa_Int32 i = 0; i < result->NoOfSelectClauseResults; ++i)
        {
            selectClauseResults.append(result->SelectClauseResults[i]);
        }
    }
    // Without element results the select clause codes read above are kept and hasFilterResult
    // stays true.
    const OpcUa_ContentFilterResult& where = result->WhereClauseResult;
    if (!where.ElementResults)
    {
        return;
    }
    for (OpcUa_Int32 j = 0; j < where.NoOfElementResults; ++j)
    {
        // An element without operand codes is still appended, with an empty operand list, so that
        // entry j remains the filter's element j.
        const OpcUa_ContentFilterElementResult& element = where.ElementResults[j];
        WhereElement entry;
        entry.status = element.StatusCode;
        if (element.OperandStatusCodes)
        {
            for (OpcUa_Int32 k = 0; k < element.NoOfOperandStatusCodes; ++k)
            {
                entry.operands.append(element.OperandStatusCodes[k]);
            }
        }
        whereClauseResults.append(entry);
    }
}

// Leaves the wording of status codes to statusText, which is called for each code and must
// therefore not be an empty function when there is a filter result.
QStringList filterResultLogLines(const QzenItemResult& result,
                                 const std::function<QString(OpcUa_StatusCode)>& statusText)
{
    if (!result.hasFilterResult)
    {
        return {};
    }
    QStringList lines{QStringLiteral("SelectClauseResult:")};
    for (int i = 0; i < result.selectClauseResults.size(); ++i)
    {
        lines.append(QStringLiteral("    SelectClause [%1]: %2").arg(i).arg(statusText(result.selectClauseResults.at(i))));
    }
    // The where heading appears only when there are elements to list under it; a filter made by
    // buildEventFilter sets no where clause.
    if (result.whereClauseResults.isEmpty())
    {
        return lines;
    }
    lines.append(QStringLiteral("WhereClauseResult:"));
    for (int j = 0; j < result.whereClauseResults.size(); ++j)
    {
        const QzenItemResult::WhereElement& element = result.whereClauseResults.at(j);
        lines.append(QStringLiteral("    Element [%1]: %2").arg(j).arg(statusText(element.status)));
        if (element.operands.isEmpty())
        {
            continue;
        }
        lines.append(QStringLiteral("        OperandStatusCodes:"));
        for (int k = 0; k < element.operands.size(); ++k)
        {
            lines.append(QStringLiteral("           Operand [%1]: %2").arg(k).arg(statusText(element.operands.at(k))));
        }
    }
    return lines;
}

// The session is borrowed and must outlive its use here, or be dropped with abandon. No server
// call happens yet; the proxy is created now because create hands it to the SDK as the callback.
QzenEventSubscription::QzenEventSubscription(UaSession* session, quint32 serverId, quint32 clientHandle, QObject* parent)
    : QObject(parent), m_session(session), m_proxy(new QzenSubscriptionProxy(this)), m_serverId(serverId),
      m_clientHandle(clientHandle)
{
    // Queued connections copy signal arguments through the meta-type system; without this
    // registration eventsReceived could not cross from an SDK thread to the GUI thread.
    qRegisterMetaType<QList<QzenEvent>>("QList<QzenEvent>");
}

// May block for the length of the call's timeout. The order matters: remove ends the callbacks
// that go through the proxy, and only then is the proxy deleted. After abandon or retire the
// session is null, so remove makes no call; after retire the proxy is null too and the delete does
// nothing.
QzenEventSubscription::~QzenEventSubscription()
{
    remove(10000);
    delete m_proxy;
}

// Gives 0 while there is no subscription, so callers need no check of their own.
quint32 QzenEventSubscription::subscriptionId() const
{
    return m_subscription ? m_subscription->subscriptionIdentifier() : 0;
}

// parameters is both input and output: on success it holds the values the server revised, so a
// requested interval of 100 may come back as 500. On failure it keeps what was asked for.
UaStatus QzenEventSubscription::create(QzenEventSettings::SubscriptionParameters& parameters, int callTimeout)
{
    if (!m_session)
    {
        return UaStatus(OpcUa_BadNotFound);
    }
    // A repeated call succeeds without a request and leaves parameters as passed in, not filled
    // with the revised values of the first call.
    if (m_subscription)
    {
        return UaStatus(OpcUa_Good);
    }
    ServiceSettings settings = serviceSettings(callTimeout);
    SubscriptionParameters sdk;
    sdk.publishingInterval = parameters.publishingInterval;
    sdk.lifetimeCount = parameters.lifetimeCount;
    sdk.maxKeepAliveCount = parameters.maxKeepAliveCount;
    sdk.maxNotificationsPerPublish = parameters.maxNotificationsPerPublish;
    sdk.priority = parameters.priority;
    // The SDK gets the proxy rather than this object, which is what lets detach cut off callbacks
    // without the session's help. sdk is updated in place with the server's answer.
    const UaStatus status = m_session->createSubscription(settings, m_proxy, m_clientHandle, sdk, OpcUa_True, &m_subscription);
    if (status.isGood())
    {
        // Just these three are copied back, since the server's answer revises no others; the
        // notification limit and the priority stay as requested.
        parameters.publishingInterval = sdk.publishingInterval;
        parameters.lifetimeCount = sdk.lifetimeCount;
        parameters.maxKeepAliveCount = sdk.maxKeepAliveCount;
    }
    else
    {
        // Keeps exists() false after a failure, so a later create tries again instead of returning
        // at once.
        m_subscription = nullptr;
    }
    return status;
}

// Can be called repeatedly: with nothing to delete it returns Good without a service call.
UaStatus QzenEventSubscription::remove(int callTimeout)
{
    if (!m_subscription || !m_session)
    {
        m_subscription = nullptr;
        return UaStatus(OpcUa_Good);
    }
    ServiceSettings settings = serviceSettings(callTimeout);
    // Waits for callbacks in progress, so none runs on this object afterwards.
    const UaStatus status = m_session->deleteSubscription(settings, &m_subscription, 0);
    // Cleared whatever the server answered, so after a failed delete exists() is false and a
    // second remove sends nothing.
    m_subscription = nullptr;
    return status;
}

// Takes selectedPaths as they stand and does not call collectSelection; whoever needs the current
// selection collects it first, as the notifier overloads of createItems and modifyItems do. The
// enum and option set maps are keyed by position in paths.
QzenItemRequest QzenItemRequest::of(const QzenEventNodeMonitored* notifier)
{
    QzenItemRequest request;
    request.notifierId = notifier->notifierId;
    request.monitoredItemId = notifier->monitoredItemId;
    request.nodeId = notifier->nodeId;
    request.name = notifier->name;
    request.paths = notifier->selectedPaths;
    request.enums = notifier->enumDefinitions;
    request.optionSets = notifier->optionSetDefinitions;
    return request;
}

void QzenEventSubscription::trackNotifier(const QzenEventNodeMonitored* notifier)
{
    trackRequest(QzenItemRequest::of(notifier));
}

// Replaces the layout already stored for this id. Its paths must have the same order as those
// given to buildEventFilter for the item, or values would end up under the wrong field names.
void QzenEventSubscription::trackRequest(const QzenItemRequest& request)
{
    QMutexLocker lock(&m_mutex);
    m_snapshots.insert(request.notifierId, {request.name, request.paths, request.enums, request.optionSets});
}

// Shared by create and modify, so both send the same settings and the same filter for a given
// request.
static void fillParameters(OpcUa_MonitoringParameters& target, const QzenItemRequest& request,
                           const QzenEventItemSettings& settings)
{
    // The server repeats this handle in each event of the item; convertEvents uses it as the key
    // into m_snapshots. Two notifiers with the same id would share one layout.
    target.ClientHandle = request.notifierId;
    target.SamplingInterval = settings.samplingInterval;
    target.QueueSize = settings.queueSize;
    target.DiscardOldest = settings.discardOldest ? OpcUa_True : OpcUa_False;
    UaEventFilterValue filter = buildEventFilter(request.paths);
    filter.toExtensionObject(target.Filter);
}

// results must not be null here, unlike in the overload for notifiers. Layouts are stored before
// the call and taken back afterwards for items that did not come into being.
UaStatus QzenEventSubscription::createItems(const QVector<QzenItemRequest>& items, const QzenEventItemSettings& settings,
                                            QVector<QzenItemResult>* results)
{
    // Sizes the list to the requests first, so results[i] exists for each request on all return
    // paths.
    results->fill(QzenItemResult(), items.size());
    if (!m_subscription)
    {
        for (QzenItemResult& result : *results)
        {
            result.status = OpcUa_BadInvalidState;
        }
        return UaStatus(OpcUa_BadInvalidState);
    }
    UaMonitoredItemCreateRequests requests;
    requests.allocate(OpcUa_UInt32(items.size()));
    for (int i = 0; i < items.size(); ++i)
    {
        const QzenItemRequest& item = items.at(i);
        OpcUa_MonitoredItemCreateRequest& request = requests[OpcUa_UInt32(i)];
        item.nodeId.copyOut(&request.ItemToMonitor.NodeId);
        // Events are monitored through the node's EventNotifier attribute; the values themselves
        // are chosen by the filter's select clauses.
        request.ItemToMonitor.AttributeId = AttributeEventNotifier;
        request.MonitoringMode = OpcUa_MonitoringMode_Reporting;
        fillParameters(request.RequestedParameters, item, settings);
        // Known before the server answers: events may arrive as soon as the item exists.
        trackRequest(item);
    }
    ServiceSettings service = serviceSettings(settings.callTimeout);
    UaMonitoredItemCreateResults created;
    // A subscription removed meanwhile (its server went) creates nothing.
    const UaStatus status = m_subscription
        ? m_subscription->createMonitoredItems(service, OpcUa_TimestampsToReturn_Both, requests, created)
        : UaStatus(OpcUa_BadInvalidState);
    for (int i = 0; i < items.size(); ++i)
    {
        QzenItemResult& result = (*results)[i];
        // If the call as a whole fails there are no item codes, so each item takes the call's
        // status: after a timeout of a call for three items, all three carry the timeout and keep
        // the id 0.
        const bool have = status.isGood() && OpcUa_UInt32(i) < created.length();
        result.status = have ? created[OpcUa_UInt32(i)].StatusCode : status.statusCode();
        if (have)
        {
            result.monitoredItemId = created[OpcUa_UInt32(i)].MonitoredItemId;
            result.revisedQueueSize = created[OpcUa_UInt32(i)].RevisedQueueSize;
            result.revisedSamplingInterval = created[OpcUa_UInt32(i)].RevisedSamplingInterval;
            result.readFilterResult(created[OpcUa_UInt32(i)].FilterResult);
        }
        // Takes back the layout stored before the call, as no events can come for an item that was
        // refused. The mutex is taken for the removal only and not held during the service call,
        // so callbacks are not blocked meanwhile.
        if (!have || OpcUa_IsBad(result.status))
        {
            QMutexLocker lock(&m_mutex);
            m_snapshots.remove(items.at(i).notifierId);
        }
    }
    return status;
}

// Changes existing items in place: the server finds them by monitoredItemId, while the client
// handle and the filter are sent anew. results must not be null.
UaStatus QzenEventSubscription::modifyItems(const QVector<QzenItemRequest>& items, const QzenEventItemSettings& settings,
                                            QVector<QzenItemResult>* results)
{
    results->fill(QzenItemResult(), items.size());
    if (!m_subscription)
    {
        for (QzenItemResult& result : *results)
        {
            result.status = OpcUa_BadInvalidState;
        }
        return UaStatus(OpcUa_BadInvalidState);
    }
    UaMonitoredItemModifyRequests requests;
    requests.allocate(OpcUa_UInt32(items.size()));
    for (int i = 0; i < items.size(); ++i)
    {
        requests[OpcUa_UInt32(i)].MonitoredItemId = items.at(i).monitoredItemId;
        fillParameters(requests[OpcUa_UInt32(i)].RequestedParameters, items.at(i), settings);
    }
    // Events of the new filter may come before the response: the new layout applies at once.
    for (const QzenItemRequest& item : items)
    {
        trackRequest(item);
    }
    ServiceSettings service = serviceSettings(settings.callTimeout);
    UaMonitoredItemModifyResults modified;
    // An empty list counts as success without a call. The subscription is tested again just before
    // use, as in createItems.
    const UaStatus status =
        items.isEmpty()   ? UaStatus(OpcUa_Good)
        : !m_subscription ? UaStatus(OpcUa_BadInvalidState)
                          : m_subscription->modifyMonitoredItems(service, OpcUa_TimestampsToReturn_Both, requests, modified);
    for (int i = 0; i < items.size(); ++i)
    {
        QzenItemResult& result = (*results)[i];
        const bool have = status.isGood() && OpcUa_UInt32(i) < modified.length();
        result.status = have ? modified[OpcUa_UInt32(i)].StatusCode : status.statusCode();
        // The response to a modify carries no item id, so the one from the request is passed on,
        // also when the call failed.
        result.monitoredItemId = items.at(i).monitoredItemId;
        if (have)
        {
            result.revisedQueueSize = modified[OpcUa_UInt32(i)].RevisedQueueSize;
            result.revisedSamplingInterval = modified[OpcUa_UInt32(i)].RevisedSamplingInterval;
            result.readFilterResult(modified[OpcUa_UInt32(i)].FilterResult);
        }
    }
    return status;
}

// monitoredItemIds and handles are independent lists and may differ in length: a notifier without
// an item on the server has a handle to forget but no id. results follows monitoredItemIds.
UaStatus QzenEventSubscription::deleteItems(const QVector<quint32>& monitoredItemIds, const QVector<quint32>& handles,
                                            int callTimeout, QVector<OpcUa_StatusCode>* results)
{
    {
        // Done before the service call, so events still arriving while the server deletes the
        // items find no layout and are dropped by convertEvents. The inner block releases the
        // mutex before the call.
        QMutexLocker lock(&m_mutex);
        for (quint32 handle : handles)
        {
            m_snapshots.remove(handle);
        }
    }
    if (results)
    {
        results->fill(OpcUa_Good, monitoredItemIds.size());
    }
    // Nothing to delete is a success; results then keeps the Good codes filled in above.
    if (!m_subscription || monitoredItemIds.isEmpty())
    {
        return UaStatus(OpcUa_Good);
    }
    UaUInt32Array ids;
    ids.allocate(OpcUa_UInt32(monitoredItemIds.size()));
    for (int i = 0; i < monitoredItemIds.size(); ++i)
    {
        ids[OpcUa_UInt32(i)] = monitoredItemIds.at(i);
    }
    ServiceSettings service = serviceSettings(callTimeout);
    UaStatusCodeArray codes;
    const UaStatus status = m_subscription ? m_subscription->deleteMonitoredItems(service, ids, codes)
                                           : UaStatus(OpcUa_BadInvalidState);
    if (results)
    {
        for (int i = 0; i < monitoredItemIds.size(); ++i)
        {
            (*results)[i] = status.isGood() && OpcUa_UInt32(i) < codes.length() ? codes[OpcUa_UInt32(i)]
                                                                                  : status.statusCode();
        }
    }
    return status;
}

// Works on the notifiers themselves, reading their selection and writing their item ids, so it
// must run where nothing else is using them at the same time.
UaStatus QzenEventSubscription::createItems(const QVector<QzenEventNodeMonitored*>& notifiers,
                                            const QzenEventItemSettings& settings, QVector<OpcUa_StatusCode>* results)
{
    QVector<QzenItemRequest> requests;
    for (QzenEventNodeMonitored* notifier : notifiers)
    {
        // Must come before the copy in the next step, which takes over selectedPaths as it finds
        // it.
        notifier->collectSelection();
        requests.append(QzenItemRequest::of(notifier));
    }
    QVector<QzenItemResult> created;
    const UaStatus status = createItems(requests, settings, &created);
    if (results)
    {
        results->clear();
    }
    for (int i = 0; i < notifiers.size(); ++i)
    {
        if (results)
        {
            results->append(created.at(i).status);
        }
        // An id is stored only when both the call and the item succeeded; otherwise the notifier
        // keeps its former monitoredItemId and hasMonitoredItem.
        if (status.isGood() && OpcUa_IsGood(created.at(i).status))
        {
            notifiers.at(i)->monitoredItemId = created.at(i).monitoredItemId;
            notifiers.at(i)->hasMonitoredItem = true;
        }
    }
    return status;
}

// Notifiers without a monitored item are skipped, and results counts only those sent: for A with
// an item, B without and C with one, results has two entries and C's status is at index 1.
UaStatus QzenEventSubscription::modifyItems(const QVector<QzenEventNodeMonitored*>& notifiers,
                                            const QzenEventItemSettings& settings, QVector<OpcUa_StatusCode>* results)
{
    QVector<QzenItemRequest> requests;
    for (QzenEventNodeMonitored* notifier : notifiers)
    {
        if (notifier->hasMonitoredItem)
        {
            notifier->collectSelection();
            requests.append(QzenItemRequest::of(notifier));
        }
    }
    QVector<QzenItemResult> modified;
    const UaStatus status = modifyItems(requests, settings, &modified);
    if (results)
    {
        results->clear();
        for (const QzenItemResult& result : modified)
        {
            results->append(result.status);
        }
    }
    return status;
}

// Each notifier's handle is forgotten, but only existing items are deleted on the server.
UaStatus QzenEventSubscription::deleteItems(const QVector<QzenEventNodeMonitored*>& notifiers, int callTimeout)
{
    QVector<quint32> ids;
    QVector<quint32> handles;
    for (QzenEventNodeMonitored* notifier : notifiers)
    {
        handles.append(notifier->notifierId);
        if (notifier->hasMonitoredItem)
        {
            ids.append(notifier->monitoredItemId);
            // Reset before the call and regardless of its outcome, so a second delete does not
            // send the same id again.
            notifier->hasMonitoredItem = false;
        }
    }
    return deleteItems(ids, handles, callTimeout);
}

// Asks the server to report its retained conditions again. They arrive as ordinary events through
// newEvents; the return value only tells whether the method was accepted.
UaStatus QzenEventSubscription::conditionRefresh(int callTimeout)
{
    if (!m_subscription || !m_session)
    {
        return UaStatus(OpcUa_BadInvalidState);
    }
    MethodCallInput input;
    // The standard has this method called on the ConditionType node itself, not on a condition
    // instance; the subscription id is its single argument.
    input.objectId = UaNodeId(OpcUaId_ConditionType, 0);
    input.methodId = UaNodeId(ConditionRefreshMethod, 0);
    input.inputArguments.allocate(1);
    UaVariant(OpcUa_UInt32(m_subscription->subscriptionIdentifier())).copyOut(&input.inputArguments[0]);
    MethodCallOutput output;
    ServiceSettings service = serviceSettings(callTimeout);
    const UaStatus status = m_session->call(service, input, output);
    // Two levels of status: the service call can succeed while the method is refused, so a good
    // call still has to hand on the method's own code.
    return status.isGood() ? output.status : status;
}

// refreshRequired may be null; otherwise it receives the number of refresh requests among the
// converted events. Events with an unknown handle count neither as events nor as refresh requests.
QList<QzenEvent> QzenEventSubscription::convertEvents(const UaEventFieldLists& lists, int* refreshRequired) const
{
    QList<QzenEvent> events;
    int refreshes = 0;
    // Held for the whole loop: the iterator points into m_snapshots, and a change from another
    // thread would invalidate it. It also means one publish is read with unchanging layouts.
    QMutexLocker lock(&m_mutex);
    for (OpcUa_UInt32 i = 0; i < lists.length(); ++i)
    {
        const OpcUa_EventFieldList& list = lists[i];
        const auto it = m_snapshots.constFind(list.ClientHandle);
        if (it == m_snapshots.constEnd())
        {
            continue;
        }
        QzenEvent event;
        event.serverId = m_serverId;
        event.notifierId = list.ClientHandle;
        event.notifierName = it->name;
        const int fieldCount = list.EventFields ? qMax(0, list.NoOfEventFields) : 0;
        // Reads no further than both sides reach: with five paths and three received fields, the
        // first three paths get values. The lengths can differ when an event made under an earlier
        // filter arrives after modifyItems has stored the new layout.
        const int count = qMin(fieldCount, int(it->paths.size()));
        for (int j = 0; j < count; ++j)
        {
            QzenEventField field;
            field.value = UaVariant(list.EventFields[j]);
            // A position without a definition gives a default-constructed one, so plain fields
            // need no special case.
            field.enumDefinition = it->enums.value(j);
            field.optionSetDefinition = it->optionSets.value(j);
            event.fields.insert(browsePathText(it->paths.at(j)), field);
        }
        // The refresh test looks under this exact text, so it recognises a refresh request only
        // for notifiers whose selected paths include the event type.
        QzenEventField& type = event.fields[QStringLiteral("EventType")];
        UaNodeId typeId;
        // The conversion has to succeed before typeId means anything. The comparison is for this
        // exact type; subtypes do not match.
        if (OpcUa_IsGood(type.value.convertToNodeId(typeId)) && typeId == UaNodeId(RefreshRequiredEventType, 0))
        {
            ++refreshes;
        }
        // A refresh request is also passed on as a normal event, besides being counted.
        events.append(event);
    }
    if (refreshRequired)
    {
        *refreshRequired = refreshes;
    }
    return events;
}

// Runs on an SDK thread. convertEvents has released the mutex by the time the signals go out, so
// even a directly connected slot may call trackRequest without a deadlock.
void QzenEventSubscription::newEvents(OpcUa_UInt32, UaEventFieldLists& eventFieldList)
{
    int refreshes = 0;
    const QList<QzenEvent> events = convertEvents(eventFieldList, &refreshes);
    // A publish in which all handles are unknown emits nothing, so receivers never get an empty
    // list.
    if (!events.isEmpty())
    {
        emit eventsReceived(events);
    }
    // Sent after the events and once per counted request: if two notifiers both receive the
    // server's refresh event, the signal goes out twice.
    for (int i = 0; i < refreshes; ++i)
    {
        emit refreshRequired(m_serverId);
    }
}

// The SDK's handle is ignored because this object serves a single subscription; receivers tell
// servers apart by the server id.
void QzenEventSubscription::subscriptionStatusChanged(OpcUa_UInt32, const UaStatus& status)
{
    emit statusChanged(m_serverId, status.statusCode());
}
