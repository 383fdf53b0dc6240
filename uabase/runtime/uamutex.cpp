/*
 * Wraps the OPC UA stack's mutex and semaphore in classes that create the stack object on
 * construction and delete it on destruction. Each object owns a heap slot for its handle: create
 * and delete receive the slot's address, while the other calls receive the handle stored in it.
 * The guard ties a lock to a scope and tolerates a null mutex.
 */
#include <uabase/uamutex.h>

#include <opcua_platform.h>

UaMutex::UaMutex()
    : m_pHandle(new void*(nullptr))
{
    OpcUa_Mutex_Create(reinterpret_cast<OpcUa_Mutex*>(m_pHandle));
}

UaMutex::~UaMutex()
{
    OpcUa_Mutex_Delete(reinterpret_cast<OpcUa_Mutex*>(m_pHandle));
    delete m_pHandle;
}

void UaMutex::lock()
{
    OpcUa_Mutex_Lock(*m_pHandle);
}

void UaMutex::unlock()
{
    OpcUa_Mutex_Unlock(*m_pHandle);
}

UaMutexGuard::UaMutexGuard(UaMutex* pMutex)
    : m_pMutex(pMutex)
{
    if (m_pMutex)
        m_pMutex->lock();
}

UaMutexGuard::~UaMutexGuard()
{
    if (m_pMutex)
        m_pMutex->unlock();
}

void UaMutexGuard::unlock()
{
    if (m_pMutex)
    {
        m_pMutex->unlock();
        // Forgetting the mutex keeps the destructor from unlocking it a second time.
        m_pMutex = nullptr;
    }
}

void UaMutexGuard::lock(UaMutex* pMutex)
{
    // A lock still held is released first, so the guard never owns two locks.
    unlock();
    m_pMutex = pMutex;
    if (m_pMutex)
        m_pMutex->lock();
}

UaCountingSemaphore::UaCountingSemaphore(OpcUa_UInt32 initialCount, OpcUa_UInt32 maxCount)
    : m_pHandle(new void*(nullptr))
{
    // The maximum is corrected first: (5, 0) becomes one of one.
    if (maxCount == 0)
        maxCount = 1;
    if (initialCount > maxCount)
        initialCount = maxCount;
    OpcUa_Semaphore_Create(reinterpret_cast<OpcUa_Semaphore*>(m_pHandle), initialCount, maxCount);
}

UaCountingSemaphore::~UaCountingSemaphore()
{
    OpcUa_Semaphore_Delete(reinterpret_cast<OpcUa_Semaphore*>(m_pHandle));
    delete m_pHandle;
}

OpcUa_StatusCode UaCountingSemaphore::wait()
{
    return OpcUa_Semaphore_Wait(*m_pHandle);
}

OpcUa_StatusCode UaCountingSemaphore::post(OpcUa_UInt32 count)
{
    return OpcUa_Semaphore_Post(*m_pHandle, count);
}
