/*
 * Keeps the stack's settings in one static record and starts and stops the stack by a use count.
 * The setters write to the record, which is filled with defaults before its first use so that
 * untouched fields hold defined values. The first initialize() hands the record to the stack, and
 * reinitialize() hands it over again with whatever the setters have stored since. The last
 * cleanup() runs the registered release hooks and then takes the stack down in reverse order.
 */
#include <uabase/uastacksetup.h>

#include <opcua_platform.h>
#include <opcua_statuscodes.h>
#include <uabase/uafileengine.h>
#include <uabase/uagdsrecord.h>
#include <uabase/uasdktrace.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{
const OpcUa_UInt32 DefaultMaxAlloc = 16777216;
const OpcUa_UInt32 DefaultMaxStringLength = 16646145;
const OpcUa_UInt32 DefaultMaxByteStringLength = 16646145;
const OpcUa_UInt32 DefaultMaxArrayLength = 65536;
const OpcUa_UInt32 DefaultMaxMessageSize = 16777216;

// Settings exactly as passed in, including -1 and 0; the g_max values further down hold the
// numbers resolved from the serializer limits.
OpcUa_ProxyStubConfiguration g_record;
bool g_recordFilled = false;
OpcUa_UInt32 g_useCount = 0;

// Guards g_releaseHooks, both when a hook is added and when cleanup() copies the list.
std::mutex g_hookMutex;
std::vector<void (*)()> g_releaseHooks;

OpcUa_UInt32 g_maxAlloc = DefaultMaxAlloc;
OpcUa_UInt32 g_maxStringLength = DefaultMaxStringLength;
OpcUa_UInt32 g_maxByteStringLength = DefaultMaxByteStringLength;
OpcUa_UInt32 g_maxArrayLength = DefaultMaxArrayLength;
OpcUa_UInt32 g_maxMessageSize = DefaultMaxMessageSize;

OpcUa_UInt32 effective(OpcUa_Int32 value, OpcUa_UInt32 defaultValue)
{
    // Zero and negative values select the default: -1 for the array length yields 65536, while
    // 5000 stays 5000. The test also keeps a negative number from turning into a huge unsigned
    // one.
    return value > 0 ? static_cast<OpcUa_UInt32>(value) : defaultValue;
}

void ensureRecord()
{
    // Filling only once matters, as a second loadDefaults() would overwrite what earlier setters
    // stored in the record.
    if (!g_recordFilled)
        UaStackSetup::loadDefaults();
}

// Registration of the GDS application record types with the stack. Called on every first-use
// start, as releasing the stack also empties its type table.
OpcUa_StatusCode registerGdsTypes()
{
    return OpcUaGds::registerTypes();
}
} // namespace

void UaStackSetup::loadDefaults()
{
    // Must come first, so that the assignments below have the last word on the fields they set.
    OpcUa_ProxyStub_InitConfiguration(&g_record);
    g_record.bProxyStub_Trace_Enabled = OpcUa_False;
    g_record.uProxyStub_Trace_Level = -1;
    g_record.iSerializer_MaxAlloc = -1;
    g_record.iSerializer_MaxStringLength = -1;
    g_record.iSerializer_MaxByteStringLength = -1;
    g_record.iSerializer_MaxArrayLength = -1;
    g_record.iSerializer_MaxMessageSize = -1;
    g_record.bSecureListener_ThreadPool_Enabled = OpcUa_True;
    g_record.iSecureListener_ThreadPool_MinThreads = -1;
    g_record.iSecureListener_ThreadPool_MaxThreads = -1;
    g_record.iSecureListener_ThreadPool_MaxJobs = -1;
    g_record.bSecureListener_ThreadPool_BlockOnAdd = OpcUa_True;
    g_record.iSecureListener_ThreadPool_Timeout = -1;
    g_record.iSecureConnection_MinRevisedSecureChannelLifetime = -1;
    g_record.iSecureConnection_MaxRevisedSecureChannelLifetime = -1;
    g_record.bTcpListener_ClientThreadsEnabled = OpcUa_False;
    g_record.iTcpListener_DefaultChunkSize = -1;
    g_record.iTcpConnection_DefaultChunkSize = -1;
    g_record.iTcpTransport_MaxMessageLength = -1;
    g_record.iTcpTransport_MaxChunkCount = -1;
    g_recordFilled = true;
}

void UaStackSetup::setSerializerLimits(OpcUa_Int32 maxAlloc, OpcUa_Int32 maxStringLength,
                                       OpcUa_Int32 maxByteStringLength, OpcUa_Int32 maxArrayLength,
                                       OpcUa_Int32 maxMessageSize)
{
    ensureRecord();
    g_record.iSerializer_MaxAlloc = maxAlloc;
    g_record.iSerializer_MaxStringLength = maxStringLength;
    g_record.iSerializer_MaxByteStringLength = maxByteStringLength;
    g_record.iSerializer_MaxArrayLength = maxArrayLength;
    g_record.iSerializer_MaxMessageSize = maxMessageSize;
    // The getters answer from these copies. After a call with maxAlloc -1 the record holds -1, but
    // maxAlloc() returns 16777216.
    g_maxAlloc = effective(maxAlloc, DefaultMaxAlloc);
    g_maxStringLength = effective(maxStringLength, DefaultMaxStringLength);
    g_maxByteStringLength = effective(maxByteStringLength, DefaultMaxByteStringLength);
    g_maxArrayLength = effective(maxArrayLength, DefaultMaxArrayLength);
    g_maxMessageSize = effective(maxMessageSize, DefaultMaxMessageSize);
}

void UaStackSetup::setThreadPoolSettings(bool enabled, OpcUa_Int32 minThreads, OpcUa_Int32 maxThreads,
                                         OpcUa_Int32 maxJobs, bool blockOnAdd, OpcUa_Int32 timeout)
{
    ensureRecord();
    g_record.bSecureListener_ThreadPool_Enabled = enabled ? OpcUa_True : OpcUa_False;
    g_record.iSecureListener_ThreadPool_MinThreads = minThreads;
    g_record.iSecureListener_ThreadPool_MaxThreads = maxThreads;
    g_record.iSecureListener_ThreadPool_MaxJobs = maxJobs;
    g_record.bSecureListener_ThreadPool_BlockOnAdd = blockOnAdd ? OpcUa_True : OpcUa_False;
    g_record.iSecureListener_ThreadPool_Timeout = timeout;
}

void UaStackSetup::setTcpSettings(bool clientThreadsEnabled, OpcUa_Int32 listenerChunkSize,
                                  OpcUa_Int32 connectionChunkSize, OpcUa_Int32 maxMessageLength,
                                  OpcUa_Int32 maxChunkCount)
{
    ensureRecord();
    g_record.bTcpListener_ClientThreadsEnabled = clientThreadsEnabled ? OpcUa_True : OpcUa_False;
    g_record.iTcpListener_DefaultChunkSize = listenerChunkSize;
    g_record.iTcpConnection_DefaultChunkSize = connectionChunkSize;
    g_record.iTcpTransport_MaxMessageLength = maxMessageLength;
    g_record.iTcpTransport_MaxChunkCount = maxChunkCount;
}

void UaStackSetup::setSecureChannelLifetimes(OpcUa_Int32 minRevisedLifetime, OpcUa_Int32 maxRevisedLifetime)
{
    ensureRecord();
    g_record.iSecureConnection_MinRevisedSecureChannelLifetime = minRevisedLifetime;
    g_record.iSecureConnection_MaxRevisedSecureChannelLifetime = maxRevisedLifetime;
}

int UaStackSetup::initialize()
{
    // Later users only raise the count, so each successful initialize() needs its own cleanup().
    if (g_useCount > 0)
    {
        ++g_useCount;
        return 0;
    }
    if (OpcUa_IsBad(OpcUa_P_Initialize()))
        return -1;
    ensureRecord();
    // The platform layer is already up here and has to be cleaned again on failure. The use count
    // is still 0 then, so the next initialize() makes a full new attempt.
    if (OpcUa_IsBad(OpcUa_ProxyStub_Initialize(&g_record)))
    {
        OpcUa_P_Clean();
        return -1;
    }
    registerGdsTypes();
    g_useCount = 1;
    return 0;
}

int UaStackSetup::reinitialize()
{
    return OpcUa_IsBad(OpcUa_ProxyStub_ReInitialize(&g_record)) ? -1 : 0;
}

int UaStackSetup::applyConfiguration()
{
    // Failure is reported as 1 here, not as the -1 of reinitialize().
    return reinitialize() == 0 ? 0 : 1;
}

void UaStackSetup::cleanup()
{
    if (g_useCount == 0)
        return;
    // After two initialize() calls the first cleanup() lowers the count to 1 and returns; the
    // second reaches 0 and releases the stack.
    if (--g_useCount > 0)
        return;
    std::vector<void (*)()> hooks;
    {
        // The hooks run from a copy with the mutex free, so a hook may call addReleaseHook()
        // without a deadlock or disturbing the loop. The list itself is kept, and its hooks run
        // again at the end of the next start and stop cycle.
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hooks = g_releaseHooks;
    }
    // Hooks run in the order they were added, while the stack and the platform layer are still up.
    for (void (*hook)() : hooks)
        hook();
    deleteFileEngine();
    OpcUa_ProxyStub_Clear();
    OpcUa_P_Clean();
}

void UaStackSetup::addReleaseHook(void (*hook)())
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // A null hook is ignored, and one added twice is stored and run once.
    if (hook && std::find(g_releaseHooks.begin(), g_releaseHooks.end(), hook) == g_releaseHooks.end())
        g_releaseHooks.push_back(hook);
}

OpcUa_UInt32 UaStackSetup::useCount()
{
    return g_useCount;
}

const OpcUa_ProxyStubConfiguration& UaStackSetup::configuration()
{
    // Refers to the live record, so later setter calls show through it. Until a setter,
    // loadDefaults() or initialize() has run, its fields are still zero.
    return g_record;
}

OpcUa_UInt32 UaStackSetup::maxAlloc() { return g_maxAlloc; }
OpcUa_UInt32 UaStackSetup::maxStringLength() { return g_maxStringLength; }
OpcUa_UInt32 UaStackSetup::maxByteStringLength() { return g_maxByteStringLength; }
OpcUa_UInt32 UaStackSetup::maxArrayLength() { return g_maxArrayLength; }
OpcUa_UInt32 UaStackSetup::maxMessageSize() { return g_maxMessageSize; }

void UaStackSetup::setTraceActive(bool active)
{
    UaSdkTrace::setSdkTraceEnabled(active);
}

void UaStackSetup::setStackTraceEnabled(bool enabled)
{
    UaSdkTrace::setStackTraceEnabled(enabled);
}
