// Test server extension of the method dialog's Guid and NodeId arguments (loaded with --extension).
// Nodes in the server's own namespace:
//   s=IdCalls                      object carrying the methods:
//     .Ids(Which Int32, Id Guid, Node NodeId) -> (Guid Guid, Node NodeId, Guids Guid[], Nodes NodeId[])
//                                  Which 0 and 1 answer two different sets, others BadOutOfRange
//     .ExpandedIds() -> (Nodes ExpandedNodeId[]): s=x in urn:x, i=7 of server 1
//     .Described() -> (Argument Argument): "A" of the data type ns=2;g=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9
"use strict";
const path = require("path");
const { DataType, VariantArrayType, StatusCodes, NodeId, Argument, ExpandedNodeId } = require(
    require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));

const T = NodeId.NodeIdType;
const sets = [
    {
        guid: "72962B91-FA75-4AE6-8D28-B404DC7DAF63",
        node: new NodeId(T.STRING, "a;b=c \u00dcn\u00ef {x}", 3),
        guids: ["00000000-0000-0000-0000-000000000000", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
            "01234567-89AB-CDEF-0123-456789ABCDEF"],
        nodes: [new NodeId(T.NUMERIC, 4294967295, 0), new NodeId(T.NUMERIC, 1, 65535),
            new NodeId(T.GUID, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", 2),
            new NodeId(T.BYTESTRING, Buffer.from([0x00, 0xff, 0x10]), 4), new NodeId(T.STRING, "", 1)],
    },
    {
        guid: "A0B1C2D3-E4F5-0617-2839-4A5B6C7D8E9F",
        node: new NodeId(T.NUMERIC, 85, 0),
        guids: ["11111111-2222-3333-4444-555555555555"],
        nodes: [],
    },
];

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const calls = ns.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: "IdCalls",
        nodeId: "s=IdCalls" });
    const arg = (name, dataType, extra = {}) => ({ name, dataType, description: { text: `${name} argument` }, ...extra });
    const ids = ns.addMethod(calls, {
        browseName: "Ids", nodeId: "s=IdCalls.Ids",
        inputArguments: [arg("Which", DataType.Int32), arg("Id", DataType.Guid), arg("Node", DataType.NodeId)],
        outputArguments: [arg("Guid", DataType.Guid), arg("Node", DataType.NodeId),
            arg("Guids", DataType.Guid, { valueRank: 1 }), arg("Nodes", DataType.NodeId, { valueRank: 1 })],
    });
    ids.bindMethod((a, _c, callback) => {
        const s = sets[a[0].value];
        if (!s) return callback(null, { statusCode: StatusCodes.BadOutOfRange, outputArguments: [] });
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [
            { dataType: DataType.Guid, value: s.guid },
            { dataType: DataType.NodeId, value: s.node },
            { dataType: DataType.Guid, arrayType: VariantArrayType.Array, value: s.guids },
            { dataType: DataType.NodeId, arrayType: VariantArrayType.Array, value: s.nodes },
        ] });
    });
    const expanded = ns.addMethod(calls, {
        browseName: "ExpandedIds", nodeId: "s=IdCalls.ExpandedIds",
        outputArguments: [arg("Nodes", DataType.ExpandedNodeId, { valueRank: 1 })],
    });
    expanded.bindMethod((_a, _c, callback) => callback(null, { statusCode: StatusCodes.Good, outputArguments: [
        { dataType: DataType.ExpandedNodeId, arrayType: VariantArrayType.Array,
            value: [new ExpandedNodeId(T.STRING, "x", 0, "urn:x", 0), new ExpandedNodeId(T.NUMERIC, 7, 0, null, 1)] },
    ] }));
    const described = ns.addMethod(calls, {
        browseName: "Described", nodeId: "s=IdCalls.Described",
        outputArguments: [arg("Argument", new NodeId(T.NUMERIC, 296, 0))],
    });
    described.bindMethod((_a, _c, callback) => callback(null, { statusCode: StatusCodes.Good, outputArguments: [
        { dataType: DataType.ExtensionObject, value: new Argument({ name: "A", dataType: new NodeId(T.GUID,
            "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", 2), valueRank: -1 }) },
    ] }));
}

module.exports = { install };
