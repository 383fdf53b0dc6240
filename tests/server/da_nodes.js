// Test server extension for the data access view: the folder s=Da with n Double variables
// s=Da.<i> (argument "da-nodes=<n>", default 1000) that all change every 100 ms. The value of
// s=Da.<i> is tick * 100000 + i, so a client can tell which node a value came from.
"use strict";

const { Variant, DataType } = require("node-opcua");

function count(args) {
    for (const arg of args || []) {
        const m = /^da-nodes=(\d+)$/.exec(arg);
        if (m) return Math.min(parseInt(m[1], 10), 100000);
    }
    return 1000;
}

async function install(server, args) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Da", nodeId: "s=Da" });
    const variables = [];
    for (let i = 0; i < count(args); i++) {
        variables.push(ns.addVariable({
            componentOf: folder, browseName: `V${i}`, nodeId: `s=Da.${i}`, dataType: "Double",
            minimumSamplingInterval: 100,
            value: new Variant({ dataType: DataType.Double, value: i }),
        }));
    }
    let tick = 0;
    const timer = setInterval(() => {
        tick++;
        for (let i = 0; i < variables.length; i++) {
            variables[i].setValueFromSource(new Variant({ dataType: DataType.Double, value: tick * 100000 + i }));
        }
    }, 100);
    timer.unref();
}

module.exports = { install };
