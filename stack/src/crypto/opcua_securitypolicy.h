/* Security policy parameters and the helpers the secure channel needs around the crypto
   provider: block and padding arithmetic of message chunks, the symmetric key sets derived
   from the two nonces, certificate thumbprints.

   Chunk securing, for reference:
   - OpenSecureChannel (asymmetric, whenever the mode is not None): signed with the sender's
     private key (signature size = sender key bytes), encrypted with the receiver's public
     key: plain/cipher block sizes of the receiver's key, ExtraPaddingSize when that key is
     above 2048 bits. ReceiverCertificateThumbprint = OpcUa_P_Crypto_CertificateThumbprint of
     the receiver's certificate.
   - Other messages (symmetric): keys from OpcUa_SecurityPolicy_DeriveKeySets; a client signs
     and encrypts with the client set and checks and decrypts with the server set. HMAC over
     the chunk from its first byte up to the signature; AES-CBC over sequence header .. signature
     with the set's IV. Block size 16 on both sides, no extra padding byte.
   - Sign mode: the padding fields are absent; only the signature is appended. */
#ifndef OPCUA_SECURITYPOLICY_H
#define OPCUA_SECURITYPOLICY_H

#include "opcua_platformdefs.h"
#include "opcua_statuscodes.h"
#include "opcua_builtintypes.h"
#include "opcua_crypto.h"

OPCUA_BEGIN_EXTERN_C

typedef enum _OpcUa_SecurityPolicyId
{
    OpcUa_SecurityPolicyId_None = 0,
    OpcUa_SecurityPolicyId_Basic128Rsa15,
    OpcUa_SecurityPolicyId_Basic256,
    OpcUa_SecurityPolicyId_Basic256Sha256,
    OpcUa_SecurityPolicyId_Aes128Sha256RsaOaep,
    OpcUa_SecurityPolicyId_Aes256Sha256RsaPss,
    OpcUa_SecurityPolicyId_Count
} OpcUa_SecurityPolicyId;

typedef enum _OpcUa_HashAlgorithm
{
    OpcUa_HashAlgorithm_None = 0,
    OpcUa_HashAlgorithm_Sha1,   /* 20 bytes */
    OpcUa_HashAlgorithm_Sha256  /* 32 bytes */
} OpcUa_HashAlgorithm;

typedef enum _OpcUa_AsymmetricEncryption
{
    OpcUa_AsymmetricEncryption_None = 0,
    OpcUa_AsymmetricEncryption_Rsa15,          /* PKCS#1 v1.5: 11 bytes overhead per block */
    OpcUa_AsymmetricEncryption_RsaOaepSha1,    /* OAEP, SHA-1 and MGF1-SHA-1: 42 bytes */
    OpcUa_AsymmetricEncryption_RsaOaepSha256   /* OAEP, SHA-256 and MGF1-SHA-256: 66 bytes */
} OpcUa_AsymmetricEncryption;

typedef enum _OpcUa_AsymmetricSignature
{
    OpcUa_AsymmetricSignature_None = 0,
    OpcUa_AsymmetricSignature_RsaSha1,         /* PKCS#1 v1.5 */
    OpcUa_AsymmetricSignature_RsaSha256,       /* PKCS#1 v1.5 */
    OpcUa_AsymmetricSignature_RsaPssSha256     /* PSS, MGF1-SHA-256, salt 32 bytes */
} OpcUa_AsymmetricSignature;

/* All lengths in bytes unless named Bits. */
typedef struct _OpcUa_SecurityPolicyInfo
{
    OpcUa_SecurityPolicyId     Id;
    const OpcUa_CharA*         Uri;
    const OpcUa_CharA*         AsymmetricSignatureAlgorithmUri;  /* null for None */
    const OpcUa_CharA*         AsymmetricEncryptionAlgorithmUri; /* null for None */
    const OpcUa_CharA*         SymmetricSignatureAlgorithmUri;   /* null for None */
    const OpcUa_CharA*         SymmetricEncryptionAlgorithmUri;  /* null for None */
    OpcUa_AsymmetricEncryption AsymmetricEncryption;
    OpcUa_AsymmetricSignature  AsymmetricSignature;
    OpcUa_HashAlgorithm        SymmetricSignatureHash;  /* HMAC */
    OpcUa_HashAlgorithm        KeyDerivationHash;       /* P_SHA1 / P_SHA256 */
    OpcUa_UInt32               SymmetricSignatureLength;
    OpcUa_UInt32               DerivedSignatureKeyLength;
    OpcUa_UInt32               SymmetricEncryptionKeyLength;
    OpcUa_UInt32               SymmetricBlockSize;      /* AES block = IV length */
    OpcUa_UInt32               NonceLength;             /* secure channel nonce */
    OpcUa_UInt32               MinAsymmetricKeyLengthBits;
    OpcUa_UInt32               MaxAsymmetricKeyLengthBits;
} OpcUa_SecurityPolicyInfo;

/* Null for an unknown URI (null text included). */
const OpcUa_SecurityPolicyInfo* OpcUa_SecurityPolicy_FindByUri(const OpcUa_CharA* sUri);
const OpcUa_SecurityPolicyInfo* OpcUa_SecurityPolicy_FindById(OpcUa_SecurityPolicyId eId);
/* The parameters behind a created provider, or null. */
const OpcUa_SecurityPolicyInfo* OpcUa_SecurityPolicy_FromProvider(const OpcUa_CryptoProvider* pProvider);

/* ---------------------------------------------------------------- asymmetric block sizes */
/* Good, BadCryptoKeyTooShort or BadCryptoKeyTooLong (BadSecurityPolicyRejected for None). */
OpcUa_StatusCode OpcUa_SecurityPolicy_CheckAsymmetricKeyLength(const OpcUa_SecurityPolicyInfo* pPolicy,
                                                               OpcUa_UInt32 uKeyLenBits);
/* Cipher text block = key length in bytes; plain text block = that minus the padding
   overhead of the policy's encryption. 0 for None or a key too small for one block. */
OpcUa_UInt32 OpcUa_SecurityPolicy_AsymmetricCipherTextBlockSize(const OpcUa_SecurityPolicyInfo* pPolicy,
                                                                 OpcUa_UInt32 uKeyLenBits);
OpcUa_UInt32 OpcUa_SecurityPolicy_AsymmetricPlainTextBlockSize(const OpcUa_SecurityPolicyInfo* pPolicy,
                                                                OpcUa_UInt32 uKeyLenBits);
/* Asymmetric signature size = the signing key's length in bytes. */
#define OpcUa_SecurityPolicy_AsymmetricSignatureSize(uKeyLenBits) (((uKeyLenBits) + 7u) / 8u)
/* Chunks encrypted with a key above 2048 bits carry the ExtraPaddingSize byte. */
#define OpcUa_SecurityPolicy_NeedsExtraPaddingByte(uKeyLenBits) ((uKeyLenBits) > 2048u)

/* ---------------------------------------------------------------- chunk padding */
/* Number of padding bytes (the bytes valued PaddingSize, without the PaddingSize byte and
   the ExtraPaddingSize byte) that make
     uBytesToEncrypt + 1 + padding + (extra ? 1 : 0) + uSignatureSize
   a multiple of uPlainTextBlockSize. uBytesToEncrypt counts the sequence header and the
   body. 0 when uPlainTextBlockSize is 0. */
OpcUa_UInt32 OpcUa_SecurityPolicy_PaddingSize(OpcUa_UInt32 uPlainTextBlockSize, OpcUa_UInt32 uBytesToEncrypt,
                                              OpcUa_UInt32 uSignatureSize, OpcUa_Boolean bExtraPaddingByte);
/* Writes PaddingSize, the padding bytes and (when bExtraPaddingByte) ExtraPaddingSize into
   pBuffer, which holds uBufferSize bytes. *pWritten = 1 + uPaddingSize (+1). The padding
   without the extra byte is at most 255 bytes. */
OpcUa_StatusCode OpcUa_SecurityPolicy_WritePadding(OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize,
                                                   OpcUa_UInt32 uPaddingSize, OpcUa_Boolean bExtraPaddingByte,
                                                   OpcUa_UInt32* pWritten);
/* Checks the padding that ends at pPlainText[uLength - 1] (uLength = the decrypted bytes
   without the signature) and returns its total size (size byte(s) included). Every
   padding byte must carry the low byte of the size; BadSecurityChecksFailed otherwise. */
OpcUa_StatusCode OpcUa_SecurityPolicy_ReadPadding(const OpcUa_Byte* pPlainText, OpcUa_UInt32 uLength,
                                                  OpcUa_Boolean bExtraPaddingByte, OpcUa_UInt32* pTotalPadding);
/* Largest body of one chunk of uChunkSize bytes. uHeaderSize: the unencrypted headers
   (message header and security header); uSequenceHeaderSize: 8. With bEncrypt the
   encrypted part is a whole number of cipher text blocks holding the sequence header,
   body, PaddingSize (+ ExtraPaddingSize) and signature. 0 when nothing fits. */
OpcUa_UInt32 OpcUa_SecurityPolicy_MaxBodySize(OpcUa_UInt32 uChunkSize, OpcUa_UInt32 uHeaderSize,
                                              OpcUa_UInt32 uSequenceHeaderSize, OpcUa_UInt32 uSignatureSize,
                                              OpcUa_Boolean bEncrypt, OpcUa_UInt32 uPlainTextBlockSize,
                                              OpcUa_UInt32 uCipherTextBlockSize, OpcUa_Boolean bExtraPaddingByte);

/* ---------------------------------------------------------------- key derivation */
/* P_SHA1 / P_SHA256 (the TLS PRF construction) of (secret, seed) into uOutLen bytes. */
OpcUa_StatusCode OpcUa_P_PSha(OpcUa_HashAlgorithm eHash, const OpcUa_Byte* pSecret, OpcUa_UInt32 uSecretLen,
                              const OpcUa_Byte* pSeed, OpcUa_UInt32 uSeedLen,
                              OpcUa_Byte* pOut, OpcUa_UInt32 uOutLen);

#define OPCUA_SECURITYKEYSET_MAX_KEY 32u
#define OPCUA_SECURITYKEYSET_MAX_IV  16u

/* The symmetric keys of one side of a channel. */
typedef struct _OpcUa_SecurityKeySet
{
    OpcUa_UInt32 SigningKeyLength;
    OpcUa_UInt32 EncryptionKeyLength;
    OpcUa_UInt32 InitializationVectorLength;
    OpcUa_Byte   SigningKey[OPCUA_SECURITYKEYSET_MAX_KEY];
    OpcUa_Byte   EncryptionKey[OPCUA_SECURITYKEYSET_MAX_KEY];
    OpcUa_Byte   InitializationVector[OPCUA_SECURITYKEYSET_MAX_IV];
} OpcUa_SecurityKeySet;

/* Client keys: P_SHA(secret = server nonce, seed = client nonce); server keys: P_SHA(secret =
   client nonce, seed = server nonce). Each output is cut into signing key, encryption key and
   IV in that order. The nonces must be non-empty. BadSecurityPolicyRejected for None. */
OpcUa_StatusCode OpcUa_SecurityPolicy_DeriveKeySets(const OpcUa_SecurityPolicyInfo* pPolicy,
                                                    const OpcUa_ByteString* pClientNonce,
                                                    const OpcUa_ByteString* pServerNonce,
                                                    OpcUa_SecurityKeySet* pClientKeys,
                                                    OpcUa_SecurityKeySet* pServerKeys);
/* Wipes the key material. */
OpcUa_Void OpcUa_SecurityKeySet_Clear(OpcUa_SecurityKeySet* pKeySet);
/* Non-owning OpcUa_Key views into a key set (never pass them to OpcUa_Key_Clear). */
OpcUa_Key OpcUa_SecurityKeySet_SigningKey(const OpcUa_SecurityKeySet* pKeySet);
OpcUa_Key OpcUa_SecurityKeySet_EncryptionKey(const OpcUa_SecurityKeySet* pKeySet);

/* ---------------------------------------------------------------- certificates */
#define OPCUA_CERTIFICATE_THUMBPRINT_SIZE 20u
/* SHA-1 over the first certificate of a DER chain. */
OpcUa_StatusCode OpcUa_P_Crypto_CertificateThumbprint(const OpcUa_ByteString* pCertificate,
                                                      OpcUa_Byte aThumbprint[OPCUA_CERTIFICATE_THUMBPRINT_SIZE]);
/* Length of the first certificate of a DER chain (for the sender certificate field). */
OpcUa_StatusCode OpcUa_P_Crypto_FirstCertificateLength(const OpcUa_ByteString* pChain, OpcUa_UInt32* pLength);
/* RSA key length in bits of the first certificate of a DER chain. */
OpcUa_StatusCode OpcUa_P_Crypto_CertificateKeyLength(const OpcUa_ByteString* pCertificate, OpcUa_UInt32* pKeyLenBits);
/* Good when the private key belongs to the (first) certificate; BadNoMatch otherwise. */
OpcUa_StatusCode OpcUa_P_Crypto_CheckKeyPair(const OpcUa_ByteString* pCertificate, const OpcUa_Key* pPrivateKey);

OPCUA_END_EXTERN_C
#endif
