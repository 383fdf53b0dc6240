/*
 * Matches a requested document type against its translated title, builds the widget for it and
 * keeps it in m_documents, the list through which later session changes and server removals reach
 * the documents.
 */
#include "qzenserverdiagnosticplugin.h"

#include "qzenserverdiagnosticwidget.h"

QWidget* QzenServerDiagnosticPlugin::createDocument(const QString& documentType, QWidget* parent)
{
    // The translated title is the key: this literal must stay identical to the one in
    // documentTypes(), or the advertised type yields null.
    if (documentType != tr("Server Diagnostics View"))
        return nullptr;
    // Needs initialize() to have run, as m_app is null until then.
    auto* widget = new QzenServerDiagnosticWidget(m_app, parent);
    m_documents.add(widget);
    return widget;
}

QString QzenServerDiagnosticPlugin::documentDescription(const QString& documentType) const
{
    if (documentType != tr("Server Diagnostics View"))
        return QString();
    return tr("This document type reads out the standardized diagnostic information provided by the server. The "
              "diagnostic information as defined by the OPC Foundation is grouped and displayed in different tabs.");
}

QList<QzenServerDiagnosticWidget*> QzenServerDiagnosticPlugin::documents()
{
    return m_documents.living();
}

void QzenServerDiagnosticPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                                      const NamespaceMap&)
{
    m_documents.forEach(
        [&](QzenServerDiagnosticWidget* document) { document->sessionStatusChanged(projectServerId, status); });
}

void QzenServerDiagnosticPlugin::serverRemoved(unsigned int projectServerId)
{
    // The id is passed on unfiltered, whichever server a document shows.
    m_documents.forEach([&](QzenServerDiagnosticWidget* document) { document->serverRemoved(projectServerId); });
}
