// The chain of a server certificate (topmost issuer first) and the detail rows of one chain entry,
// with every problem found marked as warning or error.
#pragma once

#include <uaclient/uaclientsettings.h>
#include <uaclient/uasessioncallback.h>
#include <uapkicpp/uapkicertificate.h>

#include <QAbstractItemModel>
#include <QList>
#include <QMetaType>
#include <QString>

Q_DECLARE_METATYPE(UaPkiCertificate)

class QzenCertificateChainNode;

// One row of the details tree: a group row ("Subject", "Errors", ...) or a name/value row.
class QzenCertificateDetailsNode
{
public:
    // A group row.
    explicit QzenCertificateDetailsNode(const QString& name);
    // A plain row, appended to the group row.
    QzenCertificateDetailsNode(const QString& name, const QString& value, QzenCertificateDetailsNode* parentRow);
    virtual ~QzenCertificateDetailsNode();
    QzenCertificateDetailsNode(const QzenCertificateDetailsNode&) = delete;
    QzenCertificateDetailsNode& operator=(const QzenCertificateDetailsNode&) = delete;

    // The tool tip becomes the text; the chain entry's severity rises to at least 'severity'.
    void setIssue(const QString& text, int severity);

    QzenCertificateChainNode* chainNode = nullptr;
    QzenCertificateDetailsNode* parentRow = nullptr;
    QList<QzenCertificateDetailsNode*> children;
    bool isGroup = false;
    int severity = 0;
    QString name;
    QString value;
    QString toolTip;
};

// One certificate of the chain.
class QzenCertificateChainNode
{
public:
    enum TrustStatus { Trusted = 0, KnownIssuer = 1, Untrusted = 2 };

    QzenCertificateChainNode() = default;
    virtual ~QzenCertificateChainNode();
    QzenCertificateChainNode(const QzenCertificateChainNode&) = delete;
    QzenCertificateChainNode& operator=(const QzenCertificateChainNode&) = delete;

    // A group row owned by this entry; "Errors" goes in front of the others.
    QzenCertificateDetailsNode* addGroup(const QString& name);
    // The "Errors" group, created when missing.
    QzenCertificateDetailsNode* errorGroup();

    QzenCertificateChainNode* parent = nullptr; // the issuer's entry (or the model's root)
    QzenCertificateChainNode* child = nullptr;  // owned: the entry this certificate issued
    QList<QzenCertificateDetailsNode*> rows;    // owned
    int severity = 0;
    UaPkiCertificate certificate;
    int trustStatus = Untrusted;
};

class QzenCertificateChainModel : public QAbstractItemModel, public UaClientSdk::CertificateValidationCallback
{
    Q_OBJECT
public:
    enum { CertificateRole = Qt::UserRole, TrustStatusRole = Qt::UserRole + 1 };
    // Issuer walk limit: a chain longer than this (or a loop) ends there.
    static constexpr int MaxChainDepth = 10;

    // Single-certificate mode: the certificate alone, with a status found elsewhere.
    QzenCertificateChainModel(const UaByteString& certificate, const UaStatusCode& status, QObject* parent = nullptr);
    // Full mode: builds the chain from the store of securityInfo and validates it. The certificate
    // becomes the security information's server certificate.
    QzenCertificateChainModel(const QString& endpointUrl, const QString& applicationUri,
        const UaByteString& certificate, UaClientSdk::SessionSecurityInfo* securityInfo, QObject* parent = nullptr);
    ~QzenCertificateChainModel() override;

    void refresh();
    UaStatusCode status() const { return m_status; }
    int validationSeverity() const { return m_validationSeverity; }
    QModelIndex serverCertificateIndex() const;

    bool certificateVerificationError(const UaClientSdk::SessionSecurityInfo& info, OpcUa_Void* verifyContext,
        const UaByteString& certificate, OpcUa_StatusCode error, OpcUa_UInt32 depth) override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The detail rows of a certificate (the extension groups only for the server's own in full mode).
    void fillDetails(QzenCertificateChainNode* node, bool withExtensions);

private:
    void clearChain();
    UaStatusCode buildChain();
    void buildSingle();
    QzenCertificateChainNode* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(QzenCertificateChainNode* node, int column) const;

    QzenCertificateChainNode m_root;
    QzenCertificateChainNode* m_serverNode = nullptr;
    UaByteString m_certificate;
    UaClientSdk::SessionSecurityInfo* m_securityInfo = nullptr;
    UaStatusCode m_status;
    int m_validationSeverity = 0;
    QString m_endpointUrl;
    QString m_applicationUri;
    bool m_single = false;
};

class QzenCertificateDetailsModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit QzenCertificateDetailsModel(QObject* parent = nullptr);

    void setRows(const QList<QzenCertificateDetailsNode*>& rows);
    void clear();
    const QList<QzenCertificateDetailsNode*>& rows() const { return m_rows; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const QList<QzenCertificateDetailsNode*>& siblings(const QzenCertificateDetailsNode* node) const;

    QList<QzenCertificateDetailsNode*> m_rows;
};
