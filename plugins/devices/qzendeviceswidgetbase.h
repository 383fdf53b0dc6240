// Bases of the editors of the devices document. The document hands an editor the selected tree
// element (setNode), asks it to read again (refresh) and starts and stops its live updates
// (setActive). Editors with live values own a subscription, made and removed on the editor's
// worker thread.
#pragma once

#include <app/qzendocumentwidgetinterface.h>
#include <app/qzenthreadentry.h>
#include <uabase/uanodeid.h>
#include <uaclient/uasessioncallback.h>
#include <uaclient/uasubscription.h>

#include <QStringList>
#include <QThreadPool>
#include <QWidget>

#include <atomic>
#include <functional>

class QzenApplicationInterface;

class QzenDevicesWidgetBase : public QWidget, public QzenDocumentWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    QzenDevicesWidgetBase(QzenApplicationInterface* application, QWidget* parent = nullptr);

    // Editors keep nothing in the project file.
    void saveDocument(QSettings*) override {}
    void restoreDocument(QSettings*, const QMap<int, int>&) override {}

    // elementKind: the tree item's kind (0 folder, 1 topology element, 2 functional group,
    // 3 configurable object).
    virtual void setNode(const UaNodeId& nodeId, int elementKind, const QStringList& namespaceUris,
                         quint32 projectServerId) = 0;
    virtual void refresh() = 0;
    virtual void setActive(bool active, bool sessionLost);
    virtual void serverModelChanged(const UaNodeId& nodeId, uchar changeKind) = 0;

    quint32 projectServerId() const { return m_serverId; }

protected:
    QzenApplicationInterface* m_application;
    quint32 m_serverId = 0xFFFFFFFFu;
};

class QzenDevicesWidgetSubscription : public QzenDevicesWidgetBase, public UaClientSdk::UaSubscriptionCallback
{
    Q_OBJECT
public:
    QzenDevicesWidgetSubscription(QzenApplicationInterface* application, QWidget* parent = nullptr);
    // Waits for the worker; the document deactivates every editor before deleting it. A subclass
    // calls waitForWorker() in its own destructor, as queued jobs call its monitored-item operations.
    ~QzenDevicesWidgetSubscription() override;

    // active: subscription (when there is none), then monitored items; inactive: monitored items
    // gone, then the subscription. Runs queued on the worker, in call order.
    void setActive(bool active, bool sessionLost) override;

    // The counts sent for a publishing interval (ms) and the session and publish time-outs (ms).
    static UaClientSdk::SubscriptionParameters subscriptionParameters(double publishingInterval, int sessionTimeout,
                                                                      unsigned int publishTimeout);

    void subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status) override;
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override {}
    // Waits until the queued activations and deactivations are done (tests, shutdown).
    void waitForWorker();

protected:
    // On the worker; they do nothing while there is no subscription.
    virtual void createMonitoredItems() = 0;
    virtual void deleteMonitoredItems() = 0;
    // Only on the worker (inside createMonitoredItems / deleteMonitoredItems).
    UaClientSdk::UaSubscription* subscription() const { return m_subscription; }
    // Queues a job on the worker, after the activations and deactivations asked for before.
    void runOnWorker(std::function<void()> job) { m_worker.start(Qzen::guarded(QStringLiteral("Devices"), std::move(job))); }

private:
    void createSubscription();
    void deleteSubscription();

    UaClientSdk::UaSubscription* m_subscription = nullptr; // touched only on the worker
    OpcUa_UInt32 m_handle = 0;                             // of m_subscription
    std::atomic<OpcUa_UInt32> m_nextHandle{1};
    QThreadPool m_worker;
};
