// Structure sync: removals and additions reach the shared arrays, every surviving object still
// reads its own entry, and connections the tree leaves out keep theirs.
#include <functional>

#include <gtest/gtest.h>

#include "pubsub_test_util.h"

using namespace PubSubBase;

namespace {

// Takes the C structure out of the SDK's wrapper through its conversion operator, because
// loadConfiguration is called here with an OpcUa_ByteString. The result refers into blob and must
// not be used once blob is gone.
const OpcUa_ByteString& raw(const UaByteString& blob)
{
    return *static_cast<const OpcUa_ByteString*>(blob);
}

// Connections C0..C3, each with writer groups G0..G2 and data sets D0..D3, loaded from a blob so
// that every object is linked. The profile of the connections listed in `foreign` is replaced by
// one the tree does not take.
void loadLinked(PubSubConfiguration& target, const std::vector<int>& foreign = {})
{
    // A throwaway tree: target gets nothing but the bytes saved from it, so target's objects come
    // from the loader and not from the add calls below. That is why they are linked before a test
    // touches them.
    PubSubConfiguration built;
    UaByteBuffer noTypes;
    for (int i = 0; i < 4; ++i)
    {
        const std::string name = "D" + std::to_string(i);
        ASSERT_NE(nullptr, built.addDataSet(name.c_str(), UaStringArray(), UaNodeIdArray(), noTypes, UaInt32Array()));
        PubSubConnection* connection = built.addConnection(TransportUdpUadp);
        connection->setName(("C" + std::to_string(i)).c_str());
        for (int g = 0; g < 3; ++g)
        {
            ASSERT_NE(nullptr, connection->addWriterGroup(("G" + std::to_string(g)).c_str(), true,
                                                          static_cast<OpcUa_UInt16>(g + 1), 100, 1000, 0, 0,
                                                          HeaderLayoutDynamic, 1472));
        }
    }
    // The new objects reach the shared Connections array with this sync. The edit below then
    // bypasses the objects and changes the array itself, which the save writes out.
    built.syncStructure();
    for (int index : foreign)
    {
        OpcUa_String& uri = built.resources()->configuration()->Connections[index].TransportProfileUri;
        // The old text is released first, since copyOut puts a new copy into the field without
        // freeing what it held.
        OpcUa_String_Clear(&uri);
        UaString("http://example.org/UA-Profile/Transport/other").copyOut(&uri);
    }
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
    ASSERT_EQ(OpcUa_Good, target.loadConfiguration(raw(blob), false).statusCode());
}

// The names of an array of entries, each followed by a space.
template <class Entry>
std::string namesOf(const Entry* entries, OpcUa_Int32 count)
{
    // A count of zero gives an empty string and leaves entries untouched. The space after the last
    // name stays, so the expected lists end in one too: two entries give "D0 D2 ".
    std::string names;
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        names += UaString(&entries[i].Name).utf8Text();
        names += ' ';
    }
    return names;
}

// Lists the shared array and not the objects, so connections the tree left out show up as well:
// with C1 and C3 left out the tree has two connections, and this still returns four names.
std::string connectionEntries(const PubSubConfiguration& configuration)
{
    const OpcUa_PubSubConfigurationDataType* structure = configuration.resources()->configuration();
    return namesOf(structure->Connections, structure->NoOfConnections);
}

// Reads the array in its stored order, so an entry in the wrong slot shows up as well as a missing
// one.
std::string dataSetEntries(const PubSubConfiguration& configuration)
{
    const OpcUa_PubSubConfigurationDataType* structure = configuration.resources()->configuration();
    return namesOf(structure->PublishedDataSets, structure->NoOfPublishedDataSets);
}

// Goes through the connection's own entry pointer, so after a sync it also shows whether that
// pointer still leads to the right groups.
std::string groupEntries(const PubSubConnection* connection)
{
    return namesOf(connection->entry()->WriterGroups, connection->entry()->NoOfWriterGroups);
}

// Every object points at the entry of its index and is linked.
void expectObjectsLinked(const PubSubConfiguration& configuration)
{
    const OpcUa_PubSubConfigurationDataType* structure = configuration.resources()->configuration();
    for (OpcUa_Int32 i = 0; i < configuration.connectionCount(); ++i)
    {
        PubSubConnection* connection = configuration.connectionAt(i);
        // The slot is looked up by index() and not by i, because left-out connections take up
        // slots without having an object. With C1 and C3 left out, C2 is object 1 but entry 2.
        EXPECT_EQ(&structure->Connections[connection->index()], connection->entry());
        EXPECT_EQ(StatusLinked, connection->status());
        for (OpcUa_Int32 g = 0; g < connection->writerGroupCount(); ++g)
        {
            WriterGroup* group = connection->writerGroupAt(g);
            // No writer group is left out of the tree, so position and index must agree. After G1
            // is removed from G0 G1 G2, G2 has to report 1.
            EXPECT_EQ(g, group->index());
            EXPECT_EQ(&connection->entry()->WriterGroups[g], group->entry());
            EXPECT_EQ(StatusLinked, group->status());
        }
    }
    for (OpcUa_Int32 i = 0; i < configuration.dataSetCount(); ++i)
    {
        EXPECT_EQ(&structure->PublishedDataSets[i], configuration.dataSetAt(i)->entry());
    }
}

// Each row starts from a freshly loaded tree, applies its change, syncs once and compares the
// arrays with the expected lists. The pointers, the names and a save with a reload are checked
// after that, so a new row needs no code beyond the table.
TEST(PubSubSync, ChangesReachTheArrays)
{
    struct Case
    {
        const char* name;
        // Positions among C0..C3 whose profile loadLinked replaces. Their entries stay in the
        // arrays but get no object.
        std::vector<int> foreign;
        // An ASSERT that fails in here ends the lambda and not the test, so the loop still goes on
        // to the sync and the comparisons.
        std::function<void(PubSubConfiguration&)> change;
        const char* connections;
        const char* dataSets;
        // Groups of the first object, which need not be the first entry: with C0 left out it is
        // C1, the second entry.
        const char* groupsOfFirst;
    };
    const Case cases[] = {
        {"remove connections 0 and 2 of 4", {},
         [](PubSubConfiguration& c) {
             // Fetched ahead of the first removal, so the second one hits C2 whatever the removal
             // does to positions. C1 and C3 must then move from slots 1 and 3 to slots 0 and 1.
             PubSubConnection* third = c.connectionAt(2);
             ASSERT_EQ(OpcUa_Good, c.removeConnection(c.connectionAt(0)).statusCode());
             ASSERT_EQ(OpcUa_Good, c.removeConnection(third).statusCode());
         },
         "C1 C3 ", "D0 D1 D2 D3 ", "G0 G1 G2 "},
        {"remove data sets 3 and 1 in descending order", {},
         [](PubSubConfiguration& c) {
             // Held for the same reason. With D3 and D1 gone, D2 has to move from slot 2 to slot
             // 1.
             PublishedDataSet* second = c.dataSetAt(1);
             ASSERT_EQ(OpcUa_Good, c.removeDataSet(c.dataSetAt(3)).statusCode());
             ASSERT_EQ(OpcUa_Good, c.removeDataSet(second).statusCode());
         },
         "C0 C1 C2 C3 ", "D0 D2 ", "G0 G1 G2 "},
        {"remove the second of three writer groups", {},
         [](PubSubConfiguration& c) {
             PubSubConnection* first = c.connectionAt(0);
             // The gap is in the middle of an array nested in an entry, so G2 has to move down
             // while the connection keeps its slot.
             ASSERT_EQ(OpcUa_Good, first->removeWriterGroup(first->writerGroupAt(1)).statusCode());
         },
         "C0 C1 C2 C3 ", "D0 D1 D2 D3 ", "G0 G2 "},
        {"add and remove before a sync", {},
         [](PubSubConfiguration& c) {
             // This object has been through no sync, so it has no slot to give back. Removing it
             // must not cost one of the four loaded connections its entry.
             PubSubConnection* added = c.addConnection(TransportEthUadp);
             ASSERT_EQ(OpcUa_Good, c.removeConnection(added).statusCode());
         },
         "C0 C1 C2 C3 ", "D0 D1 D2 D3 ", "G0 G1 G2 "},
        {"new objects at the end, new group under a linked connection", {},
         [](PubSubConfiguration& c) {
             // Several changes meet in one sync: C1 leaves slot 1, C2 and C3 move down, and C4
             // takes slot 3, the end of a list that is again four long.
             c.addConnection(TransportUdpUadp)->setName("C4");
             // The parent already has an entry, so the new group must join the three groups stored
             // there.
             ASSERT_NE(nullptr, c.connectionAt(0)->addWriterGroup("G3", true, 9, 100, 1000, 0, 0, 2, 1472));
             ASSERT_EQ(OpcUa_Good, c.removeConnection(c.connectionAt(1)).statusCode());
         },
         "C0 C2 C3 C4 ", "D0 D1 D2 D3 ", "G0 G1 G2 G3 "},
        {"left-out connections keep their entries", {1, 3},
         [](PubSubConfiguration& c) {
             // The array holds four entries for these two objects. Removing object 0 frees slot 0,
             // so C1 and C3 must move although no object stands for them: C1 to 0, C2 to 1, C3 to
             // 2, and the new C4 goes to 3.
             ASSERT_EQ(2, c.connectionCount()); // C0 and C2
             ASSERT_EQ(OpcUa_Good, c.removeConnection(c.connectionAt(0)).statusCode());
             c.addConnection(TransportUdpUadp)->setName("C4");
         },
         "C1 C2 C3 C4 ", "D0 D1 D2 D3 ", "G0 G1 G2 "},
        {"a left-out connection before a renamed one", {0},
         [](PubSubConfiguration& c) { c.connectionAt(0)->setName("C1 renamed"); },
         "C0 C1 renamed C2 C3 ", "D0 D1 D2 D3 ", "G0 G1 G2 "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PubSubConfiguration configuration;
        loadLinked(configuration, c.foreign);
        // Loading by itself is no change to the structure, even when it leaves connections out.
        EXPECT_FALSE(configuration.resources()->structureDirty);
        c.change(configuration);
        ASSERT_EQ(OpcUa_Good, configuration.syncStructure().statusCode());
        EXPECT_FALSE(configuration.resources()->structureDirty);
        EXPECT_EQ(c.connections, connectionEntries(configuration));
        EXPECT_EQ(c.dataSets, dataSetEntries(configuration));
        EXPECT_EQ(c.groupsOfFirst, groupEntries(configuration.connectionAt(0)));
        expectObjectsLinked(configuration);
        for (OpcUa_Int32 i = 0; i < configuration.connectionCount(); ++i)
        {
            // The object reads its own entry.
            EXPECT_EQ(UaString(&configuration.connectionAt(i)->entry()->Name), configuration.connectionAt(i)->name());
        }

        // The synced structure survives a save and a load.
        UaByteString blob;
        ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(blob).statusCode());
        PubSubConfiguration reloaded;
        ASSERT_EQ(OpcUa_Good, reloaded.loadConfiguration(raw(blob), false).statusCode());
        EXPECT_EQ(c.connections, connectionEntries(reloaded));
        // Left-out entries are saved along with the rest, and the second load leaves the same ones
        // out again: {1, 3} gives a count of two.
        EXPECT_EQ(static_cast<OpcUa_Int32>(c.foreign.size()), reloaded.skippedConnectionCount());
    }
}

TEST(PubSubSync, StatusAndMarking)
{
    PubSubConfiguration configuration;
    loadLinked(configuration);
    PubSubConnection* linked = configuration.connectionAt(0);
    // A setter on a linked object marks the object as modified and sets the shared flag. The sync
    // makes the object linked again and must keep the new value.
    linked->setEnabled(false);
    EXPECT_EQ(StatusModified, linked->status());
    EXPECT_TRUE(configuration.resources()->structureDirty);
    configuration.syncStructure();
    EXPECT_EQ(StatusLinked, linked->status());
    EXPECT_FALSE(linked->isEnabled());

    // A setter on a new object leaves the dirty flag as it was.
    PubSubConfiguration fresh;
    PubSubConnection* added = fresh.addConnection(TransportUdpUadp);
    fresh.syncStructure();
    PubSubConnection* second = fresh.addConnection(TransportUdpUadp);
    // Cleared by hand after the add, so if the flag is set further down, the setter did it.
    fresh.resources()->structureDirty = false;
    second->setName("x");
    // Still new, since no sync has given it an entry. A setter must not turn it into a modified
    // object.
    EXPECT_EQ(StatusNew, second->status());
    EXPECT_FALSE(fresh.resources()->structureDirty);
    EXPECT_EQ(StatusLinked, added->status());

    // Remove: twice, foreign objects, lookups past the end.
    WriterGroup* group = linked->writerGroupAt(2);
    EXPECT_EQ(OpcUa_Good, linked->removeWriterGroup(group).statusCode());
    // The pointer is used again after the removal without a reference of the test's own, and no
    // sync comes in between. A second removal is refused with a status.
    EXPECT_EQ(StatusRemoved, group->status());
    EXPECT_EQ(OpcUa_BadInvalidArgument, linked->removeWriterGroup(group).statusCode());
    // This connection belongs to fresh, so configuration must refuse it although it is linked in
    // its own tree.
    EXPECT_EQ(OpcUa_BadInvalidArgument, configuration.removeConnection(added).statusCode());
    // Lookups outside the range give null: the count itself is one past the last index, and a
    // connection without groups has no index 0.
    EXPECT_EQ(nullptr, linked->writerGroupAt(linked->writerGroupCount()));
    EXPECT_EQ(nullptr, fresh.connectionAt(-1));
    EXPECT_EQ(nullptr, second->writerGroupAt(0));

    // A caller's own reference keeps a removed object readable after the sync.
    WriterGroup* kept = linked->writerGroupAt(0);
    // Has to come before the sync, which may release the tree's own reference, and is paired with
    // the decrement at the end.
    kept->incrementRefCount();
    EXPECT_EQ(OpcUa_Good, linked->removeWriterGroup(kept).statusCode());
    configuration.syncStructure();
    // G2 was removed further up and G0 just now, so G1 is the one left and moves to index 0.
    EXPECT_EQ(1, linked->writerGroupCount());
    EXPECT_EQ(UaString("G1"), linked->writerGroupAt(0)->name());
    kept->decrementRefCount();
}

TEST(PubSubSync, EnabledAndDuplicateNames)
{
    PubSubConfiguration configuration;
    EXPECT_FALSE(configuration.resources()->isInitialized);
    // Enabling the configuration as a whole initializes the resources of an empty one, but it is
    // no change to the arrays, so the dirty flag stays clear.
    configuration.setEnabled(true);
    EXPECT_TRUE(configuration.resources()->isInitialized);
    EXPECT_FALSE(configuration.resources()->structureDirty);
    EXPECT_TRUE(configuration.isEnabled());

    UaByteBuffer noTypes;
    ASSERT_NE(nullptr, configuration.addDataSet("Set", UaStringArray(), UaNodeIdArray(), noTypes, UaInt32Array()));
    // A taken name gives null and adds nothing. The comparison is case-sensitive, so "Set" and
    // "set" are two data sets and the count is two.
    EXPECT_EQ(nullptr, configuration.addDataSet("Set", UaStringArray(), UaNodeIdArray(), noTypes, UaInt32Array()));
    EXPECT_NE(nullptr, configuration.addDataSet("set", UaStringArray(), UaNodeIdArray(), noTypes, UaInt32Array()));
    EXPECT_EQ(2, configuration.dataSetCount());

    PubSubConnection* udp = configuration.addConnection(TransportUdpUadp);
    EXPECT_EQ(nullptr, configuration.addConnection(0x12));
    ASSERT_NE(nullptr, udp->addWriterGroup("G", true, 1, 100, 1000, 0, 0, 2, 1472));
    // The name decides and not the group id: 2 is still free in this connection, yet the call is
    // refused.
    EXPECT_EQ(nullptr, udp->addWriterGroup("G", true, 2, 100, 1000, 0, 0, 2, 1472));
    ASSERT_NE(nullptr, udp->addReaderGroup("R", false, 1472));
    EXPECT_EQ(nullptr, udp->addReaderGroup("R", true, 1472));
    // The refused call asked for an enabled group. That the first one is still disabled shows it
    // was not overwritten.
    EXPECT_FALSE(udp->readerGroupAt(0)->isEnabled());
}

// A data set renamed in a loaded tree: every writer of it, the loaded ones too, names it in the
// next file, and that file binds again (also with the stack).
TEST(PubSubSync, RenamedDataSetKeepsItsWriters)
{
    PubSubConfiguration built;
    buildSample(built);
    const std::string path = tempDir() + "/renamed.uabinary";
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(UaString(path.c_str())).statusCode());

    PubSubConfiguration loaded;
    ASSERT_EQ(OpcUa_Good, loaded.loadConfiguration(UaString(path.c_str()), false).statusCode());
    PublishedDataSet* dataSet = loaded.findDataSet("DataSet 1");
    ASSERT_NE(nullptr, dataSet);
    dataSet->setName("Renamed set");
    // No sync is called here: the save itself has to bring the new name into the entries, those of
    // the writers included. It replaces the file the tree was loaded from.
    ASSERT_EQ(OpcUa_Good, loaded.saveConfiguration(UaString(path.c_str())).statusCode());

    PubSubConfiguration reloaded;
    ASSERT_EQ(OpcUa_Good, reloaded.loadConfiguration(UaString(path.c_str()), false).statusCode());
    EXPECT_EQ(nullptr, reloaded.findDataSet("DataSet 1"));
    PublishedDataSet* renamed = reloaded.findDataSet("Renamed set");
    ASSERT_NE(nullptr, renamed);
    WriterGroup* group = reloaded.connectionAt(0)->writerGroupAt(0);
    ASSERT_EQ(2, group->dataSetWriterCount());
    for (int i = 0; i < group->dataSetWriterCount(); ++i)
    {
        SCOPED_TRACE(i);
        // Comparing the objects shows that the writer was bound to the renamed set; the next check
        // reads the name stored in the writer's entry.
        EXPECT_EQ(renamed, group->dataSetWriterAt(i)->publishedDataSet());
        EXPECT_EQ(UaString("Renamed set"), UaString(group->dataSetWriterAt(i)->entry()->DataSetName));
    }

    PubSubConfiguration withStack;
    EXPECT_EQ(OpcUa_Good, withStack.loadConfiguration(UaString(path.c_str()), true).statusCode());
}

// A data set removed while writers still refer to it: after the sync its old slot holds another
// data set (or is gone), so the writers must neither take that one's name nor read its fields.
TEST(PubSubSync, WritersOfARemovedDataSetKeepTheirDataSetName)
{
    PubSubConfiguration built;
    buildSample(built); // "DataSet 1" of three Int32 fields, used by both writers
    // One Double field against three Int32 fields makes the two sets differ in size, so a writer
    // that took this one by mistake would show it in its message size.
    ASSERT_NE(nullptr, addScalarDataSet(built, "DataSet 2", {"x"}, {UaNodeId("x", 2)}, {OpcUaType_Double}));
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());

    PubSubConfiguration loaded;
    ASSERT_EQ(OpcUa_Good, loaded.loadConfiguration(raw(blob), false).statusCode());
    WriterGroup* group = loaded.connectionAt(0)->writerGroupAt(0);
    DataSetWriter* writer = group->dataSetWriterAt(0);
    ASSERT_EQ(loaded.findDataSet("DataSet 1"), writer->publishedDataSet());
    OpcUa_UInt16 sizeBefore = 0;
    bool fixed = true;
    ASSERT_EQ(OpcUa_Good, writer->dataSetMessageSize(sizeBefore, fixed).statusCode());

    ASSERT_EQ(OpcUa_Good, loaded.removeDataSet(loaded.findDataSet("DataSet 1")).statusCode());
    // "DataSet 2" moves from slot 1 to slot 0, the one the writers' data set had.
    ASSERT_EQ(OpcUa_Good, loaded.syncStructure().statusCode());
    EXPECT_EQ("DataSet 2 ", dataSetEntries(loaded));
    for (int i = 0; i < group->dataSetWriterCount(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(nullptr, group->dataSetWriterAt(i)->publishedDataSet());
        EXPECT_EQ(UaString("DataSet 1"), UaString(group->dataSetWriterAt(i)->entry()->DataSetName));
    }
    // Without its data set the size is the header alone, not that of "DataSet 2".
    OpcUa_UInt16 sizeAfter = 0;
    ASSERT_EQ(OpcUa_Good, writer->dataSetMessageSize(sizeAfter, fixed).statusCode());
    // Three Int32 fields take 3 * 4 = 12 bytes, and these go. With the Double of "DataSet 2" the
    // message would be 12 - 8 = 4 bytes smaller instead.
    EXPECT_EQ(sizeBefore - 12, sizeAfter);

    // The same when the array goes altogether, and in a later sync.
    ASSERT_EQ(OpcUa_Good, loaded.removeDataSet(loaded.findDataSet("DataSet 2")).statusCode());
    group->setName("Group 1b");
    // The save takes the place of a sync call here. The writer pointer dates from before both
    // removals, so its entry must still be the right one afterwards.
    ASSERT_EQ(OpcUa_Good, loaded.saveConfiguration(blob).statusCode());
    EXPECT_EQ(UaString("DataSet 1"), UaString(writer->entry()->DataSetName));
}

} // namespace
