/* Chunk security hooks; policy None. */
#include "opcua_channel_int.h"
#include "opcua_string.h"

#include <string.h>

static OpcUa_UInt32 opcua_none_zero(struct _OpcUa_ChannelImpl* pChannel, OpcUa_Boolean bAsymmetric)
{
    (void)pChannel;
    (void)bAsymmetric;
    return 0;
}

static OpcUa_UInt32 opcua_none_one(struct _OpcUa_ChannelImpl* pChannel, OpcUa_Boolean bAsymmetric)
{
    (void)pChannel;
    (void)bAsymmetric;
    return 1;
}

static OpcUa_Void opcua_none_write_header(struct _OpcUa_ChannelImpl* pChannel, OpcUa_WireWriter* pWriter)
{
    (void)pChannel;
    OpcUa_Wire_WriteUInt32(pWriter, 0xFFFFFFFFu); /* no sender certificate */
    OpcUa_Wire_WriteUInt32(pWriter, 0xFFFFFFFFu); /* no receiver thumbprint */
}

static OpcUa_StatusCode opcua_none_check_header(struct _OpcUa_ChannelImpl* pChannel,
                                                const OpcUa_Byte* pSenderCertificate, OpcUa_Int32 nCertificateLength,
                                                const OpcUa_Byte* pThumbprint, OpcUa_Int32 nThumbprintLength)
{
    (void)pChannel;
    (void)pSenderCertificate;
    (void)nCertificateLength;
    (void)pThumbprint;
    (void)nThumbprintLength;
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_none_secure(struct _OpcUa_ChannelImpl* pChannel, OpcUa_Boolean bAsymmetric, OpcUa_Byte* pChunk,
                                          OpcUa_UInt32 nSecuredOffset, OpcUa_UInt32* pLength, OpcUa_UInt32 nCapacity)
{
    (void)pChannel;
    (void)bAsymmetric;
    (void)nSecuredOffset;
    if (*pLength > nCapacity)
        return OpcUa_BadInternalError;
    OpcUa_Wire_PutUInt32(pChunk + 4, *pLength);
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_none_unsecure(struct _OpcUa_ChannelImpl* pChannel, OpcUa_Boolean bAsymmetric, OpcUa_Byte* pChunk,
                                            OpcUa_UInt32 nSecuredOffset, OpcUa_UInt32* pLength)
{
    (void)pChannel;
    (void)bAsymmetric;
    (void)pChunk;
    return *pLength < nSecuredOffset ? OpcUa_BadDecodingError : OpcUa_Good;
}

const OpcUa_ChannelSecurity OpcUa_ChannelSecurity_None = {
    OpcUa_SecurityPolicy_None,
    opcua_none_zero,
    opcua_none_one,
    opcua_none_one,
    opcua_none_write_header,
    opcua_none_check_header,
    opcua_none_secure,
    opcua_none_unsecure
};

const OpcUa_ChannelSecurity* OpcUa_ChannelSecurity_Find(const OpcUa_String* pPolicyUri)
{
    const OpcUa_CharA* uri = pPolicyUri ? OpcUa_String_GetRawString(pPolicyUri) : OpcUa_Null;
    if (uri == OpcUa_Null || uri[0] == '\0' || strcmp(uri, OpcUa_SecurityPolicy_None) == 0)
        return &OpcUa_ChannelSecurity_None;
    return OpcUa_Null;
}

OpcUa_UInt32 OpcUa_ChannelSecurity_MaxBodySize(const OpcUa_ChannelSecurity* pSecurity, struct _OpcUa_ChannelImpl* pChannel,
                                               OpcUa_Boolean bAsymmetric, OpcUa_UInt32 nChunkSize, OpcUa_UInt32 nHeaderSize)
{
    OpcUa_UInt32 plain = pSecurity->PlainTextBlockSize(pChannel, bAsymmetric);
    OpcUa_UInt32 cipher = pSecurity->CipherTextBlockSize(pChannel, bAsymmetric);
    OpcUa_UInt32 signature = pSecurity->SignatureSize(pChannel, bAsymmetric);
    OpcUa_UInt32 available;
    OpcUa_UInt32 overhead;

    if (nChunkSize <= nHeaderSize)
        return 0;
    available = nChunkSize - nHeaderSize;
    if (cipher > 1 && plain > 0)
        available = (available / cipher) * plain; /* the encrypted part grows from plain to cipher blocks */
    /* sequence header, signature and, with padding, the padding size byte(s) */
    overhead = 8u + signature + (plain > 1 ? (cipher > 256 ? 2u : 1u) : 0u);
    if (available <= overhead)
        return 0;
    return available - overhead;
}
