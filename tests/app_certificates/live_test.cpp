// A node-opcua server with an untrusted self-signed certificate: our session's certificate check
// raises the validation dialog; trusting writes the certificate into trusted/certs and later
// connects ask nothing; rejecting it in the store manager makes the next connect ask again.
#include "guitest.h"
#include "scriptedquestions.h"
#include "testserver.h"

#include <app/qzencertificatechainmodel.h>
#include <app/qzencertificatedialog.h>
#include <app/qzencertificatemanager.h>
#include <uawidgets/qzencertificatemodel.h>

#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>
#include <uapkicpp/uapkikey.h>

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include "testpaths.h"

using kestrova::test::ScriptedQuestions;
using namespace UaClientSdk;

namespace {

// The script sits at a fixed place in the source tree, so the working directory of the test run
// plays no part as long as KESTROVA_SOURCE_DIR is absolute.
const QString ScriptPath = QString::fromStdString(KESTROVA_SOURCE_DIR + "/tests/app_pki/interop.js");
// Goes into our certificate in initTestCase() and into the session's connect info in connect().
// Keep one constant for both: OPC UA servers may refuse a client whose announced URI differs from
// the one in its certificate.
const char* const ApplicationUri = "urn:kestrova:certificates:test";

// The temporary UTF-8 array lives until the end of the return statement, long enough for the
// constructor to read from its pointer.
UaString ua(const QString& text)
{
    return UaString(text.toUtf8().constData());
}

// The server node's part in this test: the certificate question of the SDK raises the dialog
// (only when the certificate does not validate), and the answer is the dialog's.
class DialogCallback : public UaSessionCallback
{
public:
    // Filled in by connect() before the session uses the callback; calling it while empty would
    // throw std::bad_function_call.
    std::function<SessionSecurityInfo()> security;
    QString url;
    // Counts dialogs run, not calls of connectError(): a certificate that validates or was
    // accepted earlier leaves it at 0.
    int asked = 0;
    QzenTemporaryCertificateAcceptance* acceptance = nullptr; // the node's acceptances for this session

    void connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus) override {}
    // Returning true lets the connect go on in spite of the error, false lets it fail. Errors of
    // another kind, or reported by the server, are left to fail without a dialog.
    bool connectError(OpcUa_UInt32, UaClient::ConnectServiceType type, const UaStatus&, bool clientSide) override
    {
        if (type != UaClient::CertificateValidation || !clientSide)
            return false;
        // Declared before the dialog, which gets a pointer to it, so it is destroyed after the
        // dialog.
        SessionSecurityInfo info = security();
        QzenCertificateDialog dialog(url, QStringLiteral("Interop Server"), QStringLiteral("urn:kestrova:interop"),
            serverCertificate, &info);
        // Severity 0 means the certificate validates against the store as it is now, for instance
        // because its file is already in trusted/certs.
        if (dialog.validationSeverity() == 0)
            return true;
        if (acceptance && acceptance->isAccepted(url, serverCertificate))
            return true;
        ++asked;
        const bool accepted = Qzen::exec(&dialog) == QDialog::Accepted;
        // Recorded only for a temporary acceptance. A certificate trusted by its file needs no
        // entry, since the next validation finds it in the store.
        if (accepted && acceptance && dialog.isTemporarilyAccepted())
            acceptance->accept(url, serverCertificate);
        return accepted;
    }
    // Set by connect(). Together with the URL it is the key of a temporary acceptance, so another
    // certificate at the same URL does not match.
    UaByteString serverCertificate;
};

} // namespace

// initTestCase() builds our store, starts one server process and lets each side have the other's
// certificate; both tests then use that server and store. Qt Test runs the slots in the order of
// declaration. temporaryAcceptance() needs the server certificate to be missing from
// trusted/certs, which holds because the test before it ends with the file in rejected/.
class LiveTest : public QObject
{
    Q_OBJECT
private:
    // Holds our PKI, the server's PKI and server.der. Members are destroyed in reverse order, so
    // the process object goes before the folder that the process uses.
    QTemporaryDir m_work;
    QProcess m_server;
    QString m_url;
    QString m_pki;
    QByteArray m_serverDer;

    // Built anew for each call and holds just the store folders. connect() adds our key pair and
    // the server certificate to its own copy; the dialog uses it as it comes.
    SessionSecurityInfo security() const
    {
        SessionSecurityInfo info;
        // Within each pair the revocation list folder comes before the certificate folder; all
        // four are plain strings, so a swap would still compile.
        info.setupOpenSslCertificateStore(ua(m_pki + "/trusted/crl"), ua(m_pki + "/trusted/certs"),
            ua(m_pki + "/issuers/crl"), ua(m_pki + "/issuers/certs"));
        return info;
    }

    // One complete connect and disconnect, returning the status of the connect. An empty
    // 'presented' stands for the server's real certificate; other bytes make the client expect a
    // different one. If our own certificate or key cannot be read, that status is returned and no
    // connect is tried.
    UaStatus connect(DialogCallback* callback, const QByteArray& presented = QByteArray())
    {
        const QByteArray& certificate = presented.isEmpty() ? m_serverDer : presented;
        SessionSecurityInfo info = security();
        UaStatus read = info.readClientCertificateFiles(
            ua(m_pki + "/own/certs/kestrova.der"), ua(m_pki + "/own/private/kestrova_key.pem"), UaString());
        if (read.isBad())
            return read;
        // Signing and encrypting need a certificate on both sides, which is why our key pair is
        // read above and the server certificate is set below.
        info.SecurityPolicy = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
        info.MessageSecurityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
        info.ServerCertificate = UaByteString(
            certificate.size(), reinterpret_cast<OpcUa_Byte*>(const_cast<char*>(certificate.constData())));
        // The callback has to be complete before session.connect(), because the certificate
        // question comes during that call.
        callback->serverCertificate = info.ServerCertificate;
        callback->url = m_url;
        callback->security = [this] { return security(); };
        SessionConnectInfo connectInfo;
        connectInfo.ApplicationUri = ApplicationUri;
        connectInfo.ProductUri = "urn:Tessvale:Kestrova";
        connectInfo.ApplicationName = "Kestrova";
        connectInfo.SessionName = "certificates";
        connectInfo.ConnectTimeout = 20000;
        connectInfo.InternalServiceCallTimeout = 20000;
        // The test's own session: its connect asks the certificate question on this thread.
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
        UaSession session;
        UaStatus status = session.connect(ua(m_url), connectInfo, info, callback);
        if (status.isGood()) {
            ServiceSettings settings;
            session.disconnect(settings, OpcUa_True);
        }
        return status;
    }

    // Appends to 'output' instead of replacing it, so text read along with an earlier marker is
    // kept. A marker that is already there returns at once.
    bool waitForOutput(const QByteArray& marker, QByteArray* output)
    {
        QElapsedTimer timer;
        timer.start();
        // Gives up after 300000 ms (five minutes) or when the process has ended. Each wait lasts
        // at most a second, so both conditions are looked at again regularly.
        while (!output->contains(marker) && timer.elapsed() < 300000 && m_server.state() == QProcess::Running) {
            m_server.waitForReadyRead(1000);
            *output += m_server.readAllStandardOutput();
        }
        // Looks at the text once more, since the loop also ends by time or by the end of the
        // process.
        return output->contains(marker);
    }

private slots:
    void initTestCase()
    {
        // The stack comes first, before any key or certificate is made.
        QCOMPARE(UaStackSetup::initialize(), 0);
        QVERIFY(m_work.isValid());
        m_pki = m_work.filePath(QStringLiteral("PKI"));
        for (const char* folder :
            {"own/certs", "own/private", "trusted/certs", "trusted/crl", "issuers/certs", "issuers/crl", "rejected"})
            QVERIFY(QDir().mkpath(m_pki + "/" + folder));

        // Our own application certificate, made with our own classes.
        UaPkiRsaKey key(2048);
        QVERIFY(key.isValid());
        UaPkiExtensionInfo info;
        info.uri = ApplicationUri;
        // In seconds: 3600 * 24 * 365 = 31536000, one year.
        info.validTime = 3600 * 24 * 365;
        info.dnsNames.setLength(1);
        UaString("localhost").copyOut(&info.dnsNames[0]);
        UaPkiDistinguishedName name;
        name.commonName = "Kestrova Certificates Test";
        name.organization = "Tessvale";
        UaPkiCertificate own(info, name, key, false, UaPkiCertificate::Signature_Sha256);
        QVERIFY(!own.isNull());
        QCOMPARE(own.toDERFile(ua(m_pki + "/own/certs/kestrova.der")), 0);
        // Written without a password, which matches the empty password that connect() passes when
        // it reads the key.
        QCOMPARE(key.toPEMFile(ua(m_pki + "/own/private/kestrova_key.pem"), nullptr), 0);

        const int port = kestrova::test::TestServer::freePort();
        // Keeps the error output of node apart, so the markers are searched in standard output
        // alone.
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start(QStringLiteral("node"),
            {ScriptPath, "server", "--port", QString::number(port), "--pki", m_work.filePath("server-pki"),
                "--server-cert-out", m_work.filePath("server.der")});
        QVERIFY2(m_server.waitForStarted(30000), "node could not be started");
        QByteArray output;
        QVERIFY2(waitForOutput("READY ", &output), output.constData());
        const int at = output.indexOf("READY ");
        QVERIFY(waitForOutput("\n", &output));
        // Cuts out what stands between the marker and the line end. With "READY abc\n" the marker
        // is at 0 and the line end at 9, so mid(6, 9 - 0 - 6) gives "abc". trimmed() also drops a
        // carriage return.
        m_url = QString::fromUtf8(output.mid(at + 6, output.indexOf('\n', at) - at - 6)).trimmed();
        // The server must trust our certificate too. Waiting for its TRUSTED answer keeps the
        // first connect from running ahead of that.
        m_server.write(QStringLiteral("trust %1\n").arg(m_pki + "/own/certs/kestrova.der").toUtf8());
        QVERIFY2(waitForOutput("TRUSTED", &output), output.constData());
        QFile der(m_work.filePath("server.der"));
        QVERIFY(der.open(QIODevice::ReadOnly));
        m_serverDer = der.readAll();
        QVERIFY(!m_serverDer.isEmpty());
    }

    // Closes the server's input and gives it 20 seconds to end by itself before it is killed, so
    // that no process outlives the test run.
    void cleanupTestCase()
    {
        m_server.closeWriteChannel();
        if (!m_server.waitForFinished(20000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    // The four blocks build on each other through the files in the store: trusted, still trusted,
    // rejected, asked again. Each block has its own scripted answers and callback, so the counters
    // start at zero.
    void trustThenRejectServerCertificate()
    {
        const UaPkiCertificate serverCertificate = UaPkiCertificate::fromDER(UaByteString(
            m_serverDer.size(), reinterpret_cast<OpcUa_Byte*>(const_cast<char*>(m_serverDer.constData()))));
        QVERIFY(!serverCertificate.isNull());
        // "<trusted folder>/<common name> [<thumbprint>].der"
        const QString trustedFile = QStringLiteral("%1/trusted/certs/%2 [%3].der")
                                        .arg(m_pki, QString::fromUtf8(serverCertificate.commonName().utf8Text()),
                                            QString::fromUtf8(QCryptographicHash::hash(m_serverDer,
                                                QCryptographicHash::Sha1).toHex().toUpper()));

        // First connect: asked; "Trust Server Certificate" writes the file and the dialog turns good.
        {
            ScriptedQuestions scripted;
            scripted.answerDialog(
                [&](QDialog* d) {
                    // The static cast relies on the dialog name given with this answer below.
                    auto* dialog = static_cast<QzenCertificateDialog*>(d);
                    auto* error = dialog->findChild<QLabel*>("label_validationError");
                    auto* ok = dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
                    auto* trust = dialog->findChild<QPushButton*>("pushButton_trustServerCertificate");
                    // QVERIFY and QCOMPARE leave their function with a plain return, which does
                    // not compile in the outer lambda that returns an int. With the inner lambda a
                    // failed check skips the remaining ones, and the dialog is still answered.
                    [&] {
                        QVERIFY2(error->text().contains("BadCertificateUntrusted"), qPrintable(error->text()));
                        QCOMPARE(error->toolTip(), QStringLiteral("The Certificate is not trusted"));
                        QCOMPARE(dialog->validationSeverity(), 2);
                        QVERIFY(!ok->isEnabled());
                        QVERIFY(trust->isEnabled());
                        QVERIFY(dialog->findChild<QCheckBox*>("checkBox_override")->isEnabled());
                        // click() runs the connected slots before it returns, so the file and the
                        // new validation state can be checked right away.
                        trust->click();
                        QVERIFY(QFile::exists(trustedFile));
                        QCOMPARE(dialog->validationSeverity(), 0);
                        QCOMPARE(dialog->chainModel()->status().code(), OpcUa_Good);
                        QCOMPARE(dialog->chainModel()->serverCertificateIndex().sibling(0, 1).data().toString(),
                            QStringLiteral("Trusted"));
                        QVERIFY(ok->isEnabled());
                        QVERIFY(!trust->isEnabled());
                    }();
                    return int(QDialog::Accepted);
                },
                QStringLiteral("QzenCertificateDialog"));
            DialogCallback callback;
            const UaStatus status = connect(&callback);
            QVERIFY2(status.isGood(), status.displayText().utf8Text());
            QCOMPARE(callback.asked, 1);
            QCOMPARE(scripted.pending(), 0);
        }

        // Next connect: nothing to ask.
        {
            ScriptedQuestions scripted;
            DialogCallback callback;
            const UaStatus status = connect(&callback);
            QVERIFY2(status.isGood(), status.displayText().utf8Text());
            // No answer is scripted here: the connect has to pass on the strength of the file
            // alone.
            QCOMPARE(callback.asked, 0);
        }

        // The store manager lists it as trusted; Reject moves it to rejected/.
        {
            QzenCertificateStoreInfo info;
            info.trustedCertificateFolder = m_pki + "/trusted/certs";
            info.trustedCrlFolder = m_pki + "/trusted/crl";
            info.issuerCertificateFolder = m_pki + "/issuers/certs";
            info.issuerCrlFolder = m_pki + "/issuers/crl";
            info.rejectedFolder = m_pki + "/rejected";
            info.certificateFile = m_pki + "/own/certs/kestrova.der";
            info.privateKeyFile = m_pki + "/own/private/kestrova_key.pem";
            QzenCertificateManager manager(info);
            QzenCertificateModel* model = manager.certificateModel(0);
            auto* view = manager.findChild<QTreeView*>("treeView_trustedCerts");
            auto* proxy = static_cast<QSortFilterProxyModel*>(view->model());
            int row = -1;
            for (int i = 0; i < model->rowCount(); ++i) {
                // The column holds the full path, not just the file name, so it can be compared
                // with trustedFile directly.
                if (model->index(i, QzenCertificateModel::FilenameColumn).data().toString() == trustedFile)
                    row = i;
            }
            QVERIFY(row >= 0);
            QCOMPARE(model->index(row, 0).data().toString(), QStringLiteral("Trusted"));
            // The slot works on the view's current row. The view shows the sorted proxy, so the
            // model's index has to be mapped first.
            view->setCurrentIndex(proxy->mapFromSource(model->index(row, 0)));
            manager.sltRejectCertificate();
            QVERIFY(!QFile::exists(trustedFile));
            QVERIFY(QFile::exists(m_pki + "/rejected/" + QFileInfo(trustedFile).fileName()));
        }

        // Asked again; Cancel refuses the connect.
        {
            ScriptedQuestions scripted;
            scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); },
                QStringLiteral("QzenCertificateDialog"));
            DialogCallback callback;
            const UaStatus status = connect(&callback);
            QVERIFY(status.isBad());
            QCOMPARE(callback.asked, 1);
            QCOMPARE(scripted.pending(), 0);
        }
    }

    // Accepted for this session: the same certificate passes without a question, another one from
    // the same endpoint is asked about again.
    void temporaryAcceptance()
    {
        // Outlives the three callbacks below, as the acceptance has to be remembered from one
        // connect to the next.
        QzenTemporaryCertificateAcceptance acceptance;
        {
            ScriptedQuestions scripted;
            scripted.answerDialog(
                [](QDialog* d) {
                    // Accepts by the override box without trusting, so no file is written and the
                    // second connect passes through the acceptance object.
                    d->findChild<QCheckBox*>("checkBox_override")->setChecked(true);
                    return int(QDialog::Accepted);
                },
                QStringLiteral("QzenCertificateDialog"));
            DialogCallback callback;
            callback.acceptance = &acceptance;
            const UaStatus status = connect(&callback);
            QVERIFY2(status.isGood(), status.displayText().utf8Text());
            QCOMPARE(callback.asked, 1);
        }
        {
            ScriptedQuestions scripted;
            DialogCallback callback;
            callback.acceptance = &acceptance;
            const UaStatus status = connect(&callback);
            QVERIFY2(status.isGood(), status.displayText().utf8Text());
            QCOMPARE(callback.asked, 0);
        }
        {
            // Our own certificate serves as the different one: it is readable but is neither the
            // accepted certificate nor in trusted/certs, so the question comes up although the URL
            // is the same.
            QFile other(m_pki + "/own/certs/kestrova.der");
            QVERIFY(other.open(QIODevice::ReadOnly));
            ScriptedQuestions scripted;
            scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); },
                QStringLiteral("QzenCertificateDialog"));
            DialogCallback callback;
            callback.acceptance = &acceptance;
            QVERIFY(connect(&callback, other.readAll()).isBad());
            QCOMPARE(callback.asked, 1);
            QCOMPARE(scripted.pending(), 0);
        }
    }
};

KESTROVA_GUI_TEST_MAIN(LiveTest)
#include "live_test.moc"
