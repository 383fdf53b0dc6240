/*
 * Wraps the OPC UA client stack for tests over an unsecured UA TCP channel. Creating a channel
 * first initialises the stack; connecting it registers its event log as callback data, so state
 * changes become something a test can wait for. A session borrows the channel handle, stores the
 * authentication token from CreateSession, and puts it into the request headers used for
 * activation, reads and closing. Activation relies on the policy id that creation picked up. A
 * session has to be destroyed before its channel, since its destructor may still send
 * CloseSession.
 */
#include "channel_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace chantest {

// Concurrent callers block until the first has finished. The platform layer comes up before the
// proxy stub, and a failed assertion leaves the lambda, so the later step is then not attempted.
void initStack()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ASSERT_EQ(OpcUa_P_Initialize(), OpcUa_Good);
        OpcUa_ProxyStubConfiguration config;
        OpcUa_ProxyStub_InitConfiguration(&config);
        ASSERT_EQ(OpcUa_ProxyStub_Initialize(&config), OpcUa_Good);
    });
}

// Copies by explicit length rather than up to a terminator. A null string comes back empty, so
// callers can't tell null from empty.
std::string toStd(const OpcUa_String& s)
{
    const char* raw = OpcUa_String_GetRawString(&s);
    return raw ? std::string(raw, OpcUa_String_StrSize(&s)) : std::string();
}

// Sets no identifier type because initialisation already leaves the node id numeric.
OpcUa_NodeId numericId(OpcUa_UInt16 ns, OpcUa_UInt32 id)
{
    OpcUa_NodeId n;
    OpcUa_NodeId_Initialize(&n);
    n.NamespaceIndex = ns;
    n.Identifier.Numeric = id;
    return n;
}

OpcUa_NodeId stringId(OpcUa_UInt16 ns, const char* id)
{
    OpcUa_NodeId n;
    OpcUa_NodeId_Initialize(&n);
    n.IdentifierType = OpcUa_IdentifierType_String;
    n.NamespaceIndex = ns;
    // Borrows the text, so id must outlive the node id, which must not be cleared.
    n.Identifier.String = str(id);
    return n;
}

int EventLog::count(OpcUa_Channel_Event e)
{
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (auto& ev : events)
        n += ev.first == e;
    return n;
}

// Looks at the whole history, so events from before the call count too: with one already logged, n
// = 2 waits for just one more. On time-out the result is the condition's final value.
bool EventLog::waitFor(OpcUa_Channel_Event e, int n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // Counts inline because count() would lock the mutex this thread already holds.
        int c = 0;
        for (auto& ev : events)
            c += ev.first == e;
        return c >= n;
    });
}

// Runs with the EventLog that connect() passed as data. The token id is copied out, so the log
// keeps no pointer to the stack's token.
OpcUa_StatusCode EventLog::callback(OpcUa_Channel, OpcUa_Void* data, OpcUa_Channel_Event event, OpcUa_StatusCode status,
                                    OpcUa_Channel_SecurityToken* token)
{
    auto* log = static_cast<EventLog*>(data);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->events.emplace_back(event, status);
    if (token && token->eTokenType == OpcUa_Channel_TokenType_SecureChannel && token->Token.SecureChannelToken)
        log->tokenIds.push_back(token->Token.SecureChannelToken->TokenId);
    log->cond.notify_all();
    return OpcUa_Good;
}

Channel::Channel()
{
    initStack();
    EXPECT_EQ(OpcUa_Channel_Create(&handle, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
}

// Deletes the handle in the body, while the log member still exists, so events raised during
// deletion have a valid target.
Channel::~Channel()
{
    OpcUa_Channel_Delete(&handle);
}

OpcUa_StatusCode Channel::connect(const std::string& url, OpcUa_Int32 lifetime, OpcUa_UInt32 networkTimeout,
                                  OpcUa_Channel_SecurityToken** token)
{
    OpcUa_String policy = str(OpcUa_SecurityPolicy_None);
    return OpcUa_Channel_Connect(handle, url.c_str(), OpcUa_TransportProfile_UaTcp, &EventLog::callback, &log, nullptr,
                                 nullptr, nullptr, nullptr, &policy, lifetime, OpcUa_MessageSecurityMode_None, nullptr,
                                 token, networkTimeout);
}

// Both ids start out null so that clearing them and the destructor's null test work even if
// create() is never called.
Session::Session()
{
    OpcUa_NodeId_Initialize(&sessionId);
    OpcUa_NodeId_Initialize(&authToken);
}

Session::~Session()
{
    // A non-null token marks a session still to be closed; close() clears it, so an explicit close
    // isn't repeated here.
    if (channel && !OpcUa_NodeId_IsNull(&authToken))
        close();
    OpcUa_NodeId_Clear(&sessionId);
    OpcUa_NodeId_Clear(&authToken);
}

// The result borrows the session's token: don't clear the header, and don't use it after the token
// is cleared.
OpcUa_RequestHeader Session::header(OpcUa_UInt32 timeoutHint) const
{
    OpcUa_RequestHeader h;
    OpcUa_RequestHeader_Initialize(&h);
    h.AuthenticationToken = authToken;  // shallow
    h.Timestamp = OpcUa_DateTime_UtcNow();
    // One atomic counter serves all sessions, so handles stay distinct across threads until the
    // 32-bit value wraps.
    static std::atomic<OpcUa_UInt32> handles{1};
    h.RequestHandle = handles++;
    h.TimeoutHint = timeoutHint;
    return h;
}

// Writes the token straight into the member, so later header() calls carry it. The server's answer
// to the requested 60000 ms session time-out lands in revisedTimeout.
OpcUa_StatusCode Session::create(OpcUa_Channel ch, const std::string& url)
{
    channel = ch;
    OpcUa_RequestHeader h = header();
    OpcUa_ApplicationDescription client;
    OpcUa_ApplicationDescription_Initialize(&client);
    client.ApplicationUri = str("urn:kestrova:tests");
    client.ProductUri = str("urn:kestrova");
    client.ApplicationName.Text = str("Kestrova channel tests");
    client.ApplicationType = OpcUa_ApplicationType_Client;
    OpcUa_String endpointUrl = str(url.c_str());
    OpcUa_String sessionName = str("channel test session");
    OpcUa_Byte nonceBytes[32] = {0};
    OpcUa_ByteString nonce;
    nonce.Length = 32;
    nonce.Data = nonceBytes;

    OpcUa_ResponseHeader rh;
    OpcUa_ByteString serverNonce, serverCertificate;
    OpcUa_Int32 nEndpoints = 0, nCerts = 0;
    OpcUa_EndpointDescription* endpoints = nullptr;
    OpcUa_SignedSoftwareCertificate* certs = nullptr;
    OpcUa_SignatureData signature;
    OpcUa_UInt32 maxRequest = 0;
    OpcUa_NodeId_Clear(&sessionId);
    OpcUa_NodeId_Clear(&authToken);
    OpcUa_StatusCode status = OpcUa_ClientApi_CreateSession(
        ch, &h, &client, nullptr, &endpointUrl, &sessionName, &nonce, nullptr, 60000.0, 16 * 1024 * 1024, &rh, &sessionId,
        &authToken, &revisedTimeout, &serverNonce, &serverCertificate, &nEndpoints, &endpoints, &nCerts, &certs, &signature,
        &maxRequest);
    // A call can succeed while the service itself reports failure; folding both into one status
    // lets callers check a single value.
    if (OpcUa_IsGood(status) && OpcUa_IsBad(rh.ServiceResult))
        status = rh.ServiceResult;
    for (OpcUa_Int32 i = 0; i < nEndpoints; ++i) {
        const OpcUa_EndpointDescription& e = endpoints[i];
        if (toStd(e.SecurityPolicyUri) != OpcUa_SecurityPolicy_None)
            continue;
        for (OpcUa_Int32 j = 0; j < e.NoOfUserIdentityTokens; ++j) {
            // Keeps the last match among endpoints without security. With no match the policy id
            // is unchanged, and activateAnonymous() falls back to "anonymous" if it is empty.
            if (e.UserIdentityTokens[j].TokenType == OpcUa_UserTokenType_Anonymous)
                anonymousPolicyId = toStd(e.UserIdentityTokens[j].PolicyId);
        }
    }
    freeArray(endpoints, nEndpoints, OpcUa_EndpointDescription_Clear);
    freeArray(certs, nCerts, OpcUa_SignedSoftwareCertificate_Clear);
    OpcUa_ByteString_Clear(&serverNonce);
    OpcUa_ByteString_Clear(&serverCertificate);
    OpcUa_SignatureData_Clear(&signature);
    OpcUa_ResponseHeader_Clear(&rh);
    return status;
}

OpcUa_StatusCode Session::activateAnonymous()
{
    OpcUa_RequestHeader h = header();
    OpcUa_SignatureData clientSignature;
    OpcUa_SignatureData_Initialize(&clientSignature);
    OpcUa_ExtensionObject identity;
    OpcUa_ExtensionObject_Initialize(&identity);
    OpcUa_AnonymousIdentityToken* token = nullptr;
    // The token is allocated inside identity, so filling it fills the extension object, and
    // clearing identity releases both.
    OpcUa_StatusCode status = OpcUa_EncodeableObject_CreateExtension(&OpcUa_AnonymousIdentityToken_EncodeableType,
                                                                     &identity, reinterpret_cast<OpcUa_Void**>(&token));
    if (OpcUa_IsBad(status))
        return status;
    // Needs an owned copy because clearing identity frees the policy id too.
    OpcUa_String_AttachCopy(&token->PolicyId, anonymousPolicyId.empty() ? "anonymous" : anonymousPolicyId.c_str());
    OpcUa_SignatureData userSignature;
    OpcUa_SignatureData_Initialize(&userSignature);

    OpcUa_ResponseHeader rh;
    OpcUa_ByteString serverNonce;
    OpcUa_Int32 nResults = 0, nDiag = 0;
    OpcUa_StatusCode* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    status = OpcUa_ClientApi_ActivateSession(channel, &h, &clientSignature, 0, nullptr, 0, nullptr, &identity,
                                             &userSignature, &rh, &serverNonce, &nResults, &results, &nDiag, &diag);
    if (OpcUa_IsGood(status) && OpcUa_IsBad(rh.ServiceResult))
        status = rh.ServiceResult;
    OpcUa_ExtensionObject_Clear(&identity);
    // Status codes own no memory, so one free is enough, unlike the diagnostics below.
    OpcUa_Memory_Free(results);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ByteString_Clear(&serverNonce);
    OpcUa_ResponseHeader_Clear(&rh);
    return status;
}

// If activation fails the token remains set, so the destructor still closes the half-opened
// session.
OpcUa_StatusCode Session::open(OpcUa_Channel ch, const std::string& url)
{
    OpcUa_StatusCode status = create(ch, url);
    return OpcUa_IsGood(status) ? activateAnonymous() : status;
}

OpcUa_StatusCode Session::close(bool deleteSubscriptions)
{
    OpcUa_RequestHeader h = header(5000);
    OpcUa_ResponseHeader rh;
    OpcUa_StatusCode status = OpcUa_ClientApi_CloseSession(channel, &h, deleteSubscriptions, &rh);
    if (OpcUa_IsGood(status) && OpcUa_IsBad(rh.ServiceResult))
        status = rh.ServiceResult;
    OpcUa_ResponseHeader_Clear(&rh);
    // Cleared even when the call failed, which keeps the destructor from trying again.
    OpcUa_NodeId_Clear(&authToken);
    return status;
}

// On success the caller owns the value and must clear it. Good covers the call only; the status
// inside the value is left for the caller to check.
OpcUa_StatusCode readValue(Session& session, const OpcUa_NodeId& node, OpcUa_DataValue* value, OpcUa_UInt32 timeoutHint)
{
    OpcUa_RequestHeader h = session.header(timeoutHint);
    OpcUa_ReadValueId id;
    OpcUa_ReadValueId_Initialize(&id);
    id.NodeId = node;  // shallow
    id.AttributeId = 13;
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 nResults = 0, nDiag = 0;
    OpcUa_DataValue* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    // Done before the call so that the value is safe to clear on failure paths as well.
    OpcUa_DataValue_Initialize(value);
    OpcUa_StatusCode status = OpcUa_ClientApi_Read(session.channel, &h, 0.0, OpcUa_TimestampsToReturn_Both, 1, &id, &rh,
                                                   &nResults, &results, &nDiag, &diag);
    if (OpcUa_IsGood(status) && OpcUa_IsBad(rh.ServiceResult))
        status = rh.ServiceResult;
    if (OpcUa_IsGood(status) && nResults != 1)
        status = OpcUa_BadUnexpectedError;
    if (OpcUa_IsGood(status)) {
        *value = results[0];  // moved
        // Resets the source after the shallow move; otherwise freeArray would free memory the
        // caller now holds.
        OpcUa_DataValue_Initialize(&results[0]);
    }
    freeArray(results, nResults, OpcUa_DataValue_Clear);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
    return status;
}

// The index is the URI's position in the array: a match in the third element gives 2. A failed
// read or a value that isn't a string array also gives -1.
int namespaceIndex(Session& session, const char* uri)
{
    OpcUa_DataValue value;
    if (OpcUa_IsBad(readValue(session, numericId(0, 2255), &value)))
        return -1;
    int index = -1;
    if (value.Value.Datatype == OpcUaType_String && value.Value.ArrayType == OpcUa_VariantArrayType_Array) {
        for (OpcUa_Int32 i = 0; i < value.Value.Value.Array.Length; ++i) {
            if (toStd(value.Value.Value.Array.Value.StringArray[i]) == uri)
                index = i;
        }
    }
    OpcUa_DataValue_Clear(&value);
    return index;
}

kestrova::test::TestServer& sharedServer()
{
    static std::unique_ptr<kestrova::test::TestServer> server;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string error;
        server = kestrova::test::TestServer::start({}, &error);
        if (!server)
            ADD_FAILURE() << error;
    });
    // A reference can't express failure, so a server that didn't start ends the whole test process
    // after the error is reported.
    if (!server)
        std::abort();
    return *server;
}

// The i * 7 term repeats every 256 bytes, and the shift adds one per 2048-byte block so that
// neighbouring blocks differ: byte 0 is 0, byte 1 is 7, and byte 2048 is 14336 + 1, masked to 1.
// The formula must stay in step with the server's variable.
std::vector<OpcUa_Byte> bigByteStringContent()
{
    std::vector<OpcUa_Byte> v(5 * 1024 * 1024);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<OpcUa_Byte>((i * 7 + (i >> 11)) & 0xff);
    return v;
}

}  // namespace chantest
