// What a user's edits leave behind: more than 99 entries keep their order through removals, a
// load and a save; a refused add or remove changes nothing; the type's default values are stored;
// a save that fails while writing, or finds no memory for the objects, keeps the old file.
#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <string>
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <opcua_memory.h>

#include "pubsub_test_util.h"

using namespace PubSubBase;

namespace {

const OpcUa_ByteString& raw(const UaByteString& blob)
{
    return *static_cast<const OpcUa_ByteString*>(blob);
}

std::vector<unsigned char> bytesOf(const UaByteString& blob)
{
    return std::vector<unsigned char>(blob.data(), blob.data() + blob.length());
}

std::string numbered(const char* prefix, int i)
{
    return prefix + std::to_string(i);
}

TEST(PubSubPaths, MoreThan99EntriesKeepTheirOrder)
{
    PubSubConfiguration built;
    for (int i = 0; i < 120; ++i)
    {
        ASSERT_NE(nullptr, addScalarDataSet(built, numbered("D", i).c_str(), {"f"}, {UaNodeId(static_cast<OpcUa_UInt32>(i), 1)},
                                            {OpcUaType_Int32}));
        addUdpConnection(built, numbered("C", i).c_str(), static_cast<OpcUa_UInt16>(i), "opc.udp://239.0.0.1:4840");
    }
    WriterGroup* group = built.connectionAt(5)->addWriterGroup("G", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 65535);
    for (int i = 0; i < 120; ++i)
    {
        ASSERT_NE(nullptr, group->createDataSetWriter(numbered("W", i).c_str(), true, static_cast<OpcUa_UInt16>(i + 1),
                                                      built.dataSetAt(i)));
    }
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());

    PubSubConfiguration loaded;
    ASSERT_EQ(OpcUa_Good, loaded.loadConfiguration(raw(blob), false).statusCode());
    const int removed[] = {110, 99, 50, 9, 0};
    for (int r : removed)
    {
        ASSERT_EQ(OpcUa_Good, loaded.removeConnection(loaded.connectionAt(r)).statusCode());
        ASSERT_EQ(OpcUa_Good, loaded.removeDataSet(loaded.dataSetAt(r)).statusCode());
    }
    WriterGroup* loadedGroup = loaded.connectionAt(4)->writerGroupAt(0); // C5, now fifth
    ASSERT_NE(nullptr, loadedGroup);
    for (int r : removed)
    {
        ASSERT_EQ(OpcUa_Good, loadedGroup->removeDataSetWriter(loadedGroup->dataSetWriterAt(r)).statusCode());
    }
    addUdpConnection(loaded, "New", 1, "opc.udp://239.0.0.1:4840");
    ASSERT_EQ(OpcUa_Good, loaded.saveConfiguration(blob).statusCode());

    PubSubConfiguration again;
    ASSERT_EQ(OpcUa_Good, again.loadConfiguration(raw(blob), false).statusCode());
    std::vector<int> kept;
    for (int i = 0; i < 120; ++i)
    {
        if (std::find(std::begin(removed), std::end(removed), i) == std::end(removed))
        {
            kept.push_back(i);
        }
    }
    ASSERT_EQ(116, again.connectionCount());
    ASSERT_EQ(115, again.dataSetCount());
    EXPECT_EQ(UaString("New"), again.connectionAt(115)->name());
    WriterGroup* againGroup = again.connectionAt(4)->writerGroupAt(0);
    ASSERT_EQ(115, againGroup->dataSetWriterCount());
    for (size_t k = 0; k < kept.size(); ++k)
    {
        const int at = static_cast<int>(k);
        EXPECT_EQ(UaString(numbered("C", kept[k]).c_str()), again.connectionAt(at)->name());
        EXPECT_EQ(UaString(numbered("D", kept[k]).c_str()), again.dataSetAt(at)->name());
        DataSetWriter* writer = againGroup->dataSetWriterAt(at);
        EXPECT_EQ(UaString(numbered("W", kept[k]).c_str()), writer->name());
        EXPECT_EQ(kept[k] + 1, writer->dataSetWriterId());
        ASSERT_NE(nullptr, writer->publishedDataSet());
        EXPECT_EQ(again.dataSetAt(at), writer->publishedDataSet());
    }
}

TEST(PubSubPaths, RefusedAddsAndRemovesChangeNothing)
{
    PubSubConfiguration built;
    SampleTree other = buildSample(built);
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
    PubSubConfiguration configuration;
    ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), false).statusCode());
    PubSubConnection* udp = configuration.connectionAt(0);
    WriterGroup* group = udp->writerGroupAt(0);
    ReaderGroup* readers = udp->readerGroupAt(0);
    DataSetWriter* writer = group->dataSetWriterAt(0);

    UaByteBuffer noTypes;
    UaInt32Array oneRank;
    oneRank.allocate(1);
    EXPECT_EQ(nullptr, configuration.addDataSet("DataSet 1", UaStringArray(), UaNodeIdArray(), noTypes, UaInt32Array()));
    EXPECT_EQ(nullptr, configuration.addDataSet("Other", UaStringArray(), UaNodeIdArray(), noTypes, oneRank));
    EXPECT_EQ(nullptr, configuration.addConnection(0x12));
    EXPECT_EQ(nullptr, udp->addWriterGroup("Group 1", true, 9, 1, 1, 0, 0, HeaderLayoutDynamic, 1));
    EXPECT_EQ(nullptr, udp->addReaderGroup("Readers", true, 1));
    EXPECT_EQ(nullptr, group->createDataSetWriter("Writer 1", true, 99, nullptr));
    EXPECT_EQ(nullptr, group->addDataSetWriter(writer->entry()));
    EXPECT_EQ(nullptr, readers->addDataSetReader("Reader 1", true, uint16Variant(10), group->entry(), writer->entry(),
                                                 1, 0, 0, configuration.dataSetAt(0)->dataSetMetaData()));
    // Value ranks whose dimensions have no 32-bit size (4 bytes a dimension).
    for (OpcUa_Int32 rank : {0x40000000, 0x40000001, 0x7FFFFFFF})
    {
        UaInt32Array ranks;
        ranks.allocate(1);
        ranks[0] = rank;
        UaNodeIdArray variables;
        variables.allocate(1);
        UaNodeId(1, 1).copyOut(&variables[0]);
        const OpcUa_Byte type = OpcUaType_Int32;
        EXPECT_EQ(nullptr, configuration.addDataSet(numbered("Matrix", rank).c_str(), stringArray({"m"}), variables,
                                                    UaByteBuffer(&type, 1), ranks))
            << rank;
    }
    EXPECT_EQ(OpcUa_BadInvalidArgument, configuration.removeConnection(nullptr).statusCode());
    EXPECT_EQ(OpcUa_BadInvalidArgument, configuration.removeDataSet(other.dataSet).statusCode());
    EXPECT_EQ(OpcUa_BadInvalidArgument, udp->removeWriterGroup(other.group).statusCode());
    EXPECT_EQ(OpcUa_BadInvalidArgument, udp->removeReaderGroup(other.readerGroup).statusCode());
    EXPECT_EQ(OpcUa_BadInvalidArgument, group->removeDataSetWriter(other.writer).statusCode());
    EXPECT_EQ(OpcUa_BadInvalidArgument, readers->removeDataSetReader(other.reader).statusCode());

    EXPECT_FALSE(configuration.resources()->structureDirty);
    for (PubSubObject* object : std::initializer_list<PubSubObject*>{udp, group, readers, writer})
    {
        EXPECT_EQ(StatusLinked, object->status());
    }
    UaByteString again;
    ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(again).statusCode());
    EXPECT_TRUE(bytesOf(blob) == bytesOf(again));
}

TEST(PubSubPaths, DefaultValuesAreStored)
{
    PubSubConfiguration built;
    buildSample(built);
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
    PubSubConfiguration configuration;
    ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), false).statusCode());
    PubSubConnection* udp = configuration.connectionAt(0);
    WriterGroup* group = udp->writerGroupAt(0);
    DataSetWriter* writer = group->dataSetWriterAt(0);
    ReaderGroup* readers = udp->readerGroupAt(0);
    DataSetReader* reader = readers->dataSetReaderAt(0);
    udp->setName("");
    udp->setEnabled(false);
    udp->setPublisherId(UaVariant());
    udp->setAddressUrl("");
    group->setWriterGroupId(0);
    group->setMaxNetworkMessageSize(0);
    group->setPublishingInterval(0);
    group->setKeepAliveTime(0);
    group->setEnabled(false);
    writer->setDataSetWriterId(0);
    writer->setKeyFrameCount(0);
    writer->setEnabled(false);
    readers->setMaxNetworkMessageSize(0);
    readers->setEnabled(false);
    reader->setEnabled(false);
    reader->setPublisherId(UaVariant());
    configuration.dataSetAt(0)->setName("");
    configuration.setEnabled(false);
    ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(blob).statusCode());

    PubSubConfiguration loaded;
    ASSERT_EQ(OpcUa_Good, loaded.loadConfiguration(raw(blob), false).statusCode());
    udp = loaded.connectionAt(0);
    group = udp->writerGroupAt(0);
    writer = group->dataSetWriterAt(0);
    readers = udp->readerGroupAt(0);
    reader = readers->dataSetReaderAt(0);
    EXPECT_EQ(UaString(""), udp->name());
    EXPECT_FALSE(udp->isEnabled());
    EXPECT_TRUE(udp->publisherId().isNullValue());
    EXPECT_EQ(UaString(""), udp->addressUrl());
    EXPECT_EQ(0, group->writerGroupId());
    EXPECT_EQ(0u, group->maxNetworkMessageSize());
    EXPECT_EQ(0.0, group->publishingInterval());
    EXPECT_EQ(0.0, group->keepAliveTime());
    EXPECT_FALSE(group->isEnabled());
    EXPECT_EQ(0, writer->dataSetWriterId());
    EXPECT_EQ(0u, writer->keyFrameCount());
    EXPECT_FALSE(writer->isEnabled());
    EXPECT_EQ(0u, readers->maxNetworkMessageSize());
    EXPECT_FALSE(readers->isEnabled());
    EXPECT_FALSE(reader->isEnabled());
    EXPECT_TRUE(reader->publisherId().isNullValue());
    EXPECT_EQ(UaString(""), loaded.dataSetAt(0)->name());
    EXPECT_FALSE(loaded.isEnabled());
}

// Without memory for the grown arrays the sync fails and says so: the save writes nothing, and
// the objects wait, new, for the next sync instead of being left out of every later file.
TEST(PubSubPaths, SyncWithoutMemoryKeepsTheObjectsForTheNextSave)
{
    PubSubConfiguration built;
    buildSample(built);
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
    PubSubConfiguration configuration;
    ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), false).statusCode());
    ASSERT_EQ(OpcUa_Good, configuration.removeConnection(configuration.connectionAt(1)).statusCode());
    PubSubConnection* added = addUdpConnection(configuration, "Added", 2, "opc.udp://239.0.0.2:4840");
    ASSERT_NE(nullptr, added->addWriterGroup("Added group", true, 7, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472));
    PubSubConnection* second = addUdpConnection(configuration, "Second", 3, "opc.udp://239.0.0.3:4840");

    const std::string path = tempDir() + "/kept.uabinary";
    writeBytes(path, {'o', 'l', 'd'});
    OpcUa_Memory_SetFailureCountdown(0);
    const UaStatus saved = configuration.saveConfiguration(UaString(path.c_str()));
    const UaStatus synced = configuration.syncStructure();
    OpcUa_Memory_SetFailureCountdown(-1);
    EXPECT_EQ(OpcUa_BadOutOfMemory, saved.statusCode());
    EXPECT_EQ(OpcUa_BadOutOfMemory, synced.statusCode());
    EXPECT_EQ(std::vector<unsigned char>({'o', 'l', 'd'}), readBytes(path));
    EXPECT_TRUE(configuration.resources()->structureDirty);
    // The removed connection's slot took the first added one; its group and the second wait.
    EXPECT_EQ(StatusNew, added->writerGroupAt(0)->status());
    EXPECT_EQ(StatusNew, second->status());

    ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(UaString(path.c_str())).statusCode());
    EXPECT_FALSE(configuration.resources()->structureDirty);
    PubSubConfiguration loaded;
    ASSERT_EQ(OpcUa_Good, loaded.loadConfiguration(UaString(path.c_str()), false).statusCode());
    ASSERT_EQ(3, loaded.connectionCount());
    EXPECT_EQ(UaString("Connection 1"), loaded.connectionAt(0)->name());
    EXPECT_EQ(UaString("Added"), loaded.connectionAt(1)->name());
    EXPECT_EQ(UaString("Second"), loaded.connectionAt(2)->name());
    ASSERT_EQ(1, loaded.connectionAt(1)->writerGroupCount());
    EXPECT_EQ(7, loaded.connectionAt(1)->writerGroupAt(0)->writerGroupId());
}

// A write that fails part way (here: past the process's file size limit) leaves the old file and
// no temporary beside it.
TEST(PubSubPaths, SaveFailingWhileWritingKeepsTheOldFile)
{
    PubSubConfiguration built;
    buildSample(built);
    const std::string dir = tempDir();
    const std::string path = dir + "/kept.uabinary";
    writeBytes(path, {'o', 'l', 'd'});

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit limit = {};
    getrlimit(RLIMIT_FSIZE, &limit);
    struct rlimit small = limit;
    small.rlim_cur = 100;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const UaStatus status = built.saveConfiguration(UaString(path.c_str()));
    setrlimit(RLIMIT_FSIZE, &limit);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(OpcUa_BadResourceUnavailable, status.statusCode());
    EXPECT_EQ(std::vector<unsigned char>({'o', 'l', 'd'}), readBytes(path));
    std::vector<std::string> names;
    DIR* folder = opendir(dir.c_str());
    ASSERT_NE(nullptr, folder);
    while (const dirent* entry = readdir(folder))
    {
        names.push_back(entry->d_name);
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{".", "..", "kept.uabinary"}), names);
}

// A three-connection tree (C<i>, writer group G<i> with writer W<i> of data set D<i>) saved as a blob.
UaByteString threeConnections()
{
    PubSubConfiguration built;
    for (int i = 0; i < 3; ++i)
    {
        PublishedDataSet* dataSet = addScalarDataSet(built, numbered("D", i).c_str(), {"f"},
                                                     {UaNodeId(static_cast<OpcUa_UInt32>(i + 1), 1)}, {OpcUaType_Int32});
        PubSubConnection* connection =
            addUdpConnection(built, numbered("C", i).c_str(), static_cast<OpcUa_UInt16>(i + 1), "opc.udp://239.0.0.1:4840");
        WriterGroup* group = connection->addWriterGroup(numbered("G", i).c_str(), true, static_cast<OpcUa_UInt16>(i + 1),
                                                        1000, 0, 0, 0, HeaderLayoutDynamic, 1400);
        group->createDataSetWriter(numbered("W", i).c_str(), true, 1, dataSet);
    }
    UaByteString blob;
    EXPECT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
    return blob;
}

std::vector<std::string> connectionNames(const UaByteString& blob)
{
    PubSubConfiguration loaded;
    EXPECT_EQ(OpcUa_Good, loaded.loadConfiguration(raw(blob), false).statusCode());
    std::vector<std::string> names;
    for (OpcUa_Int32 i = 0; i < loaded.connectionCount(); ++i)
    {
        PubSubConnection* connection = loaded.connectionAt(i);
        names.push_back(connection->name().utf8Text());
        for (OpcUa_Int32 g = 0; g < connection->writerGroupCount(); ++g)
        {
            names.push_back(connection->writerGroupAt(g)->name().utf8Text());
        }
    }
    for (OpcUa_Int32 i = 0; i < loaded.dataSetCount(); ++i)
    {
        names.push_back(loaded.dataSetAt(i)->name().utf8Text());
    }
    return names;
}

// The caller may keep a reference to an object past its removal: after the sync that lets the
// tree forget it, it still reads its own data, and its setters change nothing in the tree.
TEST(PubSubPaths, ObjectsHeldPastTheirRemovalKeepTheirOwnData)
{
    const UaByteString blob = threeConnections();
    PubSubConfiguration loaded;
    ASSERT_EQ(OpcUa_Good, loaded.loadConfiguration(raw(blob), false).statusCode());
    PubSubConnection* first = loaded.connectionAt(0);
    WriterGroup* middleGroup = loaded.connectionAt(1)->writerGroupAt(0);
    PublishedDataSet* firstSet = loaded.dataSetAt(0);
    PubSubConnection* last = loaded.connectionAt(2);
    for (PubSubObject* held : std::vector<PubSubObject*>{first, middleGroup, firstSet, last})
    {
        held->incrementRefCount();
    }
    ASSERT_EQ(OpcUa_Good, loaded.removeConnection(first).statusCode());
    ASSERT_EQ(OpcUa_Good, loaded.connectionAt(0)->removeWriterGroup(middleGroup).statusCode());
    ASSERT_EQ(OpcUa_Good, loaded.removeDataSet(firstSet).statusCode());
    ASSERT_EQ(OpcUa_Good, loaded.removeConnection(last).statusCode());
    UaByteString saved;
    ASSERT_EQ(OpcUa_Good, loaded.saveConfiguration(saved).statusCode());

    EXPECT_EQ(StatusRemoved, first->status());
    EXPECT_EQ(UaString("C0"), first->name());
    ASSERT_EQ(1, first->writerGroupCount());
    EXPECT_EQ(UaString("G0"), first->writerGroupAt(0)->name());
    EXPECT_EQ(UaString("W0"), first->writerGroupAt(0)->dataSetWriterAt(0)->name());
    EXPECT_EQ(UaString("G1"), middleGroup->name());
    EXPECT_EQ(UaString("W1"), middleGroup->dataSetWriterAt(0)->name());
    EXPECT_EQ(UaString("D0"), firstSet->name());
    EXPECT_EQ(UaString("C2"), last->name());
    EXPECT_EQ(UaString("G2"), last->writerGroupAt(0)->name());

    first->setName("renamed");
    first->writerGroupAt(0)->setName("renamed");
    middleGroup->setName("renamed");
    firstSet->setName("renamed");
    last->setName("renamed");
    EXPECT_EQ(UaString("renamed"), first->name());
    ASSERT_EQ(1, loaded.connectionCount());
    EXPECT_EQ(UaString("C1"), loaded.connectionAt(0)->name());
    EXPECT_EQ(0, loaded.connectionAt(0)->writerGroupCount());
    EXPECT_EQ(UaString("D1"), loaded.dataSetAt(0)->name());
    EXPECT_EQ(UaString("D2"), loaded.dataSetAt(1)->name());
    ASSERT_EQ(OpcUa_Good, loaded.saveConfiguration(saved).statusCode());
    EXPECT_EQ((std::vector<std::string>{"C1", "D1", "D2"}), connectionNames(saved));

    for (PubSubObject* held : std::vector<PubSubObject*>{first, middleGroup, firstSet, last})
    {
        held->decrementRefCount();
    }
}

// The same for objects still in the tree when it is loaded again or destroyed.
TEST(PubSubPaths, ObjectsHeldPastTheirTreeKeepTheirOwnData)
{
    const UaByteString blob = threeConnections();
    for (bool destroy : {false, true})
    {
        SCOPED_TRACE(destroy ? "destroyed" : "loaded again");
        auto* loaded = new PubSubConfiguration;
        ASSERT_EQ(OpcUa_Good, loaded->loadConfiguration(raw(blob), false).statusCode());
        PubSubConnection* connection = loaded->connectionAt(1);
        DataSetWriter* writer = loaded->connectionAt(2)->writerGroupAt(0)->dataSetWriterAt(0);
        PublishedDataSet* dataSet = loaded->dataSetAt(2);
        connection->incrementRefCount();
        writer->incrementRefCount();
        dataSet->incrementRefCount();
        // A new group removed before any sync, still held.
        WriterGroup* added = loaded->connectionAt(0)->addWriterGroup("New", true, 9, 100, 1000, 0, 0,
                                                                     HeaderLayoutDynamic, 1400);
        ASSERT_NE(nullptr, added);
        added->incrementRefCount();
        ASSERT_EQ(OpcUa_Good, loaded->connectionAt(0)->removeWriterGroup(added).statusCode());
        if (destroy)
        {
            loaded->decrementRefCount();
        }
        else
        {
            ASSERT_EQ(OpcUa_Good, loaded->loadConfiguration(raw(threeConnections()), false).statusCode());
            loaded->connectionAt(1)->setName("other");
        }
        EXPECT_EQ(UaString("C1"), connection->name());
        EXPECT_EQ(UaString("G1"), connection->writerGroupAt(0)->name());
        EXPECT_EQ(UaString("W2"), writer->name());
        EXPECT_EQ(UaString("D2"), dataSet->name());
        connection->setName("renamed");
        writer->setName("renamed");
        dataSet->setName("renamed");
        EXPECT_EQ(UaString("renamed"), writer->name());
        EXPECT_EQ(UaString("New"), added->name());
        EXPECT_EQ(nullptr, added->connection());
        OpcUa_DataSetWriterDataType settings;
        OpcUa_DataSetWriterDataType_Initialize(&settings);
        UaString("X").copyOut(&settings.Name);
        UaString("D0").copyOut(&settings.DataSetName);
        DataSetWriter* addedWriter = added->addDataSetWriter(&settings);
        OpcUa_DataSetWriterDataType_Clear(&settings);
        ASSERT_NE(nullptr, addedWriter);
        EXPECT_EQ(nullptr, addedWriter->publishedDataSet());
        added->decrementRefCount();
        if (!destroy)
        {
            EXPECT_EQ(UaString("other"), loaded->connectionAt(1)->name());
            EXPECT_EQ(UaString("W2"), loaded->connectionAt(2)->writerGroupAt(0)->dataSetWriterAt(0)->name());
            EXPECT_EQ(UaString("D2"), loaded->dataSetAt(2)->name());
            loaded->decrementRefCount();
        }
        connection->decrementRefCount();
        writer->decrementRefCount();
        dataSet->decrementRefCount();
    }
}

// Building the children of a container that has them already builds nothing more.
TEST(PubSubPaths, ChildrenBuiltASecondTimeAreNotDoubled)
{
    PubSubConfiguration built;
    buildSample(built);
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
    PubSubConfiguration loaded;
    ASSERT_EQ(OpcUa_Good, loaded.loadConfiguration(raw(blob), false).statusCode());
    PubSubConnection* connection = loaded.connectionAt(0);
    ASSERT_EQ(1, connection->writerGroupCount());
    ASSERT_EQ(1, connection->readerGroupCount());
    WriterGroup* group = connection->writerGroupAt(0);
    ReaderGroup* readerGroup = connection->readerGroupAt(0);
    const OpcUa_Int32 writers = group->dataSetWriterCount();
    const OpcUa_Int32 readers = readerGroup->dataSetReaderCount();
    ASSERT_GT(writers, 0);
    ASSERT_GT(readers, 0);

    EXPECT_EQ(OpcUa_Good, connection->createChildren().statusCode());
    EXPECT_EQ(OpcUa_Good, group->createChildren().statusCode());
    EXPECT_EQ(OpcUa_Good, readerGroup->createChildren().statusCode());
    EXPECT_EQ(1, connection->writerGroupCount());
    EXPECT_EQ(1, connection->readerGroupCount());
    EXPECT_EQ(writers, group->dataSetWriterCount());
    EXPECT_EQ(readers, readerGroup->dataSetReaderCount());

    // A save after a change writes the same groups as before.
    connection->setName(connection->name()); // marks it; the sync rewrites the same bytes
    UaByteString saved;
    ASSERT_EQ(OpcUa_Good, loaded.saveConfiguration(saved).statusCode());
    EXPECT_EQ(bytesOf(blob), bytesOf(saved));
}

// Past 999 entries: names that sort differently from their numbers ("D1000" before "D999") keep
// the order they were added in through a removal, a save and a load, and are found by exact name.
TEST(PubSubPaths, MoreThan999EntriesKeepTheirOrder)
{
    PubSubConfiguration built;
    PubSubConnection* connection = addUdpConnection(built, "C", 1, "opc.udp://239.0.0.1:4840");
    WriterGroup* group = connection->addWriterGroup("G", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 65535);
    ReaderGroup* readers = connection->addReaderGroup("R", true, 65535);
    const int count = 1005;
    for (int i = 0; i < count; ++i)
    {
        PublishedDataSet* dataSet = addScalarDataSet(built, numbered("D", i).c_str(), {"f"},
                                                     {UaNodeId(static_cast<OpcUa_UInt32>(i), 1)}, {OpcUaType_Int32});
        ASSERT_NE(nullptr, dataSet);
        DataSetWriter* writer =
            group->createDataSetWriter(numbered("W", i).c_str(), true, static_cast<OpcUa_UInt16>(i + 1), dataSet);
        ASSERT_NE(nullptr, writer);
        ASSERT_NE(nullptr, readers->addDataSetReader(numbered("R", i).c_str(), true, uint16Variant(1), group->entry(),
                                                     writer->entry(), 1000.0, 0, 0, dataSet->dataSetMetaData()));
    }
    EXPECT_EQ(built.dataSetAt(100), built.findDataSet("D100"));
    EXPECT_EQ(built.dataSetAt(1000), built.findDataSet("D1000"));
    EXPECT_EQ(nullptr, built.findDataSet("D1005"));
    ASSERT_EQ(OpcUa_Good, group->removeDataSetWriter(group->dataSetWriterAt(1000)).statusCode());
    ASSERT_EQ(OpcUa_Good, readers->removeDataSetReader(readers->dataSetReaderAt(999)).statusCode());
    ASSERT_EQ(OpcUa_Good, built.removeDataSet(built.dataSetAt(1001)).statusCode());
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());

    PubSubConfiguration loaded;
    ASSERT_EQ(OpcUa_Good, loaded.loadConfiguration(raw(blob), false).statusCode());
    WriterGroup* loadedGroup = loaded.connectionAt(0)->writerGroupAt(0);
    ReaderGroup* loadedReaders = loaded.connectionAt(0)->readerGroupAt(0);
    ASSERT_EQ(count - 1, loaded.dataSetCount());
    ASSERT_EQ(count - 1, loadedGroup->dataSetWriterCount());
    ASSERT_EQ(count - 1, loadedReaders->dataSetReaderCount());
    for (int i = 0, at = 0; i < count; ++i)
    {
        if (i != 1001)
        {
            EXPECT_EQ(UaString(numbered("D", i).c_str()), loaded.dataSetAt(at++)->name());
        }
    }
    for (int i = 0, at = 0; i < count; ++i)
    {
        if (i != 1000)
        {
            DataSetWriter* writer = loadedGroup->dataSetWriterAt(at++);
            EXPECT_EQ(UaString(numbered("W", i).c_str()), writer->name());
            EXPECT_EQ(i + 1, writer->dataSetWriterId());
        }
    }
    for (int i = 0, at = 0; i < count; ++i)
    {
        if (i != 999)
        {
            DataSetReader* reader = loadedReaders->dataSetReaderAt(at++);
            EXPECT_EQ(UaString(numbered("R", i).c_str()), reader->name());
            EXPECT_EQ(i + 1, reader->dataSetWriterId());
        }
    }
    EXPECT_EQ(loaded.dataSetAt(1000), loaded.findDataSet("D1000"));
    EXPECT_EQ(nullptr, loaded.findDataSet("D1001"));
}

} // namespace
