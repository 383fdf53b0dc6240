// Reading certificates: names, serial, thumbprint, hash, extension texts, subjectAltName,
// validity times, signature algorithm, public key and self-signed detection.
#include <gtest/gtest.h>

#include <cctype>

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <uapkicpp/uapkicertificate.h>
#include "pki_test_util.h"

using namespace pkt;

namespace
{
UaPkiCertificate Load(const char* file)
{
    UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(CertPath(file).c_str());
    EXPECT_FALSE(certificate.isNull()) << file;
    return certificate;
}

std::string Iso(const UaDateTime& time)
{
    return Text(time.isoText());
}

// Colon-separated pairs of upper-case hex digits, e.g. "E7:CA:58".
bool IsKeyIdText(const std::string& text)
{
    if (text.size() < 2 || (text.size() + 1) % 3 != 0)
    {
        return false;
    }
    for (size_t i = 0; i < text.size(); i++)
    {
        char c = text[i];
        bool ok = i % 3 == 2 ? c == ':' : (std::isdigit((unsigned char)c) || (c >= 'A' && c <= 'F'));
        if (!ok)
        {
            return false;
        }
    }
    return true;
}

std::string Trimmed(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \n");
    size_t end = text.find_last_not_of(" \n");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// ------------------------------------------------------------------------------------- names

TEST(UaPkiCertificateRead, SubjectAndIssuerFields)
{
    UaPkiCertificate leaf = Load("leaf.der");
    UaPkiDistinguishedName subject = leaf.subject();
    EXPECT_EQ("Kestrova Tests", Text(subject.organization));
    EXPECT_EQ("Client Lab", Text(subject.organizationUnit));
    EXPECT_EQ("M\xC3\xBCnchen", Text(subject.locality));
    EXPECT_EQ("Bavaria", Text(subject.state));
    EXPECT_EQ("DE", Text(subject.country));
    EXPECT_EQ("Leaf Server", Text(subject.commonName));
    EXPECT_EQ("example", Text(subject.domainComponent));
    EXPECT_EQ("Leaf Server", Text(leaf.commonName()));

    UaPkiDistinguishedName issuer = leaf.issuer();
    EXPECT_EQ("Kestrova Tests", Text(issuer.organization));
    EXPECT_EQ("Test Root CA", Text(issuer.commonName));
    for (const UaString* part : {&issuer.organizationUnit, &issuer.locality, &issuer.state, &issuer.country,
                                 &issuer.domainComponent})
    {
        EXPECT_TRUE(part->isZeroLength());
    }
    leaf.takeErrors();
}

// --------------------------------------------------------------------------------- identity

TEST(UaPkiCertificateRead, SerialThumbprintAndHashAgreeWithTheCommandLine)
{
    struct
    {
        const char* file;
        const char* prefix;
    } cases[] = {{"leaf.der", "leaf"}, {"plain.der", "plain"}};
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        UaPkiCertificate certificate = Load(c.file);
        std::string prefix = c.prefix;

        // Whole bytes, as the command line shows them: "0123..." for a first byte of 0x01.
        EXPECT_EQ(Expected(prefix + ".serial"), Text(certificate.serialNumberText()));

        UaByteBuffer thumb = certificate.thumbPrint();
        EXPECT_EQ(20, thumb.size());
        EXPECT_EQ(Expected(prefix + ".sha1"), Text(thumb.hexText()));
        EXPECT_EQ(40, thumb.hexText().byteSize());
        EXPECT_TRUE(thumb == UaPkiCertificate::computeThumbPrint(certificate.derBytes()));
        EXPECT_TRUE(certificate.takeErrors().empty());
    }
    EXPECT_EQ(std::stoul(Expected("leaf.hash"), nullptr, 16), Load("leaf.der").subjectNameHash());
    EXPECT_EQ(std::stoul(Expected("ca.hash"), nullptr, 16), Load("ca.der").subjectNameHash());
    // The digest of no bytes.
    EXPECT_EQ("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
              Text(UaPkiCertificate::computeThumbPrint(UaByteBuffer()).hexText()));
}

// ------------------------------------------------------------------------------- extensions

TEST(UaPkiCertificateRead, ExtensionTextsHoldOpenSslsWords)
{
    UaPkiCertificate leaf = Load("leaf.der");
    struct
    {
        int nid;
        std::vector<std::string> parts;
    } cases[] = {
        {NID_key_usage, {"Digital Signature", "Non Repudiation", "Key Encipherment", "Data Encipherment"}},
        {NID_ext_key_usage, {"TLS Web Server Authentication", "TLS Web Client Authentication"}},
        {NID_basic_constraints, {"CA:FALSE"}},
        {NID_subject_alt_name, {"urn:kestrova:leaf", "leaf.example.org", "127.0.0.1"}},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.nid);
        EXPECT_TRUE(leaf.hasExtension(c.nid));
        UaString text = leaf.extensionText(c.nid);
        for (const std::string& part : c.parts)
        {
            EXPECT_TRUE(Contains(text, part)) << Text(text) << " lacks " << part;
        }
    }
    EXPECT_FALSE(Contains(leaf.extensionText(NID_key_usage), "Certificate Sign"));

    // Key identifiers as colon-separated upper-case hex pairs; the leaf's authority key id is
    // the authority's subject key id.
    std::string subjectKeyId = Trimmed(Text(leaf.extensionText(NID_subject_key_identifier)));
    EXPECT_TRUE(IsKeyIdText(subjectKeyId)) << subjectKeyId;
    std::string caKeyId = Trimmed(Text(Load("ca.der").extensionText(NID_subject_key_identifier)));
    EXPECT_TRUE(IsKeyIdText(caKeyId)) << caKeyId;
    EXPECT_TRUE(Contains(leaf.extensionText(NID_authority_key_identifier), caKeyId));
    EXPECT_TRUE(leaf.takeErrors().empty());

    // Missing extensions: empty text, false.
    UaPkiCertificate plain = Load("plain.der");
    EXPECT_FALSE(plain.hasExtension(NID_ext_key_usage));
    EXPECT_TRUE(plain.extensionText(NID_ext_key_usage).isZeroLength());
    EXPECT_TRUE(plain.extensionText(NID_subject_alt_name).isZeroLength());
    // An identifier that is no NID at all.
    EXPECT_FALSE(plain.hasExtension(-7));
    EXPECT_TRUE(plain.extensionText(-7).isZeroLength());
}

TEST(UaPkiCertificateRead, ExtensionInfoOfAFullSubjectAltName)
{
    UaPkiCertificate leaf = Load("leaf.der");
    UaPkiExtensionInfo info = leaf.extensionInfo();
    EXPECT_EQ("urn:kestrova:leaf", Text(info.uri));
    EXPECT_EQ((std::vector<std::string>{"leaf.example.org", "localhost"}), Texts(info.dnsNames));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "10.0.20.3", "0000:0000:0000:0000:0000:0000:0000:0001"}),
              Texts(info.ipAddresses));
    EXPECT_EQ("ops@example.org", Text(info.eMail));
    EXPECT_EQ(0x1A2B3C, info.serialNumber);
    EXPECT_EQ(315619200, info.validTime); // 2020-01-01 to 2030-01-01
    EXPECT_EQ(0, info.validFromOffset);
    EXPECT_TRUE(leaf.takeErrors().empty());
}

TEST(UaPkiCertificateRead, ExtensionInfoWithoutSubjectAltName)
{
    UaPkiCertificate plain = Load("plain.der");
    UaPkiExtensionInfo info = plain.extensionInfo();
    EXPECT_TRUE(info.uri.isZeroLength());
    EXPECT_EQ(0u, info.dnsNames.length());
    EXPECT_EQ(0u, info.ipAddresses.length());
    EXPECT_TRUE(info.eMail.isZeroLength());
    EXPECT_EQ(-1, info.serialNumber) << "a serial of more than 64 bits does not fit";
    EXPECT_EQ(3650LL * 86400, info.validTime);
    plain.takeErrors();
}

TEST(UaPkiCertificateRead, SubjectAltNameEntries)
{
    const std::string ipv6 = std::string("\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x0a\xbc\xde\xf0", 16);
    struct
    {
        const char* name;
        std::vector<std::pair<int, std::string>> entries;
        std::string uri;
        std::vector<std::string> dns;
        std::vector<std::string> ips;
        std::string eMail;
    } cases[] = {
        {"IPv4 without leading zeros",
         {{GEN_URI, "urn:a"}, {GEN_IPADD, std::string("\x0a\x00\x00\x01", 4)}, {GEN_IPADD, "\xff\xfe\x09\x63"}},
         "urn:a", {}, {"10.0.0.1", "255.254.9.99"}, ""},
        {"IPv6 groups in full", {{GEN_IPADD, ipv6}}, "", {}, {"2001:0DB8:0000:0000:0000:0000:0ABC:DEF0"}, ""},
        {"address of another length", {{GEN_IPADD, "\x01\x02\x03\x04\x05"}, {GEN_IPADD, ""}}, "", {}, {"", ""}, ""},
        {"later URI and e-mail replace earlier ones",
         {{GEN_URI, "urn:first"}, {GEN_EMAIL, "a@x"}, {GEN_URI, "urn:second"}, {GEN_EMAIL, "b@x"}},
         "urn:second", {}, {}, "b@x"},
        {"DNS names in order", {{GEN_DNS, "one"}, {GEN_DNS, "two"}, {GEN_DNS, "three"}}, "", {"one", "two", "three"},
         {}, ""},
        {"other kinds skipped", {{GEN_DIRNAME, "Someone"}, {GEN_DNS, "host"}}, "", {"host"}, {}, ""},
        // A zero byte would let "good.example" stand for "good.example\0.evil.example".
        {"zero byte in a name gives an empty text",
         {{GEN_DNS, std::string("good.example\0.evil.example", 26)}, {GEN_URI, std::string("urn:x\0y", 7)}}, "",
         {""}, {}, ""},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ForgeRecipe recipe;
        recipe.altNames = c.entries;
        UaPkiCertificate certificate = Forge(recipe);
        ASSERT_FALSE(certificate.isNull());
        UaPkiExtensionInfo info = certificate.extensionInfo();
        EXPECT_EQ(c.uri, Text(info.uri));
        EXPECT_EQ(c.dns, Texts(info.dnsNames));
        EXPECT_EQ(c.ips, Texts(info.ipAddresses));
        EXPECT_EQ(c.eMail, Text(info.eMail));
        EXPECT_EQ(7, info.serialNumber);
    }
}

// A certificate as large as a message may carry: every entry read, in order.
TEST(UaPkiCertificateRead, ManySubjectAltNameEntries)
{
    ForgeRecipe recipe;
    const int count = 20000;
    for (int i = 0; i < count; i++)
    {
        recipe.altNames.push_back({GEN_DNS, "host" + std::to_string(i)});
        recipe.altNames.push_back({GEN_IPADD, std::string("\x0a\x00", 2) + char(i >> 8) + char(i & 255)});
    }
    UaPkiCertificate certificate = Forge(recipe);
    ASSERT_FALSE(certificate.isNull());
    UaPkiExtensionInfo info = certificate.extensionInfo();
    ASSERT_EQ((OpcUa_UInt32)count, info.dnsNames.length());
    ASSERT_EQ((OpcUa_UInt32)count, info.ipAddresses.length());
    EXPECT_EQ("host0", Text(UaString(info.dnsNames[0])));
    EXPECT_EQ("host19999", Text(UaString(info.dnsNames[count - 1])));
    EXPECT_EQ("10.0.78.31", Text(UaString(info.ipAddresses[count - 1])));
}

// --------------------------------------------------------------------------------- validity

TEST(UaPkiCertificateRead, CertificateTimes)
{
    const std::string unreadableFrom = "2106-02-07T06:28:15.000Z";
    const std::string unreadableTo = "1970-01-01T00:00:00.000Z";
    struct
    {
        const char* text;
        bool utc;
        const char* iso; // null: not readable
    } cases[] = {
        // Two-digit years as RFC 5280 and OpenSSL's verification read them: 50 to 99 are 19YY.
        {"691231235959Z", true, "1969-12-31T23:59:59.000Z"},
        {"700101000000Z", true, "1970-01-01T00:00:00.000Z"},
        {"491231235959Z", true, "2049-12-31T23:59:59.000Z"},
        {"500101000000Z", true, "1950-01-01T00:00:00.000Z"},
        {"200229120000Z", true, "2020-02-29T12:00:00.000Z"},
        {"20991231235959Z", false, "2099-12-31T23:59:59.000Z"},
        {"21060207062816Z", false, "2106-02-07T06:28:16.000Z"},
        {"20200101000000.123Z", false, "2020-01-01T00:00:00.123Z"},
        {"20200101000000.5Z", false, "2020-01-01T00:00:00.500Z"},
        {"20200101000000.987654Z", false, "2020-01-01T00:00:00.987Z"},
        {"16010101000000Z", false, "1601-01-01T00:00:00.000Z"},
        {"201301000000Z", true, nullptr},
        {"200230000000Z", true, nullptr},
        {"2001010000Z", false, nullptr},
        {"2001010000", true, nullptr},
        {"", true, nullptr},
        {"ABCDEFGHIJKLZ", true, nullptr},
        {"20200101000000Z", true, nullptr}, // GeneralizedTime text tagged as UTCTime
        {"200101000000Z", false, nullptr},  // UTCTime text tagged as GeneralizedTime
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        ForgeRecipe recipe;
        recipe.notBefore = recipe.notAfter = c.text;
        recipe.notBeforeUtc = recipe.notAfterUtc = c.utc;
        recipe.sign = false;
        UaPkiCertificate certificate = Forge(recipe);
        ASSERT_FALSE(certificate.isNull());
        EXPECT_EQ(c.iso ? c.iso : unreadableFrom, Iso(certificate.validFrom()));
        EXPECT_EQ(c.iso ? c.iso : unreadableTo, Iso(certificate.validTo()));
        // Unreadable times give no validity length.
        EXPECT_EQ(0, certificate.extensionInfo().validTime);
    }
}

TEST(UaPkiCertificateRead, ValidityLengthAndBounds)
{
    ForgeRecipe recipe;
    recipe.notBefore = "20200101000000Z";
    recipe.notBeforeUtc = false;
    recipe.notAfter = "300101000000Z";
    UaPkiCertificate certificate = Forge(recipe);
    // No subjectAltName: serial and validity length all the same.
    EXPECT_FALSE(certificate.hasExtension(NID_subject_alt_name));
    EXPECT_EQ(7, certificate.extensionInfo().serialNumber);
    EXPECT_EQ(315619200, certificate.extensionInfo().validTime);

    UaDateTime from = certificate.validFrom();
    UaDateTime to = certificate.validTo();
    EXPECT_EQ("2020-01-01T00:00:00.000Z", Iso(from));
    EXPECT_EQ("2030-01-01T00:00:00.000Z", Iso(to));
    // Both bounds belong to the period.
    EXPECT_TRUE(certificate.isTimeValidAt(from));
    EXPECT_TRUE(certificate.isTimeValidAt(to));
    EXPECT_FALSE(certificate.isTimeValidAt(UaDateTime(from.asInt64() - 1)));
    EXPECT_FALSE(certificate.isTimeValidAt(UaDateTime(to.asInt64() + 1)));

    // A certificate that is readable only at one end is never valid.
    recipe.notAfter = "garbage";
    recipe.sign = false;
    UaPkiCertificate broken = Forge(recipe);
    EXPECT_FALSE(broken.isTimeValidAt(UaDateTime::fromUnixSeconds(1700000000)));
    EXPECT_FALSE(broken.isTimeValid());

    // The fixture's leaf: 2020-01-01 to 2030-01-01.
    UaPkiCertificate leaf = Load("leaf.der");
    EXPECT_EQ("2020-01-01T00:00:00.000Z", Iso(leaf.validFrom()));
    EXPECT_EQ("2030-01-01T00:00:00.000Z", Iso(leaf.validTo()));
    bool inPeriod = !(UaDateTime::utcNow() > leaf.validTo());
    EXPECT_EQ(inPeriod, leaf.isTimeValid());
}

// ---------------------------------------------------------------- signature, key, self-signed

TEST(UaPkiCertificateRead, SignatureAlgorithmAndPublicKey)
{
    UaPkiCertificate leaf = Load("leaf.der");
    EXPECT_EQ(UaPkiCertificate::Signature_Sha256, leaf.signatureAlgorithm());
    EXPECT_EQ("RSA-SHA256", Text(leaf.signatureAlgorithmText()));
    UaPkiCertificate plain = Load("plain.der");
    EXPECT_EQ(UaPkiCertificate::Signature_Sha384, plain.signatureAlgorithm());
    EXPECT_EQ("RSA-SHA384", Text(plain.signatureAlgorithmText()));

    UaPkiPublicKey key = leaf.publicKey();
    EXPECT_EQ(2048, key.keySize());
    EXPECT_EQ(UaPkiPublicKey::KeyType_Rsa, key.keyType());
    EXPECT_TRUE(leaf.takeErrors().empty());

    // Unsigned: no signature algorithm.
    ForgeRecipe recipe;
    recipe.sign = false;
    UaPkiCertificate unsigned_ = Forge(recipe);
    EXPECT_EQ(UaPkiCertificate::Signature_Unknown, unsigned_.signatureAlgorithm());
    EXPECT_TRUE(unsigned_.signatureAlgorithmText().isZeroLength());
}

TEST(UaPkiCertificateRead, SelfSignedDetection)
{
    ForgeRecipe otherKey;
    otherKey.signWithOtherKey = true;
    ForgeRecipe otherIssuer;
    otherIssuer.issuerCommonName = "Someone Else";
    struct
    {
        const char* name;
        UaPkiCertificate certificate;
        bool selfIssued;
        bool selfSigned;
    } cases[] = {
        {"authority", Load("ca.der"), true, true},
        {"plain self-signed", Load("plain.der"), true, true},
        {"issued by the authority", Load("leaf.der"), false, false},
        {"self-issued, signed by another key", Forge(otherKey), true, false},
        {"other issuer, own key", Forge(otherIssuer), false, false},
        {"forged self-signed", Forge(ForgeRecipe()), true, true},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.selfIssued, c.certificate.isSelfIssued());
        EXPECT_EQ(c.selfSigned, c.certificate.isSelfSigned());
        // A "no" is an answer, not a failure.
        EXPECT_TRUE(c.certificate.takeErrors().empty());
    }
}

} // namespace
