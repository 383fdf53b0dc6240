/*
 * Provides the common base of the element editors and the subscription handling for those that
 * watch live values. setActive posts work that creates a subscription and then its items, or
 * removes them in reverse order. That work shares ownership of the QzenDevicesSubscription, which
 * may therefore outlive its editor. A mutex guards the current subscription, its handle and the
 * map from handles to servers, as the worker and the editor's thread both use them. Callbacks
 * arrive through a proxy that detach cuts off from the editor.
 */
#include "qzendeviceswidgetbase.h"

#include "qzendeviceslog.h"

#include "constants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>
#include <app/qzensubscriptionproxy.h>
#include <uaclient/uasession.h>

#include <QObject>

QzenDevicesWidgetBase::QzenDevicesWidgetBase(QzenApplicationInterface* application, QWidget* parent)
    : QWidget(parent), m_application(application)
{
}

void QzenDevicesWidgetBase::setActive(bool, bool)
{
}

QzenDevicesSubscription::QzenDevicesSubscription(UaClientSdk::UaSubscriptionCallback* target)
    : m_proxy(new QzenSubscriptionProxy(target))
{
}

QzenDevicesSubscription::~QzenDevicesSubscription()
{
    m_proxy->detach();
    QMutexLocker lock(&m_mutex);
    // A subscription still made, or forgotten while its session kept it, lives on there and calls
    // the detached proxy.
    if (!m_subscription && !m_forgotten)
        delete m_proxy;
}

void QzenDevicesSubscription::detach()
{
    m_proxy->detach();
}

UaClientSdk::UaSubscription* QzenDevicesSubscription::current() const
{
    QMutexLocker lock(&m_mutex);
    return m_subscription;
}

void QzenDevicesSubscription::forget()
{
    QMutexLocker lock(&m_mutex);
    // Stays set once a live subscription was dropped here, even if a later one is created and
    // removed properly: the destructor must then leave the proxy to the dropped one.
    m_forgotten = m_forgotten || m_subscription;
    m_subscription = nullptr;
}

// For a status that may come late. If the subscription with handle 3 has been replaced by one with
// handle 4, a bad status for 3 leaves the new one alone.
void QzenDevicesSubscription::forget(OpcUa_UInt32 clientSubscriptionHandle)
{
    QMutexLocker lock(&m_mutex);
    if (m_subscription && m_handle == clientSubscriptionHandle) {
        m_subscription = nullptr;
        m_forgotten = true;
    }
}

void QzenDevicesSubscription::create(UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings,
    QzenApplicationInterface* application, quint32 projectServerId)
{
    // An existing subscription is kept, so activating twice does not create a second one.
    if (current() || !application)
        return;
    UaClientSdk::SubscriptionParameters parameters = QzenDevicesWidgetSubscription::subscriptionParameters(
        devicesSetting(application, QzenDevicesSetting::PublishingInterval),
        application->setting(QLatin1String(QzenSettingKey::SessionTimeout)).toInt(),
        application->setting(QLatin1String(QzenSettingKey::PublishTimeout)).toUInt());
    // Every attempt takes a fresh handle, failed ones too, so a late status of an older
    // subscription is not mistaken for one of the new.
    const OpcUa_UInt32 handle = m_nextHandle++;
    UaClientSdk::UaSubscription* created = nullptr;
    // Called without the mutex held; otherwise current and forget would block the editor's thread
    // for as long as the server takes to answer.
    const UaStatus status = session.createSubscription(settings, m_proxy, handle, parameters, OpcUa_True, &created);
    if (status.isNotGood() || !created) {
        logDevicesServiceError(QObject::tr("CreateSubscription"), status.statusCode(), projectServerId, UaNodeId());
        // An object returned along with a bad status is not kept, so it is deleted here at once.
        if (created)
            session.deleteSubscription(settings, &created);
        return;
    }
    QMutexLocker lock(&m_mutex);
    m_subscription = created;
    m_handle = handle;
    m_servers.insert(handle, projectServerId);
}

quint32 QzenDevicesSubscription::serverOf(OpcUa_UInt32 clientSubscriptionHandle) const
{
    QMutexLocker lock(&m_mutex);
    // A handle that is not in the map, such as that of a deleted subscription, gives 0xFFFFFFFF
    // instead of a server id.
    return m_servers.value(clientSubscriptionHandle, 0xFFFFFFFFu);
}

void QzenDevicesSubscription::remove(
    UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings, quint32 projectServerId)
{
    UaClientSdk::UaSubscription* subscription = nullptr;
    OpcUa_UInt32 handle = 0;
    {
        QMutexLocker lock(&m_mutex);
        subscription = m_subscription;
        handle = m_handle;
        // Taken out under the lock before the service call, so that nobody can fetch the pointer
        // through current while the subscription is being deleted.
        m_subscription = nullptr;
    }
    if (!subscription)
        return;
    const UaStatus status = session.deleteSubscription(settings, &subscription, 0);
    // After a failed deletion the entry stays, because a status for this handle may still arrive
    // and needs its server for the log.
    if (status.isGood()) {
        QMutexLocker lock(&m_mutex);
        m_servers.remove(handle);
    }
    // A deletion that fails because the server is no longer connected is expected and not logged.
    if (status.isNotGood() && session.isServerConnected())
        logDevicesServiceError(QObject::tr("DeleteSubscription"), status.statusCode(), projectServerId, UaNodeId());
}

QzenDevicesWidgetSubscription::QzenDevicesWidgetSubscription(
    QzenApplicationInterface* application, QWidget* parent, QzenWorker* worker)
    : QzenDevicesWidgetBase(application, parent), m_worker(worker, application),
      m_subscription(std::make_shared<QzenDevicesSubscription>(this))
{
}

QzenDevicesWidgetSubscription::~QzenDevicesWidgetSubscription()
{
    m_worker.closeOwn();
    m_subscription->detach();
}

bool QzenDevicesWidgetSubscription::waitForWorker()
{
    return worker()->wait();
}

void QzenDevicesWidgetSubscription::stopWork()
{
    // Posts the removal that the wait below is for.
    setActive(false, false);
    // The deletions first, then the editor's own worker closes: both bounded, neither runs an
    // event loop (only the worker's questions and results are handled).
    worker()->wait();
    m_worker.closeOwn();
    m_subscription->detach();
}

void QzenDevicesWidgetSubscription::forgetSubscription(quint32 projectServerId)
{
    if (projectServerId == m_serverId)
        m_subscription->forget();
}

UaClientSdk::SubscriptionParameters QzenDevicesWidgetSubscription::subscriptionParameters(
    double publishingInterval, int sessionTimeout, unsigned int publishTimeout)
{
    UaClientSdk::SubscriptionParameters parameters;
    parameters.publishingInterval = publishingInterval;
    // The counts are multiples of the interval. An interval of zero or less cannot be divided by,
    // so they then keep their defaults.
    if (publishingInterval > 0) {
        // A session timeout of 60000 with an interval of 1000 gives a lifetime of 60 intervals.
        // Results below 3 are raised to 3, and the upper bound keeps the conversion to 32 bits in
        // range.
        const double lifetime = double(sessionTimeout) / publishingInterval;
        parameters.lifetimeCount = lifetime < 3 ? 3u : OpcUa_UInt32(qMin(lifetime, 4294967295.0));
        // A third of the publish timeout, at most 5000: with a timeout of 30000 and an interval of
        // 1000 this is 5000 / 1000 = 5. An interval of 10000 gives 0.5, which is raised to 1.
        const double keepAlive = qMin(5000.0, double(publishTimeout) / 3.0) / publishingInterval;
        parameters.maxKeepAliveCount = keepAlive < 1 ? 1u : OpcUa_UInt32(keepAlive);
    }
    return parameters;
}

void QzenDevicesWidgetSubscription::setActive(bool active, bool sessionLost)
{
    m_active = active;
    // The lost session leaves nothing to delete through it. Forgetting comes before the post, so
    // that the posted remove finds no subscription and returns.
    if (sessionLost && !active)
        m_subscription->forget();
    // The work holds what it uses: the editor may be gone when it ends.
    worker()->post(this, m_serverId,
        [subscription = m_subscription, items = items(), application = m_application, serverId = m_serverId, active](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            if (active) {
                subscription->create(session, settings, application, serverId);
                if (items)
                    items->create(subscription->current(), settings, serverId);
            } else {
                // The items go while the subscription that carries them still exists.
                if (items)
                    items->remove(session, subscription->current(), settings, serverId);
                subscription->remove(session, settings, serverId);
            }
            return {};
        });
}

void QzenDevicesWidgetSubscription::subscriptionStatusChanged(
    OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status)
{
    const QString statusText = m_application ? m_application->statusCodeText(status.statusCode()) : QString();
    // About the server the subscription was made on: the editor may show another one's node by now.
    devicesLog(m_subscription->serverOf(clientSubscriptionHandle))
        .information(
            QObject::tr("Status of Subscription %1 changed to %2").arg(clientSubscriptionHandle).arg(statusText));
    // Good and uncertain statuses are only logged; the subscription stays in use.
    if (!status.isBad())
        return;
    // Forgotten only if it is still the one the status is about.
    m_subscription->forget(clientSubscriptionHandle);
}
