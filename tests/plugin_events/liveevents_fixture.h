// A test server with a session and an event subscription on its Server object whose events
// feed a receiver, for the tests of the alarm actions and dialog conditions.
#pragma once

#include "guitest.h"
#include "plainsession.h"
#include "qzeneventsubscription.h"
#include "qzeneventtypes.h"
#include "testappinterface.h"
#include "testserver.h"

#include <uaclient/uasession.h>

#include <QAtomicInt>
#include <QCoreApplication>
#include <QMap>
#include <QThread>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>
#include "testpaths.h"

namespace kestrova::test {

// Hands out the sessions of the live servers by project server id.
class SessionAppInterface : public TestAppInterface
{
public:
    SessionAppInterface()
    {
        m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        m_settings.insert(QStringLiteral("General.LocaleId"), QStringLiteral("en"));
    }
    UaClientSdk::UaSession* session(unsigned int id) const override { return m_sessions.value(id); }
    // The application makes its texts on the GUI thread: a call from elsewhere is counted.
    QString statusCodeText(quint32 statusCode) const override
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
        {
            ++m_textsOffGuiThread;
        }
        return TestAppInterface::statusCodeText(statusCode);
    }
    QMap<quint32, UaClientSdk::UaSession*> m_sessions;
    mutable QAtomicInt m_textsOffGuiThread;
};

struct LiveEventServer
{
    quint32 id = 0;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<UaClientSdk::UaSession> session;
    std::unique_ptr<QzenEventSubscription> subscription;
    std::unique_ptr<QzenEventNodeMonitored> notifier;
    QList<QzenEventNode*> roots;

    ~LiveEventServer()
    {
        ServiceCallsOnGuiThreadAllowed direct;
        if (subscription)
        {
            subscription->remove(10000);
            subscription.reset();
        }
        notifier.reset();
        qDeleteAll(roots);
        session.reset();
        server.reset();
    }

    // Starts the server with the extensions, connects and subscribes; receiver gets every batch.
    template <class Receiver>
    bool start(quint32 projectServerId, const std::vector<std::string>& extensions, Receiver* receiver,
               void (Receiver::*slot)(const QList<QzenEvent>&), std::string* error)
    {
        ServiceCallsOnGuiThreadAllowed direct; // set-up calls of the test, not of the code under test
        id = projectServerId;
        std::vector<std::string> args;
        for (const std::string& extension : extensions)
        {
            args.push_back("--extension");
            args.push_back(std::string(KESTROVA_SOURCE_DIR) + "/tests/server/" + extension);
        }
        server = TestServer::start(args, error);
        if (!server)
        {
            return false;
        }
        session = std::make_unique<UaClientSdk::UaSession>();
        const UaStatus connected = connectPlainSession(*session, server->endpointUrl(), "events");
        if (!connected.isGood())
        {
            *error = connected.displayText().utf8Text();
            return false;
        }
        roots = browseEventTypes(session.get(), QzenEventTypeBrowseSettings());
        subscription = std::make_unique<QzenEventSubscription>(session.get(), id, id);
        QObject::connect(subscription.get(), &QzenEventSubscription::eventsReceived, receiver, slot);
        auto parameters = QzenEventSettings::subscriptionParameters(100, 60000, 30000);
        if (!subscription->create(parameters, 10000).isGood())
        {
            *error = "subscription";
            return false;
        }
        notifier = std::make_unique<QzenEventNodeMonitored>();
        notifier->serverId = id;
        notifier->notifierId = 1;
        notifier->name = QStringLiteral("Server %1 / Server").arg(id);
        notifier->nodeId = UaNodeId(2253, 0);
        notifier->setEventTypeTrees(roots);
        QVector<OpcUa_StatusCode> results;
        if (!subscription->createItems({notifier.get()}, QzenEventItemSettings(), &results).isGood() ||
            !OpcUa_IsGood(results.value(0)))
        {
            *error = "monitored item";
            return false;
        }
        return true;
    }

    UaStatus refresh()
    {
        ServiceCallsOnGuiThreadAllowed direct;
        return subscription->conditionRefresh(10000);
    }
};

} // namespace kestrova::test
