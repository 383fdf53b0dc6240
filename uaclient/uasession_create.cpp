// CreateSession and the checks of its response: certificate structure, key usage, host name,
// application URI, chain, nonce, session ids and the server's signature.
#include <arpa/inet.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include <opcua_clientapi.h>
#include <opcua_memory.h>
#include <opcua_url.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastructurecore.h>
#include <uapkicpp/uapkicertificate.h>
#include "ualaterelease_p.h"
#include "uasession_p.h"

namespace UaClientSdk {

namespace {

// One value serves two purposes: it is the length of the client nonce sent in the request and the
// minimum length accepted for the nonce the server returns.
const OpcUa_UInt32 kNonceLength = 32;

// What the session checks of a server certificate.
struct CertificateFacts
{
    // Stays false when the DER data gives no certificate. The structure and key usage check is
    // then skipped, while the host name and application URI checks still run and compare against
    // empty values.
    bool parsed = false;
    bool timeValid = false;
    UaString uri;
    UaStringArray dnsNames;
    UaStringArray ipAddresses;
    UaString keyUsage;
    UaString extendedKeyUsage;
};

// Reads the certificate once and returns plain values, so the later checks need no certificate
// object. On unreadable data the defaults are returned: both flags false and all texts and lists
// empty.
CertificateFacts readCertificateFacts(const UaByteString& der)
{
    CertificateFacts facts;
    UaPkiCertificate certificate = UaPkiCertificate::fromDER(der);
    if (certificate.isNull())
    {
        return facts;
    }
    facts.parsed = true;
    facts.timeValid = certificate.isTimeValid();
    UaPkiExtensionInfo info = certificate.extensionInfo();
    facts.uri = info.uri;
    facts.dnsNames = info.dnsNames;
    facts.ipAddresses = info.ipAddresses;
    // Both usage extensions are kept as text because the checks search them for usage names, such
    // as Digital Signature, with a pattern.
    facts.keyUsage = certificate.extensionText(83);
    facts.extendedKeyUsage = certificate.extensionText(126);
    return facts;
}

// Builds one line for the error trace. Two entries "a" and "b" give "a | b", a single entry gets
// no separator, and an empty list gives an empty string.
UaString joined(const UaStringArray& texts)
{
    UaString result;
    for (OpcUa_UInt32 i = 0; i < texts.length(); i++)
    {
        if (i > 0)
        {
            result += UaString(" | ");
        }
        result += UaString(&texts[i]);
    }
    return result;
}

UaString formatted(const char* format, ...) UA_PRINTF_FORMAT(1, 2);
UaString formatted(const char* format, ...)
{
    // The formatter is told the buffer size, so a message has to fit into 1024 bytes including its
    // terminator. Keep the texts passed to this function short.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    OpcUa_StringA_vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return UaString(buffer);
}

// Folds just the ASCII letters A to Z, so the result does not depend on the locale; other bytes,
// such as those of multi-byte UTF-8 characters, must be identical. The second argument must not be
// null because strlen reads it.
bool equalsIgnoreCase(const UaString& a, const char* b)
{
    size_t length = std::strlen(b);
    // Equal lengths are required first, which keeps the index of the loop below inside both texts.
    if ((size_t)a.byteSize() != length)
    {
        return false;
    }
    const char* text = a.utf8Text();
    for (size_t i = 0; i < length; i++)
    {
        char x = text[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
        {
            // Upper and lower case ASCII letters lie 32 apart: 'L' is 76 and becomes 108, which is
            // 'l'.
            x = (char)(x + 32);
        }
        if (y >= 'A' && y <= 'Z')
        {
            y = (char)(y + 32);
        }
        if (x != y)
        {
            return false;
        }
    }
    return true;
}

// Address family and bytes of a numeric IPv4 or IPv6 address; 0 when the text is not one.
int numericAddress(const char* text, unsigned char bytes[16])
{
    // inet_pton returns 1 just for a complete numeric address, so a host name or an address with a
    // port falls through to 0. IPv4 fills 4 bytes and IPv6 fills 16, hence the buffer size;
    // callers must use the returned family to know how many bytes are set.
    if (inet_pton(AF_INET, text, bytes) == 1)
    {
        return AF_INET;
    }
    if (inet_pton(AF_INET6, text, bytes) == 1)
    {
        return AF_INET6;
    }
    return 0;
}

} // namespace

// ================================================================================================
// Helpers

UaString UaSessionPrivate::hostFromUrl(const UaString& url)
{
    // the stack's parser, as the channel reads the URL it connects to
    OpcUa_ParsedUrl parsed;
    // A null or unparsable URL gives an empty host. hostMatches rejects an empty host, so such a
    // URL ends in a host name mismatch rather than in a skipped check.
    if (url.isNull() || OpcUa_IsBad(OpcUa_Url_Parse(url.utf8Text(), &parsed)))
    {
        return UaString();
    }
    std::string host(parsed.Host);
    for (char& c : host)
    {
        if (c >= 'A' && c <= 'Z')
        {
            c = (char)(c + 32);
        }
    }
    return UaString(host.c_str());
}

// Decides in a fixed order: an empty host fails, a loopback host passes without a look at the
// certificate, then the DNS names are compared as text, and last the IP addresses are compared by
// their bytes.
bool UaSessionPrivate::hostMatches(const UaString& host, const UaStringArray& dnsNames, const UaStringArray& ipAddresses)
{
    if (host.isZeroLength())
    {
        return false;
    }
    // These are text comparisons, so the IPv6 loopback is recognised here in its full form of
    // eight groups. The short form "::1" goes on to the lists of the certificate.
    if (equalsIgnoreCase(host, "localhost") || equalsIgnoreCase(host, "127.0.0.1") ||
        equalsIgnoreCase(host, "0000:0000:0000:0000:0000:0000:0000:0001"))
    {
        return true;
    }
    for (OpcUa_UInt32 i = 0; i < dnsNames.length(); i++)
    {
        UaString name(&dnsNames[i]);
        // Names are compared as a whole, with no wildcard expansion. A numeric host can match here
        // too, when the certificate carries the address as a DNS name.
        if (!name.isZeroLength() && equalsIgnoreCase(name, host.utf8Text()))
        {
            return true;
        }
    }
    unsigned char hostBytes[16];
    int family = numericAddress(host.utf8Text(), hostBytes);
    // A host that is not numeric cannot equal an IP entry, so the search ends here. It also
    // guarantees a non-zero family below, so an unreadable certificate entry, which yields 0,
    // cannot match.
    if (family == 0)
    {
        return false;
    }
    for (OpcUa_UInt32 i = 0; i < ipAddresses.length(); i++)
    {
        unsigned char bytes[16];
        UaString address(&ipAddresses[i]);
        // Comparing bytes makes different spellings of one address equal: "::1" and its full form
        // both give fifteen zero bytes and a 1. The family is compared first because IPv4 sets
        // just 4 of the 16 bytes and the others hold no defined value.
        if (numericAddress(address.utf8Text(), bytes) == family &&
            std::memcmp(bytes, hostBytes, family == AF_INET ? 4 : 16) == 0)
        {
            return true;
        }
    }
    return false;
}

// The rank is the position in the table: 0 is None and -1 is a policy not listed. The numbers are
// used as case labels in signatureAlgorithm and passwordEncryptionAlgorithm, and
// securityPolicyOfRank holds the same table, so a new or moved entry must be changed in all of
// these places, together with the bound of 6.
OpcUa_Int32 UaSessionPrivate::securityPolicyRank(const UaString& policyUri)
{
    static const char* policies[] = {OpcUa_SecurityPolicy_None, OpcUa_SecurityPolicy_Basic128Rsa15,
                                     OpcUa_SecurityPolicy_Basic256, OpcUa_SecurityPolicy_Basic256Sha256,
                                     OpcUa_SecurityPolicy_Aes128Sha256RsaOaep, OpcUa_SecurityPolicy_Aes256Sha256RsaPss};
    for (OpcUa_Int32 rank = 0; rank < 6; rank++)
    {
        if (policyUri == UaString(policies[rank]))
        {
            return rank;
        }
    }
    return -1;
}

// The inverse of securityPolicyRank: Basic256Sha256 has rank 3, and rank 3 gives Basic256Sha256
// again. A rank outside 0 to 5, including the -1 for an unknown policy, gives an empty string
// instead of a null pointer.
const char* UaSessionPrivate::securityPolicyOfRank(OpcUa_Int32 rank)
{
    static const char* policies[] = {OpcUa_SecurityPolicy_None, OpcUa_SecurityPolicy_Basic128Rsa15,
                                     OpcUa_SecurityPolicy_Basic256, OpcUa_SecurityPolicy_Basic256Sha256,
                                     OpcUa_SecurityPolicy_Aes128Sha256RsaOaep, OpcUa_SecurityPolicy_Aes256Sha256RsaPss};
    return (rank >= 0 && rank < 6) ? policies[rank] : "";
}

// Goes through the rank, so policies sharing an algorithm share a case: Aes128Sha256RsaOaep has
// rank 4 and gives RsaSha256. None (0) and unknown policies (-1) give an empty string.
const char* UaSessionPrivate::signatureAlgorithm(const UaString& policyUri)
{
    switch (securityPolicyRank(policyUri))
    {
    case 1:
    case 2:
        return OpcUa_AlgorithmUri_RsaSha1;
    case 3:
    case 4:
        return OpcUa_AlgorithmUri_RsaSha256;
    case 5:
        return OpcUa_AlgorithmUri_RsaPssSha256;
    default:
        return "";
    }
}

// Takes the rank and not the URI, so a caller holding a URI converts it with securityPolicyRank
// first. The grouping differs from signatureAlgorithm: Basic256, rank 2, shares its signature
// algorithm with rank 1 but its encryption algorithm with ranks 3 and 4.
const char* UaSessionPrivate::passwordEncryptionAlgorithm(OpcUa_Int32 rank)
{
    switch (rank)
    {
    case 1:
        return OpcUa_AlgorithmUri_Rsa15;
    case 2:
    case 3:
    case 4:
        return OpcUa_AlgorithmUri_RsaOaep;
    case 5:
        return OpcUa_AlgorithmUri_RsaOaepSha256;
    default:
        return "";
    }
}

UaStatus UaSessionPrivate::doSignatureCheck(const UaByteString& certificate, const UaByteString& nonce,
                                            OpcUa_Key* publicKey, OpcUa_CryptoProvider* provider,
                                            const OpcUa_SignatureData& signature)
{
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::doSignatureCheck");
    // An empty certificate or nonce is refused before the stack is called, since a signature over
    // just one of the two would not prove what the caller asks for.
    if (certificate.length() <= 0 || nonce.length() <= 0)
    {
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::doSignatureCheck [ret=0x%lx]",
                                   (unsigned long)OpcUa_BadInternalError);
        return OpcUa_BadInternalError;
    }
    // Works on a separate byte string because the nonce is appended to it. The order is part of
    // the check: the certificate comes first and the nonce second, as the signer joined them. A
    // 1000 byte certificate and a 32 byte nonce give 1032 bytes to verify.
    UaByteString data = certificate;
    data.append(nonce);
    UaSdkTrace::logInterfaceCall("CALL cryptoProvider.AsymmetricVerify");
    OpcUa_StatusCode ret = OpcUa_Crypto_AsymmetricVerify(provider, data, publicKey, &signature.Signature);
    UaSdkTrace::logInterfaceCall("DONE cryptoProvider.AsymmetricVerify [Result=0x%lx]", (unsigned long)ret);
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::doSignatureCheck [ret=0x%lx]", (unsigned long)ret);
    return ret;
}

// ================================================================================================
// createSession

UaStatus UaSessionPrivate::createSession()
{
    // Works in three phases: with the mutex held it prepares the nonce and copies the request
    // values, it releases the mutex for the service call, and it takes the mutex again to check
    // and store the answer. Errors are carried in the result instead of returning early, so the
    // cleanup at the end runs on each path.
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::createSession [Session=%u]", sessionNumber);
    UaMutexGuard guard(&sessionMutex);

    OpcUa_CryptoProvider provider;
    std::memset(&provider, 0, sizeof(provider));
    UaStatus result = OpcUa_CryptoProvider_Create(securityInfo.SecurityPolicy.utf8Text(), &provider);
    if (result.isBad())
    {
        UaSdkTrace::logError("UaSessionPrivate::createSession - OpcUa_CryptoProvider_Create failed [ret=0x%lx]",
                             (unsigned long)result.statusCode());
    }

    // Both nonces belong to one CreateSession exchange. Clearing them first ensures that an
    // attempt failing early does not leave values of an earlier session behind.
    serverNonce.clear();
    clientNonce.clear();
    if (result.isGood())
    {
        if (secure)
        {
            OpcUa_Key key;
            OpcUa_Key_Initialize(&key);
            // The client nonce must be unpredictable because the server signs it to prove that its
            // answer belongs to this request. It is kept in the member, since the signature check
            // needs the same bytes after the call.
            result = OpcUa_Crypto_GenerateKey(&provider, (OpcUa_Int32)kNonceLength, &key);
            if (result.isGood())
            {
                clientNonce.assignBytes(key.Key.Length, key.Key.Data);
            }
            else
            {
                UaSdkTrace::logError("UaSessionPrivate::createSession - OpcUa_Crypto_GenerateKey failed [ret=0x%lx]",
                                     (unsigned long)result.statusCode());
            }
            OpcUa_Key_Clear(&key);
        }
        else
        {
            // Without security no server signature is verified, so a fixed nonce of the same
            // length is sent.
            clientNonce.resize((OpcUa_Int32)kNonceLength);
            std::memset(clientNonce.data(), 0, kNonceLength);
        }
    }

    ServiceSettings settings;
    settings.CallTimeout = connectTimeout;
    settings.AuditEntryId = auditEntryId;
    OpcUa_RequestHeader requestHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    fillRequestHeader(settings, requestHeader);

    OpcUa_ApplicationDescription clientDescription;
    OpcUa_ApplicationDescription_Initialize(&clientDescription);
    applicationUri.copyOut(&clientDescription.ApplicationUri);
    productUri.copyOut(&clientDescription.ProductUri);
    applicationName.copyOut(&clientDescription.ApplicationName.Text);
    clientDescription.ApplicationType = (OpcUa_ApplicationType)applicationType;

    // The requested timeout is at least 30 seconds: a setting of 10000 ms is raised to 30000. The
    // member itself changes, and after a successful call it is overwritten with the value the
    // server revised.
    if (sessionTimeout < 30000.0)
    {
        sessionTimeout = 30000.0;
    }

    // All output values are initialised before the call, because the cleanup at the end clears
    // them even when the call fails or is not made at all.
    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    OpcUa_NodeId newSessionId;
    OpcUa_NodeId newAuthenticationToken;
    OpcUa_NodeId_Initialize(&newSessionId);
    OpcUa_NodeId_Initialize(&newAuthenticationToken);
    OpcUa_Double revisedTimeout = 0;
    OpcUa_ByteString newServerNonce;
    OpcUa_ByteString newServerCertificate;
    OpcUa_ByteString_Initialize(&newServerNonce);
    OpcUa_ByteString_Initialize(&newServerCertificate);
    OpcUa_Int32 noOfEndpoints = 0;
    OpcUa_EndpointDescription* endpoints = nullptr;
    OpcUa_Int32 noOfSoftwareCertificates = 0;
    OpcUa_SignedSoftwareCertificate* softwareCertificates = nullptr;
    OpcUa_SignatureData serverSignature;
    OpcUa_SignatureData_Initialize(&serverSignature);
    OpcUa_UInt32 maxRequestMessageSize = 0;

    // The members are copied while the mutex is held. The call below runs without it and works on
    // these copies, so a change made by another thread meanwhile does not reach the request.
    UaString requestServerUri = serverUri;
    UaString requestEndpointUrl = endpointUrl;
    UaString requestSessionName = sessionName;
    UaByteString requestClientCertificate = securityInfo.ClientCertificate;
    UaByteString requestClientNonce = clientNonce;
    OpcUa_Double requestTimeout = sessionTimeout;
    OpcUa_Channel hChannel = channel;
    // The call can block for up to the connect timeout. Holding the mutex during it would make
    // other threads that need the session wait just as long.
    guard.unlock();

    // Kept apart from the result to tell two failures from each other: no session was created, or
    // a session exists on the server but its response failed a check.
    bool created = false;
    if (result.isGood())
    {
        OpcUa_UInt32 maxResponse = UaStackSetup::maxMessageSize();
        UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_CreateSession maxResponseMessageSize = %u [Session=%u]",
                                     maxResponse, sessionNumber);
        LateRelease late(requestHeader);
        late.holdsChannel(hChannel).arm();
        OpcUa_StatusCode ret = late.settle(OpcUa_ClientApi_CreateSession(
            hChannel, &requestHeader, &clientDescription, requestServerUri, requestEndpointUrl, requestSessionName,
            requestClientNonce, requestClientCertificate, requestTimeout, maxResponse, &responseHeader, &newSessionId,
            &newAuthenticationToken, &revisedTimeout, &newServerNonce, &newServerCertificate, &noOfEndpoints, &endpoints,
            &noOfSoftwareCertificates, &softwareCertificates, &serverSignature, &maxRequestMessageSize));
        UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_CreateSession [ret=0x%lx,status=0x%lx] MaxRequestMessageSize = %u",
                                     (unsigned long)ret, (unsigned long)responseHeader.ServiceResult,
                                     maxRequestMessageSize);
        result = ret;
        // Two codes are combined: the return value says whether the call itself worked, the
        // service result what the server answered. The second counts just when the first is good,
        // so a communication error is not hidden by an unfilled response header.
        if (result.isGood())
        {
            result = responseHeader.ServiceResult;
        }
        created = result.isGood();
    }
    guard.lock(&sessionMutex);

    UaByteString returnedCertificate;
    if (created)
    {
        sessionTimeout = revisedTimeout;
        // The nonce, the token and the endpoints must be stored in the members before the checks
        // run, because checkCreateSessionResponse reads them there and not from its arguments.
        serverNonce.adoptRaw(&newServerNonce);
        returnedCertificate.adoptRaw(&newServerCertificate);
        // The new session's token is needed to close it again when a check fails.
        authenticationToken = UaNodeId(newAuthenticationToken);
        endpointDescriptions.adoptRaw(noOfEndpoints, endpoints);
        // The array now belongs to endpointDescriptions. Resetting the local pointer keeps the
        // cleanup below from freeing it a second time.
        endpoints = nullptr;
        noOfEndpoints = 0;
        result = checkCreateSessionResponse(provider, returnedCertificate, serverSignature, newSessionId);
    }
    else if (result.isBad())
    {
        // Reports failures that left no session. When a session was created, the check method
        // decides itself which failures it reports, so they are not reported again here.
        callConnectError(UaClient::CreateSession, result, false);
    }

    if (result.isGood() && created)
    {
        sessionActivated = true;
        activationFailures = 0;
        sessionId = UaNodeId(newSessionId);
        // The watchdog interval is raised to at least 1000 ms and then capped at half the session
        // timeout, so it fits into the timeout twice. With a timeout of 30000 an interval of 20000
        // becomes 15000. The cap wins over the minimum: a timeout of 1500 gives 750. For a timeout
        // of 1000 or less the interval is 1000.
        if (watchdogTime < 1000)
        {
            watchdogTime = 1000;
        }
        if ((OpcUa_Double)watchdogTime > sessionTimeout / 2)
        {
            watchdogTime = sessionTimeout > 1000.0 ? (OpcUa_UInt32)(sessionTimeout / 2) : 1000;
        }
        // If no server certificate is configured, the first one of the returned chain is
        // remembered. A chain that cannot be split is traced, but the session stays created.
        if (securityInfo.ServerCertificate.length() <= 0 && returnedCertificate.length() > 0 &&
            securityInfo.hasPkiProvider())
        {
            UaByteStringArray chain;
            if (securityInfo.splitCertificateChain(returnedCertificate, chain).isGood() && chain.length() > 0)
            {
                securityInfo.ServerCertificate = UaByteString(chain[0]);
            }
            else
            {
                UaSdkTrace::logError("The server certificate returned in the CreateSessionResponse is not valid.");
            }
        }
        if (dataTraceActive() && endpointDescriptions.length() > 0)
        {
            const OpcUa_ApplicationDescription& server = endpointDescriptions[0].Server;
            UaSdkTrace::logData("UaSession connected to endpoint %s", endpointUrl.utf8Text());
            UaSdkTrace::logData("    ApplicationUri: %s", UaString(&server.ApplicationUri).utf8Text());
            UaSdkTrace::logData("    ApplicationName: %s", UaString(&server.ApplicationName.Text).utf8Text());
            UaSdkTrace::logData("    ProductUri: %s", UaString(&server.ProductUri).utf8Text());
        }
        UaDateTime serverTime(responseHeader.Timestamp);
        // UaDateTime counts in steps of 100 nanoseconds, so 18000000000 steps are 1800 seconds, or
        // 30 minutes. Both directions are tested, and a difference leads to a warning without
        // failing the session.
        OpcUa_Int64 difference = UaDateTime::utcNow().asInt64() - serverTime.asInt64();
        if (difference > 18000000000LL || difference < -18000000000LL)
        {
            UaSdkTrace::logWarning("Warning: Server time (%s) is more than 30 Minutes distinct from local system time",
                                   serverTime.isoText().utf8Text());
        }
    }
    else if (!created || result.isBad())
    {
        // The token is dropped here and not earlier, because closing the session during the checks
        // still needs it.
        sessionId = UaNodeId();
        authenticationToken = UaNodeId();
    }
    guard.unlock();

    // From here on just local values are released, so the mutex is no longer needed.
    OpcUa_NodeId_Clear(&newSessionId);
    OpcUa_NodeId_Clear(&newAuthenticationToken);
    OpcUa_ByteString_Clear(&newServerNonce);
    OpcUa_ByteString_Clear(&newServerCertificate);
    // The pointer is still set just when the endpoints were not handed over, which is the case
    // when the service reported an error but had filled the list.
    if (endpoints)
    {
        for (OpcUa_Int32 i = 0; i < noOfEndpoints; i++)
        {
            OpcUa_EndpointDescription_Clear(&endpoints[i]);
        }
        OpcUa_Memory_Free(endpoints);
    }
    for (OpcUa_Int32 i = 0; i < noOfSoftwareCertificates && softwareCertificates; i++)
    {
        OpcUa_SignedSoftwareCertificate_Clear(&softwareCertificates[i]);
    }
    OpcUa_Memory_Free(softwareCertificates);
    OpcUa_SignatureData_Clear(&serverSignature);
    OpcUa_ResponseHeader_Clear(&responseHeader);
    OpcUa_RequestHeader_Clear(&requestHeader);
    OpcUa_ApplicationDescription_Clear(&clientDescription);
    OpcUa_CryptoProvider_Delete(&provider);
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::createSession [ret=0x%lx]", (unsigned long)result.statusCode());
    return result;
}

namespace {

// A null and an empty string count as equal, since one answer may leave a field null where the
// other sends it empty. Other texts must match exactly.
bool sameText(const OpcUa_String& a, const OpcUa_String& b)
{
    return OpcUa_String_StrnCmp(&a, &b, OPCUA_STRING_LENDONTCARE, OpcUa_False) == 0 ||
           (OpcUa_String_IsEmpty(&a) && OpcUa_String_IsEmpty(&b));
}

// The fields a client verifies between the two answers: server application URI, endpoint URL,
// security mode and policy, user identity tokens, transport profile and security level. The rest
// (the certificate included) servers may leave null in the CreateSession response.
bool sameEndpoint(const OpcUa_EndpointDescription& a, const OpcUa_EndpointDescription& b)
{
    if (!sameText(a.Server.ApplicationUri, b.Server.ApplicationUri) || !sameText(a.EndpointUrl, b.EndpointUrl) ||
        UaStructureCore::enumValue(a.SecurityMode) != UaStructureCore::enumValue(b.SecurityMode) || !sameText(a.SecurityPolicyUri, b.SecurityPolicyUri) ||
        !sameText(a.TransportProfileUri, b.TransportProfileUri) || a.SecurityLevel != b.SecurityLevel)
    {
        return false;
    }
    // An array length of -1 stands for a null array in OPC UA. Treating it as 0 makes a null and
    // an empty token list equal.
    const OpcUa_Int32 tokens = a.NoOfUserIdentityTokens > 0 ? a.NoOfUserIdentityTokens : 0;
    if (tokens != (b.NoOfUserIdentityTokens > 0 ? b.NoOfUserIdentityTokens : 0))
    {
        return false;
    }
    // Tokens are compared by position, so the same token policies in another order make two
    // endpoints differ. The order is free just for the endpoints themselves.
    for (OpcUa_Int32 i = 0; i < tokens; i++)
    {
        const OpcUa_UserTokenPolicy& x = a.UserIdentityTokens[i];
        const OpcUa_UserTokenPolicy& y = b.UserIdentityTokens[i];
        if (!sameText(x.PolicyId, y.PolicyId) || UaStructureCore::enumValue(x.TokenType) != UaStructureCore::enumValue(y.TokenType) ||
            !sameText(x.IssuedTokenType, y.IssuedTokenType) || !sameText(x.IssuerEndpointUrl, y.IssuerEndpointUrl) ||
            !sameText(x.SecurityPolicyUri, y.SecurityPolicyUri))
        {
            return false;
        }
    }
    return true;
}

bool containsEndpoint(const UaEndpointDescriptions& list, const OpcUa_EndpointDescription& endpoint)
{
    for (OpcUa_UInt32 i = 0; i < list.length(); i++)
    {
        if (sameEndpoint(list[i], endpoint))
        {
            return true;
        }
    }
    return false;
}

} // namespace

// Both lists hold the same endpoints (in any order) on the verified fields.
bool UaSessionPrivate::endpointsAgree(const UaEndpointDescriptions& discovered, const UaEndpointDescriptions& created)
{
    // Equal lengths let the loop below use one index for both lists. Two empty lists agree.
    if (discovered.length() != created.length())
    {
        return false;
    }
    for (OpcUa_UInt32 i = 0; i < created.length(); i++)
    {
        // Both directions are needed because of duplicates. With discovered A, B and created A, A
        // the lengths are equal and each created entry is found in the discovered list; just the
        // reverse search shows that B is missing.
        if (!containsEndpoint(discovered, created[i]) || !containsEndpoint(created, discovered[i]))
        {
            return false;
        }
    }
    return true;
}

// The checks of a Good CreateSession response, with the mutex held. A failure closes the new
// session on the server; the application is told of failures up to the chain check.
UaStatus UaSessionPrivate::checkCreateSessionResponse(OpcUa_CryptoProvider& provider,
                                                      const UaByteString& returnedCertificate,
                                                      const OpcUa_SignatureData& serverSignature,
                                                      const OpcUa_NodeId& newSessionId)
{
    // Each failed check is traced and, in most cases, passed to overridableCheck. If that returns
    // false, the error is stored and the new session closed, and the following blocks are skipped
    // because they require a good result. If it returns true, checking goes on as though the check
    // had passed.
    UaStatus result;
    bool tell = true;
    const UaClient::ConnectServiceType type = UaClient::CreateSession;
    // Closes the session just created, using the stored authentication token. The mutex is
    // released around closeSession and taken again before returning, so the caller's guard still
    // matches the lock state. Other threads can run in between, so do not rely on member values
    // read before this call.
    auto closeNew = [this]() {
        ServiceSettings closeSettings;
        sessionMutex.unlock();
        closeSession(closeSettings, OpcUa_False);
        sessionMutex.lock();
    };

    // Signature algorithm of the server's signature.
    if (secure)
    {
        // The expected algorithm comes from the configured policy and not from the response, so
        // the server cannot choose another one.
        const char* expected = signatureAlgorithm(securityInfo.SecurityPolicy);
        UaString returned(&serverSignature.Algorithm);
        if (returned != UaString(expected))
        {
            UaSdkTrace::logError("The signature algorithm returned in the server signature does not match the algorithm "
                                 "expected for the current security policy (returned: '%s', expected: '%s').",
                                 returned.utf8Text(), expected);
            // The first argument is false here, where other checks pass one of the DisableError
            // settings: no setting exists for this check.
            if (!overridableCheck(false, true, type, OpcUa_BadApplicationSignatureInvalid,
                                  UaString("The signature algorithm returned in the server signature does not match the "
                                           "algorithm expected")))
            {
                result = OpcUa_BadApplicationSignatureInvalid;
                closeNew();
            }
        }
    }

    CertificateFacts facts = readCertificateFacts(returnedCertificate);

    // Structure and key usage, for a certificate within its validity period.
    if (result.isGood() && facts.parsed && facts.timeValid)
    {
        // Missing items are collected so that each is traced on its own, while the application is
        // asked once for all of them.
        bool failed = false;
        auto missing = [&](const char* text) {
            failed = true;
            if (secure)
            {
                UaSdkTrace::logWarning("%s", text);
            }
            else
            {
                UaSdkTrace::logInfo("%s", text);
            }
        };
        if (facts.uri.isZeroLength())
        {
            missing("The SubjectAlternativeName of the server certificate does not contain an ApplicationUri");
        }
        // The percent signs match any text before and after, so the usage may stand anywhere in
        // the list. If the extension is absent the text is empty, and each of the usage tests
        // reports its item.
        if (!facts.keyUsage.like(UaString("%Digital Signature%")))
        {
            missing("The KeyUsage of the server certificate does not contain Digital Signature");
        }
        if (!facts.keyUsage.like(UaString("%Non Repudiation%")))
        {
            missing("The KeyUsage of the server certificate does not contain Non Repudiation");
        }
        if (!facts.keyUsage.like(UaString("%Key Encipherment%")))
        {
            missing("The KeyUsage of the server certificate does not contain Key Encipherment");
        }
        if (!facts.keyUsage.like(UaString("%Data Encipherment%")))
        {
            missing("The KeyUsage of the server certificate does not contain Data Encipherment");
        }
        if (!facts.extendedKeyUsage.like(UaString("%TLS Web Server Authentication%")))
        {
            missing("The ExtendedKeyUsage of the server certificate does not contain TLS Web Server Authentication");
        }
        // Without security the server certificate protects nothing: only traced.
        if (failed && secure &&
            !overridableCheck(securityInfo.DisableErrorCertificateUsage, true, type, OpcUa_BadCertificateUseNotAllowed,
                              UaString("The check for certificate structure and key usage failed")))
        {
            UaSdkTrace::logWarning("The check for certificate structure and key usage failed - closing session");
            result = OpcUa_BadCertificateUseNotAllowed;
            closeNew();
        }
    }

    if (result.isGood() && secure)
    {
        if (returnedCertificate.length() <= 0)
        {
            UaSdkTrace::logError("The server certificate is empty");
            if (!overridableCheck(false, true, type, OpcUa_BadCertificateInvalid, UaString("The server certificate is empty")))
            {
                result = OpcUa_BadCertificateInvalid;
                closeNew();
            }
        }
        else
        {
            // Host name or IP address connected to.
            UaString host = hostFromUrl(connectedEndpointUrl);
            // The host comes from the URL the channel was connected to, which is a different
            // member from the endpoint URL sent in the request.
            if (!hostMatches(host, facts.dnsNames, facts.ipAddresses))
            {
                UaSdkTrace::logError("The hostname or IP address in the server certificate does not match the hostname "
                                     "or IP address the client connected to");
                UaSdkTrace::logError("Hostname / IP connected to: %s", host.utf8Text());
                if (facts.ipAddresses.length() > 0)
                {
                    UaSdkTrace::logError("IP addresses in server certificate: %s", joined(facts.ipAddresses).utf8Text());
                }
                if (facts.dnsNames.length() > 0)
                {
                    UaSdkTrace::logError("DNS names in server certificate: %s", joined(facts.dnsNames).utf8Text());
                }
                if (!overridableCheck(securityInfo.DisableErrorCertificateHostNameInvalid, true, type,
                                      OpcUa_BadCertificateHostNameInvalid,
                                      UaString("The hostname or IP address in the server certificate does not match")))
                {
                    result = OpcUa_BadCertificateHostNameInvalid;
                    closeNew();
                }
            }
            // Application URI of the certificate and of the server's description.
            if (result.isGood())
            {
                if (endpointDescriptions.length() > 0)
                {
                    UaString described(&endpointDescriptions[0].Server.ApplicationUri);
                    // The description of the first returned endpoint is compared, and the two URIs
                    // must be identical.
                    if (described != facts.uri)
                    {
                        UaSdkTrace::logError("The applicationUri of the server certificate does not match the "
                                             "applicationDescription returned by the server");
                        UaSdkTrace::logError("Uri in ApplicationDescription: \"%s\" - Uri in server certificate: \"%s\"",
                                             described.utf8Text(), facts.uri.utf8Text());
                        if (!overridableCheck(securityInfo.DisableErrorApplicationUriMismatch, true, type,
                                              OpcUa_BadCertificateUriInvalid,
                                              UaString("The applicationUri of the server certificate does not match")))
                        {
                            result = OpcUa_BadCertificateUriInvalid;
                            closeNew();
                        }
                    }
                }
                else
                {
                    // There is nothing to compare the certificate's URI with, so this fails
                    // directly, without asking overridableCheck.
                    UaSdkTrace::logError("The server did not return the endpointDescriptions, not able to verify "
                                         "applicationDescription");
                    result = OpcUa_BadCertificateUriInvalid;
                    closeNew();
                }
            }
            // The certificate must be the one the channel was opened with.
            if (result.isGood())
            {
                UaByteStringArray chain;
                UaStatus split = securityInfo.splitCertificateChain(returnedCertificate, chain);
                if (split.isBad() || chain.length() == 0)
                {
                    UaString message = formatted("Split server certificate chain failed with error '%s'",
                                                 UA_SESSION_TEXT(split.statusCode()));
                    UaSdkTrace::logError("%s", message.utf8Text());
                    if (!overridableCheck(false, true, type, OpcUa_BadCertificateInvalid, message))
                    {
                        result = OpcUa_BadCertificateInvalid;
                        closeNew();
                    }
                }
                else if (UaByteString(chain[0]) != securityInfo.ServerCertificate)
                {
                    UaString message("Certificate returned by server is different than the one used to create the "
                                     "secure channel");
                    UaSdkTrace::logError("%s", message.utf8Text());
                    if (!overridableCheck(false, true, type, OpcUa_BadCertificateUseNotAllowed, message))
                    {
                        result = OpcUa_BadCertificateUseNotAllowed;
                        closeNew();
                    }
                }
            }
            // Length of the server nonce.
            if (result.isGood() && serverNonce.length() < (OpcUa_Int32)kNonceLength)
            {
                // A nonce of exactly 32 bytes passes, one of 31 bytes arrives here.
                UaString message = formatted("Nonce returned by server is too short (len=%i)", (int)serverNonce.length());
                UaSdkTrace::logError("%s", message.utf8Text());
                if (!overridableCheck(securityInfo.DisableErrorServerNonceTooShort, true, type, OpcUa_BadNonceInvalid,
                                      message))
                {
                    result = OpcUa_BadNonceInvalid;
                    tell = false;
                    closeNew();
                }
            }
        }
    }

    // The application is told after closeNew has run, so the new session is already closed when
    // the callback is made.
    if (result.isBad() && tell)
    {
        callConnectError(type, result, false);
    }
    if (result.isBad())
    {
        return result;
    }

    // Session ids.
    if (authenticationToken.isNullId())
    {
        // These id checks also run without security. A session cannot be addressed without its
        // token, so a null token ends it with no question to overridableCheck.
        UaSdkTrace::logError("Server returned Null AuthenticationToken - closing Session");
        closeNew();
        return OpcUa_BadSessionClosed;
    }
    if (OpcUa_NodeId_IsNull(&newSessionId))
    {
        UaSdkTrace::logError("Server returned Null SessionId");
        if (!overridableCheck(securityInfo.DisableErrorNullSessionId, true, type, OpcUa_BadSessionIdInvalid,
                              UaString("Server returned Null SessionId")))
        {
            closeNew();
            return OpcUa_BadSessionIdInvalid;
        }
    }

    // The server's signature over the client certificate and the client nonce.
    if (secure)
    {
        OpcUa_Key publicKey;
        OpcUa_Key_Initialize(&publicKey);
        // The key is read in up to two steps. The first call gives its type and length; if it left
        // the data pointer null for a key held as bytes, a buffer of that length is allocated and
        // the call is repeated to fill it.
        UaStatus keyStatus = OpcUa_Crypto_GetPublicKeyFromCert(&provider, returnedCertificate, nullptr, &publicKey);
        if (keyStatus.isGood() && publicKey.Key.Length < 1)
        {
            UaSdkTrace::logError("The server certificate public key is empty");
            keyStatus = OpcUa_BadCertificateInvalid;
        }
        if (keyStatus.isGood() && publicKey.Type <= OpcUa_Crypto_KeyType_MaxBytes && !publicKey.Key.Data)
        {
            // The length is at least 1 here, because a smaller one was turned into an error above
            // and would have skipped this block.
            publicKey.Key.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)publicKey.Key.Length);
            if (!publicKey.Key.Data)
            {
                // This path returns early, so it has to clear the key and close the session
                // itself.
                OpcUa_Key_Clear(&publicKey);
                closeNew();
                return OpcUa_BadOutOfMemory;
            }
            keyStatus = OpcUa_Crypto_GetPublicKeyFromCert(&provider, returnedCertificate, nullptr, &publicKey);
            if (keyStatus.isBad())
            {
                UaSdkTrace::logError("Error getting public key from server certificate: %s",
                                     UA_SESSION_TEXT(keyStatus.statusCode()));
            }
        }
        if (keyStatus.isBad())
        {
            UaString message("Unable to get public key from server certificate");
            UaSdkTrace::logError("%s", message.utf8Text());
            if (!overridableCheck(false, true, type, OpcUa_BadCertificateInvalid, message))
            {
                result = OpcUa_BadCertificateInvalid;
            }
        }
        else
        {
            UaByteStringArray clientChain;
            // The whole configured value is the fallback when it cannot be split into a chain.
            UaByteString first = securityInfo.ClientCertificate;
            if (securityInfo.splitCertificateChain(securityInfo.ClientCertificate, clientChain).isGood() &&
                clientChain.length() > 0)
            {
                first = UaByteString(clientChain[0]);
            }
            UaStatus check = doSignatureCheck(first, clientNonce, &publicKey, &provider, serverSignature);
            // A server may sign over the client's own certificate or over the whole chain it
            // received, so both are tried. For certificates of 900 and 1100 bytes and a 32 byte
            // nonce, the first attempt verifies 932 bytes and the second 2032. With a single
            // certificate the second attempt would repeat the first, so it is left out.
            if (check.isBad() && clientChain.length() > 1)
            {
                check = doSignatureCheck(securityInfo.ClientCertificate, clientNonce, &publicKey, &provider,
                                         serverSignature);
            }
            if (check.isBad())
            {
                UaString message("The server's application signature is invalid");
                UaSdkTrace::logError("%s", message.utf8Text());
                if (!overridableCheck(false, true, type, OpcUa_BadApplicationSignatureInvalid, message))
                {
                    result = OpcUa_BadApplicationSignatureInvalid;
                }
            }
        }
        // The key is cleared before the result is examined, so it is released on success and on
        // failure alike.
        OpcUa_Key_Clear(&publicKey);
        if (result.isBad())
        {
            closeNew();
            return result;
        }
    }

    // A discovery answer that was tampered with (a weaker mode or policy offered) shows as a
    // difference to the endpoints the server itself returns.
    if (discoveryEndpoints.length() > 0 && !endpointsAgree(discoveryEndpoints, endpointDescriptions))
    {
        // This comparison is skipped when no discovery answer is stored. It also runs without
        // security, cannot be overridden, and tells the application before the session is closed,
        // unlike the certificate checks above.
        UaSdkTrace::logError("The endpoints returned by CreateSession do not match the endpoints returned by GetEndpoints "
                             "- closing session");
        result = OpcUa_BadSecurityChecksFailed;
        callConnectError(type, result, false);
        closeNew();
    }
    return result;
}

} // namespace UaClientSdk
