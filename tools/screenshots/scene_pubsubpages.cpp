/*
 * Loads each element page of the PubSub editor with an element of one shared project. The project
 * is built on first use and contains a rich configuration from the test fixture plus a partner
 * that exchanges data with it, so the pages have counterparts to show. A template creates a page
 * and gives it the project, the application interface and the expert mode; the scene then sets the
 * element. Each scene asks for the shared project first and returns null if it could not be built,
 * since the helpers use it unchecked.
 */
#include "scene.h"

#include "elementpages_fixture.h"
#include "testappinterface.h"

#include <pubsubconfigpage_connection.h>
#include <pubsubconfigpage_datasetreader.h>
#include <pubsubconfigpage_datasetwriter.h>
#include <pubsubconfigpage_domain.h>
#include <pubsubconfigpage_readergroup.h>
#include <pubsubconfigpage_writergroup.h>
#include <pubsubconfigproject.h>

#include <app/qzenworker.h>
#include <uabase/uastacksetup.h>

// The element pages of the PubSub configuration editor, each loaded with an element of one
// configuration that uses every setting (a UDP and an MQTT connection, groups, writers, readers).
namespace {

class Owner : public QzenPubSubConfigOwner
{
public:
    QWidget* ownerWidget() const override { return nullptr; }
    // In a const method the member app is const too, but the interface returns a plain pointer,
    // hence the cast.
    QzenApplicationInterface* application() const override { return const_cast<kestrova::test::TestAppInterface*>(&app); }
    QzenWorker* worker() const override { return &m_worker; }
    // Has to be declared before m_worker, which takes its address during construction.
    kestrova::test::TestAppInterface app;
    mutable QzenWorker m_worker {&app};
};

struct Scene
{
    Owner owner;
    // Built with the address of owner, so owner has to stay the first member.
    QzenPubSubConfigProject project{&owner};
    PubSubConfigurationData* configuration = nullptr;
};

// Returns the one shared instance. If the stack cannot be initialised nothing is stored, so the
// next call tries again; once built, the instance stays until the process ends.
Scene* scene()
{
    static Scene* instance = nullptr;
    if (!instance)
    {
        if (UaStackSetup::initialize() != 0) return nullptr;
        instance = new Scene;
        instance->configuration = kestrova::test::richConfiguration(&instance->owner);
        instance->project.addConfiguration(instance->configuration);
        // A partner on the same address: it reads the first writer and sends what the first reader reads.
        using namespace PubSubBase;
        auto* partner = new PubSubConfigurationData(&instance->owner);
        partner->setName(QStringLiteral("Press"));
        partner->setEnabled(true);
        // The partner is derived from existing elements instead of fixed numbers, so both sides
        // still match when the fixture changes its ids.
        PubSubConnection* own = instance->configuration->connectionAt(0);
        DataSetWriter* read = own->writerGroupAt(0)->dataSetWriterAt(0);
        // The partner publishes under the publisher id that the first reader of the rich
        // configuration expects, which makes it that reader's source.
        PubSubConnection* connection = kestrova::test::addUdpConnection(
            *partner, "PressUdp", own->readerGroupAt(0)->dataSetReaderAt(0)->publisherId(), "opc.udp://239.0.0.1:4840");
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*partner, "Press", {"Force"});
        WriterGroup* group = connection->addWriterGroup("PressGroup", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        group->createDataSetWriter("PressWriter", true, read->dataSetWriterId(), dataSet);
        // The opposite direction: publisher id, group, writer and field description all come from
        // the first writer, so ReadLine describes exactly that writer's messages.
        connection->addReaderGroup("PressReaders", true, 1472)
            ->addDataSetReader("ReadLine", true, own->publisherId(), read->writerGroup()->entry(), read->entry(), 1000, 0,
                               0, read->publishedDataSet()->dataSetMetaData());
        // Added only when complete, so the project sees the partner with its writer and reader
        // already in place.
        instance->project.addConfiguration(partner);
    }
    return instance;
}

// The project and the application interface are set before the caller passes an element, so the
// page has both at hand when it loads the element. Requires that scene() has already returned a
// pointer, as it is dereferenced here without a check.
template <class Page>
Page* page(int width, int height)
{
    auto* page = new Page;
    page->setProject(&scene()->project);
    page->setApplicationInterface(scene()->owner.application());
    page->setExpertMode(true);
    page->resize(width, height);
    return page;
}

// Same precondition as page(): scene() must not be null. The index has to be one that the
// fixture's configuration contains.
PubSubBase::PubSubConnection* connection(int index)
{
    return scene()->configuration->connectionAt(index);
}

} // namespace

KESTROVA_SCENE(pubsub_connection_page)
{
    if (!scene()) return nullptr;
    auto* p = page<QzenPubSubConnectionPage>(520, 460);
    p->setConnection(scene()->configuration, connection(0));
    return p;
}

KESTROVA_SCENE(pubsub_readergroup_page)
{
    if (!scene()) return nullptr;
    auto* p = page<QzenPubSubReaderGroupPage>(420, 300);
    p->setReaderGroup(scene()->configuration, connection(0)->readerGroupAt(0));
    return p;
}

KESTROVA_SCENE(pubsub_writergroup_page)
{
    if (!scene()) return nullptr;
    auto* p = page<QzenPubSubWriterGroupPage>(520, 760);
    p->setWriterGroup(scene()->configuration, connection(0)->writerGroupAt(0));
    return p;
}

KESTROVA_SCENE(pubsub_datasetwriter_page)
{
    if (!scene()) return nullptr;
    auto* p = page<QzenPubSubDataSetWriterPage>(480, 640);
    // Takes its writer from the second connection, unlike the other element pages, which use the
    // first.
    p->setDataSetWriter(scene()->configuration, connection(1)->writerGroupAt(0)->dataSetWriterAt(0));
    return p;
}

KESTROVA_SCENE(pubsub_datasetreader_page)
{
    if (!scene()) return nullptr;
    auto* p = page<QzenPubSubDataSetReaderPage>(520, 900);
    p->setDataSetReader(scene()->configuration, connection(0)->readerGroupAt(0)->dataSetReaderAt(0));
    return p;
}

KESTROVA_SCENE(pubsub_domain_page)
{
    if (!scene()) return nullptr;
    auto* p = page<QzenPubSubDomainPage>(560, 380);
    // Domains are not looked up directly: the project names the application that a connection
    // belongs to, and the application leads to its domain.
    p->setDomain(scene()->project.appOfConnection(connection(0))->domain);
    return p;
}

KESTROVA_SCENE(pubsub_application_page)
{
    if (!scene()) return nullptr;
    auto* p = page<QzenPubSubAppPage>(560, 380);
    // Application and domain come from the same connection, so this page and the domain page
    // describe related objects.
    p->setApp(scene()->project.appOfConnection(connection(0)));
    return p;
}
