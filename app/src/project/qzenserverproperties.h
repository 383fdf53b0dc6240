// The dialog that describes one server connection of the project. The add form finds endpoints in
// the discovery tree; the edit form changes a stored setting (mode 0), a setting whose session is
// not disconnected (mode 1: endpoint fixed) or only the user identity (mode 2).
#pragma once

#include <uawidgets/qzenbasewidget.h>
#include <uawidgets/qzendiscoverysetting.h>
#include <uawidgets/qzensettingscbinterface.h>
#include <uawidgets/qzentracecbinterface.h>

#include <QDialog>
#include <QPersistentModelIndex>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QVBoxLayout;
class QzenDiscoveryWidget;
class QzenEndpointSettingsWidget;

class QzenServerProperties : public QzenBaseWidget<QDialog>, public QzenSettingsCBInterface, public QzenTraceCBInterface
{
    Q_OBJECT
public:
    enum Mode { Edit = 0, EditConnected = 1, ChangeUser = 2 };

    explicit QzenServerProperties(QWidget* parent);
    QzenServerProperties(const QzenDiscoverySetting& setting, int mode, QWidget* parent);
    ~QzenServerProperties() override;

    QzenDiscoverySetting serverConfig() const;
    bool isConnectAutomatically() const;

    QLineEdit* nameEdit() const { return m_name; }
    QComboBox* pkiCombo() const { return m_pki; }
    QzenEndpointSettingsWidget* endpointSettings() const { return m_endpoint; }
    QzenDiscoveryWidget* discoveryWidget() const { return m_discovery; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }
    QCheckBox* connectAutomatically() const { return m_connect; }

    // QzenSettingsCBInterface: the group "DiscoveryWidget" of the user settings file.
    QSettings* createSettings() override;
    void deleteSettings(QSettings* settings) override;
    QVariant settingValue(QSettings* settings, const QString& key) override;
    void setSettingValue(QSettings* settings, const QString& key, const QVariant& value) override;
    // QzenTraceCBInterface: into the application log.
    void trace(int kind, const QString& text) override;

public slots:
    void accept() override;
    void reject() override;
    void sltTabChanged(int index);
    void sltServerConfigChanged();
    void sltEndpointSelected(const QzenDiscoverySetting& setting);
    void sltEndpointActivated(const QzenDiscoverySetting& setting);

private:
    void buildForm();
    void fillPkiCombo();
    void selectPkiStore(int index);
    void connectForm();
    void loadOwnSettings();
    void saveOwnSettings();
    void moveEndpointSettings(QVBoxLayout* layout, int flags, bool limitTokenTypes);
    void showSetting(const QzenDiscoverySetting& setting);
    void showUserTokenType(OpcUa_UInt32 type);
    void keepForm();
    void restoreForm();

    QLineEdit* m_name = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_pkiLabel = nullptr;
    QComboBox* m_pki = nullptr;
    QTabWidget* m_tabs = nullptr;
    QVBoxLayout* m_discoveryLayout = nullptr;
    QVBoxLayout* m_advancedLayout = nullptr;
    QzenEndpointSettingsWidget* m_endpoint = nullptr;
    QCheckBox* m_connect = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QzenDiscoveryWidget* m_discovery = nullptr;
    bool m_edit = false;
    // The endpoint last selected: user token policies, transport profile, security level and the
    // server description come from it.
    QzenDiscoverySetting m_selected;
    // An identity the form has no button for (an issued token), kept until a button is checked.
    int m_unlistedTokenType = -1;

    // The add form is kept between uses: what it showed when last opened or accepted, restored by
    // Cancel so that the next use starts from there.
    struct Form {
        QzenDiscoverySetting selected;
        QzenDiscoverySetting shown;
        bool connect = false;
        int tab = 0;
        int filter = 0;
        QPersistentModelIndex current; // of the discovery model
        QString certificateFolder;
        QString privateKeyFolder;
    };
    Form m_kept;
};
