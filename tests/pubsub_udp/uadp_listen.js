// Joins 239.0.0.1 on 127.0.0.1 at the given port and decodes every datagram with
// node-opcua-pubsub-common; prints "ready", then one JSON line per decoded message, and exits
// after <count> messages or <seconds>.
"use strict";
const path = require("path");
const dgram = require("dgram");
const req = (name) => require(path.join(__dirname, "..", "server", "node_modules", name));
const { BinaryStream } = req("node-opcua-binary-stream");
const { udpNetworkMessage_decode } = req("node-opcua-pubsub-common");

const [port, count, seconds] = process.argv.slice(2).map(Number);
const socket = dgram.createSocket({ type: "udp4", reuseAddr: true });
let decoded = 0;
const timer = setTimeout(() => { socket.close(); process.exit(2); }, seconds * 1000);

socket.on("message", (bytes) => {
  let line;
  try {
    const m = udpNetworkMessage_decode(new BinaryStream(bytes));
    const g = m.groupHeader || {};
    line = {
      publisherId: m.publisherId ? { type: m.publisherId.dataType, value: Number(m.publisherId.value) } : null,
      writerGroupId: g.writerGroupId, sequenceNumber: g.sequenceNumber,
      writerIds: m.dataSetPayloadHeader ? m.dataSetPayloadHeader.dataSetWriterIds : [],
      messages: (m.dataSetPayload ? m.dataSetPayload.dataSetMessages : []).map((d) => ({
        sequenceNumber: d.dataSetMessageHeader.dataSetMessageSequenceNumber,
        values: (d.dataValues || []).map((dv) => (dv && dv.value ? dv.value.value : null)),
      })),
    };
  } catch (e) {
    line = { error: String(e && e.message ? e.message : e), length: bytes.length };
  }
  console.log(JSON.stringify(line));
  if (!line.error && ++decoded >= count) {
    clearTimeout(timer);
    socket.close();
  }
});
socket.bind(port, () => {
  socket.addMembership("239.0.0.1", "127.0.0.1");
  console.log("ready");
});
