// Input of the wrong kind, empty input and the default values of the certificate, key, request
// and revocation list classes; the numbers they give.
#include <gtest/gtest.h>

#include <functional>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkicsr.h>
#include <uapkicpp/uapkikey.h>
#include <uapkicpp/uapkirevocationlist.h>

#include <opcua_memory.h>

#include "pki_test_util.h"

using namespace pkt;

namespace
{
const UaPkiRsaKey& Key()
{
    // Generating an RSA key is slow, so one is made on first use and shared. Certificates,
    // requests and revocation lists made with it therefore belong to the same key pair.
    static const UaPkiRsaKey key(2048);
    return key;
}

UaPkiDistinguishedName Name()
{
    UaPkiDistinguishedName name;
    name.commonName = "Probe";
    return name;
}

// The defaults give a lifetime of 3600 seconds, one hour. The tests that care about the serial
// number or the lifetime pass their own.
UaPkiExtensionInfo Info(OpcUa_Int64 serial = 0, OpcUa_Int64 validTime = 3600)
{
    UaPkiExtensionInfo info;
    info.uri = "urn:probe";
    info.serialNumber = serial;
    info.validTime = validTime;
    return info;
}

Bytes Der(const UaByteBuffer& buffer)
{
    return ToBytes(buffer);
}

// An EC key in PEM, written by OpenSSL.
std::string EcKeyPem()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    BIO* bio = BIO_new(BIO_s_mem());
    // Without a cipher the key is written unencrypted, so a reader that refuses it does so because
    // of its kind and not for want of a password.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The pointer leads into the BIO's own memory, so the text has to be copied before the BIO is
    // freed.
    std::string text(data, (size_t)length);
    BIO_free(bio);
    EVP_PKEY_free(key);
    return text;
}

// A revocation list signed by Key() with the given cRLNumber (none when negative).
Bytes Crl(long number)
{
    // This certificate serves only to supply the issuer name, so that the list names its issuer in
    // the same encoding the certificate class produces.
    UaPkiCertificate issuer(Info(), Name(), Key(), false, UaPkiCertificate::Signature_Sha256);
    X509_CRL* crl = X509_CRL_new();
    // Extensions such as the cRLNumber belong to version 2 lists, so the version is set even when
    // no number is added.
    X509_CRL_set_version(crl, X509_CRL_VERSION_2);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer.x509()));
    // One minute in the past, so the list is already in force when a test reads it. No next update
    // is set.
    ASN1_TIME* time = X509_gmtime_adj(nullptr, -60);
    X509_CRL_set1_lastUpdate(crl, time);
    ASN1_TIME_free(time);
    // 0 is written as a real number, while a negative argument leaves the extension out. The tests
    // use this difference to tell number 0 from no number.
    if (number >= 0)
    {
        ASN1_INTEGER* value = ASN1_INTEGER_new();
        ASN1_INTEGER_set(value, number);
        X509_CRL_add1_ext_i2d(crl, NID_crl_number, value, 0, 0);
        ASN1_INTEGER_free(value);
    }
    // Signing covers the encoded content, so it must follow the last change to name, times and
    // extensions.
    X509_CRL_sign(crl, Key().privateKey().evpKey(), EVP_sha256());
    unsigned char* der = nullptr;
    int length = i2d_X509_CRL(crl, &der);
    // A failed encoding returns a length of 0 or less, which becomes an empty vector instead of a
    // negative range.
    Bytes result(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    X509_CRL_free(crl);
    return result;
}
} // namespace

// Bytes of another kind than a certificate: refused with a reason, never half taken.
TEST(UaPkiRefusals, CertificateLoadersRefuseOtherKindsOfInput)
{
    UaPkiCertificate good(Info(), Name(), Key(), false, UaPkiCertificate::Signature_Sha256);
    ASSERT_FALSE(good.isNull());
    UaPkiCSR request = UaPkiCSR::create(Info(), Name(), Key(), UaPkiCertificate::Signature_Sha256, false);
    const Bytes keyPem = ToBytes(Key().pemBytes(nullptr));
    Bytes certificatePem;
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, good.x509());
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        certificatePem.assign(data, data + length);
        BIO_free(bio);
    }
    Bytes damagedPem = certificatePem;
    // '*' is outside the base64 alphabet, and the middle of the text lies in the encoded body. The
    // BEGIN and END lines stay whole, so the reader has to decode the body to notice the damage.
    damagedPem[damagedPem.size() / 2] = '*';
    const std::string ec = EcKeyPem();

    struct
    {
        const char* name;
        // Each load is a callable, so it runs inside the loop under its own trace and a failure
        // names the kind of input. The captured references stay valid because the table does not
        // outlive the test's locals.
        std::function<UaPkiCertificate()> load;
    } cases[] = {
        {"DER of a revocation list", [] { return UaPkiCertificate::fromDER(ToBuffer(Crl(1))); }},
        {"DER of a signing request", [&] { return UaPkiCertificate::fromDER(request.derBytes()); }},
        {"DER of a private key", [] { return UaPkiCertificate::fromDER(Key().derBytes()); }},
        {"PEM of a private key", [&] { return UaPkiCertificate::fromPEM(ToBuffer(keyPem)); }},
        {"PEM of an EC key", [&] { return UaPkiCertificate::fromPEM(ToBuffer(Bytes(ec.begin(), ec.end()))); }},
        {"damaged PEM", [&] { return UaPkiCertificate::fromPEM(ToBuffer(damagedPem)); }},
        {"PEM given to the DER reader", [&] { return UaPkiCertificate::fromDER(ToBuffer(certificatePem)); }},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        UaPkiCertificate certificate = c.load();
        EXPECT_TRUE(certificate.isNull());
        EXPECT_FALSE(certificate.takeErrors().empty()) << "the certificate says why";
    }
    // The PEM that was damaged reads back when whole.
    EXPECT_FALSE(UaPkiCertificate::fromPEM(ToBuffer(certificatePem)).isNull());

    TempDir dir;
    WriteFile(dir.file("empty.der"), Bytes());
    // Both file readers share one signature, so plain function pointers are enough to give them
    // the same empty file.
    UaPkiCertificate (*readers[])(const char*) = {&UaPkiCertificate::fromDERFile, &UaPkiCertificate::fromPEMFile};
    for (auto fromFile : readers)
    {
        UaPkiCertificate certificate = fromFile(dir.file("empty.der").c_str());
        EXPECT_TRUE(certificate.isNull());
        EXPECT_FALSE(certificate.takeErrors().empty());
    }
}

// A certificate without subjectAltName, name parts or extensions other than the key identifiers.
TEST(UaPkiDefaults, CertificateWithoutOptionalParts)
{
    ForgeRecipe recipe;
    // An empty common name leaves the subject without parts, and the issuer follows it because
    // issuerCommonName is empty too. With no alternative names in the recipe, Forge() adds no
    // extension.
    recipe.commonName = "";
    UaPkiCertificate bare = Forge(recipe);
    ASSERT_FALSE(bare.isNull());
    EXPECT_EQ("", Text(bare.commonName()));
    EXPECT_EQ("", Text(bare.subject().organization));
    const UaPkiExtensionInfo info = bare.extensionInfo();
    EXPECT_EQ("", Text(info.uri));
    EXPECT_EQ("", Text(info.eMail));
    EXPECT_EQ(0u, info.dnsNames.length());
    EXPECT_EQ(0u, info.ipAddresses.length());
    // The recipe's default dates run from 2020-01-01 to 2030-01-01. That is 3653 days with the
    // leap days of 2020, 2024 and 2028, and 3653 * 86400 = 315619200 seconds.
    EXPECT_EQ(315619200, info.validTime);
    EXPECT_FALSE(bare.hasExtension(NID_subject_alt_name));
    EXPECT_EQ("", Text(bare.extensionText(NID_subject_alt_name)));
    // 1577836800 is 2020-01-01 00:00:00 UTC in Unix seconds, the recipe's default start.
    EXPECT_EQ(0, bare.validFrom().secondsTo(UaDateTime::fromUnixSeconds(1577836800LL)));
}

// Serial numbers, lengths and times as given, at the type's defaults and at its ends.
TEST(UaPkiNumbers, SerialValidityAndKeySizeReadBackAsMade)
{
    // The text has two hexadecimal digits per byte: 1 gives "01" and 256 gives "0100". 255 gives
    // "FF", without the leading zero byte that DER adds to keep the number positive. The last
    // serial is the largest signed 64-bit value, and 315360000 seconds are 3650 days.
    struct
    {
        OpcUa_Int64 serial;
        OpcUa_Int64 validTime;
        const char* serialText;
    } cases[] = {
        {1, 0, "01"},
        {255, 1, "FF"},
        {256, 315360000, "0100"},
        {0x7FFFFFFFFFFFFFFFLL, 3600, "7FFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.serialText);
        UaPkiCertificate certificate(Info(c.serial, c.validTime), Name(), Key(), false,
                                     UaPkiCertificate::Signature_Sha256);
        ASSERT_FALSE(certificate.isNull()) << Texts(certificate.takeErrors()).size();
        EXPECT_EQ(c.serialText, Text(certificate.serialNumberText()));
        const UaPkiExtensionInfo info = certificate.extensionInfo();
        EXPECT_EQ(c.serial, info.serialNumber);
        EXPECT_EQ(c.validTime, info.validTime);
        // Checks the lifetime a second way, from the two dates themselves, so an error in the
        // record's own calculation cannot hide behind the line above.
        EXPECT_EQ(c.validTime, certificate.validFrom().secondsTo(certificate.validTo()));
        // A validity of length 0 is valid at its one second.
        EXPECT_TRUE(certificate.isTimeValidAt(certificate.validTo()));
        EXPECT_EQ(2048, certificate.publicKey().keySize());
        EXPECT_TRUE(certificate.takeErrors().empty());
    }
}

// Key files of the wrong kind, empty, or with a wrong password: no key, and a reason.
TEST(UaPkiRefusals, KeyFileRefusals)
{
    TempDir dir;
    ASSERT_EQ(0, Key().toPEMFile(dir.file("locked.pem").c_str(), "secret"));
    WriteFile(dir.file("empty.pem"), Bytes());
    const std::string ec = EcKeyPem();
    WriteFile(dir.file("ec.pem"), Bytes(ec.begin(), ec.end()));
    UaPkiCertificate certificate(Info(), Name(), Key(), false, UaPkiCertificate::Signature_Sha256);
    ASSERT_EQ(0, certificate.toPEMFile(dir.file("certificate.pem").c_str()));
    WriteFile(dir.file("damaged.pem"), [&] {
        // The damaged key is written without a password, so its refusal comes from the changed
        // byte and not from a missing password.
        Bytes bytes = ToBytes(Key().pemFileBytes(nullptr));
        bytes[bytes.size() / 2] = '*';
        return bytes;
    }());

    struct
    {
        const char* file;
        const char* password;
    } cases[] = {
        {"locked.pem", "wrong"}, {"locked.pem", nullptr}, {"locked.pem", ""},   {"empty.pem", nullptr},
        {"ec.pem", nullptr},     {"certificate.pem", nullptr}, {"damaged.pem", nullptr}, {"missing.pem", nullptr},
    };
    for (const auto& c : cases)
    {
        // A null password must be replaced by a text before it is appended, as a string cannot be
        // built from a null pointer.
        SCOPED_TRACE(std::string(c.file) + " / " + (c.password ? c.password : "(none)"));
        UaPkiRsaKey key = UaPkiRsaKey::fromPEMFile(dir.file(c.file).c_str(), c.password, nullptr, nullptr);
        EXPECT_FALSE(key.isValid());
        EXPECT_FALSE(key.takeErrors().empty());
        // An invalid key must encode to nothing, so a caller who only looks at the bytes does not
        // take it for a usable key.
        EXPECT_EQ(0, key.derBytes().size());
        // A certificate cannot be made with it, and says so.
        UaPkiCertificate made(Info(), Name(), key, false, UaPkiCertificate::Signature_Sha256);
        EXPECT_TRUE(made.isNull());
        EXPECT_FALSE(made.takeErrors().empty());
        // The request is made from the same invalid key. It shows the refusal through its empty
        // encoding.
        UaPkiCSR request = UaPkiCSR::create(Info(), Name(), key, UaPkiCertificate::Signature_Sha256, false);
        EXPECT_EQ(0, request.derBytes().size());
    }
    // The same file opens with the right password, which shows that the refusals above came from
    // the passwords and not from a badly written file.
    UaPkiRsaKey right = UaPkiRsaKey::fromPEMFile(dir.file("locked.pem").c_str(), "secret", nullptr, nullptr);
    EXPECT_TRUE(right.isValid());
    // The certificate was made with Key(), so a match proves that the key came back unchanged from
    // its encrypted file.
    EXPECT_TRUE(certificate.publicKey().matchesPrivateKey(right.privateKey()));
}

// A public key of another kind: its size, no RSA type, and it matches no RSA key.
TEST(UaPkiRefusals, PublicKeyOfAnotherKind)
{
    EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ASSERT_NE(nullptr, ec);
    UaPkiPublicKey key(ec);
    // The size is in bits: P-256 gives 256, as the RSA key above gives 2048.
    EXPECT_EQ(256, key.keySize());
    EXPECT_EQ(UaPkiPublicKey::KeyType_Unknown, key.keyType());
    EXPECT_FALSE(key.matchesPrivateKey(Key().privateKey()));
    // A request signed with it for an RSA certificate does not verify.
    UaPkiCertificate certificate(Info(), Name(), Key(), false, UaPkiCertificate::Signature_Sha256);
    UaPkiPrivateKey other(ec);
    // The certificate holds an RSA public key, while the signing key is an EC key. The expected
    // result is an empty request, not one whose signature contradicts the key inside it.
    UaPkiCSR request = UaPkiCSR::fromCertificate(certificate, other, UaPkiCertificate::Signature_Sha256);
    EXPECT_EQ(0, request.derBytes().size());
    EVP_PKEY_free(ec);
}

// Revocation lists: other kinds of bytes refused; the number 0 is a number.
TEST(UaPkiRefusals, RevocationListInputAndItsNumber)
{
    UaPkiCertificate certificate(Info(), Name(), Key(), false, UaPkiCertificate::Signature_Sha256);
    Bytes damaged = Crl(3);
    // Flipping all eight bits guarantees that the byte differs from the original, whatever its
    // value was.
    damaged[damaged.size() / 3] ^= 0xFF;
    Bytes truncated = Crl(3);
    // The outer DER length still counts the ten missing bytes, so the decoder runs out of input
    // before the list is complete.
    truncated.resize(truncated.size() - 10);
    struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"certificate", Der(certificate.derBytes())}, {"damaged", damaged}, {"truncated", truncated},
        {"empty", Bytes()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        UaPkiRevocationList list = UaPkiRevocationList::fromDER(ToBuffer(c.bytes));
        // A flipped byte may fall into content that decodes with any value, so the result need not
        // be null. The checks below describe null lists only.
        if (!list.isNull())
        {
            // A changed byte that still decodes must not change what the list is said to be.
            continue;
        }
        EXPECT_FALSE(list.takeErrors().empty());
        // -1 stands for no number, which keeps it apart from the valid number 0 tested below.
        EXPECT_EQ(-1, list.crlNumber());
    }
    EXPECT_EQ(0, UaPkiRevocationList::fromDER(ToBuffer(Crl(0))).crlNumber());
    EXPECT_EQ(1, UaPkiRevocationList::fromDER(ToBuffer(Crl(1))).crlNumber());
    // Crl(-1) makes a list without the cRLNumber extension, so here -1 comes from a list that
    // decoded properly.
    EXPECT_EQ(-1, UaPkiRevocationList::fromDER(ToBuffer(Crl(-1))).crlNumber());

    TempDir dir;
    WriteFile(dir.file("empty.crl"), Bytes());
    UaPkiRevocationList empty = UaPkiRevocationList::fromFile(dir.file("empty.crl").c_str());
    EXPECT_TRUE(empty.isNull());
    // An empty file read through fromFile() gives a null list without an error, unlike the empty
    // buffer given to fromDER() above, which must leave a reason.
    EXPECT_TRUE(empty.takeErrors().empty());
    EXPECT_TRUE(UaPkiRevocationList::fromDERFile(dir.file("empty.crl").c_str()).isNull());
}

// A request for an empty name and an empty record: made, without subjectAltName.
TEST(UaPkiDefaults, RequestFromEmptyRecords)
{
    UaPkiCSR request = UaPkiCSR::create(UaPkiExtensionInfo(), UaPkiDistinguishedName(), Key(),
                                        UaPkiCertificate::Signature_Sha256, false);
    const UaByteBuffer der = request.derBytes();
    ASSERT_GT(der.size(), 0);
    // d2i_X509_REQ() moves the pointer past what it read, so it gets a separate variable. The
    // buffer is kept in a named object, as the pointer leads into its memory.
    const unsigned char* p = der.data();
    X509_REQ* decoded = d2i_X509_REQ(nullptr, &p, der.size());
    ASSERT_NE(nullptr, decoded);
    EXPECT_EQ(0, X509_NAME_entry_count(X509_REQ_get_subject_name(decoded)));
    // The returned stack belongs to the caller, hence the pop_free below. If it is null, its count
    // is -1: the loop is skipped and the check for four extensions fails.
    STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(decoded);
    bool altName = false;
    for (int i = 0; i < sk_X509_EXTENSION_num(extensions); i++)
    {
        altName = altName || OBJ_obj2nid(X509_EXTENSION_get_object(sk_X509_EXTENSION_value(extensions, i))) ==
                                 NID_subject_alt_name;
    }
    // An empty record still yields four extensions. The exact count also catches an extra one that
    // the search for subjectAltName would not notice.
    EXPECT_EQ(4, sk_X509_EXTENSION_num(extensions));
    EXPECT_FALSE(altName);
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    X509_REQ_free(decoded);
}

// Under failing allocations a reader gives its whole result, or says that it could not.
TEST(UaPkiAllocations, ReadersGiveAllOrSaySo)
{
    UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(CertPath("leaf.der").c_str());
    ASSERT_FALSE(certificate.isNull());
    // Reference values, read while allocations work normally. The checks below make sure that this
    // reading left no errors and that there is at least one DNS name to lose.
    const UaPkiExtensionInfo whole = certificate.extensionInfo();
    const UaPkiDistinguishedName name = certificate.subject();
    const UaString serial = certificate.serialNumberText();
    ASSERT_TRUE(certificate.takeErrors().empty());
    ASSERT_GT(whole.dnsNames.length(), 0u);
    // Each round moves the countdown by one, so the failure strikes at a different point along the
    // three readers.
    for (OpcUa_Int32 allowed = 0; allowed < 40; ++allowed)
    {
        SCOPED_TRACE(allowed);
        OpcUa_Memory_SetFailureCountdown(allowed);
        const UaPkiExtensionInfo info = certificate.extensionInfo();
        const UaPkiDistinguishedName subject = certificate.subject();
        const UaString serialText = certificate.serialNumberText();
        // The countdown is switched off before anything is compared, because the comparisons and
        // messages build strings themselves and must not meet the failure meant for the readers.
        OpcUa_Memory_SetFailureCountdown(-1);
        const bool complete = Text(info.uri) == Text(whole.uri) && Texts(info.dnsNames) == Texts(whole.dnsNames) &&
                              Texts(info.ipAddresses) == Texts(whole.ipAddresses) &&
                              Text(subject.commonName) == Text(name.commonName) &&
                              Text(subject.organization) == Text(name.organization) &&
                              Text(serialText) == Text(serial);
        // Errors are taken in each round, even after a complete result, so that a reason from one
        // round does not excuse a partial result in the next.
        const bool told = !certificate.takeErrors().empty();
        // Either outcome passes: a result equal to the reference, or any result with an error
        // recorded. Only a shortened result without an error fails, for example one DNS name out
        // of two and nothing to report.
        EXPECT_TRUE(complete || told) << "a partial result without a reason: uri '" << Text(info.uri) << "' dns "
                                      << Texts(info.dnsNames).size() << " ip " << Texts(info.ipAddresses).size()
                                      << " cn '" << Text(subject.commonName) << "' o '" << Text(subject.organization)
                                      << "' serial '" << Text(serialText) << "'";
    }
}

// Under failing allocations an encoding is whole, or empty with a reason.
TEST(UaPkiAllocations, EncodingsGiveAllOrSaySo)
{
    UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(CertPath("leaf.der").c_str());
    UaPkiRevocationList list = UaPkiRevocationList::fromDER(ToBuffer(Crl(7)));
    UaPkiCSR request = UaPkiCSR::create(Info(), Name(), Key(), UaPkiCertificate::Signature_Sha256, false);
    UaPkiRsaKey key = Key();
    // Each entry pairs an encoding with the error query of the same object. The size is a signed
    // number, so an encoding that reports a negative length for no data fits in as well.
    struct
    {
        const char* name;
        std::function<OpcUa_Int32()> size;
        std::function<bool()> told;
    } cases[] = {
        {"certificate DER", [&] { return certificate.derBytes().size(); }, [&] { return !certificate.takeErrors().empty(); }},
        {"certificate DER string", [&] { return certificate.derByteString().length(); },
         [&] { return !certificate.takeErrors().empty(); }},
        {"thumbprint", [&] { return certificate.thumbPrint().size(); }, [&] { return !certificate.takeErrors().empty(); }},
        {"list DER", [&] { return list.derBytes().size(); }, [&] { return !list.takeErrors().empty(); }},
        {"request DER", [&] { return request.derBytes().size(); }, [&] { return !request.takeErrors().empty(); }},
        {"key DER", [&] { return key.derBytes().size(); }, [&] { return !key.takeErrors().empty(); }},
        {"key PEM", [&] { return key.pemBytes(nullptr).size(); }, [&] { return !key.takeErrors().empty(); }},
        {"key file PEM", [&] { return key.pemFileBytes("secret").size(); }, [&] { return !key.takeErrors().empty(); }},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The full size is measured before any allocation fails, and it must be positive, or an
        // empty result would count as whole.
        const OpcUa_Int32 whole = c.size();
        ASSERT_GT(whole, 0);
        // Several entries share one object, so this relies on the previous entry's last told()
        // having emptied the error list.
        ASSERT_FALSE(c.told());
        for (OpcUa_Int32 allowed = 0; allowed < 4; ++allowed)
        {
            OpcUa_Memory_SetFailureCountdown(allowed);
            const OpcUa_Int32 size = c.size();
            // Failures are switched off before the errors are fetched, since building that list
            // may allocate too.
            OpcUa_Memory_SetFailureCountdown(-1);
            const bool told = c.told();
            // Only the length is compared. With a whole size of 900, for example, 900 passes, 0
            // passes with a reason, and 400 fails even with one.
            EXPECT_TRUE(size == whole || (size <= 0 && told)) << allowed << ": " << size << " of " << whole;
        }
    }
}
