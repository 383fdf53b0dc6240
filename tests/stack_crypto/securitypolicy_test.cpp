// The security policy table and the chunk arithmetic the secure channel builds on.
#include <gtest/gtest.h>

#include <string>

#include "crypto/opcua_securitypolicy.h"
#include "crypto_util.h"

using kt::Bytes;

namespace {

// Each row is looked up by URI and compared field by field, then the edges of the lookups are
// checked: the None policy, unknown and null input, an id without an entry, and the way back from
// a provider.
TEST(SecurityPolicy, TableHoldsTheStandardParameters)
{
    struct Row
    {
        const char* uri;
        // The two asym fields hold algorithm URIs. The lengths symSig to nonce are in bytes, while
        // minBits and maxBits are in bits. symSig and sigKey are separate values: Basic256 signs
        // with a 24-byte key but yields a 20-byte signature.
        const char* asymSig;
        const char* asymEnc;
        uint32_t symSig, sigKey, encKey, nonce, minBits, maxBits;
    };
    const Row rows[] = {
        {OpcUa_SecurityPolicy_Basic128Rsa15, OpcUa_AlgorithmUri_RsaSha1, OpcUa_AlgorithmUri_Rsa15, 20, 16, 16, 16, 1024, 2048},
        {OpcUa_SecurityPolicy_Basic256, OpcUa_AlgorithmUri_RsaSha1, OpcUa_AlgorithmUri_RsaOaep, 20, 24, 32, 32, 1024, 2048},
        {OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_AlgorithmUri_RsaSha256, OpcUa_AlgorithmUri_RsaOaep, 32, 32, 32, 32, 2048, 4096},
        {OpcUa_SecurityPolicy_Aes128Sha256RsaOaep, OpcUa_AlgorithmUri_RsaSha256, OpcUa_AlgorithmUri_RsaOaep, 32, 32, 16, 32, 2048, 4096},
        {OpcUa_SecurityPolicy_Aes256Sha256RsaPss, OpcUa_AlgorithmUri_RsaPssSha256, OpcUa_AlgorithmUri_RsaOaepSha256, 32, 32, 32, 32, 2048, 4096},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.uri);
        const OpcUa_SecurityPolicyInfo* p = OpcUa_SecurityPolicy_FindByUri(r.uri);
        // A fatal assertion, because the checks below dereference p.
        ASSERT_NE(nullptr, p);
        EXPECT_STREQ(r.asymSig, p->AsymmetricSignatureAlgorithmUri);
        EXPECT_STREQ(r.asymEnc, p->AsymmetricEncryptionAlgorithmUri);
        EXPECT_EQ(r.symSig, p->SymmetricSignatureLength);
        EXPECT_EQ(r.sigKey, p->DerivedSignatureKeyLength);
        EXPECT_EQ(r.encKey, p->SymmetricEncryptionKeyLength);
        // Not a Row field, since the expected block size is 16 bytes for all five policies.
        EXPECT_EQ(16u, p->SymmetricBlockSize);
        EXPECT_EQ(r.nonce, p->NonceLength);
        EXPECT_EQ(r.minBits, p->MinAsymmetricKeyLengthBits);
        EXPECT_EQ(r.maxBits, p->MaxAsymmetricKeyLengthBits);
        // Compares addresses, not contents: lookup by id must return the very same entry as lookup
        // by URI.
        EXPECT_EQ(p, OpcUa_SecurityPolicy_FindById(p->Id));
    }
    // None is a real entry, so the lookup succeeds, but its asymmetric signature URI is null.
    // Callers have to tell this apart from an unknown policy, where the entry pointer itself is
    // null.
    const OpcUa_SecurityPolicyInfo* none = OpcUa_SecurityPolicy_FindByUri(OpcUa_SecurityPolicy_None);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(nullptr, none->AsymmetricSignatureAlgorithmUri);
    // The lower-case b makes this a different URI, so matching is case-sensitive.
    EXPECT_EQ(nullptr, OpcUa_SecurityPolicy_FindByUri("http://opcfoundation.org/UA/SecurityPolicy#basic256"));
    EXPECT_EQ(nullptr, OpcUa_SecurityPolicy_FindByUri(nullptr));
    EXPECT_EQ(nullptr, OpcUa_SecurityPolicy_FindById(OpcUa_SecurityPolicyId_Count));

    OpcUa_CryptoProvider provider;
    ASSERT_EQ(OpcUa_Good, OpcUa_CryptoProvider_Create(OpcUa_SecurityPolicy_Basic256, &provider));
    // A live provider leads back to the same table entry as its URI. After the delete below, the
    // same provider object must yield null.
    EXPECT_EQ(OpcUa_SecurityPolicy_FindByUri(OpcUa_SecurityPolicy_Basic256), OpcUa_SecurityPolicy_FromProvider(&provider));
    OpcUa_CryptoProvider_Delete(&provider);
    EXPECT_EQ(nullptr, OpcUa_SecurityPolicy_FromProvider(&provider));
}

TEST(SecurityPolicy, AsymmetricBlockSizes)
{
    struct Row
    {
        const char* uri;
        uint32_t bits, plain, cipher;
        bool extra;
    };
    // Plain size is the key size in bytes less the padding overhead: 11 for RSA 1.5 (128 - 11 =
    // 117), 42 for OAEP with SHA-1 (256 - 42 = 214) and 66 for OAEP with SHA-256 (256 - 66 = 190).
    // The cipher block is as long as the key. None has no asymmetric encryption, so both sizes are
    // 0.
    const Row rows[] = {
        {OpcUa_SecurityPolicy_Basic128Rsa15, 1024, 117, 128, false},
        {OpcUa_SecurityPolicy_Basic128Rsa15, 2048, 245, 256, false},
        {OpcUa_SecurityPolicy_Basic256, 2048, 214, 256, false},
        {OpcUa_SecurityPolicy_Basic256Sha256, 4096, 470, 512, true},
        {OpcUa_SecurityPolicy_Aes256Sha256RsaPss, 2048, 190, 256, false},
        {OpcUa_SecurityPolicy_Aes256Sha256RsaPss, 3072, 318, 384, true},
        {OpcUa_SecurityPolicy_None, 2048, 0, 0, false},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(std::string(r.uri) + " " + std::to_string(r.bits));
        const OpcUa_SecurityPolicyInfo* p = OpcUa_SecurityPolicy_FindByUri(r.uri);
        EXPECT_EQ(r.plain, OpcUa_SecurityPolicy_AsymmetricPlainTextBlockSize(p, r.bits));
        EXPECT_EQ(r.cipher, OpcUa_SecurityPolicy_AsymmetricCipherTextBlockSize(p, r.bits));
        // The None row has no cipher block, so its extra flag carries no expectation. For the
        // others the answer depends on the key length alone: false at 2048 bits, true at 3072 and
        // 4096.
        if (r.cipher != 0)
        {
            EXPECT_EQ(r.extra, static_cast<bool>(OpcUa_SecurityPolicy_NeedsExtraPaddingByte(r.bits)));
        }
    }
    const OpcUa_SecurityPolicyInfo* b256 = OpcUa_SecurityPolicy_FindByUri(OpcUa_SecurityPolicy_Basic256Sha256);
    // The bounds come from the policy entry, here 2048 to 4096 bits, and each side has its own
    // status code.
    EXPECT_EQ(OpcUa_BadCryptoKeyTooShort, OpcUa_SecurityPolicy_CheckAsymmetricKeyLength(b256, 1024));
    EXPECT_EQ(OpcUa_Good, OpcUa_SecurityPolicy_CheckAsymmetricKeyLength(b256, 3072));
    EXPECT_EQ(OpcUa_BadCryptoKeyTooLong, OpcUa_SecurityPolicy_CheckAsymmetricKeyLength(b256, 8192));
    EXPECT_EQ(256u, OpcUa_SecurityPolicy_AsymmetricSignatureSize(2048u));
}

TEST(SecurityPolicy, PaddingFillsWholeBlocks)
{
    struct Row
    {
        // bytes is what precedes the padding in the encrypted part: 8 fixed bytes plus the body.
        // padding excludes the size bytes, which are one, or two when extra is set.
        uint32_t block, bytes, signature;
        bool extra;
        uint32_t padding;
    };
    const Row rows[] = {
        {16, 8 + 100, 32, false, 3},     // 108 + 1 + 32 = 141 -> 144
        {16, 8 + 103, 32, false, 0},     // exactly 144
        {16, 8 + 104, 20, false, 11},
        {214, 8 + 5299, 256, false, 0},  // the largest body of an 8192-byte asymmetric chunk
        {470, 8 + 10, 512, true, 408},   // 18 + 2 + 512 = 532 -> 940
        {470, 8 + 1, 512, true, 417},    // more than 255 padding bytes: two size bytes
        {0, 10, 10, false, 0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(std::to_string(r.block) + "/" + std::to_string(r.bytes));
        uint32_t padding = OpcUa_SecurityPolicy_PaddingSize(r.block, r.bytes, r.signature, r.extra);
        EXPECT_EQ(r.padding, padding);
        // Block size 0 means no encryption and gives padding 0. Going on would divide by zero in
        // the modulo below.
        if (r.block == 0) continue;
        EXPECT_EQ(0u, (r.bytes + 1 + padding + (r.extra ? 1 : 0) + r.signature) % r.block);

        // Written padding reads back with the same size; a changed byte is caught.
        Bytes chunk(r.bytes, 0x55);
        // Two bytes more than the padding leaves room for both size bytes; written then tells how
        // many of them count.
        Bytes pad(padding + 2, 0);
        uint32_t written = 0;
        ASSERT_EQ(OpcUa_Good, OpcUa_SecurityPolicy_WritePadding(pad.data(), static_cast<uint32_t>(pad.size()), padding,
                                                                r.extra, &written));
        EXPECT_EQ(padding + 1 + (r.extra ? 1 : 0), written);
        // The padding goes at the very end of the chunk, because the reader works back from the
        // last byte. The signature is left out here, so ReadPadding expects a plain text that has
        // already lost it.
        chunk.insert(chunk.end(), pad.begin(), pad.begin() + written);
        uint32_t total = 0;
        ASSERT_EQ(OpcUa_Good, OpcUa_SecurityPolicy_ReadPadding(chunk.data(), static_cast<uint32_t>(chunk.size()),
                                                               r.extra, &total));
        EXPECT_EQ(written, total);
        // With padding 0 and one size byte, written is 1, and the second index below would be one
        // past the end of the chunk.
        if (padding > 0)
        {
            chunk[chunk.size() - written] ^= 0x01;  // the PaddingSize byte itself
            // The first padding byte. For padding 3 the tail 03 03 03 03 becomes 02 02 03 03: the
            // last byte still says 3, but the bytes before it no longer agree.
            chunk[chunk.size() - written + 1] ^= 0x01;
            EXPECT_EQ(OpcUa_BadSecurityChecksFailed,
                      OpcUa_SecurityPolicy_ReadPadding(chunk.data(), static_cast<uint32_t>(chunk.size()), r.extra, &total));
        }
    }
}

// The size read from the tail must be checked against the data length before stepping back by it.
// A claim of 5 needs 6 bytes with its size byte, and only 3 are there.
TEST(SecurityPolicy, PaddingFromTheWireIsBounded)
{
    uint32_t total = 0;
    Bytes shortChunk = {0x05, 0x05, 0x05};  // claims 5 padding bytes in a 3-byte plain text
    EXPECT_EQ(OpcUa_BadSecurityChecksFailed, OpcUa_SecurityPolicy_ReadPadding(shortChunk.data(), 3, OpcUa_False, &total));
    Bytes extra = {0xFF, 0xFF};  // 0xFFFF padding bytes with two size bytes
    EXPECT_EQ(OpcUa_BadSecurityChecksFailed, OpcUa_SecurityPolicy_ReadPadding(extra.data(), 2, OpcUa_True, &total));
    // One byte cannot hold the two size bytes, so this must fail before a second one is read.
    EXPECT_EQ(OpcUa_BadSecurityChecksFailed, OpcUa_SecurityPolicy_ReadPadding(extra.data(), 1, OpcUa_True, &total));
    Bytes zero = {0x00};
    ASSERT_EQ(OpcUa_Good, OpcUa_SecurityPolicy_ReadPadding(zero.data(), 1, OpcUa_False, &total));
    // Zero padding still takes up its size byte, so the total to strip is 1, not 0.
    EXPECT_EQ(1u, total);
    Bytes buffer(300);
    uint32_t written = 0;
    // A single size byte can express at most 255, so 256 is refused although the buffer is large
    // enough. The next call fails for the other reason: 21 bytes do not fit in 10.
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_SecurityPolicy_WritePadding(buffer.data(), 300, 256, OpcUa_False, &written));
    EXPECT_EQ(OpcUa_BadOutOfRange, OpcUa_SecurityPolicy_WritePadding(buffer.data(), 10, 20, OpcUa_False, &written));
}

TEST(SecurityPolicy, MaxBodySizeFillsTheChunkExactly)
{
    struct Row
    {
        uint32_t chunk, header, signature, plain, cipher;
        bool encrypt, extra;
        uint32_t expected;
    };
    // Encrypted rows count whole cipher blocks after the header, turn them into plain bytes and
    // subtract 8, the signature and the size bytes. Third row: (8192 - 1300) / 256 gives 26
    // blocks, 26 * 214 = 5564, and 5564 - 8 - 256 - 1 = 5299. Sign alone has no blocks or size
    // byte: 8192 - 16 - 8 - 32 = 8136. When the header fills the chunk, or not even one block
    // fits, the result is 0.
    const Row rows[] = {
        {8192, 16, 32, 16, 16, true, false, 8135},        // symmetric SignAndEncrypt
        {8192, 16, 32, 16, 16, false, false, 8136},       // symmetric Sign
        {8192, 1300, 256, 214, 256, true, false, 5299},   // asymmetric, 2048-bit receiver key
        {8192, 1300, 512, 470, 512, true, true, 5588},    // 4096-bit keys: 13 blocks of 470
        {8192, 8192, 32, 16, 16, true, false, 0},
        {100, 16, 256, 214, 256, true, false, 0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(std::to_string(r.chunk) + "/" + std::to_string(r.header));
        uint32_t body = OpcUa_SecurityPolicy_MaxBodySize(r.chunk, r.header, 8, r.signature, r.encrypt, r.plain, r.cipher,
                                                         r.extra);
        EXPECT_EQ(r.expected, body);
        if (!r.encrypt || body == 0) continue;
        // Every body up to the maximum fits after padding; one byte more does not.
        for (uint32_t b : {body, body - 1, body / 2, 1u})
        {
            uint32_t pad = OpcUa_SecurityPolicy_PaddingSize(r.plain, 8 + b, r.signature, r.extra);
            uint32_t plainTotal = 8 + b + 1 + pad + (r.extra ? 1 : 0) + r.signature;
            // Padding makes plainTotal a multiple of the plain block, so the division is exact,
            // and each plain block grows to one cipher block. The header is added unencrypted.
            EXPECT_LE(r.header + plainTotal / r.plain * r.cipher, r.chunk) << b;
        }
        // One more byte spills into a new block. For 5300 the total is 5565, padded to 27 * 214,
        // and 1300 + 27 * 256 = 8212 exceeds 8192.
        uint32_t over = body + 1;
        uint32_t pad = OpcUa_SecurityPolicy_PaddingSize(r.plain, 8 + over, r.signature, r.extra);
        uint32_t plainTotal = 8 + over + 1 + pad + (r.extra ? 1 : 0) + r.signature;
        EXPECT_GT(r.header + plainTotal / r.plain * r.cipher, r.chunk);
    }
}

TEST(SecurityPolicy, DeriveKeySetsChecksItsInput)
{
    const OpcUa_SecurityPolicyInfo* none = OpcUa_SecurityPolicy_FindByUri(OpcUa_SecurityPolicy_None);
    const OpcUa_SecurityPolicyInfo* b256 = OpcUa_SecurityPolicy_FindByUri(OpcUa_SecurityPolicy_Basic256Sha256);
    Bytes nonce = kt::Pattern(32, 1);
    OpcUa_ByteString n = kt::View(nonce);
    OpcUa_ByteString empty{0, nullptr};
    OpcUa_SecurityKeySet client, server;
    // None is refused even with valid nonces, and an empty nonce is refused on either side.
    // Identical nonces on both sides are accepted.
    EXPECT_EQ(OpcUa_BadSecurityPolicyRejected, OpcUa_SecurityPolicy_DeriveKeySets(none, &n, &n, &client, &server));
    EXPECT_EQ(OpcUa_BadNonceInvalid, OpcUa_SecurityPolicy_DeriveKeySets(b256, &empty, &n, &client, &server));
    EXPECT_EQ(OpcUa_BadNonceInvalid, OpcUa_SecurityPolicy_DeriveKeySets(b256, &n, &empty, &client, &server));
    ASSERT_EQ(OpcUa_Good, OpcUa_SecurityPolicy_DeriveKeySets(b256, &n, &n, &client, &server));
    OpcUa_Key signing = OpcUa_SecurityKeySet_SigningKey(&client);
    OpcUa_Key encryption = OpcUa_SecurityKeySet_EncryptionKey(&client);
    EXPECT_EQ(32, signing.Key.Length);
    EXPECT_EQ(32, encryption.Key.Length);
    // The returned key points into the key set instead of holding a copy, so it must not be used
    // once the set is cleared. That is why both Clear calls come last.
    EXPECT_EQ(client.SigningKey, signing.Key.Data);
    OpcUa_SecurityKeySet_Clear(&client);
    OpcUa_SecurityKeySet_Clear(&server);
}

TEST(SecurityPolicy, CertificateHelpers)
{
    Bytes chain = kt::ReadFile(kt::TestPki() + "/files/chain3.der");
    Bytes leaf = kt::Certificate("chainleaf");
    OpcUa_ByteString chainView = kt::View(chain);
    uint32_t length = 0;
    ASSERT_EQ(OpcUa_Good, OpcUa_P_Crypto_FirstCertificateLength(&chainView, &length));
    // The length covers the first certificate alone, which is how the leaf can be cut out of a
    // chain of concatenated certificates.
    EXPECT_EQ(leaf.size(), length);
    // With the last byte gone, the length declared in the DER header runs past the data and must
    // be rejected.
    Bytes truncated(leaf.begin(), leaf.end() - 1);
    OpcUa_ByteString truncatedView = kt::View(truncated);
    EXPECT_EQ(OpcUa_BadCertificateInvalid, OpcUa_P_Crypto_FirstCertificateLength(&truncatedView, &length));

    for (const char* name : {"app1024", "app2048", "app4096"})
    {
        Bytes cert = kt::Certificate(name);
        OpcUa_ByteString view = kt::View(cert);
        uint32_t bits = 0;
        ASSERT_EQ(OpcUa_Good, OpcUa_P_Crypto_CertificateKeyLength(&view, &bits));
        // The expected size is taken from the file name: dropping the first three characters of
        // app2048 leaves 2048.
        EXPECT_EQ(std::stoul(std::string(name).substr(3)), bits);
    }

    Bytes cert = kt::Certificate("app2048");
    OpcUa_ByteString certView = kt::View(cert);
    Bytes own = kt::PrivateKeyPem("app2048");
    Bytes other = kt::PrivateKeyPem("app1024");
    OpcUa_Key ownKey = kt::KeyView(OpcUa_Crypto_KeyType_Rsa_Private, own);
    OpcUa_Key otherKey = kt::KeyView(OpcUa_Crypto_KeyType_Rsa_Private, other);
    EXPECT_EQ(OpcUa_Good, OpcUa_P_Crypto_CheckKeyPair(&certView, &ownKey));
    // A well-formed key that belongs to another certificate gives BadNoMatch, a status distinct
    // from that of a malformed certificate.
    EXPECT_EQ(OpcUa_BadNoMatch, OpcUa_P_Crypto_CheckKeyPair(&certView, &otherKey));
}

}  // namespace
