// The trust list object against trust lists of the test server.
#include <gtest/gtest.h>

#include <cstdlib>

#include <uabase/uastacksetup.h>
#include <uaclient/uafileobject.h>
#include <uaclient/uatrustlistobject.h>
#include "objects_fixture.h"

using namespace objectstest;

namespace {

// One server runs for the whole suite and every test gets a fresh session to it. What a test
// writes into the server's lists outlasts its session, so a test that needs known content writes
// it first. Besides results, the tests check the server's log of calls: they note its size, run an
// operation and look at the entries added since.
class TrustListTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initStack();
        setup = new ServerSetup{{"server_objects.js"}, {}, "", {}};
        // The raw pointer takes over ownership, which TearDownTestSuite ends with delete.
        server = startServer(*setup).release();
    }
    static void TearDownTestSuite()
    {
        // The server goes first so that its PKI folder is not removed beneath it, and setup goes
        // last because its pkiDir is still needed for the command.
        delete server;
        server = nullptr;
        std::system(("rm -rf '" + setup->pkiDir + "'").c_str());
        delete setup;
    }

    void SetUp() override
    {
        // Stops here if the server did not start; the next line would otherwise use a null
        // pointer.
        ASSERT_TRUE(server);
        session = connectPlain(server->endpointUrl());
        ASSERT_TRUE(session->isServerConnected());
        openList = serverNode(*session, "Objects.TrustList");
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so there may be no
        // session yet.
        if (session)
        {
            disconnect(*session);
        }
    }

    // Finds the variants of the list that misbehave in a given way: "empty" leads to the node
    // Objects.TrustList.empty.
    UaNodeId faultList(const char* fault)
    {
        return serverNode(*session, (std::string("Objects.TrustList.") + fault).c_str());
    }

    // Static because the suite-wide functions that fill and release them are static; all tests of
    // the suite share them.
    static ServerSetup* setup;
    static kestrova::test::TestServer* server;
    std::unique_ptr<UaSession> session;
    UaNodeId openList;
    ServiceSettings settings;
};

ServerSetup* TrustListTest::setup = nullptr;
kestrova::test::TestServer* TrustListTest::server = nullptr;

TEST_F(TrustListTest, WrittenInChunksAndReadBack)
{
    const UaByteString a = makeCertificate("Written A");
    const UaByteString b = makeCertificate("Written B");
    const UaByteString issuer = makeCertificate("Written Issuer");
    const UaByteString crl = makeCrl("Written Issuer");
    // The trusted CRLs are selected by mask 15 but left empty, so an empty list is also sent and
    // read back.
    const UaTrustListValue written = makeTrustList(15, {a, b}, {}, {issuer}, {crl});

    UaTrustListObject trustList(session.get());
    const size_t before = callLog(*session).size();
    // Starts as false, so the true expected below must come from the call.
    OpcUa_Boolean applyChangesRequired = OpcUa_False;
    ASSERT_TRUE(trustList.writeTrustList(settings, openList, written, 1000, applyChangesRequired).isGood());
    EXPECT_EQ(OpcUa_True, applyChangesRequired);

    // Chunks of 1000 bytes and the rest, then CloseAndUpdate and no Close.
    std::vector<std::string> calls = callLogSince(*session, before);
    ASSERT_GE(calls.size(), 3u);
    // Mode 6 is Write (2) plus EraseExisting (4): the new list replaces the old content and is not
    // laid over it.
    EXPECT_EQ("Open TrustList 6", calls.front());
    EXPECT_EQ("CloseAndUpdate", words(calls.back())[0]);
    size_t total = 0;
    // The bounds skip the Open in front and the CloseAndUpdate at the end. With five entries, i
    // runs from 1 to 3: the Writes at 1 and 2 must be full, since i + 2 < 5, while the one at 3
    // carries the rest and may be shorter.
    for (size_t i = 1; i + 1 < calls.size(); i++)
    {
        std::vector<std::string> w = words(calls[i]);
        ASSERT_EQ("Write", w[0]) << calls[i];
        size_t length = std::stoul(w[2]);
        if (i + 2 < calls.size())
        {
            EXPECT_EQ(1000u, length);
        }
        EXPECT_LE(length, 1000u);
        total += length;
    }
    // Mask, four counts and the bytes with their lengths.
    EXPECT_EQ(4u + 4 * 4 + a.length() + b.length() + issuer.length() + crl.length() + 4 * 4, total);

    UaTrustListValue read;
    ASSERT_TRUE(trustList.readTrustList(settings, openList, 15, read).isGood());
    EXPECT_EQ(15u, read.specifiedLists());
    EXPECT_EQ(trustedCertificatesOf(written), trustedCertificatesOf(read));
    EXPECT_TRUE(trustedCrlsOf(read).empty());
    EXPECT_EQ(issuerCertificatesOf(written), issuerCertificatesOf(read));
    EXPECT_EQ(issuerCrlsOf(written), issuerCrlsOf(read));

    // Masks select lists; the reading closes the file with Close.
    const size_t beforeRead = callLog(*session).size();
    // The value from the previous read is reused on purpose: its trusted certificates must be gone
    // afterwards, not merged with the new answer.
    ASSERT_TRUE(trustList.readTrustList(settings, openList, 4, read).isGood());
    EXPECT_EQ(4u, read.specifiedLists());
    EXPECT_TRUE(trustedCertificatesOf(read).empty());
    EXPECT_EQ(issuerCertificatesOf(written), issuerCertificatesOf(read));
    calls = callLogSince(*session, beforeRead);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("OpenWithMasks TrustList 4", calls.front());
    EXPECT_EQ("Close", words(calls.back())[0]);
}

TEST_F(TrustListTest, CertificatesAddedAndRemoved)
{
    UaTrustListObject trustList(session.get());
    OpcUa_Boolean apply = OpcUa_False;
    // Empties all four lists, because another test may have left entries in them. A chunk size of
    // 0 sets no size of the caller's own; the chunks then follow the server's byte-string limit.
    ASSERT_TRUE(trustList.writeTrustList(settings, openList, makeTrustList(15, {}, {}, {}, {}), 0, apply).isGood());

    const UaByteString trusted = makeCertificate("Added Trusted");
    const UaByteString issuer = makeCertificate("Added Issuer");
    // The last argument chooses the list: true for the trusted certificates, false for the
    // issuers, as the read below confirms.
    ASSERT_TRUE(trustList.addCertificate(settings, openList, trusted, OpcUa_True).isGood());
    ASSERT_TRUE(trustList.addCertificate(settings, openList, issuer, OpcUa_False).isGood());
    // The caller keeps its bytes.
    EXPECT_GT(trusted.length(), 0);

    UaTrustListValue value;
    ASSERT_TRUE(trustList.readTrustList(settings, openList, 15, value).isGood());
    EXPECT_EQ(std::vector<std::string>({bytesOf(trusted)}), trustedCertificatesOf(value));
    EXPECT_EQ(std::vector<std::string>({bytesOf(issuer)}), issuerCertificatesOf(value));

    // The certificate is named by the hex text of its SHA-1 thumbprint, not by its bytes. The flag
    // must name the list that holds it.
    ASSERT_TRUE(trustList.removeCertificate(settings, openList, sha1Hex(trusted).c_str(), OpcUa_True).isGood());
    ASSERT_TRUE(trustList.readTrustList(settings, openList, 15, value).isGood());
    EXPECT_TRUE(trustedCertificatesOf(value).empty());
    EXPECT_EQ(std::vector<std::string>({bytesOf(issuer)}), issuerCertificatesOf(value));

    // The server's refusals come back as they are.
    EXPECT_EQ(OpcUa_BadInvalidArgument,
              trustList.removeCertificate(settings, openList, sha1Hex(trusted).c_str(), OpcUa_True).statusCode());
    EXPECT_EQ(OpcUa_BadCertificateInvalid,
              trustList.addCertificate(settings, openList, UaByteString(4, (const OpcUa_Byte*)"junk"), OpcUa_True)
                  .statusCode());
    // While the list is open for reading, the server refuses changes.
    UaClientSdk::InternalTrustList reader(session.get());
    // The reader shares the session with the change that is refused, so the lock belongs to the
    // open file and not to the session.
    ASSERT_TRUE(reader.openWithMasks(settings, openList, 15).isGood());
    EXPECT_EQ(OpcUa_BadInvalidState, trustList.addCertificate(settings, openList, trusted, OpcUa_True).statusCode());
    EXPECT_TRUE(reader.close(settings).isGood());
}

TEST_F(TrustListTest, BrokenTrustListFiles)
{
    UaTrustListObject trustList(session.get());
    const UaByteString old = makeCertificate("Old Content");

    // An empty file: Good, and the caller's old content is not passed off as the server's list.
    UaTrustListValue value = makeTrustList(1, {old}, {}, {}, {});
    size_t before = callLog(*session).size();
    ASSERT_TRUE(trustList.readTrustList(settings, faultList("empty"), 15, value).isGood());
    EXPECT_EQ(0u, value.specifiedLists());
    EXPECT_TRUE(trustedCertificatesOf(value).empty());
    EXPECT_EQ("Close", words(callLogSince(*session, before).back())[0]);

    // Bytes that are no trust list: BadStructureMissing, the caller's value unchanged.
    value = makeTrustList(1, {old}, {}, {}, {});
    before = callLog(*session).size();
    EXPECT_EQ(OpcUa_BadStructureMissing,
              trustList.readTrustList(settings, faultList("garbage"), 15, value).statusCode());
    EXPECT_EQ(1u, value.specifiedLists());
    EXPECT_EQ(std::vector<std::string>({bytesOf(old)}), trustedCertificatesOf(value));
    EXPECT_EQ("Close", words(callLogSince(*session, before).back())[0]);

    // Null arrays are empty lists.
    value = makeTrustList(1, {old}, {}, {}, {});
    ASSERT_TRUE(trustList.readTrustList(settings, faultList("null-arrays"), 15, value).isGood());
    // The mask still says 15: the lists were delivered and are empty, unlike the empty file above,
    // where no list was specified at all.
    EXPECT_EQ(15u, value.specifiedLists());
    EXPECT_TRUE(trustedCertificatesOf(value).empty());
    EXPECT_TRUE(issuerCrlsOf(value).empty());

    // A file that never ends is given up at four times the stack's byte-string limit.
    value = makeTrustList(1, {old}, {}, {}, {});
    before = callLog(*session).size();
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded,
              trustList.readTrustList(settings, faultList("endless"), 15, value).statusCode());
    std::vector<std::string> calls = callLogSince(*session, before);
    size_t reads = 0;
    for (const std::string& call : calls)
    {
        if (words(call)[0] == "Read")
        {
            ++reads;
            // Each Read asks for half the limit. Eight full answers make 8 * 1/2 = 4 times the
            // limit, which is still allowed; the ninth brings 4.5 times and ends the reading,
            // hence nine calls.
            EXPECT_EQ(std::to_string(UaStackSetup::maxByteStringLength() / 2), words(call)[2]);
        }
    }
    EXPECT_EQ(9u, reads);
    EXPECT_EQ("Close", words(calls.back())[0]);
    // Giving up counts as a failure, so the caller's value keeps its mask of 1.
    EXPECT_EQ(1u, value.specifiedLists());

    // A Write failing in the middle: Close, no CloseAndUpdate, applyChangesRequired false.
    OpcUa_Boolean apply = OpcUa_True;
    before = callLog(*session).size();
    // Chunks of 100 bytes make sure that two certificates need more than one Write, so the second
    // one can fail.
    const UaTrustListValue list = makeTrustList(1, {old, makeCertificate("Second")}, {}, {}, {});
    EXPECT_EQ(OpcUa_BadResourceUnavailable,
              trustList.writeTrustList(settings, faultList("second-write-fails"), list, 100, apply).statusCode());
    EXPECT_EQ(OpcUa_False, apply);
    calls = callLogSince(*session, before);
    // Exactly Open, the Write that succeeds, the Write that fails and Close: after the failure no
    // further chunk is sent. Ending with Close and not CloseAndUpdate keeps the server from taking
    // over half a list.
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ("Write TrustList.second-write-fails 100", calls[1]);
    EXPECT_EQ("Write TrustList.second-write-fails failed", calls[2]);
    EXPECT_EQ("Close", words(calls[3])[0]);
}

TEST_F(TrustListTest, ServerErrorsOfOpenReachTheCaller)
{
    UaTrustListObject trustList(session.get());
    UaTrustListValue value;
    EXPECT_EQ(OpcUa_BadNodeIdUnknown,
              trustList.readTrustList(settings, serverNode(*session, "Objects.NoList"), 15, value).statusCode());
    OpcUa_Boolean apply = OpcUa_True;
    EXPECT_EQ(OpcUa_BadNodeIdUnknown,
              trustList.writeTrustList(settings, serverNode(*session, "Objects.NoList"), value, 0, apply).statusCode());
    // Here Open itself failed and the flag keeps its old value, whereas a failure in a later Write
    // sets it to false. Callers should look at the status before the flag.
    EXPECT_EQ(OpcUa_True, apply);

    // A second writer of the same list is refused while the first one holds it.
    UaClientSdk::InternalTrustList holder(session.get());
    // Opened with mode 6, the same as writeTrustList uses. The holder belongs to the same session,
    // so the refusal does not depend on a second client.
    ASSERT_TRUE(holder.open(settings, openList, 6).isGood());
    EXPECT_EQ(OpcUa_BadInvalidState,
              trustList.writeTrustList(settings, openList, makeTrustList(0, {}, {}, {}, {}), 0, apply).statusCode());
    EXPECT_TRUE(holder.close(settings).isGood());
}

// The default application group's trust list needs an encrypted channel and the administrator.
TEST_F(TrustListTest, ServersDefaultTrustListAsAdministrator)
{
    const UaNodeId defaultList(12642, 0);
    UaTrustListObject plain(session.get());
    UaTrustListValue value;
    // The three sessions meet the server's conditions one after the other: this one has no
    // encryption, the next is encrypted but lacks the rights, and only the administrator's gets
    // through.
    EXPECT_EQ(OpcUa_BadSecurityModeInsufficient,
              plain.readTrustList(settings, defaultList, 15, value).statusCode());

    UaStatus status;
    std::unique_ptr<UaSession> user = connectSecure(server->endpointUrl(), "user1", "password1", UaByteString(), &status);
    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
    UaTrustListObject asUser(user.get());
    EXPECT_EQ(OpcUa_BadUserAccessDenied, asUser.readTrustList(settings, defaultList, 15, value).statusCode());
    disconnect(*user);

    std::unique_ptr<UaSession> admin = connectSecure(server->endpointUrl(), "admin", "admin-password");
    ASSERT_TRUE(admin->isServerConnected());
    UaTrustListObject trustList(admin.get());
    ASSERT_TRUE(trustList.readTrustList(settings, defaultList, 15, value).isGood());
    // The server's store as it started: the test CA as issuer with its CRL.
    EXPECT_EQ(std::vector<std::string>({readText(certDir() + "/ca/ca.der")}), issuerCertificatesOf(value));
    EXPECT_EQ(std::vector<std::string>({readText(certDir() + "/ca/ca.crl")}), issuerCrlsOf(value));

    const UaByteString added = makeCertificate("Pushed Peer");
    ASSERT_TRUE(trustList.addCertificate(settings, defaultList, added, OpcUa_True).isGood());
    ASSERT_TRUE(trustList.readTrustList(settings, defaultList, 1, value).isGood());
    std::vector<std::string> trusted = trustedCertificatesOf(value);
    // Searched for and not compared as a whole, since the server's own store may trust other
    // certificates as well.
    EXPECT_NE(trusted.end(), std::find(trusted.begin(), trusted.end(), bytesOf(added)));
    // Takes the addition back, because the server and its store are shared by the whole suite.
    ASSERT_TRUE(trustList.removeCertificate(settings, defaultList, sha1Hex(added).c_str(), OpcUa_True).isGood());
    ASSERT_TRUE(trustList.readTrustList(settings, defaultList, 1, value).isGood());
    trusted = trustedCertificatesOf(value);
    EXPECT_EQ(trusted.end(), std::find(trusted.begin(), trusted.end(), bytesOf(added)));

    // Stored on disk it lands in the four folders of a store.
    ASSERT_TRUE(trustList.readTrustList(settings, defaultList, 15, value).isGood());
    const std::string store = makeTempDir("kestrova-objects-store");
    ASSERT_TRUE(UaTrustListObject::saveTrustListAsFiles(
                    UaString((store + "/trusted/crl").c_str()), UaString((store + "/trusted/certs").c_str()),
                    UaString((store + "/issuers/crl").c_str()), UaString((store + "/issuers/certs").c_str()), value,
                    OpcUa_False)
                    .isGood());
    // The raw file bytes are needed for the thumbprints in the expected names. The CRL's file
    // carries the name of the CA because a CRL is named after its issuer.
    const UaByteString ca = readFile(certDir() + "/ca/ca.der");
    const UaByteString crl = readFile(certDir() + "/ca/ca.crl");
    std::vector<std::string> files = filesBelow(store);
    EXPECT_NE(files.end(), std::find(files.begin(), files.end(),
                                     "issuers/certs/" + sha1Hex(ca) + "_Kestrova Objects Test CA.der"));
    EXPECT_NE(files.end(), std::find(files.begin(), files.end(),
                                     "issuers/crl/" + sha1Hex(crl) + "_Kestrova Objects Test CA.crl"));
    std::system(("rm -rf '" + store + "'").c_str());
    disconnect(*admin);
}

// Every chunk of a write fits half the byte-string limit that the server announced.
TEST(TrustListLimitTest, ChunksFitTheServersByteStringLimit)
{
    initStack();
    ServerSetup setup{{"server_objects.js"}, {"max-byte-string-length=4000"}, "", {}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    ASSERT_TRUE(server);
    std::unique_ptr<UaSession> session = connectPlain(server->endpointUrl());
    // The calculations below rest on this value; with another limit the chunk size would not be
    // 2000.
    ASSERT_EQ(4000u, session->effectiveMaxByteStringLength());
    const UaNodeId list = serverNode(*session, "Objects.TrustList");
    std::vector<UaByteString> certificates;
    // Enough certificates to exceed the limit as a whole, which the check on total confirms; a
    // small list would fit into one chunk and prove little.
    for (int i = 0; i < 16; i++)
    {
        certificates.push_back(makeCertificate("Chunked " + std::to_string(i)));
    }
    const UaTrustListValue written = makeTrustList(1, certificates, {}, {}, {});
    ServiceSettings settings;
    UaTrustListObject trustList(session.get());
    const size_t before = callLog(*session).size();
    OpcUa_Boolean apply = OpcUa_False;
    ASSERT_TRUE(trustList.writeTrustList(settings, list, written, 0, apply).isGood());

    size_t total = 0;
    size_t writes = 0;
    // The log also holds the calls that open and close the file, so only the Write entries are
    // counted.
    for (const std::string& call : callLogSince(*session, before))
    {
        std::vector<std::string> w = words(call);
        if (w[0] == "Write")
        {
            // Half of the announced 4000 bytes.
            EXPECT_LE(std::stoul(w[2]), 2000u) << call;
            total += std::stoul(w[2]);
            ++writes;
        }
    }
    EXPECT_GT(total, 4000u);
    // Division rounded up: a total of 9001 gives 11000 / 2000 = 5, four full chunks and one of
    // 1001 bytes. More Writes than that would mean that chunks were sent only partly filled.
    EXPECT_EQ((total + 1999) / 2000, writes);
    UaTrustListValue read;
    ASSERT_TRUE(trustList.readTrustList(settings, list, 15, read).isGood());
    // The chunks were put together again in the right order without a gap.
    EXPECT_EQ(trustedCertificatesOf(written), trustedCertificatesOf(read));
    disconnect(*session);
    std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
}

} // namespace
