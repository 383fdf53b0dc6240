// The chain of a server certificate against a temporary store: which entries appear, how they are
// trusted, which entry carries the errors, and the validation status; hostile chains; the
// temporary acceptance; the dialog's texts.
#include "certfixtures.h"
#include "guitest.h"
#include "scriptedquestions.h"
#include "testappinterface.h"

#include <app/qzencertificatechainmodel.h>
#include <app/qzencertificatedialog.h>
#include <project/qzenprojectnodeserver.h>

#include <uabase/uastacksetup.h>
#include <uapkicpp/uapkikey.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QTreeView>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using kestrova::test::OpenSslFixtures;
using namespace UaClientSdk;

namespace {

// Checks the certificate chain model and the certificate dialog with real certificates.
// initTestCase makes one set of authorities, certificates and revocation lists in a folder that
// the tests share; a test that validates builds its own temporary store, points a
// SessionSecurityInfo at it and hands both the DER bytes and that object to a model or dialog. The
// helpers before the class turn rows, icons and colours into strings, so expectations can be
// written as plain tables. Because the fixture folder is shared, a test that makes further
// certificates has to use names not taken in initTestCase.
UaByteString byteString(const QByteArray& bytes)
{
    // The size is passed along, so zero bytes inside the DER data survive. The const_cast only
    // satisfies the constructor's parameter type.
    return UaByteString(bytes.size(), reinterpret_cast<OpcUa_Byte*>(const_cast<char*>(bytes.constData())));
}

UaString ua(const QString& text)
{
    // Goes through UTF-8, the encoding of OPC UA strings, so folder names outside ASCII stay
    // intact. The text ends at the first zero byte.
    return UaString(text.toUtf8().constData());
}

// A store whose folders are all empty.
bool setUpEmptyStore(SessionSecurityInfo& security, const QTemporaryDir& store)
{
    // The order is revocation lists before certificates, and the trusted pair before the issuer
    // pair: "tc" and "t", then "ic" and "i". Some tests fill "t" before this call and others after
    // it; both rely on the call leaving the folder's content alone.
    return security
        .setupOpenSslCertificateStore(
            ua(store.filePath("tc")), ua(store.filePath("t")), ua(store.filePath("ic")), ua(store.filePath("i")))
        .isGood();
}

// Rows with an issue in the details of a chain entry, as "name:severity".
QStringList issues(const QzenCertificateChainNode* node)
{
    // Walks exactly two levels, groups and their rows; the severity of a group itself is not
    // looked at. The result keeps the display order, so expected lists have to be written in that
    // order too, for example "Signature Algorithm:1" before "Cipher Strength:1".
    QStringList list;
    for (const QzenCertificateDetailsNode* group : node->rows) {
        for (const QzenCertificateDetailsNode* row : group->children) {
            if (row->severity > 0)
                list << row->name + QLatin1Char(':') + QString::number(row->severity);
        }
    }
    return list;
}

// Both arrays are indexed by severity, 0 to 2, and have to stay in step: shownSeverity finds the
// icon by one and returns the name by the other.
const char* const severityNames[] = {"good", "warning", "error"};
const char* const severityIcons[] = {":/images/good.png", ":/images/warning.png", ":/images/error.png"};

QImage iconImage(const QVariant& icon)
{
    // QIcon has no comparison operator, so icons are compared by their pixels. Both sides are
    // rendered at the same size of 16, otherwise equal icons would differ.
    return icon.value<QIcon>().pixmap(16).toImage();
}

// What an entry's icon and the colour of both its cells show: "good" (no colour), "warning"
// (darkorange), "error" (red); "?" when icon and colours disagree.
QString shownSeverity(const QModelIndex& entry)
{
    const QModelIndex trust = entry.sibling(entry.row(), 1);
    // Only the name cell may carry an icon. One in the trust cell counts as a disagreement,
    // whatever it shows.
    if (trust.data(Qt::DecorationRole).isValid())
        return QStringLiteral("?");
    const QImage shown = iconImage(entry.data(Qt::DecorationRole));
    // Icon and both colours have to match at the same severity. A warning icon with red text
    // matches the icon at 1 and the colour at 2, so no round accepts it and the result is "?".
    for (int severity = 0; severity < 3; ++severity) {
        // For severity 0 the expected value is an invalid QVariant, which is what a model returns
        // for a role it does not answer. A cell explicitly coloured black would therefore not pass
        // as "good".
        const QVariant colour = severity == 1 ? QVariant(QColor(QStringLiteral("darkorange")))
            : severity == 2                   ? QVariant(QColor(QStringLiteral("red")))
                                              : QVariant();
        if (shown == iconImage(QIcon(QLatin1String(severityIcons[severity])))
            && entry.data(Qt::ForegroundRole) == colour && trust.data(Qt::ForegroundRole) == colour)
            return QLatin1String(severityNames[severity]);
    }
    return QStringLiteral("?");
}

// "CN:Trust" of each chain entry from the top, and the entries that carry an "Errors" group; with
// severities, what each entry's icon and colour show.
QStringList chainRows(QzenCertificateChainModel& model, QStringList* withErrors, QStringList* severities = nullptr)
{
    // Both output lists are appended to and never cleared here, so a caller that reads the rows
    // repeatedly has to empty them in between. withErrors is used without a null check; severities
    // may be null.
    QStringList rows;
    QModelIndex parent;
    // The chain is a single line in which each issuer is the parent of the certificate it signed,
    // so the walk goes down one child at a time, from the top issuer to the server certificate. It
    // ends where the row count is not 1, and the guard ends it after 64 levels should a model keep
    // reporting children.
    for (int guard = 0; guard < 64 && model.rowCount(parent) == 1; ++guard) {
        const QModelIndex entry = model.index(0, 0, parent);
        rows << entry.data().toString() + QLatin1Char(':') + model.index(0, 1, parent).data().toString();
        if (severities)
            severities->append(shownSeverity(entry));
        // The model stores its node in the index. The cast is unchecked, so it holds only for
        // indexes of the chain model, not of a proxy in front of it.
        auto* node = static_cast<QzenCertificateChainNode*>(entry.internalPointer());
        // Only the first group is examined, which makes the position part of the expectation: the
        // errors have to stand above the other details.
        if (!node->rows.isEmpty() && node->rows.first()->name == QLatin1String("Errors"))
            withErrors->append(entry.data().toString());
        parent = entry;
    }
    return rows;
}

} // namespace

// Qt Test runs initTestCase first and then the other private slots; a slot with a "_data" partner
// runs once for each row that the partner adds. If initTestCase fails, the remaining tests are not
// run, so they can count on its certificates.
class ChainTest : public QObject
{
    Q_OBJECT
private:
    // Removes the folder and everything in it when the test object is destroyed, so the fixtures
    // last exactly as long as the tests that read them.
    QTemporaryDir m_work;
    // Empty until initTestCase sets it, so fixtures() and chainOf() are of use only from then on.
    QString m_fixtures;

    // Each call returns a new object over the same folder: the files are shared between tests,
    // lastError is not.
    OpenSslFixtures fixtures() { return OpenSslFixtures(m_fixtures); }

    // Concatenates the DER forms in the order given, which is how OPC UA transmits a chain: the
    // server's certificate first, its issuers after it. A name that cannot be converted adds
    // nothing, so a mistyped name shows up as a shorter chain and not as an error here.
    QByteArray chainOf(const QStringList& names)
    {
        OpenSslFixtures f = fixtures();
        QByteArray chain;
        for (const QString& name : names)
            chain += f.der(name);
        return chain;
    }

private slots:
    void initTestCase()
    {
        // The SDK's stack is initialised before the first certificate or security object is made.
        QCOMPARE(UaStackSetup::initialize(), 0);
        QVERIFY(m_work.isValid());
        m_fixtures = m_work.filePath(QStringLiteral("fixtures"));
        QDir().mkpath(m_fixtures);
        OpenSslFixtures f = fixtures();
        QVERIFY2(f.makeRootCa("ca", "Test Root CA"), qPrintable(f.lastError));
        QVERIFY2(f.sign("ca", "leaf", "Test Server", "v3_leaf"), qPrintable(f.lastError));
        // The validity lies wholly in the past, so the certificate is expired on whatever day the
        // test runs.
        QVERIFY2(f.sign("ca", "expired", "Expired Server", "v3_leaf", "20200101000000Z", "20210101000000Z"),
            qPrintable(f.lastError));
        QVERIFY2(f.sign("ca", "revoked", "Revoked Server", "v3_leaf"), qPrintable(f.lastError));
        // The revocation has to come before the CA's list is written further down; a list made
        // earlier would not contain this certificate, and the "leaf revoked" row would find
        // nothing revoked.
        QVERIFY2(f.revoke("ca", "revoked"), qPrintable(f.lastError));
        QVERIFY2(f.sign("ca", "inter", "Expired Intermediate", "v3_ca", "20200101000000Z", "20210101000000Z"),
            qPrintable(f.lastError));
        // This certificate has a current validity of its own. The only time error in its chain is
        // therefore that of its issuer, which separates the issuer's status code from the leaf's.
        QVERIFY2(f.sign("inter", "deep", "Deep Server", "v3_leaf"), qPrintable(f.lastError));
        QVERIFY2(f.crl("ca", f.path("ca.crl")), qPrintable(f.lastError));
        // Signed with its own key and carrying the leaf extensions, so it is its own issuer
        // without being an authority. ca.cnf only supplies the extension section; the CA takes no
        // part in the signature.
        QVERIFY2(f.run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out", "self.pem",
                     "-subj", "/CN=Self Server", "-config", "ca.cnf", "-extensions", "v3_leaf", "-days", "365"}),
            qPrintable(f.lastError));
        // The expired intermediate gets a list too. With it, a test can rule out an unknown
        // revocation and be left with the expiry alone.
        QVERIFY2(f.crl("inter", f.path("inter.crl")), qPrintable(f.lastError));
        // A second intermediate that is valid in time, for the cases in which only the presence of
        // revocation lists varies.
        QVERIFY2(f.sign("ca", "inter2", "Valid Intermediate", "v3_ca"), qPrintable(f.lastError));
        QVERIFY2(f.sign("inter2", "deep2", "Valid Deep Server", "v3_leaf"), qPrintable(f.lastError));
        QVERIFY2(f.crl("inter2", f.path("inter2.crl")), qPrintable(f.lastError));
        // The expired self-signed certificate goes through "ca -selfsign" because that command
        // takes explicit start and end dates. It is signed with its own key; ca.cnf lends just its
        // database and extension sections. The second command runs only when the request was made,
        // so lastError belongs to the step that failed.
        QVERIFY2(f.run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "oldself.key", "-out", "oldself.csr",
                     "-subj", "/CN=Old Server", "-config", "ca.cnf"})
                && f.run({"ca", "-batch", "-notext", "-selfsign", "-config", "ca.cnf", "-keyfile", "oldself.key", "-in",
                    "oldself.csr", "-out", "oldself.pem", "-extensions", "v3_leaf", "-startdate", "20200101000000Z",
                    "-enddate", "20210101000000Z"}),
            qPrintable(f.lastError));
    }

    void chainTable_data()
    {
        // "sent" is in transmission order with the server's certificate first, while "rows" is in
        // display order with the top issuer first: sent {"leaf", "ca"} is shown as Test Root CA,
        // then Test Server. "trusted" and "issuers" name the fixtures to install in the respective
        // folder.
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("trusted");
        QTest::addColumn<QStringList>("issuers");
        QTest::addColumn<bool>("disableTimeError");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("withErrors");
        QTest::addColumn<uint>("status");
        QTest::addColumn<QStringList>("severities"); // icon and colour of each entry from the top

        const QStringList none;
        const QString good = QStringLiteral("good");
        const QString error = QStringLiteral("error");
        // A leaf below a trusted CA is itself not in the trusted folder: "Untrusted", no issue of its own.
        QTest::newRow("CA trusted") << QStringList{"leaf"} << QStringList{"ca"} << none << false
                                    << QStringList{"Test Root CA:Trusted", "Test Server:Untrusted"} << none
                                    << uint(OpcUa_Good) << QStringList{good, good};
        // Compared with the row before, only the trust text of the leaf changes; status and
        // severities are the same, because trust in the CA already suffices.
        QTest::newRow("leaf and CA trusted")
            << QStringList{"leaf"} << QStringList{"ca", "leaf"} << none << false
            << QStringList{"Test Root CA:Trusted", "Test Server:Trusted"} << none << uint(OpcUa_Good) << QStringList{good, good};
        // A known issuer completes the chain but is no trust anchor. The error is attached to the
        // server's entry, and the CA's own entry stays good.
        QTest::newRow("CA only in issuers")
            << QStringList{"leaf"} << none << QStringList{"ca"} << false
            << QStringList{"Test Root CA:Known Issuer", "Test Server:Untrusted"} << QStringList{"Test Server"}
            << uint(OpcUa_BadCertificateUntrusted) << QStringList{good, error};
        // A CA that merely arrives with the chain is shown, yet it counts for nothing in the
        // validation. Unlike the issuer in the row before, it gets an error of its own.
        QTest::newRow("CA only sent with the chain")
            << QStringList{"leaf", "ca"} << none << none << false
            << QStringList{"Test Root CA:Untrusted", "Test Server:Untrusted"}
            << QStringList{"Test Root CA", "Test Server"} << uint(OpcUa_BadCertificateUntrusted) << QStringList{error, error};
        // Without any copy of the issuer there is only one entry to show, and the status is about
        // the incomplete chain and not about trust.
        QTest::newRow("CA missing") << QStringList{"leaf"} << none << none << false
                                    << QStringList{"Test Server:Untrusted"} << QStringList{"Test Server"}
                                    << uint(OpcUa_BadCertificateChainIncomplete) << QStringList{error};
        QTest::newRow("leaf expired") << QStringList{"expired"} << QStringList{"ca"} << none << false
                                      << QStringList{"Test Root CA:Trusted", "Expired Server:Untrusted"}
                                      << QStringList{"Expired Server"} << uint(OpcUa_BadCertificateTimeInvalid) << QStringList{good, error};
        // The flag takes the error out of the status only. The entry keeps its "Errors" group and
        // its red colour, so the finding stays visible although the status is good.
        QTest::newRow("leaf expired, error disabled")
            << QStringList{"expired"} << QStringList{"ca"} << none << true
            << QStringList{"Test Root CA:Trusted", "Expired Server:Untrusted"} << QStringList{"Expired Server"}
            << uint(OpcUa_Good) << QStringList{good, error};
        // The CA's list is installed together with its certificate, and it names this certificate
        // because the list was made after the revocation.
        QTest::newRow("leaf revoked") << QStringList{"revoked"} << QStringList{"ca"} << none << false
                                      << QStringList{"Test Root CA:Trusted", "Revoked Server:Untrusted"}
                                      << QStringList{"Revoked Server"} << uint(OpcUa_BadCertificateRevoked) << QStringList{good, error};
        // The intermediate comes from the issuer folder, not from the server. The expiry is shown
        // at that entry alone; the server's entry stays good, and the status is the issuer variant
        // of the time error.
        QTest::newRow("issuer error at depth 1")
            << QStringList{"deep"} << QStringList{"ca"} << QStringList{"inter"} << false
            << QStringList{"Test Root CA:Trusted", "Expired Intermediate:Known Issuer", "Deep Server:Untrusted"}
            << QStringList{"Expired Intermediate"} << uint(OpcUa_BadCertificateIssuerTimeInvalid) << QStringList{good, error, good};
        // A self-signed certificate is its own anchor: lying in the trusted folder itself is
        // enough, with no list and no further issuer.
        QTest::newRow("self-signed trusted") << QStringList{"self"} << QStringList{"self"} << none << false
                                             << QStringList{"Self Server:Trusted"} << none << uint(OpcUa_Good)
                                             << QStringList{good};
        // Entry and status differ here: the status is untrusted, while the entry has no "Errors"
        // group and a good icon. The status is therefore not to be derived from the entries'
        // severities.
        QTest::newRow("self-signed untrusted") << QStringList{"self"} << none << none << false
                                               << QStringList{"Self Server:Untrusted"} << none
                                               << uint(OpcUa_BadCertificateUntrusted) << QStringList{good};
        // Trust does not outweigh the validity period: the entry reads "Trusted" and still carries
        // the error.
        QTest::newRow("expired self-signed trusted")
            << QStringList{"oldself"} << QStringList{"oldself"} << none << false << QStringList{"Old Server:Trusted"}
            << QStringList{"Old Server"} << uint(OpcUa_BadCertificateTimeInvalid) << QStringList{error};
    }

    // Builds a store from the row's lists, validates the sent chain against it and compares
    // entries, error positions, colours and status in one go.
    void chainTable()
    {
        QFETCH(QStringList, sent);
        QFETCH(QStringList, trusted);
        QFETCH(QStringList, issuers);
        QFETCH(bool, disableTimeError);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, withErrors);
        QFETCH(uint, status);
        QFETCH(QStringList, severities);

        QTemporaryDir store;
        OpenSslFixtures f = fixtures();
        const QString trustedCerts = store.filePath("trusted/certs");
        const QString trustedCrl = store.filePath("trusted/crl");
        const QString issuerCerts = store.filePath("issuers/certs");
        const QString issuerCrl = store.filePath("issuers/crl");
        // The list folders have to exist before the copies below, since QFile::copy creates no
        // folders.
        for (const QString& folder : {trustedCerts, trustedCrl, issuerCerts, issuerCrl})
            QDir().mkpath(folder);
        for (const QString& name : trusted) {
            QVERIFY(f.install(name, trustedCerts));
            // The result is deliberately not checked: only authorities have a ".crl" file. For
            // "leaf", "self" and "oldself" the copy fails and the store simply has no list for
            // them.
            QFile::copy(f.path(name + ".crl"), trustedCrl + "/" + name + ".crl");
        }
        for (const QString& name : issuers) {
            QVERIFY(f.install(name, issuerCerts));
            QFile::copy(f.path(name + ".crl"), issuerCrl + "/" + name + ".crl");
        }

        // Declared before the model, which receives its address, so it is destroyed after the
        // model.
        SessionSecurityInfo security;
        QVERIFY(security.setupOpenSslCertificateStore(ua(trustedCrl), ua(trustedCerts), ua(issuerCrl), ua(issuerCerts))
                    .isGood());
        // Set before refresh, so that the validation already finds the flag.
        security.DisableErrorCertificateTimeInvalid = disableTimeError;
        QzenCertificateChainModel model(QStringLiteral("opc.tcp://localhost:4840"), QStringLiteral("urn:test:server"),
            byteString(chainOf(sent)), &security);
        // Attached before the refresh, so that it also watches the change signals sent during the
        // rebuild and fails the test when they contradict the model's content.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.refresh();

        QStringList errors;
        QStringList shown;
        // This call also fills the two lists that are compared next, so it has to come first.
        QCOMPARE(chainRows(model, &errors, &shown), rows);
        QCOMPARE(errors, withErrors);
        QCOMPARE(shown, severities);
        // The codes are compared by their display text, so a failure prints the names of the two
        // codes and not two numbers.
        QCOMPARE(QString::fromUtf8(UaStatusCode::displayText(model.status().code()).utf8Text()),
            QString::fromUtf8(UaStatusCode::displayText(status).utf8Text()));
        // The severity of the validation follows the final status: 0 for good, otherwise 2. With
        // the time error disabled, it is 0 although the expired entry itself is still red.
        QCOMPARE(model.validationSeverity(), status == OpcUa_Good ? 0 : 2);
        QVERIFY(model.serverCertificateIndex().isValid());
        // The server's certificate is the deepest entry. The expected name is what stands before
        // the colon: "Test Server:Untrusted" gives "Test Server".
        QCOMPARE(model.serverCertificateIndex().data().toString(), rows.last().section(':', 0, 0));
    }

    // The application's four "General.DisableError.*" switches, set into the session's flags as the
    // server node sets them: on, the error they name no longer decides the status (its "Error" row
    // stays); off, or another switch on, it does. The session's own check and the node's default
    // question agree.
    void disableErrorSettings_data()
    {
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("issuers");
        QTest::addColumn<QStringList>("lists"); // revocation lists in trusted/crl
        QTest::addColumn<QString>("key");
        QTest::addColumn<uint>("error");
        // The root CA is trusted in every row.
        QTest::newRow("leaf expired") << QStringList{"expired"} << QStringList() << QStringList{"ca"}
                                      << "CertificateTimeInvalid" << uint(OpcUa_BadCertificateTimeInvalid);
        // Lists of both authorities are present, so the revocation state is known everywhere and
        // the intermediate's expiry is the only error left.
        QTest::newRow("issuer expired") << QStringList{"deep"} << QStringList{"inter"} << QStringList{"ca", "inter"}
                                        << "CertificateIssuerTimeInvalid" << uint(OpcUa_BadCertificateIssuerTimeInvalid);
        // The leaf was issued by the second intermediate, whose list is absent. The CA's list is
        // there, so the intermediate itself can be checked, and the unknown state concerns the
        // leaf.
        QTest::newRow("no list of the leaf's issuer") << QStringList{"deep2"} << QStringList{"inter2"} << QStringList{"ca"}
                                                      << "CertificateRevocationUnknown"
                                                      << uint(OpcUa_BadCertificateRevocationUnknown);
        // The reverse of the row before: the leaf's issuer has its list, but the list of the CA
        // that issued the intermediate is absent. The unknown state moves one level up, and with
        // it the status code.
        QTest::newRow("no list of the issuer's issuer")
            << QStringList{"deep2"} << QStringList{"inter2"} << QStringList{"inter2"}
            << "CertificateIssuerRevocationUnknown" << uint(OpcUa_BadCertificateIssuerRevocationUnknown);
    }

    // Each row goes through the model, the session's own check and the server node's question, and
    // all three have to agree about the same switch.
    void disableErrorSettings()
    {
        QFETCH(QStringList, sent);
        QFETCH(QStringList, issuers);
        QFETCH(QStringList, lists);
        QFETCH(QString, key);
        QFETCH(uint, error);
        OpenSslFixtures f = fixtures();
        QTemporaryDir store;
        const QString trustedCerts = store.filePath("trusted/certs");
        const QString trustedCrl = store.filePath("trusted/crl");
        const QString issuerCerts = store.filePath("issuers/certs");
        for (const QString& folder : {trustedCerts, trustedCrl, issuerCerts})
            QDir().mkpath(folder);
        QVERIFY(f.install("ca", trustedCerts));
        for (const QString& name : issuers)
            QVERIFY(f.install(name, issuerCerts));
        // The copy is checked here, unlike in chainTable, because every name in this column is an
        // authority with a list. A silently failed copy would change which error appears.
        for (const QString& name : lists)
            QVERIFY(QFile::copy(f.path(name + ".crl"), trustedCrl + "/" + name + ".crl"));
        // These are the endings of the setting names. The column "key" has to match one of them
        // exactly, otherwise no switch would ever be treated as the one under test.
        const QStringList keys{"CertificateTimeInvalid", "CertificateIssuerTimeInvalid", "CertificateRevocationUnknown",
            "CertificateIssuerRevocationUnknown"};
        // The first pass shows that the three other switches do not hide the error, the second
        // that the named switch does so alone.
        for (bool on : {false, true}) {
            // A new instance for each pass, so no setting of the first pass is left in the second.
            kestrova::test::TestAppInterface app;
            // For key "CertificateTimeInvalid" the first pass sets that one to false and the other
            // three to true; the second pass sets the exact opposite.
            for (const QString& k : keys)
                app.m_settings.insert(QStringLiteral("General.DisableError.") + k, k == key ? on : !on);
            SessionSecurityInfo security;
            QVERIFY(security
                        .setupOpenSslCertificateStore(ua(trustedCrl), ua(trustedCerts), ua(store.filePath("issuers/crl")),
                            ua(issuerCerts))
                        .isGood());
            // Has to run after the settings are filled and before the refresh: it carries the
            // switches over into the flags that the validation looks at.
            QzenProjectNodeServer::applyCertificateErrorSettings(security);
            QzenCertificateChainModel model(QStringLiteral("opc.tcp://localhost:4840"),
                QStringLiteral("urn:test:server"), byteString(chainOf(sent)), &security);
            model.refresh();
            // The session's check at a channel renewal: the first error, unless its flag is set.
            security.ServerCertificate = byteString(chainOf(sent));
            // Checks the certificate assigned to ServerCertificate just above, without the model
            // taking part.
            const UaStatus own = security.verifyServerCertificate(nullptr);
            // The mask clears the low 16 bits and bits 28 and 29, so additional information in the
            // code does not upset the comparison with the plain constant. The error is expected in
            // both passes, as the switch does not keep the check from reporting it.
            QCOMPARE(uint(own.statusCode() & 0xCFFF0000), error);
            // The decision is a second step for the caller: the same code counts as disabled in
            // one pass and not in the other.
            QCOMPARE(security.isCertificateErrorDisabled(own.statusCode()), on);
            const uint expected = on ? uint(OpcUa_Good) : error;
            QVERIFY2(model.status().code() == expected,
                qPrintable(QStringLiteral("%1 %2: %3").arg(key, on ? "on" : "off",
                    QString::fromUtf8(UaStatusCode::displayText(model.status().code()).utf8Text()))));
            QCOMPARE(model.validationSeverity(), on ? 0 : 2);
            QStringList errors;
            chainRows(model, &errors);
            // Holds in both passes: even when the switch turns the status good, the entry keeps
            // its "Errors" group.
            QVERIFY(!errors.isEmpty());
            // The server node's question when no dialog is installed: asked exactly when the error
            // is not switched off.
            QzenServerCertificateQuestion question;
            question.endpointUrl = QStringLiteral("opc.tcp://localhost:4840");
            question.certificate = security.ServerCertificate;
            question.securityInfo = &security;
            // A new script for each pass, so the counts below belong to this pass alone. Answers
            // have to be queued before the check asks for them.
            kestrova::test::ScriptedQuestions scripted;
            if (!on)
                scripted.answerMessage(QMessageBox::No, QStringLiteral("Untrusted Server Certificate"));
            const QzenServerCertificateCheck::Answer answer = QzenServerCertificateCheck::instance()->check(question);
            // Nothing pending means that the queued answer was really used. Together with the
            // number of questions asked, this shows that the question came exactly once, or not at
            // all.
            QCOMPARE(scripted.pending(), 0);
            QCOMPARE(scripted.asked().size(), on ? 0 : 1);
            // With the switch on, the answer is "Trusted" without anyone being asked; with it off,
            // the scripted No leads to "Rejected".
            QCOMPARE(answer, on ? QzenServerCertificateCheck::Trusted : QzenServerCertificateCheck::Rejected);
        }
    }

    // The trusted folder as the certificate store reads it: the CA in PEM, under another name or
    // with bytes after it is trusted by the validation and shown as trusted above the server's.
    void trustedFolderReadAsTheStoreReadsIt_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        OpenSslFixtures f = fixtures();
        // Reads the PEM file as it stands. A file that cannot be opened gives empty bytes, so the
        // row concerned would fail later for want of a trusted CA.
        auto text = [&f](const char* name) {
            QFile file(f.path(QLatin1String(name)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray caDer = f.der("ca");
        QTest::newRow("DER, .der") << "ca.der" << caDer;
        QTest::newRow("PEM") << "ca.pem" << text("ca.pem");
        QTest::newRow("DER, another name") << "ca.cer" << caDer;
        // One byte follows the certificate here. In the trusted folder that has to be accepted,
        // whereas hostileChains expects trailing bytes after a sent certificate to be refused.
        QTest::newRow("DER with a line end after it") << "ca.der" << caDer + "\n";
        // The CA is the second certificate in the file, so reading only the first one would find
        // the unrelated self-signed certificate and no anchor.
        QTest::newRow("PEM with another certificate before it") << "both.pem" << text("self.pem") + text("ca.pem");
    }

    // Uses a certificate that is expired as a probe: the time error is reported once the CA has
    // been found and trusted.
    void trustedFolderReadAsTheStoreReadsIt()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        OpenSslFixtures f = fixtures();
        QTemporaryDir store;
        const QString trustedCerts = store.filePath("trusted/certs");
        const QString trustedCrl = store.filePath("trusted/crl");
        QDir().mkpath(trustedCerts);
        QDir().mkpath(trustedCrl);
        // With the list in place, an unknown revocation state cannot take the place of the
        // expected status.
        QVERIFY(QFile::copy(f.path("ca.crl"), trustedCrl + "/ca.crl"));
        QFile out(trustedCerts + "/" + file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        // Closed before the validation, so that the buffered bytes are on disk when the store
        // reads the folder.
        out.close();
        SessionSecurityInfo security;
        QVERIFY(security
                    .setupOpenSslCertificateStore(
                        ua(trustedCrl), ua(trustedCerts), ua(store.filePath("ic")), ua(store.filePath("i")))
                    .isGood());
        QzenCertificateChainModel model(QStringLiteral("opc.tcp://localhost:4840"), QStringLiteral("urn:test:server"),
            byteString(chainOf({"expired"})), &security);
        model.refresh();
        QStringList errors;
        // Were the CA not recognised, the chain would be incomplete, as in the "CA missing" row of
        // chainTable. The time error thus proves that the validation read the file, and the row
        // comparison below proves the same for the display.
        QCOMPARE(model.status().code(), OpcUa_BadCertificateTimeInvalid);
        QCOMPARE(chainRows(model, &errors), QStringList({"Test Root CA:Trusted", "Expired Server:Untrusted"}));
    }

    // An untrusted self-signed certificate: no error row for it, but the status says untrusted.
    void selfSignedUntrusted()
    {
        OpenSslFixtures f = fixtures();
        QTemporaryDir store;
        SessionSecurityInfo security;
        // Neither folder holds the certificate, which leaves the trust as the only thing to object
        // to.
        QVERIFY(setUpEmptyStore(security, store));
        QzenCertificateChainModel model(
            QStringLiteral("opc.tcp://localhost:4840"), QStringLiteral("urn:test:server"), byteString(f.der("self")), &security);
        model.refresh();
        QStringList errors;
        QCOMPARE(chainRows(model, &errors), QStringList{"Self Server:Untrusted"});
        QCOMPARE(errors, QStringList());
        QCOMPARE(model.status().code(), OpcUa_BadCertificateUntrusted);
        // The severity follows the status, not the entry: it is 2 although no entry carries an
        // error.
        QCOMPARE(model.validationSeverity(), 2);
    }

    // Feeds the model with input that a server could send but no proper authority would issue. The
    // model has to come to an end, report a bad status and keep its structure consistent.
    void hostileChains()
    {
        OpenSslFixtures f = fixtures();
        // Two certificates that name each other as issuer (same key ids both ways).
        QVERIFY2(f.makeRootCa("loopb", "Loop B"), qPrintable(f.lastError));
        QVERIFY2(f.sign("loopb", "loopa", "Loop A", "v3_ca"), qPrintable(f.lastError));
        // The request uses Loop B's existing key and name, so the certificate made from it looks
        // like Loop B to anyone searching for the issuer of Loop A.
        QVERIFY2(f.run({"req", "-new", "-key", "loopb.key", "-out", "loopb2.csr", "-subj", "/CN=Loop B", "-config",
                     "loopa.cnf"}),
            qPrintable(f.lastError));
        // Signed by Loop A, this second Loop B closes the circle: A names B as its issuer, and B
        // names A. Neither is self-signed, so a walk from issuer to issuer meets no natural end.
        QVERIFY2(f.run({"ca", "-batch", "-notext", "-config", "loopa.cnf", "-cert", "loopa.pem", "-keyfile",
                     "loopa.key", "-in", "loopb2.csr", "-out", "loopb2.pem", "-extensions", "v3_ca", "-days", "365"}),
            qPrintable(f.lastError));

        SessionSecurityInfo security;
        QTemporaryDir store;
        QVERIFY(setUpEmptyStore(security, store));
        {
            // The chain sent contains the circle only; the self-signed Loop B made first is left
            // out, as it would give the walk an end.
            QzenCertificateChainModel model(QString(), QString(), byteString(chainOf({"loopa", "loopb2"})), &security);
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            model.refresh();
            QStringList errors;
            const QStringList rows = chainRows(model, &errors);
            // The test leaves open where the circle is cut and demands only that it is cut within
            // the model's own depth limit. At least the server's entry has to appear.
            QVERIFY2(rows.size() >= 1 && rows.size() <= QzenCertificateChainModel::MaxChainDepth + 1,
                qPrintable(rows.join(',')));
            // However many issuers are shown above it, the certificate sent first stays the last
            // entry.
            QCOMPARE(rows.last(), QStringLiteral("Loop A:Untrusted"));
            QVERIFY(model.status().isBad());
        }

        // Garbage, a truncated certificate, a certificate followed by garbage: no rows, decoding error.
        const QByteArray leaf = f.der("leaf");
        // The last item is a complete, valid certificate with five bytes appended. It has to be
        // refused as a whole; showing the valid part would hide that the input was not what it
        // claimed to be.
        const QList<QByteArray> garbage{QByteArray("not a certificate at all"), QByteArray("\x30\x03\x02\x01\x01", 5),
            leaf.left(leaf.size() / 2), leaf + QByteArray("\x30\x03\x02\x01\x01", 5)};
        for (const QByteArray& bytes : garbage) {
            QzenCertificateChainModel model(QString(), QString(), byteString(bytes), &security);
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            model.refresh();
            // Nothing is shown, not even a placeholder entry, so users of the model have to expect
            // an invalid server index.
            QCOMPARE(model.rowCount(), 0);
            QVERIFY(!model.serverCertificateIndex().isValid());
            QCOMPARE(QString::fromUtf8(UaStatusCode::displayText(model.status().code()).utf8Text()),
                QStringLiteral("BadDecodingError"));
            // Undecodable input counts as an error of the validation, although there is no entry
            // to attach it to.
            QCOMPARE(model.validationSeverity(), 2);
        }
    }

    // A second refresh shows the same chain once; after the issuer is trusted it shows the new trust.
    void refreshAgainAndAfterTrust()
    {
        OpenSslFixtures f = fixtures();
        QTemporaryDir store;
        SessionSecurityInfo security;
        QVERIFY(setUpEmptyStore(security, store));
        // The same model is used to the end of the test, since the point is what repeated
        // refreshes do to existing content.
        QzenCertificateChainModel model(
            QStringLiteral("opc.tcp://localhost:4840"), QStringLiteral("urn:test:server"), byteString(f.der("leaf")), &security);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList errors;
        QStringList firstIssues;
        for (int round = 0; round < 2; ++round) {
            model.refresh();
            // chainRows appends, so the names of the first round would otherwise be counted again.
            errors.clear();
            QCOMPARE(chainRows(model, &errors), QStringList{"Test Server:Untrusted"});
            QCOMPARE(errors, QStringList{"Test Server"});
            QCOMPARE(model.status().code(), OpcUa_BadCertificateChainIncomplete);
            QCOMPARE(model.validationSeverity(), 2);
            // The node is fetched anew in each round. A refresh may replace the nodes, so a
            // pointer from before it must not be used afterwards.
            const auto* node = static_cast<QzenCertificateChainNode*>(model.serverCertificateIndex().internalPointer());
            // The first round records the issues, the second compares with them. Details added
            // twice would show up as a longer list.
            if (round == 0)
                firstIssues = issues(node);
            else
                QCOMPARE(issues(node), firstIssues);
        }
        // The store changes while the security object and the model exist, so the next refresh has
        // to read the folders again and not rely on an earlier result.
        QVERIFY(f.install("ca", store.filePath("t")));
        QVERIFY(QDir().mkpath(store.filePath("tc")));
        // The CA's list belongs to the change as well: trust without it would leave the revocation
        // state unknown, and the status would not become good.
        QVERIFY(QFile::copy(f.path("ca.crl"), store.filePath("tc/ca.crl")));
        model.refresh();
        errors.clear();
        QCOMPARE(chainRows(model, &errors), (QStringList{"Test Root CA:Trusted", "Test Server:Untrusted"}));
        // The issue of the server's entry is gone together with its cause, so errors of an earlier
        // refresh do not linger.
        QCOMPARE(errors, QStringList());
        QCOMPARE(model.status().code(), OpcUa_Good);
        QCOMPARE(model.validationSeverity(), 0);
    }

    // Unreadable files in the trusted folder are passed over; the good one still counts.
    void unreadableFilesAmongTrustedOnes()
    {
        OpenSslFixtures f = fixtures();
        QTemporaryDir store;
        const QString trusted = store.filePath("t");
        QDir().mkpath(trusted);
        const QByteArray ca = f.der("ca");
        // An empty file, text, and the two halves of a real certificate. The names sort on either
        // side of "ca.der", so giving up at the first bad file would be noticed when the folder is
        // read in name order, forwards or backwards.
        const QList<QPair<QString, QByteArray>> files{{"a_empty.der", QByteArray()}, {"b_junk.der", "junk"},
            {"c_half.der", ca.left(ca.size() / 2)}, {"z_tail.der", ca.right(ca.size() / 2)}};
        // The file object goes out of scope with each round, which closes the file and puts its
        // bytes on disk.
        for (const auto& file : files) {
            QFile out(trusted + "/" + file.first);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file.second);
        }
        // A folder whose name ends like a certificate file: going by the name alone is not enough,
        // as it cannot be read like a file.
        QVERIFY(QDir().mkpath(trusted + "/d_folder.der"));
        QVERIFY(f.install("ca", trusted));
        QVERIFY(QDir().mkpath(store.filePath("tc")));
        QVERIFY(QFile::copy(f.path("ca.crl"), store.filePath("tc/ca.crl")));
        SessionSecurityInfo security;
        QVERIFY(setUpEmptyStore(security, store));
        QzenCertificateChainModel model(
            QStringLiteral("opc.tcp://localhost:4840"), QStringLiteral("urn:test:server"), byteString(f.der("leaf")), &security);
        model.refresh();
        QStringList errors;
        QCOMPARE(chainRows(model, &errors), (QStringList{"Test Root CA:Trusted", "Test Server:Untrusted"}));
        // One good file decides the result, and the four bad files and the folder leave no trace
        // in it.
        QCOMPARE(model.status().code(), OpcUa_Good);
    }

    // The single-certificate form: one untrusted entry with the status given, or nothing for bytes
    // that are not a certificate; a refresh does not change the status.
    void singleCertificate()
    {
        OpenSslFixtures f = fixtures();
        // This form gets no security object, so there is no store to validate against. The status
        // is supplied by the caller and only passed on.
        QzenCertificateChainModel model(byteString(f.der("leaf")), UaStatusCode(OpcUa_BadCertificateHostNameInvalid));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int round = 0; round < 2; ++round) {
            model.refresh();
            QStringList errors;
            QCOMPARE(chainRows(model, &errors), QStringList{"Test Server:Untrusted"});
            QCOMPARE(model.status().code(), OpcUa_BadCertificateHostNameInvalid);
            // The severity stays 0 although the given status is bad. In the form with a store, a
            // bad status goes with severity 2.
            QCOMPARE(model.validationSeverity(), 0);
            const auto* node = static_cast<QzenCertificateChainNode*>(model.serverCertificateIndex().internalPointer());
            QStringList groups;
            for (const QzenCertificateDetailsNode* group : node->rows)
                groups << group->name;
            // The complete list in order: no "Errors" group, and no groups for extensions either.
            // The fixed positions used in the next lines depend on it.
            QCOMPARE(groups, (QStringList{"Subject", "Issuer", "Validity", "Info"}));
            // Position 3 is "Info", the last of the four groups just compared. Its first row is
            // the serial number and its third the key.
            QCOMPARE(node->rows.at(3)->children.at(0)->value, QString::fromUtf8(node->certificate.serialNumberText().utf8Text()));
            QCOMPARE(node->rows.at(3)->children.at(2)->value, QStringLiteral("RSA (2048 bit)"));
        }
        QzenCertificateChainModel junk(byteString(QByteArray("junk")), UaStatusCode(OpcUa_BadCertificateInvalid));
        junk.refresh();
        QCOMPARE(junk.rowCount(), 0);
        QVERIFY(!junk.serverCertificateIndex().isValid());
        // The given status is kept even for junk. The form with a store reports a decoding error
        // in the same situation.
        QCOMPARE(junk.status().code(), OpcUa_BadCertificateInvalid);
    }

    // An acceptance for this session holds for exactly that certificate at that endpoint.
    void temporaryAcceptanceIsBoundToTheCertificate()
    {
        OpenSslFixtures f = fixtures();
        // Two certificates of the same CA, so only the certificate itself can tell them apart, not
        // the issuer.
        const UaByteString x = byteString(f.der("leaf"));
        const UaByteString y = byteString(f.der("revoked"));
        const QString url = QStringLiteral("opc.tcp://localhost:4840");
        QzenTemporaryCertificateAcceptance acceptance;
        QVERIFY(!acceptance.isAccepted(url, x));
        acceptance.accept(url, x);
        // The three checks from here vary one thing at a time: the accepted pair, then another
        // certificate at the same address, then the same certificate at another address.
        QVERIFY(acceptance.isAccepted(url, x));
        QVERIFY(!acceptance.isAccepted(url, y));
        QVERIFY(!acceptance.isAccepted(QStringLiteral("opc.tcp://otherhost:4840"), x));
        // Bytes that are no certificate are not remembered, even though accept was called with
        // them, so nothing unreadable can ever match later.
        acceptance.accept(url, byteString(QByteArray("garbage")));
        QVERIFY(!acceptance.isAccepted(url, byteString(QByteArray("garbage"))));
        acceptance.clear();
        QVERIFY(!acceptance.isAccepted(url, x));
    }

    // Covers two static functions of the dialog, so no dialog has to be created.
    void dialogTexts()
    {
        // The lookup goes by the exact code. Untrusted with 0x0400 added is a different value and
        // gets the general text, so a caller holding additional bits has to remove them first.
        const struct {
            OpcUa_StatusCode code;
            const char* text;
        } descriptions[] = {
            {OpcUa_Good, "Everything is as expected"},
            {OpcUa_BadCertificateInvalid, "The certificate provided as a parameter is not valid"},
            {OpcUa_BadSecurityChecksFailed, "An error occurred verifying security"},
            {OpcUa_BadCertificateUntrusted, "The Certificate is not trusted"},
            {OpcUa_BadCertificateRevoked, "The Certificate has been revoked"},
            {OpcUa_BadCertificateTimeInvalid, "The Certificate has expired or is not yet valid"},
            {OpcUa_BadCertificateUntrusted | 0x0400, "No description available"},
            {OpcUa_BadTimeout, "No description available"},
        };
        for (const auto& d : descriptions)
            QCOMPARE(QzenCertificateDialog::statusDescription(d.code), QString::fromLatin1(d.text));
        // Nine characters that file systems reserve are each replaced by one underscore, so the
        // length stays the same; the space is kept.
        QCOMPARE(QzenCertificateDialog::sanitizeFileName(QStringLiteral("a/b:c*d?e\"f<g>h|i\\j k")),
            QStringLiteral("a_b_c_d_e_f_g_h_i_j k"));
        // Two dots would name the parent folder and not a file, so here the dots are replaced as
        // well.
        QCOMPARE(QzenCertificateDialog::sanitizeFileName(QStringLiteral("..")), QStringLiteral("__"));
    }

    // The TLS variant shows the given failure; nothing to trust permanently from here.
    void tlsVariant()
    {
        OpenSslFixtures f = fixtures();
        // Built from a display name, the bytes and a finished status code. No store is involved,
        // which is why there is nothing to trust permanently.
        QzenCertificateDialog dialog(
            QStringLiteral("Plant Server"), byteString(f.der("leaf")), UaStatusCode(OpcUa_BadCertificateUntrusted));
        QCOMPARE(dialog.validationSeverity(), 0);
        // The widgets are found by object name, here and in the tests below. Renaming one in the
        // dialog makes findChild return null, and this line would then crash and not fail cleanly.
        QVERIFY(dialog.findChild<QLabel*>("label_caption")->text().contains("TLS certificate"));
        // isHidden is true only for a widget hidden on purpose. The dialog is never shown in this
        // test, so asking for isVisible would give false for every child and prove nothing.
        QVERIFY(dialog.findChild<QCheckBox*>("checkBox_override")->isHidden());
        QVERIFY(dialog.findChild<QPushButton*>("pushButton_trustServerCertificate")->isHidden());
        QzenCertificateChainModel* model = dialog.chainModel();
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("Untrusted"));
        auto* node = static_cast<QzenCertificateChainNode*>(model->index(0, 0).internalPointer());
        // The groups for extensions belong to the view of an OPC UA certificate and have to be
        // absent from the TLS variant.
        for (const QzenCertificateDetailsNode* row : node->rows)
            QVERIFY(row->name != QLatin1String("UA Extensions") && row->name != QLatin1String("Extensions"));
    }

    // Shown again, the dialog keeps its layout: the error frame's minimum height does not grow.
    void showAgainKeepsLayout()
    {
        OpenSslFixtures f = fixtures();
        QzenCertificateDialog dialog(
            QStringLiteral("Plant Server"), byteString(f.der("leaf")), UaStatusCode(OpcUa_BadCertificateUntrusted));
        auto* frame = dialog.findChild<QFrame*>("frame_validationError");
        QVERIFY(frame);
        dialog.show();
        // The measurements make sense only after the window has really appeared and its layout has
        // run.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const int minimum = frame->minimumHeight();
        // Rules out the empty case: if the dialog set no minimum height at all, the comparisons
        // below would hold without showing anything.
        QVERIFY(minimum > 0);
        const QSize size = dialog.size();
        // Two further showings, the second and the third. Each is compared with the first, so even
        // a small growth per showing is caught.
        for (int shown = 2; shown <= 3; ++shown) {
            dialog.hide();
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCOMPARE(frame->minimumHeight(), minimum);
            QCOMPARE(dialog.size(), size);
        }
    }

    // The full dialog offline: the override check box, "Save as..." of the CA into the trusted folder,
    // a click into the empty area.
    void fullDialog()
    {
        OpenSslFixtures f = fixtures();
        QTemporaryDir store;
        const QString trustedCerts = store.filePath("trusted/certs");
        const QString trustedCrl = store.filePath("trusted/crl");
        QDir().mkpath(trustedCerts);
        QDir().mkpath(trustedCrl);
        // The list is there from the beginning, although its CA is not yet trusted. Once the CA is
        // saved, nothing else is lacking and the status can turn good.
        QVERIFY(QFile::copy(f.path("ca.crl"), trustedCrl + "/ca.crl"));
        SessionSecurityInfo security;
        QVERIFY(security
                    .setupOpenSslCertificateStore(ua(trustedCrl), ua(trustedCerts), ua(store.filePath("ic")),
                        ua(store.filePath("i")))
                    .isGood());
        // The CA is sent along with the leaf, so it appears as an entry that can be selected and
        // saved. It lies in no folder, hence the untrusted status at first.
        QzenCertificateDialog dialog(QStringLiteral("opc.tcp://localhost:4840"), QStringLiteral("Test Server"),
            QStringLiteral("urn:test:server"), byteString(chainOf({"leaf", "ca"})), &security);
        QAbstractItemModelTester chainTester(dialog.chainModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester detailsTester(
            dialog.detailsModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto* ok = dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
        auto* override = dialog.findChild<QCheckBox*>("checkBox_override");
        auto* trust = dialog.findChild<QPushButton*>("pushButton_trustServerCertificate");
        auto* chainView = dialog.findChild<QTreeView*>("treeView_certificateChain");
        QCOMPARE(dialog.chainModel()->status().code(), OpcUa_BadCertificateUntrusted);
        QCOMPARE(ok->text(), QStringLiteral("Continue"));
        // With a bad status the button is locked, and ticking the override box is what unlocks it.
        // Unticking the box has to lock it again, so the state follows the box in both directions.
        QVERIFY(!ok->isEnabled());
        override->setChecked(true);
        QVERIFY(ok->isEnabled());
        QVERIFY(dialog.isTemporarilyAccepted());
        override->setChecked(false);
        QVERIFY(!ok->isEnabled());
        QVERIFY(trust->isEnabled());
        // Details are shown without anything being clicked, so the dialog has selected an entry on
        // its own.
        QVERIFY(dialog.detailsModel()->rowCount() > 0);

        // Save the CA (the missing anchor) into the trusted folder: the chain validates at once.
        chainView->setCurrentIndex(dialog.chainModel()->index(0, 0));
        QCOMPARE(chainView->currentIndex().data().toString(), QStringLiteral("Test Root CA"));
        QAction* save = nullptr;
        // The action has no object name to go by here, so it is found by its visible text. The
        // check after the loop stops the test before a null pointer is used.
        for (QAction* action : dialog.findChildren<QAction*>()) {
            if (action->text() == QLatin1String("Save as..."))
                save = action;
        }
        QVERIFY(save);
        const UaPkiCertificate ca = UaPkiCertificate::fromDER(byteString(f.der("ca")));
        // Computed with the dialog's own function from the same certificate and folder, so it can
        // be compared with the name the dialog proposes when it asks.
        const QString proposed = QzenCertificateDialog::certificateFileName(trustedCerts, ca);
        kestrova::test::ScriptedQuestions scripted;
        // A file that cannot be written is reported, not passed over in silence.
        const QString unwritable = store.filePath("missing/folder/ca.der");
        // The answers are used in order: first the file question gets a path in a folder that does
        // not exist, then the resulting message is confirmed.
        scripted.answerFiles(QzenQuestions::SaveFile, {unwritable}, QStringLiteral("Save Certificate"));
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Save Certificate"));
        save->trigger();
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(scripted.asked().last().text.contains(QStringLiteral("could not be written")));
        // The failed attempt leaves nothing behind, neither the file nor the folders on the way to
        // it.
        QVERIFY(!QFile::exists(unwritable));
        scripted.answerFiles(QzenQuestions::SaveFile, {proposed}, QStringLiteral("Save Certificate"));
        save->trigger();
        QCOMPARE(scripted.pending(), 0);
        // The recorded text of a file question is the proposed name, so this checks the suggestion
        // itself and not just the scripted answer.
        QCOMPARE(scripted.asked().last().text, proposed);
        QVERIFY(QFile::exists(proposed));
        // The test calls no refresh. The dialog itself has to notice that the saved file changed
        // the trust and validate again.
        QCOMPARE(dialog.chainModel()->status().code(), OpcUa_Good);
        QCOMPARE(dialog.validationSeverity(), 0);
        QCOMPARE(dialog.chainModel()->index(0, 1).data().toString(), QStringLiteral("Trusted"));
        // With a good status the button is free without the override, and the override and the
        // trust button lose their purpose and are locked.
        QVERIFY(ok->isEnabled());
        QVERIFY(!override->isEnabled());
        QVERIFY(!trust->isEnabled());

        // A click into the empty area clears the current entry and the details.
        chainView->expandAll();
        // Three pixels above the lower edge of the view, far below the two entries, so the click
        // meets no entry.
        QTest::mouseClick(chainView->viewport(), Qt::LeftButton, {}, QPoint(5, chainView->viewport()->height() - 3));
        // Both have to be cleared together; details without a current entry would belong to
        // nothing visible.
        QVERIFY(!chainView->currentIndex().isValid());
        QCOMPARE(dialog.detailsModel()->rowCount(), 0);
    }

    // A value longer than its cell whose row has an issue: the tool tip gives the message and then
    // the whole value.
    void longValueWithAnIssueReadable()
    {
        UaPkiExtensionInfo info;
        // 4 + 120 + 6 = 130 characters, more than the value column can show.
        const QByteArray longUri = "urn:" + QByteArray(120, 'a') + ":plant";
        info.uri = longUri.constData();
        // The validity is given in seconds: 3600 * 24 * 365 = 31,536,000, one year.
        info.validTime = 3600 * 24 * 365;
        // The array gets its length first, because the next line writes straight into its element
        // 0.
        info.dnsNames.setLength(1);
        UaString("localhost").copyOut(&info.dnsNames[0]);
        UaPkiDistinguishedName name;
        name.commonName = "Long Server";
        const UaPkiRsaKey key(2048);
        const UaPkiCertificate certificate(info, name, key, false, UaPkiCertificate::Signature_Sha256);
        QVERIFY(!certificate.isNull());
        QTemporaryDir store;
        SessionSecurityInfo security;
        QVERIFY(setUpEmptyStore(security, store));
        // The application URI differs from the one in the certificate on purpose, which produces
        // the issue. The host matches the DNS name, so that check adds nothing.
        QzenCertificateDialog dialog(QStringLiteral("opc.tcp://localhost:4840"), QStringLiteral("Long Server"),
            QStringLiteral("urn:other"), certificate.derByteString(), &security);
        dialog.show();
        // Column widths and cell rectangles are reliable only after the window has been laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* view = dialog.findChild<QTreeView*>("treeView_certificateDetails");
        const QAbstractItemModel* model = view->model();
        QModelIndex uri;
        // Searches the rows of all groups for "URI" and takes the cell beside it, so the test does
        // not depend on the position of the group.
        for (int g = 0; g < model->rowCount(); ++g) {
            const QModelIndex group = model->index(g, 0);
            for (int r = 0; r < model->rowCount(group); ++r) {
                if (model->index(r, 0, group).data().toString() == QLatin1String("URI"))
                    uri = model->index(r, 1, group);
            }
        }
        QVERIFY(uri.isValid());
        QCOMPARE(uri.data().toString(), QString::fromLatin1(longUri));
        // A precondition, not a result: if the value fitted its cell, the tool tip would have no
        // reason to repeat it and the comparison below would test the wrong case.
        QVERIFY(view->fontMetrics().horizontalAdvance(uri.data().toString()) > view->visualRect(uri).width());
        // The message comes first and the value after a line break, so neither displaces the
        // other.
        QCOMPARE(uri.data(Qt::ToolTipRole).toString(),
            QStringLiteral("The URI returned in the certificate does not match the Application URI of the server "
                           "(urn:other).\n")
                + QString::fromLatin1(longUri));
    }

    // A common name whose file name would pass 255 bytes (64 characters of four bytes each):
    // "Trust Server Certificate" still writes it, with the name cut to 255 bytes, and the chain
    // turns good.
    void trustWithALongCommonName()
    {
        UaPkiExtensionInfo info;
        info.uri = "urn:test:long";
        info.validTime = 3600 * 24 * 365;
        info.dnsNames.setLength(1);
        UaString("localhost").copyOut(&info.dnsNames[0]);
        UaPkiDistinguishedName name;
        QString commonName;
        // 64 characters of four bytes make 256 bytes, so the common name alone is already one byte
        // above the limit, before the thumbprint and the extension are added.
        for (int i = 0; i < 64; ++i)
            commonName += QString::fromUcs4(U"\U0001F510");
        name.commonName = commonName.toUtf8().constData();
        const UaPkiRsaKey key(2048);
        const UaPkiCertificate certificate(info, name, key, false, UaPkiCertificate::Signature_Sha256);
        QVERIFY(!certificate.isNull());
        QTemporaryDir store;
        QVERIFY(QDir().mkpath(store.filePath("t")));
        SessionSecurityInfo security;
        QVERIFY(setUpEmptyStore(security, store));
        // No answer is queued: trusting a certificate is expected to go through without a
        // question, and the recorded count confirms it below.
        kestrova::test::ScriptedQuestions scripted;
        QzenCertificateDialog dialog(QStringLiteral("opc.tcp://localhost:4840"), QStringLiteral("Long Server"),
            QStringLiteral("urn:test:long"), certificate.derByteString(), &security);
        QCOMPARE(dialog.chainModel()->status().code(), OpcUa_BadCertificateUntrusted);
        auto* trust = dialog.findChild<QPushButton*>("pushButton_trustServerCertificate");
        QVERIFY(trust->isEnabled());
        trust->click();
        QCOMPARE(scripted.asked().size(), 0);
        // The folder held nothing before, so the single file found is the one that the button
        // wrote.
        const QStringList written = QDir(store.filePath("t")).entryList(QDir::Files);
        QCOMPARE(written.size(), 1);
        // Cut to what the file system takes, no shorter (52 characters of the common name).
        QCOMPARE(written.first().toUtf8().size(), 255);
        // The end of the name is never cut: " [" with 2 bytes, 40 hex digits and "].der" with 5
        // make 47 bytes. That leaves 255 - 47 = 208 bytes for the common name, which is 52
        // characters of four bytes.
        QVERIFY(written.first().endsWith(
            QStringLiteral(" [%1].der").arg(QString::fromUtf8(certificate.thumbPrint().hexText().utf8Text()).toUpper())));
        // The part before the bracket has to be a true beginning of the common name. A cut in the
        // middle of a character would leave broken UTF-8 and fail here.
        QVERIFY(commonName.startsWith(written.first().section(QStringLiteral(" ["), 0, 0)));
        // The certificate is self-signed, so its own file in the trusted folder is the anchor it
        // needed.
        QCOMPARE(dialog.chainModel()->status().code(), OpcUa_Good);
    }

    // "Save as..." with a name typed without extension: saved as ".der" (what the trusted folder
    // reads), so the missing anchor saved there validates the chain at once.
    void saveAsTypedWithoutExtension()
    {
        OpenSslFixtures f = fixtures();
        QTemporaryDir store;
        const QString trustedCerts = store.filePath("trusted/certs");
        const QString trustedCrl = store.filePath("trusted/crl");
        QDir().mkpath(trustedCerts);
        QDir().mkpath(trustedCrl);
        QVERIFY(QFile::copy(f.path("ca.crl"), trustedCrl + "/ca.crl"));
        SessionSecurityInfo security;
        QVERIFY(security
                    .setupOpenSslCertificateStore(ua(trustedCrl), ua(trustedCerts), ua(store.filePath("ic")),
                        ua(store.filePath("i")))
                    .isGood());
        QzenCertificateDialog dialog(QStringLiteral("opc.tcp://localhost:4840"), QStringLiteral("Test Server"),
            QStringLiteral("urn:test:server"), byteString(chainOf({"leaf", "ca"})), &security);
        auto* chainView = dialog.findChild<QTreeView*>("treeView_certificateChain");
        // The CA has to be the current entry, because that is the certificate "Save as..." is to
        // write.
        chainView->setCurrentIndex(dialog.chainModel()->index(0, 0));
        QAction* save = nullptr;
        for (QAction* action : dialog.findChildren<QAction*>()) {
            if (action->text() == QLatin1String("Save as..."))
                save = action;
        }
        QVERIFY(save);
        kestrova::test::ScriptedQuestions scripted;
        const QString typed = trustedCerts + "/root";
        scripted.answerFiles(QzenQuestions::SaveFile, {typed}, QStringLiteral("Save Certificate"));
        save->trigger();
        QCOMPARE(scripted.pending(), 0);
        // The typed name itself must not exist: the extension is added to the name, and no second
        // copy without it is written.
        QVERIFY(!QFile::exists(typed));
        QVERIFY(QFile::exists(typed + ".der"));
        QCOMPARE(dialog.chainModel()->status().code(), OpcUa_Good);

        // The completed name exists: the replace question names it; No writes nothing.
        QVERIFY(QFile::remove(typed + ".der"));
        // Occupies the completed name with known content. The typed name stays free, so a check
        // for existing files made before the extension is added would find no conflict.
        QFile other(typed + ".der");
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write("kept") == 4);
        // Puts the four bytes on disk and releases the file; the same object is opened again for
        // reading at the end.
        other.close();
        scripted.answerFiles(QzenQuestions::SaveFile, {typed}, QStringLiteral("Save Certificate"));
        // The second answer is for the replace question that follows the file question.
        scripted.answerMessage(QMessageBox::No);
        save->trigger();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(scripted.asked().last().text, QzenQuestions::replaceQuestion(typed + ".der"));
        QVERIFY(other.open(QIODevice::ReadOnly));
        // Reads the old content back, which shows that the file was not even emptied before the
        // question was answered.
        QCOMPARE(other.readAll(), QByteArray("kept"));
    }

    void detailWarnings_data()
    {
        // "expected" uses the form that issues() returns. An empty list stands for an entry
        // without warnings, and the test derives the severity and the icon from it.
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("sha1");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("applicationUri");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QStringList>("expected");
        const QString uri = QStringLiteral("urn:test:details");
        QTest::newRow("as recommended") << 2048 << false << "opc.tcp://localhost:4840" << uri << false << QStringList();
        QTest::newRow("as recommended, trusted")
            << 2048 << false << "opc.tcp://localhost:4840" << uri << true << QStringList();
        // One bit below the limit: 2047 gets the warning, while the 2048 of the rows above does
        // not.
        QTest::newRow("2047 bit key") << 2047 << false << "opc.tcp://localhost:4840" << uri << false
                                      << QStringList{"Cipher Strength:1"};
        QTest::newRow("1024 bit key, SHA-1") << 1024 << true << "opc.tcp://localhost:4840" << uri << false
                                             << QStringList{"Signature Algorithm:1", "Cipher Strength:1"};
        // The same warnings as without trust, so trusting a certificate does not hide how weak its
        // key and signature are.
        QTest::newRow("1024 bit key, SHA-1, trusted") << 1024 << true << "opc.tcp://localhost:4840" << uri << true
                                                      << QStringList{"Signature Algorithm:1", "Cipher Strength:1"};
        // Host names are compared without regard to case: "LocalHost" matches "localhost".
        QTest::newRow("host in another letter case") << 2048 << false << "opc.tcp://LocalHost:4840" << uri << false
                                                     << QStringList();
        // A match in the address list is enough, and the DNS names then get no warning either.
        QTest::newRow("host by address") << 2048 << false << "opc.tcp://127.0.0.1:4840" << uri << false << QStringList();
        // The host could have been found in either list, so both rows are marked.
        QTest::newRow("unknown host") << 2048 << false << "opc.tcp://elsewhere:4840" << uri << false
                                      << QStringList{"IPAddresses:1", "DNSNames:1"};
        // Without an address there is no host to look for, and the check is left out instead of
        // reported as failed.
        QTest::newRow("no host") << 2048 << false << "" << uri << false << QStringList();
        QTest::newRow("other application URI") << 2048 << false << "opc.tcp://localhost:4840" << "urn:test:other"
                                               << false << QStringList{"URI:1"};
    }

    // The warnings of the details; the entry's icon and colour follow them, whatever its trust.
    void detailWarnings()
    {
        QFETCH(int, bits);
        QFETCH(bool, sha1);
        QFETCH(QString, url);
        QFETCH(QString, applicationUri);
        QFETCH(bool, trusted);
        QFETCH(QStringList, expected);
        UaPkiRsaKey key(bits);
        // Guards the unusual key lengths: if no key could be made, the test stops here and not at
        // a misleading comparison later.
        QVERIFY(key.isValid());
        UaPkiExtensionInfo info;
        info.uri = "urn:test:details";
        info.validTime = 3600 * 24 * 365;
        info.dnsNames.setLength(1);
        UaString("localhost").copyOut(&info.dnsNames[0]);
        // The certificate carries one DNS name and one IP address, so the rows of the table can
        // match by either of them or by none.
        info.ipAddresses.setLength(1);
        UaString("127.0.0.1").copyOut(&info.ipAddresses[0]);
        UaPkiDistinguishedName name;
        name.commonName = "Details Server";
        const UaPkiCertificate certificate(info, name, key, false,
            sha1 ? UaPkiCertificate::Signature_Sha1 : UaPkiCertificate::Signature_Sha256);
        QVERIFY(!certificate.isNull());
        SessionSecurityInfo security;
        QTemporaryDir store;
        // The certificate itself is put into the trusted folder. The file is closed at the end of
        // the block, so it is complete before the model reads the folder.
        if (trusted) {
            QVERIFY(QDir().mkpath(store.filePath("t")));
            QFile file(store.filePath("t/details.der"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            const UaByteString der = certificate.derByteString();
            file.write(reinterpret_cast<const char*>(der.data()), der.length());
        }
        QVERIFY(setUpEmptyStore(security, store));
        QzenCertificateChainModel model(url, applicationUri, certificate.derByteString(), &security);
        model.refresh();
        const auto* node =
            static_cast<const QzenCertificateChainNode*>(model.serverCertificateIndex().internalPointer());
        QVERIFY(node);
        QCOMPARE(issues(node), expected);
        // The entry's severity comes from its details. Every expected issue is a warning, so it is
        // 1 as soon as there is one and 0 without any.
        QCOMPARE(node->severity, expected.isEmpty() ? 0 : 1);
        QStringList errors;
        QStringList shown;
        QCOMPARE(chainRows(model, &errors, &shown),
            QStringList{trusted ? QStringLiteral("Details Server:Trusted") : QStringLiteral("Details Server:Untrusted")});
        // Trust has no influence on icon and colour: the untrusted entry with good details is
        // shown as good as well.
        QCOMPARE(shown, QStringList{expected.isEmpty() ? QStringLiteral("good") : QStringLiteral("warning")});
    }

    // Each row of the chain entries' table: the icon and colour by the entry's severity, the second
    // column's text by its trust status, the user roles.
    void chainEntryTable_data()
    {
        QTest::addColumn<int>("severity");
        QTest::addColumn<int>("trustStatus");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("colour"); // empty: none
        QTest::addColumn<QString>("trustText");
        // The position in the array is the numeric trust status: 0, 1 and 2. The texts and the
        // model therefore have to keep the same order.
        const char* const trustTexts[] = {"Trusted", "Known Issuer", "Untrusted"};
        const char* const colours[] = {"", "darkorange", "red"};
        // All nine combinations of severity and trust, to show that the two are independent: the
        // icon follows one and the text the other.
        for (int severity = 0; severity < 3; ++severity) {
            for (int trust = 0; trust < 3; ++trust) {
                // The row name is built like a printf text, for example "severity 1, Known
                // Issuer", so a failure names its combination.
                QTest::addRow("severity %d, %s", severity, trustTexts[trust])
                    << severity << trust << QString::fromLatin1(severityIcons[severity])
                    << QString::fromLatin1(colours[severity]) << QString::fromLatin1(trustTexts[trust]);
            }
        }
    }

    // Sets severity and trust directly in the node, so combinations can be tested for which no
    // certificate would have to be found.
    void chainEntryTable()
    {
        QFETCH(int, severity);
        QFETCH(int, trustStatus);
        QFETCH(QString, icon);
        QFETCH(QString, colour);
        QFETCH(QString, trustText);
        OpenSslFixtures f = fixtures();
        QzenCertificateChainModel model(byteString(f.der("leaf")), UaStatusCode(OpcUa_Good));
        model.refresh();
        const QModelIndex name = model.index(0, 0);
        const QModelIndex trust = model.index(0, 1);
        auto* node = static_cast<QzenCertificateChainNode*>(name.internalPointer());
        QVERIFY(node);
        // Written past the model, so no change signal is sent. That suffices because the cells are
        // asked only afterwards and the model answers from the node; an attached view would not
        // learn of it.
        node->severity = severity;
        node->trustStatus = trustStatus;

        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Trust Status"));
        QCOMPARE(name.data().toString(), QStringLiteral("Test Server"));
        QCOMPARE(name.data(Qt::ToolTipRole).toString(), QStringLiteral("Test Server"));
        QCOMPARE(trust.data().toString(), trustText);
        QCOMPARE(trust.data(Qt::ToolTipRole).toString(), trustText);
        QCOMPARE(iconImage(name.data(Qt::DecorationRole)), iconImage(QIcon(icon)));
        QVERIFY(!trust.data(Qt::DecorationRole).isValid());
        // Without a colour the role has to return an invalid value, not a default colour, so the
        // view's own text colour is used.
        const QVariant expected = colour.isEmpty() ? QVariant() : QVariant(QColor(colour));
        QCOMPARE(name.data(Qt::ForegroundRole), expected);
        QCOMPARE(trust.data(Qt::ForegroundRole), expected);
        // Both cells of the row carry the same certificate and trust status, so it does not matter
        // which column a user of the model asks.
        for (const QModelIndex& cell : {name, trust}) {
            QCOMPARE(cell.data(Qt::UserRole).userType(), QMetaType::type("UaPkiCertificate"));
            QCOMPARE(cell.data(Qt::UserRole).value<UaPkiCertificate>().thumbPrint().hexText(), node->certificate.thumbPrint().hexText());
            QCOMPARE(cell.data(Qt::UserRole + 1), QVariant(trustStatus));
            // An exact comparison: the cells can be selected but neither edited nor dragged.
            QCOMPARE(cell.flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        }
    }

    // Each row of the details' table: group rows bold, white on dimgray, with no value; plain rows
    // with their value, tool tip and the colour of their severity.
    void detailsRowTable()
    {
        OpenSslFixtures f = fixtures();
        // Declared before the details model, which is given the chain model's nodes. Those nodes
        // therefore still exist when the details model is destroyed.
        QzenCertificateChainModel chain(byteString(f.der("leaf")), UaStatusCode(OpcUa_Good));
        chain.refresh();
        auto* node = static_cast<QzenCertificateChainNode*>(chain.index(0, 0).internalPointer());
        QVERIFY(node);
        QzenCertificateDetailsModel details;
        QAbstractItemModelTester tester(&details, QAbstractItemModelTester::FailureReportingMode::QtTest);
        details.setRows(node->rows);
        QCOMPARE(details.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
        QCOMPARE(details.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));

        const QModelIndex group = details.index(0, 0);
        QCOMPARE(group.data().toString(), QStringLiteral("Subject"));
        QFont bold = QApplication::font();
        // 75 is the weight of a bold font on Qt 5's scale.
        bold.setWeight(75);
        // The cell in the value column is formatted like the name, although it has no text, so the
        // group appears as one continuous bar.
        for (const QModelIndex& cell : {group, group.sibling(0, 1)}) {
            QCOMPARE(cell.data(Qt::FontRole).value<QFont>(), bold);
            QCOMPARE(cell.data(Qt::BackgroundRole), QVariant(QColor(QStringLiteral("dimgray"))));
            QCOMPARE(cell.data(Qt::ForegroundRole), QVariant(QColor(QStringLiteral("white"))));
            QVERIFY(!cell.data(Qt::ToolTipRole).isValid());
        }
        QVERIFY(!group.sibling(0, 1).data().isValid());

        const struct {
            int severity;
            const char* colour; // empty: none
        } rows[] = {{0, ""}, {1, "darkorange"}, {2, "red"}};
        // The node is shared between the two models and changed in place here: the details model
        // has to show the new tool tip and severity without another setRows.
        QzenCertificateDetailsNode* row = node->rows.at(0)->children.at(0);
        row->toolTip = QStringLiteral("why");
        for (const auto& r : rows) {
            row->severity = r.severity;
            const QModelIndex name = details.index(0, 0, group);
            const QModelIndex value = details.index(0, 1, group);
            QCOMPARE(name.data().toString(), QStringLiteral("Common Name"));
            QCOMPARE(value.data().toString(), QStringLiteral("Test Server"));
            // Tests the first character: for the empty text that is the terminating zero, and the
            // expected value is then an invalid QVariant.
            const QVariant colour = *r.colour ? QVariant(QColor(QLatin1String(r.colour))) : QVariant();
            for (const QModelIndex& cell : {name, value}) {
                QCOMPARE(cell.data(Qt::ForegroundRole), colour);
                QCOMPARE(cell.data(Qt::ToolTipRole).toString(), QStringLiteral("why"));
                // Background and font are the marks of a group. A plain row must not have them,
                // whatever its severity.
                QVERIFY(!cell.data(Qt::BackgroundRole).isValid());
                QVERIFY(!cell.data(Qt::FontRole).isValid());
            }
        }
    }
};

// The test class is defined in a source file and not in a header, so the moc output has to be
// included after it; without that, the code behind Q_OBJECT would not be linked in.
KESTROVA_GUI_TEST_MAIN(ChainTest)
#include "chain_test.moc"
