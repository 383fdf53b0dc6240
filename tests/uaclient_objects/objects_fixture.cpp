/*
 * Supplies the tests with a running server, client sessions to it, and certificates, CRLs and
 * signing requests as DER bytes. certDir() runs the certificate script on its first call, and
 * startServer(), connectSecure() and signWithTestCa() then take their files from that folder. The
 * server gets a PKI folder of its own, while secure clients use the stores below certDir().
 * Problems are mostly recorded as gtest failures and an empty or null value is still returned, so
 * callers check results before using them. Binary values become std::string through bytesOf(),
 * which lets tests compare them with EXPECT_EQ.
 */
#include "objects_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include <uabase/uastacksetup.h>
#include "testpaths.h"

namespace objectstest {

// Any number of tests may call this; only the first call does the work. A failed ASSERT_EQ leaves
// just the lambda, so call_once counts the call as done: the set-up is not tried again and the
// caller carries on with a recorded failure.
void initStack()
{
    static std::once_flag once;
    std::call_once(once, [] { ASSERT_EQ(0, UaStackSetup::initialize()); });
}

// The script runs while the static is initialised, so once per process, and later calls return the
// same path at no cost. If the script fails, the failure is recorded and the path is returned all
// the same; files read from it may then be missing.
const std::string& certDir()
{
    static std::string dir = [] {
        std::string out = std::string(KESTROVA_BINARY_DIR) + "/tests/uaclient_objects/certs";
        std::string script = std::string(KESTROVA_SOURCE_DIR) + "/tests/uaclient_objects/make_object_certs.sh";
        std::string command = "bash '" + script + "' '" + out + "'";
        if (std::system(command.c_str()) != 0)
        {
            ADD_FAILURE() << "making the test certificates failed: " << command;
        }
        return out;
    }();
    return dir;
}

// A file that cannot be opened gives an empty byte string and no test failure, so callers for whom
// the content matters check the length.
UaByteString readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a vector.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return UaByteString((OpcUa_Int32)bytes.size(), (const OpcUa_Byte*)bytes.data());
}

std::string readText(const std::string& path)
{
    return bytesOf(readFile(path));
}

// Replaces an existing file, and empty bytes leave an empty file. The folder must exist already,
// because ofstream does not create it.
void writeFile(const std::string& path, const UaByteString& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (bytes.length() > 0)
    {
        out.write((const char*)bytes.data(), bytes.length());
    }
}

// The length is passed on explicitly, so NUL bytes inside the value survive. Lengths of zero and
// below both give an empty string.
std::string bytesOf(const UaByteString& bytes)
{
    return bytes.length() > 0 ? std::string((const char*)bytes.data(), (size_t)bytes.length()) : std::string();
}

// Uses TMPDIR when it is set and not empty, otherwise /tmp: the prefix "kestrova-objects-pki"
// gives the pattern "/tmp/kestrova-objects-pki-XXXXXX", whose X's mkdtemp replaces. On failure the
// result is an empty string and a recorded failure. Removing the folder is left to the caller.
std::string makeTempDir(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp writes the final name into its argument, so it needs a writable buffer, and the
    // characters copied from the string come without their terminator.
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
    {
        ADD_FAILURE() << "mkdtemp failed";
        return std::string();
    }
    return std::string(buffer.data());
}

namespace {

// Walks the tree depth first. `relative` is empty at the top and grows by one name per level, so
// entry "b" in folder "a" is reported as "a/b". Whatever is not a folder is listed; a folder that
// cannot be opened adds nothing.
void collectFiles(const std::string& root, const std::string& relative, std::vector<std::string>& out)
{
    DIR* dir = ::opendir((root + "/" + relative).c_str());
    if (!dir)
    {
        return;
    }
    while (dirent* entry = ::readdir(dir))
    {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
        {
            continue;
        }
        std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat info;
        // lstat does not follow symbolic links: a link to a folder is listed as an entry and not
        // entered, so links cannot lead the recursion in a circle. An entry that vanished since
        // readdir is skipped.
        if (::lstat((root + "/" + path).c_str(), &info) != 0)
        {
            continue;
        }
        if (S_ISDIR(info.st_mode))
        {
            collectFiles(root, path, out);
        }
        else
        {
            out.push_back(path);
        }
    }
    ::closedir(dir);
}

} // namespace

std::vector<std::string> filesBelow(const std::string& folder)
{
    std::vector<std::string> out;
    collectFiles(folder, "", out);
    // readdir gives no fixed order; sorting lets tests compare the result with a literal list.
    std::sort(out.begin(), out.end());
    return out;
}

// Splits at any run of white space. A blank line gives an empty vector, so taking element 0 needs
// a line with at least one word.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string word;
    while (in >> word)
    {
        out.push_back(word);
    }
    return out;
}

// `setup` is also an output: a PKI folder made here is stored in setup.pkiDir, where the caller
// can place files for the server and which the caller removes at the end. The result is null when
// the server does not start.
std::unique_ptr<kestrova::test::TestServer> startServer(ServerSetup& setup)
{
    const std::string& dir = certDir();
    if (setup.pkiDir.empty())
    {
        setup.pkiDir = makeTempDir("kestrova-objects-pki");
    }
    // The server knows the test CA as an issuer, so that it accepts the client's certificate.
    for (const char* sub : {"/issuers/certs", "/issuers/crl", "/trusted/certs", "/trusted/crl", "/rejected"})
    {
        // -p accepts folders that already exist, so a caller can pass a PKI folder it has filled.
        // The folders must be there before the two writeFile calls below.
        std::string command = "mkdir -p '" + setup.pkiDir + sub + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
    }
    writeFile(setup.pkiDir + "/issuers/certs/ca.der", readFile(dir + "/ca/ca.der"));
    writeFile(setup.pkiDir + "/issuers/crl/ca.crl", readFile(dir + "/ca/ca.crl"));

    std::vector<std::string> options = {"--security-policies", "None,Basic256Sha256", "--certificate",
                                        dir + "/certs/server.pem", "--private-key", dir + "/keys/server.pem",
                                        "--pki", setup.pkiDir};
    const std::string serverDir = std::string(KESTROVA_SOURCE_DIR) + "/tests/server/";
    for (const std::string& extension : setup.extensions)
    {
        // Each extension takes two arguments: "server_objects.js" becomes "--extension" and the
        // script's full path below tests/server.
        options.insert(options.end(), {"--extension", serverDir + extension});
    }
    for (const std::string& arg : setup.extensionArgs)
    {
        options.insert(options.end(), {"--extension-arg", arg});
    }
    options.insert(options.end(), setup.options.begin(), setup.options.end());
    std::string error;
    std::unique_ptr<kestrova::test::TestServer> server = kestrova::test::TestServer::start(options, &error);
    // EXPECT and not ASSERT, because gtest's ASSERT macros can only be used in functions returning
    // void. Callers therefore test the pointer themselves.
    EXPECT_TRUE(server) << error;
    return server;
}

SessionConnectInfo testConnectInfo()
{
    SessionConnectInfo info;
    info.ApplicationUri = "urn:kestrova:objectstest";
    info.ApplicationName = "Kestrova object proxy test";
    info.ProductUri = "urn:kestrova:objectstest";
    info.SessionName = "object proxy test";
    info.ConnectTimeout = 20000;
    info.InternalServiceCallTimeout = 20000;
    return info;
}

// `status` decides who judges the result. With a pointer the caller gets the status and nothing is
// recorded, which suits tests that expect a refusal; without one a bad status fails the test. The
// session object is returned in both cases, so a non-null result does not mean that it is
// connected.
std::unique_ptr<UaSession> connectPlain(const std::string& url, UaStatus* status, const SessionConnectInfo* pInfo,
                                        UaSessionCallback* callback)
{
    std::unique_ptr<UaSession> session(new UaSession());
    SessionConnectInfo info = pInfo ? *pInfo : testConnectInfo();
    SessionSecurityInfo security;
    UaStatus result = session->connect(UaString(url.c_str()), info, security, callback);
    if (status)
    {
        *status = result;
    }
    else
    {
        EXPECT_TRUE(result.isGood()) << result.displayText().utf8Text();
    }
    return session;
}

// Handles `status` as connectPlain() does, and also returns a session object after a failed
// connect. The certificate stores set here belong to the client and are separate from the server's
// setup.pkiDir.
std::unique_ptr<UaSession> connectSecure(const std::string& url, const std::string& user, const std::string& password,
                                         const UaByteString& serverCertificate, UaStatus* status)
{
    const std::string& dir = certDir();
    std::unique_ptr<UaSession> session(new UaSession());
    SessionConnectInfo info = testConnectInfo();
    SessionSecurityInfo security;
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
    security.SecurityPolicy = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    security.MessageSecurityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
    // This has to be the certificate the server uses at this moment. After a test has replaced it,
    // server.der no longer fits and the new one must be passed in.
    security.ServerCertificate =
        serverCertificate.length() > 0 ? serverCertificate : readFile(dir + "/certs/server.der");
    // Without a user name the identity stays at its default and the password is ignored.
    if (!user.empty())
    {
        security.useUserNameIdentity(UaString(user.c_str()), UaString(password.c_str()));
    }
    UaStatus result = session->connect(UaString(url.c_str()), info, security, nullptr);
    if (status)
    {
        *status = result;
    }
    else
    {
        EXPECT_TRUE(result.isGood()) << result.displayText().utf8Text();
    }
    return session;
}

void disconnect(UaSession& session)
{
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
}

// Returns the first match. Looking the index up by URI keeps the tests independent of the order of
// the server's namespaces.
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

// An unknown namespace is recorded as a failure and falls back to index 0; casting -1 directly
// would give index 65535.
UaNodeId serverNode(UaSession& session, const char* id)
{
    int ns = namespaceIndex(session, kestrova::test::TestServer::kNamespaceUri);
    EXPECT_GE(ns, 0);
    return UaNodeId(UaString(id), (OpcUa_UInt16)(ns < 0 ? 0 : ns));
}

// Reads the whole log with each call. A node that cannot be read fails the test and gives an empty
// log.
std::vector<std::string> callLog(UaSession& session)
{
    std::vector<std::string> log;
    ServiceSettings settings;
    UaReadValueIds ids;
    ids.allocate(1);
    serverNode(session, "Objects.CallLog").copyOut(&ids[0].NodeId);
    // Attribute 13 is the Value attribute in OPC UA.
    ids[0].AttributeId = 13;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    UaStatus status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    // The order of the checks matters: values[0] may be touched only once the call has succeeded
    // and exactly one result has arrived. The result has a status of its own, which can be bad
    // although the service call was good.
    if (status.isBad() || values.length() != 1 || OpcUa_IsBad(values[0].StatusCode))
    {
        ADD_FAILURE() << "call log not readable";
        return log;
    }
    const OpcUa_Variant& value = values[0].Value;
    // Type and array kind are checked before the union is read as a string array. Any other value
    // gives an empty log without a failure.
    if (value.Datatype == OpcUaType_String && value.ArrayType == OpcUa_VariantArrayType_Array)
    {
        for (OpcUa_Int32 i = 0; i < value.Value.Array.Length; i++)
        {
            log.push_back(UaString(&value.Value.Array.Value.StringArray[i]).utf8Text());
        }
    }
    return log;
}

// A test notes the size of callLog(), makes its calls and passes that size as `skip`. With 5
// entries, skip 3 returns the last two, and skip 5 or more returns none; that check also keeps the
// start iterator inside the vector.
std::vector<std::string> callLogSince(UaSession& session, size_t skip)
{
    std::vector<std::string> log = callLog(session);
    if (skip >= log.size())
    {
        return {};
    }
    return std::vector<std::string>(log.begin() + (long)skip, log.end());
}

// ------------------------------------------------------------------------------ OpenSSL helpers

namespace {

// Takes ownership of a buffer allocated by an i2d function and frees it on every path. Those
// functions return a negative length on error, which ends up as an empty byte string here;
// OPENSSL_free accepts null.
UaByteString derOf(int length, unsigned char* bytes)
{
    UaByteString out;
    if (length > 0 && bytes)
    {
        out = UaByteString(length, bytes);
    }
    OPENSSL_free(bytes);
    return out;
}

// The caller frees the returned name. The common name is given the type V_ASN1_UTF8STRING and not
// MBSTRING_UTF8, because the latter makes OpenSSL convert the text and apply its size limits. The
// explicit size keeps bytes after a NUL. The organisation is always present, so a name without a
// common name is still not empty.
X509_NAME* nameWithCommonName(const std::string& commonName, bool withCommonName)
{
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, (const unsigned char*)"Kestrova tests", -1, -1, 0);
    if (withCommonName)
    {
        // The bytes go in unchanged: no length limit, NUL allowed.
        X509_NAME_ENTRY* entry = X509_NAME_ENTRY_create_by_NID(
            nullptr, NID_commonName, V_ASN1_UTF8STRING, (const unsigned char*)commonName.data(), (int)commonName.size());
        X509_NAME_add_entry(name, entry, -1, 0);
        // X509_NAME_add_entry puts a copy into the name, so this entry still has to be freed here.
        X509_NAME_ENTRY_free(entry);
    }
    return name;
}

// Counts the certificates of this process; makeCertificate() adds the process id times 1000. In
// process 4321 the first serial number is 1 + 4321000 = 4321001. Processes running side by side
// keep apart as long as each makes no more than 1000 certificates.
std::atomic<long> g_serial(1);

} // namespace

// The certificate is self-signed: subject and issuer are the same name and its own key signs it.
// The key is freed at the end, so nothing more can be signed with it.
UaByteString makeCertificate(const std::string& commonName, bool withCommonName)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    // The field counts from zero: 2 stands for X.509 version 3.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), g_serial++ + (long)::getpid() * 1000);
    // Validity starts 3600 seconds in the past, so a reader whose clock is a little behind does
    // not see a certificate from the future. It ends 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400L * 365);
    X509_NAME* name = nameWithCommonName(commonName, withCommonName);
    X509_set_subject_name(certificate, name);
    X509_set_issuer_name(certificate, name);
    X509_NAME_free(name);
    X509_set_pubkey(certificate, key);
    // Signing comes after all the setters, because the signature covers the encoded fields; a
    // later change would make it invalid.
    X509_sign(certificate, key, EVP_sha256());
    unsigned char* bytes = nullptr;
    int length = i2d_X509(certificate, &bytes);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return derOf(length, bytes);
}

// The list revokes nothing. It is signed with a new key on each call, so it matches a certificate
// from makeCertificate() by issuer name only, and its signature does not verify with that
// certificate's key.
UaByteString makeCrl(const std::string& issuerCommonName)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509_CRL* crl = X509_CRL_new();
    // Here 1 stands for CRL version 2.
    X509_CRL_set_version(crl, 1);
    X509_NAME* name = nameWithCommonName(issuerCommonName, !issuerCommonName.empty());
    X509_CRL_set_issuer_name(crl, name);
    X509_NAME_free(name);
    ASN1_TIME* now = ASN1_TIME_adj(nullptr, time(nullptr), 0, 0);
    // The third argument counts days and the fourth seconds, so the next update is due in 30 days.
    ASN1_TIME* next = ASN1_TIME_adj(nullptr, time(nullptr), 30, 0);
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_set1_nextUpdate(crl, next);
    // The set1 functions copy the time, which leaves both objects to be freed here.
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    X509_CRL_sign(crl, key, EVP_sha256());
    unsigned char* bytes = nullptr;
    int length = i2d_X509_CRL(crl, &bytes);
    X509_CRL_free(crl);
    EVP_PKEY_free(key);
    return derOf(length, bytes);
}

// Each byte gives its high half first: 0xA7 becomes "A7", and the 20 bytes of the digest become 40
// digits. Empty input is hashed as zero bytes, so the result is still 40 digits. The length check
// keeps a negative length from turning into a huge size_t.
std::string sha1Hex(const UaByteString& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), (size_t)(bytes.length() > 0 ? bytes.length() : 0), digest, &length, EVP_sha1(), nullptr);
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; i++)
    {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

// The subject also carries the organisation set by nameWithCommonName(). The private key is freed
// before returning, so a caller that needs it later must pass `keyPem`, which receives it
// unencrypted.
UaByteString makeSigningRequest(const std::string& commonName, std::string* keyPem)
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509_REQ* request = X509_REQ_new();
    X509_REQ_set_version(request, 0);
    X509_NAME* name = nameWithCommonName(commonName, true);
    X509_REQ_set_subject_name(request, name);
    X509_NAME_free(name);
    X509_REQ_set_pubkey(request, key);
    X509_REQ_sign(request, key, EVP_sha256());
    unsigned char* bytes = nullptr;
    int length = i2d_X509_REQ(request, &bytes);
    if (keyPem)
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        long size = BIO_get_mem_data(bio, &data);
        // The memory belongs to the BIO and has no terminator, so it is copied with its size
        // before BIO_free.
        keyPem->assign(data, (size_t)size);
        BIO_free(bio);
    }
    X509_REQ_free(request);
    EVP_PKEY_free(key);
    return derOf(length, bytes);
}

namespace {

// The key is borrowed and not freed here. Certificates and signing requests both come out in the
// same DER form, so equal strings mean equal keys.
std::string publicKeyDer(EVP_PKEY* key)
{
    if (!key)
    {
        return std::string();
    }
    unsigned char* bytes = nullptr;
    int length = i2d_PUBKEY(key, &bytes);
    std::string out = length > 0 ? std::string((const char*)bytes, (size_t)length) : std::string();
    OPENSSL_free(bytes);
    return out;
}

// d2i_X509 moves the pointer it is given, hence the local copy. It stops after the first
// certificate, so a chain yields its first element. Null means empty or unparsable input; the
// caller frees the result, and X509_free accepts null.
X509* parseCertificate(const UaByteString& der)
{
    const unsigned char* p = der.data();
    return der.length() > 0 ? d2i_X509(nullptr, &p, der.length()) : nullptr;
}

X509_REQ* parseRequest(const UaByteString& der)
{
    const unsigned char* p = der.data();
    return der.length() > 0 ? d2i_X509_REQ(nullptr, &p, der.length()) : nullptr;
}

// Takes the first common name and returns its raw bytes by length, so an embedded NUL is kept. A
// missing common name and an empty one both give "".
std::string commonNameOf(const X509_NAME* name)
{
    int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
    {
        return std::string();
    }
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    return std::string((const char*)ASN1_STRING_get0_data(data), (size_t)ASN1_STRING_length(data));
}

} // namespace

std::string certificatePublicKey(const UaByteString& certificate)
{
    X509* x = parseCertificate(certificate);
    // X509_get0_pubkey lends a key owned by the certificate, so the string has to be built before
    // X509_free.
    std::string out = x ? publicKeyDer(X509_get0_pubkey(x)) : std::string();
    X509_free(x);
    return out;
}

// Unparsable input gives an empty string here and in certificatePublicKey(), so two equal results
// prove a match only when at least one input is known to parse.
std::string requestPublicKey(const UaByteString& request)
{
    X509_REQ* r = parseRequest(request);
    std::string out = r ? publicKeyDer(X509_REQ_get0_pubkey(r)) : std::string();
    X509_REQ_free(r);
    return out;
}

// Checks the signature with the public key inside the request itself. That shows the requester
// held the private key, not who it is. X509_REQ_verify can return negative values for errors, so
// only 1 counts as valid.
bool requestSignatureValid(const UaByteString& request)
{
    X509_REQ* r = parseRequest(request);
    bool ok = r && X509_REQ_verify(r, X509_REQ_get0_pubkey(r)) == 1;
    X509_REQ_free(r);
    return ok;
}

std::string subjectCommonName(const UaByteString& certificate)
{
    X509* x = parseCertificate(certificate);
    std::string out = x ? commonNameOf(X509_get_subject_name(x)) : std::string();
    X509_free(x);
    return out;
}

std::string issuerCommonName(const UaByteString& certificate)
{
    X509* x = parseCertificate(certificate);
    std::string out = x ? commonNameOf(X509_get_issuer_name(x)) : std::string();
    X509_free(x);
    return out;
}

// Works through files in a temporary folder: the request is turned into PEM, signed with the CA
// key, and the certificate read back as DER. `subjectAltName` uses OpenSSL's configuration syntax,
// for example "URI:urn:x,DNS:localhost". The extensions come from the file written here and not
// from the request. A failed command is recorded as a test failure.
UaByteString signWithTestCa(const UaByteString& request, const std::string& subjectAltName)
{
    const std::string& dir = certDir();
    std::string work = makeTempDir("kestrova-objects-sign");
    writeFile(work + "/request.der", request);
    std::ofstream ext(work + "/request.ext");
    ext << "basicConstraints = critical,CA:FALSE\n"
        << "keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment\n"
        << "extendedKeyUsage = serverAuth,clientAuth\n"
        << "subjectKeyIdentifier = hash\n"
        << "authorityKeyIdentifier = keyid\n"
        << "subjectAltName = " << subjectAltName << "\n";
    // Closing flushes the text to disk before openssl reads it.
    ext.close();
    // OPENSSL_CONF is removed from the environment of the req and x509 calls, so a configuration
    // set by the caller cannot change them. The serial number is random: 8 bytes, that is 16
    // hexadecimal digits.
    std::string command = "cd '" + work + "' && env -u OPENSSL_CONF openssl req -inform DER -in request.der -out request.pem" +
                          " && env -u OPENSSL_CONF openssl x509 -req -in request.pem -CA '" + dir + "/ca/ca.pem' -CAkey '" +
                          dir + "/ca/ca.key' -set_serial 0x$(openssl rand -hex 8) -days 365 -sha256" +
                          " -extfile request.ext -outform DER -out certificate.der 2>/dev/null";
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    // Must be read before the folder is removed on the next line.
    UaByteString certificate = readFile(work + "/certificate.der");
    std::system(("rm -rf '" + work + "'").c_str());
    return certificate;
}

// ------------------------------------------------------------------------------ trust lists

namespace {

// Hands the array's memory over to `out`, so the caller becomes responsible for it. The count is
// taken before releaseRaw() gives the elements away.
void fill(const std::vector<UaByteString>& in, OpcUa_Int32& count, OpcUa_ByteString*& out)
{
    UaByteStringArray array;
    array.allocate((OpcUa_UInt32)in.size());
    for (size_t i = 0; i < in.size(); i++)
    {
        in[i].copyOut(&array[(OpcUa_UInt32)i]);
    }
    count = (OpcUa_Int32)array.length();
    out = array.releaseRaw();
}

} // namespace

// `specifiedLists` is stored as given and is not derived from the vectors, so a test can build a
// value whose mask and contents disagree. In OPC UA the bits are 1 trusted certificates, 2 trusted
// CRLs, 4 issuer certificates and 8 issuer CRLs; 15 names all four.
UaTrustListValue makeTrustList(OpcUa_UInt32 specifiedLists, const std::vector<UaByteString>& trustedCertificates,
                               const std::vector<UaByteString>& trustedCrls,
                               const std::vector<UaByteString>& issuerCertificates,
                               const std::vector<UaByteString>& issuerCrls)
{
    OpcUa_TrustListDataType raw;
    OpcUa_TrustListDataType_Initialize(&raw);
    raw.SpecifiedLists = specifiedLists;
    fill(trustedCertificates, raw.NoOfTrustedCertificates, raw.TrustedCertificates);
    fill(trustedCrls, raw.NoOfTrustedCrls, raw.TrustedCrls);
    fill(issuerCertificates, raw.NoOfIssuerCertificates, raw.IssuerCertificates);
    fill(issuerCrls, raw.NoOfIssuerCrls, raw.IssuerCrls);
    UaTrustListValue value;
    // The value takes over the lists in `raw`, which is why `raw` is not cleared afterwards.
    value.adoptRaw(&raw);
    return value;
}

// Keeps order and duplicates, so comparing two results is sensitive to both.
std::vector<std::string> listOf(const UaByteStringArray& list)
{
    std::vector<std::string> out;
    for (OpcUa_UInt32 i = 0; i < list.length(); i++)
    {
        out.push_back(bytesOf(UaByteString(list[i])));
    }
    return out;
}

std::vector<std::string> trustedCertificatesOf(const UaTrustListValue& value)
{
    UaByteStringArray list;
    value.trustedCertificates(list);
    return listOf(list);
}

std::vector<std::string> trustedCrlsOf(const UaTrustListValue& value)
{
    UaByteStringArray list;
    value.trustedCrls(list);
    return listOf(list);
}

std::vector<std::string> issuerCertificatesOf(const UaTrustListValue& value)
{
    UaByteStringArray list;
    value.issuerCertificates(list);
    return listOf(list);
}

std::vector<std::string> issuerCrlsOf(const UaTrustListValue& value)
{
    UaByteStringArray list;
    value.issuerCrls(list);
    return listOf(list);
}

} // namespace objectstest
