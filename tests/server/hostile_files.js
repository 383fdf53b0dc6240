// Test server extension (loaded with --extension): FileType objects that break their type's promises,
// for the file transfer's bounds. Nodes in the server's own namespace, below the folder s=Hostile:
//   .Endless          every Read answers as many bytes as asked for, forever; Size cannot be read
//                     (BadNotReadable)
//   .EndlessSized     the same, but Size says 3000 bytes
//   .Oversize         every Read answers twice the asked length plus one byte; Size says 1 GB
//   .SizeTooSmall     5000 bytes of content, Size says 1000
//   .SizeTooLarge     100 bytes of content, Size says 1 TB
// Read only (Open with a write mode is refused); the content is the byte 0x41 repeated.
"use strict";

const path = require("path");
const { Variant, DataType, VariantArrayType, StatusCodes, DataValue } = require(
    require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));
const files = require("./file_objects");

const MODE_READ = 1;

class HostileFile extends files.FileHandler {
    // content: bytes in the file (Infinity for a file that never ends); answer(asked) the length a
    // Read answers at most.
    constructor(name, content, answer) {
        super(name);
        this.total = content;
        this.answer = answer;
    }

    Open(args) {
        const mode = args[0].value;
        files.log(`Open ${this.name} ${mode}`);
        if (mode !== MODE_READ) return { statusCode: StatusCodes.BadNotWritable, outputArguments: [] };
        const id = this.newHandle({ mode, position: 0 });
        return { statusCode: StatusCodes.Good, outputArguments: [{ dataType: DataType.UInt32, value: id }] };
    }

    Read(args) {
        const h = this.handle(args);
        const length = args[1].value;
        if (!h || length < 0) return { statusCode: StatusCodes.BadInvalidArgument, outputArguments: [] };
        const count = Math.max(0, Math.min(this.answer(length), this.total - h.position));
        h.position += count;
        files.log(`Read ${this.name} ${length} ${count}`);
        return { statusCode: StatusCodes.Good, outputArguments: [{ dataType: DataType.ByteString, value: Buffer.alloc(count, 0x41) }] };
    }

    // registerFileObject sizes the file by its encoding; Size is bound below instead.
    encode() {
        return Buffer.alloc(0);
    }
}

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Hostile", nodeId: "s=Hostile" });
    const fileType = addressSpace.findObjectType("FileType");
    const asked = (length) => length;
    const cases = [
        ["Endless", Infinity, asked, null],
        ["EndlessSized", Infinity, asked, 3000],
        ["Oversize", 1e9, (length) => 2 * length + 1, 1e9],
        ["SizeTooSmall", 5000, asked, 1000],
        ["SizeTooLarge", 100, asked, 1e12],
    ];
    for (const [name, content, answer, size] of cases) {
        const node = fileType.instantiate({ browseName: name, nodeId: `s=Hostile.${name}`, componentOf: folder });
        files.registerFileObject(node, new HostileFile(name, content, answer));
        node.getChildByName("Size").bindVariable({
            timestamped_get: () => (size === null
                ? new DataValue({ statusCode: StatusCodes.BadNotReadable })
                : new DataValue({
                    value: new Variant({
                        dataType: DataType.UInt64,
                        arrayType: VariantArrayType.Scalar,
                        value: [Math.floor(size / 0x100000000), size % 0x100000000],
                    }),
                })),
        }, true);
    }
}

module.exports = { install };
