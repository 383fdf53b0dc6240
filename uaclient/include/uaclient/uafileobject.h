// UaFileObject: the client's proxy of a server file (an object of the standard FileType), opened,
// read, written and closed through the type's methods on a session.
#ifndef UACLIENT_UAFILEOBJECT_H
#define UACLIENT_UAFILEOBJECT_H

#include <uabase/uabytestring.h>
#include <uabase/uanodeid.h>
#include <uabase/uastatuscode.h>
#include <uaclient/uaclientsettings.h>

namespace UaClientSdk {

class UaSession;
class UaFileObjectPrivate;

class UaFileObject
{
public:
    // Mode bits of open.
    enum OpenMode
    {
        OpenMode_Read = 1,
        OpenMode_Write = 2,
        OpenMode_EraseExisting = 4,
        OpenMode_Append = 8
    };

    // Works on a share of the session's connection; null gives an object that is never connected.
    explicit UaFileObject(UaSession* session);
    // Closes an open file first (time-out 10000 ms) and waits for running calls.
    virtual ~UaFileObject();

    // Opens the file object's file; BadInvalidState while a file is open.
    UaStatus open(ServiceSettings& serviceSettings, const UaNodeId& fileNodeId, OpcUa_Byte mode);
    // Closes the open file; it stays open when the server refuses.
    UaStatus close(ServiceSettings& serviceSettings);
    // One Read of at most length bytes; the received bytes move into data (an empty result marks
    // the end of the file). data is unchanged after a failure.
    UaStatus read(ServiceSettings& serviceSettings, OpcUa_Int32 length, UaByteString& data);
    // One Write of the bytes, which are lent to the request and not copied.
    UaStatus write(ServiceSettings& serviceSettings, UaByteString& data);
    // Adopts a file that another call opened, whatever the current state, without a server call
    // (an earlier handle is not closed).
    void attachToOpenFile(const UaNodeId& fileNodeId, OpcUa_UInt32 fileHandle);

    OpcUa_UInt32 fileHandle() const;
    UaNodeId fileNodeId() const;

private:
    UaFileObject(const UaFileObject&) = delete;
    UaFileObject& operator=(const UaFileObject&) = delete;

    friend class InternalTrustList;
    UaFileObjectPrivate* d;
};

} // namespace UaClientSdk

#endif
