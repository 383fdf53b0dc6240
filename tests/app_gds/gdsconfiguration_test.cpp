// The GDS tab of a certificate store: registration paths, the pull through the GDS timer against
// the test server's certificate directory (gds_directory.js), forced unregistration and the
// questions of the GDS client, all through the question seam.
#include <QAction>
#include <QElapsedTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QGroupBox>
#include <QHostInfo>
#include <QLabel>
#include <QSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <app/qzenusersettings.h>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <memory>

#include <openssl/x509.h>

#include <app/qzencertificatemanager.h>
#include <app/qzengdsconfiguration.h>
#include <uawidgets/qzendiscoverydialog.h>
#include <uawidgets/qzendiscoverynode.h>
#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzenendpointsettingswidget.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>
#include <uawidgets/qzencertificatemodel.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uapkicpp/uapkikey.h>
#include <uaclient/uagdsdirectoryobject.h>

#include "guitest.h"
#include "plainsession.h"
#include "scriptedquestions.h"
#include "testserver.h"
#include "testpaths.h"

using kestrova::test::ScriptedQuestions;
using kestrova::test::TestServer;

namespace {

const char* kUri = "urn:kestrova:gdstab";

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QString setting(const QString& key)
{
    return QzenSettings().value(QStringLiteral("QzenCertificateManagerDialog/") + key).toString();
}

void setSetting(const QString& key, const QString& value)
{
    QzenSettings().setValue(QStringLiteral("QzenCertificateManagerDialog/") + key, value);
}

// The tab's GDS calls run on jobs: a click returns at once and the tab shows the outcome when the job ended.
bool jobEnded(const QzenGdsConfiguration& tab)
{
    return QTest::qWaitFor([&] { return !tab.isJobRunning(); }, 120000);
}

// A registration that succeeded: its first tick starts the next job at once, so it is waited for by its
// buttons, which are on between the ticks' jobs.
bool registered(QzenGdsConfiguration& tab)
{
    return QTest::qWaitFor([&] {
        return !tab.findChild<QPushButton*>("pushButton_register")->isEnabled()
            && tab.findChild<QPushButton*>("pushButton_unregister")->isEnabled();
    }, 120000);
}

QString thumbprint(const QByteArray& der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex().toUpper());
}

bool signedBy(const QByteArray& certificate, const QByteArray& issuer)
{
    const unsigned char* p = (const unsigned char*)certificate.constData();
    X509* cert = d2i_X509(nullptr, &p, certificate.size());
    const unsigned char* q = (const unsigned char*)issuer.constData();
    X509* ca = d2i_X509(nullptr, &q, issuer.size());
    const bool ok = cert && ca && X509_verify(cert, X509_get0_pubkey(ca)) == 1;
    X509_free(cert);
    X509_free(ca);
    return ok;
}

// A store folder with a new self-signed application certificate and its key (protected by the
// password when one is given).
struct Store {
    explicit Store(const QString& keyPassword = QString(), const char* uri = kUri) : password(keyPassword)
    {
        for (const char* sub : {"/own", "/trusted/certs", "/trusted/crl", "/issuers/certs", "/issuers/crl"})
            QDir().mkpath(dir.path() + sub);
        UaPkiRsaKey key(2048);
        UaPkiDistinguishedName name;
        name.commonName = "Kestrova GDS Tab";
        name.organization = "Kestrova";
        UaPkiExtensionInfo extensions;
        extensions.uri = uri;
        extensions.dnsNames.allocate(1);
        UaString("localhost").copyOut(&extensions.dnsNames[0]);
        extensions.validTime = 365 * 86400;
        const UaPkiCertificate certificate(extensions, name, key, false, UaPkiCertificate::Signature_Sha256);
        certificate.toDERFile(UaString(info().certificateFile.toUtf8().constData()));
        const QByteArray secret = password.toUtf8();
        key.toPEMFile(UaString(info().privateKeyFile.toUtf8().constData()), password.isEmpty() ? nullptr : secret.constData());
    }
    QzenGdsStoreInfo info() const
    {
        QzenGdsStoreInfo info;
        info.trustedCrlFolder = dir.path() + "/trusted/crl";
        info.trustedCertificateFolder = dir.path() + "/trusted/certs";
        info.issuerCrlFolder = dir.path() + "/issuers/crl";
        info.issuerCertificateFolder = dir.path() + "/issuers/certs";
        info.certificateFile = dir.path() + "/own/cert.der";
        info.privateKeyFile = dir.path() + "/own/key.pem";
        info.privateKeyPassword = password;
        info.settingsPrefix = "GDS1";
        info.storeIndex = 1;
        return info;
    }
    QStringList files(const char* sub) const { return QDir(dir.path() + sub).entryList(QDir::Files, QDir::Name); }

    QString password;
    QTemporaryDir dir;
};

// Replaces the store's pair by a certificate of the same URI signed by a CA (as after a pull from
// a GDS), whose subject and issuer name different organizations and countries. Empty on success.
QString signByCa(const Store& store)
{
    const QString dir = store.dir.path();
    auto openssl = [](const QStringList& arguments) {
        QProcess process;
        process.start("openssl", arguments);
        process.waitForFinished(60000);
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
            ? QString()
            : QString::fromUtf8(process.readAllStandardError()) + process.errorString();
    };
    QFile extensions(dir + "/leaf.ext");
    if (!extensions.open(QIODevice::WriteOnly))
        return "no extension file";
    extensions.write(QByteArray("basicConstraints = critical, CA:FALSE\n"
                                "keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment\n"
                                "extendedKeyUsage = serverAuth, clientAuth\n"
                                "subjectKeyIdentifier = hash\n"
                                "authorityKeyIdentifier = keyid\n"
                                "subjectAltName = URI:")
        + kUri + ",DNS:localhost\n");
    extensions.close();
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem", "-days",
            "30", "-subj", "/CN=Test CA/O=CA Org/OU=CA Unit/L=Munich/ST=Bavaria/C=DE"},
        {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", store.info().privateKeyFile, "-out",
            dir + "/leaf.csr", "-subj", "/CN=Kestrova GDS Tab/O=Server Org/OU=Line 2/L=Springfield/ST=Ohio/C=US"},
        {"x509", "-req", "-in", dir + "/leaf.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key", "-set_serial",
            "0x5eed", "-days", "30", "-sha256", "-extfile", dir + "/leaf.ext", "-outform", "DER", "-out",
            store.info().certificateFile},
    };
    for (const QStringList& step : steps) {
        const QString error = openssl(step);
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

// The certificate manager dialog's settings group, as the store's settings callback.
class DialogSettings : public QzenCertificateManagerCBInterface
{
public:
    QVariant settingValue(const QString& key) override
    {
        return QzenSettings().value(QStringLiteral("QzenCertificateManagerDialog/") + key);
    }
    void setSettingValue(const QString& key, const QVariant& value) override
    {
        QzenSettings().setValue(QStringLiteral("QzenCertificateManagerDialog/") + key, value);
    }
};

QzenCertificateStoreInfo managerInfo(const Store& store, QzenCertificateManagerCBInterface* settings)
{
    const QzenGdsStoreInfo gds = store.info();
    QzenCertificateStoreInfo info;
    info.trustedCrlFolder = gds.trustedCrlFolder;
    info.trustedCertificateFolder = gds.trustedCertificateFolder;
    info.issuerCrlFolder = gds.issuerCrlFolder;
    info.issuerCertificateFolder = gds.issuerCertificateFolder;
    info.certificateFile = gds.certificateFile;
    info.privateKeyFile = gds.privateKeyFile;
    // Keys of its own: the other tests leave registrations behind under "GDS1".
    info.gdsSettingsPrefix = QStringLiteral("GDSManager");
    info.gdsManaged = true;
    info.storeIndex = 2;
    info.settingsCallback = settings;
    return info;
}

// Queues answers of the test GDS's directory ("Method=answer;..."), from a thread of its own.
bool scriptGds(const std::string& url, const std::string& text)
{
    return std::async(std::launch::async, [url, text] {
        UaClientSdk::UaSession session;
        if (!kestrova::test::connectPlainSession(session, url, "gdsscript").isGood())
            return false;
        UaClientSdk::ServiceSettings settings;
        UaReadValueIds read;
        read.allocate(1);
        UaNodeId(2255, 0).copyOut(&read[0].NodeId); // NamespaceArray
        read[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        int ns = -1;
        if (session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, read, values, diagnostics).isGood()
            && values.length() == 1) {
            const UaVariant table(values[0].Value);
            for (OpcUa_Int32 i = 0; i < table.arrayElementCount(); ++i)
                if (QString::fromUtf8(table.arrayElement(OpcUa_UInt32(i)).displayText().utf8Text())
                    == QLatin1String(TestServer::kNamespaceUri))
                    ns = i;
        }
        bool ok = false;
        if (ns >= 0) {
            UaWriteValues write;
            write.allocate(1);
            UaNodeId(UaString("Gds.Script"), OpcUa_UInt16(ns)).copyOut(&write[0].NodeId);
            write[0].AttributeId = 13;
            UaVariant(UaString(text.c_str())).copyOut(&write[0].Value.Value);
            UaStatusCodeArray results;
            ok = session.write(settings, write, results, diagnostics).isGood() && results.length() == 1
                && OpcUa_IsGood(results[0]);
        }
        UaClientSdk::ServiceSettings closing;
        session.disconnect(closing, OpcUa_True);
        return ok;
    }).get();
}

// The suite names its GDS by URL through the question seam; the discovery dialog that the
// application uses is driven by one test of its own.
bool urlChooser(QWidget* parent, QzenGdsServerChoice& choice)
{
    bool ok = false;
    choice.url = QzenQuestions::instance()->text(parent, "Select GDS Server", "Endpoint URL of the GDS:",
        QLineEdit::Normal, "opc.tcp://", &ok);
    return ok;
}

} // namespace

class GdsConfigurationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void serverWithoutGdsIsReportedAndItsSettingsKept();
    void theGdsIsPickedInTheDiscoveryDialogWithItsCredentials();
    void unreachableGdsReportsTheConnect();
    void declinedGdsCertificateIsAskedOncePerConnect();
    void gdsCertificateDeclinedInAPullStopsThePulls();
    void credentialsCancelledInAPullStopThePulls();
    void pendingRequestGoesOnAfterARestart();
    void gdsWhoseCertificateNamesAnotherHostIsRefused();
    void registrationNamesTheInstallationByItsHost();
    void registrationPullsCertificateAndTrustListThroughTheTimer_data();
    void registrationPullsCertificateAndTrustListThroughTheTimer();
    void registrationLeavesTheWindowAnsweringWhileTheGdsIsSilent();
    void unregistrationLeavesTheWindowAnsweringWhileTheGdsIsSilent();
    void timerTickWhileAnUnregistrationRunsWaitsForIt();
    void unregistrationAnsweredAfterTheWaitEndedIsCompleted();
    void unreachableGdsForcedUnregisterGivesANewSelfSignedCertificate_data();
    void unreachableGdsForcedUnregisterGivesANewSelfSignedCertificate();
    void unregistrationKeepsTheKeyProtected();
    void failedTrustListDownloadIsToldAndTriedAgainSoon();
    void forcedUnregisterThatCannotStoreTheKeyKeepsTheOldPairAndTells();
    void credentialsAreAskedOnTheGuiThreadFromAWorker();
    void gdsCertificateQuestionOnEitherThread();
    void questionsNameTheGdsOfTheirStore();
    void registrationGoneBeforeTheFirstTickStopsTheTicks();
    void destroyedWhileItsJobRunsReturnsAtOnceAndAsksNothing();
    void certificateManagerShowsTheTabOfAGdsManagedStoreOnly();
    void formTextsAndTheStoredTrustListInterval();
    void certificateManagerReloadsAndForwardsTheTabsCertificateChanges();
    void certificateManagerListsTheTrustListOfAPull();
    void anotherStoresHeldPullDoesNotHoldARegistration();

private:
    // Registers through the tab: the URL question, the untrusted GDS certificate question (Yes).
    void answerRegistration(ScriptedQuestions& questions, const std::string& url);

    QTemporaryDir m_pki;
    std::unique_ptr<TestServer> m_gds;
    std::unique_ptr<TestServer> m_plain;
};

void GdsConfigurationTest::initTestCase()
{
    QCOMPARE(UaStackSetup::initialize(), 0);
    QzenGdsConfiguration::setServerChooser(urlChooser);
    const std::string serverDir = std::string(KESTROVA_SOURCE_DIR) + "/tests/server/";
    std::string error;
    m_gds = TestServer::start({"--pki", (m_pki.path() + "/gds").toStdString(), "--extension",
                                  serverDir + "server_objects.js", "--extension", serverDir + "gds_directory.js",
                                  "--extension-arg", "finish-pending=2"},
        &error);
    QVERIFY2(m_gds, error.c_str());
    m_plain = TestServer::start({"--pki", (m_pki.path() + "/plain").toStdString()}, &error);
    QVERIFY2(m_plain, error.c_str());
}

void GdsConfigurationTest::init()
{
    kestrova::test::freshHome();
    // The settings store reads the fresh HOME's file, so the previous case's registration is gone
    // (and with it a tab that starts talking to the GDS at once).
    QzenUserSettings::resetShared();
}

void GdsConfigurationTest::cleanupTestCase()
{
    m_gds.reset();
    m_plain.reset();
}

void GdsConfigurationTest::answerRegistration(ScriptedQuestions& questions, const std::string& url)
{
    questions.answerText(QString::fromStdString(url), true, "Select GDS Server");
    questions.answerMessage(QMessageBox::Yes, "Untrusted Global Discovery Server Certificate");
}

void GdsConfigurationTest::serverWithoutGdsIsReportedAndItsSettingsKept()
{
    Store store;
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(store.info());
    answerRegistration(questions, m_plain->endpointUrl());
    questions.answerMessage(QMessageBox::Ok, "Error at GDS registration");
    tab.findChild<QPushButton*>("pushButton_register")->click();
    QVERIFY(jobEnded(tab));
    QCOMPARE(questions.pending(), 0);
    QCOMPARE(questions.asked().last().text, QString("Selected server has no GDS functionality"));
    // The certificate question names the thumbprint; Yes stored the certificate under it.
    const QStringList trusted = store.files("/trusted/certs");
    QCOMPARE(trusted.size(), 1);
    // Trusting a certificate that failed validation takes a choice: a bare Return says No.
    QCOMPARE(questions.asked().at(1).defaultButton, QMessageBox::No);
    QVERIFY(questions.asked().at(1).text.startsWith(
        QString("Validating the Global Discovery Server certificate with thumbprint %1 returned the error \"")
            .arg(trusted[0].chopped(4))));
    QCOMPARE(thumbprint(readBytes(store.dir.path() + "/trusted/certs/" + trusted[0])) + ".der", trusted[0]);
    QCOMPARE(setting("GDS1.Url"), QString::fromStdString(m_plain->endpointUrl()));
    QCOMPARE(setting("GDS1.Name"), QString("Kestrova Test Server"));
    QVERIFY(tab.findChild<QPushButton*>("pushButton_register")->isEnabled());
    QVERIFY(!tab.findChild<QPushButton*>("pushButton_unregister")->isEnabled());
}

// The application's chooser: the discovery dialog "Select GDS Server" offers opc.tcp endpoints
// with SignAndEncrypt only; the chosen endpoint's URL and server name are stored and the user name
// and password of its form are used for the registration. Cancelling it changes nothing.
void GdsConfigurationTest::theGdsIsPickedInTheDiscoveryDialogWithItsCredentials()
{
    QzenGdsConfiguration::setServerChooser(nullptr);
    struct Restore {
        ~Restore() { QzenGdsConfiguration::setServerChooser(urlChooser); }
    } restore;
    Store store;
    // Keys of its own: the registration made here must not reach the other cases.
    QzenGdsStoreInfo info = store.info();
    info.settingsPrefix = "GDSPicked";
    const QString urlBefore = setting("GDSPicked.Url");
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(info);
    bool wasDiscoveryDialog = false;
    questions.answerDialog([&](QDialog* dialog) {
        wasDiscoveryDialog = qobject_cast<QzenDiscoveryDialog*>(dialog) != nullptr;
        return int(QDialog::Rejected);
    }, "Select GDS Server");
    tab.findChild<QPushButton*>("pushButton_register")->click();
    QVERIFY(jobEnded(tab));
    QCOMPARE(questions.pending(), 0);
    QVERIFY(wasDiscoveryDialog);
    QCOMPARE(setting("GDSPicked.Url"), urlBefore);
    QVERIFY(tab.findChild<QPushButton*>("pushButton_register")->isEnabled());

    const QString gdsUrl = QString::fromStdString(m_gds->endpointUrl());
    QString chosenUrl;
    bool checked = false;
    questions.answerDialog([&](QDialog* dialog) {
        auto* discovery = qobject_cast<QzenDiscoveryDialog*>(dialog);
        if (!discovery)
            return int(QDialog::Rejected);
        QzenDiscoveryWidget* widget = discovery->discoveryWidget;
        QzenDiscoveryModel* model = widget->model();
        if (!model->localRoot() || !model->customRoot() || !model->reverseRoot() || model->recentRoot()
            || widget->filterComboBox()->currentIndex() != 1 || widget->filterComboBox()->isEnabled())
            return int(QDialog::Rejected);
        // The GDS's endpoints below a custom discovery entry for its URL.
        if (!model->addDiscoveryServer(gdsUrl))
            return int(QDialog::Rejected);
        QzenDiscoveryNode* entry = model->customRoot()->children.last();
        model->fetchMore(model->indexForNode(entry));
        if (!QTest::qWaitFor([&] { return !entry->busy && !entry->children.isEmpty(); }, 60000))
            return int(QDialog::Rejected);
        QzenDiscoveryNode* server = entry->children.first();
        model->fetchMore(model->indexForNode(server));
        if (!QTest::qWaitFor([&] { return !server->busy && !server->children.isEmpty(); }, 60000))
            return int(QDialog::Rejected);
        QzenDiscoveryNodeEndpoint* chosen = nullptr;
        for (QzenDiscoveryNode* child : server->children) {
            auto* endpoint = qobject_cast<QzenDiscoveryNodeEndpoint*>(child);
            // Only SignAndEncrypt endpoints are listed.
            if (!endpoint || endpoint->setting.endpoint().SecurityMode != OpcUa_MessageSecurityMode_SignAndEncrypt)
                return int(QDialog::Rejected);
            if (!chosen && Qzen::toQString(endpoint->setting.endpoint().SecurityPolicyUri).endsWith("#Basic256Sha256"))
                chosen = endpoint;
        }
        if (!chosen)
            return int(QDialog::Rejected);
        auto* proxy = qobject_cast<QSortFilterProxyModel*>(widget->findChild<QTreeView*>()->model());
        widget->findChild<QTreeView*>()->setCurrentIndex(proxy->mapFromSource(model->indexForNode(chosen)));
        chosenUrl = Qzen::toQString(chosen->setting.endpoint().EndpointUrl);
        // Shown as exec() shows it: a dialog never shown keeps no geometry.
        discovery->show();
        // User name is preferred: OK waits for both texts.
        auto* ok = discovery->buttonBox->button(QDialogButtonBox::Ok);
        QzenEndpointSettingsWidget* form = discovery->endpointSettingsWidget;
        checked = form->userTokenType() == OpcUa_UserTokenType_UserName && !ok->isEnabled();
        form->setUserName("user1");
        checked = checked && !ok->isEnabled();
        form->setPassword("password1");
        checked = checked && ok->isEnabled();
        ok->click();
        return dialog->result();
    }, "Select GDS Server");
    questions.answerMessage(QMessageBox::Yes, "Untrusted Global Discovery Server Certificate");
    tab.findChild<QPushButton*>("pushButton_register")->click();
    QVERIFY(registered(tab));
    QVERIFY(checked);
    QVERIFY(!chosenUrl.isEmpty());
    QCOMPARE(setting("GDSPicked.Url"), chosenUrl);
    QCOMPARE(setting("GDSPicked.Name"), QString("Kestrova Test Server"));
    QVERIFY(tab.findChild<QPushButton*>("pushButton_unregister")->isEnabled());

    // The dialog's own settings (its callback makes no settings object) reach the file at the
    // exit's sync point and are read again after a restart.
    QVERIFY(QzenUserSettings::syncShared());
    QzenUserSettings::resetShared();
    QzenSettings restarted;
    restarted.beginGroup("QzenCertificateManagerDialog");
    QCOMPARE(restarted.value("NoOfDiscoveryServers").toInt(), 1);
    QCOMPARE(restarted.value("DiscoveryServer0").toString(), gdsUrl);
    QVERIFY(!restarted.value("Geometry").toByteArray().isEmpty());
}

void GdsConfigurationTest::unreachableGdsReportsTheConnect()
{
    Store store;
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(store.info());
    questions.answerText(QString("opc.tcp://127.0.0.1:%1/kestrova").arg(TestServer::freePort()), true,
        "Select GDS Server");
    questions.answerMessage(QMessageBox::Ok, "Error at GDS registration");
    tab.sltGDSRegister();
    QVERIFY(jobEnded(tab));
    QCOMPARE(questions.pending(), 0);
    QVERIFY2(questions.asked().last().text.startsWith("Connect to GDS failed with Bad"),
        qPrintable(questions.asked().last().text));
    // Cancelling the choice changes nothing.
    questions.answerText(QString(), false, "Select GDS Server");
    tab.sltGDSRegister();
    QVERIFY(jobEnded(tab));
    QCOMPARE(questions.pending(), 0);
}

// No to the GDS certificate ends the connect: the question is not asked a second time for the same
// registration; nothing is trusted or registered.
void GdsConfigurationTest::declinedGdsCertificateIsAskedOncePerConnect()
{
    Store store;
    QzenGdsStoreInfo info = store.info();
    info.settingsPrefix = "GDSDeclined";
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(info);
    questions.answerText(QString::fromStdString(m_gds->endpointUrl()), true, "Select GDS Server");
    questions.answerMessage(QMessageBox::No, "Untrusted Global Discovery Server Certificate");
    questions.answerMessage(QMessageBox::Ok, "Error at GDS registration");
    tab.findChild<QPushButton*>("pushButton_register")->click();
    QVERIFY(jobEnded(tab));
    QCOMPARE(questions.pending(), 0);
    QStringList titles;
    for (const ScriptedQuestions::Asked& asked : questions.asked())
        titles << asked.title;
    QCOMPARE(titles, (QStringList{"Select GDS Server", "Untrusted Global Discovery Server Certificate",
                         "Error at GDS registration"}));
    QCOMPARE(questions.asked().last().text, QString("Connect to GDS failed with BadCertificateUntrusted"));
    QCOMPARE(store.files("/trusted/certs"), QStringList());
    QCOMPARE(setting("GDSDeclined.ApplicationObjectId"), QString());
    QVERIFY(tab.findChild<QPushButton*>("pushButton_register")->isEnabled());
}

// The timer's pull meets a GDS certificate the store does not trust and the user declines it: the
// pulls stop while the tab is open, instead of asking again at every tick; the status line says why.
void GdsConfigurationTest::gdsCertificateDeclinedInAPullStopsThePulls()
{
    Store store;
    QzenGdsStoreInfo info = store.info();
    info.settingsPrefix = "GDSPullDeclined";
    setSetting("GDSPullDeclined.Url", QString::fromStdString(m_gds->endpointUrl()));
    setSetting("GDSPullDeclined.ApplicationObjectId", "ns=2;i=5");
    ScriptedQuestions questions;
    questions.answerMessage(QMessageBox::No, "Untrusted Global Discovery Server Certificate");
    QzenGdsConfiguration tab(info);
    tab.setIntervals({5, 10, 20, 50});
    QTimer* timer = tab.findChild<QTimer*>("gdsTimer");
    QVERIFY(timer);
    QTRY_VERIFY_WITH_TIMEOUT(questions.asked().size() == 1 && !tab.isJobRunning(), 60000);
    QCOMPARE(questions.pending(), 0);
    QVERIFY(!timer->isActive());
    QVERIFY(tab.findChild<QLineEdit*>("lineEdit_gdsStatus")->text().startsWith("The GDS certificate is not trusted"));
    QCOMPARE(store.files("/trusted/certs"), QStringList());
    QCOMPARE(setting("GDSPullDeclined.ns=2;i=5/CertificateStatus"), QString());
    // Unregister is still there for the user.
    QVERIFY(tab.findChild<QPushButton*>("pushButton_unregister")->isEnabled());

    // Opened again, as the status row says: the pulls go on and ask again; a second No stops them again.
    questions.answerMessage(QMessageBox::No, "Untrusted Global Discovery Server Certificate");
    tab.show();
    QTRY_VERIFY_WITH_TIMEOUT(questions.asked().size() == 2 && !tab.isJobRunning(), 60000);
    QCOMPARE(questions.pending(), 0);
    QVERIFY(!timer->isActive());
    QVERIFY(tab.findChild<QLineEdit*>("lineEdit_gdsStatus")->text().startsWith("The GDS certificate is not trusted"));
}

// The GDS wants a user for the pull and the user cancels the question: no further pull asks again
// while the tab is open (before, the question came back with every pull, 10 s apart, for good).
// Opened again, as the status row says, the pulls go on and ask again.
void GdsConfigurationTest::credentialsCancelledInAPullStopThePulls()
{
    Store store;
    QzenGdsStoreInfo info = store.info();
    info.settingsPrefix = "GDSUserDeclined";
    setSetting("GDSUserDeclined.Url", QString::fromStdString(m_gds->endpointUrl()));
    setSetting("GDSUserDeclined.ApplicationObjectId", "ns=2;i=5");
    QVERIFY(scriptGds(m_gds->endpointUrl(), "clear"));
    QVERIFY(scriptGds(m_gds->endpointUrl(), "StartSigningRequest=BadUserAccessDenied"));
    const auto clear = qScopeGuard([this] { scriptGds(m_gds->endpointUrl(), "clear"); });
    ScriptedQuestions questions;
    // The store's own trust folder does not know the GDS yet: trusted at the first connect.
    questions.answerMessage(QMessageBox::Yes, "Untrusted Global Discovery Server Certificate");
    const auto cancel = [](QDialog*) { return int(QDialog::Rejected); };
    questions.answerDialog(cancel, "Enter user credentials");
    QzenGdsConfiguration tab(info);
    tab.setIntervals({5, 10, 20, 50});
    QTimer* timer = tab.findChild<QTimer*>("gdsTimer");
    QVERIFY(timer);
    QTRY_VERIFY_WITH_TIMEOUT(questions.pending() == 0 && !tab.isJobRunning(), 60000);
    QCOMPARE(questions.asked().size(), 2);
    // No next pull is planned: it would ask again.
    QVERIFY(!timer->isActive());
    QVERIFY(tab.findChild<QLineEdit*>("lineEdit_gdsStatus")->text().startsWith("The GDS asks for a user"));
    QCOMPARE(setting("GDSUserDeclined.ns=2;i=5/CertificateStatus"), QString());
    QVERIFY(tab.findChild<QPushButton*>("pushButton_unregister")->isEnabled());

    // Opened again: asked again; a second Cancel stops the pulls again.
    questions.answerDialog(cancel, "Enter user credentials");
    tab.show();
    QTRY_VERIFY_WITH_TIMEOUT(questions.asked().size() == 3 && !tab.isJobRunning(), 60000);
    QCOMPARE(questions.pending(), 0);
    QVERIFY(!timer->isActive());
    QVERIFY(tab.findChild<QLineEdit*>("lineEdit_gdsStatus")->text().startsWith("The GDS asks for a user"));
}

// The application ends while a signing request waits at the GDS: the tab of the next run polls that
// request (no second one) and stores the certificate it brings.
void GdsConfigurationTest::pendingRequestGoesOnAfterARestart()
{
    Store store;
    QzenGdsStoreInfo info = store.info();
    info.settingsPrefix = "GDSRestart";
    QVERIFY(scriptGds(m_gds->endpointUrl(), "clear"));
    ScriptedQuestions questions;
    QString requestKey;
    QString requestId;
    {
        auto tab = std::make_unique<QzenGdsConfiguration>(info);
        // The first pull starts the request; the next would come only after the exit.
        tab->setIntervals({5, 600000, 20, 50});
        answerRegistration(questions, m_gds->endpointUrl());
        tab->findChild<QPushButton*>("pushButton_register")->click();
        QVERIFY(registered(*tab));
        QCOMPARE(questions.pending(), 0);
        const QString id = setting("GDSRestart.ApplicationObjectId");
        QVERIFY(!id.isEmpty());
        requestKey = "GDSRestart." + id + "/RequestId";
        QTRY_VERIFY_WITH_TIMEOUT(
            setting("GDSRestart." + id + "/CertificateStatus") == "StartedSigningRequest" && !tab->isJobRunning(), 60000);
        requestId = setting(requestKey);
        QVERIFY(!requestId.isEmpty());
    }
    const QByteArray own = readBytes(info.certificateFile);
    // The next run: the state comes from the settings file alone.
    QzenUserSettings::resetShared();
    QzenGdsConfiguration tab(info);
    tab.setIntervals({5, 10, 20, 50});
    QSignalSpy updated(&tab, &QzenGdsConfiguration::sigCertificateUpdated);
    QCOMPARE(tab.findChild<QLineEdit*>("lineEdit_gdsStatus")->text(), QString("StartedSigningRequest"));
    QVERIFY(tab.findChild<QPushButton*>("pushButton_unregister")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(updated.size() == 1 && !tab.isJobRunning(), 60000);
    QCOMPARE(setting(requestKey), requestId);
    QVERIFY(readBytes(info.certificateFile) != own);
    QCOMPARE(questions.asked().size(), 2); // the GDS certificate stayed trusted
    QTRY_VERIFY_WITH_TIMEOUT(!tab.helper().lastTrustListUpdate().isNull() && !tab.isJobRunning(), 60000);
}

// A GDS whose certificate (trusted by the user) names another host than the URL's is refused at
// each attempt: it could be any server the store trusts, and the GDS signs the store's certificate
// and replaces its trust lists. Nothing is registered; the user is told why.
void GdsConfigurationTest::gdsWhoseCertificateNamesAnotherHostIsRefused()
{
    QTemporaryDir folder;
    const QString certificateFile = folder.path() + "/server.der";
    const QString keyFile = folder.path() + "/server.pem";
    {
        UaPkiRsaKey key(2048);
        UaPkiDistinguishedName name;
        name.commonName = "Kestrova Test Server";
        name.organization = "Kestrova";
        UaPkiExtensionInfo extensions;
        extensions.uri = TestServer::kNamespaceUri;
        extensions.dnsNames.allocate(1);
        UaString("gds.elsewhere.invalid").copyOut(&extensions.dnsNames[0]);
        extensions.validTime = 365 * 86400;
        const UaPkiCertificate certificate(extensions, name, key, false, UaPkiCertificate::Signature_Sha256);
        QVERIFY(certificate.toDERFile(UaString(certificateFile.toUtf8().constData())) == 0);
        QVERIFY(key.toPEMFile(UaString(keyFile.toUtf8().constData()), nullptr) == 0);
    }
    const std::string serverDir = std::string(KESTROVA_SOURCE_DIR) + "/tests/server/";
    std::string error;
    // Reached at [::1]: the session lets the loopback names "localhost" and "127.0.0.1" pass the check.
    std::unique_ptr<TestServer> gds = TestServer::start({"--host", "::1", "--pki", (folder.path() + "/pki").toStdString(),
        "--certificate", certificateFile.toStdString(), "--private-key", keyFile.toStdString(), "--extension",
        serverDir + "server_objects.js", "--extension", serverDir + "gds_directory.js"}, &error);
    QVERIFY2(gds, error.c_str());

    Store store;
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(store.info());
    answerRegistration(questions, gds->endpointUrl());
    questions.answerMessage(QMessageBox::Ok, "Error at GDS registration");
    tab.findChild<QPushButton*>("pushButton_register")->click();
    QVERIFY(jobEnded(tab));
    QCOMPARE(questions.pending(), 0);
    QCOMPARE(questions.asked().last().text, QString("Connect to GDS failed with BadCertificateHostNameInvalid"));
    QCOMPARE(store.files("/trusted/certs").size(), 1);
    // Again, the certificate now trusted: no question about it, the same refusal.
    questions.answerText(QString::fromStdString(gds->endpointUrl()), true, "Select GDS Server");
    questions.answerMessage(QMessageBox::Ok, "Error at GDS registration");
    tab.findChild<QPushButton*>("pushButton_register")->click();
    QVERIFY(jobEnded(tab));
    QCOMPARE(questions.pending(), 0);
    QCOMPARE(questions.asked().last().text, QString("Connect to GDS failed with BadCertificateHostNameInvalid"));
    QCOMPARE(setting("GDS1.ApplicationObjectId"), QString());
    QCOMPARE(tab.helper().certificateState(), UaGDSHelper::Unregistered);
    QVERIFY(tab.findChild<QPushButton*>("pushButton_register")->isEnabled());
    QVERIFY(!tab.findChild<QPushButton*>("pushButton_unregister")->isEnabled());
}

// The GDS holds its replies back: a key typed meanwhile is handled before it answers.
void GdsConfigurationTest::registrationLeavesTheWindowAnsweringWhileTheGdsIsSilent()
{
    Store store;
    // Its own settings: not registered by an earlier test.
    QzenGdsStoreInfo info = store.info();
    info.settingsPrefix = "GDSHeld";
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(info);
    QVERIFY(tab.findChild<QPushButton*>("pushButton_register")->isEnabled());
    answerRegistration(questions, m_gds->endpointUrl());
    QLineEdit edit;
    bool typedWhileHeld = false;
    TestServer* gds = m_gds.get();
    // The GDS answers again once the key was handled, which must happen while the job waits for it.
    QObject::connect(&edit, &QLineEdit::textChanged, [&tab, &typedWhileHeld, gds] {
        typedWhileHeld = tab.isJobRunning();
        gds->resume();
    });
    m_gds->pause();
    QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    tab.findChild<QPushButton*>("pushButton_register")->click();
    QVERIFY(registered(tab));
    m_gds->resume(); // a key left unhandled held it until the job gave up
    QCOMPARE(edit.text(), QString("a"));
    QVERIFY(typedWhileHeld);
    // Registered (an earlier test may have trusted the GDS already: its question is then not asked).
    QVERIFY(tab.findChild<QPushButton*>("pushButton_unregister")->isEnabled());
}

// The same for Unregister: the GDS call runs on a worker; its failure (an id the GDS does not know)
// is then asked about on the GUI thread, and Yes clears the registration.
void GdsConfigurationTest::unregistrationLeavesTheWindowAnsweringWhileTheGdsIsSilent()
{
    Store store;
    QzenGdsStoreInfo info = store.info();
    info.settingsPrefix = "GDSUnregHeld";
    // Registered with an id the GDS does not know; the trust list is fresh, so ticks run no job.
    const QString id = "ns=2;i=5";
    setSetting("GDSUnregHeld.Url", QString::fromStdString(m_gds->endpointUrl()));
    setSetting("GDSUnregHeld.ApplicationObjectId", id);
    setSetting("GDSUnregHeld." + id + "/CertificateStatus", "CertificateUpdated");
    setSetting("GDSUnregHeld.LastTrustListUpdate", QString::fromUtf8(UaDateTime::utcNow().isoText().utf8Text()));
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(info);
    QPushButton* unregister = tab.findChild<QPushButton*>("pushButton_unregister");
    QVERIFY(unregister->isEnabled());
    questions.answerMessage(QMessageBox::Yes, "Untrusted Global Discovery Server Certificate");
    questions.answerMessage(QMessageBox::Yes, "Force Unregister");
    QLineEdit edit;
    bool typedWhileHeld = false;
    TestServer* gds = m_gds.get();
    // The GDS answers again once the key was handled, which must happen while the job waits for it.
    QObject::connect(&edit, &QLineEdit::textChanged, [&tab, &typedWhileHeld, gds] {
        typedWhileHeld = tab.isJobRunning();
        gds->resume();
    });
    m_gds->pause();
    QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    unregister->click();
    QVERIFY(jobEnded(tab));
    m_gds->resume(); // a key left unhandled held it until the job gave up
    QCOMPARE(edit.text(), QString("a"));
    QVERIFY(typedWhileHeld);
    QCOMPARE(questions.pending(), 0);
    QCOMPARE(questions.asked().last().title, QString("Force Unregister"));
    QCOMPARE(setting("GDSUnregHeld.ApplicationObjectId"), QString());
    QVERIFY(!unregister->isEnabled());
    QVERIFY(tab.findChild<QPushButton*>("pushButton_register")->isEnabled());
}

// The GDS timer fires while the unregistration's GDS call runs: the tick starts no second job on the
// helper but comes again once the call ended. The GDS refuses (it does not know the id) and the user
// keeps the registration: it stays as it was, and the timer goes on.
void GdsConfigurationTest::timerTickWhileAnUnregistrationRunsWaitsForIt()
{
    Store store;
    QzenGdsStoreInfo info = store.info();
    info.settingsPrefix = "GDSTickHeld";
    // Registered with an id the GDS does not know; the first tick would send a signing request.
    const QString id = "ns=2;i=5";
    setSetting("GDSTickHeld.Url", QString::fromStdString(m_gds->endpointUrl()));
    setSetting("GDSTickHeld.ApplicationObjectId", id);
    setSetting("GDSTickHeld." + id + "/CertificateStatus", "OwnCertificate");
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(info);
    QTimer* timer = tab.findChild<QTimer*>("gdsTimer");
    QVERIFY(timer->isActive()); // the first tick, at 0 ms
    QPushButton* unregister = tab.findChild<QPushButton*>("pushButton_unregister");
    QVERIFY(unregister->isEnabled());
    questions.answerMessage(QMessageBox::Yes, "Untrusted Global Discovery Server Certificate");
    questions.answerMessage(QMessageBox::No, "Force Unregister");
    TestServer* gds = m_gds.get();
    const auto resume = qScopeGuard([gds] { gds->resume(); });
    // Runs after the tab's own tick: the unregistration must still be the one job running.
    int ticks = 0;
    bool unregistrationRunAlone = true;
    QObject::connect(timer, &QTimer::timeout, &tab, [&] {
        ++ticks;
        unregistrationRunAlone = unregistrationRunAlone && tab.isJobRunning();
        gds->resume();
    });
    m_gds->pause();
    unregister->click();
    QVERIFY(jobEnded(tab));
    QCOMPARE(questions.pending(), 0);
    QVERIFY(ticks >= 1);
    QVERIFY(unregistrationRunAlone);
    QCOMPARE(questions.asked().last().title, QString("Force Unregister"));
    // No: the registration the GDS refused to remove stays, and so do its pulls.
    QCOMPARE(setting("GDSTickHeld.ApplicationObjectId"), id);
    QCOMPARE(setting("GDSTickHeld." + id + "/CertificateStatus"), QString("OwnCertificate"));
    QVERIFY(unregister->isEnabled());
    QVERIFY(timer->isActive());
}

// The GDS answers the unregistration only after the window stopped waiting for it: the
// unregistration it accepted is completed then, as if it had answered in time (rows, timer, a new
// self-signed certificate, empty trust folders).
void GdsConfigurationTest::unregistrationAnsweredAfterTheWaitEndedIsCompleted()
{
    Store store;
    QzenGdsStoreInfo info = store.info();
    info.settingsPrefix = "GDSLateUnreg";
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(info);
    QSignalSpy created(&tab, &QzenGdsConfiguration::sigNewCertificateCreated);
    answerRegistration(questions, m_gds->endpointUrl());
    tab.findChild<QPushButton*>("pushButton_register")->click();
    QVERIFY(registered(tab));
    QPushButton* unregister = tab.findChild<QPushButton*>("pushButton_unregister");
    QVERIFY(unregister->isEnabled());
    // No pulls: only the unregistration talks to the GDS.
    QTimer* timer = tab.findChild<QTimer*>("gdsTimer");
    timer->stop();
    QVERIFY(!tab.isJobRunning());
    const QByteArray old = readBytes(info.certificateFile);

    tab.setJobWaitMs(200);
    TestServer* gds = m_gds.get();
    const auto resume = qScopeGuard([gds] { gds->resume(); });
    // The warning names the GDS as its questions do.
    setSetting("GDSLateUnreg.Name", "Plant GDS");
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("^GDS job at Plant GDS \\(" + QRegularExpression::escape(QString::fromStdString(m_gds->endpointUrl()))
            + "\\) did not end within 0 s; it goes on in the background$"));
    m_gds->pause();
    QCOMPARE(tab.unregisterFromGds(false).statusCode(), OpcUa_StatusCode(OpcUa_GoodCompletesAsynchronously));
    QTRY_COMPARE_WITH_TIMEOUT(
        tab.findChild<QLineEdit*>("lineEdit_gdsStatus")->text(), QString("The GDS did not answer in time"), 60000);
    QVERIFY(tab.isJobRunning());
    m_gds->resume();
    QTRY_VERIFY_WITH_TIMEOUT(!tab.isJobRunning(), 60000);

    QCOMPARE(setting("GDSLateUnreg.ApplicationObjectId"), QString());
    QCOMPARE(tab.findChild<QLineEdit*>("lineEdit_gdsStatus")->text(), QString("Unregistered"));
    QVERIFY(tab.findChild<QLineEdit*>("lineEdit_gdsUrl")->text().isEmpty());
    QVERIFY(tab.findChild<QPushButton*>("pushButton_register")->isEnabled());
    QVERIFY(!unregister->isEnabled());
    QVERIFY(!timer->isActive());
    QCOMPARE(created.size(), 1);
    QVERIFY(readBytes(info.certificateFile) != old);
    for (const char* folder : {"/trusted/certs", "/trusted/crl", "/issuers/certs", "/issuers/crl"})
        QCOMPARE(store.files(folder), QStringList());
}

// A store key protected by a password is read with it (the GDS connect, the request, the check of
// the certificate received).
// The record at the GDS tells one installation from another: "Kestrova@<host>", no locale.
void GdsConfigurationTest::registrationNamesTheInstallationByItsHost()
{
    // A URI of its own: the other tests leave their registrations behind.
    Store store(QString(), "urn:kestrova:gdstab:record");
    QzenGdsStoreInfo info = store.info();
    info.settingsPrefix = "GDSRecord";
    {
        ScriptedQuestions questions;
        QzenGdsConfiguration tab(info);
        questions.answerText(QString::fromStdString(m_gds->endpointUrl()), true, "Select GDS Server");
        questions.answerMessage(QMessageBox::Yes, "Untrusted Global Discovery Server Certificate");
        tab.findChild<QPushButton*>("pushButton_register")->click();
        QVERIFY(registered(tab));
        QVERIFY(tab.findChild<QPushButton*>("pushButton_unregister")->isEnabled());
    }
    const std::string url = m_gds->endpointUrl();
    OpcUaGds::ApplicationRecordDataTypes found;
    const bool asked = std::async(std::launch::async, [&] {
        UaClientSdk::UaSession session;
        if (!kestrova::test::connectPlainSession(session, url, "gdsrecord").isGood())
            return false;
        UaClientSdk::ServiceSettings settings;
        bool ok;
        {
            UaClientSdk::UaCertificateDirectoryObject directory(&session);
            ok = directory.findApplications(settings, "urn:kestrova:gdstab:record", found).isGood();
        }
        UaClientSdk::ServiceSettings closing;
        session.disconnect(closing, OpcUa_True);
        return ok;
    }).get();
    QVERIFY(asked);
    QCOMPARE(found.length(), 1u);
    const OpcUaGds::ApplicationRecordDataType record(found[0]);
    UaLocalizedTextArray names;
    record.applicationNames(names);
    QCOMPARE(names.length(), 1u);
    QCOMPARE(QString::fromUtf8(UaString(&names[0].Text).utf8Text()), "Kestrova@" + QHostInfo::localHostName());
    QCOMPARE(QString::fromUtf8(UaString(&names[0].Locale).utf8Text()), QString());
    QCOMPARE(QString::fromUtf8(record.productUri().utf8Text()), QString("urn:Tessvale:Kestrova"));
    QCOMPARE(record.applicationType(), int(OpcUa_ApplicationType_Client));
}

void GdsConfigurationTest::registrationPullsCertificateAndTrustListThroughTheTimer_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("unprotected key") << QString();
    QTest::newRow("key with a password") << QStringLiteral("gds-key-1");
}

void GdsConfigurationTest::registrationPullsCertificateAndTrustListThroughTheTimer()
{
    QFETCH(QString, password);
    Store store(password);
    const QByteArray own = readBytes(store.info().certificateFile);
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(store.info());
    tab.setIntervals({5, 10, 20, 50});
    QSignalSpy updated(&tab, &QzenGdsConfiguration::sigCertificateUpdated);
    answerRegistration(questions, m_gds->endpointUrl());
    tab.findChild<QPushButton*>("pushButton_register")->click();
    QVERIFY(registered(tab));
    QCOMPARE(questions.pending(), 0);
    QVERIFY(!tab.findChild<QPushButton*>("pushButton_register")->isEnabled());
    QVERIFY(tab.findChild<QPushButton*>("pushButton_unregister")->isEnabled());
    QCOMPARE(tab.findChild<QLineEdit*>("lineEdit_gdsUrl")->text(), QString::fromStdString(m_gds->endpointUrl()));
    QVERIFY(!tab.findChild<QLineEdit*>("lineEdit_gdsAppId")->text().isEmpty());
    QCOMPARE(tab.findChild<QLineEdit*>("lineEdit_gdsStatus")->text(), QString("OwnCertificate"));

    // The timer requests, polls and fetches the certificate, then downloads the trust list.
    QLineEdit* lastTrustList = tab.findChild<QLineEdit*>("lineEdit_gdsLastTrustListUpdate");
    QTRY_VERIFY_WITH_TIMEOUT(!tab.helper().lastTrustListUpdate().isNull() && !tab.isJobRunning(), 120000);
    QCOMPARE(tab.findChild<QLineEdit*>("lineEdit_gdsStatus")->text(), QString("CertificateUpdated"));
    QCOMPARE(lastTrustList->text(), QString::fromUtf8(tab.helper().lastTrustListUpdate().isoText().utf8Text()));
    QCOMPARE(updated.size(), 1);
    QCOMPARE(updated.at(0).at(0).toInt(), 1);

    const QByteArray received = readBytes(store.info().certificateFile);
    QVERIFY(received != own);
    const QStringList trusted = store.files("/trusted/certs");
    QCOMPARE(trusted.size(), 1);
    const QByteArray ca = readBytes(store.info().trustedCertificateFolder + "/" + trusted[0]);
    QCOMPARE(trusted[0], thumbprint(ca) + "_Kestrova Test GDS CA.der");
    QVERIFY(signedBy(received, ca));
    const UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(store.info().certificateFile.toUtf8().constData());
    const QByteArray secret = password.toUtf8();
    QVERIFY(certificate.publicKey().matchesPrivateKey(
        UaPkiRsaKey::fromPEMFile(store.info().privateKeyFile.toUtf8().constData(),
            password.isEmpty() ? nullptr : secret.constData()).privateKey()));
    QCOMPARE(store.files("/trusted/crl").size(), 1);
}

// The store's key was protected by a password: the new key of an unregistration is protected by
// the same one (before, it was written without any, and nobody was told).
void GdsConfigurationTest::unregistrationKeepsTheKeyProtected()
{
    const QString secret = QStringLiteral("store-key-1");
    Store store(secret);
    QzenGdsStoreInfo info = store.info();
    info.settingsPrefix = "GDSKeyProtected";
    // Registered, with a fresh trust list: the ticks run no job.
    const QString id = "ns=2;i=5";
    setSetting("GDSKeyProtected.ApplicationObjectId", id);
    setSetting("GDSKeyProtected." + id + "/CertificateStatus", "CertificateUpdated");
    setSetting("GDSKeyProtected.LastTrustListUpdate", QString::fromUtf8(UaDateTime::utcNow().isoText().utf8Text()));
    const QByteArray oldKey = readBytes(info.privateKeyFile);
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(info);
    QSignalSpy created(&tab, &QzenGdsConfiguration::sigNewCertificateCreated);
    QVERIFY(tab.unregisterFromGds(true).isGood());
    QCOMPARE(created.size(), 1);
    const QByteArray key = readBytes(info.privateKeyFile);
    QVERIFY(!key.isEmpty() && key != oldKey);
    QVERIFY(key.contains("ENCRYPTED"));
    QVERIFY(!UaPkiRsaKey::fromPEMFile(info.privateKeyFile.toUtf8().constData(), "another").isValid());
    const QByteArray password = secret.toUtf8();
    const UaPkiRsaKey read = UaPkiRsaKey::fromPEMFile(info.privateKeyFile.toUtf8().constData(), password.constData());
    QVERIFY(read.isValid());
    const UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(info.certificateFile.toUtf8().constData());
    QVERIFY(certificate.publicKey().matchesPrivateKey(read.privateKey()));
    QCOMPARE(questions.pending(), 0);
}

void GdsConfigurationTest::unreachableGdsForcedUnregisterGivesANewSelfSignedCertificate_data()
{
    QTest::addColumn<bool>("caSigned");
    QTest::newRow("self-signed") << false;
    // The new subject is the old one's, not its CA's.
    QTest::newRow("signed by a CA") << true;
}

void GdsConfigurationTest::unreachableGdsForcedUnregisterGivesANewSelfSignedCertificate()
{
    QFETCH(bool, caSigned);
    Store store;
    if (caSigned) {
        const QString error = signByCa(store);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    const UaPkiDistinguishedName oldSubject =
        UaPkiCertificate::fromDERFile(store.info().certificateFile.toUtf8().constData()).subject();
    if (caSigned)
        QCOMPARE(QString::fromUtf8(oldSubject.organization.utf8Text()), QString("Server Org"));
    // Registered earlier at a GDS that is gone now; the trust list is fresh, so ticks run no job.
    const QString id = "ns=2;i=5";
    setSetting("GDS1.Url", QString("opc.tcp://127.0.0.1:%1/kestrova").arg(TestServer::freePort()));
    setSetting("GDS1.ApplicationObjectId", id);
    setSetting("GDS1." + id + "/CertificateStatus", "CertificateUpdated");
    setSetting("GDS1.LastTrustListUpdate", QString::fromUtf8(UaDateTime::utcNow().isoText().utf8Text()));
    for (const char* file : {"/trusted/certs/a.der", "/trusted/crl/a.crl", "/issuers/certs/b.der", "/issuers/crl/b.crl"}) {
        QFile f(store.dir.path() + file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QByteArray old = readBytes(store.info().certificateFile);
    const QByteArray oldKey = readBytes(store.info().privateKeyFile);

    ScriptedQuestions questions;
    QzenGdsConfiguration tab(store.info());
    QSignalSpy created(&tab, &QzenGdsConfiguration::sigNewCertificateCreated);
    QPushButton* unregister = tab.findChild<QPushButton*>("pushButton_unregister");
    QVERIFY(unregister->isEnabled());

    questions.answerMessage(QMessageBox::No, "Force Unregister");
    unregister->click();
    QVERIFY(jobEnded(tab));
    QCOMPARE(questions.pending(), 0);
    QCOMPARE(setting("GDS1.ApplicationObjectId"), id);
    QCOMPARE(readBytes(store.info().certificateFile), old);
    QVERIFY(unregister->isEnabled());

    questions.answerMessage(QMessageBox::Yes, "Force Unregister");
    unregister->click();
    QVERIFY(jobEnded(tab));
    QCOMPARE(questions.pending(), 0);
    QCOMPARE(questions.asked().last().text,
        QString("Unregistering at the GDS failed.\nDo you want to clear the registration information stored for this "
                "application?"));
    QCOMPARE(setting("GDS1.ApplicationObjectId"), QString());
    QCOMPARE(setting("GDS1." + id + "/CertificateStatus"), QString());
    QCOMPARE(tab.findChild<QLineEdit*>("lineEdit_gdsStatus")->text(), QString("Unregistered"));
    QVERIFY(tab.findChild<QLineEdit*>("lineEdit_gdsUrl")->text().isEmpty());
    QVERIFY(tab.findChild<QPushButton*>("pushButton_register")->isEnabled());
    QVERIFY(!unregister->isEnabled());

    const QByteArray fresh = readBytes(store.info().certificateFile);
    QVERIFY(!fresh.isEmpty() && fresh != old);
    QVERIFY(readBytes(store.info().privateKeyFile) != oldKey);
    const UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(store.info().certificateFile.toUtf8().constData());
    QCOMPARE(QString::fromUtf8(certificate.commonName().utf8Text()), QString("Kestrova GDS Tab"));
    QCOMPARE(QString::fromUtf8(certificate.extensionInfo().uri.utf8Text()), QString(kUri));
    QVERIFY(certificate.isSelfSigned());
    const UaPkiDistinguishedName subject = certificate.subject();
    auto text = [](const UaString& value) { return QString::fromUtf8(value.utf8Text()); };
    QCOMPARE(text(subject.organization), text(oldSubject.organization));
    QCOMPARE(text(subject.organizationUnit), text(oldSubject.organizationUnit));
    QCOMPARE(text(subject.locality), text(oldSubject.locality));
    QCOMPARE(text(subject.state), text(oldSubject.state));
    QCOMPARE(text(subject.country), text(oldSubject.country));
    QVERIFY(certificate.publicKey().matchesPrivateKey(
        UaPkiRsaKey::fromPEMFile(store.info().privateKeyFile.toUtf8().constData(), nullptr).privateKey()));
    for (const char* folder : {"/trusted/certs", "/trusted/crl", "/issuers/certs", "/issuers/crl"})
        QCOMPARE(store.files(folder), QStringList());
    QCOMPARE(created.size(), 1);
    QCOMPARE(created.at(0).at(0).toString(), thumbprint(old));
    QCOMPARE(created.at(0).at(1).toString(), store.info().certificateFile);
}

// A trust-list download that fails (the GDS is gone) is not recorded and not passed off as done:
// the last update stays empty, the status row says why, and the next try comes at the retry delay
// instead of a trust-list interval later.
void GdsConfigurationTest::failedTrustListDownloadIsToldAndTriedAgainSoon()
{
    Store store;
    const QString id = "ns=2;i=5";
    setSetting("GDS1.Url", QString("opc.tcp://127.0.0.1:%1/kestrova").arg(TestServer::freePort()));
    setSetting("GDS1.ApplicationObjectId", id);
    setSetting("GDS1." + id + "/CertificateStatus", "CertificateUpdated");
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(store.info());
    tab.setIntervals({5, 10, 20, 50});
    QTimer* timer = tab.findChild<QTimer*>("gdsTimer");
    // The constructor's first tick (0 ms) runs the download and starts the timer anew.
    QTRY_VERIFY_WITH_TIMEOUT(!tab.isJobRunning() && timer->isActive() && timer->interval() > 0, 60000);
    const QString status = tab.findChild<QLineEdit*>("lineEdit_gdsStatus")->text();
    QVERIFY2(status.startsWith("CertificateUpdated; the trust list could not be downloaded: Bad"), qPrintable(status));
    QCOMPARE(timer->interval(), 50);
    QVERIFY(tab.helper().lastTrustListUpdate().isNull());
    QCOMPARE(tab.findChild<QLineEdit*>("lineEdit_gdsLastTrustListUpdate")->text(),
        QString::fromUtf8(UaDateTime().isoText().utf8Text()));
    QCOMPARE(questions.pending(), 0);
}

// The new key cannot be written (its folder is a file): the old certificate and the trust lists
// stay, no new certificate is announced, and the user is told.
void GdsConfigurationTest::forcedUnregisterThatCannotStoreTheKeyKeepsTheOldPairAndTells()
{
    Store store;
    const QString id = "ns=2;i=5";
    setSetting("GDS1.Url", QString("opc.tcp://127.0.0.1:%1/kestrova").arg(TestServer::freePort()));
    setSetting("GDS1.ApplicationObjectId", id);
    setSetting("GDS1." + id + "/CertificateStatus", "CertificateUpdated");
    setSetting("GDS1.LastTrustListUpdate", QString::fromUtf8(UaDateTime::utcNow().isoText().utf8Text()));
    for (const char* file : {"/trusted/certs/a.der", "/trusted/crl/a.crl", "/issuers/certs/b.der", "/issuers/crl/b.crl",
             "/blocked"}) {
        QFile f(store.dir.path() + file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QzenGdsStoreInfo info = store.info();
    info.privateKeyFile = store.dir.path() + "/blocked/key.pem";
    const QByteArray old = readBytes(info.certificateFile);

    ScriptedQuestions questions;
    QzenGdsConfiguration tab(info);
    QSignalSpy created(&tab, &QzenGdsConfiguration::sigNewCertificateCreated);
    QPushButton* unregister = tab.findChild<QPushButton*>("pushButton_unregister");
    questions.answerMessage(QMessageBox::Yes, "Force Unregister");
    questions.answerMessage(QMessageBox::Ok, "Force Unregister");
    unregister->click();
    QVERIFY(jobEnded(tab));
    QCOMPARE(questions.pending(), 0);
    QVERIFY2(questions.asked().last().text.contains("the previous certificate, key and trust lists are kept"),
        qPrintable(questions.asked().last().text));
    QVERIFY(questions.asked().last().text.contains("blocked/key.pem"));
    QCOMPARE(readBytes(info.certificateFile), old);
    QVERIFY(!QFileInfo::exists(info.privateKeyFile));
    for (const char* folder : {"/trusted/certs", "/trusted/crl", "/issuers/certs", "/issuers/crl"})
        QCOMPARE(store.files(folder).size(), 1);
    QVERIFY(QDir(store.dir.path() + "/own").entryList(QDir::Files | QDir::Hidden).size() == 2);
    QCOMPARE(created.size(), 0);
}

void GdsConfigurationTest::credentialsAreAskedOnTheGuiThreadFromAWorker()
{
    Store store;
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(store.info());
    QStringList titles;
    auto fill = [&titles](QDialog* dialog) -> int {
        titles << dialog->windowTitle();
        dialog->findChild<QLineEdit*>("lineEdit_user")->setText("user1");
        dialog->findChild<QLineEdit*>("lineEdit_password")->setText("password1");
        return int(QDialog::Accepted);
    };
    const struct {
        bool accept;
        bool onWorker;
    } cases[] = {{true, true}, {false, true}, {true, false}};
    for (const auto& c : cases) {
        questions.answerDialog(c.accept ? std::function<int(QDialog*)>(fill)
                                        : std::function<int(QDialog*)>([](QDialog*) { return int(QDialog::Rejected); }));
        UaString user("old");
        UaString password("oldpw");
        bool answer = false;
        if (c.onWorker) {
            // An own thread: a job queued behind busy pool threads could outlive the tab.
            std::unique_ptr<QThread> worker(
                QThread::create([&] { answer = tab.requiresUserAuthentication(user, password); }));
            worker->start();
            QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 30000);
            worker->wait();
        } else {
            answer = tab.requiresUserAuthentication(user, password);
        }
        QCOMPARE(answer, c.accept);
        QCOMPARE(QString(user.utf8Text()), QString(c.accept ? "user1" : "old"));
        QCOMPARE(QString(password.utf8Text()), QString(c.accept ? "password1" : "oldpw"));
        QCOMPARE(questions.pending(), 0);
    }
    QCOMPARE(titles, (QStringList{"Enter user credentials", "Enter user credentials"}));

    // The tab goes while its dialog is open: the answer is no, the strings stay.
    QPointer<QzenGdsConfiguration> going = new QzenGdsConfiguration(store.info());
    questions.answerDialog([&](QDialog* dialog) {
        fill(dialog);
        delete going;
        return int(QDialog::Accepted);
    });
    UaString user("old");
    UaString password("oldpw");
    QVERIFY(!going->requiresUserAuthentication(user, password));
    QVERIFY(going.isNull());
    QCOMPARE(QString(user.utf8Text()), QString("old"));
    QCOMPARE(QString(password.utf8Text()), QString("oldpw"));
}

// The registration is gone (another instance of the application unregistered the store) before the
// tab's first tick, which the tab started with 0 ms: the ticks go on at a pace, not at 0 ms forever.
void GdsConfigurationTest::registrationGoneBeforeTheFirstTickStopsTheTicks()
{
    Store store;
    QzenGdsStoreInfo info = store.info();
    info.settingsPrefix = "GDSGone";
    setSetting("GDSGone.Url", QString::fromStdString(m_gds->endpointUrl()));
    setSetting("GDSGone.ApplicationObjectId", "ns=2;i=77");
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(info);
    QTimer* timer = tab.findChild<QTimer*>("gdsTimer");
    QVERIFY(timer && timer->isActive());
    setSetting("GDSGone.ns=2;i=77/CertificateStatus", "Unregistered");
    int ticks = 0;
    connect(timer, &QTimer::timeout, [&ticks] { ++ticks; });
    QElapsedTimer clock;
    clock.start();
    // Events for 300 ms: a tick every 0 ms would come hundreds of times.
    while (!clock.hasExpired(300))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QVERIFY2(ticks <= 2, qPrintable(QString::number(ticks)));
    QCOMPARE(tab.findChild<QLineEdit*>("lineEdit_gdsStatus")->text(), QString("Invalid"));
    QCOMPARE(questions.asked().size(), 0);
}

// Two GDS-managed stores pull in the background: each question says which GDS asks, so that
// credentials and trust go to the GDS the user means.
void GdsConfigurationTest::questionsNameTheGdsOfTheirStore()
{
    Store store;
    ScriptedQuestions questions;
    const struct {
        const char* prefix;
        const char* name;
        const char* url;
    } gdses[] = {{"GDSNamedA", "Plant GDS", "opc.tcp://gds-a.example:4840"},
        {"GDSNamedB", "Office GDS", "opc.tcp://gds-b.example:4841"}};
    const UaPkiCertificate certificate =
        UaPkiCertificate::fromDERFile(store.info().certificateFile.toUtf8().constData());
    for (const auto& gds : gdses) {
        QzenGdsStoreInfo info = store.info();
        info.settingsPrefix = gds.prefix;
        setSetting(QString(gds.prefix) + ".Name", gds.name);
        setSetting(QString(gds.prefix) + ".Url", gds.url);
        QzenGdsConfiguration tab(info);
        QString label;
        questions.answerDialog([&label](QDialog* dialog) {
            for (const QLabel* shown : dialog->findChildren<QLabel*>())
                label += shown->text();
            return int(QDialog::Rejected);
        }, "Enter user credentials");
        UaString user;
        UaString password;
        QVERIFY(!tab.requiresUserAuthentication(user, password));
        QVERIFY2(label.contains(gds.name) && label.contains(gds.url), qPrintable(label));
        questions.answerMessage(QMessageBox::No, "Untrusted Global Discovery Server Certificate");
        QVERIFY(!tab.connectError(UaStatus(OpcUa_BadCertificateUntrusted), certificate));
        const QString text = questions.asked().last().text;
        QVERIFY2(text.contains(gds.name) && text.contains(gds.url), qPrintable(text));
        QCOMPARE(questions.pending(), 0);
    }
}

// Yes stores the GDS certificate under its thumbprint and No stores nothing; the answer is "no"
// either way (the helper's next attempt finds it trusted). The credentials form as the user sees it.
void GdsConfigurationTest::gdsCertificateQuestionOnEitherThread()
{
    Store store;
    ScriptedQuestions questions;
    QzenGdsConfiguration tab(store.info());
    const UaPkiCertificate gds = UaPkiCertificate::fromDERFile(store.info().certificateFile.toUtf8().constData());
    const QString name = thumbprint(readBytes(store.info().certificateFile)) + ".der";
    const struct {
        QMessageBox::StandardButton button;
        bool onWorker;
    } cases[] = {{QMessageBox::No, true}, {QMessageBox::No, false}, {QMessageBox::Yes, false}, {QMessageBox::Yes, true}};
    for (const auto& c : cases) {
        QFile::remove(store.info().trustedCertificateFolder + "/" + name);
        questions.answerMessage(c.button, "Untrusted Global Discovery Server Certificate");
        bool answer = true;
        if (c.onWorker) {
            std::unique_ptr<QThread> worker(QThread::create(
                [&] { answer = tab.connectError(UaStatus(OpcUa_BadCertificateUntrusted), gds); }));
            worker->start();
            QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 30000);
            worker->wait();
        } else {
            answer = tab.connectError(UaStatus(OpcUa_BadCertificateUntrusted), gds);
        }
        QVERIFY(!answer);
        QCOMPARE(questions.pending(), 0);
        QVERIFY2(questions.asked().last().text.contains(name.chopped(4)), qPrintable(questions.asked().last().text));
        QVERIFY2(questions.asked().last().text.contains("BadCertificateUntrusted"), qPrintable(questions.asked().last().text));
        QCOMPARE(store.files("/trusted/certs"), c.button == QMessageBox::Yes ? QStringList{name} : QStringList());
    }

    QzenUserPasswordDlg2 dialog("GDS <one>");
    QCOMPARE(dialog.windowTitle(), QString("Enter user credentials"));
    auto* password = dialog.findChild<QLineEdit*>("lineEdit_password");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(password));
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        labels << label->text();
    QVERIFY2(labels.contains("<p>Please enter the user credentials for the connection<br>to the server "
                             "<b>'GDS &lt;one&gt;'</b>:</p>"), qPrintable(labels.join('|')));
}

void GdsConfigurationTest::destroyedWhileItsJobRunsReturnsAtOnceAndAsksNothing()
{
    Store store;
    // Registered at the GDS, whose certificate the store does not trust: the job's connect would ask.
    setSetting("GDS1.Url", QString::fromStdString(m_gds->endpointUrl()));
    setSetting("GDS1.ApplicationObjectId", "ns=2;i=5");
    ScriptedQuestions questions;
    // The GDS answers nothing until the tab is being deleted, so the job cannot reach its question first.
    // It runs again whatever happens below: a stopped GDS would keep the tab's job, and with it the
    // process at its exit, waiting.
    m_gds->pause();
    struct Resume {
        TestServer* gds;
        ~Resume() { gds->resume(); }
    } resume{m_gds.get()};
    QPointer<QzenGdsConfiguration> tab = new QzenGdsConfiguration(store.info());
    // Still there when the wait below fails: deleted with the GDS running, so its job ends.
    struct DeleteTab {
        QPointer<QzenGdsConfiguration>& tab;
        TestServer* gds;
        ~DeleteTab()
        {
            gds->resume();
            delete tab;
        }
    } deleteTab{tab, m_gds.get()};
    // Deletes the tab from inside a tick's wait, once its job runs, with the GDS still stopped: the
    // delete does not wait for the job, which is then still held on its pool thread.
    QTimer poll;
    poll.setInterval(1);
    bool jobHeldAfterDelete = false;
    connect(&poll, &QTimer::timeout, [&] {
        if (tab && tab->isJobRunning()) {
            delete tab;
            jobHeldAfterDelete = QThreadPool::globalInstance()->activeThreadCount() > 0;
            m_gds->resume();
        }
    });
    poll.start();
    QTRY_VERIFY_WITH_TIMEOUT(tab.isNull(), 60000);
    m_gds->resume();
    QVERIFY(jobHeldAfterDelete);
    // The job ends on its own with the helper it shares, after the tab is gone.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(120000));
    QCOMPARE(questions.asked().size(), 0);
    QCOMPARE(setting("GDS1.ns=2;i=5/CertificateStatus"), QString());
}

void GdsConfigurationTest::certificateManagerShowsTheTabOfAGdsManagedStoreOnly()
{
    Store store;
    DialogSettings settings;
    const struct {
        const char* name;
        bool gdsManaged;
        bool withSettings;
        bool withPrefix;
        bool tab;
    } cases[] = {{"GDS-managed", true, true, true, true}, {"own store", false, true, true, false},
        {"no settings callback", true, false, true, false}, {"no settings prefix", true, true, false, false}};
    for (const auto& c : cases) {
        QzenCertificateStoreInfo info = managerInfo(store, c.withSettings ? &settings : nullptr);
        info.gdsManaged = c.gdsManaged;
        if (!c.withPrefix)
            info.gdsSettingsPrefix.clear();
        QzenCertificateManager manager(info);
        QzenGdsConfiguration* gds = manager.gdsConfiguration();
        QCOMPARE(gds && manager.indexOf(gds) >= 0, c.tab);
        // The certificate of a GDS-managed store comes from the GDS: no copy, no new one.
        QCOMPARE(manager.findChild<QPushButton*>("pushButton_CopyCertificateTo")->isHidden(), c.tab);
        QCOMPARE(manager.findChild<QPushButton*>("pushButton_CreateNewCertificate")->isHidden(), c.tab);
        // Nor through the own certificate's "Create New..." entry: it would replace the GDS's certificate
        // and key by a self-signed pair the GDS state knows nothing of.
        {
            ScriptedQuestions questions;
            if (!c.tab)
                questions.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, "New Application Instance Certificate");
            manager.findChild<QAction*>("actionCreateNew")->trigger();
            QCOMPARE(questions.asked().size(), c.tab ? 0 : 1);
            QCOMPARE(questions.pending(), 0);
        }
        manager.showGdsConfiguration();
        if (!c.tab) {
            QCOMPARE(manager.currentIndex(), 0);
            continue;
        }
        QCOMPARE(manager.tabText(manager.indexOf(gds)), QString("GDS Configuration"));
        QCOMPARE(manager.currentWidget(), static_cast<QWidget*>(gds));
        QCOMPARE(gds->storeInfo().storeIndex, 2);
        QCOMPARE(gds->storeInfo().settingsPrefix, QString("GDSManager"));
        QCOMPARE(gds->storeInfo().certificateFile, store.info().certificateFile);
        // A reload keeps the one tab.
        manager.sltReload();
        QCOMPARE(manager.gdsConfiguration(), gds);
        QCOMPARE(manager.count(), 3);
    }
}

// The tab's own texts, and the interval read back from the settings: a value that is no number
// leaves the default, a value beyond the range is cut to it.
void GdsConfigurationTest::formTextsAndTheStoredTrustListInterval()
{
    const struct {
        const char* stored; // null: no setting
        int shown;
    } cases[] = {{nullptr, 60}, {"90", 90}, {"abc", 60}, {"-5", 60}, {"99999", 3600}};
    for (const auto& c : cases) {
        Store store;
        if (c.stored)
            setSetting("GDS1.TrustListInterval", QString::fromLatin1(c.stored));
        QzenGdsConfiguration tab(store.info());
        QCOMPARE(tab.findChild<QSpinBox*>("spinBox_gdsTrustInterval")->value(), c.shown);
        if (c.stored)
            QCOMPARE(setting("GDS1.TrustListInterval"), QString::fromLatin1(c.stored));
        QzenSettings().remove("QzenCertificateManagerDialog/GDS1.TrustListInterval");
    }
    Store store;
    QzenGdsConfiguration tab(store.info());
    QCOMPARE(tab.findChild<QPushButton*>("pushButton_register")->text(), QString("Register at GDS"));
    QCOMPARE(tab.findChild<QPushButton*>("pushButton_unregister")->text(), QString("Unregister from GDS"));
    QStringList titles;
    for (const QGroupBox* box : tab.findChildren<QGroupBox*>())
        titles << box->title();
    QCOMPARE(titles, (QStringList{"Configuration", "Information"}));
    QStringList labels;
    for (const QLabel* label : tab.findChildren<QLabel*>())
        labels << label->text();
    for (const char* text : {"Update Trust List Interval", "Registration Status", "GDS URL", "Application ID",
             "Last Trust List Update", "Last Certificate Update"})
        QVERIFY2(labels.contains(QString::fromLatin1(text)), text);
}

void GdsConfigurationTest::certificateManagerReloadsAndForwardsTheTabsCertificateChanges()
{
    Store store;
    DialogSettings settings;
    QzenCertificateManager manager(managerInfo(store, &settings));
    QzenGdsConfiguration* gds = manager.gdsConfiguration();
    QVERIFY(gds);
    QzenCertificateModel* trusted = manager.certificateModel(0);
    const int before = trusted->rowCount();
    QSignalSpy updated(&manager, &QzenCertificateManager::sigCertificateUpdated);
    QSignalSpy created(&manager, &QzenCertificateManager::sigNewCertificateCreated);
    QThread* emittedOn = nullptr;
    connect(&manager, &QzenCertificateManager::sigCertificateUpdated, this,
        [&emittedOn] { emittedOn = QThread::currentThread(); }, Qt::DirectConnection);

    // The GDS client reports a new certificate from its worker thread after a trust list download.
    QFile::copy(store.info().certificateFile, store.info().trustedCertificateFolder + "/peer.der");
    // An own thread: the global pool may still be busy with the jobs of earlier tests.
    std::unique_ptr<QThread> worker(QThread::create([gds] { gds->certificateUpdated(); }));
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 1, 30000);
    QVERIFY(worker->wait(30000));
    QCOMPARE(updated.at(0).at(0).toInt(), 2);
    QCOMPARE(emittedOn, thread());
    QCOMPARE(trusted->rowCount(), before + 1);

    // A certificate replaced by the tab (unregistration) reaches the manager's own signal.
    emit gds->sigNewCertificateCreated(QString("OLD"), store.info().certificateFile);
    QCOMPARE(created.size(), 1);
    QCOMPARE(created.at(0).at(0).toString(), QString("OLD"));
    QCOMPARE(created.at(0).at(1).toString(), store.info().certificateFile);
}

// The trust list pulled by the GDS timer replaces the files of the trust folders: the manager's
// lists show it without a refresh by hand.
void GdsConfigurationTest::certificateManagerListsTheTrustListOfAPull()
{
    Store store;
    DialogSettings settings;
    QzenCertificateManager manager(managerInfo(store, &settings));
    QzenGdsConfiguration* gds = manager.gdsConfiguration();
    QVERIFY(gds);
    gds->setIntervals({5, 10, 20, 50});
    ScriptedQuestions questions;
    answerRegistration(questions, m_gds->endpointUrl());
    gds->findChild<QPushButton*>("pushButton_register")->click();
    QVERIFY(registered(*gds));
    QTRY_VERIFY_WITH_TIMEOUT(!gds->helper().lastTrustListUpdate().isNull() && !gds->isJobRunning(), 120000);
    const QStringList files = store.files("/trusted/certs");
    QCOMPARE(files.size(), 1);
    QzenCertificateModel* trusted = manager.certificateModel(0);
    QStringList listed;
    for (int i = 0; i < trusted->rowCount(); ++i)
        listed << QFileInfo(trusted->index(i, QzenCertificateModel::FilenameColumn).data().toString()).fileName();
    QVERIFY2(listed.contains(files[0]), qPrintable(listed.join(", ")));
    QCOMPARE(manager.revocationListModel(0)->rowCount(), store.files("/trusted/crl").size());
}


// Two GDS-managed stores, B registered at a GDS that holds its answer to B's pull: A registers at the
// suite's GDS meanwhile. A's tab shows its registration as soon as A's GDS answered, while B's job
// still waits, and B's tab stays as it was.
void GdsConfigurationTest::anotherStoresHeldPullDoesNotHoldARegistration()
{
    std::string error;
    auto gdsB = TestServer::start({"--pki", (m_pki.path() + "/gdsB").toStdString(), "--extension",
                                      std::string(KESTROVA_SOURCE_DIR) + "/tests/server/gds_directory.js"},
        &error);
    QVERIFY2(gdsB, error.c_str());
    const QString urlB = QString::fromStdString(gdsB->endpointUrl());
    QVERIFY(scriptGds(gdsB->endpointUrl(), "StartSigningRequest=hold"));
    const auto release = qScopeGuard([&] { scriptGds(gdsB->endpointUrl(), "clear"); });
    Store storeA, storeB(QString(), "urn:kestrova:gdstabB");
    QzenGdsStoreInfo infoA = storeA.info();
    infoA.settingsPrefix = "GDSTwoA";
    QzenGdsStoreInfo infoB = storeB.info();
    infoB.settingsPrefix = "GDSTwoB";
    infoB.storeIndex = 2;
    // B's first tick sends a signing request, whose answer the GDS holds.
    setSetting("GDSTwoB.Url", urlB);
    setSetting("GDSTwoB.ApplicationObjectId", "ns=2;i=5");
    setSetting("GDSTwoB.ns=2;i=5/CertificateStatus", "OwnCertificate");

    ScriptedQuestions questions;
    answerRegistration(questions, m_gds->endpointUrl());
    questions.answerMessage(QMessageBox::Yes, "Untrusted Global Discovery Server Certificate"); // B's GDS
    QzenGdsConfiguration tabA(infoA);
    QzenGdsConfiguration tabB(infoB);
    tabA.findChild<QPushButton*>("pushButton_register")->click();
    QVERIFY(registered(tabA));
    QVERIFY(tabB.isJobRunning());
    QCOMPARE(tabA.findChild<QLineEdit*>("lineEdit_gdsUrl")->text(), QString::fromStdString(m_gds->endpointUrl()));
    QCOMPARE(tabA.findChild<QLineEdit*>("lineEdit_gdsAppId")->text(), setting("GDSTwoA.ApplicationObjectId"));
    QVERIFY(tabA.findChild<QLineEdit*>("lineEdit_gdsStatus")->text() != "Unregistered");
    QCOMPARE(tabB.findChild<QLineEdit*>("lineEdit_gdsUrl")->text(), urlB);
    QCOMPARE(tabB.findChild<QLineEdit*>("lineEdit_gdsAppId")->text(), QString("ns=2;i=5"));

    QVERIFY(scriptGds(gdsB->endpointUrl(), "clear"));
    QVERIFY(jobEnded(tabB));
    QCOMPARE(questions.pending(), 0);
    QCOMPARE(setting("GDSTwoB.ApplicationObjectId"), QString("ns=2;i=5"));
}

KESTROVA_GUI_TEST_MAIN(GdsConfigurationTest)
#include "gdsconfiguration_test.moc"
