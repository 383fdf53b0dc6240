#include "qzendataloggerplugin.h"
#include "constants.h"
#include "qzendataloggerdocument.h"

#include <app/qzenapplicationinterface.h>

void QzenDataLoggerPlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    const QString maxNodesKey = QLatin1String(QzenDataLoggerKey::MaxNodes);
    const QString separatorKey = QLatin1String(QzenDataLoggerKey::Separator);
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

bool QzenDataLoggerPlugin::isDirectoryUsedByOther(const QzenDataLoggerDocument* document, const QDir& directory) const
{
    const QString path = directory.absolutePath();
    int owner = -1;
    for (int i = 0; i < m_directories.size(); i++)
    {
        // A closed view owns no directory, also before its entry is dropped.
        if (i < m_documents.size() && !m_documents[i].isNull() && !m_directories[i].path().isEmpty()
            && m_directories[i].absolutePath() == path)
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
    return true;
}

void QzenDataLoggerPlugin::recordDirectory(const QzenDataLoggerDocument* document, const QDir& directory)
{
    for (int i = 0; i < m_documents.size() && i < m_directories.size(); i++)
    {
        if (m_documents[i].data() == document)
        {
            m_directories[i] = directory;
            return;
        }
    }
}
