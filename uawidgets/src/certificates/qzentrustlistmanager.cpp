/*
 * Shows a server's trust list in a trusted and an issuer tab and changes it through server calls.
 * setTrustList() binds the list and sltReload() reads it; a successful change reads it again, so
 * the rows come from the server's answer and not from the change itself. Server calls run on one
 * worker thread, and their results are applied on the GUI thread, where the models and members are
 * used. m_generation tells an outdated read from the newest one, and m_context, noted when a call
 * is queued, ties its errors and reload to the owner it was started for.
 */
#include <uawidgets/qzentrustlistmanager.h>

#include <QAction>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScopedValueRollback>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <uabase/uastructures.h>
#include <uaclient/uaserverconfigurationobject.h>
#include <uaclient/uatrustlistobject.h>
#include <uawidgets/qzencertificatemodel.h>
#include <uawidgets/qzenkeptrows.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzensavefile.h>
#include <uawidgets/qzentracecbinterface.h>
#include <uawidgets/qzenwait.h>

#include <memory>

using namespace UaClientSdk;

namespace {

// Plain role numbers for reading certificate rows through a proxy; they have to agree with the
// roles QzenCertificateModel answers. In the CRL models Qt::UserRole is read as the DER bytes
// instead.
const int kItemTypeRole = Qt::UserRole;
const int kDerRole = Qt::UserRole + 1;
const int kThumbprintRole = Qt::UserRole + 2;

QString statusText(const UaStatus& status)
{
    return QString::fromUtf8(status.displayText().utf8Text());
}

} // namespace

QzenTrustListManager::QzenTrustListManager(QWidget* parent)
    : QTabWidget(parent), m_worker(new QThreadPool), m_pending(std::make_shared<std::atomic<int>>(0))
{
    // One thread runs the calls one after the other in the order queued, so a reload queued behind
    // a change reads the list after that change.
    m_worker->setMaxThreadCount(1);
    setObjectName("QzenTrustListManager");
    resize(690, 490);
    setWindowTitle(tr("Manage Certificates"));
    setWhatsThis(tr("<b>Manage Certificates</b><br>Displays information about all certificates in the Applications "
                    "certificate store. Trust, reject, view and delete certificates by using the context menu."));

    // The first argument is the list kind: in loadCertificates() kind 0 also takes the rejected
    // certificates, kind 1 does not.
    m_trustedCertificates = new QzenCertificateModel(0, this);
    m_issuerCertificates = new QzenCertificateModel(1, this);
    m_trustedCrls = new QzenCRLModel(0, this);
    m_issuerCrls = new QzenCRLModel(1, this);

    QWidget* trusted = new QWidget(this);
    trusted->setObjectName("tab_trusted");
    m_trustedCertificatesView = addView(trusted, "treeView_trustedCerts", m_trustedCertificates,
                                        &m_trustedCertificatesProxy);
    m_trustedCrlsView = addView(trusted, "treeView_trustedCRLs", m_trustedCrls, &m_trustedCrlsProxy);
    addTab(trusted, tr("Trusted"));
    QWidget* issuers = new QWidget(this);
    issuers->setObjectName("tab_issuers");
    m_issuerCertificatesView = addView(issuers, "treeView_issuerCerts", m_issuerCertificates,
                                       &m_issuerCertificatesProxy);
    m_issuerCrlsView = addView(issuers, "treeView_issuerCRLs", m_issuerCrls, &m_issuerCrlsProxy);
    addTab(issuers, tr("Issuers"));
    setCurrentIndex(0);

    // The slots take no index: they work on the view's current row, which the double click has
    // set.
    connect(m_trustedCertificatesView, &QTreeView::doubleClicked, this, &QzenTrustListManager::sltOpenCertificateTrusted);
    connect(m_issuerCertificatesView, &QTreeView::doubleClicked, this, &QzenTrustListManager::sltOpenCertificateIssuer);
    connect(m_trustedCrlsView, &QTreeView::doubleClicked, this, &QzenTrustListManager::sltOpenCRLTrusted);
    connect(m_issuerCrlsView, &QTreeView::doubleClicked, this, &QzenTrustListManager::sltOpenCRLIssuer);

    const QString openCertificate = tr("Open Certificate in External Viewer");
    const QString openCrl = tr("Open CRL in External Viewer");
    m_actionTrust = addAction("actionTrust", tr("Trust"), tr("Set the state of this certificate to Trusted"),
                              &QzenTrustListManager::sltTrustCertificate);
    m_actionOpenTrusted = addAction("actionOpenTrusted", tr("Open..."), openCertificate,
                                    &QzenTrustListManager::sltOpenCertificateTrusted);
    m_actionDeleteTrusted = addAction("actionDeleteTrusted", tr("Delete"), tr("Delete the certificate"),
                                      &QzenTrustListManager::sltDeleteCertificateTrusted);
    m_actionOpenIssuer = addAction("actionOpenIssuer", tr("Open..."), openCertificate,
                                   &QzenTrustListManager::sltOpenCertificateIssuer);
    m_actionDeleteIssuer = addAction("actionDeleteIssuer", tr("Delete"), tr("Delete the certificate"),
                                     &QzenTrustListManager::sltDeleteCertificateIssuer);
    m_actionOpenTrustedCRL = addAction("actionOpenTrustedCRL", tr("Open..."), openCrl,
                                       &QzenTrustListManager::sltOpenCRLTrusted);
    m_actionDeleteTrustedCRL = addAction("actionDeleteTrustedCRL", tr("Delete"), tr("Delete the CRL"),
                                         &QzenTrustListManager::sltDeleteCRLTrusted);
    m_actionOpenIssuerCRL = addAction("actionOpenIssuerCRL", tr("Open..."), openCrl,
                                      &QzenTrustListManager::sltOpenCRLIssuer);
    m_actionDeleteIssuerCRL = addAction("actionDeleteIssuerCRL", tr("Delete"), tr("Delete the CRL"),
                                        &QzenTrustListManager::sltDeleteCRLIssuer);
    m_actionAddTrusted = addAction("actionAddTrusted", tr("Add Trusted Certificate"),
                                   tr("Add a certificate to the Trusted Certificates"),
                                   &QzenTrustListManager::sltAddTrusted);
    m_actionAddIssuer = addAction("actionAddIssuer", tr("Add Issuer Certificate"),
                                  tr("Add a certificate to the Issuer Certificates"), &QzenTrustListManager::sltAddIssuer);
    // The TrustList methods remove certificates only (a CRL goes only with a write of the whole
    // list): the CRL entries are offered switched off instead of doing nothing.
    m_actionDeleteTrustedCRL->setEnabled(false);
    m_actionDeleteIssuerCRL->setEnabled(false);
}

QzenTrustListManager::~QzenTrustListManager()
{
    // Results still queued go with this object; a running call is waited for as long as
    // waitForCalls() does, then its worker ends with it and is deleted on the GUI thread.
    if (waitForCalls()) {
        delete m_worker;
    } else {
        // The pool cannot be deleted from its own thread, as its destructor waits for that thread.
        // The queue is empty by now, so this last task runs right after the call still in progress
        // and passes the deletion to the application's thread.
        QThreadPool* worker = m_worker;
        worker->start([worker] {
            if (QCoreApplication* application = QCoreApplication::instance())
                QMetaObject::invokeMethod(application, [worker] { delete worker; }, Qt::QueuedConnection);
        });
    }
    // The private temporary folder takes only this manager's copies with it.
    delete m_temporaryFolder;
}

// Builds one box of a tab with its view and sort proxy, and returns the proxy through the last
// parameter. The model's type decides the title, the share of the height and the sort role.
QTreeView* QzenTrustListManager::addView(QWidget* tab, const char* name, QAbstractItemModel* model,
                                         QSortFilterProxyModel** proxy)
{
    // The first box creates the tab's layout and the second reuses it. The cast holds because the
    // layout of these tabs is set here and is a QVBoxLayout.
    QVBoxLayout* tabLayout = tab->layout() ? static_cast<QVBoxLayout*>(tab->layout()) : new QVBoxLayout(tab);
    const bool crls = qobject_cast<QzenCRLModel*>(model) != nullptr;
    QGroupBox* box = new QGroupBox(crls ? tr("Certificate Revocation Lists") : tr("Certificates"), tab);
    QVBoxLayout* boxLayout = new QVBoxLayout(box);
    QTreeView* view = new QTreeView(box);
    view->setObjectName(name);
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
    // A view does not own its delegate, so the view is also made its parent.
    view->setItemDelegate(new QzenCertificateDateDelegate(view));
    boxLayout->addWidget(view);
    // Spare height is shared 2 to 1: of 300 pixels the certificates get about 200 and the CRLs
    // about 100.
    tabLayout->addWidget(box, crls ? 1 : 2);

    *proxy = new QSortFilterProxyModel(this);
    (*proxy)->setSourceModel(model);
    // The display values of the number column may mix numbers and texts, which a proxy cannot
    // order together; SortRole gives comparable keys.
    if (crls)
        (*proxy)->setSortRole(QzenCRLModel::SortRole);
    view->setModel(*proxy);
    const int columns = model->columnCount();
    // The last column is the file name, which stays empty for rows read from a server. openFile()
    // still reads its data through that hidden column.
    view->setColumnHidden(columns - 1, true);
    for (int column = 0; column < columns; ++column)
    {
        view->resizeColumnToContents(column);
    }
    // Brings F5 and Delete pressed in the view to eventFilter().
    view->installEventFilter(this);
    connect(view, &QTreeView::customContextMenuRequested, this, &QzenTrustListManager::sltViewContextMenu);
    return view;
}

// The action belongs to the manager and appears only where contextMenuActions() returns it.
QAction* QzenTrustListManager::addAction(const char* name, const QString& text, const QString& toolTip,
                                         void (QzenTrustListManager::*slot)())
{
    QAction* action = new QAction(text, this);
    action->setObjectName(name);
    action->setToolTip(toolTip);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

// The members are set before the reload at the end, because sltReload() copies them for the
// worker. Without the server configuration neither the rejected certificates nor the Trust action
// are available.
void QzenTrustListManager::setTrustList(UaSession* session, const UaNodeId& trustListNodeId,
                                        bool withServerConfiguration)
{
    // The old objects go with the last call queued before that uses them.
    m_serverConfiguration.reset();
    // A change still running for the former list must not block the same change on the new one.
    m_changesInFlight.clear();
    m_session = session;
    m_trustListNodeId = trustListNodeId;
    m_trustList = std::make_shared<UaTrustListObject>(session);
    m_actionTrust->setEnabled(withServerConfiguration);
    if (withServerConfiguration)
    {
        m_serverConfiguration = std::make_shared<UaServerConfigurationObject>(session);
    }
    // The rows of the trust list bound before are not this one's.
    clearLists();
    sltReload();
}

// Zero or a negative value gives 5000 ms. A call already queued keeps the timeout it was queued
// with.
void QzenTrustListManager::setCallTimeout(int ms)
{
    m_callTimeout = ms > 0 ? ms : 5000;
}

// True when the worker is idle in time. Calls still queued are dropped and never reach the server;
// only the running one is waited for.
bool QzenTrustListManager::waitForCalls()
{
    m_worker->clear();
    QThreadPool* worker = m_worker;
    // The extra second lets a call that runs into its own timeout still end within the wait: 5000
    // ms for the call give 6000 ms here.
    return Qzen::waitAnsweringCalls([worker] { return worker->activeThreadCount() == 0; }, this,
                                    m_callTimeout + 1000);
}

void QzenTrustListManager::clearLists()
{
    // A read still on its way no longer fills the lists.
    ++m_generation;
    emptyModels();
}

// Leaves m_generation alone, so showLists() can empty the rows while it applies the current read.
void QzenTrustListManager::emptyModels()
{
    m_trustedCertificates->clear();
    m_trustedCrls->clear();
    m_issuerCertificates->clear();
    m_issuerCrls->clear();
}

ServiceSettings QzenTrustListManager::callSettings() const
{
    ServiceSettings settings;
    settings.CallTimeout = (OpcUa_UInt32)m_callTimeout;
    return settings;
}

// With isTrusted false the certificate goes to the issuer list.
void QzenTrustListManager::addCertificate(const QByteArray& der, bool isTrusted)
{
    const UaNodeId nodeId = m_trustListNodeId;
    // The key is "Add 1 " or "Add 0 " and the 40 hex digits of the hash, so the same certificate
    // can be on its way to both lists, but not twice to one. The hash serves as a name here.
    const QString key = QStringLiteral("Add %1 ").arg(int(isTrusted)) +
                        QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex());
    changeOnServer(
        key,
        [nodeId, der, isTrusted](UaTrustListObject* trustList, ServiceSettings& settings) {
            // The bytes and the node id were captured as copies, so the call does not depend on
            // the manager or on a list bound later.
            return trustList->addCertificate(settings, nodeId,
                                             UaByteString(der.size(), (const OpcUa_Byte*)der.constData()),
                                             isTrusted ? OpcUa_True : OpcUa_False);
        },
        tr("AddCertificate returned error %1"));
}

// Runs work on the worker thread and the function it returns on the GUI thread. The work may
// capture the manager but must not use it, because the manager can be deleted meanwhile; only the
// returned function may, as it runs after the check below.
void QzenTrustListManager::runOnWorker(std::function<std::function<void()>()> work)
{
    std::shared_ptr<std::atomic<int>> pending = m_pending;
    // Counted at once, so that work still waiting in the queue is included.
    ++*pending;
    // Held by the work and its result: counted until both are gone (shown, dropped or cleared).
    std::shared_ptr<void> token(nullptr, [pending](void*) { --*pending; });
    QPointer<QzenTrustListManager> manager(this);
    m_worker->start([manager, token, work = std::move(work)] {
        std::function<void()> apply = work();
        QCoreApplication* application = QCoreApplication::instance();
        // Without an application there is no event loop to take the result, so it is dropped and
        // the token is released.
        if (!application)
        {
            return;
        }
        // Posted to the application and not to the manager, which may be deleted while the worker
        // runs. The pointer is tested on the GUI thread, where the manager is deleted too, so it
        // cannot vanish between the test and the call.
        QMetaObject::invokeMethod(application, [manager, token, apply = std::move(apply)]() mutable {
            // No longer counted when the result is shown (and serverCallFinished is emitted).
            token.reset();
            if (manager)
            {
                apply();
            }
        }, Qt::QueuedConnection);
    });
}

// Queues one change of the trust list. The slots of this class test m_trustList before they get
// here.
void QzenTrustListManager::changeOnServer(const QString& key,
                                          std::function<UaStatus(UaTrustListObject*, ServiceSettings&)> call,
                                          const QString& errorText)
{
    // The same change asked for again while the first is on its way, for example by a repeated key
    // press, is ignored.
    if (m_changesInFlight.contains(key))
    {
        return;
    }
    m_changesInFlight.insert(key);
    // The copy keeps the object alive until the call is over, even when setTrustList() replaces
    // the member.
    std::shared_ptr<UaTrustListObject> trustList = m_trustList;
    ServiceSettings settings = callSettings();
    const int context = m_context;
    runOnWorker([this, key, trustList, settings, call, errorText, context]() mutable -> std::function<void()> {
        const UaStatus status = call(trustList.get(), settings);
        return [this, key, status, errorText, context] {
            // Removed first, so the same change can be asked for again from here on, whether it
            // succeeded or not.
            m_changesInFlight.remove(key);
            finishChange(status, errorText, context);
            done();
        };
    });
}

void QzenTrustListManager::done()
{
    emit serverCallFinished();
}

// An error is reported under the context the change was started in, even if that is no longer the
// current one. A success reloads the list, so it leads to a second serverCallFinished when that
// read ends.
void QzenTrustListManager::finishChange(const UaStatus& status, const QString& errorText, int context)
{
    if (!status.isGood())
    {
        traceError(errorText.arg(statusText(status)), context);
    }
    else if (context == m_context)
    {
        // Otherwise the lists shown are another owner's by now.
        sltReload();
    }
}

void QzenTrustListManager::traceError(const QString& text)
{
    traceError(text, m_context);
}

// Without a trace receiver the text is dropped.
void QzenTrustListManager::traceError(const QString& text, int context)
{
    if (!m_trace)
    {
        return;
    }
    // Both members are set for the time of the trace call and put back on leaving, also when
    // trace() leads to another traceError().
    const QScopedValueRollback<bool> tracing(m_tracing, true);
    const QScopedValueRollback<int> traced(m_tracedContext, context);
    m_trace->trace(2, text);
}

// Queues a read of the trust list and, with a server configuration, of the rejected list. With the
// generation at 4, two quick reloads get 5 and 6; the answer of the first finds 6 and is not
// shown.
void QzenTrustListManager::sltReload()
{
    // The rows shown stay until the answer replaces them; a failed read keeps them (and is told).
    // An older read still on its way no longer fills the lists.
    ++m_generation;
    // With no list bound there is no call, so serverCallFinished is not emitted either.
    if (!m_trustList)
    {
        emptyModels();
        return;
    }
    std::shared_ptr<UaTrustListObject> trustListObject = m_trustList;
    std::shared_ptr<UaServerConfigurationObject> configuration = m_serverConfiguration;
    const UaNodeId nodeId = m_trustListNodeId;
    ServiceSettings settings = callSettings();
    // Taken after the increase above, so this read counts as current until the next reload or
    // clear.
    const int generation = m_generation;
    const int context = m_context;
    runOnWorker([this, trustListObject, configuration, nodeId, settings, generation, context]() mutable
                -> std::function<void()> {
        // Filled on the worker and read on the GUI thread; shared pointers keep the results alive
        // and avoid copying the lists with the function.
        auto trustList = std::make_shared<UaTrustListValue>();
        auto rejected = std::make_shared<UaByteStringArray>();
        const UaStatus read = trustListObject->readTrustList(settings, nodeId, UaTrustListObject::Masks_All, *trustList);
        // A server without the rejected list still shows its trust list.
        UaStatus rejectedRead;
        // A failed trust list read skips this call, since its answer would not be shown.
        if (read.isGood() && configuration)
        {
            rejectedRead = configuration->getRejectedList(settings, *rejected);
            if (!rejectedRead.isGood())
            {
                // Drops whatever a failed call may have left, so that no partial list is shown.
                rejected->removeAll();
            }
        }
        return [this, read, rejectedRead, trustList, rejected, generation, context] {
            // Cleared or read again meanwhile: the newer state stays.
            const bool current = generation == m_generation;
            if (current && read.isGood())
            {
                showLists(*trustList, *rejected);
                // Told after the trust list is shown, since this error does not prevent that.
                if (!rejectedRead.isGood())
                {
                    traceError(tr("GetRejectedList returned error %1").arg(statusText(rejectedRead)), context);
                }
            }
            else if (current)
            {
                traceError(tr("Reading the trust list returned error %1").arg(statusText(read)), context);
            }
            // Emitted for an outdated read as well, so whoever waits for the call learns that it
            // ended.
            done();
        };
    });
}

namespace {

// What tells a row from the others across a reload: a certificate by its thumbprint and item type,
// a CRL by its bytes.
QVariant rowKey(const QModelIndex& index)
{
    // The index may be in any column; column 0 makes the key the same for the whole row.
    const QModelIndex first = index.siblingAtColumn(0);
    const QVariant thumbprint = first.data(kThumbprintRole);
    if (thumbprint.isValid())
    {
        // The thumbprint alone is not enough: the same certificate can be in the list both as
        // trusted and as rejected.
        return QVariantList{thumbprint, first.data(kItemTypeRole)};
    }
    return QVariantList{first.data(Qt::UserRole)};
}

} // namespace

// Replaces the rows of the four lists by one answer of the server; runs on the GUI thread.
void QzenTrustListManager::showLists(const UaTrustListValue& trustList, const UaByteStringArray& rejected)
{
    const QList<QTreeView*> views = {m_trustedCertificatesView, m_trustedCrlsView, m_issuerCertificatesView,
                                     m_issuerCrlsView};
    // The row the user is at stays current when the lists are read again (a context menu may be open).
    const QzenKeptRows keep(views, rowKey);
    emptyModels();
    UaByteStringArray list;
    trustList.trustedCertificates(list);
    loadCertificates(m_trustedCertificates, list, rejected);
    trustList.trustedCrls(list);
    loadRevocationLists(m_trustedCrls, list);
    trustList.issuerCertificates(list);
    // The rejected certificates are shown in the trusted tab, so the issuers get an empty list.
    loadCertificates(m_issuerCertificates, list, UaByteStringArray());
    trustList.issuerCrls(list);
    loadRevocationLists(m_issuerCrls, list);
    // Sized to what was read: a column sized while empty cuts every name to its title's width.
    for (QTreeView* view : views)
    {
        for (int column = 0; column < view->model()->columnCount(); ++column)
        {
            view->resizeColumnToContents(column);
        }
    }
}

// Collects the rows first and hands them over in one batch, the rejected ones after the others.
// Issuer certificates get the item type Trusted too, which deleteCertificate() requires.
void QzenTrustListManager::loadCertificates(QzenCertificateModel* model, const UaByteStringArray& certificates,
                                            const UaByteStringArray& rejected)
{
    QVector<QzenCertificateModel::Entry> entries;
    auto add = [&](const UaByteStringArray& list, int itemType) {
        for (OpcUa_UInt32 i = 0; i < list.length(); ++i)
        {
            QzenCertificateModel::Entry entry;
            entry.certificate = UaPkiCertificate::fromDER(UaByteString(list[i]));
            entry.itemType = itemType;
            // Bytes that do not parse as a certificate are left out; the rest of the list is still
            // shown.
            if (!entry.certificate.isNull())
            {
                entries.append(entry);
            }
        }
    };
    add(certificates, QzenCertificateModel::Trusted);
    if (model->listKind() == 0)
    {
        add(rejected, QzenCertificateModel::Untrusted);
    }
    model->clear();
    model->addCertificates(entries);
}

// A CRL that cannot be parsed is skipped. The rows get no file name, as they come from the server.
void QzenTrustListManager::loadRevocationLists(QzenCRLModel* model, const UaByteStringArray& revocationLists)
{
    model->clear();
    for (OpcUa_UInt32 i = 0; i < revocationLists.length(); ++i)
    {
        const UaPkiRevocationList crl = UaPkiRevocationList::fromDER(UaByteBuffer(revocationLists[i]));
        if (!crl.isNull())
        {
            model->addRevocationList(crl, QString());
        }
    }
}

// Writes the DER bytes of the current row to a temporary file and opens it with the program the
// desktop has for it.
void QzenTrustListManager::openFile(QTreeView* view, QSortFilterProxyModel* proxy, bool crl)
{
    const QModelIndex current = view->currentIndex();
    // Columns 8 and 12 are the file name columns of the two models; the bytes are the same in each
    // column of a row. Without a current row the index is invalid and the bytes are empty, which
    // ends the method below.
    const QByteArray der = crl ? proxy->index(current.row(), 8).data(Qt::UserRole).toByteArray()
                               : proxy->index(current.row(), 12).data(kDerRole).toByteArray();
    if (der.isEmpty())
    {
        return;
    }
    // Created at the first use and then shared by the files opened later.
    if (!m_temporaryFolder)
    {
        m_temporaryFolder = new QTemporaryDir();
    }
    if (!m_temporaryFolder->isValid())
    {
        return;
    }
    // QTemporaryFile replaces the X letters by a unique part and keeps the ending, by which the
    // desktop chooses the viewer.
    QTemporaryFile file(m_temporaryFolder->path() + (crl ? "/XXXXXX.crl" : "/XXXXXX.der"));
    if (!file.open())
    {
        return;
    }
    file.write(der);
    // The bytes have to be in the file before another program opens it.
    file.flush();
    // Otherwise the file would be removed at the end of this method, perhaps before the viewer has
    // read it. It goes with the folder in the destructor.
    file.setAutoRemove(false);
    QDesktopServices::openUrl(QUrl::fromLocalFile(file.fileName()));
}

void QzenTrustListManager::sltOpenCertificateTrusted()
{
    openFile(m_trustedCertificatesView, m_trustedCertificatesProxy, false);
}

void QzenTrustListManager::sltOpenCertificateIssuer()
{
    openFile(m_issuerCertificatesView, m_issuerCertificatesProxy, false);
}

void QzenTrustListManager::sltOpenCRLTrusted()
{
    openFile(m_trustedCrlsView, m_trustedCrlsProxy, true);
}

void QzenTrustListManager::sltOpenCRLIssuer()
{
    openFile(m_issuerCrlsView, m_issuerCrlsProxy, true);
}

void QzenTrustListManager::sltTrustCertificate()
{
    if (!m_trustList)
    {
        return;
    }
    // The current index belongs to the sorted proxy; its row number means another row in the
    // model, so it has to be mapped first.
    const QModelIndex source = m_trustedCertificatesProxy->mapToSource(m_trustedCertificatesView->currentIndex());
    const QByteArray der = m_trustedCertificates->index(source.row(), 0).data(kDerRole).toByteArray();
    if (der.isEmpty())
    {
        return;
    }
    // Trusting a rejected certificate means adding its bytes to the trusted list. The reload after
    // the call then shows the new state.
    addCertificate(der, true);
}

void QzenTrustListManager::addCertificateFromFile(bool isTrusted)
{
    if (!m_trustList)
    {
        return;
    }
    const QString path = QzenQuestions::instance()->openFileName(this, tr("Select Certificate"), QString(),
                                                                 tr("Certificate Files (*.der);;All Files (*)"), nullptr);
    // An empty path means that the user cancelled.
    if (path.isEmpty())
    {
        return;
    }
    QByteArray bytes;
    // The limit is 16 * 1024 * 1024 = 16777216 bytes. On failure the error is traced and nothing
    // is sent.
    if (!QzenSaveFile::readRegular(path, 16 * 1024 * 1024, &bytes))
    {
        traceError(tr("Could not load certificate from file '%1'").arg(path));
        return;
    }
    // Sent as they are: the server judges the bytes.
    addCertificate(bytes, isTrusted);
}

void QzenTrustListManager::sltAddTrusted()
{
    addCertificateFromFile(true);
}

void QzenTrustListManager::sltAddIssuer()
{
    addCertificateFromFile(false);
}

void QzenTrustListManager::deleteCertificate(QTreeView* view, QSortFilterProxyModel* proxy, bool isTrusted)
{
    if (!m_trustList)
    {
        return;
    }
    // Without a current row this index is invalid and the thumbprint empty, so nothing is sent.
    const QModelIndex first = proxy->index(view->currentIndex().row(), 0);
    const QString thumbprint = first.data(kThumbprintRole).toString();
    // A rejected row is the server's record of a refused certificate: no TrustList method removes
    // it, and its thumbprint would remove a trusted copy of the same certificate instead.
    if (thumbprint.isEmpty() || first.data(kItemTypeRole).toInt() != QzenCertificateModel::Trusted)
    {
        return;
    }
    const UaNodeId nodeId = m_trustListNodeId;
    // This key differs from the one for adding, so removing a certificate and adding it again can
    // both be queued; they run in that order.
    changeOnServer(
        QStringLiteral("Remove %1 %2").arg(int(isTrusted)).arg(thumbprint),
        [nodeId, thumbprint, isTrusted](UaTrustListObject* trustList, ServiceSettings& settings) {
            return trustList->removeCertificate(settings, nodeId, UaString(thumbprint.toUtf8().constData()),
                                                isTrusted ? OpcUa_True : OpcUa_False);
        },
        tr("RemoveCertificate returned error %1"));
}

void QzenTrustListManager::sltDeleteCertificateTrusted()
{
    deleteCertificate(m_trustedCertificatesView, m_trustedCertificatesProxy, true);
}

void QzenTrustListManager::sltDeleteCertificateIssuer()
{
    deleteCertificate(m_issuerCertificatesView, m_issuerCertificatesProxy, false);
}

// Deleting a CRL has no server method of its own: the lists stay as they are.
void QzenTrustListManager::deleteRevocationList(QTreeView*, QSortFilterProxyModel*) {}

void QzenTrustListManager::sltDeleteCRLTrusted()
{
    deleteRevocationList(m_trustedCrlsView, m_trustedCrlsProxy);
}

void QzenTrustListManager::sltDeleteCRLIssuer()
{
    deleteRevocationList(m_issuerCrlsView, m_issuerCrlsProxy);
}

// Chooses the menu entries for a view and a position, and also switches the Trust and Delete
// actions to fit the current row. It therefore has to be called just before the menu is shown.
QList<QAction*> QzenTrustListManager::contextMenuActions(QTreeView* view, const QPoint& position) const
{
    QSortFilterProxyModel* proxy = qobject_cast<QSortFilterProxyModel*>(view ? view->model() : nullptr);
    QAbstractItemModel* model = proxy ? proxy->sourceModel() : nullptr;
    if (!model)
    {
        return {};
    }
    const bool isCrlModel = qobject_cast<QzenCRLModel*>(model) != nullptr;
    const bool trustedList = model == m_trustedCertificates || model == m_trustedCrls;
    // Below the rows the menu offers adding a certificate; a CRL list has nothing to add and gets
    // no menu.
    if (!view->indexAt(position).isValid())
    {
        if (isCrlModel)
        {
            return {};
        }
        return {trustedList ? m_actionAddTrusted : m_actionAddIssuer};
    }
    if (isCrlModel)
    {
        return trustedList ? QList<QAction*>{m_actionDeleteTrustedCRL, m_actionOpenTrustedCRL}
                           : QList<QAction*>{m_actionDeleteIssuerCRL, m_actionOpenIssuerCRL};
    }
    // Read from the current row and not from the position, because the right click has already
    // made the row under it current.
    const int itemType = proxy->index(view->currentIndex().row(), 0).data(kItemTypeRole).toInt();
    // Item types other than 0 and 1, such as the own certificate, get no entries.
    if (itemType != 0 && itemType != 1)
    {
        return {};
    }
    if (trustedList)
    {
        // Trust stays switched off while the manager works without the server configuration.
        m_actionTrust->setEnabled(m_serverConfiguration && itemType == 0);
        // Trust and Delete exclude each other: type 0 is rejected and can be trusted, type 1 is
        // trusted and can be deleted.
        m_actionDeleteTrusted->setEnabled(itemType == 1);
        return {m_actionTrust, m_actionDeleteTrusted, m_actionOpenTrusted, m_actionAddTrusted};
    }
    return {m_actionDeleteIssuer, m_actionOpenIssuer, m_actionAddIssuer};
}

void QzenTrustListManager::sltViewContextMenu(const QPoint& position)
{
    // The four views share this slot, so the view is found through sender(); a direct call without
    // a signal does nothing.
    QTreeView* view = qobject_cast<QTreeView*>(sender());
    if (!view)
    {
        return;
    }
    const QList<QAction*> actions = contextMenuActions(view, position);
    QSortFilterProxyModel* proxy = qobject_cast<QSortFilterProxyModel*>(view->model());
    QAbstractItemModel* model = proxy ? proxy->sourceModel() : nullptr;
    if (!model || (actions.isEmpty() && (qobject_cast<QzenCRLModel*>(model) || !view->indexAt(position).isValid())))
    {
        return;
    }
    // The menu does not own the actions; they belong to the manager and stay when the menu goes.
    QMenu menu(this);
    menu.addActions(actions);
    // Events go on while the menu is open, so a reload can replace the rows. The chosen slot reads
    // the current row again when it runs.
    menu.exec(QCursor::pos());
}

// Handles the keys of the four views. Returning true keeps a handled key from the view; other keys
// and events go on to the base class.
bool QzenTrustListManager::eventFilter(QObject* watched, QEvent* event)
{
    QTreeView* view = qobject_cast<QTreeView*>(watched);
    if (!view || event->type() != QEvent::KeyPress)
    {
        return QTabWidget::eventFilter(watched, event);
    }
    QKeyEvent* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F5)
    {
        sltReload();
        return true;
    }
    if (key->key() == Qt::Key_Delete)
    {
        const QModelIndex current = view->currentIndex();
        // A current row can exist without a selection, so both are needed; Delete should not act
        // on a row the user does not see selected.
        const bool usable = current.isValid() && !view->selectionModel()->selectedIndexes().isEmpty() &&
                            view->window()->isActiveWindow();
        if (view == m_trustedCertificatesView || view == m_issuerCertificatesView)
        {
            // Only trusted rows: not the own certificate, nor a rejected one (see deleteCertificate).
            const int itemType = view->model()->index(current.row(), 0).data(kItemTypeRole).toInt();
            // Without a current row the item type reads as 0, so the key is not handled here.
            if (usable && itemType == 1)
            {
                view == m_trustedCertificatesView ? sltDeleteCertificateTrusted() : sltDeleteCertificateIssuer();
                return true;
            }
        }
        else if (usable && (view == m_trustedCrlsView ? m_actionDeleteTrustedCRL : m_actionDeleteIssuerCRL)->isEnabled())
        {
            view == m_trustedCrlsView ? sltDeleteCRLTrusted() : sltDeleteCRLIssuer();
            return true;
        }
    }
    return QTabWidget::eventFilter(watched, event);
}
