#!/usr/bin/env node
// A local discovery server with two registered servers, for the discovery tree tests.
//
//   node lds.js --port <p> [--unreachable-host]
//
// Starts the discovery server on <p> (resource path /lds) and two small servers on free loopback
// ports, "Kestrova Registered A" and "Kestrova Registered B", that register themselves with it.
// --unreachable-host: B names itself "kestrova-unreachable.invalid" in its URLs (it still listens on
// the loopback address), so its registered discovery URL cannot be reached as given.
// Prints "READY <discovery server url>" once both are registered; stops on SIGTERM/SIGINT or when
// stdin closes. Arguments that are not options are ignored.
"use strict";

const net = require("net");
const os = require("os");
const path = require("path");
const { OPCUAServer, OPCUACertificateManager, RegisterServerMethod } = require("node-opcua");
const { OPCUADiscoveryServer } = require("node-opcua-server-discovery");

const HOST = "127.0.0.1";

function parseArgs(argv) {
    const opts = { port: 0, unreachableHost: false };
    for (let i = 2; i < argv.length; i++) {
        if (argv[i] === "--port") opts.port = parseInt(argv[++i], 10);
        else if (argv[i] === "--unreachable-host") opts.unreachableHost = true;
    }
    if (!opts.port) throw new Error("--port <p> is required");
    return opts;
}

function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.on("error", reject);
        probe.listen(0, HOST, () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

function certificateManager(name) {
    return new OPCUACertificateManager({
        rootFolder: path.join(os.tmpdir(), `kestrova-lds-${name}-pki-${process.getuid ? process.getuid() : 0}`),
        automaticallyAcceptUnknownCertificate: true,
    });
}

async function registeredServer(letter, ldsUrl, hostname) {
    const server = new OPCUAServer({
        port: await freePort(),
        host: HOST,
        hostname,
        resourcePath: `/registered${letter}`,
        serverCertificateManager: certificateManager(`server${letter}`),
        allowAnonymous: true,
        registerServerMethod: RegisterServerMethod.LDS,
        discoveryServerEndpointUrl: ldsUrl,
        serverInfo: {
            applicationUri: `urn:kestrova:registered:${letter}`,
            productUri: "urn:kestrova:registered",
            applicationName: { text: `Kestrova Registered ${letter}`, locale: "en" },
        },
    });
    const registered = new Promise((resolve) => server.once("serverRegistered", resolve));
    await server.start();
    await registered;
    return server;
}

async function main() {
    const { port, unreachableHost } = parseArgs(process.argv);
    const lds = new OPCUADiscoveryServer({
        port,
        host: HOST,
        hostname: HOST,
        serverCertificateManager: certificateManager("lds"),
        automaticallyAcceptUnknownCertificate: true,
        serverInfo: {
            applicationUri: "urn:kestrova:lds",
            productUri: "urn:kestrova:lds",
            applicationName: { text: "Kestrova LDS", locale: "en" },
        },
    });
    await lds.start();
    const ldsUrl = lds.getEndpointUrl();
    const servers = [
        await registeredServer("A", ldsUrl, HOST),
        await registeredServer("B", ldsUrl, unreachableHost ? "kestrova-unreachable.invalid" : HOST),
    ];
    process.stdout.write(`READY ${ldsUrl}\n`);

    let stopping = false;
    const stop = async () => {
        if (stopping) return;
        stopping = true;
        try {
            for (const server of servers) await server.shutdown(0);
            await lds.shutdown();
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
    process.stderr.write(`lds failed: ${err && err.stack ? err.stack : err}\n`);
    process.exit(1);
});
