// Test server extension of faulty answers for the plug-ins (loaded with --extension). Every node
// lies under the folder s=Hostile (under Objects):
//   s=Hostile.History.Endless   Double with history: every HistoryRead (raw) answers the same five
//                               values (T0 .. T0 + 4 s) and a continuation point, forever
//   s=Hostile.History.Random    Double with history: every answer carries a random continuation
//                               point (1..64 random bytes) and 0..3 values at random times of the
//                               asked range
//   s=Hostile.HistoryCalls      UInt32, the number of HistoryRead calls answered by the two above
//   s=Hostile.Calls.Many        method on s=Hostile declaring one Int32 output (X) and answering
//                               100,000 Int32 outputs (0, 1, 2, ...)
//   s=Hostile.EventType         event type (below BaseEventType) with 2,000 UInt32 properties
//                               F1 .. F2000, so that a client may select 2,000 fields (the
//                               server takes filters of up to 4,000 select clauses)
//   s=Hostile.Events            object (EventNotifier set, event source of the Server object) with
//                               the method Raise(): one Hostile.EventType event whose Message is
//                               100,000 characters ("x" repeated) and whose F<k> is k
//   s=Hostile.Args.Unreadable   method (X Int32) -> (Y Int32) whose InputArguments cannot be read
//                               (BadUserAccessDenied)
//   s=Hostile.Args.NotArguments method (X Int32) -> (Y Int32) whose OutputArguments holds Strings
// With --extension-arg hostile-diagnostics, two of the server's capability arrays lie:
//   ServerProfileArray (i=2269) 1,000,000 Strings ("p0", "p1", ...)
//   LocaleIdArray (i=2271)      Doubles [1.5, 2.5] instead of Strings
// With --extension-arg hostile-long-names:
//   s=Hostile.LongName          Double (value 1.5) whose DisplayName is 300 characters ("N" 299
//                               times, then "Z")
// T0 is 2026-01-01T00:00:00Z, as in history_nodes.js.
"use strict";

const path = require("path");
const crypto = require("crypto");
const { Variant, VariantArrayType, DataType, DataValue, StatusCodes, HistoryReadResult, HistoryData } = require(
    require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));

const T0 = Date.UTC(2026, 0, 1);
let historyCalls = 0;

function doubleAt(ms, value) {
    const t = new Date(ms);
    return new DataValue({ value: new Variant({ dataType: DataType.Double, value }), statusCode: StatusCodes.Good,
                           sourceTimestamp: t, serverTimestamp: t });
}

function answer(values, continuationPoint) {
    historyCalls++;
    return new HistoryReadResult({ statusCode: StatusCodes.Good, continuationPoint,
                                   historyData: new HistoryData({ dataValues: values }) });
}

function endless(details, continuationData) {
    if (continuationData.releaseContinuationPoints) return answer([], null);
    const values = [0, 1, 2, 3, 4].map((k) => doubleAt(T0 + k * 1000, k));
    return answer(values, Buffer.from([1, 2, 3, 4]));
}

function random(details, continuationData) {
    if (continuationData.releaseContinuationPoints) return answer([], null);
    const start = details.startTime ? details.startTime.getTime() : T0;
    let end = details.endTime ? details.endTime.getTime() : start + 60000;
    if (!(end > start)) end = start + 60000;
    const values = [];
    const n = crypto.randomInt(0, 4);
    for (let i = 0; i < n; i++) values.push(doubleAt(start + crypto.randomInt(0, end - start), i));
    return answer(values, crypto.randomBytes(crypto.randomInt(1, 65)));
}

function historised(ns, addressSpace, folder, name, handler) {
    const node = ns.addVariable({
        componentOf: folder, browseName: name, nodeId: `s=Hostile.History.${name}`, dataType: "Double",
        value: new Variant({ dataType: DataType.Double, value: 0 }),
    });
    addressSpace.installHistoricalDataNode(node, { maxOnlineValues: 10 });
    node._historyRead = (context, details, indexRange, dataEncoding, continuationData, callback) => {
        callback(null, handler(details, continuationData || {}));
    };
}

const EventFields = 2000;
const MessageLength = 100000;

function hostileEvents(ns, addressSpace, folder) {
    const eventType = ns.addEventType({ browseName: "HostileEventType", nodeId: "s=Hostile.EventType",
        subtypeOf: "BaseEventType" });
    for (let k = 1; k <= EventFields; k++)
        ns.addVariable({ propertyOf: eventType, browseName: `F${k}`, nodeId: `s=Hostile.EventType.F${k}`,
            dataType: "UInt32", modellingRule: "Mandatory" });
    const source = ns.addObject({ componentOf: folder, browseName: "Events", nodeId: "s=Hostile.Events",
        eventNotifier: 1, eventSourceOf: addressSpace.rootFolder.objects.server });
    const raise = ns.addMethod(source, { browseName: "Raise", nodeId: "s=Hostile.Events.Raise",
        inputArguments: [], outputArguments: [] });
    raise.bindMethod((_inputs, _context, callback) => {
        const fields = {
            message: { dataType: DataType.LocalizedText, value: { text: "x".repeat(MessageLength) } },
            severity: { dataType: DataType.UInt16, value: 100 },
            sourceName: { dataType: DataType.String, value: "Hostile.Events" },
        };
        for (let k = 1; k <= EventFields; k++) fields[`F${k}`] = { dataType: DataType.UInt32, value: k };
        source.raiseEvent(eventType, fields);
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [] });
    });
}

function hostileDiagnostics(addressSpace) {
    const profiles = Array.from({ length: 1000000 }, (_, i) => `p${i}`);
    addressSpace.findNode("i=2269").bindVariable({ get: () => new Variant({
        dataType: DataType.String, arrayType: VariantArrayType.Array, value: profiles }) }, true);
    addressSpace.findNode("i=2271").bindVariable({ get: () => new Variant({
        dataType: DataType.Double, arrayType: VariantArrayType.Array, value: [1.5, 2.5] }) }, true);
}

function hostileArguments(ns, folder) {
    const x = [{ name: "X", dataType: DataType.Int32, valueRank: -1 }];
    const y = [{ name: "Y", dataType: DataType.Int32, valueRank: -1 }];
    const unreadable = ns.addMethod(folder, { browseName: "Unreadable", nodeId: "s=Hostile.Args.Unreadable",
                                              inputArguments: x, outputArguments: y });
    unreadable.getChildByName("InputArguments").bindVariable({
        timestamped_get: () => new DataValue({ statusCode: StatusCodes.BadUserAccessDenied }) }, true);
    const strings = ns.addMethod(folder, { browseName: "NotArguments", nodeId: "s=Hostile.Args.NotArguments",
                                           inputArguments: x, outputArguments: y });
    strings.getChildByName("OutputArguments").bindVariable({ get: () => new Variant({
        dataType: DataType.String, arrayType: VariantArrayType.Array, value: ["Y"] }) }, true);
}

function install(server, args) {
    // node-opcua refuses filters of more than 1,000 select clauses by default (BadEventFilterInvalid).
    server.engine.serverCapabilities.maxSelectClauseParameters = 2 * EventFields;
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Hostile", nodeId: "s=Hostile" });
    historised(ns, addressSpace, folder, "Endless", endless);
    historised(ns, addressSpace, folder, "Random", random);
    const many = ns.addMethod(folder, {
        browseName: "Many", nodeId: "s=Hostile.Calls.Many",
        outputArguments: [{ name: "X", dataType: DataType.Int32, valueRank: -1 }],
    });
    many.bindMethod((_inputs, _context, callback) => callback(null, {
        statusCode: StatusCodes.Good,
        outputArguments: Array.from({ length: 100000 }, (_, i) => ({ dataType: DataType.Int32, value: i })),
    }));
    hostileEvents(ns, addressSpace, folder);
    hostileArguments(ns, folder);
    if ((args || []).includes("hostile-diagnostics")) hostileDiagnostics(addressSpace);
    if ((args || []).includes("hostile-long-names")) {
        ns.addVariable({
            componentOf: folder, browseName: "LongName", nodeId: "s=Hostile.LongName", dataType: "Double",
            displayName: "N".repeat(299) + "Z",
            value: { get: () => new Variant({ dataType: DataType.Double, value: 1.5 }) },
        });
    }
    ns.addVariable({
        componentOf: folder, browseName: "HistoryCalls", nodeId: "s=Hostile.HistoryCalls", dataType: "UInt32",
        minimumSamplingInterval: 0,
        value: { get: () => new Variant({ dataType: DataType.UInt32, value: historyCalls }) },
    });
}

module.exports = { install };
