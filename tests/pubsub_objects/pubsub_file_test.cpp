// The *.uabinary file: round trip through the object API, cross-check with node-opcua's decoder
// in both directions, bad files and failed saves.
#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pubsub_test_util.h"
#include "testpaths.h"

using namespace PubSubBase;

namespace {

// Writes two lowercase digits for each byte, high half first, so 0x3E becomes "3e". Comparing
// files as such text makes a failed check print both contents, and lets them be searched for in
// node's JSON output.
std::string hexOf(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes)
    {
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

// Reads two digits at a time, so "3e3c" gives 0x3E, 0x3C. The bound i + 1 < size ignores an odd
// last digit, and stoi throws when a pair does not begin with a number.
std::vector<unsigned char> bytesOf(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Copies the blob's content, so the vector stays valid after the blob is filled by the next save
// or goes out of scope.
std::vector<unsigned char> bytesOf(const UaByteString& blob)
{
    return std::vector<unsigned char>(blob.data(), blob.data() + blob.length());
}

// Gives the C structure inside the wrapper without copying it. The reference is valid only as long
// as the blob lives; a temporary passed directly in a call lasts until that call's full expression
// ends.
const OpcUa_ByteString& raw(const UaByteString& blob)
{
    return *static_cast<const OpcUa_ByteString*>(blob);
}

bool sameStructure(const PubSubConfiguration& a, const PubSubConfiguration& b)
{
    // The null checks come first because Compare is given the bare pointers. Two trees that both
    // hold no structure therefore count as different, so a load that left nothing behind cannot
    // pass as equal.
    return a.resources()->configuration() != nullptr && b.resources()->configuration() != nullptr &&
           OpcUa_PubSubConfigurationDataType_Compare(a.resources()->configuration(), b.resources()->configuration()) == 0;
}

// The files node-opcua's own encoder writes (tests/embeddedstack_dict/uabinary_golden.js).
std::vector<unsigned char> nodeWrittenFile(const std::string& name)
{
    int status = 0;
    // Standard error is merged into the output by 2>&1, so a failing script's own message appears
    // in the test report.
    const std::string output = runCommand(
        std::string("node '") + KESTROVA_SOURCE_DIR + "/tests/embeddedstack_dict/uabinary_golden.js' 2>&1", status);
    // A function that returns a value cannot use the ASSERT macros, so a failure is only recorded
    // here and execution goes on. Callers have to check for an empty result themselves.
    EXPECT_EQ(0, status) << output;
    std::istringstream lines(output);
    std::string caseName;
    std::string hex;
    // The script's output is read as pairs of words separated by white space, a case name and then
    // its bytes in hex. The first pair with the wanted name ends the search.
    while (lines >> caseName >> hex)
    {
        if (caseName == name)
        {
            return bytesOf(hex);
        }
    }
    ADD_FAILURE() << "no case " << name << " in: " << output;
    return {};
}

TEST(PubSubFile, ApiBuiltConfigurationRoundTripsThroughAFile)
{
    PubSubConfiguration built;
    SampleTree tree = buildSample(built);
    // A null reader means the sample was not built to its end, and the checks below would then
    // compare against an incomplete tree.
    ASSERT_NE(nullptr, tree.reader);
    const std::string path = tempDir() + "/sample.uabinary";
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(UaString(path.c_str())).statusCode());

    PubSubConfiguration loaded;
    ASSERT_EQ(OpcUa_Good, loaded.loadConfiguration(UaString(path.c_str()), false).statusCode());
    // Equality of the structures alone would not show that the object tree was rebuilt, so the
    // checks after it walk connections, groups, writers and readers through the API as well.
    EXPECT_TRUE(sameStructure(built, loaded));
    EXPECT_TRUE(loaded.namespaceArray() == stringArray({"urn:kestrova:demo"}));
    EXPECT_TRUE(loaded.isEnabled());

    ASSERT_EQ(2, loaded.connectionCount());
    PubSubConnection* udp = loaded.connectionAt(0);
    EXPECT_EQ(TransportUdpUadp, udp->transportProfile());
    EXPECT_EQ(StatusLinked, udp->status());
    EXPECT_EQ(UaString("opc.udp://239.0.0.1:4840"), udp->addressUrl());
    EXPECT_EQ(UaString("127.0.0.1"), udp->networkInterface());
    EXPECT_EQ(TransportMqttUadp, loaded.connectionAt(1)->transportProfile());
    ASSERT_EQ(1, udp->writerGroupCount());
    WriterGroup* group = udp->writerGroupAt(0);
    EXPECT_EQ(100, group->writerGroupId());
    EXPECT_EQ(HeaderLayoutPeriodicFixed, group->headerLayout());
    ASSERT_EQ(2, group->dataSetWriterCount());
    EXPECT_EQ(7, group->dataSetWriterAt(1)->dataSetWriterId());
    // This compares pointers, not names: the loaded writer must refer to the very data set object
    // that the loaded configuration owns.
    EXPECT_EQ(loaded.findDataSet("DataSet 1"), group->dataSetWriterAt(0)->publishedDataSet());
    ASSERT_EQ(1, udp->readerGroupCount());
    ASSERT_EQ(1, udp->readerGroupAt(0)->dataSetReaderCount());
    EXPECT_EQ(5, udp->readerGroupAt(0)->dataSetReaderAt(0)->dataSetWriterId());

    // Saving the loaded tree again gives the same bytes.
    UaByteString again;
    ASSERT_EQ(OpcUa_Good, loaded.saveConfiguration(again).statusCode());
    // This catches content that is lost or reordered in loading but that the single checks above
    // do not look at.
    EXPECT_EQ(readBytes(path), bytesOf(again));
}

TEST(PubSubFile, NodeDecodesOurFileToTheSameConfiguration)
{
    PubSubConfiguration built;
    buildSample(built);
    const std::string path = tempDir() + "/ours.uabinary";
    // The save must succeed before node runs, since the script reads the file from this path.
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(UaString(path.c_str())).statusCode());

    int status = 0;
    const std::string output = runCommand(std::string("node '") + KESTROVA_SOURCE_DIR +
                                              "/tests/pubsub_objects/uabinary_crosscheck.js' dump '" + path + "' 2>&1",
                                          status);
    ASSERT_EQ(0, status) << output;
    // node re-encodes what it decoded: byte for byte our file.
    EXPECT_NE(std::string::npos, output.find("\"hex\":\"" + hexOf(readBytes(path)) + "\"")) << output;
    // Each entry is searched for as plain text, so key order and the lack of spaces in the JSON
    // matter. Neighbouring literals without a comma between them join into one entry: profile,
    // publisherId and url of the first connection must therefore stand side by side in the output.
    for (const char* expected :
         {"\"namespaces\":[\"urn:kestrova:demo\"]", "\"enabled\":true",
          "\"fields\":[\"Temperature:6:-1\",\"Pressure:6:-1\",\"Count:6:-1\"]",
          "\"variables\":[\"ns=1;s=Demo.Temperature\",\"ns=1;s=Demo.Pressure\",\"ns=1;i=1001\"]",
          "\"name\":\"Connection 1\",\"profile\":\"http://opcfoundation.org/UA-Profile/Transport/pubsub-udp-uadp\","
          "\"publisherId\":10,\"url\":\"opc.udp://239.0.0.1:4840\"",
          "\"name\":\"Group 1\",\"id\":100,\"mask\":63",
          "{\"name\":\"Writer 1\",\"id\":5,\"dataSet\":\"DataSet 1\",\"nm\":1,\"offset\":15}",
          "{\"name\":\"Writer 2\",\"id\":7,\"dataSet\":\"DataSet 1\",\"nm\":1,\"offset\":32}",
          "\"readers\":[{\"name\":\"Reader 1\",\"writerGroupId\":100,\"writerId\":5}]",
          "\"profile\":\"http://opcfoundation.org/UA-Profile/Transport/pubsub-mqtt-uadp\""})
    {
        EXPECT_NE(std::string::npos, output.find(expected)) << expected << "\nin: " << output;
    }
}

// This is the opposite direction: node's encoder writes the file, the loader reads it, and the
// save has to give node's bytes again.
TEST(PubSubFile, NodeWrittenFilesLoadAndSaveBackUnchanged)
{
    for (const char* name : {"uabinary_full", "uabinary_empty"})
    {
        SCOPED_TRACE(name);
        const std::vector<unsigned char> bytes = nodeWrittenFile(name);
        // nodeWrittenFile returns an empty vector when the case is not in the output; stopping
        // here keeps that from showing up as a load error.
        ASSERT_FALSE(bytes.empty());
        const std::string path = tempDir() + "/node.uabinary";
        writeBytes(path, bytes);
        PubSubConfiguration configuration;
        ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(UaString(path.c_str()), false).statusCode());
        UaByteString saved;
        ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode());
        EXPECT_EQ(hexOf(bytes), hexOf(bytesOf(saved)));
        // The empty case has no connections to walk, so it ends after the byte comparison. The
        // checks below hold for uabinary_full only.
        if (std::string(name) == "uabinary_empty")
        {
            EXPECT_EQ(0, configuration.connectionCount());
            continue;
        }
        EXPECT_TRUE(configuration.namespaceArray() == stringArray({"urn:kestrova:demo"}));
        ASSERT_EQ(1u, configuration.resources()->fileHeader().length());
        ASSERT_EQ(1, configuration.dataSetCount());
        PublishedDataSet* dataSet = configuration.findDataSet("DataSet 1");
        ASSERT_NE(nullptr, dataSet);
        ASSERT_NE(nullptr, dataSet->publishedDataItems());
        EXPECT_EQ(2, dataSet->publishedDataItems()->NoOfPublishedData);
        ASSERT_EQ(1, configuration.connectionCount());
        PubSubConnection* connection = configuration.connectionAt(0);
        EXPECT_EQ(UaString("Connection 1"), connection->name());
        EXPECT_EQ(UaString("opc.udp://239.0.0.2:4840"), connection->discoveryAddressUrl());
        WriterGroup* group = connection->writerGroupAt(0);
        ASSERT_NE(nullptr, group);
        EXPECT_EQ(100, group->writerGroupId());
        DataSetWriter* writer = group->dataSetWriterAt(0);
        ASSERT_NE(nullptr, writer);
        // The writer must be linked to the same object that findDataSet returned, not to a copy of
        // equal content.
        EXPECT_EQ(dataSet, writer->publishedDataSet());
        UaUadpDataSetWriterMessageValue message;
        ASSERT_EQ(OpcUa_Good, writer->getUadpMessageSettings(message).statusCode());
        EXPECT_EQ(15, message.dataSetOffset());
        DataSetReader* reader = connection->readerGroupAt(0)->dataSetReaderAt(0);
        ASSERT_NE(nullptr, reader);
        UaFieldTargetDataTypes targets;
        ASSERT_EQ(OpcUa_Good, reader->getTargetVariables(targets).statusCode());
        EXPECT_EQ(1u, targets.length());
    }
}

// Bytes written field by field, little-endian, as another tool writes them.
struct Wire
{
    std::vector<unsigned char> bytes;
    // Each writer method returns the object itself, so the fields of a structure can be chained in
    // the order in which they stand on the wire.
    Wire& u8(unsigned char value)
    {
        bytes.push_back(value);
        return *this;
    }
    Wire& i32(OpcUa_Int32 value)
    {
        for (int i = 0; i < 4; ++i)
        {
            // The value is made unsigned before shifting, which gives defined bits for negative
            // numbers: -1 becomes ff ff ff ff, the length of a null array or string. The lowest
            // byte goes first, so 3 becomes 03 00 00 00.
            bytes.push_back(static_cast<unsigned char>(static_cast<OpcUa_UInt32>(value) >> (8 * i)));
        }
        return *this;
    }
    Wire& str(const std::string& text)
    {
        // The length counts bytes and no terminator follows. An empty text thus becomes 00 00 00
        // 00, which differs from a null string; for null, callers write i32(-1) instead.
        i32(static_cast<OpcUa_Int32>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    Wire& add(const Wire& other)
    {
        bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
        return *this;
    }
    // An ExtensionObject with a binary body under a four-byte ns0 encoding id.
    Wire& object(OpcUa_UInt16 encodingId, const Wire& body)
    {
        // The first four bytes are the NodeId: form 01, namespace 0 and the id with its low byte
        // first, so 15422 (0x3C3E) gives 01 00 3e 3c. The last 01 says that a binary body follows.
        u8(0x01).u8(0x00).u8(encodingId & 0xFF).u8(encodingId >> 8).u8(0x01);
        // The length covers the body alone, not the five bytes before it or the length field
        // itself. That is why the body has to be complete before it is wrapped.
        return i32(static_cast<OpcUa_Int32>(body.bytes.size())).add(body);
    }
};

// A file's header fields around a configuration body; -1 counts (and a -1 SchemaLocation) stand
// for null, 0 for empty.
struct FileFields
{
    // Shown through SCOPED_TRACE when a check fails, and not written to the file.
    const char* name;
    OpcUa_Int32 namespaces;
    OpcUa_Int32 structures;
    OpcUa_Int32 enums;
    OpcUa_Int32 simpleTypes;
    OpcUa_Int32 schemaLocation;
    OpcUa_Int32 fileHeader;
    Wire configuration;
};

// Builds a whole file from the inside out: the configuration becomes an ExtensionObject in the
// Body variant, and the header fields with that variant become the body of the outer object. Only
// namespaces are given real elements; the other counts are written bare, so they must be -1 or 0.
std::vector<unsigned char> fileOf(const FileFields& f)
{
    Wire body;
    body.i32(f.namespaces);
    // With -1 or 0 the loop does not run, and the count just written is the whole array.
    for (OpcUa_Int32 i = 0; i < f.namespaces; ++i)
    {
        body.str("urn:other:" + std::to_string(i));
    }
    body.i32(f.structures).i32(f.enums).i32(f.simpleTypes);
    if (f.schemaLocation < 0)
    {
        body.i32(-1);
    }
    else
    {
        // A value of 0 gives an empty text and 3 gives "xxx" with length 3, so one number selects
        // null, empty or filled.
        body.str(std::string(static_cast<size_t>(f.schemaLocation), 'x'));
    }
    // 22 (0x16) is the variant's type byte for an ExtensionObject, and 21154 is the encoding id of
    // the configuration inside it.
    body.i32(f.fileHeader).u8(22).object(21154, f.configuration);
    return Wire().object(15422, body).bytes;
}

TEST(PubSubFile, OtherToolsNullsAndEmptiesSaveBackUnchanged)
{
    // A UDP connection whose arrays are null or empty, with null address and transport settings.
    Wire connection;
    // In wire order: name, enabled, PublisherId as a UInt16 variant (type 5, bytes 10 and 0, so
    // 10) and the profile. Each group of three zero bytes is a null ExtensionObject, a two-byte
    // NodeId 0 and no body. The properties and the writer groups are null (-1), while the reader
    // groups are empty (0).
    connection.str("Connection 1").u8(1).u8(5).u8(10).u8(0)
        .str("http://opcfoundation.org/UA-Profile/Transport/pubsub-udp-uadp")
        .u8(0).u8(0).u8(0).i32(-1).u8(0).u8(0).u8(0).i32(-1).i32(0);
    // An empty Name, a null PublisherId and a null TransportProfileUri (a connection left out).
    Wire unnamed;
    unnamed.str("").u8(0).u8(0).i32(-1).u8(0).u8(0).u8(0).i32(0).u8(0).u8(0).u8(0).i32(-1).i32(-1);
    std::vector<FileFields> cases;
    // This case has to stay first, because cases[0] is loaded again after the loop as the file
    // without any connections.
    cases.push_back({"every array null, an empty SchemaLocation", -1, -1, -1, -1, 0, -1,
                     Wire().i32(-1).i32(-1).u8(1)});
    cases.push_back({"empty arrays, a null SchemaLocation", 0, 0, 0, 0, -1, 0, Wire().i32(0).i32(0).u8(0)});
    cases.push_back({"nulls within a connection", 2, 0, -1, 0, 3, -1,
                     Wire().i32(-1).i32(2).add(connection).add(unnamed).u8(1)});

    for (const FileFields& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> bytes = fileOf(c);
        PubSubConfiguration configuration;
        const UaByteString blob(static_cast<OpcUa_Int32>(bytes.size()), bytes.data());
        ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), false).statusCode());
        UaByteString saved;
        ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode());
        EXPECT_EQ(hexOf(bytes), hexOf(bytesOf(saved)));
        // The API shows a null namespace array as length 0, just like an empty one. Only the byte
        // comparison above tells the two apart.
        EXPECT_EQ(c.namespaces < 0 ? 0u : static_cast<OpcUa_UInt32>(c.namespaces),
                  configuration.namespaceArray().length());
    }

    // The object layer works on the null arrays: a connection added to a file without any
    // is saved as the one entry, and the file's other nulls stay.
    PubSubConfiguration configuration;
    const std::vector<unsigned char> bytes = fileOf(cases[0]);
    const UaByteString blob(static_cast<OpcUa_Int32>(bytes.size()), bytes.data());
    ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), false).statusCode());
    EXPECT_EQ(0, configuration.connectionCount());
    ASSERT_NE(nullptr, addUdpConnection(configuration, "Added", 3, "opc.udp://239.0.0.1:4840"));
    UaByteString saved;
    ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode());
    PubSubConfiguration reloaded;
    ASSERT_EQ(OpcUa_Good, reloaded.loadConfiguration(raw(saved), false).statusCode());
    ASSERT_EQ(1, reloaded.connectionCount());
    EXPECT_EQ(UaString("Added"), reloaded.connectionAt(0)->name());
    // Header: TypeId (4), Encoding (1), Length (4); then the five null arrays and the empty text.
    const std::vector<unsigned char> again = bytesOf(saved);
    // Guards the iterators below, which reach up to offset 33: 9 header bytes and six 4-byte
    // fields.
    ASSERT_GT(again.size(), 33u);
    EXPECT_EQ("ffffffffffffffffffffffffffffffff00000000ffffffff",
              hexOf(std::vector<unsigned char>(again.begin() + 9, again.begin() + 33)));
}

// Another tool may encode the same content in longer forms than ours (a NodeId in its numeric
// form, a Boolean true as 2): an unchanged configuration still saves back its own bytes, and a
// changed one saves what changed.
TEST(PubSubFile, LongerEncodingsOfAnotherToolSaveBackUnchanged)
{
    PubSubConfiguration built;
    buildSample(built);
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
    const std::vector<unsigned char> ours = bytesOf(blob);
    // These five bytes are the TypeId 15422 in four-byte form and the encoding byte. The cases
    // below cut and replace at fixed offsets, so this layout must hold first.
    ASSERT_EQ("01003e3c01", hexOf(std::vector<unsigned char>(ours.begin(), ours.begin() + 5)));
    ASSERT_EQ(1, ours.back()); // the configuration's Enabled, its last field

    // Rewrites the outer length after the body has changed size. It occupies the last four bytes
    // of the header, offsets 5 to 8 for a header of 9, and counts what comes after the header. The
    // vector is taken by value, so the caller's bytes stay as they are.
    auto withLength = [](std::vector<unsigned char> bytes, OpcUa_Int32 headerSize) {
        const auto length = static_cast<OpcUa_UInt32>(bytes.size()) - static_cast<OpcUa_UInt32>(headerSize);
        for (int i = 0; i < 4; ++i)
        {
            bytes[static_cast<size_t>(headerSize - 4 + i)] = static_cast<unsigned char>(length >> (8 * i));
        }
        return bytes;
    };
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    {
        // The file's TypeId as a numeric NodeId: 02, namespace 0, 15422 as UInt32.
        std::vector<unsigned char> bytes = bytesOf(std::string("0200003e3c0000"));
        // The seven-byte id replaces the first four bytes, and the encoding byte and the length
        // follow from offset 4. The length counts only the body, so it needs no change here.
        bytes.insert(bytes.end(), ours.begin() + 4, ours.end());
        cases.push_back({"numeric TypeId", bytes});
    }
    {
        std::vector<unsigned char> bytes = ours;
        bytes.back() = 2;
        cases.push_back({"Enabled written as 2", bytes});
    }
    {
        // The Body variant's encoding id 21154 (0x52A2) as a numeric NodeId.
        const std::vector<unsigned char> four = bytesOf(std::string("160100a25201"));
        // Looks for the variant byte, the four-byte id and the encoding byte together: 16, 01 00
        // a2 52, 01.
        auto at = std::search(ours.begin(), ours.end(), four.begin(), four.end());
        ASSERT_NE(ours.end(), at);
        std::vector<unsigned char> bytes(ours.begin(), at);
        const std::vector<unsigned char> numeric = bytesOf(std::string("16020000a252000001"));
        bytes.insert(bytes.end(), numeric.begin(), numeric.end());
        bytes.insert(bytes.end(), at + static_cast<std::ptrdiff_t>(four.size()), ours.end());
        // The numeric form takes 9 bytes where the short one took 6, so the file's body grows by 3
        // and the outer length must follow. The inner object's length counts only its own body and
        // stays right.
        cases.push_back({"numeric encoding id of the body", withLength(bytes, 9)});
    }

    const std::string dir = tempDir();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A case equal to our own form would pass the comparisons below without testing anything.
        ASSERT_NE(hexOf(ours), hexOf(c.bytes));
        const std::string path = dir + "/other.uabinary";
        writeBytes(path, c.bytes);
        PubSubConfiguration configuration;
        ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(UaString(path.c_str()), false).statusCode());
        EXPECT_TRUE(sameStructure(built, configuration));
        UaByteString saved;
        ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode());
        EXPECT_TRUE(c.bytes == bytesOf(saved)) << "the blob is in our own form";
        // Both ways of saving are checked while the configuration is still unchanged. This has to
        // come before setName, after which the file's own bytes are no longer expected.
        ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(UaString(path.c_str())).statusCode());
        EXPECT_TRUE(c.bytes == readBytes(path)) << "the file is in our own form";

        // A change is saved in our own form, and reads back.
        configuration.connectionAt(0)->setName("Renamed");
        ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(UaString(path.c_str())).statusCode());
        PubSubConfiguration reloaded;
        ASSERT_EQ(OpcUa_Good, reloaded.loadConfiguration(UaString(path.c_str()), false).statusCode());
        EXPECT_EQ(UaString("Renamed"), reloaded.connectionAt(0)->name());
        configuration.setEnabled(false);
        ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode());
        // Enabled is the last field, so its new value false shows up as a final 0, also in the
        // case that was loaded with a 2 there.
        EXPECT_EQ(0, bytesOf(saved).back());
    }
}

// Every file of the loader's fuzz corpus that loads saves back its own bytes while unchanged; one
// changed value later, what is saved loads again.
TEST(PubSubFile, CorpusFilesSaveBackUnchanged)
{
    const std::string dir = std::string(KESTROVA_SOURCE_DIR) + "/tests/fuzz/corpus/uabinary";
    DIR* folder = opendir(dir.c_str());
    ASSERT_NE(nullptr, folder);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder))
    {
        // Skips the entries for the folder itself and its parent, and other names that start with
        // a dot.
        if (entry->d_name[0] != '.')
        {
            // The name is copied into a string at once, because the next readdir call may
            // overwrite the entry.
            names.push_back(entry->d_name);
        }
    }
    closedir(folder);
    int loaded = 0;
    for (const std::string& name : names)
    {
        const std::vector<unsigned char> bytes = readBytes(dir + "/" + name);
        const UaByteString blob(static_cast<OpcUa_Int32>(bytes.size()), bytes.data());
        PubSubConfiguration configuration;
        // Inputs that the loader refuses are passed over; this test makes claims only about those
        // that load.
        if (configuration.loadConfiguration(raw(blob), false).isBad())
        {
            continue;
        }
        ++loaded;
        UaByteString saved;
        ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode()) << name;
        EXPECT_TRUE(bytes == bytesOf(saved)) << name;
        // Flipping the value makes sure that there is a change whatever the file held, so this
        // save cannot be satisfied by the bytes that were read.
        configuration.setEnabled(!configuration.isEnabled());
        ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode()) << name;
        PubSubConfiguration again;
        EXPECT_EQ(OpcUa_Good, again.loadConfiguration(raw(saved), false).statusCode()) << name;
        EXPECT_EQ(configuration.isEnabled(), again.isEnabled()) << name;
    }
    // Without this the test would also pass if nearly all files were refused and the loop checked
    // almost nothing.
    EXPECT_GT(loaded, 100);
}

TEST(PubSubFile, BadFilesLoadNothing)
{
    PubSubConfiguration built;
    buildSample(built);
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
    const std::vector<unsigned char> good = bytesOf(blob);
    ASSERT_GT(good.size(), 20u);
    // Offset 2 holds the low byte of the TypeId 15422 (0x3C3E), which the first case turns into
    // 0x3D, and so into 15421.
    ASSERT_EQ(0x3E, good[2]);

    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        OpcUa_StatusCode expected;
    };
    std::vector<Case> cases;
    // Each case starts from a fresh copy of the good file and applies one change, so the cases do
    // not influence one another.
    auto variant = [&good](auto change) {
        std::vector<unsigned char> bytes = good;
        change(bytes);
        return bytes;
    };
    cases.push_back({"wrong TypeId", variant([](auto& b) { b[2] = 0x3D; }), OpcUa_BadDecodingError});
    cases.push_back({"encoding byte 2", variant([](auto& b) { b[4] = 2; }), OpcUa_BadDecodingError});
    cases.push_back({"one extra byte", variant([](auto& b) { b.push_back(0); }), OpcUa_BadDecodingError});
    cases.push_back({"truncated body", variant([](auto& b) { b.resize(b.size() - 10); }), OpcUa_BadDecodingError});
    // Six bytes end inside the length field, which occupies offsets 5 to 8.
    cases.push_back({"truncated header", variant([](auto& b) { b.resize(6); }), OpcUa_BadDecodingError});
    // Two bytes are added so that the raised length still lies within the file. The error then has
    // to come from the mismatch with the content, not from running out of input.
    cases.push_back({"length larger than the body", variant([](auto& b) { b[5] += 1; b.push_back(0); b.push_back(0); }),
                     OpcUa_BadDecodingError});
    cases.push_back({"empty file", {}, OpcUa_BadConfigurationError});

    const std::string dir = tempDir();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PubSubConfiguration configuration;
        // A good configuration is loaded first, so that the failed load has objects to remove. On
        // a fresh object the checks for emptiness would prove nothing.
        ASSERT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(blob), false).statusCode());
        ASSERT_EQ(2, configuration.connectionCount());
        const std::string path = dir + "/bad.uabinary";
        writeBytes(path, c.bytes);
        EXPECT_EQ(c.expected, configuration.loadConfiguration(UaString(path.c_str()), false).statusCode());
        // Nothing of the old or the bad file is left: no objects, no structure.
        EXPECT_EQ(0, configuration.connectionCount());
        EXPECT_EQ(0, configuration.dataSetCount());
        EXPECT_EQ(nullptr, configuration.resources()->configuration());
        EXPECT_FALSE(configuration.resources()->isInitialized);
        UaByteString none;
        // With no structure left, a save must refuse instead of writing an empty configuration.
        EXPECT_EQ(OpcUa_BadInvalidState, configuration.saveConfiguration(none).statusCode());
    }

    PubSubConfiguration configuration;
    // A missing file gives the same status as an empty one in the cases above.
    EXPECT_EQ(OpcUa_BadConfigurationError,
              configuration.loadConfiguration(UaString((dir + "/missing.uabinary").c_str()), false).statusCode());
    // An empty blob loads nothing and is no error.
    EXPECT_EQ(OpcUa_Good, configuration.loadConfiguration(raw(UaByteString()), false).statusCode());
    EXPECT_EQ(0, configuration.connectionCount());
}

// Every byte of a file replaced by hostile values: each load either fails with nothing left or
// gives a tree that walks, saves and loads again.
TEST(PubSubFile, EveryByteReplacedLoadsOrFailsCleanly)
{
    PubSubConfiguration built;
    buildSample(built);
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
    const std::vector<unsigned char> good = bytesOf(blob);
    int loadedCount = 0;
    for (size_t i = 0; i < good.size(); ++i)
    {
        for (unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFF})
        {
            // This value would leave the good file unchanged, so it is skipped.
            if (good[i] == value)
            {
                continue;
            }
            std::vector<unsigned char> bytes = good;
            bytes[i] = value;
            UaByteString hostile(static_cast<OpcUa_Int32>(bytes.size()), bytes.data());
            PubSubConfiguration configuration;
            const UaStatus loaded = configuration.loadConfiguration(raw(hostile), false);
            if (loaded.isBad())
            {
                // The byte and its value are part of the message, since they are all that is
                // needed to repeat a failing load.
                ASSERT_EQ(0, configuration.connectionCount()) << "byte " << i << " = " << int(value);
                ASSERT_EQ(0, configuration.dataSetCount()) << "byte " << i << " = " << int(value);
                continue;
            }
            ++loadedCount;
            // The results of these calls are ignored. The walk is there to run the size and
            // position calculations on whatever counts, offsets and settings the altered byte
            // produced.
            for (OpcUa_Int32 c = 0; c < configuration.connectionCount(); ++c)
            {
                PubSubConnection* connection = configuration.connectionAt(c);
                for (OpcUa_Int32 g = 0; g < connection->writerGroupCount(); ++g)
                {
                    WriterGroup* group = connection->writerGroupAt(g);
                    OpcUa_UInt32 size = 0;
                    bool fixed = false;
                    (void)group->networkMessageSize(size, fixed);
                    for (OpcUa_Int32 w = 0; w < group->dataSetWriterCount(); ++w)
                    {
                        OpcUa_UInt16 number = 0;
                        OpcUa_UInt16 offset = 0;
                        (void)group->dataSetMessagePosition(group->dataSetWriterAt(w), number, offset);
                    }
                }
            }
            if (configuration.connectionCount() > 0)
            {
                // Removing a connection changes the tree, so the save below has to encode the
                // structure and cannot just return the bytes that were loaded.
                configuration.removeConnection(configuration.connectionAt(0));
            }
            UaByteString saved;
            ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(saved).statusCode()) << "byte " << i << " = " << int(value);
            PubSubConfiguration again;
            ASSERT_EQ(OpcUa_Good, again.loadConfiguration(raw(saved), false).statusCode()) << "byte " << i << " = " << int(value);
        }
    }
    // Shows that the branch for successful loads, with its walk and second load, was reached at
    // all.
    EXPECT_GT(loadedCount, 0);
}

TEST(PubSubFile, FailedSavesAreReported)
{
    const std::string dir = tempDir();
    PubSubConfiguration empty;
    const std::string path = dir + "/never.uabinary";
    EXPECT_EQ(OpcUa_BadInvalidState, empty.saveConfiguration(UaString(path.c_str())).statusCode());
    // The word struct is needed because the function stat hides the type of the same name.
    struct stat info;
    EXPECT_NE(0, stat(path.c_str(), &info)) << "a file was written";

    PubSubConfiguration built;
    buildSample(built);
    // Each failed write names its cause, and no file is left where it was aimed.
    const std::string file = dir + "/plain";
    // Creates an empty file. It serves below as a path component that is not a folder, and its
    // size of 0 shows later whether anything wrote to it.
    FILE* plain = fopen(file.c_str(), "w");
    ASSERT_NE(nullptr, plain);
    fclose(plain);
    struct Case
    {
        std::string path;
        OpcUa_StatusCode expected;
    };
    // The first two targets exist but are not regular files, which gives BadInvalidArgument. In
    // the last two the parent folder cannot be reached, which gives BadNotFound.
    const Case cases[] = {
        {dir, OpcUa_BadInvalidArgument},                        // a folder
        {"/dev/full", OpcUa_BadInvalidArgument},                // no regular file
        {dir + "/missing/a.uabinary", OpcUa_BadNotFound},       // no such folder
        {file + "/a.uabinary", OpcUa_BadNotFound},              // a file as folder
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.expected, built.saveConfiguration(UaString(c.path.c_str())).statusCode()) << c.path;
    }
    // The save must not have created the missing folder on its way.
    EXPECT_NE(0, stat((dir + "/missing").c_str(), &info));
    // This has to succeed before info is read, because the failed stat calls above do not fill it
    // in.
    ASSERT_EQ(0, stat(file.c_str(), &info));
    EXPECT_EQ(0, info.st_size) << "the file in the way was changed";
}

} // namespace
