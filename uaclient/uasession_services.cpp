// The synchronous services of a session: the common frame (checks, request header, response
// checks, diagnostics), requests sent in chunks of the server's limits, and each service.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include <opcua_channel.h>
#include <opcua_clientapi.h>
#include <opcua_identifiers.h>
#include <opcua_memory.h>
#include <uabase/uavariant.h>
#include <uabase/uastructurecore.h>
#include "ualaterelease_p.h"
#include "uasession_p.h"

namespace UaClientSdk {

namespace {

// Runs a client session's blocking OPC UA calls. Services over an array describe themselves in a
// ServiceFrame and give invokeService a lambda that sends one request; it checks the session,
// splits the array where a chunk limit applies, gathers results through a ResultSink and settles
// status, diagnostics and time. Single operations and discovery queries start with beginSingle,
// make the call themselves and end with transactionDone. In both paths the session mutex guards
// session state, header and transaction count but is free while a request is under way. Response
// buffers mostly change owner instead of being copied, so the order of taking, detaching and
// freeing matters.
const OpcUa_UInt32 kValueAttribute = 13;

// The typed out array of a service behind one interface.
class ResultSink
{
public:
    virtual ~ResultSink() {}
    // Makes room for the results of the whole request before the first chunk is sent, because
    // moveAt() writes into that storage by offset. An unchunked call skips this and hands its
    // buffer to adopt().
    virtual OpcUa_StatusCode allocate(OpcUa_UInt32 count) = 0;
    // Takes over a whole result buffer.
    virtual void adopt(OpcUa_Int32 count, OpcUa_Void* data) = 0;
    // Moves the elements bitwise to `offset` onwards and frees the emptied buffer.
    virtual void moveAt(OpcUa_UInt32 offset, OpcUa_UInt32 count, OpcUa_Void* data) = 0;
    // Frees a buffer that is not taken.
    virtual void discard(OpcUa_Int32 count, OpcUa_Void* data) = 0;
    // Empties the caller's array. invokeService needs it after a failed chunked call, so that
    // results of earlier chunks do not pass for a full answer.
    virtual void clear() = 0;
    // clear(), handing the buffer of the previous results to the caller as a reserve for the
    // decoder (its element type and capacity); null where the sink keeps none. Its elements are
    // still set: clearReserve() empties them before the decoder may use it.
    virtual OpcUa_Void* releaseToReserve(OpcUa_Byte& type, OpcUa_Int32& capacity)
    {
        // By default the old results go at once, and a null reserve with capacity 0 offers the
        // decoder nothing to reuse.
        clear();
        type = OpcUaType_Null;
        capacity = 0;
        return nullptr;
    }
    // Does nothing for a sink without a reserve; ResultReserve calls it only with a positive
    // element count.
    virtual void clearReserve(OpcUa_Void* /*data*/, OpcUa_Int32 /*count*/) {}
};

// Maps the untyped buffers of the interface to one array class. The casts rely on the service
// having filled the buffer with elements of Array::ElementType, so a sink and the lambda that
// sends the request must agree on the type.
template <class Array>
class ArraySink : public ResultSink
{
public:
    explicit ArraySink(Array& array) : m_array(array) {}
    OpcUa_StatusCode allocate(OpcUa_UInt32 count) override { return m_array.allocate(count); }
    void adopt(OpcUa_Int32 count, OpcUa_Void* data) override
    {
        // The array becomes the owner of the buffer, so the caller must not free it afterwards.
        m_array.adoptRaw(count, static_cast<typename Array::ElementType*>(data));
    }
    void moveAt(OpcUa_UInt32 offset, OpcUa_UInt32 count, OpcUa_Void* data) override
    {
        // The bitwise copy carries over strings and other pointers inside the elements, so only
        // the outer buffer is freed afterwards; clearing the elements would free what the array
        // now owns. With offset 400 and count 100, elements 400 to 499 are overwritten without
        // being cleared, so they must not own anything yet.
        std::memcpy(m_array.rawData() + offset, data, count * sizeof(typename Array::ElementType));
        OpcUa_Memory_Free(data);
    }
    void discard(OpcUa_Int32 count, OpcUa_Void* data) override
    {
        // Without a positive count there are no elements to clear, only a block to free.
        if (count <= 0)
        {
            OpcUa_Memory_Free(data);
            return;
        }
        // The temporary adopts the buffer, and its destructor frees the elements with it. The
        // knowledge of how to clear an element thus stays in the array class.
        Array temporary;
        temporary.adoptRaw(count, static_cast<typename Array::ElementType*>(data));
    }
    void clear() override { m_array.removeAll(); }

protected:
    // Borrowed: the caller's out array has to outlive the sink, which the services create on their
    // own stack.
    Array& m_array;
};

// The values of a Read: a repeated Read decodes into the buffer of the previous one.
class DataValueSink : public ArraySink<UaDataValues>
{
public:
    using ArraySink::ArraySink;
    // Offers the storage of the previous values instead of freeing it. After a read of 50 values
    // the decoder is told of a DataValue buffer with room for 50. The length has to be read before
    // releaseRaw() gives the buffer up.
    OpcUa_Void* releaseToReserve(OpcUa_Byte& type, OpcUa_Int32& capacity) override
    {
        type = OpcUaType_DataValue;
        capacity = (OpcUa_Int32)m_array.length();
        return m_array.releaseRaw();
    }
    void clearReserve(OpcUa_Void* data, OpcUa_Int32 count) override
    {
        OpcUa_DataValue* values = static_cast<OpcUa_DataValue*>(data);
        for (OpcUa_Int32 i = 0; i < count; i++)
        {
            // Frees what the old value owns but keeps the block itself, which may be filled again.
            OpcUa_DataValue_Clear(&values[i]);
        }
    }
};

// Methods whose arguments may carry private keys, key passwords or credential secrets: the
// certificate update of a server, and the key pair requests and credential services of a GDS.
bool carriesKeyMaterial(const UaNodeId& methodId, const UaStringArray& namespaces)
{
    // Only numeric ids are compared, so a method with a string, GUID or opaque id does not count
    // as one of these.
    if (methodId.identifierKind() != OpcUa_IdentifierType_Numeric)
    {
        return false;
    }
    const OpcUa_UInt32 id = methodId.numericIdentifier();
    if (methodId.nsIndex() == 0)
    {
        // The methods of the types are listed beside those of the instances, because a call may
        // name either.
        return id == OpcUaId_ServerConfigurationType_UpdateCertificate ||
               id == OpcUaId_ServerConfiguration_UpdateCertificate ||
               id == OpcUaId_KeyCredentialConfigurationType_UpdateCredential ||
               id == OpcUaId_KeyCredentialConfigurationFolderType_ServiceName_Placeholder_UpdateCredential ||
               id == OpcUaId_KeyCredentialConfiguration_ServiceName_Placeholder_UpdateCredential;
    }
    // A namespace index other than 0 is assigned by each server, so the URI in the namespace table
    // decides. An index past the end of the table counts as no match, which also keeps the lookup
    // in bounds.
    if (methodId.nsIndex() >= namespaces.length() ||
        UaString(&namespaces[methodId.nsIndex()]) != UaString("http://opcfoundation.org/UA/GDS/"))
    {
        return false;
    }
    // StartNewKeyPairRequest (type, Directory), FinishRequest (type, Directory), FinishRequest of
    // the key credential service (type, instance).
    const OpcUa_UInt32 gdsIds[] = {76, 154, 85, 163, 1026, 196};
    for (OpcUa_UInt32 gdsId : gdsIds)
    {
        if (id == gdsId)
        {
            return true;
        }
    }
    return false;
}

// User identity tokens carry passwords and issued tokens.
bool isIdentityToken(const OpcUa_ExtensionObject& object)
{
    // Stays 0 when the type cannot be placed in namespace 0, and 0 matches none of the cases
    // below.
    OpcUa_UInt32 id = 0;
    if (object.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject && object.Body.EncodeableObject.Type)
    {
        // A decoded body brings its type description along. A null namespace URI there stands for
        // the OPC UA namespace, and TypeId is then the id of the data type.
        if (object.Body.EncodeableObject.Type->NamespaceUri == OpcUa_Null)
        {
            id = object.Body.EncodeableObject.Type->TypeId;
        }
    }
    else if (object.TypeId.NodeId.NamespaceIndex == 0 && OpcUa_String_IsEmpty(&object.TypeId.NamespaceUri) &&
             object.TypeId.NodeId.IdentifierType == OpcUa_IdentifierType_Numeric)
    {
        // A body that is still encoded is known only by the id in front of it, which normally
        // names the encoding. This is why the switch lists the binary encoding ids beside the data
        // type ids.
        id = object.TypeId.NodeId.Identifier.Numeric;
    }
    switch (id)
    {
    case OpcUaId_UserNameIdentityToken:
    case OpcUaId_UserNameIdentityToken_Encoding_DefaultBinary:
    case OpcUaId_X509IdentityToken:
    case OpcUaId_X509IdentityToken_Encoding_DefaultBinary:
    case OpcUaId_IssuedIdentityToken:
    case OpcUaId_IssuedIdentityToken_Encoding_DefaultBinary:
        return true;
    default:
        return false;
    }
}

// Structures of a secret argument, and identity tokens in any argument, are not traced at all.
bool hidesStructure(const OpcUa_Variant& argument, bool secretArgument)
{
    if (argument.Datatype != OpcUaType_ExtensionObject)
    {
        return false;
    }
    if (secretArgument)
    {
        return true;
    }
    if (argument.ArrayType == OpcUa_VariantArrayType_Scalar)
    {
        // A null pointer is not hidden; the argument then goes on to the ordinary display text.
        return argument.Value.ExtensionObject && isIdentityToken(*argument.Value.ExtensionObject);
    }
    if (argument.ArrayType != OpcUa_VariantArrayType_Array)
    {
        // A matrix is withheld without a look at its elements, since the loop below handles only
        // one-dimensional arrays.
        return true;
    }
    // One token is enough to withhold the whole array, because the array gets a single text.
    for (OpcUa_Int32 i = 0; i < argument.Value.Array.Length; ++i)
    {
        if (isIdentityToken(argument.Value.Array.Value.ExtensionObjectArray[i]))
        {
            return true;
        }
    }
    return false;
}

// The trace text of a method argument. Text and bytes of a secret argument are traced by their
// length only.
UaString argumentTraceText(const OpcUa_Variant& argument, bool secretArgument)
{
    // Structures are handled first, because one can be withheld even when the argument is not
    // marked secret.
    if (hidesStructure(argument, secretArgument))
    {
        return UaString(argument.ArrayType == OpcUa_VariantArrayType_Scalar ? "ExtensionObject (not traced)"
                                                                            : "ExtensionObject array (not traced)");
    }
    // This flag says only that the type is text or bytes. A number, for example, keeps its display
    // text even in a secret argument.
    const bool secret = argument.Datatype == OpcUaType_ByteString || argument.Datatype == OpcUaType_String;
    if (!secretArgument || !secret)
    {
        return UaVariant(argument).displayText();
    }
    const char* type = argument.Datatype == OpcUaType_String ? "String" : "ByteString";
    char text[96];
    if (argument.ArrayType == OpcUa_VariantArrayType_Scalar)
    {
        // The length is that of the content in bytes: a ByteString of 32 bytes gives "ByteString,
        // 32 bytes (not traced)".
        const int length = argument.Datatype == OpcUaType_String ? (int)OpcUa_String_StrSize(&argument.Value.String)
                                                                 : (int)argument.Value.ByteString.Length;
        snprintf(text, sizeof(text), "%s, %d bytes (not traced)", type, length);
    }
    else
    {
        // A matrix has no single length to report here, so it is written as -1.
        snprintf(text, sizeof(text), "%s array, %d elements (not traced)", type,
                 argument.ArrayType == OpcUa_VariantArrayType_Array ? (int)argument.Value.Array.Length : -1);
    }
    return UaString(text);
}

} // namespace

// Looks for parts of words without regard to case: "PrivateKey" matches through "key", and so does
// "Keyboard". call() uses the answer only to choose the trace text, so a needless match costs no
// more than a readable value in the trace.
bool isSecretArgumentName(const UaString& name)
{
    // A std::string must not be built from a null pointer, so a missing text becomes an empty one,
    // which contains none of the parts.
    std::string lower(name.utf8Text() ? name.utf8Text() : "");
    for (char& c : lower)
    {
        // tolower() is defined only for EOF and values of unsigned char, while a UTF-8 byte above
        // 127 can be negative as a plain char.
        c = (char)std::tolower((unsigned char)c);
    }
    static const char* const parts[] = {"password", "passwd", "pwd", "passphrase", "secret", "key", "token",
                                        "credential"};
    for (const char* part : parts)
    {
        if (lower.find(part) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

namespace {

void discardDiagnostics(OpcUa_Int32 count, OpcUa_DiagnosticInfo* infos)
{
    if (infos)
    {
        // A negative count from a response is passed on as 0.
        OpcUa_BuiltInType_ClearArray(OpcUaType_DiagnosticInfo, infos, count > 0 ? count : 0);
    }
}

// Adds `shift` to the string indexes of a diagnostic info and of its inner chain.
void shiftDiagnosticInfo(OpcUa_DiagnosticInfo* info, OpcUa_Int32 shift)
{
    // The walk down the inner infos ends after 100 links at the latest, however long the chain is.
    for (int depth = 0; info && depth < 100; depth++, info = info->InnerDiagnosticInfo)
    {
        OpcUa_Int32* indexes[] = {&info->SymbolicId, &info->NamespaceUri, &info->Locale, &info->LocalizedText};
        for (OpcUa_Int32* index : indexes)
        {
            // A negative index means that there is no such text and has to stay as it is. With a
            // shift of 3, index 1 becomes 4 while -1 remains -1.
            if (*index >= 0)
            {
                *index += shift;
            }
        }
    }
}

UaString hexText(const OpcUa_ByteString& bytes)
{
    return UaByteString(bytes).hexText();
}

} // namespace

// A request header of the session whose authentication token is borrowed (fillRequestHeader
// with a token), cleared when it goes.
struct SessionRequestHeader
{
    // Initialized at once, because the destructor clears the header even if a check failed and
    // fill() was never reached.
    SessionRequestHeader() { OpcUa_RequestHeader_Initialize(&header); }
    ~SessionRequestHeader()
    {
        // The borrowed token has to be detached before the clear, which would otherwise free
        // memory that belongs to `token`.
        UaSessionPrivate::releaseBorrowedToken(header);
        OpcUa_RequestHeader_Clear(&header);
    }
    // A copy would give two headers that borrow one token and clear the same content twice.
    SessionRequestHeader(const SessionRequestHeader&) = delete;
    SessionRequestHeader& operator=(const SessionRequestHeader&) = delete;
    // Reads session state, so the caller must hold the session mutex, as beginSingle and
    // invokeService do. A chunked call fills the same header again for each further request.
    void fill(UaSessionPrivate* d, const ServiceSettings& settings) { d->fillRequestHeader(settings, header, token); }

    OpcUa_RequestHeader header;
    UaNodeId token;  // holds the session's token the header points at
};

// One request of a service, as sent by the frame.
struct ServiceChunk
{
    // Index of this request's first operation in the caller's array. The lambdas add it to the raw
    // pointer of that array, and moveAt() stores the results from there.
    OpcUa_UInt32 offset;
    // Operations in this request and also the number of results expected back. The last chunk may
    // be smaller than the others.
    OpcUa_UInt32 count;
    SessionRequestHeader sessionHeader;
    // Refers into this same object. It stays valid because the non-copyable session header keeps a
    // chunk from being copied.
    OpcUa_RequestHeader& requestHeader = sessionHeader.header;
    // Plain C data without a destructor: invokeService initializes it after its checks, clears it
    // between chunks and clears it once more at the end.
    OpcUa_ResponseHeader responseHeader;
    OpcUa_Int32 noOfResults;
    // Belongs to the chunk until the sink adopts, moves or discards it; nothing frees it
    // automatically.
    OpcUa_Void* results;
    OpcUa_Int32 noOfDiagnosticInfos;
    OpcUa_DiagnosticInfo* diagnosticInfos;
    // The previous results' buffer for the decoder (an unchunked call only); its storage the
    // sender's own.
    OpcUa_DecodeTarget target;
};

namespace {

// The buffer of a call's previous results, offered to the decoder; freed unless a response took it.
// Their old contents are cleared once the request is sent, while the server works (or at the
// latest when the reserve goes).
class ResultReserve
{
public:
    // Takes the old results out of the caller's array right away, so they are gone even if a check
    // then refuses the call. Without a sink the target stays zeroed and offers no buffer.
    ResultReserve(ResultSink* sink, OpcUa_DecodeTarget& target) : m_sink(sink), m_target(target)
    {
        std::memset(&target, 0, sizeof(target));
        if (sink)
        {
            target.Reserve = sink->releaseToReserve(target.ReserveType, target.ReserveCapacity);
            // The capacity serves as the number of elements to clear. This works because
            // DataValueSink reports the old length as the capacity; a sink that offered spare room
            // would need a separate count.
            m_set = target.Reserve ? target.ReserveCapacity : 0;
            target.Prepare = &ResultReserve::prepare;
            // The target now points back at this object, so the object must not be copied or moved
            // and has to live as long as the target is in use.
            target.PrepareContext = this;
        }
    }
    ~ResultReserve() { release(); }
    ResultReserve(const ResultReserve&) = delete;
    ResultReserve& operator=(const ResultReserve&) = delete;
    // Runs in the destructor and, for a chunked call, before the full result array is allocated. A
    // buffer taken by a response belongs to the results and is not freed here. Afterwards the
    // target no longer points at the buffer, so no later chunk is offered freed memory.
    void release()
    {
        if (!m_target.ReserveTaken)
        {
            clearOld();
            OpcUa_Memory_Free(m_target.Reserve);
        }
        m_set = 0;  // taken: cleared before the request's response was decoded into it
        m_target.Reserve = nullptr;
        m_target.ReserveCapacity = 0;
    }

private:
    // Reached through target.Prepare as a plain function, with PrepareContext leading back to the
    // object.
    static void prepare(OpcUa_DecodeTarget* target) { static_cast<ResultReserve*>(target->PrepareContext)->clearOld(); }
    void clearOld()
    {
        // The count drops to 0 with the first pass, so the old elements are cleared once, whether
        // prepare() or release() comes first.
        if (m_set > 0)
        {
            m_sink->clearReserve(m_target.Reserve, m_set);
            m_set = 0;
        }
    }

    ResultSink* m_sink;
    OpcUa_DecodeTarget& m_target;
    OpcUa_Int32 m_set = 0;  // elements of the reserve still holding old contents
};

} // namespace

// What the frame needs to know of a service over an array of operations.
struct ServiceFrame
{
    const char* name;      // "read"
    const char* stackName; // "Read"
    // Operations in the caller's array; 0 is refused with BadNothingToDo.
    OpcUa_UInt32 total;
    const char* emptyText;
    // Limit by which the request is cut into chunks (null: one request).
    OpcUa_UInt32 UaSessionPrivate::*chunkLimit;
    // Limit above which the request is refused (null: none), and the name of the count.
    OpcUa_UInt32 UaSessionPrivate::*refuseLimit;
    const char* countName;
    // Selects the status for a session that is not active: BadInternalError if set,
    // BadConnectionClosed otherwise.
    bool browseFamily;
    // After successful chunks: read and write take the response time.
    bool chunkTimestamp;
    // Borrowed from the service method, whose sink must live until invokeService returns.
    ResultSink* results;            // null: no results (unregisterNodes)
    UaDiagnosticInfos* diagnostics; // null: no diagnostics
};

// Sends one chunk: a reference to the service's lambda, which outlives the call (unlike a
// std::function, no heap block per call).
class ChunkSender
{
public:
    // Not explicit, so that a lambda converts where invokeService is called. Only its address is
    // kept: a lambda written in the argument list lives until the call returns, whereas a
    // ChunkSender stored for later would point at a dead object.
    template <class Send>
    ChunkSender(const Send& send)
        : m_send(&send), m_call([](const void* s, OpcUa_Channel channel, ServiceChunk& chunk) {
              return (*static_cast<const Send*>(s))(channel, chunk);
          })
    {
    }
    OpcUa_StatusCode operator()(OpcUa_Channel channel, ServiceChunk& chunk) const { return m_call(m_send, channel, chunk); }

private:
    const void* m_send;
    // Points at a captureless lambda made for the type of Send, which restores the type that
    // m_send has lost.
    OpcUa_StatusCode (*m_call)(const void*, OpcUa_Channel, ServiceChunk&);
};

namespace {

// Steps shared by every service: state checks with the mutex held.
UaStatus checkSessionState(UaSessionPrivate* d, const char* name, bool browseFamily)
{
    // Two flags are needed, since a session can still be active while its channel is down. Only
    // the first case distinguishes the service families.
    if (!d->active)
    {
        if (browseFamily)
        {
            UaSdkTrace::logProgramFlow("<-- UaSession::%s [OpcUa_BadInternalError] - Server not connected", name);
            return OpcUa_BadInternalError;
        }
        UaSdkTrace::logProgramFlow("<-- UaSession::%s [ret=OpcUa_BadConnectionClosed] - Server not connected", name);
        return OpcUa_BadConnectionClosed;
    }
    if (!d->channelConnected)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::%s [ret=OpcUa_BadConnectionClosed] - Channel not connected", name);
        return OpcUa_BadConnectionClosed;
    }
    return OpcUa_Good;
}

// Diagnostics and time of a response header into the settings (and the status).
void applyResponseHeader(ServiceSettings& settings, UaStatus& status, const OpcUa_ResponseHeader& header,
                         UaDiagnosticInfos* diagnostics)
{
    if (settings.ReturnDiagnostics != 0)
    {
        // Diagnostics of the operation itself, attached earlier by singleDiagnostics(), take
        // precedence over those of the service.
        if (!status.diagnostics())
        {
            status.setDiagnostics(UaStatusPrivate::fromDiagnosticInfo(&header.ServiceDiagnostics, header.NoOfStringTable,
                                                                      header.StringTable));
        }
        if (header.NoOfStringTable > 0)
        {
            // Diagnostic infos refer to their texts by index and are of no use without this table.
            // It is therefore copied to the settings and to the array of infos, before the caller
            // clears the header.
            settings.StringTable.copyFromRaw(header.NoOfStringTable, header.StringTable);
            if (diagnostics)
            {
                diagnostics->stringTable().copyFromRaw(header.NoOfStringTable, header.StringTable);
            }
        }
    }
    // Only a Good status leaves a time. Otherwise the field is reset, so the time of an earlier
    // call does not linger.
    settings.ResponseTimestamp = status.isGood() ? UaDateTime(header.Timestamp) : UaDateTime();
}

// The final status of a call: its own result, then the ServiceResult. Only Good succeeds.
UaStatus serviceStatus(OpcUa_StatusCode callResult, const OpcUa_ResponseHeader& header)
{
    // The ServiceResult counts only if the call itself got through. An Uncertain ServiceResult is
    // returned as it is, and the callers' isGood() tests then keep the results from being taken.
    return OpcUa_IsGood(callResult) ? header.ServiceResult : callResult;
}

// Counterpart of the increments in beginSingle and invokeService. A path that counted a
// transaction has to come here exactly once, after its last use of the channel, and without
// holding the mutex.
void transactionDone(UaSessionPrivate* d)
{
    d->sessionMutex.lock();
    d->transactionCount--;
    d->sessionMutex.unlock();
}

// Carries out an array service: empties the outputs, checks, sets the chunk size, then sends,
// takes results and diagnostics and advances until the array is done or a status is not Good. The
// mutex is held for the setup and for refilling the header between chunks but not while a request
// is under way, so other threads can change the session meanwhile.
UaStatus invokeService(UaSessionPrivate* d, ServiceSettings& settings, const ServiceFrame& frame,
                       const ChunkSender& send)
{
    UaSdkTrace::logProgramFlow("--> UaSession::%s count=%u [Session=%u]", frame.name, frame.total, d->sessionNumber);
    // Declared before the chunk and the reserve, so on an early return these are destroyed first,
    // with the mutex still held.
    UaMutexGuard guard(&d->sessionMutex);
    ServiceChunk chunk;
    // Has to follow `chunk`: it keeps a reference to chunk.target, which its destructor still
    // uses.
    ResultReserve reserve(frame.results, chunk.target);
    if (frame.diagnostics)
    {
        // Done before the first check that can return, so a refused call leaves no diagnostics of
        // an earlier one.
        frame.diagnostics->removeAll();
        frame.diagnostics->stringTable().removeAll();
    }
    UaStatus status = checkSessionState(d, frame.name, frame.browseFamily);
    if (status.isBad())
    {
        return status;
    }
    // Comes after the state check, so an empty request on a closed session reports the connection
    // and not the lack of work. Past this point the total is at least 1, so the loop below sends
    // at least one request unless an allocation fails.
    if (frame.total == 0)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::%s [ret=OpcUa_BadNothingToDo] - %s", frame.name, frame.emptyText);
        return OpcUa_BadNothingToDo;
    }
    if (frame.refuseLimit)
    {
        // A limit of 0 means that none is set. Against a limit of 100, a request with 100
        // operations passes and one with 101 is refused without being sent.
        OpcUa_UInt32 limit = d->*frame.refuseLimit;
        if (limit != 0 && frame.total > limit)
        {
            UaSdkTrace::logProgramFlow("<-- UaSession::%s [ret=OpcUa_BadTooManyOperations] - %s=%d exceeds configured "
                                       "maximum of %d",
                                       frame.name, frame.countName, (int)frame.total, (int)limit);
            return OpcUa_BadTooManyOperations;
        }
    }
    OpcUa_UInt32 chunkSize = frame.total;
    if (frame.chunkLimit)
    {
        // The session's own maximum comes first, and a smaller server limit replaces it. With 2500
        // operations, a maximum of 1000 and a server limit of 400, six requests carry 400
        // operations each and a seventh carries 100.
        chunkSize = d->maxOperationsPerServiceCall;
        OpcUa_UInt32 serverLimit = d->*frame.chunkLimit;
        if (serverLimit != 0 && serverLimit < chunkSize)
        {
            chunkSize = serverLimit;
        }
        // A size of 0 would send empty chunks without ever moving the offset, so it becomes one
        // request for the whole array.
        if (chunkSize == 0)
        {
            chunkSize = frame.total;
        }
    }
    const bool chunked = frame.total > chunkSize;
    // Counted after the last check that can return. From here on the function must run through to
    // transactionDone(), so failures are kept in `status` instead of being returned at once.
    d->transactionCount++;
    OpcUa_ResponseHeader_Initialize(&chunk.responseHeader);
    chunk.sessionHeader.fill(d, settings);
    // Copied under the mutex, because the request is sent without it.
    OpcUa_Channel hChannel = d->channel;
    guard.unlock();

    // Diagnostics of several chunks are merged only if the caller asked for them; those of an
    // unchunked reply are adopted as they come.
    const bool keepDiagnostics = frame.diagnostics && settings.ReturnDiagnostics != 0;
    if (chunked)
    {
        // Frees the old buffer before the full array is allocated. Each chunk's results are moved
        // to an offset, so the old storage is not used as the decoder's target here.
        reserve.release();
        OpcUa_StatusCode allocated = frame.results ? frame.results->allocate(frame.total) : OpcUa_Good;
        if (OpcUa_IsGood(allocated) && keepDiagnostics)
        {
            allocated = frame.diagnostics->allocate(frame.total);
            // The length of this table is the index shift for the next chunk, so it has to start
            // empty.
            settings.StringTable.removeAll();
        }
        if (OpcUa_IsBad(allocated))
        {
            // With a bad status the loop is skipped, while the clean-up and transactionDone()
            // still run.
            status = allocated;
        }
    }

    chunk.offset = 0;
    chunk.count = chunked ? chunkSize : frame.total;
    bool sentAny = false;
    while (status.isGood() && chunk.offset < frame.total)
    {
        if (sentAny)
        {
            // Frees the header of the previous response before the next one is written into it.
            OpcUa_ResponseHeader_Clear(&chunk.responseHeader);
            guard.lock(&d->sessionMutex);
            // The session may have been closed or may have lost its channel while the mutex was
            // free. The call then fails as a whole, and the results of earlier chunks are dropped
            // below.
            if (!d->active || !d->channelConnected)
            {
                status = OpcUa_BadConnectionClosed;
                guard.unlock();
                break;
            }
            // Each request gets a freshly filled header. The channel is read again too, since it
            // may have been replaced since the last chunk.
            chunk.sessionHeader.fill(d, settings);
            hChannel = d->channel;
            guard.unlock();
        }
        sentAny = true;
        // The pointers of the previous chunk now belong to the arrays or have been freed. Reset
        // here, they cannot be freed again if the next send fails before it sets them.
        chunk.noOfResults = 0;
        chunk.results = nullptr;
        chunk.noOfDiagnosticInfos = 0;
        chunk.diagnosticInfos = nullptr;
        UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_%s [Session=%u]", frame.stackName, d->sessionNumber);
        OpcUa_StatusCode ret = send(hChannel, chunk);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_%s [ret=0x%lx,status=0x%lx]", frame.stackName,
                                     (unsigned long)ret, (unsigned long)chunk.responseHeader.ServiceResult);
        status = serviceStatus(ret, chunk.responseHeader);

        // Tracks who owns the buffer. Results that are not taken have to be discarded, even if
        // they came with a bad status.
        bool resultsTaken = false;
        if (status.isGood() && frame.results)
        {
            // chunk.count is never 0 here: an empty request was refused before.
            if (!resultCountMatches("UaSession", frame.name, chunk.count, chunk.noOfResults, chunk.results))
            {
                // Results belong to operations by position alone, so a reply with another number
                // of them cannot be used in part.
                status = OpcUa_BadStructureMissing;
            }
            else
            {
                if (chunked)
                {
                    frame.results->moveAt(chunk.offset, chunk.count, chunk.results);
                }
                else
                {
                    frame.results->adopt(chunk.noOfResults, chunk.results);
                }
                resultsTaken = true;
            }
        }
        if (!resultsTaken && frame.results)
        {
            frame.results->discard(chunk.noOfResults, chunk.results);
        }
        else if (!frame.results)
        {
            OpcUa_Memory_Free(chunk.results);
        }

        bool diagnosticsTaken = false;
        // A reply without diagnostic infos is accepted, but a partial list is not: for 400
        // operations there must be 0 or 400 infos, since an info is matched to its operation by
        // position.
        if (status.isGood() && frame.diagnostics && chunk.noOfDiagnosticInfos > 0)
        {
            if (chunk.noOfDiagnosticInfos != (OpcUa_Int32)chunk.count || !chunk.diagnosticInfos)
            {
                UaSdkTrace::logError("Error: UaSession::%s - number of diagnostic infos does not match number of requests",
                                     frame.name);
                status = OpcUa_BadStructureMissing;
            }
            else if (!chunked)
            {
                frame.diagnostics->adoptRaw(chunk.noOfDiagnosticInfos, chunk.diagnosticInfos);
                diagnosticsTaken = true;
            }
            else if (keepDiagnostics)
            {
                // Has to be read before the table grows: the strings already merged are the offset
                // for the indexes of this chunk. If the first chunk brought 3 strings, index 0 of
                // the second chunk becomes 3.
                OpcUa_Int32 shift = (OpcUa_Int32)settings.StringTable.length();
                OpcUa_Int32 added = chunk.responseHeader.NoOfStringTable;
                if (added > 0)
                {
                    settings.StringTable.setLength((OpcUa_UInt32)(shift + added));
                    for (OpcUa_Int32 i = 0; i < added; i++)
                    {
                        // Copied and not moved, because the response header keeps its strings
                        // until it is cleared.
                        OpcUa_String_StrnCpy(&settings.StringTable[(OpcUa_UInt32)(shift + i)],
                                             &chunk.responseHeader.StringTable[i], OPCUA_STRING_LENDONTCARE);
                    }
                }
                for (OpcUa_UInt32 i = 0; i < chunk.count; i++)
                {
                    // Done in the received buffer, before the infos are copied to their place
                    // among those of the other chunks.
                    shiftDiagnosticInfo(&chunk.diagnosticInfos[i], shift);
                }
                std::memcpy(frame.diagnostics->rawData() + chunk.offset, chunk.diagnosticInfos,
                            chunk.count * sizeof(OpcUa_DiagnosticInfo));
                // Frees only the outer block. What the infos point at, such as the inner infos,
                // now belongs to frame.diagnostics.
                OpcUa_Memory_Free(chunk.diagnosticInfos);
                diagnosticsTaken = true;
            }
        }
        if (!diagnosticsTaken)
        {
            discardDiagnostics(chunk.noOfDiagnosticInfos, chunk.diagnosticInfos);
        }

        // Advances after a failed chunk as well; in that case it is the status that ends the loop.
        chunk.offset += chunk.count;
        if (chunk.offset < frame.total)
        {
            OpcUa_UInt32 left = frame.total - chunk.offset;
            chunk.count = left < chunkSize ? left : chunkSize;
        }
    }

    if (!chunked || status.isNotGood())
    {
        // Removes what earlier chunks have delivered, so that a failed chunked call leaves empty
        // arrays and not a partial answer.
        if (chunked && frame.results)
        {
            frame.results->clear();
        }
        if (chunked && frame.diagnostics)
        {
            frame.diagnostics->removeAll();
        }
        // False here only if an allocation failed before the first request, when there is no
        // response to evaluate.
        if (sentAny)
        {
            applyResponseHeader(settings, status, chunk.responseHeader, frame.diagnostics);
        }
    }
    else
    {
        // The time of the last chunk stands for the whole call. A chunked service without this
        // flag leaves ResponseTimestamp as it was.
        if (frame.chunkTimestamp)
        {
            settings.ResponseTimestamp = UaDateTime(chunk.responseHeader.Timestamp);
        }
        if (keepDiagnostics)
        {
            // The shifted indexes refer to the merged table, so the array gets that one and not
            // the table of the last response.
            frame.diagnostics->stringTable() = settings.StringTable;
        }
    }
    OpcUa_ResponseHeader_Clear(&chunk.responseHeader);
    transactionDone(d);
    UaSdkTrace::logProgramFlow("<-- UaSession::%s [ret=0x%lx]", frame.name, (unsigned long)status.statusCode());
    return status;
}

// The defaults describe the simplest service: one request without a limit, results or diagnostics.
// The struct has no initializers of its own, so a field added to it needs a value here, or
// services that do not set it would read an indeterminate one.
ServiceFrame makeFrame(const char* name, const char* stackName, OpcUa_UInt32 total, const char* emptyText)
{
    ServiceFrame frame;
    frame.name = name;
    frame.stackName = stackName;
    frame.total = total;
    frame.emptyText = emptyText;
    frame.chunkLimit = nullptr;
    frame.refuseLimit = nullptr;
    frame.countName = "";
    frame.browseFamily = false;
    frame.chunkTimestamp = false;
    frame.results = nullptr;
    frame.diagnostics = nullptr;
    return frame;
}

// The start of a service over one operation: checks and request header. Returns with the
// mutex released; on Good the transaction is counted.
UaStatus beginSingle(UaSessionPrivate* d, ServiceSettings& settings, const char* name, bool browseFamily,
                     SessionRequestHeader& header, OpcUa_Channel& hChannel)
{
    // Released by the guard on return. A caller that gets Good owes one transactionDone(); after a
    // bad status it must not call it, because nothing was counted.
    UaMutexGuard guard(&d->sessionMutex);
    UaStatus status = checkSessionState(d, name, browseFamily);
    if (status.isBad())
    {
        return status;
    }
    d->transactionCount++;
    header.fill(d, settings);
    hChannel = d->channel;
    return status;
}

// A single operation's diagnostic info: 0 or 1 accepted, one is attached to the status.
void singleDiagnostics(const char* name, UaStatus& status, OpcUa_Int32 count, const OpcUa_DiagnosticInfo* infos,
                       const OpcUa_ResponseHeader& header)
{
    // An operation without diagnostics is normal, so a count of 0 leaves the status as it is.
    if (count > 1)
    {
        UaSdkTrace::logError("Error: UaSession::%s - number of diagnostic infos does not match number of requests", name);
        status = OpcUa_BadStructureMissing;
    }
    else if (count == 1 && infos)
    {
        status.setDiagnostics(UaStatusPrivate::fromDiagnosticInfo(infos, header.NoOfStringTable, header.StringTable));
    }
}

// The result of a Browse or BrowseNext of one node. A Good result's references and continuation
// point are moved out; its status comes back, with the diagnostics attached.
UaStatus takeSingleBrowseResult(const char* name, const char* service, OpcUa_Int32 noOfResults, OpcUa_BrowseResult* results,
                                OpcUa_Int32 noOfDiagnosticInfos, const OpcUa_DiagnosticInfo* diagnosticInfos,
                                const OpcUa_ResponseHeader& responseHeader, UaReferenceDescriptions& referenceDescriptions,
                                UaByteString& continuationPoint)
{
    // One node was asked for, so any other number of results makes the reply unusable.
    if (noOfResults != 1 || !results)
    {
        UaSdkTrace::logError("Error: UaSession::%s - number of results does not match number of requests", name);
        return OpcUa_BadStructureMissing;
    }
    OpcUa_BrowseResult& result = results[0];
    // From here on the status is that of the browsed node; the service as a whole has already
    // succeeded.
    UaStatus status = result.StatusCode;
    if (status.isGood())
    {
        if (result.NoOfReferences > 0 && result.References)
        {
            referenceDescriptions.adoptRaw(result.NoOfReferences, result.References);
            // Detaches the references from the result. The caller frees the results array
            // afterwards and would otherwise free them a second time.
            result.References = nullptr;
            result.NoOfReferences = 0;
        }
        // A continuation point is handed back even without references in this part.
        if (result.ContinuationPoint.Length > 0)
        {
            continuationPoint = result.ContinuationPoint;
            UaSdkTrace::logProgramFlow("  %s returned %u nodes and a continuation point = %s", service,
                                       referenceDescriptions.length(), hexText(result.ContinuationPoint).utf8Text());
        }
        else
        {
            UaSdkTrace::logProgramFlow("  %s returned %u nodes and no continuation point", service, referenceDescriptions.length());
        }
        if (dataTraceActive())
        {
            for (OpcUa_UInt32 i = 0; i < referenceDescriptions.length(); i++)
            {
                const OpcUa_ReferenceDescription& reference = referenceDescriptions[i];
                UaSdkTrace::logData("    Result[%i] BName=%s NodeClass=%i TargetNode=%s", (int)i,
                                    UaString(&reference.BrowseName.Name).utf8Text(), (int)UaStructureCore::enumValue(reference.NodeClass),
                                    UaNodeId(reference.NodeId.NodeId).xmlText().utf8Text());
            }
        }
    }
    singleDiagnostics(name, status, noOfDiagnosticInfos, diagnosticInfos, responseHeader);
    return status;
}

} // namespace

// ================================================================================================
// browse, browseNext

UaStatus UaSession::browse(ServiceSettings& serviceSettings, const UaNodeId& startingNode,
                           const BrowseParameters& browseContext, UaByteString& continuationPoint,
                           UaReferenceDescriptions& referenceDescriptions)
{
    UaSdkTrace::logProgramFlow("--> UaSession::browse [Session=%u]", d->sessionNumber);
    // Emptied before the checks, so a refused call does not leave the references or the
    // continuation point of an earlier one.
    continuationPoint.clear();
    referenceDescriptions.removeAll();
    SessionRequestHeader sessionHeader;
    OpcUa_RequestHeader& requestHeader = sessionHeader.header;
    OpcUa_Channel hChannel = nullptr;
    UaStatus status = beginSingle(d, serviceSettings, "browse", true, sessionHeader, hChannel);
    if (status.isBad())
    {
        return status;
    }
    // beginSingle() has released the mutex, so it is taken again to read the limit.
    d->sessionMutex.lock();
    OpcUa_UInt32 arrayLimit = d->maxArrayLength;
    d->sessionMutex.unlock();
    OpcUa_UInt32 maxReferences = browseContext.maxReferencesToReturn;
    // Keeps the reply within the array length of the session. With a limit of 1000, a request for
    // 0 or 5000 references becomes 1000 and one for 200 stays as it is. If the server holds more,
    // it returns a continuation point for browseNext.
    if (maxReferences == 0 || maxReferences > arrayLimit)
    {
        maxReferences = arrayLimit;
    }

    // The description points at the caller's node ids (nothing is freed).
    OpcUa_BrowseDescription description;
    // A shallow copy is enough because the call is synchronous and the caller's node ids outlive
    // it. Clearing the description would free identifiers that belong to the caller.
    description.NodeId = *(const OpcUa_NodeId*)startingNode;
    description.BrowseDirection = browseContext.browseDirection;
    description.ReferenceTypeId = *(const OpcUa_NodeId*)browseContext.referenceTypeId;
    description.IncludeSubtypes = browseContext.includeSubtypes;
    description.NodeClassMask = browseContext.nodeClassMask;
    description.ResultMask = browseContext.resultMask;

    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    OpcUa_Int32 noOfResults = 0;
    OpcUa_BrowseResult* results = nullptr;
    OpcUa_Int32 noOfDiagnosticInfos = 0;
    OpcUa_DiagnosticInfo* diagnosticInfos = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_Browse [Session=%u]", d->sessionNumber);
    // Declared after the session header and so destroyed before it. It is armed before the request
    // goes out, and the status that settle() returns is the one evaluated below.
    LateRelease late(requestHeader);
    late.arm();
    OpcUa_StatusCode ret = late.settle(OpcUa_ClientApi_Browse(hChannel, &requestHeader, &browseContext.view,
                                                              maxReferences, 1, &description, &responseHeader,
                                                              &noOfResults, &results, &noOfDiagnosticInfos,
                                                              &diagnosticInfos));
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_Browse [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);
    status = serviceStatus(ret, responseHeader);
    if (status.isGood())
    {
        status = takeSingleBrowseResult("browse", "Browse", noOfResults, results, noOfDiagnosticInfos, diagnosticInfos,
                                        responseHeader, referenceDescriptions, continuationPoint);
    }
    // Has to come after the result was evaluated, so that diagnostics of the node are not
    // displaced, and before the header is cleared.
    applyResponseHeader(serviceSettings, status, responseHeader, nullptr);
    if (results)
    {
        // The temporary frees the array and whatever was not moved out of it, also when the status
        // is bad.
        UaBrowseResults discard;
        discard.adoptRaw(noOfResults, results);
    }
    discardDiagnostics(noOfDiagnosticInfos, diagnosticInfos);
    OpcUa_ResponseHeader_Clear(&responseHeader);
    transactionDone(d);
    UaSdkTrace::logProgramFlow("<-- UaSession::browse [status=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

// Fetches the next part of a browse or, with releaseContinuationPoint set, tells the server to
// drop the rest. continuationPoint is input and output: once the request was sent, it holds the
// point for the following part or is empty. If the session checks refuse the call, it keeps its
// value and can be used again.
UaStatus UaSession::browseNext(ServiceSettings& serviceSettings, OpcUa_Boolean releaseContinuationPoint,
                               UaByteString& continuationPoint, UaReferenceDescriptions& referenceDescriptions)
{
    UaSdkTrace::logProgramFlow("--> UaSession::browseNext [Session=%u] continuation point = %s", d->sessionNumber,
                               continuationPoint.hexText().utf8Text());
    referenceDescriptions.removeAll();
    SessionRequestHeader sessionHeader;
    OpcUa_RequestHeader& requestHeader = sessionHeader.header;
    OpcUa_Channel hChannel = nullptr;
    UaStatus status = beginSingle(d, serviceSettings, "browseNext", true, sessionHeader, hChannel);
    if (status.isBad())
    {
        return status;
    }
    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    OpcUa_Int32 noOfResults = 0;
    OpcUa_BrowseResult* results = nullptr;
    OpcUa_Int32 noOfDiagnosticInfos = 0;
    OpcUa_DiagnosticInfo* diagnosticInfos = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_BrowseNext [Session=%u]", d->sessionNumber);
    LateRelease late(requestHeader);
    late.arm();
    OpcUa_StatusCode ret = late.settle(OpcUa_ClientApi_BrowseNext(hChannel, &requestHeader, releaseContinuationPoint, 1,
                                                                  continuationPoint, &responseHeader, &noOfResults,
                                                                  &results, &noOfDiagnosticInfos, &diagnosticInfos));
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_BrowseNext [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);
    // Cleared only now, because the request is built from it. A used point must not survive a
    // failed call; takeSingleBrowseResult() sets the new one if the server sent one.
    continuationPoint.clear();
    status = serviceStatus(ret, responseHeader);
    if (status.isGood())
    {
        status = takeSingleBrowseResult("browseNext", "BrowseNext", noOfResults, results, noOfDiagnosticInfos, diagnosticInfos,
                                        responseHeader, referenceDescriptions, continuationPoint);
    }
    applyResponseHeader(serviceSettings, status, responseHeader, nullptr);
    if (results)
    {
        UaBrowseResults discard;
        discard.adoptRaw(noOfResults, results);
    }
    discardDiagnostics(noOfDiagnosticInfos, diagnosticInfos);
    OpcUa_ResponseHeader_Clear(&responseHeader);
    transactionDone(d);
    UaSdkTrace::logProgramFlow("<-- UaSession::browseNext [status=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

// ================================================================================================
// browseList, browseListNext

UaStatus UaSession::browseList(ServiceSettings& serviceSettings, const OpcUa_ViewDescription& view,
                               OpcUa_UInt32 maxReferencesToReturn, const UaBrowseDescriptions& browseDescriptions,
                               UaBrowseResults& browseResults, UaDiagnosticInfos& diagnosticInfos)
{
    ArraySink<UaBrowseResults> sink(browseResults);
    ServiceFrame frame = makeFrame("browseList", "Browse", browseDescriptions.length(), "Empty browse description array passed");
    // Set as a limit for refusal and not for chunks, so the array goes out in one request or not
    // at all.
    frame.refuseLimit = &UaSessionPrivate::maxNodesPerBrowse;
    frame.countName = "NoOfBrowseDescriptions";
    frame.browseFamily = true;
    frame.results = &sink;
    frame.diagnostics = &diagnosticInfos;
    if (dataTraceActive())
    {
        for (OpcUa_UInt32 i = 0; i < browseDescriptions.length(); i++)
        {
            UaSdkTrace::logData("  Node[%u] startingNode=%s direction=%i refType=%s", i,
                                UaNodeId(browseDescriptions[i].NodeId).xmlText().utf8Text(),
                                (int)browseDescriptions[i].BrowseDirection,
                                UaNodeId(browseDescriptions[i].ReferenceTypeId).xmlText().utf8Text());
        }
    }
    return invokeService(d, serviceSettings, frame, [&](OpcUa_Channel hChannel, ServiceChunk& chunk) {
        LateRelease late(chunk.requestHeader);
        late.arm();
        // chunk.results is untyped, so the cast has to name the element type of the sink above.
        // The compiler cannot detect a mismatch.
        return late.settle(OpcUa_ClientApi_Browse(hChannel, &chunk.requestHeader, &view, maxReferencesToReturn,
                                                  (OpcUa_Int32)chunk.count, browseDescriptions.rawData() + chunk.offset,
                                                  &chunk.responseHeader, &chunk.noOfResults,
                                                  (OpcUa_BrowseResult**)&chunk.results, &chunk.noOfDiagnosticInfos,
                                                  &chunk.diagnosticInfos));
    });
}

// Continues several browses in one request. The points for the following parts arrive inside the
// individual results, unlike in browseNext, which returns one through its parameter; the points
// passed in stay unchanged.
UaStatus UaSession::browseListNext(ServiceSettings& serviceSettings, OpcUa_Boolean releaseContinuationPoints,
                                   const UaByteStringArray& continuationPoints, UaBrowseResults& browseResults,
                                   UaDiagnosticInfos& diagnosticInfos)
{
    ArraySink<UaBrowseResults> sink(browseResults);
    ServiceFrame frame = makeFrame("browseListNext", "BrowseNext", continuationPoints.length(),
                                   "Empty continuation point array passed");
    // The limit for browsed nodes also covers continuation points, again by refusing the request.
    frame.refuseLimit = &UaSessionPrivate::maxNodesPerBrowse;
    frame.countName = "NoOfContinuationPoints";
    frame.browseFamily = true;
    frame.results = &sink;
    frame.diagnostics = &diagnosticInfos;
    if (dataTraceActive())
    {
        for (OpcUa_UInt32 i = 0; i < continuationPoints.length(); i++)
        {
            UaSdkTrace::logData("  ContinuationPoint[%u] %s", i, hexText(continuationPoints[i]).utf8Text());
        }
    }
    return invokeService(d, serviceSettings, frame, [&](OpcUa_Channel hChannel, ServiceChunk& chunk) {
        LateRelease late(chunk.requestHeader);
        late.arm();
        return late.settle(OpcUa_ClientApi_BrowseNext(hChannel, &chunk.requestHeader, releaseContinuationPoints,
                                                      (OpcUa_Int32)chunk.count,
                                                      continuationPoints.rawData() + chunk.offset,
                                                      &chunk.responseHeader, &chunk.noOfResults,
                                                      (OpcUa_BrowseResult**)&chunk.results,
                                                      &chunk.noOfDiagnosticInfos, &chunk.diagnosticInfos));
    });
}

// ================================================================================================
// translateBrowsePathsToNodeIds, registerNodes, unregisterNodes

UaStatus UaSession::translateBrowsePathsToNodeIds(ServiceSettings& serviceSettings, const UaBrowsePaths& browsePaths,
                                                  UaBrowsePathResults& browsePathResults,
                                                  UaDiagnosticInfos& diagnosticInfos)
{
    ArraySink<UaBrowsePathResults> sink(browsePathResults);
    ServiceFrame frame = makeFrame("translateBrowsePathsToNodeIds", "TranslateBrowsePathsToNodeIds",
                                   browsePaths.length(), "Empty browse path array passed");
    // A long list is split. Since each chunk's results are stored from the chunk's offset, result
    // i still belongs to path i.
    frame.chunkLimit = &UaSessionPrivate::maxNodesPerTranslateBrowsePathsToNodeIds;
    frame.results = &sink;
    frame.diagnostics = &diagnosticInfos;
    return invokeService(d, serviceSettings, frame, [&](OpcUa_Channel hChannel, ServiceChunk& chunk) {
        return OpcUa_ClientApi_TranslateBrowsePathsToNodeIds(
            hChannel, &chunk.requestHeader, (OpcUa_Int32)chunk.count, browsePaths.rawData() + chunk.offset,
            &chunk.responseHeader, &chunk.noOfResults, (OpcUa_BrowsePathResult**)&chunk.results,
            &chunk.noOfDiagnosticInfos, &chunk.diagnosticInfos);
    });
}

// Registers the nodes in chunks if need be and returns the ids in the order of the request.
// RegisterNodes has no diagnostic infos in its response, so the frame leaves them null.
UaStatus UaSession::registerNodes(ServiceSettings& serviceSettings, const UaNodeIdArray& nodesToRegister,
                                  UaNodeIdArray& registeredNodesIds)
{
    ArraySink<UaNodeIdArray> sink(registeredNodesIds);
    ServiceFrame frame = makeFrame("registerNodes", "RegisterNodes", nodesToRegister.length(), "Empty NodeId array passed");
    frame.chunkLimit = &UaSessionPrivate::maxNodesPerRegisterNodes;
    frame.results = &sink;
    return invokeService(d, serviceSettings, frame, [&](OpcUa_Channel hChannel, ServiceChunk& chunk) {
        return OpcUa_ClientApi_RegisterNodes(hChannel, &chunk.requestHeader, (OpcUa_Int32)chunk.count,
                                             nodesToRegister.rawData() + chunk.offset, &chunk.responseHeader,
                                             &chunk.noOfResults, (OpcUa_NodeId**)&chunk.results);
    });
}

// The response has no result list, so success shows only in the service result. If a later chunk
// fails, the nodes of the earlier chunks have already been unregistered.
UaStatus UaSession::unregisterNodes(ServiceSettings& serviceSettings, const UaNodeIdArray& nodesToUnregister)
{
    ServiceFrame frame = makeFrame("unregisterNodes", "UnregisterNodes", nodesToUnregister.length(),
                                   "Empty NodeId array passed");
    // The limit for registering nodes applies to unregistering as well.
    frame.chunkLimit = &UaSessionPrivate::maxNodesPerRegisterNodes;
    return invokeService(d, serviceSettings, frame, [&](OpcUa_Channel hChannel, ServiceChunk& chunk) {
        return OpcUa_ClientApi_UnregisterNodes(hChannel, &chunk.requestHeader, (OpcUa_Int32)chunk.count,
                                               nodesToUnregister.rawData() + chunk.offset, &chunk.responseHeader);
    });
}

// ================================================================================================
// call, callList

UaStatus UaSession::call(ServiceSettings& serviceSettings, const MethodCallInput& callRequest, MethodCallOutput& results)
{
    UaSdkTrace::logProgramFlow("--> UaSession::call [Session=%u]", d->sessionNumber);
    // Changed only once a method result has arrived. It stays Good if the service itself fails, so
    // the returned status has to be looked at first.
    results.status = OpcUa_Good;
    results.inputArgumentResults.removeAll();
    results.inputArgumentDiagnosticInfos.removeAll();
    results.outputArguments.removeAll();
    SessionRequestHeader sessionHeader;
    OpcUa_RequestHeader& requestHeader = sessionHeader.header;
    OpcUa_Channel hChannel = nullptr;
    UaStatus status = beginSingle(d, serviceSettings, "call", false, sessionHeader, hChannel);
    if (status.isBad())
    {
        return status;
    }
    // Serves only the trace, so the method id is not compared when no data is traced.
    const bool keyMaterial = dataTraceActive() && carriesKeyMaterial(callRequest.methodId, namespaceTable());
    if (dataTraceActive())
    {
        UaSdkTrace::logData("ObjectId: %s", callRequest.objectId.xmlText().utf8Text());
        UaSdkTrace::logData("MethodId: %s", callRequest.methodId.xmlText().utf8Text());
        UaSdkTrace::logData("Number of InputArguments: %d", (int)callRequest.inputArguments.length());
        const UaStringArray& names = callRequest.inputArgumentNames;
        for (OpcUa_UInt32 i = 0; i < callRequest.inputArguments.length(); i++)
        {
            // For a key material method each argument counts as secret, otherwise its name
            // decides. There may be fewer names than arguments, hence the index check before the
            // lookup.
            const bool secret = keyMaterial || (i < names.length() && isSecretArgumentName(UaString(&names[i])));
            UaSdkTrace::logData("  Argument[%d] = %s", (int)i,
                                argumentTraceText(callRequest.inputArguments[i], secret).utf8Text());
        }
    }
    // The request points at the caller's values (nothing is freed).
    OpcUa_CallMethodRequest request;
    // These structures share memory with callRequest. They are valid for the duration of the call
    // and must not be cleared.
    request.ObjectId = *(const OpcUa_NodeId*)callRequest.objectId;
    request.MethodId = *(const OpcUa_NodeId*)callRequest.methodId;
    request.NoOfInputArguments = (OpcUa_Int32)callRequest.inputArguments.length();
    request.InputArguments = const_cast<OpcUa_Variant*>(callRequest.inputArguments.rawData());

    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    OpcUa_Int32 noOfResults = 0;
    OpcUa_CallMethodResult* callResults = nullptr;
    OpcUa_Int32 noOfDiagnosticInfos = 0;
    OpcUa_DiagnosticInfo* diagnosticInfos = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_Call [Session=%u]", d->sessionNumber);
    LateRelease late(requestHeader);
    late.methods(&request, 1).arm();
    OpcUa_StatusCode ret = late.settle(OpcUa_ClientApi_Call(hChannel, &requestHeader, 1, &request, &responseHeader,
                                                            &noOfResults, &callResults, &noOfDiagnosticInfos,
                                                            &diagnosticInfos));
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_Call [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);
    status = serviceStatus(ret, responseHeader);
    if (status.isGood())
    {
        if (noOfResults != 1 || !callResults)
        {
            UaSdkTrace::logError("Error: UaSession::call - number of results does not match number of requests");
            status = OpcUa_BadStructureMissing;
        }
        else
        {
            OpcUa_CallMethodResult& result = callResults[0];
            // The status of the method replaces that of the service. The lists below are taken
            // even if it is bad, since the input argument results can tell which argument was
            // refused.
            status = result.StatusCode;
            results.status = result.StatusCode;
            if (status.isBad())
            {
                UaSdkTrace::logData("Method call failed with status %s", UA_SESSION_TEXT(result.StatusCode));
            }
            OpcUa_Int32 inputCount = request.NoOfInputArguments;
            // Input argument results are either absent or complete. For 3 arguments, 3 results are
            // adopted and none is accepted, while 2 turn the call into BadStructureMissing.
            if (result.NoOfInputArgumentResults == inputCount && result.InputArgumentResults)
            {
                results.inputArgumentResults.adoptRaw(result.NoOfInputArgumentResults, result.InputArgumentResults);
                // As with the other lists in this block, ownership has moved to `results`; the
                // emptied fields keep the clean-up of callResults from freeing it again.
                result.InputArgumentResults = nullptr;
                result.NoOfInputArgumentResults = 0;
            }
            else if (result.NoOfInputArgumentResults > 0)
            {
                UaSdkTrace::logError(
                    "Error: UaSession::call - number of input argument results does not match number of requests");
                status = OpcUa_BadStructureMissing;
                results.status = OpcUa_BadStructureMissing;
            }
            if (result.NoOfInputArgumentDiagnosticInfos == inputCount && result.InputArgumentDiagnosticInfos)
            {
                results.inputArgumentDiagnosticInfos.adoptRaw(result.NoOfInputArgumentDiagnosticInfos,
                                                              result.InputArgumentDiagnosticInfos);
                // The infos point into the string table of this response, which is freed with the
                // header, so a copy goes along with them.
                results.inputArgumentDiagnosticInfos.stringTable().copyFromRaw(responseHeader.NoOfStringTable,
                                                                               responseHeader.StringTable);
                result.InputArgumentDiagnosticInfos = nullptr;
                result.NoOfInputArgumentDiagnosticInfos = 0;
            }
            else if (result.NoOfInputArgumentDiagnosticInfos > 0)
            {
                UaSdkTrace::logError(
                    "Error: UaSession::call - number of input argument diagnostic infos does not match number of requests");
                status = OpcUa_BadStructureMissing;
                results.status = OpcUa_BadStructureMissing;
            }
            // The number of outputs is not known from the request, so there is no count to compare
            // with.
            if (result.NoOfOutputArguments > 0 && result.OutputArguments)
            {
                results.outputArguments.adoptRaw(result.NoOfOutputArguments, result.OutputArguments);
                result.OutputArguments = nullptr;
                result.NoOfOutputArguments = 0;
            }
            // There are no names for the outputs here. Only the kind of method, and identity
            // tokens among the values, decide what is withheld.
            if (dataTraceActive())
            {
                for (OpcUa_UInt32 i = 0; i < results.outputArguments.length(); i++)
                {
                    UaSdkTrace::logData("  OutputArguments[%d] = %s", (int)i,
                                        argumentTraceText(results.outputArguments[i], keyMaterial).utf8Text());
                }
            }
            singleDiagnostics("call", status, noOfDiagnosticInfos, diagnosticInfos, responseHeader);
        }
    }
    else
    {
        UaSdkTrace::logData("Method call failed with service result %s", UA_SESSION_TEXT(status.statusCode()));
    }
    applyResponseHeader(serviceSettings, status, responseHeader, nullptr);
    if (callResults)
    {
        // Frees the result array with all that was not detached above.
        UaCallMethodResults discard;
        discard.adoptRaw(noOfResults, callResults);
    }
    discardDiagnostics(noOfDiagnosticInfos, diagnosticInfos);
    OpcUa_ResponseHeader_Clear(&responseHeader);
    transactionDone(d);
    UaSdkTrace::logProgramFlow("<-- UaSession::call [ret=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

// Calls several methods with one request. A Good return says only that the service worked; whether
// a method succeeded is in the StatusCode of its own result.
UaStatus UaSession::callList(ServiceSettings& serviceSettings, const UaCallMethodRequests& callMethodRequests,
                             UaCallMethodResults& callMethodResults, UaDiagnosticInfos& diagnosticInfos)
{
    ArraySink<UaCallMethodResults> sink(callMethodResults);
    ServiceFrame frame = makeFrame("callList", "Call", callMethodRequests.length(), "Empty call array passed");
    // A list above the limit is refused and not split, so no part of it is executed.
    frame.refuseLimit = &UaSessionPrivate::maxNodesPerMethodCall;
    frame.countName = "NoOfCallMethodRequests";
    frame.results = &sink;
    frame.diagnostics = &diagnosticInfos;
    UaStatus status = invokeService(d, serviceSettings, frame, [&](OpcUa_Channel hChannel, ServiceChunk& chunk) {
        LateRelease late(chunk.requestHeader);
        late.methods(callMethodRequests.rawData() + chunk.offset, (OpcUa_Int32)chunk.count).arm();
        return late.settle(OpcUa_ClientApi_Call(hChannel, &chunk.requestHeader, (OpcUa_Int32)chunk.count,
                                                callMethodRequests.rawData() + chunk.offset, &chunk.responseHeader,
                                                &chunk.noOfResults, (OpcUa_CallMethodResult**)&chunk.results,
                                                &chunk.noOfDiagnosticInfos, &chunk.diagnosticInfos));
    });
    if (status.isGood() && dataTraceActive())
    {
        UaSdkTrace::logData("Call results for %d Methods", (int)callMethodResults.length());
        for (OpcUa_UInt32 i = 0; i < callMethodResults.length(); i++)
        {
            if (OpcUa_IsGood(callMethodResults[i].StatusCode))
            {
                UaSdkTrace::logData("Method[%d] succeeded", (int)i);
            }
            else
            {
                UaSdkTrace::logData("Method[%d] failed with StatusCode %s", (int)i,
                                    UA_SESSION_TEXT(callMethodResults[i].StatusCode));
            }
        }
    }
    return status;
}

// ================================================================================================
// findServers, getEndpoints

UaStatus UaSession::findServers(ServiceSettings& serviceSettings, const UaStringArray& localeIds,
                                const UaStringArray& serverUris, UaApplicationDescriptions& applicationDescriptions)
{
    UaSdkTrace::logProgramFlow("--> UaSession::findServers with Session");
    applicationDescriptions.removeAll();
    SessionRequestHeader sessionHeader;
    OpcUa_RequestHeader& requestHeader = sessionHeader.header;
    OpcUa_Channel hChannel = nullptr;
    UaStatus status = beginSingle(d, serviceSettings, "findServers", true, sessionHeader, hChannel);
    if (status.isBad())
    {
        return status;
    }
    // The URL is copied under the mutex, so the call below does not read the session's member
    // while another thread changes it.
    d->sessionMutex.lock();
    UaString url = d->endpointUrl;
    d->sessionMutex.unlock();
    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    OpcUa_Int32 noOfServers = 0;
    OpcUa_ApplicationDescription* servers = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_FindServers");
    OpcUa_StatusCode ret = OpcUa_ClientApi_FindServers(hChannel, &requestHeader, url, (OpcUa_Int32)localeIds.length(),
                                                       localeIds.rawData(), (OpcUa_Int32)serverUris.length(),
                                                       serverUris.rawData(), &responseHeader, &noOfServers, &servers);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_FindServers [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);
    status = serviceStatus(ret, responseHeader);
    if (status.isGood())
    {
        // The count is not compared with the request, because the number of servers found does not
        // depend on the number of filters.
        applicationDescriptions.adoptRaw(noOfServers, servers);
    }
    else if (servers)
    {
        UaApplicationDescriptions discard;
        // An array that came with a failed call is not handed out, but it still has to be freed.
        discard.adoptRaw(noOfServers, servers);
    }
    // Takes only the time from the header. Unlike applyResponseHeader(), it passes no service
    // diagnostics or string table on to the caller.
    serviceSettings.ResponseTimestamp = status.isGood() ? UaDateTime(responseHeader.Timestamp) : UaDateTime();
    OpcUa_ResponseHeader_Clear(&responseHeader);
    transactionDone(d);
    UaSdkTrace::logProgramFlow("<-- UaSession::findServers [ret=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

// Passes empty filters. In OPC UA an empty list of server URIs asks for every server known to the
// one that answers.
UaStatus UaSession::findServers(ServiceSettings& serviceSettings, UaApplicationDescriptions& applicationDescriptions)
{
    UaSdkTrace::logProgramFlow("--> UaSession::findServers simplified");
    UaStringArray localeIds;
    UaStringArray serverUris;
    return findServers(serviceSettings, localeIds, serverUris, applicationDescriptions);
}

// Takes the same course as findServers, with transport profiles as the filter. The query uses the
// session's channel, so it needs an active session even though the service itself does not.
UaStatus UaSession::getEndpoints(ServiceSettings& serviceSettings, const UaStringArray& localeIds,
                                 const UaStringArray& profileUris, UaEndpointDescriptions& endpoints)
{
    UaSdkTrace::logProgramFlow("--> UaSession::getEndpoints");
    endpoints.removeAll();
    SessionRequestHeader sessionHeader;
    OpcUa_RequestHeader& requestHeader = sessionHeader.header;
    OpcUa_Channel hChannel = nullptr;
    UaStatus status = beginSingle(d, serviceSettings, "getEndpoints", true, sessionHeader, hChannel);
    if (status.isBad())
    {
        return status;
    }
    // beginSingle() has returned with the mutex released, so reading the URL needs it again.
    d->sessionMutex.lock();
    UaString url = d->endpointUrl;
    d->sessionMutex.unlock();
    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    OpcUa_Int32 noOfEndpoints = 0;
    OpcUa_EndpointDescription* endpointArray = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_GetEndpoints");
    OpcUa_StatusCode ret = OpcUa_ClientApi_GetEndpoints(hChannel, &requestHeader, url, (OpcUa_Int32)localeIds.length(),
                                                        localeIds.rawData(), (OpcUa_Int32)profileUris.length(),
                                                        profileUris.rawData(), &responseHeader, &noOfEndpoints,
                                                        &endpointArray);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_GetEndpoints [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);
    status = serviceStatus(ret, responseHeader);
    if (status.isGood())
    {
        // As with findServers, any number of entries is valid, including none.
        endpoints.adoptRaw(noOfEndpoints, endpointArray);
    }
    else if (endpointArray)
    {
        UaEndpointDescriptions discard;
        discard.adoptRaw(noOfEndpoints, endpointArray);
    }
    serviceSettings.ResponseTimestamp = status.isGood() ? UaDateTime(responseHeader.Timestamp) : UaDateTime();
    OpcUa_ResponseHeader_Clear(&responseHeader);
    transactionDone(d);
    UaSdkTrace::logProgramFlow("<-- UaSession::getEndpoints [ret=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

// With an empty list of profiles, OPC UA has the server return its endpoints for all transport
// profiles.
UaStatus UaSession::getEndpoints(ServiceSettings& serviceSettings, UaEndpointDescriptions& endpoints)
{
    UaSdkTrace::logProgramFlow("--> UaSession::getEndpoints simplified");
    UaStringArray localeIds;
    UaStringArray profileUris;
    return getEndpoints(serviceSettings, localeIds, profileUris, endpoints);
}

// ================================================================================================
// read, write

namespace {

// OpcUa_ClientApi_Read into the caller's memory: the response on this stack, the values into the
// chunk's reserve where they fit.
OpcUa_StatusCode readInto(OpcUa_Channel channel, ServiceChunk& chunk, OpcUa_Double maxAge,
                          OpcUa_TimestampsToReturn timestamps, const OpcUa_ReadValueId* nodes)
{
    OpcUa_ReadRequest request;
    OpcUa_ReadRequest_Initialize(&request);
    request.RequestHeader = chunk.requestHeader; // shallow: nothing is freed
    request.MaxAge = maxAge;
    request.TimestampsToReturn = timestamps;
    request.NoOfNodesToRead = (OpcUa_Int32)chunk.count;
    request.NodesToRead = const_cast<OpcUa_ReadValueId*>(nodes);
    OpcUa_ResponseHeader_Initialize(&chunk.responseHeader);
    // A server answers with a ReadResponse or a ServiceFault. The union has the size and alignment
    // for either, so the outer structure can be decoded on this stack.
    union {
        OpcUa_ReadResponse read;
        OpcUa_ServiceFault fault;
    } storage;
    chunk.target.Storage = &storage;
    chunk.target.StorageSize = sizeof(storage);
    OpcUa_Void* response = nullptr;
    OpcUa_EncodeableType* type = nullptr;
    OpcUa_StatusCode status = OpcUa_Channel_InvokeServiceInto(channel, "Read", &request, &OpcUa_ReadRequest_EncodeableType,
                                                              &chunk.target, &response, &type);
    // The type is recognized by the address of its description. The cast below is valid only after
    // this comparison.
    if (OpcUa_IsGood(status) && type == &OpcUa_ReadResponse_EncodeableType)
    {
        OpcUa_ReadResponse* read = static_cast<OpcUa_ReadResponse*>(response);
        // The header and the arrays are taken over bitwise. Initializing the response afterwards
        // completes the move, since ReleaseResponse would otherwise free what the chunk now holds.
        // The results may be the reserve buffer itself; the sink adopts it like any other.
        chunk.responseHeader = read->ResponseHeader;
        chunk.noOfResults = read->NoOfResults;
        chunk.results = read->Results;
        chunk.noOfDiagnosticInfos = read->NoOfDiagnosticInfos;
        chunk.diagnosticInfos = read->DiagnosticInfos;
        OpcUa_ReadResponse_Initialize(read); // its content moved to the chunk
    }
    else if (OpcUa_IsGood(status) && type == &OpcUa_ServiceFault_EncodeableType)
    {
        // A fault is a valid reply, so the call's status stays Good. serviceStatus() finds the
        // reason in the ServiceResult of the header moved here.
        OpcUa_ServiceFault* fault = static_cast<OpcUa_ServiceFault*>(response);
        chunk.responseHeader = fault->ResponseHeader;
        OpcUa_ServiceFault_Initialize(fault);
    }
    else if (OpcUa_IsGood(status))
    {
        // Any other type has filled nothing in the chunk, so it must not pass as a success.
        status = OpcUa_BadUnknownResponse;
    }
    // Has to run whatever the outcome, while the storage still exists. What was moved to the chunk
    // is no longer part of the response by now.
    OpcUa_Channel_ReleaseResponse(&chunk.target, type, &response);
    // The target lives on in the chunk, while the storage ends with this function, so no pointer
    // to it may remain.
    chunk.target.Storage = nullptr;
    chunk.target.StorageSize = 0;
    return status;
}

} // namespace

// Reads attributes so that values[i] belongs to nodesToRead[i], even across chunks. A Good return
// does not make each value good; the failure of a node is in its own StatusCode. If the caller
// passes the same `values` again, an unchunked read can decode into the old buffer instead of a
// new one.
UaStatus UaSession::read(ServiceSettings& serviceSettings, OpcUa_Double maxAge, OpcUa_TimestampsToReturn timeStamps,
                         const UaReadValueIds& nodesToRead, UaDataValues& values, UaDiagnosticInfos& diagnosticInfos)
{
    DataValueSink sink(values);
    ServiceFrame frame = makeFrame("read", "Read", nodesToRead.length(), "Empty read array passed");
    // A read above this limit is split, and its chunks are answered at different times.
    frame.chunkLimit = &UaSessionPrivate::maxNodesPerRead;
    frame.chunkTimestamp = true;
    frame.results = &sink;
    frame.diagnostics = &diagnosticInfos;
    if (dataTraceActive())
    {
        UaSdkTrace::logData("Read %d nodes", (int)nodesToRead.length());
        for (OpcUa_UInt32 i = 0; i < nodesToRead.length(); i++)
        {
            UaSdkTrace::logData("  Node[%d] NodeId=%s AtrId=%d", (int)i,
                                UaNodeId(nodesToRead[i].NodeId).xmlText().utf8Text(), (int)nodesToRead[i].AttributeId);
        }
    }
    UaStatus status = invokeService(d, serviceSettings, frame, [&](OpcUa_Channel hChannel, ServiceChunk& chunk) {
        // The offset selects this chunk's part of the node list; readInto() takes the count from
        // the chunk.
        return readInto(hChannel, chunk, maxAge, timeStamps, nodesToRead.rawData() + chunk.offset);
    });
    if (status.isGood() && dataTraceActive())
    {
        UaSdkTrace::logData("Read results for %d nodes", (int)values.length());
        for (OpcUa_UInt32 i = 0; i < values.length(); i++)
        {
            if (OpcUa_IsBad(values[i].StatusCode))
            {
                UaSdkTrace::logData("  Node[%d] Failed StatusCode=0x%lx", (int)i, (unsigned long)values[i].StatusCode);
            }
            else
            {
                UaSdkTrace::logData("  Node[%d] Value=%s Status=0x%lx", (int)i,
                                    UaVariant(values[i].Value).displayText().utf8Text(),
                                    (unsigned long)values[i].StatusCode);
            }
        }
    }
    return status;
}

// Writes in chunks where a limit requires it and returns one status code per value. A split write
// is not atomic: if a later chunk fails, the server has already handled the earlier ones, while
// `results` comes back empty.
UaStatus UaSession::write(ServiceSettings& serviceSettings, const UaWriteValues& nodesToWrite,
                          UaStatusCodeArray& results, UaDiagnosticInfos& diagnosticInfos)
{
    ArraySink<UaStatusCodeArray> sink(results);
    ServiceFrame frame = makeFrame("write", "Write", nodesToWrite.length(), "Empty write array passed");
    frame.chunkLimit = &UaSessionPrivate::maxNodesPerWrite;
    frame.chunkTimestamp = true;
    frame.results = &sink;
    frame.diagnostics = &diagnosticInfos;
    if (dataTraceActive())
    {
        UaSdkTrace::logData("Write %d nodes", (int)nodesToWrite.length());
        for (OpcUa_UInt32 i = 0; i < nodesToWrite.length(); i++)
        {
            UaSdkTrace::logData("  Node[%d] NodeId=%s AtrId=%d Value=%s", (int)i,
                                UaNodeId(nodesToWrite[i].NodeId).xmlText().utf8Text(), (int)nodesToWrite[i].AttributeId,
                                UaVariant(nodesToWrite[i].Value.Value).displayText().utf8Text());
        }
    }
    UaStatus status = invokeService(d, serviceSettings, frame, [&](OpcUa_Channel hChannel, ServiceChunk& chunk) {
        return OpcUa_ClientApi_Write(hChannel, &chunk.requestHeader, (OpcUa_Int32)chunk.count,
                                     nodesToWrite.rawData() + chunk.offset, &chunk.responseHeader, &chunk.noOfResults,
                                     (OpcUa_StatusCode**)&chunk.results, &chunk.noOfDiagnosticInfos,
                                     &chunk.diagnosticInfos);
    });
    // A Good status here still allows bad codes for single nodes, so they are traced one by one.
    if (status.isGood() && dataTraceActive())
    {
        UaSdkTrace::logData("Write results for %d nodes", (int)results.length());
        for (OpcUa_UInt32 i = 0; i < results.length(); i++)
        {
            UaSdkTrace::logData("  Node[%d] StatusCode=0x%lx", (int)i, (unsigned long)results[i]);
        }
    }
    return status;
}

// ================================================================================================
// readMethodArguments

UaStatus UaSession::readMethodArguments(ServiceSettings& serviceSettings, const UaNodeId& methodId,
                                        UaArguments& inputArguments, UaArguments& outputArguments)
{
    // Works in two steps: the property names are translated into node ids, then the values of
    // these nodes are read. Both lists are emptied first, so each early return below leaves them
    // empty.
    inputArguments.removeAll();
    outputArguments.removeAll();
    // The position carries the meaning from here on: 0 is input and 1 is output in names, paths,
    // path results and `resolved`.
    static const char* names[] = {"InputArguments", "OutputArguments"};
    UaBrowsePaths paths;
    paths.allocate(2);
    for (OpcUa_UInt32 i = 0; i < 2; i++)
    {
        methodId.copyOut(&paths[i].StartingNode);
        paths[i].RelativePath.Elements = (OpcUa_RelativePathElement*)OpcUa_Memory_Alloc(sizeof(OpcUa_RelativePathElement));
        if (!paths[i].RelativePath.Elements)
        {
            return OpcUa_BadOutOfMemory;
        }
        // Set only after the allocation has succeeded, so a path never claims an element that does
        // not exist when the paths are freed.
        paths[i].RelativePath.NoOfElements = 1;
        OpcUa_RelativePathElement& element = paths[i].RelativePath.Elements[0];
        OpcUa_RelativePathElement_Initialize(&element);
        // Initialize has left a numeric id in namespace 0, so setting the number is enough. The
        // target name stays in namespace 0 for the same reason.
        element.ReferenceTypeId.Identifier.Numeric = OpcUaId_HasProperty;
        element.IsInverse = OpcUa_False;
        element.IncludeSubtypes = OpcUa_False;
        OpcUa_String_AttachCopy(&element.TargetName.Name, names[i]);
    }
    UaBrowsePathResults pathResults;
    UaDiagnosticInfos diagnostics;
    UaStatus status = translateBrowsePathsToNodeIds(serviceSettings, paths, pathResults, diagnostics);
    if (status.isBad())
    {
        return status;
    }
    bool resolved[2] = {false, false};
    UaReadValueIds ids;
    ids.allocate(2);
    // Found properties are packed without gaps. If only OutputArguments exists, its id goes to
    // ids[0], and resolved = {false, true} later leads the single value back to the outputs.
    OpcUa_UInt32 count = 0;
    for (OpcUa_UInt32 i = 0; i < 2 && i < pathResults.length(); i++)
    {
        const OpcUa_BrowsePathResult& result = pathResults[i];
        // No such property is a method without those arguments; any other failure (an unknown
        // method node, for one) is no answer at all.
        if (OpcUa_IsBad(result.StatusCode) && result.StatusCode != OpcUa_BadNoMatch)
        {
            return result.StatusCode;
        }
        if (OpcUa_IsGood(result.StatusCode) && result.NoOfTargets > 0 && result.Targets)
        {
            resolved[i] = true;
            OpcUa_NodeId_CopyTo(&result.Targets[0].TargetId.NodeId, &ids[count].NodeId);
            ids[count].AttributeId = kValueAttribute;
            count++;
        }
    }
    if (count == 0)
    {
        // A method without arguments is a valid answer. Calling read() with an empty list would
        // turn it into BadNothingToDo.
        return OpcUa_Good;
    }
    // Drops the second entry if it was not used; otherwise it would be read as a null node id.
    ids.setLength(count);
    UaDataValues values;
    // A maximum age of 0 asks the server for a current value instead of a cached one. The
    // timestamps are not needed here.
    status = read(serviceSettings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    if (status.isBad())
    {
        return status;
    }
    // Moves on only for resolved properties, in step with the way ids was filled above.
    OpcUa_UInt32 next = 0;
    for (OpcUa_UInt32 i = 0; i < 2; i++)
    {
        if (!resolved[i] || next >= values.length())
        {
            continue;
        }
        OpcUa_DataValue& value = values[next++];
        UaArguments& target = i == 0 ? inputArguments : outputArguments;
        // A property whose value cannot be read or is no Argument array fails the whole read:
        // empty lists would tell of a method without arguments.
        OpcUa_StatusCode taken = value.StatusCode;
        // A Good status with a null value is accepted and leaves the list empty.
        if (OpcUa_IsGood(taken) && value.Value.Datatype != OpcUaType_Null)
        {
            // Bodies are moved out; the variant stays valid and is cleared with the values.
            taken = target.copyFromVariant(value.Value, OpcUa_True);
        }
        if (OpcUa_IsBad(taken))
        {
            UaSdkTrace::logError("Error: UaSession::readMethodArguments - %s of the method cannot be used [0x%lx]",
                                 names[i], (unsigned long)taken);
            // Also drops a list filled in an earlier pass: if the inputs were taken and the
            // outputs fail, the caller gets neither.
            inputArguments.removeAll();
            outputArguments.removeAll();
            return taken;
        }
    }
    return status;
}

} // namespace UaClientSdk
