// Golden UADP bytes of published network messages, and the same bytes decoded by an independent
// decoder (node-opcua-pubsub-common through tests/embeddedstack_uadp/decode.js) to the fields the
// configuration and the writers' queues put in.
#include "uadp_support.h"

#include <cstdio>
#include "testpaths.h"

using namespace uadptest;

namespace {

// Group header with WriterGroupId, NetworkMessageNumber and SequenceNumber, plus the payload
// header. PublisherId (0x001), GroupVersion (0x008) and Timestamp (0x080) are added by the cases
// that need them.
const uint32_t kGroupPayload = 0x002 | 0x004 | 0x010 | 0x020 | 0x040;

// One published message: the settings that shape it, its expected bytes, and text that must appear
// in the decoder's line. An empty decoded list still leaves the check that the decoder reported no
// error.
struct Golden {
    const char* name;
    uint32_t nmMask;
    PublisherId publisher;
    uint32_t fieldMask;
    uint32_t dsmMask;
    uint16_t configuredSize;
    std::string bytes; // hex, 'x' for bytes that vary (timestamps)
    std::vector<std::string> decoded; // parts of the independent decoder's JSON line
};

std::vector<Golden> goldenCases()
{
    // Numbers go out lowest byte first, so the group id 0x0102 reads 0201. The literals are split
    // by header part and joined by the compiler.
    const std::string header = "610d" "0201" "0100" "0000" "01" "0500";
    // FieldCount 1, type 6 (Int32) and 42 as 2a000000, seven bytes; with the flags byte before it
    // the data set message has eight.
    const std::string field = "0100" "06" "2a000000";
    // Sixteen hex digits are the eight bytes of a timestamp, which differs on every run.
    const std::string ts(16, 'x');
    // How some bytes come about: f1 is 61 plus 0x10 for a PublisherId and 0x80 for ExtendedFlags1,
    // whose low bits hold the id's type (04 String, 02 UInt32). 70000 is 0x00011170, hence
    // 70110100. In 9910, 99 is valid, SequenceNumber, Status and a second flags byte, and 10 in
    // that second byte is the Timestamp. ConfiguredSize 40 pads the eight-byte data set message
    // with 32 zero bytes, 64 hex digits.
    return {
        {"group and payload header, PublisherId left out", kGroupPayload, {UA_VT_UINT16, 0x1234}, 0, 0, 0,
         header + "01" + field,
         {"\"publisherId\":null", "\"writerGroupId\":258", "\"networkMessageNumber\":1", "\"sequenceNumber\":0",
          "\"writerIds\":[5]", "\"fields\":[{\"type\":6,\"value\":42,\"status\":0}]"}},
        {"String PublisherId", kGroupPayload | 0x001, {UA_VT_STRING, 0, "pub"}, 0, 0, 0,
         "f104" "03000000707562" "0d" "0201" "0100" "0000" "01" "0500" "01" + field,
         {"\"publisherId\":{\"type\":\"String\",\"value\":\"pub\"}", "\"writerGroupId\":258", "\"writerIds\":[5]",
          "\"value\":42"}},
        {"UInt32 PublisherId", kGroupPayload | 0x001, {UA_VT_UINT32, 70000}, 0, 0, 0,
         "f102" "70110100" "0d" "0201" "0100" "0000" "01" "0500" "01" + field,
         {"\"publisherId\":{\"type\":\"UInt32\",\"value\":70000}", "\"writerIds\":[5]", "\"value\":42"}},
        {"timestamp only", 0x080, {UA_VT_BYTE, 7}, 0, 0, 0, "8120" + ts + "01" + field, {}},
        {"data set header with SequenceNumber, Status and Timestamp", kGroupPayload, {UA_VT_UINT16, 1}, 0, 0x25, 0,
         header + "9910" "0000" + ts + "0000" + field,
         {"\"sequenceNumber\":0", "\"type\":0,\"fieldEncoding\":0", "\"value\":42"}},
        {"RawData", kGroupPayload, {UA_VT_UINT16, 1}, 0x20, 0, 0, header + "03" "2a000000",
         {"\"fieldEncoding\":1", "032a000000\""}}, // its raw bytes run to the message end
        {"ConfiguredSize 40", kGroupPayload, {UA_VT_UINT16, 1}, 0, 0, 40, header + "01" + field + std::string(64, '0'),
         {"\"writerIds\":[5]", "\"value\":42"}},
    };
}

// The lengths must agree, so an 'x' stands for exactly one hex digit and a missing or extra byte
// is a mismatch even where the timestamp would hide its value.
bool matches(const std::string& got, const std::string& want)
{
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
        if (want[i] != 'x' && want[i] != got[i]) return false;
    return true;
}

// Runs the independent decoder over hex lines; one JSON line per input line.
std::vector<std::string> decodeWithNode(const std::vector<std::string>& hexLines)
{
    // The messages go through a file in the build directory that becomes the script's standard
    // input. If the file or the process cannot be opened the result is empty, and the caller's
    // check of the line count fails instead of passing with nothing decoded.
    std::string in = std::string(KESTROVA_BINARY_DIR) + "/uadp_golden_input.txt";
    FILE* f = std::fopen(in.c_str(), "w");
    if (f == nullptr) return {};
    for (const auto& l : hexLines) std::fprintf(f, "%s\n", l.c_str());
    std::fclose(f);
    // Error output is merged into the answer, so a message from node appears among the lines and
    // upsets their count or content.
    std::string cmd = std::string("node '") + KESTROVA_SOURCE_DIR + "/tests/embeddedstack_uadp/decode.js' < '" + in + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    std::string all;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
    pclose(p);
    std::vector<std::string> lines;
    size_t pos = 0;
    // Empty lines are dropped and a last line without a newline is kept: "a\n\nb" gives two lines.
    // This keeps line i belonging to message i.
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        if (end > pos) lines.push_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

class UadpGolden : public StackTest
{
protected:
    // Starts a stack with one writer group of `writers` over a data set of `fields`, publishes
    // once with `values` in every writer's queue, and returns the network messages sent.
    std::vector<std::vector<uint8_t>> publish(const WriterGroupDef& group, const PublisherId& pid,
                                              const std::vector<FieldDef>& fields, const std::vector<ua_variant>& values)
    {
        // EXPECT is used throughout because the ASSERT macros cannot return from a function with a
        // result.
        ConfigDef c;
        c.dataSets.push_back({"DS", fields});
        ConnectionDef conn;
        conn.publisher = pid;
        conn.groups.push_back(group);
        c.connections.push_back(conn);
        EXPECT_EQ(start(c), 0);
        pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
        // Value i goes into field i of every writer, so all writers publish the same data. A
        // writer without a queue is passed over.
        for (pubsub_handle w = pubsub_writer_first(wg); w != PUBSUB_HANDLE_NONE; w = pubsub_writer_next(w)) {
            pubsub_sampling_item* q = queues.of(w);
            for (size_t i = 0; q != nullptr && i < values.size(); ++i) produce(&q[i], values[i], 0);
        }
        EXPECT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
        EXPECT_EQ(pubsub_writergroup_send(wg), 0);
        // The list is returned by value, so the caller's messages survive the clearing in
        // restart().
        return backend.sent;
    }

    // publish() returns everything the backend has captured, so without clearing it here the
    // second case would see two messages.
    void restart()
    {
        ASSERT_EQ(pubsub_shutdown(0), 0);
        ASSERT_EQ(pubsub_cleanup(), 0);
        ASSERT_EQ(pubsub_init(), 0);
        backend.sent.clear();
        queues.entries.clear();
    }
};

TEST_F(UadpGolden, HeaderBytesAndIndependentDecoding)
{
    ua_variant v;
    ua_variant_init(&v);
    v.type = UA_VT_INT32;
    v.value.i32 = 42;
    std::vector<std::string> sent;
    auto cases = goldenCases();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The list gets one entry per round, so it is empty only in the first one, when there is
        // no running stack to take down yet.
        if (!sent.empty()) restart();
        WriterGroupDef g;
        // The two bytes differ, so a swapped byte order shows both in the hex and in the decoder's
        // number 258.
        g.id = 0x0102;
        g.nmMask = k.nmMask;
        g.writers = {{"W", 5, "DS", k.fieldMask, k.dsmMask, 1, k.configuredSize}};
        auto msgs = publish(g, k.publisher, {{"V", UA_VT_INT32}}, {v});
        ASSERT_EQ(msgs.size(), 1u);
        sent.push_back(hex(msgs[0]));
        EXPECT_TRUE(matches(sent.back(), k.bytes)) << sent.back() << "\nwant\n" << k.bytes;
    }
    // All messages are decoded in one run after the loop, so node starts only once. Results and
    // cases are paired by index, which is why the counts must agree first.
    auto decoded = decodeWithNode(sent);
    ASSERT_EQ(decoded.size(), cases.size()) << "the decoder script printed no line per message";
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // This is the only decoder check for the timestamp case, which lists no expected parts.
        EXPECT_EQ(decoded[i].find("\"error\""), std::string::npos) << decoded[i];
        for (const auto& part : cases[i].decoded) EXPECT_NE(decoded[i].find(part), std::string::npos) << part << "\n" << decoded[i];
    }
}

// A network message of three writers with Double fields in Variant and DataValue encoding, as a
// reader of another implementation sees it.
TEST_F(UadpGolden, MultiWriterMessageDecodesIndependently)
{
    WriterGroupDef g;
    g.id = 17;
    g.nmMask = kGroupPayload | 0x001 | 0x008;
    g.groupVersion = 99;
    // The writers are configured as 30, 10, 20 while the decoder must list 10, 20, 30, so the ids
    // in the payload header do not simply follow the configuration. The 0x20 adds a SequenceNumber
    // to each data set message.
    g.writers = {{"A", 30, "DS", 0x00, 0x20}, {"B", 10, "DS", 0x01, 0x20}, {"C", 20, "DS", 0x00, 0x20}};
    std::vector<ua_variant> values(3);
    for (int i = 0; i < 3; ++i) {
        ua_variant_init(&values[i]);
        values[i].type = UA_VT_DOUBLE;
        // 1.25, 2.5 and 3.75 are exact in binary, so the decoder's text for them can be compared
        // character by character.
        values[i].value.d = 1.25 * (i + 1);
    }
    auto msgs = publish(g, {UA_VT_UINT16, 4711}, {{"X", UA_VT_DOUBLE}, {"Y", UA_VT_DOUBLE}, {"Z", UA_VT_DOUBLE}}, values);
    ASSERT_EQ(msgs.size(), 1u);
    auto decoded = decodeWithNode({hex(msgs[0])});
    ASSERT_EQ(decoded.size(), 1u);
    const std::string& d = decoded[0];
    for (const char* part : {"\"publisherId\":{\"type\":\"UInt16\",\"value\":4711}", "\"writerGroupId\":17",
                             "\"groupVersion\":99", "\"networkMessageNumber\":1", "\"writerIds\":[10,20,30]",
                             "{\"type\":11,\"value\":1.25,\"status\":0},{\"type\":11,\"value\":2.5,\"status\":0},{\"type\":11,\"value\":3.75,\"status\":0}"})
        EXPECT_NE(d.find(part), std::string::npos) << part << "\n" << d;
    // Writer 10 uses DataValue encoding, the others Variant encoding.
    EXPECT_NE(d.find("\"fieldEncoding\":2"), std::string::npos) << d;
    EXPECT_NE(d.find("\"fieldEncoding\":0"), std::string::npos) << d;
}

} // namespace
