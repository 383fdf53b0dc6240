// Test server extension of the attribute window's node id values (loaded with --extension).
// Variables in the server's own namespace, organized by Objects:
//   s=AnyIds.Nodes      BaseDataType variable, value NodeId[]: i=7, ns=2;g=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9
//   s=AnyIds.Expanded   BaseDataType variable, value ExpandedNodeId[]: s=x in urn:x
"use strict";
const path = require("path");
const { Variant, DataType, VariantArrayType, NodeId, ExpandedNodeId } = require(
    require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));

const T = NodeId.NodeIdType;

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const add = (name, value) => ns.addVariable({
        organizedBy: addressSpace.rootFolder.objects, browseName: name, nodeId: "s=AnyIds." + name,
        dataType: "BaseDataType", value,
    });
    add("Nodes", new Variant({ dataType: DataType.NodeId, arrayType: VariantArrayType.Array,
        value: [new NodeId(T.NUMERIC, 7, 0), new NodeId(T.GUID, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", 2)] }));
    add("Expanded", new Variant({ dataType: DataType.ExpandedNodeId, arrayType: VariantArrayType.Array,
        value: [new ExpandedNodeId(T.STRING, "x", 0, "urn:x", 0)] }));
}

module.exports = { install };
