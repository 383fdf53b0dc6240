// Test server extension (loaded with --extension): spoils one answer of a request that a client
// sends in parts, to see that the client gives up the whole call.
//   s=SplitFault.Plan   String, writable: "<Service> <n> <fault>" spoils the answer to the n-th
//                       <Service> request (Read, Write, TranslateBrowsePathsToNodeIds,
//                       RegisterNodes, UnregisterNodes, Browse, Call, CreateMonitoredItems,
//                       ModifyMonitoredItems, DeleteMonitoredItems, SetMonitoringMode) received
//                       after the write whose first node is not in namespace 0 (the client's own
//                       reads of the server's state are left alone); the plan is then used up.
//                       Faults:
//                         bad        ServiceResult BadTooManyOperations, results left in place
//                         uncertain  ServiceResult UncertainNoCommunicationLastUsableValue
//                         short      one result fewer than operations
//                         diag       one DiagnosticInfo whatever the number of operations
//                         drop       the answer goes out, then the connection is cut
//                         texts      from the n-th request on, until the plan is written again:
//                                    a string table of one string "t<k>" (k counts the spoiled
//                                    answers from 1) and per operation a DiagnosticInfo whose
//                                    SymbolicId and LocalizedText are 0 (that string)
"use strict";

const path = require("path");
const { Variant, DataType, StatusCodes, DiagnosticInfo } = require(
    require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));

const resultFields = {
    ReadResponse: "results", WriteResponse: "results", TranslateBrowsePathsToNodeIdsResponse: "results",
    RegisterNodesResponse: "registeredNodeIds", BrowseResponse: "results", CallResponse: "results",
    CreateMonitoredItemsResponse: "results", ModifyMonitoredItemsResponse: "results",
    DeleteMonitoredItemsResponse: "results", SetMonitoringModeResponse: "results",
};

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    let plan = null; // { service, left, fault }
    const spoiled = new Map(); // request handle -> fault
    let texts = 0;
    ns.addVariable({
        organizedBy: addressSpace.rootFolder.objects, browseName: "SplitFaultPlan", nodeId: "s=SplitFault.Plan",
        dataType: "String", accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.String, value: plan ? `${plan.service} ${plan.left} ${plan.fault}` : "" }),
            set: (variant) => {
                const [service, n, fault] = String(variant.value || "").split(" ");
                plan = service ? { service, left: parseInt(n, 10), fault } : null;
                texts = 0;
                return StatusCodes.Good;
            },
        },
    });
    server.on("request", (request) => {
        if (!plan || request.constructor.name !== `${plan.service}Request`) return;
        const first = [request.nodesToRead, request.nodesToWrite, request.nodesToBrowse, request.nodesToRegister,
            request.nodesToUnregister, request.browsePaths, request.methodsToCall].find((a) => Array.isArray(a) && a.length > 0);
        const op = first && first[0];
        const nodeId = op && (op.nodeId || op.startingNode || op.objectId || op);
        if (first && (!nodeId || nodeId.namespace === 0)) return;
        if (--plan.left > 0) return;
        spoiled.set(request.requestHeader.requestHandle, plan.fault);
        if (plan.fault !== "texts") plan = null;
    });
    server.on("response", (response, channel) => {
        const handle = response.responseHeader && response.responseHeader.requestHandle;
        const fault = spoiled.get(handle);
        if (fault === undefined) return;
        spoiled.delete(handle);
        const field = resultFields[response.constructor.name];
        if (fault === "bad") {
            response.responseHeader.serviceResult = StatusCodes.BadTooManyOperations;
        } else if (fault === "uncertain") {
            response.responseHeader.serviceResult = StatusCodes.UncertainNoCommunicationLastUsableValue;
        } else if (fault === "short" && field && Array.isArray(response[field])) {
            response[field] = response[field].slice(0, response[field].length - 1);
        } else if (fault === "diag") {
            response.diagnosticInfos = [new DiagnosticInfo({ additionalInfo: "one for all" })];
        } else if (fault === "drop") {
            setImmediate(() => channel.abruptlyInterrupt());
        } else if (fault === "texts" && field && Array.isArray(response[field])) {
            texts++;
            response.responseHeader.stringTable = [`t${texts}`];
            response.diagnosticInfos = response[field].map(() => new DiagnosticInfo({ symbolicId: 0, localizedText: 0 }));
        }
    });
}

module.exports = { install };
