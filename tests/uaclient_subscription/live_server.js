// Test server extension of the subscription tests (loaded with --extension):
//   s=Live.Counter              UInt32 counting up every 100 ms, MinimumSamplingInterval 0, so a
//                               monitored item that asks for sampling interval 0 sees every value
//   s=Live.DropOtherSessions()  closes every other session as a server does whose client went silent
//                               (its subscriptions stay for a transfer); returns how many it closed
//   s=Live.FailCreateMonitoredItems(n UInt32)
//                               the n-th CreateMonitoredItems request from now on (1: the next one)
//                               is answered with a ServiceFault BadInternalError
//   s=Live.ReportShutdown(n UInt32)
//                               the next n reads of the server state (i=2259) answer Shutdown (4)
//   s=Live.Item.0 .. s=Live.Item.399
//                               writable Int32 variables, MinimumSamplingInterval 0: each write
//                               is a data change of its monitored items
// The command "reset" (stdin, see server.js) disarms the faults above and sets the items back to 0.
"use strict";

const path = require("path");
// node-opcua is installed beside the server script that loads this file.
const { Variant, DataType, StatusCodes, ServiceFault, DataValue, AttributeIds } = require(
    require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));

let reset = null;

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const live = ns.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: "Live", nodeId: "s=Live" });

    let count = 0;
    const counter = ns.addVariable({
        componentOf: live, browseName: "Counter", nodeId: "s=Live.Counter", dataType: "UInt32",
        minimumSamplingInterval: 0,
        value: new Variant({ dataType: DataType.UInt32, value: 0 }),
    });
    const timer = setInterval(() => {
        count++;
        counter.setValueFromSource(new Variant({ dataType: DataType.UInt32, value: count >>> 0 }));
    }, 100);
    timer.unref();

    const drop = ns.addMethod(live, {
        browseName: "DropOtherSessions",
        nodeId: "s=Live.DropOtherSessions",
        outputArguments: [{ name: "closed", dataType: DataType.UInt32 }],
    });
    drop.bindMethod((_inputArguments, context, callback) => {
        const engine = server.engine;
        const own = context.session;
        const others = Object.values(engine._sessions).filter((session) => session !== own);
        for (const session of others) {
            engine.closeSession(session.authenticationToken, false, "Timeout");
        }
        callback(null, {
            statusCode: StatusCodes.Good,
            outputArguments: [{ dataType: DataType.UInt32, value: others.length }],
        });
    });

    let shutdownReads = 0;
    const state = addressSpace.findNode("i=2259");
    const readState = state.readAttribute.bind(state);
    state.readAttribute = (context, attributeId, ...rest) => {
        if (attributeId === AttributeIds.Value && shutdownReads > 0) {
            shutdownReads--;
            return new DataValue({ value: new Variant({ dataType: DataType.Int32, value: 4 }) });
        }
        return readState(context, attributeId, ...rest);
    };
    const reportShutdown = ns.addMethod(live, {
        browseName: "ReportShutdown",
        nodeId: "s=Live.ReportShutdown",
        inputArguments: [{ name: "n", dataType: DataType.UInt32 }],
        outputArguments: [],
    });
    reportShutdown.bindMethod((inputArguments, _context, callback) => {
        shutdownReads = inputArguments[0].value;
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [] });
    });

    const items = ns.addObject({ componentOf: live, browseName: "Items", nodeId: "s=Live.Items" });
    const itemVariables = [];
    for (let i = 0; i < 400; i++) {
        itemVariables.push(ns.addVariable({
            componentOf: items, browseName: `Item${i}`, nodeId: `s=Live.Item.${i}`, dataType: "Int32",
            minimumSamplingInterval: 0,
            accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
            value: new Variant({ dataType: DataType.Int32, value: 0 }),
        }));
    }

    let failAt = 0;
    const original = server._on_CreateMonitoredItemsRequest.bind(server);
    server._on_CreateMonitoredItemsRequest = (message, channel) => {
        if (failAt > 0) {
            failAt--;
            if (failAt === 0) {
                const fault = new ServiceFault({ responseHeader: { serviceResult: StatusCodes.BadInternalError } });
                channel.send_response("MSG", fault, message);
                return;
            }
        }
        original(message, channel);
    };
    const failCreate = ns.addMethod(live, {
        browseName: "FailCreateMonitoredItems",
        nodeId: "s=Live.FailCreateMonitoredItems",
        inputArguments: [{ name: "n", dataType: DataType.UInt32 }],
        outputArguments: [],
    });
    failCreate.bindMethod((inputArguments, _context, callback) => {
        failAt = inputArguments[0].value;
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [] });
    });

    reset = () => {
        failAt = 0;
        shutdownReads = 0;
        for (const item of itemVariables) item.setValueFromSource(new Variant({ dataType: DataType.Int32, value: 0 }));
    };
}

function command(_server, words) {
    if (words[0] !== "reset" || !reset) return false;
    reset();
    return true;
}

module.exports = { install, command };
