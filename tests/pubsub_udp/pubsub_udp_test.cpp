// End to end over loopback, multicast (opc.udp://239.0.0.1 on 127.0.0.1) and unicast
// (opc.udp://127.0.0.1): one process publishes, another subscribes with a reader made from the
// writer by addDataSetReader, and a node script decodes the same datagrams. Garbage, empty and
// oversized datagrams to the port come first; the subscriber still takes the valid messages after
// them. Publisher and subscriber also run in one process, and beside a plain socket on the port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <embeddedstack/pubsub.h>
#include <pubsub/pubsubnetworkbackend.h>

#include "pubsub_test_util.h"
#include "udp_ports.h"
#include "testpaths.h"

using namespace PubSubBase;

namespace {

// A child process whose stdout is read line by line.
class Child
{
public:
    explicit Child(const std::vector<std::string>& argv)
    {
        int fds[2];
        if (pipe(fds) != 0)
        {
            return;
        }
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> args;
            for (const std::string& a : argv)
            {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        m_fd = fds[0];
    }
    ~Child()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_fd >= 0)
        {
            close(m_fd);
        }
    }

    // The next line, or false when none came within the bound (or the output ended).
    bool readLine(std::string& line, int boundMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        for (;;)
        {
            const size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos)
            {
                line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_fd < 0)
            {
                return false;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            {
                continue;
            }
            char chunk[4096];
            const ssize_t n = read(m_fd, chunk, sizeof(chunk));
            if (n <= 0)
            {
                close(m_fd);
                m_fd = -1;
                continue;
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // Exit status after SIGTERM (or on its own), waiting without a limit.
    int stop()
    {
        if (m_pid <= 0)
        {
            return -1;
        }
        kill(m_pid, SIGTERM);
        return wait();
    }
    int wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_buffer;
};

// A plain socket bound to 127.0.0.1:port without SO_REUSEADDR; -1 when the bind fails.
// A plain socket on `address`:port without SO_REUSEADDR (a member of the group on 127.0.0.1 for
// a multicast address); -1 when the bind fails.
int plainSocket(const char* address, OpcUa_UInt16 port)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    ip_mreq group{};
    group.imr_multiaddr = a.sin_addr;
    inet_pton(AF_INET, "127.0.0.1", &group.imr_interface);
    if (s >= 0 && (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
                   (IN_MULTICAST(ntohl(a.sin_addr.s_addr)) &&
                    setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof(group)) != 0)))
    {
        close(s);
        return -1;
    }
    return s;
}

// Network message sequence numbers of the datagrams a plain socket gets from the test
// publisher (UInt16 publisher id, group header with writer group id and sequence number).
std::vector<unsigned> plainSequence(int s, int count)
{
    std::vector<unsigned> sequence;
    for (int i = 0; i < count; ++i)
    {
        pollfd p{s, POLLIN, 0};
        unsigned char data[1500];
        if (poll(&p, 1, 30000) <= 0)
        {
            break;
        }
        const ssize_t n = recv(s, data, sizeof(data), 0);
        if (n < 9 || data[0] != 0xF1 || data[1] != 0x01 || data[4] != 0x09)
        {
            ADD_FAILURE() << "not a message of the publisher, " << n << " bytes";
            continue;
        }
        sequence.push_back(static_cast<unsigned>(data[7] | (data[8] << 8)));
    }
    return sequence;
}

void expectConsecutive(const std::vector<unsigned>& sequence)
{
    for (size_t i = 1; i < sequence.size(); ++i)
    {
        EXPECT_EQ(static_cast<uint16_t>(sequence[i - 1] + 1), sequence[i]) << "message " << i;
    }
}

void sendHostile(OpcUa_UInt16 port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr loopback{};
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "239.0.0.1", &to.sin_addr);
    const std::string garbage = "\xF1\x07garbage that is no network message";
    const std::vector<char> oversized(4000, '\x61');
    sendto(s, garbage.data(), garbage.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    sendto(s, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    sendto(s, oversized.data(), oversized.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    close(s);
}

// Publisher and subscriber files: the subscriber's reader comes from the publisher's writer.
void writeConfigurations(const std::string& dir, const std::string& url)
{
    PubSubConfiguration publisher;
    PublishedDataSet* dataSet = addScalarDataSet(publisher, "Values", {"a", "b", "c"},
                                                 {UaNodeId(1, 1), UaNodeId(2, 1), UaNodeId(3, 1)},
                                                 {OpcUaType_Int32, OpcUaType_Int32, OpcUaType_Int32});
    PubSubConnection* out = addUdpConnection(publisher, "Publisher", 10, url);
    WriterGroup* group = out->addWriterGroup("Group", true, 100, 50.0, 1000.0, 0, 0, HeaderLayoutOther, 1472);
    ASSERT_NE(nullptr, group);
    UaUadpWriterGroupMessageValue message;
    ASSERT_EQ(OpcUa_Good, group->getUadpMessageSettings(message).statusCode());
    // PublisherId, GroupHeader, WriterGroupId, SequenceNumber, PayloadHeader.
    message.assignNetworkMessageContentMask(static_cast<OpcUa_UadpNetworkMessageContentMask>(0x67));
    ASSERT_EQ(OpcUa_Good, group->setUadpMessageSettings(message).statusCode());
    DataSetWriter* writer = group->createDataSetWriter("Writer", true, 5, dataSet);
    ASSERT_NE(nullptr, writer);
    publisher.setEnabled(true);
    ASSERT_EQ(OpcUa_Good, publisher.saveConfiguration(UaString((dir + "/pub.uabinary").c_str())).statusCode());

    PubSubConfiguration subscriber;
    PubSubConnection* in = addUdpConnection(subscriber, "Subscriber", 11, url);
    ReaderGroup* readers = in->addReaderGroup("Readers", true, 1472);
    DataSetReader* reader = readers->addDataSetReader("Reader", true, uint16Variant(10), group->entry(), writer->entry(),
                                                      5000.0, 0, 0, dataSet->dataSetMetaData());
    ASSERT_NE(nullptr, reader);
    subscriber.setEnabled(true);
    ASSERT_EQ(OpcUa_Good, subscriber.saveConfiguration(UaString((dir + "/sub.uabinary").c_str())).statusCode());
}

// The subscriber's lines: consecutive sequence numbers; each message holds one step (n, 2n, 3n)
// of the publisher, never an older one than the message before.
std::vector<unsigned> expectEveryMessage(Child& subscriber)
{
    std::vector<unsigned> sequence;
    std::string line;
    int lastA = 0;
    while (subscriber.readLine(line, 60000))
    {
        unsigned seq = 0;
        int a = 0;
        int b = 0;
        int c = 0;
        const int read = std::sscanf(line.c_str(), "message seq=%u values=%d,%d,%d", &seq, &a, &b, &c);
        // The first cycles may go out before the publisher wrote its first values.
        const bool empty = read == 1 && line.find("values=?,?,?") != std::string::npos && lastA == 0;
        EXPECT_TRUE(read == 4 || empty) << line;
        if (read == 4)
        {
            EXPECT_TRUE(a > 0 && b == 2 * a && c == 3 * a) << line;
            EXPECT_GE(a, lastA) << line;
            lastA = a;
        }
        if (!sequence.empty())
        {
            EXPECT_EQ(static_cast<uint16_t>(sequence.back() + 1), seq) << line;
        }
        sequence.push_back(seq);
    }
    EXPECT_GT(lastA, 0);
    return sequence;
}

TEST(PubSubUdp, PublisherToSubscriberOverLoopbackMulticast)
{
    const std::string dir = tempDir();
    const OpcUa_UInt16 port = freePort();
    ASSERT_NE(0, port);
    writeConfigurations(dir, "opc.udp://239.0.0.1:" + std::to_string(port));
    const int messages = 8;

    Child listener({"node", std::string(KESTROVA_SOURCE_DIR) + "/tests/pubsub_udp/uadp_listen.js", std::to_string(port),
                    std::to_string(messages), "60"});
    std::string line;
    ASSERT_TRUE(listener.readLine(line, 30000));
    ASSERT_EQ("ready", line);
    Child subscriber({PUBSUB_RUN, "subscribe", dir + "/sub.uabinary", std::to_string(messages), "60"});
    ASSERT_TRUE(subscriber.readLine(line, 30000));
    ASSERT_EQ("ready", line);

    sendHostile(port);
    Child publisher({PUBSUB_RUN, "publish", dir + "/pub.uabinary", "60"});
    ASSERT_TRUE(publisher.readLine(line, 30000));
    ASSERT_EQ("ready", line);

    const std::vector<unsigned> sequence = expectEveryMessage(subscriber);
    EXPECT_EQ(0, subscriber.wait());
    // It stops soon after the count; messages that arrive meanwhile are printed too.
    EXPECT_GE(sequence.size(), static_cast<size_t>(messages));
    EXPECT_EQ(0, publisher.stop());

    // node-opcua decodes the same datagrams: publisher id, group, writer and values.
    int decoded = 0;
    int errors = 0;
    bool valued = false;
    while (listener.readLine(line, 60000))
    {
        if (line.find("\"error\"") != std::string::npos)
        {
            ++errors; // the hostile datagrams
            continue;
        }
        ++decoded;
        EXPECT_NE(std::string::npos, line.find("\"publisherId\":{\"type\":5,\"value\":10}")) << line;
        EXPECT_NE(std::string::npos, line.find("\"writerGroupId\":100")) << line;
        // The first cycle may go out before the writer has a data set message.
        if (!valued && line.find("\"writerIds\":[]") != std::string::npos)
        {
            continue;
        }
        EXPECT_NE(std::string::npos, line.find("\"writerIds\":[5]")) << line;
        int a = 0;
        int b = 0;
        int c = 0;
        const size_t at = line.find("\"values\":[");
        ASSERT_NE(std::string::npos, at) << line;
        if (line.find("\"values\":[null,null,null]") != std::string::npos)
        {
            continue; // sent before the first values were written
        }
        ASSERT_EQ(3, std::sscanf(line.c_str() + at, "\"values\":[%d,%d,%d]", &a, &b, &c)) << line;
        EXPECT_TRUE(a > 0 && b == 2 * a && c == 3 * a) << line;
        valued = true;
    }
    EXPECT_EQ(0, listener.wait());
    EXPECT_EQ(messages, decoded);
    EXPECT_LE(errors, 3);
}

// Unicast between two processes: the publisher's socket leaves the port to the subscriber.
TEST(PubSubUdp, UnicastBetweenTwoProcesses)
{
    const std::string dir = tempDir();
    const OpcUa_UInt16 port = freeUnicastPort();
    ASSERT_NE(0, port);
    writeConfigurations(dir, "opc.udp://127.0.0.1:" + std::to_string(port));
    const int messages = 20;
    std::string line;
    Child subscriber({PUBSUB_RUN, "subscribe", dir + "/sub.uabinary", std::to_string(messages), "60"});
    ASSERT_TRUE(subscriber.readLine(line, 30000));
    ASSERT_EQ("ready", line);
    Child publisher({PUBSUB_RUN, "publish", dir + "/pub.uabinary", "60"});
    ASSERT_TRUE(publisher.readLine(line, 30000));
    ASSERT_EQ("ready", line);
    const std::vector<unsigned> sequence = expectEveryMessage(subscriber);
    EXPECT_EQ(0, subscriber.wait());
    EXPECT_GE(sequence.size(), static_cast<size_t>(messages));
    EXPECT_EQ(0, publisher.stop());
}

// A plain socket holding the port before the publisher starts, or taking it while it runs,
// gets every message, unicast and multicast: the publisher's own socket is not on that port.
TEST(PubSubUdp, PlainSocketOnThePortOfAPublisher)
{
    for (const char* address : {"127.0.0.1", "239.0.0.1"})
    {
        for (const bool socketFirst : {true, false})
        {
            SCOPED_TRACE(std::string(address) + (socketFirst ? ", socket first" : ", publisher first"));
            const std::string dir = tempDir();
            const OpcUa_UInt16 port = freeUnicastPort();
            ASSERT_NE(0, port);
            writeConfigurations(dir, "opc.udp://" + std::string(address) + ":" + std::to_string(port));
            int s = socketFirst ? plainSocket(address, port) : -1;
            Child publisher({PUBSUB_RUN, "publish", dir + "/pub.uabinary", "60"});
            std::string line;
            ASSERT_TRUE(publisher.readLine(line, 30000));
            ASSERT_EQ("ready", line);
            if (!socketFirst)
            {
                s = plainSocket(address, port);
            }
            ASSERT_GE(s, 0);
            const std::vector<unsigned> sequence = plainSequence(s, 20);
            close(s);
            EXPECT_EQ(20u, sequence.size());
            expectConsecutive(sequence);
            EXPECT_EQ(0, publisher.stop());
        }
    }
}

// Messages a reader stored, as (sequence number, values) lines.
class Collector : public DataSetReaderHook
{
public:
    void dataSetMessageReceived(DataSetReader* reader, const pubsub_dsm_context& header) override
    {
        std::vector<int> values;
        for (OpcUa_UInt32 i = 0; i < reader->fieldCount(); ++i)
        {
            ua_datavalue* value = pubsub_samplingitem_read(reader->fieldItem(i), nullptr);
            values.push_back(value != nullptr && value->value.type == UA_VT_INT32 ? value->value.value.i32 : 0);
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (values[0] == 0 && sequence.empty())
        {
            return; // sent before the first values were written
        }
        sequence.push_back(header.sequence_number);
        rows.push_back(values);
        arrived.notify_all();
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<unsigned> sequence;
    std::vector<std::vector<int>> rows;
};

// One connection publishing to its own address and a reader of that writer, in one process.
void addLoopback(PubSubConfiguration& configuration, const char* name, OpcUa_UInt16 publisherId, const std::string& url)
{
    PublishedDataSet* dataSet = addScalarDataSet(configuration, (std::string(name) + " values").c_str(), {"a", "b", "c"},
                                                 {UaNodeId(1, 1), UaNodeId(2, 1), UaNodeId(3, 1)},
                                                 {OpcUaType_Int32, OpcUaType_Int32, OpcUaType_Int32});
    PubSubConnection* connection = addUdpConnection(configuration, name, publisherId, url);
    WriterGroup* group = connection->addWriterGroup("Group", true, 100, 20.0, 1000.0, 0, 0, HeaderLayoutOther, 1472);
    ASSERT_NE(nullptr, group);
    UaUadpWriterGroupMessageValue message;
    ASSERT_EQ(OpcUa_Good, group->getUadpMessageSettings(message).statusCode());
    message.assignNetworkMessageContentMask(static_cast<OpcUa_UadpNetworkMessageContentMask>(0x67));
    ASSERT_EQ(OpcUa_Good, group->setUadpMessageSettings(message).statusCode());
    DataSetWriter* writer = group->createDataSetWriter("Writer", true, 5, dataSet);
    ASSERT_NE(nullptr, writer);
    ReaderGroup* readers = connection->addReaderGroup("Readers", true, 1472);
    ASSERT_NE(nullptr, readers->addDataSetReader("Reader", true, uint16Variant(publisherId), group->entry(),
                                                 writer->entry(), 5000.0, 0, 0, dataSet->dataSetMetaData()));
}

// Runs a loaded configuration whose connection `index` loops back, writing (n, 2n, 3n) as one
// update, until `count` messages came back: every one of them, each holding one step.
void expectLoopback(PubSubConfiguration& configuration, OpcUa_Int32 index, size_t count, bool hookAfterStart = false)
{
    PubSubConnection* connection = configuration.connectionAt(index);
    ASSERT_NE(nullptr, connection);
    DataSetWriter* writer = connection->writerGroupAt(0)->dataSetWriterAt(0);
    DataSetReader* reader = connection->readerGroupAt(0)->dataSetReaderAt(0);
    Collector collector;
    if (!hookAfterStart)
    {
        reader->setDataHook(&collector);
    }
    ASSERT_EQ(OpcUa_Good, configuration.resources()->startStack().statusCode());
    if (hookAfterStart)
    {
        reader->setDataHook(&collector);
    }
    ASSERT_EQ(3u, writer->fieldCount());
    const pubsub_handle handle = static_cast<pubsub_handle>(writer->stackHandle());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int step = 1; std::chrono::steady_clock::now() < end; ++step)
    {
        ASSERT_EQ(0, pubsub_fields_lock(handle));
        for (OpcUa_UInt32 i = 0; i < 3; ++i)
        {
            ua_datavalue* value = pubsub_samplingitem_begin_write(writer->fieldItem(i));
            ua_datavalue_clear(value);
            value->value.type = UA_VT_INT32;
            value->value.value.i32 = step * static_cast<int32_t>(i + 1);
            pubsub_samplingitem_commit(writer->fieldItem(i));
        }
        ASSERT_EQ(0, pubsub_fields_unlock(handle));
        std::unique_lock<std::mutex> lock(collector.mutex);
        if (collector.sequence.size() >= count)
        {
            break;
        }
        collector.arrived.wait_for(lock, std::chrono::milliseconds(5));
    }
    EXPECT_EQ(OpcUa_Good, configuration.resources()->stopStack().statusCode());
    reader->setDataHook(nullptr);
    EXPECT_GE(collector.sequence.size(), count);
    expectConsecutive(collector.sequence);
    for (const std::vector<int>& row : collector.rows)
    {
        EXPECT_TRUE(row[0] > 0 && row[1] == 2 * row[0] && row[2] == 3 * row[0])
            << row[0] << "," << row[1] << "," << row[2];
    }
}

const OpcUa_ByteString& raw(const UaByteString& blob)
{
    return *static_cast<const OpcUa_ByteString*>(blob);
}

// The built tree enabled, saved and loaded into configuration with the stack.
void loadWithStack(PubSubConfiguration& built, PubSubConfiguration& configuration)
{
    built.setEnabled(true);
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
    ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), true).statusCode());
}

TEST(PubSubUdp, PublisherAndSubscriberInOneProcess)
{
    const OpcUa_UInt16 unicast = freeUnicastPort();
    const OpcUa_UInt16 multicast = freePort();
    ASSERT_NE(0, unicast);
    ASSERT_NE(0, multicast);
    for (const std::string& url : {"opc.udp://127.0.0.1:" + std::to_string(unicast),
                                  "opc.udp://239.0.0.1:" + std::to_string(multicast)})
    {
        SCOPED_TRACE(url);
        PubSubConfiguration built;
        addLoopback(built, "Both", 10, url);
        built.setEnabled(true);
        UaByteString blob;
        ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
        PubSubConfiguration configuration;
        ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), true).statusCode());
        expectLoopback(configuration, 0, 30);
    }
}

// Stopped, the same loaded configuration starts again and publishes and receives as before.
TEST(PubSubUdp, StartedAgainAfterStop)
{
    const OpcUa_UInt16 port = freeUnicastPort();
    ASSERT_NE(0, port);
    PubSubConfiguration built;
    addLoopback(built, "Both", 10, "opc.udp://127.0.0.1:" + std::to_string(port));
    PubSubConfiguration configuration;
    ASSERT_NO_FATAL_FAILURE(loadWithStack(built, configuration));
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        expectLoopback(configuration, 0, 10);
    }
}

// The network interface may be named by its interface name as well as by its address.
TEST(PubSubUdp, InterfaceGivenByName)
{
    const OpcUa_UInt16 port = freePort();
    ASSERT_NE(0, port);
    PubSubConfiguration built;
    addLoopback(built, "Both", 10, "opc.udp://239.0.0.1:" + std::to_string(port));
    built.connectionAt(0)->setNetworkInterface("lo");
    PubSubConfiguration configuration;
    ASSERT_NO_FATAL_FAILURE(loadWithStack(built, configuration));
    ASSERT_EQ(OpcUa_Good, configuration.resources()->startStack().statusCode());
    EXPECT_TRUE(PubSubNetworkBackendUdp::addressErrors().empty());
    ASSERT_EQ(OpcUa_Good, configuration.resources()->stopStack().statusCode());
    expectLoopback(configuration, 0, 10);
}

// A reader's hook set while the stack runs gets the messages from then on.
TEST(PubSubUdp, HookSetWhileStarted)
{
    const OpcUa_UInt16 port = freeUnicastPort();
    ASSERT_NE(0, port);
    PubSubConfiguration built;
    addLoopback(built, "Both", 10, "opc.udp://127.0.0.1:" + std::to_string(port));
    PubSubConfiguration configuration;
    ASSERT_NO_FATAL_FAILURE(loadWithStack(built, configuration));
    expectLoopback(configuration, 0, 10, true);
}

// The started stack keeps calling back the objects it was given: a connection removed from the
// tree and saved while the stack runs still publishes and receives through them until the stop.
TEST(PubSubUdp, ObjectsRemovedWhileStartedServeTheStackUntilItStops)
{
    const OpcUa_UInt16 port = freeUnicastPort();
    ASSERT_NE(0, port);
    PubSubConfiguration built;
    addLoopback(built, "Both", 10, "opc.udp://127.0.0.1:" + std::to_string(port));
    PubSubConfiguration configuration;
    ASSERT_NO_FATAL_FAILURE(loadWithStack(built, configuration));
    PubSubConnection* connection = configuration.connectionAt(0);
    DataSetWriter* writer = connection->writerGroupAt(0)->dataSetWriterAt(0);
    DataSetReader* reader = connection->readerGroupAt(0)->dataSetReaderAt(0);
    const pubsub_handle handle = static_cast<pubsub_handle>(writer->stackHandle());
    Collector collector;
    reader->setDataHook(&collector);
    ASSERT_EQ(OpcUa_Good, configuration.resources()->startStack().statusCode());
    ASSERT_EQ(OpcUa_Good, configuration.removeConnection(connection).statusCode());
    UaByteString saved;
    ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode());
    EXPECT_EQ(0, configuration.connectionCount());

    ASSERT_EQ(3u, writer->fieldCount());
    EXPECT_EQ(UaString("Writer"), writer->name());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int step = 1; std::chrono::steady_clock::now() < end; ++step)
    {
        ASSERT_EQ(0, pubsub_fields_lock(handle));
        for (OpcUa_UInt32 i = 0; i < 3; ++i)
        {
            ua_datavalue* value = pubsub_samplingitem_begin_write(writer->fieldItem(i));
            ua_datavalue_clear(value);
            value->value.type = UA_VT_INT32;
            value->value.value.i32 = step * static_cast<int32_t>(i + 1);
            pubsub_samplingitem_commit(writer->fieldItem(i));
        }
        ASSERT_EQ(0, pubsub_fields_unlock(handle));
        std::unique_lock<std::mutex> lock(collector.mutex);
        if (collector.sequence.size() >= 10)
        {
            break;
        }
        collector.arrived.wait_for(lock, std::chrono::milliseconds(5));
    }
    EXPECT_EQ(OpcUa_Good, configuration.resources()->stopStack().statusCode());
    reader->setDataHook(nullptr);
    EXPECT_GE(collector.sequence.size(), 10u);
    EXPECT_EQ(UaString("Reader"), reader->name());
}

// A start refused because the subscriber's port is taken leaves the configuration loaded: once the
// port is free it starts, and its reader still gets what its writer sends.
TEST(PubSubUdp, StartRefusedOnATakenPortThenStarts)
{
    const OpcUa_UInt16 port = freeUnicastPort();
    ASSERT_NE(0, port);
    PubSubConfiguration built;
    addLoopback(built, "Both", 10, "opc.udp://127.0.0.1:" + std::to_string(port));
    PubSubConfiguration configuration;
    ASSERT_NO_FATAL_FAILURE(loadWithStack(built, configuration));
    const int taken = plainSocket("127.0.0.1", port);
    ASSERT_GE(taken, 0);
    EXPECT_EQ(OpcUa_BadInvalidState, configuration.resources()->startStack().statusCode());
    close(taken);
    expectLoopback(configuration, 0, 10);
}

// Host names resolve at start; one that does not is named in an error, its connection stays
// idle and the rest of the configuration runs.
TEST(PubSubUdp, HostNamesResolvedAtStart)
{
    const OpcUa_UInt16 port = freeUnicastPort();
    ASSERT_NE(0, port);
    PubSubConfiguration built;
    // Two empty labels: refused by the resolver itself, no name server is asked.
    addLoopback(built, "Nowhere", 11, "opc.udp://no..such..host:" + std::to_string(port));
    addLoopback(built, "Local", 10, "opc.udp://localhost:" + std::to_string(port));
    PubSubConfiguration configuration;
    ASSERT_NO_FATAL_FAILURE(loadWithStack(built, configuration));
    expectLoopback(configuration, 1, 10);
    const std::vector<std::string> errors = PubSubNetworkBackendUdp::addressErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("'no..such..host'")) << errors[0];
    EXPECT_NE(std::string::npos, errors[0].find("'Nowhere'")) << errors[0];
}

TEST(PubSubUdp, UrlParsing)
{
    struct Case
    {
        const char* url;
        bool ok;
        const char* host;
        OpcUa_UInt16 port;
    };
    const Case cases[] = {
        {"opc.udp://239.0.0.1:4840", true, "239.0.0.1", 4840},
        {"opc.udp://239.0.0.1", true, "239.0.0.1", 4840},
        {"opc.udp://10.1.2.3:65535", true, "10.1.2.3", 65535},
        {"opc.udp://239.0.0.1:48x0", false, "", 0},
        {"opc.udp://239.0.0.1:0", false, "", 0},
        {"opc.udp://239.0.0.1:-1", false, "", 0},
        {"opc.udp://239.0.0.1:65536", false, "", 0},
        {"opc.udp://239.0.0.1:", false, "", 0},
        {"opc.tcp://239.0.0.1:4840", false, "", 0},
        {"opc.udp://", false, "", 0},
        {"opc.udp://a-host-name-that-is-far-too-long-for-the-backend-0123456789:4840", false, "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        char host[48] = "";
        OpcUa_UInt16 port = 0;
        EXPECT_EQ(c.ok, PubSubNetworkBackendUdp::parseUrl(c.url, host, sizeof(host), port));
        if (c.ok)
        {
            EXPECT_STREQ(c.host, host);
            EXPECT_EQ(c.port, port);
        }
    }
}

} // namespace

// Where each writer's data set message begins in the datagrams a group sends with a payload header
// (a header of 9 bytes before it, mask 0x67, UInt16 publisher id): the place the group computes
// for the writer, which readers of that place take their fields from.
TEST(PubSubUdp, ComputedPlacesMatchTheSentPayloadHeader)
{
    struct Case
    {
        const char* name;
        OpcUa_Int32 ordering;
        OpcUa_UInt32 maxMessageSize;
    };
    // Three writers whose messages take 40 bytes each. Ordering 2 sends one per network message;
    // ordering 1 with room for two puts the third in a network message of its own.
    const Case cases[] = {{"one writer per network message", 2, 1472}, {"two and one", 1, 9 + 1 + 4 + 4 + 80}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const OpcUa_UInt16 port = freeUnicastPort();
        ASSERT_NE(0, port);
        PubSubConfiguration built;
        PublishedDataSet* dataSet = addScalarDataSet(built, "Values", {"a", "b", "c"},
                                                     {UaNodeId(1, 1), UaNodeId(2, 1), UaNodeId(3, 1)},
                                                     {OpcUaType_Int32, OpcUaType_Int32, OpcUaType_Int32});
        PubSubConnection* out = addUdpConnection(built, "Publisher", 10, "opc.udp://127.0.0.1:" + std::to_string(port));
        WriterGroup* group =
            out->addWriterGroup("Group", true, 100, 20.0, 1000.0, 0, 0, HeaderLayoutOther, c.maxMessageSize);
        ASSERT_NE(nullptr, group);
        UaUadpWriterGroupMessageValue message;
        ASSERT_EQ(OpcUa_Good, group->getUadpMessageSettings(message).statusCode());
        message.assignNetworkMessageContentMask(static_cast<OpcUa_UadpNetworkMessageContentMask>(0x67));
        message.assignDataSetOrdering(static_cast<OpcUa_DataSetOrderingType>(c.ordering));
        ASSERT_EQ(OpcUa_Good, group->setUadpMessageSettings(message).statusCode());
        for (OpcUa_UInt16 id : {1, 2, 3})
        {
            DataSetWriter* writer = group->createDataSetWriter(("W" + std::to_string(id)).c_str(), true, id, dataSet);
            ASSERT_NE(nullptr, writer);
            UaUadpDataSetWriterMessageValue settings;
            ASSERT_EQ(OpcUa_Good, writer->getUadpMessageSettings(settings).statusCode());
            settings.assignConfiguredSize(40);
            ASSERT_EQ(OpcUa_Good, writer->setUadpMessageSettings(settings).statusCode());
        }
        std::map<OpcUa_UInt16, std::pair<OpcUa_UInt16, OpcUa_UInt16>> places; // writer id: number, offset
        for (OpcUa_Int32 i = 0; i < 3; ++i)
        {
            DataSetWriter* writer = group->dataSetWriterAt(i);
            OpcUa_UInt16 number = 0;
            OpcUa_UInt16 offset = 0;
            ASSERT_EQ(OpcUa_Good, group->dataSetMessagePosition(writer, number, offset).statusCode());
            places[writer->dataSetWriterId()] = {number, offset};
            UaUadpDataSetWriterMessageValue settings;
            writer->getUadpMessageSettings(settings);
            settings.assignNetworkMessageNumber(number);
            settings.assignDataSetOffset(offset);
            ASSERT_EQ(OpcUa_Good, writer->setUadpMessageSettings(settings).statusCode());
        }
        built.setEnabled(true);
        UaByteString blob;
        ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
        PubSubConfiguration configuration;
        ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), true).statusCode());
        const int s = plainSocket("127.0.0.1", port);
        ASSERT_GE(s, 0);
        ASSERT_EQ(OpcUa_Good, configuration.resources()->startStack().statusCode());
        std::map<OpcUa_UInt16, OpcUa_UInt32> seen; // writer id: where its message began
        for (int i = 0; i < 300 && seen.size() < 3; ++i)
        {
            pollfd p{s, POLLIN, 0};
            unsigned char data[1500];
            if (poll(&p, 1, 30000) <= 0)
            {
                break;
            }
            const ssize_t n = recv(s, data, sizeof(data), 0);
            ASSERT_GE(n, 12);
            ASSERT_EQ(0xF1, data[0]);
            const OpcUa_UInt32 count = data[9];
            const OpcUa_UInt32 start = 10 + 2 * count + (count > 1 ? 2 * count : 0);
            ASSERT_GE(count, 1u);
            ASSERT_LE(10 + 2 * count, static_cast<OpcUa_UInt32>(n));
            OpcUa_UInt32 at = start;
            for (OpcUa_UInt32 k = 0; k < count; ++k)
            {
                const OpcUa_UInt16 id = static_cast<OpcUa_UInt16>(data[10 + 2 * k] | (data[11 + 2 * k] << 8));
                seen[id] = at;
                at += count > 1 ? static_cast<OpcUa_UInt32>(data[10 + 2 * count + 2 * k] |
                                                           (data[11 + 2 * count + 2 * k] << 8))
                                : 0;
            }
        }
        EXPECT_EQ(OpcUa_Good, configuration.resources()->stopStack().statusCode());
        close(s);
        ASSERT_EQ(3u, seen.size());
        for (const auto& place : places)
        {
            SCOPED_TRACE("writer " + std::to_string(place.first));
            EXPECT_EQ(seen[place.first], place.second.second);
        }
        if (c.ordering == 1)
        {
            EXPECT_EQ(1, places[2].first);
            EXPECT_EQ(2, places[3].first);
        }
    }
}
