// Read-only list models of certificates and of revocation lists. Their owners fill them (from a
// store's folders or a server's trust list); the models never read files themselves.
#ifndef QZENCERTIFICATEMODEL_H
#define QZENCERTIFICATEMODEL_H

#include <uabase/uadatetime.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkirevocationlist.h>

#include <uawidgets/qzenuastring.h>

#include <QAbstractItemModel>
#include <QDateTime>
#include <QIcon>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QVector>

namespace QzenCertificateText {
// 100-ns ticks since 1601 as a local date-time.
QDateTime localDateTime(const UaDateTime& time);
inline QString utf8(const UaString& text)
{
    return Qzen::toQString(text);
}
// 0 valid, 1 not yet valid, 2 expires within 14 days, 3 expired.
int validityStatus(bool timeValid, const UaDateTime& now, const UaDateTime& end, bool hasEnd = true);
// The base icon with the warning (status 2) or error (1, 3) overlay.
QIcon withValidityOverlay(const QIcon& base, int status);
} // namespace QzenCertificateText

// Shows the models' date-time values in the locale's short form with the whole year: a two-digit
// year reads an end of validity in 2076 as 1976.
class QzenCertificateDateDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale& locale) const override;
};

// A read-only flat list under an invisible root, with fixed column titles.
class QzenFlatListModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    QzenFlatListModel(const QStringList& titles, QObject* parent);
    virtual int count() const = 0;
    // Empties the row list with one removal notification (none when it is empty).
    template <class Rows>
    void removeAllRows(Rows& rows)
    {
        if (rows.isEmpty())
            return;
        beginRemoveRows(QModelIndex(), 0, rows.size() - 1);
        rows.clear();
        endRemoveRows();
    }

private:
    QStringList m_titles;
};

class QzenCertificateModel : public QzenFlatListModel
{
    Q_OBJECT
public:
    enum ItemType { Untrusted = 0, Trusted = 1, OwnCertificate = 2 };
    enum Role { ItemTypeRole = Qt::UserRole, DerRole = Qt::UserRole + 1, ThumbprintRole = Qt::UserRole + 2 };
    enum { ColumnCount = 13, FilenameColumn = 12 };

    struct Entry {
        UaPkiCertificate certificate;
        QString fileName;
        int itemType = Trusted;
    };

    // listKind: 0 rows carry their own trust, 1 issuers ("Known Issuer"), 2 all trusted.
    explicit QzenCertificateModel(int listKind, QObject* parent = nullptr);
    ~QzenCertificateModel() override;

    void setOwnCertificateIcon(const QIcon& icon) { m_ownIcon = icon; }
    // Appends a row; an own certificate (type 2) replaces the existing own row in place.
    void addCertificate(const UaPkiCertificate& certificate, const QString& fileName, int itemType);
    // Appends many rows in one insertion (own certificates as in addCertificate).
    void addCertificates(const QVector<Entry>& entries);
    void clear();
    int listKind() const { return m_listKind; }
    UaPkiCertificate certificate(int row) const;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
    int count() const override { return m_rows.size(); }

private:
    // The fields of a row, read from the certificate once when the row is added.
    struct Row {
        UaPkiCertificate certificate;
        QString fileName;
        int itemType = 0;
        QString texts[ColumnCount];
        QDateTime validFrom;
        QDateTime validTo;
        UaDateTime end;
        UaDateTime start;
        QByteArray der;
        QString thumbprint;
    };
    static void fill(Row& row, const UaPkiCertificate& certificate, const QString& fileName, int itemType);
    int ownRow() const;
    int status(const Row& row) const;

    int m_listKind;
    QIcon m_ownIcon;
    QVector<Row> m_rows;
};

class QzenCRLModel : public QzenFlatListModel
{
    Q_OBJECT
public:
    enum { ColumnCount = 9, FilenameColumn = 8 };
    // SortRole: what a sort proxy orders by; the display value, but for the Number column a key
    // that orders CRL numbers of any size by value (the display value is text past 64 bits).
    enum Role { DerRole = Qt::UserRole, SortRole = Qt::UserRole + 16 };

    explicit QzenCRLModel(int listKind, QObject* parent = nullptr);
    ~QzenCRLModel() override;

    void addRevocationList(const UaPkiRevocationList& revocationList, const QString& fileName);
    void clear();
    int listKind() const { return m_listKind; }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
    int count() const override { return m_rows.size(); }

private:
    struct Row {
        UaPkiRevocationList crl;
        QString fileName;
        QString texts[ColumnCount];
        QDateTime lastUpdate;
        QDateTime nextUpdate;
        UaDateTime start;
        UaDateTime end;
        QByteArray der;
    };
    int status(const Row& row) const;

    int m_listKind;
    QVector<Row> m_rows;
};

#endif
