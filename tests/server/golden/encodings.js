// Prints "<case> <hex>" lines: node-opcua's binary encoding of a fixed table of values.
// The C++ codec tests build the same values and compare bytes both ways.
"use strict";
const path = require("path");
const req = (name) => require(path.join(__dirname, "..", "node_modules", name));

const { BinaryStream } = req("node-opcua-binary-stream");
const bt = req("node-opcua-basic-types");
const { Variant, DataType, VariantArrayType } = req("node-opcua-variant");
const { DataValue } = req("node-opcua-data-value");
const { DiagnosticInfo, LocalizedText, QualifiedName } = req("node-opcua-data-model");
const { NodeId, ExpandedNodeId, NodeIdType, resolveNodeId } = req("node-opcua-nodeid");
const { encodeExtensionObject } = req("node-opcua-extension-object");
const t = req("node-opcua-types");
const { StatusCodes } = req("node-opcua-status-code");

const out = [];
function emit(name, fn) {
  const s = new BinaryStream(1 << 20);
  fn(s);
  out.push(name + " " + Buffer.from(s.buffer.subarray(0, s.length)).toString("hex"));
}
const enc = (o) => (s) => o.encode(s);
const variant = (o) => enc(new Variant(o));

// 64-bit values as node-opcua's [high, low] pairs
function i64(big) {
  const u = BigInt.asUintN(64, BigInt(big));
  return [Number(u >> 32n), Number(u & 0xffffffffn)];
}
const date = new Date(Date.UTC(2024, 0, 2, 3, 4, 5, 678));
const date2 = new Date(Date.UTC(1999, 11, 31, 23, 59, 59, 1));
const guid = "72962B91-FA75-4AE6-8D28-B404DC7DAF63";
const sid = (ns, s) => new NodeId(NodeIdType.STRING, s, ns);
const nid = (ns, i) => new NodeId(NodeIdType.NUMERIC, i, ns);
const range = (low, high) => new t.Range({ low, high });

// ---------------------------------------------------------------- variants, scalars
const S = VariantArrayType.Scalar;
emit("v_boolean", variant({ dataType: DataType.Boolean, value: true }));
emit("v_sbyte", variant({ dataType: DataType.SByte, value: -5 }));
emit("v_byte", variant({ dataType: DataType.Byte, value: 200 }));
emit("v_int16", variant({ dataType: DataType.Int16, value: -1234 }));
emit("v_uint16", variant({ dataType: DataType.UInt16, value: 54321 }));
emit("v_int32", variant({ dataType: DataType.Int32, value: -123456789 }));
emit("v_uint32", variant({ dataType: DataType.UInt32, value: 4000000000 }));
emit("v_int64", variant({ dataType: DataType.Int64, arrayType: S, value: i64(-1234567890123n) }));
emit("v_uint64", variant({ dataType: DataType.UInt64, arrayType: S, value: i64(0xfedcba9876543210n) }));
emit("v_float", variant({ dataType: DataType.Float, value: 3.5 }));
emit("v_double", variant({ dataType: DataType.Double, value: Math.PI }));
emit("v_string", variant({ dataType: DataType.String, value: "h\u00e9llo w\u00f6rld" }));
emit("v_string_null", variant({ dataType: DataType.String, value: null }));
emit("v_datetime", variant({ dataType: DataType.DateTime, value: date }));
emit("v_guid", variant({ dataType: DataType.Guid, value: guid }));
emit("v_bytestring", variant({ dataType: DataType.ByteString, value: Buffer.from([0, 1, 2, 255]) }));
emit("v_xmlelement", variant({ dataType: DataType.XmlElement, value: "<a>b</a>" }));
emit("v_nodeid", variant({ dataType: DataType.NodeId, value: sid(2, "Demo.Node") }));
emit("v_expandednodeid", variant({ dataType: DataType.ExpandedNodeId,
  value: new ExpandedNodeId(NodeIdType.NUMERIC, 77, 0, "urn:example:ns", 2) }));
emit("v_statuscode", variant({ dataType: DataType.StatusCode, value: StatusCodes.BadNodeIdUnknown }));
emit("v_qualifiedname", variant({ dataType: DataType.QualifiedName, value: new QualifiedName({ namespaceIndex: 3, name: "Browse" }) }));
emit("v_localizedtext", variant({ dataType: DataType.LocalizedText, value: new LocalizedText({ locale: "de", text: "Hallo" }) }));
emit("v_extensionobject", variant({ dataType: DataType.ExtensionObject, value: range(1.5, 99) }));
emit("v_datavalue", variant({ dataType: DataType.DataValue,
  value: new DataValue({ value: { dataType: DataType.Double, value: 2.25 }, statusCode: { value: 0x40000000 } }) }));
emit("v_diagnosticinfo", variant({ dataType: DataType.DiagnosticInfo,
  value: new DiagnosticInfo({ symbolicId: 3, additionalInfo: "info", innerDiagnosticInfo: new DiagnosticInfo({ localizedText: 1 }) }) }));

// ---------------------------------------------------------------- variants, arrays
const A = VariantArrayType.Array;
emit("a_boolean", variant({ dataType: DataType.Boolean, arrayType: A, value: [true, false, true] }));
emit("a_sbyte", variant({ dataType: DataType.SByte, arrayType: A, value: [-1, 2, -128] }));
emit("a_byte", variant({ dataType: DataType.Byte, arrayType: A, value: [1, 2, 255] }));
emit("a_int16", variant({ dataType: DataType.Int16, arrayType: A, value: [-1, 2, 32767] }));
emit("a_uint16", variant({ dataType: DataType.UInt16, arrayType: A, value: [1, 65535] }));
emit("a_int32", variant({ dataType: DataType.Int32, arrayType: A, value: [-1, 0, 2147483647] }));
emit("a_uint32", variant({ dataType: DataType.UInt32, arrayType: A, value: [1, 4294967295] }));
emit("a_int64", variant({ dataType: DataType.Int64, arrayType: A, value: [i64(-1n), i64(1n << 40n)] }));
emit("a_uint64", variant({ dataType: DataType.UInt64, arrayType: A, value: [i64(0n), i64(0xffffffffffffffffn)] }));
emit("a_float", variant({ dataType: DataType.Float, arrayType: A, value: [1.5, -2.25] }));
emit("a_double", variant({ dataType: DataType.Double, arrayType: A, value: [1e300, -0.5, 0] }));
emit("a_string", variant({ dataType: DataType.String, arrayType: A, value: ["a", null, "", "\u20ac"] }));
emit("a_datetime", variant({ dataType: DataType.DateTime, arrayType: A, value: [date, date2] }));
emit("a_guid", variant({ dataType: DataType.Guid, arrayType: A, value: [guid, "00000000-0000-0000-0000-000000000001"] }));
emit("a_bytestring", variant({ dataType: DataType.ByteString, arrayType: A, value: [Buffer.from([9, 8]), null] }));
emit("a_xmlelement", variant({ dataType: DataType.XmlElement, arrayType: A, value: ["<x/>", "<y>z</y>"] }));
emit("a_nodeid", variant({ dataType: DataType.NodeId, arrayType: A, value: [
  nid(0, 42), nid(3, 1000), nid(300, 70000), sid(1, "Hello"),
  new NodeId(NodeIdType.GUID, guid, 4), new NodeId(NodeIdType.BYTESTRING, Buffer.from([1, 2, 3]), 5)] }));
emit("a_expandednodeid", variant({ dataType: DataType.ExpandedNodeId, arrayType: A, value: [
  new ExpandedNodeId(NodeIdType.NUMERIC, 5, 0, "urn:x", 0),
  new ExpandedNodeId(NodeIdType.NUMERIC, 9, 2, null, 3)] }));
emit("a_statuscode", variant({ dataType: DataType.StatusCode, arrayType: A,
  value: [StatusCodes.Good, StatusCodes.BadNodeIdUnknown, StatusCodes.Uncertain] }));
emit("a_qualifiedname", variant({ dataType: DataType.QualifiedName, arrayType: A, value: [
  new QualifiedName({ namespaceIndex: 0, name: "A" }), new QualifiedName({ namespaceIndex: 7, name: "Bee" })] }));
emit("a_localizedtext", variant({ dataType: DataType.LocalizedText, arrayType: A, value: [
  new LocalizedText({ locale: "en", text: "one" }), new LocalizedText({ text: "two" }), new LocalizedText({})] }));
emit("a_extensionobject", variant({ dataType: DataType.ExtensionObject, arrayType: A, value: [range(0, 1), range(-5, 5)] }));
emit("a_datavalue", variant({ dataType: DataType.DataValue, arrayType: A, value: [
  new DataValue({ value: { dataType: DataType.Int32, value: 7 } }),
  new DataValue({ statusCode: { value: 0x80340000 }, serverTimestamp: date })] }));
emit("a_variant", variant({ dataType: DataType.Variant, arrayType: A, value: [
  new Variant({ dataType: DataType.Int32, value: 1 }),
  new Variant({ dataType: DataType.String, value: "two" }),
  new Variant({ dataType: DataType.Double, arrayType: A, value: [3, 4] })] }));
emit("a_empty", variant({ dataType: DataType.Int32, arrayType: A, value: [] }));
emit("m_int32", variant({ dataType: DataType.Int32, arrayType: VariantArrayType.Matrix, dimensions: [2, 3],
  value: new Int32Array([1, 2, 3, 4, 5, 6]) }));
emit("m_string", variant({ dataType: DataType.String, arrayType: VariantArrayType.Matrix, dimensions: [1, 2, 2],
  value: ["a", "b", "c", "d"] }));
emit("v_null", variant({ dataType: DataType.Null }));

// ---------------------------------------------------------------- node ids
emit("nid_twobyte", (s) => bt.encodeNodeId(nid(0, 42), s));
emit("nid_fourbyte", (s) => bt.encodeNodeId(nid(3, 1000), s));
emit("nid_numeric", (s) => bt.encodeNodeId(nid(300, 70000), s));
emit("nid_string", (s) => bt.encodeNodeId(sid(1, "Hello"), s));
emit("nid_guid", (s) => bt.encodeNodeId(new NodeId(NodeIdType.GUID, guid, 4), s));
emit("nid_opaque", (s) => bt.encodeNodeId(new NodeId(NodeIdType.BYTESTRING, Buffer.from([1, 2, 3]), 5), s));
emit("exp_uri", (s) => bt.encodeExpandedNodeId(new ExpandedNodeId(NodeIdType.NUMERIC, 5, 0, "urn:x", 0), s));
emit("exp_uri_server", (s) => bt.encodeExpandedNodeId(new ExpandedNodeId(NodeIdType.STRING, "S", 0, "urn:y", 7), s));
emit("exp_server", (s) => bt.encodeExpandedNodeId(new ExpandedNodeId(NodeIdType.NUMERIC, 9, 2, null, 3), s));

// ---------------------------------------------------------------- names and texts
emit("qn", (s) => new QualifiedName({ namespaceIndex: 2, name: "Name" }).encode(s));
emit("lt_none", (s) => new LocalizedText({}).encode(s));
emit("lt_locale", (s) => new LocalizedText({ locale: "fr" }).encode(s));
emit("lt_text", (s) => new LocalizedText({ text: "only" }).encode(s));
emit("lt_both", (s) => new LocalizedText({ locale: "en-US", text: "both" }).encode(s));

// ---------------------------------------------------------------- data values
const dv = (o) => enc(new DataValue(o));
emit("dv_empty", dv({}));
emit("dv_value", dv({ value: { dataType: DataType.Double, value: 1 } }));
emit("dv_status", dv({ statusCode: { value: 0x80340000 } }));
emit("dv_source", dv({ sourceTimestamp: date, sourcePicoseconds: 12340 }));
emit("dv_server", dv({ serverTimestamp: date2, serverPicoseconds: 50 }));
emit("dv_all", dv({ value: { dataType: DataType.String, value: "x" }, statusCode: { value: 0x40920000 },
  sourceTimestamp: date, sourcePicoseconds: 10, serverTimestamp: date2, serverPicoseconds: 99990 }));

// ---------------------------------------------------------------- diagnostic infos
const di = (o) => enc(new DiagnosticInfo(o));
emit("di_empty", di({}));
emit("di_symbolic", di({ symbolicId: 3 }));
emit("di_all", di({ symbolicId: 1, namespaceURI: 2, locale: 3, localizedText: 4, additionalInfo: "more",
  innerStatusCode: { value: 0x80340000 },
  innerDiagnosticInfo: new DiagnosticInfo({ localizedText: 0, innerDiagnosticInfo: new DiagnosticInfo({ additionalInfo: "deep" }) }) }));

// ---------------------------------------------------------------- extension objects
emit("eo_null", (s) => encodeExtensionObject(null, s));
emit("eo_range", (s) => encodeExtensionObject(range(2, 3), s));
emit("eo_unknown", (s) => {
  bt.encodeNodeId(nid(2, 5001), s);
  s.writeUInt8(1);
  bt.encodeByteString(Buffer.from([1, 2, 3, 4, 5]), s);
});

// ---------------------------------------------------------------- structures
const header = { authenticationToken: new NodeId(NodeIdType.BYTESTRING, Buffer.from("token"), 0),
  timestamp: date, requestHandle: 7, returnDiagnostics: 0, auditEntryId: null, timeoutHint: 10000 };
const readRequest = new t.ReadRequest({ requestHeader: header, maxAge: 0, timestampsToReturn: 2,
  nodesToRead: [
    { nodeId: sid(2, "Demo.Static.Scalar.Double"), attributeId: 13, indexRange: null, dataEncoding: { namespaceIndex: 0, name: null } },
    { nodeId: nid(0, 2258), attributeId: 13, indexRange: "1:2", dataEncoding: { namespaceIndex: 0, name: "Default Binary" } }] });
emit("s_readrequest", enc(readRequest));
emit("msg_readrequest", (s) => { bt.encodeNodeId(resolveNodeId("ReadRequest_Encoding_DefaultBinary"), s); readRequest.encode(s); });

const ref = (i) => ({ referenceTypeId: nid(0, 47), isForward: true,
  nodeId: new ExpandedNodeId(NodeIdType.STRING, "Demo.Static.Scalar.Node" + String(i).padStart(6, "0"), 2),
  browseName: { namespaceIndex: 2, name: "Demo.Static.Scalar.Node" + String(i).padStart(6, "0") },
  displayName: { locale: "en", text: "Demo.Static.Scalar.Node" + String(i).padStart(6, "0") },
  nodeClass: 2, typeDefinition: new ExpandedNodeId(NodeIdType.NUMERIC, 63, 0) });
const browseResponse = new t.BrowseResponse({
  responseHeader: { timestamp: date, requestHandle: 8, serviceResult: { value: 0 }, stringTable: [] },
  results: [{ statusCode: { value: 0 }, continuationPoint: null, references: [ref(1), ref(2), ref(3)] }],
  diagnosticInfos: [] });
emit("s_browseresponse", enc(browseResponse));
emit("msg_browseresponse", (s) => { bt.encodeNodeId(resolveNodeId("BrowseResponse_Encoding_DefaultBinary"), s); browseResponse.encode(s); });

const appDescription = { applicationUri: "urn:kestrova:client", productUri: "urn:kestrova",
  applicationName: { locale: "en", text: "Kestrova" }, applicationType: 1, gatewayServerUri: null,
  discoveryProfileUri: null, discoveryUrls: [] };
emit("s_createsessionrequest", enc(new t.CreateSessionRequest({ requestHeader: header,
  clientDescription: appDescription, serverUri: "urn:server", endpointUrl: "opc.tcp://127.0.0.1:4840",
  sessionName: "session 1", clientNonce: Buffer.alloc(32), clientCertificate: null,
  requestedSessionTimeout: 1200000, maxResponseMessageSize: 16777216 })));
emit("s_endpointdescription", enc(new t.EndpointDescription({ endpointUrl: "opc.tcp://127.0.0.1:4840",
  server: Object.assign({}, appDescription, { applicationType: 0, discoveryUrls: ["opc.tcp://127.0.0.1:4840"] }),
  serverCertificate: Buffer.from([0x30, 0x82, 0x01, 0x00]), securityMode: 3,
  securityPolicyUri: "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
  userIdentityTokens: [{ policyId: "anonymous", tokenType: 0, issuedTokenType: null, issuerEndpointUrl: null, securityPolicyUri: null },
    { policyId: "username", tokenType: 1, issuedTokenType: null, issuerEndpointUrl: null,
      securityPolicyUri: "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256" }],
  transportProfileUri: "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary", securityLevel: 3 })));

emit("s_pubsubconfiguration", enc(new t.PubSubConfigurationDataType({
  publishedDataSets: [new t.PublishedDataSetDataType({ name: "DataSet 1", dataSetFolder: [],
    dataSetMetaData: new t.DataSetMetaDataType({ namespaces: [], structureDataTypes: [], enumDataTypes: [], simpleDataTypes: [],
      name: "DataSet 1", description: { text: "first" }, fields: [new t.FieldMetaData({ name: "Temperature",
        description: {}, fieldFlags: 0, builtInType: 11, dataType: nid(0, 11), valueRank: -1, arrayDimensions: [],
        maxStringLength: 0, dataSetFieldId: "00000000-0000-0000-0000-000000000007", properties: [] })],
      dataSetClassId: "00000000-0000-0000-0000-000000000000",
      configurationVersion: { majorVersion: 1, minorVersion: 2 } }),
    extensionFields: [],
    dataSetSource: new t.PublishedDataItemsDataType({ publishedData: [new t.PublishedVariableDataType({
      publishedVariable: sid(2, "Demo.Temperature"), attributeId: 13, samplingIntervalHint: 100, deadbandType: 0,
      deadbandValue: 0, indexRange: null, substituteValue: new Variant({ dataType: DataType.Double, value: -1 }),
      metaDataProperties: [] })] }) })],
  connections: [new t.PubSubConnectionDataType({ name: "Connection 1", enabled: true,
    publisherId: new Variant({ dataType: DataType.UInt16, value: 10 }),
    transportProfileUri: "http://opcfoundation.org/UA-Profile/Transport/pubsub-udp-uadp",
    address: new t.NetworkAddressUrlDataType({ networkInterface: "lo", url: "opc.udp://239.0.0.1:4840" }),
    connectionProperties: [], transportSettings: null, writerGroups: [], readerGroups: [] })],
  enabled: true })));

emit("s_uabinaryfile", enc(new t.UABinaryFileDataType({ namespaces: ["urn:kestrova:test"],
  structureDataTypes: [], enumDataTypes: [], simpleDataTypes: [], schemaLocation: "schema.bsd",
  fileHeader: [new t.KeyValuePair({ key: { namespaceIndex: 0, name: "Version" }, value: new Variant({ dataType: DataType.String, value: "1.0" }) })],
  body: new Variant({ dataType: DataType.Int32, arrayType: A, value: [10, 20, 30] }) })));

const readResponse = new t.ReadResponse({
  responseHeader: { timestamp: date, requestHandle: 9, serviceResult: { value: 0 }, stringTable: ["a"] },
  results: [new DataValue({ value: { dataType: DataType.Double, value: 1.5 }, sourceTimestamp: date, serverTimestamp: date2 }),
    new DataValue({ value: { dataType: DataType.String, arrayType: A, value: ["x", "y"] } }),
    new DataValue({ value: { dataType: DataType.ExtensionObject, value: range(1, 2) } }),
    new DataValue({ value: { dataType: DataType.LocalizedText, value: new LocalizedText({ locale: "en", text: "t" }) } }),
    new DataValue({ statusCode: { value: 0x80340000 } })],
  diagnosticInfos: [new DiagnosticInfo({ symbolicId: 0, additionalInfo: "i" })] });
emit("msg_readresponse", (s) => { bt.encodeNodeId(resolveNodeId("ReadResponse_Encoding_DefaultBinary"), s); readResponse.encode(s); });

process.stdout.write(out.join("\n") + "\n");
