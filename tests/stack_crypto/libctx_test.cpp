// The stack's crypto runs in its own OpenSSL library context: a host configuration that
// leaves the default context without algorithms (here: only FIPS algorithms, none installed)
// must not matter. The check runs in a child process started with that configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto_util.h"

using kt::Bytes;

namespace {

// The test starts its own executable again with OPENSSL_CONF set, because OpenSSL reads its
// configuration once, when the library is initialized. Changing the variable inside this process
// could come too late to have an effect.
TEST(LibraryContext, HostConfigurationDoesNotMatter)
{
    // Called for its effect: the PKI is made here, under the normal configuration. Left to the
    // child, the generating script would inherit OPENSSL_CONF, and its openssl commands would run
    // under the restricted settings.
    const std::string pki = kt::TestPki();
    std::string dir = kt::TempDir();
    // With default_properties set to fips=yes, an algorithm lookup in the default library context
    // matches only providers that declare this property.
    std::string conf = "openssl_conf = openssl_init\n[openssl_init]\nalg_section = algorithm_sect\n"
                       "[algorithm_sect]\ndefault_properties = fips=yes\n";
    kt::WriteFile(dir + "/hostile.cnf", Bytes(conf.begin(), conf.end()));
    std::string self = std::string(::testing::internal::GetArgvs()[0]);
    // The assignment in front of the command applies to this one child only. The filter selects
    // just the other test; without it the child would run this test too and start children without
    // end.
    int rc = kt::Run("OPENSSL_CONF=" + dir + "/hostile.cnf '" + self +
                     "' --gtest_filter=LibraryContext.LegacyPolicyUnderProcessConfiguration > " +
                     dir + "/child.log 2>&1");
    // Read before the folder is removed, so that a failure below can show what the child printed.
    Bytes log = kt::ReadFile(dir + "/child.log");
    EXPECT_EQ(0, rc) << std::string(log.begin(), log.end());
    kt::Run("rm -rf '" + dir + "'");
}

// Runs under the process's own configuration, and in the child of the test above under the hostile one.
TEST(LibraryContext, LegacyPolicyUnderProcessConfiguration)
{
    const std::string pki = kt::TestPki();

    // Legacy policy: SHA-1 signature with a 1024-bit key, PKCS#1 v1.5 encryption, HMAC, AES.
    OpcUa_CryptoProvider provider;
    ASSERT_EQ(OpcUa_Good, OpcUa_CryptoProvider_Create(OpcUa_SecurityPolicy_Basic128Rsa15, &provider));
    Bytes pem = kt::PrivateKeyPem("app1024");
    OpcUa_Key privateKey = kt::KeyView(OpcUa_Crypto_KeyType_Rsa_Private, pem);
    Bytes cert = kt::Certificate("app1024");
    OpcUa_ByteString certView = kt::View(cert);
    OpcUa_Key publicKey;
    OpcUa_Key_Initialize(&publicKey);
    // The key is fetched in two calls: the first gives the length in publicKey.Key.Length, the
    // second fills the buffer made from it. That buffer belongs to the vector, so publicKey is not
    // cleared at the end.
    ASSERT_EQ(OpcUa_Good, provider.GetPublicKeyFromCert(&provider, &certView, nullptr, &publicKey));
    Bytes pub(static_cast<size_t>(publicKey.Key.Length));
    publicKey.Key.Data = pub.data();
    ASSERT_EQ(OpcUa_Good, provider.GetPublicKeyFromCert(&provider, &certView, nullptr, &publicKey));

    Bytes data = kt::Pattern(300, 1);
    OpcUa_ByteString dataView = kt::View(data);
    // An RSA signature is as long as the modulus: 1024 bits are 128 bytes.
    Bytes sig(128);
    OpcUa_ByteString sigView = kt::View(sig);
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_AsymmetricSign(&provider, &dataView, &privateKey, &sigView));
    EXPECT_EQ(OpcUa_Good, OpcUa_Crypto_AsymmetricVerify(&provider, &dataView, &publicKey, &sigView));
    // PKCS#1 v1.5 padding takes 11 bytes of each 128-byte block and leaves 117 for data. 300 bytes
    // therefore need three blocks (117 + 117 + 66), which is 384 bytes of cipher text.
    Bytes cipher(384);
    OpcUa_UInt32 len = static_cast<OpcUa_UInt32>(cipher.size());
    ASSERT_EQ(OpcUa_Good, provider.AsymmetricEncrypt(&provider, data.data(), 300, &publicKey, cipher.data(), &len));
    // Sized for the whole cipher text, since the length of the plain text is known only after
    // decryption. The call writes it to len, and the resize cuts the buffer to it before the
    // comparison.
    Bytes plain(len);
    ASSERT_EQ(OpcUa_Good, provider.AsymmetricDecrypt(&provider, cipher.data(), len, &privateKey, plain.data(), &len));
    plain.resize(len);
    EXPECT_EQ(data, plain);
    OpcUa_Key nonce;
    OpcUa_Key_Initialize(&nonce);
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_GenerateKey(&provider, 16, &nonce));
    OpcUa_Key derived;
    OpcUa_Key_Initialize(&derived);
    // The 48 derived bytes are used in three parts: 0 to 15 as HMAC key, 16 to 31 as AES key and
    // 32 to 47 as initialization vector. The aes and hmac records point into this buffer, so
    // derived is cleared only after their last use.
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_DeriveKey(&provider, &nonce.Key, &nonce.Key, 48, &derived));
    OpcUa_Key aes{OpcUa_Crypto_KeyType_Random, {16, derived.Key.Data + 16}};
    // len still holds the plain text length from above. 32 bytes are two whole AES blocks, so no
    // padding is needed.
    len = 32;
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_SymmetricEncrypt(&provider, data.data(), 32, &aes, derived.Key.Data + 32,
                                                        cipher.data(), &len));
    OpcUa_Key hmac{OpcUa_Crypto_KeyType_Random, {16, derived.Key.Data}};
    // HMAC with SHA-1 gives 20 bytes.
    Bytes mac(20);
    OpcUa_ByteString macView = kt::View(mac);
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_SymmetricSign(&provider, data.data(), 300, &hmac, &macView));
    OpcUa_ByteString thumbprint{-1, nullptr};
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_GetCertificateThumbprint(&provider, &certView, &thumbprint));
    OpcUa_ByteString_Clear(&thumbprint);
    OpcUa_Key_Clear(&nonce);
    OpcUa_Key_Clear(&derived);
    OpcUa_CryptoProvider_Delete(&provider);

    // Validation with revocation lists, and encrypted key files.
    std::string trusted = pki + "/pki/trusted/certs", trustedCrl = pki + "/pki/trusted/crl";
    std::string issuers = pki + "/pki/issuers/certs", issuersCrl = pki + "/pki/issuers/crl";
    OpcUa_CertificateStoreConfiguration config;
    OpcUa_CertificateStoreConfiguration_Initialize(&config);
    // The record borrows literals and local strings here, so it must not go to
    // OpcUa_CertificateStoreConfiguration_Clear, which would free them.
    config.PkiType = const_cast<char*>("OpenSSL");
    config.TrustedCertificateFolder = const_cast<char*>(trusted.c_str());
    config.TrustedCrlFolder = const_cast<char*>(trustedCrl.c_str());
    config.IssuerCertificateFolder = const_cast<char*>(issuers.c_str());
    config.IssuerCrlFolder = const_cast<char*>(issuersCrl.c_str());
    config.Flags = OPCUA_PKI_FLAG_CHECK_REVOCATION;
    OpcUa_PKIProvider pkiProvider;
    ASSERT_EQ(OpcUa_Good, OpcUa_PKIProvider_Create(&config, &pkiProvider));
    void* store = nullptr;
    ASSERT_EQ(OpcUa_Good, pkiProvider.OpenCertificateStore(&pkiProvider, &store));
    struct
    {
        const char* name;
        OpcUa_StatusCode expected;
    } validations[] = {{"app1024", OpcUa_Good},
                       {"chainleaf", OpcUa_Good},
                       {"revokedleaf", OpcUa_BadCertificateRevoked},
                       {"revokedissuerleaf", OpcUa_BadCertificateIssuerRevoked}};
    // The expected revocation errors matter as much as the good results: they show that the lists
    // were read and their signatures checked under this configuration too.
    for (const auto& v : validations)
    {
        Bytes c = kt::Certificate(v.name);
        OpcUa_ByteString view = kt::View(c);
        EXPECT_EQ(v.expected, pkiProvider.ValidateCertificate(&pkiProvider, &view, store, nullptr)) << v.name;
    }
    pkiProvider.CloseCertificateStore(&pkiProvider, &store);
    Bytes pw = {'s', 'e', 'c', 'r', 'e', 't'};
    OpcUa_ByteString password = kt::View(pw);
    struct
    {
        const char* file;
        OpcUa_UInt32 format;
    } keys[] = {{"key_pkcs8_enc.pem", OpcUa_Crypto_Encoding_PEM},
                {"key_rsa_enc.pem", OpcUa_Crypto_Encoding_PEM},
                {"key_pkcs8_enc.der", OpcUa_Crypto_Encoding_DER}};
    for (const auto& k : keys)
    {
        OpcUa_Key key;
        OpcUa_Key_Initialize(&key);
        EXPECT_EQ(OpcUa_Good, pkiProvider.LoadPrivateKeyFromFile(&pkiProvider, (pki + "/files/" + k.file).c_str(),
                                                                 k.format, &password, &key))
            << k.file;
        OpcUa_Key_Clear(&key);
    }
    OpcUa_PKIProvider_Delete(&pkiProvider);
}

}  // namespace
