// Abstract thread over the stack's platform threads; can be started again after it ended.
#ifndef UATHREAD_H
#define UATHREAD_H

#include <opcua_platformdefs.h>

class UaThread
{
public:
    UaThread();
    virtual ~UaThread();

    // Starts run() on a new thread. Does nothing while the thread runs.
    virtual OpcUa_StatusCode start();

    bool isRunning() const;
    // Waits for the end of run(); 0xFFFFFFFF waits without limit. True when still running.
    bool joinWithTimeout(OpcUa_UInt32 milliseconds);

    static void sleepMilliseconds(OpcUa_UInt32 milliseconds);

protected:
    // The thread body.
    virtual void run() = 0;

private:
    UaThread(const UaThread&) = delete;
    UaThread& operator=(const UaThread&) = delete;

    static void threadEntry(void* pArgument);

    struct Record
    {
        void* hThread;
        bool neverStarted;
    };
    Record* m_pRecord;
};

#endif
