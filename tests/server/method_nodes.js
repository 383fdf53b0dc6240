// Test server extension of the method dialog, the file transfer and the image viewer (loaded with
// --extension). Nodes in the server's own namespace:
//   s=Calls                        object carrying the methods:
//     .Typed(Count Int32, Label String, State ServerState, Access AccessLevelType, Span Range,
//            Triple Double[3] with ArrayDimensions [3], List Int32[] without ArrayDimensions,
//            Any BaseDataType) -> (Sum Double, Echo String)
//                                  Sum = Count + the sum of Triple and List; Echo = "<Label>/<State>/
//                                  <Access>/<Span.low>..<Span.high>/<Any as text>"
//     .NoArgs()                    counts its calls in s=Calls.NoArgsCount
//     .OnlyOutputs() -> (Answer Int32 = 42, Text String = "forty-two")
//     .Reject(A Int32, B Int32, C Int32): BadInvalidArgument with the argument results Good,
//                                  BadTypeMismatch, Good and a diagnostic info for B
//     .Echo(Flag Boolean, When DateTime, Node NodeId, Text LocalizedText, Id Guid, Bytes ByteString,
//           Code StatusCode, Name QualifiedName) -> the same values as outputs of the same types
//     .Short() -> declares (X Int32, Y Int32, Z Int32) and returns only X = 1, Y = 2
//     .NoDescription()             a method without Description
//     .AnyOutput(Which Int32) -> (Value BaseDataType): Which 0 Double 1.5, 1 String "text",
//                                  2 Boolean true, 3 LocalizedText "en" "hello", 4 ByteString 0x01 0xff
//     .MixedOutput(Which Int32) -> (Text String, Flag Boolean, When DateTime): Which 0 the declared
//                                  types ("ok", true, 2024-05-01T12:00:00Z), else Int32 7, String "no", Double 2.5
//     .GapIn(A Int32, <a Range>, C String), .GapOut() -> (X Int32 = 1, <a Range>, Z String):
//                                  argument lists whose middle element is no Argument; GapOut
//                                  answers three values (1, 2, "three")
//   s=Calls.NoArgsCount            UInt32, calls of NoArgs so far
//   s=Files                        folder of file objects over <files-dir> (extension argument
//                                  methods-files=<dir>, default a new folder in the temp dir):
//     .Plain                       FileType over plain.bin
//     .CloseFails                  FileType over closefails.bin whose Close is refused
//                                  (BadInternalError; the handle is released all the same)
//     .ReadFails                   FileType over readfails.bin whose second Read is refused
//     .Temp                        TemporaryFileTransferType; GenerateFileForRead hands out the
//                                  committed content (initially "temporary content"),
//                                  GenerateFileForWrite a new empty buffer that CloseAndCommit makes
//                                  the committed content; Close of a generated handle discards it
//     .TempWriteFails              the same, but every Write after the first is refused
//     .TempGenerateFails           the same, but GenerateFileForWrite is refused (BadResourceUnavailable)
//     .TempAsync                   the same, but GenerateFileForRead and CloseAndCommit return a
//                                  completion state machine (s=Files.TempAsync)
//     .TempCommitted               ByteString: the committed content of .Temp, for the tests
//   s=Images                       folder:
//     .Png                         ImagePNG, a new 160x120 PNG frame every 200 ms (its colour cycles)
//     .NotImage                    ByteString "no image here"
//     .Array                       ImagePNG array (ValueRank 1) of two frames
//     .Text                        String "not an image"
// The server's MaxByteStringLength is set with the extension argument max-byte-string-length=<n>.
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const zlib = require("zlib");
const {
    Variant, DataType, VariantArrayType, StatusCodes, NodeId, DiagnosticInfo, Argument, Range,
} = require(require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));
const files = require("./file_objects");

function ns0(id) {
    return new NodeId(NodeId.NodeIdType.NUMERIC, id, 0);
}

function parseArgs(args) {
    const opts = { filesDir: null, maxByteStringLength: 0 };
    for (const arg of args) {
        const eq = arg.indexOf("=");
        const key = eq < 0 ? arg : arg.slice(0, eq);
        const value = eq < 0 ? "" : arg.slice(eq + 1);
        if (key === "methods-files") opts.filesDir = value;
        else if (key === "max-byte-string-length") opts.maxByteStringLength = Number(value);
    }
    return opts;
}

// ------------------------------------------------------------------ PNG frames

const CRC_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
        let c = n;
        for (let k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        table[n] = c >>> 0;
    }
    return table;
})();

function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
}

// An RGB PNG of width x height: a diagonal gradient tinted by the frame number.
function pngFrame(frame, width = 160, height = 120) {
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header[8] = 8;   // bit depth
    header[9] = 2;   // RGB
    const raw = Buffer.alloc(height * (1 + width * 3));
    let o = 0;
    for (let y = 0; y < height; y++) {
        raw[o++] = 0;    // no filter
        for (let x = 0; x < width; x++) {
            raw[o++] = (frame * 40 + x * 2) & 0xff;
            raw[o++] = (y * 2) & 0xff;
            raw[o++] = (frame * 17) & 0xff;
        }
    }
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk("IHDR", header), chunk("IDAT", zlib.deflateSync(raw)), chunk("IEND", Buffer.alloc(0)),
    ]);
}

// ------------------------------------------------------------------ files

// DiskFile whose Close or second Read is refused.
class BrokenFile extends files.DiskFile {
    constructor(name, filePath, fault) {
        super(name, filePath);
        this.fault = fault;
        this.reads = 0;
    }

    Open(args) {
        this.reads = 0;
        return super.Open(args);
    }

    Read(args) {
        if (this.fault === "read" && ++this.reads === 2) {
            files.log(`Read ${this.name} refused`);
            return { statusCode: StatusCodes.BadDeviceFailure, outputArguments: [] };
        }
        return super.Read(args);
    }

    Close(args) {
        const answer = super.Close(args);
        if (this.fault === "close" && answer.statusCode === StatusCodes.Good) {
            return { statusCode: StatusCodes.BadInternalError, outputArguments: [] };
        }
        return answer;
    }
}

// The file below a temporary transfer object: generated handles, each with its own buffer.
class TemporaryFile extends files.FileHandler {
    constructor(name, fault) {
        super(name);
        this.fault = fault;
        this.committed = Buffer.from("temporary content");
    }

    // Size of the file object: the committed content.
    encode() {
        return this.committed;
    }

    generate(forWrite) {
        const state = forWrite
            ? { mode: 2, position: 0, chunks: [], writes: 0 }
            : { mode: 1, position: 0, data: Buffer.from(this.committed) };
        return this.newHandle(state);
    }

    Read(args) {
        const h = this.handle(args);
        const length = args[1].value;
        if (!h || length < 0) return { statusCode: StatusCodes.BadInvalidArgument, outputArguments: [] };
        if (h.mode !== 1) return { statusCode: StatusCodes.BadInvalidState, outputArguments: [] };
        const data = h.data.subarray(h.position, h.position + length);
        h.position += data.length;
        files.log(`Read ${this.name} ${length} ${data.length}`);
        return { statusCode: StatusCodes.Good, outputArguments: [{ dataType: DataType.ByteString, value: Buffer.from(data) }] };
    }

    Write(args) {
        const h = this.handle(args);
        if (!h) return { statusCode: StatusCodes.BadInvalidArgument, outputArguments: [] };
        if (h.mode !== 2) return { statusCode: StatusCodes.BadInvalidState, outputArguments: [] };
        if (this.fault === "write" && ++h.writes >= 2) {
            files.log(`Write ${this.name} refused`);
            return { statusCode: StatusCodes.BadResourceUnavailable, outputArguments: [] };
        }
        const data = args[1].value || Buffer.alloc(0);
        h.chunks.push(Buffer.from(data));
        files.log(`Write ${this.name} ${data.length}`);
        return { statusCode: StatusCodes.Good, outputArguments: [] };
    }

    commit(id) {
        const h = this.handles.get(id);
        if (!h || h.mode !== 2) return false;
        this.handles.delete(id);
        this.committed = Buffer.concat(h.chunks);
        files.log(`CloseAndCommit ${this.name} ${id} ${this.committed.length}`);
        return true;
    }
}

function addTemporaryTransfer(addressSpace, ns, folder, name, fault) {
    const type = addressSpace.findObjectType("TemporaryFileTransferType");
    const fileType = addressSpace.findObjectType("FileType");
    const node = type.instantiate({ browseName: name, nodeId: `s=Files.${name}`, componentOf: folder });
    const fileNode = fileType.instantiate({ browseName: "File", nodeId: `s=Files.${name}.File`, componentOf: node });
    const handler = new TemporaryFile(name, fault);
    files.registerFileObject(fileNode, handler);
    const machine = fault === "async" ? node.nodeId : NodeId.nullNodeId;
    const nodeIdVariant = (id) => ({ dataType: DataType.NodeId, value: id });
    const bind = (methodName, fn) => {
        const method = node.getMethodByName(methodName);
        if (!method) throw new Error(`${methodName} missing on ${name}`);
        method.bindMethod((inputArguments, _context, callback) => callback(null, fn(inputArguments)));
    };
    bind("GenerateFileForRead", () => {
        files.log(`GenerateFileForRead ${name}`);
        const id = handler.generate(false);
        return { statusCode: StatusCodes.Good, outputArguments: [nodeIdVariant(fileNode.nodeId), { dataType: DataType.UInt32, value: id }, nodeIdVariant(machine)] };
    });
    bind("GenerateFileForWrite", () => {
        files.log(`GenerateFileForWrite ${name}`);
        if (fault === "generate") return { statusCode: StatusCodes.BadResourceUnavailable, outputArguments: [] };
        const id = handler.generate(true);
        return { statusCode: StatusCodes.Good, outputArguments: [nodeIdVariant(fileNode.nodeId), { dataType: DataType.UInt32, value: id }] };
    });
    bind("CloseAndCommit", (args) => {
        if (!handler.commit(args[0].value)) return { statusCode: StatusCodes.BadInvalidArgument, outputArguments: [] };
        return { statusCode: StatusCodes.Good, outputArguments: [nodeIdVariant(machine)] };
    });
    return handler;
}

// ------------------------------------------------------------------ methods

function installMethods(addressSpace, ns) {
    const calls = ns.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: "Calls", nodeId: "s=Calls" });
    let noArgsCount = 0;
    ns.addVariable({
        componentOf: calls, browseName: "NoArgsCount", nodeId: "s=Calls.NoArgsCount", dataType: "UInt32",
        minimumSamplingInterval: 100, value: { get: () => new Variant({ dataType: DataType.UInt32, value: noArgsCount }) },
    });
    const arg = (name, dataType, extra = {}) => ({ name, dataType, description: { text: `${name} argument` }, ...extra });
    const typed = ns.addMethod(calls, {
        browseName: "Typed", nodeId: "s=Calls.Typed", description: "Adds numbers and echoes the rest",
        inputArguments: [
            arg("Count", DataType.Int32),
            arg("Label", DataType.String),
            arg("State", ns0(852)),
            arg("Access", ns0(15031)),
            arg("Span", ns0(884)),
            arg("Triple", DataType.Double, { valueRank: 1, arrayDimensions: [3] }),
            arg("List", DataType.Int32, { valueRank: 1 }),
            arg("Any", ns0(24)),
        ],
        outputArguments: [arg("Sum", DataType.Double), arg("Echo", DataType.String)],
    });
    typed.bindMethod((a, _context, callback) => {
        const numbers = [...(a[5].value || []), ...(a[6].value || [])];
        const sum = a[0].value + numbers.reduce((x, y) => x + Number(y), 0);
        const span = a[4].value || {};
        const any = a[7].dataType === DataType.Null ? "null" : String(a[7].value);
        const echo = `${a[1].value}/${a[2].value}/${a[3].value}/${span.low}..${span.high}/${any}`;
        callback(null, {
            statusCode: StatusCodes.Good,
            outputArguments: [{ dataType: DataType.Double, value: sum }, { dataType: DataType.String, value: echo }],
        });
    });
    const noArgs = ns.addMethod(calls, { browseName: "NoArgs", nodeId: "s=Calls.NoArgs", description: "Counts its calls" });
    noArgs.bindMethod((_a, _c, callback) => {
        noArgsCount++;
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [] });
    });
    const onlyOutputs = ns.addMethod(calls, {
        browseName: "OnlyOutputs", nodeId: "s=Calls.OnlyOutputs",
        outputArguments: [arg("Answer", DataType.Int32), arg("Text", DataType.String)],
    });
    onlyOutputs.bindMethod((_a, _c, callback) => callback(null, {
        statusCode: StatusCodes.Good,
        outputArguments: [{ dataType: DataType.Int32, value: 42 }, { dataType: DataType.String, value: "forty-two" }],
    }));
    const reject = ns.addMethod(calls, {
        browseName: "Reject", nodeId: "s=Calls.Reject",
        inputArguments: [arg("A", DataType.Int32), arg("B", DataType.Int32), arg("C", DataType.Int32)],
    });
    reject.bindMethod((_a, _c, callback) => callback(null, {
        statusCode: StatusCodes.BadInvalidArgument,
        inputArgumentResults: [StatusCodes.Good, StatusCodes.BadTypeMismatch, StatusCodes.Good],
        inputArgumentDiagnosticInfos: [
            new DiagnosticInfo({}),
            new DiagnosticInfo({ additionalInfo: "B must be even" }),
            new DiagnosticInfo({}),
        ],
        outputArguments: [],
    }));
    const short = ns.addMethod(calls, {
        browseName: "Short", nodeId: "s=Calls.Short",
        outputArguments: [arg("X", DataType.Int32), arg("Y", DataType.Int32), arg("Z", DataType.Int32)],
    });
    short.bindMethod((_a, _c, callback) => callback(null, {
        statusCode: StatusCodes.Good,
        outputArguments: [{ dataType: DataType.Int32, value: 1 }, { dataType: DataType.Int32, value: 2 }],
    }));
    const echoTypes = [
        ["Flag", DataType.Boolean], ["When", DataType.DateTime], ["Node", DataType.NodeId],
        ["Text", DataType.LocalizedText], ["Id", DataType.Guid], ["Bytes", DataType.ByteString],
        ["Code", DataType.StatusCode], ["Name", DataType.QualifiedName],
    ];
    const echo = ns.addMethod(calls, {
        browseName: "Echo", nodeId: "s=Calls.Echo",
        inputArguments: echoTypes.map(([name, type]) => arg(name, type)),
        outputArguments: echoTypes.map(([name, type]) => arg(name, type)),
    });
    echo.bindMethod((a, _c, callback) => callback(null, {
        statusCode: StatusCodes.Good,
        outputArguments: a.map((v) => ({ dataType: v.dataType, value: v.value })),
    }));
    const anyOutput = ns.addMethod(calls, {
        browseName: "AnyOutput", nodeId: "s=Calls.AnyOutput",
        inputArguments: [arg("Which", DataType.Int32)], outputArguments: [arg("Value", ns0(24))],
    });
    const anyValues = [
        { dataType: DataType.Double, value: 1.5 },
        { dataType: DataType.String, value: "text" },
        { dataType: DataType.Boolean, value: true },
        { dataType: DataType.LocalizedText, value: { locale: "en", text: "hello" } },
        { dataType: DataType.ByteString, value: Buffer.from([1, 255]) },
    ];
    anyOutput.bindMethod((a, _c, callback) => {
        const value = anyValues[a[0].value];
        callback(null, value ? { statusCode: StatusCodes.Good, outputArguments: [value] }
            : { statusCode: StatusCodes.BadOutOfRange, outputArguments: [] });
    });
    const mixedOutput = ns.addMethod(calls, {
        browseName: "MixedOutput", nodeId: "s=Calls.MixedOutput",
        inputArguments: [arg("Which", DataType.Int32)],
        outputArguments: [arg("Text", DataType.String), arg("Flag", DataType.Boolean), arg("When", DataType.DateTime)],
    });
    mixedOutput.bindMethod((a, _c, callback) => callback(null, {
        statusCode: StatusCodes.Good,
        outputArguments: a[0].value === 0
            ? [{ dataType: DataType.String, value: "ok" }, { dataType: DataType.Boolean, value: true },
                { dataType: DataType.DateTime, value: new Date("2024-05-01T12:00:00Z") }]
            : [{ dataType: DataType.Int32, value: 7 }, { dataType: DataType.String, value: "no" },
                { dataType: DataType.Double, value: 2.5 }],
    }));
    const noDescription = ns.addMethod(calls, { browseName: "NoDescription", nodeId: "s=Calls.NoDescription" });
    noDescription.bindMethod((_a, _c, callback) => callback(null, { statusCode: StatusCodes.Good, outputArguments: [] }));
    // Argument lists whose middle element is no Argument (a Range): the others keep their places.
    const gapped = (names) => new Variant({ dataType: DataType.ExtensionObject, arrayType: VariantArrayType.Array,
        value: [new Argument({ name: names[0], dataType: ns0(DataType.Int32), valueRank: -1 }),
            new Range({ low: 1, high: 2 }),
            new Argument({ name: names[1], dataType: ns0(DataType.String), valueRank: -1 })] });
    const gapIn = ns.addMethod(calls, {
        browseName: "GapIn", nodeId: "s=Calls.GapIn",
        inputArguments: [arg("A", DataType.Int32), arg("B", DataType.Int32), arg("C", DataType.String)],
    });
    gapIn.getChildByName("InputArguments").bindVariable({ get: () => gapped(["A", "C"]) }, true);
    gapIn.bindMethod((_a, _c, callback) => callback(null, { statusCode: StatusCodes.Good, outputArguments: [] }));
    const gapOut = ns.addMethod(calls, {
        browseName: "GapOut", nodeId: "s=Calls.GapOut",
        outputArguments: [arg("X", DataType.Int32), arg("Y", DataType.Int32), arg("Z", DataType.String)],
    });
    gapOut.getChildByName("OutputArguments").bindVariable({ get: () => gapped(["X", "Z"]) }, true);
    gapOut.bindMethod((_a, _c, callback) => callback(null, {
        statusCode: StatusCodes.Good,
        outputArguments: [{ dataType: DataType.Int32, value: 1 }, { dataType: DataType.Int32, value: 2 },
            { dataType: DataType.String, value: "three" }],
    }));
}

// ------------------------------------------------------------------ install

function install(server, args) {
    const opts = parseArgs(args);
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    if (opts.maxByteStringLength > 0) server.engine.serverCapabilities.maxByteStringLength = opts.maxByteStringLength;
    installMethods(addressSpace, ns);

    const filesDir = opts.filesDir || fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-methods-"));
    fs.mkdirSync(filesDir, { recursive: true });
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Files", nodeId: "s=Files" });
    const fileType = addressSpace.findObjectType("FileType");
    const addFile = (name, handler) => {
        const node = fileType.instantiate({ browseName: name, nodeId: `s=Files.${name}`, componentOf: folder });
        files.registerFileObject(node, handler);
    };
    const fileOf = (name) => {
        const file = path.join(filesDir, name);
        if (!fs.existsSync(file)) fs.writeFileSync(file, Buffer.from(`content of ${name}`));
        return file;
    };
    addFile("Plain", new files.DiskFile("Plain", fileOf("plain.bin")));
    addFile("CloseFails", new BrokenFile("CloseFails", fileOf("closefails.bin"), "close"));
    addFile("ReadFails", new BrokenFile("ReadFails", fileOf("readfails.bin"), "read"));
    const temp = addTemporaryTransfer(addressSpace, ns, folder, "Temp", null);
    addTemporaryTransfer(addressSpace, ns, folder, "TempWriteFails", "write");
    addTemporaryTransfer(addressSpace, ns, folder, "TempGenerateFails", "generate");
    addTemporaryTransfer(addressSpace, ns, folder, "TempAsync", "async");
    ns.addVariable({
        componentOf: folder, browseName: "TempCommitted", nodeId: "s=Files.TempCommitted", dataType: "ByteString",
        minimumSamplingInterval: 100, value: { get: () => new Variant({ dataType: DataType.ByteString, value: temp.committed }) },
    });

    const images = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Images", nodeId: "s=Images" });
    let frame = 0;
    const png = ns.addVariable({
        componentOf: images, browseName: "Png", nodeId: "s=Images.Png", dataType: ns0(2003),
        minimumSamplingInterval: 0,
        value: new Variant({ dataType: DataType.ByteString, value: pngFrame(0) }),
    });
    const timer = setInterval(() => {
        frame++;
        png.setValueFromSource(new Variant({ dataType: DataType.ByteString, value: pngFrame(frame) }));
    }, 200);
    timer.unref();
    ns.addVariable({
        componentOf: images, browseName: "NotImage", nodeId: "s=Images.NotImage", dataType: "ByteString",
        value: new Variant({ dataType: DataType.ByteString, value: Buffer.from("no image here") }),
    });
    ns.addVariable({
        componentOf: images, browseName: "Array", nodeId: "s=Images.Array", dataType: ns0(2003), valueRank: 1,
        arrayDimensions: [0],
        value: new Variant({ dataType: DataType.ByteString, arrayType: VariantArrayType.Array, value: [pngFrame(1), pngFrame(2)] }),
    });
    ns.addVariable({
        componentOf: images, browseName: "Text", nodeId: "s=Images.Text", dataType: "String",
        value: new Variant({ dataType: DataType.String, value: "not an image" }),
    });
}

module.exports = { install, pngFrame };
