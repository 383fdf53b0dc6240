// Network message headers as other publishers send them: every optional part the flags announce
// is read, and a reader takes or refuses the message by the filters it sets, not by the bytes a
// Kestrova publisher would have written.
#include "pubsub_p.h"
#include "uadp_support.h"

using namespace uadptest;

namespace {

// The status of an item that has never received a value; in this test it means that the message
// was refused.
const uint32_t kWaiting = 0x80320000u;

// The defaults describe the message that the plain reader takes: no PublisherId, group 1,
// NetworkMessageNumber 1, a SequenceNumber and writer 5. Each case changes only what it is about.
// The numbers use -1 for absent because 0 can itself be sent. The security switch only sets its
// flag; message() writes no security header for it.
struct Header {
    bool ext1 = false;       // ExtendedFlags1 even where nothing needs it
    int pidType = -1;        // -1 no PublisherId, else 0 Byte .. 4 String
    uint64_t pid = 0;
    std::string pidText;
    bool classId = false;
    uint8_t classByte = 0;   // every byte of the DataSetClassId
    bool group = true;
    int wgid = 1;            // -1 leaves it out
    int64_t version = -1;    // -1 leaves it out
    int nmn = 1;             // -1 leaves it out
    bool seq = true;
    std::vector<uint16_t> writers{5};  // empty: no payload header
    bool timestamp = false, pico = false, promoted = false, security = false;
    uint8_t version4 = 1;    // UADP version
};

// Low byte first. Bits above the lowest 16 are dropped, so a caller must pass a value that fits.
void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

// Built from two halves, low one first: 0x11223344 becomes 44 33 22 11.
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A network message whose every data set message holds one Int32 field of value 42.
std::vector<uint8_t> message(const Header& h)
{
    // Flags 0x01 (valid, Variant), FieldCount 1, the type and four value bytes: eight bytes, the
    // number that goes into each Sizes entry below.
    const std::vector<uint8_t> dsm{0x01, 1, 0, UA_VT_INT32, 42, 0, 0, 0};
    // The low three bits hold the PublisherId's type. Byte is type 0 and leaves them all clear, so
    // a Byte id alone does not call for this flags byte.
    uint8_t ext1 = (uint8_t)((h.pidType > 0 ? h.pidType : 0) | (h.classId ? 0x08 : 0) | (h.security ? 0x10 : 0) |
                             (h.timestamp ? 0x20 : 0) | (h.pico ? 0x40 : 0) | (h.promoted ? 0x80 : 0));
    // The byte is written when one of its bits is set or when a case forces it, which gives a
    // legal header whose extended flags are all zero.
    bool withExt1 = h.ext1 || ext1 != 0;
    // The UADP version sits in the low bits and the flags above it: 0x10 PublisherId, 0x20 group
    // header, 0x40 payload header, 0x80 ExtendedFlags1. The default header gives 0x01 | 0x20 |
    // 0x40 = 0x61.
    std::vector<uint8_t> b{(uint8_t)(h.version4 | (h.pidType >= 0 ? 0x10 : 0) | (h.group ? 0x20 : 0) |
                                     (h.writers.empty() ? 0 : 0x40) | (withExt1 ? 0x80 : 0))};
    if (withExt1) b.push_back(ext1);
    // Bit 0x80 of ExtendedFlags1 announced a second extended byte; its 0x02 in turn announces the
    // promoted fields.
    if (h.promoted) b.push_back(0x02);
    // A type of -1 matches no case and writes nothing. UInt64 goes out as two 32-bit halves, low
    // one first, so 0x700000000 becomes a zero half and then 7. A String has its length before its
    // characters.
    switch (h.pidType) {
    case 0: b.push_back((uint8_t)h.pid); break;
    case 1: put16(b, (uint32_t)h.pid); break;
    case 2: put32(b, (uint32_t)h.pid); break;
    case 3: put32(b, (uint32_t)h.pid), put32(b, (uint32_t)(h.pid >> 32)); break;
    case 4:
        put32(b, (uint32_t)h.pidText.size());
        b.insert(b.end(), h.pidText.begin(), h.pidText.end());
        break;
    }
    if (h.classId) b.insert(b.end(), 16, h.classByte);
    if (h.group) {
        // Each bit announces one of the parts written next, in the same order. The default is 1 |
        // 4 | 8 = 0x0D; a case that gives a version makes it 0x0F and the header four bytes
        // longer.
        b.push_back((uint8_t)((h.wgid >= 0 ? 1 : 0) | (h.version >= 0 ? 2 : 0) | (h.nmn >= 0 ? 4 : 0) | (h.seq ? 8 : 0)));
        if (h.wgid >= 0) put16(b, (uint32_t)h.wgid);
        if (h.version >= 0) put32(b, (uint32_t)h.version);
        if (h.nmn >= 0) put16(b, (uint32_t)h.nmn);
        if (h.seq) put16(b, 77);
    }
    // Without writers there is no payload header at all, and a reader can find its data only by a
    // fixed offset.
    if (!h.writers.empty()) {
        b.push_back((uint8_t)h.writers.size());
        for (uint16_t w : h.writers) put16(b, w);
    }
    // These parts lie between the payload header and the Sizes. A receiver that does not step over
    // them would take their bytes for the data set message. The timestamp is again two halves, low
    // one first.
    if (h.timestamp) put32(b, 0x11223344), put32(b, 0x01D00000);
    if (h.pico) put16(b, 5);
    // The size 3 counts the bytes of the promoted fields that follow and excludes its own two
    // bytes.
    if (h.promoted) put16(b, 3), b.insert(b.end(), {1, 2, 3});
    // Sizes exist only for more than one writer; a single data set message ends with the network
    // message.
    if (h.writers.size() > 1)
        for (size_t i = 0; i < h.writers.size(); ++i) put16(b, (uint32_t)dsm.size());
    // With no payload header there is still one data set message, hence the minimum of 1.
    for (size_t i = 0; i < std::max<size_t>(1, h.writers.size()); ++i) b.insert(b.end(), dsm.begin(), dsm.end());
    return b;
}

class UadpHeader : public StackTest
{
protected:
    // Nothing is published in this test, so the list of sent messages needs no clearing here.
    void restart()
    {
        ASSERT_EQ(pubsub_shutdown(0), 0);
        ASSERT_EQ(pubsub_cleanup(), 0);
        ASSERT_EQ(pubsub_init(), 0);
        queues.entries.clear();
    }
};

TEST_F(UadpHeader, ReadersTakeOrRefuseEachHeaderFormByTheirFilters)
{
    // What the reader expects: group header with WriterGroupId, NetworkMessageNumber and
    // SequenceNumber, and the payload header. Adding 0x001 makes it ask for a PublisherId and
    // 0x008 for a GroupVersion.
    const uint32_t plain = 0x002 | 0x004 | 0x010 | 0x020 | 0x040;
    struct Case {
        const char* name;
        ReaderDef reader;
        Header header;
        bool taken;
    };
    // A default PublisherId() is the number 1, as the cases show: with bit 0x001 unset, a sent id
    // of 1 is taken and 99 refused. PublisherId(0) stands for none and lets any id pass.
    auto reader = [&](uint32_t mask, PublisherId publisher = PublisherId(), uint32_t version = 0) {
        ReaderDef r = int32Reader("R", 5);
        r.nmMask = mask;
        r.publisher = publisher;
        r.groupVersion = version;
        return r;
    };
    auto header = [](auto change) {
        Header h;
        change(h);
        return h;
    };
    const ReaderDef byteReader = reader(plain | 0x001, PublisherId(UA_VT_BYTE, 7));
    const ReaderDef anyVersion = reader(plain | 0x008);
    const ReaderDef version1234 = reader(plain | 0x008, PublisherId(), 1234);
    // Writer id 0 accepts the data of any writer, and group id 0 further down accepts any group.
    ReaderDef anyWriter = int32Reader("R", 0);
    ReaderDef anyGroup = int32Reader("R", 5);
    anyGroup.groupId = 0;
    ReaderDef number2 = int32Reader("R", 5);
    number2.nmn = 2;
    ReaderDef classReader = int32Reader("R", 5);
    // All sixteen bytes of the class id become 0xAB, as message() repeats a single byte, so the
    // byte order inside the id does not matter.
    classReader.classId.data1 = 0xABABABAB;
    classReader.classId.data2 = classReader.classId.data3 = 0xABAB;
    std::fill(std::begin(classReader.classId.data4), std::end(classReader.classId.data4), 0xAB);
    // This reader expects neither SequenceNumber nor payload header. The header is then two flags
    // bytes, WriterGroupId and NetworkMessageNumber, six bytes, and the offset points right behind
    // it.
    ReaderDef fixed = int32Reader("R", 5);
    fixed.nmMask = 0x002 | 0x004 | 0x010;
    fixed.offset = 6;

    // The rules in the table: numeric PublisherIds compare by value whatever their width, so Byte
    // 7 satisfies UInt32 7, but the String "7" does not. A filter that is set also refuses a
    // message lacking the part it asks for. A part the reader has no filter for, such as a class
    // id, does not keep the message out.
    const Case cases[] = {
        {"no PublisherId, reader without filter", reader(plain), Header(), true},
        {"ExtendedFlags1 with default values", reader(plain), header([](Header& h) { h.ext1 = true; }), true},
        {"another PublisherId sent, reader's PublisherId not in its mask", reader(plain),
         header([](Header& h) { h.pidType = 2, h.pid = 99; }), false},
        {"the reader's PublisherId sent, not in its mask", reader(plain),
         header([](Header& h) { h.pidType = 1, h.pid = 1; }), true},
        {"PublisherId sent, reader without PublisherId", reader(plain, PublisherId(0)),
         header([](Header& h) { h.pidType = 2, h.pid = 99; }), true},
        {"Byte PublisherId", byteReader, header([](Header& h) { h.pidType = 0, h.pid = 7; }), true},
        {"Byte PublisherId with ExtendedFlags1", byteReader,
         header([](Header& h) { h.pidType = 0, h.pid = 7, h.ext1 = true; }), true},
        {"UInt16 PublisherId", reader(plain | 0x001, PublisherId(UA_VT_UINT16, 700)),
         header([](Header& h) { h.pidType = 1, h.pid = 700; }), true},
        {"UInt32 PublisherId", reader(plain | 0x001, PublisherId(UA_VT_UINT32, 70000)),
         header([](Header& h) { h.pidType = 2, h.pid = 70000; }), true},
        {"UInt64 PublisherId", reader(plain | 0x001, PublisherId(UA_VT_UINT64, 0x700000000ull)),
         header([](Header& h) { h.pidType = 3, h.pid = 0x700000000ull; }), true},
        {"String PublisherId", reader(plain | 0x001, PublisherId(UA_VT_STRING, 0, "plant-7")),
         header([](Header& h) { h.pidType = 4, h.pidText = "plant-7"; }), true},
        {"another String PublisherId", reader(plain | 0x001, PublisherId(UA_VT_STRING, 0, "plant-7")),
         header([](Header& h) { h.pidType = 4, h.pidText = "plant-8"; }), false},
        {"the same number in another width", reader(plain | 0x001, PublisherId(UA_VT_UINT32, 7)),
         header([](Header& h) { h.pidType = 0, h.pid = 7; }), true},
        {"a String for a numeric PublisherId", byteReader, header([](Header& h) { h.pidType = 4, h.pidText = "7"; }),
         false},
        {"another publisher", byteReader, header([](Header& h) { h.pidType = 0, h.pid = 8; }), false},
        {"no PublisherId for a reader that filters", byteReader, Header(), false},
        {"GroupVersion 0: any version", anyVersion, header([](Header& h) { h.version = 987654; }), true},
        {"GroupVersion 0: none sent", anyVersion, Header(), true},
        {"the reader's GroupVersion", version1234, header([](Header& h) { h.version = 1234; }), true},
        {"another GroupVersion", version1234, header([](Header& h) { h.version = 1235; }), false},
        {"no GroupVersion for a reader that asks for one", version1234, Header(), false},
        {"another WriterGroupId", reader(plain), header([](Header& h) { h.wgid = 2; }), false},
        {"WriterGroupId 0: any group", anyGroup, header([](Header& h) { h.wgid = 9; }), true},
        {"no group header", reader(plain), header([](Header& h) { h.group = false; }), false},
        {"another NetworkMessageNumber", number2, Header(), false},
        {"the reader's NetworkMessageNumber", number2, header([](Header& h) { h.nmn = 2; }), true},
        {"another DataSetWriterId", reader(plain), header([](Header& h) { h.writers = {6}; }), false},
        {"DataSetWriterId 0: any writer", anyWriter, header([](Header& h) { h.writers = {6}; }), true},
        {"the reader's writer among three", reader(plain), header([](Header& h) { h.writers = {6, 5, 7}; }), true},
        {"Timestamp, PicoSeconds and PromotedFields", reader(plain),
         header([](Header& h) { h.timestamp = h.pico = h.promoted = true; }), true},
        {"the reader's DataSetClassId", classReader, header([](Header& h) { h.classId = true, h.classByte = 0xAB; }),
         true},
        {"another DataSetClassId", classReader, header([](Header& h) { h.classId = true, h.classByte = 0xAC; }), false},
        {"no DataSetClassId for a reader of one", classReader, Header(), false},
        {"any DataSetClassId for a reader without", reader(plain), header([](Header& h) { h.classId = true; }), true},
        {"a fixed offset without payload header", fixed, header([](Header& h) { h.writers = {}, h.seq = false; }),
         true},
        {"secured", reader(plain), header([](Header& h) { h.security = true; }), false},
        {"UADP version 2", reader(plain), header([](Header& h) { h.version4 = 2; }), false},
    };
    bool first = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (!first) restart();
        first = false;
        ASSERT_EQ(start(readersOnly({k.reader})), 0);
        // Each case runs on a freshly started stack, so a value or a waiting status found
        // afterwards can come only from this one message.
        backend.deliver(message(k.header));
        pubsub_handle r = pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0)));
        const ua_datavalue* v = pubsub_samplingitem_read(queues.of(r), nullptr);
        ASSERT_NE(v, nullptr);
        if (k.taken) {
            EXPECT_EQ(v->status, 0u) << hex(message(k.header));
            EXPECT_EQ(v->value.type, UA_VT_INT32);
            EXPECT_EQ(v->value.value.i32, 42);
        } else {
            // A refused message must leave the item untouched, still waiting for its first value,
            // and not marked with an error.
            EXPECT_EQ(v->status, kWaiting) << hex(message(k.header));
        }
    }
}

} // namespace
