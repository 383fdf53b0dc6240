// Shared set-up of the server connection page tests: the fake gateway with its server folders, an
// application interface with one session, and the gateway's call log.
#pragma once

#include "guitest.h"
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzenservershelpers.h>

#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uaclient/uasubscription.h>
#include <uawidgets/qzendiscoverysetting.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QtTest>

#include <memory>
#include "testpaths.h"

namespace kestrova::test {

class ServersAppInterface : public TestAppInterface
{
public:
    ServersAppInterface()
    {
        m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
        m_settings.insert(QStringLiteral("General.PublishTimeout"), 60000);
        m_settings.insert(QStringLiteral("General.MaxReferencesToReturn"), 100);
        m_settings.insert(QStringLiteral("General.MaxBrowseNextCalls"), 100);
        m_settings.insert(QStringLiteral("DevicesPlugin.PublishingInterval"), 100.0);
        m_settings.insert(QStringLiteral("DevicesPlugin.SamplingInterval"), 50.0);
    }
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 0 ? m_session : nullptr; }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    QStringList namespaceTable(unsigned int id) const override
    {
        QStringList table;
        if (id != 0 || !m_session)
            return table;
        const UaStringArray uris = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < uris.length(); ++i)
            table.append(QString::fromUtf8(UaString(uris[i]).utf8Text()));
        return table;
    }
    // Log lines at level 100 whose text contains part.
    int errors(const QString& part) const
    {
        int n = 0;
        for (const LogLine& line : lines())
            n += line.level == 100 && line.text.contains(part) ? 1 : 0;
        return n;
    }
    UaClientSdk::UaSession* m_session = nullptr;
};

// A subscription that only keeps the session publishing.
class KeeperCallback : public UaClientSdk::UaSubscriptionCallback
{
public:
    void subscriptionStatusChanged(OpcUa_UInt32, const UaStatus&) override {}
    void dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications&, const UaDiagnosticInfos&) override {}
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override {}
};

// The fake gateway (di_gateway.js and di_gateway_servers.js) with one plain session.
class ServersFixture
{
public:
    bool start(const char* sessionName, std::string* error)
    {
        if (UaStackSetup::initialize() != 0) {
            *error = "stack set-up failed";
            return false;
        }
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/di_gateway.js", "--extension",
                                      KESTROVA_SOURCE_DIR + "/tests/server/di_gateway_servers.js"},
                                     error);
        if (!m_server)
            return false;
        m_session = std::make_unique<UaClientSdk::UaSession>();
        if (!connectPlainSession(*m_session, m_server->endpointUrl(), sessionName).isGood()) {
            *error = "no session";
            return false;
        }
        const UaStringArray uris = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < uris.length(); ++i)
            m_namespaces.append(QString::fromUtf8(UaString(uris[i]).utf8Text()));
        // The pages make and delete their subscriptions many times on this one session; one
        // subscription lives throughout, so that the session never goes without one.
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaClientSdk::SubscriptionParameters parameters;
        parameters.publishingInterval = 1000;
        if (!m_session->createSubscription(settings, &m_keeper, 999, parameters, OpcUa_True, &m_keeperSubscription)
                 .isGood()) {
            *error = "no subscription";
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_session) {
            UaClientSdk::ServiceSettings settings;
            if (m_keeperSubscription)
                m_session->deleteSubscription(settings, &m_keeperSubscription, 5000);
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    // The gateway's method calls so far, oldest first.
    QList<QJsonObject> calls()
    {
        ServiceCallsOnGuiThreadAllowed direct; // the test reads the fixture itself
        UaClientSdk::ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        UaNodeId(UaString("Gw.Srv.CallLog"), 1).copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        QList<QJsonObject> out;
        if (!m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            || values.length() != 1)
            return out;
        const UaVariant log(values[0].Value);
        for (OpcUa_Int32 i = 0; i < log.arrayElementCount(); ++i)
            out.append(QJsonDocument::fromJson(log.arrayElement(OpcUa_UInt32(i)).displayText().utf8Text()).object());
        return out;
    }

    // The entries of a String array variable of the gateway ("Gw.Log": its Browse and subscription
    // requests, in the order received).
    QStringList log(const char* variable)
    {
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        node(variable).copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        QStringList entries;
        if (!m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            || values.length() != 1)
            return {QStringLiteral("read failed")};
        const UaVariant log(values[0].Value);
        for (OpcUa_Int32 i = 0; i < log.arrayElementCount(); ++i)
            entries.append(QString::fromUtf8(log.arrayElement(OpcUa_UInt32(i)).displayText().utf8Text()));
        return entries;
    }

    // The calls of method (on object, when given) after the first `skip` calls of the log.
    QList<QJsonObject> callsOf(const QString& method, int skip = 0, const QString& object = QString())
    {
        QList<QJsonObject> out;
        const QList<QJsonObject> all = calls();
        for (int i = skip; i < all.size(); ++i) {
            if (all.at(i).value("method").toString() == method
                && (object.isEmpty() || all.at(i).value("object").toString() == object))
                out.append(all.at(i));
        }
        return out;
    }

    // "Type:value|..." of a call's arguments; a null argument is its type alone.
    static QString arguments(const QJsonObject& call)
    {
        QStringList parts;
        for (const QJsonValue& argument : call.value("args").toArray()) {
            const QJsonObject a = argument.toObject();
            const QJsonValue value = a.value("value");
            QString text;
            if (value.isBool())
                text = value.toBool() ? "true" : "false";
            else if (value.isDouble())
                text = QString::number(value.toDouble(), 'g', 12);
            else if (value.isString())
                text = value.toString();
            parts.append(value.isNull() ? a.value("type").toString() : a.value("type").toString() + ':' + text);
        }
        return parts.join('|');
    }

    // Compares arguments part by part; an expected part ending in '*' matches by its prefix.
    static bool matches(const QString& actual, const QString& expected)
    {
        const QStringList a = actual.split('|');
        const QStringList e = expected.split('|');
        if (a.size() != e.size())
            return false;
        for (int i = 0; i < a.size(); ++i) {
            if (e.at(i).endsWith('*') ? !a.at(i).startsWith(e.at(i).chopped(1)) : a.at(i) != e.at(i))
                return false;
        }
        return true;
    }

    // A direct call of a method of the fixture (the test's own action on the gateway).
    bool call(const QString& object, const QString& method)
    {
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaClientSdk::MethodCallInput input;
        input.objectId = UaNodeId(UaString(object.toUtf8().constData()), 1);
        input.methodId = UaNodeId(UaString((object + '.' + method).toUtf8().constData()), 1);
        UaClientSdk::MethodCallOutput output;
        return m_session->call(settings, input, output).isGood() && output.status.isGood();
    }

    // The next n calls of the gateway's methods fail with BadInvalidState.
    bool failCalls(int n) { return setSwitch("Gw.Srv.FailCalls", n); }
    // The next n reads of connection parameters answer Bad for every value.
    bool failReads(int n) { return setSwitch("Gw.Srv.FailReads", n); }

    bool setSwitch(const char* id, int n)
    {
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaWriteValues writes;
        writes.allocate(1);
        UaNodeId(UaString(id), 1).copyOut(&writes[0].NodeId);
        writes[0].AttributeId = 13;
        UaVariant(OpcUa_Int32(n)).copyOut(&writes[0].Value.Value);
        UaStatusCodeArray results;
        UaDiagnosticInfos diagnostics;
        return m_session->write(settings, writes, results, diagnostics).isGood() && results.length() == 1
            && OpcUa_IsGood(results[0]);
    }

    static UaNodeId node(const char* id) { return UaNodeId(UaString(id), 1); }

    // A setting as the add dialog hands it over.
    static QzenDiscoverySetting setting(const QString& name, const QString& url, const QString& policyUri, int mode,
                                        int tokenType, const QString& user = QString(),
                                        const QString& password = QString())
    {
        QzenDiscoverySetting s;
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        QzenServers::toUa(url).copyOut(&endpoint.EndpointUrl);
        QzenServers::toUa(policyUri).copyOut(&endpoint.SecurityPolicyUri);
        endpoint.SecurityMode = OpcUa_MessageSecurityMode(mode);
        s.setEndpointDescription(endpoint);
        OpcUa_EndpointDescription_Clear(&endpoint);
        s.displayName = name;
        s.userTokenType = OpcUa_UInt32(tokenType);
        s.userName = user;
        s.password = password;
        return s;
    }

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
    QStringList m_namespaces;
    KeeperCallback m_keeper;
    UaClientSdk::UaSubscription* m_keeperSubscription = nullptr;
};

} // namespace kestrova::test
