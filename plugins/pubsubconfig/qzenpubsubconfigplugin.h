// The plug-in of the PubSub configuration editor: registers the editor's settings. Its document
// type comes with the editor's document.
#pragma once

#include <app/qzenplugininterface.h>

#include <QObject>

class QzenPubSubConfigPlugin : public QObject, public QzenPluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface)
public:
    void initialize(QzenApplicationInterface* app) override;
    QString name() const override;
    void cleanup() override {}

    QzenApplicationInterface* application() const { return m_app; }

private:
    QzenApplicationInterface* m_app = nullptr;
};
