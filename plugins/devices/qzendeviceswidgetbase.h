// Bases of the editors of the devices document. The document hands an editor the selected tree
// element (setNode), asks it to read again (refresh) and starts and stops its live updates
// (setActive). Editors with live values own a subscription, made and removed on the worker the
// editor posts to (the document's, or one of its own when it stands alone).
#pragma once

#include "qzendevicesworker.h"

#include <app/qzendocumentwidgetinterface.h>
#include <uabase/uanodeid.h>
#include <uaclient/uasessioncallback.h>
#include <uaclient/uasubscription.h>

#include <QHash>
#include <QStringList>
#include <QMutex>
#include <QWidget>

#include <atomic>
#include <memory>

class QzenApplicationInterface;
class QzenSubscriptionProxy;

class QzenDevicesWidgetBase : public QWidget, public QzenDocumentWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    QzenDevicesWidgetBase(QzenApplicationInterface* application, QWidget* parent = nullptr);

    // Editors keep nothing in the project file.
    void saveDocument(QSettings*) override { }
    void restoreDocument(QSettings*, const QMap<int, int>&) override { }

    // elementKind: the tree item's kind (0 folder, 1 topology element, 2 functional group,
    // 3 configurable object).
    virtual void setNode(
        const UaNodeId& nodeId, int elementKind, const QStringList& namespaceUris, quint32 projectServerId)
        = 0;
    virtual void refresh() = 0;
    virtual void setActive(bool active, bool sessionLost);
    virtual void serverModelChanged(const UaNodeId& nodeId, uchar changeKind) = 0;

    quint32 projectServerId() const { return m_serverId; }

protected:
    QzenApplicationInterface* m_application;
    quint32 m_serverId = 0xFFFFFFFFu;
};

// The subscription of a live editor, made and deleted on the worker. The editor and each work item
// it posts hold it, so work still running after the editor went (its worker gave up waiting) finds
// it alive. Owns the callback proxy, which lives on with a subscription not deleted.
class QzenDevicesSubscription
{
public:
    explicit QzenDevicesSubscription(UaClientSdk::UaSubscriptionCallback* target);
    ~QzenDevicesSubscription();

    // Worker: makes it unless there is one / deletes it (a failure is logged).
    void create(UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings,
        QzenApplicationInterface* application, quint32 projectServerId);
    void remove(UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings, quint32 projectServerId);
    // The subscription made, null for none (only the worker uses it).
    UaClientSdk::UaSubscription* current() const;
    // Forgets it (its session took it along or keeps it); with a handle only if it is that one.
    void forget();
    void forget(OpcUa_UInt32 clientSubscriptionHandle);
    // Any thread: the server a subscription of this handle was made on (0xFFFFFFFF: none known).
    quint32 serverOf(OpcUa_UInt32 clientSubscriptionHandle) const;
    // Callbacks no longer reach the editor (it goes).
    void detach();

private:
    QzenSubscriptionProxy* m_proxy;
    mutable QMutex m_mutex; // guards the subscription and its handle
    UaClientSdk::UaSubscription* m_subscription = nullptr;
    OpcUa_UInt32 m_handle = 0; // of m_subscription
    // The server of each subscription made and not yet deleted.
    QHash<OpcUa_UInt32, quint32> m_servers;
    // A subscription was forgotten that its session may still hold and call the proxy from.
    bool m_forgotten = false;
    std::atomic<OpcUa_UInt32> m_nextHandle{1};
};

// An editor's Apply that waits for its answer, and whether the user edited the form meanwhile.
class QzenApplyWatch
{
public:
    void start() { m_applying = true; m_edited = false; }
    void edited() { m_edited = m_applying; }
    void reset() { m_applying = false; }
    // The Apply was answered: true when an edit made meanwhile is to stay in the form.
    bool answered()
    {
        const bool kept = m_applying && m_edited;
        m_applying = false;
        return kept;
    }

private:
    bool m_applying = false;
    bool m_edited = false;
};

// The monitored items of a live editor, made and deleted on the worker inside its subscription.
// Shared with the work like the subscription; holds what it uses.
class QzenDevicesItems
{
public:
    virtual ~QzenDevicesItems() = default;
    virtual void create(
        UaClientSdk::UaSubscription* subscription, UaClientSdk::ServiceSettings& settings, quint32 projectServerId)
        = 0;
    virtual void remove(UaClientSdk::UaSession& session, UaClientSdk::UaSubscription* subscription,
        UaClientSdk::ServiceSettings& settings, quint32 projectServerId)
        = 0;
};

class QzenDevicesWidgetSubscription : public QzenDevicesWidgetBase, public UaClientSdk::UaSubscriptionCallback
{
    Q_OBJECT
public:
    // worker: the document's (outlives the editor), or null for one of the editor's own.
    QzenDevicesWidgetSubscription(
        QzenApplicationInterface* application, QWidget* parent = nullptr, QzenWorker* worker = nullptr);
    // Detaches the subscription's callback. A subclass calls stopWork() in its own destructor; the
    // document deactivates every editor and closes its worker before deleting them.
    ~QzenDevicesWidgetSubscription() override;

    // active: subscription (when there is none), then monitored items; inactive: monitored items
    // gone, then the subscription. Runs queued on the worker, in call order.
    void setActive(bool active, bool sessionLost) override;
    // The last setActive asked for an active editor.
    bool isActive() const { return m_active; }
    // The server's session goes with its subscriptions (the worker is drained of the server).
    void forgetSubscription(quint32 projectServerId);

    // The counts sent for a publishing interval (ms) and the session and publish time-outs (ms).
    static UaClientSdk::SubscriptionParameters subscriptionParameters(
        double publishingInterval, int sessionTimeout, unsigned int publishTimeout);

    void subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status) override;
    // Any thread: the server the subscription of this handle was made on (0xFFFFFFFF: none known).
    // A data change is shown only while the editor shows that server's node.
    quint32 subscriptionServer(OpcUa_UInt32 clientSubscriptionHandle) const
    {
        return m_subscription->serverOf(clientSubscriptionHandle);
    }
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override { }
    // The worker's wait: until the work posted so far is done and its results are shown, at most
    // the call time-out. False when the time ran out.
    bool waitForWorker();
    // Nothing posted to the worker is left to run or to show. A shared worker counts the work of
    // every part of the document.
    bool idle() const { return m_worker->pending() == 0; }
    // The worker of the editor and its models: work queues after the activations and
    // deactivations asked for before.
    QzenWorker* worker() const { return m_worker.operator->(); }

protected:
    // GUI thread: the editor's monitored items (shared with its work), null for none.
    virtual std::shared_ptr<QzenDevicesItems> items() const = 0;
    // For the editor's own work items: they hold it.
    std::shared_ptr<QzenDevicesSubscription> liveSubscription() const { return m_subscription; }
    // For a subclass's destructor: deactivates, waits for the worker and closes the editor's own
    // (both bounded, no event loop) and detaches the subscription's callback, so that nothing
    // calls the subclass any more.
    void stopWork();

private:
    QzenDevicesWorkerRef m_worker;
    std::shared_ptr<QzenDevicesSubscription> m_subscription;
    bool m_active = false;
};
