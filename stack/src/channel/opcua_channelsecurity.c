/* Chunk security: policy None and the RSA policies (asymmetric OpenSecureChannel, symmetric
   MSG/CLO with the keys derived per token), and the channel's key material. */
#include "opcua_channel_int.h"
#include "opcua_string.h"
#include "opcua_memory.h"

#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

/* ------------------------------------------------------------------ policy None */

static OpcUa_UInt32 opcua_none_zero(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric)
{
    (void)pCrypto;
    (void)bAsymmetric;
    /* Policy None signs nothing, so OpcUa_ChannelSecurity_MaxBodySize subtracts only the sequence
       header from the room in the chunk. */
    return 0;
}

static OpcUa_UInt32 opcua_none_one(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric)
{
    (void)pCrypto;
    (void)bAsymmetric;
    /* A block size of 1 stands for "no encryption": the size calculation then skips block rounding
       and the padding size byte. Returning 0 here would make OpcUa_ChannelSecurity_MaxBodySize
       report no room at all. */
    return 1;
}

static OpcUa_UInt32 opcua_none_header_size(OpcUa_ChannelCrypto* pCrypto)
{
    (void)pCrypto;
    /* Two length fields of four bytes each and no data behind them. This has to agree with what
       opcua_none_write_header writes, because the body size is computed from it. */
    return 8u;
}

static OpcUa_Void opcua_none_write_header(OpcUa_ChannelCrypto* pCrypto, OpcUa_WireWriter* pWriter)
{
    (void)pCrypto;
    OpcUa_Wire_WriteUInt32(pWriter, 0xFFFFFFFFu); /* no sender certificate */
    OpcUa_Wire_WriteUInt32(pWriter, 0xFFFFFFFFu); /* no receiver thumbprint */
}

static OpcUa_StatusCode opcua_none_check_header(OpcUa_ChannelCrypto* pCrypto,
                                                const OpcUa_Byte* pSenderCertificate, OpcUa_Int32 nCertificateLength,
                                                const OpcUa_Byte* pThumbprint, OpcUa_Int32 nThumbprintLength)
{
    (void)pCrypto;
    (void)pSenderCertificate;
    (void)nCertificateLength;
    (void)pThumbprint;
    (void)nThumbprintLength;
    /* Whatever the peer puts into the two header fields is accepted, since policy None has no
       certificate to compare with. */
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_none_secure(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric, OpcUa_Byte* pChunk,
                                          OpcUa_UInt32 nSecuredOffset, OpcUa_UInt32* pLength, OpcUa_UInt32 nCapacity)
{
    (void)pCrypto;
    (void)bAsymmetric;
    (void)nSecuredOffset;
    /* Nothing is appended, so the length stays as it is and only has to fit the buffer. */
    if (*pLength > nCapacity)
        return OpcUa_BadInternalError;
    /* The message size sits at byte 4 of the chunk and can only be filled in once the final length
       is known. */
    OpcUa_Wire_PutUInt32(pChunk + 4, *pLength);
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_none_unsecure(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric, OpcUa_Byte* pChunk,
                                            OpcUa_UInt32 nSecuredOffset, OpcUa_UInt32* pLength)
{
    (void)pCrypto;
    (void)bAsymmetric;
    (void)pChunk;
    /* There is no signature or padding to strip; the chunk only has to reach at least to the end
       of its headers. The length is left unchanged. */
    return *pLength < nSecuredOffset ? OpcUa_BadDecodingError : OpcUa_Good;
}

/* The initializer is positional. The hooks after the URI are signature size, plain block, cipher
   block, header size, write header, check header, secure and unsecure, in the same order as in
   OPCUA_RSA_SECURITY. */
const OpcUa_ChannelSecurity OpcUa_ChannelSecurity_None = {
    OpcUa_SecurityPolicy_None,
    opcua_none_zero,
    opcua_none_one,
    opcua_none_one,
    opcua_none_header_size,
    opcua_none_write_header,
    opcua_none_check_header,
    opcua_none_secure,
    opcua_none_unsecure
};

/* Gives the largest body that still fits a chunk once secured, or 0 if there is no room. Example
   with 16-byte blocks, a 32-byte signature, a chunk of 8192 and a header of 16: 8176 bytes are 511
   whole blocks, less 8 + 32 + 1 leaves 8135. */
OpcUa_UInt32 OpcUa_ChannelSecurity_MaxBodySize(const OpcUa_ChannelSecurity* pSecurity, OpcUa_ChannelCrypto* pCrypto,
                                               OpcUa_Boolean bAsymmetric, OpcUa_UInt32 nChunkSize, OpcUa_UInt32 nHeaderSize)
{
    OpcUa_UInt32 plain = pSecurity->PlainTextBlockSize(pCrypto, bAsymmetric);
    OpcUa_UInt32 cipher = pSecurity->CipherTextBlockSize(pCrypto, bAsymmetric);
    OpcUa_UInt32 signature = pSecurity->SignatureSize(pCrypto, bAsymmetric);
    OpcUa_UInt32 available;
    OpcUa_UInt32 overhead;

    /* Rejecting these values first keeps the subtraction below from wrapping and the division from
       dividing by zero. */
    if (nChunkSize <= nHeaderSize || plain == 0 || cipher == 0)
        return 0;
    available = nChunkSize - nHeaderSize;
    /* Rounds down to whole cipher blocks and counts the plain text they carry. With 7192 bytes
       available, a cipher block of 256 and a plain block of 214, 28 blocks fit and hold 5992
       bytes. */
    if (cipher > 1)
        available = (available / cipher) * plain; /* the encrypted part grows from plain to cipher blocks */
    /* sequence header, signature and, with padding, the padding size byte(s) */
    overhead = 8u + signature + (plain > 1 ? (cipher > 256 ? 2u : 1u) : 0u);
    /* A result of exactly 0 bytes of body is treated the same as too little space. */
    if (available <= overhead)
        return 0;
    return available - overhead;
}

/* ------------------------------------------------------------------ RSA policies */

static OpcUa_Boolean opcua_encrypts(const OpcUa_ChannelCrypto* c, OpcUa_Boolean bAsymmetric)
{
    /* OpenSecureChannel is encrypted in Sign mode too */
    return bAsymmetric || c->Mode == OpcUa_MessageSecurityMode_SignAndEncrypt;
}

/* Outgoing asymmetric signatures are made with the client's private key, so their size follows the
   client key, while the block sizes below follow the server key that encrypts. */
static OpcUa_UInt32 opcua_rsa_signature_size(OpcUa_ChannelCrypto* c, OpcUa_Boolean bAsymmetric)
{
    return bAsymmetric ? OpcUa_SecurityPolicy_AsymmetricSignatureSize(c->ClientKeyBits) : c->Policy->SymmetricSignatureLength;
}

static OpcUa_UInt32 opcua_rsa_plain_block(OpcUa_ChannelCrypto* c, OpcUa_Boolean bAsymmetric)
{
    /* The asymmetric case does not look at the mode: OpenSecureChannel is encrypted for the server
       key in both Sign and SignAndEncrypt. */
    if (bAsymmetric)
        return OpcUa_SecurityPolicy_AsymmetricPlainTextBlockSize(c->Policy, c->ServerKeyBits);
    /* In Sign mode the block size of 1 tells the size calculation that there is neither rounding
       nor padding. */
    return opcua_encrypts(c, OpcUa_False) ? c->Policy->SymmetricBlockSize : 1u;
}

static OpcUa_UInt32 opcua_rsa_cipher_block(OpcUa_ChannelCrypto* c, OpcUa_Boolean bAsymmetric)
{
    /* Differs from the plain block only for RSA, where each block grows when encrypted; for
       symmetric encryption the two sizes are equal. */
    if (bAsymmetric)
        return OpcUa_SecurityPolicy_AsymmetricCipherTextBlockSize(c->Policy, c->ServerKeyBits);
    return opcua_encrypts(c, OpcUa_False) ? c->Policy->SymmetricBlockSize : 1u;
}

static OpcUa_UInt32 opcua_rsa_header_size(OpcUa_ChannelCrypto* c)
{
    /* Each field is a four-byte length followed by its data. The certificate length is positive
       here, because OpcUa_ChannelCrypto_Configure refuses an empty client certificate. Keep this
       in step with opcua_rsa_write_header. */
    return 4u + (OpcUa_UInt32)c->ClientCertificate.Length + 4u + OPCUA_CERTIFICATE_THUMBPRINT_SIZE;
}

static OpcUa_Void opcua_rsa_write_header(OpcUa_ChannelCrypto* c, OpcUa_WireWriter* pWriter)
{
    /* Sends the client certificate exactly as configured, including any further certificates of
       its chain. The thumbprint after it names the server certificate whose key encrypts the
       chunk. */
    OpcUa_Wire_WriteLString(pWriter, c->ClientCertificate.Data, c->ClientCertificate.Length);
    OpcUa_Wire_WriteLString(pWriter, c->ServerThumbprint, (OpcUa_Int32)OPCUA_CERTIFICATE_THUMBPRINT_SIZE);
}

/* The reply must come from the certificate we were given and be meant for ours. Whether that
   certificate is trusted is the caller's decision, made before connecting. */
static OpcUa_StatusCode opcua_rsa_check_header(OpcUa_ChannelCrypto* c,
                                               const OpcUa_Byte* pSenderCertificate, OpcUa_Int32 nCertificateLength,
                                               const OpcUa_Byte* pThumbprint, OpcUa_Int32 nThumbprintLength)
{
    /* The sender may send a whole chain, but only its first certificate is compared, because
       ServerCertificate keeps just the first one too. */
    OpcUa_ByteString chain;
    OpcUa_UInt32 first = 0;
    if (pSenderCertificate == OpcUa_Null || nCertificateLength <= 0 || pThumbprint == OpcUa_Null ||
        nThumbprintLength != (OpcUa_Int32)OPCUA_CERTIFICATE_THUMBPRINT_SIZE)
        return OpcUa_BadSecurityChecksFailed;
    chain.Length = nCertificateLength;
    chain.Data = (OpcUa_Byte*)pSenderCertificate;
    /* The lengths are compared before the bytes, so memcmp never reads beyond the stored
       certificate. */
    if (OpcUa_IsBad(OpcUa_P_Crypto_FirstCertificateLength(&chain, &first)) ||
        first != (OpcUa_UInt32)c->ServerCertificate.Length ||
        memcmp(pSenderCertificate, c->ServerCertificate.Data, first) != 0)
        return OpcUa_BadSecurityChecksFailed;
    /* The thumbprint must be that of our own certificate, which shows that the reply was encrypted
       for our key. */
    if (memcmp(pThumbprint, c->ClientThumbprint, OPCUA_CERTIFICATE_THUMBPRINT_SIZE) != 0)
        return OpcUa_BadSecurityChecksFailed;
    return OpcUa_Good;
}

/* Copies the keys of a token out of the slots. */
static OpcUa_Boolean opcua_find_keys(OpcUa_ChannelCrypto* c, OpcUa_UInt32 nTokenId, OpcUa_Boolean bClient,
                                     OpcUa_SecurityKeySet* pKeys)
{
    OpcUa_Boolean found = OpcUa_False;
    /* The keys are copied under the lock, so a renewal in OpcUa_ChannelCrypto_AddToken can
       overwrite the slot while the caller still works with its copy. The caller has to clear that
       copy. */
    OpcUa_P_Lock_Enter(&c->KeysLock);
    for (OpcUa_UInt32 i = 0; i < OPCUA_CHANNEL_KEY_SLOTS; ++i)
    {
        /* Token id 0 marks an empty slot, so a chunk carrying id 0 must not match one and be
           processed with zeroed keys. */
        if (nTokenId != 0 && c->Keys[i].TokenId == nTokenId)
        {
            *pKeys = bClient ? c->Keys[i].Client : c->Keys[i].Server;
            found = OpcUa_True;
            break;
        }
    }
    OpcUa_P_Lock_Leave(&c->KeysLock);
    return found;
}

/* Works in place in the order pad, sign, encrypt. The buffer must have room for padding and
   signature behind *pLength. On failure *pLength keeps its value, but the bytes of the chunk may
   already have changed. */
static OpcUa_StatusCode opcua_symmetric_secure(OpcUa_ChannelCrypto* c, OpcUa_Byte* pChunk, OpcUa_UInt32 nSecuredOffset,
                                               OpcUa_UInt32* pLength, OpcUa_UInt32 nCapacity)
{
    OpcUa_SecurityKeySet keys;
    OpcUa_Boolean encrypt = opcua_encrypts(c, OpcUa_False);
    OpcUa_UInt32 signatureSize = c->Policy->SymmetricSignatureLength;
    OpcUa_UInt32 length = *pLength;
    OpcUa_ByteString signature;
    OpcUa_Key key;
    OpcUa_StatusCode status;

    /* The token id is read from bytes 12 to 15, so the headers must cover at least 16 bytes; they
       also have to stay outside the encrypted part. */
    if (length < nSecuredOffset || nSecuredOffset < 16u)
        return OpcUa_BadInternalError;
    /* Outgoing chunks use the client's key set, chosen by the token id the caller has already
       written into the header. Chunks of an older token therefore still work while its slot
       exists. */
    if (!opcua_find_keys(c, OpcUa_Wire_GetUInt32(pChunk + 12), OpcUa_True, &keys))
        return OpcUa_BadSecureChannelTokenUnknown;
    if (encrypt)
    {
        /* The signature is encrypted along with the body, so its size is counted when the padding
           is chosen, although it is only appended later. */
        OpcUa_UInt32 padding = OpcUa_SecurityPolicy_PaddingSize(c->Policy->SymmetricBlockSize, length - nSecuredOffset,
                                                                signatureSize, OpcUa_False);
        OpcUa_UInt32 written = 0;
        /* Checked before the call, as nCapacity - length would wrap around to a huge value
           otherwise. */
        if (length > nCapacity)
            status = OpcUa_BadInternalError;
        else
            status = OpcUa_SecurityPolicy_WritePadding(pChunk + length, nCapacity - length, padding, OpcUa_False, &written);
        if (OpcUa_IsBad(status))
        {
            OpcUa_SecurityKeySet_Clear(&keys);
            return OpcUa_BadInternalError;
        }
        length += written;
    }
    /* The order of the two tests matters: the subtraction is only valid once length is known not
       to exceed nCapacity. */
    if (length > nCapacity || nCapacity - length < signatureSize)
    {
        OpcUa_SecurityKeySet_Clear(&keys);
        return OpcUa_BadInternalError;
    }
    /* The size has to be final before signing, because the signature covers the chunk from its
       first byte. Encryption adds nothing, as padding has already filled up the last block. */
    OpcUa_Wire_PutUInt32(pChunk + 4, length + signatureSize);
    key = OpcUa_SecurityKeySet_SigningKey(&keys);
    signature.Data = pChunk + length;
    signature.Length = (OpcUa_Int32)signatureSize;
    status = OpcUa_Crypto_SymmetricSign(&c->Provider, pChunk, length, &key, &signature);
    length += signatureSize;
    /* Encryption comes last and starts at nSecuredOffset, so it covers the signature too, while
       the headers with the token id stay readable for the receiver. */
    if (OpcUa_IsGood(status) && encrypt)
    {
        OpcUa_UInt32 outLength = length - nSecuredOffset;
        key = OpcUa_SecurityKeySet_EncryptionKey(&keys);
        status = OpcUa_Crypto_SymmetricEncrypt(&c->Provider, pChunk + nSecuredOffset, length - nSecuredOffset, &key,
                                               keys.InitializationVector, pChunk + nSecuredOffset, &outLength);
    }
    /* The local copy of the keys is cleared before the status is looked at, so it does not outlive
       the call on failure either. */
    OpcUa_SecurityKeySet_Clear(&keys);
    if (OpcUa_IsBad(status))
        return status;
    *pLength = length;
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_asymmetric_secure(OpcUa_ChannelCrypto* c, OpcUa_Byte* pChunk, OpcUa_UInt32 nSecuredOffset,
                                                OpcUa_UInt32* pLength, OpcUa_UInt32 nCapacity)
{
    /* Two keys are involved: the signature size comes from the client key that signs, the block
       sizes and the extra padding byte from the server key that encrypts. */
    OpcUa_UInt32 signatureSize = OpcUa_SecurityPolicy_AsymmetricSignatureSize(c->ClientKeyBits);
    OpcUa_UInt32 plainBlock = OpcUa_SecurityPolicy_AsymmetricPlainTextBlockSize(c->Policy, c->ServerKeyBits);
    OpcUa_UInt32 cipherBlock = OpcUa_SecurityPolicy_AsymmetricCipherTextBlockSize(c->Policy, c->ServerKeyBits);
    OpcUa_Boolean extra = OpcUa_SecurityPolicy_NeedsExtraPaddingByte(c->ServerKeyBits);
    OpcUa_UInt32 length = *pLength;
    OpcUa_UInt32 padding;
    OpcUa_UInt32 written = 0;
    OpcUa_UInt32 plainLength;
    OpcUa_UInt32 cipherLength;
    OpcUa_Byte* cipher;
    OpcUa_ByteString data;
    OpcUa_ByteString signature;
    OpcUa_StatusCode status;

    /* Besides unusable block sizes, this excludes the cases in which the unsigned subtractions
       below would wrap. */
    if (plainBlock == 0 || cipherBlock == 0 || length < nSecuredOffset || length > nCapacity)
        return OpcUa_BadInternalError;
    padding = OpcUa_SecurityPolicy_PaddingSize(plainBlock, length - nSecuredOffset, signatureSize, extra);
    status = OpcUa_SecurityPolicy_WritePadding(pChunk + length, nCapacity - length, padding, extra, &written);
    if (OpcUa_IsBad(status))
        return OpcUa_BadInternalError;
    length += written;
    plainLength = length + signatureSize - nSecuredOffset;
    /* RSA encrypts whole blocks only. With a plain block of 214, a plain text of 428 bytes is two
       blocks and becomes 512 bytes at a cipher block of 256; 430 bytes would be refused. */
    if (plainLength % plainBlock != 0)
        return OpcUa_BadInternalError;
    cipherLength = plainLength / plainBlock * cipherBlock;
    /* Two separate limits: the encrypted result must fit behind the headers, and the signature
       must fit behind the padded text, where it is written before encryption. */
    if (cipherLength > nCapacity - nSecuredOffset || signatureSize > nCapacity - length)
        return OpcUa_BadInternalError;
    /* the signature covers the header with the final (encrypted) size */
    OpcUa_Wire_PutUInt32(pChunk + 4, nSecuredOffset + cipherLength);
    /* What gets signed is everything from the start of the chunk up to and including the padding,
       still in plain text. */
    data.Data = pChunk;
    data.Length = (OpcUa_Int32)length;
    signature.Data = pChunk + length;
    signature.Length = (OpcUa_Int32)signatureSize;
    status = OpcUa_Crypto_AsymmetricSign(&c->Provider, &data, &c->ClientPrivateKey, &signature);
    if (OpcUa_IsBad(status))
        return status;
    /* A signature of another length would no longer match the padding and the size already signed
       into the header. */
    if ((OpcUa_UInt32)signature.Length != signatureSize)
        return OpcUa_BadInternalError;
    /* The result is longer than its input, so it goes into a buffer of its own instead of
       overwriting plain text that has yet to be read. */
    cipher = (OpcUa_Byte*)malloc(cipherLength);
    if (cipher == OpcUa_Null)
        return OpcUa_BadOutOfMemory;
    /* From here on written holds the capacity of the output buffer on the way in and the number of
       bytes produced on the way out. */
    written = cipherLength;
    status = OpcUa_Crypto_AsymmetricEncrypt(&c->Provider, pChunk + nSecuredOffset, plainLength, &c->ServerPublicKey, cipher,
                                            &written);
    /* The header already promises cipherLength bytes, so any other amount is an error. */
    if (OpcUa_IsGood(status) && written != cipherLength)
        status = OpcUa_BadInternalError;
    if (OpcUa_IsGood(status))
    {
        memcpy(pChunk + nSecuredOffset, cipher, cipherLength);
        *pLength = nSecuredOffset + cipherLength;
    }
    free(cipher);
    return status;
}

static OpcUa_StatusCode opcua_rsa_secure(OpcUa_ChannelCrypto* c, OpcUa_Boolean bAsymmetric, OpcUa_Byte* pChunk,
                                         OpcUa_UInt32 nSecuredOffset, OpcUa_UInt32* pLength, OpcUa_UInt32 nCapacity)
{
    return bAsymmetric ? opcua_asymmetric_secure(c, pChunk, nSecuredOffset, pLength, nCapacity)
                       : opcua_symmetric_secure(c, pChunk, nSecuredOffset, pLength, nCapacity);
}

/* A failed check of a received chunk; only a lack of memory is told apart. */
static OpcUa_StatusCode opcua_check_failed(OpcUa_StatusCode uStatus)
{
    /* Decryption, signature and padding failures thus look the same to the caller. */
    return uStatus == OpcUa_BadOutOfMemory ? uStatus : OpcUa_BadSecurityChecksFailed;
}

/* Reverses opcua_symmetric_secure in place: decrypt, verify, then strip signature and padding. On
   success *pLength ends right behind the body. On failure it is unchanged, though the chunk may
   already be decrypted. */
static OpcUa_StatusCode opcua_symmetric_unsecure(OpcUa_ChannelCrypto* c, OpcUa_Byte* pChunk, OpcUa_UInt32 nSecuredOffset,
                                                 OpcUa_UInt32* pLength)
{
    OpcUa_SecurityKeySet keys;
    OpcUa_Boolean encrypt = opcua_encrypts(c, OpcUa_False);
    OpcUa_UInt32 signatureSize = c->Policy->SymmetricSignatureLength;
    OpcUa_UInt32 length = *pLength;
    OpcUa_ByteString signature;
    OpcUa_Key key;
    OpcUa_StatusCode status = OpcUa_Good;

    /* The smallest chunk holds the 8-byte sequence header, the signature and, if encrypted, one
       padding size byte. With a 32-byte signature that is 41 bytes, or 40 in Sign mode. */
    if (length < nSecuredOffset || length - nSecuredOffset < 8u + signatureSize + (encrypt ? 1u : 0u))
        return OpcUa_BadSecurityChecksFailed;
    if (encrypt && (length - nSecuredOffset) % c->Policy->SymmetricBlockSize != 0)
        return OpcUa_BadSecurityChecksFailed;
    /* Incoming chunks use the server's key set. A token without a slot gets its own status, which
       differs from that of a failed check. */
    if (!opcua_find_keys(c, OpcUa_Wire_GetUInt32(pChunk + 12), OpcUa_False, &keys))
        return OpcUa_BadSecureChannelTokenUnknown;
    /* Decryption has to come first, because the signature at the end of the chunk is encrypted as
       well. */
    if (encrypt)
    {
        OpcUa_UInt32 outLength = length - nSecuredOffset;
        key = OpcUa_SecurityKeySet_EncryptionKey(&keys);
        status = OpcUa_Crypto_SymmetricDecrypt(&c->Provider, pChunk + nSecuredOffset, length - nSecuredOffset, &key,
                                               keys.InitializationVector, pChunk + nSecuredOffset, &outLength);
    }
    if (OpcUa_IsGood(status))
    {
        key = OpcUa_SecurityKeySet_SigningKey(&keys);
        /* The signature takes the last signatureSize bytes; the minimum length checked above keeps
           this offset from falling before nSecuredOffset. */
        signature.Data = pChunk + length - signatureSize;
        signature.Length = (OpcUa_Int32)signatureSize;
        status = OpcUa_Crypto_SymmetricVerify(&c->Provider, pChunk, length - signatureSize, &key, &signature);
    }
    OpcUa_SecurityKeySet_Clear(&keys);
    if (OpcUa_IsBad(status))
        return opcua_check_failed(status);
    length -= signatureSize;
    if (encrypt)
    {
        /* The padding is read only after the signature has been verified, so its size comes from
           authenticated data. */
        OpcUa_UInt32 padding = 0;
        status = OpcUa_SecurityPolicy_ReadPadding(pChunk + nSecuredOffset, length - nSecuredOffset, OpcUa_False, &padding);
        /* The padding must leave at least the 8 bytes of the sequence header, otherwise the
           claimed size cannot be right. */
        if (OpcUa_IsBad(status) || length - nSecuredOffset < 8u + padding)
            return OpcUa_BadSecurityChecksFailed;
        length -= padding;
    }
    *pLength = length;
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_asymmetric_unsecure(OpcUa_ChannelCrypto* c, OpcUa_Byte* pChunk, OpcUa_UInt32 nSecuredOffset,
                                                  OpcUa_UInt32* pLength)
{
    /* Rounded up to whole bytes: 2048 bits give 256. This is the cipher block size of incoming
       chunks, as the server encrypts with our public key. */
    OpcUa_UInt32 keyBytes = (c->ClientKeyBits + 7u) / 8u;
    /* The roles are swapped compared with opcua_asymmetric_secure: the server key determines the
       signature, the client key the extra padding byte. */
    OpcUa_UInt32 signatureSize = OpcUa_SecurityPolicy_AsymmetricSignatureSize(c->ServerKeyBits);
    OpcUa_Boolean extra = OpcUa_SecurityPolicy_NeedsExtraPaddingByte(c->ClientKeyBits);
    OpcUa_UInt32 cipherLength;
    OpcUa_UInt32 plainLength = 0;
    OpcUa_UInt32 padding = 0;
    OpcUa_UInt32 signedLength;
    OpcUa_Byte* plain;
    OpcUa_ByteString data;
    OpcUa_ByteString signature;
    OpcUa_StatusCode status;

    if (*pLength < nSecuredOffset || keyBytes == 0)
        return OpcUa_BadSecurityChecksFailed;
    cipherLength = *pLength - nSecuredOffset;
    /* The encrypted part must consist of at least one whole RSA block; 512 bytes pass with a
       2048-bit key, 500 do not. */
    if (cipherLength == 0 || cipherLength % keyBytes != 0)
        return OpcUa_BadSecurityChecksFailed;
    /* The call without an output buffer only asks for the plain text length; the second call does
       the decryption. */
    status = OpcUa_Crypto_AsymmetricDecrypt(&c->Provider, pChunk + nSecuredOffset, cipherLength, &c->ClientPrivateKey,
                                            OpcUa_Null, &plainLength);
    if (OpcUa_IsBad(status))
        return opcua_check_failed(status);
    /* malloc(0) may return null, which would be mistaken for a lack of memory, hence the minimum
       of one byte. */
    plain = (OpcUa_Byte*)malloc(plainLength ? plainLength : 1u);
    if (plain == OpcUa_Null)
        return OpcUa_BadOutOfMemory;
    status = OpcUa_Crypto_AsymmetricDecrypt(&c->Provider, pChunk + nSecuredOffset, cipherLength, &c->ClientPrivateKey,
                                            plain, &plainLength);
    /* The plain text is copied back over the cipher text, so it must not be longer than that. */
    if (OpcUa_IsGood(status) && plainLength > cipherLength)
        status = OpcUa_BadSecurityChecksFailed;
    if (OpcUa_IsGood(status))
        memcpy(pChunk + nSecuredOffset, plain, plainLength);
    /* OPENSSL_cleanse is used since a compiler may drop a plain memset on memory that is about to
       be freed. */
    OPENSSL_cleanse(plain, plainLength);
    free(plain);
    if (OpcUa_IsBad(status))
        return opcua_check_failed(status);
    /* Room for sequence header, signature and padding size field. With a 256-byte signature and no
       extra byte, at least 265 bytes are needed; this also keeps the subtraction below from
       wrapping. */
    if (plainLength < 8u + signatureSize + (extra ? 2u : 1u))
        return OpcUa_BadSecurityChecksFailed;
    /* Everything before the trailing signature is signed, including the headers and the padding.
       The size field in the header is the encrypted one, just as the sender signed it. */
    signedLength = nSecuredOffset + plainLength - signatureSize;
    data.Data = pChunk;
    data.Length = (OpcUa_Int32)signedLength;
    signature.Data = pChunk + signedLength;
    signature.Length = (OpcUa_Int32)signatureSize;
    status = OpcUa_Crypto_AsymmetricVerify(&c->Provider, &data, &c->ServerPublicKey, &signature);
    if (OpcUa_IsBad(status))
        return opcua_check_failed(status);
    status = OpcUa_SecurityPolicy_ReadPadding(pChunk + nSecuredOffset, signedLength - nSecuredOffset, extra, &padding);
    /* As in the symmetric case, the sequence header has to remain once the padding is taken off. */
    if (OpcUa_IsBad(status) || signedLength - nSecuredOffset < 8u + padding)
        return OpcUa_BadSecurityChecksFailed;
    *pLength = signedLength - padding;
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_rsa_unsecure(OpcUa_ChannelCrypto* c, OpcUa_Boolean bAsymmetric, OpcUa_Byte* pChunk,
                                           OpcUa_UInt32 nSecuredOffset, OpcUa_UInt32* pLength)
{
    return bAsymmetric ? opcua_asymmetric_unsecure(c, pChunk, nSecuredOffset, pLength)
                       : opcua_symmetric_unsecure(c, pChunk, nSecuredOffset, pLength);
}

/* The entries differ only in their URI. The functions take everything specific to a policy from
   c->Policy and the key sizes. */
#define OPCUA_RSA_SECURITY(uri)                                                                                  \
    { uri, opcua_rsa_signature_size, opcua_rsa_plain_block, opcua_rsa_cipher_block, opcua_rsa_header_size,      \
      opcua_rsa_write_header, opcua_rsa_check_header, opcua_rsa_secure, opcua_rsa_unsecure }

/* OpcUa_ChannelCrypto_Configure indexes this table with policy->Id, so the order of the entries
   must follow the values of the policy ids. */
static const OpcUa_ChannelSecurity s_rsaSecurity[OpcUa_SecurityPolicyId_Count] = {
    OPCUA_RSA_SECURITY(OpcUa_SecurityPolicy_None), /* unused: None has its own hooks */
    OPCUA_RSA_SECURITY(OpcUa_SecurityPolicy_Basic128Rsa15),
    OPCUA_RSA_SECURITY(OpcUa_SecurityPolicy_Basic256),
    OPCUA_RSA_SECURITY(OpcUa_SecurityPolicy_Basic256Sha256),
    OPCUA_RSA_SECURITY(OpcUa_SecurityPolicy_Aes128Sha256RsaOaep),
    OPCUA_RSA_SECURITY(OpcUa_SecurityPolicy_Aes256Sha256RsaPss),
};

/* ------------------------------------------------------------------ key material */

OpcUa_Void OpcUa_ChannelCrypto_Initialize(OpcUa_ChannelCrypto* pCrypto)
{
    /* Has to run before any other function of the key material, as most of them rely on the lock
       or the null Policy. Zeroed slots count as empty because their token id is 0. */
    memset(pCrypto, 0, sizeof(*pCrypto));
    pCrypto->Mode = OpcUa_MessageSecurityMode_None;
    OpcUa_Key_Initialize(&pCrypto->ClientPrivateKey);
    OpcUa_Key_Initialize(&pCrypto->ServerPublicKey);
    (void)OpcUa_P_Lock_Init(&pCrypto->KeysLock, OpcUa_False);
}

static OpcUa_Void opcua_crypto_release(OpcUa_ChannelCrypto* pCrypto)
{
    /* Policy doubles as the sign that Provider was created; without it there is nothing to delete.
       The function leaves the key slots and the lock alone, so it also works on a local structure
       whose lock was never initialized. */
    if (pCrypto->Policy != OpcUa_Null)
        OpcUa_CryptoProvider_Delete(&pCrypto->Provider);
    memset(&pCrypto->Provider, 0, sizeof(pCrypto->Provider));
    pCrypto->Policy = OpcUa_Null;
    pCrypto->Mode = OpcUa_MessageSecurityMode_None;
    OpcUa_ByteString_Clear(&pCrypto->ClientCertificate);
    OpcUa_ByteString_Clear(&pCrypto->ServerCertificate);
    OpcUa_Key_Clear(&pCrypto->ClientPrivateKey);
    OpcUa_Key_Clear(&pCrypto->ServerPublicKey);
    pCrypto->ClientKeyBits = 0;
    pCrypto->ServerKeyBits = 0;
    memset(pCrypto->ClientThumbprint, 0, sizeof(pCrypto->ClientThumbprint));
    memset(pCrypto->ServerThumbprint, 0, sizeof(pCrypto->ServerThumbprint));
}

OpcUa_Void OpcUa_ChannelCrypto_ClearKeys(OpcUa_ChannelCrypto* pCrypto)
{
    OpcUa_P_Lock_Enter(&pCrypto->KeysLock);
    /* Wiping also sets each token id to 0 and so empties all slots at once; no chunk can be
       secured with a policy key until OpcUa_ChannelCrypto_AddToken has run again. */
    OPENSSL_cleanse(pCrypto->Keys, sizeof(pCrypto->Keys));
    pCrypto->KeysAge = 0;
    OpcUa_P_Lock_Leave(&pCrypto->KeysLock);
}

OpcUa_Void OpcUa_ChannelCrypto_Destroy(OpcUa_ChannelCrypto* pCrypto)
{
    /* Clearing the keys takes the lock, so the lock is destroyed last. */
    OpcUa_ChannelCrypto_ClearKeys(pCrypto);
    opcua_crypto_release(pCrypto);
    OpcUa_P_Lock_Destroy(&pCrypto->KeysLock);
}

OpcUa_Boolean OpcUa_ChannelCrypto_IsSecure(const OpcUa_ChannelCrypto* pCrypto)
{
    /* False both before configuration and after policy None was chosen, since both leave Policy
       null. */
    return pCrypto->Policy != OpcUa_Null;
}

/* A copy of the first certificate of a chain. */
static OpcUa_StatusCode opcua_copy_first_certificate(const OpcUa_ByteString* pChain, OpcUa_ByteString* pCopy)
{
    /* Only a view into the chain's data with a shorter length; it owns nothing and must not be
       cleared. */
    OpcUa_ByteString first;
    OpcUa_UInt32 length = 0;
    if (OpcUa_IsBad(OpcUa_P_Crypto_FirstCertificateLength(pChain, &length)))
        return OpcUa_BadCertificateInvalid;
    first.Length = (OpcUa_Int32)length;
    first.Data = pChain->Data;
    return OpcUa_ByteString_CopyTo(&first, pCopy);
}

/* Selects the policy and takes copies of certificates and private key; the caller keeps its own.
   If it fails, pCrypto and *ppSecurity stay as they were. On success the token keys are gone, so a
   new token has to be added. */
OpcUa_StatusCode OpcUa_ChannelCrypto_Configure(OpcUa_ChannelCrypto*          pCrypto,
                                               const OpcUa_String*           pSecurityPolicyUri,
                                               OpcUa_MessageSecurityMode     eMode,
                                               const OpcUa_ByteString*       pClientCertificate,
                                               const OpcUa_Key*              pClientPrivateKey,
                                               const OpcUa_ByteString*       pServerCertificate,
                                               const OpcUa_ChannelSecurity** ppSecurity)
{
    const OpcUa_CharA* uri = pSecurityPolicyUri ? OpcUa_String_GetRawString(pSecurityPolicyUri) : OpcUa_Null;
    const OpcUa_SecurityPolicyInfo* policy;
    OpcUa_ChannelCrypto next;
    OpcUa_UInt32 firstLength = 0;
    OpcUa_StatusCode status;

    /* A missing or empty URI means policy None. The certificates and the private key are not
       looked at in this case. */
    if (uri == OpcUa_Null || uri[0] == '\0' || strcmp(uri, OpcUa_SecurityPolicy_None) == 0)
    {
        /* Mode Invalid is accepted along with None, but asking for signing or encryption without a
           policy is an error rather than being silently ignored. */
        if (eMode != OpcUa_MessageSecurityMode_None && eMode != OpcUa_MessageSecurityMode_Invalid)
            return OpcUa_BadSecurityModeRejected;
        OpcUa_ChannelCrypto_ClearKeys(pCrypto);
        opcua_crypto_release(pCrypto);
        *ppSecurity = &OpcUa_ChannelSecurity_None;
        return OpcUa_Good;
    }
    policy = OpcUa_SecurityPolicy_FindByUri(uri);
    if (policy == OpcUa_Null || policy->Id == OpcUa_SecurityPolicyId_None)
        return OpcUa_BadSecurityPolicyRejected;
    if (eMode != OpcUa_MessageSecurityMode_Sign && eMode != OpcUa_MessageSecurityMode_SignAndEncrypt)
        return OpcUa_BadSecurityModeRejected;
    if (pClientCertificate == OpcUa_Null || pClientCertificate->Length <= 0 || pClientCertificate->Data == OpcUa_Null ||
        pClientPrivateKey == OpcUa_Null || pClientPrivateKey->Key.Length <= 0 || pClientPrivateKey->Key.Data == OpcUa_Null ||
        pServerCertificate == OpcUa_Null || pServerCertificate->Length <= 0 || pServerCertificate->Data == OpcUa_Null)
        return OpcUa_BadInvalidArgument;

    /* everything is checked and copied into next before anything of pCrypto changes */
    memset(&next, 0, sizeof(next));
    OpcUa_Key_Initialize(&next.ClientPrivateKey);
    OpcUa_Key_Initialize(&next.ServerPublicKey);
    next.Mode = eMode;
    /* If this fails, next owns nothing yet and can simply be left. */
    status = OpcUa_CryptoProvider_Create(policy->Uri, &next.Provider);
    if (OpcUa_IsBad(status))
        return status;
    /* Set right after the provider exists, so that opcua_crypto_release deletes it if a later step
       fails. */
    next.Policy = policy;

    /* The chain stops at the first failure. firstLength is not used further; the call serves as a
       check that the client certificate can be parsed. */
    if (OpcUa_IsBad(OpcUa_P_Crypto_FirstCertificateLength(pClientCertificate, &firstLength)) ||
        OpcUa_IsBad(OpcUa_P_Crypto_CertificateKeyLength(pClientCertificate, &next.ClientKeyBits)) ||
        OpcUa_IsBad(OpcUa_P_Crypto_CertificateThumbprint(pClientCertificate, next.ClientThumbprint)) ||
        OpcUa_IsBad(OpcUa_P_Crypto_CertificateKeyLength(pServerCertificate, &next.ServerKeyBits)) ||
        OpcUa_IsBad(OpcUa_P_Crypto_CertificateThumbprint(pServerCertificate, next.ServerThumbprint)))
        status = OpcUa_BadCertificateInvalid;
    /* From here each step runs only if all earlier ones succeeded, so status keeps the first error
       and the cleanup happens in a single place. */
    if (OpcUa_IsGood(status))
        status = OpcUa_SecurityPolicy_CheckAsymmetricKeyLength(policy, next.ClientKeyBits);
    if (OpcUa_IsGood(status))
        status = OpcUa_SecurityPolicy_CheckAsymmetricKeyLength(policy, next.ServerKeyBits);
    /* A private key that does not belong to the certificate is caught here instead of showing up
       later as signatures the server refuses. */
    if (OpcUa_IsGood(status))
        status = OpcUa_P_Crypto_CheckKeyPair(pClientCertificate, pClientPrivateKey);
    /* The client certificate is kept with its whole chain, because it is sent in the header, while
       only the first server certificate is kept, for comparison with the reply. */
    if (OpcUa_IsGood(status))
        status = OpcUa_ByteString_CopyTo(pClientCertificate, &next.ClientCertificate);
    if (OpcUa_IsGood(status))
        status = opcua_copy_first_certificate(pServerCertificate, &next.ServerCertificate);
    if (OpcUa_IsGood(status))
    {
        next.ClientPrivateKey.Key.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)pClientPrivateKey->Key.Length);
        if (next.ClientPrivateKey.Key.Data == OpcUa_Null)
        {
            status = OpcUa_BadOutOfMemory;
        }
        else
        {
            memcpy(next.ClientPrivateKey.Key.Data, pClientPrivateKey->Key.Data, (size_t)pClientPrivateKey->Key.Length);
            next.ClientPrivateKey.Key.Length = pClientPrivateKey->Key.Length;
            /* The type is set here and not taken from the caller's key. */
            next.ClientPrivateKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        }
    }
    if (OpcUa_IsGood(status))
    {
        /* The first call yields the length of the public key, the second fills the buffer
           allocated in between. */
        status = OpcUa_Crypto_GetPublicKeyFromCert(&next.Provider, &next.ServerCertificate, OpcUa_Null, &next.ServerPublicKey);
        if (OpcUa_IsGood(status))
        {
            next.ServerPublicKey.Key.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)next.ServerPublicKey.Key.Length);
            status = next.ServerPublicKey.Key.Data == OpcUa_Null
                         ? OpcUa_BadOutOfMemory
                         : OpcUa_Crypto_GetPublicKeyFromCert(&next.Provider, &next.ServerCertificate, OpcUa_Null,
                                                             &next.ServerPublicKey);
        }
        /* Any failure to extract the key is reported as a bad certificate, except a lack of
           memory, which says nothing about the certificate. */
        if (OpcUa_IsBad(status) && status != OpcUa_BadOutOfMemory)
            status = OpcUa_BadCertificateInvalid;
    }
    if (OpcUa_IsBad(status))
    {
        /* Frees whatever next has collected so far; pCrypto has not been touched. */
        opcua_crypto_release(&next);
        return status;
    }

    /* Token keys derived under the previous configuration must not be used with the new policy, so
       they go before the new one is taken over. */
    OpcUa_ChannelCrypto_ClearKeys(pCrypto);
    opcua_crypto_release(pCrypto);
    /* Ownership of buffers and provider passes from next to pCrypto, so next must not be released
       afterwards. The members are copied one by one because assigning the whole structure would
       overwrite the live lock with the zeroed one. */
    pCrypto->Policy = next.Policy;
    pCrypto->Mode = next.Mode;
    pCrypto->Provider = next.Provider;
    pCrypto->ClientCertificate = next.ClientCertificate;
    pCrypto->ClientPrivateKey = next.ClientPrivateKey;
    pCrypto->ClientKeyBits = next.ClientKeyBits;
    memcpy(pCrypto->ClientThumbprint, next.ClientThumbprint, sizeof(next.ClientThumbprint));
    pCrypto->ServerCertificate = next.ServerCertificate;
    pCrypto->ServerPublicKey = next.ServerPublicKey;
    pCrypto->ServerKeyBits = next.ServerKeyBits;
    memcpy(pCrypto->ServerThumbprint, next.ServerThumbprint, sizeof(next.ServerThumbprint));
    *ppSecurity = &s_rsaSecurity[policy->Id];
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_ChannelCrypto_NewNonce(OpcUa_ChannelCrypto* pCrypto, OpcUa_Byte* pNonce, OpcUa_UInt32* pLength)
{
    OpcUa_Key key;
    OpcUa_UInt32 length;
    OpcUa_StatusCode status;
    *pLength = 0;
    /* Policy None needs no nonce: the call succeeds with a length of 0 and leaves pNonce alone. */
    if (pCrypto->Policy == OpcUa_Null)
        return OpcUa_Good;
    length = pCrypto->Policy->NonceLength;
    /* The caller's buffer is expected to hold OPCUA_CHANNEL_MAX_NONCE bytes, so a longer nonce is
       refused before anything is written. */
    if (length == 0 || length > OPCUA_CHANNEL_MAX_NONCE)
        return OpcUa_BadInternalError;
    /* The key is only a wrapper around the caller's buffer, so the random bytes are generated
       straight into pNonce and nothing has to be freed. */
    key.Type = OpcUa_Crypto_KeyType_Invalid;
    key.Key.Data = pNonce;
    key.Key.Length = (OpcUa_Int32)length;
    status = OpcUa_Crypto_GenerateKey(&pCrypto->Provider, (OpcUa_Int32)length, &key);
    if (OpcUa_IsGood(status))
        *pLength = length;
    return status;
}

OpcUa_StatusCode OpcUa_ChannelCrypto_AddToken(OpcUa_ChannelCrypto* pCrypto, OpcUa_UInt32 nTokenId,
                                              const OpcUa_Byte* pClientNonce, OpcUa_UInt32 nClientNonceLength,
                                              const OpcUa_Byte* pServerNonce, OpcUa_Int32 nServerNonceLength)
{
    OpcUa_ChannelTokenKeys keys;
    OpcUa_ByteString clientNonce;
    OpcUa_ByteString serverNonce;
    OpcUa_UInt32 slot = 0;
    OpcUa_StatusCode status;

    /* Without a policy there are no keys to derive, so the token is accepted and nothing is
       stored. */
    if (pCrypto->Policy == OpcUa_Null)
        return OpcUa_Good;
    /* Both nonces must have exactly the length the policy prescribes. A missing, short or overlong
       one is refused before any slot changes. */
    if (pServerNonce == OpcUa_Null || pClientNonce == OpcUa_Null || nServerNonceLength != (OpcUa_Int32)pCrypto->Policy->NonceLength ||
        nClientNonceLength != pCrypto->Policy->NonceLength)
        return OpcUa_BadNonceInvalid;
    clientNonce.Data = (OpcUa_Byte*)pClientNonce;
    clientNonce.Length = (OpcUa_Int32)nClientNonceLength;
    serverNonce.Data = (OpcUa_Byte*)pServerNonce;
    serverNonce.Length = nServerNonceLength;
    memset(&keys, 0, sizeof(keys));
    /* Derivation runs on a local structure and outside the lock, so a failure leaves the slots
       intact and threads looking up keys do not wait for it. */
    status = OpcUa_SecurityPolicy_DeriveKeySets(pCrypto->Policy, &clientNonce, &serverNonce, &keys.Client, &keys.Server);
    if (OpcUa_IsBad(status))
        return status;
    keys.TokenId = nTokenId;

    OpcUa_P_Lock_Enter(&pCrypto->KeysLock);
    /* Takes the slot of the same token or the first empty one, otherwise the oldest. Slots fill
       from the front and are emptied together, so no empty slot precedes a used one and a token is
       never stored twice. With two slots holding token 5 (age 1) and 6 (age 2), token 7 replaces
       5. */
    for (OpcUa_UInt32 i = 0; i < OPCUA_CHANNEL_KEY_SLOTS; ++i)
    {
        if (pCrypto->Keys[i].TokenId == nTokenId || pCrypto->Keys[i].TokenId == 0)
        {
            slot = i;
            break;
        }
        if (pCrypto->Keys[i].Age < pCrypto->Keys[slot].Age)
            slot = i;
    }
    /* A running number and not a time: it grows with each added token, so the smallest Age belongs
       to the token stored longest ago. */
    keys.Age = ++pCrypto->KeysAge;
    pCrypto->Keys[slot] = keys;
    OpcUa_P_Lock_Leave(&pCrypto->KeysLock);
    /* The slot has its own copy by now; the one on the stack is wiped. */
    OPENSSL_cleanse(&keys, sizeof(keys));
    return OpcUa_Good;
}
