// Test plug-in "Alpha".
#pragma once

#include "../testpluginevents.h"

#include <app/qzenplugininterface.h>

// Offers documents but does not implement QzenAppEventInterface, so the director has nothing to
// send it. Its "data access view" differs from Zulu's type only in case, while "Event View..." is
// the same in both, which gives the document lookup its case and key order checks.
class AlphaPlugin : public QObject, public QzenPluginInterface, public QzenDocumentInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenDocumentInterface)
public:
    ~AlphaPlugin() override { testPluginEvents().append(QStringLiteral("delete alpha")); }
    void initialize(QzenApplicationInterface*) override { testPluginEvents().append(QStringLiteral("initialize alpha")); }
    QString name() const override { return QStringLiteral("Alpha"); }
    void cleanup() override { testPluginEvents().append(QStringLiteral("cleanup alpha")); }
    QStringList documentTypes() const override { return {QStringLiteral("data access view"), QStringLiteral("Event View...")}; }
    QWidget* createDocument(const QString&, QWidget*) override { return nullptr; }
};
