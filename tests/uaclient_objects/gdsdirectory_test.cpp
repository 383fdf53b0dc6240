// The certificate directory object against the test server's GDS Directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include <uaclient/uagdsdirectoryobject.h>
#include <uaclient/uatrustlistobject.h>
#include "objects_fixture.h"
#include "servicecallwatch.h"

using namespace objectstest;

namespace {

class GdsDirectoryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initStack();
        setup = new ServerSetup{{"server_objects.js", "gds_directory.js"}, {"finish-pending=1"}, "", {}};
        server = startServer(*setup).release();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
        std::system(("rm -rf '" + setup->pkiDir + "'").c_str());
        delete setup;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server);
        session = connectPlain(server->endpointUrl());
        ASSERT_TRUE(session->isServerConnected());
        gds = namespaceIndex(*session, OpcUaGds_NamespaceUri);
        ASSERT_GT(gds, 0);
    }
    void TearDown() override
    {
        if (session)
        {
            disconnect(*session);
        }
    }

    static OpcUaGds::ApplicationRecordDataType record(const char* uri, const char* name)
    {
        OpcUaGds::ApplicationRecordDataType application;
        application.assignApplicationUri(uri);
        application.assignApplicationType(OpcUa_ApplicationType_Client);
        UaLocalizedTextArray names;
        names.allocate(1);
        UaLocalizedText("en", name).copyOut(&names[0]);
        application.assignApplicationNames(names);
        application.assignProductUri("urn:kestrova:product");
        return application;
    }

    static ServerSetup* setup;
    static kestrova::test::TestServer* server;
    std::unique_ptr<UaSession> session;
    int gds = -1;
    ServiceSettings settings;
};

ServerSetup* GdsDirectoryTest::setup = nullptr;
kestrova::test::TestServer* GdsDirectoryTest::server = nullptr;

TEST_F(GdsDirectoryTest, RegisterSignAndFetchCertificateAndTrustList)
{
    UaCertificateDirectoryObject directory(session.get());
    UaNodeId applicationId;
    ASSERT_TRUE(directory.registerApplication(settings, record("urn:kestrova:gdstest:client", "GDS Test Client"),
                                              applicationId)
                    .isGood());
    EXPECT_EQ(gds, applicationId.nsIndex());

    OpcUaGds::ApplicationRecordDataTypes found;
    ASSERT_TRUE(directory.findApplications(settings, "urn:kestrova:gdstest:client", found).isGood());
    ASSERT_EQ(1u, found.length());
    OpcUaGds::ApplicationRecordDataType first(found[0]);
    EXPECT_STREQ("urn:kestrova:gdstest:client", first.applicationUri().utf8Text());
    EXPECT_TRUE(first.applicationId() == applicationId);
    UaLocalizedTextArray names;
    first.applicationNames(names);
    ASSERT_EQ(1u, names.length());
    EXPECT_STREQ("GDS Test Client", UaString(&names[0].Text).utf8Text());

    UaDateTime resetTime;
    OpcUa_UInt32 nextRecordId = 99;
    UaApplicationDescriptions descriptions;
    ASSERT_TRUE(directory
                    .queryApplications(settings, 0, 0, "", "urn:kestrova:gdstest:client", 0, "", UaStringArray(),
                                       resetTime, nextRecordId, descriptions)
                    .isGood());
    EXPECT_EQ(0u, nextRecordId);
    ASSERT_EQ(1u, descriptions.length());
    EXPECT_STREQ("urn:kestrova:product", UaString(&descriptions[0].ProductUri).utf8Text());

    UaNodeIdArray groups;
    ASSERT_TRUE(directory.getCertificateGroups(settings, applicationId, groups).isGood());
    ASSERT_EQ(1u, groups.length());
    const UaNodeId group(groups[0]);
    EXPECT_TRUE(group == UaNodeId(615, (OpcUa_UInt16)gds));
    OpcUa_Boolean updateRequired = OpcUa_False;
    ASSERT_TRUE(directory.getCertificateStatus(settings, applicationId, group, UaNodeId(12560, 0), updateRequired)
                    .isGood());
    EXPECT_EQ(OpcUa_True, updateRequired);

    // The pull: a signing request, then FinishRequest until the GDS has completed it.
    std::string keyPem;
    const UaByteString request = makeSigningRequest("GDS Test Client", &keyPem);
    UaNodeId requestId;
    ASSERT_TRUE(directory.startSigningRequest(settings, applicationId, group, UaNodeId(12560, 0), request, requestId)
                    .isGood());
    EXPECT_FALSE(requestId.isNullId());
    UaByteString certificate;
    UaByteString privateKey(3, (const OpcUa_Byte*)"old");
    UaByteStringArray issuers;
    UaStatus status = directory.finishRequest(settings, applicationId, requestId, certificate, privateKey, issuers);
    EXPECT_EQ(OpcUa_BadNothingToDo, status.statusCode());
    EXPECT_EQ(-1, certificate.length());
    int polls = 0;
    while (status.statusCode() == OpcUa_BadNothingToDo && ++polls < 10)
    {
        status = directory.finishRequest(settings, applicationId, requestId, certificate, privateKey, issuers);
    }
    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
    EXPECT_EQ(requestPublicKey(request), certificatePublicKey(certificate));
    EXPECT_EQ("Kestrova Test GDS CA", issuerCommonName(certificate));
    EXPECT_TRUE(privateKey.length() <= 0);
    ASSERT_EQ(1u, issuers.length());
    EXPECT_EQ("Kestrova Test GDS CA", subjectCommonName(UaByteString(issuers[0])));

    ASSERT_TRUE(directory.getCertificateStatus(settings, applicationId, group, UaNodeId(12560, 0), updateRequired)
                    .isGood());
    EXPECT_EQ(OpcUa_False, updateRequired);

    // The trust list that the GDS names is read with the trust list object and stored.
    UaNodeId trustListId;
    ASSERT_TRUE(directory.getTrustList(settings, applicationId, group, trustListId).isGood());
    EXPECT_TRUE(trustListId == UaNodeId(616, (OpcUa_UInt16)gds));
    UaTrustListObject trustList(session.get());
    UaTrustListValue value;
    ASSERT_TRUE(trustList.readTrustList(settings, trustListId, 15, value).isGood());
    ASSERT_EQ(1u, trustedCertificatesOf(value).size());
    EXPECT_EQ(bytesOf(UaByteString(issuers[0])), trustedCertificatesOf(value)[0]);
    ASSERT_EQ(1u, trustedCrlsOf(value).size());
    const std::string store = makeTempDir("kestrova-objects-gdsstore");
    ASSERT_TRUE(UaTrustListObject::saveTrustListAsFiles(
                    UaString((store + "/trusted/crl").c_str()), UaString((store + "/trusted/certs").c_str()),
                    UaString((store + "/issuers/crl").c_str()), UaString((store + "/issuers/certs").c_str()), value,
                    OpcUa_False)
                    .isGood());
    const UaByteString crl((OpcUa_Int32)trustedCrlsOf(value)[0].size(),
                           (const OpcUa_Byte*)trustedCrlsOf(value)[0].data());
    EXPECT_EQ(std::vector<std::string>({"trusted/certs/" + sha1Hex(UaByteString(issuers[0])) + "_Kestrova Test GDS CA.der",
                                        "trusted/crl/" + sha1Hex(crl) + "_Kestrova Test GDS CA.crl"}),
              filesBelow(store));
    std::system(("rm -rf '" + store + "'").c_str());

    ASSERT_TRUE(directory.unregisterApplication(settings, applicationId).isGood());
    found.removeAll();
    ASSERT_TRUE(directory.findApplications(settings, "urn:kestrova:gdstest:client", found).isGood());
    EXPECT_EQ(0u, found.length());
}

// Common names in a GDS trust list are untrusted input: stored locally they stay in their folder.
TEST_F(GdsDirectoryTest, HostileNamesInTheGdsTrustListStayInTheirFolder)
{
    UaCertificateDirectoryObject directory(session.get());
    UaNodeId applicationId;
    ASSERT_TRUE(directory.registerApplication(settings, record("urn:kestrova:gdstest:hostile", "Hostile"),
                                              applicationId)
                    .isGood());
    UaNodeId trustListId;
    ASSERT_TRUE(directory.getTrustList(settings, applicationId, UaNodeId(), trustListId).isGood());

    UaTrustListObject trustList(session.get());
    const std::vector<std::string> hostile = {"../../x", "/etc/passwd", std::string("a\0/../../b", 10),
                                              std::string(300, 'z')};
    std::vector<UaByteString> added;
    for (const std::string& name : hostile)
    {
        added.push_back(makeCertificate(name));
        ASSERT_TRUE(trustList.addCertificate(settings, trustListId, added.back(), OpcUa_True).isGood());
    }
    UaTrustListValue value;
    ASSERT_TRUE(trustList.readTrustList(settings, trustListId, 1, value).isGood());
    ASSERT_EQ(hostile.size() + 1, trustedCertificatesOf(value).size());

    const std::string sandbox = makeTempDir("kestrova-objects-hostile");
    const std::string folder = sandbox + "/pki/trusted/certs";
    ASSERT_TRUE(UaTrustListObject::saveTrustListAsFiles(UaString((sandbox + "/pki/trusted/crl").c_str()),
                                                        UaString(folder.c_str()), UaString(), UaString(), value,
                                                        OpcUa_False)
                    .isGood());
    std::vector<std::string> files = filesBelow(sandbox);
    EXPECT_EQ(hostile.size() + 1, files.size());
    for (const std::string& file : files)
    {
        EXPECT_EQ(0u, file.find("pki/trusted/certs/")) << file;
        EXPECT_EQ(std::string::npos, file.find('/', std::string("pki/trusted/certs/").size())) << file;
        EXPECT_LE(file.size() - std::string("pki/trusted/certs/").size(), 255u) << file;
    }
    for (const UaByteString& certificate : added)
    {
        const std::string prefix = "pki/trusted/certs/" + sha1Hex(certificate) + "_";
        EXPECT_EQ(1, std::count_if(files.begin(), files.end(),
                                   [&](const std::string& f) { return f.compare(0, prefix.size(), prefix) == 0; }));
    }
    std::system(("rm -rf '" + sandbox + "'").c_str());

    for (const UaByteString& certificate : added)
    {
        EXPECT_TRUE(trustList.removeCertificate(settings, trustListId, sha1Hex(certificate).c_str(), OpcUa_True)
                        .isGood());
    }
    EXPECT_TRUE(directory.unregisterApplication(settings, applicationId).isGood());
}

TEST_F(GdsDirectoryTest, GdsErrorsReachTheCaller)
{
    UaCertificateDirectoryObject directory(session.get());
    const UaNodeId unknown(UaString("no-such-application"), (OpcUa_UInt16)gds);
    EXPECT_EQ(OpcUa_BadNotFound, directory.unregisterApplication(settings, unknown).statusCode());
    UaNodeIdArray groups;
    EXPECT_EQ(OpcUa_BadNotFound, directory.getCertificateGroups(settings, unknown, groups).statusCode());
    UaNodeId id;
    EXPECT_EQ(OpcUa_BadInvalidArgument,
              directory.registerApplication(settings, record("", "No URI"), id).statusCode());

    ASSERT_TRUE(directory.registerApplication(settings, record("urn:kestrova:gdstest:errors", "Errors"), id).isGood());
    UaNodeId requestId(UaString("keep"), 1);
    EXPECT_EQ(OpcUa_BadInvalidArgument,
              directory
                  .startSigningRequest(settings, id, UaNodeId(), UaNodeId(),
                                       UaByteString(7, (const OpcUa_Byte*)"not csr"), requestId)
                  .statusCode());
    EXPECT_TRUE(requestId == UaNodeId(UaString("keep"), 1));
    UaByteString certificate;
    UaByteString key;
    UaByteStringArray issuers;
    EXPECT_EQ(OpcUa_BadInvalidArgument,
              directory.finishRequest(settings, id, UaNodeId(UaString("no-request"), 1), certificate, key, issuers)
                  .statusCode());
    EXPECT_TRUE(directory.unregisterApplication(settings, id).isGood());
}

// Answers that break the method definitions, from a GDS that misbehaves on purpose.
TEST(GdsDirectoryFaultTest, AnswersThatBreakTheMethodDefinitions)
{
    initStack();
    // One server; each fault starts from an empty directory (the command "gds" of gds_directory.js).
    ServerSetup setup{{"server_objects.js", "gds_directory.js"}, {"finish-pending=0"}, "", {}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    ASSERT_TRUE(server);
    for (const char* fault : {"unregister-output", "query-two-outputs", "query-wrong-type", "finish-boolean",
                              "finish-key-boolean", "find-wrong-type"})
    {
        SCOPED_TRACE(fault);
        std::string error;
        ASSERT_TRUE(server->command(std::string("gds gds-fault=") + fault + " finish-pending=0", &error)) << error;
        std::unique_ptr<UaSession> session = connectPlain(server->endpointUrl());
        ServiceSettings settings;
        UaCertificateDirectoryObject directory(session.get());
        OpcUaGds::ApplicationRecordDataType application;
        application.assignApplicationUri("urn:kestrova:gdstest:fault");
        application.assignApplicationType(OpcUa_ApplicationType_Server);
        UaLocalizedTextArray names;
        names.allocate(1);
        UaLocalizedText("en", "Fault").copyOut(&names[0]);
        application.assignApplicationNames(names);
        UaNodeId id;
        ASSERT_TRUE(directory.registerApplication(settings, application, id).isGood());

        if (std::string(fault) == "unregister-output")
        {
            // The unregistration happened, but the answer does not fit the method.
            EXPECT_EQ(OpcUa_BadStructureMissing, directory.unregisterApplication(settings, id).statusCode());
            EXPECT_EQ(OpcUa_BadNotFound, directory.unregisterApplication(settings, id).statusCode());
        }
        else if (std::string(fault) == "query-two-outputs" || std::string(fault) == "query-wrong-type")
        {
            // A refused answer leaves every output as it was, those that did convert too.
            const UaDateTime sentinel = UaDateTime::fromUnixSeconds(1000000000);
            UaDateTime resetTime = sentinel;
            OpcUa_UInt32 next = 5;
            UaApplicationDescriptions descriptions;
            descriptions.allocate(1);
            const OpcUa_StatusCode expected = std::string(fault) == "query-two-outputs" ? OpcUa_BadStructureMissing
                                                                                        : OpcUa_BadTypeMismatch;
            EXPECT_EQ(expected, directory
                                    .queryApplications(settings, 0, 0, "", "", 0, "", UaStringArray(), resetTime,
                                                       next, descriptions)
                                    .statusCode());
            EXPECT_EQ(5u, next);
            EXPECT_EQ(sentinel, resetTime);
            EXPECT_EQ(1u, descriptions.length());
        }
        else if (std::string(fault) == "find-wrong-type")
        {
            // Records the caller already held stay when the answer is refused.
            OpcUaGds::ApplicationRecordDataTypes found;
            found.setLength(1);
            found[0].ApplicationType = OpcUa_ApplicationType_Client;
            OpcUa_String_AttachCopy(&found[0].ApplicationUri, "urn:kept");
            EXPECT_EQ(OpcUa_BadTypeMismatch,
                      directory.findApplications(settings, "urn:kestrova:gdstest:fault", found).statusCode());
            ASSERT_EQ(1u, found.length());
            EXPECT_STREQ("urn:kept", OpcUa_String_GetRawString(&found[0].ApplicationUri));
            EXPECT_EQ(OpcUa_ApplicationType_Client, found[0].ApplicationType);
        }
        else
        {
            UaNodeId requestId;
            ASSERT_TRUE(directory
                            .startSigningRequest(settings, id, UaNodeId(), UaNodeId(), makeSigningRequest("Fault"),
                                                 requestId)
                            .isGood());
            UaByteString certificate(4, (const OpcUa_Byte*)"cert");
            UaByteString key(3, (const OpcUa_Byte*)"key");
            UaByteStringArray issuers;
            UaStatus status = directory.finishRequest(settings, id, requestId, certificate, key, issuers);
            // A Boolean is no byte string: the conversion's status; every output untouched.
            EXPECT_TRUE(status.isBad()) << status.displayText().utf8Text();
            EXPECT_EQ("cert", bytesOf(certificate));
            EXPECT_EQ("key", bytesOf(key));
            EXPECT_EQ(0u, issuers.length());
        }
        disconnect(*session);
    }
    server.reset();
    std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
}

// Without the GDS namespace no call is sent (the ids would name unrelated nodes of namespace
// 0): every operation answers BadNotSupported and leaves its outputs as they were.
TEST(GdsDirectoryWithoutGdsTest, NothingIsCalled)
{
    initStack();
    ServerSetup setup{{"server_objects.js"}, {}, "", {"--inspect"}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    ASSERT_TRUE(server);
    std::unique_ptr<UaSession> session = connectPlain(server->endpointUrl());
    ASSERT_TRUE(session);
    ASSERT_LT(namespaceIndex(*session, OpcUaGds_NamespaceUri), 0);
    ServiceSettings settings;
    UaCertificateDirectoryObject directory(session.get());
    const UaNodeId someId("App", 1);
    OpcUaGds::ApplicationRecordDataTypes found;
    UaDateTime resetTime;
    OpcUa_UInt32 next = 7;
    UaApplicationDescriptions descriptions;
    OpcUaGds::ApplicationRecordDataType record;
    record.assignApplicationUri("urn:x");
    UaNodeId outId("Untouched", 1);
    UaByteString certificate;
    UaByteString privateKey;
    UaByteStringArray issuers;
    OpcUa_Boolean updateRequired = OpcUa_True;
    UaNodeIdArray groups;
    struct Case
    {
        const char* operation;
        std::function<UaStatus()> call;
    };
    const std::vector<Case> cases = {
        {"findApplications", [&] { return directory.findApplications(settings, "urn:x", found); }},
        {"queryApplications",
         [&] {
             return directory.queryApplications(settings, 0, 0, "", "", 0, "", UaStringArray(), resetTime, next,
                                                descriptions);
         }},
        {"registerApplication", [&] { return directory.registerApplication(settings, record, outId); }},
        {"unregisterApplication", [&] { return directory.unregisterApplication(settings, someId); }},
        {"startSigningRequest",
         [&] { return directory.startSigningRequest(settings, someId, UaNodeId(), UaNodeId(), UaByteString(), outId); }},
        {"finishRequest",
         [&] { return directory.finishRequest(settings, someId, someId, certificate, privateKey, issuers); }},
        {"getCertificateStatus",
         [&] { return directory.getCertificateStatus(settings, someId, UaNodeId(), UaNodeId(), updateRequired); }},
        {"getTrustList", [&] { return directory.getTrustList(settings, someId, UaNodeId(), outId); }},
        {"getCertificateGroups", [&] { return directory.getCertificateGroups(settings, someId, groups); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.operation);
        UaStatus status = c.call();
        EXPECT_EQ(OpcUa_BadNotSupported, status.statusCode()) << status.displayText().utf8Text();
    }
    EXPECT_EQ(0u, found.length());
    EXPECT_EQ(7u, next);
    EXPECT_EQ(0u, descriptions.length());
    EXPECT_TRUE(outId == UaNodeId("Untouched", 1));
    EXPECT_EQ(OpcUa_True, updateRequired);
    EXPECT_EQ(0u, groups.length());

    // The server's request log holds no Call.
    UaReadValueIds ids;
    ids.allocate(1);
    serverNode(*session, "Inspect.RequestLog").copyOut(&ids[0].NodeId);
    ids[0].AttributeId = 13;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    ASSERT_TRUE(session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood());
    ASSERT_EQ(1u, values.length());
    const OpcUa_Variant& value = values[0].Value;
    ASSERT_EQ(OpcUa_VariantArrayType_Array, value.ArrayType);
    ASSERT_GT(value.Value.Array.Length, 0);
    for (OpcUa_Int32 i = 0; i < value.Value.Array.Length; i++)
    {
        const std::string entry = UaString(&value.Value.Array.Value.StringArray[i]).utf8Text();
        EXPECT_NE(0u, entry.rfind("Call", 0)) << entry;
    }
    disconnect(*session);
    std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
}

// The destructor waits until a call of another thread has returned.
TEST(GdsDirectoryConcurrencyTest, DestructorWaitsForRunningCalls)
{
    initStack();
    ServerSetup setup{{"server_objects.js", "gds_directory.js"}, {}, "", {}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    ASSERT_TRUE(server);
    kestrova::test::ServiceCallWatch calls;
    std::unique_ptr<UaSession> session = connectPlain(server->endpointUrl());
    ASSERT_TRUE(session->isServerConnected());

    UaCertificateDirectoryObject* directory = new UaCertificateDirectoryObject(session.get());
    std::atomic<bool> callReturned(false);
    UaStatus callStatus;
    server->pause();
    std::thread caller([&] {
        kestrova::test::ServiceCallWatch::countThisThread();
        ServiceSettings settings;
        settings.CallTimeout = 2000;
        OpcUaGds::ApplicationRecordDataTypes found;
        callStatus = directory->findApplications(settings, "urn:x", found);
        callReturned = true;
    });
    // The call is on its way to the paused server.
    EXPECT_TRUE(calls.waitForCalls(1, 30000));
    delete directory;
    // The call had returned (after its time-out) before the object went away.
    EXPECT_TRUE(callReturned.load());
    caller.join();
    EXPECT_TRUE(callStatus.isBad());
    server->resume();
    disconnect(*session);
    std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
}

} // namespace
