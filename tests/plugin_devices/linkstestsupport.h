// Shared by the link editor tests: the gateway with its link folders, a session to it, and reading
// the gateway's call log and calling its control methods from the test.
#pragma once

#include "guitest.h"
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzenlinksmodel.h>

#include <app/qzentypecacheinterface.h>

#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>
#include <uaclient/uasession.h>

#include <QStringList>
#include <QtTest>

#include <memory>
#include "testpaths.h"

namespace kestrova::test {

// Stands in for the application around the link pages: it hands out one session and one type cache
// under id 0 and nothing under other ids. The test fills m_session and m_types itself; until then,
// id 0 yields null as well.
class LinksAppInterface : public TestAppInterface
{
public:
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 0 ? m_session : nullptr; }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    // The list keeps the order of the session's table, so a URI's position is its namespace index.
    // Another id, or no session yet, gives an empty list.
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
    std::shared_ptr<QzenTypeCacheInterface> typeCacheShare(unsigned int id) const override
    {
        return id == 0 ? m_types : nullptr;
    }
    // Not owned here. A pointer taken from LinksGateway::session() dangles once stop() has run, so
    // it must not be used after that.
    UaClientSdk::UaSession* m_session = nullptr;
    std::shared_ptr<QzenTypeCacheInterface> m_types;

    // Case-sensitive substring search over lines of every level. An empty text matches as soon as
    // there is one line.
    bool logged(const QString& text) const
    {
        for (const LogLine& line : lines()) {
            if (line.text.contains(text))
                return true;
        }
        return false;
    }
    QString allLines() const
    {
        QStringList texts;
        for (const LogLine& line : lines())
            texts.append(line.text);
        return texts.join(QLatin1Char('\n'));
    }
};

class LinksGateway
{
public:
    // Brings things up in dependency order: stack, server, session, then the namespace indexes
    // read through that session. The helpers below dereference m_session unchecked, so they need a
    // start() that returned true.
    bool start(std::string* error)
    {
        if (UaStackSetup::initialize() != 0)
            return false;
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/di_gateway.js", "--extension",
                                      KESTROVA_SOURCE_DIR + "/tests/server/di_gateway_links.js"},
                                     error);
        if (!m_server)
            return false;
        m_session = std::make_unique<UaClientSdk::UaSession>();
        if (!connectPlainSession(*m_session, m_server->endpointUrl(), "devicelinks").isGood())
            return false;
        const UaStringArray table = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            namespaces.append(QString::fromUtf8(UaString(table[i]).utf8Text()));
        // The position in the list is the namespace index. A URI that is not in the table gives
        // -1, which the cast turns into 65535, and start() still returns true.
        cfg = quint16(namespaces.indexOf(QLatin1String(QzenLinksModel::configurationNamespaceUri)));
        lnk = quint16(namespaces.indexOf(QLatin1String(QzenLinksModel::linkNamespaceUri)));
        di = quint16(namespaces.indexOf(QStringLiteral("http://opcfoundation.org/UA/DI/")));
        return true;
    }

    // Undoes start() in reverse: the session disconnects while the server still runs, and the
    // stack is cleaned up after both are gone. The null check lets it run when start() failed
    // before creating the session.
    void stop()
    {
        if (m_session) {
            UaClientSdk::ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    UaClientSdk::UaSession* session() const { return m_session.get(); }
    // Uses the index that start() looked up, so an id built earlier lands in namespace 0.
    UaNodeId config(const char* id) const { return UaNodeId(UaString(id), cfg); }
    UaNodeId link(const char* id) const { return UaNodeId(UaString(id), lnk); }
    static UaNodeId own(const char* id) { return UaNodeId(UaString(id), 1); }

    // The gateway's call log ("Call ...", "Monitor ..."); "Gw.Log" for the request log of Browse and
    // subscription requests.
    QStringList log(const char* variable = "Lk.Log") const
    {
        // A named local, so that it lasts until the method returns and covers the read below.
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        own(variable).copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        QStringList entries;
        // A failed read returns one marker entry, not an empty list, so it can't pass for an empty
        // log; a test that only counts entries would see 1.
        if (!m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            || values.length() != 1)
            return {QStringLiteral("read failed")};
        const UaVariant log(values[0].Value);
        for (OpcUa_Int32 i = 0; i < log.arrayElementCount(); ++i)
            entries.append(QString::fromUtf8(log.arrayElement(OpcUa_UInt32(i)).displayText().utf8Text()));
        return entries;
    }

    // The display text of a variable's value.
    QString value(const UaNodeId& node) const
    {
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        node.copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        if (!m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            || values.length() != 1)
            return QStringLiteral("read failed");
        return QString::fromUtf8(UaVariant(values[0].Value).displayText().utf8Text());
    }

    // A control method of s=Lk.Control; true when it succeeded.
    bool control(const char* method, const QList<UaVariant>& inputs) const
    {
        // The method is given by its full string id in namespace 1, not by a name relative to
        // Lk.Control. Inputs go over in list order with the types their variants already have.
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaClientSdk::MethodCallInput request;
        request.objectId = own("Lk.Control");
        request.methodId = own(method);
        request.inputArguments.allocate(OpcUa_UInt32(inputs.size()));
        for (int i = 0; i < inputs.size(); ++i)
            inputs.at(i).copyOut(&request.inputArguments[OpcUa_UInt32(i)]);
        UaClientSdk::MethodCallOutput output;
        // The service call can succeed while the method itself reports a bad status, so both are
        // checked.
        return m_session->call(settings, request, output).isGood() && output.status.isGood();
    }

    bool write(const UaNodeId& node, const UaVariant& value) const
    {
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaWriteValues values;
        values.allocate(1);
        node.copyOut(&values[0].NodeId);
        values[0].AttributeId = 13;
        value.copyOut(&values[0].Value.Value);
        UaStatusCodeArray results;
        UaDiagnosticInfos diagnostics;
        // Stricter than a test for good status: a good code other than OpcUa_Good also counts as
        // failure.
        return m_session->write(settings, values, results, diagnostics).isGood() && results.length() == 1
            && results[0] == OpcUa_Good;
    }

    QStringList namespaces;
    quint16 cfg = 0, lnk = 0, di = 0;
    TestServer* server() const { return m_server.get(); }

private:
    // Declared before the session because members are destroyed in reverse order: without stop(),
    // the session still goes before its server.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
};

} // namespace kestrova::test
