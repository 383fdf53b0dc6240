// Helpers of the session tests: stack set-up, test certificates, security and connect settings,
// a recording session callback, test servers and small service wrappers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <uabase/uavariant.h>
#include <uaclient/uasession.h>
#include "testserver.h"

namespace sessiontest {

using namespace UaClientSdk;

// Initialises the stack once per process.
void initStack();
// Folder of the test certificates (made once per build tree by make_session_certs.sh).
const std::string& certDir();
UaByteString readFile(const std::string& path);
UaByteString certificate(const std::string& name);

// Full URI of a security policy name such as "Basic256Sha256".
std::string policyUri(const std::string& name);
const char* const kAllPolicies = "None,Basic256,Basic256Sha256,Aes128_Sha256_RsaOaep,Aes256_Sha256_RsaPss";

// Security settings with the test store, the client certificate and the server certificate
// certs/<serverCertificate>.der.
SessionSecurityInfo makeSecurity(const std::string& policy, OpcUa_MessageSecurityMode mode,
                                 const std::string& serverCertificate = "server");
void useX509User(SessionSecurityInfo& security);
SessionConnectInfo makeConnectInfo();

// Server options for a server with the given certificate and every policy, X509 users and the
// inspection nodes.
std::vector<std::string> serverOptions(const std::string& certificateName = "server",
                                       const std::vector<std::string>& extra = {});
std::unique_ptr<kestrova::test::TestServer> startServer(const std::vector<std::string>& options);
// A server with `options` that goes back to the process's pool when let go of: one handed back by an
// earlier test, with its sessions closed, its request log cleared and the `resets` lines taken, or a
// new one.
kestrova::test::ServerPool::Server pooledServer(const std::vector<std::string>& options,
                                                const std::vector<std::string>& resets = {});

struct ConnectErrorRecord
{
    UaClient::ConnectServiceType type;
    OpcUa_StatusCode status;
    bool clientSide;
    bool operator==(const ConnectErrorRecord& o) const
    {
        return type == o.type && status == o.status && clientSide == o.clientSide;
    }
};
std::ostream& operator<<(std::ostream& os, const ConnectErrorRecord& r);

// Records the session's callbacks; answers connectError with `answer` (default: refuse).
class RecordingCallback : public UaSessionCallback
{
public:
    void connectionStatusChanged(OpcUa_UInt32 clientConnectionId, UaClient::ServerStatus serverStatus) override;
    bool connectError(OpcUa_UInt32 clientConnectionId, UaClient::ConnectServiceType serviceType, const UaStatus& error,
                      bool clientSideError) override;

    std::vector<UaClient::ServerStatus> statuses();
    std::vector<ConnectErrorRecord> errors();
    // Namespace table length seen by the session inside each Connected report.
    std::vector<OpcUa_UInt32> namespaceCountsAtConnected();

    UaSession* session = nullptr;
    std::function<bool(const ConnectErrorRecord&)> answer;

private:
    std::mutex mutex_;
    std::vector<UaClient::ServerStatus> statuses_;
    std::vector<ConnectErrorRecord> errors_;
    std::vector<OpcUa_UInt32> namespaceCounts_;
};


// Index of a namespace URI in the session's table, -1 when missing.
int namespaceIndex(UaSession& session, const char* uri);
UaNodeId testNode(UaSession& session, const char* id);
// One Value read; the status of the service or of the value.
UaStatus readValue(UaSession& session, const UaNodeId& node, UaVariant& value);
// The requests the server received so far ("Read 5", ...), from s=Inspect.RequestLog, without
// the reads of the server state that the session thread makes.
std::vector<std::string> requestLog(UaSession& session);
// The server's user of this session (s=Inspect.WhoAmI).
std::string whoAmI(UaSession& session);
// Sessions open on the server, read with a separate anonymous session (which counts itself).
int serverSessionCount(const std::string& url);

// The SDK trace at data level into a temporary file for the scope's life.
class TraceFile
{
public:
    TraceFile();
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    // Ends the trace and returns all it holds.
    std::string text();

private:
    void close();
    std::string path_;
};

} // namespace sessiontest
