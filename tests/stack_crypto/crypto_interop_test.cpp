// Interop table: what the provider signs, encrypts, MACs and derives is checked by the openssl
// command line (and Python's hmac for the key derivation), and the other way round.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "crypto/opcua_securitypolicy.h"
#include "crypto_util.h"

using kt::Bytes;

namespace {

// Runs the provider and outside tools over the same inputs and compares results, passing data,
// signatures and cipher text through files in a directory from kt::TempDir. One policy table
// drives two parameterised fixtures: RSA work runs per policy and key, AES and HMAC per policy.
// Both fixtures create the provider in SetUp and delete it in TearDown. The key derivation tests
// carry tables of their own, gather all requests first so that one Python run computes the
// expected bytes, and then match results to cases by index. The last test compares certificate
// thumbprints.
struct PolicyCase
{
    // Part of the generated test names, and also compared as text in
    // CommandLineEncryptionDecryptsHere to pick the PKCS#1 v1.5 case, so renaming a row can change
    // what is checked there.
    const char* name;
    const char* uri;
    // Each entry is also a file stem: "app2048" leads to certs/app2048.der, keys/app2048.pem and
    // keys/app2048.pub.pem under the test PKI directory.
    std::vector<std::string> keys;  // application certificates whose key sizes the policy allows
    const char* digest;             // of the asymmetric signature
    // True adds the PSS options in SignOptions. False leaves openssl dgst at PKCS#1 v1.5, its
    // default padding for RSA keys.
    bool pss;
    const char* encryptOptions;     // pkeyutl options of the asymmetric encryption
    // Gives both the key length and the cipher name: 128 becomes a 16 byte key and "aes-128-cbc".
    int aesBits;
    const char* hmacDigest;
};

// OAEP takes twice the digest length plus 2 bytes from each block. With SHA-1 that is 2 * 20 + 2 =
// 42, so a 256 byte RSA block carries 214 bytes.
const char* const kOaepSha1 = "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1";
// With SHA-256 the overhead is 2 * 32 + 2 = 66 bytes, so a 256 byte RSA block carries 190. Only
// the Aes256Sha256RsaPss row uses it.
const char* const kOaepSha256 =
    "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256";

// The table is built on the first call and lives until the program ends, which lets the fixtures
// keep plain pointers to its rows. Tests address rows by position, so a new row also needs the
// Range of the SymmetricInterop instantiation widened.
const std::vector<PolicyCase>& Policies()
{
    static const std::vector<PolicyCase> policies = {
        {"Basic128Rsa15", OpcUa_SecurityPolicy_Basic128Rsa15, {"app1024", "app2048"}, "sha1", false,
         "-pkeyopt rsa_padding_mode:pkcs1", 128, "sha1"},
        {"Basic256", OpcUa_SecurityPolicy_Basic256, {"app1024", "app2048"}, "sha1", false, kOaepSha1, 256, "sha1"},
        {"Basic256Sha256", OpcUa_SecurityPolicy_Basic256Sha256, {"app2048", "app4096"}, "sha256", false, kOaepSha1,
         256, "sha256"},
        {"Aes128Sha256RsaOaep", OpcUa_SecurityPolicy_Aes128Sha256RsaOaep, {"app2048", "app4096"}, "sha256", false,
         kOaepSha1, 128, "sha256"},
        {"Aes256Sha256RsaPss", OpcUa_SecurityPolicy_Aes256Sha256RsaPss, {"app2048", "app4096"}, "sha256", true,
         kOaepSha256, 256, "sha256"},
    };
    return policies;
}

// Two indexes, the second one into the keys of the row chosen by the first: {2, 1} is
// Basic256Sha256 with app4096. Neither is range checked where it is used, so values should come
// from AllParams.
struct Param
{
    size_t policy;
    size_t key;
};

// GoogleTest finds this overload through the namespace of Param and prints {1, 0} as
// "Basic256/app1024" in failure messages. Without it the parameter would show up as raw bytes.
void PrintTo(const Param& param, std::ostream* os)
{
    *os << Policies()[param.policy].name << "/" << Policies()[param.policy].keys[param.key];
}

// Flattens the table row by row: {0, 0}, {0, 1}, {1, 0} and so on. Five policies with two keys
// each give ten parameters.
std::vector<Param> AllParams()
{
    std::vector<Param> params;
    for (size_t p = 0; p < Policies().size(); ++p)
        for (size_t k = 0; k < Policies()[p].keys.size(); ++k) params.push_back({p, k});
    return params;
}

class PolicyInterop : public ::testing::TestWithParam<Param>
{
protected:
    // The provider has to be created before PublicKeyOf runs, since that calls through its
    // function pointers. If the creation assertion fails, GoogleTest skips the test body but still
    // calls TearDown.
    void SetUp() override
    {
        pc = &Policies()[GetParam().policy];
        keyName = pc->keys[GetParam().key];
        dir = kt::TempDir();
        pki = kt::TestPki();
        ASSERT_EQ(OpcUa_Good, OpcUa_CryptoProvider_Create(pc->uri, &provider));
        privatePem = kt::PrivateKeyPem(keyName);
        privateKey = kt::KeyView(OpcUa_Crypto_KeyType_Rsa_Private, privatePem);
        publicDer = PublicKeyOf(keyName);
        publicKey = kt::KeyView(OpcUa_Crypto_KeyType_Rsa_Public, publicDer);
    }
    void TearDown() override
    {
        OpcUa_CryptoProvider_Delete(&provider);
        kt::Run("rm -rf '" + dir + "'");
    }

    // The public key of a certificate through the provider's two-call extraction.
    Bytes PublicKeyOf(const std::string& certName)
    {
        Bytes cert = kt::Certificate(certName);
        OpcUa_ByteString certView = kt::View(cert);
        // An initialised key has no data buffer, so the first call below only reports the type and
        // the length needed. The checks are EXPECT because ASSERT needs a function returning void.
        OpcUa_Key key;
        OpcUa_Key_Initialize(&key);
        EXPECT_EQ(OpcUa_Good, provider.GetPublicKeyFromCert(&provider, &certView, nullptr, &key));
        EXPECT_LE(key.Type, OpcUa_Crypto_KeyType_MaxBytes);
        Bytes der(static_cast<size_t>(key.Key.Length));
        // The key borrows the vector's memory for the second call, so it must not be passed to
        // OpcUa_Key_Clear.
        key.Key.Data = der.data();
        EXPECT_EQ(OpcUa_Good, provider.GetPublicKeyFromCert(&provider, &certView, nullptr, &key));
        // The second call sets the length again. Trimming to it keeps spare bytes out of the exact
        // comparison with the openssl output.
        der.resize(static_cast<size_t>(key.Key.Length));
        return der;
    }

    // The same options serve signing and verifying. With a stated salt length openssl accepts only
    // signatures whose salt has exactly 32 bytes, the SHA-256 output size, so this also pins the
    // salt the provider uses. The text starts with a space because callers append it directly to a
    // command.
    std::string SignOptions() const
    {
        return pc->pss ? " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256" : "";
    }
    std::string KeyFile() const { return pki + "/keys/" + keyName + ".pem"; }
    std::string PubFile() const { return pki + "/keys/" + keyName + ".pub.pem"; }

    const PolicyCase* pc = nullptr;
    std::string keyName;
    std::string dir;
    std::string pki;
    OpcUa_CryptoProvider provider{};
    // privateKey and publicKey point into these two vectors. Resizing or reassigning a vector
    // after SetUp would leave the matching key pointing at old memory.
    Bytes privatePem;
    Bytes publicDer;
    OpcUa_Key privateKey{};
    OpcUa_Key publicKey{};
};

TEST_P(PolicyInterop, PublicKeyMatchesTheCommandLine)
{
    // The first command prints the key as PEM and the second rewrites it as a DER
    // SubjectPublicKeyInfo. The byte comparison therefore also fixes the encoding the provider
    // returns: a bare PKCS#1 RSA key would not match. The status of a pipe is that of its last
    // command, which fails when it gets no key to read.
    ASSERT_EQ(0, kt::Run("openssl x509 -inform DER -in " + pki + "/certs/" + keyName + ".der -pubkey -noout | "
                         "openssl pkey -pubin -outform DER -out " + dir + "/pub.der"));
    EXPECT_EQ(kt::ReadFile(dir + "/pub.der"), publicDer);
}

TEST_P(PolicyInterop, OurSignatureVerifiesOnTheCommandLine)
{
    Bytes data = kt::Pattern(1000, 1);
    OpcUa_ByteString dataView = kt::View(data);
    // Length -1 with no data makes the first call a size query. The second call gets a buffer of
    // the reported size and has to confirm the same length.
    OpcUa_ByteString signature{-1, nullptr};
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_AsymmetricSign(&provider, &dataView, &privateKey, &signature));
    // Checked before the cast below, where a length still at -1 would turn into an enormous
    // size_t.
    ASSERT_GT(signature.Length, 0);
    Bytes sig(static_cast<size_t>(signature.Length));
    signature.Data = sig.data();
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_AsymmetricSign(&provider, &dataView, &privateKey, &signature));
    ASSERT_EQ(sig.size(), static_cast<size_t>(signature.Length));
    kt::WriteFile(dir + "/data", data);
    kt::WriteFile(dir + "/sig", sig);
    EXPECT_EQ(0, kt::Run(std::string("openssl dgst -") + pc->digest + " -verify " + PubFile() + SignOptions() +
                         " -signature " + dir + "/sig " + dir + "/data > /dev/null"));
    // And our own verification agrees.
    EXPECT_EQ(OpcUa_Good, OpcUa_Crypto_AsymmetricVerify(&provider, &dataView, &publicKey, &signature));
}

TEST_P(PolicyInterop, CommandLineSignatureVerifiesHere)
{
    Bytes data = kt::Pattern(777, 2);
    kt::WriteFile(dir + "/data", data);
    ASSERT_EQ(0, kt::Run(std::string("openssl dgst -") + pc->digest + " -sign " + KeyFile() + SignOptions() +
                         " -out " + dir + "/sig " + dir + "/data"));
    Bytes sig = kt::ReadFile(dir + "/sig");
    OpcUa_ByteString dataView = kt::View(data);
    OpcUa_ByteString sigView = kt::View(sig);
    EXPECT_EQ(OpcUa_Good, OpcUa_Crypto_AsymmetricVerify(&provider, &dataView, &publicKey, &sigView));
    // One changed bit in the data, under an untouched signature, has to turn the result around.
    // This shows that the success above depended on the content.
    data[5] ^= 1;
    dataView = kt::View(data);
    EXPECT_EQ(OpcUa_BadSignatureInvalid, OpcUa_Crypto_AsymmetricVerify(&provider, &dataView, &publicKey, &sigView));
}

TEST_P(PolicyInterop, OurEncryptionDecryptsOnTheCommandLine)
{
    const OpcUa_SecurityPolicyInfo* info = OpcUa_SecurityPolicy_FromProvider(&provider);
    ASSERT_NE(nullptr, info);
    OpcUa_UInt32 bits = 0;
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_GetAsymmetricKeyLength(&provider, &publicKey, &bits));
    // For a 2048 bit key with OAEP-SHA1 the blocks are 214 and 256 bytes. The plain text below
    // then has 214 + 107 = 321 bytes and the cipher text 2 * 256 = 512.
    OpcUa_UInt32 plainBlock = OpcUa_SecurityPolicy_AsymmetricPlainTextBlockSize(info, bits);
    OpcUa_UInt32 cipherBlock = OpcUa_SecurityPolicy_AsymmetricCipherTextBlockSize(info, bits);
    // One and a half blocks: two cipher blocks, the second one short of plain text.
    Bytes plain = kt::Pattern(plainBlock + plainBlock / 2, 3);
    OpcUa_UInt32 cipherLen = 0;
    ASSERT_EQ(OpcUa_Good, provider.AsymmetricEncrypt(&provider, plain.data(), static_cast<OpcUa_UInt32>(plain.size()),
                                                     &publicKey, nullptr, &cipherLen));
    ASSERT_EQ(2 * cipherBlock, cipherLen);
    // cipherLen works in both directions: it goes into the next call as the capacity of this
    // buffer and comes back as the number of bytes produced.
    Bytes cipher(cipherLen, 0);
    ASSERT_EQ(OpcUa_Good, provider.AsymmetricEncrypt(&provider, plain.data(), static_cast<OpcUa_UInt32>(plain.size()),
                                                     &publicKey, cipher.data(), &cipherLen));
    ASSERT_EQ(2 * cipherBlock, cipherLen);
    Bytes recovered;
    // pkeyutl handles a single RSA block per run, so the cipher text is cut at cipherBlock and the
    // decrypted parts are joined in order. That also proves that the provider cuts the plain text
    // front to back.
    for (int b = 0; b < 2; ++b)
    {
        kt::WriteFile(dir + "/c", Bytes(cipher.begin() + b * cipherBlock, cipher.begin() + (b + 1) * cipherBlock));
        ASSERT_EQ(0, kt::Run("openssl pkeyutl -decrypt -inkey " + KeyFile() + " " + pc->encryptOptions + " -in " + dir +
                             "/c -out " + dir + "/p"));
        Bytes part = kt::ReadFile(dir + "/p");
        recovered.insert(recovered.end(), part.begin(), part.end());
    }
    EXPECT_EQ(plain, recovered);
}

TEST_P(PolicyInterop, CommandLineEncryptionDecryptsHere)
{
    // Both parts are shorter than a full block. The provider has to join them by the length found
    // in each block, 40 + 17 = 57 bytes, and not at fixed block offsets.
    Bytes first = kt::Pattern(40, 4);
    Bytes second = kt::Pattern(17, 5);
    Bytes cipher;
    for (const Bytes* part : {&first, &second})
    {
        kt::WriteFile(dir + "/p", *part);
        ASSERT_EQ(0, kt::Run("openssl pkeyutl -encrypt -pubin -inkey " + PubFile() + " " + pc->encryptOptions +
                             " -in " + dir + "/p -out " + dir + "/c"));
        Bytes c = kt::ReadFile(dir + "/c");
        cipher.insert(cipher.end(), c.begin(), c.end());
    }
    // The size query can only give an upper bound, because the true length is hidden in the
    // padding. For a 2048 bit key with OAEP-SHA1 the bound is 2 * 214 = 428, and the real call
    // then lowers plainLen to 57, hence the resize.
    OpcUa_UInt32 plainLen = 0;
    ASSERT_EQ(OpcUa_Good, provider.AsymmetricDecrypt(&provider, cipher.data(), static_cast<OpcUa_UInt32>(cipher.size()),
                                                     &privateKey, nullptr, &plainLen));
    Bytes plain(plainLen);
    ASSERT_EQ(OpcUa_Good, provider.AsymmetricDecrypt(&provider, cipher.data(), static_cast<OpcUa_UInt32>(cipher.size()),
                                                     &privateKey, plain.data(), &plainLen));
    plain.resize(plainLen);
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(expected, plain);

    // A flipped bit makes the block undecryptable (OAEP). PKCS#1 v1.5 may instead answer with
    // unrelated bytes where OpenSSL rejects implicitly; either way the plain text is not had.
    cipher[cipher.size() - 3] ^= 0x40;
    // 57 + 600 = 657 bytes of room. The larger Basic128Rsa15 key yields at most 245 bytes per
    // block, 490 for two, so unrelated output fits as well.
    plainLen = static_cast<OpcUa_UInt32>(plain.size() + 600);
    Bytes out(plainLen);
    OpcUa_StatusCode status = provider.AsymmetricDecrypt(
        &provider, cipher.data(), static_cast<OpcUa_UInt32>(cipher.size()), &privateKey, out.data(), &plainLen);
    // Only a Basic128Rsa15 decryption that reports success comes in here. If that policy reports
    // an error, it falls to the else branch and must give the same status as the OAEP policies.
    if (std::string(pc->name) == "Basic128Rsa15" && status == OpcUa_Good)
    {
        out.resize(plainLen);
        EXPECT_NE(expected, out);
    }
    else
    {
        EXPECT_EQ(OpcUa_BadSecurityChecksFailed, status);
    }
}

// GoogleTest allows only letters, digits and underscores in these names and wants them unique, so
// this joins with "_" where PrintTo uses "/": {1, 0} becomes "Basic256_app1024".
std::string ParamName(const ::testing::TestParamInfo<Param>& info)
{
    return std::string(Policies()[info.param.policy].name) + "_" + Policies()[info.param.policy].keys[info.param.key];
}

// Ten parameters times the five tests of the fixture make fifty test runs.
INSTANTIATE_TEST_SUITE_P(AllPolicies, PolicyInterop, ::testing::ValuesIn(AllParams()), ParamName);

// Symmetric work needs no RSA key, so the parameter is just the row index in Policies().
class SymmetricInterop : public ::testing::TestWithParam<size_t>
{
protected:
    void SetUp() override
    {
        pc = &Policies()[GetParam()];
        dir = kt::TempDir();
        ASSERT_EQ(OpcUa_Good, OpcUa_CryptoProvider_Create(pc->uri, &provider));
    }
    void TearDown() override
    {
        OpcUa_CryptoProvider_Delete(&provider);
        kt::Run("rm -rf '" + dir + "'");
    }
    const PolicyCase* pc = nullptr;
    std::string dir;
    OpcUa_CryptoProvider provider{};
};

TEST_P(SymmetricInterop, AesAndHmacMatchTheCommandLine)
{
    const size_t keyLen = static_cast<size_t>(pc->aesBits / 8);
    Bytes key = kt::Pattern(keyLen, 6);
    Bytes iv = kt::Pattern(16, 7);
    // 592 bytes, a whole number of 16 byte AES blocks. Neither side adds padding (-nopad on the
    // command line), so the cipher text must be exactly as long as the plain text.
    Bytes plain = kt::Pattern(16 * 37, 8);
    OpcUa_Key aesKey = kt::KeyView(OpcUa_Crypto_KeyType_Random, key);
    std::string cipherName = "aes-" + std::to_string(pc->aesBits) + "-cbc";

    // Ours encrypts, the command line decrypts.
    Bytes cipher(plain.size());
    OpcUa_UInt32 len = static_cast<OpcUa_UInt32>(cipher.size());
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_SymmetricEncrypt(&provider, plain.data(), static_cast<OpcUa_UInt32>(plain.size()),
                                                        &aesKey, iv.data(), cipher.data(), &len));
    ASSERT_EQ(plain.size(), len);
    kt::WriteFile(dir + "/c", cipher);
    // The IV is read again here, after the provider had a pointer to it. A provider that wrote its
    // chaining value back into the buffer would make this decryption differ in the first block.
    ASSERT_EQ(0, kt::Run("openssl enc -d -" + cipherName + " -nopad -K " + kt::ToHex(key) + " -iv " + kt::ToHex(iv) +
                         " -in " + dir + "/c -out " + dir + "/p"));
    EXPECT_EQ(plain, kt::ReadFile(dir + "/p"));

    // The command line encrypts, ours decrypts in place.
    kt::WriteFile(dir + "/p2", plain);
    ASSERT_EQ(0, kt::Run("openssl enc -" + cipherName + " -nopad -K " + kt::ToHex(key) + " -iv " + kt::ToHex(iv) +
                         " -in " + dir + "/p2 -out " + dir + "/c2"));
    Bytes buffer = kt::ReadFile(dir + "/c2");
    // len is passed by value as the input size and by address as the output capacity. Source and
    // destination are the same buffer.
    len = static_cast<OpcUa_UInt32>(buffer.size());
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_SymmetricDecrypt(&provider, buffer.data(), len, &aesKey, iv.data(),
                                                        buffer.data(), &len));
    EXPECT_EQ(plain, buffer);

    // HMAC with the policy's digest and a derived-length signing key.
    const OpcUa_SecurityPolicyInfo* info = OpcUa_SecurityPolicy_FromProvider(&provider);
    Bytes macKey = kt::Pattern(info->DerivedSignatureKeyLength, 9);
    OpcUa_Key hmacKey = kt::KeyView(OpcUa_Crypto_KeyType_Random, macKey);
    OpcUa_ByteString mac{-1, nullptr};
    // HMAC takes input of any length, so 100 bytes, which is no multiple of the AES block, will
    // do. This call only fetches the MAC length, which then serves as the capacity for the second
    // call.
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_SymmetricSign(&provider, plain.data(), 100, &hmacKey, &mac));
    ASSERT_EQ(static_cast<OpcUa_Int32>(info->SymmetricSignatureLength), mac.Length);
    Bytes macBytes(static_cast<size_t>(mac.Length));
    mac.Data = macBytes.data();
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_SymmetricSign(&provider, plain.data(), 100, &hmacKey, &mac));
    kt::WriteFile(dir + "/m", Bytes(plain.begin(), plain.begin() + 100));
    // hexkey lets a key with arbitrary bytes pass through the shell, and -binary writes the raw
    // MAC, so the file can be compared without parsing.
    ASSERT_EQ(0, kt::Run(std::string("openssl dgst -") + pc->hmacDigest + " -mac HMAC -macopt hexkey:" +
                         kt::ToHex(macKey) + " -binary -out " + dir + "/mac " + dir + "/m"));
    EXPECT_EQ(kt::ReadFile(dir + "/mac"), macBytes);
    EXPECT_EQ(OpcUa_Good, OpcUa_Crypto_SymmetricVerify(&provider, plain.data(), 100, &hmacKey, &mac));
}

// The upper end of Range is excluded, so this gives rows 0 to 4. The 5 is written by hand and has
// to follow the number of rows in Policies().
INSTANTIATE_TEST_SUITE_P(AllPolicies, SymmetricInterop, ::testing::Range<size_t>(0, 5),
                         [](const ::testing::TestParamInfo<size_t>& info) { return std::string(Policies()[info.param].name); });


// ---------------------------------------------------------------- key derivation

// P_SHA computed by Python's hmac module, for several requests in one run.
struct PShaRequest
{
    const char* hash;  // hashlib name
    Bytes secret;
    Bytes seed;
    size_t length;
};

// Results come back in request order, one per line of script output. The script starts with A =
// seed, replaces A by HMAC(secret, A) in each round and appends HMAC(secret, A + seed). For 72
// bytes with SHA-1 it runs four rounds of 20 and cuts 80 down to 72. Secret and seed must not be
// empty, because splitting the input line at blanks would then find too few fields.
std::vector<Bytes> PythonPSha(const std::vector<PShaRequest>& requests)
{
    std::string dir = kt::TempDir();
    std::string text =
        "import hashlib, hmac, sys\n"
        "for line in open(sys.argv[1]):\n"
        "    name, secret, seed, n = line.split()\n"
        "    h = getattr(hashlib, name); secret = bytes.fromhex(secret); seed = bytes.fromhex(seed)\n"
        "    out = b''; a = seed\n"
        "    while len(out) < int(n):\n"
        "        a = hmac.new(secret, a, h).digest()\n"
        "        out += hmac.new(secret, a + seed, h).digest()\n"
        "    print(out[:int(n)].hex())\n";
    kt::WriteFile(dir + "/psha.py", Bytes(text.begin(), text.end()));
    std::string input;
    for (const PShaRequest& r : requests)
        input += std::string(r.hash) + " " + kt::ToHex(r.secret) + " " + kt::ToHex(r.seed) + " " +
                 std::to_string(r.length) + "\n";
    kt::WriteFile(dir + "/in", Bytes(input.begin(), input.end()));
    EXPECT_EQ(0, kt::Run("python3 " + dir + "/psha.py " + dir + "/in > " + dir + "/out"));
    Bytes out = kt::ReadFile(dir + "/out");
    kt::Run("rm -rf '" + dir + "'");
    std::vector<Bytes> results;
    std::string all(out.begin(), out.end());
    size_t start = 0;
    // Only text ended by a newline counts as a result. Python's print ends each line that way, so
    // the last one is included.
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
        results.push_back(kt::FromHex(all.substr(start, end - start)));
    EXPECT_EQ(requests.size(), results.size());
    // Callers index the results by request number. After a failed run this fills up with empty
    // entries, so they see failed comparisons and no access past the end.
    results.resize(requests.size());
    return results;
}

// The same through the command line's TLS1-PRF, which is P_<hash> for a single digest.
Bytes OpensslPSha(const char* digest, const Bytes& secret, const Bytes& seed, size_t length)
{
    std::string dir = kt::TempDir();
    // Secret and seed travel as hex, while -binary keeps the output raw, so the file is the
    // derived key itself.
    int rc = kt::Run("openssl kdf -keylen " + std::to_string(length) + " -kdfopt digest:" + digest +
                     " -kdfopt hexsecret:" + kt::ToHex(secret) + " -kdfopt hexseed:" + kt::ToHex(seed) +
                     " -binary -out " + dir + "/out TLS1-PRF");
    EXPECT_EQ(0, rc);
    Bytes out = kt::ReadFile(dir + "/out");
    kt::Run("rm -rf '" + dir + "'");
    return out;
}

TEST(KeyDerivation, PShaMatchesIndependentComputations)
{
    struct Case
    {
        const char* uri;
        const char* python;
        const char* openssl;
        size_t secretLen, seedLen, outLen;
    };
    // The first five lengths are signing key + encryption key + IV, for example 32 + 16 + 16 = 64
    // for Aes128Sha256RsaOaep. The last two rows leave those sizes: 123 bytes with SHA-1 take
    // seven rounds, 140 bytes, and end in the middle of the last one.
    const Case cases[] = {
        {OpcUa_SecurityPolicy_Basic128Rsa15, "sha1", "SHA1", 16, 16, 48},   // 16 + 16 + 16
        {OpcUa_SecurityPolicy_Basic256, "sha1", "SHA1", 32, 32, 72},        // 24 + 32 + 16
        {OpcUa_SecurityPolicy_Basic256Sha256, "sha256", "SHA256", 32, 32, 80},
        {OpcUa_SecurityPolicy_Aes128Sha256RsaOaep, "sha256", "SHA256", 32, 32, 64},
        {OpcUa_SecurityPolicy_Aes256Sha256RsaPss, "sha256", "SHA256", 32, 32, 80},
        {OpcUa_SecurityPolicy_Basic256Sha256, "sha256", "SHA256", 5, 100, 1},      // odd sizes
        {OpcUa_SecurityPolicy_Basic256, "sha1", "SHA1", 100, 3, 123},
    };
    std::vector<PShaRequest> requests;
    uint32_t seedNo = 100;
    for (const Case& c : cases)
    {
        requests.push_back({c.python, kt::Pattern(c.secretLen, seedNo), kt::Pattern(c.seedLen, seedNo + 1), c.outLen});
        // Each case uses two pattern numbers, 100 and 101, then 102 and 103, so no number serves
        // twice.
        seedNo += 2;
    }
    std::vector<Bytes> expected = PythonPSha(requests);
    for (size_t i = 0; i < requests.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.uri) + " out " + std::to_string(c.outLen));
        OpcUa_CryptoProvider provider;
        ASSERT_EQ(OpcUa_Good, OpcUa_CryptoProvider_Create(c.uri, &provider));
        OpcUa_ByteString secretView = kt::View(requests[i].secret);
        OpcUa_ByteString seedView = kt::View(requests[i].seed);
        OpcUa_Key key;
        // The key starts out without a buffer, so DeriveKey allocates one, and OpcUa_Key_Clear
        // releases it after ToBytes has taken the bytes.
        OpcUa_Key_Initialize(&key);
        ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_DeriveKey(&provider, &secretView, &seedView,
                                                     static_cast<OpcUa_Int32>(c.outLen), &key));
        EXPECT_EQ(OpcUa_Crypto_KeyType_Random, key.Type);
        Bytes ours = kt::ToBytes(key.Key);
        EXPECT_EQ(expected[i], ours);
        EXPECT_EQ(OpensslPSha(c.openssl, requests[i].secret, requests[i].seed, c.outLen), ours);
        OpcUa_Key_Clear(&key);
        OpcUa_CryptoProvider_Delete(&provider);
    }
}

TEST(KeyDerivation, ChannelKeySetsFollowTheNonceRoles)
{
    struct Case
    {
        const char* uri;
        const char* python;
        uint32_t sig, enc;
    };
    const Case cases[] = {
        {OpcUa_SecurityPolicy_Basic128Rsa15, "sha1", 16, 16},
        {OpcUa_SecurityPolicy_Basic256, "sha1", 24, 32},
        {OpcUa_SecurityPolicy_Basic256Sha256, "sha256", 32, 32},
        {OpcUa_SecurityPolicy_Aes128Sha256RsaOaep, "sha256", 32, 16},
        {OpcUa_SecurityPolicy_Aes256Sha256RsaPss, "sha256", 32, 32},
    };
    std::vector<PShaRequest> requests;
    for (const Case& c : cases)
    {
        const OpcUa_SecurityPolicyInfo* info = OpcUa_SecurityPolicy_FindByUri(c.uri);
        ASSERT_NE(nullptr, info);
        // The two nonces use different pattern numbers. With equal nonces, swapping secret and
        // seed would go unnoticed.
        Bytes clientNonce = kt::Pattern(info->NonceLength, 200);
        Bytes serverNonce = kt::Pattern(info->NonceLength, 201);
        const size_t total = c.sig + c.enc + 16;
        // Each side's keys take the other side's nonce as the secret and its own as the seed. The
        // pair is pushed in the order client, server, so case i owns requests 2 * i and 2 * i + 1.
        requests.push_back({c.python, serverNonce, clientNonce, total});  // client keys
        requests.push_back({c.python, clientNonce, serverNonce, total});  // server keys
    }
    std::vector<Bytes> expected = PythonPSha(requests);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.uri);
        const OpcUa_SecurityPolicyInfo* info = OpcUa_SecurityPolicy_FindByUri(c.uri);
        // In the client request the seed is the client nonce and the secret is the server nonce,
        // so both can be read back from entry 2 * i.
        OpcUa_ByteString cn = kt::View(requests[2 * i].seed);
        OpcUa_ByteString sn = kt::View(requests[2 * i].secret);
        OpcUa_SecurityKeySet client, server;
        ASSERT_EQ(OpcUa_Good, OpcUa_SecurityPolicy_DeriveKeySets(info, &cn, &sn, &client, &server));
        // The derived bytes are cut in the order signing key, encryption key, IV: for Basic256
        // bytes 0 to 23, 24 to 55 and 56 to 71. The lengths are asserted first because the ranges
        // below are built from them. A failed ASSERT leaves only this lambda, so the other key set
        // is still checked.
        auto check = [&](const OpcUa_SecurityKeySet& set, const Bytes& want) {
            ASSERT_EQ(c.sig, set.SigningKeyLength);
            ASSERT_EQ(c.enc, set.EncryptionKeyLength);
            ASSERT_EQ(16u, set.InitializationVectorLength);
            ASSERT_EQ(c.sig + c.enc + 16, want.size());
            EXPECT_EQ(Bytes(want.begin(), want.begin() + c.sig), Bytes(set.SigningKey, set.SigningKey + c.sig));
            EXPECT_EQ(Bytes(want.begin() + c.sig, want.begin() + c.sig + c.enc),
                      Bytes(set.EncryptionKey, set.EncryptionKey + c.enc));
            EXPECT_EQ(Bytes(want.begin() + c.sig + c.enc, want.end()),
                      Bytes(set.InitializationVector, set.InitializationVector + 16));
        };
        check(client, expected[2 * i]);
        check(server, expected[2 * i + 1]);
        OpcUa_SecurityKeySet_Clear(&client);
        EXPECT_EQ(0u, client.SigningKeyLength);
        OpcUa_SecurityKeySet_Clear(&server);
    }
}

// ---------------------------------------------------------------- certificates

TEST(Certificates, ThumbprintIsTheSha1FingerprintOfTheFirstCertificate)
{
    const std::string pki = kt::TestPki();
    std::string dir = kt::TempDir();
    ASSERT_EQ(0, kt::Run("openssl x509 -inform DER -in " + pki + "/certs/chainleaf.der -noout -fingerprint -sha1 > " +
                         dir + "/fp"));
    Bytes text = kt::ReadFile(dir + "/fp");
    std::string line(text.begin(), text.end());
    // openssl prints a label, "=" and then hex pairs separated by colons. The 20 byte check that
    // follows guards this parsing, as a SHA-1 digest has exactly that size.
    Bytes expected = kt::FromHex(line.substr(line.find('=') + 1));
    ASSERT_EQ(20u, expected.size());

    OpcUa_CryptoProvider provider;
    ASSERT_EQ(OpcUa_Good, OpcUa_CryptoProvider_Create(OpcUa_SecurityPolicy_None, &provider));
    Bytes chain = kt::ReadFile(pki + "/files/chain3.der");
    // The leaf alone and the chain that begins with it must give the same thumbprint, so the hash
    // may cover only the first certificate and not the whole buffer.
    for (const Bytes& input : {kt::Certificate("chainleaf"), chain})
    {
        OpcUa_ByteString view = kt::View(input);
        // The same starting value only asks for a size in the sign functions. Here a single call
        // also supplies the data, which the caller has to release.
        OpcUa_ByteString thumbprint{-1, nullptr};
        ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_GetCertificateThumbprint(&provider, &view, &thumbprint));
        EXPECT_EQ(expected, kt::ToBytes(thumbprint));
        OpcUa_ByteString_Clear(&thumbprint);
    }
    OpcUa_CryptoProvider_Delete(&provider);
    kt::Run("rm -rf '" + dir + "'");
}

}  // namespace
