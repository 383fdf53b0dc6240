#include "qzendeviceswidgetbase.h"

#include "qzendeviceslog.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenthreadentry.h>
#include <uaclient/uasession.h>

#include <QObject>

QzenDevicesWidgetBase::QzenDevicesWidgetBase(QzenApplicationInterface* application, QWidget* parent)
    : QWidget(parent), m_application(application)
{
}

void QzenDevicesWidgetBase::setActive(bool, bool)
{
}

QzenDevicesWidgetSubscription::QzenDevicesWidgetSubscription(QzenApplicationInterface* application, QWidget* parent)
    : QzenDevicesWidgetBase(application, parent)
{
    m_worker.setMaxThreadCount(1);
    m_worker.setExpiryTimeout(-1);
}

QzenDevicesWidgetSubscription::~QzenDevicesWidgetSubscription()
{
    m_worker.waitForDone();
}

void QzenDevicesWidgetSubscription::waitForWorker()
{
    m_worker.waitForDone();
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
    m_worker.start(Qzen::guarded(QStringLiteral("Devices"), [this, active, sessionLost] {
        if (active) {
            createSubscription();
            createMonitoredItems();
        } else {
            if (sessionLost)
                m_subscription = nullptr;
            deleteMonitoredItems();
            deleteSubscription();
        }
    }));
}

void QzenDevicesWidgetSubscription::createSubscription()
{
    UaClientSdk::UaSession* session = m_application ? m_application->session(m_serverId) : nullptr;
    if (!session || m_subscription)
        return;
    UaClientSdk::ServiceSettings settings;
    const int timeout = m_application->setting(QStringLiteral("General.CallTimeout")).toInt();
    if (timeout > 0)
        settings.CallTimeout = OpcUa_UInt32(timeout);
    UaClientSdk::SubscriptionParameters parameters = subscriptionParameters(
        m_application->setting(QStringLiteral("DevicesPlugin.PublishingInterval")).toDouble(),
        m_application->setting(QStringLiteral("General.SessionTimeout")).toInt(),
        m_application->setting(QStringLiteral("General.PublishTimeout")).toUInt());
    const OpcUa_UInt32 handle = m_nextHandle++;
    UaClientSdk::UaSubscription* created = nullptr;
    const UaStatus status = session->createSubscription(settings, this, handle, parameters, OpcUa_True, &created);
    if ((status.statusCode() & 0xC0000000u) != 0 || !created) {
        logDevicesServiceError(QObject::tr("CreateSubscription"), status.statusCode(), m_serverId, UaNodeId());
        if (created)
            session->deleteSubscription(settings, &created);
        return;
    }
    m_subscription = created;
    m_handle = handle;
}

void QzenDevicesWidgetSubscription::deleteSubscription()
{
    UaClientSdk::UaSession* session = m_application ? m_application->session(m_serverId) : nullptr;
    if (!session || !m_subscription)
        return;
    UaClientSdk::ServiceSettings settings;
    const int timeout = m_application->setting(QStringLiteral("General.CallTimeout")).toInt();
    if (timeout > 0)
        settings.CallTimeout = OpcUa_UInt32(timeout);
    UaClientSdk::UaSubscription* subscription = m_subscription;
    m_subscription = nullptr;
    const UaStatus status = session->deleteSubscription(settings, &subscription, 0);
    if ((status.statusCode() & 0xC0000000u) != 0 && session->isServerConnected())
        logDevicesServiceError(QObject::tr("DeleteSubscription"), status.statusCode(), m_serverId, UaNodeId());
}

void QzenDevicesWidgetSubscription::subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle,
                                                              const UaStatus& status)
{
    const QString statusText = m_application ? m_application->statusCodeText(status.statusCode()) : QString();
    logDevicesMessage(30, QObject::tr("Status of Subscription %1 changed to %2").arg(clientSubscriptionHandle).arg(statusText),
                      m_serverId);
    if ((status.statusCode() & 0x80000000u) == 0)
        return;
    // The member belongs to the worker: forget the subscription there, and only if it is still
    // the one the status is about.
    m_worker.start(Qzen::guarded(QStringLiteral("Devices"), [this, clientSubscriptionHandle] {
        if (m_subscription && m_handle == clientSubscriptionHandle)
            m_subscription = nullptr;
    }));
}
