/* Security policy parameters, chunk padding arithmetic, key sets and certificate helpers. */
#include <string.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "crypto/opcua_p_openssl.h"
#include "crypto/opcua_securitypolicy.h"

/* Holds the parameters of the supported security policies and does the arithmetic and key work
   that follows from them. Callers first obtain a table entry by URI, id or provider handle, then
   pass it to the block size, key length and key derivation functions; the entries are constant and
   are returned by address, so they are not to be freed. The padding functions take plain sizes
   instead, which lets the same code serve RSA and AES chunks. Key sets come from two P_SHA runs
   with the nonces in swapped roles. The certificate helpers work on the first element of a DER
   chain. Rows must stay in the order of OpcUa_SecurityPolicyId, because the id is used as the
   index. */
static const OpcUa_SecurityPolicyInfo s_policies[OpcUa_SecurityPolicyId_Count] = {
    { OpcUa_SecurityPolicyId_None, OpcUa_SecurityPolicy_None,
      NULL, NULL, NULL, NULL,
      OpcUa_AsymmetricEncryption_None, OpcUa_AsymmetricSignature_None,
      OpcUa_HashAlgorithm_None, OpcUa_HashAlgorithm_None,
      0, 0, 0, 0, 0, 0, 0 },
    { OpcUa_SecurityPolicyId_Basic128Rsa15, OpcUa_SecurityPolicy_Basic128Rsa15,
      OpcUa_AlgorithmUri_RsaSha1, OpcUa_AlgorithmUri_Rsa15, OpcUa_AlgorithmUri_HmacSha1, OpcUa_AlgorithmUri_Aes128Cbc,
      OpcUa_AsymmetricEncryption_Rsa15, OpcUa_AsymmetricSignature_RsaSha1,
      OpcUa_HashAlgorithm_Sha1, OpcUa_HashAlgorithm_Sha1,
      20, 16, 16, 16, 16, 1024, 2048 },
    { OpcUa_SecurityPolicyId_Basic256, OpcUa_SecurityPolicy_Basic256,
      OpcUa_AlgorithmUri_RsaSha1, OpcUa_AlgorithmUri_RsaOaep, OpcUa_AlgorithmUri_HmacSha1, OpcUa_AlgorithmUri_Aes256Cbc,
      OpcUa_AsymmetricEncryption_RsaOaepSha1, OpcUa_AsymmetricSignature_RsaSha1,
      OpcUa_HashAlgorithm_Sha1, OpcUa_HashAlgorithm_Sha1,
      20, 24, 32, 16, 32, 1024, 2048 },
    { OpcUa_SecurityPolicyId_Basic256Sha256, OpcUa_SecurityPolicy_Basic256Sha256,
      OpcUa_AlgorithmUri_RsaSha256, OpcUa_AlgorithmUri_RsaOaep, OpcUa_AlgorithmUri_HmacSha256, OpcUa_AlgorithmUri_Aes256Cbc,
      OpcUa_AsymmetricEncryption_RsaOaepSha1, OpcUa_AsymmetricSignature_RsaSha256,
      OpcUa_HashAlgorithm_Sha256, OpcUa_HashAlgorithm_Sha256,
      32, 32, 32, 16, 32, 2048, 4096 },
    { OpcUa_SecurityPolicyId_Aes128Sha256RsaOaep, OpcUa_SecurityPolicy_Aes128Sha256RsaOaep,
      OpcUa_AlgorithmUri_RsaSha256, OpcUa_AlgorithmUri_RsaOaep, OpcUa_AlgorithmUri_HmacSha256, OpcUa_AlgorithmUri_Aes128Cbc,
      OpcUa_AsymmetricEncryption_RsaOaepSha1, OpcUa_AsymmetricSignature_RsaSha256,
      OpcUa_HashAlgorithm_Sha256, OpcUa_HashAlgorithm_Sha256,
      32, 32, 16, 16, 32, 2048, 4096 },
    { OpcUa_SecurityPolicyId_Aes256Sha256RsaPss, OpcUa_SecurityPolicy_Aes256Sha256RsaPss,
      OpcUa_AlgorithmUri_RsaPssSha256, OpcUa_AlgorithmUri_RsaOaepSha256, OpcUa_AlgorithmUri_HmacSha256,
      OpcUa_AlgorithmUri_Aes256Cbc,
      OpcUa_AsymmetricEncryption_RsaOaepSha256, OpcUa_AsymmetricSignature_RsaPssSha256,
      OpcUa_HashAlgorithm_Sha256, OpcUa_HashAlgorithm_Sha256,
      32, 32, 32, 16, 32, 2048, 4096 },
};

const OpcUa_SecurityPolicyInfo* OpcUa_SecurityPolicy_FindByUri(const OpcUa_CharA* sUri)
{
    size_t i;
    if (sUri == NULL)
    {
        return NULL;
    }
    for (i = 0; i < sizeof(s_policies) / sizeof(s_policies[0]); i++)
    {
        /* The comparison is exact and case-sensitive, so a URI with a trailing slash or different
           case is unknown. */
        if (strcmp(s_policies[i].Uri, sUri) == 0)
        {
            return &s_policies[i];
        }
    }
    return NULL;
}

const OpcUa_SecurityPolicyInfo* OpcUa_SecurityPolicy_FindById(OpcUa_SecurityPolicyId eId)
{
    /* The cast catches negative values where the compiler gives the enum a signed type; the upper
       test also excludes the Count member itself. */
    if ((int)eId < 0 || eId >= OpcUa_SecurityPolicyId_Count)
    {
        return NULL;
    }
    return &s_policies[eId];
}

/* The handle is compared by address and not dereferenced, so a foreign handle yields null without
   its memory being read as a policy. */
const OpcUa_SecurityPolicyInfo* OpcUa_SecurityPolicy_FromProvider(const OpcUa_CryptoProvider* pProvider)
{
    size_t i;
    if (pProvider == NULL || pProvider->Handle == NULL)
    {
        return NULL;
    }
    /* The handle is always an entry of the table; anything else is not a provider of ours. */
    for (i = 0; i < sizeof(s_policies) / sizeof(s_policies[0]); i++)
    {
        if (pProvider->Handle == (const OpcUa_Void*)&s_policies[i])
        {
            return &s_policies[i];
        }
    }
    return NULL;
}

/* ---------------------------------------------------------------- asymmetric block sizes */

OpcUa_StatusCode OpcUa_SecurityPolicy_CheckAsymmetricKeyLength(const OpcUa_SecurityPolicyInfo* pPolicy,
                                                               OpcUa_UInt32 uKeyLenBits)
{
    if (pPolicy == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* The None row has 0 for both limits, so without this test a real key would be reported as too
       long instead of the policy being refused. */
    if (pPolicy->Id == OpcUa_SecurityPolicyId_None)
    {
        return OpcUa_BadSecurityPolicyRejected;
    }
    /* Both limits are inclusive: Basic256 accepts 1024 and 2048 bits, and 2049 is too long. */
    if (uKeyLenBits < pPolicy->MinAsymmetricKeyLengthBits)
    {
        return OpcUa_BadCryptoKeyTooShort;
    }
    if (uKeyLenBits > pPolicy->MaxAsymmetricKeyLengthBits)
    {
        return OpcUa_BadCryptoKeyTooLong;
    }
    return OpcUa_Good;
}

/* Bytes of each RSA block taken by the encryption padding. OAEP costs two hash lengths plus 2, so
   42 with SHA-1 and 66 with SHA-256. */
static OpcUa_UInt32 opcua_asymmetric_overhead(OpcUa_AsymmetricEncryption eEncryption)
{
    switch (eEncryption)
    {
    case OpcUa_AsymmetricEncryption_Rsa15:         return 11;
    case OpcUa_AsymmetricEncryption_RsaOaepSha1:   return 2 * 20 + 2;
    case OpcUa_AsymmetricEncryption_RsaOaepSha256: return 2 * 32 + 2;
    default:                                       return 0;
    }
}

OpcUa_UInt32 OpcUa_SecurityPolicy_AsymmetricCipherTextBlockSize(const OpcUa_SecurityPolicyInfo* pPolicy,
                                                                 OpcUa_UInt32 uKeyLenBits)
{
    if (pPolicy == NULL || pPolicy->AsymmetricEncryption == OpcUa_AsymmetricEncryption_None)
    {
        return 0;
    }
    /* Rounds up to whole bytes, so 2048 bits give 256 and 2047 bits also give 256. */
    return (uKeyLenBits + 7u) / 8u;
}

OpcUa_UInt32 OpcUa_SecurityPolicy_AsymmetricPlainTextBlockSize(const OpcUa_SecurityPolicyInfo* pPolicy,
                                                                OpcUa_UInt32 uKeyLenBits)
{
    OpcUa_UInt32 cipher = OpcUa_SecurityPolicy_AsymmetricCipherTextBlockSize(pPolicy, uKeyLenBits);
    OpcUa_UInt32 overhead;
    if (cipher == 0)
    {
        return 0;
    }
    overhead = opcua_asymmetric_overhead(pPolicy->AsymmetricEncryption);
    /* A 2048-bit key leaves 256 - 42 = 214 bytes with OAEP-SHA1. The comparison prevents an
       unsigned wrap for tiny keys: 512 bits with OAEP-SHA256 would be 64 - 66, and gives 0
       instead. */
    return cipher > overhead ? cipher - overhead : 0;
}

/* ---------------------------------------------------------------- chunk padding */

OpcUa_UInt32 OpcUa_SecurityPolicy_PaddingSize(OpcUa_UInt32 uPlainTextBlockSize, OpcUa_UInt32 uBytesToEncrypt,
                                              OpcUa_UInt32 uSignatureSize, OpcUa_Boolean bExtraPaddingByte)
{
    uint64_t used;
    if (uPlainTextBlockSize == 0)
    {
        return 0;
    }
    /* Counts everything except the padding itself, including the size byte or bytes. The 64-bit
       sum cannot wrap even for very large inputs. */
    used = (uint64_t)uBytesToEncrypt + 1u + (bExtraPaddingByte ? 1u : 0u) + uSignatureSize;
    /* With block size 16, 28 bytes to encrypt and a 20-byte signature, used is 49, the remainder 1
       and the padding 15, for 64 in total. The outer modulo turns a full block of padding into 0
       when used is already a multiple. */
    return (OpcUa_UInt32)((uPlainTextBlockSize - used % uPlainTextBlockSize) % uPlainTextBlockSize);
}

/* Lays out the size byte, the padding and then the optional high byte. A size of 300 (0x012C) with
   the extra byte gives 301 bytes of 0x2C followed by 0x01, so 302 are written. Nothing is written
   when the arguments are refused. */
OpcUa_StatusCode OpcUa_SecurityPolicy_WritePadding(OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize,
                                                   OpcUa_UInt32 uPaddingSize, OpcUa_Boolean bExtraPaddingByte,
                                                   OpcUa_UInt32* pWritten)
{
    OpcUa_UInt32 total;
    OpcUa_Byte low = (OpcUa_Byte)(uPaddingSize & 0xFFu);
    if (pBuffer == NULL || pWritten == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* One size byte can express up to 255. This limit also keeps the total below from overflowing. */
    if (uPaddingSize > (bExtraPaddingByte ? 0xFFFFu : 0xFFu))
    {
        return OpcUa_BadInvalidArgument;
    }
    total = 1u + uPaddingSize + (bExtraPaddingByte ? 1u : 0u);
    if (total > uBufferSize)
    {
        return OpcUa_BadOutOfRange;
    }
    /* The size byte and the padding bytes all carry the low byte of the size. */
    memset(pBuffer, low, 1u + uPaddingSize);
    if (bExtraPaddingByte)
    {
        pBuffer[1u + uPaddingSize] = (OpcUa_Byte)(uPaddingSize >> 8);
    }
    *pWritten = total;
    return OpcUa_Good;
}

/* Works backwards from the end, since the start of the padding is unknown until its size is read.
   The caller must already have cut off the signature. The result is what to subtract from uLength
   to reach the end of the body. */
OpcUa_StatusCode OpcUa_SecurityPolicy_ReadPadding(const OpcUa_Byte* pPlainText, OpcUa_UInt32 uLength,
                                                  OpcUa_Boolean bExtraPaddingByte, OpcUa_UInt32* pTotalPadding)
{
    OpcUa_UInt32 padding;
    OpcUa_UInt32 sizeBytes = bExtraPaddingByte ? 2u : 1u;
    OpcUa_UInt32 i;
    OpcUa_Byte low;
    OpcUa_Byte diff = 0;
    if (pPlainText == NULL || pTotalPadding == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (uLength < sizeBytes)
    {
        return OpcUa_BadSecurityChecksFailed;
    }
    if (bExtraPaddingByte)
    {
        /* With the extra byte, the last byte is the high part and the one before it carries the
           low part, being either the final padding byte or, with no padding, the size byte. Ending
           in 2C 01 means 300 bytes of padding and a total of 302. */
        low = pPlainText[uLength - 2];
        padding = ((OpcUa_UInt32)pPlainText[uLength - 1] << 8) | low;
    }
    else
    {
        low = pPlainText[uLength - 1];
        padding = low;
    }
    /* Keeps the loop's lowest index, uLength - sizeBytes - padding, at 0 or above. */
    if (padding > uLength - sizeBytes)
    {
        return OpcUa_BadSecurityChecksFailed;
    }
    /* Covers the remaining padding bytes and the leading size byte; low itself was the first of
       these padding + 1 equal bytes. Differences are gathered and tested once afterwards, so the
       loop does not stop at the first wrong byte. */
    for (i = 0; i < padding; i++)
    {
        diff |= (OpcUa_Byte)(pPlainText[uLength - sizeBytes - 1 - i] ^ low);
    }
    if (diff != 0)
    {
        return OpcUa_BadSecurityChecksFailed;
    }
    *pTotalPadding = padding + sizeBytes;
    return OpcUa_Good;
}

/* Finds how many plain text bytes the chunk can carry and subtracts the fixed parts. The result
   leaves room for the size byte or bytes, while the padding needed for a smaller body comes from
   the unused remainder. */
OpcUa_UInt32 OpcUa_SecurityPolicy_MaxBodySize(OpcUa_UInt32 uChunkSize, OpcUa_UInt32 uHeaderSize,
                                              OpcUa_UInt32 uSequenceHeaderSize, OpcUa_UInt32 uSignatureSize,
                                              OpcUa_Boolean bEncrypt, OpcUa_UInt32 uPlainTextBlockSize,
                                              OpcUa_UInt32 uCipherTextBlockSize, OpcUa_Boolean bExtraPaddingByte)
{
    uint64_t capacity;
    uint64_t fixed;
    if (uChunkSize <= uHeaderSize)
    {
        return 0;
    }
    if (bEncrypt)
    {
        if (uPlainTextBlockSize == 0 || uCipherTextBlockSize == 0)
        {
            return 0;
        }
        /* The integer division drops a partial cipher block, which could not be sent. For a
           1000-byte chunk, 200 header bytes and blocks of 256/214, 3 blocks hold 642 bytes; less 8
           for the sequence header, 256 for the signature and 1 size byte, that leaves 377. */
        capacity = (uint64_t)((uChunkSize - uHeaderSize) / uCipherTextBlockSize) * uPlainTextBlockSize;
        fixed = (uint64_t)uSequenceHeaderSize + uSignatureSize + 1u + (bExtraPaddingByte ? 1u : 0u);
    }
    else
    {
        capacity = uChunkSize - uHeaderSize;
        fixed = (uint64_t)uSequenceHeaderSize + uSignatureSize;
    }
    return capacity > fixed ? (OpcUa_UInt32)(capacity - fixed) : 0;
}

/* ---------------------------------------------------------------- key derivation */

static OpcUa_StatusCode opcua_hmac_template(OpcUa_HashAlgorithm eHash, const OpcUa_Byte* pKey, OpcUa_UInt32 uKeyLen,
                                            EVP_MAC_CTX** ppCtx, size_t* pMacSize)
{
    EVP_MAC* mac = OpcUa_P_OpenSSL_Hmac();
    EVP_MAC_CTX* ctx;
    OSSL_PARAM params[2];
    /* Any hash other than SHA-1 gets the SHA256 name for a moment, but the next test lets only the
       two supported values through. */
    const char* digest = eHash == OpcUa_HashAlgorithm_Sha1 ? "SHA1" : "SHA256";
    if (eHash != OpcUa_HashAlgorithm_Sha1 && eHash != OpcUa_HashAlgorithm_Sha256)
    {
        return OpcUa_BadNotSupported;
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
    /* Length 0 tells OpenSSL to measure the string itself. The cast is needed because the
       constructor takes a non-const pointer; the digest name is only read. */
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, (char*)digest, 0);
    params[1] = OSSL_PARAM_construct_end();
    /* The key is set once here and opcua_hmac2 duplicates the keyed context, which saves repeating
       the key setup for each HMAC. On success the caller owns the context and must free it. */
    if (!EVP_MAC_init(ctx, pKey, uKeyLen, params))
    {
        EVP_MAC_CTX_free(ctx);
        return OpcUa_P_OpenSSL_Fail(OpcUa_BadInternalError);
    }
    *ppCtx = ctx;
    *pMacSize = EVP_MAC_CTX_get_mac_size(ctx);
    return OpcUa_Good;
}

/* One HMAC over a || b with the keyed template. */
static int opcua_hmac2(EVP_MAC_CTX* pTemplate, const OpcUa_Byte* a, size_t aLen, const OpcUa_Byte* b, size_t bLen,
                       OpcUa_Byte* pOut, size_t outSize)
{
    size_t outLen = 0;
    int ok;
    /* Working on a duplicate leaves the template in its freshly keyed state, ready for the next
       HMAC. */
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(pTemplate);
    if (ctx == NULL)
    {
        return 0;
    }
    /* An empty b is skipped, so it may be null. A result of any length other than outSize counts
       as failure. */
    ok = EVP_MAC_update(ctx, a, aLen) && (bLen == 0 || EVP_MAC_update(ctx, b, bLen)) &&
         EVP_MAC_final(ctx, pOut, &outLen, outSize) && outLen == outSize;
    EVP_MAC_CTX_free(ctx);
    return ok;
}

/* Fills pOut block by block until uOutLen bytes are produced. Asking for 72 bytes with SHA-1 takes
   four rounds: three full blocks of 20 and then 12 bytes of the fourth. With uOutLen 0 nothing is
   written, and pOut may then be null. */
OpcUa_StatusCode OpcUa_P_PSha(OpcUa_HashAlgorithm eHash, const OpcUa_Byte* pSecret, OpcUa_UInt32 uSecretLen,
                              const OpcUa_Byte* pSeed, OpcUa_UInt32 uSeedLen,
                              OpcUa_Byte* pOut, OpcUa_UInt32 uOutLen)
{
    EVP_MAC_CTX* keyed = NULL;
    size_t macSize = 0;
    OpcUa_Byte a[EVP_MAX_MD_SIZE];
    OpcUa_Byte block[EVP_MAX_MD_SIZE];
    OpcUa_UInt32 done = 0;
    OpcUa_StatusCode status;
    if (pSecret == NULL || uSecretLen == 0 || pSeed == NULL || uSeedLen == 0 || (pOut == NULL && uOutLen > 0))
    {
        return OpcUa_BadInvalidArgument;
    }
    status = opcua_hmac_template(eHash, pSecret, uSecretLen, &keyed, &macSize);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    /* A(1) = HMAC(secret, seed); block i = HMAC(secret, A(i) || seed); A(i+1) = HMAC(secret, A(i)). */
    if (!opcua_hmac2(keyed, pSeed, uSeedLen, NULL, 0, a, macSize))
    {
        status = OpcUa_BadInternalError;
    }
    while (OpcUa_IsGood(status) && done < uOutLen)
    {
        /* The last block is cut to what is still missing, so the copy ends exactly at uOutLen. */
        OpcUa_UInt32 take = uOutLen - done < macSize ? uOutLen - done : (OpcUa_UInt32)macSize;
        /* The output block must be computed before a is advanced, because it uses the current
           A(i). The second call may read and write a in place, since its input is consumed before
           the result is stored. */
        if (!opcua_hmac2(keyed, a, macSize, pSeed, uSeedLen, block, macSize) ||
            !opcua_hmac2(keyed, a, macSize, NULL, 0, a, macSize))
        {
            status = OpcUa_BadInternalError;
            break;
        }
        memcpy(pOut + done, block, take);
        done += take;
    }
    /* Both buffers hold values derived from the secret, so they are wiped on success and failure
       alike, using a call the compiler does not remove. */
    OPENSSL_cleanse(a, sizeof(a));
    OPENSSL_cleanse(block, sizeof(block));
    EVP_MAC_CTX_free(keyed);
    if (OpcUa_IsBad(status))
    {
        if (pOut != NULL)
        {
            /* Blocks from earlier rounds may already be in pOut; wiping it keeps a caller from
               using a partly filled key. */
            OPENSSL_cleanse(pOut, uOutLen);
        }
        return OpcUa_P_OpenSSL_Fail(status);
    }
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_derive_set(const OpcUa_SecurityPolicyInfo* pPolicy, const OpcUa_ByteString* pSecret,
                                         const OpcUa_ByteString* pSeed, OpcUa_SecurityKeySet* pSet)
{
    /* Sized for the longest policy: 32 + 32 + 16 = 80 bytes, which the 32-byte-key SHA-256
       policies fill completely. A new policy with longer keys needs larger maximums in the header,
       as the lengths are not checked here. */
    OpcUa_Byte buffer[OPCUA_SECURITYKEYSET_MAX_KEY * 2 + OPCUA_SECURITYKEYSET_MAX_IV];
    /* This is the derived key length, not the signature length: Basic256 derives 24 bytes for
       signing while its signature has 20. */
    OpcUa_UInt32 sig = pPolicy->DerivedSignatureKeyLength;
    OpcUa_UInt32 enc = pPolicy->SymmetricEncryptionKeyLength;
    OpcUa_UInt32 iv = pPolicy->SymmetricBlockSize;
    OpcUa_StatusCode status = OpcUa_P_PSha(pPolicy->KeyDerivationHash, pSecret->Data, (OpcUa_UInt32)pSecret->Length,
                                           pSeed->Data, (OpcUa_UInt32)pSeed->Length, buffer, sig + enc + iv);
    if (OpcUa_IsGood(status))
    {
        /* Clearing first leaves zeros behind keys shorter than the arrays, such as a 16-byte
           signing key in its 32-byte field. The set is left untouched when derivation fails. */
        memset(pSet, 0, sizeof(*pSet));
        pSet->SigningKeyLength = sig;
        pSet->EncryptionKeyLength = enc;
        pSet->InitializationVectorLength = iv;
        /* The cut order is fixed by the protocol and must match the peer. For Basic256 the signing
           key is bytes 0 to 23, the encryption key 24 to 55 and the IV 56 to 71. */
        memcpy(pSet->SigningKey, buffer, sig);
        memcpy(pSet->EncryptionKey, buffer + sig, enc);
        memcpy(pSet->InitializationVector, buffer + sig + enc, iv);
    }
    OPENSSL_cleanse(buffer, sizeof(buffer));
    return status;
}

OpcUa_StatusCode OpcUa_SecurityPolicy_DeriveKeySets(const OpcUa_SecurityPolicyInfo* pPolicy,
                                                    const OpcUa_ByteString* pClientNonce,
                                                    const OpcUa_ByteString* pServerNonce,
                                                    OpcUa_SecurityKeySet* pClientKeys,
                                                    OpcUa_SecurityKeySet* pServerKeys)
{
    OpcUa_StatusCode status;
    if (pPolicy == NULL || pClientNonce == NULL || pServerNonce == NULL || pClientKeys == NULL || pServerKeys == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pPolicy->Id == OpcUa_SecurityPolicyId_None)
    {
        return OpcUa_BadSecurityPolicyRejected;
    }
    /* Only emptiness is tested; the nonces are not compared with the policy's NonceLength, which
       is left to the caller. */
    if (pClientNonce->Length <= 0 || pClientNonce->Data == NULL || pServerNonce->Length <= 0 ||
        pServerNonce->Data == NULL)
    {
        return OpcUa_BadNonceInvalid;
    }
    /* The secret is the other side's nonce and the seed is the side's own. Swapping the two would
       exchange the client and server sets, and the peer could no longer verify or decrypt. */
    status = opcua_derive_set(pPolicy, pServerNonce, pClientNonce, pClientKeys);
    if (OpcUa_IsGood(status))
    {
        status = opcua_derive_set(pPolicy, pClientNonce, pServerNonce, pServerKeys);
        if (OpcUa_IsBad(status))
        {
            /* The two sets are useful only as a pair, so the finished client set is wiped when the
               server set fails. */
            OpcUa_SecurityKeySet_Clear(pClientKeys);
        }
    }
    return status;
}

OpcUa_Void OpcUa_SecurityKeySet_Clear(OpcUa_SecurityKeySet* pKeySet)
{
    if (pKeySet != NULL)
    {
        /* Wipes the lengths along with the keys, so a view taken afterwards has length 0. */
        OPENSSL_cleanse(pKeySet, sizeof(*pKeySet));
    }
}

/* The returned record points into pKeySet, so it is valid only while the set exists and has not
   been cleared. The cast drops const to fit the field; users of the view must not write through
   it. */
OpcUa_Key OpcUa_SecurityKeySet_SigningKey(const OpcUa_SecurityKeySet* pKeySet)
{
    OpcUa_Key key;
    key.Type = OpcUa_Crypto_KeyType_Random;
    key.Key.Length = (OpcUa_Int32)pKeySet->SigningKeyLength;
    key.Key.Data = (OpcUa_Byte*)pKeySet->SigningKey;
    return key;
}

OpcUa_Key OpcUa_SecurityKeySet_EncryptionKey(const OpcUa_SecurityKeySet* pKeySet)
{
    OpcUa_Key key;
    key.Type = OpcUa_Crypto_KeyType_Random;
    key.Key.Length = (OpcUa_Int32)pKeySet->EncryptionKeyLength;
    key.Key.Data = (OpcUa_Byte*)pKeySet->EncryptionKey;
    return key;
}

/* ---------------------------------------------------------------- certificates */

OpcUa_StatusCode OpcUa_P_Crypto_FirstCertificateLength(const OpcUa_ByteString* pChain, OpcUa_UInt32* pLength)
{
    if (pChain == NULL || pLength == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* 0x30 is the DER SEQUENCE tag with which a certificate starts. The length helper accepts
       other tags, so the check has to be made here. */
    if (pChain->Length <= 0 || pChain->Data == NULL || pChain->Data[0] != 0x30)
    {
        return OpcUa_BadCertificateInvalid;
    }
    if (OpcUa_IsBad(OpcUa_P_Der_ElementLength(pChain->Data, (OpcUa_UInt32)pChain->Length, pLength)))
    {
        return OpcUa_BadCertificateInvalid;
    }
    return OpcUa_Good;
}

/* Hashes the encoded bytes of the first certificate without parsing them further, so appended
   issuer certificates do not change the result. */
OpcUa_StatusCode OpcUa_P_Crypto_CertificateThumbprint(const OpcUa_ByteString* pCertificate,
                                                      OpcUa_Byte aThumbprint[OPCUA_CERTIFICATE_THUMBPRINT_SIZE])
{
    const EVP_MD* sha1 = OpcUa_P_OpenSSL_Sha1();
    OpcUa_UInt32 len = 0;
    unsigned int outLen = 0;
    OpcUa_StatusCode status;
    if (aThumbprint == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    status = OpcUa_P_Crypto_FirstCertificateLength(pCertificate, &len);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    if (sha1 == NULL)
    {
        return OpcUa_BadInternalError;
    }
    /* The length test compares the digest size with the size of the caller's array, which the
       thumbprint has to fill completely. */
    if (!EVP_Digest(pCertificate->Data, len, aThumbprint, &outLen, sha1, NULL) ||
        outLen != OPCUA_CERTIFICATE_THUMBPRINT_SIZE)
    {
        return OpcUa_P_OpenSSL_Fail(OpcUa_BadInternalError);
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_Crypto_CertificateKeyLength(const OpcUa_ByteString* pCertificate, OpcUa_UInt32* pKeyLenBits)
{
    X509* cert;
    EVP_PKEY* pkey;
    OpcUa_StatusCode status = OpcUa_Good;
    if (pCertificate == NULL || pKeyLenBits == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    cert = OpcUa_P_OpenSSL_ParseFirstCertificate(pCertificate);
    if (cert == NULL)
    {
        return OpcUa_BadCertificateInvalid;
    }
    /* The key is borrowed from the certificate, so it gets no free of its own and its size must be
       read before X509_free. */
    pkey = X509_get0_pubkey(cert);
    if (pkey == NULL || !EVP_PKEY_is_a(pkey, "RSA"))
    {
        status = OpcUa_BadCertificateInvalid;
    }
    else
    {
        *pKeyLenBits = (OpcUa_UInt32)EVP_PKEY_get_bits(pkey);
    }
    X509_free(cert);
    ERR_clear_error();
    return status;
}

/* Compares the public key in the certificate with the one in the private key. A private key that
   cannot be loaded gives BadInvalidArgument, which keeps it apart from a loadable key that does
   not match. */
OpcUa_StatusCode OpcUa_P_Crypto_CheckKeyPair(const OpcUa_ByteString* pCertificate, const OpcUa_Key* pPrivateKey)
{
    X509* cert;
    EVP_PKEY* pkey;
    EVP_PKEY* certKey;
    OpcUa_StatusCode status;
    if (pCertificate == NULL || pPrivateKey == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    cert = OpcUa_P_OpenSSL_ParseFirstCertificate(pCertificate);
    if (cert == NULL)
    {
        return OpcUa_BadCertificateInvalid;
    }
    pkey = OpcUa_P_OpenSSL_ParsePrivateKey(pPrivateKey);
    if (pkey == NULL)
    {
        X509_free(cert);
        return OpcUa_BadInvalidArgument;
    }
    certKey = X509_get0_pubkey(cert);
    /* EVP_PKEY_eq returns 1 only for equal keys and can be negative for differing types, so a
       plain truth test would accept those. A certificate with a non-RSA key therefore ends in
       BadNoMatch. */
    status = (certKey != NULL && EVP_PKEY_eq(certKey, pkey) == 1) ? OpcUa_Good : OpcUa_BadNoMatch;
    EVP_PKEY_free(pkey);
    X509_free(cert);
    ERR_clear_error();
    return status;
}
