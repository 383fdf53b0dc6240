/*
 * Lets the user pick a server endpoint and, if wanted, the credentials for it. A selection reaches
 * sltEndpointSelected, which judges the URL and the offered token types and then calls
 * sltServerConfigChanged, which sets the OK button from the credentials; edits in the settings
 * widget enter at that second step. Accepting records the selection as a recent configuration. The
 * window geometry is read in the constructor and written in the destructor, both through the
 * settings callback, which must therefore outlive the dialog.
 */
#include <uawidgets/qzendiscoverydialog.h>
#include <uawidgets/qzenbasewidget.h>
#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzenendpointsettingswidget.h>
#include <uawidgets/qzensettingscbinterface.h>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

QzenDiscoveryDialog::QzenDiscoveryDialog(QzenSettingsCBInterface* settingsCallback,
    QzenTraceCBInterface* traceCallback, const QzenDiscoveryModel::RootFlags& rootFlags,
    const QList<OpcUa_MessageSecurityMode>& securityModes, bool showEndpointSettings)
    : QDialog(nullptr), m_settingsCallback(settingsCallback), m_traceCallback(traceCallback),
      m_showEndpointSettings(showEndpointSettings)
{
    setWindowTitle(tr("Select GDS Server"));
    discoveryWidget =
        new QzenDiscoveryWidget(settingsCallback, traceCallback, 1000, QString(), this, rootFlags, securityModes);
    discoveryWidget->setEndpointFilter(1, false, true);
    // Owned by the dialog in either case; out of the layout it stays hidden.
    endpointSettingsWidget = new QzenEndpointSettingsWidget(this);
    endpointSettingsWidget->setDisplayFlags(QzenEndpointSettingsWidget::ShowAuthenticationSettings);
    endpointSettingsWidget->setPreferredUserTokenType(OpcUa_UserTokenType_UserName);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    auto layout = new QVBoxLayout;
    layout->addWidget(discoveryWidget);
    if (showEndpointSettings)
        layout->addWidget(endpointSettingsWidget);
    else
        endpointSettingsWidget->hide();
    layout->addWidget(buttonBox);
    setLayout(layout);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QzenDiscoveryDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(discoveryWidget, &QzenDiscoveryWidget::endpointSelected, this, &QzenDiscoveryDialog::sltEndpointSelected);
    connect(endpointSettingsWidget, &QzenEndpointSettingsWidget::serverConfigChanged, this,
        &QzenDiscoveryDialog::sltServerConfigChanged);
    // Applies the rules to the selection present at the start, so OK has its proper state before
    // any signal arrives.
    sltEndpointSelected(discoveryWidget->currentServerConfig());
    QSettings* settings = m_settingsCallback->createSettings();
    m_storedGeometry = m_settingsCallback->settingValue(settings, "Geometry").toByteArray();
    // restoreGeometry returns false for an empty or unreadable array, so the property marks only a
    // geometry that was really restored.
    if (restoreGeometry(m_storedGeometry))
        setProperty(Qzen::GeometryRestoredProperty, true);
    m_settingsCallback->deleteSettings(settings);
}

QzenDiscoveryDialog::~QzenDiscoveryDialog()
{
    // A dialog never shown has no geometry of the user's; an unchanged one is not written again.
    const QByteArray geometry = saveGeometry();
    if (!m_shown || geometry == m_storedGeometry)
        return;
    QSettings* settings = m_settingsCallback->createSettings();
    m_settingsCallback->setSettingValue(settings, "Geometry", geometry);
    m_settingsCallback->deleteSettings(settings);
}

void QzenDiscoveryDialog::showEvent(QShowEvent* event)
{
    m_shown = true;
    QDialog::showEvent(event);
}

void QzenDiscoveryDialog::reject()
{
    // Cancelled: the entries browsed to are not remembered.
    discoveryWidget->keepLastUsedNode();
    QDialog::reject();
}

void QzenDiscoveryDialog::sltEndpointSelected(const QzenDiscoverySetting& setting)
{
    const QString url = QString::fromUtf8(UaString(&setting.endpoint().EndpointUrl).utf8Text());
    static const QRegularExpression tcp("^opc\\.tcp://.+", QRegularExpression::CaseInsensitiveOption);
    // Both conditions must hold: an https endpoint fails, and so does an opc.tcp one that offers
    // Anonymous alone. The pattern wants at least one character after the slashes, so a bare
    // scheme fails too.
    const bool acceptable = tcp.match(url).hasMatch() && setting.userTokenTypes().contains(OpcUa_UserTokenType_UserName);
    QPushButton* ok = buttonBox->button(QDialogButtonBox::Ok);
    if (!acceptable)
    {
        endpointSettingsWidget->setEnabled(false);
        ok->setEnabled(false);
        return;
    }
    endpointSettingsWidget->setEnabled(true);
    // Of user name and anonymous, only what the endpoint offers.
    QList<OpcUa_UserTokenType> types{OpcUa_UserTokenType_UserName};
    if (setting.userTokenTypes().contains(OpcUa_UserTokenType_Anonymous))
        types.append(OpcUa_UserTokenType_Anonymous);
    endpointSettingsWidget->setAvailableUserTokenTypes(types);
    // Comes last, so that OK follows the token type in force once the new list is set.
    sltServerConfigChanged();
}

void QzenDiscoveryDialog::sltServerConfigChanged()
{
    QPushButton* ok = buttonBox->button(QDialogButtonBox::Ok);
    const OpcUa_UserTokenType type = endpointSettingsWidget->userTokenType();
    // With the settings hidden there is nothing to fill in here, so an acceptable endpoint is
    // enough. With them shown, a user name needs a password beside it; a type other than these two
    // leaves the button as it was.
    if (!m_showEndpointSettings || type == OpcUa_UserTokenType_Anonymous)
        ok->setEnabled(true);
    else if (type == OpcUa_UserTokenType_UserName)
        ok->setEnabled(!endpointSettingsWidget->userName().isEmpty() && !endpointSettingsWidget->password().isEmpty());
}

void QzenDiscoveryDialog::accept()
{
    discoveryWidget->addRecentServerConfig(discoveryWidget->currentServerConfig());
    QDialog::accept();
}
