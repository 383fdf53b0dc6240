// Connect, security and service settings, and the default answers of the callback interfaces.
#include <cstdio>
#include <fstream>

#include "opcua_memory.h"

#include "session_fixture.h"

using namespace sessiontest;

namespace {

// Puts the file into the certificate folder, replacing one of the same name from an earlier run.
// The stream closes on return, so the bytes can be read back by path straight away.
std::string writeTempFile(const std::string& name, const UaByteString& bytes)
{
    std::string path = certDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The length may be zero or negative for an empty byte string, and a negative count must not
    // reach write().
    out.write((const char*)bytes.data(), bytes.length() > 0 ? bytes.length() : 0);
    return path;
}

// Makes a byte string of an exact size with a repeatable pattern, 0, 7, 14 and so on, cut to eight
// bits: index 37 gives 259, stored as 3. A DER certificate starts with 0x30, so the result cannot
// be taken for one.
UaByteString filled(OpcUa_Int32 length)
{
    UaByteString bytes;
    bytes.resize(length);
    for (OpcUa_Int32 i = 0; i < length; i++)
    {
        bytes.data()[i] = (OpcUa_Byte)(i * 7);
    }
    return bytes;
}

// Verification errors met and the answer given.
class RecordingValidation : public CertificateValidationCallback
{
public:
    // Notes each error with its depth and the certificate's length, then gives the same answer to
    // all of them. Tests compare the lists to see how often and about what they were asked.
    bool certificateVerificationError(const SessionSecurityInfo&, OpcUa_Void*, const UaByteString& certificate,
                                      OpcUa_StatusCode error, OpcUa_UInt32 depth) override
    {
        errors.push_back(error);
        depths.push_back(depth);
        certificateLengths.push_back(certificate.length());
        return accept;
    }
    // Refusing is the default, so a test has to opt in to overriding an error.
    bool accept = false;
    std::vector<OpcUa_StatusCode> errors;
    std::vector<OpcUa_UInt32> depths;
    std::vector<OpcUa_Int32> certificateLengths;
};

// Overrides just connectionStatusChanged, which makes every other call on it reach the default
// answer of UaSessionCallback.
class MinimalCallback : public UaSessionCallback
{
public:
    void connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus) override {}
};

} // namespace

// Pins the values that a caller gets without setting anything. A changed default alters the
// behaviour of programs that rely on it, so it should fail here first.
TEST(ClientSettings, DefaultsOfServiceAndConnectSettings)
{
    ServiceSettings service;
    EXPECT_EQ(10000u, service.CallTimeout);
    EXPECT_EQ(0u, service.ReturnDiagnostics);
    EXPECT_TRUE(service.AuditEntryId.isZeroLength());
    EXPECT_EQ(0u, service.RequestHandle);
    EXPECT_TRUE(service.ResponseTimestamp.isNull());

    SessionConnectInfo info;
    // 1 is the client application type in OPC UA.
    EXPECT_EQ(1u, info.ApplicationType);
    // In milliseconds, so 20 minutes; the secure channel's 3600000 below is one hour.
    EXPECT_EQ(1200000.0, info.SessionTimeout);
    EXPECT_EQ(UaString("en"), info.LocaleId);
    EXPECT_EQ(3600000u, info.SecureChannelLifetime);
    EXPECT_EQ(5000u, info.ConnectTimeout);
    EXPECT_EQ(60000u, info.PublishTimeout);
    EXPECT_EQ(5000u, info.WatchdogTime);
    EXPECT_EQ(5000u, info.WatchdogTimeout);
    EXPECT_TRUE(info.AutomaticReconnect);
    EXPECT_FALSE(info.RetryInitialConnect);
    EXPECT_FALSE(info.UseReverseConnect);
    EXPECT_EQ(0u, info.MaxOperationsPerServiceCall);
    EXPECT_EQ(SessionConnectInfo::TypeDictionaryMode_FirstUse, info.TypeDictionaryMode);
    EXPECT_EQ(5000u, info.InternalServiceCallTimeout);
}

// A fresh object has to be usable for an unsecured connection as it stands, with server
// certificate checks on and no verification error switched off.
TEST(ClientSettings, NewSecuritySettingsUseNoneWithAnonymousIdentity)
{
    initStack();
    SessionSecurityInfo security;
    EXPECT_EQ(UaString("http://opcfoundation.org/UA/SecurityPolicy#None"), security.SecurityPolicy);
    EXPECT_EQ(OpcUa_MessageSecurityMode_None, security.MessageSecurityMode);
    EXPECT_TRUE(security.CheckServerCertificate);
    EXPECT_FALSE(security.DisableErrorCertificateTimeInvalid);
    EXPECT_FALSE(security.DisableErrorCertificateUsage);
    // The token types follow the OPC UA numbering that the tests below also use: 0 anonymous, 1
    // user name, 2 certificate.
    EXPECT_EQ(0, security.userIdentityTokenType());
    EXPECT_TRUE(security.hasPkiProvider());
    EXPECT_STREQ("None", security.pkiConfiguration()->PkiType);
    // Without an OpenSSL store no client certificate can be loaded.
    EXPECT_EQ(OpcUa_BadInvalidState,
              security.readClientCertificateFiles(UaString("a.der"), UaString("a.pem"), UaString()).statusCode());
    // The "None" store verifies nothing.
    EXPECT_TRUE(security.verifyServerCertificate(nullptr).isBad());
}

// The CRL folder precedes the certificate folder in each pair of arguments, so mixing them up
// would show in the folder comparisons.
TEST(ClientSettings, StoreUsesIssuerFoldersOnlyWhenBothAreGiven)
{
    initStack();
    SessionSecurityInfo security;
    // An issuer CRL folder with an empty issuer certificate folder counts as no issuer store: both
    // fields stay null, and the path that was given is dropped too.
    ASSERT_TRUE(security.setupOpenSslCertificateStore("/tmp/crl", "/tmp/trusted", "/tmp/issuercrl", "").isGood());
    EXPECT_STREQ("OpenSSL", security.pkiConfiguration()->PkiType);
    EXPECT_STREQ("/tmp/trusted", security.pkiConfiguration()->TrustedCertificateFolder);
    EXPECT_STREQ("/tmp/crl", security.pkiConfiguration()->TrustedCrlFolder);
    EXPECT_EQ(nullptr, security.pkiConfiguration()->IssuerCertificateFolder);
    EXPECT_EQ(nullptr, security.pkiConfiguration()->IssuerCrlFolder);
    EXPECT_EQ(1u, security.pkiConfiguration()->Flags);
    // The same object is set up a second time, which shows that a later call replaces the earlier
    // configuration.
    ASSERT_TRUE(security.setupOpenSslCertificateStore("/tmp/crl", "/tmp/trusted", "/tmp/issuercrl", "/tmp/issuers").isGood());
    EXPECT_STREQ("/tmp/issuers", security.pkiConfiguration()->IssuerCertificateFolder);
    EXPECT_STREQ("/tmp/issuercrl", security.pkiConfiguration()->IssuerCrlFolder);
    // The TLS store is a separate configuration that takes issuers alone, so its trusted folder
    // remains null.
    EXPECT_TRUE(security.setupTlsIssuerStore("/tmp/tlscrl", "/tmp/tlsissuers").isGood());
    EXPECT_STREQ("/tmp/tlsissuers", security.tlsPkiConfiguration()->IssuerCertificateFolder);
    EXPECT_EQ(nullptr, security.tlsPkiConfiguration()->TrustedCertificateFolder);
}

// Loads files just inside and just outside the accepted range of 512 to 8192 bytes, and tells by
// the status which check turned each one down.
TEST(ClientSettings, ClientCertificateFileSizeLimits)
{
    initStack();
    // One object serves all rows and starts out with a loaded client certificate, so the rows also
    // show what a failed load does to an earlier one.
    SessionSecurityInfo security = makeSecurity("None", OpcUa_MessageSecurityMode_None, "");
    UaString key((certDir() + "/keys/client.pem").c_str());
    struct Row
    {
        OpcUa_Int32 size;
        OpcUa_StatusCode expected;
    };
    // The sizes are checked before the contents: 512 and 8192 pass on to the DER check.
    for (Row row : {Row{511, OpcUa_Bad}, Row{512, OpcUa_BadCertificateInvalid}, Row{8192, OpcUa_BadCertificateInvalid},
                    Row{8193, OpcUa_Bad}})
    {
        // The size is part of the name, giving each row its own file, such as size511.der.
        std::string path = writeTempFile("size" + std::to_string(row.size) + ".der", filled(row.size));
        UaStatus status = security.readClientCertificateFiles(UaString(path.c_str()), key, UaString());
        EXPECT_EQ(row.expected, status.statusCode()) << row.size;
        // A file that is read but is no certificate leaves no client certificate.
        if (row.expected == OpcUa_BadCertificateInvalid)
        {
            // An empty byte string may report zero or a negative length; the condition maps both
            // to 0.
            EXPECT_EQ(0, security.ClientCertificate.length() > 0 ? 1 : 0) << row.size;
        }
    }
    // A missing file gives the same plain Bad as a wrong size, not a certificate error.
    EXPECT_EQ(OpcUa_Bad, security.readClientCertificateFiles(UaString((certDir() + "/missing.der").c_str()), key,
                                                             UaString())
                             .statusCode());
    // The failed loads before must not stop the object from taking a real certificate and key.
    EXPECT_TRUE(security.readClientCertificateFiles(UaString((certDir() + "/certs/client.der").c_str()), key, UaString())
                    .isGood());
    EXPECT_EQ(certificate("client"), security.ClientCertificate);
    EXPECT_NE(0, security.privateKey()->Key.Length);
    // A key file that is not a key fails with the stack's status.
    EXPECT_TRUE(security
                    .readClientCertificateFiles(UaString((certDir() + "/certs/client.der").c_str()),
                                                UaString((certDir() + "/certs/client.pem").c_str()), UaString())
                    .isBad());
}

// Copying has two sides: key memory is shared between copies, while the identity token is
// duplicated. The test changes the copy, then clears the original, and checks the other objects
// after each step.
TEST(ClientSettings, CopiesShareTheKeyButNotTheIdentity)
{
    initStack();
    SessionSecurityInfo original = makeSecurity("Basic256Sha256", OpcUa_MessageSecurityMode_Sign);
    original.useUserNameIdentity("user1", "password1");
    original.DisableErrorCertificateHostNameInvalid = true;

    SessionSecurityInfo copy(original);
    // Compares the addresses, not the bytes: equal pointers prove that the key was shared and not
    // duplicated.
    EXPECT_EQ(original.privateKey()->Key.Data, copy.privateKey()->Key.Data);
    EXPECT_EQ(original.ClientCertificate, copy.ClientCertificate);
    EXPECT_EQ(original.ServerCertificate, copy.ServerCertificate);
    EXPECT_TRUE(copy.DisableErrorCertificateHostNameInvalid);
    EXPECT_EQ(original.SecurityPolicy, copy.SecurityPolicy);
    // Has to be fatal, because the static_cast below is valid only for a user name token.
    ASSERT_EQ(1, copy.userIdentityTokenType());
    const UaUserIdentityTokenUserPassword* token =
        static_cast<const UaUserIdentityTokenUserPassword*>(copy.userIdentityToken());
    EXPECT_EQ(UaString("user1"), token->userName);
    EXPECT_EQ(UaString("password1"), token->password);
    // Different addresses with equal contents mean that each object has its own token.
    EXPECT_NE(original.userIdentityToken(), copy.userIdentityToken());

    // With a shared token this would turn the original anonymous as well.
    copy.useAnonymousIdentity();
    EXPECT_EQ(1, original.userIdentityTokenType());

    // New key files in the copy leave the original's key alone.
    const OpcUa_Byte* originalKey = original.privateKey()->Key.Data;
    // A copy of the key bytes is taken before the reload. The pointer alone would not show whether
    // the shared memory had been overwritten in place.
    UaByteString originalKeyBytes(original.privateKey()->Key.Length, originalKey);
    ASSERT_TRUE(copy.readClientCertificateFiles(UaString((certDir() + "/certs/user.der").c_str()),
                                                UaString((certDir() + "/keys/user.pem").c_str()), UaString())
                    .isGood());
    EXPECT_NE(copy.privateKey()->Key.Data, original.privateKey()->Key.Data);
    EXPECT_EQ(originalKeyBytes, UaByteString(original.privateKey()->Key.Length, original.privateKey()->Key.Data));

    // Assignment takes the store, so the copy verifies like the original.
    SessionSecurityInfo assigned;
    assigned = original;
    EXPECT_STREQ("OpenSSL", assigned.pkiConfiguration()->PkiType);
    EXPECT_TRUE(assigned.verifyServerCertificate(nullptr).isGood());
    // Self-assignment must not release the token before copying it.
    assigned = assigned;
    EXPECT_EQ(1, assigned.userIdentityTokenType());

    SessionSecurityInfo x509;
    // The three key bytes are no real key; they will do because the identity is copied here and
    // not used to sign.
    x509.useCertificateIdentity(certificate("user"), UaByteString(3, (const OpcUa_Byte*)"key"));
    SessionSecurityInfo x509Copy = x509;
    ASSERT_EQ(2, x509Copy.userIdentityTokenType());
    EXPECT_EQ(certificate("user"),
              static_cast<const UaUserIdentityTokenCertificate*>(x509Copy.userIdentityToken())->userCertificate);

    // Drops the store, key and certificates of the original while other objects made from it live
    // on.
    original.clear();
    EXPECT_FALSE(original.hasPkiProvider());
    // A cleared key may have length 0 or less, so the test accepts both.
    EXPECT_LE(original.privateKey()->Key.Length, 0);
    EXPECT_EQ(0, original.ClientCertificate.length() > 0 ? 1 : 0);
    EXPECT_EQ(0, original.ServerCertificate.length() > 0 ? 1 : 0);
    // The copy still holds the key it shared.
    EXPECT_NE(0, copy.privateKey()->Key.Length);
}

// Each row pairs an error code with the flag that should switch it off, held as a pointer to
// member so that one loop covers all four.
TEST(ClientSettings, OnlyTheFourValidityAndRevocationErrorsCanBeDisabled)
{
    SessionSecurityInfo security;
    struct Row
    {
        OpcUa_StatusCode code;
        bool SessionSecurityInfo::*flag;
    };
    const Row rows[] = {{OpcUa_BadCertificateTimeInvalid, &SessionSecurityInfo::DisableErrorCertificateTimeInvalid},
                        {OpcUa_BadCertificateIssuerTimeInvalid, &SessionSecurityInfo::DisableErrorCertificateIssuerTimeInvalid},
                        {OpcUa_BadCertificateRevocationUnknown, &SessionSecurityInfo::DisableErrorCertificateRevocationUnknown},
                        {OpcUa_BadCertificateIssuerRevocationUnknown,
                         &SessionSecurityInfo::DisableErrorCertificateIssuerRevocationUnknown}};
    for (const Row& row : rows)
    {
        // Checked before the flag is set. As flags set by earlier rows stay on, this also shows
        // that they don't spill over to another code.
        EXPECT_FALSE(security.isCertificateErrorDisabled(row.code));
        security.*row.flag = true;
        EXPECT_TRUE(security.isCertificateErrorDisabled(row.code));
    }
    // These two flags exist but are not answered for by isCertificateErrorDisabled, so their codes
    // still come back as not disabled.
    security.DisableErrorCertificateHostNameInvalid = true;
    security.DisableErrorCertificateUsage = true;
    EXPECT_FALSE(security.isCertificateErrorDisabled(OpcUa_BadCertificateUntrusted));
    EXPECT_FALSE(security.isCertificateErrorDisabled(OpcUa_BadCertificateHostNameInvalid));
    EXPECT_FALSE(security.isCertificateErrorDisabled(OpcUa_BadCertificateUseNotAllowed));
}

// Runs verification with a refusing callback, an accepting one and none at all, for a trusted, an
// untrusted and an expired server certificate.
TEST(ClientSettings, ServerCertificateVerificationAsksTheCallbackPerError)
{
    initStack();
    struct Row
    {
        const char* certificate;
        OpcUa_StatusCode error; // Good: no error expected
    };
    for (Row row : {Row{"server", OpcUa_Good}, Row{"untrusted", OpcUa_BadCertificateUntrusted},
                    Row{"expired", OpcUa_BadCertificateTimeInvalid}})
    {
        SCOPED_TRACE(row.certificate);
        // The certificate under test is set as ServerCertificate, which is what
        // verifyServerCertificate looks at.
        SessionSecurityInfo security = makeSecurity("Basic256Sha256", OpcUa_MessageSecurityMode_Sign, row.certificate);
        RecordingValidation refuse;
        UaStatus status = security.verifyServerCertificate(&refuse);
        if (row.error == OpcUa_Good)
        {
            EXPECT_TRUE(status.isGood());
            // A certificate without errors must pass without the callback being asked.
            EXPECT_TRUE(refuse.errors.empty());
            continue;
        }
        EXPECT_EQ(row.error, status.statusCode());
        // Fatal, since the lines below read element 0 of each list.
        ASSERT_EQ(1u, refuse.errors.size());
        EXPECT_EQ(row.error, refuse.errors[0]);
        // Depth 0 is the server's own certificate and not an issuer above it; the length on the
        // next line confirms which one was passed.
        EXPECT_EQ(0u, refuse.depths[0]);
        EXPECT_EQ(security.ServerCertificate.length(), refuse.certificateLengths[0]);

        RecordingValidation accept;
        accept.accept = true;
        EXPECT_TRUE(security.verifyServerCertificate(&accept).isGood());
        // Comparing the whole list shows that the callback was asked once, about this error and no
        // other.
        EXPECT_EQ(std::vector<OpcUa_StatusCode>{row.error}, accept.errors);
        // The override context is gone after the call: no callback, the error stays.
        EXPECT_EQ(row.error, security.verifyServerCertificate(nullptr).statusCode());
    }
}

// Covers the split of certificates laid end to end, the clearing of the result on failure, and the
// behaviour when memory runs out part of the way.
TEST(ClientSettings, CertificateChainsAreSplit)
{
    initStack();
    SessionSecurityInfo security;
    UaByteStringArray parts;
    // An empty chain is a caller's mistake and gets its own status, not an empty result.
    EXPECT_EQ(OpcUa_BadInvalidArgument, security.splitCertificateChain(UaByteString(), parts).statusCode());
    UaByteString chain = certificate("server");
    chain.append(certificate("client"));
    ASSERT_TRUE(security.splitCertificateChain(chain, parts).isGood());
    ASSERT_EQ(2u, parts.length());
    EXPECT_EQ(certificate("server"), UaByteString(parts[0]));
    EXPECT_EQ(certificate("client"), UaByteString(parts[1]));
    EXPECT_TRUE(security.splitCertificateChain(UaByteString(4, (const OpcUa_Byte*)"junk"), parts).isBad());
    // `parts` still held two certificates from the call before, so length 0 shows that a failed
    // split clears its output.
    EXPECT_EQ(0u, parts.length());

    // Memory running out at any step: the whole chain or nothing, never a good status with a gap.
    bool whole = false;
    // Allows one more allocation each time until a split succeeds. If a split took three, the
    // values 0, 1 and 2 would end in BadOutOfMemory and 3 would succeed and end the loop.
    for (OpcUa_Int32 allowed = 0; allowed < 20 && !whole; ++allowed) {
        // Fills `parts` before each attempt; otherwise the check for 0 parts after a failure would
        // hold even if nothing had been cleared.
        ASSERT_TRUE(security.splitCertificateChain(chain, parts).isGood());
        OpcUa_Memory_SetFailureCountdown(allowed);
        const UaStatus status = security.splitCertificateChain(chain, parts);
        // The countdown is set back directly after the call, before the comparisons and messages
        // below allocate memory of their own.
        OpcUa_Memory_SetFailureCountdown(-1);
        if (status.isGood()) {
            whole = true;
            ASSERT_EQ(2u, parts.length()) << "after " << allowed << " allocations";
            EXPECT_EQ(certificate("server"), UaByteString(parts[0]));
            EXPECT_EQ(certificate("client"), UaByteString(parts[1]));
        } else {
            EXPECT_EQ(OpcUa_BadOutOfMemory, status.statusCode()) << "after " << allowed << " allocations";
            EXPECT_EQ(0u, parts.length()) << "after " << allowed << " allocations";
        }
    }
    // Fails if 19 permitted allocations were still too few, in which case the success branch was
    // not tested at all.
    EXPECT_TRUE(whole);
}

// Pins what an application gets when it leaves the optional callbacks alone: connect errors are
// not overridden, and a changed server certificate is accepted.
TEST(ClientCallbacks, DefaultAnswers)
{
    MinimalCallback callback;
    SessionSecurityInfo security;
    EXPECT_FALSE(callback.connectError(1, UaClient::CreateSession, OpcUa_BadCertificateUntrusted, true));
    EXPECT_TRUE(callback.confirmServerCertificateChange(1, security));
    // The default follows the last argument: false is confirmed, true is refused.
    EXPECT_TRUE(callback.confirmServerCertificate(1, UaByteString(), false));
    EXPECT_FALSE(callback.confirmServerCertificate(1, UaByteString(), true));
    EXPECT_FALSE(callback.sslCertificateValidationFailed(1, UaStatusCode(OpcUa_BadCertificateUntrusted), UaByteString()));

    EXPECT_EQ(UaString("Certificate Validation"), UaClient::connectServiceTypeText(UaClient::CertificateValidation));
    EXPECT_EQ(UaString("OpenSecureChannel"), UaClient::connectServiceTypeText(UaClient::OpenSecureChannel));
    EXPECT_EQ(UaString("CreateSession"), UaClient::connectServiceTypeText(UaClient::CreateSession));
    EXPECT_EQ(UaString("ActivateSession"), UaClient::connectServiceTypeText(UaClient::ActivateSession));
    // 4 and -1 lie on either side of the named service types and must give the fallback text
    // instead of reading outside a table.
    EXPECT_EQ(UaString("Invalid ServiceType"), UaClient::connectServiceTypeText((UaClient::ConnectServiceType)4));
    EXPECT_EQ(UaString("Invalid ServiceType"), UaClient::connectServiceTypeText((UaClient::ConnectServiceType)-1));
}
