// Test server extension for the performance tests: refuses one service with a ServiceFault
// (BadOutOfService) once a request carries at least a given number of operations.
//   --extension-arg refuse=<Service>:<operations>
//     Service: Read, Write, RegisterNodes, CreateMonitoredItems or CreateSubscription (which has
//     no operations: 0 refuses every request).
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
};

function install(server, args) {
    for (const arg of args || []) {
        const m = /^refuse=(\w+):(\d+)$/.exec(arg);
        if (!m || !operations[m[1]])
            continue;
        const service = m[1];
        const least = Number(m[2]);
        const handler = `_on_${service}Request`;
        const original = server[handler].bind(server);
        server[handler] = (message, channel) => {
            if (operations[service](message.request) < least)
                return original(message, channel);
            const fault = new ServiceFault({ responseHeader: { serviceResult: StatusCodes.BadOutOfService } });
            channel.send_response("MSG", fault, message);
        };
    }
}

module.exports = { install };
