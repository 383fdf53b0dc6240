// The transfer sequences between memory or a local file and a server's file object: Open, Read or
// Write and Close for a FileType object, GenerateFileForRead / GenerateFileForWrite with
// CloseAndCommit for a TemporaryFileTransferType object. Blocking; meant for a worker thread.
#pragma once

#include <uabase/uanodeid.h>
#include <uabase/uastatuscode.h>
#include <uabase/uavariant.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QIODevice;
namespace UaClientSdk {
class ServiceSettings;
class UaFileObject;
class UaSession;
} // namespace UaClientSdk

class QzenFileTransfer
{
public:
    QzenFileTransfer(UaClientSdk::UaSession* session, const UaNodeId& fileNode, quint32 callTimeout);

    // Asked for the generate options of a temporary transfer whose option argument is BaseDataType:
    // (argument description, out value) -> false when the user cancelled.
    std::function<bool(const QString&, UaVariant*)> askGenerateOptions;
    // Bytes moved so far and the total (-1 when unknown); any thread.
    std::function<void(qint64, qint64)> progress;
    // Polled between chunks; a cancelled transfer closes the server file without committing.
    std::atomic<bool>* cancelled = nullptr;

    enum Kind { NoFile = 0, FileType = 1, TemporaryTransfer = 2 };
    // Whether the object's type is FileType, TemporaryFileTransferType or a subtype of either (by
    // browsing its type definition and the type's supertypes).
    static Kind kindOf(
        UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings, const UaNodeId& objectId);

    // The whole content into sink, one chunk in memory at a time. A read stops with a failure at
    // the file's Size (a server sending more is refused) or, when the file has no readable Size,
    // at unknownSizeLimit; a Read answering more bytes than it was asked for is refused too.
    UaStatus readFileObject(QIODevice& sink);
    UaStatus readTemporaryFile(QIODevice& sink);
    // The same into memory; a failure (also of the final Close) leaves content empty.
    UaStatus readFileObject(QByteArray& content);
    UaStatus readTemporaryFile(QByteArray& content);
    // The cap of a read whose file has no readable Size.
    qint64 unknownSizeLimit = qint64(4) << 30;
    // A write into the sink of a read failed (the local disk is full, say).
    bool sinkFailed() const { return m_sinkFailed; }
    // The rest of the device replaces the server file's content; true when all went well.
    bool writeFileObject(QIODevice& local, const QString& localName);
    bool writeTemporaryFile(QIODevice& local, const QString& localName);

    // The failures, in order, as the user reads them.
    const QStringList& errors() const { return m_errors; }
    // What the user reads after a warning that is no failure (an asynchronous commit).
    const QStringList& notes() const { return m_notes; }
    // The success line of the last write, empty when none.
    const QString& success() const { return m_success; }

private:
    void reportError(const QString& text);
    QString nodeText() const;
    bool isCancelled() const { return cancelled && cancelled->load(); }
    int chunkLength() const;
    // The methods below the file node by browse name; false with *status on failure.
    bool findMethods(const QStringList& names, QList<UaNodeId>* methods, UaStatus* status);
    bool findChildren(const UaNodeId& parent, OpcUa_UInt32 referenceType, const QStringList& names,
        QList<UaNodeId>* children, UaStatus* status);
    // The generate options argument of the method; false when lookup failed or the user cancelled.
    enum class Options { Ok, LookupFailed, Cancelled };
    Options generateOptions(const UaNodeId& method, UaVariant* options, UaStatus* status);
    UaStatus readLoop(UaClientSdk::UaFileObject& file, QIODevice& sink);
    // The Size property of the open file's node; -1 when it cannot be read.
    qint64 fileSize(const UaNodeId& file);
    UaStatus readInto(QByteArray& content, UaStatus (QzenFileTransfer::*read)(QIODevice&));
    // false when a Write failed or the transfer was cancelled
    bool writeLoop(UaClientSdk::UaFileObject& file, QIODevice& local, const QString& localName);

    UaClientSdk::UaSession* m_session;
    UaNodeId m_fileNode;
    quint32 m_callTimeout;
    QStringList m_errors;
    QStringList m_notes;
    QString m_success;
    bool m_sinkFailed = false;
};
