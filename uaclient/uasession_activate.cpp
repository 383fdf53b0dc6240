// ActivateSession: endpoint and user token policy, the user identity token with its encrypted
// password or signature, the client signature and the checks of the response; changeUser and
// the adoption of a changed server certificate.
#include <cstdio>
#include <cstring>
#include <uabase/uastructurecore.h>

#include <opcua_clientapi.h>
#include <opcua_encodeableobject.h>
#include <opcua_memory.h>
#include <opcua_url.h>
#include "uasession_p.h"

namespace UaClientSdk {

namespace {

// Least number of bytes a server nonce needs. checkActivateSessionNonce applies it to the nonce of
// a response, and activateSession to the stored nonce before a password goes out.
const OpcUa_Int32 kNonceLength = 32;

// Tells whether text begins with prefix, ignoring case: "ABCdef" begins with "abc", while a text
// shorter than the prefix is turned down before any comparison. chooseEndpoint uses it so that an
// endpoint URL may carry a longer path than the URL the session was given.
bool startsWithIgnoreCase(const UaString& text, const UaString& prefix)
{
    if (text.byteSize() < prefix.byteSize())
    {
        return false;
    }
    OpcUa_String a = OpcUa_String_FromCString(text.utf8Text());
    OpcUa_String b = OpcUa_String_FromCString(prefix.utf8Text());
    return OpcUa_String_StrnCmp(&a, &b, (OpcUa_UInt32)prefix.byteSize(), OpcUa_True) == 0;
}

// Signs data with the key through the provider (size, then signature).
UaStatus signData(OpcUa_CryptoProvider* provider, const UaByteString& data, const OpcUa_Key* key,
                  OpcUa_ByteString& signature)
{
    // Start with no buffer: the first sign call below gets a null Data pointer and reports the
    // size in Length, and the second one fills the buffer allocated from it. On success the caller
    // owns the signature and has to clear it; each failure path leaves it empty or without a
    // buffer.
    OpcUa_ByteString_Clear(&signature);
    OpcUa_StatusCode status = OpcUa_Crypto_AsymmetricSign(provider, data, key, &signature);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    // A good status without a size would lead to a zero or negative allocation, so it counts as an
    // internal error.
    if (signature.Length <= 0)
    {
        return OpcUa_BadInternalError;
    }
    signature.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)signature.Length);
    if (!signature.Data)
    {
        OpcUa_ByteString_Initialize(&signature);
        return OpcUa_BadOutOfMemory;
    }
    status = OpcUa_Crypto_AsymmetricSign(provider, data, key, &signature);
    if (OpcUa_IsBad(status))
    {
        // A failed second call can leave a partly filled buffer, which must not reach the request
        // as a signature.
        OpcUa_ByteString_Clear(&signature);
    }
    return status;
}

// The public key of a certificate through the provider (type and size, then the bytes).
UaStatus publicKeyOf(OpcUa_CryptoProvider* provider, const UaByteString& certificate, OpcUa_Key& key)
{
    // Works in the same two steps as signData. The caller clears the key afterwards, on failure as
    // well, and must have initialised it before, because it is cleared here first.
    OpcUa_Key_Clear(&key);
    OpcUa_StatusCode status = OpcUa_Crypto_GetPublicKeyFromCert(provider, certificate, nullptr, &key);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    if (key.Key.Length < 1)
    {
        return OpcUa_BadCertificateInvalid;
    }
    // The second call is needed when the key is of a type held as bytes and the first call gave
    // just its length. For other types, or when Data is already set, the result of the first call
    // stands.
    if (key.Type <= OpcUa_Crypto_KeyType_MaxBytes && !key.Key.Data)
    {
        key.Key.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)key.Key.Length);
        if (!key.Key.Data)
        {
            UaSdkTrace::logWarning("UaSessionPrivate::activateSession publicKey.Key.Data is NULL");
            // Resets Length together with Data, so that the caller's OpcUa_Key_Clear does not meet
            // a length without a buffer.
            OpcUa_Key_Initialize(&key);
            return OpcUa_BadOutOfMemory;
        }
        status = OpcUa_Crypto_GetPublicKeyFromCert(provider, certificate, nullptr, &key);
    }
    return status;
}

} // namespace

// ================================================================================================
// Helpers

OpcUa_UInt32 UaSessionPrivate::parsePortFromUrl(const UaString& url)
{
    // the stack's parser: the scheme's default port when none is given, 0 for a malformed URL
    OpcUa_ParsedUrl parsed;
    if (url.isNull() || OpcUa_IsBad(OpcUa_Url_Parse(url.utf8Text(), &parsed)))
    {
        return 0;
    }
    return parsed.Port;
}

// Builds the plain text that gets encrypted for the server: four bytes of length, the password,
// then the server nonce. The length counts password and nonce but not its own four bytes. A
// password of 5 bytes with a nonce of 32 gives 37, so the buffer has 41 bytes and begins 25 00 00
// 00 in hex. The result is empty when the buffer can't be allocated.
UaByteString UaSessionPrivate::passwordSecret(const UaString& password, const UaByteString& nonce)
{
    OpcUa_UInt32 passwordLength = (OpcUa_UInt32)password.byteSize();
    // A null nonce may report a negative length; it counts as zero so that the sum below stays
    // right.
    OpcUa_UInt32 nonceLength = nonce.length() > 0 ? (OpcUa_UInt32)nonce.length() : 0;
    OpcUa_UInt32 length = passwordLength + nonceLength;
    UaByteString secret;
    secret.resize((OpcUa_Int32)(length + 4));
    // resize gives no status here, so a failed allocation shows in the length. Without this check
    // the writes below would run past the buffer. Even an empty password without a nonce yields
    // four bytes, which is how the caller tells failure from an empty secret.
    if (secret.length() != (OpcUa_Int32)(length + 4))
    {
        return UaByteString();
    }
    OpcUa_Byte* p = secret.data();
    // The length goes out byte by byte, lowest first, so the layout does not depend on the byte
    // order of the machine.
    p[0] = (OpcUa_Byte)(length & 0xFF);
    p[1] = (OpcUa_Byte)((length >> 8) & 0xFF);
    p[2] = (OpcUa_Byte)((length >> 16) & 0xFF);
    p[3] = (OpcUa_Byte)((length >> 24) & 0xFF);
    if (passwordLength > 0)
    {
        std::memcpy(p + 4, password.utf8Text(), passwordLength);
    }
    if (nonceLength > 0)
    {
        std::memcpy(p + 4 + passwordLength, nonce.data(), nonceLength);
    }
    return secret;
}

// Picks the endpoint's token policy of the wanted type with the highest security rank and returns
// its index, or -1 with rank 0 when the type isn't offered. With an endpoint of rank 2, a first
// entry without a known policy is taken with rank 2; a later entry of rank 1 does not replace it,
// one of rank 3 does. On equal ranks the earlier entry stays.
OpcUa_Int32 UaSessionPrivate::chooseUserTokenPolicy(const OpcUa_EndpointDescription& endpoint,
                                                    OpcUa_UserTokenType tokenType, OpcUa_Int32& rank)
{
    OpcUa_Int32 chosen = -1;
    rank = 0;
    // The pointer test guards against a description that gives a count but no array.
    for (OpcUa_Int32 i = 0; i < endpoint.NoOfUserIdentityTokens && endpoint.UserIdentityTokens; i++)
    {
        const OpcUa_UserTokenPolicy& policy = endpoint.UserIdentityTokens[i];
        if (UaStructureCore::enumValue(policy.TokenType) != tokenType)
        {
            continue;
        }
        OpcUa_Int32 policyRank = securityPolicyRank(UaString(&policy.SecurityPolicyUri));
        if (policyRank < 0)
        {
            // An empty or unknown policy inherits the endpoint's and only fills an empty choice.
            if (chosen < 0)
            {
                chosen = i;
                rank = securityPolicyRank(UaString(&endpoint.SecurityPolicyUri));
                // When the endpoint's own policy is unknown too, rank 0 is used, which
                // assembleUserIdentityToken treats as no encryption.
                if (rank < 0)
                {
                    rank = 0;
                }
            }
        }
        else if (chosen < 0 || policyRank > rank)
        {
            chosen = i;
            rank = policyRank;
        }
    }
    return chosen;
}

// Finds the endpoint description that belongs to the session, in two passes; mode and policy have
// to match in both. The first pass wants the URL itself. The second ignores the host, since a
// server may describe itself by another name than the client used: it takes the first endpoint
// with the same port, or failing that the first one with the same scheme. Returns -1 when nothing
// fits.
OpcUa_Int32 UaSessionPrivate::chooseEndpoint(const UaEndpointDescriptions& endpoints, const UaString& url,
                                             OpcUa_MessageSecurityMode mode, const UaString& policy)
{
    for (OpcUa_UInt32 i = 0; i < endpoints.length(); i++)
    {
        const OpcUa_EndpointDescription& endpoint = endpoints[i];
        if (UaStructureCore::enumValue(endpoint.SecurityMode) == mode && UaString(&endpoint.SecurityPolicyUri) == policy &&
            startsWithIgnoreCase(UaString(&endpoint.EndpointUrl), url))
        {
            return (OpcUa_Int32)i;
        }
    }
    // A URL with none of these schemes leaves scheme null, and the second pass then skips the
    // scheme test.
    static const char* schemes[] = {"opc.tcp://%", "http://%", "https://%"};
    const char* scheme = nullptr;
    for (const char* candidate : schemes)
    {
        if (url.like(UaString(candidate)))
        {
            scheme = candidate;
            break;
        }
    }
    OpcUa_UInt32 port = parsePortFromUrl(url);
    OpcUa_Int32 first = -1;
    for (OpcUa_UInt32 i = 0; i < endpoints.length(); i++)
    {
        const OpcUa_EndpointDescription& endpoint = endpoints[i];
        UaString endpointUrlText(&endpoint.EndpointUrl);
        if (UaStructureCore::enumValue(endpoint.SecurityMode) != mode || UaString(&endpoint.SecurityPolicyUri) != policy)
        {
            continue;
        }
        if (scheme && !endpointUrlText.like(UaString(scheme)))
        {
            continue;
        }
        // Example: the client used one host name with port 4840 and the server lists an endpoint
        // of the right mode and policy under another name with port 4840. The first pass misses
        // it, this line returns it.
        if (parsePortFromUrl(endpointUrlText) == port)
        {
            return (OpcUa_Int32)i;
        }
        // Remembered as a fallback and not returned yet, because a later endpoint may still match
        // the port.
        if (first < 0)
        {
            first = (OpcUa_Int32)i;
        }
    }
    return first;
}

// ================================================================================================
// assembleUserIdentityToken

UaStatus UaSessionPrivate::assembleUserIdentityToken(OpcUa_Int32 rank, const UaString& password,
                                                     OpcUa_UserNameIdentityToken& token)
{
    // Fills password and algorithm of the token for the rank that chooseUserTokenPolicy gave: rank
    // 0 stores the password as it is, ranks 1 to 5 encrypt it with the server's public key. Old
    // contents are released first so that a reused token doesn't leak or keep a stale algorithm
    // name. The caller holds sessionMutex, as serverNonce and securityInfo are read here.
    OpcUa_ByteString_Clear(&token.Password);
    OpcUa_String_Clear(&token.EncryptionAlgorithm);
    if (rank == 0)
    {
        // No algorithm is set in this branch, which marks the password as unencrypted. An empty
        // password becomes length 0 without a buffer.
        OpcUa_Int32 length = password.byteSize();
        token.Password.Length = length;
        if (length > 0)
        {
            token.Password.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)length);
            if (!token.Password.Data)
            {
                OpcUa_ByteString_Initialize(&token.Password);
                return OpcUa_BadOutOfMemory;
            }
            std::memcpy(token.Password.Data, password.utf8Text(), (size_t)length);
        }
        return OpcUa_Good;
    }
    // Checked before the rank is turned into a policy name for the provider.
    if (rank < 1 || rank > 5)
    {
        UaSdkTrace::logWarning("UaSessionPrivate::assembleUserIdentityToken unknown PasswordEncryptionMode: %d", (int)rank);
        return OpcUa_BadInvalidArgument;
    }

    UaByteString secret = passwordSecret(password, serverNonce);
    // Anything shorter than the length prefix means that passwordSecret could not allocate its
    // buffer.
    if (secret.length() < 4)
    {
        return OpcUa_BadOutOfMemory;
    }
    const char* policy = securityPolicyOfRank(rank);
    OpcUa_CryptoProvider provider;
    // From here on there is no early return once the provider exists: failures travel in status,
    // so that the wipe of the secret, the key and the provider are dealt with at the end.
    std::memset(&provider, 0, sizeof(provider));
    UaSdkTrace::logInterfaceCall("CALL OpcUa_CryptoProvider_Create for User with %s", policy);
    UaStatus status = OpcUa_CryptoProvider_Create(policy, &provider);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_CryptoProvider_Create for User [Result=0x%lx]",
                                 (unsigned long)status.statusCode());
    if (status.isBad())
    {
        UaSdkTrace::logWarning("UaSessionPrivate::assembleUserIdentityToken OpcUa_CryptoProvider_Create failed: %s",
                               UA_SESSION_TEXT(status.statusCode()));
        return status;
    }
    OpcUa_Key publicKey;
    OpcUa_Key_Initialize(&publicKey);
    // The key comes from the server certificate, so that the holder of the matching private key
    // can read the password. That is why activateSession validates this certificate before it
    // calls this method.
    status = publicKeyOf(&provider, securityInfo.ServerCertificate, publicKey);
    if (status.isBad())
    {
        UaSdkTrace::logWarning("UaSessionPrivate::assembleUserIdentityToken GetPublicKeyFromCert failed: %s",
                               UA_SESSION_TEXT(status.statusCode()));
    }
    OpcUa_UInt32 cipherLength = 0;
    if (status.isGood())
    {
        UaSdkTrace::logInterfaceCall("CALL cryptoProviderUser.AsymmetricEncrypt");
        // Without an output buffer the call reports just the size of the cipher text, which
        // depends on the key and the padding and not on the secret alone.
        status = OpcUa_Crypto_AsymmetricEncrypt(&provider, secret.data(), (OpcUa_UInt32)secret.length(), &publicKey,
                                                nullptr, &cipherLength);
        if (status.isGood())
        {
            // A reported size of zero takes the same path as a failed allocation.
            OpcUa_Byte* cipher = cipherLength > 0 ? (OpcUa_Byte*)OpcUa_Memory_Alloc(cipherLength) : nullptr;
            if (!cipher)
            {
                UaSdkTrace::logWarning("UaSessionPrivate::assembleUserIdentityToken pCipherText == NULL");
                status = OpcUa_BadOutOfMemory;
            }
            else
            {
                std::memset(cipher, 0, cipherLength);
                // cipherLength is passed in as the buffer size and may come back changed, so the
                // token's length is taken from it after this call.
                status = OpcUa_Crypto_AsymmetricEncrypt(&provider, secret.data(), (OpcUa_UInt32)secret.length(),
                                                        &publicKey, cipher, &cipherLength);
                if (status.isGood())
                {
                    // The buffer now belongs to the token. activateSession wipes it and releases
                    // it with the extension object, so it must not be freed here.
                    token.Password.Data = cipher;
                    token.Password.Length = (OpcUa_Int32)cipherLength;
                    OpcUa_String_AttachCopy(&token.EncryptionAlgorithm, passwordEncryptionAlgorithm(rank));
                }
                else
                {
                    OpcUa_Memory_Free(cipher);
                }
            }
        }
        UaSdkTrace::logInterfaceCall("DONE cryptoProviderUser.AsymmetricEncrypt [Result=0x%lx]",
                                     (unsigned long)status.statusCode());
        if (status.isBad())
        {
            UaSdkTrace::logWarning("UaSessionPrivate::assembleUserIdentityToken AsymmetricEncrypt failed: %s",
                                   UA_SESSION_TEXT(status.statusCode()));
        }
    }
    // The plain text held the password: wipe it.
    std::memset(secret.data(), 0, (size_t)secret.length());
    OpcUa_Key_Clear(&publicKey);
    OpcUa_CryptoProvider_Delete(&provider);
    return status;
}

// ================================================================================================
// activateSession

UaStatus UaSessionPrivate::checkActivateSessionNonce(const UaByteString& nonce)
{
    // Accepts a nonce of at least 32 bytes that differs from the last one. Otherwise the
    // application may still let it pass through overridableCheck. Has to run before
    // activateSession stores the new nonce in serverNonce, or each nonce would look repeated. The
    // caller holds sessionMutex.
    const bool tooShort = nonce.length() < kNonceLength;
    if (!tooShort && !(nonce == serverNonce))
    {
        return OpcUa_Good;
    }
    // Large enough for both messages: the length printed is between 0 and 31, so the longer text
    // stays below 50 characters.
    char text[64];
    if (tooShort)
    {
        std::snprintf(text, sizeof(text), "Nonce returned by server is too short (len=%i)",
                      nonce.length() > 0 ? (int)nonce.length() : 0);
    }
    else
    {
        std::snprintf(text, sizeof(text), "Server returned the same nonce as last time");
    }
    const UaString message(text);
    UaSdkTrace::logError("%s", message.utf8Text());
    // The first argument is a fixed false, where the password checks in activateSession pass a
    // setting from securityInfo.
    if (overridableCheck(false, true, UaClient::ActivateSession, OpcUa_BadNonceInvalid, message))
    {
        return OpcUa_Good;
    }
    return OpcUa_BadNonceInvalid;
}

// Builds the identity token and the signatures, sends the request and checks the answer. Steps are
// chained through result: once it is bad the later steps are skipped, but control still reaches
// the cleanup at the end, so don't add an early return. sessionMutex is held except while the
// server certificate is validated and while the request is under way; session members may change
// in those two gaps.
UaStatus UaSessionPrivate::activateSession(ServiceSettings& serviceSettings)
{
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::activateSession [Session=%u]", sessionNumber);
    const UaClient::ConnectServiceType type = UaClient::ActivateSession;
    UaMutexGuard guard(&sessionMutex);

    OpcUa_CryptoProvider provider;
    // Zeroed because the provider is deleted at the end even when its creation failed.
    std::memset(&provider, 0, sizeof(provider));
    UaStatus result = OpcUa_CryptoProvider_Create(securityInfo.SecurityPolicy.utf8Text(), &provider);

    // These structures are initialised before the first step that can fail, because the cleanup
    // clears them on all paths.
    OpcUa_ExtensionObject identityToken;
    OpcUa_ExtensionObject_Initialize(&identityToken);
    OpcUa_SignatureData userTokenSignature;
    OpcUa_SignatureData_Initialize(&userTokenSignature);
    OpcUa_SignatureData clientSignature;
    OpcUa_SignatureData_Initialize(&clientSignature);
    // Set when the nonce check refused the answer. That case has already gone through
    // overridableCheck, so callConnectError is not called for it as well.
    bool decidedByNonceCheck = false;

    // The endpoint for the user identity.
    OpcUa_Int32 endpointIndex = -1;
    if (result.isGood())
    {
        // Mode and policy are those of the session, so the token policies considered below come
        // from an endpoint with the same security as the channel.
        endpointIndex = chooseEndpoint(endpointDescriptions, endpointUrl, securityInfo.MessageSecurityMode,
                                       securityInfo.SecurityPolicy);
        if (endpointIndex < 0)
        {
            UaSdkTrace::logError("Error: UaSessionPrivate::activateSession - no endpoint matching the session security settings");
            result = OpcUa_BadConfigurationError;
        }
        else
        {
            UaSdkTrace::logData("UaSessionPrivate::activateSession - using endpoint %s",
                                UaString(&endpointDescriptions[(OpcUa_UInt32)endpointIndex].EndpointUrl).utf8Text());
        }
    }

    // 1 is a user name with password, 2 a user certificate; other values are handled as anonymous.
    // The casts below rely on this number matching the class of the token object.
    OpcUa_Int32 tokenType = securityInfo.userIdentityTokenType();
    // Points into the body of identityToken, which owns it. It is valid until that extension
    // object is cleared and must not be freed on its own.
    OpcUa_UserNameIdentityToken* userNameToken = nullptr;
    OpcUa_Int32 rank = 0;
    bool policyChosen = false;
    // Taken while the mutex is held, because the token is assembled after a point where the mutex
    // may have been released.
    UaString password;
    if (result.isGood())
    {
        // The reference points into a session member, so it is used within this block alone, where
        // the mutex stays locked.
        const OpcUa_EndpointDescription& endpoint = endpointDescriptions[(OpcUa_UInt32)endpointIndex];
        // Spares the string conversions of the loop when data tracing is off.
        if (dataTraceActive())
        {
            for (OpcUa_Int32 i = 0; i < endpoint.NoOfUserIdentityTokens; i++)
            {
                UaSdkTrace::logData("UserIdentityToken %i:", (int)i);
                UaSdkTrace::logData("  PolicyId: %s", UaString(&endpoint.UserIdentityTokens[i].PolicyId).utf8Text());
                UaSdkTrace::logData("  SecurityPolicyUri: %s",
                                    UaString(&endpoint.UserIdentityTokens[i].SecurityPolicyUri).utf8Text());
            }
        }
        if (tokenType == 1)
        {
            const UaUserIdentityTokenUserPassword* user =
                static_cast<const UaUserIdentityTokenUserPassword*>(securityInfo.userIdentityToken());
            password = user->password;
            result = OpcUa_EncodeableObject_CreateExtension(&OpcUa_UserNameIdentityToken_EncodeableType, &identityToken,
                                                            (OpcUa_Void**)&userNameToken);
            if (result.isGood())
            {
                user->userName.copyOut(&userNameToken->UserName);
                OpcUa_Int32 index = chooseUserTokenPolicy(endpoint, OpcUa_UserTokenType_UserName, rank);
                // A missing policy is not reported here; policyChosen stays false and the step
                // after this block turns that into a configuration error.
                if (index >= 0)
                {
                    policyChosen = true;
                    // The server recognises the chosen policy by this id, so it is copied
                    // unchanged from the endpoint.
                    OpcUa_String_StrnCpy(&userNameToken->PolicyId, &endpoint.UserIdentityTokens[index].PolicyId,
                                         OPCUA_STRING_LENDONTCARE);
                    // A session without message security may hold no server certificate, yet the
                    // password still needs a key to be encrypted with. The endpoint's certificate
                    // then fills the gap and stays in securityInfo for later activations.
                    if (securityInfo.ServerCertificate.length() <= 0)
                    {
                        securityInfo.ServerCertificate = endpoint.ServerCertificate;
                    }
                }
            }
        }
        else if (tokenType == 2)
        {
            const UaUserIdentityTokenCertificate* user =
                static_cast<const UaUserIdentityTokenCertificate*>(securityInfo.userIdentityToken());
            OpcUa_X509IdentityToken* x509 = nullptr;
            result = OpcUa_EncodeableObject_CreateExtension(&OpcUa_X509IdentityToken_EncodeableType, &identityToken,
                                                            (OpcUa_Void**)&x509);
            OpcUa_Int32 index = -1;
            if (result.isGood())
            {
                index = chooseUserTokenPolicy(endpoint, OpcUa_UserTokenType_Certificate, rank);
                if (index < 0)
                {
                    UaSdkTrace::logError(
                        "Error: UaSessionPrivate::activateSession - can't find X509IdentityToken in endpoint description");
                    result = OpcUa_BadConfigurationError;
                }
            }
            if (result.isGood())
            {
                OpcUa_String_StrnCpy(&x509->PolicyId, &endpoint.UserIdentityTokens[index].PolicyId,
                                     OPCUA_STRING_LENDONTCARE);
                user->userCertificate.copyOut(&x509->CertificateData);
                if (rank == 0)
                {
                    UaSdkTrace::logWarning("Warning: Could not find suitable SecurityPolicy for assembling X509IdentityToken");
                }
                else if (securityInfo.ServerCertificate.length() > 0)
                {
                    // Proof of possession: the user's key signs server certificate and nonce.
                    const char* policy = securityPolicyOfRank(rank);
                    OpcUa_CryptoProvider userProvider;
                    std::memset(&userProvider, 0, sizeof(userProvider));
                    UaStatus status = OpcUa_CryptoProvider_Create(policy, &userProvider);
                    if (status.isGood())
                    {
                        OpcUa_Key userKey;
                        OpcUa_Key_Initialize(&userKey);
                        OpcUa_PKIProvider* pki = securityInfo.pkiProvider();
                        // The marker has 10 characters, and the length is tested first so that
                        // memcmp does not read past a short key. A PEM key is text and has to be
                        // decoded by the PKI provider; otherwise the bytes are handed on as an RSA
                        // private key.
                        bool pem = user->privateKey.length() > 10 &&
                                   std::memcmp(user->privateKey.data(), "-----BEGIN", 10) == 0;
                        if (pem && pki && pki->LoadPrivateKey)
                        {
                            status = pki->LoadPrivateKey(pki, user->privateKey, OpcUa_Crypto_Encoding_PEM, nullptr, &userKey);
                        }
                        else
                        {
                            userKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
                            user->privateKey.copyOut(&userKey.Key);
                        }
                        // The order matters: certificate first, then nonce. The server checks the
                        // signature over the same sequence, and the nonce ties it to this
                        // activation.
                        UaByteString data = securityInfo.ServerCertificate;
                        data.append(serverNonce);
                        if (status.isGood())
                        {
                            status = signData(&userProvider, data, &userKey, userTokenSignature.Signature);
                        }
                        // The algorithm name is set once there is a signature to go with it. A
                        // signing error ends the activation before anything is sent.
                        if (status.isGood())
                        {
                            OpcUa_String_AttachCopy(&userTokenSignature.Algorithm,
                                                    signatureAlgorithm(UaString(policy)));
                        }
                        else
                        {
                            UaSdkTrace::logError("OpcUa_Crypto_AsymmetricSign for UserTokenSignature failed (%s)",
                                                 UA_SESSION_TEXT(status.statusCode()));
                            result = status;
                        }
                        OpcUa_Key_Clear(&userKey);
                        OpcUa_CryptoProvider_Delete(&userProvider);
                    }
                    else
                    {
                        UaSdkTrace::logError("OpcUa_Crypto_AsymmetricSign for UserTokenSignature failed (%s)",
                                             UA_SESSION_TEXT(status.statusCode()));
                    }
                }
            }
        }
        else
        {
            OpcUa_AnonymousIdentityToken* anonymous = nullptr;
            result = OpcUa_EncodeableObject_CreateExtension(&OpcUa_AnonymousIdentityToken_EncodeableType, &identityToken,
                                                            (OpcUa_Void**)&anonymous);
            if (result.isGood())
            {
                // The first anonymous policy is taken. If the endpoint lists none, the policy id
                // stays empty and the request is sent all the same.
                for (OpcUa_Int32 i = 0; i < endpoint.NoOfUserIdentityTokens; i++)
                {
                    if (UaStructureCore::enumValue(endpoint.UserIdentityTokens[i].TokenType) == OpcUa_UserTokenType_Anonymous)
                    {
                        OpcUa_String_StrnCpy(&anonymous->PolicyId, &endpoint.UserIdentityTokens[i].PolicyId,
                                             OPCUA_STRING_LENDONTCARE);
                        break;
                    }
                }
            }
        }

        // How well the password would be protected.
        if (result.isGood() && tokenType == 1 && policyChosen)
        {
            // Plain means that neither layer encrypts: the token policy has rank 0 and the channel
            // is not SignAndEncrypt. Mode Sign counts as plain too, since signing hides nothing.
            // Rank 0 on a SignAndEncrypt channel is not plain, but still needs a nonce of 32 bytes
            // to get past the next test; rank 3 with a nonce of 16 bytes ends in the "too small"
            // message.
            bool plain = UaStructureCore::enumValue(endpoint.SecurityMode) != OpcUa_MessageSecurityMode_SignAndEncrypt && rank == 0;
            if (plain || serverNonce.length() < kNonceLength)
            {
                UaString message;
                if (plain)
                {
                    message = "The SecurityMode for encrypting the password is None, would send plain text password";
                }
                else if (serverNonce.length() > 0)
                {
                    message = "Password would be encrypted with a too small ServerNonce";
                }
                else
                {
                    message = "Password would be encrypted without ServerNonce, would send password usable for replay attack";
                }
                UaSdkTrace::logError("%s", message.utf8Text());
                // One setting, DisableErrorPasswordServerNonce, goes with all three messages, the
                // plain text case included.
                if (!overridableCheck(securityInfo.DisableErrorPasswordServerNonce, true, type,
                                      OpcUa_BadSecurityModeInsufficient, message))
                {
                    result = OpcUa_BadSecurityModeInsufficient;
                }
            }
        }
    }

    // The certificate the password is encrypted for must be trusted.
    if (result.isGood() && tokenType == 1)
    {
        if (!policyChosen)
        {
            UaSdkTrace::logError(
                "Error: UaSessionPrivate::activateSession - can't find UserNameIdentityToken in endpoint description");
            result = OpcUa_BadConfigurationError;
        }
        else if (rank >= 1 && securityInfo.CheckServerCertificate)
        {
            if (securityInfo.ServerCertificate.length() <= 0)
            {
                UaSdkTrace::logError(
                    "Error: UaSessionPrivate::activateSession - server certificate validation failed, no certificate was set");
                result = OpcUa_BadConfigurationError;
            }
            else
            {
                // Validation works on a snapshot because the mutex is released meanwhile and other
                // threads may then change securityInfo. The mutex has to be locked again before
                // result handling, which reads the session's settings.
                SessionSecurityInfo copy = securityInfo;
                guard.unlock();
                UaSession wrapper(this);
                UaStatus validation = copy.verifyServerCertificate(&wrapper);
                guard.lock(&sessionMutex);
                if (validation.isBad())
                {
                    UaString message("The server certificate used to encrypt the password is not trusted.");
                    UaSdkTrace::logWarning("%s", message.utf8Text());
                    // The status of the validation is passed on and becomes the result when the
                    // error isn't overridden, so the caller sees the actual certificate problem.
                    if (!overridableCheck(securityInfo.DisableErrorPasswordCertificateUntrusted, true, type,
                                          validation.statusCode(), message))
                    {
                        result = validation;
                    }
                }
            }
        }
        if (result.isGood())
        {
            // Comes after the certificate check so that the password isn't encrypted for a
            // certificate that was just refused. userNameToken is set here: result would be bad if
            // its creation had failed.
            result = assembleUserIdentityToken(rank, password, *userNameToken);
            if (result.isBad())
            {
                UaSdkTrace::logError("Error: UaSessionPrivate::activateSession - assembleUserIdentityToken failed %s",
                                     UA_SESSION_TEXT(result.statusCode()));
            }
        }
    }

    OpcUa_RequestHeader requestHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    if (result.isGood())
    {
        // Has to be set before fillRequestHeader, which builds the header from these settings.
        serviceSettings.AuditEntryId = auditEntryId;
        fillRequestHeader(serviceSettings, requestHeader);
        // Proves to the server that the client holds the private key of its own certificate, over
        // server certificate and last nonce as for the user signature. Without message security
        // the signature stays empty.
        if (secure)
        {
            UaByteString data = securityInfo.ServerCertificate;
            data.append(serverNonce);
            result = signData(&provider, data, securityInfo.privateKey(), clientSignature.Signature);
            if (result.isGood())
            {
                OpcUa_String_AttachCopy(&clientSignature.Algorithm, signatureAlgorithm(securityInfo.SecurityPolicy));
            }
            else
            {
                UaSdkTrace::logError("OpcUa_Crypto_AsymmetricSign for ClientSignature failed (%s)",
                                     UA_SESSION_TEXT(result.statusCode()));
            }
        }
    }

    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    OpcUa_ByteString newNonce;
    OpcUa_ByteString_Initialize(&newNonce);
    OpcUa_Int32 noOfResults = 0;
    OpcUa_StatusCode* results = nullptr;
    OpcUa_Int32 noOfDiagnosticInfos = 0;
    OpcUa_DiagnosticInfo* diagnosticInfos = nullptr;
    // Tells a failure before the request from one after it; response values are handed to
    // serviceSettings when the request was really sent.
    bool called = false;
    if (result.isGood())
    {
        // Channel and locales are read into locals under the mutex, since the call blocks until
        // the answer or a timeout and other threads must be able to use the session meanwhile.
        OpcUa_Channel hChannel = channel;
        UaStringArray locales = localeIds;
        guard.unlock();
        UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_ActivateSession [Session=%u]", sessionNumber);
        OpcUa_StatusCode ret = OpcUa_ClientApi_ActivateSession(
            hChannel, &requestHeader, &clientSignature, 0, nullptr, (OpcUa_Int32)locales.length(), locales.rawData(),
            &identityToken, &userTokenSignature, &responseHeader, &newNonce, &noOfResults, &results,
            &noOfDiagnosticInfos, &diagnosticInfos);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_ActivateSession [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                     (unsigned long)responseHeader.ServiceResult);
        guard.lock(&sessionMutex);
        called = true;
        // ret covers the call itself, ServiceResult the server's verdict. The second is looked at
        // when the first is good, because there is no answer to judge otherwise.
        result = ret;
        if (result.isGood())
        {
            result = responseHeader.ServiceResult;
        }
    }

    if (result.isGood())
    {
        // These results belong to the software certificates of the request. None were sent, so bad
        // entries are logged and don't change the outcome.
        for (OpcUa_Int32 i = 0; i < noOfResults && results; i++)
        {
            if (OpcUa_IsBad(results[i]))
            {
                UaSdkTrace::logWarning("Warning: Certificate results failed with error 0x%lx. Ignoring the results",
                                       (unsigned long)results[i]);
            }
        }
    }

    UaByteString nonce(newNonce);
    // Checked on secured sessions, where the next client signature will cover this nonce.
    if (result.isGood() && secure)
    {
        result = checkActivateSessionNonce(nonce);
        decidedByNonceCheck = result.isBad();
    }

    if (result.isBad() && !decidedByNonceCheck)
    {
        callConnectError(type, result, false);
    }
    if (result.isGood())
    {
        // Stored on success, secured or not, because the next activation uses it for its
        // signatures and for the password secret. After a failure the previous nonce is kept.
        serverNonce = nonce;
    }
    if (called)
    {
        // After a failure the timestamp is reset, so the caller doesn't read one left over from an
        // earlier call.
        serviceSettings.ResponseTimestamp = result.isGood() ? UaDateTime(responseHeader.Timestamp) : UaDateTime();
        if (serviceSettings.ReturnDiagnostics != 0 && responseHeader.NoOfStringTable > 0)
        {
            serviceSettings.StringTable.copyFromRaw(responseHeader.NoOfStringTable, responseHeader.StringTable);
        }
    }
    // What follows touches local data, so the mutex isn't needed for it.
    guard.unlock();

    OpcUa_ByteString_Clear(&newNonce);
    OpcUa_Memory_Free(results);
    OpcUa_BuiltInType_ClearArray(OpcUaType_DiagnosticInfo, diagnosticInfos, noOfDiagnosticInfos);
    OpcUa_ResponseHeader_Clear(&responseHeader);
    OpcUa_RequestHeader_Clear(&requestHeader);
    // The token may hold the encrypted password.
    if (userNameToken && userNameToken->Password.Data && userNameToken->Password.Length > 0)
    {
        std::memset(userNameToken->Password.Data, 0, (size_t)userNameToken->Password.Length);
    }
    OpcUa_ExtensionObject_Clear(&identityToken);
    OpcUa_SignatureData_Clear(&userTokenSignature);
    OpcUa_SignatureData_Clear(&clientSignature);
    OpcUa_CryptoProvider_Delete(&provider);
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::activateSession [ret=0x%lx]", (unsigned long)result.statusCode());
    return result;
}

// ================================================================================================
// changeUser

UaStatus UaSessionPrivate::changeUser(ServiceSettings& serviceSettings, const UaUserIdentityToken* token)
{
    // Switches the user of an active session: the new identity is put into securityInfo,
    // activateSession sends it, and a failure puts the old one back. The session itself stays open
    // unless the outcome on the server is uncertain. Needs an active session and a token of type
    // 0, 1 or 2.
    UaSdkTrace::logProgramFlow("--> UaSession::changeUser [Session=%u]", sessionNumber);
    if (!token)
    {
        UaSdkTrace::logProgramFlow(
            "<-- UaSession::changeUser [ret=OpcUa_BadInvalidArgument] - Null pointer passed for pUserIdentityToken");
        return OpcUa_BadInvalidArgument;
    }
    UaMutexGuard guard(&sessionMutex);
    if (!active)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::changeUser [ret=OpcUa_BadInternalError] - Server not connected");
        return OpcUa_BadInternalError;
    }
    // Snapshot taken before the switch below changes the identity; the restore step reads the old
    // user from it.
    SessionSecurityInfo saved = securityInfo;
    UaStatus result;
    switch (token->getTokenType())
    {
    case 1:
    {
        const UaUserIdentityTokenUserPassword* user = static_cast<const UaUserIdentityTokenUserPassword*>(token);
        securityInfo.useUserNameIdentity(user->userName, user->password);
        break;
    }
    case 2:
    {
        const UaUserIdentityTokenCertificate* user = static_cast<const UaUserIdentityTokenCertificate*>(token);
        securityInfo.useCertificateIdentity(user->userCertificate, user->privateKey);
        break;
    }
    case 0:
        securityInfo.useAnonymousIdentity();
        break;
    default:
        UaSdkTrace::logError("UaSession::changeUser: passed UaUserIdentityToken is unsupported, user will not be changed");
        // Skips the activation. The restore below then sets the identity that is already there,
        // and the code isn't one of those that close the session, so the session goes on as
        // before.
        result = OpcUa_BadIdentityTokenInvalid;
        break;
    }
    // activateSession locks sessionMutex itself and releases it during the network call. Keeping
    // it locked here would work against that.
    guard.unlock();
    if (result.isGood())
    {
        result = activateSession(serviceSettings);
    }
    // A refused identity leaves the previous one in force; restored before a reconnect below
    // could use the refused one.
    if (result.isBad())
    {
        guard.lock(&sessionMutex);
        // Restores the identity alone and not the whole of saved, so other changes made to
        // securityInfo during the activation are kept, such as a server certificate taken from the
        // endpoint.
        switch (saved.userIdentityTokenType())
        {
        case 1:
        {
            const UaUserIdentityTokenUserPassword* user =
                static_cast<const UaUserIdentityTokenUserPassword*>(saved.userIdentityToken());
            securityInfo.useUserNameIdentity(user->userName, user->password);
            break;
        }
        case 2:
        {
            const UaUserIdentityTokenCertificate* user =
                static_cast<const UaUserIdentityTokenCertificate*>(saved.userIdentityToken());
            securityInfo.useCertificateIdentity(user->userCertificate, user->privateKey);
            break;
        }
        default:
            securityInfo.useAnonymousIdentity();
            break;
        }
        guard.unlock();
    }
    // A nonce the server should not have sent, or an answer that never came (the server may take
    // the request late): the server may have taken the new identity, so the session is closed and
    // the session thread makes a new one with the identity kept here.
    const OpcUa_StatusCode code = result.statusCode();
    // Example: after OpcUa_BadTimeout it is unknown which user the server now has, so the session
    // is replaced. OpcUa_BadIdentityTokenRejected is a clear refusal and not in this list; the
    // session continues with the old user.
    if (code == OpcUa_BadNonceInvalid || code == OpcUa_BadTimeout || code == OpcUa_BadCommunicationError
        || code == OpcUa_BadDisconnect || code == OpcUa_BadConnectionClosed || code == OpcUa_BadSecureChannelClosed)
    {
        // Called without the mutex, and before the state below is set, so that the session thread
        // is woken after the old session has been dealt with.
        closeSession(serviceSettings, OpcUa_False);
        guard.lock(&sessionMutex);
        // Has to be read before status is overwritten: the application is told of a change, not
        // again of a state it already knows.
        bool tell = status != UaClient::ConnectionErrorApiReconnect;
        status = UaClient::ConnectionErrorApiReconnect;
        serverState = 7;
        reconnectNow = true;
        wakeSessionThread();
        // Callback and id are copied under the mutex and used after its release, so that the
        // application can call into the session from the callback without meeting a lock held
        // here.
        UaSessionCallback* pCallback = callback;
        OpcUa_UInt32 connectionId = clientConnectionId;
        guard.unlock();
        if (tell && pCallback)
        {
            UaSdkTrace::logInterfaceCall(
                "CALL SessionCallback::connectionStatusChanged (ConnectionErrorApiReconnect) [Session=%u]", sessionNumber);
            pCallback->connectionStatusChanged(connectionId, UaClient::ConnectionErrorApiReconnect);
            UaSdkTrace::logInterfaceCall("DONE SessionCallback::connectionStatusChanged");
        }
    }
    UaSdkTrace::logProgramFlow("<-- UaSession::changeUser [ret=0x%lx]", (unsigned long)result.statusCode());
    // The caller still gets the original error, even when a reconnect has been started.
    return result;
}

// ================================================================================================
// adoptNewServerCertificate

UaStatus UaSessionPrivate::adoptNewServerCertificate(const UaByteString& certificate)
{
    // Decides whether a changed server certificate replaces the one in securityInfo. A good result
    // lets the caller go on, but it doesn't prove that the certificate was stored, since the
    // application may decline it in two of the branches. OpcUa_BadCertificateUntrusted means that
    // it was not accepted.
    UaMutexGuard guard(&sessionMutex);
    UaSessionCallback* pCallback = callback;
    OpcUa_UInt32 connectionId = clientConnectionId;
    // Without message security the certificate still matters for a user name session, because the
    // password may be encrypted with its key. In the remaining unsecured cases there is nothing to
    // adopt.
    bool noneWithUser = !secure && securityInfo.userIdentityTokenType() == 1;
    if (!secure && !noneWithUser)
    {
        return OpcUa_Good;
    }

    // Offers the certificate to the application; true takes it.
    auto offer = [&](bool force) -> bool {
        if (!pCallback)
        {
            return false;
        }
        guard.unlock();
        bool accept = pCallback->confirmServerCertificate(connectionId, certificate, force);
        guard.lock(&sessionMutex);
        if (accept)
        {
            securityInfo.ServerCertificate = certificate;
        }
        return accept;
    };

    // The application has allowed passwords for an untrusted certificate, so validation is
    // skipped. Declining the offer keeps the old certificate and is no error.
    if (noneWithUser && securityInfo.DisableErrorPasswordCertificateUntrusted)
    {
        offer(false);
        return OpcUa_Good;
    }
    if (securityInfo.CheckServerCertificate)
    {
        SessionSecurityInfo copy = securityInfo;
        // The new certificate goes into the copy, so the session keeps using the old one until
        // validation and application have both agreed.
        copy.ServerCertificate = certificate;
        guard.unlock();
        UaSession wrapper(this);
        UaStatus validation = copy.verifyServerCertificate(&wrapper);
        guard.lock(&sessionMutex);
        // A certificate that fails validation is refused without asking the application.
        if (validation.isBad())
        {
            return OpcUa_BadCertificateUntrusted;
        }
        offer(false);
        return OpcUa_Good;
    }
    // With checking turned off nothing has validated the certificate, so the application's answer
    // is the sole decision: a refusal or a missing callback makes it untrusted.
    return offer(true) ? OpcUa_Good : OpcUa_BadCertificateUntrusted;
}

} // namespace UaClientSdk
