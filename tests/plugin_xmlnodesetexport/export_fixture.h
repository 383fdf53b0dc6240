// The nodeset export plug-in with one server (id 1) whose session the test owns, and its document;
// a test server of a test's own.
#pragma once

#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include "qzenxmlnodesetexportplugin.h"
#include "qzenxmlnodesetexportwidget.h"

#include <QVariantMap>

#include <memory>
#include <string>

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

// A test server of the test's own (to stop or pause) and a session to it, closed at the end.
struct OwnServer
{
    explicit OwnServer(const char* sessionName)
    {
        server = TestServer::start({}, &error);
        if (!server)
            return;
        ServiceCallsOnGuiThreadAllowed allowed; // the test's own session
        status = connectPlainSession(*session, server->endpointUrl(), sessionName);
    }
    ~OwnServer()
    {
        ServiceCallsOnGuiThreadAllowed allowed;
        UaClientSdk::ServiceSettings settings;
        session->disconnect(settings, OpcUa_True);
    }
    bool connected() const { return server && status.isGood(); }
    std::string problem() const { return server ? std::string(status.displayText().utf8Text()) : error; }

    std::string error;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<UaClientSdk::UaSession> session = std::make_unique<UaClientSdk::UaSession>();
    UaStatus status;
};

} // namespace kestrova::test
