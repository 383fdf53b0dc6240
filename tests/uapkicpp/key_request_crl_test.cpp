// Key files, signing requests, revocation lists and the store provider's chain split.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <uapkicpp/uapkicsr.h>
#include <uapkicpp/uapkiprovider.h>
#include <uapkicpp/uapkirevocationlist.h>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include "pki_test_util.h"
#include <uapkicpp/uapkicertificate.h>

using namespace pkt;

namespace
{
// One key for every test that does not test generation.
const UaPkiRsaKey& FixtureKey()
{
    static const UaPkiRsaKey key(2048);
    return key;
}

UaPkiDistinguishedName Name(const char* commonName)
{
    UaPkiDistinguishedName name;
    name.organization = "Kestrova Tests";
    name.country = "DE";
    name.commonName = commonName;
    return name;
}

UaPkiExtensionInfo Info()
{
    UaPkiExtensionInfo info;
    info.uri = "urn:testhost:Tessvale:Kestrova";
    info.dnsNames.setLength(1);
    UaString("testhost").copyOut(&info.dnsNames[0]);
    info.validTime = 3600;
    return info;
}

const UaPkiCertificate& FixtureCertificate()
{
    static const UaPkiCertificate certificate(Info(), Name("Kestrova@testhost"), FixtureKey(), false,
                                              UaPkiCertificate::Signature_Sha256);
    return certificate;
}

std::string Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
    {
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    {
        output.append(buffer, n);
    }
    pclose(pipe);
    return output;
}

struct CallbackProbe
{
    const char* password;
    int calls = 0;
};

int ProbeCallback(char* buffer, int size, int, void* data)
{
    CallbackProbe* probe = static_cast<CallbackProbe*>(data);
    probe->calls++;
    if (!probe->password)
    {
        return 0;
    }
    int length = snprintf(buffer, (size_t)size, "%s", probe->password);
    return length < size ? length : size - 1;
}
} // namespace

// ------------------------------------------------------------------------------------- key files

TEST(UaPkiKeyFile, PasswordProtectedFileReadsBackOnlyWithItsPassword)
{
    TempDir dir;
    const std::string path = dir.file("key.pem");
    ASSERT_EQ(0, FixtureKey().toPEMFile(path.c_str(), "s3cret"));

    // Traditional PKCS#1 form, encrypted with AES-256-CBC; owner-only.
    std::string text(Shell("cat '" + path + "'"));
    EXPECT_NE(std::string::npos, text.find("BEGIN RSA PRIVATE KEY"));
    EXPECT_NE(std::string::npos, text.find("DEK-Info: AES-256-CBC"));
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);

    struct Case
    {
        const char* password;
        bool useCallback;
        bool readable;
    } cases[] = {
        {"s3cret", false, true}, {"wrong", false, false}, {nullptr, false, false},
        {"s3cret", true, true},  {"wrong", true, false},  {nullptr, true, false},
    };
    for (const Case& c : cases)
    {
        CallbackProbe probe{c.password};
        UaPkiRsaKey key = c.useCallback ? UaPkiRsaKey::fromPEMFile(path.c_str(), nullptr, ProbeCallback, &probe)
                                        : UaPkiRsaKey::fromPEMFile(path.c_str(), c.password);
        SCOPED_TRACE(std::string(c.password ? c.password : "(none)") + (c.useCallback ? " callback" : ""));
        EXPECT_EQ(c.readable, key.isValid());
        EXPECT_EQ(!c.readable, !key.takeErrors().empty());
        if (c.useCallback)
        {
            EXPECT_EQ(1, probe.calls);
        }
        if (c.readable)
        {
            EXPECT_TRUE(FixtureCertificate().publicKey().matchesPrivateKey(key.privateKey()));
        }
    }
    // The command line agrees.
    EXPECT_EQ(0, RunCommand("openssl rsa -in '" + path + "' -passin pass:s3cret -check -noout > /dev/null 2>&1"));
    EXPECT_NE(0, RunCommand("openssl rsa -in '" + path + "' -passin pass:wrong -noout > /dev/null 2>&1"));
}

// Passwords up to and past what a PEM password may hold: a key written with a password reads back
// with that same password, or it is not written at all and says why.
TEST(UaPkiKeyFile, LongPasswordsReadBackOrAreRefused)
{
    TempDir dir;
    for (size_t length : {1022u, 1023u, 1024u, 1025u, 5000u})
    {
        SCOPED_TRACE(length);
        const std::string password(length, 'p');
        const std::string path = dir.file("key" + std::to_string(length) + ".pem");
        UaPkiRsaKey written = FixtureKey();
        if (written.toPEMFile(path.c_str(), password.c_str()) == 0)
        {
            UaPkiRsaKey read = UaPkiRsaKey::fromPEMFile(path.c_str(), password.c_str());
            EXPECT_TRUE(read.isValid());
            // A password cut to its first 1023 bytes is another password.
            EXPECT_FALSE(UaPkiRsaKey::fromPEMFile(path.c_str(), password.substr(0, length - 1).c_str()).isValid());
        }
        else
        {
            EXPECT_GE(length, 1024u);
            EXPECT_FALSE(written.takeErrors().empty());
            struct stat info;
            EXPECT_NE(0, stat(path.c_str(), &info));
            EXPECT_EQ(0u, written.pemBytes(password.c_str()).size());
            EXPECT_FALSE(written.takeErrors().empty());
        }
    }
}

TEST(UaPkiKeyFile, UnencryptedFileReadsWithoutPasswordAndNeverAsks)
{
    TempDir dir;
    const std::string path = dir.file("key.pem");
    ASSERT_EQ(0, FixtureKey().toPEMFile(path.c_str(), nullptr));
    std::string text(Shell("cat '" + path + "'"));
    EXPECT_NE(std::string::npos, text.find("BEGIN RSA PRIVATE KEY"));
    EXPECT_EQ(std::string::npos, text.find("ENCRYPTED"));
    CallbackProbe probe{nullptr};
    UaPkiRsaKey key = UaPkiRsaKey::fromPEMFile(path.c_str(), nullptr, ProbeCallback, &probe);
    EXPECT_TRUE(key.isValid());
    EXPECT_EQ(0, probe.calls);
    EXPECT_EQ(2048, key.publicKey().keySize());
    EXPECT_EQ(UaPkiPublicKey::KeyType_Rsa, key.publicKey().keyType());
    // An empty password text writes an unprotected file too.
    ASSERT_EQ(0, FixtureKey().toPEMFile(path.c_str(), ""));
    EXPECT_TRUE(UaPkiRsaKey::fromPEMFile(path.c_str(), nullptr).isValid());
}

TEST(UaPkiKeyFile, RewriteReplacesTheFileAndKeepsItPrivate)
{
    TempDir dir;
    const std::string path = dir.file("key.pem");
    WriteFile(path, Bytes{'o', 'l', 'd'});
    chmod(path.c_str(), 0644);
    ASSERT_EQ(0, FixtureKey().toPEMFile(path.c_str(), nullptr));
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    EXPECT_TRUE(UaPkiRsaKey::fromPEMFile(path.c_str(), nullptr).isValid());
    // Nothing is left beside it.
    EXPECT_EQ("key.pem\n", Shell("ls -A '" + dir.path() + "'"));
}

TEST(UaPkiKeyFile, FailuresListTheirReasons)
{
    TempDir dir;
    UaPkiRsaKey empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(-1, empty.toPEMFile(dir.file("x.pem").c_str(), nullptr));
    EXPECT_FALSE(empty.takeErrors().empty());
    EXPECT_EQ(-1, FixtureKey().toPEMFile(dir.file("missing/x.pem").c_str(), nullptr));

    UaPkiRsaKey missing = UaPkiRsaKey::fromPEMFile(dir.file("none.pem").c_str(), nullptr);
    EXPECT_FALSE(missing.isValid());
    EXPECT_FALSE(missing.takeErrors().empty());
    // A certificate is no key.
    ASSERT_EQ(0, FixtureCertificate().toPEMFile(dir.file("cert.pem").c_str()));
    EXPECT_FALSE(UaPkiRsaKey::fromPEMFile(dir.file("cert.pem").c_str(), nullptr).isValid());
    // Another key does not match the certificate.
    UaPkiRsaKey other(1024);
    EXPECT_FALSE(FixtureCertificate().publicKey().matchesPrivateKey(other.privateKey()));
    EXPECT_FALSE(FixtureCertificate().publicKey().matchesPrivateKey(empty.privateKey()));
}

TEST(UaPkiKeyBytes, DerIsPkcs1AndPemIsPkcs8ThatOpensslReads)
{
    TempDir dir;
    Bytes der = ToBytes(FixtureKey().derBytes());
    ASSERT_GT(der.size(), 1000u);
    WriteFile(dir.file("key.der"), der);
    EXPECT_EQ(0, RunCommand("openssl rsa -inform DER -in '" + dir.file("key.der") +
                            "' -traditional -check -noout > /dev/null 2>&1"));

    Bytes plain = ToBytes(FixtureKey().pemBytes(nullptr));
    std::string plainText(plain.begin(), plain.end());
    EXPECT_EQ(0u, plainText.find("-----BEGIN PRIVATE KEY-----"));
    WriteFile(dir.file("plain.pem"), plain);
    EXPECT_EQ(0, RunCommand("openssl pkey -in '" + dir.file("plain.pem") + "' -noout > /dev/null 2>&1"));

    Bytes encrypted = ToBytes(FixtureKey().pemBytes("pkcs8pass"));
    std::string encryptedText(encrypted.begin(), encrypted.end());
    EXPECT_EQ(0u, encryptedText.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    WriteFile(dir.file("enc.pem"), encrypted);
    EXPECT_EQ(0, RunCommand("openssl pkey -in '" + dir.file("enc.pem") +
                            "' -passin pass:pkcs8pass -noout > /dev/null 2>&1"));
    EXPECT_NE(0, RunCommand("openssl pkey -in '" + dir.file("enc.pem") + "' -passin pass:nope -noout > /dev/null 2>&1"));
    // Our reader takes the PKCS#8 form too, once per read.
    CallbackProbe probe{"pkcs8pass"};
    UaPkiRsaKey back = UaPkiRsaKey::fromPEMFile(dir.file("enc.pem").c_str(), nullptr, ProbeCallback, &probe);
    EXPECT_TRUE(back.isValid());
    EXPECT_EQ(1, probe.calls);
}

// ------------------------------------------------------------------------------ signing requests

TEST(UaPkiCSR, NewApplicationRequestVerifiesAndCarriesTheExtensions)
{
    TempDir dir;
    UaPkiCSR request = UaPkiCSR::create(Info(), Name("Kestrova@testhost"), FixtureKey(),
                                        UaPkiCertificate::Signature_Sha256, false);
    ASSERT_FALSE(request.isNull()) << ::testing::PrintToString(Texts(request.takeErrors()));
    ASSERT_EQ(0, request.toDERFile(dir.file("req.csr").c_str()));
    EXPECT_EQ(ToBytes(request.derBytes()), ReadFile(dir.file("req.csr")));
    const std::string text = Shell("openssl req -inform DER -in '" + dir.file("req.csr") + "' -verify -text -noout 2>&1");
    EXPECT_NE(std::string::npos, text.find("verify OK")) << text;
    EXPECT_NE(std::string::npos, text.find("CN = Kestrova@testhost")) << text;
    EXPECT_NE(std::string::npos, text.find("URI:urn:testhost:Tessvale:Kestrova")) << text;
    EXPECT_NE(std::string::npos, text.find("X509v3 Subject Key Identifier")) << text;
    EXPECT_EQ(std::string::npos, text.find("Authority Key Identifier")) << text;
    EXPECT_NE(std::string::npos, text.find("sha256WithRSAEncryption")) << text;

    // Without any subjectAltName entry the request is made without that extension.
    UaPkiExtensionInfo bare;
    UaPkiCSR noAltName =
        UaPkiCSR::create(bare, Name("Bare"), FixtureKey(), UaPkiCertificate::Signature_Sha256, false);
    ASSERT_FALSE(noAltName.isNull());
    ASSERT_EQ(0, noAltName.toDERFile(dir.file("bare.csr").c_str()));
    const std::string bareText =
        Shell("openssl req -inform DER -in '" + dir.file("bare.csr") + "' -verify -text -noout 2>&1");
    EXPECT_NE(std::string::npos, bareText.find("verify OK")) << bareText;
    EXPECT_EQ(std::string::npos, bareText.find("Subject Alternative Name")) << bareText;
}

TEST(UaPkiCSR, RequestFromCertificateKeepsItsExtensionsButTheAuthorityKeyAndComment)
{
    UaPkiCSR request = UaPkiCSR::fromCertificate(FixtureCertificate(), FixtureKey().privateKey(),
                                                 FixtureCertificate().signatureAlgorithm());
    ASSERT_FALSE(request.isNull());
    STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request.x509Req());
    std::vector<int> nids;
    for (int i = 0; i < sk_X509_EXTENSION_num(extensions); i++)
    {
        nids.push_back(OBJ_obj2nid(X509_EXTENSION_get_object(sk_X509_EXTENSION_value(extensions, i))));
    }
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    EXPECT_EQ((std::vector<int>{NID_basic_constraints, NID_subject_key_identifier, NID_key_usage, NID_ext_key_usage,
                                NID_subject_alt_name}),
              nids);
}

TEST(UaPkiCSR, FailuresGiveTheirTexts)
{
    struct Case
    {
        const char* what;
        int algorithm;
        bool fromEmptyCertificate;
        const char* text;
    } cases[] = {
        {"algorithm 0", 0, false, "Unknown SignatureAlgorithm"},
        {"algorithm 6", 6, false, "Unknown SignatureAlgorithm"},
        {"empty certificate", 3, true, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        UaPkiCertificate empty;
        UaPkiCSR request =
            c.fromEmptyCertificate
                ? UaPkiCSR::fromCertificate(empty, FixtureKey().privateKey(),
                                            UaPkiCertificate::SignatureAlgorithm(c.algorithm))
                : UaPkiCSR::create(Info(), Name("X"), FixtureKey(), UaPkiCertificate::SignatureAlgorithm(c.algorithm),
                                   false);
        EXPECT_TRUE(request.isNull());
        std::vector<std::string> texts = Texts(request.takeErrors());
        if (c.text)
        {
            EXPECT_EQ(std::vector<std::string>{c.text}, texts);
        }
        else
        {
            EXPECT_TRUE(texts.empty());
            EXPECT_EQ(std::vector<std::string>{"The certificate is NULL"}, Texts(empty.takeErrors()));
        }
        EXPECT_EQ(0, request.derBytes().size());
        EXPECT_EQ(-1, request.toDERFile("/nonexistent/x.csr"));
        EXPECT_EQ((std::vector<std::string>{"The CSR is NULL", "The CSR is NULL"}), Texts(request.takeErrors()));
    }
}

// ---------------------------------------------------------------------------------- revocation lists

namespace
{
// A list signed by the fixture key: thisUpdate now - 60 s, nextUpdate when nextSeconds != 0, the
// cRLNumber when number >= 0.
Bytes MakeCrl(long nextSeconds, long number)
{
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, X509_CRL_VERSION_2);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(FixtureCertificate().x509()));
    ASN1_TIME* time = X509_gmtime_adj(nullptr, -60);
    X509_CRL_set1_lastUpdate(crl, time);
    ASN1_TIME_free(time);
    if (nextSeconds != 0)
    {
        time = X509_gmtime_adj(nullptr, nextSeconds);
        X509_CRL_set1_nextUpdate(crl, time);
        ASN1_TIME_free(time);
    }
    if (number >= 0)
    {
        ASN1_INTEGER* value = ASN1_INTEGER_new();
        ASN1_INTEGER_set(value, number);
        X509_CRL_add1_ext_i2d(crl, NID_crl_number, value, 0, 0);
        ASN1_INTEGER_free(value);
    }
    X509_CRL_sign(crl, FixtureKey().privateKey().evpKey(), EVP_sha256());
    unsigned char* der = nullptr;
    int length = i2d_X509_CRL(crl, &der);
    Bytes result(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    X509_CRL_free(crl);
    return result;
}
} // namespace

TEST(UaPkiRevocationList, ReadsDerAndPemAndTheirFields)
{
    TempDir dir;
    WriteFile(dir.file("list.crl"), MakeCrl(3600, 42));
    ASSERT_EQ(0, RunCommand("openssl crl -inform DER -in '" + dir.file("list.crl") + "' -out '" +
                            dir.file("list.pem") + "' 2>/dev/null"));
    UaPkiRevocationList der = UaPkiRevocationList::fromDERFile(dir.file("list.crl").c_str());
    UaPkiRevocationList pem = UaPkiRevocationList::fromPEMFile(dir.file("list.pem").c_str());
    ASSERT_FALSE(der.isNull());
    ASSERT_FALSE(pem.isNull());
    EXPECT_EQ(ToBytes(der.derBytes()), ToBytes(pem.derBytes()));
    EXPECT_EQ(42, der.crlNumber());
    EXPECT_EQ("Kestrova@testhost", Text(der.issuer().commonName));
    EXPECT_EQ("DE", Text(der.issuer().country));
    EXPECT_TRUE(der.isTimeValid());
    EXPECT_EQ(3660, der.lastUpdate().secondsTo(der.nextUpdate()));
    // fromFile takes either form; the wrong reader fails.
    EXPECT_FALSE(UaPkiRevocationList::fromFile(dir.file("list.crl").c_str()).isNull());
    EXPECT_FALSE(UaPkiRevocationList::fromFile(dir.file("list.pem").c_str()).isNull());
    UaPkiRevocationList wrong = UaPkiRevocationList::fromPEMFile(dir.file("list.crl").c_str());
    EXPECT_TRUE(wrong.isNull());
    EXPECT_FALSE(wrong.takeErrors().empty());
    EXPECT_TRUE(UaPkiRevocationList::fromDERFile(dir.file("list.pem").c_str()).isNull());
    // Saved again, the bytes are the same.
    EXPECT_TRUE(der.toDERFile(dir.file("copy.crl").c_str()));
    EXPECT_EQ(ReadFile(dir.file("list.crl")), ReadFile(dir.file("copy.crl")));
    EXPECT_TRUE(UaPkiRevocationList::fromDER(ToBuffer(ReadFile(dir.file("list.crl")))).crlNumber() == 42);
}

TEST(UaPkiRevocationList, EdgeCases)
{
    TempDir dir;
    // Without nextUpdate and cRLNumber: valid without end, number -1.
    UaPkiRevocationList open = UaPkiRevocationList::fromDER(ToBuffer(MakeCrl(0, -1)));
    ASSERT_FALSE(open.isNull());
    EXPECT_EQ(-1, open.crlNumber());
    EXPECT_TRUE(open.nextUpdate().isNull());
    EXPECT_TRUE(open.isTimeValid());
    // Expired.
    EXPECT_FALSE(UaPkiRevocationList::fromDER(ToBuffer(MakeCrl(-30, 1))).isTimeValid());
    // Neither form: empty, and fromFile leaves no texts.
    WriteFile(dir.file("junk.crl"), Bytes{'j', 'u', 'n', 'k'});
    UaPkiRevocationList junk = UaPkiRevocationList::fromFile(dir.file("junk.crl").c_str());
    EXPECT_TRUE(junk.isNull());
    EXPECT_TRUE(junk.takeErrors().empty());
    // Empty list.
    UaPkiRevocationList empty;
    EXPECT_EQ(-1, empty.crlNumber());
    EXPECT_EQ(0, empty.derBytes().size());
    EXPECT_TRUE(empty.nextUpdate().isNull());
    EXPECT_EQ(UaDateTime::fromUnixSeconds(4294967295LL).asInt64(), empty.lastUpdate().asInt64());
    EXPECT_EQ((std::vector<std::string>{"The CRL is NULL", "The CRL is NULL"}), Texts(empty.takeErrors()));
    EXPECT_TRUE(Text(empty.issuer().commonName).empty());
    // A folder that does not exist: false, and the text names the file and the reason.
    UaPkiRevocationList good = UaPkiRevocationList::fromDER(ToBuffer(MakeCrl(60, 1)));
    EXPECT_FALSE(good.toDERFile(dir.file("missing/x.crl").c_str()));
    const std::vector<std::string> texts = Texts(good.takeErrors());
    ASSERT_EQ(1u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find("missing/x.crl: No such file or directory")) << texts[0];
}

// ---------------------------------------------------------------------------------- store provider

TEST(UaPkiProvider, SplitsAChainIntoItsCertificates)
{
    UaPkiCertificate ca(Info(), Name("Test CA"), FixtureKey(), true, UaPkiCertificate::Signature_Sha256);
    Bytes first = ToBytes(FixtureCertificate().derBytes());
    Bytes second = ToBytes(ca.derBytes());
    Bytes chain = first;
    chain.insert(chain.end(), second.begin(), second.end());

    UaPkiProviderOpenSSL provider("", "");
    UaByteStringArray parts;
    UaStatus status = provider.splitChain(ToByteString(chain), parts);
    EXPECT_TRUE(status.isGood());
    ASSERT_EQ(2u, parts.length());
    EXPECT_EQ(first, Bytes(parts[0].Data, parts[0].Data + parts[0].Length));
    EXPECT_EQ(second, Bytes(parts[1].Data, parts[1].Data + parts[1].Length));

    // Garbage after a good split: a bad status and an empty result.
    Bytes junk = first;
    junk.push_back(0x30);
    status = provider.splitChain(ToByteString(junk), parts);
    EXPECT_FALSE(status.isGood());
    EXPECT_EQ(0u, parts.length());
    EXPECT_FALSE(provider.splitChain(UaByteString(), parts).isGood());
    EXPECT_EQ(0u, parts.length());

    EXPECT_EQ((OpcUa_StatusCode)OpcUa_BadInvalidState, provider.closeStore().statusCode());
    OpcUa_ByteString raw = *static_cast<const OpcUa_ByteString*>(ToByteString(first));
    EXPECT_EQ(0u, UaPkiProvider::verifyCallback(nullptr, &raw, OpcUa_BadCertificateUntrusted, 0, nullptr));
    EXPECT_EQ(0u, UaPkiProvider::verifyCallback(nullptr, &raw, OpcUa_BadCertificateUntrusted, 0, &provider));
}

TEST(UaPkiProvider, OverrideAcceptsThroughBadContinue)
{
    struct AcceptUntrusted : UaPkiVerifyOverride
    {
        int calls = 0;
        bool acceptError(void*, const UaByteString& certificate, OpcUa_UInt32 error, OpcUa_UInt32) override
        {
            calls++;
            return certificate.length() > 0 && error == OpcUa_BadCertificateUntrusted;
        }
    } accept;
    UaPkiProviderOpenSSL provider("", "");
    provider.setVerifyOverride(&accept);
    Bytes der = ToBytes(FixtureCertificate().derBytes());
    OpcUa_ByteString raw;
    raw.Length = (OpcUa_Int32)der.size();
    raw.Data = der.data();
    EXPECT_EQ((OpcUa_StatusCode)OpcUa_BadContinue,
              UaPkiProvider::verifyCallback(nullptr, &raw, OpcUa_BadCertificateUntrusted, 0, &provider));
    EXPECT_EQ(0u, UaPkiProvider::verifyCallback(nullptr, &raw, OpcUa_BadCertificateTimeInvalid, 0, &provider));
    EXPECT_EQ(0u, UaPkiProvider::verifyCallback(nullptr, nullptr, OpcUa_BadCertificateUntrusted, 0, &provider));
    EXPECT_EQ(2, accept.calls);
    // The stack's bytes were not taken.
    EXPECT_EQ(der.data(), raw.Data);
}

// A chain of twelve certificates splits into twelve, in the chain's order.
TEST(UaPkiProvider, LongChainKeepsItsOrder)
{
    std::vector<Bytes> certificates;
    Bytes chain;
    for (int i = 1; i <= 12; ++i)
    {
        UaPkiCertificate ca(Info(), Name(("CA " + std::to_string(i)).c_str()), FixtureKey(), true,
                            UaPkiCertificate::Signature_Sha256);
        ASSERT_FALSE(ca.isNull());
        certificates.push_back(ToBytes(ca.derBytes()));
        chain.insert(chain.end(), certificates.back().begin(), certificates.back().end());
    }
    UaPkiProviderOpenSSL provider("", "");
    UaByteStringArray parts;
    ASSERT_TRUE(provider.splitChain(ToByteString(chain), parts).isGood());
    ASSERT_EQ(12u, parts.length());
    for (OpcUa_UInt32 i = 0; i < 12; ++i)
    {
        EXPECT_EQ(certificates[i], Bytes(parts[i].Data, parts[i].Data + parts[i].Length)) << i;
        EXPECT_EQ("CA " + std::to_string(i + 1), Text(UaPkiCertificate::fromDER(parts[i]).commonName())) << i;
    }
}

// Memory running out at any step of a split: either every certificate comes back whole with a good
// status, or the status is bad and the result empty (never a good status with an empty element).
TEST(UaPkiProvider, SplitUnderFailingAllocationsIsWholeOrNothing)
{
    UaPkiCertificate ca(Info(), Name("Test CA"), FixtureKey(), true, UaPkiCertificate::Signature_Sha256);
    const std::vector<Bytes> certificates = {ToBytes(FixtureCertificate().derBytes()), ToBytes(ca.derBytes()),
                                             ToBytes(FixtureCertificate().derBytes())};
    Bytes chain;
    for (const Bytes& certificate : certificates)
        chain.insert(chain.end(), certificate.begin(), certificate.end());
    const UaByteString input = ToByteString(chain);
    UaPkiProviderOpenSSL provider("", "");
    bool whole = false;
    for (OpcUa_Int32 allowed = 0; allowed < 20 && !whole; ++allowed)
    {
        UaByteStringArray parts;
        // Filled before: a failed split must not leave these either.
        ASSERT_TRUE(provider.splitChain(input, parts).isGood());
        OpcUa_Memory_SetFailureCountdown(allowed);
        const UaStatus status = provider.splitChain(input, parts);
        OpcUa_Memory_SetFailureCountdown(-1);
        if (status.isGood())
        {
            whole = true;
            ASSERT_EQ(certificates.size(), parts.length()) << "after " << allowed << " allocations";
            for (OpcUa_UInt32 i = 0; i < parts.length(); ++i)
            {
                ASSERT_GT(parts[i].Length, 0) << i << " after " << allowed << " allocations";
                EXPECT_EQ(certificates[i], Bytes(parts[i].Data, parts[i].Data + parts[i].Length)) << i;
            }
        }
        else
        {
            EXPECT_EQ((OpcUa_StatusCode)OpcUa_BadOutOfMemory, status.statusCode()) << "after " << allowed;
            EXPECT_EQ(0u, parts.length()) << "after " << allowed << " allocations";
        }
    }
    EXPECT_TRUE(whole);
}

// The configuration record handed to the stack: the store type, the two folders as copies (none when
// empty), the hook with the provider as its data, flags 1.
TEST(UaPkiProvider, ConfigurationRecordCarriesTheFolders)
{
    struct Record : UaPkiProviderOpenSSL
    {
        using UaPkiProviderOpenSSL::UaPkiProviderOpenSSL;
        const OpcUa_CertificateStoreConfiguration& configuration() const { return m_configuration; }
    };
    const Record none{UaString(), UaString()};
    EXPECT_STREQ("OpenSSL", none.configuration().PkiType);
    EXPECT_EQ(nullptr, none.configuration().TrustedCertificateFolder);
    EXPECT_EQ(nullptr, none.configuration().TrustedCrlFolder);
    EXPECT_EQ(nullptr, none.configuration().IssuerCertificateFolder);
    EXPECT_EQ(nullptr, none.configuration().IssuerCrlFolder);
    EXPECT_EQ(&UaPkiProvider::verifyCallback, none.configuration().VerifyOverride);
    EXPECT_EQ(&none, none.configuration().OverrideContext);
    EXPECT_EQ(1u, none.configuration().Flags);

    const Record both{UaString("/pki/trusted/crl"), UaString("/pki/trusted/certs")};
    EXPECT_STREQ("/pki/trusted/certs", both.configuration().TrustedCertificateFolder);
    EXPECT_STREQ("/pki/trusted/crl", both.configuration().TrustedCrlFolder);
}

// ------------------------------------------------------------------------------ lifetimes and edges

// Handles taken from a key stay usable after the key goes; a request signed with a key that is not
// the certificate's fails its own check; copies and self-assignment keep what they refer to.
TEST(UaPkiLifetime, HandlesOutliveTheirSourceAndMismatchesFail)
{
    UaPkiPrivateKey* kept = nullptr;
    UaPkiPublicKey publicCopy;
    {
        UaPkiRsaKey key(1024);
        ASSERT_TRUE(key.isValid());
        kept = new UaPkiPrivateKey(key.privateKey());
        publicCopy = key.publicKey();
    }
    EXPECT_EQ(1024, publicCopy.keySize());
    EXPECT_TRUE(publicCopy.matchesPrivateKey(*kept));
    EXPECT_FALSE(publicCopy.matchesPrivateKey(FixtureKey().privateKey()));
    EXPECT_FALSE(UaPkiPublicKey().matchesPrivateKey(*kept));
    EXPECT_EQ(UaPkiPublicKey::KeyType_Unknown, UaPkiPublicKey().keyType());
    EXPECT_EQ(-1, UaPkiPublicKey().keySize());

    UaPkiCSR foreign = UaPkiCSR::fromCertificate(FixtureCertificate(), *kept, UaPkiCertificate::Signature_Sha256);
    EXPECT_TRUE(foreign.isNull());
    EXPECT_FALSE(foreign.takeErrors().empty());
    delete kept;

    UaPkiCertificate certificate = FixtureCertificate();
    const UaPkiCertificate& same = certificate;
    certificate = same;
    EXPECT_TRUE(certificate == FixtureCertificate());
    UaPkiCertificate failing;
    (void)failing.subject();
    failing = FixtureCertificate();
    EXPECT_EQ(std::vector<std::string>{"The certificate is NULL"}, Texts(failing.takeErrors()));
    EXPECT_TRUE(failing == FixtureCertificate());

    UaPkiRevocationList list = UaPkiRevocationList::fromDER(ToBuffer(MakeCrl(60, 5)));
    const UaPkiRevocationList& sameList = list;
    list = sameList;
    EXPECT_EQ(5, list.crlNumber());
}

// A cRLNumber beyond 64 bits is -1; key PEM bytes are PKCS#8, encrypted only with a password; a
// callback given beside a password is the one asked.
TEST(UaPkiEdges, LargeNumbersPemFormsAndTheCallbackFirst)
{
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, X509_CRL_VERSION_2);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(FixtureCertificate().x509()));
    ASN1_TIME* time = X509_gmtime_adj(nullptr, -60);
    X509_CRL_set1_lastUpdate(crl, time);
    ASN1_TIME_free(time);
    BIGNUM* big = nullptr;
    BN_hex2bn(&big, "0100000000000000000000");
    ASN1_INTEGER* number = BN_to_ASN1_INTEGER(big, nullptr);
    X509_CRL_add1_ext_i2d(crl, NID_crl_number, number, 0, 0);
    ASN1_INTEGER_free(number);
    BN_free(big);
    X509_CRL_sign(crl, FixtureKey().privateKey().evpKey(), EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_X509_CRL(crl, &der);
    Bytes bytes(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    X509_CRL_free(crl);
    UaPkiRevocationList list = UaPkiRevocationList::fromDER(ToBuffer(bytes));
    ASSERT_FALSE(list.isNull());
    EXPECT_EQ(-1, list.crlNumber());

    const UaByteBuffer plain = FixtureKey().pemBytes(nullptr);
    const UaByteBuffer secret = FixtureKey().pemBytes("pw");
    const std::string plainText((const char*)plain.data(), plain.size());
    const std::string secretText((const char*)secret.data(), secret.size());
    EXPECT_EQ(0u, plainText.find("-----BEGIN PRIVATE KEY-----")) << plainText.substr(0, 40);
    EXPECT_EQ(0u, secretText.find("-----BEGIN ENCRYPTED PRIVATE KEY-----")) << secretText.substr(0, 40);

    TempDir dir;
    ASSERT_EQ(0, FixtureKey().toPEMFile(dir.file("key.pem").c_str(), "right"));
    CallbackProbe probe{"right"};
    UaPkiRsaKey read = UaPkiRsaKey::fromPEMFile(dir.file("key.pem").c_str(), "wrong", ProbeCallback, &probe);
    EXPECT_TRUE(read.isValid());
    EXPECT_EQ(1, probe.calls);
    EXPECT_TRUE(FixtureCertificate().publicKey().matchesPrivateKey(read.privateKey()));
}

// Name parts beyond ASCII and with separators read back as they were given, in the certificate and
// in a request made from it.
TEST(UaPkiEdges, NamePartsReadBackAsGiven)
{
    UaPkiDistinguishedName name = Name("Zähler ✓ / CN=other, O=x");
    name.organization = "Ünïcode \"Werk\"";
    name.locality = "Köln";
    UaPkiCertificate certificate(Info(), name, FixtureKey(), false, UaPkiCertificate::Signature_Sha256);
    ASSERT_FALSE(certificate.isNull()) << ::testing::PrintToString(Texts(certificate.takeErrors()));
    EXPECT_EQ("Zähler ✓ / CN=other, O=x", Text(certificate.commonName()));
    EXPECT_EQ("Ünïcode \"Werk\"", Text(certificate.subject().organization));
    EXPECT_EQ("Köln", Text(certificate.issuer().locality));
    UaPkiCSR request = UaPkiCSR::fromCertificate(certificate, FixtureKey().privateKey(), UaPkiCertificate::Signature_Sha256);
    ASSERT_FALSE(request.isNull());
    X509_NAME* subject = X509_REQ_get_subject_name(request.x509Req());
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    ASSERT_GE(index, 0);
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    ASSERT_GT(length, 0);
    EXPECT_EQ("Zähler ✓ / CN=other, O=x", std::string((const char*)utf8, (size_t)length));
    OPENSSL_free(utf8);
}
