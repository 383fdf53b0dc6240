/*
 * Runs flows against an OPC UA Global Discovery Server (GDS): finding, registering and removing
 * applications, and pushing a certificate and trust list signed there to a server. The methods
 * that talk to the GDS hand a job to postCall, which runs it on the worker with the session and
 * returns a closure that delivers the answer. pushServerNow is the long flow: it holds one session
 * to the GDS and one to the server, changes the GDS first, then the server, then the local agent's
 * settings file. Helpers in the unnamed namespace share its log and status, and each stage has its
 * own way back.
 */
#include "qzengdsservice.h"

#include "qzengdsagentfile.h"
#include "qzengdscalls.h"
#include "qzengdsconstants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenpluginlog.h>
#include <app/qzentypecacheinterface.h>
#include <uabase/uadatavalue.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uastructures.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uavariant.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uadiscovery.h>
#include <uaclient/uagdsdirectoryobject.h>
#include <uaclient/uaserverconfigurationobject.h>
#include <uaclient/uasession.h>
#include <uaclient/uatrustlistobject.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkicsr.h>
#include <uapkicpp/uapkikey.h>
#include <uawidgets/qzensavefile.h>
#include <uawidgets/qzenuastring.h>

#include <opcua_identifiers.h>
#include <opcua_statuscodes.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QDateTime>
#include <QMap>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QMetaObject>
#include <QThread>

using namespace UaClientSdk;
using Qzen::toQString;
using Qzen::toUaString;

namespace {

// Both numbers are node ids used with namespace index 0. The group serves every group argument
// sent to the server after its certificate types are read, and the type is the fallback when the
// server lists none.
const OpcUa_UInt32 kDefaultApplicationGroup = 14156;
const OpcUa_UInt32 kRsaSha256ApplicationCertificateType = 12560;

using QzenGdsCalls::settingsWith;
using QzenGdsCalls::statusText;

// Collects the log of a flow.
struct FlowLog {
    // Borrowed, not owned: it points at the log inside the result being built, so lines gathered
    // before an early return travel with that result. The result must outlive the FlowLog.
    QVector<QzenGdsLogLine>* lines;
    void info(const QString& text, bool gds = false) { lines->append({QzenLogInformation, text, gds}); }
    void warning(const QString& text, bool gds = false) { lines->append({QzenLogWarning, text, gds}); }
    void error(const QString& text, bool gds = false) { lines->append({QzenLogError, text, gds}); }
};

// Builds the record sent to RegisterApplication. The application id stays unset, because the GDS
// assigns it and hands it back through an out parameter. copyOut puts a deep copy into each array
// slot, so the temporary strings may die at once; two discovery URLs give an array of length 2,
// none gives an empty one.
OpcUaGds::ApplicationRecordDataType recordOf(const QzenGdsPushRequest& request)
{
    OpcUaGds::ApplicationRecordDataType record;
    record.assignApplicationUri(toUaString(request.applicationUri));
    record.assignApplicationType(request.applicationType);
    UaLocalizedTextArray names;
    names.allocate(1);
    UaLocalizedText(UaString(""), toUaString(request.applicationName)).copyOut(&names[0]);
    record.assignApplicationNames(names);
    record.assignProductUri(toUaString(request.productUri));
    UaStringArray urls;
    urls.allocate(quint32(request.discoveryUrls.size()));
    for (int i = 0; i < request.discoveryUrls.size(); ++i)
        toUaString(request.discoveryUrls.at(i)).copyOut(&urls[quint32(i)]);
    record.assignDiscoveryUrls(urls);
    return record;
}

// Finds the application by URI or registers it.
UaStatus registerApplication(UaCertificateDirectoryObject& directory, quint32 timeout,
    const QzenGdsPushRequest& request, UaNodeId* applicationId, bool* newlyRegistered, FlowLog& log)
{
    ServiceSettings settings = settingsWith(timeout);
    OpcUaGds::ApplicationRecordDataTypes found;
    // The lookup comes first so that a repeated run reuses the registration instead of adding a
    // second one for the same URI. If it fails, newlyRegistered is left untouched, so callers set
    // it to false beforehand.
    UaStatus status = directory.findApplications(settings, toUaString(request.applicationUri), found);
    if (!status.isGood()) {
        log.error(QObject::tr("FindApplications returned error %1").arg(statusText(status)));
        return status;
    }
    *newlyRegistered = false;
    // One match ends the search: its id is returned with the good status of the lookup.
    // newlyRegistered stays false, which later keeps the undo steps from removing a registration
    // that this run did not make.
    if (found.length() == 1) {
        log.info(QObject::tr("Application '%1' is already registered").arg(request.applicationUri));
        *applicationId = OpcUaGds::ApplicationRecordDataType(found[0]).applicationId();
        return status;
    }
    // With two or more matches there is no ground for choosing one of the ids, so the run stops
    // here and changes nothing at the GDS.
    if (found.length() > 1) {
        log.error(QObject::tr("FindApplications returned multiple registrations for application %1")
                      .arg(request.applicationUri),
            true);
        return UaStatus(OpcUa_BadConfigurationError);
    }
    // Reached only with no match. Setting newlyRegistered on success is what entitles the caller
    // to unregister the application again when a later step fails.
    status = directory.registerApplication(settings, recordOf(request), *applicationId);
    if (status.isGood()) {
        log.info(QObject::tr("Successfully registered application '%1'").arg(request.applicationUri));
        *newlyRegistered = true;
    } else {
        log.error(QObject::tr("RegisterApplication returned error %1").arg(statusText(status)), true);
    }
    return status;
}

// FinishRequest, repeated while the GDS answers BadNothingToDo.
UaStatus finishRequest(UaCertificateDirectoryObject& directory, quint32 timeout, const UaNodeId& applicationId,
    const UaNodeId& requestId, int repeats, int pauseMs, UaByteString& certificate, UaByteStringArray& issuers,
    int* calls)
{
    ServiceSettings settings = settingsWith(timeout);
    UaStatus status;
    // The first call is not counted as a repeat: repeats = 3 allows four calls with three pauses
    // between them, so a pause of 1000 ms adds at most three seconds of waiting. repeats must be 0
    // or more for a call to be made at all.
    for (int attempt = 0; attempt <= repeats; ++attempt) {
        // Tested before each pause and not before the first call, so a request that was just
        // started is asked for at least once.
        if (attempt > 0 && QzenWorker::stopped())
            return UaStatus(OpcUa_BadRequestCancelledByClient); // the document closed
        if (attempt > 0)
            QThread::msleep(ulong(pauseMs));
        // Received only because the call has this out parameter. The certificate was asked for
        // with a signing request, so the requester already holds the private key and this value is
        // dropped.
        UaByteString privateKey;
        status = directory.finishRequest(settings, applicationId, requestId, certificate, privateKey, issuers);
        // Counts the calls made, the failed ones included, and adds to whatever the caller's
        // counter held.
        ++*calls;
        // Every other code, good or bad, ends the loop. When the repeats run out, BadNothingToDo
        // itself goes back to the caller, which treats it like any other failure.
        if (status.statusCode() != OpcUa_BadNothingToDo)
            break;
    }
    return status;
}

// Registers the local agent, and on a first registration makes its PKI.
UaStatus registerAgent(UaSession* gdsSession, UaCertificateDirectoryObject& directory, quint32 timeout,
    const QzenGdsPushRequest& request, FlowLog& log)
{
    // The host name makes the agent's URI different per machine: host pc7 puts "pc7" right after
    // "urn:". A later run on the same host builds the same URI and so finds the earlier
    // registration. The URI and host name also go into the agent's certificates.
    const QString host = QHostInfo::localHostName();
    QzenGdsPushRequest agent;
    agent.applicationUri = QStringLiteral("urn:%1:Tessvale:Kestrova:GdsAgent").arg(host);
    agent.applicationName = QObject::tr("KestrovaGdsAgent@%1").arg(host);
    agent.productUri = QStringLiteral("urn:Tessvale:Kestrova:GdsAgent");
    agent.applicationType = OpcUa_ApplicationType_Client;
    UaNodeId applicationId;
    bool created = false;
    UaStatus status = registerApplication(directory, timeout, agent, &applicationId, &created, log);
    if (!status.isGood()) {
        log.error(QObject::tr("Registering the agent at the GDS returned %1").arg(statusText(status)));
        return status;
    }
    // A new registration of the agent removed again, and said so.
    const auto unregisterAgent = [&]() {
        ServiceSettings settings = settingsWith(timeout);
        // Called only when this run created the registration: the early failures test created
        // first, and the code below the early return is reached only with created true. An older
        // registration is therefore never removed here.
        const UaStatus removed = directory.unregisterApplication(settings, applicationId);
        if (removed.isGood())
            log.info(QObject::tr("The agent's new registration at the GDS was removed again"), true);
        else
            log.error(QObject::tr("UnregisterApplication returned error %1: the agent stays registered at the GDS")
                          .arg(statusText(removed)),
                true);
    };
    const QString idKey = QStringLiteral("AgentGdsApplicationObjectId");
    bool hadId = false;
    QVariant previousId;
    {
        // The file and its lock live only inside this block, so the lock is not held during the
        // slow GDS calls that follow. undo and the last part of pushServerNow open and lock the
        // same file again for themselves.
        std::unique_ptr<QSettings> settings = QzenGdsAgent::openSettings(request.agentSettingsFile);
        if (!settings) {
            log.error(QObject::tr("The GDS agent's settings file is no regular file; nothing was written"));
            return UaStatus(OpcUa_BadConfigurationError);
        }
        QzenGdsAgent::Lock lock(*settings, request.lockTimeoutMs);
        if (!lock.acquired()) {
            log.error(QObject::tr("The GDS agent keeps its settings file locked; nothing was written"));
            if (created)
                unregisterAgent();
            return UaStatus(OpcUa_BadResourceUnavailable);
        }
        // Kept apart from the value so that undo can tell a key that was absent, which it removes,
        // from one that was present, which it sets back to its old value.
        hadId = settings->contains(idKey);
        previousId = settings->value(idKey);
        // The copy must be taken before setValue. A failed release() counts as a failed write, and
        // putBack then restores the key in the settings object.
        const QzenGdsAgent::SavedKeys before(*settings, {idKey});
        settings->setValue(idKey, toQString(applicationId.xmlText()));
        if (!lock.release()) {
            before.putBack(*settings);
            log.error(QObject::tr("The GDS agent's settings file could not be written; nothing was changed"));
            if (created)
                unregisterAgent();
            return UaStatus(OpcUa_BadInternalError);
        }
    }
    // For an agent the GDS already knew, only the id in the settings file is refreshed. No keys
    // are made and its PKI folder is not touched.
    if (!created)
        return status;

    ServiceSettings settings = settingsWith(timeout);
    // A registration undone leaves the agent's files as they were.
    auto undo = [&](const QString& text, const UaStatus& failed) {
        // text must hold one %1 for the status. The failed status is returned unchanged, so a step
        // can end with "return undo(...)" and the caller sees the cause, not the outcome of the
        // clean-up.
        log.error(text.arg(statusText(failed)));
        unregisterAgent();
        std::unique_ptr<QSettings> agentSettings = QzenGdsAgent::openSettings(request.agentSettingsFile);
        if (agentSettings) {
            QzenGdsAgent::Lock lock(*agentSettings, request.lockTimeoutMs);
            if (lock.acquired()) {
                if (hadId)
                    agentSettings->setValue(idKey, previousId);
                else
                    agentSettings->remove(idKey);
            }
            // The order in the condition matters: release() is called only when the lock was
            // acquired, and either failure gives the same message. A file that cannot be opened is
            // skipped.
            if (!lock.acquired() || !lock.release())
                log.error(QObject::tr("The GDS agent's settings file could not be written"));
        }
        return failed;
    };
    // The folder is joined without a separator, so agentPkiFolder must end with one: "/agent/pki/"
    // gives "/agent/pki/own/certs", while "/agent/pki" would give "/agent/pkiown/certs".
    // clientPkiFolder in pushServerNow is joined with a leading slash instead.
    const QString pki = request.agentPkiFolder;
    for (const char* folder :
        {"own/certs", "own/private", "trusted/crl", "trusted/certs", "issuers/crl", "issuers/certs"})
        QzenGdsAgent::makePrivateFolder(pki + QLatin1String(folder));

    // Subject and extensions are used twice, for the signing request to the GDS and for the
    // self-signed certificate, so both certificates are requested with the same name, URI, host
    // and validity.
    UaPkiDistinguishedName subject;
    subject.organization = "Kestrova";
    subject.commonName = "Kestrova GDS Push Agent";
    UaPkiExtensionInfo extensions;
    extensions.uri = toUaString(agent.applicationUri);
    extensions.dnsNames.allocate(1);
    toUaString(host).copyOut(&extensions.dnsNames[0]);
    extensions.validTime = 315360000;

    // The key pair is made locally and only the signing request goes to the GDS. The private half
    // is written to gdsagent.pem further down, once the certificate has come back.
    UaPkiRsaKey key(2048);
    UaPkiCSR csr = UaPkiCSR::create(extensions, subject, key, UaPkiCertificate::Signature_Sha256, false);
    const UaByteBuffer csrBytes = csr.derBytes();
    const UaByteString request16(csrBytes);
    UaNodeId requestId;
    // The null ids name no certificate group or type, which leaves that choice to the GDS. The
    // failures from here on go through undo, because the registration and the stored id already
    // exist.
    status = directory.startSigningRequest(settings, applicationId, UaNodeId(), UaNodeId(), request16, requestId);
    if (!status.isGood())
        return undo(QObject::tr("StartSigningRequest for the agent at the GDS returned %1"), status);
    UaByteString certificate;
    UaByteStringArray issuers;
    int calls = 0;
    status = finishRequest(directory, timeout, applicationId, requestId, request.finishRepeats, request.repeatPauseMs,
        certificate, issuers, &calls);
    if (!status.isGood())
        return undo(QObject::tr("FinishRequest for the agent at the GDS returned %1"), status);
    // The trust list is fetched before the certificate files are written. A failure in any of the
    // GDS calls therefore leaves the agent's existing certificates and keys as they were.
    UaNodeId trustListId;
    status = directory.getTrustList(settings, applicationId, UaNodeId(), trustListId);
    if (!status.isGood())
        return undo(QObject::tr("GetTrustList for the agent at the GDS returned %1"), status);
    UaTrustListObject trustListObject(gdsSession);
    UaTrustListValue trustList;
    status = trustListObject.readTrustList(settings, trustListId, UaTrustListObject::Masks_All, trustList);
    if (!status.isGood())
        return undo(QObject::tr("ReadTrustList returned error %1"), status);

    // The agent's two certificates and keys: all four written (each atomically) or none.
    UaPkiRsaKey selfKey(2048);
    const UaPkiCertificate selfSigned(extensions, subject, selfKey, false, UaPkiCertificate::Signature_Sha256);
    // The explicit size matters because DER data may contain zero bytes. This QByteArray
    // constructor makes a deep copy, so the temporary buffers may go out of scope while the list
    // is being built.
    auto bytes = [](const UaByteBuffer& buffer) {
        return QByteArray(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    };
    const QList<QzenSaveFile::File> files{
        {pki + QLatin1String("own/certs/gdsagent.der"), bytes(UaPkiCertificate::fromDER(certificate).derBytes()),
            QzenSaveFile::Mode::Public},
        {pki + QLatin1String("own/private/gdsagent.pem"), bytes(key.pemBytes(nullptr)), QzenSaveFile::Mode::Private},
        {pki + QLatin1String("own/certs/gdsagentselfsigned.der"), bytes(selfSigned.derBytes()),
            QzenSaveFile::Mode::Public},
        {pki + QLatin1String("own/private/gdsagentselfsigned.pem"), bytes(selfKey.pemBytes(nullptr)),
            QzenSaveFile::Mode::Private}};
    // All four are tested before the first is written, so an encoding that produced no bytes
    // cannot replace a good file with an empty one.
    for (const QzenSaveFile::File& file : files) {
        if (file.data.isEmpty())
            return undo(QObject::tr("The GDS agent's certificate or key could not be made (%1)"),
                UaStatus(OpcUa_BadInternalError));
    }
    // What they replace, to be put back should the trust list fail.
    QList<QzenSaveFile::File> previous;
    // The two lists describe two ways back: files that were read are written again with their old
    // content, and paths that did not exist are deleted. On a first run in an empty folder all
    // four paths land in absent and previous stays empty.
    QStringList absent;
    for (const QzenSaveFile::File& file : files) {
        QByteArray old;
        if (!QFileInfo::exists(file.path))
            absent.append(file.path);
        else if (QzenSaveFile::readRegular(file.path, 1 << 20, &old))
            previous.append({file.path, old, file.mode});
    }
    QString error;
    if (!QzenSaveFile::writeAll(files, &error)) {
        log.error(QObject::tr("The GDS agent's certificates and keys could not be written: %1").arg(error));
        return undo(QObject::tr("Writing the GDS agent's PKI returned %1"), UaStatus(OpcUa_BadUserAccessDenied));
    }
    // Saved after the certificates because the four files can be put back from previous and
    // absent, while nothing here keeps a copy of the trust list folders.
    status = UaTrustListObject::saveTrustListAsFiles(toUaString(pki + QLatin1String("trusted/crl")),
        toUaString(pki + QLatin1String("trusted/certs")), toUaString(pki + QLatin1String("issuers/crl")),
        toUaString(pki + QLatin1String("issuers/certs")), trustList, OpcUa_False);
    // The files are put back first and undo then clears the registration and the stored id, so the
    // folder does not keep a new certificate for a registration that is gone.
    if (!status.isGood()) {
        if (!QzenSaveFile::writeAll(previous, &error))
            log.error(QObject::tr("The GDS agent's certificates and keys could not be written: %1").arg(error));
        for (const QString& path : absent)
            QFile::remove(path);
        return undo(QObject::tr("SaveTrustListAsFiles returned error %1"), status);
    }
    return status;
}

// A certificate from the GDS is one for the server only when it decodes, carries the public key
// of the server's signing request and names the registered ApplicationUri.
bool fitsRequest(const UaByteString& certificate, const UaByteString& signingRequest, const QString& applicationUri)
{
    const UaPkiCertificate received = UaPkiCertificate::fromDER(certificate);
    // The URI comparison is exact, including case. Both tests come before the key comparison
    // because they need no parsing of the signing request.
    if (received.isNull() || toQString(received.extensionInfo().uri) != applicationUri)
        return false;
    // d2i_X509_REQ moves the pointer it is given past the bytes it has read, so it gets this local
    // copy.
    const unsigned char* data = signingRequest.data();
    X509_REQ* parsed = d2i_X509_REQ(nullptr, &data, signingRequest.length());
    // EVP_PKEY_eq returns 1 for equal keys, 0 for different ones and negative values when they
    // cannot be compared, hence the test for exactly 1. A request that does not parse yields null
    // and short-circuits to false. Both get0 calls return borrowed pointers, so only parsed is
    // freed, and only after the comparison; freeing null does nothing.
    const bool sameKey = parsed && EVP_PKEY_eq(X509_REQ_get0_pubkey(parsed), X509_get0_pubkey(received.x509())) == 1;
    X509_REQ_free(parsed);
    return sameKey;
}

// Takes the application's description from the server's endpoints where the request has none.
void completeDescription(QzenGdsPushRequest* request, const UaEndpointDescriptions& endpoints)
{
    // The URI alone decides. If it is given, no field is touched; if it is empty, all the
    // description fields are replaced, even a name or URLs the caller did fill in. This makes a
    // second call after a successful first one harmless.
    if (!request->applicationUri.isEmpty() || endpoints.length() == 0)
        return;
    const OpcUa_ApplicationDescription& server = endpoints[0].Server;
    request->applicationUri = toQString(server.ApplicationUri);
    request->applicationName = toQString(server.ApplicationName.Text);
    request->productUri = toQString(server.ProductUri);
    request->applicationType = server.ApplicationType;
    request->discoveryUrls.clear();
    for (OpcUa_Int32 i = 0; i < server.NoOfDiscoveryUrls; ++i)
        request->discoveryUrls.append(toQString(server.DiscoveryUrls[i]));
    // A server that lists no discovery URL is registered with the URL it was reached by, so the
    // record has at least one entry.
    if (request->discoveryUrls.isEmpty())
        request->discoveryUrls.append(request->endpointUrl);
}

} // namespace

QzenGdsPushResult QzenGdsService::pushServerNow(UaSession* gdsSession, quint32 timeout, const QzenGdsPushRequest& given)
{
    // A working copy, since the description may be filled in from the server. It is declared
    // before the server session and so destroyed after it, which keeps its sessionCallback
    // reference for as long as that session exists.
    QzenGdsPushRequest request = given;
    QzenGdsPushResult result;
    FlowLog log{&result.log};
    // A null session and a session whose server lacks the GDS namespace end the same way, with
    // BadNotConnected and an empty log, before any connection to the server is tried.
    if (!gdsSession || QzenGdsCalls::namespaceIndex(gdsSession, QzenGdsIds::GdsNamespaceUri) < 0) {
        result.status = UaStatus(OpcUa_BadNotConnected);
        return result;
    }
    UaCertificateDirectoryObject directory(gdsSession);
    ServiceSettings settings = settingsWith(timeout);

    // The server to update, with the identity chosen for it.
    UaSession server;
    SessionConnectInfo connectInfo;
    connectInfo.ApplicationUri = UaString("urn:kestrova:gdsconfig");
    connectInfo.ApplicationName = UaString("Kestrova");
    connectInfo.ProductUri = UaString("urn:kestrova");
    connectInfo.SessionName = UaString("Kestrova GDS push");
    connectInfo.ConnectTimeout = timeout;
    connectInfo.InternalServiceCallTimeout = timeout;
    // A lost connection is not re-established behind the flow's back: the step that meets it fails
    // and leads to the undo path.
    connectInfo.AutomaticReconnect = false;
    SessionSecurityInfo security;
    if (!request.securityPolicyUri.isEmpty())
        security.SecurityPolicy = toUaString(request.securityPolicyUri);
    security.MessageSecurityMode = OpcUa_MessageSecurityMode(request.securityMode);
    if (request.securityMode != OpcUa_MessageSecurityMode_None) {
        // The endpoint's own certificate; the server is not checked before connecting.
        UaDiscovery discovery;
        ChannelSecurityInfo none;
        UaEndpointDescriptions endpoints;
        discovery.getEndpoints(settings, toUaString(request.endpointUrl), none, endpoints);
        for (quint32 i = 0; i < endpoints.length(); ++i) {
            // Mode and policy must both match, and the first such endpoint wins. With no match
            // ServerCertificate stays as it was constructed.
            if (endpoints[i].SecurityMode == OpcUa_MessageSecurityMode(request.securityMode)
                && toQString(endpoints[i].SecurityPolicyUri) == request.securityPolicyUri) {
                security.ServerCertificate = UaByteString(endpoints[i].ServerCertificate);
                break;
            }
        }
        // Uses the discovery answer while it is at hand. The same call after connecting fills the
        // description only if the URI is still empty, as when the mode is None and this block is
        // skipped.
        completeDescription(&request, endpoints);
        const QString pki = request.clientPkiFolder;
        security.setupOpenSslCertificateStore(toUaString(pki + QLatin1String("/trusted/crl")),
            toUaString(pki + QLatin1String("/trusted/certs")), toUaString(pki + QLatin1String("/issuers/crl")),
            toUaString(pki + QLatin1String("/issuers/certs")));
        result.status = security.readClientCertificateFiles(
            toUaString(request.clientCertificateFile), toUaString(request.clientKeyFile), UaString());
        // The session's ApplicationUri is the one of the client certificate.
        connectInfo.ApplicationUri
            = UaPkiCertificate::fromDERFile(toUaString(request.clientCertificateFile)).extensionInfo().uri;
        if (!result.status.isGood()) {
            log.error(QObject::tr("Reading the client certificate returned error %1").arg(statusText(result.status)));
            return result;
        }
    }
    security.CheckServerCertificate = false;
    if (request.userNameIdentity)
        security.useUserNameIdentity(toUaString(request.user), toUaString(request.password));
    else
        security.useAnonymousIdentity();
    result.status = server.connect(toUaString(request.endpointUrl), connectInfo, security, request.sessionCallback.get());
    if (!result.status.isGood()) {
        log.error(QObject::tr("Connecting to server '%1' returned error %2")
                      .arg(request.endpointUrl, statusText(result.status)));
        return result;
    }
    // From here on request.applicationUri is the key for the registration, for the check of the
    // issued certificate and for the agent's entry.
    completeDescription(&request, server.endpointDescriptions());
    // The flag makes disconnect repeatable: only the first call closes the session. An early
    // return can thus call it without knowing what ran before.
    bool connected = true;
    auto disconnect = [&server, &connected]() {
        if (!connected)
            return;
        connected = false;
        ServiceSettings closing;
        server.disconnect(closing, OpcUa_True);
    };

    // Works on the server being updated, while directory works on the GDS. The two sessions must
    // not be mixed up in the calls below.
    UaServerConfigurationObject configuration(&server);
    UaNodeIdArray types;
    result.status = configuration.getSupportedCertificateTypes(UaNodeId(), types);
    if (!result.status.isGood()) {
        log.error(QObject::tr("GetCertificateTypesForGroup returned error %1").arg(statusText(result.status)));
        disconnect();
        return result;
    }
    // RsaSha256ApplicationCertificateType when the server names none; of several the user picks one.
    int chosen = 0;
    // The callback is asked only when there is a real choice. With one type, or with no callback
    // set, index 0 stands.
    if (types.length() > 1 && request.chooseCertificateType) {
        QStringList names;
        for (quint32 i = 0; i < types.length(); ++i)
            names << QzenGdsCalls::certificateTypeName(UaNodeId(types[i]));
        chosen = request.chooseCertificateType(names);
    }
    // A negative index means the choice was cancelled, and one past the end is refused too: with
    // two types, 0 and 1 pass and 2 does not. With no types chosen stays 0 and passes, and the
    // fallback type below applies. Nothing has been registered yet, so disconnecting is enough.
    if (chosen < 0 || (types.length() > 0 && chosen >= int(types.length()))) {
        result.status = UaStatus(OpcUa_BadRequestCancelledByRequest);
        disconnect();
        return result;
    }
    const UaNodeId type
        = types.length() > 0 ? UaNodeId(types[quint32(chosen)]) : UaNodeId(kRsaSha256ApplicationCertificateType, 0);
    const UaNodeId group(kDefaultApplicationGroup, 0);
    UaByteString signingRequest;
    // The server makes the signing request itself, so its private key never leaves it. OpcUa_False
    // asks it to keep its present key instead of generating a new one, and the empty nonce goes
    // with that.
    result.status = configuration.createSigningRequest(
        settings, group, type, UaString(), OpcUa_False, UaByteString(), signingRequest);
    // A good status with an empty request is a failure too. The message is chosen while the status
    // is still the original one, and only then is a good status replaced, so that the caller does
    // not take the result for a success.
    if (!result.status.isGood() || signingRequest.length() <= 0) {
        log.error(result.status.isGood()
                ? QObject::tr("CreateSigningRequest returned empty signing request")
                : QObject::tr("CreateSigningRequest returned error %1").arg(statusText(result.status)));
        if (result.status.isGood())
            result.status = UaStatus(OpcUa_BadInvalidArgument);
        disconnect();
        return result;
    }

    // The document closed meanwhile: the run ends between its steps (a new registration undone).
    const auto closed = [&result]() {
        // Reports a stop and also sets the status, so a caller of closed() has only to leave by
        // the way back that suits its stage.
        if (!QzenWorker::stopped())
            return false;
        result.status = UaStatus(OpcUa_BadRequestCancelledByClient);
        return true;
    };
    if (closed()) {
        disconnect();
        return result;
    }
    // The first change at the GDS. Up to here an early return needs only disconnect; after it,
    // failures go through undo until the server has its certificate.
    result.status
        = registerApplication(directory, timeout, request, &result.applicationId, &result.newlyRegistered, log);
    if (!result.status.isGood()) {
        log.error(QObject::tr("RegisterApplicationAtGDS failed"), true);
        disconnect();
        return result;
    }
    // The way back until the server is updated. It unregisters only what this run registered, and
    // the outcome of that goes to result.unregistered and the log, while result.status keeps the
    // error of the failed step. It returns a copy of result, made after the last log line. An
    // empty text means the cause is already logged or was a stop.
    auto undo = [&](const QString& text, bool gds) {
        if (!text.isEmpty())
            log.error(text, gds);
        if (result.newlyRegistered) {
            ServiceSettings again = settingsWith(timeout);
            const UaStatus removed = directory.unregisterApplication(again, result.applicationId);
            result.unregistered = removed.isGood();
            if (removed.isGood())
                log.info(QObject::tr("The new registration of '%1' at the GDS was removed again").arg(request.applicationUri),
                    true);
            else
                log.error(QObject::tr("UnregisterApplication returned error %1: '%2' stays registered at the GDS")
                              .arg(statusText(removed), request.applicationUri),
                    true);
        }
        disconnect();
        return result;
    };

    if (closed())
        return undo(QString(), false);
    UaNodeId requestId;
    result.status = directory.startSigningRequest(
        settings, result.applicationId, UaNodeId(), UaNodeId(), signingRequest, requestId);
    if (!result.status.isGood())
        return undo(QObject::tr("StartSigningRequest returned error %1").arg(statusText(result.status)), true);
    UaByteString certificate;
    UaByteStringArray issuers;
    result.status = finishRequest(directory, timeout, result.applicationId, requestId, request.finishRepeats,
        request.repeatPauseMs, certificate, issuers, &result.finishCalls);
    if (!result.status.isGood())
        return undo(QObject::tr("FinishRequest returned error %1").arg(statusText(result.status)), true);
    // A good status from FinishRequest is not enough. The certificate is tested here, before
    // anything is written to the server, so one with a foreign key or URI ends the run while the
    // server is still unchanged.
    if (!fitsRequest(certificate, signingRequest, request.applicationUri)) {
        result.status = UaStatus(OpcUa_BadCertificateInvalid);
        return undo(QObject::tr("FinishRequest returned a certificate that does not fit the server's signing request"),
            true);
    }
    if (closed())
        return undo(QString(), false);
    UaNodeId trustListId;
    directory.getTrustList(settings, result.applicationId, UaNodeId(), trustListId);
    if (trustListId.isNullId()) {
        result.status = UaStatus(OpcUa_BadNotFound);
        return undo(QObject::tr("GetTrustList returned null NodeId"), true);
    }
    UaTrustListObject gdsTrustList(gdsSession);
    UaTrustListValue trustList;
    result.status = gdsTrustList.readTrustList(settings, trustListId, UaTrustListObject::Masks_All, trustList);
    if (!result.status.isGood())
        return undo(QObject::tr("ReadTrustList returned error %1").arg(statusText(result.status)), false);
    // The same group as in the signing request, so that trust list and certificate end up in one
    // group. This is the last lookup that can fail before the server is written to.
    const UaNodeId serverTrustList = configuration.getTrustListObjectNodeId(group);
    if (serverTrustList.isNullId()) {
        result.status = UaStatus(OpcUa_BadNotFound);
        return undo(QObject::tr("GetTrustListObjectNodeId returned null NodeId"), true);
    }
    // The last test for a closed document until the server holds its certificate. There is none
    // between the two writes below, so a close cannot stop the run with the new trust list written
    // and the old certificate still in place.
    if (closed())
        return undo(QString(), false);
    UaTrustListObject serverTrustListObject(&server);
    // The server's own lists, written back when its certificate is then refused.
    UaTrustListValue previousTrustList;
    const UaStatus readPrevious = serverTrustListObject.readTrustList(
        settings, serverTrustList, UaTrustListObject::Masks_All, previousTrustList);
    // Not fatal: the push goes on with a warning, and readPrevious is kept to decide later whether
    // the old lists can be written back.
    if (!readPrevious.isGood())
        log.warning(QObject::tr("Reading the server's trust list returned error %1; it cannot be restored if a "
                                "later step fails")
                        .arg(statusText(readPrevious)));
    OpcUa_Boolean applyRequired = OpcUa_False;
    // The trust list goes before the certificate, since it can be written back from
    // previousTrustList if the certificate is then refused.
    result.status = serverTrustListObject.writeTrustList(settings, serverTrustList, trustList, 0, applyRequired);
    if (!result.status.isGood())
        return undo(QObject::tr("WriteTrustList returned error %1").arg(statusText(result.status)), false);
    // The server says whether the write takes effect only after ApplyChanges. A failure here is
    // logged and the flow goes on to the certificate, with result.status still good.
    if (applyRequired) {
        const UaStatus applied = configuration.applyChanges(settings);
        if (!applied.isGood())
            log.error(QObject::tr("ApplyChanges after WriteTrustList returned error %1").arg(statusText(applied)));
    }
    // Reset so that the value tested after UpdateCertificate is that call's own answer and not a
    // leftover of WriteTrustList.
    applyRequired = OpcUa_False;
    result.status = configuration.updateCertificate(
        settings, group, type, certificate, issuers, UaString(), UaByteString(), applyRequired);
    if (!result.status.isGood()) {
        log.error(QObject::tr("UpdateCertificate returned error %1").arg(statusText(result.status)));
        OpcUa_Boolean restoreApply = OpcUa_False;
        // If the old lists were never read, restored takes over that bad status: nothing is
        // written and the log says that the server keeps the GDS's list. The outcome is kept out
        // of result.status, which still holds the refusal of the certificate.
        const UaStatus restored = readPrevious.isGood()
            ? serverTrustListObject.writeTrustList(settings, serverTrustList, previousTrustList, 0, restoreApply)
            : readPrevious;
        if (restored.isGood() && restoreApply) {
            const UaStatus applied = configuration.applyChanges(settings);
            if (!applied.isGood())
                log.error(QObject::tr("ApplyChanges after restoring the trust list returned error %1")
                              .arg(statusText(applied)));
        }
        if (restored.isGood())
            log.info(QObject::tr("The server's trust list was written back as it was"));
        else
            log.error(QObject::tr("The server's trust list stays replaced by the GDS's (%1)").arg(statusText(restored)));
        return undo(QString(), false);
    }
    // Stays true when the server asks for no ApplyChanges. A failed one changes only the log: the
    // server has accepted the certificate, so there is no undo and serverUpdated is set all the
    // same.
    bool applied = true;
    if (applyRequired) {
        const UaStatus applying = configuration.applyChanges(settings);
        applied = applying.isGood();
        if (!applied)
            log.error(QObject::tr("ApplyChanges after UpdateCertificate returned error %1").arg(statusText(applying)));
    }
    // The server is not needed any more: the rest concerns the GDS and local files. serverKept
    // below can therefore return without disconnecting.
    disconnect();
    if (applied)
        log.info(QObject::tr("Successfully updated certificate of server '%1'").arg(request.endpointUrl));
    else
        log.error(QObject::tr("The server '%1' holds its new certificate but has not applied it: it presents it only "
                              "once its changes are applied")
                      .arg(request.endpointUrl));
    // Has to be read together with result.status. A stop or a failure in the agent's part gives a
    // bad status while serverUpdated is true, which means that the server was changed and its
    // registration kept.
    result.serverUpdated = true;

    // From here on the server holds the certificate the GDS issued for its registration: a later
    // failure keeps that registration (removing it would leave the server a certificate of an
    // application the GDS no longer knows) and says in which state the server is.
    const auto serverKept = [&]() {
        log.error(QObject::tr("The server '%1' keeps its new certificate and the GDS's trust list and stays registered "
                              "at the GDS, but the local GDS agent does not keep it up to date; run \"Add Server\" "
                              "again for it")
                      .arg(request.endpointUrl),
            true);
        return result;
    };
    if (closed())
        return serverKept();
    // Needed before the entries are written, because on the agent's first registration this makes
    // the self-signed certificate that is loaded below.
    result.status = registerAgent(gdsSession, directory, timeout, request, log);
    if (!result.status.isGood())
        return serverKept();

    // The agent's entries: the GDS, then the server.
    std::unique_ptr<QSettings> agentFile = QzenGdsAgent::openSettings(request.agentSettingsFile);
    if (!agentFile) {
        result.status = UaStatus(OpcUa_BadConfigurationError);
        log.error(QObject::tr("The GDS agent's settings file is no regular file; nothing was written"));
        return serverKept();
    }
    // Declared after agentFile and so destroyed before it, on the early returns as well. The lock
    // covers everything from finding the entries to writing them, so the names found are still
    // right when they are used.
    QzenGdsAgent::Lock lock(*agentFile, request.lockTimeoutMs);
    if (!lock.acquired()) {
        result.status = UaStatus(OpcUa_BadResourceUnavailable);
        log.error(QObject::tr("The GDS agent keeps its settings file locked; nothing was written"));
        return serverKept();
    }
    const UaPkiCertificate agentCertificate = UaPkiCertificate::fromDERFile(
        toUaString(request.agentPkiFolder + QLatin1String("own/certs/gdsagentselfsigned.der")));
    const QString gdsUri = toQString(gdsSession->serverApplicationUri());
    // Both entries are looked up by ApplicationUri, not by URL, so a server pushed again under
    // another address updates its entry. The name is used whether or not the entry existed.
    const QzenGdsAgent::Entry gdsEntry
        = QzenGdsAgent::findEntry(*agentFile, QStringLiteral("GdsServers"), QStringLiteral("GdsServer"), gdsUri);
    const QzenGdsAgent::Entry serverEntry = QzenGdsAgent::findEntry(
        *agentFile, QStringLiteral("PushServers"), QStringLiteral("PushServer"), request.applicationUri);
    // Taken before the first write, including that of the credentials, and covers both groups, so
    // one putBack restores the GDS entry and the server entry together.
    const QzenGdsAgent::SavedKeys before(*agentFile,
        {QStringLiteral("GdsServers/") + gdsEntry.name, QStringLiteral("PushServers/") + serverEntry.name});
    // An entry named A gives the prefix "PushServers/A/" and keys such as "PushServers/A/Url".
    const QString prefix = QStringLiteral("PushServers/") + serverEntry.name + QLatin1Char('/');
    // First: an entry whose password the agent cannot get is not written at all.
    result.status = QzenGdsAgent::writeCredentials(*agentFile, prefix, request.userNameIdentity, request.user,
        request.password, agentCertificate);
    if (!result.status.isGood()) {
        log.error(QObject::tr("The password for the GDS agent could not be enciphered with its certificate (%1); "
                              "nothing was written")
                      .arg(statusText(result.status)));
        return serverKept();
    }
    // An entry the agent already has for this GDS keeps its values; only a missing one is filled
    // in.
    if (!gdsEntry.existing) {
        const QString gdsPrefix = QStringLiteral("GdsServers/") + gdsEntry.name + QLatin1Char('/');
        agentFile->setValue(gdsPrefix + QLatin1String("ApplicationUri"), gdsUri);
        agentFile->setValue(gdsPrefix + QLatin1String("Url"), toQString(gdsSession->connectedEndpointUrl()));
    }
    agentFile->setValue(prefix + QLatin1String("Name"), request.applicationName);
    agentFile->setValue(prefix + QLatin1String("ApplicationUri"), request.applicationUri);
    agentFile->setValue(prefix + QLatin1String("Url"), request.endpointUrl);
    agentFile->setValue(prefix + QLatin1String("CertificateType"), toQString(type.xmlText()));
    // Links the two groups: the server's entry refers to its GDS by entry name, so this must be
    // the name under which the GDS was found or has just been written.
    agentFile->setValue(prefix + QLatin1String("GDS"), gdsEntry.name);
    agentFile->setValue(prefix + QLatin1String("GDSApplicationObjectId"), toQString(result.applicationId.xmlText()));
    // Released explicitly because the result matters here: false means the write failed, and the
    // entries are then put back.
    if (!lock.release()) {
        before.putBack(*agentFile);
        result.status = UaStatus(OpcUa_BadInternalError);
        log.error(QObject::tr("The GDS agent's settings file could not be written; nothing was changed"));
        return serverKept();
    }
    // Set only once the file is written, so a filled name tells the caller that the agent's entry
    // exists.
    result.pushServerEntry = serverEntry.name;
    return result;
}

// m_worker is built from m_app. Members are initialized in the order of their declaration in the
// class, not in the order of this list, so m_app must stay declared before m_worker.
QzenGdsService::QzenGdsService(QzenApplicationInterface* app, QObject* parent)
    : QObject(parent), m_app(app ? app : QzenApplicationInterface::processInterface()), m_worker(m_app)
{
}

QzenGdsService::~QzenGdsService()
{
    // Jobs and their closures hold this, so the worker is closed first, while the members they use
    // still exist.
    m_worker.close();
}

void QzenGdsService::setServer(int projectServerId)
{
    // Does not cancel jobs already posted. Their closures compare the server they were posted for
    // with this value and drop the answer when the two differ.
    m_server = projectServerId;
}

UaSession* QzenGdsService::session() const
{
    // Null when no server is set, which any negative id stands for, or when there is no
    // application interface.
    return m_server >= 0 && m_app ? m_app->session(quint32(m_server)) : nullptr;
}

void QzenGdsService::runLocal(std::function<std::function<void()>()> job)
{
    // Unlike postCall this needs no server or session. The job follows the same pattern and
    // returns the closure that delivers its result.
    m_worker.postLocal(this, std::move(job));
}

void QzenGdsService::readTypeAhead(UaDataTypeDictionary* types, const UaNodeId& dataType, std::function<void()> done)
{
    // Its types stay in the cache; a continuation for a server left behind has nothing to tell.
    postCall(QString(), [types, dataType, done = std::move(done)](UaSession*, quint32) -> std::function<void()> {
        // types is captured as a plain pointer, so the dictionary must live until the job has run.
        // An empty done is allowed: postCall then has nothing to deliver.
        QzenTypeCacheInterface::readAhead(types, dataType);
        return done;
    });
}

void QzenGdsService::postCall(const QString& what, std::function<std::function<void()>(UaSession*, quint32)> job)
{
    // With no server set the job is dropped silently, so a caller gets no callback and must not
    // wait for one.
    if (m_server < 0)
        return;
    // Fixed at the time of the call, because m_server may have changed when the answer arrives.
    const int server = m_server;
    m_worker.post(this, quint32(server),
        [this, server, what, job = std::move(job)](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            std::function<void()> apply = job(&session, settings.CallTimeout);
            if (!apply)
                return {};
            // Tests the server at the time of delivery. A job posted for server 3 whose answer
            // comes after the view moved to 5 does not deliver it; a message is logged for server
            // 3 instead, or nothing when what is empty.
            return [this, server, what, apply = std::move(apply)] {
                if (server == m_server)
                    apply();
                else if (!what.isEmpty())
                    QzenPluginLog(m_logSource, server)
                        .information(tr("The answer to %1 came after the view had moved to another server; it is "
                                        "not shown").arg(what));
            };
        });
}

void QzenGdsService::load(const QzenGdsLoadOptions& options, std::function<void(const QzenGdsContents&)> done)
{
    // The copying capture is needed: options is a reference whose object may be gone when the job
    // runs. The contents are copied into the closure in the same way.
    postCall(tr("the read of the GDS"), [=](UaSession* session, quint32 timeout) -> std::function<void()> {
        const QzenGdsContents contents = loadNow(session, timeout, options);
        return [=]() { done(contents); };
    });
}

void QzenGdsService::unregisterApplication(const UaNodeId& applicationId,
    std::function<void(const UaStatus&)> settled, std::function<void(const UaStatus&)> done)
{
    const QString what = QStringLiteral("UnregisterApplication");
    postCall(what, [=](UaSession* session, quint32 timeout) -> std::function<void()> {
        // The starting value is what both callbacks receive when there is no session, so settled
        // is called in that case too.
        UaStatus status(OpcUa_BadNotConnected);
        if (session) {
            UaCertificateDirectoryObject directory(session);
            ServiceSettings settings = settingsWith(timeout);
            status = directory.unregisterApplication(settings, applicationId);
        }
        // Here, not through the apply or the event loop: a closed document drops the apply, and an
        // exit ends the loop before a queued call runs.
        settled(status);
        return [=]() { done(status); };
    });
}

void QzenGdsService::findApplications(const QString& applicationUri,
    std::function<void(const UaStatus&, const QVector<OpcUaGds::ApplicationRecordDataType>&)> done)
{
    // Passes on any number of matches, none included, and leaves the judgement to the caller,
    // unlike the registration helper, which refuses more than one. The records are copied into a
    // vector because found ends with the job.
    postCall(QStringLiteral("FindApplications"), [=](UaSession* session, quint32 timeout) -> std::function<void()> {
        UaStatus status(OpcUa_BadNotConnected);
        QVector<OpcUaGds::ApplicationRecordDataType> records;
        if (session) {
            UaCertificateDirectoryObject directory(session);
            ServiceSettings settings = settingsWith(timeout);
            OpcUaGds::ApplicationRecordDataTypes found;
            status = directory.findApplications(settings, toUaString(applicationUri), found);
            for (quint32 i = 0; i < found.length(); ++i)
                records.append(OpcUaGds::ApplicationRecordDataType(found[i]));
        }
        return [=]() { done(status, records); };
    });
}

void QzenGdsService::pushServer(const QzenGdsPushRequest& request, std::function<void(const QzenGdsPushResult&)> done)
{
    const QString what = tr("the push to %1").arg(request.endpointUrl);
    // The whole push runs as one job on the worker, with its waits between FinishRequest calls. If
    // the view moves to another server meanwhile, the push still completes, but done is not
    // called.
    postCall(what, [=](UaSession* session, quint32 timeout) -> std::function<void()> {
        const QzenGdsPushResult result = pushServerNow(session, timeout, request);
        return [=]() { done(result); };
    });
}

void QzenGdsService::registerOnly(const QzenGdsPushRequest& request, std::function<void(const QzenGdsPushResult&)> done)
{
    const QString what = tr("the registration of %1").arg(request.endpointUrl);
    postCall(what, [=](UaSession* session, quint32 timeout) -> std::function<void()> {
        QzenGdsPushResult result;
        FlowLog log{&result.log};
        if (!session) {
            result.status = UaStatus(OpcUa_BadNotConnected);
        } else {
            QzenGdsPushRequest described = request;
            // The server is asked for its description only when the caller gave no URI. That takes
            // the unsecured discovery call alone; no session to the server is opened here.
            if (described.applicationUri.isEmpty()) {
                UaDiscovery discovery;
                ServiceSettings settings = settingsWith(timeout);
                ChannelSecurityInfo security;
                UaEndpointDescriptions endpoints;
                result.status = discovery.getEndpoints(settings, toUaString(request.endpointUrl), security, endpoints);
                completeDescription(&described, endpoints);
                // Still empty means that no endpoint came back or that the server named no URI. If
                // the call itself was good, the status becomes BadNotFound, so that the failure is
                // not reported as a success.
                if (described.applicationUri.isEmpty()) {
                    if (result.status.isGood())
                        result.status = UaStatus(OpcUa_BadNotFound);
                    log.error(QObject::tr("The server '%1' could not be asked for its description: %2")
                                  .arg(request.endpointUrl, statusText(result.status)));
                }
            }
            UaCertificateDirectoryObject directory(session);
            // Skipped without a URI, because the lookup needs one. The bad status set above then
            // stays and leads to the final error line as well, so a failed description logs two
            // errors.
            if (!described.applicationUri.isEmpty())
                result.status = registerApplication(
                    directory, timeout, described, &result.applicationId, &result.newlyRegistered, log);
            if (!result.status.isGood())
                log.error(QObject::tr("RegisterApplicationAtGDS failed"), true);
        }
        return [=]() { done(result); };
    });
}
