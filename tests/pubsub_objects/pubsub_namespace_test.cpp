// Namespace mapping of a loaded configuration onto a target namespace table: indices follow
// their URIs, and a used namespace that the target lacks is reported, never turned into null.
#include <gtest/gtest.h>
#include <opcua_memory.h>

#include "pubsub_test_util.h"

using namespace PubSubBase;

namespace {

const char* const Ua = "http://opcfoundation.org/UA/";

// A file whose configuration uses ns=1 and ns=2 in published variables, a metadata property
// and reader targets, and ns=0 once; its namespace table is `own` as given.
UaByteString sampleFile(const std::vector<std::string>& own, bool useSecond = true)
{
    PubSubConfiguration configuration;
    PublishedDataSet* dataSet = addScalarDataSet(
        configuration, "D", {"a", "b", "time"},
        {UaNodeId(UaString("a"), 1), UaNodeId(UaString("b"), useSecond ? 2 : 1), UaNodeId(2258, 0)},
        {OpcUaType_Double, OpcUaType_Double, OpcUaType_DateTime});
    OpcUa_PublishedVariableDataType& first = dataSet->publishedDataItems()->PublishedData[0];
    first.MetaDataProperties = static_cast<OpcUa_QualifiedName*>(OpcUa_Memory_Alloc(sizeof(OpcUa_QualifiedName)));
    OpcUa_QualifiedName_Initialize(first.MetaDataProperties);
    first.NoOfMetaDataProperties = 1;
    first.MetaDataProperties[0].NamespaceIndex = useSecond ? 2 : 1;
    UaString("Unit").copyOut(&first.MetaDataProperties[0].Name);

    PubSubConnection* connection = configuration.addConnection(TransportUdpUadp);
    WriterGroup* group = connection->addWriterGroup("G", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
    DataSetWriter* writer = group->createDataSetWriter("W", true, 1, dataSet);
    DataSetReader* reader = connection->addReaderGroup("R", true, 1472)
                                ->addDataSetReader("Reader", true, uint16Variant(1), group->entry(), writer->entry(),
                                                   1000, 0, 0, dataSet->dataSetMetaData());
    UaFieldTargetDataTypes targets;
    targets.allocate(2);
    UaNodeId(UaString("t1"), 1).copyOut(&targets[0].TargetNodeId);
    UaNodeId(UaString("t2"), useSecond ? 2 : 1).copyOut(&targets[1].TargetNodeId);
    reader->setTargetVariables(targets, true);
    EXPECT_EQ(0u, targets.length());
    configuration.syncStructure();

    UaByteString blob;
    EXPECT_EQ(OpcUa_Good, PubSubResources::saveConfiguration(blob, *configuration.resources()->configuration(),
                                                             stringArray(own), UaStructureDescriptions(),
                                                             UaEnumDescriptions(), UaSimpleTypeDescriptions(),
                                                             UaString(), UaKeyValuePairs())
                              .statusCode());
    return blob;
}

// "a b 0 Unit t1 t2" as namespace indices of the mapped places, in that order.
std::string mappedIndices(const PubSubConfiguration& configuration)
{
    const OpcUa_PubSubConfigurationDataType* structure = configuration.resources()->configuration();
    const OpcUa_PublishedDataItemsDataType* items = configuration.dataSetAt(0)->publishedDataItems();
    std::string text;
    for (OpcUa_Int32 i = 0; i < items->NoOfPublishedData; ++i)
    {
        text += std::to_string(items->PublishedData[i].PublishedVariable.NamespaceIndex) + " ";
    }
    text += std::to_string(items->PublishedData[0].MetaDataProperties[0].NamespaceIndex) + " ";
    const OpcUa_DataSetReaderDataType& reader = structure->Connections[0].ReaderGroups[0].DataSetReaders[0];
    const auto* targets = static_cast<const OpcUa_TargetVariablesDataType*>(reader.SubscribedDataSet.Body.EncodeableObject.Object);
    for (OpcUa_Int32 i = 0; i < targets->NoOfTargetVariables; ++i)
    {
        text += std::to_string(targets->TargetVariables[i].TargetNodeId.NamespaceIndex) + " ";
    }
    return text;
}

const OpcUa_ByteString& raw(const UaByteString& blob)
{
    return *static_cast<const OpcUa_ByteString*>(blob);
}

TEST(PubSubNamespaces, MappingTable)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> own;
        std::vector<std::string> target;
        OpcUa_StatusCode status;
        const char* indices; // a b 0 Unit t1 t2
        std::vector<std::string> missing;
    };
    const Case cases[] = {
        {"swapped", {"urn:A", "urn:B"}, {Ua, "urn:B", "urn:A"}, OpcUa_Good, "2 1 0 1 2 1 ", {}},
        {"identity", {"urn:A", "urn:B"}, {Ua, "urn:A", "urn:B"}, OpcUa_Good, "1 2 0 2 1 2 ", {}},
        {"target without the standard URI", {"urn:A", "urn:B"}, {"urn:B", "urn:A"}, OpcUa_Good, "2 1 0 1 2 1 ", {}},
        {"target with more namespaces", {"urn:A", "urn:B"}, {Ua, "urn:X", "urn:B", "urn:Y", "urn:A"}, OpcUa_Good,
         "4 2 0 2 4 2 ", {}},
        {"own table starting with the standard URI", {Ua, "urn:A"}, {Ua, "urn:X", "urn:A"}, OpcUa_Good, "0 2 0 2 0 2 ", {}},
        {"missing URI", {"urn:A", "urn:B"}, {Ua, "urn:A"}, OpcUa_BadNotFound, "", {"urn:B"}},
        {"missing in every place", {"urn:A", "urn:B"}, {Ua, "urn:C"}, OpcUa_BadNotFound, "", {"urn:A", "urn:B"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UaByteString blob = sampleFile(c.own);
        PubSubConfiguration configuration;
        EXPECT_EQ(c.status, configuration.loadConfiguration(raw(blob), false, stringArray(c.target)).statusCode());
        if (c.status == OpcUa_Good)
        {
            EXPECT_EQ(c.indices, mappedIndices(configuration));
            // The table itself is not rewritten.
            EXPECT_TRUE(configuration.namespaceArray() == stringArray(c.own));
        }
        else
        {
            // Nothing is loaded half.
            EXPECT_EQ(0, configuration.connectionCount());
            EXPECT_EQ(nullptr, configuration.resources()->configuration());
            EXPECT_TRUE(configuration.resources()->missingNamespaces() == stringArray(c.missing));
        }
    }
}

// A mapped tree is saved in the file's numbering: unchanged it writes the file's bytes, and a
// variable added in a target namespace the file lacks brings that URI into the saved table.
TEST(PubSubNamespaces, MappedTreeSavesInTheFileNumbering)
{
    const UaByteString file = sampleFile({"urn:A", "urn:B"});
    const std::vector<unsigned char> fileBytes(file.data(), file.data() + file.length());
    PubSubConfiguration configuration;
    ASSERT_EQ(OpcUa_Good,
              configuration.loadConfiguration(raw(file), false, stringArray({Ua, "urn:X", "urn:B", "urn:A"})).statusCode());
    EXPECT_EQ("3 2 0 2 3 2 ", mappedIndices(configuration));
    UaByteString saved;
    ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode());
    EXPECT_TRUE(fileBytes == std::vector<unsigned char>(saved.data(), saved.data() + saved.length()));
    EXPECT_EQ("3 2 0 2 3 2 ", mappedIndices(configuration)) << "the tree keeps the target numbering";

    // urn:X (target index 1) for the first variable, and a change so that our own form is written.
    configuration.dataSetAt(0)->publishedDataItems()->PublishedData[0].PublishedVariable.NamespaceIndex = 1;
    configuration.setEnabled(!configuration.isEnabled());
    ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode());
    PubSubConfiguration reloaded;
    ASSERT_EQ(OpcUa_Good, reloaded.loadConfiguration(raw(saved), false).statusCode());
    EXPECT_TRUE(reloaded.namespaceArray() == stringArray({"urn:A", "urn:B", "urn:X"}));
    EXPECT_EQ("3 2 0 2 1 2 ", mappedIndices(reloaded));
}

// Edits of the tree a load replaces are gone with it: they do not refuse the new file's mapping.
TEST(PubSubNamespaces, LoadAfterEditsMapsTheNewFile)
{
    const UaByteString file = sampleFile({"urn:A", "urn:B"});
    PubSubConfiguration configuration;
    ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(file), false).statusCode());
    configuration.addConnection(TransportUdpUadp);
    configuration.removeConnection(configuration.connectionAt(0));
    ASSERT_TRUE(configuration.resources()->structureDirty);

    ASSERT_EQ(OpcUa_Good,
              configuration.loadConfiguration(raw(file), false, stringArray({Ua, "urn:B", "urn:A"})).statusCode());
    EXPECT_EQ("2 1 0 1 2 1 ", mappedIndices(configuration));
    EXPECT_EQ(1, configuration.connectionCount());
    UaByteString saved;
    ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode());
    EXPECT_TRUE(saved == file) << "the loaded file saves back unchanged";
}

// A file whose own table lists the standard URI: its places of that index read 0 in the tree,
// and the unchanged tree still saves the file's bytes; a changed one saves our form.
TEST(PubSubNamespaces, MappedFileListingTheStandardUriSavesBackUnchanged)
{
    const UaByteString file = sampleFile({Ua, "urn:A"});
    PubSubConfiguration configuration;
    ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(file), false, stringArray({Ua, "urn:X", "urn:A"})).statusCode());
    EXPECT_EQ("0 2 0 2 0 2 ", mappedIndices(configuration));
    UaByteString saved;
    ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode());
    EXPECT_TRUE(saved == file) << "the loaded file saves back unchanged";

    configuration.setEnabled(!configuration.isEnabled());
    ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode());
    EXPECT_FALSE(saved == file);
    PubSubConfiguration reloaded;
    ASSERT_EQ(OpcUa_Good, reloaded.loadConfiguration(raw(saved), false).statusCode());
    EXPECT_EQ(configuration.isEnabled(), reloaded.isEnabled());
    EXPECT_EQ("0 2 0 2 0 2 ", mappedIndices(reloaded));
}

TEST(PubSubNamespaces, UnusedMissingNamespaceAndRefusals)
{
    // urn:B is in the table but no id uses it: the load needs no mapping for it.
    PubSubConfiguration configuration;
    ASSERT_EQ(OpcUa_Good,
              configuration.loadConfiguration(raw(sampleFile({"urn:A", "urn:B"}, false)), false, stringArray({Ua, "urn:A"}))
                  .statusCode());
    EXPECT_EQ("1 1 0 1 1 1 ", mappedIndices(configuration));

    PubSubResources* resources = configuration.resources();
    EXPECT_EQ(OpcUa_BadInvalidArgument, resources->mapNamespaceTable(UaStringArray()).statusCode());
    resources->structureDirty = true;
    EXPECT_EQ(OpcUa_BadInvalidState, resources->mapNamespaceTable(stringArray({Ua, "urn:A"})).statusCode());
    resources->structureDirty = false;
    resources->setNamespaceArray(UaStringArray());
    EXPECT_EQ(OpcUa_BadInvalidState, resources->mapNamespaceTable(stringArray({Ua, "urn:A"})).statusCode());

    // A leading standard URI is dropped from a table that is set.
    configuration.setNamespaceArray(stringArray({Ua, "urn:A"}));
    EXPECT_TRUE(configuration.namespaceArray() == stringArray({"urn:A"}));
}

} // namespace
