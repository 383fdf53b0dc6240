// The service side of the server diagnostics document: one subscription on the shown server's
// session (100 ms) whose items are bound to tree rows, and reads, browses and browse-path
// translations of diagnostic nodes. Every service call runs on the object's QzenWorker; results
// are dropped when the object was reset in between (its rows may be gone).
#pragma once

#include <uabase/uadatavalue.h>
#include <uabase/uaenumdefinition.h>
#include <uabase/uanodeid.h>
#include <uabase/uastring.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uastructures.h>
#include <uaclient/uasessioncallback.h>

#include <app/qzenworker.h>

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class QzenApplicationInterface;
class QzenSubscriptionProxy;
class QTreeWidgetItem;

// One child reference of a browsed node.
struct QzenDiagnosticReference {
    UaNodeId nodeId;
    UaNodeId typeDefinition;
    QString displayName;
    QString browseName;
};

// One FindServers record with one of its discovery URLs, and what that URL answered to GetEndpoints.
struct QzenDiscoveryApplication {
    UaApplicationDescription record;
    QString discoveryUrl;
    QVector<UaEndpointDescription> endpoints;
};

namespace qzendiagnostic {

// Distinct discovery URLs of one FindServers answer that are asked for their endpoints: each
// call may wait for the call time-out (twice with the host retry), and the answer comes from
// the server.
constexpr int kMaxDiscoveryUrlsAsked = 50;

// The application rows of a FindServers answer, one per record and discovery URL in order (a
// record without URLs gives none). `endpointsOf` is called once per distinct URL, for the first
// kMaxDiscoveryUrlsAsked of them; the rows of the URLs beyond keep no endpoints and are counted
// in `notAsked`.
QVector<QzenDiscoveryApplication> discoveryApplications(const UaApplicationDescriptions& records,
    const std::function<QVector<UaEndpointDescription>(const QString& url)>& endpointsOf, int* notAsked);

} // namespace qzendiagnostic

// What one session's SubscriptionDiagnosticsArray holds: its children (unfiltered) and their
// values (one per child, or none when the read failed as a whole).
struct QzenSessionSubscriptions {
    UaNodeId session;
    UaNodeId array; // null when the path did not resolve
    bool ns1 = false; // the path resolved only with namespace index 1
    QVector<QzenDiagnosticReference> references;
    QVector<UaDataValue> values;
};

class QzenDiagnosticService : public QObject, public UaClientSdk::UaSubscriptionCallback
{
    Q_OBJECT
public:
    static constexpr double kPublishingInterval = 100.0;

    explicit QzenDiagnosticService(QzenApplicationInterface* app, QObject* parent = nullptr);
    ~QzenDiagnosticService() override;

    // The project server whose session is used from now on (-1: none). Resets first.
    void setServer(int projectServerId);
    int serverId() const { return m_serverId; }

    // Creates the diagnostic subscription unless there is one; `done` gets whether it exists.
    void createDiagnosticSubscription(std::function<void(bool)> done = {});
    bool hasSubscription() const { return m_subscriptionId != 0; }
    quint32 subscriptionId() const { return m_subscriptionId; }
    // The client handle of the current subscription; notifications of earlier ones are dropped.
    quint32 clientSubscriptionHandle() const { return m_subscriptionHandle; }

    // Reads the Value of each node once and shows it in its row (equal lengths).
    void readItems(const QList<UaNodeId>& nodes, const QList<QTreeWidgetItem*>& rows, std::function<void()> done = {});
    // Reads the Value of each node once; empty when the call failed as a whole.
    void readValues(const QList<UaNodeId>& nodes, std::function<void(const QVector<UaDataValue>&)> done);
    // One monitored item per node, bound to its row; `items` receives monitored item id ->
    // client handle of the items the server accepted.
    void subscribeItems(const QList<UaNodeId>& nodes, const QList<QTreeWidgetItem*>& rows,
        QMap<quint32, quint32>* items, std::function<void()> done = {});
    // Deletes the items of the map and unbinds their rows; the map is emptied.
    void unsubscribeItems(QMap<quint32, quint32>* items);
    // Monitors CurrentSessionCount and CurrentSubscriptionCount; their changes give the signals below.
    void monitorSessionAndSubscriptionCounts(std::function<void()> done = {});

    // Hierarchical children of a node (all pages of BrowseNext), in order, with the status of the
    // browse (Bad when it failed; the references are then those that came before).
    void browseChildren(const UaNodeId& node, quint32 nodeClassMask,
        std::function<void(const QVector<QzenDiagnosticReference>&, OpcUa_StatusCode)> done);
    // Resolves each path (browse names along hierarchical references) from its own starting node,
    // first with namespace index 0, then 1. The list has one node id per path (null for those not
    // found) or is empty when nothing resolved; `ns1` is true when only index 1 resolved. `failed`
    // is the status of a call that failed as a whole (its paths then not tried again with index 1).
    void translateBrowsePaths(const QList<UaNodeId>& startNodes, const QList<QStringList>& paths,
        std::function<void(const QList<UaNodeId>& nodes, bool ns1, OpcUa_StatusCode failed)> done);

    // Per session node: its SubscriptionDiagnosticsArray by path (namespace index 0, then 1), the
    // array's variables and their values; one job, in order.
    void sessionSubscriptions(
        const QList<UaNodeId>& sessions, std::function<void(const QVector<QzenSessionSubscriptions>&)> done);

    // FindServers through the session, then GetEndpoints of the discovery URLs of the records
    // (discoveryApplications); a URL that does not answer is tried once more with the host the
    // session is connected to. `replaced` lists the (old host, new host) pairs that were tried,
    // `notAsked` the rows left without GetEndpoints by the bound.
    // findServers is the status of the FindServers call (Good when there was none to make);
    // `failed` the discovery URLs whose GetEndpoints failed, with its last status.
    void discover(std::function<void(const QVector<QzenDiscoveryApplication>& applications,
            const QList<QPair<QString, QString>>& replaced, int notAsked, OpcUa_StatusCode findServers,
            const QList<QPair<QString, OpcUa_StatusCode>>& failed)>
            done);
    // GetEndpoints of the given discovery URLs with the same host fallback (no FindServers).
    void endpointsOf(const QStringList& urls, const QString& connectedHost,
        std::function<void(
            const QVector<QVector<UaEndpointDescription>>& endpoints, const QList<QPair<QString, QString>>& replaced)>
            done);

    // The enumeration definition of a data type as the session's dictionary knows it (may read
    // from the server, so it runs on the worker); empty when unknown.
    void enumDefinition(const UaNodeId& dataType, std::function<void(const UaEnumDefinition&)> done);

    // Deletes the subscription, forgets every binding and drops pending results; handles start at 1 again.
    void reset();
    // For a server about to be removed: drops its waiting work, deletes the subscription and waits
    // for that (bounded by the call time-out); no server afterwards.
    void detachSession();
    // Drops pending results without touching the subscription (the rows they point to go away).
    void invalidateRows();

    quint32 nextClientHandle() const { return m_nextClientHandle; }
    int boundRowCount() const { return m_clientHandleItems.size(); }
    // Whether no work is queued or running, nor its result on the way.
    bool idle() const { return m_worker.pending() == 0; }

    // Subscription callbacks (SDK thread).
    void subscriptionStatusChanged(OpcUa_UInt32, const UaStatus&) override { }
    void dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& dataNotifications,
        const UaDiagnosticInfos& diagnosticInfos) override;
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override { }

    // Shows one data change in its row (GUI thread); the count items give the signals below.
    void applyDataChange(quint32 clientHandle, const UaDataValue& value);

signals:
    void sessionCountChanged();
    void subscriptionCountChanged();

private:
    struct WorkerSide;
    using Work = QzenWorker::Work;
    // Posts work for the current server, its result handed to the current rows.
    void submit(Work work);

    QzenApplicationInterface* m_app;
    QzenWorker m_worker;
    // The receiver of the results: replaced when the rows they point to go away.
    QObject* m_rows;
    int m_serverId = -1;
    // The subscription lives in it, created, used and deleted on the worker only;
    // m_subscriptionId mirrors it on the GUI thread.
    std::shared_ptr<WorkerSide> m_workerSide;
    // The subscription's callback, detached when this object goes.
    QzenSubscriptionProxy* m_proxy;
    quint32 m_subscriptionId = 0;
    QMap<quint32, QTreeWidgetItem*> m_clientHandleItems;
    quint32 m_nextClientHandle = 1;
    quint32 m_sessionCountHandle = 0;
    quint32 m_subscriptionCountHandle = 0;
    // The client handle of the current subscription: raised by reset().
    quint32 m_subscriptionHandle = 0;
    qint32 m_sessionTimeout = 1200000;
    quint32 m_publishTimeout = 60000;
};
