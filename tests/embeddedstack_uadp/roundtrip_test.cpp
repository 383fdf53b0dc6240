// Publish and receive through the in-memory backend: values written into writer queues arrive in
// the readers' sampling items, per field encoding and value status; readers split messages by
// Sizes, by network message number and drop malformed payload headers.
#include "pubsub_p.h"
#include "uadp_support.h"

#include <algorithm>
#include <deque>

using namespace uadptest;

namespace {

// The first three are put into the writers' queues; kWaiting is what an item reports as long as no
// value has been committed to it.
const uint32_t kGood = 0, kUncertain = 0x408F0000u, kBad = 0x80000000u, kWaiting = 0x80320000u;

struct Kind {
    const char* name;
    uint8_t type;
};
const Kind kKinds[] = {{"Int32", UA_VT_INT32}, {"Double", UA_VT_DOUBLE}, {"String", UA_VT_STRING}};
// The order matters: a State is an index into kStates and the field's place within its type.
enum State { Good, Uncertain, Bad, Missing };
const char* kStates[] = {"Good", "Uncertain", "Bad", "Missing"};

// Twelve fields: each type in each state.
std::vector<FieldDef> allFields()
{
    // The field for type k in state s is at k * 4 + s, so Int32 takes 0 to 3, Double 4 to 7 and
    // String 8 to 11. fill() and the checks rely on this order.
    std::vector<FieldDef> f;
    for (const auto& k : kKinds)
        for (const char* s : kStates) f.push_back({std::string(k.name) + s, k.type, 16});
    return f;
}

// The value depends on n, so a field that arrives in another's place is noticed: field 1 is Int32
// 1001 and field 5 is Double 5.5. The two strings are literals and last for the whole program, so
// the variant can be kept freely.
ua_variant sample(uint8_t type, int n)
{
    ua_variant v;
    ua_variant_init(&v);
    v.type = type;
    if (type == UA_VT_INT32) v.value.i32 = 1000 + n;
    if (type == UA_VT_DOUBLE) v.value.d = 0.5 + n;
    if (type == UA_VT_STRING) ua_string_attach_const(&v.value.string, n % 2 ? "odd" : "even");
    return v;
}

class RoundTrip : public StackTest
{
protected:
    // One writer group with writers 5 (Variant), 6 (DataValue), 7 (RawData) of the twelve fields,
    // and one reader per writer.
    ConfigDef roundTripConfig()
    {
        ConfigDef c;
        c.dataSets.push_back({"DS", allFields()});
        ConnectionDef conn;
        WriterGroupDef g;
        // The field masks choose the encodings: 0x00 Variant, 0x01 DataValue with status, 0x20
        // RawData. In 0x24, bit 0x20 adds a SequenceNumber and 0x04 a Status to each data set
        // message; the readers below must expect the same.
        g.writers = {{"Variant", 5, "DS", 0x00, 0x24}, {"DataValue", 6, "DS", 0x01, 0x24}, {"Raw", 7, "DS", 0x20, 0x24}};
        conn.groups.push_back(g);
        ReaderGroupDef rg;
        // The first element is spelled as a tuple and fixes the type for the rest. The ids are
        // therefore int and need the cast further down.
        for (auto [name, id, mask] : {std::tuple{"RVariant", 5, 0x00u}, {"RDataValue", 6, 0x01u}, {"RRaw", 7, 0x20u}}) {
            ReaderDef r;
            r.name = name;
            r.writerId = (uint16_t)id;
            r.fields = allFields();
            r.fieldMask = mask;
            r.dsmMask = 0x24;
            rg.readers.push_back(r);
        }
        conn.readerGroups.push_back(rg);
        c.connections.push_back(conn);
        return c;
    }

    // Fills one writer's queue with a value per field in its state. Fields in state Missing are
    // passed over, so nothing is ever committed to them and they stay in the waiting status.
    void fill(pubsub_handle writer)
    {
        uint32_t n = 0;
        pubsub_sampling_item* q = queues.of(writer, &n);
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(n, 12u);
        for (int k = 0; k < 3; ++k)
            for (int s = 0; s < 4; ++s) {
                int i = k * 4 + s;
                if (s == Missing) continue;
                produce(&q[i], sample(kKinds[k].type, i), s == Good ? kGood : s == Uncertain ? kUncertain : kBad);
            }
    }

    // Walks a sibling list to the given position, for writers or readers depending on the two
    // functions passed. The index must be below the number of siblings, as the loop does not check
    // for the end of the list.
    pubsub_handle handleOf(pubsub_handle (*first)(pubsub_handle), pubsub_handle (*next)(pubsub_handle),
                           pubsub_handle parent, int index)
    {
        pubsub_handle h = first(parent);
        for (int i = 0; i < index; ++i) h = next(h);
        return h;
    }
};

TEST_F(RoundTrip, EveryTypeAndStatusArrivesInEachFieldEncoding)
{
    ASSERT_EQ(start(roundTripConfig()), 0);
    pubsub_handle conn = pubsub_connection_first(0);
    pubsub_handle wg = pubsub_writergroup_first(conn);
    pubsub_handle rg = pubsub_readergroup_first(conn);
    // All three writers get the same twelve values, so any difference between the readers comes
    // from the encoding alone.
    for (int w = 0; w < 3; ++w) fill(handleOf(pubsub_writer_first, pubsub_writer_next, wg, w));
    ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
    // No deliver() is needed: the message sent comes back through the in-memory backend to the
    // connection's own readers.
    ASSERT_EQ(pubsub_writergroup_send(wg), 0);
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0][0], 0x61) << "group and payload header";
    EXPECT_EQ(backend.sent[0][8], 3) << "Count";

    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r == 0 ? "Variant" : r == 1 ? "DataValue" : "RawData");
        uint32_t n = 0;
        pubsub_sampling_item* q = queues.of(handleOf(pubsub_reader_first, pubsub_reader_next, rg, r), &n);
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(n, 12u);
        for (int k = 0; k < 3; ++k)
            for (int s = 0; s < 4; ++s) {
                int i = k * 4 + s;
                SCOPED_TRACE(std::string(kKinds[k].name) + kStates[s]);
                ua_datavalue* got = pubsub_samplingitem_read(&q[i], nullptr);
                ASSERT_NE(got, nullptr);
                ua_variant want = sample(kKinds[k].type, i);
                bool hasValue;
                uint32_t status;
                if (r == 2) {
                    // RawData: every field carries a value (zero for Bad and missing) and the message status.
                    hasValue = true;
                    // A RawData field has no status of its own. The data set message carries only
                    // the upper 16 bits of one common status, here 0x4095 because usable and
                    // unusable fields are mixed, and the reader gives it to every field, the Good
                    // ones included.
                    status = 0x40950000u;
                    if (s == Bad || s == Missing) {
                        // The field's zero value.
                        EXPECT_EQ(got->status, status);
                        EXPECT_EQ(got->value.type, kKinds[k].type);
                        if (kKinds[k].type == UA_VT_INT32) {
                            EXPECT_EQ(got->value.value.i32, 0);
                        }
                        if (kKinds[k].type == UA_VT_DOUBLE) {
                            EXPECT_EQ(got->value.value.d, 0.0);
                        }
                        // The comparison below is against the written sample, which does not apply
                        // to a zero value.
                        continue;
                    }
                } else if (r == 0) {
                    // A Variant field can carry either a value or a status. A Bad field arrives as
                    // its status alone, while an Uncertain one keeps its value.
                    hasValue = s == Good || s == Uncertain;
                    status = s == Good ? kGood : s == Uncertain ? kUncertain : s == Bad ? kBad : kWaiting;
                } else {
                    // A DataValue has room for both, so the Bad field keeps its value next to its
                    // status; only the field never written has none.
                    hasValue = s != Missing;
                    status = s == Good ? kGood : s == Uncertain ? kUncertain : s == Bad ? kBad : kWaiting;
                }
                EXPECT_EQ(got->status, status);
                if (hasValue) {
                    EXPECT_EQ(got->value.type, want.type);
                    // Values are compared only when the types agree, so a wrong type is reported
                    // once by the check above.
                    if (got->value.type == want.type) {
                        EXPECT_EQ(ua_variant_compare(&got->value, &want), 0);
                    }
                } else {
                    EXPECT_EQ(got->value.type, UA_VT_NULL);
                }
            }
    }
}

TEST_F(RoundTrip, SequenceNumbersAdvancePerMessageAndPerWriter)
{
    ASSERT_EQ(start(roundTripConfig()), 0);
    pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
    // The queues are filled once for three messages: publishing goes on with the last values when
    // nothing new was written.
    for (int w = 0; w < 3; ++w) fill(handleOf(pubsub_writer_first, pubsub_writer_next, wg, w));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
        ASSERT_EQ(pubsub_writergroup_send(wg), 0);
    }
    ASSERT_EQ(backend.sent.size(), 3u);
    for (uint8_t i = 0; i < 3; ++i) {
        const auto& m = backend.sent[i];
        // The SequenceNumber follows two flags bytes, WriterGroupId and NetworkMessageNumber, so
        // its low byte is at 6. Counting starts at 0.
        EXPECT_EQ(m[6], i) << "network message SequenceNumber";
        // Fixed header 8, payload header 1 + 6, Sizes 6: the first data set message is at 21.
        EXPECT_EQ(m[21], 0x19) << "DataSetFlags1: valid, Variant, SequenceNumber, Status";
        // 0x19 is 0x01 valid, 0x08 SequenceNumber and 0x10 Status; the number comes right after
        // these flags. The writer counts separately from the group, and here both advance by one
        // per message.
        EXPECT_EQ(m[22], i) << "writer's SequenceNumber";
    }
}

// Two readers of writer ids 5 and 7 receive their own data set message of one network message
// whose writers come in the order 7, 5, split by the Sizes array.
TEST_F(RoundTrip, ReadersTakeTheirMessageBySizes)
{
    ASSERT_EQ(start(readersOnly({int32Reader("R5", 5), int32Reader("R7", 7)})), 0);
    // 61 0d | WriterGroupId 1 | NetworkMessageNumber 1 | SequenceNumber 9 | Count 2, ids 7, 5 |
    // Sizes 8, 8 | DSM (7): 01 0100 06 07000000 | DSM (5): 01 0100 06 05000000
    std::vector<uint8_t> msg = {0x61, 0x0d, 1, 0, 1, 0, 9, 0, 2, 7, 0, 5, 0, 8, 0, 8, 0,
                                0x01, 1, 0, 6, 7, 0, 0, 0, 0x01, 1, 0, 6, 5, 0, 0, 0};
    // Header 8, Count 1, ids 4 and Sizes 4 put the first data set message at 17 and the second at
    // 17 + 8 = 25. The reader of writer 5 must therefore add up the Sizes of the messages before
    // its own.
    backend.deliver(msg);
    pubsub_handle r5 = pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0)));
    pubsub_handle r7 = pubsub_reader_next(r5);
    // Each writer's value equals its id, so a reader that took the wrong part would show the
    // other's id.
    for (auto [h, want] : {std::pair{r5, 5}, {r7, 7}}) {
        ua_datavalue* v = pubsub_samplingitem_read(queues.of(h), nullptr);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->value.type, UA_VT_INT32);
        EXPECT_EQ(v->value.value.i32, want);
    }
    EXPECT_FALSE(traced("fatal error"));
}

// A reader group whose MaxNetworkMessageSize is 0 (no size given) still receives.
TEST_F(RoundTrip, ReaderGroupWithoutSizeReceives)
{
    ConfigDef c = readersOnly({int32Reader("R5", 5)});
    // Set after the helper has built the configuration, as only this test departs from its size.
    c.connections[0].readerGroups[0].maxSize = 0;
    ASSERT_EQ(start(c), 0);
    backend.deliver({0x61, 0x0d, 1, 0, 1, 0, 0, 0, 1, 5, 0, 0x01, 1, 0, 6, 42, 0, 0, 0});
    const ua_datavalue* v =
        pubsub_samplingitem_read(queues.of(pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0)))), nullptr);
    ASSERT_NE(v, nullptr);
    // A status of 0 tells that the value arrived; an item that received nothing would still be
    // waiting.
    EXPECT_EQ(v->status, 0u);
    EXPECT_EQ(v->value.value.i32, 42);
}

// Every reader of a writer takes its data set message, whether a reader of any writer (id 0) or
// another reader of the same writer comes first in the connection.
TEST_F(RoundTrip, EveryReaderOfAWriterTakesItsMessage)
{
    // The reader of any writer comes first, so a search that stops at the first match would leave
    // the two readers of writer 5 without data.
    ASSERT_EQ(start(readersOnly({int32Reader("Any", 0), int32Reader("R5", 5), int32Reader("R5 again", 5)})), 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t value;
    } cases[] = {
        {"Count 2, writers 5 and 7",
         {0x61, 0x0d, 1, 0, 1, 0, 9, 0, 2, 5, 0, 7, 0, 8, 0, 8, 0, 0x01, 1, 0, 6, 5, 0, 0, 0, 0x01, 1, 0, 6, 7, 0, 0, 0},
         5},
        {"Count 1, writer 5", {0x61, 0x0d, 1, 0, 1, 0, 10, 0, 1, 5, 0, 0x01, 1, 0, 6, 42, 0, 0, 0}, 42},
    };
    // Both cases run on one stack without a restart. Their values, 5 and 42, differ, so what the
    // first left in the items cannot satisfy the second. The first message has Sizes and the
    // second does not, which covers both ways of finding the data.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        backend.deliver(k.bytes);
        pubsub_handle r = pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0)));
        for (int i = 0; i < 3; ++i, r = pubsub_reader_next(r)) {
            SCOPED_TRACE(i);
            const ua_datavalue* v = pubsub_samplingitem_read(queues.of(r), nullptr);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->status, 0u);
            EXPECT_EQ(v->value.value.i32, k.value);
        }
    }
}

// Ordering AscendingWriterIdSingle puts writers 1 and 2 into network messages 1 and 2. A reader
// with NetworkMessageNumber 0 takes writer 2 from message 2; one bound to message 1 never sees it.
TEST_F(RoundTrip, NetworkMessageNumberZeroIsAWildcard)
{
    ConfigDef c;
    c.dataSets.push_back({"DS", {{"V", UA_VT_INT32}}});
    ConnectionDef conn;
    WriterGroupDef g;
    g.ordering = 2;
    g.writers = {{"W1", 1, "DS"}, {"W2", 2, "DS"}};
    conn.groups.push_back(g);
    ReaderGroupDef rg;
    // Both readers listen to writer 2 and differ only in the NetworkMessageNumber: 0, then 1. The
    // checks at the end rely on this order.
    for (uint16_t nmn : {0, 1}) {
        rg.readers.push_back(int32Reader("N" + std::to_string(nmn), 2));
        rg.readers.back().nmn = nmn;
    }
    conn.readerGroups.push_back(rg);
    c.connections.push_back(conn);
    ASSERT_EQ(start(c), 0);
    pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
    pubsub_handle w2 = pubsub_writer_next(pubsub_writer_first(wg));
    // Only the second writer gets a value, so the 1005 read at the end can have come only from its
    // message. The first writer still publishes, without a value.
    ua_variant v = sample(UA_VT_INT32, 5);
    produce(queues.of(w2), v, 0);
    ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
    ASSERT_EQ(pubsub_writergroup_send(wg), 0);
    ASSERT_EQ(backend.sent.size(), 2u) << "one network message per writer";
    // Byte 4 is the low byte of the NetworkMessageNumber, behind two flags bytes and the
    // WriterGroupId.
    EXPECT_EQ(backend.sent[0][4], 1);
    EXPECT_EQ(backend.sent[1][4], 2);
    EXPECT_EQ(backend.sent[1][8], 1) << "Count 1, no Sizes";

    pubsub_handle any = pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0)));
    pubsub_handle one = pubsub_reader_next(any);
    EXPECT_EQ(pubsub_samplingitem_read(queues.of(any), nullptr)->value.value.i32, 1005);
    // Writer 2 is in message 2 and writer 1 is the only one in message 1, so this reader finds no
    // match in either.
    EXPECT_EQ(pubsub_samplingitem_read(queues.of(one), nullptr)->status, kWaiting);
}

TEST_F(RoundTrip, MalformedPayloadHeadersAreDropped)
{
    ASSERT_EQ(start(readersOnly({int32Reader("R", 5)})), 0);
    // The connection is taken from the stack's own state so that the test can call
    // connection_process_receive() itself and check the code it returns for each message.
    ps_connection* pc = &ps.connections[0];
    // A result of 0 with no data taken means that the message was meant for others and passed
    // over. A null trace means that no particular line is checked. Examples: Count 4 needs eight
    // bytes of ids where two are left, and Sizes of 50 and 50 face two remaining bytes.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t result;
        const char* trace;
    } cases[] = {
        {"Count 0", {0x61, 0x0d, 1, 0, 1, 0, 0, 0, 0}, UA_EBADINVALIDDATA, "message count 0; drop message"},
        {"Count beyond the message", {0x61, 0x0d, 1, 0, 1, 0, 0, 0, 4, 5, 0}, UA_EBADDECODINGERROR,
         "message too short; drop message"},
        {"Sizes beyond the message", {0x61, 0x0d, 1, 0, 1, 0, 0, 0, 2, 5, 0, 6, 0, 50, 0, 50, 0, 1, 1}, UA_EBADDECODINGERROR,
         "connection_process_plh_n - ret"},
        {"header only", {0x61, 0x0d, 1, 0, 1, 0, 0, 0}, UA_EBADDECODINGERROR, "message too short"},
        {"another writer group", {0x61, 0x0d, 2, 0, 1, 0, 0, 0, 1, 5, 0, 1, 1, 0, 6, 1, 0, 0, 0}, 0, nullptr},
        {"a Timestamp the reader does not expect",
         {0x61, 0x0d, 1, 0, 1, 0, 0, 0, 1, 5, 0, 0x81, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 6, 1, 0, 0, 0},
         UA_EBADDECODINGERROR, "reader_datasetmsg_message - ret = 0xFFFFFFF9"},
        {"RawData for a Variant reader", {0x61, 0x0d, 1, 0, 1, 0, 0, 0, 1, 5, 0, 0x03, 1, 0, 0, 0}, UA_EBADDECODINGERROR,
         nullptr},
        // Sizes 1 and 8: the reader's message is its flags alone, and the bytes after it are
        // writer 6's, which would read as one Int32 field of 42.
        {"a data set message no longer than its header",
         {0x61, 0x0d, 1, 0, 1, 0, 0, 0, 2, 5, 0, 6, 0, 1, 0, 8, 0, 0x01, 0x01, 0x00, 0x06, 42, 0, 0, 0, 0},
         UA_EBADDECODINGERROR, "reader_datasetmsg_data - ret = 0xFFFFFFF9"},
        {"FieldCount not the reader's", {0x61, 0x0d, 1, 0, 1, 0, 0, 0, 1, 5, 0, 0x01, 2, 0, 6, 1, 0, 0, 0, 6, 2, 0, 0, 0},
         UA_EBADDECODINGERROR, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Cleared for each case, so an expected line cannot be left over from the one before.
        traceLines().clear();
        ASSERT_EQ(backend.armed.size(), 1u) << "the receive is armed again after every message";
        // Does by hand what a backend does on arrival: it takes the armed context, fills in the
        // bytes and their length, and lets the stack process them. Emptying the armed list first
        // is what makes the size check in the next round prove that the receive was armed again.
        pubsub_backend_context* ctx = backend.armed[0].first;
        backend.armed.clear();
        std::memcpy(ctx->data, k.bytes.data(), k.bytes.size());
        ctx->length = (uint32_t)k.bytes.size();
        EXPECT_EQ(connection_process_receive(pc), k.result);
        if (k.trace != nullptr) {
            EXPECT_TRUE(traced(k.trace));
        }
        // No message of the table may reach the item, so its status stays the same through all
        // rounds and the stack needs no restart between them.
        EXPECT_EQ(pubsub_samplingitem_read(queues.of(pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0)))), nullptr)->status,
                  kWaiting);
    }
    // A valid message is still taken afterwards.
    backend.deliver({0x61, 0x0d, 1, 0, 1, 0, 0, 0, 1, 5, 0, 0x01, 1, 0, 6, 42, 0, 0, 0});
    EXPECT_EQ(pubsub_samplingitem_read(queues.of(pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0)))), nullptr)->value.value.i32,
              42);
}

// A data set message carrying a MajorVersion other than the reader's metadata has another field
// layout and is not taken; a reader whose metadata has MajorVersion 0 takes any.
TEST_F(RoundTrip, ReadersTakeOnlyTheirMajorVersion)
{
    // Version 0 is a wildcard only on the reader's side: a reader of version 2 refuses a message
    // that carries 0.
    struct Case {
        uint32_t readerMajor, sentMajor;
        bool taken;
    } cases[] = {{2, 2, true}, {3, 2, false}, {2, 0, false}, {0, 7, true}};
    bool first = true;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.readerMajor) + " " + std::to_string(k.sentMajor));
        if (!first) {
            ASSERT_EQ(pubsub_shutdown(0), 0);
            ASSERT_EQ(pubsub_cleanup(), 0);
            ASSERT_EQ(pubsub_init(), 0);
            queues.entries.clear();
        }
        first = false;
        ReaderDef r = int32Reader("R", 5);
        // Bit 0x08 tells the reader to expect a MajorVersion in the data set message header; 0x20
        // in the flags byte 0x21 announces it on the wire.
        r.dsmMask = 0x08;
        r.major = k.readerMajor;
        ASSERT_EQ(start(readersOnly({r})), 0);
        // Cleared after the start, so the trace checked at the end can come only from this
        // delivery.
        traceLines().clear();
        // DataSetFlags1 0x21: valid, Variant, MajorVersion; then MajorVersion, FieldCount 1, Int32 42.
        std::vector<uint8_t> msg = {0x61, 0x0d, 1, 0, 1, 0, 0, 0, 1, 5, 0, 0x21};
        // The version takes four bytes, low one first, so 2 goes out as 2, 0, 0, 0.
        for (int i = 0; i < 4; ++i) msg.push_back((uint8_t)(k.sentMajor >> (8 * i)));
        msg.insert(msg.end(), {1, 0, UA_VT_INT32, 42, 0, 0, 0});
        backend.deliver(msg);
        const ua_datavalue* v =
            pubsub_samplingitem_read(queues.of(pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0)))), nullptr);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->status, k.taken ? 0u : kWaiting);
        EXPECT_EQ(v->value.type, k.taken ? UA_VT_INT32 : UA_VT_NULL);
        // Checked in both directions: the line must appear on a refusal and must be absent when
        // the message is taken.
        EXPECT_EQ(traced("but expected " + std::to_string(k.readerMajor) + "; ignoring message"), !k.taken);
    }
}

// A fixed layout without payload header: writers placed by their offsets (the first one's size from
// the offset difference), readers taking their message at the same offsets. A first offset further
// than the header's end (a writer before it was disabled) is kept, zero bytes before it.
TEST_F(RoundTrip, FixedOffsetsWithoutPayloadHeader)
{
    // Group header with WriterGroupId and NetworkMessageNumber only. Without a SequenceNumber the
    // header is 1 + 1 + 2 + 2 = 6 bytes, so 6 is the lowest offset a writer can have.
    const uint32_t mask = 0x002 | 0x004 | 0x010;
    // The total is the second offset plus the eight bytes of its message: 26 + 8 = 34 and 50 + 8 =
    // 58. The first message fills the space up to the second, 20 bytes in one case and 30 in the
    // other.
    struct Case {
        uint16_t first, second;
        size_t size;
    } cases[] = {{6, 26, 34}, {20, 50, 58}};
    bool once = true;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.first) + " " + std::to_string(k.second));
        if (!once) {
            ASSERT_EQ(pubsub_shutdown(0), 0);
            ASSERT_EQ(pubsub_cleanup(), 0);
            ASSERT_EQ(pubsub_init(), 0);
            queues.entries.clear();
            backend.sent.clear();
        }
        once = false;
        ConfigDef c;
        c.dataSets.push_back({"DS", {{"V", UA_VT_INT32}}});
        ConnectionDef conn;
        WriterGroupDef g;
        g.nmMask = mask;
        for (auto [id, offset] : {std::pair{1, k.first}, {2, k.second}}) {
            WriterDef w{"W" + std::to_string(id), (uint16_t)id, "DS"};
            // Both writers are bound to network message 1, so their offsets count within one and
            // the same message.
            w.nmn = 1;
            w.offset = offset;
            g.writers.push_back(w);
        }
        conn.groups.push_back(g);
        ReaderGroupDef rg;
        // The readers are listed in the opposite order of the writers, so taking the messages in
        // list order would give each reader the wrong one.
        for (auto [id, offset] : {std::pair{2, k.second}, {1, k.first}}) {
            ReaderDef r = int32Reader("R" + std::to_string(id), (uint16_t)id);
            r.nmMask = mask;
            r.nmn = 1;
            r.offset = offset;
            rg.readers.push_back(r);
        }
        conn.readerGroups.push_back(rg);
        c.connections.push_back(conn);
        ASSERT_EQ(start(c), 0);
        pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
        pubsub_handle w1 = pubsub_writer_first(wg);
        produce(queues.of(w1), sample(UA_VT_INT32, 1), 0);
        produce(queues.of(pubsub_writer_next(w1)), sample(UA_VT_INT32, 2), 0);
        ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
        ASSERT_EQ(pubsub_writergroup_send(wg), 0);
        ASSERT_EQ(backend.sent.size(), 1u);
        const auto& m = backend.sent[0];
        ASSERT_EQ(m.size(), k.size) << "header 6, the first message padded up to the second, the second 8";
        // 0x21 is version 1 with a group header; bit 0x40 is absent, so nothing in the message
        // tells where the writers' parts are.
        EXPECT_EQ(m[0], 0x21);
        // With a first offset of 6 the loop has nothing to check; with 20 it covers bytes 6 to 19.
        for (size_t i = 6; i < k.first; ++i) EXPECT_EQ(m[i], 0) << i;
        // 0x01 is the flags byte that opens a data set message. Finding it at both offsets shows
        // that each writer starts exactly where it was placed.
        EXPECT_EQ(m[k.first], 0x01);
        EXPECT_EQ(m[k.second], 0x01);
        pubsub_handle r2 = pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0)));
        pubsub_handle r1 = pubsub_reader_next(r2);
        EXPECT_EQ(pubsub_samplingitem_read(queues.of(r1), nullptr)->value.value.i32, 1001);
        EXPECT_EQ(pubsub_samplingitem_read(queues.of(r2), nullptr)->value.value.i32, 1002);
    }
}

// With a payload header, readers that also have an offset take their writer's message where the
// header puts it: offsets out of date (here each pointing at the other writer's message) must not
// give them the other writer's fields.
TEST_F(RoundTrip, PayloadHeaderWinsOverReaderOffsets)
{
    ConfigDef c;
    c.dataSets.push_back({"DS", {{"V", UA_VT_INT32}}});
    ConnectionDef conn;
    WriterGroupDef g;
    g.writers = {{"W1", 1, "DS"}, {"W2", 2, "DS"}};
    conn.groups.push_back(g);
    ReaderGroupDef rg;
    // Header 8, payload header 1 + 4 + 4: writer 1's message at 17, writer 2's at 25.
    for (auto [id, offset] : {std::pair{1, 25}, {2, 17}}) {
        ReaderDef r = int32Reader("R" + std::to_string(id), (uint16_t)id);
        // The first reader gets the second writer's place and the other way round, so a reader
        // that trusted its offset would read a valid value that is not its own.
        r.offset = (uint16_t)offset;
        rg.readers.push_back(r);
    }
    conn.readerGroups.push_back(rg);
    c.connections.push_back(conn);
    ASSERT_EQ(start(c), 0);
    pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
    pubsub_handle w1 = pubsub_writer_first(wg);
    produce(queues.of(w1), sample(UA_VT_INT32, 1), 0);
    produce(queues.of(pubsub_writer_next(w1)), sample(UA_VT_INT32, 2), 0);
    ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
    ASSERT_EQ(pubsub_writergroup_send(wg), 0);
    ASSERT_EQ(backend.sent.size(), 1u);
    const auto& m = backend.sent[0];
    // These checks confirm the layout on which the crossed offsets rest: 17 + 8 + 8 = 33 bytes,
    // Count 2, and a first Sizes entry of 8 at byte 13, behind Count and the two ids.
    ASSERT_EQ(m.size(), 33u);
    ASSERT_EQ(m[8], 2);
    ASSERT_EQ(m[13], 8);
    pubsub_handle r1 = pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0)));
    pubsub_handle r2 = pubsub_reader_next(r1);
    const ua_datavalue* v1 = pubsub_samplingitem_read(queues.of(r1), nullptr);
    const ua_datavalue* v2 = pubsub_samplingitem_read(queues.of(r2), nullptr);
    ASSERT_NE(v1, nullptr);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v1->value.value.i32, 1001);
    EXPECT_EQ(v2->value.value.i32, 1002);
}

// A backend that hands out its own message buffers (buffer mode 2): the header is pre-encoded once
// and copied into each message, which comes out as with stack buffers.
TEST_F(RoundTrip, BackendOwnBuffersGiveTheSameMessages)
{
    ConfigDef c;
    c.dataSets.push_back({"DS", {{"V", UA_VT_INT32}}});
    ConnectionDef conn;
    WriterGroupDef g;
    g.writers = {{"A", 1, "DS"}, {"B", 2, "DS"}};
    conn.groups.push_back(g);
    c.connections.push_back(conn);
    std::vector<std::vector<uint8_t>> sent;
    // The lambda below is stored as a plain function pointer and cannot capture, so the buffers
    // must be static. A deque leaves its elements where they are while it grows, so the pointers
    // handed out earlier stay valid.
    static std::deque<std::vector<uint8_t>> buffers;
    for (uint32_t mode : {0u, 2u}) {
        SCOPED_TRACE(mode);
        if (mode == 2) {
            ASSERT_EQ(pubsub_shutdown(0), 0);
            ASSERT_EQ(pubsub_cleanup(), 0);
            ASSERT_EQ(pubsub_init(), 0);
            queues.entries.clear();
            backend.sent.clear();
            // The descriptor is changed after init and before start(), so the contexts of the
            // second run get their data from these buffers.
            backend.descriptor.buffer_mode = 2;
            backend.descriptor.init_context = [](pubsub_backend_context* ctx) -> int32_t {
                // The replacement must also enter the context in the backend's own list, since it
                // takes the place of the backend's function.
                MemoryBackend::current()->contexts.insert(ctx);
                buffers.emplace_back(1500);
                ctx->data = buffers.back().data();
                return 0;
            };
        }
        ASSERT_EQ(start(c), 0);
        pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
        // Two messages per mode: the second shows that the SequenceNumber is still updated when
        // the header is a copy of one encoded beforehand.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
            ASSERT_EQ(pubsub_writergroup_send(wg), 0);
        }
        ASSERT_EQ(backend.sent.size(), 2u);
        // The bytes of the first mode are saved before the restart clears them. The queues are
        // never filled, so both runs encode the same fields and the messages can be compared
        // whole.
        if (mode == 0) sent = backend.sent;
        else EXPECT_EQ(backend.sent, sent);
    }
}

// A heartbeat writer sends a payload-less message that a heartbeat reader takes; one with a
// MinorVersion is refused.
TEST_F(RoundTrip, HeartbeatMessages)
{
    ConfigDef c;
    ConnectionDef conn;
    WriterGroupDef g;
    // An empty data set name makes this a heartbeat writer, and the reader below likewise declares
    // no fields.
    g.writers = {{"Beat", 9, ""}};
    conn.groups.push_back(g);
    ReaderGroupDef rg;
    ReaderDef r;
    r.name = "Listener";
    r.writerId = 9;
    // Bit 0x10 makes the reader expect a MinorVersion, which 0x40 in the flags byte 0x41
    // announces.
    r.dsmMask = 0x10;
    rg.readers.push_back(r);
    conn.readerGroups.push_back(rg);
    c.connections.push_back(conn);
    ASSERT_EQ(start(c), 0);
    pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
    ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
    // The writer's message has no MinorVersion bit; the reader expects one.
    traceLines().clear();
    // The four bytes after the flags are the MinorVersion, 0 here and accepted. The second message
    // differs only in having 1 there.
    backend.deliver({0x61, 0x0d, 1, 0, 1, 0, 0, 0, 1, 9, 0, 0x41, 0, 0, 0, 0});
    EXPECT_TRUE(traced("received heartbeat msg for reader Listener"));
    traceLines().clear();
    backend.deliver({0x61, 0x0d, 1, 0, 1, 0, 0, 0, 1, 9, 0, 0x41, 1, 0, 0, 0});
    EXPECT_TRUE(traced("received heartbeat msg with invalid flags: 0 (frame type); 0 (major version); 1 (minor version)"));
    ASSERT_EQ(pubsub_writergroup_send(wg), 0);
    // Twelve bytes in all: the data set message is its flags byte alone, without even a
    // FieldCount.
    EXPECT_EQ(hex(backend.sent.at(0)), "610d" "0100" "0100" "0000" "01" "0900" "01");
}

// Publishing passes: an interval of 0 is skipped; due times stay on the grid of the interval.
TEST_F(RoundTrip, PublishingPasses)
{
    ConfigDef c;
    c.dataSets.push_back({"DS", {{"V", UA_VT_INT32}}});
    ConnectionDef conn;
    WriterGroupDef g;
    // An interval of 0 keeps the group out of the publishing passes, although a direct call to
    // message and send would still work as in the tests above.
    g.interval = 0;
    g.writers = {{"W", 1, "DS"}};
    conn.groups.push_back(g);
    c.connections.push_back(conn);
    ASSERT_EQ(start(c), 0);
    uint32_t wait = 0;
    EXPECT_EQ(pubsub_publish_groups(&wait), 0);
    // With no group due the pass still gives a wait, so a caller that loops on it does not spin.
    EXPECT_EQ(wait, 1000u);
    EXPECT_TRUE(traced("skipping writergroup 'WG' with publishing interval '0'"));
    EXPECT_TRUE(backend.sent.empty());

    ASSERT_EQ(pubsub_shutdown(0), 0);
    ASSERT_EQ(pubsub_cleanup(), 0);
    ASSERT_EQ(pubsub_init(), 0);
    c.connections[0].groups[0].interval = 100;
    ASSERT_EQ(start(c), 0);
    // The interval of 100 ms in steps of 100 ns: 100 times 10000. Each publishing time must be a
    // multiple of it.
    const uint64_t ticks = 1000000;
    // Passes wait as told until the group has published twice.
    for (int pass = 0; pass < 1000 && backend.sent.size() < 2; ++pass) {
        ASSERT_EQ(pubsub_publish_groups(&wait), 0);
        // A longer wait would let a due time of the group go by.
        EXPECT_LE(wait, 100u);
        EXPECT_EQ(ps.writergroups[0].last_publish % ticks, 0u) << "on the grid";
        // The wait is in milliseconds and the sleep in microseconds. The bound of 1000 passes ends
        // the loop if the group never becomes due.
        platform_usleep(wait * 1000);
    }
    EXPECT_EQ(backend.sent.size(), 2u);
}

// The message status of a RawData data set message from its fields' statuses.
TEST_F(RoundTrip, RawDataMessageStatusFromFieldStatuses)
{
    // A message with only Good fields is Good, and a field never written counts like a Bad one. If
    // no field is usable the status is 0x8000; usable and unusable together give 0x4095; an
    // Uncertain field without a Bad one gives 0x4000.
    struct Case {
        std::vector<int> states; // State per Int32 field
        uint16_t status;
    } cases[] = {
        {{Good}, 0x0000},          {{Bad}, 0x8000},           {{Missing}, 0x8000},     {{Good, Missing}, 0x4095},
        {{Uncertain}, 0x4000},     {{Good, Uncertain}, 0x4000}, {{Bad, Good}, 0x4095}, {{Uncertain, Bad}, 0x4095},
    };
    bool first = true;
    for (const auto& k : cases) {
        if (!first) {
            ASSERT_EQ(pubsub_shutdown(0), 0);
            ASSERT_EQ(pubsub_cleanup(), 0);
            ASSERT_EQ(pubsub_init(), 0);
            queues.entries.clear();
            backend.sent.clear();
        }
        first = false;
        std::vector<FieldDef> fields;
        for (size_t i = 0; i < k.states.size(); ++i) fields.push_back({"F" + std::to_string(i), UA_VT_INT32});
        ConfigDef c;
        c.dataSets.push_back({"DS", fields});
        ConnectionDef conn;
        WriterGroupDef g;
        // RawData fields (0x20) and a data set message header with only a Status (0x04). The flags
        // byte is then 0x01 valid, 0x02 RawData and 0x10 Status, together 0x13, with no
        // SequenceNumber before the Status.
        g.writers = {{"W", 1, "DS", 0x20, 0x04}};
        conn.groups.push_back(g);
        c.connections.push_back(conn);
        ASSERT_EQ(start(c), 0);
        pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
        pubsub_sampling_item* q = queues.of(pubsub_writer_first(wg));
        for (size_t i = 0; i < k.states.size(); ++i)
            if (k.states[i] != Missing) produce(&q[i], sample(UA_VT_INT32, 1), k.states[i] == Good ? kGood : k.states[i] == Uncertain ? kUncertain : kBad);
        ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
        ASSERT_EQ(pubsub_writergroup_send(wg), 0);
        const auto& m = backend.sent.at(0);
        // 61 0d WG(2) NMN(2) SEQ(2) Count 1, id(2) | flags1 0x13 | Status
        EXPECT_EQ(m[11], 0x13);
        // The Status takes two bytes, low one first, and is the upper half of a full status code:
        // 0x40 at byte 13 and 0x95 at byte 12 stand for 0x40950000.
        EXPECT_EQ((uint16_t)(m[12] | m[13] << 8), k.status);
    }
}

} // namespace

namespace {

// A configuration file from outside is untrusted: the round-trip configuration's file bytes with a
// few bytes changed at a time are set, applied, started, published, received and shut down.
// Whatever the stack accepts or refuses, it neither crashes nor keeps run-time memory after the
// shutdown, and every writer's message reaches its reader in a run that started.
TEST_F(RoundTrip, ChangedConfigurationFileBytesAreSetAppliedOrRefused)
{
    ConfigBuilder cfg(roundTripConfig());
    ua_uabinaryfiledatatype file;
    std::memset(&file, 0, sizeof file);
    file.body = cfg.variant();
    // 64 KiB is room for encoding; the vector is then cut to the bytes written, so that changes
    // hit the file's content and not unused space after it.
    std::vector<uint8_t> bytes(1 << 16);
    ua_buffer b;
    ua_buffer_attach(&b, bytes.data(), (uint32_t)bytes.size());
    ua_encoder e;
    ua_encoder_attach(&e, &b);
    ASSERT_EQ(ua_dict_encode_structure(&e, ua_dict_find_structure(0, UA_NS0_UA_BINARY_FILE_DATA_TYPE_INDEX), &file), 0);
    bytes.resize(b.pos);

    // A fixed seed makes every run produce the same changes, so a failing round number can be
    // repeated.
    uint32_t seed = 7;
    // The comma first advances the seed and then returns it without its low eight bits. In such a
    // generator the lowest bit merely alternates, which would make next() % 2 predictable.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
    // Values at the edges of a byte, which turn lengths, counts and switches into zero, small,
    // very large or negative numbers.
    const uint8_t values[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0xFE, 0xFF};
    int started = 0;
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // The result is not checked, because the round before may never have started the stack.
        // Cleanup and init must work in either case.
        pubsub_shutdown(0);
        ASSERT_EQ(pubsub_cleanup(), 0);
        ASSERT_EQ(pubsub_init(), 0);
        queues.entries.clear();
        backend.sent.clear();
        // The descriptor is reused after cleanup, so the callbacks of the previous registration
        // are removed before it is registered again. The steps are done one by one here because
        // start() is for configurations expected to work.
        backend.descriptor.recv_cb = nullptr;
        backend.descriptor.send_complete = nullptr;
        ASSERT_EQ(pubsub_register_backend(&backend.descriptor), 0);
        ASSERT_EQ(pubsub_register_callback(Queues::resolver), 0);

        std::vector<uint8_t> changed = bytes;
        // One to three changes per round. Half of them take an edge value and half any byte; a
        // change can also hit the same place twice or write the value already there.
        for (uint32_t n = 1 + next() % 3; n > 0; --n) {
            size_t at = next() % changed.size();
            changed[at] = next() % 2 ? values[next() % sizeof values] : (uint8_t)next();
        }
        // A refused file ends the round, and the next one begins with a cleanup anyway.
        if (pubsub_set_configuration_binary((uint32_t)changed.size(), changed.data()) < 0) continue;
        // Measured after the configuration is stored but before it is applied. Whatever apply,
        // startup and publishing allocate must be gone after the shutdown, while the configuration
        // itself stays until cleanup.
        const size_t configured = mem_heap_in_use();
        // Each step runs only if the one before succeeded, so a refusal at any stage leads
        // straight to the shutdown below.
        if (pubsub_apply_configuration(0) == 0 && pubsub_state() == PUBSUB_STATE_APPLIED && pubsub_startup(0) == 0) {
            ++started;
            for (pubsub_handle c = pubsub_connection_first(0); c != PUBSUB_HANDLE_NONE; c = pubsub_connection_next(c)) {
                pubsub_connection_start_receive(c);
                for (pubsub_handle g = pubsub_writergroup_first(c); g != PUBSUB_HANDLE_NONE; g = pubsub_writergroup_next(g)) {
                    // Results are ignored from here on, since a changed configuration may start
                    // and still be unable to build or send a message. Only a message that was
                    // built is sent.
                    if (pubsub_writergroup_message(g, nullptr, 0) == 0) pubsub_writergroup_send(g);
                }
            }
            for (const auto& q : queues.entries) {
                for (uint32_t i = 0; i < q.count; ++i) pubsub_samplingitem_read(&q.items[i], nullptr);
            }
        }
        pubsub_shutdown(0);
        EXPECT_EQ(mem_heap_in_use(), configured) << "run-time memory left after the shutdown";
        // The shutdown must also have given back the field queues, including after a startup that
        // stopped half way.
        EXPECT_TRUE(queues.entries.empty());
    }
    // Makes sure that enough changed files got as far as running; otherwise the test could pass on
    // refusals alone.
    EXPECT_GT(started, 50);
}

} // namespace

namespace {

// Writer ids of one, two, three, four and five digits in one group: with ordering
// AscendingWriterId the message lists them in numeric order, and with either ordering every
// reader gets the value of its own writer.
TEST_F(RoundTrip, WriterIdsOfEveryWidthArriveAtTheirReaders)
{
    // The ids are out of order and chosen so that sorting them as text would differ from sorting
    // as numbers: "1000" comes before "200" as text. 65535 is the largest id that fits.
    const std::vector<uint16_t> ids = {1000, 200, 30, 4, 65535, 9, 10, 99, 100, 999, 1001, 2};
    for (int32_t ordering : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "ordering " << ordering);
        // Not checked, because in the first round nothing has been started yet.
        pubsub_shutdown(0);
        ASSERT_EQ(pubsub_cleanup(), 0);
        ASSERT_EQ(pubsub_init(), 0);
        queues.entries.clear();
        backend.sent.clear();
        ConfigDef c;
        c.dataSets.push_back({"DS", {{"V", UA_VT_INT32}}});
        ConnectionDef conn;
        WriterGroupDef g;
        g.ordering = ordering;
        ReaderGroupDef rg;
        for (uint16_t id : ids) {
            g.writers.push_back({"W" + std::to_string(id), id, "DS"});
            rg.readers.push_back(int32Reader("R" + std::to_string(id), id));
        }
        conn.groups.push_back(g);
        conn.readerGroups.push_back(rg);
        c.connections.push_back(conn);
        ASSERT_EQ(start(c), 0);

        pubsub_handle cn = pubsub_connection_first(0);
        pubsub_handle wg = pubsub_writergroup_first(cn);
        for (pubsub_handle w = pubsub_writer_first(wg); w != PUBSUB_HANDLE_NONE; w = pubsub_writer_next(w)) {
            ua_variant v;
            ua_variant_init(&v);
            v.type = UA_VT_INT32;
            // The value comes from the id in the writer's own configuration and not from its
            // position, so it stays right whatever order the stack walks the writers in. The
            // largest is 165535.
            v.value.i32 = 100000 + (int32_t)pubsub_writer_config(w)->data_set_writer_id;
            produce(queues.of(w), v, 0);
        }
        ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
        ASSERT_EQ(pubsub_writergroup_send(wg), 0);
        ASSERT_EQ(backend.sent.size(), 1u);
        const std::vector<uint8_t>& m = backend.sent[0];
        // 61 0d | WriterGroupId | NetworkMessageNumber | SequenceNumber | Count | ids
        ASSERT_GT(m.size(), 9 + 2 * ids.size());
        EXPECT_EQ(m[8], ids.size());
        std::vector<uint16_t> listed;
        for (size_t i = 0; i < ids.size(); ++i) listed.push_back((uint16_t)(m[9 + 2 * i] | m[10 + 2 * i] << 8));
        // Only ordering 1 promises ascending ids; for 0 the list itself is not checked, just that
        // each reader gets its own value.
        if (ordering == 1) {
            std::vector<uint16_t> sorted = ids;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(listed, sorted);
        }
        pubsub_handle rgh = pubsub_readergroup_first(cn);
        int readers = 0;
        for (pubsub_handle r = pubsub_reader_first(rgh); r != PUBSUB_HANDLE_NONE; r = pubsub_reader_next(r), ++readers) {
            const uint16_t id = pubsub_reader_config(r)->data_set_writer_id;
            SCOPED_TRACE(testing::Message() << "reader of " << id);
            ua_datavalue* v = pubsub_samplingitem_read(queues.of(r), nullptr);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->status, 0u);
            EXPECT_EQ(v->value.value.i32, 100000 + id);
        }
        // The loop ends at the first missing handle, so without this count an empty or shortened
        // reader list would pass unnoticed.
        EXPECT_EQ(readers, (int)ids.size());
    }
}

} // namespace
