/* UA-TCP transport of the client: URL parsing, sockets, Hello/Acknowledge and message framing.
   Internal to the stack. */
#ifndef OPCUA_TRANSPORT_INT_H
#define OPCUA_TRANSPORT_INT_H

#include "opcua_platformdefs.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "opcua_url.h"

#include <string.h>

OPCUA_BEGIN_EXTERN_C

/* endpoint URLs: opcua_url.h */

/* ------------------------------------------------------------------ sockets */
/* Resolves and connects within nTimeoutMs; returns a non-blocking socket in *pFd.
   BadHostUnknown, BadConnectionRejected (refused), BadTimeout, BadCommunicationError. */
OpcUa_StatusCode OpcUa_Socket_Connect(const OpcUa_ParsedUrl* pUrl, OpcUa_UInt32 nTimeoutMs, int* pFd);
/* Writes all bytes; waits at most until nDeadline (OpcUa_P_GetTickCount ms; 0: no limit).
   *pSent receives what went out (a partial write breaks the stream).
   BadTimeout, BadConnectionClosed. */
OpcUa_StatusCode OpcUa_Socket_SendAll(int fd, const OpcUa_Byte* pData, OpcUa_UInt32 nLength,
                                      OpcUa_UInt64 nDeadline, OpcUa_UInt32* pSent);
/* The same for a header and a body that lie apart (one system call when the socket takes both). */
OpcUa_StatusCode OpcUa_Socket_SendAll2(int fd, const OpcUa_Byte* pHead, OpcUa_UInt32 nHead, const OpcUa_Byte* pBody,
                                       OpcUa_UInt32 nBody, OpcUa_UInt64 nDeadline, OpcUa_UInt32* pSent);
/* Reads exactly nLength bytes, waiting until nDeadline (0: no limit).
   BadTimeout, BadConnectionClosed (end of stream or error). */
OpcUa_StatusCode OpcUa_Socket_RecvAll(int fd, OpcUa_Byte* pData, OpcUa_UInt32 nLength, OpcUa_UInt64 nDeadline);
OpcUa_Void       OpcUa_Socket_Shutdown(int fd);
OpcUa_Void       OpcUa_Socket_Close(int fd);
OpcUa_UInt64     OpcUa_Tick_Now(void); /* monotonic ms */

/* ------------------------------------------------------------------ listeners (reverse connect) */
/* One listening socket per host and port, shared by everyone accepting there. */
typedef struct _OpcUa_Listener OpcUa_Listener;
/* Finds the listener of the URL's host and port or opens it (bound to every address of the
   host). BadResourceUnavailable when the port is taken, BadHostUnknown, BadCommunicationError. */
OpcUa_StatusCode OpcUa_Listener_Acquire(const OpcUa_ParsedUrl* pUrl, OpcUa_Listener** ppListener);
/* Drops one reference; the last one closes the sockets, which frees the port. */
OpcUa_Void       OpcUa_Listener_Release(OpcUa_Listener* pListener);
/* Waits for one inbound connection and returns it as a non-blocking socket. Returns
   BadRequestCancelledByClient as soon as nWakeFd (an eventfd) becomes readable. */
OpcUa_StatusCode OpcUa_Listener_Accept(OpcUa_Listener* pListener, int nWakeFd, int* pFd);

/* ------------------------------------------------------------------ UA-TCP messages */
#define OPCUA_TCP_HEADER_SIZE      8u
#define OPCUA_TCP_MIN_BUFFER_SIZE  8192u
#define OPCUA_TCP_HELLO            0x464C4548u /* "HELF" read little endian */
#define OPCUA_TCP_ACKNOWLEDGE      0x464B4341u /* "ACKF" */
#define OPCUA_TCP_ERROR            0x46525245u /* "ERRF" */
#define OPCUA_TCP_REVERSEHELLO     0x46454852u /* "RHEF" */
#define OPCUA_TCP_MAX_URI_LENGTH   4096u

/* Our side's limits for the Hello. */
typedef struct _OpcUa_TcpLimits
{
    OpcUa_UInt32 ReceiveBufferSize;
    OpcUa_UInt32 SendBufferSize;
    OpcUa_UInt32 MaxMessageSize;  /* 0: no limit */
    OpcUa_UInt32 MaxChunkCount;   /* 0: no limit */
} OpcUa_TcpLimits;

/* What was agreed with the peer. */
typedef struct _OpcUa_TcpNegotiated
{
    OpcUa_UInt32 SendChunkSize;         /* the peer's receive buffer, at most ours */
    OpcUa_UInt32 ReceiveChunkSize;      /* largest chunk we accept */
    OpcUa_UInt32 SendMaxMessageSize;    /* the peer's limit, 0: none */
    OpcUa_UInt32 SendMaxChunkCount;     /* the peer's limit, 0: none */
    OpcUa_UInt32 ReceiveMaxMessageSize; /* ours, 0: none */
    OpcUa_UInt32 ReceiveMaxChunkCount;  /* ours, 0: none */
} OpcUa_TcpNegotiated;

/* Sends Hello, reads Acknowledge (or Error, whose code is returned). */
OpcUa_StatusCode OpcUa_Tcp_Hello(int fd, const OpcUa_CharA* sEndpointUrl, const OpcUa_TcpLimits* pOurs,
                                 OpcUa_UInt64 nDeadline, OpcUa_TcpNegotiated* pAgreed);
/* Reads the ReverseHello a server sends first on a connection it opened to us: its ServerUri
   and EndpointUrl, copied into the (initialised) strings. An Error message gives its code;
   anything else BadTcpMessageTypeInvalid; a malformed one BadDecodingError; an empty
   EndpointUrl BadTcpEndpointUrlInvalid. */
OpcUa_StatusCode OpcUa_Tcp_ReceiveReverseHello(int fd, OpcUa_UInt64 nDeadline, OpcUa_String* pServerUri,
                                               OpcUa_String* pEndpointUrl);
/* Checks an Error message body: its status (Bad) or BadTcpInternalError when malformed. */
OpcUa_StatusCode OpcUa_Tcp_ParseError(const OpcUa_Byte* pBody, OpcUa_UInt32 nLength);

/* ------------------------------------------------------------------ little-endian helpers */
static inline void OpcUa_Wire_PutUInt32(OpcUa_Byte* p, OpcUa_UInt32 v)
{
    p[0] = (OpcUa_Byte)v; p[1] = (OpcUa_Byte)(v >> 8); p[2] = (OpcUa_Byte)(v >> 16); p[3] = (OpcUa_Byte)(v >> 24);
}
static inline OpcUa_UInt32 OpcUa_Wire_GetUInt32(const OpcUa_Byte* p)
{
    return (OpcUa_UInt32)p[0] | ((OpcUa_UInt32)p[1] << 8) | ((OpcUa_UInt32)p[2] << 16) | ((OpcUa_UInt32)p[3] << 24);
}

/* A bounded writer over a caller's buffer; Failed is set on overflow. */
typedef struct _OpcUa_WireWriter
{
    OpcUa_Byte*   Data;
    OpcUa_UInt32  Size;
    OpcUa_UInt32  Pos;
    OpcUa_Boolean Failed;
} OpcUa_WireWriter;

static inline void OpcUa_Wire_WriteBytes(OpcUa_WireWriter* w, const void* p, OpcUa_UInt32 n)
{
    if (w->Failed || w->Size - w->Pos < n) { w->Failed = OpcUa_True; return; }
    if (n) memcpy(w->Data + w->Pos, p, n);
    w->Pos += n;
}
static inline void OpcUa_Wire_WriteUInt32(OpcUa_WireWriter* w, OpcUa_UInt32 v)
{
    OpcUa_Byte b[4]; OpcUa_Wire_PutUInt32(b, v); OpcUa_Wire_WriteBytes(w, b, 4);
}
static inline void OpcUa_Wire_WriteByte(OpcUa_WireWriter* w, OpcUa_Byte v) { OpcUa_Wire_WriteBytes(w, &v, 1); }
static inline void OpcUa_Wire_WriteUInt16(OpcUa_WireWriter* w, OpcUa_UInt16 v)
{
    OpcUa_Byte b[2] = { (OpcUa_Byte)v, (OpcUa_Byte)(v >> 8) }; OpcUa_Wire_WriteBytes(w, b, 2);
}
static inline void OpcUa_Wire_WriteInt64(OpcUa_WireWriter* w, OpcUa_Int64 v)
{
    OpcUa_Wire_WriteUInt32(w, (OpcUa_UInt32)((OpcUa_UInt64)v & 0xFFFFFFFFu));
    OpcUa_Wire_WriteUInt32(w, (OpcUa_UInt32)((OpcUa_UInt64)v >> 32));
}
/* A String or ByteString: Int32 length (-1 for null) then the bytes. */
static inline void OpcUa_Wire_WriteLString(OpcUa_WireWriter* w, const void* p, OpcUa_Int32 n)
{
    OpcUa_Wire_WriteUInt32(w, (OpcUa_UInt32)n);
    if (n > 0) OpcUa_Wire_WriteBytes(w, p, (OpcUa_UInt32)n);
}

/* A bounded reader; Failed is set when the data ends early or a length is out of range. */
typedef struct _OpcUa_WireReader
{
    const OpcUa_Byte* Data;
    OpcUa_UInt32      Size;
    OpcUa_UInt32      Pos;
    OpcUa_Boolean     Failed;
} OpcUa_WireReader;

static inline const OpcUa_Byte* OpcUa_Wire_Take(OpcUa_WireReader* r, OpcUa_UInt32 n)
{
    const OpcUa_Byte* p;
    if (r->Failed || r->Size - r->Pos < n) { r->Failed = OpcUa_True; return OpcUa_Null; }
    p = r->Data + r->Pos;
    r->Pos += n;
    return p;
}
static inline OpcUa_UInt32 OpcUa_Wire_ReadUInt32(OpcUa_WireReader* r)
{
    const OpcUa_Byte* p = OpcUa_Wire_Take(r, 4);
    return p ? OpcUa_Wire_GetUInt32(p) : 0u;
}
static inline OpcUa_Byte OpcUa_Wire_ReadByte(OpcUa_WireReader* r)
{
    const OpcUa_Byte* p = OpcUa_Wire_Take(r, 1);
    return p ? p[0] : 0u;
}
static inline OpcUa_Int64 OpcUa_Wire_ReadInt64(OpcUa_WireReader* r)
{
    OpcUa_UInt64 lo = OpcUa_Wire_ReadUInt32(r);
    OpcUa_UInt64 hi = OpcUa_Wire_ReadUInt32(r);
    return (OpcUa_Int64)(lo | (hi << 32));
}
/* A String or ByteString: its bytes (null for null/empty) and length; nMax bounds it. */
static inline const OpcUa_Byte* OpcUa_Wire_ReadLString(OpcUa_WireReader* r, OpcUa_UInt32 nMax, OpcUa_Int32* pLength)
{
    OpcUa_Int32 n = (OpcUa_Int32)OpcUa_Wire_ReadUInt32(r);
    *pLength = n;
    if (r->Failed) return OpcUa_Null;
    if (n < -1 || (n > 0 && (OpcUa_UInt32)n > nMax)) { r->Failed = OpcUa_True; return OpcUa_Null; }
    if (n <= 0) return OpcUa_Null;
    return OpcUa_Wire_Take(r, (OpcUa_UInt32)n);
}

OPCUA_END_EXTERN_C
#endif
