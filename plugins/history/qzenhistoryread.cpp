/*
 * Reads the raw or modified history of several nodes of one server and thins curves for drawing.
 * The read repeats the service call for as long as nodes have continuation points, sorting each
 * page into plot samples or kept table pages, and stops on cancel, on a limit or on a failed call.
 * Open points are then released, so that the server need not hold them. Sorting and downsampling
 * work on plain x and y vectors and need no session.
 */
#include "qzenhistoryread.h"

#include <app/qzenlog.h>

#include <uabase/uastatuscode.h>
#include <uaclient/uasession.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace UaClientSdk;

namespace {

// A server that hands out continuation points without new values is given up after this many
// passes; a read of one server keeps at most this many values (about 160 MB of curve samples).
constexpr int kMaxStalledPasses = 100;
constexpr quint64 kMaxValuesPerServer = 10000000;

// A free function has no translation context of its own, so the texts are looked up under the
// document's class name.
QString tr(const char* text)
{
    return QCoreApplication::translate("QzenTrendViewDocument", text);
}

QString statusText(OpcUa_StatusCode code)
{
    return QString::fromUtf8(UaStatusCode::displayText(code).utf8Text());
}

// Reads the scalar member of the union, so the caller has to rule out arrays first. False means
// there is nothing to plot: a type that is not numeric, or a Float or Double that is NaN or
// infinite. 64-bit integers beyond 2^53 may be rounded.
bool toDouble(const OpcUa_Variant& v, double& out)
{
    switch (v.Datatype)
    {
    case OpcUaType_Boolean: out = v.Value.Boolean ? 1.0 : 0.0; return true;
    case OpcUaType_SByte: out = v.Value.SByte; return true;
    case OpcUaType_Byte: out = v.Value.Byte; return true;
    case OpcUaType_Int16: out = v.Value.Int16; return true;
    case OpcUaType_UInt16: out = v.Value.UInt16; return true;
    case OpcUaType_Int32: out = v.Value.Int32; return true;
    case OpcUaType_UInt32: out = v.Value.UInt32; return true;
    case OpcUaType_Int64: out = double(v.Value.Int64); return true;
    case OpcUaType_UInt64: out = double(v.Value.UInt64); return true;
    case OpcUaType_Float: out = v.Value.Float; return std::isfinite(out);
    case OpcUaType_Double: out = v.Value.Double; return std::isfinite(out);
    default: return false;
    }
}

// Appends x and y in pairs, so both vectors stay equally long. Skipped values still count in
// node.total, which can therefore exceed the number of samples. Samples keep the order of arrival
// and are not sorted here.
void appendSamples(QzenHistoryNodeData& node, const UaDataValues& values)
{
    for (OpcUa_UInt32 i = 0; i < values.length(); i++)
    {
        const OpcUa_DataValue& value = values[i];
        double y = 0;
        if (!OpcUa_IsGood(value.StatusCode) || value.Value.ArrayType != OpcUa_VariantArrayType_Scalar || !toDouble(value.Value, y))
            continue;
        // Without a source timestamp a value has no place on the time axis.
        if (!value.SourceTimestamp.dwHighDateTime && !value.SourceTimestamp.dwLowDateTime)
            continue;
        node.x.push_back(qzenHistoryMilliseconds(UaDateTime(value.SourceTimestamp)));
        node.y.push_back(y);
    }
}

// Takes one page of a node: decides the kind with the first Good non-empty value, turns numeric
// pages into samples at once and keeps the others for the value table.
void takePage(QzenHistoryNodeData& node, UaDataValues&& page)
{
    // Only the first page can set this, because received becomes true right after; an empty first
    // page leaves it unset.
    if (!node.received && page.length() > 0)
        node.firstSourceTime = UaDateTime(page[0].SourceTimestamp);
    node.received = true;
    node.pages++;
    node.total += page.length();
    // The top bit of a status code marks it as Bad, so Uncertain bounds do not count. A second
    // page turns the flag off again, as pages is then 2.
    node.onlyBadBounds = node.pages == 1 && page.length() == 2 && (page[0].StatusCode & 0x80000000u)
        && (page[1].StatusCode & 0x80000000u);
    if (node.kind == QzenHistoryNodeData::Unknown)
    {
        for (OpcUa_UInt32 i = 0; i < page.length(); i++)
        {
            const OpcUa_DataValue& value = page[i];
            if (!OpcUa_IsGood(value.StatusCode) || value.Value.Datatype == OpcUaType_Null)
                continue;
            node.builtInType = value.Value.Datatype;
            node.isArray = value.Value.ArrayType != OpcUa_VariantArrayType_Scalar;
            // The built-in type numbers from Boolean to Double are contiguous and all numeric, so
            // a range check is enough. An array of Double fails the test for scalars and ends up
            // as Table, as does a String.
            if (!node.isArray && node.builtInType >= OpcUaType_Boolean && node.builtInType <= OpcUaType_Double)
                node.kind = QzenHistoryNodeData::Numeric;
            else if (node.builtInType >= OpcUaType_ExtensionObject && node.builtInType <= OpcUaType_DiagnosticInfo)
                node.kind = QzenHistoryNodeData::Unplottable;
            else
                node.kind = QzenHistoryNodeData::Table;
            break;
        }
        if (node.kind == QzenHistoryNodeData::Numeric)
        {
            // Pages kept while the kind was open hold no Good value, so they add no samples.
            node.pagesKept.clear();
        }
    }
    switch (node.kind)
    {
    case QzenHistoryNodeData::Numeric: appendSamples(node, page); break;
    case QzenHistoryNodeData::Unplottable: break;
    // Also taken while the kind is still Unknown. If it later becomes Table, the earlier pages are
    // already in the list, in their order of arrival.
    default: node.pagesKept.push_back(std::move(page)); break;
    }
}

// Whether a page brings a value beyond the newest one of its node (in the read's direction) and
// within the range; `latest` moves on. A server that keeps answering with continuation points
// without such values makes no progress.
bool advances(const UaDataValues& page, OpcUa_Int64& latest, bool reverse, OpcUa_Int64 end)
{
    bool advanced = false;
    for (OpcUa_UInt32 i = 0; i < page.length(); i++)
    {
        // Values without a source timestamp are judged by the server timestamp, so they can still
        // count as progress although they give no curve sample.
        const OpcUa_DateTime& stamp = page[i].SourceTimestamp.dwHighDateTime || page[i].SourceTimestamp.dwLowDateTime
            ? page[i].SourceTimestamp
            : page[i].ServerTimestamp;
        const OpcUa_Int64 t = UaDateTime(stamp).asInt64();
        if (t == 0)
            continue;
        const bool beyond = reverse ? t < latest : t > latest;
        // An end of 0 means the range is open. Reading forward with latest 100 and end 200, stamps
        // 150, 150 and 250 move latest to 150 once: the second is not newer and the third lies
        // outside.
        const bool inRange = end == 0 || (reverse ? t >= end : t <= end);
        if (beyond && inRange)
        {
            latest = t;
            advanced = true;
        }
    }
    return advanced;
}

} // namespace

bool qzenHistoryHasNoValues(const QzenHistoryNodeData& node)
{
    // A single page with just two Bad bounds counts as empty although total is 2.
    return !node.received || node.total == 0 || (node.pages == 1 && node.onlyBadBounds);
}

QString qzenHistoryValueCountText(const QString& nodeText, quint64 total)
{
    // One arg() for both: a "%1" in the node's text is not taken for a marker.
    return QCoreApplication::translate("QzenTrendViewDocument", "HistoryReadDataResults of node '%1' contains %2 values")
        .arg(nodeText, QString::number(total));
}

double qzenHistoryMilliseconds(const UaDateTime& time)
{
    // UaDateTime counts 100 ns ticks from 1601; the constant is the tick count at the start of
    // 1970. The integer division drops fractions of a millisecond: 15000 ticks after 1970 give
    // 1.0.
    return double((time.asInt64() - 116444736000000000LL) / 10000);
}

QzenHistoryReadResult qzenReadServerHistory(UaSession* session, const QzenHistoryReadRequest& request,
    const std::function<bool()>& cancelled)
{
    QzenHistoryReadResult result;
    result.serverId = request.serverId;
    // With lists of different length only the leading pairs are read.
    const int count = std::min(request.keys.size(), request.nodeIds.size());
    result.nodes.resize(count);
    for (int i = 0; i < count; i++)
    {
        result.nodes[i].key = request.keys[i];
        result.nodes[i].nodeId = request.nodeIds[i];
    }
    // The nodes already carry their keys and ids here, so the caller can still match them when
    // sessionFound stays false.
    if (!session || session->connectionStatus() != UaClient::Connected || count == 0)
        return result;
    result.sessionFound = true;
    result.messages.append({QzenLogInformation, tr("Found session for ServerId %1").arg(request.serverId)});

    ServiceSettings settings;
    settings.CallTimeout = OpcUa_UInt32(std::max(0, request.callTimeout));
    HistoryReadRawModifiedParameters details;
    details.timestampsToReturn = request.serverTimestamps ? OpcUa_TimestampsToReturn_Both : OpcUa_TimestampsToReturn_Source;
    details.isReadModified = request.readModified;
    details.releaseContinuationPoints = false;
    details.returnBounds = request.returnBounds;
    details.numValuesPerNode = request.numValuesPerNode;
    details.startTime = request.start;
    details.endTime = request.end;

    UaHistoryReadValueIds nodes;
    nodes.allocate(OpcUa_UInt32(count));
    // Maps a slot of the current request to its place in result.nodes. The two differ once
    // finished nodes drop out of the request.
    std::vector<int> index(count);
    for (int i = 0; i < count; i++)
    {
        request.nodeIds[i].copyOut(&nodes[OpcUa_UInt32(i)].NodeId);
        index[i] = i;
    }

    HistoryReadDataResults results;
    UaDiagnosticInfos diagnostics;
    UaStatus status = session->historyReadRawModified(settings, details, nodes, results, diagnostics);
    result.readCalls = 1;
    int remaining = request.maxNextCalls;
    bool release = false;
    // Without a limit of calls a faulty server is still stopped: by passes that bring no new value
    // and by the count of values.
    const OpcUa_Int64 startTicks = request.start.asInt64();
    const OpcUa_Int64 endTicks = request.end.asInt64();
    // The read runs backwards when there is no start time or when the end lies before the start.
    const bool reverse = startTicks == 0 || (endTicks != 0 && endTicks < startTicks);
    // Starts at the far end of the read's direction, so the first value within the range counts as
    // progress.
    std::vector<OpcUa_Int64> latest(size_t(count), reverse ? std::numeric_limits<OpcUa_Int64>::max() : 0);
    int stalledPasses = 0;
    quint64 values = 0;
    while (status.isGood())
    {
        result.messages.append({QzenLogInformation, tr("HistoryReadRawModified succeeded")});
        if (results.length() == 0)
            break;
        // Counts the nodes that have more data and is also the next slot to fill. It never passes
        // l, so packing does not overwrite an index entry that is still needed.
        OpcUa_UInt32 m = 0;
        bool advanced = false;
        // A server may answer with fewer or more results than asked; only the asked ones count.
        const OpcUa_UInt32 asked = nodes.length();
        for (OpcUa_UInt32 l = 0; l < results.length() && l < asked; l++)
        {
            HistoryReadDataResult& r = results[l];
            if (!r.status.isGood())
            {
                result.messages.append({QzenLogError, tr("HistoryReadDataResults[%1] has bad status %2").arg(QString::number(l), statusText(r.status.statusCode()))});
                // A node with a bad status is not asked again, while the others go on; result.good
                // is not changed by it.
                continue;
            }
            if (advances(r.dataValues, latest[size_t(index[l])], reverse, endTicks))
                advanced = true;
            values += r.dataValues.length();
            // The page has to be checked and counted before this call, which may move its values
            // away.
            takePage(result.nodes[index[l]], std::move(r.dataValues));
            if (r.continuationPoint.length() > 0)
            {
                // If nodes 0 and 2 of three have more data, node 2 moves to slot 1: the slot gets
                // its continuation point and NodeId, and index[1] becomes 2. Slot 0 keeps its
                // NodeId and only changes its point.
                OpcUa_ByteString_Clear(&nodes[m].ContinuationPoint);
                r.continuationPoint.copyOut(&nodes[m].ContinuationPoint);
                if (l != m)
                {
                    OpcUa_NodeId_Clear(&nodes[m].NodeId);
                    result.nodes[index[l]].nodeId.copyOut(&nodes[m].NodeId);
                }
                index[m] = index[l];
                m++;
            }
        }
        if (m == 0)
            break;
        // Cuts off the slots of finished nodes, so that the next call, be it a read or a release,
        // covers only open points.
        nodes.setLength(m);
        if (request.firstPageOnly)
        {
            release = true;
            break;
        }
        // Asked only after the pages were taken, so a cancelled read keeps what it has received so
        // far.
        if (cancelled())
        {
            result.messages.append({QzenLogError, tr("HistoryRead was cancelled. Releasing current ContinuationPoints.")});
            result.cancelled = true;
            release = true;
            break;
        }
        // One node that moves on is enough to reset the count for the whole pass.
        stalledPasses = advanced ? 0 : stalledPasses + 1;
        if (stalledPasses >= kMaxStalledPasses)
        {
            result.messages.append({QzenLogError, tr("The server returned %1 ContinuationPoints in a row without new history "
                                            "values. Releasing current ContinuationPoints.").arg(stalledPasses)});
            result.limitReached = true;
            release = true;
            break;
        }
        if (values > kMaxValuesPerServer)
        {
            result.messages.append({QzenLogError, tr("The server returned more than %1 history values. Releasing current "
                                            "ContinuationPoints.").arg(kMaxValuesPerServer)});
            result.limitReached = true;
            release = true;
            break;
        }
        // The first read is not counted. With a limit of 1, remaining goes to 0 and one more call
        // is made; the next pass takes it to -1 and stops. A limit of 0 or less switches this
        // check off.
        if (request.maxNextCalls > 0 && --remaining < 0)
        {
            result.messages.append({QzenLogError, tr("Server returned more ContinuationPoints than accepted by setting "
                                            "'HistoryPlugin.MaxHistoryNextCalls'. Releasing current ContinuationPoints.")});
            result.limitReached = true;
            release = true;
            break;
        }
        status = session->historyReadRawModified(settings, details, nodes, results, diagnostics);
        result.readCalls++;
    }
    if (release)
    {
        // The same call with this flag frees the points in nodes instead of reading on. Its status
        // is not looked at, as the values are already in result.
        details.releaseContinuationPoints = true;
        HistoryReadDataResults ignored;
        session->historyReadRawModified(settings, details, nodes, ignored, diagnostics);
        result.released = true;
    }
    else if (!status.isGood())
    {
        result.good = false;
        const OpcUa_StatusCode code = status.statusCode();
        result.messages.append({QzenLogError, request.firstPageOnly
                ? tr("HistoryReadRawModified failed with error '%1' (%2)").arg(statusText(code), QString::number(code))
                : tr("HistoryReadRawModified has bad status %1").arg(statusText(code))});
        // A continuing call that failed as a whole leaves its points open with the server.
        if (result.readCalls > 1)
        {
            details.releaseContinuationPoints = true;
            HistoryReadDataResults ignored;
            session->historyReadRawModified(settings, details, nodes, ignored, diagnostics);
        }
    }
    return result;
}

void qzenSortByTime(std::vector<double>& x, std::vector<double>& y)
{
    // Surplus entries of the longer vector are cut off, even when the times are already sorted.
    const size_t n = std::min(x.size(), y.size());
    x.resize(n);
    y.resize(n);
    if (std::is_sorted(x.begin(), x.end()))
        return;
    // Stable: values of one time keep the order they came in.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    // Sorts positions rather than values, so that one order serves both vectors: x of 3, 1, 2
    // gives the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&x](size_t a, size_t b) { return x[a] < x[b]; });
    std::vector<double> sx(n), sy(n);
    for (size_t i = 0; i < n; ++i)
    {
        sx[i] = x[order[i]];
        sy[i] = y[order[i]];
    }
    x.swap(sx);
    y.swap(sy);
}

// Keeps up to four samples for each column of the plot: the first, the lowest, the highest and the
// last. Peaks survive this way, and the line enters and leaves a column at its real values. The
// output vectors are cleared first, so they must not be the input vectors.
void qzenDownsample(const std::vector<double>& x, const std::vector<double>& y, double x0, double x1, int columns,
    std::vector<double>& outX, std::vector<double>& outY)
{
    outX.clear();
    outY.clear();
    const size_t n = std::min(x.size(), y.size());
    if (n == 0)
        return;
    // The range search below needs ascending times; sorted copies are used because the inputs are
    // const.
    if (!std::is_sorted(x.begin(), x.begin() + n))
    {
        std::vector<double> sx(x.begin(), x.begin() + n), sy(y.begin(), y.begin() + n);
        qzenSortByTime(sx, sy);
        qzenDownsample(sx, sy, x0, x1, columns, outX, outY);
        return;
    }
    if (x1 < x0)
        std::swap(x0, x1);
    size_t first = size_t(std::lower_bound(x.begin(), x.begin() + n, x0) - x.begin());
    size_t last = size_t(std::upper_bound(x.begin(), x.begin() + n, x1) - x.begin());
    // One neighbour on each side is kept, so that the curve runs on to the edges of the plot
    // instead of ending at the outermost visible sample.
    if (first > 0)
        first--;
    if (last < n)
        last++;
    columns = std::max(1, columns);
    // Few samples are passed on unchanged. A range without width also ends here, since it would
    // make the column width 0 and the division below invalid.
    if (last - first <= size_t(columns) * 4 || !(x1 > x0))
    {
        outX.assign(x.begin() + first, x.begin() + last);
        outY.assign(y.begin() + first, y.begin() + last);
        return;
    }
    outX.reserve(size_t(columns) * 4 + 2);
    outY.reserve(size_t(columns) * 4 + 2);
    const double width = (x1 - x0) / columns;
    size_t i = first;
    while (i < last)
    {
        // With x0 0, x1 100 and 10 columns the width is 10, so 37 falls into column 3. A left
        // neighbour at -5 gets column -1 and is not mixed with visible samples.
        const double column = std::floor((x[i] - x0) / width);
        size_t end = i + 1;
        size_t lo = i, hi = i;
        while (end < last && std::floor((x[end] - x0) / width) == column)
        {
            if (y[end] < y[lo])
                lo = end;
            if (y[end] > y[hi])
                hi = end;
            end++;
        }
        // Ordered by position so that time does not run backwards. For samples 4 to 9 with the
        // highest at 6 and the lowest at 8 this gives 4, 6, 8, 9.
        size_t picks[4] = {i, std::min(lo, hi), std::max(lo, hi), end - 1};
        size_t previous = size_t(-1);
        for (size_t p : picks)
        {
            // One sample can fill several roles; a column with a single sample names it four times
            // but puts it out once.
            if (p == previous)
                continue;
            if (previous != size_t(-1) && p < previous)
                continue;
            outX.push_back(x[p]);
            outY.push_back(y[p]);
            previous = p;
        }
        i = end;
    }
}
