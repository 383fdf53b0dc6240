// Mutex, scoped lock and counting semaphore over the stack's platform layer.
#ifndef UAMUTEX_H
#define UAMUTEX_H

#include <opcua_platformdefs.h>

// A process-local mutex. The stack's mutex is recursive for its owner.
class UaMutex
{
public:
    UaMutex();
    virtual ~UaMutex();

    void lock();
    void unlock();

private:
    UaMutex(const UaMutex&) = delete;
    UaMutex& operator=(const UaMutex&) = delete;

    void** m_pHandle; // heap cell holding the stack's mutex handle
};

// Holds one lock of a mutex for its scope. A null mutex is a valid no-op.
class UaMutexGuard
{
public:
    explicit UaMutexGuard(UaMutex* pMutex);
    ~UaMutexGuard();

    // Early release; the destructor then does nothing.
    void unlock();
    // Takes the given mutex (after an early unlock).
    void lock(UaMutex* pMutex);

private:
    UaMutexGuard(const UaMutexGuard&) = delete;
    UaMutexGuard& operator=(const UaMutexGuard&) = delete;

    UaMutex* m_pMutex;
};

// Counting semaphore with a maximum count.
class UaCountingSemaphore
{
public:
    UaCountingSemaphore(OpcUa_UInt32 initialCount, OpcUa_UInt32 maxCount);
    ~UaCountingSemaphore();

    // Blocks until the count is positive and decrements it.
    OpcUa_StatusCode wait();
    OpcUa_StatusCode post(OpcUa_UInt32 count);

private:
    UaCountingSemaphore(const UaCountingSemaphore&) = delete;
    UaCountingSemaphore& operator=(const UaCountingSemaphore&) = delete;

    void** m_pHandle; // heap cell holding the stack's semaphore handle
};

#endif
