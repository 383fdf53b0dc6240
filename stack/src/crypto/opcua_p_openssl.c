/* OpenSSL helpers shared by the crypto provider and the PKI provider. */
#include <pthread.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>

#include "opcua_memory.h"
#include "crypto/opcua_p_openssl.h"

/* Sets up one private OpenSSL library context for the process and builds strict DER and RSA key
   helpers on top of it. The algorithm accessors and the certificate and key parsers all go through
   OpcUa_P_OpenSSL_LibCtx, whose first call runs the setup, so no explicit initialisation call is
   needed. The static pointers below are written in that one-time setup and only read afterwards.
   Parsers hand back OpenSSL objects that the caller frees, and encoders hand back blocks from
   OpcUa_Memory_Alloc. Failure paths that leave OpenSSL errors behind clear the thread's queue, so
   a later call does not pick up stale entries. */
static OSSL_LIB_CTX*  s_libCtx = NULL;
static OSSL_PROVIDER* s_defaultProvider = NULL;
static EVP_MD*        s_sha1 = NULL;
static EVP_MD*        s_sha256 = NULL;
static EVP_MAC*       s_hmac = NULL;
static EVP_CIPHER*    s_aes128Cbc = NULL;
static EVP_CIPHER*    s_aes256Cbc = NULL;
static pthread_once_t s_libCtxOnce = PTHREAD_ONCE_INIT;

/* Runs once under pthread_once, so a failure here is permanent: s_libCtx stays null and each later
   accessor call returns null without another attempt. */
static void opcua_p_openssl_init_libctx(void)
{
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (ctx == NULL)
    {
        return;
    }
    s_defaultProvider = OSSL_PROVIDER_load(ctx, "default");
    if (s_defaultProvider == NULL)
    {
        OSSL_LIB_CTX_free(ctx);
        ERR_clear_error();
        return;
    }
    /* A fetch that fails leaves its pointer null but does not fail the setup. A caller must
       therefore check the algorithm it asked for, even when the context itself is available. */
    s_sha1 = EVP_MD_fetch(ctx, "SHA1", NULL);
    s_sha256 = EVP_MD_fetch(ctx, "SHA256", NULL);
    s_hmac = EVP_MAC_fetch(ctx, "HMAC", NULL);
    s_aes128Cbc = EVP_CIPHER_fetch(ctx, "AES-128-CBC", NULL);
    s_aes256Cbc = EVP_CIPHER_fetch(ctx, "AES-256-CBC", NULL);
    ERR_clear_error();
    s_libCtx = ctx; /* lives for the process, as do the fetched algorithms */
}

OSSL_LIB_CTX* OpcUa_P_OpenSSL_LibCtx(void)
{
    pthread_once(&s_libCtxOnce, opcua_p_openssl_init_libctx);
    return s_libCtx;
}

const EVP_MD* OpcUa_P_OpenSSL_Sha1(void)
{
    /* Asking for the context first is what guarantees the fetch has happened; reading s_sha1
       directly could see null before the first setup. */
    return OpcUa_P_OpenSSL_LibCtx() != NULL ? s_sha1 : NULL;
}

const EVP_MD* OpcUa_P_OpenSSL_Sha256(void)
{
    return OpcUa_P_OpenSSL_LibCtx() != NULL ? s_sha256 : NULL;
}

EVP_MAC* OpcUa_P_OpenSSL_Hmac(void)
{
    return OpcUa_P_OpenSSL_LibCtx() != NULL ? s_hmac : NULL;
}

const EVP_CIPHER* OpcUa_P_OpenSSL_AesCbc(OpcUa_UInt32 uKeyLength)
{
    if (OpcUa_P_OpenSSL_LibCtx() == NULL)
    {
        return NULL;
    }
    /* The length is in bytes, not bits: 16 selects AES-128 and 32 AES-256, while 24 or 128 gives
       null. */
    return uKeyLength == 16 ? s_aes128Cbc : (uKeyLength == 32 ? s_aes256Cbc : NULL);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_Fail(OpcUa_StatusCode uStatus)
{
    ERR_clear_error();
    return uStatus;
}

/* Reads the tag and length bytes without looking at the content. For 30 82 03 10 the second byte
   announces n = 2 length bytes, the content is 0x0310 = 784 bytes, the header 4, and the result
   788. The output is written only on success. */
OpcUa_StatusCode OpcUa_P_Der_ElementLength(const OpcUa_Byte* pData, OpcUa_UInt32 uLength,
                                           OpcUa_UInt32* pElementLength)
{
    uint64_t contentLength = 0;
    uint32_t headerLength = 2;
    if (pData == NULL || pElementLength == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (uLength < 2)
    {
        return OpcUa_BadDecodingError;
    }
    if ((pData[0] & 0x1F) == 0x1F)
    {
        return OpcUa_BadDecodingError; /* multi-byte tags never start a certificate or key */
    }
    if (pData[1] < 0x80)
    {
        contentLength = pData[1];
    }
    else
    {
        uint32_t n = pData[1] & 0x7Fu;
        uint32_t i;
        /* n == 0 is the indefinite form (0x80), which has no length to return. The last test keeps
           the loop below from reading length bytes past the buffer. */
        if (n == 0 || n > 4 || uLength < 2 + n)
        {
            return OpcUa_BadDecodingError;
        }
        for (i = 0; i < n; i++)
        {
            contentLength = (contentLength << 8) | pData[2 + i];
        }
        headerLength = 2 + n;
    }
    /* uLength is at least headerLength here, so the subtraction cannot wrap. Passing this test
       also means the sum is at most uLength, so the cast to 32 bits loses nothing. */
    if (contentLength > (uint64_t)(uLength - headerLength))
    {
        return OpcUa_BadDecodingError;
    }
    *pElementLength = (OpcUa_UInt32)(headerLength + contentLength);
    return OpcUa_Good;
}

X509* OpcUa_P_OpenSSL_ParseCertificate(const OpcUa_Byte* pData, OpcUa_UInt32 uLength)
{
    OSSL_LIB_CTX* ctx = OpcUa_P_OpenSSL_LibCtx();
    const unsigned char* p = pData;
    X509* cert;
    if (pData == NULL || uLength == 0 || uLength > (OpcUa_UInt32)INT32_MAX || ctx == NULL)
    {
        return NULL;
    }
    /* d2i_X509 has no context parameter; it fills an object passed in and keeps that object's
       context, which is why the empty certificate is created first. */
    cert = X509_new_ex(ctx, NULL);
    if (cert == NULL)
    {
        OpcUa_P_OpenSSL_Fail(0);
        return NULL;
    }
    /* d2i moves p past the bytes it consumed, so the second test rejects trailing data. In that
       case cert is still set and must be freed; after a parse failure it is null and the free does
       nothing. */
    if (d2i_X509(&cert, &p, (long)uLength) == NULL || p != pData + uLength)
    {
        X509_free(cert); /* d2i has nulled it on failure */
        OpcUa_P_OpenSSL_Fail(0);
        return NULL;
    }
    return cert;
}

X509* OpcUa_P_OpenSSL_ParseFirstCertificate(const OpcUa_ByteString* pChain)
{
    OpcUa_UInt32 len = 0;
    if (pChain == NULL || pChain->Length <= 0 || pChain->Data == NULL)
    {
        return NULL;
    }
    /* The chain is cut to its first element because the parser below refuses trailing bytes, which
       here would be the issuer certificates. */
    if (OpcUa_IsBad(OpcUa_P_Der_ElementLength(pChain->Data, (OpcUa_UInt32)pChain->Length, &len)))
    {
        return NULL;
    }
    return OpcUa_P_OpenSSL_ParseCertificate(pChain->Data, len);
}

/* Supplying a callback that returns no password makes an encrypted PEM key fail to load; with a
   null callback OpenSSL would prompt on the terminal and block the process. */
static int opcua_p_openssl_no_password(char* buf, int size, int rwflag, void* u)
{
    (void)buf;
    (void)size;
    (void)rwflag;
    (void)u;
    return 0;
}

static int opcua_p_is_pem(const OpcUa_Byte* pData, OpcUa_UInt32 uLength)
{
    /* The length test comes first so that memcmp stays inside the buffer. The marker has to be at
       byte 0; with leading text the data is treated as DER. */
    return uLength >= 11 && memcmp(pData, "-----BEGIN ", 11) == 0;
}

/* Takes ownership of pkey: another key type is freed here and null returned. Null is accepted, so
   parsers can pass their result on unchecked. */
static EVP_PKEY* opcua_p_require_rsa(EVP_PKEY* pkey)
{
    if (pkey != NULL && !EVP_PKEY_is_a(pkey, "RSA"))
    {
        EVP_PKEY_free(pkey);
        pkey = NULL;
    }
    if (pkey == NULL)
    {
        ERR_clear_error();
    }
    return pkey;
}

EVP_PKEY* OpcUa_P_OpenSSL_ParsePrivateKey(const OpcUa_Key* pKey)
{
    OSSL_LIB_CTX* ctx = OpcUa_P_OpenSSL_LibCtx();
    EVP_PKEY* pkey = NULL;
    if (pKey == NULL || pKey->Type != OpcUa_Crypto_KeyType_Rsa_Private || pKey->Key.Data == NULL ||
        pKey->Key.Length <= 0 || ctx == NULL)
    {
        return NULL;
    }
    if (opcua_p_is_pem(pKey->Key.Data, (OpcUa_UInt32)pKey->Key.Length))
    {
        /* The BIO reads the key bytes in place, so they must stay valid until BIO_free, which does
           not release them. */
        BIO* bio = BIO_new_mem_buf(pKey->Key.Data, pKey->Key.Length);
        if (bio != NULL)
        {
            pkey = PEM_read_bio_PrivateKey_ex(bio, NULL, opcua_p_openssl_no_password, NULL, ctx, NULL);
            BIO_free(bio);
        }
    }
    else
    {
        const unsigned char* p = pKey->Key.Data;
        pkey = d2i_AutoPrivateKey_ex(NULL, &p, pKey->Key.Length, ctx, NULL);
    }
    return opcua_p_require_rsa(pkey);
}

EVP_PKEY* OpcUa_P_OpenSSL_ParsePublicKey(const OpcUa_Key* pKey)
{
    OSSL_LIB_CTX* ctx = OpcUa_P_OpenSSL_LibCtx();
    EVP_PKEY* pkey = NULL;
    const unsigned char* p;
    if (pKey == NULL || ctx == NULL)
    {
        return NULL;
    }
    /* A private key record also contains the public half, so it can serve wherever a public key is
       wanted. */
    if (pKey->Type == OpcUa_Crypto_KeyType_Rsa_Private)
    {
        return OpcUa_P_OpenSSL_ParsePrivateKey(pKey);
    }
    if (pKey->Type != OpcUa_Crypto_KeyType_Rsa_Public || pKey->Key.Data == NULL || pKey->Key.Length <= 0)
    {
        return NULL;
    }
    p = pKey->Key.Data;
    pkey = d2i_PUBKEY_ex(NULL, &p, pKey->Key.Length, ctx, NULL);
    if (pkey != NULL && p != pKey->Key.Data + pKey->Key.Length)
    {
        EVP_PKEY_free(pkey);
        pkey = NULL;
    }
    return opcua_p_require_rsa(pkey);
}

/* Encodes in two passes, the first only for the size. pKey is changed only on success and is
   overwritten without freeing what it held. */
OpcUa_StatusCode OpcUa_P_OpenSSL_PublicKeyToKey(EVP_PKEY* pPkey, OpcUa_Key* pKey)
{
    int len = i2d_PUBKEY(pPkey, NULL);
    unsigned char* p;
    OpcUa_Byte* data;
    if (len <= 0)
    {
        return OpcUa_P_OpenSSL_Fail(OpcUa_BadInvalidArgument);
    }
    data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)len);
    if (data == NULL)
    {
        return OpcUa_BadOutOfMemory;
    }
    /* i2d advances the pointer it is given, so it gets a copy and data keeps the start of the
       block. */
    p = data;
    if (i2d_PUBKEY(pPkey, &p) != len)
    {
        OpcUa_Memory_Free(data);
        return OpcUa_P_OpenSSL_Fail(OpcUa_BadInternalError);
    }
    pKey->Type = OpcUa_Crypto_KeyType_Rsa_Public;
    pKey->Key.Data = data;
    pKey->Key.Length = len;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PrivateKeyToKey(EVP_PKEY* pPkey, OpcUa_Key* pKey)
{
    int len = i2d_PrivateKey(pPkey, NULL);
    unsigned char* p;
    OpcUa_Byte* data;
    if (len <= 0)
    {
        return OpcUa_P_OpenSSL_Fail(OpcUa_BadInvalidArgument);
    }
    data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)len);
    if (data == NULL)
    {
        return OpcUa_BadOutOfMemory;
    }
    p = data;
    if (i2d_PrivateKey(pPkey, &p) != len)
    {
        /* The block may already hold part of the private key, so it is wiped before it goes back
           to the heap. */
        OPENSSL_cleanse(data, (size_t)len);
        OpcUa_Memory_Free(data);
        return OpcUa_P_OpenSSL_Fail(OpcUa_BadInternalError);
    }
    pKey->Type = OpcUa_Crypto_KeyType_Rsa_Private;
    pKey->Key.Data = data;
    pKey->Key.Length = len;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_FillByteString(OpcUa_ByteString* pTarget, const OpcUa_Byte* pSource,
                                        OpcUa_UInt32 uLength)
{
    if (pTarget == NULL || uLength == 0 || uLength > (OpcUa_UInt32)INT32_MAX)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pTarget->Data == NULL)
    {
        pTarget->Data = (OpcUa_Byte*)OpcUa_Memory_Alloc(uLength);
        if (pTarget->Data == NULL)
        {
            pTarget->Length = -1;
            return OpcUa_BadOutOfMemory;
        }
    }
    else if (pTarget->Length < 0 || (OpcUa_UInt32)pTarget->Length < uLength)
    {
        /* On entry Length is the capacity of a caller's buffer, and on success it becomes the used
           size. A 32-byte buffer filled with 20 bytes reports 20 and would refuse 32 bytes next
           time unless Length is reset. */
        return OpcUa_BadInvalidArgument;
    }
    /* A null source skips the copy, leaving a sized buffer for the caller to fill. */
    if (pSource != NULL)
    {
        memcpy(pTarget->Data, pSource, uLength);
    }
    pTarget->Length = (OpcUa_Int32)uLength;
    return OpcUa_Good;
}
