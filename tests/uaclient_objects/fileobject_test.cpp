// The file object against files of the test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include <uaclient/uafileobject.h>
#include "objects_fixture.h"
#include "sessionstatuslog.h"

using namespace objectstest;

namespace {

// Runs UaFileObject against a live test server and checks two sides of each step: the status and
// data the object hands back, and what the server saw, taken from its call log or from data.bin on
// disk. The server and its directories are shared by the suite, while each test gets a new session
// and the node of the same file. Because data.bin outlives a test, a test that checks content
// writes it first. File objects hold a plain session pointer, so they are normally destroyed
// before TearDown disconnects.
class FileObjectTest : public ::testing::Test
{
protected:
    // The directory has to exist before the setup is built, since its path is passed to the server
    // as an argument. A failed start leaves a null server, which SetUp reports for each test.
    static void SetUpTestSuite()
    {
        initStack();
        filesDir = new std::string(makeTempDir("kestrova-objects-files"));
        setup = new ServerSetup{{"server_objects.js"}, {"files-dir=" + *filesDir, "config-access=open"}, "", {}};
        server = startServer(*setup).release();
    }
    static void TearDownTestSuite()
    {
        // The server goes first so that it no longer uses the directories being removed. The
        // strings are freed last because the rm command is built from them.
        delete server;
        server = nullptr;
        std::system(("rm -rf '" + *filesDir + "' '" + setup->pkiDir + "'").c_str());
        delete filesDir;
        delete setup;
    }

    void SetUp() override
    {
        // A failed ASSERT here ends SetUp and gtest skips the test body, but TearDown still runs.
        ASSERT_TRUE(server);
        session = connectPlain(server->endpointUrl());
        ASSERT_TRUE(session->isServerConnected());
        file = serverNode(*session, "Objects.File");
    }
    void TearDown() override
    {
        // Null when SetUp stopped before connecting, or when a test destroyed the session itself.
        if (session)
        {
            disconnect(*session);
        }
    }

    // Tests take the size of this log as a mark and later ask callLogSince for the entries added
    // after it.
    std::vector<std::string> log() { return callLog(*session); }

    static std::string* filesDir;
    static ServerSetup* setup;
    static kestrova::test::TestServer* server;
    std::unique_ptr<UaSession> session;
    UaNodeId file;
    ServiceSettings settings;
};

std::string* FileObjectTest::filesDir = nullptr;
ServerSetup* FileObjectTest::setup = nullptr;
kestrova::test::TestServer* FileObjectTest::server = nullptr;

// The same seed gives the same bytes on each run, so a failure can be repeated. The length is
// passed explicitly, so zero bytes within the data do not cut it short.
UaByteString randomBytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
    {
        c = (char)(generator() & 0xFF);
    }
    return UaByteString((OpcUa_Int32)bytes.size(), (const OpcUa_Byte*)bytes.data());
}

TEST_F(FileObjectTest, WrittenAndReadInChunksTheBytesMatch)
{
    const UaByteString content = randomBytes(100000, 7);
    {
        UaFileObject object(session.get());
        ASSERT_TRUE(object.open(settings, file, UaFileObject::OpenMode_Write | UaFileObject::OpenMode_EraseExisting)
                        .isGood());
        // Offsets 0, 40000 and 80000 give chunks of 40000, 40000 and 20000 bytes, so the last,
        // shorter write is covered too.
        for (OpcUa_Int32 offset = 0; offset < content.length(); offset += 40000)
        {
            const OpcUa_Int32 length = std::min<OpcUa_Int32>(40000, content.length() - offset);
            UaByteString chunk(length, content.data() + offset);
            ASSERT_TRUE(object.write(settings, chunk).isGood());
            // The caller keeps its bytes.
            EXPECT_EQ(length, chunk.length());
        }
        // Closed before the file is compared on disk, so the check does not depend on data the
        // server may still hold back for an open handle.
        ASSERT_TRUE(object.close(settings).isGood());
    }
    // The server's file holds exactly what was written.
    EXPECT_EQ(bytesOf(content), readText(*filesDir + "/data.bin"));

    UaFileObject object(session.get());
    ASSERT_TRUE(object.open(settings, file, UaFileObject::OpenMode_Read).isGood());
    EXPECT_NE(0u, object.fileHandle());
    EXPECT_TRUE(object.fileNodeId() == file);
    std::string received;
    int reads = 0;
    // The end of the file shows as a good read without bytes, not as an error. The length test
    // includes negative values because a null byte string may report -1.
    for (;;)
    {
        UaByteString chunk;
        ASSERT_TRUE(object.read(settings, 7000, chunk).isGood());
        ASSERT_LE(chunk.length(), 7000);
        if (chunk.length() <= 0)
        {
            break;
        }
        received += bytesOf(chunk);
        ++reads;
    }
    // 14 full reads of 7000 bytes give 98000, and one more brings the remaining 2000. The empty
    // read that ends the loop is not counted.
    EXPECT_EQ(15, reads);
    EXPECT_EQ(bytesOf(content), received);
    EXPECT_TRUE(object.close(settings).isGood());
    // Handle 0 is how an object reports that it has no open file.
    EXPECT_EQ(0u, object.fileHandle());
}

// Calls that the object's own state forbids are refused without a request.
TEST_F(FileObjectTest, StateErrorsAreRefusedLocally)
{
    UaFileObject object(session.get());
    UaByteString data(3, (const OpcUa_Byte*)"abc");
    const size_t before = log().size();
    EXPECT_EQ(OpcUa_BadInvalidState, object.read(settings, 10, data).statusCode());
    // A refused read must leave the caller's buffer as it was, which is why it was filled
    // beforehand.
    EXPECT_EQ("abc", bytesOf(data));
    EXPECT_EQ(OpcUa_BadInvalidState, object.write(settings, data).statusCode());
    EXPECT_EQ(OpcUa_BadInvalidState, object.close(settings).statusCode());
    EXPECT_TRUE(callLogSince(*session, before).empty());

    ASSERT_TRUE(object.open(settings, file, UaFileObject::OpenMode_Read).isGood());
    const OpcUa_UInt32 handle = object.fileHandle();
    EXPECT_EQ(OpcUa_BadInvalidState, object.open(settings, file, UaFileObject::OpenMode_Read).statusCode());
    EXPECT_EQ(handle, object.fileHandle());
    // The mark dates from before the refused calls, so this single entry also proves that the
    // second open sent nothing.
    EXPECT_EQ(std::vector<std::string>({"Open File 1"}), callLogSince(*session, before));
}

TEST_F(FileObjectTest, ServerErrorsReachTheCaller)
{
    UaFileObject object(session.get());
    // Open for writing of a file that is not writable; the object stays closed.
    EXPECT_EQ(OpcUa_BadNotWritable,
              object.open(settings, serverNode(*session, "Objects.ReadOnlyFile"), UaFileObject::OpenMode_Write)
                  .statusCode());
    // The local refusal shows that the failed open left no handle behind.
    EXPECT_EQ(OpcUa_BadInvalidState, object.close(settings).statusCode());
    // A mode with unknown bits.
    EXPECT_EQ(OpcUa_BadInvalidArgument, object.open(settings, file, 0x10).statusCode());
    // An unknown node.
    EXPECT_EQ(OpcUa_BadNodeIdUnknown,
              object.open(settings, serverNode(*session, "Objects.NoSuchFile"), UaFileObject::OpenMode_Read)
                  .statusCode());

    // Reading a file opened for writing only: the server's refusal, the object stays open.
    ASSERT_TRUE(object.open(settings, file, UaFileObject::OpenMode_Write | UaFileObject::OpenMode_Append).isGood());
    UaByteString data(3, (const OpcUa_Byte*)"old");
    EXPECT_EQ(OpcUa_BadInvalidState, object.read(settings, 10, data).statusCode());
    // The error came from the server this time, yet the buffer is still untouched.
    EXPECT_EQ("old", bytesOf(data));
    // A second writer is refused while the first one has the file.
    UaFileObject second(session.get());
    EXPECT_EQ(OpcUa_BadInvalidState, second.open(settings, file, UaFileObject::OpenMode_Write).statusCode());
    // Succeeds only if neither the refused read nor the second writer's attempt disturbed the
    // first handle.
    EXPECT_TRUE(object.close(settings).isGood());
}

TEST_F(FileObjectTest, AnswersThatBreakTheMethodDefinitionAreRefused)
{
    // One faulty node of the server and the status expected from it. When open is expected to
    // fail, readStatus is not used and stays 0.
    struct Case
    {
        const char* fault;
        OpcUa_StatusCode openStatus;
        OpcUa_StatusCode readStatus; // when open succeeded
    };
    // The read faults let open succeed and break the later answer; the open faults break the first
    // one. An uncertain status is not good either, so that open counts as failed although the
    // server did answer.
    const Case cases[] = {
        {"read-int32", OpcUa_Good, OpcUa_BadStructureMissing},
        {"read-array", OpcUa_Good, OpcUa_BadStructureMissing},
        {"read-two-outputs", OpcUa_Good, OpcUa_BadStructureMissing},
        {"open-two-outputs", OpcUa_BadStructureMissing, 0},
        {"open-no-output", OpcUa_BadStructureMissing, 0},
        {"open-uncertain", OpcUa_UncertainNotAllNodesAvailable, 0},
        {"open-string-handle", OpcUa_BadOutOfRange, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fault);
        UaNodeId node = serverNode(*session, (std::string("Objects.Fault.") + c.fault).c_str());
        UaFileObject object(session.get());
        UaStatus status = object.open(settings, node, UaFileObject::OpenMode_Read);
        // In this table BadOutOfRange stands for any bad status: the test does not fix which code
        // a handle of the wrong type yields.
        if (c.openStatus == OpcUa_BadOutOfRange)
        {
            EXPECT_TRUE(status.isBad()) << status.displayText().utf8Text();
        }
        else
        {
            EXPECT_EQ(c.openStatus, status.statusCode()) << status.displayText().utf8Text();
        }
        UaByteString data(4, (const OpcUa_Byte*)"keep");
        if (status.isGood())
        {
            EXPECT_EQ(c.readStatus, object.read(settings, 100, data).statusCode());
            EXPECT_EQ("keep", bytesOf(data));
            // A malformed read answer does not cost the object its handle, so a normal close still
            // works.
            EXPECT_TRUE(object.close(settings).isGood());
        }
        else
        {
            // A failed open leaves the object closed.
            EXPECT_EQ(0u, object.fileHandle());
            EXPECT_EQ(OpcUa_BadInvalidState, object.read(settings, 100, data).statusCode());
        }
    }
}

TEST_F(FileObjectTest, DestroyingAnOpenObjectClosesItOnce)
{
    // The inner scope runs the destructor before the log is read; otherwise its Close would not be
    // there yet.
    size_t before = log().size();
    {
        UaFileObject object(session.get());
        ASSERT_TRUE(object.open(settings, file, UaFileObject::OpenMode_Read).isGood());
    }
    std::vector<std::string> calls = callLogSince(*session, before);
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("Open File 1", calls[0]);
    // Only the first word is compared, because the entry also carries the handle, which differs
    // from open to open.
    EXPECT_EQ("Close", words(calls[1])[0]);

    before = log().size();
    {
        UaFileObject object(session.get());
        ASSERT_TRUE(object.open(settings, file, UaFileObject::OpenMode_Read).isGood());
        ASSERT_TRUE(object.close(settings).isGood());
    }
    // One Open and one Close: after an explicit close the destructor adds no third call.
    EXPECT_EQ(2u, callLogSince(*session, before).size());
}

TEST_F(FileObjectTest, AttachedObjectWorksOnTheOtherObjectsHandle)
{
    // Written straight to disk, so the content does not depend on which tests ran before.
    writeFile(*filesDir + "/data.bin", UaByteString(11, (const OpcUa_Byte*)"hello world"));
    UaFileObject opener(session.get());
    ASSERT_TRUE(opener.open(settings, file, UaFileObject::OpenMode_Read).isGood());

    UaFileObject attached(session.get());
    // No Open is sent for this object; node and handle are enough for it to read and close.
    attached.attachToOpenFile(opener.fileNodeId(), opener.fileHandle());
    UaByteString data;
    ASSERT_TRUE(attached.read(settings, 5, data).isGood());
    EXPECT_EQ("hello", bytesOf(data));
    ASSERT_TRUE(attached.close(settings).isGood());
    // The handle is gone on the server: the opener's close is refused there and it stays open.
    EXPECT_EQ(OpcUa_BadInvalidArgument, opener.close(settings).statusCode());
    EXPECT_NE(0u, opener.fileHandle());
    // Replaces the stale handle with 0, the closed state, before the opener is destroyed.
    opener.attachToOpenFile(UaNodeId(), 0);
}

// Attaching an object that holds an open handle to another one closes the old handle first, so it
// does not stay open on the server; attaching to the handle it already holds sends nothing.
TEST_F(FileObjectTest, AttachingOverAnOpenFileClosesTheOldHandle)
{
    UaFileObject first(session.get());
    UaFileObject second(session.get());
    ASSERT_TRUE(first.open(settings, file, UaFileObject::OpenMode_Read).isGood());
    ASSERT_TRUE(second.open(settings, file, UaFileObject::OpenMode_Read).isGood());
    const OpcUa_UInt32 oldHandle = first.fileHandle();
    const OpcUa_UInt32 newHandle = second.fileHandle();
    // Two readers may have the file open together, each with its own handle. Equal handles would
    // make the attach below prove nothing.
    ASSERT_NE(oldHandle, newHandle);

    size_t before = log().size();
    first.attachToOpenFile(file, newHandle);
    std::vector<std::string> calls = callLogSince(*session, before);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("Close File " + std::to_string(oldHandle), calls[0]);
    EXPECT_EQ(newHandle, first.fileHandle());

    before = log().size();
    // Closing here as well would destroy the very handle being attached; the read below shows it
    // is still alive.
    first.attachToOpenFile(file, newHandle);
    EXPECT_TRUE(callLogSince(*session, before).empty());
    UaByteString data;
    EXPECT_TRUE(first.read(settings, 5, data).isGood());
    // The handle came from the second object, so this ends it on the server for both.
    EXPECT_TRUE(first.close(settings).isGood());
}

TEST_F(FileObjectTest, ObjectOnADisconnectedSessionSendsNothing)
{
    UaFileObject object(session.get());
    ASSERT_TRUE(object.open(settings, file, UaFileObject::OpenMode_Read).isGood());
    disconnect(*session);
    UaByteString data;
    EXPECT_EQ(OpcUa_BadConnectionClosed, object.read(settings, 10, data).statusCode());
    EXPECT_EQ(OpcUa_BadConnectionClosed, object.close(settings).statusCode());
    // The object's destructor runs only after its session is gone. The null pointer also keeps
    // TearDown from disconnecting again.
    session.reset();
    // Destroying the still open object must not hang or crash.
}

// A session whose server stopped answering counts as not connected: nothing is sent.
TEST(FileObjectWatchdogTest, SessionThatLostItsServerSendsNothing)
{
    initStack();
    // A server of its own, because pausing and killing the shared one would break the other tests.
    ServerSetup setup{{"server_objects.js"}, {}, "", {}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    ASSERT_TRUE(server);
    SessionConnectInfo info = testConnectInfo();
    // Both values are in milliseconds and kept short so that the session soon notices the silent
    // server.
    info.WatchdogTime = 500;
    info.WatchdogTimeout = 500;
    // Declared before the session that reports to it, so it is destroyed after it.
    kestrova::test::SessionStatusLog reported;
    std::unique_ptr<UaSession> session = connectPlain(server->endpointUrl(), nullptr, &info, &reported);
    ASSERT_TRUE(session->isServerConnected());
    ServiceSettings settings;
    UaFileObject object(session.get());
    ASSERT_TRUE(object.open(settings, serverNode(*session, "Objects.File"), UaFileObject::OpenMode_Read).isGood());

    // The mark is taken before the pause, so a status change that follows at once is not missed.
    const size_t before = reported.mark();
    server->pause();
    // The watchdog reports the loss.
    ASSERT_TRUE(reported.waitForOtherThan(UaClient::Connected, before, 30000)) << reported.text();
    ASSERT_NE(UaClient::Connected, session->connectionStatus());
    // Refused without a call: one sent to the paused server would end in BadTimeout.
    UaByteString data;
    EXPECT_EQ(OpcUa_BadConnectionClosed, object.read(settings, 10, data).statusCode());
    EXPECT_EQ(OpcUa_BadConnectionClosed, object.close(settings).statusCode());
    server->kill();
    // Leaves the object with handle 0 now that its server is gone, before its destructor runs.
    object.attachToOpenFile(UaNodeId(), 0);
    std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
}

} // namespace
