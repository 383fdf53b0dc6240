// The store manager over a temporary store: what it lists, the file operations (trust, reject,
// delete, copy) with their refusals, the signing request and the new own certificate.
#include "guitest.h"
#include "scriptedquestions.h"

#include <app/qzencertificatemanager.h>
#include <app/qzencertificatemanagerdialog.h>
#include <app/qzengdsconfiguration.h>
#include <app/qzennewcertificatedlg.h>
#include <app/qzenpkistoremanager.h>
#include <uawidgets/qzencertificatemodel.h>
#include <uawidgets/qzendiscoverymodel.h>
#include <uawidgets/qzendiscoverynode.h>
#include <uawidgets/qzendiscoverywidget.h>

#include "project/qzenserverproperties.h"

#include <uabase/uastacksetup.h>
#include <uapkicpp/uapkikey.h>

#include <sys/stat.h>

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QProcess>
#include <app/qzenusersettings.h>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QComboBox>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QScopeGuard>
#include <QtTest>

#include <functional>
#include <memory>

#include <openssl/x509.h>

using kestrova::test::ScriptedQuestions;

namespace {

UaString ua(const QString& text)
{
    return UaString(text.toUtf8().constData());
}

// Gives an empty array for a missing or unreadable file as well as for an empty one, so a
// comparison with it proves something only when the expected bytes are not empty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Upper-case hex, the form in which the manager's signal and the proposed file names are compared
// below.
QString thumbprint(const UaPkiCertificate& certificate)
{
    return QString::fromUtf8(certificate.thumbPrint().hexText().utf8Text()).toUpper();
}

// One temporary store: folders, the own certificate and key.
struct Store {
    // Removes the folder and all its files when the Store goes out of scope, so the managers over
    // it are declared later and destroyed first.
    QTemporaryDir dir;
    // Handed to the manager's constructor. A test that needs another path changes it before it
    // makes the manager.
    QzenCertificateStoreInfo info;

    // An empty tail gives the store folder itself with a slash at the end, which is used below for
    // listing it.
    QString path(const QString& tail) const { return dir.path() + QLatin1Char('/') + tail; }

    // Creates the folders but no certificate or key; fill() does that. 'ownInTrusted' changes only
    // where the own certificate is expected, while its key stays in own/private.
    explicit Store(bool ownInTrusted)
    {
        for (const char* folder : {"own/certs", "own/private", "trusted/certs", "trusted/crl", "issuers/certs",
                 "issuers/crl", "rejected", "tls_issuers/certs", "tls_issuers/crl"})
            QDir().mkpath(path(QLatin1String(folder)));
        info.trustedCertificateFolder = path("trusted/certs");
        info.trustedCrlFolder = path("trusted/crl");
        info.issuerCertificateFolder = path("issuers/certs");
        info.issuerCrlFolder = path("issuers/crl");
        info.tlsIssuerCertificateFolder = path("tls_issuers/certs");
        info.tlsIssuerCrlFolder = path("tls_issuers/crl");
        info.rejectedFolder = path("rejected");
        info.certificateFile = ownInTrusted ? path("trusted/certs/kestrova.der") : path("own/certs/kestrova.der");
        info.privateKeyFile = path("own/private/kestrova_key.pem");
    }
};

// Runs something while a message question is open (before it is answered), as an event on the
// GUI thread would.
class QuestionsWithEvent : public ScriptedQuestions
{
public:
    // Runs once, at the next message question, and is cleared by that.
    std::function<void()> whileAsked;

    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
        const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) override
    {
        if (whileAsked) {
            // Taken out of the member before it runs, so that a question opened by the event
            // itself does not start it again. The member is then set to null explicitly because a
            // moved-from std::function has no specified content.
            const std::function<void()> event = std::move(whileAsked);
            whileAsked = nullptr;
            event();
        }
        // The scripted answer comes after the event, so the code that asked continues with a store
        // that has already changed.
        return ScriptedQuestions::message(parent, icon, title, text, buttons, defaultButton);
    }
};

// A signed revocation list in DER, last updated 'offset' seconds from now.
QByteArray revocationList(const UaPkiRsaKey& key, long offset)
{
    X509_CRL* crl = X509_CRL_new();
    X509_NAME* name = X509_NAME_new();
    // The first -1 lets OpenSSL measure the string, the second appends the entry at the end, and
    // the 0 starts a new name component.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("List CA"), -1, -1, 0);
    // The encoded version is one less than the version's name: 1 stands for a version 2 list.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, name);
    // With a null first argument a new time object is allocated, which is freed below. An offset
    // of -3600 gives a time one hour ago. Two offsets give lists with different bytes, which the
    // delete test makes use of.
    ASN1_TIME* last = X509_gmtime_adj(nullptr, offset);
    // Copies the time, as X509_CRL_set_issuer_name() copies the name, so both originals are still
    // ours to free.
    X509_CRL_set1_lastUpdate(crl, last);
    // Signing comes last, because the signature covers the fields set above.
    X509_CRL_sign(crl, key.privateKey().evpKey(), EVP_sha256());
    unsigned char* der = nullptr;
    // With a null buffer pointer OpenSSL allocates the output itself. QByteArray copies it before
    // OPENSSL_free() releases it.
    const int length = i2d_X509_CRL(crl, &der);
    const QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    ASN1_TIME_free(last);
    X509_NAME_free(name);
    X509_CRL_free(crl);
    return bytes;
}

// Replaces what the file held. A short write counts as a failure, and a missing folder is not
// created.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

namespace {

// "title: label" of each page of the certificate manager dialog.
QStringList pageLabels(QzenCertificateManagerDialog& dialog)
{
    QStringList lines;
    // Looks among the direct children only, so that a tab widget inside a page is not taken for
    // the dialog's own.
    auto* tabs = dialog.findChild<QTabWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // Without a tab widget the result is an empty list; a page without a label of its own gives
    // its title followed by ": ".
    for (int i = 0; tabs && i < tabs->count(); ++i) {
        const QLabel* label = tabs->widget(i)->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        lines << tabs->tabText(i) + QStringLiteral(": ") + (label ? label->text() : QString());
    }
    return lines;
}

} // namespace

// The key and the certificates are made once and shared, while the tests over a temporary store
// each fill their own and open a manager on it. Questions are answered by a script: the answer is
// queued first, then the slot is called, and pending() == 0 shows that it was used. The GDS tests
// work in the application's settings folder instead and begin with a fresh home.
class ManagerTest : public QObject
{
    Q_OBJECT
private:
    // Used for the own certificate and all the others, which therefore differ in name and URI but
    // not in their key.
    UaPkiRsaKey m_key;
    UaPkiCertificate m_own;
    // The order is that of the names in initTestCase(), and the tests use the positions: 0 is A, 1
    // is B, 2 is C, 3 is R and 4 is T.
    QList<UaPkiCertificate> m_others; // A, B, C, R, T

    // Needs m_key to be set. The result is not checked here, so a caller that depends on it tests
    // isNull().
    UaPkiCertificate make(const char* commonName, const QString& uri)
    {
        UaPkiExtensionInfo info;
        info.uri = ua(uri);
        info.validTime = 3600 * 24 * 365;
        info.dnsNames.setLength(1);
        UaString("localhost").copyOut(&info.dnsNames[0]);
        UaPkiDistinguishedName name;
        name.commonName = commonName;
        name.organization = "Tessvale";
        name.country = "DE";
        return UaPkiCertificate(info, name, m_key, false, UaPkiCertificate::Signature_Sha256);
    }

    // The usual content: a.der (DER), b.der (PEM inside), junk.der, c.pem (not listed), rejected r.der,
    // a TLS issuer with any extension, the own certificate and key.
    void fill(Store& store)
    {
        // A failed check leaves only fill(). The calling test is marked as failed but goes on with
        // a store that is partly filled.
        QVERIFY(m_own.toDERFile(ua(store.info.certificateFile)) == 0);
        QVERIFY(m_key.toPEMFile(ua(store.info.privateKeyFile), nullptr) == 0);
        QVERIFY(m_others[0].toDERFile(ua(store.path("trusted/certs/a.der"))) == 0);
        // PEM text under a .der name: the list has to go by the content to show it.
        QVERIFY(m_others[1].toPEMFile(ua(store.path("trusted/certs/b.der"))) == 0);
        QFile junk(store.path("trusted/certs/junk.der"));
        QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("not a certificate") > 0);
        // Closing writes out the buffered text before a manager reads the folder.
        junk.close();
        // A readable certificate under an extension that the trusted list does not take, so its
        // absence from the list is due to the name alone.
        QVERIFY(m_others[2].toDERFile(ua(store.path("trusted/certs/c.pem"))) == 0);
        QVERIFY(m_others[3].toDERFile(ua(store.path("rejected/r.der"))) == 0);
        QVERIFY(m_others[4].toDERFile(ua(store.path("tls_issuers/certs/t.crt"))) == 0);
    }

    // "name:type" of the Trusted list, sorted.
    static QStringList trustedRows(QzenCertificateManager& manager)
    {
        // The list holds the trusted and the rejected certificates and the own one; column 0 tells
        // them apart. A row reads for example "Server R:Untrusted". Sorting makes the result
        // independent of the order in which the folders are read.
        QStringList rows;
        QzenCertificateModel* model = manager.certificateModel(0);
        for (int i = 0; i < model->rowCount(); ++i)
            rows << model->index(i, 1).data().toString() + ':' + model->index(i, 0).data().toString();
        rows.sort();
        return rows;
    }

    // Makes the row of a file the current and selected one, as a click would, since the manager's
    // slots work on the current row. 'kind' is 0 to 2 and picks both model and view. Gives false
    // when the file is not listed, so callers check the result.
    static bool select(QzenCertificateManager& manager, int kind, const QString& file)
    {
        QzenCertificateModel* model = manager.certificateModel(kind);
        // Must stay in the order of certificateModel(): trusted, issuers, TLS issuers.
        static const char* const views[3] = {"treeView_trustedCerts", "treeView_issuerCerts", "treeView_tlsIssuerCerts"};
        auto* view = manager.findChild<QTreeView*>(QLatin1String(views[kind]));
        auto* proxy = static_cast<QSortFilterProxyModel*>(view->model());
        for (int i = 0; i < model->rowCount(); ++i) {
            if (model->index(i, QzenCertificateModel::FilenameColumn).data().toString() == file) {
                // The view works with proxy indexes, so the source row is mapped first. The flags
                // select the whole row and drop the previous selection.
                view->selectionModel()->setCurrentIndex(
                    proxy->mapFromSource(model->index(i, 0)), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                return true;
            }
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        // Made here and not where the member is declared, because the stack has to be initialised
        // first.
        m_key = UaPkiRsaKey(2048);
        QVERIFY(m_key.isValid());
        m_own = make("Kestrova@testhost", "urn:testhost:Tessvale:Kestrova");
        QVERIFY(!m_own.isNull());
        // The URI is built from the name with its spaces removed, for example "urn:ServerA" or
        // "urn:TLSIssuerT".
        for (const char* name : {"Server A", "Server B", "Server C", "Server R", "TLS Issuer T"})
            m_others.append(make(name, QStringLiteral("urn:%1").arg(QLatin1String(name)).remove(' ')));
    }

    // Both rows expect the same list: the own certificate is shown once, wherever it is stored.
    void listing_data()
    {
        QTest::addColumn<bool>("ownInTrusted");
        QTest::newRow("own certificate in its own folder") << false;
        QTest::newRow("own certificate in the trusted folder") << true;
    }

    // Checks what is listed and, just as much, what is left out: junk.der, c.pem, the pipe and the
    // folder do not appear among the four rows.
    void listing()
    {
        QFETCH(bool, ownInTrusted);
        Store store(ownInTrusted);
        fill(store);
        // A FIFO and a folder named like certificates: skipped (the FIFO with a log line), never waited on.
        QCOMPARE(mkfifo(QFile::encodeName(store.path("trusted/certs/pipe.der")).constData(), 0644), 0);
        // A folder passes a filter by name but cannot be read as a certificate.
        QVERIFY(QDir().mkpath(store.path("trusted/certs/folder.der")));
        // Has to be registered before the manager is made, since reading the folder gives the
        // warning. Qt Test also fails the test when the expected message does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("pipe\\.der is not a regular file, skipped")));
        QzenCertificateManager manager(store.info);
        // Watches the model from here on, so that the reload below is checked for correct reset
        // and row signals too.
        QAbstractItemModelTester tester(manager.certificateModel(0), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(trustedRows(manager), (QStringList{"Kestrova@testhost:Own Certificate", "Server A:Trusted",
                                           "Server B:Trusted", "Server R:Untrusted"}));
        QzenCertificateModel* tls = manager.certificateModel(2);
        // The TLS issuer is stored as t.crt: this list takes an extension that the trusted list is
        // not asked to show.
        QCOMPARE(tls->rowCount(), 1);
        QCOMPARE(tls->index(0, 0).data().toString(), QStringLiteral("Trusted"));
        QCOMPARE(manager.count(), 3);
        // Reading again replaces the rows; if it added to them there would be more than four.
        manager.sltReload();
        QCOMPARE(trustedRows(manager).size(), 4);

        // With empty TLS folders the manager has two pages instead of three, and the issuers keep
        // position 1.
        QzenCertificateStoreInfo noTls = store.info;
        noTls.tlsIssuerCertificateFolder.clear();
        noTls.tlsIssuerCrlFolder.clear();
        QzenCertificateManager withoutTls(noTls);
        QCOMPARE(withoutTls.count(), 2);
        QCOMPARE(withoutTls.tabText(1), QStringLiteral("Issuers"));
    }

    // The steps share one store and build on each other: the first reject frees the name a.der,
    // the next step puts another certificate there, and the copies at the end use the row selected
    // in the delete step.
    void fileOperations()
    {
        Store store(false);
        fill(store);
        QzenCertificateManager manager(store.info);
        QAbstractItemModelTester tester(manager.certificateModel(0), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QString rejected = store.path("rejected/r.der");
        const QString a = store.path("trusted/certs/a.der");
        // No answer is queued for the first two operations: they are expected to run without a
        // question.
        ScriptedQuestions scripted;

        // Trust and reject move the file under the same name.
        QVERIFY(select(manager, 0, rejected));
        // The slot takes no argument; it acts on the row that select() made current.
        manager.sltTrustCertificate();
        QVERIFY(QFile::exists(store.path("trusted/certs/r.der")));
        QVERIFY(!QFile::exists(rejected));
        QVERIFY(trustedRows(manager).contains("Server R:Trusted"));
        QVERIFY(select(manager, 0, a));
        manager.sltRejectCertificate();
        QVERIFY(QFile::exists(store.path("rejected/a.der")));
        QVERIFY(trustedRows(manager).contains("Server A:Untrusted"));

        // A name clash refuses with a warning; both files stay.
        QVERIFY(m_others[1].toDERFile(ua(a)) == 0);
        // The file was written past the manager, so the lists have to be read again. a.der now
        // holds Server B in the trusted folder and Server A in rejected/.
        manager.sltReload();
        QVERIFY(select(manager, 0, store.path("rejected/a.der")));
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("CertificateManager"));
        manager.sltTrustCertificate();
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(scripted.asked().last().text.contains("to the trusted directory"));
        QVERIFY(QFile::exists(a));
        QVERIFY(QFile::exists(store.path("rejected/a.der")));
        // Compared with B's bytes to show that the refused move did not overwrite the file that
        // was there.
        QCOMPARE(readAll(a), QByteArray(reinterpret_cast<const char*>(m_others[1].derBytes().data()),
                                 m_others[1].derBytes().size()));

        // Delete asks; Cancel keeps, OK removes.
        const QString b = store.path("trusted/certs/b.der");
        QVERIFY(select(manager, 0, b));
        scripted.answerMessage(QMessageBox::Cancel, QStringLiteral("Delete Certificate"));
        manager.sltDeleteCertificateTrusted();
        QVERIFY(QFile::exists(b));
        // Selected again so that the second attempt does not depend on what the cancelled one left
        // as the current row.
        QVERIFY(select(manager, 0, b));
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Delete Certificate"));
        manager.sltDeleteCertificateTrusted();
        QVERIFY(!QFile::exists(b));
        QCOMPARE(scripted.pending(), 0);

        // The own certificate is never deleted, neither by the action nor by the key.
        const int asked = scripted.asked().size();
        QVERIFY(select(manager, 0, store.info.certificateFile));
        // No answer is queued: the slot has to return before it asks, which the unchanged number
        // of questions shows below.
        manager.sltDeleteCertificateTrusted();
        auto* view = manager.findChild<QTreeView*>("treeView_trustedCerts");
        // Takes the way through the view's key handling instead of calling the slot, so the same
        // rule is checked there.
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(scripted.asked().size(), asked);
        QVERIFY(QFile::exists(store.info.certificateFile));
        QVERIFY(trustedRows(manager).contains("Kestrova@testhost:Own Certificate"));

        // Copy To elsewhere, over an existing file, and onto the certificate itself.
        const QByteArray own = readAll(store.info.certificateFile);
        const QString copy = store.path("copy.der");
        // The own certificate is still the current row from the step before, so it is the one
        // copied.
        scripted.answerFiles(QzenQuestions::SaveFile, {copy});
        manager.sltCopyCertificateTo();
        QCOMPARE(readAll(copy), own);
        QFile existing(copy);
        // Old content that differs from the certificate, so the comparison below shows that the
        // copy really replaced it.
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("old") == 3);
        existing.close();
        scripted.answerFiles(QzenQuestions::SaveFile, {copy});
        scripted.answerMessage(QMessageBox::Yes); // the dialog's replace question
        manager.sltCopyCertificateTo();
        QCOMPARE(readAll(copy), own);
        // Source and target are the same file here. Emptying the target before the source has been
        // read would lose the certificate, so its bytes are compared afterwards.
        scripted.answerFiles(QzenQuestions::SaveFile, {store.info.certificateFile});
        scripted.answerMessage(QMessageBox::Yes);
        manager.sltCopyCertificateTo();
        QCOMPARE(readAll(store.info.certificateFile), own);
        QCOMPARE(scripted.pending(), 0);
    }

    // The lists are read again while the user is at a row (F5, or a GDS pull of the store ending while
    // a context menu is open): the row stays current, so the entry picked acts on it.
    void aReloadKeepsTheRowTheUserIsAt()
    {
        Store store(false);
        fill(store);
        // Written before the manager is made, so the list is already there when the folders are
        // first read.
        QVERIFY(writeFile(store.path("trusted/crl/list.crl"), revocationList(m_key, -3600)));
        QzenCertificateManager manager(store.info);
        ScriptedQuestions scripted;
        const QString a = store.path("trusted/certs/a.der");
        QVERIFY(select(manager, 0, a));
        auto* crls = manager.findChild<QTreeView*>("treeView_trustedCRLs");
        crls->setCurrentIndex(crls->model()->index(0, 0));
        // Stands for a reload that comes from elsewhere while a row is current in both views.
        manager.sltReload();
        auto* view = manager.findChild<QTreeView*>("treeView_trustedCerts");
        // Compared by path and not by a kept index, because an index from before the reload need
        // not be valid after it.
        QCOMPARE(view->currentIndex().siblingAtColumn(QzenCertificateModel::FilenameColumn).data().toString(), a);
        QVERIFY(view->selectionModel()->isRowSelected(view->currentIndex().row(), QModelIndex()));
        QCOMPARE(crls->currentIndex().siblingAtColumn(QzenCRLModel::FilenameColumn).data().toString(),
            store.path("trusted/crl/list.crl"));
        // The action has to hit the restored row; the file that turns up in rejected/ shows which
        // one it used.
        manager.sltRejectCertificate();
        QVERIFY(QFile::exists(store.path("rejected/a.der")));
        QCOMPARE(scripted.asked().size(), 0);
    }

    // The three revocation list views sort by the model's sort role: numbers by value, of any size.
    void revocationListViewsSortByNumber()
    {
        // An empty store is enough, as the test looks at how the views are set up and not at rows.
        Store store(false);
        QzenCertificateManager manager(store.info);
        for (const char* name : {"treeView_trustedCRLs", "treeView_issuerCRLs", "treeView_tlsIssuerCRLs"}) {
            auto* view = manager.findChild<QTreeView*>(QLatin1String(name));
            QVERIFY(view);
            auto* proxy = qobject_cast<QSortFilterProxyModel*>(view->model());
            QVERIFY(proxy);
            // A proxy sorts by the displayed text unless it is told otherwise, and as text "10"
            // comes before "9".
            QCOMPARE(proxy->sortRole(), int(QzenCRLModel::SortRole));
        }
    }

    // Dates as the views show them: with the whole year, so that an end of validity in 2076 does not
    // read as 1976 (a two-digit year in the locale's short format).
    void datesShowTheWholeYear()
    {
        // Takes the current default locale, so that the guard below can put it back.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Runs at every exit, including the return inside a failed QVERIFY, so the US locale does
        // not leak into later tests.
        const auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });
        Store store(false);
        UaPkiExtensionInfo info;
        info.uri = "urn:long";
        // 50 years of 365 days are 1576800000 seconds. The cast makes the whole product 64 bits
        // wide.
        info.validTime = OpcUa_Int64(3600) * 24 * 365 * 50;
        UaPkiDistinguishedName name;
        name.commonName = "Long Lived";
        name.organization = "Tessvale";
        const UaPkiCertificate longLived(info, name, m_key, false, UaPkiCertificate::Signature_Sha256);
        QVERIFY(longLived.toDERFile(ua(store.path("trusted/certs/long.der"))) == 0);
        QVERIFY(writeFile(store.path("trusted/crl/list.crl"), revocationList(m_key, -3600)));
        QzenCertificateManager manager(store.info);
        // The store holds one certificate and one revocation list, so row 0 is the right one in
        // both views.
        for (const char* name : {"treeView_trustedCerts", "treeView_trustedCRLs"}) {
            auto* view = manager.findChild<QTreeView*>(name);
            const bool crl = QByteArray(name).endsWith("CRLs");
            // The date checked is in column 1 of the revocation lists and in column 3 of the
            // certificates.
            const QModelIndex index = view->model()->index(0, crl ? 1 : 3);
            const QDateTime shown = index.data().toDateTime();
            QVERIFY(shown.isValid());
            auto* delegate = qobject_cast<QStyledItemDelegate*>(view->itemDelegate(index));
            QVERIFY(delegate);
            // Asks the delegate for the text that the view would paint. A short US date ends in
            // two digits such as "76", which does not contain "2076".
            const QString text = delegate->displayText(index.data(), view->locale());
            QVERIFY2(text.contains(QString::number(shown.date().year())), qPrintable(text));
        }
    }

    // The same certificate in both folders under one name (rejected here, trusted again in the server
    // dialog): Reject and Trust leave the one copy in the chosen folder instead of refusing.
    void sameCertificateInBothFolders()
    {
        Store store(false);
        fill(store);
        const QString trusted = store.path("trusted/certs/a.der");
        const QString rejected = store.path("rejected/a.der");
        // Same name and same bytes, unlike the clash in fileOperations(), where the two files
        // differ and the move is refused.
        QVERIFY(QFile::copy(trusted, rejected));
        const QByteArray bytes = readAll(trusted);
        QzenCertificateManager manager(store.info);
        ScriptedQuestions scripted;

        QVERIFY(select(manager, 0, trusted));
        manager.sltRejectCertificate();
        // The identical copy in the target folder is no reason for a warning, and no answer is
        // queued for one.
        QCOMPARE(scripted.asked().size(), 0);
        QVERIFY(!QFile::exists(trusted));
        QCOMPARE(readAll(rejected), bytes);
        // Joining the matches also shows that just one row is left: a second would add a comma and
        // another entry.
        QCOMPARE(trustedRows(manager).filter("Server A").join(','), QStringLiteral("Server A:Untrusted"));

        // Sets up the opposite direction: the copy is put back into the trusted folder, the lists
        // are read again, and this time the rejected row is chosen.
        QVERIFY(QFile::copy(rejected, trusted));
        manager.sltReload();
        QVERIFY(select(manager, 0, rejected));
        manager.sltTrustCertificate();
        QCOMPARE(scripted.asked().size(), 0);
        QVERIFY(!QFile::exists(rejected));
        QCOMPARE(readAll(trusted), bytes);
        QCOMPARE(trustedRows(manager).filter("Server A").join(','), QStringLiteral("Server A:Trusted"));
    }

    // A name typed without its extension gets the list's own (".der", ".csr"); where the completed name
    // exists, the replace question names it and No leaves it as it was.
    void savedNameTypedWithoutExtension_data()
    {
        // One column switches between the two save actions, which are expected to complete a name
        // in the same way.
        QTest::addColumn<bool>("csr");
        QTest::newRow("copy certificate") << false;
        QTest::newRow("signing request") << true;
    }
    void savedNameTypedWithoutExtension()
    {
        QFETCH(bool, csr);
        Store store(false);
        fill(store);
        QzenCertificateManager manager(store.info);
        ScriptedQuestions scripted;
        const QString typed = store.path("copy");
        const QString completed = typed + (csr ? QStringLiteral(".csr") : QStringLiteral(".der"));
        // The answers have to be queued before this is called, as the slot asks its questions
        // before it returns.
        auto save = [&] { csr ? manager.sltCreateCSR() : manager.sltCopyCertificateTo(); };

        scripted.answerFiles(QzenQuestions::SaveFile, {typed});
        save();
        QCOMPARE(scripted.pending(), 0);
        // Nothing may be left under the name as it was typed; only the completed name counts.
        QVERIFY(!QFile::exists(typed));
        QVERIFY(QFile::exists(completed));

        // Recognisable content that is no certificate, so any write to the file would show.
        QVERIFY(writeFile(completed, "kept"));
        scripted.answerFiles(QzenQuestions::SaveFile, {typed});
        // The file name is answered first, then the replace question. It can come only after the
        // name has been completed, because nothing exists under the typed one.
        scripted.answerMessage(QMessageBox::No);
        save();
        QCOMPARE(scripted.pending(), 0);
        // Checks that the question names the file that would be replaced and not the text that was
        // typed.
        QCOMPARE(scripted.asked().last().text, QzenQuestions::replaceQuestion(completed));
        QCOMPARE(readAll(completed), QByteArray("kept"));
        QVERIFY(!QFile::exists(typed));
    }

    // A copy that cannot be written is told, and nothing is left at the target; a Cancel writes nothing.
    void copyCertificateToThatFailsIsTold()
    {
        Store store(false);
        fill(store);
        QzenCertificateManager manager(store.info);
        ScriptedQuestions scripted;
        // The folders on the way do not exist, so the target cannot be opened for writing.
        const QString target = store.path("no/such/folder/copy.der");
        scripted.answerFiles(QzenQuestions::SaveFile, {target});
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Could Not Copy Certificate"));
        manager.sltCopyCertificateTo();
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(scripted.asked().last().text.contains(target));
        QVERIFY(!QFile::exists(target));

        const QStringList before = QDir(store.path(QString())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // An empty name stands for a cancelled file dialog. No message is queued, since a cancel
        // is not an error to report.
        scripted.answerFiles(QzenQuestions::SaveFile, {QString()});
        manager.sltCopyCertificateTo();
        QCOMPARE(scripted.pending(), 0);
        // Compares the top level of the store, where a stray file with an empty or made-up name
        // would turn up.
        QCOMPARE(QDir(store.path(QString())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    // While the delete question is open the store may change: the lists re-read (a GDS pull), the
    // file deleted or replaced elsewhere. OK deletes the file the user was asked about, and only
    // while it still holds what was shown.
    void deleteConfirmedWhileTheStoreChanges_data()
    {
        // Two kinds of file times three changes give six rows, with names such as "CRL, deleted
        // elsewhere".
        QTest::addColumn<bool>("crl");
        QTest::addColumn<QString>("change");
        for (const bool crl : {false, true}) {
            const char* what = crl ? "CRL" : "certificate";
            for (const char* change : {"lists re-read", "deleted elsewhere", "replaced elsewhere"})
                QTest::addRow("%s, %s", what, change) << crl << QString::fromLatin1(change);
        }
    }

    // The change runs through QuestionsWithEvent, after the slot has asked and before it gets its
    // OK. The slot therefore cannot rely on a row or index taken before the question.
    void deleteConfirmedWhileTheStoreChanges()
    {
        QFETCH(bool, crl);
        QFETCH(QString, change);
        Store store(false);
        fill(store);
        const QString path = crl ? store.path("trusted/crl/ca.crl") : store.path("trusted/certs/a.der");
        // fill() writes certificates only, so the revocation list is added here. For a certificate
        // the first half is true and nothing is written.
        QVERIFY(!crl || writeFile(path, revocationList(m_key, 0)));
        // A valid file of the same kind with other bytes: Server C in place of A, or a list dated
        // an hour earlier. The replaced file can thus be read and listed like the first.
        const QByteArray other = crl ? revocationList(m_key, -3600)
                                     : QByteArray(reinterpret_cast<const char*>(m_others[2].derBytes().data()),
                                           m_others[2].derBytes().size());
        QzenCertificateManager manager(store.info);
        auto* view = manager.findChild<QTreeView*>(crl ? "treeView_trustedCRLs" : "treeView_trustedCerts");
        // The cast gives both branches of the conditional a common type, as the two models are
        // different classes.
        QAbstractItemModel* model = crl ? static_cast<QAbstractItemModel*>(manager.revocationListModel(0))
                                        : manager.certificateModel(0);
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const int column = crl ? int(QzenCRLModel::FilenameColumn) : int(QzenCertificateModel::FilenameColumn);
        // Searches by path each time, because rows may have moved or gone after a reload. Gives -1
        // when the file is no longer listed.
        auto rowOf = [&] {
            for (int i = 0; i < model->rowCount(); ++i)
                if (model->index(i, column).data().toString() == path)
                    return i;
            return -1;
        };
        const int row = rowOf();
        QVERIFY(row >= 0);
        auto* proxy = static_cast<QSortFilterProxyModel*>(view->model());
        view->selectionModel()->setCurrentIndex(proxy->mapFromSource(model->index(row, 0)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

        QuestionsWithEvent scripted;
        // Captures by reference, which holds because the slot runs, and with it the question,
        // inside this function.
        scripted.whileAsked = [&] {
            if (change == "lists re-read") {
                manager.sltReload();
            } else if (change == "deleted elsewhere") {
                QFile::remove(path);
            } else {
                // A failed check here leaves just this lambda; the question is then answered as
                // planned.
                QVERIFY(writeFile(path, other));
            }
        };
        scripted.answerMessage(QMessageBox::Ok, crl ? QStringLiteral("Delete CRL") : QStringLiteral("Delete Certificate"));
        // In this case a second message follows the confirmation: the refusal to delete a file
        // that no longer holds what was shown.
        if (change == "replaced elsewhere")
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("CertificateManager"));
        if (crl)
            manager.sltDeleteCRLTrusted();
        else
            manager.sltDeleteCertificateTrusted();
        QCOMPARE(scripted.pending(), 0);
        if (change == "replaced elsewhere") {
            QVERIFY2(scripted.asked().last().text.contains("was not deleted"), qPrintable(scripted.asked().last().text));
            // The new content must survive the OK that was given for the old one.
            QCOMPARE(readAll(path), other);
            QVERIFY(rowOf() >= 0);
        } else {
            // A file that has already gone is what the user wanted, so the one question is not
            // followed by an error message.
            QCOMPARE(scripted.asked().size(), 1);
            QVERIFY(!QFile::exists(path));
            QCOMPARE(rowOf(), -1);
        }
        // The rest of the store stays.
        QVERIFY(QFile::exists(store.info.certificateFile));
        // A file that the delete was not about: the certificate next to the revocation list, or
        // the rejected one next to the trusted.
        QVERIFY(QFile::exists(store.path(crl ? "trusted/certs/a.der" : "rejected/r.der")));
    }

    // Lets the openssl tool judge the request, independent of the classes that made it. The second
    // half swaps the key file for a protected one under the same manager.
    void signingRequest()
    {
        Store store(false);
        fill(store);
        QzenCertificateManager manager(store.info);
        ScriptedQuestions scripted;
        const QString target = store.path("request.csr");
        scripted.answerFiles(QzenQuestions::SaveFile, {target}, QStringLiteral("Save CSR"));
        manager.sltCreateCSR();
        QCOMPARE(scripted.pending(), 0);
        QProcess openssl;
        // Joins both channels, because the tool may print its verdict on the error output.
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        // -verify checks the request's signature with the public key inside it, and -inform DER
        // makes the tool read the file as binary.
        openssl.start(QStringLiteral("openssl"), {"req", "-inform", "DER", "-in", target, "-verify", "-noout"});
        // Also fails when the tool could not be started.
        QVERIFY2(openssl.waitForFinished(60000), "openssl did not finish");
        const QString output = QString::fromUtf8(openssl.readAll());
        QCOMPARE(openssl.exitCode(), 0);
        QVERIFY2(output.contains("verify OK"), qPrintable(output));

        // A key protected by a password that no open store knows cannot sign (there is no prompt).
        QVERIFY(m_key.toPEMFile(ua(store.info.privateKeyFile), "secret") == 0);
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Could Not Create Certificate Signing Request"));
        // No file name is queued this time: the attempt has to end with the message and not get as
        // far as the save dialog.
        manager.sltCreateCSR();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(scripted.asked().last().text, QStringLiteral("Error creating CSR"));
    }

    // The name a signing request is offered under: the certificate's common name made safe for a
    // file name and cut to fit, as a certificate file's name.
    void signingRequestFileName_data()
    {
        QTest::addColumn<QString>("commonName");
        QTest::addColumn<QString>("shown"); // the common name part of the name; empty: cut
        QTest::newRow("plain") << "Kestrova@testhost" << "Kestrova@testhost";
        // Nine characters are replaced, each by one underscore, so the length stays the same.
        QTest::newRow("characters not allowed") << "a/b:c*d?e\"f<g>h|i\\j" << "a_b_c_d_e_f_g_h_i_j";
        // A name made of dots alone would mean a folder, so the dots are replaced too.
        QTest::newRow("dots") << ".." << "__";
        QString longName; // 64 characters of four bytes each
        // 64 * 4 = 256 bytes in UTF-8, one more than the 255 that the test allows for the whole
        // name. With a thumbprint of 40 digits the suffix takes 47 bytes, which leaves 208 for the
        // name, or 52 of these characters.
        for (int i = 0; i < 64; ++i)
            longName += QString::fromUcs4(U"\U0001F510");
        // The empty second value selects the check for a shortened name instead of a fixed text.
        QTest::newRow("long") << longName << QString();
    }

    void signingRequestFileName()
    {
        QFETCH(QString, commonName);
        QFETCH(QString, shown);
        Store store(false);
        fill(store);
        // Written over the own certificate before the manager is made, since the proposed name
        // comes from the certificate in the store.
        const UaPkiCertificate own = make(commonName.toUtf8().constData(), "urn:testhost:Tessvale:Kestrova");
        QVERIFY(!own.isNull());
        QVERIFY(own.toDERFile(ua(store.info.certificateFile)) == 0);
        QzenCertificateManager manager(store.info);
        ScriptedQuestions scripted;
        // An empty list cancels the save dialog. The question is recorded all the same, and its
        // text is the proposed path.
        scripted.answerFiles(QzenQuestions::SaveFile, {}, QStringLiteral("Save CSR"));
        manager.sltCreateCSR();
        QCOMPARE(scripted.pending(), 0);
        const QFileInfo proposed(scripted.asked().last().text);
        // A slash left in the common name would show here as an extra folder.
        QCOMPARE(proposed.absolutePath(), QFileInfo(store.info.certificateFile).absolutePath());
        const QString suffix =
            QStringLiteral(" [%1].csr").arg(QString::fromUtf8(own.thumbPrint().hexText().utf8Text()).toUpper());
        const QString name = proposed.fileName();
        QVERIFY2(name.endsWith(suffix), qPrintable(name));
        // Counted in UTF-8 bytes and not in characters, since that is how common file systems
        // limit a name.
        QVERIFY2(name.toUtf8().size() <= 255, qPrintable(name));
        // What remains without the thumbprint part is the cleaned common name.
        const QString part = name.chopped(suffix.size());
        if (shown.isEmpty())
            QVERIFY2(!part.isEmpty() && part.size() < commonName.size() && commonName.startsWith(part), qPrintable(part));
        else
            QCOMPARE(part, shown);
    }

    void newOwnCertificate()
    {
        Store store(false);
        fill(store);
        QzenCertificateManager manager(store.info);
        // Set up before the slot runs; the signal's arguments are the old thumbprint and the
        // certificate file.
        QSignalSpy created(&manager, &QzenCertificateManager::sigNewCertificateCreated);
        ScriptedQuestions scripted;
        // Filled while the dialog is open and compared afterwards, because the fields are gone
        // once the slot has returned.
        QString prefilledName;
        QString prefilledUri;
        scripted.answerDialog(
            [&](QDialog* d) {
                prefilledName = d->findChild<QLineEdit*>("txtCommonName")->text();
                prefilledUri = d->findChild<QLineEdit*>("txtURI")->text();
                return int(QDialog::Accepted);
            },
            QStringLiteral("New Application Instance Certificate"));
        manager.sltCreateNewCertificate();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(prefilledName, QStringLiteral("Kestrova@testhost"));
        QCOMPARE(prefilledUri, QStringLiteral("urn:testhost:Tessvale:Kestrova"));
        QCOMPARE(created.count(), 1);
        // The thumbprint is that of the certificate that was replaced, not of the new one.
        QCOMPARE(created.first().at(0).toString(), thumbprint(m_own));
        QCOMPARE(created.first().at(1).toString(), store.info.certificateFile);
        // Read back from disk, so the checks cover what was stored and not what the manager holds
        // in memory.
        const UaPkiCertificate replaced = UaPkiCertificate::fromDERFile(store.info.certificateFile.toUtf8().constData());
        QVERIFY(!replaced.isNull());
        QVERIFY(replaced != m_own);
        QCOMPARE(QString::fromUtf8(replaced.commonName().utf8Text()), QStringLiteral("Kestrova@testhost"));
        const UaPkiRsaKey key = UaPkiRsaKey::fromPEMFile(store.info.privateKeyFile.toUtf8().constData(), nullptr);
        QVERIFY(key.isValid());
        // Certificate and key are two files; this shows that both were replaced and belong
        // together.
        QVERIFY(replaced.publicKey().matchesPrivateKey(key.privateKey()));
        // No intermediate file may stay behind next to the certificate.
        QVERIFY(!QFile::exists(store.info.certificateFile + ".new"));

        // Cancelled: nothing changes.
        const QByteArray before = readAll(store.info.certificateFile);
        scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); });
        manager.sltCreateNewCertificate();
        // The comparison is with the pair made above, and the signal count stays at 1.
        QCOMPARE(readAll(store.info.certificateFile), before);
        QCOMPARE(created.count(), 1);

        // Replaced elsewhere while the dialog was open: the signal names the certificate that the
        // new one replaced.
        scripted.answerDialog(
            [&](QDialog*) {
                // Happens after the slot has opened the dialog. A thumbprint taken at that time
                // would name the wrong certificate, so it has to be read when the file is
                // replaced.
                m_others[0].toDERFile(ua(store.info.certificateFile));
                return int(QDialog::Accepted);
            },
            QStringLiteral("New Application Instance Certificate"));
        manager.sltCreateNewCertificate();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(created.count(), 2);
        QCOMPARE(created.last().at(0).toString(), thumbprint(m_others[0]));
    }

    // The key cannot be written (its folder is a plain file): the old pair stays, nothing is
    // announced, and the user is told why.
    void newOwnCertificateThatCannotBeStoredKeepsTheOldPair()
    {
        Store store(false);
        fill(store);
        // A plain file where a folder is needed stops the write for any user, whereas missing
        // permissions would not stop root.
        QFile blocked(store.path("own/blocked"));
        QVERIFY(blocked.open(QIODevice::WriteOnly) && blocked.write("x") == 1);
        blocked.close();
        // Changed after fill(), so the valid key stays in own/private and only the new one is
        // aimed at the blocked path.
        store.info.privateKeyFile = store.path("own/blocked/kestrova_key.pem");
        const QByteArray before = readAll(store.info.certificateFile);
        QzenCertificateManager manager(store.info);
        QSignalSpy created(&manager, &QzenCertificateManager::sigNewCertificateCreated);
        ScriptedQuestions scripted;
        scripted.answerDialog([](QDialog*) { return int(QDialog::Accepted); },
            QStringLiteral("New Application Instance Certificate"));
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Could Not Create Certificate"));
        manager.sltCreateNewCertificate();
        QCOMPARE(scripted.pending(), 0);
        QVERIFY2(scripted.asked().last().text.contains("the previous one is kept"),
            qPrintable(scripted.asked().last().text));
        // A listener would take the signal as a sign that the new certificate is in use, so it
        // must not come after a failure.
        QCOMPARE(created.count(), 0);
        QCOMPARE(readAll(store.info.certificateFile), before);
        // Hidden files are listed too, so that a temporary file with a leading dot would be
        // noticed.
        QCOMPARE(QDir(store.path("own/certs")).entryList(QDir::Files | QDir::Hidden), QStringList{"kestrova.der"});
        QCOMPARE(readAll(store.path("own/blocked")), QByteArray("x"));
    }

    void managerDialogSettings()
    {
        QzenCertificateManagerDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Manage Certificates"));
        dialog.setSettingValue("NoOfGDSServers", 0);
        QCOMPARE(dialog.settingValue("NoOfGDSServers"), QVariant(0));
        dialog.setSettingValue("GDSServer0.Url", QString());
        // Setting an empty string stores nothing: the value reads as invalid, the same as one that
        // was never set. Further down, an empty string also removes a value that was there.
        QVERIFY(!dialog.settingValue("GDSServer0.Url").isValid());
        dialog.setSettingValue("GDSServer0.Url", QStringLiteral("opc.tcp://gds:58810"));
        QCOMPARE(dialog.settingValue("GDSServer0.Url").toString(), QStringLiteral("opc.tcp://gds:58810"));
        dialog.setSettingValue("GDSServer0.Url", QString());
        QVERIFY(!dialog.settingValue("GDSServer0.Url").isValid());
        // Index 0 is the application's own store. From 1 on, the index is the number of the GDS
        // store.
        const QzenCertificateStoreInfo own = dialog.storeInfo(0);
        QVERIFY(own.certificateFile.endsWith("/tessvale/kestrova/PKI/own/certs/kestrova.der"));
        QVERIFY(!own.tlsIssuerCertificateFolder.isEmpty());
        const QzenCertificateStoreInfo gds = dialog.storeInfo(2);
        QVERIFY(gds.trustedCertificateFolder.endsWith("/GDS2ManagedPKI/trusted/certs"));
        QVERIFY(gds.tlsIssuerCertificateFolder.isEmpty());
        // Folders count from 1 and settings from 0: store 2 uses GDS2ManagedPKI and the prefix
        // GDSServer1.
        QCOMPARE(gds.gdsSettingsPrefix, QStringLiteral("GDSServer1"));
        // A page for what other parts add (e.g. a server's trust list).
        QCOMPARE(dialog.addPage(new QWidget, QStringLiteral("Trust List")), 1);
    }

    void gdsStoresUpToTheMaximum()
    {
        // A new home and new shared settings, so that the store counts written by other tests have
        // no influence.
        kestrova::test::freshHome();
        QzenUserSettings::resetShared();
        {
            // First start: one store is added (no application interface: the default maximum 1).
            QzenCertificateManagerDialog dialog;
            // With no store recorded this adds the first one, creates its folders and writes the
            // count back to the settings.
            dialog.initGdsStores();
            QCOMPARE(dialog.gdsStoreCount(), 1);
            QCOMPARE(dialog.settingValue("NoOfGDSServers").toInt(), 1);
            const QString folder = applicationSettingsDirectory() + "/GDS1ManagedPKI";
            QVERIFY(QFileInfo(folder + "/trusted/certs").isDir());
            QVERIFY(QFileInfo(folder + "/own/private").isDir());
            // Page, store index and folder number agree: the first GDS store is 1, after the own
            // store at 0.
            QCOMPARE(dialog.gdsManager(1)->storeIndex(), 1);
            // The new store's page opens on its GDS configuration, where it is registered.
            QzenCertificateManager* added = dialog.gdsManager(1);
            QCOMPARE(added->tabText(added->currentIndex()), QStringLiteral("GDS Configuration"));
            QCOMPARE(pageLabels(dialog), QStringList({"Default Certificate Store: Default certificate store with "
                                                       "self-signed certificate",
                                             "GDS Server 1: Certificate store managed from GDS server 1"}));
        }
        {
            // More stores recorded than allowed: the count is cut to the maximum. The restored page
            // reads as the added one did.
            QzenCertificateManagerDialog dialog;
            // Made after the first dialog has been destroyed, over the settings and folders it
            // left. The recorded 2 is lowered to 1, and the lowered count is written back.
            dialog.setSettingValue("NoOfGDSServers", 2);
            dialog.initGdsStores();
            QCOMPARE(dialog.gdsStoreCount(), 1);
            QCOMPARE(dialog.settingValue("NoOfGDSServers").toInt(), 1);
            QCOMPARE(pageLabels(dialog).value(1), QStringLiteral("GDS Server 1: Certificate store managed from GDS server 1"));
        }
    }

    // A GDS-managed store reports a certificate once its GDS issued one, with the GDS's name and
    // URL: the dialog titles its page by that name and the add-server dialog lists that GDS.
    // Past nine GDS stores the server properties list them in store order, entry = store index;
    // a setting of store 11 selects and keeps it.
    void serverPropertiesListManyGdsStoresInOrder()
    {
        kestrova::test::freshHome();
        QzenUserSettings::resetShared();
        // The store manager starts with the own pair in the application's PKI folder, so the pair
        // is written there before startUp().
        const QString pki = applicationSettingsDirectory() + "/PKI";
        QVERIFY(QDir().mkpath(pki + "/own/certs") && QDir().mkpath(pki + "/own/private"));
        QVERIFY(m_own.toDERFile(ua(pki + "/own/certs/kestrova.der")) == 0);
        QVERIFY(m_key.toPEMFile(ua(pki + "/own/private/kestrova_key.pem"), nullptr) == 0);
        ScriptedQuestions questions;
        QVERIFY(QzenPkiStoreManager::startUp(nullptr));
        // Registered right after the start, so that the stores are destroyed at a failed check as
        // well.
        const auto destroyStores = qScopeGuard([] { QzenPkiStoreManager::destroy(); });
        {
            // In a block of its own, so the settings object is gone before the stores and the
            // server properties are made.
            QzenSettings settings;
            settings.beginGroup(QStringLiteral("QzenCertificateManagerDialog"));
            // Eleven stores bring in numbers with two digits. Sorted as text, "GDS Server 10"
            // would come before "GDS Server 2".
            settings.setValue("NoOfGDSServers", 11);
            for (int i = 0; i < 11; ++i) {
                settings.setValue(QStringLiteral("GDSServer%1.Url").arg(i), QStringLiteral("opc.tcp://127.0.0.1:9/gds"));
                // Setting i belongs to store i + 1, so GDSServer0 is named "G1". The combo box
                // still shows numbers, because none of these stores has a certificate from its
                // GDS.
                settings.setValue(QStringLiteral("GDSServer%1.Name").arg(i), QStringLiteral("G%1").arg(i + 1));
            }
        }
        // Added in ascending order; the store indexes follow from that, with 0 for the default
        // store.
        for (int i = 1; i <= 11; ++i)
            QzenPkiStoreManager::addGdsStore(QStringLiteral("GDS%1ManagedPKI").arg(i));
        QzenDiscoverySetting setting;
        setting.displayName = QStringLiteral("S");
        setting.pkiStoreIndex = 11;
        QzenServerProperties edit(setting, QzenServerProperties::Edit, nullptr);
        auto* combo = edit.findChild<QComboBox*>(QStringLiteral("comboBox_PKI"));
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        QStringList expected {QStringLiteral("Default")};
        for (int i = 1; i <= 11; ++i)
            expected << QStringLiteral("GDS Server %1").arg(i);
        QCOMPARE(texts, expected);
        // Entry and store index are the same number, as "Default" takes entry 0.
        QCOMPARE(combo->currentIndex(), 11);
        // Reading the configuration back must give the index that went in, so that editing a
        // server does not move it to another store.
        QCOMPARE(edit.serverConfig().pkiStoreIndex, 11);
    }

    // The certificate counts as issued in two states: just updated, and due for an update while
    // the old one is still there. In the other rows the store is listed but has nothing from its
    // GDS yet.
    void gdsStoreCertificateNameAndUrl_data()
    {
        QTest::addColumn<QString>("status"); // empty: not registered
        QTest::addColumn<bool>("hasCertificate");
        QTest::newRow("certificate issued") << "CertificateUpdated" << true;
        QTest::newRow("update required") << "UpdateRequired" << true;
        QTest::newRow("signing request pending") << "StartedSigningRequest" << false;
        QTest::newRow("registered, own certificate") << "OwnCertificate" << false;
        QTest::newRow("not registered") << "" << false;
    }

    // Goes through the places that show the state: the dialog, a manager on its own, and the
    // dialog for adding a server. Last, it unregisters the store and looks at the page title
    // again.
    void gdsStoreCertificateNameAndUrl()
    {
        QFETCH(QString, status);
        QFETCH(bool, hasCertificate);
        kestrova::test::freshHome();
        QzenUserSettings::resetShared();
        const QString pki = applicationSettingsDirectory() + "/PKI";
        QVERIFY(QDir().mkpath(pki + "/own/certs") && QDir().mkpath(pki + "/own/private"));
        QVERIFY(m_own.toDERFile(ua(pki + "/own/certs/kestrova.der")) == 0);
        QVERIFY(m_key.toPEMFile(ua(pki + "/own/private/kestrova_key.pem"), nullptr) == 0);
        ScriptedQuestions questions;
        QVERIFY(QzenPkiStoreManager::startUp(nullptr));
        // Also after a failure: the next row starts its own store manager.
        const auto destroyStores = qScopeGuard([] { QzenPkiStoreManager::destroy(); });
        // The dialog and the server properties refer to this store by index 1, the first after the
        // own one.
        QzenPkiStoreManager::addGdsStore(QStringLiteral("GDS1ManagedPKI"));
        // A GDS that never answers: nothing here contacts it.
        const QString url = QStringLiteral("opc.tcp://127.0.0.1:9/gds");
        {
            QzenSettings settings;
            settings.beginGroup(QStringLiteral("QzenCertificateManagerDialog"));
            settings.setValue("NoOfGDSServers", 1);
            settings.setValue("GDSServer0.Url", url);
            settings.setValue("GDSServer0.Name", QStringLiteral("Plant GDS"));
            // An empty status leaves out the application id as well, which is how a store that is
            // not registered looks.
            if (!status.isEmpty()) {
                settings.setValue("GDSServer0.ApplicationObjectId", QStringLiteral("ns=2;s=App1"));
                // The status is kept under the application id, so the id in this key has to be the
                // one written in the line above.
                settings.setValue("GDSServer0.ns=2;s=App1/CertificateStatus", status);
            }
        }
        {
            QzenCertificateManagerDialog dialog;
            dialog.initGdsStores();
            QCOMPARE(dialog.gdsStoreCount(), 1);
            QzenCertificateManager* manager = dialog.gdsManager(1);
            QCOMPARE(manager->hasCertificate(), hasCertificate);
            QCOMPARE(manager->gdsName(), QStringLiteral("Plant GDS"));
            QCOMPARE(manager->gdsUrl(), url);
            auto* tabs = dialog.findChild<QTabWidget*>(QString(), Qt::FindDirectChildrenOnly);
            QVERIFY(tabs);
            // The GDS name is known in all rows, but it is used as the title only once a
            // certificate has been issued.
            QCOMPARE(tabs->tabText(1), hasCertificate ? QStringLiteral("GDS Server Plant GDS") : QStringLiteral("GDS Server 1"));
            QVERIFY(dialog.ownStoreManager()->hasCertificate());
        }
        {
            // Without a settings callback the widget reads the same settings.
            QzenCertificateStoreInfo info;
            // The prefix alone leads this manager to the settings written above; no dialog takes
            // part.
            info.gdsSettingsPrefix = QStringLiteral("GDSServer0");
            info.gdsManaged = true;
            info.storeIndex = 1;
            QzenCertificateManager manager(info);
            QCOMPARE(manager.hasCertificate(), hasCertificate);
            QCOMPARE(manager.gdsName(), QStringLiteral("Plant GDS"));
            QCOMPARE(manager.gdsUrl(), url);
            // Without a valid store index no certificate is reported, even though the settings say
            // that one was issued.
            info.storeIndex = -1;
            QVERIFY(!QzenCertificateManager(info).hasCertificate());
        }
        {
            QzenServerProperties addServer(nullptr);
            QzenDiscoveryNode* root = addServer.discoveryWidget()->model()->gdsRoot();
            QVERIFY(root);
            // The GDS comes after an entry that is there in any case, so its node is child 1.
            QCOMPARE(root->children.size(), hasCertificate ? 2 : 1);
            if (hasCertificate) {
                auto* gds = qobject_cast<QzenDiscoveryNodeGds*>(root->children.at(1));
                QVERIFY(gds);
                QCOMPARE(gds->text, QStringLiteral("Plant GDS"));
                QCOMPARE(gds->url, url);
                // Ties the node to the store, so that a server found through this GDS can use the
                // matching certificate store.
                QCOMPARE(gds->pkiStoreIndex, 1);
            }
            // The PKI store entry: named by the GDS once it issued the certificate, else numbered
            // and disabled.
            auto* pkiCombo = addServer.findChild<QComboBox*>(QStringLiteral("comboBox_PKI"));
            QVERIFY(pkiCombo);
            QCOMPARE(pkiCombo->count(), 2);
            QCOMPARE(pkiCombo->itemText(1), hasCertificate ? QStringLiteral("GDS Server Plant GDS") : QStringLiteral("GDS Server 1"));
            // A combo box uses a QStandardItemModel unless it is given another model. The enabled
            // state of an entry is read from there.
            auto* entries = qobject_cast<QStandardItemModel*>(pkiCombo->model());
            QVERIFY(entries);
            QCOMPARE(entries->item(1)->isEnabled(), hasCertificate);
        }
        // Needs a registered store, so the row without a status skips it. It comes last because it
        // changes the settings that the blocks above read.
        if (!status.isEmpty()) {
            // Unregistered (here without the GDS): the page goes back to its number.
            QzenCertificateManagerDialog dialog;
            dialog.initGdsStores();
            QzenCertificateManager* manager = dialog.gdsManager(1);
            auto* tabs = dialog.findChild<QTabWidget*>(QString(), Qt::FindDirectChildrenOnly);
            QVERIFY(manager->gdsConfiguration());
            // The argument true unregisters locally, which is needed here as no GDS answers at
            // that URL.
            QVERIFY(manager->gdsConfiguration()->unregisterFromGds(true).isGood());
            QVERIFY(!manager->hasCertificate());
            // The title has to follow at once in the open dialog, without a new initGdsStores().
            QCOMPARE(tabs->tabText(1), QStringLiteral("GDS Server 1"));
        }
        QCOMPARE(questions.pending(), 0);
    }
};

KESTROVA_GUI_TEST_MAIN(ManagerTest)
#include "manager_test.moc"
