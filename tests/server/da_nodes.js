// Test server extension for the data access view: the folder s=Da with n Double variables
// s=Da.<i> (argument "da-nodes=<n>", default 1000) that all change every 100 ms. The value of
// s=Da.<i> is tick * 100000 + i, so a client can tell which node a value came from.
//
// Also in s=Da: the AnalogItem s=Da.Analog (Double, EURange 0..100, a triangle wave), and
// s=Da.Quality (Double, changing every 100 ms) whose status code is whatever was last written to
// the UInt32 variable s=Da.SetQuality (Good at first).
//
// Argument "da-ns=<names>" (comma-separated letters, e.g. "a,b,c") registers the namespaces
// "urn:kestrova:da:<name>" in that order, each with the Double variable s=Ns.Value whose value is
// tick * 100 + <position of the letter in the alphabet>: a restart with another order (or a name
// left out) moves (or drops) the namespace indices while each value still tells its namespace.
"use strict";

const { Variant, DataType, StatusCodes, StatusCode } = require("node-opcua");

function argument(args, name) {
    for (const arg of args || []) {
        if (arg.startsWith(`${name}=`)) return arg.slice(name.length + 1);
    }
    return undefined;
}

function count(args) {
    const text = argument(args, "da-nodes");
    return /^\d+$/.test(text || "") ? Math.min(parseInt(text, 10), 100000) : 1000;
}

function namespaceNames(args) {
    const text = argument(args, "da-ns");
    return text ? text.split(",").filter((name) => /^[a-z]$/.test(name)) : [];
}

async function install(server, args) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Da", nodeId: "s=Da" });
    const variables = [];
    const offsets = [];
    for (let i = 0; i < count(args); i++) {
        variables.push(ns.addVariable({
            componentOf: folder, browseName: `V${i}`, nodeId: `s=Da.${i}`, dataType: "Double",
            minimumSamplingInterval: 100,
            value: new Variant({ dataType: DataType.Double, value: i }),
        }));
        offsets.push(i);
    }
    const analog = ns.addAnalogDataItem({
        componentOf: folder, browseName: "Analog", nodeId: "s=Da.Analog", dataType: "Double",
        minimumSamplingInterval: 100, engineeringUnitsRange: { low: 0, high: 100 },
        value: new Variant({ dataType: DataType.Double, value: 0 }),
    });
    const quality = ns.addVariable({
        componentOf: folder, browseName: "Quality", nodeId: "s=Da.Quality", dataType: "Double",
        minimumSamplingInterval: 100, value: new Variant({ dataType: DataType.Double, value: 0 }),
    });
    let qualityCode = StatusCodes.Good;
    ns.addVariable({
        componentOf: folder, browseName: "SetQuality", nodeId: "s=Da.SetQuality", dataType: "UInt32",
        accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.UInt32, value: qualityCode.value }),
            set: (variant) => {
                qualityCode = StatusCode.makeStatusCode(variant.value >>> 0);
                return StatusCodes.Good;
            },
        },
    });
    for (const name of namespaceNames(args)) {
        const own = addressSpace.registerNamespace(`urn:kestrova:da:${name}`);
        variables.push(own.addVariable({
            componentOf: folder, browseName: `Ns${name}`, nodeId: "s=Ns.Value", dataType: "Double",
            minimumSamplingInterval: 100,
            value: new Variant({ dataType: DataType.Double, value: 0 }),
        }));
        offsets.push(-(name.charCodeAt(0) - 96));
    }
    let tick = 0;
    const timer = setInterval(() => {
        tick++;
        for (let i = 0; i < variables.length; i++) {
            const value = offsets[i] >= 0 ? tick * 100000 + offsets[i] : tick * 100 - offsets[i];
            variables[i].setValueFromSource(new Variant({ dataType: DataType.Double, value }));
        }
        analog.setValueFromSource(new Variant({ dataType: DataType.Double, value: Math.abs((tick % 200) - 100) }));
        quality.setValueFromSource(new Variant({ dataType: DataType.Double, value: tick }), qualityCode);
    }, 100);
    timer.unref();
}

module.exports = { install };
