/*
 * Gives the secure channel tests their certificates, servers, connections and raw sockets.
 * Certificates are generated on first use and read from disk by name; a Security value then
 * selects which of them connectSecure hands to the stack and which policy and mode go with them.
 * openSecureSession runs on a channel connected that way and has to get the same Security, because
 * it signs the server's nonce with the same client key. Servers are shared by the whole process,
 * one for each certificate name. The socket helpers at the end work below the stack, on plain file
 * descriptors.
 */
#include "secure_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include "testpaths.h"

using chantest::str;
using chantest::toStd;

namespace sectest {

// The directory is prepared once per process, on the first call; the static initializer makes
// concurrent first callers wait for it.
const std::string& certDir()
{
    static const std::string dir = [] {
        std::string out = std::string(KESTROVA_BINARY_DIR) + "/tests/stack_secure/certs";
        std::string script = std::string(KESTROVA_SOURCE_DIR) + "/tests/certs/make_channel_certs.sh";
        struct stat made, source;
        // The marker must be strictly newer than the script. Times are compared in whole seconds,
        // so a marker made in the same second as the script leads to another run, and so does an
        // edited script.
        if (stat((out + "/.complete").c_str(), &made) == 0 && stat(script.c_str(), &source) == 0 &&
            made.st_mtime > source.st_mtime)
            return out;
        // The log lies beside the directory, not in it, because the shell opens it before the
        // script has had a chance to create the directory. The quotes keep paths with spaces
        // whole.
        std::string command = "bash '" + script + "' '" + out + "' > '" + out + ".log' 2>&1";
        int rc = std::system(command.c_str());
        // rc is a wait status, so a script that exits with 1 shows up as 256. The path is returned
        // even then, and the reads that follow report their own failures.
        if (rc != 0)
            ADD_FAILURE() << "making the channel test certificates failed (" << rc << "), see " << out << ".log";
        return out;
    }();
    return dir;
}

// A file that cannot be opened is recorded as a test failure and yields an empty buffer; the
// caller carries on.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The view borrows the vector's memory: the Credentials object must outlive it, and it must not be
// passed to OpcUa_ByteString_Clear. The const_cast is needed because the C struct has no const
// pointer.
OpcUa_ByteString Credentials::certificateView() const
{
    OpcUa_ByteString b;
    b.Length = static_cast<OpcUa_Int32>(certificate.size());
    b.Data = const_cast<OpcUa_Byte*>(certificate.data());
    return b;
}

// Borrows in the same way as certificateView.
OpcUa_Key Credentials::keyView() const
{
    OpcUa_Key k;
    k.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    k.Key.Length = static_cast<OpcUa_Int32>(key.size());
    k.Key.Data = const_cast<OpcUa_Byte*>(key.data());
    return k;
}

Credentials credentials(const std::string& name, bool chain)
{
    Credentials c;
    c.certificate = readFile(certDir() + "/" + name + (chain ? ".chain.der" : ".der"));
    c.key = readFile(certDir() + "/" + name + ".key.der");
    return c;
}

const std::vector<std::string> kSecurePolicies = {"Basic128Rsa15", "Basic256", "Basic256Sha256", "Aes128_Sha256_RsaOaep",
                                                  "Aes256_Sha256_RsaPss"};

std::string policyUri(const std::string& name)
{
    return "http://opcfoundation.org/UA/SecurityPolicy#" + name;
}

const char* modeName(OpcUa_MessageSecurityMode mode)
{
    switch (mode) {
    case OpcUa_MessageSecurityMode_None: return "None";
    case OpcUa_MessageSecurityMode_Sign: return "Sign";
    case OpcUa_MessageSecurityMode_SignAndEncrypt: return "SignAndEncrypt";
    default: return "Invalid";
    }
}

// Serves as a test name, so the parts are joined by underscores. The usual server is left out:
// Basic256 with Sign and client2048 gives Basic256_Sign_client2048, and server4096 would add
// _server4096.
std::string Security::label() const
{
    return policy + "_" + modeName(mode) + "_" + client + (server == "server2048" ? "" : "_" + server);
}

std::vector<std::string> secureServerOptions(const std::string& serverCertificate)
{
    // None is offered as well, because some tests connect without security to the same server.
    std::string policies = "None";
    for (auto& p : kSecurePolicies)
        policies += "," + p;
    return {// node refuses PKCS#1 v1.5 decryption (Basic128Rsa15) unless told otherwise
            "--node-option", "--security-revert=CVE-2023-46809",
            "--security-policies", policies,
            "--certificate", certDir() + "/" + serverCertificate + ".pem",
            "--private-key", certDir() + "/" + serverCertificate + ".key.pem",
            "--pki", std::string(KESTROVA_BINARY_DIR) + "/tests/stack_secure/serverpki"};
}

// The lock is held while a server starts, so two callers asking for the same certificate get one
// server. The returned reference stays valid until the statics are destroyed at exit, as map
// entries do not move.
kestrova::test::TestServer& secureServer(const std::string& serverCertificate)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<kestrova::test::TestServer>> servers;
    std::lock_guard<std::mutex> lock(mutex);
    auto& server = servers[serverCertificate];
    if (!server) {
        std::string error;
        server = kestrova::test::TestServer::start(secureServerOptions(serverCertificate), &error);
        if (!server) {
            ADD_FAILURE() << error;
            // The function returns a reference and has none to give without a server, so the whole
            // run ends here.
            std::abort();
        }
    }
    return *server;
}

OpcUa_StatusCode connectSecure(chantest::Channel& channel, const std::string& url, const Security& security,
                               OpcUa_Int32 lifetime, OpcUa_Channel_SecurityToken** token, OpcUa_UInt32 networkTimeout)
{
    // Named locals, because the views and the policy string below need their memory until the
    // connect returns.
    Credentials client = credentials(security.client, security.clientChain);
    Credentials server = credentials(security.server);
    OpcUa_ByteString clientCertificate = client.certificateView();
    OpcUa_Key clientKey = client.keyView();
    OpcUa_ByteString serverCertificate = server.certificateView();
    std::string uri = policyUri(security.policy);
    OpcUa_String policy = str(uri.c_str());
    return OpcUa_Channel_Connect(channel.handle, url.c_str(), OpcUa_TransportProfile_UaTcp, &chantest::EventLog::callback,
                                 &channel.log, &clientCertificate, &clientKey, &serverCertificate, nullptr, &policy,
                                 lifetime, security.mode, nullptr, token, networkTimeout);
}

namespace {

// The client's proof for ActivateSession: its signature over server certificate and nonce.
OpcUa_StatusCode clientSignature(const Security& security, const OpcUa_ByteString& serverCertificate,
                                 const OpcUa_ByteString& serverNonce, OpcUa_SignatureData* signature)
{
    std::string uri = policyUri(security.policy);
    OpcUa_CryptoProvider provider;
    OpcUa_StatusCode status = OpcUa_CryptoProvider_Create(uri.c_str(), &provider);
    if (OpcUa_IsBad(status))
        return status;
    // The signed data is the certificate followed directly by the nonce. A null ByteString has
    // length -1, which the max turns into an empty range.
    Bytes data(serverCertificate.Data, serverCertificate.Data + std::max(0, serverCertificate.Length));
    if (serverNonce.Length > 0)
        data.insert(data.end(), serverNonce.Data, serverNonce.Data + serverNonce.Length);
    // The chain flag is not needed here, since the key is the same with and without it.
    Credentials client = credentials(security.client);
    OpcUa_Key key = client.keyView();
    OpcUa_ByteString toSign;
    toSign.Length = static_cast<OpcUa_Int32>(data.size());
    toSign.Data = data.data();
    OpcUa_ByteString bytes;
    bytes.Data = nullptr;
    bytes.Length = 0;
    // Called twice: with a null Data pointer it only reports the signature length, then it signs
    // into a buffer of that size.
    status = OpcUa_Crypto_AsymmetricSign(&provider, &toSign, &key, &bytes);
    if (OpcUa_IsGood(status)) {
        bytes.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes.Length)));
        status = OpcUa_Crypto_AsymmetricSign(&provider, &toSign, &key, &bytes);
    }
    if (OpcUa_IsGood(status)) {
        // The buffer now belongs to signature, and openSecureSession releases it with
        // OpcUa_SignatureData_Clear.
        signature->Signature = bytes;
        // Has to name the scheme the provider signed with. Aes128_Sha256_RsaOaep ends up at
        // RsaSha256, because OAEP concerns its encryption and not its signatures.
        const char* algorithm = security.policy == "Aes256_Sha256_RsaPss" ? OpcUa_AlgorithmUri_RsaPssSha256
                                : (security.policy == "Basic128Rsa15" || security.policy == "Basic256")
                                    ? OpcUa_AlgorithmUri_RsaSha1
                                    : OpcUa_AlgorithmUri_RsaSha256;
        OpcUa_String_AttachCopy(&signature->Algorithm, algorithm);
    } else {
        OpcUa_Memory_Free(bytes.Data);
    }
    OpcUa_CryptoProvider_Delete(&provider);
    return status;
}

}  // namespace

// Creates the session, then activates it with an anonymous identity. The channel must already be
// connected with the same security. The first bad status is returned, and an activation that fails
// leaves the ids of the created session in place.
OpcUa_StatusCode openSecureSession(chantest::Session& session, OpcUa_Channel channel, const std::string& url,
                                   const Security& security)
{
    session.channel = channel;
    OpcUa_RequestHeader h = session.header();
    OpcUa_ApplicationDescription client;
    OpcUa_ApplicationDescription_Initialize(&client);
    client.ApplicationUri = str("urn:kestrova:test");  // the certificate's URI
    client.ProductUri = str("urn:kestrova");
    client.ApplicationName.Text = str("Kestrova secure channel tests");
    client.ApplicationType = OpcUa_ApplicationType_Client;
    OpcUa_String endpointUrl = str(url.c_str());
    OpcUa_String sessionName = str("secure channel test session");
    Bytes nonceBytes(32);
    for (size_t i = 0; i < nonceBytes.size(); ++i)
        nonceBytes[i] = static_cast<OpcUa_Byte>(std::rand());
    OpcUa_ByteString nonce;
    nonce.Length = 32;
    nonce.Data = nonceBytes.data();
    Credentials credentialsOfClient = credentials(security.client, security.clientChain);
    OpcUa_ByteString clientCertificate = credentialsOfClient.certificateView();

    OpcUa_ResponseHeader rh;
    OpcUa_ByteString serverNonce, serverCertificate;
    OpcUa_Int32 nEndpoints = 0, nCerts = 0;
    OpcUa_EndpointDescription* endpoints = nullptr;
    OpcUa_SignedSoftwareCertificate* certs = nullptr;
    OpcUa_SignatureData serverSignature;
    OpcUa_UInt32 maxRequest = 0;
    OpcUa_Double revised = 0;
    // A Session may be used again, so ids from an earlier run are released before the call
    // overwrites them.
    OpcUa_NodeId_Clear(&session.sessionId);
    OpcUa_NodeId_Clear(&session.authToken);
    OpcUa_StatusCode status = OpcUa_ClientApi_CreateSession(
        channel, &h, &client, nullptr, &endpointUrl, &sessionName, &nonce, &clientCertificate, 60000.0, 16 * 1024 * 1024,
        &rh, &session.sessionId, &session.authToken, &revised, &serverNonce, &serverCertificate, &nEndpoints, &endpoints,
        &nCerts, &certs, &serverSignature, &maxRequest);
    // The call can succeed while the server refuses the service, so both results are folded into
    // one status.
    if (OpcUa_IsGood(status) && OpcUa_IsBad(rh.ServiceResult))
        status = rh.ServiceResult;
    std::string uri = policyUri(security.policy);
    // Looks for the anonymous token's policy id in the endpoint that has our policy and mode. If
    // several match, the last one wins; if none does, the session keeps the id it had.
    for (OpcUa_Int32 i = 0; i < nEndpoints; ++i) {
        const OpcUa_EndpointDescription& e = endpoints[i];
        if (toStd(e.SecurityPolicyUri) != uri || e.SecurityMode != security.mode)
            continue;
        for (OpcUa_Int32 j = 0; j < e.NoOfUserIdentityTokens; ++j) {
            if (e.UserIdentityTokens[j].TokenType == OpcUa_UserTokenType_Anonymous)
                session.anonymousPolicyId = toStd(e.UserIdentityTokens[j].PolicyId);
        }
    }
    OpcUa_SignatureData signature;
    OpcUa_SignatureData_Initialize(&signature);
    // Must come before the clean-up below, which frees the certificate and nonce being signed.
    if (OpcUa_IsGood(status))
        status = clientSignature(security, serverCertificate, serverNonce, &signature);
    chantest::freeArray(endpoints, nEndpoints, OpcUa_EndpointDescription_Clear);
    chantest::freeArray(certs, nCerts, OpcUa_SignedSoftwareCertificate_Clear);
    OpcUa_ByteString_Clear(&serverNonce);
    OpcUa_ByteString_Clear(&serverCertificate);
    OpcUa_SignatureData_Clear(&serverSignature);
    OpcUa_ResponseHeader_Clear(&rh);
    if (OpcUa_IsBad(status)) {
        OpcUa_SignatureData_Clear(&signature);
        return status;
    }

    // Built anew because CreateSession has since filled in the session's authentication token.
    h = session.header();
    OpcUa_ExtensionObject identity;
    OpcUa_ExtensionObject_Initialize(&identity);
    // Points into identity and is released with it, so it is not freed on its own.
    OpcUa_AnonymousIdentityToken* token = nullptr;
    status = OpcUa_EncodeableObject_CreateExtension(&OpcUa_AnonymousIdentityToken_EncodeableType, &identity,
                                                    reinterpret_cast<OpcUa_Void**>(&token));
    if (OpcUa_IsGood(status)) {
        OpcUa_String_AttachCopy(&token->PolicyId,
                                session.anonymousPolicyId.empty() ? "anonymous" : session.anonymousPolicyId.c_str());
        // Stays empty, as an anonymous user has no secret to prove.
        OpcUa_SignatureData userSignature;
        OpcUa_SignatureData_Initialize(&userSignature);
        OpcUa_ByteString activateNonce;
        OpcUa_Int32 nResults = 0, nDiag = 0;
        OpcUa_StatusCode* results = nullptr;
        OpcUa_DiagnosticInfo* diag = nullptr;
        status = OpcUa_ClientApi_ActivateSession(channel, &h, &signature, 0, nullptr, 0, nullptr, &identity,
                                                 &userSignature, &rh, &activateNonce, &nResults, &results, &nDiag, &diag);
        if (OpcUa_IsGood(status) && OpcUa_IsBad(rh.ServiceResult))
            status = rh.ServiceResult;
        OpcUa_Memory_Free(results);
        chantest::freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
        OpcUa_ByteString_Clear(&activateNonce);
        OpcUa_ResponseHeader_Clear(&rh);
    }
    OpcUa_ExtensionObject_Clear(&identity);
    OpcUa_SignatureData_Clear(&signature);
    return status;
}

OpcUa_StatusCode readBigByteString(chantest::Session& session, int ns, OpcUa_UInt32 timeoutHint)
{
    static const std::vector<OpcUa_Byte> expected = chantest::bigByteStringContent();
    OpcUa_DataValue value;
    OpcUa_StatusCode status =
        chantest::readValue(session, chantest::stringId(static_cast<OpcUa_UInt16>(ns), "BigByteString"), &value, timeoutHint);
    if (OpcUa_IsGood(status)) {
        const OpcUa_ByteString& b = value.Value.Value.ByteString;
        // The length is compared before the bytes, so memcmp never runs past a shorter value.
        // Wrong content becomes a bad status, which lets callers check for OpcUa_Good alone.
        if (value.Value.Datatype != OpcUaType_ByteString || b.Length != static_cast<OpcUa_Int32>(expected.size()) ||
            std::memcmp(b.Data, expected.data(), expected.size()) != 0)
            status = OpcUa_BadUnexpectedError;
    }
    OpcUa_DataValue_Clear(&value);
    return status;
}

// ------------------------------------------------------------------ raw sockets

int dial(int port)
{
    // The caller owns the returned descriptor and has to close it; -1 means no connection.
    // SOCK_CLOEXEC keeps it out of programs started later, which would otherwise hold the
    // connection open.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendAll(int fd, const Bytes& data)
{
    size_t off = 0;
    while (off < data.size()) {
        // send may take only part of the data, so off advances by what was accepted. MSG_NOSIGNAL
        // turns a write to a closed connection into an error instead of a SIGPIPE that would end
        // the process. Errors are not reported to the caller.
        ssize_t r = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (r <= 0)
            return;
        off += static_cast<size_t>(r);
    }
}

bool waitClosed(int fd, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Computed anew each round, so the time-out covers the whole wait and a peer that keeps
        // sending cannot extend it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check, which decides whether
        // to stop.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        ssize_t r = ::recv(fd, buffer, sizeof(buffer), 0);
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed. Data that arrives first is read and dropped.
        if (r <= 0)
            return true;
    }
}

namespace {
void put32(Bytes& b, uint32_t v)
{
    // Lowest byte first, as the protocol's binary encoding wants it: 0x0102 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<OpcUa_Byte>(v >> (8 * i)));
}
}  // namespace

Bytes reverseHello(const std::string& serverUri, const std::string& endpointUrl)
{
    Bytes b = {'R', 'H', 'E', 'F'};
    // The size counts the whole message: 8 bytes for the type and this field, 8 for the two string
    // lengths, then the strings. URIs of 10 and 20 characters give 46.
    put32(b, static_cast<uint32_t>(8 + 8 + serverUri.size() + endpointUrl.size()));
    put32(b, static_cast<uint32_t>(serverUri.size()));
    b.insert(b.end(), serverUri.begin(), serverUri.end());
    put32(b, static_cast<uint32_t>(endpointUrl.size()));
    b.insert(b.end(), endpointUrl.begin(), endpointUrl.end());
    return b;
}

bool portFree(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // Without this, old connections in TIME_WAIT could make the port look taken; on Linux a socket
    // still listening there makes the bind fail all the same.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    // True only describes this moment, since the probe socket is closed again and reserves
    // nothing.
    return free;
}

int openFdCount()
{
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (dirent* e = ::readdir(dir)) {
        // Skips the "." and ".." entries; the others are named after descriptor numbers.
        if (e->d_name[0] != '.')
            count++;
    }
    ::closedir(dir);
    // With only 0, 1 and 2 open, the listing also shows the one opendir uses, so 4 entries give 3.
    return count - 1;  // the directory itself
}

}  // namespace sectest
