#include "qzenpubsubconfigplugin.h"

#include "constants.h"
#include "pubsubconfigdocument.h"

#include <app/qzenapplicationinterface.h>

namespace {

// A stored bool, also as the text a settings file keeps; anything else is false.
bool storedBool(const QVariant& value)
{
    if (value.userType() == QMetaType::Bool) return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

} // namespace

void QzenPubSubConfigPlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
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
    if (documentType != tr("PubSub Config View")) return nullptr;
    auto* document = new QzenPubSubConfigDocument(m_app, this, parent);
    m_documents.append(document);
    return document;
}

QString QzenPubSubConfigPlugin::documentDescription(const QString& documentType) const
{
    if (documentType != tr("PubSub Config View")) return QString();
    return tr("Document for creating and modifying PubSub configurations.");
}

QList<QzenPubSubConfigDocument*> QzenPubSubConfigPlugin::documents()
{
    QList<QzenPubSubConfigDocument*> living;
    for (auto it = m_documents.begin(); it != m_documents.end();)
    {
        if (it->isNull())
        {
            it = m_documents.erase(it);
            continue;
        }
        living.append(it->data());
        ++it;
    }
    return living;
}

void QzenPubSubConfigPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                                  const NamespaceMap&)
{
    for (QzenPubSubConfigDocument* document : documents()) document->onSessionStatusChanged(projectServerId, int(status));
}

void QzenPubSubConfigPlugin::serverRemoved(unsigned int projectServerId)
{
    for (QzenPubSubConfigDocument* document : documents()) document->onServerRemoved(projectServerId);
}

void QzenPubSubConfigPlugin::dockWidgetsToggled(bool visible)
{
    for (QzenPubSubConfigDocument* document : documents()) document->onDockWidgetsToggled(visible);
}
