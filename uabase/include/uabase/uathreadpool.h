// A bounded set of worker threads that run UaThreadPoolJob objects.
#ifndef UATHREADPOOL_H
#define UATHREADPOOL_H

#include <opcua_platformdefs.h>
#include <uabase/uathreadpooljob.h>

struct UaThreadPoolPrivate;

class UaThreadPool
{
public:
    // Starts minThreads workers at once; more are started on demand up to maxThreads.
    UaThreadPool(OpcUa_UInt32 minThreads, OpcUa_UInt32 maxThreads);
    // Stops the workers (a running job finishes first) and deletes queued jobs unexecuted.
    virtual ~UaThreadPool();

    // Hands a job to a free worker, or queues it when allowed (at most 4 x maxThreads queued).
    // wait: block until a worker or queue slot is free. The pool owns the job only on Good.
    OpcUa_StatusCode addJob(UaThreadPoolJob* pJob, bool wait, bool queue);

    OpcUa_UInt32 maxThreads() const;
    OpcUa_UInt32 startedThreads() const;
    OpcUa_UInt32 queuedJobs() const;

private:
    UaThreadPool(const UaThreadPool&) = delete;
    UaThreadPool& operator=(const UaThreadPool&) = delete;

    UaThreadPoolPrivate* d;
};

#endif
