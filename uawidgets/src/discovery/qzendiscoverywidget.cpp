/*
 * Shows the discovery model in a tree and lets the user choose an endpoint, add or edit URLs, and
 * rebrowse or remove entries. A filter proxy sits between model and view: indexes from the view
 * are mapped to the source before the model sees them, and mapped back before the view uses them.
 * Menu, F2 and Delete share one rule for what a node permits. Selecting or double-clicking an
 * endpoint sends its setting out as a signal. The last node and the filter are restored on
 * construction and saved on destruction.
 */
#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzensettingscbinterface.h>

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>

QzenDiscoveryWidget::QzenDiscoveryWidget(QzenSettingsCBInterface* settingsCallback,
    QzenTraceCBInterface* traceCallback, int timeout, const QString& defaultSessionName, QWidget* parent,
    QzenDiscoveryModel::RootFlags rootFlags, const QList<OpcUa_MessageSecurityMode>& securityModes,
    const QVector<QzenGdsStore>& gdsStores)
    : QWidget(parent), m_settingsCallback(settingsCallback), m_traceCallback(traceCallback)
{
    // Registration lets signals that carry a setting be delivered through queued connections.
    qRegisterMetaType<QzenDiscoverySetting>("QzenDiscoverySetting");
    m_filter = new QComboBox(this);
    m_filter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_filter->addItem(tr("No Filter"), QString());
    // The second alternative keeps rows whose filter text is empty, whichever filter is chosen.
    // The anchors separate the schemes: "http" does not let "https" rows through. The dot is
    // escaped so that it stands for itself.
    m_filter->addItem("opc.tcp", QString("(^opc\\.tcp$|^$)"));
    m_filter->addItem("http", QString("(^http$|^$)"));
    m_filter->addItem("https", QString("(^https$|^$)"));
    m_filterLabel = new QLabel(tr("Endpoint Filter:"), this);

    m_model = new QzenDiscoveryModel(settingsCallback, traceCallback, timeout, defaultSessionName, rootFlags,
        securityModes, this, gdsStores);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    // The expressions are matched against the text the model returns for Qt::UserRole, not against
    // the visible text.
    m_proxy->setFilterRole(Qt::UserRole);
    m_proxy->setFilterKeyColumn(0);

    m_treeView = new QTreeView(this);
    m_treeView->setModel(m_proxy);
    // The filter sees key presses before the tree does, which eventFilter needs to take over F2,
    // Delete and Return.
    m_treeView->installEventFilter(this);
    m_treeView->setDragEnabled(true);
    m_treeView->setAcceptDrops(true);
    m_treeView->setDropIndicatorShown(true);
    m_treeView->setDragDropMode(QAbstractItemView::InternalMove);
    m_treeView->setHeaderHidden(true);
    m_treeView->setContextMenuPolicy(Qt::CustomContextMenu);

    for (QzenDiscoveryNode* root :
        {m_model->localRoot(), m_model->reverseRoot(), m_model->customRoot(), m_model->recentRoot()})
    {
        // A root can be null, so it is checked before it is expanded.
        if (root)
            m_treeView->expand(m_proxy->mapFromSource(m_model->indexForNode(root)));
    }
    if (QzenDiscoveryNode* reverse = m_model->reverseRoot())
    {
        // Expanding a parent does not expand its children, so the listeners below the reverse root
        // are opened one by one.
        for (QzenDiscoveryNode* child : reverse->children)
            m_treeView->expand(m_proxy->mapFromSource(m_model->indexForNode(child)));
    }

    m_rebrowse = new QAction(QIcon(":/uawidgets/images/refresh.png"), tr("Rebrowse"), this);
    m_remove = new QAction(QIcon(":/uawidgets/images/clearlog.png"), tr("Remove"), this);
    m_editUrl = new QAction(QIcon(":/uawidgets/images/settingsconfigure.png"), tr("Edit URL"), this);
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &QzenDiscoveryWidget::sltRowsInserted);
    connect(m_treeView, &QWidget::customContextMenuRequested, this, &QzenDiscoveryWidget::sltContextMenu);
    connect(m_editUrl, &QAction::triggered, this, &QzenDiscoveryWidget::sltEditUrl);
    connect(m_rebrowse, &QAction::triggered, this, &QzenDiscoveryWidget::sltRebrowse);
    connect(m_remove, &QAction::triggered, this, &QzenDiscoveryWidget::sltRemove);
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
        [this](const QModelIndex& current) { sltCurrentChanged(current); });
    connect(m_treeView, &QAbstractItemView::doubleClicked, this, &QzenDiscoveryWidget::sltDoubleClicked);
    connect(m_filter, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &QzenDiscoveryWidget::sltCurrentFilterChanged);
    m_treeView->resizeColumnToContents(0);

    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto filterLayout = new QHBoxLayout;
    filterLayout->addWidget(m_filterLabel);
    filterLayout->addWidget(m_filter);
    layout->addLayout(filterLayout);
    layout->addWidget(m_treeView);
    // Settings are loaded last, because restoring them runs the slots connected above: the filter
    // index sets the proxy expression and the current row emits endpointSelected. Code that
    // connects to that signal after construction misses this emission and has to ask
    // currentServerConfig().
    loadSettings();
}

QzenDiscoveryWidget::~QzenDiscoveryWidget()
{
    // Saving comes first, as it reads the current row and the filter index from widgets that must
    // still exist.
    saveSettings();
    // The view goes before the model it shows.
    delete m_treeView;
    m_treeView = nullptr;
    // The proxy reads from the model, so it goes between the view and the model.
    delete m_proxy;
    m_proxy = nullptr;
    delete m_model;
    m_model = nullptr;
}

QModelIndex QzenDiscoveryWidget::currentSource() const
{
    return m_proxy->mapToSource(m_treeView->currentIndex());
}

QzenDiscoverySetting QzenDiscoveryWidget::currentServerConfig() const
{
    // The cast gives null when nothing is current or the node is of another type, and the caller
    // then gets a default setting.
    auto endpoint = qobject_cast<QzenDiscoveryNodeEndpoint*>(m_model->nodeForIndex(currentSource()));
    return endpoint ? endpoint->setting : QzenDiscoverySetting();
}

bool QzenDiscoveryWidget::addRecentServerConfig(const QzenDiscoverySetting& setting)
{
    // The model reports through saved whether the entry was stored. That is separate from the
    // selection: the result can be true while the filter hides the new row.
    bool saved = true;
    const QModelIndex index = m_model->addRecentServer(setting, currentSource(), saved);
    // An entry the filter hides cannot become current: the current entry stays.
    const QModelIndex shown = m_proxy->mapFromSource(index);
    if (shown.isValid())
        m_treeView->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::Select);
    return saved;
}

void QzenDiscoveryWidget::setEndpointFilter(int index, bool enabled, bool visible)
{
    // The index takes effect even when the box is disabled or hidden, so a caller can fix a filter
    // that the user cannot change. An index of -1 removes the filter.
    m_filter->setCurrentIndex(index);
    m_filter->setEnabled(enabled);
    m_filter->setVisible(visible);
    m_filterLabel->setVisible(visible);
}

void QzenDiscoveryWidget::loadSettings()
{
    if (!m_settingsCallback)
        return;
    QSettings* settings = m_settingsCallback->createSettings();
    const QString last = m_settingsCallback->settingValue(settings, "LastUsedNode").toString();
    QzenDiscoveryNode* recent = m_model->recentRoot();
    // The last node is searched among the recent servers, or among the top-level nodes if the
    // model has no recent root.
    const QList<QzenDiscoveryNode*> rows = recent ? recent->children : m_model->rootNode()->children;
    for (QzenDiscoveryNode* node : rows)
    {
        // Nodes are recognized by their display text, so the first of several rows with the same
        // text is chosen. An empty stored name matches nothing.
        if (!last.isEmpty() && m_model->data(m_model->indexForNode(node), Qt::DisplayRole).toString() == last)
        {
            m_treeView->selectionModel()->setCurrentIndex(
                m_proxy->mapFromSource(m_model->indexForNode(node)), QItemSelectionModel::Select);
            break;
        }
    }
    // A missing value reads as 0, the "No Filter" entry.
    m_filter->setCurrentIndex(m_settingsCallback->settingValue(settings, "EndpointFilter").toInt());
    m_settingsCallback->deleteSettings(settings);
    m_loadedLastUsed = last;
    // The box is read back instead of keeping the stored number, because it does not take over an
    // index beyond its last item. saveSettings would otherwise see a change the user did not make.
    m_loadedFilter = m_filter->currentIndex();
}

void QzenDiscoveryWidget::saveSettings()
{
    if (!m_settingsCallback)
        return;
    // Only what changed since the settings were read: a look writes nothing.
    const QModelIndex current = m_treeView->currentIndex();
    // With m_keepLastUsed set, or with no current row, the name stays empty and the stored one is
    // left alone.
    const QString last = current.isValid() && !m_keepLastUsed ? current.data(Qt::DisplayRole).toString() : QString();
    const bool lastChanged = !last.isEmpty() && last != m_loadedLastUsed;
    const bool filterChanged = m_filter->currentIndex() != m_loadedFilter;
    // Returning here avoids creating a settings object at all. If "A" was loaded, "B" is current
    // and the filter is untouched, the code goes on and writes LastUsedNode alone.
    if (!lastChanged && !filterChanged)
        return;
    QSettings* settings = m_settingsCallback->createSettings();
    if (lastChanged)
        m_settingsCallback->setSettingValue(settings, "LastUsedNode", last);
    if (filterChanged)
        m_settingsCallback->setSettingValue(settings, "EndpointFilter", m_filter->currentIndex());
    m_settingsCallback->deleteSettings(settings);
    // The remembered values follow what was written, so another call without further changes
    // writes nothing.
    if (lastChanged)
        m_loadedLastUsed = last;
    m_loadedFilter = m_filter->currentIndex();
}

void QzenDiscoveryWidget::sltRowsInserted()
{
    m_treeView->resizeColumnToContents(0);
}

QList<QAction*> QzenDiscoveryWidget::contextActions(const QModelIndex& sourceIndex) const
{
    // This list is the one rule for what may be done with a node: the context menu shows it, and
    // sltEditUrl and sltRemove check it before they act. A new action that also has a key should
    // be checked the same way.
    QzenDiscoveryNode* node = m_model->nodeForIndex(sourceIndex);
    if (!node)
        return {};
    switch (node->kind())
    {
    case QzenDiscoveryNode::Discovery:
        // These two fixed entries can be pointed at another URL but not removed.
        if (node == m_model->localRoot() || node == m_model->serversOnNetworkRoot())
            return {m_editUrl, m_rebrowse};
        return {m_editUrl, m_rebrowse, m_remove};
    case QzenDiscoveryNode::Server:
    case QzenDiscoveryNode::Network:
        return {m_rebrowse};
    case QzenDiscoveryNode::Endpoint:
        // Just endpoints directly below the recent root can be removed. The parent is checked for
        // null first: without a recent root, a node without a parent would otherwise compare equal
        // to it.
        if (node->parent && node->parent == m_model->recentRoot())
            return {m_remove};
        return {};
    case QzenDiscoveryNode::Reverse:
        return {m_editUrl, m_remove};
    case QzenDiscoveryNode::Gds:
        // The cast needs no check because kind() has already identified the type. Entries that
        // come from the certificate manager can be browsed but not changed here.
        if (static_cast<QzenDiscoveryNodeGds*>(node)->fromCertificateManager)
            return {m_rebrowse};
        return {m_editUrl, m_rebrowse, m_remove};
    default:
        return {};
    }
}

void QzenDiscoveryWidget::sltContextMenu(const QPoint& position)
{
    const QList<QAction*> actions = contextActions(m_proxy->mapToSource(m_treeView->indexAt(position)));
    if (actions.isEmpty())
        return;
    // popup() returns at once, so the menu must outlive this function; it is allocated on the heap
    // and deletes itself when closed. The actions belong to the widget and remain.
    auto menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addActions(actions);
    menu->popup(m_treeView->viewport()->mapToGlobal(position));
}

void QzenDiscoveryWidget::urlInputLoop(QzenDiscoveryNode* node, bool edit, const QModelIndex& sourceIndex)
{
    // Asks until the model accepts the URL or the user cancels. The node must not be null. With
    // edit set, sourceIndex names the entry to change; otherwise node is one of the three
    // placeholders and the index is not used.
    const QString title = edit ? tr("Edit URL") : tr("Enter URL");
    const int kind = node->kind();
    const bool reverse = node == m_model->addReversePlaceholder() || kind == QzenDiscoveryNode::Reverse;
    const bool gdsPlaceholder = node == m_model->addGdsPlaceholder();
    const bool gds = kind == QzenDiscoveryNode::Gds;
    QString preset;
    QString label;
    if (reverse)
    {
        // "%1" stays in the label as the place for an error line, which is empty in the first
        // round.
        label = tr("%1Enter the URL to listen on for reverse connections:");
        if (kind == QzenDiscoveryNode::Reverse)
        {
            // A listener that could not start holds no URL: the one the user gave is offered.
            preset = static_cast<QzenDiscoveryNodeReverse*>(node)->reverseUrl();
            if (preset.isEmpty())
                preset = node->text;
        }
        else
            preset = QString("opc.tcp://%1:4840").arg(QHostInfo::localHostName());
    }
    else if (gdsPlaceholder)
    {
        label = tr("%1Enter the URL of a GDS Server:");
        preset = "opc.tcp://";
    }
    else if (gds)
    {
        label = tr("%1Enter the URL or the GDS Server:");
        preset = static_cast<QzenDiscoveryNodeGds*>(node)->url;
    }
    else
    {
        label = tr("%1Enter the URL of a computer with %2 service running:");
        // Both markers are replaced in one pass, and "%1" by itself, so it survives for the error
        // line. The result is "%1Enter the URL of a computer with discovery service running:".
        label = label.arg("%1", tr("discovery"));
        if (kind == QzenDiscoveryNode::Discovery)
            preset = static_cast<QzenDiscoveryNodeDiscovery*>(node)->url;
    }
    const bool list = !reverse && !gdsPlaceholder && !gds;
    QString prefix;
    for (;;)
    {
        bool ok = false;
        QString text;
        const QString shown = label.arg(prefix);
        if (list)
        {
            QStringList items{"opc.tcp://", "https://", "http://"};
            // The present URL goes to the front because entry 0 is preselected below. A preset
            // that equals a bare scheme is not listed twice.
            if (!preset.isEmpty() && !items.contains(preset))
                items.prepend(preset);
            // The list is editable, so the schemes are starting points for typing rather than a
            // fixed choice.
            text = QzenQuestions::instance()->item(nullptr, title, shown, items, 0, true, &ok);
        }
        else
            text = QzenQuestions::instance()->text(nullptr, title, shown, QLineEdit::Normal, preset, &ok);
        if (!ok)
            return;
        // Editing is tested first, since an existing node is not a placeholder and would otherwise
        // fall through to addGdsServer. When adding, that last branch is left for the GDS
        // placeholder.
        bool accepted = false;
        if (edit)
            accepted = m_model->editUrl(sourceIndex, text);
        else if (node == m_model->addServerPlaceholder())
            accepted = m_model->addDiscoveryServer(text);
        else if (node == m_model->addReversePlaceholder())
            accepted = m_model->addReverseDiscovery(text);
        else
            accepted = m_model->addGdsServer(text);
        if (accepted)
            return;
        // The rejected text appears in the message, while the input itself starts again from the
        // preset.
        prefix = tr("Invalid URL '%1'.\n").arg(text);
    }
}

void QzenDiscoveryWidget::sltEditUrl()
{
    // F2 edits only what the menu offers to edit (not a GDS of a managed certificate store).
    const QModelIndex source = currentSource();
    QzenDiscoveryNode* node = m_model->nodeForIndex(source);
    // The key can be pressed with nothing current, so the node is checked before its actions are
    // consulted.
    if (node && contextActions(source).contains(m_editUrl))
        urlInputLoop(node, true, source);
}

void QzenDiscoveryWidget::sltRebrowse()
{
    const QModelIndex current = m_treeView->currentIndex();
    // The model expects its own index, so the proxy index is mapped first.
    if (current.isValid())
        m_model->fetchMore(m_proxy->mapToSource(current));
}

void QzenDiscoveryWidget::sltRemove()
{
    // The Delete key removes only what the menu offers to remove (not "ServersOnNetwork").
    const QModelIndex source = currentSource();
    if (source.isValid() && contextActions(source).contains(m_remove))
        m_model->removeNode(source);
}

void QzenDiscoveryWidget::sltCurrentChanged(const QModelIndex& index)
{
    const QModelIndex source = m_proxy->mapToSource(index);
    QzenDiscoveryNode* node = m_model->nodeForIndex(source);
    if (!node)
        return;
    auto endpoint = qobject_cast<QzenDiscoveryNodeEndpoint*>(node);
    // A node that is not an endpoint sends a default setting, so receivers can drop the details of
    // the endpoint selected before. An index without a node sends nothing.
    emit endpointSelected(endpoint ? endpoint->setting : QzenDiscoverySetting());
}

void QzenDiscoveryWidget::sltDoubleClicked(const QModelIndex& index)
{
    QzenDiscoveryNode* node = m_model->nodeForIndex(m_proxy->mapToSource(index));
    if (!node)
        return;
    // An endpoint is activated and a placeholder asks for a URL. On other nodes nothing is done
    // here, which leaves the double click to the tree's own expanding and collapsing.
    if (auto endpoint = qobject_cast<QzenDiscoveryNodeEndpoint*>(node))
        emit endpointActivated(endpoint->setting);
    else if (node == m_model->addServerPlaceholder() || node == m_model->addReversePlaceholder() ||
             node == m_model->addGdsPlaceholder())
        urlInputLoop(node, false, QModelIndex());
}

void QzenDiscoveryWidget::sltCurrentFilterChanged(int index)
{
    // An index of -1, as for an empty selection in the box, gives an empty expression, and that
    // lets all rows pass.
    const QString expression = index >= 0 ? m_filter->itemData(index).toString() : QString();
    m_proxy->setFilterRegularExpression(QRegularExpression(expression, QRegularExpression::CaseInsensitiveOption));
}

bool QzenDiscoveryWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_treeView && event->type() == QEvent::KeyPress)
    {
        auto key = static_cast<QKeyEvent*>(event);
        // Delete is consumed even when the node may not be removed, so the tree does not react to
        // it as well. The same holds for F2 below.
        if (key->matches(QKeySequence::Delete))
        {
            sltRemove();
            return true;
        }
        if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier)
        {
            sltEditUrl();
            return true;
        }
        // On a placeholder row Return asks for the URL as a double click does; it would otherwise
        // press the default button of the dialog around the tree.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier)
        {
            // The keypad flag was masked out above because Enter on the number pad carries it.
            // With Ctrl, Shift or Alt, or on a row that is no placeholder, the key goes on to the
            // normal handling.
            QzenDiscoveryNode* node = m_model->nodeForIndex(currentSource());
            if (node && (node == m_model->addServerPlaceholder() || node == m_model->addReversePlaceholder() ||
                            node == m_model->addGdsPlaceholder()))
            {
                sltDoubleClicked(m_treeView->currentIndex());
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void QzenDiscoveryWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The tree returns to the top whenever the widget is shown, even if the restored row lies
    // further down. An empty model has no first row, hence the check.
    if (m_proxy->rowCount() > 0)
        m_treeView->scrollTo(m_proxy->index(0, 0));
}
