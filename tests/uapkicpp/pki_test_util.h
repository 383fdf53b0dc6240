// Helpers of the certificate class tests: the certificates made by make_certs.sh, files, and
// certificates built field by field with OpenSSL for the cases the command line cannot make.
#pragma once

#include <string>
#include <vector>

#include <openssl/types.h>

#include <uabase/uabytebuffer.h>
#include <uabase/uabytestring.h>
#include <uapkicpp/uapkicertificate.h>

namespace pkt
{

using Bytes = std::vector<unsigned char>;

// Directory of the command-line certificates (made once per build tree).
const std::string& CertDir();
std::string CertPath(const std::string& file);
// A value of expected.txt ("leaf.sha1", "leaf.hash", ...).
std::string Expected(const std::string& key);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);
UaByteString ToByteString(const Bytes& data);
UaByteBuffer ToBuffer(const Bytes& data);
Bytes ToBytes(const UaByteBuffer& data);
std::string Text(const UaString& text);
std::vector<std::string> Texts(const UaStringArray& array);
std::vector<std::string> Texts(const std::list<UaString>& list);
// Whether 'text' contains 'part'.
bool Contains(const UaString& text, const std::string& part);

// A directory that is removed with the object.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a shell command; its exit code.
int RunCommand(const std::string& command);

// A certificate built with OpenSSL directly.
struct ForgeRecipe
{
    std::string commonName = "Forged";
    std::string issuerCommonName; // empty: the subject
    // Times as ASN.1 text; 'utc' chooses UTCTime, else GeneralizedTime. Stored unchecked.
    std::string notBefore = "200101000000Z";
    bool notBeforeUtc = true;
    std::string notAfter = "300101000000Z";
    bool notAfterUtc = true;
    // subjectAltName entries: type (GEN_*) and raw bytes; none gives no extension.
    std::vector<std::pair<int, std::string>> altNames;
    // Sign with the fixture key 'plain.key', or with 'leaf.key' (a key not matching the
    // certificate's own) when signWithOtherKey; unsigned when !sign.
    bool sign = true;
    bool signWithOtherKey = false;
};
// The certificate; empty on a failure of the test's own building (reported as a test failure).
UaPkiCertificate Forge(const ForgeRecipe& recipe);

// NIDs of a certificate's extensions, in order.
std::vector<int> ExtensionNids(const UaPkiCertificate& certificate);

} // namespace pkt
