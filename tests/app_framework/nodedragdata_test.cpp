// The node drag payload: round trips of every identifier type, and payloads that lie.
#include <app/qzennodedragdata.h>

#include <uabase/uabytestring.h>
#include <uabase/uaguid.h>
#include <uabase/uastring.h>

#include <gtest/gtest.h>

#include <QDataStream>
#include <QMimeData>

#include <cstring>

namespace {

// The sixteen bytes run from 0x01 to 0x10 without a repeat, so a swapped field or misplaced byte
// makes the comparison fail.
UaNodeId guidNode()
{
    OpcUa_Guid guid;
    guid.Data1 = 0x01020304u;
    guid.Data2 = 0x0506;
    guid.Data3 = 0x0708;
    const OpcUa_Byte tail[8] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
    std::memcpy(guid.Data4, tail, 8);
    return UaNodeId(UaGuid(guid), 3);
}

// The pattern wraps at 256: byte 7 is 259 - 256 = 3. As 37 is odd, the first 256 bytes all differ,
// so a shifted or dropped byte shows. Byte 0 is zero, which would cut short any code that treats
// the id as a C string. Length 0 gives an empty identifier.
UaNodeId opaqueNode(int length)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char(i * 37);
    return UaNodeId(UaByteString(length, reinterpret_cast<const OpcUa_Byte*>(bytes.constData())), 7);
}

// One table row: the nodes are both the encoder's input and the expected result, in order.
struct RoundTrip {
    const char* name;
    QList<QzenDraggedNode> nodes;
};

QList<RoundTrip> roundTrips()
{
    const QByteArray umlauts = QStringLiteral("Pumpe \u00c4\u00d6\u00dc \u6e29\u5ea6 \U0001F600").toUtf8();
    // The rows sit at the edges: the largest numeric id and namespace index, a NUL kept by passing
    // length 3 explicitly, and two leading byte order marks, so that a decoder that strips one
    // returns a different id. The mixed row puts entries of different sizes in sequence, so a
    // wrong length in one upsets those after it.
    return {
        {"empty", {}},
        {"numeric", {{UaNodeId(85, 0), QStringLiteral("Objects"), 1}, {UaNodeId(0xFFFFFFFFu, 0xFFFF), QStringLiteral("max"), 2}}},
        {"non_ascii_string", {{UaNodeId(UaString(umlauts.constData()), 2), QStringLiteral("Temperatur \u00b0C"), 2}}},
        {"string_with_nul", {{UaNodeId(UaString("a\0b", 3), 2), QStringLiteral("nul"), 2}}},
        {"string_starting_with_bom", {{UaNodeId(UaString("\xEF\xBB\xBF\xEF\xBB\xBFid"), 2), QStringLiteral("bom"), 2}}},
        {"guid", {{guidNode(), QStringLiteral("Guid"), 4}}},
        {"opaque", {{opaqueNode(5), QStringLiteral("Opaque"), 8}, {opaqueNode(0), QStringLiteral("Empty opaque"), 8}}},
        {"null_display_name", {{UaNodeId(1, 1), QString(), 16}}},
        {"mixed", {{guidNode(), QStringLiteral("a"), 1}, {UaNodeId(UaString("s"), 1), QStringLiteral("b"), 2},
                      {opaqueNode(300), QStringLiteral("c"), 4}, {UaNodeId(42, 9), QStringLiteral("d"), 8}}},
    };
}

// The caller owns the returned object.
QMimeData* mime(const QByteArray& payload)
{
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(QzenNodeInformationMimeType), payload);
    return data;
}

// QDataStream writes each value as four big-endian bytes, so 5 becomes 00 00 00 05 and -1 becomes
// FF FF FF FF.
QByteArray ints(std::initializer_list<qint32> values)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    for (qint32 v : values)
        out << v;
    return payload;
}

} // namespace

TEST(NodeDragData, RoundTripTable)
{
    for (const RoundTrip& c : roundTrips()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QMimeData> data(mime(encodeNodeInformation(17, c.nodes)));
        // The outputs start with stale values: the size checks below fail if decoding appends to
        // the lists instead of replacing their contents, even for the row without nodes.
        int server = -5;
        QList<UaNodeId> ids{UaNodeId(1, 1)};
        QStringList names{QStringLiteral("stale")};
        QList<int> classes{99};
        ASSERT_TRUE(decodeNodeInformation(data.get(), &server, &ids, &names, &classes));
        EXPECT_EQ(server, 17);
        ASSERT_EQ(ids.size(), c.nodes.size());
        ASSERT_EQ(names.size(), c.nodes.size());
        ASSERT_EQ(classes.size(), c.nodes.size());
        for (int i = 0; i < c.nodes.size(); ++i) {
            EXPECT_TRUE(ids[i] == c.nodes[i].nodeId) << i << " " << ids[i].fullText().utf8Text();
            EXPECT_EQ(names[i], c.nodes[i].displayName);
            // Qt compares a null and an empty QString as equal, so the line above can't tell them
            // apart.
            EXPECT_EQ(names[i].isNull(), c.nodes[i].displayName.isNull());
            EXPECT_EQ(classes[i], c.nodes[i].nodeClass);
        }

        // Null lists: the node ids are decoded all the same.
        QList<UaNodeId> only;
        ASSERT_TRUE(decodeNodeInformation(data.get(), &server, &only, nullptr, nullptr));
        EXPECT_EQ(only, ids);
    }
}

TEST(NodeDragData, GuidTravelsInTheStackLayout)
{
    const QByteArray payload = encodeNodeInformation(1, {{guidNode(), QString(), 0}});
    // After server id, count, namespace and type: Data1, Data2, Data3 in host order, then Data4.
    OpcUa_Guid inMemory = *static_cast<const OpcUa_NodeId*>(guidNode())->Identifier.Guid;
    // Four integers of 4 bytes come first, so the Guid fills bytes 16 to 31. On a little-endian
    // host it starts 04 03 02 01.
    EXPECT_EQ(payload.mid(16, 16), QByteArray(reinterpret_cast<const char*>(&inMemory), 16));
}

TEST(NodeDragData, NoPayloadLeavesOutputsAlone)
{
    int server = 4;
    QList<UaNodeId> ids{UaNodeId(1, 1)};
    // The result is true although nothing was decoded: it means no error, not that a node was
    // found. The cast selects the QMimeData overload.
    EXPECT_TRUE(decodeNodeInformation(static_cast<const QMimeData*>(nullptr), &server, &ids, nullptr, nullptr));
    QMimeData other;
    other.setText(QStringLiteral("x"));
    EXPECT_TRUE(decodeNodeInformation(&other, &server, &ids, nullptr, nullptr));
    EXPECT_EQ(server, 4);
    EXPECT_EQ(ids.size(), 1);
}

TEST(NodeDragData, UnknownIdentifierTypeGivesANullNodeId)
{
    // Server 3, one entry, namespace 2, type 9. No identifier bytes follow the type, so the
    // display name must be read directly after it.
    const QByteArray payload = ints({3, 1, 2, 9}) + ints({-1}) /* null display name */ + ints({1});
    int server = 0;
    QList<UaNodeId> ids;
    QStringList names;
    ASSERT_TRUE(decodeNodeInformation(payload, &server, &ids, &names, nullptr));
    ASSERT_EQ(ids.size(), 1);
    EXPECT_TRUE(ids[0].isNullId());
    EXPECT_TRUE(names[0].isNull());
}

struct BadPayload {
    const char* name;
    QByteArray payload;
    int entries; // complete entries kept
};

// A reservation of the promised count (2^31 entries) would abort under the sanitizers' allocation
// limit and show in the fuzz target's memory limit.
TEST(NodeDragData, LyingPayloadsEndWithAnErrorAndNoLargeAllocation)
{
    const QByteArray good = encodeNodeInformation(5, {{UaNodeId(UaString("abc"), 1), QStringLiteral("n"), 2},
                                                        {opaqueNode(12), QStringLiteral("o"), 8}});
    // The integers are server id, count, namespace, identifier type, then the identifier. In the
    // one-entry case 0, 0, 85, -1, 1 is a complete numeric node with a null name and class 1; it
    // is kept although the next entry is absent.
    const QList<BadPayload> cases = {
        {"only_server_id", ints({5}), 0},
        {"count_0x7fffffff", ints({5, 0x7fffffff}), 0},
        {"count_0xffffffff", ints({5, -1}), 0},
        {"count_0x7fffffff_one_entry", ints({5, 0x7fffffff, 0, 0, 85, -1, 1}), 1},
        {"negative_opaque_length", ints({5, 1, 0, 3, -2}), 0},
        {"huge_opaque_length", ints({5, 1, 0, 3, 0x7ffffff0}) + "abc", 0},
        {"huge_string_length", ints({5, 1, 0, 1, 0x7ffffffe}), 0},
        {"odd_string_length", ints({5, 1, 0, 1, 3}) + "abc", 0},
        {"negative_display_name_length", ints({5, 1, 0, 0, 1, -7, 1}), 0},
        {"truncated_guid", ints({5, 1, 0, 2}) + QByteArray(15, 'g'), 0},
        {"missing_node_class", ints({5, 1, 0, 0, 1, -1}), 0},
    };
    for (const BadPayload& c : cases) {
        SCOPED_TRACE(c.name);
        QList<UaNodeId> ids;
        QStringList names;
        QList<int> classes;
        int server = 0;
        EXPECT_FALSE(decodeNodeInformation(c.payload, &server, &ids, &names, &classes));
        // The three lists must stay equally long: an entry that breaks off before its class may
        // not leave its id or name behind.
        EXPECT_EQ(ids.size(), c.entries);
        EXPECT_EQ(names.size(), c.entries);
        EXPECT_EQ(classes.size(), c.entries);
    }
    // Every truncation of a good payload fails cleanly and keeps only whole entries.
    for (int length = 1; length < good.size(); ++length) {
        QList<UaNodeId> ids;
        int server = 0;
        EXPECT_FALSE(decodeNodeInformation(good.left(length), &server, &ids, nullptr, nullptr)) << length;
        // The payload holds two entries and each cut loses at least the end of the second, so one
        // whole entry is the most that can remain.
        EXPECT_LE(ids.size(), 1);
    }
}
