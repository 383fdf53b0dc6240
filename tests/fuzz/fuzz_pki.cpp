// libFuzzer entries for certificate material from outside:
// - pkifile: a file of a certificate store or one the user opens; the first byte picks its kind:
//   0 a certificate (DER, else PEM) and everything shown of it, 1 a revocation list file, 2 a
//   private key file (PEM, password "secret"), 3 key bytes as the stack reads them (PEM and DER),
//   4 a file in a trusted folder when the store is opened.
// - certchain: a server's certificate chain as it comes in GetEndpoints or CreateSession: split,
//   each certificate read, the chain validated against a store of fixed test certificates
//   (tests/fuzz/pki) that accepts every verification error, so that all checks run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <openssl/err.h>

#include <opcua.h>
#include <opcua_pki.h>
#include <opcua_proxystub.h>
#include <uabase/uabytestring.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>
#include <uapkicpp/uapkirevocationlist.h>

namespace {

std::string s_dir;
OpcUa_CertificateStoreConfiguration s_configuration;
OpcUa_PKIProvider s_provider;

OpcUa_StatusCode acceptAll(OpcUa_Void*, const OpcUa_ByteString*, OpcUa_StatusCode, OpcUa_UInt32, OpcUa_Void*)
{
    return OpcUa_BadContinue;
}

void showCertificate(const UaPkiCertificate& certificate)
{
    if (certificate.isNull())
        return;
    certificate.thumbPrint();
    certificate.subjectNameHash();
    certificate.serialNumberText();
    certificate.subject();
    certificate.issuer();
    certificate.commonName();
    certificate.extensionInfo();
    certificate.publicKey();
    certificate.signatureAlgorithmText();
    certificate.validFrom();
    certificate.validTo();
    certificate.isTimeValid();
    certificate.isSelfSigned();
}

void setUp(const char* pkiType, const std::string& store)
{
    OpcUa_CertificateStoreConfiguration_Initialize(&s_configuration);
    s_configuration.PkiType = const_cast<OpcUa_StringA>(pkiType);
    static std::string folders[4];
    folders[0] = store + "/trusted/certs";
    folders[1] = store + "/trusted/crl";
    folders[2] = store + "/issuers/certs";
    folders[3] = store + "/issuers/crl";
    s_configuration.TrustedCertificateFolder = const_cast<OpcUa_StringA>(folders[0].c_str());
    s_configuration.TrustedCrlFolder = const_cast<OpcUa_StringA>(folders[1].c_str());
    s_configuration.IssuerCertificateFolder = const_cast<OpcUa_StringA>(folders[2].c_str());
    s_configuration.IssuerCrlFolder = const_cast<OpcUa_StringA>(folders[3].c_str());
    s_configuration.VerifyOverride = acceptAll;
    s_configuration.Flags = OPCUA_PKI_FLAG_CHECK_REVOCATION;
    if (OpcUa_IsBad(OpcUa_PKIProvider_Create(&s_configuration, &s_provider)))
        __builtin_trap();
}

void removeDir()
{
    if (!s_dir.empty())
        std::system(("rm -rf '" + s_dir + "'").c_str());
}

}  // namespace

#ifdef FUZZ_TARGET_pkifile
namespace {

std::string makeDir(const std::string& path)
{
    ::mkdir(path.c_str(), 0700);
    return path;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

#endif

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    OpcUa_P_Initialize();
    OpcUa_ProxyStubConfiguration config;
    OpcUa_ProxyStub_InitConfiguration(&config);
    OpcUa_ProxyStub_Initialize(&config);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrova-fuzz-pki-XXXXXX";
    if (!::mkdtemp(&pattern[0]))
        __builtin_trap();
    s_dir = pattern;
    std::atexit(removeDir);
#ifdef FUZZ_TARGET_pkifile
    const std::string store = s_dir + "/store";
    makeDir(store);
    makeDir(store + "/trusted");
    makeDir(store + "/issuers");
    for (const char* sub : {"/trusted/certs", "/trusted/crl", "/issuers/certs", "/issuers/crl"})
        makeDir(store + sub);
    setUp("OpenSSL", store);
#else
    setUp("OpenSSL", KESTROVA_SOURCE_DIR "/tests/fuzz/pki");
#endif
    return 0;
}

#ifdef FUZZ_TARGET_pkifile
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const int kind = data[0] % 5;
    ++data;
    --size;
    const std::string file = s_dir + "/input";
    switch (kind) {
    case 0: {
        const UaByteString bytes(static_cast<OpcUa_Int32>(size), const_cast<OpcUa_Byte*>(data));
        UaPkiCertificate certificate = UaPkiCertificate::fromDER(bytes);
        if (certificate.isNull())
            certificate = UaPkiCertificate::fromPEM(bytes);
        showCertificate(certificate);
        break;
    }
    case 1: {
        if (!writeFile(file, data, size))
            break;
        UaPkiRevocationList crl = UaPkiRevocationList::fromFile(file.c_str());
        if (!crl.isNull()) {
            crl.crlNumber();
            crl.issuer();
            crl.lastUpdate();
            crl.nextUpdate();
            crl.isTimeValid();
            crl.derBytes();
        }
        break;
    }
    case 2: {
        if (!writeFile(file, data, size))
            break;
        UaPkiRsaKey key = UaPkiRsaKey::fromPEMFile(file.c_str(), "secret");
        key.derBytes();
        break;
    }
    case 3: {
        OpcUa_ByteString bytes = {static_cast<OpcUa_Int32>(size), const_cast<OpcUa_Byte*>(data)};
        OpcUa_ByteString password = {6, reinterpret_cast<OpcUa_Byte*>(const_cast<char*>("secret"))};
        for (OpcUa_UInt32 format : {OpcUa_Crypto_Encoding_PEM, OpcUa_Crypto_Encoding_DER}) {
            OpcUa_Key key;
            OpcUa_Key_Initialize(&key);
            s_provider.LoadPrivateKey(&s_provider, &bytes, format, &password, &key);
            OpcUa_Key_Clear(&key);
        }
        break;
    }
    default: {
        // One file in each folder of the store, then the store opened.
        const std::string certificate = std::string(s_configuration.TrustedCertificateFolder) + "/input.der";
        const std::string crl = std::string(s_configuration.IssuerCrlFolder) + "/input.crl";
        if (!writeFile(certificate, data, size) || !writeFile(crl, data, size))
            break;
        OpcUa_Void* store = nullptr;
        if (OpcUa_IsGood(s_provider.OpenCertificateStore(&s_provider, &store)))
            s_provider.CloseCertificateStore(&s_provider, &store);
        std::remove(certificate.c_str());
        std::remove(crl.c_str());
        break;
    }
    }
    // OpenSSL's error queue keeps what a refused input left (texts included); emptied here, its
    // allocations do not make every run look like a leak to check.
    ERR_clear_error();
    return 0;
}
#endif

#ifdef FUZZ_TARGET_certchain
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    OpcUa_ByteString chain = {static_cast<OpcUa_Int32>(size), const_cast<OpcUa_Byte*>(data)};
    OpcUa_UInt32 count = 0;
    OpcUa_ByteString* parts = nullptr;
    if (OpcUa_IsBad(s_provider.SplitCertificateChain(&chain, &count, &parts)))
        return 0;
    for (OpcUa_UInt32 i = 0; i < count; ++i)
        showCertificate(UaPkiCertificate::fromDER(UaByteString(parts[i].Length, parts[i].Data)));
    OpcUa_Memory_Free(parts);
    static OpcUa_Void* store = nullptr;
    if (!store && OpcUa_IsBad(s_provider.OpenCertificateStore(&s_provider, &store)))
        __builtin_trap();
    OpcUa_Int code = 0;
    s_provider.ValidateCertificate(&s_provider, &chain, store, &code);
    ERR_clear_error();
    return 0;
}
#endif
