// The certificate and revocation list models under QAbstractItemModelTester: rows, own-certificate
// replacement, the validity states against the clock, list kinds and joined names.
#include "certfixtures.h"
#include "guitest.h"

#include <uawidgets/qzencertificatemodel.h>

#include <uabase/uastacksetup.h>
#include <uapkicpp/uapkikey.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QAbstractItemModelTester>

#include <algorithm>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QFile>
#include <QPainter>
#include <QtTest>

namespace {

// A self-signed certificate valid from 'fromOffset' to 'endOffset' seconds after now.
UaPkiCertificate makeCertificate(const UaPkiRsaKey& key, const char* commonName, OpcUa_Int64 fromOffset,
    OpcUa_Int64 endOffset, const QStringList& dnsNames = {})
{
    // The attributes come from `info` and the names from `name`, and the same key stands for
    // subject and signer, which is what makes the result self-signed. Tests that read the URI or
    // organization columns rely on the fixed texts set here.
    UaPkiExtensionInfo info;
    info.uri = "urn:test:models";
    info.validFromOffset = fromOffset;
    // The end is counted from now, not from the start. The row "15 days and a minute left" starts
    // a day in the past and still expects no warning, which would not hold if this were a duration
    // from the start.
    info.validTime = endOffset;
    // The array needs its length before the loop writes into its elements. Without DNS names the
    // length is 0 and the loop does not run.
    info.dnsNames.setLength(OpcUa_UInt32(dnsNames.size()));
    for (int i = 0; i < dnsNames.size(); ++i)
        UaString(dnsNames[i].toUtf8().constData()).copyOut(&info.dnsNames[OpcUa_UInt32(i)]);
    UaPkiDistinguishedName name;
    name.commonName = commonName;
    name.organization = "Issuing Org";
    name.country = "DE";
    return UaPkiCertificate(info, name, key, false, UaPkiCertificate::Signature_Sha256);
}

constexpr OpcUa_Int64 Day = 24 * 3600;

// A certificate of 'subject' signed by the CA 'issuer' (names as "/O=.../OU=.../CN=...").
UaPkiCertificate makeIssuedCertificate(const UaPkiRsaKey& key, const char* subject, const char* issuer)
{
    // Splits at '/' and then at the first '=', so "/C=AT/CN=Press 7" gives an empty part, "C=AT"
    // and "CN=Press 7". The empty part has no '=' and is skipped. A value may contain '=' but not
    // '/'. The caller owns the returned name and has to free it.
    auto name = [](const char* text) {
        X509_NAME* result = X509_NAME_new();
        const QList<QByteArray> parts = QByteArray(text).split('/');
        for (const QByteArray& part : parts) {
            const int equals = part.indexOf('=');
            if (equals > 0)
                X509_NAME_add_entry_by_txt(result, part.left(equals).constData(), MBSTRING_UTF8,
                    reinterpret_cast<const unsigned char*>(part.mid(equals + 1).constData()), -1, -1, 0);
        }
        return result;
    };
    X509* x509 = X509_new();
    // X.509 versions are encoded from zero, so 2 means version 3.
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 7);
    X509_NAME* subjectName = name(subject);
    X509_NAME* issuerName = name(issuer);
    // OpenSSL copies the name into the certificate, as it does for the issuer, so both originals
    // are still ours and are freed below.
    X509_set_subject_name(x509, subjectName);
    X509_set_issuer_name(x509, issuerName);
    // Starting an hour ago makes the certificate valid at once, whatever small difference there is
    // between clock readings.
    X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509), 365 * 24 * 3600);
    // The subject key and the signing key are the same one; the issuer differs by name alone. That
    // is enough for tests of the name columns, but the result is no material for checking a chain
    // against a separate CA key.
    X509_set_pubkey(x509, key.privateKey().evpKey());
    // Signing comes after every field is set, because the signature covers the encoded contents.
    X509_sign(x509, key.privateKey().evpKey(), EVP_sha256());
    // With a null pointer i2d_X509 allocates the buffer itself and returns its length. The buffer
    // must then be released with OPENSSL_free, after fromDER has read it.
    unsigned char* der = nullptr;
    const int length = i2d_X509(x509, &der);
    UaPkiCertificate certificate = UaPkiCertificate::fromDER(UaByteBuffer(der, length));
    OPENSSL_free(der);
    X509_NAME_free(issuerName);
    X509_NAME_free(subjectName);
    X509_free(x509);
    return certificate;
}

// A signed revocation list from 'lastOffset' seconds after now; without next update when
// hasNext is false, without CRL number when number is negative.
UaPkiRevocationList makeRevocationList(
    const UaPkiRsaKey& key, long lastOffset, bool hasNext, long nextOffset, long number = -1, const char* bigNumber = nullptr)
{
    X509_CRL* crl = X509_CRL_new();
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("List CA"), -1, -1, 0);
    // Encoded from zero again: 1 means a version 2 list, the version that may carry extensions
    // such as the CRL number.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, name);
    // Given a null time, X509_gmtime_adj allocates a new one that belongs to this function. The
    // set1 calls copy it, so both times are freed at the end; freeing the null `next` of a list
    // without next update does nothing.
    ASN1_TIME* last = X509_gmtime_adj(nullptr, lastOffset);
    X509_CRL_set1_lastUpdate(crl, last);
    ASN1_TIME* next = hasNext ? X509_gmtime_adj(nullptr, nextOffset) : nullptr;
    if (next)
        X509_CRL_set1_nextUpdate(crl, next);
    // A decimal text in bigNumber takes precedence over number. With number at -1 and no text, the
    // extension is left out altogether, which differs from a list whose number is 0.
    if (number >= 0 || bigNumber) {
        ASN1_INTEGER* value = ASN1_INTEGER_new();
        if (bigNumber) {
            // BN_dec2bn allocates the number when it is handed a null pointer. It also accepts a
            // leading minus, so "-5" becomes a negative CRL number, which the number parameter
            // cannot express.
            BIGNUM* parsed = nullptr;
            BN_dec2bn(&parsed, bigNumber);
            BN_to_ASN1_INTEGER(parsed, value);
            BN_free(parsed);
        } else {
            ASN1_INTEGER_set(value, number);
        }
        // The extension stores its own encoding of the value, so the integer can be freed right
        // after. The two zeros mean not critical and the default way of adding.
        X509_CRL_add1_ext_i2d(crl, NID_crl_number, value, 0, 0);
        ASN1_INTEGER_free(value);
    }
    // Has to follow all the setters, since later changes would not be covered by the signature.
    X509_CRL_sign(crl, key.privateKey().evpKey(), EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_X509_CRL(crl, &der);
    UaPkiRevocationList list = UaPkiRevocationList::fromDER(UaByteBuffer(der, length));
    OPENSSL_free(der);
    ASN1_TIME_free(next);
    ASN1_TIME_free(last);
    X509_NAME_free(name);
    X509_CRL_free(crl);
    return list;
}

} // namespace

// Qt Test runs the private slots in order of declaration and calls a slot ending in _data first to
// fill the table for its namesake. The key is the one thing the tests share; each test builds its
// own model, so none depends on rows left behind by another.
class ModelsTest : public QObject
{
    Q_OBJECT
private:
    // Made once in initTestCase, because generating an RSA key for each certificate would be slow.
    // Tests read it without changing it.
    UaPkiRsaKey m_key;

private slots:
    void initTestCase()
    {
        // Runs before the first key is made. If a check in initTestCase fails, Qt Test skips the
        // test functions that follow.
        QCOMPARE(UaStackSetup::initialize(), 0);
        m_key = UaPkiRsaKey(1024);
        QVERIFY(m_key.isValid());
    }

    void rowsAndOwnCertificate()
    {
        QzenCertificateModel model(0);
        // The tester listens to the model's signals and checks its consistency on each change, so
        // a wrong begin/end pair or row range fails the test even where no line below compares it.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const UaPkiCertificate a = makeCertificate(m_key, "A", 0, 365 * Day, {"alpha", "alpha.example"});
        const UaPkiCertificate b = makeCertificate(m_key, "B", 0, 365 * Day);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        // Clearing an empty model must not announce a removal, as there is no valid row range to
        // name.
        model.clear();
        QCOMPARE(removed.count(), 0);
        // Expected to be true with no rows at all, whereas Qt's default derives the answer from
        // the row and column counts.
        QVERIFY(model.hasChildren());

        model.addCertificate(a, "/s/a.der", QzenCertificateModel::Trusted);
        // After row 0 from the single call, the batch adds b as row 1 and a as own certificate in
        // row 2. The last entry is a second own certificate and takes over row 2, so four entries
        // in total leave three rows.
        model.addCertificates({{b, "/s/r.der", QzenCertificateModel::Untrusted},
            {a, "/s/own.der", QzenCertificateModel::OwnCertificate}, {b, "/s/own2.der", QzenCertificateModel::OwnCertificate}});
        // The second own certificate of the batch replaced the first.
        QCOMPARE(model.rowCount(), 3);
        // Created after the batch so that it counts just the replacement below.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.addCertificate(a, "/s/own3.der", QzenCertificateModel::OwnCertificate);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(changed.count(), 1);
        // Replacing the own certificate must be reported as one change of the whole row, from
        // column 0 to column 12, and not as a removal plus an insertion. Views thereby keep
        // selection and position.
        QCOMPARE(changed.first().at(0).toModelIndex(), model.index(2, 0));
        QCOMPARE(changed.first().at(1).toModelIndex(), model.index(2, 12));

        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("Trusted"));
        QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("Untrusted"));
        QCOMPARE(model.index(2, 0).data().toString(), QStringLiteral("Own Certificate"));
        // The path of the latest call shows that the row's data was really exchanged, not merely
        // signalled.
        QCOMPARE(model.index(2, 12).data().toString(), QStringLiteral("/s/own3.der"));
        QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("A"));
        QCOMPARE(model.index(0, 4).data().toString(), QStringLiteral("Issuing Org"));
        QCOMPARE(model.index(0, 8).data().toString(), QStringLiteral("DE"));
        QCOMPARE(model.index(0, 9).data().toString(), QStringLiteral("urn:test:models"));
        QCOMPARE(model.index(0, 10).data().toString(), QStringLiteral("alpha, alpha.example"));
        QCOMPARE(model.index(0, 11).data().toString(), QString());
        // The date columns hand out a date and time value rather than a text, so sorting and
        // formatting are left to the view.
        QCOMPARE(model.index(0, 2).data().type(), QVariant::DateTime);
        // The literal 1 also pins the numeric value of Trusted as seen through this role.
        QCOMPARE(model.index(0, 0).data(QzenCertificateModel::ItemTypeRole).toInt(), 1);
        QCOMPARE(model.index(0, 0).data(QzenCertificateModel::DerRole).toByteArray().size(), a.derBytes().size());
        // Asked for at column 5, while the other roles are read at column 0: the thumbprint
        // belongs to the row. It is expected in upper-case hex.
        QCOMPARE(model.index(0, 5).data(QzenCertificateModel::ThumbprintRole).toString(),
            QString::fromUtf8(a.thumbPrint().hexText().utf8Text()).toUpper());
        QVERIFY(!model.index(0, 1).data(Qt::DecorationRole).isValid());
        // Columns run from 0 to 12, so 13 is the first one outside.
        QVERIFY(!model.index(0, 13).isValid());
        // A cell has no children. A table model that ignored the parent here would look like an
        // endless tree.
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
        model.clear();
        QCOMPARE(model.rowCount(), 0);
    }

    // A certificate signed by a CA: the name columns are the certificate's own, not its CA's.
    void issuedCertificateShowsItsOwnNames()
    {
        // Subject and issuer differ in all six fields, so a column filled from the wrong name
        // cannot pass by chance.
        const UaPkiCertificate issued = makeIssuedCertificate(m_key,
            "/C=AT/ST=Tirol/L=Innsbruck/O=Plant Org/OU=Line 3/CN=Press 7", "/C=DE/ST=Bayern/L=Munich/O=CA Org/OU=PKI/CN=Plant CA");
        QVERIFY(!issued.isNull());
        QzenCertificateModel model(0);
        model.addCertificate(issued, QString(), QzenCertificateModel::Trusted);
        // The columns are read as common name, organization, unit, locality, state and country, an
        // order unlike that of the name string above.
        const QStringList shown{model.index(0, 1).data().toString(), model.index(0, 4).data().toString(),
            model.index(0, 5).data().toString(), model.index(0, 6).data().toString(), model.index(0, 7).data().toString(),
            model.index(0, 8).data().toString()};
        QCOMPARE(shown, (QStringList{"Press 7", "Plant Org", "Line 3", "Innsbruck", "Tirol", "AT"}));
    }

    // More rows than one digit and two digits hold: the order in which they came, in one batch or
    // one by one; each row keeps its certificate after the caller's copy is gone.
    void manyRowsKeepTheirOrder()
    {
        QzenCertificateModel model(0);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const UaPkiCertificate certificate = makeCertificate(m_key, "Row", 0, 365 * Day);
        QVector<QzenCertificateModel::Entry> batch;
        // Rows 0 to 59 go in as one batch and rows 60 to 119 one at a time, so the order is
        // checked across both ways of adding.
        for (int i = 0; i < 60; ++i)
            batch.append({certificate, QStringLiteral("/s/%1.der").arg(i), QzenCertificateModel::Trusted});
        model.addCertificates(batch);
        for (int i = 60; i < 120; ++i) {
            // This copy is destroyed at the end of each pass, before the rows are read below.
            const UaPkiCertificate own = makeCertificate(m_key, QByteArray::number(i).constData(), 0, 365 * Day);
            model.addCertificate(own, QStringLiteral("/s/%1.der").arg(i), QzenCertificateModel::Untrusted);
        }
        QCOMPARE(model.rowCount(), 120);
        // The path carries the row's number, so ordering by text, which puts 10 before 2, would
        // show up here.
        for (int i = 0; i < 120; ++i)
            QCOMPARE(model.index(i, 12).data().toString(), QStringLiteral("/s/%1.der").arg(i));
        QCOMPARE(model.index(119, 1).data().toString(), QStringLiteral("119"));
        QVERIFY(!model.index(119, 0).data(QzenCertificateModel::DerRole).toByteArray().isEmpty());
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        // All 120 rows have to go in a single removal; clearing row by row would give 120 signals.
        model.clear();
        QCOMPARE(removed.count(), 1);
        QCOMPARE(model.rowCount(), 0);
    }

    // The times shown are the certificate's to the millisecond; an empty certificate and an own
    // certificate without an icon are shown without failing.
    void timesAndEmptyRows()
    {
        // The bounds are read back from the certificate itself for the comparison, so the time
        // spent creating it does not matter.
        const UaPkiCertificate certificate = makeCertificate(m_key, "T", -Day, 30 * Day);
        QzenCertificateModel model(0);
        model.addCertificate(certificate, QString(), QzenCertificateModel::OwnCertificate);
        model.addCertificate(UaPkiCertificate(), QString(), QzenCertificateModel::Trusted);
        // The certificate's times count steps of 100 nanoseconds from the start of 1601 in UTC.
        // Dividing by 10000 gives milliseconds: one second is 10,000,000 steps, hence 1000 ms.
        const QDateTime epoch(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
        QCOMPARE(epoch.msecsTo(model.index(0, 2).data().toDateTime()), certificate.validFrom().asInt64() / 10000);
        QCOMPARE(epoch.msecsTo(model.index(0, 3).data().toDateTime()), certificate.validTo().asInt64() / 10000);
        // No icon was set with setOwnCertificateIcon. The check accepts a null icon as well as an
        // invalid value, since both convert to a null QIcon.
        QVERIFY(model.index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
        QCOMPARE(model.index(1, 1).data().toString(), QString());
        QVERIFY(model.index(1, 0).data(QzenCertificateModel::DerRole).toByteArray().isEmpty());
        // An empty certificate is expected to count as expired rather than to show no state.
        QCOMPARE(model.index(1, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("The certificate has expired"));
    }

    // CRL numbers at the type's default and beyond 64 bits.
    void revocationListNumbers()
    {
        QzenCRLModel model(0);
        // 0 is a real number and must stay distinct from a list that has none, which is shown as
        // -1.
        model.addRevocationList(makeRevocationList(m_key, -Day, true, 30 * Day, 0), QString());
        model.addRevocationList(makeRevocationList(m_key, -Day, true, 30 * Day, 2147483647L), QString());
        model.addRevocationList(UaPkiRevocationList(), QStringLiteral("/s/empty.crl"));
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("0"));
        QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("2147483647"));
        // An empty list shows the same -1 as a signed list without the number extension.
        QCOMPARE(model.index(2, 0).data().toString(), QStringLiteral("-1"));
        QCOMPARE(model.index(2, 8).data().toString(), QStringLiteral("/s/empty.crl"));
        QVERIFY(model.index(2, 0).data(QzenCRLModel::DerRole).toByteArray().isEmpty());
        // 20 octets, the most a CRL number may take: shown as it is, not as "none".
        const char* const big = "1461501637330902918203684832716283019655932542975";
        // The text is 2 to the power of 160, minus 1. The -1 before it has no effect, because the
        // decimal text takes precedence in makeRevocationList.
        model.addRevocationList(makeRevocationList(m_key, -Day, true, 30 * Day, -1, big), QString());
        QCOMPARE(model.index(3, 0).data().toString(), QString::fromLatin1(big));
    }

    void listKinds()
    {
        const UaPkiCertificate a = makeCertificate(m_key, "A", 0, 365 * Day);
        // The list kind is looked at before the item type: kind 1 gives "Known Issuer" for either
        // type, and kind 2 calls even an Untrusted item "Trusted". In kind 0 the type decides, and
        // type 7 has no text. Kind 5 has no text even for a Trusted item.
        const struct {
            int kind;
            int type;
            const char* status;
        } cases[] = {{1, QzenCertificateModel::Untrusted, "Known Issuer"}, {1, QzenCertificateModel::Trusted, "Known Issuer"},
            {2, QzenCertificateModel::Untrusted, "Trusted"}, {0, 7, ""}, {5, QzenCertificateModel::Trusted, ""}};
        for (const auto& c : cases) {
            QzenCertificateModel model(c.kind);
            model.addCertificate(a, QString(), c.type);
            QCOMPARE(model.index(0, 0).data().toString(), QString::fromLatin1(c.status));
        }
        QzenCertificateModel odd(0);
        odd.addCertificate(a, QString(), 7);
        QVERIFY(odd.index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    }

    // Each row of the certificate rows' table: the Status text by item type (list kind 0), the icon by
    // item type with the overlay of the validity status, the tool tip of every column by that status.
    void rowsByTypeAndValidity_data()
    {
        // The values streamed into each row must match these columns in order and type, and the
        // test fetches them by these names.
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("fromOffset");
        QTest::addColumn<qint64>("endOffset");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("overlay"); // empty: none
        QTest::addColumn<QString>("toolTip");
        const QString warning = QStringLiteral(":/uawidgets/images/overlay_warning.png");
        const QString error = QStringLiteral(":/uawidgets/images/overlay_error.png");
        const struct {
            int type;
            const char* status;
            const char* base;
        } types[] = {{QzenCertificateModel::Trusted, "Trusted", ":/uawidgets/images/on.png"},
            {QzenCertificateModel::OwnCertificate, "Own Certificate", ":/uawidgets/images/server.png"},
            {QzenCertificateModel::Untrusted, "Untrusted", ":/uawidgets/images/clearlog.png"}};
        // Offsets in seconds from now, paired with the overlay and tip they must give. "Expires
        // soon" has three days left; both "not yet valid" and "expired" share the error overlay
        // and differ in their tip.
        const struct {
            const char* name;
            qint64 from;
            qint64 end;
            QString overlay;
            const char* toolTip;
        } states[] = {{"valid", -Day, 400 * Day, QString(), ""},
            {"expires soon", -Day, 3 * Day, warning, "The certificate will expire soon"},
            {"not yet valid", Day, 365 * Day, error, "The certificate is not yet valid"},
            {"expired", -10 * Day, -Day, error, "The certificate has expired"}};
        // Three types times four states give twelve rows, named for instance "Trusted, expires
        // soon", so a failure names its combination.
        for (const auto& t : types) {
            for (const auto& v : states) {
                QTest::addRow("%s, %s", t.status, v.name)
                    << t.type << v.from << v.end << QString::fromLatin1(t.status) << QString::fromLatin1(t.base)
                    << v.overlay << QString::fromLatin1(v.toolTip);
            }
        }
    }

    void rowsByTypeAndValidity()
    {
        QFETCH(int, type);
        QFETCH(qint64, fromOffset);
        QFETCH(qint64, endOffset);
        QFETCH(QString, status);
        QFETCH(QString, base);
        QFETCH(QString, overlay);
        QFETCH(QString, toolTip);
        QzenCertificateModel model(0);
        // The model has no icon of its own for own certificates, so one is supplied for the rows
        // of that type. The other types are expected to ignore it.
        model.setOwnCertificateIcon(QIcon(QStringLiteral(":/uawidgets/images/server.png")));
        model.addCertificate(makeCertificate(m_key, "T", fromOffset, endOffset), QString(), type);
        QCOMPARE(model.index(0, 0).data().toString(), status);
        for (int column = 0; column < QzenCertificateModel::ColumnCount; ++column)
            QCOMPARE(model.index(0, column).data(Qt::ToolTipRole).toString(), toolTip);
        // Without this check a missing resource would yield empty images on both sides, and the
        // comparison below would pass without comparing anything.
        QVERIFY2(QFile::exists(base), qPrintable(base));
        // Rebuilds the expected picture: the base icon, with the overlay stretched over its full
        // area. The actual size is used because QIcon may return a pixmap smaller than the 64 by
        // 64 requested.
        QPixmap expected = QIcon(base).pixmap(64, 64, QIcon::Normal, QIcon::Off);
        if (!overlay.isEmpty()) {
            QVERIFY2(QFile::exists(overlay), qPrintable(overlay));
            // The painter lives in this block, so painting has ended before `expected` is
            // converted to an image.
            QPainter painter(&expected);
            painter.drawPixmap(QRect(0, 0, expected.width(), expected.height()), QPixmap(overlay));
        }
        const QIcon shown = model.index(0, 0).data(Qt::DecorationRole).value<QIcon>();
        // Compared as images, since QPixmap has no comparison of its own.
        QCOMPARE(shown.pixmap(64, 64).toImage(), expected.toImage());
        QVERIFY(!model.index(0, 1).data(Qt::DecorationRole).isValid());
    }

    void validityStates_data()
    {
        QTest::addColumn<qint64>("fromOffset");
        QTest::addColumn<qint64>("endOffset");
        QTest::addColumn<QString>("toolTip");
        // The casts are needed because Qt Test checks each streamed value against the exact type
        // of its column, and Day is declared with another type name.
        QTest::newRow("valid") << qint64(-Day) << qint64(400 * Day) << QString();
        // This row and the next enclose the warning limit: 15 days and 60 seconds left gives no
        // tip, 14 days and 23 hours does. The extra minute covers the time between making the
        // certificate and reading the tip.
        QTest::newRow("15 days and a minute left") << qint64(-Day) << qint64(15 * Day + 60) << QString();
        QTest::newRow("14 days 23 hours left") << qint64(-Day) << qint64(14 * Day + 23 * 3600)
                                               << QStringLiteral("The certificate will expire soon");
        QTest::newRow("starts tomorrow") << qint64(Day) << qint64(365 * Day)
                                         << QStringLiteral("The certificate is not yet valid");
        QTest::newRow("ended yesterday") << qint64(-10 * Day) << qint64(-Day)
                                         << QStringLiteral("The certificate has expired");
    }

    void validityStates()
    {
        QFETCH(qint64, fromOffset);
        QFETCH(qint64, endOffset);
        QFETCH(QString, toolTip);
        QzenCertificateModel model(0);
        model.addCertificate(makeCertificate(m_key, "T", fromOffset, endOffset), QString(), QzenCertificateModel::Trusted);
        QCOMPARE(model.index(0, 3).data(Qt::ToolTipRole).toString(), toolTip);
        const QIcon icon = model.index(0, 0).data(Qt::DecorationRole).value<QIcon>();
        const QIcon plain(QStringLiteral(":/uawidgets/images/on.png"));
        // Tells whether there is an overlay, not which one; rowsByTypeAndValidity compares the
        // exact picture.
        const bool overlaid = icon.pixmap(64, 64).toImage() != plain.pixmap(64, 64).toImage();
        QCOMPARE(overlaid, !toolTip.isEmpty());
    }

    void revocationLists()
    {
        // The directory and its files are removed when this object goes, and being declared first
        // it outlives the fixtures that work in it.
        QTemporaryDir work;
        kestrova::test::OpenSslFixtures f(work.path());
        QVERIFY2(f.makeRootCa("ca", "List CA"), qPrintable(f.lastError));
        QVERIFY2(f.crl("ca", f.path("ca.crl")), qPrintable(f.lastError));
        const UaPkiRevocationList crl = UaPkiRevocationList::fromFile(f.path("ca.crl").toUtf8().constData());
        QVERIFY(!crl.isNull());

        QzenCRLModel model(1);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.addRevocationList(crl, "/s/ca.crl");
        // The same list added again gives a second row: lists are not merged by content, and each
        // row keeps its own path.
        model.addRevocationList(crl, "/s/ca2.crl");
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.listKind(), 1);
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("1"));
        QCOMPARE(model.index(0, 1).data().type(), QVariant::DateTime);
        QCOMPARE(model.index(0, 8).data().toString(), QStringLiteral("/s/ca.crl"));
        // Thirty days ahead: neither expired nor soon.
        QVERIFY(model.index(0, 0).data(Qt::ToolTipRole).isNull());
        // Roles the list model does not serve must give an invalid value. A new role placed on
        // either of these two numbers would make this test fail.
        QVERIFY(!model.index(0, 0).data(QzenCertificateModel::DerRole + 1).isValid());
        QVERIFY(!model.index(0, 0).data(Qt::UserRole + 2).isValid());
        // The list model has columns 0 to 8.
        QVERIFY(!model.index(0, 9).isValid());
        QCOMPARE(model.index(0, 0).data(QzenCRLModel::DerRole).toByteArray().size(), crl.derBytes().size());
        model.clear();
        QCOMPARE(model.rowCount(), 0);
    }

    // The Number column orders by number through the model's sort role, as the lists' proxies
    // sort: 9 before 10 before 100, also past 64 bits (up to the 20 octets a CRL number may take).
    void revocationListsSortByNumber_data()
    {
        QTest::addColumn<QStringList>("numbers"); // as added; "" for a list without a number
        QTest::addColumn<QStringList>("sorted");
        // Sorted as text these would come out as 1, 10, 100, 2, 9. The list without a number is
        // shown, and sorted, as -1.
        QTest::newRow("small") << QStringList{"10", "2", "100", "9", "1", ""}
                               << QStringList{"-1", "1", "2", "9", "10", "100"};
        // Covers both sides of the signed limit, 2 to the power of 63, and of the unsigned limit,
        // 2 to the power of 64. A sort key held in a 64-bit integer would overflow or wrap here.
        QTest::newRow("around 64 bits")
            << QStringList{"18446744073709551616", "9223372036854775807", "", "9223372036854775808", "18446744073709551615",
                   "99", "0"}
            << QStringList{"-1", "0", "99", "9223372036854775807", "9223372036854775808", "18446744073709551615",
                   "18446744073709551616"};
        // The two largest values differ by one in the last digit; as floating point numbers they
        // would be equal and their order would be left to chance.
        QTest::newRow("20 octets") << QStringList{"1461501637330902918203684832716283019655932542975",
                                          "1461501637330902918203684832716283019655932542974", "5",
                                          "100000000000000000000000000000"}
                                   << QStringList{"5", "100000000000000000000000000000",
                                          "1461501637330902918203684832716283019655932542974",
                                          "1461501637330902918203684832716283019655932542975"};
        // Not a valid CRL number, but what a list may carry.
        QTest::newRow("negative") << QStringList{"-5", "", "3", "-12", "0"}
                                  << QStringList{"-12", "-5", "-1", "0", "3"};
    }

    void revocationListsSortByNumber()
    {
        QFETCH(QStringList, numbers);
        QFETCH(QStringList, sorted);
        QzenCRLModel model(0);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const QString& number : numbers) {
            // Kept in a variable because the call below receives a pointer into it.
            const QByteArray text = number.toLatin1();
            // The number goes in as text, so negative and very long values are possible too; an
            // empty text becomes a null pointer and the list gets no number.
            model.addRevocationList(
                makeRevocationList(m_key, -Day, true, 30 * Day, -1, number.isEmpty() ? nullptr : text.constData()),
                QString());
        }
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&model);
        // Without this the proxy would sort by the display role.
        proxy.setSortRole(QzenCRLModel::SortRole);
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            proxy.sort(0, order);
            QStringList shown;
            // Rows are read through the proxy, as the source model keeps the order of adding.
            for (int row = 0; row < proxy.rowCount(); ++row)
                shown << proxy.index(row, 0).data().toString();
            QStringList expected = sorted;
            // A plain reversal is enough because no table row contains the same number twice.
            if (order == Qt::DescendingOrder)
                std::reverse(expected.begin(), expected.end());
            QCOMPARE(shown, expected);
        }
        // The other columns sort by their display values.
        QCOMPARE(model.index(0, 1).data(QzenCRLModel::SortRole), model.index(0, 1).data());
        QCOMPARE(model.index(0, 8).data(QzenCRLModel::SortRole), model.index(0, 8).data());
    }

    void revocationListStates_data()
    {
        QTest::addColumn<qint64>("lastOffset");
        QTest::addColumn<bool>("hasNext");
        QTest::addColumn<qint64>("nextOffset");
        QTest::addColumn<QString>("toolTip");
        // The 0 is a filler: without a next update makeRevocationList does not use the offset.
        // Such a list has no end and therefore no tip.
        QTest::newRow("no next update") << qint64(-Day) << false << qint64(0) << QString();
        QTest::newRow("next update in 30 days") << qint64(-Day) << true << qint64(30 * Day) << QString();
        QTest::newRow("next update in 3 days") << qint64(-Day) << true << qint64(3 * Day)
                                               << QStringLiteral("The CRL will expire soon");
        QTest::newRow("next update passed") << qint64(-10 * Day) << true << qint64(-Day)
                                            << QStringLiteral("The CRL has expired");
        // The next update lies ahead, so it is the start date alone that causes the tip.
        QTest::newRow("issued tomorrow") << qint64(Day) << true << qint64(30 * Day)
                                         << QStringLiteral("The CRL is not yet valid");
    }

    void revocationListStates()
    {
        QFETCH(qint64, lastOffset);
        QFETCH(bool, hasNext);
        QFETCH(qint64, nextOffset);
        QFETCH(QString, toolTip);
        // The helper takes long, as OpenSSL does. The largest offset in the table, 30 days or
        // 2,592,000 seconds, fits even where long has 32 bits.
        const UaPkiRevocationList crl = makeRevocationList(m_key, long(lastOffset), hasNext, long(nextOffset));
        QVERIFY(!crl.isNull());
        QzenCRLModel model(0);
        model.addRevocationList(crl, QString());
        // No number was passed, so the list has no such extension.
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("-1"));
        QCOMPARE(model.index(0, 4).data(Qt::ToolTipRole).toString(), toolTip);
        // A missing next update must give an invalid value, not some date that a view would
        // display.
        QCOMPARE(model.index(0, 2).data().isValid(), hasNext);
        const QIcon icon = model.index(0, 0).data(Qt::DecorationRole).value<QIcon>();
        const QIcon plain(QStringLiteral(":/uawidgets/images/on.png"));
        // An overlay has to appear exactly when there is a tip.
        QCOMPARE(icon.pixmap(64, 64).toImage() != plain.pixmap(64, 64).toImage(), !toolTip.isEmpty());
    }
};

// The class with Q_OBJECT is defined in this source file, so the output of moc has to be included
// after it for the meta-object code to be built.
KESTROVA_GUI_TEST_MAIN(ModelsTest)
#include "models_test.moc"
