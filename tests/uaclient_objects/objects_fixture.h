// Helpers of the object proxy tests: stack set-up, the test certificates, sessions to the test
// server with its object extensions, the server's call log, and certificates, CRLs and signing
// requests made with OpenSSL.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <uabase/uastructures.h>
#include <uabase/uavariant.h>
#include <uaclient/uasession.h>
#include "testserver.h"

namespace objectstest {

using namespace UaClientSdk;

void initStack();

// Folder of the certificates made by make_object_certs.sh (once per build tree).
const std::string& certDir();
UaByteString readFile(const std::string& path);
std::string readText(const std::string& path);
void writeFile(const std::string& path, const UaByteString& bytes);
std::string bytesOf(const UaByteString& bytes);

// A new empty folder below the temp folder.
std::string makeTempDir(const std::string& prefix);
// Every regular file below the folder (recursively), as paths relative to it, sorted.
std::vector<std::string> filesBelow(const std::string& folder);
// Lines "a b c" -> {"a","b","c"}.
std::vector<std::string> words(const std::string& line);

// Test server options: the server certificate, a fresh PKI folder, policies None and
// Basic256Sha256, and the given extensions ("server_objects.js", "gds_directory.js") with their
// arguments.
struct ServerSetup
{
    std::vector<std::string> extensions;
    std::vector<std::string> extensionArgs;
    std::string pkiDir; // made when empty
    std::vector<std::string> options; // more options of server.js
};
std::unique_ptr<kestrova::test::TestServer> startServer(ServerSetup& setup);

// The connect settings of the tests' sessions.
SessionConnectInfo testConnectInfo();
// Connects without security and anonymously; `callback` hears the session's status reports.
std::unique_ptr<UaSession> connectPlain(const std::string& url, UaStatus* status = nullptr,
                                        const SessionConnectInfo* info = nullptr,
                                        UaSessionCallback* callback = nullptr);
// Connects with Basic256Sha256 SignAndEncrypt as the given user ("" anonymous). The server
// certificate is the one given (DER), or the test server's certificate when empty.
std::unique_ptr<UaSession> connectSecure(const std::string& url, const std::string& user, const std::string& password,
                                         const UaByteString& serverCertificate = UaByteString(),
                                         UaStatus* status = nullptr);
void disconnect(UaSession& session);

// Index of a namespace URI in the session's table, -1 when missing.
int namespaceIndex(UaSession& session, const char* uri);
// A string node id in the test server's own namespace.
UaNodeId serverNode(UaSession& session, const char* id);

// The server's log of method calls on its test objects (s=Objects.CallLog).
std::vector<std::string> callLog(UaSession& session);
// The entries after the first `skip` ones.
std::vector<std::string> callLogSince(UaSession& session, size_t skip);

// Certificates and CRLs with any common-name bytes (NUL, slashes, overlong), signed by a new
// EC key. An empty name gives a subject without a common name.
UaByteString makeCertificate(const std::string& commonName, bool withCommonName = true);
UaByteString makeCrl(const std::string& issuerCommonName);
// SHA-1 of the bytes as 40 upper-case hexadecimal digits.
std::string sha1Hex(const UaByteString& bytes);
// A signing request of a new RSA key for the subject "CN=<commonName>"; the key as PEM.
UaByteString makeSigningRequest(const std::string& commonName, std::string* keyPem = nullptr);
// The DER public key of a certificate or of a signing request; empty when it does not parse.
std::string certificatePublicKey(const UaByteString& certificate);
std::string requestPublicKey(const UaByteString& request);
// True when the signing request's own signature verifies.
bool requestSignatureValid(const UaByteString& request);
// The common names of a certificate's subject and issuer.
std::string subjectCommonName(const UaByteString& certificate);
std::string issuerCommonName(const UaByteString& certificate);
// Signs a signing request with the test CA (openssl command line); the certificate's DER.
UaByteString signWithTestCa(const UaByteString& request, const std::string& subjectAltName);

// Trust list values.
UaTrustListValue makeTrustList(OpcUa_UInt32 specifiedLists, const std::vector<UaByteString>& trustedCertificates,
                               const std::vector<UaByteString>& trustedCrls,
                               const std::vector<UaByteString>& issuerCertificates,
                               const std::vector<UaByteString>& issuerCrls);
std::vector<std::string> listOf(const UaByteStringArray& list);
std::vector<std::string> trustedCertificatesOf(const UaTrustListValue& value);
std::vector<std::string> trustedCrlsOf(const UaTrustListValue& value);
std::vector<std::string> issuerCertificatesOf(const UaTrustListValue& value);
std::vector<std::string> issuerCrlsOf(const UaTrustListValue& value);

} // namespace objectstest
