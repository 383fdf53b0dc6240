// The form of one server connection: endpoint URL, reverse connect, security policy and mode,
// user identity and session name. Callers fill it field by field and listen to the change signals;
// every edit emits its field's signal and then serverConfigChanged().
#ifndef QZENENDPOINTSETTINGSWIDGET_H
#define QZENENDPOINTSETTINGSWIDGET_H

#include <opcua_types.h>
#include <uabase/uabytestring.h>
#include <uawidgets/qzenmetatypes.h>

#include <QList>
#include <QWidget>

// Wraps the connection fields in getter and setter pairs, with private slots taking the edits and
// signals passing them on. The input widgets sit behind the nested Form, so callers depend on
// values and signals and not on the layout. Which identity can be chosen rests on shared state:
// the offered types and the preferred type, set by separate calls.
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QToolButton;
class QVBoxLayout;
class QzenEditWidgetByteString;

class QzenEndpointSettingsWidget : public QWidget
{
    Q_OBJECT
public:
    // Single bits, so parts combine: ShowServerInformation | ShowAuthenticationSettings is 0x05.
    enum DisplayFlag {
        ShowServerInformation = 0x01,
        ShowSecuritySettings = 0x02,
        ShowAuthenticationSettings = 0x04,
        ShowSessionSettings = 0x08,
        AddStretch = 0x10,
        ShowStorePassword = 0x20,
        ShowReverseConnect = 0x40
    };
    Q_DECLARE_FLAGS(DisplayFlags, DisplayFlag)

    explicit QzenEndpointSettingsWidget(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~QzenEndpointSettingsWidget() override;

    QString endpointUrl() const;
    void setEndpointUrl(const QString& url);
    bool isReverseConnect() const;
    void setReverseConnect(bool on);
    QString clientEndpointUrl() const;
    // Splits the URL into host, override and port; empty restores the local defaults.
    void setClientEndpointUrl(const QString& url);
    UaByteString serverCertificate() const;
    void setServerCertificate(const UaByteString& certificate);
    QString securityPolicyUri() const;
    // Entry 0 (None) when no entry has exactly this URI.
    void setSecurityPolicyUri(const QString& uri);
    OpcUa_MessageSecurityMode securityMode() const;
    // Takes the raw integer, as endpoint descriptions and stored settings carry it, while the
    // getter returns the enum.
    void setSecurityMode(OpcUa_Int32 mode);
    QString sessionName() const;
    void setSessionName(const QString& name);
    OpcUa_UserTokenType userTokenType() const;
    void setUserTokenType(OpcUa_Int32 type);
    QString userName() const;
    void setUserName(const QString& name);
    QString password() const;
    void setPassword(const QString& password);
    bool isStorePassword() const;
    void setStorePassword(bool store);
    QString certificateFile() const;
    void setCertificateFile(const QString& file);
    QString privateKeyFile() const;
    void setPrivateKeyFile(const QString& file);
    // The browse folders are plain members: setting one emits no signal, so a caller that wants to
    // keep a folder has to read it back.
    QString certificateBrowseFolder() const { return m_certificateBrowseFolder; }
    void setCertificateBrowseFolder(const QString& folder) { m_certificateBrowseFolder = folder; }
    QString privateKeyBrowseFolder() const { return m_privateKeyBrowseFolder; }
    void setPrivateKeyBrowseFolder(const QString& folder) { m_privateKeyBrowseFolder = folder; }

    void setDisplayFlags(DisplayFlags flags);
    void setEditable(bool editable);
    // Enables the identities offered (all for an empty list) and checks the preferred one when it
    // is offered; an identity that is not offered is never left checked.
    void setAvailableUserTokenTypes(const QList<OpcUa_UserTokenType>& types);
    // Call this before setAvailableUserTokenTypes, which checks the preferred type. With UserName
    // preferred and Anonymous and UserName offered, UserName ends up checked; without this call
    // the preference is Anonymous.
    void setPreferredUserTokenType(OpcUa_UserTokenType type);

signals:
    // Carries no value, so listeners read the state back through the getters. A listener connected
    // to this and to a field's signal runs twice for one edit.
    void serverConfigChanged();
    void endpointUrlChanged(const QString& url);
    void reverseConnectChanged(bool on);
    void clientEndpointUrlChanged(const QString& url);
    void serverCertificateChanged(const UaByteString& certificate);
    void securityPolicyChanged(const QString& uri);
    void securityModeChanged(OpcUa_MessageSecurityMode mode);
    void sessionNameChanged(const QString& name);
    void userTokenTypeChanged(OpcUa_UserTokenType type);
    void userNameChanged(const QString& name);
    void passwordChanged(const QString& password);
    void storePasswordToggled(bool store);
    void certificateFileChanged(const QString& file);
    void privateKeyFileChanged(const QString& file);

private slots:
    void sltEndpointUrlChanged(const QString& text);
    void sltSecurityPolicyChanged(int index);
    void sltSecurityModeChanged(int index);
    void sltSessionNameChanged(const QString& text);
    void sltReverseConnectToggled(bool checked);
    // Has no parameter because the URL is spread over host, override and port; the slot has to put
    // it together from all of them.
    void sltClientEndpointUrlChanged();
    void sltOverrideHostnameToggled();
    // In Qt, clicked comes only from user action, while toggled also fires when code changes the
    // check state.
    void sltOverrideHostnameClicked();
    void sltServerCertificateChanged(const UaByteString& certificate);
    // Moving from one radio button to another toggles both, so checked tells the identity gained
    // (true) from the one lost (false).
    void sltAnonymousToggled(bool checked);
    void sltUsernameToggled(bool checked);
    void sltCertificateToggled(bool checked);
    void sltUserNameChanged(const QString& text);
    void sltPasswordChanged(const QString& text);
    void sltStorePasswordToggled(bool checked);
    void sltCertificateChanged(const QString& text);
    void sltPrivateKeyChanged(const QString& text);
    void sltBrowseCertificateFile();
    void sltBrowsePrivateKeyFile();

private:
    struct Form;
    void buildForm();
    void updateHostEnabled();
    // An empty m_availableTypes restricts nothing, so every type counts as offered; a list with
    // only UserName rules out Anonymous.
    bool offered(int type) const;
    void updateIdentityEnabled();
    // The folder is a non-const reference, so one routine can serve both file fields and update
    // the matching browse folder member.
    void browse(QLineEdit* field, QString& folder, const QString& title, const QString& filter);

    // Form is incomplete here; code that dereferences or deletes this pointer must see its full
    // definition.
    Form* m_form;
    QString m_certificateBrowseFolder;
    QString m_privateKeyBrowseFolder;
    OpcUa_UserTokenType m_preferredUserTokenType = OpcUa_UserTokenType_Anonymous;
    QList<OpcUa_UserTokenType> m_availableTypes; // empty: every identity
    bool m_editable = true;
};

// Without these operators, combining two flags with | gives an int, which setDisplayFlags does not
// accept.
Q_DECLARE_OPERATORS_FOR_FLAGS(QzenEndpointSettingsWidget::DisplayFlags)

#endif
