// Creating self-signed application and CA certificates.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>

#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <uapkicpp/uapkicertificate.h>
#include "pki_test_util.h"

using namespace pkt;

namespace
{
// Replaces the whole content of the array. Clearing first matters because the refusal cases call
// this on lists that AppInfo() has already filled, and setLength() has to come before the loop so
// that each index exists.
void SetStrings(UaStringArray& array, const std::vector<std::string>& texts)
{
    array.removeAll();
    array.setLength((OpcUa_UInt32)texts.size());
    for (size_t i = 0; i < texts.size(); i++)
    {
        UaString(texts[i].c_str()).copyOut(&array[(OpcUa_UInt32)i]);
    }
}

// A complete record that the certificate constructor accepts as it stands, so a test can change
// one field and tie the outcome to that change. Every call returns a fresh record. validTime is in
// seconds: 315360000 is 3650 times 86400, ten years of 365 days.
UaPkiExtensionInfo AppInfo()
{
    UaPkiExtensionInfo info;
    info.uri = "urn:testhost:Kestrova:Client";
    SetStrings(info.dnsNames, {"testhost", "testhost.example.org"});
    SetStrings(info.ipAddresses, {"192.168.7.21", "::1"});
    info.eMail = "admin@example.org";
    info.validTime = 315360000;
    info.serialNumber = 4711;
    return info;
}

UaPkiDistinguishedName AppName()
{
    UaPkiDistinguishedName name;
    name.organization = "Kestrova Tests";
    name.organizationUnit = "Unit 7";
    // UTF-8 for Köln, a name part that is not plain ASCII. The escape ends before the l because
    // that is no hex digit; a letter from a to f there would be read as part of it.
    name.locality = "K\xC3\xB6ln";
    name.state = "NRW";
    name.country = "DE";
    name.commonName = "Kestrova@testhost";
    name.domainComponent = "testhost";
    return name;
}

// One RSA key per size and process.
const UaPkiRsaKey& Key(int bits)
{
    // A std::map keeps its elements in place when others are added, so a reference returned
    // earlier stays valid while further sizes are generated. The key is stored without a check,
    // which is why the application test asserts isValid() itself.
    static std::map<int, UaPkiRsaKey> keys;
    auto it = keys.find(bits);
    if (it == keys.end())
    {
        it = keys.emplace(bits, UaPkiRsaKey(bits)).first;
    }
    return it->second;
}

void ExpectSameName(const UaPkiDistinguishedName& a, const UaPkiDistinguishedName& b)
{
    EXPECT_EQ(Text(a.organization), Text(b.organization));
    EXPECT_EQ(Text(a.organizationUnit), Text(b.organizationUnit));
    EXPECT_EQ(Text(a.locality), Text(b.locality));
    EXPECT_EQ(Text(a.state), Text(b.state));
    EXPECT_EQ(Text(a.country), Text(b.country));
    EXPECT_EQ(Text(a.commonName), Text(b.commonName));
    EXPECT_EQ(Text(a.domainComponent), Text(b.domainComponent));
}

// ----------------------------------------------------------------------- application certificate

struct CreateCase
{
    int bits;
    UaPkiCertificate::SignatureAlgorithm algorithm;
    const char* signatureText;
};

class UaPkiCertificateCreate : public ::testing::TestWithParam<CreateCase>
{
};

// Creates a certificate from the AppInfo() and AppName() records and reads it back in three ways:
// through the class's own getters, through OpenSSL calls on x509(), and with the openssl command
// line. A mistake made alike in writing and reading can still show in the last two.
TEST_P(UaPkiCertificateCreate, ApplicationCertificate)
{
    const CreateCase& c = GetParam();
    const UaPkiRsaKey& key = Key(c.bits);
    ASSERT_TRUE(key.isValid());
    UaPkiExtensionInfo info = AppInfo();
    UaPkiCertificate certificate(info, AppName(), key, false, c.algorithm);
    // The streamed text is evaluated only when the assertion fails, so on success takeErrors() is
    // first called on the next line, which then checks that creation reported nothing.
    ASSERT_FALSE(certificate.isNull()) << ::testing::PrintToString(Texts(certificate.takeErrors()));
    EXPECT_TRUE(certificate.takeErrors().empty());

    // Version 3, self-signed, subject equal to issuer and to the name given.
    EXPECT_EQ(X509_VERSION_3, X509_get_version(certificate.x509()));
    EXPECT_TRUE(certificate.isSelfIssued());
    EXPECT_TRUE(certificate.isSelfSigned());
    ExpectSameName(AppName(), certificate.subject());
    ExpectSameName(certificate.subject(), certificate.issuer());

    // Key and signature.
    UaPkiPublicKey publicKey = certificate.publicKey();
    EXPECT_EQ(c.bits, publicKey.keySize());
    EXPECT_TRUE(publicKey.matchesPrivateKey(key.privateKey()));
    EXPECT_EQ(c.algorithm, certificate.signatureAlgorithm());
    EXPECT_EQ(c.signatureText, Text(certificate.signatureAlgorithmText()));

    // Extensions in this order.
    EXPECT_EQ((std::vector<int>{NID_basic_constraints, NID_netscape_comment, NID_subject_key_identifier,
                                NID_authority_key_identifier, NID_key_usage, NID_ext_key_usage,
                                NID_subject_alt_name}),
              ExtensionNids(certificate));
    // CA:TRUE goes with a path length of 0, which by X.509 allows no further CA certificate
    // between this one and an end certificate.
    UaString basic = certificate.extensionText(NID_basic_constraints);
    EXPECT_TRUE(Contains(basic, "CA:TRUE") && Contains(basic, "pathlen:0")) << Text(basic);
    std::vector<int> critical;
    for (int i = 0; i < X509_get_ext_count(certificate.x509()); i++)
    {
        critical.push_back(X509_EXTENSION_get_critical(X509_get_ext(certificate.x509(), i)));
    }
    // The flags stand in the extension order checked above, so the ones belong to basic
    // constraints, key usage and extended key usage.
    EXPECT_EQ((std::vector<int>{1, 0, 0, 0, 1, 1, 0}), critical);
    EXPECT_EQ("\"Generated with Tessvale Varnholt using OpenSSL\"",
              Text(certificate.extensionText(NID_netscape_comment)));
    for (const char* usage :
         {"Digital Signature", "Non Repudiation", "Key Encipherment", "Data Encipherment", "Certificate Sign"})
    {
        EXPECT_TRUE(Contains(certificate.extensionText(NID_key_usage), usage)) << usage;
    }
    UaString extended = certificate.extensionText(NID_ext_key_usage);
    EXPECT_TRUE(Contains(extended, "TLS Web Server Authentication") &&
                Contains(extended, "TLS Web Client Authentication"))
        << Text(extended);
    // The authority key id is the certificate's own subject key id.
    std::string subjectKeyId = Text(certificate.extensionText(NID_subject_key_identifier));
    // Needed before the next check, since an empty id would be found in any text and the
    // comparison would prove nothing.
    ASSERT_FALSE(subjectKeyId.empty());
    EXPECT_TRUE(Contains(certificate.extensionText(NID_authority_key_identifier), subjectKeyId));

    // subjectAltName, serial and validity come back as given.
    UaPkiExtensionInfo read = certificate.extensionInfo();
    EXPECT_EQ(Text(info.uri), Text(read.uri));
    EXPECT_EQ(Texts(info.dnsNames), Texts(read.dnsNames));
    // Compared with literals because addresses come back in a normal form: the ::1 that went in is
    // read as eight groups of four digits.
    EXPECT_EQ((std::vector<std::string>{"192.168.7.21", "0000:0000:0000:0000:0000:0000:0000:0001"}),
              Texts(read.ipAddresses));
    EXPECT_EQ(Text(info.eMail), Text(read.eMail));
    EXPECT_EQ(4711, read.serialNumber);
    // The serial as hexadecimal text: 4711 is 4096 + 512 + 96 + 7, which is 1267.
    EXPECT_EQ("1267", Text(certificate.serialNumberText()));
    EXPECT_EQ(info.validTime, read.validTime);
    EXPECT_TRUE(certificate.isTimeValid());
    EXPECT_TRUE(certificate.takeErrors().empty());

    // The command line takes it as a valid self-signed certificate for TLS servers and clients.
    TempDir dir;
    // A return of 0 means that the file was written. It has to exist before the commands run, and
    // each of them names it twice, as the trusted CA and as the certificate to check.
    ASSERT_EQ(0, certificate.toPEMFile(dir.file("app.pem").c_str()));
    std::string pem = dir.file("app.pem");
    EXPECT_EQ(0, RunCommand("openssl verify -CAfile '" + pem + "' -purpose sslserver '" + pem + "' > /dev/null 2>&1"));
    EXPECT_EQ(0, RunCommand("openssl verify -CAfile '" + pem + "' -purpose sslclient '" + pem + "' > /dev/null 2>&1"));
}

// Five algorithms are each paired with a key size. In one process the five runs need four keys,
// because the two runs with 2048 bits get the same one from Key().
INSTANTIATE_TEST_SUITE_P(KeySizesAndDigests, UaPkiCertificateCreate,
                         ::testing::Values(CreateCase{1024, UaPkiCertificate::Signature_Sha1, "RSA-SHA1"},
                                           CreateCase{2048, UaPkiCertificate::Signature_Sha224, "RSA-SHA224"},
                                           CreateCase{2048, UaPkiCertificate::Signature_Sha256, "RSA-SHA256"},
                                           CreateCase{3072, UaPkiCertificate::Signature_Sha384, "RSA-SHA384"},
                                           CreateCase{4096, UaPkiCertificate::Signature_Sha512, "RSA-SHA512"}));

// -------------------------------------------------------------------------------- CA certificate

TEST(UaPkiCertificateCreateCa, CaCertificateHasNoSubjectAltName)
{
    UaPkiDistinguishedName name;
    name.commonName = "Kestrova Test CA";
    name.organization = "Kestrova Tests";
    UaPkiExtensionInfo info; // nothing for subjectAltName
    info.validTime = 86400;
    // The fourth argument asks for a CA certificate. With it a record without any alternative name
    // is accepted, while the first refusal case shows that an application certificate is refused
    // for that.
    UaPkiCertificate ca(info, name, Key(2048), true, UaPkiCertificate::Signature_Sha256);
    ASSERT_FALSE(ca.isNull()) << ::testing::PrintToString(Texts(ca.takeErrors()));
    // The order differs from the application certificate: the subject key identifier comes last,
    // and there is neither an authority key identifier nor a subjectAltName.
    EXPECT_EQ((std::vector<int>{NID_basic_constraints, NID_netscape_comment, NID_key_usage, NID_ext_key_usage,
                                NID_subject_key_identifier}),
              ExtensionNids(ca));
    EXPECT_FALSE(ca.hasExtension(NID_subject_alt_name));
    EXPECT_FALSE(Contains(ca.extensionText(NID_basic_constraints), "pathlen"));
    EXPECT_TRUE(Contains(ca.extensionText(NID_key_usage), "CRL Sign"));
    EXPECT_EQ("\"CA certificate generated with Tessvale Varnholt using OpenSSL\"",
              Text(ca.extensionText(NID_netscape_comment)));
    EXPECT_TRUE(ca.isSelfSigned());
    EXPECT_EQ(86400, ca.extensionInfo().validTime);
}

// ---------------------------------------------------------------------------------- refusals

TEST(UaPkiCertificateCreateFailure, RefusedRecordsLeaveAnEmptyCertificateWithReasons)
{
    struct
    {
        const char* name;
        // Spoils the valid records for the case. Cases that leave them alone have an empty body
        // and are refused for the algorithm or the key.
        std::function<void(UaPkiExtensionInfo&, UaPkiDistinguishedName&)> change;
        // An int, so that the table can also hold 6 and -1, which are cast on the call and must be
        // refused like Signature_Unknown. Cases about something else use 3, so that the algorithm
        // is not what gets reported.
        int algorithm;
        bool useEmptyKey;
        const char* text; // our own text, else OpenSSL's (not compared)
    } cases[] = {
        {"empty subjectAltName",
         [](UaPkiExtensionInfo& info, UaPkiDistinguishedName&) { info = UaPkiExtensionInfo(); }, 3, false,
         "Error in subjectAltName: no URI, DNS name, IP address or e-mail given"},
        {"DNS names but no URI", [](UaPkiExtensionInfo& info, UaPkiDistinguishedName&) { info.uri = UaString(); }, 3,
         false, nullptr},
        {"unparsable IP address",
         [](UaPkiExtensionInfo& info, UaPkiDistinguishedName&) { SetStrings(info.ipAddresses, {"300.1.2.3"}); }, 3,
         false, nullptr},
        // Would otherwise add a DNS name nobody asked for.
        {"comma in the URI",
         [](UaPkiExtensionInfo& info, UaPkiDistinguishedName&) { info.uri = "urn:x,DNS:elsewhere.example"; }, 3, false,
         "Error in subjectAltName: an entry contains a comma"},
        {"comma in a DNS name",
         [](UaPkiExtensionInfo& info, UaPkiDistinguishedName&) { SetStrings(info.dnsNames, {"a,b"}); }, 3, false,
         "Error in subjectAltName: an entry contains a comma"},
        {"common name longer than a name part may be",
         [](UaPkiExtensionInfo&, UaPkiDistinguishedName& name) { name.commonName = std::string(65, 'c').c_str(); }, 3,
         false, nullptr},
        {"country of three letters",
         [](UaPkiExtensionInfo&, UaPkiDistinguishedName& name) { name.country = "DEU"; }, 3, false, nullptr},
        {"Signature_Unknown", [](UaPkiExtensionInfo&, UaPkiDistinguishedName&) {}, 0, false,
         "Unknown SignatureAlgorithm"},
        {"algorithm value 6", [](UaPkiExtensionInfo&, UaPkiDistinguishedName&) {}, 6, false,
         "Unknown SignatureAlgorithm"},
        {"algorithm value -1", [](UaPkiExtensionInfo&, UaPkiDistinguishedName&) {}, -1, false,
         "Unknown SignatureAlgorithm"},
        {"key without RSA key", [](UaPkiExtensionInfo&, UaPkiDistinguishedName&) {}, 3, true,
         "The key is NULL or not an RSA key"},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        UaPkiExtensionInfo info = AppInfo();
        UaPkiDistinguishedName name = AppName();
        c.change(info, name);
        UaPkiRsaKey emptyKey;
        UaPkiCertificate certificate(info, name, c.useEmptyKey ? emptyKey : Key(2048), false,
                                     static_cast<UaPkiCertificate::SignatureAlgorithm>(c.algorithm));
        EXPECT_TRUE(certificate.isNull());
        // A refusal leaves a null object, and the reasons wait in takeErrors(). A given text must
        // be the only entry, since the whole vector is compared, while OpenSSL's own wording may
        // vary and only has to be there.
        std::vector<std::string> texts = Texts(certificate.takeErrors());
        if (c.text)
        {
            EXPECT_EQ(std::vector<std::string>{c.text}, texts);
        }
        else
        {
            EXPECT_FALSE(texts.empty());
        }
    }
}

// ---------------------------------------------------------------------------- serial, validity

TEST(UaPkiCertificateCreateValues, SerialZeroIsTheCreationTime)
{
    UaPkiExtensionInfo info = AppInfo();
    // Zero asks the constructor to choose the serial, which is the time of creation in seconds.
    // Reading the clock on both sides gives the range it must fall in, whichever second the
    // creation hits.
    info.serialNumber = 0;
    long long before = (long long)time(nullptr);
    UaPkiCertificate certificate(info, AppName(), Key(2048), false, UaPkiCertificate::Signature_Sha256);
    long long after = (long long)time(nullptr);
    ASSERT_FALSE(certificate.isNull());
    OpcUa_Int64 serial = certificate.extensionInfo().serialNumber;
    EXPECT_GE(serial, before);
    EXPECT_LE(serial, after);

    info.serialNumber = 0x7FFFFFFFFFFFFFFFLL;
    UaPkiCertificate large(info, AppName(), Key(2048), false, UaPkiCertificate::Signature_Sha256);
    EXPECT_EQ("7FFFFFFFFFFFFFFF", Text(large.serialNumberText()));
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFLL, large.extensionInfo().serialNumber);
}

TEST(UaPkiCertificateCreateValues, ValidityFromOffsetAndLength)
{
    struct
    {
        const char* name;
        // This and length both count seconds from the moment of creation, so length is not added
        // to the start. In the second case the certificate starts after 3600 and ends after 7200,
        // so it is valid for one hour.
        OpcUa_Int64 fromOffset;
        OpcUa_Int64 length;
        bool validNow;
    } cases[] = {
        {"started a day ago, one year", -86400, 365 * 86400LL, true},
        {"starts in an hour", 3600, 7200, false},
        {"ended a minute ago", -3600, -60, false},
        {"ten years of 365 days", 0, 315360000, true},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        UaPkiExtensionInfo info = AppInfo();
        info.validFromOffset = c.fromOffset;
        info.validTime = c.length;
        // The library reads the coarse clock, which may still be in the previous second.
        OpcUa_Int64 before = UaDateTime::utcNow().asInt64() / UaDateTime::TicksPerSecond - 1;
        UaPkiCertificate certificate(info, AppName(), Key(2048), false, UaPkiCertificate::Signature_Sha256);
        OpcUa_Int64 after = UaDateTime::utcNow().asInt64() / UaDateTime::TicksPerSecond;
        ASSERT_FALSE(certificate.isNull());
        OpcUa_Int64 from = certificate.validFrom().asInt64() / UaDateTime::TicksPerSecond;
        OpcUa_Int64 to = certificate.validTo().asInt64() / UaDateTime::TicksPerSecond;
        EXPECT_GE(from, before + c.fromOffset);
        EXPECT_LE(from, after + c.fromOffset);
        EXPECT_GE(to, before + c.length);
        EXPECT_LE(to, after + c.length);
        EXPECT_EQ(c.validNow, certificate.isTimeValid());
        // notAfter - notBefore, whatever the clock did in between (within a second).
        EXPECT_NEAR((double)(c.length - c.fromOffset), (double)certificate.extensionInfo().validTime, 1.0);
    }
}

TEST(UaPkiCertificateCreateValues, NameEntriesInTheirOrderAndOnlyWhenGiven)
{
    UaPkiDistinguishedName name = AppName();
    // A null string and an empty one both count as not given, so neither may leave an entry in the
    // subject.
    name.state = UaString();
    name.organizationUnit = "";
    name.commonName = "\xE6\x97\xA5\xE6\x9C\xAC Client"; // UTF-8 beyond Latin-1
    UaPkiCertificate certificate(AppInfo(), name, Key(2048), false, UaPkiCertificate::Signature_Sha256);
    ASSERT_FALSE(certificate.isNull());
    std::vector<int> nids;
    X509_NAME* subject = X509_get_subject_name(certificate.x509());
    for (int i = 0; i < X509_NAME_entry_count(subject); i++)
    {
        nids.push_back(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, i))));
    }
    // The encoded order is fixed and differs from the order of assignment in AppName(). State and
    // organizational unit are missing.
    EXPECT_EQ((std::vector<int>{NID_domainComponent, NID_countryName, NID_localityName, NID_organizationName,
                                NID_commonName}),
              nids);
    ExpectSameName(name, certificate.subject());
    EXPECT_EQ(Text(name.commonName), Text(certificate.commonName()));
    certificate.takeErrors();
}

TEST(UaPkiCertificateCreateValues, CreatedCertificateSavesAndLoadsBack)
{
    UaPkiCertificate certificate(AppInfo(), AppName(), Key(2048), false, UaPkiCertificate::Signature_Sha256);
    ASSERT_FALSE(certificate.isNull());
    TempDir dir;
    ASSERT_EQ(0, certificate.toDERFile(dir.file("own.der").c_str()));
    // Loads into a separate object, so the checks below work on what was read from the file and
    // not on the data still in memory.
    UaPkiCertificate loaded = UaPkiCertificate::fromDERFile(dir.file("own.der").c_str());
    EXPECT_TRUE(loaded == certificate);
    EXPECT_TRUE(loaded.isSelfSigned());
    EXPECT_EQ(Text(certificate.thumbPrint().hexText()), Text(loaded.thumbPrint().hexText()));
    // The command line reads the file as DER.
    EXPECT_EQ(0, RunCommand("openssl x509 -inform DER -in '" + dir.file("own.der") + "' -noout > /dev/null 2>&1"));
}

} // namespace
