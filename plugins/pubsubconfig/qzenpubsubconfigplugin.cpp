#include "qzenpubsubconfigplugin.h"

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
    for (const char* key : {"PubSubConfigPlugin.ExpertMode", "PubSubConfigPlugin.EnableConfigurationViewTab"})
        m_app->setSetting(QLatin1String(key), storedBool(m_app->setting(QLatin1String(key), false)));
    m_app->setSettingDescription(
        QStringLiteral("PubSubConfigPlugin.EnableConfigurationViewTab"),
        tr("Optional view representing the OPC UA defined PubSub configuration structure.\n"
           "This view is only of interest for developers and disabled by default."));
}

QString QzenPubSubConfigPlugin::name() const
{
    return tr("PubSub Config Plugin");
}
