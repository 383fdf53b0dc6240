// The nodeset export plug-in with one server (id 1) whose session the test owns, and its document.
#pragma once

#include "testappinterface.h"

#include "qzenxmlnodesetexportplugin.h"
#include "qzenxmlnodesetexportwidget.h"

#include <QVariantMap>

#include <memory>

namespace kestrova::test {

// Settings stored as the application would.
class ExportApp : public TestAppInterface
{
public:
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 ? m_session : nullptr; }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    void setSettingRange(const QString& key, double minimum, double maximum) override
    {
        m_ranges.insert(key, qMakePair(minimum, maximum));
    }
    UaClientSdk::UaSession* m_session = nullptr;
    QMap<QString, QPair<double, double>> m_ranges;
};

// The document of the initialised plug-in; `settings` override the registered defaults.
struct ExportDocument
{
    explicit ExportDocument(UaClientSdk::UaSession* session, const QVariantMap& settings = {})
    {
        app.m_session = session;
        app.addServer(1, QStringLiteral("Test Server"));
        plugin.initialize(&app);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            app.m_settings.insert(it.key(), it.value());
        widget.reset(plugin.createDocument(QStringLiteral("XML Nodeset Export View"), nullptr));
        document = qobject_cast<QzenXmlNodesetExportWidget*>(widget.get());
    }

    ExportApp app;
    QzenXmlNodesetExportPlugin plugin;
    std::unique_ptr<QWidget> widget;
    QzenXmlNodesetExportWidget* document = nullptr;
};

} // namespace kestrova::test
