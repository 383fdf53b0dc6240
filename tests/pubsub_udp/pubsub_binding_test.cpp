// The binding of a tree to the embedded stack: initialisation, configuration and apply, stack
// handles found by name, and field queues handed to the writers when the stack starts.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <embeddedstack/ua_socket.h>

#include <embeddedstack/pubsub.h>
#include <pubsub/pubsubnetworkbackend.h>

#include "pubsub_test_util.h"
#include "udp_ports.h"

using namespace PubSubBase;

// The next n datagram sends would block, as with a full send buffer (which loopback does not show).
static std::atomic<int> blockedSends{0};

extern "C" ssize_t sendto(int fd, const void* data, size_t length, int flags, const sockaddr* to, socklen_t toLength)
{
    if (blockedSends > 0) {
        --blockedSends;
        errno = EAGAIN;
        return -1;
    }
    return static_cast<ssize_t>(syscall(SYS_sendto, fd, data, length, flags, to, toLength));
}

namespace {

const OpcUa_ByteString& raw(const UaByteString& blob)
{
    return *static_cast<const OpcUa_ByteString*>(blob);
}

// The sample tree on a port of this process's own: a started stack binds it.
void buildStartableSample(PubSubConfiguration& configuration)
{
    SampleTree tree = buildSample(configuration);
    const OpcUa_UInt16 port = freePort();
    ASSERT_NE(0, port);
    tree.udp->setAddressUrl(("opc.udp://239.0.0.1:" + std::to_string(port)).c_str());
}

// The startable sample tree as saved.
void saveStartableSample(UaByteString& blob)
{
    PubSubConfiguration built;
    ASSERT_NO_FATAL_FAILURE(buildStartableSample(built));
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
}

// The sample's one data set writer.
DataSetWriter* sampleWriter(const PubSubConfiguration& configuration)
{
    return configuration.connectionAt(0)->writerGroupAt(0)->dataSetWriterAt(0);
}

TEST(PubSubBinding, InitialiseTwiceAndEmptyContent)
{
    PubSubConfiguration configuration;
    PubSubResources* resources = configuration.resources();
    ASSERT_EQ(OpcUa_Good, resources->intitializeStack().statusCode());
    EXPECT_TRUE(resources->stackInitialized);
    EXPECT_NE(nullptr, resources->networkBackend(0));
    EXPECT_EQ(nullptr, resources->networkBackend(4));
    EXPECT_EQ(nullptr, resources->networkBackend(6));
    EXPECT_EQ(OpcUa_BadInvalidState, resources->intitializeStack().statusCode());
    const OpcUa_Byte bytes[] = {1, 0, 0x3E, 0x3C, 1};
    EXPECT_EQ(OpcUa_BadInvalidArgument, resources->configureStack(UaByteString(5, bytes), 5).statusCode());
    resources->clear();
    EXPECT_FALSE(resources->stackInitialized);
    EXPECT_EQ(OpcUa_Good, resources->intitializeStack().statusCode());
    resources->clear();
}

TEST(PubSubBinding, LoadedTreeFindsItsStackHandlesByName)
{
    UaByteString blob;
    ASSERT_NO_FATAL_FAILURE(saveStartableSample(blob));

    PubSubConfiguration configuration;
    ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), true).statusCode());
    EXPECT_NE(-1, configuration.stackHandle());
    PubSubConnection* udp = configuration.connectionAt(0);
    ASSERT_NE(nullptr, udp);
    EXPECT_NE(-1, udp->stackHandle());
    EXPECT_NE(nullptr, udp->networkBackend());
    WriterGroup* group = udp->writerGroupAt(0);
    EXPECT_NE(-1, group->stackHandle());
    DataSetWriter* first = group->dataSetWriterAt(0);
    DataSetWriter* second = group->dataSetWriterAt(1);
    EXPECT_NE(-1, first->stackHandle());
    EXPECT_NE(-1, second->stackHandle());
    EXPECT_NE(first->stackHandle(), second->stackHandle());
    EXPECT_NE(-1, udp->readerGroupAt(0)->dataSetReaderAt(0)->stackHandle());

    // Started, the stack hands each writer its field queue.
    ASSERT_EQ(OpcUa_Good, configuration.resources()->startStack().statusCode());
    EXPECT_EQ(3u, first->fieldCount());
    EXPECT_EQ(3u, second->fieldCount());
    EXPECT_EQ(nullptr, first->fieldItem(3));
    EXPECT_EQ(OpcUa_Good, configuration.resources()->stopStack().statusCode());

    // Without the stack nothing has a handle.
    PubSubConfiguration plain;
    ASSERT_EQ(OpcUa_Good, plain.loadConfiguration(raw(blob), false).statusCode());
    EXPECT_EQ(-1, plain.connectionAt(0)->stackHandle());
    EXPECT_EQ(-1, sampleWriter(plain)->stackHandle());
}

// Siblings of the same name (a file may hold them; renaming makes them), connections, groups,
// writers and readers, each bind to their own stack element: a lookup by name alone gave both the
// first one's handle (and registered the second object as its user data), and gave a disabled
// entry, which the stack does not hold, the handle of an enabled namesake.
TEST(PubSubBinding, SiblingsOfTheSameNameBindToTheirOwnElements)
{
    for (bool firstWriterEnabled : {true, false})
    {
        SCOPED_TRACE(firstWriterEnabled ? "both writers enabled" : "first writer disabled");
        PubSubConfiguration built;
        SampleTree tree = buildSample(built);
        tree.udp->setAddressUrl(("opc.udp://239.0.0.1:" + std::to_string(freePort())).c_str());
        tree.writer2->setName("Writer 1");
        tree.writer->setEnabled(firstWriterEnabled);
        DataSetReader* reader2 = tree.readerGroup->addDataSetReader("Reader 2", true, uint16Variant(10),
                                                                    tree.group->entry(), tree.writer2->entry(), 1000.0,
                                                                    0.0, 0.0, tree.dataSet->dataSetMetaData());
        ASSERT_NE(nullptr, reader2);
        reader2->setName("Reader 1");
        // A second UDP connection with the names of the first one's connection, group and writer.
        PubSubConnection* twin = addUdpConnection(
            built, "Connection 1", 11, "opc.udp://239.0.0.1:" + std::to_string(freePort()));
        WriterGroup* twinGroup =
            twin->addWriterGroup("Group 1", true, 101, 100.0, 1000.0, 0.0, 0.0, HeaderLayoutPeriodicFixed, 1472);
        ASSERT_NE(nullptr, twinGroup);
        ASSERT_NE(nullptr, twinGroup->createDataSetWriter("Writer 1", true, 9, tree.dataSet));
        UaByteString blob;
        ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());

        PubSubConfiguration configuration;
        ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), true).statusCode());
        PubSubConnection* udp = configuration.connectionAt(0);
        ASSERT_NE(nullptr, udp);
        WriterGroup* group = udp->writerGroupAt(0);
        ReaderGroup* readers = udp->readerGroupAt(0);
        ASSERT_EQ(2, group->dataSetWriterCount());
        ASSERT_EQ(2, readers->dataSetReaderCount());
        DataSetWriter* first = group->dataSetWriterAt(0);
        DataSetWriter* second = group->dataSetWriterAt(1);
        if (firstWriterEnabled)
        {
            EXPECT_NE(-1, first->stackHandle());
        }
        else
        {
            EXPECT_EQ(-1, first->stackHandle());
        }
        EXPECT_NE(-1, second->stackHandle());
        EXPECT_NE(first->stackHandle(), second->stackHandle());
        EXPECT_NE(-1, readers->dataSetReaderAt(0)->stackHandle());
        EXPECT_NE(-1, readers->dataSetReaderAt(1)->stackHandle());
        EXPECT_NE(readers->dataSetReaderAt(0)->stackHandle(), readers->dataSetReaderAt(1)->stackHandle());

        ASSERT_EQ(3, configuration.connectionCount());
        PubSubConnection* udp2 = configuration.connectionAt(2);
        EXPECT_NE(-1, udp->stackHandle());
        EXPECT_NE(-1, udp2->stackHandle());
        EXPECT_NE(udp->stackHandle(), udp2->stackHandle());
        EXPECT_NE(-1, udp2->writerGroupAt(0)->stackHandle());
        EXPECT_NE(group->stackHandle(), udp2->writerGroupAt(0)->stackHandle());
        EXPECT_NE(-1, udp2->writerGroupAt(0)->dataSetWriterAt(0)->stackHandle());

        // Started, each enabled writer gets the field queue of its own stack writer.
        ASSERT_EQ(OpcUa_Good, configuration.resources()->startStack().statusCode());
        EXPECT_EQ(firstWriterEnabled ? 3u : 0u, first->fieldCount());
        EXPECT_EQ(3u, second->fieldCount());
        EXPECT_EQ(OpcUa_Good, configuration.resources()->stopStack().statusCode());
    }
}

// The loop thread may not have entered when the stack is stopped: stop ends or refuses it.
TEST(PubSubBinding, StopRightAfterStart)
{
    UaByteString blob;
    ASSERT_NO_FATAL_FAILURE(saveStartableSample(blob));
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE(round);
        PubSubConfiguration configuration;
        ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), true).statusCode());
        ASSERT_EQ(OpcUa_Good, configuration.resources()->startStack().statusCode());
        EXPECT_EQ(OpcUa_Good, configuration.resources()->stopStack().statusCode());
    }
}

TEST(PubSubBinding, ApplyRefusedLoadsNothing)
{
    // The stack takes at most four connections.
    PubSubConfiguration built;
    for (int i = 0; i < 5; ++i)
    {
        PubSubConnection* connection = built.addConnection(TransportUdpUadp);
        connection->setName(("C" + std::to_string(i)).c_str());
        connection->setEnabled(true);
        connection->setPublisherId(uint16Variant(static_cast<OpcUa_UInt16>(i + 1)));
        connection->setAddressUrl("opc.udp://239.0.0.1:4840");
    }
    built.setEnabled(true);
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
    PubSubConfiguration configuration;
    EXPECT_EQ(OpcUa_BadNotSupported, configuration.loadConfiguration(raw(blob), true).statusCode());
    EXPECT_EQ(0, configuration.connectionCount());
    EXPECT_FALSE(configuration.resources()->stackInitialized);
    EXPECT_FALSE(configuration.resources()->isInitialized);
}


// The process has one embedded stack: a second tree loaded with it is refused, and the first keeps
// its applied stack, its backend's configuration and its start.
TEST(PubSubBinding, ASecondTreeWithTheStackLeavesTheFirstOne)
{
    UaByteString blob;
    ASSERT_NO_FATAL_FAILURE(saveStartableSample(blob));

    PubSubConfiguration first;
    ASSERT_EQ(OpcUa_Good, first.loadConfiguration(raw(blob), true).statusCode());
    ASSERT_EQ(PUBSUB_STATE_APPLIED, pubsub_state());
    const OpcUa_Int32 writerHandle = sampleWriter(first)->stackHandle();
    {
        PubSubConfiguration second;
        EXPECT_EQ(OpcUa_BadInvalidState, second.loadConfiguration(raw(blob), true).statusCode());
        EXPECT_FALSE(second.resources()->stackInitialized);
        EXPECT_EQ(0, second.connectionCount());
    }
    // Nor does a second configuration handed to the first tree's stack.
    EXPECT_EQ(OpcUa_BadInvalidState, first.resources()->configureStack(blob, 0).statusCode());
    EXPECT_EQ(PUBSUB_STATE_APPLIED, pubsub_state());
    EXPECT_EQ(&first, PubSubNetworkBackendUdp::configuration());
    EXPECT_EQ(writerHandle, sampleWriter(first)->stackHandle());
    ASSERT_EQ(OpcUa_Good, first.resources()->startStack().statusCode());
    EXPECT_EQ(3u, sampleWriter(first)->fieldCount());
    EXPECT_EQ(OpcUa_Good, first.resources()->stopStack().statusCode());
}

// A started tree that is loaded again, or destroyed, stops its stack first; the next load with the
// stack works.
TEST(PubSubBinding, ReloadAndDestroyWhileStarted)
{
    UaByteString blob;
    ASSERT_NO_FATAL_FAILURE(saveStartableSample(blob));
    {
        PubSubConfiguration configuration;
        ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), true).statusCode());
        ASSERT_EQ(OpcUa_Good, configuration.resources()->startStack().statusCode());
        ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), true).statusCode());
        EXPECT_FALSE(configuration.resources()->stackStarted);
        ASSERT_EQ(OpcUa_Good, configuration.resources()->startStack().statusCode());
        EXPECT_EQ(3u, sampleWriter(configuration)->fieldCount());
    }
    EXPECT_EQ(PUBSUB_STATE_UNINITIALIZED, pubsub_state());
    PubSubConfiguration again;
    ASSERT_EQ(OpcUa_Good, again.loadConfiguration(raw(blob), true).statusCode());
    ASSERT_EQ(OpcUa_Good, again.resources()->startStack().statusCode());
    EXPECT_EQ(OpcUa_Good, again.resources()->stopStack().statusCode());
}

// The stack passes from tree to tree: one that held it, let it go, and takes it again after another
// tree held it (and was destroyed meanwhile) runs it through its own UDP backend.
TEST(PubSubBinding, TheStackPassesBetweenTrees)
{
    UaByteString blob;
    ASSERT_NO_FATAL_FAILURE(saveStartableSample(blob));
    PubSubConfiguration first;
    ASSERT_EQ(OpcUa_Good, first.loadConfiguration(raw(blob), true).statusCode());
    ASSERT_EQ(OpcUa_Good, first.loadConfiguration(raw(blob), false).statusCode());
    for (bool destroyed : {false, true})
    {
        SCOPED_TRACE(destroyed ? "the other tree destroyed" : "the other tree still there");
        auto* other = new PubSubConfiguration();
        ASSERT_EQ(OpcUa_Good, other->loadConfiguration(raw(blob), true).statusCode());
        ASSERT_EQ(OpcUa_Good, other->loadConfiguration(raw(blob), false).statusCode());
        if (destroyed)
        {
            delete other;
            other = nullptr;
        }
        ASSERT_EQ(OpcUa_Good, first.loadConfiguration(raw(blob), true).statusCode());
        ASSERT_EQ(OpcUa_Good, first.resources()->startStack().statusCode());
        EXPECT_EQ(3u, sampleWriter(first)->fieldCount());
        delete other; // a tree without the stack goes while the stack runs
        EXPECT_EQ(OpcUa_Good, first.resources()->stopStack().statusCode());
        ASSERT_EQ(OpcUa_Good, first.loadConfiguration(raw(blob), false).statusCode());
    }
}

// Datagrams the UDP backend handed to a receive context's callback.
struct Received
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<int32_t, uint32_t>> calls; // result, length
};
Received s_received;

void onReceive(int32_t result, pubsub_backend_context* context)
{
    std::lock_guard<std::mutex> lock(s_received.mutex);
    s_received.calls.emplace_back(result, context->length);
    s_received.arrived.notify_all();
}

bool waitForReceives(size_t count)
{
    std::unique_lock<std::mutex> lock(s_received.mutex);
    return s_received.arrived.wait_for(lock, std::chrono::seconds(20), [&] { return s_received.calls.size() >= count; });
}

// The backend's contexts, driven as the stack drives them: the send contexts of one connection share
// its send socket until the last is cleared, a new one opens it again, and a receive context that is
// cleared takes no further callback (its pending receive ends with the socket's close).
TEST(PubSubUdpBackend, ContextsShareTheSocketsAndAClearedReceiveTakesNothing)
{
    UaByteString blob;
    ASSERT_NO_FATAL_FAILURE(saveStartableSample(blob));
    PubSubConfiguration configuration;
    ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), true).statusCode());
    PubSubConnection* connection = configuration.connectionAt(0);
    const auto connectionHandle = static_cast<pubsub_handle>(connection->stackHandle());
    const auto groupHandle = static_cast<pubsub_handle>(connection->writerGroupAt(0)->stackHandle());
    pubsub_backend_descriptor* backend = connection->networkBackend()->backendDescriptor();
    {
        std::lock_guard<std::mutex> lock(s_received.mutex);
        s_received.calls.clear();
    }
    auto open = [&](pubsub_backend_context& context, pubsub_handle object) {
        context = pubsub_backend_context{};
        context.object = object;
        context.connection = connectionHandle;
        context.length = 64;
        ASSERT_EQ(0, backend->init_context(&context));
        ASSERT_EQ(0, backend->alloc_buffer(&context));
        std::memset(context.data, 0x5A, 64);
    };
    pubsub_backend_context receive, first, second, third;
    open(receive, connectionHandle);
    EXPECT_EQ(UA_NET_PENDING, backend->start_receive(&receive, onReceive));
    open(first, groupHandle);
    open(second, groupHandle);
    EXPECT_EQ(0, backend->send(&first, 8));
    ASSERT_TRUE(waitForReceives(1));
    EXPECT_EQ(0, backend->clear_context(&first));
    EXPECT_EQ(UA_NET_PENDING, backend->start_receive(&receive, onReceive));
    EXPECT_EQ(0, backend->send(&second, 9)) << "the socket stays while a context uses it";
    ASSERT_TRUE(waitForReceives(2));
    EXPECT_EQ(0, backend->clear_context(&second));
    open(third, groupHandle);
    EXPECT_EQ(UA_NET_PENDING, backend->start_receive(&receive, onReceive));
    EXPECT_EQ(0, backend->send(&third, 10)) << "a new context opens the socket again";
    ASSERT_TRUE(waitForReceives(3));
    EXPECT_EQ(UA_NET_PENDING, backend->start_receive(&receive, onReceive));
    EXPECT_EQ(0, backend->clear_context(&receive));
    EXPECT_EQ(nullptr, receive.backend_ctx);
    EXPECT_EQ(0, backend->clear_context(&third));
    std::lock_guard<std::mutex> lock(s_received.mutex);
    const std::vector<std::pair<int32_t, uint32_t>> expected = {{0, 8}, {0, 9}, {0, 10}};
    EXPECT_EQ(expected, s_received.calls) << "nothing after the clear, not even the aborted receive";
}

// A send that would block fails at once: queued, nothing would ever complete it, and every later
// send of the context would wait behind it. The next send goes out.
TEST(PubSubUdpBackend, ASendThatWouldBlockFailsAndTheNextGoesOut)
{
    UaByteString blob;
    ASSERT_NO_FATAL_FAILURE(saveStartableSample(blob));
    PubSubConfiguration configuration;
    ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), true).statusCode());
    PubSubConnection* connection = configuration.connectionAt(0);
    pubsub_backend_descriptor* backend = connection->networkBackend()->backendDescriptor();
    {
        std::lock_guard<std::mutex> lock(s_received.mutex);
        s_received.calls.clear();
    }
    pubsub_backend_context receive{}, send{};
    receive.object = receive.connection = static_cast<pubsub_handle>(connection->stackHandle());
    send.object = static_cast<pubsub_handle>(connection->writerGroupAt(0)->stackHandle());
    send.connection = receive.connection;
    for (pubsub_backend_context* context : {&receive, &send})
    {
        context->length = 64;
        ASSERT_EQ(0, backend->init_context(context));
        ASSERT_EQ(0, backend->alloc_buffer(context));
    }
    EXPECT_EQ(UA_NET_PENDING, backend->start_receive(&receive, onReceive));
    blockedSends = 1;
    EXPECT_EQ(UA_EBADBUSY, backend->send(&send, 8));
    EXPECT_EQ(0, blockedSends.load());
    EXPECT_EQ(0, backend->send(&send, 9));
    ASSERT_TRUE(waitForReceives(1));
    EXPECT_EQ(0, backend->clear_context(&send));
    EXPECT_EQ(0, backend->clear_context(&receive));
    std::lock_guard<std::mutex> lock(s_received.mutex);
    const std::vector<std::pair<int32_t, uint32_t>> expected = {{0, 9}};
    EXPECT_EQ(expected, s_received.calls);
}

// Contexts the stack left set up when it is cleaned up go with the backend's shut-down: their records
// keep no pointer to them or to their data.
TEST(PubSubUdpBackend, ContextsLeftAtCleanupAreReleased)
{
    UaByteString blob;
    ASSERT_NO_FATAL_FAILURE(saveStartableSample(blob));
    pubsub_backend_context receive{}, send{};
    {
        PubSubConfiguration configuration;
        ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), true).statusCode());
        PubSubConnection* connection = configuration.connectionAt(0);
        pubsub_backend_descriptor* backend = connection->networkBackend()->backendDescriptor();
        receive.object = receive.connection = static_cast<pubsub_handle>(connection->stackHandle());
        send.object = static_cast<pubsub_handle>(connection->writerGroupAt(0)->stackHandle());
        send.connection = receive.connection;
        for (pubsub_backend_context* context : {&receive, &send})
        {
            context->length = 64;
            ASSERT_EQ(0, backend->init_context(context));
            ASSERT_EQ(0, backend->alloc_buffer(context));
        }
        EXPECT_EQ(UA_NET_PENDING, backend->start_receive(&receive, onReceive));
    }
    for (pubsub_backend_context* context : {&receive, &send})
    {
        EXPECT_EQ(nullptr, context->backend_ctx);
        EXPECT_EQ(nullptr, context->data);
    }
}

} // namespace
