/*
 * Provides the dialog in which a server connection is set up, either as an add form with a
 * discovery tree and two tabs or as a plain edit form. Both constructors call buildForm first and
 * differ in how they fill and arrange the same widgets. A single endpoint form serves both tabs
 * and is moved between their layouts, so typed values survive a tab change. serverConfig reads the
 * widgets back on top of m_selected, which supplies the endpoint data the form does not show. The
 * add form keeps a snapshot: accepting renews it, cancelling goes back to it, so the dialog object
 * can be opened again.
 */
#include "qzenserverproperties.h"

#include "../shell/dialoggeometry_p.h"

#include <uawidgets/qzenuastring.h>
#include <app/qzenapplicationinterface.h>
#include <app/qzencertificatemanager.h>
#include <app/qzencertificatemanagerdialog.h>
#include <app/qzenpkistoremanager.h>
#include <uabase/uabytestring.h>
#include <uabase/uastructurecore.h>
#include <uabase/uastring.h>
#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzenendpointsettingswidget.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QSettings>
#include <app/qzenusersettings.h>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The parts of the endpoint form to display: the first set for the Discovery tab, the second for
// the Advanced tab and for editing, the third for changing only the user.
constexpr int DiscoveryFlags = 36;
constexpr int AllFlags = 127;
constexpr int ChangeUserFlags = 52;

// The old string is released first, or its memory would leak. The target gets its own copy of the
// UTF-8 bytes, so it does not depend on the local array, and its owner has to clear it.
void setString(OpcUa_String& target, const QString& text)
{
    OpcUa_String_Clear(&target);
    const QByteArray utf8 = text.toUtf8();
    OpcUa_String_AttachCopy(&target, utf8.constData());
}

QList<OpcUa_UserTokenType> tokenTypes(const QzenDiscoverySetting& setting)
{
    return setting.userTokenTypes();
}

} // namespace

// Creates the widgets for both constructors and lays them out for the add form; the edit
// constructor replaces that layout. The form's change signals are connected later, by connectForm,
// so that a constructor can fill the fields first.
void QzenServerProperties::buildForm()
{
    setObjectName(QStringLiteral("ServerProperties"));
    resize(407, 495);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_3"));
    const QString nameHelp = tr("<b>Configuration Name</b><br>The unique name of the current configuration.");
    m_nameLabel = new QLabel(tr("Configuration Name"), this);
    m_nameLabel->setObjectName(QStringLiteral("label_ConfigurationName"));
    m_nameLabel->setWhatsThis(nameHelp);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("lineEdit_Name"));
    m_name->setWhatsThis(nameHelp);
    m_pkiLabel = new QLabel(tr("PKI Store"), this);
    m_pkiLabel->setObjectName(QStringLiteral("label_PKI"));
    m_pki = new QComboBox(this);
    m_pki->setObjectName(QStringLiteral("comboBox_PKI"));
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabWidget"));
    auto* discoveryTab = new QWidget(m_tabs);
    discoveryTab->setObjectName(QStringLiteral("tab_Discovery"));
    m_discoveryLayout = new QVBoxLayout(discoveryTab);
    m_discoveryLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    m_endpoint = new QzenEndpointSettingsWidget(discoveryTab);
    // The line edits are found by their object names inside the endpoint widget; a name that is
    // not found is skipped.
    for (const char* name : {"lineEdit_EndpointUrl", "lineEdit_ClientEndpointUrl"})
        if (auto* edit = m_endpoint->findChild<QLineEdit*>(QLatin1String(name)))
            kestrova::widenToText(edit);
    m_endpoint->setObjectName(QStringLiteral("endpointSettingsWidget"));
    m_discoveryLayout->addWidget(m_endpoint);
    auto* advancedTab = new QWidget(m_tabs);
    advancedTab->setObjectName(QStringLiteral("tab_Advanced"));
    m_advancedLayout = new QVBoxLayout(advancedTab);
    m_advancedLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_tabs->addTab(discoveryTab, tr("Discovery"));
    m_tabs->addTab(advancedTab, tr("Advanced"));
    m_tabs->setCurrentIndex(0);
    m_connect = new QCheckBox(tr("Connect Automatically"), this);
    m_connect->setObjectName(QStringLiteral("checkBox_ConnectAutomatically"));
    m_connect->setWhatsThis(
        tr("<b>Connect Automatically</b><br>If selected, the connection to the server will be established on OK."));
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    grid->addWidget(m_nameLabel, 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(m_pkiLabel, 1, 0);
    grid->addWidget(m_pki, 1, 1);
    grid->addWidget(m_tabs, 2, 0, 1, 2);
    grid->addWidget(m_connect, 3, 0, 1, 2);
    grid->addWidget(m_buttons, 4, 0, 1, 2);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QzenServerProperties::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QzenServerProperties::reject);
    // OK stays disabled until sltServerConfigChanged finds a name and a usable URL.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    fillPkiCombo();
}

// Fills the list so that the row equals the PKI store index: row 0 is the own store and row i + 1
// is GDS store i. serverConfig and selectPkiStore use the row directly as the index.
void QzenServerProperties::fillPkiCombo()
{
    m_pki->addItem(tr("Default"));
    QzenPkiStoreManager* own = QzenPkiStoreManager::store(0);
    const QList<QzenPkiStoreManager*> stores = own ? own->gdsStores() : QList<QzenPkiStoreManager*>();
    for (int i = 0; i < stores.size(); ++i) {
        // Usable once the GDS issued the store's certificate (as the discovery tree lists it); then
        // named by the GDS's configured name, else by its number.
        QzenPkiStoreManager* pki = stores.at(i);
        const QzenGdsStoreState state = QzenCertificateManager::gdsStoreState(
            QzenCertificateManagerDialog::gdsSettingsPrefix(i + 1), pki ? pki->certificateFile() : QString());
        const bool usable = pki && !pki->certificate().isNull() && state.hasCertificate;
        m_pki->addItem(tr("GDS Server %1").arg(usable && !state.name.isEmpty() ? state.name : QString::number(i + 1)));
        // An unusable store is disabled, not left out, because a missing row would shift the
        // indices after it. If the first of two stores is unusable, row 1 is greyed out and the
        // second store still has row 2.
        if (!usable)
            if (auto* model = qobject_cast<QStandardItemModel*>(m_pki->model()))
                model->item(i + 1)->setEnabled(false);
    }
}

// A negative index clears the selection. An index beyond the list falls back to row 0: with 3
// rows, 2 selects the last one and 5 selects "Default". serverConfig makes up for that fallback
// when a stored setting is edited.
void QzenServerProperties::selectPkiStore(int index)
{
    if (index < 0)
        m_pki->setCurrentIndex(-1);
    else
        m_pki->setCurrentIndex(index < m_pki->count() ? index : 0);
}

// In the edit constructor this must come after the fields are filled, since the token type signal
// would wipe the identity that showUserTokenType remembers.
void QzenServerProperties::connectForm()
{
    connect(m_name, &QLineEdit::textChanged, this, &QzenServerProperties::sltServerConfigChanged);
    // A button the user (or a picked endpoint) checks replaces an identity the form has no button for.
    connect(m_endpoint, &QzenEndpointSettingsWidget::userTokenTypeChanged, this, [this] { m_unlistedTokenType = -1; });
    connect(m_endpoint, &QzenEndpointSettingsWidget::serverConfigChanged, this,
        &QzenServerProperties::sltServerConfigChanged);
    connect(m_pki, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &QzenServerProperties::sltServerConfigChanged);
    connect(m_tabs, &QTabWidget::currentChanged, this, &QzenServerProperties::sltTabChanged);
}

// Builds the add form. The tree is created after buildForm because it goes into that form's
// layout, and the snapshot is taken last, so that it includes the loaded settings.
QzenServerProperties::QzenServerProperties(QWidget* parent) : QzenBaseWidget<QDialog>(parent)
{
    buildForm();
    setWindowTitle(tr("Add Server"));
    m_nameLabel->setMinimumWidth(0);
    QzenApplicationInterface* app = QzenApplicationInterface::processInterface();
    // Without the application interface the timeout passed on is 0.
    const unsigned int timeout = app ? app->setting(QStringLiteral("General.DiscoveryTimeout")).toUInt() : 0;
    QString applicationUri;
    if (QzenPkiStoreManager* own = QzenPkiStoreManager::store(0))
        applicationUri = QString::fromUtf8(own->certificate().extensionInfo().uri.utf8Text());
    QVector<QzenGdsStore> gdsStores;
    // Collects the GDS stores by the same test as fillPkiCombo, so tree and list agree on which
    // are usable. The index is i + 1 here too, since 0 is the own store.
    if (QzenPkiStoreManager* own = QzenPkiStoreManager::store(0))
        for (int i = 0; i < own->gdsStores().size(); ++i) {
            // As the certificate manager reports the store: usable once the GDS issued its
            // certificate, with the GDS's name and URL.
            QzenPkiStoreManager* pki = own->gdsStores().at(i);
            const QzenGdsStoreState state = QzenCertificateManager::gdsStoreState(
                QzenCertificateManagerDialog::gdsSettingsPrefix(i + 1), pki ? pki->certificateFile() : QString());
            QzenGdsStore store;
            store.hasCertificate = pki && !pki->certificate().isNull() && state.hasCertificate;
            store.gdsName = state.name;
            store.gdsUrl = state.url;
            store.pkiStoreIndex = i + 1;
            gdsStores.append(store);
        }
    m_discovery = new QzenDiscoveryWidget(this, this, int(timeout), applicationUri, this,
        QzenDiscoveryModel::RootFlags(255), QList<OpcUa_MessageSecurityMode>(), gdsStores);
    // Position 0 puts the tree above the endpoint form, which buildForm has already added.
    m_discoveryLayout->insertWidget(0, m_discovery);
    connectForm();
    connect(m_discovery, &QzenDiscoveryWidget::endpointSelected, this, &QzenServerProperties::sltEndpointSelected);
    connect(m_discovery, &QzenDiscoveryWidget::endpointActivated, this, &QzenServerProperties::sltEndpointActivated);
    // Set directly, because the tab signal that otherwise sets the flags is not emitted for the
    // tab shown at the start.
    m_endpoint->setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(DiscoveryFlags));
    // Fills the form from the tree's current row; if that is no endpoint, the form stays empty.
    sltEndpointSelected(m_discovery->currentServerConfig());
    restoreWindowGeometry();
    loadOwnSettings();
    keepForm();
}

// Builds the edit form from a stored setting, which also becomes m_selected, the base for
// serverConfig. The mode decides what is shown and whether it can be edited; a mode not tested
// below gets the flags for changing the user.
QzenServerProperties::QzenServerProperties(const QzenDiscoverySetting& setting, int mode, QWidget* parent)
    : QzenBaseWidget<QDialog>(parent), m_edit(true), m_selected(setting)
{
    buildForm();
    setWindowTitle(tr("Server Settings - %1").arg(setting.displayName));
    m_name->setText(setting.displayName);
    const OpcUa_EndpointDescription& endpoint = setting.endpoint();
    m_endpoint->setEndpointUrl(Qzen::toQString(endpoint.EndpointUrl));
    m_endpoint->setReverseConnect(setting.reverseConnect);
    m_endpoint->setClientEndpointUrl(setting.reverseConnect ? setting.clientEndpointUrl : QString());
    m_endpoint->setServerCertificate(UaByteString(endpoint.ServerCertificate));
    m_endpoint->setSessionName(setting.sessionName);
    m_endpoint->setSecurityPolicyUri(Qzen::toQString(endpoint.SecurityPolicyUri));
    m_endpoint->setSecurityMode(UaStructureCore::enumValue(endpoint.SecurityMode));
    showUserTokenType(setting.userTokenType);
    selectPkiStore(setting.pkiStoreIndex);
    int flags = ChangeUserFlags;
    // A connected server's settings are shown in full but locked, the PKI store included.
    if (mode == EditConnected) {
        m_endpoint->setEditable(false);
        m_pki->setEnabled(false);
        flags = AllFlags;
    } else if (mode == ChangeUser) {
        setWindowTitle(tr("Change User - %1").arg(setting.displayName));
    } else if (mode == Edit) {
        flags = AllFlags;
    }
    m_endpoint->setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(flags));
    m_endpoint->setUserName(setting.userName);
    m_endpoint->setPassword(setting.password);
    m_endpoint->setStorePassword(setting.storePassword);
    m_endpoint->setCertificateFile(setting.certificateFile);
    m_endpoint->setPrivateKeyFile(setting.privateKeyFile);

    // The edit form: no tabs, the endpoint form below the name and store.
    m_tabs->hide();
    m_connect->hide();
    // A widget accepts a new layout only after the old one is gone. Deleting the layout leaves the
    // widgets alive, as they belong to the dialog.
    delete layout();
    auto* column = new QVBoxLayout;
    if (mode != ChangeUser) {
        auto* group = new QGroupBox(tr("Configuration"), this);
        auto* grid = new QGridLayout(group);
        m_nameLabel->setMinimumWidth(120);
        grid->addWidget(m_nameLabel, 0, 0);
        grid->addWidget(m_name, 0, 1);
        grid->addWidget(m_pkiLabel, 1, 0);
        grid->addWidget(m_pki, 1, 1);
        column->addWidget(group);
    } else {
        // These widgets are in no layout now and would lie over the form if they stayed visible.
        // They keep their values, which serverConfig and the check for the OK button still read.
        for (QWidget* hidden : {static_cast<QWidget*>(m_nameLabel), static_cast<QWidget*>(m_name),
                 static_cast<QWidget*>(m_pkiLabel), static_cast<QWidget*>(m_pki)})
            hidden->hide();
    }
    // The form was a child of the discovery tab and would remain invisible inside the hidden tab
    // widget.
    m_endpoint->setParent(this);
    column->addWidget(m_endpoint);
    column->addStretch(1);
    column->addWidget(m_buttons);
    setLayout(column);
    // The object name is the settings group, so it has to change before loadOwnSettings; the edit
    // form thus keeps its values apart from the add form's.
    setObjectName(QStringLiteral("EditServerProperties"));
    connectForm();
    // The fields were filled before their signals were connected, so the state of OK is worked out
    // once by hand.
    sltServerConfigChanged();
    restoreWindowGeometry();
    loadOwnSettings();
}

QzenServerProperties::~QzenServerProperties()
{
    // The tree was given this dialog at construction, so it is deleted while the dialog is still
    // whole. Left to the QWidget destructor, it would go only after this class's part had been
    // destroyed.
    delete m_discovery;
    m_discovery = nullptr;
    saveWindowGeometry();
}

// Reads the group named after the object, so the caller must have set the name. saveOwnSettings
// writes the same three keys.
void QzenServerProperties::loadOwnSettings()
{
    QzenSettings settings;
    settings.beginGroup(objectName());
    m_connect->setChecked(settings.value(QStringLiteral("ConnectAutomatically"), false).toBool());
    m_endpoint->setCertificateBrowseFolder(settings.value(QStringLiteral("CertificateFilePath")).toString());
    m_endpoint->setPrivateKeyBrowseFolder(settings.value(QStringLiteral("PrivateKeyFilePath")).toString());
}

void QzenServerProperties::saveOwnSettings()
{
    QzenSettings settings;
    settings.beginGroup(objectName());
    settings.setValue(QStringLiteral("ConnectAutomatically"), m_connect->isChecked());
    settings.setValue(QStringLiteral("CertificateFilePath"), m_endpoint->certificateBrowseFolder());
    settings.setValue(QStringLiteral("PrivateKeyFilePath"), m_endpoint->privateKeyBrowseFolder());
}

// Copies the description from m_selected, overwrites what the form shows, and adds the remaining
// fields from the widgets. Nothing in the dialog is changed, so it can be called at any time, as
// keepForm does.
QzenDiscoverySetting QzenServerProperties::serverConfig() const
{
    OpcUa_EndpointDescription endpoint;
    // CopyTo needs an initialized target, since it would otherwise work on random pointers.
    OpcUa_EndpointDescription_Initialize(&endpoint);
    OpcUa_EndpointDescription_CopyTo(&m_selected.endpoint(), &endpoint);
    // A typed URL leaves the description of the server picked before behind: its DiscoveryUrls
    // would lead a failed connect to that other server.
    if (m_endpoint->endpointUrl() != Qzen::toQString(endpoint.EndpointUrl)) {
        OpcUa_ApplicationDescription_Clear(&endpoint.Server);
        OpcUa_ApplicationDescription_Initialize(&endpoint.Server);
    }
    setString(endpoint.EndpointUrl, m_endpoint->endpointUrl());
    // The copied certificate is released before the one from the form takes its place, or its
    // memory would leak.
    OpcUa_ByteString_Clear(&endpoint.ServerCertificate);
    OpcUa_ByteString_CopyTo(static_cast<const OpcUa_ByteString*>(m_endpoint->serverCertificate()),
        &endpoint.ServerCertificate);
    setString(endpoint.SecurityPolicyUri, m_endpoint->securityPolicyUri());
    endpoint.SecurityMode = m_endpoint->securityMode();
    QzenDiscoverySetting setting;
    setting.setEndpointDescription(endpoint);
    // The local description owns its strings and bytes, so they are freed here, after the setting
    // has received them.
    OpcUa_EndpointDescription_Clear(&endpoint);
    setting.displayName = m_name->text();
    setting.reverseConnect = m_endpoint->isReverseConnect();
    setting.clientEndpointUrl = setting.reverseConnect ? m_endpoint->clientEndpointUrl() : QString();
    setting.sessionName = m_endpoint->sessionName();
    // An identity without a button in the form wins over the checked button, so that saving an
    // untouched form does not change it.
    setting.userTokenType = m_unlistedTokenType >= 0 ? OpcUa_UInt32(m_unlistedTokenType)
                                                     : OpcUa_UInt32(m_endpoint->userTokenType());
    setting.userName = m_endpoint->userName();
    setting.password = m_endpoint->password();
    setting.storePassword = m_endpoint->isStorePassword();
    setting.certificateFile = m_endpoint->certificateFile();
    setting.privateKeyFile = m_endpoint->privateKeyFile();
    setting.pkiStoreIndex = m_pki->currentIndex();
    // A stored store the list lacks (its GDS store gone) shows as "Default" and connects so; left
    // there, the stored index is kept.
    if (m_edit && m_selected.pkiStoreIndex >= m_pki->count() && setting.pkiStoreIndex == 0)
        setting.pkiStoreIndex = m_selected.pkiStoreIndex;
    return setting;
}

bool QzenServerProperties::isConnectAutomatically() const
{
    return m_connect->isChecked();
}

void QzenServerProperties::sltServerConfigChanged()
{
    static const QRegularExpression tcp(QStringLiteral("^opc\\.tcp://.+"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression web(QStringLiteral("^https?://.+"), QRegularExpression::CaseInsensitiveOption);
    const QString url = m_endpoint->endpointUrl();
    m_buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(!m_name->text().isEmpty() && (tcp.match(url).hasMatch() || web.match(url).hasMatch()));
}

void QzenServerProperties::sltEndpointSelected(const QzenDiscoverySetting& setting)
{
    // A row that is no endpoint (a folder, a discovery server) has nothing to show: the form keeps
    // what the user typed or picked before.
    if (Qzen::toQString(setting.endpoint().EndpointUrl).isEmpty())
        return;
    // m_selected has to follow the row, as serverConfig takes the parts of the description that
    // are not shown from it. The token types on offer are set before showSetting checks one of
    // them.
    m_selected = setting;
    m_endpoint->setAvailableUserTokenTypes(tokenTypes(setting));
    showSetting(setting);
    // A negative index means that the row names no store; the one chosen in the list then stays.
    if (setting.pkiStoreIndex >= 0)
        selectPkiStore(setting.pkiStoreIndex);
}

// Writes a setting into the form only. m_selected, the offered token types and the PKI store are
// left alone, so callers set those themselves.
void QzenServerProperties::showSetting(const QzenDiscoverySetting& setting)
{
    m_name->setText(setting.displayName);
    const OpcUa_EndpointDescription& endpoint = setting.endpoint();
    m_endpoint->setEndpointUrl(Qzen::toQString(endpoint.EndpointUrl));
    m_endpoint->setReverseConnect(setting.reverseConnect);
    m_endpoint->setClientEndpointUrl(setting.reverseConnect ? setting.clientEndpointUrl : QString());
    m_endpoint->setServerCertificate(UaByteString(endpoint.ServerCertificate));
    m_endpoint->setSecurityPolicyUri(Qzen::toQString(endpoint.SecurityPolicyUri));
    m_endpoint->setSecurityMode(UaStructureCore::enumValue(endpoint.SecurityMode));
    m_endpoint->setSessionName(setting.sessionName);
    showUserTokenType(setting.userTokenType);
    m_endpoint->setUserName(setting.userName);
    m_endpoint->setPassword(setting.password);
    m_endpoint->setStorePassword(setting.storePassword);
    m_endpoint->setCertificateFile(setting.certificateFile);
    m_endpoint->setPrivateKeyFile(setting.privateKeyFile);
}

// Remembers a type that lies beyond the certificate type, the last one the form is taken to list:
// 3 is kept as 3 and returned by serverConfig, while 1 gives -1, meaning that the button counts.
// Values above INT_MAX do not fit the int and also give -1. The member is set last, since checking
// a button can emit the signal that resets it.
void QzenServerProperties::showUserTokenType(OpcUa_UInt32 type)
{
    m_endpoint->setUserTokenType(OpcUa_Int32(type));
    m_unlistedTokenType = type > OpcUa_UInt32(OpcUa_UserTokenType_Certificate) && type <= OpcUa_UInt32(INT_MAX) ? int(type) : -1;
}

// Takes the snapshot that restoreForm returns to. The edit form has no tree to record and is
// skipped.
void QzenServerProperties::keepForm()
{
    if (m_edit)
        return;
    m_kept.selected = m_selected;
    m_kept.shown = serverConfig();
    m_kept.connect = m_connect->isChecked();
    m_kept.tab = m_tabs->currentIndex();
    m_kept.filter = m_discovery->filterComboBox()->currentIndex();
    // Kept as an index of the source model, because rows of the proxy change with the filter.
    m_kept.current = m_discovery->proxy()->mapToSource(m_discovery->treeView()->currentIndex());
    m_kept.certificateFolder = m_endpoint->certificateBrowseFolder();
    m_kept.privateKeyFolder = m_endpoint->privateKeyBrowseFolder();
}

// Puts back the snapshot in an order that matters: tree, m_selected, tab, token types, then the
// fields. Each earlier step can change what a later one sets.
void QzenServerProperties::restoreForm()
{
    if (m_edit)
        return;
    // The tree first: a new current entry fills the form, which is then set back as it was.
    m_discovery->filterComboBox()->setCurrentIndex(m_kept.filter);
    QItemSelectionModel* selection = m_discovery->treeView()->selectionModel();
    if (m_kept.current.isValid())
        selection->setCurrentIndex(
            m_discovery->proxy()->mapFromSource(m_kept.current), QItemSelectionModel::ClearAndSelect);
    else
        selection->clear();
    // Set after the selection, which may have replaced it through sltEndpointSelected.
    m_selected = m_kept.selected;
    m_tabs->setCurrentIndex(m_kept.tab);
    // Needed even after the tab was set, because no signal comes if the tab is unchanged. As in
    // sltTabChanged, only the Discovery tab limits the types to those of the endpoint; the empty
    // list stands for no limit.
    m_endpoint->setAvailableUserTokenTypes(
        m_tabs->currentIndex() == 0 ? tokenTypes(m_selected) : QList<OpcUa_UserTokenType>());
    showSetting(m_kept.shown);
    // Separate, because showSetting does not touch the store list.
    selectPkiStore(m_kept.shown.pkiStoreIndex);
    m_connect->setChecked(m_kept.connect);
    m_endpoint->setCertificateBrowseFolder(m_kept.certificateFolder);
    m_endpoint->setPrivateKeyBrowseFolder(m_kept.privateKeyFolder);
}

void QzenServerProperties::sltEndpointActivated(const QzenDiscoverySetting&)
{
    // The double click stands for OK: not while OK is disabled (no name, a URL the connect cannot use).
    if (m_buttons->button(QDialogButtonBox::Ok)->isEnabled())
        accept();
}

// Moves the one endpoint form into the given tab's layout; addWidget takes it out of the other
// tab. The token type is read before the list of types is replaced and set again afterwards, since
// a new list may change the checked button.
void QzenServerProperties::moveEndpointSettings(QVBoxLayout* layout, int flags, bool limitTokenTypes)
{
    m_endpoint->setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(flags));
    layout->addWidget(m_endpoint);
    const OpcUa_UserTokenType type = m_endpoint->userTokenType();
    m_endpoint->setAvailableUserTokenTypes(limitTokenTypes ? tokenTypes(m_selected) : QList<OpcUa_UserTokenType>());
    m_endpoint->setUserTokenType(type);
}

void QzenServerProperties::sltTabChanged(int index)
{
    if (index == 0)
        moveEndpointSettings(m_discoveryLayout, DiscoveryFlags, true);
    else if (index == 1)
        moveEndpointSettings(m_advancedLayout, AllFlags, false);
}

// In the add form the entry must first be taken into the recent servers; if that fails, the dialog
// stays open and nothing is saved. The new snapshot makes a later cancel return to the accepted
// state.
void QzenServerProperties::accept()
{
    if (!m_edit && m_discovery && !m_discovery->addRecentServerConfig(serverConfig()))
        return;
    // Only an accepted dialog keeps its choices; Cancel leaves the stored ones.
    saveOwnSettings();
    keepForm();
    QDialog::accept();
}

void QzenServerProperties::reject()
{
    // Restored before closing, so the next opening starts from the last accepted or initial state.
    restoreForm();
    QDialog::reject();
}

// The discovery widgets' settings live in the user settings store: no settings object is needed.
QSettings* QzenServerProperties::createSettings()
{
    return nullptr;
}

// Nothing to free, as createSettings returns null.
void QzenServerProperties::deleteSettings(QSettings*) {}

// The prefix keeps the tree's keys in a group of their own: a key "X" is read from
// "DiscoveryWidget/X". setSettingValue must use the same prefix, or stored values would not be
// found again.
QVariant QzenServerProperties::settingValue(QSettings*, const QString& key)
{
    return QzenSettings().value(QStringLiteral("DiscoveryWidget/") + key);
}

void QzenServerProperties::setSettingValue(QSettings*, const QString& key, const QVariant& value)
{
    QzenSettings().setValue(QStringLiteral("DiscoveryWidget/") + key, value);
}

// Translates the tree's message kind into a log level: 2 becomes 100, 1 becomes 50, and any other
// value 30. Without an application interface the message is dropped.
void QzenServerProperties::trace(int kind, const QString& text)
{
    if (QzenApplicationInterface* app = QzenApplicationInterface::processInterface())
        app->log(kind == 2 ? 100 : kind == 1 ? 50 : 30, text, -1, tr("DiscoveryWidget"));
}
