// Test plug-in "Mike".
#pragma once

#include "../testpluginevents.h"

#include <app/qzenplugininterface.h>

// Shares the name "Mike" with MikeTwinPlugin. Where both are registered, this one is loaded first,
// then cleaned up and deleted when the twin takes over its key.
class MikePlugin : public QObject, public QzenPluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface)
public:
    ~MikePlugin() override { testPluginEvents().append(QStringLiteral("delete mike")); }
    void initialize(QzenApplicationInterface*) override { testPluginEvents().append(QStringLiteral("initialize mike")); }
    QString name() const override { return QStringLiteral("Mike"); }
    void cleanup() override { testPluginEvents().append(QStringLiteral("cleanup mike")); }

};
