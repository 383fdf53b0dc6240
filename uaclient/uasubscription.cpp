#include "uasubscription.h"

#include "uasdktrace.h"
#include "uathread.h"

namespace UaClientSdk {

UaSubscriptionPrivate::UaSubscriptionPrivate(const SubscriptionParameters& parameters)
    : session(nullptr),
      callback(nullptr),
      subscriptionId(0),
      clientSubscriptionHandle(0),
      publishingInterval(parameters.publishingInterval),
      lifetimeCount(parameters.lifetimeCount),
      maxKeepAliveCount(parameters.maxKeepAliveCount),
      maxNotificationsPerPublish(parameters.maxNotificationsPerPublish),
      priority(parameters.priority),
      revisedPublishingInterval(0),
      revisedLifetimeCount(0),
      revisedMaxKeepAliveCount(0),
      publishingEnabled(false),
      lastSequenceNumber(0),
      valid(true),
      transactionCount(0)
{
}

UaSubscriptionPrivate::~UaSubscriptionPrivate() {}

bool UaSubscriptionPrivate::waitForTransactionCompletion(OpcUa_Int32 timeoutMs)
{
    OpcUa_Int32 waited = 0;
    mutex.lock();
    while (transactionCount != 0)
    {
        UaSdkTrace::logProgramFlow("    [SubId=%u] transaction count = %d", subscriptionId, (int)transactionCount);
        mutex.unlock();
        if (timeoutMs > 0 && waited >= timeoutMs)
        {
            return false;
        }
        UaThread::sleepMilliseconds(10);
        waited += 10;
        mutex.lock();
    }
    mutex.unlock();
    return true;
}

void UaSubscriptionPrivate::waitForCallbacks(UaSubscription* subscription)
{
    if (subscription && subscription->d)
    {
        subscription->d->waitForTransactionCompletion(0);
    }
}

UaSubscription::UaSubscription(const SubscriptionParameters& parameters) : d(new UaSubscriptionPrivate(parameters))
{
    UaSdkTrace::logCtorDtor("Ctor UaSubscription");
}

UaSubscription::~UaSubscription()
{
    UaSdkTrace::logCtorDtor("--> Dtor UaSubscription");
    d->valid = false;
    d->decrementRefCount();
}

OpcUa_UInt32 UaSubscription::subscriptionIdentifier() const
{
    UaMutexGuard guard(&d->mutex);
    return d->subscriptionId;
}

} // namespace UaClientSdk
