/*
 * Creates Devices View documents and relays session, removal and model-change events to the ones
 * still alive. The documents share one store of type kinds, handed to each by pointer. The event
 * handlers drop a server's stale kinds before they tell the documents, so that a document reacting
 * to the event cannot pick up old ones. initialize has to run before createDocument, which passes
 * the stored application pointer on.
 */
#include "qzendevicesplugin.h"

#include "qzendevicesdocument.h"

#include <app/qzenapplicationinterface.h>

void QzenDevicesPlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    registerDevicesSettings(m_app);
}

QString QzenDevicesPlugin::name() const
{
    return tr("Devices Plugin");
}

QStringList QzenDevicesPlugin::documentTypes() const
{
    return {QStringLiteral("Devices View")};
}

QWidget* QzenDevicesPlugin::createDocument(const QString& documentType, QWidget* parent)
{
    // The type name is an identifier, not display text: it has to equal the untranslated literal
    // from documentTypes. Any other name gives null and registers nothing.
    if (documentType != QLatin1String("Devices View"))
        return nullptr;
    auto* document = new QzenDevicesDocument(m_app, &m_typeKinds, parent);
    m_documents.add(document);
    return document;
}

QString QzenDevicesPlugin::documentDescription(const QString& documentType) const
{
    if (documentType != QLatin1String("Devices View"))
        return QString();
    return tr("This document type shows DI devices in a custom address space.");
}

QList<QzenDevicesDocument*> QzenDevicesPlugin::documents()
{
    return m_documents.living();
}

void QzenDevicesPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                             const NamespaceMap& namespaces)
{
    // Kinds are kept by node id: new namespace indexes make them another server's.
    if (status == QzenConnected && !namespaces.isEmpty())
        m_typeKinds.forget(projectServerId);
    m_documents.forEach(
        [&](QzenDevicesDocument* document) { document->sessionStatusChanged(projectServerId, status, namespaces); });
}

void QzenDevicesPlugin::serverRemoved(unsigned int projectServerId)
{
    // The id may come back for another server (another project).
    m_typeKinds.forget(projectServerId);
    // The documents hear of the removal after the kinds are dropped, in the same order as for a
    // new session.
    m_documents.forEach([&](QzenDevicesDocument* document) { document->serverRemoved(projectServerId); });
}

void QzenDevicesPlugin::serverModelChanged(unsigned int projectServerId, const UaNodeId& nodeId, OpcUa_Byte verb)
{
    m_documents.forEach(
        [&](QzenDevicesDocument* document) { document->serverModelChanged(projectServerId, nodeId, verb); });
}
