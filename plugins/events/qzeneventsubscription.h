// The event subscription of one server: one monitored item per notifier on its EventNotifier
// attribute, with the notifier's selected fields as select clauses. Service calls block; the
// owner runs them off the GUI thread. Received events leave through the signal newEvents, which
// queued connections carry to the GUI thread.
#pragma once

#include "qzenevent.h"
#include "qzeneventnode.h"
#include "qzeneventsettings.h"

#include <app/qzensubscriptionproxy.h>
#include <uabase/uafilters.h>
#include <uaclient/uasessioncallback.h>

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QVector>

#include <functional>

namespace UaClientSdk {
class UaSession;
class UaSubscription;
}

struct QzenEventItemSettings
{
    double samplingInterval = 0;
    quint32 queueSize = 0xFFFFFFFFu;
    bool discardOldest = true;
    int callTimeout = 10000;
};

// A notifier's monitored item as the worker sees it: copied on the GUI thread, so the service
// calls never touch the tree the view shows.
struct QzenItemRequest
{
    quint32 notifierId = 0;
    quint32 monitoredItemId = 0;
    UaNodeId nodeId;
    QString name;
    QList<QzenBrowsePath> paths;
    QMap<int, UaEnumDefinition> enums;
    QMap<int, UaOptionSetDefinition> optionSets;

    static QzenItemRequest of(const QzenEventNodeMonitored* notifier);
};

struct QzenItemResult
{
    OpcUa_StatusCode status = OpcUa_BadUnexpectedError;
    quint32 monitoredItemId = 0;
    quint32 revisedQueueSize = 0;
    double revisedSamplingInterval = 0;
    // The server's EventFilterResult, when it sent one.
    struct WhereElement
    {
        OpcUa_StatusCode status = OpcUa_Good;
        QVector<OpcUa_StatusCode> operands;
    };
    bool hasFilterResult = false;
    QVector<OpcUa_StatusCode> selectClauseResults;
    QVector<WhereElement> whereClauseResults;

    // Takes the filter result out of a CreateMonitoredItems or ModifyMonitoredItems result; anything
    // but a decoded EventFilterResult is left out.
    void readFilterResult(const OpcUa_ExtensionObject& filterResult);
};

// The level-10 log lines of an item's filter result ("SelectClauseResult:" ...); none without one.
QStringList filterResultLogLines(const QzenItemResult& result,
                                 const std::function<QString(OpcUa_StatusCode)>& statusText);

// Select clauses of a notifier: one per selected path; the empty path names the ConditionId.
UaEventFilterValue buildEventFilter(const QList<QzenBrowsePath>& selectedPaths);
// The level-10 log lines of a filter's select clauses.
QStringList selectClauseLogLines(const UaEventFilterValue& filter);

class QzenEventSubscription : public QObject, public UaClientSdk::UaSubscriptionCallback
{
    Q_OBJECT
public:
    QzenEventSubscription(UaClientSdk::UaSession* session, quint32 serverId, quint32 clientHandle,
                          QObject* parent = nullptr);
    ~QzenEventSubscription() override;

    quint32 serverId() const { return m_serverId; }
    quint32 subscriptionId() const;
    bool exists() const { return m_subscription != nullptr; }

    UaStatus create(QzenEventSettings::SubscriptionParameters& parameters, int callTimeout);
    UaStatus remove(int callTimeout);

    // Collects each notifier's selection and creates its monitored item. Notifiers whose item
    // was created get their monitoredItemId; results[i] holds notifier i's status.
    UaStatus createItems(const QVector<QzenEventNodeMonitored*>& notifiers, const QzenEventItemSettings& settings,
                         QVector<OpcUa_StatusCode>* results = nullptr);
    // Collects each notifier's selection and sends it with ModifyMonitoredItems.
    UaStatus modifyItems(const QVector<QzenEventNodeMonitored*>& notifiers, const QzenEventItemSettings& settings,
                         QVector<OpcUa_StatusCode>* results = nullptr);
    UaStatus deleteItems(const QVector<QzenEventNodeMonitored*>& notifiers, int callTimeout);

    // The same on copies; results[i] belongs to request i whatever the service answered.
    UaStatus createItems(const QVector<QzenItemRequest>& requests, const QzenEventItemSettings& settings,
                         QVector<QzenItemResult>* results);
    UaStatus modifyItems(const QVector<QzenItemRequest>& requests, const QzenEventItemSettings& settings,
                         QVector<QzenItemResult>* results);
    // Forgets the handles at once; deletes the items on the server when ids is not empty.
    UaStatus deleteItems(const QVector<quint32>& monitoredItemIds, const QVector<quint32>& handles, int callTimeout,
                         QVector<OpcUa_StatusCode>* results = nullptr);
    UaClientSdk::UaSession* session() const { return m_session; }
    // Any thread: no callback of the SDK reaches this object afterwards (a running one is waited for).
    void detach()
    {
        if (m_proxy)
        {
            m_proxy->detach();
        }
    }
    // Forgets the subscription without a call: its session is gone.
    void abandon()
    {
        detach();
        m_subscription = nullptr;
        m_session = nullptr;
    }
    // Forgets the subscription without a call while its session still holds it: the session
    // deletes it on the server and may call the detached callback until then, so the callback
    // (a few bytes) is left to it, never deleted.
    void retire()
    {
        abandon();
        m_proxy = nullptr;
    }
    quint32 clientHandle() const { return m_clientHandle; }

    // ConditionRefresh for this subscription. A failed service call is returned as such, never
    // the untouched result record.
    UaStatus conditionRefresh(int callTimeout);

    // Takes the notifier's current selection as the layout of its events (createItems and
    // modifyItems do this themselves).
    void trackNotifier(const QzenEventNodeMonitored* notifier);
    void trackRequest(const QzenItemRequest& request);
    // Turns one publish's event field lists into events; unknown client handles are dropped.
    // Public for tests; the SDK calls newEvents.
    QList<QzenEvent> convertEvents(const UaEventFieldLists& lists, int* refreshRequired) const;

    // UaSubscriptionCallback, on the SDK's threads.
    void subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status) override;
    void dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications&, const UaDiagnosticInfos&) override {}
    void newEvents(OpcUa_UInt32 clientSubscriptionHandle, UaEventFieldLists& eventFieldList) override;

signals:
    void eventsReceived(const QList<QzenEvent>& events);
    // One per RefreshRequiredEvent received; the owner answers with conditionRefresh.
    void refreshRequired(quint32 serverId);
    void statusChanged(quint32 serverId, quint32 statusCode);

private:
    struct Snapshot {
        QString name;
        QList<QzenBrowsePath> paths;
        QMap<int, UaEnumDefinition> enums;
        QMap<int, UaOptionSetDefinition> optionSets;
    };

    UaClientSdk::UaSession* m_session;
    UaClientSdk::UaSubscription* m_subscription = nullptr;
    // The callback the SDK holds; owned while no session may still call it.
    QzenSubscriptionProxy* m_proxy;
    quint32 m_serverId;
    quint32 m_clientHandle;
    mutable QMutex m_mutex; // guards m_snapshots: the SDK's threads read them
    QHash<quint32, Snapshot> m_snapshots;
};
