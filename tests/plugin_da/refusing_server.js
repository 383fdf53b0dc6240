// Test server extension of the data access view's tests: the server takes subscriptions and
// monitored items but refuses every change to them (ModifySubscription, SetPublishingMode,
// ModifyMonitoredItems, SetMonitoringMode) with a ServiceFault BadNotSupported.
"use strict";

const path = require("path");
// node-opcua is installed beside the server script that loads this file.
const opcua = require(require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));

function install(server) {
    const refuse = (responseClass) => (message, channel) =>
        server._apply_on_SessionObject(responseClass, message, channel, (_session, _sendResponse, sendError) =>
            sendError(opcua.StatusCodes.BadNotSupported));
    server._on_ModifySubscriptionRequest = refuse(opcua.ModifySubscriptionResponse);
    server._on_SetPublishingModeRequest = refuse(opcua.SetPublishingModeResponse);
    server._on_ModifyMonitoredItemsRequest = refuse(opcua.ModifyMonitoredItemsResponse);
    server._on_SetMonitoringModeRequest = refuse(opcua.SetMonitoringModeResponse);
}

module.exports = { install };
