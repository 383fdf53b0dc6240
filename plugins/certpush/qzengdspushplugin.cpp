/*
 * Registers the view's resources, makes a document for the one type name it knows, and passes
 * session changes and removed servers on to the documents in its list. initialize has to run
 * before createDocument, because a document is given the application interface stored there. The
 * type name is the translated title, so a request matches only in the language documentTypes
 * answered in.
 */
#include "qzengdspushplugin.h"

#include "qzengdspushwidget.h"

// Stays outside any namespace, because Q_INIT_RESOURCE declares an external function that has to
// be found at global scope.
static void initResources()
{
    Q_INIT_RESOURCE(qzengdspushplugin); // resources of a static library are linked only when named
}

QzenGDSPushPlugin::QzenGDSPushPlugin()
{
    initResources();
}

QzenGDSPushPlugin::~QzenGDSPushPlugin() = default;

void QzenGDSPushPlugin::initialize(QzenApplicationInterface* app)
{
    // The documents log through the same interface (level 10 progress, 100 errors).
    m_app = app;
}

QWidget* QzenGDSPushPlugin::createDocument(const QString& documentType, QWidget* parent)
{
    if (documentType != tr("GDS Push View"))
        return nullptr;
    auto* widget = new QzenGDSPushWidget(m_app, parent);
    // Listed before it is handed out, so that the next session change already reaches it.
    m_documents.add(widget);
    return widget;
}

QString QzenGDSPushPlugin::documentDescription(const QString& documentType) const
{
    if (documentType != tr("GDS Push View"))
        return QString();
    return tr("This document type allows configuring servers using the GDS Push Model. With this, the server's "
              "trust lists and application instance certificate can be configured remotely.") +
           QStringLiteral("<p style=\"font-weight:bold\">") +
           tr("Note: This feature is only available over encrypted connections while being authenticated as an "
              "administrative user.") +
           QStringLiteral("</p>");
}

void QzenGDSPushPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                             const NamespaceMap& namespaces)
{
    m_documents.forEach([&](QzenGDSPushWidget* document) {
        document->sessionStatusChanged(projectServerId, status, namespaces);
    });
}

void QzenGDSPushPlugin::serverRemoved(unsigned int projectServerId)
{
    m_documents.forEach([&](QzenGDSPushWidget* document) { document->serverRemoved(projectServerId); });
}
