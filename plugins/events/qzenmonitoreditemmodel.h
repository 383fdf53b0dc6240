// The tree of monitored event notifiers: one root row per notifier, below it the notifier's copy
// of its server's event types and fields with check boxes. The model answers the view, turns
// clicks on check boxes into check states and keeps one event subscription per server
// (QzenEventSubscription). Every service call runs on the model's one worker thread with copies of
// the notifiers; results come back to the GUI thread by queued invocation, where alone the tree
// and the maps change.
#pragma once

#include "qzenevent.h"
#include "qzeneventnode.h"

#include <app/qzenconnectionstatus.h>
#include <app/qzenpluginlog.h>
#include <uabase/uastatuscode.h>

#include <QAbstractItemModel>
#include <QHash>
#include <QMap>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class QMimeData;
class QSettings;
class QzenApplicationInterface;
class QzenWorker;
namespace UaClientSdk {
class ServiceSettings;
class UaSession;
} // namespace UaClientSdk
class QzenEventSubscription;
struct QzenItemRequest;
struct QzenItemResult;

class QzenMonitoredItemModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // Without an application interface the model holds notifiers but talks to no server.
    explicit QzenMonitoredItemModel(QObject* parent = nullptr);
    QzenMonitoredItemModel(QzenApplicationInterface* app, QObject* parent);
    ~QzenMonitoredItemModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    // Adds one notifier per dropped node; always true.
    bool dropMimeData(
        const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;
    // Root rows only; deletes their monitored items, and the server's subscription with its last
    // connected notifier.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // Adds one notifier per node; only those whose monitored item was created become rows.
    void addNotifiers(quint32 serverId, const QList<UaNodeId>& nodeIds);
    // Reads what saveSettings wrote. Every notifier becomes a row at once (disconnected, without
    // tree); those of connected servers get their trees and monitored items. Notifiers of a server
    // missing from serverMap stay unassigned.
    void restoreSettings(QSettings* settings, const QMap<int, int>& serverMap);
    // Sends the check states of all notifiers with ModifyMonitoredItems; a refused selection is
    // put back.
    void applyFieldSelection();
    // Everything of a server that leaves the project, without a service call: the server's work is
    // drained (bounded) first, as the caller deletes its session next.
    void removeServer(quint32 serverId);
    void sessionStatusChanged(quint32 serverId, int status, const NamespaceMap& namespaces);
    // ConditionRefresh for one server, or for all with a subscription (-1).
    void conditionRefresh(int serverId);
    // Whether the worker has nothing queued or running, nor a result on the way (tests, benchmark).
    bool isIdle() const;
    // The server's subscription (tests), null when it has none.
    QzenEventSubscription* subscription(quint32 serverId) const;

    // Takes the notifier over and appends it as the last root row.
    void appendNotifier(QzenEventNodeMonitored* notifier);
    const QVector<QzenEventNodeMonitored*>& notifiers() const { return m_notifiers; }
    QzenEventNodeMonitored* notifierForId(quint32 notifierId) const;
    void saveSettings(QSettings* settings) const;
    // Announces a changed item (dataChanged with the item's index).
    void emitItemChanged(QzenEventNode* item);
    QModelIndex indexOf(QzenEventNode* item) const;

signals:
    void eventFieldsChanged();
    // Notifiers were added or their monitored items changed.
    void modified();
    // Just before the notifier's row is removed and the notifier deleted.
    void itemRemoved(QzenEventNodeMonitored* notifier);
    // Emitted on the GUI thread with the events of notifiers still in the model.
    void newEvents(const QList<QzenEvent>& events);
    // A worker job finished and its result was applied.
    void jobDone();

private:
    enum class CreateMode { Add, Restore, Recreate };
    struct Server {
        // Shared with the work that calls it, so that it outlives a call still running when the model
        // goes; deleted by the worker after its removal, or by the last work that held it.
        std::shared_ptr<QzenEventSubscription> subscription;
        QList<QzenEventNode*> templates; // owned event-type trees
        int status = -1; // last session status, -1 none yet
        bool creating = false;
        QList<std::function<void(bool)>> waiting; // continuations of a creation in progress
        bool recreating = false; // the subscription or items of a connect or a re-creation are being made
        bool recreateAgain = false; // and they were asked for again meanwhile
        bool againRefresh = false; // and that later request asked for a refresh
        QString againNote; // with this line before it
        int adding = 0; // adds whose items are on their way
        bool dropWhenAdded = false; // its last row went meanwhile: the subscription goes after them
    };

    // Work for the model's worker; what it returns runs on the GUI thread.
    using Work = std::function<std::function<void()>(UaClientSdk::UaSession&, UaClientSdk::ServiceSettings&)>;
    void post(quint32 serverId, Work work);
    // Calls then(true) on the GUI thread once the server has a subscription, then(false) when it
    // could not be created.
    void ensureSubscription(quint32 serverId, const std::function<void(bool)>& then);
    // Deletes the server's subscription on the worker; the flag is set once it is gone (null: none).
    std::shared_ptr<std::atomic<bool>> dropSubscription(quint32 serverId);
    // Restores and re-creations leave out notifiers that have an item or whose item is being made on
    // the same subscription.
    void createItems(quint32 serverId, const QVector<QzenEventNodeMonitored*>& asked, CreateMode mode,
        const std::function<void(bool)>& done = std::function<void(bool)>());
    void finishCreate(quint32 serverId, QzenEventSubscription* subscription, QVector<QzenEventNodeMonitored*> notifiers,
        CreateMode mode, const UaStatus& status, const QVector<QzenItemResult>& results);
    void recreateMonitoredItems(quint32 serverId, const std::function<void(bool)>& done);
    // An add's items were answered: drops the subscription its last removed row left for it.
    void addFinished(quint32 serverId);
    // Makes the server's subscription when it has none and the items its notifiers lack, then
    // logs the note (when not empty) and calls a condition refresh when asked to. Asked again while
    // that runs, it runs once more afterwards unless the server was disconnected meanwhile, so no
    // notifier gets a second item; a refresh either request asked for is made once.
    void makeItems(quint32 serverId, bool refresh, const QString& note);
    void logRequests(quint32 serverId, const QVector<QzenItemRequest>& requests) const;
    void logFilterResult(quint32 serverId, const QzenItemResult& result) const;
    // Shows the notifier's status in its row.
    void setNotifierStatus(QzenEventNodeMonitored* notifier, int status);
    void onSubscriptionStatus(
        quint32 serverId, QzenEventSubscription* subscription, quint32 clientHandle, quint32 statusCode);
    void remapNamespaces(quint32 serverId, const NamespaceMap& namespaces);
    // GUI thread: hands on the events of the notifiers still in the model.
    void passEvents(const QList<QzenEvent>& events);
    void setTrees(QzenEventNodeMonitored* notifier, const QList<QzenEventNode*>& templates);
    void insertRow(QzenEventNodeMonitored* notifier);
    QVector<QzenEventNodeMonitored*> notifiersOf(quint32 serverId) const;

    // A notifier's field selections on their way to the server (ModifyMonitoredItems), and the
    // selection the server took last, which a refusal puts back once none is on its way.
    struct Modifying {
        int pending = 0;
        QList<QzenBrowsePath> paths;
        QList<UaNodeId> types;
    };

    QzenApplicationInterface* m_app = nullptr;
    QHash<quint32, Modifying> m_modifying; // by notifier id
    // Notifiers whose item a restore or re-creation is making, by id, with the subscription it is
    // made on: another flow on that subscription leaves them out.
    QHash<quint32, const QzenEventSubscription*> m_creatingItems;
    QVector<QzenEventNodeMonitored*> m_notifiers; // owned, in row order
    QMap<quint32, Server> m_servers;
    std::unique_ptr<QzenWorker> m_worker; // null without an application interface
    // The receiver of the work's results; it goes first when the model goes.
    std::unique_ptr<QObject> m_results = std::make_unique<QObject>();
    QzenPluginLog m_log;
    quint32 m_nextNotifierId = 0;
    quint32 m_subscriptionCounter = 0;
};
