// UaGDSHelper: gets one certificate store its application certificate and trust list from a
// Global Discovery Server by the pull model. Everything that must survive a restart is kept as
// text settings through UaGDSCBInterface; every operation opens its own session and closes it.
#ifndef UACLIENT_UAGDSHELPER_H
#define UACLIENT_UAGDSHELPER_H

#include <uabase/uadatetime.h>
#include <uabase/uagdsrecord.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasessioncallback.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>

namespace UaClientSdk {
class UaSession;
class UaCertificateDirectoryObject;
} // namespace UaClientSdk

// Settings, questions and notices of a UaGDSHelper. Called on the thread of the running operation.
class UaGDSCBInterface
{
public:
    virtual ~UaGDSCBInterface();
    // The stored text, empty when absent.
    virtual UaString readSetting(const UaString& key) = 0;
    virtual void writeSetting(const UaString& key, const UaString& value) = 0;
    // The GDS certificate did not validate; true ignores the error.
    virtual bool connectError(const UaStatus& error, const UaPkiCertificate& gdsCertificate) = 0;
    // Asks for GDS credentials; true when given (both strings then hold them).
    virtual bool requiresUserAuthentication(UaString& user, UaString& password) = 0;
    // The store's certificate was replaced.
    virtual void certificateUpdated() = 0;
};

class UaGDSHelper : public UaClientSdk::UaSessionCallback
{
public:
    enum CertificateState
    {
        Invalid = 0,
        Unregistered = 1,
        OwnCertificate = 2,
        StartedSigningRequest = 3,
        CertificateUpdated = 4,
        UpdateRequired = 5
    };

    // Delays (ms) that updateCertificate hands back for the next run.
    struct Intervals
    {
        int updateRequired = 500;
        int poll = 1000;
        int check = 5000;
        int retry = 10000;
    };

    UaGDSHelper();
    UaGDSHelper(const UaGDSHelper& other);
    UaGDSHelper& operator=(const UaGDSHelper& other);
    ~UaGDSHelper() override;

    // BadInvalidArgument (nothing stored) without callback, settings prefix, certificate or key file.
    UaStatus setConfiguration(const OpcUaGds::ApplicationRecordDataType& record, const UaString& settingsPrefix,
                              const UaString& trustedCrlFolder, const UaString& trustedCertificateFolder,
                              const UaString& issuerCrlFolder, const UaString& issuerCertificateFolder,
                              const UaString& certificateFile, const UaString& privateKeyFile,
                              UaGDSCBInterface* callback);
    // The password of the store's private key file (empty: the key is not protected); memory only.
    void setPrivateKeyPassword(const UaString& password) { m_privateKeyPassword = password; }
    void setIntervals(const Intervals& intervals) { m_intervals = intervals; }
    const Intervals& intervals() const { return m_intervals; }

    UaStatus connect(const UaString& user, const UaString& password);
    // False when no session was open.
    bool disconnect();
    static UaStatus findEndpointWithBestSecurity(const UaString& url,
                                                 UaClientSdk::SessionSecurityInfo& securityInfo);
    // The choice among endpoints: index of the SignAndEncrypt endpoint with a known policy and the
    // highest SecurityLevel above 0 (the first among equals), -1 when none qualifies.
    static int bestEndpoint(const UaEndpointDescriptions& endpoints);

    UaStatus registerApplication(const UaString& user, const UaString& password, bool& connectFailed, bool& noGds);
    // A GDS that refuses or cannot be reached leaves the registration as it was; localOnly clears it
    // without asking the GDS.
    UaStatus unregisterApplication(bool localOnly);
    // One run of the certificate state machine; *nextIntervalMs receives the delay of the next run.
    // A FinishRequest without an answer (time-out, lost connection) keeps the pending request.
    UaStatus updateCertificate(int* nextIntervalMs);
    // Downloads the trust list into the four folders, then checks the certificate status.
    UaStatus updateTrustList(bool keepExistingFiles);

    void setUrl(const UaString& url);
    UaString url() const;
    void setName(const UaString& name);
    UaString name() const;
    UaString applicationObjectId() const;
    UaDateTime lastTrustListUpdate() const;
    UaDateTime lastCertificateUpdate() const;
    CertificateState certificateState() const;
    UaString certificateStateText() const;
    static UaString certificateStateText(CertificateState state);
    bool isCertificateChangedElsewhere() const;
    bool userRequired() const { return m_userRequired; }

    void connectionStatusChanged(OpcUa_UInt32 clientConnectionId, UaClientSdk::UaClient::ServerStatus serverStatus) override;
    bool connectError(OpcUa_UInt32 clientConnectionId, UaClientSdk::UaClient::ConnectServiceType serviceType,
                      const UaStatus& error, bool clientSideError) override;

private:
    // The endpoint choice; serverName receives the first endpoint's server name.
    static UaStatus findEndpoint(const UaString& url, UaClientSdk::SessionSecurityInfo& securityInfo,
                                 UaString& serverName);
    UaStatus registerApplicationHelper(UaClientSdk::UaCertificateDirectoryObject& directory,
                                       UaClientSdk::ServiceSettings& settings);
    UaString setting(const char* suffix) const;
    void writeSetting(const char* suffix, const UaString& value);
    // Keys below the stored application object id ("%1.<id>/<name>").
    UaString idSetting(const char* name) const;
    void writeIdSetting(const char* name, const UaString& value);
    void writeIdSetting(const UaString& idText, const char* name, const UaString& value);
    // "Unregistered" and both times reset.
    void markUnregistered();
    // The GDS certificate of the last connect is one of the store's trusted certificates.
    bool isGdsCertificateTrusted() const;
    // Adopts a certificate file replaced by another instance; the log text names the operation.
    void adoptChangedCertificate(const char* operation);
    // The store's private key, read with its password.
    UaPkiRsaKey readPrivateKey() const;
    // Checks and stores a certificate from FinishRequest; false leaves the file as it was.
    bool storeReceivedCertificate(const UaByteString& certificate);

    UaGDSCBInterface* m_callback = nullptr;
    UaClientSdk::UaSession* m_session = nullptr;
    UaPkiCertificate m_gdsCertificate;
    OpcUaGds::ApplicationRecordDataType m_record;
    UaString m_settingsPrefix;
    UaString m_trustedCrlFolder;
    UaString m_trustedCertificateFolder;
    UaString m_issuerCrlFolder;
    UaString m_issuerCertificateFolder;
    UaString m_certificateFile;
    UaString m_privateKeyFile;
    UaString m_privateKeyPassword;
    UaString m_user;
    UaString m_password;
    UaPkiCertificate m_certificate;
    UaDateTime m_lastCertificateUpdate;
    bool m_userRequired = false;
    Intervals m_intervals;
};

#endif
