// The document's trees and actions without a server: the layout of the network view, the project
// file groups, the adds and removes behind tool buttons, keys and add items, the save dialog's file
// names, the configurations page, the configuration shown as a value, and a removed server.
#include "document_fixture.h"
#include "pubsubconfigpage_configurations.h"
#include "pubsubconfigtypecache.h"

#include <app/qzenusersettings.h>
#include <guitest.h>
#include <filesizelimit.h>
#include <scriptedquestions.h>
#include <uabase/uastacksetup.h>

#include <QDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QFile>
#include <QPainter>
#include <QSet>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

using namespace PubSubBase;
using namespace kestrova::test;

namespace {

// The button in the item's row whose "ButtonType" property equals type, or null if the row has
// none. Cells without a widget, or with another kind of widget, fail the cast and are skipped. The
// tests use 1 for a new configuration, 2 to load, 4 to save, 7 to add a connection, 8 a reader
// group, 9 a writer group, 10 a DataSet reader and 11 a DataSet writer. Callers click the result
// at once, so the item has to have that button.
QToolButton* toolButton(QTreeWidget* tree, QTreeWidgetItem* item, int type)
{
    for (int column = 0; column < tree->columnCount(); ++column)
    {
        auto* button = qobject_cast<QToolButton*>(tree->itemWidget(item, column));
        if (button && button->property("ButtonType").toInt() == type) return button;
    }
    return nullptr;
}

// Column 0 of the direct children, in the order shown. Comparing with a whole list therefore
// checks order, count and wording together, add items included; deeper levels are left out.
QStringList childTexts(QTreeWidgetItem* item)
{
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
    return texts;
}

// The same for the top-level items, whose order is part of what the tests pin down.
QStringList topTexts(QTreeWidget* tree)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
    return texts;
}

// Sends a key press straight to the widget, without focus or a visible window. sendEvent returns
// after the event was handled, so the effect can be checked on the next line, and it leaves
// ownership of the event here, which is why the event may live on the stack. No release event
// follows.
void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(target, &event);
}

// Adds a configuration with a name and no connections. It goes into the project directly, past the
// buttons and their dialogs, and is not marked modified here. A test that reads a tree afterwards
// switches to the tab, reloads or rebuilds first, so that the view is made from the new content.
PubSubConfigurationData* addEmpty(QzenPubSubConfigDocument& document, const QString& name)
{
    auto* configuration = new PubSubConfigurationData(&document);
    configuration->setName(name);
    document.project()->addObject(ConfigurationItem, configuration);
    return configuration;
}

} // namespace

// The tests share the UA stack and the page hook, and each test function otherwise builds its own
// state: a DocumentApp, mostly ScriptedQuestions, then the document, which is declared last and so
// destroyed first. Answers are queued before the action that asks for them, and pending() being 0
// afterwards proves that the question came up. Tab 0 is the network view, tab 1 the configuration
// view; items are found by type or text and lead to their objects through itemObject.
class DocumentActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The stack has to be up before a test builds UA values, so a failure here ends the whole
        // run. The hook makes documents show the fixture's test pages; removedServer depends on it
        // when it casts the current page to TestConnectionPage.
        QCOMPARE(UaStackSetup::initialize(), 0);
        setPubSubConfigPageHook(&testPages);
    }
    void cleanupTestCase()
    {
        // Undone in the reverse order of initTestCase: the hook first, the stack last.
        setPubSubConfigPageHook(nullptr);
        UaStackSetup::cleanup();
    }

    // The rows lie around the edge of the named types: numeric ids up to 25 in namespace 0 give a
    // name, while 26, ids of another namespace and string ids give the id's own text.
    void dataTypeTexts_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("text");
        QTest::newRow("Double") << "i=11" << "Double";
        QTest::newRow("i=24") << "i=24" << "BaseDataType";
        QTest::newRow("i=25") << "i=25" << "DiagnosticInfo";
        QTest::newRow("past the built-in types") << "i=26" << "i=26";
        QTest::newRow("other namespace") << "ns=2;i=3001" << "ns=2;i=3001";
        QTest::newRow("string id") << "ns=1;s=Temp" << "ns=1;s=Temp";
    }
    void dataTypeTexts()
    {
        QFETCH(QString, id);
        QFETCH(QString, text);
        // The id is parsed from its text first, so the rows that expect the same text back also
        // check that parsing and printing agree.
        QCOMPARE(PubSubTree::dataTypeText(UaNodeId::parseXmlText(Qzen::toUaString(id))), text);
    }

    // A scalar (rank -1) has no brackets. Rank n gives n pairs, filled in when there is a length
    // for each dimension: rank 2 with {3, 4} gives "[3] [4]", but rank 2 with {3} gives "[ ] [ ]",
    // and a length of 0 is shown as "[ ]" too. The maximum length in braces appears for types 12
    // and 15; type 11 with a length of 8 stays "Double".
    void fieldTypeTexts_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("rank");
        QTest::addColumn<QList<int>>("dimensions");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("text");
        QTest::newRow("scalar") << 6 << -1 << QList<int>{} << 0 << "Int32";
        QTest::newRow("array without dimensions") << 6 << 1 << QList<int>{} << 0 << "Int32 [ ]";
        QTest::newRow("matrix with lengths") << 12 << 2 << QList<int>{3, 4} << 16 << "String [3] [4] {16}";
        QTest::newRow("fewer dimensions than rank") << 6 << 2 << QList<int>{3} << 0 << "Int32 [ ] [ ]";
        QTest::newRow("zero length") << 15 << 1 << QList<int>{0} << 8 << "ByteString [ ] {8}";
        QTest::newRow("length only for strings") << 11 << -1 << QList<int>{} << 8 << "Double";
    }
    void fieldTypeTexts()
    {
        QFETCH(int, type);
        QFETCH(int, rank);
        QFETCH(QList<int>, dimensions);
        QFETCH(int, maxLength);
        QFETCH(QString, text);
        // A plain C structure, so it must be initialized before single members are set; the
        // members not set here keep their defaults.
        OpcUa_FieldMetaData field;
        OpcUa_FieldMetaData_Initialize(&field);
        UaNodeId(OpcUa_UInt32(type), 0).copyOut(&field.DataType);
        field.ValueRank = rank;
        QVector<OpcUa_UInt32> lengths;
        for (int d : dimensions) lengths << OpcUa_UInt32(d);
        field.NoOfArrayDimensions = lengths.size();
        // The array is only borrowed from the vector. lengths therefore has to live until the text
        // is made, and the field must not be cleared with the stack's function, which would free
        // memory the stack did not allocate. No dimensions means a null pointer together with a
        // count of 0.
        field.ArrayDimensions = lengths.isEmpty() ? nullptr : lengths.data();
        field.MaxStringLength = OpcUa_UInt32(maxLength);
        QCOMPARE(PubSubTree::fieldTypeText(field, nullptr, 0), text);
    }

    void records()
    {
        // The domain type follows the transport profile: 1 for UDP, 3 for MQTT, 0 for Ethernet. A
        // value such as 0x31, which is none of these, gives 0 as well.
        PubSubDomain domain(UaString("opc.udp://239.0.0.1:4840"), TransportUdpUadp);
        QCOMPARE(domain.domainType(), 1);
        QCOMPARE(PubSubDomain(UaString("opc.eth://x"), TransportEthUadp).domainType(), 0);
        QCOMPARE(PubSubDomain(UaString("x"), 0x31).domainType(), 0);
        QCOMPARE(PubSubDomain(UaString("mqtts://b:8883"), TransportMqttUadp).domainType(), 3);
        auto* app = new PubSubApp(&domain, nullptr);
        QVERIFY(domain.addApp(app).isGood());
        QVERIFY(domain.addApp(nullptr).isBad());
        QCOMPARE(domain.appAt(0), app);
        // An index equal to the count is one past the end and gives null instead of reading out of
        // range.
        QCOMPARE(domain.appAt(int(domain.appCount())), nullptr);
        // An application that was not added to the domain. Removing it has to be refused with
        // BadInvalidArgument and leave the count at 1, so removal goes by the pointer and not by
        // position.
        PubSubApp stranger(&domain, nullptr);
        QCOMPARE(domain.removeApp(&stranger).statusCode(), OpcUa_StatusCode(OpcUa_BadInvalidArgument));
        QCOMPARE(domain.appCount(), 1u);
        // Setting the address it already has does not count as a change. After a real change the
        // flag stays set while it is read with false, and reading it with true returns it and
        // clears it. Hence the sequence here: false, then true, true, false.
        domain.setAddressUrl(UaString("opc.udp://239.0.0.1:4840"));
        QVERIFY(!domain.takeAddressChanged(false));
        domain.setAddressUrl(UaString("opc.udp://239.0.0.5:4840"));
        QVERIFY(domain.takeAddressChanged(false));
        QVERIFY(domain.takeAddressChanged(true));
        QVERIFY(!domain.takeAddressChanged(false));
        QVERIFY(domain.removeApp(app).isGood());
        QCOMPARE(domain.appCount(), 0u);

        // Writer ids count per connection, across its groups.
        PubSubConfiguration configuration;
        PublishedDataSet* dataSet = addInt32DataSet(configuration, "DS", {"A"});
        PubSubConnection* connection =
            addUdpConnection(configuration, "C", publisherIdOf(OpcUaType_UInt16, 1), "opc.udp://239.0.0.1:4840");
        // The groups get the ids 7 and 3, and the writers are created as 1, 5, 2 across both
        // groups. Neither follows the sorted order, so the lists expected below show that the ids
        // are collected over the whole connection and sorted.
        WriterGroup* first = connection->addWriterGroup("G1", true, 7, 100, 1000, -1, -1, HeaderLayoutDynamic, 1400);
        WriterGroup* second = connection->addWriterGroup("G2", true, 3, 100, 1000, -1, -1, HeaderLayoutDynamic, 1400);
        first->createDataSetWriter("W1", true, 1, dataSet);
        second->createDataSetWriter("W5", true, 5, dataSet);
        first->createDataSetWriter("W2", true, 2, dataSet);
        QCOMPARE(PubSubTree::usedDataSetWriterIds(connection), (QList<OpcUa_UInt16>{1, 2, 5}));
        QCOMPARE(PubSubTree::usedWriterGroupIds(connection), (QList<OpcUa_UInt16>{3, 7}));
        // The next id is one past the highest in use, 5 + 1 = 6; the free ids 3 and 4 are not
        // filled.
        QCOMPARE(QzenPubSubConfigProject::nextDataSetWriterId(connection), 6);
        QCOMPARE(Qzen::toQString(PubSubTree::findDataSetWriterByName(first, UaString("W2"))->name()), QStringLiteral("W2"));
        // The search by name stays within the group it is given: W2 belongs to the first group, so
        // the second one does not find it.
        QCOMPARE(PubSubTree::findDataSetWriterByName(second, UaString("W2")), nullptr);
        QCOMPARE(PubSubTree::findWriterGroupByName(connection, UaString("G2")), second);
        QCOMPARE(PubSubTree::findConnectionByName(&configuration, UaString("C")), connection);

        // Writer id 0 is found like any other; a record without a writer matches no id.
        {
            PubSubApp holder(&domain, nullptr);
            // The record without a writer goes in first. If it were treated as having id 0, the
            // search for 0 below would return it instead of the record of W0.
            QVERIFY(holder.addPubDataSet(new PubDataSet).isGood());
            auto* zero = new PubDataSet;
            zero->setWriter(second->createDataSetWriter("W0", true, 0, dataSet));
            QVERIFY(holder.addPubDataSet(zero).isGood());
            QCOMPARE(holder.findPubDataSet(0), zero);
            // Id 5 belongs to W5 of the configuration, but this application holds no record for
            // it. The search covers the application's own records, not the connection's writers.
            QCOMPARE(holder.findPubDataSet(5), nullptr);
            QVERIFY(holder.addPubDataSet(nullptr).isBad());
            PubDataSet stranger;
            QCOMPARE(holder.removePubDataSet(&stranger).statusCode(), OpcUa_StatusCode(OpcUa_BadInvalidArgument));
            QVERIFY(holder.removePubDataSet(zero).isGood());
            // The record without a writer is still there, so the count is 1 and index 1 is already
            // past the end.
            QCOMPARE(holder.pubDataSetCount(), 1u);
            QCOMPARE(holder.pubDataSetAt(1), nullptr);
        }

        // An application tags its connection; letting go of it removes the tag (no pointer to the
        // application is left on the connection) and keeps the configuration.
        TestOwner owner;
        auto* data = new PubSubConfigurationData(&owner);
        PubSubConnection* tagged =
            addUdpConnection(*data, "T", publisherIdOf(OpcUaType_UInt16, 2), "opc.udp://239.0.0.1:4840");
        {
            PubSubApp holder(&domain, nullptr);
            holder.setConnection(tagged);
            // Setting the connection also fills in the configuration it belongs to; the test never
            // sets that member itself. Clearing the connection below leaves it in place.
            QCOMPARE(holder.configuration, data);
            auto* tag = dynamic_cast<ConnectionToAppUserData*>(tagged->userData());
            QVERIFY(tag && tag->app == &holder);
            holder.setConnection(nullptr);
            QVERIFY(!tagged->userData());
            QCOMPARE(holder.configuration, data);
            // Tagged once more so that the end of this block tests the other way out: here the
            // destructor of the application has to remove the tag, not a call with null.
            holder.setConnection(tagged);
        }
        QVERIFY(!tagged->userData());
        // Gives up the reference the configuration was created with. It comes last because the
        // connection read above belongs to this configuration.
        data->decrementRefCount();
    }

    void networkViewLayout()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QTreeWidget* network = document.networkTree();
        // An empty document already shows three folders, with an add item in the two transport
        // folders. "Others" is missing until a domain exists that is neither UDP multicast nor
        // MQTT.
        QCOMPARE(topTexts(network), (QStringList{"Configurations", "UDP Multicast", "MQTT"}));
        QCOMPARE(childTexts(network->topLevelItem(1)), QStringList{"< Add UDP Multicast Group >"});
        QCOMPARE(childTexts(network->topLevelItem(2)), QStringList{"< Add MQTT Broker >"});

        auto* configuration = new PubSubConfigurationData(&document);
        configuration->setName(QStringLiteral("Plant"));
        addUdpConnection(*configuration, "Ten", publisherIdOf(OpcUaType_UInt16, 1), "opc.udp://239.0.0.10:4840");
        addUdpConnection(*configuration, "Two", publisherIdOf(OpcUaType_UInt16, 1), "opc.udp://239.0.0.2:4840");
        // An Ethernet connection fits neither transport folder, and so it brings up "Others" as
        // the fourth top-level item.
        PubSubConnection* eth = configuration->addConnection(TransportEthUadp);
        eth->setName("Eth");
        eth->setAddressUrl("opc.eth://01-00-5E-00-00-01");
        document.project()->addObject(ConfigurationItem, configuration);
        document.project()->markModified(ConfigurationItem, configuration);
        // The reload builds the domains and their items from the connections of the project. The
        // configuration was filled without the document's slots, so the network tree cannot be
        // expected to show it before this.
        document.sltReload();
        QCOMPARE(topTexts(network), (QStringList{"Configurations", "UDP Multicast", "MQTT", "Others"}));
        // Shorter addresses first, the add item last.
        QCOMPARE(childTexts(network->topLevelItem(1)),
                 (QStringList{"opc.udp://239.0.0.2:4840", "opc.udp://239.0.0.10:4840", "< Add UDP Multicast Group >"}));
        QCOMPARE(childTexts(network->topLevelItem(3)), QStringList{"opc.eth://01-00-5E-00-00-01"});
        QTreeWidgetItem* app1 = findItem(network, AppItem);
        // The "*" of a modified configuration is part of the item's text, while the tool tip keeps
        // the bare name.
        QCOMPARE(app1->text(0), QStringLiteral("Plant*"));
        QCOMPARE(app1->toolTip(0), QStringLiteral("Plant"));
        QCOMPARE(childTexts(app1), (QStringList{"< Add DataSet Writer >", "< Add DataSet Reader >"}));
        // Without a parent an application item stands alone.
        std::unique_ptr<QTreeWidgetItem> alone(
            document.project()->createAppItem(nullptr, PubSubTree::itemObject<PubSubApp>(app1)));
        // With a parent the same application has its two add items, as checked above; without one
        // it gets no children. Nothing else owns such an item, hence the unique_ptr.
        QCOMPARE(alone->childCount(), 0);

        // The change of tab brings up the configuration view, where the same configuration has to
        // show the same text and tool tip.
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidgetItem* configurationItem = findItem(document.configurationTree(), ConfigurationItem);
        QCOMPARE(configurationItem->text(0), QStringLiteral("Plant*"));
        QCOMPARE(configurationItem->toolTip(0), QStringLiteral("Plant"));
        // Below a connection the reader folder comes first and the writer folder second.
        // addedTwice takes the folders by these positions, child(0) and child(1).
        QCOMPARE(childTexts(configurationItem->child(0)), (QStringList{"ReaderGroups", "WriterGroups"}));
    }

    void projectFileGroups()
    {
        QTemporaryDir dir;
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        // Eleven configurations, so that the last index, 10, has two digits. That is what makes
        // the padding of the group names matter.
        for (int i = 0; i < 11; ++i) addEmpty(document, QStringLiteral("C%1").arg(i));
        QSettings settings(dir.filePath(QStringLiteral("p.ini")), QSettings::IniFormat);
        document.saveDocument(&settings);
        // Child groups come back sorted by name. Padded to three digits, "010" follows "009";
        // without the padding "10" would sort between "1" and "2" and the configurations would
        // come back in another order. The group "010" holding C10 shows that index and order
        // agree.
        settings.beginGroup(QStringLiteral("Configurations"));
        QStringList groups = settings.childGroups();
        QCOMPARE(groups.size(), 11);
        QCOMPARE(groups.first(), QStringLiteral("000"));
        QCOMPARE(groups.last(), QStringLiteral("010"));
        settings.beginGroup(QStringLiteral("010"));
        QCOMPARE(settings.value(QStringLiteral("Name")).toString(), QStringLiteral("C10"));
        settings.endGroup();
        // Each beginGroup needs its endGroup before the settings go back to the document; a group
        // left open would be put in front of the keys of the next save.
        settings.endGroup();

        // A removed configuration leaves no group behind that a later load would bring back.
        document.project()->removeObject(ConfigurationItem, document.project()->configurations().last());
        // Saved into the same settings, where the group "010" of the first save is still present.
        // Writing only the ten current groups over it would leave eleven.
        document.saveDocument(&settings);
        settings.beginGroup(QStringLiteral("Configurations"));
        QCOMPARE(settings.childGroups().size(), 10);
        settings.endGroup();
        DocumentApp other;
        QzenPubSubConfigDocument reopened(&other, nullptr);
        // Restored through the same QSettings object, so the values are seen whether or not they
        // have reached the disk yet. No server ids are passed, as none of these configurations
        // belongs to a server.
        reopened.restoreDocument(&settings, {});
        QCOMPARE(reopened.project()->configurations().size(), 10);
    }

    // A new connection per transport: its defaults and the "*" of its configuration.
    void addConnection_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("profile");
        // The first column is the exact text of the entry in the choice, since the scripted answer
        // picks by text. The number is the transport profile, used both for the publisher id
        // proposed beforehand and for the check of the new connection.
        QTest::newRow("udp") << "UDP_UADP (UDP transport with UADP messages)" << "opc.udp://239.0.0.1:4840" << 0x11;
        QTest::newRow("mqtt") << "MQTT_UADP (MQTT transport with UADP messages)" << "mqtts://<domain name>:8883" << 0x41;
        QTest::newRow("eth") << "ETH_UADP (Ethernet transport with UADP messages)" << "opc.eth://<MAC address>" << 0x21;
    }
    void addConnection()
    {
        QFETCH(QString, entry);
        QFETCH(QString, url);
        QFETCH(int, profile);
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addEmpty(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* configurationItem = findItem(tree, ConfigurationItem);
        // Both proposals are taken before the click. Afterwards the new connection has used them
        // up, and the same calls could offer the next free name and id instead of the ones to
        // compare with.
        const UaString name = configuration->defaultConnectionName();
        const UaVariant publisherId = document.project()->proposePublisherId(configuration, profile);
        questions.answerItem(entry, true, QStringLiteral("Select Connection Type"));
        toolButton(tree, configurationItem, 7)->click();
        // No answer left means that the choice was really shown and that its title matched.
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(configuration->connectionCount(), 1);
        PubSubConnection* connection = configuration->connectionAt(0);
        QCOMPARE(connection->transportProfile(), profile);
        QVERIFY(connection->name() == name);
        QCOMPARE(Qzen::toQString(name), QStringLiteral("Connection_1"));
        QCOMPARE(Qzen::toQString(connection->addressUrl()), url);
        QVERIFY(connection->publisherId() == publisherId);
        QVERIFY(connection->isEnabled());
        // The new connection becomes the current item, so the user can edit it straight away.
        QCOMPARE(PubSubTree::itemObject<PubSubConnection>(tree->currentItem()), connection);
        QCOMPARE(configurationItem->text(0), QStringLiteral("Plant*"));
        // An add in the configuration view also has to create the application record that stands
        // for the connection in the network view.
        QVERIFY(document.project()->appOfConnection(connection));
    }

    // The same add given twice back to back: each new element gets its own name and id.
    void addedTwice()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addEmpty(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* configurationItem = findItem(tree, ConfigurationItem);
        // Both clicks go through the same item pointer. An add must therefore insert below the
        // configuration's item and not replace it, or the second click would use a deleted item.
        for (int i = 0; i < 2; ++i)
        {
            questions.answerItem(QStringLiteral("UDP_UADP (UDP transport with UADP messages)"), true,
                                 QStringLiteral("Select Connection Type"));
            toolButton(tree, configurationItem, 7)->click();
        }
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(configuration->connectionCount(), 2);
        PubSubConnection* first = configuration->connectionAt(0);
        PubSubConnection* second = configuration->connectionAt(1);
        // The name and the publisher id are worked out anew for each add. If the second click did
        // not take the first connection into account, both would come out the same.
        QVERIFY(first->name() != second->name());
        QVERIFY(!(first->publisherId() == second->publisherId()));

        QTreeWidgetItem* connectionItem = configurationItem->child(0);
        QCOMPARE(PubSubTree::itemObject<PubSubConnection>(connectionItem), first);
        // The second child of a connection is the folder of its writer groups, the first that of
        // its reader groups.
        QTreeWidgetItem* writerFolder = connectionItem->child(1);
        toolButton(tree, writerFolder, 9)->click();
        toolButton(tree, writerFolder, 9)->click();
        QCOMPARE(first->writerGroupCount(), 2);
        QVERIFY(first->writerGroupAt(0)->name() != first->writerGroupAt(1)->name());
        QVERIFY(first->writerGroupAt(0)->writerGroupId() != first->writerGroupAt(1)->writerGroupId());

        // The item is looked up by the object it stands for, so the test does not depend on the
        // order in which the folder shows its groups.
        QTreeWidgetItem* groupItem = nullptr;
        for (int i = 0; i < writerFolder->childCount(); ++i)
            if (PubSubTree::itemObject<WriterGroup>(writerFolder->child(i)) == first->writerGroupAt(1))
                groupItem = writerFolder->child(i);
        QVERIFY(groupItem);
        // The second group is used for the writers. Their names and ids still have to differ from
        // each other, which two clicks in a row put to the test.
        toolButton(tree, groupItem, 11)->click();
        toolButton(tree, groupItem, 11)->click();
        WriterGroup* group = first->writerGroupAt(1);
        QCOMPARE(group->dataSetWriterCount(), 2);
        DataSetWriter* a = group->dataSetWriterAt(0);
        DataSetWriter* b = group->dataSetWriterAt(1);
        QVERIFY(a->name() != b->name());
        QVERIFY(a->dataSetWriterId() != b->dataSetWriterId());
        // Each new writer comes with a published data set of its own. Two writers sharing one, or
        // two data sets of one name, would fail here.
        QVERIFY(a->publishedDataSet() && b->publishedDataSet() && a->publishedDataSet() != b->publishedDataSet());
        QVERIFY(a->publishedDataSet()->name() != b->publishedDataSet()->name());

        QTreeWidgetItem* readerFolder = connectionItem->child(0);
        toolButton(tree, readerFolder, 8)->click();
        toolButton(tree, readerFolder, 8)->click();
        QCOMPARE(first->readerGroupCount(), 2);
        QVERIFY(first->readerGroupAt(0)->name() != first->readerGroupAt(1)->name());
        QCOMPARE(questions.pending(), 0);
    }

    // Readers are offered the writers of their transport, across configurations.
    void addDataSetReader()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        addConfiguration(document, QStringLiteral("Plant"));
        PubSubConfigurationData* broker = addEmpty(document, QStringLiteral("Broker"));
        // A connection with a reader group but no writer. As it is the single MQTT connection in
        // the project, there is nothing its reader group could be offered.
        PubSubConnection* mqtt = broker->addConnection(TransportMqttUadp);
        mqtt->setName("Mqtt");
        mqtt->setAddressUrl("mqtts://broker:8883");
        mqtt->addReaderGroup("MqttReaders", true, 1400);
        document.tabWidget()->setCurrentIndex(1);
        // The connection and the group were added to the configuration object directly, so the
        // tree is built again to be sure that it has items for them.
        document.rebuildTree();
        QTreeWidget* tree = document.configurationTree();

        // No MQTT writer anywhere: nothing is asked, nothing added.
        QTreeWidgetItem* mqttGroup = findItemByText(tree, QStringLiteral("MqttReaders"));
        toolButton(tree, mqttGroup, 10)->click();
        QCOMPARE(mqtt->readerGroupAt(0)->dataSetReaderCount(), 0);

        QTreeWidgetItem* udpGroup = findItem(tree, ReaderGroupItem);
        auto* group = PubSubTree::itemObject<ReaderGroup>(udpGroup);
        // The entry names the configuration, connection, group and writer. It carries no number in
        // brackets because no other entry has the same text; choicesOfOneName covers that case.
        questions.answerItem(QStringLiteral("Plant / Conn A / WG / Writer"), true, QStringLiteral("Select DataSetWriter"));
        toolButton(tree, udpGroup, 10)->click();
        QCOMPARE(questions.pending(), 0);
        // The fixture's reader group already has one reader, so the added one is the second, at
        // index 1. It takes over the id of the chosen writer and becomes the current item.
        QCOMPARE(group->dataSetReaderCount(), 2);
        DataSetReader* reader = group->dataSetReaderAt(1);
        QCOMPARE(reader->messageReceiveTimeout(), 400.0);
        QCOMPARE(reader->dataSetWriterId(), OpcUa_UInt16(1));
        QCOMPARE(PubSubTree::itemObject<DataSetReader>(tree->currentItem()), reader);
    }

    // The tree is built anew while a choice is open (a server connected meanwhile): the item the
    // choice was for is gone, so the answer adds nothing.
    void treeRebuiltWhileAsked_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("answer");
        // The button number also decides which item is clicked: 7 stands on the configuration, 10
        // on the reader group.
        QTest::newRow("connection") << 7 << "Select Connection Type" << "UDP_UADP (UDP transport with UADP messages)";
        QTest::newRow("reader") << 10 << "Select DataSetWriter" << "Plant / Conn A / WG / Writer";
    }
    void treeRebuiltWhileAsked()
    {
        QFETCH(int, button);
        QFETCH(QString, title);
        QFETCH(QString, answer);
        DocumentApp app;
        // A set of scripted answers that first runs a function while the choice counts as open.
        // This puts the rebuild in the middle of the click handler, after it has started for an
        // item and before it receives its answer.
        struct Questions : ScriptedQuestions
        {
            QString item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                         int current, bool editable, bool* ok) override
            {
                // Runs before the answer is handed back, so the handler gets a valid choice and an
                // accepted dialog, but the tree item it started from no longer exists.
                if (meanwhile) meanwhile();
                return ScriptedQuestions::item(parent, title, label, items, current, editable, ok);
            }
            std::function<void()> meanwhile;
        } questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        document.rebuildTree();
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* item = findItem(tree, button == 7 ? ConfigurationItem : ReaderGroupItem);
        QVERIFY(item);
        // The counts and the group pointer come from the configuration, whose objects survive a
        // rebuild of the tree. The tree items do not, so nothing taken from them may be used after
        // the click.
        const int connections = configuration->connectionCount();
        ReaderGroup* group = configuration->connectionAt(0)->readerGroupAt(0);
        const int readers = group->dataSetReaderCount();
        questions.meanwhile = [&document] { document.rebuildTree(); };
        questions.answerItem(answer, true, title);
        toolButton(tree, item, button)->click();
        // The answer was used, so the handler did get as far as the choice; the unchanged counts
        // are not merely the result of a click that did nothing.
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(configuration->connectionCount(), connections);
        QCOMPARE(group->dataSetReaderCount(), readers);
        // The item is searched for again because the old one was deleted. The missing "*" shows
        // that the abandoned add did not mark the configuration either.
        QVERIFY(!findItem(tree, ConfigurationItem)->text(0).endsWith(QLatin1Char('*')));

        // Asked again on the new tree, the same answer adds.
        questions.meanwhile = nullptr;
        questions.answerItem(answer, true, title);
        // Fetched from the new tree, as the pointer from before the rebuild is stale.
        item = findItem(tree, button == 7 ? ConfigurationItem : ReaderGroupItem);
        toolButton(tree, item, button)->click();
        // The first row adds one connection and no reader, the second one reader and no
        // connection, so each row also checks that the other count stays put.
        QCOMPARE(configuration->connectionCount(), connections + (button == 7 ? 1 : 0));
        QCOMPARE(group->dataSetReaderCount(), readers + (button == 10 ? 1 : 0));
    }

    // Two configurations of one name (two files of one name, two servers of one name): each choice
    // lists both, numbered, and takes the one chosen.
    void choicesOfOneName()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        // Both configurations look alike in the choices. They differ in their publisher ids, so
        // the id found in a new reader tells which entry was really taken.
        PubSubConfigurationData* first = addConfiguration(document, QStringLiteral("Plant"), 10);
        PubSubConfigurationData* second = addConfiguration(document, QStringLiteral("Plant"), 20);
        const UaVariant secondId = second->connectionAt(0)->publisherId();

        // A reader group's writer, in the configuration view.
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* groupItem = findItem(tree, ReaderGroupItem);
        auto* group = PubSubTree::itemObject<ReaderGroup>(groupItem);
        // The group clicked belongs to the first configuration. Choosing the entry with "(2)"
        // therefore takes a writer from the other one, which a lookup by text alone would miss.
        QCOMPARE(group, first->connectionAt(0)->readerGroupAt(0));
        questions.answerItem(QStringLiteral("Plant / Conn A / WG / Writer (2)"), true, QStringLiteral("Select DataSetWriter"));
        toolButton(tree, groupItem, 10)->click();
        QCOMPARE(questions.pending(), 0);
        // The numbers follow the order of the configurations in the project and are put on both
        // entries, not just on the second.
        QCOMPARE(questions.asked().last().items,
                 (QStringList{"Plant / Conn A / WG / Writer (1)", "Plant / Conn A / WG / Writer (2)"}));
        // One reader from the fixture and the one just added. The network view below adds a third
        // to the same group.
        QCOMPARE(group->dataSetReaderCount(), 2);
        QVERIFY(group->dataSetReaderAt(1)->publisherId() == secondId);

        // A published data set to subscribe to, in the network view.
        document.tabWidget()->setCurrentIndex(0);
        QTreeWidget* network = document.networkTree();
        QTreeWidgetItem* firstApp = findItem(network, AppItem);
        QCOMPARE(PubSubTree::itemObject<PubSubApp>(firstApp)->configuration, first);
        // The network view names the configuration and the writer only, so the text is shorter
        // than in the configuration view, but it is numbered in the same way.
        questions.answerItem(QStringLiteral("Plant / Writer (2)"), true, QStringLiteral("Select Published DataSet"));
        document.sltAddSubDataSet(firstApp);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(group->dataSetReaderCount(), 3);
        QVERIFY(group->dataSetReaderAt(2)->publisherId() == secondId);

        // A configuration for a new application of a domain.
        PubSubConfigurationData* lineA = addEmpty(document, QStringLiteral("Line"));
        PubSubConfigurationData* lineB = addEmpty(document, QStringLiteral("Line"));
        // The reload rebuilds the network tree, so firstApp must not be used after it; the
        // domain's item is looked up afresh.
        document.sltReload();
        QTreeWidgetItem* domainItem = findItem(network, DomainItem);
        auto* domain = PubSubTree::itemObject<PubSubDomain>(domainItem);
        questions.answerItem(QStringLiteral("Line (2)"), true, QStringLiteral("Select server or configuration"));
        document.sltAddApp(domainItem);
        QCOMPARE(questions.pending(), 0);
        // The two new configurations are numbered, while the entry to create one stays as it is at
        // the end. Neither "Plant" is offered here.
        QCOMPARE(questions.asked().last().items,
                 (QStringList{"Line (1)", "Line (2)", "<Create new configuration>"}));
        // Choosing a configuration creates the application and a connection for this domain in it.
        // The other "Line" must stay without a connection, as a mix-up of the two would show
        // there.
        QCOMPARE(domain->apps.last()->configuration, lineB);
        QCOMPARE(lineB->connectionCount(), 1);
        QCOMPARE(lineA->connectionCount(), 0);
    }

    // Delete and Return of the network view.
    void keysOfTheNetworkView()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.sltReload();
        QTreeWidget* network = document.networkTree();

        // The folders "Configurations" and "UDP Multicast" cannot be deleted: the key leaves all
        // three top-level items in place.
        for (QTreeWidgetItem* item : {network->topLevelItem(0), network->topLevelItem(1)})
        {
            network->setCurrentItem(item);
            press(network, Qt::Key_Delete);
            QCOMPARE(network->topLevelItemCount(), 3);
        }
        // The third argument picks the match by index, so this is the second domain, the one of
        // the configuration's second connection.
        QTreeWidgetItem* domain = findItem(network, DomainItem, 1);
        network->setCurrentItem(domain);
        // Delete counts only without a modifier. With Shift the same item, compared by its
        // pointer, has to be still there.
        press(network, Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(findItem(network, DomainItem, 1), domain);
        press(network, Qt::Key_Delete);
        QCOMPARE(findItem(network, DomainItem, 1), nullptr);
        // Deleting a domain also deletes the connection that belonged to it: of the fixture's two
        // connections one is left, and the configuration is marked as modified.
        QCOMPARE(configuration->connectionCount(), 1);
        QVERIFY(document.project()->isModified(configuration));

        // Return on an add item does what the item says. The new broker becomes the current item,
        // has a placeholder address to be edited, sits in the MQTT folder and already holds its
        // own add item.
        network->setCurrentItem(findItemByText(network, QStringLiteral("< Add MQTT Broker >")));
        press(network, Qt::Key_Return);
        QTreeWidgetItem* broker = network->currentItem();
        QCOMPARE(PubSubTree::itemType(broker), int(DomainItem));
        QCOMPARE(broker->text(0), QStringLiteral("mqtts://<domain name>:8883"));
        QCOMPARE(broker->parent(), network->topLevelItem(2));
        QCOMPARE(childTexts(broker), QStringList{"< Add UA Application >"});
    }

    // Return twice on an add item of the network view: every domain the project holds has its one
    // item; none is shown twice or lost from the view.
    void domainAddedTwice_data()
    {
        QTest::addColumn<QString>("add");
        // A text that starts with "<" is an add item of the tree and is triggered with Return. The
        // others are entries of the choice of the communication type and are given as answers to
        // it.
        QTest::newRow("multicast") << "< Add UDP Multicast Group >";
        QTest::newRow("broker") << "< Add MQTT Broker >";
        QTest::newRow("unicast") << "UDP_UADP (UDP unicast transport with UADP messages)";
        QTest::newRow("ethernet") << "ETH_UADP (Ethernet transport with UADP messages)";
    }
    void domainAddedTwice()
    {
        QFETCH(QString, add);
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        addConfiguration(document, QStringLiteral("Plant"));
        document.sltReload();
        QTreeWidget* network = document.networkTree();
        // The fixture's configuration already brings domains of its own, so the check below uses
        // the difference. Adding twice gives 2 more for a multicast group; in the other rows the
        // second add ends up at the domain of the first, which gives 1.
        const int before = document.project()->orderedDomains().size();
        for (int i = 0; i < 2; ++i)
        {
            if (add.startsWith(QLatin1Char('<')))
            {
                // The first add moves the selection away from the add item, so it is searched for
                // and selected again each time.
                network->setCurrentItem(findItemByText(network, add));
                press(network, Qt::Key_Return);
            }
            else
            {
                questions.answerItem(add, true, QStringLiteral("Select Communication Type"));
                // The "Others" folder exists once such a domain does: the first goes below "UDP Multicast".
                QTreeWidgetItem* others = findItemByText(network, QStringLiteral("Others"));
                document.sltAddDomainOthers(others ? others : findItemByText(network, QStringLiteral("UDP Multicast")));
            }
        }
        QCOMPARE(questions.pending(), 0);
        // The domains shown and those held are compared both ways: equal numbers, and each held
        // domain found once among the shown ones. Together this rules out a missing item, a
        // doubled one and an item of a domain the project does not hold.
        QList<PubSubDomain*> shown;
        for (QTreeWidgetItemIterator it(network); *it; ++it)
            if (PubSubTree::itemType(*it) == DomainItem) shown << PubSubTree::itemObject<PubSubDomain>(*it);
        QList<PubSubDomain*> held = document.project()->orderedDomains();
        QCOMPARE(shown.size(), held.size());
        for (PubSubDomain* domain : held) QCOMPARE(shown.count(domain), 1);
        // One address stays one domain; only a multicast group gets a second address.
        QCOMPARE(held.size() - before, add.contains(QLatin1String("Multicast")) ? 2 : 1);
        // The items so far were inserted one by one. A full rebuild from the project has to come
        // to the same number, or the two ways of building the tree disagree.
        document.sltReload();
        int rebuilt = 0;
        for (QTreeWidgetItemIterator it(network); *it; ++it)
            if (PubSubTree::itemType(*it) == DomainItem) ++rebuilt;
        QCOMPARE(rebuilt, shown.size());
    }

    // "Add DataSet Reader" on an application whose connection has no reader group makes one first.
    void subscribedDataSet()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.sltReload();
        QTreeWidget* network = document.networkTree();
        // The second connection (239.0.0.2) has no groups; its domain gets an application of "Plant"'s
        // first connection's writer only when both are in one domain, so subscribe within domain 1.
        PubSubConnection* second = configuration->connectionAt(1);
        QTreeWidgetItem* appItem = nullptr;
        // The application items carry no name of their connection, so the one of the second
        // connection is found through the record behind it. For items of another type itemObject
        // gives null and they are passed over.
        for (QTreeWidgetItemIterator it(network); *it; ++it)
            if (auto* app1 = PubSubTree::itemObject<PubSubApp>(*it); app1 && app1->connection == second) appItem = *it;
        QVERIFY(appItem);
        // No published data set in that domain: nothing is asked.
        document.sltAddSubDataSet(appItem);
        // With nothing to subscribe to, the slot must stop before it creates the missing reader
        // group; an empty group would otherwise be left behind.
        QCOMPARE(second->readerGroupCount(), 0);

        QTreeWidgetItem* firstApp = findItem(network, AppItem);
        auto* firstRecord = PubSubTree::itemObject<PubSubApp>(firstApp);
        PubSubConnection* first = firstRecord->connection;
        // Takes away the fixture's reader group, so that the slot has to make a group before it
        // can add the reader.
        QVERIFY(first->removeReaderGroup(first->readerGroupAt(0)).isGood());
        questions.answerItem(QStringLiteral("Plant / Writer"), true, QStringLiteral("Select Published DataSet"));
        document.sltAddSubDataSet(firstApp);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(first->readerGroupCount(), 1);
        ReaderGroup* group = first->readerGroupAt(0);
        QVERIFY(group->name() == PubSubConfigurationData::defaultReaderGroupName(first) || group->dataSetReaderCount() == 1);
        QCOMPARE(group->dataSetReaderCount(), 1);
        // The new item is selected and shows the name of the reader that was created.
        QCOMPARE(PubSubTree::itemType(network->currentItem()), int(SubDataSetItem));
        QCOMPARE(network->currentItem()->text(0), Qzen::toQString(group->dataSetReaderAt(0)->name()));
        // Published data sets above their add item, subscribed ones above theirs.
        QCOMPARE(PubSubTree::itemType(firstApp->child(0)), int(PubDataSetItem));
        // The last child is the add item for readers, so the one before it, at childCount() - 2,
        // is the last subscribed data set and must be the one just added.
        QCOMPARE(firstApp->child(firstApp->childCount() - 2), network->currentItem());
    }

    // With two configurations present, the new one is number 3, whatever the names of the others
    // are. Its "*" belongs to the stored name and not just to the text of the item.
    void newConfigurationNumbering()
    {
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        addEmpty(document, QStringLiteral("A"));
        addEmpty(document, QStringLiteral("B"));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        const int before = app.projectModified;
        toolButton(tree, tree->topLevelItem(0), 1)->click();
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Configuration_3*"));
        QCOMPARE(document.project()->configurations().last()->name(), QStringLiteral("Configuration_3*"));
        QVERIFY(document.project()->configurations().last()->isEnabled());
        // An add has to tell the application that the project changed. The count is compared with
        // the one before, since adding A and B may have raised it already.
        QVERIFY(app.projectModified > before);
    }

    // Three added, the second removed: the next one added is numbered past the name still in use.
    void newConfigurationAfterRemoval_data()
    {
        QTest::addColumn<bool>("fromPage"); // the configurations page's button, else the tree's
        QTest::newRow("tree") << false;
        QTest::newRow("configurations page") << true;
    }
    void newConfigurationAfterRemoval()
    {
        QFETCH(bool, fromPage);
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        QzenPubSubConfigProject* project = document.project();
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QzenPubSubConfigurationsPage* page = document.configurationsPage();
        // The same add from either place. On the page the second tool button is "new
        // configuration"; in the tree the button sits on the top-level item.
        const auto add = [&] {
            if (fromPage)
                page->toolButtons().at(1)->click();
            else
                toolButton(tree, tree->topLevelItem(0), 1)->click();
        };
        // These become Configuration_1, _2 and _3. With the second removed two are left, so simply
        // counting would suggest 2 + 1 = 3, a name still in use; the number must go on to 4.
        for (int i = 0; i < 3; ++i) add();
        QCOMPARE(project->configurations().size(), 3);
        if (fromPage)
            page->sltRemoveItem(page->tree()->topLevelItem(1));
        else
            document.sltRemoveItem(findItem(tree, ConfigurationItem, 1));
        QStringList names;
        for (const PubSubConfigurationData* configuration : project->configurations()) names << configuration->name();
        // Removing one does not renumber the others: the names that stay are the ones they were
        // given.
        QCOMPARE(names, (QStringList{"Configuration_1*", "Configuration_3*"}));
        add();
        QCOMPARE(project->configurations().size(), 3);
        QCOMPARE(project->configurations().last()->name(), QStringLiteral("Configuration_4*"));
    }

    // The save dialog's file name and the remembered folder.
    void saveFileNames_data()
    {
        // The suffix is added unless the name ends in it exactly, upper and lower case included,
        // which is why "config.UABINARY" gets a second one. The empty row stands for a dialog that
        // was cancelled.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::newRow("suffix added") << "config" << "config.uabinary";
        QTest::newRow("suffix kept") << "config.uabinary" << "config.uabinary";
        QTest::newRow("suffix case-sensitive") << "config.UABINARY" << "config.UABINARY.uabinary";
        QTest::newRow("cancelled") << "" << "";
    }
    void saveFileNames()
    {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        QTemporaryDir dir;
        // A new home and new shared settings for each row. A "LastSavePath" left by an earlier row
        // would make the cancelled row fail, as it expects the key to be missing.
        freshHome();
        QzenUserSettings::resetShared();
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        addEmpty(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        // The slot takes the configuration from the current item, so that has to be selected
        // first.
        tree->setCurrentItem(findItem(tree, ConfigurationItem));
        questions.answerFiles(QzenQuestions::SaveFile, typed.isEmpty() ? QStringList() : QStringList{dir.filePath(typed)});
        document.sltSaveToFile();
        QCOMPARE(questions.pending(), 0);
        QzenSettings settings;
        settings.beginGroup(QStringLiteral("PubSubConfigDocument"));
        // Cancelling neither writes a file nor remembers a folder.
        if (saved.isEmpty())
        {
            QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
            QVERIFY(!settings.contains(QStringLiteral("LastSavePath")));
        }
        else
        {
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{saved});
            // The folder is remembered, not the file, and as an absolute path.
            QCOMPARE(settings.value(QStringLiteral("LastSavePath")).toString(), QDir(dir.path()).absolutePath());
        }
    }

    // A file that cannot be read or written leaves the remembered paths as they were.
    void refusedFileKeepsRememberedPaths_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("key");
        // Loading and saving remember their paths under different keys, and the configurations
        // page uses a settings group of its own. Each row names the key its action would
        // overwrite.
        QTest::newRow("document load") << "load" << "LastOpenPath";
        QTest::newRow("configurations page load") << "page load" << "LastOpenPath";
        QTest::newRow("document save") << "save" << "LastSavePath";
    }
    void refusedFileKeepsRememberedPaths()
    {
        QFETCH(QString, action);
        QFETCH(QString, key);
        QTemporaryDir dir;
        freshHome();
        QzenUserSettings::resetShared();
        const QString group = action == QLatin1String("page load") ? QStringLiteral("page_configurations")
                                                                    : QStringLiteral("PubSubConfigDocument");
        // A value that no action here could produce by itself, so finding it again at the end
        // proves that the key was not written.
        const QString before = QStringLiteral("/earlier/choice.uabinary");
        {
            QzenSettings settings;
            settings.beginGroup(group);
            settings.setValue(key, before);
        }
        // A file that is no configuration to read, a folder in the way of the save.
        const QString garbage = dir.filePath(QStringLiteral("garbage.uabinary"));
        {
            QFile file(garbage);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a configuration");
        }
        // A folder with the name of the file to be written. The name already has the suffix, so
        // the save goes for exactly this path and cannot create a file there.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken.uabinary")));

        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        addEmpty(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        if (action == QLatin1String("save"))
        {
            tree->setCurrentItem(findItem(tree, ConfigurationItem));
            // The answers are used in the order of the questions: first the file name, then the
            // box that reports the error.
            questions.answerFiles(QzenQuestions::SaveFile, {dir.filePath(QStringLiteral("taken.uabinary"))});
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
            document.sltSaveToFile();
        }
        else
        {
            questions.answerFiles(QzenQuestions::OpenFile, {garbage});
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Load Error"));
            if (action == QLatin1String("load"))
            {
                toolButton(tree, tree->topLevelItem(0), 2)->click();
            }
            else
            {
                // The page is filled when its item is selected in the network view; its third tool
                // button loads a file.
                document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(0));
                document.configurationsPage()->toolButtons().at(2)->click();
            }
        }
        QCOMPARE(questions.pending(), 0);
        // The configuration added at the start is still the single one: the unreadable file left
        // no half-loaded entry.
        QCOMPARE(document.project()->configurations().size(), 1);
        QzenSettings settings;
        settings.beginGroup(group);
        QCOMPARE(settings.value(key).toString(), before);
    }

    // The action columns of a row show the icons and tips of its kind.
    void configurationsPageRowLook_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("storeTip");
        QTest::addColumn<QString>("uploadTip");
        // An empty upload tip means that the row has no upload action at all, which the test also
        // checks by the missing icon.
        QTest::newRow("project") << int(PubSubConfigurationData::ModeProject) << QStringLiteral("Save configuration to file")
                                 << QString();
        QTest::newRow("server") << int(PubSubConfigurationData::ModeServer)
                                << QStringLiteral("Download configuration to server")
                                << QStringLiteral("Upload configuration from server");
    }
    void configurationsPageRowLook()
    {
        QFETCH(int, mode);
        QFETCH(QString, storeTip);
        QFETCH(QString, uploadTip);
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        auto* configuration = new PubSubConfigurationData(&document);
        // Restoring from project values is the way to get a chosen mode here, without a server or
        // a file.
        configuration->restoreFromProject(QVariantMap{{QStringLiteral("Name"), QStringLiteral("A")},
                                                      {QStringLiteral("ConfigMode"), mode}}, {});
        document.project()->addObject(ConfigurationItem, configuration);
        // Selecting another item first makes sure that the current item really changes. If
        // "Configurations" were already current, selecting it would signal nothing and the page
        // would keep its old rows.
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(1));
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(0));
        QTreeWidgetItem* row = document.configurationsPage()->tree()->topLevelItem(0);
        QVERIFY(row);
        using Page = QzenPubSubConfigurationsPage;
        QCOMPARE(row->toolTip(Page::EnableColumn), QStringLiteral("Enable/Disable Configuration"));
        QCOMPARE(row->toolTip(Page::StoreColumn), storeTip);
        QVERIFY(!row->icon(Page::StoreColumn).isNull());
        QCOMPARE(row->toolTip(Page::UploadColumn), uploadTip);
        QCOMPARE(row->icon(Page::UploadColumn).isNull(), uploadTip.isEmpty());
        QCOMPARE(row->toolTip(Page::DetailsColumn), QStringLiteral("Details"));
        QVERIFY(!row->icon(Page::DetailsColumn).isNull());
    }

    // Every item of both trees shows the picture its type names, row by row of the item type table;
    // folders the folder, add items the add icon in blue.
    void treeIconsByItemType()
    {
        ScriptedQuestions questions;
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        addConfiguration(document, QStringLiteral("Plant"));
        document.sltReload();
        document.tabWidget()->setCurrentIndex(1); // builds the configuration view
        // The expected picture for each item type. Items that carry no type read as 0 and are
        // handled apart as folders, so the map has no entry for them.
        const QMap<int, QString> icons{{ConfigurationItem, QStringLiteral(":/images/filenew.png")},
            {ConfigurationsItem, QStringLiteral(":/images/treefolder.png")},
            {ConnectionItem, QStringLiteral(":/images/network.png")},
            {ReaderGroupItem, QStringLiteral(":/images/treefolder.png")},
            {WriterGroupItem, QStringLiteral(":/images/treefolder.png")},
            {DataSetReaderItem, QStringLiteral(":/images/baseline_login_black_24dp.png")},
            {DataSetWriterItem, QStringLiteral(":/images/baseline_logout_black_24dp.png")},
            {DomainItem, QStringLiteral(":/images/network.png")}, {AppItem, QStringLiteral(":/images/filenew.png")},
            {PubDataSetItem, QStringLiteral(":/images/baseline_logout_black_24dp.png")},
            {SubDataSetItem, QStringLiteral(":/images/baseline_login_black_24dp.png")}};
        QSet<int> seen;
        int addItems = 0;
        // A std::function, because the lambda calls itself for the children. A failed check
        // returns from the current call only, but the test is still marked as failed.
        std::function<void(QTreeWidgetItem*)> check = [&](QTreeWidgetItem* item) {
            const int type = item->data(0, Qt::UserRole).toInt();
            // The add role is looked at first: an item with an add action shows the add icon,
            // whatever type it carries.
            const bool add = item->data(0, PubSubAddActionRole).toInt() != 0;
            const QString expected = add ? QStringLiteral(":/images/serveradd.png")
                : type == 0              ? QStringLiteral(":/images/treefolder.png")
                                         : icons.value(type);
            QVERIFY2(!expected.isEmpty(), qPrintable(item->text(0)));
            // Without this check a wrong path would go unnoticed: a missing picture gives an empty
            // image, and two empty images compare as equal.
            QVERIFY2(QFile::exists(expected), qPrintable(item->text(0) + QLatin1String(": ") + expected));
            QVERIFY2(item->icon(0).pixmap(16).toImage() == QIcon(expected).pixmap(16).toImage(), qPrintable(item->text(0)));
            QCOMPARE(item->foreground(0), add ? QBrush(Qt::blue) : QBrush());
            seen.insert(type);
            addItems += add ? 1 : 0;
            for (int i = 0; i < item->childCount(); ++i)
                check(item->child(i));
        };
        for (QTreeWidget* tree : {document.networkTree(), document.configurationTree()})
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                check(tree->topLevelItem(i));
        // A type that turns up in neither tree would never have been compared. This makes sure
        // that the fixture's configuration produces them all.
        for (int type : icons.keys())
            QVERIFY2(seen.contains(type), qPrintable(QString::number(type)));
        QVERIFY(addItems >= 5);
    }

    // A configuration item's icon and tool tip by its mode, row by row: 0 new, 1 project, 2 file
    // (tool tip the file), 3 server.
    void configurationItemIconsByMode()
    {
        ScriptedQuestions questions;
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("saved.bin"));
        PubSubConfigurationData* saved = addConfiguration(document, QStringLiteral("Saved"));
        // Written once so that there is a real file for the configuration in file mode, whose tool
        // tip has to be that path.
        QVERIFY(saved->saveToFile(path).isGood());
        auto* fresh = new PubSubConfigurationData(&document);
        fresh->setName(QStringLiteral("New"));
        auto* file = new PubSubConfigurationData(&document);
        QVERIFY(file->loadFromFile(path).isGood());
        file->setName(QStringLiteral("File"));
        auto* project = new PubSubConfigurationData(&document);
        project->restoreFromProject(QVariantMap{{QStringLiteral("Name"), QStringLiteral("Project")},
                                        {QStringLiteral("ConfigMode"), int(PubSubConfigurationData::ModeProject)}},
            {});
        auto* server = new PubSubConfigurationData(&document);
        // The stored server id 7 and its entry in the map tie the configuration to a server
        // without one being connected.
        server->restoreFromProject(QVariantMap{{QStringLiteral("Name"), QStringLiteral("Server")},
                                       {QStringLiteral("ConfigMode"), int(PubSubConfigurationData::ModeServer)},
                                       {QStringLiteral("IsServerSet"), true}, {QStringLiteral("ProjectServerId"), 7}},
            {{7u, 7u}});
        // The file's copy stays out of the project (its publisher ids are those of the saved one).
        const PubSubRecordRef fileRef = pubSubRecordRef(file, true);
        for (PubSubConfigurationData* configuration : {fresh, project, server})
            document.project()->addObject(ConfigurationItem, configuration);
        // Declared after the configurations, so it is destroyed before them, and with it the items
        // made below, which it owns as their parent.
        QTreeWidgetItem parent;
        const struct {
            PubSubConfigurationData* configuration;
            int mode;
            const char* icon;
            QString toolTip;
        } rows[] = {{fresh, PubSubConfigurationData::ModeNew, ":/images/filenew.png", QStringLiteral("New")},
            {project, PubSubConfigurationData::ModeProject, ":/images/document.png", QStringLiteral("Project")},
            {file, PubSubConfigurationData::ModeFile, ":/images/document.png", path},
            {server, PubSubConfigurationData::ModeServer, ":/images/server.png", QStringLiteral("Server")}};
        for (const auto& row : rows) {
            QCOMPARE(row.configuration->configMode(), row.mode);
            QTreeWidgetItem* item = document.project()->createConfigurationItem(&parent, row.configuration);
            QVERIFY2(QFile::exists(QLatin1String(row.icon)), row.icon);
            QVERIFY2(item->icon(0).pixmap(16).toImage() == QIcon(QLatin1String(row.icon)).pixmap(16).toImage(), row.icon);
            // The configuration from the file shows its path although it was renamed to "File";
            // the other three show their names.
            QCOMPARE(item->toolTip(0), row.toolTip);
            QCOMPARE(item->data(0, Qt::UserRole).toInt(), int(ConfigurationItem));
        }
    }

    // The state icon of a row, row by row of its table: a configuration not of a server shows the
    // document; one of a server the icon of that server's status (5 changes nothing, another value
    // leaves the icon as it was).
    void configurationStateIcons()
    {
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        // Adds a configuration of the given mode. Both store the server id 7, but "IsServerSet" is
        // true for server mode only, so the file's row must ignore the status of server 7.
        const auto add = [&](const QString& name, int mode) {
            auto* configuration = new PubSubConfigurationData(&document);
            configuration->restoreFromProject(QVariantMap{{QStringLiteral("Name"), name},
                                                  {QStringLiteral("ConfigMode"), mode},
                                                  {QStringLiteral("IsServerSet"), mode == PubSubConfigurationData::ModeServer},
                                                  {QStringLiteral("ProjectServerId"), 7}},
                {{7u, 7u}});
            document.project()->addObject(ConfigurationItem, configuration);
        };
        add(QStringLiteral("Server"), PubSubConfigurationData::ModeServer);
        add(QStringLiteral("File"), PubSubConfigurationData::ModeFile);
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(1));
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(0));
        QzenPubSubConfigurationsPage* page = document.configurationsPage();
        QCOMPARE(page->tree()->topLevelItemCount(), 2);
        // Icons cannot be compared directly, so both sides are drawn at the same size and compared
        // as images.
        const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
        const auto resource = [](const char* path) {
            // The check sits in a lambda of its own because QVERIFY2 contains a plain return,
            // which does not compile in a function that returns a pixmap.
            [&] { QVERIFY2(QFile::exists(QLatin1String(path)), path); }();
            return QIcon(QLatin1String(path)).pixmap(16, 16);
        };
        // Builds the picture expected for the statuses that have no icon file of their own: the
        // overlay painted onto the connect icon. The painter has to end before the pixmap is read.
        const auto overlaid = [&](const char* overlay) {
            QPixmap pixmap = resource(":/images/serverconnect.png");
            QPainter painter(&pixmap);
            painter.drawPixmap(0, 0, resource(overlay));
            painter.end();
            return pixmap.toImage();
        };
        const auto shown = [&](int row) { return image(page->tree()->topLevelItem(row)->icon(0)); };
        const QImage documentIcon = resource(":/images/document.png").toImage();
        const struct {
            int status;
            QImage icon;
        } rows[] = {{0, resource(":/images/serverconnect.png").toImage()},
            {1, resource(":/images/serverconnect_creating.png").toImage()},
            {2, resource(":/images/serverconnect_established.png").toImage()},
            {3, overlaid(":/images/contact_busy_overlay.png")}, {4, overlaid(":/images/status_unknown_overlay.png")}};
        QCOMPARE(shown(0), rows[0].icon); // no status yet: 0
        // One status after the other is set on the same row, so each step also shows that nothing
        // of the icon before it remains, above all no overlay.
        for (const auto& row : rows) {
            page->setServerStatus(7, row.status);
            QVERIFY2(shown(0) == row.icon, qPrintable(QString::number(row.status)));
            QVERIFY2(shown(1) == documentIcon, qPrintable(QString::number(row.status)));
        }
        // After the loop the status is 4. Neither 5 nor the unknown value 9 may change the
        // picture, so the icon of the last row is expected both times.
        page->setServerStatus(7, 5);
        QCOMPARE(shown(0), rows[4].icon);
        page->setServerStatus(7, 9);
        QCOMPARE(shown(0), rows[4].icon);
        QCOMPARE(shown(1), documentIcon);
    }

    void configurationsPage()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        addEmpty(document, QStringLiteral("A"));
        addEmpty(document, QStringLiteral("B"));
        QzenPubSubConfigurationsPage* page = document.configurationsPage();
        // Counts the page's report of a change. Adding with the page's button does not send it,
        // while the removal at the end sends it once.
        QSignalSpy changed(page, &QzenPubSubConfigurationsPage::configsChanged);
        {
            // Delete on a page that was never loaded does nothing.
            QzenPubSubConfigurationsPage bare;
            press(bare.tree(), Qt::Key_Delete);
            QCOMPARE(bare.tree()->topLevelItemCount(), 0);
        }

        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(1));
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(0));
        QCOMPARE(page->tree()->topLevelItemCount(), 2);
        page->toolButtons().at(1)->click();
        // The new row has to appear at once, without the page being loaded again.
        QCOMPARE(page->tree()->topLevelItemCount(), 3);
        QCOMPARE(page->tree()->topLevelItem(2)->text(1), QStringLiteral("Configuration_3*"));
        QCOMPARE(changed.count(), 0);

        // The enable button rebuilds the text: one star, also when the name ends in one.
        QTreeWidgetItem* third = page->tree()->topLevelItem(2);
        // A click on the enable column toggles (the row's actions are icons, no widgets).
        QVERIFY(!page->tree()->itemWidget(third, QzenPubSubConfigurationsPage::EnableColumn));
        // Emits the tree's own signal as a click on that cell would, which needs no shown window
        // and no mouse position.
        auto enable = [&] { emit page->tree()->itemClicked(third, QzenPubSubConfigurationsPage::EnableColumn); };
        PubSubConfigurationData* configuration = PubSubTree::itemObject<PubSubConfigurationData>(third);
        enable();
        QVERIFY(!configuration->isEnabled());
        // The name itself ends in "*", and the mark of the modified configuration adds another:
        // "Configuration_3*" becomes "Configuration_3**". Toggling back still gives two stars, as
        // the text is made from the name and not from the text before.
        QCOMPARE(third->text(1), QStringLiteral("Configuration_3**"));
        QVERIFY(document.project()->isModified(configuration));
        enable();
        QVERIFY(configuration->isEnabled());
        QCOMPARE(third->text(1), QStringLiteral("Configuration_3**"));
        // The details column shows the configuration.
        QString shown;
        // The handler stands in for the user: it notes the window title and closes the dialog with
        // the result it returns. That the title arrives shows that the dialog was really opened.
        questions.answerDialog(
            [&shown](QDialog* dialog) {
                shown = dialog->windowTitle();
                return int(QDialog::Rejected);
            },
            QStringLiteral("PubSub Configuration"));
        emit page->tree()->itemClicked(third, QzenPubSubConfigurationsPage::DetailsColumn);
        QCOMPARE(shown, QStringLiteral("PubSub Configuration"));

        // Not server-bound: the document icon whatever the status; status 5 changes nothing.
        page->setServerStatus(1, 3);
        page->setServerStatus(1, 5);
        // Status 5 was not stored over the 3 set before it.
        QCOMPARE(page->serverStatus(1), 3);

        page->tree()->setCurrentItem(page->tree()->topLevelItem(0));
        // As in the network view, Delete with Shift or Ctrl is ignored and all three stay; the
        // plain key removes the selected configuration without a question.
        press(page->tree(), Qt::Key_Delete, Qt::ShiftModifier);
        press(page->tree(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(document.project()->configurations().size(), 3);
        press(page->tree(), Qt::Key_Delete);
        QCOMPARE(document.project()->configurations().size(), 2);
        QCOMPARE(changed.count(), 1);
    }

    // A configuration removed from the list while another's element has unapplied edits: the tree is
    // rebuilt around the edited element and its page keeps the edits, in either view.
    void removedConfigurationKeepsOtherEdits_data()
    {
        QTest::addColumn<bool>("network");
        QTest::newRow("network view") << true;
        QTest::newRow("configuration view") << false;
    }

    void removedConfigurationKeepsOtherEdits()
    {
        QFETCH(bool, network);
        // The real pages, as the user edits them.
        setPubSubConfigPageHook(nullptr);
        // Puts the test pages back on whatever way the function is left. A failed QVERIFY returns
        // early, and the tests that follow would otherwise run with the real pages.
        const auto restoreHook = qScopeGuard([] { setPubSubConfigPageHook(&testPages); });
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* kept = addConfiguration(document, QStringLiteral("A"), 10);
        PubSubConfigurationData* removed = addConfiguration(document, QStringLiteral("B"), 20);
        QzenPubSubConfigurationsPage* list = document.configurationsPage();
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(1));
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(0));
        QTreeWidgetItem* row = nullptr;
        // The row of the configuration to remove is found by its object and not by an assumed
        // position in the list.
        for (int i = 0; i < list->tree()->topLevelItemCount(); ++i)
            if (PubSubTree::itemObject<PubSubConfigurationData>(list->tree()->topLevelItem(i)) == removed)
                row = list->tree()->topLevelItem(i);
        QVERIFY(row);

        // Chosen from the other tab: the view is built with both configurations.
        document.tabWidget()->setCurrentIndex(network ? 1 : 0);
        document.tabWidget()->setCurrentIndex(network ? 0 : 1);
        QTreeWidget* tree = network ? document.networkTree() : document.configurationTree();
        const int type = network ? AppItem : ConnectionItem;
        // Remembers the edited object and not its item: the rebuild replaces the items, while the
        // object stays and can be compared afterwards.
        void* object = nullptr;
        for (QTreeWidgetItemIterator it(tree); *it && !object; ++it)
        {
            if (PubSubTree::itemType(*it) != type) continue;
            void* candidate = PubSubTree::itemObjectPointer(*it);
            // The cast is valid because items of another type were skipped just before: in the
            // network view the pointer is an application, in the configuration view a connection,
            // compared as it is.
            const bool ofKept = network ? static_cast<PubSubApp*>(candidate)->configuration == kept
                                        : candidate == kept->connectionAt(0);
            if (!ofKept) continue;
            object = candidate;
            tree->setCurrentItem(*it);
        }
        QVERIFY(object);
        QzenPubSubAbstractPage* page = document.currentPage();
        QVERIFY(page);
        if (network)
        {
            // The fields are found by their object names, so renaming them in the page's form
            // breaks this test and not the build.
            auto* enabled = page->findChild<QToolButton*>(QStringLiteral("enabled_toolButton"));
            QVERIFY(enabled);
            enabled->click();
        }
        else
        {
            auto* name = page->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"));
            QVERIFY(name);
            name->setText(QStringLiteral("Edited"));
        }
        QVERIFY(page->isModified());

        // The critical step: the removal rebuilds the view in which the edited page is open.
        // Losing the selection there would replace the page and its edits, or bring up the
        // question whether to apply them.
        list->sltRemoveItem(row);
        QVERIFY(!document.project()->configurations().contains(removed));
        // The very same page object, not a new one for the same element, since a new page would
        // show the stored values and not the edits.
        QCOMPARE(document.currentPage(), page);
        QVERIFY(page->isModified());
        QTreeWidgetItem* current = tree->currentItem();
        QVERIFY(current);
        QCOMPARE(PubSubTree::itemType(current), type);
        QCOMPARE(PubSubTree::itemObjectPointer(current), object);
        // Neither view nor the list still shows the removed configuration.
        for (QTreeWidget* view : {document.networkTree(), document.configurationTree(), list->tree()})
            for (QTreeWidgetItemIterator it(view); *it; ++it)
                QVERIFY(PubSubTree::itemObject<PubSubConfigurationData>(*it) != removed);
        QCOMPARE(questions.pending(), 0);
    }

    // "Add new configuration" while the list still fills in (a long list joins it in batches)
    // numbers the new configuration after all of them.
    void addedConfigurationIsNumberedAfterAllEntries()
    {
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        // More entries than the list takes in its first batch; the check that fewer rows than this
        // are present proves it. A smaller number could fill the list at once and the test would
        // prove nothing.
        const int count = 5001;
        for (int i = 0; i < count; ++i) addEmpty(document, QStringLiteral("C%1").arg(i));
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(1));
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(0));
        QzenPubSubConfigurationsPage* page = document.configurationsPage();
        QVERIFY(page->tree()->topLevelItemCount() < count);
        // Clicked before control returns to the event loop, so the later batches are still
        // outstanding. Numbering by the rows shown would give too low a number; the project's 5001
        // entries give 5002.
        page->toolButtons().at(1)->click();
        QCOMPARE(document.project()->configurations().last()->name(), QStringLiteral("Configuration_5002*"));
        // Runs the event loop until the remaining batches have joined the list. The new row must
        // be there exactly once, which makes 5001 + 1 rows.
        QTRY_COMPARE(page->tree()->topLevelItemCount(), count + 1);
    }

    // The configuration's binary form shown as a value of the standard types.
    void showConfiguration()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        QString title;
        questions.answerDialog(
            [&title](QDialog* dialog) {
                title = dialog->windowTitle();
                return int(QDialog::Rejected);
            },
            QStringLiteral("PubSub Configuration"));
        document.sltShowConfiguration(configuration);
        // The dialog was opened and has closed again with the scripted result; otherwise the
        // answer would still be waiting.
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(title, QStringLiteral("PubSub Configuration"));
        // Turning the binary form into a value must not put a line of level 100 or more in the
        // log. The two connections counted next show that displaying the configuration did not
        // change it.
        for (const TestAppInterface::LogLine& line : app.lines()) QVERIFY2(line.level < 100, qPrintable(line.text));
        QCOMPARE(configuration->connectionCount(), 2);

        QzenPubSubConfigTypeCache types;
        // The structure is found in the type cache by itself, without a server to read the
        // definition from.
        QVERIFY(types.getStructureDefinition(UaNodeId(15530, 0)).getChildCount() > 0);
        // Also by its binary encoding; a standard simple type has no simple definition here.
        QCOMPARE(types.getStructureDefinition(UaNodeId(21154, 0)).getChildCount(),
                 types.getStructureDefinition(UaNodeId(15530, 0)).getChildCount());
        QVERIFY(types.getSimpleDefinition(UaNodeId(290, 0)).isEmptyDefinition());
        QCOMPARE(types.builtInType(UaNodeId(290, 0)), 0);
        QVERIFY(types.selectDataType(UaNodeId(290, 0)).isNullId());
    }

    // A removed server's configuration leaves the trees without the apply question.
    void removedServer()
    {
        QTemporaryDir dir;
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QSettings settings(dir.filePath(QStringLiteral("p.ini")), QSettings::IniFormat);
        {
            // Writes by hand what a saved project holds for a server's configuration, so that the
            // test needs no server to create one.
            PubSubConfiguration source;
            addUdpConnection(source, "Conn", publisherIdOf(OpcUaType_UInt16, 10), "opc.udp://239.0.0.1:4840");
            UaByteString blob;
            QVERIFY(source.saveConfiguration(blob).isGood());
            settings.beginGroup(QStringLiteral("Configurations/000"));
            settings.setValue(QStringLiteral("Name"), QStringLiteral("Press"));
            settings.setValue(QStringLiteral("IsServerSet"), true);
            settings.setValue(QStringLiteral("ProjectServerId"), 5);
            settings.setValue(QStringLiteral("ConfigMode"), 3);
            // The configuration's binary form is stored as hexadecimal text, since the settings
            // file is a text file.
            settings.setValue(QStringLiteral("Data"),
                              QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(blob.data()), blob.length()).toHex()));
            settings.endGroup();
        }
        // The map translates the server ids stored in the project to those in use; here 5 stays 5,
        // the id whose removal is reported below.
        document.restoreDocument(&settings, {{5, 5}});
        QCOMPARE(document.project()->configurations().size(), 1);
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        tree->setCurrentItem(findItem(tree, ConnectionItem));
        auto* page = dynamic_cast<TestConnectionPage*>(document.currentPage());
        QVERIFY(page);
        // An edit that was not applied. Leaving this page would normally raise the question
        // whether to apply it, but with the server gone there is nothing to apply it to.
        page->edit->setText(QStringLiteral("Unapplied"));
        document.onServerRemoved(5);
        QVERIFY(questions.asked().isEmpty());
        QVERIFY(document.project()->configurations().isEmpty());
        QCOMPARE(findItem(tree, ConfigurationItem), nullptr);
        // The item that was selected is gone, so the selection falls back to the top-level item.
        QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
        // Another server's removal changes nothing.
        document.onServerRemoved(6);
        QCOMPARE(tree->topLevelItemCount(), 1);
    }

    // A save over the configuration's existing file that cannot be done (the disk full, the folder
    // replaced by a file) keeps that file byte for byte and leaves no other file, says why in a box
    // and the log, and leaves the document as it was: the edit, the "*" in both views, the name, the
    // remembered folder. Once the cause is gone the same save writes the edit and clears the "*".
    void failedSaveKeepsTheFile_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("way");
        // Three ways to save times two ways to fail gives six rows, each named after its pair.
        for (const char* action : {"save dialog", "save button", "configurations page"})
            for (const char* way : {"disk full", "folder replaced by a file"})
                QTest::addRow("%s, %s", action, way) << QString::fromLatin1(action) << QString::fromLatin1(way);
    }
    void failedSaveKeepsTheFile()
    {
        QFETCH(QString, action);
        QFETCH(QString, way);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        freshHome();
        QzenUserSettings::resetShared();
        const QString folder = dir.filePath(QStringLiteral("cells"));
        const QString moved = dir.filePath(QStringLiteral("cells.moved"));
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/cell.uabinary");
        {
            DocumentApp app;
            QzenPubSubConfigDocument document(&app, nullptr);
            // Saved by a document that is gone again before the test proper starts, so the file is
            // all that carries over.
            QVERIFY(addConfiguration(document, QStringLiteral("Cell"))->saveToFile(file).isGood());
        }
        const QByteArray old = readFile(file);
        // The file has to be larger than the 64 bytes allowed later on, or the save would fit into
        // the limit and succeed.
        QVERIFY(old.size() > 64);
        const QString remembered = QStringLiteral("/earlier/folder");
        {
            QzenSettings settings;
            settings.beginGroup(QStringLiteral("PubSubConfigDocument"));
            settings.setValue(QStringLiteral("LastSavePath"), remembered);
        }

        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        questions.answerFiles(QzenQuestions::OpenFile, {file});
        toolButton(tree, tree->topLevelItem(0), 2)->click();
        QCOMPARE(document.project()->configurations().size(), 1);
        PubSubConfigurationData* configuration = document.project()->configurations().first();
        // In file mode the configuration knows where it came from, so the save button and the page
        // write there without asking for a name.
        QCOMPARE(configuration->configMode(), int(PubSubConfigurationData::ModeFile));
        QTreeWidgetItem* item = findItem(tree, ConfigurationItem);
        QVERIFY(item);
        // The connection is renamed in the configuration itself, so the item has to be marked by
        // hand. The new name is what tells a written file from the old one at the end.
        configuration->connectionAt(1)->setName("Conn Edited");
        document.markItemModified(item);
        QCOMPARE(item->text(0), QStringLiteral("cell.uabinary*"));
        // The configurations page lists the entries in the network view.
        const bool onPage = action == QLatin1String("configurations page");
        QzenPubSubConfigurationsPage* page = document.configurationsPage();
        if (onPage)
        {
            document.tabWidget()->setCurrentIndex(0);
            document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(0));
            QCOMPARE(page->tree()->topLevelItemCount(), 1);
        }
        // The name shown where the save is started.
        auto shown = [&] { return onPage ? page->tree()->topLevelItem(0)->text(1) : item->text(0); };
        QCOMPARE(shown(), QStringLiteral("cell.uabinary*"));

        // Runs the row's save with the answers it will need, queued in the order of the questions:
        // the file name, the question whether to replace the file, and the error box if the save
        // is to fail.
        auto save = [&](bool fails) {
            if (action == QLatin1String("save dialog"))
            {
                tree->setCurrentItem(item);
                questions.answerFiles(QzenQuestions::SaveFile, {file}, QStringLiteral("Save Configuration"));
                // The dialog asks before it replaces the file the configuration came from.
                if (QFileInfo(file).isFile())
                    questions.answerMessage(QMessageBox::Yes, QStringLiteral("Save Configuration"));
            }
            if (fails) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
            if (action == QLatin1String("save dialog"))
            {
                document.sltSaveToFile();
            }
            else if (action == QLatin1String("save button"))
            {
                toolButton(tree, item, 4)->click();
            }
            else
            {
                page->tree()->setCurrentItem(page->tree()->topLevelItem(0));
                page->sltSaveToFile();
            }
        };
        const QByteArray blocker("a file where the folder was");
        auto entries = [](const QString& path) {
            // Lists hidden and system entries too, so that a temporary file left behind by the
            // save cannot escape the comparison.
            return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        QString reason;
        QStringList before;
        int asked = questions.asked().size();
        {
            // Belongs to this block, so that the limit is lifted again before the checks and
            // before the second save. It stays null in the other kind of row.
            std::unique_ptr<FileSizeLimit> full;
            if (way == QLatin1String("disk full"))
            {
                before = entries(folder);
                // A limit on the file size stands in for the full disk: writing past 64 bytes
                // fails with EFBIG, and the text of that error is what the message must contain.
                full.reset(new FileSizeLimit(64));
                QVERIFY(full->isActive());
                reason = QString::fromLocal8Bit(std::strerror(EFBIG));
            }
            else
            {
                // The folder is moved away and a file takes its name, so the path of the save now
                // runs through something that is not a folder. The old file lives on in the moved
                // folder.
                QVERIFY(QDir(dir.path()).rename(QStringLiteral("cells"), QStringLiteral("cells.moved")));
                QFile replacement(folder);
                QVERIFY(replacement.open(QIODevice::WriteOnly));
                QCOMPARE(replacement.write(blocker), qint64(blocker.size()));
                replacement.close();
                before = entries(moved);
                reason = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(folder));
            }
            save(true);
        }
        QCOMPARE(questions.pending(), 0);

        // The file as it was, nothing left beside it.
        if (way == QLatin1String("disk full"))
        {
            QCOMPARE(readFile(file), old);
            QCOMPARE(entries(folder), before);
        }
        else
        {
            QCOMPARE(readFile(folder), blocker);
            QCOMPARE(readFile(moved + QStringLiteral("/cell.uabinary")), old);
            QCOMPARE(entries(moved), before);
        }
        // The outer folder holds just "cells" in the first case, and the file "cells" next to
        // "cells.moved" in the second. Anything more would be left over from the failed save.
        QCOMPARE(entries(dir.path()).size(), way == QLatin1String("disk full") ? 1 : 2);
        // Said once, naming the file and why.
        const auto& box = questions.asked().last();
        QCOMPARE(box.title, QStringLiteral("Write Error"));
        QVERIFY2(box.text.contains(QDir::toNativeSeparators(file)) && box.text.contains(reason), qPrintable(box.text));
        // The log gets the same text as the box, at error level.
        QCOMPARE(app.lines().last().text, box.text);
        QCOMPARE(app.lines().last().level, int(QzenLogError));
        // The document as before the save.
        QCOMPARE(Qzen::toQString(configuration->connectionAt(1)->name()), QStringLiteral("Conn Edited"));
        // The name, path and mode are compared one by one, because a save that updates them before
        // the writing has succeeded would show up here.
        QCOMPARE(configuration->name(), QStringLiteral("cell.uabinary"));
        QCOMPARE(configuration->filePath(), file);
        QCOMPARE(configuration->configMode(), int(PubSubConfigurationData::ModeFile));
        QVERIFY(document.project()->isModified(configuration));
        QCOMPARE(shown(), QStringLiteral("cell.uabinary*"));
        {
            QzenSettings settings;
            settings.beginGroup(QStringLiteral("PubSubConfigDocument"));
            QCOMPARE(settings.value(QStringLiteral("LastSavePath")).toString(), remembered);
        }

        // The cause gone, the same save writes the edit.
        if (way != QLatin1String("disk full"))
        {
            // The file has to go first, since the folder cannot get its name back while the name
            // is taken.
            QVERIFY(QFile::remove(folder));
            QVERIFY(QDir(dir.path()).rename(QStringLiteral("cells.moved"), QStringLiteral("cells")));
        }
        asked = questions.asked().size();
        save(false);
        QCOMPARE(questions.pending(), 0);
        // The dialog: the file name and the question before the file is replaced.
        QCOMPARE(questions.asked().size(), asked + (action == QLatin1String("save dialog") ? 2 : 0));
        // The content changed and the mark is gone. Reading the file into a separate configuration
        // then proves that it is whole and holds the edit.
        QVERIFY(readFile(file) != old);
        QVERIFY(!document.project()->isModified(configuration));
        QCOMPARE(shown(), QStringLiteral("cell.uabinary"));
        PubSubConfigurationData reread(&document);
        QVERIFY(reread.loadFromFile(file).isGood());
        QCOMPARE(Qzen::toQString(reread.connectionAt(1)->name()), QStringLiteral("Conn Edited"));
    }

    // A file that is no whole configuration (cut short, garbage, empty), chosen for loading: a box
    // says so, and what is open stays as it was: the configurations, their edits and "*", the
    // selection, the project's state; the file itself is not touched.
    void badFileLoadChangesNothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("content");
        // Both places to load from, each with three kinds of bad content: six rows.
        for (const char* action : {"load button", "configurations page"})
            for (const char* content : {"truncated", "garbage", "empty"})
                QTest::addRow("%s, %s", action, content) << QString::fromLatin1(action) << QString::fromLatin1(content);
    }
    void badFileLoadChangesNothing()
    {
        QFETCH(QString, action);
        QFETCH(QString, content);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        freshHome();
        QzenUserSettings::resetShared();
        const QString good = dir.filePath(QStringLiteral("cell.uabinary"));
        {
            DocumentApp app;
            QzenPubSubConfigDocument document(&app, nullptr);
            QVERIFY(addConfiguration(document, QStringLiteral("Cell"))->saveToFile(good).isGood());
        }
        // The truncated and the garbage content are made from a good file, so they have a
        // realistic size.
        const QByteArray whole = readFile(good);
        QByteArray bytes;
        // Cut in half, the start is still valid and the reading fails on the way, when parts may
        // already have been taken over. The garbage has the full length, so the size does not give
        // it away. For "empty" the array simply stays empty.
        if (content == QLatin1String("truncated")) bytes = whole.left(whole.size() / 2);
        else if (content == QLatin1String("garbage")) bytes = QByteArray(whole.size(), '\x5a');
        const QString bad = dir.filePath(QStringLiteral("bad.uabinary"));
        {
            QFile file(bad);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), qint64(bytes.size()));
        }

        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* item = findItem(tree, ConfigurationItem);
        configuration->connectionAt(1)->setName("Conn Edited");
        document.markItemModified(item);
        // The second connection is selected, not the configuration, so that a load that resets the
        // selection is noticed.
        QTreeWidgetItem* current = findItem(tree, ConnectionItem, 1);
        tree->setCurrentItem(current);
        // The count of reported project changes. It is taken after the edit, so that only the
        // failed load could raise it.
        const int modifiedBefore = app.projectModified;

        questions.answerFiles(QzenQuestions::OpenFile, {bad});
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Load Error"));
        if (action == QLatin1String("load button"))
        {
            toolButton(tree, tree->topLevelItem(0), 2)->click();
        }
        else
        {
            document.tabWidget()->setCurrentIndex(0);
            document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(0));
            QCOMPARE(document.configurationsPage()->tree()->topLevelItemCount(), 1);
            document.configurationsPage()->sltLoadConfig();
        }
        QCOMPARE(questions.pending(), 0);
        const auto& box = questions.asked().last();
        // Just the start of the text is compared, because the reason after it depends on the kind
        // of content.
        QVERIFY2(box.text.startsWith(QStringLiteral("Loading PubSub configuration from file failed with ")), qPrintable(box.text));
        QCOMPARE(app.lines().last().level, int(QzenLogError));

        // Compares the pointers: the same configuration object as before, neither replaced nor
        // joined by another.
        QCOMPARE(document.project()->configurations(), QList<PubSubConfigurationData*>{configuration});
        QCOMPARE(app.projectModified, modifiedBefore);
        QCOMPARE(Qzen::toQString(configuration->connectionAt(1)->name()), QStringLiteral("Conn Edited"));
        QVERIFY(document.project()->isModified(configuration));
        if (action == QLatin1String("load button"))
        {
            QCOMPARE(findItem(tree, ConfigurationItem, 1), nullptr);
            QCOMPARE(findItem(tree, ConfigurationItem)->text(0), QStringLiteral("Plant*"));
            // The same item as before the load, so the failed load has not rebuilt the tree.
            QCOMPARE(tree->currentItem(), current);
        }
        else
        {
            QCOMPARE(document.configurationsPage()->tree()->topLevelItemCount(), 1);
            QCOMPARE(document.configurationsPage()->tree()->topLevelItem(0)->text(1), QStringLiteral("Plant*"));
        }
        QCOMPARE(readFile(bad), bytes);
    }

private:
    // The whole content of the file, or an empty array if it cannot be opened. The comparisons
    // with earlier content rely on that content not being empty, which is why the size is checked
    // where the old file is read.
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Provides the main function that runs the class. The include of the .moc file has to follow the
// class, because a class with Q_OBJECT in a source file gets its generated code from there.
KESTROVA_GUI_TEST_MAIN(DocumentActionsTest)
#include "document_actions_test.moc"
