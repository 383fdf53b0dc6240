/*
 * Builds two dialogs in code, one for an OPC UA server and one for a COM or XML-DA server, and
 * turns what is entered into a QzenDiscoverySetting sent with sigAddServer. In the UA dialog an
 * entry picked in the discovery widget fills the endpoint form, changes to the form re-evaluate
 * the Add buttons, and add() lays the form's values over the picked entry. The COM dialog carries
 * host and ProgId in two fields of the same endpoint structure. Both write that structure through
 * changeEndpoint and setText, which look after its memory.
 */
#include "qzenaddserverdialogs.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>
#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzenendpointsettingswidget.h>
#include <uawidgets/qzensettingscbinterface.h>
#include <uawidgets/qzentracecbinterface.h>
#include <uawidgets/qzenquestions.h>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QVBoxLayout>

#include <functional>

namespace {

// Replaces the string held by a C structure. The old buffer is freed first, and an empty value
// leaves the target a null string. The UTF-8 bytes live only until the end of the statement, so
// the target must get its own copy.
void setText(OpcUa_String& target, const QString& value)
{
    OpcUa_String_Clear(&target);
    if (!value.isEmpty())
        OpcUa_String_AttachCopy(&target, value.toUtf8().constData());
}

// Replaces fields of the setting's endpoint description; the display name stays.
void changeEndpoint(QzenDiscoverySetting* setting, const std::function<void(OpcUa_EndpointDescription&)>& change)
{
    // The callback edits a private deep copy, and the setting takes the result in one call.
    // Initialize comes first so that the structure never holds stray pointers.
    OpcUa_EndpointDescription endpoint;
    OpcUa_EndpointDescription_Initialize(&endpoint);
    OpcUa_EndpointDescription_CopyTo(&setting->endpoint(), &endpoint);
    change(endpoint);
    // Saved and put back around setEndpointDescription, so a name the caller has already set
    // survives; add() relies on this.
    const QString displayName = setting->displayName;
    setting->setEndpointDescription(endpoint);
    setting->displayName = displayName;
    // A C structure has no destructor: without this call the strings and the certificate in the
    // copy would leak.
    OpcUa_EndpointDescription_Clear(&endpoint);
}

// The temporary UaString owns the characters that utf8Text points to, and fromUtf8 copies them
// before it is destroyed at the end of the statement.
QString text(const OpcUa_String& value)
{
    return QString::fromUtf8(UaString(value).utf8Text());
}

} // namespace

// ---- Add UA server ----

QzenAddUaServerDialog::QzenAddUaServerDialog(QzenApplicationInterface* application, QWidget* parent)
    : QzenBaseWidget<QDialog>(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("AddUAServerDialog"));
    setWindowTitle(tr("Add UA Server"));
    resize(719, 559);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setChildrenCollapsible(false);
    auto* left = new QWidget(splitter);
    left->setObjectName(QStringLiteral("layoutWidget"));
    auto* integration = new QVBoxLayout(left);
    integration->setObjectName(QStringLiteral("verticalLayout_integration"));
    integration->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(tr("Integration of the Server in the Address Space"), left);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(group);
    grid->setObjectName(QStringLiteral("gridLayout"));
    auto* nameLabel = new QLabel(tr("Name"), group);
    nameLabel->setObjectName(QStringLiteral("label"));
    m_name = new QLineEdit(group);
    m_name->setObjectName(QStringLiteral("lineEdit_name"));
    for (QWidget* w : {static_cast<QWidget*>(nameLabel), static_cast<QWidget*>(m_name)})
        w->setToolTip(tr("The descriptive name used for embedding the server into the address space"));
    auto* prefixLabel = new QLabel(tr("Namespace Prefix"), group);
    prefixLabel->setObjectName(QStringLiteral("label_2"));
    m_prefix = new QComboBox(group);
    m_prefix->setObjectName(QStringLiteral("comboBox_nsPrefix"));
    // The position in this list is what add() sends as the namespace prefix option: 0 for
    // ServerUri, 1 for Name. Reordering the items changes the meaning of the signal, translating
    // them does not.
    m_prefix->addItems({tr("ServerUri"), tr("Name")});
    for (QWidget* w : {static_cast<QWidget*>(prefixLabel), static_cast<QWidget*>(m_prefix)})
        w->setToolTip(tr("The prefix prepended to the server's namespaces"));
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(prefixLabel, 1, 0);
    grid->addWidget(m_prefix, 1, 1);
    integration->addWidget(group);
    m_endpoint = new QzenEndpointSettingsWidget(splitter);
    m_endpoint->setObjectName(QStringLiteral("endpointSettingsWidget"));
    splitter->addWidget(left);
    splitter->addWidget(m_endpoint);
    layout->addWidget(splitter);
    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addStretch();
    m_btnAddContinue = new QPushButton(tr("Add && Continue"), this);
    m_btnAddContinue->setObjectName(QStringLiteral("pushButton_addContinue"));
    m_btnAddContinue->setEnabled(false);
    m_btnAddClose = new QPushButton(tr("Add && Close"), this);
    m_btnAddClose->setObjectName(QStringLiteral("pushButton_addClose"));
    m_btnAddClose->setEnabled(false);
    m_btnClose = new QPushButton(tr("Close"), this);
    m_btnClose->setObjectName(QStringLiteral("pushButton_close"));
    buttons->addWidget(m_btnAddContinue);
    buttons->addWidget(m_btnAddClose);
    buttons->addWidget(m_btnClose);
    layout->addLayout(buttons);

    // Replaces the name given at the top before the geometry is restored, so restoring here and
    // saving in the destructor happen under the same object name.
    setObjectName(QStringLiteral("QzenAddUaServerDialog"));
    restoreWindowGeometry();
    const int timeout = application ? application->setting(QLatin1String(QzenSettingKey::CallTimeout)).toInt() : 0;
    // The parent serves as settings and trace callback only if it implements those interfaces;
    // otherwise, or without a parent, the casts give null pointers.
    m_discovery = new QzenDiscoveryWidget(dynamic_cast<QzenSettingsCBInterface*>(parent),
                                          dynamic_cast<QzenTraceCBInterface*>(parent), timeout, QString(), this,
                                          QzenDiscoveryModel::RootFlags(0xFF), QList<OpcUa_MessageSecurityMode>());
    m_discovery->setObjectName(QStringLiteral("discoveryWidget"));
    integration->addWidget(m_discovery);
    m_endpoint->setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(23));

    // The connections are made before the first fill at the end of the constructor, so that
    // filling the form already updates the Add buttons through sltServerConfigChanged.
    connect(m_discovery, &QzenDiscoveryWidget::endpointSelected, this, &QzenAddUaServerDialog::sltEndpointSelected);
    connect(m_discovery, &QzenDiscoveryWidget::endpointActivated, this, &QzenAddUaServerDialog::sltEndpointActivated);
    connect(m_endpoint, &QzenEndpointSettingsWidget::serverConfigChanged, this,
            &QzenAddUaServerDialog::sltServerConfigChanged);
    connect(m_name, &QLineEdit::textChanged, this, &QzenAddUaServerDialog::sltServerConfigChanged);
    connect(m_prefix, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenAddUaServerDialog::sltServerConfigChanged);
    connect(m_btnAddClose, &QPushButton::clicked, this, &QzenAddUaServerDialog::sltAddClose);
    connect(m_btnAddContinue, &QPushButton::clicked, this, &QzenAddUaServerDialog::sltAddContinue);
    // reject is virtual, so the connection reaches this class's override although it names
    // QDialog.
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::reject);
    sltEndpointSelected(m_discovery->currentServerConfig());
}

// Deletes the discovery widget while the dialog is still whole. Left to the child cleanup of the
// base class, it would go after this class's part of the object had ended, and a signal sent on
// the way out would meet a half destroyed dialog.
QzenAddUaServerDialog::~QzenAddUaServerDialog()
{
    saveWindowGeometry();
    delete m_discovery;
    m_discovery = nullptr;
}

// 87 is 23 plus 64, so the two sets of display flags differ in a single bit and the other controls
// stay as they were.
void QzenAddUaServerDialog::setReverseConnectAvailable(bool available)
{
    m_endpoint->setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(available ? 87 : 23));
}

bool QzenAddUaServerDialog::inputComplete(const QString& endpointUrl, const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("opc\\.tcp://\\S+"));
    return !name.isEmpty() && pattern.match(endpointUrl).hasMatch();
}

// Copies the whole entry into the form and so overwrites what the user had typed there. Changes
// come back through the connected signals to sltServerConfigChanged, so the Add buttons are not
// updated here.
void QzenAddUaServerDialog::sltEndpointSelected(const QzenDiscoverySetting& setting)
{
    m_name->setText(setting.displayName);
    m_endpoint->setAvailableUserTokenTypes(setting.userTokenTypes());
    m_endpoint->setEndpointUrl(text(setting.endpoint().EndpointUrl));
    m_endpoint->setReverseConnect(setting.reverseConnect);
    m_endpoint->setClientEndpointUrl(setting.clientEndpointUrl);
    m_endpoint->setServerCertificate(UaByteString(setting.endpoint().ServerCertificate));
    m_endpoint->setSecurityPolicyUri(text(setting.endpoint().SecurityPolicyUri));
    m_endpoint->setSecurityMode(setting.endpoint().SecurityMode);
    m_endpoint->setSessionName(setting.sessionName);
    m_endpoint->setUserTokenType(OpcUa_Int32(setting.userTokenType));
    m_endpoint->setUserName(setting.userName);
    m_endpoint->setPassword(setting.password);
    m_endpoint->setStorePassword(setting.storePassword);
}

// Runs for edits of the name, the prefix and the endpoint form alike, and both buttons follow the
// same test. A missing user name does not disable them; it is caught in add().
void QzenAddUaServerDialog::sltServerConfigChanged()
{
    const bool complete = inputComplete(m_endpoint->endpointUrl(), m_name->text());
    m_btnAddContinue->setEnabled(complete);
    m_btnAddClose->setEnabled(complete);
}

// Builds the setting from the picked entry and the form, stores it as recent and sends it. Returns
// false, with no signal sent, if user name authentication is chosen without a user name or if the
// discovery widget refuses the entry; sltAddClose then keeps the dialog open.
bool QzenAddUaServerDialog::add()
{
    if (m_endpoint->userTokenType() == OpcUa_UserTokenType_UserName && m_endpoint->userName().isEmpty()) {
        Qzen::warning(this, tr("No Username specified"),
                      tr("It is not possible to use User/Password authentication without setting a user name."));
        return false;
    }
    // Starting from the picked entry keeps the endpoint fields that are not replaced below; the
    // form's values are then laid over it.
    QzenDiscoverySetting setting = m_discovery->currentServerConfig();
    setting.displayName = m_name->text();
    changeEndpoint(&setting, [this](OpcUa_EndpointDescription& endpoint) {
        setText(endpoint.EndpointUrl, m_endpoint->endpointUrl());
        // The bytes that came with the picked entry are released before the form's certificate
        // takes their place, so an empty certificate in the form removes the old one.
        OpcUa_ByteString_Clear(&endpoint.ServerCertificate);
        m_endpoint->serverCertificate().copyOut(&endpoint.ServerCertificate);
        setText(endpoint.SecurityPolicyUri, m_endpoint->securityPolicyUri());
        endpoint.SecurityMode = m_endpoint->securityMode();
    });
    setting.reverseConnect = m_endpoint->isReverseConnect();
    setting.clientEndpointUrl = m_endpoint->clientEndpointUrl();
    setting.sessionName = m_endpoint->sessionName();
    setting.userTokenType = OpcUa_UInt32(m_endpoint->userTokenType());
    setting.userName = m_endpoint->userName();
    setting.password = m_endpoint->password();
    setting.storePassword = m_endpoint->isStorePassword();
    if (!m_discovery->addRecentServerConfig(setting))
        return false;
    // The entry added is the one remembered, whatever is browsed to before the dialog closes.
    m_discovery->saveSettings();
    // Sent before sltAddClose accepts the dialog, so a directly connected slot runs while the
    // dialog is still open.
    emit sigAddServer(setting, m_prefix->currentIndex());
    return true;
}

// QDialog also comes here for the window's close button. The discovery widget is told before the
// base class hides the dialog and reports the result. accept() does not pass through here.
void QzenAddUaServerDialog::reject()
{
    m_discovery->keepLastUsedNode();
    QzenBaseWidget<QDialog>::reject();
}

void QzenAddUaServerDialog::sltAddClose()
{
    if (add())
        accept();
}

// The result of add() makes no difference here: the dialog stays open with its values either way.
void QzenAddUaServerDialog::sltAddContinue()
{
    add();
}

// ---- Add COM server ----

QzenAddComServerDialog::QzenAddComServerDialog(int kind, QzenApplicationInterface*, QWidget* parent)
    : QzenBaseWidget<QDialog>(parent), m_kind(kind)
{
    // Registers the type by name so that sigAddServer can also be delivered over a queued
    // connection, which has to copy its arguments.
    qRegisterMetaType<QzenDiscoverySetting>("QzenDiscoverySetting");
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("AddCOMServerDialog"));
    setWindowTitle(tr("Add COM Server"));
    resize(720, 558);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout_3"));
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    auto* left = new QWidget(splitter);
    left->setObjectName(QStringLiteral("layoutWidget"));
    auto* integration = new QVBoxLayout(left);
    integration->setObjectName(QStringLiteral("verticalLayout_integration"));
    integration->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(tr("Integration of the Server in the Address Space"), left);
    group->setObjectName(QStringLiteral("groupBox_integration"));
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setObjectName(QStringLiteral("verticalLayout_integrationInternal"));
    auto* nameRow = new QHBoxLayout;
    nameRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    auto* nameLabel = new QLabel(tr("Name"), group);
    nameLabel->setObjectName(QStringLiteral("label"));
    m_name = new QLineEdit(group);
    m_name->setObjectName(QStringLiteral("lineEdit_name"));
    for (QWidget* w : {static_cast<QWidget*>(nameLabel), static_cast<QWidget*>(m_name)})
        w->setToolTip(tr("The descriptive name used for embedding the server into the address space"));
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(m_name);
    groupLayout->addLayout(nameRow);
    integration->addWidget(group);
    auto* right = new QWidget(splitter);
    right->setObjectName(QStringLiteral("verticalLayoutWidget"));
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setObjectName(QStringLiteral("verticalLayout"));
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* information = new QGroupBox(tr("Server Information"), right);
    information->setObjectName(QStringLiteral("groupBox_2"));
    auto* grid = new QGridLayout(information);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    auto* hostLabel = new QLabel(tr("Host Name"), information);
    hostLabel->setObjectName(QStringLiteral("label_nodeName"));
    m_nodeName = new QLineEdit(information);
    m_nodeName->setObjectName(QStringLiteral("lineEdit_nodeName"));
    for (QWidget* w : {static_cast<QWidget*>(hostLabel), static_cast<QWidget*>(m_nodeName)})
        w->setToolTip(tr("The hostname of the computer the server runs on"));
    auto* progLabel = new QLabel(tr("ProgId"), information);
    progLabel->setObjectName(QStringLiteral("label_progId"));
    m_progId = new QLineEdit(information);
    m_progId->setObjectName(QStringLiteral("lineEdit_progId"));
    for (QWidget* w : {static_cast<QWidget*>(progLabel), static_cast<QWidget*>(m_progId)})
        w->setToolTip(tr("The ProgId of the server to connect to"));
    grid->addWidget(hostLabel, 0, 0);
    grid->addWidget(m_nodeName, 0, 1);
    grid->addWidget(progLabel, 1, 0);
    grid->addWidget(m_progId, 1, 1);
    rightLayout->addWidget(information);
    rightLayout->addStretch();
    splitter->addWidget(left);
    splitter->addWidget(right);
    layout->addWidget(splitter);
    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addStretch();
    m_btnAddContinue = new QPushButton(tr("Add && Continue"), this);
    m_btnAddContinue->setObjectName(QStringLiteral("pushButton_addContinue"));
    m_btnAddContinue->setEnabled(false);
    m_btnAddClose = new QPushButton(tr("Add && Close"), this);
    m_btnAddClose->setObjectName(QStringLiteral("pushButton_addClose"));
    m_btnAddClose->setEnabled(false);
    m_btnClose = new QPushButton(tr("Close"), this);
    m_btnClose->setObjectName(QStringLiteral("pushButton_close"));
    buttons->addWidget(m_btnAddContinue);
    buttons->addWidget(m_btnAddClose);
    buttons->addWidget(m_btnClose);
    layout->addLayout(buttons);

    setObjectName(QStringLiteral("QzenAddComServerDialog"));
    restoreWindowGeometry();
    integration->addStretch();
    // One slot serves the three fields, so whichever is filled last enables the Add buttons.
    for (QLineEdit* edit : {m_name, m_nodeName, m_progId})
        connect(edit, &QLineEdit::textChanged, this, &QzenAddComServerDialog::sltServerConfigChanged);
    connect(m_btnAddClose, &QPushButton::clicked, this, &QzenAddComServerDialog::sltAddClose);
    connect(m_btnAddContinue, &QPushButton::clicked, this, &QzenAddComServerDialog::sltAddContinue);
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

// Kind 4 ignores the ProgId and the other kinds ignore the host name: name "A" with ProgId "P" and
// no host is enough for kind 1, but not for kind 4.
bool QzenAddComServerDialog::inputComplete(int kind, const QString& name, const QString& hostName, const QString& progId)
{
    if (name.isEmpty())
        return false;
    return kind == 4 ? !hostName.isEmpty() : !progId.isEmpty();
}

// The host travels in the endpoint URL and the ProgId in the application name of the server
// description. setting() writes the same two fields, so both functions have to change together.
void QzenAddComServerDialog::sltComServerSelected(const QzenDiscoverySetting& setting)
{
    m_name->setText(setting.displayName);
    m_nodeName->setText(text(setting.endpoint().EndpointUrl));
    m_progId->setText(text(setting.endpoint().Server.ApplicationName.Text));
}

void QzenAddComServerDialog::sltServerConfigChanged()
{
    const bool complete = inputComplete(m_kind, m_name->text(), m_nodeName->text(), m_progId->text());
    m_btnAddContinue->setEnabled(complete);
    m_btnAddClose->setEnabled(complete);
}

// Starts from a new setting, so only host, ProgId and display name carry values from the form. The
// kind is not included: a receiver of sigAddServer must know it from elsewhere.
QzenDiscoverySetting QzenAddComServerDialog::setting() const
{
    QzenDiscoverySetting setting;
    changeEndpoint(&setting, [this](OpcUa_EndpointDescription& endpoint) {
        setText(endpoint.EndpointUrl, m_nodeName->text());
        setText(endpoint.Server.ApplicationName.Text, m_progId->text());
    });
    setting.displayName = m_name->text();
    return setting;
}

// Makes no check of its own, because the button is enabled only while inputComplete holds.
void QzenAddComServerDialog::sltAddContinue()
{
    emit sigAddServer(setting());
}

void QzenAddComServerDialog::sltAddClose()
{
    emit sigAddServer(setting());
    accept();
}
