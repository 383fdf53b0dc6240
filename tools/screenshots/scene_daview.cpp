#include "scene.h"

#include <qzendadialogs.h>

#include <app/qzenapplicationinterface.h>

#include <QMap>

namespace {

// The data access view's settings with their shipped values.
class DaSettings : public QzenApplicationInterface
{
public:
    QVariant setting(const QString& key, const QVariant& defaultValue) const override
    {
        static const QMap<QString, QVariant> values = {
            {QStringLiteral("DaPlugin.PublishingInterval.Minimum"), 0.0},
            {QStringLiteral("DaPlugin.PublishingInterval.Maximum"), 50000.0},
            {QStringLiteral("DaPlugin.SamplingInterval.Minimum"), -1.0},
            {QStringLiteral("DaPlugin.SamplingInterval.Maximum"), 50000.0},
            {QStringLiteral("DaPlugin.SamplingInterval.Default"), 250.0},
            {QStringLiteral("DaPlugin.QueueSize.Maximum"), 100},
            {QStringLiteral("DaPlugin.QueueSize.Default"), 1},
        };
        return values.value(key, defaultValue);
    }
    QString serverName(quint32) const override { return QStringLiteral("Unknown Server"); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    QList<quint32> projectServerIds() const override { return {}; }
    void log(int, const QString&, int, const QString&) override {}
};

DaSettings* settings()
{
    static DaSettings instance;
    return &instance;
}

} // namespace

// Monitored item settings with the configured defaults.
KESTROVA_SCENE(da_item_dialog)
{
    return new QzenItemDialog(settings(), nullptr, {});
}

KESTROVA_SCENE(da_subscription_dialog)
{
    UaClientSdk::SubscriptionParameters parameters;
    parameters.publishingInterval = 500;
    parameters.lifetimeCount = 2400;
    parameters.maxKeepAliveCount = 10;
    return new QzenSubscriptionDialog(settings(), parameters);
}

KESTROVA_SCENE(da_monitoring_mode_dialog)
{
    return new QzenMonitoringModeDialog(nullptr, {});
}

KESTROVA_SCENE(da_publishing_mode_dialog)
{
    return new QzenPublishingModeDialog(true);
}
