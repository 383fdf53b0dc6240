/*
 * Supplies flat table models for certificates and revocation lists, with the helpers for their
 * dates, icons and sort keys. The add methods copy what the table shows from a parsed certificate
 * or CRL into a row, and data() answers from that row by role and column. Validity is the
 * exception: status() compares the row's start and end with the clock at each request, so an icon
 * or tool tip can change while the row does not. A title's position in a constructor is the column
 * number used in texts and data(), so these have to be changed together.
 */
#include <uawidgets/qzencertificatemodel.h>

#include <uawidgets/qzenuastring.h>

#include <QPainter>
#include <QPixmap>

namespace QzenCertificateText {

// UaDateTime counts steps of 100 ns since 1601-01-01 UTC, so dividing by 10000 gives milliseconds:
// 10000000 steps are 1000 ms, one second after the epoch. What is left below a millisecond is cut
// off.
QDateTime localDateTime(const UaDateTime& time)
{
    static const QDateTime epoch(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
    return epoch.addMSecs(time.asInt64() / 10000).toLocalTime();
}

// The codes are shared by both models: 0 valid, 1 not yet valid, 2 valid but close to the end, 3
// expired. Inside the period, 14 days left give 2 and 15 days give 0. Without an end the result is
// 0 or 1, and the value of end does not matter.
int validityStatus(bool timeValid, const UaDateTime& now, const UaDateTime& end, bool hasEnd)
{
    if (timeValid)
        return hasEnd && now.daysTo(end) <= 14 ? 2 : 0;
    return hasEnd && now > end ? 3 : 1;
}

// Status 2 gets the warning picture, while 1 and 3 share the error picture.
QIcon withValidityOverlay(const QIcon& base, int status)
{
    if (status == 0)
        return base;
    QPixmap pixmap = base.pixmap(64, 64, QIcon::Normal, QIcon::Off);
    // An icon without a picture gives a null pixmap, which cannot be painted on, so it goes back
    // unchanged.
    if (pixmap.isNull())
        return base;
    const QPixmap overlay(status == 2 ? QStringLiteral(":/uawidgets/images/overlay_warning.png")
                                      : QStringLiteral(":/uawidgets/images/overlay_error.png"));
    QPainter painter(&pixmap);
    // An icon may deliver less than the 64 by 64 asked for; the overlay is scaled to the size that
    // came.
    painter.drawPixmap(QRect(0, 0, pixmap.width(), pixmap.height()), overlay);
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace QzenCertificateText

// Stands outside the namespaces because Q_INIT_RESOURCE declares a function that has to be found
// in the global one. It must run before the first picture path of this resource is used.
static void initCertificateResources()
{
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(certificates);
        done = true;
    }
}

using namespace QzenCertificateText;

namespace {

// The entries "a" and "b" give "a, b"; an empty list gives an empty text. Only the separator
// pattern goes through arg(), so a "%1" inside an entry stays as it is.
QString joined(const UaStringArray& list)
{
    QString text;
    for (OpcUa_UInt32 i = 0; i < list.length(); ++i) {
        const QString entry = QString::fromUtf8(UaString(&list[i]).utf8Text());
        text = i == 0 ? entry : text + QzenCertificateModel::tr(", %1").arg(entry);
    }
    return text;
}

// The QByteArray constructor copies the data, so the result outlives the buffer.
QByteArray bytes(const UaByteBuffer& buffer)
{
    return QByteArray(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// The icons are built at the first call, after the resources are registered, and are then shared.
// Any value other than 1 gives the second icon.
const QIcon& baseIcon(int which)
{
    initCertificateResources();
    static const QIcon on(QStringLiteral(":/uawidgets/images/on.png"));
    static const QIcon off(QStringLiteral(":/uawidgets/images/clearlog.png"));
    return which == 1 ? on : off;
}

// A key whose text order is the order of the decimal numbers, of any size: negative numbers
// first (their digits complemented, so that the larger magnitude comes first), then by the count
// of digits, then digit by digit. Anything else is its own key.
QString numberSortKey(const QString& text)
{
    const bool negative = text.startsWith(QLatin1Char('-'));
    QString digits = text.mid(negative ? 1 : 0);
    if (digits.isEmpty())
        return text;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return text;
    }
    // Stops before the last digit, so "000" becomes "0" and not an empty text; "007" and "7" get
    // the same key.
    int zeros = 0;
    while (zeros + 1 < digits.size() && digits[zeros] == QLatin1Char('0'))
        ++zeros;
    digits.remove(0, zeros);
    qint64 length = digits.size();
    // For negative numbers both the digits and the length are turned round: "-5" becomes digit 4
    // with length 9999999998, and "-12" becomes 87 with length 9999999997, so -12 sorts before -5.
    if (negative) {
        for (QChar& c : digits)
            c = QChar('9' - c.unicode() + '0');
        length = 9999999999LL - length;
    }
    // The length is padded to ten places so that it compares as text: "9" gives 1, 0000000001, 9
    // and "10" gives 1, 0000000002, 10, which puts 9 first. The leading 0 or 1 keeps negative
    // numbers before the others.
    return (negative ? QLatin1Char('0') : QLatin1Char('1')) + QString::number(length).rightJustified(10, QLatin1Char('0'))
        + digits;
}

} // namespace

// ------------------------------------------------------------------------------------------------
// QzenCertificateDateDelegate

QString QzenCertificateDateDelegate::displayText(const QVariant& value, const QLocale& locale) const
{
    if (value.userType() != QMetaType::QDateTime)
        return QStyledItemDelegate::displayText(value, locale);
    QString format = locale.dateTimeFormat(QLocale::ShortFormat);
    // Widens a short year, "dd.MM.yy" to "dd.MM.yyyy". Without the test a format that already has
    // four letters would get eight, since each "yy" in it is replaced.
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return locale.toString(value.toDateTime(), format);
}

// ------------------------------------------------------------------------------------------------
// QzenFlatListModel

QzenFlatListModel::QzenFlatListModel(const QStringList& titles, QObject* parent)
    : QAbstractItemModel(parent), m_titles(titles)
{
}

// Items have no children, so a valid parent gives no index. The row and column are all an index
// carries, which is enough for a flat list.
QModelIndex QzenFlatListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= count() || column < 0 || column >= m_titles.size())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex QzenFlatListModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int QzenFlatListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

int QzenFlatListModel::columnCount(const QModelIndex&) const
{
    return m_titles.size();
}

// The root reports children even while the list is empty; rows report none.
bool QzenFlatListModel::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid();
}

QVariant QzenFlatListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_titles.size())
        return QVariant();
    return m_titles[section];
}

Qt::ItemFlags QzenFlatListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// ------------------------------------------------------------------------------------------------
// QzenCertificateModel

QzenCertificateModel::QzenCertificateModel(int listKind, QObject* parent)
    : QzenFlatListModel({tr("Status"), tr("Name"), tr("Valid From"), tr("Valid To"), tr("Organization"),
                            tr("OrganizationUnit"), tr("Locality"), tr("State"), tr("Country"), tr("AppURI"),
                            tr("DomainName"), tr("IP"), tr("Filename")},
          parent),
      m_listKind(listKind)
{
}

QzenCertificateModel::~QzenCertificateModel() = default;

// Overwrites the fields it handles, so it serves new rows and the replacing of the own certificate
// alike. Texts 0, 2 and 3 are not set, because data() answers those columns from the item type and
// the dates.
void QzenCertificateModel::fill(Row& row, const UaPkiCertificate& certificate, const QString& fileName, int itemType)
{
    row.certificate = certificate;
    row.fileName = fileName;
    row.itemType = itemType;
    // The certificate's own names beside its common name: a CA-signed one's issuer names the CA.
    const UaPkiDistinguishedName subject = certificate.subject();
    const UaPkiExtensionInfo info = certificate.extensionInfo();
    row.texts[1] = Qzen::toQString(certificate.commonName());
    row.texts[4] = Qzen::toQString(subject.organization);
    row.texts[5] = Qzen::toQString(subject.organizationUnit);
    row.texts[6] = Qzen::toQString(subject.locality);
    row.texts[7] = Qzen::toQString(subject.state);
    row.texts[8] = Qzen::toQString(subject.country);
    row.texts[9] = Qzen::toQString(info.uri);
    row.texts[10] = joined(info.dnsNames);
    row.texts[11] = joined(info.ipAddresses);
    row.texts[12] = fileName;
    // The raw times are kept for status(); the local ones below are for display and sorting.
    row.start = certificate.validFrom();
    row.end = certificate.validTo();
    row.validFrom = localDateTime(row.start);
    row.validTo = localDateTime(row.end);
    const UaByteBuffer der = certificate.derBytes();
    row.der = bytes(der);
    // Upper-case hex of the DER bytes. It identifies the certificate to users of ThumbprintRole.
    row.thumbprint = Qzen::toQString(UaPkiCertificate::computeThumbPrint(der).hexText()).toUpper();
}

int QzenCertificateModel::ownRow() const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].itemType == OwnCertificate)
            return i;
    }
    return -1;
}

void QzenCertificateModel::addCertificate(const UaPkiCertificate& certificate, const QString& fileName, int itemType)
{
    addCertificates({Entry{certificate, fileName, itemType}});
}

// Keeps at most one own certificate: a further one replaces the row in the model or in the batch.
// For an empty model, the batch own A, trusted B, own C ends as two rows, C in the place of A,
// then B.
void QzenCertificateModel::addCertificates(const QVector<Entry>& entries)
{
    QVector<Row> added;
    added.reserve(entries.size());
    for (const Entry& entry : entries) {
        // A value from 0 up is the row in the model, -1 means none found, and -2 below marks that
        // the batch's own entry was refilled.
        int own = entry.itemType == OwnCertificate ? ownRow() : -1;
        if (own < 0 && entry.itemType == OwnCertificate) {
            for (int i = 0; i < added.size() && own < 0; ++i) {
                if (added[i].itemType == OwnCertificate) {
                    fill(added[i], entry.certificate, entry.fileName, entry.itemType);
                    own = -2;
                }
            }
            if (own == -2)
                continue;
        }
        if (own >= 0) {
            fill(m_rows[own], entry.certificate, entry.fileName, entry.itemType);
            emit dataChanged(index(own, 0), index(own, ColumnCount - 1));
            continue;
        }
        added.append(Row());
        fill(added.last(), entry.certificate, entry.fileName, entry.itemType);
    }
    // An empty range must not be announced to the views; a batch that only replaced the own row
    // ends here.
    if (added.isEmpty())
        return;
    // The range includes its last row: 3 rows present and 2 added announce 3 to 4. One insertion
    // for the whole batch spares the views a signal per certificate.
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size() + added.size() - 1);
    m_rows += added;
    endInsertRows();
}

void QzenCertificateModel::clear()
{
    removeAllRows(m_rows);
}

UaPkiCertificate QzenCertificateModel::certificate(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].certificate : UaPkiCertificate();
}

int QzenCertificateModel::status(const Row& row) const
{
    const UaDateTime now = UaDateTime::utcNow();
    // Both ends belong to the period: a time equal to start or end is valid.
    const bool valid = !(now < row.start) && !(row.end < now);
    return validityStatus(valid, now, row.end);
}

QVariant QzenCertificateModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row& row = m_rows[index.row()];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0) {
            // The list kind decides first; the item type matters for the text only in a list of
            // kind 0.
            if (m_listKind == 1)
                return tr("Known Issuer");
            if (m_listKind == 2)
                return tr("Trusted");
            if (m_listKind != 0)
                return QVariant();
            switch (row.itemType) {
            case Trusted: return tr("Trusted");
            case OwnCertificate: return tr("Own Certificate");
            case Untrusted: return tr("Untrusted");
            default: return QVariant();
            }
        }
        // Dates are returned as QDateTime and not as text, so a proxy sorts them by time and the
        // date delegate formats them.
        if (column == 2)
            return row.validFrom;
        if (column == 3)
            return row.validTo;
        return row.texts[column];
    case Qt::DecorationRole: {
        if (column != 0)
            return QVariant();
        QIcon base;
        if (row.itemType == Trusted)
            base = baseIcon(1);
        else if (row.itemType == Untrusted)
            base = baseIcon(0);
        else if (row.itemType == OwnCertificate)
            base = m_ownIcon;
        else
            return QIcon();
        // Drawn anew at each request, since the status depends on the current time.
        return withValidityOverlay(base, status(row));
    }
    case Qt::ToolTipRole:
        switch (status(row)) {
        case 1: return tr("The certificate is not yet valid");
        case 2: return tr("The certificate will expire soon");
        case 3: return tr("The certificate has expired");
        default: return QVariant();
        }
    // These roles do not look at the column, so they can be read from any cell of the row.
    case ItemTypeRole:
        return row.itemType;
    case DerRole:
        return row.der;
    case ThumbprintRole:
        return row.thumbprint;
    default:
        return QVariant();
    }
}


// ------------------------------------------------------------------------------------------------
// QzenCRLModel

QzenCRLModel::QzenCRLModel(int listKind, QObject* parent)
    : QzenFlatListModel({tr("Number"), tr("Valid From"), tr("Next Update"), tr("Organization"), tr("OrganizationUnit"),
                            tr("Locality"), tr("State"), tr("Country"), tr("Filename")},
          parent),
      m_listKind(listKind)
{
}

QzenCRLModel::~QzenCRLModel() = default;

void QzenCRLModel::addRevocationList(const UaPkiRevocationList& revocationList, const QString& fileName)
{
    Row row;
    row.crl = revocationList;
    row.fileName = fileName;
    const UaPkiDistinguishedName issuer = revocationList.issuer();
    const QString number = Qzen::toQString(revocationList.crlNumberText());
    // A list without a number is held as "-1", which numberSortKey() places before 0.
    row.texts[0] = number.isEmpty() ? QStringLiteral("-1") : number;
    row.texts[3] = Qzen::toQString(issuer.organization);
    row.texts[4] = Qzen::toQString(issuer.organizationUnit);
    row.texts[5] = Qzen::toQString(issuer.locality);
    row.texts[6] = Qzen::toQString(issuer.state);
    row.texts[7] = Qzen::toQString(issuer.country);
    row.texts[8] = fileName;
    row.start = revocationList.lastUpdate();
    row.end = revocationList.nextUpdate();
    row.lastUpdate = localDateTime(row.start);
    // Without a next update the field stays an invalid date, which data() shows as an empty cell.
    if (!row.end.isNull())
        row.nextUpdate = localDateTime(row.end);
    row.der = bytes(revocationList.derBytes());
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append(row);
    endInsertRows();
}

void QzenCRLModel::clear()
{
    removeAllRows(m_rows);
}

int QzenCRLModel::status(const Row& row) const
{
    // A list without a next update stays valid once it has started.
    const UaDateTime now = UaDateTime::utcNow();
    // Passing hasEnd on keeps a null end from being taken for a date long past, which would show
    // the list as expired.
    const bool hasEnd = !row.end.isNull();
    const bool valid = !(now < row.start) && (!hasEnd || !(row.end < now));
    return validityStatus(valid, now, row.end, hasEnd);
}

QVariant QzenCRLModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row& row = m_rows[index.row()];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        // A number, so that a sort proxy orders 9 before 10; past 64 bits (a CRL number may take 20
        // octets) the text, which such a proxy orders only among texts.
        if (column == 0) {
            bool isNumber = false;
            const qlonglong value = row.texts[0].toLongLong(&isNumber);
            return isNumber ? QVariant(value) : QVariant(row.texts[0]);
        }
        if (column == 1)
            return row.lastUpdate;
        if (column == 2)
            return row.nextUpdate.isValid() ? QVariant(row.nextUpdate) : QVariant();
        return row.texts[column];
    case Qt::DecorationRole:
        // CRL rows have no item type, so they share one base icon.
        return column == 0 ? QVariant(withValidityOverlay(baseIcon(1), status(row))) : QVariant();
    case Qt::ToolTipRole:
        switch (status(row)) {
        case 1: return tr("The CRL is not yet valid");
        case 2: return tr("The CRL will expire soon");
        case 3: return tr("The CRL has expired");
        default: return QVariant();
        }
    case DerRole:
        return row.der;
    // The key orders numbers beyond 64 bits together with small ones, which the mixed display
    // values cannot. The other columns sort by their display value.
    case SortRole:
        return column == 0 ? QVariant(numberSortKey(row.texts[0])) : data(index, Qt::DisplayRole);
    default:
        return QVariant();
    }
}

