// Prints "<case> <hex>" lines: PubSub configuration files (*.uabinary bodies) written by node-opcua's
// own encoder, an ExtensionObject of UABinaryFileDataType whose Body holds the configuration.
"use strict";
const path = require("path");
const req = (name) => require(path.join(__dirname, "..", "server", "node_modules", name));

const { BinaryStream } = req("node-opcua-binary-stream");
const { Variant, DataType, VariantArrayType } = req("node-opcua-variant");
const { NodeId, NodeIdType } = req("node-opcua-nodeid");
const { encodeExtensionObject } = req("node-opcua-extension-object");
const t = req("node-opcua-types");

const sid = (ns, s) => new NodeId(NodeIdType.STRING, s, ns);
const nid = (ns, i) => new NodeId(NodeIdType.NUMERIC, i, ns);

function field(name, builtInType, dataType, valueRank, arrayDimensions, maxStringLength) {
  return new t.FieldMetaData({ name, description: { locale: "en", text: name + " field" }, fieldFlags: 0,
    builtInType, dataType, valueRank, arrayDimensions, maxStringLength,
    dataSetFieldId: "72962B91-FA75-4AE6-8D28-B404DC7DAF63", properties: [] });
}

const metaData = new t.DataSetMetaDataType({ namespaces: ["urn:kestrova:demo"], structureDataTypes: [],
  enumDataTypes: [], simpleDataTypes: [], name: "DataSet 1", description: { text: "first" },
  fields: [field("Temperature", 11, nid(0, 11), -1, [], 0),
           field("Name", 12, nid(0, 12), -1, [], 16),
           field("Counts", 6, nid(0, 6), 1, [4], 0)],
  dataSetClassId: "00000000-0000-0000-0000-000000000000",
  configurationVersion: { majorVersion: 1, minorVersion: 2 } });

const publishedDataSet = new t.PublishedDataSetDataType({ name: "DataSet 1", dataSetFolder: ["Folder", "Sub"],
  dataSetMetaData: metaData, extensionFields: [],
  dataSetSource: new t.PublishedDataItemsDataType({ publishedData: [
    new t.PublishedVariableDataType({ publishedVariable: sid(2, "Demo.Temperature"), attributeId: 13,
      samplingIntervalHint: 100, deadbandType: 1, deadbandValue: 0.5, indexRange: null,
      substituteValue: new Variant({ dataType: DataType.Double, value: -1 }), metaDataProperties: [] }),
    new t.PublishedVariableDataType({ publishedVariable: nid(2, 1001), attributeId: 13,
      samplingIntervalHint: 250, deadbandType: 0, deadbandValue: 0, indexRange: "0:3",
      substituteValue: new Variant({ dataType: DataType.Int32, arrayType: VariantArrayType.Array, value: [1, 2] }),
      metaDataProperties: [{ namespaceIndex: 1, name: "Unit" }] })] }) });

const writer = new t.DataSetWriterDataType({ name: "Writer 1", enabled: true, dataSetWriterId: 5,
  dataSetFieldContentMask: 0x21, keyFrameCount: 10, dataSetName: "DataSet 1",
  dataSetWriterProperties: [new t.KeyValuePair({ key: { namespaceIndex: 0, name: "Prop" },
    value: new Variant({ dataType: DataType.String, value: "x" }) })],
  transportSettings: null,
  messageSettings: new t.UadpDataSetWriterMessageDataType({ dataSetMessageContentMask: 0x31,
    configuredSize: 0, networkMessageNumber: 1, dataSetOffset: 15 }) });

const writerGroup = new t.WriterGroupDataType({ name: "Group 1", enabled: true, securityMode: 1,
  securityGroupId: null, securityKeyServices: [], maxNetworkMessageSize: 1472, groupProperties: [],
  writerGroupId: 100, publishingInterval: 1000, keepAliveTime: 5000, priority: 0, localeIds: ["en"],
  headerLayoutUri: "http://opcfoundation.org/UA/PubSub-Layouts/UADP-Periodic-Fixed",
  transportSettings: new t.DatagramWriterGroupTransportDataType({ messageRepeatCount: 1, messageRepeatDelay: 0 }),
  messageSettings: new t.UadpWriterGroupMessageDataType({ groupVersion: 734, dataSetOrdering: 1,
    networkMessageContentMask: 0x3f, samplingOffset: -1, publishingOffset: [0.5, 1.5] }),
  dataSetWriters: [writer] });

const reader = new t.DataSetReaderDataType({ name: "Reader 1", enabled: true,
  publisherId: new Variant({ dataType: DataType.UInt16, value: 10 }), writerGroupId: 100, dataSetWriterId: 5,
  dataSetMetaData: metaData, dataSetFieldContentMask: 0x21, messageReceiveTimeout: 3000, keyFrameCount: 1,
  headerLayoutUri: null, securityMode: 1, securityGroupId: null, securityKeyServices: [],
  dataSetReaderProperties: [], transportSettings: null,
  messageSettings: new t.UadpDataSetReaderMessageDataType({ groupVersion: 734, networkMessageNumber: 1,
    dataSetOffset: 15, dataSetClassId: "00000000-0000-0000-0000-000000000000",
    networkMessageContentMask: 0x3f, dataSetMessageContentMask: 0x31, publishingInterval: 1000,
    receiveOffset: 0, processingOffset: 0 }),
  subscribedDataSet: new t.TargetVariablesDataType({ targetVariables: [
    new t.FieldTargetDataType({ dataSetFieldId: "72962B91-FA75-4AE6-8D28-B404DC7DAF63", receiverIndexRange: null,
      targetNodeId: sid(3, "Target.Temperature"), attributeId: 13, writeIndexRange: null,
      overrideValueHandling: 1, overrideValue: new Variant({ dataType: DataType.Double, value: 0 }) })] }) });

const readerGroup = new t.ReaderGroupDataType({ name: "Readers", enabled: true, securityMode: 1,
  securityGroupId: null, securityKeyServices: [], maxNetworkMessageSize: 1472, groupProperties: [],
  transportSettings: null, messageSettings: null, dataSetReaders: [reader] });

const connection = new t.PubSubConnectionDataType({ name: "Connection 1", enabled: true,
  publisherId: new Variant({ dataType: DataType.UInt16, value: 10 }),
  transportProfileUri: "http://opcfoundation.org/UA-Profile/Transport/pubsub-udp-uadp",
  address: new t.NetworkAddressUrlDataType({ networkInterface: "127.0.0.1", url: "opc.udp://239.0.0.1:4840" }),
  connectionProperties: [],
  transportSettings: new t.DatagramConnectionTransportDataType({
    discoveryAddress: new t.NetworkAddressUrlDataType({ networkInterface: "127.0.0.1", url: "opc.udp://239.0.0.2:4840" }) }),
  writerGroups: [writerGroup], readerGroups: [readerGroup] });

const configuration = new t.PubSubConfigurationDataType({ publishedDataSets: [publishedDataSet],
  connections: [connection], enabled: true });

function file(body) {
  return new t.UABinaryFileDataType({ namespaces: ["urn:kestrova:demo"], structureDataTypes: [], enumDataTypes: [],
    simpleDataTypes: [], schemaLocation: null,
    fileHeader: [new t.KeyValuePair({ key: { namespaceIndex: 0, name: "Version" },
      value: new Variant({ dataType: DataType.String, value: "1.0" }) })],
    body });
}

function emit(name, obj) {
  const s = new BinaryStream(1 << 20);
  encodeExtensionObject(obj, s);
  console.log(name + " " + Buffer.from(s.buffer.subarray(0, s.length)).toString("hex"));
}

emit("uabinary_full", file(new Variant({ dataType: DataType.ExtensionObject, value: configuration })));
emit("uabinary_empty", file(new Variant({ dataType: DataType.ExtensionObject,
  value: new t.PubSubConfigurationDataType({ publishedDataSets: [], connections: [], enabled: false }) })));
