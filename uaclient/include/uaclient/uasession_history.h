// Parameters and results of the history reads of a session (UaSession::historyReadRawModified,
// UaSession::historyReadEvent and their asynchronous completions).
#ifndef UACLIENT_UASESSION_HISTORY_H
#define UACLIENT_UASESSION_HISTORY_H

#include <new>

#include <opcua_types.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uabytestring.h>
#include <uabase/uadatetime.h>
#include <uabase/uafilters.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructurearrays.h>

// An owning array of records (value classes with a default constructor), allocated as one block.
template <class T>
class UaObjectArray
{
public:
    UaObjectArray() : m_length(0), m_data(nullptr) {}
    virtual ~UaObjectArray() { clear(); }

    // Destroys the records from the last to the first and frees the block.
    void clear()
    {
        delete[] m_data;
        m_data = nullptr;
        m_length = 0;
    }
    // clear, then `length` default records; false (and empty) without memory.
    bool create(OpcUa_UInt32 length)
    {
        clear();
        if (length == 0)
        {
            return true;
        }
        m_data = new (std::nothrow) T[length];
        m_length = m_data ? length : 0;
        return m_data != nullptr;
    }
    OpcUa_UInt32 length() const { return m_length; }
    T& operator[](OpcUa_UInt32 index) { return m_data[index]; }
    const T& operator[](OpcUa_UInt32 index) const { return m_data[index]; }

private:
    UaObjectArray(const UaObjectArray&) = delete;
    UaObjectArray& operator=(const UaObjectArray&) = delete;

    OpcUa_UInt32 m_length;
    T* m_data;
};

namespace UaClientSdk {

class HistoryReadRawModifiedParameters
{
public:
    bool isReadModified = false; // false: stored values; true: modified values with their records
    OpcUa_TimestampsToReturn timestampsToReturn = OpcUa_TimestampsToReturn_Source;
    bool releaseContinuationPoints = false; // frees the continuation points given instead of reading on
    OpcUa_UInt32 numValuesPerNode = 0;      // 0: no limit of the client
    UaDateTime startTime;
    UaDateTime endTime;
    bool returnBounds = false;
};

class HistoryReadEventParameters
{
public:
    OpcUa_TimestampsToReturn timestampsToReturn = OpcUa_TimestampsToReturn_Source;
    bool releaseContinuationPoints = false;
    OpcUa_UInt32 numValuesPerNode = 0;
    UaDateTime startTime;
    UaDateTime endTime;
    UaEventFilterValue eventFilter;
};

// The history of one node. `continuationPoint` is empty when the server has no more data;
// otherwise it goes into the node's entry of the next call.
class HistoryReadDataResult
{
public:
    UaStatus status;
    UaByteString continuationPoint;
    UaDataValues dataValues;
    UaModificationInfos modificationInformation; // modified reads only
};

class HistoryReadEventResult
{
public:
    UaStatus status;
    UaByteString continuationPoint;
    UaHistoryEventFieldLists events; // one field list per event, fields in select-clause order
};

typedef UaObjectArray<HistoryReadDataResult> HistoryReadDataResults;
typedef UaObjectArray<HistoryReadEventResult> HistoryReadEventResults;

} // namespace UaClientSdk

#endif
