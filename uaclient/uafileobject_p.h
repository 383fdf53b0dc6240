// The private record of UaFileObject (shared with the trust list's internal file object).
#ifndef UACLIENT_UAFILEOBJECT_P_H
#define UACLIENT_UAFILEOBJECT_P_H

#include <uaclient/uamethodcall.h>

namespace UaClientSdk {

class UaFileObjectPrivate : public UaMethodCallRecord
{
public:
    explicit UaFileObjectPrivate(UaSession* session);

    // Back to the closed state (under the mutex, which the caller holds).
    void markClosed()
    {
        isOpen = false;
        fileHandle = 0;
    }

    UaNodeId fileNodeId;
    OpcUa_UInt32 fileHandle;
    bool isOpen;
};

} // namespace UaClientSdk

#endif
