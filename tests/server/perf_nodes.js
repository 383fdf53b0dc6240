// Test server extension for the performance test: the folder s=Perf with 150 writable Double
// variables s=Perf.<i>. s=Perf.0 .. s=Perf.99 change every 20 ms, s=Perf.100 .. s=Perf.149 keep
// their value unless written; s=Perf.ReadOnly is a Double that cannot be written. Load it together
// with --inspect to count RegisterNodes / UnregisterNodes in the request log.
// The object s=PerfGroup holds the Double variables s=PerfGroup.A and s=PerfGroup.B and the object
// s=PerfGroup.Sub with s=PerfGroup.Sub.C; s=PerfGroup.Sub organizes s=PerfGroup again (a cycle).
// s=PerfUncertain (under Objects) is a Double whose value is read with UncertainLastUsableValue.
"use strict";

const { Variant, DataType, DataValue, StatusCodes, AccessLevelFlag } = require("node-opcua");

const COUNT = 150;
const CHANGING = 100;

async function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Perf", nodeId: "s=Perf" });
    const variables = [];
    for (let i = 0; i < COUNT; i++) {
        variables.push(ns.addVariable({
            componentOf: folder, browseName: `P${i}`, nodeId: `s=Perf.${i}`, dataType: "Double",
            minimumSamplingInterval: 0,
            accessLevel: AccessLevelFlag.CurrentRead | AccessLevelFlag.CurrentWrite,
            userAccessLevel: AccessLevelFlag.CurrentRead | AccessLevelFlag.CurrentWrite,
            value: new Variant({ dataType: DataType.Double, value: i }),
        }));
    }
    ns.addVariable({
        componentOf: folder, browseName: "ReadOnly", nodeId: "s=Perf.ReadOnly", dataType: "Double",
        accessLevel: AccessLevelFlag.CurrentRead, userAccessLevel: AccessLevelFlag.CurrentRead,
        value: new Variant({ dataType: DataType.Double, value: 1.5 }),
    });
    const group = ns.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: "PerfGroup", nodeId: "s=PerfGroup" });
    const addDouble = (parent, name, nodeId) => ns.addVariable({
        componentOf: parent, browseName: name, nodeId, dataType: "Double",
        value: new Variant({ dataType: DataType.Double, value: 0 }),
    });
    addDouble(group, "A", "s=PerfGroup.A");
    addDouble(group, "B", "s=PerfGroup.B");
    const sub = ns.addObject({ componentOf: group, browseName: "Sub", nodeId: "s=PerfGroup.Sub" });
    addDouble(sub, "C", "s=PerfGroup.Sub.C");
    sub.addReference({ referenceType: "Organizes", nodeId: group });
    ns.addVariable({
        organizedBy: addressSpace.rootFolder.objects, browseName: "PerfUncertain", nodeId: "s=PerfUncertain",
        dataType: "Double",
        value: {
            timestamped_get: () => new DataValue({
                value: new Variant({ dataType: DataType.Double, value: 2.5 }),
                statusCode: StatusCodes.UncertainLastUsableValue,
            }),
        },
    });
    let tick = 0;
    const timer = setInterval(() => {
        tick++;
        for (let i = 0; i < CHANGING; i++) {
            variables[i].setValueFromSource(new Variant({ dataType: DataType.Double, value: tick * 1000 + i }));
        }
    }, 20);
    timer.unref();
}

module.exports = { install };
