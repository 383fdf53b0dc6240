// The crypto provider record: creation per policy, the two-call patterns, key length limits
// and the failures callers must see.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/opcua_securitypolicy.h"
#include "crypto_util.h"

using kt::Bytes;

namespace {

// Calls the provider with valid and faulty arguments and pins the status code and reported length
// for each, without outside tools. A small wrapper creates the provider from a policy URI and
// deletes it at the end of the scope, also when a failed ASSERT leaves the test early. Its arrow
// operator reaches the function pointers of the record, while get() supplies the record that those
// functions and the OpcUa_Crypto_ wrappers take as first argument. Many tests rely on the size
// convention: with no output buffer a call reports the length, otherwise the length passed in is
// the capacity.
class Provider
{
public:
    // A constructor has no return value, so the result is kept in status for the test to check.
    explicit Provider(const char* uri) { status = OpcUa_CryptoProvider_Create(uri, &p); }
    ~Provider() { OpcUa_CryptoProvider_Delete(&p); }
    // The functions behind the pointers are plain C and know no object, so calls read
    // provider->X(provider.get(), ...).
    OpcUa_CryptoProvider* operator->() { return &p; }
    OpcUa_CryptoProvider* get() { return &p; }
    OpcUa_StatusCode status;

private:
    OpcUa_CryptoProvider p;
};

TEST(CryptoProvider, CreatesOneProviderPerPolicyUri)
{
    const char* uris[] = {OpcUa_SecurityPolicy_None, OpcUa_SecurityPolicy_Basic128Rsa15, OpcUa_SecurityPolicy_Basic256,
                          OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecurityPolicy_Aes128Sha256RsaOaep,
                          OpcUa_SecurityPolicy_Aes256Sha256RsaPss};
    for (const char* uri : uris)
    {
        Provider provider(uri);
        ASSERT_EQ(OpcUa_Good, provider.status) << uri;
        // Compares the text and not the pointer, so the provider may keep its own copy of the URI.
        EXPECT_STREQ(uri, provider->SecurityPolicyUri);
        EXPECT_NE(nullptr, provider->GetPublicKeyFromCert);
        EXPECT_NE(nullptr, provider->AsymmetricEncrypt);
        EXPECT_NE(nullptr, provider->AsymmetricVerify);
        EXPECT_NE(nullptr, provider->SymmetricSign);
    }
    // Left uninitialised on purpose of the check below: the null AsymmetricSign after a refused
    // creation can only be relied on if Create clears that pointer even when it fails.
    OpcUa_CryptoProvider p;
    EXPECT_EQ(OpcUa_BadSecurityPolicyRejected,
              OpcUa_CryptoProvider_Create("http://opcfoundation.org/UA/SecurityPolicy#Basic192", &p));
    EXPECT_EQ(nullptr, p.AsymmetricSign);
    EXPECT_EQ(OpcUa_BadSecurityPolicyRejected, OpcUa_CryptoProvider_Create("", &p));
    // A null pointer for either argument counts as a wrong argument, which is kept apart from a
    // URI that names no supported policy.
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_CryptoProvider_Create(nullptr, &p));
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_CryptoProvider_Create(OpcUa_SecurityPolicy_None, nullptr));
}

TEST(CryptoProvider, WrappersRefuseAMissingOrDeletedProvider)
{
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Crypto_GenerateKey(nullptr, 32, &key));
    OpcUa_CryptoProvider p;
    ASSERT_EQ(OpcUa_Good, OpcUa_CryptoProvider_Create(OpcUa_SecurityPolicy_Basic256Sha256, &p));
    // Deleting has to leave the record in a state the wrappers can recognise, because the same p
    // is passed to them again below.
    ASSERT_EQ(OpcUa_Good, OpcUa_CryptoProvider_Delete(&p));
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Crypto_GenerateKey(&p, 32, &key));
    OpcUa_ByteString data{0, nullptr};
    OpcUa_ByteString sig{-1, nullptr};
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Crypto_AsymmetricSign(&p, &data, &key, &sig));
}

TEST(CryptoProvider, GenerateKeyAllocatesOrFillsTheCallersBuffer)
{
    // Random keys are available under the None policy too, although it refuses signing, encryption
    // and derivation.
    for (const char* uri : {OpcUa_SecurityPolicy_None, OpcUa_SecurityPolicy_Basic256Sha256})
    {
        Provider provider(uri);
        ASSERT_EQ(OpcUa_Good, provider.status);
        OpcUa_Key a, b;
        OpcUa_Key_Initialize(&a);
        OpcUa_Key_Initialize(&b);
        // Neither key has a buffer yet, so the provider allocates one for each and OpcUa_Key_Clear
        // has to release it.
        ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_GenerateKey(provider.get(), 32, &a));
        ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_GenerateKey(provider.get(), 32, &b));
        EXPECT_EQ(OpcUa_Crypto_KeyType_Random, a.Type);
        ASSERT_EQ(32, a.Key.Length);
        ASSERT_NE(nullptr, a.Key.Data);
        // Two independent 32 byte keys are equal with a chance of 1 in 2^256, so equal bytes mean
        // that the generator repeats itself.
        EXPECT_NE(0, std::memcmp(a.Key.Data, b.Key.Data, 32));
        OpcUa_Key_Clear(&a);
        OpcUa_Key_Clear(&b);
        EXPECT_EQ(nullptr, a.Key.Data);
        EXPECT_EQ(OpcUa_Crypto_KeyType_Invalid, a.Type);

        // The buffer is larger than the request and filled with a known byte, so that a write
        // beyond the 16 requested bytes can be seen. Length goes in as the capacity, 64, and comes
        // back as the 16 bytes used.
        Bytes buffer(64, 0xEE);
        OpcUa_Key caller = kt::KeyView(0, buffer);
        ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_GenerateKey(provider.get(), 16, &caller));
        EXPECT_EQ(16, caller.Key.Length);
        EXPECT_EQ(buffer.data(), caller.Key.Data);
        EXPECT_EQ(0xEE, buffer[16]);  // nothing written past the request

        // With a capacity of 8 the request for 16 bytes is refused. The key is not shortened to
        // fit.
        caller.Key.Length = 8;
        EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Crypto_GenerateKey(provider.get(), 16, &caller));
        OpcUa_Key empty;
        OpcUa_Key_Initialize(&empty);
        EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Crypto_GenerateKey(provider.get(), 0, &empty));
        EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Crypto_GenerateKey(provider.get(), -5, &empty));
        EXPECT_EQ(nullptr, empty.Key.Data);
    }
}

TEST(CryptoProvider, AllocationFailureLeavesTheKeyEmpty)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256Sha256);
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    // From here the next allocation through OpcUa_Memory fails. The provider is created earlier,
    // so the failure hits the key buffer and not the provider's own setup.
    OpcUa_Memory_SetFailureCountdown(0);
    OpcUa_StatusCode status = OpcUa_Crypto_GenerateKey(provider.get(), 32, &key);
    // Switched off before the checks, since the countdown does not belong to this provider and
    // would otherwise reach later tests.
    OpcUa_Memory_SetFailureCountdown(-1);
    EXPECT_EQ(OpcUa_BadOutOfMemory, status);
    EXPECT_EQ(nullptr, key.Key.Data);
}

TEST(CryptoProvider, PublicKeyExtractionTakesTwoCalls)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256Sha256);
    Bytes cert = kt::Certificate("app2048");
    OpcUa_ByteString certView = kt::View(cert);
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    ASSERT_EQ(OpcUa_Good, provider->GetPublicKeyFromCert(provider.get(), &certView, nullptr, &key));
    EXPECT_EQ(OpcUa_Crypto_KeyType_Rsa_Public, key.Type);
    EXPECT_LE(key.Type, 19u);  // the caller fetches the bytes with a second call
    // The modulus of a 2048 bit key alone takes 256 bytes. The exponent and the DER headers come
    // on top, so the encoded key must be longer.
    ASSERT_GT(key.Key.Length, 256);
    EXPECT_EQ(nullptr, key.Key.Data);

    // One byte less than the reported length, the closest case that still has to be refused.
    Bytes small(static_cast<size_t>(key.Key.Length - 1));
    OpcUa_Key tooSmall = kt::KeyView(0, small);
    EXPECT_EQ(OpcUa_BadInvalidArgument, provider->GetPublicKeyFromCert(provider.get(), &certView, nullptr, &tooSmall));

    // Taken from OpcUa_Memory_Alloc and not from a vector, because OpcUa_Key_Clear releases it at
    // the end.
    key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(key.Key.Length)));
    ASSERT_EQ(OpcUa_Good, provider->GetPublicKeyFromCert(provider.get(), &certView, nullptr, &key));
    OpcUa_UInt32 bits = 0;
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_GetAsymmetricKeyLength(provider.get(), &key, &bits));
    EXPECT_EQ(2048u, bits);
    OpcUa_Key_Clear(&key);

    Bytes garbage = kt::Pattern(300, 1);
    // 0x30 is the DER tag of a SEQUENCE, the way a real certificate starts. The input thus gets
    // past a look at the first byte and has to be rejected by the actual parsing.
    garbage[0] = 0x30;
    OpcUa_ByteString garbageView = kt::View(garbage);
    OpcUa_Key_Initialize(&key);
    EXPECT_EQ(OpcUa_BadCertificateInvalid,
              provider->GetPublicKeyFromCert(provider.get(), &garbageView, nullptr, &key));
    OpcUa_ByteString empty{-1, nullptr};
    EXPECT_EQ(OpcUa_BadCertificateInvalid, provider->GetPublicKeyFromCert(provider.get(), &empty, nullptr, &key));
}

TEST(CryptoProvider, SizeQueriesFollowTheKeyAndPolicy)
{
    struct Case
    {
        const char* uri;
        const char* key;
        uint32_t plainLen;
        uint32_t cipherLen;  // expected size answer
    };
    // The rows sit on both sides of a block limit. With 214 bytes per block, 214 bytes need one
    // block of 256, and 215 need two, 512. A single byte still costs a full block.
    const Case cases[] = {
        {OpcUa_SecurityPolicy_Basic128Rsa15, "app1024", 117, 128},       // one PKCS#1 block: 128 - 11
        {OpcUa_SecurityPolicy_Basic128Rsa15, "app1024", 118, 256},
        {OpcUa_SecurityPolicy_Basic256, "app2048", 214, 256},             // OAEP-SHA1: 256 - 42
        {OpcUa_SecurityPolicy_Basic256, "app2048", 215, 512},
        {OpcUa_SecurityPolicy_Aes256Sha256RsaPss, "app2048", 190, 256},   // OAEP-SHA256: 256 - 66
        {OpcUa_SecurityPolicy_Aes256Sha256RsaPss, "app4096", 447, 1024},  // 512 - 66 = 446
        {OpcUa_SecurityPolicy_Basic256Sha256, "app4096", 1, 512},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.uri) + " " + c.key + " " + std::to_string(c.plainLen));
        Provider provider(c.uri);
        Bytes pem = kt::PrivateKeyPem(c.key);
        // Encryption accepts the private key here, since an RSA private key contains the public
        // values as well. One key can therefore serve encryption, decryption and signing in this
        // loop.
        OpcUa_Key key = kt::KeyView(OpcUa_Crypto_KeyType_Rsa_Private, pem);
        Bytes plain(c.plainLen, 1);
        OpcUa_UInt32 len = 0;
        ASSERT_EQ(OpcUa_Good, provider->AsymmetricEncrypt(provider.get(), plain.data(), c.plainLen, &key, nullptr, &len));
        EXPECT_EQ(c.cipherLen, len);
        // A buffer one byte short is refused.
        Bytes out(len - 1);
        // The smallest size in the table is 128, so one less is still a real capacity and cannot
        // be mistaken for a size query.
        OpcUa_UInt32 outLen = len - 1;
        EXPECT_EQ(OpcUa_BadInvalidArgument,
                  provider->AsymmetricEncrypt(provider.get(), plain.data(), c.plainLen, &key, out.data(), &outLen));
        OpcUa_UInt32 plainBound = 0;
        // These zero bytes were never produced by an encryption, yet the size query must succeed:
        // the bound follows from the length and the key alone.
        Bytes cipher(c.cipherLen);
        ASSERT_EQ(OpcUa_Good, provider->AsymmetricDecrypt(provider.get(), cipher.data(), c.cipherLen, &key, nullptr,
                                                          &plainBound));
        OpcUa_UInt32 bits = 0;
        ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_GetAsymmetricKeyLength(provider.get(), &key, &bits));
        const OpcUa_SecurityPolicyInfo* info = OpcUa_SecurityPolicy_FindByUri(c.uri);
        // Number of cipher blocks times the plain bytes per block. For app4096 with OAEP-SHA256:
        // 1024 / 512 = 2 blocks, 2 * 446 = 892 bytes.
        EXPECT_EQ(c.cipherLen / (bits / 8) * OpcUa_SecurityPolicy_AsymmetricPlainTextBlockSize(info, bits), plainBound);
        // Three bytes of data are enough, because the signature length depends on the key only:
        // 256 bytes for 2048 bits.
        OpcUa_ByteString data{3, plain.data()};
        OpcUa_ByteString sig{-1, nullptr};
        ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_AsymmetricSign(provider.get(), &data, &key, &sig));
        EXPECT_EQ(static_cast<OpcUa_Int32>(bits / 8), sig.Length);
    }
}

TEST(CryptoProvider, KeysOutsideThePolicyRangeAreRefused)
{
    struct Case
    {
        const char* uri;
        const char* key;
        OpcUa_StatusCode expected;
    };
    // Basic128Rsa15 and Basic256 take 1024 bits but not 4096. The listed SHA-256 policies refuse
    // 1024 as too short. The None row uses an ordinary 2048 bit key, so its error comes from the
    // policy and not from the key size.
    const Case cases[] = {
        {OpcUa_SecurityPolicy_Basic128Rsa15, "app1024", OpcUa_Good},
        {OpcUa_SecurityPolicy_Basic128Rsa15, "app4096", OpcUa_BadCryptoKeyTooLong},
        {OpcUa_SecurityPolicy_Basic256, "app1024", OpcUa_Good},
        {OpcUa_SecurityPolicy_Basic256, "app4096", OpcUa_BadCryptoKeyTooLong},
        {OpcUa_SecurityPolicy_Basic256Sha256, "app1024", OpcUa_BadCryptoKeyTooShort},
        {OpcUa_SecurityPolicy_Basic256Sha256, "app4096", OpcUa_Good},
        {OpcUa_SecurityPolicy_Aes128Sha256RsaOaep, "app1024", OpcUa_BadCryptoKeyTooShort},
        {OpcUa_SecurityPolicy_Aes256Sha256RsaPss, "app1024", OpcUa_BadCryptoKeyTooShort},
        {OpcUa_SecurityPolicy_Aes256Sha256RsaPss, "app4096", OpcUa_Good},
        {OpcUa_SecurityPolicy_None, "app2048", OpcUa_BadNotSupported},
    };
    Bytes data = kt::Pattern(50, 3);
    OpcUa_ByteString dataView = kt::View(data);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.uri) + " " + c.key);
        Provider provider(c.uri);
        Bytes pem = kt::PrivateKeyPem(c.key);
        OpcUa_Key key = kt::KeyView(OpcUa_Crypto_KeyType_Rsa_Private, pem);
        OpcUa_ByteString sig{-1, nullptr};
        // Without an output buffer this is only a size query, and still the key has to be refused.
        // Callers learn about an unsuitable key before they allocate anything.
        EXPECT_EQ(c.expected, OpcUa_Crypto_AsymmetricSign(provider.get(), &dataView, &key, &sig));
        OpcUa_UInt32 len = 0;
        EXPECT_EQ(c.expected, provider->AsymmetricEncrypt(provider.get(), data.data(), 10, &key, nullptr, &len));
        // 512 bytes are the right signature length only for a 4096 bit key. Where the policy
        // allows the key, wrong length and wrong content both end in BadSignatureInvalid;
        // otherwise the key error has to win over the signature error.
        Bytes fake(512, 1);
        OpcUa_ByteString fakeSig = kt::View(fake);
        OpcUa_StatusCode verify = provider->AsymmetricVerify(provider.get(), &dataView, &key, &fakeSig);
        EXPECT_EQ(c.expected == OpcUa_Good ? OpcUa_BadSignatureInvalid : c.expected, verify);
    }
}

TEST(CryptoProvider, MalformedKeysAndSignaturesAreRejected)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256Sha256);
    Bytes data = kt::Pattern(64, 4);
    OpcUa_ByteString dataView = kt::View(data);
    Bytes pem = kt::PrivateKeyPem("app2048");
    OpcUa_Key privateKey = kt::KeyView(OpcUa_Crypto_KeyType_Rsa_Private, pem);
    OpcUa_ByteString sig{-1, nullptr};

    // Key bytes of the wrong kind or no RSA key.
    Bytes junk = kt::Pattern(200, 5);
    OpcUa_Key junkKey = kt::KeyView(OpcUa_Crypto_KeyType_Rsa_Private, junk);
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Crypto_AsymmetricSign(provider.get(), &dataView, &junkKey, &sig));
    // The bytes are a good RSA private key and only the type field is wrong, so the provider has
    // to look at the type and not just try to parse.
    OpcUa_Key wrongType = kt::KeyView(OpcUa_Crypto_KeyType_Random, pem);
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Crypto_AsymmetricSign(provider.get(), &dataView, &wrongType, &sig));
    // This is a PEM key file of another algorithm: being readable as a private key is not enough,
    // it has to be RSA.
    Bytes ec = kt::ReadFile(kt::TestPki() + "/files/key_ec.pem");
    OpcUa_Key ecKey = kt::KeyView(OpcUa_Crypto_KeyType_Rsa_Private, ec);
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Crypto_AsymmetricSign(provider.get(), &dataView, &ecKey, &sig));
    // A public key cannot sign or decrypt.
    Bytes cert = kt::Certificate("app2048");
    OpcUa_ByteString certView = kt::View(cert);
    OpcUa_Key publicKey;
    OpcUa_Key_Initialize(&publicKey);
    ASSERT_EQ(OpcUa_Good, provider->GetPublicKeyFromCert(provider.get(), &certView, nullptr, &publicKey));
    // The public key borrows this vector, which must stay as it is until the last use of publicKey
    // further down.
    Bytes pub(static_cast<size_t>(publicKey.Key.Length));
    publicKey.Key.Data = pub.data();
    ASSERT_EQ(OpcUa_Good, provider->GetPublicKeyFromCert(provider.get(), &certView, nullptr, &publicKey));
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Crypto_AsymmetricSign(provider.get(), &dataView, &publicKey, &sig));

    // Signatures of the wrong length or content.
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_AsymmetricSign(provider.get(), &dataView, &privateKey, &sig));
    Bytes sigBytes(static_cast<size_t>(sig.Length));
    sig.Data = sigBytes.data();
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_AsymmetricSign(provider.get(), &dataView, &privateKey, &sig));
    // The intact signature has to pass first. Otherwise the refusals below could have another
    // cause than the shortened length or the changed byte.
    EXPECT_EQ(OpcUa_Good, OpcUa_Crypto_AsymmetricVerify(provider.get(), &dataView, &publicKey, &sig));
    OpcUa_ByteString shortSig{sig.Length - 1, sigBytes.data()};
    EXPECT_EQ(OpcUa_BadSignatureInvalid, OpcUa_Crypto_AsymmetricVerify(provider.get(), &dataView, &publicKey, &shortSig));
    // Changes the buffer that sig points to, so length and key stay right and only the content is
    // wrong.
    sigBytes[10] ^= 1;
    EXPECT_EQ(OpcUa_BadSignatureInvalid, OpcUa_Crypto_AsymmetricVerify(provider.get(), &dataView, &publicKey, &sig));
    OpcUa_ByteString noSig{-1, nullptr};
    EXPECT_EQ(OpcUa_BadSignatureInvalid, OpcUa_Crypto_AsymmetricVerify(provider.get(), &dataView, &publicKey, &noSig));

    // Cipher text that is not a whole number of blocks.
    Bytes cipher(300, 7);
    OpcUa_UInt32 len = 0;
    EXPECT_EQ(OpcUa_BadInvalidArgument,
              provider->AsymmetricDecrypt(provider.get(), cipher.data(), 300, &privateKey, nullptr, &len));
    // Nothing to encrypt.
    EXPECT_EQ(OpcUa_BadInvalidArgument,
              provider->AsymmetricEncrypt(provider.get(), data.data(), 0, &publicKey, nullptr, &len));
}

TEST(CryptoProvider, PrivateKeysInDerAndPemSignAlike)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256Sha256);  // PKCS#1 v1.5 is deterministic
    Bytes data = kt::Pattern(99, 8);
    OpcUa_ByteString dataView = kt::View(data);
    Bytes signatures[3];
    // All three files are passed with the same key type and no hint about the format, so the
    // provider has to tell PEM from DER and PKCS#8 from PKCS#1 by the bytes. The signatures can
    // only be equal if the files hold the same key.
    const std::string files[] = {"key_pkcs8.pem", "key_rsa.pem", "key_pkcs8.der"};
    for (int i = 0; i < 3; ++i)
    {
        Bytes bytes = kt::ReadFile(kt::TestPki() + "/files/" + files[i]);
        OpcUa_Key key = kt::KeyView(OpcUa_Crypto_KeyType_Rsa_Private, bytes);
        // 256 bytes is the signature size of a 2048 bit key. With the buffer sized up front, one
        // call signs and no size query is needed.
        signatures[i].resize(256);
        OpcUa_ByteString sig = kt::View(signatures[i]);
        ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_AsymmetricSign(provider.get(), &dataView, &key, &sig)) << files[i];
    }
    EXPECT_EQ(signatures[0], signatures[1]);
    EXPECT_EQ(signatures[0], signatures[2]);
}

TEST(CryptoProvider, SymmetricArgumentsAreChecked)
{
    // This policy uses AES-128, so the 16 byte key fits and the 32 byte key must be refused,
    // though AES itself would accept it.
    Provider provider(OpcUa_SecurityPolicy_Aes128Sha256RsaOaep);
    Bytes key16 = kt::Pattern(16, 1);
    Bytes key32 = kt::Pattern(32, 2);
    Bytes iv = kt::Pattern(16, 3);
    Bytes data = kt::Pattern(64, 4);
    OpcUa_Key aes = kt::KeyView(OpcUa_Crypto_KeyType_Random, key16);
    OpcUa_Key wrongAes = kt::KeyView(OpcUa_Crypto_KeyType_Random, key32);
    OpcUa_UInt32 len = 0;
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_SymmetricEncrypt(provider.get(), data.data(), 64, &aes, iv.data(), nullptr, &len));
    // CBC without padding keeps the length, so 64 bytes in means 64 bytes out. For the same reason
    // the 60 byte input below is refused: it is no multiple of 16.
    EXPECT_EQ(64u, len);
    Bytes buffer = data;
    len = 64;
    EXPECT_EQ(OpcUa_BadInvalidArgument,
              OpcUa_Crypto_SymmetricEncrypt(provider.get(), data.data(), 64, &wrongAes, iv.data(), buffer.data(), &len));
    EXPECT_EQ(OpcUa_BadInvalidArgument,
              OpcUa_Crypto_SymmetricEncrypt(provider.get(), data.data(), 60, &aes, iv.data(), buffer.data(), &len));
    // The capacity is now smaller than the 64 bytes of output, which has to be refused and not cut
    // off.
    len = 48;
    EXPECT_EQ(OpcUa_BadInvalidArgument,
              OpcUa_Crypto_SymmetricEncrypt(provider.get(), data.data(), 64, &aes, iv.data(), buffer.data(), &len));
    EXPECT_EQ(OpcUa_BadInvalidArgument,
              OpcUa_Crypto_SymmetricEncrypt(provider.get(), data.data(), 64, &aes, nullptr, buffer.data(), &len));

    // In place there and back.
    len = 64;
    // The buffer still has to equal data at this point, so the refused calls above must not have
    // written to it. Had they done so, the round trip would restore those other bytes and the last
    // comparison would fail.
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_SymmetricEncrypt(provider.get(), buffer.data(), 64, &aes, iv.data(), buffer.data(), &len));
    EXPECT_NE(data, buffer);
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_SymmetricDecrypt(provider.get(), buffer.data(), 64, &aes, iv.data(), buffer.data(), &len));
    EXPECT_EQ(data, buffer);

    // HMAC: size query, wrong signatures.
    Bytes macKey = kt::Pattern(32, 5);
    OpcUa_Key hmac = kt::KeyView(OpcUa_Crypto_KeyType_Random, macKey);
    OpcUa_ByteString sig{-1, nullptr};
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_SymmetricSign(provider.get(), data.data(), 64, &hmac, &sig));
    EXPECT_EQ(32, sig.Length);
    // One byte less than an HMAC-SHA256 value. Signing must refuse the buffer and not deliver a
    // shortened MAC.
    Bytes sigBytes(31);
    sig = kt::View(sigBytes);
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Crypto_SymmetricSign(provider.get(), data.data(), 64, &hmac, &sig));
    sigBytes.resize(32);
    // The view is taken again because resize may move the bytes and sig would keep the old address
    // and length.
    sig = kt::View(sigBytes);
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_SymmetricSign(provider.get(), data.data(), 64, &hmac, &sig));
    EXPECT_EQ(OpcUa_Good, OpcUa_Crypto_SymmetricVerify(provider.get(), data.data(), 64, &hmac, &sig));
    // The signature is intact here, but it covers 64 bytes and only 63 are presented.
    EXPECT_EQ(OpcUa_BadSignatureInvalid, OpcUa_Crypto_SymmetricVerify(provider.get(), data.data(), 63, &hmac, &sig));
    // The first 20 bytes of the right MAC match, yet a shortened value must not pass. The full 32
    // bytes are required.
    OpcUa_ByteString truncated{20, sigBytes.data()};
    EXPECT_EQ(OpcUa_BadSignatureInvalid, OpcUa_Crypto_SymmetricVerify(provider.get(), data.data(), 64, &hmac, &truncated));

    // The None policy has no symmetric algorithms.
    Provider none(OpcUa_SecurityPolicy_None);
    // Key, data and buffers are the ones that worked above, so the refusal can only come from the
    // policy.
    EXPECT_EQ(OpcUa_BadNotSupported, OpcUa_Crypto_SymmetricSign(none.get(), data.data(), 64, &hmac, &sig));
    EXPECT_EQ(OpcUa_BadNotSupported,
              OpcUa_Crypto_SymmetricEncrypt(none.get(), data.data(), 64, &aes, iv.data(), buffer.data(), &len));
    OpcUa_ByteString secret = kt::View(key16);
    OpcUa_Key derived;
    OpcUa_Key_Initialize(&derived);
    EXPECT_EQ(OpcUa_BadNotSupported, OpcUa_Crypto_DeriveKey(none.get(), &secret, &secret, 16, &derived));
    OpcUa_ByteString empty{0, nullptr};
    // The AES policy can derive keys, so here it is the secret without bytes that is refused.
    // After both failed derivations the key must still have no buffer, which leaves nothing to
    // release.
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Crypto_DeriveKey(provider.get(), &empty, &secret, 16, &derived));
    EXPECT_EQ(nullptr, derived.Key.Data);
}

}  // namespace
