// Reads *.uabinary files with node-opcua's own decoder. "dump <file>" prints one JSON line: the
// file re-encoded by node (hex) and a summary of the configuration. "write <file>" writes the
// golden configuration of tests/embeddedstack_dict/uabinary_golden.js to a file.
"use strict";
const fs = require("fs");
const path = require("path");
const req = (name) => require(path.join(__dirname, "..", "server", "node_modules", name));

const { BinaryStream } = req("node-opcua-binary-stream");
const { encodeExtensionObject, decodeExtensionObject } = req("node-opcua-extension-object");
req("node-opcua-types");

function nodeIdText(id) {
  return id ? id.toString() : null;
}

function summary(file) {
  const cfg = file.body.value;
  return {
    namespaces: file.namespaces || [],
    fileHeader: (file.fileHeader || []).map((p) => p.key.name + "=" + p.value.value),
    enabled: cfg.enabled,
    dataSets: (cfg.publishedDataSets || []).map((d) => ({
      name: d.name,
      fields: (d.dataSetMetaData.fields || []).map((f) => f.name + ":" + f.builtInType + ":" + f.valueRank),
      variables: ((d.dataSetSource && d.dataSetSource.publishedData) || []).map((v) => nodeIdText(v.publishedVariable)),
    })),
    connections: (cfg.connections || []).map((c) => ({
      name: c.name,
      profile: c.transportProfileUri,
      publisherId: c.publisherId.value === undefined ? null : Number(c.publisherId.value),
      url: c.address && c.address.url !== undefined ? c.address.url : null,
      writerGroups: (c.writerGroups || []).map((g) => ({
        name: g.name,
        id: g.writerGroupId,
        mask: g.messageSettings ? g.messageSettings.networkMessageContentMask : null,
        writers: (g.dataSetWriters || []).map((w) => ({
          name: w.name, id: w.dataSetWriterId, dataSet: w.dataSetName,
          nm: w.messageSettings ? w.messageSettings.networkMessageNumber : null,
          offset: w.messageSettings ? w.messageSettings.dataSetOffset : null,
        })),
      })),
      readerGroups: (c.readerGroups || []).map((g) => ({
        name: g.name,
        readers: (g.dataSetReaders || []).map((r) => ({
          name: r.name, writerGroupId: r.writerGroupId, writerId: r.dataSetWriterId,
        })),
      })),
    })),
  };
}

const [mode, file] = process.argv.slice(2);
if (mode === "dump") {
  const bytes = fs.readFileSync(file);
  const stream = new BinaryStream(bytes);
  const obj = decodeExtensionObject(stream);
  if (stream.length !== bytes.length) {
    throw new Error("trailing bytes: " + (bytes.length - stream.length));
  }
  const out = new BinaryStream(bytes.length + 1024);
  encodeExtensionObject(obj, out);
  console.log(JSON.stringify({ hex: Buffer.from(out.buffer.subarray(0, out.length)).toString("hex"),
                               summary: summary(obj) }));
} else {
  throw new Error("usage: uabinary_crosscheck.js dump <file>");
}
