/* UA-TCP Hello / Acknowledge / Error. */
#include "opcua_transport_int.h"
#include "opcua_string.h"

/* Exchanges the opening messages of a UA-TCP connection over a connected socket. A message starts
   with an 8-byte header holding its type and its total size, header included; the receiving
   functions read that first, check the size and then read the rest into a fixed buffer.
   OpcUa_Tcp_Hello sends our limits and combines them with the Acknowledge, while
   OpcUa_Tcp_ReceiveReverseHello takes two strings from a server that connected to us. Both hand an
   Error body to OpcUa_Tcp_ParseError for its status, and one absolute deadline covers all steps of
   a call. */
OpcUa_StatusCode OpcUa_Tcp_ParseError(const OpcUa_Byte* pBody, OpcUa_UInt32 nLength)
{
    OpcUa_WireReader r = { pBody, nLength, 0, OpcUa_False };
    OpcUa_UInt32 code = OpcUa_Wire_ReadUInt32(&r);
    OpcUa_Int32 reasonLength = 0;
    (void)OpcUa_Wire_ReadLString(&r, 4096u, &reasonLength);
    /* Only a missing code counts as malformed. If just the reason text is cut short or too long,
       the code already read is still used. */
    if (r.Failed && nLength < 4)
        return OpcUa_BadTcpInternalError;
    /* a peer that reports a non-Bad code still ended the connection */
    return OpcUa_IsBad(code) ? code : OpcUa_BadTcpInternalError;
}

/* Sends the Hello, waits for one answer and fills *pAgreed only when that is a valid Acknowledge.
   The socket stays open on failure and remains the caller's to close. */
OpcUa_StatusCode OpcUa_Tcp_Hello(int fd, const OpcUa_CharA* sEndpointUrl, const OpcUa_TcpLimits* pOurs,
                                 OpcUa_UInt64 nDeadline, OpcUa_TcpNegotiated* pAgreed)
{
    /* The 24 bytes are five UInt32 fields and the length of the URL, so a URL of the maximum
       length just fits. */
    OpcUa_Byte hello[OPCUA_TCP_HEADER_SIZE + 24 + OPCUA_TCP_MAX_URL_LENGTH];
    OpcUa_Byte header[OPCUA_TCP_HEADER_SIZE];
    /* Sized for an Error body: a 4-byte code, a 4-byte length and a reason of up to 4096 bytes. */
    OpcUa_Byte body[4096 + 8];
    OpcUa_WireWriter w = { hello, sizeof(hello), 0, OpcUa_False };
    OpcUa_UInt32 urlLength = (OpcUa_UInt32)strlen(sEndpointUrl);
    OpcUa_UInt32 type;
    OpcUa_UInt32 size;
    OpcUa_StatusCode status;

    if (urlLength > OPCUA_TCP_MAX_URL_LENGTH)
        return OpcUa_BadTcpEndpointUrlInvalid;
    OpcUa_Wire_WriteUInt32(&w, OPCUA_TCP_HELLO);
    OpcUa_Wire_WriteUInt32(&w, 0); /* size, below */
    OpcUa_Wire_WriteUInt32(&w, 0); /* protocol version */
    OpcUa_Wire_WriteUInt32(&w, pOurs->ReceiveBufferSize);
    OpcUa_Wire_WriteUInt32(&w, pOurs->SendBufferSize);
    OpcUa_Wire_WriteUInt32(&w, pOurs->MaxMessageSize);
    OpcUa_Wire_WriteUInt32(&w, pOurs->MaxChunkCount);
    OpcUa_Wire_WriteLString(&w, sEndpointUrl, (OpcUa_Int32)urlLength);
    if (w.Failed)
        return OpcUa_BadTcpEndpointUrlInvalid;
    /* The size is known only after the URL is written, so it is patched in at offset 4. A URL of
       40 bytes gives 8 + 24 + 40 = 72. */
    OpcUa_Wire_PutUInt32(hello + 4, w.Pos);
    status = OpcUa_Socket_SendAll(fd, hello, w.Pos, nDeadline, OpcUa_Null);
    if (OpcUa_IsBad(status))
        return status;

    status = OpcUa_Socket_RecvAll(fd, header, sizeof(header), nDeadline);
    if (OpcUa_IsBad(status))
        return status;
    type = OpcUa_Wire_GetUInt32(header);
    size = OpcUa_Wire_GetUInt32(header + 4);
    /* The first test keeps the unsigned subtraction from wrapping: a size of 4 would give
       4294967292. The second protects the body buffer, so the largest accepted size is 4112. */
    if (size < OPCUA_TCP_HEADER_SIZE || size - OPCUA_TCP_HEADER_SIZE > sizeof(body))
        return OpcUa_BadTcpMessageTooLarge;
    status = OpcUa_Socket_RecvAll(fd, body, size - OPCUA_TCP_HEADER_SIZE, nDeadline);
    if (OpcUa_IsBad(status))
        return status;
    if (type == OPCUA_TCP_ERROR)
        return OpcUa_Tcp_ParseError(body, size - OPCUA_TCP_HEADER_SIZE);
    if (type != OPCUA_TCP_ACKNOWLEDGE)
        return OpcUa_BadTcpMessageTypeInvalid;
    {
        OpcUa_WireReader r = { body, size - OPCUA_TCP_HEADER_SIZE, 0, OpcUa_False };
        OpcUa_UInt32 version = OpcUa_Wire_ReadUInt32(&r);
        OpcUa_UInt32 peerReceive = OpcUa_Wire_ReadUInt32(&r);
        OpcUa_UInt32 peerSend = OpcUa_Wire_ReadUInt32(&r);
        OpcUa_UInt32 peerMaxMessage = OpcUa_Wire_ReadUInt32(&r);
        OpcUa_UInt32 peerMaxChunks = OpcUa_Wire_ReadUInt32(&r);
        if (r.Failed)
            return OpcUa_BadTcpInternalError;
        (void)version; /* any version the server accepts is ours too (0) */
        /* Both of the peer's buffers must reach the minimum before they take part in the
           agreement. */
        if (peerReceive < OPCUA_TCP_MIN_BUFFER_SIZE || peerSend < OPCUA_TCP_MIN_BUFFER_SIZE)
            return OpcUa_BadTcpInternalError;
        /* The smaller side decides: a peer receiving 65536 and our send buffer of 8192 give chunks
           of 8192. */
        pAgreed->SendChunkSize = peerReceive < pOurs->SendBufferSize ? peerReceive : pOurs->SendBufferSize;
        /* the peer must not send chunks larger than our receive buffer; we hold it to that */
        pAgreed->ReceiveChunkSize = peerSend < pOurs->ReceiveBufferSize ? peerSend : pOurs->ReceiveBufferSize;
        /* The message and chunk limits are not combined: the peer's bind what we send, ours bind
           what we receive. */
        pAgreed->SendMaxMessageSize = peerMaxMessage;
        pAgreed->SendMaxChunkCount = peerMaxChunks;
        pAgreed->ReceiveMaxMessageSize = pOurs->MaxMessageSize;
        pAgreed->ReceiveMaxChunkCount = pOurs->MaxChunkCount;
    }
    return OpcUa_Good;
}

/* A String field of a ReverseHello: present, at most OPCUA_TCP_MAX_URI_LENGTH bytes, no NUL. */
static OpcUa_StatusCode opcua_read_uri(OpcUa_WireReader* r, OpcUa_String* pTarget)
{
    OpcUa_Int32 length = 0;
    const OpcUa_Byte* text = OpcUa_Wire_ReadLString(r, OPCUA_TCP_MAX_URI_LENGTH, &length);
    if (r->Failed)
        return OpcUa_BadDecodingError;
    /* An empty string and a null one (-1) are not decoding errors here. The caller decides whether
       the field may be empty. */
    if (length <= 0)
        return OpcUa_String_AttachCopy(pTarget, length == 0 ? "" : OpcUa_Null);
    /* An embedded NUL would make code that reads the text as a C string see a shorter value than
       the one sent. */
    if (memchr(text, 0, (size_t)length) != OpcUa_Null)
        return OpcUa_BadDecodingError;
    return OpcUa_String_AttachToString((OpcUa_StringA)text, (OpcUa_UInt32)length, 0, OpcUa_True, OpcUa_True, pTarget);
}

OpcUa_StatusCode OpcUa_Tcp_ReceiveReverseHello(int fd, OpcUa_UInt64 nDeadline, OpcUa_String* pServerUri,
                                               OpcUa_String* pEndpointUrl)
{
    OpcUa_Byte header[OPCUA_TCP_HEADER_SIZE];
    /* Room for two strings of the maximum length, each with its 4-byte length field; this also
       holds an Error body. */
    OpcUa_Byte body[2u * (4u + OPCUA_TCP_MAX_URI_LENGTH)];
    OpcUa_UInt32 type;
    OpcUa_UInt32 size;
    OpcUa_StatusCode status;

    status = OpcUa_Socket_RecvAll(fd, header, sizeof(header), nDeadline);
    if (OpcUa_IsBad(status))
        return status;
    type = OpcUa_Wire_GetUInt32(header);
    size = OpcUa_Wire_GetUInt32(header + 4);
    /* Checked before the size, so a foreign message is refused without reading its body. */
    if (type != OPCUA_TCP_REVERSEHELLO && type != OPCUA_TCP_ERROR)
        return OpcUa_BadTcpMessageTypeInvalid;
    if (size < OPCUA_TCP_HEADER_SIZE)
        return OpcUa_BadDecodingError;
    if (size - OPCUA_TCP_HEADER_SIZE > sizeof(body))
        return OpcUa_BadTcpMessageTooLarge;
    status = OpcUa_Socket_RecvAll(fd, body, size - OPCUA_TCP_HEADER_SIZE, nDeadline);
    if (OpcUa_IsBad(status))
        return status;
    if (type == OPCUA_TCP_ERROR)
        return OpcUa_Tcp_ParseError(body, size - OPCUA_TCP_HEADER_SIZE);
    {
        OpcUa_WireReader r = { body, size - OPCUA_TCP_HEADER_SIZE, 0, OpcUa_False };
        status = opcua_read_uri(&r, pServerUri);
        if (OpcUa_IsGood(status))
            status = opcua_read_uri(&r, pEndpointUrl);
        /* The two strings must fill the body exactly. */
        if (OpcUa_IsGood(status) && r.Pos != r.Size)
            status = OpcUa_BadDecodingError; /* trailing bytes */
        if (OpcUa_IsGood(status) && OpcUa_String_IsEmpty(pEndpointUrl))
            status = OpcUa_BadTcpEndpointUrlInvalid;
    }
    /* A failure may come after the first string was stored, so both are cleared and the caller
       never gets half a result. */
    if (OpcUa_IsBad(status))
    {
        OpcUa_String_Clear(pServerUri);
        OpcUa_String_Clear(pEndpointUrl);
    }
    return status;
}
