// The devices scenes' application: the test server with DI gateway extensions as project server 1,
// with a session to it.
#pragma once

#include "plainsession.h"
#include "testserver.h"

#include <app/qzenapplicationinterface.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace screenshots {

// Answers for project server 1 alone. Until start() has created the session, session(1) is null
// and the namespace table is empty, so a scene calls start() before it builds its widgets.
class GatewayApp : public QzenApplicationInterface
{
public:
    QVariant setting(const QString&, const QVariant& defaultValue) const override { return defaultValue; }
    QString serverName(quint32) const override { return QStringLiteral("Line 1 Gateway"); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    QList<quint32> projectServerIds() const override { return {1}; }
    void log(int, const QString&, int, const QString&) override {}
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 ? m_session.get() : nullptr; }
    QStringList namespaceTable(unsigned int id) const override
    {
        QStringList table;
        if (id != 1 || !m_session)
            return table;
        // The list keeps the order of the session's array, so a position in it is the namespace
        // index: entry 0 belongs to ns=0, entry 1 to ns=1.
        const UaStringArray uris = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < uris.length(); ++i)
            table.append(QString::fromUtf8(UaString(uris[i]).utf8Text()));
        return table;
    }

    // Starts the test server with the extension files and connects; false (said on stderr) on failure.
    bool start(const std::vector<std::string>& extensions, const char* scene)
    {
        if (UaStackSetup::initialize() != 0)
            return false;
        std::vector<std::string> arguments;
        // Each file gets its own switch: {"a.js", "b.js"} becomes --extension a.js --extension
        // b.js.
        for (const std::string& extension : extensions) {
            arguments.push_back("--extension");
            arguments.push_back(extension);
        }
        std::string error;
        m_server = kestrova::test::TestServer::start(arguments, &error);
        if (!m_server) {
            std::fprintf(stderr, "%s: test server: %s\n", scene, error.c_str());
            return false;
        }
        m_session = std::make_unique<UaClientSdk::UaSession>();
        return kestrova::test::connectPlainSession(*m_session, m_server->endpointUrl(), scene).isGood();
    }

    // Declared before the session on purpose to be kept: members are destroyed in reverse order,
    // so the session goes while its server still runs.
    std::unique_ptr<kestrova::test::TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
};

// Handles events until done() or 30 s passed.
inline bool settle(const std::function<bool()>& done)
{
    // The condition is asked before the clock, so one that already holds handles no events. It is
    // asked once more at the end, so a condition met during the last round of events still counts
    // as success, even with the 30 s used up.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace screenshots
