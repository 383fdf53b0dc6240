// One nodeset export, without widgets: the file names, the overwrite questions, the import of a
// server's address space and the writing of one UANodeSet file per namespace with its statistics.
// run() makes service calls and belongs on a worker thread; the rest is for the GUI thread.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>

namespace UaBase { class Nodeset; }
namespace UaClientSdk { class UaSession; }

struct QzenNamespaceCounts
{
    quint32 nodes = 0, objects = 0, variables = 0, methods = 0, objectTypes = 0, variableTypes = 0,
            referenceTypes = 0, dataTypes = 0, views = 0, forward = 0, inverse = 0;
    // In the order of the result table's columns 1 to 11.
    QList<quint32> values() const;
};

// Counts the nodes of one namespace by node class and their references by direction.
QzenNamespaceCounts qzenCountNamespace(const UaBase::Nodeset& nodeset, quint16 namespaceIndex);

// The file of one namespace when several are written: "<dir>/<base>_<index>.<complete suffix>".
QString qzenNamespaceFileName(const QString& chosen, int namespaceIndex);

struct QzenExportTarget
{
    quint16 namespaceIndex = 0;
    QString fileName;
};

// Asks through the question seam before replacing an existing file (Yes, Yes to All, No, Cancel).
// The targets to write; false when the user cancelled (nothing is to be written then).
bool qzenConfirmTargets(const QList<QzenExportTarget>& targets, QList<QzenExportTarget>* confirmed);

struct QzenExportResult
{
    bool ok = false;
    quint16 namespaceIndex = 0;
    QString namespaceUri;
    QString fileName;
    QString error; // for a failed import or write
    QzenNamespaceCounts counts;
    quint32 skippedValues = 0; // values left out of the file: they have no UANodeSet form
    quint32 replacedCharacters = 0; // characters XML cannot hold, written as U+FFFD
};

struct QzenExportLimits
{
    quint32 maxNodesPerRead = 200;
    quint32 maxNodesPerBrowse = 10;
    quint32 maxReferencesToReturn = 200;
    quint32 maxTotalNodes = 100000;
    quint32 readTimeout = 10000;
    quint32 browseTimeout = 10000;
};

struct QzenExportOutcome
{
    bool importFailed = false;
    bool cancelled = false;
    bool incomplete = false;
    QString importError;  // the import's status text
    QString importDetail; // the importer's additional error text, may be empty
    quint32 importedNodes = 0;
    quint32 unbrowsedNodes = 0; // nodes the server refused to browse: their references are missing
    QList<QzenExportResult> results;
};

class QzenXmlNodesetExportRun
{
public:
    // Progress: a short text and a count (nodes imported, then files written).
    using Progress = std::function<void(const QString& text, int value)>;

    explicit QzenXmlNodesetExportRun(const QzenExportLimits& limits);

    // Imports through session: allNamespaces imports the whole address space, else only the targets' namespaces. Each target
    // is written atomically: a failed write leaves an existing file as it was.
    QzenExportOutcome run(UaClientSdk::UaSession& session, bool allNamespaces, const QList<QzenExportTarget>& targets,
        const Progress& progress);
    // From any thread: the import stops at its next request, no further file is written.
    void cancel() { m_cancel = true; }
    bool isCancelled() const { return m_cancel; }

private:
    QzenExportLimits m_limits;
    std::atomic<bool> m_cancel{false};
};
