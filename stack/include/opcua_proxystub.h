/* Process-wide configuration of the stack: encoder limits, thread pool, transport sizes. */
#ifndef OPCUA_PROXYSTUB_H
#define OPCUA_PROXYSTUB_H

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"

OPCUA_BEGIN_EXTERN_C

/* Field order is fixed. -1 or 0 in an Int32 field: the stack's default. */
typedef struct _OpcUa_ProxyStubConfiguration
{
    OpcUa_Boolean bProxyStub_Trace_Enabled;
    OpcUa_Int32   uProxyStub_Trace_Level;
    OpcUa_Int32   iSerializer_MaxAlloc;
    OpcUa_Int32   iSerializer_MaxStringLength;
    OpcUa_Int32   iSerializer_MaxByteStringLength;
    OpcUa_Int32   iSerializer_MaxArrayLength;
    OpcUa_Int32   iSerializer_MaxMessageSize;
    OpcUa_Boolean bSecureListener_ThreadPool_Enabled;
    OpcUa_Int32   iSecureListener_ThreadPool_MinThreads;
    OpcUa_Int32   iSecureListener_ThreadPool_MaxThreads;
    OpcUa_Int32   iSecureListener_ThreadPool_MaxJobs;
    OpcUa_Boolean bSecureListener_ThreadPool_BlockOnAdd;
    OpcUa_Int32   iSecureListener_ThreadPool_Timeout;
    OpcUa_Int32   iSecureConnection_MinRevisedSecureChannelLifetime;
    OpcUa_Int32   iSecureConnection_MaxRevisedSecureChannelLifetime;
    OpcUa_Boolean bTcpListener_ClientThreadsEnabled;
    OpcUa_Int32   iTcpListener_DefaultChunkSize;
    OpcUa_Int32   iTcpConnection_DefaultChunkSize;
    OpcUa_Int32   iTcpTransport_MaxMessageLength;
    OpcUa_Int32   iTcpTransport_MaxChunkCount;
} OpcUa_ProxyStubConfiguration;

/* Defaults applied where the record holds 0 or a negative value. */
#define OPCUA_SERIALIZER_MAXALLOC_DEFAULT            16777216
#define OPCUA_SERIALIZER_MAXSTRINGLENGTH_DEFAULT     16646145
#define OPCUA_SERIALIZER_MAXBYTESTRINGLENGTH_DEFAULT 16646145
#define OPCUA_SERIALIZER_MAXARRAYLENGTH_DEFAULT      65536
#define OPCUA_SERIALIZER_MAXMESSAGESIZE_DEFAULT      16777216
#define OPCUA_SERIALIZER_MAXRECURSIONDEPTH_DEFAULT   100
#define OPCUA_THREADPOOL_MINTHREADS_DEFAULT          2
#define OPCUA_THREADPOOL_MAXTHREADS_DEFAULT          10
#define OPCUA_THREADPOOL_MAXJOBS_DEFAULT             1000
#define OPCUA_TCPCONNECTION_CHUNKSIZE_DEFAULT        65536
#define OPCUA_TCPTRANSPORT_MAXMESSAGELENGTH_DEFAULT  (16 * 1024 * 1024 + 65536)
#define OPCUA_TCPTRANSPORT_MAXCHUNKCOUNT_DEFAULT     0 /* 0: no chunk count limit, bounded by message length */
#define OPCUA_SECURECHANNEL_MINLIFETIME_DEFAULT      10000
#define OPCUA_SECURECHANNEL_MAXLIFETIME_DEFAULT      3600000

/* The effective values in force after Initialize/ReInitialize (defaults applied). */
typedef struct _OpcUa_ProxyStubLimits
{
    OpcUa_UInt32 MaxAlloc;
    OpcUa_UInt32 MaxStringLength;
    OpcUa_UInt32 MaxByteStringLength;
    OpcUa_UInt32 MaxArrayLength;
    OpcUa_UInt32 MaxMessageSize;
    OpcUa_UInt32 MaxRecursionDepth;
    OpcUa_Boolean ThreadPoolEnabled;
    OpcUa_UInt32 ThreadPoolMinThreads;
    OpcUa_UInt32 ThreadPoolMaxThreads;
    OpcUa_UInt32 ThreadPoolMaxJobs;
    OpcUa_Boolean ThreadPoolBlockOnAdd;
    OpcUa_UInt32 ThreadPoolTimeout;
    OpcUa_UInt32 MinRevisedSecureChannelLifetime;
    OpcUa_UInt32 MaxRevisedSecureChannelLifetime;
    OpcUa_UInt32 TcpListenerChunkSize;
    OpcUa_UInt32 TcpConnectionChunkSize;
    OpcUa_UInt32 TcpMaxMessageLength;
    OpcUa_UInt32 TcpMaxChunkCount;
} OpcUa_ProxyStubLimits;

extern OpcUa_ProxyStubLimits OpcUa_ProxyStub_g_Limits;

/* Fills the record with the stack's defaults (trace off, level -1, every limit -1, pool enabled, block on add). */
OpcUa_StatusCode   OpcUa_ProxyStub_InitConfiguration(OpcUa_ProxyStubConfiguration* pConfig);
/* Needs OpcUa_P_Initialize first. Registers the standard types. */
OpcUa_StatusCode   OpcUa_ProxyStub_Initialize(OpcUa_ProxyStubConfiguration* pConfig);
/* Applies a changed record at run time. */
OpcUa_StatusCode   OpcUa_ProxyStub_ReInitialize(OpcUa_ProxyStubConfiguration* pConfig);
OpcUa_Void         OpcUa_ProxyStub_Clear(void);
OpcUa_Boolean      OpcUa_ProxyStub_IsInitialized(void);
const OpcUa_CharA* OpcUa_ProxyStub_GetVersion(void);
const OpcUa_CharA* OpcUa_ProxyStub_GetStaticConfigString(void);
const OpcUa_CharA* OpcUa_ProxyStub_GetConfigString(void);

OPCUA_END_EXTERN_C
#endif
