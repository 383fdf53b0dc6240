// Decodes UADP network messages given as hex lines on stdin with node-opcua-pubsub-common and
// prints one canonical JSON line per message (or {"error": ...}).
"use strict";
const path = require("path");
const req = (name) => require(path.join(__dirname, "..", "server", "node_modules", name));

const { BinaryStream } = req("node-opcua-binary-stream");
const { udpNetworkMessage_decode } = req("node-opcua-pubsub-common");

const typeNames = { 3: "Byte", 5: "UInt16", 7: "UInt32", 9: "UInt64", 12: "String" };

function value(v) {
  if (v === null || v === undefined) return null;
  if (Array.isArray(v)) return v.map(value);
  if (typeof v === "bigint") return v.toString();
  if (typeof v === "object" && typeof v.toString === "function" && v.constructor && v.constructor.name !== "Object")
    return v.toString();
  return v;
}

function field(dv) {
  if (!dv) return null;
  return { type: dv.value ? dv.value.dataType : 0, value: dv.value ? value(dv.value.value) : null,
           status: dv.statusCode ? dv.statusCode.value : 0 };
}

function canonical(m) {
  const g = m.groupHeader || {};
  const out = {
    publisherId: m.publisherId ? { type: typeNames[m.publisherId.dataType] || String(m.publisherId.dataType),
                                   value: value(m.publisherId.value) } : null,
    writerGroupId: g.writerGroupId, groupVersion: g.groupVersion,
    networkMessageNumber: g.networkMessageNumber, sequenceNumber: g.sequenceNumber,
    writerIds: m.dataSetPayloadHeader ? m.dataSetPayloadHeader.dataSetWriterIds : [],
    hasTimestamp: m.timestamp !== undefined && m.timestamp !== null,
    messages: [],
  };
  for (const d of (m.dataSetPayload ? m.dataSetPayload.dataSetMessages : [])) {
    const h = d.dataSetMessageHeader;
    out.messages.push({ valid: h.dataSetMessageValid, type: h.type, fieldEncoding: h.fieldEncoding,
      sequenceNumber: h.dataSetMessageSequenceNumber, status: h.statusCode ? h.statusCode.value : null,
      fields: (d.dataValues || []).map(field), raw: d.rawData ? d.rawData.toString("hex") : null });
  }
  return out;
}

const lines = require("fs").readFileSync(0, "utf8").split("\n").filter((l) => l.trim().length > 0);
for (const line of lines) {
  try {
    const stream = new BinaryStream(Buffer.from(line.trim(), "hex"));
    console.log(JSON.stringify(canonical(udpNetworkMessage_decode(stream))));
  } catch (e) {
    console.log(JSON.stringify({ error: String(e && e.message ? e.message : e) }));
  }
}
