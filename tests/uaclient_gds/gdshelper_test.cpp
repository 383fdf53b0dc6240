// The GDS client helper against the test server's certificate directory (gds_directory.js):
// registration, the certificate state machine with scripted answers, the pull of a CA-signed
// certificate and the trust list, and a session that then uses the store.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <uabase/uavariant.h>
#include <uaclient/uagdshelper.h>
#include <uaclient/uasession.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>
#include "../uaclient_objects/objects_fixture.h"

using namespace objectstest;

namespace {

// Settings in memory and scripted answers to the helper's questions.
class Callback : public UaGDSCBInterface
{
public:
    // A missing key reads as an empty text, the same as a key stored empty. The tests make use of
    // this: writing "" to a status has the effect of clearing it.
    UaString readSetting(const UaString& key) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = values.find(key.utf8Text());
        return it == values.end() ? UaString("") : UaString(it->second.c_str());
    }
    void writeSetting(const UaString& key, const UaString& value) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        values[key.utf8Text()] = value.utf8Text();
    }
    // Refuses whatever connect error is put to it, so the helper's connections depend on the store
    // already trusting the server's certificate.
    bool connectError(const UaStatus&, const UaPkiCertificate&) override
    {
        ++certificateQuestions;
        return false;
    }
    // Counts the question before deciding, so declined questions are included. When it declines,
    // user and password stay untouched.
    bool requiresUserAuthentication(UaString& user, UaString& password) override
    {
        ++credentialQuestions;
        if (!giveCredentials)
        {
            return false;
        }
        user = "user1";
        password = "password1";
        return true;
    }
    void certificateUpdated() override { ++updates; }

    // Looks the key up with count() first, because operator[] would insert an empty entry. One
    // test compares the whole map before and after a run, and a mere look must not change it.
    std::string value(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values.count(key) ? values[key] : std::string();
    }

    // Taken by the methods that read or write the settings. Tests also access values directly
    // without it, which is allowed as long as no call of the helper is running.
    std::mutex mutex;
    std::map<std::string, std::string> values;
    int certificateQuestions = 0;
    int credentialQuestions = 0;
    bool giveCredentials = false;
    int updates = 0;
};

// A store folder: the objects test client's certificate and key, and the test CA trusted (it
// issued the GDS's certificate).
struct Store
{
    explicit Store(const std::string& name)
    {
        dir = makeTempDir("kestrova-gds-" + name);
        // EXPECT and not ASSERT, since a constructor cannot hold fatal assertions. The four trust
        // folders are the ones passed to setConfiguration.
        for (const char* sub : {"/own", "/trusted/certs", "/trusted/crl", "/issuers/certs", "/issuers/crl"})
        {
            EXPECT_EQ(0, std::system(("mkdir -p '" + dir + sub + "'").c_str()));
        }
        // After this the "own" folder holds exactly cert.der and key.pem. Later tests compare its
        // listing with these two names to find files left behind by a failed save.
        writeFile(certificateFile(), readFile(certDir() + "/certs/client.der"));
        writeFile(keyFile(), readFile(certDir() + "/keys/client.pem"));
        writeFile(dir + "/trusted/certs/ca.der", readFile(certDir() + "/ca/ca.der"));
        writeFile(dir + "/trusted/crl/ca.crl", readFile(certDir() + "/ca/ca.crl"));
    }
    // Removes the folder with everything in it. The object is the one owner: a copy would delete
    // the folder while the original is still in use.
    ~Store() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string certificateFile() const { return dir + "/own/cert.der"; }
    std::string keyFile() const { return dir + "/own/key.pem"; }
    std::string folder(const char* sub) const { return dir + "/" + sub; }

    std::string dir;
};

// A minimal client record. The URI is a parameter because a GDS run needs the one in the store's
// certificate, while tests that do not reach a server can use any text.
OpcUaGds::ApplicationRecordDataType record(const std::string& uri)
{
    OpcUaGds::ApplicationRecordDataType application;
    application.assignApplicationUri(uri.c_str());
    application.assignApplicationType(OpcUa_ApplicationType_Client);
    UaLocalizedTextArray names;
    names.allocate(1);
    UaLocalizedText("en", "GDS Helper Test").copyOut(&names[0]);
    application.assignApplicationNames(names);
    application.assignProductUri("urn:kestrova:product");
    return application;
}

// One server with a certificate directory serves the whole suite, while the store, the settings
// and the helper are new for every test. Registrations and queued answers live in the server and
// can outlast a test, so registering has to work for a known application too, and the queue is
// cleared at the end.
class GdsHelper : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initStack();
        // With finish-pending=2 the directory leaves the first two FinishRequest calls of a
        // request pending, so a normal pull needs three runs.
        setup = new ServerSetup{{"server_objects.js", "gds_directory.js"}, {"finish-pending=2"}, "", {}};
        server = startServer(*setup).release();
    }
    // The server is deleted first, so that it does not go on running without its PKI folder.
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
        std::system(("rm -rf '" + setup->pkiDir + "'").c_str());
        delete setup;
    }

    // The folders are passed as trusted CRLs, trusted certificates, issuer CRLs, issuer
    // certificates. They are all plain strings, so a swapped pair would still compile.
    void SetUp() override
    {
        ASSERT_TRUE(server);
        // The URI of the store's certificate.
        ASSERT_TRUE(helper
                        .setConfiguration(record("urn:kestrova:objectstest"),
                                          "GDS1", store.folder("trusted/crl").c_str(),
                                          store.folder("trusted/certs").c_str(), store.folder("issuers/crl").c_str(),
                                          store.folder("issuers/certs").c_str(), store.certificateFile().c_str(),
                                          store.keyFile().c_str(), &callback)
                        .isGood());
        helper.setUrl(server->endpointUrl().c_str());
    }
    // An answer that no call has used would otherwise be given to the next test.
    void TearDown() override { script("clear"); }

    // Brings the helper to the state most runs start from: an application id is stored but no
    // status, which counts as OwnCertificate. A failed ASSERT in here leaves this method, not the
    // test that called it.
    void registerApplication()
    {
        bool connectFailed = true;
        bool noGds = true;
        const UaStatus status = helper.registerApplication("", "", connectFailed, noGds);
        ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
        ASSERT_EQ(UaGDSHelper::OwnCertificate, helper.certificateState());
    }

    // Queues answers of the directory ("Method=answer;...").
    void script(const std::string& text)
    {
        // Uses a plain session of its own to write the text to a variable of the server, so the
        // helper's connection and settings are not involved.
        std::unique_ptr<UaSession> session = connectPlain(server->endpointUrl());
        ASSERT_TRUE(session->isServerConnected());
        UaWriteValues values;
        values.allocate(1);
        serverNode(*session, "Gds.Script").copyOut(&values[0].NodeId);
        values[0].AttributeId = 13; // Value
        UaVariant(UaString(text.c_str())).copyOut(&values[0].Value.Value);
        UaStatusCodeArray results;
        UaDiagnosticInfos diagnostics;
        ServiceSettings settings;
        // The service can succeed while the single write is refused, so the overall status and the
        // result of the one node are both checked.
        ASSERT_TRUE(session->write(settings, values, results, diagnostics).isGood());
        ASSERT_EQ(1u, results.length());
        EXPECT_TRUE(OpcUa_IsGood(results[0])) << text;
        disconnect(*session);
    }

    // Builds the key of a setting that belongs to the registered application, such as
    // "GDS1.ns=2;i=7/CertificateStatus". It uses the id stored at the time of the call, so a test
    // that unregisters has to save the id first to find the old keys.
    std::string idKey(const char* name) { return "GDS1." + callback.value("GDS1.ApplicationObjectId") + "/" + name; }
    // The stored text itself. After a registration it is empty, while certificateState() already
    // reports OwnCertificate.
    std::string status() { return callback.value(idKey("CertificateStatus")); }

    static ServerSetup* setup;
    static kestrova::test::TestServer* server;
    // The helper keeps a pointer to the callback. It is declared last and so destroyed first,
    // before the callback and the store folder go.
    Store store{"store"};
    Callback callback;
    UaGDSHelper helper;
};

ServerSetup* GdsHelper::setup = nullptr;
kestrova::test::TestServer* GdsHelper::server = nullptr;

// The signature of the certificate verifies with the issuer's key.
bool signedBy(const UaByteString& certificate, const UaByteString& issuer)
{
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a copy and not the
    // start of the data.
    const unsigned char* p = certificate.data();
    X509* cert = d2i_X509(nullptr, &p, certificate.length());
    const unsigned char* q = issuer.data();
    X509* ca = d2i_X509(nullptr, &q, issuer.length());
    bool ok = false;
    if (cert && ca)
    {
        // The key is borrowed from the certificate and must not be freed here. Data that does not
        // parse leaves a null certificate, which skips this block and gives false.
        EVP_PKEY* key = X509_get0_pubkey(ca);
        // X509_verify returns 1 for a match, 0 for a mismatch and can return a negative value on
        // an error, so a plain test for non-zero would take an error for a match. Dates and issuer
        // names are not looked at.
        ok = key && X509_verify(cert, key) == 1;
    }
    X509_free(cert);
    X509_free(ca);
    return ok;
}

TEST(GdsHelperEndpoints, ChoosesTheSecureEndpointWithTheHighestLevel)
{
    struct Endpoint
    {
        OpcUa_MessageSecurityMode mode;
        const char* policy;
        OpcUa_Byte level;
    };
    const char* b256sha = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    const char* b256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256";
    const char* pss = "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss";
    const char* none = "http://opcfoundation.org/UA/SecurityPolicy#None";
    const OpcUa_MessageSecurityMode sign = OpcUa_MessageSecurityMode_Sign;
    const OpcUa_MessageSecurityMode encrypt = OpcUa_MessageSecurityMode_SignAndEncrypt;
    // The expected value is an index into the endpoints, or -1 for no choice. In the first case
    // Sign is passed over despite its level of 200, and of the two at level 50 the earlier one
    // wins, index 1. Level 0 is not chosen, policy None is refused even when the mode says
    // SignAndEncrypt, and the policy URI is compared with regard to case.
    const struct
    {
        std::vector<Endpoint> endpoints;
        int chosen;
    } cases[] = {
        {{{sign, b256sha, 200}, {encrypt, b256, 50}, {encrypt, pss, 50}}, 1},
        {{{encrypt, b256, 10}, {encrypt, pss, 60}, {encrypt, b256sha, 30}}, 1},
        {{{encrypt, b256sha, 0}, {encrypt, pss, 0}}, -1},
        {{{encrypt, none, 100}, {OpcUa_MessageSecurityMode_None, none, 100}}, -1},
        {{{encrypt, "http://opcfoundation.org/UA/SecurityPolicy#basic256sha256", 90}}, -1},
        {{}, -1},
    };
    for (const auto& c : cases)
    {
        UaEndpointDescriptions endpoints;
        endpoints.allocate((OpcUa_UInt32)c.endpoints.size());
        for (size_t i = 0; i < c.endpoints.size(); ++i)
        {
            endpoints[(OpcUa_UInt32)i].SecurityMode = c.endpoints[i].mode;
            UaString(c.endpoints[i].policy).copyOut(&endpoints[(OpcUa_UInt32)i].SecurityPolicyUri);
            endpoints[(OpcUa_UInt32)i].SecurityLevel = c.endpoints[i].level;
        }
        EXPECT_EQ(c.chosen, UaGDSHelper::bestEndpoint(endpoints)) << "case with " << c.endpoints.size() << " endpoints";
    }
}

TEST(GdsHelperConfiguration, RefusesAnIncompleteConfigurationAndStaysInvalid)
{
    initStack();
    Callback callback;
    const OpcUaGds::ApplicationRecordDataType application = record("urn:x");
    // Each row leaves out one thing the helper cannot do without: the prefix, the certificate
    // file, the key file or the callback. The empty trust folders are not the reason for the
    // refusal; the state test below configures a helper with them successfully.
    const struct
    {
        const char* prefix;
        const char* certificate;
        const char* key;
        UaGDSCBInterface* callback;
    } cases[] = {{"", "c.der", "k.pem", &callback},
                 {"P", "", "k.pem", &callback},
                 {"P", "c.der", "", &callback},
                 {"P", "c.der", "k.pem", nullptr}};
    for (const auto& c : cases)
    {
        UaGDSHelper helper;
        EXPECT_EQ(OpcUa_BadInvalidArgument,
                  helper.setConfiguration(application, c.prefix, "", "", "", "", c.certificate, c.key, c.callback)
                      .statusCode());
        EXPECT_EQ(UaGDSHelper::Invalid, helper.certificateState());
        // Set to 0 so that the 10000 must come from the call: the interval is written even when
        // the run is refused.
        int interval = 0;
        EXPECT_EQ(OpcUa_BadInvalidState, helper.updateCertificate(&interval).statusCode());
        EXPECT_EQ(10000, interval);
        EXPECT_EQ(OpcUa_BadInvalidState, helper.updateTrustList(false).statusCode());
    }
    UaGDSHelper helper;
    // A fresh helper is not configured either, so this also fixes the order of the checks: the
    // missing pointer is reported before the invalid state.
    EXPECT_EQ(OpcUa_BadInvalidArgument, helper.updateCertificate(nullptr).statusCode());
}

// Needs no server, because the state is worked out from the stored settings at each call. The
// application id is looked at first and the status text after it.
TEST(GdsHelperState, FollowsTheStoredStatusText)
{
    Callback callback;
    UaGDSHelper helper;
    ASSERT_TRUE(helper.setConfiguration(record("urn:x"), "P", "", "", "", "", "c.der", "k.pem", &callback).isGood());
    EXPECT_EQ(UaGDSHelper::Unregistered, helper.certificateState());
    // A text that is not a node id counts as no registration.
    callback.values["P.ApplicationObjectId"] = "x";
    EXPECT_EQ(UaGDSHelper::Unregistered, helper.certificateState());
    callback.values["P.ApplicationObjectId"] = "ns=2;i=7";
    // Once an id is stored, an empty status means OwnCertificate, and a text that is not known
    // means Invalid. "Unregistered" belongs to the latter: that state follows from a missing id
    // and not from the status text. The comparison is case-sensitive, as the last row shows.
    const struct
    {
        const char* text;
        UaGDSHelper::CertificateState state;
    } cases[] = {{"", UaGDSHelper::OwnCertificate},
                 {"OwnCertificate", UaGDSHelper::OwnCertificate},
                 {"StartedSigningRequest", UaGDSHelper::StartedSigningRequest},
                 {"CertificateUpdated", UaGDSHelper::CertificateUpdated},
                 {"UpdateRequired", UaGDSHelper::UpdateRequired},
                 {"Unregistered", UaGDSHelper::Invalid},
                 {"certificateupdated", UaGDSHelper::Invalid}};
    for (const auto& c : cases)
    {
        callback.values["P.ns=2;i=7/CertificateStatus"] = c.text;
        EXPECT_EQ(c.state, helper.certificateState()) << c.text;
        // The member returns the name of the resulting state and not the stored text, so an empty
        // status gives the name of OwnCertificate.
        EXPECT_EQ(std::string(UaGDSHelper::certificateStateText(c.state).utf8Text()),
                  helper.certificateStateText().utf8Text());
    }
}

TEST_F(GdsHelper, PullsACaSignedCertificateAndTheTrustListThenAStoreSessionConnects)
{
    registerApplication();
    // Kept for two uses: to see that the file was replaced, and to try the old certificate at the
    // strict server at the end.
    const UaByteString ownCertificate = readFile(store.certificateFile());

    // The directory answers FinishRequest twice with BadNothingToDo, then with the certificate.
    std::vector<std::string> states;
    std::vector<int> intervals;
    std::vector<OpcUa_StatusCode> results;
    // The limit of six runs keeps a helper that makes no progress from looping for ever. The first
    // run starts the request and already asks for its result, which is the first pending answer;
    // the second run meets the other one, and the third stores the certificate. That gives three
    // entries in each list.
    for (int run = 0; run < 6 && helper.certificateState() != UaGDSHelper::CertificateUpdated; ++run)
    {
        int interval = 0;
        results.push_back(helper.updateCertificate(&interval).statusCode());
        intervals.push_back(interval);
        states.push_back(helper.certificateStateText().utf8Text());
    }
    EXPECT_EQ((std::vector<std::string>{"StartedSigningRequest", "StartedSigningRequest", "CertificateUpdated"}), states);
    EXPECT_EQ((std::vector<int>{1000, 1000, 5000}), intervals);
    EXPECT_EQ((std::vector<OpcUa_StatusCode>{OpcUa_BadContinue, OpcUa_BadContinue, OpcUa_Good}), results);
    // The two pending runs announce nothing; the callback is called once, for the stored
    // certificate.
    EXPECT_EQ(1, callback.updates);
    EXPECT_FALSE(helper.lastCertificateUpdate().isNull());

    const UaByteString received = readFile(store.certificateFile());
    EXPECT_NE(bytesOf(ownCertificate), bytesOf(received));
    const UaPkiCertificate certificate = UaPkiCertificate::fromDER(received);
    ASSERT_FALSE(certificate.isNull());
    // The key file was not exchanged, so the certificate has to be made for the key the store
    // already had.
    EXPECT_TRUE(certificate.publicKey().matchesPrivateKey(
        UaPkiRsaKey::fromPEMFile(store.keyFile().c_str(), nullptr).privateKey()));

    // The trust list replaces the trust folders: the GDS CA and its CRL, named by thumbprint and name.
    const UaStatus trustListStatus = helper.updateTrustList(false);
    ASSERT_TRUE(trustListStatus.isGood()) << trustListStatus.displayText().utf8Text();
    EXPECT_FALSE(helper.lastTrustListUpdate().isNull());
    const std::vector<std::string> trusted = filesBelow(store.folder("trusted"));
    // Exactly two files means that the test CA and its CRL, which the store began with, are gone.
    // The assertion also protects the indexing below, which expects the certificate before the
    // CRL.
    ASSERT_EQ(2u, trusted.size());
    const UaByteString ca = readFile(store.folder("trusted") + "/" + trusted[0]);
    // The file is named after the SHA-1 thumbprint of its content and the common name of the CA,
    // joined by an underscore.
    EXPECT_EQ("certs/" + sha1Hex(ca) + "_Kestrova Test GDS CA.der", trusted[0]);
    EXPECT_EQ(0u, trusted[1].rfind("crl/", 0));
    EXPECT_EQ(".crl", trusted[1].substr(trusted[1].size() - 4));
    EXPECT_TRUE(signedBy(received, ca));
    // The counter-check: the certificate the store had before does not verify with this CA, so the
    // line above proves something about the new one.
    EXPECT_FALSE(signedBy(ownCertificate, ca));
    // Pulling the trust list leaves the certificate's state alone.
    EXPECT_EQ(UaGDSHelper::CertificateUpdated, helper.certificateState());

    // A server that trusts nothing but the GDS CA accepts a session with the store's certificate.
    ServerSetup strict{{}, {}, makeTempDir("kestrova-gds-strict"), {"--reject-unknown-certificates"}};
    // The listed names include their subfolder, "certs/" or "crl/", so they can be copied one to
    // one below the strict server's trusted folder. This has to be done before that server starts.
    for (const std::string& file : trusted)
    {
        EXPECT_EQ(0, std::system(("mkdir -p '" + strict.pkiDir + "/trusted/certs' '" + strict.pkiDir +
                                  "/trusted/crl'").c_str()));
        writeFile(strict.pkiDir + "/trusted/" + file, readFile(store.folder("trusted") + "/" + file));
    }
    std::unique_ptr<kestrova::test::TestServer> strictServer = startServer(strict);
    ASSERT_TRUE(strictServer);

    struct AcceptServer : UaSessionCallback
    {
        void connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus) override {}
        // The strict server's own certificate comes from the objects CA, which the store no longer trusts.
        bool connectError(OpcUa_UInt32, UaClient::ConnectServiceType type, const UaStatus&, bool) override
        {
            // Goes on after a failed check of the server's certificate and gives up on other
            // connect errors, so a refusal by the server still makes the connect fail.
            return type == UaClient::CertificateValidation;
        }
    } accept;
    // Connects with the given certificate and key and returns the status of the connect.
    // Everything else is the same for both calls below, so a different outcome can come from
    // nothing but the certificate.
    auto connectWith = [&](const std::string& certificateFile, const std::string& keyFile) {
        SessionSecurityInfo security;
        security.setupOpenSslCertificateStore(store.folder("trusted/crl").c_str(), store.folder("trusted/certs").c_str(),
                                              store.folder("issuers/crl").c_str(), store.folder("issuers/certs").c_str());
        EXPECT_TRUE(security.readClientCertificateFiles(certificateFile.c_str(), keyFile.c_str(), UaString()).isGood());
        security.SecurityPolicy = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
        security.MessageSecurityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
        // The session connects without asking for endpoints first, so the certificate needed to
        // encrypt for the server is supplied here.
        security.ServerCertificate = readFile(certDir() + "/certs/server.der");
        SessionConnectInfo info = testConnectInfo();
        // Has to match the URI in the client certificate, which a server compares with the
        // application that creates the session.
        info.ApplicationUri = "urn:kestrova:objectstest";
        UaSession session;
        const UaStatus status = session.connect(strictServer->endpointUrl().c_str(), info, security, &accept);
        if (status.isGood())
        {
            ServiceSettings settings;
            session.disconnect(settings, OpcUa_True);
        }
        return status;
    };
    const UaStatus withGdsCertificate = connectWith(store.certificateFile(), store.keyFile());
    EXPECT_TRUE(withGdsCertificate.isGood()) << withGdsCertificate.displayText().utf8Text();
    // The old certificate is stored under another name and used with the same key file. It fits
    // the key as well, so the refusal below is about who issued it.
    writeFile(store.dir + "/own/self.der", ownCertificate);
    EXPECT_TRUE(connectWith(store.dir + "/own/self.der", store.keyFile()).isBad());
    std::system(("rm -rf '" + strict.pkiDir + "'").c_str());
}

// One run of the state machine from a stored status with scripted directory answers.
TEST_F(GdsHelper, TransitionTable)
{
    registerApplication();
    const std::string idText = callback.value("GDS1.ApplicationObjectId");
    // Times are stored as ISO text, so the two possible values are prepared once: a real time, and
    // the text of a null time, which stands for "not updated yet".
    const std::string someTime = UaDateTime::utcNow().isoText().utf8Text();
    const std::string nullTime = UaDateTime().isoText().utf8Text();
    // When FinishRequest fails with an ordinary error, the outcome depends on updatedBefore.
    // Without an earlier update the status falls back to OwnCertificate. With one, the same run
    // goes on to GetCertificateStatus: no update or an error there gives CertificateUpdated, a due
    // update leaves StartedSigningRequest, and BadNotFound ends in Unregistered. The result column
    // then holds the status of that second call, not of FinishRequest.
    const struct
    {
        const char* start;
        bool updatedBefore; // "LastCertificateUpdate" set before the run
        const char* script;
        // The stored status text after the run, not the state computed from it.
        const char* expected;
        int interval;
        OpcUa_StatusCode result; // of the run's last directory call
        // Set for the BadNotFound rows, where the GDS does not know the application: both update
        // times become null. The application id stays stored all the same.
        bool reset;
        // Set for the BadUserAccessDenied rows. The status is not changed by them, so the step can
        // be repeated with credentials.
        bool userRequired;
    } cases[] = {
        {"", false, "StartSigningRequest=BadNotFound", "Unregistered", 1000, OpcUa_BadNotFound, true, false},
        {"OwnCertificate", false, "StartSigningRequest=BadUserAccessDenied", "OwnCertificate", 1000,
         OpcUa_BadUserAccessDenied, false, true},
        {"UpdateRequired", true, "StartSigningRequest=BadInternalError", "UpdateRequired", 10000,
         OpcUa_BadInternalError, false, false},
        {"UpdateRequired", true, "FinishRequest=pending", "StartedSigningRequest", 1000, OpcUa_BadContinue, false,
         false},
        {"StartedSigningRequest", true, "FinishRequest=BadNotFound", "Unregistered", 1000, OpcUa_BadNotFound, true,
         false},
        {"StartedSigningRequest", true, "FinishRequest=BadUserAccessDenied", "StartedSigningRequest", 1000,
         OpcUa_BadUserAccessDenied, false, true},
        {"StartedSigningRequest", false, "FinishRequest=BadInternalError", "OwnCertificate", 5000,
         OpcUa_BadInternalError, false, false},
        {"StartedSigningRequest", true, "FinishRequest=BadInternalError;GetCertificateStatus=no-update",
         "CertificateUpdated", 5000, OpcUa_Good, false, false},
        {"StartedSigningRequest", true, "FinishRequest=BadInternalError;GetCertificateStatus=BadInternalError",
         "CertificateUpdated", 5000, OpcUa_BadInternalError, false, false},
        {"StartedSigningRequest", true, "FinishRequest=BadInternalError;GetCertificateStatus=update",
         "StartedSigningRequest", 5000, OpcUa_Good, false, false},
        {"StartedSigningRequest", true, "FinishRequest=BadInternalError;GetCertificateStatus=BadNotFound",
         "Unregistered", 5000, OpcUa_BadNotFound, true, false},
        {"CertificateUpdated", true, "GetCertificateStatus=BadNotFound", "Unregistered", 1000, OpcUa_BadNotFound, true,
         false},
        {"CertificateUpdated", true, "GetCertificateStatus=BadInternalError", "CertificateUpdated", 1000,
         OpcUa_BadInternalError, false, false},
        {"CertificateUpdated", true, "GetCertificateStatus=update", "UpdateRequired", 500, OpcUa_Good, false, false},
        {"CertificateUpdated", true, "GetCertificateStatus=no-update", "CertificateUpdated", 5000, OpcUa_Good, false,
         false},
        {"Unregistered", true, "", "Unregistered", 1000, OpcUa_Good, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.start) + " / " + c.script);
        // A copy per row, because the helper remembers that a user is required. Carried over, that
        // flag would make the next row ask for credentials, which this callback declines, and the
        // run would end before its directory call.
        UaGDSHelper runHelper(helper);
        // The copies share one callback and so one set of settings, which is why the status and
        // both times are written again for every row.
        callback.values[idKey("CertificateStatus")] = c.start;
        callback.values["GDS1.LastCertificateUpdate"] = c.updatedBefore ? someTime : nullTime;
        callback.values["GDS1.LastTrustListUpdate"] = someTime;
        const UaByteString before = readFile(store.certificateFile());
        // Some rows may leave an answer unused, so the queue is emptied before the new one is
        // filled.
        script("clear");
        if (*c.script)
        {
            script(c.script);
        }
        int interval = 0;
        EXPECT_EQ(c.result, runHelper.updateCertificate(&interval).statusCode());
        EXPECT_EQ(c.interval, interval);
        EXPECT_EQ(c.expected, status());
        EXPECT_EQ(c.reset ? nullTime : someTime, callback.value("GDS1.LastTrustListUpdate"));
        // Null either because the run reset it or because it was null to begin with. For
        // "StartedSigningRequest" with updatedBefore and FinishRequest=BadNotFound, reset applies
        // and both times end as null.
        EXPECT_EQ(c.reset || !c.updatedBefore ? nullTime : someTime, callback.value("GDS1.LastCertificateUpdate"));
        EXPECT_EQ(c.userRequired, runHelper.userRequired());
        // None of the rows delivers a certificate, so the file must stay byte for byte the same,
        // and no update is announced after the loop.
        EXPECT_EQ(bytesOf(before), bytesOf(readFile(store.certificateFile())));
        EXPECT_EQ(idText, callback.value("GDS1.ApplicationObjectId"));
    }
    EXPECT_EQ(0, callback.updates);
}

// The rows that end before any directory call: no application id, a GDS that cannot be reached.
TEST_F(GdsHelper, RunsThatReachNoDirectoryLeaveEverything)
{
    int interval = 0;
    // The helper is configured but not registered. The status is the same as for a helper without
    // configuration, but the interval tells them apart: 1000 here, 10000 there.
    EXPECT_EQ(OpcUa_BadInvalidState, helper.updateCertificate(&interval).statusCode());
    EXPECT_EQ(1000, interval);
    EXPECT_EQ("", callback.value("GDS1.ApplicationObjectId"));

    registerApplication();
    // With this status a run would start a new signing request if it got through, so unchanged
    // settings show that it stopped before that step.
    callback.values[idKey("CertificateStatus")] = "UpdateRequired";
    const UaByteString certificate = readFile(store.certificateFile());
    helper.setUrl(("opc.tcp://127.0.0.1:" + std::to_string(kestrova::test::TestServer::freePort()) + "/kestrova").c_str());
    // Taken after setUrl, so that a change made by setting the URL is not mistaken for one made by
    // the run.
    const std::map<std::string, std::string> unreachable = callback.values;
    // Reset, since the first run left 1000 in it and the same value is expected again.
    interval = 0;
    EXPECT_TRUE(helper.updateCertificate(&interval).isBad());
    EXPECT_EQ(1000, interval);
    EXPECT_EQ(unreachable, callback.values);
    EXPECT_EQ(bytesOf(certificate), bytesOf(readFile(store.certificateFile())));
    EXPECT_EQ(0, callback.updates);
}

// A GDS that signs at once and hands back a key and issuers: the certificate arrives in the first
// run; the store keeps its own key and its trust folders.
TEST(GdsHelperImmediate, SignedInTheFirstRunKeepsTheStoreKeyAndTrustFolders)
{
    initStack();
    // Needs a server of its own, as these options differ from the suite's: no pending answers, and
    // a FinishRequest that also returns a key.
    ServerSetup setup{{"server_objects.js", "gds_directory.js"}, {"finish-pending=0", "gds-fault=finish-key"}, "", {}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    ASSERT_TRUE(server);
    Store store{"immediate"};
    Callback callback;
    UaGDSHelper helper;
    ASSERT_TRUE(helper
                    .setConfiguration(record("urn:kestrova:objectstest"), "GDS1", store.folder("trusted/crl").c_str(),
                                      store.folder("trusted/certs").c_str(), store.folder("issuers/crl").c_str(),
                                      store.folder("issuers/certs").c_str(), store.certificateFile().c_str(),
                                      store.keyFile().c_str(), &callback)
                    .isGood());
    helper.setUrl(server->endpointUrl().c_str());
    bool connectFailed = true;
    bool noGds = true;
    ASSERT_TRUE(helper.registerApplication("", "", connectFailed, noGds).isGood());
    // The key's bytes and the names in both trust folders are recorded after the registration, so
    // the comparisons below cover the certificate run alone.
    const UaByteString key = readFile(store.keyFile());
    const std::vector<std::string> trusted = filesBelow(store.folder("trusted"));
    const std::vector<std::string> issuers = filesBelow(store.folder("issuers"));

    int interval = 0;
    // A single run goes through starting the request, finishing it and storing the certificate,
    // and so returns Good and not BadContinue.
    const UaStatus status = helper.updateCertificate(&interval);
    EXPECT_TRUE(status.isGood()) << status.displayText().utf8Text();
    EXPECT_EQ(5000, interval);
    EXPECT_EQ(UaGDSHelper::CertificateUpdated, helper.certificateState());
    EXPECT_EQ(1, callback.updates);
    EXPECT_FALSE(helper.lastCertificateUpdate().isNull());
    EXPECT_EQ(bytesOf(key), bytesOf(readFile(store.keyFile())));
    EXPECT_EQ(trusted, filesBelow(store.folder("trusted")));
    EXPECT_EQ(issuers, filesBelow(store.folder("issuers")));
    EXPECT_TRUE(UaPkiCertificate::fromDERFile(store.certificateFile().c_str())
                    .publicKey()
                    .matchesPrivateKey(UaPkiRsaKey::fromPEMFile(store.keyFile().c_str(), nullptr).privateKey()));
    std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
}

TEST_F(GdsHelper, AccessDeniedAsksForCredentialsBeforeTheNextRun)
{
    registerApplication();
    script("StartSigningRequest=BadUserAccessDenied");
    int interval = 0;
    EXPECT_EQ(OpcUa_BadUserAccessDenied, helper.updateCertificate(&interval).statusCode());
    EXPECT_TRUE(helper.userRequired());
    // The refusal just sets the flag. The user is not asked until the next run begins, so the
    // count is still 0.
    EXPECT_EQ(0, callback.credentialQuestions);

    // Declined: no call to the directory (the next scripted answer stays queued).
    script("StartSigningRequest=BadInternalError");
    // A declined question ends the run before the directory is called. The interval goes up to
    // 10000 and the flag stays set, so the next run asks again.
    EXPECT_EQ(OpcUa_BadInvalidState, helper.updateCertificate(&interval).statusCode());
    EXPECT_EQ(10000, interval);
    EXPECT_EQ(1, callback.credentialQuestions);
    EXPECT_TRUE(helper.userRequired());
    EXPECT_EQ("", status());

    // Given: the run connects as that user and meets the queued answer.
    callback.giveCredentials = true;
    // BadInternalError is the answer queued before the declined run. Meeting it now proves that
    // the declined run did not use it up.
    EXPECT_EQ(OpcUa_BadInternalError, helper.updateCertificate(&interval).statusCode());
    EXPECT_EQ(2, callback.credentialQuestions);
    // The flag is cleared once credentials were given and accepted, even though this run then
    // failed for another reason.
    EXPECT_FALSE(helper.userRequired());
    EXPECT_EQ(10000, interval);
}

TEST_F(GdsHelper, ACertificateThatDoesNotFitTheStoreIsNotStored)
{
    registerApplication();
    for (const char* answer : {"wrong-key", "wrong-uri", "garbage"})
    {
        SCOPED_TRACE(answer);
        // Clears the status left by the previous answer, so every round begins with a new signing
        // request.
        callback.values[idKey("CertificateStatus")] = "";
        int interval = 0;
        // Holds the first run at the pending step, so that the unfit answer queued below is met by
        // a run that does nothing but finish the request.
        script("FinishRequest=pending");
        ASSERT_EQ(OpcUa_BadContinue, helper.updateCertificate(&interval).statusCode());
        ASSERT_EQ("StartedSigningRequest", status());
        const UaByteString before = readFile(store.certificateFile());

        script(std::string("FinishRequest=") + answer);
        EXPECT_TRUE(helper.updateCertificate(&interval).isBad());
        EXPECT_EQ(bytesOf(before), bytesOf(readFile(store.certificateFile())));
        // Differs from a FinishRequest that fails at the GDS, which without an earlier update
        // falls back to OwnCertificate. Here the call succeeded and the store refused the
        // certificate, so the request stays open.
        EXPECT_EQ("StartedSigningRequest", status());
        EXPECT_TRUE(helper.lastCertificateUpdate().isNull());
        EXPECT_EQ(0, callback.updates);
        // No temporary or backup file of the refused certificate may be left beside the two
        // originals.
        EXPECT_EQ((std::vector<std::string>{"cert.der", "key.pem"}), filesBelow(store.dir + "/own"));
    }
}

// The GDS delivers a fitting certificate but the store cannot replace its file (a mount point, still
// readable for the session to the GDS): the run fails, the state stays and nothing is announced.
TEST_F(GdsHelper, ACertificateThatCannotBeWrittenIsAFailure)
{
    registerApplication();
    // The request is started before the mount, so the runs under the mount have just the finishing
    // step left.
    script("FinishRequest=pending");
    int interval = 0;
    ASSERT_EQ(OpcUa_BadContinue, helper.updateCertificate(&interval).statusCode());
    ASSERT_EQ("StartedSigningRequest", status());
    const UaByteString before = readFile(store.certificateFile());
    // Binds the file onto itself. Its content stays readable, but Linux does not let a mount point
    // be deleted or replaced by a rename. The call needs mount privileges, hence the handling of a
    // failure below.
    if (mount(store.certificateFile().c_str(), store.certificateFile().c_str(), nullptr, MS_BIND, nullptr) != 0)
    {
        // Saved at once, because later library calls may overwrite errno.
        const int error = errno;
        const char* ci = std::getenv("CI");
        // Where CI is "true" a missing privilege is a failure, so that this test cannot drop out
        // there unnoticed. Elsewhere it is skipped.
        if (ci && std::string(ci) == "true")
        {
            FAIL() << "cannot bind-mount the certificate: " << std::strerror(error);
        }
        GTEST_SKIP() << "cannot bind-mount the certificate (not root?): " << std::strerror(error);
    }
    // Removes the mount however the test body ends, also after a failed assertion. It has to
    // happen before the fixture's store deletes its folder, and a local object is destroyed in
    // time for that. MNT_DETACH works even if the file is still open.
    struct Unmount
    {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{store.certificateFile()};

    // Starts as BadContinue to enter the loop, which then runs past pending answers, at most four
    // times, until there is a final result.
    UaStatus result = OpcUa_BadContinue;
    for (int run = 0; run < 4 && result.statusCode() == OpcUa_BadContinue; ++run)
    {
        result = helper.updateCertificate(&interval);
    }
    EXPECT_EQ(OpcUa_BadCertificateInvalid, result.statusCode()) << result.displayText().utf8Text();
    EXPECT_EQ("StartedSigningRequest", status());
    EXPECT_TRUE(helper.lastCertificateUpdate().isNull());
    EXPECT_EQ(0, callback.updates);
    EXPECT_EQ(bytesOf(before), bytesOf(readFile(store.certificateFile())));
    EXPECT_EQ((std::vector<std::string>{"cert.der", "key.pem"}), filesBelow(store.dir + "/own"));
}

// A trust list that cannot be stored is a failure, not the GetCertificateStatus result, and the
// lists already on disk stay as they were.
TEST_F(GdsHelper, ATrustListThatCannotBeStoredIsABadStatus)
{
    registerApplication();
    // Kept beside the store's own trust (the session to the GDS still needs it).
    ASSERT_TRUE(helper.updateTrustList(true).isGood());
    // The time of the successful save, kept as text to show that the failed one does not move it.
    const std::string stored = helper.lastTrustListUpdate().isoText().utf8Text();
    // The GDS CA's file name is taken by a folder: the next save cannot put the file in place.
    std::string ca;
    for (const std::string& file : filesBelow(store.folder("trusted")))
        if (file.find("_Kestrova Test GDS CA.der") != std::string::npos)
            ca = store.folder("trusted") + "/" + file;
    // Without this check a missing file would leave an empty path for the remove and mkdir calls
    // below.
    ASSERT_FALSE(ca.empty());
    ASSERT_EQ(0, std::remove(ca.c_str()));
    // A folder with the same name takes the file's place; a file cannot be renamed over a folder.
    ASSERT_EQ(0, ::mkdir(ca.c_str(), 0700));
    // Listed after the swap, so the missing GDS CA file is part of the starting point and not
    // counted as a change by the failed save.
    const std::vector<std::string> before = filesBelow(store.folder("trusted"));
    const UaByteString own = readFile(store.folder("trusted") + "/certs/ca.der");

    const UaStatus result = helper.updateTrustList(true);
    EXPECT_TRUE(result.isBad()) << result.displayText().utf8Text();
    EXPECT_EQ(stored, std::string(helper.lastTrustListUpdate().isoText().utf8Text()));
    EXPECT_EQ(before, filesBelow(store.folder("trusted")));
    EXPECT_EQ(bytesOf(own), bytesOf(readFile(store.folder("trusted") + "/certs/ca.der")));
}

// Another instance of the application stored a new certificate from the GDS in the same store.
TEST_F(GdsHelper, ACertificateChangedElsewhereIsAdoptedOnce)
{
    registerApplication();
    // In this state a run asks GetCertificateStatus, so with "no-update" queued nothing but the
    // change on disk can cause an announcement.
    callback.values[idKey("CertificateStatus")] = "CertificateUpdated";
    EXPECT_FALSE(helper.isCertificateChangedElsewhere());

    // A new certificate for the store's own key.
    UaPkiExtensionInfo info;
    // The same application URI as in the helper's record, since the certificate has to fit the
    // store. The lifetime of 86400 seconds is one day.
    info.uri = "urn:kestrova:objectstest";
    info.validTime = 86400;
    UaPkiDistinguishedName name;
    name.commonName = "Renewed elsewhere";
    const UaPkiCertificate renewed(info, name, UaPkiRsaKey::fromPEMFile(store.keyFile().c_str(), nullptr), false,
                                   UaPkiCertificate::Signature_Sha256);
    ASSERT_FALSE(renewed.isNull());
    writeFile(store.certificateFile(), renewed.derByteString());
    // Five seconds ahead, so that the stored time is clearly later than anything the helper has
    // noted, however fast the test runs.
    UaDateTime later = UaDateTime::utcNow();
    later.addSeconds(5);
    // The other instance shares the settings, so its update shows up as a new time beside the new
    // file. The test plays both parts by hand.
    callback.values["GDS1.LastCertificateUpdate"] = later.isoText().utf8Text();
    EXPECT_TRUE(helper.isCertificateChangedElsewhere());

    // The first run adopts the certificate and announces it; the second must not do so again, so
    // the count stays 1 in both rounds. An answer is queued for each run.
    for (int run = 0; run < 2; ++run)
    {
        script("GetCertificateStatus=no-update");
        int interval = 0;
        EXPECT_TRUE(helper.updateCertificate(&interval).isGood());
        EXPECT_EQ(5000, interval);
        EXPECT_EQ(1, callback.updates) << "run " << run;
        EXPECT_FALSE(helper.isCertificateChangedElsewhere());
    }
}

TEST_F(GdsHelper, RegistrationFindsAKnownApplicationAndUnregistrationClearsTheSettings)
{
    registerApplication();
    const std::string id = callback.value("GDS1.ApplicationObjectId");
    // Set to something other than the state of a new registration, so that a second registration
    // that started over would be noticed.
    callback.values[idKey("CertificateStatus")] = "CertificateUpdated";

    // Registered again: the record is found, its id and status stay.
    UaGDSHelper again(helper);
    // Both flags begin as true, so the expected false values have to be written by the call.
    bool connectFailed = true;
    bool noGds = true;
    ASSERT_TRUE(again.registerApplication("", "", connectFailed, noGds).isGood());
    EXPECT_FALSE(connectFailed);
    EXPECT_FALSE(noGds);
    EXPECT_EQ(id, callback.value("GDS1.ApplicationObjectId"));
    EXPECT_EQ(UaGDSHelper::CertificateUpdated, again.certificateState());
    EXPECT_EQ("Kestrova Test Server", callback.value("GDS1.Name"));

    ASSERT_TRUE(helper.unregisterApplication(false).isGood());
    EXPECT_EQ("", callback.value("GDS1.ApplicationObjectId"));
    // Written out with the saved id, because the stored id is empty now and idKey() would name a
    // different setting.
    EXPECT_EQ("", callback.value("GDS1." + id + "/CertificateStatus"));
    EXPECT_EQ("", callback.value("GDS1." + id + "/RequestId"));
    EXPECT_TRUE(helper.lastCertificateUpdate().isNull());
    EXPECT_EQ(UaGDSHelper::Unregistered, helper.certificateState());
    // The URL is kept: clearing the registration does not make the helper forget which GDS it
    // belongs to.
    EXPECT_EQ(server->endpointUrl(), callback.value("GDS1.Url"));
}

// The GDS refuses the unregistration: the registration stays as it was, so that the user can still
// choose between keeping it and clearing it locally.
TEST_F(GdsHelper, ARefusedUnregistrationKeepsTheRegistration)
{
    registerApplication();
    const std::string id = callback.value("GDS1.ApplicationObjectId");
    ASSERT_FALSE(id.empty());
    const std::string status = callback.value("GDS1." + id + "/CertificateStatus");
    const UaGDSHelper::CertificateState state = helper.certificateState();
    script("UnregisterApplication=BadUserAccessDenied");
    // With false the GDS has to agree, and its refusal is returned unchanged.
    EXPECT_EQ(OpcUa_BadUserAccessDenied, helper.unregisterApplication(false).statusCode());
    EXPECT_EQ(id, callback.value("GDS1.ApplicationObjectId"));
    EXPECT_EQ(status, callback.value("GDS1." + id + "/CertificateStatus"));
    EXPECT_EQ(state, helper.certificateState());
    EXPECT_TRUE(helper.unregisterApplication(true).isGood());
    EXPECT_EQ("", callback.value("GDS1.ApplicationObjectId"));
}

TEST_F(GdsHelper, AnUnreachableGdsFailsTheConnectAndChangesNothing)
{
    registerApplication();
    const std::string id = callback.value("GDS1.ApplicationObjectId");
    helper.setUrl(("opc.tcp://127.0.0.1:" + std::to_string(kestrova::test::TestServer::freePort()) + "/kestrova").c_str());
    // Both flags begin with the opposite of what is expected, so the call has to write the two of
    // them. A failed connect must not be reported as a server without a GDS.
    bool connectFailed = false;
    bool noGds = true;
    EXPECT_TRUE(helper.registerApplication("", "", connectFailed, noGds).isBad());
    EXPECT_TRUE(connectFailed);
    EXPECT_FALSE(noGds);
    EXPECT_TRUE(helper.unregisterApplication(false).isBad());
    EXPECT_EQ(id, callback.value("GDS1.ApplicationObjectId"));
    // With true the settings are cleared although the GDS cannot be reached, so a registration can
    // be dropped without it.
    EXPECT_TRUE(helper.unregisterApplication(true).isGood());
    EXPECT_EQ("", callback.value("GDS1.ApplicationObjectId"));
}

} // namespace

// A FinishRequest whose answer does not come within the call time-out (the GDS holds it) says
// nothing about the request: the pending request stays and the next runs finish that same request
// instead of starting a new one at the GDS.
TEST_F(GdsHelper, AFinishRequestThatTimesOutKeepsThePendingRequest)
{
    registerApplication();
    callback.values[idKey("CertificateStatus")] = "";
    // With no earlier update an ordinary FinishRequest error would set the status back to
    // OwnCertificate. Starting from a null time therefore shows that a time-out is treated
    // differently.
    callback.values["GDS1.LastCertificateUpdate"] = UaDateTime().isoText().utf8Text();
    script("FinishRequest=hold");
    int interval = 0;
    // One run starts the request and then waits for the held FinishRequest, so the request id is
    // already stored when the call times out.
    const UaStatus timedOut = helper.updateCertificate(&interval);
    EXPECT_TRUE(timedOut.isBad()) << timedOut.displayText().utf8Text();
    EXPECT_EQ("StartedSigningRequest", status());
    EXPECT_EQ(1000, interval);
    const std::string requestId = callback.value(idKey("RequestId"));
    EXPECT_FALSE(requestId.empty());
    script("release");
    // Up to five runs, which leaves room for pending answers after the release. The id is compared
    // after each run, including the last: a new signing request would have replaced it.
    for (int run = 0; run < 5 && status() != "CertificateUpdated"; ++run)
    {
        helper.updateCertificate(&interval);
        EXPECT_EQ(requestId, callback.value(idKey("RequestId")));
    }
    EXPECT_EQ("CertificateUpdated", status());
    EXPECT_EQ(1, callback.updates);
}
