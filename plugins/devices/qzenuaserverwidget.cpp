/*
 * Edits one server connection of the gateway: its parameters are read into a form, changes go back
 * as method calls, and the status is followed live. queue() takes a Target on the GUI thread, has
 * the worker run an optional job and then readConfiguration(), and its show function decides
 * whether the result fills the form or the user's edits stay. A read leaves the node ids in the
 * shared Nodes, where method calls and the status item find them, so a connection must be read
 * before a command can reach it. A generation counter keeps outdated reads out of the form.
 */
#include "qzenuaserverwidget.h"

#include "qzendeviceslog.h"
#include "qzenservershelpers.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenendpointsettingswidget.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzentoolbox.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace QzenServers;

namespace {

// The order is shared with enum Method and with Nodes::methodNodeIds. The four methods are
// translated ahead of the parameters, so they take rows 0 to 3 of the translation.
const char* const kMethods[4] = {"UpdateConfiguration", "UpdateSessionUser", "Connect", "Disconnect"};
// Rows 4 to 24 of the connection table.
const char* const kParameters[21] = {"Name", "ServerStatus", "ServerUrl", "SecurityPolicy", "MessageSecurityMode",
    "UserTokenType", "UserName", "ConnectTimeout", "ServiceTimeout", "WatchdogTime", "WatchdogTimeout",
    "MaxOperationsPerServiceCall", "NamespacePrefixOption", "DisableCertificateTimeCheck",
    "DisableCertificateRevocationCheck", "DisableCertificateHostNameCheck", "DisableApplicationUriCheck",
    "DisableNonceLengthCheck", "ReverseConnect", "ClientEndpointUrl", "ServerCertificate"};
// Indexes into kParameters and Nodes::parameterNodeIds; the translation row is the index plus 4,
// so ServerCertificate, 20, is row 24. FirstCheck, 13, stands for the five checks 13 to 17, which
// is why ReverseConnect needs its explicit 18. A change in the order has to be made in both lists
// and in the row ranges of readConfiguration().
enum Parameter {
    Name,
    ServerStatus,
    ServerUrl,
    SecurityPolicy,
    MessageSecurityMode,
    UserTokenType,
    UserName,
    ConnectTimeout,
    ServiceTimeout,
    WatchdogTime,
    WatchdogTimeout,
    MaxOperations,
    NamespacePrefixOption,
    FirstCheck,
    ReverseConnect = 18,
    ClientEndpointUrl,
    ServerCertificate
};
enum Method { UpdateConfiguration, UpdateSessionUser, Connect, Disconnect };
// The one status that tells a gateway without an optional parameter from a lookup that went wrong.
const quint32 kBadNoMatch = 0x806F0000u;

quint32 number(const UaVariant& value)
{
    // The result of the conversion is not looked at, so out starts with a defined value.
    OpcUa_UInt32 out = 0;
    value.convertToUInt32(out);
    return out;
}

bool flag(const UaVariant& value)
{
    bool out = false;
    value.convertToBoolean(out);
    return out;
}

QSpinBox* spinBox(QWidget* parent, const char* name, bool milliseconds)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    // A UInt32 parameter can exceed this maximum; m_keptNumbers keeps the server's number for such
    // a case.
    box->setRange(0, 9999999);
    box->setSingleStep(100);
    if (milliseconds)
        box->setSuffix(QStringLiteral(" ms"));
    return box;
}

QLabel* label(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setMinimumWidth(120);
    l->setWordWrap(true);
    return l;
}

} // namespace

// The widgets are built first and connected last, so the values set while building reach no slot.
// The node ids live in a shared object because each Target handed to the worker shares ownership
// of it.
QzenUaServerWidget::QzenUaServerWidget(QzenApplicationInterface* application, QWidget* parent, QzenWorker* worker)
    : QzenDevicesWidgetSubscription(application, parent, worker), m_nodes(std::make_shared<Nodes>(application))
{
    setObjectName(QStringLiteral("UaServerWidget"));
    setWindowTitle(tr("Form"));
    auto* layout = new QVBoxLayout(this);
    m_toolBox = new QzenToolBox(this);
    m_toolBox->setObjectName(QStringLiteral("qzentoolbox"));

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    auto* grid = new QGridLayout(page);
    auto* nameLabel = new QLabel(tr("Name"), page);
    nameLabel->setObjectName(QStringLiteral("label"));
    m_name = new QLineEdit(page);
    m_name->setObjectName(QStringLiteral("lineEdit_name"));
    m_name->setEnabled(false);
    m_btnConnect = new QPushButton(tr("Connect"), page);
    m_btnConnect->setObjectName(QStringLiteral("pushButton_connect"));
    m_btnConnect->setEnabled(false);
    auto* statusLabel = new QLabel(tr("Server Status"), page);
    statusLabel->setObjectName(QStringLiteral("label_2"));
    m_status = new QLineEdit(page);
    m_status->setObjectName(QStringLiteral("lineEdit_serverStatus"));
    m_status->setEnabled(false);
    m_btnDisconnect = new QPushButton(tr("Disconnect"), page);
    m_btnDisconnect->setObjectName(QStringLiteral("pushButton_disconnect"));
    m_btnDisconnect->setEnabled(false);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addItem(new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);
    grid->addWidget(m_btnConnect, 0, 3);
    grid->addWidget(statusLabel, 1, 0);
    grid->addWidget(m_status, 1, 1);
    grid->addItem(new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    grid->addWidget(m_btnDisconnect, 1, 3);
    for (int column = 0; column < 4; ++column)
        grid->setColumnStretch(column, column == 1 ? 5 : 1);

    auto* configurationPage = new QWidget;
    configurationPage->setObjectName(QStringLiteral("Seite"));
    auto* pageLayout = new QVBoxLayout(configurationPage);
    m_endpoint = new QzenEndpointSettingsWidget(configurationPage);
    m_endpoint->setObjectName(QStringLiteral("endpointSettingsWidget"));
    m_endpoint->setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags());
    pageLayout->addWidget(m_endpoint);
    auto* configuration = new QGroupBox(tr("Configuration"), configurationPage);
    configuration->setObjectName(QStringLiteral("groupBox"));
    auto* configurationGrid = new QGridLayout(configuration);
    m_connectTimeout = spinBox(configuration, "spinBox_connectTimeout", true);
    m_serviceTimeout = spinBox(configuration, "spinBox_serviceTimeout", true);
    m_watchdogTime = spinBox(configuration, "spinBox_watchdogTime", true);
    m_watchdogTimeout = spinBox(configuration, "spinBox_watchdogTimeout", true);
    m_maxOperations = spinBox(configuration, "spinBox_maxOperations", false);
    // The text appears in place of the minimum, 0, which is also the number sent to the gateway.
    m_maxOperations->setSpecialValueText(tr("default"));
    m_nsPrefix = new QComboBox(configuration);
    m_nsPrefix->setObjectName(QStringLiteral("comboBox_nsPrefix"));
    // The item's index is the parameter's value as read and as sent: 0 for ServerUri, 1 for Name.
    // Reordering the items would change what Apply writes.
    m_nsPrefix->addItems({tr("ServerUri"), tr("Name")});
    const QList<QPair<QString, QWidget*>> fields{{tr("Connect Timeout"), m_connectTimeout},
        {tr("Service Timeout"), m_serviceTimeout}, {tr("Watchdog Time"), m_watchdogTime},
        {tr("Watchdog Timeout"), m_watchdogTimeout}, {tr("Max Operations per Service Call"), m_maxOperations},
        {tr("Namespace Prefix"), m_nsPrefix}};
    for (int row = 0; row < fields.size(); ++row) {
        configurationGrid->addWidget(label(fields.at(row).first, configuration), row, 0);
        configurationGrid->addWidget(fields.at(row).second, row, 1);
    }
    pageLayout->addWidget(configuration);
    m_overridesGroup = new QGroupBox(tr("Security Check Overrides"), configurationPage);
    m_overridesGroup->setObjectName(QStringLiteral("groupBox_securityCheckOverrides"));
    auto* checks = new QVBoxLayout(m_overridesGroup);
    // Same order as the five parameters from FirstCheck on: box 0 belongs to kParameters[13], box
    // 4 to kParameters[17]. The boxes are read, filled and sent by this index.
    const char* const checkNames[5] = {"checkBox_disableCertificateTimeCheck",
        "checkBox_disableCertificateRevocationCheck", "checkBox_disableCertificateHostNameCheck",
        "checkBox_disableApplicationUriCheck", "checkBox_disableNonceLengthCheck"};
    for (int i = 0; i < 5; ++i) {
        m_checks[i] = new QCheckBox(QLatin1String(kParameters[FirstCheck + i]), m_overridesGroup);
        m_checks[i]->setObjectName(QLatin1String(checkNames[i]));
        checks->addWidget(m_checks[i]);
    }
    pageLayout->addWidget(m_overridesGroup);
    pageLayout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_btnApply = new QPushButton(tr("Apply"), configurationPage);
    m_btnApply->setObjectName(QStringLiteral("pushButton_apply"));
    m_btnApply->setEnabled(false);
    m_btnCancel = new QPushButton(tr("Cancel"), configurationPage);
    m_btnCancel->setObjectName(QStringLiteral("pushButton_cancel"));
    m_btnCancel->setEnabled(false);
    buttons->addWidget(m_btnApply);
    buttons->addWidget(m_btnCancel);
    pageLayout->addLayout(buttons);

    m_toolBox->addPage(page);
    m_toolBox->addPage(configurationPage);
    m_toolBox->setItemTexts(tr("Server Status|Configuration OPC UA Server Connection"));
    m_toolBox->setCurrentIndex(1);
    layout->addWidget(m_toolBox);

    // Server information, security and authentication; no session settings, no stored password.
    m_endpoint->setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(7));

    connect(m_endpoint, &QzenEndpointSettingsWidget::serverConfigChanged, this,
        &QzenUaServerWidget::sltServerConfigChanged);
    connect(m_name, &QLineEdit::textChanged, this, &QzenUaServerWidget::sltServerConfigChanged);
    for (QSpinBox* box : {m_connectTimeout, m_serviceTimeout, m_watchdogTime, m_watchdogTimeout, m_maxOperations})
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &QzenUaServerWidget::sltServerConfigChanged);
    connect(m_nsPrefix, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &QzenUaServerWidget::sltServerConfigChanged);
    for (QCheckBox* box : m_checks)
        connect(box, &QCheckBox::toggled, this, &QzenUaServerWidget::sltServerConfigChanged);
    // These three signals have a slot of their own because the user data goes to the gateway in a
    // separate call, UpdateSessionUser, which Apply makes only after one of them has changed.
    connect(m_endpoint, &QzenEndpointSettingsWidget::userTokenTypeChanged, this,
        &QzenUaServerWidget::sltAuthSettingsChanged);
    connect(
        m_endpoint, &QzenEndpointSettingsWidget::userNameChanged, this, &QzenUaServerWidget::sltAuthSettingsChanged);
    connect(
        m_endpoint, &QzenEndpointSettingsWidget::passwordChanged, this, &QzenUaServerWidget::sltAuthSettingsChanged);
    // The Connect and Disconnect buttons follow the text of this field, so whatever sets a new
    // status has to go through setText().
    connect(m_status, &QLineEdit::textChanged, this, &QzenUaServerWidget::sltServerStatusChanged);
    // Both fields are disabled (no scrolling): the tip shows a text longer than the field whole.
    for (QLineEdit* edit : {m_name, m_status})
        connect(edit, &QLineEdit::textChanged, edit, &QWidget::setToolTip);
    connect(m_btnApply, &QPushButton::clicked, this, &QzenUaServerWidget::sltApply);
    connect(m_btnCancel, &QPushButton::clicked, this, &QzenUaServerWidget::sltCancel);
    connect(m_btnConnect, &QPushButton::clicked, this, &QzenUaServerWidget::sltConnect);
    connect(m_btnDisconnect, &QPushButton::clicked, this, &QzenUaServerWidget::sltDisconnect);
}

QzenUaServerWidget::~QzenUaServerWidget()
{
    // The subscription (whose callback this is) goes first.
    stopWork();
}

QzenUaServerWidget::Target QzenUaServerWidget::target() const
{
    // A snapshot for the worker: server, object and namespace indexes are taken now, so a later
    // setNode() does not redirect work already queued. The session and settings that the worker
    // functions use are not set here.
    return {m_serverId, m_objectNodeId, namespaceIndex(m_namespaceUris, kDiUri),
        namespaceIndex(m_namespaceUris, kConfigurationUri), m_nodes};
}

void QzenUaServerWidget::setNode(const UaNodeId& nodeId, int, const QStringList& namespaceUris, quint32 projectServerId)
{
    // All three members have to be set before refresh(), since target() reads them when the work
    // is queued.
    m_objectNodeId = nodeId;
    m_namespaceUris = namespaceUris;
    m_serverId = projectServerId;
    refresh();
}

void QzenUaServerWidget::refresh()
{
    m_apply.reset();
    // Until the read is shown nothing may be applied; a failed read of the connection shown gives the
    // form back as it was.
    m_shownBeforeRefresh = showsThisConnection() && m_configurationShown;
    // Cleared only after m_shownBeforeRefresh has taken its value. From here until the read is
    // shown, edits are ignored by sltServerConfigChanged() and sltApply() stops early.
    m_configurationShown = false;
    m_btnApply->setEnabled(false);
    m_btnCancel->setEnabled(false);
    queue(nullptr, true);
}

bool QzenUaServerWidget::showsThisConnection() const
{
    // setNode() switches m_serverId and m_objectNodeId at once, while the form changes when a
    // result arrives. The comparison tells a failed second read of the connection on screen, whose
    // fields may stay, from a failed first read of another one, whose form must be cleared.
    return m_shown && m_shownServer == m_serverId && m_shownObject == m_objectNodeId;
}

void QzenUaServerWidget::keepForm(bool taken)
{
    // taken means that the read followed an Apply the gateway accepted: the user data has been
    // delivered and must not be sent again. After any other failed read the mark stays for the
    // next Apply.
    if (taken)
        m_authSettingsChanged = false;
    QzenServers::keepForm({m_shownBeforeRefresh, m_configurationShown, m_formEdited, m_btnApply, m_btnCancel}, taken,
        formComplete(), m_serverId,
        tr("The configuration of the connection %1 could not be read again; the form keeps what it showed.")
            .arg(utf8(m_objectNodeId.fullText())));
    emit configurationRead();
}

// Runs job, if there is one, and reads the configuration after it, so that the form gets the state
// the job left. refused is passed by Apply alone and carries the outcome of its calls. reset drops
// pending edits, while Connect and Disconnect pass false to keep them. The cases in show are tried
// in order, and the first that applies ends it.
void QzenUaServerWidget::queue(
    std::function<void(const Target&)> job, bool reset, std::shared_ptr<std::atomic_bool> refused)
{
    // Each request takes the next number, and a result fills the form only if its number is still
    // the latest. With requests 5 and 6 queued, the result of 5 finds m_generation at 6 and is
    // passed over.
    const quint64 generation = ++m_generation;
    const Target t = target();
    auto show = [this, reset, generation, refused](const Configuration& configuration) {
        // The test of refused comes first, so answered() is asked only for the result of an Apply
        // and a plain read does not end an Apply that is still under way.
        const bool edited = refused && m_apply.answered();
        // An edit made while the change was on its way stays, to apply next.
        if (edited && generation == m_generation) {
            emit configurationRead();
            return;
        }
        // A refused change leaves the user's edits in the form, to correct or to cancel.
        if (refused && *refused) {
            // sltApply() disabled both buttons when it sent the change. Cancel comes back in any
            // case, Apply only if the form can be sent as it stands.
            if (generation == m_generation && m_configurationShown) {
                m_btnApply->setEnabled(formComplete());
                m_btnCancel->setEnabled(true);
            }
            emit configurationRead();
            return;
        }
        // After Connect or Disconnect, edits not applied stay; only the status is new.
        if (!reset && !refused && m_formEdited && generation == m_generation && configuration.read) {
            m_status->setText(configuration.status);
            emit configurationRead();
            return;
        }
        // A failed read of the connection shown keeps every field, the user's edits too.
        if (generation == m_generation && configuration.attempted && !configuration.read && showsThisConnection()) {
            keepForm(refused != nullptr);
            return;
        }
        // A newer read follows: only the last one is shown.
        if (generation == m_generation)
            showConfiguration(configuration, reset);
        else if (reset)
            m_authSettingsChanged = false;
    };
    postTargetWork<Target, Configuration>(
        worker(), this, m_application, t, job, [](const Target& bound) { return readConfiguration(bound); }, show);
}

// Translates 25 browse paths (4 methods, 21 parameters), then reads the values of the parameters
// found. c.read stays false unless each needed path and each value was good, so the form is never
// filled from half a read; the early returns hand back c with just attempted and the two group
// flags set.
QzenUaServerWidget::Configuration QzenUaServerWidget::readConfiguration(const Target& t)
{
    Configuration c;
    UaClientSdk::UaSession* session = t.session;
    UaClientSdk::ServiceSettings& settings = *t.settings;
    // Tells a read that failed from one that did not take place: showConfiguration() leaves the
    // form untouched when this is not set.
    c.attempted = true;
    // Another connection's node ids go; this one's stay until a read resolves them again.
    if (t.nodes->serverId != t.serverId || !(t.nodes->object == t.object)) {
        for (UaNodeId& id : t.nodes->methodNodeIds)
            id = UaNodeId();
        for (UaNodeId& id : t.nodes->parameterNodeIds)
            id = UaNodeId();
        t.nodes->serverId = t.serverId;
        t.nodes->object = t.object;
    }
    // The order of appending defines the row numbers used below: methods 0 to 3, parameters 4 to
    // 24.
    QVector<Path> paths;
    for (const char* method : kMethods)
        paths.append(setPath("MethodSet", t.di, QLatin1String(method), 1));
    for (const char* parameter : kParameters)
        paths.append(setPath("ParameterSet", t.di, QLatin1String(parameter), t.configuration));
    const Translation translation = translate(session, settings, t.object, paths);
    if (!OpcUa_IsGood(translation.status)) {
        logDevicesServiceError(
            QStringLiteral("TranslateBrowsePathsToNodeIds"), translation.status, t.serverId, t.object);
        return c;
    }
    // The loops go on after a failure, so that one read logs each path or value that failed and
    // not just the first.
    bool failed = false;
    for (int row = 0; row < paths.size(); ++row) {
        if (translation.resolved(row))
            continue;
        const quint32 status = translation.results.at(row);
        // Rows 17 to 21 are the five security checks and rows 22 to 24 the reverse connect group.
        // Each group counts as a whole: one missing member switches off all of it, without an
        // error.
        if (row >= 17 && row <= 21 && status == kBadNoMatch) {
            c.overrides = false;
        } else if (row >= 22 && status == kBadNoMatch) {
            c.reverse = false;
        } else {
            // A path can also come back with a good status and still no usable target; it is
            // logged as BadNoMatch then, so that the log does not report a good status as an
            // error.
            logDevicesServiceError(QStringLiteral("TranslateBrowsePathsToNodeIds"),
                OpcUa_IsGood(status) ? quint32(OpcUa_BadNoMatch) : status, t.serverId, t.object,
                tr("for BrowsePath %1").arg(row));
            failed = true;
        }
    }
    if (failed)
        return c;
    // The ids are replaced only after all needed paths have resolved. After a failed translation
    // of the same connection the earlier ids remain usable for calls and for the status item.
    for (int i = 0; i < 4; ++i)
        t.nodes->methodNodeIds[i] = translation.targets.at(i);
    // Maps the position in the read request to the parameter. Without the security checks, 16
    // values are read and position 13 belongs to parameter 18, ReverseConnect; taking the position
    // for the parameter would shift everything behind the gap.
    QVector<int> rows; // parameter indexes read
    for (int i = 0; i < 21; ++i) {
        const bool absent
            = (i >= FirstCheck && i < ReverseConnect && !c.overrides) || (i >= ReverseConnect && !c.reverse);
        // A member of an absent group gets a null id even if its own path resolved, so no id of a
        // half-present group stays behind.
        t.nodes->parameterNodeIds[i] = absent ? UaNodeId() : translation.targets.at(4 + i);
        if (!absent)
            rows.append(i);
    }
    UaReadValueIds ids;
    ids.allocate(OpcUa_UInt32(rows.size()));
    for (int k = 0; k < rows.size(); ++k) {
        t.nodes->parameterNodeIds[rows.at(k)].copyOut(&ids[OpcUa_UInt32(k)].NodeId);
        ids[OpcUa_UInt32(k)].AttributeId = QzenAttribute::Value;
    }
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    const quint32 status
        = session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).statusCode();
    if (!OpcUa_IsGood(status)) {
        logDevicesServiceError(QStringLiteral("Read"), status, t.serverId, UaNodeId());
        return c;
    }
    // The values are matched to the parameters by position, so an answer of another length cannot
    // be assigned and counts as a failed read.
    if (values.length() != ids.length())
        return c;
    // Indexed by Parameter, not by read position; entries of absent groups stay null variants.
    QVector<UaVariant> value(21);
    for (int k = 0; k < rows.size(); ++k) {
        const OpcUa_DataValue& read = values[OpcUa_UInt32(k)];
        if (!OpcUa_IsGood(read.StatusCode)) {
            logDevicesServiceError(
                QStringLiteral("Read"), read.StatusCode, t.serverId, t.nodes->parameterNodeIds[rows.at(k)]);
            failed = true;
        }
        value[rows.at(k)] = UaVariant(read.Value);
    }
    if (failed)
        return c;
    // Set only here, after the last possible failure.
    c.read = true;
    c.name = utf8(value[Name].displayText());
    c.status = utf8(value[ServerStatus].displayText());
    c.url = utf8(value[ServerUrl].displayText());
    c.policy = number(value[SecurityPolicy]);
    c.mode = number(value[MessageSecurityMode]);
    c.tokenType = number(value[UserTokenType]);
    c.userName = utf8(value[UserName].displayText());
    c.connectTimeout = number(value[ConnectTimeout]);
    c.serviceTimeout = number(value[ServiceTimeout]);
    c.watchdogTime = number(value[WatchdogTime]);
    c.watchdogTimeout = number(value[WatchdogTimeout]);
    c.maxOperations = number(value[MaxOperations]);
    c.namespacePrefix = number(value[NamespacePrefixOption]);
    for (int i = 0; i < 5 && c.overrides; ++i)
        c.checks[i] = flag(value[FirstCheck + i]);
    if (c.reverse) {
        c.reverseConnect = flag(value[ReverseConnect]);
        c.clientEndpointUrl = utf8(value[ClientEndpointUrl].displayText());
        value[ServerCertificate].convertToByteString(c.serverCertificate);
    }
    // Values the form cannot show would be replaced by another choice and sent back on Apply.
    auto check = [&c, &value](Parameter parameter, quint32 got, quint32 last) {
        // last is the highest value the form has a choice for. A policy of 6 against a last of 5
        // records the parameter's name and value for the warning. Only the first such parameter is
        // kept, since one is enough to block Apply.
        if (got > last && c.unshowable.isEmpty())
            c.unshowable = QStringLiteral("%1 %2").arg(
                QLatin1String(kParameters[parameter]), utf8(value[parameter].displayText()));
    };
    check(SecurityPolicy, c.policy, 5);
    check(MessageSecurityMode, c.mode, 2);
    check(UserTokenType, c.tokenType, 1);
    check(NamespacePrefixOption, c.namespacePrefix, 1);
    return c;
}

// Called with m_filling set, so emptying the fields does not count as an edit by the user.
void QzenUaServerWidget::clearForm()
{
    m_name->clear();
    m_status->clear();
    m_endpoint->setEndpointUrl(QString());
    m_endpoint->setSecurityPolicyUri(QString());
    m_endpoint->setSecurityMode(4); // no choice
    m_endpoint->setUserTokenType(0);
    m_endpoint->setUserName(QString());
    m_endpoint->setPassword(QString());
    m_endpoint->setReverseConnect(false);
    m_endpoint->setClientEndpointUrl(QString());
    m_endpoint->setServerCertificate(UaByteString());
    // Numbers kept for the connection shown before must not outlive it, or
    // configurationArguments() could return them for another one.
    m_keptNumbers.clear();
    for (QSpinBox* box : {m_connectTimeout, m_serviceTimeout, m_watchdogTime, m_watchdogTimeout, m_maxOperations})
        box->setValue(0);
    m_nsPrefix->setCurrentIndex(0);
    for (QCheckBox* box : m_checks)
        box->setChecked(false);
}

// Fills or clears the form and records which connection it now belongs to. reset also disables
// Apply and Cancel and forgets changed user data; without it the buttons stay as they are unless
// the configuration cannot be applied.
void QzenUaServerWidget::showConfiguration(const Configuration& c, bool reset)
{
    m_shownBeforeRefresh = false;
    if (!c.attempted) {
        emit configurationRead();
        return;
    }
    // Both flags also decide later how many arguments configurationArguments() makes, so they have
    // to come from the same read as the values on screen.
    m_hasSecurityCheckOverrides = c.overrides;
    m_hasReverseConnect = c.reverse;
    m_overridesGroup->setVisible(c.overrides);
    // 87 is 23 plus 64, so the two cases differ in a single flag.
    m_endpoint->setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(c.reverse ? 87 : 23));
    // The setters below fire the same signals as user input, and the two edit slots return early
    // while this is set. The status slot does not check it, so the Connect and Disconnect buttons
    // still follow the new text.
    m_filling = true;
    m_formEdited = false;
    if (!c.read) {
        clearForm();
    } else {
        m_name->setText(c.name);
        m_status->setText(c.status);
        m_endpoint->setEndpointUrl(c.url);
        if (c.policy <= 5)
            m_endpoint->setSecurityPolicyUri(securityPolicyUri(int(c.policy)));
        else
            m_endpoint->setSecurityPolicyUri(QString());
        // The gateway counts modes from 0, the widget from 1: 2 is shown as 3, and
        // configurationArguments() turns it back into 2. Anything higher becomes 4, which means no
        // choice.
        m_endpoint->setSecurityMode(c.mode <= 2 ? OpcUa_Int32(c.mode + 1) : 4);
        if (c.tokenType <= 1)
            m_endpoint->setUserTokenType(OpcUa_Int32(c.tokenType));
        m_endpoint->setUserName(c.userName);
        // The password is not among the parameters read, so the field starts empty, and what the
        // user types is sent only by UpdateSessionUser.
        m_endpoint->setPassword(QString());
        // A UInt32 reaches 4294967295 while the box ends at 9999999. m_keptNumbers takes the
        // server's number along with the box, and a double represents each UInt32 exactly.
        m_keptNumbers.load(m_connectTimeout, double(c.connectTimeout));
        m_keptNumbers.load(m_serviceTimeout, double(c.serviceTimeout));
        m_keptNumbers.load(m_watchdogTime, double(c.watchdogTime));
        m_keptNumbers.load(m_watchdogTimeout, double(c.watchdogTimeout));
        m_keptNumbers.load(m_maxOperations, double(c.maxOperations));
        m_nsPrefix->setCurrentIndex(c.namespacePrefix <= 1 ? int(c.namespacePrefix) : 0);
        for (int i = 0; i < 5; ++i)
            m_checks[i]->setChecked(c.overrides && c.checks[i]);
        if (c.reverse) {
            m_endpoint->setReverseConnect(c.reverseConnect);
            m_endpoint->setClientEndpointUrl(c.clientEndpointUrl);
            m_endpoint->setServerCertificate(c.serverCertificate);
        }
    }
    m_filling = false;
    m_shown = c.read;
    m_shownServer = m_serverId;
    m_shownObject = m_objectNodeId;
    // With a value the form cannot show, the fields are still filled for reading, but this stays
    // false and keeps edits and Apply out.
    m_configurationShown = c.read && c.unshowable.isEmpty();
    if (c.read && !c.unshowable.isEmpty())
        devicesLog(m_serverId)
            .warning(
                tr("The connection %1 holds %2, which this form cannot show; its configuration cannot be applied here.")
                    .arg(utf8(m_objectNodeId.fullText()), c.unshowable));
    if (!c.read) {
        // Without the methods the commands have nothing to call.
        m_btnConnect->setEnabled(false);
        m_btnDisconnect->setEnabled(false);
    }
    if (reset || !m_configurationShown) {
        m_btnApply->setEnabled(false);
        m_btnCancel->setEnabled(false);
    }
    if (reset)
        m_authSettingsChanged = false;
    emit configurationRead();
}

// Builds the arguments of UpdateConfiguration: 9 fixed ones, then 5 checks and 3 reverse connect
// values if the gateway has them, so 9, 12, 14 or 17 in all. Position decides the meaning. A
// policy or mode without a valid choice stays a null variant. Reads widgets, so it belongs on the
// GUI thread.
QVector<UaVariant> QzenUaServerWidget::configurationArguments() const
{
    QVector<UaVariant> arguments(9);
    arguments[0] = UaVariant(toUa(m_endpoint->endpointUrl()));
    const int policy = securityPolicyIndex(m_endpoint->securityPolicyUri());
    if (policy >= 0)
        arguments[1] = UaVariant(OpcUa_Int32(policy));
    const int mode = int(m_endpoint->securityMode());
    if (mode >= 1 && mode <= 3)
        arguments[2] = UaVariant(OpcUa_Int32(mode - 1));
    arguments[3] = UaVariant(OpcUa_Int32(m_nsPrefix->currentIndex()));
    // A timeout beyond the field's range goes back as the server holds it unless it was edited.
    arguments[4] = UaVariant(OpcUa_UInt32(m_keptNumbers.value(m_connectTimeout)));
    // The method's order is not the form's: both watchdog values come before the service timeout,
    // which has index 7.
    arguments[5] = UaVariant(OpcUa_UInt32(m_keptNumbers.value(m_watchdogTime)));
    arguments[6] = UaVariant(OpcUa_UInt32(m_keptNumbers.value(m_watchdogTimeout)));
    arguments[7] = UaVariant(OpcUa_UInt32(m_keptNumbers.value(m_serviceTimeout)));
    arguments[8] = UaVariant(OpcUa_UInt32(m_keptNumbers.value(m_maxOperations)));
    if (m_hasSecurityCheckOverrides) {
        for (QCheckBox* box : m_checks)
            arguments.append(UaVariant(box->isChecked()));
    }
    // Appended behind whatever is there: indexes 14 to 16 after the checks, 9 to 11 without them.
    if (m_hasReverseConnect) {
        arguments.append(UaVariant(m_endpoint->isReverseConnect()));
        arguments.append(UaVariant(toUa(m_endpoint->clientEndpointUrl())));
        UaVariant certificate;
        certificate.assignByteString(m_endpoint->serverCertificate());
        arguments.append(certificate);
    }
    return arguments;
}

// Runs on the worker and uses the method id the last successful read stored for this connection.
// True means that the service, the method and each input argument were answered with a good
// status; every failure is logged here, so callers need only the result.
bool QzenUaServerWidget::call(
    const Target& t, int method, const QVector<UaVariant>& arguments, const QString& operation)
{
    UaClientSdk::UaSession* session = t.session;
    UaClientSdk::ServiceSettings& settings = *t.settings;
    // UpdateSessionUser(UserTokenType, UserName, Password)
    const QStringList names = method == UpdateSessionUser
        ? QStringList{QStringLiteral("UserTokenType"), QStringLiteral("UserName"), QStringLiteral("Password")}
        : QStringList();
    const CallResult result = callMethod(session, settings, t.object, t.nodes->methodNodeIds[method], arguments, names);
    // The method's own status means something only if the service call went through, so a service
    // failure takes precedence.
    const quint32 first = !OpcUa_IsGood(result.service) ? result.service : result.method;
    if (!OpcUa_IsGood(first)) {
        logDevicesServiceError(operation, first, t.serverId, t.object);
        return false;
    }
    bool taken = true;
    // The gateway can reject single arguments although the method's status is good. That counts as
    // refused too, and each rejected argument is logged with its index.
    for (int i = 0; i < result.inputs.size(); ++i) {
        if (!OpcUa_IsGood(result.inputs.at(i))) {
            logDevicesServiceError(
                operation, result.inputs.at(i), t.serverId, t.object, tr("for input argument %1").arg(i));
            taken = false;
        }
    }
    return taken;
}

void QzenUaServerWidget::sltServerConfigChanged()
{
    // Skips changes made by showConfiguration() and edits to a form that holds no applicable
    // configuration; neither may enable Apply.
    if (m_filling || !m_configurationShown)
        return;
    m_formEdited = true;
    // Noted for an Apply still waiting for its answer: show then leaves the form alone instead of
    // overwriting this edit with the values read back.
    m_apply.edited();
    // Every edit decides again: a form emptied or broken after another edit is not applied.
    m_btnApply->setEnabled(formComplete());
    m_btnCancel->setEnabled(true);
}

bool QzenUaServerWidget::formComplete() const
{
    static const QRegularExpression pattern(QStringLiteral("opc\\.tcp://\\S+"));
    return pattern.match(m_endpoint->endpointUrl()).hasMatch() && !m_name->text().isEmpty();
}

void QzenUaServerWidget::sltAuthSettingsChanged()
{
    if (!m_filling) {
        m_authSettingsChanged = true;
        // Without a configuration on screen there is nothing the edit could belong to, so the form
        // does not become edited; an earlier true is kept.
        m_formEdited = m_formEdited || m_configurationShown;
    }
}

void QzenUaServerWidget::sltServerStatusChanged()
{
    // The decision rests on the exact text of the status value. Any other text, an intermediate
    // state included, offers Disconnect, so the two buttons are never both enabled from here.
    const bool disconnected = m_status->text() == QLatin1String("Disconnected");
    m_btnConnect->setEnabled(disconnected);
    m_btnDisconnect->setEnabled(!disconnected);
}

void QzenUaServerWidget::sltApply()
{
    // Pressed again before the answer: the change is on its way already.
    if (!m_btnApply->isEnabled())
        return;
    const int tokenType = int(m_endpoint->userTokenType());
    // Checked only if the user data changed, because otherwise no UpdateSessionUser call is made
    // and the empty name would not be sent.
    if (m_authSettingsChanged && tokenType == 1 && m_endpoint->userName().isEmpty()) {
        Qzen::warning(this, tr("No Username specified"),
            tr("It is not possible to use User/Password authentication without setting a user name."));
        return;
    }
    if (!m_configurationShown || !m_application || !m_application->session(m_serverId))
        return;
    // All values are taken from the widgets here; the job on the worker gets copies and does not
    // touch the form.
    const QVector<UaVariant> configuration = configurationArguments();
    QVector<UaVariant> user;
    if (m_authSettingsChanged) {
        // Three arguments mean that UpdateSessionUser is to be called, an empty list that it is
        // not. For token type 0 the name and password stay null.
        user.resize(3);
        if (tokenType == 0 || tokenType == 1)
            user[0] = UaVariant(OpcUa_Int32(tokenType));
        if (tokenType == 1) {
            user[1] = UaVariant(toUa(m_endpoint->userName()));
            user[2] = UaVariant(toUa(m_endpoint->password()));
        }
    }
    // Written by the job on the worker and read by show on the GUI thread, hence atomic; shared
    // because both outlive this function.
    auto refused = std::make_shared<std::atomic_bool>(false);
    m_btnApply->setEnabled(false);
    m_btnCancel->setEnabled(false);
    // Has to precede queue(), so that any edit from now on counts as made after the change was
    // sent.
    m_apply.start();
    queue(
        [configuration, user, refused](const Target& t) {
            if (!call(t, UpdateConfiguration, configuration, QStringLiteral("Call UpdateConfiguration")))
                *refused = true;
            // The user data is sent even if the configuration was refused. One refusal of the two
            // is enough to keep the form as the user left it, changed user data included.
            if (!user.isEmpty() && !call(t, UpdateSessionUser, user, QStringLiteral("Call UpdateSessionUser")))
                *refused = true;
        },
        true, refused);
}

void QzenUaServerWidget::sltCancel()
{
    // No copy of the old values is kept: cancelling reads them from the server again. If that read
    // fails, the edits are still in the form.
    queue(nullptr, true);
}

void QzenUaServerWidget::sltConnect()
{
    if (!m_application || !m_application->session(m_serverId))
        return;
    // The outcome of the call is not needed: a failure is logged by call(), and the read that
    // follows shows the status the connection really has. Passing false for reset keeps edits not
    // yet applied.
    queue([](const Target& t) { call(t, Connect, {}, QStringLiteral("Call Connect")); }, false);
}

void QzenUaServerWidget::sltDisconnect()
{
    if (!m_application || !m_application->session(m_serverId))
        return;
    queue([](const Target& t) { call(t, Disconnect, {}, QStringLiteral("Call Disconnect")); }, false);
}

void QzenUaServerWidget::Nodes::create(
    UaClientSdk::UaSubscription* subscription, UaClientSdk::ServiceSettings& settings, quint32 projectServerId)
{
    // The id comes from the last read, so the item can be made only after one has succeeded. A
    // null id makes no item, and hasStatusItem stays false.
    const UaNodeId status = parameterNodeIds[ServerStatus];
    if (subscription && application && !status.isNullId())
        hasStatusItem
            = createStatusItem(subscription, settings, application, projectServerId, status, &serverStatusItemId);
}

void QzenUaServerWidget::Nodes::remove(UaClientSdk::UaSession&, UaClientSdk::UaSubscription* subscription,
    UaClientSdk::ServiceSettings& settings, quint32 projectServerId)
{
    if (!subscription || !hasStatusItem)
        return;
    // Cleared before the delete call and whatever its outcome, so the same item id is not deleted
    // a second time.
    hasStatusItem = false;
    deleteStatusItem(subscription, settings, projectServerId, serverStatusItemId,
        tr("for MonitoredItemId %1").arg(serverStatusItemId));
}

void QzenUaServerWidget::dataChange(
    OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& data, const UaDiagnosticInfos&)
{
    const quint32 server = subscriptionServer(clientSubscriptionHandle);
    QString text;
    bool changed = false;
    for (OpcUa_UInt32 i = 0; i < data.length(); ++i) {
        // Only good values with client handle 0 count. If one notification brings several, each
        // overwrites the one before and the last is shown.
        if (data[i].ClientHandle == 0 && OpcUa_IsGood(data[i].Value.StatusCode)) {
            text = utf8(UaVariant(data[i].Value.Value).displayText());
            changed = true;
        }
    }
    // Widgets may be touched on the GUI thread alone, so the text goes there as a queued call. The
    // page can move to another server before that call runs, which is why the server is compared
    // again at that point.
    if (changed)
        QMetaObject::invokeMethod(
            this,
            [this, server, text] {
                if (server == m_serverId)
                    m_status->setText(text);
            },
            Qt::QueuedConnection);
}
