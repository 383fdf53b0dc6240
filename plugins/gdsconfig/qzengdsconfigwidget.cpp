#include "qzengdsconfigwidget.h"

#include "qzengdsagentfile.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenini.h>
#include <app/qzenpkistoremanager.h>
#include <app/qzenusersettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzentrustlistmanager.h>
#include <uawidgets/qzenuastring.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>

using Qzen::toQString;

namespace {

const char* const kSource = QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "GDS Config Plugin");
const int kLevelInfo = 30;
const int kLevelWarning = 50;
const int kLevelError = 100;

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
    case 0: return QStringLiteral("Server");
    case 1: return QStringLiteral("Client");
    case 2: return QStringLiteral("ClientAndServer");
    case 3: return QStringLiteral("DiscoveryServer");
    }
    return QString::number(type);
}

void takeChildren(QTreeWidgetItem* parent)
{
    qDeleteAll(parent->takeChildren());
}

} // namespace

QzenGDSConfigWidget::QzenGDSConfigWidget(QzenApplicationInterface* app, QWidget* parent,
                                         const QString& agentSettingsFile)
    : QWidget(parent)
    , m_app(app)
    , m_agentSettingsFile(agentSettingsFile.isEmpty() ? QzenGdsAgent::defaultSettingsFile() : agentSettingsFile)
{
    Q_INIT_RESOURCE(gdsconfig); // resources of a static library are linked only when named
    qRegisterMetaType<QzenConnectionStatus>("QzenConnectionStatus");
    qRegisterMetaType<NamespaceMap>("NamespaceMap");
    qRegisterMetaType<QzenGdsPushResult>("QzenGdsPushResult");
    setObjectName(QStringLiteral("QzenGDSConfigWidget"));
    m_form.setupUi(this);
    if (m_app)
        m_service.setCallTimeout(m_app->setting(QStringLiteral("General.CallTimeout"), 10000).toUInt());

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

    m_form.treeWidget_pend_app->setHeaderLabels({tr("ApplicationUri"), tr("Request Date")});
    m_form.treeWidget_pend_req->setHeaderLabels({tr("ApplicationUri"), tr("Request Date")});

    connect(this, &QzenGDSConfigWidget::sigSessionStatusChanged, this, &QzenGDSConfigWidget::sltSessionStatusChanged);
    connect(m_form.comboBox_serverName, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenGDSConfigWidget::sltComboBoxChanged);
    connect(tree, &QTreeWidget::currentItemChanged, this, &QzenGDSConfigWidget::sltCurrentItemChanged);
    connect(m_form.toolButton_refresh, &QToolButton::clicked, this, &QzenGDSConfigWidget::sltRefreshClicked);
    connect(m_form.pushButton_gen_gotoPending, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltGotoPendingClicked);
    connect(m_form.pushButton_gen_gotoConfig, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltGotoConfigClicked);
    connect(m_form.pushButton_reg_ov_addServer, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltAddServerClicked);
    connect(m_form.pushButton_reg_ov_removeApp, &QPushButton::clicked, this, &QzenGDSConfigWidget::sltRemoveAppClicked);
    connect(m_form.pushButton_agent_push_removeApp, &QPushButton::clicked, this,
            &QzenGDSConfigWidget::sltRemovePushAppClicked);
    connect(m_form.listWidget_reg_certGroups, &QListWidget::itemDoubleClicked, this,
            &QzenGDSConfigWidget::sltCertGroupActivated);
    connect(m_form.listWidget_reg_ov, &QListWidget::itemDoubleClicked, this, &QzenGDSConfigWidget::sltListProxyActivated);
    connect(m_form.listWidget_agent_push_ov, &QListWidget::itemDoubleClicked, this,
            &QzenGDSConfigWidget::sltListProxyActivated);
    connect(m_form.treeWidget_pend_app->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &QzenGDSConfigWidget::sltPendAppSelectionChanged);
    connect(m_form.treeWidget_pend_req->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &QzenGDSConfigWidget::sltPendReqSelectionChanged);
    // Vendor GDS extensions (pending lists, GDS-managed push) are not offered: only the standard model.
    m_form.pushButton_reg_updateApp->setEnabled(false);
    m_form.groupBox_reg_gdsModel->setEnabled(false);
    m_form.pushButton_cg_startRenew->setEnabled(false);
    m_form.pushButton_cg_invalidateOldCa->setEnabled(false);

    fillPushServers();
    fillServerComboBox();
    tree->setCurrentItem(m_itemGeneral);
    sltComboBoxChanged();
}

QzenGDSConfigWidget::~QzenGDSConfigWidget()
{
    {
        std::lock_guard<std::mutex> lock(m_askMutex);
        m_closing = true;
    }
    m_askDone.notify_all();
    m_service.setSession(nullptr);
    clearGdsData();
}

void QzenGDSConfigWidget::setServiceSession(UaClientSdk::UaSession* session)
{
    {
        std::lock_guard<std::mutex> lock(m_askMutex);
        ++m_askEpoch;
    }
    m_askDone.notify_all();
    m_service.setSession(session);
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
    for (QTreeWidgetItem* fixed : {m_itemGeneral, m_itemCertificateAuthorities, m_itemCertificateGroups,
                                   m_itemRegisteredApplications, m_itemPendingRequests, m_itemLocalAgent,
                                   m_itemServerPush, m_itemLocalProxy}) {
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

void QzenGDSConfigWidget::log(int level, const QString& text, int projectServerId)
{
    if (m_app)
        m_app->log(level, text, projectServerId, QCoreApplication::translate("QzenGDSConfigWidget", kSource));
}

void QzenGDSConfigWidget::trace(int kind, const QString& text)
{
    log(kind == 2 ? kLevelError : kind == 1 ? kLevelWarning : kLevelInfo, text, m_currentServerId);
}

QVariant QzenGDSConfigWidget::settingValue(QSettings* settings, const QString& key)
{
    if (!settings)
        return QVariant();
    QzenSettings store;
    store.beginGroup(QStringLiteral("QzenGDSConfigWidget"));
    return store.value(key);
}

void QzenGDSConfigWidget::setSettingValue(QSettings* settings, const QString& key, const QVariant& value)
{
    if (!settings)
        return;
    QzenSettings store;
    store.beginGroup(QStringLiteral("QzenGDSConfigWidget"));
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
    const QVariant data = m_form.comboBox_serverName->currentData();
    setCurrentServer(data.isValid() ? int(data.toUInt()) : -1);
}

void QzenGDSConfigWidget::setCurrentServer(int projectServerId)
{
    clearGdsData();
    m_currentServerId = projectServerId;
    m_session = projectServerId >= 0 && m_app ? m_app->session(quint32(projectServerId)) : nullptr;
    setServiceSession(m_session);
    refreshGds();
}

void QzenGDSConfigWidget::refreshGds()
{
    if (!m_session || !m_session->isServerConnected())
        return;
    m_service.load([this](const QzenGdsContents& contents) { applyContents(contents); });
}

void QzenGDSConfigWidget::applyContents(const QzenGdsContents& contents)
{
    clearGdsData();
    if (contents.status.isBad()) {
        if (contents.status.statusCode() == OpcUa_BadNotSupported)
            log(kLevelWarning, tr("The server is no GDS (no GDS namespace)"), m_currentServerId);
        else
            log(kLevelError, tr("Reading the GDS returned error %1").arg(toQString(contents.status.displayText())),
                m_currentServerId);
        emit gdsLoaded();
        return;
    }
    m_gdsShown = true;
    m_applications = contents.applications;
    for (const QzenGdsGroup& group : contents.certificateGroups) {
        auto* item = new QTreeWidgetItem(m_itemCertificateGroups);
        item->setText(0, group.name);
        item->setIcon(0, QIcon(QStringLiteral(":/images/key.png")));
        item->setData(0, PageRole, QVariant::fromValue(static_cast<void*>(m_form.page_cert_group)));
        item->setData(0, CertificateGroupRole, toQString(group.nodeId.xmlText()));
    }
    for (int i = 0; i < m_applications.size(); ++i) {
        const QzenGdsApplication& application = m_applications.at(i);
        auto* item = new QTreeWidgetItem(m_itemRegisteredApplications);
        item->setText(0, application.name);
        item->setIcon(0, QIcon(QStringLiteral(":/images/server.png")));
        item->setData(0, PageRole, QVariant::fromValue(static_cast<void*>(m_form.page_registered)));
        item->setData(0, ApplicationIdRole, toQString(application.applicationId.xmlText()));
        item->setData(0, GroupKeyRole, i);
        for (const QzenGdsGroup& group : application.groups) {
            auto* child = new QTreeWidgetItem(item);
            child->setText(0, group.name);
            child->setIcon(0, QIcon(QStringLiteral(":/images/key.png")));
            child->setData(0, PageRole, QVariant::fromValue(static_cast<void*>(m_form.page_cert_group)));
            child->setData(0, ApplicationIdRole, toQString(application.applicationId.xmlText()));
            child->setData(0, CertificateGroupRole, toQString(group.nodeId.xmlText()));
        }
    }
    m_itemGeneral->setExpanded(true);
    m_itemRegisteredApplications->setExpanded(true);
    m_form.lineEdit_gen_regServers->setText(QString::number(std::count_if(
        m_applications.begin(), m_applications.end(), [](const QzenGdsApplication& a) { return a.record.applicationType() != 1; })));
    m_form.lineEdit_gen_regClients->setText(QString::number(std::count_if(
        m_applications.begin(), m_applications.end(),
        [](const QzenGdsApplication& a) { return a.record.applicationType() == 1 || a.record.applicationType() == 2; })));
    if (m_form.treeWidget->currentItem() == m_itemRegisteredApplications)
        fillRegisteredOverview();
    emit gdsLoaded();
}

void QzenGDSConfigWidget::clearGdsData()
{
    m_gdsShown = false;
    m_applications.clear();
    // The lists point at items about to go: emptied with them.
    m_form.listWidget_reg_ov->clear();
    m_form.listWidget_reg_certGroups->clear();
    QTreeWidgetItem* current = m_form.treeWidget->currentItem();
    for (QTreeWidgetItem* branch : {m_itemCertificateAuthorities, m_itemCertificateGroups,
                                    m_itemRegisteredApplications, m_itemPendingRequests}) {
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
}

void QzenGDSConfigWidget::sessionStatusChanged(uint projectServerId, QzenConnectionStatus status,
                                               const NamespaceMap& namespaces)
{
    emit sigSessionStatusChanged(projectServerId, status, namespaces);
}

void QzenGDSConfigWidget::sltSessionStatusChanged(uint projectServerId, QzenConnectionStatus status, const NamespaceMap&)
{
    if (int(projectServerId) != m_currentServerId)
        return;
    if (status == QzenConnected || status == QzenNewSessionCreated) {
        m_session = m_app ? m_app->session(projectServerId) : nullptr;
        setServiceSession(m_session);
        refreshGds();
    } else if (status == QzenDisconnected || status == QzenConnectionError || status == QzenConnectionInterrupted) {
        clearGdsData();
    }
}

void QzenGDSConfigWidget::serverRemoved(uint projectServerId)
{
    const int index = m_form.comboBox_serverName->findData(quint32(projectServerId), Qt::UserRole, Qt::MatchExactly);
    if (int(projectServerId) == m_currentServerId) {
        // The session goes with the server: never used again, not even by a queued job.
        setServiceSession(nullptr);
        m_session = nullptr;
        m_currentServerId = -1;
        clearGdsData();
    }
    if (index >= 0)
        m_form.comboBox_serverName->removeItem(index);
}

void QzenGDSConfigWidget::serverModelChanged(uint projectServerId, const UaNodeId&, OpcUa_Byte)
{
    if (int(projectServerId) == m_currentServerId && m_gdsShown)
        refreshGds();
}

void QzenGDSConfigWidget::connectionStatusChanged(OpcUa_UInt32, UaClientSdk::UaClient::ServerStatus status)
{
    log(kLevelInfo, QCoreApplication::translate("QzenGDSConfigWidget",
                                                "Connection status of server to register changed to '%1'")
                        .arg(serverStatusName(int(status))),
        -1);
}

bool QzenGDSConfigWidget::connectError(OpcUa_UInt32, UaClientSdk::UaClient::ConnectServiceType service,
                                       const UaStatus& error, bool clientSideError)
{
    const QString status = toQString(error.displayText());
    const QString serviceText = serviceTypeText(service);
    log(kLevelError,
        QCoreApplication::translate("QzenGDSConfigWidget", "Connect error %1 during %2 to server to register")
            .arg(status, serviceText),
        -1);
    if (!clientSideError)
        return false;
    return askIgnoreConnectError(
        QCoreApplication::translate("QzenGDSConfigWidget",
                                    "Error '%1' was returned during %2, press 'Ignore' to suppress the error and "
                                    "continue connecting.")
            .arg(status, serviceText));
}

bool QzenGDSConfigWidget::askIgnoreConnectError(const QString& text)
{
    auto ask = [this, text]() {
        return QzenQuestions::instance()->message(this, QMessageBox::Warning, tr("Connect Error"), text,
                                                  QMessageBox::Abort | QMessageBox::Ignore, QMessageBox::NoButton)
            == QMessageBox::Ignore;
    };
    if (QThread::currentThread() == thread())
        return ask();
    // From the session's thread: the GUI thread asks; the document closing answers Abort.
    struct Answer
    {
        bool done = false;
        bool ignore = false;
    };
    auto answer = std::make_shared<Answer>();
    quint64 epoch = 0;
    {
        std::lock_guard<std::mutex> lock(m_askMutex);
        if (m_closing)
            return false;
        epoch = m_askEpoch;
    }
    QMetaObject::invokeMethod(this, [this, ask, answer]() {
        const bool ignore = ask();
        {
            std::lock_guard<std::mutex> lock(m_askMutex);
            answer->ignore = ignore;
            answer->done = true;
        }
        m_askDone.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(m_askMutex);
    m_askDone.wait(lock, [this, answer, epoch]() { return answer->done || m_closing || m_askEpoch != epoch; });
    return answer->done && answer->ignore;
}

void QzenGDSConfigWidget::sltCurrentItemChanged(QTreeWidgetItem* current)
{
    QWidget* page = current ? static_cast<QWidget*>(current->data(0, PageRole).value<void*>()) : nullptr;
    m_form.stackedWidget->setCurrentWidget(page ? page : m_form.page_empty);
    if (!current)
        return;
    if (current == m_itemRegisteredApplications && m_gdsShown)
        fillRegisteredOverview();
    else if (current == m_itemServerPush)
        fillPushServerOverview();
    else if (page == m_form.page_registered)
        showApplication(current);
    else if (page == m_form.page_cert_group)
        showCertificateGroup(current);
    else if (page == m_form.page_agent_push)
        showPushServerPage(current);
}

void QzenGDSConfigWidget::showApplication(QTreeWidgetItem* item)
{
    // Fields are reset for every application, so that nothing of the previous one stays.
    for (QLineEdit* edit : {m_form.lineEdit_reg_appId, m_form.lineEdit_reg_appUri, m_form.lineEdit_reg_appType,
                            m_form.lineEdit_reg_prodUri, m_form.lineEdit_reg_regDate, m_form.lineEdit_reg_updateDuration})
        edit->clear();
    for (QListWidget* list : {m_form.listWidget_reg_appNames, m_form.listWidget_reg_discUrls,
                              m_form.listWidget_reg_capabilities, m_form.listWidget_reg_certGroups})
        list->clear();
    const int index = item->data(0, GroupKeyRole).toInt();
    if (index < 0 || index >= m_applications.size())
        return;
    const OpcUaGds::ApplicationRecordDataType& record = m_applications.at(index).record;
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
    for (int i = 0; i < item->childCount(); ++i) {
        auto* entry = new QListWidgetItem(QIcon(QStringLiteral(":/images/key.png")), item->child(i)->text(0));
        entry->setData(ItemRole, itemKey(item->child(i)));
        m_form.listWidget_reg_certGroups->addItem(entry);
    }
}

void QzenGDSConfigWidget::showCertificateGroup(QTreeWidgetItem* item)
{
    m_form.lineEdit_cg_groupName->setText(item->text(0));
    for (QLineEdit* edit : {m_form.lineEdit_cg_signedWithCa, m_form.lineEdit_cg_renewCa, m_form.lineEdit_cg_forceSign,
                            m_form.lineEdit_cg_signedValidity, m_form.lineEdit_cg_renewStart, m_form.lineEdit_cg_certComment})
        edit->clear();
    m_form.listWidget_cg_certTypes->clear();
    m_form.trustListManager_cg->clearLists();
    const UaNodeId group = UaNodeId::parseXmlText(Qzen::toUaString(item->data(0, CertificateGroupRole).toString()));
    if (!m_gdsShown || group.isNullId())
        return;
    const qulonglong key = itemKey(item);
    m_service.groupDetails(group, [this, key](const QzenGdsGroupDetails& details) {
        // Shown only while its group is still the current item.
        QTreeWidgetItem* current = m_form.treeWidget->currentItem();
        if (!current || current->data(0, KeyRole).toULongLong() != key)
            return;
        m_form.listWidget_cg_certTypes->addItems(details.certificateTypes);
        if (details.status.isBad())
            log(kLevelWarning, tr("The certificate types of the group could not be read (%1)")
                                   .arg(toQString(details.status.displayText())), m_currentServerId);
        if (!details.trustList.isNullId() && m_session) {
            m_form.trustListManager_cg->setTraceCallback(this);
            m_form.trustListManager_cg->setTrustList(m_session, details.trustList, false);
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

int QzenGDSConfigWidget::fillOverview(QListWidget* list, QTreeWidgetItem* branch, int copiedRole)
{
    list->clear();
    for (int i = 0; i < branch->childCount(); ++i) {
        QTreeWidgetItem* child = branch->child(i);
        auto* entry = new QListWidgetItem(QIcon(QStringLiteral(":/images/server.png")), child->text(0));
        entry->setData(ItemRole, itemKey(child));
        entry->setData(copiedRole, child->data(0, copiedRole));
        list->addItem(entry);
    }
    return branch->childCount();
}

void QzenGDSConfigWidget::fillPushServers()
{
    // The overview list points at the items rebuilt here.
    m_form.listWidget_agent_push_ov->clear();
    QTreeWidgetItem* current = m_form.treeWidget->currentItem();
    if (current && current->parent() == m_itemServerPush)
        m_form.treeWidget->setCurrentItem(m_itemServerPush);
    takeChildren(m_itemServerPush);
    if (!QFileInfo::exists(m_agentSettingsFile))
        return;
    QSettings settings(m_agentSettingsFile, QzenIni::settingsFormat());
    settings.beginGroup(QStringLiteral("PushServers"));
    for (const QString& entry : settings.childGroups()) {
        auto* item = new QTreeWidgetItem(m_itemServerPush);
        const QString name = settings.value(entry + QLatin1String("/Name")).toString();
        item->setText(0, name.isEmpty() ? entry : name);
        item->setIcon(0, QIcon(QStringLiteral(":/images/server.png")));
        item->setData(0, PageRole, QVariant::fromValue(static_cast<void*>(m_form.page_agent_push)));
        item->setData(0, GroupKeyRole, entry);
    }
    if (m_form.treeWidget->currentItem() == m_itemServerPush)
        fillPushServerOverview();
    emit pushServersChanged();
}

void QzenGDSConfigWidget::showPushServerPage(QTreeWidgetItem* item)
{
    const QString entry = item->data(0, GroupKeyRole).toString();
    QSettings settings(m_agentSettingsFile, QzenIni::settingsFormat());
    const QString prefix = QStringLiteral("PushServers/") + entry + QLatin1Char('/');
    auto text = [&settings](const QString& key) { return settings.value(key).toString(); };
    m_form.lineEdit_agent_push_name->setText(text(prefix + QLatin1String("Name")));
    m_form.lineEdit_agent_push_appUri->setText(text(prefix + QLatin1String("ApplicationUri")));
    m_form.lineEdit_agent_push_url->setText(text(prefix + QLatin1String("Url")));
    m_form.lineEdit_agent_push_user->setText(text(prefix + QLatin1String("User")));
    m_form.lineEdit_agent_push_appObjId->setText(text(prefix + QLatin1String("GDSApplicationObjectId")));
    m_form.lineEdit_agent_push_lastUpdateTime->setText(text(prefix + QLatin1String("LastUpdateTime")));
    const QString errorTime = text(prefix + QLatin1String("LastErrorTime"));
    m_form.lineEdit_agent_push_lastErrorTime->setText(errorTime);
    m_form.lineEdit_agent_push_lastError->setText(errorTime.isEmpty() ? QString() : text(prefix + QLatin1String("LastError")));
    const QString gds = QStringLiteral("GdsServers/") + text(prefix + QLatin1String("GDS")) + QLatin1Char('/');
    m_form.lineEdit_agent_push_appUri_gds->setText(text(gds + QLatin1String("ApplicationUri")));
    m_form.lineEdit_agent_push_url_gds->setText(text(gds + QLatin1String("Url")));
    m_form.lineEdit_agent_push_user_gds->setText(text(gds + QLatin1String("User")));
    m_form.lineEdit_agent_push_lastConnectTime_gds->setText(text(gds + QLatin1String("LastConnectTime")));
    const QString gdsErrorTime = text(gds + QLatin1String("LastErrorTime"));
    m_form.lineEdit_agent_push_lastErrorTime_gds->setText(gdsErrorTime);
    m_form.lineEdit_agent_push_lastError_gds->setText(gdsErrorTime.isEmpty() ? QString()
                                                                             : text(gds + QLatin1String("LastError")));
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
    if (!entry || !m_gdsShown)
        return;
    const QString applicationId = entry->data(ApplicationIdRole).toString();
    const QString name = entry->text();
    if (Qzen::question(this, tr("Remove Application"),
                       tr("Do you really want to remove the application '%1' from the GDS?").arg(name))
        != QMessageBox::Yes)
        return;
    // The agent's entries go first: when the agent keeps its file, the registration stays too.
    const QzenGdsAgent::ChangeResult removed = QzenGdsAgent::removePushServersOf(m_agentSettingsFile, applicationId, 10000);
    if (removed == QzenGdsAgent::ChangeResult::Locked || removed == QzenGdsAgent::ChangeResult::WriteFailed) {
        log(kLevelError, tr("The application '%1' was not removed: the GDS agent's settings file could not be changed")
                             .arg(name), m_currentServerId);
        Qzen::warning(this, tr("Remove Application"),
                      tr("The GDS agent's settings file could not be changed; the application stays registered."));
        return;
    }
    if (removed == QzenGdsAgent::ChangeResult::Done)
        fillPushServers();
    m_service.unregisterApplication(UaNodeId::parseXmlText(Qzen::toUaString(applicationId)),
                                    [this, name](const UaStatus& status) {
        if (status.isGood())
            log(kLevelInfo, tr("Application '%1' was removed from the GDS").arg(name), m_currentServerId);
        else
            log(kLevelError, tr("UnregisterApplication returned error %1").arg(toQString(status.displayText())),
                m_currentServerId);
        refreshGds();
    });
}

void QzenGDSConfigWidget::sltRemovePushAppClicked()
{
    QListWidgetItem* entry = m_form.listWidget_agent_push_ov->currentItem();
    if (!entry)
        return;
    // Copied: the list may be rebuilt while the agent's lock is awaited.
    const QString key = entry->data(GroupKeyRole).toString();
    const QString name = entry->text();
    if (Qzen::question(this, tr("Remove Application"),
                       tr("Do you really want to remove the server '%1' from the GDS agent?").arg(name))
        != QMessageBox::Yes)
        return;
    const QzenGdsAgent::ChangeResult result = QzenGdsAgent::removePushServer(m_agentSettingsFile, key, 10000);
    if (result == QzenGdsAgent::ChangeResult::Locked) {
        log(kLevelError, tr("The GDS agent keeps its settings file locked; '%1' was not removed").arg(name), -1);
        Qzen::warning(this, tr("Remove Application"),
                      tr("The GDS agent keeps its settings file locked; nothing was changed."));
        return;
    }
    if (result == QzenGdsAgent::ChangeResult::WriteFailed)
        log(kLevelError, tr("The GDS agent's settings file could not be written"), -1);
    fillPushServers();
}

void QzenGDSConfigWidget::sltAddServerClicked()
{
    if (!m_gdsShown || !m_session)
        return;
    const QString localAgent = tr("Push Model - local agent manages updates");
    const QString registration = tr("Only Server registration");
    bool ok = false;
    const QString model = QzenQuestions::instance()->item(this, tr("Select Push/Pull Model for Server"),
                                                          tr("Select the Push/Pull model to be used for the server:"),
                                                          {localAgent, registration}, 0, false, &ok);
    if (!ok || model.isEmpty())
        return;
    QzenGdsPushRequest request;
    request.endpointUrl = QzenQuestions::instance()->text(this, tr("Select Server to Register"), tr("Endpoint URL:"),
                                                          QLineEdit::Normal, QStringLiteral("opc.tcp://"), &ok).trimmed();
    if (!ok || request.endpointUrl.isEmpty())
        return;
    const bool agent = model == localAgent;
    if (agent) {
        request.user = QzenQuestions::instance()->text(this, tr("Select Server to Register"),
                                                       tr("User name (empty: anonymous):"), QLineEdit::Normal,
                                                       QString(), &ok);
        if (!ok)
            return;
        request.userNameIdentity = !request.user.isEmpty();
        if (request.userNameIdentity) {
            request.password = QzenQuestions::instance()->text(this, tr("Select Server to Register"), tr("Password:"),
                                                               QLineEdit::Password, QString(), &ok);
            if (!ok)
                return;
        }
    }
    runPush(request, agent);
}

void QzenGDSConfigWidget::runPush(const QzenGdsPushRequest& base, bool localAgent)
{
    QzenGdsPushRequest request = base;
    request.agentSettingsFile = m_agentSettingsFile;
    request.agentPkiFolder = agentPkiFolder();
    request.sessionCallback = this;
    if (localAgent && request.securityPolicyUri.isEmpty()) {
        // The server's configuration is reached over SignAndEncrypt with the client's own certificate.
        request.securityPolicyUri = QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
        request.securityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
    }
    if (request.clientPkiFolder.isEmpty()) {
        request.clientPkiFolder = applicationSettingsDirectory() + QStringLiteral("/PKI");
        request.clientCertificateFile = request.clientPkiFolder + QStringLiteral("/own/certs/kestrova.der");
        request.clientKeyFile = request.clientPkiFolder + QStringLiteral("/own/private/kestrova_key.pem");
    }
    auto finished = [this](const QzenGdsPushResult& result) {
        for (const QzenGdsLogLine& line : result.log)
            log(line.level, line.text, line.gds ? m_currentServerId : -1);
        fillPushServers();
        refreshGds();
        emit flowFinished(result);
    };
    if (localAgent)
        m_service.pushServer(request, finished);
    else
        m_service.registerOnly(request, finished);
}
