// Test-server extension: variables to drop onto the data set tables, in the folder s=Ps:
//   s=Ps.Temp     Int32 scalar, readable, writable and status-writable
//   s=Ps.Pressure Int32 scalar, readable only
//   s=Ps.Level    Double scalar, readable and writable (no status write)
//   s=Ps.Build    a BuildInfo structure (not a built-in type)
//   s=Ps.Samples  Int32 array of 4
//   s=Ps.Counts   a Counts scalar: s=Ps.CountsType, a subtype of Int32 in this namespace
"use strict";

const path = require("path");
const serverDir = path.dirname(require.main.filename);
const { Variant, DataType, VariantArrayType } = require(require.resolve("node-opcua", { paths: [serverDir] }));

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Ps", nodeId: "s=Ps" });
    ns.addVariable({
        componentOf: folder, browseName: "Temp", nodeId: "s=Ps.Temp", dataType: "Int32",
        description: "Temperature",
        accessLevel: "CurrentRead | CurrentWrite | StatusWrite",
        userAccessLevel: "CurrentRead | CurrentWrite | StatusWrite",
        value: new Variant({ dataType: DataType.Int32, value: 21 }),
    });
    ns.addVariable({
        componentOf: folder, browseName: "Pressure", nodeId: "s=Ps.Pressure", dataType: "Int32",
        accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
        value: new Variant({ dataType: DataType.Int32, value: 1013 }),
    });
    ns.addVariable({
        componentOf: folder, browseName: "Level", nodeId: "s=Ps.Level", dataType: "Double",
        accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: new Variant({ dataType: DataType.Double, value: 0.5 }),
    });
    ns.addVariable({
        componentOf: folder, browseName: "Build", nodeId: "s=Ps.Build", dataType: "BuildInfo",
        accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
    });
    ns.addVariable({
        componentOf: folder, browseName: "Samples", nodeId: "s=Ps.Samples", dataType: "Int32",
        valueRank: 1, arrayDimensions: [4],
        accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
        value: new Variant({ dataType: DataType.Int32, arrayType: VariantArrayType.Array, value: [1, 2, 3, 4] }),
    });
    const counts = ns.createDataType({ browseName: "Counts", nodeId: "s=Ps.CountsType", isAbstract: false, subtypeOf: "Int32" });
    ns.addVariable({
        componentOf: folder, browseName: "Counts", nodeId: "s=Ps.Counts", dataType: counts,
        accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: new Variant({ dataType: DataType.Int32, value: 3 }),
    });
}

module.exports = { install };
