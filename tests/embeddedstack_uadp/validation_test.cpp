// Configuration apply and start-up validation: the stack's limits, what is dropped as having
// nothing to do, writer order and layout checks, heartbeat writers and refused security.
#include "pubsub_p.h"
#include "uadp_support.h"

#include <functional>

using namespace uadptest;

namespace {

// Builds the smallest configuration the tests need: data set DS with the one Int32 field V, and
// one connection with one writer group holding the given writers. tweak runs once the writers are
// in place and before the group is copied into the connection, so it can change any field of the
// group. Cases that need changes elsewhere edit the returned value.
ConfigDef oneWriter(std::vector<WriterDef> writers, std::function<void(WriterGroupDef&)> tweak = {})
{
    ConfigDef c;
    c.dataSets.push_back({"DS", {{"V", UA_VT_INT32}}});
    ConnectionDef conn;
    WriterGroupDef g;
    g.writers = std::move(writers);
    if (tweak) tweak(g);
    conn.groups.push_back(g);
    c.connections.push_back(conn);
    return c;
}

// Only data1 is set and the rest is zero, so guids made from different numbers differ.
ua_guid guid(uint32_t n)
{
    ua_guid g{};
    g.data1 = n;
    return g;
}

// One row of the apply table. def is a function, so each configuration is built only when its turn
// comes. A null trace means that no trace line is checked.
struct ApplyCase {
    const char* name;
    std::function<ConfigDef()> def;
    int32_t result;
    pubsub_stack_state state;
    const char* trace;
};

class Validation : public StackTest
{
protected:
    // Takes the stack through a full release and a new initialisation in the middle of a test. The
    // trace lines are emptied so that traced() cannot match a line left by an earlier case. The
    // memory backend is not touched: what it recorded as sent stays until a test clears it. A
    // failed ASSERT leaves only this helper, not the calling test.
    void restart()
    {
        pubsub_shutdown(0);
        ASSERT_EQ(pubsub_cleanup(), 0);
        ASSERT_EQ(pubsub_init(), 0);
        traceLines().clear();
        queues.entries.clear();
    }
};

TEST_F(Validation, ApplyLimitsAndDroppedObjects)
{
    const ApplyCase cases[] = {
        {"configuration disabled",
         [] {
             ConfigDef c = oneWriter({{"W", 1, "DS"}});
             c.enabled = false;
             return c;
         },
         0, PUBSUB_STATE_CONFIGURED_EMPTY, "configured_empty (configuration disabled)"},
        {"five connections",
         [] {
             ConfigDef c = oneWriter({{"W", 1, "DS"}});
             // One connection plus four copies makes five, one above the limit. push_back may take
             // an element of the same vector, even when it has to reallocate.
             for (int i = 0; i < 4; ++i) c.connections.push_back(c.connections[0]);
             return c;
         },
         UA_EBADINVALIDARGUMENT, PUBSUB_STATE_ERROR, "too many active connections (max = 4)"},
        {"four connections and a disabled fifth",
         [] {
             ConfigDef c = oneWriter({{"W", 1, "DS"}});
             for (int i = 0; i < 4; ++i) c.connections.push_back(c.connections[0]);
             // Index 4 is the fifth connection. Without it four active ones remain, which is
             // exactly the limit, so apply succeeds.
             c.connections[4].enabled = false;
             return c;
         },
         0, PUBSUB_STATE_APPLIED, nullptr},
        {"33 data sets",
         [] {
             ConfigDef c = oneWriter({{"W", 1, "DS"}});
             // DS plus 32 more makes 33. No writer uses the added data sets, yet they count
             // towards the limit.
             for (int i = 0; i < 32; ++i) c.dataSets.push_back({"More" + std::to_string(i), {{"V", UA_VT_INT32}}});
             return c;
         },
         UA_EBADINVALIDARGUMENT, PUBSUB_STATE_ERROR, "too many active datasets (max = 32)"},
        {"nine writer groups",
         [] {
             ConfigDef c = oneWriter({{"W", 1, "DS"}});
             // The first group plus eight copies makes nine, all on one connection.
             for (int i = 0; i < 8; ++i) c.connections[0].groups.push_back(c.connections[0].groups[0]);
             return c;
         },
         UA_EBADINVALIDARGUMENT, PUBSUB_STATE_ERROR, "too many active writergroups (max = 8)"},
        {"33 writers",
         [] {
             std::vector<WriterDef> w;
             // The ids run from 1 to 33, so they are unique and only the number of writers can be
             // the reason for the refusal.
             for (uint16_t i = 1; i <= 33; ++i) w.push_back({"W" + std::to_string(i), i, "DS"});
             return oneWriter(w);
         },
         UA_EBADINVALIDARGUMENT, PUBSUB_STATE_ERROR, "too many active writers (max = 32)"},
        {"only group disabled",
         [] { return oneWriter({{"W", 1, "DS"}}, [](WriterGroupDef& g) { g.enabled = false; }); }, 0,
         PUBSUB_STATE_CONFIGURED_EMPTY, "configured_empty (no active groups)"},
        {"only writer disabled",
         [] {
             WriterDef w{"W", 1, "DS"};
             w.enabled = false;
             return oneWriter({w});
         },
         0, PUBSUB_STATE_CONFIGURED_EMPTY, "configured_empty (no active readers/writers)"},
        {"data set class ids differ",
         [] {
             ConfigDef c = oneWriter({{"A", 1, "DS"}, {"B", 2, "Other"}});
             // Writer A brings class id 1 and writer B class id 2 into the same group. The
             // expected trace names Other, the data set of the second writer.
             c.dataSets[0].classId = guid(1);
             c.dataSets.push_back({"Other", {{"V", UA_VT_INT32}}, 0, 0, guid(2)});
             return c;
         },
         UA_EBADINVALIDARGUMENT, PUBSUB_STATE_ERROR, "datasetclassid of dataset Other does not match id at writergroup"},
        {"heartbeat writer", [] { return oneWriter({{"Beat", 1, ""}}); }, 0, PUBSUB_STATE_APPLIED,
         "writer Beat configured for heartbeat (empty payload)"},
        {"missing data set", [] { return oneWriter({{"W", 1, "Nope"}}); }, UA_EBADINVALIDARGUMENT, PUBSUB_STATE_ERROR,
         "configuration does not contain dataset Nope for writer W"},
    };
    // SetUp has already initialised the stack for the first case, so restart() runs before each
    // later case. The state of the last one is left for TearDown to release.
    bool first = true;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (!first) restart();
        first = false;
        // A failed set comes back from apply() as -1000, which tells it apart in the output from a
        // result of the apply step.
        EXPECT_EQ(apply(k.def()), k.result);
        EXPECT_EQ(pubsub_state(), k.state);
        if (k.trace != nullptr) {
            EXPECT_TRUE(traced(k.trace)) << k.trace;
        }
    }
}

TEST_F(Validation, ConnectionDroppedWithItsLastGroup)
{
    // The second connection's only writer group has no enabled writer: group and connection go.
    ConfigDef c = oneWriter({{"W", 1, "DS"}});
    // A disabled writer on its own would leave the configuration empty, as in the table above.
    // Here the first connection still has work, so apply succeeds and only this second connection
    // disappears.
    ConnectionDef other;
    other.name = "Other";
    WriterGroupDef g;
    WriterDef w{"Off", 2, "DS"};
    w.enabled = false;
    g.writers = {w};
    other.groups.push_back(g);
    c.connections.push_back(other);
    ASSERT_EQ(apply(c), 0);
    EXPECT_EQ(pubsub_connection_count(0), 1);
    // The count alone would not show that the walk agrees with it, so the step after the first
    // connection must also end.
    EXPECT_EQ(pubsub_connection_next(pubsub_connection_first(0)), PUBSUB_HANDLE_NONE);
}

TEST_F(Validation, BinaryConfigurationBodyOfAnotherType)
{
    // A UABinaryFileDataType whose Body is an Int32.
    ua_uabinaryfiledatatype file;
    // The encoder reads every field of the structure, so those not set below have to be zero
    // rather than stack garbage.
    std::memset(&file, 0, sizeof file);
    file.body.type = UA_VT_INT32;
    file.body.value.i32 = 5;
    std::vector<uint8_t> mem(1 << 16);
    ua_buffer b;
    ua_buffer_attach(&b, mem.data(), (uint32_t)mem.size());
    ua_encoder e;
    ua_encoder_attach(&e, &b);
    ASSERT_EQ(ua_dict_encode_structure(&e, ua_dict_find_structure(0, UA_NS0_UA_BINARY_FILE_DATA_TYPE_INDEX), &file), 0);
    // b.pos is the number of bytes the encoder has written, and serves as the length of the
    // encoded file in mem.
    EXPECT_EQ(pubsub_set_configuration_binary(b.pos, mem.data()), -1);
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_ERROR);
    EXPECT_TRUE(traced("pubsub_set_configuration_binary: data does not contain a binary encoded pubsubconfigurationdatatype struct"));

    // The same file around a configuration sets it and returns the handle of buffer 0.
    restart();
    // cfg is a named local so that whatever its variant refers to still exists when the file is
    // encoded below.
    ConfigBuilder cfg(oneWriter({{"W", 1, "DS"}}));
    file.body = cfg.variant();
    // Attaching again puts the position back to the start of mem, so the second file overwrites
    // the first and b.pos again gives its length.
    ua_buffer_attach(&b, mem.data(), (uint32_t)mem.size());
    ua_encoder_attach(&e, &b);
    ASSERT_EQ(ua_dict_encode_structure(&e, ua_dict_find_structure(0, UA_NS0_UA_BINARY_FILE_DATA_TYPE_INDEX), &file), 0);
    EXPECT_EQ(pubsub_set_configuration_binary(b.pos, mem.data()), 0);
    EXPECT_EQ(pubsub_apply_configuration(0), 0);
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_APPLIED);
    // Truncated bytes are a decoding error.
    restart();
    // restart() leaves mem and b alone, so the valid file is still there and only the length
    // passed is halved.
    EXPECT_EQ(pubsub_set_configuration_binary(b.pos / 2, mem.data()), -1);
    EXPECT_EQ(pubsub_state(), PUBSUB_STATE_ERROR);
}

// One row of the start-up table. It has no state column because each refused start has to end in
// the same state, checked in the loop.
struct StartCase {
    const char* name;
    std::function<ConfigDef()> def;
    int32_t result;
    const char* trace;
};

// A writer on DS with its network message number given. An offset or size of 0 counts as not
// configured: numbered("A", 1, 1) next to a plain writer is reported as 1 number and 0 offsets for
// 2 writers.
WriterDef numbered(const char* name, uint16_t id, uint16_t nmn, uint16_t offset = 0, uint16_t size = 0)
{
    WriterDef w{name, id, "DS"};
    w.nmn = nmn;
    w.offset = offset;
    w.configuredSize = size;
    return w;
}

TEST_F(Validation, StartupRefusesInvalidGroupsAndWriters)
{
    // Returns a tweak for oneWriter that sets the ordering. The number is captured by value, since
    // the parameter is gone by the time the tweak runs. The cases capture this lambda by
    // reference, so it has to outlive the table.
    const auto ordered = [](int32_t ordering) { return [ordering](WriterGroupDef& g) { g.ordering = ordering; }; };
    // The trace texts quote the values from the definitions. Offsets 20 and 50, for example, leave
    // 30 bytes for the first writer, which contradicts its configured size of 40. Negative results
    // appear in the traces as unsigned hex: 0xFFFFFFFB is -5.
    const StartCase cases[] = {
        {"duplicate writer ids", [] { return oneWriter({{"A", 3, "DS"}, {"B", 3, "DS"}}); }, UA_EBADINVALIDARGUMENT,
         "duplicate datasetwriterids 3|3 found in writergroup WG"},
        {"ascending ids with falling message numbers",
         [&] { return oneWriter({numbered("A", 1, 2), numbered("B", 2, 1)}, ordered(1)); }, UA_EBADINVALIDARGUMENT,
         "writers ordered ASCENDINGWRITERID but network_message_numbers 2|1 not consecutive"},
        {"ascending ids with falling offsets",
         [&] { return oneWriter({numbered("A", 1, 1, 40), numbered("B", 2, 1, 20)}, ordered(1)); },
         UA_EBADINVALIDARGUMENT, "writers ordered ASCENDINGWRITERID but data_set_offsets 40|20 not consecutive"},
        {"single ordering with duplicate ids", [&] { return oneWriter({{"A", 4, "DS"}, {"B", 4, "DS"}}, ordered(2)); },
         UA_EBADINVALIDARGUMENT, "duplicate/unsorted datasetwriterids 4|4"},
        {"single ordering with shared message number",
         [&] { return oneWriter({numbered("A", 1, 1), numbered("B", 2, 1)}, ordered(2)); }, UA_EBADINVALIDARGUMENT,
         "ASCENDINGWRITERIDSINGLE but network_message_numbers 1|1 do not match"},
        {"undefined ordering", [&] { return oneWriter({{"A", 1, "DS"}, {"B", 2, "DS"}}, ordered(5)); },
         UA_EBADINVALIDARGUMENT, "undefined datasetordering 5 for writer_group WG"},
        {"numbers for some writers", [] { return oneWriter({numbered("A", 1, 1), {"B", 2, "DS"}}); },
         UA_EBADINVALIDARGUMENT, "found 1 network_message_number(s) and 0 data_set_offset(s) for 2 writers"},
        {"same number and offset", [] { return oneWriter({numbered("A", 1, 1, 20), numbered("B", 2, 1, 20)}); },
         UA_EBADINVALIDARGUMENT, "duplicate network_message_number 1 and data_set_offset 20 for writerid 1 and 2"},
        {"configured size against the offsets",
         [] { return oneWriter({numbered("A", 1, 1, 20, 40), numbered("B", 2, 1, 50)}); }, UA_EBADINVALIDARGUMENT,
         "writer configured_size = 40 but difference of data_set_offsets is 30"},
        {"first offset inside the header without payload header",
         [] {
             // Offset 4 lies within the 6 header bytes named in the trace, so the data set message
             // would overwrite the header.
             return oneWriter({numbered("A", 1, 1, 4), numbered("B", 2, 1, 30)},
                              [](WriterGroupDef& g) { g.nmMask = 0x002 | 0x004 | 0x010; });
         },
         UA_EBADINVALIDARGUMENT, "data_set_offset 4 of writer A lies outside the network message (header 6, size 1500)"},
        {"first offset beyond the message without payload header",
         [] {
             // The boundary case: in a message of 1500 bytes the last usable offset is 1499, so
             // 1500 is already outside.
             return oneWriter({numbered("A", 1, 1, 1500)}, [](WriterGroupDef& g) { g.nmMask = 0x002 | 0x004 | 0x010; });
         },
         UA_EBADINVALIDARGUMENT, "data_set_offset 1500 of writer A lies outside"},
        {"no possible ordering is the group's failure", [] { return oneWriter({{"A", 3, "DS"}, {"B", 3, "DS"}}); },
         UA_EBADINVALIDARGUMENT, "writers in writergroup WG have no possible ordering"},
        {"heartbeat writer with KeyFrameCount 2",
         [] {
             // An empty data set name makes this a heartbeat writer, which has no fields and so
             // nothing to send as a delta between key frames.
             WriterDef w{"Beat", 1, ""};
             w.keyFrames = 2;
             return oneWriter({w});
         },
         UA_EBADINVALIDARGUMENT, "writer_datasetmsg_init - ret = 0xFFFFFFFB"},
        {"RawData delta writer",
         [] {
             // Mask 0x20 together with a key frame count of 2 is refused at start-up. The same
             // count without the mask starts, as InvalidAndOversizedDataSetMessages shows.
             WriterDef w{"Delta", 1, "DS", 0x20};
             w.keyFrames = 2;
             return oneWriter({w});
         },
         UA_EBADINVALIDARGUMENT, "writer_datasetmsg_init - ret"},
        {"SignAndEncrypt", [] { return oneWriter({{"W", 1, "DS"}}, [](WriterGroupDef& g) { g.security = 3; }); },
         UA_EBADNOTSUPPORTED, "writergroup_datasetmsg_header - ret = 0xFFFFFFF6"},
        {"Sign", [] { return oneWriter({{"W", 1, "DS"}}, [](WriterGroupDef& g) { g.security = 2; }); },
         UA_EBADNOTSUPPORTED, nullptr},
        {"promoted fields", [] { return oneWriter({{"W", 1, "DS"}}, [](WriterGroupDef& g) { g.nmMask |= 0x400; }); },
         UA_EBADUNIMPLEMENTED, "unimplemented configured - ret = 0x80400000"},
        {"no backend for the transport profile",
         [] {
             ConfigDef c = oneWriter({{"W", 1, "DS"}});
             // start() registers only the memory backend, and this profile does not match it. The
             // configuration itself applies; the failure comes when start-up looks for a backend.
             c.connections[0].profile = "http://example.org/unknown";
             return c;
         },
         UA_EBADINVALIDSTATE, "could not assign backend to connection with transport profile uri: http://example.org/unknown"},
        {"65 reader entries on one connection",
         [] {
             std::vector<ReaderDef> readers;
             for (int i = 0; i < 65; ++i) {
                 readers.push_back(int32Reader("R" + std::to_string(i), 1));
                 // Only the first reader is enabled, so the limit is reached by the number of
                 // entries, disabled ones included.
                 readers.back().enabled = i == 0;
             }
             return readersOnly(readers);
         },
         UA_EBADBUSY, "could not initialize connection Conn - ret = 0xFFFFFFEC"},
        {"reader without payload header or offset",
         [] {
             ReaderDef r = int32Reader("R", 1);
             // With no payload header in the mask and no offset on the reader, nothing tells where
             // its data set message begins.
             r.nmMask = 0x002 | 0x004;
             return readersOnly({r});
         },
         UA_EBADINVALIDSTATE, "reader R has neither payload header nor dataset offset defined"},
    };
    bool first = true;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (!first) restart();
        first = false;
        EXPECT_EQ(start(k.def()), k.result);
        if (k.trace != nullptr) {
            EXPECT_TRUE(traced(k.trace)) << k.trace;
        }
        // A refused apply ends in PUBSUB_STATE_ERROR, as the apply table shows, so this state also
        // confirms that each case got past apply and failed at start-up.
        EXPECT_EQ(pubsub_state(), PUBSUB_STATE_CONFIGURED) << "the error shutdown released everything";
        EXPECT_TRUE(backend.contexts.empty()) << "every initialised backend context is cleared";
        // restart() does not reset this counter, so a stray clear in one case also fails all later
        // ones.
        EXPECT_EQ(backend.strayClears, 0) << "and no other";
    }
}

TEST_F(Validation, OffsetsFillConfiguredSizesAndPlaceMessages)
{
    // Two writers in one network message at offsets 20 and 50: the first takes 30 bytes.
    ASSERT_EQ(start(oneWriter({numbered("A", 1, 1, 20), numbered("B", 2, 1, 50)})), 0);
    // Looks straight into the stack's own state, since the computed sizes are checked there. g is
    // used again after restart(), so it has to keep pointing at the first group slot.
    ps_writergroup* g = &ps.writergroups[0];
    ASSERT_EQ(g->writer_count, 2u);
    EXPECT_EQ(g->writers[0]->configured_size, 30);
    // No offset follows the last writer, so there is no difference to take and its size stays 0.
    EXPECT_EQ(g->writers[1]->configured_size, 0);

    // Three writers, ordering 2, no numbers: three messages numbered 1, 2, 3 in id order.
    restart();
    // The writers are given as 30, 10, 20 and have to go out as 10, 20, 30, so the order of
    // definition cannot pass by accident.
    ASSERT_EQ(start(oneWriter({{"C", 30, "DS"}, {"A", 10, "DS"}, {"B", 20, "DS"}},
                              [](WriterGroupDef& wg) { wg.ordering = 2; })),
              0);
    pubsub_handle wgh = pubsub_writergroup_first(pubsub_connection_first(0));
    // Building and sending are separate steps: the first call encodes the network messages, the
    // second hands them to the backend.
    ASSERT_EQ(pubsub_writergroup_message(wgh, nullptr, 0), 0);
    ASSERT_EQ(pubsub_writergroup_send(wgh), 0);
    ASSERT_EQ(backend.sent.size(), 3u);
    for (uint8_t i = 0; i < 3; ++i) {
        const auto& m = backend.sent[i];
        EXPECT_EQ(m[4], i + 1) << "NetworkMessageNumber";
        EXPECT_EQ(m[6], i) << "SequenceNumber counts network messages";
        EXPECT_EQ(m[8], 1) << "Count";
        // Only the low byte of the id is compared, which is enough for 10, 20 and 30.
        EXPECT_EQ(m[9], 10 * (i + 1)) << "writer id";
    }
    EXPECT_EQ(g->num_contexts, 3);
    // A context of one writer names it.
    EXPECT_EQ(pubsub_context_writer(&g->first_ctx), g->writers[0]->handle);
}

// Writers whose default data function refuses their frame type send the invalid byte; a data set
// message that does not fit the network message fails the publish.
TEST_F(Validation, InvalidAndOversizedDataSetMessages)
{
    WriterDef delta{"Delta", 1, "DS"};
    // A key frame count above 1 asks for delta frames, which the default data function refuses.
    // Start-up still accepts the writer; the effect shows only when the message is built.
    delta.keyFrames = 2;
    ASSERT_EQ(start(oneWriter({delta})), 0);
    pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
    ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
    ASSERT_EQ(pubsub_writergroup_send(wg), 0);
    ASSERT_EQ(backend.sent.size(), 1u);
    // Bytes 4 and 5 are message number 1, 6 and 7 sequence number 0, byte 8 the count of 1, and 9
    // and 10 writer id 1. The final 00 is the whole data set message, so the writer is still
    // listed although it has no data.
    EXPECT_EQ(hex(backend.sent[0]), "610d" "0100" "0100" "0000" "01" "0100" "00");
    EXPECT_TRUE(traced("setting dataset message to invalid"));

    restart();
    // restart() keeps the messages the backend recorded, so the one from the first half is dropped
    // here.
    backend.sent.clear();
    // A configured size of 200 cannot fit a network message of at most 100 bytes. Start-up returns
    // 0 all the same, and building the message is what fails.
    ASSERT_EQ(start(oneWriter({numbered("Big", 1, 1, 0, 200)}, [](WriterGroupDef& g) { g.maxSize = 100; })), 0);
    wg = pubsub_writergroup_first(pubsub_connection_first(0));
    EXPECT_EQ(pubsub_writergroup_message(wg, nullptr, 0), UA_EBADENCODERLIMIT);
    EXPECT_TRUE(traced("not enough bytes left for writer Big - cannot send message"));
}

} // namespace

namespace {

// The heap filled up to a room of n blocks of 32 bytes: set, apply and start-up either work or
// fail cleanly at every point where memory runs out, and whatever ran is released again. Sanitizer
// builds give every heap block its own malloc block, so their heap never runs out.
#ifndef UA_MEM_HEAP_MALLOC
TEST_F(Validation, EveryStepRunsOutOfMemoryCleanly)
{
    // Two writers and two readers share one connection, so the shortage can strike while either
    // the sending or the receiving side is being set up.
    ConfigDef c = oneWriter({{"W1", 1, "DS"}, {"W2", 2, "DS"}});
    ReaderGroupDef rg;
    rg.readers = {int32Reader("R1", 1), int32Reader("R2", 2)};
    c.connections[0].readerGroups.push_back(rg);
    ConfigBuilder cfg(c);
    // Many rounds fail on purpose, and their trace lines are not examined, so none are collected.
    ua_trace_set_callback(nullptr);

    int worked = 0;
    // The step grows with the room: 0, 1, 2 up to 8, then 10, 12, 14, 16, 19. Small rooms, where
    // each block matters, are all tried. The loop ends after three complete runs, with 4000 as the
    // bound if they never come.
    for (size_t room = 0; room < 4000 && worked < 3; room += 1 + room / 8) {
        SCOPED_TRACE(testing::Message() << "room of " << room << " blocks");
        pubsub_shutdown(0);
        ASSERT_EQ(pubsub_cleanup(), 0);
        ASSERT_EQ(pubsub_init(), 0);
        queues.entries.clear();
        // These are the steps of start() written out, because the heap has to be filled after the
        // registration and before the configuration is set.
        backend.descriptor.recv_cb = nullptr;
        backend.descriptor.send_complete = nullptr;
        ASSERT_EQ(pubsub_register_backend(&backend.descriptor), 0);
        ASSERT_EQ(pubsub_register_callback(Queues::resolver), 0);
        // Taken after the registrations, so that whatever they keep on the heap is not counted as
        // left over at the end of the round.
        const size_t baseline = mem_heap_in_use();
        // Fill the heap with 32-byte blocks in address order, then free the first `room` of them:
        // they merge into one free block, the only room left.
        std::vector<void*> ballast;
        while (void* p = mem_heap_alloc(16)) ballast.push_back(p);
        // Keeps the indexes of the next loop in range and leaves at least one ballast block
        // allocated beyond the room.
        ASSERT_GT(ballast.size(), room);
        // A room of 10, for example, leaves 320 bytes in one piece.
        for (size_t i = 0; i < room; ++i) mem_heap_free(ballast[i]);

        int32_t r = pubsub_set_configuration_struct(&cfg.variant()) < 0 ? -1 : pubsub_apply_configuration(0);
        if (r == 0) r = pubsub_startup(0);
        if (r == 0) {
            pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
            pubsub_connection_start_receive(pubsub_connection_first(0));
            // Building or sending may still run out of memory after a successful start, which is
            // no failure of the test. Only a round that gets through both counts as worked.
            if (pubsub_writergroup_message(wg, nullptr, 0) == 0 && pubsub_writergroup_send(wg) == 0) ++worked;
        }
        pubsub_shutdown(0);
        EXPECT_TRUE(queues.entries.empty());
        // Shutdown stops the stack but leaves the stored configurations, so they are cleared here
        // before the heap is compared with the baseline.
        for (auto& config : ps.config) ua_pubsubconfiguration_clear(&config);
        // The blocks below room were already freed above; freeing them again would be a double
        // free.
        for (size_t i = room; i < ballast.size(); ++i) mem_heap_free(ballast[i]);
        EXPECT_EQ(mem_heap_in_use(), baseline) << "blocks left over";
        // Asks for all of the heap except one 16 byte header and the baseline. Equal byte counts
        // would not reveal fragmentation, but this request succeeds only if the free memory is one
        // single block.
        void* whole = mem_heap_alloc(memory_layout_heap()->range_end - memory_layout_heap()->range_begin - 16 - baseline);
        EXPECT_NE(whole, nullptr) << "the heap has merged back";
        mem_heap_free(whole);
    }
    // Without this check the test would also pass if each round had failed for want of memory.
    EXPECT_EQ(worked, 3) << "a large enough room runs the whole configuration";
}
#endif

} // namespace
