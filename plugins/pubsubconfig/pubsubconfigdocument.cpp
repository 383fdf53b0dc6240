#include "pubsubconfigdocument.h"

#include "pubsubconfigpage_configuration.h"
#include "pubsubconfigpage_configurations.h"
#include "pubsubconfigpagebase.h"
#include "pubsubconfigpages.h"
#include "pubsubconfigtree.h"
#include "constants.h"
#include "qzenpubsubconfigplugin.h"

#include <app/qzenapplicationinterface.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QScopedValueRollback>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <utility>

using namespace PubSubBase;
using PubSubTree::ancestor;
using PubSubTree::itemObject;
using PubSubTree::itemType;

namespace {

// The GUI thread's time for one part of a restore.
const qint64 RestorePartNanoseconds = 4000000;
// Duplicate publisher ids a restore found that are asked about; the rest are only logged.
const int AskedDuplicateReports = 10;

// Stack index and object name of the page of each item type.
struct PageSlot {
    int itemType;
    const char* objectName;
};
const PageSlot pageSlots[] = {
    {NoItem, "page_empty"},     {ConfigurationsItem, "page_configurations"},
    {ConfigurationItem, "page_config"}, {ConnectionItem, "page_connection"},
    {ReaderGroupItem, "page_rg"},  {WriterGroupItem, "page_wg"},
    {DataSetReaderItem, "page_dsr"}, {DataSetWriterItem, "page_dsw"},
    {DomainItem, "page_domain"}, {AppItem, "page_app"},
    {PubDataSetItem, "page_pubdata"}, {SubDataSetItem, "page_subdata"},
};

// How many levels above an item of the type its configuration item lies; -1 for none.
int configurationLevel(int type)
{
    switch (type)
    {
    case ConfigurationItem: return 0;
    case ConnectionItem: return 1;
    case ReaderGroupItem:
    case WriterGroupItem: return 3;
    case DataSetReaderItem:
    case DataSetWriterItem: return 4;
    default: return -1;
    }
}

// The configuration's own item and its applications' items below `item`, in pre-order.
void findConfigurationItems(QTreeWidgetItem* item, const PubSubConfigurationData* configuration,
                            QList<QTreeWidgetItem*>& found)
{
    for (int i = 0; i < item->childCount(); ++i)
    {
        QTreeWidgetItem* child = item->child(i);
        const int type = itemType(child);
        const PubSubApp* app = type == AppItem ? itemObject<PubSubApp>(child) : nullptr;
        if ((type == ConfigurationItem && itemObject<PubSubConfigurationData>(child) == configuration) ||
            (app && app->configuration == configuration))
            found.append(child);
        findConfigurationItems(child, configuration, found);
    }
}

QMessageBox::StandardButton askApply()
{
    return QzenQuestions::instance()->message(
        nullptr, QMessageBox::Question,
        QCoreApplication::translate("QzenPubSubConfigDocument", "Changes not applied"),
        QCoreApplication::translate("QzenPubSubConfigDocument",
                                    "Do you want to Apply or Discard the changes or return to the previous selection?"),
        QMessageBox::Apply | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Apply);
}

} // namespace

QzenPubSubConfigDocument::QzenPubSubConfigDocument(QzenApplicationInterface* app, QzenPubSubConfigPlugin* plugin,
                                                   QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_plugin(plugin)
    , m_worker(app)
    , m_log(QLatin1String(QzenPubSubConfigKey::LogSource))
{
    Q_INIT_RESOURCE(pubsubconfig); // resources of a static library are linked only when named
    PubSubTree::registerTypes();
    m_expertMode = m_app && m_app->setting(QLatin1String(QzenPubSubConfigKey::ExpertMode), false).toBool();
    m_project = std::make_unique<QzenPubSubConfigProject>(this);
    m_project->setDocument(this);
    m_project->setModifiedHandler([this](PubSubConfigurationData* configuration, bool modified) {
        if (modified)
            markConfigurationModified(configuration);
        else
            clearConfigurationModified(configuration);
    });
    m_project->setReleasedHandler([this](PubSubConfigurationData* configuration, bool replaced) {
        reloadReleased(configuration, replaced);
    });
    buildForm();

    connect(m_buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
            static_cast<void (QzenPubSubConfigDocument::*)()>(&QzenPubSubConfigDocument::sltOk));
    connect(m_buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
            &QzenPubSubConfigDocument::sltCancel);

    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it)
    {
        QzenPubSubAbstractPage* page = it.value();
        page->setProject(m_project.get());
        page->setApplicationInterface(m_app);
        connect(page, &QzenPubSubAbstractPage::modified, this, &QzenPubSubConfigDocument::sltModified);
        if (auto* configurationPage = qobject_cast<QzenPubSubConfigurationPage*>(page))
        {
            connect(configurationPage, &QzenPubSubConfigurationPage::saveToFile, this,
                    static_cast<void (QzenPubSubConfigDocument::*)()>(&QzenPubSubConfigDocument::sltSaveToFile));
            connect(configurationPage, &QzenPubSubConfigurationPage::writeToServer, this,
                    static_cast<void (QzenPubSubConfigDocument::*)()>(&QzenPubSubConfigDocument::sltWriteToServer));
            connect(configurationPage, &QzenPubSubConfigurationPage::showConfiguration, this,
                    static_cast<void (QzenPubSubConfigDocument::*)()>(&QzenPubSubConfigDocument::sltShowConfiguration));
        }
    }
    connect(m_configurationsPage, &QzenPubSubConfigurationsPage::configsChanged, this,
            &QzenPubSubConfigDocument::sltReload);
    connect(m_configurationsPage, &QzenPubSubConfigurationsPage::saveToFile, this,
            static_cast<void (QzenPubSubConfigDocument::*)(QTreeWidgetItem*)>(&QzenPubSubConfigDocument::sltSaveToFile));

    m_treeNew->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_treeOld->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The network view's folders carry tool buttons too: both trees size the button columns alike.
    for (int column = 1; column < 4; ++column)
    {
        m_treeOld->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        m_treeNew->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    m_treeNew->installEventFilter(this);
    m_treeNew->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_treeNew, &QWidget::customContextMenuRequested, this, &QzenPubSubConfigDocument::sltContextMenu);
    connect(m_treeNew, &QTreeWidget::itemDoubleClicked, this, &QzenPubSubConfigDocument::sltTreeDoubleClicked);

    QDockWidget* dock = m_app ? m_app->addressSpaceDockWidget() : nullptr;
    m_addressSpaceDockHidden = !dock || !dock->isVisible();

    connect(m_treeOld, &QTreeWidget::currentItemChanged, this, &QzenPubSubConfigDocument::sltCurrentItemChanged);
    connect(m_treeNew, &QTreeWidget::currentItemChanged, this, &QzenPubSubConfigDocument::sltCurrentItemChanged);
    connect(m_tabWidget, &QTabWidget::currentChanged, this, &QzenPubSubConfigDocument::sltCurrentTabChanged);

    if (!(m_app && m_app->setting(QLatin1String(QzenPubSubConfigKey::EnableConfigurationViewTab), false).toBool()))
        m_tabWidget->removeTab(1);

    for (int type : {ConnectionItem, WriterGroupItem, DataSetReaderItem, DataSetWriterItem})
        if (QzenPubSubAbstractPage* page = m_pages.value(type)) page->setExpertMode(m_expertMode);

    // Configurations of servers connected already are read on the servers' workers and join later.
    if (m_app)
    {
        for (quint32 id : m_app->projectServerIds())
            m_project->serverConnected(id, [this](PubSubConfigurationData*) {
                sltCurrentTabChanged(m_tabWidget->currentIndex());
            });
    }

    m_treeNew->expandToDepth(0);
    m_treeOld->expandToDepth(0);
    sltCurrentTabChanged(0);
}

QzenPubSubConfigDocument::~QzenPubSubConfigDocument()
{
    // No transfer result comes back into the parts that go now.
    m_worker.close();
    disconnect(m_treeOld, nullptr, this, nullptr);
    disconnect(m_treeNew, nullptr, this, nullptr);
    for (QzenPubSubAbstractPage* page : m_pages) page->clearObjects();
    m_treeNew->clear();
    m_treeOld->clear();
    m_project.reset();
}

void QzenPubSubConfigDocument::buildForm()
{
    setObjectName(QStringLiteral("PubSubConfigDocument"));
    resize(841, 903);
    setMinimumSize(0, 0);
    setWindowTitle(QStringLiteral("PubSubConfigDocument"));
    auto* layout = new QVBoxLayout(this);
    auto* splitter2 = new QSplitter(Qt::Horizontal, this);
    splitter2->setObjectName(QStringLiteral("splitter_2"));
    layout->addWidget(splitter2);

    m_tabWidget = new QTabWidget(splitter2);
    m_tabWidget->setObjectName(QStringLiteral("tabWidget"));
    m_tabWidget->setTabPosition(QTabWidget::South);
    auto makeTree = [](QWidget* tab, const char* name, int columns) {
        auto* tabLayout = new QVBoxLayout(tab);
        auto* tree = new QTreeWidget(tab);
        tree->setObjectName(QLatin1String(name));
        tree->setColumnCount(columns);
        QStringList headers;
        for (int i = 1; i <= columns; ++i) headers << QString::number(i);
        tree->setHeaderLabels(headers);
        tree->header()->setVisible(false);
        tree->header()->setMinimumSectionSize(0);
        tree->header()->setStretchLastSection(false);
        tabLayout->addWidget(tree);
        return tree;
    };
    auto* tabNew = new QWidget;
    tabNew->setObjectName(QStringLiteral("tab_new"));
    m_treeNew = makeTree(tabNew, "treeWidget_new", 4);
    m_configurationViewTab = new QWidget;
    m_configurationViewTab->setObjectName(QStringLiteral("tab_old"));
    m_treeOld = makeTree(m_configurationViewTab, "treeWidget_old", 4);
    m_tabWidget->addTab(tabNew, tr("Network View"));
    m_tabWidget->addTab(m_configurationViewTab, tr("Configuration View"));
    m_tabWidget->setCurrentIndex(0);

    auto* splitter = new QSplitter(Qt::Horizontal, splitter2);
    splitter->setObjectName(QStringLiteral("splitter"));
    auto* pageArea = new QWidget(splitter);
    pageArea->setObjectName(QStringLiteral("pageAres"));
    auto* pageLayout = new QVBoxLayout(pageArea);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(pageArea);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, pageArea);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    pageLayout->addWidget(m_stack);
    pageLayout->addWidget(m_buttonBox);
    m_addressSpaceStack = new QStackedWidget(splitter);
    m_addressSpaceStack->setObjectName(QStringLiteral("addressSpace_stackedWidget"));
    m_addressSpaceStack->hide();

    for (const PageSlot& slot : pageSlots)
    {
        QWidget* page = nullptr;
        if (slot.itemType == ConfigurationsItem)
        {
            m_configurationsPage = new QzenPubSubConfigurationsPage;
            page = m_configurationsPage;
        }
        else if (slot.itemType != NoItem)
        {
            if (QzenPubSubAbstractPage* property = createPubSubConfigPage(slot.itemType))
            {
                m_pages.insert(slot.itemType, property);
                page = property;
            }
        }
        if (!page) page = new QWidget;
        page->setObjectName(QLatin1String(slot.objectName));
        m_stackIndexOfType.insert(slot.itemType, m_stack->addWidget(page));
    }
    m_stack->setCurrentIndex(1);
    m_buttonBox->hide();
    splitter2->setStretchFactor(0, 2);
    splitter2->setStretchFactor(1, 3);
    splitter2->setSizes({400, 600});
}

QTreeWidget* QzenPubSubConfigDocument::currentTree() const
{
    return m_tabWidget->currentWidget() == m_configurationViewTab ? m_treeOld : m_treeNew;
}

// ---- page protocol ------------------------------------------------------------------------------

void QzenPubSubConfigDocument::sltCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    auto* tree = qobject_cast<QTreeWidget*>(sender());
    if (!tree) tree = currentTree();
    if (previous && isPageModified(previous) && !m_suppressApplyPrompt)
    {
        const quint64 builds = m_treeBuilds.value(tree);
        const QMessageBox::StandardButton answer = askAboutEdits();
        // A reload or a removal meanwhile built the tree anew, letting go of both items and of the
        // edits of elements it replaced; the tree chose its item and page itself.
        if (m_treeBuilds.value(tree) != builds) return;
        bool stay = false;
        switch (answer)
        {
        case QMessageBox::Apply:
            // The tree built anew meanwhile chose its item and page itself.
            if (!sltOk(previous)) return;
            // A failed apply keeps the page's edits: the selection stays where they belong.
            stay = isPageModified(previous);
            break;
        case QMessageBox::Discard:
            // The edits are dropped: an item that another page shows does not reload this one.
            clearPageModified(previous);
            break;
        default:
            stay = true;
            break;
        }
        if (stay)
        {
            disconnect(tree, &QTreeWidget::currentItemChanged, this, &QzenPubSubConfigDocument::sltCurrentItemChanged);
            tree->setCurrentItem(previous);
            connect(tree, &QTreeWidget::currentItemChanged, this, &QzenPubSubConfigDocument::sltCurrentItemChanged);
            QTimer::singleShot(0, this, &QzenPubSubConfigDocument::fixTreeWidgetSelection);
            return;
        }
    }
    if (!current)
    {
        m_stack->setCurrentIndex(m_stackIndexOfType.value(NoItem));
        setCurrentPage(nullptr);
        return;
    }
    const int type = itemType(current);
    if (type == ConfigurationsItem)
    {
        m_stack->setCurrentIndex(m_stackIndexOfType.value(ConfigurationsItem));
        setCurrentPage(nullptr);
    }
    else if (QzenPubSubAbstractPage* page = m_pages.value(type))
    {
        m_stack->setCurrentWidget(page);
        setCurrentPage(page);
    }
    else
    {
        // Item types without a page show the empty page (or the placeholder of a page still to come).
        m_stack->setCurrentIndex(m_stackIndexOfType.value(m_stackIndexOfType.contains(type) ? type : NoItem));
        setCurrentPage(nullptr);
    }
    loadPageForItem(current);
}

void QzenPubSubConfigDocument::fixTreeWidgetSelection()
{
    QTreeWidget* tree = currentTree();
    QTreeWidgetItem* current = tree->currentItem();
    tree->clearSelection();
    if (current)
    {
        QSignalBlocker blocker(tree);
        tree->setCurrentItem(current);
    }
}

void QzenPubSubConfigDocument::setCurrentPage(QzenPubSubAbstractPage* page)
{
    if (m_currentPage) disconnect(m_currentPage, &QzenPubSubAbstractPage::changed, this, &QzenPubSubConfigDocument::sltChanged);
    m_currentPage = page;
    m_buttonBox->setVisible(page != nullptr);
    if (page)
    {
        connect(page, &QzenPubSubAbstractPage::changed, this, &QzenPubSubConfigDocument::sltChanged);
        m_buttonBox->setEnabled(false);
    }
}

void QzenPubSubConfigDocument::loadPageForItem(QTreeWidgetItem* item)
{
    const int type = itemType(item);
    PubSubConfigurationData* addressSpaceOf = nullptr;
    bool panel = false;
    if (type == ConfigurationsItem)
    {
        m_configurationsPage->setProject(m_app, m_project.get());
    }
    else
    {
        const int level = configurationLevel(type);
        PubSubConfigurationData* configuration =
            level >= 0 ? itemObject<PubSubConfigurationData>(ancestor(item, level)) : nullptr;
        if (QzenPubSubAbstractPage* page = m_pages.value(type))
            page->loadItem(configuration, PubSubTree::itemObjectPointer(item));
        if (type == DataSetReaderItem || type == DataSetWriterItem)
        {
            panel = true;
            addressSpaceOf = configuration;
        }
    }
    if (type == PubDataSetItem || type == SubDataSetItem)
    {
        panel = true;
        auto* app = itemObject<PubSubApp>(item->parent());
        addressSpaceOf = app ? app->configuration : nullptr;
    }
    if (panel)
        showAddressSpace(addressSpaceOf);
    else
        m_addressSpaceStack->hide();
}

bool QzenPubSubConfigDocument::isPageModified(QTreeWidgetItem* item) const
{
    QzenPubSubAbstractPage* page = m_pages.value(itemType(item));
    return page && page->isModified();
}

void QzenPubSubConfigDocument::clearPageModified(QTreeWidgetItem* item)
{
    if (QzenPubSubAbstractPage* page = m_pages.value(itemType(item))) page->clearModified();
}

bool QzenPubSubConfigDocument::sltOk(QTreeWidgetItem* item)
{
    if (!item) item = currentTree()->currentItem();
    m_applyItem = item;
    m_applyTree = item ? item->treeWidget() : nullptr;
    m_applyType = itemType(item);
    m_applyObject = item ? PubSubTree::itemObjectPointer(item) : nullptr;
    m_applyBuilds = m_treeBuilds.value(m_applyTree);
    m_applyDrops = m_project->dropCount();
    if (m_currentPage) m_currentPage->sltOk();
    const bool alive = m_treeBuilds.value(m_applyTree) == m_applyBuilds;
    // Consumed by sltModified(); a refused apply leaves no stale item behind.
    m_applyItem = nullptr;
    m_applyTree = nullptr;
    return alive;
}

QTreeWidgetItem* QzenPubSubConfigDocument::applyItem() const
{
    if (!m_applyItem || m_treeBuilds.value(m_applyTree) == m_applyBuilds) return m_applyItem;
    // Built anew during a question of the page (a server's configuration arrived): the same element's
    // new item, while no element went (a drop may have freed the element and reused its address).
    if (m_project->dropCount() != m_applyDrops) return nullptr;
    for (QTreeWidgetItemIterator it(m_applyTree); *it; ++it)
        if (itemType(*it) == m_applyType && PubSubTree::itemObjectPointer(*it) == m_applyObject) return *it;
    return nullptr;
}

void QzenPubSubConfigDocument::sltCancel()
{
    if (m_currentPage) m_currentPage->sltCancel();
}

void QzenPubSubConfigDocument::sltChanged()
{
    if (m_currentPage) m_buttonBox->setEnabled(m_currentPage->isModified());
}

void QzenPubSubConfigDocument::sltModified()
{
    QTreeWidgetItem* item = m_applyItem ? applyItem() : currentTree()->currentItem();
    m_applyItem = nullptr;
    if (!item) return;
    const int type = itemType(item);
    if (type != ConfigurationItem)
    {
        if (QzenPubSubAbstractPage* page = m_pages.value(type))
        {
            const QString name = page->name();
            // A domain's address may be empty; a name never is.
            if (!name.isEmpty() || type == DomainItem)
            {
                item->setText(0, name);
                item->setToolTip(0, name);
            }
        }
    }
    markItemModified(item);
    if (type == AppItem)
        if (const PubSubApp* app = itemObject<PubSubApp>(item))
            if (app->configuration) markConfigurationModified(app->configuration);
    m_project->objectChanged(type, PubSubTree::itemObjectPointer(item));
}

void QzenPubSubConfigDocument::markItemModified(QTreeWidgetItem* item)
{
    if (!item) return;
    const int type = itemType(item);
    m_project->markModified(type, PubSubTree::itemObjectPointer(item));
    QList<QTreeWidgetItem*> marked;
    switch (type)
    {
    case ConfigurationItem:
    case AppItem: marked << item; break;
    case ConnectionItem:
    case PubDataSetItem:
    case SubDataSetItem: marked << item->parent(); break;
    case ReaderGroupItem:
    case WriterGroupItem: marked << ancestor(item, 3); break;
    case DataSetReaderItem:
    case DataSetWriterItem: marked << ancestor(item, 4); break;
    case DomainItem:
        for (int i = 0; i + 1 < item->childCount(); ++i) marked << item->child(i);
        break;
    default: break;
    }
    for (QTreeWidgetItem* target : marked)
        if (target && !target->text(0).endsWith(QLatin1Char('*'))) target->setText(0, target->text(0) + QLatin1Char('*'));
}

void QzenPubSubConfigDocument::markConfigurationModified(PubSubConfigurationData* configuration)
{
    labelConfigurationItems(configuration, true);
}

void QzenPubSubConfigDocument::clearConfigurationModified(PubSubConfigurationData* configuration)
{
    labelConfigurationItems(configuration, false);
}

void QzenPubSubConfigDocument::labelConfigurationItems(PubSubConfigurationData* configuration, bool modified)
{
    // Found by object, not by text: a rename on one application's page reaches its other items too.
    QList<QTreeWidgetItem*> found;
    findConfigurationItems(currentTree()->invisibleRootItem(), configuration, found);
    const QString name = configuration->name();
    for (QTreeWidgetItem* item : found)
    {
        item->setText(0, modified ? name + QLatin1Char('*') : name);
        if (itemType(item) == AppItem) item->setToolTip(0, name);
    }
}

// ---- views --------------------------------------------------------------------------------------

void QzenPubSubConfigDocument::makeCurrent(QTreeWidget* tree, QTreeWidgetItem* item)
{
    if (!item) return;
    tree->setCurrentItem(item);
    item->setExpanded(true);
}

QMessageBox::StandardButton QzenPubSubConfigDocument::askAboutEdits()
{
    // A server's configuration that arrives meanwhile would delete the items asked about: the tree
    // is built anew once the answer was carried out.
    const QScopedValueRollback<bool> asking(m_askingAboutEdits, true);
    const QMessageBox::StandardButton answer = askApply();
    if (std::exchange(m_arrivedWhileAsked, false))
        QTimer::singleShot(0, this, [this] { showArrivedConfiguration(); });
    return answer;
}

bool QzenPubSubConfigDocument::settleEdits(QTreeWidgetItem* item)
{
    if (!item || !isPageModified(item) || m_suppressApplyPrompt) return true;
    const QTreeWidget* tree = item->treeWidget();
    const quint64 builds = m_treeBuilds.value(tree);
    const QMessageBox::StandardButton answer = askAboutEdits();
    // A reload or a removal built the tree anew during the question: item is gone, the answer moot.
    if (m_treeBuilds.value(tree) != builds) return false;
    // The tree was built anew meanwhile (its edits dropped, item gone): nothing left to go on with.
    if (answer == QMessageBox::Apply && !sltOk(item)) return false;
    // Cancel, and an apply that the page refused, keep the edits where they are.
    if (answer == QMessageBox::Discard || (answer == QMessageBox::Apply && !isPageModified(item)))
    {
        clearPageModified(item);
        return true;
    }
    return false;
}

bool QzenPubSubConfigDocument::rebuildShownTree(bool keepSelection)
{
    QTreeWidget* tree = currentTree();
    // During an apply (a question of its page runs events) the user is not asked about the edits
    // being applied: the page keeps them over the rebuild and the apply goes on.
    if (m_applyItem && keepEditsOver(tree)) return true;
    QTreeWidgetItem* current = tree->currentItem();
    if (!settleEdits(current)) return false;
    const int type = itemType(current);
    void* object = current ? PubSubTree::itemObjectPointer(current) : nullptr;
    {
        // The edits are settled: clearing the tree asks nothing.
        const QScopedValueRollback<bool> quiet(m_suppressApplyPrompt, true);
        tree->clear();
    }
    buildTree(tree);
    QTreeWidgetItem* found = nullptr;
    for (QTreeWidgetItemIterator it(tree); keepSelection && current && *it && !found; ++it)
        if (itemType(*it) == type && PubSubTree::itemObjectPointer(*it) == object) found = *it;
    showTree(tree, found);
    return true;
}

QList<QTreeWidgetItem*> QzenPubSubConfigDocument::buildTree(QTreeWidget* tree)
{
    ++m_treeBuilds[tree];
    if (tree == m_treeOld) return {m_project->buildConfigurationTree(m_treeOld)};
    return m_project->buildDomainTree(m_treeNew);
}

void QzenPubSubConfigDocument::showTree(QTreeWidget* tree, QTreeWidgetItem* item)
{
    tree->expandToDepth(1);
    makeCurrent(tree, item ? item : tree->topLevelItem(0));
}

void QzenPubSubConfigDocument::sltCurrentTabChanged(int index)
{
    const bool toConfigurationView = m_tabWidget->widget(index) == m_configurationViewTab;
    // The tab on view already: its tree is built anew, on the element selected in it.
    if (index >= 0 && m_shownTree == (toConfigurationView ? m_treeOld : m_treeNew))
    {
        rebuildShownTree(true);
        return;
    }
    QTreeWidget* left = toConfigurationView ? m_treeNew : m_treeOld;
    QTreeWidgetItem* previous = left->currentItem();
    if (!settleEdits(previous))
    {
        // Back to the tab with the edits.
        QSignalBlocker blocker(m_tabWidget);
        m_tabWidget->setCurrentIndex(m_tabWidget->indexOf(toConfigurationView ? m_treeNew->parentWidget()
                                                                               : m_configurationViewTab));
        return;
    }
    if (index < 0) return;
    QTreeWidget* shown = toConfigurationView ? m_treeOld : m_treeNew;
    m_shownTree = shown;
    shown->clear();
    QTreeWidgetItem* found = nullptr;
    for (QTreeWidgetItem* root : buildTree(shown))
        if ((found = m_project->findItemInOtherView(previous, root))) break;
    showTree(shown, found);
}

void QzenPubSubConfigDocument::rebuildTree()
{
    rebuildReplacedTree(currentTree());
}

void QzenPubSubConfigDocument::reloadReleased(PubSubConfigurationData* configuration, bool replaced)
{
    QTreeWidget* tree = currentTree();
    // The network view shows no record of a configuration while it is read; in the configuration
    // view the elements of the read configuration stay until the read replaces them, and only then
    // their edits go (a read that failed keeps them).
    const auto other = [this, tree, configuration, replaced](QTreeWidgetItem* current) {
        const int level = configurationLevel(itemType(current));
        return tree == m_treeNew || !replaced || level < 0 ||
               itemObject<PubSubConfigurationData>(ancestor(current, level)) != configuration;
    };
    if (keepEditsOver(tree, other)) return;
    rebuildTree();
}

void QzenPubSubConfigDocument::sltReload()
{
    // A configuration was added to or removed from the list: an edited element that is still there
    // keeps its edits, as when another server's configuration goes.
    QTreeWidget* tree = currentTree();
    if (keepEditsOver(tree))
    {
        // The hidden view may point into a removed configuration too; built anew when its tab is chosen.
        QTreeWidget* hidden = tree == m_treeNew ? m_treeOld : m_treeNew;
        const QScopedValueRollback<bool> quiet(m_suppressApplyPrompt, true);
        const QSignalBlocker blocker(hidden);
        hidden->clear();
        buildTree(hidden);
        m_configurationsPage->setProject(m_app, m_project.get());
        return;
    }
    rebuildReplacedTree(m_treeNew);
}

void QzenPubSubConfigDocument::rebuildReplacedTree(QTreeWidget* tree)
{
    // Configurations were read anew or removed: the pages may point at objects that went, so they
    // let go of their edits and the tree is rebuilt without a question.
    const QScopedValueRollback<bool> quiet(m_suppressApplyPrompt, true);
    for (QzenPubSubAbstractPage* page : m_pages) page->clearModified();
    if (tree == currentTree())
    {
        rebuildShownTree(false);
    }
    else
    {
        tree->clear();
        buildTree(tree);
        showTree(tree, nullptr);
    }
}

void QzenPubSubConfigDocument::saveDocument(QSettings* settings)
{
    if (!settings) return;
    finishRestore();
    if (currentTree() == m_treeOld)
    {
        if (QTreeWidgetItem* root = m_treeOld->topLevelItem(0))
            for (int i = 0; i < root->childCount(); ++i)
            {
                QTreeWidgetItem* item = root->child(i);
                auto* configuration = itemObject<PubSubConfigurationData>(item);
                if (configuration && item->text(0).endsWith(QLatin1Char('*'))) item->setText(0, configuration->name());
            }
    }
    else
    {
        for (int t = 0; t < m_treeNew->topLevelItemCount(); ++t)
            for (int d = 0; d < m_treeNew->topLevelItem(t)->childCount(); ++d)
            {
                QTreeWidgetItem* domain = m_treeNew->topLevelItem(t)->child(d);
                for (int a = 0; a < domain->childCount(); ++a)
                {
                    QTreeWidgetItem* item = domain->child(a);
                    auto* app = itemObject<PubSubApp>(item);
                    if (app && item->text(0).endsWith(QLatin1Char('*'))) item->setText(0, app->displayName());
                }
            }
    }
    const QList<PubSubConfigurationData*> modified = m_project->modifiedConfigurations();
    m_unsavedParts = m_project->saveProject(*settings).join(QLatin1Char('\n'));
    // A configuration the project could not take keeps its "*".
    for (PubSubConfigurationData* configuration : m_project->configurations())
        if (m_project->isModified(configuration)) markConfigurationModified(configuration);
    m_savedToProject.clear();
    for (PubSubConfigurationData* configuration : modified)
        if (!m_project->isModified(configuration)) m_savedToProject.append(configuration);
}

void QzenPubSubConfigDocument::projectNotSaved()
{
    // The project file kept its old content: the changes are as unsaved as before.
    const QList<PubSubConfigurationData*> cleared = std::exchange(m_savedToProject, {});
    for (PubSubConfigurationData* configuration : cleared) m_project->restoreModified(configuration);
}

void QzenPubSubConfigDocument::restoreDocument(QSettings* settings, const QMap<int, int>& serverMap)
{
    if (!settings) return;
    // The same reading as from a file's keys: the group's keys taken from the settings.
    QVariantMap keys;
    for (const QString& key : settings->allKeys()) keys.insert(key, settings->value(key));
    restoreDocumentFromKeys(settings, {keys, QString()}, serverMap);
    finishRestore();
}

void QzenPubSubConfigDocument::restoreDocumentFromKeys(QSettings*, const QzenDocumentKeys& keys,
                                                       const QMap<int, int>& serverMap)
{
    finishRestore();
    QMap<quint32, quint32> map;
    for (auto it = serverMap.cbegin(); it != serverMap.cend(); ++it) map.insert(quint32(it.key()), quint32(it.value()));
    m_project->beginLoad(keys.file, keys.prefix + QStringLiteral("Configurations/"), map);
    continueRestore();
}

bool QzenPubSubConfigDocument::isRestoring() const
{
    return m_project->isLoading();
}

void QzenPubSubConfigDocument::continueRestore()
{
    if (!m_project->loadSome(RestorePartNanoseconds))
    {
        restored();
        return;
    }
    // Edits of the views now would meet a project still filling up.
    setEnabled(false);
    if (m_restoreQueued) return;
    m_restoreQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_restoreQueued = false;
        if (isRestoring()) continueRestore();
    });
}

void QzenPubSubConfigDocument::finishRestore()
{
    if (!isRestoring()) return;
    m_project->loadSome(0);
    restored();
}

void QzenPubSubConfigDocument::restored()
{
    setEnabled(true);
    sltCurrentTabChanged(m_tabWidget->currentIndex());
    // Asked in an event of their own (not inside a save, say); all logged, the first few asked.
    const QList<std::pair<QString, QString>> reports = m_project->takeDuplicateReports();
    if (reports.isEmpty()) return;
    QTimer::singleShot(0, this, [this, reports] {
        for (int i = 0; i < reports.size(); ++i)
        {
            m_log.warning(reports.at(i).second);
            if (i < AskedDuplicateReports)
                QzenQuestions::instance()->message(this, QMessageBox::Critical, reports.at(i).first,
                                                   reports.at(i).second, QMessageBox::Ok, QMessageBox::NoButton);
        }
    });
}

void QzenPubSubConfigDocument::showAddressSpace(PubSubConfigurationData* configuration)
{
    if (!m_addressSpaceDockHidden || !configuration)
    {
        m_addressSpaceStack->hide();
        return;
    }
    auto* model = qobject_cast<QAbstractItemModel*>(m_project->addressSpaceModel(configuration));
    if (!model)
    {
        m_addressSpaceStack->hide();
        return;
    }
    if (!m_addressSpaceViews.contains(model))
    {
        auto* view = new QTreeView;
        view->setRootIsDecorated(false);
        view->setDragEnabled(true);
        view->setContextMenuPolicy(Qt::ActionsContextMenu);
        view->setHeaderHidden(true);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setWhatsThis(tr("<b>Address Space</b><br>This window shows the address space of the current selected "
                              "server. You can switch between the servers in the project window."));
        view->setModel(model);
        const QModelIndex first = model->index(0, 0);
        view->expand(first);
        view->expand(model->index(0, 0, first));
        m_addressSpaceViews.insert(model, m_addressSpaceStack->addWidget(view));
    }
    m_addressSpaceStack->setCurrentIndex(m_addressSpaceViews.value(model));
    m_addressSpaceStack->show();
}

bool QzenPubSubConfigDocument::isAddressSpaceShown() const
{
    return !m_addressSpaceStack->isHidden();
}

void QzenPubSubConfigDocument::onDockWidgetsToggled(bool docksVisible)
{
    m_addressSpaceDockHidden = !docksVisible;
    if (docksVisible)
    {
        m_addressSpaceStack->hide();
        return;
    }
    QTreeWidgetItem* item = currentTree()->currentItem();
    const int type = itemType(item);
    if (type == DataSetReaderItem || type == DataSetWriterItem)
        showAddressSpace(itemObject<PubSubConfigurationData>(ancestor(item, 4)));
    else if (type == PubDataSetItem || type == SubDataSetItem)
    {
        auto* app = itemObject<PubSubApp>(item->parent());
        showAddressSpace(app ? app->configuration : nullptr);
    }
    else
        m_addressSpaceStack->hide();
}

void QzenPubSubConfigDocument::onSessionStatusChanged(quint32 projectServerId, int status)
{
    m_configurationsPage->setServerStatus(int(projectServerId), status);
    if (status != QzenConnected) return;
    // The server's configuration may be among those not restored yet.
    finishRestore();
    m_project->serverConnected(projectServerId, [this](PubSubConfigurationData*) {
        if (m_askingAboutEdits)
            m_arrivedWhileAsked = true;
        else
            showArrivedConfiguration();
    });
}

void QzenPubSubConfigDocument::showArrivedConfiguration()
{
    // The new configuration is of its server alone: an edited element of another one stays current
    // with its edits, and nobody is asked about them.
    if (!keepEditsOver(currentTree()))
        sltCurrentTabChanged(m_tabWidget->currentIndex());
}

void QzenPubSubConfigDocument::onServerRemoved(quint32 projectServerId)
{
    finishRestore();
    m_worker.drain(projectServerId);
    if (!m_project->removeServerConfiguration(projectServerId)) return;
    if (keepEditsOver(currentTree())) return;
    // The pages may point into the removed configuration.
    rebuildTree();
}

bool QzenPubSubConfigDocument::keepEditsOver(QTreeWidget* tree, const std::function<bool(QTreeWidgetItem*)>& keep)
{
    QTreeWidgetItem* current = tree->currentItem();
    if (!current || !isPageModified(current) || (keep && !keep(current))) return false;
    const int type = itemType(current);
    void* object = PubSubTree::itemObjectPointer(current);
    // The edited object outlived the removal (no object is made anew meanwhile, so an equal pointer
    // is that object): the tree is rebuilt around it and its page keeps the edits.
    const QScopedValueRollback<bool> quiet(m_suppressApplyPrompt, true);
    const QSignalBlocker blocker(tree);
    tree->clear();
    buildTree(tree);
    QTreeWidgetItem* found = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it && !found; ++it)
        if (itemType(*it) == type && PubSubTree::itemObjectPointer(*it) == object) found = *it;
    const int level = configurationLevel(type);
    if (!found || (level >= 0 && !m_project->configurations().contains(
                                     itemObject<PubSubConfigurationData>(ancestor(found, level)))))
        return false;
    tree->expandToDepth(1);
    tree->setCurrentItem(found);
    found->setExpanded(true);
    // The other pages let go of what they showed; they load again when their item is selected.
    for (QzenPubSubAbstractPage* page : m_pages)
        if (page != m_currentPage)
        {
            page->clearObjects();
            page->clearModified();
        }
    return true;
}
