// The server configuration object against the test server's ServerConfiguration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <uaclient/uaserverconfigurationobject.h>
#include <uaclient/uatrustlistobject.h>
#include "objects_fixture.h"

using namespace objectstest;

namespace {

// The account for calls that need administrator rights; a test below shows the server refusing
// "user1".
const char* const kAdmin = "admin";
const char* const kAdminPassword = "admin-password";

// All tests of the suite share one server, while each gets its own administrator session. What a
// test leaves in the server or its PKI folder is therefore seen by the tests after it. Replacing
// the server certificate is tested elsewhere with a separate server, because connectSecure() here
// relies on the original certificate.
class ServerConfigurationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initStack();
        // Three more groups, and Browse of the groups folder in pages of two references.
        setup = new ServerSetup{{"server_objects.js"}, {"extra-groups=3", "browse-page=2"}, "", {"--inspect"}};
        // The suite owns the server through a raw static pointer from here until
        // TearDownTestSuite. It is null when the start failed.
        server = startServer(*setup).release();
    }
    static void TearDownTestSuite()
    {
        // The server goes first because it uses the PKI folder, and `setup` goes last because it
        // holds the folder's path.
        delete server;
        server = nullptr;
        std::system(("rm -rf '" + setup->pkiDir + "'").c_str());
        delete setup;
    }

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests can use both
        // pointers without checks.
        ASSERT_TRUE(server);
        admin = connectSecure(server->endpointUrl(), kAdmin, kAdminPassword);
        // connectSecure() returns a session object even when connecting failed, so the pointer
        // alone proves nothing.
        ASSERT_TRUE(admin->isServerConnected());
    }
    void TearDown() override
    {
        // gtest calls TearDown also after a fatal failure in SetUp, when there may be no session
        // yet.
        if (admin)
        {
            disconnect(*admin);
        }
    }

    // The requests the server received ("Read 1 ns=0;i=14161", ...).
    std::vector<std::string> requestLog()
    {
        std::vector<std::string> log;
        UaReadValueIds ids;
        ids.allocate(1);
        serverNode(*admin, "Inspect.RequestLog").copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        EXPECT_TRUE(admin->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood());
        const OpcUa_Variant& value = values[0].Value;
        // The array check is part of the loop condition: a value that is not an array gives an
        // empty log, and its union is not read as one.
        for (OpcUa_Int32 i = 0; value.ArrayType == OpcUa_VariantArrayType_Array && i < value.Value.Array.Length; i++)
        {
            log.push_back(UaString(&value.Value.Array.Value.StringArray[i]).utf8Text());
        }
        return log;
    }

    static ServerSetup* setup;
    static kestrova::test::TestServer* server;
    std::unique_ptr<UaSession> admin;
    ServiceSettings settings;
};

ServerSetup* ServerConfigurationTest::setup = nullptr;
kestrova::test::TestServer* ServerConfigurationTest::server = nullptr;

// Only the name part is kept, without the namespace index. Sorting makes the result independent of
// the server's browse order.
std::vector<std::string> browseNames(const UaReferenceDescriptions& references)
{
    std::vector<std::string> names;
    for (OpcUa_UInt32 i = 0; i < references.length(); i++)
    {
        names.push_back(UaString(&references[i].BrowseName.Name).utf8Text());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Covers the default group, whose node ids are known in advance, then a group that has to be
// looked up, then one without the needed children. The request log shows the difference between
// the first two, which the returned values alone would not.
TEST_F(ServerConfigurationTest, GroupsTypesAndKeyFormats)
{
    UaServerConfigurationObject configuration(admin.get());
    UaStringArray formats;
    ASSERT_TRUE(configuration.getSupportedPrivateKeyFormats(formats).isGood());
    ASSERT_EQ(1u, formats.length());
    EXPECT_STREQ("PEM", UaString(&formats[0]).utf8Text());

    // The server hands the groups out two at a time: all of them arrive.
    UaReferenceDescriptions groups;
    ASSERT_TRUE(configuration.getCertificateGroups(groups).isGood());
    std::vector<std::string> names = browseNames(groups);
    for (const char* expected : {"DefaultApplicationGroup", "Group1", "Group2", "Group3"})
    {
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), expected)) << expected;
    }
    // With pages of two references, more than two names can arrive only if the remaining pages
    // were fetched as well.
    EXPECT_GT(names.size(), 2u);

    // The default group's types are read directly; its trust list is known without a request.
    const size_t requestsBefore = requestLog().size();
    UaNodeIdArray types;
    // A null group id stands for the default group, 14156 in namespace 0, which the next call
    // names explicitly.
    ASSERT_TRUE(configuration.getSupportedCertificateTypes(UaNodeId(), types).isGood());
    ASSERT_EQ(1u, types.length());
    EXPECT_TRUE(UaNodeId(types[0]) == UaNodeId(12560, 0));
    EXPECT_TRUE(configuration.getTrustListObjectNodeId(UaNodeId(14156, 0)) == UaNodeId(12642, 0));
    std::vector<std::string> requests = requestLog();
    int typeReads = 0;
    // Starts at the size noted before the calls, so earlier requests, such as the browsing above,
    // do not count.
    for (size_t i = requestsBefore; i < requests.size(); i++)
    {
        // The first word of an entry is the service: "Read 1 ns=0;i=14161" gives "Read". A
        // translate request would mean that the default group had been looked up by browse path.
        EXPECT_NE("TranslateBrowsePathsToNodeIds", words(requests[i])[0]) << requests[i];
        typeReads += requests[i] == "Read 1 ns=0;i=14161" ? 1 : 0;
    }
    EXPECT_EQ(1, typeReads);

    // Another group's types and trust list are found by browse path.
    UaNodeId group1;
    for (OpcUa_UInt32 i = 0; i < groups.length(); i++)
    {
        if (UaString(&groups[i].BrowseName.Name) == UaString("Group1"))
        {
            group1 = UaNodeId(groups[i].NodeId.NodeId);
        }
    }
    // Needed because a null id means the default group: if "Group1" were missing, the calls below
    // would succeed for the wrong group.
    ASSERT_FALSE(group1.isNullId());
    // Emptied so that the type found below must come from this call and not from the one for the
    // default group.
    types.removeAll();
    ASSERT_TRUE(configuration.getSupportedCertificateTypes(group1, types).isGood());
    ASSERT_EQ(1u, types.length());
    EXPECT_TRUE(UaNodeId(types[0]) == UaNodeId(12560, 0));
    UaNodeId trustListId = configuration.getTrustListObjectNodeId(group1);
    ASSERT_FALSE(trustListId.isNullId());
    UaTrustListObject trustList(admin.get());
    // The value starts with a certificate that is not on the server. An empty list after reading
    // with mask 15, all four lists, proves that reading replaces the old content and does not add
    // to it.
    UaTrustListValue value = makeTrustList(1, {makeCertificate("stale")}, {}, {}, {});
    ASSERT_TRUE(trustList.readTrustList(settings, trustListId, 15, value).isGood());
    EXPECT_TRUE(trustedCertificatesOf(value).empty());

    // A group without these children.
    UaNodeId bare = serverNode(*admin, "Objects.BareGroup");
    // The two methods report the missing child differently: a null node id here, a Bad status in
    // the next line.
    EXPECT_TRUE(configuration.getTrustListObjectNodeId(bare).isNullId());
    EXPECT_TRUE(configuration.getSupportedCertificateTypes(bare, types).isBad());
}

// Compares the request's key with the key in server.der. This holds because no test of this suite
// installs another certificate; the new key requested further down is not followed by an update.
TEST_F(ServerConfigurationTest, SigningRequestOfTheServersKey)
{
    UaServerConfigurationObject configuration(admin.get());
    UaByteString nonce(32, (const OpcUa_Byte*)"0123456789abcdef0123456789abcdef");
    UaByteString request;
    ASSERT_TRUE(configuration.createSigningRequest(settings, UaNodeId(), UaNodeId(), "", OpcUa_False, nonce, request)
                    .isGood());
    EXPECT_TRUE(requestSignatureValid(request));
    EXPECT_EQ(certificatePublicKey(readFile(certDir() + "/certs/server.der")), requestPublicKey(request));

    // With a new key the request carries another public key.
    UaByteString fresh;
    ASSERT_TRUE(configuration
                    .createSigningRequest(settings, UaNodeId(14156, 0), UaNodeId(12560, 0), "CN=Renamed/O=Kestrova",
                                          OpcUa_True, nonce, fresh)
                    .isGood());
    // This check also proves that the request parses, so its public key is not empty and the
    // inequality below means that the keys really differ.
    EXPECT_TRUE(requestSignatureValid(fresh));
    EXPECT_NE(requestPublicKey(request), requestPublicKey(fresh));
}

TEST_F(ServerConfigurationTest, ServerErrorsReachTheCaller)
{
    UaServerConfigurationObject configuration(admin.get());
    UaByteString request;
    // Starts as true so that the check after the first failed update can show that the flag was
    // left alone.
    OpcUa_Boolean apply = OpcUa_True;
    EXPECT_EQ(OpcUa_BadInvalidArgument,
              configuration
                  .createSigningRequest(settings, serverNode(*admin, "Objects.Group1"), UaNodeId(), "", OpcUa_False,
                                        UaByteString(), request)
                  .statusCode());
    // The four bytes are no certificate at all, which is a different error from the well-formed
    // certificate with a foreign key further down.
    EXPECT_EQ(OpcUa_BadCertificateInvalid,
              configuration
                  .updateCertificate(settings, UaNodeId(), UaNodeId(), UaByteString(4, (const OpcUa_Byte*)"junk"),
                                     UaByteStringArray(), "", UaByteString(), apply)
                  .statusCode());
    EXPECT_EQ(OpcUa_True, apply);
    // A certificate that does not belong to the server's key.
    EXPECT_EQ(OpcUa_BadSecurityChecksFailed,
              configuration
                  .updateCertificate(settings, UaNodeId(), UaNodeId(), makeCertificate("Foreign"), UaByteStringArray(),
                                     "", UaByteString(), apply)
                  .statusCode());

    // Without encryption or without the administrator the server refuses.
    std::unique_ptr<UaSession> plain = connectPlain(server->endpointUrl());
    UaServerConfigurationObject overPlain(plain.get());
    // This session is anonymous as well as unencrypted, and the expected status names the missing
    // encryption.
    EXPECT_EQ(OpcUa_BadSecurityModeInsufficient, overPlain.applyChanges(settings).statusCode());
    disconnect(*plain);
    // Encrypted, but not the administrator, so the refusal has to come from the user's rights.
    std::unique_ptr<UaSession> user = connectSecure(server->endpointUrl(), "user1", "password1");
    UaServerConfigurationObject asUser(user.get());
    UaByteStringArray rejected;
    EXPECT_EQ(OpcUa_BadUserAccessDenied, asUser.getRejectedList(settings, rejected).statusCode());
    disconnect(*user);
}

TEST_F(ServerConfigurationTest, RejectedCertificates)
{
    const UaByteString rejected = makeCertificate("Rejected Client");
    // The file is added while the server is already running, so the call has to find it in the
    // folder at that time. The exact comparison below also requires that no other test of the
    // suite leaves a rejected certificate behind.
    writeFile(setup->pkiDir + "/rejected/rejected.der", rejected);
    UaServerConfigurationObject configuration(admin.get());
    UaByteStringArray certificates;
    ASSERT_TRUE(configuration.getRejectedList(settings, certificates).isGood());
    EXPECT_EQ(std::vector<std::string>({bytesOf(rejected)}), listOf(certificates));
}

// The push of a new server certificate: signing request, signature by a CA, update, apply.
TEST(ServerConfigurationUpdateTest, ServerCertificateReplacedThroughTheMethods)
{
    initStack();
    // Uses a server of its own, since the test changes the certificate that server presents.
    ServerSetup setup{{"server_objects.js"}, {}, "", {}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    ASSERT_TRUE(server);
    std::unique_ptr<UaSession> admin = connectSecure(server->endpointUrl(), kAdmin, kAdminPassword);
    ASSERT_TRUE(admin->isServerConnected());
    ServiceSettings settings;

    UaServerConfigurationObject configuration(admin.get());
    UaByteString request;
    // The server makes the new key pair and keeps the private key. That is why updateCertificate()
    // below is given an empty key format and no private key.
    ASSERT_TRUE(configuration
                    .createSigningRequest(settings, UaNodeId(), UaNodeId(12560, 0), "CN=Kestrova Renewed Server",
                                          OpcUa_True, UaByteString(32, (const OpcUa_Byte*)"nonce-nonce-nonce-nonce-nonce-32"),
                                          request)
                    .isGood());
    const UaByteString certificate =
        signWithTestCa(request, "URI:urn:kestrova:testserver,DNS:localhost,IP:127.0.0.1");
    // signWithTestCa() can return empty bytes after a failure; stopping here keeps them from being
    // sent to the server.
    ASSERT_GT(certificate.length(), 0);
    // The issuer list carries the CA certificate that completes the chain of the new certificate.
    UaByteStringArray issuers;
    issuers.allocate(1);
    readFile(certDir() + "/ca/ca.der").copyOut(&issuers[0]);
    // Starts as false, the opposite of the expected answer, so the true checked below must come
    // from the server.
    OpcUa_Boolean applyChangesRequired = OpcUa_False;
    ASSERT_TRUE(configuration
                    .updateCertificate(settings, UaNodeId(), UaNodeId(12560, 0), certificate, issuers, "",
                                       UaByteString(), applyChangesRequired)
                    .isGood());
    EXPECT_EQ(OpcUa_True, applyChangesRequired);
    // The update reported that changes are still to be applied; this call makes them take effect,
    // so it has to come before the endpoints are read.
    ASSERT_TRUE(configuration.applyChanges(settings).isGood());

    // The endpoints now present the new certificate (followed by its issuer).
    std::unique_ptr<UaSession> plain = connectPlain(server->endpointUrl());
    // The endpoints are read over a session without security, so this step does not depend on the
    // client accepting the new certificate.
    UaEndpointDescriptions endpoints;
    ASSERT_TRUE(plain->getEndpoints(settings, endpoints).isGood());
    ASSERT_GT(endpoints.length(), 0u);
    UaByteString presented(endpoints[0].ServerCertificate);
    // Checked first because the comparison takes a prefix: the presented bytes must be at least as
    // long as the certificate.
    ASSERT_GE(presented.length(), certificate.length());
    EXPECT_EQ(bytesOf(certificate), bytesOf(presented).substr(0, (size_t)certificate.length()));
    EXPECT_EQ("Kestrova Renewed Server", subjectCommonName(certificate));
    disconnect(*plain);

    // A new secure session works with the new certificate.
    UaStatus status;
    // The new certificate is passed explicitly, because the default server.der belongs to the
    // replaced key. Passing `status` leaves the verdict to the check that follows.
    std::unique_ptr<UaSession> renewed =
        connectSecure(server->endpointUrl(), kAdmin, kAdminPassword, certificate, &status);
    EXPECT_TRUE(status.isGood()) << status.displayText().utf8Text();
    // When connecting failed, that is already recorded, so the call over the session is simply
    // left out.
    if (renewed->isServerConnected())
    {
        UaStringArray formats;
        EXPECT_TRUE(UaServerConfigurationObject(renewed.get()).getSupportedPrivateKeyFormats(formats).isGood());
        disconnect(*renewed);
    }
    disconnect(*admin);
    std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
}

} // namespace

// GetRejectedList answers that break the method definition or refuse: a Bad status, and the
// caller's list stays as it was.
TEST(ServerConfigurationFaultTest, RejectedListAnswersThatCannotBeUsed)
{
    initStack();
    // One row per faulty answer; `mode` is the word sent after "rejected-list" to select it.
    struct Case
    {
        const char* mode;
        OpcUa_StatusCode status; // 0: any Bad status
    };
    const Case cases[] = {
        {"no-output", OpcUa_BadStructureMissing},
        {"string", 0},
        {"none", OpcUa_BadNotImplemented},
    };
    // One server, switched from case to case (the command "rejected-list" of server_objects.js).
    ServerSetup setup{{"server_objects.js"}, {"config-access=open"}, "", {}};
    // The extension argument "config-access=open" goes with the plain sessions used below: the
    // cases expect the selected answer, not a refusal for missing encryption or rights.
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    ASSERT_TRUE(server);
    for (const Case& c : cases)
    {
        // The cases share the same source lines, so the mode is added to each failure message.
        SCOPED_TRACE(c.mode);
        std::string error;
        // Fatal on failure, because without the switch the call below would meet the answer of the
        // case before.
        ASSERT_TRUE(server->command(std::string("rejected-list ") + c.mode, &error)) << error;
        std::unique_ptr<UaSession> session = connectPlain(server->endpointUrl());
        ASSERT_TRUE(session);
        ServiceSettings settings;
        UaServerConfigurationObject configuration(session.get());
        UaByteStringArray certificates;
        // The list is filled before the call. A failed call must leave the one entry "kept" in
        // place, neither clearing the list nor adding to it.
        certificates.allocate(1);
        UaByteString(4, (const OpcUa_Byte*)"kept").copyOut(&certificates[0]);
        const UaStatus status = configuration.getRejectedList(settings, certificates);
        // The "string" case has status 0 and skips this comparison; the check for any Bad status
        // below applies to all cases.
        if (c.status != 0)
        {
            EXPECT_EQ(c.status, status.statusCode()) << status.displayText().utf8Text();
        }
        EXPECT_TRUE(status.isBad()) << status.displayText().utf8Text();
        EXPECT_EQ(std::vector<std::string>({"kept"}), listOf(certificates));
        disconnect(*session);
    }
    // Ends the server before its PKI folder is deleted; otherwise it would live until the end of
    // the test.
    server.reset();
    std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
}
