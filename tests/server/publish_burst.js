// Test server extension for bursts of notifications right after a subscription started (loaded
// with --extension); each session of a test uses its own lane k (0 .. 7):
//   s=Burst.Source.<k>          object with an event notifier; only its own events reach it
//   s=Burst.Item.<k>.<j>        UInt32 variables, j = 0 .. 199, MinimumSamplingInterval 0: every
//                               value set is a data change of their monitored items
//   s=Burst.RaiseEvents(k UInt32, count UInt32)
//                               raises `count` BaseEventType events on source k before it returns;
//                               their Message is "1" .. "<count>", in the order raised
//   s=Burst.ChangeItems(k UInt32, base UInt32, changes UInt32)
//                               sets every item of lane k to base+1, then all to base+2, ...,
//                               base+changes before it returns
// The server then advertises a MinSupportedSampleRate of 0: items asking for sampling interval 0
// on these variables report every change instead of one per 100 ms window.
"use strict";

const path = require("path");
// node-opcua is installed beside the server script that loads this file.
const { Variant, DataType, StatusCodes } = require(
    require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));

const kLanes = 8;
const kItems = 200;

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    Object.defineProperty(server.engine.serverCapabilities, "minSupportedSampleRate", { get: () => 0, configurable: true });
    const burst = ns.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: "Burst", nodeId: "s=Burst" });
    const eventType = addressSpace.findEventType("BaseEventType");

    const sources = [];
    const items = [];
    for (let k = 0; k < kLanes; k++) {
        sources.push(ns.addObject({
            componentOf: burst, browseName: `Source${k}`, nodeId: `s=Burst.Source.${k}`, eventNotifier: 1,
        }));
        const lane = [];
        for (let j = 0; j < kItems; j++) {
            lane.push(ns.addVariable({
                componentOf: burst, browseName: `Item${k}_${j}`, nodeId: `s=Burst.Item.${k}.${j}`, dataType: "UInt32",
                minimumSamplingInterval: 0,
                value: new Variant({ dataType: DataType.UInt32, value: 0 }),
            }));
        }
        items.push(lane);
    }

    const laneOf = (argument) => {
        const k = argument.value;
        return Number.isInteger(k) && k >= 0 && k < kLanes ? k : -1;
    };

    const raise = ns.addMethod(burst, {
        browseName: "RaiseEvents", nodeId: "s=Burst.RaiseEvents",
        inputArguments: [{ name: "Lane", dataType: DataType.UInt32 }, { name: "Count", dataType: DataType.UInt32 }],
        outputArguments: [],
    });
    raise.bindMethod((inputArguments, _context, callback) => {
        const k = laneOf(inputArguments[0]);
        if (k < 0) return callback(null, { statusCode: StatusCodes.BadOutOfRange });
        const count = Math.min(inputArguments[1].value, 100000);
        for (let i = 1; i <= count; i++) {
            sources[k].raiseEvent(eventType, {
                message: { dataType: DataType.LocalizedText, value: { text: String(i) } },
                severity: { dataType: DataType.UInt16, value: 100 },
            });
        }
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [] });
    });

    const change = ns.addMethod(burst, {
        browseName: "ChangeItems", nodeId: "s=Burst.ChangeItems",
        inputArguments: [{ name: "Lane", dataType: DataType.UInt32 }, { name: "Base", dataType: DataType.UInt32 },
            { name: "Changes", dataType: DataType.UInt32 }],
        outputArguments: [],
    });
    change.bindMethod((inputArguments, _context, callback) => {
        const k = laneOf(inputArguments[0]);
        if (k < 0) return callback(null, { statusCode: StatusCodes.BadOutOfRange });
        const base = inputArguments[1].value;
        const changes = Math.min(inputArguments[2].value, 1000);
        for (let c = 1; c <= changes; c++) {
            for (const item of items[k]) {
                item.setValueFromSource(new Variant({ dataType: DataType.UInt32, value: (base + c) >>> 0 }));
            }
        }
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [] });
    });
}

module.exports = { install };
