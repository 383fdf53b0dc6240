// Helpers of the element page tests: typed access to the pages' widgets, stack-level edits that the
// object layer has no setters for, and a configuration that uses every setting the pages show.
#pragma once

#include "pubsubconfig_fixture.h"
#include "pubsubconfigpagebase.h"

#include <opcua_encodeableobject.h>
#include <opcua_memory.h>
#include <uabase/uapubsubstructures.h>
#include <uawidgets/qzenuastring.h>

#include <QComboBox>
#include <QLineEdit>

namespace kestrova::test {

// Looks through the page's descendants for a widget with this object name and this type, so a
// widget of the right name but another class counts as missing. A miss ends the whole run through
// qFatal, so callers use the result without a null check.
template <class T>
T* child(QWidget* page, const char* name)
{
    T* widget = page->findChild<T*>(QLatin1String(name));
    if (!widget) qFatal("no widget %s", name);
    return widget;
}

inline UaVariant stringId(const char* text)
{
    UaVariant variant;
    variant.assignString(text);
    return variant;
}

// Replaces the extension object's content by a new body of the type.
template <class T>
T* newBody(OpcUa_ExtensionObject& field, OpcUa_EncodeableType& type)
{
    // The old body is released first, because creating the extension stores a new body pointer in
    // the same field and the previous one would leak.
    OpcUa_ExtensionObject_Clear(&field);
    void* body = nullptr;
    // The new body is attached to the field, which then owns it. The returned pointer is for
    // filling it in and must not be freed by the caller; it dangles once the field is cleared.
    if (OpcUa_IsBad(OpcUa_EncodeableObject_CreateExtension(&type, &field, &body))) qFatal("no body");
    return static_cast<T*>(body);
}

inline void setString(OpcUa_String& target, const char* text)
{
    // The old characters are freed before the copy, since copyOut overwrites the target's pointer.
    OpcUa_String_Clear(&target);
    UaString(text).copyOut(&target);
}

// Casts the const away from the connection's own record, so edits through the result change the
// connection directly and pass none of its setters.
inline OpcUa_PubSubConnectionDataType* record(PubSubBase::PubSubConnection* connection)
{
    return const_cast<OpcUa_PubSubConnectionDataType*>(connection->entry());
}

inline void setDiscovery(PubSubBase::PubSubConnection* connection, const char* url, const char* networkInterface)
{
    // The outer body has to come first: DiscoveryAddress is a field inside it and is itself an
    // extension object that takes the address body. Whatever transport settings the connection had
    // before are dropped.
    auto* datagram = newBody<OpcUa_DatagramConnectionTransportDataType>(
        record(connection)->TransportSettings, OpcUa_DatagramConnectionTransportDataType_EncodeableType);
    auto* address = newBody<OpcUa_NetworkAddressUrlDataType>(datagram->DiscoveryAddress,
                                                             OpcUa_NetworkAddressUrlDataType_EncodeableType);
    setString(address->Url, url);
    setString(address->NetworkInterface, networkInterface);
}

// Written into the record: the object layer refuses a mask that does not fit the layout, which a
// configuration from a file may still have.
inline void setGroupMessage(PubSubBase::WriterGroup* group, quint32 mask, int ordering, quint32 version = 0)
{
    auto* record = const_cast<OpcUa_WriterGroupDataType*>(group->entry());
    // The cast checks nothing, so the group must already hold a decoded UADP message body, as one
    // fresh from addWriterGroup on a UADP connection does here.
    auto* raw = static_cast<OpcUa_UadpWriterGroupMessageDataType*>(record->MessageSettings.Body.EncodeableObject.Object);
    raw->NetworkMessageContentMask = static_cast<OpcUa_UadpNetworkMessageContentMask>(mask);
    raw->DataSetOrdering = static_cast<OpcUa_DataSetOrderingType>(ordering);
    // Zero means "leave the version as it is", so this helper cannot reset a version to 0.
    if (version) raw->GroupVersion = version;
}

// Returns a separate settings value, not a view into the group. A change to it takes effect only
// after setUadpMessageSettings, as done for the group "Custom" below.
inline UaUadpWriterGroupMessageValue groupMessage(const PubSubBase::WriterGroup* group)
{
    UaUadpWriterGroupMessageValue settings;
    group->getUadpMessageSettings(settings);
    return settings;
}

inline UaUadpDataSetWriterMessageValue writerMessage(const PubSubBase::DataSetWriter* writer)
{
    UaUadpDataSetWriterMessageValue settings;
    writer->getUadpMessageSettings(settings);
    return settings;
}

// Serializes the configuration in memory so that two states can be compared byte for byte. An
// empty array stands for a failed save; otherwise the bytes are copied out before the local blob
// goes away.
inline QByteArray blobOf(PubSubBase::PubSubConfiguration& configuration)
{
    UaByteString blob;
    if (configuration.saveConfiguration(blob).isNotGood()) return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(blob.data()), blob.length());
}

// A configuration that uses the settings of every page with values the widgets cannot show as they
// are: a GroupVersion above 2^31, intervals with three decimals, sizes and counts above the fields'
// ranges, a custom header layout URI, two publishing offsets, a GUID class id, UInt64 and String
// PublisherIds, security groups, datagram and broker settings.
inline PubSubConfigurationData* richConfiguration(QzenPubSubConfigOwner* owner)
{
    using namespace PubSubBase;
    // The caller receives the reference created here and gives it up with decrementRefCount when
    // it is done with the configuration.
    auto* configuration = new PubSubConfigurationData(owner);
    configuration->setName(QStringLiteral("Rich"));
    configuration->setEnabled(true);
    configuration->setNamespaceArray(stringList({"urn:kestrova:pages"}));
    PublishedDataSet* line = addInt32DataSet(*configuration, "Line", {"Speed", "Count"});
    PublishedDataSet* cell = addInt32DataSet(*configuration, "Cell", {"Temp"});
    PublishedDataSet* tank = addInt32DataSet(*configuration, "Tank", {"Level"});

    // The id is 2^64 - 1, the largest UInt64. Read as a signed 64-bit number it would become -1,
    // and a double cannot hold it exactly.
    PubSubConnection* udp = addUdpConnection(*configuration, "Udp", publisherIdOf(OpcUaType_UInt64, 18446744073709551615ull),
                                             "opc.udp://239.0.0.1:4840");
    setDiscovery(udp, "opc.udp://224.0.2.14:4840", "127.0.0.1");
    WriterGroup* fixed = udp->addWriterGroup("Fixed", true, 7, 100.125, 1000.5, 12.345, -1, HeaderLayoutPeriodicFixed, 1472);
    // 0xF1234567 is 4045620583, above the signed 32-bit maximum of 2147483647; a detour through
    // int would turn it into -249346713.
    setGroupMessage(fixed, 0x3F, 1, 0xF1234567u);
    fixed->setSecurityGroupId("sg-fixed");
    fixed->setSecurityMode(OpcUa_MessageSecurityMode_Sign);
    UaDatagramWriterGroupTransportValue datagram;
    // The current settings are read, two members changed and the whole value set again, so the
    // other datagram members keep what the group already had.
    fixed->getDatagramTransportSettings(datagram);
    datagram.assignMessageRepeatCount(3);
    datagram.assignMessageRepeatDelay(1.5);
    fixed->setDatagramTransportSettings(datagram);
    DataSetWriter* w1 = fixed->createDataSetWriter("W1", true, 11, line);
    w1->setKeyFrameCount(3000000000u);

    WriterGroup* custom = udp->addWriterGroup("Custom", false, 8, 250, 500, 0, 0, HeaderLayoutOther, 3000000);
    custom->setHeaderLayoutUri("http://kestrova.test/layouts/custom");
    OpcUa_UadpWriterGroupMessageDataType customRaw;
    // The offsets are an array inside the raw structure, so the settings are copied out, edited
    // there and handed back as a new value.
    groupMessage(custom).copyOut(&customRaw);
    // The copied array is freed before its pointer is replaced. The new one comes from the stack's
    // allocator because the Clear call below releases it the same way, and the count has to match
    // the two doubles allocated.
    OpcUa_Memory_Free(customRaw.PublishingOffset);
    customRaw.PublishingOffset = static_cast<OpcUa_Double*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_Double)));
    customRaw.NoOfPublishingOffset = 2;
    customRaw.PublishingOffset[0] = 5.5;
    customRaw.PublishingOffset[1] = 7.25;
    customRaw.NetworkMessageContentMask = static_cast<OpcUa_UadpNetworkMessageContentMask>(0x01);
    custom->setUadpMessageSettings(UaUadpWriterGroupMessageValue(customRaw));
    // The raw structure still owns its strings and arrays after the settings were set from it, so
    // it is cleared here.
    OpcUa_UadpWriterGroupMessageDataType_Clear(&customRaw);
    DataSetWriter* w2 = custom->createDataSetWriter("W2", true, 12, cell);
    w2->setKeyFrameCount(1);

    ReaderGroup* readers = udp->addReaderGroup("Readers", true, 2000000);
    // R1 listens to W1 in the group "Fixed", but with a UInt32 PublisherId of 4000000000 instead
    // of the connection's own UInt64 id. That value too lies above the signed 32-bit range.
    DataSetReader* r1 = readers->addDataSetReader("R1", true, publisherIdOf(OpcUaType_UInt32, 4000000000u),
                                                  fixed->entry(), w1->entry(), 250.125, 1.25, 2.5,
                                                  line->dataSetMetaData());
    r1->setSecurityGroupId("sg-reader");
    r1->setSecurityMode(OpcUa_MessageSecurityMode_SignAndEncrypt);
    r1->setKeyFrameCount(4000000000u);
    UaUadpDataSetReaderMessageValue readerMessage;
    r1->getUadpMessageSettings(readerMessage);
    OpcUa_UadpDataSetReaderMessageDataType raw;
    readerMessage.copyOut(&raw);
    raw.GroupVersion = 0xF1234567u;
    // Only three parts of the GUID are set, among them its very last byte, so a class id cut short
    // or rebuilt from its first part would differ in the saved bytes.
    raw.DataSetClassId.Data1 = 0x12345678u;
    raw.DataSetClassId.Data2 = 0xABCD;
    raw.DataSetClassId.Data4[7] = 0xEF;
    raw.PublishingInterval = 100.125;
    r1->setUadpMessageSettings(UaUadpDataSetReaderMessageValue(raw));
    OpcUa_UadpDataSetReaderMessageDataType_Clear(&raw);

    PubSubConnection* mqtt = configuration->addConnection(TransportMqttUadp);
    mqtt->setName("Mqtt");
    mqtt->setEnabled(false);
    mqtt->setPublisherId(stringId("line-7"));
    mqtt->setAddressUrl("mqtts://broker.test:8883");
    // Unlike setDiscovery, this edits the body that the MQTT connection already has after
    // addConnection, so its other members stay as created.
    auto* brokerConnection = static_cast<OpcUa_BrokerConnectionTransportDataType*>(
        record(mqtt)->TransportSettings.Body.EncodeableObject.Object);
    setString(brokerConnection->ResourceUri, "urn:kestrova:broker");
    setString(brokerConnection->AuthenticationProfileUri, "urn:kestrova:auth");
    WriterGroup* brokerGroup = mqtt->addWriterGroup("Broker", true, 1, 500, 1500, 0, 0, HeaderLayoutDynamic, 4096);
    UaBrokerWriterGroupTransportValue groupBroker;
    brokerGroup->getBrokerTransportSettings(groupBroker);
    groupBroker.assignQueueName("q/group");
    groupBroker.assignRequestedDeliveryGuarantee(OpcUa_BrokerTransportQualityOfService_AtLeastOnce);
    groupBroker.assignResourceUri("urn:group:res");
    groupBroker.assignAuthenticationProfileUri("urn:group:auth");
    brokerGroup->setBrokerTransportSettings(groupBroker);
    DataSetWriter* w3 = brokerGroup->createDataSetWriter("W3", true, 1, tank);
    UaBrokerDataSetWriterTransportValue writerBroker;
    w3->getBrokerTransportSettings(writerBroker);
    writerBroker.assignQueueName("q/w3");
    writerBroker.assignMetaDataQueueName("q/meta");
    writerBroker.assignMetaDataUpdateTime(2500.125);
    w3->setBrokerTransportSettings(writerBroker);
    ReaderGroup* brokerReaders = mqtt->addReaderGroup("BrokerReaders", true, 4096);
    // This reader uses the same String id as its connection, "line-7", so String PublisherIds
    // occur both on a connection and on a reader.
    DataSetReader* r2 = brokerReaders->addDataSetReader("R2", true, stringId("line-7"), brokerGroup->entry(), w3->entry(),
                                                        1000, 0, 0, tank->dataSetMetaData());
    UaBrokerDataSetReaderTransportValue readerBroker;
    r2->getBrokerTransportSettings(readerBroker);
    readerBroker.assignQueueName("q/r2");
    readerBroker.assignRequestedDeliveryGuarantee(OpcUa_BrokerTransportQualityOfService_ExactlyOnce);
    r2->setBrokerTransportSettings(readerBroker);
    return configuration;
}

} // namespace kestrova::test
