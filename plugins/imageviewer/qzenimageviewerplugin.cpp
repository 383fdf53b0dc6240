/*
 * Offers the application one document type, an image viewer, and registers the two interval
 * settings that go with it. Each QzenImage made by createDocument is added to m_documents, and
 * session status changes and server removals are passed on through that list. initialize has to
 * run first: until m_app is set, createDocument returns null.
 */
#include "qzenimageviewerplugin.h"

#include "constants.h"
#include "qzenimage.h"

#include <app/qzenapplicationinterface.h>

void QzenImageViewerPlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    for (const char* key : {QzenImageViewerKey::PublishingInterval, QzenImageViewerKey::SamplingInterval})
        m_app->registerSetting(QLatin1String(key), 0.0);
}

QString QzenImageViewerPlugin::name() const
{
    return tr("Image Viewer Plugin");
}

QStringList QzenImageViewerPlugin::documentTypes() const
{
    return {tr("Image Viewer")};
}

QWidget* QzenImageViewerPlugin::createDocument(const QString& documentType, QWidget* parent)
{
    // The type is recognised by its translated name, so the caller has to pass the text that
    // documentTypes returned under the same language; another name gives null here and an empty
    // description below.
    if (documentType != tr("Image Viewer") || !m_app)
        return nullptr;
    auto* image = new QzenImage(m_app, tr("Drop an image variable on me."), parent);
    m_documents.add(image);
    return image;
}

QString QzenImageViewerPlugin::documentDescription(const QString& documentType) const
{
    if (documentType != tr("Image Viewer"))
        return QString();
    return tr("This simple document type can display images contained in OPC UA variables and currently supports "
              "the image types as defined by the OPC UA type system. It subscribes for the image, hence it can also "
              "be used for 'streaming' if a server provides a frequently changing image (video).");
}

void QzenImageViewerPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
    const NamespaceMap& namespaces)
{
    m_documents.forEach(
        [&](QzenImage* document) { document->sessionStatusChanged(projectServerId, status, namespaces); });
}

void QzenImageViewerPlugin::serverRemoved(unsigned int projectServerId)
{
    m_documents.forEach([&](QzenImage* document) { document->serverRemoved(projectServerId); });
}
