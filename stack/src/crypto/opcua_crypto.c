/* The crypto provider over OpenSSL's EVP interface. */
#include <limits.h>
#include <string.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "opcua_memory.h"
#include "crypto/opcua_p_openssl.h"
#include "crypto/opcua_securitypolicy.h"

/* ---------------------------------------------------------------- OpcUa_Key */

OpcUa_Void OpcUa_Key_Initialize(OpcUa_Key* pKey)
{
    /* A null record is ignored, so callers need no guard of their own. The length of -1 together
       with null Data is the empty state that OpcUa_Key_Clear and opcua_key_output_failed also
       leave behind. */
    if (pKey != NULL)
    {
        pKey->Type = OpcUa_Crypto_KeyType_Invalid;
        pKey->Key.Length = -1;
        pKey->Key.Data = NULL;
    }
}

/* Wipes, frees and resets the bytes a key record holds, but not the record itself. Data must be a
   block from OpcUa_Memory_Alloc, not a stack or static buffer. Because the reset leaves Data null,
   clearing the same record twice is harmless. */
OpcUa_Void OpcUa_Key_Clear(OpcUa_Key* pKey)
{
    if (pKey == NULL)
    {
        return;
    }
    if (pKey->Key.Data != NULL)
    {
        if (pKey->Key.Length > 0)
        {
            /* OPENSSL_cleanse is used instead of memset because a compiler may drop a plain memset
               on memory that is about to be freed. It has to run before the free, and the length
               guard keeps a negative Length from turning into a huge size_t. */
            OPENSSL_cleanse(pKey->Key.Data, (size_t)pKey->Key.Length);
        }
        OpcUa_Memory_Free(pKey->Key.Data);
    }
    OpcUa_Key_Initialize(pKey);
}

/* ---------------------------------------------------------------- helpers */

/* Where a key-shaped output goes: a new block (Data null) or the caller's buffer. */
static OpcUa_StatusCode opcua_key_output(OpcUa_Key* pKey, OpcUa_UInt32 uLength, OpcUa_Boolean* pAllocated)
{
    *pAllocated = OpcUa_False;
    /* With null Data the incoming Length is ignored, so a freshly initialized record with -1
       works. Neither path sets Length or Type; the caller does that once the key bytes have really
       been produced. */
    if (pKey->Key.Data == NULL)
    {
        pKey->Key.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc(uLength);
        if (pKey->Key.Data == NULL)
        {
            return OpcUa_BadOutOfMemory;
        }
        *pAllocated = OpcUa_True;
        return OpcUa_Good;
    }
    /* The sign test must come first: -1 cast to unsigned is 4294967295, which would pass as a very
       large buffer. */
    if (pKey->Key.Length < 0 || (OpcUa_UInt32)pKey->Key.Length < uLength)
    {
        return OpcUa_BadInvalidArgument;
    }
    return OpcUa_Good;
}

/* Undoes opcua_key_output after the key bytes could not be produced. Partial output is wiped in
   both cases, but only a block allocated by this call is freed; a caller's buffer stays attached
   with its Length unchanged. */
static OpcUa_Void opcua_key_output_failed(OpcUa_Key* pKey, OpcUa_Boolean bAllocated, OpcUa_UInt32 uLength)
{
    OPENSSL_cleanse(pKey->Key.Data, uLength);
    if (bAllocated)
    {
        OpcUa_Memory_Free(pKey->Key.Data);
        pKey->Key.Data = NULL;
        pKey->Key.Length = -1;
    }
}

/* Any value other than Sha1 yields SHA256, including None. The symmetric sign and verify functions
   turn the None policy away before opcua_hmac gets here. */
static const char* opcua_hash_name(OpcUa_HashAlgorithm eHash)
{
    return eHash == OpcUa_HashAlgorithm_Sha1 ? "SHA1" : "SHA256";
}

/* The policy's RSA key from a key record, with its size in bytes; checks the key length. */
static OpcUa_StatusCode opcua_asymmetric_key(const OpcUa_SecurityPolicyInfo* pPolicy, const OpcUa_Key* pKey,
                                             OpcUa_Boolean bPrivate, EVP_PKEY** ppPkey, OpcUa_UInt32* pKeyBytes)
{
    /* On success the caller owns *ppPkey and must free it with EVP_PKEY_free. On failure neither
       output is written and nothing is left to free. */
    EVP_PKEY* pkey;
    OpcUa_StatusCode status;
    if (pPolicy->Id == OpcUa_SecurityPolicyId_None)
    {
        return OpcUa_BadNotSupported;
    }
    pkey = bPrivate ? OpcUa_P_OpenSSL_ParsePrivateKey(pKey) : OpcUa_P_OpenSSL_ParsePublicKey(pKey);
    if (pkey == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* The length rule belongs to the policy, so it is applied here once for encrypt, decrypt, sign
       and verify. A key that parses but has a refused size is freed before the policy's status is
       returned. */
    status = OpcUa_SecurityPolicy_CheckAsymmetricKeyLength(pPolicy, (OpcUa_UInt32)EVP_PKEY_get_bits(pkey));
    if (OpcUa_IsBad(status))
    {
        EVP_PKEY_free(pkey);
        return status;
    }
    *ppPkey = pkey;
    *pKeyBytes = (OpcUa_UInt32)EVP_PKEY_get_size(pkey);
    /* The size is the RSA modulus in bytes, which is also the length of one ciphertext block and
       of one signature: a 2048-bit key gives 256. */
    return OpcUa_Good;
}

/* Must run after EVP_PKEY_encrypt_init or EVP_PKEY_decrypt_init, since the padding settings apply
   to an initialized operation. Within the OAEP cases the padding mode comes first, because the
   digest names are only accepted in OAEP mode. Returns 1 when everything was set and 0 otherwise. */
static int opcua_set_encryption_padding(EVP_PKEY_CTX* ctx, OpcUa_AsymmetricEncryption eEncryption)
{
    switch (eEncryption)
    {
    case OpcUa_AsymmetricEncryption_Rsa15:
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0;
    case OpcUa_AsymmetricEncryption_RsaOaepSha1:
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
               EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, "SHA1", NULL) > 0 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, "SHA1", NULL) > 0;
    case OpcUa_AsymmetricEncryption_RsaOaepSha256:
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
               EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, "SHA256", NULL) > 0 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, "SHA256", NULL) > 0;
    /* A policy value without a padding here makes the caller report OpcUa_BadInternalError instead
       of running with OpenSSL's default padding. */
    default:
        return 0;
    }
}

/* A digest-sign or digest-verify context of the policy's asymmetric signature. */
static EVP_MD_CTX* opcua_signature_context(const OpcUa_SecurityPolicyInfo* pPolicy, EVP_PKEY* pkey, int bSign)
{
    /* The returned context is ready for one EVP_DigestSign or EVP_DigestVerify call and must be
       freed by the caller. Signing and verifying share this setup so that both sides use the same
       digest and padding. */
    OSSL_LIB_CTX* libctx = OpcUa_P_OpenSSL_LibCtx();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = NULL;
    /* Only RsaSha1 selects SHA1; PKCS#1 v1.5 with SHA-256 and PSS both take the second branch. */
    const char* digest = pPolicy->AsymmetricSignature == OpcUa_AsymmetricSignature_RsaSha1 ? "SHA1" : "SHA256";
    int ok;
    if (md == NULL)
    {
        return NULL;
    }
    /* pctx is owned by md and is released with it, so it must not be freed separately. It is only
       valid once the init call has succeeded, which is why the padding is set under the check
       below. */
    ok = bSign ? EVP_DigestSignInit_ex(md, &pctx, digest, libctx, NULL, pkey, NULL)
               : EVP_DigestVerifyInit_ex(md, &pctx, digest, libctx, NULL, pkey, NULL);
    if (ok > 0)
    {
        if (pPolicy->AsymmetricSignature == OpcUa_AsymmetricSignature_RsaPssSha256)
        {
            /* The PSS padding mode has to be in place before its salt length and mask digest are
               set. RSA_PSS_SALTLEN_DIGEST makes the salt as long as the digest, 32 bytes for
               SHA-256, and on verification demands exactly that length. */
            ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
                 EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) > 0 &&
                 EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, "SHA256", NULL) > 0;
        }
        else
        {
            ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0;
        }
    }
    /* Catches a failed init as well as a failed padding call. The test is for zero or less because
       the EVP init functions may also return negative values. */
    if (ok <= 0)
    {
        EVP_MD_CTX_free(md);
        return NULL;
    }
    return md;
}

/* ---------------------------------------------------------------- members */

static OpcUa_StatusCode opcua_generate_key(OpcUa_CryptoProvider* pProvider, OpcUa_Int32 iKeyLen, OpcUa_Key* pKey)
{
    /* The policy is only checked for presence here; the key length is the caller's choice and is
       not compared with the policy's key sizes. */
    OpcUa_Boolean allocated;
    OpcUa_StatusCode status;
    if (OpcUa_SecurityPolicy_FromProvider(pProvider) == NULL || pKey == NULL || iKeyLen <= 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    status = opcua_key_output(pKey, (OpcUa_UInt32)iKeyLen, &allocated);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    /* Only a return of 1 means the buffer was filled; both 0 and -1 are failures, so a plain truth
       test would take -1 for success. */
    if (RAND_bytes_ex(OpcUa_P_OpenSSL_LibCtx(), pKey->Key.Data, (size_t)iKeyLen, 0) != 1)
    {
        opcua_key_output_failed(pKey, allocated, (OpcUa_UInt32)iKeyLen);
        return OpcUa_P_OpenSSL_Fail(OpcUa_BadInternalError);
    }
    /* Type and Length are set last, so a failed call never labels the record as holding a random
       key. Length becomes the key size and no longer the buffer size: a 64-byte buffer used for a
       32-byte key records 32, and a later request for 48 bytes into the same record is rejected. */
    pKey->Type = OpcUa_Crypto_KeyType_Random;
    pKey->Key.Length = iKeyLen;
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_derive_key(OpcUa_CryptoProvider* pProvider, const OpcUa_ByteString* pSecret,
                                         const OpcUa_ByteString* pSeed, OpcUa_Int32 iKeyLen, OpcUa_Key* pKey)
{
    const OpcUa_SecurityPolicyInfo* policy = OpcUa_SecurityPolicy_FromProvider(pProvider);
    OpcUa_Boolean allocated;
    OpcUa_StatusCode status;
    /* Empty secrets and seeds are refused along with null ones. The positive lengths also make the
       casts to unsigned below exact. */
    if (policy == NULL || pSecret == NULL || pSeed == NULL || pKey == NULL || iKeyLen <= 0 ||
        pSecret->Length <= 0 || pSecret->Data == NULL || pSeed->Length <= 0 || pSeed->Data == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* The policy decides whether derivation exists at all; this is tested before any output block
       is allocated, so there is nothing to undo. */
    if (policy->KeyDerivationHash == OpcUa_HashAlgorithm_None)
    {
        return OpcUa_BadNotSupported;
    }
    status = opcua_key_output(pKey, (OpcUa_UInt32)iKeyLen, &allocated);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    /* The bytes go straight into the key's buffer with no temporary copy, so a failure may leave
       part of a key there and the branch below has to wipe it. */
    status = OpcUa_P_PSha(policy->KeyDerivationHash, pSecret->Data, (OpcUa_UInt32)pSecret->Length, pSeed->Data,
                          (OpcUa_UInt32)pSeed->Length, pKey->Key.Data, (OpcUa_UInt32)iKeyLen);
    if (OpcUa_IsBad(status))
    {
        opcua_key_output_failed(pKey, allocated, (OpcUa_UInt32)iKeyLen);
        return status;
    }
    /* Derived keys carry the same type as generated ones, so a record does not tell which way its
       bytes were made. */
    pKey->Type = OpcUa_Crypto_KeyType_Random;
    pKey->Key.Length = iKeyLen;
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_get_public_key_from_cert(OpcUa_CryptoProvider* pProvider,
                                                       const OpcUa_ByteString* pCertificate,
                                                       const OpcUa_CharA* sPassword, OpcUa_Key* pPublicKey)
{
    /* Writes the certificate's RSA public key as a DER SubjectPublicKeyInfo. Unlike key
       generation, null Data does not cause an allocation: the call only reports the size, and the
       caller attaches a buffer and calls again. The password plays no part, since a certificate is
       not encrypted. */
    X509* cert;
    EVP_PKEY* pkey;
    int len;
    OpcUa_StatusCode status = OpcUa_Good;
    (void)sPassword;
    if (OpcUa_SecurityPolicy_FromProvider(pProvider) == NULL || pCertificate == NULL || pPublicKey == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    cert = OpcUa_P_OpenSSL_ParseFirstCertificate(pCertificate);
    if (cert == NULL)
    {
        return OpcUa_BadCertificateInvalid;
    }
    /* The get0 form returns a key that still belongs to the certificate. It must not be freed here
       and must not be used after X509_free. */
    pkey = X509_get0_pubkey(cert);
    if (pkey == NULL || !EVP_PKEY_is_a(pkey, "RSA"))
    {
        X509_free(cert);
        return OpcUa_P_OpenSSL_Fail(OpcUa_BadCertificateInvalid);
    }
    /* With a null output pointer i2d_PUBKEY encodes nothing and only returns the length, which
       serves both the size query and the buffer check. */
    len = i2d_PUBKEY(pkey, NULL);
    if (len <= 0)
    {
        status = OpcUa_BadCertificateInvalid;
    }
    else if (pPublicKey->Key.Data == NULL)
    {
        /* Size query: Length now holds the exact number of bytes to allocate, and Data stays null. */
        pPublicKey->Type = OpcUa_Crypto_KeyType_Rsa_Public;
        pPublicKey->Key.Length = len;
    }
    else if (pPublicKey->Key.Length < len)
    {
        /* The comparison is signed, so a buffer recorded with Length -1 is refused here too. */
        status = OpcUa_BadInvalidArgument;
    }
    else
    {
        /* i2d_PUBKEY moves the pointer it is given past the bytes it wrote. A copy is passed so
           that Key.Data keeps pointing at the start of the block, which is needed later for
           freeing it. */
        unsigned char* p = pPublicKey->Key.Data;
        if (i2d_PUBKEY(pkey, &p) != len)
        {
            status = OpcUa_BadInternalError;
        }
        else
        {
            pPublicKey->Type = OpcUa_Crypto_KeyType_Rsa_Public;
            pPublicKey->Key.Length = len;
        }
    }
    /* This also releases pkey, so the encoding has to be finished by now. */
    X509_free(cert);
    return OpcUa_IsBad(status) ? OpcUa_P_OpenSSL_Fail(status) : status;
}

static OpcUa_StatusCode opcua_asymmetric_encrypt(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pPlainText,
                                                 OpcUa_UInt32 uPlainTextLen, const OpcUa_Key* pPublicKey,
                                                 OpcUa_Byte* pCipherText, OpcUa_UInt32* pCipherTextLen)
{
    /* RSA can only take a limited amount per operation, so the text is cut into blocks of
       plainBlock bytes and each becomes keyBytes of ciphertext, written one after another. A null
       pCipherText asks only for the total size. *pCipherTextLen is the buffer size on entry and
       the bytes written on success; on failure it is left alone. */
    const OpcUa_SecurityPolicyInfo* policy = OpcUa_SecurityPolicy_FromProvider(pProvider);
    EVP_PKEY* pkey = NULL;
    EVP_PKEY_CTX* ctx = NULL;
    OpcUa_UInt32 keyBytes = 0;
    OpcUa_UInt32 plainBlock;
    uint64_t blocks;
    uint64_t needed;
    OpcUa_UInt32 done;
    OpcUa_UInt32 written = 0;
    OpcUa_StatusCode status;
    if (policy == NULL || pPlainText == NULL || uPlainTextLen == 0 || pCipherTextLen == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    status = opcua_asymmetric_key(policy, pPublicKey, OpcUa_False, &pkey, &keyBytes);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    /* Padding takes part of each block. For a 256-byte key, OAEP with SHA-1 leaves 256 - 2 * 20 -
       2 = 214 bytes. Zero means the key and policy leave no usable block, and catching it also
       prevents the division by zero below. */
    plainBlock = OpcUa_SecurityPolicy_AsymmetricPlainTextBlockSize(policy, keyBytes * 8u);
    if (plainBlock == 0)
    {
        EVP_PKEY_free(pkey);
        return OpcUa_BadInvalidArgument;
    }
    /* Rounds up, in 64 bits so that neither the sum nor the product can wrap. For 500 bytes and a
       block of 214: (500 + 213) / 214 = 3 blocks, which need 3 * 256 = 768 bytes. */
    blocks = (uPlainTextLen + (uint64_t)plainBlock - 1u) / plainBlock;
    needed = blocks * keyBytes;
    /* Keeps the result within a signed 32-bit length, so the narrowing to OpcUa_UInt32 and the
       running total in written cannot overflow. */
    if (needed > INT32_MAX)
    {
        EVP_PKEY_free(pkey);
        return OpcUa_BadInvalidArgument;
    }
    /* The size can only be answered after the key was parsed, since it depends on the key; a query
       therefore needs the real public key. */
    if (pCipherText == NULL)
    {
        *pCipherTextLen = (OpcUa_UInt32)needed;
        EVP_PKEY_free(pkey);
        return OpcUa_Good;
    }
    if (*pCipherTextLen < needed)
    {
        EVP_PKEY_free(pkey);
        return OpcUa_BadInvalidArgument;
    }
    ctx = EVP_PKEY_CTX_new_from_pkey(OpcUa_P_OpenSSL_LibCtx(), pkey, NULL);
    /* The order matters: the null test guards the init, and the padding can only be set after the
       init. Failures are recorded in status so that everything leaves through the one cleanup
       below. */
    if (ctx == NULL || EVP_PKEY_encrypt_init(ctx) <= 0 || !opcua_set_encryption_padding(ctx, policy->AsymmetricEncryption))
    {
        status = OpcUa_BadInternalError;
    }
    for (done = 0; OpcUa_IsGood(status) && done < uPlainTextLen; done += plainBlock)
    {
        /* The last block may be short and is not filled up: 500 bytes go in as 214, 214 and 72. */
        size_t inLen = uPlainTextLen - done < plainBlock ? uPlainTextLen - done : plainBlock;
        /* outLen is read as the available room and overwritten with the produced size, so it has
           to be reset for each block. */
        size_t outLen = keyBytes;
        if (EVP_PKEY_encrypt(ctx, pCipherText + written, &outLen, pPlainText + done, inLen) <= 0 ||
            outLen != keyBytes)
        {
            /* Besides real failures this covers a block of unexpected size. Every block must be
               exactly keyBytes long, because decryption finds the boundaries by that length alone. */
            status = OpcUa_BadInternalError;
            break;
        }
        written += keyBytes;
    }
    /* Both free functions accept null, so this also serves the path where the context could not be
       created. */
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    if (OpcUa_IsBad(status))
    {
        return OpcUa_P_OpenSSL_Fail(status);
    }
    *pCipherTextLen = written;
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_asymmetric_decrypt(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pCipherText,
                                                 OpcUa_UInt32 uCipherTextLen, const OpcUa_Key* pPrivateKey,
                                                 OpcUa_Byte* pPlainText, OpcUa_UInt32* pPlainTextLen)
{
    /* The reverse of opcua_asymmetric_encrypt: each keyBytes of ciphertext is decrypted into a
       scratch block, then its real length is appended to the output. The length argument works the
       same way, as buffer size in and bytes written out. */
    const OpcUa_SecurityPolicyInfo* policy = OpcUa_SecurityPolicy_FromProvider(pProvider);
    EVP_PKEY* pkey = NULL;
    EVP_PKEY_CTX* ctx = NULL;
    OpcUa_Byte* block = NULL;
    OpcUa_UInt32 keyBytes = 0;
    OpcUa_UInt32 plainBlock;
    OpcUa_UInt32 done;
    OpcUa_UInt32 written = 0;
    OpcUa_StatusCode status;
    if (policy == NULL || pCipherText == NULL || uCipherTextLen == 0 || pPlainTextLen == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    status = opcua_asymmetric_key(policy, pPrivateKey, OpcUa_True, &pkey, &keyBytes);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    plainBlock = OpcUa_SecurityPolicy_AsymmetricPlainTextBlockSize(policy, keyBytes * 8u);
    /* Ciphertext must consist of whole key-sized blocks; with a 256-byte key 768 bytes pass and
       700 do not. */
    if (plainBlock == 0 || uCipherTextLen % keyBytes != 0)
    {
        EVP_PKEY_free(pkey);
        return OpcUa_BadInvalidArgument;
    }
    /* This is an upper bound, because how full each block is only shows after decryption. For 768
       bytes and a block of 214 it reports 642, although the text may have been 500 bytes. The
       later call returns the true length. */
    if (pPlainText == NULL)
    {
        *pPlainTextLen = (uCipherTextLen / keyBytes) * plainBlock;
        EVP_PKEY_free(pkey);
        return OpcUa_Good;
    }
    /* Decrypting into a scratch block of full key size means the caller's buffer needs room only
       for the real plaintext, and its limit can be checked before a byte is copied. */
    block = (OpcUa_Byte*)OpcUa_Memory_Alloc(keyBytes);
    ctx = EVP_PKEY_CTX_new_from_pkey(OpcUa_P_OpenSSL_LibCtx(), pkey, NULL);
    if (block == NULL)
    {
        status = OpcUa_BadOutOfMemory;
    }
    else if (ctx == NULL || EVP_PKEY_decrypt_init(ctx) <= 0 ||
             !opcua_set_encryption_padding(ctx, policy->AsymmetricEncryption))
    {
        status = OpcUa_BadInternalError;
    }
    for (done = 0; OpcUa_IsGood(status) && done < uCipherTextLen; done += keyBytes)
    {
        size_t outLen = keyBytes;
        if (EVP_PKEY_decrypt(ctx, block, &outLen, pCipherText + done, keyBytes) <= 0 || outLen > plainBlock)
        {
            /* A failed decryption and a block longer than the policy permits give the same status. */
            status = OpcUa_BadSecurityChecksFailed;
            break;
        }
        /* written never exceeds *pPlainTextLen, so the subtraction cannot wrap. With a 500-byte
           buffer, 428 bytes are used after two blocks of 214, leaving 72, just enough for a last
           block of 72. */
        if (outLen > *pPlainTextLen - written)
        {
            status = OpcUa_BadInvalidArgument;
            break;
        }
        memcpy(pPlainText + written, block, outLen);
        written += (OpcUa_UInt32)outLen;
    }
    if (block != NULL)
    {
        /* The scratch block still holds the last decrypted plaintext and is wiped before its
           memory is returned. */
        OPENSSL_cleanse(block, keyBytes);
        OpcUa_Memory_Free(block);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    if (OpcUa_IsBad(status))
    {
        /* Blocks decrypted before the failure are erased, so the caller never keeps part of a
           message. pPlainText cannot be null here, since the size query returned earlier.
           *pPlainTextLen keeps the buffer size. */
        OPENSSL_cleanse(pPlainText, written);
        return OpcUa_P_OpenSSL_Fail(status);
    }
    *pPlainTextLen = written;
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_asymmetric_sign(OpcUa_CryptoProvider* pProvider, const OpcUa_ByteString* pData,
                                              const OpcUa_Key* pPrivateKey, OpcUa_ByteString* pSignature)
{
    /* Signs the data with the policy's digest and padding; the digest is computed inside, so pData
       is the message and not a hash. Null signature Data asks for the size, and the key is needed
       even for that. Empty data is accepted and signed as a zero-length message. */
    const OpcUa_SecurityPolicyInfo* policy = OpcUa_SecurityPolicy_FromProvider(pProvider);
    EVP_PKEY* pkey = NULL;
    EVP_MD_CTX* md;
    OpcUa_UInt32 keyBytes = 0;
    size_t sigLen;
    OpcUa_StatusCode status;
    if (policy == NULL || pData == NULL || pSignature == NULL || (pData->Length > 0 && pData->Data == NULL))
    {
        return OpcUa_BadInvalidArgument;
    }
    status = opcua_asymmetric_key(policy, pPrivateKey, OpcUa_True, &pkey, &keyBytes);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    if (pSignature->Data == NULL)
    {
        pSignature->Length = (OpcUa_Int32)keyBytes;
        EVP_PKEY_free(pkey);
        return OpcUa_Good;
    }
    /* A negative length must be caught before the cast, which would make it look large enough. */
    if (pSignature->Length < 0 || (OpcUa_UInt32)pSignature->Length < keyBytes)
    {
        EVP_PKEY_free(pkey);
        return OpcUa_BadInvalidArgument;
    }
    md = opcua_signature_context(policy, pkey, 1);
    /* Passed in as the room available and returned as the signature's real length. That is why
       Length is updated afterwards: a 512-byte buffer with a 256-byte key ends with 256. */
    sigLen = (size_t)pSignature->Length;
    if (md == NULL || EVP_DigestSign(md, pSignature->Data, &sigLen, pData->Data,
                                     pData->Length > 0 ? (size_t)pData->Length : 0) <= 0)
    {
        status = OpcUa_BadInternalError;
    }
    else
    {
        pSignature->Length = (OpcUa_Int32)sigLen;
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
    return OpcUa_IsBad(status) ? OpcUa_P_OpenSSL_Fail(status) : status;
}

static OpcUa_StatusCode opcua_asymmetric_verify(OpcUa_CryptoProvider* pProvider, const OpcUa_ByteString* pData,
                                                const OpcUa_Key* pPublicKey, const OpcUa_ByteString* pSignature)
{
    /* Checks a signature over the message itself, with the same digest and padding setup as
       opcua_asymmetric_sign. OpcUa_Good is the only result that means the signature matches. */
    const OpcUa_SecurityPolicyInfo* policy = OpcUa_SecurityPolicy_FromProvider(pProvider);
    EVP_PKEY* pkey = NULL;
    EVP_MD_CTX* md;
    OpcUa_UInt32 keyBytes = 0;
    OpcUa_StatusCode status;
    if (policy == NULL || pData == NULL || pSignature == NULL || (pData->Length > 0 && pData->Data == NULL))
    {
        return OpcUa_BadInvalidArgument;
    }
    status = opcua_asymmetric_key(policy, pPublicKey, OpcUa_False, &pkey, &keyBytes);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    /* An RSA signature is as long as the modulus, so a missing one or one of another length is
       reported as invalid without running the verification. A longer buffer is not accepted;
       Length must be the signature's exact size. */
    if (pSignature->Data == NULL || pSignature->Length != (OpcUa_Int32)keyBytes)
    {
        EVP_PKEY_free(pkey);
        return OpcUa_BadSignatureInvalid;
    }
    md = opcua_signature_context(policy, pkey, 0);
    if (md == NULL)
    {
        status = OpcUa_BadInternalError;
    }
    else if (EVP_DigestVerify(md, pSignature->Data, (size_t)pSignature->Length, pData->Data,
                              pData->Length > 0 ? (size_t)pData->Length : 0) != 1)
    {
        /* EVP_DigestVerify returns 1 only for a match. Zero and negative values both land here, so
           an error during verification is never taken for a valid signature. */
        status = OpcUa_BadSignatureInvalid;
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
    return OpcUa_IsBad(status) ? OpcUa_P_OpenSSL_Fail(status) : status;
}

static OpcUa_StatusCode opcua_symmetric_crypt(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pInput,
                                              OpcUa_UInt32 uInputLen, const OpcUa_Key* pKey, const OpcUa_Byte* pIV,
                                              OpcUa_Byte* pOutput, OpcUa_UInt32* pOutputLen, int bEncrypt)
{
    /* Shared by both directions; bEncrypt is 1 to encrypt and 0 to decrypt. AES-CBC runs without
       padding, so output and input have the same length. The caller must pad before encrypting and
       remove the padding after decrypting. */
    const OpcUa_SecurityPolicyInfo* policy = OpcUa_SecurityPolicy_FromProvider(pProvider);
    const EVP_CIPHER* cipher;
    EVP_CIPHER_CTX* ctx;
    int outLen = 0;
    int finalLen = 0;
    OpcUa_StatusCode status = OpcUa_Good;
    if (policy == NULL || pKey == NULL || pIV == NULL || pOutputLen == NULL || (pInput == NULL && uInputLen > 0))
    {
        return OpcUa_BadInvalidArgument;
    }
    /* Tested before the key and block sizes of the policy are used, the block size being a divisor
       below. */
    if (policy->Id == OpcUa_SecurityPolicyId_None)
    {
        return OpcUa_BadNotSupported;
    }
    /* The key must have exactly the policy's length. The input must be whole blocks: with a
       16-byte block 48 bytes pass and 40 do not. The INT_MAX limit is there because
       EVP_CipherUpdate takes its length as an int. */
    if (pKey->Key.Data == NULL || pKey->Key.Length != (OpcUa_Int32)policy->SymmetricEncryptionKeyLength ||
        uInputLen % policy->SymmetricBlockSize != 0 || uInputLen > INT_MAX)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pOutput == NULL)
    {
        *pOutputLen = uInputLen;
        return OpcUa_Good;
    }
    if (*pOutputLen < uInputLen)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* Empty input succeeds without touching the cipher, which also covers a null pInput with
       length zero. */
    if (uInputLen == 0)
    {
        *pOutputLen = 0;
        return OpcUa_Good;
    }
    cipher = OpcUa_P_OpenSSL_AesCbc(policy->SymmetricEncryptionKeyLength);
    ctx = EVP_CIPHER_CTX_new();
    /* Padding is switched off after the init and before any data. Left on, encrypting 32 bytes
       would produce 48 and run past a buffer checked for 32. The final call then has nothing to
       add, and the sum check confirms that all the input came out. */
    if (cipher == NULL || ctx == NULL || !EVP_CipherInit_ex2(ctx, cipher, pKey->Key.Data, pIV, bEncrypt, NULL) ||
        !EVP_CIPHER_CTX_set_padding(ctx, 0) || !EVP_CipherUpdate(ctx, pOutput, &outLen, pInput, (int)uInputLen) ||
        !EVP_CipherFinal_ex(ctx, pOutput + outLen, &finalLen) || (OpcUa_UInt32)(outLen + finalLen) != uInputLen)
    {
        status = OpcUa_BadInternalError;
    }
    EVP_CIPHER_CTX_free(ctx);
    if (OpcUa_IsBad(status))
    {
        return OpcUa_P_OpenSSL_Fail(status);
    }
    *pOutputLen = uInputLen;
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_symmetric_encrypt(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pInput,
                                                OpcUa_UInt32 uInputLen, const OpcUa_Key* pKey, const OpcUa_Byte* pIV,
                                                OpcUa_Byte* pOutput, OpcUa_UInt32* pOutputLen)
{
    /* Only the direction flag differs from decryption; the argument rules are those of
       opcua_symmetric_crypt. */
    return opcua_symmetric_crypt(pProvider, pInput, uInputLen, pKey, pIV, pOutput, pOutputLen, 1);
}

static OpcUa_StatusCode opcua_symmetric_decrypt(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pInput,
                                                OpcUa_UInt32 uInputLen, const OpcUa_Key* pKey, const OpcUa_Byte* pIV,
                                                OpcUa_Byte* pOutput, OpcUa_UInt32* pOutputLen)
{
    return opcua_symmetric_crypt(pProvider, pInput, uInputLen, pKey, pIV, pOutput, pOutputLen, 0);
}

/* HMAC of the policy into pOut (EVP_MAX_MD_SIZE bytes); *pOutLen receives its size. */
static OpcUa_StatusCode opcua_hmac(const OpcUa_SecurityPolicyInfo* pPolicy, const OpcUa_Byte* pData,
                                   OpcUa_UInt32 uDataLen, const OpcUa_Key* pKey, OpcUa_Byte* pOut, size_t* pOutLen)
{
    /* The algorithm object is not freed here, only the context made from it. The caller must have
       excluded the None policy, since the digest and expected size are read from the policy
       without a check. */
    EVP_MAC* mac = OpcUa_P_OpenSSL_Hmac();
    EVP_MAC_CTX* ctx;
    OSSL_PARAM params[2];
    OpcUa_StatusCode status = OpcUa_Good;
    /* Any non-empty key is accepted, as HMAC allows keys of any length; it is not compared with a
       key size of the policy. */
    if (pKey == NULL || pKey->Key.Data == NULL || pKey->Key.Length <= 0 || (pData == NULL && uDataLen > 0))
    {
        return OpcUa_BadInvalidArgument;
    }
    if (mac == NULL)
    {
        return OpcUa_BadInternalError;
    }
    ctx = EVP_MAC_CTX_new(mac);
    if (ctx == NULL)
    {
        return OpcUa_P_OpenSSL_Fail(OpcUa_BadOutOfMemory);
    }
    /* A size of 0 lets OpenSSL measure the string itself. The cast is needed because the
       constructor takes a non-const pointer, though the name is only read. */
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                                 (char*)opcua_hash_name(pPolicy->SymmetricSignatureHash), 0);
    /* EVP_MAC_init walks the array up to this end marker. */
    params[1] = OSSL_PARAM_construct_end();
    /* Empty data skips the update and yields the HMAC of an empty message. The last test ties the
       digest to the policy's declared signature size, for example 20 bytes for SHA1 or 32 for
       SHA256, so the copy in opcua_symmetric_sign fits the buffer it checked. */
    if (!EVP_MAC_init(ctx, pKey->Key.Data, (size_t)pKey->Key.Length, params) ||
        (uDataLen > 0 && !EVP_MAC_update(ctx, pData, uDataLen)) || !EVP_MAC_final(ctx, pOut, pOutLen, EVP_MAX_MD_SIZE) ||
        *pOutLen != pPolicy->SymmetricSignatureLength)
    {
        status = OpcUa_BadInternalError;
    }
    EVP_MAC_CTX_free(ctx);
    return OpcUa_IsBad(status) ? OpcUa_P_OpenSSL_Fail(status) : status;
}

static OpcUa_StatusCode opcua_symmetric_sign(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pData,
                                             OpcUa_UInt32 uDataLen, const OpcUa_Key* pKey, OpcUa_ByteString* pSignature)
{
    const OpcUa_SecurityPolicyInfo* policy = OpcUa_SecurityPolicy_FromProvider(pProvider);
    /* The HMAC goes into a local buffer of the largest digest size, because opcua_hmac allows for
       EVP_MAX_MD_SIZE bytes while the caller's buffer may hold only the policy's signature. A
       failure therefore leaves the caller's signature untouched. */
    OpcUa_Byte mac[EVP_MAX_MD_SIZE];
    size_t macLen = 0;
    OpcUa_StatusCode status;
    if (policy == NULL || pSignature == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (policy->Id == OpcUa_SecurityPolicyId_None)
    {
        return OpcUa_BadNotSupported;
    }
    /* The size comes from the policy alone, so this query works without data or key. */
    if (pSignature->Data == NULL)
    {
        pSignature->Length = (OpcUa_Int32)policy->SymmetricSignatureLength;
        return OpcUa_Good;
    }
    /* Signed comparison, so a negative Length counts as too small. */
    if (pSignature->Length < (OpcUa_Int32)policy->SymmetricSignatureLength)
    {
        return OpcUa_BadInvalidArgument;
    }
    status = opcua_hmac(policy, pData, uDataLen, pKey, mac, &macLen);
    if (OpcUa_IsGood(status))
    {
        memcpy(pSignature->Data, mac, macLen);
        pSignature->Length = (OpcUa_Int32)macLen;
    }
    return status;
}

static OpcUa_StatusCode opcua_symmetric_verify(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pData,
                                               OpcUa_UInt32 uDataLen, const OpcUa_Key* pKey,
                                               const OpcUa_ByteString* pSignature)
{
    /* Verification computes the HMAC again with the same key and compares; nothing is recovered
       from the signature itself. */
    const OpcUa_SecurityPolicyInfo* policy = OpcUa_SecurityPolicy_FromProvider(pProvider);
    OpcUa_Byte mac[EVP_MAX_MD_SIZE];
    size_t macLen = 0;
    OpcUa_StatusCode status;
    if (policy == NULL || pSignature == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (policy->Id == OpcUa_SecurityPolicyId_None)
    {
        return OpcUa_BadNotSupported;
    }
    status = opcua_hmac(policy, pData, uDataLen, pKey, mac, &macLen);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    /* The length must match first, so the comparison never reads past the given signature.
       CRYPTO_memcmp takes the same time wherever the first difference lies, which memcmp does not
       promise. */
    if (pSignature->Data == NULL || pSignature->Length != (OpcUa_Int32)macLen ||
        CRYPTO_memcmp(mac, pSignature->Data, macLen) != 0)
    {
        return OpcUa_BadSignatureInvalid;
    }
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_get_certificate_thumbprint(OpcUa_CryptoProvider* pProvider,
                                                         const OpcUa_ByteString* pCertificate,
                                                         OpcUa_ByteString* pThumbprint)
{
    /* The digest is built locally and handed over only when it is complete, so a certificate that
       cannot be processed leaves pThumbprint unwritten. */
    OpcUa_Byte digest[OPCUA_CERTIFICATE_THUMBPRINT_SIZE];
    OpcUa_StatusCode status;
    if (OpcUa_SecurityPolicy_FromProvider(pProvider) == NULL || pThumbprint == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    status = OpcUa_P_Crypto_CertificateThumbprint(pCertificate, digest);
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_P_FillByteString(pThumbprint, digest, sizeof(digest));
    }
    return status;
}

static OpcUa_StatusCode opcua_get_asymmetric_key_length(OpcUa_CryptoProvider* pProvider, const OpcUa_Key* pKey,
                                                        OpcUa_UInt32* pKeyLenBits)
{
    /* Reports the modulus size in bits, such as 2048, without testing it against the policy's
       limits. Callers can thus measure a key that opcua_asymmetric_key would refuse. */
    EVP_PKEY* pkey;
    if (OpcUa_SecurityPolicy_FromProvider(pProvider) == NULL || pKey == NULL || pKeyLenBits == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    pkey = OpcUa_P_OpenSSL_ParsePublicKey(pKey);
    if (pkey == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pKeyLenBits = (OpcUa_UInt32)EVP_PKEY_get_bits(pkey);
    EVP_PKEY_free(pkey);
    return OpcUa_Good;
}

/* ---------------------------------------------------------------- provider */

OpcUa_StatusCode OpcUa_CryptoProvider_Create(const OpcUa_CharA* sSecurityPolicyUri, OpcUa_CryptoProvider* pProvider)
{
    const OpcUa_SecurityPolicyInfo* policy;
    if (sSecurityPolicyUri == NULL || pProvider == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* Cleared before the lookup, so after a failure every member is null and the OpcUa_Crypto_
       wrappers answer OpcUa_BadInvalidArgument. Any earlier content is overwritten without being
       released. */
    memset(pProvider, 0, sizeof(*pProvider));
    policy = OpcUa_SecurityPolicy_FindByUri(sSecurityPolicyUri);
    if (policy == NULL)
    {
        return OpcUa_BadSecurityPolicyRejected;
    }
    /* Tested once here so that an unusable OpenSSL setup shows up at creation; the members pass
       the library context on without checking it. */
    if (OpcUa_P_OpenSSL_LibCtx() == NULL)
    {
        return OpcUa_BadInternalError;
    }
    /* The provider points at the policy's own URI string and record, not at the caller's string,
       which may be released after this call. */
    pProvider->SecurityPolicyUri = policy->Uri;
    pProvider->Handle = policy;
    /* Each policy gets the same functions. The differences, including operations a policy does not
       support, are decided inside them from the policy record at every call. */
    pProvider->GenerateKey = opcua_generate_key;
    pProvider->DeriveKey = opcua_derive_key;
    pProvider->GetPublicKeyFromCert = opcua_get_public_key_from_cert;
    pProvider->AsymmetricEncrypt = opcua_asymmetric_encrypt;
    pProvider->AsymmetricDecrypt = opcua_asymmetric_decrypt;
    pProvider->AsymmetricSign = opcua_asymmetric_sign;
    pProvider->AsymmetricVerify = opcua_asymmetric_verify;
    pProvider->SymmetricEncrypt = opcua_symmetric_encrypt;
    pProvider->SymmetricDecrypt = opcua_symmetric_decrypt;
    pProvider->SymmetricSign = opcua_symmetric_sign;
    pProvider->SymmetricVerify = opcua_symmetric_verify;
    pProvider->GetCertificateThumbprint = opcua_get_certificate_thumbprint;
    pProvider->GetAsymmetricKeyLength = opcua_get_asymmetric_key_length;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_CryptoProvider_Delete(OpcUa_CryptoProvider* pProvider)
{
    if (pProvider == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* There is nothing to free, since the provider only borrows the policy record. Clearing the
       members makes later calls through the wrappers fail with OpcUa_BadInvalidArgument instead of
       reaching a function. Keys made with the provider are not affected. */
    memset(pProvider, 0, sizeof(*pProvider));
    return OpcUa_Good;
}

/* ---------------------------------------------------------------- wrappers */

#define OPCUA_CRYPTO_MEMBER(p, m) if ((p) == NULL || (p)->m == NULL) { return OpcUa_BadInvalidArgument; }

OpcUa_StatusCode OpcUa_Crypto_GenerateKey(OpcUa_CryptoProvider* pProvider, OpcUa_Int32 iKeyLen, OpcUa_Key* pKey)
{
    /* The macro expands to a complete if statement that returns from this function, so it takes no
       semicolon. It guards both a null provider and one that was deleted or never successfully
       created. */
    OPCUA_CRYPTO_MEMBER(pProvider, GenerateKey)
    return pProvider->GenerateKey(pProvider, iKeyLen, pKey);
}

/* If pKey->Key.Data is null on entry, a successful call leaves a new block there that the caller
   owns and should release with OpcUa_Key_Clear. */
OpcUa_StatusCode OpcUa_Crypto_DeriveKey(OpcUa_CryptoProvider* pProvider, const OpcUa_ByteString* pSecret,
                                        const OpcUa_ByteString* pSeed, OpcUa_Int32 iKeyLen, OpcUa_Key* pKey)
{
    OPCUA_CRYPTO_MEMBER(pProvider, DeriveKey)
    return pProvider->DeriveKey(pProvider, pSecret, pSeed, iKeyLen, pKey);
}

/* Takes two calls when the size is unknown: the first with null Data sets Key.Length, the second
   fills a buffer of that length. */
OpcUa_StatusCode OpcUa_Crypto_GetPublicKeyFromCert(OpcUa_CryptoProvider* pProvider, const OpcUa_ByteString* pCertificate,
                                                   const OpcUa_CharA* sPassword, OpcUa_Key* pPublicKey)
{
    OPCUA_CRYPTO_MEMBER(pProvider, GetPublicKeyFromCert)
    return pProvider->GetPublicKeyFromCert(pProvider, pCertificate, sPassword, pPublicKey);
}

OpcUa_StatusCode OpcUa_Crypto_AsymmetricEncrypt(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pPlainText,
                                                OpcUa_UInt32 uPlainTextLen, const OpcUa_Key* pPublicKey,
                                                OpcUa_Byte* pCipherText, OpcUa_UInt32* pCipherTextLen)
{
    OPCUA_CRYPTO_MEMBER(pProvider, AsymmetricEncrypt)
    return pProvider->AsymmetricEncrypt(pProvider, pPlainText, uPlainTextLen, pPublicKey, pCipherText, pCipherTextLen);
}

/* Allocate by the size query's answer but use the length returned by the second call, which can be
   smaller. */
OpcUa_StatusCode OpcUa_Crypto_AsymmetricDecrypt(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pCipherText,
                                                OpcUa_UInt32 uCipherTextLen, const OpcUa_Key* pPrivateKey,
                                                OpcUa_Byte* pPlainText, OpcUa_UInt32* pPlainTextLen)
{
    OPCUA_CRYPTO_MEMBER(pProvider, AsymmetricDecrypt)
    return pProvider->AsymmetricDecrypt(pProvider, pCipherText, uCipherTextLen, pPrivateKey, pPlainText, pPlainTextLen);
}

/* Set pSignature->Length to the buffer's size before the call; it holds the signature's size
   afterwards. */
OpcUa_StatusCode OpcUa_Crypto_AsymmetricSign(OpcUa_CryptoProvider* pProvider, const OpcUa_ByteString* pData,
                                             const OpcUa_Key* pPrivateKey, OpcUa_ByteString* pSignature)
{
    OPCUA_CRYPTO_MEMBER(pProvider, AsymmetricSign)
    return pProvider->AsymmetricSign(pProvider, pData, pPrivateKey, pSignature);
}

OpcUa_StatusCode OpcUa_Crypto_AsymmetricVerify(OpcUa_CryptoProvider* pProvider, const OpcUa_ByteString* pData,
                                               const OpcUa_Key* pPublicKey, const OpcUa_ByteString* pSignature)
{
    OPCUA_CRYPTO_MEMBER(pProvider, AsymmetricVerify)
    return pProvider->AsymmetricVerify(pProvider, pData, pPublicKey, pSignature);
}

/* pIV must point to one full cipher block, since no length is passed along that could be checked. */
OpcUa_StatusCode OpcUa_Crypto_SymmetricEncrypt(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pPlainText,
                                               OpcUa_UInt32 uPlainTextLen, const OpcUa_Key* pKey, const OpcUa_Byte* pIV,
                                               OpcUa_Byte* pCipherText, OpcUa_UInt32* pCipherTextLen)
{
    OPCUA_CRYPTO_MEMBER(pProvider, SymmetricEncrypt)
    return pProvider->SymmetricEncrypt(pProvider, pPlainText, uPlainTextLen, pKey, pIV, pCipherText, pCipherTextLen);
}

/* Success says only that the cipher ran. CBC without padding does not notice altered data or a
   wrong key, so integrity has to come from OpcUa_Crypto_SymmetricVerify. */
OpcUa_StatusCode OpcUa_Crypto_SymmetricDecrypt(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pCipherText,
                                               OpcUa_UInt32 uCipherTextLen, const OpcUa_Key* pKey, const OpcUa_Byte* pIV,
                                               OpcUa_Byte* pPlainText, OpcUa_UInt32* pPlainTextLen)
{
    OPCUA_CRYPTO_MEMBER(pProvider, SymmetricDecrypt)
    return pProvider->SymmetricDecrypt(pProvider, pCipherText, uCipherTextLen, pKey, pIV, pPlainText, pPlainTextLen);
}

OpcUa_StatusCode OpcUa_Crypto_SymmetricSign(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pData,
                                            OpcUa_UInt32 uDataLen, const OpcUa_Key* pKey, OpcUa_ByteString* pSignature)
{
    OPCUA_CRYPTO_MEMBER(pProvider, SymmetricSign)
    return pProvider->SymmetricSign(pProvider, pData, uDataLen, pKey, pSignature);
}

/* A mismatch is reported as OpcUa_BadSignatureInvalid, distinct from the statuses for bad
   arguments or an unsupported policy. */
OpcUa_StatusCode OpcUa_Crypto_SymmetricVerify(OpcUa_CryptoProvider* pProvider, const OpcUa_Byte* pData,
                                              OpcUa_UInt32 uDataLen, const OpcUa_Key* pKey,
                                              const OpcUa_ByteString* pSignature)
{
    OPCUA_CRYPTO_MEMBER(pProvider, SymmetricVerify)
    return pProvider->SymmetricVerify(pProvider, pData, uDataLen, pKey, pSignature);
}

OpcUa_StatusCode OpcUa_Crypto_GetCertificateThumbprint(OpcUa_CryptoProvider* pProvider,
                                                       const OpcUa_ByteString* pCertificate,
                                                       OpcUa_ByteString* pThumbprint)
{
    OPCUA_CRYPTO_MEMBER(pProvider, GetCertificateThumbprint)
    return pProvider->GetCertificateThumbprint(pProvider, pCertificate, pThumbprint);
}

/* The result is in bits, whereas the buffer lengths used elsewhere in this interface are in bytes. */
OpcUa_StatusCode OpcUa_Crypto_GetAsymmetricKeyLength(OpcUa_CryptoProvider* pProvider, const OpcUa_Key* pKey,
                                                     OpcUa_UInt32* pKeyLenBits)
{
    OPCUA_CRYPTO_MEMBER(pProvider, GetAsymmetricKeyLength)
    return pProvider->GetAsymmetricKeyLength(pProvider, pKey, pKeyLenBits);
}
