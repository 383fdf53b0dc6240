/* OpenSSL helpers shared by the crypto provider and the PKI provider. */
#ifndef OPCUA_P_OPENSSL_H
#define OPCUA_P_OPENSSL_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "opcua_platformdefs.h"
#include "opcua_statuscodes.h"
#include "opcua_builtintypes.h"
#include "opcua_crypto.h"

OPCUA_BEGIN_EXTERN_C

/* The stack's own library context: the default provider, loaded without the system's
   configuration file, so that the legacy policies (SHA-1 signatures, 1024-bit keys) do
   not depend on how the host configured OpenSSL. Null when it cannot be set up. */
OSSL_LIB_CTX* OpcUa_P_OpenSSL_LibCtx(void);

/* Algorithms fetched once from that context; null when unavailable. */
const EVP_MD*     OpcUa_P_OpenSSL_Sha1(void);
const EVP_MD*     OpcUa_P_OpenSSL_Sha256(void);
EVP_MAC*          OpcUa_P_OpenSSL_Hmac(void);
const EVP_CIPHER* OpcUa_P_OpenSSL_AesCbc(OpcUa_UInt32 uKeyLength); /* 16 or 32 bytes */

/* Drops the thread's OpenSSL error queue and returns uStatus (for failure paths). */
OpcUa_StatusCode OpcUa_P_OpenSSL_Fail(OpcUa_StatusCode uStatus);

/* Total length (header + content) of the DER element at pData, which must fit into
   uLength; BadDecodingError otherwise. Only definite lengths up to 4 length bytes. */
OpcUa_StatusCode OpcUa_P_Der_ElementLength(const OpcUa_Byte* pData, OpcUa_UInt32 uLength,
                                           OpcUa_UInt32* pElementLength);

/* One DER certificate occupying exactly uLength bytes, in the stack's context. */
X509* OpcUa_P_OpenSSL_ParseCertificate(const OpcUa_Byte* pData, OpcUa_UInt32 uLength);
/* The first certificate of a DER chain (trailing bytes ignored). */
X509* OpcUa_P_OpenSSL_ParseFirstCertificate(const OpcUa_ByteString* pChain);

/* RSA keys from OpcUa_Key records: the public parse accepts public and private keys.
   Null (and the error queue cleared) when the key is not a usable RSA key. */
EVP_PKEY* OpcUa_P_OpenSSL_ParsePublicKey(const OpcUa_Key* pKey);
EVP_PKEY* OpcUa_P_OpenSSL_ParsePrivateKey(const OpcUa_Key* pKey);

/* DER encodings into a fresh OpcUa_Memory block (wiped on free for private keys). */
OpcUa_StatusCode OpcUa_P_OpenSSL_PublicKeyToKey(EVP_PKEY* pPkey, OpcUa_Key* pKey);
OpcUa_StatusCode OpcUa_P_OpenSSL_PrivateKeyToKey(EVP_PKEY* pPkey, OpcUa_Key* pKey);

/* Bytes into an OpcUa_Memory block: Data null allocates, else the buffer must hold
   uLength bytes (Length on entry). Length becomes uLength. */
OpcUa_StatusCode OpcUa_P_FillByteString(OpcUa_ByteString* pTarget, const OpcUa_Byte* pSource,
                                        OpcUa_UInt32 uLength);

OPCUA_END_EXTERN_C
#endif
