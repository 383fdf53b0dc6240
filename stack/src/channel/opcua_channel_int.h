/* Internals of the client channel shared by its source files. */
#ifndef OPCUA_CHANNEL_INT_H
#define OPCUA_CHANNEL_INT_H

#include "opcua_channel.h"
#include "transport/opcua_transport_int.h"

#include <pthread.h>

OPCUA_BEGIN_EXTERN_C

struct _OpcUa_ChannelImpl;

/* How a security policy secures chunks. The chunk writer and reader call these hooks; policy None
   has no signature, no padding and no encryption. */
typedef struct _OpcUa_ChannelSecurity
{
    const OpcUa_CharA* PolicyUri;
    /* Bytes of the signature appended to a chunk. */
    OpcUa_UInt32 (*SignatureSize)(struct _OpcUa_ChannelImpl* pChannel, OpcUa_Boolean bAsymmetric);
    /* Block sizes of the encryption (1 and 1: no encryption, no padding). */
    OpcUa_UInt32 (*PlainTextBlockSize)(struct _OpcUa_ChannelImpl* pChannel, OpcUa_Boolean bAsymmetric);
    OpcUa_UInt32 (*CipherTextBlockSize)(struct _OpcUa_ChannelImpl* pChannel, OpcUa_Boolean bAsymmetric);
    /* Writes the asymmetric security header fields after the policy URI: sender certificate and
       receiver thumbprint. */
    OpcUa_Void (*WriteAsymmetricHeader)(struct _OpcUa_ChannelImpl* pChannel, OpcUa_WireWriter* pWriter);
    /* Checks the asymmetric header fields of a reply (sender certificate, thumbprint). */
    OpcUa_StatusCode (*CheckAsymmetricHeader)(struct _OpcUa_ChannelImpl* pChannel,
                                              const OpcUa_Byte* pSenderCertificate, OpcUa_Int32 nCertificateLength,
                                              const OpcUa_Byte* pThumbprint, OpcUa_Int32 nThumbprintLength);
    /* Pads, signs and encrypts a chunk in place: the bytes from nSecuredOffset (sequence header
       on) up to *pLength. nCapacity bounds the buffer; *pLength becomes the chunk length, which
       the hook also writes into the message header. */
    OpcUa_StatusCode (*Secure)(struct _OpcUa_ChannelImpl* pChannel, OpcUa_Boolean bAsymmetric, OpcUa_Byte* pChunk,
                               OpcUa_UInt32 nSecuredOffset, OpcUa_UInt32* pLength, OpcUa_UInt32 nCapacity);
    /* Decrypts and verifies a received chunk in place; *pLength becomes the length without
       padding and signature. */
    OpcUa_StatusCode (*Unsecure)(struct _OpcUa_ChannelImpl* pChannel, OpcUa_Boolean bAsymmetric, OpcUa_Byte* pChunk,
                                 OpcUa_UInt32 nSecuredOffset, OpcUa_UInt32* pLength);
} OpcUa_ChannelSecurity;

extern const OpcUa_ChannelSecurity OpcUa_ChannelSecurity_None;

/* Finds the hooks of a policy URI (null or empty: None); null when not supported. */
const OpcUa_ChannelSecurity* OpcUa_ChannelSecurity_Find(const OpcUa_String* pPolicyUri);

/* Largest body that fits into one chunk of nChunkSize after a header of nHeaderSize bytes. */
OpcUa_UInt32 OpcUa_ChannelSecurity_MaxBodySize(const OpcUa_ChannelSecurity* pSecurity, struct _OpcUa_ChannelImpl* pChannel,
                                               OpcUa_Boolean bAsymmetric, OpcUa_UInt32 nChunkSize, OpcUa_UInt32 nHeaderSize);

OPCUA_END_EXTERN_C
#endif
