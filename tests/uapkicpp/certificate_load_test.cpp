// Loading certificates from DER and PEM (memory and files), refusing bad input, saving and
// loading back, copies and comparison.
#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

#include <openssl/x509.h>

#include <uapkicpp/uapkicertificate.h>
#include "pki_test_util.h"

using namespace pkt;

namespace
{
std::string Thumb(const UaPkiCertificate& certificate)
{
    // Hex text compares directly with the stored fingerprints and reads well in a failure message.
    return Text(certificate.thumbPrint().hexText());
}

// --------------------------------------------------------------------------------- loaders

struct LoadCase
{
    const char* name;
    // Name inside the test certificate folder, which CertPath turns into a path.
    const char* file;
    // All loaders take a path, even those that load from memory, so one table can drive every
    // overload.
    std::function<UaPkiCertificate(const std::string& path)> load;
    const char* expectedSha1Key; // null: refused
};

UaPkiCertificate DerString(const std::string& path)
{
    // The memory loaders read the file themselves and hand over its bytes, so here the library
    // sees no path.
    return UaPkiCertificate::fromDER(ToByteString(ReadFile(path)));
}
UaPkiCertificate DerBuffer(const std::string& path)
{
    return UaPkiCertificate::fromDER(ToBuffer(ReadFile(path)));
}
UaPkiCertificate PemString(const std::string& path)
{
    return UaPkiCertificate::fromPEM(ToByteString(ReadFile(path)));
}
UaPkiCertificate PemBuffer(const std::string& path)
{
    return UaPkiCertificate::fromPEM(ToBuffer(ReadFile(path)));
}
UaPkiCertificate DerFileText(const std::string& path)
{
    // Selects the overload for plain C strings; the String variant below goes through UaString.
    // Both exist so that neither overload stays untested.
    return UaPkiCertificate::fromDERFile(path.c_str());
}
UaPkiCertificate DerFileString(const std::string& path)
{
    return UaPkiCertificate::fromDERFile(UaString(path.c_str()));
}
UaPkiCertificate PemFileText(const std::string& path)
{
    return UaPkiCertificate::fromPEMFile(path.c_str());
}
UaPkiCertificate PemFileString(const std::string& path)
{
    return UaPkiCertificate::fromPEMFile(UaString(path.c_str()));
}

TEST(UaPkiCertificateLoad, LoadersAcceptTheirFormAndRefuseTheOther)
{
    // The first eight rows pair each loader with its own format and the last eight must be
    // refused. Accepting rows are spread over two certificates, so a loader that returned a fixed
    // result would be noticed.
    const LoadCase cases[] = {
        {"DER bytes", "leaf.der", DerString, "leaf.sha1"},
        {"DER buffer", "leaf.der", DerBuffer, "leaf.sha1"},
        {"PEM bytes", "leaf.pem", PemString, "leaf.sha1"},
        {"PEM buffer", "leaf.pem", PemBuffer, "leaf.sha1"},
        {"DER file (text path)", "leaf.der", DerFileText, "leaf.sha1"},
        {"DER file (string path)", "plain.der", DerFileString, "plain.sha1"},
        {"PEM file (text path)", "plain.pem", PemFileText, "plain.sha1"},
        {"PEM file (string path)", "leaf.pem", PemFileString, "leaf.sha1"},
        {"PEM text as DER bytes", "leaf.pem", DerString, nullptr},
        {"DER bytes as PEM text", "leaf.der", PemBuffer, nullptr},
        {"PEM file as DER file", "leaf.pem", DerFileText, nullptr},
        {"DER file as PEM file", "leaf.der", PemFileString, nullptr},
        {"private key as PEM certificate", "leaf.key", PemFileText, nullptr},
        {"missing DER file", "missing.der", DerFileString, nullptr},
        {"missing PEM file", "missing.pem", PemFileString, nullptr},
        {"directory as DER file", "ca", DerFileText, nullptr},
    };
    for (const LoadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = CertPath(c.file);
        UaPkiCertificate certificate = c.load(path);
        // The expected fingerprint decides the branch: with a key the load must succeed without
        // leaving texts, and with null it must fail and leave at least one.
        if (c.expectedSha1Key)
        {
            ASSERT_FALSE(certificate.isNull());
            EXPECT_EQ(Expected(c.expectedSha1Key), Thumb(certificate));
            EXPECT_TRUE(certificate.takeErrors().empty());
        }
        else
        {
            EXPECT_TRUE(certificate.isNull());
            EXPECT_FALSE(certificate.takeErrors().empty()) << "a refusal says why";
        }
    }
}

TEST(UaPkiCertificateLoad, NullPathIsRefusedNotDereferenced)
{
    // The cast names the C string overload, the one that could be handed a null pointer.
    UaPkiCertificate der = UaPkiCertificate::fromDERFile(static_cast<const char*>(nullptr));
    UaPkiCertificate pem = UaPkiCertificate::fromPEMFile(static_cast<const char*>(nullptr));
    EXPECT_TRUE(der.isNull());
    EXPECT_TRUE(pem.isNull());
    EXPECT_FALSE(der.takeErrors().empty());
}

TEST(UaPkiCertificateLoad, EmptyInputGivesTheOneKnownText)
{
    const std::string derText = "Error in fromDER: empty ByteString in argument DERdata";
    // Null and zero-length input count as the same mistake, so all three DER rows share one text.
    // Only the PEM row names its own function and argument.
    struct
    {
        const char* name;
        std::function<UaPkiCertificate()> load;
        std::string text;
    } cases[] = {
        {"null byte string", [] { return UaPkiCertificate::fromDER(UaByteString()); }, derText},
        {"empty byte string", [] { return UaPkiCertificate::fromDER(UaByteString(0, nullptr)); }, derText},
        {"empty buffer", [] { return UaPkiCertificate::fromDER(UaByteBuffer()); }, derText},
        {"empty PEM", [] { return UaPkiCertificate::fromPEM(UaByteString()); },
         "Error in fromPEM: empty ByteString in argument PEMdata"},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        UaPkiCertificate certificate = c.load();
        EXPECT_TRUE(certificate.isNull());
        // The whole list is compared, so an extra text, such as one from OpenSSL, would fail the
        // case too.
        EXPECT_EQ(std::vector<std::string>{c.text}, Texts(certificate.takeErrors()));
    }
}

// --------------------------------------------------------------------------------- bad input

// Every proper prefix of a certificate is refused with a reason.
TEST(UaPkiCertificateLoad, EveryTruncationOfDerIsRefused)
{
    Bytes der = ReadFile(CertPath("leaf.der"));
    // Without this guard an empty or tiny file would let the loop below run hardly at all and the
    // test would pass having checked nothing.
    ASSERT_GT(der.size(), 100u);
    // Length 0 is left out because it has its own fixed text, tested above. The full length is
    // left out because it is the valid certificate.
    for (size_t length = 1; length < der.size(); length++)
    {
        // Only the stated length shrinks while the buffer stays whole, so the loader has to
        // respect the length it is given.
        UaPkiCertificate certificate = UaPkiCertificate::fromDER(UaByteString((OpcUa_Int32)length, der.data()));
        // Assertions that stop the test are used here so that a broken loader reports the first
        // bad length and not hundreds of them.
        ASSERT_TRUE(certificate.isNull()) << length;
        ASSERT_FALSE(certificate.takeErrors().empty()) << length;
    }
}

TEST(UaPkiCertificateLoad, MalformedBytesAreRefused)
{
    Bytes der = ReadFile(CertPath("leaf.der"));
    Bytes pem = ReadFile(CertPath("leaf.pem"));
    // The bytes are taken by value, so each row damages its own copy and 'der' stays intact for
    // the next.
    auto changed = [](Bytes bytes, size_t index, unsigned char value) {
        bytes[index] = value;
        return bytes;
    };
    // The header announces 0x7FFFFFFF bytes of content, yet only two follow. The loader must
    // compare the claim with what is there and not act on it.
    Bytes hugeLength = {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x30, 0x00};
    Bytes pemHalf(pem.begin(), pem.begin() + (long)pem.size() / 2);
    // This body fails while the base64 is being read, before there is any DER to parse.
    std::string pemGarbageText = "-----BEGIN CERTIFICATE-----\n!!!!not base64!!!!\n-----END CERTIFICATE-----\n";
    // This body is valid base64: eight letters A decode to six zero bytes. The PEM step therefore
    // succeeds and the refusal has to come from parsing the certificate.
    std::string pemNotCertText = "-----BEGIN CERTIFICATE-----\nAAAAAAAA\n-----END CERTIFICATE-----\n";
    Bytes pemGarbage(pemGarbageText.begin(), pemGarbageText.end());
    Bytes pemNotCert(pemNotCertText.begin(), pemNotCertText.end());
    Bytes noise;
    for (int i = 0; i < 2000; i++)
    {
        // A formula instead of a random source gives the same bytes on each run: 0, 138, 25 and so
        // on, all below 251. The largest product is about 15.8 million, far inside the range of
        // int.
        noise.push_back((unsigned char)(i * 7919 % 251));
    }

    // The changed offsets suit a certificate whose outer length takes two bytes, with the header
    // 30 82 hi lo: offset 0 is the outer tag, 3 the low length byte and 4 the tag of the first
    // inner element.
    struct
    {
        const char* name;
        Bytes bytes;
        // Chooses the loader, so the same noise can be tried both as DER and as PEM.
        bool pem;
    } cases[] = {
        {"one zero byte", Bytes{0}, false},
        {"wrong outer tag", changed(der, 0, 0x31), false},
        {"outer length too long", changed(der, 3, (unsigned char)(der[3] + 1)), false},
        {"length claims 2 GiB", hugeLength, false},
        {"inner tag broken", changed(der, 4, 0x04), false},
        {"noise", noise, false},
        {"PEM cut in half", pemHalf, true},
        {"PEM with garbage body", pemGarbage, true},
        {"PEM whose body is no certificate", pemNotCert, true},
        {"noise as PEM", noise, true},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        UaPkiCertificate certificate =
            c.pem ? UaPkiCertificate::fromPEM(ToByteString(c.bytes)) : UaPkiCertificate::fromDER(ToByteString(c.bytes));
        EXPECT_TRUE(certificate.isNull());
        EXPECT_FALSE(certificate.takeErrors().empty());
        // The same bytes from a file.
        TempDir dir;
        // The folder is made anew for each case, so the fixed name "bad" never meets a file from
        // an earlier one.
        WriteFile(dir.file("bad"), c.bytes);
        UaPkiCertificate fromFile = c.pem ? UaPkiCertificate::fromPEMFile(dir.file("bad").c_str())
                                          : UaPkiCertificate::fromDERFile(dir.file("bad").c_str());
        EXPECT_TRUE(fromFile.isNull());
        EXPECT_FALSE(fromFile.takeErrors().empty());
    }
}

// A chain as servers send it (certificate, then its issuers) gives the first certificate.
TEST(UaPkiCertificateLoad, ChainGivesItsFirstCertificate)
{
    Bytes chain = ReadFile(CertPath("leaf.der"));
    Bytes ca = ReadFile(CertPath("ca.der"));
    // The two encodings are simply joined end to end. The loader has to stop where the first one's
    // outer length ends and accept the bytes after it, whereas a missing byte is refused.
    chain.insert(chain.end(), ca.begin(), ca.end());
    UaPkiCertificate certificate = UaPkiCertificate::fromDER(ToByteString(chain));
    ASSERT_FALSE(certificate.isNull());
    EXPECT_EQ(Expected("leaf.sha1"), Thumb(certificate));
}

// ------------------------------------------------------------------------------ save and load

TEST(UaPkiCertificateLoad, SavedFilesLoadBackEqual)
{
    // One certificate serves all the save functions below, which capture it by reference, and its
    // error list is checked once at the end of the test.
    UaPkiCertificate original = UaPkiCertificate::fromDERFile(CertPath("leaf.der").c_str());
    ASSERT_FALSE(original.isNull());
    TempDir dir;
    struct
    {
        const char* name;
        std::function<int(const std::string&)> save;
        std::function<UaPkiCertificate(const std::string&)> load;
    } cases[] = {
        {"DER, text path", [&](const std::string& p) { return original.toDERFile(p.c_str()); }, DerFileText},
        {"DER, string path", [&](const std::string& p) { return original.toDERFile(UaString(p.c_str())); },
         DerFileString},
        {"PEM, text path", [&](const std::string& p) { return original.toPEMFile(p.c_str()); }, PemFileText},
        {"PEM, string path", [&](const std::string& p) { return original.toPEMFile(UaString(p.c_str())); },
         PemFileString},
        {"PEM read from memory", [&](const std::string& p) { return original.toPEMFile(p.c_str()); }, PemBuffer},
    };
    int n = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The counter gives each case a file of its own, so a save that wrote nothing could not be
        // hidden by the file of an earlier case.
        std::string path = dir.file("saved" + std::to_string(n++));
        ASSERT_EQ(0, c.save(path));
        UaPkiCertificate loaded = c.load(path);
        ASSERT_FALSE(loaded.isNull());
        EXPECT_TRUE(loaded == original);
        // Comparing the encodings as well keeps the result from resting on the equality operator
        // alone.
        EXPECT_EQ(ToBytes(original.derBytes()), ToBytes(loaded.derBytes()));
    }
    // The DER file holds exactly the encoding.
    ASSERT_EQ(0, original.toDERFile(dir.file("exact.der").c_str()));
    EXPECT_EQ(ReadFile(CertPath("leaf.der")), ReadFile(dir.file("exact.der")));
    // None of the saves or reads above may have left a text, since they all succeeded.
    EXPECT_TRUE(original.takeErrors().empty());
}

TEST(UaPkiCertificateLoad, SavingToAnUnwritablePlaceFails)
{
    UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(CertPath("leaf.der").c_str());
    TempDir dir;
    // Three different reasons to fail: a parent folder that does not exist, a path that is itself
    // a folder, and an empty path.
    const std::string paths[] = {dir.file("no/such/folder/x.der"), dir.path(), std::string()};
    for (const std::string& path : paths)
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(-1, certificate.toDERFile(path.c_str()));
        // Taking the texts after each call empties the list, so the next check can only be met by
        // a text from the next call.
        EXPECT_FALSE(certificate.takeErrors().empty());
        EXPECT_EQ(-1, certificate.toPEMFile(UaString(path.c_str())));
        EXPECT_FALSE(certificate.takeErrors().empty());
    }
    // A full device: the write fails when the buffered bytes are flushed.
    if (access("/dev/full", W_OK) == 0)
    {
        // Opening this device works and only the writing fails, so a save that checks just the
        // open would wrongly report 0.
        EXPECT_EQ(-1, certificate.toDERFile("/dev/full"));
        EXPECT_FALSE(certificate.takeErrors().empty());
        EXPECT_EQ(-1, certificate.toPEMFile("/dev/full"));
        EXPECT_FALSE(certificate.takeErrors().empty());
    }
}

TEST(UaPkiCertificateLoad, DerByteStringAndBytesAgree)
{
    Bytes der = ReadFile(CertPath("leaf.der"));
    UaPkiCertificate certificate = UaPkiCertificate::fromDER(ToByteString(der));
    UaByteString asString = certificate.derByteString();
    // The length must be right before the next line uses it to build a range over the data.
    ASSERT_EQ((OpcUa_Int32)der.size(), asString.length());
    EXPECT_EQ(der, Bytes(asString.data(), asString.data() + asString.length()));
    EXPECT_EQ(der, ToBytes(certificate.derBytes()));
}

// ---------------------------------------------------------------------- copies and comparison

TEST(UaPkiCertificateLoad, CopiesShareTheCertificateNotTheErrors)
{
    UaPkiCertificate loaded = UaPkiCertificate::fromDERFile(CertPath("leaf.der").c_str());
    // This failed load leaves one text in 'failed', which the assignment further down must not
    // remove.
    UaPkiCertificate failed = UaPkiCertificate::fromDER(UaByteString());
    ASSERT_FALSE(loaded.isNull());

    // The text matters more than the answer: 'loaded' must hold one, or the empty list of the copy
    // would prove nothing.
    loaded.hasExtension(-12345); // leaves a text in 'loaded'
    UaPkiCertificate copy(loaded);
    // Equal pointers show that both objects refer to the same X509, not to two with the same
    // content.
    EXPECT_EQ(loaded.x509(), copy.x509());
    EXPECT_TRUE(copy.takeErrors().empty()) << "a copy starts without texts";

    // Assignment shares the handle and keeps the target's own texts.
    failed = loaded;
    EXPECT_EQ(loaded.x509(), failed.x509());
    // The one text is from the failed load at the top. 'loaded' still holds its own, so a count of
    // 2 would mean that assignment had merged the lists, and 0 that it had cleared or replaced
    // them.
    EXPECT_EQ(1u, failed.takeErrors().size());

    // Self-assignment changes nothing.
    UaPkiCertificate& alias = copy;
    // Through the reference, the assignment meets its own object as the source. Releasing the old
    // handle before taking the new one could destroy the certificate here.
    copy = alias;
    EXPECT_EQ(loaded.x509(), copy.x509());

    // Assigning an empty certificate empties the target.
    copy = UaPkiCertificate();
    EXPECT_TRUE(copy.isNull());
    // Emptying one object gives up only its own share, so the others keep their certificate.
    EXPECT_FALSE(loaded.isNull());
}

TEST(UaPkiCertificateLoad, FromHandleTakesItsOwnReference)
{
    Bytes der = ReadFile(CertPath("leaf.der"));
    // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a separate
    // variable.
    const unsigned char* p = der.data();
    X509* handle = d2i_X509(nullptr, &p, (long)der.size());
    ASSERT_NE(nullptr, handle);
    // The caller still owns its reference after this and must free it, as the next line does.
    // Reading the fingerprint afterwards would touch freed memory if the constructor had merely
    // stored the pointer.
    UaPkiCertificate certificate(handle);
    X509_free(handle); // the object keeps the certificate alive
    EXPECT_EQ(Expected("leaf.sha1"), Thumb(certificate));
    // A null handle is allowed and gives an empty certificate.
    EXPECT_TRUE(UaPkiCertificate(static_cast<X509*>(nullptr)).isNull());
}

TEST(UaPkiCertificateLoad, Equality)
{
    Bytes der = ReadFile(CertPath("leaf.der"));
    // The same certificate is loaded three times from different forms, so equality has to come
    // from the content and not from a shared handle.
    UaPkiCertificate a = UaPkiCertificate::fromDER(ToByteString(der));
    UaPkiCertificate b = UaPkiCertificate::fromDER(ToBuffer(der));
    UaPkiCertificate pem = UaPkiCertificate::fromPEMFile(CertPath("leaf.pem").c_str());
    UaPkiCertificate other = UaPkiCertificate::fromDERFile(CertPath("ca.der").c_str());
    UaPkiCertificate empty1, empty2;
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == pem);
    EXPECT_FALSE(a != b);
    EXPECT_FALSE(a == other);
    EXPECT_TRUE(a != other);
    EXPECT_FALSE(a == empty1);
    EXPECT_FALSE(empty1 == a);
    EXPECT_FALSE(empty1 == empty2);
    // An empty certificate equals nothing, not even itself. Code that searches with == will
    // therefore never find an empty entry and should ask isNull instead.
    EXPECT_FALSE(empty1 == empty1);
}

} // namespace
