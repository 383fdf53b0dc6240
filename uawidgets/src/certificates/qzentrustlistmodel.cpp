/*
 * Turns DER certificates or CRLs into table rows of ready text. makeRow parses one blob into a Row
 * that the caller owns and leaves the model alone; setRows then swaps in the whole set, and data()
 * only reads the stored strings without parsing again. The m_crls flag given at construction picks
 * the layout, so the column count, the header arrays and the order of texts in makeRow have to
 * change together.
 */
#include "qzentrustlistmodel_p.h"

#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkirevocationlist.h>

namespace {

QString text(const UaString& value)
{
    return QString::fromUtf8(value.utf8Text());
}

QString timeText(const UaDateTime& time)
{
    return text(time.isoText());
}

UaByteBuffer buffer(const QByteArray& bytes)
{
    UaByteBuffer result;
    result.resize(bytes.size());
    // Empty input skips the copy, so memcpy is not handed the pointer of an empty buffer.
    if (!bytes.isEmpty())
    {
        memcpy(result.data(), bytes.constData(), (size_t)bytes.size());
    }
    return result;
}

} // namespace

QzenTrustListModel::QzenTrustListModel(bool crls, int listKind, QObject* parent)
    : QAbstractTableModel(parent), m_crls(crls), m_listKind(listKind)
{
}

bool QzenTrustListModel::makeRow(const QByteArray& der, int itemType, Row& row) const
{
    // Clears what a reused Row still holds, such as the thumbprint of an earlier certificate. The
    // DER and item type are set before parsing, so after a false return they are filled while
    // texts is empty.
    row = Row();
    row.der = der;
    row.itemType = itemType;
    if (m_crls)
    {
        const UaPkiRevocationList crl = UaPkiRevocationList::fromDER(buffer(der));
        if (crl.isNull())
        {
            return false;
        }
        const UaPkiDistinguishedName issuer = crl.issuer();
        // Nine entries in the order of crlHeaders. The last, Filename, stays blank because only
        // the bytes are known here.
        row.texts = QStringList{QString::number(crl.crlNumber()), timeText(crl.lastUpdate()), timeText(crl.nextUpdate()),
                     text(issuer.organization), text(issuer.organizationUnit), text(issuer.locality),
                     text(issuer.state), text(issuer.country), QString()};
        return true;
    }
    const UaPkiCertificate certificate = UaPkiCertificate::fromDER(buffer(der));
    if (certificate.isNull())
    {
        return false;
    }
    const UaPkiDistinguishedName issuer = certificate.issuer();
    const UaPkiExtensionInfo info = certificate.extensionInfo();
    QString status;
    // The list kind wins over the item type: in an issuer list even item type 0 reads "Known
    // Issuer". Elsewhere item type 2 matches no branch and leaves the status empty.
    if (m_listKind == 1)
    {
        status = tr("Known Issuer");
    }
    else if (itemType == 0)
    {
        status = tr("Untrusted");
    }
    else if (itemType == 1)
    {
        status = tr("Trusted");
    }
    // Thirteen entries in the order of certificateHeaders; DomainName, IP and Filename stay blank.
    row.texts = QStringList{status, text(certificate.commonName()), timeText(certificate.validFrom()),
                 timeText(certificate.validTo()), text(issuer.organization), text(issuer.organizationUnit),
                 text(issuer.locality), text(issuer.state), text(issuer.country), text(info.uri), QString(), QString(),
                 QString()};
    // Stored in upper case, so text compared with the thumbprint role must be upper case too.
    row.thumbprint = text(certificate.thumbPrint().hexText()).toUpper();
    return true;
}

void QzenTrustListModel::setRows(const QVector<Row>& rows)
{
    // The swap has to lie between the two reset calls; views drop their current row and selection
    // here.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

int QzenTrustListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int QzenTrustListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : (m_crls ? 9 : 13);
}

QVariant QzenTrustListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= columnCount())
    {
        return QVariant();
    }
    const Row& row = m_rows.at(index.row());
    switch (role)
    {
    case Qt::DisplayRole:
        // value() yields an empty string when texts is shorter than the column number, where at()
        // would assert.
        return row.texts.value(index.column());
    case Qt::UserRole:
        return m_crls ? QVariant(row.der) : QVariant(row.itemType);
    case Qt::UserRole + 1:
        return m_crls ? QVariant() : QVariant(row.der);
    case Qt::UserRole + 2:
        return m_crls ? QVariant() : QVariant(row.thumbprint);
    default:
        return QVariant();
    }
}

QVariant QzenTrustListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    {
        return QVariant();
    }
    static const char* const certificateHeaders[] = {"Status", "Name", "Valid From", "Valid To", "Organization",
                                                     "OrganizationUnit", "Locality", "State", "Country", "AppURI",
                                                     "DomainName", "IP", "Filename"};
    static const char* const crlHeaders[] = {"Number", "Valid From", "Next Update", "Organization",
                                             "OrganizationUnit", "Locality", "State", "Country", "Filename"};
    // Guards the array access below: section 9 is "AppURI" for certificates but past the end of
    // the CRL headers.
    if (section < 0 || section >= columnCount())
    {
        return QVariant();
    }
    return tr(m_crls ? crlHeaders[section] : certificateHeaders[section]);
}
