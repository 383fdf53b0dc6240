// The "Server Diagnostics View" document: for one project server at a time, its build info,
// diagnostics summary, status, redundancy and capabilities, and the diagnostics of its sessions
// and subscriptions, the changing values live. Service calls go through QzenDiagnosticService.
#pragma once

#include "qzendiagnosticservice.h"

#include <app/qzenconnectionstatus.h>
#include <app/qzendocumentwidgetinterface.h>

#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QMenu;
class QTemporaryDir;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QzenApplicationInterface;

class QzenServerDiagnosticWidget : public QWidget, public QzenDocumentWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    explicit QzenServerDiagnosticWidget(QzenApplicationInterface* app, QWidget* parent = nullptr);
    ~QzenServerDiagnosticWidget() override;

    // The view keeps nothing in the project but the server it shows.
    void saveDocument(QSettings* settings) override;
    void restoreDocument(QSettings* settings, const QMap<int, int>& serverMap) override;

    void setCurrentServer(int projectServerId);
    int currentServerId() const { return m_currentServerId; }
    void sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status);
    void serverRemoved(unsigned int projectServerId);

    QzenDiagnosticService* service() { return &m_service; }
    QTreeWidget* tree(const QString& objectName) const;
    // Makes a page tree as tall as all its shown rows, so that it has no scroll bar of its own.
    void fitTreeHeight(QTreeWidget* tree);
    bool eventFilter(QObject* watched, QEvent* event) override;
    QTabWidget* tabs() const { return m_tabs; }
    QMenu* certificateMenu() const { return m_certificateMenu; }
    // How a certificate file is opened for the user (the desktop's viewer by default).
    void setFileOpener(std::function<void(const QString&)> opener) { m_openFile = std::move(opener); }
    // Off: subscriptions are listed from the server-wide array only, not looked up per session.
    void setSessionPathLookup(bool on) { m_sessionPathLookup = on; }

public slots:
    void sltComboBoxChanged();
    void sltGetSessions();
    void sltGetSubscriptions();
    void sltRefreshSessions();
    void sltRefreshSubscriptions();
    // The certificate of the current row of the details tree: opened from a file in the document's
    // own temporary folder, or saved where the user chooses.
    void sltShowCert();
    void sltSaveCert();
    void sltCurrentDiscoveryNodeChanged(QTreeWidgetItem* item);
    void sltCurrentSessionNodeChanged(QTreeWidgetItem* item);
    void sltCurrentSubscriptionNodeChanged(QTreeWidgetItem* item);

signals:
    // The session list, the subscription list or a page finished filling (for tests and the benchmark).
    void discoveryListed();
    void sessionsListed();
    void subscriptionsListed();
    void pagesFilled();

private:
    void resetDiagnostics();
    void fillServerComboBox();
    void fillDiscoveryTree();
    void fillBuildInfo();
    void fillServerDiagnostics();
    void fillServerStatus();
    void fillServerRedundancy();
    void fillServerCapabilities();
    void fillDetailPage(QTreeWidget* tree, const UaNodeId& node, const QStringList& labels, const QString& first,
                        QMap<quint32, quint32>* items, quint64* pick, const QString& warning);
    void finishTree(QTreeWidget* tree);
    void scheduleFit(QTreeWidget* tree);
    // The eight trees of the tool box pages that grow with their rows.
    QList<QTreeWidget*> pageTrees() const;
    // Whether a child of a SubscriptionDiagnosticsArray is a subscription (warns for a data type
    // given as its type definition).
    bool acceptSubscriptionReference(const QzenDiagnosticReference& reference);
    void addSubscriptionRow(QTreeWidgetItem* session, const QzenDiagnosticReference& reference, quint32 subscriptionId);
    void retire(QTreeWidget* tree);
    QTreeWidget* newTree(const QString& objectName);

    QzenApplicationInterface* m_app;
    QzenDiagnosticService m_service;
    int m_currentServerId = -1;
    UaClientSdk::UaSession* m_session = nullptr;
    QComboBox* m_servers;
    QTabWidget* m_tabs;
    QTreeWidget* m_discovery;
    QTreeWidget* m_discoveryDetails;
    QVector<QzenDiscoveryApplication> m_applications;
    QTreeWidget* m_buildInfo;
    QTreeWidget* m_serverDiagnostics;
    QTreeWidget* m_serverStatus;
    QTreeWidget* m_serverRedundancy;
    QTreeWidget* m_serverCapabilities;
    QTreeWidget* m_sessions;
    QTreeWidget* m_sessionDiagnostics;
    QTreeWidget* m_sessionSecurityDiagnostics;
    QTreeWidget* m_subscriptions;
    QTreeWidget* m_subscriptionDiagnostics;
    QMap<quint32, quint32> m_pageItems;
    QMap<quint32, quint32> m_sessionDiagnosticsItems;
    QMap<quint32, quint32> m_sessionSecurityDiagnosticsItems;
    QMap<quint32, quint32> m_subscriptionDiagnosticsItems;
    // Rows taken out of the detail trees while results for them may still be on their way; freed
    // at the next reset, which drops those results.
    QList<QTreeWidgetItem*> m_retired;
    QMenu* m_certificateMenu;
    std::function<void(const QString&)> m_openFile;
    // Private to this document and removed with it (never a shared, predictable folder).
    std::unique_ptr<QTemporaryDir> m_tempFolder;
    int m_tempFiles = 0;
    quint64 m_sessionsGeneration = 0;
    quint64 m_subscriptionsGeneration = 0;
    // Raised by every pick, refresh and reset of the detail pages: the answers of an earlier pick
    // bind no rows and leave no items.
    quint64 m_sessionPick = 0;
    quint64 m_subscriptionPick = 0;
    bool m_sessionPathLookup = true;
    QSet<QTreeWidget*> m_fitPending;
};
