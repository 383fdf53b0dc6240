/* Internals of the client channel shared by its source files. */
#ifndef OPCUA_CHANNEL_INT_H
#define OPCUA_CHANNEL_INT_H

#include "opcua_channel.h"
#include "opcua_crypto.h"
#include "transport/opcua_transport_int.h"
#include "crypto/opcua_securitypolicy.h"

#include <pthread.h>

OPCUA_BEGIN_EXTERN_C

#define OPCUA_CHANNEL_MAX_NONCE 32u
#define OPCUA_CHANNEL_KEY_SLOTS 3u

/* The symmetric keys of one security token. */
typedef struct _OpcUa_ChannelTokenKeys
{
    OpcUa_UInt32         TokenId;  /* 0: slot unused */
    OpcUa_UInt32         Age;      /* larger: newer */
    OpcUa_SecurityKeySet Client;   /* we sign and encrypt with these */
    OpcUa_SecurityKeySet Server;   /* we verify and decrypt with these */
} OpcUa_ChannelTokenKeys;

/* The security of one connection: policy, mode, certificates and keys. Everything but the key
   slots is set while no connection runs and read without locks afterwards. */
typedef struct _OpcUa_ChannelCrypto
{
    const OpcUa_SecurityPolicyInfo* Policy; /* null: policy None */
    OpcUa_MessageSecurityMode       Mode;
    OpcUa_CryptoProvider            Provider;
    OpcUa_ByteString                ClientCertificate;  /* as sent: the whole chain */
    OpcUa_Key                       ClientPrivateKey;
    OpcUa_UInt32                    ClientKeyBits;
    OpcUa_Byte                      ClientThumbprint[OPCUA_CERTIFICATE_THUMBPRINT_SIZE];
    OpcUa_ByteString                ServerCertificate;  /* its first certificate */
    OpcUa_Key                       ServerPublicKey;
    OpcUa_UInt32                    ServerKeyBits;
    OpcUa_Byte                      ServerThumbprint[OPCUA_CERTIFICATE_THUMBPRINT_SIZE];

    pthread_mutex_t                 KeysLock;
    OpcUa_UInt32                    KeysAge;
    OpcUa_ChannelTokenKeys          Keys[OPCUA_CHANNEL_KEY_SLOTS];
} OpcUa_ChannelCrypto;

/* How a security policy secures chunks. The chunk writer and reader call these hooks; policy None
   has no signature, no padding and no encryption. Symmetric chunks carry their token id at
   offset 12, which selects the keys. */
typedef struct _OpcUa_ChannelSecurity
{
    const OpcUa_CharA* PolicyUri;
    /* Bytes of the signature appended to a chunk we send. */
    OpcUa_UInt32 (*SignatureSize)(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric);
    /* Block sizes of the encryption of chunks we send (1 and 1: no encryption, no padding). */
    OpcUa_UInt32 (*PlainTextBlockSize)(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric);
    OpcUa_UInt32 (*CipherTextBlockSize)(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric);
    /* Size of the asymmetric security header fields after the policy URI. */
    OpcUa_UInt32 (*AsymmetricHeaderSize)(OpcUa_ChannelCrypto* pCrypto);
    /* Writes the asymmetric security header fields after the policy URI: sender certificate and
       receiver thumbprint. */
    OpcUa_Void (*WriteAsymmetricHeader)(OpcUa_ChannelCrypto* pCrypto, OpcUa_WireWriter* pWriter);
    /* Checks the asymmetric header fields of a reply (sender certificate, thumbprint). */
    OpcUa_StatusCode (*CheckAsymmetricHeader)(OpcUa_ChannelCrypto* pCrypto,
                                              const OpcUa_Byte* pSenderCertificate, OpcUa_Int32 nCertificateLength,
                                              const OpcUa_Byte* pThumbprint, OpcUa_Int32 nThumbprintLength);
    /* Pads, signs and encrypts a chunk in place: the bytes from nSecuredOffset (sequence header
       on) up to *pLength. nCapacity bounds the buffer; *pLength becomes the chunk length, which
       the hook also writes into the message header. */
    OpcUa_StatusCode (*Secure)(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric, OpcUa_Byte* pChunk,
                               OpcUa_UInt32 nSecuredOffset, OpcUa_UInt32* pLength, OpcUa_UInt32 nCapacity);
    /* Decrypts and verifies a received chunk in place; *pLength becomes the length without
       padding and signature. A chunk that fails a check gives BadSecurityChecksFailed. */
    OpcUa_StatusCode (*Unsecure)(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric, OpcUa_Byte* pChunk,
                                 OpcUa_UInt32 nSecuredOffset, OpcUa_UInt32* pLength);
} OpcUa_ChannelSecurity;

extern const OpcUa_ChannelSecurity OpcUa_ChannelSecurity_None;

/* Largest body that fits into one chunk of nChunkSize after a header of nHeaderSize bytes. */
OpcUa_UInt32 OpcUa_ChannelSecurity_MaxBodySize(const OpcUa_ChannelSecurity* pSecurity, OpcUa_ChannelCrypto* pCrypto,
                                               OpcUa_Boolean bAsymmetric, OpcUa_UInt32 nChunkSize, OpcUa_UInt32 nHeaderSize);

/* ------------------------------------------------------------------ key material */
OpcUa_Void OpcUa_ChannelCrypto_Initialize(OpcUa_ChannelCrypto* pCrypto);
/* Wipes and frees everything (the record must be initialised again before use). */
OpcUa_Void OpcUa_ChannelCrypto_Destroy(OpcUa_ChannelCrypto* pCrypto);

/* Checks the security parameters of a connection and, when they are sound, takes copies of
   them (replacing what was there) and returns the hooks of the policy. A null or empty URI
   means None. Nothing changes on failure: BadSecurityPolicyRejected, BadSecurityModeRejected,
   BadInvalidArgument (a certificate or key missing), BadCertificateInvalid, BadNoMatch (the
   key is not the client certificate's), BadCryptoKeyTooShort / TooLong. */
OpcUa_StatusCode OpcUa_ChannelCrypto_Configure(OpcUa_ChannelCrypto*          pCrypto,
                                               const OpcUa_String*           pSecurityPolicyUri,
                                               OpcUa_MessageSecurityMode     eMode,
                                               const OpcUa_ByteString*       pClientCertificate,
                                               const OpcUa_Key*              pClientPrivateKey,
                                               const OpcUa_ByteString*       pServerCertificate,
                                               const OpcUa_ChannelSecurity** ppSecurity);

/* True when OpenSecureChannel messages are signed and encrypted (policy not None). */
OpcUa_Boolean OpcUa_ChannelCrypto_IsSecure(const OpcUa_ChannelCrypto* pCrypto);

/* A fresh client nonce of the policy's length (0 bytes for None) into pNonce
   (OPCUA_CHANNEL_MAX_NONCE bytes). */
OpcUa_StatusCode OpcUa_ChannelCrypto_NewNonce(OpcUa_ChannelCrypto* pCrypto, OpcUa_Byte* pNonce, OpcUa_UInt32* pLength);

/* Checks the server nonce of an OpenSecureChannel response and derives the keys of the token,
   which replace the oldest slot. BadNonceInvalid for a nonce of the wrong length. */
OpcUa_StatusCode OpcUa_ChannelCrypto_AddToken(OpcUa_ChannelCrypto* pCrypto, OpcUa_UInt32 nTokenId,
                                              const OpcUa_Byte* pClientNonce, OpcUa_UInt32 nClientNonceLength,
                                              const OpcUa_Byte* pServerNonce, OpcUa_Int32 nServerNonceLength);

/* Forgets the keys of every token. */
OpcUa_Void OpcUa_ChannelCrypto_ClearKeys(OpcUa_ChannelCrypto* pCrypto);

OPCUA_END_EXTERN_C
#endif
