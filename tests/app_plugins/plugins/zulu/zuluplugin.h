// Test plug-in "Zulu".
#pragma once

#include "../testpluginevents.h"

#include <app/qzenplugininterface.h>

// Implements all three interfaces, so it appears in event, project and document tests alike. Its
// key sorts last although it is registered first, which lets a test tell key order from
// registration order. createDocument() returns null, as only the offered type names matter here.
class ZuluPlugin : public QObject, public QzenPluginInterface, public QzenDocumentInterface, public RecordingAppEvents
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenDocumentInterface QzenAppEventInterface)
public:
    ZuluPlugin() : RecordingAppEvents("zulu") {}
    ~ZuluPlugin() override { testPluginEvents().append(QStringLiteral("delete zulu")); }
    void initialize(QzenApplicationInterface*) override { testPluginEvents().append(QStringLiteral("initialize zulu")); }
    QString name() const override { return QStringLiteral("Zulu"); }
    void cleanup() override { testPluginEvents().append(QStringLiteral("cleanup zulu")); }
    QStringList documentTypes() const override { return {QStringLiteral("Data Access View"), QStringLiteral("Event View...")}; }
    QWidget* createDocument(const QString&, QWidget*) override { return nullptr; }
};
