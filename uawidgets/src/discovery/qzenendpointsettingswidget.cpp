/*
 * Builds, in code, a form for editing how a client connects to an OPC UA server: endpoint URL,
 * reverse connect, security, user identity and session name. The controls themselves hold the
 * values: getters read them and setters write to them, so a change made by code runs through the
 * same slots as a user's edit, except where signals are blocked. The slots adjust dependent
 * controls and report the change through a specific signal and the general serverConfigChanged.
 * Which identity controls are usable depends on the checked button, the offered token types and
 * m_editable.
 */
#include <uawidgets/qzenendpointsettingswidget.h>
#include <uawidgets/qzenbuttonkeys.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenwidgetbytestring.h>

#include <opcua_crypto.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QToolButton>
#include <QRegularExpression>
#include <QUrl>

#include <uawidgets/qzenendpointurl.h>
#include <QVBoxLayout>

#include <type_traits>

namespace {

// The security policies the policy box lists; an entry after them holds a stored policy it does not list.
constexpr int ListedPolicies = 6;

// Looks the text up under a fixed translation context, not the class name that tr() uses. A text
// without a translation comes back as it is.
QString ui(const char* text)
{
    return QCoreApplication::translate("EndpointSettingsWidget", text);
}

// Returns the widget it was given, so that creating, naming and storing fit in one expression.
template <class W>
W* named(W* widget, const char* name, const char* tip = nullptr)
{
    widget->setObjectName(QLatin1String(name));
    // Layouts are also named through here, and they are QObjects without a tool tip. The
    // compile-time test keeps setToolTip from being compiled for them.
    if constexpr (std::is_base_of<QWidget, W>::value)
    {
        if (tip)
            widget->setToolTip(ui(tip));
    }
    return widget;
}

// A minimum width of 0 lets a label shrink to its text; the default of 120 aligns the label
// columns of the separate group boxes.
QLabel* label(const char* name, const char* text, const char* tip, int minimumWidth = 120)
{
    auto l = named(new QLabel(ui(text)), name, tip);
    l->setMinimumWidth(minimumWidth);
    l->setWordWrap(true);
    return l;
}

// A label and its line edit, disabled until its identity is chosen, in one row of the grid.
QLineEdit* identityField(QGridLayout* grid, int row, const char* labelName, const char* text, const char* editName,
    const char* tip)
{
    // Column 0 stays free for the radio button that spans the identity's rows, and column 3 for
    // the store box or a browse button.
    grid->addWidget(label(labelName, text, tip, 0), row, 1);
    auto edit = named(new QLineEdit, editName, tip);
    edit->setEnabled(false);
    grid->addWidget(edit, row, 2);
    return edit;
}

// Starts disabled like the fields beside it; sltCertificateToggled and updateIdentityEnabled turn
// it on.
QToolButton* browseButton(QGridLayout* grid, int row, const char* name, const char* tip)
{
    auto button = named(new QToolButton, name, tip);
    button->setText("...");
    button->setEnabled(false);
    Qzen::clickOnReturn(button);
    grid->addWidget(button, row, 3);
    return button;
}

QFrame* line(const char* name)
{
    auto f = named(new QFrame, name);
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

// The title is translated here, while whatsThis must arrive already translated.
QGroupBox* group(const char* name, const char* title, const QString& whatsThis)
{
    auto g = named(new QGroupBox(ui(title)), name);
    g->setWhatsThis(whatsThis);
    return g;
}

} // namespace

// Plain pointers to the controls. The Qt parent chain owns the widgets and the layout, so deleting
// a Form frees just this table.
struct QzenEndpointSettingsWidget::Form
{
    QVBoxLayout* mainLayout;
    QGroupBox* groupBox_ServerInformation;
    QLineEdit* lineEdit_EndpointUrl;
    QLabel* label_ReverseConnect;
    QCheckBox* checkBox_ReverseConnect;
    QWidget* widget_ReverseConnect;
    QLineEdit* lineEdit_ClientEndpointUrl;
    QLineEdit* lineEdit_Hostname;
    QCheckBox* checkBox_OverrideHostname;
    QSpinBox* spinBox_Port;
    QzenEditWidgetByteString* editWidget_ServerCertificate;
    QGroupBox* groupBox_SecuritySettings;
    QComboBox* comboBox_SecurityPolicy;
    QComboBox* comboBox_SecurityMode;
    QGroupBox* groupBox_AuthenticationSettings;
    QRadioButton* radioButton_Anonymous;
    QRadioButton* radioButton_Username;
    QRadioButton* radioButton_Certificate;
    QLineEdit* lineEdit_UserName;
    QCheckBox* checkBox_StorePassword;
    QLineEdit* lineEdit_Password;
    QLineEdit* lineEdit_Certificate;
    QToolButton* toolButton_Certificate;
    QLineEdit* lineEdit_PrivateKey;
    QToolButton* toolButton_PrivateKey;
    QGroupBox* groupBox_SessionSettings;
    QLineEdit* lineEdit_SessionName;
};

QzenEndpointSettingsWidget::QzenEndpointSettingsWidget(QWidget* parent, Qt::WindowFlags f)
    : QWidget(parent, f), m_form(new Form)
{
    // Registering the enum types lets signals carry them through queued connections, which have to
    // copy their arguments by type.
    qRegisterMetaType<OpcUa_MessageSecurityMode>("OpcUa_MessageSecurityMode");
    qRegisterMetaType<OpcUa_UserTokenType>("OpcUa_UserTokenType");
    // The pointers in Form have no defined value until buildForm sets them, so this has to run
    // before anything that reads m_form.
    buildForm();
    Form& u = *m_form;
    // The text is what the user sees, and the URI is stored as item data, which is what
    // securityPolicyUri returns. None has to stay first, because sltSecurityPolicyChanged treats
    // index 0 as the unsecured policy.
    const struct { const char* text; const char* uri; } policies[] = {{"None", OpcUa_SecurityPolicy_None},
        {"Basic128Rsa15", OpcUa_SecurityPolicy_Basic128Rsa15}, {"Basic256", OpcUa_SecurityPolicy_Basic256},
        {"Basic256Sha256", OpcUa_SecurityPolicy_Basic256Sha256},
        {"Aes128Sha256RsaOaep", OpcUa_SecurityPolicy_Aes128Sha256RsaOaep},
        {"Aes256Sha256RsaPss", OpcUa_SecurityPolicy_Aes256Sha256RsaPss}};
    // setSecurityPolicyUri recognises its extra entry by the count exceeding ListedPolicies, so a
    // policy added here without raising that constant would be taken for the extra one and
    // removed.
    static_assert(sizeof(policies) / sizeof(policies[0]) == size_t(ListedPolicies), "one entry per listed policy");
    for (const auto& p : policies)
        u.comboBox_SecurityPolicy->addItem(QLatin1String(p.text), QLatin1String(p.uri));
    // The reverse-connect controls stay hidden until setDisplayFlags asks for them.
    u.label_ReverseConnect->hide();
    u.checkBox_ReverseConnect->hide();
    u.widget_ReverseConnect->hide();

    // The connections are made after the form is built and the policies are filled in, so the
    // initial values cause no change signals from these slots.
    connect(u.lineEdit_EndpointUrl, &QLineEdit::textChanged, this, &QzenEndpointSettingsWidget::sltEndpointUrlChanged);
    connect(u.comboBox_SecurityPolicy, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &QzenEndpointSettingsWidget::sltSecurityPolicyChanged);
    connect(u.comboBox_SecurityMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &QzenEndpointSettingsWidget::sltSecurityModeChanged);
    connect(u.lineEdit_SessionName, &QLineEdit::textChanged, this, &QzenEndpointSettingsWidget::sltSessionNameChanged);
    connect(u.checkBox_ReverseConnect, &QCheckBox::toggled, this, &QzenEndpointSettingsWidget::sltReverseConnectToggled);
    connect(u.lineEdit_Hostname, &QLineEdit::textChanged, this, &QzenEndpointSettingsWidget::sltClientEndpointUrlChanged);
    connect(u.spinBox_Port, QOverload<int>::of(&QSpinBox::valueChanged), this,
        &QzenEndpointSettingsWidget::sltClientEndpointUrlChanged);
    connect(u.checkBox_OverrideHostname, &QCheckBox::toggled, this,
        &QzenEndpointSettingsWidget::sltOverrideHostnameToggled);
    connect(u.checkBox_OverrideHostname, &QCheckBox::clicked, this,
        &QzenEndpointSettingsWidget::sltOverrideHostnameClicked);
    connect(u.editWidget_ServerCertificate, &QzenEditWidgetByteString::byteStringChanged, this,
        &QzenEndpointSettingsWidget::sltServerCertificateChanged);
    connect(u.radioButton_Anonymous, &QRadioButton::toggled, this, &QzenEndpointSettingsWidget::sltAnonymousToggled);
    connect(u.radioButton_Username, &QRadioButton::toggled, this, &QzenEndpointSettingsWidget::sltUsernameToggled);
    connect(u.radioButton_Certificate, &QRadioButton::toggled, this, &QzenEndpointSettingsWidget::sltCertificateToggled);
    connect(u.lineEdit_UserName, &QLineEdit::textChanged, this, &QzenEndpointSettingsWidget::sltUserNameChanged);
    connect(u.lineEdit_Password, &QLineEdit::textChanged, this, &QzenEndpointSettingsWidget::sltPasswordChanged);
    // buildForm has already connected this box to the password field's setEnabled. Qt runs slots
    // in the order they were connected, so sltStorePasswordToggled runs second and can take that
    // enabling back.
    connect(u.checkBox_StorePassword, &QCheckBox::toggled, this, &QzenEndpointSettingsWidget::sltStorePasswordToggled);
    connect(u.lineEdit_Certificate, &QLineEdit::textChanged, this, &QzenEndpointSettingsWidget::sltCertificateChanged);
    connect(u.lineEdit_PrivateKey, &QLineEdit::textChanged, this, &QzenEndpointSettingsWidget::sltPrivateKeyChanged);
    connect(u.toolButton_Certificate, &QToolButton::clicked, this, &QzenEndpointSettingsWidget::sltBrowseCertificateFile);
    connect(u.toolButton_PrivateKey, &QToolButton::clicked, this, &QzenEndpointSettingsWidget::sltBrowsePrivateKeyFile);

    // The first addItem selected index 0 before the slot was connected, so it is called by hand
    // here to disable the modes that do not fit the policy None.
    sltSecurityPolicyChanged(u.comboBox_SecurityPolicy->currentIndex());
    // Setting the host after the connections are made runs sltClientEndpointUrlChanged, which
    // replaces the placeholder client URL with one built from this host and port 4840.
    u.lineEdit_Hostname->setText(QHostInfo::localHostName());
}

QzenEndpointSettingsWidget::~QzenEndpointSettingsWidget()
{
    // Only the pointer table goes here; the child widgets are deleted afterwards by the QWidget
    // base destructor.
    delete m_form;
}

// Creates the controls and fills Form. Widgets are created without a parent and get one when they
// are added to a layout already installed on a group box or panel.
void QzenEndpointSettingsWidget::buildForm()
{
    Form& u = *m_form;
    setObjectName("EndpointSettingsWidget");
    setWindowTitle(ui("Server Configuration"));
    resize(565, 779);
    u.mainLayout = named(new QVBoxLayout(this), "mainLayout");

    // Server information with the reverse-connect panel.
    u.groupBox_ServerInformation = group("groupBox_ServerInformation", "Server Information",
        ui("<b>Server Information</b><br>Specifies the endpoint URL to connect to. Always begins with 'opc.tcp:'."));
    auto grid = named(new QGridLayout(u.groupBox_ServerInformation), "gridLayout");
    const char* urlTip = "The endpoint URL of the server to connect to";
    grid->addWidget(label("label_ServerUrl", "Endpoint Url", urlTip), 1, 0);
    u.lineEdit_EndpointUrl = named(new QLineEdit, "lineEdit_EndpointUrl", urlTip);
    grid->addWidget(u.lineEdit_EndpointUrl, 1, 1);
    u.label_ReverseConnect = label("label_ReverseConnect", "Reverse Connect", "Enable reverse connect");
    grid->addWidget(u.label_ReverseConnect, 2, 0);
    u.checkBox_ReverseConnect = named(new QCheckBox, "checkBox_ReverseConnect", "Enable reverse connect");
    grid->addWidget(u.checkBox_ReverseConnect, 2, 1);
    u.widget_ReverseConnect = named(new QWidget, "widget_ReverseConnect");
    grid->addWidget(u.widget_ReverseConnect, 3, 0, 1, 2);
    auto rc = named(new QGridLayout(u.widget_ReverseConnect), "gridLayout_3");
    const char* clientTip = "The client side endpoint URL which the server connects to";
    rc->addWidget(label("label_5", "Client Endpoint URL", clientTip, 111), 0, 0, 1, 2);
    u.lineEdit_ClientEndpointUrl = named(new QLineEdit(ui("opc.tcp://hostname:port")), "lineEdit_ClientEndpointUrl", clientTip);
    // This field is display only: sltClientEndpointUrlChanged composes its text from the host and
    // port below.
    u.lineEdit_ClientEndpointUrl->setEnabled(false);
    rc->addWidget(u.lineEdit_ClientEndpointUrl, 0, 2, 1, 2);
    rc->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 0);
    rc->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 2, 0);
    const char* hostTip = "The client's hostname or IP address";
    rc->addWidget(label("label_13", "Host", hostTip, 0), 1, 1);
    u.lineEdit_Hostname = named(new QLineEdit, "lineEdit_Hostname", hostTip);
    // updateHostEnabled opens this field when both reverse connect and override are checked.
    u.lineEdit_Hostname->setEnabled(false);
    rc->addWidget(u.lineEdit_Hostname, 1, 2);
    u.checkBox_OverrideHostname = named(new QCheckBox(ui("Override")), "checkBox_OverrideHostname", "Override the hostname");
    rc->addWidget(u.checkBox_OverrideHostname, 1, 3);
    const char* portTip = "The port on which the client should listen";
    rc->addWidget(label("label_14", "Port", portTip, 0), 2, 1);
    u.spinBox_Port = named(new QSpinBox, "spinBox_Port", portTip);
    // The range has to be set before the value: a new spin box ends at 99 and would cut 4840 down
    // to that.
    u.spinBox_Port->setRange(1, 65535);
    u.spinBox_Port->setValue(4840);
    rc->addWidget(u.spinBox_Port, 2, 2, 1, 2);
    const char* certTip = "The server certificate used for reverse connect";
    rc->addWidget(label("label_10", "Server Certificate", certTip, 111), 3, 0, 1, 2);
    u.editWidget_ServerCertificate = named(new QzenEditWidgetByteString(0u), "editWidget_ServerCertificate", certTip);
    rc->addWidget(u.editWidget_ServerCertificate, 3, 2, 1, 2);
    u.mainLayout->addWidget(u.groupBox_ServerInformation);

    // Security.
    u.groupBox_SecuritySettings = group("groupBox_SecuritySettings", "Security Settings",
        ui("<b>Security Settings</b><br>Specify the security settings for the connection."));
    auto sec = named(new QGridLayout(u.groupBox_SecuritySettings), "gridLayout_SecuritySettings");
    sec->setColumnStretch(1, 1);
    const char* policyTip = "The security policy to be used for the connection";
    const char* modeTip = "The message security mode to be used for the connection";
    sec->addWidget(label("label_2", "Security Policy", policyTip), 0, 0);
    u.comboBox_SecurityPolicy = named(new QComboBox, "comboBox_SecurityPolicy", policyTip);
    sec->addWidget(u.comboBox_SecurityPolicy, 0, 1);
    sec->addWidget(label("label_3", "Message Security Mode", modeTip), 1, 0);
    u.comboBox_SecurityMode = named(new QComboBox, "comboBox_SecurityMode", modeTip);
    // The order matters: securityMode and setSecurityMode convert between index and enum by an
    // offset of one, so index 0 is mode 1 (None) and index 2 is mode 3 (Sign & Encrypt).
    u.comboBox_SecurityMode->addItems({ui("None"), ui("Sign"), ui("Sign & Encrypt")});
    sec->addWidget(u.comboBox_SecurityMode, 1, 1);
    u.mainLayout->addWidget(u.groupBox_SecuritySettings);

    // Authentication.
    u.groupBox_AuthenticationSettings = group("groupBox_AuthenticationSettings", "Authentication Settings",
        ui("<b>Authentication Settings</b><br>Select the user token type for the connection here."));
    auto auth = named(new QGridLayout(u.groupBox_AuthenticationSettings), "gridLayout_2");
    u.radioButton_Anonymous = named(new QRadioButton(ui("Anonymous")), "radioButton_Anonymous",
        "Log on to the server as anonymous user");
    u.radioButton_Anonymous->setMinimumWidth(120);
    // Matches the initially disabled user name, password and certificate fields, which belong to
    // the other two identities.
    u.radioButton_Anonymous->setChecked(true);
    auth->addWidget(u.radioButton_Anonymous, 0, 0, 1, 2);
    auth->addWidget(line("line"), 1, 0, 1, 4);
    u.radioButton_Username = named(new QRadioButton, "radioButton_Username",
        "Log on to the server using username / password authentication");
    u.radioButton_Username->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Spans the user name and password rows. All three radio buttons end up with the same parent,
    // which is what makes them exclude each other.
    auth->addWidget(u.radioButton_Username, 2, 0, 2, 1);
    u.lineEdit_UserName =
        identityField(auth, 2, "label_7", "Username", "lineEdit_UserName", "The username used for authentication");
    u.checkBox_StorePassword = named(new QCheckBox(ui("Store")), "checkBox_StorePassword", "Store the password");
    u.checkBox_StorePassword->setEnabled(false);
    auth->addWidget(u.checkBox_StorePassword, 2, 3);
    u.lineEdit_Password =
        identityField(auth, 3, "label_8", "Password", "lineEdit_Password", "The password used for authentication");
    u.lineEdit_Password->setEchoMode(QLineEdit::Password);
    auth->addWidget(line("line_2"), 4, 0, 1, 4);
    u.radioButton_Certificate = named(new QRadioButton, "radioButton_Certificate",
        "Log on to the server using a certificate (Currently not supported)");
    u.radioButton_Certificate->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auth->addWidget(u.radioButton_Certificate, 5, 0, 2, 1);
    u.lineEdit_Certificate = identityField(
        auth, 5, "label_9", "Certificate", "lineEdit_Certificate", "The certificate used for authentication");
    u.toolButton_Certificate = browseButton(auth, 5, "toolButton_Certificate", "Load certificate file");
    u.lineEdit_PrivateKey = identityField(auth, 6, "label", "Private Key", "lineEdit_PrivateKey",
        "The private key associated with the certificate");
    u.toolButton_PrivateKey = browseButton(auth, 6, "toolButton_PrivateKey", "Load private key file");
    u.mainLayout->addWidget(u.groupBox_AuthenticationSettings);

    // Session.
    u.groupBox_SessionSettings = group("groupBox_SessionSettings", "Session Settings",
        ui("<p><b>Session Settings</b></p><p>The settings for the UA session to the server.</p>"));
    auto session = named(new QGridLayout(u.groupBox_SessionSettings), "gridLayout_6");
    const char* sessionTip = "The session name to be used for the connection";
    session->addWidget(label("label_4", "Session Name", sessionTip), 0, 0);
    u.lineEdit_SessionName = named(new QLineEdit, "lineEdit_SessionName", sessionTip);
    session->addWidget(u.lineEdit_SessionName, 0, 1);
    u.mainLayout->addWidget(u.groupBox_SessionSettings);
    // This spacer must remain the last item of the main layout, since setDisplayFlags looks there
    // to decide whether a stretch is present.
    u.mainLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Each neighbouring pair is chained, so the position in this array is the position in the tab
    // sequence. It runs after the group boxes have joined the main layout, because setTabOrder
    // needs both widgets in the same window.
    QWidget* order[] = {u.lineEdit_EndpointUrl, u.comboBox_SecurityPolicy, u.comboBox_SecurityMode,
        u.radioButton_Anonymous, u.radioButton_Username, u.radioButton_Certificate, u.lineEdit_UserName,
        u.checkBox_StorePassword, u.lineEdit_Password, u.lineEdit_Certificate, u.toolButton_Certificate,
        u.lineEdit_PrivateKey, u.toolButton_PrivateKey, u.lineEdit_SessionName};
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); i++)
        setTabOrder(order[i - 1], order[i]);

    // The panel follows the check box only where the reverse-connect controls are shown.
    QCheckBox* reverse = u.checkBox_ReverseConnect;
    QWidget* panel = u.widget_ReverseConnect;
    // isHidden tells whether the box itself was hidden explicitly. isVisible would also be false
    // while the whole window is not yet shown, and the panel would then stay closed when a
    // configuration is loaded early.
    connect(reverse, &QCheckBox::toggled, panel,
        [reverse, panel](bool on) { panel->setVisible(on && !reverse->isHidden()); });
    // Covers ticking and clearing the store box while the user name identity is chosen;
    // sltStorePasswordToggled corrects the result for the other identities.
    connect(u.checkBox_StorePassword, &QCheckBox::toggled, u.lineEdit_Password, &QWidget::setEnabled);
}

QString QzenEndpointSettingsWidget::endpointUrl() const { return m_form->lineEdit_EndpointUrl->text(); }
// Like the other text setters below, this emits change signals through textChanged, but only when
// the text really differs from the current one.
void QzenEndpointSettingsWidget::setEndpointUrl(const QString& url) { m_form->lineEdit_EndpointUrl->setText(url); }
bool QzenEndpointSettingsWidget::isReverseConnect() const { return m_form->checkBox_ReverseConnect->isChecked(); }
// Toggling the box also shows or hides the panel, updates the host field and emits the change
// signals.
void QzenEndpointSettingsWidget::setReverseConnect(bool on) { m_form->checkBox_ReverseConnect->setChecked(on); }
// Returns the composed URL, also while reverse connect is off, so callers have to check
// isReverseConnect separately.
QString QzenEndpointSettingsWidget::clientEndpointUrl() const { return m_form->lineEdit_ClientEndpointUrl->text(); }
QString QzenEndpointSettingsWidget::sessionName() const { return m_form->lineEdit_SessionName->text(); }
void QzenEndpointSettingsWidget::setSessionName(const QString& name) { m_form->lineEdit_SessionName->setText(name); }
QString QzenEndpointSettingsWidget::userName() const { return m_form->lineEdit_UserName->text(); }
void QzenEndpointSettingsWidget::setUserName(const QString& name) { m_form->lineEdit_UserName->setText(name); }
QString QzenEndpointSettingsWidget::password() const { return m_form->lineEdit_Password->text(); }
void QzenEndpointSettingsWidget::setPassword(const QString& password) { m_form->lineEdit_Password->setText(password); }
bool QzenEndpointSettingsWidget::isStorePassword() const { return m_form->checkBox_StorePassword->isChecked(); }
// With the user name identity chosen, this also enables or disables the password field.
void QzenEndpointSettingsWidget::setStorePassword(bool store) { m_form->checkBox_StorePassword->setChecked(store); }
QString QzenEndpointSettingsWidget::certificateFile() const { return m_form->lineEdit_Certificate->text(); }
void QzenEndpointSettingsWidget::setCertificateFile(const QString& file) { m_form->lineEdit_Certificate->setText(file); }
QString QzenEndpointSettingsWidget::privateKeyFile() const { return m_form->lineEdit_PrivateKey->text(); }
void QzenEndpointSettingsWidget::setPrivateKeyFile(const QString& file) { m_form->lineEdit_PrivateKey->setText(file); }

UaByteString QzenEndpointSettingsWidget::serverCertificate() const
{
    return m_form->editWidget_ServerCertificate->byteString(nullptr);
}

void QzenEndpointSettingsWidget::setServerCertificate(const UaByteString& certificate)
{
    m_form->editWidget_ServerCertificate->setByteString(certificate);
}

// Splits the URL into host, port and override box, then composes it again. An empty URL, or one
// that neither parser accepts, gives the local host name, port 4840 and no override.
void QzenEndpointSettingsWidget::setClientEndpointUrl(const QString& url)
{
    Form& u = *m_form;
    const QString local = QHostInfo::localHostName();
    QString host = local;
    int port = 4840;
    bool override = false;
    if (!url.isEmpty())
    {
        Qzen::EndpointUrl parsed;
        if (Qzen::parseEndpointUrl(url, &parsed))
        {
            host = parsed.host;
            port = parsed.port;
        }
        else
        {
            // A host the parser refuses (typed with a blank) is kept with its port as written.
            static const QRegularExpression loose("^opc\\.tcp://([^/]+?)(?::(\\d{1,5}))?(?:/.*)?$");
            const QRegularExpressionMatch m = loose.match(url);
            if (m.hasMatch())
            {
                host = m.captured(1);
                // Without a port in the text the default 4840 stays. The spin box limits whatever
                // arrives to its range, so 70000 would become 65535.
                if (!m.captured(2).isEmpty())
                    port = m.captured(2).toInt();
            }
        }
        // Case is ignored because QUrl writes hosts in lower case: a machine named "PC1" is stored
        // as "pc1" and must still count as the local host.
        override = host.toLower() != local.toLower();
    }
    // Host and port are written one after the other. Unblocked, each would compose and announce a
    // URL, the first with the new host and the old port.
    const QSignalBlocker blockHost(u.lineEdit_Hostname);
    const QSignalBlocker blockPort(u.spinBox_Port);
    u.lineEdit_Hostname->setText(host);
    u.spinBox_Port->setValue(port);
    {
        // Unblocked, clearing the box would run sltOverrideHostnameToggled, which writes the local
        // host name into the field.
        const QSignalBlocker blockOverride(u.checkBox_OverrideHostname);
        u.checkBox_OverrideHostname->setChecked(override);
    }
    // The blocked signals would have triggered these two steps, so they are done once here, after
    // all three controls agree. The client URL signal is therefore emitted even if nothing
    // changed.
    updateHostEnabled();
    sltClientEndpointUrlChanged();
}

QString QzenEndpointSettingsWidget::securityPolicyUri() const
{
    return m_form->comboBox_SecurityPolicy->currentData().toString();
}

// Selects the entry whose data equals the URI. An empty URI selects None; an unlisted one gets the
// extra entry and comes back unchanged from securityPolicyUri.
void QzenEndpointSettingsWidget::setSecurityPolicyUri(const QString& uri)
{
    QComboBox* policies = m_form->comboBox_SecurityPolicy;
    int index = policies->findData(uri, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A policy this version does not list stays as it is, in an entry of its own: choosing None in
    // its place would turn a secured connection into an open one.
    if (index < 0 && !uri.isEmpty())
    {
        // At most one extra entry exists, always at the end, so the one left by an earlier call is
        // removed before the new one is added.
        if (policies->count() > ListedPolicies)
            policies->removeItem(policies->count() - 1);
        // The part after the last '#' is the visible name: a URI ending in "#Foo" shows as "Foo".
        // One without '#' is shown whole, and the tool tip holds the full URI either way.
        policies->addItem(uri.contains(QLatin1Char('#')) ? uri.section(QLatin1Char('#'), -1) : uri, uri);
        index = policies->count() - 1;
        policies->setItemData(index, uri, Qt::ToolTipRole);
    }
    policies->setCurrentIndex(index < 0 ? 0 : index);
}

OpcUa_MessageSecurityMode QzenEndpointSettingsWidget::securityMode() const
{
    const int index = m_form->comboBox_SecurityMode->currentIndex();
    // No selection (index -1) gives Invalid. Otherwise index 1, for example, becomes mode 2, which
    // is Sign.
    return index >= 0 && index <= 2 ? OpcUa_MessageSecurityMode(index + 1) : OpcUa_MessageSecurityMode_Invalid;
}

void QzenEndpointSettingsWidget::setSecurityMode(OpcUa_Int32 mode)
{
    const int m = int(mode);
    // Zero and negative values select None, and 1 to 3 map to index 0 to 2. A larger value clears
    // the selection, which securityMode then reports as Invalid. The mode is not compared with the
    // policy here; that happens when the policy index changes.
    m_form->comboBox_SecurityMode->setCurrentIndex(m <= 0 ? 0 : (m <= 3 ? m - 1 : -1));
}

OpcUa_UserTokenType QzenEndpointSettingsWidget::userTokenType() const
{
    if (m_form->radioButton_Anonymous->isChecked())
        return OpcUa_UserTokenType_Anonymous;
    if (m_form->radioButton_Username->isChecked())
        return OpcUa_UserTokenType_UserName;
    if (m_form->radioButton_Certificate->isChecked())
        return OpcUa_UserTokenType_Certificate;
    // Reached when no button is checked, as after setUserTokenType with a type that has no button.
    return OpcUa_UserTokenType_Anonymous;
}

void QzenEndpointSettingsWidget::setUserTokenType(OpcUa_Int32 type)
{
    QRadioButton* buttons[] = {m_form->radioButton_Anonymous, m_form->radioButton_Username,
        m_form->radioButton_Certificate};
    // The enum values 0, 1 and 2 (Anonymous, UserName, Certificate) serve directly as array
    // indexes, so the order of the buttons must match them.
    if (type >= 0 && type <= 2)
    {
        buttons[type]->setChecked(true);
        return;
    }
    // An identity without a button (an issued token) shows no button checked.
    for (QRadioButton* button : buttons)
    {
        if (!button->isChecked())
            continue;
        // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity is lifted
        // for the moment. The toggled slot still runs and disables the identity's fields, but no
        // userTokenTypeChanged is emitted.
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
}

void QzenEndpointSettingsWidget::setDisplayFlags(DisplayFlags flags)
{
    Form& u = *m_form;
    u.groupBox_ServerInformation->setVisible(flags & ShowServerInformation);
    u.label_ReverseConnect->setVisible(flags & ShowReverseConnect);
    u.checkBox_ReverseConnect->setVisible(flags & ShowReverseConnect);
    // The panel needs both the flag and a checked box, the same rule the toggled handler in
    // buildForm applies.
    u.widget_ReverseConnect->setVisible((flags & ShowReverseConnect) && u.checkBox_ReverseConnect->isChecked());
    u.groupBox_SecuritySettings->setVisible(flags & ShowSecuritySettings);
    u.groupBox_AuthenticationSettings->setVisible(flags & ShowAuthenticationSettings);
    u.groupBox_SessionSettings->setVisible(flags & ShowSessionSettings);
    u.checkBox_StorePassword->setVisible(flags & ShowStorePassword);
    // The password follows the store box also when the box is shown or hidden after the choice.
    if (u.radioButton_Username->isChecked())
        u.lineEdit_Password->setEnabled(u.checkBox_StorePassword->isChecked() || !(flags & ShowStorePassword));
    // With an empty layout last is -1 and there is no spacer to find. Testing the last item keeps
    // repeated calls from piling up stretches.
    const int last = u.mainLayout->count() - 1;
    QSpacerItem* spacer = last >= 0 ? u.mainLayout->itemAt(last)->spacerItem() : nullptr;
    if ((flags & AddStretch) && !spacer)
        u.mainLayout->addStretch();
    else if (!(flags & AddStretch) && spacer)
        delete u.mainLayout->takeAt(last);
}

// Locks or unlocks the form. Text fields become read-only, so their content can still be selected
// and copied, while the other controls are disabled.
void QzenEndpointSettingsWidget::setEditable(bool editable)
{
    Form& u = *m_form;
    for (QLineEdit* edit : {u.lineEdit_EndpointUrl, u.lineEdit_ClientEndpointUrl, u.lineEdit_Hostname,
             u.lineEdit_UserName, u.lineEdit_Password, u.lineEdit_Certificate, u.lineEdit_PrivateKey,
             u.lineEdit_SessionName})
        edit->setReadOnly(!editable);
    for (QWidget* w : std::initializer_list<QWidget*>{u.checkBox_ReverseConnect, u.spinBox_Port,
             u.editWidget_ServerCertificate, u.comboBox_SecurityPolicy, u.comboBox_SecurityMode})
        w->setEnabled(editable);
    // updateIdentityEnabled reads m_editable, so the new value must be stored first.
    m_editable = editable;
    updateIdentityEnabled();
    if (!editable)
    {
        // The box is cleared without its signal, because sltOverrideHostnameToggled would replace
        // the configured host with the local name.
        const QSignalBlocker block(u.checkBox_OverrideHostname);
        u.checkBox_OverrideHostname->setChecked(false);
    }
    // On a locked form the box cannot be ticked by a click, and setChecked has no effect on it
    // either.
    u.checkBox_OverrideHostname->setCheckable(editable);
}

bool QzenEndpointSettingsWidget::offered(int type) const
{
    // An empty list means that the endpoint's offer puts no limit on the identities. With a list
    // holding just UserName, only type 1 passes.
    return m_availableTypes.isEmpty() || m_availableTypes.contains(OpcUa_UserTokenType(type));
}

// The identity controls: offered by the endpoint, used by the chosen identity, and never on a locked form.
void QzenEndpointSettingsWidget::updateIdentityEnabled()
{
    // The text fields are left out: the toggled slots enable them and setEditable makes them
    // read-only. Disabling a radio button does not uncheck it, so a locked form still shows its
    // identity.
    Form& u = *m_form;
    QRadioButton* buttons[] = {u.radioButton_Anonymous, u.radioButton_Username, u.radioButton_Certificate};
    for (int i = 0; i < 3; i++)
        buttons[i]->setEnabled(m_editable && offered(i));
    u.checkBox_StorePassword->setEnabled(m_editable && u.radioButton_Username->isChecked());
    for (QToolButton* b : {u.toolButton_Certificate, u.toolButton_PrivateKey})
        b->setEnabled(m_editable && u.radioButton_Certificate->isChecked());
}

// Stores what the endpoint offers and moves the choice to a suitable identity. The preferred type
// wins over the current choice whenever it is offered.
void QzenEndpointSettingsWidget::setAvailableUserTokenTypes(const QList<OpcUa_UserTokenType>& types)
{
    m_availableTypes = types;
    updateIdentityEnabled();
    // A locked form keeps its identity.
    if (!m_editable)
        return;
    QRadioButton* buttons[] = {m_form->radioButton_Anonymous, m_form->radioButton_Username,
        m_form->radioButton_Certificate};
    const int preferred = int(m_preferredUserTokenType);
    if (preferred >= 0 && preferred <= 2 && offered(preferred))
        buttons[preferred]->setChecked(true);
    // An identity the endpoint does not offer must not stay chosen.
    for (int i = 0; i < 3; i++)
    {
        if (!buttons[i]->isChecked() || offered(i))
            continue;
        // The first offered button in the order Anonymous, UserName, Certificate takes over. If
        // the list holds only Certificate while Anonymous is checked, i is 0, j runs to 2 and
        // Certificate becomes checked.
        for (int j = 0; j < 3; j++)
        {
            if (offered(j))
            {
                buttons[j]->setChecked(true);
                break;
            }
        }
    }
}

// The type is remembered for later calls of setAvailableUserTokenTypes and applied at once only if
// its button is enabled, which leaves the identity of a locked form alone.
void QzenEndpointSettingsWidget::setPreferredUserTokenType(OpcUa_UserTokenType type)
{
    m_preferredUserTokenType = type;
    QRadioButton* buttons[] = {m_form->radioButton_Anonymous, m_form->radioButton_Username,
        m_form->radioButton_Certificate};
    if (int(type) >= 0 && int(type) <= 2 && buttons[type]->isEnabled())
        buttons[type]->setChecked(true);
}

void QzenEndpointSettingsWidget::sltEndpointUrlChanged(const QString& text)
{
    emit endpointUrlChanged(text);
    emit serverConfigChanged();
}

// Keeps the mode consistent with the policy: None allows only mode entry 0, and any other policy,
// the extra entry included, allows only entries 1 and 2.
void QzenEndpointSettingsWidget::sltSecurityPolicyChanged(int index)
{
    QComboBox* modes = m_form->comboBox_SecurityMode;
    // A combo box uses a QStandardItemModel by default, and single entries can be disabled through
    // its items. With a different model the cast gives null and the loop is skipped.
    auto items = qobject_cast<QStandardItemModel*>(modes->model());
    const bool secure = index != 0;
    for (int i = 0; i < 3 && items; i++)
        items->item(i)->setEnabled(secure ? i != 0 : i == 0);
    // Moving to a secured policy raises the mode None to Sign & Encrypt, but keeps a mode of Sign.
    // A resulting mode change is signalled before the policy change below, when securityPolicyUri
    // already returns the new policy.
    if (secure && modes->currentIndex() == 0)
        modes->setCurrentIndex(2);
    else if (!secure)
        modes->setCurrentIndex(0);
    emit securityPolicyChanged(m_form->comboBox_SecurityPolicy->itemData(index).toString());
    emit serverConfigChanged();
}

void QzenEndpointSettingsWidget::sltSecurityModeChanged(int index)
{
    // A cleared selection has index -1 and no mode to report, so only the general signal goes out.
    if (index >= 0 && index <= 2)
        emit securityModeChanged(OpcUa_MessageSecurityMode(index + 1));
    emit serverConfigChanged();
}

void QzenEndpointSettingsWidget::sltSessionNameChanged(const QString& text)
{
    emit sessionNameChanged(text);
    emit serverConfigChanged();
}

// The one place that combines the two conditions for the host field; whatever changes either box
// has to call it.
void QzenEndpointSettingsWidget::updateHostEnabled()
{
    m_form->lineEdit_Hostname->setEnabled(
        m_form->checkBox_ReverseConnect->isChecked() && m_form->checkBox_OverrideHostname->isChecked());
}

void QzenEndpointSettingsWidget::sltReverseConnectToggled(bool checked)
{
    updateHostEnabled();
    emit reverseConnectChanged(checked);
    emit serverConfigChanged();
}

void QzenEndpointSettingsWidget::sltClientEndpointUrlChanged()
{
    const QString host = m_form->lineEdit_Hostname->text();
    const int port = m_form->spinBox_Port->value();
    QUrl url;
    url.setScheme("opc.tcp");
    url.setHost(host);
    url.setPort(port);
    // A host the URL class refuses (a blank in it, an overlong name) is kept as typed, not dropped.
    const bool refused = !url.isValid() || (url.host().isEmpty() && !host.isEmpty());
    m_form->lineEdit_ClientEndpointUrl->setText(
        refused ? QString("opc.tcp://%1:%2").arg(host).arg(port) : url.toString());
    emit clientEndpointUrlChanged(m_form->lineEdit_ClientEndpointUrl->text());
    emit serverConfigChanged();
}

// Clearing the override restores the local host name, and the text change then composes the URL
// again. Ticking it changes no value, so nothing is emitted.
void QzenEndpointSettingsWidget::sltOverrideHostnameToggled()
{
    updateHostEnabled();
    if (!m_form->checkBox_OverrideHostname->isChecked())
        m_form->lineEdit_Hostname->setText(QHostInfo::localHostName());
}

// Connected to clicked, not toggled, so the hint appears when the user ticks the box and not when
// code sets it.
void QzenEndpointSettingsWidget::sltOverrideHostnameClicked()
{
    if (m_form->checkBox_OverrideHostname->isChecked())
        Qzen::information(nullptr, tr("Override Host"), tr("Please enter the hostname or an IP address of the local machine."));
}

void QzenEndpointSettingsWidget::sltServerCertificateChanged(const UaByteString& certificate)
{
    emit serverCertificateChanged(certificate);
    emit serverConfigChanged();
}

void QzenEndpointSettingsWidget::sltAnonymousToggled(bool checked)
{
    // Switching identity toggles two buttons. Ignoring the one being unchecked gives a single
    // userTokenTypeChanged per switch.
    if (!checked)
        return;
    emit userTokenTypeChanged(OpcUa_UserTokenType_Anonymous);
    emit serverConfigChanged();
}

// Opens or closes the user name, password and store controls together with their radio button.
void QzenEndpointSettingsWidget::sltUsernameToggled(bool checked)
{
    Form& u = *m_form;
    if (!checked)
    {
        u.lineEdit_Password->setEnabled(false);
        u.lineEdit_UserName->setEnabled(false);
        u.checkBox_StorePassword->setEnabled(false);
        return;
    }
    u.lineEdit_UserName->setEnabled(true);
    u.checkBox_StorePassword->setEnabled(m_editable);
    // The password can be typed when it is to be stored, or when the store box is not offered at
    // all. isHidden is used because it holds even before the window is shown.
    u.lineEdit_Password->setEnabled(u.checkBox_StorePassword->isChecked() || u.checkBox_StorePassword->isHidden());
    emit userTokenTypeChanged(OpcUa_UserTokenType_UserName);
    emit serverConfigChanged();
}

void QzenEndpointSettingsWidget::sltCertificateToggled(bool checked)
{
    Form& u = *m_form;
    for (QWidget* w : std::initializer_list<QWidget*>{u.lineEdit_Certificate, u.lineEdit_PrivateKey})
        w->setEnabled(checked);
    // The browse buttons also depend on m_editable: read-only stops typing, but not the setText
    // through which browse fills a field.
    for (QWidget* w : std::initializer_list<QWidget*>{u.toolButton_Certificate, u.toolButton_PrivateKey})
        w->setEnabled(checked && m_editable);
    if (!checked)
        return;
    emit userTokenTypeChanged(OpcUa_UserTokenType_Certificate);
    emit serverConfigChanged();
}

void QzenEndpointSettingsWidget::sltUserNameChanged(const QString& text)
{
    emit userNameChanged(text);
    emit serverConfigChanged();
}

void QzenEndpointSettingsWidget::sltPasswordChanged(const QString& text)
{
    emit passwordChanged(text);
    emit serverConfigChanged();
}

void QzenEndpointSettingsWidget::sltStorePasswordToggled(bool checked)
{
    emit storePasswordToggled(checked);
    emit serverConfigChanged();
    // The connection in buildForm has just enabled the password field. If another identity is
    // chosen, for example when a stored configuration sets the box under Anonymous, the field is
    // disabled again.
    if (checked && !m_form->radioButton_Username->isChecked())
        m_form->lineEdit_Password->setEnabled(false);
}

void QzenEndpointSettingsWidget::sltCertificateChanged(const QString& text)
{
    emit certificateFileChanged(text);
    emit serverConfigChanged();
}

void QzenEndpointSettingsWidget::sltPrivateKeyChanged(const QString& text)
{
    emit privateKeyFileChanged(text);
    emit serverConfigChanged();
}

// Lets the user pick a file for the field. The folder is passed by reference, so the caller's
// member remembers where the last file was chosen.
void QzenEndpointSettingsWidget::browse(QLineEdit* field, QString& folder, const QString& title, const QString& filter)
{
    // The dialog starts in the folder of the file already entered; only an empty field falls back
    // to the remembered folder.
    const QString start = field->text().isEmpty() ? folder : QFileInfo(field->text()).absolutePath();
    const QString chosen = QzenQuestions::instance()->openFileName(this, title, start, filter, nullptr);
    // An empty result means no file was chosen, and both the field and the remembered folder stay
    // as they were.
    if (chosen.isEmpty())
        return;
    // Setting the text runs the field's textChanged slot, which announces the new path.
    field->setText(chosen);
    folder = QFileInfo(chosen).absolutePath();
}

void QzenEndpointSettingsWidget::sltBrowseCertificateFile()
{
    // Certificate and private key each have a remembered folder of their own, so browsing for one
    // does not move the start of the other.
    browse(m_form->lineEdit_Certificate, m_certificateBrowseFolder, tr("Open Server Certificate"),
        tr("Certificate (*.der)"));
}

void QzenEndpointSettingsWidget::sltBrowsePrivateKeyFile()
{
    browse(m_form->lineEdit_PrivateKey, m_privateKeyBrowseFolder, tr("Open Private Key"), tr("Private Key (*.pem)"));
}
