// QzenTrustListManager: shows and edits a server's trust list (trusted and issuer certificates and
// CRLs, read through its TrustList object) and, with the server configuration object, the
// certificates the server rejected. Every change goes to the server and the lists are read again.
// A failed read (trust list or rejected list) is told through the trace callback; a trust list
// read without the rejected list is still shown.
#ifndef QZENTRUSTLISTMANAGER_H
#define QZENTRUSTLISTMANAGER_H

#include <QList>
#include <QSet>
#include <QTabWidget>

#include <atomic>
#include <functional>
#include <memory>

#include <uabase/uaarraytemplates.h>
#include <uabase/uanodeid.h>
#include <uabase/uastatuscode.h>
#include <uaclient/uaclientsettings.h>

class QAction;
class QSortFilterProxyModel;
class QTemporaryDir;
class QThreadPool;
class QTreeView;
class QzenTraceCBInterface;
class QzenCertificateModel;
class QzenCRLModel;
class UaTrustListValue;
class QAbstractItemModel;

namespace UaClientSdk {
class UaSession;
class UaTrustListObject;
class UaServerConfigurationObject;
} // namespace UaClientSdk

class QzenTrustListManager : public QTabWidget
{
    Q_OBJECT
public:
    explicit QzenTrustListManager(QWidget* parent = nullptr);
    ~QzenTrustListManager() override;

    // Binds the manager to a server's TrustList object (the session is not owned) and reloads.
    void setTrustList(UaClientSdk::UaSession* session, const UaNodeId& trustListNodeId, bool withServerConfiguration);
    void setTraceCallback(QzenTraceCBInterface* callback) { m_trace = callback; }
    // The owner's tag of what the trust list belongs to (a server id); every call takes the tag set
    // when it was made. A change's answer reads the lists again only while the tag is still the same.
    void setTraceContext(int context) { m_context = context; }
    // In the trace callback: the tag of the call the line is about; elsewhere the tag set last.
    int traceContext() const { return m_tracing ? m_tracedContext : m_context; }
    void clearLists();

    // The time-out of each server call and the bound of the waits below (5000 ms at first).
    void setCallTimeout(int ms);

    // Server calls run on the manager's own worker; true until the last result was shown or dropped.
    bool isBusy() const { return *m_pending > 0; }
    // Before the session goes: drops the queued calls and waits for the running one, answering
    // queued calls meanwhile, at most the call time-out and a second. False when it still runs.
    bool waitForCalls();

    // The actions the context menu of a view offers at a position of its viewport.
    QList<QAction*> contextMenuActions(QTreeView* view, const QPoint& position) const;

public slots:
    void sltViewContextMenu(const QPoint& position);
    void sltTrustCertificate();
    void sltOpenCertificateTrusted();
    void sltOpenCertificateIssuer();
    void sltDeleteCertificateTrusted();
    void sltDeleteCertificateIssuer();
    void sltOpenCRLTrusted();
    void sltOpenCRLIssuer();
    void sltDeleteCRLTrusted();
    void sltDeleteCRLIssuer();
    void sltAddTrusted();
    void sltAddIssuer();
    void sltReload();

signals:
    // A server call's result was shown (lists read again, or an error traced).
    void serverCallFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeView* addView(QWidget* tab, const char* name, QAbstractItemModel* model, QSortFilterProxyModel** proxy);
    QAction* addAction(const char* name, const QString& text, const QString& toolTip, void (QzenTrustListManager::*slot)());
    void loadCertificates(QzenCertificateModel* model, const UaByteStringArray& certificates,
                          const UaByteStringArray& rejected);
    void loadRevocationLists(QzenCRLModel* model, const UaByteStringArray& revocationLists);
    void showLists(const UaTrustListValue& trustList, const UaByteStringArray& rejected);
    void emptyModels();
    void openFile(QTreeView* view, QSortFilterProxyModel* proxy, bool crl);
    void addCertificateFromFile(bool isTrusted);
    void deleteCertificate(QTreeView* view, QSortFilterProxyModel* proxy, bool isTrusted);
    void deleteRevocationList(QTreeView* view, QSortFilterProxyModel* proxy);
    UaClientSdk::ServiceSettings callSettings() const;
    void addCertificate(const QByteArray& der, bool isTrusted);
    // Good: the lists are read again; otherwise the error text (with the status for %1) is traced.
    void finishChange(const UaStatus& status, const QString& errorText, int context);
    void traceError(const QString& text);
    void traceError(const QString& text, int context);
    // Runs the call on the worker and hands its status to finishChange on the GUI thread. A change
    // whose key is still on its way (the same click again) is not sent twice.
    void changeOnServer(const QString& key,
                        std::function<UaStatus(UaClientSdk::UaTrustListObject*, UaClientSdk::ServiceSettings&)> call,
                        const QString& errorText);
    // Queues work on the worker; what it returns runs on the GUI thread while this manager lives.
    void runOnWorker(std::function<std::function<void()>()> work);
    void done();

    QzenCertificateModel* m_trustedCertificates;
    QzenCertificateModel* m_issuerCertificates;
    QzenCRLModel* m_trustedCrls;
    QzenCRLModel* m_issuerCrls;
    QSortFilterProxyModel* m_trustedCertificatesProxy = nullptr;
    QSortFilterProxyModel* m_issuerCertificatesProxy = nullptr;
    QSortFilterProxyModel* m_trustedCrlsProxy = nullptr;
    QSortFilterProxyModel* m_issuerCrlsProxy = nullptr;
    QTreeView* m_trustedCertificatesView;
    QTreeView* m_issuerCertificatesView;
    QTreeView* m_trustedCrlsView;
    QTreeView* m_issuerCrlsView;
    QAction* m_actionTrust;
    QAction* m_actionOpenTrusted;
    QAction* m_actionDeleteTrusted;
    QAction* m_actionOpenIssuer;
    QAction* m_actionDeleteIssuer;
    QAction* m_actionOpenTrustedCRL;
    QAction* m_actionDeleteTrustedCRL;
    QAction* m_actionOpenIssuerCRL;
    QAction* m_actionDeleteIssuerCRL;
    QAction* m_actionAddTrusted;
    QAction* m_actionAddIssuer;

    int m_callTimeout = 5000;
    // Not a child: a call still running when the manager goes keeps it until it ends.
    QThreadPool* m_worker;
    // Calls queued or running and results not yet shown (or dropped).
    std::shared_ptr<std::atomic<int>> m_pending;
    UaClientSdk::UaSession* m_session = nullptr;
    UaNodeId m_trustListNodeId;
    // Shared with the calls that use them: a call running on when the manager went keeps them.
    std::shared_ptr<UaClientSdk::UaTrustListObject> m_trustList;
    std::shared_ptr<UaClientSdk::UaServerConfigurationObject> m_serverConfiguration;
    QzenTraceCBInterface* m_trace = nullptr;
    int m_context = -1;
    int m_tracedContext = -1;
    bool m_tracing = false;
    // Keys of the changes sent and not yet answered.
    QSet<QString> m_changesInFlight;
    // Counts the clears and reloads: a read started before the last of them shows nothing.
    int m_generation = 0;
    QTemporaryDir* m_temporaryFolder = nullptr;
};

#endif
