#ifndef QZENNEWCERTIFICATEDLG_H
#define QZENNEWCERTIFICATEDLG_H

#include <QDialog>
#include <QPixmap>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QToolButton;
class QWidget;
class UaPkiCertificate;
class UaPkiRsaKey;

// Creates a new self-signed application instance certificate and its RSA key from a validated
// form. Creation runs on accept (also a programmatic one); the dialog writes no file.
class QzenNewCertificateDlg : public QDialog
{
    Q_OBJECT
public:
    explicit QzenNewCertificateDlg(QWidget* parent = nullptr);
    ~QzenNewCertificateDlg() override;

    // Null before acceptance; owned by the dialog.
    UaPkiCertificate* certificate() const { return m_certificate; }
    UaPkiRsaKey* rsaKey() const { return m_key; }
    // The password when "Password protect private key" is checked, else a null string.
    QString password() const;

    void setCommonName(const QString& text);
    void setOrganization(const QString& text);
    void setOrganizationUnit(const QString& text);
    void setLocality(const QString& text);
    void setState(const QString& text);
    void setCountry(const QString& text);
    void setApplicationUri(const QString& text);
    void setDNSNames(const QStringList& names);
    void setIPAddresses(const QStringList& addresses);
    void setKeyStrength(int bits);
    void setSignatureAlgorithm(int code);
    void setValidityYears(int years);
    void setUriEditable(bool editable);
    void setPasswordOptionVisible(bool visible);
    // Names (of its subject), addresses, key strength and signature algorithm of an existing
    // certificate; not the application URI.
    void prefillFrom(const UaPkiCertificate& certificate);

    // The host-name pattern the DNS entries must match.
    static bool isValidDnsName(const QString& name);
    // The address as it is stored ("[fe80::1%3]" gives "fe80::1"); empty when it is no address.
    static QString normalizedIpAddress(const QString& text);

private slots:
    void sltCreateCertificate();
    void sltCNChanged(const QString& text);
    void sltOChanged(const QString& text);
    void sltOUChanged(const QString& text);
    void sltLChanged(const QString& text);
    void sltSChanged(const QString& text);
    void sltCChanged(const QString& text);
    void sltURIChanged(const QString& text);
    void sltDNSChanged();
    void sltIPChanged();
    void sltCurrentDNSChanged();
    void sltCurrentIPChanged();
    void sltAddDNS();
    void sltRemoveDNS();
    void sltAddIP();
    void sltRemoveIP();
    void validateSettings();
    void sltPasswordEnabled(int state);
    void sltPasswordChanged(const QString& text);
    void sltTimeChanged(int index);

private:
    void setStatus(QLabel* label, bool ok);
    void optionalChanged(QLabel* label, const QString& text);
    void listChanged(QListWidget* list, QLabel* status, QListWidget* other, QLabel* otherStatus, QToolButton* remove);

    QLineEdit* txtCommonName;
    QLineEdit* txtOrganization;
    QLineEdit* txtOrganizationUnit;
    QLineEdit* txtLocality;
    QLineEdit* txtState;
    QLineEdit* txtCountry;
    QLineEdit* txtURI;
    QLabel* lblStatCN;
    QLabel* lblStatO;
    QLabel* lblStatOU;
    QLabel* lblStatL;
    QLabel* lblStatS;
    QLabel* lblStatC;
    QLabel* lblStatURI;
    QListWidget* lstDNS;
    QListWidget* lstIP;
    QToolButton* btnAddDNS;
    QToolButton* btnRemoveDNS;
    QToolButton* btnAddIP;
    QToolButton* btnRemoveIP;
    QLabel* lblStatDNS;
    QLabel* lblStatIP;
    QComboBox* cmbRSAKeyStrength;
    QComboBox* cmbSigAlg;
    QComboBox* cmbTime;
    QCheckBox* chkPassword;
    QLabel* lblPassword;
    QLabel* lblPasswordRepeat;
    QLineEdit* txtPassword;
    QLineEdit* txtPasswordRepeat;
    QLabel* lblStatPassword;
    QLabel* lblStatPasswordRepeat;
    QDialogButtonBox* buttonBox;

    QPixmap m_ok;
    QPixmap m_notOk;
    bool m_passwordOk = true;
    UaPkiCertificate* m_certificate = nullptr;
    UaPkiRsaKey* m_key = nullptr;
};

#endif
