// Fixed UADP layout: network message header sizes, data set message sizes and the place of each
// writer's data set message.
#include <gtest/gtest.h>
#include <opcua_memory.h>
#include <tuple>

#include "pubsub_test_util.h"

using namespace PubSubBase;

namespace {

struct Field
{
    OpcUa_Byte type;
    OpcUa_Int32 valueRank;
    std::vector<OpcUa_UInt32> dimensions;
    OpcUa_UInt32 maxStringLength;
};

// A data set with the given fields on a UDP connection whose publisher id is `publisherId`.
struct Layout
{
    PubSubConfiguration configuration;
    PubSubConnection* connection = nullptr;
    PublishedDataSet* dataSet = nullptr;
    WriterGroup* group = nullptr;

    Layout(OpcUa_Int32 headerLayout, const std::vector<Field>& fields, const UaVariant& publisherId,
           OpcUa_UInt32 maxMessageSize = 1472)
    {
        UaNodeIdArray variables;
        UaInt32Array ranks;
        std::vector<OpcUa_Byte> types;
        UaStringArray names;
        variables.allocate(static_cast<OpcUa_UInt32>(fields.size()));
        ranks.allocate(static_cast<OpcUa_UInt32>(fields.size()));
        names.allocate(static_cast<OpcUa_UInt32>(fields.size()));
        for (size_t i = 0; i < fields.size(); ++i)
        {
            UaNodeId(static_cast<OpcUa_UInt32>(i + 1), 1).copyOut(&variables[static_cast<OpcUa_UInt32>(i)]);
            ranks[static_cast<OpcUa_UInt32>(i)] = fields[i].valueRank;
            types.push_back(fields[i].type);
            UaString(("f" + std::to_string(i)).c_str()).copyOut(&names[static_cast<OpcUa_UInt32>(i)]);
        }
        dataSet = configuration.addDataSet("Set", names, variables,
                                           UaByteBuffer(types.data(), static_cast<OpcUa_Int32>(types.size())), ranks);
        OpcUa_DataSetMetaDataType* metaData = dataSet->dataSetMetaData();
        for (size_t i = 0; i < fields.size(); ++i)
        {
            OpcUa_FieldMetaData& field = metaData->Fields[i];
            field.MaxStringLength = fields[i].maxStringLength;
            if (!fields[i].dimensions.empty())
            {
                OpcUa_Memory_Free(field.ArrayDimensions);
                field.NoOfArrayDimensions = static_cast<OpcUa_Int32>(fields[i].dimensions.size());
                field.ArrayDimensions = static_cast<OpcUa_UInt32*>(
                    OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_UInt32) * fields[i].dimensions.size())));
                std::copy(fields[i].dimensions.begin(), fields[i].dimensions.end(), field.ArrayDimensions);
            }
        }
        connection = configuration.addConnection(TransportUdpUadp);
        connection->setPublisherId(publisherId);
        group = connection->addWriterGroup("G", true, 1, 100, 1000, 0, 0, headerLayout, maxMessageSize);
    }

    DataSetWriter* add(const char* name, OpcUa_UInt16 id) { return group->createDataSetWriter(name, true, id, dataSet); }

    // Any content mask: the group's layout URI is set to neither kind first.
    void setGroupMask(OpcUa_UInt32 mask, OpcUa_Int32 ordering = 0)
    {
        group->setHeaderLayoutUri("");
        UaUadpWriterGroupMessageValue message;
        ASSERT_EQ(OpcUa_Good, group->getUadpMessageSettings(message).statusCode());
        message.assignNetworkMessageContentMask(static_cast<OpcUa_UadpNetworkMessageContentMask>(mask));
        message.assignDataSetOrdering(static_cast<OpcUa_DataSetOrderingType>(ordering));
        ASSERT_EQ(OpcUa_Good, group->setUadpMessageSettings(message).statusCode());
    }
};

UaVariant byteVariant(OpcUa_Byte value)
{
    UaVariant variant;
    variant.assignByte(value);
    return variant;
}

const std::vector<Field> threeInt32 = {{OpcUaType_Int32, -1, {}, 0}, {OpcUaType_Int32, -1, {}, 0}, {OpcUaType_Int32, -1, {}, 0}};

TEST(PubSubLayout, NetworkMessageHeaderSizes)
{
    struct Case
    {
        const char* name;
        OpcUa_UInt32 mask;
        UaVariant publisherId;
        int writers;
        OpcUa_Int32 securityMode;
        OpcUa_StatusCode status;
        OpcUa_UInt16 size;
    };
    const Case cases[] = {
        {"0x3F, UInt16 id, 2 writers", 0x3F, uint16Variant(10), 2, 1, OpcUa_Good, 15},
        {"0x41, Byte id, 3 writers", 0x41, byteVariant(3), 3, 1, OpcUa_Good, 15},
        {"0x41, Byte id, 1 writer: no sizes", 0x41, byteVariant(3), 1, 1, OpcUa_Good, 5},
        {"timestamp, picoseconds and class id", 0x381, uint16Variant(1), 1, 1, OpcUa_Good, 2 + 2 + 16 + 8 + 2},
        {"String id with the PublisherId bit", 0x41, UaVariant("pub"), 1, 1, OpcUa_BadInvalidArgument, 0},
        {"String id without the bit", 0x40, UaVariant("pub"), 2, 1, OpcUa_Good, 1 + 1 + 4 + 4},
        {"signing", 0x41, byteVariant(3), 1, 2, OpcUa_BadNotImplemented, 0},
        {"promoted fields", 0x441, byteVariant(3), 1, 1, OpcUa_BadNotImplemented, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Layout layout(HeaderLayoutDynamic, threeInt32, c.publisherId);
        for (int i = 0; i < c.writers; ++i)
        {
            ASSERT_NE(nullptr, layout.add(("W" + std::to_string(i)).c_str(), static_cast<OpcUa_UInt16>(i + 1)));
        }
        // A disabled writer is not counted.
        layout.add("disabled", 99)->setEnabled(false);
        layout.setGroupMask(c.mask);
        layout.group->setSecurityMode(c.securityMode);
        OpcUa_UInt16 size = 99;
        bool fixed = false;
        EXPECT_EQ(c.status, layout.group->networkMessageHeaderSize(size, fixed).statusCode());
        EXPECT_EQ(c.size, size);
        EXPECT_TRUE(fixed);
    }
}

TEST(PubSubLayout, DataSetMessageSizes)
{
    struct Case
    {
        const char* name;
        OpcUa_Int32 headerLayout;
        std::vector<Field> fields;
        OpcUa_UInt32 fieldMask;    // set when not ~0
        OpcUa_UInt32 keyFrameCount;
        OpcUa_StatusCode status;
        OpcUa_UInt16 size;
        bool fixed;
    };
    const OpcUa_UInt32 keep = ~0u;
    const Case cases[] = {
        {"raw, three Int32", HeaderLayoutPeriodicFixed, threeInt32, keep, 1, OpcUa_Good, 5 + 12, true},
        {"raw with key frame count 2", HeaderLayoutPeriodicFixed, threeInt32, keep, 2, OpcUa_BadConfigurationError, 0, false},
        {"raw String of at most 10", HeaderLayoutPeriodicFixed, {{OpcUaType_String, -1, {}, 10}}, keep, 1, OpcUa_Good, 5 + 14, true},
        {"raw String without a length", HeaderLayoutPeriodicFixed, {{OpcUaType_String, -1, {}, 0}}, keep, 1, OpcUa_BadConfigurationError, 0, true},
        {"raw 2x3 Int32 matrix: product of the dimensions", HeaderLayoutPeriodicFixed,
         {{OpcUaType_Int32, 2, {2, 3}, 0}}, keep, 1, OpcUa_Good, 5 + 4 + 8 + 24, true},
        {"raw array of 4 Double", HeaderLayoutPeriodicFixed, {{OpcUaType_Double, 1, {4}, 0}}, keep, 1, OpcUa_Good, 5 + 4 + 32, true},
        {"raw array without a length", HeaderLayoutPeriodicFixed, {{OpcUaType_Double, 1, {0}, 0}}, keep, 1, OpcUa_BadConfigurationError, 0, true},
        {"dimensions that do not match the rank", HeaderLayoutPeriodicFixed, {{OpcUaType_Double, 2, {4}, 0}}, keep, 1, OpcUa_BadConfigurationError, 0, true},
        {"raw NodeId", HeaderLayoutPeriodicFixed, {{OpcUaType_NodeId, -1, {}, 0}}, keep, 1, OpcUa_BadInternalError, 0, true},
        {"raw total 65535", HeaderLayoutPeriodicFixed, {{OpcUaType_ByteString, -1, {}, 65526}}, keep, 1, OpcUa_Good, 65535, true},
        {"raw total 65536", HeaderLayoutPeriodicFixed, {{OpcUaType_ByteString, -1, {}, 65527}}, keep, 1, OpcUa_BadConfigurationError, 0, true},
        {"variant Double", HeaderLayoutDynamic, {{OpcUaType_Double, -1, {}, 0}}, keep, 1, OpcUa_Good, 18 + 2 + 1 + 8, true},
        {"variant Double, key frame count 2", HeaderLayoutDynamic, {{OpcUaType_Double, -1, {}, 0}}, keep, 2, OpcUa_Good, 18 + 2 + 1 + 8, false},
        {"variant String varies", HeaderLayoutDynamic, {{OpcUaType_String, -1, {}, 8}}, keep, 1, OpcUa_Good, 18 + 2 + 1 + 12, false},
        {"data value with status: the field count counts", HeaderLayoutDynamic, {{OpcUaType_Int32, -1, {}, 0}}, 1, 1, OpcUa_Good, 18 + 2 + 6 + 4, true},
        {"data value with both time stamps", HeaderLayoutDynamic, {{OpcUaType_Int32, -1, {}, 0}}, 6, 1, OpcUa_Good, 18 + 2 + 2 + 16 + 4, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Layout layout(c.headerLayout, c.fields, uint16Variant(1));
        DataSetWriter* writer = layout.add("W", 1);
        ASSERT_NE(nullptr, writer);
        writer->setKeyFrameCount(c.keyFrameCount);
        if (c.fieldMask != keep)
        {
            ASSERT_EQ(OpcUa_Good, writer->setDataSetFieldContentMask(c.fieldMask).statusCode());
        }
        OpcUa_UInt16 size = 99;
        bool fixed = !c.fixed;
        EXPECT_EQ(c.status, writer->dataSetMessageSize(size, fixed).statusCode());
        EXPECT_EQ(c.size, size);
        if (c.status == OpcUa_Good)
        {
            EXPECT_EQ(c.fixed, fixed);
        }
    }
}

TEST(PubSubLayout, DataSetMessagePositions)
{
    // Header 15 (mask 0x3F, UInt16 id); each writer's message 17 bytes.
    {
        SCOPED_TRACE("ascending writer ids, one network message");
        Layout layout(HeaderLayoutPeriodicFixed, threeInt32, uint16Variant(10));
        DataSetWriter* b = layout.add("B", 7);
        DataSetWriter* a = layout.add("A", 5);
        DataSetWriter* c = layout.add("C", 9);
        UaUadpDataSetWriterMessageValue message;
        ASSERT_EQ(OpcUa_Good, a->getUadpMessageSettings(message).statusCode());
        EXPECT_EQ(1, message.networkMessageNumber());
        OpcUa_UInt16 number = 0;
        OpcUa_UInt16 offset = 0;
        for (auto expected : {std::make_tuple(a, 15), std::make_tuple(b, 32), std::make_tuple(c, 49)})
        {
            ASSERT_EQ(OpcUa_Good, layout.group->dataSetMessagePosition(std::get<0>(expected), number, offset).statusCode());
            EXPECT_EQ(1, number);
            EXPECT_EQ(std::get<1>(expected), offset);
        }
        OpcUa_UInt32 total = 0;
        bool fixed = false;
        ASSERT_EQ(OpcUa_Good, layout.group->networkMessageSize(total, fixed).statusCode());
        EXPECT_EQ(15u + 3 * 17, total);
        EXPECT_TRUE(fixed);

        // A configured size above the computed one moves the writers behind it.
        UaUadpDataSetWriterMessageValue sized;
        a->getUadpMessageSettings(sized);
        sized.assignConfiguredSize(100);
        ASSERT_EQ(OpcUa_Good, a->setUadpMessageSettings(sized).statusCode());
        ASSERT_EQ(OpcUa_Good, layout.group->dataSetMessagePosition(b, number, offset).statusCode());
        EXPECT_EQ(115, offset);

        // A disabled writer has no place under ordering 1, but one under ordering 0.
        b->setEnabled(false);
        EXPECT_EQ(OpcUa_BadInvalidState, layout.group->dataSetMessagePosition(b, number, offset).statusCode());
        EXPECT_EQ(0, number);
        layout.setGroupMask(0x3F, 0); // list order: B, A, C
        ASSERT_EQ(OpcUa_Good, layout.group->dataSetMessagePosition(b, number, offset).statusCode());
        EXPECT_EQ(15, offset);
        ASSERT_EQ(OpcUa_Good, layout.group->dataSetMessagePosition(c, number, offset).statusCode());
        EXPECT_EQ(115, offset);
    }
    {
        SCOPED_TRACE("one message per network message when only one fits");
        Layout layout(HeaderLayoutPeriodicFixed, threeInt32, uint16Variant(10), 32);
        DataSetWriter* writers[] = {layout.add("A", 1), layout.add("B", 2), layout.add("C", 3)};
        for (int i = 0; i < 3; ++i)
        {
            OpcUa_UInt16 number = 0;
            OpcUa_UInt16 offset = 0;
            ASSERT_EQ(OpcUa_Good, layout.group->dataSetMessagePosition(writers[i], number, offset).statusCode());
            EXPECT_EQ(i + 1, number);
            EXPECT_EQ(15, offset);
        }
    }
    for (OpcUa_UInt32 maxSize : {0u, 31u}) // 31: one byte short of header 15 and message 17
    {
        SCOPED_TRACE("a message that fits no network message has no place, max " + std::to_string(maxSize));
        Layout layout(HeaderLayoutPeriodicFixed, threeInt32, uint16Variant(10), maxSize);
        DataSetWriter* writer = layout.add("A", 1);
        OpcUa_UInt16 number = 7;
        OpcUa_UInt16 offset = 7;
        EXPECT_EQ(OpcUa_BadConfigurationError, layout.group->dataSetMessagePosition(writer, number, offset).statusCode());
        EXPECT_EQ(0, number);
        EXPECT_EQ(0, offset);
        UaUadpDataSetWriterMessageValue message;
        writer->getUadpMessageSettings(message);
        EXPECT_EQ(0, message.networkMessageNumber());
    }
    {
        SCOPED_TRACE("ordering 2: one network message per writer");
        Layout layout(HeaderLayoutPeriodicFixed, threeInt32, uint16Variant(10));
        DataSetWriter* third = layout.add("C", 30);
        layout.add("A", 10);
        layout.add("B", 20);
        layout.setGroupMask(0x3F, 2);
        OpcUa_UInt16 number = 0;
        OpcUa_UInt16 offset = 0;
        ASSERT_EQ(OpcUa_Good, layout.group->dataSetMessagePosition(third, number, offset).statusCode());
        EXPECT_EQ(3, number);
        EXPECT_EQ(15, offset);
    }
    {
        SCOPED_TRACE("a writer of another group");
        Layout one(HeaderLayoutPeriodicFixed, threeInt32, uint16Variant(10));
        Layout other(HeaderLayoutPeriodicFixed, threeInt32, uint16Variant(10));
        one.add("A", 1);
        DataSetWriter* foreign = other.add("B", 2);
        OpcUa_UInt16 number = 0;
        OpcUa_UInt16 offset = 0;
        EXPECT_EQ(OpcUa_BadInvalidArgument, one.group->dataSetMessagePosition(foreign, number, offset).statusCode());
    }
}

TEST(PubSubLayout, LayoutRulesOfSettings)
{
    Layout fixedLayout(HeaderLayoutPeriodicFixed, threeInt32, uint16Variant(1));
    DataSetWriter* writer = fixedLayout.add("W", 1);
    EXPECT_EQ(32u, writer->dataSetFieldContentMask());
    EXPECT_EQ(OpcUa_BadInvalidArgument, writer->setDataSetFieldContentMask(0).statusCode());
    EXPECT_EQ(OpcUa_Good, writer->setDataSetFieldContentMask(32).statusCode());
    UaUadpWriterGroupMessageValue groupMessage;
    ASSERT_EQ(OpcUa_Good, fixedLayout.group->getUadpMessageSettings(groupMessage).statusCode());
    EXPECT_EQ(0x3Fu, static_cast<OpcUa_UInt32>(groupMessage.networkMessageContentMask()));
    EXPECT_EQ(1, groupMessage.dataSetOrdering());
    groupMessage.assignNetworkMessageContentMask(static_cast<OpcUa_UadpNetworkMessageContentMask>(0x41));
    EXPECT_EQ(OpcUa_BadInvalidArgument, fixedLayout.group->setUadpMessageSettings(groupMessage).statusCode());

    Layout dynamicLayout(HeaderLayoutDynamic, threeInt32, uint16Variant(1));
    DataSetWriter* dynamicWriter = dynamicLayout.add("W", 1);
    UaUadpDataSetWriterMessageValue message;
    ASSERT_EQ(OpcUa_Good, dynamicWriter->getUadpMessageSettings(message).statusCode());
    EXPECT_EQ(53u, static_cast<OpcUa_UInt32>(message.dataSetMessageContentMask()));
    message.assignDataSetMessageContentMask(static_cast<OpcUa_UadpDataSetMessageContentMask>(36));
    EXPECT_EQ(OpcUa_BadInvalidArgument, dynamicWriter->setUadpMessageSettings(message).statusCode());
    dynamicLayout.group->setHeaderLayoutUri("http://opcfoundation.org/UA/PubSub-Layouts/uadp-dynamic");
    EXPECT_EQ(HeaderLayoutOther, dynamicLayout.group->headerLayout());
    EXPECT_EQ(OpcUa_Good, dynamicWriter->setUadpMessageSettings(message).statusCode());

    // Duplicate writer names would bind the wrong stack handle: refused.
    EXPECT_EQ(nullptr, dynamicLayout.add("W", 2));
    EXPECT_EQ(1, dynamicLayout.group->dataSetWriterCount());

    // Group defaults: offsets below -1 are clamped, security None clears the group id.
    WriterGroup* group = fixedLayout.connection->addWriterGroup("G2", true, 2, 100, 1000, -5.0, 2.5, 1, 1472);
    ASSERT_NE(nullptr, group);
    ASSERT_EQ(OpcUa_Good, group->getUadpMessageSettings(groupMessage).statusCode());
    UaDoubleArray offsets;
    groupMessage.publishingOffset(offsets);
    ASSERT_EQ(1u, offsets.length());
    EXPECT_EQ(-1.0, offsets[0]);
    EXPECT_EQ(2.5, groupMessage.samplingOffset());
    group->setSecurityGroupId("sg");
    group->setSecurityMode(0);
    EXPECT_EQ(1, group->securityMode());
    EXPECT_EQ(UaString("sg"), group->securityGroupId());
    group->setSecurityMode(1);
    EXPECT_EQ(UaString(), group->securityGroupId());
}

} // namespace
