// Extension of server.js for the GDS configuration view, loaded after gds_directory.js (and
// server_objects.js, whose s=Objects.CallLog shows the log): the GDS extension subset the view
// uses, in the project's own types and instances namespaces. The ids and URIs are read from
// plugins/gdsconfig/qzengdsconstants.h, the one place they are defined.
//
// - Below the Directory's CertificateGroups folder: a CA group (type CaGroupType, "Root CA") and a
//   signing CA group (SigningCaGroupType, "Signing CA"), with TrustList, CertificateTypes and their
//   renewal settings; StartCaCertificateRenew, InvalidateOldCaCertificate and ReadCaCertificate.
// - Below the Applications folder: one application object per registered application, its NodeId
//   the ApplicationId (pull type;
//   push type after SetGdsModel true) with ApplicationRecord, ServerEndpoint, UpdateDuration,
//   UserToken and CertificateGroups/DefaultApplicationGroup (ApplicationGroupType, whose
//   GdsCertificateGroup is the signing CA once the application has a certificate).
// - On the Directory: the pending lists of registrations and of certificate requests (two of each
//   at start; registrations are returned one per ApplicationPendingGetList call).
//
// Every call is logged as "GdsExt <Method> <object> <arguments...> <status name>".
// Arguments (--extension-arg): gds-extension=off installs nothing (a GDS without the extension).
// Scripted answers: writing "Method=StatusName;..." to the String variable s=GdsExt.Script (server's
// own namespace) queues one status per entry for the next calls of that method; "clear" empties.
// A number written to s=GdsExt.RecordApplicationType is the ApplicationType of every ApplicationRecord
// value read (also one outside the enumeration); an empty text ends it. A status name written to
// s=GdsExt.RecordStatus answers every read of an ApplicationRecord value instead; an empty text ends it.
// A number n written to the String variable s=GdsExt.PendingResets makes the next n
// ApplicationPendingGetList calls with a start record above 0 report a counter reset time one
// second later than the last one (the pending list was reset while it was being paged); -1 does so
// on every such call, 0 ends it. A write also puts back the two pending registrations of the start.
"use strict";

const fs = require("fs");
const path = require("path");
const {
    Variant,
    DataValue,
    DataType,
    VariantArrayType,
    StatusCodes,
    NodeId,
} = require("node-opcua");
const { BinaryStream } = require("node-opcua-binary-stream");
const { encodeNodeId } = require("node-opcua-basic-types");
const { OpaqueStructure } = require("node-opcua-extension-object");
const files = require("./file_objects");

// The ids and URIs of the view's constants header.
function readIds() {
    const header = fs.readFileSync(path.join(__dirname, "..", "..", "plugins", "gdsconfig", "qzengdsconstants.h"), "utf8");
    const ids = {};
    for (const m of header.matchAll(/constexpr unsigned (\w+) = (\d+);/g)) ids[m[1]] = Number(m[2]);
    for (const m of header.matchAll(/constexpr const char\* (\w+) = "([^"]*)";/g)) ids[m[1]] = m[2];
    return ids;
}

const LAST_COUNTER_RESET_TIME = new Date(Date.UTC(2024, 6, 1, 8, 0, 0));

function argText(variant) {
    const one = (v) => {
        if (v === null || v === undefined) return "null";
        if (v instanceof NodeId) return v.toString();
        if (Buffer.isBuffer(v)) return `bytes:${v.length}`;
        if (v instanceof Date) return v.toISOString();
        if (typeof v === "object") return v.constructor && v.constructor.name ? v.constructor.name : "object";
        return String(v);
    };
    if (!variant) return "null";
    const value = variant.value;
    if (Array.isArray(value) || (value && variant.arrayType === VariantArrayType.Array)) return `[${Array.from(value).map(one).join(",")}]`;
    return one(value);
}

// A raw structure body that survives the copies a read makes (they construct from the value).
class RawStructure extends OpaqueStructure {
    constructor(nodeId, buffer) {
        if (nodeId instanceof OpaqueStructure) super(nodeId.nodeId, nodeId.buffer);
        else super(nodeId, buffer);
    }
}

// The record with another ApplicationType (one the structure's own encoder refuses): encoded, then
// its ApplicationType field (after ApplicationId and ApplicationUri) overwritten.
function withApplicationType(record, type) {
    const body = new BinaryStream(record.binaryStoreSize());
    record.encode(body);
    const id = new BinaryStream(1024);
    encodeNodeId(record.applicationId, id);
    const offset = id.length + 4 + Buffer.byteLength(record.applicationUri || "");
    body.buffer.writeInt32LE(type, offset);
    return new RawStructure(record.schema.encodingDefaultBinary, Buffer.from(body.buffer.subarray(0, body.length)));
}

function install(server, args) {
    if ((args || []).includes("gds-extension=off")) return;
    const ids = readIds();
    const directoryState = server.gdsDirectory;
    if (!directoryState) throw new Error("gds_directory.js must be loaded before gds_extension.js");
    const addressSpace = server.engine.addressSpace;
    const gds = addressSpace.getNamespaceIndex(ids.GdsNamespaceUri);
    const gdsNode = (id) => new NodeId(NodeId.NodeIdType.NUMERIC, id, gds);
    const gdsNamespace = addressSpace.getNamespace(gds);
    const typesNs = addressSpace.registerNamespace(ids.TypesNamespaceUri);
    const instancesNs = addressSpace.registerNamespace(ids.InstancesNamespaceUri);
    const types = typesNs.index;
    const typeNode = (id) => new NodeId(NodeId.NodeIdType.NUMERIC, id, types);
    const q = (name, ns) => ({ name, namespaceIndex: ns });
    const directory = addressSpace.findNode(gdsNode(ids.Directory));
    const applicationsFolder = addressSpace.findNode(gdsNode(ids.ApplicationsFolder));
    const groupsFolder = addressSpace.findNode(gdsNode(ids.CertificateGroupsFolder));
    const trustList = addressSpace.findNode(directoryState.trustListId);
    const certificateGroupType = addressSpace.findNode("i=12555");
    const rsaSha256 = new NodeId(NodeId.NodeIdType.NUMERIC, 12560, 0);

    const ok = (outputs) => ({ statusCode: StatusCodes.Good, outputArguments: outputs || [] });
    const bad = (statusCode) => ({ statusCode, outputArguments: [] });

    // Scripted statuses.
    const script = new Map();
    addressSpace.getOwnNamespace().addVariable({
        organizedBy: addressSpace.rootFolder.objects,
        browseName: "GdsExtScript",
        nodeId: "s=GdsExt.Script",
        dataType: "String",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.String, value: "" }),
            set: (variant) => {
                const text = String(variant.value || "");
                if (text === "clear") {
                    script.clear();
                    return StatusCodes.Good;
                }
                for (const entry of text.split(";").filter((e) => e.length > 0)) {
                    const [method, answer] = entry.split("=");
                    if (!answer || !StatusCodes[answer]) return StatusCodes.BadInvalidArgument;
                    if (!script.has(method)) script.set(method, []);
                    script.get(method).push(answer);
                }
                return StatusCodes.Good;
            },
        },
    });

    // Writing a number to the String variable s=GdsExt.RecordApplicationType makes every
    // ApplicationRecord value report that ApplicationType; an empty text ends it.
    let recordApplicationType = null;
    addressSpace.getOwnNamespace().addVariable({
        organizedBy: addressSpace.rootFolder.objects,
        browseName: "GdsExtRecordApplicationType",
        nodeId: "s=GdsExt.RecordApplicationType",
        dataType: "String",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.String, value: recordApplicationType === null ? "" : String(recordApplicationType) }),
            set: (variant) => {
                const text = String(variant.value || "");
                if (text !== "" && !/^-?\d+$/.test(text)) return StatusCodes.BadInvalidArgument;
                recordApplicationType = text === "" ? null : Number(text);
                return StatusCodes.Good;
            },
        },
    });

    // Writing a status name to the String variable s=GdsExt.RecordStatus makes every read of an
    // ApplicationRecord value answer that status; an empty text ends it.
    let recordStatus = null;
    addressSpace.getOwnNamespace().addVariable({
        organizedBy: addressSpace.rootFolder.objects,
        browseName: "GdsExtRecordStatus",
        nodeId: "s=GdsExt.RecordStatus",
        dataType: "String",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.String, value: recordStatus === null ? "" : recordStatus.name }),
            set: (variant) => {
                const text = String(variant.value || "");
                if (text !== "" && !StatusCodes[text]) return StatusCodes.BadInvalidArgument;
                recordStatus = text === "" ? null : StatusCodes[text];
                return StatusCodes.Good;
            },
        },
    });

    // Counter resets in the middle of the paging of the pending registrations.
    let pendingResets = 0;
    let lastCounterReset = LAST_COUNTER_RESET_TIME;
    addressSpace.getOwnNamespace().addVariable({
        organizedBy: addressSpace.rootFolder.objects,
        browseName: "GdsExtPendingResets",
        nodeId: "s=GdsExt.PendingResets",
        dataType: "String",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.String, value: String(pendingResets) }),
            set: (variant) => {
                const text = String(variant.value || "");
                if (text !== "" && !/^-?\d+$/.test(text)) return StatusCodes.BadInvalidArgument;
                pendingResets = text === "" ? 0 : Number(text);
                pendingApps = [pendingRecord(1, "Press"), pendingRecord(2, "Robot")];
                return StatusCodes.Good;
            },
        },
    });
    const counterResetTime = (start) => {
        if (start > 0 && pendingResets !== 0) {
            if (pendingResets > 0) pendingResets -= 1;
            lastCounterReset = new Date(lastCounterReset.getTime() + 1000);
        }
        return lastCounterReset;
    };

    // Binds a handler that gets (inputs, object) and returns an answer; every call is logged.
    const bind = (method, name, handler) => {
        method.bindMethod((inputs, context, callback) => {
            const object = context.object;
            let answer;
            const queued = script.get(name);
            if (queued && queued.length > 0) {
                answer = bad(StatusCodes[queued.shift()]);
            } else {
                try {
                    answer = handler(inputs || [], object);
                } catch (err) {
                    process.stderr.write(`${name} failed: ${err && err.stack}\n`);
                    answer = bad(StatusCodes.BadInternalError);
                }
            }
            const parts = [object ? object.nodeId.toString() : "null", ...(inputs || []).map(argText)];
            files.log(`GdsExt ${name} ${parts.join(" ")} ${answer.statusCode.name}`);
            callback(null, answer);
        });
    };
    const addMethod = (owner, id, name, inputArguments, outputArguments) => typesNs.addMethod(owner, {
        browseName: name,
        nodeId: `i=${id}`,
        inputArguments: inputArguments.map(([argName, dataType, valueRank]) => ({ name: argName, dataType, valueRank: valueRank || -1 })),
        outputArguments: outputArguments.map(([argName, dataType, valueRank]) => ({ name: argName, dataType, valueRank: valueRank || -1 })),
    });

    // Types.
    const caType = typesNs.addObjectType({ browseName: "CaCertificateGroupType", nodeId: `i=${ids.CaGroupType}`, subtypeOf: certificateGroupType });
    typesNs.addObjectType({ browseName: "SigningCaCertificateGroupType", nodeId: `i=${ids.SigningCaGroupType}`, subtypeOf: caType });
    const pullType = typesNs.addObjectType({ browseName: "PullApplicationType", nodeId: `i=${ids.PullApplicationType}` });
    typesNs.addObjectType({ browseName: "PushApplicationType", nodeId: `i=${ids.PushApplicationType}`, subtypeOf: pullType });
    const appGroupType = typesNs.addObjectType({ browseName: "ApplicationCertificateGroupType", nodeId: `i=${ids.ApplicationGroupType}`, subtypeOf: certificateGroupType });

    // A certificate group object with the children the view reads.
    const addGroup = (parent, key, name, typeId, doubles, signingGroup) => {
        const group = instancesNs.addObject({
            organizedBy: parent,
            browseName: q(name, instancesNs.index),
            nodeId: `s=${key}`,
            typeDefinition: typeNode(typeId),
        });
        group.addReference({ referenceType: "HasComponent", nodeId: trustList.nodeId });
        instancesNs.addVariable({
            componentOf: group,
            browseName: q("CertificateTypes", 0),
            nodeId: `s=${key}.CertificateTypes`,
            dataType: "NodeId",
            valueRank: 1,
            value: { dataType: DataType.NodeId, arrayType: VariantArrayType.Array, value: [rsaSha256] },
        });
        for (const [browseName, value] of Object.entries(doubles || {})) {
            instancesNs.addVariable({
                componentOf: group,
                browseName: q(browseName, types),
                nodeId: `s=${key}.${browseName}`,
                dataType: "Double",
                value: { dataType: DataType.Double, value },
            });
        }
        if (signingGroup) {
            instancesNs.addVariable({
                componentOf: group,
                browseName: q("GdsCertificateGroup", types),
                nodeId: `s=${key}.GdsCertificateGroup`,
                dataType: "NodeId",
                value: { get: () => new Variant({ dataType: DataType.NodeId, value: signingGroup() }) },
            });
        }
        return group;
    };

    // The CA groups and their methods.
    const renewing = new Set();
    const rootCa = addGroup(groupsFolder, "CaGroup.Root", "Root CA", ids.CaGroupType, { RenewStartTimeBeforeLifeTimeEnd: 2592000000 });
    const signingCa = addGroup(groupsFolder, "CaGroup.Signing", "Signing CA", ids.SigningCaGroupType, {
        LifeTimeCertificates: 31536000000,
        RenewCaStartTimeBeforeLifeTimeEnd: 7776000000,
        RenewStartTimeBeforeLifeTimeEnd: 1209600000,
    });
    const caGroups = new Set([rootCa.nodeId.toString(), signingCa.nodeId.toString()]);
    bind(addMethod(caType, ids.StartCaCertificateRenew, "StartCertificateRenew", [["CertificateTypeId", DataType.NodeId]], []),
        "StartCertificateRenew", (_inputs, object) => {
            if (!object || !caGroups.has(object.nodeId.toString())) return bad(StatusCodes.BadInvalidArgument);
            if (renewing.has(object.nodeId.toString())) return bad(StatusCodes.BadInvalidState);
            renewing.add(object.nodeId.toString());
            return ok();
        });
    bind(addMethod(caType, ids.InvalidateOldCaCertificate, "InvalidateOldCaCertificateId", [], []),
        "InvalidateOldCaCertificateId", (_inputs, object) => {
            if (!object || !renewing.delete(object.nodeId.toString())) return bad(StatusCodes.BadInvalidState);
            return ok();
        });
    bind(addMethod(caType, ids.ReadCaCertificate, "ReadCertificate", [["CertificateTypeId", DataType.NodeId]],
        [["Certificate", DataType.ByteString]]), "ReadCaCertificate", (_inputs, object) => {
        if (!object || !caGroups.has(object.nodeId.toString())) return bad(StatusCodes.BadInvalidArgument);
        return ok([{ dataType: DataType.ByteString, value: directoryState.caCertificate }]);
    });

    // Application objects, one per registered application.
    const objects = new Map(); // application id text -> { object, entry, push, updateDuration, index }
    let nextIndex = 1;
    const removeObject = (key) => {
        const known = objects.get(key);
        if (!known) return;
        // The group's link to the Directory's shared trust list goes first: deleting the object
        // deletes what its groups hold as components.
        if (known.group) known.group.removeReference({ referenceType: "HasComponent", isForward: true, nodeId: trustList.nodeId });
        addressSpace.deleteNode(known.object);
        objects.delete(key);
    };
    const addApplication = (entry, push, known) => {
        const key = entry.id.toString();
        const index = known ? known.index : nextIndex++;
        const state = known || { entry, push, updateDuration: 60000, index };
        state.push = push;
        removeObject(key);
        const base = `App.${index}`;
        // The object's NodeId is the application's ApplicationId.
        const object = gdsNamespace.addObject({
            organizedBy: applicationsFolder,
            browseName: q(entry.record.applicationNames[0].text || entry.record.applicationUri, instancesNs.index),
            displayName: entry.record.applicationNames[0].text || entry.record.applicationUri,
            nodeId: entry.id,
            typeDefinition: typeNode(push ? ids.PushApplicationType : ids.PullApplicationType),
        });
        state.object = object;
        instancesNs.addVariable({
            componentOf: object,
            browseName: q("ApplicationRecord", types),
            nodeId: `s=${base}.ApplicationRecord`,
            dataType: gdsNode(1),
            value: {
                timestamped_get: () => {
                    if (recordStatus !== null) return new DataValue({ statusCode: recordStatus });
                    const record = directoryState.record(state.entry);
                    return new DataValue({ value: new Variant({ dataType: DataType.ExtensionObject,
                        value: recordApplicationType === null ? record : withApplicationType(record, recordApplicationType) }) });
                },
            },
        });
        instancesNs.addVariable({
            componentOf: object,
            browseName: q("ServerEndpoint", types),
            nodeId: `s=${base}.ServerEndpoint`,
            dataType: "String",
            value: { get: () => new Variant({ dataType: DataType.String, value: (state.entry.record.discoveryUrls || [])[0] || "" }) },
        });
        instancesNs.addVariable({
            componentOf: object,
            browseName: q("UpdateDuration", types),
            nodeId: `s=${base}.UpdateDuration`,
            dataType: "Double",
            value: { get: () => new Variant({ dataType: DataType.Double, value: state.updateDuration }) },
        });
        instancesNs.addVariable({
            componentOf: object,
            browseName: q("UserToken", types),
            nodeId: `s=${base}.UserToken`,
            dataType: "String",
            value: { dataType: DataType.String, value: "" },
        });
        const folder = instancesNs.addObject({
            componentOf: object,
            browseName: q("CertificateGroups", types),
            nodeId: `s=${base}.CertificateGroups`,
            typeDefinition: "FolderType",
        });
        const group = addGroup(folder, `${base}.DefaultApplicationGroup`, "DefaultApplicationGroup", ids.ApplicationGroupType, null,
            () => (state.entry.certificate ? signingCa.nodeId : NodeId.nullNodeId));
        state.group = group;
        directoryState.aliasGroups.add(group.nodeId.toString());
        objects.set(key, state);
    };
    for (const entry of directoryState.applications.values()) addApplication(entry, false);
    const guarded = (what, action) => (entry) => {
        try {
            if (entry) action(entry);
        } catch (err) {
            files.log(`GdsExt error ${what}: ${err && err.message}`);
        }
    };
    directoryState.events.on("registered", guarded("registering", (entry) => addApplication(entry, false)));
    directoryState.events.on("unregistered", guarded("unregistering", (entry) => removeObject(entry.id.toString())));

    const stateOf = (object) => [...objects.values()].find((s) => object && s.object.nodeId.toString() === object.nodeId.toString());
    const stateOfGroup = (object) => [...objects.values()].find((s) => object && s.group.nodeId.toString() === object.nodeId.toString());
    bind(addMethod(pullType, ids.SetGdsModel, "SetGdsModel", [
        ["Push", DataType.Boolean], ["UserToken", DataType.Variant], ["UpdateDuration", DataType.Double], ["Endpoint", DataType.Variant],
    ], []), "SetGdsModel", (inputs, object) => {
        const state = stateOf(object);
        if (!state) return bad(StatusCodes.BadNodeIdUnknown);
        const push = !!inputs[0].value;
        if (typeof inputs[2].value === "number") state.updateDuration = inputs[2].value;
        if (push !== state.push) addApplication(state.entry, push, state);
        return ok();
    });
    bind(addMethod(appGroupType, ids.StartCertificateRenew, "StartCertificateRenew", [["CertificateTypeId", DataType.NodeId]], []),
        "StartCertificateRenew", (_inputs, object) => (stateOfGroup(object) ? ok() : bad(StatusCodes.BadInvalidArgument)));
    bind(addMethod(appGroupType, ids.ReadApplicationCertificate, "ReadCertificate", [["CertificateTypeId", DataType.NodeId]],
        [["Certificate", DataType.ByteString]]), "ReadApplicationCertificate", (_inputs, object) => {
        const state = stateOfGroup(object);
        if (!state) return bad(StatusCodes.BadInvalidArgument);
        return ok([{ dataType: DataType.ByteString, value: state.entry.certificate || null }]);
    });

    // The pending lists.
    const pending = { appMode: false, reqMode: false };
    const pendingRecord = (n, name) => ({
        id: new NodeId(NodeId.NodeIdType.STRING, `Pending.App${n}`, gds),
        record: {
            applicationUri: `urn:kestrova:pending:${name.toLowerCase()}`,
            applicationType: 0,
            applicationNames: [{ text: `Pending ${name}`, locale: "en" }],
            productUri: "urn:kestrova:product:pending",
            discoveryUrls: [`opc.tcp://${name.toLowerCase()}.pending:4840`],
            serverCapabilities: [],
        },
    });
    let pendingApps = [pendingRecord(1, "Press"), pendingRecord(2, "Robot")];
    let pendingRequests = [
        { id: new NodeId(NodeId.NodeIdType.STRING, "Pending.Request1", gds), applicationId: pendingApps[0].id, group: NodeId.nullNodeId },
        { id: new NodeId(NodeId.NodeIdType.STRING, "Pending.Request2", gds), applicationId: new NodeId(NodeId.NodeIdType.STRING, "Unknown.App", gds),
            group: gdsNode(615) },
    ];
    const nodeIdArray = (values) => ({ dataType: DataType.NodeId, arrayType: VariantArrayType.Array, value: values });
    const dirMethod = (id, name, inputs, outputs, handler) => bind(addMethod(directory, id, name, inputs, outputs), name, handler);
    const ids0 = (variant) => Array.from((variant && variant.value) || []).map((v) => v.toString());
    dirMethod(ids.ApplicationPendingSetMode, "ApplicationPendingSetMode", [["On", DataType.Boolean]], [], (inputs) => {
        pending.appMode = !!inputs[0].value;
        return ok();
    });
    dirMethod(ids.ApplicationPendingGetMode, "ApplicationPendingGetMode", [], [["On", DataType.Boolean]],
        () => ok([{ dataType: DataType.Boolean, value: pending.appMode }]));
    dirMethod(ids.ApplicationPendingGetList, "ApplicationPendingGetList", [["StartRecord", DataType.UInt32], ["MaxRecords", DataType.UInt32]],
        [["LastCounterResetTime", DataType.DateTime], ["NextRecord", DataType.UInt32], ["Records", DataType.ExtensionObject, 1]], (inputs) => {
            const start = inputs[0].value || 0;
            const page = pendingApps.slice(start, start + 1);
            const next = start + 1 < pendingApps.length ? start + 1 : 0;
            return ok([
                { dataType: DataType.DateTime, value: counterResetTime(start) },
                { dataType: DataType.UInt32, value: next },
                { dataType: DataType.ExtensionObject, arrayType: VariantArrayType.Array, value: page.map((p) => directoryState.record(p)) },
            ]);
        });
    const takeApps = (inputs) => {
        const wanted = ids0(inputs[0]);
        if (wanted.length === 0) return bad(StatusCodes.BadInvalidArgument);
        pendingApps = pendingApps.filter((p) => !wanted.includes(p.id.toString()));
        return ok();
    };
    dirMethod(ids.ApplicationPendingAccept, "ApplicationPendingAccept", [["ApplicationIds", DataType.NodeId, 1]], [], takeApps);
    dirMethod(ids.ApplicationPendingReject, "ApplicationPendingReject", [["ApplicationIds", DataType.NodeId, 1]], [], takeApps);
    dirMethod(ids.RequestPendingSetMode, "RequestPendingSetMode", [["On", DataType.Boolean]], [], (inputs) => {
        pending.reqMode = !!inputs[0].value;
        return ok();
    });
    dirMethod(ids.RequestPendingGetMode, "RequestPendingGetMode", [], [["On", DataType.Boolean]],
        () => ok([{ dataType: DataType.Boolean, value: pending.reqMode }]));
    dirMethod(ids.RequestPendingGetList, "RequestPendingGetList", [], [
        ["RequestIds", DataType.NodeId, 1], ["Requests", DataType.ByteString, 1], ["ApplicationIds", DataType.NodeId, 1],
        ["CertificateGroupIds", DataType.NodeId, 1], ["RequestTimes", DataType.DateTime, 1],
    ], () => ok([
        nodeIdArray(pendingRequests.map((r) => r.id)),
        { dataType: DataType.ByteString, arrayType: VariantArrayType.Array, value: pendingRequests.map(() => Buffer.from("csr")) },
        nodeIdArray(pendingRequests.map((r) => r.applicationId)),
        nodeIdArray(pendingRequests.map((r) => r.group)),
        { dataType: DataType.DateTime, arrayType: VariantArrayType.Array, value: pendingRequests.map(() => LAST_COUNTER_RESET_TIME) },
    ]));
    const takeRequests = (inputs) => {
        const wanted = ids0(inputs[0]);
        if (wanted.length === 0) return bad(StatusCodes.BadInvalidArgument);
        pendingRequests = pendingRequests.filter((r) => !wanted.includes(r.id.toString()));
        return ok();
    };
    dirMethod(ids.RequestPendingAccept, "RequestPendingAccept", [["RequestIds", DataType.NodeId, 1]], [], takeRequests);
    dirMethod(ids.RequestPendingReject, "RequestPendingReject", [["RequestIds", DataType.NodeId, 1]], [], takeRequests);
}

module.exports = { install };
