/*
 * Builds PubSub configurations in memory and shows them in the two views of the configuration
 * document. One helper creates the plugin's document and adds two sample lines to it; each scene
 * then opens its own view, expands the tree and selects what should be seen. The application
 * object offers no servers and serves only settings, one of which enables the second tab. That
 * setting has to be stored before the plugin is initialised and creates the document.
 */
#include "scene.h"

#include <pubsubconfigdocument.h>
#include <pubsubconfigtree.h>
#include <qzenpubsubconfigplugin.h>

#include <app/qzenapplicationinterface.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uastacksetup.h>
#include <uawidgets/qzenuastring.h>

#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// No servers; the configuration view tab is enabled.
class PubSubApp_ : public QzenApplicationInterface
{
public:
    // Returns what was stored in the map, otherwise the caller's default. This is how the flag
    // inserted in makeDocument() reaches the plugin.
    QVariant setting(const QString& key, const QVariant& defaultValue) const override
    {
        return m_settings.value(key, defaultValue);
    }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    QString serverName(quint32) const override { return QString(); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    QList<quint32> projectServerIds() const override { return {}; }
    void log(int, const QString&, int, const QString&) override {}
    QMap<QString, QVariant> m_settings;
};

// Converts Qt strings to an SDK array. The array is allocated to its full size first, then each
// temporary UaString copies its text into a slot, so the array owns its strings and does not
// depend on the temporaries.
UaStringArray names(const QStringList& values)
{
    UaStringArray array;
    array.allocate(OpcUa_UInt32(values.size()));
    for (int i = 0; i < values.size(); ++i) UaString(values.at(i).toUtf8().constData()).copyOut(&array[OpcUa_UInt32(i)]);
    return array;
}

// A press line: two connections; one publishes two data sets, the other reads one of them.
void addLine(QzenPubSubConfigDocument* document, const QString& name, OpcUa_UInt16 publisherId)
{
    using namespace PubSubBase;
    // The configuration is completed step by step and only joins the project at the end. Within it
    // a single connection carries both the writer and the reader that listens to it.
    auto* configuration = new PubSubConfigurationData(document);
    configuration->setEnabled(true);
    configuration->setName(name);
    configuration->setNamespaceArray(names({QStringLiteral("urn:kestrova:press")}));
    UaNodeIdArray ids;
    ids.allocate(2);
    UaNodeId(UaString("Pressure"), 1).copyOut(&ids[0]);
    UaNodeId(UaString("Speed"), 1).copyOut(&ids[1]);
    UaInt32Array ranks;
    ranks.allocate(2);
    // Value rank -1 means a scalar in OPC UA, so neither field is an array.
    ranks[0] = ranks[1] = -1;
    // Names, node ids, types and ranks are parallel lists matched by position: entry 0 is
    // Pressure, a Double, and entry 1 is Speed, an Int32. A new field needs an entry in each of
    // them, and the counts of 2 have to grow with it.
    const OpcUa_Byte types[] = {OpcUaType_Double, OpcUaType_Int32};
    PublishedDataSet* dataSet = configuration->addDataSet("Press data", names({QStringLiteral("Pressure"), QStringLiteral("Speed")}),
                                                          ids, UaByteBuffer(types, 2), ranks);
    PubSubConnection* connection = configuration->addConnection(TransportUdpUadp);
    connection->setName("Line connection");
    connection->setEnabled(true);
    // The same variant goes to the connection and to the reader below, so the reader looks for
    // exactly the publisher that this connection announces, for example 10 for "Press line".
    UaVariant id;
    id.assignUInt16(publisherId);
    connection->setPublisherId(id);
    connection->setAddressUrl("opc.udp://239.0.0.1:4840");
    WriterGroup* group = connection->addWriterGroup("Fast group", true, 1, 100, 1000, -1, -1, HeaderLayoutDynamic, 1400);
    DataSetWriter* writer = group->createDataSetWriter("Press writer", true, 1, dataSet);
    ReaderGroup* readers = connection->addReaderGroup("Readers", true, 1400);
    // The reader is tied to its source by the publisher id, the group and the writer entry, and
    // takes the field description from the data set itself, so both sides agree on the layout.
    readers->addDataSetReader("Press reader", true, id, group->entry(), writer->entry(), 400, 0, 0,
                              dataSet->dataSetMetaData());
    document->project()->addObject(ConfigurationItem, configuration);
}

QzenPubSubConfigDocument* makeDocument()
{
    // Application and plugin are shared by both scenes and outlive the documents they serve, while
    // each call creates a new document.
    static PubSubApp_ app;
    static QzenPubSubConfigPlugin plugin;
    // The static initialiser runs once; a failed start is remembered, and later calls return null
    // as well.
    static bool started = UaStackSetup::initialize() == 0;
    if (!started) return nullptr;
    app.m_settings.insert(QStringLiteral("PubSubConfigPlugin.EnableConfigurationViewTab"), true);
    plugin.initialize(&app);
    auto* document = static_cast<QzenPubSubConfigDocument*>(plugin.createDocument(QStringLiteral("PubSub Config View"), nullptr));
    // The two lines differ in name and publisher id, 10 and 20, and use the same multicast
    // address, so the id is what tells their messages apart.
    addLine(document, QStringLiteral("Press line"), 10);
    addLine(document, QStringLiteral("Packaging"), 20);
    document->resize(1100, 700);
    return document;
}

} // namespace

// The network view: domains, applications and their data sets, with the configurations page.
KESTROVA_SCENE(pubsubconfig_network)
{
    QzenPubSubConfigDocument* document = makeDocument();
    if (!document) return nullptr;
    // The lines were added directly to the project after the document was created, so the view is
    // reloaded before its tree is expanded.
    document->sltReload();
    document->networkTree()->expandAll();
    return document;
}

// The configuration view with the configuration page of "Press line".
KESTROVA_SCENE(pubsubconfig_configuration)
{
    QzenPubSubConfigDocument* document = makeDocument();
    if (!document) return nullptr;
    document->tabWidget()->setCurrentIndex(1);
    QTreeWidget* tree = document->configurationTree();
    tree->expandAll();
    // Walks the tree from the top and stops at the first configuration item. The iterator yields
    // null at the end, so a tree without such an item simply leaves the selection alone.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (PubSubTree::itemType(*it) == ConfigurationItem)
        {
            tree->setCurrentItem(*it);
            // Marks the selected item as changed, so that the view shows an edited configuration.
            document->markItemModified(*it);
            break;
        }
    return document;
}
