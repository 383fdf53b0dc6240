/* Process-wide configuration of the stack and registration of the standard types. */
#include <stdio.h>
#include <string.h>

#include "opcua_proxystub.h"
#include "opcua_platform.h"
#include "opcua_statuscodes.h"
#include "opcua_encodeableobject.h"
#include "core/opcua_core_internal.h"
#include "channel/opcua_threadpool_int.h"
#include "platform/opcua_p_version.h"

#include "opcua_types.h"

/* The effective values hold the defaults from program start. */
OpcUa_ProxyStubLimits OpcUa_ProxyStub_g_Limits =
{
    OPCUA_SERIALIZER_MAXALLOC_DEFAULT,
    OPCUA_SERIALIZER_MAXSTRINGLENGTH_DEFAULT,
    OPCUA_SERIALIZER_MAXBYTESTRINGLENGTH_DEFAULT,
    OPCUA_SERIALIZER_MAXARRAYLENGTH_DEFAULT,
    OPCUA_SERIALIZER_MAXMESSAGESIZE_DEFAULT,
    OPCUA_SERIALIZER_MAXRECURSIONDEPTH_DEFAULT,
    OpcUa_True,
    OPCUA_THREADPOOL_MINTHREADS_DEFAULT,
    OPCUA_THREADPOOL_MAXTHREADS_DEFAULT,
    OPCUA_THREADPOOL_MAXJOBS_DEFAULT,
    OpcUa_True,
    OpcUa_Infinite,
    OPCUA_SECURECHANNEL_MINLIFETIME_DEFAULT,
    OPCUA_SECURECHANNEL_MAXLIFETIME_DEFAULT,
    OPCUA_TCPCONNECTION_CHUNKSIZE_DEFAULT,
    OPCUA_TCPCONNECTION_CHUNKSIZE_DEFAULT,
    OPCUA_TCPTRANSPORT_MAXMESSAGELENGTH_DEFAULT,
    OPCUA_TCPTRANSPORT_MAXCHUNKCOUNT_DEFAULT
};

/* Set by a successful OpcUa_ProxyStub_Initialize and reset by OpcUa_ProxyStub_Clear. It is a flag
   and not a count, so one Clear undoes any number of Initialize calls. */
static OpcUa_Boolean s_initialized = OpcUa_False;
/* Stays empty until the first format, which OpcUa_ProxyStub_GetConfigString uses as its sign that
   no record has been applied yet. */
static OpcUa_CharA   s_configString[1024];

/* Zero and negative values both select the fallback, so -1 and 0 give the default while 1 gives 1.
   No upper bound is applied here. */
static inline OpcUa_UInt32 opcua_effective(OpcUa_Int32 value, OpcUa_UInt32 fallback)
{
    return value > 0 ? (OpcUa_UInt32)value : fallback;
}

/* Rewrites the shared buffer in place, so a pointer handed out earlier by
   OpcUa_ProxyStub_GetConfigString shows the new text afterwards. */
static void opcua_proxystub_format_config(const OpcUa_ProxyStubLimits* l)
{
    /* The arguments must follow the order of the names in the format, which differs from the
       member order of the structure in places. The Boolean members are cast because %u reads an
       unsigned int from the variable arguments. Each doubled backslash yields one separator
       character, and snprintf cuts the text at 1023 characters plus the terminator. */
    snprintf(s_configString, sizeof(s_configString),
             "Serializer_MaxAlloc=%u\\Serializer_MaxStringLength=%u\\Serializer_MaxByteStringLength=%u"
             "\\Serializer_MaxArrayLength=%u\\Serializer_MaxMessageSize=%u\\Serializer_MaxRecursionDepth=%u"
             "\\ThreadPool_Enabled=%u\\ThreadPool_MinThreads=%u\\ThreadPool_MaxThreads=%u\\ThreadPool_MaxJobs=%u"
             "\\ThreadPool_BlockOnAdd=%u\\ThreadPool_Timeout=%u"
             "\\SecureConnection_MinRevisedSecureChannelLifetime=%u\\SecureConnection_MaxRevisedSecureChannelLifetime=%u"
             "\\TcpListener_DefaultChunkSize=%u\\TcpConnection_DefaultChunkSize=%u"
             "\\TcpTransport_MaxMessageLength=%u\\TcpTransport_MaxChunkCount=%u",
             l->MaxAlloc, l->MaxStringLength, l->MaxByteStringLength, l->MaxArrayLength, l->MaxMessageSize,
             l->MaxRecursionDepth, (unsigned)l->ThreadPoolEnabled, l->ThreadPoolMinThreads, l->ThreadPoolMaxThreads,
             l->ThreadPoolMaxJobs, (unsigned)l->ThreadPoolBlockOnAdd, l->ThreadPoolTimeout,
             l->MinRevisedSecureChannelLifetime, l->MaxRevisedSecureChannelLifetime, l->TcpListenerChunkSize,
             l->TcpConnectionChunkSize, l->TcpMaxMessageLength, l->TcpMaxChunkCount);
}

/* Computes and publishes the effective values of a record. */
static void opcua_proxystub_apply(const OpcUa_ProxyStubConfiguration* c)
{
    /* Built in a local copy so that the global receives the values only after both minimum and
       maximum pairs have been put in order. */
    OpcUa_ProxyStubLimits l;
    memset(&l, 0, sizeof(l));
    l.MaxAlloc = opcua_effective(c->iSerializer_MaxAlloc, OPCUA_SERIALIZER_MAXALLOC_DEFAULT);
    l.MaxStringLength = opcua_effective(c->iSerializer_MaxStringLength, OPCUA_SERIALIZER_MAXSTRINGLENGTH_DEFAULT);
    l.MaxByteStringLength = opcua_effective(c->iSerializer_MaxByteStringLength, OPCUA_SERIALIZER_MAXBYTESTRINGLENGTH_DEFAULT);
    l.MaxArrayLength = opcua_effective(c->iSerializer_MaxArrayLength, OPCUA_SERIALIZER_MAXARRAYLENGTH_DEFAULT);
    l.MaxMessageSize = opcua_effective(c->iSerializer_MaxMessageSize, OPCUA_SERIALIZER_MAXMESSAGESIZE_DEFAULT);
    /* The record offers no setting for the recursion depth, so the constant applies whatever the
       caller passes. */
    l.MaxRecursionDepth = OPCUA_SERIALIZER_MAXRECURSIONDEPTH_DEFAULT;
    /* Any nonzero flag is reduced to OpcUa_True, so the configuration string shows 0 or 1. */
    l.ThreadPoolEnabled = c->bSecureListener_ThreadPool_Enabled ? OpcUa_True : OpcUa_False;
    l.ThreadPoolMinThreads = opcua_effective(c->iSecureListener_ThreadPool_MinThreads, OPCUA_THREADPOOL_MINTHREADS_DEFAULT);
    l.ThreadPoolMaxThreads = opcua_effective(c->iSecureListener_ThreadPool_MaxThreads, OPCUA_THREADPOOL_MAXTHREADS_DEFAULT);
    /* Compared after the defaults are filled in, because a given minimum can also exceed the
       default maximum. The minimum wins: with 8 and 4 the pool gets 8 and 8. */
    if (l.ThreadPoolMaxThreads < l.ThreadPoolMinThreads)
    {
        l.ThreadPoolMaxThreads = l.ThreadPoolMinThreads;
    }
    l.ThreadPoolMaxJobs = opcua_effective(c->iSecureListener_ThreadPool_MaxJobs, OPCUA_THREADPOOL_MAXJOBS_DEFAULT);
    l.ThreadPoolBlockOnAdd = c->bSecureListener_ThreadPool_BlockOnAdd ? OpcUa_True : OpcUa_False;
    /* Zero or a negative value turns into OpcUa_Infinite, so a timeout of 0 cannot be requested
       through the record. */
    l.ThreadPoolTimeout = opcua_effective(c->iSecureListener_ThreadPool_Timeout, OpcUa_Infinite);
    l.MinRevisedSecureChannelLifetime = opcua_effective(c->iSecureConnection_MinRevisedSecureChannelLifetime,
                                                        OPCUA_SECURECHANNEL_MINLIFETIME_DEFAULT);
    l.MaxRevisedSecureChannelLifetime = opcua_effective(c->iSecureConnection_MaxRevisedSecureChannelLifetime,
                                                        OPCUA_SECURECHANNEL_MAXLIFETIME_DEFAULT);
    /* The same rule as for the threads: a minimum of 600000 with a maximum of 300000 makes both
       600000, so the range is never inverted. */
    if (l.MaxRevisedSecureChannelLifetime < l.MinRevisedSecureChannelLifetime)
    {
        l.MaxRevisedSecureChannelLifetime = l.MinRevisedSecureChannelLifetime;
    }
    l.TcpListenerChunkSize = opcua_effective(c->iTcpListener_DefaultChunkSize, OPCUA_TCPCONNECTION_CHUNKSIZE_DEFAULT);
    l.TcpConnectionChunkSize = opcua_effective(c->iTcpConnection_DefaultChunkSize, OPCUA_TCPCONNECTION_CHUNKSIZE_DEFAULT);
    /* A 0 in the record selects the default here, unlike in OpcUa_TcpLimits, where 0 stands for no
       limit. */
    l.TcpMaxMessageLength = opcua_effective(c->iTcpTransport_MaxMessageLength, OPCUA_TCPTRANSPORT_MAXMESSAGELENGTH_DEFAULT);
    l.TcpMaxChunkCount = opcua_effective(c->iTcpTransport_MaxChunkCount, OPCUA_TCPTRANSPORT_MAXCHUNKCOUNT_DEFAULT);
    /* Published before the text is formatted, so the string and the limits describe the same
       record once this function returns. */
    OpcUa_ProxyStub_g_Limits = l;
    opcua_proxystub_format_config(&l);

    /* The record can only switch the trace on: the program's own trace switch is not undone
       by a later ReInitialize with a default record. */
    if (c->bProxyStub_Trace_Enabled)
    {
        if (c->uProxyStub_Trace_Level >= 0)
        {
            /* The level is changed before the trace is switched on, so output that starts with the
               switch already follows it. */
            OpcUa_Trace_ChangeTraceLevel((OpcUa_UInt32)c->uProxyStub_Trace_Level);
        }
        OpcUa_Trace_Toggle(OpcUa_True);
    }
}

/* Callers start from this record and change single members. The numeric limits become -1, which
   opcua_effective later replaces by the defaults, so the record itself never shows the real
   numbers. */
OpcUa_StatusCode OpcUa_ProxyStub_InitConfiguration(OpcUa_ProxyStubConfiguration* pConfig)
{
    OpcUa_ReturnErrorIfArgumentNull(pConfig);
    /* Clears members that are not named below too, so none is left with whatever the caller's
       memory held. */
    memset(pConfig, 0, sizeof(*pConfig));
    pConfig->bProxyStub_Trace_Enabled = OpcUa_False;
    pConfig->uProxyStub_Trace_Level = -1;
    pConfig->iSerializer_MaxAlloc = -1;
    pConfig->iSerializer_MaxStringLength = -1;
    pConfig->iSerializer_MaxByteStringLength = -1;
    pConfig->iSerializer_MaxArrayLength = -1;
    pConfig->iSerializer_MaxMessageSize = -1;
    /* The flags have no "use the default" value as the numbers do, so their defaults must be
       written out. A record that was only zeroed would turn the thread pool and its blocking off. */
    pConfig->bSecureListener_ThreadPool_Enabled = OpcUa_True;
    pConfig->iSecureListener_ThreadPool_MinThreads = -1;
    pConfig->iSecureListener_ThreadPool_MaxThreads = -1;
    pConfig->iSecureListener_ThreadPool_MaxJobs = -1;
    pConfig->bSecureListener_ThreadPool_BlockOnAdd = OpcUa_True;
    pConfig->iSecureListener_ThreadPool_Timeout = -1;
    pConfig->iSecureConnection_MinRevisedSecureChannelLifetime = -1;
    pConfig->iSecureConnection_MaxRevisedSecureChannelLifetime = -1;
    pConfig->bTcpListener_ClientThreadsEnabled = OpcUa_False;
    pConfig->iTcpListener_DefaultChunkSize = -1;
    pConfig->iTcpConnection_DefaultChunkSize = -1;
    pConfig->iTcpTransport_MaxMessageLength = -1;
    pConfig->iTcpTransport_MaxChunkCount = -1;
    return OpcUa_Good;
}

/* Applies the record first and then builds the type tables once. After a failure the flag stays
   false, so the call can be repeated, but the limits of the record remain in force. */
OpcUa_StatusCode OpcUa_ProxyStub_Initialize(OpcUa_ProxyStubConfiguration* pConfig)
{
    OpcUa_StatusCode status;
    OpcUa_ReturnErrorIfArgumentNull(pConfig);
    opcua_proxystub_apply(pConfig);
    /* A repeated call still takes over the new limits above but must not build and fill the tables
       a second time. */
    if (s_initialized)
    {
        return OpcUa_Good;
    }
    status = opcua_core_tables_initialize();
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_ProxyStub_AddTypes(OpcUa_KnownEncodeableTypes);
    }
    /* Reached for a failure of either step, so the clear also runs when the table initialisation
       itself has failed. */
    if (OpcUa_IsBad(status))
    {
        opcua_core_tables_clear();
        return status;
    }
    s_initialized = OpcUa_True;
    return OpcUa_Good;
}

/* Replaces limits and configuration string without touching the tables or the initialised flag.
   Members left at -1 go back to the defaults and do not keep their earlier values. */
OpcUa_StatusCode OpcUa_ProxyStub_ReInitialize(OpcUa_ProxyStubConfiguration* pConfig)
{
    OpcUa_ReturnErrorIfArgumentNull(pConfig);
    opcua_proxystub_apply(pConfig);
    return OpcUa_Good;
}

/* The order matters: stop the pool, clear the tables, restore the defaults, then drop the flag.
   The pool is shut down even if the stack was never initialised. */
OpcUa_Void OpcUa_ProxyStub_Clear(void)
{
    OpcUa_ProxyStubConfiguration defaults;
    /* the pool's last jobs may still decode with the tables */
    OpcUa_StackPool_Shutdown();
    if (!s_initialized)
    {
        return;
    }
    opcua_core_tables_clear();
    /* Going through a default record restores the limits and the string by the same path that set
       them. Its trace flag is off, so the trace state is left as it is. */
    OpcUa_ProxyStub_InitConfiguration(&defaults);
    opcua_proxystub_apply(&defaults);
    s_initialized = OpcUa_False;
}

/* False before the first success, after a failed Initialize and after Clear. ReInitialize does not
   change it. */
OpcUa_Boolean OpcUa_ProxyStub_IsInitialized(void)
{
    return s_initialized;
}

const OpcUa_CharA* OpcUa_ProxyStub_GetVersion(void)
{
    return OPCUA_P_VERSION_STRING("Kestrova OPC UA communication stack");
}

/* The text is joined from string literals at compile time, so it shows the built-in defaults and
   is unaffected by any applied record. */
const OpcUa_CharA* OpcUa_ProxyStub_GetStaticConfigString(void)
{
/* Two levels are needed because # does not expand its operand. OPCUA_STR first expands the
   constant and passes the result on; with OPCUA_STR2 alone the text would contain the macro's name
   in place of its value. */
#define OPCUA_STR2(x) #x
#define OPCUA_STR(x) OPCUA_STR2(x)
    return "Serializer_MaxAllocDefault=" OPCUA_STR(OPCUA_SERIALIZER_MAXALLOC_DEFAULT)
           "\\Serializer_MaxStringLengthDefault=" OPCUA_STR(OPCUA_SERIALIZER_MAXSTRINGLENGTH_DEFAULT)
           "\\Serializer_MaxByteStringLengthDefault=" OPCUA_STR(OPCUA_SERIALIZER_MAXBYTESTRINGLENGTH_DEFAULT)
           "\\Serializer_MaxArrayLengthDefault=" OPCUA_STR(OPCUA_SERIALIZER_MAXARRAYLENGTH_DEFAULT)
           "\\Serializer_MaxMessageSizeDefault=" OPCUA_STR(OPCUA_SERIALIZER_MAXMESSAGESIZE_DEFAULT)
           "\\Serializer_MaxRecursionDepth=" OPCUA_STR(OPCUA_SERIALIZER_MAXRECURSIONDEPTH_DEFAULT)
           "\\ThreadPool_MinThreadsDefault=" OPCUA_STR(OPCUA_THREADPOOL_MINTHREADS_DEFAULT)
           "\\ThreadPool_MaxThreadsDefault=" OPCUA_STR(OPCUA_THREADPOOL_MAXTHREADS_DEFAULT)
           "\\ThreadPool_MaxJobsDefault=" OPCUA_STR(OPCUA_THREADPOOL_MAXJOBS_DEFAULT)
           "\\TcpConnection_ChunkSizeDefault=" OPCUA_STR(OPCUA_TCPCONNECTION_CHUNKSIZE_DEFAULT)
           "\\TcpTransport_MaxChunkCountDefault=" OPCUA_STR(OPCUA_TCPTRANSPORT_MAXCHUNKCOUNT_DEFAULT)
           "\\SecureChannel_MinLifetimeDefault=" OPCUA_STR(OPCUA_SECURECHANNEL_MINLIFETIME_DEFAULT)
           "\\SecureChannel_MaxLifetimeDefault=" OPCUA_STR(OPCUA_SECURECHANNEL_MAXLIFETIME_DEFAULT)
           "\\Encoding=binary";
#undef OPCUA_STR
#undef OPCUA_STR2
}

/* Returns the static buffer, which the caller must not free and should copy if the text has to
   outlast the next applied record. */
const OpcUa_CharA* OpcUa_ProxyStub_GetConfigString(void)
{
    /* Before any record was applied the limits hold their static defaults, so the text is made
       from those on first request. */
    if (s_configString[0] == 0)
    {
        opcua_proxystub_format_config(&OpcUa_ProxyStub_g_Limits);
    }
    return s_configString;
}
