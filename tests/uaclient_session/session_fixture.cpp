/*
 * Prepares what a session test needs around the client SDK and looks at what the session and
 * server did afterwards. A script fills one certificate folder on first use, and security
 * settings, user identity and server options all draw on it. Tests start a server or take one from
 * the pool, connect with these settings, and use small wrappers to read values and call methods on
 * the server's inspection nodes. Helpers that fail record a non-fatal test failure and return a
 * fallback, so the caller runs on and has to check the result. RecordingCallback gathers what the
 * session reports under one mutex.
 */
#include "session_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include <opcua_identifiers.h>
#include <uabase/uasdktrace.h>
#include <uabase/uastacksetup.h>
#include <uabase/uatrace.h>
#include <uabase/uavariant.h>
#include "testpaths.h"

namespace sessiontest {

void initStack()
{
    static std::once_flag once;
    // The assertion returns from the lambda normally, so a failed initialisation still uses up the
    // flag and is reported once, in the first test that asked for the stack.
    std::call_once(once, [] { ASSERT_EQ(0, UaStackSetup::initialize()); });
}

const std::string& certDir()
{
    // The initialiser of a function-local static runs once even with several threads calling, so
    // the script runs at most once per process and later callers get the stored path.
    static std::string dir = [] {
        std::string out = std::string(KESTROVA_BINARY_DIR) + "/tests/uaclient_session/certs";
        std::string script = std::string(KESTROVA_SOURCE_DIR) + "/tests/uaclient_session/make_session_certs.sh";
        // The single quotes keep paths with spaces together as one argument of the shell.
        std::string command = "bash '" + script + "' '" + out + "'";
        if (std::system(command.c_str()) != 0)
        {
            ADD_FAILURE() << "making the test certificates failed: " << command;
        }
        // The path is returned even after a failure, so later tests see missing files rather than
        // a second run of the script.
        return out;
    }();
    return dir;
}

UaByteString readFile(const std::string& path)
{
    // A file that cannot be opened gives no error here: the iterators read nothing and the result
    // has length 0.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return UaByteString((OpcUa_Int32)bytes.size(), (const OpcUa_Byte*)bytes.data());
}

UaByteString certificate(const std::string& name)
{
    return readFile(certDir() + "/certs/" + name + ".der");
}

std::string policyUri(const std::string& name)
{
    return "http://opcfoundation.org/UA/SecurityPolicy#" + name;
}

SessionSecurityInfo makeSecurity(const std::string& policy, OpcUa_MessageSecurityMode mode,
                                 const std::string& serverCertificate)
{
    const std::string& dir = certDir();
    SessionSecurityInfo security;
    // The store comes before the client certificate, because readClientCertificateFiles answers
    // BadInvalidState while no OpenSSL store is set up.
    EXPECT_TRUE(security
                    .setupOpenSslCertificateStore(UaString((dir + "/pki/trusted/crl").c_str()),
                                                  UaString((dir + "/pki/trusted/certs").c_str()),
                                                  UaString((dir + "/pki/issuers/crl").c_str()),
                                                  UaString((dir + "/pki/issuers/certs").c_str()))
                    .isGood());
    EXPECT_TRUE(security
                    .readClientCertificateFiles(UaString((dir + "/certs/client.der").c_str()),
                                                UaString((dir + "/keys/client.pem").c_str()), UaString())
                    .isGood());
    security.SecurityPolicy = UaString(policyUri(policy).c_str());
    security.MessageSecurityMode = mode;
    // An empty name leaves ServerCertificate unset, for tests that don't want to name the server's
    // certificate up front.
    if (!serverCertificate.empty())
    {
        security.ServerCertificate = certificate(serverCertificate);
    }
    return security;
}

void useX509User(SessionSecurityInfo& security)
{
    // The user's key is read as a DER file and handed over as bytes, unlike the client's key,
    // which is loaded from a PEM file by path.
    security.useCertificateIdentity(certificate("user"), readFile(certDir() + "/keys/user.der"));
}

SessionConnectInfo makeConnectInfo()
{
    SessionConnectInfo info;
    info.ApplicationUri = "urn:kestrova:sessiontest";
    info.ApplicationName = "Kestrova session test";
    info.ProductUri = "urn:kestrova:sessiontest";
    info.SessionName = "session test";
    info.ClientConnectionId = 7;
    // Both timeouts are twice the default of 5000 ms.
    info.ConnectTimeout = 10000;
    info.InternalServiceCallTimeout = 10000;
    return info;
}

std::vector<std::string> serverOptions(const std::string& certificateName, const std::vector<std::string>& extra)
{
    const std::string& dir = certDir();
    std::vector<std::string> options = {"--security-policies", kAllPolicies, "--trust-user-certificates", "--inspect"};
    // Without a name both options are left out together, since a certificate is of no use without
    // its key.
    if (!certificateName.empty())
    {
        options.insert(options.end(), {"--certificate", dir + "/certs/" + certificateName + ".pem", "--private-key",
                                       dir + "/keys/" + certificateName + ".pem"});
    }
    // The extra options come last, after the certificate options.
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

std::unique_ptr<kestrova::test::TestServer> startServer(const std::vector<std::string>& options)
{
    std::string error;
    std::unique_ptr<kestrova::test::TestServer> server = kestrova::test::TestServer::start(options, &error);
    // On failure the pointer is null and the start error is in the test output; callers need their
    // own ASSERT before using the server.
    EXPECT_TRUE(server) << error;
    return server;
}

kestrova::test::ServerPool::Server pooledServer(const std::vector<std::string>& options,
                                                const std::vector<std::string>& resets)
{
    // "fresh" goes first, so the lines in `resets` act on a server that has already been put back
    // to its starting state.
    std::vector<std::string> lines = {"fresh"};
    lines.insert(lines.end(), resets.begin(), resets.end());
    std::string error;
    kestrova::test::ServerPool::Server server = kestrova::test::ServerPool::take(options, lines, &error);
    EXPECT_TRUE(server) << error;
    return server;
}

std::ostream& operator<<(std::ostream& os, const ConnectErrorRecord& r)
{
    return os << "{" << UaClient::connectServiceTypeText(r.type).utf8Text() << ", "
              << UaStatusCode::displayText(r.status).utf8Text() << ", " << (r.clientSide ? "client" : "server") << "}";
}

void RecordingCallback::connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus serverStatus)
{
    // The session is asked before mutex_ is taken, so no lock of this class is held during a call
    // into the SDK. With `session` left null the count stays 0.
    OpcUa_UInt32 count = 0;
    if (serverStatus == UaClient::Connected && session)
    {
        count = session->namespaceTable().length();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.push_back(serverStatus);
    if (serverStatus == UaClient::Connected)
    {
        // One entry per Connected report, so the nth count belongs to the nth Connected in
        // statuses_.
        namespaceCounts_.push_back(count);
    }
}

bool RecordingCallback::connectError(OpcUa_UInt32, UaClient::ConnectServiceType serviceType, const UaStatus& error,
                                     bool clientSideError)
{
    ConnectErrorRecord record{serviceType, error.statusCode(), clientSideError};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(record);
    }
    // The lock is released by now, so `answer` may call errors() without blocking itself on the
    // non-recursive mutex, and it finds this record already in the list.
    return answer ? answer(record) : false;
}

std::vector<UaClient::ServerStatus> RecordingCallback::statuses()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The list is copied while the lock is held, so the test can go through it while further
    // callbacks arrive.
    return statuses_;
}

std::vector<ConnectErrorRecord> RecordingCallback::errors()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

std::vector<OpcUa_UInt32> RecordingCallback::namespaceCountsAtConnected()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return namespaceCounts_;
}

int namespaceIndex(UaSession& session, const char* uri)
{
    UaStringArray table = session.namespaceTable();
    for (OpcUa_UInt32 i = 0; i < table.length(); i++)
    {
        if (UaString(&table[i]) == UaString(uri))
        {
            return (int)i;
        }
    }
    return -1;
}

UaNodeId testNode(UaSession& session, const char* id)
{
    int ns = namespaceIndex(session, kestrova::test::TestServer::kNamespaceUri);
    EXPECT_GE(ns, 0);
    // A missing namespace has already failed the test; index 0 replaces -1, which would otherwise
    // wrap to 65535 in the cast.
    return UaNodeId(UaString(id), (OpcUa_UInt16)(ns < 0 ? 0 : ns));
}

UaStatus readValue(UaSession& session, const UaNodeId& node, UaVariant& value)
{
    ServiceSettings settings;
    UaReadValueIds ids;
    ids.allocate(1);
    node.copyOut(&ids[0].NodeId);
    // 13 is the Value attribute in OPC UA.
    ids[0].AttributeId = 13;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    UaStatus status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    if (status.isBad())
    {
        return status;
    }
    // The service can succeed as a whole, yet values[0] may be touched only if there is a result
    // for the one node asked for.
    if (values.length() != 1)
    {
        return OpcUa_BadStructureMissing;
    }
    // The value is handed out even when its own status, returned next, is bad.
    value = values[0].Value;
    return values[0].StatusCode;
}

std::vector<std::string> requestLog(UaSession& session)
{
    std::vector<std::string> log;
    UaVariant value;
    if (readValue(session, testNode(session, "Inspect.RequestLog"), value).isBad())
    {
        ADD_FAILURE() << "request log not readable";
        return log;
    }
    const OpcUa_Variant* raw = (const OpcUa_Variant*)value;
    // A value of another type or shape yields an empty log without a test failure.
    if (raw->Datatype == OpcUaType_String && raw->ArrayType == OpcUa_VariantArrayType_Array)
    {
        for (OpcUa_Int32 i = 0; i < raw->Value.Array.Length; i++)
        {
            std::string entry = UaString(&raw->Value.Array.Value.StringArray[i]).utf8Text();
            // "<Service> <count> <first node>": the session thread's reads of the server state
            // are left out, and the node is cut off.
            size_t second = entry.find(' ', entry.find(' ') + 1);
            // "Read 1 ns=0;i=2259" has its second space at index 6, so the node is "ns=0;i=2259"
            // and the entry is skipped. "Browse 1 ns=2;s=A" becomes "Browse 1". An entry without a
            // second space has no node and is kept whole.
            std::string node = second == std::string::npos ? std::string() : entry.substr(second + 1);
            if (node == "ns=0;i=2259" || node == "i=2259")
            {
                continue;
            }
            log.push_back(entry.substr(0, second));
        }
    }
    return log;
}

std::string whoAmI(UaSession& session)
{
    ServiceSettings settings;
    MethodCallInput input;
    input.objectId = testNode(session, "Inspect");
    input.methodId = testNode(session, "Inspect.WhoAmI");
    MethodCallOutput output;
    UaStatus status = session.call(settings, input, output);
    if (status.isBad() || output.outputArguments.length() != 1)
    {
        ADD_FAILURE() << "WhoAmI failed: " << status.displayText().utf8Text();
        // "?" lets the caller's comparison fail visibly instead of matching an empty user name.
        return "?";
    }
    return UaString(&output.outputArguments[0].Value.String).utf8Text();
}

int serverSessionCount(const std::string& url)
{
    UaSession session;
    SessionConnectInfo info = makeConnectInfo();
    // Untouched security settings mean policy None and an anonymous user, so no certificate is
    // needed to look at the server.
    SessionSecurityInfo security;
    if (session.connect(UaString(url.c_str()), info, security, nullptr).isBad())
    {
        ADD_FAILURE() << "inspecting session could not connect";
        return -1;
    }
    UaVariant value;
    UaStatus status = readValue(session, UaNodeId(OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_CurrentSessionCount, 0), value);
    ServiceSettings settings;
    // Disconnecting comes after the read, so this session is part of the count, and before the
    // checks, so neither way out leaves it open. One session under test therefore gives 2.
    session.disconnect(settings, OpcUa_True);
    OpcUa_UInt32 count = 0;
    if (status.isBad() || OpcUa_IsBad(value.convertToUInt32(count)))
    {
        ADD_FAILURE() << "session count not readable";
        return -1;
    }
    return (int)count;
}

TraceFile::TraceFile()
{
    // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X
    // characters. It also creates the file; the descriptor is closed since the trace opens the
    // file by its path.
    char name[] = "/tmp/kestrova-session-trace-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0)
    {
        ::close(fd);
    }
    path_ = name;
    UaTraceLog::openTrace(UaTraceLog::Data, 100000, 0, UaString(path_.c_str()), "session test");
    UaSdkTrace::setSdkTraceEnabled(true);
}

TraceFile::~TraceFile()
{
    // The trace ends before its file is removed. After text() this is a second close.
    close();
    ::unlink(path_.c_str());
}

std::string TraceFile::text()
{
    // Closing first means the file is complete when it is read, but also that nothing is traced
    // for the rest of the object's life.
    close();
    std::ifstream in(path_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void TraceFile::close()
{
    // Reverse order of the constructor: the SDK stops tracing before the file under it is closed.
    UaSdkTrace::setSdkTraceEnabled(false);
    UaTraceLog::closeTrace();
}

} // namespace sessiontest
