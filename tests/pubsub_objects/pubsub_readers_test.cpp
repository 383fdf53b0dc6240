// Data set readers made from writers: the settings taken over, the transport checks of the
// reader group, and the reader's own accessors.
#include <gtest/gtest.h>
#include <opcua_memory.h>

#include <atomic>
#include <thread>

#include "pubsub_test_util.h"

using namespace PubSubBase;

namespace {

// Holds a complete publisher side, one connection with one writer group and one writer, for the
// tests to derive readers from. The pointers come from the calls made on configuration and are
// never deleted here, so they are used only while the Pair is in scope.
struct Pair
{
    PubSubConfiguration configuration;
    PubSubConnection* connection = nullptr;
    WriterGroup* group = nullptr;
    DataSetWriter* writer = nullptr;

    // Builds top down, because each object is created by the one above it. The tests look for
    // these values again in the reader: writer group id 42, publishing interval 250.0 and writer
    // id 9.
    explicit Pair(OpcUa_Int32 profile, OpcUa_Int32 layout = HeaderLayoutPeriodicFixed)
    {
        connection = configuration.addConnection(profile);
        connection->setPublisherId(uint16Variant(10));
        group = connection->addWriterGroup("G", true, 42, 250.0, 1000, 0, 0, layout, 1472);
        writer = group->createDataSetWriter("W", true, 9, nullptr);
    }
};

// The caller owns the returned struct and hands it to deleteReader, not to a plain delete.
OpcUa_DataSetReaderDataType* freshReader()
{
    return DataSetReader::newDataType();
}

// Clear has to come first: it releases what the members hold, while Free gives back only the
// struct itself.
void deleteReader(OpcUa_DataSetReaderDataType* reader)
{
    OpcUa_DataSetReaderDataType_Clear(reader);
    OpcUa_Memory_Free(reader);
}

// Fills one reader struct twice from the same writer group, first without and then with message
// security, so the difference in the security fields comes from the group's mode alone.
TEST(PubSubReaders, CreateDataSetReaderFromAWriter)
{
    Pair udp(TransportUdpUadp);
    udp.group->setSecurityGroupId("group-1");
    OpcUa_DataSetReaderDataType* reader = freshReader();
    // The two offsets differ on purpose: 1.5 must arrive as ReceiveOffset below, so mixing it up
    // with 2.5 would show.
    ASSERT_EQ(OpcUa_Good, DataSetReader::createDataSetReader(reader, "R", true, uint16Variant(10), udp.group->entry(),
                                                             500.0, 1.5, 2.5, udp.writer->entry(), nullptr)
                              .statusCode());
    EXPECT_EQ(42, reader->WriterGroupId);
    EXPECT_EQ(9, reader->DataSetWriterId);
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, reader->TransportSettings.Encoding);
    EXPECT_EQ(UaString(), UaString(&reader->SecurityGroupId)); // security None copies no group
    EXPECT_EQ(UaString(HeaderLayoutUriPeriodicFixed), UaString(&reader->HeaderLayoutUri));
    EXPECT_EQ(32u, static_cast<OpcUa_UInt32>(reader->DataSetFieldContentMask));
    // The cast checks nothing by itself. The assertion on the encoding id stops the test before
    // the pointer is first dereferenced if the body holds another type.
    const auto* message =
        static_cast<const OpcUa_UadpDataSetReaderMessageDataType*>(reader->MessageSettings.Body.EncodeableObject.Object);
    ASSERT_EQ(EncodingUadpDataSetReaderMessage, PubSubObject::extensionObjectEncodingId(&reader->MessageSettings));
    EXPECT_EQ(250.0, message->PublishingInterval);
    EXPECT_EQ(0x3Fu, static_cast<OpcUa_UInt32>(message->NetworkMessageContentMask));
    EXPECT_EQ(36u, static_cast<OpcUa_UInt32>(message->DataSetMessageContentMask));
    EXPECT_EQ(1, message->NetworkMessageNumber);
    EXPECT_EQ(15, message->DataSetOffset);
    EXPECT_EQ(1.5, message->ReceiveOffset);

    // With a mode other than None the group id is now expected in the reader. The struct is passed
    // again still filled from the first call, so the new values have to replace the old ones.
    udp.group->setSecurityMode(OpcUa_MessageSecurityMode_SignAndEncrypt);
    udp.group->setSecurityGroupId("group-1");
    ASSERT_EQ(OpcUa_Good, DataSetReader::createDataSetReader(reader, "R", true, uint16Variant(10), udp.group->entry(),
                                                             500.0, 0, 0, udp.writer->entry(), nullptr)
                              .statusCode());
    EXPECT_EQ(UaString("group-1"), UaString(&reader->SecurityGroupId));
    EXPECT_EQ(OpcUa_MessageSecurityMode_SignAndEncrypt, reader->SecurityMode);

    // Without a writer group there is nothing to take settings from, so the call fails with a
    // status.
    EXPECT_EQ(OpcUa_BadInvalidArgument,
              DataSetReader::createDataSetReader(reader, "R", true, uint16Variant(1), nullptr, 0, 0, 0,
                                                 udp.writer->entry(), nullptr)
                  .statusCode());
    deleteReader(reader);
}

TEST(PubSubReaders, BrokerTransportOfTheReader)
{
    Pair mqtt(TransportMqttUadp, HeaderLayoutDynamic);
    // The settings are edited as a value: read from the group, changed, then set back. The changes
    // reach the group only through setBrokerTransportSettings.
    UaBrokerWriterGroupTransportValue groupTransport;
    ASSERT_EQ(OpcUa_Good, mqtt.group->getBrokerTransportSettings(groupTransport).statusCode());
    EXPECT_EQ(OpcUa_BrokerTransportQualityOfService_BestEffort, groupTransport.requestedDeliveryGuarantee());
    groupTransport.assignQueueName("group-queue");
    groupTransport.assignRequestedDeliveryGuarantee(OpcUa_BrokerTransportQualityOfService_NotSpecified);
    ASSERT_EQ(OpcUa_Good, mqtt.group->setBrokerTransportSettings(groupTransport).statusCode());

    OpcUa_DataSetReaderDataType* reader = freshReader();
    ASSERT_EQ(OpcUa_Good, DataSetReader::createDataSetReader(reader, "R", true, uint16Variant(1), mqtt.group->entry(),
                                                             0, 0, 0, mqtt.writer->entry(), nullptr)
                              .statusCode());
    ASSERT_EQ(EncodingBrokerDataSetReaderTransport, PubSubObject::extensionObjectEncodingId(&reader->TransportSettings));
    UaBrokerDataSetReaderTransportValue transport(
        *static_cast<const OpcUa_BrokerDataSetReaderTransportDataType*>(reader->TransportSettings.Body.EncodeableObject.Object));
    EXPECT_EQ(UaString("group-queue"), transport.queueName());
    // The group was set to NotSpecified above, so BestEffort here shows that this value is not
    // passed on as it stands, while the queue name is the group's own.
    EXPECT_EQ(OpcUa_BrokerTransportQualityOfService_BestEffort, transport.requestedDeliveryGuarantee());

    // A broker group whose writer has no broker settings: refused, the reader left empty.
    OpcUa_DataSetWriterDataType plain;
    // The struct lives on the stack and must be initialized before CopyTo fills it. Working on a
    // copy leaves the real writer's broker settings intact for the successful call further down.
    OpcUa_DataSetWriterDataType_Initialize(&plain);
    OpcUa_DataSetWriterDataType_CopyTo(mqtt.writer->entry(), &plain);
    OpcUa_ExtensionObject_Clear(&plain.TransportSettings);
    // The reader still holds the result of the successful call, so the empty name and message
    // settings checked next prove that a refusal also wipes earlier content.
    EXPECT_EQ(OpcUa_BadInvalidArgument, DataSetReader::createDataSetReader(reader, "R", true, uint16Variant(1),
                                                                           mqtt.group->entry(), 0, 0, 0, &plain, nullptr)
                                            .statusCode());
    EXPECT_EQ(UaString(), UaString(&reader->Name));
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, reader->MessageSettings.Encoding);

    // The reader group checks the same before it adds anything.
    ReaderGroup* readers = mqtt.connection->addReaderGroup("Readers", true, 1472);
    EXPECT_EQ(nullptr, readers->addDataSetReader("R", true, uint16Variant(1), mqtt.group->entry(), &plain, 0, 0, 0, nullptr));
    // The same name "R" works right after the refusal, so the refused attempt left no reader
    // behind that would count as a duplicate.
    EXPECT_NE(nullptr, readers->addDataSetReader("R", true, uint16Variant(1), mqtt.group->entry(), mqtt.writer->entry(),
                                                 0, 0, 0, nullptr));
    OpcUa_DataSetWriterDataType_Clear(&plain);
    deleteReader(reader);
}

TEST(PubSubReaders, ReaderGroupTransportChecks)
{
    // Two separate configurations, so that entries of one transport can be offered to a reader
    // group of the other.
    Pair udp(TransportUdpUadp);
    Pair mqtt(TransportMqttUadp);
    ReaderGroup* udpReaders = udp.connection->addReaderGroup("Readers", true, 1472);

    // A UDP reader group refuses a broker writer group.
    EXPECT_EQ(nullptr, udpReaders->addDataSetReader("R", true, uint16Variant(1), mqtt.group->entry(),
                                                    mqtt.writer->entry(), 0, 0, 0, nullptr));
    // ... and a writer group without UADP message settings.
    OpcUa_WriterGroupDataType noMessage;
    // Only the message settings are removed from this copy. The transport still matches, which
    // leaves their absence as the reason for the refusal.
    OpcUa_WriterGroupDataType_Initialize(&noMessage);
    OpcUa_WriterGroupDataType_CopyTo(udp.group->entry(), &noMessage);
    OpcUa_ExtensionObject_Clear(&noMessage.MessageSettings);
    EXPECT_EQ(nullptr, udpReaders->addDataSetReader("R", true, uint16Variant(1), &noMessage, udp.writer->entry(), 0, 0,
                                                    0, nullptr));
    OpcUa_WriterGroupDataType_Clear(&noMessage);
    // Both refusals must leave the group empty, not merely return null.
    EXPECT_EQ(0, udpReaders->dataSetReaderCount());

    DataSetReader* reader = udpReaders->addDataSetReader("R", true, uint16Variant(1), udp.group->entry(),
                                                         udp.writer->entry(), 0, 0, 0, nullptr);
    ASSERT_NE(nullptr, reader);
    // A second reader of the same name would bind the first one's stack handle: refused.
    EXPECT_EQ(nullptr, udpReaders->addDataSetReader("R", true, uint16Variant(1), udp.group->entry(),
                                                    udp.writer->entry(), 0, 0, 0, nullptr));
    EXPECT_EQ(1, udpReaders->dataSetReaderCount());

    // An MQTT reader group refuses a writer without broker transport.
    ReaderGroup* mqttReaders = mqtt.connection->addReaderGroup("Readers", true, 1472);
    EXPECT_EQ(nullptr, mqttReaders->addDataSetReader("R", true, uint16Variant(1), udp.group->entry(),
                                                     udp.writer->entry(), 0, 0, 0, nullptr));
}

// The steps build on each other: the mirror set midway is what the reloaded configuration is
// checked for at the end.
TEST(PubSubReaders, ReaderAccessors)
{
    PubSubConfiguration configuration;
    SampleTree tree = buildSample(configuration);
    DataSetReader* reader = tree.reader;
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(3, reader->dataSetMetaData()->NoOfFields);

    reader->setSecurityGroupId("sg");
    reader->setSecurityMode(OpcUa_MessageSecurityMode_Sign);
    EXPECT_EQ(UaString("sg"), reader->securityGroupId());
    // Going back to None also drops the group id: "sg" before, empty after.
    reader->setSecurityMode(OpcUa_MessageSecurityMode_None);
    EXPECT_EQ(UaString(), reader->securityGroupId());

    UaUadpDataSetReaderMessageValue message;
    EXPECT_EQ(OpcUa_Good, reader->getUadpMessageSettings(message).statusCode());
    UaBrokerDataSetReaderTransportValue transport;
    // The sample reader has UADP message settings but no broker transport, so asking for the
    // latter is a state error.
    EXPECT_EQ(OpcUa_BadInvalidState, reader->getBrokerTransportSettings(transport).statusCode());

    UaFieldTargetDataTypes targets;
    targets.allocate(2);
    // With false as the second argument the caller's list keeps its 2 elements. The threaded test
    // below passes true, and only with lists it does not use again.
    reader->setTargetVariables(targets, false);
    EXPECT_EQ(2u, targets.length());
    ASSERT_NE(nullptr, reader->targetVariables());
    EXPECT_EQ(nullptr, reader->subscribedDataSetMirror());

    // A reader has either target variables or a mirror. Setting the mirror replaces the targets,
    // so reading them now fails, and the failed call empties the list passed in, from 2 elements
    // to 0.
    reader->setSubscribedDataSetMirror("Mirror");
    ASSERT_NE(nullptr, reader->subscribedDataSetMirror());
    EXPECT_EQ(UaString("Mirror"), UaString(&reader->subscribedDataSetMirror()->ParentNodeName));
    EXPECT_EQ(OpcUa_BadInvalidState, reader->getTargetVariables(targets).statusCode());
    EXPECT_EQ(0u, targets.length());

    reader->setDataSetMetaData(UaDataSetMetaDataValue());
    EXPECT_EQ(0, reader->dataSetMetaData()->NoOfFields);

    // The reader survives a save and a load with its settings.
    UaByteString blob;
    ASSERT_EQ(OpcUa_Good, configuration.saveConfiguration(blob).statusCode());
    PubSubConfiguration loaded;
    ASSERT_EQ(OpcUa_Good, loaded.loadConfiguration(*static_cast<const OpcUa_ByteString*>(blob), false).statusCode());
    DataSetReader* again = loaded.connectionAt(0)->readerGroupAt(0)->dataSetReaderAt(0);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(UaString("Mirror"), UaString(&again->subscribedDataSetMirror()->ParentNodeName));
    EXPECT_EQ(100, again->writerGroupId());
}

// Metadata set on one thread while another saves the tree: every file holds the reader's old or new
// metadata whole, none a half-cleared one.
TEST(PubSubReaders, MetaDataSetWhileAnotherThreadSaves)
{
    PubSubConfiguration configuration;
    SampleTree tree = buildSample(configuration);
    DataSetReader* reader = tree.reader;
    ASSERT_NE(nullptr, reader);
    // Copied before the setter thread starts, since the reader's own metadata is replaced from
    // then on.
    const UaDataSetMetaDataValue full(*reader->dataSetMetaData());
    const UaDataSetMetaDataValue empty;
    ASSERT_EQ(3, reader->dataSetMetaData()->NoOfFields);
    // Atomic because one thread writes it while the other polls it.
    std::atomic<bool> done{false};
    // The lambda refers to locals of the test, so the thread must be joined before they go out of
    // scope. Between here and the join no ASSERT is used: its early return would destroy a
    // joinable thread, which terminates the program.
    std::thread setter([&] {
        for (int i = 0; i < 20000; ++i)
            reader->setDataSetMetaData(i % 2 == 0 ? empty : full);
        done = true;
    });
    int saves = 0;
    bool whole = true;
    // Ends at the first bad file or when the setter is done. The test on saves forces at least one
    // pass even if the setter finishes first.
    while (whole && (!done || saves == 0))
    {
        UaByteString blob;
        PubSubConfiguration loaded;
        whole = configuration.saveConfiguration(blob).statusCode() == OpcUa_Good
                && loaded.loadConfiguration(*static_cast<const OpcUa_ByteString*>(blob), false).statusCode() == OpcUa_Good;
        const DataSetReader* saved = whole ? loaded.connectionAt(0)->readerGroupAt(0)->dataSetReaderAt(0) : nullptr;
        // A failed save or load gives -1, which the next line turns into whole == false without
        // touching the null pointer.
        const OpcUa_Int32 fields = saved != nullptr ? saved->dataSetMetaData()->NoOfFields : -1;
        // 0 is the empty metadata, and 3 with an array the full one. Counts such as 1 or 2, or 3
        // without an array, mean a mixed state.
        whole = fields == 0 || (fields == 3 && saved->dataSetMetaData()->Fields != nullptr);
        ++saves;
    }
    setter.join();
    EXPECT_TRUE(whole) << "after " << saves << " saves";
}

// Target variables replaced on one thread while another reads them: every read is a whole list
// (the old or the new one).
TEST(PubSubReaders, TargetVariablesReadWhileAnotherThreadSetsThem)
{
    PubSubConfiguration configuration;
    SampleTree tree = buildSample(configuration);
    DataSetReader* reader = tree.reader;
    ASSERT_NE(nullptr, reader);
    UaFieldTargetDataTypes three;
    three.allocate(3);
    for (OpcUa_UInt32 i = 0; i < 3; ++i)
    {
        // Marks each element, so that a list of the right length but with cleared content can be
        // told from a whole one.
        UaString("written").copyOut(&three[i].WriteIndexRange);
    }
    // A copy is handed over, because three itself is still needed as the source for the setter
    // thread.
    UaFieldTargetDataTypes first(three);
    reader->setTargetVariables(first, true);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; i < 20000; ++i)
        {
            // A new list for each round: even rounds fill it from three, odd ones leave it empty,
            // so the reader alternates between 3 and 0 targets.
            UaFieldTargetDataTypes targets;
            if (i % 2 == 0)
            {
                targets = three;
            }
            reader->setTargetVariables(targets, true);
        }
        done = true;
    });
    int reads = 0;
    bool whole = true;
    while (whole && (!done || reads == 0))
    {
        UaFieldTargetDataTypes read;
        whole = reader->getTargetVariables(read).statusCode() == OpcUa_Good;
        // The length is checked before read[2] is touched, since an empty list is a valid result.
        // The last element is the one looked at, so a list filled only in part fails.
        whole = whole && (read.length() == 0 || (read.length() == 3 && UaString(&read[2].WriteIndexRange) == UaString("written")));
        ++reads;
    }
    // Joined before the result is reported, whatever ended the loop.
    setter.join();
    EXPECT_TRUE(whole) << "after " << reads << " reads";
}

} // namespace
