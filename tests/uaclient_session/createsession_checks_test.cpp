// The checks of a Good CreateSession response, fed with hand-made answers: a real server cannot
// be made to send a short nonce, null ids, a wrong or broken signature, no endpoints or another
// certificate. Each case changes one thing of an answer that passes every check; each refusal
// closes the session the server created.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include <opcua_crypto.h>
#include <opcua_memory.h>
#include "session_fixture.h"
#include "uasession_p.h"

using namespace sessiontest;

namespace {

// UaSessionPrivate is reference counted, so the destructor drops a reference with
// decrementRefCount() instead of calling delete. Keep this a local and do not copy it: a copy
// would share the pointer and drop the reference twice.
struct PrivatePart
{
    PrivatePart() : d(new UaSessionPrivate()) {}
    ~PrivatePart() { d->decrementRefCount(); }
    UaSessionPrivate* operator->() { return d; }
    UaSessionPrivate* d;
};

// RSA PKCS#1 v1.5 SHA-256 signature of the data with a DER private key file.
UaByteString sign(const std::string& keyFile, const UaByteString& data)
{
    const UaByteString der = readFile(keyFile);
    // d2i_AutoPrivateKey moves the pointer it is given past the bytes it has read, so it gets this
    // separate pointer and not der.data() itself.
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, der.length());
    UaByteString signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t size = 0;
    // With no output buffer EVP_DigestSign only reports how large the signature can get; the real
    // signing follows once the buffer has that size. No padding is set, so an RSA key signs with
    // OpenSSL's default, PKCS#1 v1.5.
    if (key && context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(context, nullptr, &size, data.data(), (size_t)data.length()) == 1)
    {
        signature.resize((OpcUa_Int32)size);
        if (EVP_DigestSign(context, signature.data(), &size, data.data(), (size_t)data.length()) != 1)
        {
            // A failure leaves the result empty instead of half filled; check() turns that into a
            // test failure by expecting a length above 0.
            signature.clear();
        }
    }
    // Both free functions accept null, so a key that could not be read needs no branch of its own.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return signature;
}

// The order matters: the server signs the client certificate followed by the client nonce, and
// check() passes them in that order.
UaByteString concatenated(const UaByteString& a, const UaByteString& b)
{
    UaByteString out;
    out.resize(a.length() + b.length());
    std::memcpy(out.data(), a.data(), (size_t)a.length());
    std::memcpy(out.data() + a.length(), b.data(), (size_t)b.length());
    return out;
}

// The fill value tells nonces apart. The answer's server nonce is filled with 7 and the client
// nonce with 3, so a signature over the wrong one of the two would not verify.
UaByteString bytes(OpcUa_Int32 length, OpcUa_Byte fill)
{
    UaByteString out;
    out.resize(length);
    std::memset(out.data(), fill, (size_t)length);
    return out;
}

// One answer and the session state it is checked against.
struct Answer
{
    bool secure = true;
    // 32 bytes is a length that passes; the table's 31-byte nonce is one short of it and refused.
    UaByteString serverNonce = bytes(32, 7);
    UaNodeId authenticationToken = UaNodeId(1234, 1);
    UaNodeId sessionId = UaNodeId(99, 1);
    UaString algorithm = UaString(OpcUa_AlgorithmUri_RsaSha256);
    bool breakSignature = false;
    bool withEndpoint = true;
    UaByteString channelCertificate = certificate("server");
    // Empty by default. The sound answer passes that way, so having no discovery answer to compare
    // with is no reason to refuse.
    UaEndpointDescriptions discovered; // the caller's GetEndpoints answer
    bool disableNonceCheck = false;
    bool disableNullSessionIdCheck = false;
};

// Puts the answer into a new private part, signs as the server would and returns the status of
// checkCreateSessionResponse(). The nonce and the token go in through session fields; the
// certificate, signature and session id are passed as arguments.
OpcUa_StatusCode check(const Answer& answer)
{
    PrivatePart d;
    d->securityInfo = makeSecurity("Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt);
    d->securityInfo.ServerCertificate = answer.channelCertificate;
    d->securityInfo.DisableErrorServerNonceTooShort = answer.disableNonceCheck;
    d->securityInfo.DisableErrorNullSessionId = answer.disableNullSessionIdCheck;
    if (!answer.secure)
    {
        // Only the policy is replaced; the security mode stays SignAndEncrypt. The secure flag set
        // below has to agree with this policy.
        d->securityInfo.SecurityPolicy = OpcUa_SecurityPolicy_None;
    }
    d->secure = answer.secure;
    d->connectedEndpointUrl = "opc.tcp://localhost:4840";
    d->serverNonce = answer.serverNonce;
    // The same nonce is read back below when the signature is made, so the two match whatever
    // bytes are chosen here.
    d->clientNonce = bytes(32, 3);
    d->authenticationToken = answer.authenticationToken;
    if (answer.withEndpoint)
    {
        // The endpoint repeats the URL, mode and policy the session was set up with. Leaving it
        // out is the case that expects BadCertificateUriInvalid.
        d->endpointDescriptions.allocate(1);
        OpcUa_EndpointDescription& endpoint = d->endpointDescriptions[0];
        OpcUa_String_AttachCopy(&endpoint.Server.ApplicationUri, "urn:kestrova:testserver");
        OpcUa_String_AttachCopy(&endpoint.EndpointUrl, "opc.tcp://localhost:4840");
        endpoint.SecurityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
        OpcUa_String_AttachCopy(&endpoint.SecurityPolicyUri, OpcUa_SecurityPolicy_Basic256Sha256);
    }
    d->discoveryEndpoints = answer.discovered;

    OpcUa_CryptoProvider provider;
    std::memset(&provider, 0, sizeof(provider));
    EXPECT_EQ(OpcUa_Good, OpcUa_CryptoProvider_Create(OpcUa_SecurityPolicy_Basic256Sha256, &provider));
    OpcUa_SignatureData signature;
    OpcUa_SignatureData_Initialize(&signature);
    answer.algorithm.copyOut(&signature.Algorithm);
    // Made with the server's key over client certificate and client nonce, so it verifies against
    // the "server" certificate passed to the check below.
    UaByteString signed_ = sign(certDir() + "/keys/server.der", concatenated(certificate("client"), d->clientNonce));
    EXPECT_GT(signed_.length(), 0);
    if (answer.breakSignature)
    {
        // Flips the lowest bit of one byte, for example 0x41 to 0x40. The length stays right, so
        // the refusal has to come from verifying the signature and not from its size.
        signed_.data()[10] ^= 1;
    }
    signed_.copyOut(&signature.Signature);
    OpcUa_NodeId sessionId;
    answer.sessionId.copyOut(&sessionId);

    // The session's mutex is held around the check, as it is around checkActivateSessionNonce()
    // further down.
    d->sessionMutex.lock();
    const OpcUa_StatusCode result =
        d->checkCreateSessionResponse(provider, certificate("server"), signature, sessionId).statusCode();
    d->sessionMutex.unlock();
    // copyOut() gave these stack structures memory of their own, which no destructor frees, so
    // they are cleared by hand.
    OpcUa_NodeId_Clear(&sessionId);
    OpcUa_SignatureData_Clear(&signature);
    OpcUa_CryptoProvider_Delete(&provider);
    return result;
}

TEST(CreateSessionChecks, EachBrokenPartOfTheAnswerIsRefused)
{
    initStack();
    // Same URL as the session's endpoint but mode None instead of SignAndEncrypt, so the last case
    // differs from the CreateSession answer in what discovery offered.
    UaEndpointDescriptions otherDiscovery;
    otherDiscovery.allocate(1);
    OpcUa_String_AttachCopy(&otherDiscovery[0].EndpointUrl, "opc.tcp://localhost:4840");
    otherDiscovery[0].SecurityMode = OpcUa_MessageSecurityMode_None;

    struct Case
    {
        const char* name;
        std::function<void(Answer&)> change;
        OpcUa_StatusCode expected;
    };
    const Case cases[] = {
        {"sound answer", [](Answer&) {}, OpcUa_Good},
        {"server nonce of 31 bytes", [](Answer& a) { a.serverNonce = bytes(31, 7); }, OpcUa_BadNonceInvalid},
        {"short nonce, check switched off",
         [](Answer& a) {
             // Both changes are needed: the same 31 bytes without the switch give BadNonceInvalid
             // in the case above.
             a.serverNonce = bytes(31, 7);
             a.disableNonceCheck = true;
         },
         OpcUa_Good},
        {"no nonce without security",
         [](Answer& a) {
             a.secure = false;
             a.serverNonce = UaByteString();
         },
         OpcUa_Good},
        {"null authentication token", [](Answer& a) { a.authenticationToken = UaNodeId(); }, OpcUa_BadSessionClosed},
        {"null session id", [](Answer& a) { a.sessionId = UaNodeId(); }, OpcUa_BadSessionIdInvalid},
        {"null session id, check switched off",
         [](Answer& a) {
             a.sessionId = UaNodeId();
             a.disableNullSessionIdCheck = true;
         },
         OpcUa_Good},
        {"signature algorithm of another policy", [](Answer& a) { a.algorithm = UaString(OpcUa_AlgorithmUri_RsaSha1); },
         OpcUa_BadApplicationSignatureInvalid},
        {"invalid server signature", [](Answer& a) { a.breakSignature = true; }, OpcUa_BadApplicationSignatureInvalid},
        {"no endpoints", [](Answer& a) { a.withEndpoint = false; }, OpcUa_BadCertificateUriInvalid},
        {"certificate other than the channel's", [](Answer& a) { a.channelCertificate = certificate("untrusted"); },
         OpcUa_BadCertificateUseNotAllowed},
        {"endpoints other than the discovery answer", [&](Answer& a) { a.discovered = otherDiscovery; },
         OpcUa_BadSecurityChecksFailed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so a change made by one case cannot reach the next.
        Answer answer;
        c.change(answer);
        std::string trace;
        {
            TraceFile file;
            EXPECT_EQ(c.expected, check(answer));
            // Read while the TraceFile still exists, and kept in a string for the checks after its
            // scope.
            trace = file.text();
        }
        // A refused answer closes the session the server has just created (else it stays open there).
        const bool closed = trace.find("CALL OpcUa_ClientApi_CloseSession") != std::string::npos;
        // Checks both directions: a bad status needs the CloseSession call in the trace, and a
        // good one must not have it.
        EXPECT_EQ(OpcUa_IsBad(c.expected), closed) << trace;
    }
}

// The new nonce of an ActivateSession answer on a secure session: each fault is traced with its
// own text and refused unless the application overrides it.
TEST(ActivateSessionChecks, ShortOrRepeatedNonceIsNamedAndRefusedUnlessOverridden)
{
    initStack();
    struct Case
    {
        const char* name;
        UaByteString nonce;
        bool applicationOverrides;
        OpcUa_StatusCode expected;
        const char* traced;     // a line of the trace
        const char* notTraced;  // text that must not appear
    };
    // The line break at the end of the refused texts counts: it shows that the line stops there,
    // without the "error overridden by application" that the last two cases look for.
    const Case cases[] = {
        {"fresh nonce", bytes(32, 9), false, OpcUa_Good, "", "nonce"},
        {"31 bytes", bytes(31, 9), false, OpcUa_BadNonceInvalid, "Nonce returned by server is too short (len=31)\n",
         "same nonce"},
        {"no nonce", UaByteString(), false, OpcUa_BadNonceInvalid, "Nonce returned by server is too short (len=0)\n",
         "same nonce"},
        {"the previous nonce", bytes(32, 7), false, OpcUa_BadNonceInvalid,
         "Server returned the same nonce as last time\n", "(len="},
        {"31 bytes, overridden", bytes(31, 9), true, OpcUa_Good,
         "Nonce returned by server is too short (len=31) - error overridden by application", "same nonce"},
        {"the previous nonce, overridden", bytes(32, 7), true, OpcUa_Good,
         "Server returned the same nonce as last time - error overridden by application", "(len="},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared before the private part, which keeps a plain pointer to it, so the callback is
        // destroyed after that part.
        RecordingCallback callback;
        const bool overrides = c.applicationOverrides;
        callback.answer = [overrides](const ConnectErrorRecord&) { return overrides; };
        PrivatePart d;
        d->callback = &callback;
        d->secure = true;
        // The nonce of the previous answer. The cases named "the previous nonce" send the same 32
        // bytes of 7; the others use 9 or nothing, so they can only fail on length.
        d->serverNonce = bytes(32, 7);
        OpcUa_StatusCode result;
        std::string trace;
        {
            TraceFile file;
            d->sessionMutex.lock();
            result = d->checkActivateSessionNonce(c.nonce).statusCode();
            d->sessionMutex.unlock();
            trace = file.text();
        }
        EXPECT_EQ(c.expected, result);
        // An empty text is found at position 0 of any string, so this line checks nothing for the
        // fresh nonce; there the next line does the work.
        EXPECT_NE(std::string::npos, trace.find(c.traced)) << trace;
        EXPECT_EQ(std::string::npos, trace.find(c.notTraced)) << trace;
        const std::vector<ConnectErrorRecord> asked = callback.errors();
        if (c.expected == OpcUa_Good && !c.applicationOverrides)
        {
            EXPECT_TRUE(asked.empty());
        }
        else
        {
            // Exactly one question is expected, whether the application overrides the error or
            // not. The code is BadNonceInvalid for both faults, so only the trace tells them
            // apart.
            EXPECT_EQ((std::vector<ConnectErrorRecord>{{UaClient::ActivateSession, OpcUa_BadNonceInvalid, true}}), asked);
        }
    }
}

} // namespace
