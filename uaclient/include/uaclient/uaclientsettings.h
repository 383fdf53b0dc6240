// The settings an application decides before it connects or calls a service: per-call service
// settings, the connect settings of a session, and the security settings (policy, mode, client
// certificate and key, certificate stores, server certificate, user identity and tolerated
// certificate errors).
#ifndef UACLIENT_UACLIENTSETTINGS_H
#define UACLIENT_UACLIENTSETTINGS_H

#include <opcua_crypto.h>
#include <opcua_pki.h>
#include <opcua_types.h>
#include <uabase/referencecounter.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uabytestring.h>
#include <uabase/uadatetime.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uauseridentitytoken.h>

namespace UaClientSdk {

class CertificateValidationCallback;

// Settings of one service call, and what comes back in the response header.
class ServiceSettings
{
public:
    ServiceSettings();
    ~ServiceSettings();

    OpcUa_UInt32 CallTimeout; // TimeoutHint (ms)
    OpcUa_UInt32 ReturnDiagnostics;
    UaString AuditEntryId; // sent only when not empty
    UaStringArray StringTable; // string table of the response when diagnostics were asked for
    OpcUa_UInt32 RequestHandle; // 0: the session numbers its requests itself
    UaDateTime ResponseTimestamp; // null before each call; the response's time when it succeeded
};

// How a session connects and behaves.
class SessionConnectInfo
{
public:
    enum DictionaryMode
    {
        TypeDictionaryMode_FirstUse = 0,
        TypeDictionaryMode_Manual = 1,
        TypeDictionaryMode_Connect = 2,
        TypeDictionaryMode_Reconnect = 3
    };

    SessionConnectInfo();
    ~SessionConnectInfo();

    UaString ApplicationUri;
    UaString ApplicationName;
    UaString ProductUri;
    UaString SessionName;
    OpcUa_UInt32 ApplicationType; // 1 Client
    OpcUa_UInt32 ClientConnectionId; // passed back in every session callback
    OpcUa_Double SessionTimeout; // ms
    UaString LocaleId; // "en"
    UaStringArray AdditionalLocaleIds;
    OpcUa_UInt32 SecureChannelLifetime; // ms
    OpcUa_UInt32 ConnectTimeout; // ms: network time-out and TimeoutHint of the connect requests
    OpcUa_UInt32 PublishTimeout; // ms
    OpcUa_UInt32 WatchdogTime; // ms
    bool AutomaticReconnect;
    bool RetryInitialConnect;
    bool UseReverseConnect;
    UaString ReverseConnectUrl;
    UaStringArray AlternativeEndpointUrls; // tried in order when the endpoint URL fails
    UaString ServerUri;
    UaEndpointDescriptions EndpointDescriptions; // filled by a connect when empty
    OpcUa_UInt32 WatchdogTimeout; // ms
    OpcUa_UInt32 MaxOperationsPerServiceCall; // 0: the process-wide limit
    DictionaryMode TypeDictionaryMode;
    OpcUa_UInt32 InternalServiceCallTimeout; // ms: the SDK's own reads
    UaString AuditEntryId; // of the connect requests
};

// A private key shared by copies of the security settings.
class UaKeyWrapper : public ReferenceCounter
{
public:
    UaKeyWrapper() { OpcUa_Key_Initialize(&m_key); }
    ~UaKeyWrapper() override { OpcUa_Key_Clear(&m_key); }
    OpcUa_Key* key() { return &m_key; }

private:
    OpcUa_Key m_key;
};

class ChannelSecurityInfoPrivate;

// The security of a secure channel: policy, mode, client certificate and key, certificate stores.
class ChannelSecurityInfo
{
public:
    ChannelSecurityInfo();
    ChannelSecurityInfo(const ChannelSecurityInfo& other);
    virtual ~ChannelSecurityInfo();
    ChannelSecurityInfo& operator=(const ChannelSecurityInfo& other);

    // Trusted and issuer folders of the store used for opc.tcp and for every check of the SDK.
    // The issuer folders are used only when both are given.
    UaStatus setupOpenSslCertificateStore(const UaString& trustedRevocationListsFolder,
                                          const UaString& trustedCertificatesFolder,
                                          const UaString& issuerRevocationListsFolder,
                                          const UaString& issuerCertificatesFolder);
    // Issuer folders of the store used for HTTPS; creates no provider.
    UaStatus setupTlsIssuerStore(const UaString& tlsIssuerRevocationListsFolder,
                                 const UaString& tlsIssuerCertificatesFolder);
    // The client certificate (DER, 512 to 8192 bytes) and its private key (PEM, optionally
    // protected by the password). Needs the store set up first.
    UaStatus readClientCertificateFiles(const UaString& certificateFile, const UaString& privateKeyFile,
                                        const UaString& password);

    bool hasPkiProvider() const;
    OpcUa_PKIProvider* pkiProvider() const;
    OpcUa_Key* privateKey() const;
    OpcUa_CertificateStoreConfiguration* pkiConfiguration() const;
    OpcUa_CertificateStoreConfiguration* tlsPkiConfiguration() const;

    // Cuts a chain of DER certificates into single certificates.
    UaStatus splitCertificateChain(const UaByteString& chain, UaByteStringArray& certificates) const;

    UaString SecurityPolicy;
    OpcUa_MessageSecurityMode MessageSecurityMode;
    UaByteString ClientCertificate;

protected:
    void releasePkiState();
    void copyChannelPart(const ChannelSecurityInfo& other);
    ChannelSecurityInfoPrivate* d;
};

// The security of a session: the channel part, the server certificate, its checks and the
// user identity.
class SessionSecurityInfo : public ChannelSecurityInfo
{
public:
    SessionSecurityInfo();
    SessionSecurityInfo(const SessionSecurityInfo& other);
    ~SessionSecurityInfo() override;
    SessionSecurityInfo& operator=(const SessionSecurityInfo& other);

    void useAnonymousIdentity();
    void useUserNameIdentity(const UaString& userName, const UaString& password);
    // The user's DER certificate and its private key (DER, RSAPrivateKey or PKCS#8).
    void useCertificateIdentity(const UaByteString& certificate, const UaByteString& privateKey);
    const UaUserIdentityToken* userIdentityToken() const;
    OpcUa_Int32 userIdentityTokenType() const;

    // Verifies ServerCertificate against the store; each verification error goes to the
    // callback, whose true answer accepts it.
    UaStatus verifyServerCertificate(CertificateValidationCallback* callback);
    // The OpenSSL error number and text of a verification context.
    static UaStatus verifyErrorDetails(OpcUa_Void* verifyContext, OpcUa_Int32& errorNumber, UaString& errorText);
    // True for the four validity and revocation errors whose flag is set.
    bool isCertificateErrorDisabled(OpcUa_StatusCode code) const;
    // Releases key and provider, clears client and server certificate.
    void clear();

    UaByteString ServerCertificate;
    bool CheckServerCertificate;
    bool DisableErrorCertificateTimeInvalid;
    bool DisableErrorCertificateIssuerTimeInvalid;
    bool DisableErrorCertificateRevocationUnknown;
    bool DisableErrorCertificateIssuerRevocationUnknown;
    bool DisableErrorCertificateHostNameInvalid;
    bool DisableErrorPasswordServerNonce;
    bool DisableErrorApplicationUriMismatch;
    bool DisableErrorServerNonceTooShort;
    bool DisableErrorPasswordCertificateUntrusted;
    bool DisableErrorNullSessionId;
    bool DisableErrorCertificateUsage;

private:
    void copyIdentity(const SessionSecurityInfo& other);
    void copyFlags(const SessionSecurityInfo& other);
};

} // namespace UaClientSdk

#endif
