// The session's building blocks without a server: URL parts, host checks, password secret,
// endpoint and user token policy choice, request headers, stored settings and the refusals of
// a session that is not connected.
#include <algorithm>
#include <cstring>

#include <opcua_memory.h>
#include <uabase/uastacksetup.h>
#include "session_fixture.h"
#include "uasession_p.h"

using namespace sessiontest;

namespace {

// Returns a structure that owns its strings; the caller has to clear it or hand it on, as Endpoint
// does. A null policyUri leaves the URI a null string, while "" attaches an empty one.
OpcUa_UserTokenPolicy tokenPolicy(OpcUa_UserTokenType type, const char* policyId, const char* policyUri)
{
    OpcUa_UserTokenPolicy policy;
    OpcUa_UserTokenPolicy_Initialize(&policy);
    policy.TokenType = type;
    OpcUa_String_AttachCopy(&policy.PolicyId, policyId);
    if (policyUri)
    {
        OpcUa_String_AttachCopy(&policy.SecurityPolicyUri, policyUri);
    }
    return policy;
}

// An endpoint description holding copies of the given policies.
struct Endpoint
{
    // Takes over the strings of the given policies: the structures are copied member by member, so
    // the new array points to the same memory. Pass policies fresh from tokenPolicy() and do not
    // clear or reuse them afterwards.
    explicit Endpoint(const char* url, OpcUa_MessageSecurityMode mode, const std::string& policy,
                      std::vector<OpcUa_UserTokenPolicy> policies = {})
    {
        OpcUa_EndpointDescription_Initialize(&value);
        OpcUa_String_AttachCopy(&value.EndpointUrl, url);
        value.SecurityMode = mode;
        OpcUa_String_AttachCopy(&value.SecurityPolicyUri, policyUri(policy).c_str());
        value.NoOfUserIdentityTokens = (OpcUa_Int32)policies.size();
        // One element more than needed, so that an endpoint without policies does not ask for 0
        // bytes. The extra element stays uninitialized, which does no harm because
        // NoOfUserIdentityTokens does not count it.
        value.UserIdentityTokens =
            (OpcUa_UserTokenPolicy*)OpcUa_Memory_Alloc((OpcUa_UInt32)(sizeof(OpcUa_UserTokenPolicy) * (policies.size() + 1)));
        for (size_t i = 0; i < policies.size(); i++)
        {
            value.UserIdentityTokens[i] = policies[i];
        }
    }
    // Clears the policy array and the strings in it too. A copied Endpoint would clear the same
    // memory twice, so the tests keep it as a local and copy its value with
    // OpcUa_EndpointDescription_CopyTo.
    ~Endpoint() { OpcUa_EndpointDescription_Clear(&value); }
    OpcUa_EndpointDescription value;
};

// A private part without a public handle, released at the end of scope.
struct PrivatePart
{
    PrivatePart() : d(new UaSessionPrivate()) {}
    ~PrivatePart() { d->decrementRefCount(); }
    UaSessionPrivate* operator->() { return d; }
    UaSessionPrivate* d;
};

} // namespace

TEST(SessionHelpers, HostFromUrl)
{
    struct Row
    {
        const char* url;
        const char* host;
    };
    // the stack's parser: a user part is refused (no host), as Connect refuses it
    const Row rows[] = {{"opc.tcp://Host.Example:4840/path", "host.example"},
                        {"opc.tcp://user:pw@host:1/x", ""},
                        {"opc.tcp://host/x@y", "host"},
                        {"opc.tcp://a@b", ""},
                        {"opc.tcp://[::1]:4840/x", "::1"},
                        {"opc.tcp://[FE80::1]", "fe80::1"},
                        {"opc.tcp://127.0.0.1", "127.0.0.1"},
                        {"https://h:443", "h"},
                        {"no scheme here", ""},
                        {"", ""}};
    for (const Row& row : rows)
    {
        EXPECT_EQ(UaString(row.host), UaSessionPrivate::hostFromUrl(UaString(row.url))) << row.url;
    }
    // A default-constructed string, as opposed to the "" of the last row, must give an empty host
    // as well.
    EXPECT_EQ(UaString(), UaSessionPrivate::hostFromUrl(UaString()));
}

// The colons inside IPv6 brackets must not be taken for the port separator: "[::1]:48400" gives
// 48400 and "[::1]" alone the default 4840. 99999 is refused because a port has 16 bits and ends
// at 65535.
TEST(SessionHelpers, PortFromUrl)
{
    struct Row
    {
        const char* url;
        OpcUa_UInt32 port;
    };
    // the scheme's default port when none is given; 0 for what the stack's parser refuses
    const Row rows[] = {{"", 0},
                        {"opc.tcp://h:1234/x", 1234},
                        {"opc.tcp://h/x", 4840},
                        {"https://h/x", 443},
                        {"opc.tcp://[::1]:48400/x", 48400},
                        {"opc.tcp://[::1]/x", 4840},
                        {"opc.tcp://h:port", 0},
                        {"opc.tcp://h:99999", 0},
                        {"opc.tcp://user@h:1234", 0}};
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.port, UaSessionPrivate::parsePortFromUrl(UaString(row.url))) << row.url;
    }
}

// Host names are compared without regard to case, and addresses by value rather than by spelling.
// The first four rows match although both lists are empty, so this computer's own names need no
// entry in the certificate.
TEST(SessionHelpers, HostMatchesCertificateNamesAndAddresses)
{
    UaStringArray dns;
    dns.allocate(1);
    OpcUa_String_AttachCopy(&dns[0], "Server.Example");
    UaStringArray ips;
    ips.allocate(2);
    OpcUa_String_AttachCopy(&ips[0], "10.1.2.3");
    // Written in full and in upper case on purpose: the row "fd00::1" has to match it, which a
    // plain string comparison would miss.
    OpcUa_String_AttachCopy(&ips[1], "FD00:0000:0000:0000:0000:0000:0000:0001");
    UaStringArray none;
    struct Row
    {
        const char* host;
        bool withNames;
        bool match;
    };
    // The last row keeps an empty host from matching even when the certificate has names and
    // addresses.
    const Row rows[] = {{"localhost", false, true},
                        {"LocalHost", false, true},
                        {"127.0.0.1", false, true},
                        {"0000:0000:0000:0000:0000:0000:0000:0001", false, true},
                        {"server.example", true, true},
                        {"other.example", true, false},
                        {"10.1.2.3", true, true},
                        {"10.1.2.4", true, false},
                        {"fd00::1", true, true},
                        {"::1", true, false},
                        {"", true, false}};
    for (const Row& row : rows)
    {
        // The flag switches both lists together, so a row has either all names and addresses or
        // none.
        EXPECT_EQ(row.match, UaSessionPrivate::hostMatches(UaString(row.host), row.withNames ? dns : none,
                                                           row.withNames ? ips : none))
            << row.host;
    }
}

// The layout is a 4-byte length with the lowest byte first, then the password, then the nonce. The
// length counts what follows it but not itself: 8 + 32 = 40 for "password" and a 32-byte nonce, 44
// bytes in all.
TEST(SessionHelpers, PasswordSecretIsLengthPasswordNonce)
{
    UaByteString nonce;
    nonce.resize(32);
    for (int i = 0; i < 32; i++)
    {
        // The bytes run from 0xA0 to 0xBF, each one different, so a shifted or reordered nonce
        // fails the comparison.
        nonce.data()[i] = (OpcUa_Byte)(0xA0 + i);
    }
    UaByteString secret = UaSessionPrivate::passwordSecret("password", nonce);
    ASSERT_EQ(44, secret.length());
    const OpcUa_Byte* p = secret.data();
    // Puts the number together from its bytes, so the check does not depend on the byte order of
    // the machine. Expected are 40, 0, 0, 0.
    EXPECT_EQ(40, p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24));
    EXPECT_EQ(0, std::memcmp(p + 4, "password", 8));
    EXPECT_EQ(0, std::memcmp(p + 12, nonce.data(), 32));

    // Without a nonce the secret still has its length field: 4 + 2 = 6 bytes, with 2 in the field.
    UaByteString bare = UaSessionPrivate::passwordSecret("pw", UaByteString());
    ASSERT_EQ(6, bare.length());
    EXPECT_EQ(2, bare.data()[0]);
}

// chooseUserTokenPolicy() returns the index of the chosen policy, or -1, and writes its rank
// through the last argument. The rank then selects the encryption algorithm for the password.
TEST(SessionHelpers, UserTokenPolicyChosenByRank)
{
    const char* b256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256";
    const char* b256sha = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    const char* none = "http://opcfoundation.org/UA/SecurityPolicy#None";
    OpcUa_Int32 rank = -1;
    {
        Endpoint endpoint("opc.tcp://h:1", OpcUa_MessageSecurityMode_SignAndEncrypt, "Basic256Sha256",
                          {tokenPolicy(OpcUa_UserTokenType_UserName, "a", b256),
                           tokenPolicy(OpcUa_UserTokenType_UserName, "b", ""),
                           tokenPolicy(OpcUa_UserTokenType_UserName, "c", b256sha)});
        // The first user name policy does not simply win: index 2, which names Basic256Sha256
        // itself, is preferred to Basic256 at index 0 and to the empty URI at index 1.
        EXPECT_EQ(2, UaSessionPrivate::chooseUserTokenPolicy(endpoint.value, OpcUa_UserTokenType_UserName, rank));
        EXPECT_EQ(3, rank);
    }
    {
        // An empty policy inherits the endpoint's: encrypted with RSA-OAEP.
        Endpoint endpoint("opc.tcp://h:1", OpcUa_MessageSecurityMode_SignAndEncrypt, "Basic256Sha256",
                          {tokenPolicy(OpcUa_UserTokenType_Anonymous, "anon", nullptr),
                           tokenPolicy(OpcUa_UserTokenType_UserName, "u", nullptr)});
        // Index 1 and not 0, because the anonymous policy is skipped but still counts in the
        // numbering.
        EXPECT_EQ(1, UaSessionPrivate::chooseUserTokenPolicy(endpoint.value, OpcUa_UserTokenType_UserName, rank));
        EXPECT_EQ(3, rank);
        // Uses the rank from the call above, so it has to stay ahead of the next call, which gets
        // the same variable to write to.
        EXPECT_STREQ("http://www.w3.org/2001/04/xmlenc#rsa-oaep", UaSessionPrivate::passwordEncryptionAlgorithm(rank));
        // The endpoint offers no certificate policy, so nothing is chosen.
        EXPECT_EQ(-1, UaSessionPrivate::chooseUserTokenPolicy(endpoint.value, OpcUa_UserTokenType_Certificate, rank));
    }
    {
        // A None policy on a Sign endpoint: rank 0, the password would travel in plain text.
        Endpoint endpoint("opc.tcp://h:1", OpcUa_MessageSecurityMode_Sign, "Basic256Sha256",
                          {tokenPolicy(OpcUa_UserTokenType_UserName, "plain", none)});
        EXPECT_EQ(0, UaSessionPrivate::chooseUserTokenPolicy(endpoint.value, OpcUa_UserTokenType_UserName, rank));
        // Rank 0 is a valid choice without encryption, not a failure; finding nothing is reported
        // by the index -1.
        EXPECT_EQ(0, rank);
    }
    // Rank 5 stands for RSA-OAEP with SHA-2, rank 3 above for plain RSA-OAEP and rank 1 for RSA
    // 1.5.
    EXPECT_STREQ("http://opcfoundation.org/UA/security/rsa-oaep-sha2-256", UaSessionPrivate::passwordEncryptionAlgorithm(5));
    EXPECT_STREQ("http://www.w3.org/2001/04/xmlenc#rsa-1_5", UaSessionPrivate::passwordEncryptionAlgorithm(1));
    EXPECT_STREQ("http://opcfoundation.org/UA/security/rsa-pss-sha2-256",
                 UaSessionPrivate::signatureAlgorithm(UaString(policyUri("Aes256_Sha256_RsaPss").c_str())));
    // An unknown policy gives an empty string, not a null pointer; EXPECT_STREQ tells the two
    // apart.
    EXPECT_STREQ("", UaSessionPrivate::signatureAlgorithm(UaString("urn:unknown")));
}

TEST(SessionHelpers, EndpointChosenByUrlThenSchemeAndPort)
{
    UaEndpointDescriptions endpoints;
    // The order of the entries is part of the test. Port 4841 stands before 4840, so choosing by
    // port gives 1 while falling back to the first of the scheme gives 0; the http entry comes
    // last, so its scheme has to be compared to reach it.
    endpoints.allocate(4);
    {
        Endpoint a("opc.tcp://other:4841/x", OpcUa_MessageSecurityMode_Sign, "Basic256Sha256");
        Endpoint b("opc.tcp://other:4840/x", OpcUa_MessageSecurityMode_Sign, "Basic256Sha256");
        Endpoint c("OPC.TCP://HOST:4840/X", OpcUa_MessageSecurityMode_SignAndEncrypt, "Basic256Sha256");
        Endpoint e("http://other:4840/x", OpcUa_MessageSecurityMode_Sign, "Basic256Sha256");
        // Copies the strings as well, so the array stays valid when the four locals clear theirs
        // at the end of this block.
        OpcUa_EndpointDescription_CopyTo(&a.value, &endpoints[0]);
        OpcUa_EndpointDescription_CopyTo(&b.value, &endpoints[1]);
        OpcUa_EndpointDescription_CopyTo(&c.value, &endpoints[2]);
        OpcUa_EndpointDescription_CopyTo(&e.value, &endpoints[3]);
    }
    UaString policy(policyUri("Basic256Sha256").c_str());
    // The URL matches case-insensitively.
    EXPECT_EQ(2, UaSessionPrivate::chooseEndpoint(endpoints, "opc.tcp://host:4840/x",
                                                  OpcUa_MessageSecurityMode_SignAndEncrypt, policy));
    // Otherwise the same scheme and port.
    EXPECT_EQ(1, UaSessionPrivate::chooseEndpoint(endpoints, "opc.tcp://myhost:4840", OpcUa_MessageSecurityMode_Sign, policy));
    // Otherwise the first of the scheme.
    EXPECT_EQ(0, UaSessionPrivate::chooseEndpoint(endpoints, "opc.tcp://myhost:1", OpcUa_MessageSecurityMode_Sign, policy));
    // The three opc.tcp entries are passed over, although two of them have the wanted mode and
    // policy.
    EXPECT_EQ(3, UaSessionPrivate::chooseEndpoint(endpoints, "http://myhost:1", OpcUa_MessageSecurityMode_Sign, policy));
    // The URL fits entry 2, but no entry has mode None. Mode and policy must match in any case; a
    // matching URL does not make up for them.
    EXPECT_EQ(-1, UaSessionPrivate::chooseEndpoint(endpoints, "opc.tcp://host:4840/x", OpcUa_MessageSecurityMode_None,
                                                   policy));
}

// A new session hands out 1000001 first. The handle comes from the settings when they give one
// other than 0, otherwise from the session's counter, which starts again at 1000000 and not at 0
// after the largest 32-bit value.
TEST(SessionHelpers, RequestHandlesCountUpAndWrap)
{
    initStack();
    PrivatePart d;
    ServiceSettings settings;
    settings.CallTimeout = 1234;
    settings.ReturnDiagnostics = 5;
    settings.AuditEntryId = "audit";
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    // fillRequestHeader() advances the counter lastRequestHandle, so the session's mutex is held
    // from the first call to the last.
    d->sessionMutex.lock();
    d->fillRequestHeader(settings, header);
    EXPECT_EQ(1000001u, header.RequestHandle);
    EXPECT_EQ(1234u, header.TimeoutHint);
    EXPECT_EQ(5u, header.ReturnDiagnostics);
    EXPECT_EQ(UaString("audit"), UaString(&header.AuditEntryId));
    EXPECT_NE(0, OpcUa_DateTime_ToInt64(header.Timestamp));
    d->fillRequestHeader(settings, header);
    EXPECT_EQ(1000002u, header.RequestHandle);

    // A handle of the caller's own is used as it is and leaves the counter alone: after 77 the
    // next automatic handle is 1000003, straight after 1000002.
    settings.RequestHandle = 77;
    d->fillRequestHeader(settings, header);
    EXPECT_EQ(77u, header.RequestHandle);
    settings.RequestHandle = 0;
    // The header is filled again without being cleared in between, so the "audit" text of the
    // earlier calls has to be removed when the settings no longer have one.
    settings.AuditEntryId = UaString();
    d->fillRequestHeader(settings, header);
    EXPECT_EQ(1000003u, header.RequestHandle);
    EXPECT_TRUE(OpcUa_String_IsNull(&header.AuditEntryId));

    // Set just below the end to reach the wrap: the next handles are 0xFFFFFFFF, then 1000000,
    // then 1000001.
    d->lastRequestHandle = 0xFFFFFFFEu;
    d->fillRequestHeader(settings, header);
    EXPECT_EQ(0xFFFFFFFFu, header.RequestHandle);
    d->fillRequestHeader(settings, header);
    EXPECT_EQ(1000000u, header.RequestHandle);
    d->fillRequestHeader(settings, header);
    EXPECT_EQ(1000001u, header.RequestHandle);
    d->sessionMutex.unlock();
    OpcUa_RequestHeader_Clear(&header);
}

TEST(SessionHelpers, InitSessionStoresSettingsAndResetsLimits)
{
    initStack();
    // Read from the stack instead of written as a number, so the expectations follow the stack's
    // configuration.
    const OpcUa_UInt32 processLimit = UaStackSetup::maxArrayLength();
    struct Row
    {
        OpcUa_UInt32 requested;
        OpcUa_UInt32 stored;
    };
    // 0 asks for no limit of its own and gets the process limit, 100000 is cut down to it, and 500
    // is below it and kept.
    for (Row row : {Row{0, processLimit}, Row{100000, processLimit}, Row{500, 500}})
    {
        PrivatePart d;
        // Limits a previous server left behind.
        d->maxNodesPerRead = 5;
        d->maxArrayLength = 10;
        d->maxNodesPerBrowse = 3;
        d->namespaceTable.allocate(2);
        OpcUa_String_AttachCopy(&d->namespaceTable[1], "urn:the-server-before");
        SessionConnectInfo info = makeConnectInfo();
        info.MaxOperationsPerServiceCall = row.requested;
        info.LocaleId = "de";
        // The main locale comes first and the additional ones follow in their order, which makes
        // three: de, en, fr.
        info.AdditionalLocaleIds.allocate(2);
        OpcUa_String_AttachCopy(&info.AdditionalLocaleIds[0], "en");
        OpcUa_String_AttachCopy(&info.AdditionalLocaleIds[1], "fr");
        SessionSecurityInfo security;
        ASSERT_TRUE(d->initSession("opc.tcp://host:1", info, security, nullptr, nullptr).isGood());
        EXPECT_EQ(row.stored, d->maxOperationsPerServiceCall) << row.requested;
        // The server's limits go back to the process limit in every row, also when the application
        // asked for only 500 operations per call.
        EXPECT_EQ(processLimit, d->maxNodesPerRead);
        EXPECT_EQ(processLimit, d->maxArrayLength);
        EXPECT_EQ(processLimit, d->maxNodesPerBrowse);
        // Namespace indexes belong to one server, so the names of the previous one must be gone
        // before the next connect.
        EXPECT_EQ(0u, d->namespaceTable.length());
        ASSERT_EQ(3u, d->localeIds.length());
        EXPECT_EQ(UaString("de"), UaString(&d->localeIds[0]));
        EXPECT_EQ(UaString("fr"), UaString(&d->localeIds[2]));
        EXPECT_EQ(UaString("opc.tcp://host:1"), d->endpointUrl);
        EXPECT_EQ(7u, d->clientConnectionId);
        // The security settings were left at their defaults, which makes a session without
        // security.
        EXPECT_FALSE(d->secure);
    }
}

// One private part is used for all calls, so this also shows that initSession() can be repeated on
// the same object, even after it has refused.
TEST(SessionHelpers, InitSessionChecksTheServerCertificateOfSecureSettings)
{
    initStack();
    PrivatePart d;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security = makeSecurity("Basic256Sha256", OpcUa_MessageSecurityMode_Sign, "");
    EXPECT_EQ(OpcUa_BadConfigurationError,
              d->initSession("opc.tcp://host:1", info, security, nullptr, nullptr).statusCode());
    // Without the check no certificate is needed.
    security.CheckServerCertificate = false;
    EXPECT_TRUE(d->initSession("opc.tcp://host:1", info, security, nullptr, nullptr).isGood());

    // A chain is cut down to its first certificate, in the caller's settings too.
    security.CheckServerCertificate = true;
    security.ServerCertificate = certificate("server");
    // A chain is simply the DER certificates one after the other, the server's own first.
    security.ServerCertificate.append(certificate("client"));
    EXPECT_TRUE(d->initSession("opc.tcp://host:1", info, security, nullptr, nullptr).isGood());
    // initSession() writes to the settings it is given. Callers that still need the whole chain
    // have to keep a copy.
    EXPECT_EQ(certificate("server"), security.ServerCertificate);
    EXPECT_EQ(certificate("server"), d->securityInfo.ServerCertificate);

    // An untrusted certificate without anyone to ask is refused.
    security.ServerCertificate = certificate("untrusted");
    EXPECT_EQ(OpcUa_BadCertificateUntrusted,
              d->initSession("opc.tcp://host:1", info, security, nullptr, nullptr).statusCode());
}

// The status is not the same for all services: read and call answer BadConnectionClosed, while
// browse, browseNext, findServers, getEndpoints and disconnect answer BadInternalError. Callers
// may tell them apart, so a change to one of these codes is a change of behaviour.
TEST(SessionHelpers, SessionThatIsNotConnectedRefusesEverything)
{
    initStack();
    UaSession session;
    ServiceSettings settings;
    UaByteString continuationPoint;
    UaReferenceDescriptions references;
    BrowseParameters parameters;
    EXPECT_EQ(OpcUa_BadInternalError,
              session.browse(settings, UaNodeId(85, 0), parameters, continuationPoint, references).statusCode());
    EXPECT_EQ(OpcUa_BadInternalError, session.browseNext(settings, OpcUa_False, continuationPoint, references).statusCode());
    UaReadValueIds ids;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    EXPECT_EQ(OpcUa_BadConnectionClosed,
              session.read(settings, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics).statusCode());
    UaApplicationDescriptions servers;
    EXPECT_EQ(OpcUa_BadInternalError, session.findServers(settings, servers).statusCode());
    UaEndpointDescriptions endpoints;
    EXPECT_EQ(OpcUa_BadInternalError, session.getEndpoints(settings, endpoints).statusCode());
    MethodCallInput input;
    MethodCallOutput output;
    EXPECT_EQ(OpcUa_BadConnectionClosed, session.call(settings, input, output).statusCode());
    EXPECT_EQ(OpcUa_BadInternalError, session.disconnect(settings, OpcUa_True).statusCode());
    // The second disconnect gets the same answer, so the first one did not change the session's
    // state.
    EXPECT_EQ(OpcUa_BadInternalError, session.disconnect(settings, OpcUa_True).statusCode());
    // A missing identity is reported before the missing connection: null gives BadInvalidArgument,
    // while a valid anonymous identity gets as far as BadInternalError.
    EXPECT_EQ(OpcUa_BadInvalidArgument, session.changeUser(settings, nullptr).statusCode());
    UaUserIdentityTokenAnonymous anonymous;
    EXPECT_EQ(OpcUa_BadInternalError, session.changeUser(settings, &anonymous).statusCode());
    SessionSecurityInfo security;
    EXPECT_EQ(OpcUa_BadInvalidState, session.changeClientCertificate(security).statusCode());
    EXPECT_FALSE(session.isServerConnected());
    EXPECT_EQ(UaClient::Disconnected, session.connectionStatus());
}

TEST(SessionHelpers, ConnectRefusesReverseConnectAndUnknownSchemes)
{
    initStack();
    UaSession session;
    RecordingCallback callback;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security;
    info.UseReverseConnect = true;
    EXPECT_EQ(OpcUa_BadInvalidArgument, session.connect("opc.tcp://127.0.0.1:1", info, security, &callback).statusCode());
    // Must be switched off again, or the next connect would be refused for the reverse connect and
    // not for its URL.
    info.UseReverseConnect = false;
    // A URL the stack's parser refuses (no transport for the scheme): refused before the network
    // is touched.
    EXPECT_EQ(OpcUa_BadTcpEndpointUrlInvalid,
              session.connect("foo://127.0.0.1:1", info, security, &callback).statusCode());
    // The list holds this one record only, so the refused reverse connect above did not report an
    // error to the callback. The false says that the application cannot override it.
    EXPECT_EQ((std::vector<ConnectErrorRecord>{{UaClient::OpenSecureChannel, OpcUa_BadTcpEndpointUrlInvalid, false}}),
              callback.errors());
    // No status change is announced, because neither attempt got as far as connecting.
    EXPECT_TRUE(callback.statuses().empty());
    EXPECT_FALSE(session.isServerConnected());
}

// A password that would travel in plain text, or be encrypted with a short nonce, is refused
// before anything is sent, unless the settings allow it.
TEST(SessionHelpers, PasswordProtectionIsCheckedBeforeActivation)
{
    initStack();
    const char* none = "http://opcfoundation.org/UA/SecurityPolicy#None";
    struct Row
    {
        OpcUa_MessageSecurityMode mode;
        const char* tokenPolicy;
        OpcUa_Int32 nonceLength;
        // Tells whether the password is refused while the settings do not allow it; with the
        // setting switched on, no row may be refused for this reason.
        bool refused;
    };
    // Without a token policy of its own, plain text is refused on a channel that only signs but
    // accepted on one that encrypts. A null token policy takes over the endpoint's Basic256Sha256,
    // so the password is encrypted and the nonce counts: 16 bytes and none at all are both too
    // short.
    const Row rows[] = {{OpcUa_MessageSecurityMode_Sign, none, 32, true},
                        {OpcUa_MessageSecurityMode_SignAndEncrypt, none, 32, false},
                        {OpcUa_MessageSecurityMode_SignAndEncrypt, nullptr, 16, true},
                        {OpcUa_MessageSecurityMode_SignAndEncrypt, nullptr, 0, true}};
    for (const Row& row : rows)
    {
        for (bool allowed : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << (int)row.mode << " " << row.nonceLength << " " << allowed);
            PrivatePart d;
            RecordingCallback callback;
            d->callback = &callback;
            d->securityInfo = makeSecurity("Basic256Sha256", row.mode);
            d->securityInfo.useUserNameIdentity("user1", "password1");
            // The one setting covers both reasons for refusal, the plain text of the first row and
            // the short nonces of the last two.
            d->securityInfo.DisableErrorPasswordServerNonce = allowed;
            d->secure = true;
            d->endpointUrl = "opc.tcp://host:4840";
            d->endpointDescriptions.allocate(1);
            Endpoint endpoint("opc.tcp://host:4840", row.mode, "Basic256Sha256",
                              {tokenPolicy(OpcUa_UserTokenType_UserName, "u", row.tokenPolicy)});
            OpcUa_EndpointDescription_CopyTo(&endpoint.value, &d->endpointDescriptions[0]);
            d->serverNonce.resize(row.nonceLength);
            // An empty nonce may have no buffer to fill, so the row with length 0 skips the
            // memset.
            if (row.nonceLength > 0)
            {
                std::memset(d->serverNonce.data(), 1, (size_t)row.nonceLength);
            }
            ServiceSettings settings;
            UaStatus status = d->activateSession(settings);
            EXPECT_TRUE(status.isBad()); // there is no channel to send on
            // The last member tells the two reports apart: true asks the application whether to go
            // on, false only tells it about the error.
            const ConnectErrorRecord asked{UaClient::ActivateSession, OpcUa_BadSecurityModeInsufficient, true};
            const ConnectErrorRecord told{UaClient::ActivateSession, OpcUa_BadSecurityModeInsufficient, false};
            std::vector<ConnectErrorRecord> errors = callback.errors();
            if (row.refused && !allowed)
            {
                EXPECT_EQ(OpcUa_BadSecurityModeInsufficient, status.statusCode());
                // The order is checked too: the question comes first, and the final report follows
                // once the application has not overridden the error.
                EXPECT_EQ((std::vector<ConnectErrorRecord>{asked, told}), errors);
            }
            else
            {
                // Activation still fails, but later and for another reason. That failure may
                // report errors of its own, so only the password question is searched for instead
                // of expecting an empty list.
                EXPECT_NE(OpcUa_BadSecurityModeInsufficient, status.statusCode());
                EXPECT_EQ(errors.end(), std::find(errors.begin(), errors.end(), asked));
            }
        }
    }
}
