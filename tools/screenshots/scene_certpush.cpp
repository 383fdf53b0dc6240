// The certificate push document against the test server after its certificate groups were read:
// the default application group's types and trust list.
#include "scene.h"

#include "testappinterface.h"
#include "testserver.h"

#include <qzengdspushwidget.h>

#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>
#include <uabase/uastructurearrays.h>
#include <uawidgets/qzentrustlistmanager.h>
#include <uawidgets/qzenuastring.h>

#include <uabase/uabytestring.h>

#include <QApplication>
#include <QFile>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <memory>

namespace {

// The DisplayName attribute read through the server's session, as the application's type cache
// answers off the GUI thread.
QString readDisplayName(UaClientSdk::UaSession* session, const UaNodeId& nodeId)
{
    // Without a session the name is empty, which is also the answer for every failure below.
    if (!session)
        return QString();
    UaReadValueIds ids;
    ids.allocate(1);
    nodeId.copyOut(&ids[0].NodeId);
    ids[0].AttributeId = 4; // DisplayName
    UaClientSdk::ServiceSettings settings;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    // The order of the tests matters: the length is checked before values[0] is touched, and the
    // data type before the LocalizedText member of the value union is read. The null check comes
    // last because a value of the right type may still carry no text object.
    if (!session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood() ||
        values.length() != 1 || values[0].Value.Datatype != OpcUaType_LocalizedText || !values[0].Value.Value.LocalizedText)
        return QString();
    return Qzen::toQString(values[0].Value.Value.LocalizedText->Text);
}

// Offers one session to the widget under server id 0. The application object owns the session, so
// the raw pointer returned by session() stays valid as long as the object does.
class PushApp : public kestrova::test::TestAppInterface
{
public:
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 0 ? m_session.get() : nullptr; }
    // Reads from the server on each call and blocks until the answer is there. For any id other
    // than 0, session() gives null and the name comes back empty.
    QString nodeDisplayName(unsigned int id, const UaNodeId& nodeId, bool) const override
    {
        return readDisplayName(session(id), nodeId);
    }
    std::unique_ptr<UaClientSdk::UaSession> m_session;
};

// Made by the object proxy tests' script: a test CA, the server's and the client's certificates.
const char* const kCertDir = KESTROVA_BINARY_DIR "/tests/uaclient_objects/certs";

// A file that cannot be opened yields an empty byte string instead of an error, so a missing
// certificate shows up only later, when the connection is attempted.
UaByteString fileBytes(const QString& path)
{
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return UaByteString(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.constData()));
}

// Basic256Sha256 SignAndEncrypt as the test server's administrator.
UaStatus connectAdmin(UaClientSdk::UaSession& session, const std::string& url)
{
    const QString dir = QLatin1String(kCertDir);
    // The relative part is appended as it is and therefore has to start with a slash.
    auto path = [&dir](const char* relative) { return UaString((dir + QLatin1String(relative)).toUtf8().constData()); };
    UaClientSdk::SessionSecurityInfo security;
    security.setupOpenSslCertificateStore(path("/pki/trusted/crl"), path("/pki/trusted/certs"), path("/pki/issuers/crl"),
                                          path("/pki/issuers/certs"));
    security.readClientCertificateFiles(path("/certs/client.der"), path("/keys/client.pem"), UaString());
    security.SecurityPolicy = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    security.MessageSecurityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
    // An encrypted channel needs the server's public key before the first message is sent. The
    // certificate is read from the generated files, so no endpoint query is needed beforehand.
    security.ServerCertificate = fileBytes(dir + QStringLiteral("/certs/server.der"));
    security.useUserNameIdentity("admin", "admin-password");
    UaClientSdk::SessionConnectInfo info;
    // OPC UA expects the application URI to equal the one in the client's certificate, so this
    // text and the generated certificate have to be changed together.
    info.ApplicationUri = "urn:kestrova:objectstest";
    info.ApplicationName = "Kestrova";
    info.ProductUri = "urn:kestrova:objectstest";
    info.SessionName = "Kestrova";
    info.ConnectTimeout = 20000;
    info.InternalServiceCallTimeout = 20000;
    return session.connect(UaString(url.c_str()), info, security, nullptr);
}

// Keeps the event loop turning while it polls, since the widgets need it to receive their results.
// After 30 seconds it gives up and returns the last state of the condition, so false means a
// timeout.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

KESTROVA_SCENE(certpush)
{
    // Statics are destroyed in reverse order, so the application and its session go before the
    // server they are connected to.
    static std::unique_ptr<kestrova::test::TestServer> server;
    static PushApp app;
    if (!app.m_session) {
        UaStackSetup::initialize();
        std::string error;
        const std::string certs = kCertDir;
        // The single quotes keep paths with spaces together in the shell. A non-zero exit code of
        // the script ends the scene with null, which main counts as a failure.
        const std::string make = "bash '" KESTROVA_SOURCE_DIR "/tests/uaclient_objects/make_object_certs.sh' '" + certs + "'";
        if (std::system(make.c_str()) != 0)
            return nullptr;
        // The server's PKI knows the test CA, which issued the client's certificate.
        static QTemporaryDir pki;
        // QFile::copy does not create missing folders, so the folder has to be made before the CA
        // certificate is copied into it.
        QDir().mkpath(pki.filePath(QStringLiteral("issuers/certs")));
        QFile::copy(QString::fromStdString(certs + "/ca/ca.der"), pki.filePath(QStringLiteral("issuers/certs/ca.der")));
        // The server gets the certificate and key from the same generated set that connectAdmin()
        // uses for the client side. Basic256Sha256 has to stay in the policy list, because
        // connectAdmin() asks for exactly that policy.
        server = kestrova::test::TestServer::start(
            {"--security-policies", "None,Basic256Sha256", "--certificate", certs + "/certs/server.pem", "--private-key",
             certs + "/keys/server.pem", "--pki", pki.path().toStdString(), "--extension",
             KESTROVA_SOURCE_DIR "/tests/server/server_objects.js"},
            &error);
        if (!server) {
            std::fprintf(stderr, "certpush: test server: %s\n", error.c_str());
            return nullptr;
        }
        app.m_session = std::make_unique<UaClientSdk::UaSession>();
        const UaStatus status = connectAdmin(*app.m_session, server->endpointUrl());
        if (!status.isGood()) {
            std::fprintf(stderr, "certpush: connect: %s\n", status.displayText().utf8Text());
            return nullptr;
        }
        // The id has to be 0, the only one for which PushApp::session() returns the session.
        app.addServer(0, QStringLiteral("Kestrova Test Server"));
    }
    auto* view = new QzenGDSPushWidget(&app);
    // Both children are found by object name, so renaming them in the widget's form requires the
    // same change here.
    auto* types = view->findChild<QComboBox*>(QStringLiteral("comboBox_certificateType"));
    auto* trustList = view->findChild<QzenTrustListManager*>(QStringLiteral("trustListManager"));
    // Being idle is not enough, as the view may be idle before its first read has begun; a filled
    // type list shows that results have arrived. After a timeout the view is photographed as it
    // stands.
    waitUntil([=]() { return types->count() > 0 && !view->isBusy() && !trustList->isBusy(); });
    return view;
}
