// Helpers of the secure channel tests: test certificates, the test server with every security
// policy, secure connects and sessions, raw sockets for fake peers.
#pragma once

#include <opcua.h>

#include <ostream>
#include <string>
#include <vector>

#include "channel_fixture.h"
#include "testserver.h"

namespace sectest {

using Bytes = std::vector<OpcUa_Byte>;

// Directory of the channel test certificates (tests/certs/make_channel_certs.sh, once per tree).
const std::string& certDir();
Bytes readFile(const std::string& path);

// A certificate (DER, possibly a chain) and its private key (PKCS#8 DER) by file name stem.
struct Credentials {
    Bytes certificate;
    Bytes key;
    OpcUa_ByteString certificateView() const;
    OpcUa_Key keyView() const;
};
// "client2048", "client4096", "server2048", "server4096", "stranger", "clientchain" (with
// chain = true: the certificate followed by its authority).
Credentials credentials(const std::string& name, bool chain = false);

// Short policy names as the test server takes them, and their URIs.
extern const std::vector<std::string> kSecurePolicies;
std::string policyUri(const std::string& name);
const char* modeName(OpcUa_MessageSecurityMode mode);

// The test server offering every policy with the given certificate ("server2048" or
// "server4096"), started once per process and certificate.
kestrova::test::TestServer& secureServer(const std::string& serverCertificate = "server2048");
// Options that start such a server (for tests that need a server of their own).
std::vector<std::string> secureServerOptions(const std::string& serverCertificate = "server2048");

// What a secure connection uses.
struct Security {
    std::string policy = "Basic256Sha256";
    OpcUa_MessageSecurityMode mode = OpcUa_MessageSecurityMode_SignAndEncrypt;
    std::string client = "client2048";
    std::string server = "server2048";
    bool clientChain = false;
    std::string label() const;  // e.g. "Basic256Sha256_SignAndEncrypt_client4096"
};
inline void PrintTo(const Security& security, std::ostream* os) { *os << security.label(); }

OpcUa_StatusCode connectSecure(chantest::Channel& channel, const std::string& url, const Security& security,
                               OpcUa_Int32 lifetime = 600000, OpcUa_Channel_SecurityToken** token = nullptr,
                               OpcUa_UInt32 networkTimeout = 10000);

// CreateSession with the client certificate and a nonce, ActivateSession (anonymous) with the
// client's signature over the server certificate and nonce.
OpcUa_StatusCode openSecureSession(chantest::Session& session, OpcUa_Channel channel, const std::string& url,
                                   const Security& security);

// Reads the 5 MB ByteString and compares it; Good or the failing status.
OpcUa_StatusCode readBigByteString(chantest::Session& session, int ns, OpcUa_UInt32 timeoutHint = 60000);

// ------------------------------------------------------------------ raw sockets
// Connects to 127.0.0.1:port (blocking); -1 on failure.
int dial(int port);
void sendAll(int fd, const Bytes& data);
// Waits until the peer closed the connection (true) or timeoutMs passed (false); data is skipped.
bool waitClosed(int fd, int timeoutMs);
// A ReverseHello message.
Bytes reverseHello(const std::string& serverUri, const std::string& endpointUrl);
// True when nobody listens on 127.0.0.1:port (a bind succeeds).
bool portFree(int port);
// Open file descriptors of this process.
int openFdCount();

}  // namespace sectest
