// End to end over loopback multicast (opc.udp://239.0.0.1 on 127.0.0.1): one process publishes,
// another subscribes with a reader made from the writer by createDataSetReader, and a node
// script decodes the same datagrams. Garbage, empty and oversized datagrams to the port come
// first; the subscriber still takes the valid messages after them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pubsub/pubsubnetworkbackend.h>

#include "pubsub_test_util.h"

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

// A UDP port held for this process: the socket stays bound (without SO_REUSEADDR while binding, so
// nobody else's port 0 bind gets the port; with it afterwards, so the receivers can share it).
OpcUa_UInt16 freePort()
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    socklen_t length = sizeof(a);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    {
        if (s >= 0)
            close(s);
        return 0;
    }
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    return ntohs(a.sin_port);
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
void writeConfigurations(const std::string& dir, OpcUa_UInt16 port)
{
    const std::string url = "opc.udp://239.0.0.1:" + std::to_string(port);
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

TEST(PubSubUdp, PublisherToSubscriberOverLoopbackMulticast)
{
    const std::string dir = tempDir();
    const OpcUa_UInt16 port = freePort();
    ASSERT_NE(0, port);
    writeConfigurations(dir, port);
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

    // The subscriber: consecutive sequence numbers; each field holds a value the publisher wrote
    // and never goes back. Fields are sampled one by one, so a message may mix adjacent steps.
    std::vector<unsigned> sequence;
    int lastA = 0;
    int lastB = 0;
    int lastC = 0;
    while (subscriber.readLine(line, 60000))
    {
        unsigned seq = 0;
        int a = 0;
        int b = 0;
        int c = 0;
        const int read = std::sscanf(line.c_str(), "message seq=%u values=%d,%d,%d", &seq, &a, &b, &c);
        // The first cycles may go out before the publisher wrote its first values.
        const bool empty = read == 1 && line.find("values=?,?,?") != std::string::npos && lastA == 0;
        ASSERT_TRUE(read == 4 || empty) << line;
        if (empty)
        {
            sequence.push_back(seq);
            continue;
        }
        EXPECT_TRUE(a > 0 && b > 0 && b % 2 == 0 && c > 0 && c % 3 == 0) << line;
        EXPECT_GE(a, lastA) << line;
        EXPECT_GE(b, lastB) << line;
        EXPECT_GE(c, lastC) << line;
        lastA = a;
        lastB = b;
        lastC = c;
        if (!sequence.empty())
        {
            EXPECT_EQ(static_cast<uint16_t>(sequence.back() + 1), seq) << line;
        }
        sequence.push_back(seq);
    }
    EXPECT_EQ(0, subscriber.wait());
    // It stops soon after the count; messages that arrive meanwhile are printed too.
    EXPECT_GE(sequence.size(), static_cast<size_t>(messages));
    EXPECT_GT(lastA, 0);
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
        // The stack samples each field on its own: check each value's form, not that they match.
        EXPECT_TRUE(a > 0 && b > 0 && b % 2 == 0 && c > 0 && c % 3 == 0) << line;
        valued = true;
    }
    EXPECT_EQ(0, listener.wait());
    EXPECT_EQ(messages, decoded);
    EXPECT_LE(errors, 3);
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
