// The trees of the configuration editor document, the project file and the lookups between the
// two views.
#include "pubsubconfigproject.h"
#include "pubsubconfigtree.h"

#include <app/qzenaddressspacemodel.h>
#include <app/qzenapplicationinterface.h>
#include <uawidgets/qzenuastring.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QSet>
#include <QSettings>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

using namespace PubSubBase;

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("QzenPubSubConfigProject", text);
}

QTreeWidgetItem* newItem(const QString& text, const QString& icon, int type)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, text);
    item->setToolTip(0, text);
    item->setIcon(0, QIcon(icon));
    item->setData(0, PubSubItemTypeRole, type);
    return item;
}

QTreeWidgetItem* newAddItem(const QString& text, int action)
{
    QTreeWidgetItem* item = newItem(text, QStringLiteral(":/images/serveradd.png"), NoItem);
    item->setData(0, PubSubAddActionRole, action);
    item->setForeground(0, QBrush(Qt::blue));
    return item;
}

QString configurationIcon(const PubSubConfigurationData* configuration)
{
    if (!configuration) return QStringLiteral(":/images/filenew.png");
    switch (configuration->configMode())
    {
    case PubSubConfigurationData::ModeNew: return QStringLiteral(":/images/filenew.png");
    case PubSubConfigurationData::ModeServer: return QStringLiteral(":/images/server.png");
    default: return QStringLiteral(":/images/document.png");
    }
}

template <typename T>
QVariant value(T* object)
{
    return QVariant::fromValue(object);
}

} // namespace

int PubSubDomain::domainType() const
{
    return transportProfile == TransportUdpUadp ? 1 : transportProfile == TransportMqttUadp ? 3 : 0;
}

UaStatus PubSubDomain::addApp(PubSubApp* app)
{
    if (!app) return OpcUa_BadInvalidArgument;
    app->domain = this;
    apps.append(app);
    return OpcUa_Good;
}

UaStatus PubSubDomain::removeApp(PubSubApp* app)
{
    if (!app || !apps.removeOne(app)) return OpcUa_BadInvalidArgument;
    delete app;
    return OpcUa_Good;
}

void PubSubDomain::setAddressUrl(const UaString& url)
{
    if (url == address) return;
    address = url;
    addressChanged = true;
}

bool PubSubDomain::takeAddressChanged(bool reset)
{
    const bool changed = addressChanged;
    if (reset) addressChanged = false;
    return changed;
}

void PubSubApp::clear()
{
    releaseConnection();
    qDeleteAll(pubDataSets);
    qDeleteAll(subDataSets);
    pubDataSets.clear();
    subDataSets.clear();
}

PubDataSet* PubSubApp::pubDataSetAt(int index) const
{
    return index >= 0 && index < pubDataSets.size() ? pubDataSets.at(index) : nullptr;
}

SubDataSet* PubSubApp::subDataSetAt(int index) const
{
    return index >= 0 && index < subDataSets.size() ? subDataSets.at(index) : nullptr;
}

PubDataSet* PubSubApp::findPubDataSet(OpcUa_UInt16 dataSetWriterId) const
{
    for (PubDataSet* dataSet : pubDataSets)
        if (dataSet->writer && dataSet->writer->dataSetWriterId() == dataSetWriterId) return dataSet;
    return nullptr;
}

UaStatus PubSubApp::addPubDataSet(PubDataSet* dataSet)
{
    if (!dataSet) return OpcUa_BadInvalidArgument;
    dataSet->app = this;
    pubDataSets.append(dataSet);
    return OpcUa_Good;
}

UaStatus PubSubApp::removePubDataSet(PubDataSet* dataSet)
{
    if (!dataSet || !pubDataSets.removeOne(dataSet)) return OpcUa_BadInvalidArgument;
    delete dataSet;
    return OpcUa_Good;
}

UaStatus PubSubApp::addSubDataSet(SubDataSet* dataSet)
{
    if (!dataSet) return OpcUa_BadInvalidArgument;
    dataSet->app = this;
    subDataSets.append(dataSet);
    return OpcUa_Good;
}

UaStatus PubSubApp::removeSubDataSet(SubDataSet* dataSet)
{
    if (!dataSet || !subDataSets.removeOne(dataSet)) return OpcUa_BadInvalidArgument;
    delete dataSet;
    return OpcUa_Good;
}

void* PubSubTree::itemObjectPointer(const QTreeWidgetItem* item)
{
    if (!item) return nullptr;
    switch (itemType(item))
    {
    case ConfigurationItem:
    case ConfigurationsItem: return itemObject<PubSubConfigurationData>(item);
    case ConnectionItem: return itemObject<PubSubConnection>(item);
    case ReaderGroupItem: return itemObject<ReaderGroup>(item);
    case WriterGroupItem: return itemObject<WriterGroup>(item);
    case DataSetReaderItem: return itemObject<DataSetReader>(item);
    case DataSetWriterItem: return itemObject<DataSetWriter>(item);
    case DomainItem: return itemObject<PubSubDomain>(item);
    case AppItem: return itemObject<PubSubApp>(item);
    case PubDataSetItem: return itemObject<PubDataSet>(item);
    case SubDataSetItem: return itemObject<SubDataSet>(item);
    default: return nullptr;
    }
}

QList<PubSubConfigurationData*> QzenPubSubConfigProject::modifiedConfigurations() const
{
    return m_modified.values();
}

QList<PubSubConfigurationData*> QzenPubSubConfigProject::serverConfigurations() const
{
    QList<PubSubConfigurationData*> result;
    for (PubSubConfigurationData* configuration : m_configurations)
        if (m_serverConfigurations.contains(configuration)) result.append(configuration);
    return result;
}

QList<PubSubDomain*> QzenPubSubConfigProject::orderedDomains() const
{
    QList<PubSubDomain*> domains = m_domains.values();
    std::stable_sort(domains.begin(), domains.end(), [](const PubSubDomain* a, const PubSubDomain* b) {
        const QByteArray left = a->displayName().toUtf8();
        const QByteArray right = b->displayName().toUtf8();
        if (left.size() != right.size()) return left.size() < right.size();
        return left < right;
    });
    return domains;
}

QTreeWidgetItem* QzenPubSubConfigProject::createConnectionItem(QTreeWidgetItem* parent, PubSubConnection* connection)
{
    QTreeWidgetItem* item = newItem(Qzen::toQString(connection->name()), QStringLiteral(":/images/network.png"),
                                    ConnectionItem);
    item->setData(0, PubSubObjectRole, value(connection));
    parent->addChild(item);
    auto connectButton = [this](QToolButton* button) {
        if (button && m_document) QObject::connect(button, SIGNAL(clicked()), m_document, SLOT(sltToolButtonClicked()));
    };
    connectButton(PubSubTree::createTreeToolButton(18, item, 2));
    QTreeWidgetItem* readers = newItem(tr("ReaderGroups"), QStringLiteral(":/images/treefolder.png"), NoItem);
    QTreeWidgetItem* writers = newItem(tr("WriterGroups"), QStringLiteral(":/images/treefolder.png"), NoItem);
    item->addChild(readers);
    item->addChild(writers);
    connectButton(PubSubTree::createTreeToolButton(8, readers, 3));
    connectButton(PubSubTree::createTreeToolButton(9, writers, 3));
    return item;
}

QTreeWidgetItem* QzenPubSubConfigProject::createReaderGroupItem(QTreeWidgetItem* parent, ReaderGroup* group)
{
    QTreeWidgetItem* item = newItem(Qzen::toQString(group->name()), QStringLiteral(":/images/treefolder.png"),
                                    ReaderGroupItem);
    item->setData(0, PubSubObjectRole, value(group));
    parent->addChild(item);
    for (int type : {18, 10})
        if (QToolButton* button = PubSubTree::createTreeToolButton(type, item, type == 18 ? 2 : 3); button && m_document)
            QObject::connect(button, SIGNAL(clicked()), m_document, SLOT(sltToolButtonClicked()));
    return item;
}

QTreeWidgetItem* QzenPubSubConfigProject::createWriterGroupItem(QTreeWidgetItem* parent, WriterGroup* group)
{
    QTreeWidgetItem* item = newItem(Qzen::toQString(group->name()), QStringLiteral(":/images/treefolder.png"),
                                    WriterGroupItem);
    item->setData(0, PubSubObjectRole, value(group));
    parent->addChild(item);
    for (int type : {18, 11})
        if (QToolButton* button = PubSubTree::createTreeToolButton(type, item, type == 18 ? 2 : 3); button && m_document)
            QObject::connect(button, SIGNAL(clicked()), m_document, SLOT(sltToolButtonClicked()));
    return item;
}

QTreeWidgetItem* QzenPubSubConfigProject::createDataSetReaderItem(QTreeWidgetItem* parent, DataSetReader* reader)
{
    QTreeWidgetItem* item = newItem(Qzen::toQString(reader->name()),
                                    QStringLiteral(":/images/baseline_login_black_24dp.png"), DataSetReaderItem);
    item->setData(0, PubSubObjectRole, value(reader));
    parent->addChild(item);
    if (QToolButton* button = PubSubTree::createTreeToolButton(18, item, 2); button && m_document)
        QObject::connect(button, SIGNAL(clicked()), m_document, SLOT(sltToolButtonClicked()));
    return item;
}

QTreeWidgetItem* QzenPubSubConfigProject::createDataSetWriterItem(QTreeWidgetItem* parent, DataSetWriter* writer)
{
    QTreeWidgetItem* item = newItem(Qzen::toQString(writer->name()),
                                    QStringLiteral(":/images/baseline_logout_black_24dp.png"), DataSetWriterItem);
    item->setData(0, PubSubObjectRole, value(writer));
    parent->addChild(item);
    if (QToolButton* button = PubSubTree::createTreeToolButton(18, item, 2); button && m_document)
        QObject::connect(button, SIGNAL(clicked()), m_document, SLOT(sltToolButtonClicked()));
    return item;
}

QTreeWidgetItem* QzenPubSubConfigProject::createConfigurationItem(QTreeWidgetItem* parent,
                                                                  PubSubConfigurationData* configuration)
{
    const QString name = configuration->name();
    QTreeWidgetItem* item = newItem(isModified(configuration) ? name + QLatin1Char('*') : name,
                                    configurationIcon(configuration), ConfigurationItem);
    item->setToolTip(0, configuration->configMode() == PubSubConfigurationData::ModeFile ? configuration->filePath()
                                                                                          : name);
    item->setData(0, PubSubObjectRole, value(configuration));
    parent->addChild(item);
    QList<QPair<int, int>> buttons{{18, 2}, {7, 3}};
    if (configuration->configMode() == PubSubConfigurationData::ModeFile) buttons.append({4, 1});
    if (configuration->configMode() == PubSubConfigurationData::ModeServer) buttons.append({5, 1});
    for (const auto& button : buttons)
        if (QToolButton* tool = PubSubTree::createTreeToolButton(button.first, item, button.second); tool && m_document)
            QObject::connect(tool, SIGNAL(clicked()), m_document, SLOT(sltToolButtonClicked()));
    for (OpcUa_Int32 c = 0; c < configuration->connectionCount(); ++c)
    {
        PubSubConnection* connection = configuration->connectionAt(c);
        QTreeWidgetItem* connectionItem = createConnectionItem(item, connection);
        for (OpcUa_Int32 g = 0; g < connection->readerGroupCount(); ++g)
        {
            ReaderGroup* group = connection->readerGroupAt(g);
            QTreeWidgetItem* groupItem = createReaderGroupItem(connectionItem->child(0), group);
            for (OpcUa_Int32 r = 0; r < group->dataSetReaderCount(); ++r)
                createDataSetReaderItem(groupItem, group->dataSetReaderAt(r));
        }
        for (OpcUa_Int32 g = 0; g < connection->writerGroupCount(); ++g)
        {
            WriterGroup* group = connection->writerGroupAt(g);
            QTreeWidgetItem* groupItem = createWriterGroupItem(connectionItem->child(1), group);
            for (OpcUa_Int32 w = 0; w < group->dataSetWriterCount(); ++w)
                createDataSetWriterItem(groupItem, group->dataSetWriterAt(w));
        }
    }
    return item;
}

QTreeWidgetItem* QzenPubSubConfigProject::buildConfigurationTree(QTreeWidget* tree)
{
    QTreeWidgetItem* root = newItem(tr("Configurations"), QStringLiteral(":/images/treefolder.png"), NoItem);
    tree->addTopLevelItem(root);
    for (const auto& button : QList<QPair<int, int>>{{1, 3}, {2, 2}, {3, 1}})
        if (QToolButton* tool = PubSubTree::createTreeToolButton(button.first, root, button.second); tool && m_document)
            QObject::connect(tool, SIGNAL(clicked()), m_document, SLOT(sltToolButtonClicked()));
    for (PubSubConfigurationData* configuration : m_configurations) createConfigurationItem(root, configuration);
    return root;
}

QTreeWidgetItem* QzenPubSubConfigProject::createDomainItem(QTreeWidgetItem* folder, PubSubDomain* domain)
{
    QTreeWidgetItem* item = newItem(domain->displayName(), QStringLiteral(":/images/network.png"), DomainItem);
    item->setData(0, PubSubObjectRole, value(domain));
    const int count = folder->childCount();
    const bool hasAddItem = count > 0 && folder->child(count - 1)->data(0, PubSubAddActionRole).toInt() != NoAddAction;
    if (hasAddItem)
        folder->insertChild(count - 1, item);
    else
        folder->addChild(item);
    item->addChild(newAddItem(QStringLiteral("< Add UA Application >"), AddApplication));
    return item;
}

QTreeWidgetItem* QzenPubSubConfigProject::createAppItem(QTreeWidgetItem* parent, PubSubApp* app)
{
    const QString name = app->displayName();
    const bool modified = app->configuration && isModified(app->configuration);
    QTreeWidgetItem* item = newItem(modified ? name + QLatin1Char('*') : name, configurationIcon(app->configuration),
                                    AppItem);
    item->setToolTip(0, name);
    item->setData(0, PubSubObjectRole, value(app));
    if (!parent) return item;
    parent->insertChild(qMax(0, parent->childCount() - 1), item);
    item->addChild(newAddItem(QStringLiteral("< Add DataSet Writer >"), AddPubDataSet));
    item->addChild(newAddItem(QStringLiteral("< Add DataSet Reader >"), AddSubDataSet));
    return item;
}

QTreeWidgetItem* QzenPubSubConfigProject::createPubDataSetItem(QTreeWidgetItem* parent, PubDataSet* dataSet)
{
    const QString name = dataSet->writer ? Qzen::toQString(dataSet->writer->name()) : QString();
    QTreeWidgetItem* item = newItem(name, QStringLiteral(":/images/baseline_logout_black_24dp.png"), PubDataSetItem);
    item->setData(0, PubSubObjectRole, value(dataSet));
    int index = 0;
    while (index < parent->childCount() && PubSubTree::itemType(parent->child(index)) == PubDataSetItem) ++index;
    if (index == parent->childCount()) index = 0;
    parent->insertChild(index, item);
    return item;
}

QTreeWidgetItem* QzenPubSubConfigProject::createSubDataSetItem(QTreeWidgetItem* parent, SubDataSet* dataSet)
{
    const QString name = dataSet->reader ? Qzen::toQString(dataSet->reader->name()) : QString();
    QTreeWidgetItem* item = newItem(name, QStringLiteral(":/images/baseline_login_black_24dp.png"), SubDataSetItem);
    item->setData(0, PubSubObjectRole, value(dataSet));
    parent->insertChild(qMax(0, parent->childCount() - 1), item);
    return item;
}

QList<QTreeWidgetItem*> QzenPubSubConfigProject::buildDomainTree(QTreeWidget* tree)
{
    QTreeWidgetItem* configurations = newItem(tr("Configurations"), QStringLiteral(":/images/treefolder.png"),
                                              ConfigurationsItem);
    tree->addTopLevelItem(configurations);
    QTreeWidgetItem* multicast = newItem(tr("UDP Multicast"), QStringLiteral(":/images/treefolder.png"), NoItem);
    QTreeWidgetItem* mqtt = newItem(tr("MQTT"), QStringLiteral(":/images/treefolder.png"), NoItem);
    tree->addTopLevelItem(multicast);
    tree->addTopLevelItem(mqtt);
    multicast->addChild(newAddItem(QStringLiteral("< Add UDP Multicast Group >"), AddMulticastDomain));
    mqtt->addChild(newAddItem(QStringLiteral("< Add MQTT Broker >"), AddMqttDomain));
    auto connectButton = [this](QToolButton* button) {
        if (button && m_document) QObject::connect(button, SIGNAL(clicked()), m_document, SLOT(sltToolButtonClicked()));
    };
    connectButton(PubSubTree::createTreeToolButton(12, multicast, 2));
    connectButton(PubSubTree::createTreeToolButton(13, mqtt, 2));
    QTreeWidgetItem* others = nullptr;
    for (PubSubDomain* domain : orderedDomains())
    {
        QTreeWidgetItem* folder = nullptr;
        if (domain->transportProfile == TransportUdpUadp)
            folder = multicast;
        else if (domain->transportProfile == TransportMqttUadp)
            folder = mqtt;
        else
        {
            if (!others)
            {
                others = newItem(tr("Others"), QStringLiteral(":/images/treefolder.png"), NoItem);
                tree->addTopLevelItem(others);
                connectButton(PubSubTree::createTreeToolButton(14, others, 2));
            }
            folder = others;
        }
        QTreeWidgetItem* domainItem = createDomainItem(folder, domain);
        for (PubSubApp* app : domain->apps)
        {
            QTreeWidgetItem* appItem = createAppItem(domainItem, app);
            for (PubDataSet* pub : app->pubDataSets) createPubDataSetItem(appItem, pub);
            for (SubDataSet* sub : app->subDataSets) createSubDataSetItem(appItem, sub);
        }
    }
    return {multicast, mqtt};
}

QList<PubSubConfigurationData*> QzenPubSubConfigProject::configurationsNotInDomain(PubSubDomain* domain) const
{
    QList<PubSubConfigurationData*> result;
    for (PubSubConfigurationData* configuration : m_configurations)
    {
        const bool present = std::any_of(domain->apps.cbegin(), domain->apps.cend(),
                                         [configuration](const PubSubApp* app) { return app->configuration == configuration; });
        if (!present) result.append(configuration);
    }
    return result;
}

QList<PubDataSet*> QzenPubSubConfigProject::publishedDataSetsOf(const SubDataSet* sub) const
{
    QList<PubDataSet*> result;
    if (!sub || !sub->reader || !sub->app || !sub->app->domain) return result;
    for (PubSubApp* app : sub->app->domain->apps)
        for (PubDataSet* pub : app->pubDataSets)
            if (subscribedDataSetsOf(pub).contains(const_cast<SubDataSet*>(sub))) result.append(pub);
    return result;
}

QStringList QzenPubSubConfigProject::saveProject(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("Configurations"));
    settings.remove(QString());
    const int digits = qMax(3, int(QString::number(qMax(0, int(m_configurations.size()) - 1)).size()));
    QSet<PubSubConfigurationData*> unsaved;
    QStringList problems;
    for (int i = 0; i < m_configurations.size(); ++i)
    {
        settings.beginGroup(QStringLiteral("%1").arg(i, digits, 10, QLatin1Char('0')));
        QString problem;
        if (!m_configurations.at(i)->saveToProject(settings, &problem))
        {
            unsaved.insert(m_configurations.at(i));
            problems.append(problem);
        }
        settings.endGroup();
    }
    settings.endGroup();
    // A configuration kept in a file whose changes are not yet in it stays marked: the project
    // holds them, the file does not.
    const QList<PubSubConfigurationData*> modified = m_modified.values();
    for (PubSubConfigurationData* configuration : modified)
        if (!unsaved.contains(configuration)
            && !(configuration->configMode() == PubSubConfigurationData::ModeFile && configuration->fileOutOfDate()))
            clearModified(configuration);
    return problems;
}

void QzenPubSubConfigProject::beginLoad(const QVariantMap& keys, const QString& prefix,
                                        const QMap<quint32, quint32>& serverMap)
{
    const QList<PubSubConfigurationData*> modified = m_modified.values();
    for (PubSubConfigurationData* configuration : modified) clearModified(configuration);
    m_load = std::make_unique<PendingLoad>();
    m_load->keys = keys;
    m_load->prefix = prefix;
    m_load->serverMap = serverMap;
    // Through the const map, so the shared keys are not copied; in the order of the groups' numbers.
    m_load->groups = QzenIni::numberedGroups(qAsConst(m_load->keys), prefix);
}

bool QzenPubSubConfigProject::loadSome(qint64 budgetNanoseconds)
{
    if (!m_load) return false;
    PendingLoad& load = *m_load;
    QElapsedTimer timer;
    timer.start();
    for (; load.next < load.groups.size(); ++load.next)
    {
        if (budgetNanoseconds > 0 && timer.nsecsElapsed() >= budgetNanoseconds) return true;
        // A configuration's settings are the keys right below its group.
        const QzenIni::GroupRange& group = load.groups.at(load.next);
        const int nameAt = load.prefix.size() + group.name.size() + 1;
        QVariantMap values;
        for (auto it = group.begin; it != group.end; ++it)
        {
            const QStringRef name = it.key().midRef(nameAt);
            if (!name.contains(QLatin1Char('/'))) values.insert(name.toString(), it.value());
        }
        auto* configuration = new PubSubConfigurationData(m_owner);
        configuration->restoreFromProject(values, load.serverMap);
        addObject(ItemConfiguration, configuration);
        if (configuration->configMode() == PubSubConfigurationData::ModeServer)
            markModified(ItemConfiguration, configuration);
        else if (configuration->fileOutOfDate() && m_configurations.contains(configuration))
        {
            // Its file lacks changes the project holds: marked, though the project is as it was saved.
            m_modified.insert(configuration);
            if (m_modifiedHandler) m_modifiedHandler(configuration, true);
        }
    }
    m_load.reset();
    return false;
}

QObject* QzenPubSubConfigProject::addressSpaceModel(PubSubConfigurationData* configuration)
{
    if (!configuration || !configuration->isServerSet()) return nullptr;
    const quint32 id = configuration->projectServerId();
    if (!m_addressSpaceModels.contains(id))
    {
        QzenApplicationInterface* application = m_owner ? m_owner->application() : nullptr;
        m_addressSpaceModels.insert(id, application ? application->createAddressSpaceModel(id) : nullptr);
    }
    return m_addressSpaceModels.value(id);
}

QTreeWidgetItem* QzenPubSubConfigProject::findItemInOtherView(QTreeWidgetItem* item, QTreeWidgetItem* root) const
{
    using PubSubTree::ancestor;
    using PubSubTree::findChildItemByObject;
    if (!item || !root) return nullptr;
    const QList<PubSubDomain*> domains = orderedDomains();
    auto connectionItemFor = [&](PubSubConnection* connection, PubSubConfigurationData* configuration) -> QTreeWidgetItem* {
        for (PubSubDomain* domain : domains)
            for (PubSubApp* app : domain->apps)
                if (app->connection == connection && app->configuration == configuration)
                    return findChildItemByObject(root, value(domain));
        return nullptr;
    };
    switch (PubSubTree::itemType(item))
    {
    case ConfigurationItem: {
        auto* configuration = PubSubTree::itemObject<PubSubConfigurationData>(item);
        for (PubSubDomain* domain : domains)
            for (PubSubApp* app : domain->apps)
                if (app->configuration == configuration)
                {
                    QTreeWidgetItem* domainItem = findChildItemByObject(root, value(domain));
                    return domainItem ? findChildItemByObject(domainItem, value(app)) : nullptr;
                }
        return nullptr;
    }
    case ConnectionItem:
        return connectionItemFor(PubSubTree::itemObject<PubSubConnection>(item),
                                 PubSubTree::itemObject<PubSubConfigurationData>(item->parent()));
    case ReaderGroupItem:
    case WriterGroupItem: {
        QTreeWidgetItem* connectionItem = ancestor(item, 2);
        return connectionItem ? connectionItemFor(PubSubTree::itemObject<PubSubConnection>(connectionItem),
                                                  PubSubTree::itemObject<PubSubConfigurationData>(connectionItem->parent()))
                              : nullptr;
    }
    case DataSetReaderItem:
    case DataSetWriterItem: {
        const bool reader = PubSubTree::itemType(item) == DataSetReaderItem;
        auto* connection = PubSubTree::itemObject<PubSubConnection>(ancestor(item, 3));
        auto* configuration = PubSubTree::itemObject<PubSubConfigurationData>(ancestor(item, 4));
        if (!connection || !configuration) return nullptr;
        for (PubSubDomain* domain : domains)
            for (PubSubApp* app : domain->apps)
            {
                if (app->connection != connection || app->configuration != configuration) continue;
                QTreeWidgetItem* domainItem = findChildItemByObject(root, value(domain));
                if (!domainItem) return nullptr;
                QVariant record;
                if (reader)
                {
                    auto* object = PubSubTree::itemObject<DataSetReader>(item);
                    for (SubDataSet* sub : app->subDataSets)
                        if (sub->reader == object) { record = value(sub); break; }
                }
                else
                {
                    auto* object = PubSubTree::itemObject<DataSetWriter>(item);
                    for (PubDataSet* pub : app->pubDataSets)
                        if (pub->writer == object) { record = value(pub); break; }
                }
                if (!record.isValid()) continue;
                QTreeWidgetItem* appItem = findChildItemByObject(domainItem, value(app));
                return appItem ? findChildItemByObject(appItem, record) : nullptr;
            }
        return nullptr;
    }
    case DomainItem: {
        if (item->childCount() == 0) return nullptr;
        QTreeWidgetItem* first = item->child(0);
        auto* app = PubSubTree::itemObject<PubSubApp>(first);
        QTreeWidgetItem* configurationItem = findItemInOtherView(first, root);
        if (!app || !configurationItem) return nullptr;
        return findChildItemByObject(configurationItem, value(app->connection));
    }
    case AppItem: {
        auto* app = PubSubTree::itemObject<PubSubApp>(item);
        return app ? findChildItemByObject(root, value(app->configuration)) : nullptr;
    }
    case PubDataSetItem:
    case SubDataSetItem: {
        const bool pub = PubSubTree::itemType(item) == PubDataSetItem;
        // Searched below the connection of the data set's own application (not of the domain's first one).
        auto* app = PubSubTree::itemObject<PubSubApp>(item->parent());
        QTreeWidgetItem* configurationItem = app ? findChildItemByObject(root, value(app->configuration)) : nullptr;
        QTreeWidgetItem* connectionItem =
            configurationItem ? findChildItemByObject(configurationItem, value(app->connection)) : nullptr;
        if (!connectionItem || connectionItem->childCount() < 2) return nullptr;
        QTreeWidgetItem* folder = connectionItem->child(pub ? 1 : 0);
        QVariant element;
        if (pub)
        {
            auto* record = PubSubTree::itemObject<PubDataSet>(item);
            element = value(record ? record->writer : nullptr);
        }
        else
        {
            auto* record = PubSubTree::itemObject<SubDataSet>(item);
            element = value(record ? record->reader : nullptr);
        }
        for (int i = 0; i < folder->childCount(); ++i)
            if (QTreeWidgetItem* found = findChildItemByObject(folder->child(i), element)) return found;
        return nullptr;
    }
    default:
        return nullptr;
    }
}
