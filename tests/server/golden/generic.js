// Prints "<case> <hex>" lines: node-opcua's binary encoding of values of structures defined at
// run time (optional fields, a union) and of the OptionSet structure. The generic value tests
// build the same values and compare bytes both ways.
"use strict";
const path = require("path");
const req = (name) => require(path.join(__dirname, "..", "node_modules", name));

const { DataTypeFactory, getStandardDataTypeFactory } = req("node-opcua-factory");
const { parseBinaryXSD, getOrCreateConstructor } = req("node-opcua-schemas");
const { NodeId, makeNodeId } = req("node-opcua-nodeid");
const { BinaryStream } = req("node-opcua-binary-stream");
const { encodeExtensionObject } = req("node-opcua-extension-object");
const { Variant, DataType } = req("node-opcua-variant");
const t = req("node-opcua-types");

// OptionalFields: A (Int32, optional), B (String), C (Double, optional); Choice: A (Int32) or B (String).
const dictionary = `<opc:TypeDictionary xmlns:opc="http://opcfoundation.org/BinarySchema/"
    xmlns:ua="http://opcfoundation.org/UA/" xmlns:tns="urn:kestrova:generic"
    DefaultByteOrder="LittleEndian" TargetNamespace="urn:kestrova:generic">
  <opc:Import Namespace="http://opcfoundation.org/UA/" Location="Opc.Ua.BinarySchema.bsd"/>
  <opc:StructuredType Name="OptionalFields" BaseType="ua:ExtensionObject">
    <opc:Field Name="AIsSet" TypeName="opc:Bit" />
    <opc:Field Name="CIsSet" TypeName="opc:Bit" />
    <opc:Field Name="Reserved1" TypeName="opc:Bit" Length="30" />
    <opc:Field Name="A" TypeName="opc:Int32" SwitchField="AIsSet" />
    <opc:Field Name="B" TypeName="opc:String" />
    <opc:Field Name="C" TypeName="opc:Double" SwitchField="CIsSet" />
  </opc:StructuredType>
  <opc:StructuredType Name="Choice" BaseType="ua:Union">
    <opc:Field Name="SwitchField" TypeName="opc:UInt32" />
    <opc:Field Name="A" TypeName="opc:Int32" SwitchField="SwitchField" SwitchValue="1" />
    <opc:Field Name="B" TypeName="opc:String" SwitchField="SwitchField" SwitchValue="2" />
  </opc:StructuredType>
</opc:TypeDictionary>`;

// DataType id and binary encoding id in namespace 2.
const ids = { OptionalFields: [5001, 5002], Choice: [5003, 5004] };
const idProvider = {
  getDataTypeAndEncodingId(key) {
    const e = ids[key];
    if (!e) {
      return null;
    }
    return {
      dataTypeNodeId: makeNodeId(e[0], 2),
      binaryEncodingNodeId: makeNodeId(e[1], 2),
      xmlEncodingNodeId: NodeId.nullNodeId,
      jsonEncodingNodeId: NodeId.nullNodeId,
    };
  },
};

const out = [];
function emit(name, fn) {
  const s = new BinaryStream(1 << 16);
  fn(s);
  out.push(name + " " + Buffer.from(s.buffer.subarray(0, s.length)).toString("hex"));
}

(async () => {
  const factory = new DataTypeFactory([getStandardDataTypeFactory()]);
  await parseBinaryXSD(dictionary, idProvider, factory);
  const OptionalFields = getOrCreateConstructor("OptionalFields", factory);
  const Choice = getOrCreateConstructor("Choice", factory);

  const optional = new OptionalFields({ b: "abc", c: 2.5 });
  emit("optional_b_c", (s) => optional.encode(s));
  emit("optional_all", (s) => new OptionalFields({ a: -7, b: "", c: -1.0 }).encode(s));
  emit("optional_none", (s) => new OptionalFields({ b: null }).encode(s));
  emit("optional_object", (s) => encodeExtensionObject(optional, s));
  emit("optional_variant", (s) => new Variant({ dataType: DataType.ExtensionObject, value: optional }).encode(s));

  const choiceB = new Choice({ switchField: 2, b: "xyz" });
  emit("choice_b", (s) => choiceB.encode(s));
  emit("choice_a", (s) => new Choice({ switchField: 1, a: 5 }).encode(s));
  emit("choice_object", (s) => encodeExtensionObject(choiceB, s));

  // Nine bits: bits 0 and 8 set, every bit valid but bit 3.
  const bits = new t.OptionSet({ value: Buffer.from([0x01, 0x01]), validBits: Buffer.from([0xf7, 0x01]) });
  emit("optionset_nine", (s) => bits.encode(s));
  emit("optionset_object", (s) => encodeExtensionObject(bits, s));

  process.stdout.write(out.join("\n") + "\n");
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
