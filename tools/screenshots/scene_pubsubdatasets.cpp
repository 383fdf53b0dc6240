/*
 * Shows the published data set page for a small configuration built entirely in memory. One
 * structure holds the owner, the configuration and the two records of the network view, and its
 * constructor links them, ending with the data set writer the page is to present. The scene passes
 * a pointer to one of these records to the page, so the structure has to outlive it. No server and
 * no application object take part.
 */
#include "scene.h"

#include <pubsubconfigdatasetpages.h>
#include <pubsubconfigdatasetpub.h>
#include <pubsubconfigproject.h>
#include <pubsubconfigurationdata.h>

#include <app/qzenworker.h>
#include <pubsub/pubsubgroups.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uabytebuffer.h>

#include <QTreeWidget>

namespace {

class SceneOwner : public QzenPubSubConfigOwner
{
public:
    QWidget* ownerWidget() const override { return nullptr; }
    QzenApplicationInterface* application() const override { return nullptr; }
    QzenWorker* worker() const override { return &m_worker; }
    // Mutable because the const accessor worker() hands out a pointer through which the worker can
    // be changed.
    mutable QzenWorker m_worker;
};

// A published data set of three fields, its writer in a group and the records of the network view.
struct PublishedScene
{
    // Members are initialised in the order of their declaration: owner, record, app. This matters
    // because record receives the address of owner and app that of record; moving the declarations
    // would change what is ready at that point.
    PublishedScene() : record(&owner), app(nullptr, &record)
    {
        record.setName(QStringLiteral("Line 1"));
        const char* names[] = {"Temperature", "Pressure", "Level"};
        const OpcUa_Byte types[] = {OpcUaType_Double, OpcUaType_Int32, OpcUaType_Float};
        UaStringArray fieldNames;
        UaNodeIdArray variables;
        UaInt32Array ranks;
        fieldNames.allocate(3);
        variables.allocate(3);
        ranks.allocate(3);
        // One index fills all lists, so position i describes one field. For i = 1 the name is
        // Pressure, the source node ns=2;s=Line1.Pressure, the type Int32 and the rank -1, a
        // scalar.
        for (OpcUa_UInt32 i = 0; i < 3; ++i)
        {
            UaString(names[i]).copyOut(&fieldNames[i]);
            UaNodeId(UaString((QByteArray("Line1.") + names[i]).constData()), 2).copyOut(&variables[i]);
            ranks[i] = -1;
        }
        PubSubBase::PublishedDataSet* dataSet =
            record.addDataSet("Line 1 values", fieldNames, variables, UaByteBuffer(types, 3), ranks);
        PubSubBase::PubSubConnection* connection = record.addConnection(PubSubBase::TransportUdpUadp);
        connection->setName("UDP");
        connection->setAddressUrl("opc.udp://239.0.0.1:4840");
        PubSubBase::WriterGroup* group =
            connection->addWriterGroup("Fast", true, 1, 100.0, 1000.0, -1, -1, PubSubBase::HeaderLayoutDynamic, 1400);
        // This second group gets no writer and only adds another group to the connection.
        connection->addWriterGroup("Slow", true, 2, 1000.0, 5000.0, -1, -1, PubSubBase::HeaderLayoutPeriodicFixed,
                                   1400);
        pub.app = &app;
        // The record refers to the writer created here, and through the writer's data set the page
        // can reach the three fields.
        pub.writer = group->createDataSetWriter("Line 1 writer", true, 1, dataSet);
        // A substitute value for the temperature.
        OpcUa_PublishedDataItemsDataType* items = dataSet->publishedDataItems();
        // The list may be missing or empty, so both are checked before entry 0, the Temperature
        // field, is touched. copyOut() stores a copy in the structure, so the temporary variant
        // may go.
        if (items && items->NoOfPublishedData > 0) UaVariant(-273.15).copyOut(&items->PublishedData[0].SubstituteValue);
    }
    SceneOwner owner;
    PubSubConfigurationData record;
    PubSubApp app;
    PubDataSet pub;
};

} // namespace

// The published data set page with its fields and their source variables.
KESTROVA_SCENE(pubsub_published_dataset)
{
    // Allocated once and kept until the process ends, because the page holds on to the address of
    // pub.
    static PublishedScene* scene = new PublishedScene;
    auto* page = new QzenPubDataSetPage;
    page->setWindowTitle(QStringLiteral("Published DataSet"));
    page->setApplicationInterface(nullptr);
    page->setDataSet(&scene->pub);
    page->resize(720, 320);
    return page;
}
