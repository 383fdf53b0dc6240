// The layer's trace lines: silent while the switch is off, cut to the line buffer, and the
// error lines of a refused file.
#include <gtest/gtest.h>
#include <uabase/uatrace.h>
#include <uabase/uatracehook.h>

#include "pubsub_test_util.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace PubSubBase;

namespace {

// Keeps the lines that reach the trace hook for later comparison. The text is copied into a
// string, so it stays valid after the call that delivered it.
class Collector : public UaTraceHook
{
public:
    void traceOutput(int level, const char* text, unsigned int module) override
    {
        lines.push_back({level, text, module});
    }
    struct Line
    {
        int level;
        std::string text;
        unsigned int module;
    };
    std::vector<Line> lines;
};

TEST(PubSubTrace, SwitchLengthAndFileErrors)
{
    const std::string dir = tempDir();
    ASSERT_EQ(0, UaTraceLog::openTrace(7, 10000, 1, UaString((dir + "/trace.log").c_str()), "pubsub"));
    Collector collector;
    UaTraceLog::setTraceHook(&collector);

    PubSubConfiguration built;
    buildSample(built);
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, built.saveConfiguration(blob).statusCode());
    std::vector<unsigned char> bad(blob.data(), blob.data() + blob.length());
    // Byte 2 lies in the type id at the head of the blob, ahead of the body and its length.
    // Nothing else is changed, so the load has to refuse the type itself.
    bad[2] = 0x3D; // another TypeId
    const UaByteString badBlob(static_cast<OpcUa_Int32>(bad.size()), bad.data());

    // The switch silences the trace but not the error: the load below still returns its status,
    // and neither it nor the direct call may reach the collector.
    traceEnabled = false;
    PubSubConfiguration configuration;
    EXPECT_EQ(OpcUa_BadDecodingError,
              configuration.loadConfiguration(*static_cast<const OpcUa_ByteString*>(badBlob), false).statusCode());
    traceError(10, "%s", "not written");
    EXPECT_TRUE(collector.lines.empty());

    traceEnabled = true;
    EXPECT_EQ(OpcUa_BadDecodingError,
              configuration.loadConfiguration(*static_cast<const OpcUa_ByteString*>(badBlob), false).statusCode());
    // The load may trace other lines too, so the wanted one is accepted at any position, but its
    // level, module and whole text must match.
    bool typeLine = false;
    for (const auto& line : collector.lines)
    {
        typeLine = typeLine || (line.level == 1 && line.module == 10 &&
                                line.text == "Error PubSubResources::loadConfiguration - invalid configuration file "
                                             "content - type is not UABinaryFileDataType");
    }
    EXPECT_TRUE(typeLine);

    // A body that ends inside its content names the decoder's status and where it stopped.
    std::vector<unsigned char> cut(blob.data(), blob.data() + 40);
    // Nine bytes stand ahead of the body: four for the type id, one for the kind of body and four
    // for its length. That leaves 31 of the 40.
    const OpcUa_Int32 bodyLength = 40 - 9;
    for (int i = 0; i < 4; ++i)
    {
        // Writes the length into bytes 5 to 8, lowest byte first: 31 gives 1F 00 00 00. Header and
        // data then agree, and the cut shows up inside the body.
        cut[static_cast<size_t>(5 + i)] = static_cast<unsigned char>(bodyLength >> (8 * i));
    }
    const UaByteString cutBlob(static_cast<OpcUa_Int32>(cut.size()), cut.data());
    // Lines from the load before would otherwise be searched again.
    collector.lines.clear();
    EXPECT_EQ(OpcUa_BadDecodingError,
              configuration.loadConfiguration(*static_cast<const OpcUa_ByteString*>(cutBlob), false).statusCode());
    bool bodyLine = false;
    for (const auto& line : collector.lines)
    {
        // Searching backwards from position 0 tests for a prefix. The status and the total of 31
        // are fixed, while the number of bytes read before the stop is left open.
        bodyLine = bodyLine || (line.level == 1 && line.module == 10 &&
                                line.text.rfind("Error PubSubResources::loadConfiguration - invalid configuration file "
                                                "content - cannot decode the body (0x80070000 after ",
                                                0) == 0 &&
                                line.text.find(" of 31 bytes)") != std::string::npos);
    }
    EXPECT_TRUE(bodyLine);

    // Files refused before their content is looked at.
    const std::string empty = dir + "/empty.uabinary";
    writeBytes(empty, {});
    const std::string loop = dir + "/loop.uabinary";
    // The link names itself, so opening it fails with ELOOP although the name exists in the
    // directory.
    ASSERT_EQ(0, ::symlink("loop.uabinary", loop.c_str()));
    const struct
    {
        std::string path;
        std::string line;
    } refused[] = {
        {dir + "/missing.uabinary", "Error PubSubResources::loadConfiguration - Cannot load PubSub config file " + dir +
                                        "/missing.uabinary - file does not exist"},
        {empty, "Error PubSubResources::loadConfiguration - Cannot load PubSub config file " + empty + " - invalid size 0"},
        // A file that cannot be opened for another reason than its absence says that reason.
        {loop, "Error PubSubResources::loadConfiguration - Cannot load PubSub config file " + loop +
                   " - file cannot be read (" + std::strerror(ELOOP) + ")"},
        {empty + "/below-a-file.uabinary", "Error PubSubResources::loadConfiguration - Cannot load PubSub config file " +
                                               empty + "/below-a-file.uabinary - file cannot be read (" +
                                               std::strerror(ENOTDIR) + ")"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.path);
        collector.lines.clear();
        // Here the status is BadConfigurationError, whereas content that was read but could not be
        // decoded gave BadDecodingError above.
        EXPECT_EQ(OpcUa_BadConfigurationError,
                  configuration.loadConfiguration(UaString(c.path.c_str()), false).statusCode());
        bool found = false;
        for (const auto& line : collector.lines)
        {
            found = found || (line.level == 1 && line.module == 10 && line.text == c.line);
        }
        EXPECT_TRUE(found);
    }

    collector.lines.clear();
    traceError(2, "%s", std::string(3000, 'x').c_str());
    // Asserted, because the next checks read element 0. One line of 1899 characters shows that the
    // 3000 were cut and not spread over several lines.
    ASSERT_EQ(1u, collector.lines.size());
    EXPECT_EQ(1899u, collector.lines[0].text.size());
    // The module is the first argument of traceError, here 2.
    EXPECT_EQ(2u, collector.lines[0].module);

    // The switch and the hook outlast this test, so both are set back. The collector is a local,
    // and the hook must let go of it before the test returns.
    traceEnabled = false;
    UaTraceLog::setTraceHook(nullptr);
    UaTraceLog::closeTrace();
}

} // namespace
