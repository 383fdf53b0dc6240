// Test server extension of the dictionary tests (loaded with --extension). It loads
// dictionary_types.xml (namespace urn:kestrova:testserver:dictionary) and adds, in that namespace:
//   s=Reading, s=ReadingMinimal   KestrovaReading values (structure with optional fields), with and
//                                 without the optional fields
//   s=Color (KestrovaColor), s=Access (KestrovaAccess, UInt32), s=Temperature (KestrovaTemperature,
//   Double), s=Vector (KestrovaVector), s=Tree (KestrovaTree, a structure containing itself)
//   s=Dictionary                  a binary type dictionary (DataTypeDictionaryType under the binary
//                                 type system i=93) describing KestrovaVector, padded to a size
//   s=DictionaryReads             String array: "<node id> <index range>" of every value read with
//                                 an index range, in the order received
//   s=BrokenDictionary            3000 bytes of dictionary whose first piece reads and whose later
//                                 pieces (a range from past 0) give BadInternalError
//   s=TypeRequests                UInt32: Browse, BrowseNext and TranslateBrowsePathsToNodeIds requests,
//                                 and Reads of a DataTypeDefinition attribute, received so far
// The DataTypeDefinition attribute of KestrovaAccess (UInt32 option set), KestrovaFeatures and
// KestrovaUnencodedFeatures (OptionSet subtypes, the second without encoding) and KestrovaOddEnum
// (Int32 subtype) is an EnumDefinition.
//
// Extension arguments (--extension-arg):
//   max-byte-string-length=<n>    the server's MaxByteStringLength
//   dictionary-size=<n>           size of s=Dictionary in bytes (default 100000)
//   max-browse-continuation-points=<n>  continuation points per session
"use strict";

const path = require("path");
// node-opcua is installed beside the server script that loads this file.
const serverDir = path.dirname(require.main.filename);
const {
    Variant, DataType, VariantArrayType, DataValue, StatusCodes, NodeId, AttributeIds,
} = require(require.resolve("node-opcua", { paths: [serverDir] }));
const { EnumDefinition } = require(require.resolve("node-opcua-types", { paths: [serverDir] }));

const DICTIONARY_URI = "urn:kestrova:testserver:dictionary";
const TYPES_URI = "urn:kestrova:testserver:types";

function option(args, name, fallback) {
    for (const arg of args || []) {
        const eq = arg.indexOf("=");
        if (eq > 0 && arg.substring(0, eq) === name) return arg.substring(eq + 1);
    }
    return fallback;
}

function nodesets() {
    return [path.join(__dirname, "dictionary_types.xml")];
}

function binarySchema(size) {
    const head = '<?xml version="1.0" encoding="utf-8"?>\n' +
        '<opc:TypeDictionary xmlns:opc="http://opcfoundation.org/BinarySchema/" ' +
        'xmlns:ua="http://opcfoundation.org/UA/" ' +
        `xmlns:tns="${DICTIONARY_URI}" DefaultByteOrder="LittleEndian" TargetNamespace="${DICTIONARY_URI}">\n` +
        '  <opc:Import Namespace="http://opcfoundation.org/UA/"/>\n';
    const body = '  <opc:StructuredType Name="KestrovaVector" BaseType="ua:ExtensionObject">\n' +
        '    <opc:Field Name="X" TypeName="opc:Double"/>\n' +
        '    <opc:Field Name="Y" TypeName="opc:Double"/>\n' +
        '    <opc:Field Name="Z" TypeName="opc:Double"/>\n' +
        '  </opc:StructuredType>\n';
    const tail = "</opc:TypeDictionary>\n";
    // Padding up to exactly `size` bytes: comment lines whose bytes differ, so that pieces read
    // out of place would show, and a last comment of blanks.
    const fixed = head.length + body.length + tail.length;
    let padding = "";
    for (let line = 0; ; line++) {
        const next = `  <!-- padding line ${line} ${"abcdefghijklmnopqrstuvwxyz".substring(line % 26)} -->\n`;
        if (fixed + padding.length + next.length + 8 > size) break;
        padding += next;
    }
    const rest = size - fixed - padding.length;
    if (rest >= 8) padding += `<!--${" ".repeat(rest - 8)}-->\n`;
    return Buffer.from(head + padding + body + tail, "utf8");
}

function enumDefinition(fields) {
    return new EnumDefinition({
        fields: fields.map(([name, value]) => ({ name, value, description: { text: "" } })),
    });
}

// The DataTypeDefinition attribute of a DataType node answered with a fixed definition.
function serveDefinition(node, definition) {
    const original = node.readAttribute.bind(node);
    node.readAttribute = (context, attributeId, ...rest) => {
        if (attributeId === AttributeIds.DataTypeDefinition) {
            return new DataValue({
                statusCode: StatusCodes.Good,
                value: new Variant({ dataType: DataType.ExtensionObject, value: definition }),
            });
        }
        return original(context, attributeId, ...rest);
    };
}

function install(server, args) {
    const addressSpace = server.engine.addressSpace;
    const maxByteStringLength = Number(option(args, "max-byte-string-length", "0"));
    if (maxByteStringLength > 0) {
        server.engine.serverCapabilities.maxByteStringLength = maxByteStringLength;
    }
    const maxContinuationPoints = Number(option(args, "max-browse-continuation-points", "0"));
    if (maxContinuationPoints > 0) {
        server.engine.serverCapabilities.maxBrowseContinuationPoints = maxContinuationPoints;
    }
    const ns = addressSpace.getNamespace(DICTIONARY_URI);
    const index = ns.index;
    const typesIndex = addressSpace.getNamespaceIndex(TYPES_URI);
    const type = (id) => addressSpace.findDataType(new NodeId(NodeId.NodeIdType.NUMERIC, id, index));

    serveDefinition(type(4010), enumDefinition([["Read", 0], ["Write", 1], ["Execute", 3]]));
    serveDefinition(type(4050), enumDefinition([["Bold", 0], ["Italic", 1]]));
    serveDefinition(type(4055), enumDefinition([["Bold", 0], ["Italic", 1]]));
    serveDefinition(type(4060), enumDefinition([["A", 0], ["B", 1]]));

    const root = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "DictionaryTests", nodeId: "s=DictionaryTests" });
    const variable = (name, dataType, value) => ns.addVariable({
        componentOf: root, browseName: name, nodeId: `s=${name}`, dataType,
        accessLevel: "CurrentRead", userAccessLevel: "CurrentRead", value,
    });

    const readingType = type(4030);
    const pointType = addressSpace.findDataType(new NodeId(NodeId.NodeIdType.NUMERIC, 3001, typesIndex));
    const position = addressSpace.constructExtensionObject(pointType, { x: 3, y: 4, label: "p", count: 2 });
    const reading = addressSpace.constructExtensionObject(readingType, {
        value: 21.5, temperature: 293.15, color: 5, access: 9, unit: "K", position, samples: [1.5, 2.5, 3.5],
    });
    variable("Reading", readingType, new Variant({ dataType: DataType.ExtensionObject, value: reading }));
    const minimal = addressSpace.constructExtensionObject(readingType, { value: -1, temperature: 0, color: 1, access: 0 });
    variable("ReadingMinimal", readingType, new Variant({ dataType: DataType.ExtensionObject, value: minimal }));
    variable("Color", type(4001), new Variant({ dataType: DataType.Int32, value: 7 }));
    variable("Access", type(4010), new Variant({ dataType: DataType.UInt32, value: 9 }));
    variable("Temperature", type(4020), new Variant({ dataType: DataType.Double, value: 293.15 }));
    const vectorType = type(4040);
    variable("Vector", vectorType, new Variant({
        dataType: DataType.ExtensionObject, value: addressSpace.constructExtensionObject(vectorType, { x: 1, y: 2, z: 3 }),
    }));
    const treeType = type(4035);
    const leaf = (name) => addressSpace.constructExtensionObject(treeType, { name, children: [] });
    const tree = addressSpace.constructExtensionObject(treeType, {
        name: "root",
        children: [leaf("a"), addressSpace.constructExtensionObject(treeType, { name: "b", children: [leaf("b1")] })],
    });
    variable("Tree", treeType, new Variant({ dataType: DataType.ExtensionObject, value: tree }));

    // The binary dictionary of the namespace.
    const typeSystem = addressSpace.findNode("i=93");
    const dictionary = ns.addVariable({
        componentOf: typeSystem, browseName: "KestrovaDictionary", nodeId: "s=Dictionary",
        typeDefinition: "DataTypeDictionaryType", dataType: "ByteString",
        value: new Variant({ dataType: DataType.ByteString, value: binarySchema(Number(option(args, "dictionary-size", "100000"))) }),
    });
    ns.addVariable({
        propertyOf: dictionary, browseName: { name: "NamespaceUri", namespaceIndex: 0 }, nodeId: "s=Dictionary.NamespaceUri",
        typeDefinition: "PropertyType", dataType: "String",
        value: new Variant({ dataType: DataType.String, value: DICTIONARY_URI }),
    });
    const description = ns.addVariable({
        componentOf: dictionary, browseName: "KestrovaVector", nodeId: "s=Dictionary.KestrovaVector",
        typeDefinition: "DataTypeDescriptionType", dataType: "String",
        value: new Variant({ dataType: DataType.String, value: "KestrovaVector" }),
    });
    const encoding = addressSpace.findNode(new NodeId(NodeId.NodeIdType.NUMERIC, 4041, index));
    encoding.addReference({ referenceType: "HasDescription", nodeId: description.nodeId });

    // Reads with an index range, as received, and the requests about types.
    const reads = [];
    let typeRequests = 0;
    const typeServices = ["BrowseRequest", "BrowseNextRequest", "TranslateBrowsePathsToNodeIdsRequest"];
    server.on("request", (request) => {
        if (typeServices.includes(request.constructor.name)) typeRequests++;
        if (request.constructor.name !== "ReadRequest" || !Array.isArray(request.nodesToRead)) return;
        if (request.nodesToRead.some((item) => item.attributeId === AttributeIds.DataTypeDefinition)) typeRequests++;
        for (const item of request.nodesToRead) {
            const range = item.indexRange ? item.indexRange.toString() : "";
            if (range && range !== "NumericRange<Empty>" && item.indexRange.type !== 0) {
                reads.push(`${item.nodeId.toString()} ${range}`);
            }
        }
        if (reads.length > 100000) reads.splice(0, reads.length - 100000);
    });
    ns.addVariable({
        componentOf: root, browseName: "TypeRequests", nodeId: "s=TypeRequests", dataType: "UInt32",
        minimumSamplingInterval: 0,
        value: { get: () => new Variant({ dataType: DataType.UInt32, value: typeRequests }) },
    });
    ns.addVariable({
        componentOf: root, browseName: "DictionaryReads", nodeId: "s=DictionaryReads", dataType: "String", valueRank: 1,
        minimumSamplingInterval: 0,
        value: { get: () => new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array, value: reads.slice() }) },
    });

    // A dictionary value whose first piece reads and whose later pieces fail, as a server going
    // wrong in the middle of a value. The read's range decides: a Read asking from an offset past
    // 0 gets a bad status.
    const brokenId = new NodeId(NodeId.NodeIdType.STRING, "BrokenDictionary", index).toString();
    let brokenLaterPiece = false;
    server.on("request", (request) => {
        if (request.constructor.name !== "ReadRequest" || !Array.isArray(request.nodesToRead)) return;
        const item = request.nodesToRead.find((candidate) => candidate.nodeId.toString() === brokenId);
        if (item) brokenLaterPiece = !!item.indexRange && parseInt(item.indexRange.toString(), 10) > 0;
    });
    const brokenBytes = binarySchema(3000);
    ns.addVariable({
        componentOf: root, browseName: "BrokenDictionary", nodeId: "s=BrokenDictionary", dataType: "ByteString",
        minimumSamplingInterval: 0,
        value: {
            timestamped_get: () => (brokenLaterPiece
                ? new DataValue({ statusCode: StatusCodes.BadInternalError })
                : new DataValue({ value: new Variant({ dataType: DataType.ByteString, value: brokenBytes }) })),
        },
    });
}

module.exports = { nodesets, install };
