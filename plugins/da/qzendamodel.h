// The table of the data access view: one row per monitored Value of a node, one subscription per
// server. All model changes happen on the GUI thread; service calls run on the model's QzenWorker
// (one at a time, in order) and their results come back to the GUI thread. Notifications arrive on
// SDK threads through a QzenSubscriptionProxy, are collected per client handle and handed over in
// batches.
#pragma once

#include <uabase/uadatavalue.h>
#include <uabase/uadatetime.h>
#include <uabase/uanodeid.h>
#include <uabase/uavariant.h>
#include <uaclient/uasessioncallback.h>
#include <uaclient/uasubscription.h>

#include <app/qzenconnectionstatus.h>
#include <app/qzenpluginlog.h>
#include <app/qzenworker.h>

#include <QAbstractItemModel>
#include <QHash>
#include <QPair>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <memory>

class QzenApplicationInterface;
class QzenSubscriptionProxy;
namespace UaClientSdk {
class UaSession;
} // namespace UaClientSdk

struct QzenDaItem {
    quint32 serverId = 0;
    UaNodeId nodeId;
    QString displayName;
    UaDataValue value;
    int connectionStatus = QzenDisconnected;
    quint32 monitoredItemId = 0;
    quint32 clientHandle = 0;
    double samplingInterval = 0;
    quint32 queueSize = 1;
    bool discardOldest = true;
    int monitoringMode = 2; // 0 Disabled, 1 Sampling, 2 Reporting
    // A DataChangeFilter, when hasFilter.
    bool hasFilter = false;
    quint32 filterTrigger = 1;
    quint32 deadbandType = 0;
    double deadbandValue = 0;
    // DataType and ValueRank of the node, read with the item's creation (null / -2 until then).
    UaNodeId dataType;
    int valueRank = -2;
    // A CreateMonitoredItems for the row is on its way.
    bool requested = false;
};
// Every member is a handle or a plain value: rows move bit for bit when the table grows or shrinks.
Q_DECLARE_TYPEINFO(QzenDaItem, Q_MOVABLE_TYPE);

class QzenDaModel : public QAbstractItemModel, public UaClientSdk::UaSubscriptionCallback
{
    Q_OBJECT
public:
    enum Column {
        NumberColumn,
        ServerColumn,
        NodeIdColumn,
        NameColumn,
        ValueColumn,
        TypeColumn,
        SourceTimeColumn,
        ServerTimeColumn,
        StatusColumn,
        ColumnCount
    };

    // The server id of rows restored for a server the project no longer has: no session, inert.
    static constexpr quint32 NoServer = 0xFFFFFFFFu;

    QzenDaModel(QzenApplicationInterface* app, bool showDate, QObject* parent = nullptr);
    ~QzenDaModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    bool dropMimeData(
        const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const QzenDaItem& item(int row) const { return m_items.at(row); }
    // The row with the monitoring parameters and the monitoring mode last asked for and not yet
    // answered by the server: a settings dialog opened meanwhile starts from them.
    QzenDaItem requestedItem(int row) const;
    const UaClientSdk::SubscriptionParameters& subscriptionSettings() const { return m_settings; }
    // The settings last asked for while the servers have not answered yet, else subscriptionSettings():
    // a settings dialog opened meanwhile starts from them.
    const UaClientSdk::SubscriptionParameters& requestedSubscriptionSettings() const
    {
        return m_settingsUnanswered > 0 ? m_requestedSettings : m_settings;
    }
    bool publishingEnabled() const { return m_publishingEnabled; }
    // The same for the publishing-enabled flag.
    bool requestedPublishingEnabled() const
    {
        return m_publishingUnanswered > 0 ? m_requestedPublishing : m_publishingEnabled;
    }

    // Every subscription is modified with these settings (each server revises its own copy). They
    // become the view's once a server took them (at once without a subscription); a server that
    // refused keeps what it ran, also for the subscriptions made for it later, and the refusal is
    // logged for it. A refusal by every server keeps the settings as they were. `taken` runs on the
    // GUI thread when a server took them.
    void setSubscriptionSettings(
        const UaClientSdk::SubscriptionParameters& settings, std::function<void()> taken = {});
    // The same for the publishing-enabled flag.
    void setPublishingEnabled(bool enabled, std::function<void()> taken = {});
    // What the server's subscription runs with (and is made with at a reconnect): its own settings
    // when it refused a change, else the view's.
    UaClientSdk::SubscriptionParameters serverSettings(quint32 serverId) const
    {
        return m_serverSettings.value(serverId, m_settings);
    }
    bool serverPublishingEnabled(quint32 serverId) const { return m_serverPublishing.value(serverId, m_publishingEnabled); }
    bool settingsChangePending() const { return m_settingsUnanswered > 0; }
    bool publishingChangePending() const { return m_publishingUnanswered > 0; }
    // The servers whose subscription runs with settings or a publishing state of its own.
    QList<quint32> serversWithOwnSettings() const { return m_serverSettings.keys(); }
    QList<quint32> serversWithOwnPublishing() const { return m_serverPublishing.keys(); }
    // A server's own settings or publishing state read from a project (before its rows are added).
    void setServerSettings(quint32 serverId, const UaClientSdk::SubscriptionParameters& settings);
    void setServerPublishingEnabled(quint32 serverId, bool enabled);
    // Sampling interval, queue size, discard policy and filter of `parameters` for the given rows:
    // monitored rows through ModifyMonitoredItems (the server's revision is kept, a refused row stays
    // as it was), pending rows at once. `changed` runs on the GUI thread for each row that took them
    // (a caller that wants it once guards it itself, as it may spread one change over several calls).
    void setMonitoringParameters(
        const QList<int>& rows, const QzenDaItem& parameters, std::function<void()> changed = {});
    // Monitored rows through SetMonitoringMode, pending rows at once; `changed` as above.
    void setMonitoringMode(const QList<int>& rows, int mode, std::function<void()> changed = {});
    // A new item with the plug-in's default settings.
    QzenDaItem defaultItem() const;

    // Appends rows (client handles are given here) and requests their monitored items when the
    // server is connected; rows of a disconnected server wait for its status 2.
    void addItems(quint32 serverId, const QList<QzenDaItem>& items) { appendItems(serverId, items, true); }
    // Adds one item after reading its DisplayName on the worker (an empty name when the read fails
    // or the server is not connected).
    void addItemWithName(quint32 serverId, const QzenDaItem& item);
    void sessionStatusChanged(quint32 serverId, QzenConnectionStatus status, const NamespaceMap& namespaceMap);
    void serverRemoved(quint32 serverId);

    // Appends the items a project file holds below itemsPrefix ("<server>/<item>/<setting>" keys), in
    // parts of a few milliseconds on later turns of the event loop; serverMap as for the document.
    void restoreItems(const QVariantMap& file, const QString& itemsPrefix, const QMap<int, int>& serverMap);
    // Appends what restoreItems() has left at once (before a save, a server's removal).
    void finishRestore();
    bool isRestoring() const { return m_restore != nullptr; }

    // Whether the worker has nothing queued or running, nor a result on the way (for tests and the
    // benchmark).
    bool idle() const;
    // Until idle(), answering the work's questions; at most the call time-out. False when it ran out.
    bool waitForWork();
    // Values handed to rows so far (for the benchmark).
    quint64 valuesApplied() const { return m_valuesApplied; }
    // The bounds of one hand-over event of values to rows; what is left goes on the next turn of the
    // event loop. A time of 0 leaves only the count.
    void setBatchBudget(int values, int microseconds);
    // Values received and not yet handed to rows.
    int pendingValues() const;
    // The format of the time columns in local time (for tests).
    const QString& timeFormat() const { return m_timeFormat; }
    // Service calls made on the GUI thread; stays 0.
    static int guiThreadServiceCalls();

    // Subscription callbacks (SDK threads), reached through the model's proxy.
    void subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status) override;
    void dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& dataNotifications,
        const UaDiagnosticInfos& diagnosticInfos) override;
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override { }

private:
    // Rows added by the user change the project; rows read from it (a restore) do not.
    void appendItems(quint32 serverId, const QList<QzenDaItem>& items, bool changesProject);
    struct PendingRestore;
    // Appends restored items until the budget is spent (0: all); false when nothing is left.
    bool restoreSome(qint64 budgetNanoseconds);
    void continueRestore(const std::shared_ptr<PendingRestore>& restore);

    struct SubscriptionEntry {
        UaClientSdk::UaSubscription* subscription = nullptr;
        quint32 handle = 0;
        quint32 lastBadStatus = 0;
        // Raised when the subscription is dropped; results of jobs of an older generation are stale.
        quint32 generation = 0;
    };
    struct CreateRequest {
        quint32 clientHandle;
        UaNodeId nodeId;
        double samplingInterval;
        quint32 queueSize;
        bool discardOldest;
        int monitoringMode;
        bool hasFilter;
        quint32 filterTrigger;
        quint32 deadbandType;
        double deadbandValue;
    };
    struct CreateResult {
        quint32 clientHandle;
        quint32 status;
        quint32 monitoredItemId;
        double revisedSamplingInterval;
        quint32 revisedQueueSize;
        UaNodeId dataType = UaNodeId();
        int valueRank = -2;
    };

    // The monitored rows among `rows`, grouped by server with its current subscription; rows
    // without a monitored item go to `unmonitored` instead.
    struct MonitoredBatch {
        quint32 serverId = 0;
        UaClientSdk::UaSubscription* subscription = nullptr;
        quint32 generation = 0;
        QVector<quint32> clientHandles;
        QVector<quint32> itemIds;
    };
    QVector<MonitoredBatch> monitoredBatches(
        const QList<int>& rows, const std::function<void(QzenDaItem&)>& unmonitored);
    // After a call that timed out: the server is asked again for what the rows show.
    void restoreModes(const MonitoredBatch& batch);
    void restoreParameters(const MonitoredBatch& batch);
    // Work for a server on the worker; idle() is false until its apply ran or was dropped.
    void submitWork(quint32 serverId, QzenWorker::Work work);
    // `call` on every server's current subscription on the worker; `answered` on the GUI thread once
    // each of them answered, with each server's result (at once, with none, when there is no
    // subscription). A subscription gone meanwhile is no refusal.
    using SubscriptionCall = std::function<quint32(
        UaClientSdk::UaSubscription*, UaClientSdk::ServiceSettings&, const QzenPluginLog&)>;
    void callEverySubscription(
        const SubscriptionCall& call, const std::function<void(const QMap<quint32, quint32>&)>& answered);
    // Such a call while servers have not answered it.
    struct OpenCall {
        QSet<quint32> waiting;
        QMap<quint32, quint32> statuses;
        std::function<void(const QMap<quint32, quint32>&)> answered;
    };
    QList<std::shared_ptr<OpenCall>> m_openCalls;
    // The server answered the call (status), or went before it could (null): answered once none is left.
    void answerCall(const std::shared_ptr<OpenCall>& open, quint32 serverId, const quint32* status);
    // Forgets the own settings of a server that has no rows any more.
    void forgetServerSettings(quint32 serverId);
    // Repaints the Server cells, whose tool tips say what a server with settings of its own runs.
    void emitServerSettingsChanged();
    QString serverToolTip(quint32 serverId) const;
    // Requests the monitored items of the server's rows from `fromRow` on that wait for one (of every
    // row after a failed request), at most kMaxItemsPerCreate a call.
    // `announce` (rows added by the user or a restore) logs whether the server's subscription was
    // found or made.
    void requestItems(quint32 serverId, int fromRow = 0, bool announce = false);
    void submitCreate(quint32 serverId, quint32 generation, quint32 subscriptionHandle,
        const QVector<CreateRequest>& requests, bool announce);
    // `itemsAsked`: CreateMonitoredItems was called (not when the subscription could not be made).
    void applyCreateResults(quint32 serverId, quint32 generation, quint32 serviceStatus, bool itemsAsked,
        const QVector<quint32>& requested, const QVector<CreateResult>& results);
    // Adds the variables and variable types found hierarchically below the object, read on the worker
    // (at most "General.MaxRecursiveChildNodes" of them).
    void addChildrenOf(quint32 serverId, const UaNodeId& object);
    // Logs a node not added because its namespace left the server's table meanwhile.
    void namespaceGone(quint32 serverId, const UaNodeId& node);
    // Whether a row of the server holds the monitored item id.
    bool monitoredItemIdUsed(quint32 serverId, quint32 monitoredItemId) const;
    void applyBatch();
    // The first and last of some rows (none while last < 0).
    struct RowSpan {
        int first = std::numeric_limits<int>::max();
        int last = -1;
        void add(int row)
        {
            first = std::min(first, row);
            last = std::max(last, row);
        }
    };
    void emitChanged(const RowSpan& rows, int firstColumn, int lastColumn);
    void subscriptionBroken(quint32 handle, quint32 status);
    void removeRowsOf(const QVector<int>& rowsDescending);
    // Each id's outcome is logged with its node when `nodes` names them.
    void deleteMonitoredItems(quint32 serverId, const QVector<quint32>& ids, const QVector<UaNodeId>& nodes = {});
    void dropSubscription(quint32 serverId, SubscriptionEntry& entry);
    void deleteUnusedSubscriptions();
    void rebuildHandleRows(int from);
    // The subscription of a server and its generation, read under the lock.
    bool currentSubscription(quint32 serverId, UaClientSdk::UaSubscription** subscription, quint32* generation) const;
    QString valueText(const QzenDaItem& item, const UaDataValue& value, int role) const;
    // The Datatype column: the built-in type, and the type of a decoded structure.
    QString typeText(const UaDataValue& value) const;
    QString statusText(const QzenDaItem& item, const UaDataValue& value) const;
    // A timestamp in local time in m_timeFormat, as toQDateTime() gives it, without asking the C
    // library for the zone at each cell (it reads the zone file's status each call).
    QString localTimeText(const UaDateTime& time) const;

    QzenApplicationInterface* m_app;
    QzenPluginLog m_log;
    QVector<QzenDaItem> m_items;
    QHash<quint32, int> m_handleRows;
    // Monitoring parameters asked for by client handle, with the number of requests not yet answered.
    QHash<quint32, QPair<int, QzenDaItem>> m_requestedParameters;
    // The same for the monitoring mode.
    QHash<quint32, QPair<int, int>> m_requestedModes;
    // Parameters and modes given to rows while their CreateMonitoredItems was on its way (it asked
    // for the former ones): sent once the item exists.
    QHash<quint32, QzenDaItem> m_parametersAfterCreate;
    QHash<quint32, int> m_modesAfterCreate;
    // Sends what was given to the rows of these handles while they were being created.
    void sendChangesMadeDuringCreate(const QVector<quint32>& handles);
    quint32 m_nextItemHandle = 0;
    quint32 m_nextSubscriptionHandle = 0;
    UaClientSdk::SubscriptionParameters m_settings;
    bool m_publishingEnabled = true;
    // Servers that refused a change of the view's settings or publishing state: what each runs
    // instead (GUI thread).
    QMap<quint32, UaClientSdk::SubscriptionParameters> m_serverSettings;
    QMap<quint32, bool> m_serverPublishing;
    // The last request of each kind whose settings were kept: an older one answered later is stale.
    quint64 m_settingsRequests = 0;
    quint64 m_settingsTaken = 0;
    // The settings last asked for, while requests are not yet answered.
    UaClientSdk::SubscriptionParameters m_requestedSettings;
    int m_settingsUnanswered = 0;
    quint64 m_publishingRequests = 0;
    quint64 m_publishingTaken = 0;
    bool m_requestedPublishing = true;
    int m_publishingUnanswered = 0;
    bool m_showUtc = false;
    QString m_timeFormat;
    // The local zone's offset for one quarter hour of UTC (kNoZoneOffset: it changes within).
    static constexpr qint64 kZoneQuarterMs = 15 * 60 * 1000;
    static constexpr qint64 kNoZoneOffset = std::numeric_limits<qint64>::min();
    mutable qint64 m_zoneQuarter = std::numeric_limits<qint64>::min();
    mutable qint64 m_zoneOffsetMs = kNoZoneOffset;

    // What the worker's jobs read and set: shared with them, so that a job still running when the
    // model went (its wait gave up) finds it.
    struct SubscriptionState {
        // Guards subscriptions and orphans.
        QMutex mutex;
        QMap<quint32, SubscriptionEntry> subscriptions;
        // Subscriptions dropped whose deletion has not run yet or was refused by a disconnected
        // session; kept (with this model as callback) until a later deletion succeeds or the model goes.
        QMap<quint32, QList<UaClientSdk::UaSubscription*>> orphans;
        // Per server, the namespace changes told so far, in order: node ids a job took before the
        // n-th of them are mapped through it and those after.
        QMap<quint32, QVector<NamespaceMap>> namespaceChanges;
    };
    // The changes of the server's namespace table told since `epoch` (a count of them), in order;
    // `now` gets the count of all.
    static QVector<NamespaceMap> namespaceChangesSince(
        SubscriptionState& state, quint32 serverId, int epoch, int* now);
    static bool isCurrent(SubscriptionState& state, quint32 serverId, UaClientSdk::UaSubscription* subscription,
        quint32 generation);
    const std::shared_ptr<SubscriptionState> m_state = std::make_shared<SubscriptionState>();
    QMutex& m_subscriptionsMutex = m_state->mutex;
    QMap<quint32, SubscriptionEntry>& m_subscriptions = m_state->subscriptions;
    QMap<quint32, QList<UaClientSdk::UaSubscription*>>& m_orphans = m_state->orphans;
    // Those left when their server was removed, with the session they are in.
    struct RemovedOrphan {
        quint32 serverId;
        UaClientSdk::UaSession* session;
        UaClientSdk::UaSubscription* subscription;
    };
    QList<RemovedOrphan> m_removedOrphans;

    // Notifications waiting for the GUI thread: the newest value per client handle, and the handles
    // in the order their waiting values came (a newer value takes the place of the one it replaces).
    mutable QMutex m_batchMutex;
    QHash<quint32, UaDataValue> m_batch;
    std::deque<quint32> m_batchOrder;
    bool m_batchPosted = false;
    // The work of one hand-over event: at most this many values, and none after the time is spent.
    int m_batchValues = 4096;
    qint64 m_batchNanoseconds = 4000000;
    quint64 m_valuesApplied = 0;

    // What the editor was started from, per client handle: committing it unchanged writes nothing.
    mutable QHash<quint32, UaVariant> m_editSnapshots;

    // The callback the subscriptions name. When a subscription outlives the model (its session
    // refused the deletion), the proxy stays, forwarding to nothing.
    QzenSubscriptionProxy* m_callback;

    QzenWorker m_worker;
    // The receiver of the work's results; it goes first when the model goes.
    std::unique_ptr<QObject> m_results;
    // Generations of subscription entries, never reused (GUI thread).
    quint32 m_generations = 0;
    std::shared_ptr<PendingRestore> m_restore;
    // Servers whose rows a failed or stale request left waiting: their next request looks at every row.
    QSet<quint32> m_retryRequests;
    // Per server, the client handle of the row each monitored item id was given to; an entry whose row
    // went or holds another id since is stale (GUI thread).
    QHash<quint32, QHash<quint32, quint32>> m_itemIdRows;
};
