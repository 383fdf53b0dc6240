/*
 * Runs the OPC UA service calls behind the diagnostics trees on a worker thread and brings the
 * results back to the tree rows. The public methods package a call as a work item for submit; the
 * work returns a closure that fills rows or calls `done`, with m_rows as its receiver. One
 * subscription, held in the shared WorkerSide, feeds changes through dataChange, which finds the
 * row by client handle. createDiagnosticSubscription must have finished before items can be
 * monitored. reset drops pending results, handles and the subscription together, so nothing from a
 * former server reaches the present rows.
 */
#include "qzendiagnosticservice.h"

#include "qzendiagnosticrows.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzenbrowseall.h>
#include <app/qzenpluginlog.h>
#include <app/qzensettingkeys.h>
#include <app/qzensubscriptionproxy.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uadiscovery.h>
#include <uaclient/uasession.h>
#include <uaclient/uasubscription.h>
#include <uawidgets/qzenuastring.h>

#include <opcua_identifiers.h>


#include <QHash>
#include <QUrl>
#include <QTreeWidgetItem>

using namespace UaClientSdk;
using namespace qzendiagnostic;
using Qzen::toQString;
using Qzen::toUaString;

namespace {

// Numeric ids in namespace 0. monitorSessionAndSubscriptionCounts monitors these two nodes only to
// learn that a count changed; their values are not put into rows.
constexpr quint32 kCurrentSessionCount = 2277;
constexpr quint32 kCurrentSubscriptionCount = 2285;

// One pass of TranslateBrowsePathsToNodeIds with the names in `ns`; one node id per path (null
// where a path did not resolve to exactly one target) or empty when the call failed (its status in
// `failed`, when given) or nothing resolved.
QList<UaNodeId> translateOnce(UaSession& session, ServiceSettings& settings, const QList<UaNodeId>& starts,
    const QList<QStringList>& paths, OpcUa_UInt16 ns, OpcUa_StatusCode* failed = nullptr)
{
    UaBrowsePaths request;
    if (request.allocate(quint32(paths.size())) != OpcUa_Good)
        return {};
    // `starts` and `paths` run in parallel, so both must have the same size. Each name of a path
    // becomes one hop over any hierarchical reference, followed forward, and all names share the
    // one namespace index.
    for (int i = 0; i < paths.size(); ++i) {
        starts.at(i).copyOut(&request[quint32(i)].StartingNode);
        UaRelativePathElements elements;
        elements.allocate(quint32(paths.at(i).size()));
        for (int j = 0; j < paths.at(i).size(); ++j) {
            OpcUa_RelativePathElement& element = elements[quint32(j)];
            UaNodeId(OpcUaId_HierarchicalReferences, 0).copyOut(&element.ReferenceTypeId);
            element.IsInverse = OpcUa_False;
            element.IncludeSubtypes = OpcUa_True;
            UaQualifiedName(toUaString(paths.at(i).at(j)), ns).copyOut(&element.TargetName);
        }
        // The length is read before releaseRaw takes the array out of its wrapper; from then on
        // the request holds the raw elements.
        request[quint32(i)].RelativePath.NoOfElements = OpcUa_Int32(elements.length());
        request[quint32(i)].RelativePath.Elements = elements.releaseRaw();
    }
    UaBrowsePathResults results;
    UaDiagnosticInfos diagnostics;
    const UaStatus status = session.translateBrowsePathsToNodeIds(settings, request, results, diagnostics);
    // A result count that differs from the request counts as a failure too, because results are
    // matched to paths by position alone. With no bad status to report, BadUnexpectedError stands
    // in, so `failed` is bad whenever this branch was taken.
    if (!OpcUa_IsGood(status.statusCode()) || results.length() != request.length()) {
        if (failed)
            *failed = OpcUa_IsBad(status.statusCode()) ? status.statusCode() : OpcUa_BadUnexpectedError;
        return {};
    }
    // Positions are kept by null ids: for three paths of which the second has two targets, the
    // list is {first, null, third}. If all three fail to resolve, the list is empty instead, which
    // callers take as the cue to try another namespace index.
    QList<UaNodeId> nodes;
    bool resolved = false;
    for (quint32 i = 0; i < results.length(); ++i) {
        const OpcUa_BrowsePathResult& result = results[i];
        if (OpcUa_IsGood(result.StatusCode) && result.NoOfTargets == 1 && result.Targets) {
            nodes.append(UaNodeId(result.Targets[0].TargetId.NodeId));
            resolved = true;
        } else {
            nodes.append(UaNodeId());
        }
    }
    return resolved ? nodes : QList<UaNodeId>();
}

// GetEndpoints of one discovery URL (through the session when it is the URL the session was
// asked for), then once more with the connected host when that failed.
// A URL whose endpoints could not be had is added to `failed` (when given) as (URL, status).
QVector<UaEndpointDescription> endpointsWithFallback(UaSession& session, ServiceSettings& settings, const QString& url,
    const QString& connectedHost, QList<QPair<QString, QString>>* replaced,
    QList<QPair<QString, OpcUa_StatusCode>>* failed = nullptr)
{
    UaEndpointDescriptions endpoints;
    UaStatus status;
    // The comparison is on the exact text. A URL that differs only in spelling from the session's
    // goes through a separate discovery connection.
    if (toQString(session.endpointUrl()) == url) {
        status = session.getEndpoints(settings, endpoints);
    } else {
        UaDiscovery discovery;
        ChannelSecurityInfo security;
        status = discovery.getEndpoints(settings, toUaString(url), security, endpoints);
    }
    if (!OpcUa_IsGood(status.statusCode())) {
        QUrl other(url);
        const QString host = other.host();
        // Only the host changes; nothing is tried when there is no other host to try.
        if (connectedHost.isEmpty() || host == connectedHost) {
            if (failed)
                failed->append({url, status.statusCode()});
            return {};
        }
        // Noted before the second attempt, so a replacement is listed even if the connected host
        // does not answer either. With URL host "a" and connected host "b" the pair is (a, b);
        // scheme, port and path of the URL stay as they were. Failures are still reported under
        // the original URL.
        replaced->append({host, connectedHost});
        other.setHost(connectedHost);
        UaDiscovery discovery;
        ChannelSecurityInfo security;
        status = discovery.getEndpoints(settings, toUaString(other.toString()), security, endpoints);
        if (!OpcUa_IsGood(status.statusCode())) {
            if (failed)
                failed->append({url, status.statusCode()});
            return {};
        }
    }
    QVector<UaEndpointDescription> result;
    for (quint32 i = 0; i < endpoints.length(); ++i)
        result.append(UaEndpointDescription(endpoints[i]));
    return result;
}

} // namespace

// Gives one row per discovery URL, in record order, and asks each distinct URL at most once
// through `endpointsOf`. For the URLs a, b, a the callback runs for a and b, and the third row
// takes the endpoints of row 0. Once kMaxDiscoveryUrlsAsked distinct URLs were asked, a new URL
// still gets its row, but without endpoints, and is counted in `notAsked`.
QVector<QzenDiscoveryApplication> qzendiagnostic::discoveryApplications(const UaApplicationDescriptions& records,
    const std::function<QVector<UaEndpointDescription>(const QString& url)>& endpointsOf, int* notAsked)
{
    QVector<QzenDiscoveryApplication> applications;
    QHash<QString, int> asked; // URL -> the first row that asked it
    *notAsked = 0;
    for (quint32 i = 0; i < records.length(); ++i) {
        const OpcUa_ApplicationDescription& raw = records[i];
        // A record without discovery URLs yields no row at all.
        if (raw.NoOfDiscoveryUrls <= 0 || !raw.DiscoveryUrls)
            continue;
        const UaApplicationDescription record(raw);
        for (OpcUa_Int32 j = 0; j < raw.NoOfDiscoveryUrls; ++j) {
            QzenDiscoveryApplication application;
            application.record = record;
            application.discoveryUrl = toQString(raw.DiscoveryUrls[j]);
            const auto known = asked.constFind(application.discoveryUrl);
            if (known != asked.constEnd()) {
                application.endpoints = applications.at(known.value()).endpoints;
            } else if (asked.size() < kMaxDiscoveryUrlsAsked) {
                // The current size is the index this row will have after the append at the end of
                // the loop body. The URL is entered whatever its answer, so one that failed is not
                // asked again for a later record.
                asked.insert(application.discoveryUrl, applications.size());
                application.endpoints = endpointsOf(application.discoveryUrl);
            } else {
                // Counts rows, not distinct URLs: such a URL is not entered in `asked`, so it
                // counts again each time it appears.
                ++*notAsked;
            }
            applications.append(application);
        }
    }
    return applications;
}

namespace {

// Reduces a reference to the parts the trees use. Of the expanded node ids only the inner NodeId
// is kept, not the server index or namespace URI, and of the browse name only the text, not its
// namespace index.
QzenDiagnosticReference referenceOf(const OpcUa_ReferenceDescription& description)
{
    QzenDiagnosticReference reference;
    reference.nodeId = UaNodeId(description.NodeId.NodeId);
    reference.typeDefinition = UaNodeId(description.TypeDefinition.NodeId);
    reference.displayName = toQString(description.DisplayName.Text);
    reference.browseName = toQString(description.BrowseName.Name);
    return reference;
}

// Hierarchical children of a node, all pages (worker only).
QVector<QzenDiagnosticReference> browseNow(UaSession& session, ServiceSettings& settings, const UaNodeId& node,
    quint32 nodeClassMask, QzenBrowseAllResult* outcome = nullptr)
{
    QVector<QzenDiagnosticReference> references;
    BrowseParameters parameters;
    // Zero sets no client limit per node. The server may still split the list into pages, which is
    // why the references are gathered by a callback per page.
    parameters.maxReferencesToReturn = 0;
    parameters.browseDirection = OpcUa_BrowseDirection_Forward;
    parameters.referenceTypeId = UaNodeId(OpcUaId_HierarchicalReferences, 0);
    parameters.includeSubtypes = OpcUa_True;
    parameters.nodeClassMask = nodeClassMask;
    parameters.resultMask = OpcUa_BrowseResultMask_All;
    const QzenBrowseAllResult result =
        qzenBrowseAll(session, settings, node, parameters, [&references](const UaReferenceDescriptions& page) {
            for (quint32 i = 0; i < page.length(); ++i)
                references.append(referenceOf(page[i]));
            return true;
        });
    // The references collected so far are returned even when browsing ended early; a caller that
    // must tell a partial list from a full one has to pass `outcome`.
    if (outcome)
        *outcome = result;
    return references;
}

// The hierarchical children of several nodes with one Browse call; a node whose result is not
// complete in that call (failed, or more pages) is browsed on its own (worker only).
QVector<QVector<QzenDiagnosticReference>> browseManyNow(
    UaSession& session, ServiceSettings& settings, const QList<UaNodeId>& nodes, quint32 nodeClassMask)
{
    // Both vectors are indexed like `nodes`. Whatever is not marked done by the joint call falls
    // to the loop at the end, so a failed allocation or a refused call only costs speed, not
    // results.
    QVector<QVector<QzenDiagnosticReference>> all(nodes.size());
    QVector<bool> done(nodes.size(), false);
    UaBrowseDescriptions descriptions;
    if (!nodes.isEmpty() && OpcUa_IsGood(descriptions.allocate(quint32(nodes.size())))) {
        for (int i = 0; i < nodes.size(); ++i) {
            OpcUa_BrowseDescription& description = descriptions[quint32(i)];
            nodes.at(i).copyOut(&description.NodeId);
            description.BrowseDirection = OpcUa_BrowseDirection_Forward;
            UaNodeId(OpcUaId_HierarchicalReferences, 0).copyOut(&description.ReferenceTypeId);
            description.IncludeSubtypes = OpcUa_True;
            description.NodeClassMask = nodeClassMask;
            description.ResultMask = OpcUa_BrowseResultMask_All;
        }
        BrowseParameters defaults;
        UaBrowseResults results;
        UaDiagnosticInfos diagnostics;
        UaByteStringArray continuationPoints;
        int open = 0;
        if (OpcUa_IsGood(
                session.browseList(settings, defaults.view, 0, descriptions, results, diagnostics).statusCode())
            && results.length() == descriptions.length()) {
            for (quint32 i = 0; i < results.length(); ++i) {
                const OpcUa_BrowseResult& result = results[i];
                if (!OpcUa_IsGood(result.StatusCode))
                    continue;
                // The first page is left aside, since the browse of this node alone starts over
                // and brings it again. The point is only counted here, to size the array for the
                // release below.
                if (result.ContinuationPoint.Length > 0) {
                    ++open;
                    continue;
                }
                for (OpcUa_Int32 k = 0; k < result.NoOfReferences && result.References; ++k)
                    all[int(i)].append(referenceOf(result.References[k]));
                // Set for an empty list too, so a node that simply has no children is not browsed
                // a second time.
                done[int(i)] = true;
            }
            // Points handed out are released; those nodes are browsed again on their own.
            if (open > 0 && OpcUa_IsGood(continuationPoints.allocate(quint32(open)))) {
                quint32 j = 0;
                // The condition must be the same as the one that counted `open`; otherwise `j`
                // would run past the allocated array or leave empty points in the request.
                for (quint32 i = 0; i < results.length(); ++i)
                    if (OpcUa_IsGood(results[i].StatusCode) && results[i].ContinuationPoint.Length > 0)
                        OpcUa_ByteString_CopyTo(&results[i].ContinuationPoint, &continuationPoints[j++]);
                UaBrowseResults released;
                session.browseListNext(settings, OpcUa_True, continuationPoints, released, diagnostics);
            }
        }
    }
    for (int i = 0; i < nodes.size(); ++i)
        if (!done.at(i))
            all[i] = browseNow(session, settings, nodes.at(i), nodeClassMask);
    return all;
}

// The Values of the nodes; empty when the read failed as a whole (worker only).
QVector<UaDataValue> readNow(UaSession& session, ServiceSettings& settings, const QList<UaNodeId>& nodes)
{
    UaReadValueIds toRead;
    toRead.allocate(quint32(nodes.size()));
    for (int i = 0; i < nodes.size(); ++i) {
        nodes.at(i).copyOut(&toRead[quint32(i)].NodeId);
        toRead[quint32(i)].AttributeId = QzenAttribute::Value;
    }
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    // A maximum age of 0 asks the server for a fresh value rather than a cached one. Timestamps
    // are not requested.
    const UaStatus status = session.read(settings, 0.0, OpcUa_TimestampsToReturn_Neither, toRead, values, diagnostics);
    QVector<UaDataValue> results;
    if (OpcUa_IsGood(status.statusCode()) && values.length() == toRead.length()) {
        results.reserve(int(values.length()));
        for (quint32 i = 0; i < values.length(); ++i)
            results.append(UaDataValue(values[i]));
        return results;
    }
    // A failed call (refused, timed out, a wrong count) gives each node the failure, so its row
    // tells why it stays empty.
    OpcUa_DataValue failed;
    // A C struct has undefined contents until it is initialized, so this has to come before the
    // status is set and the value is wrapped.
    OpcUa_DataValue_Initialize(&failed);
    failed.StatusCode = OpcUa_IsBad(status.statusCode()) ? status.statusCode() : OpcUa_BadUnexpectedError;
    // Both branches thus return exactly one value per node, in node order. readItems indexes its
    // rows by it, and sessionSubscriptions cuts the list into slices by position.
    results.fill(UaDataValue(failed), nodes.size());
    return results;
}

} // namespace

// What the work on the worker thread keeps between its items.
struct QzenDiagnosticService::WorkerSide {
    // Created, used and cleared by work items on the worker thread; null means there is no
    // subscription. The destructor looks at it from outside only after the worker has settled.
    // Work items hold the struct by shared pointer, so it outlives the service if they do.
    UaSubscription* subscription = nullptr;
};

QzenDiagnosticService::QzenDiagnosticService(QzenApplicationInterface* app, QObject* parent)
    : QObject(parent), m_app(app), m_worker(app), m_rows(new QObject(this)),
      m_workerSide(std::make_shared<WorkerSide>()),
      m_proxy(new QzenSubscriptionProxy(this))
{
}

// The order matters: the proxy is detached first, so no notification is passed on to an object
// being destroyed, and reset queues the deletion of the subscription before the wait that lets it
// run.
QzenDiagnosticService::~QzenDiagnosticService()
{
    m_proxy->detach();
    reset();
    // The queued work first, the subscription's deletion among it (bounded).
    const bool settled = m_worker.wait();
    m_worker.close();
    // Otherwise a subscription its session still holds names the proxy: it stays.
    if (settled && !m_workerSide->subscription)
        delete m_proxy;
}

// Switches to another project server. reset comes before the new id is stored, because submit
// posts to m_serverId and the old subscription has to be deleted on the old server's session.
void QzenDiagnosticService::setServer(int projectServerId)
{
    reset();
    m_serverId = projectServerId;
    if (m_app) {
        // A setting that does not read as a number leaves the earlier timeout in place. Both
        // timeouts only take effect in the next createDiagnosticSubscription.
        bool ok = false;
        const qint32 sessionTimeout = m_app->setting(QLatin1String(QzenSettingKey::SessionTimeout)).toInt(&ok);
        if (ok)
            m_sessionTimeout = sessionTimeout;
        const quint32 publish = m_app->setting(QLatin1String(QzenSettingKey::PublishTimeout)).toUInt(&ok);
        if (ok)
            m_publishTimeout = publish;
    }
}

// Every service call passes through here. The closure returned by the work is tied to the m_rows
// of this moment, so invalidateRows can cancel its delivery. Without a server the work is
// discarded and no `done` runs, so methods with a callback check for that themselves beforehand.
void QzenDiagnosticService::submit(Work work)
{
    if (m_serverId < 0)
        return;
    m_worker.post(m_rows, quint32(m_serverId), std::move(work));
}

// Calls `done` at once with true when the subscription exists already and with false when there is
// no server; otherwise it is called later with the outcome. Item methods do nothing useful before
// that, since m_subscriptionId is still 0.
void QzenDiagnosticService::createDiagnosticSubscription(std::function<void(bool)> done)
{
    if (m_serverId < 0 || m_subscriptionId != 0) {
        if (done)
            done(m_subscriptionId != 0);
        return;
    }
    SubscriptionParameters parameters;
    parameters.publishingInterval = kPublishingInterval;
    parameters.lifetimeCount = lifetimeCount(m_sessionTimeout, kPublishingInterval);
    parameters.maxKeepAliveCount = keepAliveCount(m_publishTimeout, kPublishingInterval);
    // Zero means no limit on the notifications in one publish response.
    parameters.maxNotificationsPerPublish = 0;
    parameters.priority = 0;
    // The handle is taken by value now. Notifications carry it back, and dataChange compares it
    // with the present one to recognise those of a subscription that was reset since.
    submit([this, side = m_workerSide, proxy = m_proxy, handle = m_subscriptionHandle, parameters, done](
               UaSession& session, ServiceSettings& settings) mutable -> QzenWorker::Apply {
        // Two calls can both get past the check of m_subscriptionId, because it is set only when
        // the first result arrives. The second work item then finds the subscription here and
        // reports its id instead of creating another.
        if (!side->subscription) {
            UaSubscription* subscription = nullptr;
            const UaStatus status
                = session.createSubscription(settings, proxy, handle, parameters, OpcUa_True, &subscription);
            if (status.isGood() && subscription)
                side->subscription = subscription;
        }
        const quint32 id = side->subscription ? side->subscription->subscriptionIdentifier() : 0;
        return [this, id, done] {
            m_subscriptionId = id;
            if (done)
                done(id != 0);
        };
    });
}

// Reads each node once and shows the value in the row at the same position. The row pointers are
// held until the result arrives, so invalidateRows must be called before rows are deleted while a
// read is pending.
void QzenDiagnosticService::readItems(
    const QList<UaNodeId>& nodes, const QList<QTreeWidgetItem*>& rows, std::function<void()> done)
{
    // No nodes at all means they could not be found, and the rows are marked so. Lists of
    // different length cannot be paired, so the rows stay untouched; `done` runs in both cases.
    if (nodes.isEmpty() || nodes.size() != rows.size()) {
        if (nodes.isEmpty()) {
            for (QTreeWidgetItem* row : rows)
                markMissing(row);
        }
        if (done)
            done();
        return;
    }
    if (m_serverId < 0) {
        if (done)
            done();
        return;
    }
    readValues(nodes, [rows, done](const QVector<UaDataValue>& results) {
        for (int i = 0; i < results.size(); ++i)
            showDataValue(rows.at(i), results.at(i));
        if (done)
            done();
    });
}

// `done` must be callable, as it is invoked without a check. It runs before this method returns,
// with an empty list, when there is no server or no node; otherwise it runs later with one value
// per node, failed ones included.
void QzenDiagnosticService::readValues(
    const QList<UaNodeId>& nodes, std::function<void(const QVector<UaDataValue>&)> done)
{
    if (m_serverId < 0 || nodes.isEmpty()) {
        done({});
        return;
    }
    submit([=](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
        const QVector<UaDataValue> results = readNow(session, settings, nodes);
        return [results, done]() { done(results); };
    });
}

// Creates one monitored item per node and shows its changes in the row at the same position.
// `items` is filled only when the result arrives, as monitored item id to client handle, so the
// map must live until then or until invalidateRows. unsubscribeItems needs the keys for the server
// and the values for the row lookup.
void QzenDiagnosticService::subscribeItems(const QList<UaNodeId>& nodes, const QList<QTreeWidgetItem*>& rows,
    QMap<quint32, quint32>* items, std::function<void()> done)
{
    if (nodes.isEmpty()) {
        for (QTreeWidgetItem* row : rows)
            markMissing(row);
        if (done)
            done();
        return;
    }
    items->clear();
    if (m_subscriptionId == 0 || nodes.size() != rows.size()) {
        if (done)
            done();
        return;
    }
    // The handles are entered before the work is queued, because the first notification may be
    // delivered before the result of the creation. Entered later, that first value would find no
    // row and be lost.
    QVector<quint32> handles;
    for (int i = 0; i < nodes.size(); ++i) {
        const quint32 handle = m_nextClientHandle++;
        handles.append(handle);
        m_clientHandleItems.insert(handle, rows.at(i));
    }
    submit([=, side = m_workerSide](UaSession&, ServiceSettings& settings) -> QzenWorker::Apply {
        QVector<quint32> ids;
        // Both lists stay empty unless the call answered for every item, and the closure below
        // reads an empty `ids` as the failure of the whole call.
        QVector<OpcUa_StatusCode> codes;
        // Why no item was made at all (the subscription gone, the service refused or answered short).
        OpcUa_StatusCode failed = OpcUa_BadInvalidState;
        if (side->subscription) {
            UaMonitoredItemCreateRequests requests;
            requests.allocate(quint32(nodes.size()));
            for (int i = 0; i < nodes.size(); ++i) {
                OpcUa_MonitoredItemCreateRequest& request = requests[quint32(i)];
                nodes.at(i).copyOut(&request.ItemToMonitor.NodeId);
                request.ItemToMonitor.AttributeId = QzenAttribute::Value;
                request.MonitoringMode = OpcUa_MonitoringMode_Reporting;
                request.RequestedParameters.ClientHandle = handles.at(i);
                request.RequestedParameters.SamplingInterval = kPublishingInterval;
                request.RequestedParameters.QueueSize = 0;
                request.RequestedParameters.DiscardOldest = OpcUa_True;
            }
            UaMonitoredItemCreateResults results;
            const UaStatus status = side->subscription->createMonitoredItems(
                settings, OpcUa_TimestampsToReturn_Neither, requests, results);
            if (OpcUa_IsGood(status.statusCode()) && results.length() == requests.length()) {
                for (quint32 i = 0; i < results.length(); ++i) {
                    ids.append(results[i].MonitoredItemId);
                    codes.append(results[i].StatusCode);
                }
            } else {
                failed = OpcUa_IsBad(status.statusCode()) ? status.statusCode() : OpcUa_BadUnexpectedError;
            }
        }
        return [=]() {
            if (ids.isEmpty()) {
                // No item at all: every row says so, and its handle is not kept for values that never come.
                for (int i = 0; i < rows.size(); ++i) {
                    markNotSubscribed(rows.at(i), failed);
                    m_clientHandleItems.remove(handles.at(i));
                }
            }
            // An uncertain status counts as created. A single refused item marks only its own row:
            // with codes good, bad, good, the first and third go into `items` and the second row
            // shows the reason.
            for (int i = 0; i < ids.size(); ++i) {
                if (!OpcUa_IsBad(codes.at(i)))
                    items->insert(ids.at(i), handles.at(i));
                else
                    markNotSubscribed(rows.at(i), codes.at(i));
            }
            if (done)
                done();
        };
    });
}

// Stops the updates of the rows in `items`. The handles are forgotten at once, so values that
// still arrive before the server has deleted the items no longer reach a row.
void QzenDiagnosticService::unsubscribeItems(QMap<quint32, quint32>* items)
{
    if (items->isEmpty())
        return;
    for (quint32 handle : qAsConst(*items))
        m_clientHandleItems.remove(handle);
    // Without a subscription there is nothing to delete on the server. The ids are copied because
    // `items` is cleared before the work runs.
    if (m_subscriptionId != 0) {
        const QList<quint32> ids = items->keys();
        submit([ids, side = m_workerSide](UaSession&, ServiceSettings& settings) -> QzenWorker::Apply {
            if (!side->subscription)
                return {};
            UaUInt32Array toDelete;
            toDelete.allocate(quint32(ids.size()));
            for (int i = 0; i < ids.size(); ++i)
                toDelete[quint32(i)] = ids.at(i);
            UaStatusCodeArray results;
            side->subscription->deleteMonitoredItems(settings, toDelete, results);
            return {};
        });
    }
    items->clear();
}

// Watches the two count nodes for changes, which applyDataChange turns into signals. Their handles
// come from the same counter as those of rows but are not entered in m_clientHandleItems; that is
// how the two kinds are told apart. A handle of 0 means the count is not monitored.
void QzenDiagnosticService::monitorSessionAndSubscriptionCounts(std::function<void()> done)
{
    m_sessionCountHandle = 0;
    m_subscriptionCountHandle = 0;
    if (m_subscriptionId == 0) {
        if (done)
            done();
        return;
    }
    const quint32 sessionHandle = m_nextClientHandle++;
    const quint32 subscriptionHandle = m_nextClientHandle++;
    // Set before the work is queued, so a notification that overtakes the result of the creation
    // is recognised.
    m_sessionCountHandle = sessionHandle;
    m_subscriptionCountHandle = subscriptionHandle;
    submit([=, side = m_workerSide](UaSession&, ServiceSettings& settings) -> QzenWorker::Apply {
        bool sessionOk = false;
        bool subscriptionOk = false;
        if (side->subscription) {
            UaMonitoredItemCreateRequests requests;
            requests.allocate(2);
            const quint32 nodes[2] = {kCurrentSessionCount, kCurrentSubscriptionCount};
            const quint32 handles[2] = {sessionHandle, subscriptionHandle};
            for (quint32 i = 0; i < 2; ++i) {
                UaNodeId(nodes[i], 0).copyOut(&requests[i].ItemToMonitor.NodeId);
                requests[i].ItemToMonitor.AttributeId = QzenAttribute::Value;
                requests[i].MonitoringMode = OpcUa_MonitoringMode_Reporting;
                requests[i].RequestedParameters.ClientHandle = handles[i];
                requests[i].RequestedParameters.SamplingInterval = kPublishingInterval;
                requests[i].RequestedParameters.QueueSize = 0;
                requests[i].RequestedParameters.DiscardOldest = OpcUa_True;
            }
            UaMonitoredItemCreateResults results;
            const UaStatus status = side->subscription->createMonitoredItems(
                settings, OpcUa_TimestampsToReturn_Neither, requests, results);
            if (OpcUa_IsGood(status.statusCode()) && results.length() == 2) {
                sessionOk = OpcUa_IsGood(results[0].StatusCode);
                subscriptionOk = OpcUa_IsGood(results[1].StatusCode);
            }
        }
        // A handle is cleared only if it is still the one of this call. If the method was called
        // again meanwhile, the members hold newer handles, which a late failure of the first call
        // must not erase.
        return [=]() {
            if (!sessionOk && m_sessionCountHandle == sessionHandle)
                m_sessionCountHandle = 0;
            if (!subscriptionOk && m_subscriptionCountHandle == subscriptionHandle)
                m_subscriptionCountHandle = 0;
            if (done)
                done();
        };
    });
}

// Browses one node through all pages. `done` gets the children as far as they came together with
// the status, so a bad status can go with a list that is not empty. A list cut at the BrowseNext
// limit is told in the log, and its status is passed on as it is.
void QzenDiagnosticService::browseChildren(const UaNodeId& node, quint32 nodeClassMask,
    std::function<void(const QVector<QzenDiagnosticReference>&, OpcUa_StatusCode)> done)
{
    if (m_serverId < 0) {
        done({}, OpcUa_Good);
        return;
    }
    const int serverId = m_serverId;
    submit([=](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
        QzenBrowseAllResult outcome;
        const QVector<QzenDiagnosticReference> references = browseNow(session, settings, node, nodeClassMask, &outcome);
        return [references, done, outcome, node, serverId]() {
            // A list cut short by a failure or the BrowseNext limit is shown as far as it came, and told.
            if (OpcUa_IsBad(outcome.status) || outcome.truncated) {
                const QString text = OpcUa_IsBad(outcome.status)
                    ? tr("Browsing the children of '%1' failed (%2): the list shown is incomplete")
                          .arg(toQString(node.xmlText()), toQString(UaStatusCode::displayText(outcome.status)))
                    : tr("Browsing the children of '%1' stopped at the BrowseNext limit: the list shown is incomplete")
                          .arg(toQString(node.xmlText()));
                QzenPluginLog(QObject::tr("ServerDiagnostic Plugin"), serverId).warning(text);
            }
            done(references, outcome.status);
        };
    });
}

// Resolves one path per start node, first with names in namespace 0, then in namespace 1. `done`
// receives either an empty list or one id per path, then whether namespace 1 was used, then the
// status of a failed call.
void QzenDiagnosticService::translateBrowsePaths(const QList<UaNodeId>& startNodes,
    const QList<QStringList>& paths, std::function<void(const QList<UaNodeId>&, bool, OpcUa_StatusCode)> done)
{
    if (m_serverId < 0 || startNodes.size() != paths.size() || paths.isEmpty()) {
        done({}, false, OpcUa_Good);
        return;
    }
    submit([=](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
        OpcUa_StatusCode failed = OpcUa_Good;
        // A partial success ends the search: if one of three paths resolves in namespace 0, the
        // other two stay null and namespace 1 is not tried. sessionSubscriptions, in contrast,
        // repeats the search for single sessions.
        QList<UaNodeId> nodes = translateOnce(session, settings, startNodes, paths, 0, &failed);
        bool ns1 = false;
        // The second namespace index is for names that did not resolve, not for a call that failed.
        if (nodes.isEmpty() && OpcUa_IsGood(failed)) {
            nodes = translateOnce(session, settings, startNodes, paths, 1, &failed);
            ns1 = !nodes.isEmpty();
        }
        return [nodes, ns1, failed, done]() { done(nodes, ns1, failed); };
    });
}

// Collects for each session the node of its subscription diagnostics array, the references below
// it and their values. All is done in a few joint calls within one work item, rather than several
// calls per session. The result keeps the order of `sessions`; a session without an array stays in
// it with empty lists.
void QzenDiagnosticService::sessionSubscriptions(
    const QList<UaNodeId>& sessions, std::function<void(const QVector<QzenSessionSubscriptions>&)> done)
{
    if (m_serverId < 0 || sessions.isEmpty()) {
        done({});
        return;
    }
    submit([=](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
        QVector<QzenSessionSubscriptions> result(sessions.size());
        // One translation for all sessions, a second with namespace index 1 for those not found.
        QList<QStringList> paths;
        for (int i = 0; i < sessions.size(); ++i) {
            result[i].session = sessions.at(i);
            paths.append(QStringList{QStringLiteral("SubscriptionDiagnosticsArray")});
        }
        const QList<UaNodeId> found = translateOnce(session, settings, sessions, paths, 0);
        // `found` is empty when nothing resolved, hence the check of its size; all sessions are
        // then missing.
        QList<int> missing;
        for (int i = 0; i < sessions.size(); ++i) {
            if (i < found.size() && !found.at(i).isNullId())
                result[i].array = found.at(i);
            else
                missing.append(i);
        }
        if (!missing.isEmpty()) {
            QList<UaNodeId> starts;
            for (int i : qAsConst(missing))
                starts.append(sessions.at(i));
            // All paths are alike, so the first few serve for any selection of sessions. `missing`
            // maps the answers back: with missing {1, 4}, second.at(1) belongs to result[4].
            const QList<UaNodeId> second = translateOnce(session, settings, starts, paths.mid(0, starts.size()), 1);
            for (int k = 0; k < missing.size() && k < second.size(); ++k) {
                if (!second.at(k).isNullId()) {
                    result[missing.at(k)].array = second.at(k);
                    result[missing.at(k)].ns1 = true;
                }
            }
        }
        // The arrays in one browse, all their variables in one read.
        QList<UaNodeId> arrays;
        // Says which session each entry of `arrays` belongs to, since sessions without an array
        // are left out of the browse.
        QList<int> owners;
        for (int i = 0; i < result.size(); ++i) {
            if (!result.at(i).array.isNullId()) {
                arrays.append(result.at(i).array);
                owners.append(i);
            }
        }
        const QVector<QVector<QzenDiagnosticReference>> children = browseManyNow(session, settings, arrays, 2);
        QList<UaNodeId> variables;
        for (int k = 0; k < owners.size(); ++k) {
            result[owners.at(k)].references = children.at(k);
            for (const QzenDiagnosticReference& reference : children.at(k))
                variables.append(reference.nodeId);
        }
        const QVector<UaDataValue> values
            = variables.isEmpty() ? QVector<UaDataValue>() : readNow(session, settings, variables);
        if (values.size() == variables.size()) {
            // The values are one flat list in the order in which the references were appended. For
            // sessions with 3, 0 and 2 references the slices start at 0, 3 and 3 and take 3, 0 and
            // 2 values.
            int next = 0;
            for (QzenSessionSubscriptions& entry : result) {
                entry.values = values.mid(next, entry.references.size());
                next += entry.references.size();
            }
        }
        return [result, done]() { done(result); };
    });
}

// Asks the server for the applications it knows and then for the endpoints behind their discovery
// URLs. `done` receives the rows, the (host, replacement) pairs, the number of rows not asked, the
// status of FindServers and the URLs that failed. When FindServers itself fails, the rows are
// empty and only its status tells why.
void QzenDiagnosticService::discover(
    std::function<void(const QVector<QzenDiscoveryApplication>&, const QList<QPair<QString, QString>>&, int,
        OpcUa_StatusCode, const QList<QPair<QString, OpcUa_StatusCode>>&)> done)
{
    if (m_serverId < 0) {
        done({}, {}, 0, OpcUa_Good, {});
        return;
    }
    submit([=](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
        QVector<QzenDiscoveryApplication> applications;
        QList<QPair<QString, QString>> replaced;
        QList<QPair<QString, OpcUa_StatusCode>> failed;
        int notAsked = 0;
        // Taken from the endpoint the session is really connected to. Its host is known to be
        // reachable from here, while a discovery URL may name one that this machine cannot
        // resolve.
        const QString connectedHost = QUrl(toQString(session.connectedEndpointUrl())).host();
        UaApplicationDescriptions records;
        const OpcUa_StatusCode found = session.findServers(settings, records).statusCode();
        if (OpcUa_IsGood(found)) {
            // The callback may capture by reference, as discoveryApplications calls it only while
            // it runs.
            applications = discoveryApplications(
                records,
                [&](const QString& url) {
                    return endpointsWithFallback(session, settings, url, connectedHost, &replaced, &failed);
                },
                &notAsked);
        }
        return [applications, replaced, notAsked, found, failed, done]() {
            done(applications, replaced, notAsked, found, failed);
        };
    });
}

// Gives one endpoint list per URL, in the order of `urls`. A URL that could not be asked yields an
// empty list, so positions stay aligned, and its status is not reported. Repeated URLs are asked
// again, unlike in discover.
void QzenDiagnosticService::endpointsOf(const QStringList& urls, const QString& connectedHost,
    std::function<void(const QVector<QVector<UaEndpointDescription>>&, const QList<QPair<QString, QString>>&)> done)
{
    if (m_serverId < 0) {
        done({}, {});
        return;
    }
    submit([=](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
        QVector<QVector<UaEndpointDescription>> endpoints;
        QList<QPair<QString, QString>> replaced;
        for (const QString& url : urls)
            endpoints.append(endpointsWithFallback(session, settings, url, connectedHost, &replaced));
        return [endpoints, replaced, done]() { done(endpoints, replaced); };
    });
}

void QzenDiagnosticService::enumDefinition(const UaNodeId& dataType, std::function<void(const UaEnumDefinition&)> done)
{
    if (m_serverId < 0) {
        done(UaEnumDefinition());
        return;
    }
    submit([=](UaSession& session, ServiceSettings&) -> QzenWorker::Apply {
        const UaEnumDefinition definition = session.getEnumDefinition(dataType);
        return [definition, done]() { done(definition); };
    });
}

// Returns to the state without a subscription while keeping the server. Callbacks still pending
// are dropped, not called. The deletion is queued behind earlier work, so a creation that has not
// run yet is cleaned up as well.
void QzenDiagnosticService::reset()
{
    // Notifications already queued carry the former handle and are discarded in dataChange. This
    // is needed because client handles start at 1 again and would otherwise match new rows.
    ++m_subscriptionHandle;
    invalidateRows();
    m_clientHandleItems.clear();
    m_nextClientHandle = 1;
    m_sessionCountHandle = 0;
    m_subscriptionCountHandle = 0;
    submit([side = m_workerSide](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
        if (side->subscription)
            session.deleteSubscription(settings, &side->subscription, 0);
        // Cleared whatever the deletion returned, so the next createDiagnosticSubscription makes a
        // new subscription instead of using the old one.
        side->subscription = nullptr;
        return {};
    });
    m_subscriptionId = 0;
}

// To be called before rows with pending results are deleted, since the closures hold bare row
// pointers. The `done` callbacks of that work are not called either. Monitored rows are not
// covered: their handles stay until unsubscribeItems or reset.
void QzenDiagnosticService::invalidateRows()
{
    // Results still on their way hand over to the old receiver and are dropped with it.
    delete m_rows;
    m_rows = new QObject(this);
}

// Lets go of the server before its session ends; this blocks the calling thread while it waits for
// the worker.
void QzenDiagnosticService::detachSession()
{
    if (m_serverId < 0)
        return;
    // The work queued for the server is dropped; the deletion of the subscription is waited for.
    m_worker.drain(quint32(m_serverId));
    // Must follow the drain, which would otherwise drop the deletion queued here, and must come
    // before m_serverId is cleared, because submit ignores work without a server.
    reset();
    m_worker.wait();
    // A subscription the deletion did not reach goes with its session; later work starts afresh.
    m_workerSide = std::make_shared<WorkerSide>();
    m_serverId = -1;
}

// Called by way of the subscription's proxy. It touches no row and no member itself; it gathers
// the changes and queues them to the thread this object lives in.
void QzenDiagnosticService::dataChange(OpcUa_UInt32 clientSubscriptionHandle,
    const UaMonitoredItemNotifications& dataNotifications, const UaDiagnosticInfos&)
{
    // The queued closure runs after this call has returned, so it takes its own list along instead
    // of referring to the notification.
    QVector<QPair<quint32, UaDataValue>> changes;
    changes.reserve(int(dataNotifications.length()));
    for (quint32 i = 0; i < dataNotifications.length(); ++i)
        changes.append({dataNotifications[i].ClientHandle, UaDataValue(dataNotifications[i].Value)});
    // One queued call per notification message; it is dropped when this object is gone, and its
    // handles mean nothing once the subscription was reset (handles start at 1 again).
    QMetaObject::invokeMethod(
        this,
        [this, changes, clientSubscriptionHandle]() {
            if (clientSubscriptionHandle != m_subscriptionHandle)
                return;
            for (const auto& change : changes)
                applyDataChange(change.first, change.second);
        },
        Qt::QueuedConnection);
}

// Rows come first, then the two counts. The test against 0 is needed because an unmonitored count
// also has handle 0. For a count only the change is signalled, not the value; a handle known to
// neither, such as one just unsubscribed, is ignored.
void QzenDiagnosticService::applyDataChange(quint32 clientHandle, const UaDataValue& value)
{
    if (QTreeWidgetItem* row = m_clientHandleItems.value(clientHandle, nullptr))
        showDataValue(row, value);
    else if (clientHandle == m_sessionCountHandle && clientHandle != 0)
        emit sessionCountChanged();
    else if (clientHandle == m_subscriptionCountHandle && clientHandle != 0)
        emit subscriptionCountChanged();
}
