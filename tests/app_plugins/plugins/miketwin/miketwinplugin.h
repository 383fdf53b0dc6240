// Test plug-in "Mike".
#pragma once

#include "../testpluginevents.h"

#include <app/qzenplugininterface.h>

class MikeTwinPlugin : public QObject, public QzenPluginInterface, public QzenAppEventInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenAppEventInterface)
public:
    ~MikeTwinPlugin() override { testPluginEvents().append(QStringLiteral("delete miketwin")); }
    void initialize(QzenApplicationInterface*) override { testPluginEvents().append(QStringLiteral("initialize miketwin")); }
    QString name() const override { return QStringLiteral("Mike"); }
    void cleanup() override { testPluginEvents().append(QStringLiteral("cleanup miketwin")); }

    void applicationEvent(int, const QVariantList&) override {}
};
