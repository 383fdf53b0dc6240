// The checks of the server certificate against servers with crafted certificates: the sequence
// of connect errors, acceptance by a settings flag or by the application's answer, and no
// session left on the server after a refusal.
#include <chrono>
#include <thread>

#include "session_fixture.h"

using namespace sessiontest;
using kestrova::test::TestServer;

namespace {

// Compared as a whole with what the callback recorded, so the number and order of the errors
// matter as well as their content.
typedef std::vector<ConnectErrorRecord> Errors;

// One crafted certificate and the outcome of each way to connect to its server. The test reads
// every expectation from here, so a new case needs only a new row.
struct CertificateRow
{
    // Passed to the server's options and to makeSecurity, so both sides are set up for the same
    // case.
    const char* certificate;
    const char* host; // the server listens and the client connects here
    // A pointer to member lets the row choose which setting the test switches on. Null skips the
    // connect with a flag, as for "untrusted".
    bool SessionSecurityInfo::*flag; // the flag that tolerates the failure, or null
    Errors refused; // connect errors when nothing overrides the failure
    Errors accepted; // connect errors when the application accepts
    OpcUa_StatusCode status; // the refused connect's result
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CertificateRow. Without it a failure would print the row as raw bytes.
std::ostream& operator<<(std::ostream& os, const CertificateRow& row)
{
    return os << row.certificate;
}

// The step at which an error is reported. Rows with kCheck expect one error on refusal; rows with
// kCreate expect two, the same status first with true and then with false.
const UaClient::ConnectServiceType kCheck = UaClient::CertificateValidation;
const UaClient::ConnectServiceType kCreate = UaClient::CreateSession;

// For example, "wronghost" refused gives {kCreate, BadCertificateHostNameInvalid, true} and then
// the same with false; accepted, only the first remains. In the kCheck rows both lists are equal,
// so there only the connect's result tells refusal from acceptance.
const CertificateRow kRows[] = {
    {"untrusted", "127.0.0.1", nullptr, {{kCheck, OpcUa_BadCertificateUntrusted, true}},
     {{kCheck, OpcUa_BadCertificateUntrusted, true}}, OpcUa_BadCertificateUntrusted},
    {"expired", "127.0.0.1", &SessionSecurityInfo::DisableErrorCertificateTimeInvalid,
     {{kCheck, OpcUa_BadCertificateTimeInvalid, true}}, {{kCheck, OpcUa_BadCertificateTimeInvalid, true}},
     OpcUa_BadCertificateTimeInvalid},
    {"wronghost", "::1", &SessionSecurityInfo::DisableErrorCertificateHostNameInvalid,
     {{kCreate, OpcUa_BadCertificateHostNameInvalid, true}, {kCreate, OpcUa_BadCertificateHostNameInvalid, false}},
     {{kCreate, OpcUa_BadCertificateHostNameInvalid, true}}, OpcUa_BadCertificateHostNameInvalid},
    {"wronguri", "127.0.0.1", &SessionSecurityInfo::DisableErrorApplicationUriMismatch,
     {{kCreate, OpcUa_BadCertificateUriInvalid, true}, {kCreate, OpcUa_BadCertificateUriInvalid, false}},
     {{kCreate, OpcUa_BadCertificateUriInvalid, true}}, OpcUa_BadCertificateUriInvalid},
    {"badusage", "127.0.0.1", &SessionSecurityInfo::DisableErrorCertificateUsage,
     {{kCreate, OpcUa_BadCertificateUseNotAllowed, true}, {kCreate, OpcUa_BadCertificateUseNotAllowed, false}},
     {{kCreate, OpcUa_BadCertificateUseNotAllowed, true}}, OpcUa_BadCertificateUseNotAllowed},
};

class CertificateCheck : public ::testing::TestWithParam<CertificateRow>
{
};

} // namespace

// Each row starts one server and connects to it up to three times in turn, each time with a new
// session and callback in a block of its own, so no recorded error carries over to the next
// connect.
TEST_P(CertificateCheck, RefusedAcceptedByFlagAndByAnswer)
{
    const CertificateRow& row = GetParam();
    initStack();
    auto server = startServer(serverOptions(row.certificate, {"--host", row.host}));
    // Stops here on failure, because the next line dereferences the server.
    ASSERT_TRUE(server);
    UaString url(server->endpointUrl().c_str());
    SessionConnectInfo info = makeConnectInfo();
    bool refusedBeforeChannel = row.refused[0].type == kCheck;

    // Nothing overrides: the connect fails with the check's status.
    {
        UaSession session;
        RecordingCallback callback;
        SessionSecurityInfo security = makeSecurity("Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt,
                                                    row.certificate);
        UaStatus status = session.connect(url, info, security, &callback);
        EXPECT_EQ(row.status, status.statusCode()) << status.displayText().utf8Text();
        EXPECT_EQ(row.refused, callback.errors());
        // A connect that fails reports no status change at all, only the errors above.
        EXPECT_TRUE(callback.statuses().empty());
        EXPECT_FALSE(session.isServerConnected());
        // The session created before the check failed is closed again.
        EXPECT_EQ(1, serverSessionCount(server->endpointUrl()));
    }

    // The settings tolerate the failure: nobody is asked.
    if (row.flag)
    {
        UaSession session;
        RecordingCallback callback;
        SessionSecurityInfo security = makeSecurity("Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt,
                                                    row.certificate);
        // For "expired" this sets security.DisableErrorCertificateTimeInvalid.
        security.*row.flag = true;
        UaStatus status = session.connect(url, info, security, &callback);
        if (refusedBeforeChannel)
        {
        }
        EXPECT_TRUE(status.isGood()) << status.displayText().utf8Text();
        // An empty list shows that the flag settles the matter before the callback is called.
        EXPECT_EQ(Errors{}, callback.errors());
        EXPECT_EQ(std::vector<UaClient::ServerStatus>{UaClient::Connected}, callback.statuses());
        ServiceSettings settings;
        // The callback is declared after the session and so destroyed before it; the disconnect
        // ends the connection while the callback still exists.
        session.disconnect(settings, OpcUa_True);
    }

    // The application accepts when asked.
    {
        UaSession session;
        RecordingCallback callback;
        // Accepts just the errors raised on the client side. For "wronguri" the first record is
        // accepted, so the second one, with false, never follows.
        callback.answer = [](const ConnectErrorRecord& record) { return record.clientSide; };
        SessionSecurityInfo security = makeSecurity("Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt,
                                                    row.certificate);
        UaStatus status = session.connect(url, info, security, &callback);
        if (refusedBeforeChannel)
        {
        }
        EXPECT_TRUE(status.isGood()) << status.displayText().utf8Text();
        EXPECT_EQ(row.accepted, callback.errors());
        EXPECT_EQ(std::vector<UaClient::ServerStatus>{UaClient::Connected}, callback.statuses());
        UaVariant value;
        // A read shows that the accepted session is usable, beyond connect returning a good
        // status.
        EXPECT_TRUE(readValue(session, UaNodeId(2259, 0), value).isGood());
        ServiceSettings settings;
        session.disconnect(settings, OpcUa_True);
    }
}

// Without a name generator the tests are numbered by row, from /0 for "untrusted" to /4 for
// "badusage"; reordering the rows renames them.
INSTANTIATE_TEST_SUITE_P(ServerCertificates, CertificateCheck, ::testing::ValuesIn(kRows));

// Without the SDK's own check the certificate is not verified (the application checks it).
TEST(CertificateCheckOff, UntrustedCertificateConnectsWithoutTheCheck)
{
    initStack();
    auto server = startServer(serverOptions("untrusted"));
    ASSERT_TRUE(server);
    UaSession session;
    RecordingCallback callback;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security = makeSecurity("Basic256Sha256", OpcUa_MessageSecurityMode_Sign, "untrusted");
    // With the check on, the same certificate ends in BadCertificateUntrusted, as the first row of
    // the table expects; here the connect succeeds and the callback hears of no error.
    security.CheckServerCertificate = false;
    UaStatus status = session.connect(UaString(server->endpointUrl().c_str()), info, security, &callback);
    EXPECT_TRUE(status.isGood()) << status.displayText().utf8Text();
    EXPECT_EQ(Errors{}, callback.errors());
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
}

// The server certificate is checked again whenever the channel renews its token: an accepted
// certificate is asked for again, and the session keeps working.
TEST(CertificateRenewal, RenewedChannelChecksTheCertificateAgain)
{
    initStack();
    auto server = startServer(serverOptions("untrusted", {"--token-lifetime", "3000"}));
    ASSERT_TRUE(server);
    UaSession session;
    RecordingCallback callback;
    // Has to stay set after the connect, as the renewal asks through the same callback.
    callback.answer = [](const ConnectErrorRecord& record) { return record.clientSide; };
    SessionConnectInfo info = makeConnectInfo();
    // Matches the server's --token-lifetime, and is short enough for a renewal to fall within the
    // wait below.
    info.SecureChannelLifetime = 3000;
    SessionSecurityInfo security = makeSecurity("Aes128_Sha256_RsaOaep", OpcUa_MessageSecurityMode_SignAndEncrypt,
                                                "untrusted");
    UaStatus status = session.connect(UaString(server->endpointUrl().c_str()), info, security, &callback);
    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
    const ConnectErrorRecord asked{UaClient::CertificateValidation, OpcUa_BadCertificateUntrusted, true};
    // Exactly one record at this point, so a second one can only come from a later check.
    EXPECT_EQ(Errors{asked}, callback.errors());
    // Waits at most about 10 s (100 rounds of 100 ms) and leaves early at the second record.
    // Running out of rounds is not an error here; the size assertion below catches it.
    for (int i = 0; i < 100 && callback.errors().size() < 2; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One copy serves the size check and the loop, since further renewals may add records
    // meanwhile.
    std::vector<ConnectErrorRecord> errors = callback.errors();
    ASSERT_GE(errors.size(), 2u);
    for (const ConnectErrorRecord& record : errors)
    {
        // A renewal has to report the same step, status and side as the first connect.
        EXPECT_EQ(asked, record);
    }
    UaVariant value;
    // Read after the renewal, so it travels over the renewed channel.
    EXPECT_TRUE(readValue(session, UaNodeId(2259, 0), value).isGood());
    EXPECT_EQ(UaClient::Connected, session.connectionStatus());
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
}
