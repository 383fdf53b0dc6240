/*
 * Creates the data logger views and passes session changes and server removals on to those still
 * open. Two lists run in parallel: entry i of m_documents is a view and entry i of m_directories
 * is its directory, so both grow and shrink together. The views are held by QPointer, which turns
 * null when a view is deleted; such entries stay until the next session or server event sweeps
 * them out. isDirectoryUsedByOther() answers from these lists, and recordDirectory() fills them
 * in.
 */
#include "qzendataloggerplugin.h"
#include "constants.h"
#include "qzendataloggerdocument.h"

#include <app/qzenapplicationinterface.h>

#include <QFileInfo>

void QzenDataLoggerPlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    const QString maxNodesKey = QLatin1String(QzenDataLoggerKey::MaxNodes);
    const QString separatorKey = QLatin1String(QzenDataLoggerKey::Separator);
    // The value is stored back in the converted type, so a stored text "25" becomes the number 25.
    m_app->setSetting(maxNodesKey, m_app->setting(maxNodesKey, 10u).toUInt());
    m_app->setSetting(separatorKey, m_app->setting(separatorKey, QStringLiteral(",")).toString());
}

QString QzenDataLoggerPlugin::name() const
{
    return tr("Data Logger Plugin");
}

QStringList QzenDataLoggerPlugin::documentTypes() const
{
    return {tr("Data Logger View")};
}

QWidget* QzenDataLoggerPlugin::createDocument(const QString& documentType, QWidget* parent)
{
    if (documentType != tr("Data Logger View"))
        return nullptr;
    // Both lists get their entry before the constructor runs. While the pointer is null, the new
    // view is unknown to the lookups below and owns nothing.
    m_documents.append(nullptr);
    m_directories.append(QDir(QString()));
    auto* document = new QzenDataLoggerDocument(m_app, this, nullptr);
    m_documents.last() = document;
    // The constructor's directory check ran before the entry knew its document.
    document->checkDirectory();
    if (parent)
        document->setParent(parent);
    return document;
}

QString QzenDataLoggerPlugin::documentDescription(const QString& documentType) const
{
    if (documentType != tr("Data Logger View"))
        return QString();
    return tr("This document type is a simple data logger that subscribes for value changes of a given Node and logs "
              "the information into a comma separated file.");
}

void QzenDataLoggerPlugin::dropDeadDocuments()
{
    // The index moves on only when nothing was removed, since removeAt() shifts the next entry
    // into the same place.
    for (int i = 0; i < m_documents.size();)
    {
        if (m_documents[i].isNull())
        {
            m_documents.removeAt(i);
            m_directories.removeAt(i);
            continue;
        }
        i++;
    }
}

void QzenDataLoggerPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
    const NamespaceMap& namespaces)
{
    dropDeadDocuments();
    // Iterating over a copy keeps the loop valid if a handler leads to views being added or
    // dropped; the null test catches a view deleted meanwhile.
    for (const auto& document : QList<QPointer<QzenDataLoggerDocument>>(m_documents))
        if (document)
            document->handleSessionStatusChanged(projectServerId, status, namespaces);
}

void QzenDataLoggerPlugin::serverRemoved(unsigned int projectServerId)
{
    dropDeadDocuments();
    for (const auto& document : QList<QPointer<QzenDataLoggerDocument>>(m_documents))
        if (document)
            document->handleServerRemoved(projectServerId);
}

namespace {

// The directory's path with links resolved, so that two names of one folder compare equal; for
// a directory that does not exist yet, its nearest existing parent is resolved.
QString resolvedPath(const QDir& directory)
{
    QString existing = QDir::cleanPath(directory.absolutePath());
    QStringList missing;
    while (!QFileInfo::exists(existing))
    {
        const QFileInfo info(existing);
        const QString parent = info.path();
        // The root is its own parent, so the search ends there even if nothing on the way exists.
        if (parent == existing)
            break;
        // With /link leading to /data and neither a nor b existing, /link/a/b leaves "a", "b" here
        // and /link as the existing part; the result is /data/a/b.
        missing.prepend(info.fileName());
        existing = parent;
    }
    QString path = QFileInfo(existing).canonicalFilePath();
    if (path.isEmpty())
        path = existing;
    for (const QString& part : missing)
        path = QDir::cleanPath(path + QLatin1Char('/') + part);
    return path;
}

} // namespace

// The first entry holding the directory is its owner. If entries 0 and 2 both hold /data/log, the
// view of entry 0 gets false and that of entry 2 gets true.
bool QzenDataLoggerPlugin::isDirectoryUsedByOther(const QzenDataLoggerDocument* document, const QDir& directory) const
{
    const QString path = resolvedPath(directory);
    int owner = -1;
    for (int i = 0; i < m_directories.size(); i++)
    {
        // A closed view owns no directory, also before its entry is dropped.
        if (i < m_documents.size() && !m_documents[i].isNull() && !m_directories[i].path().isEmpty()
            && resolvedPath(m_directories[i]) == path)
        {
            owner = i;
            break;
        }
    }
    if (owner < 0)
        return false;
    for (int i = 0; i < m_documents.size(); i++)
    {
        if (m_documents[i].data() == document)
            return i != owner;
    }
    // A view without an entry, as during its constructor, is refused a directory that has an
    // owner.
    return true;
}

void QzenDataLoggerPlugin::recordDirectory(const QzenDataLoggerDocument* document, const QDir& directory)
{
    // A view that has no entry yet is not recorded.
    for (int i = 0; i < m_documents.size() && i < m_directories.size(); i++)
    {
        if (m_documents[i].data() == document)
        {
            m_directories[i] = directory;
            return;
        }
    }
}
