// Test-server extension: the PubSub configuration file object (ns=1, GUID 22EF47E2-...) backed by
// a file on disk. Arguments (--extension-arg):
//   pubsub-file=<path>      the file behind the object (a temporary one when missing)
//   pubsub-fault=none       no file object at all
//   pubsub-fault=deny-name  reading the object's BrowseName is refused (BadUserAccessDenied)
//   pubsub-fault=close      Close after a write answers BadInternalError (the content stays)
//   pubsub-fault=first-open the first Open answers BadCommunicationError (a read cut by a dropped
//                           connection); later ones work
//   pubsub-fault=first-write the first Write answers BadInternalError (after its Open erased the
//                           file); later ones work
//   pubsub-fault=write      every Write answers BadInternalError
//   pubsub-fault=read-after-write  once a write was closed, Open for reading answers
//                           BadCommunicationError (a reload that fails)
// The command "reset [pubsub-file=<path>]" (stdin, see server.js) makes the server as it started, for
// another case of the same process: no open handles, the fault armed again, the call log empty, and
// the object backed by <path> when given.
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const serverDir = path.dirname(require.main.filename);
const { AttributeIds, DataValue, StatusCodes } = require(require.resolve("node-opcua", { paths: [serverDir] }));
const files = require(path.join(serverDir, "file_objects"));

const CONFIG_NODE = "g=22EF47E2-55FD-4FA1-9D09-3FA64DDD791A";

function parseArgs(args) {
    const opts = { file: null, fault: "" };
    for (const arg of args) {
        const eq = arg.indexOf("=");
        const key = eq < 0 ? arg : arg.slice(0, eq);
        const value = eq < 0 ? "" : arg.slice(eq + 1);
        if (key === "pubsub-file") opts.file = value;
        else if (key === "pubsub-fault") opts.fault = value;
    }
    return opts;
}

class CloseFailsAfterWrite extends files.DiskFile {
    Close(args) {
        const h = this.handle(args);
        const writing = h && (h.mode & 2);
        const answer = super.Close(args);
        if (writing && answer.statusCode === StatusCodes.Good) return { statusCode: StatusCodes.BadInternalError, outputArguments: [] };
        return answer;
    }
}

class FirstOpenFails extends files.DiskFile {
    Open(args) {
        if (!this.failed) {
            this.failed = true;
            return { statusCode: StatusCodes.BadCommunicationError, outputArguments: [] };
        }
        return super.Open(args);
    }
}

class WriteFails extends files.DiskFile {
    constructor(name, file, always) {
        super(name, file);
        this.always = always;
    }
    Write(args) {
        if (this.always || !this.failed) {
            this.failed = true;
            return { statusCode: StatusCodes.BadInternalError, outputArguments: [] };
        }
        return super.Write(args);
    }
}

class ReadFailsAfterWrite extends files.DiskFile {
    Close(args) {
        const h = this.handle(args);
        const writing = h && (h.mode & 2);
        const answer = super.Close(args);
        if (writing && answer.statusCode === StatusCodes.Good) this.written = true;
        return answer;
    }
    Open(args) {
        if (this.written && (args[0].value & 2) === 0) return { statusCode: StatusCodes.BadCommunicationError, outputArguments: [] };
        return super.Open(args);
    }
}

let handler = null;

function command(server, words) {
    if (words[0] !== "reset") return false;
    files.callLog.length = 0;
    if (handler) {
        handler.handles.clear();
        handler.nextHandle = 1;
        handler.failed = false;
        handler.written = false;
        for (const word of words.slice(1)) {
            if (word.startsWith("pubsub-file=")) handler.filePath = word.slice("pubsub-file=".length);
        }
        if (!fs.existsSync(handler.filePath)) fs.writeFileSync(handler.filePath, Buffer.alloc(0));
    }
    return true;
}

function install(server, args) {
    const opts = parseArgs(args);
    if (opts.fault === "none") return;
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const file = opts.file || path.join(fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-pubsub-")), "config.uabinary");
    if (!fs.existsSync(file)) fs.writeFileSync(file, Buffer.alloc(0));
    const node = addressSpace.findObjectType("FileType").instantiate({
        browseName: "PubSubConfiguration", nodeId: CONFIG_NODE, organizedBy: addressSpace.rootFolder.objects,
    });
    handler = opts.fault === "close" ? new CloseFailsAfterWrite("PubSubConfiguration", file)
                  : opts.fault === "first-open" ? new FirstOpenFails("PubSubConfiguration", file)
                  : opts.fault === "first-write" ? new WriteFails("PubSubConfiguration", file, false)
                  : opts.fault === "write" ? new WriteFails("PubSubConfiguration", file, true)
                  : opts.fault === "read-after-write" ? new ReadFailsAfterWrite("PubSubConfiguration", file)
                                                : new files.DiskFile("PubSubConfiguration", file);
    files.registerFileObject(node, handler);
    if (opts.fault === "deny-name") {
        const readAttribute = node.readAttribute.bind(node);
        node.readAttribute = (context, attributeId, ...rest) => {
            if (attributeId === AttributeIds.BrowseName) return new DataValue({ statusCode: StatusCodes.BadUserAccessDenied });
            return readAttribute(context, attributeId, ...rest);
        };
    }
}

module.exports = { install, command };
