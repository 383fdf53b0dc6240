// The four lists of a trust list manager: certificates (13 columns) or CRLs (9 columns), with the
// roles the certificate widgets share: 32 item type (certificates) or DER (CRLs), 33 DER and
// 34 thumbprint (certificates). Filled in one reset.
#ifndef QZENTRUSTLISTMODEL_P_H
#define QZENTRUSTLISTMODEL_P_H

#include <QAbstractTableModel>
#include <QByteArray>
#include <QStringList>
#include <QVector>

class QzenTrustListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Row
    {
        QStringList texts; // one per column
        QByteArray der;
        QString thumbprint;
        int itemType = 1; // 0 untrusted, 1 trusted, 2 own
    };

    // listKind 0 trusted list, 1 issuer list.
    QzenTrustListModel(bool crls, int listKind, QObject* parent);

    int listKind() const { return m_listKind; }
    bool isCrlModel() const { return m_crls; }
    void setRows(const QVector<Row>& rows);
    void clear() { setRows({}); }
    // A row of a DER certificate or CRL; false when the bytes do not parse.
    bool makeRow(const QByteArray& der, int itemType, Row& row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    bool m_crls;
    int m_listKind;
    QVector<Row> m_rows;
};

#endif
