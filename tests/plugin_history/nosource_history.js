// Test-server extension: s=History.NoSource, a Double whose history answers four Good values of
// which the second carries no source timestamp (only a server timestamp), in one page.
"use strict";

const path = require("path");
const { Variant, DataType, DataValue, StatusCodes, HistoryReadResult, HistoryData } = require(
    require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));

const T0 = Date.UTC(2026, 0, 1);

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const node = ns.addVariable({
        organizedBy: addressSpace.rootFolder.objects, browseName: "NoSource", nodeId: "s=History.NoSource",
        dataType: "Double", value: new Variant({ dataType: DataType.Double, value: 0 }),
    });
    addressSpace.installHistoricalDataNode(node, { maxOnlineValues: 10 });
    node._historyRead = (context, details, indexRange, dataEncoding, continuationData, callback) => {
        const values = [0, 1, 2, 3].map((k) => {
            const t = new Date(T0 + k * 1000);
            return k === 0
                ? new DataValue({ value: new Variant({ dataType: DataType.Double, value: k }), serverTimestamp: t })
                : new DataValue({ value: new Variant({ dataType: DataType.Double, value: k }), sourceTimestamp: t,
                                  serverTimestamp: t });
        });
        callback(null, new HistoryReadResult({ statusCode: StatusCodes.Good,
                                               historyData: new HistoryData({ dataValues: values }) }));
    };
}

module.exports = { install };
