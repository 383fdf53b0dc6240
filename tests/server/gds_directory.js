// Extension of server.js (--extension gds_directory.js): a small certificate directory in the
// manner of a Global Discovery Server. It loads the GDS nodeset and answers the Directory
// methods (ns=GDS;i=141) FindApplications, RegisterApplication, UpdateApplication, UnregisterApplication,
// QueryApplications, StartSigningRequest, FinishRequest, GetCertificateGroups, GetTrustList and
// GetCertificateStatus, both on their declarations and on the Directory's own method nodes.
// Signing requests are signed by a test CA of its own with the openssl command line.
//
// Arguments (--extension-arg key=value):
//   gds-fault=<fault>      unregister-output: UnregisterApplication returns one output argument
//                          query-two-outputs: QueryApplications returns two output arguments
//                          query-wrong-type:  QueryApplications returns Strings in place of its
//                                             ApplicationDescriptions
//                          finish-boolean:    FinishRequest returns a Boolean as the certificate
//                          finish-key-boolean: FinishRequest returns a Boolean as the private key
//                          finish-key:        FinishRequest returns a private key (PEM text with the
//                                             marker "KESTROVA-GDS-KEY-MATERIAL")
//   finish-pending=<n>     FinishRequest answers BadNothingToDo n times before it delivers (default 1)
//
// Scripted answers: writing "Method=answer;Method=answer..." to the String variable s=Gds.Script (in
// the server's own namespace) queues one answer per entry for the next calls of that method; an
// answer is a status name (e.g. BadNotFound), "pending" (BadNothingToDo), for GetCertificateStatus
// "update" or "no-update", for FinishRequest "wrong-key" (a CA-signed certificate of another key),
// "wrong-uri" (the requester's key, another application URI) or "garbage" (bytes that are no
// certificate). The answer "hold" holds the reply of that method's next call (logged as
// "Gds <Method> held") until "release" is written; it then gets the method's next answer. Writing
// "clear" empties the queues and releases the held calls.
//
// The command "gds [<argument>...]" (stdin, see server.js) replaces the arguments above with the given
// ones, forgets the applications, requests and scripted answers and releases the held calls.
//
// The default application group (ns=GDS;i=615) has the trust list ns=GDS;i=616, which starts with
// the CA certificate and its CRL and takes AddCertificate, RemoveCertificate and writes.
"use strict";

const childProcess = require("child_process");
const { EventEmitter } = require("events");
const crypto = require("crypto");
const fs = require("fs");
const os = require("os");
const path = require("path");
const {
    Variant,
    DataType,
    VariantArrayType,
    StatusCodes,
    NodeId,
    ApplicationDescription,
} = require("node-opcua");
const files = require("./file_objects");

const GDS_URI = "http://opcfoundation.org/UA/GDS/";
const DIRECTORY = 141;
const DEFAULT_APPLICATION_GROUP = 615;
const TRUST_LIST = 616;
const RSA_SHA256_APPLICATION_CERTIFICATE_TYPE = 12560;
const APPLICATION_RECORD_DATA_TYPE = 1;
const METHODS = {
    FindApplications: 15,
    RegisterApplication: 18,
    UnregisterApplication: 21,
    QueryApplications: 868,
    StartSigningRequest: 79,
    FinishRequest: 85,
    GetTrustList: 197,
    GetCertificateStatus: 222,
    GetCertificateGroups: 369,
    UpdateApplication: 188,
};
const LAST_COUNTER_RESET_TIME = new Date(Date.UTC(2024, 5, 1, 12, 0, 0));

function parseArgs(args) {
    const opts = { fault: "", finishPending: 1 };
    for (const arg of args) {
        const eq = arg.indexOf("=");
        const key = eq < 0 ? arg : arg.slice(0, eq);
        const value = eq < 0 ? "" : arg.slice(eq + 1);
        if (key === "gds-fault") opts.fault = value;
        else if (key === "finish-pending") opts.finishPending = Number(value);
    }
    return opts;
}

function nodesets() {
    return [path.join(__dirname, "nodesets", "Opc.Ua.Gds.NodeSet2.xml")];
}

// The openssl command line with its default configuration (node-opcua changes OPENSSL_CONF).
function openssl(args, options = {}) {
    const env = { ...process.env };
    delete env.OPENSSL_CONF;
    if (options.config) env.OPENSSL_CONF = options.config;
    return childProcess.execFileSync("openssl", args, { env, stdio: ["pipe", "pipe", "pipe"], cwd: options.cwd });
}

// A CA key, its self-signed certificate and an empty CRL in the folder.
function makeCa(dir) {
    const key = path.join(dir, "ca.key");
    const cert = path.join(dir, "ca.pem");
    openssl(["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key]);
    openssl(["req", "-x509", "-new", "-key", key, "-subj", "/CN=Kestrova Test GDS CA/O=Kestrova", "-days", "3650",
        "-sha256", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        "-out", cert]);
    fs.writeFileSync(path.join(dir, "index.txt"), "");
    fs.writeFileSync(path.join(dir, "crlnumber"), "1000\n");
    const config = path.join(dir, "ca.cnf");
    fs.writeFileSync(config, [
        "[ ca ]", "default_ca = gds_ca", "[ gds_ca ]", `database = ${path.join(dir, "index.txt")}`,
        `crlnumber = ${path.join(dir, "crlnumber")}`, "default_md = sha256", "default_crl_days = 3650", "",
    ].join("\n"));
    const crl = path.join(dir, "ca.crl");
    openssl(["ca", "-gencrl", "-keyfile", key, "-cert", cert, "-out", crl], { config });
    return {
        key,
        cert,
        certDer: new crypto.X509Certificate(fs.readFileSync(cert)).raw,
        crlDer: openssl(["crl", "-in", crl, "-outform", "DER"]),
    };
}

function nodeIdText(nodeId) {
    return nodeId ? nodeId.toString() : "";
}

let reconfigure = null;

function install(server, args) {
    const opts = parseArgs(args);
    const addressSpace = server.engine.addressSpace;
    const gds = addressSpace.getNamespaceIndex(GDS_URI);
    if (gds < 0) throw new Error("GDS namespace not loaded");
    const gdsNode = (id) => new NodeId(NodeId.NodeIdType.NUMERIC, id, gds);
    const directory = addressSpace.findNode(gdsNode(DIRECTORY));
    const recordType = addressSpace.findNode(gdsNode(APPLICATION_RECORD_DATA_TYPE));
    if (!directory || !recordType) throw new Error("GDS Directory not found in the nodeset");

    const workDir = fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-gds-"));
    const ca = makeCa(workDir);
    const trustList = new files.TrustListFile("Gds.TrustList", { trustedCertificates: [ca.certDer], trustedCrls: [ca.crlDer] });
    files.registerFileObject(addressSpace.findNode(gdsNode(TRUST_LIST)), trustList);

    const applications = new Map(); // id text -> { id, record, certificate }
    const requests = new Map(); // id text -> { applicationId, certificate, polls }

    const ok = (outputs) => ({ statusCode: StatusCodes.Good, outputArguments: outputs || [] });
    const bad = (statusCode) => ({ statusCode });
    const script = new Map(); // method -> queued answers
    const held = []; // the held calls: each answers its call
    const release = () => held.splice(0).forEach((answer) => answer());
    const ownNamespace = addressSpace.getOwnNamespace();
    ownNamespace.addVariable({
        organizedBy: addressSpace.rootFolder.objects,
        browseName: "GdsScript",
        nodeId: "s=Gds.Script",
        dataType: "String",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.String, value: "" }),
            set: (variant) => {
                const text = String(variant.value || "");
                if (text === "clear" || text === "release") {
                    if (text === "clear") script.clear();
                    release();
                    return StatusCodes.Good;
                }
                for (const entry of text.split(";").filter((e) => e.length > 0)) {
                    const [method, answer] = entry.split("=");
                    if (!METHODS[method] || !answer) return StatusCodes.BadInvalidArgument;
                    if (!script.has(method)) script.set(method, []);
                    script.get(method).push(answer);
                }
                return StatusCodes.Good;
            },
        },
    });
    reconfigure = (words) => {
        Object.assign(opts, parseArgs(words));
        applications.clear();
        requests.clear();
        script.clear();
        release();
    };
    const scripted = (method) => {
        const queue = script.get(method);
        return queue && queue.length > 0 ? queue.shift() : null;
    };
    // A scripted status answer, or null when the script has none (or a special one) for the method.
    const scriptedStatus = (answer) => {
        if (answer === "pending") return bad(StatusCodes.BadNothingToDo);
        if (answer && StatusCodes[answer]) return bad(StatusCodes[answer]);
        return null;
    };
    // A certificate the CA signed for a key of its own (not the requester's).
    const foreignCertificate = () => {
        const key = path.join(workDir, "foreign.key");
        const csr = path.join(workDir, "foreign.csr");
        openssl(["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key]);
        openssl(["req", "-new", "-key", key, "-subj", "/CN=Foreign", "-out", csr]);
        return openssl(["x509", "-req", "-in", csr, "-CA", ca.cert, "-CAkey", ca.key, "-set_serial", "0x42",
            "-days", "30", "-sha256", "-outform", "DER"]);
    };

    // The CA's certificate for a request (PEM) with the application URI in its subjectAltName.
    const signRequest = (pem, applicationUri) => {
        const requestFile = path.join(workDir, "request.pem");
        const extFile = path.join(workDir, "request.ext");
        fs.writeFileSync(requestFile, pem);
        fs.writeFileSync(extFile, [
            "basicConstraints = critical,CA:FALSE",
            "keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment",
            "extendedKeyUsage = serverAuth,clientAuth",
            "subjectKeyIdentifier = hash",
            "authorityKeyIdentifier = keyid",
            `subjectAltName = URI:${applicationUri},DNS:localhost,IP:127.0.0.1`,
            "",
        ].join("\n"));
        return openssl(["x509", "-req", "-in", requestFile, "-CA", ca.cert, "-CAkey", ca.key, "-set_serial",
            `0x${crypto.randomBytes(8).toString("hex")}`, "-days", "365", "-sha256", "-extfile", extFile,
            "-outform", "DER"]);
    };

    const application = (nodeId) => applications.get(nodeIdText(nodeId));
    // Groups of other extensions' objects (gds_extension.js) stand for the default group.
    const aliasGroups = new Set();
    const isDefaultGroup = (nodeId) => !nodeId || nodeId.isEmpty() ||
        (nodeId.namespace === gds && nodeId.value === DEFAULT_APPLICATION_GROUP) || aliasGroups.has(nodeId.toString());
    const isKnownType = (nodeId) => !nodeId || nodeId.isEmpty() ||
        (nodeId.namespace === 0 && nodeId.value === RSA_SHA256_APPLICATION_CERTIFICATE_TYPE);

    const record = (entry) => addressSpace.constructExtensionObject(recordType, {
        applicationId: entry.id,
        applicationUri: entry.record.applicationUri,
        applicationType: entry.record.applicationType,
        applicationNames: entry.record.applicationNames,
        productUri: entry.record.productUri,
        discoveryUrls: entry.record.discoveryUrls,
        serverCapabilities: entry.record.serverCapabilities,
    });

    // What extensions loaded after this one (gds_extension.js) see of the directory.
    const events = new EventEmitter();
    server.gdsDirectory = { applications, record, events, aliasGroups, caCertificate: ca.certDer, trustListId: gdsNode(TRUST_LIST) };

    // The fields of a record argument the directory keeps.
    const stored = (r) => ({
        applicationUri: r.applicationUri,
        applicationType: r.applicationType,
        applicationNames: r.applicationNames,
        productUri: r.productUri,
        discoveryUrls: r.discoveryUrls || [],
        serverCapabilities: r.serverCapabilities || [],
    });

    const methods = {
        RegisterApplication([recordArg]) {
            const r = recordArg.value;
            if (!r || typeof r.applicationUri !== "string" || r.applicationUri.length === 0 ||
                /[\u0000-\u001f,]/.test(r.applicationUri) || !r.applicationNames || r.applicationNames.length === 0 ||
                r.applicationType === undefined || r.applicationType < 0 || r.applicationType > 3) {
                return bad(StatusCodes.BadInvalidArgument);
            }
            const id = new NodeId(NodeId.NodeIdType.GUID, crypto.randomUUID(), gds);
            applications.set(id.toString(), {
                id,
                record: stored(r),
                certificate: null,
            });
            files.log(`RegisterApplication ${r.applicationUri}`);
            events.emit("registered", applications.get(id.toString()));
            return ok([{ dataType: DataType.NodeId, value: id }]);
        },

        UpdateApplication([recordArg]) {
            const status = scriptedStatus(scripted("UpdateApplication"));
            if (status) return status;
            const r = recordArg.value;
            const entry = r && r.applicationId ? application(r.applicationId) : null;
            if (!entry) return bad(StatusCodes.BadNotFound);
            if (typeof r.applicationUri !== "string" || r.applicationUri.length === 0 || !r.applicationNames ||
                r.applicationNames.length === 0 || r.applicationType < 0 || r.applicationType > 3) {
                return bad(StatusCodes.BadInvalidArgument);
            }
            entry.record = stored(r);
            files.log(`UpdateApplication ${r.applicationUri} ${r.applicationNames.map((n) => n.text).join(",")} ${r.productUri}`);
            return ok([]);
        },

        UnregisterApplication([idArg]) {
            const status = scriptedStatus(scripted("UnregisterApplication"));
            if (status) return status;
            const removed = applications.get(nodeIdText(idArg.value));
            if (!applications.delete(nodeIdText(idArg.value))) return bad(StatusCodes.BadNotFound);
            files.log("UnregisterApplication");
            events.emit("unregistered", removed);
            return ok(opts.fault === "unregister-output" ? [{ dataType: DataType.Boolean, value: true }] : []);
        },

        FindApplications([uriArg]) {
            const status = scriptedStatus(scripted("FindApplications"));
            if (status) return status;
            const found = [...applications.values()].filter((e) => e.record.applicationUri === uriArg.value);
            if (opts.fault === "find-wrong-type") {
                // Structures, but descriptions where records belong.
                const wrong = found.map((e) => new ApplicationDescription({ applicationUri: e.record.applicationUri }));
                return ok([{ dataType: DataType.ExtensionObject, arrayType: VariantArrayType.Array, value: wrong }]);
            }
            return ok([{ dataType: DataType.ExtensionObject, arrayType: VariantArrayType.Array, value: found.map(record) }]);
        },

        QueryApplications(inputs) {
            const [start, max, name, uri, type, productUri] = inputs.map((v) => v.value);
            let list = [...applications.values()].filter((e) =>
                (!uri || e.record.applicationUri === uri) && (!productUri || e.record.productUri === productUri) &&
                (!name || e.record.applicationNames.some((n) => n.text === name)) &&
                (type === 0 || (type === 1 && e.record.applicationType !== 1) || (type === 2 && e.record.applicationType !== 0)));
            list = list.slice(start, max > 0 ? start + max : undefined);
            const descriptions = list.map((e) => new ApplicationDescription({
                applicationUri: e.record.applicationUri,
                productUri: e.record.productUri,
                applicationName: e.record.applicationNames[0],
                applicationType: e.record.applicationType,
                discoveryUrls: e.record.discoveryUrls,
            }));
            const outputs = [
                { dataType: DataType.DateTime, value: LAST_COUNTER_RESET_TIME },
                { dataType: DataType.UInt32, value: 0 },
                { dataType: DataType.ExtensionObject, arrayType: VariantArrayType.Array, value: descriptions },
            ];
            if (opts.fault === "query-wrong-type") {
                outputs[1].value = 42;
                outputs[2] = { dataType: DataType.String, arrayType: VariantArrayType.Array, value: ["not", "apps"] };
            }
            return ok(opts.fault === "query-two-outputs" ? outputs.slice(0, 2) : outputs);
        },

        StartSigningRequest(inputs) {
            const status = scriptedStatus(scripted("StartSigningRequest"));
            if (status) return status;
            const [applicationId, groupId, typeId, csr] = inputs.map((v) => v.value);
            const entry = application(applicationId);
            if (!entry) return bad(StatusCodes.BadNotFound);
            if (!isDefaultGroup(groupId) || !isKnownType(typeId)) return bad(StatusCodes.BadInvalidArgument);
            const csrFile = path.join(workDir, "request.der");
            fs.writeFileSync(csrFile, csr || Buffer.alloc(0));
            let pem;
            try {
                pem = openssl(["req", "-inform", "DER", "-in", csrFile, "-verify", "-outform", "PEM"]);
            } catch (err) {
                return bad(StatusCodes.BadInvalidArgument);
            }
            const certificate = signRequest(pem, entry.record.applicationUri);
            const requestId = new NodeId(NodeId.NodeIdType.GUID, crypto.randomUUID(), gds);
            requests.set(requestId.toString(), { applicationId: entry.id.toString(), certificate, pem, polls: 0 });
            files.log("StartSigningRequest");
            return ok([{ dataType: DataType.NodeId, value: requestId }]);
        },

        FinishRequest([applicationIdArg, requestIdArg]) {
            const answer = scripted("FinishRequest");
            const status = scriptedStatus(answer);
            if (status) return status;
            const request = requests.get(nodeIdText(requestIdArg.value));
            if (!request || request.applicationId !== nodeIdText(applicationIdArg.value)) {
                return bad(StatusCodes.BadInvalidArgument);
            }
            if (!answer && request.polls++ < opts.finishPending) return bad(StatusCodes.BadNothingToDo);
            requests.delete(nodeIdText(requestIdArg.value));
            if (answer === "wrong-key") request.certificate = foreignCertificate();
            if (answer === "garbage") request.certificate = Buffer.from("no certificate at all");
            if (answer === "wrong-uri") request.certificate = signRequest(request.pem, "urn:kestrova:someone-else");
            const entry = application(applicationIdArg.value);
            if (entry && !answer) entry.certificate = request.certificate;
            files.log("FinishRequest");
            return ok([
                opts.fault === "finish-boolean"
                    ? { dataType: DataType.Boolean, value: true }
                    : { dataType: DataType.ByteString, value: request.certificate },
                opts.fault === "finish-key-boolean" ? { dataType: DataType.Boolean, value: true } : {
                    dataType: DataType.ByteString,
                    value: opts.fault === "finish-key"
                        ? Buffer.from("-----BEGIN PRIVATE KEY-----\nKESTROVA-GDS-KEY-MATERIAL\n-----END PRIVATE KEY-----\n")
                        : null,
                },
                { dataType: DataType.ByteString, arrayType: VariantArrayType.Array, value: [ca.certDer] },
            ]);
        },

        GetCertificateGroups([applicationIdArg]) {
            const status = scriptedStatus(scripted("GetCertificateGroups"));
            if (status) return status;
            if (!application(applicationIdArg.value)) return bad(StatusCodes.BadNotFound);
            return ok([{ dataType: DataType.NodeId, arrayType: VariantArrayType.Array, value: [gdsNode(DEFAULT_APPLICATION_GROUP)] }]);
        },

        GetTrustList([applicationIdArg, groupIdArg]) {
            if (!application(applicationIdArg.value)) return bad(StatusCodes.BadNotFound);
            if (!isDefaultGroup(groupIdArg.value)) return bad(StatusCodes.BadInvalidArgument);
            return ok([{ dataType: DataType.NodeId, value: gdsNode(TRUST_LIST) }]);
        },

        GetCertificateStatus([applicationIdArg, groupIdArg, typeIdArg]) {
            const answer = scripted("GetCertificateStatus");
            const status = scriptedStatus(answer);
            if (status) return status;
            if (answer === "update" || answer === "no-update") {
                return ok([{ dataType: DataType.Boolean, value: answer === "update" }]);
            }
            const entry = application(applicationIdArg.value);
            if (!entry) return bad(StatusCodes.BadNotFound);
            if (!isDefaultGroup(groupIdArg.value) || !isKnownType(typeIdArg.value)) return bad(StatusCodes.BadInvalidArgument);
            return ok([{ dataType: DataType.Boolean, value: entry.certificate === null }]);
        },
    };

    for (const [name, id] of Object.entries(METHODS)) {
        const handler = (inputs, _context, callback) => {
            const run = () => {
                let answer;
                try {
                    answer = methods[name](inputs);
                } catch (err) {
                    process.stderr.write(`${name} failed: ${err && err.stack}\n`);
                    answer = bad(StatusCodes.BadInternalError);
                }
                callback(null, answer);
            };
            const queue = script.get(name);
            if (queue && queue[0] === "hold") {
                queue.shift();
                files.log(`Gds ${name} held`);
                held.push(run);
                return;
            }
            run();
        };
        addressSpace.findNode(gdsNode(id)).bindMethod(handler);
        const own = directory.getMethodByName(name, gds);
        if (own) own.bindMethod(handler);
    }
    // The server knows its CA as an issuer, so that clients present the certificates it signed.
    const manager = server.serverCertificateManager;
    return manager.addIssuer(ca.certDer, false, false).then(() => manager.addRevocationList(ca.crlDer, "issuers"));
}

function command(_server, words) {
    if (words[0] !== "gds" || !reconfigure) return false;
    reconfigure(words.slice(1));
    return true;
}

module.exports = { nodesets, install, command };
