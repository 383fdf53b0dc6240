#include <app/qzengdsconfiguration.h>

#include <uawidgets/qzenuastring.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <app/qzenusersettings.h>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <app/kestrovaconstants.h>
#include <app/qzennewcertificatedlg.h>
#include <uapkicpp/uapkikey.h>
#include <uawidgets/qzendiscoverydialog.h>
#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzenendpointsettingswidget.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzensettingscbinterface.h>
#include <uawidgets/qzensavefile.h>

namespace {

const char* const kSettingsGroup = "QzenCertificateManagerDialog";

QString thumbprintText(const UaPkiCertificate& certificate)
{
    return certificate.isNull() ? QString() : Qzen::toQString(certificate.thumbPrint().hexText()).toUpper();
}

// The discovery dialog's own keys (last entry, filter, geometry) beside the GDS keys of the stores.
class GdsDiscoverySettings : public QzenSettingsCBInterface
{
public:
    QSettings* createSettings() override { return nullptr; }
    void deleteSettings(QSettings*) override {}
    QVariant settingValue(QSettings*, const QString& key) override
    {
        return QzenSettings().value(QLatin1String(kSettingsGroup) + QLatin1Char('/') + key);
    }
    void setSettingValue(QSettings*, const QString& key, const QVariant& value) override
    {
        QzenSettings().setValue(QLatin1String(kSettingsGroup) + QLatin1Char('/') + key, value);
    }
};

// The GDS is picked in the discovery dialog: an opc.tcp endpoint with SignAndEncrypt that takes a
// user-name login, with the credentials for the registration when that login is chosen.
bool defaultServerChooser(QWidget*, QzenGdsServerChoice& choice)
{
    GdsDiscoverySettings settings;
    QzenDiscoveryDialog dialog(&settings, nullptr,
        QzenDiscoveryModel::RootFlags(QzenDiscoveryModel::ShowLocal | QzenDiscoveryModel::ShowReverseDiscovery
            | QzenDiscoveryModel::ShowCustomDiscovery),
        {OpcUa_MessageSecurityMode_SignAndEncrypt}, true);
    if (Qzen::exec(&dialog) != QDialog::Accepted)
        return false;
    const QzenDiscoverySetting endpoint = dialog.discoveryWidget->currentServerConfig();
    choice.url = Qzen::toQString(endpoint.endpoint().EndpointUrl);
    choice.name = Qzen::toQString(endpoint.endpoint().Server.ApplicationName.Text);
    if (dialog.endpointSettingsWidget->userTokenType() == OpcUa_UserTokenType_UserName) {
        choice.user = dialog.endpointSettingsWidget->userName();
        choice.password = dialog.endpointSettingsWidget->password();
    }
    return true;
}

QzenGdsConfiguration::ServerChooser& serverChooser()
{
    static QzenGdsConfiguration::ServerChooser chooser = defaultServerChooser;
    return chooser;
}

void removeFilesIn(const QString& folder)
{
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
}


} // namespace

// The helper writes its settings here; its questions and notices go to the tab while it exists.
struct QzenGdsConfiguration::Shared : public UaGDSCBInterface {
    UaGDSHelper helper;
    QMutex settingsMutex;
    QRecursiveMutex ownerMutex; // a question on the GUI thread may delete the tab
    QzenGdsConfiguration* owner = nullptr; // cleared by the tab's destructor

    UaString readSetting(const UaString& key) override
    {
        QMutexLocker lock(&settingsMutex);
        QzenSettings settings;
        settings.beginGroup(QLatin1String(kSettingsGroup));
        return Qzen::toUaString(settings.value(Qzen::toQString(key)).toString());
    }
    void writeSetting(const UaString& key, const UaString& value) override
    {
        QMutexLocker lock(&settingsMutex);
        QzenSettings settings;
        settings.beginGroup(QLatin1String(kSettingsGroup));
        settings.setValue(Qzen::toQString(key), Qzen::toQString(value));
        // The registration state is saved at once; should that fail, the changes stay and the next
        // sync point of the application reports it.
        settings.sync();
    }
    // The tab's questions are closed before it clears the owner, so these never hold the lock long.
    bool connectError(const UaStatus& status, const UaPkiCertificate& gdsCertificate) override
    {
        QMutexLocker lock(&ownerMutex);
        return owner && owner->connectError(status, gdsCertificate);
    }
    bool requiresUserAuthentication(UaString& user, UaString& password) override
    {
        QMutexLocker lock(&ownerMutex);
        return owner && owner->requiresUserAuthentication(user, password);
    }
    void certificateUpdated() override
    {
        QMutexLocker lock(&ownerMutex);
        if (owner)
            owner->certificateUpdated();
    }
};

// ---- credentials dialog

QzenUserPasswordDlg2::QzenUserPasswordDlg2(const QString& serverName)
{
    setWindowTitle(tr("Enter user credentials"));
    QGridLayout* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr("<p>Please enter the user credentials for the connection<br>to the server "
                                  "<b>'%1'</b>:</p>").arg(serverName.toHtmlEscaped()),
                        this),
        0, 0, 1, 2);
    grid->addWidget(new QLabel(tr("Username:"), this), 1, 0);
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("lineEdit_user"));
    grid->addWidget(m_user, 1, 1);
    grid->addWidget(new QLabel(tr("Password:"), this), 2, 0);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("lineEdit_password"));
    m_password->setEchoMode(QLineEdit::Password);
    grid->addWidget(m_password, 2, 1);
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 3, 1);
    m_password->setFocus();
}

QString QzenUserPasswordDlg2::user() const
{
    return m_user->text();
}

QString QzenUserPasswordDlg2::password() const
{
    return m_password->text();
}

// ---- tab

QzenGdsConfiguration::QzenGdsConfiguration(const QzenGdsStoreInfo& info, QWidget* parent)
    : QWidget(parent), m_info(info), m_shared(std::make_shared<Shared>()), m_timer(new QTimer(this)),
      m_jobBound(new QTimer(this))
{
    m_shared->owner = this;
    setObjectName(QStringLiteral("tab_gdsConfig"));
    m_timer->setObjectName(QStringLiteral("gdsTimer"));
    m_jobBound->setSingleShot(true);
    connect(m_jobBound, &QTimer::timeout, this, &QzenGdsConfiguration::jobBoundExpired);
    buildForm();

    OpcUaGds::ApplicationRecordDataType record;
    QString uri = m_info.applicationUri;
    if (uri.isEmpty())
        uri = Qzen::toQString(UaPkiCertificate::fromDERFile(Qzen::toUaString(m_info.certificateFile)).extensionInfo().uri);
    record.assignApplicationUri(Qzen::toUaString(uri));
    record.assignApplicationType(OpcUa_ApplicationType_Client);
    // One name without locale that tells the installations apart at the GDS.
    UaLocalizedTextArray names;
    names.allocate(1);
    UaLocalizedText(UaString(),
        Qzen::toUaString(m_info.applicationName.isEmpty() ? tr("Kestrova@%1").arg(QHostInfo::localHostName())
                                                          : m_info.applicationName))
        .copyOut(&names[0]);
    record.assignApplicationNames(names);
    record.assignProductUri(
        Qzen::toUaString(m_info.productUri.isEmpty() ? QString::fromUtf8(Kestrova::ApplicationUri) : m_info.productUri));
    helper().setConfiguration(record, Qzen::toUaString(m_info.settingsPrefix), Qzen::toUaString(m_info.trustedCrlFolder),
        Qzen::toUaString(m_info.trustedCertificateFolder), Qzen::toUaString(m_info.issuerCrlFolder), Qzen::toUaString(m_info.issuerCertificateFolder),
        Qzen::toUaString(m_info.certificateFile), Qzen::toUaString(m_info.privateKeyFile), m_shared.get());
    helper().setPrivateKeyPassword(Qzen::toUaString(m_info.privateKeyPassword));

    // A value that is no number leaves the default.
    bool isNumber = false;
    const uint minutes = Qzen::toQString(readSetting(Qzen::toUaString(m_info.settingsPrefix + QStringLiteral(".TrustListInterval"))))
                             .toUInt(&isNumber);
    if (isNumber)
        m_trustInterval->setValue(int(qMin(minutes, 3600u)));
    connect(m_trustInterval, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int value) {
        writeSetting(Qzen::toUaString(m_info.settingsPrefix + QStringLiteral(".TrustListInterval")), Qzen::toUaString(QString::number(value)));
    });

    connect(m_register, &QPushButton::clicked, this, &QzenGdsConfiguration::sltGDSRegister);
    connect(m_unregister, &QPushButton::clicked, this, &QzenGdsConfiguration::sltGDSUnregister);
    connect(m_timer, &QTimer::timeout, this, &QzenGdsConfiguration::sltGDSTimer);

    const UaGDSHelper::CertificateState state = helper().certificateState();
    setRegistered(state >= UaGDSHelper::OwnCertificate);
    refreshRows();
    if (state >= UaGDSHelper::OwnCertificate)
        m_timer->start(0);
}

QzenGdsConfiguration::~QzenGdsConfiguration()
{
    // A running job keeps the shared helper and ends on its own; its questions are answered "no"
    // from now on and its notices go nowhere.
    m_closing = true;
    m_questions.close();
    m_timer->stop();
    QMutexLocker lock(&m_shared->ownerMutex);
    m_shared->owner = nullptr;
}

UaGDSHelper& QzenGdsConfiguration::helper()
{
    return m_shared->helper;
}

void QzenGdsConfiguration::setServerChooser(const ServerChooser& chooser)
{
    serverChooser() = chooser ? chooser : ServerChooser(defaultServerChooser);
}

void QzenGdsConfiguration::buildForm()
{
    QVBoxLayout* layout = new QVBoxLayout(this);
    m_register = new QPushButton(tr("Register at GDS"), this);
    m_register->setObjectName(QStringLiteral("pushButton_register"));
    m_unregister = new QPushButton(tr("Unregister from GDS"), this);
    m_unregister->setObjectName(QStringLiteral("pushButton_unregister"));
    m_unregister->setEnabled(false);
    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->addWidget(m_register);
    buttons->addWidget(m_unregister);
    buttons->addStretch();
    layout->addLayout(buttons);

    QGroupBox* configuration = new QGroupBox(tr("Configuration"), this);
    QFormLayout* configurationForm = new QFormLayout(configuration);
    m_trustInterval = new QSpinBox(configuration);
    m_trustInterval->setObjectName(QStringLiteral("spinBox_gdsTrustInterval"));
    m_trustInterval->setRange(1, 3600);
    m_trustInterval->setValue(60);
    m_trustInterval->setSuffix(tr(" min"));
    configurationForm->addRow(tr("Update Trust List Interval"), m_trustInterval);
    layout->addWidget(configuration);

    QGroupBox* information = new QGroupBox(tr("Information"), this);
    QFormLayout* form = new QFormLayout(information);
    auto row = [&](const char* name, const QString& label) {
        QLineEdit* edit = new QLineEdit(information);
        edit->setObjectName(QLatin1String(name));
        edit->setReadOnly(true);
        form->addRow(label, edit);
        return edit;
    };
    m_status = row("lineEdit_gdsStatus", tr("Registration Status"));
    m_url = row("lineEdit_gdsUrl", tr("GDS URL"));
    m_appId = row("lineEdit_gdsAppId", tr("Application ID"));
    m_lastTrustListUpdate = row("lineEdit_gdsLastTrustListUpdate", tr("Last Trust List Update"));
    m_lastCertificateUpdate = row("lineEdit_gdsLastCertificateUpdate", tr("Last Certificate Update"));
    layout->addWidget(information);
    layout->addStretch();
}

void QzenGdsConfiguration::setRegistered(bool registered)
{
    m_register->setEnabled(!registered && !m_jobRunning);
    m_unregister->setEnabled(registered && !m_jobRunning);
}

void QzenGdsConfiguration::refreshRows()
{
    m_status->setText(Qzen::toQString(helper().certificateStateText()));
    if (helper().certificateState() >= UaGDSHelper::OwnCertificate) {
        m_url->setText(Qzen::toQString(helper().url()));
        m_appId->setText(Qzen::toQString(helper().applicationObjectId()));
        m_lastTrustListUpdate->setText(Qzen::toQString(helper().lastTrustListUpdate().isoText()));
        m_lastCertificateUpdate->setText(Qzen::toQString(helper().lastCertificateUpdate().isoText()));
    }
}

int QzenGdsConfiguration::trustListIntervalMs() const
{
    return m_trustInterval->value() * 60000;
}

// ---- settings and questions

UaString QzenGdsConfiguration::readSetting(const UaString& key)
{
    return m_shared->readSetting(key);
}

void QzenGdsConfiguration::writeSetting(const UaString& key, const UaString& value)
{
    m_shared->writeSetting(key, value);
}

bool QzenGdsConfiguration::connectError(const UaStatus& status, const UaPkiCertificate& gdsCertificate)
{
    return m_questions.askYesNo([&](bool* answer) {
        sltConnectError(status, gdsCertificate, answer);
    });
}

void QzenGdsConfiguration::sltConnectError(const UaStatus& status, const UaPkiCertificate& certificate, bool* answer)
{
    *answer = false;
    if (m_closing)
        return;
    const QString thumbprint = thumbprintText(certificate);
    QPointer<QzenGdsConfiguration> self(this);
    // Which GDS asks: several stores may pull from their GDS in the background.
    const QString gds = gdsText();
    const bool wasAsking = m_asking;
    m_asking = true;
    const QMessageBox::StandardButton button = Qzen::question(this,
        tr("Untrusted Global Discovery Server Certificate"),
        tr("Validating the Global Discovery Server certificate with thumbprint %1 returned the error \"%2\".\n")
                .arg(thumbprint, Qzen::toQString(status.displayText()))
            + (gds.isEmpty() ? QString() : tr("Global Discovery Server: %1\n").arg(gds))
            + tr("Do you want to add it to your trust list?"),
        // A bare Return must not trust for good a certificate that failed validation.
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (!self || m_closing)
        return; // the tab went meanwhile: its job was answered "no" already
    m_asking = wasAsking;
    restartJobBound();
    if (button == QMessageBox::Yes && !thumbprint.isEmpty())
        certificate.toDERFile(Qzen::toUaString(m_info.trustedCertificateFolder + QStringLiteral("/%1.der").arg(thumbprint)));
    // Declined in a background pull: no further pulls ask again while the tab is open.
    if (button != QMessageBox::Yes && m_timerJob)
        m_gdsDeclined = true;
    // Still false: the helper's second connect attempt finds the certificate trusted.
}

bool QzenGdsConfiguration::requiresUserAuthentication(UaString& user, UaString& password)
{
    return m_questions.askYesNo([&](bool* answer) {
        sltRequiresUserAuthentication(user, password, answer);
    });
}

void QzenGdsConfiguration::sltRequiresUserAuthentication(UaString& user, UaString& password, bool* answer)
{
    *answer = false;
    if (m_closing)
        return;
    const QString gds = gdsText();
    QzenUserPasswordDlg2 dialog(gds.isEmpty() ? tr("GDS for Certificate Management")
                                              : tr("GDS for Certificate Management: %1").arg(gds));
    QPointer<QzenGdsConfiguration> self(this);
    const bool wasAsking = m_asking;
    m_asking = true;
    const int result = Qzen::exec(&dialog);
    if (!self || m_closing)
        return; // the tab went meanwhile: its job was answered "no" already
    m_asking = wasAsking;
    restartJobBound();
    if (result != QDialog::Accepted) {
        // Cancelled in a background pull: no further pulls ask again while the tab is open.
        if (m_timerJob)
            m_credentialsDeclined = true;
        return;
    }
    user = Qzen::toUaString(dialog.user());
    password = Qzen::toUaString(dialog.password());
    *answer = true;
}

QString QzenGdsConfiguration::gdsText()
{
    const QString name = Qzen::toQString(helper().name());
    const QString url = Qzen::toQString(helper().url());
    if (name.isEmpty() || url.isEmpty())
        return name.isEmpty() ? url : name;
    return tr("%1 (%2)").arg(name, url);
}

void QzenGdsConfiguration::certificateUpdated()
{
    // Receivers reload the store on their own (GUI) thread.
    emit sigCertificateUpdated(m_info.storeIndex);
}

// ---- registration

void QzenGdsConfiguration::sltGDSRegister()
{
    if (m_jobRunning)
        return;
    QzenGdsServerChoice choice;
    QPointer<QzenGdsConfiguration> self(this);
    if (!serverChooser()(this, choice) || !self || m_jobRunning)
        return;
    helper().setUrl(Qzen::toUaString(choice.url));
    helper().setName(Qzen::toUaString(choice.name));
    struct Result {
        bool connectFailed = false;
        bool noGds = false;
        UaStatus status;
    };
    // The GDS answers on a pool thread while the window goes on; the job keeps what it uses.
    const auto result = std::make_shared<Result>();
    const std::shared_ptr<Shared> shared = m_shared;
    const UaString user = Qzen::toUaString(choice.user);
    const UaString password = Qzen::toUaString(choice.password);
    startJob(QtConcurrent::run([shared, user, password, result] {
        result->status = shared->helper.registerApplication(user, password, result->connectFailed, result->noGds);
    }),
        [this, result] {
            if (result->status.isGood()) {
                m_gdsDeclined = false;
                m_credentialsDeclined = false;
                refreshRows();
                m_timer->start(0);
                return;
            }
            const QString statusText = Qzen::toQString(result->status.displayText());
            QString message;
            if (result->connectFailed)
                message = tr("Connect to GDS failed with %1").arg(statusText);
            else if (result->noGds)
                message = tr("Selected server has no GDS functionality");
            else
                message = tr("Registration at GDS failed with %1").arg(statusText);
            Qzen::critical(this, tr("Error at GDS registration"), message, QMessageBox::Ok);
        });
}

void QzenGdsConfiguration::sltGDSUnregister()
{
    unregisterFromGds(false);
}

UaStatus QzenGdsConfiguration::unregisterFromGds(bool localOnly)
{
    if (m_jobRunning)
        return OpcUa_BadInvalidState;
    if (localOnly)
        return completeUnregistration(helper().unregisterApplication(true)); // no service call
    // The GDS answers on a pool thread while the window goes on, as for the registration.
    const std::shared_ptr<Shared> shared = m_shared;
    const auto result = std::make_shared<UaStatus>(OpcUa_BadInvalidState);
    startJob(QtConcurrent::run([shared, result] { *result = shared->helper.unregisterApplication(false); }),
        [this, result] { completeUnregistration(*result); },
        // An answer of the GDS after the wait gave up still completes an unregistration it accepted.
        [this, result] {
            if (result->isGood())
                finishUnregistration();
        });
    return OpcUa_GoodCompletesAsynchronously;
}

UaStatus QzenGdsConfiguration::completeUnregistration(UaStatus status)
{
    if (!status.isGood()) {
        QPointer<QzenGdsConfiguration> self(this);
        const QMessageBox::StandardButton button = Qzen::question(this, tr("Force Unregister"),
            tr("Unregistering at the GDS failed.\nDo you want to clear the registration information stored for this "
               "application?"),
            QMessageBox::Yes | QMessageBox::No);
        if (!self)
            return status; // the tab went while the question was open
        if (button == QMessageBox::Yes)
            status = helper().unregisterApplication(true); // local only: no service call
        if (!status.isGood())
            return status;
    }
    finishUnregistration();
    return status;
}

void QzenGdsConfiguration::finishUnregistration()
{
    setRegistered(false);
    m_url->clear();
    m_appId->clear();
    m_lastTrustListUpdate->clear();
    m_lastCertificateUpdate->clear();
    m_status->setText(Qzen::toQString(helper().certificateStateText()));
    m_timer->stop();
    replaceBySelfSignedCertificate();
}

void QzenGdsConfiguration::replaceBySelfSignedCertificate()
{
    QzenNewCertificateDlg dialog(this);
    dialog.setPasswordOptionVisible(m_info.passwordOptionVisible);
    dialog.setUriEditable(m_info.uriEditable);
    const UaPkiCertificate old = UaPkiCertificate::fromDERFile(Qzen::toUaString(m_info.certificateFile));
    if (!old.isNull()) {
        dialog.prefillFrom(old);
        const QString uri = Qzen::toQString(old.extensionInfo().uri);
        dialog.setApplicationUri(m_info.useFixedUri && !m_info.fixedUri.isEmpty() ? m_info.fixedUri : uri);
    }
    dialog.accept();
    if (!dialog.certificate() || dialog.certificate()->isNull() || !dialog.rsaKey() || !dialog.rsaKey()->isValid())
        return;
    // The dialog is not shown, so it offers no password: a key the store protected stays protected,
    // with the store's password.
    const QString password = dialog.password().isEmpty() ? m_info.privateKeyPassword : dialog.password();
    const QString oldThumbprint = thumbprintText(old);
    // Certificate and key are replaced together or not at all; on failure the old pair and the trust
    // lists stay, and the user is told.
    const UaByteBuffer der = dialog.certificate()->derBytes();
    const QByteArray passwordBytes = password.toUtf8();
    const UaByteBuffer pem = dialog.rsaKey()->pemFileBytes(password.isEmpty() ? nullptr : passwordBytes.constData());
    QString error;
    if (der.size() == 0 || pem.size() == 0 ||
        !QzenSaveFile::writeAll({{m_info.certificateFile, QByteArray((const char*)der.data(), der.size()),
                                     QzenSaveFile::Mode::Public},
                                    {m_info.privateKeyFile, QByteArray((const char*)pem.data(), pem.size()),
                                     QzenSaveFile::Mode::Private}},
            &error)) {
        Qzen::warning(this, tr("Force Unregister"),
            tr("The registration was cleared, but the new self-signed certificate and key could not be stored; "
               "the previous certificate, key and trust lists are kept.\n%1")
                .arg(error.isEmpty() ? tr("The certificate could not be created.") : error));
        return;
    }
    for (const QString& folder : {m_info.trustedCertificateFolder, m_info.trustedCrlFolder,
             m_info.issuerCertificateFolder, m_info.issuerCrlFolder})
        removeFilesIn(folder);
    // The GDS is reached with the new key from now on.
    m_info.privateKeyPassword = password;
    helper().setPrivateKeyPassword(Qzen::toUaString(password));
    emit sigNewCertificateCreated(oldThumbprint, m_info.certificateFile);
}

void QzenGdsConfiguration::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if ((m_gdsDeclined || m_credentialsDeclined) && !event->spontaneous() && !m_jobRunning && !m_closing
        && helper().certificateState() >= UaGDSHelper::OwnCertificate) {
        m_gdsDeclined = false;
        m_credentialsDeclined = false;
        m_timer->start(0);
    }
}

// ---- timer

void QzenGdsConfiguration::startJob(
    const QFuture<void>& job, const std::function<void()>& done, const std::function<void()>& late)
{
    m_jobRunning = true;
    m_jobLate = false;
    setRegistered(helper().certificateState() >= UaGDSHelper::OwnCertificate);
    m_jobBound->start(m_jobWaitMs);
    // A child of the tab: gone with it, so nothing calls back into a destroyed tab.
    QFutureWatcher<void>* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, done, late] {
        watcher->deleteLater();
        jobEnded(done, late);
    });
    watcher->setFuture(job);
}

void QzenGdsConfiguration::jobEnded(const std::function<void()>& done, const std::function<void()>& late)
{
    m_jobBound->stop();
    QPointer<QzenGdsConfiguration> self(this);
    // Still "running" while done asks its questions: a tick meanwhile waits, the buttons stay off.
    if (!m_jobLate) {
        if (done)
            done();
        if (!self)
            return; // closed while a question was open
    } else {
        refreshRows();
        if (helper().certificateState() >= UaGDSHelper::OwnCertificate && !m_closing && !m_gdsDeclined
            && !m_credentialsDeclined)
            m_timer->start(helper().intervals().retry);
        if (late && !m_closing)
            late();
    }
    m_jobRunning = false;
    m_jobLate = false;
    m_timerJob = false;
    const bool registered = helper().certificateState() >= UaGDSHelper::OwnCertificate;
    setRegistered(registered);
    if (m_tickDeferred) {
        // A registration that succeeded started the timer anew, an unregistration stopped it.
        m_tickDeferred = false;
        if (registered && !m_closing && !m_timer->isActive() && !m_gdsDeclined && !m_credentialsDeclined)
            m_timer->start(helper().intervals().poll);
    }
}

void QzenGdsConfiguration::jobBoundExpired()
{
    if (!m_jobRunning || m_asking)
        return; // an open question's answer starts the bound anew
    m_jobLate = true;
    qWarning("GDS job at %s did not end within %d s; it goes on in the background", qPrintable(gdsText()),
        m_jobWaitMs / 1000);
    m_status->setText(tr("The GDS did not answer in time"));
}

void QzenGdsConfiguration::restartJobBound()
{
    if (m_jobRunning && !m_jobLate)
        m_jobBound->start(m_jobWaitMs);
}

void QzenGdsConfiguration::startCertificateJob()
{
    const std::shared_ptr<Shared> shared = m_shared;
    const auto delay = std::make_shared<int>(1000);
    m_timerJob = true;
    startJob(QtConcurrent::run([shared, delay] { shared->helper.updateCertificate(delay.get()); }),
        [this, delay] { finishTick(*delay, UaStatus()); });
}

int QzenGdsConfiguration::trustListTickDelay(const UaStatus& trustList)
{
    const int next = helper().certificateState() == UaGDSHelper::CertificateUpdated ? trustListIntervalMs()
                                                                                     : helper().intervals().poll;
    // A failed download is tried again as soon as a refused request would be, not an interval later.
    return trustList.isGood() ? next : qMin(next, helper().intervals().retry);
}

void QzenGdsConfiguration::sltGDSTimer()
{
    if (m_jobRunning) {
        // The helper takes one operation at a time: the tick comes again once the running job ended.
        m_timer->stop();
        m_tickDeferred = true;
        return;
    }
    m_status->setText(Qzen::toQString(helper().certificateStateText()));
    // No second tick while this one's job runs.
    m_timer->stop();
    switch (helper().certificateState()) {
    case UaGDSHelper::OwnCertificate:
    case UaGDSHelper::StartedSigningRequest:
    case UaGDSHelper::UpdateRequired:
        startCertificateJob();
        return;
    case UaGDSHelper::CertificateUpdated: {
        const UaDateTime last = helper().lastTrustListUpdate();
        if (!last.isNull() && last.millisecondsTo(UaDateTime::utcNow()) < (OpcUa_Int64)trustListIntervalMs()) {
            if (helper().isCertificateChangedElsewhere())
                startCertificateJob();
            else
                finishTick(trustListTickDelay(UaStatus()), UaStatus());
            return;
        }
        // The copy reports to the shared callback, which the job keeps alive.
        UaGDSHelper copy(m_shared->helper);
        const std::shared_ptr<Shared> shared = m_shared;
        const auto result = std::make_shared<UaStatus>(OpcUa_BadInvalidState);
        const UaString before = helper().lastTrustListUpdate().isoText();
        m_timerJob = true;
        startJob(QtConcurrent::run([shared, copy, result]() mutable { *result = copy.updateTrustList(false); }),
            [this, result, before] {
                // A stored trust list replaced the files of the trust folders.
                if (helper().lastTrustListUpdate().isoText() != before)
                    emit sigTrustListUpdated();
                finishTick(trustListTickDelay(*result), *result);
            });
        return;
    }
    default:
        // Not registered: the timer keeps its rhythm and each tick only refreshes the rows; a first
        // tick started with 0 ms goes on at the poll pace, not at 0 ms.
        finishTick(qMax(m_timer->interval(), helper().intervals().poll), UaStatus());
        return;
    }
}

void QzenGdsConfiguration::finishTick(int next, const UaStatus& trustList)
{
    if (m_closing)
        return;
    refreshRows();
    if (!trustList.isGood())
        m_status->setText(tr("%1; the trust list could not be downloaded: %2")
                              .arg(m_status->text(), Qzen::toQString(trustList.displayText())));
    if (m_gdsDeclined) {
        m_status->setText(tr("The GDS certificate is not trusted; open the certificate manager again to be asked again"));
        return;
    }
    if (m_credentialsDeclined) {
        m_status->setText(tr("The GDS asks for a user and none was given; open the certificate manager again to be "
                             "asked again"));
        return;
    }
    m_timer->start(next);
}
