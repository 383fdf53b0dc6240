/*
 * Connects the history feature to the application: it registers the settings with their defaults,
 * creates trend view documents and hands session changes and server removals on to them. The
 * document list m_documents links these parts, since a document added on creation is later reached
 * through it.
 */
#include "qzenhistoryplugin.h"
#include "constants.h"
#include "qzentrendviewdocument.h"

#include <app/qzenapplicationinterface.h>

#include <QPushButton>

void QzenHistoryPlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    // Pairs a key with its default. The literal decides the type held by the QVariant: 10000 is
    // stored as an int, true as a bool.
    struct Key
    {
        const char* key;
        QVariant fallback;
    };
    const Key keys[] = {
        {QzenHistoryKey::ReadModified, false},
        {QzenHistoryKey::ReturnBounds, true},
        {QzenHistoryKey::NumValuesPerNode, 10000},
        {QzenHistoryKey::MaxHistoryNextCalls, 1000},
        {QzenHistoryKey::RequestServerTimestamp, true},
    };
    for (const Key& key : keys)
        m_app->registerSetting(QLatin1String(key.key), key.fallback);
}

QString QzenHistoryPlugin::name() const
{
    return tr("History Plugin");
}

QStringList QzenHistoryPlugin::documentTypes() const
{
    return {QStringLiteral("History Trend View")};
}

QWidget* QzenHistoryPlugin::createDocument(const QString& documentType, QWidget* parent)
{
    if (documentType == tr("History Table View"))
        return new QPushButton(QStringLiteral("Not yet implemented"), parent);
    // An unknown type yields null and leaves m_documents as it was.
    if (documentType != tr("History Trend View"))
        return nullptr;
    auto* document = new QzenTrendViewDocument(parent);
    // Without this entry the document would get neither session changes nor server removals,
    // because both are delivered through m_documents.
    m_documents.add(document);
    return document;
}

QString QzenHistoryPlugin::documentDescription(const QString& documentType) const
{
    if (documentType == tr("History Trend View"))
        return tr("This document type can be used for obtaining historical data for one or more OPC UA Nodes. The "
                  "received values are displayed in a graphical trend view.");
    if (documentType == tr("History Table View"))
        return tr("Shows historical data in a table view.");
    return tr("");
}

QList<QzenTrendViewDocument*> QzenHistoryPlugin::documents()
{
    return m_documents.living();
}

void QzenHistoryPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
    const NamespaceMap& namespaces)
{
    m_documents.forEach([&](QzenTrendViewDocument* document) {
        document->sessionStatusChanged(projectServerId, status, namespaces);
    });
}

void QzenHistoryPlugin::serverRemoved(unsigned int projectServerId)
{
    m_documents.forEach([&](QzenTrendViewDocument* document) { document->serverRemoved(projectServerId); });
}
