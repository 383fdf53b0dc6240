// Extension of server.js (--extension server_objects.js): files, trust lists and the standard
// ServerConfiguration object served through their methods.
//
// Arguments (--extension-arg key=value):
//   files-dir=<dir>         folder of the disk files (default: a new folder in the temp dir)
//   config-access=secure    (default) ServerConfiguration methods and the default application
//                           group's trust list need SignAndEncrypt and the admin user;
//                           config-access=open lets every session call them
//   admin=<user>:<password> the administrator (default admin:admin-password), who gets the
//                           SecurityAdmin and ConfigureAdmin roles
//   extra-groups=<n>        n more certificate groups below CertificateGroups (default 0)
//   browse-page=<n>         Browse of CertificateGroups returns at most n references per call
//   max-byte-string-length=<n>  the MaxByteStringLength the server announces
//   rejected-list=none      GetRejectedList answers BadNotImplemented (a server without it);
//                           no-output: Good without output, string: Good with a String output
//   csr=empty               CreateSigningRequest answers Good with an empty request (a faulty server)
//   group-types=refused     the extra groups' CertificateTypes are read as BadUserAccessDenied
// The command "rejected-list <mode>" (stdin, see server.js) changes the rejected-list argument.
//
// Nodes, in the server's own namespace (string ids):
//   s=Objects                       folder
//   s=Objects.File                  FileType over <files-dir>/data.bin
//   s=Objects.ReadOnlyFile          FileType over <files-dir>/readonly.bin, not writable
//   s=Objects.Fault.<fault>         FileType over <files-dir>/fault.bin that breaks its method
//                                   definition: read-int32, read-array, read-two-outputs,
//                                   open-two-outputs, open-no-output, open-uncertain,
//                                   open-string-handle
//   s=Objects.TrustList             TrustListType anybody may read and write
//   s=Objects.TrustList.<fault>     TrustListType with a broken or unusual file: empty, garbage,
//                                   null-arrays (four lists of length -1), endless (every Read
//                                   returns the full length), second-write-fails
//   s=Objects.Group<k>              extra certificate groups (CertificateTypes, TrustList)
//   s=Objects.BareGroup             a certificate group without children (not below CertificateGroups)
//   s=Objects.CallLog               String array: the method calls on these objects
//   s=Objects.DefaultGroupTypes     String: "12557,12560" written sets the default application
//                                   group's CertificateTypes (empty: back to RsaSha256 alone)
//   s=Objects.RefuseUpdateCertificate  String: a status name written makes UpdateCertificate answer
//                                   it (empty: answered as usual); each write logs
//                                   "DefaultTrustList <sha1>" of the default group's trust list
//   s=Objects.RefuseApplyChanges    String: a status name written makes ApplyChanges answer it and
//                                   apply nothing (empty: answered as usual)
//
// ServerConfiguration (i=12637): UpdateCertificate, CreateSigningRequest (openssl command line),
// ApplyChanges (the endpoints then present the new certificate) and GetRejectedList (the
// certificates in <pki>/rejected). Its default application group's trust list (i=12642) starts
// with the certificates and CRLs of <pki>/trusted and <pki>/issuers.
"use strict";

const childProcess = require("child_process");
const crypto = require("crypto");
const fs = require("fs");
const os = require("os");
const path = require("path");
const {
    Variant,
    DataValue,
    DataType,
    VariantArrayType,
    StatusCodes,
    NodeId,
    MessageSecurityMode,
} = require("node-opcua");
const { InMemoryCertificateKeyPairProvider } = require("node-opcua-common");
const files = require("./file_objects");

const SECURITY_ADMIN = 15704;
const CONFIGURE_ADMIN = 15716;
const DEFAULT_APPLICATION_GROUP = 14156;
const RSA_SHA256_APPLICATION_CERTIFICATE_TYPE = 12560;
const APPLICATION_CERTIFICATE_TYPE = 12557;

function parseArgs(args) {
    const opts = {
        filesDir: null,
        configAccess: "secure",
        adminUser: "admin",
        adminPassword: "admin-password",
        extraGroups: 0,
        browsePage: 0,
        maxByteStringLength: 0,
        rejectedList: "files",
        emptyCsr: false,
        refuseGroupTypes: false,
    };
    for (const arg of args) {
        const eq = arg.indexOf("=");
        const key = eq < 0 ? arg : arg.slice(0, eq);
        const value = eq < 0 ? "" : arg.slice(eq + 1);
        if (key === "files-dir") opts.filesDir = value;
        else if (key === "config-access") opts.configAccess = value;
        else if (key === "admin") [opts.adminUser, opts.adminPassword] = value.split(":");
        else if (key === "extra-groups") opts.extraGroups = Number(value);
        else if (key === "browse-page") opts.browsePage = Number(value);
        else if (key === "max-byte-string-length") opts.maxByteStringLength = Number(value);
        else if (key === "rejected-list") opts.rejectedList = value;
        else if (key === "csr") opts.emptyCsr = value === "empty";
        else if (key === "group-types") opts.refuseGroupTypes = value === "refused";
    }
    return opts;
}

function ns0(id) {
    return new NodeId(NodeId.NodeIdType.NUMERIC, id, 0);
}

function isNullOr(nodeId, id) {
    return !nodeId || nodeId.isEmpty() || (nodeId.namespace === 0 && nodeId.value === id);
}

// The openssl command line with its default configuration (node-opcua changes OPENSSL_CONF).
function openssl(args, input) {
    const env = { ...process.env };
    delete env.OPENSSL_CONF;
    return childProcess.execFileSync("openssl", args, { input, env, stdio: ["pipe", "pipe", "pipe"] });
}

// "CN=a/O=b" (the method's form) or "CN=a\nO=b" (node's form) -> "/CN=a/O=b" for openssl
function opensslSubject(text) {
    const parts = text.split(/[\n/]/).map((p) => p.trim()).filter((p) => p.length > 0);
    return "/" + parts.join("/");
}

// subjectAltName of a certificate as an openssl extension value
function altNames(certificate) {
    const san = certificate.subjectAltName;
    if (!san) return null;
    return san.split(", ").map((entry) => entry.replace(/^IP Address:/, "IP:")).join(",");
}

function readDerFiles(folder) {
    const out = [];
    let entries = [];
    try {
        entries = fs.readdirSync(folder);
    } catch (err) {
        return out;
    }
    for (const entry of entries.sort()) {
        const file = path.join(folder, entry);
        try {
            const bytes = fs.readFileSync(file);
            if (entry.endsWith(".pem")) {
                out.push(new crypto.X509Certificate(bytes).raw);
            } else if (entry.endsWith(".der") || entry.endsWith(".crl")) {
                out.push(bytes);
            }
        } catch (err) {
            /* not a certificate */
        }
    }
    return out;
}

let current = null;

function install(server, args) {
    const opts = parseArgs(args);
    current = opts;
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const filesDir = opts.filesDir || fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-objects-"));
    fs.mkdirSync(filesDir, { recursive: true });
    const workDir = fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-config-"));
    const pkiDir = server.serverCertificateManager.rootDir;
    if (opts.maxByteStringLength > 0) server.engine.serverCapabilities.maxByteStringLength = opts.maxByteStringLength;

    // The administrator and the roles that node-opcua checks on the standard nodes.
    const userManager = server.userManager;
    const isValidUser = userManager.isValidUser.bind(userManager);
    userManager.isValidUser = async (session, user, password) =>
        (user === opts.adminUser && password === opts.adminPassword) || isValidUser(session, user, password);
    const getUserRoles = userManager.getUserRoles.bind(userManager);
    userManager.getUserRoles = (user) =>
        user === opts.adminUser ? [ns0(SECURITY_ADMIN), ns0(CONFIGURE_ADMIN)] : getUserRoles(user);

    const secureGuard = (context) => {
        if (opts.configAccess === "open") return null;
        const session = context.session;
        if (!session || !session.channel || session.channel.securityMode !== MessageSecurityMode.SignAndEncrypt) {
            return StatusCodes.BadSecurityModeInsufficient;
        }
        const token = session.userIdentityToken;
        if (!token || token.userName !== opts.adminUser) return StatusCodes.BadUserAccessDenied;
        return null;
    };

    // ------------------------------------------------------------------ files and trust lists
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Objects", nodeId: "s=Objects" });
    const fileType = addressSpace.findObjectType("FileType");
    const trustListType = addressSpace.findObjectType("TrustListType");
    const addFile = (name, handler) => {
        const node = fileType.instantiate({ browseName: name, nodeId: `s=Objects.${name}`, componentOf: folder });
        files.registerFileObject(node, handler);
        return node;
    };
    const addTrustList = (name, handler, parent) => {
        const node = trustListType.instantiate({
            browseName: name.includes(".") ? name.slice(name.lastIndexOf(".") + 1) : name,
            nodeId: `s=Objects.${name}`,
            componentOf: parent || folder,
        });
        files.registerFileObject(node, handler);
        return node;
    };

    addFile("File", new files.DiskFile("File", path.join(filesDir, "data.bin")));
    const readOnly = path.join(filesDir, "readonly.bin");
    if (!fs.existsSync(readOnly)) fs.writeFileSync(readOnly, Buffer.from("read only"));
    addFile("ReadOnlyFile", new files.DiskFile("ReadOnlyFile", readOnly, { writable: false }));
    const faultFile = path.join(filesDir, "fault.bin");
    if (!fs.existsSync(faultFile)) fs.writeFileSync(faultFile, Buffer.from("fault file content"));
    const faultFolder = ns.addFolder(folder, { browseName: "Fault", nodeId: "s=Objects.Fault" });
    for (const fault of ["read-int32", "read-array", "read-two-outputs", "open-two-outputs", "open-no-output",
        "open-uncertain", "open-string-handle"]) {
        const node = fileType.instantiate({ browseName: fault, nodeId: `s=Objects.Fault.${fault}`, componentOf: faultFolder });
        files.registerFileObject(node, new files.FaultyFile(`Fault.${fault}`, faultFile, fault));
    }
    const openList = addTrustList("TrustList", new files.TrustListFile("TrustList"));
    for (const fault of ["empty", "garbage", "null-arrays", "endless", "second-write-fails"]) {
        addTrustList(`TrustList.${fault}`, new files.FaultyTrustList(`TrustList.${fault}`, fault), openList);
    }
    ns.addVariable({
        componentOf: folder, browseName: "CallLog", nodeId: "s=Objects.CallLog", dataType: "String", valueRank: 1,
        value: { get: () => new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array, value: files.callLog.slice() }) },
    });

    // ------------------------------------------------------------------ certificate groups
    const certificateTypesValue = new Variant({
        dataType: DataType.NodeId, arrayType: VariantArrayType.Array, value: [ns0(RSA_SHA256_APPLICATION_CERTIFICATE_TYPE)],
    });
    addressSpace.findNode(ns0(12639)).setValueFromSource(new Variant({
        dataType: DataType.String, arrayType: VariantArrayType.Array, value: ["PEM"],
    }));
    addressSpace.findNode(ns0(14161)).setValueFromSource(certificateTypesValue);
    // Numbers written here ("12557,12560"; empty: the one type of the start) become the default
    // application group's CertificateTypes.
    ns.addVariable({
        componentOf: folder, browseName: "DefaultGroupTypes", nodeId: "s=Objects.DefaultGroupTypes", dataType: "String",
        accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.String, value: "" }),
            set: (variant) => {
                const numbers = String(variant.value || "").split(",").filter((t) => t.trim() !== "").map(Number);
                addressSpace.findNode(ns0(14161)).setValueFromSource(numbers.length === 0 ? certificateTypesValue : new Variant({
                    dataType: DataType.NodeId, arrayType: VariantArrayType.Array, value: numbers.map((n) => ns0(n)),
                }));
                return StatusCodes.Good;
            },
        },
    });

    let updateRefusal = "";
    let applyRefusal = "";
    ns.addVariable({
        componentOf: folder, browseName: "RefuseApplyChanges", nodeId: "s=Objects.RefuseApplyChanges",
        dataType: "String", accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.String, value: applyRefusal }),
            set: (variant) => {
                applyRefusal = String(variant.value || "");
                return StatusCodes.Good;
            },
        },
    });
    let logTrustList = () => {};
    ns.addVariable({
        componentOf: folder, browseName: "RefuseUpdateCertificate", nodeId: "s=Objects.RefuseUpdateCertificate",
        dataType: "String", accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.String, value: updateRefusal }),
            set: (variant) => {
                updateRefusal = String(variant.value || "");
                logTrustList();
                return StatusCodes.Good;
            },
        },
    });

    const defaultTrustList = new files.TrustListFile("DefaultApplicationGroup.TrustList", {
        trustedCertificates: readDerFiles(path.join(pkiDir, "trusted", "certs")),
        trustedCrls: readDerFiles(path.join(pkiDir, "trusted", "crl")),
        issuerCertificates: readDerFiles(path.join(pkiDir, "issuers", "certs")),
        issuerCrls: readDerFiles(path.join(pkiDir, "issuers", "crl")),
    });
    defaultTrustList.guard = secureGuard;
    logTrustList = () => {
        files.log(`DefaultTrustList ${crypto.createHash("sha1").update(defaultTrustList.encode(0x0f)).digest("hex")}`);
    };
    files.registerFileObject(addressSpace.findNode(ns0(12642)), defaultTrustList);

    const groupsFolder = addressSpace.findNode(ns0(14053));
    const groupType = addressSpace.findObjectType("CertificateGroupType");
    for (let k = 1; k <= opts.extraGroups; k++) {
        const group = groupType.instantiate({ browseName: `Group${k}`, nodeId: `s=Objects.Group${k}`, componentOf: groupsFolder });
        const types = group.getChildByName("CertificateTypes");
        if (opts.refuseGroupTypes) {
            types.bindVariable({
                timestamped_get: () => new DataValue({ statusCode: StatusCodes.BadUserAccessDenied }),
            }, true);
        } else {
            types.setValueFromSource(certificateTypesValue);
        }
        files.registerFileObject(group.getChildByName("TrustList"), new files.TrustListFile(`Group${k}.TrustList`));
    }
    ns.addObject({ componentOf: folder, browseName: "BareGroup", nodeId: "s=Objects.BareGroup" });

    if (opts.browsePage > 0) {
        // Node-opcua pages a Browse by the request's own limit: lower it for the groups folder.
        const groupsId = groupsFolder.nodeId.toString();
        server.on("request", (request) => {
            if (request.constructor.name === "BrowseRequest") {
                for (const d of request.nodesToBrowse || []) {
                    if (d.nodeId.toString() === groupsId) request.requestedMaxReferencesPerNode = opts.browsePage;
                }
            }
        });
    }

    // ------------------------------------------------------------------ ServerConfiguration
    let currentKeyPem = server.getPrivateKey().hidden.export({ type: "pkcs8", format: "pem" });
    let regeneratedKeyPem = null;
    let pending = null;

    const checkGroupAndType = (groupId, typeId) => {
        if (!isNullOr(groupId, DEFAULT_APPLICATION_GROUP)) return StatusCodes.BadInvalidArgument;
        if (!isNullOr(typeId, RSA_SHA256_APPLICATION_CERTIFICATE_TYPE) && !isNullOr(typeId, APPLICATION_CERTIFICATE_TYPE)) {
            return StatusCodes.BadInvalidArgument;
        }
        return null;
    };

    const methods = {
        CreateSigningRequest(inputs) {
            const [groupId, typeId, subjectName, regenerate] = inputs.map((v) => v.value);
            const refusal = checkGroupAndType(groupId, typeId);
            if (refusal) return { statusCode: refusal };
            if (opts.emptyCsr) {
                files.log(`CreateSigningRequest ${regenerate} empty`);
                return { statusCode: StatusCodes.Good, outputArguments: [{ dataType: DataType.ByteString, value: Buffer.alloc(0) }] };
            }
            const current = new crypto.X509Certificate(server.getCertificate());
            let keyPem = currentKeyPem;
            if (regenerate) {
                keyPem = openssl(["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"]).toString();
                regeneratedKeyPem = keyPem;
            }
            const keyFile = path.join(workDir, "csr-key.pem");
            fs.writeFileSync(keyFile, keyPem, { mode: 0o600 });
            const reqArgs = ["req", "-new", "-key", keyFile, "-subj", opensslSubject(subjectName || current.subject),
                "-outform", "DER"];
            const san = altNames(current);
            if (san) reqArgs.push("-addext", `subjectAltName=${san}`);
            let csr;
            try {
                csr = openssl(reqArgs);
            } catch (err) {
                process.stderr.write(`openssl req failed: ${err.stderr}\n`);
                return { statusCode: StatusCodes.BadInvalidArgument };
            } finally {
                fs.rmSync(keyFile, { force: true });
            }
            files.log(`CreateSigningRequest ${regenerate}`);
            return { statusCode: StatusCodes.Good, outputArguments: [{ dataType: DataType.ByteString, value: csr }] };
        },

        UpdateCertificate(inputs) {
            const [groupId, typeId, certificate, issuers, keyFormat, privateKey] = inputs.map((v) => v.value);
            const refusal = checkGroupAndType(groupId, typeId);
            if (refusal) return { statusCode: refusal };
            if (updateRefusal) {
                files.log(`UpdateCertificate ${updateRefusal}`);
                return { statusCode: StatusCodes[updateRefusal] || StatusCodes.BadInternalError };
            }
            const parsed = certificate && files.parseCertificate(certificate);
            if (!parsed) return { statusCode: StatusCodes.BadCertificateInvalid };
            for (const issuer of issuers || []) {
                if (!files.parseCertificate(issuer)) return { statusCode: StatusCodes.BadCertificateInvalid };
            }
            let keyPem;
            if (privateKey && privateKey.length > 0) {
                if (keyFormat !== "PEM") return { statusCode: StatusCodes.BadNotSupported };
                keyPem = privateKey.toString();
            } else {
                keyPem = regeneratedKeyPem || currentKeyPem;
            }
            let keyObject;
            try {
                keyObject = crypto.createPrivateKey(keyPem);
            } catch (err) {
                return { statusCode: StatusCodes.BadInvalidArgument };
            }
            if (!parsed.checkPrivateKey(keyObject)) return { statusCode: StatusCodes.BadSecurityChecksFailed };
            pending = { chain: [Buffer.from(certificate), ...(issuers || []).map((b) => Buffer.from(b))], keyPem, keyObject };
            files.log("UpdateCertificate");
            return { statusCode: StatusCodes.Good, outputArguments: [{ dataType: DataType.Boolean, value: true }] };
        },

        ApplyChanges() {
            if (applyRefusal) {
                files.log(`ApplyChanges ${applyRefusal}`);
                return { statusCode: StatusCodes[applyRefusal] || StatusCodes.BadInternalError };
            }
            files.log(`ApplyChanges ${pending ? "install" : "nothing"}`);
            if (pending) {
                const provider = new InMemoryCertificateKeyPairProvider(pending.chain, { hidden: pending.keyObject });
                server.setProvider(provider);
                for (const endpoint of server.endpoints) endpoint.setCertificateProvider(provider);
                currentKeyPem = pending.keyPem;
                regeneratedKeyPem = null;
                pending = null;
            }
            return { statusCode: StatusCodes.Good, outputArguments: [] };
        },

        GetRejectedList() {
            if (opts.rejectedList === "none") return { statusCode: StatusCodes.BadNotImplemented };
            if (opts.rejectedList === "no-output") return { statusCode: StatusCodes.Good, outputArguments: [] };
            if (opts.rejectedList === "string")
                return { statusCode: StatusCodes.Good, outputArguments: [{ dataType: DataType.String, value: "none" }] };
            const certificates = readDerFiles(path.join(pkiDir, "rejected"));
            return {
                statusCode: StatusCodes.Good,
                outputArguments: [{ dataType: DataType.ByteString, arrayType: VariantArrayType.Array, value: certificates }],
            };
        },
    };

    const serverConfiguration = addressSpace.findNode(ns0(12637));
    const typeMethodIds = { UpdateCertificate: 12616, CreateSigningRequest: 12731, ApplyChanges: 12734, GetRejectedList: 12775 };
    for (const [name, id] of Object.entries(typeMethodIds)) {
        const handler = (inputs, context, callback) => {
            const refusal = secureGuard(context);
            if (refusal) {
                files.log(`${name} refused`);
                callback(null, { statusCode: refusal });
                return;
            }
            let answer;
            try {
                answer = methods[name](inputs, context);
            } catch (err) {
                process.stderr.write(`${name} failed: ${err && err.stack}\n`);
                answer = { statusCode: StatusCodes.BadInternalError };
            }
            callback(null, answer);
        };
        addressSpace.findNode(ns0(id)).bindMethod(handler);
        const own = serverConfiguration.getMethodByName(name);
        if (own) own.bindMethod(handler);
    }
}

function command(_server, words) {
    if (words[0] !== "rejected-list" || words.length !== 2 || !current) return false;
    current.rejectedList = words[1];
    return true;
}

module.exports = { install, command };
