/*
 * Shows the certificates and revocation lists of one application's certificate store in tabs and
 * lets the user trust, reject, delete, copy, create and request certificates. The files on disk
 * are the real state: sltReload() reads the folders named in m_info into source models, the views
 * show these through sort proxies, and a successful move or deletion is followed by reading the
 * affected list again. Index 0, 1 or 2 picks the trusted, issuer or TLS issuer member of each
 * array. The form must be built before the first reload. A GDS configuration tab joins when the
 * store is managed by a GDS.
 */
#include <app/qzencertificatemanager.h>

#include <app/qzencertificatedialog.h>
#include <app/qzengdsconfiguration.h>
#include <app/qzennewcertificatedlg.h>
#include <app/qzenpkistoremanager.h>
#include <uawidgets/qzenbuttonkeys.h>
#include <uawidgets/qzencertificatemodel.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzensavefile.h>

#include <uapkicpp/uapkicsr.h>
#include <uapkicpp/uapkikey.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <app/qzenusersettings.h>
#include <QSortFilterProxyModel>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

using QzenCertificateText::utf8;

namespace {

// 1 << 20 is 1,048,576 bytes. The limit applies to loading a certificate and also to fileBytes(),
// which compares certificate and CRL files before they are deleted or moved.
constexpr qint64 MaxCertificateFile = 1 << 20;

// A certificate file in DER or PEM form; empty when it is neither (or too large).
UaPkiCertificate readCertificateFile(const QString& path)
{
    // The bytes buffer has to outlive the wrapping below, because data is built from a pointer
    // into it. constData() does not detach the array, and the const_cast only satisfies the
    // parameter type.
    QByteArray bytes;
    if (!QzenSaveFile::readRegular(path, MaxCertificateFile, &bytes))
        return UaPkiCertificate();
    UaByteString data(bytes.size(), reinterpret_cast<OpcUa_Byte*>(const_cast<char*>(bytes.constData())));
    UaPkiCertificate certificate = UaPkiCertificate::fromDER(data);
    // DER is tried first and PEM only when that yields nothing, so the file's content decides the
    // format and its extension plays no part. If both fail, the null certificate of the second
    // attempt is the result, and callers test it with isNull().
    if (certificate.isNull())
        certificate = UaPkiCertificate::fromPEM(data);
    return certificate;
}

// Tells whether two paths name the same file. An empty path matches nothing, not even another
// empty one, so an unset certificate or key path in m_info is never taken for a real file.
bool samePath(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    // Canonical paths resolve symbolic links and "..", so a link and its target count as one file.
    // Qt returns an empty canonical path for a missing file, and two different missing files would
    // then compare equal; that is why both must exist here.
    if (fa.exists() && fb.exists())
        return fa.canonicalFilePath() == fb.canonicalFilePath();
    // With at least one file missing, only the spelling of the absolute paths can be compared, and
    // links are not resolved.
    return fa.absoluteFilePath() == fb.absoluteFilePath();
}

// The password the PKI store of that key file holds for it; empty when no store uses the file.
QString storeKeyPassword(const QString& privateKeyFile)
{
    QzenPkiStoreManager* own = QzenPkiStoreManager::store(0);
    if (!own)
        return QString();
    // The application's own store is put in front of the GDS stores, so its password wins if more
    // than one store uses the key file.
    QList<QzenPkiStoreManager*> stores = own->gdsStores();
    stores.prepend(own);
    for (const QzenPkiStoreManager* store : stores) {
        if (store && samePath(store->privateKeyFile(), privateKeyFile))
            return store->privateKeyPassword();
    }
    return QString();
}

// Gives the untranslated suffix for object names, for example "toolButton_Refresh" plus "Trusted"
// for kind 0. The index is not checked, so kind must be 0, 1 or 2.
QString listKindName(int kind)
{
    static const char* const names[3] = {"Trusted", "Issuers", "TLSIssuers"};
    return QString::fromLatin1(names[kind]);
}

} // namespace

QzenCertificateManager::QzenCertificateManager(const QzenCertificateStoreInfo& info, QWidget* parent)
    : QTabWidget(parent), m_info(info)
{
    setObjectName(QStringLiteral("QzenCertificateManager"));
    // The order matters: sltReload() uses the views, models, buttons and actions without null
    // checks, and buildForm() creates them all.
    buildForm();
    sltReload();
}

QzenCertificateManager::~QzenCertificateManager() = default;

// Builds the page for one kind and fills that kind's slots in the view, model, proxy and button
// arrays. It must run exactly once for each kind, and kind 0 has to be among them, because only
// that call creates the copy and create buttons that sltReload() uses.
QWidget* QzenCertificateManager::buildTab(int kind, const QString& name, const QString& title)
{
    static const char* const certViews[3] = {"treeView_trustedCerts", "treeView_issuerCerts", "treeView_tlsIssuerCerts"};
    static const char* const crlViews[3] = {"treeView_trustedCRLs", "treeView_issuerCRLs", "treeView_tlsIssuerCRLs"};
    auto* tab = new QWidget(this);
    tab->setObjectName(name);
    auto* layout = new QVBoxLayout(tab);
    // Creates one group box with its tree view and adds it to the tab's layout. The lambda
    // captures by reference, which is fine because it is only called within this function. The
    // stretch factors passed below, 2 and 1, give the certificate list twice the share of extra
    // height that the CRL list gets.
    auto makeView = [&](const char* objectName, const QString& groupTitle, int stretch) {
        auto* group = new QGroupBox(groupTitle, tab);
        auto* groupLayout = new QVBoxLayout(group);
        auto* view = new QTreeView(group);
        view->setObjectName(QString::fromLatin1(objectName));
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setDropIndicatorShown(false);
        view->setAlternatingRowColors(true);
        view->setRootIsDecorated(false);
        view->setItemsExpandable(false);
        view->setSortingEnabled(true);
        view->setAllColumnsShowFocus(true);
        view->setExpandsOnDoubleClick(false);
        view->header()->setStretchLastSection(false);
        view->setItemDelegate(new QzenCertificateDateDelegate(view));
        // Routes the view's key presses through eventFilter(), which handles F5 and Delete. That
        // function recognises the view by its place in the member arrays, which are filled as soon
        // as makeView returns.
        view->installEventFilter(this);
        connect(view, &QWidget::customContextMenuRequested, this, &QzenCertificateManager::sltViewContextMenu);
        groupLayout->addWidget(view);
        layout->addWidget(group, stretch);
        return view;
    };
    m_certificateViews[kind] = makeView(certViews[kind], tr("Certificates"), 2);
    m_crlViews[kind] = makeView(crlViews[kind], tr("Certificate Revocation Lists"), 1);

    auto* row = new QHBoxLayout;
    auto* refresh = new QToolButton(tab);
    refresh->setObjectName(QStringLiteral("toolButton_Refresh") + listKindName(kind));
    refresh->setIcon(QIcon(QStringLiteral(":/uawidgets/images/refresh.png")));
    refresh->setText(QStringLiteral("..."));
    refresh->setToolTip(tr("Refresh"));
    Qzen::clickOnReturn(refresh);
    connect(refresh, &QToolButton::clicked, this, &QzenCertificateManager::sltReload);
    row->addWidget(refresh);
    row->addStretch();
    // The application certificate belongs to the trusted page only, so these two buttons exist
    // once and not per kind.
    if (kind == 0) {
        m_copyCertificate = new QPushButton(tr("Copy Application Certificate To..."), tab);
        m_copyCertificate->setObjectName(QStringLiteral("pushButton_CopyCertificateTo"));
        connect(m_copyCertificate, &QPushButton::clicked, this, &QzenCertificateManager::sltCopyCertificateTo);
        row->addWidget(m_copyCertificate);
        m_createCertificate = new QPushButton(tr("Create new Application Certificate..."), tab);
        m_createCertificate->setObjectName(QStringLiteral("pushButton_CreateNewCertificate"));
        connect(m_createCertificate, &QPushButton::clicked, this, &QzenCertificateManager::sltCreateNewCertificate);
        row->addWidget(m_createCertificate);
    }
    m_openLocation[kind] = new QPushButton(tr("Open Certificate Location"), tab);
    m_openLocation[kind]->setObjectName(QStringLiteral("pushButton_OpenCertLocation") + listKindName(kind));
    row->addWidget(m_openLocation[kind]);
    layout->addLayout(row);

    // The models and proxies are children of the manager and not of the tab page. They are filled
    // again on each reload but never replaced, so the connections and the pointer comparisons in
    // viewOf() stay valid.
    m_certificateModels[kind] = new QzenCertificateModel(kind, this);
    m_crlModels[kind] = new QzenCRLModel(kind, this);
    m_certificateProxies[kind] = new QSortFilterProxyModel(this);
    m_certificateProxies[kind]->setDynamicSortFilter(true);
    m_certificateProxies[kind]->setSourceModel(m_certificateModels[kind]);
    m_crlProxies[kind] = new QSortFilterProxyModel(this);
    m_crlProxies[kind]->setDynamicSortFilter(true);
    m_crlProxies[kind]->setSourceModel(m_crlModels[kind]);
    // CRL rows are ordered by a separate role instead of by the displayed text, so a column can
    // sort by a value other than the string it shows.
    m_crlProxies[kind]->setSortRole(QzenCRLModel::SortRole);
    // The views get the proxies and not the source models, so an index taken from a view is a
    // proxy index. Code that reads a row goes through the index itself, as currentFile() does, and
    // must not use its row number in the source model.
    m_certificateViews[kind]->setModel(m_certificateProxies[kind]);
    m_crlViews[kind]->setModel(m_crlProxies[kind]);
    addTab(tab, title);
    return tab;
}

void QzenCertificateManager::buildForm()
{
    resize(690, 490);
    setWindowTitle(tr("Manage Certificates"));
    setWhatsThis(tr("<b>Manage Certificates</b><br/>Displays information about all certificates in the Applications "
                    "certificate store. Trust, reject, view and delete certificates by using the context menu."));
    // All three pages are built whatever the store has configured. sltReload() takes the TLS page
    // out of the tab bar afterwards when the store has no TLS folders.
    m_tabs[0] = buildTab(0, QStringLiteral("tab_trusted"), tr("Trusted"));
    m_tabs[1] = buildTab(1, QStringLiteral("tab_issuers"), tr("Issuers"));
    m_tabs[2] = buildTab(2, QStringLiteral("tab_tlsIssuers"), tr("TLS Issuers"));
    m_certificateModels[0]->setOwnCertificateIcon(m_info.certificateIcon);

    auto action = [this](const char* name, const QString& text, const QString& tip) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(tip);
        return a;
    };
    m_actionTrust = action("actionTrust", tr("Trust"), tr("Set the state of this certificate to Trusted"));
    m_actionReject = action("actionReject", tr("Reject"), tr("Set the state of this certificate to Rejected"));
    m_actionCreateNew = action("actionCreateNew", tr("Create New..."), QString());
    m_actionCreateCSR = action("actionCreateCSR", tr("Create CSR..."), tr("Create Certificate Signing Request"));
    static const char* const openNames[3] = {"actionOpenTrusted", "actionOpenIssuer", "actionOpenTLSIssuer"};
    static const char* const deleteNames[3] = {"actionDeleteTrusted", "actionDeleteIssuer", "actionDeleteTLSIssuer"};
    static const char* const openCrlNames[3] = {"actionOpenTrustedCRL", "actionOpenIssuerCRL", "actionOpenTLSIssuerCRL"};
    static const char* const deleteCrlNames[3] = {
        "actionDeleteTrustedCRL", "actionDeleteIssuerCRL", "actionDeleteTLSIssuerCRL"};
    // Each list gets its own open and delete actions, because an action has to know which view's
    // current row it works on. The lambdas capture kind by value; a reference to the loop variable
    // would be dangling by the time an action fires.
    for (int kind = 0; kind < 3; ++kind) {
        m_actionOpen[kind] = action(openNames[kind], tr("Open..."), tr("Open Certificate in External Viewer"));
        m_actionDelete[kind] = action(deleteNames[kind], tr("Delete"), tr("Delete the certificate"));
        m_actionOpenCrl[kind] = action(openCrlNames[kind], tr("Open..."), tr("Open CRL in External Viewer"));
        m_actionDeleteCrl[kind] = action(deleteCrlNames[kind], tr("Delete"), tr("Delete the CRL"));
        connect(m_actionOpen[kind], &QAction::triggered, this, [this, kind] { openFile(m_certificateViews[kind], 12); });
        // A double click goes through the same action as the menu entry, so both follow one path
        // and a disabled action stops both.
        connect(m_certificateViews[kind], &QTreeView::doubleClicked, m_actionOpen[kind], &QAction::trigger);
        connect(m_actionDelete[kind], &QAction::triggered, this, [this, kind] { deleteCertificate(kind); });
        connect(m_actionOpenCrl[kind], &QAction::triggered, this, [this, kind] { openFile(m_crlViews[kind], 8); });
        connect(m_crlViews[kind], &QTreeView::doubleClicked, m_actionOpenCrl[kind], &QAction::trigger);
        connect(m_actionDeleteCrl[kind], &QAction::triggered, this, [this, kind] { deleteRevocationList(kind); });
    }
    connect(m_actionTrust, &QAction::triggered, this, &QzenCertificateManager::sltTrustCertificate);
    connect(m_actionReject, &QAction::triggered, this, &QzenCertificateManager::sltRejectCertificate);
    connect(m_actionCreateNew, &QAction::triggered, this, &QzenCertificateManager::sltCreateNewCertificate);
    connect(m_actionCreateCSR, &QAction::triggered, this, &QzenCertificateManager::sltCreateCSR);
    connect(m_openLocation[0], &QPushButton::clicked, this, &QzenCertificateManager::sltOpenCertLocationTrusted);
    connect(m_openLocation[1], &QPushButton::clicked, this, &QzenCertificateManager::sltOpenCertLocationIssuers);
    connect(m_openLocation[2], &QPushButton::clicked, this, &QzenCertificateManager::sltOpenCertLocationTLSIssuers);
    setCurrentIndex(0);
}

namespace {

// Reads the GDS settings of the certificate manager dialog's group; writes nothing.
class GdsSettingsReader : public UaGDSCBInterface
{
public:
    // Reads from the settings group "QzenCertificateManagerDialog". A key that was never stored
    // gives an invalid QVariant and so an empty string, not an error.
    UaString readSetting(const UaString& key) override
    {
        QzenSettings settings;
        settings.beginGroup(QStringLiteral("QzenCertificateManagerDialog"));
        return UaString(settings.value(QString::fromUtf8(key.utf8Text())).toString().toUtf8().constData());
    }
    void writeSetting(const UaString&, const UaString&) override {}
    bool connectError(const UaStatus&, const UaPkiCertificate&) override { return false; }
    bool requiresUserAuthentication(UaString&, UaString&) override { return false; }
    void certificateUpdated() override {}
};

// An outstanding update still counts as having a certificate: UpdateRequired means the GDS has
// issued one before, so both states give true and any other state gives false.
bool issuedByGds(UaGDSHelper::CertificateState state)
{
    return state == UaGDSHelper::CertificateUpdated || state == UaGDSHelper::UpdateRequired;
}

} // namespace

// Derives name, URL and certificate state of a GDS store from its saved settings alone, by
// configuring a temporary helper. An empty prefix or a failed configuration returns a default
// QzenGdsStoreState, so callers cannot tell these two cases apart.
QzenGdsStoreState QzenCertificateManager::gdsStoreState(const QString& settingsPrefix, const QString& certificateFile)
{
    QzenGdsStoreState state;
    if (settingsPrefix.isEmpty())
        return state;
    // Declared before the helper on purpose: locals are destroyed in reverse order, so the reader
    // outlives the helper that is given its address.
    GdsSettingsReader reader;
    UaGDSHelper helper;
    // Only the settings are read: the key file is never opened here.
    const QString certificate = certificateFile.isEmpty() ? QStringLiteral("-") : certificateFile;
    auto text = [](const QString& value) { return UaString(value.toUtf8().constData()); };
    if (helper.setConfiguration(OpcUaGds::ApplicationRecordDataType(), text(settingsPrefix), UaString(), UaString(),
            UaString(), UaString(), text(certificate), UaString("-"), &reader).isNotGood())
        return state;
    state.hasCertificate = issuedByGds(helper.certificateState());
    state.name = utf8(helper.name());
    state.url = utf8(helper.url());
    return state;
}

// The store index decides: a negative one means no certificate, and 0 always reports one without
// looking at the disk. For a higher index, say 2, the GDS state decides, taken from the live
// configuration page if there is one and otherwise from the saved settings.
bool QzenCertificateManager::hasCertificate() const
{
    if (m_info.storeIndex < 0)
        return false;
    if (m_info.storeIndex == 0)
        return true;
    if (m_gds)
        return issuedByGds(m_gds->helper().certificateState());
    return gdsStoreState(m_info.gdsSettingsPrefix, m_info.certificateFile).hasCertificate;
}

QString QzenCertificateManager::gdsName() const
{
    // The live helper is preferred because it can hold a newer state than the settings; gdsUrl()
    // follows the same rule.
    if (m_gds)
        return utf8(m_gds->helper().name());
    return gdsStoreState(m_info.gdsSettingsPrefix, m_info.certificateFile).name;
}

QString QzenCertificateManager::gdsUrl() const
{
    if (m_gds)
        return utf8(m_gds->helper().url());
    return gdsStoreState(m_info.gdsSettingsPrefix, m_info.certificateFile).url;
}

// Finds the view showing a given source model. The models are compared and not the proxies, so
// passing view->model() would return nullptr.
QTreeView* QzenCertificateManager::viewOf(const QAbstractItemModel* model) const
{
    for (int kind = 0; kind < 3; ++kind) {
        if (model == m_certificateModels[kind])
            return m_certificateViews[kind];
        if (model == m_crlModels[kind])
            return m_crlViews[kind];
    }
    return nullptr;
}

// Builds a function that identifies a row by the file path in the given column. Row numbers would
// not do, since a reload or a sort changes them. A row without a path yields an invalid QVariant,
// so such rows do not share the empty string as a common key.
QzenKeptRows::Key QzenCertificateManager::fileKey(int column)
{
    return [column](const QModelIndex& index) {
        const QString file = index.siblingAtColumn(column).data().toString();
        return file.isEmpty() ? QVariant() : QVariant(file);
    };
}

// Rebuilds one certificate list from disk. Entries are collected first and handed to the model in
// a single call. For kind 0 with a.der and own.der in the trusted folder and b.der in the rejected
// one, the entries are a as Trusted, own as OwnCertificate and b as Untrusted.
void QzenCertificateManager::loadCertificates(QzenCertificateModel* model, const QString& folder)
{
    // The row the user is at stays current when it is read again (a context menu may be open).
    const QzenKeptRows keep({viewOf(model)}, fileKey(QzenCertificateModel::FilenameColumn));
    // Clearing removes the rows and with them the view's current index, so the kept row above has
    // to be recorded before this line.
    model->clear();
    // The TLS issuer list also takes files with other extensions. What is not a certificate drops
    // out below, where reading it gives a null certificate.
    const QStringList filters = model->listKind() == 2 ? QStringList{QStringLiteral("*.der"), QStringLiteral("*.*")}
                                                       : QStringList{QStringLiteral("*.der")};
    QVector<QzenCertificateModel::Entry> entries;
    bool ownFound = false;
    auto addFolder = [&](const QString& path, int itemType) {
        if (path.isEmpty())
            return;
        // FIFOs and sockets are listed too, so that reading them is refused with a log line.
        const QFileInfoList files = QDir(path).entryInfoList(filters, QDir::Files | QDir::System, QDir::Name);
        entries.reserve(entries.size() + files.size());
        for (const QFileInfo& file : files) {
            const QString filePath = file.absoluteFilePath();
            UaPkiCertificate certificate = readCertificateFile(filePath);
            if (certificate.isNull())
                continue;
            // The application's own certificate is marked as such wherever it is found, which
            // later keeps it from being deleted or moved. If a second entry leads to the same
            // file, for instance through a link, it is skipped so that the own certificate appears
            // once in the list.
            if (samePath(filePath, m_info.certificateFile)) {
                if (ownFound)
                    continue;
                ownFound = true;
                entries.append({certificate, filePath, QzenCertificateModel::OwnCertificate});
            } else {
                entries.append({certificate, filePath, itemType});
            }
        }
    };
    addFolder(folder, QzenCertificateModel::Trusted);
    // Only the trusted list also shows rejected certificates, marked Untrusted. The own
    // certificate is appended last when neither folder contained it, so that the user sees it even
    // if it is stored elsewhere. The ownFound check prevents a second row.
    if (model->listKind() == 0) {
        addFolder(m_info.rejectedFolder, QzenCertificateModel::Untrusted);
        if (!ownFound && !m_info.certificateFile.isEmpty()) {
            UaPkiCertificate own = readCertificateFile(m_info.certificateFile);
            if (!own.isNull())
                entries.append({own, QFileInfo(m_info.certificateFile).absoluteFilePath(),
                    QzenCertificateModel::OwnCertificate});
        }
    }
    model->addCertificates(entries);
}

void QzenCertificateManager::loadRevocationLists(QzenCRLModel* model, const QString& folder)
{
    // Recorded before clear() for the same reason as in loadCertificates().
    const QzenKeptRows keep({viewOf(model)}, fileKey(QzenCRLModel::FilenameColumn));
    model->clear();
    // The return comes after the clear, so a store without a CRL folder shows an empty list and
    // not the rows of an earlier load.
    if (folder.isEmpty())
        return;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.crl"), QStringLiteral("*.pem")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        // The path is passed as UTF-8. A file that does not parse as a revocation list is left out
        // without a message.
        UaPkiRevocationList crl = UaPkiRevocationList::fromFile(file.absoluteFilePath().toUtf8().constData());
        if (!crl.isNull())
            model->addRevocationList(crl, file.absoluteFilePath());
    }
}

// Reads all six lists again and brings buttons and tabs in line with the store. It also serves as
// the slot for the refresh buttons, the F5 key and the GDS page's signals, so it has to stay
// repeatable: nothing in it may be created twice.
void QzenCertificateManager::sltReload()
{
    const QString certFolders[3] = {
        m_info.trustedCertificateFolder, m_info.issuerCertificateFolder, m_info.tlsIssuerCertificateFolder};
    const QString crlFolders[3] = {m_info.trustedCrlFolder, m_info.issuerCrlFolder, m_info.tlsIssuerCrlFolder};
    for (int kind = 0; kind < 3; ++kind) {
        loadCertificates(m_certificateModels[kind], certFolders[kind]);
        loadRevocationLists(m_crlModels[kind], crlFolders[kind]);
        m_openLocation[kind]->setEnabled(!certFolders[kind].isEmpty() && QFileInfo(certFolders[kind]).isDir());
        for (int column = 0; column < QzenCertificateModel::ColumnCount; ++column)
            m_certificateViews[kind]->resizeColumnToContents(column);
        for (int column = 0; column < QzenCRLModel::ColumnCount; ++column)
            m_crlViews[kind]->resizeColumnToContents(column);
    }
    m_copyCertificate->setEnabled(QFileInfo::exists(m_info.certificateFile));
    // The certificate and key files themselves need not exist, only the directories they go into.
    // This lets the user create the first certificate of a store that has none.
    m_createCertificate->setEnabled(!m_info.certificateFile.isEmpty() && !m_info.privateKeyFile.isEmpty()
        && QFileInfo(m_info.certificateFile).absoluteDir().exists()
        && QFileInfo(m_info.privateKeyFile).absoluteDir().exists());
    // One TLS folder is enough to show the page: with only the CRL folder set it stays, with both
    // empty it goes. removeTab() does not delete the page, so m_tabs[2] remains valid, its models
    // can still be loaded, and it can be added again later.
    const bool tls = !m_info.tlsIssuerCertificateFolder.isEmpty() || !m_info.tlsIssuerCrlFolder.isEmpty();
    const int tlsIndex = indexOf(m_tabs[2]);
    if (tls && tlsIndex < 0)
        addTab(m_tabs[2], tr("TLS Issuers"));
    else if (!tls && tlsIndex >= 0)
        removeTab(tlsIndex);
    updateGdsTab();
}

// Shows or hides the GDS page and switches the buttons to match. It runs on every reload,
// including those caused by the page's own signals.
void QzenCertificateManager::updateGdsTab()
{
    const bool gds = m_info.gdsManaged && m_info.settingsCallback && !m_info.gdsSettingsPrefix.isEmpty();
    // The page is created the first time it is needed and then kept for the life of the manager.
    // The store data, key password and URI options are copied into it at this moment, so a later
    // change to these members does not reach it from here.
    if (gds && !m_gds) {
        QzenGdsStoreInfo info;
        info.trustedCrlFolder = m_info.trustedCrlFolder;
        info.trustedCertificateFolder = m_info.trustedCertificateFolder;
        info.issuerCrlFolder = m_info.issuerCrlFolder;
        info.issuerCertificateFolder = m_info.issuerCertificateFolder;
        info.certificateFile = m_info.certificateFile;
        info.privateKeyFile = m_info.privateKeyFile;
        info.privateKeyPassword = storeKeyPassword(m_info.privateKeyFile);
        info.settingsPrefix = m_info.gdsSettingsPrefix;
        info.storeIndex = m_info.storeIndex;
        info.passwordOptionVisible = m_passwordOptionVisible;
        info.uriEditable = m_uriEditable;
        info.useFixedUri = m_useFixedUri;
        info.fixedUri = m_fixedUri;
        m_gds = new QzenGdsConfiguration(info, this);
        connect(m_gds, &QzenGdsConfiguration::sigNewCertificateCreated, this,
            [this](const QString& oldThumbprint, const QString& certificateFile) {
                // The lists are read again before the signal is passed on, so receivers find the
                // manager already showing the new certificate.
                sltReload();
                emit sigNewCertificateCreated(oldThumbprint, certificateFile);
            });
        connect(m_gds, &QzenGdsConfiguration::sigTrustListUpdated, this, &QzenCertificateManager::sltReload);
        connect(m_gds, &QzenGdsConfiguration::sigCertificateUpdated, this, [this](int storeIndex) {
            sltReload();
            emit sigCertificateUpdated(storeIndex);
        });
    }
    // Without a page the index is -1, which makes the removal branch impossible. With gds true,
    // m_gds has been set above, so addTab() never gets a null widget.
    const int gdsIndex = m_gds ? indexOf(m_gds) : -1;
    if (gds && gdsIndex < 0)
        addTab(m_gds, tr("GDS Configuration"));
    else if (!gds && gdsIndex >= 0)
        removeTab(gdsIndex);
    // The certificate of a GDS-managed store comes from the GDS.
    m_copyCertificate->setVisible(!gds);
    m_createCertificate->setVisible(!gds);
    // Hiding the button is not enough, because this action leads to the same slot;
    // sltCreateNewCertificate() checks once more itself.
    m_actionCreateNew->setEnabled(!gds);
}

void QzenCertificateManager::showGdsConfiguration()
{
    if (m_gds && indexOf(m_gds) >= 0)
        setCurrentWidget(m_gds);
}

// Reads the path of the current row through a sibling index, so the sort order of the proxy does
// not matter. The column must be the one that holds the file path. Without a current row the
// result is empty, and callers treat that as nothing to do.
QString QzenCertificateManager::currentFile(QTreeView* view, int column) const
{
    const QModelIndex current = view->currentIndex();
    if (!current.isValid())
        return QString();
    return current.sibling(current.row(), column).data().toString();
}

// The type is stored under a role of column 0, whichever cell the user clicked. It gives -1
// without a current row, so callers have to tell that case from a real item type.
int QzenCertificateManager::currentItemType(QTreeView* view) const
{
    const QModelIndex current = view->currentIndex();
    if (!current.isValid())
        return -1;
    return current.sibling(current.row(), 0).data(QzenCertificateModel::ItemTypeRole).toInt();
}

void QzenCertificateManager::openFile(QTreeView* view, int column)
{
    const QString path = currentFile(view, column);
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void QzenCertificateManager::openLocation(const QString& folder)
{
    // The path is made absolute because a file URL from a relative path would not say which
    // directory it starts from.
    if (!folder.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()));
}

void QzenCertificateManager::sltOpenCertLocationTrusted() { openLocation(m_info.trustedCertificateFolder); }
void QzenCertificateManager::sltOpenCertLocationIssuers() { openLocation(m_info.issuerCertificateFolder); }
void QzenCertificateManager::sltOpenCertLocationTLSIssuers() { openLocation(m_info.tlsIssuerCertificateFolder); }
// The open slots trigger the actions, so a disabled action makes them do nothing. The delete slots
// call the function directly and rely on the checks made there.
void QzenCertificateManager::sltOpenCertificateTrusted() { m_actionOpen[0]->trigger(); }
void QzenCertificateManager::sltOpenCertificateIssuer() { m_actionOpen[1]->trigger(); }
void QzenCertificateManager::sltOpenCertificateTLSIssuer() { m_actionOpen[2]->trigger(); }
void QzenCertificateManager::sltDeleteCertificateTrusted() { deleteCertificate(0); }
void QzenCertificateManager::sltDeleteCertificateIssuer() { deleteCertificate(1); }
void QzenCertificateManager::sltDeleteCertificateTLSIssuer() { deleteCertificate(2); }
void QzenCertificateManager::sltOpenCRLTrusted() { m_actionOpenCrl[0]->trigger(); }
void QzenCertificateManager::sltOpenCRLIssuer() { m_actionOpenCrl[1]->trigger(); }
void QzenCertificateManager::sltOpenCRLTLSIssuer() { m_actionOpenCrl[2]->trigger(); }
void QzenCertificateManager::sltDeleteCRLTrusted() { deleteRevocationList(0); }
void QzenCertificateManager::sltDeleteCRLIssuer() { deleteRevocationList(1); }
void QzenCertificateManager::sltDeleteCRLTLSIssuer() { deleteRevocationList(2); }

void QzenCertificateManager::deleteCertificate(int kind)
{
    QTreeView* view = m_certificateViews[kind];
    // The own certificate is never deleted from here.
    if (!view->currentIndex().isValid() || currentItemType(view) == QzenCertificateModel::OwnCertificate)
        return;
    // The row asked about, taken before the question: the lists may be re-read while it is open.
    const QString path = currentFile(view, QzenCertificateModel::FilenameColumn);
    // The content is remembered along with the path, so that removeConfirmed() can tell whether
    // the file is still the one the user was asked about.
    const QByteArray seen = fileBytes(path);
    if (Qzen::question(this, tr("Delete Certificate"), tr("Do you really want to delete the selected certificate?"),
            QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    const QString folders[3] = {
        m_info.trustedCertificateFolder, m_info.issuerCertificateFolder, m_info.tlsIssuerCertificateFolder};
    // Only a failed removal warns and returns early. If the file is gone or was changed, the code
    // goes on to read the list again, so the user sees what the folder holds now.
    if (removeConfirmed(path, seen) == RemoveFailed) {
        Qzen::warning(this, tr("CertificateManager"), tr("Could not delete certificate %1").arg(path));
        return;
    }
    loadCertificates(m_certificateModels[kind], folders[kind]);
}

// Returns the whole content, or an empty array if the path is empty, the file cannot be read or it
// exceeds MaxCertificateFile. An empty result may therefore also stand for an empty file; callers
// for which this matters have to check it, as moveCertificate() does.
QByteArray QzenCertificateManager::fileBytes(const QString& path)
{
    QByteArray bytes;
    if (path.isEmpty() || !QzenSaveFile::readRegular(path, MaxCertificateFile, &bytes))
        return QByteArray();
    return bytes;
}

// Deletes a file after the user has agreed, provided its content still equals the bytes read
// before the question. RemoveChanged has already been reported to the user here, while
// RemoveFailed is left to the caller, which knows whether it was a certificate or a CRL.
QzenCertificateManager::RemoveResult QzenCertificateManager::removeConfirmed(const QString& path, const QByteArray& seen)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return RemoveGone; // deleted elsewhere meanwhile
    if (fileBytes(path) != seen) {
        // Replaced elsewhere while the question was open: the user has not seen what it holds now.
        Qzen::information(this, tr("CertificateManager"),
            tr("%1 was changed while the question was open and was not deleted.").arg(path));
        return RemoveChanged;
    }
    return QFile::remove(path) ? RemoveDone : RemoveFailed;
}

void QzenCertificateManager::deleteRevocationList(int kind)
{
    // Unlike deleteCertificate(), no item type is checked, since a CRL list has no entry for the
    // application's own certificate.
    QTreeView* view = m_crlViews[kind];
    if (!view->currentIndex().isValid())
        return;
    // Path and content are taken before the question opens, as the current row may be a different
    // one once it is answered.
    const QString path = currentFile(view, QzenCRLModel::FilenameColumn);
    const QByteArray seen = fileBytes(path);
    if (Qzen::question(this, tr("Delete CRL"), tr("Do you really want to delete the selected CRL?"),
            QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    if (removeConfirmed(path, seen) == RemoveFailed) {
        Qzen::warning(this, tr("CertificateManager"), tr("Could not delete CRL %1").arg(path));
        return;
    }
    const QString folders[3] = {m_info.trustedCrlFolder, m_info.issuerCrlFolder, m_info.tlsIssuerCrlFolder};
    loadRevocationLists(m_crlModels[kind], folders[kind]);
}

// Moves the current certificate of the first tab into another folder under the same file name. For
// /pki/rejected/a.der and the target folder /pki/trusted, the target is /pki/trusted/a.der. That
// tab lists both trusted and rejected certificates, so it is the source for both directions.
void QzenCertificateManager::moveCertificate(const QString& targetFolder, const QString& failureText)
{
    const QString path = currentFile(m_certificateViews[0], QzenCertificateModel::FilenameColumn);
    const QString target = targetFolder + QLatin1Char('/') + QFileInfo(path).fileName();
    // The own certificate stays where m_info.certificateFile points; moving it would leave the
    // application's configured path without a file. A missing row or an unset target folder also
    // ends in the warning below.
    const bool allowed = !path.isEmpty() && !targetFolder.isEmpty()
        && currentItemType(m_certificateViews[0]) != QzenCertificateModel::OwnCertificate;
    bool moved = false;
    if (allowed && QFileInfo::exists(target)) {
        // Never over another file; the same certificate already there only leaves its other copy.
        const QByteArray bytes = fileBytes(path);
        // An empty read is refused first, because two unreadable files would both give empty
        // arrays and compare equal. The source is removed only when the target holds identical
        // bytes; with different content both files stay and the move counts as failed.
        moved = !bytes.isEmpty() && fileBytes(target) == bytes && QFile::remove(path);
    } else if (allowed) {
        // If renaming fails, the file is copied and the original removed. If the original cannot
        // be removed, the new copy is deleted again, and the comma expression turns that into
        // false. So a failed move does not leave the certificate listed as both trusted and
        // rejected, as long as that clean-up succeeds.
        moved = QFile::rename(path, target)
            || (QFile::copy(path, target) && (QFile::remove(path) || (QFile::remove(target), false)));
    }
    if (!moved)
        Qzen::warning(this, tr("CertificateManager"), failureText.arg(path));
    // Read again after a failure too, since the cause may be that the files on disk no longer
    // match the list.
    loadCertificates(m_certificateModels[0], m_info.trustedCertificateFolder);
}

void QzenCertificateManager::sltTrustCertificate()
{
    // The %1 stays in the text here and is replaced with the certificate's path by
    // moveCertificate().
    moveCertificate(m_info.trustedCertificateFolder, tr("Could not move certificate %1 to the trusted directory"));
}

void QzenCertificateManager::sltRejectCertificate()
{
    moveCertificate(m_info.rejectedFolder, tr("Could not move certificate %1 to the rejected directory"));
}

void QzenCertificateManager::sltCopyCertificateTo()
{
    if (!QFileInfo::exists(m_info.certificateFile)) {
        Qzen::information(this, tr("Certificate Not Found"),
            tr("The application certificate '%1' does not exist.").arg(m_info.certificateFile));
        return;
    }
    const QString proposed = QDir::homePath() + QLatin1Char('/') + QFileInfo(m_info.certificateFile).fileName();
    // A name typed without an extension is completed to ".der", as the lists only show those.
    const QString target = QzenQuestions::instance()->saveFileName(
        this, QString(), proposed, tr("Certificates (*.der)"), nullptr, {}, QStringLiteral("der"));
    // Copying the certificate onto itself leaves it as it is.
    if (target.isEmpty() || samePath(target, m_info.certificateFile))
        return;
    // Written beside the target and put in place in one step: a failed copy leaves an existing target.
    QFile source(m_info.certificateFile);
    // Stays empty if the source cannot be opened, as the write is then skipped; the message shows
    // just the target in that case.
    QString error;
    if (!source.open(QIODevice::ReadOnly) || !QzenSaveFile::write(target, source.readAll(), &error)) {
        Qzen::information(this, tr("Could Not Copy Certificate"),
            tr("The application certificate could not be copied to '%1'.\n%2").arg(target, error));
    }
}

// Goes by whether the GDS page is in the tab bar, not by m_info. updateGdsTab() keeps the two in
// step, so the answer is that of the last reload.
bool QzenCertificateManager::isGdsManaged() const
{
    return m_gds && indexOf(m_gds) >= 0;
}

void QzenCertificateManager::sltCreateNewCertificate()
{
    // The certificate of a GDS-managed store comes from its GDS (a new self-signed one only with the
    // unregistration), as the hidden button says.
    if (isGdsManaged())
        return;
    QzenNewCertificateDlg dialog(this);
    dialog.setPasswordOptionVisible(m_passwordOptionVisible);
    dialog.setUriEditable(m_uriEditable);
    // The existing certificate only supplies defaults. If it is missing or cannot be read as DER,
    // the dialog starts without them.
    const UaPkiCertificate current = UaPkiCertificate::fromDERFile(m_info.certificateFile.toUtf8().constData());
    if (!current.isNull()) {
        dialog.prefillFrom(current);
        if (!m_useFixedUri)
            dialog.setApplicationUri(utf8(current.extensionInfo().uri));
    }
    // Set after the prefill so that the fixed URI has the last word. With m_useFixedUri set, the
    // URI of the old certificate is not passed on explicitly above.
    if (m_useFixedUri && !m_fixedUri.isEmpty())
        dialog.setApplicationUri(m_fixedUri);
    if (Qzen::exec(&dialog) != QDialog::Accepted)
        return;

    // Both pointers come from the dialog and are not deleted here, so they should be used only
    // while the dialog object is in scope.
    UaPkiCertificate* certificate = dialog.certificate();
    UaPkiRsaKey* key = dialog.rsaKey();
    // Certificate and key are checked together, as one is of no use without the other. The errors
    // of both are collected into one message, and nothing has been written to disk at this point.
    if (!certificate || certificate->isNull() || !key || !key->isValid()) {
        QString text = tr("The application certificate could not be created:");
        if (certificate) {
            for (const UaString& error : certificate->takeErrors())
                text += QStringLiteral("\n%1").arg(utf8(error));
        }
        if (key) {
            for (const UaString& error : key->takeErrors())
                text += QStringLiteral("\n%1").arg(utf8(error));
        }
        Qzen::information(this, tr("Could Not Create Certificate"), text);
        return;
    }
    const QString password = dialog.password();
    // The certificate replaced now: the file may have changed while the dialog was open.
    const UaPkiCertificate replaced = UaPkiCertificate::fromDERFile(m_info.certificateFile.toUtf8().constData());
    // Has to be worked out before the files are written, because the old certificate is
    // overwritten then. It is upper-case hex, or empty when no earlier certificate could be read.
    const QString oldThumbprint =
        replaced.isNull() ? QString() : utf8(replaced.thumbPrint().hexText()).toUpper();

    // Certificate and key are replaced together or not at all: a failed write keeps the old pair.
    const UaByteBuffer der = certificate->derBytes();
    const QByteArray secret = password.toUtf8();
    // An empty password is passed as a null pointer and not as an empty string. The secret array
    // is a named local so that its constData() pointer stays valid during the call.
    const UaByteBuffer pem = key->pemFileBytes(secret.isEmpty() ? nullptr : secret.constData());
    QString error;
    // The sizes are checked first, so if either encoding came out empty, writeAll() is not called
    // and the existing files remain untouched. The certificate is written in public mode and the
    // key in private mode; swapping these would give the key file the wrong mode.
    const bool written = der.size() > 0 && pem.size() > 0 &&
        QzenSaveFile::writeAll(
            {{m_info.certificateFile, QByteArray((const char*)der.data(), der.size()), QzenSaveFile::Mode::Public},
                {m_info.privateKeyFile, QByteArray((const char*)pem.data(), pem.size()), QzenSaveFile::Mode::Private}},
            &error);
    if (!written) {
        Qzen::warning(this, tr("Could Not Create Certificate"),
            tr("The new application certificate could not be written to '%1'; the previous one is kept.\n%2")
                .arg(m_info.certificateFile, error));
        loadCertificates(m_certificateModels[0], m_info.trustedCertificateFolder);
        return;
    }
    // Sent only after both files are in place, so a receiver can load the new pair straight away.
    // The old thumbprint tells it which certificate was replaced.
    emit sigNewCertificateCreated(oldThumbprint, m_info.certificateFile);
    loadCertificates(m_certificateModels[0], m_info.trustedCertificateFolder);
}

// Creates a signing request from the existing certificate and its private key. The steps that can
// fail set error and fall through to the single message at the end. Once a request exists the
// function returns early, so cancelling the save dialog shows no message.
void QzenCertificateManager::sltCreateCSR()
{
    QString error;
    if (!QFileInfo::exists(m_info.certificateFile)) {
        error = tr("File does not exist: %1").arg(m_info.certificateFile);
    } else {
        const UaPkiCertificate certificate =
            UaPkiCertificate::fromDERFile(m_info.certificateFile.toUtf8().constData());
        if (certificate.isNull()) {
            error = tr("Can not load own certificate: %1").arg(m_info.certificateFile);
        } else {
            // A protected key is read with the password its store was opened with.
            const QByteArray password = storeKeyPassword(m_info.privateKeyFile).toUtf8();
            const UaPkiRsaKey key = UaPkiRsaKey::fromPEMFile(
                m_info.privateKeyFile.toUtf8().constData(), password.isEmpty() ? nullptr : password.constData());
            // Without a valid key the request stays null and ends in the same error as a failed
            // creation. The request uses the signature algorithm of the current certificate.
            UaPkiCSR request = key.isValid()
                ? UaPkiCSR::fromCertificate(certificate, key.privateKey(), certificate.signatureAlgorithm())
                : UaPkiCSR();
            if (request.isNull()) {
                error = tr("Error creating CSR");
            } else {
                // Proposes a name derived from the certificate, in the folder of the certificate
                // file and with the extension csr.
                const QString proposed = QzenCertificateDialog::certificateFileName(
                    QFileInfo(m_info.certificateFile).absolutePath(), certificate, QStringLiteral("csr"));
                const QString target = QzenQuestions::instance()->saveFileName(
                    this, tr("Save CSR"), proposed, tr("CSR Files (*.csr)"), nullptr, {}, QStringLiteral("csr"));
                // A return value of 0 means the file was written. The request is saved in DER
                // form.
                if (!target.isEmpty() && request.toDERFile(target.toUtf8().constData()) != 0) {
                    Qzen::warning(this, tr("Save CSR"), tr("The request could not be written to '%1'.").arg(target));
                }
                return;
            }
        }
    }
    Qzen::information(this, tr("Could Not Create Certificate Signing Request"), error);
}

// Maps a view to its kind, 0 to 2, or -1 for any other object. isCrl must not be null and is
// written only on a match, so callers set it to false beforehand.
int QzenCertificateManager::kindOfView(QObject* view, bool* isCrl) const
{
    for (int kind = 0; kind < 3; ++kind) {
        if (view == m_certificateViews[kind] || view == m_crlViews[kind]) {
            *isCrl = view == m_crlViews[kind];
            return kind;
        }
    }
    return -1;
}

void QzenCertificateManager::sltViewContextMenu(const QPoint& position)
{
    // Depends on sender(), so it works only as a slot called by a view's signal; a direct call
    // finds no view and returns. A click on the empty area below the rows opens no menu.
    auto* view = qobject_cast<QTreeView*>(sender());
    if (!view || !view->indexAt(position).isValid())
        return;
    bool isCrl = false;
    const int kind = kindOfView(view, &isCrl);
    if (kind < 0)
        return;
    QMenu menu(this);
    if (isCrl) {
        menu.addAction(m_actionDeleteCrl[kind]);
        menu.addAction(m_actionOpenCrl[kind]);
    } else {
        const int type = currentItemType(view);
        // The own certificate gets no trust, reject or delete entry. Creating a new one is offered
        // only when the store is not managed by a GDS, while a signing request can be made in
        // either case.
        if (type == QzenCertificateModel::OwnCertificate) {
            menu.addAction(m_actionOpen[0]);
            if (!isGdsManaged())
                menu.addAction(m_actionCreateNew);
            menu.addAction(m_actionCreateCSR);
        } else if (kind == 0) {
            // Only the move to the other folder is enabled: a certificate in the rejected folder
            // can be trusted and one in the trusted folder can be rejected. The two actions are
            // shared by all rows, so their state is set again each time the menu opens.
            m_actionTrust->setEnabled(type == QzenCertificateModel::Untrusted);
            m_actionReject->setEnabled(type == QzenCertificateModel::Trusted);
            menu.addAction(m_actionTrust);
            menu.addAction(m_actionReject);
            menu.addAction(m_actionDelete[0]);
            menu.addAction(m_actionOpen[0]);
        } else {
            menu.addAction(m_actionDelete[kind]);
            menu.addAction(m_actionOpen[kind]);
        }
    }
    // exec() runs its own event loop, so a reload can happen while the menu is open. The chosen
    // action then works on whichever row is current at that time.
    menu.exec(QCursor::pos());
}

// Handles F5 and Delete for the views that buildTab() registered. A handled key returns true and
// does not reach the view; anything else goes to the base class.
bool QzenCertificateManager::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        bool isCrl = false;
        const int kind = kindOfView(watched, &isCrl);
        auto* view = qobject_cast<QTreeView*>(watched);
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (kind >= 0 && view && key == Qt::Key_F5) {
            sltReload();
            return true;
        }
        // A current row alone is not enough, because a row can stay current after its selection
        // was removed. Asking for both keeps Delete from acting on a row that is not highlighted.
        if (kind >= 0 && view && key == Qt::Key_Delete && view->currentIndex().isValid()
            && view->selectionModel()->hasSelection()) {
            if (isCrl) {
                deleteRevocationList(kind);
                return true;
            }
            // For the own certificate the key is not consumed and continues to the base class.
            // deleteCertificate() makes the same check, which also covers calls that do not come
            // from the keyboard.
            if (currentItemType(view) != QzenCertificateModel::OwnCertificate) {
                deleteCertificate(kind);
                return true;
            }
        }
    }
    return QTabWidget::eventFilter(watched, event);
}
