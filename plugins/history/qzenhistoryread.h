// Raw history reads of the trend view, done on a worker thread: the nodes of one server are read
// page by page along their continuation points, under a limit of continuation calls and a cancel
// flag; numeric values become curve samples at once, other values are kept for the value table.
#pragma once

#include <uabase/uaarraytemplates.h>
#include <uabase/uadatetime.h>
#include <uabase/uanodeid.h>

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace UaClientSdk {
class UaSession;
}

struct QzenHistoryMessage
{
    int level; // a QzenLogLevel
    QString text;
};

// What one node of a run received.
struct QzenHistoryNodeData
{
    enum Kind { Unknown, Numeric, Unplottable, Table };

    int key = -1; // the caller's item key
    UaNodeId nodeId;
    bool received = false; // at least one Good result
    quint64 total = 0;     // values of all pages
    int pages = 0;
    bool onlyBadBounds = false; // a single page of exactly two Bad values
    int builtInType = 0;        // of the first Good non-empty value
    bool isArray = false;
    Kind kind = Unknown;
    UaDateTime firstSourceTime; // of the first value received
    std::vector<double> x; // ms since 1970 of the Good numeric values
    std::vector<double> y;
    std::vector<UaDataValues> pagesKept; // the values, for a value table (not for numeric nodes)
};

struct QzenHistoryReadRequest
{
    unsigned int serverId = 0;
    QList<int> keys; // parallel to nodeIds
    QList<UaNodeId> nodeIds;
    UaDateTime start;
    UaDateTime end;
    quint32 numValuesPerNode = 0;
    int maxNextCalls = 0; // 0 or less: no limit
    bool returnBounds = false;
    bool readModified = false;
    bool serverTimestamps = false;
    bool firstPageOnly = false; // one read; open continuation points are released
    int callTimeout = 10000;
};

struct QzenHistoryReadResult
{
    unsigned int serverId = 0;
    bool sessionFound = false;
    bool good = true;         // status of the last read call of this server
    int readCalls = 0;        // first read and continuation reads
    bool released = false;    // a release call was made
    bool limitReached = false;
    bool cancelled = false;
    std::vector<QzenHistoryNodeData> nodes; // parallel to the request's keys
    QList<QzenHistoryMessage> messages;
};

// One server's read; runs on any thread, never throws. `cancelled` is asked between calls.
QzenHistoryReadResult qzenReadServerHistory(UaClientSdk::UaSession* session, const QzenHistoryReadRequest& request,
    const std::function<bool()>& cancelled);
// The same with a flag that may be set from another thread.
inline QzenHistoryReadResult qzenReadServerHistory(
    UaClientSdk::UaSession* session, const QzenHistoryReadRequest& request, const std::atomic_bool& cancel)
{
    return qzenReadServerHistory(session, request, [&cancel] { return cancel.load(); });
}

// Nothing to show: no Good result, no values, or only the two Bad bounds of a range without data.
bool qzenHistoryHasNoValues(const QzenHistoryNodeData& node);

// The log line with the number of values read for a node; the node's text is kept as it is.
QString qzenHistoryValueCountText(const QString& nodeText, quint64 total);

// Milliseconds since 1970 of a time in 100-ns ticks since 1601 (integer division).
double qzenHistoryMilliseconds(const UaDateTime& time);

// Puts the samples in ascending time order (a server may send them descending or unordered); equal
// times keep their order. Drops the unpaired tail of the longer vector.
void qzenSortByTime(std::vector<double>& x, std::vector<double>& y);

// Min/max reduction to at most 4 points per column over [x0, x1] (either order) of x in any order:
// first, smallest, largest and last point of each column in time order. Points outside [x0, x1] are
// dropped except the nearest one on each side, so lines run on to the plot's edges. Unsorted x is
// sorted first (a copy): sort the samples once with qzenSortByTime to avoid it.
void qzenDownsample(const std::vector<double>& x, const std::vector<double>& y, double x0, double x1, int columns,
    std::vector<double>& outX, std::vector<double>& outY);
