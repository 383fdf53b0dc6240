/*
 * Offers one document type, the PubSub configuration view, and keeps a list of the documents made
 * for it. The application pointer stored by initialize is handed to each new document, so
 * initialize has to run before createDocument. Session, server and dock events are then passed on
 * by walking that list.
 */
#include "qzenpubsubconfigplugin.h"

#include "constants.h"
#include "pubsubconfigdocument.h"

#include <app/qzenapplicationinterface.h>

namespace {

// A stored bool, also as the text a settings file keeps; anything else is false.
bool storedBool(const QVariant& value)
{
    if (value.userType() == QMetaType::Bool) return value.toBool();
    // Text is trimmed and lowered first, so " TRUE " and "1" give true, while "yes", "2" or an
    // invalid variant give false.
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

} // namespace

void QzenPubSubConfigPlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    // Each setting is read with false as its default and written back as a real bool: a stored "1"
    // becomes true, an absent one false.
    for (const char* key : {QzenPubSubConfigKey::ExpertMode, QzenPubSubConfigKey::EnableConfigurationViewTab})
        m_app->setSetting(QLatin1String(key), storedBool(m_app->setting(QLatin1String(key), false)));
    m_app->setSettingDescription(
        QLatin1String(QzenPubSubConfigKey::EnableConfigurationViewTab),
        tr("Optional view representing the OPC UA defined PubSub configuration structure.\n"
           "This view is only of interest for developers and disabled by default."));
}

QString QzenPubSubConfigPlugin::name() const
{
    return tr("PubSub Config Plugin");
}

QStringList QzenPubSubConfigPlugin::documentTypes() const
{
    return {tr("PubSub Config View")};
}

QWidget* QzenPubSubConfigPlugin::createDocument(const QString& documentType, QWidget* parent)
{
    // Compares with the same translated text that documentTypes returns, so both need the same
    // language in force. Another type gives null and adds nothing to the list.
    if (documentType != tr("PubSub Config View")) return nullptr;
    auto* document = new QzenPubSubConfigDocument(m_app, this, parent);
    m_documents.add(document);
    return document;
}

QString QzenPubSubConfigPlugin::documentDescription(const QString& documentType) const
{
    if (documentType != tr("PubSub Config View")) return QString();
    return tr("Document for creating and modifying PubSub configurations.");
}

QList<QzenPubSubConfigDocument*> QzenPubSubConfigPlugin::documents()
{
    return m_documents.living();
}

void QzenPubSubConfigPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                                  const NamespaceMap&)
{
    m_documents.forEach(
        [&](QzenPubSubConfigDocument* document) { document->onSessionStatusChanged(projectServerId, int(status)); });
}

void QzenPubSubConfigPlugin::serverRemoved(unsigned int projectServerId)
{
    m_documents.forEach([&](QzenPubSubConfigDocument* document) { document->onServerRemoved(projectServerId); });
}

void QzenPubSubConfigPlugin::dockWidgetsToggled(bool visible)
{
    m_documents.forEach([&](QzenPubSubConfigDocument* document) { document->onDockWidgetsToggled(visible); });
}
