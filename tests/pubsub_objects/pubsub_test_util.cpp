/*
 * Builds publish-subscribe configurations through the object API for the tests and gives them
 * small helpers for files, temporary directories and shell commands. A global test environment,
 * registered while the program starts, initializes the stack before the tests and cleans it up
 * after them. It shares one string with tempDir: the first directory made becomes the root, later
 * ones move beneath it, and the tear-down removes the whole. buildSample rests on the smaller
 * builders and returns plain pointers into the caller's configuration, which has to outlive their
 * use.
 */
#include "pubsub_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <uabase/uastacksetup.h>

using namespace PubSubBase;

namespace {

class StackEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(0, UaStackSetup::initialize()); }
    void TearDown() override
    {
        UaStackSetup::cleanup();
        // Empty as long as no test asked for a directory, and then there is nothing to remove.
        if (!m_dir.empty())
        {
            std::string command = "rm -rf '" + m_dir + "'";
            (void)std::system(command.c_str());
        }
    }
    std::string m_dir;
};

// The framework takes ownership of the environment, so it must not be deleted here. The pointer is
// kept so that tempDir can reach m_dir.
StackEnvironment* const s_environment =
    static_cast<StackEnvironment*>(::testing::AddGlobalTestEnvironment(new StackEnvironment));

} // namespace

UaStringArray stringArray(const std::vector<std::string>& values)
{
    UaStringArray array;
    array.allocate(static_cast<OpcUa_UInt32>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
    {
        UaString(values[i].c_str()).copyOut(&array[static_cast<OpcUa_UInt32>(i)]);
    }
    return array;
}

UaVariant uint16Variant(OpcUa_UInt16 value)
{
    UaVariant variant;
    variant.assignUInt16(value);
    return variant;
}

PublishedDataSet* addScalarDataSet(PubSubConfiguration& configuration, const char* name,
                                   const std::vector<std::string>& fields, const std::vector<UaNodeId>& variables,
                                   const std::vector<OpcUa_Byte>& types)
{
    UaNodeIdArray ids;
    UaInt32Array ranks;
    // The fields, variables and types run in parallel, entry i of each describing field i. Their
    // lengths are not compared here, so the caller has to keep them equal.
    ids.allocate(static_cast<OpcUa_UInt32>(variables.size()));
    ranks.allocate(static_cast<OpcUa_UInt32>(variables.size()));
    for (OpcUa_UInt32 i = 0; i < variables.size(); ++i)
    {
        variables[i].copyOut(&ids[i]);
        ranks[i] = -1;
    }
    return configuration.addDataSet(name, stringArray(fields), ids,
                                    UaByteBuffer(types.data(), static_cast<OpcUa_Int32>(types.size())), ranks);
}

PubSubConnection* addUdpConnection(PubSubConfiguration& configuration, const char* name, OpcUa_UInt16 publisherId,
                                   const std::string& url)
{
    PubSubConnection* connection = configuration.addConnection(TransportUdpUadp);
    connection->setName(name);
    connection->setEnabled(true);
    connection->setPublisherId(uint16Variant(publisherId));
    connection->setAddressUrl(url.c_str());
    connection->setNetworkInterface("127.0.0.1");
    return connection;
}

SampleTree buildSample(PubSubConfiguration& configuration)
{
    SampleTree tree;
    configuration.setNamespaceArray(stringArray({"urn:kestrova:demo"}));
    // The data set comes first because both writers are created from it. The reader in turn needs
    // the entries of the group and the writer, so it follows them.
    tree.dataSet = addScalarDataSet(configuration, "DataSet 1", {"Temperature", "Pressure", "Count"},
                                    {UaNodeId(UaString("Demo.Temperature"), 1), UaNodeId(UaString("Demo.Pressure"), 1),
                                     UaNodeId(1001, 1)},
                                    {OpcUaType_Int32, OpcUaType_Int32, OpcUaType_Int32});
    tree.udp = addUdpConnection(configuration, "Connection 1", 10, "opc.udp://239.0.0.1:4840");
    tree.group = tree.udp->addWriterGroup("Group 1", true, 100, 100.0, 1000.0, 0.0, 0.0, HeaderLayoutPeriodicFixed, 1472);
    tree.writer = tree.group->createDataSetWriter("Writer 1", true, 5, tree.dataSet);
    tree.writer2 = tree.group->createDataSetWriter("Writer 2", true, 7, tree.dataSet);
    tree.readerGroup = tree.udp->addReaderGroup("Readers", true, 1472);
    // Publisher id 10 repeats the one given to the UDP connection, so the reader is set up for
    // what that connection sends.
    tree.reader = tree.readerGroup->addDataSetReader("Reader 1", true, uint16Variant(10), tree.group->entry(),
                                                     tree.writer->entry(), 1000.0, 0.0, 0.0,
                                                     tree.dataSet->dataSetMetaData());
    tree.mqtt = configuration.addConnection(TransportMqttUadp);
    tree.mqtt->setName("Broker");
    configuration.setEnabled(true);
    return tree;
}

std::string tempDir()
{
    // A writable array, as mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/pubsub_objects_XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr)
    {
        ADD_FAILURE() << "mkdtemp failed";
        // The shared string is left alone on this path, so the tear-down does not delete /tmp
        // itself.
        return "/tmp";
    }
    if (s_environment->m_dir.empty())
    {
        s_environment->m_dir = dir;
        return dir;
    }
    // Dropping five characters takes off "/tmp/": /tmp/pubsub_objects_abc123 becomes
    // pubsub_objects_abc123 below the first directory.
    std::string sub = s_environment->m_dir + "/" + std::string(dir).substr(5);
    (void)std::rename(dir, sub.c_str());
    return sub;
}

std::vector<unsigned char> readBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string runCommand(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        status = -1;
        return output;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    {
        output.append(buffer, n);
    }
    // This is a wait status and not the bare exit code: on Linux an exit code of 1 arrives as 256.
    // Zero means success.
    status = pclose(pipe);
    return output;
}
