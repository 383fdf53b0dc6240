// Test server extension of the nodeset tests (loaded with --extension).
//
// Without nodeset= arguments it loads the DI nodeset and roundtrip_types.xml (namespace
// urn:kestrova:roundtrip: structure KrPoint, enumeration KrColor, UInt32 option set KrFlags) and
// adds to that namespace, under Objects/Roundtrip (s=Roundtrip):
//   s=RT.<Type>, s=RTA.<Type>   a scalar and an array variable of every built-in type
//   s=RT.Point, s=RT.Points     a KrPoint value and an array of them
//   s=RT.Color, s=RT.Flags      a KrColor (Int32 2) and a KrFlags (UInt32 5) value
//   s=RT.Range                  a Range value
//   s=RT.Add                    a method with input and output arguments
//   s=RT.View                   a view organizing the folder
//
// Extension arguments (--extension-arg):
//   nodeset=<file>              load these nodesets (in order) instead, and add nothing
//   bulk=<n>                    n more variables under s=Bulk (folders of 1000), for the benchmark
//   refuse-browse-over=<n>      a Browse whose requestedMaxReferencesPerNode is 0 or above n fails
//                               with BadResponseTooLarge
//   refuse-value-of=<node id>   a Read that asks for the Value of this node fails with
//                               BadResponseTooLarge
"use strict";

const path = require("path");
const serverDir = path.dirname(require.main.filename);
const opcua = require(require.resolve("node-opcua", { paths: [serverDir] }));
const {
    Variant, DataType, VariantArrayType, StatusCodes, NodeId, ExpandedNodeId, QualifiedName, LocalizedText,
    coerceNodeId, AttributeIds,
} = opcua;

const URI = "urn:kestrova:roundtrip";

function options(args, name) {
    const out = [];
    for (const arg of args || []) {
        const eq = arg.indexOf("=");
        if (eq > 0 && arg.substring(0, eq) === name) out.push(arg.substring(eq + 1));
    }
    return out;
}

function nodesets(args) {
    const given = options(args, "nodeset");
    if (given.length > 0) return given;
    return [path.join(__dirname, "..", "..", "stack", "schema", "Opc.Ua.Di.NodeSet2.xml"),
        path.join(__dirname, "roundtrip_types.xml")];
}

function samples(ns) {
    const own = (id) => coerceNodeId(`ns=${ns.index};s=${id}`);
    return [
        ["Boolean", DataType.Boolean, true, [true, false]],
        ["SByte", DataType.SByte, -100, [-128, 127]],
        ["Byte", DataType.Byte, 200, [0, 255]],
        ["Int16", DataType.Int16, -30000, [-32768, 32767]],
        ["UInt16", DataType.UInt16, 60000, [0, 65535]],
        ["Int32", DataType.Int32, -2000000000, [-2147483648, 2147483647]],
        ["UInt32", DataType.UInt32, 4000000000, [0, 4294967295]],
        ["Int64", DataType.Int64, [0xFFFFFFFF, 0xFFFFFFFE], [[0, 1], [0x7FFFFFFF, 0xFFFFFFFF]]],
        ["UInt64", DataType.UInt64, [1, 2], [[0, 0], [0xFFFFFFFF, 0xFFFFFFFF]]],
        ["Float", DataType.Float, 0.1, [0.5, -2.25, 1e10]],
        ["Double", DataType.Double, 1 / 3, [1.0, -1.0e-300, 2.5e300]],
        ["String", DataType.String, "Kestrova \u00e4\u00f6\u00fc <&>", ["a", "xyz"]],
        ["DateTime", DataType.DateTime, new Date(Date.UTC(2020, 0, 2, 3, 4, 5, 6)),
            [new Date(Date.UTC(2000, 0, 1)), new Date(Date.UTC(2030, 11, 31, 23, 59, 59))]],
        ["Guid", DataType.Guid, "72962B91-FA75-4AE6-8D28-B404DC7DAF63",
            ["00000000-0000-0000-0000-000000000001", "72962B91-FA75-4AE6-8D28-B404DC7DAF63"]],
        ["ByteString", DataType.ByteString, Buffer.from([1, 2, 3, 4, 250]), [Buffer.from("abc"), Buffer.from([0, 255])]],
        ["NodeId", DataType.NodeId, own("RT.Int32"), [coerceNodeId("i=85"), own("Roundtrip")]],
        ["StatusCode", DataType.StatusCode, StatusCodes.BadNodeIdUnknown, [StatusCodes.Good, StatusCodes.UncertainLastUsableValue]],
        ["QualifiedName", DataType.QualifiedName, new QualifiedName({ namespaceIndex: ns.index, name: "QName" }),
            [new QualifiedName({ namespaceIndex: 0, name: "A" }), new QualifiedName({ namespaceIndex: ns.index, name: "B" })]],
        ["LocalizedText", DataType.LocalizedText, new LocalizedText({ locale: "en", text: "Hello" }),
            [new LocalizedText({ locale: "de", text: "Hallo" }), new LocalizedText({ text: "NoLocale" })]],
    ];
}

function build(server, args) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getNamespace(URI);
    const objects = addressSpace.rootFolder.objects;
    const folder = ns.addFolder(objects, { browseName: "Roundtrip", nodeId: "s=Roundtrip" });
    for (const [name, dataType, scalar, array] of samples(ns)) {
        ns.addVariable({
            componentOf: folder, browseName: name, nodeId: `s=RT.${name}`, dataType: DataType[dataType],
            accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead",
            value: new Variant({ dataType, arrayType: VariantArrayType.Scalar, value: scalar }),
        });
        ns.addVariable({
            componentOf: folder, browseName: `${name}Array`, nodeId: `s=RTA.${name}`, dataType: DataType[dataType],
            valueRank: 1, arrayDimensions: [array.length],
            value: new Variant({ dataType, arrayType: VariantArrayType.Array, value: array }),
        });
    }
    const pointType = addressSpace.findDataType("KrPoint", ns.index);
    const point = addressSpace.constructExtensionObject(pointType, { x: 1.5, y: -2, label: "P1" });
    ns.addVariable({
        componentOf: folder, browseName: "Point", nodeId: "s=RT.Point", dataType: pointType,
        value: new Variant({ dataType: DataType.ExtensionObject, value: point }),
    });
    ns.addVariable({
        componentOf: folder, browseName: "Points", nodeId: "s=RT.Points", dataType: pointType, valueRank: 1,
        value: new Variant({
            dataType: DataType.ExtensionObject, arrayType: VariantArrayType.Array,
            value: [point, addressSpace.constructExtensionObject(pointType, { x: 3, y: 4, label: "P2" })],
        }),
    });
    ns.addVariable({
        componentOf: folder, browseName: "Color", nodeId: "s=RT.Color", dataType: addressSpace.findDataType("KrColor", ns.index),
        value: new Variant({ dataType: DataType.Int32, value: 2 }),
    });
    ns.addVariable({
        componentOf: folder, browseName: "Flags", nodeId: "s=RT.Flags", dataType: addressSpace.findDataType("KrFlags", ns.index),
        value: new Variant({ dataType: DataType.UInt32, value: 5 }),
    });
    const rangeType = addressSpace.findDataType("Range");
    ns.addVariable({
        componentOf: folder, browseName: "Range", nodeId: "s=RT.Range", dataType: rangeType,
        value: new Variant({ dataType: DataType.ExtensionObject, value: addressSpace.constructExtensionObject(rangeType, { low: 0, high: 100.5 }) }),
    });
    const method = ns.addMethod(folder, {
        browseName: "Add", nodeId: "s=RT.Add",
        inputArguments: [
            { name: "a", dataType: DataType.Double, description: { text: "first" } },
            { name: "b", dataType: DataType.Double, valueRank: 1, arrayDimensions: [2] },
        ],
        outputArguments: [{ name: "sum", dataType: DataType.Double }],
    });
    method.bindMethod((inputArguments, context, callback) => {
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [{ dataType: DataType.Double, value: inputArguments[0].value + 1 }] });
    });
    const view = ns.addView({ organizedBy: addressSpace.rootFolder.views, browseName: "RoundtripView", nodeId: "s=RT.View" });
    view.addReference({ referenceType: "Organizes", nodeId: folder.nodeId });

    const bulk = Number(options(args, "bulk")[0] || 0);
    if (bulk > 0) {
        const bulkFolder = ns.addFolder(objects, { browseName: "Bulk", nodeId: "s=Bulk" });
        let sub = null;
        for (let i = 0; i < bulk; i++) {
            if (i % 1000 === 0) sub = ns.addFolder(bulkFolder, { browseName: `Group${i / 1000}`, nodeId: `s=Bulk.G${i / 1000}` });
            ns.addVariable({
                componentOf: sub, browseName: `V${i}`, nodeId: `i=${100000 + i}`, dataType: "Double",
                value: new Variant({ dataType: DataType.Double, value: i * 0.5 }),
            });
        }
    }
}

function refuse(server, args) {
    const browseOver = options(args, "refuse-browse-over")[0];
    const valueOf = options(args, "refuse-value-of")[0];
    const refuseWith = (responseClass, message, channel) =>
        server._apply_on_SessionObject(responseClass, message, channel, (session, sendResponse, sendError) =>
            sendError(StatusCodes.BadResponseTooLarge));
    if (browseOver !== undefined) {
        const original = server._on_BrowseRequest;
        const limit = Number(browseOver);
        server._on_BrowseRequest = function (message, channel) {
            const max = message.request.requestedMaxReferencesPerNode;
            if (max === 0 || max > limit) return refuseWith(opcua.BrowseResponse, message, channel);
            return original.call(this, message, channel);
        };
    }
    if (valueOf !== undefined) {
        const target = coerceNodeId(valueOf.replace("ns=RT;", `ns=${server.engine.addressSpace.getNamespaceIndex(URI)};`));
        const original = server._on_ReadRequest;
        server._on_ReadRequest = function (message, channel) {
            const hit = (message.request.nodesToRead || []).some((r) =>
                r.attributeId === AttributeIds.Value && r.nodeId.toString() === target.toString());
            if (hit) return refuseWith(opcua.ReadResponse, message, channel);
            return original.call(this, message, channel);
        };
    }
}

async function install(server, args) {
    if (options(args, "nodeset").length === 0) build(server, args);
    refuse(server, args);
}

module.exports = { nodesets, install };
