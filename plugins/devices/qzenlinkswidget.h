// The editor of one link folder of the gateway: its group settings, two browse views from which
// links are made by drag and drop, the link list with live values, and the folder's methods. Every
// change is sent inside the folder's edit mode; the server calls run on the editor's worker.
#pragma once

#include "qzendeviceswidgetbase.h"
#include <uawidgets/qzenkeptnumbers.h>

#include <uabase/uavariant.h>

#include <QAbstractItemModel>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QVector>

#include <atomic>
#include <memory>

class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QTreeView;
class QzenDeviceAddressSpaceModel;
class QzenLinksModel;
class QzenToolBox;

class QzenLinksWidget : public QzenDevicesWidgetSubscription
{
    Q_OBJECT
public:
    enum ChangeFlag : quint8 { SettingsChanged = 1, LinksChanged = 2 };
    enum LinkProperty { LinkStatus, WriteStatus, SourceValue };

    // What a reading of the folder found (filled on the worker).
    struct FolderContent {
        bool ok = false;
        // AddLinksActive, DefaultDeadband, DefaultSamplingInterval, MasterStatus, EditMode
        UaNodeId parameterNodeIds[5];
        UaNodeId methodNodeIds[6]; // AddDaLink, AddLinkFolder, CSVExport, CSVImport, Modify, Remove
        UaNodeId editModeMethodNodeIds[3]; // BeginEditMode, AbortEditMode, EndEditMode
    };
    // The group settings read; a field is taken only when its flag is set.
    struct GroupSettings {
        bool haveName = false, haveActive = false, haveDeadband = false, haveSampling = false;
        QString name;
        bool addLinksActive = false;
        double deadband = 0;
        double samplingInterval = 0;
    };

    QzenLinksWidget(QzenApplicationInterface* application, QWidget* parent = nullptr, QzenWorker* worker = nullptr);
    ~QzenLinksWidget() override;

    void setNode(
        const UaNodeId& nodeId, int elementKind, const QStringList& namespaceUris, quint32 projectServerId) override;
    void refresh() override;
    void setActive(bool active, bool forget) override;
    void serverModelChanged(const UaNodeId& nodeId, uchar verb) override;
    void dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& dataNotifications,
        const UaDiagnosticInfos& diagnosticInfos) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The defaults of new links, as the form shows them.
    double defaultSamplingInterval() const;
    double defaultDeadband() const;
    bool defaultActive() const;

    QzenApplicationInterface* application() const { return m_application; }
    QzenLinksModel* linksModel() const { return m_linksModel; }
    QzenDeviceAddressSpaceModel* addressSpaceModel() const { return m_addressSpaceModel; }
    QTreeView* browseView(int which) const { return which == 1 ? m_treeView1 : m_treeView2; }
    QTreeView* linkListView() const { return m_treeViewLinkList; }
    QPushButton* applyButton() const { return m_btnApply; }
    QPushButton* cancelButton() const { return m_btnCancel; }
    QzenToolBox* toolBox() const { return m_toolBox; }
    quint8 changeFlags() const { return m_changeFlags; }
    UaNodeId folderNodeId() const { return m_folderNodeId; }
    // The link items' client handles in request order, for tests and diagnostics.
    QVector<quint32> linkClientHandles() const;

signals:
    // A reading of the folder finished; ok false when the folder could not be read.
    void folderRead(bool ok);
    void applyFinished(bool ok);
    // Add Child Folder or Remove this folder finished.
    void folderMethodFinished(bool ok);
    // The group settings were read and shown.
    void settingsShown();
    // The master status field changed from a data change.
    void masterStatusShown();

public slots:
    void sltApply();
    void sltCancel();
    void sltCSVImport();
    void sltCSVExport();
    void sltAddLinkFolder();
    void sltRemove();
    void sltSettingsChanged();
    void sltLinkModelChanged();
    void sltRebrowseAddressSpace1();
    void sltRebrowseAddressSpace2();
    void sltSetActive();
    void sltSetInactive();
    void sltSetSamplingInterval();
    void sltSetDeadband();
    void sltDeleteLinks();

protected:
    std::shared_ptr<QzenDevicesItems> items() const override { return m_items; }

private:
    struct MonitoredLink {
        UaNodeId linkNode;
        UaNodeId nodes[3]; // LinkStatus, WriteStatus, SourceValue
    };
    // The link and master status items: shared with the worker and the SDK's threads (under the
    // mutex), held by the editor and its work.
    struct LinkItems : QzenDevicesItems {
        explicit LinkItems(QzenApplicationInterface* application) : application(application) { }
        // Items for the links known (none before the links were read) and the master status.
        void create(UaClientSdk::UaSubscription* subscription, UaClientSdk::ServiceSettings& settings,
            quint32 projectServerId) override;
        void remove(UaClientSdk::UaSession& session, UaClientSdk::UaSubscription* subscription,
            UaClientSdk::ServiceSettings& settings, quint32 projectServerId) override;

        QzenApplicationInterface* const application;
        mutable QMutex mutex;
        quint32 nextClientHandle = 0;
        quint32 masterStatusClientHandle = 0;
        quint32 masterStatusMonitoredItemId = 0;
        bool masterStatusCreated = false;
        QMap<quint32, quint32> linkItemIds;
        QMap<quint32, QPair<UaNodeId, int>> linkItemTargets; // client handle -> (link node, LinkProperty)
        QVector<MonitoredLink> monitoredLinks;
        UaNodeId masterStatusNode;
        bool monitoredLinksKnown = false;
        // Of the folder reading shown last; read by the worker.
        std::atomic<quint64> generation{0};
    };

    void readFolder(bool rebuildAddressSpace);
    void releaseModels(bool rebuildAddressSpace);
    void setApplying(bool applying);
    void readGroupSettings();
    void showFolder(const FolderContent& content, const GroupSettings& settings, bool rebuildAddressSpace);
    void showGroupSettings(const GroupSettings& settings);
    void updateButtons();
    void linksReloaded();
    QModelIndexList selectedLinkRows() const;
    void setPropertyOfSelected(int propertyRow, const QString& title, const QString& label, double minimum);
    void applyDataChange(quint32 handle, const UaVariant& value, quint32 status);

    QStringList m_namespaceUris;
    UaNodeId m_folderNodeId;
    // Whose content the editor shows (set by a read that succeeded).
    UaNodeId m_shownFolder;
    quint32 m_shownServer = 0;
    bool m_shown = false;
    QVector<UaNodeId> m_parameterNodeIds;
    QVector<UaNodeId> m_methodNodeIds;
    QVector<UaNodeId> m_editModeMethodNodeIds;
    QzenDeviceAddressSpaceModel* m_addressSpaceModel = nullptr;
    QzenLinksModel* m_linksModel = nullptr;

    const std::shared_ptr<LinkItems> m_items;

    quint8 m_changeFlags = 0;
    // Counts the user's settings edits: a read answered after a newer edit leaves the form alone.
    quint64 m_settingsEdits = 0;
    bool m_active = false;
    // An Apply runs: the form and the links take no edits until its answer is shown.
    bool m_applying = false;

    QAction* m_actionRebrowse1;
    QAction* m_actionRebrowse2;
    QAction* m_actionSetActive;
    QAction* m_actionSetInactive;
    QAction* m_actionSetSamplingInterval;
    QAction* m_actionSetDeadband;
    QAction* m_actionDeleteLinks;

    QzenToolBox* m_toolBox;
    QLineEdit* m_lineEditGroupName;
    QCheckBox* m_checkBoxAddLinksActive;
    QDoubleSpinBox* m_spinBoxDefaultSamplingInterval;
    QLineEdit* m_lineEditMasterStatus;
    QDoubleSpinBox* m_spinBoxDefaultDeadband;
    QzenKeptNumbers m_keptSettings;
    QTreeView* m_treeView1;
    QTreeView* m_treeView2;
    QTreeView* m_treeViewLinkList;
    QPushButton* m_btnCSVImport;
    QPushButton* m_btnCSVExport;
    QPushButton* m_btnAddLinkFolder;
    QPushButton* m_btnRemove;
    QPushButton* m_btnApply;
    QPushButton* m_btnCancel;
};
