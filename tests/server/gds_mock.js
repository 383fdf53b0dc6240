#!/usr/bin/env node
// A small Global Discovery Server for the discovery tests: a node-opcua server that loads the
// standard GDS nodeset and answers the Directory methods QueryServers and QueryApplications
// from a fixed registry. It also answers FindServersOnNetwork from the same registry.
//
//   node gds_mock.js --port <p> [--fault count|type]
//
// --fault count   QueryServers returns one output argument, QueryApplications two
// --fault type    QueryServers returns ApplicationDescriptions in place of ServerOnNetworks,
//                 QueryApplications ServerOnNetworks in place of ApplicationDescriptions
//
// Arguments that are not options are ignored. Prints "READY <endpoint url>" once it listens;
// stops on SIGTERM/SIGINT or when stdin closes.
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
    ServerOnNetwork,
    ApplicationDescription,
    ApplicationType,
    FindServersOnNetworkResponse,
    nodesets,
} = require("node-opcua");

const GDS_URI = "http://opcfoundation.org/UA/GDS/";
const DIRECTORY_ID = 141;
const QUERY_SERVERS_ID = 151;
const QUERY_APPLICATIONS_ID = 992;
// Fixed, so that tests can compare it.
const LAST_COUNTER_RESET_TIME = new Date(Date.UTC(2024, 0, 2, 3, 4, 5));

// The registry: record id, application and its server capabilities.
const REGISTRY = [
    { recordId: 1, name: "Line 1 Press", uri: "urn:kestrova:gds:press", productUri: "urn:kestrova:product:press",
        type: ApplicationType.Server, discoveryUrls: ["opc.tcp://press.line1:4840"], caps: ["DA", "HD"] },
    { recordId: 2, name: "Line 1 Robot", uri: "urn:kestrova:gds:robot", productUri: "urn:kestrova:product:robot",
        type: ApplicationType.Server, discoveryUrls: ["opc.tcp://robot.line1:4840/ua"], caps: ["DA"] },
    { recordId: 3, name: "Line 1 Panel", uri: "urn:kestrova:gds:panel", productUri: "urn:kestrova:product:panel",
        type: ApplicationType.Client, discoveryUrls: [], caps: [] },
    { recordId: 4, name: "Line 1 Gateway", uri: "urn:kestrova:gds:gateway", productUri: "urn:kestrova:product:gateway",
        type: ApplicationType.ClientAndServer, discoveryUrls: ["opc.tcp://gateway.line1:48010"], caps: ["AC", "DA"] },
    { recordId: 5, name: "Line 1 Discovery", uri: "urn:kestrova:gds:lds", productUri: "urn:kestrova:product:lds",
        type: ApplicationType.DiscoveryServer, discoveryUrls: ["opc.tcp://lds.line1:4840"], caps: ["LDS"] },
];

function parseArgs(argv) {
    const opts = { port: 0, fault: "" };
    for (let i = 2; i < argv.length; i++) {
        if (argv[i] === "--port") opts.port = parseInt(argv[++i], 10);
        else if (argv[i] === "--fault") opts.fault = argv[++i];
    }
    if (!opts.port) throw new Error("--port <p> is required");
    return opts;
}

// Query syntax of the filters: % any run of characters; an empty pattern matches everything.
function matches(text, pattern) {
    if (!pattern) return true;
    const expression = pattern.split("%").map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join(".*");
    return new RegExp(`^${expression}$`).test(text);
}

function hasCapabilities(entry, wanted) {
    return (wanted || []).every((cap) => entry.caps.includes(String(cap).toUpperCase()));
}

function isServer(entry) {
    return entry.type !== ApplicationType.Client;
}

// Records above startingRecordId, filtered, at most maxRecords (0: all).
function select(startingRecordId, maxRecords, accept) {
    const selected = REGISTRY.filter((entry) => entry.recordId > startingRecordId && accept(entry));
    return maxRecords > 0 ? selected.slice(0, maxRecords) : selected;
}

function serverOnNetwork(entry) {
    return new ServerOnNetwork({
        recordId: entry.recordId,
        serverName: entry.name,
        discoveryUrl: entry.discoveryUrls[0],
        serverCapabilities: entry.caps,
    });
}

function applicationDescription(entry) {
    return new ApplicationDescription({
        applicationUri: entry.uri,
        productUri: entry.productUri,
        applicationName: { text: entry.name, locale: "en" },
        applicationType: entry.type,
        discoveryUrls: entry.discoveryUrls,
    });
}

function extensionArray(values) {
    return new Variant({ dataType: DataType.ExtensionObject, arrayType: VariantArrayType.Array, value: values });
}

function bindDirectory(server, fault) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getNamespaceIndex(GDS_URI);
    const queryServers = addressSpace.findNode(`ns=${ns};i=${QUERY_SERVERS_ID}`);
    const queryApplications = addressSpace.findNode(`ns=${ns};i=${QUERY_APPLICATIONS_ID}`);
    if (!addressSpace.findNode(`ns=${ns};i=${DIRECTORY_ID}`) || !queryServers || !queryApplications) {
        throw new Error("GDS Directory methods not found in the nodeset");
    }

    // StartingRecordId, MaxRecordsToReturn, ApplicationName, ApplicationUri, ProductUri, ServerCapabilities
    queryServers.bindMethod((args, _context, callback) => {
        const [start, max, name, uri, productUri, caps] = args.map((a) => a.value);
        const selected = select(start, max, (e) => isServer(e) && matches(e.name, name) && matches(e.uri, uri) &&
            matches(e.productUri, productUri) && hasCapabilities(e, caps));
        const outputs = [
            { dataType: DataType.DateTime, value: LAST_COUNTER_RESET_TIME },
            fault === "type" ? extensionArray(selected.map(applicationDescription)) : extensionArray(selected.map(serverOnNetwork)),
        ];
        callback(null, { statusCode: StatusCodes.Good, outputArguments: fault === "count" ? outputs.slice(0, 1) : outputs });
    });

    // StartingRecordId, MaxRecordsToReturn, ApplicationName, ApplicationUri, ApplicationType (0 all,
    // 1 servers, 2 clients), ProductUri, ServerCapabilities
    queryApplications.bindMethod((args, _context, callback) => {
        const [start, max, name, uri, typeFilter, productUri, caps] = args.map((a) => a.value);
        if (typeFilter > 2) {
            callback(null, { statusCode: StatusCodes.BadInvalidArgument });
            return;
        }
        const wantedType = (e) => typeFilter === 0 ||
            (typeFilter === 1 && isServer(e)) ||
            (typeFilter === 2 && (e.type === ApplicationType.Client || e.type === ApplicationType.ClientAndServer));
        const found = select(start, 0, (e) => wantedType(e) && matches(e.name, name) && matches(e.uri, uri) &&
            matches(e.productUri, productUri) && hasCapabilities(e, caps));
        const selected = max > 0 ? found.slice(0, max) : found;
        // More records left: the id of the last one returned, to start from next time.
        const more = selected.length < found.length;
        const last = selected.length > 0 ? selected[selected.length - 1].recordId : 0;
        const outputs = [
            { dataType: DataType.DateTime, value: LAST_COUNTER_RESET_TIME },
            { dataType: DataType.UInt32, value: more ? last : 0 },
            fault === "type" ? extensionArray(selected.map(serverOnNetwork)) : extensionArray(selected.map(applicationDescription)),
        ];
        callback(null, { statusCode: StatusCodes.Good, outputArguments: fault === "count" ? outputs.slice(0, 2) : outputs });
    });

    // FindServersOnNetwork from the same registry (servers only).
    server._on_FindServersOnNetworkRequest = (message, channel) => {
        const request = message.request;
        const selected = select(request.startingRecordId, request.maxRecordsToReturn,
            (e) => isServer(e) && hasCapabilities(e, request.serverCapabilityFilter));
        const response = new FindServersOnNetworkResponse({
            lastCounterResetTime: LAST_COUNTER_RESET_TIME,
            servers: selected.map(serverOnNetwork),
        });
        channel.send_response("MSG", response, message);
    };
}

async function main() {
    const opts = parseArgs(process.argv);
    const host = "127.0.0.1";
    const serverCertificateManager = new OPCUACertificateManager({
        rootFolder: path.join(os.tmpdir(), `kestrova-gdsmock-pki-${process.getuid ? process.getuid() : 0}`),
        automaticallyAcceptUnknownCertificate: true,
    });
    const server = new OPCUAServer({
        port: opts.port,
        host,
        hostname: host,
        resourcePath: "/gds",
        nodesets: [nodesets.standard, path.join(__dirname, "nodesets", "Opc.Ua.Gds.NodeSet2.xml")],
        serverCertificateManager,
        allowAnonymous: true,
        serverInfo: {
            applicationUri: "urn:kestrova:gdsmock",
            productUri: "urn:kestrova:gdsmock",
            applicationName: { text: "Kestrova GDS Mock", locale: "en" },
            applicationType: ApplicationType.DiscoveryServer,
        },
        buildInfo: { productName: "Kestrova GDS Mock", manufacturerName: "Kestrova" },
    });
    await server.initialize();
    bindDirectory(server, opts.fault);
    await server.start();
    process.stdout.write(`READY opc.tcp://${host}:${opts.port}/gds\n`);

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
    process.stdin.resume();
}

main().catch((err) => {
    process.stderr.write(`gds mock failed: ${err && err.stack ? err.stack : err}\n`);
    process.exit(1);
});
