// Event history for the tests of the events plug-in, loaded with --extension:
//   - the object s=HistoryNotifier (EventNotifier SubscribeToEvents | HistoryRead) holds seven
//     stored events, one per second from 2026-01-01T00:00:00Z, Message "History event <i>",
//     Severity 100 + i, EventId "h<i>";
//   - its historyRead answers ReadEventDetails: select clauses by browse path, the time range,
//     NumValuesPerNode pages with continuation points of its own, and their release;
//   - GetHistoryCounts() -> (Reads, Releases) counts the calls that read and those that released;
//   - with --max-history-continuation-points n, a session holding n open points gets
//     BadNoContinuationPoints for every read that starts anew.
"use strict";

const { DataType, StatusCodes, Variant, HistoryReadResult, ReadEventDetails, resolveNodeId } = require("node-opcua");
const { HistoryEvent, HistoryEventFieldList } = require("node-opcua-types");

const STORED = 7;
const FIRST = Date.UTC(2026, 0, 1, 0, 0, 0);

function storedEvents() {
    const events = [];
    for (let i = 1; i <= STORED; i++) {
        const time = new Date(FIRST + (i - 1) * 1000);
        events.push({
            EventId: new Variant({ dataType: DataType.ByteString, value: Buffer.from(`h${i}`) }),
            EventType: new Variant({ dataType: DataType.NodeId, value: resolveNodeId("ns=0;i=2041") }),
            SourceName: new Variant({ dataType: DataType.String, value: "HistoryNotifier" }),
            Time: new Variant({ dataType: DataType.DateTime, value: time }),
            ReceiveTime: new Variant({ dataType: DataType.DateTime, value: time }),
            Message: new Variant({ dataType: DataType.LocalizedText, value: { text: `History event ${i}` } }),
            Severity: new Variant({ dataType: DataType.UInt16, value: 100 + i }),
        });
    }
    return events;
}

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const notifier = ns.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: "HistoryNotifier",
        nodeId: "s=HistoryNotifier", eventNotifier: 5 });
    const events = storedEvents();
    const points = new Map(); // continuation point text -> index of the next event
    let nextPoint = 1;
    let reads = 0;
    let releases = 0;

    // The server's limit of open continuation points per session (0: none).
    const maxPoints = server.engine.serverCapabilities.maxHistoryContinuationPoints || 0;
    const owners = new Map(); // continuation point text -> session
    const openOf = (session) => [...owners.values()].filter((s) => s === session).length;

    notifier.historyRead = async (context, details, _indexRange, _dataEncoding, continuationData) => {
        const session = context && context.session;
        if (!(details instanceof ReadEventDetails)) {
            return new HistoryReadResult({ statusCode: StatusCodes.BadHistoryOperationUnsupported });
        }
        const given = continuationData && continuationData.continuationPoint;
        const key = given && given.length ? given.toString() : null;
        if (continuationData && continuationData.releaseContinuationPoints) {
            releases += 1;
            if (key) {
                points.delete(key);
                owners.delete(key);
            }
            return new HistoryReadResult({ statusCode: StatusCodes.Good });
        }
        if (!key && maxPoints > 0 && openOf(session) >= maxPoints) {
            return new HistoryReadResult({ statusCode: StatusCodes.BadNoContinuationPoints });
        }
        reads += 1;
        let offset = 0;
        if (key) {
            if (!points.has(key)) {
                return new HistoryReadResult({ statusCode: StatusCodes.BadContinuationPointInvalid });
            }
            offset = points.get(key);
            points.delete(key);
            owners.delete(key);
        }
        const start = details.startTime ? details.startTime.getTime() : -Infinity;
        const end = details.endTime ? details.endTime.getTime() : Infinity;
        const low = Math.min(start, end);
        const high = Math.max(start, end);
        const inRange = events.filter((e) => e.Time.value.getTime() >= low && e.Time.value.getTime() <= high);
        const perPage = details.numValuesPerNode || inRange.length;
        const page = inRange.slice(offset, offset + perPage);
        const clauses = (details.filter && details.filter.selectClauses) || [];
        const lists = page.map((e) => new HistoryEventFieldList({
            eventFields: clauses.map((clause) => {
                const path = (clause.browsePath || []).map((q) => q.name).join("/");
                return e[path] || new Variant({ dataType: DataType.Null });
            }),
        }));
        let continuationPoint = null;
        if (offset + page.length < inRange.length) {
            const point = `hp${nextPoint++}`;
            points.set(point, offset + page.length);
            owners.set(point, session);
            continuationPoint = Buffer.from(point);
        }
        return new HistoryReadResult({ statusCode: StatusCodes.Good, continuationPoint,
            historyData: new HistoryEvent({ events: lists }) });
    };

    const counts = ns.addMethod(notifier, {
        browseName: "GetHistoryCounts", nodeId: "s=HistoryNotifier.GetHistoryCounts", inputArguments: [],
        outputArguments: [{ name: "Reads", dataType: DataType.UInt32 }, { name: "Releases", dataType: DataType.UInt32 }],
    });
    counts.bindMethod((_inputArguments, _context, callback) => {
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [
            { dataType: DataType.UInt32, value: reads }, { dataType: DataType.UInt32, value: releases }] });
    });
}

module.exports = { install };
