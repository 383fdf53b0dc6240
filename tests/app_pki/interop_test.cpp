// The certificate and key of a first start in use: a node-opcua client and our own session connect
// with them (Basic256Sha256, SignAndEncrypt) to a node-opcua server once it trusts the certificate,
// and are refused before.
#include "guitest.h"
#include "scriptedquestions.h"
#include "testserver.h"

#include <app/qzennewcertificatedlg.h>
#include <app/qzenpkistoremanager.h>

#include <uaclient/uasession.h>
#include <uabase/uastacksetup.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include "testpaths.h"

using kestrova::test::ScriptedQuestions;
using namespace UaClientSdk;

namespace {

const QString ScriptPath = QString::fromStdString(KESTROVA_SOURCE_DIR + "/tests/app_pki/interop.js");

// Accepts what the client side checks of the server (its self-signed certificate); records the rest.
class AcceptingCallback : public UaSessionCallback
{
public:
    void connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus) override {}
    bool connectError(OpcUa_UInt32, UaClient::ConnectServiceType, const UaStatus& error, bool clientSide) override
    {
        if (!clientSide)
            serverErrors.append(error.statusCode());
        return clientSide;
    }
    QList<OpcUa_StatusCode> serverErrors;
    bool keyUnreadable = false;
};

QString utf8(const UaString& text)
{
    return QString::fromUtf8(text.utf8Text());
}

UaString ua(const QString& text)
{
    return UaString(text.toUtf8().constData());
}

} // namespace

class InteropTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("node is missing");
            QSKIP("node is missing");
        }
    }

    void cleanup() { QzenPkiStoreManager::destroy(); }

    void createdCertificateConnectsOnceTrusted()
    {
        // The first start makes the certificate.
        const QString host = QHostInfo::localHostName();
        {
            ScriptedQuestions scripted;
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Welcome"));
            scripted.answerDialog(
                [](QDialog* d) {
                    auto* dialog = static_cast<QzenNewCertificateDlg*>(d);
                    dialog->setOrganization(QStringLiteral("Kestrova Interop"));
                    dialog->setDNSNames({QStringLiteral("localhost"), QHostInfo::localHostName()});
                    dialog->setIPAddresses({QStringLiteral("127.0.0.1")});
                    return int(QDialog::Accepted);
                },
                QStringLiteral("New Application Instance Certificate"));
            QVERIFY(QzenPkiStoreManager::startUp(nullptr));
            QCOMPARE(scripted.pending(), 0);
        }
        QzenPkiStoreManager* store = QzenPkiStoreManager::instance();
        const QString applicationUri = utf8(store->certificate().extensionInfo().uri);
        QCOMPARE(applicationUri, QStringLiteral("urn:%1:Tessvale:Kestrova").arg(host));

        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString pem = work.filePath(QStringLiteral("kestrova.pem"));
        QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                     {"x509", "-inform", "DER", "-in", store->certificateFile(), "-out", pem}),
            0);

        // The server, which trusts nobody yet.
        const int port = kestrova::test::TestServer::freePort();
        QProcess server;
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start(QStringLiteral("node"),
            {ScriptPath, "server", "--port", QString::number(port), "--pki", work.filePath("server-pki"),
                "--server-cert-out", work.filePath("server.der")});
        QVERIFY(server.waitForStarted(30000));
        QString url;
        QElapsedTimer timer;
        timer.start();
        QByteArray output;
        while (url.isEmpty() && timer.elapsed() < 300000 && server.state() == QProcess::Running) {
            server.waitForReadyRead(1000);
            output += server.readAllStandardOutput();
            const int at = output.indexOf("READY ");
            if (at >= 0 && output.indexOf('\n', at) > at)
                url = QString::fromUtf8(output.mid(at + 6, output.indexOf('\n', at) - at - 6));
        }
        QVERIFY2(!url.isEmpty(), output.constData());

        auto nodeClient = [&](QString* text) {
            QProcess client;
            client.start(QStringLiteral("node"),
                {ScriptPath, "client", "--url", url, "--cert", pem, "--key", store->privateKeyFile(), "--uri",
                    applicationUri, "--pki", work.filePath("client-pki")});
            client.waitForFinished(120000);
            // node-opcua may log warnings on stdout too: take the script's own verdict line.
            *text = QString();
            const QStringList lines = QString::fromUtf8(client.readAllStandardOutput()).split(QLatin1Char('\n'));
            for (const QString& line : lines) {
                if (line.startsWith(QLatin1String("CONNECTED")) || line.startsWith(QLatin1String("REFUSED")))
                    *text = line.trimmed();
            }
            if (text->isEmpty())
                *text = lines.join(QLatin1Char('\n')).trimmed();
            return client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
        };
        auto ownSession = [&](AcceptingCallback* callback) {
            SessionSecurityInfo security;
            const QString pki = store->pkiPath();
            security.setupOpenSslCertificateStore(ua(pki + "/trusted/crl"), ua(pki + "/trusted/certs"),
                ua(pki + "/issuers/crl"), ua(pki + "/issuers/certs"));
            UaStatus read = security.readClientCertificateFiles(ua(store->certificateFile()),
                ua(store->privateKeyFile()), ua(store->privateKeyPassword()));
            if (read.isBad()) {
                callback->keyUnreadable = true;
                return read;
            }
            security.SecurityPolicy = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
            security.MessageSecurityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
            QFile serverCertificate(work.filePath(QStringLiteral("server.der")));
            if (serverCertificate.open(QIODevice::ReadOnly)) {
                const QByteArray der = serverCertificate.readAll();
                security.ServerCertificate =
                    UaByteString(der.size(), reinterpret_cast<OpcUa_Byte*>(const_cast<char*>(der.constData())));
            }
            SessionConnectInfo info;
            info.ApplicationUri = ua(applicationUri);
            info.ProductUri = "urn:Tessvale:Kestrova";
            info.ApplicationName = "Kestrova";
            info.SessionName = "interop";
            info.ConnectTimeout = 20000;
            info.InternalServiceCallTimeout = 20000;
            // The test's own session: its connect asks the certificate question on this thread.
            kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
            UaSession session;
            UaStatus status = session.connect(ua(url), info, security, callback);
            if (status.isGood()) {
                ServiceSettings settings;
                session.disconnect(settings, OpcUa_True);
            }
            return status;
        };

        // Refused before the certificate is trusted.
        QString text;
        QCOMPARE(nodeClient(&text), 1);
        QVERIFY2(text.startsWith(QLatin1String("REFUSED")), qPrintable(text));
        {
            AcceptingCallback callback;
            UaStatus status = ownSession(&callback);
            QVERIFY2(status.isBad(), status.displayText().utf8Text());
            // Read and sent, then refused by the server.
            QVERIFY(!callback.keyUnreadable);
            QVERIFY(!callback.serverErrors.isEmpty());
        }

        // Trusted: both connect.
        server.write(QStringLiteral("trust %1\n").arg(store->certificateFile()).toUtf8());
        timer.restart();
        while (!output.contains("TRUSTED") && timer.elapsed() < 30000 && server.state() == QProcess::Running) {
            server.waitForReadyRead(1000);
            output += server.readAllStandardOutput();
        }
        QVERIFY2(output.contains("TRUSTED"), output.constData());
        QCOMPARE(nodeClient(&text), 0);
        QVERIFY2(text.startsWith(QLatin1String("CONNECTED")), qPrintable(text));
        {
            AcceptingCallback callback;
            UaStatus status = ownSession(&callback);
            QVERIFY2(status.isGood(), status.displayText().utf8Text());
            QVERIFY(callback.serverErrors.isEmpty());
        }

        server.closeWriteChannel();
        if (!server.waitForFinished(20000)) {
            server.kill();
            server.waitForFinished(5000);
        }
        QzenPkiStoreManager::destroy();
    }
};

KESTROVA_GUI_TEST_MAIN(InteropTest)
#include "interop_test.moc"
