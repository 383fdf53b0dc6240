// The "GDS Config View" document: a Global Discovery Server reached through a project server (its
// certificate groups and registered applications), and the local GDS push agent's settings file
// (its push servers). GDS calls run on the document's service worker.
#pragma once

#include "qzengdsconfigform.h"
#include "qzengdsservice.h"

#include <app/qzenconnectionstatus.h>
#include <app/qzendocumentwidgetinterface.h>
#include <app/qzenpluginlog.h>
#include <uaclient/uasessioncallback.h>
#include <uawidgets/qzensettingscbinterface.h>
#include <uawidgets/qzentracecbinterface.h>

#include <QHash>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QListWidget;
class QCheckBox;
class QTreeWidget;
class QListWidgetItem;
class QSettings;
class QTemporaryDir;
class QTreeWidgetItem;
class QzenApplicationInterface;
class QzenTypeCacheInterface;
namespace QzenGdsAgent {
struct PushServerDetails;
class PendingRemoval;
}
class UaPkiCertificate;

class QzenGDSConfigWidget : public QWidget,
                            public QzenDocumentWidgetInterface,
                            public QzenTraceCBInterface,
                            public QzenSettingsCBInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    // Item data of the navigation tree and of the list entries.
    enum Role {
        PageRole = Qt::UserRole,
        ApplicationIdRole = Qt::UserRole + 1,
        CertificateGroupRole = Qt::UserRole + 2,
        ItemRole = Qt::UserRole + 4, // on list entries: the key of the item they stand for
        GroupKindRole = Qt::UserRole + 5, // on certificate group items: their QzenGdsGroupKind
        GroupKeyRole = Qt::UserRole + 7,
        PushModelRole = Qt::UserRole + 8, // on application objects of the extension: of the push type
        KeyRole = Qt::UserRole + 9 // on navigation items: a key never given twice
    };

    explicit QzenGDSConfigWidget(
        QzenApplicationInterface* app, QWidget* parent = nullptr, const QString& agentSettingsFile = QString());
    ~QzenGDSConfigWidget() override;

    void saveDocument(QSettings*) override { }
    void restoreDocument(QSettings*, const QMap<int, int>&) override { }

    void trace(int kind, const QString& text) override;
    QSettings* createSettings() override { return nullptr; }
    void deleteSettings(QSettings*) override { }
    QVariant settingValue(QSettings* settings, const QString& key) override;
    void setSettingValue(QSettings* settings, const QString& key, const QVariant& value) override;

    void sessionStatusChanged(uint projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    void serverRemoved(uint projectServerId);
    void serverModelChanged(uint projectServerId, const UaNodeId& node, OpcUa_Byte change);

    // The session callback of the servers the flows register (any thread): it logs their status
    // changes and connect errors and asks whether to ignore a client-side one. It outlives the
    // document while a flow holds it.
    std::shared_ptr<UaClientSdk::UaSessionCallback> sessionCallback() const { return m_sessionCallback; }

    // The overview lists: the first entries at once, the rest in later turns of the event loop
    // (overviewFilled() when complete). Return the branch's item count.
    int fillRegisteredOverview();
    int fillPushServerOverview();
    // Drops everything read from the GDS: the four GDS branches and the lists pointing into them.
    void clearGdsData();
    // Rebuilds the "Server Push" items from the agent settings file (read on the worker, the items
    // added in batches; pushServersChanged() when done).
    void fillPushServers();
    // Refreshes the pending lists page (pendingShown() when done).
    void showPendingLists();
    // How "Show Certificate..." opens the certificate file (default: the desktop's handler).
    void setOpenFileHandler(std::function<void(const QString&)> open) { m_openFile = std::move(open); }
    // The view's private folder of shown certificates; empty until the first is shown.
    QString tempPath() const;
    int gdsTypesNamespace() const { return m_nsTypes; }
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

protected:
    void showEvent(QShowEvent* event) override;

signals:
    void sigSessionStatusChanged(uint projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    // The GDS branches were filled (after a refresh), or a flow of the document ended.
    void gdsLoaded();
    void flowFinished(const QzenGdsPushResult& result);
    void pushServersChanged();
    // An overview list holds all entries of its branch.
    void overviewFilled(QListWidget* list);
    // The certificate group page got its types and trust list.
    void groupShown();
    // The record page of an application object was filled.
    void applicationShown();
    void pendingShown();
    // The push server page got its entry.
    void pushServerShown();
    // A command of a page (renew, invalidate, show certificate, GDS model, pending list) ended.
    void commandDone(const UaStatus& status);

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
    void sltShowCertClicked();
    void sltUpdateAppClicked();
    void sltStartRenewClicked();
    void sltInvalidateOldCaClicked();
    void sltGDSModelClicked(bool checked);
    void sltPendAppClicked(bool checked);
    void sltPendReqClicked(bool checked);
    void sltAppAcceptClicked();
    void sltAppRejectClicked();
    void sltReqAcceptClicked();
    void sltReqRejectClicked();

private:
    void setCurrentServer(int projectServerId);
    void fillServerComboBox();
    void refreshGds();
    // Only the registered applications, read again.
    void loadApplications();
    void applyContents(const QzenGdsContents& contents);
    void fillApplications(const QzenGdsContents& contents);
    QTreeWidgetItem* addItem(QTreeWidgetItem* parent, const QString& text, const char* icon, QWidget* page);
    void showRecord(const OpcUaGds::ApplicationRecordDataType& record);
    // The record shown in the value dialog, written back with UpdateApplication on OK.
    void editApplicationRecord(QzenTypeCacheInterface* types, const UaNodeId& dataType,
        const OpcUaGds::ApplicationRecordDataType& shown, quint64 generation);
    // The record of the current application item read again after an update.
    void reshowApplication(const UaNodeId& updated);
    // The project server's type cache, or one of the document's own over the GDS session.
    QzenTypeCacheInterface* recordTypes();
    void showPushModel(bool push);
    void setPushConfigVisible(bool visible);
    bool ignoreExtension() const;
    // Asks for one of the current group's certificate types; false when cancelled.
    bool selectCertificateType(UaNodeId* type);
    // After a question: true when the GDS data it was asked about is still shown (no other server,
    // no refill, no lost session meanwhile); otherwise logs that nothing was sent.
    bool stillShown(quint64 generation);
    // The tree item with the key; null when it is gone.
    QTreeWidgetItem* itemByKey(qulonglong key) const;
    // Calls an extension method on the object; `done` gets the result while the document lives.
    void callExtension(const UaNodeId& object, unsigned method, const QVector<UaVariant>& inputs,
        std::function<void(const QzenGdsCallResult&)> done);
    void setGdsModel(bool push, const UaNodeId& applicationObject, std::function<void(const UaStatus&)> done);
    // The SetGdsModel arguments; for push the user is asked for them first (false when cancelled).
    bool gdsModelInputs(bool push, QVector<UaVariant>* inputs);
    void callSetGdsModel(
        const UaNodeId& applicationObject, const QVector<UaVariant>& inputs, std::function<void(const UaStatus&)> done);
    // Accept or Reject of the selected entries of a pending list.
    void pendingAction(QTreeWidget* tree, unsigned method, const char* name);
    // Switches a pending list on or off at the GDS; refused, the box shows `gdsMode` again.
    void setPendingMode(QCheckBox* box, bool* gdsMode, unsigned method, const QString& methodName, bool checked);
    void showApplication(QTreeWidgetItem* item);
    void showCertificateGroup(QTreeWidgetItem* item);
    void showPushServerPage(QTreeWidgetItem* item);
    void showPushServerDetails(const QzenGdsAgent::PushServerDetails& details);
    // An agent time text in local time, in the locale's short form with seconds and milliseconds.
    QString agentTimeText(const QString& isoText) const;
    // A flow of "Add Server" ended: a new one may start.
    void endFlow(const QzenGdsPushResult& result);
    // The request with this document's agent file, PKI folders and session callback.
    QzenGdsPushRequest completedRequest(const QzenGdsPushRequest& base) const;
    // "Push Model - GDS manages updates": the push settings asked, the registration, then
    // SetGdsModel with push. A cancelled question leaves the GDS untouched.
    void registerForGdsPush(const QzenGdsPushRequest& request);
    void activateEntry(QListWidgetItem* entry);
    qulonglong itemKey(QTreeWidgetItem* item);
    // The server entries of an overview list from the branch's children, each with the child's key and
    // its `copiedRole` data; the number of entries.
    int fillOverview(QListWidget* list, QTreeWidgetItem* branch, int copiedRole);
    void clearOverview(QListWidget* list);
    // The lines of a flow: those about the GDS with the current server.
    void logFlow(const QVector<QzenGdsLogLine>& lines);
    QTreeWidgetItem* addFixed(QTreeWidgetItem* parent, const QString& text, QWidget* page);

    QzenApplicationInterface* m_app;
    QzenPluginLog m_log;
    QzenGdsConfigForm m_form;
    // Over m_ownTypesSession; a read under way keeps the one it uses.
    std::shared_ptr<QzenTypeCacheInterface> m_ownTypes;
    UaClientSdk::UaSession* m_ownTypesSession = nullptr;
    QzenGdsService m_service;
    std::shared_ptr<UaClientSdk::UaSessionCallback> m_sessionCallback;
    int m_currentServerId = -1;
    bool m_gdsShown = false;
    quint64 m_gdsGeneration = 0; // counts the clears of the GDS data: a question's answer checks it
    int m_nsGds = -1;
    // Folders reported changed while the GDS is read (not yet shown): the reading may predate them.
    QVector<UaNodeId> m_changedWhileLoading;
    int m_nsTypes = 0;
    // Made on first use, readable by the owner only, removed with the view.
    std::unique_ptr<QTemporaryDir> m_tempDir;
    bool m_groupLoading = false;
    bool m_groupCommandRunning = false; // a command of the group page awaits its answer: no second one
    bool m_pendingActionRunning = false; // Accept or Reject of a pending list awaits its answer
    // The pending list modes the GDS reported or took: a refused switch shows them again, also when
    // the box was clicked again before the answer.
    bool m_gdsApplicationPendingMode = false;
    bool m_gdsRequestPendingMode = false;
    QVector<UaNodeId> m_groupTypes; // the certificate types of the group shown
    bool m_groupTypesRead = false;
    std::function<void(const QString&)> m_openFile;
    quint64 m_pushServerLoad = 0; // the fill of "Server Push" whose result is awaited
    QHash<QListWidget*, quint64> m_overviewFills; // per overview list: its current fill
    OpcUaGds::ApplicationRecordDataType m_shownRecord; // the record of the application shown
    bool m_recordShown = false; // its record was read: only then can it be updated
    bool m_updatingApplication = false; // "Update Application..." under way: no second one
    bool m_addingServer = false; // "Add Server" asks or its work runs: no second one
    bool m_removingPushServer = false; // "Remove Application" of a push server under way
    std::weak_ptr<QzenGdsAgent::PendingRemoval> m_removal; // "Remove Application" under way: no second one
    quint64 m_pushPageLoad = 0; // the push server page whose entry is awaited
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
};
