/*
 * Keeps an application registered at a GDS and its certificate and trust list up to date. Progress
 * lives in settings read and written through the callback, partly under the application id, so a
 * later run or another instance using the same settings can continue it. setConfiguration() comes
 * first; registerApplication() then obtains the id that updateCertificate() and updateTrustList()
 * need. Each of these operations opens its own session with connect() and closes it with
 * disconnect(). updateCertificate() is a state machine that the caller runs again after the
 * interval it reports.
 */
#include <uaclient/uagdshelper.h>

#include <cstdio>
#include <string>

#include <opcua_file.h>
#include <uabase/uadir.h>
#include <uabase/uasdktrace.h>
#include <uabase/uastructurecore.h>
#include <uaclient/uadiscovery.h>
#include <uaclient/uagdsdirectoryobject.h>
#include <uaclient/uasession.h>
#include <uaclient/uatrustlistobject.h>
#include <uapkicpp/uapkicsr.h>
#include <uapkicpp/uapkikey.h>

using namespace UaClientSdk;

namespace {

// Limits each single service call made with callSettings(), not a whole operation such as
// updateCertificate(), which may make several calls in a row.
const OpcUa_UInt32 kCallTimeout = 10000;

// Indexed by CertificateState, so the order must follow the enum. The same words are stored under
// CertificateStatus and compared as text, so changing one here would make stored states
// unreadable.
const char* const kStateTexts[] = {"Invalid", "Unregistered", "OwnCertificate", "StartedSigningRequest",
                                   "CertificateUpdated", "UpdateRequired"};

ServiceSettings callSettings()
{
    ServiceSettings settings;
    settings.CallTimeout = kCallTimeout;
    return settings;
}

// The returned pointer refers to the text inside holder. It is valid only while holder lives and
// is not changed, which is why the caller supplies it instead of a local being used here.
const char* statusText(const UaStatus& status, UaString& holder)
{
    holder = UaStatusCode::displayText(status.statusCode());
    return holder.utf8Text();
}

void logFailure(const char* text, const UaStatus& status)
{
    UaString holder;
    UaSdkTrace::logError("%s [ret=%s]", text, statusText(status, holder));
}

// The text form of "never updated". It is written to the two update times on a reset, and
// updateCertificate() later tests the parsed value with isNull().
UaString nullTimeText()
{
    return UaDateTime().isoText();
}

// Accepts exactly the policy URIs listed here; no security and unknown URIs give false.
// bestEndpoint() ignores endpoints with other policies, so a new policy must be added here before
// it can be chosen.
bool isSecurePolicy(const UaString& uri)
{
    static const char* const policies[] = {
        "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15",
        "http://opcfoundation.org/UA/SecurityPolicy#Basic256",
        "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
        "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
        "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss",
    };
    for (const char* policy : policies)
    {
        if (uri == UaString(policy))
        {
            return true;
        }
    }
    return false;
}

// The certificate is written beside its final name and moved there in one step.
bool replaceFile(const UaString& path, const UaByteString& bytes)
{
    // Empty input fails before the write, so an existing certificate file is never replaced by an
    // empty one.
    return bytes.length() > 0 &&
           !OpcUa_IsBad(OpcUa_P_File_WriteAtomic(path.utf8Text(), bytes.data(), (size_t)bytes.length(), 0644u, nullptr));
}

// No answer of the GDS: the call did not reach it or its answer did not come back in time.
bool isCommunicationFailure(OpcUa_StatusCode code)
{
    // For these codes updateCertificate() keeps the pending request. A code that is not listed
    // counts as an answer of the GDS about the request and may end it, so extend the list with
    // care.
    switch (code)
    {
    case OpcUa_BadTimeout:
    case OpcUa_BadRequestTimeout:
    case OpcUa_BadCommunicationError:
    case OpcUa_BadConnectionClosed:
    case OpcUa_BadSecureChannelClosed:
    case OpcUa_BadServerNotConnected:
    case OpcUa_BadNotConnected:
    case OpcUa_BadDisconnect:
        return true;
    default:
        return false;
    }
}

} // namespace

UaGDSCBInterface::~UaGDSCBInterface() = default;

UaGDSHelper::UaGDSHelper() = default;

// Starts with a fresh callback base and leaves the members to the assignment operator, so a new
// member has to be added to the copy list there only.
UaGDSHelper::UaGDSHelper(const UaGDSHelper& other)
    : UaSessionCallback()
{
    *this = other;
}

UaGDSHelper& UaGDSHelper::operator=(const UaGDSHelper& other)
{
    if (this != &other)
    {
        // Only the pointer is copied: the original and the copy use the same callback and thereby
        // the same settings.
        m_callback = other.m_callback;
        // A copy never takes over the running session of the original.
        m_session = nullptr;
        m_gdsCertificate = other.m_gdsCertificate;
        m_record = other.m_record;
        m_settingsPrefix = other.m_settingsPrefix;
        m_trustedCrlFolder = other.m_trustedCrlFolder;
        m_trustedCertificateFolder = other.m_trustedCertificateFolder;
        m_issuerCrlFolder = other.m_issuerCrlFolder;
        m_issuerCertificateFolder = other.m_issuerCertificateFolder;
        m_certificateFile = other.m_certificateFile;
        m_privateKeyFile = other.m_privateKeyFile;
        m_privateKeyPassword = other.m_privateKeyPassword;
        m_user = other.m_user;
        m_password = other.m_password;
        m_certificate = other.m_certificate;
        m_lastCertificateUpdate = other.m_lastCertificateUpdate;
        m_userRequired = other.m_userRequired;
        m_intervals = other.m_intervals;
    }
    return *this;
}

UaGDSHelper::~UaGDSHelper() = default;

// Stores the configuration after checking the required parts: both file names, the settings prefix
// and the callback. A rejected call changes no member. The four folders are accepted even when
// empty. The callback is not owned and must outlive its use here. Whether the certificate file
// could be read does not affect the result.
UaStatus UaGDSHelper::setConfiguration(const OpcUaGds::ApplicationRecordDataType& record,
                                       const UaString& settingsPrefix, const UaString& trustedCrlFolder,
                                       const UaString& trustedCertificateFolder, const UaString& issuerCrlFolder,
                                       const UaString& issuerCertificateFolder, const UaString& certificateFile,
                                       const UaString& privateKeyFile, UaGDSCBInterface* callback)
{
    if (certificateFile.isZeroLength() || privateKeyFile.isZeroLength() || settingsPrefix.isZeroLength() || !callback)
    {
        UaSdkTrace::logWarning("UaGDSHelper::setConfiguration: invalid configuration was passed");
        return OpcUa_BadInvalidArgument;
    }
    m_record = record;
    m_settingsPrefix = settingsPrefix;
    m_trustedCrlFolder = trustedCrlFolder;
    m_trustedCertificateFolder = trustedCertificateFolder;
    m_issuerCrlFolder = issuerCrlFolder;
    m_issuerCertificateFolder = issuerCertificateFolder;
    m_certificateFile = certificateFile;
    m_privateKeyFile = privateKeyFile;
    m_callback = callback;
    // Certificate and time form the baseline against which changes made by another instance are
    // detected later. The time must be read after the prefix and callback are set, because
    // setting() needs both.
    m_certificate = UaPkiCertificate::fromDERFile(certificateFile);
    m_lastCertificateUpdate = lastCertificateUpdate();
    return OpcUa_Good;
}

// ---- settings

UaString UaGDSHelper::setting(const char* suffix) const
{
    // Without a callback there is no settings store, so a setting reads as empty. The getters
    // built on this can therefore be called before setConfiguration().
    if (!m_callback)
    {
        return UaString();
    }
    // The key is the prefix, a dot and the suffix: prefix "App" and suffix "Url" give "App.Url".
    return m_callback->readSetting(UaString((std::string(m_settingsPrefix.utf8Text()) + "." + suffix).c_str()));
}

// Uses the callback without a check, so callers have to make sure first that it is set; the public
// methods that write do this at their start.
void UaGDSHelper::writeSetting(const char* suffix, const UaString& value)
{
    m_callback->writeSetting(UaString((std::string(m_settingsPrefix.utf8Text()) + "." + suffix).c_str()), value);
}

// Reads a value that belongs to the current application id. With prefix "App" and id "ns=2;i=5",
// the name "RequestId" leads to the key "App.ns=2;i=5/RequestId". A new id therefore starts
// without the state of an old one.
UaString UaGDSHelper::idSetting(const char* name) const
{
    const std::string key = std::string(applicationObjectId().utf8Text()) + "/" + name;
    return setting(key.c_str());
}

void UaGDSHelper::writeIdSetting(const char* name, const UaString& value)
{
    writeIdSetting(applicationObjectId(), name, value);
}

// Takes the id as text instead of reading the current one, so that the entries of a known id can
// be cleared independently of what ApplicationObjectId holds at that moment.
void UaGDSHelper::writeIdSetting(const UaString& idText, const char* name, const UaString& value)
{
    const std::string key = std::string(idText.utf8Text()) + "/" + name;
    writeSetting(key.c_str(), value);
}

// Called when the GDS answers OpcUa_BadNotFound. ApplicationObjectId stays, so that
// registerApplication() can still find the old id and clear its entries.
void UaGDSHelper::markUnregistered()
{
    writeIdSetting("CertificateStatus", "Unregistered");
    writeSetting("LastTrustListUpdate", nullTimeText());
    writeSetting("LastCertificateUpdate", nullTimeText());
}

// Does nothing without a callback. The value goes straight to the settings and is not cached, so
// the next connect() reads it from there.
void UaGDSHelper::setUrl(const UaString& url)
{
    if (m_callback)
    {
        writeSetting("Url", url);
    }
}

UaString UaGDSHelper::url() const
{
    return setting("Url");
}

void UaGDSHelper::setName(const UaString& name)
{
    if (m_callback)
    {
        writeSetting("Name", name);
    }
}

UaString UaGDSHelper::name() const
{
    return setting("Name");
}

UaString UaGDSHelper::applicationObjectId() const
{
    return setting("ApplicationObjectId");
}

UaDateTime UaGDSHelper::lastTrustListUpdate() const
{
    return UaDateTime::parseIsoText(setting("LastTrustListUpdate"));
}

UaDateTime UaGDSHelper::lastCertificateUpdate() const
{
    return UaDateTime::parseIsoText(setting("LastCertificateUpdate"));
}

// Derives the state from the settings on each call, so changes by another instance show up at
// once. The id is checked before the status, because the status is stored under a key that
// contains the id.
UaGDSHelper::CertificateState UaGDSHelper::certificateState() const
{
    if (!m_callback)
    {
        return Invalid;
    }
    if (applicationObjectId().byteSize() < 2)
    {
        return Unregistered;
    }
    const UaString status = idSetting("CertificateStatus");
    // A missing status is normal after a registration, which stores only the id: the application
    // still uses its own certificate then.
    if (status.isZeroLength() || status == UaString("OwnCertificate"))
    {
        return OwnCertificate;
    }
    // Only the texts from StartedSigningRequest on are left to compare; a text that matches none
    // of them gives Invalid. The text "UpdateRequired", for example, matches in the last round.
    for (int state = StartedSigningRequest; state <= UpdateRequired; ++state)
    {
        if (status == UaString(kStateTexts[state]))
        {
            return (CertificateState)state;
        }
    }
    return Invalid;
}

UaString UaGDSHelper::certificateStateText(CertificateState state)
{
    // Keeps a number that was cast to the enum from indexing outside the text table.
    if (state < Invalid || state > UpdateRequired)
    {
        state = Invalid;
    }
    return kStateTexts[state];
}

UaString UaGDSHelper::certificateStateText() const
{
    return certificateStateText(certificateState());
}

// Tells whether another instance has replaced the certificate, without adopting it. The stored
// time is compared first, so the file is read only when that time is newer than the remembered
// one; the serial numbers then decide.
bool UaGDSHelper::isCertificateChangedElsewhere() const
{
    if (!m_callback)
    {
        return false;
    }
    if (!(lastCertificateUpdate() > m_lastCertificateUpdate))
    {
        return false;
    }
    const UaPkiCertificate file = UaPkiCertificate::fromDERFile(m_certificateFile);
    return file.serialNumberText() != m_certificate.serialNumberText();
}

// Takes over a certificate that another instance has stored. operation only names the caller in
// the trace.
void UaGDSHelper::adoptChangedCertificate(const char* operation)
{
    const UaDateTime changed = lastCertificateUpdate();
    if (!(changed > m_lastCertificateUpdate))
    {
        return;
    }
    // Remembered even if the serial number turns out to be the same, so that the file is not read
    // again for the same stored time.
    m_lastCertificateUpdate = changed;
    const UaPkiCertificate file = UaPkiCertificate::fromDERFile(m_certificateFile);
    if (file.serialNumberText() != m_certificate.serialNumberText())
    {
        // Replaced before the callback runs, so that the helper already holds the new certificate
        // when the application reacts to it.
        m_certificate = file;
        UaSdkTrace::logInfo("UaGDSHelper::%s: client certificate updated by other Kestrova instance", operation);
        m_callback->certificateUpdated();
    }
}

// ---- connection

void UaGDSHelper::connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus) {}

bool UaGDSHelper::connectError(OpcUa_UInt32, UaClient::ConnectServiceType serviceType, const UaStatus& error,
                               bool clientSideError)
{
    if (serviceType == UaClient::CertificateValidation && clientSideError && m_callback)
    {
        return m_callback->connectError(error, m_gdsCertificate);
    }
    // A GDS certificate whose host name does not match the URL is refused: the GDS signs our
    // certificate and replaces our trust list, so an impostor must not pass.
    return false;
}

// Returns the index of the endpoint with the highest security level among those that sign and
// encrypt with an accepted policy, or -1. Example: level 2 qualifies, level 5 only signs, level 3
// qualifies. Index 0 is taken first, index 1 is passed over without raising best, and index 2
// wins.
int UaGDSHelper::bestEndpoint(const UaEndpointDescriptions& endpoints)
{
    int chosen = -1;
    OpcUa_Byte best = 0;
    for (OpcUa_UInt32 i = 0; i < endpoints.length(); ++i)
    {
        const OpcUa_EndpointDescription& endpoint = endpoints[i];
        // With best starting at 0, an endpoint of level 0 is never chosen. Of two suitable
        // endpoints with equal levels the first one stays.
        if (endpoint.SecurityLevel <= best)
        {
            continue;
        }
        if (UaStructureCore::enumValue(endpoint.SecurityMode) == OpcUa_MessageSecurityMode_SignAndEncrypt &&
            isSecurePolicy(UaString(&endpoint.SecurityPolicyUri)))
        {
            chosen = (int)i;
            best = endpoint.SecurityLevel;
        }
    }
    return chosen;
}

UaStatus UaGDSHelper::findEndpointWithBestSecurity(const UaString& url, SessionSecurityInfo& securityInfo)
{
    UaString serverName;
    return findEndpoint(url, securityInfo, serverName);
}

// Asks the server at the URL for its endpoints and fills in mode, policy and server certificate
// from the best one. If none qualifies, the result is an error: there is no fallback to a weaker
// endpoint.
UaStatus UaGDSHelper::findEndpoint(const UaString& url, SessionSecurityInfo& securityInfo, UaString& serverName)
{
    UaDiscovery discovery;
    ServiceSettings settings = callSettings();
    UaEndpointDescriptions endpoints;
    UaStatus status = discovery.getEndpoints(settings, url, securityInfo, endpoints);
    if (status.isBad())
    {
        logFailure("UaGDSHelper::findEndpointWithBestSecurity: UaDiscovery::getEndpoints at GDS failed", status);
        return status;
    }
    const int chosen = bestEndpoint(endpoints);
    if (chosen < 0)
    {
        UaSdkTrace::logError("UaGDSHelper::findEndpointWithBestSecurity: could not find a secure endpoint");
        return OpcUa_Bad;
    }
    const OpcUa_EndpointDescription& endpoint = endpoints[(OpcUa_UInt32)chosen];
    securityInfo.MessageSecurityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
    securityInfo.SecurityPolicy = UaString(&endpoint.SecurityPolicyUri);
    // connect() later takes the GDS certificate from this field, both for the callback and for the
    // comparison with the trusted folder.
    securityInfo.ServerCertificate = UaByteString(endpoint.ServerCertificate);
    serverName = UaString(&endpoints[0].Server.ApplicationName.Text);
    return status;
}

// Opens the session that the other operations work on. It needs a callback and no open session, so
// a second connect() without disconnect() is refused. If the connection is not good, no session is
// left and the caller must not expect one; after a good one the caller has to disconnect().
UaStatus UaGDSHelper::connect(const UaString& user, const UaString& password)
{
    if (!m_callback || m_session)
    {
        return OpcUa_BadInvalidState;
    }
    SessionConnectInfo connectInfo;
    connectInfo.SessionTimeout = 1200000;
    connectInfo.SecureChannelLifetime = 3600000;
    connectInfo.ConnectTimeout = 5000;
    connectInfo.PublishTimeout = 60000;
    connectInfo.WatchdogTime = 5000;
    connectInfo.WatchdogTimeout = 5000;
    connectInfo.AutomaticReconnect = true;
    connectInfo.RetryInitialConnect = false;
    connectInfo.MaxOperationsPerServiceCall = 0;
    connectInfo.TypeDictionaryMode = SessionConnectInfo::TypeDictionaryMode_Manual;
    connectInfo.LocaleId = "en";
    // The same URI that storeReceivedCertificate() demands in a new certificate, so session and
    // certificate name the same application.
    connectInfo.ApplicationUri = m_record.applicationUri();
    connectInfo.ProductUri = m_record.productUri();
    UaLocalizedTextArray names;
    m_record.applicationNames(names);
    if (names.length() > 0)
    {
        connectInfo.ApplicationName = UaString(&names[0].Text);
    }

    SessionSecurityInfo securityInfo;
    // User name and password count only together: a user with an empty password connects
    // anonymously.
    if (!user.isZeroLength() && !password.isZeroLength())
    {
        securityInfo.useUserNameIdentity(user, password);
    }
    else
    {
        securityInfo.useAnonymousIdentity();
    }
    // These are the folders updateTrustList() writes to, so a trust list that was stored takes
    // part in the checks of later connections.
    securityInfo.setupOpenSslCertificateStore(m_trustedCrlFolder, m_trustedCertificateFolder, m_issuerCrlFolder,
                                              m_issuerCertificateFolder);
    securityInfo.readClientCertificateFiles(m_certificateFile, m_privateKeyFile, m_privateKeyPassword);

    const UaString gdsUrl = url();
    UaString serverName;
    UaStatus status = findEndpoint(gdsUrl, securityInfo, serverName);
    if (!status.isGood())
    {
        return status;
    }
    m_session = new UaSession();
    // Set before connecting, because connectError() can run during the connect and hands this
    // certificate to the callback.
    m_gdsCertificate = UaPkiCertificate::fromDER(securityInfo.ServerCertificate);
    status = m_session->connect(gdsUrl, connectInfo, securityInfo, this);
    if (status.statusCode() == OpcUa_BadCertificateUntrusted && isGdsCertificateTrusted())
    {
        // The user trusted the GDS certificate meanwhile; one who declined is not asked again.
        status = m_session->connect(gdsUrl, connectInfo, securityInfo, this);
    }
    if (status.isGood())
    {
        // The server's own name is only a default: a name that is already stored is kept.
        if (name().isZeroLength() && !serverName.isZeroLength())
        {
            writeSetting("Name", serverName);
        }
    }
    else
    {
        // Clearing the pointer also matters for later: connect() refuses to run while it is set.
        delete m_session;
        m_session = nullptr;
    }
    return status;
}

// Looks for the GDS certificate among the files of the trusted folder. The folder is read anew on
// each call, so a certificate that was put there during the first connection attempt is found.
bool UaGDSHelper::isGdsCertificateTrusted() const
{
    if (m_gdsCertificate.isNull() || m_trustedCertificateFolder.isZeroLength())
    {
        return false;
    }
    const UaUtf16StringList files =
        UaDir::entryList(UaUtf16String(m_trustedCertificateFolder), UaDir::Files, UaDir::Unsorted);
    for (OpcUa_Int32 i = 0; i < files.count(); i++)
    {
        const UaString path = files.at(i).toUaString();
        UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(path);
        // The folder may hold both encodings, so a file that does not decode as DER is tried as
        // PEM.
        if (certificate.isNull())
        {
            certificate = UaPkiCertificate::fromPEMFile(path);
        }
        if (certificate == m_gdsCertificate)
        {
            return true;
        }
    }
    return false;
}

// Closes and deletes the session even when the server does not confirm the disconnect; the result
// only reports whether it did. Objects that use the session must be gone by then. Without a
// session it returns false.
bool UaGDSHelper::disconnect()
{
    if (!m_session)
    {
        return false;
    }
    ServiceSettings settings = callSettings();
    const bool good = m_session->disconnect(settings, OpcUa_False).isGood();
    delete m_session;
    m_session = nullptr;
    return good;
}

// ---- registration

UaStatus UaGDSHelper::registerApplication(const UaString& user, const UaString& password, bool& connectFailed,
                                          bool& noGds)
{
    // The two flags tell the caller how far it came: connectFailed true means no usable
    // connection, noGds true means a server without the GDS namespace, and both false mean that
    // the returned status comes from the registration itself.
    connectFailed = true;
    noGds = false;
    if (!m_callback)
    {
        return OpcUa_BadInvalidState;
    }
    UaStatus status = connect(user, password);
    if (status.isBad())
    {
        return status;
    }
    connectFailed = false;
    noGds = true;
    const UaStringArray namespaces = m_session->namespaceTable();
    for (OpcUa_UInt32 i = 0; i < namespaces.length(); ++i)
    {
        if (UaString(&namespaces[i]) == UaString(OpcUaGds_NamespaceUri))
        {
            noGds = false;
        }
    }
    if (noGds)
    {
        disconnect();
        return OpcUa_BadNotImplemented;
    }
    // Kept only after the server proved to be a GDS. updateCertificate() connects with them later,
    // without asking the user.
    m_user = user;
    m_password = password;

    UaStatus result;
    {
        // The inner block ends the directory object before disconnect() deletes the session it
        // refers to.
        UaCertificateDirectoryObject directory(m_session);
        ServiceSettings settings = callSettings();
        OpcUaGds::ApplicationRecordDataTypes found;
        result = directory.findApplications(settings, m_record.applicationUri(), found);
        // An existing registration is reused instead of adding a second one. If several records
        // carry the application URI, the first one counts.
        if (found.length() > 0)
        {
            UaSdkTrace::logInfo("UaGDSHelper::registerApplication: Store ApplicationObjectId");
            writeSetting("ApplicationObjectId", UaNodeId(found[0].ApplicationId).xmlText());
        }
        else
        {
            const UaString oldId = applicationObjectId();
            if (!oldId.isZeroLength())
            {
                // The entries of the old id are cleared before a new id is stored, so that no old
                // request id is left behind under it.
                writeIdSetting(oldId, "CertificateStatus", UaString(""));
                writeIdSetting(oldId, "RequestId", UaString(""));
                writeSetting("ApplicationObjectId", UaString(""));
            }
            writeSetting("LastTrustListUpdate", nullTimeText());
            UaSdkTrace::logInfo("UaGDSHelper::registerApplication: Application not registered, try to register");
            result = registerApplicationHelper(directory, settings);
        }
    }
    disconnect();
    return result;
}

// Registers the configured record and stores the id the GDS assigned. Only the id is written: with
// no CertificateStatus under the new id, the next updateCertificate() starts with a signing
// request.
UaStatus UaGDSHelper::registerApplicationHelper(UaCertificateDirectoryObject& directory, ServiceSettings& settings)
{
    UaNodeId applicationId;
    const UaStatus status = directory.registerApplication(settings, m_record, applicationId);
    if (status.isBad())
    {
        logFailure("UaGDSHelper::registerApplicationHelper: CertificateDirectory::registerApplication failed", status);
        return status;
    }
    const UaString idText = applicationId.xmlText();
    UaSdkTrace::logInfo("UaGDSHelper::registerApplicationHelper: registration succeeded, ApplicationId is %s",
                        idText.utf8Text());
    writeSetting("ApplicationObjectId", idText);
    return OpcUa_Good;
}

// Removes the registration at the GDS first and the local settings afterwards. With localOnly
// there is no connection at all and only the settings are cleared, for example when the GDS is
// gone for good.
UaStatus UaGDSHelper::unregisterApplication(bool localOnly)
{
    if (!m_callback)
    {
        return OpcUa_BadInvalidState;
    }
    const UaNodeId id = UaNodeId::parseXmlText(applicationObjectId());
    UaStatus status;
    if (!localOnly)
    {
        status = connect(UaString(), UaString());
        if (status.isBad())
        {
            return status;
        }
        UaCertificateDirectoryObject directory(m_session);
        ServiceSettings settings = callSettings();
        status = directory.unregisterApplication(settings, id);
        if (status.isBad())
        {
            // The registration stays: clearing it without the GDS is the caller's choice (localOnly).
            logFailure("UaGDSHelper::unregisterApplication: CertificateDirectory::unregisterApplication failed", status);
            disconnect();
            return status;
        }
        else
        {
            UaSdkTrace::logInfo("UaGDSHelper::unregisterApplication: CertificateDirectory::unregisterApplication succeeded");
        }
    }
    // The text is taken from the id parsed at the start, so the entries can be addressed
    // independently of the ApplicationObjectId that is blanked below.
    const UaString idText = id.xmlText();
    writeIdSetting(idText, "CertificateStatus", UaString(""));
    writeIdSetting(idText, "RequestId", UaString(""));
    writeSetting("ApplicationObjectId", UaString(""));
    writeSetting("LastTrustListUpdate", nullTimeText());
    writeSetting("LastCertificateUpdate", nullTimeText());
    if (!localOnly)
    {
        disconnect();
    }
    return status;
}

// ---- certificate update

UaPkiRsaKey UaGDSHelper::readPrivateKey() const
{
    // No password is passed as a null pointer rather than as an empty text, which keeps "no
    // password" apart from "empty password".
    return UaPkiRsaKey::fromPEMFile(m_privateKeyFile,
                                    m_privateKeyPassword.isZeroLength() ? nullptr : m_privateKeyPassword.utf8Text());
}

// Checks a certificate from the GDS and makes it the current one. The checks run before the write,
// and m_certificate changes only after the write, so a false result leaves the member as it was.
bool UaGDSHelper::storeReceivedCertificate(const UaByteString& bytes)
{
    const UaPkiCertificate received = UaPkiCertificate::fromDER(bytes);
    if (received.isNull())
    {
        UaSdkTrace::logError("UaGDSHelper::updateCertificate: the certificate from the GDS does not decode");
        return false;
    }
    // The signing request was made with the key on disk, and that key stays in use. A certificate
    // for any other key would leave a pair of files with which no secure connection can be opened.
    const UaPkiRsaKey key = readPrivateKey();
    if (!key.isValid() || !received.publicKey().matchesPrivateKey(key.privateKey()))
    {
        UaSdkTrace::logError("UaGDSHelper::updateCertificate: the certificate from the GDS does not match the store key");
        return false;
    }
    // Sessions on the store announce the registered application URI; the certificate must carry it.
    if (received.extensionInfo().uri != m_record.applicationUri())
    {
        UaSdkTrace::logError("UaGDSHelper::updateCertificate: the certificate from the GDS names another application URI");
        return false;
    }
    if (!replaceFile(m_certificateFile, received.derByteString()))
    {
        UaSdkTrace::logError("UaGDSHelper::updateCertificate: the certificate file could not be written");
        return false;
    }
    m_certificate = received;
    return true;
}

// Does one step of the certificate update and reports when to call again. A typical course: the
// first run sends the signing request, asks for the result at once and returns OpcUa_BadContinue
// with the poll interval. A later run finds StartedSigningRequest, fetches the certificate and
// stores it. From then on the runs only ask whether a renewal is due.
UaStatus UaGDSHelper::updateCertificate(int* nextIntervalMs)
{
    if (!nextIntervalMs)
    {
        return OpcUa_BadInvalidArgument;
    }
    *nextIntervalMs = m_intervals.poll;
    if (!m_callback)
    {
        *nextIntervalMs = m_intervals.retry;
        return OpcUa_BadInvalidState;
    }
    const UaString idText = applicationObjectId();
    if (idText.isZeroLength())
    {
        return OpcUa_BadInvalidState;
    }
    // Set when the GDS refused access in an earlier run. The callback must then supply the user
    // before the next connection; if it does not, no connection is tried.
    if (m_userRequired)
    {
        if (!m_callback->requiresUserAuthentication(m_user, m_password))
        {
            *nextIntervalMs = m_intervals.retry;
            UaSdkTrace::logError("UaGDSHelper::updateCertificate: User required but no user provided");
            return OpcUa_BadInvalidState;
        }
        // Cleared before the new credentials are proven; a further refusal by the GDS sets it
        // again.
        m_userRequired = false;
    }
    UaStatus status = connect(m_user, m_password);
    if (status.isBad())
    {
        return status;
    }
    const UaNodeId applicationId = UaNodeId::parseXmlText(idText);
    // Null ids for group and type leave the choice of the default to the GDS.
    const UaNodeId null;
    UaString state = idSetting("CertificateStatus");
    {
        UaCertificateDirectoryObject directory(m_session);
        ServiceSettings settings = callSettings();

        // The three states that need a new signing request: nothing requested yet under this id,
        // the application's own certificate, or a renewal announced by an earlier run.
        if (state.isZeroLength() || state == UaString("OwnCertificate") || state == UaString("UpdateRequired"))
        {
            // Read from the file and not taken from m_certificate, because another instance may
            // have replaced the file since.
            const UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(m_certificateFile);
            const UaPkiRsaKey key = readPrivateKey();
            // The request takes its data from the current certificate and is signed with the
            // current private key, so a renewal changes the certificate but not the key.
            UaPkiCSR request =
                UaPkiCSR::fromCertificate(certificate, key.privateKey(), UaPkiCertificate::Signature_Sha256);
            UaNodeId requestId;
            status = directory.startSigningRequest(settings, applicationId, null, null,
                                                   UaByteString(request.derBytes()), requestId);
            if (status.statusCode() == OpcUa_BadNotFound)
            {
                logFailure("UaGDSHelper::updateCertificate: CertificateDirectory::startSigningRequest failed", status);
                markUnregistered();
            }
            else if (status.isBad())
            {
                logFailure("UaGDSHelper::updateCertificate: CertificateDirectory::startSigningRequest failed", status);
                if (status.statusCode() == OpcUa_BadUserAccessDenied)
                {
                    m_userRequired = true;
                    *nextIntervalMs = m_intervals.poll;
                }
                else
                {
                    *nextIntervalMs = m_intervals.retry;
                }
            }
            else
            {
                // Changing the local copy as well makes the next block run in this same call, so a
                // GDS that signs at once is served without waiting an interval. The stored state
                // and request id let a later run continue after a restart.
                state = "StartedSigningRequest";
                writeIdSetting("CertificateStatus", state);
                writeIdSetting("RequestId", requestId.xmlText());
                *nextIntervalMs = m_intervals.poll;
            }
        }

        if (state == UaString("StartedSigningRequest"))
        {
            const UaNodeId requestId = UaNodeId::parseXmlText(idSetting("RequestId"));
            UaByteString certificate;
            UaByteString privateKey;
            UaByteStringArray issuers;
            status = directory.finishRequest(settings, applicationId, requestId, certificate, privateKey, issuers);
            const OpcUa_StatusCode code = status.statusCode();
            // Not an error: the request still waits at the GDS. OpcUa_BadContinue tells the caller
            // so, the stored state stays, and the poll interval set at the start applies.
            if (code == OpcUa_BadNothingToDo)
            {
                UaSdkTrace::logData("UaGDSHelper::updateCertificate: CertificateDirectory::finishRequest not yet completed");
                status = OpcUa_BadContinue;
            }
            else if (code == OpcUa_BadNotFound)
            {
                logFailure("UaGDSHelper::updateCertificate: CertificateDirectory::finishRequest failed", status);
                markUnregistered();
            }
            else if (code == OpcUa_BadUserAccessDenied)
            {
                logFailure("UaGDSHelper::updateCertificate: CertificateDirectory::finishRequest failed", status);
                m_userRequired = true;
                *nextIntervalMs = m_intervals.poll;
            }
            else if (isCommunicationFailure(code))
            {
                // The GDS may still hold the request (or have signed it): the next run asks again.
                logFailure("UaGDSHelper::updateCertificate: CertificateDirectory::finishRequest failed", status);
                *nextIntervalMs = m_intervals.poll;
            }
            else if (status.isBad())
            {
                logFailure("UaGDSHelper::updateCertificate: CertificateDirectory::finishRequest failed", status);
                // A null time means that no certificate from the GDS was stored so far. Going back
                // to OwnCertificate drops the failed request, and the next run sends a new one.
                if (lastCertificateUpdate().isNull())
                {
                    writeIdSetting("CertificateStatus", "OwnCertificate");
                }
                else
                {
                    OpcUa_Boolean updateRequired = OpcUa_False;
                    status = directory.getCertificateStatus(settings, applicationId, null, null, updateRequired);
                    if (status.statusCode() == OpcUa_BadNotFound)
                    {
                        logFailure("UaGDSHelper::updateCertificate: CertificateDirectory::getCertificateStatus failed",
                                   status);
                        markUnregistered();
                    }
                    else if (status.isBad() || !updateRequired)
                    {
                        writeIdSetting("CertificateStatus", "CertificateUpdated");
                    }
                    else
                    {
                        writeIdSetting("CertificateStatus", "StartedSigningRequest");
                    }
                }
                *nextIntervalMs = m_intervals.check;
            }
            else if (!storeReceivedCertificate(certificate))
            {
                // The state stays, so the store keeps a certificate that matches its key.
                status = OpcUa_BadCertificateInvalid;
                *nextIntervalMs = m_intervals.retry;
            }
            else
            {
                // Updated together with m_certificate, so that both members of the baseline
                // describe the same certificate.
                m_lastCertificateUpdate = UaDateTime::utcNow();
                UaSdkTrace::logInfo("UaGDSHelper::updateCertificate: client certificate updated");
                m_callback->certificateUpdated();
                writeIdSetting("CertificateStatus", "CertificateUpdated");
                // Other instances that share the settings see this newer time and read the
                // certificate file again through adoptChangedCertificate().
                writeSetting("LastCertificateUpdate", m_lastCertificateUpdate.isoText());
                *nextIntervalMs = m_intervals.check;
            }
        }
        else if (state == UaString("CertificateUpdated"))
        {
            OpcUa_Boolean updateRequired = OpcUa_False;
            status = directory.getCertificateStatus(settings, applicationId, null, null, updateRequired);
            if (status.isBad())
            {
                logFailure("UaGDSHelper::updateCertificate: CertificateDirectory::getCertificateStatus failed", status);
                if (status.statusCode() == OpcUa_BadNotFound)
                {
                    markUnregistered();
                }
            }
            else if (updateRequired)
            {
                // Only noted here. The signing request follows in the next run, when this state is
                // handled like OwnCertificate.
                writeIdSetting("CertificateStatus", "UpdateRequired");
                *nextIntervalMs = m_intervals.updateRequired;
            }
            else
            {
                // The GDS is content, but the certificate may have been renewed by another
                // instance, in which case this helper still holds the old one.
                adoptChangedCertificate("updateCertificate");
                *nextIntervalMs = m_intervals.check;
            }
        }
    }
    disconnect();
    return status;
}

// ---- trust list

UaStatus UaGDSHelper::updateTrustList(bool keepExistingFiles)
{
    if (!m_callback)
    {
        return OpcUa_BadInvalidState;
    }
    const UaString idText = applicationObjectId();
    if (idText.isZeroLength())
    {
        return OpcUa_BadInvalidState;
    }
    // Connects anonymously, unlike updateCertificate(), which uses the credentials kept from the
    // registration.
    UaStatus status = connect(UaString(), UaString());
    if (status.isBad())
    {
        return status;
    }
    const UaNodeId applicationId = UaNodeId::parseXmlText(idText);
    const UaNodeId null;
    UaStatus saved;
    {
        UaCertificateDirectoryObject directory(m_session);
        ServiceSettings settings = callSettings();
        UaSdkTrace::logInfo("UaGDSHelper::updateTrustList: get trust list from GDS");
        UaNodeId trustListId;
        // Numeric id 0 in namespace 0 is the null node id, so this too asks for the default
        // certificate group.
        status = directory.getTrustList(settings, applicationId, UaNodeId(0, 0), trustListId);
        if (status.isBad())
        {
            logFailure("UaGDSHelper::updateTrustList: CertificateDirectory::getTrustList failed", status);
            disconnect();
            return status;
        }
        UaSdkTrace::logInfo("UaGDSHelper::updateTrustList: load trust list from GDS");
        UaTrustListValue trustList;
        {
            // Its own block ends the trust list object as soon as the list is read, while the
            // session still exists.
            UaTrustListObject object(m_session);
            status = object.readTrustList(settings, trustListId, UaTrustListObject::Masks_All, trustList);
        }
        if (status.isBad())
        {
            logFailure("UaGDSHelper::updateTrustList: reading the trust list failed", status);
            disconnect();
            return status;
        }
        UaSdkTrace::logInfo("UaGDSHelper::updateTrustList: store trust list on disk");
        // The result goes to a variable of its own because status is reused below. A failed save
        // does not end the method, as the certificate check does not depend on it.
        saved = UaTrustListObject::saveTrustListAsFiles(m_trustedCrlFolder, m_trustedCertificateFolder,
                                                        m_issuerCrlFolder, m_issuerCertificateFolder, trustList,
                                                        keepExistingFiles ? OpcUa_True : OpcUa_False);
        if (saved.isBad())
        {
            logFailure("UaGDSHelper::updateTrustList: storing trust list on disk failed", saved);
        }
        else
        {
            UaSdkTrace::logInfo("UaGDSHelper::updateTrustList: finished writing the trust list to disk");
            // Written only after a successful save, so the time tells the age of the files on disk
            // and not that of the last attempt.
            writeSetting("LastTrustListUpdate", UaDateTime::utcNow().isoText());
        }

        OpcUa_Boolean updateRequired = OpcUa_False;
        // Uses the open connection to check the certificate as well. The outcome is only recorded:
        // a renewal is left to updateCertificate(), which finds UpdateRequired in the settings.
        status = directory.getCertificateStatus(settings, applicationId, null, null, updateRequired);
        if (status.isBad())
        {
            logFailure("UaGDSHelper::updateTrustList: CertificateDirectory::getCertificateStatus failed", status);
            if (status.statusCode() == OpcUa_BadNotFound)
            {
                markUnregistered();
            }
        }
        else if (updateRequired)
        {
            writeIdSetting("CertificateStatus", "UpdateRequired");
        }
        else
        {
            adoptChangedCertificate("updateTrustList");
        }
    }
    disconnect();
    // A failed save must not pass for success.
    return saved.isBad() ? saved : status;
}
