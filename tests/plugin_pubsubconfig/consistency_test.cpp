// The project's registry of domains and applications, the PublisherId clash question, elements
// completed and removed with what hangs on them, and the fixed-layout check with its reader update.
#include "pubsubconfig_fixture.h"
#include "pubsubconfigproject.h"
#include "pubsubconfigtree.h"

#include <guitest.h>
#include <scriptedquestions.h>
#include <uabase/uadatetime.h>
#include <uabase/uapubsubstructures.h>
#include <uabase/uastacksetup.h>
#include <uawidgets/qzenuastring.h>

#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <limits>
#include <memory>
#include <utility>

using namespace PubSubBase;
using kestrova::test::ScriptedQuestions;
using kestrova::test::TestOwner;
using kestrova::test::addUdpConnection;
using kestrova::test::publisherIdOf;

namespace {

const char* const Address1 = "opc.udp://239.0.0.1:4840";
const char* const Address2 = "opc.udp://239.0.0.2:4840";

// The tests delete none of these objects; each result is handed to the project through
// addConfiguration or addObject. Afterwards the tests keep using the raw pointer, which stays
// valid only as long as the project, or a reference the test took itself, holds the configuration.
PubSubConfigurationData* newConfiguration(TestOwner& owner, const QString& name)
{
    // The constructor gets the same owner as the project, so configuration and project of one test
    // share their surroundings. The name matters later: message texts and the numbering of new
    // configurations are checked against it.
    auto* configuration = new PubSubConfigurationData(&owner);
    configuration->setName(name);
    configuration->setEnabled(true);
    return configuration;
}

// Returns a copy, so changing the result does not touch the writer; a test that wants a change
// stored has to pass it to setUadpMessageSettings. The status of the read is dropped here, so
// after a failed read the caller gets the default constructed settings.
UaUadpDataSetWriterMessageValue writerSettings(DataSetWriter* writer)
{
    UaUadpDataSetWriterMessageValue settings;
    writer->getUadpMessageSettings(settings);
    return settings;
}

} // namespace

// Each slot builds its own small world from local objects: a ScriptedQuestions where boxes are
// expected, then a TestOwner, then the project. That order matters, because locals are destroyed
// in reverse and the project goes before the owner it points to. ScriptedQuestions is passed to
// nothing; its existence is enough to answer boxes in the scripted order. Most checks hold counts
// of asked() and pending(), so an extra box fails a test as much as an absent one. A slot named
// with _data feeds rows to the slot of the same name.
class ConsistencyTest : public QObject
{
    Q_OBJECT

private slots:
    // The UA strings, variants and structures used throughout need the stack, so it is set up once
    // for the whole class. Zero is the success value; if the comparison fails here, QtTest runs
    // none of the other test functions.
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }

    void udpDomainAddress_data()
    {
        QTest::addColumn<QStringList>("registered");
        QTest::addColumn<QString>("address");
        // An empty expected address marks a row in which the project must refuse the domain; any
        // other value is the address the domain ends up with, whether or not it is the one asked
        // for.
        QTest::addColumn<QString>("expected");

        // With .1 and .2 registered, asking for .1 again ends at .3, the first number not in use.
        // A taken address of this form is replaced by a free one, unlike the taken addresses
        // further down, which are refused.
        QTest::newRow("first two taken") << QStringList{Address1, Address2} << Address1 << "opc.udp://239.0.0.3:4840";
        QTest::newRow("own address free") << QStringList{Address2} << Address1 << Address1;
        QTest::newRow("unusual address free") << QStringList{Address1} << "opc.udp://239.1.2.3:4840"
                                              << "opc.udp://239.1.2.3:4840";
        // An address of its own the project has is that domain: not taken, nothing renamed into a
        // multicast group. Only the new group's proposal is moved to a free group address.
        QTest::newRow("unusual address taken") << QStringList{"opc.udp://239.1.2.3:4840"} << "opc.udp://239.1.2.3:4840"
                                               << "";
        QTest::newRow("unicast address taken") << QStringList{Address1, "opc.udp://10.0.0.5:4840"}
                                               << "opc.udp://10.0.0.5:4840" << "";
        // Past the last group of 239.0.0.x the next free group is in 239.0.1.x, never 239.0.0.256.
        QStringList fullBlock;
        for (int n = 1; n <= 255; ++n) fullBlock << QStringLiteral("opc.udp://239.0.0.%1:4840").arg(n);
        QTest::newRow("239.0.0.x all taken") << fullBlock << Address1 << "opc.udp://239.0.1.0:4840";
    }

    // Fills the registry, offers one more domain and compares the outcome with the row. Both
    // outcomes are checked completely: a refused domain and the registry must be untouched, an
    // accepted one must be found under its final address and raise the count by one.
    void udpDomainAddress()
    {
        QFETCH(QStringList, registered);
        QFETCH(QString, address);
        QFETCH(QString, expected);
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        // These domains are expected to be accepted as they stand, since their addresses differ
        // within a row. The project keeps each accepted object, so there is no pointer to hold
        // here.
        for (const QString& a : registered)
            QVERIFY(project.addObject(QzenPubSubConfigProject::ItemDomain,
                                      new PubSubDomain(Qzen::toUaString(a), TransportUdpUadp)));
        auto* domain = new PubSubDomain(Qzen::toUaString(address), TransportUdpUadp);
        // Has to be read ahead of addObject. Only then can the refusal branch show that the
        // address still leads to the same domain object as before, and not to the rejected one.
        PubSubDomain* before = project.domain(address);
        const bool taken = project.addObject(QzenPubSubConfigProject::ItemDomain, domain);
        // One the project did not take stays the caller's.
        const std::unique_ptr<PubSubDomain> refused(taken ? nullptr : domain);
        // A failing QCOMPARE returns from the function at once. The unique_ptr above is already in
        // place by then, so a refused domain is freed on that path too.
        QCOMPARE(taken, !expected.isEmpty());
        if (expected.isEmpty()) {
            // Refusal must leave no trace on the object either: its address and its addressChanged
            // flag are as the caller made them, so the caller could change the address and offer
            // it again.
            QCOMPARE(domain->displayName(), address);
            QVERIFY(!domain->addressChanged);
            QCOMPARE(project.domain(address), before);
            QCOMPARE(project.domains().size(), registered.size());
            return;
        }
        QCOMPARE(domain->displayName(), expected);
        // The flag tells whether the project replaced the address. For the first row it is true,
        // as .1 became .3; for a free address it stays false.
        QCOMPARE(domain->addressChanged, expected != address);
        QCOMPARE(project.domain(expected), domain);
        QCOMPARE(project.domains().size(), registered.size() + 1);
    }

    // A domain's address edited: its connections follow, the registry finds it by the new address,
    // and a domain registered there before hands its applications over instead of dropping out.
    void domainAddressEdited_data()
    {
        // The two rows differ only in whether the target address has a domain already. The first
        // is a plain change of address, the second makes the edited domain absorb the one
        // registered at Address2.
        QTest::addColumn<QString>("address");
        QTest::newRow("free address") << QStringLiteral("opc.udp://239.0.0.9:4840");
        QTest::newRow("address of another domain") << QString::fromLatin1(Address2);
    }
    // Two connections of one configuration share the edited domain and a third, of another
    // configuration, sits at Address2. This lets one body check both rows, with the expected
    // counts depending on whether the domains merge.
    void domainAddressEdited()
    {
        QFETCH(QString, address);
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner, QStringLiteral("Cell"));
        PubSubConnection* first = addUdpConnection(*configuration, "A", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        PubSubConnection* second = addUdpConnection(*configuration, "B", publisherIdOf(OpcUaType_UInt16, 2), Address1);
        PubSubConfigurationData* other = newConfiguration(owner, QStringLiteral("Other"));
        PubSubConnection* elsewhere = addUdpConnection(*other, "C", publisherIdOf(OpcUaType_UInt16, 3), Address2);
        project.addConfiguration(configuration);
        project.addConfiguration(other);
        PubSubDomain* domain = project.domain(Address1);
        QVERIFY(domain);
        // Kept from before the edit so that the checks below compare pointers. They show that the
        // merge moves this very application record to the other domain and does not create a new
        // one in its place.
        PubSubApp* elsewhereApp = project.appOfConnection(elsewhere);
        QVERIFY(elsewhereApp);
        // The caller writes the new address into the domain and raises the flag before it reports
        // the change. At this moment the connections still have the old URL; objectChanged brings
        // them and the registry in line and clears the flag.
        domain->address = Qzen::toUaString(address);
        domain->addressChanged = true;
        project.objectChanged(QzenPubSubConfigProject::ItemDomain, domain);
        QVERIFY(!domain->addressChanged);
        for (PubSubConnection* connection : {first, second})
        {
            QCOMPARE(Qzen::toQString(connection->addressUrl()), address);
            QVERIFY(project.appOfConnection(connection));
        }
        QVERIFY(!project.domain(Address1));
        QCOMPARE(project.domain(address), domain);
        // In the merged case the domain's two applications are joined by the one from Address2,
        // giving 3 applications in 1 domain. With a free address the domain keeps its 2
        // applications and the untouched Address2 makes 2 domains.
        const bool merged = address == QLatin1String(Address2);
        QCOMPARE(domain->apps.size(), merged ? 3 : 2);
        QCOMPARE(domain->apps.contains(elsewhereApp), merged);
        QCOMPARE(elsewhereApp->domain == domain, merged);
        QCOMPARE(project.appOfConnection(elsewhere), elsewhereApp);
        QCOMPARE(project.domains().size(), merged ? 1 : 2);
    }

    // For a broker, a second domain with a registered address is neither renamed nor refused, as
    // happens with UDP: it is accepted and takes the place of the earlier one. The earlier domain
    // must not be used after addObject, which is why the test holds only the application.
    void sameBrokerAddressMerges()
    {
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner, QStringLiteral("Cell"));
        PubSubConnection* connection = configuration->addConnection(TransportMqttUadp);
        // Registering the configuration creates the first broker domain from this URL. The domain
        // added later carries the same text, and that equality is what triggers the merge.
        connection->setAddressUrl("mqtt://127.0.0.1:1883");
        connection->setPublisherId(publisherIdOf(OpcUaType_UInt16, 1));
        project.addConfiguration(configuration);
        PubSubApp* app = project.appOfConnection(connection);
        QVERIFY(app);
        auto* domain = new PubSubDomain("mqtt://127.0.0.1:1883", TransportMqttUadp);
        QVERIFY(project.addObject(QzenPubSubConfigProject::ItemDomain, domain));
        QCOMPARE(project.domain(QStringLiteral("mqtt://127.0.0.1:1883")), domain);
        QCOMPARE(domain->addressChanged, false);
        // The application of the earlier domain is still listed, under the new one.
        QCOMPARE(domain->apps, QList<PubSubApp*>{app});
        // The link is checked from both ends. The list in the domain and the back pointer in the
        // application have to change together, or the application would still point at the domain
        // that was replaced.
        QCOMPARE(app->domain, domain);
        QCOMPARE(project.appOfConnection(connection), app);
    }

    // Covers the three kinds of ids the project hands out: PublisherIds across all configurations
    // of a transport, and writer group and writer ids within one connection.
    void proposedIds()
    {
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* own = newConfiguration(owner, QStringLiteral("Own"));
        addUdpConnection(*own, "A", publisherIdOf(OpcUaType_UInt16, 7), Address1);
        PubSubConfigurationData* other = newConfiguration(owner, QStringLiteral("Other"));
        addUdpConnection(*other, "B", publisherIdOf(OpcUaType_UInt32, 7), Address2);
        addUdpConnection(*other, "C", publisherIdOf(OpcUaType_Byte, 8), Address2);
        PubSubConnection* broker = other->addConnection(TransportMqttUadp);
        broker->setPublisherId(publisherIdOf(OpcUaType_UInt16, 9));
        project.addConfiguration(own);
        project.addConfiguration(other);
        // 7 and 8 are taken elsewhere; the broker's 9 is another transport.
        UaVariant proposed = project.proposePublisherId(own, TransportUdpUadp);
        // The ids 1 to 6 are unused in this set-up, so the answer 9 shows that the search does not
        // begin at 1. The 8 that blocks is a Byte while the proposal is a UInt64: for proposals
        // the number counts whatever its type, although duplicatePublisherId treats different
        // types as no clash.
        QCOMPARE(int(proposed.builtInTypeId()), int(OpcUaType_UInt64));
        QCOMPARE(Qzen::toQString(proposed.displayText()), QStringLiteral("9"));

        // Ids never wrap: past 65535 the lowest free one, none when all are taken.
        PubSubConnection* connection = own->connectionAt(0);
        // 65535 is the highest 16-bit id, so one more would be 65536 and no longer fit. The search
        // falls back to the lowest free id, 1, and once that is taken as well it gives 2.
        connection->addWriterGroup("High", true, 65535, 100, 1000, 0, 0, HeaderLayoutDynamic, 1400);
        QCOMPARE(QzenPubSubConfigProject::nextWriterGroupId(connection), 1);
        connection->addWriterGroup("Low", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 1400);
        QCOMPARE(QzenPubSubConfigProject::nextWriterGroupId(connection), 2);
        WriterGroup* group = connection->writerGroupAt(0);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*own, "DS", {"X"});
        QVERIFY(group->createDataSetWriter("W1", true, 3, dataSet));
        QVERIFY(group->createDataSetWriter("W2", true, 5, dataSet));
        // The writers have the ids 3 and 5, and the answer is 6: the next id is one past the
        // highest in use, and gaps such as 1, 2 or 4 are not filled while there is room at the
        // top.
        QCOMPARE(QzenPubSubConfigProject::nextDataSetWriterId(connection), 6);
    }

    // All rows use the value 1, so each row varies only type or address. A clash needs the same
    // type, the same value and the same domain; changing one of the first or last is enough to
    // avoid it.
    void duplicatePublisherId_data()
    {
        QTest::addColumn<int>("firstType");
        QTest::addColumn<int>("secondType");
        QTest::addColumn<QString>("secondAddress");
        QTest::addColumn<bool>("clash");

        QTest::newRow("same type and value") << int(OpcUaType_UInt16) << int(OpcUaType_UInt16) << Address1 << true;
        QTest::newRow("UInt16 against UInt32") << int(OpcUaType_UInt16) << int(OpcUaType_UInt32) << Address1 << false;
        QTest::newRow("other domain") << int(OpcUaType_UInt16) << int(OpcUaType_UInt16) << Address2 << false;
    }

    // The question is raised while the second configuration is being registered, so the first can
    // be added without any scripted answer.
    void duplicatePublisherId()
    {
        QFETCH(int, firstType);
        QFETCH(int, secondType);
        QFETCH(QString, secondAddress);
        QFETCH(bool, clash);
        ScriptedQuestions questions;
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* first = newConfiguration(owner, QStringLiteral("First"));
        addUdpConnection(*first, "A", publisherIdOf(OpcUa_BuiltInType(firstType), 1), Address1);
        PubSubConfigurationData* second = newConfiguration(owner, QStringLiteral("Second"));
        addUdpConnection(*second, "B", publisherIdOf(OpcUa_BuiltInType(secondType), 1),
                         secondAddress.toUtf8().constData());
        project.addObject(QzenPubSubConfigProject::ItemConfiguration, first);
        // The answer has to be queued before the call below, because the box is shown inside
        // addObject. Its title names the address of the shared domain.
        if (clash) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate PublisherId in %1").arg(Address1));
        project.addObject(QzenPubSubConfigProject::ItemConfiguration, second);
        QCOMPARE(questions.asked().size(), clash ? 1 : 0);
        // The configuration just added is named first, then the one that already used the id.
        // Swapping the two registrations would swap the names in the text.
        if (clash)
            QCOMPARE(questions.asked().first().text, QStringLiteral("PublisherId '1' used in 'Second' and 'First'"));
        // The clash is reported, not refused: both stay registered.
        QVERIFY(project.appOfConnection(first->connectionAt(0)));
        QVERIFY(project.appOfConnection(second->connectionAt(0)));
    }

    // Two connections of one configuration on one address: each has its own application in the
    // domain, with its own data set records; removing one leaves the other's application.
    void twoConnectionsOfOneConfigurationOnOneAddress()
    {
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner, QStringLiteral("Cell"));
        PubSubConnection* first = addUdpConnection(*configuration, "A", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        PubSubConnection* second = addUdpConnection(*configuration, "B", publisherIdOf(OpcUaType_UInt16, 2), Address1);
        // One data set serves both writers created in this test. The records in the applications
        // are counted per writer, so the same data set appears twice once the second writer is
        // added.
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*configuration, "DS", {"X"});
        WriterGroup* group = second->addWriterGroup("G", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 1400);
        DataSetWriter* writer = group->createDataSetWriter("W", true, 1, dataSet);
        QVERIFY(writer);
        // Everything built so far is picked up by this call, which creates the domain, the
        // applications and the record for the first writer. Elements added to the configuration
        // later are not seen by themselves and need a call of their own, as with the second writer
        // below.
        project.addConfiguration(configuration);
        PubSubDomain* domain = project.domain(Address1);
        QVERIFY(domain);
        QCOMPARE(domain->apps.size(), 2);
        for (PubSubConnection* connection : {first, second})
            QCOMPARE(project.appOfConnection(connection)->connection, connection);
        PubSubApp* firstApp = project.appOfConnection(first);
        PubSubApp* secondApp = project.appOfConnection(second);
        QCOMPARE(secondApp->pubDataSets.size(), 1);
        QVERIFY(firstApp->pubDataSets.isEmpty());

        // A writer added later goes to its own connection's application.
        DataSetWriter* added = group->createDataSetWriter("W2", true, 2, dataSet);
        // The writer alone is given; the project finds the application through the writer's group
        // and connection. Going by the configuration would not be enough here, as it has two
        // applications in the same domain.
        QVERIFY(project.addPubDataSetOfWriter(added).isGood());
        QCOMPARE(secondApp->pubDataSets.size(), 2);
        QVERIFY(firstApp->pubDataSets.isEmpty());
        QVERIFY(project.removePubDataSetOfWriter(added).isGood());
        QCOMPARE(secondApp->pubDataSets.size(), 1);

        // Takes the connection out of the configuration together with its application. The domain
        // survives because the first connection still has an application in it.
        project.removeObject(QzenPubSubConfigProject::ItemConnection, second);
        QCOMPARE(configuration->connectionCount(), 1);
        QCOMPARE(domain->apps, QList<PubSubApp*>{firstApp});
        QCOMPARE(firstApp->connection, first);
        QCOMPARE(project.appOfConnection(first), firstApp);
    }

    // Follows one connection through a change of address and then through its removal. The two
    // steps treat the domain left empty differently, which is what the last checks of each part
    // are about.
    void connectionMovesToAnotherDomain()
    {
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner, QStringLiteral("Cell"));
        PubSubConnection* connection = addUdpConnection(*configuration, "A", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*configuration, "DS", {"X"});
        WriterGroup* group = connection->addWriterGroup("G", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 1400);
        QVERIFY(group->createDataSetWriter("W", true, 1, dataSet));
        project.addConfiguration(configuration);
        PubSubDomain* old = project.domain(Address1);
        QVERIFY(old);
        QCOMPARE(old->apps.size(), 1);

        // The URL is set on the connection first and then reported; objectChanged reads the new
        // address, creates the domain for it if there is none and puts the application there.
        connection->setAddressUrl(Address2);
        project.objectChanged(QzenPubSubConfigProject::ItemConnection, connection);
        // Looked up again after the move instead of being kept from before it, so the test does
        // not depend on whether the record is moved or made anew. What must hold is that it
        // belongs to the new domain and still has its writer.
        PubSubApp* app = project.appOfConnection(connection);
        QVERIFY(app);
        QCOMPARE(app->domain, project.domain(Address2));
        QCOMPARE(app->pubDataSets.size(), 1);
        QCOMPARE(app->pubDataSets.first()->writer, group->dataSetWriterAt(0));
        // The domain left behind stays registered.
        QCOMPARE(project.domain(Address1), old);
        QVERIFY(old->apps.isEmpty());

        // Removing the connection through its item takes its (now only) domain with it.
        project.removeObject(QzenPubSubConfigProject::ItemConnection, connection);
        QVERIFY(!project.domain(Address2));
        QCOMPARE(configuration->connectionCount(), 0);
        // The removal reaches further than the connection: the data set whose only writer belonged
        // to it goes as well, so the configuration ends up with neither connections nor data sets.
        QCOMPARE(configuration->dataSetCount(), 0);
    }

    // Shows how much the caller may leave out: an application needs only its domain and a data set
    // record needs only its application. The project creates the rest on addObject, and takes it
    // away again when the last record goes.
    void appsAndDataSets()
    {
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* existing = newConfiguration(owner, QStringLiteral("Existing"));
        addUdpConnection(*existing, "A", publisherIdOf(OpcUaType_UInt64, 1), Address1);
        project.addConfiguration(existing);
        // An empty configuration without connections. It adds nothing to the domain but raises the
        // number of configurations to two, from which the name Configuration_2 below is derived.
        project.addConfiguration(newConfiguration(owner, QStringLiteral("Empty")));

        PubSubDomain* domain = project.domain(Address1);
        // The null argument means that there is no configuration yet. After addObject the
        // application has a configuration with a first connection, and both pointers can be used.
        auto* app = new PubSubApp(domain, nullptr);
        QVERIFY(project.addObject(QzenPubSubConfigProject::ItemApp, app));
        QVERIFY(app->configuration);
        QCOMPARE(app->configuration->name(), QStringLiteral("Configuration_2"));
        QCOMPARE(Qzen::toQString(app->connection->name()), QStringLiteral("Connection_1"));
        // PublisherId 1 is used in the domain already.
        QCOMPARE(Qzen::toQString(app->connection->publisherId().displayText()), QStringLiteral("2"));
        QCOMPARE(project.appOfConnection(app->connection), app);

        // Only the application is filled in. The project supplies data set, writer and, if the
        // connection has none, a writer group; the writer pointer must not be read before
        // addObject has returned.
        auto* first = new PubDataSet;
        first->app = app;
        QVERIFY(project.addObject(QzenPubSubConfigProject::ItemPubDataSet, first));
        auto* second = new PubDataSet;
        second->app = app;
        QVERIFY(project.addObject(QzenPubSubConfigProject::ItemPubDataSet, second));
        PubSubConnection* connection = app->connection;
        // The first record created the group and the second went into the same one, so there is
        // one group with two writers. The names and ids of the second, Writer_2, 2 and PubDS_2,
        // follow from that.
        QCOMPARE(connection->writerGroupCount(), 1);
        WriterGroup* group = connection->writerGroupAt(0);
        // These are the values of a group the project creates on its own. None of them is set in
        // this test, so a change of the defaults shows up here.
        QCOMPARE(group->publishingInterval(), 100.0);
        QCOMPARE(group->keepAliveTime(), 1000.0);
        QCOMPARE(group->maxNetworkMessageSize(), 1400u);
        QCOMPARE(group->dataSetWriterCount(), 2);
        QCOMPARE(Qzen::toQString(second->writer->name()), QStringLiteral("Writer_2"));
        QCOMPARE(second->writer->dataSetWriterId(), OpcUa_UInt16(2));
        QCOMPARE(Qzen::toQString(app->configuration->dataSetAt(1)->name()), QStringLiteral("PubDS_2"));

        // The group stays while it still has a writer. Only the removal of the second record
        // empties it, and then the group is removed too, so no group without writers is left
        // behind.
        project.removeObject(QzenPubSubConfigProject::ItemPubDataSet, first);
        QCOMPARE(connection->writerGroupCount(), 1);
        project.removeObject(QzenPubSubConfigProject::ItemPubDataSet, second);
        QCOMPARE(connection->writerGroupCount(), 0);
        QVERIFY(app->pubDataSets.isEmpty());

        // The mark is kept per configuration: marking an application marks the configuration it
        // belongs to and leaves the other configuration in the same domain alone.
        project.markModified(QzenPubSubConfigProject::ItemApp, app);
        QVERIFY(project.isModified(app->configuration));
        QVERIFY(!project.isModified(existing));
        project.clearModified(app->configuration);
        QVERIFY(!project.isModified(app->configuration));

        // Removing an application keeps its domain.
        project.removeObject(QzenPubSubConfigProject::ItemApp, app);
        QCOMPARE(project.domain(Address1), domain);
        // One application remains, the one of the configuration registered at the start. The
        // domain pointer taken before the removal is still the registered one.
        QCOMPARE(domain->apps.size(), 1);
    }

    // A new application's configuration is numbered by the count, past any number already in use
    // (a removal can leave the counted name taken).
    void newAppConfigurationNameIsFree_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("expected");
        // Each row starts with two configurations, so the first candidate is Configuration_2. If
        // it is taken the number goes up until a free one is found: with 2 and 3 in use the result
        // is 4. The order of the names in the project plays no part.
        QTest::newRow("count free") << QStringList{"Existing", "Empty"} << "Configuration_2";
        QTest::newRow("count taken") << QStringList{"Existing", "Configuration_2"} << "Configuration_3";
        QTest::newRow("count and next taken") << QStringList{"Configuration_3", "Configuration_2"} << "Configuration_4";
        // A trailing star makes a different name. The comparison goes by the whole stored name, so
        // Configuration_2 is still free although a view might show both alike.
        QTest::newRow("modified mark is another name") << QStringList{"Existing", "Configuration_2*"}
                                                       << "Configuration_2";
    }

    void newAppConfigurationNameIsFree()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, expected);
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        for (const QString& name : names)
        {
            PubSubConfigurationData* configuration = newConfiguration(owner, name);
            // Only the first configuration gets a connection. That one is needed so that the
            // domain for the new application exists; the others merely occupy a name and count as
            // one more configuration.
            if (project.configurations().isEmpty())
                addUdpConnection(*configuration, "A", publisherIdOf(OpcUaType_UInt64, 1), Address1);
            project.addConfiguration(configuration);
        }
        auto* app = new PubSubApp(project.domain(Address1), nullptr);
        QVERIFY(project.addObject(QzenPubSubConfigProject::ItemApp, app));
        QCOMPARE(app->configuration->name(), expected);
        QStringList shown;
        for (const PubSubApp* each : project.domain(Address1)->apps) shown.append(each->displayName());
        // removeDuplicates returns how many entries it dropped, so zero means that the
        // applications under the domain can be told apart by the names shown.
        QCOMPARE(shown.removeDuplicates(), 0);
    }

    // Added, removed and added again: the second application does not take the first's name.
    void newAppAfterRemovalKeepsNamesApart()
    {
        // Three configurations exist after the first application is added, and two after the empty
        // one is removed. The count then leads to Configuration_2 again, which the first
        // application still has, so the second one has to move on to Configuration_3.
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* existing = newConfiguration(owner, QStringLiteral("Existing"));
        addUdpConnection(*existing, "A", publisherIdOf(OpcUaType_UInt64, 1), Address1);
        project.addConfiguration(existing);
        PubSubConfigurationData* empty = newConfiguration(owner, QStringLiteral("Empty"));
        project.addConfiguration(empty);
        PubSubDomain* domain = project.domain(Address1);
        auto* first = new PubSubApp(domain, nullptr);
        QVERIFY(project.addObject(QzenPubSubConfigProject::ItemApp, first));
        QCOMPARE(first->configuration->name(), QStringLiteral("Configuration_2"));
        project.removeObject(QzenPubSubConfigProject::ItemConfiguration, empty);
        // Makes sure the count is back at two. Without that the name Configuration_3 below could
        // come from the count itself and would prove nothing about the search for a free name.
        QCOMPARE(project.configurations().size(), 2);
        auto* second = new PubSubApp(domain, nullptr);
        QVERIFY(project.addObject(QzenPubSubConfigProject::ItemApp, second));
        QCOMPARE(second->configuration->name(), QStringLiteral("Configuration_3"));
    }

    // A dialog on a configuration's elements compares its drop count: the configuration's removal
    // changes it (also without connections or a removal of elements), and so does a configuration
    // added later at the same address (here the same object, kept by a reference of the test's);
    // another configuration's count stays.
    void dropCountOfARemovedConfiguration()
    {
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner, QStringLiteral("Cell"));
        PubSubConfigurationData* other = newConfiguration(owner, QStringLiteral("Other"));
        project.addConfiguration(configuration);
        project.addConfiguration(other);
        // Three readings serve as the baseline: the count of the configuration to be removed, that
        // of an unrelated one, and the one without an argument, which covers no particular
        // configuration.
        const quint64 seen = project.dropCount(configuration);
        const quint64 otherSeen = project.dropCount(other);
        const quint64 drops = project.dropCount();
        // The additional reference keeps the object alive through the removal. That way the same
        // address can be registered again, which is the case in which comparing pointers alone
        // would not notice a change.
        configuration->incrementRefCount();
        project.removeConfiguration(configuration);
        // The count is asked for a configuration that is no longer registered. The project has to
        // give an answer here that differs from the earlier one, since a dialog may ask at just
        // this moment.
        const quint64 removed = project.dropCount(configuration);
        QVERIFY(removed != seen);
        project.addConfiguration(configuration); // takes the test's reference
        QVERIFY(project.dropCount(configuration) != seen);
        // Comparing with the first reading is not enough: a value that changed on removal and then
        // stayed would hide the second registration from someone who looked in between.
        QVERIFY(project.dropCount(configuration) != removed);
        QCOMPARE(project.dropCount(other), otherSeen);
        // The count without an argument is unaffected by removing and adding whole configurations,
        // so code that watches only this one does not learn of them.
        QCOMPARE(project.dropCount(), drops);
    }

    // Runs the check twice on a fixed-layout group with three writers, whose readers are in
    // another configuration. The first run has wrong positions to correct, the second has none,
    // and both pass the new GroupVersion on to the readers.
    void fixedLayoutCheck()
    {
        ScriptedQuestions questions;
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* publisher = newConfiguration(owner, QStringLiteral("Pub"));
        PubSubConnection* pubConnection = addUdpConnection(*publisher, "P", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        WriterGroup* group = pubConnection->addWriterGroup("Fixed", true, 10, 100, 1000, 0, 0, HeaderLayoutPeriodicFixed, 1472);
        QVERIFY(group);
        QList<DataSetWriter*> writers;
        for (int i = 0; i < 3; ++i)
        {
            const QByteArray n = QByteArray::number(i + 1);
            PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*publisher, ("DS" + n).constData(),
                                                                        QStringList{"A" + n, "B" + n});
            writers << group->createDataSetWriter(("W" + n).constData(), true, OpcUa_UInt16(i + 1), dataSet);
            QVERIFY(writers.last());
        }
        // Stale positions everywhere.
        for (DataSetWriter* writer : writers)
        {
            // A writer created in a fixed-layout group already has a position, as moveWriter
            // shows. The values are therefore overwritten with zeros, and this happens before the
            // readers are created from the writers' entries.
            UaUadpDataSetWriterMessageValue settings = writerSettings(writer);
            settings.assignNetworkMessageNumber(0);
            settings.assignDataSetOffset(0);
            settings.assignConfiguredSize(0);
            QVERIFY(writer->setUadpMessageSettings(settings).isGood());
        }
        // The subscriber is a configuration of its own, so that the marks at the end can tell
        // apart which side the check regards as changed.
        PubSubConfigurationData* subscriber = newConfiguration(owner, QStringLiteral("Sub"));
        PubSubConnection* subConnection = addUdpConnection(*subscriber, "S", publisherIdOf(OpcUaType_UInt16, 2), Address1);
        ReaderGroup* readers = subConnection->addReaderGroup("R", true, 1472);
        QList<DataSetReader*> readerList;
        for (DataSetWriter* writer : writers)
        {
            // A reader finds its writer by the PublisherId together with the group and writer
            // entries, so these come from the publisher's objects and not from the subscriber's
            // connection. The names R_W1 to R_W3 make it possible to read the order of the updates
            // from the box texts.
            readerList << readers->addDataSetReader(UaString("R_") += writer->name(), true, pubConnection->publisherId(),
                                                    group->entry(), writer->entry(), 1000, 0, 0,
                                                    writer->publishedDataSet()->dataSetMetaData());
            QVERIFY(readerList.last());
        }
        project.addConfiguration(publisher);
        project.addConfiguration(subscriber);

        // The given writer is left alone first, then corrected by the group pass with Yes, and the
        // third writer follows the Yes to All given for the second.
        questions.answerMessage(QMessageBox::No, QStringLiteral("Invalid Fixed Layout Settings in DataSetWriter"));
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Update Fixed Layout Settings?"));
        questions.answerMessage(QMessageBox::YesToAll, QStringLiteral("Update Fixed Layout Settings?"));
        // The three boxes have the same title, so the script cannot tell them apart; the names
        // only document the order. The texts at positions 3 to 5 are what is really checked, after
        // the three questions at 0 to 2.
        for (const char* reader : {"R_W2", "R_W1", "R_W3"})
        {
            Q_UNUSED(reader);
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader after DataSet Writer change"));
        }
        // The second writer is given, not the first, so that the order of the updates is visible:
        // its reader comes first, followed by those of the other writers in the order of the
        // group.
        project.checkFixedLayout(group, writers.at(1), false);
        // Comes before the indexed reads on purpose. When all six answers have been used, at least
        // six boxes were shown and the positions up to 5 exist.
        QCOMPARE(questions.pending(), 0);
        QVERIFY(questions.asked().at(3).text.contains(QStringLiteral("[ Sub ] [ R_W2 ] updated from Writer [ W2 ]")));
        QVERIFY(questions.asked().at(4).text.contains(QStringLiteral("R_W1")));
        QVERIFY(questions.asked().at(5).text.contains(QStringLiteral("R_W3")));

        UaUadpWriterGroupMessageValue groupSettings;
        QVERIFY(group->getUadpMessageSettings(groupSettings).isGood());
        QVERIFY(groupSettings.groupVersion() != 0);
        // Number and offset are packed into one key, the number in the upper 16 bits: message 1
        // with offset 20 gives 65556. Three different keys mean that no two writers were given the
        // same place.
        QSet<quint32> positions;
        for (int i = 0; i < 3; ++i)
        {
            OpcUa_UInt16 number = 0;
            OpcUa_UInt16 offset = 0;
            // The expected place is calculated by the group from its present writers, so the test
            // does not contain offsets that would depend on the encoding. Stored settings,
            // calculated place and reader must all agree.
            QVERIFY(group->dataSetMessagePosition(writers.at(i), number, offset).isGood());
            const UaUadpDataSetWriterMessageValue settings = writerSettings(writers.at(i));
            QCOMPARE(settings.networkMessageNumber(), number);
            QCOMPARE(settings.dataSetOffset(), offset);
            // Zero is the value the test stored to make the position invalid. Without this check,
            // a calculation that also returned zero would match settings that were never
            // corrected.
            QVERIFY(number >= 1);
            positions.insert(quint32(number) << 16 | offset);
            UaUadpDataSetReaderMessageValue readerSettings;
            QVERIFY(readerList.at(i)->getUadpMessageSettings(readerSettings).isGood());
            QCOMPARE(readerSettings.networkMessageNumber(), number);
            QCOMPARE(readerSettings.dataSetOffset(), offset);
            QCOMPARE(readerSettings.groupVersion(), groupSettings.groupVersion());
        }
        QCOMPARE(positions.size(), 3);
        QVERIFY(project.isModified(subscriber));
        // The check changed the publisher's group and writers, but it leaves no mark on that
        // configuration. Only the subscriber, which changed as a consequence, is marked by it.
        QVERIFY(!project.isModified(publisher));

        // Nothing left to correct: no question; the renewed GroupVersion reaches the readers of every
        // writer of the group, the given writer's first.
        for (int i = 0; i < 3; ++i)
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader after DataSet Writer change"));
        // With a different given writer the order of the updates changes too, so the first box of
        // this run, at position 6, is about R_W1. Six boxes from the first run and three from this
        // one make nine.
        project.checkFixedLayout(group, writers.at(0), false);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 9);
        QVERIFY(questions.asked().at(6).text.contains(QStringLiteral("[ R_W1 ]")));
        // The settings are read again because this run has stored a newer GroupVersion; the value
        // held from the first run would no longer match the readers.
        QVERIFY(group->getUadpMessageSettings(groupSettings).isGood());
        for (DataSetReader* reader : readerList)
        {
            UaUadpDataSetReaderMessageValue readerSettings;
            QVERIFY(reader->getUadpMessageSettings(readerSettings).isGood());
            QCOMPARE(readerSettings.groupVersion(), groupSettings.groupVersion());
        }
    }

    // The publisher's configuration is read again while a box of the check is open (a reload run by
    // the box's events): the group, its writers and the application's records may be gone, so the
    // check ends there: no writer is stored, no further question, no reader update.
    void reloadedWhileAsked_data()
    {
        // The check shows boxes in two places, once for the given writer and once in the pass over
        // the group. Without a given writer the first place is skipped, so the flag decides in
        // which of the two the reload strikes.
        QTest::addColumn<bool>("givenWriter");
        QTest::addColumn<QString>("title");
        QTest::newRow("offset of the given writer") << true << "Invalid Fixed Layout Settings in DataSetWriter";
        QTest::newRow("group offsets") << false << "Update Fixed Layout Settings?";
    }
    void reloadedWhileAsked()
    {
        QFETCH(bool, givenWriter);
        QFETCH(QString, title);
        struct Questions : ScriptedQuestions
        {
            QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) override
            {
                // The hook runs while the box is being asked, before the answer is returned.
                // Taking it out of the member first makes it run once only, also if it should lead
                // to another box, and the temporary keeps the function alive while it executes.
                if (meanwhile) std::exchange(meanwhile, nullptr)();
                return ScriptedQuestions::message(parent, icon, title, text, buttons, defaultButton);
            }
            std::function<void()> meanwhile;
        } questions;
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* publisher = newConfiguration(owner, QStringLiteral("Pub"));
        PubSubConnection* connection = addUdpConnection(*publisher, "P", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        WriterGroup* group = connection->addWriterGroup("Fixed", true, 10, 100, 1000, 0, 0, HeaderLayoutPeriodicFixed, 1472);
        QVERIFY(group);
        // The readers are in the publisher's own configuration here, so the single isModified
        // check further down would also notice an update of a reader.
        ReaderGroup* readers = connection->addReaderGroup("R", true, 1472);
        QList<DataSetWriter*> writers;
        QList<DataSetReader*> readerList;
        for (int i = 0; i < 2; ++i)
        {
            const QByteArray n = QByteArray::number(i + 1);
            PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*publisher, ("DS" + n).constData(), {"A" + n});
            writers << group->createDataSetWriter(("W" + n).constData(), true, OpcUa_UInt16(i + 1), dataSet);
            QVERIFY(writers.last());
            UaUadpDataSetWriterMessageValue settings = writerSettings(writers.last());
            settings.assignNetworkMessageNumber(0);
            settings.assignDataSetOffset(0);
            settings.assignConfiguredSize(0);
            QVERIFY(writers.last()->setUadpMessageSettings(settings).isGood());
            readerList << readers->addDataSetReader(UaString("R_") += writers.last()->name(), true,
                                                    connection->publisherId(), group->entry(), writers.last()->entry(),
                                                    1000, 0, 0, dataSet->dataSetMetaData());
            QVERIFY(readerList.last());
        }
        project.addConfiguration(publisher);
        // A configuration not read from a server ends its reload at once; its connections still
        // leave the domain and come back, which deletes the records the check holds.
        questions.meanwhile = [&project, publisher] { project.reloadConfiguration(publisher); };
        // Yes to All is the answer that would change the most: it permits correcting all writers
        // without further questions. That nothing is stored in spite of it shows that the check
        // stops because of the reload and not because of the answer.
        questions.answerMessage(QMessageBox::YesToAll, title);
        project.checkFixedLayout(group, givenWriter ? writers.at(1) : nullptr, false);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 1);
        for (int i = 0; i < 2; ++i)
        {
            // The zeros from the set-up must still be there for both writers, and the readers must
            // not have moved either. The pointers can still be used because this kind of reload
            // leaves the elements of the configuration in place.
            QCOMPARE(writerSettings(writers.at(i)).networkMessageNumber(), OpcUa_UInt16(0));
            QCOMPARE(writerSettings(writers.at(i)).dataSetOffset(), OpcUa_UInt16(0));
            UaUadpDataSetReaderMessageValue readerSettings;
            QVERIFY(readerList.at(i)->getUadpMessageSettings(readerSettings).isGood());
            QCOMPARE(readerSettings.networkMessageNumber(), OpcUa_UInt16(0));
        }
        QVERIFY(!project.isModified(publisher));

        // Asked again after the reload, the same answer corrects both writers.
        questions.answerMessage(QMessageBox::YesToAll, title);
        for (int i = 0; i < 2; ++i)
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader after DataSet Writer change"));
        project.checkFixedLayout(group, givenWriter ? writers.at(1) : nullptr, false);
        QCOMPARE(questions.pending(), 0);
        for (DataSetWriter* writer : writers) QVERIFY(writerSettings(writer).networkMessageNumber() >= 1);
    }

    // One reader agrees with its writer and another does not, so a single update call shows both
    // behaviours: the first is left alone without a box, the second is changed and reported. After
    // that a small change of the interval is tried on both.
    void readerFollowsWriter()
    {
        ScriptedQuestions questions;
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner, QStringLiteral("Cell"));
        PubSubConnection* connection = addUdpConnection(*configuration, "P", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        WriterGroup* group = connection->addWriterGroup("G", true, 10, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*configuration, "DS", {"A", "B", "C"});
        DataSetWriter* writer = group->createDataSetWriter("W", true, 1, dataSet);
        ReaderGroup* readers = connection->addReaderGroup("R", true, 1472);
        auto addReader = [&](const char* name) {
            return readers->addDataSetReader(name, true, connection->publisherId(), group->entry(), writer->entry(), 1000,
                                             0, 0, dataSet->dataSetMetaData());
        };
        DataSetReader* matching = addReader("Same");
        DataSetReader* stale = addReader("Stale");
        QVERIFY(matching && stale);
        // The stale reader knows an older major version and has a target for a field that is gone.
        const OpcUa_DataSetMetaDataType* fields = dataSet->dataSetMetaData();
        QCOMPARE(fields->NoOfFields, 3);
        UaFieldTargetDataTypes targets;
        targets.allocate(3);
        OpcUa_Guid gone;
        OpcUa_Guid_Initialize(&gone);
        gone.Data1 = 0xdead;
        // The target of the vanished field is in the middle and the other two are in reverse field
        // order. The result must be those two in the same order, so targets are matched by field
        // id and not by position, and the gap closes.
        const OpcUa_Guid ids[3] = {fields->Fields[2].DataSetFieldId, gone, fields->Fields[0].DataSetFieldId};
        for (OpcUa_UInt32 i = 0; i < 3; ++i)
        {
            targets[i].DataSetFieldId = ids[i];
            targets[i].AttributeId = 13;
            UaNodeId(i + 1, 1).copyOut(&targets[i].TargetNodeId);
        }
        stale->setTargetVariables(targets, false);
        // The reader has metadata of its own, so this change does not reach the data set. It puts
        // the reader's version out of step with the writer's, and the update must bring it back to
        // the data set's value.
        stale->dataSetMetaData()->ConfigurationVersion.MajorVersion += 1;
        project.addConfiguration(configuration);
        // The configuration has one writer and therefore one record. The update takes this record
        // and finds the readers belonging to its writer from there.
        PubDataSet* pub = project.appOfConnection(connection)->pubDataSets.first();

        // One answer for two readers: the reader that agrees with its writer must not cause a box.
        // If it did, the count of one below would not hold.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader after DataSet Writer change"));
        project.updateReadersFromWriter(pub);
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(questions.asked().first().text,
                 QStringLiteral("Reader [ Cell ] [ Stale ] updated from Writer [ W ] including removal of invalid target variables"));
        UaFieldTargetDataTypes kept;
        QVERIFY(stale->getTargetVariables(kept).isGood());
        QCOMPARE(kept.length(), 2u);
        QVERIFY(OpcUa_Guid_IsEqual(&kept[0].DataSetFieldId, &fields->Fields[2].DataSetFieldId));
        QVERIFY(OpcUa_Guid_IsEqual(&kept[1].DataSetFieldId, &fields->Fields[0].DataSetFieldId));
        QCOMPARE(stale->dataSetMetaData()->ConfigurationVersion.MajorVersion, fields->ConfigurationVersion.MajorVersion);
        QVERIFY(project.isModified(configuration));

        // Nothing differs any more: no box.
        project.updateReadersFromWriter(pub);
        QCOMPARE(questions.asked().size(), 1);

        // The publishing interval follows only beyond a thousandth of a millisecond.
        for (double delta : {0.0005, 0.002})
        {
            group->setPublishingInterval(100 + delta);
            if (delta > 0.001)
                for (int i = 0; i < 2; ++i)
                    questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader"));
            project.updateReadersFromWriter(pub);
            UaUadpDataSetReaderMessageValue settings;
            QVERIFY(matching->getUadpMessageSettings(settings).isGood());
            // QCOMPARE allows doubles only a tiny relative difference, far below 0.0005 at this
            // size, so it does notice if the reader had taken the smaller change.
            QCOMPARE(settings.publishingInterval(), delta > 0.001 ? 100 + delta : 100.0);
        }
        QCOMPARE(questions.asked().size(), 3);
        QCOMPARE(questions.pending(), 0);
    }

    // A signing group given a new security group: its reader takes it, and the reader's configuration
    // is marked and the user told, as for any other value the reader took (its server would otherwise
    // keep the old group, and no message could be read).
    void readerTakesNewSecurityGroup()
    {
        ScriptedQuestions questions;
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner, QStringLiteral("Cell"));
        PubSubConnection* connection = addUdpConnection(*configuration, "P", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        WriterGroup* group = connection->addWriterGroup("G", true, 10, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        group->setSecurityMode(OpcUa_MessageSecurityMode_Sign);
        group->setSecurityGroupId("sg-1");
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*configuration, "DS", {"A"});
        DataSetWriter* writer = group->createDataSetWriter("W", true, 1, dataSet);
        ReaderGroup* readers = connection->addReaderGroup("R", true, 1472);
        DataSetReader* reader = readers->addDataSetReader("Sub", true, connection->publisherId(), group->entry(),
                                                         writer->entry(), 1000, 0, 0, dataSet->dataSetMetaData());
        QVERIFY(reader);
        // Mode and security group are set to the group's values, leaving the security group id as
        // the only thing that differs once the group is given sg-2.
        reader->setSecurityMode(OpcUa_MessageSecurityMode_Sign);
        reader->setSecurityGroupId("sg-1");
        project.addConfiguration(configuration);
        PubDataSet* pub = project.appOfConnection(connection)->pubDataSets.first();
        // This first update and the clearing of the mark make up the baseline. Whatever else may
        // differ between the new reader and its writer is settled here, so the box and the mark
        // below can only come from the new security group.
        project.updateReadersFromWriter(pub);
        project.clearModified(configuration);
        const int before = questions.asked().size();

        group->setSecurityGroupId("sg-2");
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader after DataSet Writer change"));
        project.updateReadersFromWriter(pub);
        QCOMPARE(QString::fromUtf8(reader->securityGroupId().utf8Text()), QStringLiteral("sg-2"));
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), before + 1);
        QCOMPARE(questions.asked().last().text, QStringLiteral("Reader [ Cell ] [ Sub ] updated from Writer [ W ]"));
        QVERIFY(project.isModified(configuration));

        // The same group again: nothing to tell.
        project.updateReadersFromWriter(pub);
        QCOMPARE(questions.asked().size(), before + 1);
    }

    // Metadata changed without a new version (a rename, or a removal in metadata read from a file
    // or a server): the subscriber in another configuration takes it, drops a target of a field
    // that is gone, and that configuration is marked for its save and write.
    void readerTakesUnversionedMetaData_data()
    {
        // Both rows change the second of two fields. A rename keeps the field id, so the targets
        // stay; a removal leaves a target without a field, which is dropped and mentioned at the
        // end of the text.
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QString>("text");
        QTest::newRow("field renamed") << false << "Reader [ Sub ] [ Reader ] updated from Writer [ W ]";
        QTest::newRow("field removed") << true
                                       << "Reader [ Sub ] [ Reader ] updated from Writer [ W ] including removal of "
                                          "invalid target variables";
    }
    void readerTakesUnversionedMetaData()
    {
        QFETCH(bool, remove);
        QFETCH(QString, text);
        ScriptedQuestions questions;
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* publisher = newConfiguration(owner, QStringLiteral("Pub"));
        PubSubConnection* pubConnection = addUdpConnection(*publisher, "P", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        WriterGroup* group = pubConnection->addWriterGroup("G", true, 10, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*publisher, "DS", {"A", "B"});
        DataSetWriter* writer = group->createDataSetWriter("W", true, 1, dataSet);
        PubSubConfigurationData* subscriber = newConfiguration(owner, QStringLiteral("Sub"));
        PubSubConnection* subConnection = addUdpConnection(*subscriber, "S", publisherIdOf(OpcUaType_UInt16, 2), Address1);
        DataSetReader* reader = subConnection->addReaderGroup("R", true, 1472)->addDataSetReader(
            "Reader", true, pubConnection->publisherId(), group->entry(), writer->entry(), 1000, 0, 0,
            dataSet->dataSetMetaData());
        QVERIFY(reader);
        // The pointer refers to the data set's own metadata, which the test edits in place further
        // down. Nothing on that way raises the version, and this is the condition the test needs.
        OpcUa_DataSetMetaDataType* metaData = dataSet->dataSetMetaData();
        UaFieldTargetDataTypes targets;
        targets.allocate(2);
        for (OpcUa_UInt32 i = 0; i < 2; ++i)
        {
            targets[i].DataSetFieldId = metaData->Fields[i].DataSetFieldId;
            targets[i].AttributeId = 13;
            UaNodeId(i + 1, 1).copyOut(&targets[i].TargetNodeId);
        }
        reader->setTargetVariables(targets, false);
        project.addConfiguration(publisher);
        project.addConfiguration(subscriber);
        PubDataSet* pub = project.appOfConnection(pubConnection)->pubDataSets.first();
        project.updateReadersFromWriter(pub);
        // The reader was made from the writer's current values, so there is nothing to report yet.
        // This makes sure that the box below is caused by the edited metadata alone.
        QCOMPARE(questions.asked().size(), 0);
        QVERIFY(!project.isModified(subscriber));

        const OpcUa_ConfigurationVersionDataType version = metaData->ConfigurationVersion;
        if (remove)
        {
            // The contents of the field are released before the count drops from 2 to 1.
            // Afterwards the array is handled by its count, so nothing would reach the second
            // entry any more and its strings would stay allocated.
            OpcUa_FieldMetaData_Clear(&metaData->Fields[1]);
            metaData->NoOfFields = 1;
        }
        else
        {
            // The old name is released before the new one is written over it, as the raw structure
            // does not do this by itself.
            OpcUa_String_Clear(&metaData->Fields[1].Name);
            UaString("Renamed").copyOut(&metaData->Fields[1].Name);
        }
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader after DataSet Writer change"));
        project.updateReadersFromWriter(pub);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(questions.asked().first().text, text);
        QCOMPARE(reader->dataSetMetaData()->NoOfFields, remove ? 1 : 2);
        if (!remove) QCOMPARE(UaString(&reader->dataSetMetaData()->Fields[1].Name), UaString("Renamed"));
        // The reader must have the new fields but the old version numbers. The update therefore
        // cannot rely on comparing versions; it has to compare the metadata itself.
        QCOMPARE(reader->dataSetMetaData()->ConfigurationVersion.MajorVersion, version.MajorVersion);
        QCOMPARE(reader->dataSetMetaData()->ConfigurationVersion.MinorVersion, version.MinorVersion);
        UaFieldTargetDataTypes kept;
        QVERIFY(reader->getTargetVariables(kept).isGood());
        QCOMPARE(kept.length(), remove ? 1u : 2u);
        QVERIFY(project.isModified(subscriber));
        // The publisher's metadata was edited directly, without telling the project, and the
        // update marks only the configurations whose readers it changed.
        QVERIFY(!project.isModified(publisher));

        // Taken once: the next update finds nothing to change.
        project.updateReadersFromWriter(pub);
        QCOMPARE(questions.asked().size(), 1);
    }

    // A reader removed while the box about an earlier reader is open: every reader was updated
    // before the first box, and the box about the removed one is still shown.
    void readerRemovedWhileTold()
    {
        struct Questions : ScriptedQuestions
        {
            QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) override
            {
                // Removing a reader from within the box imitates the user working in the main
                // window meanwhile. The hook is emptied before it runs, so it acts during the
                // first box only.
                if (meanwhile) std::exchange(meanwhile, nullptr)();
                return ScriptedQuestions::message(parent, icon, title, text, buttons, defaultButton);
            }
            std::function<void()> meanwhile;
        } questions;
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner, QStringLiteral("Cell"));
        PubSubConnection* connection = addUdpConnection(*configuration, "P", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        WriterGroup* group = connection->addWriterGroup("G", true, 10, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*configuration, "DS", {"A"});
        DataSetWriter* writer = group->createDataSetWriter("W", true, 1, dataSet);
        ReaderGroup* readers = connection->addReaderGroup("R", true, 1472);
        QList<DataSetReader*> stale;
        for (const char* name : {"First", "Second"})
        {
            stale << readers->addDataSetReader(name, true, connection->publisherId(), group->entry(), writer->entry(),
                                               1000, 0, 0, dataSet->dataSetMetaData());
            QVERIFY(stale.last());
            // A key frame count one higher than the writer's makes both readers differ, so each
            // needs an update and a box of its own.
            stale.last()->setKeyFrameCount(writer->keyFrameCount() + 1);
        }
        project.addConfiguration(configuration);
        PubDataSet* pub = project.appOfConnection(connection)->pubDataSets.first();
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader after DataSet Writer change"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader after DataSet Writer change"));
        DataSetReader* second = stale.at(1);
        // The second reader is removed while the box about the first is shown. Two answers are
        // scripted all the same, because the second box must not depend on the reader still being
        // there.
        questions.meanwhile = [&project, second] { project.removeObject(QzenPubSubConfigProject::ItemReader, second); };
        project.updateReadersFromWriter(pub);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 2);
        QVERIFY(questions.asked().at(1).text.contains(QStringLiteral("[ Second ]")));
        // Only the first reader is read afterwards. The second may no longer exist, so its pointer
        // must not be followed; the text of the box is the evidence for it.
        QCOMPARE(stale.at(0)->keyFrameCount(), writer->keyFrameCount());
        // Allows both outcomes of a removal: the reader has left the group, or it is still listed
        // with the status StatusRemoved. The count is tested first, so the second reader is asked
        // for only if there is one.
        QCOMPARE(readers->dataSetReaderCount() < 2 || readers->dataSetReaderAt(1)->status() == StatusRemoved, true);
    }

    // Every check renews the GroupVersion to a version its readers do not know yet, also within
    // the second of the last renewal and when the stored version is ahead of the clock; the reader
    // follows and its box is shown each time.
    void groupVersionRenewed_data()
    {
        // The column holds the distance of the stored version from the clock. The largest value is
        // an exception: it stands for the stored version itself, at which no higher one is
        // possible.
        QTest::addColumn<quint32>("ahead");
        QTest::newRow("same second") << 0u;
        QTest::newRow("ahead of the clock") << 3600u;
        QTest::newRow("at the top") << std::numeric_limits<quint32>::max();
    }
    void groupVersionRenewed()
    {
        QFETCH(quint32, ahead);
        ScriptedQuestions questions;
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner, QStringLiteral("Cell"));
        PubSubConnection* connection = addUdpConnection(*configuration, "P", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        WriterGroup* group = connection->addWriterGroup("G", true, 10, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*configuration, "DS", {"A"});
        DataSetWriter* writer = group->createDataSetWriter("W", true, 1, dataSet);
        // Adding the largest value to the clock would wrap around to one less than the present
        // time. The top value is therefore stored directly, and only the other rows are added to
        // the clock.
        const quint32 stored = ahead == std::numeric_limits<quint32>::max()
                                   ? ahead
                                   : UaVersionTimeValue::currentVersionTime() + ahead;
        UaUadpWriterGroupMessageValue groupSettings;
        QVERIFY(group->getUadpMessageSettings(groupSettings).isGood());
        groupSettings.assignGroupVersion(stored);
        QVERIFY(group->setUadpMessageSettings(groupSettings).isGood());
        DataSetReader* reader = connection->addReaderGroup("R", true, 1472)->addDataSetReader(
            "Reader", true, connection->publisherId(), group->entry(), writer->entry(), 1000, 0, 0,
            dataSet->dataSetMetaData());
        QVERIFY(reader);
        project.addConfiguration(configuration);

        quint32 last = stored;
        // The second round normally falls into the same second as the first, so the clock alone
        // cannot provide a new value. With a version stored 3600 ahead the clock is no help in
        // either round; the version has to go up from the stored one.
        for (int check = 1; check <= 2; ++check)
        {
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader after DataSet Writer change"));
            // The group has a dynamic layout and no positions to correct. The version is renewed
            // nevertheless, so one box about the reader is expected in each round.
            project.checkFixedLayout(group, writer, false);
            QCOMPARE(questions.pending(), 0);
            QCOMPARE(questions.asked().size(), check);
            QVERIFY(group->getUadpMessageSettings(groupSettings).isGood());
            const quint32 renewed = groupSettings.groupVersion();
            // From the top the version starts again at the clock; otherwise it only grows.
            if (last == std::numeric_limits<quint32>::max())
                QVERIFY(renewed <= UaVersionTimeValue::currentVersionTime());
            else
                QVERIFY2(renewed > last, qPrintable(QStringLiteral("%1 after %2").arg(renewed).arg(last)));
            UaUadpDataSetReaderMessageValue readerSettings;
            QVERIFY(reader->getUadpMessageSettings(readerSettings).isGood());
            QCOMPARE(readerSettings.groupVersion(), renewed);
            // The value just stored is the starting point of the next round. After a start from
            // the top, the second round is therefore tested for growth like the other rows.
            last = renewed;
        }
    }

    // Moves a writer from a fixed-layout group to a dynamic one. The id goes with it, the position
    // does not, and a name already used in the target group prevents the move.
    void moveWriter()
    {
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner, QStringLiteral("Cell"));
        PubSubConnection* connection = addUdpConnection(*configuration, "P", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        WriterGroup* fixed = connection->addWriterGroup("Fixed", true, 1, 100, 1000, 0, 0, HeaderLayoutPeriodicFixed, 1472);
        WriterGroup* dynamic = connection->addWriterGroup("Dynamic", true, 2, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*configuration, "DS", {"A"});
        DataSetWriter* writer = fixed->createDataSetWriter("W", true, 4, dataSet);
        QVERIFY(dynamic->createDataSetWriter("Taken", true, 5, dataSet));
        DataSetWriter* taken = fixed->createDataSetWriter("Taken", true, 6, dataSet);
        project.addConfiguration(configuration);
        // The position must be set at the start. Otherwise the zeros expected after the move would
        // be there anyway and would not show that the move cleared them.
        QVERIFY(writerSettings(writer).networkMessageNumber() > 0);

        // A name the target has already: nothing moves.
        QVERIFY(!project.moveDataSetWriter(taken, dynamic));
        QCOMPARE(fixed->dataSetWriterCount(), 2);

        // The result of the move is used from here on, and the pointer from before it is not
        // touched again, since the writer may be a different object in its new group.
        DataSetWriter* moved = project.moveDataSetWriter(writer, dynamic);
        QVERIFY(moved);
        QCOMPARE(moved->writerGroup(), dynamic);
        QCOMPARE(moved->dataSetWriterId(), OpcUa_UInt16(4));
        QCOMPARE(writerSettings(moved).networkMessageNumber(), OpcUa_UInt16(0));
        QCOMPARE(writerSettings(moved).dataSetOffset(), OpcUa_UInt16(0));
        QCOMPARE(fixed->dataSetWriterCount(), 1);
        bool held = false;
        // The application's records must refer to the writer in its new group. A record still
        // pointing at the old one would lead views and reader updates to a writer that has left.
        for (PubDataSet* record : project.appOfConnection(connection)->pubDataSets) held |= record->writer == moved;
        QVERIFY(held);
    }

    // The given writer's offset and ConfiguredSize questions and how their answers carry over to
    // the other writers of the group (no readers: no reader notes).
    void fixedLayoutAnswers_data()
    {
        QTest::addColumn<int>("configuredSize"); // of the given writer; -1: one byte below its size
        QTest::addColumn<QStringList>("answers"); // "<title start>=<button>" in the order asked
        QTest::addColumn<bool>("othersPlaced");
        QTest::addColumn<bool>("sizeRaised");
        const QString offset = QStringLiteral("Invalid Fixed Layout Settings in DataSetWriter");
        const QString size = QStringLiteral("ConfiguredSize invalid for DataSetWriter");
        const QString group = QStringLiteral("Update Fixed Layout Settings?");
        QTest::newRow("yes to all: size and group without questions")
            << -1 << QStringList{offset + "=YesToAll"} << true << true;
        // The first Yes places the given writer and says nothing about its size, so that is asked
        // separately. Each of the two other writers then needs its own Yes, four boxes in all.
        QTest::newRow("yes: size asked, then each other writer")
            << -1 << QStringList{offset + "=Yes", size + "=Yes", group + "=Yes", group + "=Yes"} << true << true;
        // The given writer is placed by the Yes to its offset, but its size stays one byte too
        // small. A single No in the group pass ends it for both other writers, so there are three
        // boxes and not four.
        QTest::newRow("size refused, group refused")
            << -1 << QStringList{offset + "=Yes", size + "=No", group + "=No"} << false << false;
        // The offset of the given writer is refused at first, yet it ends up in place: Yes to All
        // for the size also holds for the group pass, which corrects all three writers without
        // asking again.
        QTest::newRow("size yes to all carries to the group")
            << -1 << QStringList{offset + "=No", size + "=YesToAll"} << true << true;
        // A configured size of 0 lies below the message size as well, but it is left at 0 without
        // a question. After that one Yes to All covers both other writers.
        QTest::newRow("ConfiguredSize 0 is not asked about")
            << 0 << QStringList{offset + "=Yes", group + "=YesToAll"} << true << false;
    }

    void fixedLayoutAnswers()
    {
        QFETCH(int, configuredSize);
        QFETCH(QStringList, answers);
        QFETCH(bool, othersPlaced);
        QFETCH(bool, sizeRaised);
        ScriptedQuestions questions;
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* publisher = newConfiguration(owner, QStringLiteral("Pub"));
        PubSubConnection* connection = addUdpConnection(*publisher, "P", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        WriterGroup* group = connection->addWriterGroup("Fixed", true, 10, 100, 1000, 0, 0, HeaderLayoutPeriodicFixed, 1472);
        QList<DataSetWriter*> writers;
        for (int i = 0; i < 3; ++i)
        {
            const QByteArray n = QByteArray::number(i + 1);
            PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*publisher, ("DS" + n).constData(),
                                                                        QStringList{"A" + n, "B" + n});
            writers << group->createDataSetWriter(("W" + n).constData(), true, OpcUa_UInt16(i + 1), dataSet);
            QVERIFY(writers.last());
        }
        DataSetWriter* given = writers.first();
        OpcUa_UInt16 messageSize = 0;
        bool fixedSize = false;
        // The size is a usable reference only if it is fixed, so this is checked before a wrong
        // size is derived from it.
        QVERIFY(given->dataSetMessageSize(messageSize, fixedSize).isGood() && fixedSize);
        // The marker -1 becomes a value that is too small by exactly one byte, whatever the size
        // of the message turns out to be. The subtraction yields an int, hence the cast back to 16
        // bits.
        const OpcUa_UInt16 configured = configuredSize < 0 ? OpcUa_UInt16(messageSize - 1) : OpcUa_UInt16(configuredSize);
        // Every writer out of place; the given one also with its ConfiguredSize.
        for (DataSetWriter* writer : writers)
        {
            UaUadpDataSetWriterMessageValue settings = writerSettings(writer);
            // Message 7 and offset 3 are places none of these writers has by calculation. The
            // offset 3 reappears in the text of the first box, where it is checked. The other
            // writers get size 0, so that no size question can come from them.
            settings.assignNetworkMessageNumber(7);
            settings.assignDataSetOffset(3);
            settings.assignConfiguredSize(writer == given ? configured : 0);
            QVERIFY(writer->setUadpMessageSettings(settings).isGood());
        }
        project.addConfiguration(publisher);

        for (const QString& answer : answers)
        {
            // The part after the equals sign selects the button and the part before it the
            // beginning of the title. Anything other than YesToAll or Yes counts as No, so a
            // misspelt button in a row would silently refuse.
            const QString button = answer.section(QLatin1Char('='), 1);
            questions.answerMessage(button == QLatin1String("YesToAll") ? QMessageBox::YesToAll
                                    : button == QLatin1String("Yes")    ? QMessageBox::Yes
                                                                        : QMessageBox::No,
                                    answer.section(QLatin1Char('='), 0, 0));
        }
        project.checkFixedLayout(group, given, false);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), answers.size());
        QVERIFY(questions.asked().first().text.startsWith(QStringLiteral("Configured DataSetOffset=3, Calculated")));

        QCOMPARE(writerSettings(given).configuredSize(), sizeRaised ? messageSize : configured);
        for (DataSetWriter* writer : writers)
        {
            OpcUa_UInt16 number = 0;
            OpcUa_UInt16 offset = 0;
            QVERIFY(group->dataSetMessagePosition(writer, number, offset).isGood());
            const bool placed = writerSettings(writer).networkMessageNumber() == number &&
                                writerSettings(writer).dataSetOffset() == offset;
            // The given writer is in place in all rows, whether by its own question or through the
            // group pass. The others depend on the row, and where they are expected out of place,
            // a match with the calculated position is an error too.
            QCOMPARE(placed, writer == given || othersPlaced);
        }
    }

    // Every element item of each view finds the item of the other view that the table of its type
    // names, with two configurations on one multicast group and one of them also at a broker.
    void itemInOtherView()
    {
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* publisher = newConfiguration(owner, QStringLiteral("Pub"));
        PubSubConnection* pubConnection = addUdpConnection(*publisher, "P", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        WriterGroup* group = pubConnection->addWriterGroup("G", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        QList<DataSetWriter*> writers;
        for (int i = 0; i < 2; ++i)
        {
            const QByteArray n = QByteArray::number(i + 1);
            PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*publisher, ("DS" + n).constData(), {"A" + n});
            writers << group->createDataSetWriter(("W" + n).constData(), true, OpcUa_UInt16(i + 1), dataSet);
        }
        PubSubConnection* broker = publisher->addConnection(TransportMqttUadp);
        broker->setName("M");
        broker->setAddressUrl("mqtt://127.0.0.1:1883");
        // The broker connection uses the same PublisherId as the multicast one. The publisher thus
        // has an application in each of two domains, and a search that went by the id alone could
        // end up in the wrong one.
        broker->setPublisherId(publisherIdOf(OpcUaType_UInt16, 1));
        PubSubConfigurationData* subscriber = newConfiguration(owner, QStringLiteral("Sub"));
        PubSubConnection* subConnection = addUdpConnection(*subscriber, "S", publisherIdOf(OpcUaType_UInt16, 2), Address1);
        // The reader is attached to the second writer. A search that simply took the first writer
        // or first record would find the wrong item here.
        DataSetReader* reader = subConnection->addReaderGroup("R", true, 1472)->addDataSetReader(
            "Reader", true, pubConnection->publisherId(), group->entry(), writers.at(1)->entry(), 1000, 0, 0,
            writers.at(1)->publishedDataSet()->dataSetMetaData());
        QVERIFY(reader);
        project.addConfiguration(publisher);
        project.addConfiguration(subscriber);

        QTreeWidget network;
        QTreeWidget configurations;
        const QList<QTreeWidgetItem*> networkRoots = project.buildDomainTree(&network);
        QTreeWidgetItem* configurationRoot = project.buildConfigurationTree(&configurations);
        // The network view has a root for each domain, the configuration view a single one, so the
        // roots are tried one after another and the first hit counts. The temporary list in the
        // second case lives until the loop has ended.
        const auto found = [&](QTreeWidgetItem* item, bool inNetwork) -> QTreeWidgetItem* {
            for (QTreeWidgetItem* root : inNetwork ? networkRoots : QList<QTreeWidgetItem*>{configurationRoot})
                if (QTreeWidgetItem* result = project.findItemInOtherView(item, root)) return result;
            return nullptr;
        };
        QSet<int> typesSeen;
        for (QTreeWidgetItemIterator it(&configurations); *it; ++it)
        {
            QTreeWidgetItem* item = *it;
            const int type = PubSubTree::itemType(item);
            // The comparison relies on the element types of this view forming one unbroken range
            // in the enum. Other rows, such as headings, lie outside it and are skipped. A new
            // type placed inside the range would also have to be added to the switch and to the
            // count below.
            if (type < ConfigurationItem || type > DataSetWriterItem) continue;
            typesSeen.insert(type);
            QTreeWidgetItem* other = found(item, true);
            QVERIFY2(other, qPrintable(item->text(0)));
            switch (type)
            {
            case ConfigurationItem:
                QCOMPARE(PubSubTree::itemObject<PubSubApp>(other)->configuration,
                         PubSubTree::itemObject<PubSubConfigurationData>(item));
                break;
            case ConnectionItem:
            case ReaderGroupItem:
            case WriterGroupItem: {
                // Groups have no item of their own in the network view and lead to the domain of
                // their connection. The connection is found two levels above a group, as the group
                // hangs on an item in between.
                QTreeWidgetItem* connectionItem = type == ConnectionItem ? item : PubSubTree::ancestor(item, 2);
                auto* connection = PubSubTree::itemObject<PubSubConnection>(connectionItem);
                QCOMPARE(PubSubTree::itemObject<PubSubDomain>(other), project.appOfConnection(connection)->domain);
                break;
            }
            case DataSetReaderItem:
                QCOMPARE(PubSubTree::itemObject<SubDataSet>(other)->reader, PubSubTree::itemObject<DataSetReader>(item));
                break;
            case DataSetWriterItem:
                QCOMPARE(PubSubTree::itemObject<PubDataSet>(other)->writer, PubSubTree::itemObject<DataSetWriter>(item));
                break;
            }
        }
        // Guards against an empty success: if the tree lacked a type, its checks would not run and
        // nothing would fail. Six types were handled in the switch, and all six must have
        // occurred.
        QCOMPARE(typesSeen.size(), 6);
        typesSeen.clear();
        for (QTreeWidgetItemIterator it(&network); *it; ++it)
        {
            QTreeWidgetItem* item = *it;
            const int type = PubSubTree::itemType(item);
            if (type < DomainItem || type > SubDataSetItem) continue;
            typesSeen.insert(type);
            QTreeWidgetItem* other = found(item, false);
            QVERIFY2(other, qPrintable(item->text(0)));
            switch (type)
            {
            case DomainItem: {
                // A domain has no single counterpart, as several connections may belong to it. The
                // connection of its first application is the agreed one, so the order of the child
                // items matters here.
                auto* first = PubSubTree::itemObject<PubSubApp>(item->child(0));
                QCOMPARE(PubSubTree::itemObject<PubSubConnection>(other), first->connection);
                break;
            }
            case AppItem:
                QCOMPARE(PubSubTree::itemObject<PubSubConfigurationData>(other),
                         PubSubTree::itemObject<PubSubApp>(item)->configuration);
                break;
            case PubDataSetItem:
                QCOMPARE(PubSubTree::itemObject<DataSetWriter>(other), PubSubTree::itemObject<PubDataSet>(item)->writer);
                break;
            case SubDataSetItem:
                QCOMPARE(PubSubTree::itemObject<DataSetReader>(other), PubSubTree::itemObject<SubDataSet>(item)->reader);
                break;
            }
        }
        // The four types of the network view must all have been seen, which the set, emptied after
        // the first loop, now shows for this view alone.
        QCOMPARE(typesSeen.size(), 4);
        QVERIFY(!project.findItemInOtherView(nullptr, configurationRoot));
    }

    void fixedLayoutLimits()
    {
        ScriptedQuestions questions;
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* publisher = newConfiguration(owner, QStringLiteral("Pub"));
        PubSubConnection* connection = addUdpConnection(*publisher, "P", publisherIdOf(OpcUaType_UInt16, 1), Address1);
        WriterGroup* group = connection->addWriterGroup("Tiny", true, 10, 100, 1000, 0, 0, HeaderLayoutPeriodicFixed, 1472);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*publisher, "DS", {"A", "B"});
        DataSetWriter* writer = group->createDataSetWriter("W", true, 1, dataSet);
        QVERIFY(writer);
        project.addConfiguration(publisher);
        OpcUa_UInt32 size = 0;
        bool fixedSize = false;
        // The size is asked from the group while the message still fits. The limit is then set
        // relative to it, so the test does not depend on how large the encoded message is.
        QVERIFY(group->networkMessageSize(size, fixedSize).isGood());

        // A message that does not fit is reported (the writer can no longer be placed either) and
        // nothing is changed.
        group->setMaxNetworkMessageSize(size - 1);
        // One byte too little leads to two boxes, first about the writer, which has no place left,
        // then about the group as a whole. No writer is given, so both come from the pass over the
        // group.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid DataSetWriter Configuration"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid WriterGroup Configuration"));
        project.checkFixedLayout(group, nullptr, false);
        QCOMPARE(questions.asked().size(), 2);
        QCOMPARE(questions.asked().last().text, QStringLiteral("NetworkMessage size %1 exceeds NetworkMessageSize %2 for WriterGroup Tiny")
                                                     .arg(size).arg(size - 1));
        // The check only reports the limit and does not raise it. The test restores it itself on
        // the next line, so that the part about the disabled writer is not affected by a message
        // that is too large.
        QCOMPARE(group->maxNetworkMessageSize(), size - 1);
        group->setMaxNetworkMessageSize(size);

        // A disabled writer given to the check loses its position.
        writer->setEnabled(false);
        project.checkFixedLayout(group, writer, false);
        QCOMPARE(writerSettings(writer).networkMessageNumber(), OpcUa_UInt16(0));
        QCOMPARE(writerSettings(writer).dataSetOffset(), OpcUa_UInt16(0));
        QCOMPARE(questions.asked().size(), 2);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// code has to be included after it; without that include the definitions of its meta object would
// be absent at link time.
KESTROVA_GUI_TEST_MAIN(ConsistencyTest)
#include "consistency_test.moc"
