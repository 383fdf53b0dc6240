/*
 * Imports a server's address space into one nodeset in memory, builds an XML document per target
 * from it and writes all files together at the end. qzenNamespaceFileName() and
 * qzenConfirmTargets() serve to prepare the target list before run() is called. During a run the
 * cancel flag is the state another thread may change: it is looked at before each import request,
 * before each target and once more before the files are written.
 */
#include "qzenxmlnodesetexportrun.h"

#include <uanodeset/nodesetbrowseimport.h>
#include <uanodeset/uanodeset.h>
#include <uanodeset/uanodesetxmlexport.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzensavefile.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <memory>

QList<quint32> QzenNamespaceCounts::values() const
{
    // The order is a contract: the result table and the log report pair these values with their
    // titles by position.
    return {nodes, objects, variables, methods, objectTypes, variableTypes, referenceTypes, dataTypes, views,
            forward, inverse};
}

QzenNamespaceCounts qzenCountNamespace(const UaBase::Nodeset& nodeset, quint16 namespaceIndex)
{
    QzenNamespaceCounts c;
    for (const auto& entry : nodeset.nodes())
    {
        const UaBase::BaseNode* node = entry.second;
        // A reference counts for the namespace of the node that holds it, wherever its target
        // lies.
        if (!node || node->nodeId().nsIndex() != namespaceIndex)
            continue;
        ++c.nodes;
        // The cases are the OPC UA node class values. A node of another class still counts in
        // nodes, so the class counts can add up to less than that.
        switch (node->nodeClass())
        {
        case 1: ++c.objects; break;
        case 2: ++c.variables; break;
        case 4: ++c.methods; break;
        case 8: ++c.objectTypes; break;
        case 16: ++c.variableTypes; break;
        case 32: ++c.referenceTypes; break;
        case 64: ++c.dataTypes; break;
        case 128: ++c.views; break;
        default: break;
        }
        for (const UaBase::Reference& reference : node->references())
        {
            if (reference.isForward())
                ++c.forward;
            else
                ++c.inverse;
        }
    }
    return c;
}

QString qzenNamespaceFileName(const QString& chosen, int namespaceIndex)
{
    // Base name up to the first '.' of the file name, not of the folder.
    const int slash = chosen.lastIndexOf(QLatin1Char('/'));
    // With "out.v1/plant.ns.xml" and index 2, dir is "out.v1", base "plant" and suffix "ns.xml",
    // which gives "out.v1/plant_2.ns.xml".
    const QString dir = slash >= 0 ? chosen.left(slash) : QString();
    const QString file = slash >= 0 ? chosen.mid(slash + 1) : chosen;
    const int dot = file.indexOf(QLatin1Char('.'));
    const QString base = dot >= 0 ? file.left(dot) : file;
    const QString suffix = dot >= 0 ? file.mid(dot + 1) : QString();
    // The test on slash, not on dir, keeps a file in the root folder there: "/a.xml" has an empty
    // dir and becomes "/a_2.xml".
    QString name;
    if (slash >= 0)
        name = dir + QLatin1Char('/');
    name += base + QLatin1Char('_') + QString::number(namespaceIndex);
    // A name that ends in its only dot loses it: "plant." becomes "plant_2".
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return name;
}

bool qzenConfirmTargets(const QList<QzenExportTarget>& targets, QList<QzenExportTarget>* confirmed)
{
    // confirmed must be another list than targets, as this would empty the input.
    confirmed->clear();
    bool yesToAll = false;
    for (const QzenExportTarget& target : targets)
    {
        // After Yes to All the remaining files are taken without a question.
        if (!yesToAll && QFileInfo::exists(target.fileName))
        {
            const QMessageBox::StandardButton answer = QzenQuestions::instance()->message(
                nullptr, QMessageBox::Question,
                QCoreApplication::translate("QzenXmlNodesetExportWidget", "File Already Exists"),
                QCoreApplication::translate("QzenXmlNodesetExportWidget",
                                            "%1 already exists.\nDo you want to replace it?")
                    .arg(target.fileName),
                QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::Cancel,
                QMessageBox::NoButton);
            // No leaves out this file only. With No for every file the result is true and the list
            // empty.
            if (answer == QMessageBox::No)
                continue;
            if (answer == QMessageBox::YesToAll)
                yesToAll = true;
            else if (answer != QMessageBox::Yes)
            {
                // Any other answer ends the whole export, so files accepted earlier are dropped
                // too.
                confirmed->clear();
                return false;
            }
        }
        confirmed->append(target);
    }
    return true;
}

namespace {

// The session importer that gives up at its next request once cancelled and reports its progress.
class CancellableImport : public UaClientSdk::NodesetBrowseImport
{
public:
    // The flag and the progress function are held by reference and must outlive the importer; in
    // run() both do.
    CancellableImport(UaClientSdk::UaSession* session, const std::atomic<bool>& cancel,
                      const QzenXmlNodesetExportRun::Progress& progress)
        : NodesetBrowseImport(session), m_cancel(cancel), m_progress(progress)
    {
    }

protected:
    bool browseNodes(const UaNodeIdArray& nodes, UaBrowseResults& results) override
    {
        // No request is sent once cancelled. run() tells this false from a failed request by
        // looking at the flag first.
        if (m_cancel)
            return false;
        report();
        return NodesetBrowseImport::browseNodes(nodes, results);
    }
    bool readNodeAttributes(UaBase::BaseNode** nodes, UaDataValues& values) override
    {
        if (m_cancel)
            return false;
        report();
        return NodesetBrowseImport::readNodeAttributes(nodes, values);
    }

private:
    // Called on the thread of run() before each request, so the count is that of the nodes known
    // so far.
    void report()
    {
        if (m_progress)
            m_progress(QCoreApplication::translate("QzenXmlNodesetExportWidget", "Importing nodes... (%1 found)")
                           .arg(nodeCount()),
                       int(nodeCount()));
    }
    const std::atomic<bool>& m_cancel;
    const QzenXmlNodesetExportRun::Progress& m_progress;
};

QString statusText(const UaStatus& status)
{
    return QString::fromUtf8(status.displayText().utf8Text());
}

} // namespace

QzenXmlNodesetExportRun::QzenXmlNodesetExportRun(const QzenExportLimits& limits) : m_limits(limits)
{
}

QzenExportOutcome QzenXmlNodesetExportRun::run(UaClientSdk::UaSession& session, bool allNamespaces,
    const QList<QzenExportTarget>& targets, const Progress& progress)
{
    QzenExportOutcome outcome;
    CancellableImport importer(&session, m_cancel, progress);
    importer.setMaxNodesPerRead(m_limits.maxNodesPerRead);
    importer.setMaxNodesPerBrowse(m_limits.maxNodesPerBrowse);
    importer.setReadTimeout(m_limits.readTimeout);
    importer.setBrowseTimeout(m_limits.browseTimeout);
    importer.setMaxReferencesToReturn(m_limits.maxReferencesToReturn);
    importer.setMaxTotalNodes(m_limits.maxTotalNodes);

    UaBase::Nodeset nodeset;
    UaStatus status;
    if (allNamespaces)
    {
        // The one-argument import(), for the whole address space, is reached through the base
        // class.
        status = static_cast<UaBase::AbstractNodesetImport&>(importer).import(nodeset);
    }
    else
    {
        UaUInt16Array indices;
        // Only namespaces in the target list are asked for, so one left out at the overwrite
        // question is not imported as a target.
        indices.allocate(OpcUa_UInt32(targets.size()));
        for (int i = 0; i < targets.size(); ++i)
            indices[OpcUa_UInt32(i)] = targets[i].namespaceIndex;
        status = importer.import(nodeset, indices);
    }
    // Both counts are taken before the returns below, so that a cancelled or failed outcome
    // carries them as well.
    outcome.importedNodes = importer.nodeCount();
    outcome.unbrowsedNodes = importer.unbrowsedNodeCount();
    // The cancel is tested before the status, because an import stopped by it may end with a bad
    // status and would be reported as failed.
    if (m_cancel)
    {
        outcome.cancelled = true;
        return outcome;
    }
    if (!status.isGood())
    {
        outcome.importFailed = true;
        outcome.importError = statusText(status);
        outcome.importDetail = QString::fromUtf8(importer.errorText().utf8Text());
        return outcome;
    }
    // An incomplete import is no failure: the files are made from the nodes there are.
    outcome.incomplete = importer.isIncomplete();

    // Every document is made first, in memory; the targets are replaced together only when all of
    // them could be made and nobody cancelled: a failure or a cancel leaves every target as it was.
    UaBase::NodesetXmlExport exporter;
    const UaStringArray& uris = nodeset.namespaceArray();
    QList<QzenSaveFile::File> files;
    int written = 0;
    bool failed = false;
    for (const QzenExportTarget& target : targets)
    {
        if (m_cancel)
        {
            outcome.cancelled = true;
            break;
        }
        if (progress)
            progress(QCoreApplication::translate("QzenXmlNodesetExportWidget", "Writing %1...").arg(target.fileName),
                     written);
        QzenExportResult result;
        result.namespaceIndex = target.namespaceIndex;
        result.fileName = target.fileName;
        // An index beyond the namespace table leaves the URI empty instead of reading past the
        // end.
        if (target.namespaceIndex < uris.length())
            result.namespaceUri = QString::fromUtf8(UaString(uris[target.namespaceIndex]).utf8Text());
        // After a failure nothing more is built, yet every target still gets a result. If the
        // second of three fails, the third is marked bad unbuilt, and the first is turned to not
        // written at the end.
        const UaStatus exported =
            failed ? UaStatus(OpcUa_BadInternalError) : exporter.buildNs(nodeset, target.namespaceIndex);
        // An uncertain status passes here, while the import above has to be good.
        result.ok = !exported.isBad();
        if (result.ok)
        {
            result.counts = qzenCountNamespace(nodeset, target.namespaceIndex);
            result.skippedValues = exporter.skippedValueCount();
            result.replacedCharacters = exporter.replacedCharacterCount();
            // The bytes are copied into files now, as the exporter goes on to the next target and
            // this string ends with the block.
            const std::string document = exporter.lastDocument();
            files.append({target.fileName, QByteArray(document.data(), int(document.size())), QzenSaveFile::Mode::Keep});
        }
        else
        {
            result.error = statusText(exported);
            failed = true;
        }
        outcome.results.append(result);
        ++written;
    }
    QString error;
    // The last look at the flag: a cancel that comes once writeAll() has begun no longer stops the
    // files.
    if (m_cancel || outcome.cancelled)
    {
        // A cancel writes nothing.
        outcome.cancelled = true;
        // Cancelled with no results is how the document recognises an export that changed nothing.
        outcome.results.clear();
        return outcome;
    }
    if (!failed && !QzenSaveFile::writeAll(files, &error))
        failed = true;
    if (failed)
    {
        // Nothing was written: the files made are reported as not written.
        for (QzenExportResult& result : outcome.results)
        {
            // A target that failed by itself keeps its own error text; the others get the write
            // error, or the general text when building failed.
            if (!result.ok)
                continue;
            result.ok = false;
            result.error = !error.isEmpty() ? error
                : QCoreApplication::translate("QzenXmlNodesetExportWidget", "Not written, as another file of the export failed");
        }
    }
    return outcome;
}
