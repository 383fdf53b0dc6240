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

QzenDevicesWidgetSubscription::QzenDevicesWidgetSubscription(
    QzenApplicationInterface* application, QWidget* parent, QzenWorker* worker)
    : QzenDevicesWidgetBase(application, parent), m_worker(worker, application),
      m_proxy(new QzenSubscriptionProxy(this))
{
}

QzenDevicesWidgetSubscription::~QzenDevicesWidgetSubscription()
{
    m_worker.closeOwn();
    m_proxy->detach();
    QMutexLocker lock(&m_mutex);
    // A subscription still made lives on in its session and calls the detached proxy.
    if (!m_subscription)
        delete m_proxy;
}

bool QzenDevicesWidgetSubscription::waitForWorker()
{
    return worker()->wait();
}

void QzenDevicesWidgetSubscription::stopWork()
{
    setActive(false, false);
    // The deletions first, then the editor's own worker closes: both bounded, neither runs an
    // event loop (only the worker's questions and results are handled).
    worker()->wait();
    m_worker.closeOwn();
    m_proxy->detach();
}

UaClientSdk::UaSubscription* QzenDevicesWidgetSubscription::subscription() const
{
    QMutexLocker lock(&m_mutex);
    return m_subscription;
}

void QzenDevicesWidgetSubscription::forgetSubscription(quint32 projectServerId)
{
    if (projectServerId != m_serverId)
        return;
    QMutexLocker lock(&m_mutex);
    m_subscription = nullptr;
}

UaClientSdk::SubscriptionParameters QzenDevicesWidgetSubscription::subscriptionParameters(
    double publishingInterval, int sessionTimeout, unsigned int publishTimeout)
{
    UaClientSdk::SubscriptionParameters parameters;
    parameters.publishingInterval = publishingInterval;
    if (publishingInterval > 0) {
        const double lifetime = double(sessionTimeout) / publishingInterval;
        parameters.lifetimeCount = lifetime < 3 ? 3u : OpcUa_UInt32(qMin(lifetime, 4294967295.0));
        const double keepAlive = qMin(5000.0, double(publishTimeout) / 3.0) / publishingInterval;
        parameters.maxKeepAliveCount = keepAlive < 1 ? 1u : OpcUa_UInt32(keepAlive);
    }
    return parameters;
}

void QzenDevicesWidgetSubscription::setActive(bool active, bool sessionLost)
{
    if (sessionLost) {
        QMutexLocker lock(&m_mutex);
        if (!active)
            m_subscription = nullptr;
    }
    worker()->post(this, m_serverId,
        [this, active](UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            if (active) {
                createSubscription(session, settings);
                createMonitoredItems(session, settings);
            } else {
                deleteMonitoredItems(session, settings);
                deleteSubscription(session, settings);
            }
            return {};
        });
}

void QzenDevicesWidgetSubscription::createSubscription(
    UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings)
{
    if (subscription())
        return;
    UaClientSdk::SubscriptionParameters parameters = subscriptionParameters(
        m_application->setting(QLatin1String(QzenDevicesSetting::PublishingInterval)).toDouble(),
        m_application->setting(QLatin1String(QzenSettingKey::SessionTimeout)).toInt(),
        m_application->setting(QLatin1String(QzenSettingKey::PublishTimeout)).toUInt());
    const OpcUa_UInt32 handle = m_nextHandle++;
    UaClientSdk::UaSubscription* created = nullptr;
    const UaStatus status = session.createSubscription(settings, m_proxy, handle, parameters, OpcUa_True, &created);
    if (status.isNotGood() || !created) {
        logDevicesServiceError(QObject::tr("CreateSubscription"), status.statusCode(), m_serverId, UaNodeId());
        if (created)
            session.deleteSubscription(settings, &created);
        return;
    }
    QMutexLocker lock(&m_mutex);
    m_subscription = created;
    m_handle = handle;
}

void QzenDevicesWidgetSubscription::deleteSubscription(
    UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings)
{
    UaClientSdk::UaSubscription* subscription = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        subscription = m_subscription;
        m_subscription = nullptr;
    }
    if (!subscription)
        return;
    const UaStatus status = session.deleteSubscription(settings, &subscription, 0);
    if (status.isNotGood() && session.isServerConnected())
        logDevicesServiceError(QObject::tr("DeleteSubscription"), status.statusCode(), m_serverId, UaNodeId());
}

void QzenDevicesWidgetSubscription::subscriptionStatusChanged(
    OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status)
{
    const QString statusText = m_application ? m_application->statusCodeText(status.statusCode()) : QString();
    devicesLog(m_serverId)
        .information(
            QObject::tr("Status of Subscription %1 changed to %2").arg(clientSubscriptionHandle).arg(statusText));
    if (!status.isBad())
        return;
    // Forgotten only if it is still the one the status is about.
    QMutexLocker lock(&m_mutex);
    if (m_subscription && m_handle == clientSubscriptionHandle)
        m_subscription = nullptr;
}
