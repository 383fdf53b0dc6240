#!/usr/bin/env node
// Kestrova's OPC UA test server for the integration tests.
//
//   node server.js --port <p> [options]
//
// Options:
//   --port <p>                     TCP port (required; 0 is not accepted)
//   --host <h>                     address to listen on (default 127.0.0.1)
//   --pki <dir>                    certificate store folder (default: a per-user folder in the temp dir)
//   --token-lifetime <ms>          default secure channel token lifetime
//   --max-nodes-per-read <n>       operation limits (0: no limit) ...
//   --max-nodes-per-write <n>
//   --max-nodes-per-browse <n>
//   --max-nodes-per-method-call <n>
//   --max-nodes-per-register-nodes <n>
//   --max-nodes-per-translate <n>
//   --max-monitored-items-per-call <n>
//   --max-nodes-per-history-read <n>
//   --max-sessions <n>
//   --max-browse-continuation-points <n>   continuation points per session (0: no limit); once a
//                                  session holds n, every further Browse result is BadNoContinuationPoints
//   --max-history-continuation-points <n>  the same for HistoryRead of the history extensions
//   --max-subscriptions <n>
//   --reverse-connect <url>        dial into a client's reverse-connect listener (may repeat)
//   --reverse-connect-delay <ms>   pause before dialing again after a failure or a closed connection (default 1000)
//   --security-policies <list>     comma-separated policy names (default None,Basic256Sha256), e.g.
//                                  None,Basic256,Basic256Sha256,Aes128_Sha256_RsaOaep,Aes256_Sha256_RsaPss
//   --certificate <file>           the server's own certificate (PEM or DER) ...
//   --private-key <file>           ... and its private key (PEM)
//   --trust-user-certificates      accept X509 user identities with unknown certificates
//   --reject-unknown-certificates  accept only client certificates the store (<pki>/trusted) trusts
//   --inspect                      adds the folder s=Inspect: s=Inspect.RequestLog (String array, one
//                                  entry "<Service> <operation count>[ <first node id>]" per request
//                                  received) and the
//                                  method s=Inspect.WhoAmI() -> String (user name of the calling
//                                  session, "X509:<subject CN>" or "" for anonymous), and the folder
//                                  s=Inspect.Paged with six variables whose first Browse page with a
//                                  reference limit comes back without references but with its
//                                  continuation point (the rest follows with BrowseNext)
//   --walk-nodes <n>               adds the folder s=Walk with n Double variables s=Walk.<i> (i from 0),
//                                  the address space of the browse-and-read walk of bench/roundtrip
//   --large-folder <n>             adds the folder s=Large with n objects "Item <i>" (i from 1) organized
//                                  by it, for the folder expansion of bench/addressspace
//   --extension <file>             loads a module that adds to the server (may repeat); it may export
//                                  nodesets(args) -> extra nodeset files and install(server, args)
//                                  (called after the address space is built, before the server starts)
//   --extension-arg <text>         an argument handed to every extension (may repeat)
//
// Prints "READY <endpoint url>" on stdout once it listens; stops on SIGTERM/SIGINT or when stdin closes.
// A line "<id> <word> ..." on stdin goes to the extensions that export command(server, words, args)
// (true: taken; a throw: failed), one line after the other; the answer is "DONE <id>", or
// "FAILED <id> <reason>" when it failed or no extension took it. The server itself takes "fresh"
// (see makeFresh).
"use strict";

const os = require("os");
const path = require("path");
const {
    OPCUAServer,
    OPCUACertificateManager,
    Variant,
    DataType,
    VariantArrayType,
    StatusCodes,
    SecurityPolicy,
    MessageSecurityMode,
    LocalizedText,
    QualifiedName,
    NodeId,
    ExpandedNodeId,
    DataValue,
    DiagnosticInfo,
    coerceNodeId,
    nodesets,
    MonitoredItem,
    AttributeIds,
    AddressSpace,
    generateAddressSpace,
} = require("node-opcua");

// An event item reports from the moment its creation (or its enabling) is answered. node-opcua
// hooks it up to its node one turn of the event loop later, so an event raised by a request handled
// in between (another session's Call) never reached it.
const startSamplingLater = MonitoredItem.prototype._start_sampling;
MonitoredItem.prototype._start_sampling = function (recordInitialValue) {
    if (this.node && this.itemToMonitor.attributeId === AttributeIds.EventNotifier) {
        this.__start_sampling(recordInitialValue);
        return;
    }
    startSamplingLater.call(this, recordInitialValue);
};

const NAMESPACE_URI = "urn:kestrova:testserver";
const TYPES_URI = "urn:kestrova:testserver:types";

function parseArgs(argv) {
    const opts = {
        port: 0,
        host: "127.0.0.1",
        resourcePath: "/kestrova",
        pki: path.join(os.tmpdir(), `kestrova-testserver-pki-${process.getuid ? process.getuid() : 0}`),
        tokenLifetime: 0,
        limits: {},
        maxSessions: 100,
        maxSubscriptions: 200,
        maxBrowseContinuationPoints: 0,
        maxHistoryContinuationPoints: 0,
        reverseConnect: [],
        reverseConnectDelay: 1000,
        securityPolicies: null,
        certificate: null,
        privateKey: null,
        trustUserCertificates: false,
        rejectUnknownCertificates: false,
        inspect: false,
        walkNodes: 0,
        largeFolder: 0,
        extensions: [],
        extensionArgs: [],
    };
    const limitNames = {
        "--max-nodes-per-read": "maxNodesPerRead",
        "--max-nodes-per-write": "maxNodesPerWrite",
        "--max-nodes-per-browse": "maxNodesPerBrowse",
        "--max-nodes-per-method-call": "maxNodesPerMethodCall",
        "--max-nodes-per-register-nodes": "maxNodesPerRegisterNodes",
        "--max-nodes-per-translate": "maxNodesPerTranslateBrowsePathsToNodeIds",
        "--max-monitored-items-per-call": "maxMonitoredItemsPerCall",
        "--max-nodes-per-history-read": "maxNodesPerHistoryReadData",
    };
    for (let i = 2; i < argv.length; i++) {
        const a = argv[i];
        const v = argv[i + 1];
        const num = () => {
            const n = Number(v);
            if (!Number.isInteger(n) || n < 0) {
                throw new Error(`option ${a} needs a non-negative integer`);
            }
            i++;
            return n;
        };
        if (a === "--port") opts.port = num();
        else if (a === "--host") { opts.host = v; i++; }
        else if (a === "--resource-path") { opts.resourcePath = v; i++; }
        else if (a === "--pki") { opts.pki = v; i++; }
        else if (a === "--token-lifetime") opts.tokenLifetime = num();
        else if (a === "--max-sessions") opts.maxSessions = num();
        else if (a === "--max-subscriptions") opts.maxSubscriptions = num();
        else if (a === "--max-browse-continuation-points") opts.maxBrowseContinuationPoints = num();
        else if (a === "--max-history-continuation-points") opts.maxHistoryContinuationPoints = num();
        else if (a === "--reverse-connect") { opts.reverseConnect.push(v); i++; }
        else if (a === "--reverse-connect-delay") opts.reverseConnectDelay = num();
        else if (limitNames[a]) opts.limits[limitNames[a]] = num();
        else if (a === "--security-policies") { opts.securityPolicies = v.split(","); i++; }
        else if (a === "--certificate") { opts.certificate = v; i++; }
        else if (a === "--private-key") { opts.privateKey = v; i++; }
        else if (a === "--trust-user-certificates") opts.trustUserCertificates = true;
        else if (a === "--reject-unknown-certificates") opts.rejectUnknownCertificates = true;
        else if (a === "--inspect") opts.inspect = true;
        else if (a === "--walk-nodes") opts.walkNodes = num();
        else if (a === "--large-folder") opts.largeFolder = num();
        else if (a === "--extension") { opts.extensions.push(path.resolve(v)); i++; }
        else if (a === "--extension-arg") { opts.extensionArgs.push(v); i++; }
        else throw new Error(`unknown option ${a}`);
    }
    if (!opts.port) throw new Error("--port is required");
    return opts;
}

// One sample value per built-in type (scalar and array).
function builtInSamples() {
    return [
        ["Boolean", DataType.Boolean, true, [true, false, true]],
        ["SByte", DataType.SByte, -100, [-128, 0, 127]],
        ["Byte", DataType.Byte, 200, [0, 128, 255]],
        ["Int16", DataType.Int16, -30000, [-32768, 0, 32767]],
        ["UInt16", DataType.UInt16, 60000, [0, 1, 65535]],
        ["Int32", DataType.Int32, -2000000000, [-2147483648, 0, 2147483647]],
        ["UInt32", DataType.UInt32, 4000000000, [0, 1, 4294967295]],
        ["Int64", DataType.Int64, [0xFFFFFFFF, 0xFFFFFFFE], [[0, 1], [0xFFFFFFFF, 0xFFFFFFFF], [0x7FFFFFFF, 0xFFFFFFFF]]],
        ["UInt64", DataType.UInt64, [1, 2], [[0, 0], [0, 1], [0xFFFFFFFF, 0xFFFFFFFF]]],
        ["Float", DataType.Float, 1.5, [0.5, -2.25, 1e10]],
        ["Double", DataType.Double, 3.14159, [1.0, -1.0e-300, 2.5e300]],
        ["String", DataType.String, "Kestrova \u00e4\u00f6\u00fc", ["a", "", "xyz"]],
        ["DateTime", DataType.DateTime, new Date(Date.UTC(2020, 0, 2, 3, 4, 5, 6)),
            [new Date(Date.UTC(2000, 0, 1)), new Date(Date.UTC(2030, 11, 31, 23, 59, 59))]],
        ["Guid", DataType.Guid, "72962B91-FA75-4AE6-8D28-B404DC7DAF63",
            ["00000000-0000-0000-0000-000000000000", "72962B91-FA75-4AE6-8D28-B404DC7DAF63"]],
        ["ByteString", DataType.ByteString, Buffer.from([1, 2, 3, 4, 250]),
            [Buffer.from("abc"), Buffer.alloc(0), Buffer.from([0, 255])]],
        ["XmlElement", DataType.XmlElement, "<a>b</a>", ["<x/>", "<y>z</y>"]],
        ["NodeId", DataType.NodeId, coerceNodeId("ns=1;s=SomeNode"), [coerceNodeId("i=85"), coerceNodeId("ns=1;i=42")]],
        ["ExpandedNodeId", DataType.ExpandedNodeId, new ExpandedNodeId(NodeId.NodeIdType.NUMERIC, 2253, 0, "urn:x", 0),
            [new ExpandedNodeId(NodeId.NodeIdType.NUMERIC, 85, 0), new ExpandedNodeId(NodeId.NodeIdType.NUMERIC, 84, 0, null, 1)]],
        ["StatusCode", DataType.StatusCode, StatusCodes.BadNodeIdUnknown, [StatusCodes.Good, StatusCodes.UncertainLastUsableValue]],
        ["QualifiedName", DataType.QualifiedName, new QualifiedName({ namespaceIndex: 1, name: "QName" }),
            [new QualifiedName({ namespaceIndex: 0, name: "A" }), new QualifiedName({ namespaceIndex: 1, name: "B" })]],
        ["LocalizedText", DataType.LocalizedText, new LocalizedText({ locale: "en", text: "Hello" }),
            [new LocalizedText({ locale: "de", text: "Hallo" }), new LocalizedText({ text: "NoLocale" })]],
        ["Variant", DataType.Variant, null, null],
        ["DataValue", DataType.DataValue, null, null],
        ["DiagnosticInfo", DataType.DiagnosticInfo, null, null],
    ];
}

function makeValue(dataType, value, isArray) {
    return new Variant({
        dataType,
        arrayType: isArray ? VariantArrayType.Array : VariantArrayType.Scalar,
        value,
    });
}

function buildAddressSpace(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const objects = addressSpace.rootFolder.objects;

    const root = ns.addFolder(objects, { browseName: "Kestrova", nodeId: "s=Kestrova" });

    // Every built-in type, scalar and array, writable.
    const scalars = ns.addFolder(root, { browseName: "Scalars", nodeId: "s=Scalars" });
    const arrays = ns.addFolder(root, { browseName: "Arrays", nodeId: "s=Arrays" });
    for (const [name, dataType, scalar, array] of builtInSamples()) {
        let scalarValue = scalar;
        let arrayValue = array;
        let innerType = dataType;
        if (dataType === DataType.Variant) {
            // a Variant variable holds some other type; arrays of Variant are real Variant arrays
            innerType = DataType.Variant;
            arrayValue = [new Variant({ dataType: DataType.Int32, value: 7 }), new Variant({ dataType: DataType.String, value: "v" })];
            ns.addVariable({
                componentOf: scalars, browseName: name, nodeId: `s=Scalar.${name}`, dataType: "BaseDataType",
                accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
                value: new Variant({ dataType: DataType.Double, value: 42.5 }),
            });
            ns.addVariable({
                componentOf: arrays, browseName: name, nodeId: `s=Array.${name}`, dataType: "BaseDataType", valueRank: 1,
                accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
                value: makeValue(DataType.Variant, arrayValue, true),
            });
            continue;
        }
        if (dataType === DataType.DataValue) {
            scalarValue = new DataValue({ value: new Variant({ dataType: DataType.Int32, value: 5 }), statusCode: StatusCodes.Good });
            arrayValue = [scalarValue, new DataValue({ value: new Variant({ dataType: DataType.String, value: "dv" }) })];
        }
        if (dataType === DataType.DiagnosticInfo) {
            scalarValue = new DiagnosticInfo({ symbolicId: 3, additionalInfo: "info" });
            arrayValue = [scalarValue, new DiagnosticInfo({ localizedText: 1 })];
        }
        ns.addVariable({
            componentOf: scalars, browseName: name, nodeId: `s=Scalar.${name}`,
            dataType: DataType[innerType],
            accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
            value: makeValue(innerType, scalarValue, false),
        });
        ns.addVariable({
            componentOf: arrays, browseName: name, nodeId: `s=Array.${name}`,
            dataType: DataType[innerType], valueRank: 1, arrayDimensions: [arrayValue.length],
            accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
            value: makeValue(innerType, arrayValue, true),
        });
    }

    // A 2x3 matrix of Double.
    ns.addVariable({
        componentOf: root, browseName: "Matrix", nodeId: "s=Matrix", dataType: "Double",
        valueRank: 2, arrayDimensions: [2, 3],
        accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: new Variant({
            dataType: DataType.Double, arrayType: VariantArrayType.Matrix, dimensions: [2, 3],
            value: [1, 2, 3, 4, 5, 6],
        }),
    });

    // A 5 MB ByteString, readable and writable.
    const big = Buffer.alloc(5 * 1024 * 1024);
    for (let i = 0; i < big.length; i++) big[i] = (i * 7 + (i >> 11)) & 0xff;
    ns.addVariable({
        componentOf: root, browseName: "BigByteString", nodeId: "s=BigByteString", dataType: "ByteString",
        accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: new Variant({ dataType: DataType.ByteString, value: big }),
    });

    // Writable plain variables. Each monitored item of a variable is a listener of it; past 5,000
    // the library's leak warning fails to describe the variable and the exception ends the server,
    // so these (monitored by thousands of items in the tests) take any number.
    const writable = ns.addFolder(root, { browseName: "Writable", nodeId: "s=Writable" });
    for (const [name, dataType, value] of [["Int32", DataType.Int32, 0], ["Double", DataType.Double, 0], ["String", DataType.String, ""],
        ["Float", DataType.Float, 0]]) {
        ns.addVariable({
            componentOf: writable, browseName: name, nodeId: `s=Writable.${name}`, dataType: DataType[dataType],
            accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
            value: new Variant({ dataType, value }),
        }).setMaxListeners(0);
    }

    // Variables changing every 100 ms.
    const dynamic = ns.addFolder(root, { browseName: "Dynamic", nodeId: "s=Dynamic" });
    let counter = 0;
    const counterVar = ns.addVariable({
        componentOf: dynamic, browseName: "Counter", nodeId: "s=Dynamic.Counter", dataType: "UInt32",
        minimumSamplingInterval: 100,
        value: new Variant({ dataType: DataType.UInt32, value: 0 }),
    });
    const sineVar = ns.addVariable({
        componentOf: dynamic, browseName: "Sine", nodeId: "s=Dynamic.Sine", dataType: "Double",
        minimumSamplingInterval: 100,
        value: new Variant({ dataType: DataType.Double, value: 0 }),
    });
    const historized = ns.addVariable({
        componentOf: dynamic, browseName: "HistorizedCounter", nodeId: "s=Dynamic.HistorizedCounter", dataType: "Double",
        minimumSamplingInterval: 100,
        accessLevel: "CurrentRead | HistoryRead", userAccessLevel: "CurrentRead | HistoryRead",
        historizing: true,
        value: new Variant({ dataType: DataType.Double, value: 0 }),
    });
    addressSpace.installHistoricalDataNode(historized, { maxOnlineValues: 10000 });
    const timer = setInterval(() => {
        counter++;
        counterVar.setValueFromSource(new Variant({ dataType: DataType.UInt32, value: counter >>> 0 }));
        sineVar.setValueFromSource(new Variant({ dataType: DataType.Double, value: Math.sin(counter / 10) }));
        historized.setValueFromSource(new Variant({ dataType: DataType.Double, value: counter }));
    }, 100);
    timer.unref();

    // A variable of the custom structure type (from kestrova_types.xml).
    const typesIndex = addressSpace.getNamespaceIndex(TYPES_URI);
    const pointType = addressSpace.findDataType(new NodeId(NodeId.NodeIdType.NUMERIC, 3001, typesIndex));
    const point = addressSpace.constructExtensionObject(pointType, { x: 1.25, y: -2.5, label: "origin+", count: 7 });
    ns.addVariable({
        componentOf: root, browseName: "Point", nodeId: "s=Point", dataType: pointType,
        accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: new Variant({ dataType: DataType.ExtensionObject, value: point }),
    });

    // A method with typed inputs and outputs: Add(a Double, b Double, label String) -> (sum Double, text String)
    const method = ns.addMethod(root, {
        browseName: "Add",
        nodeId: "s=Add",
        inputArguments: [
            { name: "a", dataType: DataType.Double },
            { name: "b", dataType: DataType.Double },
            { name: "label", dataType: DataType.String },
        ],
        outputArguments: [
            { name: "sum", dataType: DataType.Double },
            { name: "text", dataType: DataType.String },
        ],
    });
    method.bindMethod((inputArguments, _context, callback) => {
        const a = inputArguments[0].value;
        const b = inputArguments[1].value;
        const label = inputArguments[2].value;
        callback(null, {
            statusCode: StatusCodes.Good,
            outputArguments: [
                { dataType: DataType.Double, value: a + b },
                { dataType: DataType.String, value: `${label}=${a + b}` },
            ],
        });
    });
}

// Requests as the server received them, for tests that check how a client cut its requests.
const requestLog = [];
const operationArrays = ["nodesToRead", "nodesToWrite", "nodesToBrowse", "continuationPoints", "browsePaths",
    "nodesToRegister", "nodesToUnregister", "methodsToCall", "subscriptionIds", "itemsToCreate"];

function recordRequest(request) {
    const name = request.constructor.name.replace(/Request$/, "");
    let count = 0;
    for (const field of operationArrays) {
        if (Array.isArray(request[field])) {
            count = request[field].length;
            break;
        }
    }
    let entry = `${name} ${count}`;
    const first = [request.nodesToRead, request.nodesToWrite, request.nodesToBrowse, request.nodesToRegister,
        request.nodesToUnregister, request.browsePaths, request.methodsToCall].find((a) => Array.isArray(a) && a.length > 0);
    if (first) {
        const op = first[0];
        const nodeId = op.nodeId || op.startingNode || op.methodId || op;
        if (nodeId && typeof nodeId.toString === "function") entry += ` ${nodeId.toString()}`;
    }
    requestLog.push(entry);
    if (requestLog.length > 10000) requestLog.shift();
}

function buildInspectNodes(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const paged = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Paged", nodeId: "s=Inspect.Paged" });
    for (let i = 1; i <= 6; i++) {
        ns.addVariable({
            componentOf: paged, browseName: `Item${i}`, nodeId: `s=Inspect.Paged.Item${i}`, dataType: "Int32",
            value: new Variant({ dataType: DataType.Int32, value: i }),
        });
    }
    const pagedId = paged.nodeId.toString();
    const emptyFirstPage = new Set();
    server.on("request", (request) => {
        if (request.constructor.name === "BrowseRequest" && request.requestedMaxReferencesPerNode > 0 &&
            request.nodesToBrowse && request.nodesToBrowse.length === 1 &&
            request.nodesToBrowse[0].nodeId.toString() === pagedId) {
            emptyFirstPage.add(request.requestHeader.requestHandle);
        }
    });
    server.on("response", (response) => {
        const handle = response.responseHeader && response.responseHeader.requestHandle;
        if (response.constructor.name === "BrowseResponse" && emptyFirstPage.delete(handle)) {
            const result = response.results && response.results[0];
            if (result && result.continuationPoint && result.continuationPoint.length > 0) {
                result.references = [];
            }
        }
    });
    const inspect = ns.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: "Inspect", nodeId: "s=Inspect" });
    ns.addVariable({
        componentOf: inspect, browseName: "RequestLog", nodeId: "s=Inspect.RequestLog", dataType: "String", valueRank: 1,
        value: { get: () => new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array, value: requestLog.slice() }) },
    });
    const whoAmI = ns.addMethod(inspect, {
        browseName: "WhoAmI",
        nodeId: "s=Inspect.WhoAmI",
        outputArguments: [{ name: "user", dataType: DataType.String }],
    });
    whoAmI.bindMethod((_inputArguments, context, callback) => {
        const token = context.session && context.session.userIdentityToken;
        let user = "";
        if (token && token.userName !== undefined) {
            user = token.userName;
        } else if (token && token.certificateData) {
            let cn = "?";
            try {
                const { exploreCertificate } = require("node-opcua-crypto");
                cn = exploreCertificate(token.certificateData).tbsCertificate.subject.commonName || "?";
            } catch (err) { /* keep "?" */ }
            user = `X509:${cn}`;
        }
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [{ dataType: DataType.String, value: user }] });
    });
}

// "fresh": for a server a test process hands on to its next case. Closes the sessions left over
// (deleting their subscriptions), ends the subscriptions that wait for a transfer and empties the
// request log; fails when subscriptions remain. Extensions that take "fresh" reset their own state.
function makeFresh(server) {
    const engine = server.engine;
    for (const session of engine.getSessions()) engine.closeSession(session.authenticationToken, true, "Terminated");
    if (engine._orphanPublishEngine) {
        engine._orphanPublishEngine.shutdown();
        engine._orphanPublishEngine.dispose();
        engine._orphanPublishEngine = undefined;
    }
    requestLog.length = 0;
    if (server.currentSubscriptionCount !== 0) {
        throw new Error(`${server.currentSubscriptionCount} subscriptions left`);
    }
}

async function runCommand(server, extensions, words, extensionArgs) {
    let taken = false;
    if (words.length === 1 && words[0] === "fresh") {
        makeFresh(server);
        taken = true;
    }
    for (const extension of extensions) {
        if (typeof extension.command === "function" && await extension.command(server, words, extensionArgs)) taken = true;
    }
    if (!taken) throw new Error(`no extension takes "${words.join(" ")}"`);
}

// The nodesets every server loads; the startup snapshot (snapshot.js) holds them loaded.
function baseNodesets() {
    return [nodesets.standard, path.join(__dirname, "kestrova_types.xml")];
}

// The address space the engine makes before the extensions' nodesets: its own namespace, then the
// base nodesets.
async function buildBaseAddressSpace() {
    const addressSpace = AddressSpace.create();
    addressSpace.registerNamespace(NAMESPACE_URI);
    await generateAddressSpace(addressSpace, baseNodesets());
    return addressSpace;
}

// Loads nothing: what the engine loads when the base address space is all there is.
const NO_NODESET = {
    name: "(none)",
    source: () => [Buffer.from('<?xml version="1.0" encoding="utf-8"?>' +
        '<UANodeSet xmlns="http://opcfoundation.org/UA/2011/03/UANodeSet.xsd"></UANodeSet>')],
};

// startup.require loads the extensions; startup.baseAddressSpace, from the snapshot, is what
// buildBaseAddressSpace() made, for the engine to take instead of loading the base nodesets again.
async function main(startup = {}) {
    const load = startup.require || require;
    const opts = parseArgs(process.argv);
    const extensions = opts.extensions.map((file) => load(file));
    const extraNodesets = [];
    for (const extension of extensions) {
        if (typeof extension.nodesets === "function") extraNodesets.push(...extension.nodesets(opts.extensionArgs));
    }
    let serverNodesets = [...baseNodesets(), ...extraNodesets];
    const base = startup.baseAddressSpace;
    if (base) {
        // The engine's next AddressSpace.create() is this one; it registers its namespace (there
        // already) and loads the extensions' nodesets on top.
        const create = AddressSpace.create;
        AddressSpace.create = () => {
            AddressSpace.create = create;
            return base;
        };
        serverNodesets = extraNodesets.length > 0 ? extraNodesets : [NO_NODESET];
        // The load makes the data type factories of every namespace when there are none: without
        // this, those of the extensions' namespaces would be missing.
        if (extraNodesets.length > 0) delete base.$$extraDataTypeManager;
    }
    const serverCertificateManager = new OPCUACertificateManager({
        rootFolder: opts.pki,
        automaticallyAcceptUnknownCertificate: !opts.rejectUnknownCertificates,
    });
    let userCertificateManager;
    if (opts.trustUserCertificates) {
        userCertificateManager = new OPCUACertificateManager({
            rootFolder: path.join(opts.pki, "user"),
            automaticallyAcceptUnknownCertificate: true,
        });
    }
    const securityPolicies = opts.securityPolicies
        ? opts.securityPolicies.map((name) => {
            if (!SecurityPolicy[name]) throw new Error(`unknown security policy ${name}`);
            return SecurityPolicy[name];
        })
        : [SecurityPolicy.None, SecurityPolicy.Basic256Sha256];
    const users = { user1: "password1", user2: "password2" };
    const server = new OPCUAServer({
        port: opts.port,
        host: opts.host,
        hostname: opts.host,
        resourcePath: opts.resourcePath,
        nodesets: serverNodesets,
        serverCertificateManager,
        userCertificateManager,
        certificateFile: opts.certificate || undefined,
        privateKeyFile: opts.privateKey || undefined,
        securityPolicies,
        securityModes: [MessageSecurityMode.None, MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt],
        allowAnonymous: true,
        allowAnonymousSubscriptionTransferOnUnsecuredChannel: true,
        defaultSecureTokenLifetime: opts.tokenLifetime || undefined,
        maxConnectionsPerEndpoint: 200,
        reverseConnect: opts.reverseConnect.length === 0 ? undefined : {
            connections: opts.reverseConnect.map((endpointUrl) => ({ endpointUrl })),
            reconnectDelay: opts.reverseConnectDelay,
            maxReconnectDelay: opts.reverseConnectDelay,
        },
        serverInfo: {
            applicationUri: NAMESPACE_URI,
            productUri: "urn:kestrova:testserver",
            applicationName: { text: "Kestrova Test Server", locale: "en" },
        },
        buildInfo: { productName: "Kestrova Test Server", manufacturerName: "Kestrova" },
        serverCapabilities: {
            maxSessions: opts.maxSessions,
            maxSubscriptions: opts.maxSubscriptions,
            maxBrowseContinuationPoints: opts.maxBrowseContinuationPoints,
            maxHistoryContinuationPoints: opts.maxHistoryContinuationPoints,
            operationLimits: opts.limits,
        },
        userManager: {
            isValidUser: (userName, password) => users[userName] !== undefined && users[userName] === password,
        },
    });
    await server.initialize();
    if (base && server.engine.addressSpace !== base) throw new Error("the engine did not take the snapshot's address space");
    buildAddressSpace(server);
    if (opts.walkNodes > 0) {
        const ns = server.engine.addressSpace.getOwnNamespace();
        const walk = ns.addFolder(server.engine.addressSpace.rootFolder.objects, { browseName: "Walk", nodeId: "s=Walk" });
        for (let i = 0; i < opts.walkNodes; i++) {
            ns.addVariable({
                componentOf: walk, browseName: `V${i}`, nodeId: `s=Walk.${i}`, dataType: "Double",
                value: new Variant({ dataType: DataType.Double, value: i }),
            });
        }
    }
    if (opts.largeFolder > 0) {
        const ns = server.engine.addressSpace.getOwnNamespace();
        const large = ns.addFolder(server.engine.addressSpace.rootFolder.objects, { browseName: "Large", nodeId: "s=Large" });
        for (let i = 1; i <= opts.largeFolder; i++)
            ns.addObject({ organizedBy: large, browseName: `Item ${i}`, nodeId: `s=Large.${i}` });
    }
    if (opts.inspect) {
        buildInspectNodes(server);
        server.on("request", (request) => recordRequest(request));
    }
    for (const extension of extensions) {
        if (typeof extension.install === "function") await extension.install(server, opts.extensionArgs);
    }
    await server.start();
    const url = `opc.tcp://${opts.host.includes(":") ? `[${opts.host}]` : opts.host}:${opts.port}/kestrova`;
    process.stdout.write(`READY ${url}\n`);

    let stopping = false;
    const stop = async () => {
        if (stopping) return;
        stopping = true;
        try {
            await server.shutdown(0);
        } finally {
            process.exit(0);
        }
    };
    process.on("SIGTERM", stop);
    process.on("SIGINT", stop);
    process.stdin.on("end", stop);
    process.stdin.on("error", () => {});
    let pending = "";
    let commands = Promise.resolve();
    process.stdin.on("data", (chunk) => {
        pending += chunk.toString("utf8");
        let end;
        while ((end = pending.indexOf("\n")) >= 0) {
            const words = pending.slice(0, end).trim().split(/\s+/);
            pending = pending.slice(end + 1);
            const id = words.shift();
            commands = commands.then(() => runCommand(server, extensions, words, opts.extensionArgs))
                .then(() => process.stdout.write(`DONE ${id}\n`))
                .catch((err) => process.stdout.write(`FAILED ${id} ${String(err && err.message || err).replace(/\s+/g, " ")}\n`));
        }
    });
    process.stdin.resume();
}

function run(startup) {
    main(startup).catch((err) => {
        process.stderr.write(`server failed: ${err && err.stack ? err.stack : err}\n`);
        process.exit(1);
    });
}

if (require.main === module) run();

module.exports = { run, buildBaseAddressSpace };
