/*
 * Stores the four import limits as unsigned numbers at start-up, creates export documents on
 * request and passes session changes and server removals on to them. initialize() has to come
 * before createDocument(), which makes nothing without the application pointer. A created document
 * goes into m_documents, and both event methods reach the documents through that list alone.
 */
#include "qzenxmlnodesetexportplugin.h"

#include "constants.h"
#include "qzenxmlnodesetexportwidget.h"

#include <app/qzenapplicationinterface.h>

void QzenXmlNodesetExportPlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    struct Limit { const char* key; int value; };
    const Limit limits[] = {{QzenXmlNodesetExportKey::ReadMaxNodes, 200},
        {QzenXmlNodesetExportKey::BrowseMaxStartingNodes, 10},
        {QzenXmlNodesetExportKey::BrowseMaxReferencesToReturn, 200}, {QzenXmlNodesetExportKey::MaxTotalNodes, 100000}};
    // Each limit is read with its default and stored back, since the document later reads these
    // keys without giving a default.
    for (const Limit& limit : limits) {
        const QString key = QLatin1String(limit.key);
        // A stored text that is no unsigned whole number goes back as 0.
        m_app->setSetting(key, m_app->setting(key, limit.value).toUInt());
    }
    m_app->setSettingRange(QLatin1String(QzenXmlNodesetExportKey::MaxTotalNodes), 10000, 500000);
}

QString QzenXmlNodesetExportPlugin::name() const
{
    return tr("XML Nodeset Export Plugin");
}

QStringList QzenXmlNodesetExportPlugin::documentTypes() const
{
    return {tr("XML Nodeset Export View")};
}

QWidget* QzenXmlNodesetExportPlugin::createDocument(const QString& documentType, QWidget* parent)
{
    // The type is compared in its translated form, so this text must stay the same as the one in
    // documentTypes().
    if (documentType != tr("XML Nodeset Export View") || !m_app)
        return nullptr;
    auto* document = new QzenXmlNodesetExportWidget(m_app, parent);
    m_documents.add(document);
    return document;
}

QString QzenXmlNodesetExportPlugin::documentDescription(const QString& documentType) const
{
    if (documentType != tr("XML Nodeset Export View"))
        return QString();
    return tr("This document type can be used for exporting (parts of) the address space of a server to XML files.");
}

void QzenXmlNodesetExportPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                                      const NamespaceMap& namespaces)
{
    // Every document gets the event, whatever its server; the document compares the server id
    // itself.
    m_documents.forEach([&](QzenXmlNodesetExportWidget* document) {
        document->sessionStatusChanged(projectServerId, status, namespaces);
    });
}

void QzenXmlNodesetExportPlugin::serverRemoved(unsigned int projectServerId)
{
    // A document may end an export here, and a document may be closed meanwhile.
    m_documents.forEach([&](QzenXmlNodesetExportWidget* document) { document->serverRemoved(projectServerId); });
}
