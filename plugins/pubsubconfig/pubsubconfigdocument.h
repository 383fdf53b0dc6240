// The "PubSub Config View" document: the network view and the configuration view of the project's
// configurations in two tabs, the property page of the current item with its OK/Cancel box, and an
// address-space panel beside the pages when the main window's dock is hidden.
#pragma once

#include "pubsubconfigpagebase.h"
#include "pubsubconfigproject.h"

#include <app/qzendocumentwidgetinterface.h>
#include <app/qzenpluginlog.h>
#include <app/qzenworker.h>

#include <QMap>
#include <QMessageBox>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QDialogButtonBox;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QzenApplicationInterface;
class QzenPubSubConfigPlugin;
class QzenPubSubConfigurationsPage;

class QzenPubSubConfigDocument : public QWidget, public QzenDocumentWidgetInterface, public QzenPubSubConfigOwner
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    QzenPubSubConfigDocument(QzenApplicationInterface* app, QzenPubSubConfigPlugin* plugin, QWidget* parent = nullptr);
    ~QzenPubSubConfigDocument() override;

    // QzenPubSubConfigOwner
    QWidget* ownerWidget() const override { return const_cast<QzenPubSubConfigDocument*>(this); }
    QzenApplicationInterface* application() const override { return m_app; }
    QzenWorker* worker() const override { return const_cast<QzenWorker*>(&m_worker); }

    // QzenDocumentWidgetInterface
    void saveDocument(QSettings* settings) override;
    QString unsavedParts() const override { return m_unsavedParts; }
    void projectNotSaved() override;
    // Restores all configurations before it returns.
    void restoreDocument(QSettings* settings, const QMap<int, int>& serverMap) override;
    // Restores the configurations in parts, a few milliseconds a turn of the event loop; the document
    // takes no input meanwhile. A save, a server's change and a later restore finish it first.
    void restoreDocumentFromKeys(QSettings* settings, const QzenDocumentKeys& keys,
                                 const QMap<int, int>& serverMap) override;
    bool isRestoring() const;
    void finishRestore();

    QzenPubSubConfigProject* project() const { return m_project.get(); }
    QTreeWidget* networkTree() const { return m_treeNew; }
    QTreeWidget* configurationTree() const { return m_treeOld; }
    QTabWidget* tabWidget() const { return m_tabWidget; }
    QDialogButtonBox* buttonBox() const { return m_buttonBox; }
    QStackedWidget* pageStack() const { return m_stack; }
    QzenPubSubAbstractPage* currentPage() const { return m_currentPage; }
    // The page shown for an item type; null for types without a property page (yet).
    QzenPubSubAbstractPage* pageForType(int itemType) const { return m_pages.value(itemType); }
    QzenPubSubConfigurationsPage* configurationsPage() const { return m_configurationsPage; }
    QTreeWidget* currentTree() const;

    void setCurrentPage(QzenPubSubAbstractPage* page);
    void loadPageForItem(QTreeWidgetItem* item);
    bool isPageModified(QTreeWidgetItem* item) const;
    void clearPageModified(QTreeWidgetItem* item);
    void markItemModified(QTreeWidgetItem* item);
    void markConfigurationModified(PubSubConfigurationData* configuration);
    void clearConfigurationModified(PubSubConfigurationData* configuration);
    // The configuration's name, with "*" when modified, on its items of the shown tree.
    void labelConfigurationItems(PubSubConfigurationData* configuration, bool modified);
    void rebuildTree();
    void showAddressSpace(PubSubConfigurationData* configuration);
    bool isAddressSpaceShown() const;

    void onSessionStatusChanged(quint32 projectServerId, int status);
    void onServerRemoved(quint32 projectServerId);
    void onDockWidgetsToggled(bool docksVisible);

    bool eventFilter(QObject* object, QEvent* event) override;

public slots:
    void sltContextMenu(const QPoint& point);
    void sltTreeDoubleClicked(QTreeWidgetItem* item);
    void sltToolButtonClicked();
    void sltCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void fixTreeWidgetSelection();
    void sltCurrentTabChanged(int index);
    void sltSaveToFile(QTreeWidgetItem* item);
    void sltSaveToFile() { saveToFile(nullptr); }
    void sltWriteToServer(QTreeWidgetItem* item);
    void sltWriteToServer() { writeToServer(nullptr); }
    void sltShowConfiguration(PubSubConfigurationData* configuration);
    void sltShowConfiguration() { sltShowConfiguration(nullptr); }
    void sltModified();
    void sltReload();
    // Applies the current page for item (the current item when null); false when item's tree was
    // built anew meanwhile (a question of the page runs events), so that item is gone.
    bool sltOk(QTreeWidgetItem* item);
    void sltOk() { sltOk(nullptr); }
    void sltCancel();
    void sltChanged();
    void sltAddDomainMulticast(QTreeWidgetItem* item);
    void sltAddDomainMulticast();
    void sltAddDomainMqtt(QTreeWidgetItem* item);
    void sltAddDomainMqtt();
    void sltAddDomainOthers(QTreeWidgetItem* item);
    void sltAddDomainOthers();
    void sltAddApp(QTreeWidgetItem* item);
    void sltAddApp();
    void sltAddPubDataSet(QTreeWidgetItem* item);
    void sltAddPubDataSet();
    void sltAddSubDataSet(QTreeWidgetItem* item);
    void sltAddSubDataSet();
    void sltRemoveItem(QTreeWidgetItem* item);
    void sltRemoveItem();

public:
    // Tool button actions on whole configurations (types 1 to 3).
    void newConfiguration(QTreeWidgetItem* root);
    void loadConfigurationFromFile(QTreeWidgetItem* root);
    void loadConfigurationFromServer(QTreeWidgetItem* root);
    // Adds of the configuration view (tool button types 7 to 11).
    void addConnection(QTreeWidgetItem* item);
    void addReaderGroup(QTreeWidgetItem* item);
    void addWriterGroup(QTreeWidgetItem* item);
    void addDataSetReader(QTreeWidgetItem* item);
    void addDataSetWriter(QTreeWidgetItem* item);

private:
    void buildForm();
    void saveToFile(QTreeWidgetItem* item);
    void writeToServer(QTreeWidgetItem* item);
    // The item given, else the current item of the configuration view, with its configuration.
    PubSubConfigurationData* configurationOfAction(QTreeWidgetItem** item) const;
    void setItemName(QTreeWidgetItem* item, PubSubConfigurationData* configuration);
    void addConfigurationItem(QTreeWidgetItem* root, PubSubConfigurationData* configuration);
    void addDomain(QTreeWidgetItem* folder, const QString& url, int transportProfile);
    void makeCurrent(QTreeWidget* tree, QTreeWidgetItem* item);
    // A reader of the writer's data set in the group; null when the group refuses it.
    PubSubBase::DataSetReader* createReaderFromWriter(PubSubBase::DataSetWriter* writer, PubSubBase::ReaderGroup* group);
    QString domainName() const;
    void continueRestore();
    void restored();
    // The tree on view built anew; false when the user kept unapplied edits (nothing rebuilt then).
    bool rebuildShownTree(bool keepSelection);
    void rebuildReplacedTree(QTreeWidget* tree);
    // A reload let go of the configuration's records: the tree is rebuilt; a page keeps its edits of
    // an element of another configuration.
    void reloadReleased(PubSubConfigurationData* configuration, bool replaced);
    // After a removal or a reload: when the page of the tree's current item holds edits (and `keep`
    // allows them), the tree is rebuilt on that item's element with the page and its edits kept;
    // false (the tree left for a rebuild) when there were none or that element went.
    bool keepEditsOver(QTreeWidget* tree, const std::function<bool(QTreeWidgetItem*)>& keep = {});
    // A server's configuration came: the tree on view shows it, around a page's edits if any.
    void showArrivedConfiguration();
    // The tree's items made anew from the project (into an empty tree); its roots.
    QList<QTreeWidgetItem*> buildTree(QTreeWidget* tree);
    // Expanded to the first level, on item (the first item when null).
    void showTree(QTreeWidget* tree, QTreeWidgetItem* item);
    // The question about the current page's edits ("Changes not applied").
    QMessageBox::StandardButton askAboutEdits();
    bool settleEdits(QTreeWidgetItem* item);
    // The item an apply runs for; after a rebuild during the apply, looked up again (null when gone).
    QTreeWidgetItem* applyItem() const;

    QzenApplicationInterface* m_app;
    QzenPubSubConfigPlugin* m_plugin;
    // The server calls of the document's configurations; closed first when the document goes.
    QzenWorker m_worker;
    QzenPluginLog m_log;
    // Loads from a server started by the load action, by server; alive until their result was
    // handled or dropped.
    QMap<quint32, std::weak_ptr<void>> m_serverLoads;
    bool m_expertMode = false;
    bool m_suppressApplyPrompt = false;
    // The user is asked about a page's edits; a server's configuration arrived meanwhile.
    bool m_askingAboutEdits = false;
    bool m_arrivedWhileAsked = false;
    // The tree that the last tab change built; a change to the same tab rebuilds it in place.
    QTreeWidget* m_shownTree = nullptr;
    bool m_restoreQueued = false;
    // The configurations the last project save could not encode.
    QString m_unsavedParts;
    // The configurations whose "*" the last project save took away.
    QList<PubSubConfigurationData*> m_savedToProject;
    std::unique_ptr<QzenPubSubConfigProject> m_project;
    bool m_addressSpaceDockHidden = false;
    QPointer<QzenPubSubAbstractPage> m_currentPage;
    // The item an apply runs for, its element and the builds of its tree and the project's drops
    // when it began: a rebuild meanwhile deletes the item.
    QTreeWidgetItem* m_applyItem = nullptr;
    QTreeWidget* m_applyTree = nullptr;
    int m_applyType = 0;
    void* m_applyObject = nullptr;
    quint64 m_applyBuilds = 0;
    quint64 m_applyDrops = 0;
    // Times each tree was built; its items of an earlier build are deleted.
    QHash<const QTreeWidget*, quint64> m_treeBuilds;
    QMap<QObject*, int> m_addressSpaceViews;

    QTabWidget* m_tabWidget = nullptr;
    QTreeWidget* m_treeNew = nullptr;
    QTreeWidget* m_treeOld = nullptr;
    QStackedWidget* m_stack = nullptr;
    QDialogButtonBox* m_buttonBox = nullptr;
    QStackedWidget* m_addressSpaceStack = nullptr;
    QWidget* m_configurationViewTab = nullptr;
    QzenPubSubConfigurationsPage* m_configurationsPage = nullptr;
    QMap<int, QzenPubSubAbstractPage*> m_pages;
    QMap<int, int> m_stackIndexOfType;
};
