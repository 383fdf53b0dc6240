// The GDS configuration widget: construction, settings, the server choice, the GDS's contents
// and its session.
#include "qzengdsconfigwidget_p.h"

using namespace QzenGdsConfigPrivate;
using Qzen::toQString;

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
    m_service.setLogSource(m_log.source());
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
    // Activated: a double click, or Return on the entry from the keyboard.
    connect(m_form.listWidget_reg_certGroups, &QListWidget::itemActivated, this,
        &QzenGDSConfigWidget::sltCertGroupActivated);
    connect(m_form.listWidget_reg_ov, &QListWidget::itemActivated, this, &QzenGDSConfigWidget::sltListProxyActivated);
    connect(m_form.listWidget_agent_push_ov, &QListWidget::itemActivated, this,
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
    // Changes reported before this reading are in it.
    m_changedWhileLoading.clear();
    UaClientSdk::UaSession* session = m_service.session();
    if (!session || !session->isServerConnected())
        return;
    QzenGdsLoadOptions options;
    options.ignoreExtension = ignoreExtension();
    m_service.load(options, [this](const QzenGdsContents& contents) { applyContents(contents); });
}

void QzenGDSConfigWidget::loadApplications()
{
    QzenGdsLoadOptions options;
    options.ignoreExtension = ignoreExtension();
    options.applicationsOnly = true;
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
    if (m_gdsShown && !contents.groupsStatus.isGood() && !contents.applicationsStatus.isGood()) {
        // Nothing could be read again (the server refuses or does not answer): what is shown stays.
        m_log.forServer(m_currentServerId)
            .error(tr("Reading the GDS returned error %1").arg(toQString(contents.groupsStatus.displayText())));
        emit gdsLoaded();
        return;
    }
    const QVector<UaNodeId> changed = std::exchange(m_changedWhileLoading, {});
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
    if (changed.contains(UaNodeId(QzenGdsIds::ApplicationsFolder, OpcUa_UInt16(m_nsGds))))
        loadApplications();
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
    if (int(projectServerId) != m_currentServerId || (change & 0x0C) == 0)
        return;
    if (!m_gdsShown) {
        // The GDS is being read; its namespace is known once it is shown, and checked then.
        const OpcUa_NodeId* raw = node;
        if (raw->IdentifierType == OpcUa_IdentifierType_Numeric
            && raw->Identifier.Numeric == QzenGdsIds::ApplicationsFolder && !m_changedWhileLoading.contains(node))
            m_changedWhileLoading.append(node);
        return;
    }
    if (node == UaNodeId(QzenGdsIds::ApplicationsFolder, OpcUa_UInt16(m_nsGds)))
        loadApplications();
}

