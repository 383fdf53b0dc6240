// Entry of the test server's startup snapshot, bundled and built by build-snapshot.js: node-opcua
// loaded and the base address space (standard nodeset and kestrova_types.xml) built once, at build
// time; a start from the snapshot only deserializes them and runs server.js's main.
//
//   node --snapshot-blob <blob> [node options] server.js --port <p> [options]
//
// A snapshot whose sources changed since it was built (server.js, this file, build-snapshot.js,
// kestrova_types.xml, the package locks) is not used: the start loads server.js from its file instead.
"use strict";

const v8 = require("v8");
const fs = require("fs");
const path = require("path");
const crypto = require("crypto");
const Module = require("module");
const server = require("./server.js");

// The packages the extensions load: they get the snapshot's modules rather than second copies from
// node_modules, whose classes would differ from the server's.
const shared = {
    "node-opcua": require("node-opcua"),
    "node-opcua-address-space": require("node-opcua-address-space"),
    "node-opcua-basic-types": require("node-opcua-basic-types"),
    "node-opcua-binary-stream": require("node-opcua-binary-stream"),
    "node-opcua-common": require("node-opcua-common"),
    "node-opcua-crypto": require("node-opcua-crypto"),
    "node-opcua-data-model": require("node-opcua-data-model"),
    "node-opcua-data-value": require("node-opcua-data-value"),
    "node-opcua-extension-object": require("node-opcua-extension-object"),
    "node-opcua-nodeid": require("node-opcua-nodeid"),
    "node-opcua-server": require("node-opcua-server"),
    "node-opcua-status-code": require("node-opcua-status-code"),
    "node-opcua-types": require("node-opcua-types"),
    "node-opcua-variant": require("node-opcua-variant"),
};

// The digest of the files the snapshot was built from; build-snapshot.js puts their list and their
// digest at build time into the bundle.
function sourceDigest() {
    const hash = crypto.createHash("sha256");
    for (const file of KESTROVA_SNAPSHOT_SOURCES) {
        let bytes;
        try {
            bytes = fs.readFileSync(path.join(__dirname, file));
        } catch {
            bytes = Buffer.from("(none)");
        }
        hash.update(`${file} ${bytes.length}\n`).update(bytes);
    }
    return hash.digest("hex");
}

function startFromSnapshot(baseAddressSpace) {
    // What the modules drew from the clock or at random while the snapshot was built (build-snapshot.js).
    for (const drawAgain of globalThis.__kestrovaAtStart || []) drawAgain();
    const serverFile = path.join(__dirname, "server.js");
    const requireFromServer = Module.createRequire(serverFile);
    // The extensions' require.main (some find node_modules through it) is the server script.
    const main = new Module(serverFile, null);
    main.filename = serverFile;
    main.paths = Module._nodeModulePaths(__dirname);
    main.loaded = true;
    process.mainModule = main;
    if (sourceDigest() !== KESTROVA_SNAPSHOT_DIGEST) {
        process.stderr.write("test server: the snapshot is older than its sources; loading server.js\n");
        requireFromServer(serverFile).run();
        return;
    }
    const byFile = new Map();
    for (const [name, exports] of Object.entries(shared)) byFile.set(requireFromServer.resolve(name), exports);
    const load = Module._load;
    Module._load = function (request, parent, isMain) {
        if (!Module.isBuiltin(request)) {
            let file;
            try {
                file = Module._resolveFilename(request, parent, isMain);
            } catch {
                file = undefined; // the load below reports it
            }
            if (byFile.has(file)) return byFile.get(file);
        }
        return load.apply(this, arguments);
    };
    server.run({ require: requireFromServer, baseAddressSpace });
}

if (!v8.startupSnapshot.isBuildingSnapshot()) throw new Error("snapshot.js only builds the snapshot (build-snapshot.js)");
server.buildBaseAddressSpace().then((baseAddressSpace) => {
    v8.startupSnapshot.setDeserializeMainFunction(() => startFromSnapshot(baseAddressSpace));
}).catch((err) => {
    process.stderr.write(`building the snapshot failed: ${err && err.stack ? err.stack : err}\n`);
    process.exit(1);
});
