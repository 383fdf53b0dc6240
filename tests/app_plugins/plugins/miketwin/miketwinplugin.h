// Test plug-in "Mike".
#pragma once

#include "../testpluginevents.h"

#include <app/qzenplugininterface.h>

// Returns the name "Mike", so it competes with MikePlugin for one key, but records its calls as
// "miketwin". Expected event lists can thus tell which of the two was called, while project groups
// still use "Mike".
class MikeTwinPlugin : public QObject, public QzenPluginInterface, public RecordingAppEvents
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenAppEventInterface)
public:
    MikeTwinPlugin() : RecordingAppEvents("miketwin") {}
    ~MikeTwinPlugin() override { testPluginEvents().append(QStringLiteral("delete miketwin")); }
    void initialize(QzenApplicationInterface*) override { testPluginEvents().append(QStringLiteral("initialize miketwin")); }
    QString name() const override { return QStringLiteral("Mike"); }
    void cleanup() override { testPluginEvents().append(QStringLiteral("cleanup miketwin")); }

};
