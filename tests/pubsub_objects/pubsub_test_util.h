// Shared set-up of the PubSub object tests: a configuration built through the object API, file
// helpers and the node-opcua cross-check script.
#ifndef PUBSUB_TEST_UTIL_H
#define PUBSUB_TEST_UTIL_H

#include <string>
#include <vector>

#include <pubsub/pubsubgroups.h>
#include <pubsub/pubsubresources.h>

struct SampleTree
{
    PubSubBase::PublishedDataSet* dataSet = nullptr;
    PubSubBase::PubSubConnection* udp = nullptr;
    PubSubBase::WriterGroup* group = nullptr;
    PubSubBase::DataSetWriter* writer = nullptr;
    PubSubBase::DataSetWriter* writer2 = nullptr;
    PubSubBase::ReaderGroup* readerGroup = nullptr;
    PubSubBase::DataSetReader* reader = nullptr;
    PubSubBase::PubSubConnection* mqtt = nullptr;
};

// One data set of three Int32 fields, a UDP connection (publisher id UInt16 10) with a
// periodic-fixed writer group (id 100, writers 5 and 7) and a reader group whose reader is made
// from writer 5, and an MQTT connection.
SampleTree buildSample(PubSubBase::PubSubConfiguration& configuration);

// A data set of scalar fields, one published variable and built-in type each.
PubSubBase::PublishedDataSet* addScalarDataSet(PubSubBase::PubSubConfiguration& configuration, const char* name,
                                               const std::vector<std::string>& fields,
                                               const std::vector<UaNodeId>& variables,
                                               const std::vector<OpcUa_Byte>& types);
// An enabled UDP connection on 127.0.0.1.
PubSubBase::PubSubConnection* addUdpConnection(PubSubBase::PubSubConfiguration& configuration, const char* name,
                                               OpcUa_UInt16 publisherId, const std::string& url);

UaStringArray stringArray(const std::vector<std::string>& values);
UaVariant uint16Variant(OpcUa_UInt16 value);

// A fresh temporary directory (removed at exit).
std::string tempDir();
std::vector<unsigned char> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);
// stdout of a shell command; `status` gets its exit status.
std::string runCommand(const std::string& command, int& status);

#endif
