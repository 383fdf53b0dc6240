#!/usr/bin/env node
// Builds the test server's startup snapshot (see snapshot.js):
//
//   node build-snapshot.js <blob>
//
// Bundles snapshot.js with server.js and node-opcua into <blob>.bundle.js (a snapshot takes one
// script) and runs it under node --build-snapshot; <blob> is replaced only when that succeeded.
"use strict";

const fs = require("fs");
const path = require("path");
const crypto = require("crypto");
const { spawnSync } = require("child_process");

const here = __dirname;
const blob = path.resolve(process.argv[2] || "");
if (!process.argv[2]) {
    process.stderr.write("usage: node build-snapshot.js <blob>\n");
    process.exit(2);
}

// node_modules installed from an older lock (before setup.sh ran again) has no bundler: the
// servers start from their script then, never from an old blob.
let esbuild;
try {
    esbuild = require("esbuild");
} catch {
    fs.rmSync(blob, { force: true });
    process.stderr.write("build-snapshot: esbuild is not installed in tests/server/node_modules (scripts/setup.sh " +
        "installs it); the test servers start from their script\n");
    process.exit(0);
}

// The files a snapshot is made from (beside node_modules, which the locks stand for).
const SOURCES = ["server.js", "snapshot.js", "build-snapshot.js", "kestrova_types.xml", "package-lock.json",
    "node_modules/.package-lock.json"];

// The same digest as snapshot.js's sourceDigest(), taken before bundling.
function sourceDigest() {
    const hash = crypto.createHash("sha256");
    for (const file of SOURCES) {
        let bytes;
        try {
            bytes = fs.readFileSync(path.join(here, file));
        } catch {
            bytes = Buffer.from("(none)");
        }
        hash.update(`${file} ${bytes.length}\n`).update(bytes);
    }
    return hash.digest("hex");
}

// A module's own variable set from the clock or from Math.random when the module loads, e.g.
// "let next_subscriptionId = Math.ceil(Math.random() * 1000000);".
const DRAWN_AT_LOAD = /^(?:let|var) ([A-Za-z_$][\w$]*) = ([^;\n]*(?:Math\.random\(\)|Date\.now\(\)|hrtime\)\(\))[^;\n]*);$/gm;

// Bundled modules keep their own __dirname and __filename: node-opcua finds its nodesets through them.
// Variables a module draws from the clock or at random when it loads are drawn again when a server
// starts from the snapshot (snapshot.js runs globalThis.__kestrovaAtStart): else every server would
// start with the same subscription and item ids, and node-opcua's clock would count from the build.
const ownPaths = {
    name: "own-paths",
    setup(build) {
        build.onLoad({ filter: /\.[cm]?js$/ }, async (args) => {
            let text = await fs.promises.readFile(args.path, "utf8");
            const drawn = [...text.matchAll(DRAWN_AT_LOAD)].map((m) => `${m[1]} = ${m[2]};`);
            const hasPaths = /__dirname|__filename/.test(text);
            if (!hasPaths && drawn.length === 0) return undefined;
            if (drawn.length > 0) text += `\n;(globalThis.__kestrovaAtStart ||= []).push(() => { ${drawn.join(" ")} });\n`;
            if (!hasPaths) return { contents: text, loader: "js" };
            const names = `var __dirname = ${JSON.stringify(path.dirname(args.path))}, __filename = ${JSON.stringify(args.path)};`;
            // after a #! line, which has to stay first
            const at = text.startsWith("#!") ? text.indexOf("\n") + 1 : 0;
            return { contents: text.slice(0, at) + names + text.slice(at), loader: "js" };
        });
    },
};

async function build() {
    const digest = sourceDigest();
    const bundle = `${blob}.bundle.js`;
    const partial = `${blob}.partial`;
    fs.mkdirSync(path.dirname(blob), { recursive: true });
    await esbuild.build({
        entryPoints: [path.join(here, "snapshot.js")],
        bundle: true,
        platform: "node",
        target: `node${process.versions.node.split(".")[0]}`,
        outfile: bundle,
        // a lock the certificate manager loads only on demand, which its package does not install
        external: ["proper-lockfile"],
        define: { KESTROVA_SNAPSHOT_DIGEST: JSON.stringify(digest), KESTROVA_SNAPSHOT_SOURCES: JSON.stringify(SOURCES) },
        plugins: [ownPaths],
        // node-opcua and the request log go by constructor names, which bundling would rename
        keepNames: true,
        // node-opcua's log lines name their caller from the stack, which the snapshot builder cuts to nothing
        banner: { js: "Error.stackTraceLimit = 10;" },
        logLevel: "error",
    });
    fs.rmSync(partial, { force: true });
    const run = spawnSync(process.execPath, ["--snapshot-blob", partial, "--build-snapshot", bundle],
        { cwd: here, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: 300000 });
    if (run.status !== 0 || !fs.existsSync(partial)) {
        process.stderr.write(run.stdout + run.stderr);
        throw new Error(`node --build-snapshot failed (${run.error ? run.error.message : `exit ${run.status}`})`);
    }
    fs.renameSync(partial, blob);
}

build().catch((err) => {
    process.stderr.write(`build-snapshot: ${err && err.message ? err.message : err}\n`);
    process.exit(1);
});
