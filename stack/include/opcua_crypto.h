/* Crypto provider: the algorithms of one security policy behind one record.
   Keys travel as OpcUa_Key records holding the key bytes. Outputs follow a two-call
   pattern: a call without an output buffer reports the size, a second call fills a
   buffer of (at least) that size. */
#ifndef OPCUA_CRYPTO_H
#define OPCUA_CRYPTO_H

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"

OPCUA_BEGIN_EXTERN_C

/* ---------------------------------------------------------------- URIs */
#define OpcUa_SecurityPolicy_None                "http://opcfoundation.org/UA/SecurityPolicy#None"
#define OpcUa_SecurityPolicy_Basic128Rsa15       "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15"
#define OpcUa_SecurityPolicy_Basic256            "http://opcfoundation.org/UA/SecurityPolicy#Basic256"
#define OpcUa_SecurityPolicy_Basic256Sha256      "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"
#define OpcUa_SecurityPolicy_Aes128Sha256RsaOaep "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep"
#define OpcUa_SecurityPolicy_Aes256Sha256RsaPss  "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss"

/* Algorithm URIs of signatures and encrypted secrets (SignatureData, user tokens). */
#define OpcUa_AlgorithmUri_RsaSha1          "http://www.w3.org/2000/09/xmldsig#rsa-sha1"
#define OpcUa_AlgorithmUri_RsaSha256        "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"
#define OpcUa_AlgorithmUri_RsaPssSha256     "http://opcfoundation.org/UA/security/rsa-pss-sha2-256"
#define OpcUa_AlgorithmUri_Rsa15            "http://www.w3.org/2001/04/xmlenc#rsa-1_5"
#define OpcUa_AlgorithmUri_RsaOaep          "http://www.w3.org/2001/04/xmlenc#rsa-oaep"
#define OpcUa_AlgorithmUri_RsaOaepSha256    "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256"
#define OpcUa_AlgorithmUri_HmacSha1         "http://www.w3.org/2000/09/xmldsig#hmac-sha1"
#define OpcUa_AlgorithmUri_HmacSha256       "http://www.w3.org/2000/09/xmldsig#hmac-sha256"
#define OpcUa_AlgorithmUri_Aes128Cbc        "http://www.w3.org/2001/04/xmlenc#aes128-cbc"
#define OpcUa_AlgorithmUri_Aes256Cbc        "http://www.w3.org/2001/04/xmlenc#aes256-cbc"

/* ---------------------------------------------------------------- Keys */
/* Key types. Every type up to 19 carries its bytes in Key: a caller that asks for a key
   first learns its type and length and then fetches the bytes into a buffer of that
   length. This provider makes no other kind. */
#define OpcUa_Crypto_KeyType_Invalid     0u
#define OpcUa_Crypto_KeyType_Random      1u /* symmetric key or nonce bytes */
#define OpcUa_Crypto_KeyType_Rsa_Private 2u /* DER RSAPrivateKey or PKCS#8 PrivateKeyInfo, not encrypted */
#define OpcUa_Crypto_KeyType_Rsa_Public  3u /* DER SubjectPublicKeyInfo */
#define OpcUa_Crypto_KeyType_MaxBytes    19u

/* Key.Data belongs to the record and comes from OpcUa_Memory_Alloc (a caller that
   fills it itself allocates it there too). */
typedef struct _OpcUa_Key
{
    OpcUa_UInt32     Type;
    OpcUa_ByteString Key;
} OpcUa_Key;

/* Type Invalid, Key null. */
OpcUa_Void OpcUa_Key_Initialize(OpcUa_Key* pKey);
/* Wipes and frees the key bytes; leaves the record as Initialize does. */
OpcUa_Void OpcUa_Key_Clear(OpcUa_Key* pKey);

/* File and buffer formats of keys and certificates. */
#define OpcUa_Crypto_Encoding_Invalid 0u
#define OpcUa_Crypto_Encoding_DER     1u
#define OpcUa_Crypto_Encoding_PEM     2u

/* ---------------------------------------------------------------- Provider */
typedef struct _OpcUa_CryptoProvider OpcUa_CryptoProvider;

/* Random bytes. pKey->Key.Data null: a block of iKeyLen bytes is allocated; otherwise the
   caller's buffer of pKey->Key.Length (>= iKeyLen) bytes is filled. Type becomes Random. */
typedef OpcUa_StatusCode (OpcUa_Crypto_PfnGenerateKey)(OpcUa_CryptoProvider* pProvider,
                                                       OpcUa_Int32 iKeyLen, OpcUa_Key* pKey);

/* P_SHA1 / P_SHA256 of the policy over (secret, seed): iKeyLen bytes, allocated or into
   the caller's buffer as GenerateKey. BadNotSupported under the None policy. */
typedef OpcUa_StatusCode (OpcUa_Crypto_PfnDeriveKey)(OpcUa_CryptoProvider* pProvider,
                                                     const OpcUa_ByteString* pSecret,
                                                     const OpcUa_ByteString* pSeed,
                                                     OpcUa_Int32 iKeyLen, OpcUa_Key* pKey);

/* Public key of a DER certificate (a chain: its first certificate). First call with
   pPublicKey->Key.Data null: sets Type and Key.Length. Second call with a buffer of
   Key.Length bytes: fills it. The password is not used for DER certificates. */
typedef OpcUa_StatusCode (OpcUa_Crypto_PfnGetPublicKeyFromCert)(OpcUa_CryptoProvider* pProvider,
                                                                const OpcUa_ByteString* pCertificate,
                                                                const OpcUa_CharA* sPassword,
                                                                OpcUa_Key* pPublicKey);

/* RSA encryption of the policy (PKCS#1 v1.5, OAEP-SHA1 or OAEP-SHA256), block by block:
   the plain text is cut into blocks of the key's plain text block size. pCipherText
   null: *pCipherTextLen receives the cipher length. Otherwise *pCipherTextLen is the
   buffer size on entry and the written length on return. The public key may also be
   given as a private key. Keys outside the policy's length range are refused
   (BadCryptoKeyTooShort / BadCryptoKeyTooLong). */
typedef OpcUa_StatusCode (OpcUa_Crypto_PfnAsymmetricEncrypt)(OpcUa_CryptoProvider* pProvider,
                                                             const OpcUa_Byte* pPlainText,
                                                             OpcUa_UInt32 uPlainTextLen,
                                                             const OpcUa_Key* pPublicKey,
                                                             OpcUa_Byte* pCipherText,
                                                             OpcUa_UInt32* pCipherTextLen);

/* The inverse: the cipher text is a whole number of key-sized blocks. pPlainText null:
   *pPlainTextLen receives an upper bound (blocks x plain text block size). */
typedef OpcUa_StatusCode (OpcUa_Crypto_PfnAsymmetricDecrypt)(OpcUa_CryptoProvider* pProvider,
                                                             const OpcUa_Byte* pCipherText,
                                                             OpcUa_UInt32 uCipherTextLen,
                                                             const OpcUa_Key* pPrivateKey,
                                                             OpcUa_Byte* pPlainText,
                                                             OpcUa_UInt32* pPlainTextLen);

/* RSA signature of the policy (PKCS#1 v1.5 SHA-1 / SHA-256, PSS SHA-256 with a 32-byte
   salt). pSignature->Data null: Length receives the signature size. Otherwise Length is
   the buffer size on entry and the signature size on return. */
typedef OpcUa_StatusCode (OpcUa_Crypto_PfnAsymmetricSign)(OpcUa_CryptoProvider* pProvider,
                                                          const OpcUa_ByteString* pData,
                                                          const OpcUa_Key* pPrivateKey,
                                                          OpcUa_ByteString* pSignature);

/* Good when the signature is valid; BadSignatureInvalid when it is not. */
typedef OpcUa_StatusCode (OpcUa_Crypto_PfnAsymmetricVerify)(OpcUa_CryptoProvider* pProvider,
                                                            const OpcUa_ByteString* pData,
                                                            const OpcUa_Key* pPublicKey,
                                                            const OpcUa_ByteString* pSignature);

/* AES-CBC without padding: the length is a multiple of 16; pIV holds 16 bytes; the key
   has the policy's encryption key length. pOutput may equal pInput (in place). pOutput
   null: *pOutputLen receives the size; otherwise *pOutputLen is the buffer size on entry
   and the written size on return. */
typedef OpcUa_StatusCode (OpcUa_Crypto_PfnSymmetricCrypt)(OpcUa_CryptoProvider* pProvider,
                                                          const OpcUa_Byte* pInput,
                                                          OpcUa_UInt32 uInputLen,
                                                          const OpcUa_Key* pKey,
                                                          const OpcUa_Byte* pIV,
                                                          OpcUa_Byte* pOutput,
                                                          OpcUa_UInt32* pOutputLen);

/* HMAC-SHA1 / HMAC-SHA256 of the policy; the signature follows the AsymmetricSign pattern. */
typedef OpcUa_StatusCode (OpcUa_Crypto_PfnSymmetricSign)(OpcUa_CryptoProvider* pProvider,
                                                         const OpcUa_Byte* pData,
                                                         OpcUa_UInt32 uDataLen,
                                                         const OpcUa_Key* pKey,
                                                         OpcUa_ByteString* pSignature);

/* Good or BadSignatureInvalid (compared in constant time). */
typedef OpcUa_StatusCode (OpcUa_Crypto_PfnSymmetricVerify)(OpcUa_CryptoProvider* pProvider,
                                                           const OpcUa_Byte* pData,
                                                           OpcUa_UInt32 uDataLen,
                                                           const OpcUa_Key* pKey,
                                                           const OpcUa_ByteString* pSignature);

/* SHA-1 of the DER certificate (of its first certificate when a chain is given): 20 bytes,
   allocated when pThumbprint->Data is null, else into a buffer of Length >= 20. */
typedef OpcUa_StatusCode (OpcUa_Crypto_PfnGetCertificateThumbprint)(OpcUa_CryptoProvider* pProvider,
                                                                    const OpcUa_ByteString* pCertificate,
                                                                    OpcUa_ByteString* pThumbprint);

/* Length in bits of an RSA key (public or private). */
typedef OpcUa_StatusCode (OpcUa_Crypto_PfnGetAsymmetricKeyLength)(OpcUa_CryptoProvider* pProvider,
                                                                  const OpcUa_Key* pKey,
                                                                  OpcUa_UInt32* pKeyLenBits);

struct _OpcUa_CryptoProvider
{
    const OpcUa_CharA* SecurityPolicyUri; /* the policy's URI (static text) */
    const OpcUa_Void*  Handle;            /* the policy's parameters (internal) */

    OpcUa_Crypto_PfnGenerateKey*               GenerateKey;
    OpcUa_Crypto_PfnDeriveKey*                 DeriveKey;
    OpcUa_Crypto_PfnGetPublicKeyFromCert*      GetPublicKeyFromCert;
    OpcUa_Crypto_PfnAsymmetricEncrypt*         AsymmetricEncrypt;
    OpcUa_Crypto_PfnAsymmetricDecrypt*         AsymmetricDecrypt;
    OpcUa_Crypto_PfnAsymmetricSign*            AsymmetricSign;
    OpcUa_Crypto_PfnAsymmetricVerify*          AsymmetricVerify;
    OpcUa_Crypto_PfnSymmetricCrypt*            SymmetricEncrypt;
    OpcUa_Crypto_PfnSymmetricCrypt*            SymmetricDecrypt;
    OpcUa_Crypto_PfnSymmetricSign*             SymmetricSign;
    OpcUa_Crypto_PfnSymmetricVerify*           SymmetricVerify;
    OpcUa_Crypto_PfnGetCertificateThumbprint*  GetCertificateThumbprint;
    OpcUa_Crypto_PfnGetAsymmetricKeyLength*    GetAsymmetricKeyLength;
};

/* Fills the caller's record for a security policy URI; BadSecurityPolicyRejected for an
   unknown URI. The record holds no resources of its own but is released with _Delete. */
OpcUa_StatusCode OpcUa_CryptoProvider_Create(const OpcUa_CharA* sSecurityPolicyUri,
                                             OpcUa_CryptoProvider* pProvider);
OpcUa_StatusCode OpcUa_CryptoProvider_Delete(OpcUa_CryptoProvider* pProvider);

/* The members, reached through the record (BadInvalidArgument for a null or empty record). */
OpcUa_StatusCode OpcUa_Crypto_GenerateKey(OpcUa_CryptoProvider* pProvider, OpcUa_Int32 iKeyLen, OpcUa_Key* pKey);
OpcUa_StatusCode OpcUa_Crypto_DeriveKey(OpcUa_CryptoProvider* pProvider, const OpcUa_ByteString* pSecret,
                                        const OpcUa_ByteString* pSeed, OpcUa_Int32 iKeyLen, OpcUa_Key* pKey);
OpcUa_StatusCode OpcUa_Crypto_GetPublicKeyFromCert(OpcUa_CryptoProvider* pProvider, const OpcUa_ByteString* pCertificate,
                                                   const OpcUa_CharA* sPassword, OpcUa_Key* pPublicKey);
OpcUa_StatusCode OpcUa_Crypto_AsymmetricEncrypt(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pPlainText,
                                                OpcUa_UInt32 uPlainTextLen, const OpcUa_Key* pPublicKey,
                                                OpcUa_Byte* pCipherText, OpcUa_UInt32* pCipherTextLen);
OpcUa_StatusCode OpcUa_Crypto_AsymmetricDecrypt(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pCipherText,
                                                OpcUa_UInt32 uCipherTextLen, const OpcUa_Key* pPrivateKey,
                                                OpcUa_Byte* pPlainText, OpcUa_UInt32* pPlainTextLen);
OpcUa_StatusCode OpcUa_Crypto_AsymmetricSign(OpcUa_CryptoProvider* pProvider, const OpcUa_ByteString* pData,
                                             const OpcUa_Key* pPrivateKey, OpcUa_ByteString* pSignature);
OpcUa_StatusCode OpcUa_Crypto_AsymmetricVerify(OpcUa_CryptoProvider* pProvider, const OpcUa_ByteString* pData,
                                               const OpcUa_Key* pPublicKey, const OpcUa_ByteString* pSignature);
OpcUa_StatusCode OpcUa_Crypto_SymmetricEncrypt(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pPlainText,
                                               OpcUa_UInt32 uPlainTextLen, const OpcUa_Key* pKey, const OpcUa_Byte* pIV,
                                               OpcUa_Byte* pCipherText, OpcUa_UInt32* pCipherTextLen);
OpcUa_StatusCode OpcUa_Crypto_SymmetricDecrypt(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pCipherText,
                                               OpcUa_UInt32 uCipherTextLen, const OpcUa_Key* pKey, const OpcUa_Byte* pIV,
                                               OpcUa_Byte* pPlainText, OpcUa_UInt32* pPlainTextLen);
OpcUa_StatusCode OpcUa_Crypto_SymmetricSign(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pData,
                                            OpcUa_UInt32 uDataLen, const OpcUa_Key* pKey, OpcUa_ByteString* pSignature);
OpcUa_StatusCode OpcUa_Crypto_SymmetricVerify(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pData,
                                              OpcUa_UInt32 uDataLen, const OpcUa_Key* pKey,
                                              const OpcUa_ByteString* pSignature);
OpcUa_StatusCode OpcUa_Crypto_GetCertificateThumbprint(OpcUa_CryptoProvider* pProvider,
                                                       const OpcUa_ByteString* pCertificate,
                                                       OpcUa_ByteString* pThumbprint);
OpcUa_StatusCode OpcUa_Crypto_GetAsymmetricKeyLength(OpcUa_CryptoProvider* pProvider, const OpcUa_Key* pKey,
                                                     OpcUa_UInt32* pKeyLenBits);

OPCUA_END_EXTERN_C
#endif
