// The "GDS Config View" document: a Global Discovery Server reached through a project server (its
// certificate groups and registered applications), and the local GDS push agent's settings file
// (its push servers). GDS calls run on the document's service worker.
#pragma once

#include "qzengdsconfigform.h"
#include "qzengdsservice.h"

#include <app/qzenconnectionstatus.h>
#include <app/qzendocumentwidgetinterface.h>
#include <uaclient/uasessioncallback.h>
#include <uawidgets/qzensettingscbinterface.h>
#include <uawidgets/qzentracecbinterface.h>

#include <QWidget>

#include <condition_variable>
#include <memory>
#include <mutex>

class QListWidget;
class QListWidgetItem;
class QSettings;
class QTreeWidgetItem;
class QzenApplicationInterface;
class UaPkiCertificate;

class QzenGDSConfigWidget : public QWidget,
                            public QzenDocumentWidgetInterface,
                            public QzenTraceCBInterface,
                            public QzenSettingsCBInterface,
                            public UaClientSdk::UaSessionCallback
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    // Item data of the navigation tree and of the list entries.
    enum Role {
        PageRole = Qt::UserRole,
        ApplicationIdRole = Qt::UserRole + 1,
        CertificateGroupRole = Qt::UserRole + 2,
        ItemRole = Qt::UserRole + 4,    // on list entries: the key of the item they stand for
        GroupKeyRole = Qt::UserRole + 7,
        KeyRole = Qt::UserRole + 9      // on navigation items: a key never given twice
    };

    explicit QzenGDSConfigWidget(QzenApplicationInterface* app, QWidget* parent = nullptr,
                                 const QString& agentSettingsFile = QString());
    ~QzenGDSConfigWidget() override;

    void saveDocument(QSettings*) override {}
    void restoreDocument(QSettings*, const QMap<int, int>&) override {}

    void trace(int kind, const QString& text) override;
    QSettings* createSettings() override { return nullptr; }
    void deleteSettings(QSettings*) override {}
    QVariant settingValue(QSettings* settings, const QString& key) override;
    void setSettingValue(QSettings* settings, const QString& key, const QVariant& value) override;

    void sessionStatusChanged(uint projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    void serverRemoved(uint projectServerId);
    void serverModelChanged(uint projectServerId, const UaNodeId& node, OpcUa_Byte change);

    // Session callbacks of the server being registered (any thread).
    void connectionStatusChanged(OpcUa_UInt32 clientConnectionId, UaClientSdk::UaClient::ServerStatus status) override;
    bool connectError(OpcUa_UInt32 clientConnectionId, UaClientSdk::UaClient::ConnectServiceType service,
                      const UaStatus& error, bool clientSideError) override;

    int fillRegisteredOverview();
    int fillPushServerOverview();
    // Drops everything read from the GDS: the four GDS branches and the lists pointing into them.
    void clearGdsData();
    // Rebuilds the "Server Push" items from the agent settings file.
    void fillPushServers();
    static QString uaStringToQString(const UaString& text);
    // Runs the push flow (local agent) or the registration alone for the request, on the worker;
    // the agent's file, PKI folder and this document's session callback are filled in.
    void runPush(const QzenGdsPushRequest& request, bool localAgent);

    QzenGdsConfigForm& form() { return m_form; }
    QzenGdsService* service() { return &m_service; }
    int currentServerId() const { return m_currentServerId; }
    bool hasGds() const { return m_gdsShown; }
    QString agentSettingsFile() const { return m_agentSettingsFile; }
    QString agentPkiFolder() const;
    QTreeWidgetItem* item(const QString& fixedItemText) const;

signals:
    void sigSessionStatusChanged(uint projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    // The GDS branches were filled (after a refresh), or a flow of the document ended.
    void gdsLoaded();
    void flowFinished(const QzenGdsPushResult& result);
    void pushServersChanged();
    // The certificate group page got its types and trust list.
    void groupShown();

public slots:
    void sltComboBoxChanged();
    void sltSessionStatusChanged(uint projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    void sltCurrentItemChanged(QTreeWidgetItem* current);
    void sltRefreshClicked();
    void sltGotoPendingClicked();
    void sltGotoConfigClicked();
    void sltAddServerClicked();
    void sltRemoveAppClicked();
    void sltRemovePushAppClicked();
    void sltCertGroupActivated(QListWidgetItem* entry);
    void sltListProxyActivated(QListWidgetItem* entry);
    void sltPendAppSelectionChanged();
    void sltPendReqSelectionChanged();

private:
    void setCurrentServer(int projectServerId);
    // Gives the service another session (waiting for its worker), after cancelling open questions.
    void setServiceSession(UaClientSdk::UaSession* session);
    void fillServerComboBox();
    void refreshGds();
    void applyContents(const QzenGdsContents& contents);
    void showApplication(QTreeWidgetItem* item);
    void showCertificateGroup(QTreeWidgetItem* item);
    void showPushServerPage(QTreeWidgetItem* item);
    void activateEntry(QListWidgetItem* entry);
    qulonglong itemKey(QTreeWidgetItem* item);
    // The server entries of an overview list from the branch's children, each with the child's key and
    // its `copiedRole` data; the number of entries.
    int fillOverview(QListWidget* list, QTreeWidgetItem* branch, int copiedRole);
    void log(int level, const QString& text, int projectServerId);
    QTreeWidgetItem* addFixed(QTreeWidgetItem* parent, const QString& text, QWidget* page);
    // Asks on the GUI thread; from another thread the caller waits for the answer (false when the
    // document closes meanwhile).
    bool askIgnoreConnectError(const QString& text);

    QzenApplicationInterface* m_app;
    QzenGdsConfigForm m_form;
    QzenGdsService m_service;
    int m_currentServerId = -1;
    UaClientSdk::UaSession* m_session = nullptr;
    bool m_gdsShown = false;
    QString m_agentSettingsFile;
    QTreeWidgetItem* m_itemGeneral = nullptr;
    QTreeWidgetItem* m_itemCertificateAuthorities = nullptr;
    QTreeWidgetItem* m_itemCertificateGroups = nullptr;
    QTreeWidgetItem* m_itemRegisteredApplications = nullptr;
    QTreeWidgetItem* m_itemPendingRequests = nullptr;
    QTreeWidgetItem* m_itemLocalAgent = nullptr;
    QTreeWidgetItem* m_itemServerPush = nullptr;
    QTreeWidgetItem* m_itemLocalProxy = nullptr;
    QVector<QzenGdsApplication> m_applications;
    qulonglong m_lastItemKey = 0;

    // Questions asked for other threads.
    std::mutex m_askMutex;
    std::condition_variable m_askDone;
    bool m_closing = false;
    // Raised before the GUI thread waits for the worker: a question the worker waits for is then
    // answered Abort, so the two never wait for each other.
    quint64 m_askEpoch = 0;
};
