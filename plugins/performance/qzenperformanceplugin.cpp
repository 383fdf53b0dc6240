/*
 * Connects the application to the performance documents. initialize has to run first: it stores
 * the application pointer that createDocument needs and gives the settings a typed value.
 * Documents created here are remembered by guarded pointers, and the two server events go through
 * documentsOf, which finds those showing the server concerned.
 */
#include "qzenperformanceplugin.h"

#include "constants.h"
#include "qzenperformancedocument.h"

#include <app/qzenapplicationinterface.h>

namespace {
// Null until initialize has run; instance returns it unchecked.
QzenPerformancePlugin* s_instance = nullptr;
}

QzenPerformancePlugin* QzenPerformancePlugin::instance()
{
    return s_instance;
}

void QzenPerformancePlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    s_instance = this;
    // Reading with a default of false and writing the result back makes sure that each key exists
    // and holds a bool, whatever form the stored value had.
    for (const char* key : {QzenPerformanceKey::AllowDuplicates, QzenPerformanceKey::EnableSubscribeTest,
             QzenPerformanceKey::SequentialMode}) {
        const QString name = QLatin1String(key);
        m_app->setSetting(name, m_app->setting(name, false).toBool());
    }
    // A stored delay that is no unsigned whole number goes back as 0.
    const QString delay = QLatin1String(QzenPerformanceKey::SequentialModeDelay);
    m_app->setSetting(delay, m_app->setting(delay, 0u).toUInt());
}

QString QzenPerformancePlugin::name() const
{
    return tr("Performance Plugin");
}

QStringList QzenPerformancePlugin::documentTypes() const
{
    return {tr("Performance View")};
}

QWidget* QzenPerformancePlugin::createDocument(const QString& documentType, QWidget* parent)
{
    // Types are told apart by their translated text, so this string has to stay the same as the
    // one in documentTypes and documentDescription.
    if (documentType != tr("Performance View") || !m_app)
        return nullptr;
    auto* document = new QzenPerformanceDocument(m_app, parent);
    // The list does not own the document. When it is deleted elsewhere its QPointer turns null,
    // and documentsOf removes the entry later.
    m_documents.append(document);
    return document;
}

QString QzenPerformancePlugin::documentDescription(const QString& documentType) const
{
    if (documentType != tr("Performance View"))
        return QString();
    return tr("This document type measures the performance of certain UA service calls to a UA Server. It can be "
              "configured to call a service for a defined number of times or to call a service as often as possible "
              "in a specified time span.<p style=\"font-weight: bold\">Note: In order to get reproducible results you "
              "need to disable any power management functions on your computer.</p>");
}

// A document without a server has a negative id, which is checked before the cast: -1 as unsigned
// would be 4294967295 and could be compared as if it were an id.
QList<QzenPerformanceDocument*> QzenPerformancePlugin::documentsOf(unsigned int projectServerId)
{
    QList<QzenPerformanceDocument*> matching;
    // The loop runs over a copy because removeOne changes m_documents on the way. Null pointers
    // compare equal, so each dead entry met removes one dead entry, and none is left at the end.
    const QList<QPointer<QzenPerformanceDocument>> documents = m_documents;
    for (const QPointer<QzenPerformanceDocument>& document : documents)
    {
        if (document.isNull())
            m_documents.removeOne(document);
        else if (document->serverId() >= 0 && unsigned(document->serverId()) == projectServerId)
            matching.append(document.data());
    }
    return matching;
}

void QzenPerformancePlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                                 const NamespaceMap& namespaces)
{
    for (QzenPerformanceDocument* document : documentsOf(projectServerId))
        document->sessionStatusChanged(status, namespaces);
}

void QzenPerformancePlugin::serverRemoved(unsigned int projectServerId)
{
    // A document's wait answers only the calls posted to it: no other document closes meanwhile.
    for (QzenPerformanceDocument* document : documentsOf(projectServerId))
        document->serverRemoved();
}
