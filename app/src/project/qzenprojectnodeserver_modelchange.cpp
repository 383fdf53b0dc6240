// A server of the project: the model change subscription and the address space's reload.
#include "qzenprojectnodeserver_p.h"

#include <QTimer>

using namespace QzenProjectNodeServerPrivate;

bool QzenProjectNodeServer::hasModelChangeSubscription() const
{
    return m_core->hasModelChangeSubscription();
}

// The core's result, which tells of a time-out, is not used here; the repeated attempts run
// through Core::registerAgain.
void QzenProjectNodeServer::registerModelChangeEvents()
{
    m_core->registerModelChangeEvents();
}

// Makes blocking service calls in a fixed order: read the EventNotifier, create the subscription,
// add one event item. Returns true only for a time-out in one of the two create steps. False
// covers success as well as the cases not worth a retry: switched off, no events offered, already
// registered or refused.
bool QzenProjectNodeServer::Core::registerModelChangeEvents()
{
    // Without an application interface the setting is an invalid QVariant, which reads as false,
    // so nothing is registered then.
    if (!applicationSetting("General.SubscribeForModelChangeEvents").toBool())
        return false;
    const QString source = nodeText("AddressSpaceModel");
    UaClientSdk::ServiceSettings serviceSettings;
    serviceSettings.CallTimeout = applicationSetting("General.CallTimeout").toInt();

    // Asks first whether the Server object emits events at all, which saves creating a
    // subscription that could never report.
    UaReadValueIds nodes;
    nodes.allocate(1);
    UaNodeId(ServerObject, 0).copyOut(&nodes[0].NodeId);
    nodes[0].AttributeId = AttributeEventNotifier;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    const UaStatus read = session->read(serviceSettings, 0, OpcUa_TimestampsToReturn_Neither, nodes, values, diagnostics);
    // Only a clear answer of 0 ends the attempt. A failed read, a bad value or another data type
    // falls through, and the registration itself then shows whether the server can do it.
    if (read.isGood() && values.length() == 1 && OpcUa_IsGood(values[0].StatusCode)
        && values[0].Value.Datatype == OpcUaType_Byte && values[0].Value.ArrayType == OpcUa_VariantArrayType_Scalar
        && values[0].Value.Value.Byte == 0) {
        log(QzenLogInformation,
            nodeText("Not able to register for ModelChangeEvents, EventNotifier not set for Server object"), source);
        return false;
    }

    UaClientSdk::SubscriptionParameters parameters = modelChangeParameters(
        applicationSetting("General.SessionTimeout").toInt(), applicationSetting("General.PublishTimeout").toUInt());

    // Taken after the read and held through the calls that follow, so two registrations cannot
    // both create a subscription: the second waits, finds the pointer set and leaves.
    // hasModelChangeSubscription reads the atomic flag instead and does not wait for this.
    QMutexLocker lock(&mutex);
    if (modelChangeSubscription)
        return false;
    UaStatus result = session->createSubscription(serviceSettings, this, ModelChangeSubscriptionHandle, parameters,
        OpcUa_True, &modelChangeSubscription);
    if (!result.isGood()) {
        // Pointer and flag are reset together, as a pointer left behind would make the next
        // attempt return early.
        modelChangeSubscription = nullptr;
        subscribed = false;
        log(QzenLogError,
            nodeText("Register for ModelChangeEvents failed: createSubscription returned %1").arg(statusText(result.statusCode())),
            source);
        return result.statusCode() == OpcUa_BadTimeout;
    }

    UaMonitoredItemCreateRequests requests;
    requests.allocate(1);
    // The single item watches the Server object's EventNotifier attribute, which is how OPC UA
    // subscribes to events instead of values.
    OpcUa_MonitoredItemCreateRequest& item = requests[0];
    UaNodeId(ServerObject, 0).copyOut(&item.ItemToMonitor.NodeId);
    item.ItemToMonitor.AttributeId = AttributeEventNotifier;
    item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
    item.RequestedParameters.ClientHandle = 0;
    item.RequestedParameters.SamplingInterval = 0;
    item.RequestedParameters.QueueSize = 0;
    item.RequestedParameters.DiscardOldest = OpcUa_False;
    UaEventFilterValue filter;
    // The order is a contract with newEvents, which reads Changes at 0, EventType at 1 and
    // SourceNode at 2 and skips lists that do not have exactly three fields. Change both places
    // together.
    const char* const fields[] = {"Changes", "EventType", "SourceNode"};
    for (int i = 0; i < 3; ++i) {
        UaSimpleAttributeOperand operand;
        operand.setTypeDefinitionId(UaNodeId(OpcUaId_BaseEventType, 0));
        operand.setAttributeId(AttributeValue);
        operand.setBrowsePathElement(0, UaQualifiedName(fields[i], 0), 1);
        filter.setSelectClause(i, operand, 3);
    }
    // OfType also matches subtypes, so this one condition lets through GeneralModelChangeEvents
    // and a server's own derived types.
    auto* where = new UaContentFilterValue();
    auto* element = new UaContentFilterElement();
    element->setFilterOperator(OpcUa_FilterOperator_OfType);
    auto* literal = new UaLiteralOperand();
    literal->setValue(UaVariant(UaNodeId(OpcUaId_BaseModelChangeEventType, 0)));
    element->setOperand(0, literal, 1);
    where->setElement(0, element, 1);
    filter.setWhereClause(where);
    filter.toExtensionObject(item.RequestedParameters.Filter);

    UaMonitoredItemCreateResults results;
    result = modelChangeSubscription->createMonitoredItems(
        serviceSettings, OpcUa_TimestampsToReturn_Neither, requests, results);
    // The call can succeed while the item is refused, so both the service result and the item's
    // own status count.
    const bool itemGood = result.isGood() && results.length() == 1 && OpcUa_IsGood(results[0].StatusCode);
    if (itemGood) {
        log(QzenLogInformation, nodeText("Registered for ModelChangeEvents"), source);
        // Seen once the registration is complete, as while the lock was held through it.
        subscribed = true;
        return false;
    }
    if (result.isGood())
        log(QzenLogError,
            nodeText("Register for ModelChangeEvents failed: createMonitoredItems returned %1 for item 0")
                .arg(statusText(results.length() == 1 ? results[0].StatusCode : OpcUa_BadStructureMissing)),
            source);
    else
        log(QzenLogError,
            nodeText("Register for ModelChangeEvents failed: createMonitoredItems returned %1").arg(statusText(result.statusCode())),
            source);
    // Kept before result is overwritten by the delete below. An item refused in a good call gives
    // false here and is not retried.
    const bool timedOut = result.statusCode() == OpcUa_BadTimeout;
    // A subscription without its item would report nothing, so it is removed; the pointer is
    // cleared even when the delete fails, which lets a later attempt start afresh.
    result = session->deleteSubscription(serviceSettings, &modelChangeSubscription, 500);
    modelChangeSubscription = nullptr;
    subscribed = false;
    if (!result.isGood())
        log(QzenLogError,
            nodeText("Register for ModelChangeEvents failed: deleteSubscription returned %1").arg(statusText(result.statusCode())),
            source);
    return timedOut;
}

// One step of the retry loop: a time-out goes to the GUI thread, where
// retryModelChangeRegistration starts a timer that brings the work back to the worker and here.
// The loop ends as soon as a registration returns false.
void QzenProjectNodeServer::Core::registerAgain()
{
    // A report that arrives after the user's disconnect: nothing to register (the next connect does).
    if (session->connectionStatus() == UaClientSdk::UaClient::Disconnected)
        return;
    if (registerModelChangeEvents())
        onGui(this, [](QzenProjectNodeServer* node) { node->retryModelChangeRegistration(); });
}

// Runs on the GUI thread, through onGui, and only schedules: the blocking calls stay on the
// worker.
void QzenProjectNodeServer::retryModelChangeRegistration()
{
    // At least one second between attempts: a setting of 0 or one that is not a number gives 1000
    // ms, while 5000 stays 5000.
    const int delay = qMax(1000, setting(QStringLiteral("General.WatchdogTime")).toInt());
    // With this as the context object, the timer's call is dropped when the node is destroyed
    // first. The state is checked when the timer fires, as it may have changed during the delay.
    QTimer::singleShot(delay, this, [this] {
        // An interrupted session registers again when it is connected again.
        if (m_status != QzenConnected || hasModelChangeSubscription())
            return;
        Core* core = m_core.get();
        onWorker([core] { core->registerAgain(); });
    });
}

// Turns time-outs in milliseconds into counts of the 100 ms publishing interval. A session
// time-out of 60000 gives a lifetime count of 600, and one of 200 is raised from 2 to 3.
UaClientSdk::SubscriptionParameters QzenProjectNodeServer::modelChangeParameters(
    int sessionTimeout, unsigned int publishTimeout)
{
    UaClientSdk::SubscriptionParameters parameters;
    parameters.publishingInterval = 100;
    parameters.lifetimeCount = OpcUa_UInt32(qMax(3, sessionTimeout / 100));
    // A keep-alive at least every 5 s, and within a third of the publish time-out.
    const OpcUa_UInt32 keepAlive = qMin(5000u, publishTimeout / 3) / 100;
    // A publish time-out of 12000 gives min(5000, 4000) / 100 = 40 intervals, or 4 s; one of 30000
    // is capped at 50. Below 300 the division ends at 0, which is raised to 1.
    parameters.maxKeepAliveCount = keepAlive == 0 ? 1 : keepAlive;
    parameters.maxNotificationsPerPublish = 0;
    parameters.priority = 0;
    return parameters;
}

void QzenProjectNodeServer::unregisterModelChangeEvents()
{
    m_core->unregisterModelChangeEvents();
}

// Does nothing without a subscription, so it can be called repeatedly.
void QzenProjectNodeServer::Core::unregisterModelChangeEvents()
{
    // Waits for a registration in progress, which holds the same lock through its create calls, so
    // a half-built subscription is not deleted under it.
    QMutexLocker lock(&mutex);
    if (!modelChangeSubscription)
        return;
    UaClientSdk::ServiceSettings serviceSettings;
    serviceSettings.CallTimeout = applicationSetting("General.CallTimeout").toInt();
    const UaStatus result = session->deleteSubscription(serviceSettings, &modelChangeSubscription, 500);
    // Cleared whatever the server answered, because registerModelChangeEvents refuses to start
    // while the pointer is set.
    modelChangeSubscription = nullptr;
    subscribed = false;
    log(result.isGood() ? QzenLogInformation : QzenLogError,
        nodeText("Unregister for ModelChangeEvents returned %1").arg(statusText(result.statusCode())),
        nodeText("AddressSpaceModel"));
}

// Runs as a worker job: the session's tables are refreshed first, then the node's part is queued
// to the GUI thread, where it is skipped if the node has gone by then.
void QzenProjectNodeServer::Core::reloadAddressSpace()
{
    session->updateNamespaceTable();
    session->loadDataTypeDictionaries();
    onGui(this, [](QzenProjectNodeServer* node) {
        // Namespaces the server registered or dropped since the connect; moved indices travel with
        // the map as after a reconnect.
        const NamespaceMap map = node->renewNamespaceTable();
        // Emptied before the signals go out, so that a receiver asking for type information while
        // it handles them is not answered from before the reload.
        node->m_typeCache->clear();
        if (!map.isEmpty())
            node->emitChanged(map);
        emit node->serverAddressSpaceChanged(node->m_projectServerId);
    });
}

// Arrives on an SDK thread through the core's relay, with the relay lock held. The service calls
// are therefore left to the worker.
void QzenProjectNodeServer::subscriptionStatusChanged(OpcUa_UInt32, const UaStatus& status)
{
    qDebug() << "subscriptionStatusChanged:" << Qzen::toQString(UaStatusCode::displayText(status.statusCode()));
    if (status.isBad()) {
        Core* core = m_core.get();
        // Unregistering has to come first: it clears the old pointer, without which registerAgain
        // would find a subscription and return with nothing done. Both run in one job, so no other
        // worker job gets between them.
        onWorker([core] {
            core->unregisterModelChangeEvents();
            core->registerAgain();
        });
    }
}

void QzenProjectNodeServer::dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications&, const UaDiagnosticInfos&)
{
}

namespace {
// Gives a null id for a field that is not a single NodeId, so callers test isNullId instead of the
// variant's type.
UaNodeId eventNodeId(const OpcUa_Variant& field)
{
    if (field.Datatype != OpcUaType_NodeId || field.ArrayType != OpcUa_VariantArrayType_Scalar || !field.Value.NodeId)
        return UaNodeId();
    return UaNodeId(*field.Value.NodeId);
}
} // namespace

// Sorts the events by type: standard ones are handled at once on this thread, a server's own types
// take a detour over the worker and the GUI thread. An event of an own type can therefore be
// handled after a standard one that arrived later.
void QzenProjectNodeServer::newEvents(OpcUa_UInt32, UaEventFieldLists& eventFieldList)
{
    Core* core = m_core.get();
    for (OpcUa_UInt32 i = 0; i < eventFieldList.length(); ++i) {
        const OpcUa_EventFieldList& list = eventFieldList[i];
        if (list.NoOfEventFields != 3 || !list.EventFields)
            continue;
        const UaNodeId eventType = eventNodeId(list.EventFields[1]);
        // A null type is not sent to the worker; it goes on to modelChangeEvent, which logs it as
        // invalid.
        if (!eventType.isNullId() && (eventType.identifierKind() != OpcUa_IdentifierType_Numeric || eventType.nsIndex() != 0)) {
            // A server's own subtype of a model change type announces changes as well: the worker
            // asks the type cache which standard type it derives from.
            const UaVariant changes(list.EventFields[0]);
            const UaVariant sourceNode(list.EventFields[2]);
            // The job runs after this callback may have returned, so it captures its own variants
            // and does not refer to the event list.
            core->start([core, eventType, changes, sourceNode] { core->ownModelChangeEvent(eventType, changes, sourceNode); });
            continue;
        }
        core->modelChangeEvent(this, eventType, list.EventFields[0], list.EventFields[2]);
    }
}

// Replaces a server's own type by the standard one it derives from and passes the event on with
// its fields unchanged. If neither matches, or there is no type cache, standardType stays null and
// modelChangeEvent logs a warning.
void QzenProjectNodeServer::Core::ownModelChangeEvent(
    const UaNodeId& eventType, const UaVariant& changes, const UaVariant& sourceNode)
{
    UaNodeId standardType;
    // The general type is asked first because it is itself a subtype of the base type. In the
    // other order each match would end as a base event and lose its list of single changes.
    for (const OpcUa_UInt32 type : {OpcUaId_GeneralModelChangeEventType, OpcUaId_BaseModelChangeEventType}) {
        if (typeCache && typeCache->isSubtypeOf(eventType, UaNodeId(type, 0))) {
            standardType = UaNodeId(type, 0);
            break;
        }
    }
    onGui(this, [standardType, changes, sourceNode](QzenProjectNodeServer* node) {
        node->m_core->modelChangeEvent(node, standardType, *static_cast<const OpcUa_Variant*>(changes),
            *static_cast<const OpcUa_Variant*>(sourceNode));
    });
}

// A base event names no changed nodes and can only lead to a full reload, whereas a general event
// lists them and leads to one signal per entry.
void QzenProjectNodeServer::Core::modelChangeEvent(
    QzenProjectNodeServer* node, const UaNodeId& eventType, const OpcUa_Variant& changes, const OpcUa_Variant& sourceField)
{
    const QString source = nodeText("AddressSpaceModel");
    // Numeric identifiers have their standard meaning only in namespace 0. Without this check, a
    // server's own type with the same number would be taken for a standard one in the switch.
    if (eventType.isNullId() || eventType.identifierKind() != OpcUa_IdentifierType_Numeric || eventType.nsIndex() != 0) {
        log(QzenLogWarning, nodeText("Invalid EventType value in ModelChangeEvent"), source);
        return;
    }
    switch (eventType.numericIdentifier()) {
    case OpcUaId_BaseModelChangeEventType: {
        const UaNodeId sourceNode = eventNodeId(sourceField);
        if (sourceNode.isNullId()) {
            log(QzenLogWarning, nodeText("Invalid SourceNode value in BaseModelChangeEvent"), source);
        } else if (sourceNode == UaNodeId(ServerObject, 0)) {
            log(QzenLogInformation, nodeText("Received BaseModelChangeEvent, address space and type cache will be reloaded"),
                source);
            // Queued on the worker, since the reload makes session calls and this method may be
            // running in an SDK callback or on the GUI thread. Events from other source nodes
            // cause no reload.
            start([this] { reloadAddressSpace(); });
        } else {
            log(QzenLogInformation,
                nodeText("Ignoring BaseModelChangeEvent with SourceNode '%1'").arg(Qzen::toQString(sourceNode.xmlText())),
                source);
        }
        break;
    }
    case OpcUaId_GeneralModelChangeEventType: {
        // A field that is missing, empty or not an array of extension objects ends the case
        // without a signal or a log entry.
        if (changes.Datatype != OpcUaType_ExtensionObject || changes.ArrayType != OpcUa_VariantArrayType_Array
            || changes.Value.Array.Length < 1 || !changes.Value.Array.Value.ExtensionObjectArray)
            break;
        for (OpcUa_Int32 k = 0; k < changes.Value.Array.Length; ++k) {
            const OpcUa_ExtensionObject& change = changes.Value.Array.Value.ExtensionObjectArray[k];
            // Guards the cast below: only a decoded body of exactly this structure type may be
            // read as one. Other entries are skipped, and the rest of the list is still handled.
            if (change.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject || !change.Body.EncodeableObject.Type
                || change.Body.EncodeableObject.Type->TypeId != OpcUaId_ModelChangeStructureDataType
                || !change.Body.EncodeableObject.Object)
                continue;
            const auto* value = static_cast<const OpcUa_ModelChangeStructureDataType*>(change.Body.EncodeableObject.Object);
            const UaNodeId affected(value->Affected);
            log(QzenLogInformation,
                nodeText("Received GeneralModelChangeEvent for NodeId '%1'").arg(Qzen::toQString(affected.xmlText())), source);
            // Sent for each valid entry, so a node listed twice is signalled twice. The verb is
            // passed on as received, for the receivers to interpret.
            emit node->serverModelChanged(serverId, affected, value->Verb);
        }
        break;
    }
    // The refresh events are only logged; they change neither the cache nor the address space.
    case OpcUaId_RefreshStartEventType: log(QzenLogInformation, nodeText("Received RefreshStartEvent"), source); break;
    case OpcUaId_RefreshEndEventType: log(QzenLogInformation, nodeText("Received RefreshEndEvent"), source); break;
    case OpcUaId_RefreshRequiredEventType:
        log(QzenLogInformation, nodeText("Received RefreshRequiredEvent"), source);
        break;
    // Also reached by a standard namespace 0 type without a case above, as newEvents passes these
    // on without asking the type cache for a supertype.
    default:
        log(QzenLogWarning,
            nodeText("Unexpected EventType in ModelChangeEvent: '%1'").arg(Qzen::toQString(eventType.xmlText())), source);
    }
}
