// One certificate store of the client in tabs: trusted and rejected certificates with the own one,
// issuers, TLS issuers and their revocation lists; open, trust, reject, delete, copy, and a new own
// certificate or a signing request.
#pragma once

#include <QIcon>
#include <QString>
#include <QTabWidget>
#include <QVariant>
#include <uawidgets/qzenkeptrows.h>

class QAction;
class QPushButton;
class QSortFilterProxyModel;
class QToolButton;
class QAbstractItemModel;
class QTreeView;
class QzenCertificateModel;
class QzenCRLModel;
class QzenGdsConfiguration;

// Reads and writes the settings of a certificate manager.
class QzenCertificateManagerCBInterface
{
public:
    virtual ~QzenCertificateManagerCBInterface() = default;
    virtual QVariant settingValue(const QString& key) = 0;
    virtual void setSettingValue(const QString& key, const QVariant& value) = 0;
};

// A store's folders and files: absolute paths without trailing separator.
struct QzenCertificateStoreInfo {
    QString trustedCrlFolder;
    QString trustedCertificateFolder;
    QString issuerCrlFolder;
    QString issuerCertificateFolder;
    QString tlsIssuerCrlFolder; // empty: the store has no TLS issuers
    QString tlsIssuerCertificateFolder;
    QString rejectedFolder;
    QString certificateFile; // DER
    QString privateKeyFile;  // PEM
    QIcon certificateIcon;
    QString gdsSettingsPrefix; // empty: no GDS configuration
    bool gdsManaged = false;
    int storeIndex = 0; // 0 own store, > 0 GDS-managed, < 0 none
    QzenCertificateManagerCBInterface* settingsCallback = nullptr; // not owned
};

// What the settings say about a GDS-managed store, without contacting the GDS.
struct QzenGdsStoreState {
    bool hasCertificate = false; // the GDS issued the store's certificate
    QString name;
    QString url;
};

class QzenCertificateManager : public QTabWidget
{
    Q_OBJECT
public:
    explicit QzenCertificateManager(const QzenCertificateStoreInfo& info, QWidget* parent = nullptr);
    ~QzenCertificateManager() override;

    void setPasswordOptionVisible(bool visible) { m_passwordOptionVisible = visible; }
    void setUriEditable(bool editable) { m_uriEditable = editable; }
    void setFixedApplicationUri(bool use, const QString& uri)
    {
        m_useFixedUri = use;
        m_fixedUri = uri;
    }
    // The own store always; a GDS-managed store once its GDS issued the certificate (state
    // CertificateUpdated or UpdateRequired).
    bool hasCertificate() const;
    int storeIndex() const { return m_info.storeIndex; }
    // The name and URL of the store's GDS (its settings "<prefix>.Name" and "<prefix>.Url");
    // empty for a store without GDS configuration.
    QString gdsName() const;
    QString gdsUrl() const;
    // The state of the GDS-managed store with that settings prefix (e.g. "GDSServer0").
    static QzenGdsStoreState gdsStoreState(const QString& settingsPrefix, const QString& certificateFile);
    const QzenCertificateStoreInfo& storeInfo() const { return m_info; }
    // The "GDS Configuration" tab; null unless the store is GDS-managed with a settings callback.
    QzenGdsConfiguration* gdsConfiguration() const { return m_gds; }
    // Makes the "GDS Configuration" tab current if it is present.
    void showGdsConfiguration();

    // The models behind the views (Trusted, Issuers, TLS Issuers).
    QzenCertificateModel* certificateModel(int listKind) const { return m_certificateModels[listKind]; }
    QzenCRLModel* revocationListModel(int listKind) const { return m_crlModels[listKind]; }

    // Fills a certificate model from a folder (own certificate and, for list kind 0, the rejected
    // folder included); files that are no certificate are skipped.
    void loadCertificates(QzenCertificateModel* model, const QString& folder);
    void loadRevocationLists(QzenCRLModel* model, const QString& folder);

signals:
    void sigNewCertificateCreated(const QString& oldThumbprint, const QString& certificateFile);
    // The GDS replaced the store's certificate (on the GUI thread).
    void sigCertificateUpdated(int storeIndex);

public slots:
    void sltReload();
    void sltOpenCertLocationTrusted();
    void sltOpenCertLocationIssuers();
    void sltOpenCertLocationTLSIssuers();
    void sltCopyCertificateTo();
    void sltCreateNewCertificate();
    void sltCreateCSR();
    void sltViewContextMenu(const QPoint& position);
    void sltTrustCertificate();
    void sltRejectCertificate();
    void sltOpenCertificateTrusted();
    void sltOpenCertificateIssuer();
    void sltOpenCertificateTLSIssuer();
    void sltDeleteCertificateTrusted();
    void sltDeleteCertificateIssuer();
    void sltDeleteCertificateTLSIssuer();
    void sltOpenCRLTrusted();
    void sltOpenCRLIssuer();
    void sltOpenCRLTLSIssuer();
    void sltDeleteCRLTrusted();
    void sltDeleteCRLIssuer();
    void sltDeleteCRLTLSIssuer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    QWidget* buildTab(int kind, const QString& name, const QString& title);
    QString currentFile(QTreeView* view, int column) const;
    // The "GDS Configuration" tab is shown: the store's certificate comes from its GDS.
    bool isGdsManaged() const;
    // The view that shows a model of this widget; null for another model.
    QTreeView* viewOf(const QAbstractItemModel* model) const;
    // A row's file (in that column), the key that keeps it current across a reload.
    static QzenKeptRows::Key fileKey(int column);
    int currentItemType(QTreeView* view) const;
    void moveCertificate(const QString& targetFolder, const QString& failureText);
    void openFile(QTreeView* view, int column);
    void deleteCertificate(int kind);
    void deleteRevocationList(int kind);
    // The file's bytes; empty when it cannot be read.
    static QByteArray fileBytes(const QString& path);
    enum RemoveResult { RemoveDone, RemoveGone, RemoveChanged, RemoveFailed };
    // Removes the file a delete question was about, unless it no longer holds the bytes seen then
    // (the user is told) or is gone already.
    RemoveResult removeConfirmed(const QString& path, const QByteArray& seen);
    void openLocation(const QString& folder);
    int kindOfView(QObject* view, bool* isCrl) const;
    void updateGdsTab();

    QzenCertificateStoreInfo m_info;
    bool m_passwordOptionVisible = true;
    bool m_uriEditable = false;
    bool m_useFixedUri = false;
    QString m_fixedUri;

    QzenCertificateModel* m_certificateModels[3] = {};
    QzenCRLModel* m_crlModels[3] = {};
    QSortFilterProxyModel* m_certificateProxies[3] = {};
    QSortFilterProxyModel* m_crlProxies[3] = {};
    QTreeView* m_certificateViews[3] = {};
    QTreeView* m_crlViews[3] = {};
    QWidget* m_tabs[3] = {};
    QPushButton* m_openLocation[3] = {};
    QPushButton* m_copyCertificate = nullptr;
    QPushButton* m_createCertificate = nullptr;
    QzenGdsConfiguration* m_gds = nullptr;

    QAction* m_actionTrust = nullptr;
    QAction* m_actionReject = nullptr;
    QAction* m_actionCreateNew = nullptr;
    QAction* m_actionCreateCSR = nullptr;
    QAction* m_actionOpen[3] = {};
    QAction* m_actionDelete[3] = {};
    QAction* m_actionOpenCrl[3] = {};
    QAction* m_actionDeleteCrl[3] = {};
};
