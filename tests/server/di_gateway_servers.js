// The gateway's outgoing server connections (extension of server.js, loaded after di_gateway.js:
// --extension di_gateway.js --extension di_gateway_servers.js). Version 3 of the fake gateway.
//
// Types live in the configuration namespace "urn:kestrova:gateway:configuration" with numeric ids
// (all subtypes of the DI TopologyElementType, so the devices tree shows them):
//   1001 UA servers folder, 1004 UA server connection,
//   1002 COM DA servers folder / 1006 COM DA server, 1013 COM AE folder / 1012 COM AE server,
//   1021 COM HDA folder / 1020 COM HDA server, 1009 XML-DA folder / 1010 XML-DA server.
// Instances are components of the DI DeviceSet, with string ids in the server's own namespace:
//   Gw.Srv.Ua "UA Servers" (1001): AddServerEx declares 9 input arguments. Connections:
//     Gw.Srv.Ua.A "Plant A" (no optional groups: UpdateConfiguration takes 9 arguments),
//     Gw.Srv.Ua.B "Plant B" (security-check overrides: 14), Gw.Srv.Ua.C "Plant C" (reverse connect: 12),
//     Gw.Srv.Ua.D "Plant D" (both: 17, status "Connected"), Gw.Srv.Ua.E "Plant E" (no optional
//     groups, SecurityPolicy 6 and MessageSecurityMode 3: outside the gateway's numbering), and
//     Gw.Srv.Ua.Stray, a COM DA server object that the UA list must not show.
//   Gw.Srv.UaEx "UA Servers Ex" (1001): AddServerEx declares 12 input arguments; no connections at
//     start. Connections added here have both optional groups, those added to Gw.Srv.Ua none.
//   Gw.Srv.ComDa "COM DA Servers" (1002): Gw.Srv.ComDa.1 "DA One" (with DisableWrite),
//     Gw.Srv.ComDa.2 "DA Two" (without it). Gw.Srv.ComAe "COM AE Servers" (1013):
//     Gw.Srv.ComAe.1 "AE One" (DisableAckCondition, status "No License"). Gw.Srv.ComHda
//     "COM HDA Servers" (1021): Gw.Srv.ComHda.1 "HDA One". Gw.Srv.XmlDa "XML-DA Servers" (1009):
//     Gw.Srv.XmlDa.1 "XML One".
// Every folder and connection has a DI "MethodSet"; methods carry browse names of namespace 1,
// parameters (in the DI "ParameterSet") browse names of the configuration namespace. Parameter ids
// are "<connection id>.<browse name>". Connect and Disconnect set ServerStatus to "Connected" and
// "Disconnected"; UpdateConfiguration, UpdateSessionUser, AddServer(Ex) and RemoveServer change the
// parameters and folders as a gateway would. A null input argument reaches a method as the
// type's unset value ("", -1, 0, false, empty bytes).
//
// Inspection:
//   Gw.Srv.CallLog (String array): one JSON text per method call received, before any check:
//     {"method": <browse name>, "object": <object id text>, "args": [{"type": <DataType name>,
//     "value": <value; ByteString as base64>}]}.
//   Gw.Srv.FailCalls (Int32, writable): the next n calls of these methods answer BadInvalidState.
//   Gw.Srv.FailReads (Int32, writable): the next n Read requests that name a connection's parameter
//     answer a Bad status (BadAttributeIdInvalid) for every value.
"use strict";

const { Variant, DataType, VariantArrayType, StatusCodes, NodeId } = require("node-opcua");

const DI_URI = "http://opcfoundation.org/UA/DI/";
const CONFIGURATION_URI = "urn:kestrova:gateway:configuration";

const UA_PARAMETERS = [
    ["Name", "String"], ["ServerStatus", "String"], ["ServerUrl", "String"], ["SecurityPolicy", "Int32"],
    ["MessageSecurityMode", "Int32"], ["UserTokenType", "Int32"], ["UserName", "String"],
    ["ConnectTimeout", "UInt32"], ["ServiceTimeout", "UInt32"], ["WatchdogTime", "UInt32"],
    ["WatchdogTimeout", "UInt32"], ["MaxOperationsPerServiceCall", "UInt32"], ["NamespacePrefixOption", "Int32"],
];
const OVERRIDES = ["DisableCertificateTimeCheck", "DisableCertificateRevocationCheck",
    "DisableCertificateHostNameCheck", "DisableApplicationUriCheck", "DisableNonceLengthCheck"];
const REVERSE = [["ReverseConnect", "Boolean"], ["ClientEndpointUrl", "String"], ["ServerCertificate", "ByteString"]];

// Kinds of the classic servers: folder type, server type, flag parameter.
const COM_KINDS = {
    1: { folderType: 1002, serverType: 1006, flag: "DisableWrite", key: "ComDa", name: "COM DA Servers" },
    2: { folderType: 1013, serverType: 1012, flag: "DisableAckCondition", key: "ComAe", name: "COM AE Servers" },
    3: { folderType: 1021, serverType: 1020, flag: null, key: "ComHda", name: "COM HDA Servers" },
    4: { folderType: 1009, serverType: 1010, flag: null, key: "XmlDa", name: "XML-DA Servers" },
};

function unset(dataType) {
    switch (dataType) {
    case "String": return "";
    case "Int32": return -1;
    case "UInt32": return 0;
    case "Boolean": return false;
    case "ByteString": return Buffer.alloc(0);
    default: return null;
    }
}

function argumentText(variant) {
    const type = DataType[variant.dataType];
    let value = variant.value;
    if (Buffer.isBuffer(value)) value = value.toString("base64");
    if (value === undefined) value = null;
    return { type, value };
}

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const di = addressSpace.getNamespaceIndex(DI_URI);
    if (di < 0) throw new Error("DI namespace not loaded (load di_gateway.js first)");
    const cfg = addressSpace.getNamespace(CONFIGURATION_URI) || addressSpace.registerNamespace(CONFIGURATION_URI);
    const c = cfg.index;
    const ns = addressSpace.getOwnNamespace();
    const diNode = (id) => addressSpace.findNode(new NodeId(NodeId.NodeIdType.NUMERIC, id, di));
    const topologyElementType = diNode(1001);
    const deviceSet = diNode(5001);

    const type = (id, name) => addressSpace.findNode(new NodeId(NodeId.NodeIdType.NUMERIC, id, c))
        || cfg.addObjectType({ browseName: name, nodeId: `i=${id}`, subtypeOf: topologyElementType });
    const types = {
        1001: type(1001, "UaServersFolderType"), 1004: type(1004, "UaServerConnectionType"),
        1002: type(1002, "ComDaServersFolderType"), 1006: type(1006, "ComDaServerType"),
        1013: type(1013, "ComAeServersFolderType"), 1012: type(1012, "ComAeServerType"),
        1021: type(1021, "ComHdaServersFolderType"), 1020: type(1020, "ComHdaServerType"),
        1009: type(1009, "XmlDaServersFolderType"), 1010: type(1010, "XmlDaServerType"),
    };

    const log = [];
    let failCalls = 0;
    let failReads = 0;
    const parameterIds = new Set(); // node id texts of every connection's parameters
    const methodNames = new Map(); // method id text -> browse name
    const inputTypes = new Map(); // method id text -> declared data types

    const setOf = (object, name) => ns.addObject({ componentOf: object, browseName: { name, namespaceIndex: di },
        nodeId: `s=${object.nodeId.value}.${name}` });
    const addMethod = (methodSet, owner, name, inputs, fn) => {
        const method = ns.addMethod(methodSet, {
            browseName: name, nodeId: `s=${owner.nodeId.value}.${name}`,
            inputArguments: inputs.map(([argName, dataType]) => ({ name: argName, dataType: DataType[dataType] })),
            outputArguments: [],
        });
        methodNames.set(method.nodeId.toString(), name);
        inputTypes.set(method.nodeId.toString(), inputs.map(([, dataType]) => dataType));
        method.bindMethod((args, _context, callback) => {
            if (failCalls > 0) {
                --failCalls;
                callback(null, { statusCode: StatusCodes.BadInvalidState });
                return;
            }
            let status = StatusCodes.Good;
            try {
                status = fn(args.map((a) => a.value)) || StatusCodes.Good;
            } catch (_e) {
                status = StatusCodes.BadInternalError;
            }
            callback(null, { statusCode: status, outputArguments: [] });
        });
        return method;
    };

    // Parameters of one connection: name -> { variable, dataType }.
    const addParameters = (connection, list) => {
        const parameterSet = setOf(connection, "ParameterSet");
        const parameters = {};
        for (const [name, dataType, value] of list) {
            const variable = ns.addVariable({
                componentOf: parameterSet, browseName: { name, namespaceIndex: c },
                nodeId: `s=${connection.nodeId.value}.${name}`, dataType,
                accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
            });
            variable.setValueFromSource(new Variant({ dataType: DataType[dataType], value }));
            parameterIds.add(variable.nodeId.toString());
            parameters[name] = { variable, dataType };
        }
        return parameters;
    };
    const set = (parameters, name, value) => {
        const p = parameters[name];
        if (p) p.variable.setValueFromSource(new Variant({ dataType: DataType[p.dataType], value }));
    };
    const get = (parameters, name) => (parameters[name] ? parameters[name].variable.readValue().value.value : undefined);
    const removeTree = (node) => {
        for (const ref of node.findReferencesEx("HasChild", 0 /* forward */)) {
            const child = addressSpace.findNode(ref.nodeId);
            if (child) removeTree(child);
        }
        addressSpace.deleteNode(node);
    };

    // A UA server connection with its optional groups.
    const addUaConnection = (folder, id, values, overrides, reverse) => {
        const connection = ns.addObject({ componentOf: folder, browseName: values.Name, nodeId: `s=${id}`,
            typeDefinition: types[1004] });
        const list = UA_PARAMETERS.map(([name, dataType]) => [name, dataType,
            values[name] !== undefined ? values[name] : unset(dataType) === -1 ? 0 : unset(dataType)]);
        if (overrides) for (const name of OVERRIDES) list.push([name, "Boolean", !!values[name]]);
        if (reverse) for (const [name, dataType] of REVERSE) list.push([name, dataType, values[name] !== undefined ? values[name] : unset(dataType)]);
        const parameters = addParameters(connection, list);
        const methodSet = setOf(connection, "MethodSet");
        const configurationInputs = [["ServerUrl", "String"], ["SecurityPolicy", "Int32"], ["MessageSecurityMode", "Int32"],
            ["NamespacePrefixOption", "Int32"], ["ConnectTimeout", "UInt32"], ["WatchdogTime", "UInt32"],
            ["WatchdogTimeout", "UInt32"], ["ServiceTimeout", "UInt32"], ["MaxOperationsPerServiceCall", "UInt32"]];
        if (overrides) for (const name of OVERRIDES) configurationInputs.push([name, "Boolean"]);
        if (reverse) configurationInputs.push(...REVERSE);
        addMethod(methodSet, connection, "UpdateConfiguration", configurationInputs, (args) => {
            configurationInputs.forEach(([name], i) => set(parameters, name, args[i]));
        });
        addMethod(methodSet, connection, "UpdateSessionUser",
            [["UserTokenType", "Int32"], ["UserName", "String"], ["Password", "String"]], (args) => {
                if (args[0] !== 0 && args[0] !== 1) return StatusCodes.BadInvalidArgument;
                set(parameters, "UserTokenType", args[0]);
                set(parameters, "UserName", args[0] === 1 ? args[1] : "");
                return StatusCodes.Good;
            });
        addMethod(methodSet, connection, "Connect", [], () => set(parameters, "ServerStatus", "Connected"));
        addMethod(methodSet, connection, "Disconnect", [], () => set(parameters, "ServerStatus", "Disconnected"));
        return { connection, parameters };
    };

    const comServer = (folder, kind, id, values, withFlag) => {
        const k = COM_KINDS[kind];
        const connection = ns.addObject({ componentOf: folder, browseName: values.Name, nodeId: `s=${id}`,
            typeDefinition: types[k.serverType] });
        const list = [["Name", "String", values.Name], ["ServerStatus", "String", values.ServerStatus || "Disconnected"],
            ["ServerUrl", "String", values.ServerUrl || ""], ["WatchdogTime", "UInt32", values.WatchdogTime || 0]];
        if (kind !== 4) list.push(["NodeName", "String", values.NodeName || ""], ["ProgId", "String", values.ProgId || ""]);
        if (withFlag && k.flag) list.push([k.flag, "Boolean", !!values.flag]);
        const parameters = addParameters(connection, list);
        const methodSet = setOf(connection, "MethodSet");
        const inputs = kind === 4 ? [["ServerUrl", "String"], ["WatchdogTime", "UInt32"]]
            : [["ProgId", "String"], ["NodeName", "String"], ["WatchdogTime", "UInt32"]];
        if (withFlag && k.flag) inputs.push([k.flag, "Boolean"]);
        addMethod(methodSet, connection, "UpdateConfiguration", inputs, (args) => {
            inputs.forEach(([name], i) => set(parameters, name, args[i]));
            if (kind !== 4) set(parameters, "ServerUrl", `opc.com://${args[1] || "localhost"}/${args[0]}`);
        });
        addMethod(methodSet, connection, "Connect", [], () => set(parameters, "ServerStatus", "Connected"));
        addMethod(methodSet, connection, "Disconnect", [], () => set(parameters, "ServerStatus", "Disconnected"));
        return connection;
    };

    const findByName = (folder, name) => {
        for (const ref of folder.findReferencesEx("HasComponent", 0)) {
            const child = addressSpace.findNode(ref.nodeId);
            if (!child || child.nodeClass !== 1 || child.browseName.name === "MethodSet") continue;
            const nameNode = addressSpace.findNode(`ns=${ns.index};s=${child.nodeId.value}.Name`);
            if (nameNode && nameNode.readValue().value.value === name) return child;
        }
        return null;
    };
    const removeMethod = (methodSet, folder) => addMethod(methodSet, folder, "RemoveServer", [["Name", "String"]], (args) => {
        const child = findByName(folder, args[0]);
        if (!child) return StatusCodes.BadNotFound;
        removeTree(child);
        return StatusCodes.Good;
    });

    // UA server folders.
    const uaFolder = (id, name, extended) => {
        const folder = ns.addObject({ componentOf: deviceSet, browseName: name, nodeId: `s=${id}`, typeDefinition: types[1001] });
        const methodSet = setOf(folder, "MethodSet");
        const inputs = [["Name", "String"], ["ServerUrl", "String"], ["SecurityPolicy", "Int32"],
            ["MessageSecurityMode", "Int32"], ["UserTokenType", "Int32"], ["UserName", "String"], ["Password", "String"],
            ["NamespacePrefixOption", "Int32"], ["Reserved", "UInt32"]];
        if (extended) inputs.push(...REVERSE);
        let counter = 0;
        addMethod(methodSet, folder, "AddServerEx", inputs, (args) => {
            if (!args[0]) return StatusCodes.BadInvalidArgument;
            if (findByName(folder, args[0])) return StatusCodes.BadBrowseNameDuplicated;
            const values = { Name: args[0], ServerStatus: "Disconnected", ServerUrl: args[1], SecurityPolicy: args[2],
                MessageSecurityMode: args[3], UserTokenType: args[4], UserName: args[5], NamespacePrefixOption: args[7],
                ConnectTimeout: 5000, ServiceTimeout: 10000, WatchdogTime: 5000, WatchdogTimeout: 10000 };
            if (extended) Object.assign(values, { ReverseConnect: args[9], ClientEndpointUrl: args[10], ServerCertificate: args[11] });
            addUaConnection(folder, `${id}.New${++counter}`, values, extended, extended);
            return StatusCodes.Good;
        });
        removeMethod(methodSet, folder);
        return folder;
    };
    const ua = uaFolder("Gw.Srv.Ua", "UA Servers", false);
    uaFolder("Gw.Srv.UaEx", "UA Servers Ex", true);
    const base = { ServerStatus: "Disconnected", SecurityPolicy: 3, MessageSecurityMode: 2, UserTokenType: 0,
        ConnectTimeout: 5000, ServiceTimeout: 10000, WatchdogTime: 5000, WatchdogTimeout: 10000,
        MaxOperationsPerServiceCall: 0, NamespacePrefixOption: 0 };
    addUaConnection(ua, "Gw.Srv.Ua.A", { ...base, Name: "Plant A", ServerUrl: "opc.tcp://plant-a:4840" }, false, false);
    addUaConnection(ua, "Gw.Srv.Ua.B", { ...base, Name: "Plant B", ServerUrl: "opc.tcp://plant-b:4840", SecurityPolicy: 5,
        MessageSecurityMode: 1, UserTokenType: 1, UserName: "operator", MaxOperationsPerServiceCall: 500,
        NamespacePrefixOption: 1, DisableCertificateTimeCheck: true, DisableNonceLengthCheck: true }, true, false);
    addUaConnection(ua, "Gw.Srv.Ua.C", { ...base, Name: "Plant C", ServerUrl: "opc.tcp://plant-c:4840", SecurityPolicy: 0,
        MessageSecurityMode: 0, ReverseConnect: true, ClientEndpointUrl: "opc.tcp://gateway:4841" }, false, true);
    addUaConnection(ua, "Gw.Srv.Ua.D", { ...base, Name: "Plant D", ServerUrl: "opc.tcp://plant-d:4840", ServerStatus: "Connected",
        SecurityPolicy: 2, MessageSecurityMode: 1, ConnectTimeout: 4294967295, WatchdogTimeout: 10000000 }, true, true);
    addUaConnection(ua, "Gw.Srv.Ua.E", { ...base, Name: "Plant E", ServerUrl: "opc.tcp://plant-e:4840", SecurityPolicy: 6,
        MessageSecurityMode: 3 }, false, false);
    comServer(ua, 1, "Gw.Srv.Ua.Stray", { Name: "Stray" }, false);

    // Classic server folders.
    for (const kind of [1, 2, 3, 4]) {
        const k = COM_KINDS[kind];
        const id = `Gw.Srv.${k.key}`;
        const folder = ns.addObject({ componentOf: deviceSet, browseName: k.name, nodeId: `s=${id}`,
            typeDefinition: types[k.folderType] });
        const methodSet = setOf(folder, "MethodSet");
        const inputs = kind === 4 ? [["Name", "String"], ["ServerUrl", "String"]]
            : [["Name", "String"], ["ProgId", "String"], ["NodeName", "String"]];
        let counter = 0;
        addMethod(methodSet, folder, "AddServer", inputs, (args) => {
            if (!args[0]) return StatusCodes.BadInvalidArgument;
            if (findByName(folder, args[0])) return StatusCodes.BadBrowseNameDuplicated;
            const values = kind === 4 ? { Name: args[0], ServerUrl: args[1] }
                : { Name: args[0], ProgId: args[1], NodeName: args[2], ServerUrl: `opc.com://${args[2] || "localhost"}/${args[1]}` };
            comServer(folder, kind, `${id}.New${++counter}`, values, true);
            return StatusCodes.Good;
        });
        removeMethod(methodSet, folder);
        if (kind === 1) {
            comServer(folder, 1, `${id}.1`, { Name: "DA One", NodeName: "host-a", ProgId: "Vendor.DA.1",
                ServerUrl: "opc.com://host-a/Vendor.DA.1", WatchdogTime: 20000000, flag: true }, true);
            comServer(folder, 1, `${id}.2`, { Name: "DA Two", NodeName: "host-b", ProgId: "Vendor.DA.2",
                ServerUrl: "opc.com://host-b/Vendor.DA.2", WatchdogTime: 3000 }, false);
        } else if (kind === 2) {
            comServer(folder, 2, `${id}.1`, { Name: "AE One", NodeName: "host-a", ProgId: "Vendor.AE.1",
                ServerUrl: "opc.com://host-a/Vendor.AE.1", ServerStatus: "No License", WatchdogTime: 1000 }, true);
        } else if (kind === 3) {
            comServer(folder, 3, `${id}.1`, { Name: "HDA One", NodeName: "", ProgId: "Vendor.HDA.1",
                ServerUrl: "opc.com://localhost/Vendor.HDA.1", WatchdogTime: 2000 }, true);
        } else {
            comServer(folder, 4, `${id}.1`, { Name: "XML One", ServerUrl: "http://xml-host/da", WatchdogTime: 4000 }, true);
        }
    }

    // Inspection.
    ns.addVariable({
        organizedBy: addressSpace.rootFolder.objects, browseName: "GwServersCallLog", nodeId: "s=Gw.Srv.CallLog",
        dataType: "String", valueRank: 1,
        value: { get: () => new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array, value: log.slice() }) },
    });
    ns.addVariable({
        organizedBy: addressSpace.rootFolder.objects, browseName: "GwServersFailCalls", nodeId: "s=Gw.Srv.FailCalls",
        dataType: "Int32", accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.Int32, value: failCalls }),
            set: (variant) => { failCalls = variant.value; return StatusCodes.Good; },
        },
    });
    ns.addVariable({
        organizedBy: addressSpace.rootFolder.objects, browseName: "GwServersFailReads", nodeId: "s=Gw.Srv.FailReads",
        dataType: "Int32", accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.Int32, value: failReads }),
            set: (variant) => { failReads = variant.value; return StatusCodes.Good; },
        },
    });
    server.on("request", (request) => {
        if (request.constructor.name === "ReadRequest" && failReads > 0) {
            const nodes = request.nodesToRead || [];
            if (!nodes.some((r) => parameterIds.has(r.nodeId.toString()))) return;
            --failReads;
            // Attribute 0 is no attribute: every value is refused.
            for (const r of nodes) r.attributeId = 0;
            return;
        }
        if (request.constructor.name !== "CallRequest") return;
        for (const call of request.methodsToCall || []) {
            const key = call.methodId.toString();
            if (!methodNames.has(key)) continue;
            const args = call.inputArguments || [];
            log.push(JSON.stringify({ method: methodNames.get(key), object: call.objectId.toString(),
                args: args.map(argumentText) }));
            if (log.length > 1000) log.shift();
            // A null argument reaches the method as the declared type's unset value.
            const declared = inputTypes.get(key);
            args.forEach((arg, i) => {
                if (arg.dataType === DataType.Null && declared[i])
                    args[i] = new Variant({ dataType: DataType[declared[i]], value: unset(declared[i]) });
            });
        }
    });
}

module.exports = { install };
