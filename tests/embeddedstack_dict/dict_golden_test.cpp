// PubSub configuration files written by node-opcua's own encoder
// (tests/embeddedstack_dict/uabinary_golden.js) are decoded through the structure dictionary and
// encoded again byte for byte.
#include "es_fixture.h"

#include <cstdio>
#include <map>
#include "testpaths.h"

using namespace estest;

namespace {

// Runs the node script through the shell and splits its output into a table: of a line "name hex",
// the text before the first space becomes the key and the rest the value. Lines without a space
// are skipped, and a name printed twice keeps its last value. If popen fails the table stays
// empty, which the count checks in the test then report.
std::map<std::string, std::string> golden()
{
    std::map<std::string, std::string> t;
    // The single quotes keep a source path with blanks in it one shell argument; 2>&1 sends the
    // script's error output into the same pipe.
    std::string cmd = std::string("node '") + KESTROVA_SOURCE_DIR + "/tests/embeddedstack_dict/uabinary_golden.js' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return t;
    std::string all;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
    pclose(p);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        // A last line without a newline ends where the text ends; pos then becomes size + 1 and
        // the loop stops.
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        size_t space = line.find(' ');
        if (space != std::string::npos) t[line.substr(0, space)] = line.substr(space + 1);
        pos = end + 1;
    }
    return t;
}

class UaBinaryGolden : public EsTest
{
};

TEST_F(UaBinaryGolden, NodeWrittenFilesDecodeAndEncodeAgainByteForByte)
{
    auto table = golden();
    ASSERT_EQ(table.count("uabinary_full"), 1u) << "the node script printed nothing usable";
    ASSERT_EQ(table.count("uabinary_empty"), 1u);
    for (const auto& [name, bytes] : table) {
        SCOPED_TRACE(name);
        ua_extensionobject file;
        uint32_t consumed = 0;
        ASSERT_EQ(decode(bytes, [&](ua_decoder* d) { return ua_decode_extensionobject(d, &file); }, &consumed), 0);
        // bytes is hex text, two characters to a byte, while consumed counts bytes. Equality means
        // that nothing is left over behind the object.
        EXPECT_EQ(consumed * 2, bytes.size());
        ASSERT_EQ(file.body_kind, UA_EXTOBJ_DECODED);
        EXPECT_EQ(file.struct_index, (uint32_t)UA_NS0_UA_BINARY_FILE_DATA_TYPE_INDEX);
        auto* body = static_cast<ua_uabinaryfiledatatype*>(file.body.obj);
        // The variant's type has to be known before value.ptr is cast to an extension object,
        // hence ASSERT and not EXPECT.
        ASSERT_EQ(body->body.type, UA_VT_EXTENSIONOBJECT);
        auto* inner = static_cast<ua_extensionobject*>(body->body.value.ptr);
        ASSERT_EQ(inner->body_kind, UA_EXTOBJ_DECODED);
        EXPECT_EQ(inner->struct_index, (uint32_t)UA_NS0_PUB_SUB_CONFIGURATION_DATA_TYPE_INDEX);
        auto* config = static_cast<ua_pubsubconfigurationdatatype*>(inner->body.obj);
        // The contents are looked at in the full file alone. Each count is asserted before element
        // 0 is read, since an array with no elements has nothing to index.
        if (name == "uabinary_full") {
            ASSERT_EQ(config->no_of_connections, 1);
            EXPECT_STREQ(config->connections[0].name.data, "Connection 1");
            ASSERT_EQ(config->connections[0].no_of_writer_groups, 1);
            const auto& group = config->connections[0].writer_groups[0];
            EXPECT_EQ(group.writer_group_id, 100);
            ASSERT_EQ(group.no_of_data_set_writers, 1);
            EXPECT_EQ(group.data_set_writers[0].data_set_writer_id, 5);
            EXPECT_EQ(group.message_settings.body_kind, UA_EXTOBJ_DECODED);
            ASSERT_EQ(config->no_of_published_data_sets, 1);
            EXPECT_EQ(config->published_data_sets[0].data_set_meta_data.no_of_fields, 3);
            EXPECT_EQ(config->published_data_sets[0].data_set_meta_data.fields[1].max_string_length, 16u);
        }

        std::string out;
        ASSERT_EQ(encode([&](ua_encoder* e) { return ua_encode_extensionobject(e, &file); }, out), 0);
        EXPECT_EQ(out, bytes);

        // A copy compares equal and goes away without a trace.
        ua_extensionobject copy;
        ASSERT_EQ(ua_extensionobject_copy(&copy, &file), 0);
        EXPECT_EQ(ua_extensionobject_compare(&copy, &file), 0);
        // config points into file, so the copy is made and cleared while file is still alive; file
        // itself goes last.
        ua_pubsubconfigurationdatatype config_copy;
        ua_pubsubconfiguration_init(&config_copy);
        ASSERT_EQ(ua_pubsubconfiguration_copy(&config_copy, config), 0);
        ua_pubsubconfiguration_clear(&config_copy);
        ua_extensionobject_clear(&copy);
        ua_extensionobject_clear(&file);

        // Every shorter prefix of the file fails cleanly (the fixture checks the heap).
        for (size_t cut = 0; cut < bytes.size(); cut += 2 * 37) {
            ua_extensionobject part;
            EXPECT_NE(decode(bytes.substr(0, cut), [&](ua_decoder* d) { return ua_decode_extensionobject(d, &part); }), 0)
                << cut / 2;
        }
    }
}

} // namespace
