// FileType and TrustListType objects for the test servers: the methods of both types are bound
// once on their type declarations (so that a client may call the type's method ids on any
// instance) and on each registered instance, and dispatched to the handler registered for the
// called object.
//
// A handler is one of the classes below: DiskFile (a real file), TrustListFile (a trust list kept
// in memory, encoded as TrustListDataType) or a subclass that misbehaves on purpose.
"use strict";

const crypto = require("crypto");
const fs = require("fs");
const { Variant, DataType, VariantArrayType, StatusCodes, NodeId } = require("node-opcua");
const { TrustListDataType } = require("node-opcua-types");
const { BinaryStream } = require("node-opcua-binary-stream");

// Method ids of FileType and TrustListType (namespace 0).
const FILE_METHODS = { Open: 11580, Close: 11583, Read: 11585, Write: 11588, GetPosition: 11590, SetPosition: 11593 };
const TRUST_LIST_METHODS = { OpenWithMasks: 12543, CloseAndUpdate: 12546, AddCertificate: 12548, RemoveCertificate: 12550 };

const MODE_READ = 1;
const MODE_WRITE = 2;
const MODE_ERASE = 4;
const MODE_APPEND = 8;

// Every method call on a registered object, "<Method> <object> <details>", for the tests.
const callLog = [];

function log(text) {
    callLog.push(text);
    if (callLog.length > 10000) callLog.shift();
}

function result(statusCode, outputs) {
    return { statusCode, outputArguments: outputs || [] };
}

function uint32(value) {
    return { dataType: DataType.UInt32, value };
}

// Every file object of the process, for the count of open handles (state_report.js).
const allFiles = new Set();

function openHandleCount() {
    let count = 0;
    for (const file of allFiles) count += file.handles.size;
    return count;
}

// Common bookkeeping of open handles.
class FileHandler {
    constructor(name) {
        this.name = name;
        this.handles = new Map();
        allFiles.add(this);
        this.nextHandle = 1;
        // (context, methodName) -> StatusCode to refuse the call, or null
        this.guard = null;
    }

    isWriting() {
        for (const h of this.handles.values()) if (h.mode & MODE_WRITE) return true;
        return false;
    }

    handle(args) {
        return this.handles.get(args[0].value);
    }

    newHandle(state) {
        const id = this.nextHandle++;
        this.handles.set(id, state);
        return id;
    }

    Close(args) {
        const id = args[0].value;
        if (!this.handles.delete(id)) return result(StatusCodes.BadInvalidArgument);
        log(`Close ${this.name} ${id}`);
        return result(StatusCodes.Good);
    }

    GetPosition(args) {
        const h = this.handle(args);
        if (!h) return result(StatusCodes.BadInvalidArgument);
        return result(StatusCodes.Good, [{ dataType: DataType.UInt64, arrayType: VariantArrayType.Scalar, value: [0, h.position] }]);
    }

    SetPosition(args) {
        const h = this.handle(args);
        if (!h) return result(StatusCodes.BadInvalidArgument);
        const position = args[1].value;
        h.position = Array.isArray(position) ? position[0] * 0x100000000 + position[1] : Number(position);
        return result(StatusCodes.Good);
    }
}

// A file on disk. Writing needs the only open handle; reads see the file as it is now.
class DiskFile extends FileHandler {
    constructor(name, filePath, options = {}) {
        super(name);
        this.filePath = filePath;
        this.writable = options.writable !== false;
    }

    content() {
        try {
            return fs.readFileSync(this.filePath);
        } catch (err) {
            return Buffer.alloc(0);
        }
    }

    // Up to length bytes from the position; fewer at the end of the file.
    readAt(position, length) {
        let fd;
        try {
            fd = fs.openSync(this.filePath, "r");
        } catch (err) {
            return Buffer.alloc(0);
        }
        try {
            const size = fs.fstatSync(fd).size;
            const count = Math.max(0, Math.min(length, size - position));
            const data = Buffer.alloc(count);
            let done = 0;
            while (done < count) {
                const n = fs.readSync(fd, data, done, count - done, position + done);
                if (n <= 0) break;
                done += n;
            }
            return data.subarray(0, done);
        } finally {
            fs.closeSync(fd);
        }
    }

    Open(args) {
        const mode = args[0].value;
        log(`Open ${this.name} ${mode}`);
        if ((mode & ~0x0f) !== 0 || (mode & (MODE_READ | MODE_WRITE)) === 0 ||
            ((mode & (MODE_ERASE | MODE_APPEND)) !== 0 && (mode & MODE_WRITE) === 0)) {
            return result(StatusCodes.BadInvalidArgument);
        }
        if ((mode & MODE_WRITE) !== 0 && !this.writable) return result(StatusCodes.BadNotWritable);
        if ((mode & MODE_WRITE) !== 0 ? this.handles.size > 0 : this.isWriting()) {
            return result(StatusCodes.BadInvalidState);
        }
        if (mode & MODE_ERASE) fs.writeFileSync(this.filePath, Buffer.alloc(0));
        const position = (mode & MODE_APPEND) ? this.content().length : 0;
        return result(StatusCodes.Good, [uint32(this.newHandle({ mode, position }))]);
    }

    Read(args) {
        const h = this.handle(args);
        const length = args[1].value;
        if (!h || length < 0) return result(StatusCodes.BadInvalidArgument);
        if ((h.mode & MODE_READ) === 0) return result(StatusCodes.BadInvalidState);
        const data = this.readAt(h.position, length);
        h.position += data.length;
        log(`Read ${this.name} ${length} ${data.length}`);
        return result(StatusCodes.Good, [{ dataType: DataType.ByteString, value: Buffer.from(data) }]);
    }

    Write(args) {
        const h = this.handle(args);
        if (!h) return result(StatusCodes.BadInvalidArgument);
        if ((h.mode & MODE_WRITE) === 0) return result(StatusCodes.BadInvalidState);
        const data = args[1].value || Buffer.alloc(0);
        // In place at the position (a gap after the end reads as zeros), without reading the file.
        const fd = fs.openSync(this.filePath, fs.existsSync(this.filePath) ? "r+" : "w+");
        try {
            fs.writeSync(fd, data, 0, data.length, h.position);
        } finally {
            fs.closeSync(fd);
        }
        h.position += data.length;
        log(`Write ${this.name} ${data.length}`);
        return result(StatusCodes.Good);
    }
}

// DiskFile whose Read or Open answers break the method's definition.
class FaultyFile extends DiskFile {
    constructor(name, filePath, fault) {
        super(name, filePath);
        this.fault = fault;
    }

    Open(args) {
        const answer = super.Open(args);
        if (answer.statusCode !== StatusCodes.Good) return answer;
        if (this.fault === "open-two-outputs") answer.outputArguments.push(uint32(99));
        if (this.fault === "open-no-output") answer.outputArguments = [];
        if (this.fault === "open-uncertain") {
            this.handles.clear();
            answer.statusCode = StatusCodes.UncertainNotAllNodesAvailable;
        }
        if (this.fault === "open-string-handle") {
            answer.outputArguments = [{ dataType: DataType.String, value: "not a handle" }];
        }
        return answer;
    }

    Read(args) {
        const answer = super.Read(args);
        if (answer.statusCode !== StatusCodes.Good) return answer;
        if (this.fault === "read-int32") answer.outputArguments = [{ dataType: DataType.Int32, value: 5 }];
        if (this.fault === "read-array") {
            answer.outputArguments = [{ dataType: DataType.ByteString, arrayType: VariantArrayType.Array, value: [Buffer.from("ab")] }];
        }
        if (this.fault === "read-two-outputs") answer.outputArguments.push(uint32(1));
        return answer;
    }
}

function sha1Hex(der) {
    return crypto.createHash("sha1").update(der).digest("hex").toUpperCase();
}

// Parses a DER certificate; null when it is none.
function parseCertificate(der) {
    try {
        return new crypto.X509Certificate(der);
    } catch (err) {
        return null;
    }
}

// A trust list in memory. Reading opens a snapshot of the encoded list; writing collects the
// body, which CloseAndUpdate decodes and applies.
class TrustListFile extends FileHandler {
    constructor(name, lists = {}) {
        super(name);
        this.lists = {
            trustedCertificates: lists.trustedCertificates || [],
            trustedCrls: lists.trustedCrls || [],
            issuerCertificates: lists.issuerCertificates || [],
            issuerCrls: lists.issuerCrls || [],
        };
        this.applyChangesRequired = true;
        // called with the lists after a successful CloseAndUpdate, AddCertificate or RemoveCertificate
        this.onChange = null;
    }

    encode(masks) {
        const value = new TrustListDataType({
            specifiedLists: masks & 0x0f,
            trustedCertificates: (masks & 1) ? this.lists.trustedCertificates : [],
            trustedCrls: (masks & 2) ? this.lists.trustedCrls : [],
            issuerCertificates: (masks & 4) ? this.lists.issuerCertificates : [],
            issuerCrls: (masks & 8) ? this.lists.issuerCrls : [],
        });
        const stream = new BinaryStream(value.binaryStoreSize());
        value.encode(stream);
        return stream.buffer;
    }

    // The bytes a reader of this handle sees.
    snapshot(masks) {
        return this.encode(masks);
    }

    openForReading(masks) {
        if (this.isWriting()) return result(StatusCodes.BadInvalidState);
        const id = this.newHandle({ mode: MODE_READ, position: 0, data: this.snapshot(masks) });
        return result(StatusCodes.Good, [uint32(id)]);
    }

    Open(args) {
        const mode = args[0].value;
        log(`Open ${this.name} ${mode}`);
        if (mode === MODE_READ) return this.openForReading(0x0f);
        if (mode !== (MODE_WRITE | MODE_ERASE)) return result(StatusCodes.BadInvalidArgument);
        if (this.handles.size > 0) return result(StatusCodes.BadInvalidState);
        const id = this.newHandle({ mode, position: 0, chunks: [] });
        return result(StatusCodes.Good, [uint32(id)]);
    }

    OpenWithMasks(args) {
        const masks = args[0].value;
        log(`OpenWithMasks ${this.name} ${masks}`);
        return this.openForReading(masks);
    }

    Read(args) {
        const h = this.handle(args);
        const length = args[1].value;
        if (!h || length < 0) return result(StatusCodes.BadInvalidArgument);
        if (h.mode !== MODE_READ) return result(StatusCodes.BadInvalidState);
        const data = h.data.subarray(h.position, h.position + length);
        h.position += data.length;
        log(`Read ${this.name} ${length} ${data.length}`);
        return result(StatusCodes.Good, [{ dataType: DataType.ByteString, value: Buffer.from(data) }]);
    }

    Write(args) {
        const h = this.handle(args);
        if (!h) return result(StatusCodes.BadInvalidArgument);
        if (h.mode === MODE_READ) return result(StatusCodes.BadInvalidState);
        const data = args[1].value || Buffer.alloc(0);
        h.chunks.push(Buffer.from(data));
        log(`Write ${this.name} ${data.length}`);
        return result(StatusCodes.Good);
    }

    CloseAndUpdate(args) {
        const id = args[0].value;
        const h = this.handles.get(id);
        if (!h) return result(StatusCodes.BadInvalidArgument);
        if (h.mode === MODE_READ) return result(StatusCodes.BadInvalidState);
        this.handles.delete(id);
        log(`CloseAndUpdate ${this.name} ${id}`);
        let value;
        try {
            value = new TrustListDataType();
            value.decode(new BinaryStream(Buffer.concat(h.chunks)));
        } catch (err) {
            return result(StatusCodes.BadTypeMismatch);
        }
        for (const der of [...(value.trustedCertificates || []), ...(value.issuerCertificates || [])]) {
            if (!parseCertificate(der)) return result(StatusCodes.BadCertificateInvalid);
        }
        const names = ["trustedCertificates", "trustedCrls", "issuerCertificates", "issuerCrls"];
        names.forEach((field, bit) => {
            if (value.specifiedLists & (1 << bit)) this.lists[field] = (value[field] || []).map((b) => Buffer.from(b));
        });
        if (this.onChange) this.onChange(this.lists);
        return result(StatusCodes.Good, [{ dataType: DataType.Boolean, value: this.applyChangesRequired }]);
    }

    AddCertificate(args) {
        const der = args[0].value;
        const trusted = args[1].value;
        log(`AddCertificate ${this.name} ${trusted}`);
        if (this.handles.size > 0) return result(StatusCodes.BadInvalidState);
        if (!der || !parseCertificate(der)) return result(StatusCodes.BadCertificateInvalid);
        const list = trusted ? this.lists.trustedCertificates : this.lists.issuerCertificates;
        if (!list.some((c) => c.equals(der))) list.push(Buffer.from(der));
        if (this.onChange) this.onChange(this.lists);
        return result(StatusCodes.Good);
    }

    RemoveCertificate(args) {
        const thumbprint = String(args[0].value || "").toUpperCase();
        const trusted = args[1].value;
        log(`RemoveCertificate ${this.name} ${trusted}`);
        if (this.handles.size > 0) return result(StatusCodes.BadInvalidState);
        const field = trusted ? "trustedCertificates" : "issuerCertificates";
        const before = this.lists[field].length;
        this.lists[field] = this.lists[field].filter((c) => sha1Hex(c) !== thumbprint);
        if (this.lists[field].length === before) return result(StatusCodes.BadInvalidArgument);
        if (this.onChange) this.onChange(this.lists);
        return result(StatusCodes.Good);
    }
}

// Trust lists whose file content or write path is broken on purpose.
class FaultyTrustList extends TrustListFile {
    constructor(name, fault) {
        super(name);
        this.fault = fault;
        this.writes = 0;
    }

    snapshot(masks) {
        if (this.fault === "empty") return Buffer.alloc(0);
        if (this.fault === "garbage") return Buffer.from([1, 2, 3]);
        if (this.fault === "null-arrays") {
            // SpecifiedLists 15 and four null arrays (length -1), the other encoding of empty lists
            const bytes = Buffer.alloc(20, 0xff);
            bytes.writeUInt32LE(15, 0);
            return bytes;
        }
        return super.snapshot(masks);
    }

    Read(args) {
        if (this.fault !== "endless") return super.Read(args);
        const h = this.handle(args);
        if (!h) return result(StatusCodes.BadInvalidArgument);
        const length = Math.min(args[1].value, 16 * 1024 * 1024);
        log(`Read ${this.name} ${args[1].value} ${length}`);
        return result(StatusCodes.Good, [{ dataType: DataType.ByteString, value: Buffer.alloc(length, 0x41) }]);
    }

    Write(args) {
        if (this.fault === "second-write-fails" && ++this.writes === 2) {
            log(`Write ${this.name} failed`);
            return result(StatusCodes.BadResourceUnavailable);
        }
        return super.Write(args);
    }
}

const handlers = new Map();
const boundAddressSpaces = new WeakSet();

function dispatch(methodName) {
    return (inputArguments, context, callback) => {
        const object = context.object;
        const handler = object && handlers.get(object.nodeId.toString());
        if (!handler || typeof handler[methodName] !== "function") {
            callback(null, { statusCode: StatusCodes.BadNotImplemented });
            return;
        }
        const refusal = handler.guard ? handler.guard(context, methodName) : null;
        if (refusal) {
            log(`${methodName} ${handler.name} refused`);
            callback(null, { statusCode: refusal });
            return;
        }
        let answer;
        try {
            answer = handler[methodName](inputArguments, context);
        } catch (err) {
            process.stderr.write(`${methodName} on ${handler.name} failed: ${err && err.stack}\n`);
            answer = result(StatusCodes.BadInternalError);
        }
        callback(null, answer);
    };
}

function bindTypeMethods(addressSpace) {
    if (boundAddressSpaces.has(addressSpace)) return;
    boundAddressSpaces.add(addressSpace);
    for (const [name, id] of Object.entries({ ...FILE_METHODS, ...TRUST_LIST_METHODS })) {
        const method = addressSpace.findNode(new NodeId(NodeId.NodeIdType.NUMERIC, id, 0));
        if (!method) throw new Error(`method i=${id} missing`);
        method.bindMethod(dispatch(name));
    }
}

// Serves the object's methods with the handler: the type's method ids and the object's own
// method components of the same names.
function registerFileObject(node, handler) {
    bindTypeMethods(node.addressSpace);
    handlers.set(node.nodeId.toString(), handler);
    for (const method of node.getMethods()) {
        const name = method.browseName.name;
        if (FILE_METHODS[name] || TRUST_LIST_METHODS[name]) method.bindMethod(dispatch(name));
    }
    updateProperties(node, handler);
}

// Keeps OpenCount (and Size of disk files) readable.
function updateProperties(node, handler) {
    const openCount = node.getChildByName("OpenCount");
    if (openCount) {
        openCount.bindVariable({ get: () => new Variant({ dataType: DataType.UInt16, value: handler.handles.size }) }, true);
    }
    const size = node.getChildByName("Size");
    if (size) {
        size.bindVariable({
            get: () => new Variant({
                dataType: DataType.UInt64,
                arrayType: VariantArrayType.Scalar,
                value: [0, handler instanceof DiskFile ? handler.content().length : handler.encode(0x0f).length],
            }),
        }, true);
    }
}

module.exports = {
    openHandleCount,
    FileHandler,
    DiskFile,
    FaultyFile,
    TrustListFile,
    FaultyTrustList,
    registerFileObject,
    parseCertificate,
    sha1Hex,
    callLog,
    log,
};
