// The question "trust this server?": validates a server certificate, shows why it fails, its chain
// and details, and lets the user trust it, accept it for this session or save any chain entry.
#pragma once

#include <uawidgets/qzenbasewidget.h>

#include <uabase/uabytestring.h>
#include <uabase/uastatuscode.h>
#include <uapkicpp/uapkicertificate.h>

#include <QDialog>
#include <QSet>
#include <QString>

class QAction;
class QCheckBox;
class QDialogButtonBox;
class QFrame;
class QLabel;
class QModelIndex;
class QPushButton;
class QTreeView;
class QzenCertificateChainModel;
class QzenCertificateDetailsModel;

namespace UaClientSdk {
class SessionSecurityInfo;
}

class QzenCertificateDialog : public QzenBaseWidget<QDialog>
{
    Q_OBJECT
public:
    // Full variant: validates the certificate against the store of securityInfo (not owned).
    QzenCertificateDialog(const QString& endpointUrl, const QString& serverName, const QString& applicationUri,
        const UaByteString& certificate, UaClientSdk::SessionSecurityInfo* securityInfo, QWidget* parent = nullptr);
    // TLS variant: shows a failure found elsewhere.
    QzenCertificateDialog(const QString& serverName, const UaByteString& certificate, const UaStatusCode& status,
        QWidget* parent = nullptr);
    ~QzenCertificateDialog() override;

    int validationSeverity() const;
    bool isTemporarilyAccepted() const;
    void updateValidation();
    // "%1/%2 [%3].der" (or another extension): the folder, the common name made safe for file names
    // and cut to fit, the thumbprint.
    static QString certificateFileName(
        const QString& folder, const UaPkiCertificate& certificate, const QString& extension = QStringLiteral("der"));
    static QString sanitizeFileName(const QString& name);
    static QString statusDescription(OpcUa_StatusCode status);
    QzenCertificateChainModel* chainModel() const { return m_chainModel; }
    QzenCertificateDetailsModel* detailsModel() const { return m_detailsModel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void sltCurrentCertChanged(const QModelIndex& current);
    void sltCertContextMenu(const QPoint& position);
    void sltSaveChainCert();
    void sltTrustServerCert();

private:
    void buildForm();
    void setUpViews();
    QString trustedFolder() const;
    QPushButton* okButton() const;
    bool trustButtonApplies() const;

    QLabel* m_icon = nullptr;
    QLabel* m_caption = nullptr;
    QFrame* m_errorFrame = nullptr;
    QLabel* m_validationError = nullptr;
    QTreeView* m_chainView = nullptr;
    QTreeView* m_detailsView = nullptr;
    QPushButton* m_trustButton = nullptr;
    QCheckBox* m_override = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QAction* m_saveAction = nullptr;
    UaPkiCertificate m_serverCertificate;
    QString m_endpointUrl;
    QString m_serverName;
    QString m_applicationUri;
    UaClientSdk::SessionSecurityInfo* m_securityInfo = nullptr;
    QzenCertificateChainModel* m_chainModel = nullptr;
    QzenCertificateDetailsModel* m_detailsModel = nullptr;
    bool m_tls = false;
    int m_errorFrameMinimum = 0; // taken at the first show, kept for later ones
};

// Certificates the user accepted for the running session only. An acceptance holds for exactly the
// certificate and endpoint it was given for: a server that presents another certificate is asked
// about again.
class QzenTemporaryCertificateAcceptance
{
public:
    void accept(const QString& endpointUrl, const UaByteString& certificate);
    bool isAccepted(const QString& endpointUrl, const UaByteString& certificate) const;
    void clear() { m_accepted.clear(); }

private:
    static QString key(const QString& endpointUrl, const UaByteString& certificate);
    QSet<QString> m_accepted;
};
