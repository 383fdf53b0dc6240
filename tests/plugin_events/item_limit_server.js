// Test server extension: the monitored items per call the server accepts, changed while sessions
// keep the limit they read at connect.
// Folder s=ItemLimit under Objects with the method
//   s=ItemLimit.Set(limit: UInt32): CreateMonitoredItems and its siblings with more items than
//     limit are refused as a whole (BadTooManyOperations); 0 lifts the limit.
"use strict";

const path = require("path");
const serverDir = path.dirname(require.main.filename);
const { DataType, StatusCodes } = require(require.resolve("node-opcua", { paths: [serverDir] }));

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "ItemLimit", nodeId: "s=ItemLimit" });
    const set = ns.addMethod(folder, {
        browseName: "Set",
        nodeId: "s=ItemLimit.Set",
        inputArguments: [{ name: "limit", dataType: DataType.UInt32 }],
    });
    set.bindMethod((inputArguments, _context, callback) => {
        server.engine.serverCapabilities.operationLimits.maxMonitoredItemsPerCall = inputArguments[0].value;
        callback(null, { statusCode: StatusCodes.Good });
    });
}

module.exports = { install };
