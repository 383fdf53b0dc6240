// Test server extension of the variant model's server test (loaded with --extension). It loads
// variant_types.xml (namespace urn:kestrova:testserver:variant) and adds, in that namespace,
// writable variables under s=VariantTests:
//   s=Shape (KestrovaShape, structure with optional fields), s=Shapes (array of it),
//   s=Pick (KestrovaPick, union), s=Mode (KestrovaMode, enumeration),
//   s=Flags (KestrovaFlags, UInt32 option set), s=Features (KestrovaFeatures, OptionSet structure)
// The DataTypeDefinition attribute of the two option sets is an EnumDefinition.
"use strict";

const path = require("path");
const serverDir = path.dirname(require.main.filename);
const {
    Variant, DataType, VariantArrayType, DataValue, StatusCodes, NodeId, AttributeIds,
} = require(require.resolve("node-opcua", { paths: [serverDir] }));
const { EnumDefinition } = require(require.resolve("node-opcua-types", { paths: [serverDir] }));

const VARIANT_URI = "urn:kestrova:testserver:variant";

function nodesets() {
    return [path.join(__dirname, "variant_types.xml")];
}

function serveEnumDefinition(node, fields) {
    const definition = new EnumDefinition({
        fields: fields.map(([name, value]) => ({ name, value, description: { text: "" } })),
    });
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

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getNamespace(VARIANT_URI);
    const type = (id) => addressSpace.findDataType(new NodeId(NodeId.NodeIdType.NUMERIC, id, ns.index));
    serveEnumDefinition(type(5010), [["Fast", 0], ["Safe", 1], ["Quiet", 2]]);
    serveEnumDefinition(type(5020), [["Bold", 0], ["Italic", 1]]);

    const root = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "VariantTests", nodeId: "s=VariantTests" });
    const variable = (name, dataType, value, valueRank) => ns.addVariable({
        componentOf: root, browseName: name, nodeId: `s=${name}`, dataType, valueRank: valueRank || -1,
        accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite", value,
    });
    const extension = (value) => new Variant({ dataType: DataType.ExtensionObject, value });

    const vector = (x, y) => addressSpace.constructExtensionObject(type(5040), { x, y });
    const pick = addressSpace.constructExtensionObject(type(5030), { switchField: 2, text: "chosen" });
    const shape = (name, size) => addressSpace.constructExtensionObject(type(5050), Object.assign({
        name, corners: [vector(0, 0), vector(1, 0.5)], mode: 2, flags: 5,
    }, size === undefined ? {} : { size, pick, tags: ["a", "b"] }));
    variable("Shape", type(5050), extension(shape("first", 2.5)));
    variable("Shapes", type(5050), new Variant({
        dataType: DataType.ExtensionObject, arrayType: VariantArrayType.Array, value: [shape("one", 1), shape("two")],
    }), 1);
    variable("Pick", type(5030), extension(pick));
    variable("Mode", type(5001), new Variant({ dataType: DataType.Int32, value: 1 }));
    variable("Flags", type(5010), new Variant({ dataType: DataType.UInt32, value: 6 }));
    const features = addressSpace.constructExtensionObject(type(5020), {
        value: Buffer.from([1]), validBits: Buffer.from([3]),
    });
    variable("Features", type(5020), extension(features));
}

module.exports = { nodesets, install };
