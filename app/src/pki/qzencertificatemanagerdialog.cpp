/*
 * Builds the certificate manager dialog: one tab for the application's own store and one for each
 * GDS-managed store. A store index ties the parts together: 0 is the own store, 1 and up are GDS
 * stores, and storeInfo derives folders and options from it. The constructor creates only the own
 * page; initGdsStores has to be called afterwards to restore the GDS pages and fill up to the
 * configured maximum. The number of GDS stores is kept in the settings under NoOfGDSServers and
 * has to agree with the pages in m_gdsManagers.
 */
#include <app/qzencertificatemanagerdialog.h>

#include <app/qzenapplicationinterface.h>
#include <app/qzenpkistoremanager.h>

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <app/qzenusersettings.h>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
const char* const SettingsGroup = "QzenCertificateManagerDialog";
}

QzenCertificateManagerDialog::QzenCertificateManagerDialog(
    QWidget* parent, QzenApplicationInterface* app, Qt::WindowFlags flags)
    : QzenBaseWidget<QDialog>(parent, flags), m_app(app)
{
    setWindowTitle(tr("Manage Certificates"));
    setObjectName(QStringLiteral("QzenCertificateManager"));
    // Has to be set before storeInfo(0) is called below, since every store path is built from it.
    m_settingsDirectory = QDir::toNativeSeparators(applicationSettingsDirectory());

    m_ownStoreManager = new QzenCertificateManager(storeInfo(0), this);
    m_ownStoreManager->setPasswordOptionVisible(true);
    m_ownStoreManager->setUriEditable(false);
    // With the host name pc1 and no translation this gives urn:pc1:Tessvale:Kestrova.
    m_ownStoreManager->setFixedApplicationUri(
        true, tr("urn:%1:%2:%3").arg(QHostInfo::localHostName(), tr("Tessvale"), tr("Kestrova")));

    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = new QPushButton(tr("OK"), this);
    row->addWidget(ok);
    layout->addLayout(row);
    auto* page = new QWidget(m_tabs);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addWidget(new QLabel(tr("Default certificate store with self-signed certificate"), page));
    // Moves the manager from the dialog to the page, so it is shown and deleted with its tab.
    m_ownStoreManager->setParent(page);
    pageLayout->addWidget(m_ownStoreManager);
    m_tabs->addTab(page, tr("Default Certificate Store"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    restoreWindowGeometry();
}

QzenCertificateManagerDialog::~QzenCertificateManagerDialog() = default;

QString QzenCertificateManagerDialog::gdsSettingsPrefix(int storeIndex)
{
    // The prefix counts from 0 while the folders count from 1: store 1 uses GDSServer0 but lives
    // in GDS1ManagedPKI.
    return QStringLiteral("GDSServer%1").arg(storeIndex - 1);
}

QzenCertificateStoreInfo QzenCertificateManagerDialog::storeInfo(int storeIndex)
{
    // Index 0 gives the PKI folder, index 2 gives GDS2ManagedPKI, both below the settings
    // directory.
    const QString folder = storeIndex == 0 ? m_settingsDirectory + tr("/PKI")
                                           : m_settingsDirectory + tr("/GDS%1ManagedPKI").arg(storeIndex);
    auto path = [&folder](const QString& tail) { return QDir::toNativeSeparators(folder + tail); };
    QzenCertificateStoreInfo info;
    info.trustedCrlFolder = path(tr("/trusted/crl"));
    info.trustedCertificateFolder = path(tr("/trusted/certs"));
    info.issuerCrlFolder = path(tr("/issuers/crl"));
    info.issuerCertificateFolder = path(tr("/issuers/certs"));
    info.rejectedFolder = path(tr("/rejected"));
    // Only the own store gets TLS issuer folders; a GDS store gets its settings prefix and the
    // managed flag instead.
    if (storeIndex == 0) {
        info.tlsIssuerCrlFolder = path(tr("/tls_issuers/crl"));
        info.tlsIssuerCertificateFolder = path(tr("/tls_issuers/certs"));
    } else {
        info.gdsSettingsPrefix = gdsSettingsPrefix(storeIndex);
        info.gdsManaged = true;
    }
    info.certificateFile = path(tr("/own/certs/kestrova.der"));
    info.privateKeyFile = path(tr("/own/private/kestrova_key.pem"));
    info.certificateIcon = QIcon(QStringLiteral(":/images/kestrova_logo_16x16.png"));
    info.storeIndex = storeIndex;
    info.settingsCallback = this;
    return info;
}

void QzenCertificateManagerDialog::registerStore(int storeIndex)
{
    // Only the next index: a store is registered once and stays at position storeIndex - 1.
    QzenPkiStoreManager* own = QzenPkiStoreManager::store(0);
    // With two GDS stores present only index 3 passes (2 == 3 - 1); 2 and 4 are ignored. Without
    // an own store nothing is registered.
    if (own && own->gdsStores().size() == storeIndex - 1)
        QzenPkiStoreManager::addGdsStore(QStringLiteral("GDS%1ManagedPKI").arg(storeIndex));
}

QzenCertificateManager* QzenCertificateManagerDialog::addGdsPage(int storeIndex, bool restored)
{
    auto* manager = new QzenCertificateManager(storeInfo(storeIndex), this);
    // Pages have to be added in index order: the size of this list yields the next store index in
    // addGdsServerClicked.
    m_gdsManagers.append(manager);
    auto* page = new QWidget(m_tabs);
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(page);
    layout->addWidget(label);
    manager->setParent(page);
    layout->addWidget(manager);
    // The tab is added without a title, before retitle runs, because retitle finds the tab through
    // its page.
    m_tabs->addTab(page, QString());
    // Titled by the GDS's name once the GDS issued the store's certificate, else by number; a new
    // store keeps its number until then.
    auto retitle = [this, manager, page, label, storeIndex] {
        const QString name = manager->hasCertificate() ? manager->gdsName() : QString();
        const QString shown = name.isEmpty() ? QString::number(storeIndex) : name;
        label->setText(tr("Certificate store managed from GDS server %1").arg(shown));
        m_tabs->setTabText(m_tabs->indexOf(page), tr("GDS Server %1").arg(shown));
    };
    Q_UNUSED(restored);
    retitle();
    // With the page as context object the connection ends with the page, whose widgets the lambda
    // uses.
    connect(manager, &QzenCertificateManager::sigCertificateUpdated, page, retitle);
    // An unregistration gives the store a new self-signed certificate.
    connect(manager, &QzenCertificateManager::sigNewCertificateCreated, page, retitle);
    return manager;
}

void QzenCertificateManagerDialog::initGdsStores()
{
    // Without an application interface, or without the setting, one GDS store is allowed.
    const int max = m_app ? m_app->setting(QStringLiteral("General.MaxGdsServers"), 1).toInt() : 1;
    int n = settingValue(QStringLiteral("NoOfGDSServers")).toInt();
    // A lowered limit also lowers the stored count: with 3 stored and a limit of 2, two pages open
    // and the third store's folder stays on disk.
    if (max < n) {
        setSettingValue(QStringLiteral("NoOfGDSServers"), max);
        n = max;
    }
    for (int k = 0; k < n; ++k) {
        registerStore(k + 1);
        addGdsPage(k + 1, true);
    }
    // Each call appends one manager, so the loop ends at the limit: 1 restored page and a limit of
    // 3 create stores 2 and 3.
    while (m_gdsManagers.size() < max)
        addGdsServerClicked();
    // Opens on the application's own store; the GDS pages are reached when wanted.
    m_tabs->setCurrentIndex(0);
}

void QzenCertificateManagerDialog::addGdsServerClicked()
{
    const int n = m_gdsManagers.size() + 1;
    // Stored so that the next initGdsStores restores this page.
    setSettingValue(QStringLiteral("NoOfGDSServers"), n);
    // The store makes its own copy of the own pair first: it then knows the key's password. The
    // copies below only fill a folder that no store set up (they never replace a file).
    registerStore(n);
    const QString folder = m_settingsDirectory + QStringLiteral("/GDS%1ManagedPKI").arg(n);
    // The folders have to exist before the copies below, as QFile::copy creates none; mkpath
    // accepts folders that are already there.
    for (const char* sub : {"own/certs", "own/private", "trusted/crl", "trusted/certs", "issuers/crl", "issuers/certs",
             "rejected"})
        QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(sub));
    // Restricted to the owner before the key is copied into it.
    QFile::setPermissions(folder + QStringLiteral("/own/private"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::copy(m_settingsDirectory + QStringLiteral("/PKI/own/certs/kestrova.der"),
        folder + QStringLiteral("/own/certs/kestrova.der"));
    const QString key = folder + QStringLiteral("/own/private/kestrova_key.pem");
    // The copy fails if a key is already there, and that key then keeps its permissions.
    if (QFile::copy(m_settingsDirectory + QStringLiteral("/PKI/own/private/kestrova_key.pem"), key))
        QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    QzenCertificateManager* manager = addGdsPage(n, false);
    // addGdsPage appends its tab, so the last index is the new page.
    m_tabs->setCurrentIndex(m_tabs->count() - 1);
    // A new store has yet to be registered: its page opens on the GDS configuration.
    manager->showGdsConfiguration();
}

int QzenCertificateManagerDialog::addPage(QWidget* page, const QString& title)
{
    // The result is a tab position, not a store index.
    return m_tabs->addTab(page, title);
}

void QzenCertificateManagerDialog::saveAndReload()
{
    // Window geometry is saved ahead of the settings sync; the own store, if there is one, is
    // reloaded last.
    saveWindowGeometry();
    QzenUserSettings::syncShared(this);
    if (QzenPkiStoreManager* own = QzenPkiStoreManager::store(0))
        own->reload();
}

QVariant QzenCertificateManagerDialog::settingValue(const QString& key)
{
    QzenSettings settings;
    settings.beginGroup(QLatin1String(SettingsGroup));
    // A key that was never stored gives an invalid QVariant, which initGdsStores reads as 0
    // stores.
    const QVariant value = settings.value(key);
    settings.endGroup();
    return value;
}

void QzenCertificateManagerDialog::setSettingValue(const QString& key, const QVariant& value)
{
    QzenSettings settings;
    settings.beginGroup(QLatin1String(SettingsGroup));
    // An empty string removes the key, so a later read finds no value; other values, including the
    // number 0, are stored.
    if (value.type() == QVariant::String && value.toString().isEmpty())
        settings.remove(key);
    else
        settings.setValue(key, value);
    settings.endGroup();
}

void QzenCertificateManagerDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs at every show event, so the own page picks up changes made to the store while the
    // dialog was hidden.
    m_ownStoreManager->sltReload();
}
