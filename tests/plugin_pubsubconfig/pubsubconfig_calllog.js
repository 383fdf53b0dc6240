// Test-server extension: the method calls on the file objects as a String array variable
// ns=1;s=PubSubCallLog ("<Method> <object> <details>"), so that tests can see which writes happened.
"use strict";

const path = require("path");
const serverDir = path.dirname(require.main.filename);
const { DataType, Variant, VariantArrayType } = require(require.resolve("node-opcua", { paths: [serverDir] }));
const files = require(path.join(serverDir, "file_objects"));

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    ns.addVariable({
        organizedBy: addressSpace.rootFolder.objects, browseName: "PubSubCallLog", nodeId: "s=PubSubCallLog",
        dataType: "String", valueRank: 1,
        value: { get: () => new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array, value: files.callLog.slice() }) },
    });
}

module.exports = { install };
