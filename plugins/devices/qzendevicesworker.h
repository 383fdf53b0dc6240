// The worker a part of the devices view posts its server calls to: the document's, shared by all
// its models and editors, or one of the part's own when it stands alone.
#pragma once

#include <app/qzenworker.h>

#include <memory>

class QzenDevicesWorkerRef
{
public:
    QzenDevicesWorkerRef(QzenWorker* shared, QzenApplicationInterface* application)
        : m_own(shared ? nullptr : new QzenWorker(application)), m_worker(shared ? shared : m_own.get())
    {
    }

    QzenWorker* operator->() const { return m_worker; }
    // Closes the part's own worker (bounded); a shared one is the document's to close.
    void closeOwn()
    {
        if (m_own)
            m_own->close();
    }

private:
    std::unique_ptr<QzenWorker> m_own;
    QzenWorker* m_worker;
};
