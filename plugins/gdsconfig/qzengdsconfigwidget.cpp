#include "qzengdsconfigwidget.h"

#include "constants.h"
#include "qzengdsagentfile.h"
#include "qzengdsagentlist.h"
#include "qzengdsconstants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenini.h>
#include <app/qzenpkistoremanager.h>
#include <app/qzentypecacheinterface.h>
#include <app/qzenusersettings.h>
#include <app/qzenworker.h>
#include <uabase/uadatetime.h>
#include <uabase/uaextensionobject.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzendialogwidgetvariant.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzentrustlistmanager.h>
#include <uawidgets/qzenuastring.h>

#include <opcua_encodeableobject.h>
#include <opcua_memory.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>

using Qzen::toQString;

namespace {

// Two values hold the same structure: ExtensionObjects are compared by their binary bodies, so a
// decoded body and the same record encoded count as equal.
bool sameStructure(const UaVariant& a, const UaVariant& b)
{
    const OpcUa_Variant& x = *static_cast<const OpcUa_Variant*>(a);
    const OpcUa_Variant& y = *static_cast<const OpcUa_Variant*>(b);
    if (x.Datatype != OpcUaType_ExtensionObject || y.Datatype != OpcUaType_ExtensionObject
        || x.ArrayType != OpcUa_VariantArrayType_Scalar || y.ArrayType != OpcUa_VariantArrayType_Scalar
        || !x.Value.ExtensionObject || !y.Value.ExtensionObject)
        return a == b;
    UaExtensionObjectValue first(*x.Value.ExtensionObject);
    UaExtensionObjectValue second(*y.Value.ExtensionObject);
    if (first.changeEncoding(1).isNotGood() || second.changeEncoding(1).isNotGood())
        return a == b;
    // The bodies decide: the dialog names the type in the server's namespace, the record in its own.
    return OpcUa_ByteString_Compare(first.binaryBody(), second.binaryBody()) == 0;
}

const char* const kSource = QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "GDS Config Plugin");

QString serviceTypeText(UaClientSdk::UaClient::ConnectServiceType service)
{
    switch (service) {
    case UaClientSdk::UaClient::CertificateValidation:
        return QStringLiteral("Certificate Validation");
    case UaClientSdk::UaClient::OpenSecureChannel:
        return QStringLiteral("OpenSecureChannel");
    case UaClientSdk::UaClient::CreateSession:
        return QStringLiteral("CreateSession");
    case UaClientSdk::UaClient::ActivateSession:
        return QStringLiteral("ActivateSession");
    }
    return QStringLiteral("Invalid ServiceType");
}

QString serverStatusName(int status)
{
    static const char* const names[] = {"Disconnected", "Connected", "ConnectionWarningWatchdogTimeout",
        "ConnectionErrorApiReconnect", "ServerShutdown", "NewSessionCreated"};
    return status >= 0 && status < 6 ? QLatin1String(names[status]) : QStringLiteral("Invalid");
}

QString applicationTypeText(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("Server");
    case 1:
        return QStringLiteral("Client");
    case 2:
        return QStringLiteral("ClientAndServer");
    case 3:
        return QStringLiteral("DiscoveryServer");
    }
    return QStringLiteral("Invalid ApplicationType");
}

void takeChildren(QTreeWidgetItem* parent)
{
    qDeleteAll(parent->takeChildren());
}

const char* const kKeyIcon = ":/images/key.png";
const char* const kServerIcon = ":/images/server.png";
const char* const kSignIcon = ":/images/sign.png";
// Push server items added per event-loop pass.
const int kPushServerBatch = 2000;
// Overview list entries added per event-loop pass.
const int kOverviewBatch = 2000;

UaVariant booleanArgument(bool value)
{
    UaVariant variant;
    variant.assignBoolean(value);
    return variant;
}

UaNodeId nodeIdOf(const QVariant& value)
{
    return UaNodeId::parseXmlText(Qzen::toUaString(value.toString()));
}

// An ExtensionObject argument: an identity token of the kind, or one without a body.
UaVariant extensionArgument(OpcUa_EncodeableType* type, const std::function<void(void*)>& fill = {})
{
    OpcUa_Variant raw;
    OpcUa_Variant_Initialize(&raw);
    raw.Datatype = OpcUaType_ExtensionObject;
    raw.Value.ExtensionObject = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
    if (raw.Value.ExtensionObject) {
        OpcUa_ExtensionObject_Initialize(raw.Value.ExtensionObject);
        void* body = nullptr;
        if (type && OpcUa_IsGood(OpcUa_EncodeableObject_CreateExtension(type, raw.Value.ExtensionObject, &body))
            && fill)
            fill(body);
    }
    UaVariant value(&raw);
    OpcUa_Variant_Clear(&raw);
    return value;
}

// The session callback of the server a flow registers. A flow may outlast its document (a close
// that gave up waiting): it keeps its own log and reaches the document only on the GUI thread,
// while it lives.
class PushSessionCallback : public UaClientSdk::UaSessionCallback
{
public:
    PushSessionCallback(const QzenPluginLog& log, QWidget* view) : m_log(log), m_view(view) { }

    void connectionStatusChanged(OpcUa_UInt32, UaClientSdk::UaClient::ServerStatus status) override
    {
        m_log.information(QCoreApplication::translate(
            "QzenGDSConfigWidget", "Connection status of server to register changed to '%1'")
                              .arg(serverStatusName(int(status))));
    }

    bool connectError(OpcUa_UInt32, UaClientSdk::UaClient::ConnectServiceType service, const UaStatus& error,
        bool clientSideError) override
    {
        const QString status = Qzen::toQString(error.displayText());
        const QString serviceText = serviceTypeText(service);
        m_log.error(
            QCoreApplication::translate("QzenGDSConfigWidget", "Connect error %1 during %2 to server to register")
                .arg(status, serviceText));
        if (!clientSideError)
            return false;
        const QString text = QCoreApplication::translate("QzenGDSConfigWidget",
            "Error '%1' was returned during %2, press 'Ignore' to suppress the error and "
            "continue connecting.")
                                 .arg(status, serviceText);
        // From the worker the GUI thread asks; the document closing answers Abort.
        return QzenWorker::ask(
                   [view = m_view, text] {
                       return view
                           && QzenQuestions::instance()->message(view, QMessageBox::Warning,
                                  QCoreApplication::translate("QzenGDSConfigWidget", "Connect Error"), text,
                                  QMessageBox::Abort | QMessageBox::Ignore, QMessageBox::NoButton)
                           == QMessageBox::Ignore;
                   },
                   0)
            != 0;
    }

private:
    const QzenPluginLog m_log;
    const QPointer<QWidget> m_view; // dereferenced on the GUI thread only
};

} // namespace

QzenGDSConfigWidget::QzenGDSConfigWidget(
    QzenApplicationInterface* app, QWidget* parent, const QString& agentSettingsFile)
    : QWidget(parent), m_app(app), m_log(QCoreApplication::translate("QzenGDSConfigWidget", kSource)), m_service(app),
      m_sessionCallback(std::make_shared<PushSessionCallback>(m_log, this)),
      m_agentSettingsFile(agentSettingsFile.isEmpty() ? QzenGdsAgent::defaultSettingsFile() : agentSettingsFile)
{
    Q_INIT_RESOURCE(gdsconfig); // resources of a static library are linked only when named
    qRegisterMetaType<QzenConnectionStatus>("QzenConnectionStatus");
    qRegisterMetaType<NamespaceMap>("NamespaceMap");
    qRegisterMetaType<QzenGdsPushResult>("QzenGdsPushResult");
    setObjectName(QStringLiteral("QzenGDSConfigWidget"));
    m_form.setupUi(this);

    QTreeWidget* tree = m_form.treeWidget;
    m_itemGeneral = addFixed(nullptr, tr("General"), m_form.page_general);
    m_itemCertificateAuthorities = addFixed(m_itemGeneral, tr("Certificate Authorities"), m_form.page_empty);
    m_itemCertificateGroups = addFixed(m_itemGeneral, tr("Certificate Groups"), m_form.page_empty);
    m_itemRegisteredApplications = addFixed(nullptr, tr("Registered Applications"), m_form.page_registered_overview);
    m_itemPendingRequests = addFixed(nullptr, tr("Pending Requests"), m_form.page_pending_overview);
    m_itemLocalAgent = addFixed(nullptr, tr("Local GDS Agent"), m_form.page_empty);
    m_itemServerPush = addFixed(m_itemLocalAgent, tr("Server Push"), m_form.page_agent_push_overview);
    m_itemLocalProxy = addFixed(m_itemLocalAgent, tr("Local Application Proxy"), m_form.page_empty);
    tree->expandAll();

    m_form.treeWidget_pend_app->setHeaderLabels({tr("Application"), tr("Application URI")});
    m_form.treeWidget_pend_req->setHeaderLabels({tr("Application"), tr("Certificate Group")});
    m_openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    connect(this, &QzenGDSConfigWidget::sigSessionStatusChanged, this, &QzenGDSConfigWidget::sltSessionStatusChanged);
    connect(m_form.comboBox_serverName, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &QzenGDSConfigWidget::sltComboBoxChanged);
    connect(tree, &QTreeWidget::currentItemChanged, this, &QzenGDSConfigWidget::sltCurrentItemChanged);
    connect(m_form.toolButton_refresh, &QToolButton::clicked, this, &QzenGDSConfigWidget::sltRefreshClicked);
    connect(
        m_form.pushButton_gen_gotoPending, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltGotoPendingClicked);
    connect(m_form.pushButton_gen_gotoConfig, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltGotoConfigClicked);
    connect(m_form.pushButton_reg_ov_addServer, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltAddServerClicked);
    connect(m_form.pushButton_reg_ov_removeApp, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltRemoveAppClicked);
    connect(m_form.pushButton_agent_push_removeApp, &QPushButton::clicked, this,
        &QzenGDSConfigWidget::sltRemovePushAppClicked);
    connect(m_form.listWidget_reg_certGroups, &QListWidget::itemDoubleClicked, this,
        &QzenGDSConfigWidget::sltCertGroupActivated);
    connect(
        m_form.listWidget_reg_ov, &QListWidget::itemDoubleClicked, this, &QzenGDSConfigWidget::sltListProxyActivated);
    connect(m_form.listWidget_agent_push_ov, &QListWidget::itemDoubleClicked, this,
        &QzenGDSConfigWidget::sltListProxyActivated);
    connect(m_form.treeWidget_pend_app->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &QzenGDSConfigWidget::sltPendAppSelectionChanged);
    connect(m_form.treeWidget_pend_req->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &QzenGDSConfigWidget::sltPendReqSelectionChanged);
    connect(m_form.pushButton_cg_showCert, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltShowCertClicked);
    connect(m_form.pushButton_cg_startRenew, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltStartRenewClicked);
    connect(m_form.pushButton_cg_invalidateOldCa, &QPushButton::clicked, this,
        &QzenGDSConfigWidget::sltInvalidateOldCaClicked);
    connect(m_form.radioButton_reg_gdsPull, &QRadioButton::clicked, this, &QzenGDSConfigWidget::sltGDSModelClicked);
    connect(m_form.radioButton_reg_gdsPush, &QRadioButton::clicked, this, &QzenGDSConfigWidget::sltGDSModelClicked);
    connect(m_form.checkBox_pend_app, &QCheckBox::clicked, this, &QzenGDSConfigWidget::sltPendAppClicked);
    connect(m_form.checkBox_pend_req, &QCheckBox::clicked, this, &QzenGDSConfigWidget::sltPendReqClicked);
    connect(m_form.pushButton_app_accept, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltAppAcceptClicked);
    connect(m_form.pushButton_app_reject, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltAppRejectClicked);
    connect(m_form.pushButton_req_accept, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltReqAcceptClicked);
    connect(m_form.pushButton_req_reject, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltReqRejectClicked);
    connect(m_form.pushButton_reg_updateApp, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltUpdateAppClicked);

    fillServerComboBox();
    tree->setCurrentItem(m_itemGeneral);
    sltComboBoxChanged();
    fillPushServers();
}

QzenGDSConfigWidget::~QzenGDSConfigWidget()
{
    // An open question is answered Abort; the calls under way end within the call time-out.
    m_service.close();
    clearGdsData();
}

QString QzenGDSConfigWidget::tempPath() const
{
    return m_tempDir && m_tempDir->isValid() ? m_tempDir->path() : QString();
}

void QzenGDSConfigWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The lists of the pages show at least two rows.
    const int height = 2 * m_form.lineEdit_cg_groupName->height();
    for (const char* name : {"listWidget_cg_certTypes", "listWidget_reg_appNames", "listWidget_reg_discUrls",
             "listWidget_reg_capabilities", "listWidget_pend_appNames", "listWidget_pend_discUrls",
             "listWidget_pend_capabilities"}) {
        if (QListWidget* list = findChild<QListWidget*>(QLatin1String(name)))
            list->setMinimumHeight(height);
    }
}

QTreeWidgetItem* QzenGDSConfigWidget::addFixed(QTreeWidgetItem* parent, const QString& text, QWidget* page)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_form.treeWidget);
    item->setText(0, text);
    item->setData(0, PageRole, QVariant::fromValue(static_cast<void*>(page)));
    return item;
}

QTreeWidgetItem* QzenGDSConfigWidget::item(const QString& fixedItemText) const
{
    for (QTreeWidgetItem* fixed :
        {m_itemGeneral, m_itemCertificateAuthorities, m_itemCertificateGroups, m_itemRegisteredApplications,
            m_itemPendingRequests, m_itemLocalAgent, m_itemServerPush, m_itemLocalProxy}) {
        if (fixed->text(0) == fixedItemText)
            return fixed;
    }
    return nullptr;
}

QString QzenGDSConfigWidget::agentPkiFolder() const
{
    return QFileInfo(m_agentSettingsFile).absolutePath() + QLatin1String("/PKI/");
}

QString QzenGDSConfigWidget::uaStringToQString(const UaString& text)
{
    return QString::fromUtf8(text.utf8Text());
}

void QzenGDSConfigWidget::trace(int kind, const QString& text)
{
    // The trust list's lines: about the server its call went to.
    m_log.forServer(m_form.trustListManager_cg->traceContext()).trace(kind, text);
}

void QzenGDSConfigWidget::logFlow(const QVector<QzenGdsLogLine>& lines)
{
    for (const QzenGdsLogLine& line : lines) {
        const QzenPluginLog log = m_log.forServer(line.gds ? m_currentServerId : -1);
        if (line.level >= QzenLogError)
            log.error(line.text);
        else
            log.information(line.text);
    }
}

QVariant QzenGDSConfigWidget::settingValue(QSettings* settings, const QString& key)
{
    if (!settings)
        return QVariant();
    QzenSettings store;
    store.beginGroup(QLatin1String(QzenGdsConfigKey::SettingsGroup));
    return store.value(key);
}

void QzenGDSConfigWidget::setSettingValue(QSettings* settings, const QString& key, const QVariant& value)
{
    if (!settings)
        return;
    QzenSettings store;
    store.beginGroup(QLatin1String(QzenGdsConfigKey::SettingsGroup));
    store.setValue(key, value);
}

void QzenGDSConfigWidget::fillServerComboBox()
{
    const QSignalBlocker blocker(m_form.comboBox_serverName);
    m_form.comboBox_serverName->clear();
    if (!m_app)
        return;
    for (quint32 id : m_app->projectServerIds())
        m_form.comboBox_serverName->addItem(m_app->serverName(id), id);
}

void QzenGDSConfigWidget::sltComboBoxChanged()
{
    // Also called when an entry above the current one goes: the server shown stays as it is.
    if (m_form.comboBox_serverName->count() == 0)
        return;
    const QVariant data = m_form.comboBox_serverName->currentData();
    const int projectServerId = data.isValid() ? int(data.toUInt()) : -1;
    if (projectServerId != m_currentServerId)
        setCurrentServer(projectServerId);
}

void QzenGDSConfigWidget::setCurrentServer(int projectServerId)
{
    clearGdsData();
    m_currentServerId = projectServerId;
    m_form.trustListManager_cg->setTraceContext(projectServerId);
    m_service.setServer(projectServerId);
    m_updatingApplication = false; // a result for the server before is not shown
    m_groupCommandRunning = false;
    m_pendingActionRunning = false;
    m_addingServer = false;
    refreshGds();
}

void QzenGDSConfigWidget::setPushConfigVisible(bool visible)
{
    if (QWidget* box = findChild<QWidget*>(QStringLiteral("groupBox_reg_pushConfig")))
        box->setVisible(visible);
}

bool QzenGDSConfigWidget::ignoreExtension() const
{
    return m_app && m_app->setting(QLatin1String(QzenGdsConfigKey::IgnoreExtension), false).toBool();
}

void QzenGDSConfigWidget::refreshGds()
{
    UaClientSdk::UaSession* session = m_service.session();
    if (!session || !session->isServerConnected())
        return;
    QzenGdsLoadOptions options;
    options.ignoreExtension = ignoreExtension();
    m_service.load(options, [this](const QzenGdsContents& contents) { applyContents(contents); });
}

QTreeWidgetItem* QzenGDSConfigWidget::addItem(
    QTreeWidgetItem* parent, const QString& text, const char* icon, QWidget* page)
{
    auto* item = new QTreeWidgetItem(parent);
    item->setText(0, text);
    item->setIcon(0, QIcon(QLatin1String(icon)));
    item->setData(0, PageRole, QVariant::fromValue(static_cast<void*>(page)));
    return item;
}

void QzenGDSConfigWidget::applyContents(const QzenGdsContents& contents)
{
    if (contents.applicationsOnly) {
        if (m_gdsShown && contents.status.isGood())
            fillApplications(contents);
        emit gdsLoaded();
        return;
    }
    clearGdsData();
    if (contents.status.isBad()) {
        if (contents.status.statusCode() == OpcUa_BadNotSupported)
            m_log.forServer(m_currentServerId).warning(tr("The server is no GDS (no GDS namespace)"));
        else
            m_log.forServer(m_currentServerId)
                .error(tr("Reading the GDS returned error %1").arg(toQString(contents.status.displayText())));
        emit gdsLoaded();
        return;
    }
    m_gdsShown = true;
    m_nsGds = contents.nsGds;
    m_nsTypes = contents.nsTypes;
    for (const QzenGdsGroup& group : contents.certificateGroups) {
        const QString id = toQString(group.nodeId.xmlText());
        if (group.kind == GdsGroupCa || group.kind == GdsGroupSigningCa) {
            QTreeWidgetItem* ca = addItem(m_itemCertificateAuthorities, group.name, kSignIcon, m_form.page_ca);
            ca->setData(0, CertificateGroupRole, id);
        }
        QTreeWidgetItem* item = addItem(m_itemCertificateGroups, group.name, kKeyIcon, m_form.page_cert_group);
        item->setData(0, CertificateGroupRole, id);
        item->setData(0, GroupKindRole, group.kind);
    }
    fillApplications(contents);
    m_itemGeneral->setExpanded(true);
    m_itemCertificateAuthorities->setExpanded(true);
    m_itemCertificateGroups->setExpanded(true);
    sltCurrentItemChanged(m_form.treeWidget->currentItem());
    emit gdsLoaded();
}

void QzenGDSConfigWidget::fillApplications(const QzenGdsContents& contents)
{
    // Only this branch is rebuilt: a page elsewhere stays where the user is.
    QTreeWidgetItem* current = m_form.treeWidget->currentItem();
    for (QTreeWidgetItem* up = current; up; up = up->parent()) {
        if (up->parent() == m_itemRegisteredApplications) {
            m_form.treeWidget->setCurrentItem(m_itemRegisteredApplications);
            break;
        }
    }
    clearOverview(m_form.listWidget_reg_ov);
    m_form.listWidget_reg_certGroups->clear();
    takeChildren(m_itemRegisteredApplications);
    if (contents.applicationsStatus.isBad())
        m_log.forServer(m_currentServerId)
            .warning(tr("Listing the registered applications returned error %1")
                         .arg(toQString(contents.applicationsStatus.displayText())));
    m_applications = contents.applications;
    for (int i = 0; i < m_applications.size(); ++i) {
        const QzenGdsApplication& application = m_applications.at(i);
        const QString id = toQString(application.applicationId.xmlText());
        QTreeWidgetItem* item
            = addItem(m_itemRegisteredApplications, application.name, kServerIcon, m_form.page_registered);
        item->setData(0, ApplicationIdRole, id);
        item->setData(0, GroupKeyRole, i);
        if (contents.extension)
            item->setData(0, PushModelRole, application.pushModel);
        for (const QzenGdsGroup& group : application.groups) {
            QTreeWidgetItem* child = addItem(item, group.name, kKeyIcon, m_form.page_cert_group);
            child->setData(0, ApplicationIdRole, id);
            child->setData(0, CertificateGroupRole, toQString(group.nodeId.xmlText()));
            child->setData(0, GroupKindRole, group.kind);
        }
    }
    m_itemRegisteredApplications->setExpanded(true);
    const auto count = [this](bool (*accept)(int)) {
        return QString::number(std::count_if(m_applications.begin(), m_applications.end(),
            [accept](const QzenGdsApplication& a) { return a.hasRecord && accept(a.record.applicationType()); }));
    };
    m_form.lineEdit_gen_regServers->setText(count([](int type) { return type != 1; }));
    m_form.lineEdit_gen_regClients->setText(count([](int type) { return type == 1 || type == 2; }));
    if (m_form.treeWidget->currentItem() == m_itemRegisteredApplications)
        fillRegisteredOverview();
}

void QzenGDSConfigWidget::clearGdsData()
{
    m_gdsShown = false;
    ++m_gdsGeneration;
    m_applications.clear();
    // The lists point at items about to go: emptied with them.
    clearOverview(m_form.listWidget_reg_ov);
    m_form.listWidget_reg_certGroups->clear();
    QTreeWidgetItem* current = m_form.treeWidget->currentItem();
    for (QTreeWidgetItem* branch :
        {m_itemCertificateAuthorities, m_itemCertificateGroups, m_itemRegisteredApplications, m_itemPendingRequests}) {
        for (int i = 0; current && i < branch->childCount(); ++i) {
            for (QTreeWidgetItem* up = current; up; up = up->parent()) {
                if (up == branch->child(i)) {
                    m_form.treeWidget->setCurrentItem(branch);
                    current = nullptr;
                    break;
                }
            }
        }
        takeChildren(branch);
    }
    m_form.lineEdit_gen_regServers->clear();
    m_form.lineEdit_gen_regClients->clear();
    m_form.listWidget_cg_certTypes->clear();
    m_form.trustListManager_cg->clearLists();
    m_form.treeWidget_pend_app->clear();
    m_form.treeWidget_pend_req->clear();
}

void QzenGDSConfigWidget::sessionStatusChanged(
    uint projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces)
{
    emit sigSessionStatusChanged(projectServerId, status, namespaces);
}

void QzenGDSConfigWidget::sltSessionStatusChanged(
    uint projectServerId, QzenConnectionStatus status, const NamespaceMap&)
{
    // A server added to the project after the view opened.
    if (m_form.comboBox_serverName->findData(quint32(projectServerId), Qt::UserRole, Qt::MatchExactly) < 0 && m_app) {
        const bool first = m_form.comboBox_serverName->count() == 0;
        m_form.comboBox_serverName->addItem(m_app->serverName(projectServerId), quint32(projectServerId));
        if (first)
            return; // the new entry became current: sltComboBoxChanged refreshed it
    }
    if (int(projectServerId) != m_currentServerId)
        return;
    if (status == QzenConnected || status == QzenNewSessionCreated) {
        // Results of the session before are dropped by the worker.
        m_updatingApplication = false;
        m_groupCommandRunning = false;
        m_pendingActionRunning = false;
        m_addingServer = false;
        refreshGds();
    } else if (status == QzenDisconnected || status == QzenConnectionError || status == QzenConnectionInterrupted) {
        clearGdsData();
    }
}

void QzenGDSConfigWidget::serverRemoved(uint projectServerId)
{
    // The session goes with the server: its calls end or are dropped first.
    m_service.drain(projectServerId);
    const int index = m_form.comboBox_serverName->findData(quint32(projectServerId), Qt::UserRole, Qt::MatchExactly);
    if (int(projectServerId) == m_currentServerId) {
        m_service.setServer(-1);
        m_updatingApplication = false;
        m_groupCommandRunning = false;
        m_pendingActionRunning = false;
        m_addingServer = false;
        m_currentServerId = -1;
        clearGdsData();
    }
    if (index >= 0)
        m_form.comboBox_serverName->removeItem(index);
}

void QzenGDSConfigWidget::serverModelChanged(uint projectServerId, const UaNodeId& node, OpcUa_Byte change)
{
    // References added to or deleted from the Applications folder refill "Registered Applications" only.
    if (int(projectServerId) != m_currentServerId || !m_gdsShown || (change & 0x0C) == 0
        || node != UaNodeId(QzenGdsIds::ApplicationsFolder, OpcUa_UInt16(m_nsGds)))
        return;
    QzenGdsLoadOptions options;
    options.ignoreExtension = ignoreExtension();
    options.applicationsOnly = true;
    m_service.load(options, [this](const QzenGdsContents& contents) { applyContents(contents); });
}

void QzenGDSConfigWidget::sltCurrentItemChanged(QTreeWidgetItem* current)
{
    QWidget* page = current ? static_cast<QWidget*>(current->data(0, PageRole).value<void*>()) : nullptr;
    m_form.stackedWidget->setCurrentWidget(page ? page : m_form.page_empty);
    if (!current)
        return;
    if (current == m_itemServerPush)
        fillPushServerOverview();
    else if (page == m_form.page_agent_push)
        showPushServerPage(current);
    if (!m_gdsShown)
        return;
    if (current == m_itemRegisteredApplications)
        fillRegisteredOverview();
    else if (current == m_itemPendingRequests)
        showPendingLists();
    else if (page == m_form.page_registered)
        showApplication(current);
    else if (page == m_form.page_cert_group)
        showCertificateGroup(current);
}

void QzenGDSConfigWidget::showRecord(const OpcUaGds::ApplicationRecordDataType& record)
{
    m_shownRecord = record;
    m_recordShown = true;
    m_form.pushButton_reg_updateApp->setEnabled(true);
    m_form.lineEdit_reg_appId->setText(toQString(record.applicationId().xmlText()));
    m_form.lineEdit_reg_appUri->setText(toQString(record.applicationUri()));
    m_form.lineEdit_reg_appType->setText(applicationTypeText(record.applicationType()));
    m_form.lineEdit_reg_prodUri->setText(toQString(record.productUri()));
    UaLocalizedTextArray names;
    record.applicationNames(names);
    for (quint32 i = 0; i < names.length(); ++i)
        m_form.listWidget_reg_appNames->addItem(toQString(names[i].Text));
    UaStringArray urls;
    record.discoveryUrls(urls);
    for (quint32 i = 0; i < urls.length(); ++i)
        m_form.listWidget_reg_discUrls->addItem(toQString(urls[i]));
    UaStringArray capabilities;
    record.serverCapabilities(capabilities);
    for (quint32 i = 0; i < capabilities.length(); ++i)
        m_form.listWidget_reg_capabilities->addItem(toQString(capabilities[i]));
    const int type = record.applicationType();
    m_form.groupBox_reg_gdsModel->setVisible(type == 0 || type == 2);
}

void QzenGDSConfigWidget::showPushModel(bool push)
{
    const QSignalBlocker pull(m_form.radioButton_reg_gdsPull);
    const QSignalBlocker pushed(m_form.radioButton_reg_gdsPush);
    m_form.radioButton_reg_gdsPull->setChecked(!push);
    m_form.radioButton_reg_gdsPush->setChecked(push);
}

void QzenGDSConfigWidget::showApplication(QTreeWidgetItem* item)
{
    // Fields are reset for every application, so that nothing of the previous one stays; the
    // previous record is not to be edited and sent as this one's.
    m_shownRecord = OpcUaGds::ApplicationRecordDataType();
    m_recordShown = false;
    m_form.pushButton_reg_updateApp->setEnabled(false);
    for (QLineEdit* edit : {m_form.lineEdit_reg_appId, m_form.lineEdit_reg_appUri, m_form.lineEdit_reg_appType,
             m_form.lineEdit_reg_prodUri, m_form.lineEdit_reg_regDate, m_form.lineEdit_reg_updateDuration})
        edit->clear();
    for (QListWidget* list : {m_form.listWidget_reg_appNames, m_form.listWidget_reg_discUrls,
             m_form.listWidget_reg_capabilities, m_form.listWidget_reg_certGroups})
        list->clear();
    for (int i = 0; i < item->childCount(); ++i) {
        auto* entry = new QListWidgetItem(QIcon(QLatin1String(kKeyIcon)), item->child(i)->text(0));
        entry->setData(ItemRole, itemKey(item->child(i)));
        m_form.listWidget_reg_certGroups->addItem(entry);
    }
    // The GDS model is switched through the extension only.
    const QVariant pushModel = item->data(0, PushModelRole);
    const bool push = pushModel.toBool();
    m_form.groupBox_reg_gdsModel->setEnabled(pushModel.isValid());
    showPushModel(push);
    setPushConfigVisible(push);
    if (!pushModel.isValid()) {
        const int index = item->data(0, GroupKeyRole).toInt();
        if (index >= 0 && index < m_applications.size() && m_applications.at(index).hasRecord)
            showRecord(m_applications.at(index).record);
        return;
    }
    const qulonglong key = itemKey(item);
    m_service.applicationDetails(nodeIdOf(item->data(0, ApplicationIdRole)), m_nsTypes, push,
        [this, key](const QzenGdsApplicationDetails& details) {
            QTreeWidgetItem* current = m_form.treeWidget->currentItem();
            if (!current || current->data(0, KeyRole).toULongLong() != key)
                return;
            if (details.hasRecord)
                showRecord(details.record);
            m_form.lineEdit_reg_updateDuration->setText(details.updateDuration);
            emit applicationShown();
        });
}

void QzenGDSConfigWidget::showCertificateGroup(QTreeWidgetItem* item)
{
    const int kind = item->data(0, GroupKindRole).toInt();
    m_form.lineEdit_cg_groupName->setText(item->text(0));
    for (QLineEdit* edit : {m_form.lineEdit_cg_signedWithCa, m_form.lineEdit_cg_renewCa, m_form.lineEdit_cg_forceSign,
             m_form.lineEdit_cg_signedValidity, m_form.lineEdit_cg_renewStart, m_form.lineEdit_cg_certComment})
        edit->clear();
    m_form.lineEdit_cg_signedWithCa->setStyleSheet(QString());
    m_form.listWidget_cg_certTypes->clear();
    m_form.trustListManager_cg->clearLists();
    m_groupTypes.clear();
    m_groupTypesRead = false;

    // What each kind shows: a standard group has no certificate to show and no renewal method.
    const bool ca = kind == GdsGroupCa || kind == GdsGroupSigningCa;
    auto label = [this](const char* name) { return findChild<QWidget*>(QLatin1String(name)); };
    m_form.pushButton_cg_showCert->setVisible(kind != GdsGroupStandard);
    m_form.pushButton_cg_showCert->setEnabled(true);
    for (QWidget* widget : {label("label_cg_signedWithCa"), static_cast<QWidget*>(m_form.lineEdit_cg_signedWithCa)})
        if (widget)
            widget->setVisible(kind == GdsGroupApplication);
    for (QWidget* widget : {label("label_cg_renewCa"), static_cast<QWidget*>(m_form.lineEdit_cg_renewCa),
             label("label_cg_forceSign"), static_cast<QWidget*>(m_form.lineEdit_cg_forceSign),
             static_cast<QWidget*>(m_form.pushButton_cg_invalidateOldCa)})
        if (widget)
            widget->setVisible(ca);
    if (QWidget* signedSettings = label("groupBox_cg_signedCertSettings"))
        signedSettings->setVisible(kind == GdsGroupSigningCa);
    m_form.pushButton_cg_startRenew->setText(
        ca ? tr("Start CA Certificate Renew...") : tr("Start Certificate Renew..."));
    m_form.pushButton_cg_startRenew->setEnabled(kind != GdsGroupStandard);

    const UaNodeId group = nodeIdOf(item->data(0, CertificateGroupRole));
    m_groupLoading = false;
    if (!m_gdsShown || group.isNullId())
        return;
    // The group's commands wait for its certificate types: a renew started now would go without one.
    m_groupLoading = true;
    for (QPushButton* button :
        {m_form.pushButton_cg_startRenew, m_form.pushButton_cg_invalidateOldCa, m_form.pushButton_cg_showCert})
        button->setEnabled(false);
    const UaNodeId application = nodeIdOf(item->data(0, ApplicationIdRole));
    const qulonglong key = itemKey(item);
    m_service.groupDetails(
        application, group, kind, m_nsGds, m_nsTypes, [this, key, kind](const QzenGdsGroupDetails& details) {
            // Shown only while its group is still the current item.
            QTreeWidgetItem* current = m_form.treeWidget->currentItem();
            if (!current || current->data(0, KeyRole).toULongLong() != key)
                return;
            m_groupLoading = false;
            m_form.pushButton_cg_startRenew->setEnabled(kind != GdsGroupStandard);
            m_form.pushButton_cg_invalidateOldCa->setEnabled(true);
            m_form.pushButton_cg_showCert->setEnabled(true);
            const QString mark = tr("The certificate needs to get updated");
            auto addType = [this, &mark](const QString& name, bool update) {
                auto* entry = new QListWidgetItem(update ? name + tr(" - update required") : name);
                if (update) {
                    entry->setBackground(QColor(QStringLiteral("orange")));
                    entry->setToolTip(mark);
                }
                m_form.listWidget_cg_certTypes->addItem(entry);
            };
            for (const QzenGdsCertificateType& type : details.types) {
                addType(type.name, type.updateRequired);
                m_groupTypes.append(type.id);
            }
            m_groupTypesRead = details.typesRead;
            if (details.types.isEmpty())
                addType(tr("None"), details.noTypeUpdateRequired);
            if (details.status.isBad())
                m_log.forServer(m_currentServerId)
                    .warning(tr("The certificate group could not be read (%1)")
                                 .arg(toQString(details.status.displayText())));
            if (!details.certificateStatus.isGood())
                m_log.forServer(m_currentServerId)
                    .warning(tr("GetCertificateStatus returned error %1: whether the certificates need an update "
                                "is unknown")
                                 .arg(toQString(details.certificateStatus.displayText())));
            if (kind == GdsGroupApplication && details.signedWithRead) {
                const bool none = details.signedWith.isEmpty();
                m_form.lineEdit_cg_signedWithCa->setText(
                    none ? tr("No signed certificate assigned") : details.signedWith);
                m_form.lineEdit_cg_signedWithCa->setStyleSheet(
                    none ? QStringLiteral("background-color: orange") : QStringLiteral("background-color: white"));
                m_form.pushButton_cg_showCert->setEnabled(!none);
            }
            m_form.lineEdit_cg_signedValidity->setText(details.signedValidity);
            m_form.lineEdit_cg_renewCa->setText(details.renewCa);
            m_form.lineEdit_cg_renewStart->setText(details.renewStart);
            UaClientSdk::UaSession* session = m_service.session();
            if (!details.trustList.isNullId() && session) {
                m_form.trustListManager_cg->setTraceCallback(this);
                m_form.trustListManager_cg->setTraceContext(m_currentServerId);
                m_form.trustListManager_cg->setTrustList(session, details.trustList, false);
            }
            emit groupShown();
        });
}

int QzenGDSConfigWidget::fillRegisteredOverview()
{
    return fillOverview(m_form.listWidget_reg_ov, m_itemRegisteredApplications, ApplicationIdRole);
}

int QzenGDSConfigWidget::fillPushServerOverview()
{
    return fillOverview(m_form.listWidget_agent_push_ov, m_itemServerPush, GroupKeyRole);
}

void QzenGDSConfigWidget::clearOverview(QListWidget* list)
{
    ++m_overviewFills[list]; // a fill still under way stops
    list->clear();
}

int QzenGDSConfigWidget::fillOverview(QListWidget* list, QTreeWidgetItem* branch, int copiedRole)
{
    clearOverview(list);
    list->setUniformItemSizes(true);
    const quint64 fill = m_overviewFills[list];
    // In batches across turns of the event loop: a long list never holds the GUI thread in one event.
    // Every rebuild of the branch clears the list first, which ends this fill.
    auto addBatch = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<std::function<void(int)>> weak = addBatch;
    *addBatch = [this, list, branch, copiedRole, fill, weak](int from) {
        if (m_overviewFills.value(list) != fill)
            return;
        const int to = std::min(branch->childCount(), from + kOverviewBatch);
        const QIcon icon{QLatin1String(kServerIcon)};
        list->setUpdatesEnabled(false);
        for (int i = from; i < to; ++i) {
            QTreeWidgetItem* child = branch->child(i);
            auto* entry = new QListWidgetItem(icon, child->text(0));
            entry->setData(ItemRole, itemKey(child));
            entry->setData(copiedRole, child->data(0, copiedRole));
            list->addItem(entry);
        }
        list->setUpdatesEnabled(true);
        // The timer's context ends the fill with the document.
        if (to < branch->childCount())
            QTimer::singleShot(0, this, [next = weak.lock(), to]() { (*next)(to); });
        else
            emit overviewFilled(list);
    };
    (*addBatch)(0);
    return branch->childCount();
}

void QzenGDSConfigWidget::fillPushServers()
{
    // The overview list points at the items rebuilt here.
    clearOverview(m_form.listWidget_agent_push_ov);
    QTreeWidgetItem* current = m_form.treeWidget->currentItem();
    if (current && current->parent() == m_itemServerPush)
        m_form.treeWidget->setCurrentItem(m_itemServerPush);
    takeChildren(m_itemServerPush);
    // Read on the worker (a large or odd file never holds the GUI thread); the items come in batches.
    const quint64 load = ++m_pushServerLoad;
    const QString file = m_agentSettingsFile;
    // The result is shown only while the document lives (the worker drops it with the service).
    m_service.runLocal([this, load, file]() -> std::function<void()> {
        auto entries = std::make_shared<QVector<QzenGdsAgent::PushServerEntry>>(QzenGdsAgent::readPushServers(file));
        return [this, load, entries]() {
            if (load != m_pushServerLoad)
                return;
            auto addBatch = std::make_shared<std::function<void(int)>>();
            // The pending timer holds the batch function; it refers to itself weakly.
            std::weak_ptr<std::function<void(int)>> weak = addBatch;
            *addBatch = [this, load, entries, weak](int from) {
                if (load != m_pushServerLoad)
                    return;
                const int to = std::min(entries->size(), from + kPushServerBatch);
                QList<QTreeWidgetItem*> items;
                items.reserve(to - from);
                const QIcon icon{QLatin1String(kServerIcon)};
                for (int i = from; i < to; ++i) {
                    auto* item = new QTreeWidgetItem;
                    const QzenGdsAgent::PushServerEntry& entry = entries->at(i);
                    item->setText(0, entry.name.isEmpty() ? entry.group : entry.name);
                    item->setIcon(0, icon);
                    item->setData(0, PageRole, QVariant::fromValue(static_cast<void*>(m_form.page_agent_push)));
                    item->setData(0, GroupKeyRole, entry.group);
                    item->setData(0, KeyRole, ++m_lastItemKey); // before it is in the tree: no change signal
                    items.append(item);
                }
                m_itemServerPush->addChildren(items);
                if (to < entries->size()) {
                    QTimer::singleShot(0, this, [next = weak.lock(), to]() { (*next)(to); });
                    return;
                }
                if (m_form.treeWidget->currentItem() == m_itemServerPush)
                    fillPushServerOverview();
                emit pushServersChanged();
            };
            (*addBatch)(0);
        };
    });
}

void QzenGDSConfigWidget::showPushServerPage(QTreeWidgetItem* item)
{
    const QString entry = item->data(0, GroupKeyRole).toString();
    for (QLineEdit* edit : m_form.page_agent_push->findChildren<QLineEdit*>())
        edit->clear();
    // Read on the worker: the file may hold many entries, or not be a regular file at all.
    const quint64 load = ++m_pushPageLoad;
    const QString file = m_agentSettingsFile;
    m_service.runLocal([this, load, file, entry]() -> std::function<void()> {
        auto details = std::make_shared<QzenGdsAgent::PushServerDetails>(QzenGdsAgent::readPushServer(file, entry));
        return [this, load, details]() {
            if (load == m_pushPageLoad)
                showPushServerDetails(*details);
        };
    });
}

QString QzenGDSConfigWidget::agentTimeText(const QString& isoText) const
{
    // The locale's short form, always with seconds and milliseconds.
    QString format = QLocale::system().dateTimeFormat(QLocale::ShortFormat);
    format.replace(QRegularExpression(QStringLiteral(":m+(:s+(.z+)?)?")), QStringLiteral(":mm:ss.zzz"));
    const UaDateTime time = UaDateTime::parseIsoText(Qzen::toUaString(isoText));
    const QDateTime local = m_app ? m_app->toQDateTime(time)
                                  : QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC)
                                        .addMSecs(time.asInt64() / UaDateTime::TicksPerMillisecond)
                                        .toLocalTime();
    return local.toString(format);
}

void QzenGDSConfigWidget::showPushServerDetails(const QzenGdsAgent::PushServerDetails& details)
{
    const auto time = [this](QLineEdit* field, const QString& isoText) {
        if (isoText.isEmpty())
            field->clear();
        else
            field->setText(agentTimeText(isoText));
    };
    // The error rows are shown only while the agent has recorded an error time.
    const auto error = [this, &time](const QMap<QString, QString>& keys, QLineEdit* timeField, QLineEdit* textField,
                           const char* timeLabel, const char* textLabel) {
        const QString errorTime = keys.value(QStringLiteral("LastErrorTime"));
        const bool shown = !errorTime.isEmpty();
        for (QWidget* widget : {static_cast<QWidget*>(timeField), static_cast<QWidget*>(textField),
                 static_cast<QWidget*>(m_form.page_agent_push->findChild<QLabel*>(QLatin1String(timeLabel))),
                 static_cast<QWidget*>(m_form.page_agent_push->findChild<QLabel*>(QLatin1String(textLabel)))}) {
            if (widget)
                widget->setVisible(shown);
        }
        time(timeField, errorTime);
        textField->setText(shown ? keys.value(QStringLiteral("LastError")) : QString());
    };
    const QMap<QString, QString>& server = details.server;
    const QMap<QString, QString>& gds = details.gds;
    m_form.lineEdit_agent_push_name->setText(server.value(QStringLiteral("Name")));
    m_form.lineEdit_agent_push_appUri->setText(server.value(QStringLiteral("ApplicationUri")));
    m_form.lineEdit_agent_push_url->setText(server.value(QStringLiteral("Url")));
    m_form.lineEdit_agent_push_user->setText(server.value(QStringLiteral("User")));
    m_form.lineEdit_agent_push_appObjId->setText(server.value(QStringLiteral("GDSApplicationObjectId")));
    time(m_form.lineEdit_agent_push_lastUpdateTime, server.value(QStringLiteral("LastUpdateTime")));
    error(server, m_form.lineEdit_agent_push_lastErrorTime, m_form.lineEdit_agent_push_lastError,
        "label_agent_push_lastErrorTime", "label_agent_push_lastError");
    m_form.lineEdit_agent_push_appUri_gds->setText(gds.value(QStringLiteral("ApplicationUri")));
    m_form.lineEdit_agent_push_url_gds->setText(gds.value(QStringLiteral("Url")));
    m_form.lineEdit_agent_push_user_gds->setText(gds.value(QStringLiteral("User")));
    time(m_form.lineEdit_agent_push_lastConnectTime_gds, gds.value(QStringLiteral("LastConnectTime")));
    error(gds, m_form.lineEdit_agent_push_lastErrorTime_gds, m_form.lineEdit_agent_push_lastError_gds,
        "label_agent_push_lastErrorTime_gds", "label_agent_push_lastError_gds");
    emit pushServerShown();
}

void QzenGDSConfigWidget::sltRefreshClicked()
{
    fillPushServers();
    refreshGds();
}

void QzenGDSConfigWidget::sltGotoPendingClicked()
{
    m_form.treeWidget->setCurrentItem(m_itemPendingRequests);
}

void QzenGDSConfigWidget::sltGotoConfigClicked()
{
    m_form.treeWidget->setCurrentItem(m_itemCertificateAuthorities->childCount() > 0
            ? m_itemCertificateAuthorities->child(0)
            : m_itemCertificateAuthorities);
}

void QzenGDSConfigWidget::activateEntry(QListWidgetItem* entry)
{
    if (!entry)
        return;
    // Entries name their item by its key, never by its address: an item rebuilt since (perhaps at
    // the same address) is not followed.
    bool ok = false;
    const qulonglong key = entry->data(ItemRole).toULongLong(&ok);
    if (!ok || key == 0)
        return;
    for (QTreeWidgetItemIterator it(m_form.treeWidget); *it; ++it) {
        if ((*it)->data(0, KeyRole).toULongLong() == key) {
            m_form.treeWidget->setCurrentItem(*it);
            return;
        }
    }
}

qulonglong QzenGDSConfigWidget::itemKey(QTreeWidgetItem* item)
{
    qulonglong key = item->data(0, KeyRole).toULongLong();
    if (key == 0) {
        key = ++m_lastItemKey;
        item->setData(0, KeyRole, key);
    }
    return key;
}

void QzenGDSConfigWidget::sltCertGroupActivated(QListWidgetItem* entry)
{
    activateEntry(entry);
}

void QzenGDSConfigWidget::sltListProxyActivated(QListWidgetItem* entry)
{
    activateEntry(entry);
}

void QzenGDSConfigWidget::sltPendAppSelectionChanged()
{
    const bool selected = !m_form.treeWidget_pend_app->selectedItems().isEmpty();
    m_form.pushButton_app_accept->setEnabled(selected);
    m_form.pushButton_app_reject->setEnabled(selected);
}

void QzenGDSConfigWidget::sltPendReqSelectionChanged()
{
    const bool selected = !m_form.treeWidget_pend_req->selectedItems().isEmpty();
    m_form.pushButton_req_accept->setEnabled(selected);
    m_form.pushButton_req_reject->setEnabled(selected);
}

void QzenGDSConfigWidget::sltRemoveAppClicked()
{
    QListWidgetItem* entry = m_form.listWidget_reg_ov->currentItem();
    if (!entry || !m_gdsShown || !m_removal.expired())
        return;
    const QString applicationId = entry->data(ApplicationIdRole).toString();
    const QString name = entry->text();
    const quint64 generation = m_gdsGeneration;
    if (Qzen::question(this, tr("Remove Application"),
            tr("Do you really want to remove the application '%1' from the GDS?").arg(name))
            != QMessageBox::Yes
        || !stillShown(generation) || !m_removal.expired())
        return;
    // The agent's entries and the registration go together: the agent's file stays locked until the
    // GDS answers, and its entries go only when the GDS removed the application.
    // Set before the wait for the lock: a click handled meanwhile starts no second removal.
    auto removal = std::make_shared<QzenGdsAgent::PendingRemoval>(m_agentSettingsFile, applicationId);
    m_removal = removal;
    if (removal->begin(10000) != QzenGdsAgent::ChangeResult::Done) {
        m_log.forServer(m_currentServerId)
            .error(tr("The application '%1' was not removed: the GDS agent's settings file could not be changed")
                       .arg(name));
        Qzen::warning(this, tr("Remove Application"),
            tr("The GDS agent's settings file could not be changed; the application stays registered."));
        return;
    }
    // The wait for the agent's lock ran events: the GDS may have been read again or left meanwhile.
    // The removal then goes here, and with it the lock, the file as it was.
    if (!stillShown(generation))
        return;
    // The agent's file follows the GDS's answer on the worker, as soon as it came: also when this
    // document is closed or the application ends meanwhile. A failed write is logged there too.
    const QzenPluginLog log = m_log.forServer(m_currentServerId);
    m_service.unregisterApplication(
        UaNodeId::parseXmlText(Qzen::toUaString(applicationId)),
        [removal, log, name](const UaStatus& status) {
            if (removal->commit(status.isGood()) == QzenGdsAgent::ChangeResult::WriteFailed)
                log.error(tr("The GDS agent's settings file could not be written; its entries for '%1' stay")
                              .arg(name));
        },
        [this, name, removal](const UaStatus& status) {
            const QzenGdsAgent::ChangeResult agent = removal->commit(status.isGood());
            if (status.isGood())
                m_log.forServer(m_currentServerId)
                    .information(tr("Application '%1' was removed from the GDS").arg(name));
            else
                m_log.forServer(m_currentServerId)
                    .error(tr("UnregisterApplication returned error %1").arg(toQString(status.displayText())));
            if (agent == QzenGdsAgent::ChangeResult::Done)
                fillPushServers();
            refreshGds();
        });
}

void QzenGDSConfigWidget::sltRemovePushAppClicked()
{
    QListWidgetItem* entry = m_form.listWidget_agent_push_ov->currentItem();
    if (!entry || m_removingPushServer)
        return;
    // The wait for the agent's lock runs events: a click meanwhile starts no second removal.
    const QScopedValueRollback<bool> removing(m_removingPushServer, true);
    // Copied: the list may be rebuilt while the agent's lock is awaited.
    const QString key = entry->data(GroupKeyRole).toString();
    const QString name = entry->text();
    // Only the agent's entry goes; the removal follows however the box is closed.
    Qzen::information(
        this, tr("Remove Application"), tr("Please note that the application will not get unregistered from the GDS."));
    const QzenGdsAgent::ChangeResult result = QzenGdsAgent::removePushServer(m_agentSettingsFile, key, 10000);
    if (result == QzenGdsAgent::ChangeResult::Locked) {
        m_log.error(tr("The GDS agent keeps its settings file locked; '%1' was not removed").arg(name));
        Qzen::warning(
            this, tr("Remove Application"), tr("The GDS agent keeps its settings file locked; nothing was changed."));
        fillPushServers();
        return;
    }
    if (result == QzenGdsAgent::ChangeResult::WriteFailed) {
        m_log.error(tr("The GDS agent's settings file could not be written; '%1' was not removed").arg(name));
        Qzen::warning(this, tr("Remove Application"),
            tr("The GDS agent's settings file could not be written; nothing was changed."));
    }
    fillPushServers();
}

void QzenGDSConfigWidget::sltAddServerClicked()
{
    if (!m_gdsShown || !m_service.session() || m_addingServer)
        return;
    // Until the run's work has ended; a question cancelled ends it at once.
    QScopedValueRollback<bool> asking(m_addingServer, true);
    const quint64 generation = m_gdsGeneration;
    const QString gdsPush = tr("Push Model - GDS manages updates");
    const QString localAgent = tr("Push Model - local agent manages updates");
    const QString registration = tr("Only Server registration");
    bool ok = false;
    const QString model = QzenQuestions::instance()->item(this, tr("Select Push/Pull Model for Server"),
        tr("Select the Push/Pull model to be used for the server:"), {gdsPush, localAgent, registration}, 0, false,
        &ok);
    if (!ok || model.isEmpty())
        return;
    QzenGdsPushRequest request;
    request.endpointUrl = QzenQuestions::instance()
                              ->text(this, tr("Select Server to Register"), tr("Endpoint URL:"), QLineEdit::Normal,
                                  QStringLiteral("opc.tcp://"), &ok)
                              .trimmed();
    if (!ok || request.endpointUrl.isEmpty())
        return;
    const bool agent = model == localAgent;
    if (agent) {
        request.user = QzenQuestions::instance()->text(this, tr("Select Server to Register"),
            tr("User name (empty: anonymous):"), QLineEdit::Normal, QString(), &ok);
        if (!ok)
            return;
        request.userNameIdentity = !request.user.isEmpty();
        if (request.userNameIdentity) {
            request.password = QzenQuestions::instance()->text(
                this, tr("Select Server to Register"), tr("Password:"), QLineEdit::Password, QString(), &ok);
            if (!ok)
                return;
        }
    }
    if (!stillShown(generation))
        return;
    if (model == gdsPush)
        registerForGdsPush(request);
    else
        runPush(request, agent);
    asking.commit(); // the flow's end (flowFinished) clears it
}

void QzenGDSConfigWidget::registerForGdsPush(const QzenGdsPushRequest& request)
{
    // The push settings first: a cancel must not leave a new registration behind. A cancelled
    // dialog is the user's choice: no message.
    QVector<UaVariant> inputs;
    const quint64 generation = m_gdsGeneration;
    if (!gdsModelInputs(true, &inputs) || !stillShown(generation)) {
        QzenGdsPushResult cancelled;
        cancelled.status = UaStatus(OpcUa_BadRequestCancelledByRequest);
        endFlow(cancelled);
        return;
    }
    // Registered (or found registered), then switched to the push model at the GDS.
    m_service.registerOnly(completedRequest(request), [this, inputs](const QzenGdsPushResult& registered) {
        logFlow(registered.log);
        if (!registered.status.isGood()) {
            refreshGds();
            endFlow(registered);
            return;
        }
        callSetGdsModel(registered.applicationId, inputs, [this, registered](const UaStatus& status) {
            QzenGdsPushResult result = registered;
            result.log.clear();
            result.status = status;
            if (!status.isGood())
                m_log.forServer(m_currentServerId).error(tr("Set PUSH model on GDS failed"));
            refreshGds();
            endFlow(result);
        });
    });
}

void QzenGDSConfigWidget::endFlow(const QzenGdsPushResult& result)
{
    m_addingServer = false;
    emit flowFinished(result);
}

QzenGdsPushRequest QzenGDSConfigWidget::completedRequest(const QzenGdsPushRequest& base) const
{
    QzenGdsPushRequest request = base;
    request.agentSettingsFile = m_agentSettingsFile;
    request.agentPkiFolder = agentPkiFolder();
    request.sessionCallback = m_sessionCallback;
    // The flow may outlast the document: the question reaches it on the GUI thread while it lives.
    const QPointer<QWidget> view(const_cast<QzenGDSConfigWidget*>(this));
    request.chooseCertificateType = [view](const QStringList& names) {
        // From the worker the GUI thread asks; the document closing cancels.
        return QzenWorker::ask(
            [view, names] {
                if (!view)
                    return -1;
                bool ok = false;
                const QString chosen = QzenQuestions::instance()->item(view, tr("Select Certificate Type"),
                    tr("Please select the certificate type to be signed by the CA:"), names, 0, false, &ok);
                return ok ? names.indexOf(chosen) : -1;
            },
            -1);
    };
    if (request.clientPkiFolder.isEmpty()) {
        request.clientPkiFolder = applicationSettingsDirectory() + QStringLiteral("/PKI");
        request.clientCertificateFile = request.clientPkiFolder + QStringLiteral("/own/certs/kestrova.der");
        request.clientKeyFile = request.clientPkiFolder + QStringLiteral("/own/private/kestrova_key.pem");
    }
    return request;
}

void QzenGDSConfigWidget::runPush(const QzenGdsPushRequest& base, bool localAgent)
{
    QzenGdsPushRequest request = completedRequest(base);
    if (localAgent && request.securityPolicyUri.isEmpty()) {
        // The server's configuration is reached over SignAndEncrypt with the client's own certificate.
        request.securityPolicyUri = QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
        request.securityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
    }
    auto finished = [this](const QzenGdsPushResult& result) {
        logFlow(result.log);
        fillPushServers();
        refreshGds();
        if (!result.status.isGood() && result.serverUpdated) {
            // The server was changed although the run failed: the log's last error says how it stands.
            QString state;
            for (const QzenGdsLogLine& line : result.log)
                if (line.level >= QzenLogError)
                    state = line.text;
            Qzen::warning(this, tr("Add Server"),
                tr("The server's certificate was updated, but the push model could not be completed.\n\n%1")
                    .arg(state));
        }
        endFlow(result);
    };
    if (localAgent)
        m_service.pushServer(request, finished);
    else
        m_service.registerOnly(request, finished);
}

QTreeWidgetItem* QzenGDSConfigWidget::itemByKey(qulonglong key) const
{
    for (QTreeWidgetItemIterator it(m_form.treeWidget); key != 0 && *it; ++it) {
        if ((*it)->data(0, KeyRole).toULongLong() == key)
            return *it;
    }
    return nullptr;
}

bool QzenGDSConfigWidget::selectCertificateType(UaNodeId* type)
{
    // Copied: the page may be filled again while the question is open.
    const QVector<UaNodeId> types = m_groupTypes;
    if (types.isEmpty())
        return true;
    QStringList names;
    for (int i = 0; i < m_form.listWidget_cg_certTypes->count() && i < types.size(); ++i)
        names << m_form.listWidget_cg_certTypes->item(i)->text().remove(tr(" - update required"));
    bool ok = false;
    const QString chosen = QzenQuestions::instance()->item(
        this, tr("Select Certificate Type"), tr("Select the certificate type to read:"), names, 0, false, &ok);
    if (!ok)
        return false;
    const int index = names.indexOf(chosen);
    if (index >= 0)
        *type = types.at(index);
    return true;
}

bool QzenGDSConfigWidget::stillShown(quint64 generation)
{
    if (generation == m_gdsGeneration && m_gdsShown)
        return true;
    m_log.forServer(m_currentServerId)
        .warning(tr("The GDS was read again or left meanwhile; nothing was sent"));
    return false;
}

void QzenGDSConfigWidget::callExtension(const UaNodeId& object, unsigned method, const QVector<UaVariant>& inputs,
    std::function<void(const QzenGdsCallResult&)> done)
{
    m_service.call(object, UaNodeId(method, OpcUa_UInt16(m_nsTypes)), inputs, std::move(done));
}

void QzenGDSConfigWidget::sltUpdateAppClicked()
{
    if (!m_gdsShown || m_updatingApplication || m_nsGds < 0 || !m_recordShown)
        return;
    m_updatingApplication = true;
    const UaNodeId dataType(OpcUaGdsId_ApplicationRecordDataType, OpcUa_UInt16(m_nsGds));
    QzenTypeCacheInterface* types = recordTypes();
    // Read ahead on a share of the cache: the server (whose cache the project's is) may be removed
    // and deleted while the read still runs (its drain gave up).
    std::shared_ptr<QzenTypeCacheInterface> held = m_ownTypes;
    if (types != m_ownTypes.get())
        held = m_app ? m_app->typeCacheShare(quint32(m_currentServerId)) : nullptr;
    // The record of the page clicked on, also when another page is shown by the time the types are read.
    const quint64 generation = m_gdsGeneration;
    m_service.readTypeAhead(held ? held.get() : types, dataType,
        [this, types, dataType, held, shown = m_shownRecord, generation]() {
            editApplicationRecord(types, dataType, shown, generation);
        });
}

QzenTypeCacheInterface* QzenGDSConfigWidget::recordTypes()
{
    if (QzenTypeCacheInterface* project = m_app ? m_app->typeCacheInterface(quint32(m_currentServerId)) : nullptr)
        return project;
    // Replaced with the session; a read under way holds the one before.
    if (!m_ownTypes || m_ownTypesSession != m_service.session()) {
        m_ownTypes.reset(QzenTypeCacheInterface::create(m_service.session(), 0));
        m_ownTypesSession = m_service.session();
    }
    return m_ownTypes.get();
}

void QzenGDSConfigWidget::editApplicationRecord(QzenTypeCacheInterface* types, const UaNodeId& dataType,
    const OpcUaGds::ApplicationRecordDataType& shown, quint64 generation)
{
    if (generation != m_gdsGeneration) {
        // The page asked on is gone already.
        m_updatingApplication = false;
        emit commandDone(UaStatus(OpcUa_BadRequestCancelledByClient));
        return;
    }
    QzenDialogWidgetVariant dialog(0, types);
    dialog.setWindowTitle(tr("Update Application"));
    dialog.setOkButtonText(tr("OK"));
    dialog.setCancelButtonText(tr("Cancel"));
    OpcUaGds::ApplicationRecordDataType record(shown);
    UaVariant value;
    record.toVariant(value);
    dialog.setTypedValue(value, dataType);
    bool ok = false;
    UaVariant edited;
    if (Qzen::exec(&dialog) == QDialog::Accepted && stillShown(generation))
        edited = dialog.value(&ok);
    if (!ok) {
        m_updatingApplication = false;
        emit commandDone(UaStatus(OpcUa_BadRequestCancelledByClient));
        return;
    }
    if (sameStructure(edited, value)) {
        // OK without edits: there is nothing to write.
        m_updatingApplication = false;
        emit commandDone(UaStatus());
        return;
    }
    m_service.call(UaNodeId(QzenGdsIds::Directory, OpcUa_UInt16(m_nsGds)),
        UaNodeId(QzenGdsIds::UpdateApplication, OpcUa_UInt16(m_nsGds)), {edited},
        [this](const QzenGdsCallResult& result) {
            m_updatingApplication = false;
            // The page shows the record the GDS kept; the user is told that the edits did not go.
            if (!result.status.isGood())
                trace(2, tr("UpdateApplication returned error %1").arg(toQString(result.status.displayText())));
            reshowApplication();
            emit commandDone(result.status);
        });
}

void QzenGDSConfigWidget::reshowApplication()
{
    QTreeWidgetItem* item = m_form.treeWidget->currentItem();
    if (!item || item->data(0, PageRole).value<void*>() != m_form.page_registered)
        return;
    // The extension's application object is read again by the page itself.
    const int index = item->data(0, GroupKeyRole).toInt();
    if (item->data(0, PushModelRole).isValid() || index < 0 || index >= m_applications.size()) {
        showApplication(item);
        return;
    }
    const qulonglong key = itemKey(item);
    const UaNodeId id = m_applications.at(index).applicationId;
    const QString uri = toQString(m_applications.at(index).record.applicationUri());
    m_service.findApplications(uri,
        [this, key, index, id](const UaStatus& status, const QVector<OpcUaGds::ApplicationRecordDataType>& records) {
            for (const OpcUaGds::ApplicationRecordDataType& record : records) {
                if (status.isGood() && index < m_applications.size() && m_applications.at(index).applicationId == id
                    && record.applicationId() == id) {
                    m_applications[index].record = record;
                    m_applications[index].hasRecord = true;
                }
            }
            QTreeWidgetItem* current = m_form.treeWidget->currentItem();
            if (current && itemKey(current) == key)
                showApplication(current);
            emit applicationShown();
        });
}

void QzenGDSConfigWidget::sltShowCertClicked()
{
    QTreeWidgetItem* item = m_form.treeWidget->currentItem();
    if (!item || !m_gdsShown || m_groupLoading || m_groupCommandRunning)
        return;
    const int kind = item->data(0, GroupKindRole).toInt();
    if (kind == GdsGroupStandard)
        return;
    // Taken before the question: the item may be gone by its answer.
    const UaNodeId group = nodeIdOf(item->data(0, CertificateGroupRole));
    const quint64 generation = m_gdsGeneration;
    UaNodeId type;
    if (!selectCertificateType(&type) || !stillShown(generation) || m_groupCommandRunning)
        return;
    const unsigned method
        = kind == GdsGroupApplication ? QzenGdsIds::ReadApplicationCertificate : QzenGdsIds::ReadCaCertificate;
    m_groupCommandRunning = true;
    callExtension(group, method, {UaVariant(type)},
        [this](const QzenGdsCallResult& result) {
            m_groupCommandRunning = false;
            if (!result.status.isGood())
                trace(2, tr("Reading the certificate returned error %1").arg(toQString(result.status.displayText())));
            const OpcUa_Variant* raw
                = result.outputs.isEmpty() ? nullptr : static_cast<const OpcUa_Variant*>(result.outputs.first());
            if (result.status.isGood() && result.outputs.size() == 1 && raw->Datatype == OpcUaType_ByteString
                && raw->ArrayType == OpcUa_VariantArrayType_Scalar && raw->Value.ByteString.Length > 0) {
                // A private folder: another user can neither plant nor swap the file the viewer opens.
                if (!m_tempDir)
                    m_tempDir = std::make_unique<QTemporaryDir>();
                QTemporaryFile file(tempPath() + QStringLiteral("/XXXXXX.der"));
                if (m_tempDir->isValid() && file.open()) {
                    file.write(reinterpret_cast<const char*>(raw->Value.ByteString.Data), raw->Value.ByteString.Length);
                    file.flush();
                    file.setAutoRemove(false);
                    const QString path = file.fileName();
                    file.close();
                    if (m_openFile)
                        m_openFile(path);
                }
            }
            emit commandDone(result.status);
        });
}

void QzenGDSConfigWidget::sltStartRenewClicked()
{
    QTreeWidgetItem* item = m_form.treeWidget->currentItem();
    if (!item || !m_gdsShown || m_groupLoading || m_groupCommandRunning)
        return;
    const int kind = item->data(0, GroupKindRole).toInt();
    if (kind == GdsGroupStandard)
        return; // no renewal method for a standard group
    // Taken before the question: the item may be gone by its answer.
    const UaNodeId group = nodeIdOf(item->data(0, CertificateGroupRole));
    const qulonglong key = itemKey(item);
    const quint64 generation = m_gdsGeneration;
    UaNodeId type;
    if (!selectCertificateType(&type) || !stillShown(generation) || m_groupCommandRunning)
        return;
    const bool ca = kind != GdsGroupApplication;
    m_groupCommandRunning = true;
    callExtension(group,
        ca ? QzenGdsIds::StartCaCertificateRenew : QzenGdsIds::StartCertificateRenew, {UaVariant(type)},
        [this, ca, key](const QzenGdsCallResult& result) {
            m_groupCommandRunning = false;
            if (result.status.isGood()) {
                trace(0, tr("Call StartCertificateRenew succeeded"));
                if (QTreeWidgetItem* again = itemByKey(key); again && again == m_form.treeWidget->currentItem())
                    sltCurrentItemChanged(again);
            } else {
                trace(
                    2, tr("Call StartCertificateRenew returned error %1").arg(toQString(result.status.displayText())));
                if (ca)
                    Qzen::critical(this, tr("Starting CA certificate renew failed"),
                        tr("Please check if there is already a CA certificate renew process active. It was not "
                           "possible to start the CA certificate renew."));
                else
                    Qzen::critical(this, tr("Starting certificate renew failed"),
                        tr("It was not possible to start the certificate renew."));
            }
            emit commandDone(result.status);
        });
}

void QzenGDSConfigWidget::sltInvalidateOldCaClicked()
{
    QTreeWidgetItem* item = m_form.treeWidget->currentItem();
    if (!item || !m_gdsShown || m_groupLoading || m_groupCommandRunning)
        return;
    const qulonglong key = itemKey(item);
    m_groupCommandRunning = true;
    callExtension(nodeIdOf(item->data(0, CertificateGroupRole)), QzenGdsIds::InvalidateOldCaCertificate, {},
        [this, key](const QzenGdsCallResult& result) {
            m_groupCommandRunning = false;
            if (result.status.isGood()) {
                trace(0, tr("Call InvalidateOldCaCertificateId succeeded"));
                if (QTreeWidgetItem* again = itemByKey(key); again && again == m_form.treeWidget->currentItem())
                    sltCurrentItemChanged(again);
            } else {
                trace(2,
                    tr("Call InvalidateOldCaCertificateId returned error %1")
                        .arg(toQString(result.status.displayText())));
                Qzen::critical(this, tr("Invalidating old CA certificate failed"),
                    tr("Please check if there is a CA certificate renew process active. It was not possible to "
                       "invalidate an old CA certificate."));
            }
            emit commandDone(result.status);
        });
}

void QzenGDSConfigWidget::setGdsModel(
    bool push, const UaNodeId& applicationObject, std::function<void(const UaStatus&)> done)
{
    QVector<UaVariant> inputs;
    const quint64 generation = m_gdsGeneration;
    if (!gdsModelInputs(push, &inputs) || !stillShown(generation)) {
        done(UaStatus(OpcUa_BadRequestCancelledByRequest));
        return;
    }
    callSetGdsModel(applicationObject, inputs, std::move(done));
}

bool QzenGDSConfigWidget::gdsModelInputs(bool push, QVector<UaVariant>* result)
{
    QVector<UaVariant>& inputs = *result;
    inputs << booleanArgument(push);
    double updateDuration = 60000;
    if (push) {
        QDialog dialog(this);
        dialog.setWindowTitle(tr("Configure Push Settings"));
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(
            new QLabel(tr("Please enter the settings to be used by the GDS to push to the selected server:")));
        auto* form = new QFormLayout;
        auto* token = new QComboBox;
        token->addItems({tr("Anonymous"), tr("User Name")});
        token->setCurrentIndex(1);
        auto* user = new QLineEdit;
        auto* password = new QLineEdit;
        password->setEchoMode(QLineEdit::Password);
        auto* duration = new QDoubleSpinBox;
        duration->setRange(0, 86400000);
        duration->setDecimals(0);
        duration->setValue(60000);
        form->addRow(tr("User Token"), token);
        form->addRow(tr("User Name"), user);
        form->addRow(tr("Password"), password);
        layout->addLayout(form);
        auto* general = new QGroupBox(tr("General Settings"));
        auto* generalForm = new QFormLayout(general);
        generalForm->addRow(tr("Update Duration"), duration);
        layout->addWidget(general);
        layout->addStretch();
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        if (Qzen::exec(&dialog) != QDialog::Accepted)
            return false;
        if (token->currentIndex() == 0) {
            inputs << extensionArgument(&OpcUa_AnonymousIdentityToken_EncodeableType);
        } else {
            const UaString name = Qzen::toUaString(user->text());
            const QByteArray secret = password->text().toUtf8();
            inputs << extensionArgument(&OpcUa_UserNameIdentityToken_EncodeableType, [&](void* body) {
                auto* identity = static_cast<OpcUa_UserNameIdentityToken*>(body);
                name.copyOut(&identity->UserName);
                UaByteString(OpcUa_Int32(secret.size()), reinterpret_cast<const OpcUa_Byte*>(secret.constData()))
                    .copyOut(&identity->Password);
            });
        }
        updateDuration = duration->value();
    } else {
        inputs << extensionArgument(nullptr);
    }
    inputs << UaVariant(OpcUa_Double(updateDuration));
    inputs << (push ? extensionArgument(&OpcUa_EndpointDescription_EncodeableType) : extensionArgument(nullptr));
    return true;
}

void QzenGDSConfigWidget::callSetGdsModel(
    const UaNodeId& applicationObject, const QVector<UaVariant>& inputs, std::function<void(const UaStatus&)> done)
{
    callExtension(applicationObject, QzenGdsIds::SetGdsModel, inputs, [this, done](const QzenGdsCallResult& result) {
        if (result.status.isGood())
            trace(0, tr("Call SetGdsModel succeeded"));
        else
            trace(2, tr("Call SetGdsModel returned error %1").arg(toQString(result.status.displayText())));
        done(result.status);
    });
}

void QzenGDSConfigWidget::sltGDSModelClicked(bool checked)
{
    if (!checked)
        return;
    const bool push = sender() == m_form.radioButton_reg_gdsPush;
    if (!push && sender() != m_form.radioButton_reg_gdsPull)
        return;
    QTreeWidgetItem* item = m_form.treeWidget->currentItem();
    if (!item)
        return;
    const UaNodeId application = nodeIdOf(item->data(0, ApplicationIdRole));
    if (application.isNullId())
        return;
    const qulonglong key = itemKey(item);
    setGdsModel(push, application, [this, push, key](const UaStatus& status) {
        QTreeWidgetItem* again = itemByKey(key);
        if (status.isBad()) {
            // The model the application object has: the buttons may have been clicked again meanwhile.
            if (again && again == m_form.treeWidget->currentItem())
                showPushModel(again->data(0, PushModelRole).toBool());
        } else if (again && status.isGood()) {
            again->setData(0, PushModelRole, push);
            if (again == m_form.treeWidget->currentItem())
                setPushConfigVisible(push);
        }
        emit commandDone(status);
    });
}

void QzenGDSConfigWidget::showPendingLists()
{
    m_form.treeWidget_pend_app->clear();
    m_form.treeWidget_pend_req->clear();
    m_form.checkBox_pend_app->setChecked(false);
    m_form.checkBox_pend_req->setChecked(false);
    if (!m_gdsShown)
        return;
    const quint32 maxCalls
        = m_app ? m_app->setting(QLatin1String(QzenGdsConfigKey::MaxMethodCalls), 100).toUInt() : 100;
    const quint64 generation = m_gdsGeneration;
    m_service.pendingLists(m_nsGds, m_nsTypes, maxCalls, [this, generation](const QzenGdsPending& pending) {
        logFlow(pending.log);
        // Lists of a GDS no longer shown (read again, session lost) stay away.
        if (generation != m_gdsGeneration) {
            emit pendingShown();
            return;
        }
        m_gdsApplicationPendingMode = pending.applicationMode;
        m_gdsRequestPendingMode = pending.requestMode;
        m_form.checkBox_pend_app->setChecked(pending.applicationMode);
        m_form.checkBox_pend_req->setChecked(pending.requestMode);
        const auto fill = [](QTreeWidget* tree, const QVector<QzenGdsPendingRow>& rows) {
            tree->clear();
            QList<QTreeWidgetItem*> items;
            for (const QzenGdsPendingRow& row : rows) {
                auto* item = new QTreeWidgetItem(QStringList{row.name, row.second});
                item->setData(0, Qt::UserRole, toQString(row.id.xmlText()));
                items.append(item);
            }
            tree->addTopLevelItems(items);
            for (int column = 0; column < tree->columnCount(); ++column)
                tree->resizeColumnToContents(column);
        };
        fill(m_form.treeWidget_pend_app, pending.applications);
        fill(m_form.treeWidget_pend_req, pending.requests);
        emit pendingShown();
    });
}

void QzenGDSConfigWidget::setPendingMode(
    QCheckBox* box, bool* gdsMode, unsigned method, const QString& methodName, bool checked)
{
    callExtension(UaNodeId(QzenGdsIds::Directory, OpcUa_UInt16(m_nsGds)), method, {booleanArgument(checked)},
        [this, box, gdsMode, methodName, checked](const QzenGdsCallResult& result) {
            if (result.status.isGood()) {
                *gdsMode = checked;
                trace(0, tr("Call %1 succeeded").arg(methodName));
            } else {
                trace(2, tr("Call %1 returned error %2").arg(methodName, toQString(result.status.displayText())));
                // The GDS did not take the mode: the box, and the list it enables, show the one it has
                // (not the opposite of this click: the box may have been clicked again meanwhile).
                // Setting the box sends no click, so nothing is called again.
                box->setChecked(*gdsMode);
            }
            emit commandDone(result.status);
        });
}

void QzenGDSConfigWidget::sltPendAppClicked(bool checked)
{
    setPendingMode(m_form.checkBox_pend_app, &m_gdsApplicationPendingMode, QzenGdsIds::ApplicationPendingSetMode,
        QStringLiteral("ApplicationPendingSetMode"), checked);
}

void QzenGDSConfigWidget::sltPendReqClicked(bool checked)
{
    setPendingMode(m_form.checkBox_pend_req, &m_gdsRequestPendingMode, QzenGdsIds::RequestPendingSetMode,
        QStringLiteral("RequestPendingSetMode"), checked);
}

void QzenGDSConfigWidget::pendingAction(QTreeWidget* tree, unsigned method, const char* name)
{
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    // One at a time: a second click before the answer would send the same entries again.
    if (selected.isEmpty() || !m_gdsShown || m_pendingActionRunning)
        return;
    m_pendingActionRunning = true;
    UaNodeIdArray ids;
    ids.allocate(OpcUa_UInt32(selected.size()));
    for (int i = 0; i < selected.size(); ++i)
        nodeIdOf(selected.at(i)->data(0, Qt::UserRole)).copyOut(&ids[OpcUa_UInt32(i)]);
    UaVariant argument;
    argument.assignNodeIdArray(ids);
    const QString method_ = QLatin1String(name);
    callExtension(UaNodeId(QzenGdsIds::Directory, OpcUa_UInt16(m_nsGds)), method, {argument},
        [this, method_](const QzenGdsCallResult& result) {
            m_pendingActionRunning = false;
            if (result.status.isGood())
                trace(0, tr("Call %1 succeeded").arg(method_));
            else
                trace(2, tr("Call %1 returned error %2").arg(method_, toQString(result.status.displayText())));
            showPendingLists();
            emit commandDone(result.status);
        });
}

void QzenGDSConfigWidget::sltAppAcceptClicked()
{
    pendingAction(m_form.treeWidget_pend_app, QzenGdsIds::ApplicationPendingAccept, "ApplicationPendingAccept");
}

void QzenGDSConfigWidget::sltAppRejectClicked()
{
    pendingAction(m_form.treeWidget_pend_app, QzenGdsIds::ApplicationPendingReject, "ApplicationPendingReject");
}

void QzenGDSConfigWidget::sltReqAcceptClicked()
{
    pendingAction(m_form.treeWidget_pend_req, QzenGdsIds::RequestPendingAccept, "RequestPendingAccept");
}

void QzenGDSConfigWidget::sltReqRejectClicked()
{
    pendingAction(m_form.treeWidget_pend_req, QzenGdsIds::RequestPendingReject, "RequestPendingReject");
}
