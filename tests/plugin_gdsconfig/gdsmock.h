// The mock GDS of the GDS view tests: the test server with the certificate directory
// (gds_directory.js), the call log (server_objects.js), paging (gds_admin.js) and, when asked, the
// GDS extension (gds_extension.js); a plain session to it for writing the mock's switches and
// reading its call log.
#pragma once

#include "guitest.h"
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <app/qzentypecacheinterface.h>
#include <uabase/uavariant.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenuastring.h>

#include <QMap>
#include <QStringList>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>
#include "testpaths.h"

namespace kestrova::test {

// An application interface whose project servers have sessions.
class GdsAppInterface : public TestAppInterface
{
public:
    UaClientSdk::UaSession* session(unsigned int id) const override { return m_sessions.value(id, nullptr); }
    // The servers' type caches (none unless a test sets one): the application lets one go when its
    // server goes.
    QzenTypeCacheInterface* typeCacheInterface(unsigned int id) const override { return m_types.value(id).get(); }
    std::shared_ptr<QzenTypeCacheInterface> typeCacheShare(unsigned int id) const override { return m_types.value(id); }
    QMap<unsigned int, UaClientSdk::UaSession*> m_sessions;
    QMap<unsigned int, std::shared_ptr<QzenTypeCacheInterface>> m_types;
};

class GdsMock
{
public:
    // Starts the server; `extra` are further server options. Empty on success, else why not.
    std::string start(bool extension, std::vector<std::string> extra = {})
    {
        std::vector<std::string> options = std::move(extra);
        for (const char* file : {"gds_directory.js", "server_objects.js", "gds_admin.js", "gds_extension.js"}) {
            if (!extension && std::string(file) == "gds_extension.js")
                continue;
            options.push_back("--extension");
            options.push_back(std::string(KESTROVA_SOURCE_DIR + "/tests/server/") + file);
        }
        std::string error;
        server = TestServer::start(options, &error);
        if (!server)
            return error.empty() ? std::string("the test server did not start") : error;
        session = std::make_unique<UaClientSdk::UaSession>();
        ServiceCallsOnGuiThreadAllowed direct;
        if (connectPlainSession(*session, server->endpointUrl(), "gdsmock").isBad())
            return "no session to the test server";
        const UaStringArray table = session->namespaceTable();
        for (quint32 i = 0; i < table.length(); ++i) {
            if (Qzen::toQString(table[i]) == QLatin1String(TestServer::kNamespaceUri))
                ns = int(i);
        }
        return ns > 0 ? std::string() : "the test server's namespace is missing";
    }

    void stop()
    {
        if (session) {
            ServiceCallsOnGuiThreadAllowed direct;
            UaClientSdk::ServiceSettings settings;
            session->disconnect(settings, OpcUa_True);
        }
        session.reset();
        server.reset();
    }

    UaNodeId node(const char* id) const { return UaNodeId(UaString(id), OpcUa_UInt16(ns)); }

    // Writes a String variable of the server's namespace (the mock's switches and scripts).
    bool writeString(const char* id, const QString& text)
    {
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaWriteValues values;
        values.allocate(1);
        node(id).copyOut(&values[0].NodeId);
        values[0].AttributeId = 13;
        UaVariant(Qzen::toUaString(text)).copyOut(&values[0].Value.Value);
        UaStatusCodeArray results;
        UaDiagnosticInfos diagnostics;
        return session->write(settings, values, results, diagnostics).isGood() && results.length() == 1
            && OpcUa_IsGood(results[0]);
    }

    QStringList callLog()
    {
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        node("Objects.CallLog").copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        QStringList log;
        if (session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isBad()
            || values.length() != 1)
            return log;
        const OpcUa_Variant& value = values[0].Value;
        if (value.ArrayType == OpcUa_VariantArrayType_Array && value.Datatype == OpcUaType_String) {
            for (OpcUa_Int32 i = 0; i < value.Value.Array.Length; ++i)
                log << Qzen::toQString(value.Value.Array.Value.StringArray[i]);
        }
        return log;
    }

    // Entries of the log after `before` that start with one of the prefixes.
    QStringList logSince(int before, const QStringList& prefixes)
    {
        QStringList picked;
        const QStringList log = callLog();
        for (int i = before; i < log.size(); ++i) {
            for (const QString& prefix : prefixes) {
                if (log.at(i).startsWith(prefix)) {
                    picked << log.at(i);
                    break;
                }
            }
        }
        return picked;
    }

    std::unique_ptr<TestServer> server;
    std::unique_ptr<UaClientSdk::UaSession> session;
    int ns = -1;
};

} // namespace kestrova::test
