/*
 * Shows the certificate question and the certificate manager on a temporary certificate store.
 * Both scenes call makeStore() first, which creates the folders and fills them with certificates
 * that share one key, and then hand paths below storeDir() to their widget. The folder, the key
 * and the security settings are statics because the widgets are shown only after the scene
 * function has returned.
 */
#include "scene.h"

#include <app/qzencertificatedialog.h>
#include <app/qzencertificatemanager.h>

#include <uabase/uastacksetup.h>
#include <uaclient/uaclientsettings.h>
#include <uapkicpp/uapkikey.h>

#include <QDir>
#include <QIcon>
#include <QTemporaryDir>

namespace {

// Created on first use and removed when the process ends, so the paths stay valid for as long as a
// widget may read them.
QTemporaryDir& storeDir()
{
    static QTemporaryDir dir;
    return dir;
}

// The tail is relative and has no leading slash, as in "trusted/certs".
QString storePath(const QString& tail)
{
    return storeDir().path() + QLatin1Char('/') + tail;
}

// Generating an RSA key is slow, so one 2048-bit key serves every certificate here. It is also
// what makes the own certificate and the private key file in the store a matching pair.
const UaPkiRsaKey& sceneKey()
{
    static const UaPkiRsaKey key(2048);
    return key;
}

// Takes both limits in days and converts them to seconds: a toDays of 10 becomes 864000. Negative
// values lie in the past, so -800 and -20 describe a certificate that has already run out.
UaPkiCertificate sceneCertificate(const char* commonName, const char* uri, qint64 fromDays, qint64 toDays)
{
    UaPkiExtensionInfo info;
    info.uri = uri;
    info.validFromOffset = fromDays * 24 * 3600;
    info.validTime = toDays * 24 * 3600;
    // The array needs its length before element 0 can be written; copyOut then puts a copy of the
    // string into that element.
    info.dnsNames.setLength(1);
    UaString("plant-server").copyOut(&info.dnsNames[0]);
    info.ipAddresses.setLength(1);
    UaString("192.168.10.40").copyOut(&info.ipAddresses[0]);
    UaPkiDistinguishedName name;
    name.commonName = commonName;
    name.organization = "Tessvale Plant Engineering";
    name.locality = "Hamburg";
    name.country = "DE";
    // No issuer is passed and the only key is the subject's own, so the result is self-signed.
    return UaPkiCertificate(info, name, sceneKey(), false, UaPkiCertificate::Signature_Sha256);
}

// Writes binary DER. The target folder has to exist already, which is why makeStore() creates the
// folders first.
void write(const UaPkiCertificate& certificate, const QString& tail)
{
    certificate.toDERFile(UaString(storePath(tail).toUtf8().constData()));
}

// Either scene may run first or alone, so both call this; the flag makes the second call return
// without rewriting the files.
void makeStore()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    UaStackSetup::initialize();
    for (const char* folder : {"own/certs", "own/private", "trusted/certs", "trusted/crl", "issuers/certs",
             "issuers/crl", "rejected", "tls_issuers/certs", "tls_issuers/crl"})
        QDir().mkpath(storePath(QLatin1String(folder)));
    write(sceneCertificate("Kestrova@workstation", "urn:workstation:Tessvale:Kestrova", -30, 700), "own/certs/kestrova.der");
    // The certificate written just above was made with this same key, so the two files belong
    // together.
    sceneKey().toPEMFile(UaString(storePath("own/private/kestrova_key.pem").toUtf8().constData()), nullptr);
    write(sceneCertificate("Line 3 PLC", "urn:line3:plc", -100, 600), "trusted/certs/Line 3 PLC.der");
    write(sceneCertificate("Packaging Server", "urn:packaging:server", -300, 10), "trusted/certs/Packaging Server.der");
    write(sceneCertificate("Old Historian", "urn:old:historian", -800, -20), "trusted/certs/Old Historian.der");
    write(sceneCertificate("Unknown Gateway", "urn:unknown:gateway", -5, 365), "rejected/Unknown Gateway.der");
}

} // namespace

// The question for an untrusted self-signed server certificate.
KESTROVA_SCENE(certificate_validation_dialog)
{
    makeStore();
    // The dialog receives the address of this object and is used after the function returns, so a
    // local variable would leave it with a dangling pointer.
    static UaClientSdk::SessionSecurityInfo security;
    security.setupOpenSslCertificateStore(UaString(storePath("trusted/crl").toUtf8().constData()),
        UaString(storePath("trusted/certs").toUtf8().constData()),
        UaString(storePath("issuers/crl").toUtf8().constData()),
        UaString(storePath("issuers/certs").toUtf8().constData()));
    // This certificate is deliberately kept out of the store: none of the folders set up above
    // contains it, so a lookup there cannot find it. Its URI and DNS name agree with the URL and
    // application URI given to the dialog, which leaves trust as the open question.
    const UaPkiCertificate server = sceneCertificate("Plant Server", "urn:plant-server:ua", -1, 365);
    return new QzenCertificateDialog(QStringLiteral("opc.tcp://plant-server:4840"), QStringLiteral("Plant Server"),
        QStringLiteral("urn:plant-server:ua"), server.derByteString(), &security);
}

// The own store with trusted, expiring, expired and rejected certificates.
KESTROVA_SCENE(certificate_manager)
{
    makeStore();
    QzenCertificateStoreInfo info;
    info.trustedCertificateFolder = storePath("trusted/certs");
    info.trustedCrlFolder = storePath("trusted/crl");
    info.issuerCertificateFolder = storePath("issuers/certs");
    info.issuerCrlFolder = storePath("issuers/crl");
    info.tlsIssuerCertificateFolder = storePath("tls_issuers/certs");
    info.tlsIssuerCrlFolder = storePath("tls_issuers/crl");
    info.rejectedFolder = storePath("rejected");
    info.certificateFile = storePath("own/certs/kestrova.der");
    info.privateKeyFile = storePath("own/private/kestrova_key.pem");
    info.certificateIcon = QIcon(QStringLiteral(":/images/kestrova_logo_16x16.png"));
    auto* manager = new QzenCertificateManager(info);
    manager->resize(900, 490);
    return manager;
}
