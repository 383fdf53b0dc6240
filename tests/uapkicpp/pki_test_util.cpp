/*
 * Gives the certificate tests their shared fixtures: files made by a shell script, values read
 * from expected.txt, converters between plain vectors and the SDK types, scratch directories, and
 * certificates assembled field by field with OpenSSL. Nearly everything rests on CertDir(), which
 * runs the script on first use if its results are out of date; CertPath(), Expected() and
 * FixtureKey() reach the files through it. Directory, parsed values and loaded keys are kept in
 * function statics for the life of the process. Helpers report trouble as non-fatal test failures
 * and still return a value, so a caller carries on with an empty or null result.
 */
#include "pki_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <uabase/uastacksetup.h>
#include "testpaths.h"

namespace
{
// The stack is set up before any certificate is made, as in the application.
class StackEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(0, UaStackSetup::initialize()); }
    void TearDown() override { UaStackSetup::cleanup(); }
};
// Registration happens during static initialization, before the tests are run. GoogleTest takes
// ownership of the object, so it must not be deleted here; the pointer exists only to give the
// call a place.
const ::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new StackEnvironment);
} // namespace

namespace pkt
{

int RunCommand(const std::string& command)
{
    int rc = std::system(command.c_str());
    // std::system() gives a wait status, not an exit code: on Linux, exit code 3 arrives as 768
    // and is unpacked to 3. A shell ended by a signal, or one that could not be started, gives -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

const std::string& CertDir()
{
    // The static's initializer runs once per process, so the freshness check and the script run at
    // most once however many tests ask for a path.
    static const std::string dir = [] {
        std::string out = std::string(KESTROVA_BINARY_DIR) + "/tests/uapkicpp/certs";
        std::string script = std::string(KESTROVA_SOURCE_DIR) + "/tests/uapkicpp/make_certs.sh";
        // Made before and younger than the script: nothing to do (the script checks more
        // thoroughly, at the price of a shell).
        struct stat made, source;
        // Times are compared in whole seconds and must be strictly later, so a marker from the
        // same second as the script causes another run. A marker or script that cannot be examined
        // does too.
        if (stat((out + "/.complete").c_str(), &made) == 0 && stat(script.c_str(), &source) == 0 &&
            made.st_mtime > source.st_mtime)
        {
            return out;
        }
        std::string cmd = "bash '" + script + "' '" + out + "' > '" + out + ".log' 2>&1";
        int rc = RunCommand(cmd);
        if (rc != 0)
        {
            // The failure is reported once, and the path is kept all the same; later calls do not
            // run the script again.
            ADD_FAILURE() << "making the test certificates failed (" << rc << "), see " << out << ".log";
        }
        return out;
    }();
    return dir;
}

std::string CertPath(const std::string& file)
{
    return CertDir() + "/" + file;
}

std::string Expected(const std::string& key)
{
    static const std::map<std::string, std::string> values = [] {
        std::map<std::string, std::string> result;
        std::ifstream in(CertPath("expected.txt"));
        std::string line;
        while (std::getline(in, line))
        {
            // Splits at the first '=' only, so "a=b=c" gives key "a" and value "b=c". Lines
            // without '=' are skipped, and a repeated key keeps its last value.
            size_t eq = line.find('=');
            if (eq != std::string::npos)
            {
                result[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        return result;
    }();
    auto it = values.find(key);
    EXPECT_NE(values.end(), it) << key;
    // The check above does not stop the function, so the end iterator must not be dereferenced
    // here.
    return it == values.end() ? std::string() : it->second;
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    // Stream buffer iterators copy raw bytes without skipping white space. A file that did not
    // open gives an empty vector after the failure above.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    EXPECT_TRUE(out.good()) << path;
}

UaByteString ToByteString(const Bytes& data)
{
    // Length comes first here, while the buffer class below takes the pointer first. Both want a
    // signed 32-bit length.
    return UaByteString((OpcUa_Int32)data.size(), data.data());
}

UaByteBuffer ToBuffer(const Bytes& data)
{
    return UaByteBuffer(data.data(), (OpcUa_Int32)data.size());
}

Bytes ToBytes(const UaByteBuffer& data)
{
    return Bytes(data.data(), data.data() + data.size());
}

std::string Text(const UaString& text)
{
    // The explicit length keeps text after an embedded NUL, which building from the pointer alone
    // would cut off.
    return std::string(text.utf8Text(), (size_t)text.byteSize());
}

std::vector<std::string> Texts(const UaStringArray& array)
{
    std::vector<std::string> result;
    for (OpcUa_UInt32 i = 0; i < array.length(); i++)
    {
        result.push_back(Text(UaString(array[i])));
    }
    return result;
}

std::vector<std::string> Texts(const std::list<UaString>& list)
{
    std::vector<std::string> result;
    for (const UaString& text : list)
    {
        result.push_back(Text(text));
    }
    return result;
}

bool Contains(const UaString& text, const std::string& part)
{
    return Text(text).find(part) != std::string::npos;
}

TempDir::TempDir()
{
    std::string base = std::string(KESTROVA_BINARY_DIR) + "/tests/uapkicpp";
    // mkdtemp() creates only the last path component, so the parents must exist first. An existing
    // directory is no error.
    std::filesystem::create_directories(base);
    std::string pattern = base + "/tmpXXXXXX";
    // mkdtemp() writes the chosen name over the X characters, so it needs a writable,
    // NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
    {
        ADD_FAILURE() << "mkdtemp failed";
    }
    m_path = buffer.data();
}

TempDir::~TempDir()
{
    // The overload with an error code does not throw for file system errors, which would end the
    // program if it happened in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

namespace
{
// Answers with an empty password, so an encrypted key fails to load instead of OpenSSL prompting
// on the terminal and stalling the run.
int noPassword(char*, int, int, void*)
{
    return 0;
}

EVP_PKEY* FixtureKey(const std::string& file)
{
    // Owns the loaded keys and frees them at program exit. Callers get borrowed pointers and must
    // not free them.
    static struct Keys : std::map<std::string, EVP_PKEY*>
    {
        ~Keys()
        {
            for (auto& entry : *this)
            {
                EVP_PKEY_free(entry.second);
            }
        }
    } keys;
    auto it = keys.find(file);
    if (it != keys.end())
    {
        return it->second;
    }
    EVP_PKEY* key = nullptr;
    BIO* bio = BIO_new_file(CertPath(file).c_str(), "r");
    if (bio)
    {
        key = PEM_read_bio_PrivateKey(bio, nullptr, noPassword, nullptr);
        BIO_free(bio);
    }
    EXPECT_NE(nullptr, key) << file;
    // A failed load is stored as null too, so the failure is reported once per file and later
    // calls return null at once.
    keys[file] = key;
    return key;
}

bool SetTime(X509* certificate, bool notBefore, const std::string& text, bool utc)
{
    // Setting the raw string, not parsing a time, lets a recipe store text that is no valid date.
    // The setters copy it, so it is freed here in either case.
    ASN1_STRING* time = ASN1_STRING_type_new(utc ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME);
    bool ok = time && ASN1_STRING_set(time, text.data(), (int)text.size()) == 1 &&
              (notBefore ? X509_set1_notBefore(certificate, time) : X509_set1_notAfter(certificate, time)) == 1;
    ASN1_STRING_free(time);
    return ok;
}

X509_NAME* CommonName(const std::string& cn)
{
    X509_NAME* name = X509_NAME_new();
    // OpenSSL requires at least one character for CN, so an empty 'cn' adds no entry and the
    // caller gets a name without parts. The caller owns the returned name.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    return name;
}
} // namespace

UaPkiCertificate Forge(const ForgeRecipe& recipe)
{
    X509* x = X509_new();
    bool ok = x && X509_set_version(x, X509_VERSION_3) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), 7) == 1;
    X509_NAME* subject = CommonName(recipe.commonName);
    X509_NAME* issuer = CommonName(recipe.issuerCommonName.empty() ? recipe.commonName : recipe.issuerCommonName);
    ok = ok && X509_set_subject_name(x, subject) == 1 && X509_set_issuer_name(x, issuer) == 1;
    X509_NAME_free(subject);
    X509_NAME_free(issuer);
    ok = ok && SetTime(x, true, recipe.notBefore, recipe.notBeforeUtc) &&
         SetTime(x, false, recipe.notAfter, recipe.notAfterUtc);
    // The certificate holds the public half of plain.key whatever the recipe says, so signing with
    // leaf.key below gives a signature its own key does not verify.
    ok = ok && X509_set_pubkey(x, FixtureKey("plain.key")) == 1;

    if (ok && !recipe.altNames.empty())
    {
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        for (const auto& entry : recipe.altNames)
        {
            GENERAL_NAME* name = GENERAL_NAME_new();
            if (entry.first == GEN_DIRNAME)
            {
                GENERAL_NAME_set0_value(name, GEN_DIRNAME, CommonName(entry.second));
            }
            else
            {
                int type = entry.first == GEN_IPADD ? V_ASN1_OCTET_STRING : V_ASN1_IA5STRING;
                ASN1_STRING* value = ASN1_STRING_type_new(type);
                ASN1_STRING_set(value, entry.second.data(), (int)entry.second.size());
                // Ownership of the value passes to the name, and the push below passes the name to
                // the stack, so the single GENERAL_NAMES_free() releases everything. Bytes go in
                // unchecked, so an address of a wrong length can be made.
                GENERAL_NAME_set0_value(name, entry.first, value);
            }
            sk_GENERAL_NAME_push(names, name);
        }
        ok = X509_add1_ext_i2d(x, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
        GENERAL_NAMES_free(names);
    }
    if (ok && recipe.sign)
    {
        // X509_sign() returns the signature's length, not 1, on success. It comes last because it
        // covers all fields set before.
        ok = X509_sign(x, FixtureKey(recipe.signWithOtherKey ? "leaf.key" : "plain.key"), EVP_sha256()) > 0;
    }
    EXPECT_TRUE(ok) << "building the certificate failed";
    UaPkiCertificate result(ok ? x : nullptr);
    X509_free(x);
    return result;
}

std::vector<int> ExtensionNids(const UaPkiCertificate& certificate)
{
    std::vector<int> nids;
    X509* x = certificate.x509();
    // A null certificate gives an empty list. Repeated extensions stay repeated, and an unknown
    // type appears as NID_undef.
    for (int i = 0; x && i < X509_get_ext_count(x); i++)
    {
        nids.push_back(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(x, i))));
    }
    return nids;
}

} // namespace pkt
