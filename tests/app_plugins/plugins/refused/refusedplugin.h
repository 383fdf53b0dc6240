// Test plug-in that Qt registers but that lacks the plug-in interface: the manager refuses it.
#pragma once

#include <QObject>

class RefusedPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.kestrova.test.NotAPlugin")
public:
    RefusedPlugin() { setObjectName(QStringLiteral("refused")); }
};
