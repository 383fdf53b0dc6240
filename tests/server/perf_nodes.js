// Test server extension for the performance test: the folder s=Perf with 150 writable Double
// variables s=Perf.<i>. s=Perf.0 .. s=Perf.99 change every 20 ms, s=Perf.100 .. s=Perf.149 keep
// their value unless written; s=Perf.ReadOnly is a Double that cannot be written. Load it together
// with --inspect to count RegisterNodes / UnregisterNodes in the request log.
"use strict";

const { Variant, DataType, AccessLevelFlag } = require("node-opcua");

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
