/*
 * Reads, writes and edits the certificate trust lists of an OPC UA server through its file-like
 * trust list nodes, and stores such a list as certificate and CRL files on disk. A download or
 * upload runs on a local InternalTrustList, which is opened, transferred in chunks and closed
 * within the one call. Adding or removing a single certificate needs no open file and goes through
 * the shared helper callSimple. Saving to disk needs no session: it checks the entries, creates
 * the folders, writes the new files and only then deletes old ones.
 */
#include <uaclient/uatrustlistobject.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opcua_file.h>
#include <opcua_identifiers.h>
#include <uabase/uadir.h>
#include <uabase/uagenericstructurevalue.h>
#include <uabase/uasdktrace.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastructuredefinition.h>
#include <uabase/uastructurefield.h>
#include <uaclient/uamethodcall.h>
#include "uafileobject_p.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace UaClientSdk {

namespace {

// Shared by all UaTrustListObjectPrivate constructors, which pass it to their base class; being
// atomic, it can be used from several threads at once.
std::atomic<OpcUa_UInt32> g_trustListObjectCount(0);

// A trust list file may be at most this many times the stack's maximum byte-string length.
const OpcUa_UInt32 kMaxTrustListChunks = 4;

// Describes the five fields of the structure so that readTrustList can decode the downloaded
// bytes. The order of the names is the order on the wire, and readTrustList picks fields by the
// same index, so a change here must be matched there.
UaStructureDefinition makeTrustListDefinition()
{
    UaStructureDefinition definition;
    definition.setName("TrustListDataType");
    definition.setDataTypeId(UaNodeId(OpcUaId_TrustListDataType, 0));
    definition.setBinaryEncodingId(UaNodeId(OpcUaId_TrustListDataType_Encoding_DefaultBinary, 0));
    definition.setXmlEncodingId(UaNodeId(OpcUaId_TrustListDataType_Encoding_DefaultXml, 0));
    definition.setNamespaceUri("http://opcfoundation.org/UA/");
    static const char* const names[] = {"SpecifiedLists", "TrustedCertificates", "TrustedCrls", "IssuerCertificates",
                                        "IssuerCrls"};
    for (int i = 0; i < 5; i++)
    {
        UaStructureField field;
        field.setName(names[i]);
        // Field 0 is a single UInt32 (value rank -1, a scalar); the other four are one-dimensional
        // arrays of ByteString (value rank 1), with one element per certificate or CRL.
        if (i == 0)
        {
            field.setDataTypeId(UaNodeId(OpcUaId_UInt32, 0), nullptr);
            field.setBuiltInType(OpcUaType_UInt32);
            field.setValueRank(-1);
        }
        else
        {
            field.setDataTypeId(UaNodeId(OpcUaId_ByteString, 0), nullptr);
            field.setBuiltInType(OpcUaType_ByteString);
            field.setValueRank(1);
        }
        definition.addField(field);
    }
    return definition;
}

} // namespace

// State behind UaTrustListObject: the session, mutex and object id come from the base record, and
// the structure definition is built once per object and reused by every readTrustList.
class UaTrustListObjectPrivate : public UaMethodCallRecord
{
public:
    explicit UaTrustListObjectPrivate(UaSession* pSession)
        : UaMethodCallRecord(pSession, g_trustListObjectCount), definition(makeTrustListDefinition())
    {
    }

    // The session check of readTrustList and writeTrustList.
    bool checkConnected(const char* operation)
    {
        // The lock covers the test alone, so the connection can still drop right after a true
        // result. The calls that follow must report that failure themselves, as openWithMasks does
        // with its own check.
        UaMutexGuard lock(&mutex);
        if (!isConnected())
        {
            traceNotConnected(operation);
            return false;
        }
        return true;
    }

    UaStatus callSimple(ServiceSettings& serviceSettings, const char* operation, MethodCallInput& request);

    UaStructureDefinition definition;
};

// ------------------------------------------------------------------------------ InternalTrustList

InternalTrustList::InternalTrustList(UaSession* session) : UaFileObject(session), m_pSession(session) {}

InternalTrustList::~InternalTrustList() {}

// Calls the server method with the mask of wanted lists and turns its single output into a file
// handle. The object is attached to the file only when both the call and the conversion succeed;
// until then the inherited read and close have no handle from here to work with.
UaStatus InternalTrustList::openWithMasks(ServiceSettings& serviceSettings, const UaNodeId& trustListNodeId,
                                          OpcUa_UInt32 masks)
{
    static const char* const op = "InternalTrustList::openWithMasks";
    UaSdkTrace::logProgramFlow("--> InternalTrustList::openWithMasks");
    if (!m_pSession || m_pSession->connectionStatus() != UaClient::Connected)
    {
        UaMethodCallRecord::traceNotConnected(op);
        return OpcUa_BadConnectionClosed;
    }
    MethodCallInput request;
    request.objectId = trustListNodeId;
    request.methodId = UaNodeId(OpcUaId_TrustListType_OpenWithMasks, 0);
    request.inputArguments.allocate(1);
    request.inputArguments[0].Datatype = OpcUaType_UInt32;
    request.inputArguments[0].Value.UInt32 = masks;
    MethodCallOutput result;
    UaStatus status = UaMethodCallRecord::callMethod(m_pSession, serviceSettings, request, result, 1, op);
    if (status.isGood())
    {
        OpcUa_UInt32 handle = 0;
        status = UaVariant(result.outputArguments[0]).convertToUInt32(handle);
        if (status.isGood())
        {
            attachToOpenFile(trustListNodeId, handle);
        }
    }
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

// Ends an upload by asking the server to close the file and take over its content. It uses the
// node id and handle stored by an earlier open, so it must follow a successful one.
// applyChangesRequired is not written when the call itself fails.
UaStatus InternalTrustList::closeAndUpdate(ServiceSettings& serviceSettings, OpcUa_Boolean& applyChangesRequired)
{
    static const char* const op = "InternalTrustList::closeAndUpdate";
    UaSdkTrace::logProgramFlow("--> InternalTrustList::closeAndUpdate");
    if (!m_pSession || m_pSession->connectionStatus() != UaClient::Connected)
    {
        UaMethodCallRecord::traceNotConnected(op);
        return OpcUa_BadConnectionClosed;
    }
    MethodCallInput request;
    request.objectId = fileNodeId();
    request.methodId = UaNodeId(OpcUaId_TrustListType_CloseAndUpdate, 0);
    request.inputArguments.allocate(1);
    request.inputArguments[0].Datatype = OpcUaType_UInt32;
    request.inputArguments[0].Value.UInt32 = fileHandle();
    MethodCallOutput result;
    UaStatus status = UaMethodCallRecord::callMethod(m_pSession, serviceSettings, request, result, 1, op);
    if (status.isGood())
    {
        // The handle is gone on the server whatever the answer's content.
        {
            // The inner block releases the mutex before the answer is converted. Marking the file
            // closed first means that even an answer that is not a Boolean, which makes this
            // method return an error, leaves no stale handle behind.
            UaMutexGuard lock(&d->mutex);
            d->markClosed();
        }
        status = UaVariant(result.outputArguments[0]).convertToBoolean(applyChangesRequired);
    }
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

// ------------------------------------------------------------------------------ UaTrustListObject

UaTrustListObject::UaTrustListObject(UaSession* session) : d(new UaTrustListObjectPrivate(session))
{
    UaSdkTrace::logCtorDtor("Ctor UaTrustListObject");
}

UaTrustListObject::~UaTrustListObject()
{
    UaSdkTrace::logCtorDtor("--> Dtor UaTrustListObject");
    delete d;
    UaSdkTrace::logCtorDtor("<-- Dtor UaTrustListObject");
}

// Downloads the whole file into one buffer, decodes it with the definition and moves the arrays
// into trustList. The caller's list is replaced only once all five fields have been accepted, or
// emptied when the file is empty; on every error it keeps its old content.
UaStatus UaTrustListObject::readTrustList(ServiceSettings& serviceSettings, const UaNodeId& trustListNodeId,
                                          OpcUa_UInt32 masks, UaTrustListValue& trustList)
{
    static const char* const op = "UaTrustListObject::readTrustList";
    UaSdkTrace::logProgramFlow("--> UaTrustListObject::readTrustList [FileObject=%u]", d->objectId);
    if (!d->checkConnected(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    InternalTrustList file(d->session);
    UaStatus status = file.openWithMasks(serviceSettings, trustListNodeId, masks);
    if (status.isNotGood())
    {
        UaMethodCallRecord::traceExit(op, status);
        return status;
    }

    const OpcUa_UInt32 maxByteStringLength = UaStackSetup::maxByteStringLength();
    // Half the limit leaves room for the rest of the message, and it also makes each 32-bit limit
    // fit the signed type. With a limit of 1000 the chunks are 500 bytes and the total may reach
    // 4000. The floor of 1 covers limits of 0 and 1, where the division gives 0.
    OpcUa_Int32 chunkLength = (OpcUa_Int32)(maxByteStringLength / 2);
    if (chunkLength < 1)
    {
        chunkLength = 1;
    }
    // The product is formed in 64 bits because four times a large 32-bit limit would wrap around
    // and give a far too small total.
    const OpcUa_UInt64 maxTotal = (OpcUa_UInt64)maxByteStringLength * kMaxTrustListChunks;
    UaByteString buffer;
    for (;;)
    {
        UaByteString chunk;
        status = file.read(serviceSettings, chunkLength, chunk);
        // An empty chunk with a good status is the normal end of the file. A bad status leaves by
        // the same way, and the check after the loop tells the two apart.
        if (status.isNotGood() || chunk.length() <= 0)
        {
            break;
        }
        // Tested before the chunk is added, so the buffer never grows past maxTotal however much
        // the server sends. A null buffer can report a negative length, which counts as 0 here.
        if ((OpcUa_UInt64)(buffer.length() < 0 ? 0 : buffer.length()) + (OpcUa_UInt64)chunk.length() > maxTotal)
        {
            UaSdkTrace::logError("Error: UaTrustListObject::readTrustList - trust list larger than %llu bytes",
                                 (unsigned long long)maxTotal);
            status = OpcUa_BadEncodingLimitsExceeded;
            break;
        }
        // The first chunk is moved instead of appended, so a list that fits one chunk is not
        // copied.
        if (buffer.length() <= 0)
        {
            buffer = std::move(chunk);
        }
        else
        {
            buffer.append(chunk);
        }
    }
    // Closing works on a copy of the settings, so whatever the close call changes there does not
    // reach the caller. The results of the closes below are ignored, and the status of the read is
    // what gets returned.
    ServiceSettings closeSettings = serviceSettings;
    if (status.isNotGood())
    {
        file.close(closeSettings);
        UaMethodCallRecord::traceExit(op, status);
        return status;
    }
    if (buffer.length() <= 0)
    {
        // An empty file holds no list: the caller gets an empty trust list, not its old one.
        trustList.makeEmpty();
        file.close(closeSettings);
        UaMethodCallRecord::traceExit(op, status);
        return status;
    }

    UaGenericStructureValue value(buffer, 1, d->definition);
    buffer.clear();
    // Holds fields 1 to 4 at index field - 1, so IssuerCertificates, field 3, lands in lists[2].
    UaByteStringArray lists[4];
    OpcUa_UInt32 specifiedLists = 0;
    static const char* const missing[] = {
        "<-- UaTrustListObject::readTrustList [ret=OpcUa_BadStructureMissing] - specifiedLists field not available",
        "<-- UaTrustListObject::readTrustList [ret=OpcUa_BadStructureMissing] - trustedCertificates field not available",
        "<-- UaTrustListObject::readTrustList [ret=OpcUa_BadStructureMissing] - trustedCrls field not available",
        "<-- UaTrustListObject::readTrustList [ret=OpcUa_BadStructureMissing] - issuerCertificates field not available",
        "<-- UaTrustListObject::readTrustList [ret=OpcUa_BadStructureMissing] - issuerCrls field not available"};
    for (int field = 0; field < 5; field++)
    {
        bool ok = false;
        // A structure with fewer fields than expected leaves ok false, so the missing field is
        // reported in the same way as one of the wrong type.
        if (field < value.fieldCount())
        {
            UaVariant fieldValue = value.getFieldValue(field);
            const OpcUa_Variant* raw = fieldValue;
            if (field == 0)
            {
                // Type and shape must both match before the union is read; an array of UInt32
                // would otherwise have its header taken for the number.
                ok = raw->Datatype == OpcUaType_UInt32 && raw->ArrayType == OpcUa_VariantArrayType_Scalar;
                if (ok)
                {
                    specifiedLists = raw->Value.UInt32;
                }
            }
            else if (raw->Datatype == OpcUaType_ByteString && raw->ArrayType == OpcUa_VariantArrayType_Array)
            {
                ok = OpcUa_IsGood(lists[field - 1].copyFromVariant(*raw, OpcUa_True));
                if (ok)
                {
                    // The list now holds the elements, so fieldValue has to give them up or its
                    // destructor would free them a second time. raw points into fieldValue and
                    // must not be used after this.
                    fieldValue.releaseRaw();
                }
            }
        }
        // One bad field rejects the whole list. The arrays collected so far are dropped and the
        // server file is closed before returning, with trustList still untouched.
        if (!ok)
        {
            for (UaByteStringArray& list : lists)
            {
                list.removeAll();
            }
            file.close(closeSettings);
            UaSdkTrace::logProgramFlow("%s", missing[field]);
            return OpcUa_BadStructureMissing;
        }
    }

    OpcUa_TrustListDataType raw;
    OpcUa_TrustListDataType_Initialize(&raw);
    raw.SpecifiedLists = specifiedLists;
    // In each pair the length is read before releaseRaw, because the list no longer has its
    // elements after that call.
    raw.NoOfTrustedCertificates = (OpcUa_Int32)lists[0].length();
    raw.TrustedCertificates = lists[0].releaseRaw();
    raw.NoOfTrustedCrls = (OpcUa_Int32)lists[1].length();
    raw.TrustedCrls = lists[1].releaseRaw();
    raw.NoOfIssuerCertificates = (OpcUa_Int32)lists[2].length();
    raw.IssuerCertificates = lists[2].releaseRaw();
    raw.NoOfIssuerCrls = (OpcUa_Int32)lists[3].length();
    raw.IssuerCrls = lists[3].releaseRaw();
    trustList.makeEmpty();
    // trustList owns the arrays from here on, so raw is deliberately not cleared; doing so would
    // free memory that trustList still uses.
    trustList.adoptRaw(&raw);
    file.close(closeSettings);
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

// Uploads the list as a new file: open with erase, encode, write in slices, then closeAndUpdate.
// When the connection check or the open fails, applyChangesRequired is left as the caller set it.
UaStatus UaTrustListObject::writeTrustList(ServiceSettings& serviceSettings, const UaNodeId& trustListNodeId,
                                           const UaTrustListValue& trustList, OpcUa_UInt32 maxChunkSize,
                                           OpcUa_Boolean& applyChangesRequired)
{
    static const char* const op = "UaTrustListObject::writeTrustList";
    UaSdkTrace::logProgramFlow("--> UaTrustListObject::writeTrustList [FileObject=%u]", d->objectId);
    if (!d->checkConnected(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    InternalTrustList file(d->session);
    UaStatus status =
        file.open(serviceSettings, trustListNodeId, UaFileObject::OpenMode_Write | UaFileObject::OpenMode_EraseExisting);
    if (status.isNotGood())
    {
        UaMethodCallRecord::traceExit(op, status);
        return status;
    }

    UaExtensionObjectValue encoded;
    trustList.toExtensionObject(encoded);
    // The body has to be in binary form before binaryBody is asked for; a null result means there
    // is nothing to send, and the upload ends with OpcUa_BadInvalidArgument.
    encoded.changeEncoding(1);
    const OpcUa_ByteString* body = encoded.binaryBody();
    bool failed = false;
    if (!body)
    {
        UaSdkTrace::logError("Error: UaTrustListObject::readTrustList - cannot convert trustListData to ByteString");
        status = OpcUa_BadInvalidArgument;
        failed = true;
    }
    else
    {
        // Every chunk fits half the maximum byte-string length that both sides accept.
        OpcUa_UInt32 limit = d->session->effectiveMaxByteStringLength() / 2;
        // No usable limit from the session, so the local stack's limit takes its place. This also
        // catches an effective limit of 1, which halves to 0.
        if (limit == 0)
        {
            limit = UaStackSetup::maxByteStringLength() / 2;
        }
        // The caller can only lower the limit, and 0 means no wish. With a limit of 32768, a
        // maxChunkSize of 1000 gives 1000, while 50000 leaves 32768.
        if (maxChunkSize != 0 && maxChunkSize < limit)
        {
            limit = maxChunkSize;
        }
        // A limit of 0 would make every slice empty, and the loop below would never advance.
        if (limit == 0)
        {
            limit = 1;
        }
        // A null body with length -1 counts as 0. The loop is then skipped and the file goes
        // straight to closeAndUpdate.
        const OpcUa_UInt32 total = body->Length > 0 ? (OpcUa_UInt32)body->Length : 0;
        OpcUa_UInt32 position = 0;
        while (position < total)
        {
            // The last slice takes what is left: 2500 bytes with a limit of 1000 go out as 1000,
            // 1000 and 500.
            OpcUa_UInt32 length = total - position;
            if (length > limit)
            {
                length = limit;
            }
            // The slice is lent to the request without a copy.
            OpcUa_ByteString slice;
            slice.Length = (OpcUa_Int32)length;
            slice.Data = body->Data + position;
            UaByteString chunk;
            chunk.adoptRaw(&slice);
            status = file.write(serviceSettings, chunk);
            // Must run before chunk is destroyed and also after a failed write, because the bytes
            // belong to encoded and chunk would otherwise free a pointer into the middle of them.
            chunk.forgetContent();
            position += length;
            if (status.isNotGood())
            {
                failed = true;
                break;
            }
        }
    }
    if (failed)
    {
        // A partly written list must not take effect, so the file is closed plainly instead of
        // with closeAndUpdate. The status of the failed step is kept and the result of the close
        // is ignored.
        applyChangesRequired = OpcUa_False;
        ServiceSettings closeSettings = serviceSettings;
        file.close(closeSettings);
    }
    else
    {
        status = file.closeAndUpdate(serviceSettings, applyChangesRequired);
    }
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

// Shared path of addCertificate and removeCertificate: check the session, call the method, trace
// the result. The output is not evaluated, so the status is all the caller learns. The request
// stays the caller's, which lets addCertificate take its lent bytes back afterwards.
UaStatus UaTrustListObjectPrivate::callSimple(ServiceSettings& serviceSettings, const char* operation,
                                              MethodCallInput& request)
{
    {
        // The block ends the lock before the call, so the mutex is not held while waiting for the
        // server.
        UaMutexGuard lock(&mutex);
        if (!isConnected())
        {
            traceNotConnected(operation);
            return OpcUa_BadConnectionClosed;
        }
    }
    MethodCallOutput result;
    UaStatus status = callMethod(session, serviceSettings, request, result, -1, operation);
    traceExit(operation, status);
    return status;
}

UaStatus UaTrustListObject::addCertificate(ServiceSettings& serviceSettings, const UaNodeId& trustListNodeId,
                                           const UaByteString& certificate, OpcUa_Boolean isTrustedCertificate)
{
    UaSdkTrace::logProgramFlow("--> UaTrustListObject::addCertificate [FileObject=%u]", d->objectId);
    MethodCallInput request;
    request.objectId = trustListNodeId;
    request.methodId = UaNodeId(OpcUaId_TrustListType_AddCertificate, 0);
    request.inputArguments.allocate(2);
    // The caller's bytes are lent to the request and taken back after the call.
    request.inputArguments[0].Datatype = OpcUaType_ByteString;
    // Copies only length and pointer, not the bytes, so certificate must stay unchanged until the
    // call is over.
    request.inputArguments[0].Value.ByteString = *(const OpcUa_ByteString*)certificate;
    request.inputArguments[1].Datatype = OpcUaType_Boolean;
    request.inputArguments[1].Value.Boolean = isTrustedCertificate;
    UaStatus status = d->callSimple(serviceSettings, "UaTrustListObject::addCertificate", request);
    // Initialize resets the variant without freeing anything. Without it the request's destructor
    // would release the caller's certificate bytes.
    OpcUa_Variant_Initialize(&request.inputArguments[0]);
    return status;
}

UaStatus UaTrustListObject::removeCertificate(ServiceSettings& serviceSettings, const UaNodeId& trustListNodeId,
                                              const UaString& thumbprint, OpcUa_Boolean isTrustedCertificate)
{
    UaSdkTrace::logProgramFlow("--> UaTrustListObject::removeCertificate [FileObject=%u]", d->objectId);
    MethodCallInput request;
    request.objectId = trustListNodeId;
    request.methodId = UaNodeId(OpcUaId_TrustListType_RemoveCertificate, 0);
    request.inputArguments.allocate(2);
    // The temporary variant is gone after this statement, so the argument holds its own string.
    // Unlike in addCertificate, nothing has to be taken back after the call.
    UaVariant(thumbprint).copyOut(&request.inputArguments[0]);
    request.inputArguments[1].Datatype = OpcUaType_Boolean;
    request.inputArguments[1].Value.Boolean = isTrustedCertificate;
    return d->callSimple(serviceSettings, "UaTrustListObject::removeCertificate", request);
}

// ------------------------------------------------------------------------------ files

namespace {

// The longest name part of a file name: with the thumbprint, "_" and the suffix the name stays
// well below the 255 bytes that file systems allow.
const size_t kMaxNameBytes = 200;

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
size_t utf8SequenceLength(const std::string& text, size_t i)
{
    // ASCII bytes also give 0, so the caller has to handle everything below 0x80 first. Leads 0xC0
    // and 0xC1 are left out because they could only start overlong forms.
    const unsigned char lead = (unsigned char)text[i];
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        // The second byte has a narrower range for some leads: after 0xE0 it excludes overlong
        // forms, after 0xED the surrogates. ED A0 80 is refused, for example, because A0 is above
        // 9F.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        // After 0xF0 the range again excludes overlong forms, and after 0xF4 it excludes values
        // above U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    else
    {
        return 0;
    }
    // Checked before any following byte is read, so a sequence cut off by the end of the text is
    // refused without reading past it.
    if (i + length > text.size())
    {
        return 0;
    }
    for (size_t k = 1; k < length; k++)
    {
        const unsigned char c = (unsigned char)text[i + k];
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
        {
            return 0;
        }
    }
    return length;
}

// The name part of a trust list file: separators, control characters, characters that file
// systems refuse and broken UTF-8 become "_", and the result is cut to kMaxNameBytes at a
// character boundary. Joined after the thumbprint and "_", it cannot name another folder.
std::string fileNamePart(const std::string& name)
{
    std::string out;
    size_t i = 0;
    while (i < name.size())
    {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and would be
        // taken for control characters.
        const unsigned char c = (unsigned char)name[i];
        size_t length = 1;
        std::string piece;
        if (c >= 0x80)
        {
            length = utf8SequenceLength(name, i);
            if (length == 0)
            {
                // Only the one bad byte is replaced and scanning resumes at the next. C3 followed
                // by "A" becomes "_A", so a valid character after a broken lead is not lost.
                length = 1;
                piece = "_";
            }
            else
            {
                piece = name.substr(i, length);
            }
        }
        else if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
                 c == '<' || c == '>' || c == '|')
        {
            piece = "_";
        }
        else
        {
            piece.assign(1, (char)c);
        }
        // The piece is added whole or not at all. At 199 bytes a two-byte character no longer
        // fits, and the name ends at 199.
        if (out.size() + piece.size() > kMaxNameBytes)
        {
            break;
        }
        out += piece;
        i += length;
    }
    return out;
}

// Returns the SHA-1 digest as 40 uppercase hex digits, or an empty string when the digest fails,
// which describeEntry treats as a bad entry.
std::string hexDigest(const unsigned char* data, size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    std::string out;
    if (EVP_Digest(data, length, digest, &digestLength, EVP_sha1(), nullptr) != 1)
    {
        return out;
    }
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < digestLength; i++)
    {
        // High half first, so the byte 0xA7 becomes "A7".
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0x0F];
    }
    return out;
}

// The first common name of the name as UTF-8 (empty when there is none).
std::string commonName(const X509_NAME* name)
{
    std::string out;
    // The search starts after position -1, so it includes the first entry. A null name gives the
    // same negative index as a name without a common name.
    const int index = name ? X509_NAME_get_index_by_NID(name, NID_commonName, -1) : -1;
    if (index < 0)
    {
        return out;
    }
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    if (!data)
    {
        return out;
    }
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length > 0 && utf8)
    {
        // Copied by length, not up to a terminator, so a zero byte inside the name survives here
        // and is turned into "_" by fileNamePart.
        out.assign((const char*)utf8, (size_t)length);
    }
    // The conversion allocates the text, so it is freed on every path that reaches this point;
    // freeing null is allowed when the conversion failed.
    OPENSSL_free(utf8);
    return out;
}

// One entry of a list: its DER encoding, the thumbprint text and the name, or false when the
// bytes are no certificate (no CRL).
bool describeEntry(const OpcUa_ByteString& bytes, bool isCrl, std::string& der, std::string& thumbprint,
                   std::string& name)
{
    if (bytes.Length <= 0 || !bytes.Data)
    {
        return false;
    }
    // The d2i functions move the pointer they are given, so they get a copy and bytes.Data still
    // marks the start.
    const unsigned char* p = bytes.Data;
    // Starting from null makes the i2d functions allocate the buffer, which is then released with
    // OPENSSL_free on both ways out.
    unsigned char* encoded = nullptr;
    int length = -1;
    if (isCrl)
    {
        X509_CRL* crl = d2i_X509_CRL(nullptr, &p, bytes.Length);
        if (!crl)
        {
            return false;
        }
        // The name belongs to the CRL object, so its text must be taken before X509_CRL_free. A
        // CRL has no subject, hence its issuer names the file.
        name = commonName(X509_CRL_get_issuer(crl));
        length = i2d_X509_CRL(crl, &encoded);
        X509_CRL_free(crl);
        thumbprint = hexDigest(bytes.Data, (size_t)bytes.Length);
    }
    else
    {
        X509* certificate = d2i_X509(nullptr, &p, bytes.Length);
        if (!certificate)
        {
            return false;
        }
        name = commonName(X509_get_subject_name(certificate));
        length = i2d_X509(certificate, &encoded);
        X509_free(certificate);
        if (length > 0)
        {
            thumbprint = hexDigest(encoded, (size_t)length);
        }
    }
    // An empty name is accepted, since the thumbprint alone identifies the entry; the file name
    // then has nothing between "_" and the suffix. The output strings are meaningful only when
    // true is returned.
    if (length <= 0 || !encoded || thumbprint.empty())
    {
        OPENSSL_free(encoded);
        return false;
    }
    der.assign((const char*)encoded, (size_t)length);
    OPENSSL_free(encoded);
    return true;
}

} // namespace

UaStatus UaTrustListObject::saveTrustListAsFiles(const UaString& trustedCrlFolder,
                                                 const UaString& trustedCertificateFolder,
                                                 const UaString& issuerCrlFolder,
                                                 const UaString& issuerCertificateFolder,
                                                 const UaTrustListValue& trustList, OpcUa_Boolean keepExistingFiles)
{
    UaSdkTrace::logProgramFlow("--> UaTrustListObject::saveTrustListAsFiles");
    UaStatus status = OpcUa_Good;
    const OpcUa_UInt32 specifiedLists = trustList.specifiedLists();
    UaByteStringArray lists[4];
    trustList.trustedCertificates(lists[0]);
    trustList.trustedCrls(lists[1]);
    trustList.issuerCertificates(lists[2]);
    trustList.issuerCrls(lists[3]);
    // Same order as lists and as the bits of specifiedLists, which differs from the parameter
    // order, where each CRL folder comes before its certificate folder.
    const UaString* folders[4] = {&trustedCertificateFolder, &trustedCrlFolder, &issuerCertificateFolder,
                                  &issuerCrlFolder};
    // The new lists replace the old ones as a whole: every entry is checked and every new file written
    // completely before any old file goes; a failure removes what was added and keeps the old lists.
    struct NewFile
    {
        std::string path;
        std::string name;  // in the folder listFolders[folder]
        size_t folder = 0;
        std::string der;
        bool existed = false;
    };
    std::vector<NewFile> files;
    std::vector<std::string> listFolders;
    // Every entry is checked before any folder or file is touched.
    for (int k = 0; k < 4; k++)
    {
        // Bit k selects list k: a value of 5 selects 0 and 2, the two certificate lists. The
        // folder of a list that is not selected is neither created nor cleaned.
        if ((specifiedLists & (1u << k)) == 0)
        {
            continue;
        }
        // Lists 1 and 3 hold the CRLs, lists 0 and 2 the certificates.
        const bool isCrl = (k % 2) == 1;
        std::string folder = folders[k]->utf8Text();
        for (char& c : folder)
        {
            if (c == '\\')
            {
                c = '/';
            }
        }
        // Added even when the list has no entries, so a selected but empty list still gets its
        // folder and, unless existing files are kept, has it emptied.
        listFolders.push_back(folder);
        for (OpcUa_UInt32 i = 0; i < lists[k].length(); i++)
        {
            NewFile file;
            std::string thumbprint;
            std::string name;
            if (!describeEntry(lists[k][i], isCrl, file.der, thumbprint, name))
            {
                UaSdkTrace::logError("Error: UaTrustListObject::saveTrustListAsFiles - entry %u of list %d is no %s",
                                     i, k, isCrl ? "CRL" : "certificate");
                status = OpcUa_BadCertificateInvalid;
                // Goes on after a bad entry so that each one is logged in a single run; the status
                // then stops the method before the disk is touched.
                continue;
            }
            // A certificate with the common name "Plant/1" is stored as its 40 hex digits followed
            // by "_Plant_1.der".
            file.name = thumbprint + "_" + fileNamePart(name) + (isCrl ? ".crl" : ".der");
            file.path = folder + "/" + file.name;
            file.folder = listFolders.size() - 1;
            files.push_back(std::move(file));
        }
    }
    if (status.isBad())
    {
        UaMethodCallRecord::traceExit("UaTrustListObject::saveTrustListAsFiles", status);
        return status;
    }
    bool folderMissing = false;
    for (const std::string& folder : listFolders)
    {
        // An empty folder has to be refused, because joining it with "/" and the name would point
        // to the root of the file system.
        if (folder.empty() || !UaDir::mkpath(UaUtf16String(folder.c_str())))
        {
            UaSdkTrace::logError("Error: UaTrustListObject::saveTrustListAsFiles - cannot create folder '%s'",
                                 folder.c_str());
            status = OpcUa_BadNotWritable;
            folderMissing = true;
            break;
        }
    }
    size_t written = 0;
    bool writeFailed = folderMissing;
    for (; !writeFailed && written < files.size(); written++)
    {
        NewFile& file = files[written];
        // Must be asked before the write, since afterwards the file is there in any case. The
        // clean-up relies on it to tell added files from old ones.
        file.existed = OpcUa_P_File_IsRegular(file.path.c_str()) != OpcUa_False;
        int error = 0;
        if (OpcUa_IsBad(OpcUa_P_File_WriteAtomic(file.path.c_str(), file.der.data(), file.der.size(), 0644u, &error)))
        {
            UaSdkTrace::logError("Error: UaTrustListObject::saveTrustListAsFiles - cannot write '%s': %s",
                                 file.path.c_str(), std::strerror(error));
            status = OpcUa_BadNotWritable;
            writeFailed = true;
            // Leaves written at the index of the failed file, so the clean-up below covers just
            // the files before it. After a folder error written is still 0 and nothing is removed.
            break;
        }
    }
    if (writeFailed)
    {
        for (size_t i = 0; i < written; i++)
        {
            // A file that was there before belongs to the old list too, so it stays.
            if (!files[i].existed)
            {
                std::remove(files[i].path.c_str());
            }
        }
    }
    else if (!keepExistingFiles)
    {
        for (size_t f = 0; f < listFolders.size(); f++)
        {
            // Read after all writes, so the new files are in this listing as well and have to be
            // filtered out by name.
            const UaUtf16StringList old = UaDir::entryList(UaUtf16String(listFolders[f].c_str()), UaDir::Files, UaDir::Unsorted);
            for (OpcUa_Int32 i = 0; i < old.count(); i++)
            {
                const std::string path = old.at(i).toUaString().utf8Text();
                // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is
                // taken as the name.
                const std::string name = path.substr(path.rfind('/') + 1);
                const bool kept = std::any_of(files.begin(), files.end(), [f, &name](const NewFile& file) {
                    return file.folder == f && file.name == name;
                });
                if (!kept)
                {
                    // The folder counts as belonging to the list: a listed file goes if its name
                    // is not among the new ones, whatever its suffix.
                    UaDir::remove(old.at(i));
                }
            }
        }
    }
    UaMethodCallRecord::traceExit("UaTrustListObject::saveTrustListAsFiles", status);
    return status;
}

} // namespace UaClientSdk
