// The error list, operations on an empty certificate, the small key classes, and use on
// several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <functional>
#include <thread>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>
#include <uapkicpp/uapkirevocationlist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "pki_test_util.h"

using namespace pkt;

namespace
{
// The tests compare the stored texts with this wording exactly, so rewording it in the library
// makes many cases here fail at once.
const std::string NullText = "The certificate is NULL";

TEST(UaPkiErrorList, KeepsTheNewestTen)
{
    // Twelve texts go into a list that holds ten, so "text 1" and "text 2" must drop out and "text
    // 3" to "text 12" come back, oldest first. The first take empties the list, which is why the
    // second finds nothing.
    UaPkiErrorList list;
    for (int i = 1; i <= 12; i++)
    {
        list.addError(UaString(("text " + std::to_string(i)).c_str()));
    }
    std::vector<std::string> expected;
    for (int i = 3; i <= 12; i++)
    {
        expected.push_back("text " + std::to_string(i));
    }
    EXPECT_EQ(expected, Texts(list.take()));
    EXPECT_TRUE(list.take().empty());
}

TEST(UaPkiCertificateErrors, TwelveFailuresKeepTheLastTen)
{
    // The failed load leaves one text and the eleven calls below add eleven more, twelve in total.
    // With room for ten, the load's own text and the first NullText are pushed out.
    UaPkiCertificate certificate = UaPkiCertificate::fromDER(UaByteString());
    for (int i = 0; i < 11; i++)
    {
        certificate.derBytes();
    }
    std::vector<std::string> texts = Texts(certificate.takeErrors());
    EXPECT_EQ(std::vector<std::string>(10, NullText), texts) << "the fromDER text was the oldest and is gone";
    // Taken once: empty the second time.
    EXPECT_TRUE(certificate.takeErrors().empty());
}

// Every reader of an empty certificate gives its empty result and says why, once.
TEST(UaPkiCertificateErrors, EmptyCertificateOperations)
{
    // Each row calls one reader and tells whether its result is the documented empty one. The two
    // dates form a reversed range: validFrom is 4294967295 seconds (2^32 - 1) after 1970 and
    // validTo is 1970 itself, so no moment can lie between them.
    struct
    {
        const char* name;
        std::function<bool(const UaPkiCertificate&)> emptyResult;
        // The exact number of NullText entries the reader must leave: two for isTimeValid, none
        // for isNull, one for the other rows.
        size_t texts;
    } cases[] = {
        {"derBytes", [](const UaPkiCertificate& c) { return c.derBytes().size() == 0; }, 1},
        {"derByteString", [](const UaPkiCertificate& c) { return c.derByteString().isNull(); }, 1},
        {"toDERFile", [](const UaPkiCertificate& c) { return c.toDERFile("/tmp/never-written.der") == -1; }, 1},
        {"toPEMFile", [](const UaPkiCertificate& c) { return c.toPEMFile(UaString("/tmp/never.pem")) == -1; }, 1},
        {"thumbPrint", [](const UaPkiCertificate& c) { return c.thumbPrint().size() == 0; }, 1},
        {"subjectNameHash", [](const UaPkiCertificate& c) { return c.subjectNameHash() == 0; }, 1},
        {"serialNumberText", [](const UaPkiCertificate& c) { return c.serialNumberText().isZeroLength(); }, 1},
        {"subject", [](const UaPkiCertificate& c) { return c.subject().commonName.isZeroLength(); }, 1},
        {"issuer", [](const UaPkiCertificate& c) { return c.issuer().organization.isZeroLength(); }, 1},
        {"commonName", [](const UaPkiCertificate& c) { return c.commonName().isZeroLength(); }, 1},
        {"hasExtension", [](const UaPkiCertificate& c) { return !c.hasExtension(83); }, 1},
        {"extensionText", [](const UaPkiCertificate& c) { return c.extensionText(83).isZeroLength(); }, 1},
        {"extensionInfo",
         [](const UaPkiCertificate& c) {
             // The reader is called once and its result kept, because a call for each field would
             // leave several texts and break the expected count of one.
             UaPkiExtensionInfo info = c.extensionInfo();
             return info.uri.isZeroLength() && info.dnsNames.length() == 0 && info.serialNumber == 0 &&
                    info.validTime == 0;
         },
         1},
        {"publicKey", [](const UaPkiCertificate& c) { return c.publicKey().keySize() == -1; }, 1},
        {"signatureAlgorithm",
         [](const UaPkiCertificate& c) { return c.signatureAlgorithm() == UaPkiCertificate::Signature_Unknown; }, 1},
        {"signatureAlgorithmText", [](const UaPkiCertificate& c) { return c.signatureAlgorithmText().isZeroLength(); },
         1},
        {"validFrom",
         [](const UaPkiCertificate& c) { return Text(c.validFrom().isoText()) == "2106-02-07T06:28:15.000Z"; }, 1},
        {"validTo", [](const UaPkiCertificate& c) { return Text(c.validTo().isoText()) == "1970-01-01T00:00:00.000Z"; },
         1},
        {"isTimeValid", [](const UaPkiCertificate& c) { return !c.isTimeValid(); }, 2},
        {"isSelfIssued", [](const UaPkiCertificate& c) { return !c.isSelfIssued(); }, 1},
        {"isSelfSigned", [](const UaPkiCertificate& c) { return !c.isSelfSigned(); }, 1},
        {"isNull", [](const UaPkiCertificate& c) { return c.isNull(); }, 0},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh certificate for each row keeps the texts of one reader out of the count of the
        // next.
        UaPkiCertificate empty;
        EXPECT_TRUE(c.emptyResult(empty));
        // The parentheses matter: they build a vector of c.texts copies of NullText, and an empty
        // vector when the count is 0.
        EXPECT_EQ(std::vector<std::string>(c.texts, NullText), Texts(empty.takeErrors()));
    }
}

// ----------------------------------------------------------------------------- key classes

TEST(UaPkiKeys, GeneratedKeyAndItsPublicHalf)
{
    UaPkiRsaKey key(2048);
    EXPECT_TRUE(key.isValid());
    UaPkiPublicKey publicKey = key.publicKey();
    EXPECT_EQ(2048, publicKey.keySize());
    EXPECT_EQ(UaPkiPublicKey::KeyType_Rsa, publicKey.keyType());
    EXPECT_TRUE(publicKey.matchesPrivateKey(key.privateKey()));
    // Generating the key, taking its halves and matching them all succeeded, so no text may be
    // left behind.
    EXPECT_TRUE(key.takeErrors().empty());

    // The public half outlives the key object and holds no private part.
    UaPkiPublicKey kept;
    // This private half belongs to the 2048-bit key. It serves first as the stranger that the
    // 1024-bit key must not match, and further down as the partner that the copies must match.
    UaPkiPrivateKey privateKey = key.privateKey();
    {
        // The inner block ends the life of this key while 'kept' goes on. The size check after the
        // block would fail if the public half only pointed into the key object.
        UaPkiRsaKey shortLived(1024);
        kept = shortLived.publicKey();
        EXPECT_FALSE(kept.matchesPrivateKey(privateKey));
    }
    EXPECT_EQ(1024, kept.keySize());
    // The test owns what evpKey returns and frees it below, so a caller that drops the pointer
    // leaks a reference.
    EVP_PKEY* raw = kept.evpKey();
    ASSERT_NE(nullptr, raw);
    // Starting from null keeps the BN_free below correct in both outcomes: it does nothing on null
    // and frees the number if one was found after all.
    BIGNUM* privateExponent = nullptr;
    EXPECT_EQ(0, EVP_PKEY_get_bn_param(raw, OSSL_PKEY_PARAM_RSA_D, &privateExponent)) << "no private exponent";
    BN_free(privateExponent);
    EVP_PKEY_free(raw);

    // Copies and assignment.
    UaPkiPublicKey copy(publicKey);
    EXPECT_TRUE(copy.matchesPrivateKey(privateKey));
    // Assigning an empty key must replace the old one completely, so the size falls back to -1 and
    // the type to unknown.
    copy = UaPkiPublicKey();
    EXPECT_EQ(-1, copy.keySize());
    EXPECT_EQ(UaPkiPublicKey::KeyType_Unknown, copy.keyType());
    UaPkiRsaKey shared = key;
    EXPECT_TRUE(shared.publicKey().matchesPrivateKey(privateKey));
}

TEST(UaPkiKeys, KeyWithoutRsaKey)
{
    // Three ways to get a key object with nothing in it. The constructors report a bad size
    // through the object and its texts, so callers have to ask isValid.
    struct
    {
        const char* name;
        std::function<UaPkiRsaKey()> make;
    } cases[] = {
        {"empty container", [] { return UaPkiRsaKey(); }},
        {"too few bits", [] { return UaPkiRsaKey(100); }},
        {"negative bits", [] { return UaPkiRsaKey(-5); }},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        UaPkiRsaKey key = c.make();
        EXPECT_FALSE(key.isValid());
        UaPkiPublicKey publicKey = key.publicKey();
        EXPECT_EQ(-1, publicKey.keySize());
        EXPECT_EQ(nullptr, publicKey.evpKey());
        // Two absent halves do not count as a pair: the result is false even though both sides are
        // equally empty.
        EXPECT_FALSE(publicKey.matchesPrivateKey(key.privateKey()));
        EXPECT_FALSE(key.takeErrors().empty()) << "the key says why";
    }
}

// ---------------------------------------------------------------------------------- threads

// Copies of one certificate are read on several threads while each thread also fails to load;
// every thread gets its own error texts.
TEST(UaPkiCertificateThreads, CopiesAndErrorTextsOnSeveralThreads)
{
    UaPkiCertificate shared = UaPkiCertificate::fromDERFile(CertPath("leaf.der").c_str());
    // This must stop the test before any thread starts. Returning later, with threads not yet
    // joined, would destroy joinable std::thread objects and end the whole process.
    ASSERT_FALSE(shared.isNull());
    const std::string thumb = Text(shared.thumbPrint().hexText());
    Bytes der = ReadFile(CertPath("leaf.der"));
    // The threads only count their failures, and the main thread makes the one assertion after all
    // of them have ended.
    std::atomic<int> failures(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++)
    {
        // The thread number is captured by value because the loop changes t while earlier threads
        // run. The rest is captured by reference, which holds because the threads are joined
        // before those variables go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; i++)
            {
                UaPkiCertificate copy(shared);
                if (Text(copy.thumbPrint().hexText()) != thumb || Text(copy.commonName()) != "Leaf Server")
                {
                    failures++;
                }
                // Each thread cuts the encoding at its own length, half the size plus 0 to 5
                // bytes, so the load has to fail on an incomplete certificate.
                UaPkiCertificate bad =
                    UaPkiCertificate::fromDER(UaByteString((OpcUa_Int32)(der.size() / 2 + (size_t)t), der.data()));
                std::list<UaString> texts = bad.takeErrors();
                if (!bad.isNull() || texts.empty() || texts.front().isZeroLength())
                {
                    failures++;
                }
            }
        });
    }
    // Joining comes before the counter is read, so the total is final.
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
}

// Each thread reads its own OpenSSL errors into its own texts: a text written into a buffer that
// threads share would now and then carry another thread's error code.
TEST(UaPkiErrorList, OpenSslTextsOfSeveralThreadsStayApart)
{
    const int threadCount = 6;
    std::vector<std::string> expected;
    for (int t = 0; t < threadCount; t++)
    {
        char text[256];
        // This call writes into the buffer it is given. The expected texts are made on the main
        // thread, one for each reason code from 100 to 105, and they differ, so a text from a
        // neighbouring thread cannot pass as the right one.
        ERR_error_string_n(ERR_PACK(ERR_LIB_USER, 0, 100 + t), text, sizeof(text));
        expected.push_back(text);
    }
    std::atomic<int> failures(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; t++)
    {
        threads.emplace_back([&, t] {
            // Many rounds give the threads a chance to collide, and the first failure seen ends
            // the loop early in all of them.
            for (int i = 0; i < 20000 && failures.load() == 0; i++)
            {
                UaPkiErrorList list;
                // OpenSSL keeps a separate error queue for each thread, so raising and collecting
                // must happen on the same one.
                ERR_raise(ERR_LIB_USER, 100 + t);
                list.addOpenSslErrors();
                const std::vector<std::string> texts = Texts(list.take());
                // Exactly one text is expected in each round, so collecting must also empty the
                // queue. An error left there would show up as a second text in the next round.
                if (texts != std::vector<std::string>{expected[t]})
                {
                    failures++;
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
}

// A FIFO or a folder where a file is expected is refused at once, never waited on.
TEST(UaPkiFiles, NonRegularFilesAreRefusedWithoutBlocking)
{
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo.der";
    const std::string folder = dir.path() + "/folder.der";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    // The reads run on another thread so that the main thread can notice a hang instead of hanging
    // with them.
    auto reads = std::async(std::launch::async, [&] {
        int refused = 0;
        for (const std::string& path : {fifo, folder})
        {
            UaPkiCertificate der = UaPkiCertificate::fromDERFile(path.c_str());
            UaPkiCertificate pem = UaPkiCertificate::fromPEMFile(path.c_str());
            // Each condition adds 1 when it holds. One path gives up to four refusals, so the FIFO
            // and the folder together give 8.
            refused += der.isNull() && !der.takeErrors().empty();
            refused += pem.isNull();
            refused += UaPkiRevocationList::fromFile(UaString(path.c_str())).isNull();
            refused += !UaPkiRsaKey::fromPEMFile(path.c_str(), nullptr).isValid();
        }
        return refused;
    });
    if (reads.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    {
        // Opening the write end lets a reader stuck in open continue, and closing it gives that
        // reader end of file. This matters because the destructor of a future from std::async
        // waits for its task, so leaving the test with a blocked read would hang here too.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
        FAIL() << "a read blocked on a FIFO";
    }
    EXPECT_EQ(8, reads.get());
}

} // namespace
