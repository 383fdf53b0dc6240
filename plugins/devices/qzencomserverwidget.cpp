/*
 * Shows one server connection of the gateway, COM DA, AE, HDA or XML-DA, with its live status and
 * an editable configuration. setKind fits the form to the server type and setNode starts a read;
 * Apply, Connect and Disconnect go through queue, which hands the method call, a fresh
 * loadConfiguration and the display step to postTargetWork. A generation number marks overtaken
 * answers, and flags such as m_configurationShown, m_formEdited and m_filling decide whether an
 * answer may replace the form. The shared Nodes object keeps the resolved node ids for the method
 * calls and for the monitored item behind dataChange.
 */
#include "qzencomserverwidget.h"

#include "qzendeviceslog.h"
#include "qzenservershelpers.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzentoolbox.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace QzenServers;

namespace {

// The OPC UA status BadNoMatch, logged in place of a good status when a browse path was answered
// without a usable target.
const quint32 kBadNoMatch = 0x806F0000u;

QLabel* label(const QString& text, const char* name, QWidget* parent, bool wide)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    if (wide) {
        l->setMinimumWidth(120);
        l->setWordWrap(true);
    }
    return l;
}

QLineEdit* lineEdit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

QString pageTitle(int kind)
{
    switch (kind) {
    case 2:
        return QObject::tr("Configuration OPC COM AE Server Connection");
    case 3:
        return QObject::tr("Configuration OPC COM HDA Server Connection");
    case 4:
        return QObject::tr("Configuration OPC XML DA Server Connection");
    default:
        return QObject::tr("Configuration OPC COM DA Server Connection");
    }
}

} // namespace

// Builds and connects both pages and ends with setKind(1), so this is a COM DA form until setKind
// is called again. Nodes is held by a shared pointer because each Target takes a reference to it
// into the queued work.
QzenComServerWidget::QzenComServerWidget(QzenApplicationInterface* application, QWidget* parent, QzenWorker* worker)
    : QzenDevicesWidgetSubscription(application, parent, worker), m_nodes(std::make_shared<Nodes>(application))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ComServerWidget"));
    setWindowTitle(tr("Form"));
    resize(548, 628);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_toolBox = new QzenToolBox(this);
    m_toolBox->setObjectName(QStringLiteral("qzentoolbox"));

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    page->setWindowTitle(tr("Group Settings"));
    auto* grid = new QGridLayout(page);
    grid->setObjectName(QStringLiteral("gridLayout"));
    m_name = lineEdit("lineEdit_name", page);
    m_name->setEnabled(false);
    m_status = lineEdit("lineEdit_serverStatus", page);
    m_status->setEnabled(false);
    m_serverUrlLabel = label(tr("Server URL"), "label_serverUrl", page, false);
    m_serverUrl = lineEdit("lineEdit_serverUrl", page);
    m_serverUrl->setEnabled(false);
    m_btnConnect = new QPushButton(tr("Connect"), page);
    m_btnConnect->setObjectName(QStringLiteral("pushButton_connect"));
    m_btnConnect->setEnabled(false);
    m_btnDisconnect = new QPushButton(tr("Disconnect"), page);
    m_btnDisconnect->setObjectName(QStringLiteral("pushButton_disconnect"));
    m_btnDisconnect->setEnabled(false);
    grid->addWidget(label(tr("Name"), "label", page, false), 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addItem(new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);
    grid->addWidget(m_btnConnect, 0, 3);
    grid->addWidget(label(tr("Server Status"), "label_2", page, false), 1, 0);
    grid->addWidget(m_status, 1, 1);
    grid->addItem(new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    grid->addWidget(m_btnDisconnect, 1, 3);
    grid->addWidget(m_serverUrlLabel, 2, 0);
    grid->addWidget(m_serverUrl, 2, 1);
    for (int column = 0; column < 4; ++column)
        grid->setColumnStretch(column, column == 1 ? 5 : 1);

    auto* configurationPage = new QWidget;
    configurationPage->setObjectName(QStringLiteral("Seite"));
    configurationPage->setWindowTitle(tr("Browsing"));
    auto* outer = new QVBoxLayout(configurationPage);
    outer->setObjectName(QStringLiteral("verticalLayout_4"));
    auto* inner = new QVBoxLayout;
    inner->setObjectName(QStringLiteral("verticalLayout_3"));
    outer->addLayout(inner);
    auto* information = new QGroupBox(tr("Server Information"), configurationPage);
    information->setObjectName(QStringLiteral("groupBox"));
    auto* informationGrid = new QGridLayout(information);
    informationGrid->setObjectName(QStringLiteral("gridLayout_2"));
    m_nodeNameLabel = label(tr("Host Name"), "label_nodeName", information, true);
    m_nodeName = lineEdit("lineEdit_nodeName", information);
    m_progIdLabel = label(tr("ProgId"), "label_progId", information, true);
    m_progId = lineEdit("lineEdit_progId", information);
    m_serverUrlEditLabel = label(tr("Server URL"), "label_serverUrlEdit", information, true);
    m_serverUrlEdit = lineEdit("lineEdit_serverUrlEdit", information);
    informationGrid->addWidget(m_nodeNameLabel, 0, 0);
    informationGrid->addWidget(m_nodeName, 0, 1);
    informationGrid->addWidget(m_progIdLabel, 1, 0);
    informationGrid->addWidget(m_progId, 1, 1);
    informationGrid->addWidget(m_serverUrlEditLabel, 2, 0);
    informationGrid->addWidget(m_serverUrlEdit, 2, 1);
    inner->addWidget(information);
    auto* configuration = new QGroupBox(tr("Configuration"), configurationPage);
    configuration->setObjectName(QStringLiteral("groupBox_2"));
    auto* configurationGrid = new QGridLayout(configuration);
    configurationGrid->setObjectName(QStringLiteral("gridLayout_3"));
    m_watchdogTime = new QSpinBox(configuration);
    m_watchdogTime->setObjectName(QStringLiteral("spinBox_watchdogTime"));
    m_watchdogTime->setRange(0, 9999999);
    m_watchdogTime->setSingleStep(100);
    m_watchdogTime->setSuffix(QStringLiteral(" ms"));
    m_flagLabel = label(tr("Disable Write"), "label_disableWriteOrAckCondition", configuration, true);
    m_flag = new QCheckBox(configuration);
    m_flag->setObjectName(QStringLiteral("checkBox_disableWriteOrAckCondition"));
    configurationGrid->addWidget(label(tr("Watchdog Time"), "label_5", configuration, true), 0, 0);
    configurationGrid->addWidget(m_watchdogTime, 0, 1);
    configurationGrid->addWidget(m_flagLabel, 1, 0);
    configurationGrid->addWidget(m_flag, 1, 1);
    inner->addWidget(configuration);
    inner->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addStretch();
    m_btnApply = new QPushButton(tr("Apply"), configurationPage);
    m_btnApply->setObjectName(QStringLiteral("pushButton_apply"));
    m_btnApply->setEnabled(false);
    m_btnCancel = new QPushButton(tr("Cancel"), configurationPage);
    m_btnCancel->setObjectName(QStringLiteral("pushButton_cancel"));
    m_btnCancel->setEnabled(false);
    buttons->addWidget(m_btnApply);
    buttons->addWidget(m_btnCancel);
    inner->addLayout(buttons);

    // The order fixes the indexes: 0 is the status page and 1 the configuration page, which
    // setKind relies on. The titles below follow the same order.
    m_toolBox->addPage(page);
    m_toolBox->addPage(configurationPage);
    m_toolBox->setItemTexts(tr("Server Status|Configuration OPC COM DA Server Connection"));
    m_toolBox->setCurrentIndex(1);
    layout->addWidget(m_toolBox);

    // These signals also fire when the code fills the form; m_filling keeps such changes from
    // counting as edits.
    for (QLineEdit* edit : {m_nodeName, m_progId, m_serverUrlEdit})
        connect(edit, &QLineEdit::textChanged, this, &QzenComServerWidget::sltServerConfigChanged);
    connect(m_watchdogTime, QOverload<int>::of(&QSpinBox::valueChanged), this,
        &QzenComServerWidget::sltServerConfigChanged);
    connect(m_flag, &QCheckBox::toggled, this, &QzenComServerWidget::sltServerConfigChanged);
    connect(m_status, &QLineEdit::textChanged, this, &QzenComServerWidget::sltServerStatusChanged);
    // These fields are disabled (no scrolling): the tip shows a text longer than the field whole.
    for (QLineEdit* edit : {m_name, m_status, m_serverUrl})
        connect(edit, &QLineEdit::textChanged, edit, &QWidget::setToolTip);
    connect(m_btnApply, &QPushButton::clicked, this, &QzenComServerWidget::sltApply);
    connect(m_btnCancel, &QPushButton::clicked, this, &QzenComServerWidget::sltCancel);
    connect(m_btnConnect, &QPushButton::clicked, this, &QzenComServerWidget::sltConnect);
    connect(m_btnDisconnect, &QPushButton::clicked, this, &QzenComServerWidget::sltDisconnect);
    setKind(1);
}

QzenComServerWidget::~QzenComServerWidget()
{
    // The subscription (whose callback this is) goes first.
    stopWork();
}

// Call it before setNode: queue copies the kind into the Target, and a read already under way
// keeps the old one.
void QzenComServerWidget::setKind(int kind)
{
    m_kind = kind;
    m_toolBox->setCurrentIndex(1);
    m_toolBox->setCurrentItemText(pageTitle(kind));
    m_flagLabel->setText(kind == 2 ? tr("Disable Acknowledge") : tr("Disable Write"));
    // Only hidden here. For kinds 1 and 2 showConfiguration shows or hides the flag once it is
    // known whether the server has the parameter.
    if (kind == 3 || kind == 4) {
        m_flagLabel->hide();
        m_flag->hide();
    }
    // XML-DA is addressed by a URL that is edited on the second page; the COM kinds use host and
    // ProgId there and show their URL on the status page.
    const bool xml = kind == 4;
    m_serverUrlLabel->setVisible(!xml);
    m_serverUrl->setVisible(!xml);
    for (QWidget* w : {static_cast<QWidget*>(m_nodeNameLabel), static_cast<QWidget*>(m_nodeName),
             static_cast<QWidget*>(m_progIdLabel), static_cast<QWidget*>(m_progId)})
        w->setVisible(!xml);
    m_serverUrlEditLabel->setVisible(xml);
    m_serverUrlEdit->setVisible(xml);
}

// A snapshot for one piece of work: apart from the shared Nodes, later changes to the widget do
// not reach work already queued. The session and service settings that the work also uses are not
// filled in here.
QzenComServerWidget::Target QzenComServerWidget::target() const
{
    return {m_serverId, m_objectNode, namespaceIndex(m_namespaceUris, kDiUri),
        namespaceIndex(m_namespaceUris, kConfigurationUri), m_kind, m_nodes};
}

// Server and object change before refresh, since showsThisServer compares both with what the form
// shows and target() looks up its indexes in the new namespace list.
void QzenComServerWidget::setNode(
    const UaNodeId& nodeId, int, const QStringList& namespaceUris, quint32 projectServerId)
{
    m_objectNode = nodeId;
    m_namespaceUris = namespaceUris;
    m_serverId = projectServerId;
    refresh();
}

void QzenComServerWidget::refresh()
{
    m_apply.reset();
    // Until the read is shown nothing may be applied; a failed read of the server shown gives the
    // form back as it was.
    m_shownBeforeRefresh = showsThisServer() && m_configurationShown;
    // Cleared only after the line above has used it. From here on sltServerConfigChanged ignores
    // edits until a configuration is shown again.
    m_configurationShown = false;
    m_btnApply->setEnabled(false);
    m_btnCancel->setEnabled(false);
    queue(nullptr, true);
}

bool QzenComServerWidget::showsThisServer() const
{
    return m_shown && m_shownServer == m_serverId && m_shownObject == m_objectNode;
}

// Used when a read of the server on screen has failed. taken is true if that read followed an
// Apply the server did not refuse.
void QzenComServerWidget::keepForm(bool taken)
{
    // The prefix is needed: without it the member function of the same name would be found first.
    QzenServers::keepForm({m_shownBeforeRefresh, m_configurationShown, m_formEdited, m_btnApply, m_btnCancel}, taken,
        inputComplete(), m_serverId,
        tr("The configuration of the server %1 could not be read again; the form keeps what it showed.")
            .arg(utf8(m_objectNode.fullText())));
    emit configurationRead();
}

// m_filling silences only sltServerConfigChanged. Clearing the status still runs
// sltServerStatusChanged, where an empty text enables Disconnect, so callers disable Connect and
// Disconnect afterwards.
void QzenComServerWidget::clearForm()
{
    m_filling = true;
    for (QLineEdit* edit : {m_name, m_status, m_serverUrl, m_nodeName, m_progId, m_serverUrlEdit})
        edit->clear();
    m_keptNumbers.clear();
    m_watchdogTime->setValue(0);
    m_flag->setChecked(false);
    m_filling = false;
}

// The widget's reads and method calls come through here. job is the method call, or null for a
// plain read; reset is false after Connect and Disconnect; refused is given only by Apply, whose
// job sets it when the server turns the change down. The display step takes the first case that
// fits: edited meanwhile, refused, status only, read failed, and last the full display.
void QzenComServerWidget::queue(
    std::function<void(const Target&)> job, bool reset, std::shared_ptr<std::atomic_bool> refused)
{
    // Each request gets the next number. If request 4 is queued while 3 is running, the answer to
    // 3 finds m_generation at 4 and leaves the form alone.
    const quint64 generation = ++m_generation;
    const Target t = target();
    auto show = [this, reset, generation, refused](const Configuration& configuration) {
        // answered() is called for each Apply before the generation is compared, so m_apply learns
        // of the answer even if a newer request has overtaken it. Other requests do not touch it.
        const bool edited = refused && m_apply.answered();
        // An edit made while the change was on its way stays, to apply next.
        if (edited && generation == m_generation) {
            emit configurationRead();
            return;
        }
        // A refused change leaves the user's edits in the form, to correct or to cancel.
        if (refused && *refused) {
            if (generation == m_generation && m_configurationShown) {
                m_btnApply->setEnabled(true);
                m_btnCancel->setEnabled(true);
            }
            emit configurationRead();
            return;
        }
        // After Connect or Disconnect, edits not applied stay; only the status is new.
        if (!reset && !refused && m_formEdited && generation == m_generation && configuration.read) {
            // Goes through textChanged, so Connect and Disconnect switch with the new status.
            m_status->setText(configuration.status);
            emit configurationRead();
            return;
        }
        // A failed read of the server shown keeps every field, the user's edits too.
        if (generation == m_generation && configuration.attempted && !configuration.read && showsThisServer()) {
            keepForm(refused != nullptr);
            return;
        }
        if (generation == m_generation)
            showConfiguration(configuration, reset);
    };
    postTargetWork<Target, Configuration>(
        worker(), this, m_application, t, job, [](const Target& bound) { return loadConfiguration(bound); }, show);
}

// Static, so it works from the Target and not from the widget. The result tells three cases apart:
// attempted still false when this never ran, attempted without read when a step failed, and read
// true only when each required value was good. Failures are logged here.
QzenComServerWidget::Configuration QzenComServerWidget::loadConfiguration(const Target& t)
{
    Configuration c;
    Nodes& nodes = *t.nodes;
    // Another server's node ids go; this one's stay until a read resolves them again.
    if (nodes.serverId != t.serverId || !(nodes.object == t.object)) {
        nodes.updateConfiguration = nodes.connect = nodes.disconnect = nodes.statusNode = UaNodeId();
        nodes.serverId = t.serverId;
        nodes.object = t.object;
    }
    UaClientSdk::UaSession* session = t.session;
    UaClientSdk::ServiceSettings& settings = *t.settings;
    c.attempted = true;
    // Positions matter from here on: 0 to 2 are the methods, 3 to 6 Name, ServerStatus, ServerUrl
    // and WatchdogTime, 7 and 8 NodeName and ProgId, 9 the flag. Kind 4 ends after 7 paths and
    // kind 3 after 9, so index 9 exists only for kinds 1 and 2.
    QVector<Path> paths{setPath("MethodSet", t.di, QStringLiteral("UpdateConfiguration"), 1),
        setPath("MethodSet", t.di, QStringLiteral("Connect"), 1),
        setPath("MethodSet", t.di, QStringLiteral("Disconnect"), 1)};
    QStringList parameters{QStringLiteral("Name"), QStringLiteral("ServerStatus"), QStringLiteral("ServerUrl"),
        QStringLiteral("WatchdogTime")};
    if (t.kind != 4)
        parameters << QStringLiteral("NodeName") << QStringLiteral("ProgId");
    // The flag has to stay the last parameter, because the count below leaves it out by being one
    // shorter.
    if (t.kind == 1)
        parameters << QStringLiteral("DisableWrite");
    else if (t.kind == 2)
        parameters << QStringLiteral("DisableAckCondition");
    for (const QString& parameter : parameters)
        paths.append(setPath("ParameterSet", t.di, parameter, t.configuration));
    const Translation translation = translate(session, settings, t.object, paths);
    if (!OpcUa_IsGood(translation.status)) {
        logDevicesServiceError(
            QStringLiteral("TranslateBrowsePathsToNodeIds"), translation.status, t.serverId, t.object);
        return c;
    }
    c.flagAvailable = t.kind == 1 || t.kind == 2;
    bool failed = false;
    // Runs through all the paths before giving up, so one attempt logs each missing node.
    for (int i = 0; i < paths.size(); ++i) {
        if (translation.resolved(i))
            continue;
        if (i == 9) {
            // The flag parameter is optional.
            c.flagAvailable = false;
            continue;
        }
        const quint32 status = translation.results.at(i);
        logDevicesServiceError(QStringLiteral("TranslateBrowsePathsToNodeIds"),
            OpcUa_IsGood(status) ? kBadNoMatch : status, t.serverId, t.object, tr("for BrowsePath %1").arg(i));
        failed = true;
    }
    if (failed)
        return c;
    // Stored only after the required paths were all resolved, so Nodes never mixes new ids with
    // old ones. Index 4 is ServerStatus, the node the monitored item watches.
    nodes.updateConfiguration = translation.targets.at(0);
    nodes.connect = translation.targets.at(1);
    nodes.disconnect = translation.targets.at(2);
    nodes.statusNode = translation.targets.at(4);
    // The number of paths that have a node. Kind 1 has 7 parameters, which gives 10, or 9 without
    // the flag; kind 3 gives 9 and kind 4 gives 7, with nothing to subtract.
    const int count = 3 + int(parameters.size()) - (c.flagAvailable || (t.kind != 1 && t.kind != 2) ? 0 : 1);
    UaReadValueIds ids;
    ids.allocate(OpcUa_UInt32(count - 3));
    for (int i = 3; i < count; ++i) {
        translation.targets.at(i).copyOut(&ids[OpcUa_UInt32(i - 3)].NodeId);
        ids[OpcUa_UInt32(i - 3)].AttributeId = QzenAttribute::Value;
    }
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    // A maximum age of 0 asks the server for a current value instead of a cached one.
    const quint32 status
        = session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).statusCode();
    // The length is compared because the values are taken by fixed index below; a good status with
    // the wrong number of values is logged as BadUnexpectedError.
    if (!OpcUa_IsGood(status) || values.length() != ids.length()) {
        logDevicesServiceError(QStringLiteral("Read"),
            OpcUa_IsGood(status) ? quint32(OpcUa_BadUnexpectedError) : status, t.serverId, UaNodeId());
        return c;
    }
    for (OpcUa_UInt32 i = 0; i < values.length(); ++i) {
        // One bad value fails the whole read, so the form is never filled in part. Value i belongs
        // to path i + 3.
        if (!OpcUa_IsGood(values[i].StatusCode)) {
            logDevicesServiceError(
                QStringLiteral("Read"), values[i].StatusCode, t.serverId, translation.targets.at(int(i) + 3));
            failed = true;
        }
    }
    if (failed)
        return c;
    // Indexes count from the first parameter: 0 Name, 1 ServerStatus, 2 ServerUrl, 3 WatchdogTime,
    // 4 NodeName, 5 ProgId, and 6 the flag, which was read only if flagAvailable is still true.
    auto text = [&values](OpcUa_UInt32 i) { return utf8(UaVariant(values[i].Value).displayText()); };
    c.read = true;
    c.name = text(0);
    c.status = text(1);
    c.url = text(2);
    OpcUa_UInt32 watchdog = 0;
    UaVariant(values[3].Value).convertToUInt32(watchdog);
    c.watchdogTime = watchdog;
    if (t.kind != 4) {
        c.nodeName = text(4);
        c.progId = text(5);
    }
    if (c.flagAvailable) {
        bool flag = false;
        UaVariant(values[6].Value).convertToBoolean(flag);
        c.flag = flag;
    }
    return c;
}

void QzenComServerWidget::showConfiguration(const Configuration& c, bool reset)
{
    m_shownBeforeRefresh = false;
    if (!c.attempted) {
        // No session: nothing of another connection stays on screen.
        m_formEdited = false;
        m_shown = false;
        clearForm();
        // Has to follow clearForm, whose empty status text may just have enabled Disconnect.
        m_btnConnect->setEnabled(false);
        m_btnDisconnect->setEnabled(false);
        m_btnApply->setEnabled(false);
        m_btnCancel->setEnabled(false);
        emit configurationRead();
        return;
    }
    if (m_kind == 1 || m_kind == 2) {
        // configurationArguments uses this to decide whether the flag is sent, so it follows what
        // the server offers and not just the kind.
        m_flagAvailable = c.flagAvailable;
        m_flagLabel->setVisible(c.flagAvailable);
        m_flag->setVisible(c.flagAvailable);
    } else {
        m_flagAvailable = false;
    }
    m_formEdited = false;
    // Server and object are recorded for a failed read too, but m_shown is then false and keeps
    // showsThisServer from matching.
    m_shown = c.read;
    m_shownServer = m_serverId;
    m_shownObject = m_objectNode;
    if (!c.read) {
        // Nothing of another server stays on screen, to be applied to this one.
        clearForm();
        m_btnConnect->setEnabled(false);
        m_btnDisconnect->setEnabled(false);
    } else {
        m_filling = true;
        m_name->setText(c.name);
        m_status->setText(c.status);
        m_serverUrl->setText(c.url);
        if (m_kind == 4)
            m_serverUrlEdit->setText(c.url);
        m_keptNumbers.load(m_watchdogTime, double(c.watchdogTime));
        if (m_kind != 4) {
            m_nodeName->setText(c.nodeName);
            m_progId->setText(c.progId);
        }
        if (c.flagAvailable)
            m_flag->setChecked(c.flag);
        m_filling = false;
    }
    m_configurationShown = c.read;
    // After Connect or Disconnect reset is false, and a good read leaves Apply and Cancel as they
    // are.
    if (reset || !c.read) {
        m_btnApply->setEnabled(false);
        m_btnCancel->setEnabled(false);
    }
    emit configurationRead();
}

bool QzenComServerWidget::inputComplete() const
{
    if (m_kind == 4)
        return !m_serverUrlEdit->text().isEmpty();
    return !m_nodeName->text().isEmpty() && !m_progId->text().isEmpty();
}

// The order is the one UpdateConfiguration is called with: ProgId comes before the host name,
// unlike in the form. Kind 4 sends 2 arguments, kind 3 sends 3, and kinds 1 and 2 send 4, or 3 if
// the server lacks the flag parameter.
QVector<UaVariant> QzenComServerWidget::configurationArguments() const
{
    const UaVariant watchdog(OpcUa_UInt32(m_keptNumbers.value(m_watchdogTime)));
    if (m_kind == 4)
        return {UaVariant(toUa(m_serverUrlEdit->text())), watchdog};
    QVector<UaVariant> arguments{UaVariant(toUa(m_progId->text())), UaVariant(toUa(m_nodeName->text())), watchdog};
    if (m_flagAvailable && (m_kind == 1 || m_kind == 2))
        arguments.append(UaVariant(m_flag->isChecked()));
    return arguments;
}

// Returns true only if the service, the method and each reported input argument were good.
// Failures are logged here, so Connect and Disconnect can ignore the result, while Apply turns
// false into a refusal.
bool QzenComServerWidget::call(
    const Target& t, Method method, const QVector<UaVariant>& arguments, const QString& operation)
{
    UaClientSdk::UaSession* session = t.session;
    UaClientSdk::ServiceSettings& settings = *t.settings;
    const UaNodeId& methodId = method == UpdateConfiguration
        ? t.nodes->updateConfiguration
        : (method == Connect ? t.nodes->connect : t.nodes->disconnect);
    const CallResult result = callMethod(session, settings, t.object, methodId, arguments);
    // The service status comes first: if the call itself failed, there is no method result to
    // judge.
    const quint32 first = !OpcUa_IsGood(result.service) ? result.service : result.method;
    if (!OpcUa_IsGood(first)) {
        logDevicesServiceError(operation, first, t.serverId, t.object);
        return false;
    }
    bool taken = true;
    // A bad argument next to a good overall status still counts as not taken. Each one is logged
    // with its number, counted from 0.
    for (int i = 0; i < result.inputs.size(); ++i) {
        if (!OpcUa_IsGood(result.inputs.at(i))) {
            logDevicesServiceError(
                operation, result.inputs.at(i), t.serverId, t.object, tr("for input argument %1").arg(i));
            taken = false;
        }
    }
    return taken;
}

void QzenComServerWidget::sltServerConfigChanged()
{
    if (m_filling || !m_configurationShown)
        return;
    m_formEdited = true;
    // Tells a running Apply that the form has moved on, so its answer does not overwrite this
    // edit.
    m_apply.edited();
    // Checked on every change: an emptied required field disables Apply again.
    const bool complete = inputComplete();
    m_btnApply->setEnabled(complete);
    m_btnCancel->setEnabled(true);
}

// The two strings are matched against text from the server, so they are not translated. Any other
// text, an empty one included, counts as not down and enables Disconnect.
void QzenComServerWidget::sltServerStatusChanged()
{
    const QString text = m_status->text();
    const bool down = text == QLatin1String("Disconnected") || text == QLatin1String("No License");
    m_btnConnect->setEnabled(down);
    m_btnDisconnect->setEnabled(!down);
}

void QzenComServerWidget::sltApply()
{
    // Pressed again before the answer: the change is on its way already.
    if (!m_btnApply->isEnabled())
        return;
    if (!m_configurationShown || !inputComplete() || !m_application || !m_application->session(m_serverId))
        return;
    // Read from the widgets now, so the job carries plain values and an edit made after this point
    // does not change what is sent.
    const QVector<UaVariant> arguments = configurationArguments();
    // Shared by the job that sets it and the display step that reads it later; both hold a
    // reference, so it outlives this function.
    auto refused = std::make_shared<std::atomic_bool>(false);
    m_btnApply->setEnabled(false);
    m_btnCancel->setEnabled(false);
    m_apply.start();
    queue(
        [arguments, refused](const Target& t) {
            if (!call(t, UpdateConfiguration, arguments, QStringLiteral("Call UpdateConfiguration")))
                *refused = true;
        },
        true, refused);
}

// Gets the old values back by reading the server again, since the widget keeps no copy of them. If
// that read of the server shown fails, the edits stay in the form.
void QzenComServerWidget::sltCancel()
{
    queue(nullptr, true);
}

void QzenComServerWidget::sltConnect()
{
    if (!m_application || !m_application->session(m_serverId))
        return;
    // The result is not passed on: call logs a failure, and the new read shows the status either
    // way. With reset false, edits not yet applied stay.
    queue([](const Target& t) { call(t, Connect, {}, QStringLiteral("Call Connect")); }, false);
}

void QzenComServerWidget::sltDisconnect()
{
    if (!m_application || !m_application->session(m_serverId))
        return;
    queue([](const Target& t) { call(t, Disconnect, {}, QStringLiteral("Call Disconnect")); }, false);
}

// Makes the monitored item for the server status, which needs the node id that loadConfiguration
// resolved. With a null id nothing is created.
void QzenComServerWidget::Nodes::create(
    UaClientSdk::UaSubscription* subscription, UaClientSdk::ServiceSettings& settings, quint32 projectServerId)
{
    if (subscription && application && !statusNode.isNullId())
        hasStatusItem
            = createStatusItem(subscription, settings, application, projectServerId, statusNode, &statusItemId);
}

void QzenComServerWidget::Nodes::remove(UaClientSdk::UaSession&, UaClientSdk::UaSubscription* subscription,
    UaClientSdk::ServiceSettings& settings, quint32 projectServerId)
{
    // Only an item that was made is deleted.
    if (!subscription || !hasStatusItem)
        return;
    // Cleared before the delete call, so a second remove does nothing even if this delete fails.
    hasStatusItem = false;
    deleteStatusItem(subscription, settings, projectServerId, statusItemId);
}

// Only collects the status text; the widgets are touched in the queued function, which runs in the
// widget's own thread and is dropped if the widget is destroyed first.
void QzenComServerWidget::dataChange(
    OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& data, const UaDiagnosticInfos&)
{
    const quint32 server = subscriptionServer(clientSubscriptionHandle);
    QString text;
    bool changed = false;
    for (OpcUa_UInt32 i = 0; i < data.length(); ++i) {
        // The status item is recognised by client handle 0. A bad value is skipped and the field
        // keeps its text; of several good ones in one notification the last wins.
        if (data[i].ClientHandle == 0 && OpcUa_IsGood(data[i].Value.StatusCode)) {
            text = utf8(UaVariant(data[i].Value.Value).displayText());
            changed = true;
        }
    }
    if (changed)
        QMetaObject::invokeMethod(
            this,
            [this, server, text] {
                // Tested on delivery: the widget may have been given another server while the text
                // was waiting in the queue.
                if (server == m_serverId)
                    m_status->setText(text);
            },
            Qt::QueuedConnection);
}
