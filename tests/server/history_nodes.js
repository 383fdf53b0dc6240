// Test server extension for the history trend and the data logger (loaded with --extension).
// All stored histories start at T0 = 2026-01-01T00:00:00Z; value k lies at T0 + k * step.
//   s=History                    folder
//   s=History.Double             Double, 20 values k + 0.25 every 1 s; k = 5 and 12 BadSensorFailure
//   s=History.Int32              Int32, 20 values k * 10 every 1 s, k % 4 == 2 Bad; Stepped = true
//   s=History.Boolean            Boolean, 10 values k % 2 == 1 every 1 s
//   s=History.String             String, 6 values "text k" every 1 s
//   s=History.Empty              Double with history, no values at all
//   s=History.NoAccess           Double with history, AccessLevel HistoryRead but UserAccessLevel CurrentRead
//   s=History.NoConfig           Double, HistoryRead allowed, no "HA Configuration"
//   s=History.Large              Double, N values (i % 1000) every 10 ms, only with "history-large=N"
//   s=History.OpenContinuationPoints  UInt32, continuation points handed out and not yet used or released
// With --max-history-continuation-points n a session holding n open points gets BadNoContinuationPoints
// for every read that starts anew.
//   s=Logger.1 .. s=Logger.3     Double, changing every 100 ms (value tick + i / 10); s=Logger.3 is
//                                UncertainLastUsableValue on every 7th tick
// Raw reads follow the usual rules: start and end time (or a start time alone with NumValuesPerNode),
// NumValuesPerNode paging with continuation points, ReturnBounds (BadBoundNotFound where no value lies at or beyond a bound),
// and an end time before the start time reading backwards (newest value first).
"use strict";

const path = require("path");
const { Variant, DataType, DataValue, StatusCodes, HistoryReadResult, HistoryData } = require(
    require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));

const T0 = Date.UTC(2026, 0, 1);

function largeCount(args) {
    for (const arg of args || []) {
        const m = /^history-large=(\d+)$/.exec(arg);
        if (m) return Math.min(parseInt(m[1], 10), 20000000);
    }
    return 0;
}

// A series is { count, time(i) (ms, ascending), value(i) (Variant options), status(i) }.
function stored(count, stepMs, value, status) {
    return { count, time: (i) => T0 + i * stepMs, value, status: status || (() => StatusCodes.Good) };
}

// First index whose time is >= t (count when none).
function lowerBound(series, t) {
    let lo = 0, hi = series.count;
    while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (series.time(mid) < t) lo = mid + 1; else hi = mid;
    }
    return lo;
}

function dataValue(series, i) {
    const t = new Date(series.time(i));
    return new DataValue({ value: new Variant(series.value(i)), statusCode: series.status(i),
                           sourceTimestamp: t, serverTimestamp: t });
}

function noBound(t) {
    return new DataValue({ statusCode: StatusCodes.BadBoundNotFound, sourceTimestamp: new Date(t),
                           serverTimestamp: new Date(t) });
}

const openPoints = new Map(); // token -> { series, next, end, returnBounds, endTime }
let nextToken = 1;

// The values of [first, end) of a request (newest first when reversed), produced lazily page by page.
function page(state, max) {
    const values = [];
    if (state.startBound) {
        values.push(state.startBound);
        state.startBound = null;
    }
    while (state.next < state.end && (max === 0 || values.length < max)) {
        const i = state.reverse ? state.first + state.end - 1 - state.next : state.next;
        state.next++;
        values.push(dataValue(state.series, i));
    }
    if (state.next >= state.end && state.endBound && (max === 0 || values.length < max)) {
        values.push(state.endBound);
        state.endBound = null;
    }
    return values;
}

// The server's limit of open history continuation points per session (0: none).
let maxPointsPerSession = 0;

function openPointsOf(session) {
    let n = 0;
    for (const state of openPoints.values()) if (state.session === session) n++;
    return n;
}

function readRaw(series, details, continuationData, session) {
    const max = details.numValuesPerNode || 0;
    let state;
    const cp = continuationData.continuationPoint;
    if (cp && cp.length) {
        const token = cp.length >= 4 ? cp.readUInt32LE(0) : 0;
        state = openPoints.get(token);
        openPoints.delete(token);
        if (!state) return new HistoryReadResult({ statusCode: StatusCodes.BadContinuationPointInvalid });
        if (continuationData.releaseContinuationPoints) return new HistoryReadResult({ statusCode: StatusCodes.Good });
    } else {
        if (continuationData.releaseContinuationPoints) return new HistoryReadResult({ statusCode: StatusCodes.Good });
        const start = details.startTime ? details.startTime.getTime() : 0;
        let end = details.endTime ? details.endTime.getTime() : 0;
        // Without an end time the read runs forward from the start, NumValuesPerNode at a time.
        if (end <= 0 && max > 0) end = Number.MAX_SAFE_INTEGER;
        if (start <= 0 || end <= 0)
            return new HistoryReadResult({ statusCode: StatusCodes.BadHistoryOperationUnsupported });
        // An end before the start reads the range backwards: newest value first.
        const reverse = end < start;
        const lo = reverse ? end : start, hi = reverse ? start : end;
        const first = lowerBound(series, lo);
        const last = lowerBound(series, hi + 1); // values at the upper time belong to the range
        state = { series, first, next: first, end: last, reverse, startBound: null, endBound: null };
        if (details.returnBounds) {
            const atLo = first < series.count && series.time(first) === lo;
            const loBound = atLo ? null : first > 0 ? dataValue(series, first - 1) : noBound(lo);
            const atHi = last > 0 && series.time(last - 1) === hi;
            const hiBound = atHi ? null : last < series.count ? dataValue(series, last) : noBound(hi);
            state.startBound = reverse ? hiBound : loBound;
            state.endBound = reverse ? loBound : hiBound;
        }
    }
    if (!(cp && cp.length) && maxPointsPerSession > 0 && openPointsOf(session) >= maxPointsPerSession)
        return new HistoryReadResult({ statusCode: StatusCodes.BadNoContinuationPoints });
    const values = page(state, max);
    let continuationPoint = null;
    if (state.next < state.end || state.endBound) {
        state.session = session;
        const token = nextToken++;
        openPoints.set(token, state);
        if (openPoints.size > 1000) openPoints.delete(openPoints.keys().next().value);
        continuationPoint = Buffer.alloc(4);
        continuationPoint.writeUInt32LE(token, 0);
    }
    return new HistoryReadResult({ statusCode: StatusCodes.Good, continuationPoint,
                                   historyData: new HistoryData({ dataValues: values }) });
}

function serve(node, series) {
    node._historyRead = (context, details, indexRange, dataEncoding, continuationData, callback) => {
        if (!details || details.constructor.name !== "ReadRawModifiedDetails" || details.isReadModified) {
            callback(null, new HistoryReadResult({ statusCode: StatusCodes.BadHistoryOperationUnsupported }));
            return;
        }
        callback(null, readRaw(series, details, continuationData || {}, context && context.session));
    };
}

function install(server, args) {
    maxPointsPerSession = server.engine.serverCapabilities.maxHistoryContinuationPoints || 0;
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "History", nodeId: "s=History" });

    const historised = (name, dataType, series, stepped) => {
        const node = ns.addVariable({
            componentOf: folder, browseName: name, nodeId: `s=History.${name}`, dataType,
            value: new Variant(series.value(0)),
        });
        addressSpace.installHistoricalDataNode(node, { maxOnlineValues: 10 });
        if (stepped) node.$historicalDataConfiguration.stepped.setValueFromSource({ dataType: "Boolean", value: true });
        serve(node, series);
        return node;
    };
    const bad = (ks) => (i) => (ks(i) ? StatusCodes.BadSensorFailure : StatusCodes.Good);
    historised("Double", "Double", stored(20, 1000, (i) => ({ dataType: DataType.Double, value: i + 0.25 }),
                                          bad((i) => i === 5 || i === 12)));
    historised("Int32", "Int32", stored(20, 1000, (i) => ({ dataType: DataType.Int32, value: i * 10 }),
                                        bad((i) => i % 4 === 2)), true);
    historised("Boolean", "Boolean", stored(10, 1000, (i) => ({ dataType: DataType.Boolean, value: i % 2 === 1 })));
    historised("String", "String", stored(6, 1000, (i) => ({ dataType: DataType.String, value: `text ${i}` })));
    historised("Empty", "Double", stored(0, 1000, (i) => ({ dataType: DataType.Double, value: i })));
    const noAccess = historised("NoAccess", "Double", stored(5, 1000, (i) => ({ dataType: DataType.Double, value: i })));
    noAccess.userAccessLevel = 1; // CurrentRead only
    const noConfig = ns.addVariable({
        componentOf: folder, browseName: "NoConfig", nodeId: "s=History.NoConfig", dataType: "Double",
        accessLevel: "CurrentRead | HistoryRead", userAccessLevel: "CurrentRead | HistoryRead",
        value: new Variant({ dataType: DataType.Double, value: 0 }),
    });
    serve(noConfig, stored(5, 1000, (i) => ({ dataType: DataType.Double, value: i * 2 })));
    const large = largeCount(args);
    if (large > 0) historised("Large", "Double", stored(large, 10, (i) => ({ dataType: DataType.Double, value: i % 1000 })));
    ns.addVariable({
        componentOf: folder, browseName: "OpenContinuationPoints", nodeId: "s=History.OpenContinuationPoints",
        dataType: "UInt32", minimumSamplingInterval: 0,
        value: { get: () => new Variant({ dataType: DataType.UInt32, value: openPoints.size }) },
    });

    const loggerFolder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Logger", nodeId: "s=Logger" });
    const logged = [1, 2, 3].map((i) => ns.addVariable({
        componentOf: loggerFolder, browseName: `L${i}`, nodeId: `s=Logger.${i}`, dataType: "Double",
        minimumSamplingInterval: 100, value: new Variant({ dataType: DataType.Double, value: 0 }),
    }));
    let tick = 0;
    const timer = setInterval(() => {
        tick++;
        logged.forEach((node, index) => {
            const uncertain = index === 2 && tick % 7 === 0;
            node.setValueFromSource(new Variant({ dataType: DataType.Double, value: tick + (index + 1) / 10 }),
                                    uncertain ? StatusCodes.UncertainLastUsableValue : StatusCodes.Good);
        });
    }, 100);
    timer.unref();
}

module.exports = { install };
