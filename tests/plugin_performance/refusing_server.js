// Test server extension for the performance tests: refuses a service with a ServiceFault
// (BadOutOfService) once a request carries at least a given number of operations.
//   --extension-arg refuse=<Service>:<operations>   (may repeat, one service each)
//     Service: Read, Write, RegisterNodes, CreateMonitoredItems, TranslateBrowsePathsToNodeIds,
//     BrowseNext (operations: continuation points) or CreateSubscription (which has no operations:
//     0 refuses every request).
// The command "refuse <Service>:<operations> ..." (stdin, see server.js) refuses those services
// instead from then on, "refuse none" nothing: another case of the same process refuses another.
"use strict";

const path = require("path");
const serverDir = path.dirname(require.main.filename);
const { ServiceFault, StatusCodes } = require(path.join(serverDir, "node_modules", "node-opcua"));

const operations = {
    Read: (r) => (r.nodesToRead || []).length,
    Write: (r) => (r.nodesToWrite || []).length,
    RegisterNodes: (r) => (r.nodesToRegister || []).length,
    CreateMonitoredItems: (r) => (r.itemsToCreate || []).length,
    CreateSubscription: () => 0,
    TranslateBrowsePathsToNodeIds: (r) => (r.browsePaths || []).length,
    BrowseNext: (r) => (r.continuationPoints || []).length,
};

// service -> the least operations refused
const refused = new Map();

// [service, least] of "<Service>:<operations>", or null.
function parseRefusal(text) {
    const m = /^(\w+):(\d+)$/.exec(text);
    return m && operations[m[1]] ? [m[1], Number(m[2])] : null;
}

function install(server, args) {
    for (const arg of args || []) {
        const refusal = arg.startsWith("refuse=") ? parseRefusal(arg.slice("refuse=".length)) : null;
        if (refusal) refused.set(...refusal);
    }
    for (const service of Object.keys(operations)) {
        const handler = `_on_${service}Request`;
        const original = server[handler].bind(server);
        server[handler] = (message, channel) => {
            if (!refused.has(service) || operations[service](message.request) < refused.get(service))
                return original(message, channel);
            const fault = new ServiceFault({ responseHeader: { serviceResult: StatusCodes.BadOutOfService } });
            channel.send_response("MSG", fault, message);
        };
    }
}

function command(server, words) {
    if (words[0] !== "refuse") return false;
    const list = words.slice(1);
    const refusals = list.length === 1 && list[0] === "none" ? [] : list.map(parseRefusal);
    if (list.length === 0 || refusals.includes(null))
        throw new Error(`expected refuse <Service>:<operations> ... or refuse none, got "${words.join(" ")}"`);
    refused.clear();
    for (const refusal of refusals) refused.set(...refusal);
    return true;
}

module.exports = { install, command };
