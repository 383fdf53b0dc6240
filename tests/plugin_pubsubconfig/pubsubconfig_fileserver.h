// The node-opcua test server with the configuration file object (pubsubconfig_server.js) and a plain
// session to it, with an owner whose application hands that session out; shared by the transfer
// tests.
#pragma once

#include "pubsubconfigurationdata.h"

#include <app/qzenworker.h>
#include <guitest.h>
#include <plainsession.h>
#include <testappinterface.h>
#include <testserver.h>

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <string>
#include <vector>
#include "testpaths.h"

namespace kestrova::test {

class SessionApp : public TestAppInterface
{
public:
    UaClientSdk::UaSession* session(unsigned int id) const override { return sessions.value(id); }
    void setProjectModified() override {}
    QMap<unsigned int, UaClientSdk::UaSession*> sessions;
};

class SessionOwner : public QzenPubSubConfigOwner
{
public:
    QWidget* ownerWidget() const override { return nullptr; }
    QzenApplicationInterface* application() const override { return const_cast<SessionApp*>(&app); }
    QzenWorker* worker() const override { return &m_worker; }
    SessionApp app;
    mutable QzenWorker m_worker{&app};
};

// The server with the configuration file object and a session to it. The server comes from the
// process's pool (ServerPool) and goes back to it when the case ends, unless `reusable` was cleared
// (a case that paused it, a server without a file of the case's own).
struct ConfigFileServer
{
    ~ConfigFileServer()
    {
        {
            ServiceCallsOnGuiThreadAllowed allowed;
            session.reset();
        }
        if (!reusable) ServerPool::discard(server);
    }
    bool reusable = true;
    ServerPool::Server server;
    std::unique_ptr<UaClientSdk::UaSession> session;
};

// Fills `target`: a server started with `extraOptions` whose file object shows `fault` (none for an
// empty one), new or one an earlier case handed back, reset onto `file` (a temporary one of its own
// for an empty path; such a server is not handed on), connected as `sessionName`. False when it did
// not start, reset or connect.
inline bool openConfigFileServer(ConfigFileServer& target, const QString& file, const QString& fault,
                                 const char* sessionName, const std::vector<std::string>& extraOptions = {})
{
    std::vector<std::string> options{"--extension", KESTROVA_SOURCE_DIR + "/tests/plugin_pubsubconfig/pubsubconfig_server.js"};
    options.insert(options.end(), extraOptions.begin(), extraOptions.end());
    if (!fault.isEmpty()) options.insert(options.end(), {"--extension-arg", "pubsub-fault=" + fault.toStdString()});
    std::string error;
    target.reusable = !file.isEmpty();
    target.server = ServerPool::take(options, {}, &error);
    if (!target.server)
    {
        qWarning("%s", error.c_str());
        return false;
    }
    // New or reused alike: no open handles, the fault armed, an empty call log, the case's file.
    const std::string reset = file.isEmpty() ? "reset" : "reset pubsub-file=" + file.toStdString();
    if (!target.server->command(reset, &error))
    {
        qWarning("test server reset: %s", error.c_str());
        target.reusable = false;
        return false;
    }
    ServiceCallsOnGuiThreadAllowed allowed;
    target.session = std::make_unique<UaClientSdk::UaSession>();
    return connectPlainSession(*target.session, target.server->endpointUrl(), sessionName).isGood();
}

inline std::unique_ptr<ConfigFileServer> startConfigFileServer(const QString& file, const QString& fault,
                                                               const char* sessionName)
{
    auto result = std::make_unique<ConfigFileServer>();
    if (!openConfigFileServer(*result, file, fault, sessionName)) return nullptr;
    return result;
}

} // namespace kestrova::test
