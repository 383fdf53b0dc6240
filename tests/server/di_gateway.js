// A gateway with devices for the devices view tests (extension of server.js: --extension di_gateway.js).
// Loads the DI nodeset and fills its DeviceSet (ns=<DI>;i=5001). Own nodes live in the server's own
// namespace with string ids "Gw.*":
//
//   Types: Gw.PumpType (DeviceType subtype), Gw.BigPumpType (PumpType subtype, two levels below
//          DeviceType), Gw.ModuleType (TopologyElementType subtype), Gw.GroupType (FunctionalGroupType
//          subtype), Gw.OtherType (BaseObjectType subtype), Gw.LoopTypeA / Gw.LoopTypeB (each the
//          other's subtype: a HasSubtype cycle), Gw.TwoParentsType (subtype of OtherType and
//          ModuleType).
//   DeviceSet:
//     Gw.Pump1 "Pump" (PumpType), Gw.Pump2 "Pump" (BigPumpType): two devices with one display name
//     Gw.Module "Module" (ModuleType), Gw.Configurable "Configurable" (ConfigurableObjectType),
//     Gw.Other "Other" (OtherType, no DI role), Gw.Loop "Loop" (LoopTypeA)
//   Gw.Pump1 has ParameterSet Gw.Pump1.ParameterSet with
//     Gw.Pump1.Speed "Speed" Double, writable; Gw.Pump1.Limit "Limit" Int32, writable, every write
//     refused with BadOutOfRange; Gw.Pump1.Serial "Serial" String, read-only; Gw.Pump1.Mode "Mode"
//     Int32 writable; Gw.Pump1.Alias "Speed" Double read-only (same display name as Speed)
//     Gw.Pump1.State ServerState (an enumeration) read-only
//   and MethodSet with Gw.Pump1.Start(Int32 delay) -> Boolean ("Starts the pump after a delay"), the properties SerialNumber "P-0001"
//   and Manufacturer "Kestrova Pumps", and the functional group
//   Gw.Pump1.Group "Group" (GroupType) that organizes Speed.
//   Gw.Pump2 has the properties Alpha "a", Beta (every read BadNotReadable) and Gamma "c".
//   Gw.Values "GwValues" (under Objects) holds the writable Gw.Values.Node (BaseDataType, the NodeId
//   ns=1;s=Gw.Pump1) and Gw.Values.Level (ServerState, 2), and the property Gw.Values.Owner (the
//   NodeId ns=1;i=85).
//   Gw.Module has children Gw.Module.A and Gw.Module.B, both "Slot" (DeviceType), and the
//   configurable object Gw.Module.Config. Gw.Module.A has two properties "Vendor" ("V1", "V2").
//
// --extension-arg di-devices=<n> adds the devices Gw.Device<i> "Device <i>" (i from 1; PumpType for odd
// i, ModuleType for even) to DeviceSet, for the benchmark.
//
// Inspection:
//   Gw.Log (String array): "Browse <node>", "BrowseNext fetch", "BrowseNext release",
//     "Write <count>", "CreateSubscription <lifetime> <keep-alive>", "DeleteSubscriptions <count>",
//     "CreateMonitoredItems <count>", "DeleteMonitoredItems <count>" per request received, in order.
//   Gw.FailBrowses (Int32, writable): the next n Browse requests answer with BadInternalError in
//     every result (counted down per request).
//   Gw.FailBrowseNexts (Int32, writable): the same for the next n BrowseNext requests that fetch
//     (-1: every one); the continuation point the server made for the page after stays open there.
"use strict";

const path = require("path");
const { DataValue, Variant, DataType, VariantArrayType, StatusCodes, NodeId } = require("node-opcua");

const DI_URI = "http://opcfoundation.org/UA/DI/";

function nodesets() {
    return [path.join(__dirname, "nodesets", "Opc.Ua.Di.NodeSet2.xml")];
}

function install(server, args) {
    let extraDevices = 0;
    for (const arg of args || []) {
        const m = /^di-devices=(\d+)$/.exec(arg);
        if (m) extraDevices = parseInt(m[1], 10);
    }
    const addressSpace = server.engine.addressSpace;
    const di = addressSpace.getNamespaceIndex(DI_URI);
    if (di < 0) throw new Error("DI namespace not loaded");
    const diNode = (id) => addressSpace.findNode(new NodeId(NodeId.NodeIdType.NUMERIC, id, di));
    const topologyElementType = diNode(1001);
    const deviceType = diNode(1002);
    const configurableObjectType = diNode(1004);
    const functionalGroupType = diNode(1005);
    const deviceSet = diNode(5001);
    if (!deviceType || !deviceSet) throw new Error("DI DeviceSet not found");
    const ns = addressSpace.getOwnNamespace();

    const pumpType = ns.addObjectType({ browseName: "PumpType", nodeId: "s=Gw.PumpType", subtypeOf: deviceType });
    const bigPumpType = ns.addObjectType({ browseName: "BigPumpType", nodeId: "s=Gw.BigPumpType", subtypeOf: pumpType });
    const moduleType = ns.addObjectType({ browseName: "ModuleType", nodeId: "s=Gw.ModuleType", subtypeOf: topologyElementType });
    const groupType = ns.addObjectType({ browseName: "GroupType", nodeId: "s=Gw.GroupType", subtypeOf: functionalGroupType });
    const otherType = ns.addObjectType({ browseName: "OtherType", nodeId: "s=Gw.OtherType" });
    const loopA = ns.addObjectType({ browseName: "LoopTypeA", nodeId: "s=Gw.LoopTypeA" });
    const loopB = ns.addObjectType({ browseName: "LoopTypeB", nodeId: "s=Gw.LoopTypeB", subtypeOf: loopA });
    // Close the cycle: A becomes B's subtype as well (its BaseObjectType link goes).
    const hasSubtype = addressSpace.findReferenceType("HasSubtype");
    const baseObjectType = addressSpace.findNode("i=58");
    baseObjectType.removeReference({ referenceType: hasSubtype.nodeId, isForward: true, nodeId: loopA.nodeId });
    loopA.removeReference({ referenceType: hasSubtype.nodeId, isForward: false, nodeId: baseObjectType.nodeId });
    loopB.addReference({ referenceType: hasSubtype.nodeId, isForward: true, nodeId: loopA.nodeId });
    const twoParents = ns.addObjectType({ browseName: "TwoParentsType", nodeId: "s=Gw.TwoParentsType", subtypeOf: otherType });
    moduleType.addReference({ referenceType: hasSubtype.nodeId, isForward: true, nodeId: twoParents.nodeId });

    const object = (parent, id, name, type, how) => ns.addObject({
        [how || "componentOf"]: parent, browseName: name, nodeId: `s=Gw.${id}`, typeDefinition: type,
    });
    const pump1 = object(deviceSet, "Pump1", "Pump", pumpType);
    const pump2 = object(deviceSet, "Pump2", "Pump", bigPumpType);
    const module = object(deviceSet, "Module", "Module", moduleType);
    object(deviceSet, "Configurable", "Configurable", configurableObjectType);
    object(deviceSet, "Other", "Other", otherType);
    object(deviceSet, "Loop", "Loop", loopA);
    for (let i = 1; i <= extraDevices; i++) object(deviceSet, `Device${i}`, `Device ${i}`, i % 2 ? pumpType : moduleType);
    const slotA = object(module, "Module.A", "Slot", deviceType);
    for (const [id, value] of [["Vendor1", "V1"], ["Vendor2", "V2"]]) {
        ns.addVariable({ propertyOf: slotA, browseName: "Vendor", nodeId: `s=Gw.Module.A.${id}`, dataType: "String",
            value: new Variant({ dataType: DataType.String, value }) });
    }
    object(module, "Module.B", "Slot", deviceType);
    object(module, "Module.Config", "Config", configurableObjectType);

    // Parameters: ParameterSet and MethodSet carry the DI browse names.
    const parameterSet = ns.addObject({ componentOf: pump1, browseName: { name: "ParameterSet", namespaceIndex: di },
        nodeId: "s=Gw.Pump1.ParameterSet" });
    const methodSet = ns.addObject({ componentOf: pump1, browseName: { name: "MethodSet", namespaceIndex: di },
        nodeId: "s=Gw.Pump1.MethodSet" });
    const values = { Speed: 12.5, Limit: 100, Serial: "SN-0001", Mode: 1, Alias: 3.5 };
    const parameter = (id, name, dataType, writable, refuse) => ns.addVariable({
        componentOf: parameterSet, browseName: name, nodeId: `s=Gw.Pump1.${id}`, dataType,
        description: refuse ? undefined : `${name} of the pump`,
        accessLevel: writable ? "CurrentRead | CurrentWrite" : "CurrentRead",
        userAccessLevel: writable ? "CurrentRead | CurrentWrite" : "CurrentRead",
        value: {
            get: () => new Variant({ dataType: DataType[dataType], value: values[id] }),
            set: (variant) => {
                if (refuse) return StatusCodes.BadOutOfRange;
                values[id] = variant.value;
                return StatusCodes.Good;
            },
        },
    });
    const speed = parameter("Speed", "Speed", "Double", true, false);
    parameter("Limit", "Limit", "Int32", true, true);
    parameter("Serial", "Serial", "String", false, false);
    parameter("Mode", "Mode", "Int32", true, false);
    parameter("Alias", "Speed", "Double", false, false);
    // An enumeration-typed parameter (ServerState, 0 = Running).
    ns.addVariable({ componentOf: parameterSet, browseName: "State", nodeId: "s=Gw.Pump1.State", dataType: "ServerState",
        description: "State of the pump", accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
        value: new Variant({ dataType: DataType.Int32, value: 0 }) });
    const start = ns.addMethod(methodSet, {
        browseName: "Start", nodeId: "s=Gw.Pump1.Start", description: "Starts the pump after a delay",
        inputArguments: [{ name: "delay", dataType: DataType.Int32 }],
        outputArguments: [{ name: "started", dataType: DataType.Boolean }],
    });
    start.bindMethod((inputs, _context, callback) => callback(null, {
        statusCode: StatusCodes.Good, outputArguments: [{ dataType: DataType.Boolean, value: inputs[0].value >= 0 }],
    }));
    ns.addVariable({ propertyOf: pump1, browseName: "SerialNumber", nodeId: "s=Gw.Pump1.SerialNumber", dataType: "String",
        value: new Variant({ dataType: DataType.String, value: "P-0001" }) });
    ns.addVariable({ propertyOf: pump1, browseName: "Manufacturer", nodeId: "s=Gw.Pump1.Manufacturer", dataType: "String",
        value: new Variant({ dataType: DataType.String, value: "Kestrova Pumps" }) });
    // Pump2's properties: the middle one cannot be read.
    for (const [name, value] of [["Alpha", "a"], ["Beta", null], ["Gamma", "c"]]) {
        ns.addVariable({ propertyOf: pump2, browseName: name, nodeId: `s=Gw.Pump2.${name}`, dataType: "String",
            value: { timestamped_get: () => (value === null ? new DataValue({ statusCode: StatusCodes.BadNotReadable })
                : new DataValue({ value: new Variant({ dataType: DataType.String, value }) })) } });
    }
    const group = object(pump1, "Pump1.Group", "Group", groupType);
    group.addReference({ referenceType: "Organizes", isForward: true, nodeId: speed.nodeId });

    // Writable values of other kinds, outside DeviceSet: a NodeId held by a BaseDataType variable and
    // an enumeration (ServerState, 2 = NoConfiguration).
    const valuesFolder = ns.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: "GwValues",
        nodeId: "s=Gw.Values" });
    const held = { Node: new Variant({ dataType: DataType.NodeId, value: new NodeId(NodeId.NodeIdType.STRING, "Gw.Pump1", 1) }),
        Level: new Variant({ dataType: DataType.Int32, value: 2 }) };
    for (const [name, dataType] of [["Node", "BaseDataType"], ["Level", "ServerState"]]) {
        ns.addVariable({ componentOf: valuesFolder, browseName: name, nodeId: `s=Gw.Values.${name}`, dataType,
            accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
            value: { get: () => held[name], set: (variant) => { held[name] = variant; return StatusCodes.Good; } } });
    }
    ns.addVariable({ propertyOf: valuesFolder, browseName: "Owner", nodeId: "s=Gw.Values.Owner", dataType: "NodeId",
        value: new Variant({ dataType: DataType.NodeId, value: new NodeId(NodeId.NodeIdType.NUMERIC, 85, 1) }) });

    // Inspection.
    const log = [];
    let failBrowses = 0;
    ns.addVariable({
        organizedBy: addressSpace.rootFolder.objects, browseName: "GwLog", nodeId: "s=Gw.Log", dataType: "String",
        valueRank: 1,
        value: { get: () => new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array, value: log.slice() }) },
    });
    ns.addVariable({
        organizedBy: addressSpace.rootFolder.objects, browseName: "GwFailBrowses", nodeId: "s=Gw.FailBrowses",
        dataType: "Int32", accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.Int32, value: failBrowses }),
            set: (variant) => { failBrowses = variant.value; return StatusCodes.Good; },
        },
    });
    let failBrowseNexts = 0;
    ns.addVariable({
        organizedBy: addressSpace.rootFolder.objects, browseName: "GwFailBrowseNexts", nodeId: "s=Gw.FailBrowseNexts",
        dataType: "Int32", accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.Int32, value: failBrowseNexts }),
            set: (variant) => { failBrowseNexts = variant.value; return StatusCodes.Good; },
        },
    });
    const failing = new Set();
    server.on("request", (request) => {
        const name = request.constructor.name;
        if (name === "BrowseRequest") {
            const first = request.nodesToBrowse && request.nodesToBrowse[0];
            log.push(`Browse ${first ? first.nodeId.toString() : ""}`);
            if (failBrowses > 0) {
                --failBrowses;
                failing.add(request.requestHeader.requestHandle);
            }
        } else if (name === "BrowseNextRequest") {
            log.push(request.releaseContinuationPoints ? "BrowseNext release" : "BrowseNext fetch");
            if (!request.releaseContinuationPoints && failBrowseNexts !== 0) {
                if (failBrowseNexts > 0) --failBrowseNexts;
                failing.add(request.requestHeader.requestHandle);
            }
        } else if (name === "WriteRequest") {
            log.push(`Write ${request.nodesToWrite ? request.nodesToWrite.length : 0}`);
        } else if (name === "CreateSubscriptionRequest") {
            log.push(`CreateSubscription ${request.requestedLifetimeCount} ${request.requestedMaxKeepAliveCount}`);
        } else if (name === "DeleteSubscriptionsRequest") {
            log.push(`DeleteSubscriptions ${request.subscriptionIds ? request.subscriptionIds.length : 0}`);
        } else if (name === "CreateMonitoredItemsRequest") {
            log.push(`CreateMonitoredItems ${request.itemsToCreate ? request.itemsToCreate.length : 0}`);
        } else if (name === "DeleteMonitoredItemsRequest") {
            log.push(`DeleteMonitoredItems ${request.monitoredItemIds ? request.monitoredItemIds.length : 0}`);
        }
        if (log.length > 10000) log.shift();
    });
    server.on("response", (response) => {
        const handle = response.responseHeader && response.responseHeader.requestHandle;
        const name = response.constructor.name;
        if ((name === "BrowseResponse" || name === "BrowseNextResponse") && failing.delete(handle)) {
            for (const result of response.results || []) {
                result.statusCode = StatusCodes.BadInternalError;
                result.references = [];
                result.continuationPoint = null;
            }
        }
    });
}

module.exports = { nodesets, install };
