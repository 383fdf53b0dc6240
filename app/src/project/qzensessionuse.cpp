/*
 * Counts the uses of each session and puts off deleting a retired one until its count reaches
 * zero. One mutex guards both containers, so a release and a retirement running at the same time
 * agree on which of them deletes.
 */
#include "qzensessionuse_p.h"

#include <uaclient/uasession.h>

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace {

QMutex mutex;
QHash<UaClientSdk::UaSession*, int> uses;
QSet<UaClientSdk::UaSession*> retired;

void release(UaClientSdk::UaSession* session)
{
    {
        QMutexLocker lock(&mutex);
        auto it = uses.find(session);
        if (it == uses.end() || --it.value() > 0)
            return;
        uses.erase(it);
        if (!retired.remove(session))
            return;
    }
    // Reached with the lock already dropped, so nothing the destructor does can wait on this
    // mutex.
    delete session;
}

} // namespace

namespace Qzen {

std::shared_ptr<void> useSession(UaClientSdk::UaSession* session)
{
    if (!session)
        return nullptr;
    QMutexLocker lock(&mutex);
    ++uses[session];
    return std::shared_ptr<void>(session, [](void* used) { release(static_cast<UaClientSdk::UaSession*>(used)); });
}

bool retireSession(UaClientSdk::UaSession* session)
{
    if (!session)
        return true;
    {
        QMutexLocker lock(&mutex);
        if (uses.contains(session)) {
            retired.insert(session);
            return false;
        }
    }
    delete session;
    return true;
}

} // namespace Qzen
