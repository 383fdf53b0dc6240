#include "guitest.h"
#include "scriptedquestions.h"

#include <app/qzencertificatemanagerdialog.h>
#include <app/qzengdsconfiguration.h>
#include <app/qzenlog.h>
#include <app/qzennewcertificatedlg.h>
#include <app/qzenpassworddlg.h>
#include <app/qzenpkistoremanager.h>

#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTextCodec>
#include <app/qzenusersettings.h>
#include <QToolButton>
#include <QtTest>

#include <openssl/objects.h>
#include <openssl/x509.h>

using kestrova::test::ScriptedQuestions;

namespace {

// One key for every row that does not test generation.
const UaPkiRsaKey& fixtureKey()
{
    static const UaPkiRsaKey key(2048);
    return key;
}

const UaPkiRsaKey& otherKey()
{
    static const UaPkiRsaKey key(1024);
    return key;
}

QString pkiPath()
{
    return applicationSettingsDirectory() + QStringLiteral("/PKI");
}

QString certificateFile()
{
    return pkiPath() + QStringLiteral("/own/certs/kestrova.der");
}

QString keyFile()
{
    return pkiPath() + QStringLiteral("/own/private/kestrova_key.pem");
}

QByteArray local(const QString& path)
{
    return QFile::encodeName(path);
}

UaPkiCertificate makeCertificate(const UaPkiRsaKey& key, const char* uri, OpcUa_Int64 validFromOffset,
    OpcUa_Int64 validTime)
{
    UaPkiDistinguishedName name;
    name.commonName = "Kestrova@fixture";
    name.organization = "Fixture Org";
    name.country = "DE";
    UaPkiExtensionInfo info;
    info.uri = uri;
    info.dnsNames.setLength(1);
    UaString("fixture").copyOut(&info.dnsNames[0]);
    info.validFromOffset = validFromOffset;
    info.validTime = validTime;
    return UaPkiCertificate(info, name, key, false, UaPkiCertificate::Signature_Sha256);
}

// Writes the own certificate and key of the own store (the folders made first).
void writeOwnFiles(const UaPkiCertificate& certificate, const UaPkiRsaKey& key, const char* password = nullptr)
{
    createPkiFolders();
    QVERIFY(!certificate.isNull());
    QCOMPARE(certificate.toDERFile(local(certificateFile()).constData()), 0);
    QCOMPARE(key.toPEMFile(local(keyFile()).constData(), password), 0);
}

QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

int fileMode(const QString& path)
{
    const QFile::Permissions p = QFileInfo(path).permissions();
    int mode = 0;
    if (p & QFile::ReadOwner) mode |= 0400;
    if (p & QFile::WriteOwner) mode |= 0200;
    if (p & QFile::ExeOwner) mode |= 0100;
    if (p & QFile::ReadGroup) mode |= 0040;
    if (p & QFile::WriteGroup) mode |= 0020;
    if (p & QFile::ExeGroup) mode |= 0010;
    if (p & QFile::ReadOther) mode |= 0004;
    if (p & QFile::WriteOther) mode |= 0002;
    if (p & QFile::ExeOther) mode |= 0001;
    return mode;
}

template <class T>
T* child(QWidget* dialog, const char* name)
{
    T* widget = dialog->findChild<T*>(QLatin1String(name));
    if (!widget)
        qWarning("no child %s", name);
    return widget;
}

bool okEnabled(QzenNewCertificateDlg& dialog)
{
    return child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->isEnabled();
}

// Answers the password prompt with a text.
std::function<int(QDialog*)> typePassword(const QString& password)
{
    return [password](QDialog* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("txtPassword"))->setText(password);
        return int(QDialog::Accepted);
    };
}

const QString PasswordTitle = QStringLiteral("Password required");
const QString NewCertificateTitle = QStringLiteral("New Application Instance Certificate");

// The titles and texts asked, one per line.
QStringList askedLines(const ScriptedQuestions& scripted)
{
    QStringList lines;
    for (const auto& asked : scripted.asked())
        lines << asked.title + QStringLiteral(" | ") + asked.text;
    return lines;
}

} // namespace

class PkiTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("tessvale"));
        QCoreApplication::setApplicationName(QStringLiteral("kestrova"));
        QVERIFY(fixtureKey().isValid());
    }

    void cleanup() { QzenPkiStoreManager::destroy(); }

    // ---------------------------------------------------------------------------- first start

    void firstStart_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("signatureText");
        QTest::newRow("2048 SHA-256") << 2048 << 3 << QString() << "sha256WithRSAEncryption";
        QTest::newRow("3072 SHA-384, password") << 3072 << 4 << "geheim" << "sha384WithRSAEncryption";
        QTest::newRow("4096 SHA-512") << 4096 << 5 << QString() << "sha512WithRSAEncryption";
    }

    void firstStart()
    {
        QFETCH(int, bits);
        QFETCH(int, algorithm);
        QFETCH(QString, password);
        QFETCH(QString, signatureText);
        kestrova::test::freshHome();
        const QString host = QHostInfo::localHostName();
        {
            ScriptedQuestions scripted;
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Welcome to the Kestrova Initial Application Setup"));
            scripted.answerDialog(
                [&](QDialog* d) {
                    auto* dialog = static_cast<QzenNewCertificateDlg*>(d);
                    // The defaults the set-up gives.
                    if (child<QLineEdit>(d, "txtCommonName")->text() != QStringLiteral("Kestrova@") + host
                        || child<QLineEdit>(d, "txtURI")->text()
                            != QStringLiteral("urn:%1:Tessvale:Kestrova").arg(host)
                        || child<QLineEdit>(d, "txtURI")->isEnabled())
                        return int(QDialog::Rejected);
                    dialog->setOrganization(QStringLiteral("Kestrova Tests"));
                    dialog->setCountry(QStringLiteral("DE"));
                    dialog->setDNSNames({host, QStringLiteral("kestrova.example")});
                    dialog->setIPAddresses({QStringLiteral("127.0.0.1"), QStringLiteral("::1")});
                    dialog->setKeyStrength(bits);
                    dialog->setSignatureAlgorithm(algorithm);
                    if (!password.isEmpty()) {
                        child<QCheckBox>(d, "chkPassword")->setChecked(true);
                        child<QLineEdit>(d, "txtPassword")->setText(password);
                        child<QLineEdit>(d, "txtPasswordRepeat")->setText(password);
                    }
                    return okEnabled(*dialog) ? int(QDialog::Accepted) : int(QDialog::Rejected);
                },
                NewCertificateTitle);
            if (!password.isEmpty())
                scripted.answerDialog(typePassword(password), PasswordTitle);
            QVERIFY(QzenPkiStoreManager::startUp(nullptr));
            QCOMPARE(scripted.pending(), 0);
            QCOMPARE(scripted.asked().size(), password.isEmpty() ? 2 : 3);
            QCOMPARE(scripted.asked().at(0).text.left(40), QStringLiteral("When starting Kestrova for the first tim"));
            QzenPkiStoreManager* store = QzenPkiStoreManager::instance();
            QCOMPARE(store->status(), 0);
            QCOMPARE(store->privateKeyPassword(), password);
            QCOMPARE(store->certificateFile(), certificateFile());
        }

        // The tree, the files and their modes.
        for (const char* folder : {"own/certs", "own/private", "trusted/crl", "trusted/certs", "issuers/crl",
                 "issuers/certs", "tls_issuers/crl", "tls_issuers/certs", "rejected"})
            QVERIFY2(QDir(pkiPath() + QLatin1Char('/') + QLatin1String(folder)).exists(), folder);
        QVERIFY(QDir(applicationSettingsDirectory() + QStringLiteral("/trace")).exists());
        QCOMPARE(fileMode(pkiPath() + QStringLiteral("/own/private")), 0700);
        QCOMPARE(fileMode(keyFile()), 0600);
        QCOMPARE(QDir(pkiPath() + QStringLiteral("/own/certs")).entryList(QDir::Files), QStringList{"kestrova.der"});

        // Our own reading.
        UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(local(certificateFile()).constData());
        QVERIFY(!certificate.isNull());
        QVERIFY(certificate.isSelfSigned());
        QCOMPARE(int(certificate.signatureAlgorithm()), algorithm);
        QCOMPARE(certificate.publicKey().keySize(), bits);
        const std::vector<int> expectedOrder{NID_basic_constraints, NID_netscape_comment, NID_subject_key_identifier,
            NID_authority_key_identifier, NID_key_usage, NID_ext_key_usage, NID_subject_alt_name};
        std::vector<int> order;
        for (int i = 0; i < X509_get_ext_count(certificate.x509()); ++i)
            order.push_back(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(certificate.x509(), i))));
        QVERIFY(order == expectedOrder);
        const UaPkiExtensionInfo info = certificate.extensionInfo();
        QCOMPARE(QString::fromUtf8(info.uri.utf8Text()), QStringLiteral("urn:%1:Tessvale:Kestrova").arg(host));
        QCOMPARE(int(info.dnsNames.length()), 2);
        QCOMPARE(QString::fromUtf8(UaString(info.dnsNames[1]).utf8Text()), QStringLiteral("kestrova.example"));
        QCOMPARE(int(info.ipAddresses.length()), 2);
        QCOMPARE(QString::fromUtf8(UaString(info.ipAddresses[0]).utf8Text()), QStringLiteral("127.0.0.1"));
        QCOMPARE(QString::fromUtf8(UaString(info.ipAddresses[1]).utf8Text()),
            QStringLiteral("0000:0000:0000:0000:0000:0000:0000:0001"));
        QCOMPARE(info.validTime, OpcUa_Int64(157680000));
        const QString keyId = QString::fromUtf8(certificate.extensionText(NID_subject_key_identifier).utf8Text());
        QVERIFY(!keyId.isEmpty());
        QVERIFY(QString::fromUtf8(certificate.extensionText(NID_authority_key_identifier).utf8Text()).contains(keyId));
        const QByteArray passwordBytes = password.toUtf8();
        UaPkiRsaKey key = UaPkiRsaKey::fromPEMFile(local(keyFile()).constData(),
            password.isEmpty() ? nullptr : passwordBytes.constData());
        QVERIFY(certificate.publicKey().matchesPrivateKey(key.privateKey()));

        // The command line's reading.
        int rc = -1;
        const QString text = run(QStringLiteral("openssl"),
            {"x509", "-inform", "DER", "-in", certificateFile(), "-text", "-noout"}, &rc);
        QCOMPARE(rc, 0);
        QVERIFY2(text.contains(QStringLiteral("Signature Algorithm: ") + signatureText), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Public-Key: (%1 bit)").arg(bits)), qPrintable(text));
        const QString subject = text.section(QStringLiteral("Subject: "), 1).section(QLatin1Char('\n'), 0, 0);
        const QString issuer = text.section(QStringLiteral("Issuer: "), 1).section(QLatin1Char('\n'), 0, 0);
        QCOMPARE(subject, issuer);
        QVERIFY(subject.contains(QStringLiteral("CN = Kestrova@") + host));
        QStringList extensions;
        for (const QString& line : text.split(QLatin1Char('\n')))
            if (line.trimmed().startsWith(QLatin1String("X509v3 ")) || line.contains(QLatin1String("Netscape Comment")))
                extensions << line.trimmed().section(QLatin1Char(':'), 0, 0).remove(QStringLiteral(" critical"));
        QCOMPARE(extensions.join(QLatin1Char(',')),
            (QStringList{"X509v3 extensions", "X509v3 Basic Constraints", "Netscape Comment", "X509v3 Subject Key Identifier", "X509v3 Authority Key Identifier",
                "X509v3 Key Usage", "X509v3 Extended Key Usage", "X509v3 Subject Alternative Name"}).join(QLatin1Char(',')));
        const QString printedKeyId =
            text.section(QStringLiteral("X509v3 Subject Key Identifier: \n"), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
        QCOMPARE(printedKeyId, keyId);
        QVERIFY(text.section(QStringLiteral("X509v3 Authority Key Identifier: \n"), 1).section(QLatin1Char('\n'), 0, 0)
                    .contains(printedKeyId));
        QVERIFY2(text.contains(QStringLiteral("URI:urn:%1:Tessvale:Kestrova, DNS:%1, DNS:kestrova.example, "
                                              "IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1")
                                   .arg(host)),
            qPrintable(text));
        const QString pem = QDir::tempPath() + QStringLiteral("/kestrova-pki-test-%1.pem").arg(bits);
        run(QStringLiteral("openssl"), {"x509", "-inform", "DER", "-in", certificateFile(), "-out", pem}, &rc);
        QCOMPARE(rc, 0);
        const QString verified = run(QStringLiteral("openssl"), {"verify", "-CAfile", pem, pem}, &rc);
        QFile::remove(pem);
        QVERIFY2(rc == 0, qPrintable(verified));
        if (!password.isEmpty()) {
            run(QStringLiteral("openssl"), {"rsa", "-in", keyFile(), "-passin", "pass:" + password, "-noout"}, &rc);
            QCOMPARE(rc, 0);
            run(QStringLiteral("openssl"), {"rsa", "-in", keyFile(), "-passin", QStringLiteral("pass:wrong"), "-noout"}, &rc);
            QVERIFY(rc != 0);
        }

        // A second start asks nothing but the password of a protected key, and logs the load.
        QzenPkiStoreManager::destroy();
        {
            struct : QzenLogTarget {
                QStringList lines;
                void log(int level, const QString& text, int serverId, const QString& source) override
                {
                    lines << QStringLiteral("%1 %2 %3 %4").arg(level).arg(serverId).arg(source, text);
                }
            } target;
            QzenLogTarget::setProcessTarget(&target);
            ScriptedQuestions scripted;
            if (!password.isEmpty())
                scripted.answerDialog(typePassword(password), PasswordTitle);
            QVERIFY(QzenPkiStoreManager::startUp(nullptr));
            QzenLogTarget::setProcessTarget(nullptr);
            QCOMPARE(scripted.pending(), 0);
            QCOMPARE(scripted.asked().size(), password.isEmpty() ? 0 : 1);
            QVERIFY(QzenPkiStoreManager::instance()->certificate() == certificate);
            QVERIFY2(target.lines.contains(QStringLiteral("30 -1 Kestrova Loaded Kestrova's certificate.")),
                qPrintable(target.lines.join(QLatin1Char('|'))));
        }
    }

    // The key file is protected with the UTF-8 bytes of the password, as sessions and the certificate
    // manager read and write it, also where the locale's 8-bit encoding is another.
    void nonAsciiKeyPasswordInALatin1Locale()
    {
        kestrova::test::freshHome();
        QTextCodec* previous = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        const QString password = QString::fromUtf8("p\xc3\xa4sswort");
        bool started = false;
        {
            ScriptedQuestions scripted;
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Welcome to the Kestrova Initial Application Setup"));
            scripted.answerDialog(
                [&](QDialog* d) {
                    auto* dialog = static_cast<QzenNewCertificateDlg*>(d);
                    dialog->setOrganization(QStringLiteral("Kestrova Tests"));
                    child<QCheckBox>(d, "chkPassword")->setChecked(true);
                    child<QLineEdit>(d, "txtPassword")->setText(password);
                    child<QLineEdit>(d, "txtPasswordRepeat")->setText(password);
                    return okEnabled(*dialog) ? int(QDialog::Accepted) : int(QDialog::Rejected);
                },
                NewCertificateTitle);
            scripted.answerDialog(typePassword(password), PasswordTitle);
            started = QzenPkiStoreManager::startUp(nullptr);
            QTextCodec::setCodecForLocale(previous);
            QCOMPARE(scripted.pending(), 0);
        }
        QVERIFY(started);
        QCOMPARE(QzenPkiStoreManager::instance()->privateKeyPassword(), password);
        const QByteArray utf8 = password.toUtf8();
        QVERIFY(UaPkiRsaKey::fromPEMFile(local(keyFile()).constData(), utf8.constData()).isValid());
    }

    void firstStartCancelledStops()
    {
        kestrova::test::freshHome();
        ScriptedQuestions scripted;
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Welcome"));
        scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, NewCertificateTitle);
        QVERIFY(!QzenPkiStoreManager::startUp(nullptr));
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(!QFileInfo::exists(certificateFile()));
        QVERIFY(!QFileInfo::exists(keyFile()));
    }

    // An own certificate file that cannot be read (truncated, overwritten) is no first start: the
    // user is told which file is damaged, a Cancel leaves both files as they were, and a new pair
    // keeps the old files beside it.
    void damagedOwnCertificate_data()
    {
        QTest::addColumn<bool>("create");
        QTest::newRow("cancelled") << false;
        QTest::newRow("new pair") << true;
    }
    void damagedOwnCertificate()
    {
        QFETCH(bool, create);
        kestrova::test::freshHome();
        writeOwnFiles(makeCertificate(fixtureKey(), "urn:fixture:Tessvale:Kestrova", 0, 365 * 86400), fixtureKey());
        QFile certificate(certificateFile());
        QVERIFY(certificate.open(QIODevice::ReadOnly));
        const QByteArray damaged = certificate.readAll().left(200);
        certificate.close();
        QVERIFY(certificate.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(certificate.write(damaged), qint64(damaged.size()));
        certificate.close();
        QFile keyIn(keyFile());
        QVERIFY(keyIn.open(QIODevice::ReadOnly));
        const QByteArray key = keyIn.readAll();
        keyIn.close();

        ScriptedQuestions scripted;
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Certificate Store"));
        scripted.answerDialog([create](QDialog*) { return int(create ? QDialog::Accepted : QDialog::Rejected); },
            NewCertificateTitle);
        QCOMPARE(QzenPkiStoreManager::startUp(nullptr), create);
        QCOMPARE(scripted.pending(), 0);
        const QString first = askedLines(scripted).first();
        QVERIFY2(first.contains(QStringLiteral("could not be read")) && first.contains(certificateFile()),
            qPrintable(first));
        QVERIFY2(!first.contains(QStringLiteral("first time")), qPrintable(first));

        auto bytes = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QStringList kept = QDir(pkiPath() + QStringLiteral("/own/certs")).entryList({"kestrova.der.*"}, QDir::Files);
        const QStringList keptKeys =
            QDir(pkiPath() + QStringLiteral("/own/private")).entryList({"kestrova_key.pem.*"}, QDir::Files);
        if (!create) {
            QCOMPARE(bytes(certificateFile()), damaged);
            QCOMPARE(bytes(keyFile()), key);
            QCOMPARE(kept, QStringList());
            QCOMPARE(keptKeys, QStringList());
            return;
        }
        QVERIFY(!UaPkiCertificate::fromDERFile(local(certificateFile()).constData()).isNull());
        QVERIFY(bytes(keyFile()) != key);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(keptKeys.size(), 1);
        QCOMPARE(bytes(pkiPath() + QStringLiteral("/own/certs/") + kept.first()), damaged);
        const QString keptKey = pkiPath() + QStringLiteral("/own/private/") + keptKeys.first();
        QCOMPARE(bytes(keptKey), key);
        QCOMPARE(fileMode(keptKey), 0600);
    }

    // A key file that holds no readable key asks for no password and offers no retry; Abort stops
    // the start with the files as they were.
    void damagedPrivateKeyAtStart()
    {
        kestrova::test::freshHome();
        writeOwnFiles(makeCertificate(fixtureKey(), "urn:fixture:Tessvale:Kestrova", 0, 365 * 86400), fixtureKey());
        QFile file(keyFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("not a key") == 9);
        file.close();
        QFile certificate(certificateFile());
        QVERIFY(certificate.open(QIODevice::ReadOnly));
        const QByteArray certificateBytes = certificate.readAll();
        certificate.close();
        ScriptedQuestions scripted;
        scripted.answerMessage(QMessageBox::Abort, QStringLiteral("Private Key Not Readable"));
        QVERIFY(!QzenPkiStoreManager::startUp(nullptr));
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(askedLines(scripted), QStringList{QStringLiteral("Private Key Not Readable | The private key '%1' "
            "could not be read: the file is damaged or holds no RSA key. Press 'Reset' to generate a new "
            "certificate and private key.").arg(keyFile())});
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("not a key"));
        file.close();
        QVERIFY(certificate.open(QIODevice::ReadOnly));
        QCOMPARE(certificate.readAll(), certificateBytes);
    }

    // A store folder that cannot take the new files: the failure is reported and no half pair is left.
    void firstStartUnwritableStore_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::newRow("certificate folder") << "own/certs";
        QTest::newRow("key folder") << "own/private";
    }
    void firstStartUnwritableStore()
    {
        QFETCH(QString, blocked);
        kestrova::test::freshHome();
        // A plain file where the folder belongs.
        QVERIFY(QDir().mkpath(QFileInfo(pkiPath() + QLatin1Char('/') + blocked).path()));
        QFile file(pkiPath() + QLatin1Char('/') + blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        ScriptedQuestions scripted;
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Welcome"));
        scripted.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, NewCertificateTitle);
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Certificate Store"));
        QVERIFY(!QzenPkiStoreManager::startUp(nullptr));
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(askedLines(scripted).last(),
            QStringLiteral("Kestrova Certificate Store | The new certificate and its private key could not be stored "
                           "in '%1'.").arg(pkiPath()));
        QVERIFY(!QFileInfo(certificateFile()).isFile());
        QVERIFY(!QFileInfo(keyFile()).isFile());
        QCOMPARE(QDir(pkiPath() + QStringLiteral("/own/certs")).entryList(QDir::Files), QStringList());
    }

    void negativeCreationRows_data()
    {
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("error");
        QTest::newRow("algorithm 0") << 0 << "urn:x:Tessvale:Kestrova" << "Unknown SignatureAlgorithm";
        QTest::newRow("algorithm 6") << 6 << "urn:x:Tessvale:Kestrova" << "Unknown SignatureAlgorithm";
        QTest::newRow("no subjectAltName entry") << 3 << "" << "Error in subjectAltName";
    }

    // A certificate that cannot be made is reported and no file is touched.
    void negativeCreationRows()
    {
        QFETCH(int, algorithm);
        QFETCH(QString, uri);
        QFETCH(QString, error);
        UaPkiDistinguishedName name;
        name.commonName = "Kestrova@x";
        name.organization = "O";
        UaPkiExtensionInfo info;
        info.uri = uri.toUtf8().constData();
        info.validTime = 3600;
        UaPkiCertificate certificate(info, name, fixtureKey(), false,
            static_cast<UaPkiCertificate::SignatureAlgorithm>(algorithm));
        QVERIFY(certificate.isNull());
        QStringList texts;
        for (const UaString& text : certificate.takeErrors())
            texts << QString::fromUtf8(text.utf8Text());
        QVERIFY2(texts.size() == 1 && texts.first().startsWith(error), qPrintable(texts.join(QLatin1Char('\n'))));
    }

    // ---------------------------------------------------------------------- start-up scenarios

    void startUpScenarios_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("expectedAsked");
        QTest::addColumn<int>("expectedStatus");
        const QString expireTitle = QStringLiteral("Kestrova Certificate Store | ");
        QTest::newRow("expires in 14 days") << "expires14" << QStringList() << 0;
        QTest::newRow("expires in 13 days, No") << "expires13" << QStringList{expireTitle
            + "Kestrova's certificate will expire in 13 days!\nDo you want to create a new one?"} << 0;
        QTest::newRow("expires in 13 days, Yes") << "expires13yes" << QStringList{expireTitle
            + "Kestrova's certificate will expire in 13 days!\nDo you want to create a new one?",
            NewCertificateTitle + " | QzenNewCertificateDlg"} << 0;
        // A renewal asked for and then cancelled: started as after a No, nothing written.
        QTest::newRow("expires in 13 days, Yes, then Cancel") << "expires13cancel" << QStringList{expireTitle
            + "Kestrova's certificate will expire in 13 days!\nDo you want to create a new one?",
            NewCertificateTitle + " | QzenNewCertificateDlg"} << 0;
        QTest::newRow("expired an hour ago") << "expired" << QStringList{expireTitle
            + "Kestrova's certificate has expired.\nDo you want to create a new one?"} << 0;
        QTest::newRow("key id of empty input") << "emptyKeyId" << QStringList{expireTitle
            + "The extensions 'SubjectKeyIdentifier' and 'AuthorityKeyIdentifier' of Kestrova's certificate have not "
              "been set correctly. The public key hash contained in these extensions is the hash of an empty string. "
              "This might lead to problems connecting to servers.\nDo you want to create a new one?"} << 0;
        QTest::newRow("URI without urn:, cancelled") << "httpUri" << QStringList{
            "Kestrova Certificate Generation Setup | The application URI 'http://fixture/kestrova' of the existing "
            "instance certificate is not compliant with the standard form of application URIs\n(e.g. "
            "'urn:localhost:Tessvale:Kestrova').\n\nPress OK to generate a new X.509 application instance "
            "certificate and the corresponding RSA keys.",
            NewCertificateTitle + " | QzenNewCertificateDlg"} << -4;
        QTest::newRow("key mismatch, Yes") << "mismatchYes" << QStringList{
            "Private Key does not match Certificate | The private key does not match the certificate's public "
            "key.\nDo you want to create a new certificate?",
            NewCertificateTitle + " | QzenNewCertificateDlg"} << 0;
        QTest::newRow("key mismatch, Yes, then Cancel") << "mismatchCancel" << QStringList{
            "Private Key does not match Certificate | The private key does not match the certificate's public "
            "key.\nDo you want to create a new certificate?",
            NewCertificateTitle + " | QzenNewCertificateDlg"} << 0;
        QTest::newRow("key mismatch, No") << "mismatchNo" << QStringList{
            "Private Key does not match Certificate | The private key does not match the certificate's public "
            "key.\nDo you want to create a new certificate?"} << 0;
        QTest::newRow("wrong then right password") << "password" << QStringList{
            "Password required to load Kestrova private key | QDialog",
            "Wrong password | The PEM password you have specified was not correct. Do you want to retry? Press "
            "'Reset' to generate a new certificate and private key.",
            "Password required to load Kestrova private key | QDialog"} << 0;
        QTest::newRow("password prompt cancelled, Abort") << "passwordAbort" << QStringList{
            "Password required to load Kestrova private key | QDialog",
            "Wrong password | The PEM password you have specified was not correct. Do you want to retry? Press "
            "'Reset' to generate a new certificate and private key."} << -3;
        QTest::newRow("key file missing, Abort") << "noKey" << QStringList{
            "Private Key Not Found | The certificate's private key could not be found. Press 'Reset' to generate a "
            "new certificate and private key."} << -1;
        QTest::newRow(".der holding PEM in trusted/certs") << "pemAsDer" << QStringList{
            "Invalid Certificate | Could not load certificate '%TRUSTED%/certs/bad.der'. Certificates with file "
            "extension '.der' have to be DER (binary) encoded."} << -6;
        QTest::newRow(".der holding PEM in issuers/certs") << "pemAsDerIssuer" << QStringList{
            "Invalid Certificate | Could not load certificate '%ISSUERS%/certs/bad.der'. Certificates with file "
            "extension '.der' have to be DER (binary) encoded."} << -6;
        QTest::newRow(".crl holding PEM in trusted/crl") << "pemAsCrl" << QStringList{
            "Invalid CRL | Could not load CRL '%TRUSTED%/crl/bad.crl'. CRLs with file extension '.crl' have to be "
            "DER (binary) encoded."} << -6;
        QTest::newRow(".pem CRL holding DER in issuers/crl") << "derAsPemCrl" << QStringList{
            "Invalid CRL | Could not load CRL '%ISSUERS%/crl/bad.pem'. CRLs with file extension '.pem' have to be "
            "PEM (text) encoded."} << -6;
        QTest::newRow("old layout") << "oldLayout" << QStringList() << 0;
        QTest::newRow("old layout without rejected folder") << "oldLayoutNoRejected" << QStringList() << 0;
    }

    void startUpScenarios()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, expectedAsked);
        QFETCH(int, expectedStatus);
        kestrova::test::freshHome();
        ScriptedQuestions scripted;
        const UaPkiCertificate good = makeCertificate(fixtureKey(), "urn:fixture:Tessvale:Kestrova", 0, 3 * 365 * 86400);
        const char* password = nullptr;
        // The renewed key gets a password: the store must use it at once, not the old one.
        auto acceptNew = [](QDialog* d) {
            static_cast<QzenNewCertificateDlg*>(d)->setOrganization(QStringLiteral("Renewed Org"));
            child<QCheckBox>(d, "chkPassword")->setChecked(true);
            child<QLineEdit>(d, "txtPassword")->setText(QStringLiteral("renew1"));
            child<QLineEdit>(d, "txtPasswordRepeat")->setText(QStringLiteral("renew1"));
            return int(QDialog::Accepted);
        };

        if (scenario == "expires14") {
            writeOwnFiles(makeCertificate(fixtureKey(), "urn:fixture:Tessvale:Kestrova", 0, 14 * 86400 + 60), fixtureKey());
        } else if (scenario.startsWith("expires13")) {
            writeOwnFiles(makeCertificate(fixtureKey(), "urn:fixture:Tessvale:Kestrova", 0, 13 * 86400 + 43200),
                fixtureKey());
            if (scenario == "expires13yes") {
                scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Certificate Store"));
                scripted.answerDialog(
                    [](QDialog* d) {
                        // Filled from the old certificate.
                        if (d->findChild<QLineEdit*>(QStringLiteral("txtOrganization"))->text() != "Fixture Org"
                            || d->findChild<QLineEdit*>(QStringLiteral("txtCommonName"))->text() != "Kestrova@fixture")
                            return int(QDialog::Rejected);
                        return int(QDialog::Accepted);
                    },
                    NewCertificateTitle);
            } else if (scenario == "expires13cancel") {
                scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Certificate Store"));
                scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, NewCertificateTitle);
            } else {
                scripted.answerMessage(QMessageBox::No, QStringLiteral("Certificate Store"));
            }
        } else if (scenario == "expired") {
            writeOwnFiles(makeCertificate(fixtureKey(), "urn:fixture:Tessvale:Kestrova", -7200, -3600), fixtureKey());
            scripted.answerMessage(QMessageBox::No, QStringLiteral("Certificate Store"));
        } else if (scenario == "emptyKeyId") {
            createPkiFolders();
            const QString keyPem = QDir::tempPath() + QStringLiteral("/kestrova-pki-fixture-%1.pem").arg(qApp->applicationPid());
            QCOMPARE(fixtureKey().toPEMFile(local(keyPem).constData(), nullptr), 0);
            int rc = -1;
            const QString output = run(QStringLiteral("openssl"),
                {"req", "-x509", "-new", "-key", keyPem, "-subj", "/CN=Kestrova@fixture/O=Fixture Org", "-days", "365",
                    "-outform", "DER", "-out", certificateFile(), "-addext",
                    "subjectKeyIdentifier=E3:B0:C4:42:98:FC:1C:14:9A:FB:F4:C8:99:6F:B9:24:27:AE:41:E4:64:9B:93:4C:A4:95:99:1B:78:52:B8:55",
                    "-addext", "subjectAltName=URI:urn:fixture:Tessvale:Kestrova,DNS:fixture"},
                &rc);
            QVERIFY2(rc == 0, qPrintable(output));
            QVERIFY(QFile::rename(keyPem, keyFile()));
            scripted.answerMessage(QMessageBox::No, QStringLiteral("Certificate Store"));
        } else if (scenario == "httpUri") {
            writeOwnFiles(makeCertificate(fixtureKey(), "http://fixture/kestrova", 0, 3 * 365 * 86400), fixtureKey());
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Certificate Generation Setup"));
            scripted.answerDialog(
                [](QDialog* d) {
                    // The URI field holds the generated urn: value.
                    const QString uri = d->findChild<QLineEdit*>(QStringLiteral("txtURI"))->text();
                    if (uri != QStringLiteral("urn:%1:Tessvale:Kestrova").arg(QHostInfo::localHostName()))
                        qWarning("unexpected URI %s", qPrintable(uri));
                    return int(QDialog::Rejected);
                },
                NewCertificateTitle);
        } else if (scenario.startsWith("mismatch")) {
            writeOwnFiles(good, otherKey());
            if (scenario == "mismatchYes") {
                scripted.answerMessage(QMessageBox::Yes, QStringLiteral("does not match"));
                scripted.answerDialog(acceptNew, NewCertificateTitle);
            } else if (scenario == "mismatchCancel") {
                scripted.answerMessage(QMessageBox::Yes, QStringLiteral("does not match"));
                scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, NewCertificateTitle);
            } else {
                scripted.answerMessage(QMessageBox::No, QStringLiteral("does not match"));
            }
        } else if (scenario == "password") {
            password = "right";
            writeOwnFiles(good, fixtureKey(), password);
            scripted.answerDialog(typePassword(QStringLiteral("wrong")), PasswordTitle);
            scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Wrong password"));
            scripted.answerDialog(typePassword(QStringLiteral("right")), PasswordTitle);
        } else if (scenario == "passwordAbort") {
            writeOwnFiles(good, fixtureKey(), "right");
            scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, PasswordTitle);
            scripted.answerMessage(QMessageBox::Abort, QStringLiteral("Wrong password"));
        } else if (scenario == "noKey") {
            writeOwnFiles(good, fixtureKey());
            QVERIFY(QFile::remove(keyFile()));
            scripted.answerMessage(QMessageBox::Abort, QStringLiteral("Private Key Not Found"));
        } else if (scenario == "pemAsDer") {
            writeOwnFiles(good, fixtureKey());
            QCOMPARE(good.toPEMFile(local(pkiPath() + "/trusted/certs/bad.der").constData()), 0);
            // The same text named .pem is not looked at.
            QCOMPARE(good.toPEMFile(local(pkiPath() + "/trusted/certs/fine.pem").constData()), 0);
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid Certificate"));
        } else if (scenario == "pemAsDerIssuer") {
            writeOwnFiles(good, fixtureKey());
            QCOMPARE(good.toPEMFile(local(pkiPath() + "/issuers/certs/bad.der").constData()), 0);
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid Certificate"));
        } else if (scenario == "pemAsCrl") {
            writeOwnFiles(good, fixtureKey());
            QCOMPARE(good.toPEMFile(local(pkiPath() + "/trusted/crl/bad.crl").constData()), 0);
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid CRL"));
        } else if (scenario == "derAsPemCrl") {
            writeOwnFiles(good, fixtureKey());
            QCOMPARE(good.toDERFile(local(pkiPath() + "/issuers/crl/bad.pem").constData()), 0);
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid CRL"));
        } else if (scenario.startsWith("oldLayout")) {
            const QString ca = pkiPath() + QStringLiteral("/CA");
            QVERIFY(QDir().mkpath(ca + "/certs") && QDir().mkpath(ca + "/private") && QDir().mkpath(ca + "/crl"));
            QCOMPARE(good.toDERFile(local(ca + "/certs/kestrova.der").constData()), 0);
            QCOMPARE(fixtureKey().toPEMFile(local(ca + "/private/kestrova_key.pem").constData(), nullptr), 0);
            QCOMPARE(good.toDERFile(local(ca + "/certs/server.der").constData()), 0);
            QFile note(ca + "/crl/notes.txt");
            QVERIFY(note.open(QIODevice::WriteOnly));
            note.close();
            if (scenario == "oldLayout") {
                QVERIFY(QDir().mkpath(ca + "/certs/rejected"));
                QCOMPARE(good.toDERFile(local(ca + "/certs/rejected/bad.der").constData()), 0);
            }
        }

        const bool started = QzenPkiStoreManager::startUp(nullptr);
        QStringList expected;
        for (QString line : expectedAsked)
            expected << line.replace(QStringLiteral("%TRUSTED%"), pkiPath() + "/trusted")
                            .replace(QStringLiteral("%ISSUERS%"), pkiPath() + "/issuers");
        QCOMPARE(askedLines(scripted), expected);
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(started, expectedStatus == 0);
        if (!started)
            return;
        QzenPkiStoreManager* store = QzenPkiStoreManager::instance();
        QCOMPARE(store->status(), expectedStatus);

        // What is in use and on disk afterwards.
        const UaPkiCertificate onDisk = UaPkiCertificate::fromDERFile(local(certificateFile()).constData());
        QVERIFY(store->certificate() == onDisk);
        const bool renewed = scenario == "expires13yes" || scenario == "mismatchYes";
        QCOMPARE(onDisk == good, !renewed && scenario != "emptyKeyId" && !scenario.startsWith("expire"));
        if (renewed) {
            QVERIFY(onDisk.publicKey().matchesPrivateKey(store->privateKey().privateKey()));
            const QByteArray renewedPassword = store->privateKeyPassword().toUtf8();
            QCOMPARE(store->privateKeyPassword(), scenario == "mismatchYes" ? QStringLiteral("renew1") : QString());
            QVERIFY(UaPkiRsaKey::fromPEMFile(local(keyFile()).constData(),
                renewedPassword.isEmpty() ? nullptr : renewedPassword.constData()).isValid());
            QCOMPARE(fileMode(keyFile()), 0600);
        }
        if (scenario == "mismatchNo" || scenario == "mismatchCancel")
            QVERIFY(!onDisk.publicKey().matchesPrivateKey(store->privateKey().privateKey()));
        if (scenario == "password")
            QCOMPARE(store->privateKeyPassword(), QStringLiteral("right"));
        if (scenario.startsWith("oldLayout")) {
            QVERIFY(!QDir(pkiPath() + "/CA").exists());
            QVERIFY(QFileInfo::exists(pkiPath() + "/trusted/certs/server.der"));
            QVERIFY(QFileInfo::exists(pkiPath() + "/trusted/crl/notes.txt"));
            QCOMPARE(fileMode(keyFile()), 0600);
            if (scenario == "oldLayout")
                QVERIFY(QFileInfo::exists(pkiPath() + "/rejected/bad.der"));
        }
    }

    // ---------------------------------------------------------------------------- reload

    void reloadAsksOnlyAboutTheKey()
    {
        kestrova::test::freshHome();
        writeOwnFiles(makeCertificate(fixtureKey(), "urn:fixture:Tessvale:Kestrova", 0, 86400), fixtureKey(), "pw12");
        {
            ScriptedQuestions scripted;
            scripted.answerMessage(QMessageBox::No, QStringLiteral("Certificate Store"));
            scripted.answerDialog(typePassword(QStringLiteral("pw12")), PasswordTitle);
            QVERIFY(QzenPkiStoreManager::startUp(nullptr));
        }
        ScriptedQuestions scripted;
        // The expiry is not asked again; a wrong password is retried.
        scripted.answerDialog(typePassword(QStringLiteral("nope")), PasswordTitle);
        scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Wrong password"));
        scripted.answerDialog(typePassword(QStringLiteral("pw12")), PasswordTitle);
        QzenPkiStoreManager::instance()->reload();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(scripted.asked().at(1).text,
            QStringLiteral("The PEM password you have specified was not correct. Do you want to retry?"));
        // A mismatching key afterwards is only reported.
        QCOMPARE(otherKey().toPEMFile(local(keyFile()).constData(), nullptr), 0);
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("does not match"));
        QzenPkiStoreManager::instance()->reload();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(QzenPkiStoreManager::instance()->status(), 0);
    }

    // A reload that ends without a usable pair (prompt cancelled, wrong password given up, key gone,
    // key not matching) keeps the certificate, key and password loaded before: a GDS store added
    // afterwards still starts with a copy of the own pair, asking nothing.
    void reloadThatFailsKeepsTheLoadedPair_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("prompt cancelled, Abort") << "cancel";
        QTest::newRow("wrong password, Abort") << "wrong";
        QTest::newRow("key file gone") << "gone";
        QTest::newRow("key does not match") << "mismatch";
        QTest::newRow("certificate file damaged") << "damaged";
        QTest::newRow("key file damaged") << "damagedKey";
    }

    void reloadThatFailsKeepsTheLoadedPair()
    {
        QFETCH(QString, failure);
        kestrova::test::freshHome();
        const UaPkiCertificate certificate =
            makeCertificate(fixtureKey(), "urn:fixture:Tessvale:Kestrova", 0, 3 * 365 * 86400);
        writeOwnFiles(certificate, fixtureKey(), "pw12");
        {
            ScriptedQuestions scripted;
            scripted.answerDialog(typePassword(QStringLiteral("pw12")), PasswordTitle);
            QVERIFY(QzenPkiStoreManager::startUp(nullptr));
        }
        QzenPkiStoreManager* own = QzenPkiStoreManager::instance();
        {
            ScriptedQuestions scripted;
            if (failure == QLatin1String("cancel")) {
                scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, PasswordTitle);
                scripted.answerMessage(QMessageBox::Abort, QStringLiteral("Wrong password"));
            } else if (failure == QLatin1String("wrong")) {
                scripted.answerDialog(typePassword(QStringLiteral("nope")), PasswordTitle);
                scripted.answerMessage(QMessageBox::Abort, QStringLiteral("Wrong password"));
            } else if (failure == QLatin1String("gone")) {
                QVERIFY(QFile::remove(keyFile()));
                scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Private Key Not Found"));
            } else if (failure == QLatin1String("damagedKey")) {
                QFile file(keyFile());
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("-----BEGIN") == 10);
                file.close();
                scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Private Key Not Readable"));
            } else if (failure == QLatin1String("damaged")) {
                // Told as what it is, before any question about the key.
                QFile file(certificateFile());
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("\x30\x82\x01") == 3);
                file.close();
                scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Kestrova Certificate Store"));
            } else {
                QCOMPARE(otherKey().toPEMFile(local(keyFile()).constData(), nullptr), 0);
                scripted.answerMessage(QMessageBox::Ok, QStringLiteral("does not match"));
            }
            own->reload();
            QCOMPARE(scripted.pending(), 0);
            if (failure == QLatin1String("damaged")) {
                QCOMPARE(scripted.asked().size(), 1);
                QVERIFY2(scripted.asked().first().text.contains(QStringLiteral("could not be read")),
                    qPrintable(scripted.asked().first().text));
            }
        }
        QVERIFY(own->privateKey().isValid());
        QVERIFY(own->certificate() == certificate);
        QVERIFY(own->certificate().publicKey().matchesPrivateKey(own->privateKey().privateKey()));
        QCOMPARE(own->privateKeyPassword(), QStringLiteral("pw12"));
        QCOMPARE(own->status(), 0);

        writeOwnFiles(certificate, fixtureKey(), "pw12");
        ScriptedQuestions scripted;
        QzenPkiStoreManager::addGdsStore(QStringLiteral("GDS1ManagedPKI"));
        QCOMPARE(scripted.asked().size(), 0);
        QzenPkiStoreManager* gds = QzenPkiStoreManager::store(1);
        QVERIFY(gds != own);
        QCOMPARE(gds->status(), 0);
        QCOMPARE(gds->privateKeyPassword(), QStringLiteral("pw12"));
    }

    void gdsStoreStartsWithACopyOfTheOwnPair()
    {
        kestrova::test::freshHome();
        writeOwnFiles(makeCertificate(fixtureKey(), "urn:fixture:Tessvale:Kestrova", 0, 3 * 365 * 86400), fixtureKey(),
            "gds1");
        ScriptedQuestions scripted;
        scripted.answerDialog(typePassword(QStringLiteral("gds1")), PasswordTitle);
        QVERIFY(QzenPkiStoreManager::startUp(nullptr));
        QzenPkiStoreManager::addGdsStore(QStringLiteral("GDS1ManagedPKI"));
        QCOMPARE(scripted.pending(), 0);
        QzenPkiStoreManager* gds = QzenPkiStoreManager::store(1);
        QVERIFY(gds != QzenPkiStoreManager::instance());
        QCOMPARE(gds->status(), 0);
        QCOMPARE(gds->pkiPath(), applicationSettingsDirectory() + QStringLiteral("/GDS1ManagedPKI"));
        QCOMPARE(fileMode(gds->privateKeyFile()), 0600);
        QCOMPARE(fileMode(gds->pkiPath() + QStringLiteral("/own/private")), 0700);
        // The copy keeps the own password, so sessions can read it.
        QCOMPARE(gds->privateKeyPassword(), QStringLiteral("gds1"));
        QVERIFY(gds->certificate() == QzenPkiStoreManager::instance()->certificate());
        QCOMPARE(QzenPkiStoreManager::store(0), QzenPkiStoreManager::instance());
        QCOMPARE(QzenPkiStoreManager::store(2), QzenPkiStoreManager::instance());
    }

    // A store added in the certificate manager dialog: its copy of the own pair keeps the own
    // password too, so it is not asked for again and sessions can read the key.
    void gdsStoreAddedInTheDialogKeepsTheOwnPassword()
    {
        kestrova::test::freshHome();
        QzenUserSettings::resetShared();
        writeOwnFiles(makeCertificate(fixtureKey(), "urn:fixture:Tessvale:Kestrova", 0, 3 * 365 * 86400), fixtureKey(),
            "gds1");
        ScriptedQuestions scripted;
        scripted.answerDialog(typePassword(QStringLiteral("gds1")), PasswordTitle);
        QVERIFY(QzenPkiStoreManager::startUp(nullptr));
        QCOMPARE(scripted.pending(), 0);
        const int asked = scripted.asked().size();
        {
            QzenCertificateManagerDialog dialog;
            dialog.initGdsStores();
            QCOMPARE(dialog.gdsStoreCount(), 1);
            // Its GDS tab reaches the GDS with that key, so it knows the password too.
            auto* gdsTab = dialog.gdsManager(1)->findChild<QzenGdsConfiguration*>();
            QVERIFY(gdsTab);
            QCOMPARE(gdsTab->storeInfo().privateKeyPassword, QStringLiteral("gds1"));
        }
        QCOMPARE(scripted.asked().size(), asked);
        QzenPkiStoreManager* gds = QzenPkiStoreManager::store(1);
        QVERIFY(gds != QzenPkiStoreManager::instance());
        QCOMPARE(gds->status(), 0);
        QCOMPARE(gds->privateKeyPassword(), QStringLiteral("gds1"));
        QCOMPARE(fileMode(gds->privateKeyFile()), 0600);
        QVERIFY(gds->certificate() == QzenPkiStoreManager::instance()->certificate());
    }

    // A signing request from a protected own key: the key is read with the password the store was
    // opened with, no second prompt.
    void signingRequestFromAProtectedKey()
    {
        kestrova::test::freshHome();
        QzenUserSettings::resetShared();
        writeOwnFiles(makeCertificate(fixtureKey(), "urn:fixture:Tessvale:Kestrova", 0, 3 * 365 * 86400), fixtureKey(),
            "csr1");
        ScriptedQuestions scripted;
        scripted.answerDialog(typePassword(QStringLiteral("csr1")), PasswordTitle);
        QVERIFY(QzenPkiStoreManager::startUp(nullptr));
        const QString target = applicationSettingsDirectory() + QStringLiteral("/request.csr");
        scripted.answerFiles(QzenQuestions::SaveFile, {target}, QStringLiteral("Save CSR"));
        QzenCertificateManagerDialog dialog;
        dialog.ownStoreManager()->sltCreateCSR();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(scripted.asked().size(), 2);
        int rc = -1;
        const QString output =
            run(QStringLiteral("openssl"), {"req", "-inform", "DER", "-in", target, "-verify", "-noout"}, &rc);
        QCOMPARE(rc, 0);
        QVERIFY2(output.contains("verify OK"), qPrintable(output));
    }

    // Stores added while the GDS pages fill up at start-up come before the main window registers
    // stores 1 to c: each index still names its own folder, and each store exists once.
    void gdsStoresRestoredAndAddedMapEachIndexToItsFolder()
    {
        kestrova::test::freshHome();
        writeOwnFiles(makeCertificate(fixtureKey(), "urn:fixture:Tessvale:Kestrova", 0, 3 * 365 * 86400), fixtureKey());
        QVERIFY(QzenPkiStoreManager::startUp(nullptr));
        for (const int added : {3, 4})
            QzenPkiStoreManager::addGdsStore(QStringLiteral("GDS%1ManagedPKI").arg(added));
        for (int i = 1; i <= 4; ++i)
            QzenPkiStoreManager::addGdsStore(QStringLiteral("GDS%1ManagedPKI").arg(i));
        QCOMPARE(QzenPkiStoreManager::instance()->gdsStores().size(), 4);
        for (int i = 1; i <= 4; ++i) {
            QCOMPARE(QzenPkiStoreManager::store(i)->pkiPath(),
                applicationSettingsDirectory() + QStringLiteral("/GDS%1ManagedPKI").arg(i));
        }
        QCOMPARE(QzenPkiStoreManager::store(5), QzenPkiStoreManager::instance());
    }

    // ---------------------------------------------------------------------- new certificate dialog

    void newCertificateDialogValidation_data()
    {
        QTest::addColumn<QString>("commonName");
        QTest::addColumn<QString>("organization");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("keepDns");
        QTest::addColumn<QStringList>("ips");
        QTest::addColumn<bool>("usePassword");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<bool>("okEnabled");
        const QString uri = QStringLiteral("urn:h:Tessvale:Kestrova");
        QTest::newRow("complete") << "CN" << "O" << "" << uri << true << QStringList() << false << "" << "" << true;
        QTest::newRow("no common name") << "" << "O" << "" << uri << true << QStringList() << false << "" << "" << false;
        QTest::newRow("no organization") << "CN" << "" << "" << uri << true << QStringList() << false << "" << "" << false;
        QTest::newRow("no URI") << "CN" << "O" << "" << "" << true << QStringList() << false << "" << "" << false;
        QTest::newRow("one-letter country") << "CN" << "O" << "D" << uri << true << QStringList() << false << "" << ""
                                            << false;
        QTest::newRow("two-letter country") << "CN" << "O" << "DE" << uri << true << QStringList() << false << "" << ""
                                            << true;
        // The field takes two characters at most, so the third is cut off.
        QTest::newRow("three-letter country") << "CN" << "O" << "DEU" << uri << true << QStringList() << false << "" << ""
                                              << true;
        QTest::newRow("no DNS, no IP") << "CN" << "O" << "" << uri << false << QStringList() << false << "" << ""
                                       << false;
        QTest::newRow("IP only") << "CN" << "O" << "" << uri << false << QStringList{"10.0.0.1"} << false << "" << ""
                                 << true;
        QTest::newRow("password empty") << "CN" << "O" << "" << uri << true << QStringList() << true << "" << ""
                                        << false;
        QTest::newRow("password of 3") << "CN" << "O" << "" << uri << true << QStringList() << true << "abc" << "abc"
                                       << false;
        QTest::newRow("password of 4, repeated") << "CN" << "O" << "" << uri << true << QStringList() << true << "abcd"
                                                 << "abcd" << true;
        QTest::newRow("password not repeated") << "CN" << "O" << "" << uri << true << QStringList() << true << "abcd"
                                               << "abce" << false;
        QTest::newRow("password typed but unchecked") << "CN" << "O" << "" << uri << true << QStringList() << false
                                                      << "ab" << "x" << true;
    }

    void newCertificateDialogValidation()
    {
        QFETCH(QString, commonName);
        QFETCH(QString, organization);
        QFETCH(QString, country);
        QFETCH(QString, uri);
        QFETCH(bool, keepDns);
        QFETCH(QStringList, ips);
        QFETCH(bool, usePassword);
        QFETCH(QString, password);
        QFETCH(QString, repeat);
        QFETCH(bool, okEnabled);
        QzenNewCertificateDlg dialog;
        QVERIFY(!::okEnabled(dialog));
        QCOMPARE(child<QListWidget>(&dialog, "lstDNS")->count(), 1);
        QCOMPARE(child<QListWidget>(&dialog, "lstDNS")->item(0)->text(), QHostInfo::localHostName());
        dialog.setCommonName(commonName);
        dialog.setOrganization(organization);
        dialog.setCountry(country);
        dialog.setApplicationUri(uri);
        if (!keepDns)
            dialog.setDNSNames({});
        dialog.setIPAddresses(ips);
        child<QLineEdit>(&dialog, "txtPassword")->setText(password);
        child<QLineEdit>(&dialog, "txtPasswordRepeat")->setText(repeat);
        child<QCheckBox>(&dialog, "chkPassword")->setChecked(usePassword);
        QCOMPARE(::okEnabled(dialog), okEnabled);
        QCOMPARE(dialog.password(), usePassword ? password : QString());
        if (!usePassword)
            QVERIFY(dialog.password().isNull());
        // The country icon: greyed when empty; enabled with the not-ok image for one letter.
        QCOMPARE(child<QLabel>(&dialog, "lblStatC")->isEnabled(), !country.isEmpty());
        if (!keepDns && ips.isEmpty()) {
            QVERIFY(child<QLabel>(&dialog, "lblStatDNS")->isEnabled());
            QVERIFY(child<QLabel>(&dialog, "lblStatIP")->isEnabled());
        }
        // Hiding the password part drops what was typed.
        dialog.setPasswordOptionVisible(false);
        QVERIFY(dialog.password().isNull());
    }

    void newCertificateDialogInputs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("prompts");
        for (const char* name : {"plc-01", "Plc01.local", "a.b.c."})
            QTest::newRow(name) << "DNS" << QStringList{QString::fromLatin1(name)} << QString::fromLatin1(name) << 1;
        const QString label63 = QString(63, QLatin1Char('a'));
        const QString label64 = QString(64, QLatin1Char('a'));
        QTest::newRow("63-letter label") << "DNS" << QStringList{label63} << label63 << 1;
        for (const QString& bad : {QStringLiteral("-plc"), QStringLiteral("plc-"), QStringLiteral("plc_01"),
                 QStringLiteral("a..b"), label64,
                 QStringList(QVector<QString>(64, QStringLiteral("abc")).toList()).join(QLatin1Char('.')) + QLatin1Char('d')})
            QTest::newRow(qPrintable("refused " + bad.left(20))) << "DNS" << QStringList{bad, QString()} << QString() << 2;
        QTest::newRow("cancelled DNS") << "DNS" << QStringList{QString()} << QString() << 1;
        QTest::newRow("[fe80::1%3]") << "IP" << QStringList{"[fe80::1%3]"} << "fe80::1" << 1;
        QTest::newRow("IPv4") << "IP" << QStringList{"192.168.0.10"} << "192.168.0.10" << 1;
        QTest::newRow("[]") << "IP" << QStringList{"[]"} << QString() << 1;
        QTest::newRow("300.1.1.1 then 10.1.1.1") << "IP" << QStringList{"300.1.1.1", "10.1.1.1"} << "10.1.1.1" << 2;
    }

    void newCertificateDialogInputs()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, typed);
        QFETCH(QString, stored);
        QFETCH(int, prompts);
        QzenNewCertificateDlg dialog;
        const bool dns = kind == QLatin1String("DNS");
        auto* list = child<QListWidget>(&dialog, dns ? "lstDNS" : "lstIP");
        const int before = list->count();
        ScriptedQuestions scripted;
        for (const QString& text : typed)
            scripted.answerText(text, !text.isNull(), dns ? QStringLiteral("Add DNS Name") : QStringLiteral("Add IP Address"));
        child<QToolButton>(&dialog, dns ? "btnAddDNS" : "btnAddIP")->click();
        QCOMPARE(scripted.asked().size(), prompts);
        if (prompts > 1)
            QCOMPARE(scripted.asked().at(1).text,
                dns ? QStringLiteral("Please ensure to enter a valid DNS name!\nEnter the DNS name to add:")
                    : QStringLiteral("Please ensure to enter a valid IPv4 or IPv6 address!\nEnter the IP address to add:"));
        QCOMPARE(list->count(), before + (stored.isEmpty() ? 0 : 1));
        if (!stored.isEmpty())
            QCOMPARE(list->item(list->count() - 1)->text(), stored);
        QCOMPARE(scripted.pending(), 0);
    }

    void newCertificateDialogChoices()
    {
        QzenNewCertificateDlg dialog;
        auto* time = child<QComboBox>(&dialog, "cmbTime");
        auto* bits = child<QComboBox>(&dialog, "cmbRSAKeyStrength");
        auto* algorithm = child<QComboBox>(&dialog, "cmbSigAlg");
        QCOMPARE(time->currentText(), QStringLiteral("5 Years"));
        QCOMPARE(bits->currentData().toInt(), 2048);
        QCOMPARE(algorithm->currentData().toInt(), 3);
        dialog.setValidityYears(7);
        QCOMPARE(time->currentText(), QStringLiteral("5 Years"));
        dialog.setValidityYears(0);
        QCOMPARE(time->currentText(), QStringLiteral("5 Years"));
        dialog.setValidityYears(2);
        QCOMPARE(time->currentText(), QStringLiteral("2 Years"));
        dialog.setKeyStrength(8192);
        QCOMPARE(bits->currentText(), QStringLiteral("2048 bits"));
        dialog.setSignatureAlgorithm(0);
        QCOMPARE(algorithm->currentText(), QStringLiteral("Sha256"));
        {
            ScriptedQuestions scripted;
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Security Warning"));
            dialog.setValidityYears(10);
            QCOMPARE(scripted.asked().size(), 1);
            QCOMPARE(scripted.asked().at(0).text,
                QStringLiteral("It is not recommended to use certificates with a lifetime greater than 5 years."));
            dialog.setValidityYears(5);
            QCOMPARE(scripted.asked().size(), 1);
            QCOMPARE(time->currentText(), QStringLiteral("5 Years"));
        }
        // Removing the last DNS entry without any IP disables OK again.
        dialog.setCommonName(QStringLiteral("CN"));
        dialog.setOrganization(QStringLiteral("O"));
        dialog.setApplicationUri(QStringLiteral("urn:x"));
        QVERIFY(okEnabled(dialog));
        auto* list = child<QListWidget>(&dialog, "lstDNS");
        auto* remove = child<QToolButton>(&dialog, "btnRemoveDNS");
        QVERIFY(!remove->isEnabled());
        list->setCurrentRow(0);
        QVERIFY(remove->isEnabled());
        remove->click();
        QCOMPARE(list->count(), 0);
        QVERIFY(!okEnabled(dialog));
        QVERIFY(!remove->isEnabled());
        QVERIFY(dialog.certificate() == nullptr && dialog.rsaKey() == nullptr);
    }

    // What the form lets through to OK is what a certificate can hold: a name part longer than an
    // X.509 name allows, or an address the dialog took but a certificate cannot carry, would close the
    // dialog with a failed creation and the form lost.
    void newCertificateDialogCreatesWhatOkAllows_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        const QString long65 = QString(65, QLatin1Char('n'));
        const QString long129 = QString(129, QLatin1Char('n'));
        QTest::newRow("common name of 65") << "txtCommonName" << long65 << long65.left(64);
        QTest::newRow("organization of 65") << "txtOrganization" << long65 << long65.left(64);
        QTest::newRow("unit of 65") << "txtOrganizationUnit" << long65 << long65.left(64);
        QTest::newRow("locality of 129") << "txtLocality" << long129 << long129.left(128);
        QTest::newRow("state of 129") << "txtState" << long129 << long129.left(128);
        QTest::newRow("zone by name") << "lstIP" << "fe80::1%eth0" << "fe80::1";
        QTest::newRow("[zone by name]") << "lstIP" << "[fe80::2%lo]" << "fe80::2";
        QTest::newRow("IPv4 in two parts") << "lstIP" << "127.1" << "";
    }

    void newCertificateDialogCreatesWhatOkAllows()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QzenNewCertificateDlg dialog;
        dialog.setCommonName(QStringLiteral("CN"));
        dialog.setOrganization(QStringLiteral("O"));
        dialog.setApplicationUri(QStringLiteral("urn:x:Tessvale:Kestrova"));
        ScriptedQuestions scripted;
        auto* list = child<QListWidget>(&dialog, "lstIP");
        auto* edit = field == QLatin1String("lstIP") ? nullptr : child<QLineEdit>(&dialog, qPrintable(field));
        if (!edit) {
            scripted.answerText(typed, true, QStringLiteral("Add IP Address"));
            if (kept.isEmpty())
                scripted.answerText(QString(), false, QStringLiteral("Add IP Address"));
            child<QToolButton>(&dialog, "btnAddIP")->click();
        } else {
            edit->clear();
            QTest::keyClicks(edit, typed);
        }
        QVERIFY(okEnabled(dialog));
        dialog.accept();
        QVERIFY(dialog.certificate() && !dialog.certificate()->isNull());
        QVERIFY(dialog.rsaKey() && dialog.rsaKey()->isValid());
        if (edit) {
            QCOMPARE(edit->text(), kept);
        } else {
            // Taken at the first answer, or asked again once and then cancelled.
            QCOMPARE(scripted.asked().size(), kept.isEmpty() ? 2 : 1);
            QCOMPARE(list->count(), kept.isEmpty() ? 0 : 1);
            if (!kept.isEmpty())
                QCOMPARE(list->item(0)->text(), kept);
        }
    }

    void newCertificateDialogCreatesWithDefaults()
    {
        QzenNewCertificateDlg dialog;
        dialog.setCommonName(QStringLiteral("Kestrova@x"));
        dialog.setOrganization(QStringLiteral("O"));
        dialog.setApplicationUri(QStringLiteral("urn:x:Tessvale:Kestrova"));
        const OpcUa_Int64 before = UaDateTime::utcNow().asInt64() / UaDateTime::TicksPerSecond;
        dialog.accept();
        QVERIFY(dialog.certificate() && !dialog.certificate()->isNull());
        QVERIFY(dialog.rsaKey() && dialog.rsaKey()->isValid());
        QCOMPARE(dialog.certificate()->publicKey().keySize(), 2048);
        QCOMPARE(int(dialog.certificate()->signatureAlgorithm()), 3);
        QCOMPARE(dialog.certificate()->extensionInfo().validTime, OpcUa_Int64(157680000));
        const OpcUa_Int64 from = dialog.certificate()->validFrom().asInt64() / UaDateTime::TicksPerSecond;
        QVERIFY(from >= before - 1 && from <= before + 60);
        QVERIFY(dialog.certificate()->publicKey().matchesPrivateKey(dialog.rsaKey()->privateKey()));
    }

    // ------------------------------------------------------------------ password dialog, geometry

    void passwordDialog()
    {
        {
            QzenPasswordDlg dialog;
            QCOMPARE(dialog.objectName(), QStringLiteral("QzenPasswordDlg"));
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Password required to load Kestrova private key"));
            auto* field = child<QLineEdit>(&dialog, "txtPassword");
            QCOMPARE(field->echoMode(), QLineEdit::Password);
            QCOMPARE(child<QLabel>(&dialog, "label")->text(), QStringLiteral("PEM Password:"));
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            field->setFocus();
            QTest::keyClicks(field, QStringLiteral("pem-pass"));
            QTest::keyClick(field, Qt::Key_Return);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.password(), QStringLiteral("pem-pass"));
        }
        {
            // OK accepts as soon as it is pressed down.
            QzenPasswordDlg dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QTest::keyClicks(child<QLineEdit>(&dialog, "txtPassword"), QStringLiteral("x"));
            QTest::mousePress(child<QPushButton>(&dialog, "pushButton"), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(dialog.isHidden());
            QCOMPARE(dialog.password(), QStringLiteral("x"));
        }
        {
            // Empty and cancelled.
            QzenPasswordDlg dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QTest::mouseClick(child<QPushButton>(&dialog, "pushButton_2"), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(dialog.password().isEmpty());
            dialog.show();
            dialog.close();
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
    }

    // The older layout below "PKI/CA" moves into the folders of today; a folder keeps what could
    // not move. An own certificate that cannot replace a newer one stays behind: it never lands
    // among the trusted certificates.
    void olderLayoutMigrates_data()
    {
        QTest::addColumn<bool>("ownExists");
        QTest::newRow("first migration") << false;
        QTest::newRow("own pair of today already there") << true;
    }

    void olderLayoutMigrates()
    {
        QFETCH(bool, ownExists);
        kestrova::test::freshHome();
        const QString pki = pkiPath();
        auto put = [](const QString& path, const QByteArray& bytes) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        QVERIFY(put(pki + "/CA/certs/kestrova.der", "old own"));
        QVERIFY(put(pki + "/CA/private/kestrova_key.pem", "old key"));
        QVERIFY(put(pki + "/CA/certs/peer.der", "peer"));
        QVERIFY(put(pki + "/CA/certs/rejected/bad.der", "bad"));
        QVERIFY(put(pki + "/CA/crl/peer.crl", "crl"));
        if (ownExists) {
            QVERIFY(put(pki + "/own/certs/kestrova.der", "new own"));
            QVERIFY(put(pki + "/own/private/kestrova_key.pem", "new key"));
        }
        createPkiFolders();
        auto text = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
        };
        QCOMPARE(text(pki + "/trusted/certs/peer.der"), QByteArray("peer"));
        QCOMPARE(text(pki + "/rejected/bad.der"), QByteArray("bad"));
        QCOMPARE(text(pki + "/trusted/crl/peer.crl"), QByteArray("crl"));
        QVERIFY(!QFileInfo::exists(pki + "/trusted/certs/kestrova.der"));
        QCOMPARE(text(pki + "/own/certs/kestrova.der"), ownExists ? QByteArray("new own") : QByteArray("old own"));
        QCOMPARE(text(pki + "/own/private/kestrova_key.pem"), ownExists ? QByteArray("new key") : QByteArray("old key"));
        // What could not move keeps its folder.
        QCOMPARE(QFileInfo::exists(pki + "/CA"), ownExists);
        QCOMPARE(QFileInfo::exists(pki + "/CA/certs/kestrova.der"), ownExists);
        QCOMPARE(QFileInfo::exists(pki + "/CA/private/kestrova_key.pem"), ownExists);
        QVERIFY(!QFileInfo::exists(pki + "/CA/crl"));
        QVERIFY(!QFileInfo::exists(pki + "/CA/certs/rejected"));
        // A second start finds nothing more to do.
        createPkiFolders();
        QVERIFY(!QFileInfo::exists(pki + "/trusted/certs/kestrova.der"));
    }

    void dialogGeometryIsKeptPerObjectName()
    {
        kestrova::test::freshHome();
        QzenUserSettings::resetShared();
        QRect moved;
        {
            QzenPasswordDlg dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QVERIFY(!QzenSettings().contains(QStringLiteral("QzenPasswordDlg/geometry")));
            dialog.setGeometry(120, 130, 420, 150);
            moved = dialog.geometry();
        }
        QVERIFY(QzenSettings().contains(QStringLiteral("QzenPasswordDlg/geometry")));
        {
            QzenPasswordDlg dialog;
            QCOMPARE(dialog.size(), moved.size());
            // Renamed after restoring: stored under the new name.
            dialog.setObjectName(QStringLiteral("OtherName"));
            dialog.show();
            dialog.resize(500, 160);
        }
        QVERIFY(QzenSettings().contains(QStringLiteral("OtherName/geometry")));
        {
            QzenPasswordDlg dialog;
            QCOMPARE(dialog.size(), moved.size());
        }
        {
            // Without object name: the key outside any group.
            QzenBaseWidget<QDialog> unnamed;
            unnamed.restoreWindowGeometry();
            unnamed.show();
        }
        QVERIFY(QzenSettings().contains(QStringLiteral("geometry")));
    }

    // A dialog built and never shown (the main window's certificate manager in a run where it was
    // not opened) has no size or place of the user's to keep: it opens next time as a dialog never
    // stored does, and a geometry the user gave it earlier stays.
    void neverShownDialogStoresNothing()
    {
        kestrova::test::freshHome();
        QzenUserSettings::resetShared();
        QWidget window;
        window.setGeometry(300, 200, 900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto shownGeometry = [&window] {
            QzenCertificateManagerDialog dialog(&window);
            dialog.show();
            return QTest::qWaitForWindowExposed(&dialog) ? dialog.geometry() : QRect();
        };
        const QRect firstShown = shownGeometry();
        QzenUserSettings::resetShared();
        kestrova::test::freshHome();
        QzenUserSettings::resetShared();
        { QzenCertificateManagerDialog unopened(&window); }
        QVERIFY(!QzenSettings().contains(QStringLiteral("QzenCertificateManager/geometry")));
        QCOMPARE(shownGeometry(), firstShown);

        QRect chosen;
        {
            QzenCertificateManagerDialog dialog(&window);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            dialog.setGeometry(150, 160, 820, 640);
            chosen = dialog.geometry();
        }
        const QVariant stored = QzenSettings().value(QStringLiteral("QzenCertificateManager/geometry"));
        { QzenCertificateManagerDialog unopened(&window); }
        QCOMPARE(QzenSettings().value(QStringLiteral("QzenCertificateManager/geometry")), stored);
        QCOMPARE(shownGeometry(), chosen);
    }
};

KESTROVA_GUI_TEST_MAIN(PkiTest)
#include "pki_test.moc"
