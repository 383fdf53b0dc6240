/*
 * Moves file content between local devices and OPC UA nodes, either straight through a file node
 * or through a temporary file the server generates on request; kindOf tells which way a node
 * supports. Reads open or generate the remote file and hand it to readLoop, which also closes it.
 * Writes go through writeLoop, which leaves closing or committing to its caller. Data travels in
 * chunks sized from the session's byte string limit, with a cancel check before each chunk and a
 * progress call after it. Failures are appended to m_errors as text, m_sinkFailed marks a read
 * stopped by the local side, and m_success is set only once a write has gone through completely.
 */
#include "qzenfiletransfer.h"

#include <app/qzenattributeids.h>
#include <app/qzenbrowseall.h>
#include <opcua_identifiers.h>
#include <uabase/uabytestring.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uafileobject.h>
#include <uaclient/uasession.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QIODevice>

using UaClientSdk::MethodCallInput;
using UaClientSdk::MethodCallOutput;
using UaClientSdk::ServiceSettings;
using UaClientSdk::UaFileObject;

namespace {

// Gives the messages here one fixed translation context. The context string is part of the lookup
// key in the translation catalogs, so changing it loses the existing translations.
QString tr(const char* text)
{
    return QCoreApplication::translate("QzenFileTransferPlugin", text);
}

QString statusText(const UaStatus& status)
{
    return QString::fromUtf8(status.displayText().utf8Text());
}

// The most a read into memory holds: QByteArray's size is an int.
const qint64 kMemoryLimit = qint64(1) << 30;

// A buffer that refuses to grow past kMemoryLimit instead of failing an allocation.
class BoundedBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        // Returning -1 makes the write in readLoop come up short, which ends the read as a sink
        // failure. With 10 bytes left below the limit, a chunk of 10 still fits, while one of 11
        // is refused whole.
        return pos() + length > kMemoryLimit ? -1 : QBuffer::writeData(data, length);
    }
};

// Reads outputs[index] as the given built-in type; false when it is of another type or missing.
bool outputNodeId(const UaVariantArray& outputs, OpcUa_UInt32 index, UaNodeId* value)
{
    if (index >= outputs.length())
        return false;
    const UaVariant v(outputs[index]);
    // The type is compared before converting, so a value that could merely be converted to a node
    // id does not pass as one.
    return v.builtInTypeId() == OpcUaType_NodeId && !v.isArray() && OpcUa_IsGood(v.convertToNodeId(*value));
}

// Same contract as outputNodeId, for a scalar UInt32: an Int32 is refused even when its value
// would fit. The callers use it for the file handle.
bool outputUInt32(const UaVariantArray& outputs, OpcUa_UInt32 index, OpcUa_UInt32* value)
{
    if (index >= outputs.length())
        return false;
    const UaVariant v(outputs[index]);
    return v.builtInTypeId() == OpcUaType_UInt32 && !v.isArray() && OpcUa_IsGood(v.convertToUInt32(*value));
}

} // namespace

namespace {

// The single target of a browse of one reference type; null when there is none or several.
UaNodeId browseOne(UaClientSdk::UaSession& session, ServiceSettings& settings, const UaNodeId& node,
    OpcUa_UInt32 referenceType, OpcUa_BrowseDirection direction)
{
    UaClientSdk::BrowseParameters browse;
    browse.browseDirection = direction;
    browse.referenceTypeId = UaNodeId(referenceType, 0);
    browse.includeSubtypes = OpcUa_False;
    // Two references are enough to tell a single target from several, so no more are requested.
    browse.maxReferencesToReturn = 2;
    // Only the target node ids are used, so the optional fields of each reference are left out of
    // the answer.
    browse.resultMask = 0;
    UaReferenceDescriptions references;
    // The first page tells: a continuation point left is released.
    const QzenBrowseAllResult result = qzenBrowseAll(session, settings, node, browse,
        [&references](const UaReferenceDescriptions& page) {
            references = page;
            return false;
        });
    // A failed browse, no target, several targets and a target on another server all give the same
    // null id, so callers cannot tell these cases apart.
    if (!OpcUa_IsGood(result.status) || references.length() != 1 || references[0].NodeId.ServerIndex != 0)
        return UaNodeId();
    return UaNodeId(references[0].NodeId.NodeId);
}

} // namespace

// Follows the object's type definition up the HasSubtype chain until it meets one of the two known
// types. For an object whose type derives directly from FileType, the first pass matches nothing
// and steps up, and the second returns FileType. Reaching BaseObjectType, a failed browse or 32
// types without a match all give NoFile.
QzenFileTransfer::Kind QzenFileTransfer::kindOf(
    UaClientSdk::UaSession& session, ServiceSettings& settings, const UaNodeId& objectId)
{
    UaNodeId type = browseOne(session, settings, objectId, OpcUaId_HasTypeDefinition, OpcUa_BrowseDirection_Forward);
    // A bounded walk: a server with a cycle in its type tree must not hang it.
    for (int depth = 0; depth < 32 && !type.isNullId(); ++depth) {
        if (type == UaNodeId(OpcUaId_FileType, 0))
            return FileType;
        if (type == UaNodeId(OpcUaId_TemporaryFileTransferType, 0))
            return TemporaryTransfer;
        if (type == UaNodeId(OpcUaId_BaseObjectType, 0))
            break;
        type = browseOne(session, settings, type, OpcUaId_HasSubtype, OpcUa_BrowseDirection_Inverse);
    }
    return NoFile;
}

// The session may be null: the transfer functions that take a QIODevice test it before anything
// else. chunkLength, fileSize and findChildren use it without a test, so they may be called only
// after that check.
QzenFileTransfer::QzenFileTransfer(UaClientSdk::UaSession* session, const UaNodeId& fileNode, quint32 callTimeout)
    : m_session(session), m_fileNode(fileNode), m_callTimeout(callTimeout)
{
}

void QzenFileTransfer::reportError(const QString& text)
{
    m_errors.append(text);
}

QString QzenFileTransfer::nodeText() const
{
    return QString::fromUtf8(m_fileNode.xmlText().utf8Text());
}

// Uses half of the session's byte string limit, which leaves room for the rest of the message. A
// limit of 65536 gives chunks of 32768 bytes. The lower bound turns a limit of 0 or 1 into a chunk
// of 1, since a chunk of 0 would look like the end of the file, and the upper bound keeps the
// result within int.
int QzenFileTransfer::chunkLength() const
{
    const quint32 limit = m_session->effectiveMaxByteStringLength() / 2;
    return int(qBound<quint32>(1u, limit, 0x7fffffffu));
}

// Finds the Size property of the given file and reads its value. Returns -1 for every failure and
// reports no error, because a missing size does not stop a read: readLoop then falls back to
// unknownSizeLimit.
qint64 QzenFileTransfer::fileSize(const UaNodeId& file)
{
    QList<UaNodeId> size;
    UaStatus status;
    if (!findChildren(file, OpcUaId_HasProperty, {QStringLiteral("Size")}, &size, &status))
        return -1;
    ServiceSettings settings;
    settings.CallTimeout = m_callTimeout;
    UaReadValueIds ids;
    ids.allocate(1);
    size[0].copyOut(&ids[0].NodeId);
    ids[0].AttributeId = QzenAttribute::Value;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    status = m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    if (!status.isGood() || values.length() != 1 || !OpcUa_IsGood(values[0].StatusCode))
        return -1;
    const UaVariant value(values[0].Value);
    OpcUa_UInt64 bytes = 0;
    // Accepts any integer type, not just UInt64, but keeps strings and floating point values from
    // being converted into a size.
    switch (value.builtInTypeId()) {
    case OpcUaType_Byte: case OpcUaType_UInt16: case OpcUaType_UInt32: case OpcUaType_UInt64:
    case OpcUaType_SByte: case OpcUaType_Int16: case OpcUaType_Int32: case OpcUaType_Int64:
        break;
    default:
        return -1;
    }
    // A value above INT64_MAX would turn negative in qint64, and a negative size means unknown to
    // the caller.
    if (value.isArray() || OpcUa_IsBad(value.convertToUInt64(bytes)) || bytes > OpcUa_UInt64(INT64_MAX))
        return -1;
    return qint64(bytes);
}

// Copies an already open remote file into the sink until the server returns an empty chunk, then
// closes it whatever ended the loop. The caller must not close the file again. The sink may hold a
// partial file when the returned status is not good.
UaStatus QzenFileTransfer::readLoop(UaFileObject& file, QIODevice& sink)
{
    ServiceSettings settings;
    settings.CallTimeout = m_callTimeout;
    m_sinkFailed = false;
    // Asks the node of the open file, not m_fileNode: for a temporary transfer these are different
    // nodes.
    const qint64 size = fileSize(file.fileNodeId());
    const qint64 limit = size >= 0 ? size : unknownSizeLimit;
    qint64 done = 0;
    UaStatus status;
    for (;;) {
        if (isCancelled()) {
            status = OpcUa_BadRequestCancelledByClient;
            break;
        }
        const int asked = chunkLength();
        UaByteString data;
        status = file.read(settings, asked, data);
        if (!status.isGood()) {
            reportError(tr("Reading UA file '%1' returned status %2").arg(nodeText(), statusText(status)));
            break;
        }
        // An empty chunk is the normal end of the file; the status stays good.
        if (data.length() <= 0)
            break;
        // Tested before the data is used, so a server that ignores the requested length cannot
        // push oversized chunks into the sink.
        if (data.length() > asked) {
            reportError(tr("Reading UA file '%1' returned %2 bytes, more than the %3 bytes asked for; the read was stopped")
                            .arg(nodeText(), QString::number(data.length()), QString::number(asked)));
            status = OpcUa_BadUnexpectedError;
            break;
        }
        // Subtracting keeps the test free of overflow, as done never exceeds limit. With a Size of
        // 10 and 8 bytes done, a chunk of 4 is more than the remaining 2, so it is refused before
        // any of it is written.
        if (data.length() > limit - done) {
            reportError(size >= 0
                    ? tr("UA file '%1' holds more than its Size of %2 bytes; the read was stopped").arg(nodeText(), QString::number(size))
                    : tr("UA file '%1' has no readable Size and holds more than %2 bytes; the read was stopped")
                          .arg(nodeText(), QString::number(limit)));
            status = OpcUa_BadEncodingLimitsExceeded;
            break;
        }
        if (sink.write(reinterpret_cast<const char*>(data.data()), data.length()) != data.length()) {
            // No text is added here. The flag lets the caller tell a local write failure from a
            // status sent by the server.
            m_sinkFailed = true;
            status = OpcUa_BadResourceUnavailable;
            break;
        }
        done += data.length();
        // The total is -1 when the file has no readable Size.
        if (progress)
            progress(done, size);
    }
    const UaStatus closed = file.close(settings);
    if (!closed.isGood()) {
        reportError(tr("Closing UA file '%1' returned status %2").arg(nodeText(), statusText(closed)));
        // A close failure becomes the result only if the read itself went well; otherwise the
        // first cause is kept.
        if (status.isGood())
            status = closed;
    }
    return status;
}

// Runs one of the device based reads against a bounded buffer over content. On any status that is
// not good, content is emptied again, so callers never see a partial file.
UaStatus QzenFileTransfer::readInto(QByteArray& content, UaStatus (QzenFileTransfer::*read)(QIODevice&))
{
    content.clear();
    BoundedBuffer buffer(&content);
    buffer.open(QIODevice::WriteOnly);
    const UaStatus status = (this->*read)(buffer);
    buffer.close();
    if (!status.isGood())
        content.clear();
    return status;
}

UaStatus QzenFileTransfer::readFileObject(QByteArray& content)
{
    // The cast picks the QIODevice overload; without it the name alone would not say which of the
    // two functions is meant.
    return readInto(content, static_cast<UaStatus (QzenFileTransfer::*)(QIODevice&)>(&QzenFileTransfer::readFileObject));
}

UaStatus QzenFileTransfer::readTemporaryFile(QByteArray& content)
{
    return readInto(content, static_cast<UaStatus (QzenFileTransfer::*)(QIODevice&)>(&QzenFileTransfer::readTemporaryFile));
}

UaStatus QzenFileTransfer::readFileObject(QIODevice& sink)
{
    if (!m_session) {
        reportError(tr("Opening UA file failed - no session created"));
        return OpcUa_BadInvalidState;
    }
    ServiceSettings settings;
    settings.CallTimeout = m_callTimeout;
    UaFileObject file(m_session);
    const UaStatus status = file.open(settings, m_fileNode, UaFileObject::OpenMode_Read);
    if (!status.isGood()) {
        reportError(tr("Opening UA file '%1' for reading returned status %2").arg(nodeText(), statusText(status)));
        return status;
    }
    return readLoop(file, sink);
}

bool QzenFileTransfer::findMethods(const QStringList& names, QList<UaNodeId>* methods, UaStatus* status)
{
    return findChildren(m_fileNode, OpcUaId_HasComponent, names, methods, status);
}

// Resolves each name to a node id with one service call for all of them, one path of a single step
// per name. Names are looked up in namespace 0 and the reference type must match exactly. Results
// are appended in the order of names, so callers can index them by position. After a false return
// the list may already hold some entries and must not be used.
bool QzenFileTransfer::findChildren(const UaNodeId& parent, OpcUa_UInt32 referenceType, const QStringList& names,
    QList<UaNodeId>* children, UaStatus* status)
{
    ServiceSettings settings;
    settings.CallTimeout = m_callTimeout;
    UaBrowsePaths paths;
    paths.allocate(OpcUa_UInt32(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        parent.copyOut(&paths[OpcUa_UInt32(i)].StartingNode);
        UaRelativePathElements elements;
        elements.allocate(1);
        UaNodeId(referenceType, 0).copyOut(&elements[0].ReferenceTypeId);
        elements[0].IsInverse = OpcUa_False;
        elements[0].IncludeSubtypes = OpcUa_False;
        UaQualifiedName(UaString(names[i].toUtf8().constData()), 0).copyOut(&elements[0].TargetName);
        paths[OpcUa_UInt32(i)].RelativePath.NoOfElements = OpcUa_Int32(elements.length());
        // The path takes over the array here, so the element count is taken on the line above,
        // while elements still holds it.
        paths[OpcUa_UInt32(i)].RelativePath.Elements = elements.releaseRaw();
    }
    UaBrowsePathResults results;
    UaDiagnosticInfos diagnostics;
    *status = m_session->translateBrowsePathsToNodeIds(settings, paths, results, diagnostics);
    if (status->isBad())
        return false;
    if (results.length() != OpcUa_UInt32(names.size())) {
        *status = OpcUa_BadUnexpectedError;
        return false;
    }
    for (OpcUa_UInt32 i = 0; i < results.length(); ++i) {
        // One name that is missing or has several targets fails the whole lookup. A result without
        // a bad status of its own is turned into BadNotFound, so the caller has a cause to show.
        if (OpcUa_IsBad(results[i].StatusCode) || results[i].NoOfTargets != 1 || !results[i].Targets) {
            *status = OpcUa_IsBad(results[i].StatusCode) ? results[i].StatusCode : OpcUa_BadNotFound;
            return false;
        }
        children->append(UaNodeId(results[i].Targets[0].TargetId.NodeId));
    }
    return true;
}

// Prepares the one input argument of a generate method. The server's declared type decides: for
// BaseDataType the askGenerateOptions callback supplies the value, and for any other type the
// variant stays empty and is sent like that. On Cancelled the status is not a bad one, which is
// why the callers leave it out of that message.
QzenFileTransfer::Options QzenFileTransfer::generateOptions(const UaNodeId& method, UaVariant* options,
                                                            UaStatus* status)
{
    ServiceSettings settings;
    settings.CallTimeout = m_callTimeout;
    UaArguments inputs;
    UaArguments outputs;
    *status = m_session->readMethodArguments(settings, method, inputs, outputs);
    // The callers send exactly one argument, so a method declaring none or several counts as a
    // failed lookup.
    if (status->isBad() || inputs.length() != 1) {
        if (!status->isBad())
            *status = OpcUa_BadInvalidState;
        return Options::LookupFailed;
    }
    options->makeEmpty();
    const UaNodeId dataType(inputs[0].DataType);
    if (dataType == UaNodeId(OpcUaId_BaseDataType, 0)) {
        const QString description = QString::fromUtf8(UaString(&inputs[0].Description.Text).utf8Text());
        // A callback that is not set counts as a cancel, the same as one that returns false.
        if (!askGenerateOptions || !askGenerateOptions(description, options))
            return Options::Cancelled;
    }
    return Options::Ok;
}

// Calls GenerateFileForRead on the node, then reads the file the server made for it. Failures
// before that call return BadInvalidState, with the server's own status only in the error text.
UaStatus QzenFileTransfer::readTemporaryFile(QIODevice& sink)
{
    if (!m_session) {
        reportError(tr("Creating temporary UA file for read failed - no session created"));
        return OpcUa_BadInvalidState;
    }
    UaStatus status;
    QList<UaNodeId> methods;
    if (!findMethods({QStringLiteral("GenerateFileForRead")}, &methods, &status)) {
        reportError(tr("Getting GenerateFileForRead method for '%1' failed - status %2").arg(nodeText(), statusText(status)));
        return OpcUa_BadInvalidState;
    }
    MethodCallInput request;
    request.objectId = m_fileNode;
    request.methodId = methods[0];
    UaVariant options;
    switch (generateOptions(methods[0], &options, &status)) {
    case Options::LookupFailed:
        reportError(tr("Getting GenerateFileForRead method arguments for '%1' failed - status %2")
                        .arg(nodeText(), statusText(status)));
        return OpcUa_BadInvalidState;
    case Options::Cancelled:
        reportError(tr("Getting  generate file  for read option for '%1' failed").arg(nodeText()));
        return OpcUa_BadInvalidState;
    case Options::Ok:
        break;
    }
    request.inputArguments.allocate(1);
    options.copyOut(&request.inputArguments[0]);
    ServiceSettings settings;
    settings.CallTimeout = m_callTimeout;
    MethodCallOutput result;
    status = m_session->call(settings, request, result);
    UaNodeId fileId;
    OpcUa_UInt32 handle = 0;
    UaNodeId machine;
    // The count is tested first, then the type of each output. A call that reports success but
    // returns other outputs is handled as a failure, since there would be no usable file id or
    // handle.
    if (status.isGood()
        && (result.outputArguments.length() != 3 || !outputNodeId(result.outputArguments, 0, &fileId)
            || !outputUInt32(result.outputArguments, 1, &handle) || !outputNodeId(result.outputArguments, 2, &machine)))
        status = OpcUa_BadInvalidState;
    if (!status.isGood()) {
        reportError(tr("Creating temporary UA file '%1' for reading failed - status %2").arg(nodeText(), statusText(status)));
        return status;
    }
    UaFileObject file(m_session);
    // The generate call already returned an open handle, so the file is attached rather than
    // opened a second time.
    file.attachToOpenFile(fileId, handle);
    // A completion machine means the server is still preparing the file. That is not supported,
    // but the handle is open already and has to be closed before leaving.
    if (!machine.isNullId()) {
        reportError(tr("Asynchronous completion of read is not supported yet"));
        const UaStatus closed = file.close(settings);
        if (!closed.isGood())
            reportError(tr("Closing UA file '%1' returned status %2").arg(nodeText(), statusText(closed)));
        return OpcUa_BadNotSupported;
    }
    return readLoop(file, sink);
}

// Sends the local device from its current position to an open remote file. True means the end of
// the local data was reached, which includes an empty device with no write at all. The remote file
// is left open in every case, because the caller decides between closing and committing. A cancel
// returns false without an error text.
bool QzenFileTransfer::writeLoop(UaFileObject& file, QIODevice& local, const QString& localName)
{
    ServiceSettings settings;
    settings.CallTimeout = m_callTimeout;
    // A sequential device has no known size, so progress gets -1 as its total. Otherwise the total
    // counts only what lies ahead: a file of 100 bytes at position 40 gives 60.
    const qint64 total = local.isSequential() ? -1 : local.size() - local.pos();
    qint64 done = 0;
    const int length = chunkLength();
    QByteArray buffer(length, Qt::Uninitialized);
    for (;;) {
        if (isCancelled())
            return false;
        const qint64 got = local.read(buffer.data(), length);
        if (got <= 0) {
            if (got < 0)
                reportError(tr("Reading local file '%1' failed").arg(localName));
            return got == 0;
        }
        UaByteString data(OpcUa_Int32(got), reinterpret_cast<const OpcUa_Byte*>(buffer.constData()));
        const UaStatus status = file.write(settings, data);
        if (!status.isGood()) {
            reportError(tr("Writing UA file '%1' returned status %2").arg(nodeText(), statusText(status)));
            return false;
        }
        done += got;
        if (progress)
            progress(done, total);
    }
}

// Overwrites the file node with the local content. Success needs both a complete writeLoop and a
// good close.
bool QzenFileTransfer::writeFileObject(QIODevice& local, const QString& localName)
{
    // Cleared before anything can fail, so a text from an earlier write cannot stand for this one.
    m_success.clear();
    if (!m_session)
        return false;
    ServiceSettings settings;
    settings.CallTimeout = m_callTimeout;
    UaFileObject file(m_session);
    // EraseExisting drops the old content at open, so a write that is cancelled or fails later
    // does not leave the previous file in place.
    UaStatus status = file.open(settings, m_fileNode,
        OpcUa_Byte(UaFileObject::OpenMode_Write | UaFileObject::OpenMode_EraseExisting));
    if (!status.isGood()) {
        reportError(tr("Opening UA file '%1' for writing returned status %2").arg(nodeText(), statusText(status)));
        return false;
    }
    const bool written = writeLoop(file, local, localName);
    // Closes before looking at the write result, so the handle is also released after a failed or
    // cancelled write.
    status = file.close(settings);
    if (!status.isGood()) {
        reportError(tr("Closing UA file '%1' returned status %2").arg(nodeText(), statusText(status)));
        return false;
    }
    if (!written)
        return false;
    m_success = tr("Writing content of local file '%1' to UA file '%2' succeeded").arg(localName, nodeText());
    return true;
}

// Has the server generate a temporary file, fills it and commits it. Both methods are looked up
// before anything is generated, so a node without CloseAndCommit fails before any data is sent.
bool QzenFileTransfer::writeTemporaryFile(QIODevice& local, const QString& localName)
{
    m_success.clear();
    if (!m_session)
        return false;
    UaStatus status;
    QList<UaNodeId> methods;
    // The order of the names fixes the indexes used below: methods[0] generates the file and
    // methods[1] commits it.
    if (!findMethods({QStringLiteral("GenerateFileForWrite"), QStringLiteral("CloseAndCommit")}, &methods, &status)) {
        reportError(tr("Getting GenerateFileForWrite and CloseAndCommit method for '%1' failed - status %2")
                        .arg(nodeText(), statusText(status)));
        return false;
    }
    UaVariant options;
    switch (generateOptions(methods[0], &options, &status)) {
    case Options::LookupFailed:
        reportError(tr("Getting GenerateFileForWrite method arguments for '%1' failed - status %2")
                        .arg(nodeText(), statusText(status)));
        return false;
    case Options::Cancelled:
        reportError(tr("Getting  generate file  for write option for '%1' failed").arg(nodeText()));
        return false;
    case Options::Ok:
        break;
    }
    ServiceSettings settings;
    settings.CallTimeout = m_callTimeout;
    MethodCallInput request;
    request.objectId = m_fileNode;
    request.methodId = methods[0];
    request.inputArguments.allocate(1);
    options.copyOut(&request.inputArguments[0]);
    MethodCallOutput result;
    status = m_session->call(settings, request, result);
    UaNodeId fileId;
    OpcUa_UInt32 handle = 0;
    // Two outputs are expected here, the file id and its handle; unlike the read side, there is no
    // completion machine at this point.
    if (status.isGood()
        && (result.outputArguments.length() != 2 || !outputNodeId(result.outputArguments, 0, &fileId)
            || !outputUInt32(result.outputArguments, 1, &handle)))
        status = OpcUa_BadInvalidState;
    if (!status.isGood()) {
        reportError(tr("Creating temporary UA file '%1' for writing failed - status %2").arg(nodeText(), statusText(status)));
        return false;
    }
    UaFileObject file(m_session);
    file.attachToOpenFile(fileId, handle);
    if (!writeLoop(file, local, localName)) {
        // Close without commit: the server drops the partial file.
        const UaStatus closed = file.close(settings);
        if (!closed.isGood())
            reportError(tr("Closing UA file '%1' returned status %2").arg(nodeText(), statusText(closed)));
        return false;
    }
    // The commit goes to the transfer object, not to the temporary file, and names the file by its
    // handle. It takes the place of file.close, so a successful write makes no separate close
    // call.
    MethodCallInput commit;
    commit.objectId = m_fileNode;
    commit.methodId = methods[1];
    commit.inputArguments.allocate(1);
    UaVariant(handle).copyOut(&commit.inputArguments[0]);
    MethodCallOutput committed;
    status = m_session->call(settings, commit, committed);
    UaNodeId machine;
    const bool hasMachine = committed.outputArguments.length() == 1
        && outputNodeId(committed.outputArguments, 0, &machine);
    // A good status without exactly one output is not accepted as a commit; it is changed to
    // BadInvalidState below so that the error text does not show a good status.
    const bool ok = status.isGood() && committed.outputArguments.length() == 1;
    if (!ok) {
        if (status.isGood())
            status = OpcUa_BadInvalidState;
        reportError(tr("CloseAndCommit of transfered temporary file '%1' returned status %2")
                        .arg(nodeText(), statusText(status)));
        // The handle is still open on the server when the commit was refused.
        file.close(settings);
    }
    // A non-null machine means the server goes on processing after the call returns. This is only
    // noted, not waited for, so success here means that the commit was accepted.
    if (hasMachine && !machine.isNullId())
        m_notes.append(tr("CloseAndCommit of transfered temporary file '%1' completes asynchronous").arg(nodeText()));
    if (!ok)
        return false;
    m_success = tr("Writing content of local file '%1' to temporary file transfer object '%2' succeeded")
                    .arg(localName, nodeText());
    return true;
}
