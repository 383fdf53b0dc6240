// Field values on the wire and on arrival: the field content mask decides the parts of each
// DataValue written; a received value that contradicts the metadata or is cut short is refused.
#include "pubsub_p.h"
#include "uadp_support.h"

using namespace uadptest;

namespace {

// Statuses the readers' items must show when a received value has another type than the metadata
// declares, and when its bytes end too early.
const uint32_t kBadTypeMismatch = 0x80740000u, kBadDecodingError = 0x80070000u;

class UadpFields : public StackTest
{
protected:
    // Brings the stack back to its state after init, so that the next start() can take another
    // configuration. Shutdown comes first, then cleanup, then init. The captured messages go too,
    // because the tests expect exactly one per round, and so do the queue entries of the
    // configuration just taken down. It returns void because the ASSERT macros need that.
    void restart()
    {
        ASSERT_EQ(pubsub_shutdown(0), 0);
        ASSERT_EQ(pubsub_cleanup(), 0);
        ASSERT_EQ(pubsub_init(), 0);
        backend.sent.clear();
        queues.entries.clear();
    }
};

// Every combination of the five DataValue bits of the mask, for a Good and for a Bad value.
TEST_F(UadpFields, FieldContentMaskDecidesTheDataValueParts)
{
    bool first = true;
    // The mask starts at 0x01 because 0 selects Variant encoding, which has no DataValue parts.
    // That makes 31 masks with two statuses each, 62 rounds.
    for (uint32_t mask = 0x01; mask <= 0x1F; ++mask) {
        for (uint32_t status : {0u, 0x80350000u}) {
            SCOPED_TRACE("mask " + std::to_string(mask) + " status " + std::to_string(status));
            if (!first) restart();
            first = false;
            ConfigDef c;
            c.dataSets.push_back({"DS", {{"V", UA_VT_INT32}}});
            ConnectionDef conn;
            WriterGroupDef g;
            g.writers = {{"W", 5, "DS", mask}};
            conn.groups.push_back(g);
            c.connections.push_back(conn);
            ASSERT_EQ(start(c), 0);
            pubsub_handle wg = pubsub_writergroup_first(pubsub_connection_first(0));
            // The DataValue is filled in place between begin_write and commit instead of through
            // produce(), which is given only a value and a status, while this test needs its own
            // timestamps.
            ua_datavalue* dv = pubsub_samplingitem_begin_write(queues.of(pubsub_writer_first(wg)));
            ua_datavalue_clear(dv);
            dv->value.type = UA_VT_INT32;
            dv->value.value.i32 = 42;
            dv->status = status;
            // The lowest bytes, 0x08 and 0x18, differ. On the wire the lowest byte comes first, so
            // one byte at the right offset tells which timestamp was written there.
            dv->source_timestamp = 0x0102030405060708;
            dv->server_timestamp = 0x1112131415161718;
            pubsub_samplingitem_commit(queues.of(pubsub_writer_first(wg)));
            ASSERT_EQ(pubsub_writergroup_message(wg, nullptr, 0), 0);
            ASSERT_EQ(pubsub_writergroup_send(wg), 0);
            ASSERT_EQ(backend.sent.size(), 1u);
            const std::vector<uint8_t>& m = backend.sent[0];
            // Header 8, payload header 3, DataSetFlags1 (DataValue), FieldCount.
            ASSERT_GE(m.size(), 15u);
            // 0x05 is the valid bit 0x01 plus field encoding 2 (DataValue) shifted up by one.
            // FieldCount fills bytes 12 and 13, so the DataValue's own encoding byte is at 14.
            ASSERT_EQ(m[11], 0x05);
            // A status other than Good is written even when the mask leaves it out; only a Good
            // status may be dropped.
            const bool withStatus = (mask & 0x01) || status != 0;
            // Bit 0x01 says that a value is present, and each mask bit lands one place higher.
            // Mask 0x06 with a Good status gives 0x01 | 0x04 | 0x08 = 0x0D; with the Bad status
            // 0x02 joins and it is 0x0F.
            const uint8_t expected = (uint8_t)(0x01 | (withStatus ? 0x02 : 0) | ((mask & 0x02) ? 0x04 : 0) |
                                               ((mask & 0x04) ? 0x08 : 0) | ((mask & 0x08) ? 0x10 : 0) |
                                               ((mask & 0x10) ? 0x20 : 0));
            EXPECT_EQ(m[14], expected) << hex(m);
            // One encoding byte, five for the Int32 Variant (type and four value bytes), then the
            // optional parts. PicoSeconds take two bytes each when the mask asks for them,
            // although this test never sets them. Mask 0x1F gives 30 bytes, a message of 44.
            size_t size = 1 + 5 + (withStatus ? 4 : 0) + ((mask & 0x02) ? 8 : 0) + ((mask & 0x04) ? 8 : 0) +
                          ((mask & 0x08) ? 2 : 0) + ((mask & 0x10) ? 2 : 0);
            EXPECT_EQ(m.size(), 14 + size) << hex(m);
            // The first optional part follows the encoding byte at 14 and the five Variant bytes.
            size_t at = 20;
            if (withStatus) {
                // Only the upper half of the status is compared; the lower half is zero in both
                // statuses used. The cast is needed because the shifted bytes are int.
                EXPECT_EQ(m[at + 3] << 24 | m[at + 2] << 16, (int)status) << hex(m);
                at += 4;
            }
            if (mask & 0x02) {
                EXPECT_EQ(m[at], 0x08) << "SourceTimestamp first";
                at += 8;
            }
            // SourcePicoSeconds stand between the two timestamps, so they must be skipped before
            // looking for the ServerTimestamp.
            if (mask & 0x08) at += 2;
            if (mask & 0x04) {
                EXPECT_EQ(m[at], 0x18) << "then ServerTimestamp";
            }
        }
    }
}

// One message per row to a reader of one Int32 field (or a BaseDataType field).
TEST_F(UadpFields, ValueOfAnotherTypeOrCutShortIsRefusedAndTheLastGoodOneKept)
{
    // Group header and payload header (0x61), then WriterGroupId 1, NetworkMessageNumber 1,
    // SequenceNumber 0, Count 1 and writer id 5. With a single writer no Sizes follow, so the data
    // set message runs from byte 11 to the end of the bytes, and a shortened value really ends the
    // message.
    const std::vector<uint8_t> header{0x61, 0x0d, 1, 0, 1, 0, 0, 0, 1, 5, 0};
    auto variantMessage = [&](std::vector<uint8_t> value) {
        std::vector<uint8_t> m = header;
        m.insert(m.end(), {0x01, 1, 0});
        m.insert(m.end(), value.begin(), value.end());
        return m;
    };
    // The fixed 0x01 after FieldCount is the DataValue's encoding byte: a value and nothing else,
    // so any status seen later comes from the reader.
    auto dataValueMessage = [&](std::vector<uint8_t> value) {
        std::vector<uint8_t> m = header;
        m.insert(m.end(), {0x05, 1, 0, 0x01});
        m.insert(m.end(), value.begin(), value.end());
        return m;
    };
    // RawData has neither FieldCount nor a type byte, so a wrong type cannot be detected there and
    // its rows only test a value that is cut short.
    auto rawMessage = [&](std::vector<uint8_t> value) {
        std::vector<uint8_t> m = header;
        m.push_back(0x03);
        m.insert(m.end(), value.begin(), value.end());
        return m;
    };
    // The values are complete except cutShort, which has two of the four Int32 bytes. 0x80 on the
    // type byte marks an array, whose length precedes its elements; 0x3FF8 at the top of a Double
    // is 1.5.
    const std::vector<uint8_t> int42{UA_VT_INT32, 42, 0, 0, 0}, int43{UA_VT_INT32, 43, 0, 0, 0},
        double15{UA_VT_DOUBLE, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, text{UA_VT_STRING, 2, 0, 0, 0, 'h', 'i'},
        int16{UA_VT_INT16, 7, 0}, array{UA_VT_DOUBLE | 0x80, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
        cutShort{UA_VT_INT32, 44, 0};
    // One delivery and what the item shows after it. A kept of -1 means that no good value has
    // arrived yet, so the item's value must still be null.
    struct Row {
        std::vector<uint8_t> value;
        uint32_t status;
        int32_t kept;
    };
    // The rows of a case run in order on one started reader. The first 42 is what refused rows
    // must leave in place, and the closing 43 shows that the reader still takes values after
    // refusals.
    struct Case {
        const char* name;
        uint8_t fieldType;
        uint32_t fieldMask;
        std::vector<Row> rows;
    } cases[] = {
        {"Variant", UA_VT_INT32, 0x00,
         {{int42, 0, 42}, {double15, kBadTypeMismatch, 42}, {text, kBadTypeMismatch, 42}, {int16, kBadTypeMismatch, 42},
          {array, kBadTypeMismatch, 42}, {cutShort, kBadDecodingError, 42}, {int43, 0, 43}}},
        {"DataValue", UA_VT_INT32, 0x01,
         {{int42, 0, 42}, {text, kBadTypeMismatch, 42}, {cutShort, kBadDecodingError, 42}, {int43, 0, 43}}},
        {"RawData", UA_VT_INT32, 0x20, {{{42, 0, 0, 0}, 0, 42}, {{44, 0}, kBadDecodingError, 42}, {{43, 0, 0, 0}, 0, 43}}},
        {"cut short before any value", UA_VT_INT32, 0x00, {{cutShort, kBadDecodingError, -1}}},
        {"no value before", UA_VT_INT32, 0x00, {{double15, kBadTypeMismatch, -1}, {int42, 0, 42}}},
    };
    bool first = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (!first) restart();
        first = false;
        ReaderDef r = int32Reader("R", 5);
        r.fields = {{"V", k.fieldType}};
        r.fieldMask = k.fieldMask;
        ASSERT_EQ(start(readersOnly({r})), 0);
        pubsub_sampling_item* item =
            queues.of(pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0))));
        for (const Row& row : k.rows) {
            SCOPED_TRACE(hex(row.value));
            // The mask the reader was configured with also picks the message form, so the
            // encodings agree and a refusal can only come from the value itself.
            backend.deliver(k.fieldMask == 0      ? variantMessage(row.value)
                            : k.fieldMask == 0x20 ? rawMessage(row.value)
                                                  : dataValueMessage(row.value));
            const ua_datavalue* v = pubsub_samplingitem_read(item, nullptr);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->status, row.status);
            if (row.kept < 0) {
                EXPECT_EQ(v->value.type, UA_VT_NULL);
            } else {
                EXPECT_EQ(v->value.type, UA_VT_INT32);
                EXPECT_EQ(v->value.value.i32, row.kept);
            }
        }
    }
    // A BaseDataType field takes any type.
    restart();
    ReaderDef any = int32Reader("R", 5);
    // The same Double that an Int32 field refuses above is now taken with its own type.
    any.fields = {{"V", UA_VT_VARIANT}};
    ASSERT_EQ(start(readersOnly({any})), 0);
    backend.deliver(variantMessage(double15));
    const ua_datavalue* v =
        pubsub_samplingitem_read(queues.of(pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0)))), nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->status, 0u);
    EXPECT_EQ(v->value.type, UA_VT_DOUBLE);
}

} // namespace
