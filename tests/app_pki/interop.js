// Interop peer of the application PKI tests, over node-opcua from tests/server/node_modules.
//
//   node interop.js server --port <p> --pki <dir> --server-cert-out <der>
//       A server with Basic256Sha256 SignAndEncrypt only, that trusts no client certificate by itself.
//       Prints "READY <url>"; a line "trust <der file>" on stdin adds that certificate to its trusted
//       list and is answered with "TRUSTED"; it stops when stdin closes.
//   node interop.js client --url <url> --cert <pem> --key <pem> --uri <application uri> --pki <dir>
//       Connects with that certificate and key (Basic256Sha256 SignAndEncrypt), reads the server's
//       state and prints "CONNECTED <state>" (exit 0) or "REFUSED <reason>" (exit 1).
"use strict";
const path = require("path");
const fs = require("fs");
const readline = require("readline");
const modules = path.join(__dirname, "..", "server", "node_modules");
const opcua = require(path.join(modules, "node-opcua"));
const { OPCUACertificateManager } = require(path.join(modules, "node-opcua-certificate-manager"));

function option(name) {
    const i = process.argv.indexOf(name);
    if (i < 0 || i + 1 >= process.argv.length) throw new Error(`missing ${name}`);
    return process.argv[i + 1];
}

async function server() {
    const pki = option("--pki");
    const serverCertificateManager = new OPCUACertificateManager({
        rootFolder: pki,
        automaticallyAcceptUnknownCertificate: false,
    });
    await serverCertificateManager.initialize();
    const server = new opcua.OPCUAServer({
        port: parseInt(option("--port"), 10),
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        resourcePath: "/interop",
        serverCertificateManager,
        securityPolicies: [opcua.SecurityPolicy.Basic256Sha256],
        securityModes: [opcua.MessageSecurityMode.SignAndEncrypt],
        allowAnonymous: true,
        serverInfo: { applicationUri: "urn:kestrova:interop", productUri: "urn:kestrova:interop" },
    });
    await server.initialize();
    await server.start();
    fs.writeFileSync(option("--server-cert-out"), server.getCertificate());
    process.stdout.write(`READY ${server.getEndpointUrl()}\n`);
    const lines = readline.createInterface({ input: process.stdin });
    lines.on("line", async (line) => {
        const [command, file] = line.trim().split(/\s+/, 2);
        if (command === "trust") {
            await serverCertificateManager.trustCertificate(fs.readFileSync(file));
            process.stdout.write("TRUSTED\n");
        }
    });
    lines.on("close", async () => {
        await server.shutdown(0);
        process.exit(0);
    });
}

async function client() {
    const clientCertificateManager = new OPCUACertificateManager({
        rootFolder: option("--pki"),
        automaticallyAcceptUnknownCertificate: true,
    });
    await clientCertificateManager.initialize();
    const client = opcua.OPCUAClient.create({
        applicationName: "Kestrova interop",
        applicationUri: option("--uri"),
        securityMode: opcua.MessageSecurityMode.SignAndEncrypt,
        securityPolicy: opcua.SecurityPolicy.Basic256Sha256,
        certificateFile: option("--cert"),
        privateKeyFile: option("--key"),
        clientCertificateManager,
        endpointMustExist: false,
        connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
        requestedSessionTimeout: 10000,
    });
    try {
        await client.connect(option("--url"));
        const session = await client.createSession();
        const value = await session.read({ nodeId: "ns=0;i=2259", attributeId: opcua.AttributeIds.Value });
        process.stdout.write(`CONNECTED ${value.value.value}\n`);
        await session.close();
        await client.disconnect();
        process.exit(0);
    } catch (error) {
        process.stdout.write(`REFUSED ${error.message.split("\n")[0]}\n`);
        try {
            await client.disconnect();
        } catch (e) {
            // already down
        }
        process.exit(1);
    }
}

const mode = process.argv[2];
(mode === "server" ? server() : client()).catch((error) => {
    process.stdout.write(`ERROR ${error.message}\n`);
    process.exit(2);
});
