// Data links of the DI gateway (load after di_gateway.js: --extension di_gateway.js --extension
// di_gateway_links.js). Two namespaces of the gateway's configuration profile:
//   urn:kestrova:gateway:configuration (cfg): LinkFolderType i=1007 (a TopologyElementType subtype),
//     LinkType i=1008, the folders and links and their variables;
//   urn:kestrova:gateway:link (lnk): the methods, the EditMode objects and the MethodSet objects.
//
// DeviceSet organizes the link folder cfg s=Links "Links" and the empty folder cfg s=Empty "Empty".
// A folder has: ParameterSet (DI browse name) with AddLinksActive (Boolean), DefaultDeadband,
// DefaultSamplingInterval (Double) and MasterStatus (UInt32); MethodSet (DI browse name, lnk
// node ids) with AddDaLink(name, source, target, sampling, deadband, active), AddLinkFolder(name),
// CSVExport, CSVImport, Modify(sampling, deadband, active), Remove; EditMode (lnk) with
// BeginEditMode, AbortEditMode, EndEditMode. It organizes its links (LinkType) and the object
// cfg s=<folder>.Note (BaseObjectType, not a link).
// A link cfg s=Lk<k> has the variables s=Lk<k>.<Property> (Active, ActualSamplingInterval, Deadband,
// LinkStatus, SamplingInterval, SourceNode, SourceValue (the source's current value),
// TargetDataType, TargetNode, WriteStatus) and the methods lnk s=Lk<k>.Modify / s=Lk<k>.Remove.
// "Links" starts with Link_1 (Sig.A -> Sig.B), Link_2 (Sig.C -> Sig.D) and Link_3 (Sig.A -> Sig.D).
// The signals: folder s=Gw.Sig "Signals" under Objects with the Double variables s=Gw.Sig.A..D.
//
// Edit mode: every changing method answers BadInvalidState outside it. Changes are staged and made
// at EndEditMode (announced with one GeneralModelChangeEvent: NodeAdded/NodeDeleted for links and
// folders, ReferenceAdded/ReferenceDeleted for their folder); AbortEditMode drops them.
//
// Inspection (own namespace):
//   s=Lk.Log (String array): "Call <method browse names, comma separated>" per Call request and
//     "Monitor <node id identifiers, comma separated>" per CreateMonitoredItems request.
//   s=Lk.FailNext (String, writable): "<Method>" fails the next call of that method (the edit-mode
//     methods included, which then leave the edit mode as it was) with BadInternalError;
//     "<Method>#<n>" answers it with BadInvalidArgument and input argument n Bad; "<Method>?" makes
//     the call but answers UncertainNotAllNodesAvailable; "<EditModeMethod>~" makes the call and
//     answers it 3 s later.
//   s=Lk.SetLinkState(name String, writeStatus UInt32, linkStatus Int32): sets a link's statuses;
//   s=Lk.SetMasterStatus(status UInt32): the MasterStatus of "Links"; s=Lk.AddSignal(name String): adds
//     the Double variable s=Gw.Sig.<name> to Signals (no model change event: the tests announce it).
//   All three are methods of the object s=Lk.Control.
"use strict";

const path = require("path");
const serverDir = path.dirname(require.main.filename);
const { Variant, DataType, DataValue, VariantArrayType, StatusCodes, StatusCode, NodeId, ModelChangeStructureDataType, sameVariant } =
    require(require.resolve("node-opcua", { paths: [serverDir] }));

const DI_URI = "http://opcfoundation.org/UA/DI/";
const CFG_URI = "urn:kestrova:gateway:configuration";
const LNK_URI = "urn:kestrova:gateway:link";

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const di = addressSpace.getNamespaceIndex(DI_URI);
    if (di < 0) throw new Error("load di_gateway.js first");
    const namespaceOf = (uri) => addressSpace.getNamespace(uri) || addressSpace.registerNamespace(uri);
    const cfg = namespaceOf(CFG_URI);
    const lnk = namespaceOf(LNK_URI);
    const own = addressSpace.getOwnNamespace();
    const objects = addressSpace.rootFolder.objects;
    const diNode = (id) => addressSpace.findNode(new NodeId(NodeId.NodeIdType.NUMERIC, id, di));
    const deviceSet = diNode(5001);

    const folderType = cfg.findNode("i=1007") ||
        cfg.addObjectType({ browseName: "LinkFolderType", nodeId: "i=1007", subtypeOf: diNode(1001) });
    const linkType = cfg.findNode("i=1008") || cfg.addObjectType({ browseName: "LinkType", nodeId: "i=1008" });

    // Signals the links read and write.
    const signals = own.addFolder(objects, { browseName: "Signals", nodeId: "s=Gw.Sig" });
    const signalValues = { A: 1.5, B: 2.5, C: 3.5, D: 4.5 };
    for (const name of Object.keys(signalValues)) {
        own.addVariable({
            componentOf: signals, browseName: name, nodeId: `s=Gw.Sig.${name}`, dataType: "Double", minimumSamplingInterval: 50,
            accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
            value: {
                get: () => new Variant({ dataType: DataType.Double, value: signalValues[name] }),
                set: (v) => { signalValues[name] = v.value; return StatusCodes.Good; },
            },
        });
    }

    const log = [];
    let failNext = "";
    let editing = false;
    let staged = [];
    let linkCounter = 0;
    const links = new Map(); // link id -> state
    const modelChanges = [];

    const announce = () => {
        if (!modelChanges.length) return;
        const changes = modelChanges.splice(0);
        addressSpace.modelChangeTransaction(() => {
            for (const [node, verb] of changes)
                addressSpace._collectModelChange(null, new ModelChangeStructureDataType({ affected: node, affectedType: null, verb }));
        });
    };

    // Checks edit mode and the injected failure; null when the call may go on.
    const check = (method, count) => {
        if (failNext === method) {
            failNext = "";
            return { statusCode: StatusCodes.BadInternalError };
        }
        const m = /^(\w+)#(\d+)$/.exec(failNext);
        if (m && m[1] === method) {
            failNext = "";
            const results = [];
            for (let i = 0; i < count; i++) results.push(i === parseInt(m[2], 10) ? StatusCodes.BadTypeMismatch : StatusCodes.Good);
            return { statusCode: StatusCodes.BadInvalidArgument, inputArgumentResults: results };
        }
        if (!editing) return { statusCode: StatusCodes.BadInvalidState };
        return null;
    };
    // "<Method>?": the next call of that method is made but answers Uncertain.
    const uncertain = (method) => {
        if (failNext !== `${method}?`) return false;
        failNext = "";
        return true;
    };
    const bind = (method, name, count, body) => method.bindMethod((inputs, _context, callback) => {
        const refused = check(name, count);
        if (refused) return callback(null, refused);
        const values = inputs.map((v) => v.value);
        const types = [DataType.String, DataType.NodeId, DataType.NodeId, DataType.Double, DataType.Double, DataType.Boolean];
        if (count === 6) {
            const results = inputs.map((v, i) => (v.dataType === types[i] ? StatusCodes.Good : StatusCodes.BadTypeMismatch));
            if (inputs.length !== 6 || results.some((r) => r !== StatusCodes.Good))
                return callback(null, { statusCode: StatusCodes.BadInvalidArgument, inputArgumentResults: results });
        }
        staged.push(() => body(values));
        callback(null, { statusCode: uncertain(name) ? StatusCodes.UncertainNotAllNodesAvailable : StatusCodes.Good });
    });
    const args6 = [
        { name: "Name", dataType: DataType.String }, { name: "SourceNode", dataType: DataType.NodeId },
        { name: "TargetNode", dataType: DataType.NodeId }, { name: "SamplingInterval", dataType: DataType.Double },
        { name: "Deadband", dataType: DataType.Double }, { name: "Active", dataType: DataType.Boolean },
    ];

    // A plain getter keeps its last value while the new one compares equal, and -0 === 0: a Double
    // going from 0 to -0 would still read 0. Keep the value only while it has the same bits.
    const same = (a, b) => (a.dataType === DataType.Double && b.dataType === DataType.Double
        && a.arrayType === VariantArrayType.Scalar && b.arrayType === VariantArrayType.Scalar
        ? Object.is(a.value, b.value) : sameVariant(a, b));
    const variable = (parent, id, name, dataType, get) => {
        let last = null;
        const read = () => {
            const value = get();
            if (!last || !same(value, last.value)) {
                const now = new Date();
                last = new DataValue({ value, statusCode: StatusCodes.Good, sourceTimestamp: now, serverTimestamp: now });
            }
            return last;
        };
        return cfg.addVariable({
            componentOf: parent, browseName: name, nodeId: `s=${id}`, dataType, minimumSamplingInterval: 50,
            value: { timestamped_get: read },
        });
    };

    function addLink(folder, state) {
        const k = ++linkCounter;
        const id = `Lk${k}`;
        state.id = id;
        state.folder = folder;
        state.writeStatus = state.writeStatus || 0;
        state.linkStatus = state.linkStatus || 0;
        const object = cfg.addObject({ organizedBy: folder.node, browseName: state.name, nodeId: `s=${id}`, typeDefinition: linkType });
        state.node = object;
        const v = (name, dataType, get) => variable(object, `${id}.${name}`, name, dataType, get);
        v("Active", "Boolean", () => new Variant({ dataType: DataType.Boolean, value: state.active }));
        v("ActualSamplingInterval", "Double", () => new Variant({ dataType: DataType.Double, value: Math.max(state.sampling, 100) }));
        v("Deadband", "Double", () => new Variant({ dataType: DataType.Double, value: state.deadband }));
        v("LinkStatus", "Int32", () => new Variant({ dataType: DataType.Int32, value: state.linkStatus }));
        v("SamplingInterval", "Double", () => new Variant({ dataType: DataType.Double, value: state.sampling }));
        v("SourceNode", "NodeId", () => new Variant({ dataType: DataType.NodeId, value: state.source }));
        v("SourceValue", "BaseDataType", () => {
            const source = state.source && addressSpace.findNode(state.source);
            return source && source.readValue ? source.readValue().value : new Variant({});
        });
        v("TargetDataType", "NodeId", () => {
            const target = state.target && addressSpace.findNode(state.target);
            return new Variant({ dataType: DataType.NodeId, value: target && target.dataType ? target.dataType : NodeId.nullNodeId });
        });
        v("TargetNode", "NodeId", () => new Variant({ dataType: DataType.NodeId, value: state.target }));
        v("WriteStatus", "StatusCode", () => new Variant({ dataType: DataType.StatusCode, value: StatusCode.makeStatusCode(state.writeStatus >>> 0) }));
        const modify = lnk.addMethod(object, { browseName: "Modify", nodeId: `s=${id}.Modify`, inputArguments: args6 });
        bind(modify, "Modify", 6, (a) => {
            Object.assign(state, { name: a[0], source: a[1], target: a[2], sampling: a[3], deadband: a[4], active: a[5] });
            object.setDisplayName(a[0]);
        });
        const remove = lnk.addMethod(object, { browseName: "Remove", nodeId: `s=${id}.Remove` });
        bind(remove, "Remove", 0, () => {
            links.delete(id);
            folder.links = folder.links.filter((l) => l !== state);
            modelChanges.push([object.nodeId, 2], [folder.node.nodeId, 8]);
            addressSpace.deleteNode(object);
        });
        links.set(id, state);
        folder.links.push(state);
        modelChanges.push([object.nodeId, 1], [folder.node.nodeId, 4]);
        return state;
    }

    function makeFolder(parent, id, name, how) {
        const folder = { links: [], settings: { addLinksActive: true, deadband: 0, sampling: 1000 }, masterStatus: 0 };
        const node = cfg.addObject({ [how]: parent, browseName: name, nodeId: `s=${id}`, typeDefinition: folderType });
        folder.node = node;
        const parameters = cfg.addObject({ componentOf: node, browseName: { name: "ParameterSet", namespaceIndex: di }, nodeId: `s=${id}.ParameterSet` });
        variable(parameters, `${id}.AddLinksActive`, "AddLinksActive", "Boolean", () => new Variant({ dataType: DataType.Boolean, value: folder.settings.addLinksActive }));
        variable(parameters, `${id}.DefaultDeadband`, "DefaultDeadband", "Double", () => new Variant({ dataType: DataType.Double, value: folder.settings.deadband }));
        variable(parameters, `${id}.DefaultSamplingInterval`, "DefaultSamplingInterval", "Double", () => new Variant({ dataType: DataType.Double, value: folder.settings.sampling }));
        variable(parameters, `${id}.MasterStatus`, "MasterStatus", "UInt32", () => new Variant({ dataType: DataType.UInt32, value: folder.masterStatus }));
        const methods = lnk.addObject({ componentOf: node, browseName: { name: "MethodSet", namespaceIndex: di }, nodeId: `s=${id}.MethodSet` });
        const method = (name, inputArguments) => lnk.addMethod(methods, { browseName: name, nodeId: `s=${id}.${name}`, inputArguments: inputArguments || [] });
        bind(method("AddDaLink", args6), "AddDaLink", 6, (a) =>
            addLink(folder, { name: a[0], source: a[1], target: a[2], sampling: a[3], deadband: a[4], active: a[5] }));
        bind(method("AddLinkFolder", [{ name: "Name", dataType: DataType.String }]), "AddLinkFolder", 1, (a) => {
            const child = makeFolder(node, `${id}/${a[0] || "Folder"}`, a[0] || "Folder", "organizedBy");
            modelChanges.push([child.node.nodeId, 1], [node.nodeId, 4]);
        });
        bind(method("CSVExport"), "CSVExport", 0, () => {});
        bind(method("CSVImport"), "CSVImport", 0, () => {});
        bind(method("Modify", [{ name: "DefaultSamplingInterval", dataType: DataType.Double },
            { name: "DefaultDeadband", dataType: DataType.Double }, { name: "AddLinksActive", dataType: DataType.Boolean }]),
        "Modify", 3, (a) => { folder.settings = { sampling: a[0], deadband: a[1], addLinksActive: a[2] }; });
        bind(method("Remove"), "Remove", 0, () => {
            for (const l of folder.links) links.delete(l.id);
            modelChanges.push([node.nodeId, 2], [parent.nodeId, 8]);
            addressSpace.deleteNode(node);
        });
        const editMode = lnk.addObject({ componentOf: node, browseName: "EditMode", nodeId: `s=${id}.EditMode` });
        // The injected failure leaves the edit mode as it was.
        const editMethod = (name, body) => lnk.addMethod(editMode, { browseName: name, nodeId: `s=${id}.${name}` })
            .bindMethod((_inputs, _context, callback) => {
                if (failNext === name) {
                    failNext = "";
                    return callback(null, { statusCode: StatusCodes.BadInternalError });
                }
                if (failNext === `${name}~`) {
                    failNext = "";
                    const statusCode = body();
                    return setTimeout(() => callback(null, { statusCode }), 3000);
                }
                callback(null, { statusCode: body() });
            });
        editMethod("BeginEditMode", () => {
            if (editing) return StatusCodes.BadInvalidState;
            editing = true;
            staged = [];
            return StatusCodes.Good;
        });
        editMethod("AbortEditMode", () => {
            editing = false;
            staged = [];
            return StatusCodes.Good;
        });
        editMethod("EndEditMode", () => {
            if (!editing) return StatusCodes.BadInvalidState;
            editing = false;
            for (const change of staged.splice(0)) change();
            announce();
            return StatusCodes.Good;
        });
        own.addObject({ organizedBy: node, browseName: "Note", nodeId: `s=${id}.Note` });
        return folder;
    }

    const sig = (name) => new NodeId(NodeId.NodeIdType.STRING, `Gw.Sig.${name}`, own.index);
    const main = makeFolder(deviceSet, "Links", "Links", "componentOf");
    addLink(main, { name: "Link_1", source: sig("A"), target: sig("B"), sampling: 500, deadband: 0, active: true });
    addLink(main, { name: "Link_2", source: sig("C"), target: sig("D"), sampling: 250, deadband: 0.5, active: false });
    addLink(main, { name: "Link_3", source: sig("A"), target: sig("D"), sampling: 1000, deadband: 1, active: true });
    makeFolder(deviceSet, "Empty", "Empty", "componentOf");
    modelChanges.length = 0;

    // Inspection.
    own.addVariable({
        organizedBy: objects, browseName: "LkLog", nodeId: "s=Lk.Log", dataType: "String", valueRank: 1,
        value: { get: () => new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array, value: log.slice() }) },
    });
    own.addVariable({
        organizedBy: objects, browseName: "LkFailNext", nodeId: "s=Lk.FailNext", dataType: "String",
        accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.String, value: failNext }),
            set: (v) => { failNext = v.value || ""; return StatusCodes.Good; },
        },
    });
    const control = own.addObject({ organizedBy: objects, browseName: "LkControl", nodeId: "s=Lk.Control" });
    own.addMethod(control, {
        browseName: "SetLinkState", nodeId: "s=Lk.SetLinkState",
        inputArguments: [{ name: "Name", dataType: DataType.String }, { name: "WriteStatus", dataType: DataType.UInt32 },
            { name: "LinkStatus", dataType: DataType.Int32 }],
    }).bindMethod((inputs, _context, callback) => {
        const state = [...links.values()].find((l) => l.name === inputs[0].value);
        if (!state) return callback(null, { statusCode: StatusCodes.BadNotFound });
        state.writeStatus = inputs[1].value;
        state.linkStatus = inputs[2].value;
        callback(null, { statusCode: StatusCodes.Good });
    });
    own.addMethod(control, {
        browseName: "AddSignal", nodeId: "s=Lk.AddSignal", inputArguments: [{ name: "Name", dataType: DataType.String }],
    }).bindMethod((inputs, _context, callback) => {
        const name = inputs[0].value;
        own.addVariable({ componentOf: signals, browseName: name, nodeId: `s=Gw.Sig.${name}`, dataType: "Double",
            value: new Variant({ dataType: DataType.Double, value: 0 }) });
        callback(null, { statusCode: StatusCodes.Good });
    });
    own.addMethod(control, {
        browseName: "SetMasterStatus", nodeId: "s=Lk.SetMasterStatus",
        inputArguments: [{ name: "Status", dataType: DataType.UInt32 }],
    }).bindMethod((inputs, _context, callback) => {
        main.masterStatus = inputs[0].value;
        callback(null, { statusCode: StatusCodes.Good });
    });

    server.on("request", (request) => {
        const name = request.constructor.name;
        if (name === "CallRequest") {
            const names = (request.methodsToCall || []).map((m) => {
                const node = addressSpace.findNode(m.methodId);
                return node ? node.browseName.name : m.methodId.toString();
            });
            log.push(`Call ${names.join(",")}`);
        } else if (name === "CreateMonitoredItemsRequest") {
            const ids = (request.itemsToCreate || []).map((i) => String(i.itemToMonitor.nodeId.value));
            log.push(`Monitor ${ids.join(",")}`);
        }
        if (log.length > 10000) log.shift();
    });
}

module.exports = { install };
