// Process-wide set-up of the communication stack and its proxy-stub configuration.
#ifndef UASTACKSETUP_H
#define UASTACKSETUP_H

#include <opcua_proxystub.h>

class UaStackSetup
{
public:
    // Fills the configuration record with the program's defaults.
    static void loadDefaults();

    // The setters store their values unchanged in the record (filling it with the defaults
    // first when needed); the stack sees them after initialize or reinitialize.
    // 0 or less in a serializer limit gives the default effective limit.
    static void setSerializerLimits(OpcUa_Int32 maxAlloc, OpcUa_Int32 maxStringLength,
                                    OpcUa_Int32 maxByteStringLength, OpcUa_Int32 maxArrayLength,
                                    OpcUa_Int32 maxMessageSize);
    static void setThreadPoolSettings(bool enabled, OpcUa_Int32 minThreads, OpcUa_Int32 maxThreads,
                                      OpcUa_Int32 maxJobs, bool blockOnAdd, OpcUa_Int32 timeout);
    static void setTcpSettings(bool clientThreadsEnabled, OpcUa_Int32 listenerChunkSize,
                               OpcUa_Int32 connectionChunkSize, OpcUa_Int32 maxMessageLength,
                               OpcUa_Int32 maxChunkCount);
    static void setSecureChannelLifetimes(OpcUa_Int32 minRevisedLifetime, OpcUa_Int32 maxRevisedLifetime);

    // Counted start: the first call initialises the stack. 0 on success, -1 on failure
    // (a failed call does not count).
    static int initialize();
    // Applies the record to the running stack. 0 on success, -1 on failure.
    static int reinitialize();
    // The same with 1 for failure.
    static int applyConfiguration();
    // Counted stop: the call that brings the count to 0 releases the stack.
    static void cleanup();
    // Called by the cleanup that releases the stack, before it does, in the order added (once
    // each; a hook added twice runs once): for channels a library keeps beyond their users.
    static void addReleaseHook(void (*hook)());
    static OpcUa_UInt32 useCount();

    static const OpcUa_ProxyStubConfiguration& configuration();

    // Effective encoder limits (defaults where the configured value is 0 or negative).
    static OpcUa_UInt32 maxAlloc();
    static OpcUa_UInt32 maxStringLength();
    static OpcUa_UInt32 maxByteStringLength();
    static OpcUa_UInt32 maxArrayLength();
    static OpcUa_UInt32 maxMessageSize();

    // Switches the client SDK's trace lines (see UaSdkTrace).
    static void setTraceActive(bool active);
    // Routes the stack's own trace into the trace file (see UaSdkTrace).
    static void setStackTraceEnabled(bool enabled);
};

#endif
