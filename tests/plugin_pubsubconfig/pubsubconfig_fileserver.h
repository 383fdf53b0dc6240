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

// A server with a configuration file goes back to this pool when its case ends, for the next case of
// the process with the same fault, which resets it onto its own file.
struct PooledConfigFileServer
{
    QString fault;
    std::unique_ptr<TestServer> server;
};

inline std::vector<PooledConfigFileServer>& configFileServerPool()
{
    static std::vector<PooledConfigFileServer> pool;
    return pool;
}

struct ConfigFileServer
{
    ~ConfigFileServer()
    {
        {
            ServiceCallsOnGuiThreadAllowed allowed;
            session.reset();
        }
        if (reusable && server && server->running()) configFileServerPool().push_back({fault, std::move(server)});
    }
    QString fault;
    bool reusable = false;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<UaClientSdk::UaSession> session;
};

// The server with its configuration file at `file` (none for an empty path) and the `fault` it is to
// show (none for an empty one), connected as `sessionName`; null when it did not start or connect.
inline std::unique_ptr<ConfigFileServer> startConfigFileServer(const QString& file, const QString& fault,
                                                               const char* sessionName)
{
    auto result = std::make_unique<ConfigFileServer>();
    result->fault = fault;
    result->reusable = !file.isEmpty();
    std::string error;
    std::vector<PooledConfigFileServer>& pool = configFileServerPool();
    for (auto it = pool.begin(); result->reusable && it != pool.end(); ++it)
        if (it->fault == fault)
        {
            std::unique_ptr<TestServer> reused = std::move(it->server);
            pool.erase(it);
            if (reused->command("reset pubsub-file=" + file.toStdString(), &error))
                result->server = std::move(reused);
            else
                qWarning("reset of a reused server: %s", error.c_str());
            break;
        }
    if (!result->server)
    {
        std::vector<std::string> options{"--extension", KESTROVA_SOURCE_DIR + "/tests/plugin_pubsubconfig/pubsubconfig_server.js"};
        if (!file.isEmpty()) options.insert(options.end(), {"--extension-arg", "pubsub-file=" + file.toStdString()});
        if (!fault.isEmpty()) options.insert(options.end(), {"--extension-arg", "pubsub-fault=" + fault.toStdString()});
        result->server = TestServer::start(options, &error);
        if (!result->server)
        {
            qWarning("%s", error.c_str());
            return nullptr;
        }
    }
    ServiceCallsOnGuiThreadAllowed allowed;
    result->session = std::make_unique<UaClientSdk::UaSession>();
    if (connectPlainSession(*result->session, result->server->endpointUrl(), sessionName).isNotGood()) return nullptr;
    return result;
}

} // namespace kestrova::test
